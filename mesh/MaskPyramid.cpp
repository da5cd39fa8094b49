/*
 * Turns a bit mask into a stack of ever coarser occupancy grids, all in one allocation. The sizes
 * are fixed first, then the finest grid is filled from the run lengths of each voxel row, and each
 * coarser grid is derived from the finished one below it.
 */
#include "mesh/MaskPyramid.h"

#include "mesh/MaskVolume.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

MaskPyramid *buildMaskPyramid(const MaskVolume *mask)
{
    if (!mask || mask->sizeX <= 0 || mask->sizeY <= 0 || mask->sizeZ <= 0)
        return nullptr;
    const int32_t largest = std::max({mask->sizeX, mask->sizeY, mask->sizeZ});
    int64_t edge = 4;
    int levelCount = 2;
    // A largest dimension of 5 gives edge 8 and three levels of 4, 2 and 1 cells per side.
    while (edge < largest) {
        edge *= 2;
        ++levelCount;
    }
    // Level 0 has (edge / 2)^3 bytes; the cells must stay addressable.
    const uint64_t cells0 = uint64_t(edge / 2);
    // At most 2^20 cells per side keep n * n * n within 2^60, so the sum over the levels fits 64
    // bits.
    if (cells0 > (1u << 20))
        return nullptr;
    uint64_t total = 0;
    for (int level = 0; level < levelCount; ++level) {
        const uint64_t n = cells0 >> level;
        total += n * n * n;
    }
    const size_t head = sizeof(MaskPyramid) + sizeof(uint8_t *) * size_t(levelCount);
    if (total > SIZE_MAX - head)
        return nullptr;
    // Zeroed because both passes only OR bits in; cells beyond the mask thus stay empty.
    auto *pyramid = static_cast<MaskPyramid *>(std::calloc(1, head + size_t(total)));
    if (!pyramid)
        return nullptr;
    pyramid->levelCount = levelCount;
    pyramid->edge = int(edge);
    pyramid->levels = reinterpret_cast<uint8_t **>(pyramid + 1);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(pyramid->levels + levelCount);
    for (int level = 0; level < levelCount; ++level) {
        const uint64_t n = cells0 >> level;
        pyramid->levels[level] = bytes;
        bytes += n * n * n;
    }

    // Level 0 from the runs of every row.
    auto *runs = static_cast<uint16_t *>(std::malloc((size_t(mask->sizeX) + 1) * sizeof(uint16_t)));
    if (!runs) {
        std::free(pyramid);
        return nullptr;
    }
    uint8_t *level0 = pyramid->levels[0];
    for (int32_t z = 0; z < mask->sizeZ; ++z)
        for (int32_t y = 0; y < mask->sizeY; ++y) {
            const uint64_t start = (uint64_t(z) * uint64_t(mask->sizeY) + uint64_t(y)) * uint64_t(mask->sizeX);
            const int64_t count = encodeMaskRuns(mask->bits, start, mask->sizeX, runs);
            uint8_t *row = level0 + (uint64_t(z >> 1) * cells0 + uint64_t(y >> 1)) * cells0;
            // Four voxel rows share one row of bytes, each owning two bits: y = 3, z = 2 gives 2,
            // hence bits 2 and 3.
            const int bitYZ = 2 * (y & 1) + 4 * (z & 1);
            bool set = runs[0] != 0;
            int64_t x = 0;
            // runs[0] is the state of the first run, the entries after it are lengths, and the
            // state flips after each. {0, 3, 2} leaves three voxels clear and sets x = 3 and 4, in
            // bytes 1 and 2.
            for (int64_t r = 1; r <= count; ++r) {
                const int64_t end = x + runs[r];
                if (set)
                    for (int64_t i = x; i < end; ++i)
                        row[i >> 1] |= uint8_t(1u << ((i & 1) + bitYZ));
                x = end;
                set = !set;
            }
        }

    std::free(runs);

    // Each further level: a bit per non-empty child cell.
    for (int level = 1; level < levelCount; ++level) {
        // Child cell (3, 0, 1) sets bit 1 + 4 = 5 of cell (1, 0, 0).
        const uint64_t n = cells0 >> level, below = n * 2;
        const uint8_t *child = pyramid->levels[level - 1];
        uint8_t *out = pyramid->levels[level];
        for (uint64_t cz = 0; cz < below; ++cz)
            for (uint64_t cy = 0; cy < below; ++cy)
                for (uint64_t cx = 0; cx < below; ++cx)
                    if (child[(cz * below + cy) * below + cx])
                        out[((cz >> 1) * n + (cy >> 1)) * n + (cx >> 1)] |=
                            uint8_t(1u << ((cx & 1) + 2 * (cy & 1) + 4 * (cz & 1)));
    }
    return pyramid;
}

// The level pointers lead into the same block, so one free releases everything; null is allowed.
void freeMaskPyramid(MaskPyramid *pyramid) { std::free(pyramid); }
