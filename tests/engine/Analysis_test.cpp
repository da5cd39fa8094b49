/*
 * Checks the engine's voxel analysis: thresholded gradients, histograms, mask statistics,
 * correlation between layers and the voxels that a table makes visible. The volumes are small, so
 * expected results are recomputed with plain loops or counted by hand. Volume functions take the
 * volume directly, while scene functions need it set on a layer first and see the mask that the
 * scene keeps for it. Voxel sets travel as bit maps of 32-bit words, lowest bit first.
 */
#include "EngineTestSupport.h"

#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

TEST(Analysis, BoxSizesAndStrides)
{
    int sizes[3];
    // A box of width w adds a variance of (w * w - 1) / 12, so 3, 3, 5 gives about 3.33 where
    // sigma 2 wants 4. The widths 3, 5, 5 would give about 4.67, just as far off, so this case
    // also pins how the tie is settled.
    gaussianBoxSizes(2.0, 3, sizes);
    EXPECT_EQ(std::vector<int>(sizes, sizes + 3), (std::vector<int>{3, 3, 5}));
    gaussianBoxSizes(0.5, 3, sizes);
    EXPECT_EQ(std::vector<int>(sizes, sizes + 3), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(int(std::ceil(1.0 / double(0.3f))), 4) << "a fraction of 0.3 samples every 4th voxel";
}

TEST(Analysis, GradientBitsEqualABruteForceComputation)
{
    WorkerPoolPtr pool = makeStartedPool(4);
    VolumePtr v = makeRandomVolume(21, 17, 13, 4, 200, pool.get());
    const int nx = 21, ny = 17, nz = 13;
    std::vector<int> values(size_t(nx) * ny * nz);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                values[size_t(x + nx * (y + ny * z))] = storedAt(v.get(), x, y, z);
    // Sigma 2 gives the widths 3, 3, 5 from the test above, hence the radii 1, 1, 2 below. If that
    // split changes, the radii have to follow.
    for (float sigma : {0.0f, 2.0f}) {
        std::vector<int> data = values;
        if (sigma > 0) {
            // Three boxes of radii 1, 1, 2, each as x, y, z passes with edge clamping.
            int radii[3] = {1, 1, 2};
            for (int r : radii)
                for (int axis = 0; axis < 3; ++axis) {
                    std::vector<int> out(data.size());
                    const int n[3] = {nx, ny, nz};
                    // Divides by the box width in 32-bit fixed point, rounding to nearest. For a
                    // sum of 5 over 3 voxels, 5 * 1431655765 + 2^31 shifts down to 2. Truncating
                    // division would give 1 and break the bit-for-bit comparison.
                    const uint64_t reciprocal = (uint64_t(1) << 32) / uint64_t(2 * r + 1);
                    for (int z = 0; z < nz; ++z)
                        for (int y = 0; y < ny; ++y)
                            for (int x = 0; x < nx; ++x) {
                                int64_t sum = 0;
                                for (int q = -r; q <= r; ++q) {
                                    int c[3] = {x, y, z};
                                    // Outside the volume the edge voxel repeats: at x = 0 with
                                    // radius 2, voxel 0 is counted three times.
                                    c[axis] = std::max(0, std::min(n[axis] - 1, c[axis] + q));
                                    sum += data[size_t(c[0] + nx * (c[1] + ny * c[2]))];
                                }
                                out[size_t(x + nx * (y + ny * z))] = int((uint64_t(sum) * reciprocal + (uint64_t(1) << 31)) >> 32);
                            }
                    // The next pass reads this rounded output, so the order of axes and radii can
                    // affect the result.
                    data = out;
                }
        }
        // Smoothing flattens the differences, so a lower threshold is used there to keep some bits
        // set, as the check on 'set' demands.
        const float t = sigma > 0 ? 3.0f : 30.0f;
        std::vector<uint32_t> bits(size_t(v->maskWordCount), 0);
        ASSERT_EQ(volumeBinarizeGradient(v.get(), t, sigma > 0 ? FilterGaussian : 0, sigma, bits.data()), EngineOk);
        auto at = [&](int x, int y, int z) {
            x = std::max(0, std::min(nx - 1, x));
            y = std::max(0, std::min(ny - 1, y));
            z = std::max(0, std::min(nz - 1, z));
            return int64_t(data[size_t(x + nx * (y + ny * z))]);
        };
        int set = 0;
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const int64_t dx = at(x + 1, y, z) - at(x - 1, y, z), dy = at(x, y + 1, z) - at(x, y - 1, z),
                                  dz = at(x, y, z + 1) - at(x, y, z - 1);
                    // Differences across two voxels are left unhalved, so the threshold is doubled
                    // before squaring. For t = 30 the limit is 3600: a lone difference of 60
                    // leaves the bit clear and 61 sets it.
                    const bool expected = dx * dx + dy * dy + dz * dz > int64_t(4 * t * t);
                    // Each row takes maskRowWords whole words, so the bits after x = 20 are
                    // padding and nx can't serve as the row stride.
                    const int64_t b = v->maskRowWords * 32 * (y + int64_t(ny) * z) + x;
                    ASSERT_EQ(bool((bits[size_t(b >> 5)] >> (b & 31)) & 1u), expected) << sigma << " " << x << y << z;
                    set += expected;
                }
        EXPECT_GT(set, 0);
    }
    // The source-buffer form (the device path's fallback) reads the caller's stored values.
    std::vector<uint16_t> source(values.begin(), values.end());
    std::vector<uint32_t> fromVolume(size_t(v->maskWordCount), 0), fromSource(size_t(v->maskWordCount), 0);
    ASSERT_EQ(volumeBinarizeGradientCpu(v.get(), nullptr, 20, FilterGaussian, 1.5f, fromVolume.data()), EngineOk);
    ASSERT_EQ(volumeBinarizeGradientCpu(v.get(), source.data(), 20, FilterGaussian, 1.5f, fromSource.data()), EngineOk);
    EXPECT_EQ(fromSource, fromVolume);
    std::vector<uint32_t> bits(size_t(v->maskWordCount), 0);
    // A filter that is known but not usable here and a value that is not accepted as a filter give
    // different errors.
    EXPECT_EQ(volumeBinarizeGradient(v.get(), 1, FilterMitchell, 1, bits.data()), EngineNotSupported);
    EXPECT_EQ(volumeBinarizeGradient(v.get(), 1, 1410, 1, bits.data()), EngineInvalidArgument);
}

