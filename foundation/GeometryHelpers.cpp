/*
 * Finds where lines meet rectangles, boxes, circles and planes, measures distances to polygons and
 * ellipses, turns vectors, and reads and writes points as XML. The functions share no state. Hits
 * are parameters along the given line, 0 at its first point and 1 at its second; the rectangle,
 * box and plane cases get theirs from slab, one range per axis, and intersect the ranges.
 * rotateVectorAboutAxis and rotationBetweenDirections work in a basis built around the axis and
 * map the result back.
 */
#include "foundation/GeometryHelpers.h"

#include "mesh/geometry/GeometricPrimitives.h"

#include <QDomElement>
#include <QVector2D>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const double parallelLimit = 1e-6;

// Low and high parameter of one slab; a NaN (a zero step exactly on a face) leaves the axis
// unbounded.
template <typename T>
void slab(T t1, T t2, T &low, T &high)
{
    // A zero step off the faces gives infinite parameters: of opposite sign when the start lies
    // between the faces, leaving the axis unbounded, and of equal sign when it lies outside, so
    // that low equals high and the caller's tFar > tNear fails.
    if (std::isnan(t1) || std::isnan(t2)) {
        low = -std::numeric_limits<T>::infinity();
        high = std::numeric_limits<T>::infinity();
    } else {
        low = std::min(t1, t2);
        high = std::max(t1, t2);
    }
}

Vector3d toVector3d(const QVector3D &v)
{
    return Vector3d(v.x(), v.y(), v.z());
}

Matrix4x4d rowsMatrix(const QVector3D &r0, const QVector3D &r1, const QVector3D &r2)
{
    Matrix4x4d m;
    const QVector3D rows[3] = {r0, r1, r2};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = rows[r][c];
    return m;
}

} // namespace

// NaN marks the point as invalid. It does not equal itself, so test with isFinitePoint, not ==.
QPointF invalidPointF()
{
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    return QPointF(nan, nan);
}

QVector3D invalidVector3D()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return QVector3D(nan, nan, nan);
}

bool isFinitePoint(const QPointF &point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

bool isFiniteVector(const QVector3D &vector)
{
    return std::isfinite(vector.x()) && std::isfinite(vector.y()) && std::isfinite(vector.z());
}

QVector3D transformPoint(const Matrix4x4d &matrix, const QVector3D &point)
{
    return matrix.mapPoint(point);
}

QVector3D transformVector(const Matrix4x4d &matrix, const QVector3D &vector)
{
    return matrix.mapVector(vector);
}

void transposeInPlace(Matrix4x4d &matrix)
{
    // c starts beyond r so that each pair is swapped once; a full inner loop would swap it back.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(matrix(r, c), matrix(c, r));
}

void transpose3x3InPlace(Matrix3x3d &matrix)
{
    for (int r = 0; r < 3; ++r)
        for (int c = r + 1; c < 3; ++c)
            std::swap(matrix(r, c), matrix(c, r));
}

Matrix3x3d multiply3x3(const Matrix3x3d &a, const Matrix3x3d &b)
{
    Matrix3x3d result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
    return result;
}

QVector3D mapVector3x3(const Matrix3x3d &m, const QVector3D &v)
{
    const double x = v.x(), y = v.y(), z = v.z();
    return QVector3D(float(m(0, 0) * x + m(0, 1) * y + m(0, 2) * z), float(m(1, 0) * x + m(1, 1) * y + m(1, 2) * z),
                     float(m(2, 0) * x + m(2, 1) * y + m(2, 2) * z));
}

// The parameters belong to the endless line, so they can lie outside 0 to 1. For a rectangle from
// (0,0) to (10,10) and a line from (-10,5) to (10,5), x gives 0.5 to 1 and y is unbounded, so
// tNear is 0.5 and tFar 1. Crossing just a corner gives equal values and false.
bool lineRectIntersection(const QRectF &rect, const QLineF &line, float &tNear, float &tFar)
{
    if (line.length() == 0.0)
        return false;
    const double invX = 1.0 / line.dx();
    const double invY = 1.0 / line.dy();
    double lowX, highX, lowY, highY;
    slab((rect.left() - line.x1()) * invX, (rect.right() - line.x1()) * invX, lowX, highX);
    slab((rect.top() - line.y1()) * invY, (rect.bottom() - line.y1()) * invY, lowY, highY);
    tNear = float(std::max(lowX, lowY));
    tFar = float(std::min(highX, highY));
    return tFar > tNear;
}

bool segmentBoxIntersection(const float *box, const QVector3D &a, const QVector3D &b, float &tNear, float &tFar)
{
    return segmentBoxIntersection(box, a.x(), a.y(), a.z(), b.x(), b.y(), b.z(), tNear, tFar);
}

// box holds one corner in elements 0 to 2 and the opposite one in 3 to 5; slab sorts, so either
// may come first. If both points are equal and inside the box, the result is true with infinite
// parameters.
bool segmentBoxIntersection(const float *box, float ax, float ay, float az, float bx, float by, float bz,
                            float &tNear, float &tFar)
{
    const float start[3] = {ax, ay, az};
    const float end[3] = {bx, by, bz};
    float nearT = -std::numeric_limits<float>::infinity();
    float farT = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const float inv = 1.0f / (end[axis] - start[axis]);
        float low, high;
        slab((box[axis] - start[axis]) * inv, (box[axis + 3] - start[axis]) * inv, low, high);
        nearT = std::max(nearT, low);
        farT = std::min(farT, high);
    }
    tNear = nearT;
    tFar = farT;
    return tFar > tNear;
}

