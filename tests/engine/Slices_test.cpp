#include "EngineTestSupport.h"

#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// x + 10 y + 100 z + 1 in a 6 x 5 x 4 volume (value range 0..1000, offset 1).
VolumePtr gridVolume()
{
    std::vector<uint16_t> values(6 * 5 * 4);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                values[size_t(x + 6 * (y + 5 * z))] = uint16_t(x + 10 * y + 100 * z + 1);
    return makeVolume(6, 5, 4, values, 0, 1000);
}

const double xAxis[3] = {1, 0, 0}, yAxis[3] = {0, 1, 0};

} // namespace

TEST(Slices, PlanesSampleTrilinearlyAndClampAtTheHalfVoxelEdges)
{
    VolumePtr v = gridVolume();
    std::vector<uint16_t> out(6 * 5);
    const double origin[3] = {0, 0, 2};
    ASSERT_EQ(volumeGetSlice(v.get(), nullptr, origin, xAxis, yAxis, 6, 5, RenderPlane, 0, out.data(), PixelUInt16),
              EngineOk);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(out[size_t(y * 6 + x)], x + 10 * y + 201);
    const double half[3] = {0.5, 0, 1.5};
    ASSERT_EQ(volumeGetSlice(v.get(), nullptr, half, xAxis, yAxis, 5, 1, RenderPlane, 0, out.data(), PixelUInt16),
              EngineOk);
    EXPECT_EQ(out[0], 151) << "halfway in x and z: stored 152.5 truncated, read back";
    // -0.5 and n - 0.5 take the edge voxel; beyond is outside.
    const double edge[3] = {-0.5, 0, 0};
    const double step[3] = {6.0, 0, 0};
    ASSERT_EQ(volumeGetSlice(v.get(), nullptr, edge, step, yAxis, 3, 1, RenderPlane, 0, out.data(), PixelUInt16),
              EngineOk);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 6) << "x = 5.5 is the last voxel";
    EXPECT_EQ(out[2], 0) << "x = 11.5 misses: the minimum";
    const double away[3] = {0, 0, 50};
    ASSERT_EQ(volumeGetSlice(v.get(), nullptr, away, xAxis, yAxis, 6, 5, RenderPlane, 0, out.data(), PixelUInt16),
              EngineOk);
    for (uint16_t s : out)
        EXPECT_EQ(s, 0);
}

TEST(Slices, MaskedVoxelsReadAsTheMinimumEvenAtTheFarEdge)
{
    // 32 voxels along x: the position 31.5 rounds to voxel 32, which must not read another word.
    std::vector<uint16_t> values(32 * 2 * 2, 5);
    VolumePtr v = makeVolume(32, 2, 2, values, 0, 100);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    const VoxelBox last{31, 0, 0, 31, 1, 1};
    const uint32_t ones = 0xffffffffu;
    ASSERT_EQ(sceneSubtractMaskBoxBits(scene.get(), 0, 0, &ones, &last, nullptr), EngineOk);
    const MaskBitmapCopy *mask = &scene->layers[0].masks[0]->cpuBitmapCopy;
    const double origin[3] = {29.5, 0, 0};
    uint16_t out[3];
    ASSERT_EQ(volumeGetSlice(v.get(), mask, origin, xAxis, yAxis, 3, 1, RenderPlane, 0, out, PixelUInt16), EngineOk);
    EXPECT_EQ(out[0], 5) << "29.5 rounds to voxel 30";
    EXPECT_EQ(out[1], 0) << "30.5 rounds to the masked voxel 31";
    EXPECT_EQ(out[2], 0) << "31.5 rounds to 32, which is voxel 31";
}

TEST(Slices, SlabsOverRemovedVoxelsAndTheirLength)
{
    std::vector<uint16_t> values(4 * 4 * 8, 40);
    VolumePtr v = makeVolume(4, 4, 8, values, 0, 100);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    const double origin[3] = {1, 1, 3.5};
    uint16_t out[1];
    for (int mode : {RenderMaximum, RenderMinimum, RenderAverage}) {
        ASSERT_EQ(volumeGetSlice(v.get(), nullptr, origin, xAxis, yAxis, 1, 1, mode, 4.0f, out, PixelUInt16), EngineOk);
        EXPECT_EQ(out[0], 40) << mode;
    }
    std::vector<uint32_t> all(size_t(v->maskWordCount), 0xffffffffu);
    ASSERT_EQ(sceneSubtractMaskBits(scene.get(), v.get(), 0, all.data(), nullptr, 0), EngineOk);
    const MaskBitmapCopy *mask = &scene->layers[0].masks[0]->cpuBitmapCopy;
    for (int mode : {RenderMaximum, RenderMinimum}) {
        ASSERT_EQ(volumeGetSlice(v.get(), mask, origin, xAxis, yAxis, 1, 1, mode, 4.0f, out, PixelUInt16), EngineOk);
        EXPECT_EQ(out[0], 0) << mode;
    }
    // Half of the slab removed: the average still divides by the whole length.
    ASSERT_EQ(sceneSetMaskRegion(scene.get(), 0, 0, nullptr), EngineOk);
    const VoxelBox back{0, 0, 4, 3, 3, 7};
    std::vector<uint32_t> boxBits(2, 0xffffffffu);
    ASSERT_EQ(sceneSubtractMaskBoxBits(scene.get(), 0, 0, boxBits.data(), &back, nullptr), EngineOk);
    mask = &scene->layers[0].masks[0]->cpuBitmapCopy;
    const double centre[3] = {1, 1, 4};
    ASSERT_EQ(volumeGetSlice(v.get(), mask, centre, xAxis, yAxis, 1, 1, RenderAverage, 4.0f, out, PixelUInt16), EngineOk);
    EXPECT_NEAR(out[0], 41 / 2.0 - 1, 1.5) << "(41 stored over half the length) read back";
}