TEST(Analysis, HistogramsCountValuesInTheirBounds)
{
    std::vector<uint16_t> values(8 * 8 * 4);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(i % 10);
    VolumePtr v = makeVolume(8, 8, 4, values, 0, 100);
    std::vector<uint32_t> counts(12, 99);
    // Both bounds are inclusive and counter k stands for the value first + k, so ten counters are
    // written. The 256 values run in cycles of ten, which gives 26 each for 0 to 5 and 25 each for
    // 6 to 9.
    ASSERT_EQ(volumeComputeHistogram(v.get(), counts.data(), 0, 9), EngineOk);
    uint32_t total = 0;
    for (int k = 0; k < 10; ++k)
        total += counts[size_t(k)];
    EXPECT_EQ(total, 256u);
    EXPECT_EQ(counts[3], 26u);
    EXPECT_EQ(counts[10], 99u) << "nothing written past last - first";
    std::fill(counts.begin(), counts.end(), 99u);
    ASSERT_EQ(volumeComputeHistogram(v.get(), counts.data(), 4, 4), EngineOk);
    EXPECT_EQ(counts[0], 26u);
    EXPECT_EQ(counts[1], 99u) << "one counter only";
    EXPECT_EQ(volumeComputeHistogram(v.get(), counts.data(), 5, 4), EngineInvalidArgument);
    EXPECT_EQ(volumeComputeHistogram(v.get(), counts.data(), -2, 4), EngineInvalidArgument);
    EXPECT_EQ(volumeComputeHistogram(v.get(), counts.data(), 0, 65535), EngineInvalidArgument);
    std::vector<uint32_t> none(size_t(v->maskWordCount), 0);
    // The value 0 occurs 26 times in the volume, so a count of 0 comes from the empty mask.
    ASSERT_EQ(volumeComputeHistogramInMask(v.get(), counts.data(), 0, 0, none.data()), EngineOk);
    EXPECT_EQ(counts[0], 0u);
}