QLineF planeIntersectionLine(const Matrix4x4d &view, const Matrix4x4d &plane, const QRectF &clip)
{
    Matrix4x4d inverse = plane;
    if (matrixInvert(&inverse) != MatrixOk)
        return QLineF();

    // Row 2 of plane yields the height above the plane, hence its normal; the last column of the
    // inverse is a point on it. The fourth components keep view's translation off the normal but
    // apply it to the point.
    const Vector4d normal{plane(2, 0), plane(2, 1), plane(2, 2), 0.0};
    const Vector4d origin{inverse(0, 3), inverse(1, 3), inverse(2, 3), 1.0};
    Vector4d n, o;
    matrixMapVector4(&n, &view, &normal);
    matrixMapVector4(&o, &view, &origin);
    // In view coordinates the plane is n.x*x + n.y*y + n.z*z = d, and z = 0 leaves the line
    // sought. Without n.x and n.y there is no such line.
    const double d = n.x * o.x + n.y * o.y + n.z * o.z;

    const bool xUsable = std::fabs(n.x) >= parallelLimit;
    const bool yUsable = std::fabs(n.y) >= parallelLimit;
    if (!xUsable && !yUsable)
        return QLineF();

    // Dividing by the larger component keeps the quotient accurate. With n = (1,0,0) and d = 5,
    // base is (5,0) and direction (0,1); a clip from top 0 to bottom 10 then gives the line from
    // (5,0) to (5,10).
    const QPointF base = std::fabs(n.x) < std::fabs(n.y) ? QPointF(0.0, d / n.y) : QPointF(d / n.x, 0.0);
    const QPointF direction(-n.y, n.x);

    double start = 0.0;
    double end = 1.0;
    if (clip.width() > 0.0 && clip.height() > 0.0) {
        double txLow, txHigh, tyLow, tyHigh;
        slab((clip.left() - base.x()) / -n.y, (clip.right() - base.x()) / -n.y, txLow, txHigh);
        slab((clip.top() - base.y()) / n.x, (clip.bottom() - base.y()) / n.x, tyLow, tyHigh);
        // When one normal component is near 0 the line hardly moves along one axis, so the limits
        // come from the axis it does follow.
        if (xUsable && yUsable) {
            start = std::max(txLow, tyLow);
            end = std::min(txHigh, tyHigh);
        } else if (xUsable) {
            start = tyLow;
            end = tyHigh;
        } else {
            start = txLow;
            end = txHigh;
        }
        if (start > end)
            return QLineF();
    }
    return QLineF(base + start * direction, base + end * direction);
}

