#pragma once

#include <QLineF>
#include <QVector>

#include <cstdint>

class Matrix4x4d;
struct MaskVolume;
struct MeshOctree;
struct TriMesh;

// Filling a bit plane of a mask with the voxels whose sample point lies inside a closed mesh,
// slice by slice: each slice's plane cuts the mesh, the cross-section is laid into the slice's
// grid and every grid row is filled between pairs of boundary crossings.

// One run of a grid row, both columns inclusive.
struct RowSpan {
    int32_t first, last;
};

struct Segment3D {
    float p[3], q[3];
};

// A plane n . x = w.
struct VoxelPlane {
    double n[3];
    double w;
};

// Sets the voxels inside the mesh in bits (any plane of the mask). transform maps voxel index
// coordinates to mesh coordinates; voxel (x, y, z) is sampled at transform (x, y, z) plus a
// thousandth of a voxel along each axis. Answers the summed length of the spans written (bits
// already set are counted again), or -1 for a null mesh, a mesh without triangle octree, or an
// octree too deep to walk (nothing written then for the slice that failed, nor after it).
int64_t voxelizeMesh(const MaskVolume *mask, uint32_t *bits, const TriMesh *mesh,
                     const Matrix4x4d &transform);

// The spans of every row of a width x height grid with the given origin and axes u, v (one grid
// step along u is |u|^-1 in mesh units). Empty when the plane misses the mesh. ok, when given,
// becomes false if the octree could not be walked (the answer is then empty).
QVector<QVector<RowSpan>> sliceMeshSpans(const TriMesh *mesh, const MeshOctree *octree, int width,
                                         int height, const float *origin, const float *u,
                                         const float *v, bool *ok = nullptr);
// One row's spans from its crossing segments, ordered as sliceMeshSpans orders them.
QVector<RowSpan> buildRowSpans(int row, const QVector<QLineF> &segments, int width);
QVector<Segment3D> intersectMeshWithPlane(const TriMesh *mesh, const MeshOctree *octree,
                                          const VoxelPlane &plane, bool *ok = nullptr);
// The triangles the plane meets, each once, in the order the octree walk finds them.
QVector<int> findTrianglesOnPlane(const TriMesh *mesh, const MeshOctree *octree,
                                  const VoxelPlane &plane, bool *ok = nullptr);
// The triangle's crossing with the plane as two (edge or vertex number, parameter) pairs; false
// when it gives no segment (in the plane, or touching it at one vertex).
bool intersectTriangleWithPlane(const TriMesh *mesh, int triangle, const VoxelPlane &plane,
                                int *corners, double *parameters);
double segmentXAtRow(const QLineF &segment, double y);
// Sets bits first ... last, inclusive.
void setMaskBitRange(uint32_t *bits, uint64_t first, uint64_t last);
// The transform's upper-left 3 x 3 part times the vector, in doubles, stored as floats.
void mapVectorLinear(const Matrix4x4d &transform, const float *vector, float *out);
