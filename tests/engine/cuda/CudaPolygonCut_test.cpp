// The device polygon cut's word body over an emulated grid, against the CPU cut.

#include "engine/cuda/CudaFrameScene.h"

#include "../EngineTestSupport.h"
#include "engine/EngineCuda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

struct CutFixture {
    VolumePtr volume;
    ScenePtr scene;
    std::vector<uint32_t> image;
    CutFixture(int nx, int ny, int nz) : volume(makeRandomVolume(nx, ny, nz, 5)), scene(sceneCreate(nullptr))
    {
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
        image.assign(64 * 48, 0);
        sceneSetOutputImage(scene.get(), image.data(), 64, 48, 256);
    }

    // The whole bit map as the device cut builds it: one chunk of every slice, one word a thread.
    EngineStatus deviceCut(const double *polygon, int count, std::vector<uint32_t> &bits)
    {
        std::vector<double> ndc(size_t(count > 0 ? count : 0) * 2);
        float *planes = sceneGetLayerClipPlanes(scene.get(), 0);
        CutDataCuda c;
        const EngineStatus status = cutDataFromScene(scene.get(), 0, polygon, count, ndc.data(), planes, &c);
        if (status == EngineOk) {
            bits.assign(size_t(volume->maskWordCount), 0);
            emulateGrid(cutLaunchPlan(c.wordsPerRow, c.ny),
                        [&](int w, int y, int) { cutChunkThread(c, 0, c.nz - 1, bits.data(), w, y); });
        }
        std::free(planes);
        return status;
    }

    std::vector<uint32_t> cpuCut(const double *polygon, int count)
    {
        std::vector<uint32_t> bits(size_t(volume->maskWordCount), 0);
        EXPECT_EQ(sceneRasterizeCutPolygon(scene.get(), 0, polygon, count, bits.data()), EngineOk);
        return bits;
    }

    bool bit(const std::vector<uint32_t> &bits, int x, int y, int z) const
    {
        const int64_t b = volume->maskRowWords * 32 * (y + int64_t(volume->countY) * z) + x;
        return (bits[size_t(b >> 5)] >> (b & 31)) & 1u;
    }
};

} // namespace

TEST(CudaPolygonCut, EqualsTheCpuCutBitForBit)
{
    std::mt19937 random(29);
    for (int trial = 0; trial < 24; ++trial) {
        // Widths across one, two and three words, some rows ending exactly on a word.
        const int nx = trial % 4 == 0 ? 64 : 21 + trial % 5 * 13;
        CutFixture f(nx, 17 + trial % 3, 13 + trial % 2 * 5);
        RenderScene *s = f.scene.get();
        const bool perspective = trial % 2 == 1;
        if (perspective) {
            sceneSetProjection(s, ProjectionPerspective, -0.4, 0.4, -0.3, 0.3, 0.5, 5);
            sceneTranslateModelView(s, 0, 0, trial % 4 == 1 ? 0.3 : 1.6); // sometimes the eye is inside
        } else {
            sceneSetProjection(s, ProjectionOrthographic, -0.8, 0.8, -0.6, 0.6, -3, 3);
        }
        sceneRotateModelViewAbout(s, 0, 0, 0, AxisY, double(random() % 360));
        sceneRotateModelViewAbout(s, 0, 0, 0, AxisX, double(random() % 360));
        if (trial % 3 == 0)
            sceneAddClipPlane(s, 0.6f, 0.8f, 0, float(random() % 15));
        if (trial % 6 == 3) {
            sceneAddClipPlane(s, -1, 0, 0, -float(5 + random() % 10));
            sceneAddClipPlane(s, 0, 0.6f, -0.8f, -float(random() % 10));
        }
        std::vector<double> poly;
        const int points = 3 + int(random() % 7);
        for (int i = 0; i < points; ++i) {
            // Star-shaped outlines with uneven radii, so some are far from convex.
            const double a = 2 * M_PI * i / points;
            const double r = 4 + random() % 30;
            poly.push_back(32 + r * std::cos(a));
            poly.push_back(24 + r * std::sin(a));
        }
        std::vector<uint32_t> device;
        ASSERT_EQ(f.deviceCut(poly.data(), points, device), EngineOk);
        EXPECT_EQ(device, f.cpuCut(poly.data(), points)) << "trial " << trial;
        if (s->clipCount > 0) {
            ASSERT_EQ(f.deviceCut(nullptr, 0, device), EngineOk);
            EXPECT_EQ(device, f.cpuCut(nullptr, 0)) << "clip planes only, trial " << trial;
        }
    }
}

