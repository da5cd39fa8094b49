/*
 * Checks slices cut from a volume, plane or slab, filtered or curved, together with the
 * interpolation, line-box and buffer helpers. Volumes are small and filled with known values, so
 * most expected results can be worked out by hand. A pixel outside the volume or on a removed
 * voxel reads as the minimum of the value range. Masks are edited through a scene, and the slice
 * functions then read the bitmap copy held in that scene. The last test renders the same slab as a
 * frame and compares the two pixel by pixel.
 */
#include "EngineTestSupport.h"

#include "engine/EngineScene.h"
#include "engine/PlaneFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// x + 10 y + 100 z + 1 in a 6 x 5 x 4 volume (value range 0..1000, offset 1).
VolumePtr gridVolume()
{
    // The smallest value is 1, so a 0 in a slice can only mean a miss. Each axis has its own
    // decimal digit, which shows at once which coordinate went wrong: voxel (3, 2, 1) holds 124.
    std::vector<uint16_t> values(6 * 5 * 4);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                values[size_t(x + 6 * (y + 5 * z))] = uint16_t(x + 10 * y + 100 * z + 1);
    return makeVolume(6, 5, 4, values, 0, 1000);
}

// The steps from one pixel to the next along a row and from row to row, in voxels.
const double xAxis[3] = {1, 0, 0}, yAxis[3] = {0, 1, 0};

} // namespace