TEST(Analysis, MaskStatisticsAndCorrelation)
{
    WorkerPoolPtr pool = makeStartedPool(3);
    VolumePtr v = makeRandomVolume(16, 12, 10, 9, 200, pool.get());
    ScenePtr scene(sceneCreate(nullptr));
    sceneSetWorkerPool(scene.get(), pool.get());
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    double mn, mx, mean, sd;
    ASSERT_EQ(sceneGetMaskStatistics(scene.get(), 0, 0, 0, &mn, &mx, &mean, &sd), EngineOk);
    double sum = 0, sq = 0;
    int lo = 1 << 20, hi = -1;
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                // The stored number is one higher than the value that the statistics report.
                const int s = storedAt(v.get(), x, y, z) - 1;
                sum += s;
                sq += double(s) * s;
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
    const double n = 16 * 12 * 10;
    EXPECT_DOUBLE_EQ(mn, lo) << "every voxel counts without a bit map at threshold 0";
    EXPECT_DOUBLE_EQ(mx, hi);
    EXPECT_NEAR(mean, sum / n, 1e-9);
    EXPECT_NEAR(sd, std::sqrt(sq / n - (sum / n) * (sum / n)), 1e-6);
    std::vector<uint32_t> all(size_t(v->maskWordCount), 0xffffffffu);
    ASSERT_EQ(sceneSubtractMaskBits(scene.get(), v.get(), 0, all.data(), nullptr, 0), EngineOk);
    // Preset so that the empty result is seen to clear the outputs.
    mn = mx = mean = sd = 5;
    EXPECT_EQ(sceneGetMaskStatistics(scene.get(), 0, 0, 0, &mn, &mx, &mean, &sd), EngineEmptyResult);
    EXPECT_EQ(mn + mx + mean + sd, 0.0);
    EXPECT_EQ(sceneGetMaskStatistics(scene.get(), 0, 3, 0, &mn, &mx, &mean, &sd), EngineInvalidArgument);

    ASSERT_EQ(sceneSetLayerCount(scene.get(), 2), EngineOk);
    VolumePtr flat = makeVolume(16, 12, 10, std::vector<uint16_t>(16 * 12 * 10, 7), 0, 200);
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 1, flat.get(), nullptr), EngineOk);
    double r = 0;
    ASSERT_EQ(sceneComputeCorrelation(scene.get(), CorrelationValues, 1.0f, 0, 0, &r), EngineOk);
    EXPECT_NEAR(r, 1.0, 1e-9);
    ASSERT_EQ(sceneComputeCorrelation(scene.get(), CorrelationGradients, 0.5f, 0, 0, &r), EngineOk);
    EXPECT_NEAR(r, 1.0, 1e-9);
    // A constant layer has no variance to divide by. The call still succeeds and reports minus
    // infinity, so callers must check the value as well as the status.
    ASSERT_EQ(sceneComputeCorrelation(scene.get(), CorrelationValues, 1.0f, 1, 1, &r), EngineOk);
    EXPECT_TRUE(std::isinf(r) && r < 0) << "a constant volume has nothing to correlate";
    EXPECT_EQ(sceneComputeCorrelation(scene.get(), 3103, 1.0f, 0, 1, &r), EngineInvalidArgument);
    EXPECT_EQ(sceneComputeCorrelation(scene.get(), CorrelationValues, 0.0f, 0, 1, &r), EngineInvalidArgument);
    Matrix4x4d flatten;
    flatten(1, 1) = 0;
    sceneSetLayerMatrix(scene.get(), 1, &flatten);
    EXPECT_EQ(sceneComputeCorrelation(scene.get(), CorrelationValues, 1.0f, 0, 1, &r), EngineSingularMatrix);
}

TEST(Analysis, VisibleVoxelsFollowTheTableAndTheMask)
{
    // Rows are 40 voxels long, so each voxel's value equals its x.
    std::vector<uint16_t> values(40 * 3 * 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(i % 40);
    VolumePtr v = makeVolume(40, 3, 2, values, 10, 100); // values below 10 clamp to 10
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    std::vector<float> table(65536, 0.0f);
    table[25 - 10] = 1.0f; // indexed from the volume minimum, whatever the offset
    const VoxelBox box{0, 0, 0, 39, 2, 1};
    std::vector<uint32_t> rows(2 * 3 * 2, 0xdeadu);
    ASSERT_EQ(sceneReadVisibleVoxels(scene.get(), table.data(), 0, 0, 0.5f, rows.data(), &box, 64), EngineOk);
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(rows[size_t(2 * r)], 1u << 25);
        EXPECT_EQ(rows[size_t(2 * r + 1)], 0u);
    }
    // The last argument is the row length in bits: 48 would hold 40 voxels but is not a multiple
    // of 32, and 32 is too short.
    EXPECT_EQ(sceneReadVisibleVoxels(scene.get(), table.data(), 0, 0, 0.5f, rows.data(), &box, 48), EngineInvalidArgument);
    EXPECT_EQ(sceneReadVisibleVoxels(scene.get(), table.data(), 0, 0, 0.5f, rows.data(), &box, 32), EngineInvalidArgument);
    // Box bounds are inclusive, so this is one single voxel, and one bit is enough to describe it.
    const VoxelBox slab{25, 1, 1, 25, 1, 1};
    const uint32_t one = 1;
    ASSERT_EQ(sceneSubtractMaskBoxBits(scene.get(), 0, 0, &one, &slab, nullptr), EngineOk);
    ASSERT_EQ(sceneReadVisibleVoxels(scene.get(), table.data(), 0, 0, 0.5f, rows.data(), &box, 64), EngineOk);
    EXPECT_EQ(rows[size_t(2 * (1 + 3 * 1))], 0u) << "the removed voxel is cleared";
    // The row form refuses a box that starts at x = 1. The box form takes it and numbers bits from
    // the box's own corner; its 39 * 3 * 2 = 234 bits fit the eight words below only if rows
    // follow one another without padding.
    const VoxelBox fromOne{1, 0, 0, 39, 2, 1};
    EXPECT_EQ(sceneReadVisibleVoxels(scene.get(), table.data(), 0, 0, 0.5f, rows.data(), &fromOne, 64), EngineNotSupported);
    std::vector<uint32_t> bits(8, 0);
    ASSERT_EQ(sceneReadVisibleVoxelsInBox(scene.get(), table.data(), 0, 0, 0.5f, bits.data(), &fromOne), EngineOk);
    EXPECT_TRUE((bits[0] >> 24) & 1u) << "voxel 25 of row 0, box-local bit 24";
}
