#pragma once

#include <utility>

class QDataStream;

// The DICOM rescale between stored and real values: real = slope x stored + intercept.
class RescaleSlopeIntercept {
public:
    RescaleSlopeIntercept() = default;
    // A slope of exactly 0 means that the source carried no rescale: it is read as 1.
    RescaleSlopeIntercept(double slope, double intercept);
    // From a record that keeps the two as float members named intercept and slope (a frame's
    // image information does), with the same rule for a slope of 0.
    template <typename Record, typename = decltype(std::declval<const Record &>().intercept
                                                   + std::declval<const Record &>().slope)>
    explicit RescaleSlopeIntercept(const Record &record) : RescaleSlopeIntercept(record.slope, record.intercept)
    {
    }

    double slope() const { return m_slope; }
    double intercept() const { return m_intercept; }

    double toStoredValue(double realValue) const { return (realValue - intercept()) / slope(); }
    double toRealValue(double storedValue) const { return slope() * storedValue + intercept(); }
    double toStoredDistance(double realDistance) const { return realDistance / slope(); }
    double toRealDistance(double storedDistance) const { return storedDistance * slope(); }

    bool isIdentity() const;

    friend QDataStream &operator<<(QDataStream &stream, const RescaleSlopeIntercept &rescale);
    friend QDataStream &operator>>(QDataStream &stream, RescaleSlopeIntercept &rescale);

private:
    float m_slope = 1.0f;
    float m_intercept = 0.0f;
};
