#pragma once

#include "foundation/Matrix3x3d.h"
#include "foundation/Matrix4x4d.h"

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QVector3D>

class QDomElement;
class QXmlStreamWriter;

// Stateless geometry over the toolkit's value types and the double matrices. A line parameter t
// means p1 + t (p2 - p1).

// Stored where a point is not set.
QPointF invalidPointF();
QVector3D invalidVector3D();
bool isFinitePoint(const QPointF &point);
bool isFiniteVector(const QVector3D &vector);

// M * (p, 1) and M * (v, 0); the first three components, no division by w.
QVector3D transformPoint(const Matrix4x4d &matrix, const QVector3D &point);
QVector3D transformVector(const Matrix4x4d &matrix, const QVector3D &vector);
void transposeInPlace(Matrix4x4d &matrix);
void transpose3x3InPlace(Matrix3x3d &matrix);
Matrix3x3d multiply3x3(const Matrix3x3d &a, const Matrix3x3d &b);
QVector3D mapVector3x3(const Matrix3x3d &matrix, const QVector3D &vector);

// The parameter interval of the line inside the rectangle; true when it is not empty. A line of
// length 0 gives false and leaves the outputs alone.
bool lineRectIntersection(const QRectF &rect, const QLineF &line, float &tNear, float &tFar);
// The box is minimum x, y, z then maximum x, y, z; true when tFar > tNear.
bool segmentBoxIntersection(const float *box, const QVector3D &a, const QVector3D &b, float &tNear, float &tFar);
bool segmentBoxIntersection(const float *box, float ax, float ay, float az, float bx, float by, float bz,
                            float &tNear, float &tFar);

// The line in which the plane (the z = 0 plane of the plane matrix) cuts the view plane z = 0
// of the view matrix, clipped to clip when that is a valid rectangle. Null when the planes are
// parallel, the line misses clip, or the plane matrix cannot be inverted.
QLineF planeIntersectionLine(const Matrix4x4d &view, const Matrix4x4d &plane, const QRectF &clip);

QPointF closestPointOnLine(const QLineF &line, const QPointF &point, bool clampToSegment);

// The line's parameters where it crosses the circle of the radius about the origin; false when
// it misses, or when the line has length 0 (the outputs are then left alone).
bool lineCircleIntersection(float radius, const QLineF &line, float &t1, float &t2);
bool lineCircleIntersection(float radius, float x1, float y1, float x2, float y2, float &t1, float &t2);

// The smallest squared distance from point to the polygon's vertices and edges; -1 when empty.
double polygonDistanceSq(const QPointF &point, const QList<QPointF> &polygon, bool closed);

// The point of the ellipse inscribed in rect in the direction of point from its centre.
QPointF ellipsePointTowards(const QRectF &rect, const QPointF &point);
double ellipseRadialDistance(const QRectF &rect, const QPointF &point);
bool isInsideEllipse(const QPointF &point, float radiusX, float radiusY, const QPointF &centre);

// The rotation about the line through point along axis, in the sense of matrixRotation.
Matrix4x4d rotationAboutAxisMatrix(const QVector3D &point, const QVector3D &axis, double angle);
// Angle in degrees. A vector parallel to the axis, or a zero axis, comes back unchanged.
QVector3D rotateVectorAboutAxis(const QVector3D &axis, const QVector3D &vector, double angleDegrees);
// Columns u, v and n itself.
Matrix3x3d basisFromDirection(const QVector3D &n);
// Turns unit direction a onto unit direction b when a.b >= 0; for an obtuse pair it turns by 90
// degrees about a x b.
Matrix3x3d rotationBetweenDirections(const QVector3D &a, const QVector3D &b);

double pointLength(const QPointF &point);
QPointF midPoint(const QPointF &a, const QPointF &b);
QPointF normalizedPoint(const QPointF &vector);
double dotPoint(const QPointF &a, const QPointF &b);

// The "point" element with the attributes "x", "y" and "z".
QVector3D readPointElement(const QDomElement &element);
void writePointElement(const QVector3D &point, QXmlStreamWriter &writer);
