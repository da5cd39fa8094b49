/*
 * Stateless float helpers for scene geometry: vertex normals, angles and arcs, lines and planes,
 * 2D segments and rectangles, and conversions between matrix layouts. A plane is a QVector4D with
 * the normal in xyz and the offset in w. Angles are in radians; normalizeAngle brings them into
 * one turn from 0, while differences are corrected by a single turn. Tests that can fail answer
 * false, and several share one tolerance for nearly parallel directions.
 */
#include "mesh/SceneGeometry.h"

#include "mesh/MeshKernel.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float tolerance = 1e-4f;
constexpr float pi = 3.1415927f;
constexpr float twoPi = 6.2831855f;

// Corrects by one turn only, so the result lies within -pi to pi just for inputs within three pi
// of zero: 4 becomes about -2.283.
float oneCorrection(float a)
{
    if (a > pi)
        return a - twoPi;
    if (a < -pi)
        return a + twoPi;
    return a;
}

// The unit axis of v's component of smallest magnitude.
QVector3D smallestAxis(const QVector3D &v)
{
    const float x = std::fabs(v.x()), y = std::fabs(v.y()), z = std::fabs(v.z());
    if (x < z)
        return y < x ? QVector3D(0, 1, 0) : QVector3D(1, 0, 0);
    return y < z ? QVector3D(0, 1, 0) : QVector3D(0, 0, 1);
}

} // namespace

// Works on an interleaved buffer: position and normal are three floats each, at their byte offsets
// within every stride. Face normals are summed into the normal slots and then scaled to unit
// length in place.
void computeVertexNormals(void *vertexBytes, int stride, int positionOffset, int normalOffset, int vertexCount,
                          const unsigned int *indices, int indexCount)
{
    char *base = static_cast<char *>(vertexBytes);
    // Copies through memcpy, so the position need not be aligned for floats.
    auto position = [&](unsigned i) {
        float p[3];
        std::memcpy(p, base + size_t(i) * size_t(stride) + positionOffset, sizeof p);
        return QVector3D(p[0], p[1], p[2]);
    };
    auto normalAt = [&](unsigned i) { return reinterpret_cast<float *>(base + size_t(i) * size_t(stride) + normalOffset); };
    auto load = [&](unsigned i) {
        float n[3];
        std::memcpy(n, normalAt(i), sizeof n);
        return QVector3D(n[0], n[1], n[2]);
    };
    auto store = [&](unsigned i, const QVector3D &n) {
        const float f[3] = {n.x(), n.y(), n.z()};
        std::memcpy(normalAt(i), f, sizeof f);
    };
    // The slots serve as running sums, so old contents must be cleared first.
    for (int i = 0; i < vertexCount; ++i)
        store(unsigned(i), QVector3D());
    // One or two indices left over at the end are ignored.
    for (int t = 0; t + 2 < indexCount; t += 3) {
        const unsigned a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= unsigned(vertexCount) || b >= unsigned(vertexCount) || c >= unsigned(vertexCount))
            continue;
        const QVector3D p0 = position(a);
        // Unit face normals make each triangle count equally, whatever its area. A degenerate one
        // gives a zero vector and adds nothing.
        const QVector3D n = QVector3D::crossProduct(position(b) - p0, position(c) - p0).normalized();
        for (unsigned v : {a, b, c})
            store(v, load(v) + n);
    }
    // A vertex no triangle uses keeps a zero normal, as normalizing zero gives zero.
    for (int i = 0; i < vertexCount; ++i)
        store(unsigned(i), load(unsigned(i)).normalized());
}

// Positive when a, b, c run counterclockwise seen from the side away from origin; the three unit
// axis points give 1/6. Summed over a closed mesh, the signs leave the enclosed volume.
float signedTetraVolumeF(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &origin)
{
    return QVector3D::dotProduct(a - origin, QVector3D::crossProduct(b - origin, c - origin)) / 6.0f;
}

int ceilWithTolerance(float x)
{
    // For x from 0 up, 3.00005 stays 3 while 3.2 gives 4.
    const float whole = std::trunc(x);
    return int(whole) + (std::fabs(x - whole) < tolerance ? 0 : 1);
}

int floorWithTolerance(float x)
{
    // For x from 0 up, 2.99995 counts as 3 while 2.5 gives 2.
    const float whole = std::trunc(x);
    return int(whole) + (std::fabs(x - (whole + 1)) < tolerance ? 1 : 0);
}

// Zero counts as positive, so the answer is never 0.
int signum(float x) { return x >= 0 ? 1 : -1; }

// The inner fmod keeps the sign of a, so a turn is added and reduced again: -1 gives about 5.283.
float normalizeAngle(float a) { return std::fmod(std::fmod(a, twoPi) + twoPi, twoPi); }