QPointF closestPointOnLine(const QLineF &line, const QPointF &point, bool clampToSegment)
{
    const QVector2D p1(line.p1());
    const QVector2D p2(line.p2());
    const QVector2D step = p2 - p1;
    const float lengthSq = step.lengthSquared();
    if (lengthSq == 0.0f)
        return line.p1();
    // For the line from (0,0) to (10,0) and the point (15,3), t is 1.5: clamping returns the end
    // (10,0), otherwise the result is (15,0).
    const float t = QVector2D::dotProduct(QVector2D(point) - p1, step) / lengthSq;
    if (clampToSegment) {
        if (t < 0.0f)
            return line.p1();
        if (t > 1.0f)
            return line.p2();
    }
    return (p1 + t * step).toPointF();
}

bool lineCircleIntersection(float radius, const QLineF &line, float &t1, float &t2)
{
    return lineCircleIntersection(radius, float(line.x1()), float(line.y1()), float(line.x2()), float(line.y2()), t1,
                                  t2);
}

// The circle is centred on the origin. Radius 5 and a line from (-10,0) to (10,0) give q = 400, f
// = -200 and disc = 10000, so t1 = 0.25 and t2 = 0.75. A tangent gives two equal parameters, and
// neither is limited to 0 to 1.
bool lineCircleIntersection(float radius, float x1, float y1, float x2, float y2, float &t1, float &t2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float q = dx * dx + dy * dy;
    // A line of length 0 has no parameters; dividing by q would report NaN as a hit.
    if (q == 0.0f)
        return false;
    const float f = dx * x1 + dy * y1;
    const float disc = f * f - (x1 * x1 + y1 * y1 - radius * radius) * q;
    if (disc < 0.0f)
        return false;
    const float root = std::sqrt(disc);
    t1 = (-f - root) / q;
    t2 = (root - f) / q;
    return true;
}

double polygonDistanceSq(const QPointF &point, const QList<QPointF> &polygon, bool closed)
{
    const int count = polygon.size();
    if (count == 0)
        return -1.0;
    const double p[2] = {point.x(), point.y()};
    // Starting from the first point gives an answer even when there is one point or all coincide
    // and no edge is measured.
    const QPointF first = polygon.first() - point;
    double best = first.x() * first.x() + first.y() * first.y();
    const int edges = closed ? count : count - 1;
    for (int i = 0; i < edges; ++i) {
        const QPointF &from = polygon.at(i);
        const QPointF &to = polygon.at((i + 1) % count);
        if (from == to)
            continue;
        const double a[2] = {from.x(), from.y()};
        const double b[2] = {to.x(), to.y()};
        double t;
        best = std::min(best, pointSegmentDistanceSq2D(a, b, p, &t));
    }
    return best;
}

namespace {

QPointF ellipseOffsetTowards(const QRectF &rect, const QPointF &point, QPointF &delta)
{
    const double a = std::fabs(rect.width()) / 2.0;
    const double b = std::fabs(rect.height()) / 2.0;
    delta = point - rect.center();
    // The swapped factors a and b give the ellipse's own parameter angle, which puts the result on
    // the ray from the centre through point: a = 4, b = 2 and delta (3,3) give tangent 2 and about
    // (1.79,1.79). At the centre the angle is 0.
    const double angle = std::atan2(delta.y() * a, delta.x() * b);
    return QPointF(a * std::cos(angle), b * std::sin(angle));
}

} // namespace

QPointF ellipsePointTowards(const QRectF &rect, const QPointF &point)
{
    QPointF delta;
    return rect.center() + ellipseOffsetTowards(rect, point, delta);
}

// Measured along the ray from the centre, not the shortest way to the curve, and positive inside
// as well as outside.
double ellipseRadialDistance(const QRectF &rect, const QPointF &point)
{
    QPointF delta;
    const QPointF offset = ellipseOffsetTowards(rect, point, delta);
    return pointLength(offset - delta);
}

bool isInsideEllipse(const QPointF &point, float radiusX, float radiusY, const QPointF &centre)
{
    const float qx = float(point.x() - centre.x()) / radiusX;
    const float qy = float(point.y() - centre.y()) / radiusY;
    return qx * qx + qy * qy <= 1.0f;
}

Matrix4x4d rotationAboutAxisMatrix(const QVector3D &point, const QVector3D &axis, double angle)
{
    return rotationAboutAxisMatrix(toVector3d(point), toVector3d(axis), angle);
}