TEST(Slices, PlanesSampleTrilinearlyAndClampAtTheHalfVoxelEdges)
{
    VolumePtr v = gridVolume();
    std::vector<uint16_t> out(6 * 5);
    // Whole-number positions need no interpolation, so the slice must return the voxels of z = 2
    // unchanged.
    const double origin[3] = {0, 0, 2};
    ASSERT_EQ(volumeGetSlice(v.get(), nullptr, origin, xAxis, yAxis, 6, 5, RenderPlane, 0, out.data(), PixelUInt16),
              EngineOk);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(out[size_t(y * 6 + x)], x + 10 * y + 201);
    // The first pixel lies between voxels 1, 2, 101, 102 and their neighbours one slice on. It
    // takes the mean of 101, 102, 201 and 202, which is 151.5; stored with the offset this is
    // 152.5, cut to 152 and read back as 151.
    const double half[3] = {0.5, 0, 1.5};
    ASSERT_EQ(volumeGetSlice(v.get(), nullptr, half, xAxis, yAxis, 5, 1, RenderPlane, 0, out.data(), PixelUInt16),
              EngineOk);
    EXPECT_EQ(out[0], 151) << "halfway in x and z: stored 152.5 truncated, read back";
    // -0.5 and n - 0.5 take the edge voxel; beyond is outside.
    const double edge[3] = {-0.5, 0, 0};
    // Three pixels at x = -0.5, 5.5 and 11.5: both outer faces of the volume and one clear miss.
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
    // A row of 32 voxels fills one 32-bit mask word exactly, so an index of 32 would already
    // belong to the next word.
    VolumePtr v = makeVolume(32, 2, 2, values, 0, 100);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    // The box holds 1 x 2 x 2 = 4 voxels at one bit each, so a single word of bits covers it.
    const VoxelBox last{31, 0, 0, 31, 1, 1};
    const uint32_t ones = 0xffffffffu;
    ASSERT_EQ(sceneSubtractMaskBoxBits(scene.get(), 0, 0, &ones, &last, nullptr), EngineOk);
    // Points into the scene's own mask, so the scene has to outlive its use.
    const MaskBitmapCopy *mask = &scene->layers[0].masks[0]->cpuBitmapCopy;
    // The pixels lie at x = 29.5, 30.5 and 31.5. The mask is looked up at the nearest voxel and
    // not blended: at 30.5 the result is 0, not half of 5.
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
    // A slab is centred on its origin: with a length of 4 it runs from z = 1.5 to 5.5, inside the
    // 8 slices. Every voxel is 40, so the three modes must agree.
    const double origin[3] = {1, 1, 3.5};
    uint16_t out[1];
    for (int mode : {RenderMaximum, RenderMinimum, RenderAverage}) {
        ASSERT_EQ(volumeGetSlice(v.get(), nullptr, origin, xAxis, yAxis, 1, 1, mode, 4.0f, out, PixelUInt16), EngineOk);
        EXPECT_EQ(out[0], 40) << mode;
    }
    // One bit for every voxel of the volume, all set, removes the whole volume. Maximum and
    // minimum then have no voxel left and give the range minimum.
    std::vector<uint32_t> all(size_t(v->maskWordCount), 0xffffffffu);
    ASSERT_EQ(sceneSubtractMaskBits(scene.get(), v.get(), 0, all.data(), nullptr, 0), EngineOk);
    const MaskBitmapCopy *mask = &scene->layers[0].masks[0]->cpuBitmapCopy;
    for (int mode : {RenderMaximum, RenderMinimum}) {
        ASSERT_EQ(volumeGetSlice(v.get(), mask, origin, xAxis, yAxis, 1, 1, mode, 4.0f, out, PixelUInt16), EngineOk);
        EXPECT_EQ(out[0], 0) << mode;
    }
    // Half of the slab removed: the average still divides by the whole length.
    ASSERT_EQ(sceneSetMaskRegion(scene.get(), 0, 0, nullptr), EngineOk);
    // The box has 4 x 4 x 4 = 64 voxels, hence two words of bits. The null region just before
    // brought the removed voxels back, otherwise nothing would be left to average.
    const VoxelBox back{0, 0, 4, 3, 3, 7};
    std::vector<uint32_t> boxBits(2, 0xffffffffu);
    ASSERT_EQ(sceneSubtractMaskBoxBits(scene.get(), 0, 0, boxBits.data(), &back, nullptr), EngineOk);
    mask = &scene->layers[0].masks[0]->cpuBitmapCopy;
    // The slab runs from z = 2 to 6 and the mask removes slices 4 and up, so about half the length
    // counts. 41 / 2 - 1 = 19.5, whereas dividing by the kept part alone would give 40. The
    // tolerance leaves room for how samples fall at the cut.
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
    // The cross product of these axes has length 0.25, against 1 for the unit axes. The length of
    // 2 therefore becomes 2 / 0.25 = 8 voxels, from z = 6 to 14. The end slice is not included, so
    // the maxima are 10 and 13, since each voxel holds its z.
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
        // Filtering goes with plane slices only. The triangle filter has its own status, apart
        // from the values refused as invalid.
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
    // Has a size but was never given voxel values, which is nothing to do rather than a bad
    // argument.
    VolumePtr never(volumeCreate());
    volumeSetGeometry(never.get(), 4, 4, 4, 1, 1, 1);
    EXPECT_EQ(volumeGetSlice(never.get(), nullptr, origin, xAxis, yAxis, 2, 2, RenderPlane, 0, out, PixelUInt16),
              EngineNothingToDo);
    // Two path points of nine floats each, a position followed by two vectors. The range from 0.5
    // to 0.5 has no length and is refused, while 0 to 1 on the same path works.
    const float path[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(volumeGetCurvedSlice(v.get(), nullptr, path, 2, 0.5, 0.5, 0, 0, 2, 2, RenderPlane, 0, out, PixelUInt16),
              EngineInvalidArgument);
    // Both points share one position, so the path has no length even over the full range.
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
    // The pixels start at x = -0.5, whose lower corner is voxel -1, outside the volume.
    const double origin[3] = {-0.5, 0, 2};
    uint16_t out[6];
    ASSERT_EQ(volumeGetFilteredSlice(v.get(), nullptr, origin, xAxis, yAxis, 6, 1, RenderPlane, 0, out, PixelUInt16,
                                     FilterGaussian, 0, 1.0f),
              EngineOk);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], 30) << i << ": corner -1 with radius 0 has no neighbour but keeps the edge value";
    // Pixel 2 lies at x = 1.5 and y = 0, so a radius of 2 reaches rows -1 and -2 outside the
    // volume. A constant volume must still give 30, which it would not if those rows counted as
    // empty.
    ASSERT_EQ(volumeGetFilteredSlice(v.get(), nullptr, origin, xAxis, yAxis, 6, 1, RenderPlane, 0, out, PixelUInt16,
                                     FilterGaussian, 2, 1.0f),
              EngineOk);
    EXPECT_EQ(out[2], 30);
}