// The signed turn from a to b. For angles within one turn it is the shorter way: from 6 to 0.2 it
// is about 0.483, not -5.8.
float angleDelta(float a, float b) { return oneCorrection(b - a); }

bool isAngleInArc(float start, float sweep, float angle)
{
    // Turns the arc so that it starts at 0, which handles arcs passing 2 pi. With start 6 and
    // sweep 1, angle 0.5 becomes about 0.783 and lies inside.
    const float e = normalizeAngle(angle + oneCorrection(-start));
    // A negative sweep holds only its start.
    return sweep >= 0 ? e <= sweep : e == 0;
}

float clampAngleToArc(float start, float sweep, float angle)
{
    if (isAngleInArc(start, sweep, angle))
        return angle;
    // c and d are the signed turns to the arc's start and end; the smaller one is applied. For
    // start 0, sweep 1 and angle 2 they are -2 and -1, giving 1.
    const float c = oneCorrection(start - angle);
    const float d = oneCorrection(start + sweep - angle);
    return std::fabs(d) > std::fabs(c) ? normalizeAngle(angle + c) : normalizeAngle(angle + d);
}

// Crossing with the axis least aligned to v keeps the product well away from zero. A zero v gives
// a zero vector.
QVector3D anyPerpendicular(const QVector3D &v) { return QVector3D::crossProduct(smallestAxis(v), v).normalized(); }

QVector2D closestPointsOfLines(const QVector3D &p1, const QVector3D &d1, const QVector3D &p2, const QVector3D &d2,
                               QVector3D *q1, QVector3D *q2)
{
    const QVector3D w = p1 - p2;
    const float A = QVector3D::dotProduct(d1, d1), B = QVector3D::dotProduct(d1, d2), C = QVector3D::dotProduct(d2, d2);
    const float D = QVector3D::dotProduct(d1, w), E = QVector3D::dotProduct(d2, w);
    // The squared lengths times the squared sine of the angle between the lines, so it nears 0
    // when they are parallel. The directions need not be unit length, and s and t are multiples of
    // them.
    const float den = A * C - B * B;
    float s, t;
    if (den >= tolerance) {
        s = (E * B - D * C) / den;
        t = (E * A - D * B) / den;
    } else {
        // Parallel lines have no unique pair, so p1 is kept and matched on the second line. The
        // larger divisor is used for t.
        s = 0;
        t = B > C ? D / B : E / C;
    }
    if (q1)
        *q1 = p1 + s * d1;
    if (q2)
        *q2 = p2 + t * d2;
    return QVector2D(s, t);
}

// d must have unit length, because the dot product is used directly as the distance along it.
void projectPointOntoLine(const QVector3D &p, const QVector3D &d, const QVector3D &q, QVector3D *r)
{
    *r = p + QVector3D::dotProduct(q - p, d) * d;
}

bool intersectLinePlane(const QVector3D &o, const QVector3D &d, const QVector4D &plane, bool twoSided, QVector3D *point)
{
    const QVector3D n = plane.toVector3D();
    const float den = QVector3D::dotProduct(n, d);
    // The one-sided test also refuses lines running against the normal.
    if (twoSided ? std::fabs(den) < tolerance : den < tolerance)
        return false;
    // The squared normal length makes the plane pass through w * n, the same point planeFrame
    // answers, even when n is not unit length.
    const float t = (plane.w() * n.lengthSquared() - QVector3D::dotProduct(n, o)) / den;
    // Two-sided, this is a ray without an end; one-sided, it stops at o + d.
    if (t < 0 || (!twoSided && t > 1))
        return false;
    *point = o + t * d;
    return true;
}

// u and v are unit vectors in the plane, with u x v pointing against n: for n = (0, 0, 1) they are
// (0, -1, 0) and (-1, 0, 0).
void planeFrame(const QVector4D &plane, QVector3D *point, QVector3D *u, QVector3D *v)
{
    const QVector3D n = plane.toVector3D();
    *point = plane.w() * n;
    *u = QVector3D::crossProduct(smallestAxis(n), n).normalized();
    *v = QVector3D::crossProduct(*u, n).normalized();
}

bool segmentPlaneHit(const QVector3D &start, const QVector3D &end, const QVector4D &plane, QVector3D *point)
{
    const QVector3D n = plane.toVector3D();
    const float length = (end - start).length();
    const QVector3D dir = (end - start).normalized();
    const float den = QVector3D::dotProduct(n, dir);
    // Covers a segment parallel to the plane as well as one of zero length, whose direction is
    // zero.
    if (den == 0)
        return false;
    const float t = (plane.w() - QVector3D::dotProduct(n, start)) / den;
    // The start counts but the end does not, so a plane through the joint of two consecutive
    // segments belongs to the second. The negated comparisons also refuse a NaN.
    if (!(t >= 0) || !(t < length))
        return false;
    *point = start + t * dir;
    return true;
}

