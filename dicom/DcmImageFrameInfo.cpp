/*
 * Turns a frame's position, direction cosines and pixel spacing into geometry: the distance along
 * the slice normal, in-plane offsets, and conversion between image indices and patient
 * millimetres. The conversions and the orientation comparison check validity first, because they
 * rely on row, column and normal being perpendicular unit vectors. A spacing of zero counts as not
 * given. Both conversions take their one scale from minPixelSpacing, so each undoes the other.
 */
#include "dicom/DcmImageFrameInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool DcmImageOrientation::isValid() const
{
    const QVector3D r = rowVector();
    const QVector3D c = columnVector();
    // The cross product of two unit vectors is as long as the sine of their angle, so testing its
    // length is what proves row and column perpendicular. An all-zero orientation fails too.
    const QVector3D n = QVector3D::crossProduct(r, c);
    auto unit = [](const QVector3D &v) { return std::fabs(v.lengthSquared() - 1.0f) < 1e-4f; };
    return unit(r) && unit(c) && unit(n);
}

void DcmImageOrientation::normal(double out[3]) const
{
    out[0] = row[1] * column[2] - row[2] * column[1];
    out[1] = row[2] * column[0] - row[0] * column[2];
    out[2] = row[0] * column[1] - row[1] * column[0];
}

bool DcmImageFrameInfo::hasSameOrientation(const DcmImageFrameInfo &other) const
{
    if (!isValid() || !other.isValid())
        return false;
    const DcmImageOrientation &a = orientation;
    const DcmImageOrientation &b = other.orientation;
    const double rr = a.row[0] * b.row[0] + a.row[1] * b.row[1] + a.row[2] * b.row[2];
    const double cc = a.column[0] * b.column[0] + a.column[1] * b.column[1] + a.column[2] * b.column[2];
    // Each cosine must exceed 0.999, an angle below about 2.6 degrees. Opposite directions give -1
    // and fail.
    return std::fabs(1.0 - rr) < 0.001 && std::fabs(1.0 - cc) < 0.001;
}

double DcmImageFrameInfo::minPixelSpacing() const
{
    const double x = pixelSpacing.x();
    const double y = pixelSpacing.y();
    if (x == 0.0)
        return y;
    if (y == 0.0)
        return x;
    return std::min(x, y);
}

// Zero, negative and NaN spacing become 1.0, so callers can divide by the result.
double DcmImageFrameInfo::effectivePixelSpacing() const
{
    const double m = minPixelSpacing();
    return m > 0.0 ? m : 1.0;
}

double DcmImageFrameInfo::positionAlongNormal() const
{
    double n[3];
    orientation.normal(n);
    return position[0] * n[0] + position[1] * n[1] + position[2] * n[2];
}

QPointF DcmImageFrameInfo::rowColumnPosition() const
{
    if (!isValid())
        return QPointF(0.0, 0.0);
    const double *r = orientation.row;
    const double *c = orientation.column;
    return QPointF(r[0] * position[0] + r[1] * position[1] + r[2] * position[2],
                   c[0] * position[0] + c[1] * position[1] + c[2] * position[2]);
}

static QVector3D nanVector()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return QVector3D(nan, nan, nan);
}

QVector3D DcmImageFrameInfo::imageToPatient(const QVector3D &p) const
{
    if (!isValid() || pixelSpacing.isNull())
        return nanVector();
    const QVector3D r = orientation.rowVector();
    const QVector3D c = orientation.columnVector();
    const QVector3D n = QVector3D::crossProduct(r, c);
    const QVector3D origin{float(position[0]), float(position[1]), float(position[2])};
    return origin + (r * p.x() + c * p.y() + n * p.z()) * float(minPixelSpacing());
}

QVector3D DcmImageFrameInfo::patientToImage(const QVector3D &q) const
{
    if (!isValid() || pixelSpacing.isNull())
        return nanVector();
    const QVector3D r = orientation.rowVector();
    const QVector3D c = orientation.columnVector();
    const QVector3D n = QVector3D::crossProduct(r, c);
    const QVector3D d = q - QVector3D(float(position[0]), float(position[1]), float(position[2]));
    const float m = float(minPixelSpacing());
    // With perpendicular unit axes, three dot products invert the sum in imageToPatient: at m =
    // 0.5, a point 5 mm along the row gets column index 10.
    return QVector3D(QVector3D::dotProduct(r, d), QVector3D::dotProduct(c, d),
                     QVector3D::dotProduct(n, d)) / m;
}