// Fractions are in units of 1 / 32768, so 16384 is a half and 24576 three quarters. Corners are
// ordered with x changing fastest, then y, then z. In the second case x gives 15, 35, 55, 75, then
// y gives 25 and 65, then z gives 45. Rounding down after each step is part of the expected
// result, so merging the steps would change it.
TEST(Slices, TrilinearCornersInterpolateAlongXThenYThenZ)
{
    struct Case {
        int corners[8];
        int fx, fy, fz;
        int expected;
    } cases[] = {
        {{10, 20, 30, 40, 50, 60, 70, 80}, 0, 0, 0, 10},
        {{10, 20, 30, 40, 50, 60, 70, 80}, 16384, 16384, 16384, 45},
        {{0, 1, 1, 2, 0, 1, 1, 2}, 24576, 24576, 0, 0}, // each step floors: 0.75 -> 0, 1.75 -> 1, then 0.75 -> 0
        {{100, 0, 0, 0, 0, 0, 0, 0}, 1, 0, 0, 99},      // floor(99.997)
        {{0, 65535, 0, 65535, 0, 65535, 0, 65535}, 32767, 32767, 32767, 65533},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trilinearCorners(c.corners, c.fx, c.fy, c.fz), c.expected) << c.expected;
    EXPECT_EQ(bilinearCorners(0, 1, 1, 2, 24576, 24576), 1) << "the slice sample rounds once: 1.5 -> 1";

    // The same interpolation as the sampler over the bricks of a volume.
    VolumePtr v = gridVolume();
    // A position with 15 fraction bits: voxel (2, 3, 1) plus the fractions 9000, 20000 and 31000.
    const int32_t p[3] = {2 * 32768 + 9000, 3 * 32768 + 20000, 1 * 32768 + 31000};
    int corners[8];
    for (int k = 0; k < 8; ++k)
        corners[k] = storedAt(v.get(), 2 + (k & 1), 3 + ((k >> 1) & 1), 1 + ((k >> 2) & 1));
    EXPECT_EQ(trilinearCorners(corners, 9000, 20000, 31000),
              trilinearSample(v->storage, v->offsetX, v->offsetY, v->offsetZ, p[0], p[1], p[2]));
}

TEST(Slices, LineBoxIntervals)
{
    // The box of 10 x 5 x 3 voxels reaches half a voxel beyond the outer voxel centres.
    const double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {9.5, 4.5, 2.5};
    const double inf = engineInfinity();
    struct Case {
        const char *name;
        double point[3], direction[3];
        double nearT, farT;
    } cases[] = {
        {"along x through the box", {-2.5, 1, 1}, {1, 0, 0}, 2, 12},
        {"backwards", {12, 1, 1}, {-2, 0, 0}, 1.25, 6.25},
        {"diagonal, limited by y", {0, 0, 0}, {1, 1, 0}, -0.5, 4.5},
        {"along a face: that axis does not limit", {0, 4.5, 0}, {1, 0, 0}, -0.5, 9.5},
        {"beside the box, parallel to it: no interval", {0, 7, 0}, {1, 0, 0}, -0.5, -inf},
    };
    for (const Case &c : cases) {
        // A zero component gives an infinite inverse. On the face y = 4.5 this leads to 0 *
        // infinity, a NaN that must not narrow the interval. At y = 7 both y planes give minus
        // infinity, so the far end lies before the near end and the line misses.
        const double inverse[3] = {1 / c.direction[0], 1 / c.direction[1], 1 / c.direction[2]};
        double nearT, farT;
        // Distances count in lengths of the direction vector: from x = 12 with direction -2 the
        // entry is (9.5 - 12) / -2 = 1.25. Negative distances are kept, so this is a full line and
        // not a ray cut at its start.
        rayBoxIntersectBox(lo, hi, c.point, inverse, &nearT, &farT);
        EXPECT_DOUBLE_EQ(nearT, c.nearT) << c.name;
        EXPECT_DOUBLE_EQ(farT, c.farT) << c.name;
    }
}

TEST(Slices, SliceBuffersFollowTheSliceArguments)
{
    struct Case {
        int mode, format;
        int64_t count;
        EngineStatus status;
    } cases[] = {
        {RenderPlane, PixelUInt16, 12, EngineOk},      {RenderMaximum, PixelInt8, 1, EngineOk},
        {RenderAverage, PixelInt16, 100, EngineOk},    {RenderShaded, PixelUInt16, 12, EngineInvalidArgument},
        {RenderPlane, Pixel4Byte, 12, EngineInvalidArgument}, {RenderPlane, PixelUInt16, 0, EngineInvalidArgument},
        {RenderMinimum, 99, 4, EngineInvalidArgument},
    };
    for (const Case &c : cases) {
        uint16_t *buffer = nullptr;
        EXPECT_EQ(volumeAllocSliceBuffer(c.mode, c.format, c.count, &buffer), c.status) << c.mode << " " << c.format;
        EXPECT_EQ(buffer != nullptr, c.status == EngineOk);
        if (buffer)
            buffer[c.count - 1] = 7; // the whole count is there
        // Rejected cases come here too, with the buffer still null.
        engineFree(nullptr, buffer);
    }
    EXPECT_EQ(volumeAllocSliceBuffer(RenderPlane, PixelUInt16, 4, nullptr), EngineInvalidArgument);
}