TEST(Slices, HalfVoxelAxesMakeTheSlabFourTimesLonger)
{
    std::vector<uint16_t> values(4 * 4 * 20);
    for (int z = 0; z < 20; ++z)
        for (int i = 0; i < 16; ++i)
            values[size_t(z * 16 + i)] = uint16_t(z);
    VolumePtr v = makeVolume(4, 4, 20, values, 0, 100);
    const double origin[3] = {1, 1, 10};
    const double hx[3] = {0.5, 0, 0}, hy[3] = {0, 0.5, 0};
    uint16_t unit[1], half[1];
    ASSERT_EQ(volumeGetSlice(v.get(), nullptr, origin, xAxis, yAxis, 1, 1, RenderMaximum, 2.0f, unit, PixelUInt16), EngineOk);
    ASSERT_EQ(volumeGetSlice(v.get(), nullptr, origin, hx, hy, 1, 1, RenderMaximum, 2.0f, half, PixelUInt16), EngineOk);
    EXPECT_EQ(unit[0], 10) << "slices 9 and 10 of the slab from 9 to 11";
    EXPECT_EQ(half[0], 13) << "a slab of 8 voxels: slices 6 to 13";
}

TEST(Slices, ArgumentCodes)
{
    VolumePtr v = gridVolume();
    const double origin[3] = {0, 0, 0};
    uint16_t out[4];
    struct Case {
        int mode, filter;
        EngineStatus status;
    } filtered[] = {{RenderMaximum, FilterGaussian, EngineInvalidArgument},
                    {RenderPlane, FilterTriangle, EngineNotSupported},
                    {RenderPlane, FilterMedian, EngineInvalidArgument},
                    {RenderPlane, 1411, EngineInvalidArgument},
                    {RenderPlane, FilterGaussian, EngineOk}};
    for (const Case &c : filtered)
        EXPECT_EQ(volumeGetFilteredSlice(v.get(), nullptr, origin, xAxis, yAxis, 2, 2, c.mode, 0, out, PixelUInt16,
                                         c.filter, 1, 0.8f),
                  c.status)
            << c.mode << " " << c.filter;
    EXPECT_EQ(volumeGetSlice(v.get(), nullptr, origin, xAxis, yAxis, 2, 2, RenderShaded, 0, out, PixelUInt16),
              EngineInvalidArgument);
    EXPECT_EQ(volumeGetSlice(v.get(), nullptr, origin, xAxis, yAxis, 2, 2, RenderPlane, 0, out, Pixel4Byte),
              EngineInvalidArgument);
    EXPECT_EQ(volumeGetSlice(v.get(), nullptr, origin, xAxis, yAxis, 0, 2, RenderPlane, 0, out, PixelUInt16),
              EngineInvalidArgument);
    VolumePtr never(volumeCreate());
    volumeSetGeometry(never.get(), 4, 4, 4, 1, 1, 1);
    EXPECT_EQ(volumeGetSlice(never.get(), nullptr, origin, xAxis, yAxis, 2, 2, RenderPlane, 0, out, PixelUInt16),
              EngineNothingToDo);
    const float path[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(volumeGetCurvedSlice(v.get(), nullptr, path, 2, 0.5, 0.5, 0, 0, 2, 2, RenderPlane, 0, out, PixelUInt16),
              EngineInvalidArgument);
    const float still[18] = {1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(volumeGetCurvedSlice(v.get(), nullptr, still, 2, 0, 1, 0, 0, 2, 2, RenderPlane, 0, out, PixelUInt16),
              EngineInvalidArgument);
    EXPECT_EQ(volumeGetCurvedSlice(v.get(), nullptr, path, 2, 0, 1, 0, 0, 2, 2, RenderPlane, 0, out, PixelUInt16),
              EngineOk);
}

TEST(Slices, GaussianSmoothingKeepsConstantsAndTakesTheEdgeVoxelOutside)
{
    std::vector<uint16_t> values(5 * 5 * 5, 30);
    VolumePtr v = makeVolume(5, 5, 5, values, 0, 100);
    const double origin[3] = {-0.5, 0, 2};
    uint16_t out[6];
    ASSERT_EQ(volumeGetFilteredSlice(v.get(), nullptr, origin, xAxis, yAxis, 6, 1, RenderPlane, 0, out, PixelUInt16,
                                     FilterGaussian, 0, 1.0f),
              EngineOk);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], 30) << i << ": corner -1 with radius 0 has no neighbour but keeps the edge value";
    ASSERT_EQ(volumeGetFilteredSlice(v.get(), nullptr, origin, xAxis, yAxis, 6, 1, RenderPlane, 0, out, PixelUInt16,
                                     FilterGaussian, 2, 1.0f),
              EngineOk);
    EXPECT_EQ(out[2], 30);
}
