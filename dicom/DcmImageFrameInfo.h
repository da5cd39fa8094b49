#pragma once

#include <QPointF>
#include <QVector3D>

// Direction cosines of a frame: row runs along increasing column index, column along increasing
// row index (ImageOrientationPatient).
struct DcmImageOrientation {
    double row[3] = {0.0, 0.0, 0.0};
    double column[3] = {0.0, 0.0, 0.0};

    // Both directions and their cross product of unit length within 1e-4.
    bool isValid() const;
    QVector3D rowVector() const { return QVector3D(float(row[0]), float(row[1]), float(row[2])); }
    QVector3D columnVector() const
    {
        return QVector3D(float(column[0]), float(column[1]), float(column[2]));
    }
    // row x column in double precision.
    void normal(double out[3]) const;
};

// One frame's placement in patient space (millimetres), window and rescale.
class DcmImageFrameInfo {
public:
    DcmImageFrameInfo() = default;

    bool isValid() const { return orientation.isValid(); }
    const double *imagePosition() const { return position; }
    const DcmImageOrientation &imageOrientation() const { return orientation; }

    bool hasSameOrientation(const DcmImageFrameInfo &other) const;
    double minPixelSpacing() const;
    double effectivePixelSpacing() const;
    float rescaleSlope() const { return slope == 0.0f ? 1.0f : slope; }
    float rescaleIntercept() const { return slope == 0.0f ? 0.0f : intercept; }
    void setRescale(float newSlope, float newIntercept)
    {
        slope = newSlope;
        intercept = newIntercept;
    }
    bool window(float &center, float &width) const
    {
        center = windowCenter;
        width = windowWidth;
        return true;
    }
    double positionAlongNormal() const;
    QPointF rowColumnPosition() const;
    // p = (column index, row index, slice index); every axis is scaled by minPixelSpacing.
    QVector3D imageToPatient(const QVector3D &p) const;
    QVector3D patientToImage(const QVector3D &q) const;

    float sliceThickness = -1.0f;
    double position[3] = {0.0, 0.0, 0.0};
    DcmImageOrientation orientation;
    float windowCenter = 0.0f;
    float windowWidth = 0.0f;
    qint32 smallestPixelValue = 0;
    qint32 largestPixelValue = 0;
    float intercept = 0.0f;
    float slope = 0.0f;
    // x: spacing between columns, y: spacing between rows.
    QPointF pixelSpacing;
};
