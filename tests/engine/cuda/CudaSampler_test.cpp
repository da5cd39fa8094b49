// The host emulation of the texture unit over a volume, and (with a device) the unit itself.

#include "engine/cuda/CudaSampler.h"

#include "engine/EngineCuda.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 4 x 3 x 2 volume whose value tells its voxel: 1000 z + 100 y + 10 x + 5.
std::vector<uint16_t> labelledVolume()
{
    // Voxels run with x fastest, then y, then z: voxel (2, 1, 1) sits at index (1 * 3 + 1) * 4 + 2
    // = 18 and holds 1125, so an expected value in the tests names the voxel it came from.
    std::vector<uint16_t> v(4 * 3 * 2);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                v[size_t((z * 3 + y) * 4 + x)] = uint16_t(1000 * z + 100 * y + 10 * x + 5);
    return v;
}

TEST(HostVolumeSampler, PointSamplingTakesTheCoveringTexelUnderTheAddressMode)
{
    const std::vector<uint16_t> v = labelledVolume();
    const HostVolumeSampler clamp{v.data(), 4, 3, 2, VolumeTextureElement};
    EXPECT_EQ(clamp.fetch(1.99f, 0.0f, 0.0f), 15);
    // A whole coordinate belongs to the voxel that starts there: 2.0 reads x = 2, while 1.5 and
    // 1.2 read y = 1 and z = 1.
    EXPECT_EQ(clamp.fetch(2.0f, 1.5f, 1.2f), 1125);
    EXPECT_EQ(clamp.fetch(-3.0f, -0.1f, 9.0f), 1005) << "clamped to the edge";
    EXPECT_EQ(clamp.fetch(4.0f, 3.0f, 2.0f), 1235);
    HostVolumeSampler border = clamp;
    border.mode.border = true;
    // -0.01 has to round down to voxel -1, which is outside. Cutting off the fraction would give
    // voxel 0 and the value 5.
    EXPECT_EQ(border.fetch(-0.01f, 0.5f, 0.5f), 0);
    EXPECT_EQ(border.fetch(3.99f, 2.5f, 1.5f), 1235);
    EXPECT_EQ(border.fetch(4.0f, 2.5f, 1.5f), 0);
    HostVolumeSampler normalised = clamp;
    normalised.mode.normalizedCoordinates = true;
    EXPECT_EQ(normalised.fetch(0.625f, 0.5f, 0.75f), 1125) << "u x N covers texel 2, 1, 1";
}

TEST(HostVolumeSampler, LinearFilteringWeighsNeighboursWithEightBitFractions)
{
    const std::vector<uint16_t> v = labelledVolume();
    const HostVolumeSampler clamp{v.data(), 4, 3, 2, VolumeTextureNormalizedClamp};
    const auto at = [](float i, int n) { return i / float(n); }; // texel units to normalised
    // Texel centres give the texel; half-way gives the mean.
    EXPECT_FLOAT_EQ(clamp.fetch(at(2.5f, 4), at(1.5f, 3), at(0.5f, 2)) * 65535, 125);
    // 2.0 lies half-way between the centres 1.5 and 2.5 of voxels 1 and 2: (115 + 125) / 2.
    EXPECT_FLOAT_EQ(clamp.fetch(at(2.0f, 4), at(1.5f, 3), at(0.5f, 2)) * 65535, 120);
    // Half-way on three axes is the mean of eight voxels: 5 + 15 + 50 + 500 = 570.
    EXPECT_FLOAT_EQ(clamp.fetch(at(2.0f, 4), at(1.0f, 3), at(1.0f, 2)) * 65535, 570);
    // Beyond the edge: clamp repeats the edge texel, border fades it to 0.
    EXPECT_FLOAT_EQ(clamp.fetch(at(0.25f, 4), at(0.5f, 3), at(0.5f, 2)) * 65535, 5);
    const HostVolumeSampler border{v.data(), 4, 3, 2, VolumeTextureNormalizedBorder};
    // 0.25 is a quarter of a voxel before the first centre, so voxel 0 weighs 0.75 and the outside
    // neighbour, which counts as 0, weighs 0.25.
    EXPECT_FLOAT_EQ(border.fetch(at(0.25f, 4), at(0.5f, 3), at(0.5f, 2)) * 65535, 0.75f * 5);
    EXPECT_FLOAT_EQ(border.fetch(at(-1.0f, 4), at(0.5f, 3), at(0.5f, 2)), 0);
    // A fraction below half a 256th is lost; one above it counts as a whole 256th.
    const std::vector<uint16_t> step{0, 65535};
    // Coordinates are in voxels here. An offset of 1/1024 is a quarter of a 256th and rounds to 0;
    // 3/1024 is three quarters and rounds to one.
    const HostVolumeSampler ramp{step.data(), 2, 1, 1, {false, true, false, true}};
    EXPECT_EQ(ramp.fetch(0.5f + 1.0f / 1024, 0.5f, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(ramp.fetch(0.5f + 3.0f / 1024, 0.5f, 0.5f), 1.0f / 256);
    EXPECT_FLOAT_EQ(ramp.fetch(1.0f, 0.5f, 0.5f), 0.5f);
}

#ifdef ZX_WITH_CUDA_BACKEND
TEST(HostVolumeSampler, EqualsTheTextureUnitInEveryMode)
{
    if (deviceCountCuda() == 0)
        GTEST_SKIP() << "no CUDA device on this machine: the texture unit cannot be compared";
    const int nx = 7, ny = 5, nz = 4;
    std::vector<uint16_t> v(size_t(nx) * ny * nz);
    // The odd factor gives the 140 voxels distinct values, so a read of a neighbouring voxel shows
    // up.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint16_t((i * 40503u) % 65536);
    std::vector<float> points;
    // Coordinates run from -1.5 to 8.58 in steps of 0.09, which passes both ends of the axes of 7,
    // 5 and 4 voxels.
    for (int i = 0; i < 500; ++i)
        for (int a = 0; a < 3; ++a)
            points.push_back(-1.5f + float((i * 37 + a * 11) % 113) * 0.09f);
    const int count = int(points.size() / 3);
    for (int bits = 0; bits < 16; ++bits) {
        const VolumeTextureMode mode{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
        if (mode.linear && !mode.normalizedRead)
            continue; // integer texels filter only as normalised reads
        // The points are divided in place, so each mode starts from a fresh copy in voxel units.
        std::vector<float> scaled = points;
        if (mode.normalizedCoordinates)
            for (int i = 0; i < count; ++i) {
                scaled[3 * i] /= nx;
                scaled[3 * i + 1] /= ny;
                scaled[3 * i + 2] /= nz;
            }
        std::vector<float> device(static_cast<size_t>(count));
        ASSERT_EQ(volumeTextureProbeCuda(deviceOrdinalCuda(0), v.data(), nx, ny, nz, mode, scaled.data(), count,
                                         device.data()),
                  EngineOk);
        const HostVolumeSampler host{v.data(), nx, ny, nz, mode};
        for (int i = 0; i < count; ++i) {
            const float h = host.fetch(scaled[3 * i], scaled[3 * i + 1], scaled[3 * i + 2]);
            // Integer reads must match exactly. Normalised reads may differ by 1e-4, about 6.5
            // stored units of 65535.
            ASSERT_NEAR(h, device[size_t(i)], mode.normalizedRead ? 1e-4f : 0.0f) << "mode " << bits << " point " << i;
        }
    }
}
#endif

} // namespace
