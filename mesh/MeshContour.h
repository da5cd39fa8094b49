#pragma once

// Contours of an IndexedMesh on a plane a x + b y + c z = d, found through its octree.

#include <QPair>
#include <QVector>

struct IndexedMesh;
struct MeshOctree;

struct ContourSegment {
    double start[3];
    double end[3];
};

// Triangles with corners on both sides of the plane (or on it).
QVector<int> findIndexedTrianglesOnPlane(const IndexedMesh *mesh, const MeshOctree *octree, const double *plane);
// The edges (corner e to corner e + 1; a corner k lying on the plane counts as edge k with
// parameter 0) where the triangle's crossing starts and ends, or (-1, -1) for none.
QPair<int, int> intersectIndexedTriangleWithPlane(const IndexedMesh *mesh, int triangle, const double *plane,
                                                  double *params);
// One segment per crossed triangle, unjoined; tags (when given) receives (tag, tag) per segment.
QVector<ContourSegment> intersectIndexedMeshWithPlane(const IndexedMesh *mesh, const MeshOctree *octree,
                                                      const double *plane, QVector<QPair<int, int>> *tags, int tag);