QVector3D rotateVectorAboutAxis(const QVector3D &axis, const QVector3D &vector, double angleDegrees)
{
    // a, m and normal become the x, y and z axes of a basis in which the turn is a plain one about
    // x. Axis (0,0,1) and vector (1,0,0) give m = (1,0,0) and inBasis = (0,1,0).
    const QVector3D a = axis.normalized();
    const QVector3D normal = QVector3D::crossProduct(a, vector).normalized();
    const QVector3D m = QVector3D::crossProduct(normal, a);
    const Matrix4x4d basis = rowsMatrix(a, m, normal);
    Matrix4x4d inverse = basis;
    // Without a plane through axis and vector there is nothing to turn; the rotation of a vector
    // about its own direction leaves it as it is.
    if (matrixInvert(&inverse) != MatrixOk)
        return vector;
    Matrix4x4d rotation;
    matrixRotation(&rotation, MatrixAxisX, angleDegrees * M_PI / 180.0);
    const QVector3D inBasis = basis.mapVector(vector);
    const QVector3D turned = rotation.mapVector(inBasis);
    return inverse.mapVector(turned);
}

Matrix3x3d basisFromDirection(const QVector3D &direction)
{
    Matrix3x3d basis = orthonormalBasis(toVector3d(direction));
    transpose3x3InPlace(basis);
    return basis;
}

Matrix3x3d rotationBetweenDirections(const QVector3D &a, const QVector3D &b)
{
    const Vector3d da = toVector3d(a);
    const Vector3d db = toVector3d(b);
    const double c = std::clamp(dot(da, db), 0.0, 1.0);
    const double s = std::sqrt(1.0 - c * c);
    // Below an angle of about 0.08 degrees the cross product is too short to give a reliable axis.
    if (std::fabs(1.0 - std::fabs(c)) < 1e-6)
        return Matrix3x3d();

    Vector3d axis = cross(db, da).normalized();
    if (axis.lengthSquared() == 0.0) {
        // Opposite directions span no plane; any axis across a will do.
        const Matrix3x3d across = orthonormalBasis(da.normalized());
        axis = Vector3d(across(0, 0), across(0, 1), across(0, 2));
    }
    const Matrix3x3d basis = basisFromDirection(QVector3D(float(axis.x), float(axis.y), float(axis.z)));
    Matrix3x3d rz;
    rz(0, 0) = c;
    rz(0, 1) = s;
    rz(1, 0) = -s;
    rz(1, 1) = c;
    Matrix3x3d basisT = basis;
    transpose3x3InPlace(basisT);
    // Read from the right: basisT takes a vector into the basis, rz turns it there, and basis
    // brings it back. The transpose serves as inverse because the basis is orthonormal.
    return multiply3x3(multiply3x3(basis, rz), basisT);
}

double pointLength(const QPointF &point)
{
    return std::sqrt(point.x() * point.x() + point.y() * point.y());
}

QPointF midPoint(const QPointF &a, const QPointF &b)
{
    return a + (b - a) * 0.5;
}

QPointF normalizedPoint(const QPointF &vector)
{
    if (vector.x() == 0.0 && vector.y() == 0.0)
        return QPointF(0.0, 0.0);
    return vector / pointLength(vector);
}

double dotPoint(const QPointF &a, const QPointF &b)
{
    return a.x() * b.x() + a.y() * b.y();
}

// An absent or unreadable attribute becomes 0 without an error, and the tag name is not checked.
QVector3D readPointElement(const QDomElement &element)
{
    return QVector3D(float(element.attribute(QStringLiteral("x")).toDouble()),
                     float(element.attribute(QStringLiteral("y")).toDouble()),
                     float(element.attribute(QStringLiteral("z")).toDouble()));
}

void writePointElement(const QVector3D &point, QXmlStreamWriter &writer)
{
    // Six significant digits are kept: 1234.5678 is written as 1234.57, so reading it back is not
    // exact.
    writer.writeStartElement(QStringLiteral("point"));
    writer.writeAttribute(QStringLiteral("x"), QString::number(point.x(), 'g', 6));
    writer.writeAttribute(QStringLiteral("y"), QString::number(point.y(), 'g', 6));
    writer.writeAttribute(QStringLiteral("z"), QString::number(point.z(), 'g', 6));
    writer.writeEndElement();
}
