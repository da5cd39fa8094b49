/*
 * Checks the mask pyramid, a stack of byte grids over a cube in which each byte holds one bit for
 * each of its 2x2x2 children. Random masks are built, and every bit of the lowest level is
 * compared with its voxel, then every bit of the higher levels with the byte below it.
 */
#include "mesh/MaskPyramid.h"
#include "mesh/MaskVolume.h"
#include "tests/mesh/MaskFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace maskfixtures;

namespace {

struct PyramidDeleter {
    void operator()(MaskPyramid *p) const { freeMaskPyramid(p); }
};
using PyramidPtr = std::unique_ptr<MaskPyramid, PyramidDeleter>;

TEST(MaskPyramid, LevelsHoldTheVoxelsAndTheOrOfTheirChildren)
{
    struct Case {
        int sx, sy, sz;
        int edge;
        double fill;
    } cases[] = {
        {1, 1, 1, 4, 1.0}, {3, 2, 1, 4, 0.5}, {5, 3, 7, 8, 0.3}, {17, 9, 4, 32, 0.05}, {70, 3, 2, 128, 0.2},
    };
    unsigned seed = 1;
    for (const Case &c : cases) {
        MaskPtr mask(createMask(-3, -3 + c.sx - 1, 10, 10 + c.sy - 1, 2, 2 + c.sz - 1,
                                MaskNoAux1 | MaskNoAux2 | MaskNoAux3 | MaskNoAux4 | MaskNoInterior));
        ASSERT_TRUE(mask);
        std::mt19937 rng(seed++);
        std::bernoulli_distribution on(c.fill);
        for (int z = 0; z < c.sz; ++z)
            for (int y = 0; y < c.sy; ++y)
                for (int x = 0; x < c.sx; ++x)
                    if (on(rng))
                        setVoxel(mask.get(), mask->x0 + x, mask->y0 + y, mask->z0 + z);
        PyramidPtr pyramid(buildMaskPyramid(mask.get()));
        ASSERT_TRUE(pyramid);
        // The edge is the smallest power of two that covers the longest side, but at least 4: 7
        // gives 8 and 70 gives 128.
        ASSERT_EQ(pyramid->edge, c.edge) << c.sx;
        // One level per halving down to 2, so edge 8 has three levels: 8, 4, 2.
        int levels = 0;
        for (int e = c.edge; e >= 2; e /= 2)
            ++levels;
        ASSERT_EQ(pyramid->levelCount, levels);

        int n = c.edge / 2;
        for (int z = 0; z < c.edge; ++z)
            for (int y = 0; y < c.edge; ++y)
                for (int x = 0; x < c.edge; ++x) {
                    // The cube reaches beyond the mask, and voxels out there must read as empty.
                    // The range checks come first because voxelBit would run into another row.
                    const bool voxel = x < c.sx && y < c.sy && z < c.sz &&
                                       voxelSet(mask.get(), voxelBit(mask.get(), mask->x0 + x, mask->y0 + y,
                                                                     mask->z0 + z));
                    const uint8_t byte = pyramid->levels[0][((z / 2) * n + y / 2) * n + x / 2];
                    // Voxel (3, 2, 1) is in byte (1, 1, 0), at bit 1 + 0 + 4 = 5.
                    const bool bit = (byte >> ((x & 1) + 2 * (y & 1) + 4 * (z & 1))) & 1;
                    ASSERT_EQ(bit, voxel) << x << " " << y << " " << z;
                }
        for (int level = 1; level < pyramid->levelCount; ++level) {
            const int below = n;
            n /= 2;
            for (int cz = 0; cz < below; ++cz)
                for (int cy = 0; cy < below; ++cy)
                    for (int cx = 0; cx < below; ++cx) {
                        // Any set voxel makes the child byte nonzero.
                        const bool child = pyramid->levels[level - 1][(cz * below + cy) * below + cx] != 0;
                        const uint8_t byte = pyramid->levels[level][((cz / 2) * n + cy / 2) * n + cx / 2];
                        ASSERT_EQ(bool((byte >> ((cx & 1) + 2 * (cy & 1) + 4 * (cz & 1))) & 1), child)
                            << "level " << level;
                    }
        }
        // The top level is a single byte.
        EXPECT_EQ(n, 1);
    }
}

} // namespace
