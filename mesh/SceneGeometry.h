#pragma once

// Geometry in single precision for the scene's tools and the model volume. The tolerance is
// 1e-4 throughout; angles are radians.

#include <QColor>
#include <QMatrix4x4>
#include <QString>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>

#include <cmath>

struct TriMeshVertex;

// Per-vertex unit normals (three floats at normalOffset) summed from the unit face normals of
// the triangles that list each vertex; triangles naming a vertex beyond vertexCount are skipped.
void computeVertexNormals(void *vertexBytes, int stride, int positionOffset, int normalOffset, int vertexCount,
                          const unsigned int *indices, int indexCount);
float signedTetraVolumeF(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &origin);

int ceilWithTolerance(float x);
int floorWithTolerance(float x);
int signum(float x);
float normalizeAngle(float a);
float angleDelta(float a, float b);
bool isAngleInArc(float start, float sweep, float angle);
float clampAngleToArc(float start, float sweep, float angle);

QVector3D anyPerpendicular(const QVector3D &v);
// The parameters (s, t) of the mutually closest points p1 + s d1 and p2 + t d2.
QVector2D closestPointsOfLines(const QVector3D &p1, const QVector3D &d1, const QVector3D &p2, const QVector3D &d2,
                               QVector3D *q1, QVector3D *q2);
void projectPointOntoLine(const QVector3D &p, const QVector3D &d, const QVector3D &q, QVector3D *r);
// The plane is n . x = w |n|^2; one-sided is the segment o .. o + d, two-sided the ray from o.
bool intersectLinePlane(const QVector3D &o, const QVector3D &d, const QVector4D &plane, bool twoSided, QVector3D *point);
// Inline and in plain floats, as picking runs it for every triangle of every leaf a ray crosses;
// the products keep the order of QVector3D's, so the answers are the same to the bit.
inline bool intersectRayTriangle(const QVector3D &o, const QVector3D &d, const QVector3D &c0, const QVector3D &c1,
                                 const QVector3D &c2, bool twoSided, QVector3D *point)
{
    constexpr float tolerance = 1e-4f;
    const float dx = d.x(), dy = d.y(), dz = d.z();
    const float e1x = c2.x() - c0.x(), e1y = c2.y() - c0.y(), e1z = c2.z() - c0.z();
    const float e2x = c1.x() - c0.x(), e2y = c1.y() - c0.y(), e2z = c1.z() - c0.z();
    // p = d x e2, det = p . e1
    const float px = dy * e2z - dz * e2y, py = dz * e2x - dx * e2z, pz = dx * e2y - dy * e2x;
    const float det = px * e1x + py * e1y + pz * e1z;
    if (twoSided ? std::fabs(det) < tolerance : det < tolerance)
        return false;
    // s = o - c0, q = s x e1
    const float sx = o.x() - c0.x(), sy = o.y() - c0.y(), sz = o.z() - c0.z();
    const float sp = sx * px + sy * py + sz * pz;
    const float qx = sy * e1z - sz * e1y, qy = sz * e1x - sx * e1z, qz = sx * e1y - sy * e1x;
    if (twoSided) {
        // Corners far outside the triangle are refused before dividing: with |det| >= tolerance a
        // numerator beyond twice the bounds gives a quotient past them however it rounds.
        const float a = std::fabs(det);
        const float spa = det < 0 ? -sp : sp;
        if (spa < -2 * tolerance * a || spa > 2 * a)
            return false;
        const float u = sp / det;
        if (u < -tolerance || u > 1.0001f)
            return false;
        const float dq = qx * dx + qy * dy + qz * dz;
        const float dqa = det < 0 ? -dq : dq;
        if (dqa < -2 * tolerance * a || dqa > 3 * a)
            return false;
        const float v = dq / det;
        if (v < -tolerance || u + v > 1.0001f)
            return false;
    } else {
        if (sp < -tolerance || sp > det + tolerance)
            return false;
        const float dq = dx * qx + dy * qy + dz * qz;
        if (dq < -tolerance || sp + dq > det + tolerance)
            return false;
    }
    const float t = (qx * e2x + qy * e2y + qz * e2z) / det;
    *point = QVector3D(o.x() + t * dx, o.y() + t * dy, o.z() + t * dz);
    return true;
}
void planeFrame(const QVector4D &plane, QVector3D *point, QVector3D *u, QVector3D *v);
bool segmentPlaneHit(const QVector3D &start, const QVector3D &end, const QVector4D &plane, QVector3D *point);

bool segmentCrossPoint2D(const QVector2D &a0, const QVector2D &a1, const QVector2D &b0, const QVector2D &b1,
                         QVector2D *point);
bool intersectSegmentRect(const QVector2D &position, const QVector2D &size, const QVector2D &start,
                          const QVector2D &end, QVector2D *point);
bool rectanglesOverlap(const QVector2D &p1, const QVector2D &s1, const QVector2D &p2, const QVector2D &s2);
void closestPointOnSegment2D(const QVector2D &start, const QVector2D &end, const QVector2D &point, QVector2D *out);

// Row-major doubles to and from QMatrix4x4 (whose data() is column-major).
void copyMatrixToQMatrix4x4(const double *rowMajor, QMatrix4x4 *out);
void copyQMatrix4x4ToMatrix(const QMatrix4x4 &m, double *rowMajor);
QColor colorWithAlpha(const QColor &colour, int alpha);
bool isExistingFile(const QString &path);
void packedTriangleBounds(const TriMeshVertex *vertices, const int *triangles, int triangle, double *box);
