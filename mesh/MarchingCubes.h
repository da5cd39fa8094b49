#pragma once

#include <QVector>

#include <cstdint>

struct MaskVolume;

// The surface of the set voxels of a mask's main plane: one vertex in the middle of every cube edge
// whose two voxels differ (in voxel coordinates, welded across cubes), and triangles oriented
// counter-clockwise seen from the clear side. blockEnds is resized to one entry per cube layer
// (layer k lies between slices z0 + k and z0 + k + 1) and holds the running triangle counts: entry
// k is the end of layer k's triangles. Vertices are shared only within a layer or between
// neighbouring layers. The mask is only read; the work runs on the calling thread's pool.
//
// Answers 1 with malloc'd arrays (vertex count x 3 floats, triangle count x 3 int32) that the
// caller owns, or 0 with both null: no cube layer, no surface at all, a surface too large for
// 32-bit indices, or memory running out.
int marchingCubesArrays(const MaskVolume *mask, QVector<int> &blockEnds, float **vertices, int32_t *vertexCount,
                        int32_t **triangles, int32_t *triangleCount);
