#pragma once

// Multi-level occupancy bitmap of a mask. Level 0 covers a cube whose edge is the smallest power
// of two (at least 4) not below the mask's largest dimension, one byte per 2x2x2 cell: bit
// (x & 1) + 2 (y & 1) + 4 (z & 1) for each set voxel, coordinates taken from the mask's low
// corner. Each further level halves the edge; its bit for child cell (dx, dy, dz) is set when
// that byte of the level below is non-zero. The last level is a single byte. A level of edge e
// holds (e / 2)^3 bytes, cell (cx, cy, cz) at (cz * e / 2 + cy) * e / 2 + cx.

#include <cstdint>

struct MaskVolume;

struct MaskPyramid {
    int levelCount;
    int edge;           // level 0's cube edge in voxels
    uint8_t **levels;   // levelCount pointers into the same allocation
};

// Null when memory runs out or the cube is too large to address.
MaskPyramid *buildMaskPyramid(const MaskVolume *mask);
void freeMaskPyramid(MaskPyramid *pyramid);
