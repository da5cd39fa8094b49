#pragma once

// Geometry in single precision for the scene's tools and the model volume. The tolerance is
// 1e-4 throughout; angles are radians.

#include <QColor>
#include <QMatrix4x4>
#include <QString>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>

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
bool intersectRayTriangle(const QVector3D &o, const QVector3D &d, const QVector3D &c0, const QVector3D &c1,
                          const QVector3D &c2, bool twoSided, QVector3D *point);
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
