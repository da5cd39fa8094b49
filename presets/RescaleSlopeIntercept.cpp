/*
 * Normalises, tests and streams a linear rescale; both stream operators must keep the order slope,
 * then intercept.
 */
#include "presets/RescaleSlopeIntercept.h"

#include <QDataStream>

#include <cmath>

// An exact 0 becomes 1 because toStoredValue() and toStoredDistance() divide by the slope.
RescaleSlopeIntercept::RescaleSlopeIntercept(double slope, double intercept)
    : m_slope(slope == 0.0 ? 1.0f : float(slope)), m_intercept(float(intercept))
{
}

bool RescaleSlopeIntercept::isIdentity() const
{
    return std::fabs(slope() - 1.0) < 1e-6 && std::fabs(intercept()) < 1e-6;
}

QDataStream &operator<<(QDataStream &stream, const RescaleSlopeIntercept &rescale)
{
    return stream << rescale.m_slope << rescale.m_intercept;
}

QDataStream &operator>>(QDataStream &stream, RescaleSlopeIntercept &rescale)
{
    return stream >> rescale.m_slope >> rescale.m_intercept;
}
