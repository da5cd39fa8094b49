#pragma once

// Lists of voxel positions: records of three int32 x, y, z. The binary form is the records in
// little-endian order without a header; the text form is one "v x y z" line per voxel. Paths
// are narrow strings through the C runtime.

#include <cstdint>

struct MaskVolume;

// The records of a binary list (a remainder of fewer than 12 bytes is ignored), malloc-allocated;
// null (count 0) when the size cannot be read, the file cannot be opened or read, or memory runs
// out.
int32_t *loadVoxelList(const char *path, int64_t *count);
// The 'v' lines of a text list (three numbers truncated towards zero); a 'v' line without three
// finite numbers in the int32 range is reported and skipped, other lines are skipped silently.
// Null (count 0) when the file cannot be opened or memory runs out.
int32_t *loadVoxelListText(const char *path, int64_t *count);
// The set voxels of the main plane in bit order, each at (x scale + x0 + (scale - 1) / 2, ...)
// truncated (x relative to the box; scale 1: the absolute coordinates). 1, or 0 when the file
// cannot be created, a write, the flush or the close fails, or a position leaves the int32 range.
int saveVoxelList(const MaskVolume *mask, const char *path, int scale);
int saveVoxelListText(const MaskVolume *mask, const char *path, int scale);