// A slab slice and a slab frame of the same plane: every pixel of the frame shows the slice's
// value. The view looks along each axis in turn; pixel centres lie at three quarters of a voxel,
// so the slab's samples interpolate within every slice, and the slab starts and ends between
// slices.
TEST(Slices, ASlabSliceShowsWhatTheSlabFrameOfItsPlaneShows)
{
    // Eight pixels at 0.75 to 7.75 stay between the voxel centres 0 and 8, so no sample touches
    // the edge rule.
    const int n = 9, w = 8;
    std::vector<uint16_t> values(size_t(n) * n * n);
    // A fixed seed gives the same volume on every run; the unsigned overflow in the generator
    // wraps by definition. Values stay within 0 to 250.
    unsigned seed = 12345;
    for (auto &value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = uint16_t((seed >> 16) % 251);
    }
    VolumePtr v = makeVolume(n, n, n, values);
    ASSERT_TRUE(v);
    // Eye axes x, y, z as model axes: rows of the model-view matrix (cyclic, so the slice's
    // normal a1 x a2 runs along the rays).
    const int views[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    // In voxels from the volume's centre at 4: the slab runs from 4 - 2.25 = 1.75 to 4 + 1.5 =
    // 5.5.
    const float nearDepth = -2.25f, farDepth = 1.5f;
    for (const auto &view : views)
        for (int mode : {RenderMaximum, RenderMinimum, RenderAverage}) {
            SCOPED_TRACE("view along model axis " + std::to_string(view[2]) + ", mode " + std::to_string(mode));
            ScenePtr scene(sceneCreate(nullptr));
            ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
            // Every value is fully opaque and gets the red level value + 1 out of 255. The pixel
            // then shows the value directly, and even value 0 differs from an empty pixel.
            for (int value = 0; value < 251; ++value) {
                sceneSetMaskOpacity(scene.get(), 0, 0, value, 1.0f);
                sceneSetMaskMaterial(scene.get(), 0, 0, MaterialAmbient, value, (value + 1) / 255.0f, 0, 0);
            }
            Matrix4x4d mv;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    mv(r, c) = view[r] == c ? 1 : 0;
            sceneSetModelViewMatrix(scene.get(), &mv);
            std::vector<uint32_t> image(size_t(w) * w, 0);
            // The projection below spans 1 model unit over 8 pixels, or one voxel per pixel. The
            // centre of pixel 0 is -0.46875 + 0.0625 = -0.40625, which is voxel 4 + 8 * -0.40625 =
            // 0.75.
            ASSERT_EQ(sceneSetOutputImage(scene.get(), image.data(), w, w, 4 * w), EngineOk);
            // Pixel (i, j) looks through voxel coordinates i + 0.75 and j + 0.75 across the rays.
            ASSERT_EQ(sceneSetProjection(scene.get(), ProjectionOrthographic, -0.46875, 0.53125, -0.46875, 0.53125, -2, 2),
                      EngineOk);
            sceneSetOption(scene.get(), mode == RenderMaximum ? OptionMaximum
                                                              : (mode == RenderMinimum ? OptionMinimum : OptionAverage));
            ASSERT_EQ(sceneSetDepthRange(scene.get(), nearDepth, farDepth), EngineOk);

            // The same slab as a slice: voxel = 4 + 8 x model, model axis view[k] along eye axis k.
            double origin[3], a1[3] = {0, 0, 0}, a2[3] = {0, 0, 0};
            origin[view[0]] = 0.75;
            origin[view[1]] = 0.75;
            // A slice's origin is the middle of its slab, here 4 - 0.375 = 3.625, with the length
            // 3.75 passed separately.
            origin[view[2]] = 4 + (nearDepth + farDepth) / 2;
            a1[view[0]] = 1;
            a2[view[1]] = 1;
            std::vector<uint16_t> slice(size_t(w) * w);
            ASSERT_EQ(volumeGetSlice(v.get(), nullptr, origin, a1, a2, w, w, mode, farDepth - nearDepth, slice.data(),
                                     PixelUInt16),
                      EngineOk);
            // Both ways of rendering must match the same slice, so an error in one of them shows
            // as a difference.
            for (bool fast : {true, false}) {
                engineSetPlaneFastPaths(fast);
                ASSERT_EQ(sceneRender(scene.get()), EngineOk);
                for (int j = 0; j < w; ++j)
                    for (int i = 0; i < w; ++i) {
                        // Red sits in bits 16 to 23 and is one above the voxel value, because of
                        // the material set above.
                        const uint32_t pixel = image[size_t(j) * w + i];
                        ASSERT_EQ(int((pixel >> 16) & 0xff), slice[size_t(j) * w + i] + 1)
                            << "pixel " << i << ", " << j << (fast ? "" : " of the caster");
                    }
            }
            // The switch is not tied to a scene, so it is turned on again for the next view and
            // for later tests.
            engineSetPlaneFastPaths(true);
        }
}