TEST(CudaPolygonCut, AColumnUnderAVertexOnTheOutlineIsCut)
{
    // Orthographic over the model unit, identity model-view: the middle voxel column x = 7 of a
    // volume 15 wide projects exactly onto pixel column 32, straight under the diamond's top
    // vertex, so the upward ray of every voxel of that column passes through the vertex.
    CutFixture f(15, 16, 3);
    sceneSetProjection(f.scene.get(), ProjectionOrthographic, -0.5, 0.5, -0.5, 0.5, -3, 3);
    const double diamond[8] = {32, 10, 52, 25, 32, 42, 12, 25};
    std::vector<uint32_t> device;
    ASSERT_EQ(f.deviceCut(diamond, 4, device), EngineOk);
    for (int y = 0; y < 16; ++y) // rows 4 to 13 project between pixel rows 10 and 42
        EXPECT_EQ(f.bit(device, 7, y, 1), y >= 4 && y <= 13) << "row " << y;
    EXPECT_EQ(device, f.cpuCut(diamond, 4));
}

TEST(CudaPolygonCut, ACentreBehindTheEyeIsNeverInside)
{
    // The eye sits inside the volume: voxels behind it project through the polygon's middle
    // when w is ignored, but must stay clear.
    CutFixture f(20, 20, 20);
    RenderScene *s = f.scene.get();
    sceneSetProjection(s, ProjectionPerspective, -0.4, 0.4, -0.3, 0.3, 0.05, 5);
    sceneTranslateModelView(s, 0, 0, 0.2);
    const double whole[8] = {-1000, -1000, 1064, -1000, 1064, 1048, -1000, 1048};
    std::vector<uint32_t> device;
    ASSERT_EQ(f.deviceCut(whole, 4, device), EngineOk);
    Matrix4x4d clip;
    ASSERT_EQ(sceneGetLayerClipMatrix(s, 0, &clip), EngineOk);
    int behind = 0, inFront = 0;
    for (int z = 0; z < 20; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const double w = clip(3, 0) * x + clip(3, 1) * y + clip(3, 2) * z + clip(3, 3);
                if (w > 0) {
                    inFront += f.bit(device, x, y, z);
                    continue;
                }
                behind += 1;
                EXPECT_FALSE(f.bit(device, x, y, z)) << x << " " << y << " " << z;
            }
    EXPECT_GT(behind, 0) << "the fixture puts voxels behind the eye";
    EXPECT_GT(inFront, 0);
    EXPECT_EQ(device, f.cpuCut(whole, 4));
}

TEST(CudaPolygonCut, WithoutPlanesOrPolygonEveryVoxelIsSetAndThePaddingClear)
{
    CutFixture f(37, 5, 3); // two words a row, 27 padding bits in the second
    std::vector<uint32_t> device;
    ASSERT_EQ(f.deviceCut(nullptr, 0, device), EngineOk);
    for (size_t i = 0; i < device.size(); ++i)
        EXPECT_EQ(device[i], i % 2 == 0 ? 0xffffffffu : 0x1fu) << "word " << i;
}

TEST(CudaPolygonCut, OneOrTwoVerticesAreNoPolygon)
{
    CutFixture f(8, 8, 8);
    const double two[4] = {1, 1, 40, 30};
    std::vector<uint32_t> device;
    EXPECT_EQ(f.deviceCut(two, 1, device), EngineInvalidArgument);
    EXPECT_EQ(f.deviceCut(two, 2, device), EngineInvalidArgument);
}