bool segmentCrossPoint2D(const QVector2D &a0, const QVector2D &a1, const QVector2D &b0, const QVector2D &b1,
                         QVector2D *point)
{
    const float den = (b0.y() - b1.y()) * (a0.x() - a1.x()) - (b0.x() - b1.x()) * (a0.y() - a1.y());
    if (std::fabs(den) < tolerance)
        return false;
    const float l1 = a0.x() * a1.y() - a0.y() * a1.x();
    const float l2 = b0.x() * b1.y() - b0.y() * b1.x();
    const QVector2D x(((b0.x() - b1.x()) * l1 - (a0.x() - a1.x()) * l2) / den,
                      ((b0.y() - b1.y()) * l1 - (a0.y() - a1.y()) * l2) / den);
    *point = x;
    // The crossing of the infinite lines is already in point here, even if the answer turns out
    // false; only the parallel case leaves point untouched.
    auto along = [&x](const QVector2D &s, const QVector2D &e) {
        const float len = (e - s).length();
        if (len == 0)
            return false;
        const float f = QVector2D::dotProduct(x - s, (e - s) / len) / len;
        return f >= 0 && f <= 1;
    };
    return along(a0, a1) && along(b0, b1);
}

bool intersectSegmentRect(const QVector2D &position, const QVector2D &size, const QVector2D &start,
                          const QVector2D &end, QVector2D *point)
{
    const QVector2D p = position, w(size.x(), 0), h(0, size.y());
    const QVector2D corners[5] = {p, p + w, p + w + h, p + h, p};
    const QVector2D dir = end - start;
    bool found = false;
    float best = 0;
    for (int i = 0; i < 4; ++i) {
        // Takes the crossing locally first, since segmentCrossPoint2D also writes it for edges
        // that are missed.
        QVector2D hit;
        if (!segmentCrossPoint2D(corners[i], corners[i + 1], start, end, &hit))
            continue;
        // Grows from start to end, so the smallest value marks the hit nearest start. A segment
        // wholly inside the rectangle hits no edge and gives false.
        const float along = QVector2D::dotProduct(hit - start, dir);
        if (!found || along < best) {
            best = along;
            *point = hit;
            found = true;
        }
    }
    return found;
}

bool rectanglesOverlap(const QVector2D &p1, const QVector2D &s1, const QVector2D &p2, const QVector2D &s2)
{
    // Strict comparisons: rectangles that merely share an edge do not overlap. Sizes must not be
    // negative.
    return p1.x() < p2.x() + s2.x() && p2.x() < p1.x() + s1.x() && p1.y() < p2.y() + s2.y() &&
           p2.y() < p1.y() + s1.y();
}

void closestPointOnSegment2D(const QVector2D &start, const QVector2D &end, const QVector2D &point, QVector2D *out)
{
    const float length = (end - start).length();
    if (length == 0) {
        *out = start;
        return;
    }
    const QVector2D u = (end - start) / length;
    // Clamping the distance along the segment sends points beyond an end to that end.
    const float t = std::clamp(QVector2D::dotProduct(point - start, u), 0.0f, length);
    *out = start + t * u;
}

// Swaps the layout as it narrows to float: row 0, column 3 moves from rowMajor[3] to data[12].
void copyMatrixToQMatrix4x4(const double *rowMajor, QMatrix4x4 *out)
{
    float *data = out->data();  // column-major; marks the matrix general
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            data[c * 4 + r] = float(rowMajor[r * 4 + c]);
}

void copyQMatrix4x4ToMatrix(const QMatrix4x4 &m, double *rowMajor)
{
    const float *data = m.constData();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            rowMajor[r * 4 + c] = data[c * 4 + r];
}

QColor colorWithAlpha(const QColor &colour, int alpha)
{
    QColor c = colour;
    // QColor accepts alpha only from 0 to 255, so 300 is brought to 255 first.
    c.setAlpha(std::clamp(alpha, 0, 255));
    return c;
}

bool isExistingFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// box receives the minimum x, y, z in entries 0 to 2 and the maximum in 3 to 5; triangles holds
// three vertex indices per triangle.
void packedTriangleBounds(const TriMeshVertex *vertices, const int *triangles, int triangle, double *box)
{
    const int *t = triangles + 3 * size_t(triangle);
    // Starting both bounds at the first corner needs no sentinel values.
    for (int k = 0; k < 3; ++k)
        box[k] = box[k + 3] = vertices[t[0]].position[k];
    for (int c = 1; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            box[k] = std::min(box[k], vertices[t[c]].position[k]);
            box[k + 3] = std::max(box[k + 3], vertices[t[c]].position[k]);
        }
}
