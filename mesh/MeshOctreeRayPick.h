#pragma once

// The ray pick of the 3-D scene over the octree of an IndexedMesh with float vertices.

#include "mesh/MeshKernel.h"

#include <QVector3D>

#include <functional>

// The nearest hit of the ray from origin along direction (unit length) on the triangles of the
// leaves the ray crosses and of the out-of-tree list: the two-sided intersectRayTriangle of each
// triangle, measured by the float distance from origin (so a hit behind the origin counts too),
// of equally near hits the lowest triangle; a hit that accept refuses does not count. Nothing
// is hit when the ray misses the octree's bounds. False, with point and triangle untouched,
// without a counted hit or for a mesh with double vertices.
bool pickIndexedMeshRay(const MeshOctree *octree, const IndexedMesh *mesh, const QVector3D &origin,
                        const QVector3D &direction, const std::function<bool(const QVector3D &)> &accept,
                        QVector3D *point, int *triangle);
