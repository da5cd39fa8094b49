#pragma once

#include <QVector>

#include <cstdint>

struct IndexedMesh;
struct MaskVolume;

// The surface of the set voxels of a mask's main plane as a float indexed mesh: one vertex in the
// middle of every cube edge whose two voxels differ (voxel coordinates, welded across cubes) and
// triangles oriented counter-clockwise seen from the clear side (normals pointing outwards).
// blockEnds is resized to one entry per cube layer (layer k lies between slices z0 + k and
// z0 + k + 1) and holds the running triangle counts: entry k is the end of layer k's triangles.
// Vertices are shared only within a layer or between neighbouring layers. The mask is only read;
// the work runs on the calling thread's pool and blocks until done.
//
// Null, with blockEnds empty, when there is no cube layer or no surface at all (an empty or a
// completely set box), when the surface is too large for 32-bit indices, or when memory runs out.
IndexedMesh *marchingCubes(const MaskVolume *mask, QVector<int> &blockEnds);
