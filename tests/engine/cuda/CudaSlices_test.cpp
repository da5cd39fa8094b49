// The device's slice, slab, filter and gradient bodies over an emulated grid, against the CPU
// twins on the same volumes.

#include "engine/cuda/CudaSlices.h"

#include "CudaTestSupport.h"

#include "engine/EngineCuda.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

// Declared outside the unnamed namespace so that it links to the engine's function. It returns
// count frames of nine floats, a position first and then the direction in which a column of the
// slice runs, or null on failure. The caller releases them with free.
float *curveResample(const float *points, int n, double a, double b, int count);

namespace {

// Answers value(position in voxel units) and remembers every position it was asked for.
struct RecordingSampler {
    // The bodies pass normalised coordinates; multiplying by the size turns them back into voxel
    // units, where the centre of voxel i is i + 0.5.
    int size[3];
    // Held by pointer so that the const fetch can append and copies of the sampler share one list.
    // The vector must outlive them.
    std::vector<std::array<float, 3>> *points;
    // A plain function pointer, so lambdas given here must not capture.
    float (*value)(const float *p);
    float fetch(float x, float y, float z) const
    {
        const float p[3] = {x * float(size[0]), y * float(size[1]), z * float(size[2])};
        points->push_back({p[0], p[1], p[2]});
        // Scaled as a normalised 16-bit read is. There is no clamping, so a value function may go
        // beyond 65535.
        return value(p) / 65535.0f;
    }
};

const double xAxis[3] = {1, 0, 0}, yAxis[3] = {0, 1, 0};

// Arguments for a slice of one pixel at origin, given in voxel indices. The axes are x and y, so a
// slab's depth runs along z. The pixel is written through out, which must stay alive until the
// body has run.
DeviceSliceArgs onePixel(const int size[3], const double origin[3], int mode, float depth, uint16_t *out,
                         int filter = 0, int radius = 0, float sigma = 0, const uint32_t *removed = nullptr)
{
    // The mask's row length in bits is the width rounded up to whole 32-bit words: 3 voxels take
    // 32 bits, 33 would take 64.
    DeviceSliceArgs a = planeSliceArgs(size, removed, ((size[0] - 1) / 32 + 1) * 32, origin, xAxis, yAxis, 1, 1, mode,
                                       depth, filter, radius, sigma);
    a.out = out;
    return a;
}

TEST(CudaSlab, MissingTheVolumeGivesZero)
{
    const int size[3] = {3, 3, 8};
    std::vector<std::array<float, 3>> points;
    const RecordingSampler s{{3, 3, 8}, &points, [](const float *) { return 500.0f; }};
    // The first line passes beside the box at x = -4 whatever its z. The second runs along z from
    // 12.5 to 15.5, past the 8 voxels.
    const double beside[3] = {-4, 1, 3}, beyond[3] = {1, 1, 14};
    for (const double *origin : {beside, beyond})
        for (int mode : {RenderMaximum, RenderMinimum, RenderAverage}) {
            // Starting from 77 shows that the 0 was written by the body and is not a leftover.
            uint16_t out = 77;
            slicePixel(s, onePixel(size, origin, mode, 3.0f, &out), 0, 0);
            EXPECT_EQ(out, 0) << mode;
        }
    EXPECT_TRUE(points.empty()) << "nothing is sampled outside the volume";
}

TEST(CudaSlab, AnAverageOverTwoAndAHalfVoxelsWeighsItsLastSampleByHalf)
{
    // Voxel index z0 = 1.25 - 1.25 = 0 .. 2.5 along z: entry and exit lie inside the box.
    const int size[3] = {3, 3, 8};
    std::vector<std::array<float, 3>> points;
    const RecordingSampler s{{3, 3, 8}, &points, [](const float *p) { return 1000.0f + 100.0f * p[2]; }};
    const double origin[3] = {1, 1, 1.25};
    uint16_t out = 0;
    slicePixel(s, onePixel(size, origin, RenderAverage, 2.5f, &out), 0, 0);
    // An ASSERT, since the loop below indexes four points.
    ASSERT_EQ(points.size(), 4u) << "three whole steps and the exit";
    const float expected[4] = {0.5f, 1.5f, 2.5f, 3.0f}; // voxel centres at i + 0.5
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(points[size_t(k)][2], expected[k]) << k;
    // At 0.5, 1.5, 2.5 and 3.0 the ramp gives 1050, 1150, 1250 and 1300. The last step is half a
    // voxel long, so the weights add up to 3.5 and the result is 4100 / 3.5 = 1171.4, rounded to
    // 1171.
    const double sum = 1050 + 1150 + 1250 + 0.5 * 1300;
    EXPECT_EQ(out, int(sum / 3.5 + 0.5));
}

TEST(CudaSlab, AllRemovedSamplesGiveZeroInEveryMode)
{
    VolumePtr v = makeVolume(4, 4, 8, std::vector<uint16_t>(4 * 4 * 8, 40), 0, 100);
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    const HostVolumeSampler s = samplerOver(voxels, v.get(), VolumeTextureNormalizedBorder);
    const int size[3] = {4, 4, 8};
    // Full words also set the bits past the 4 voxels of a row, which belong to no voxel.
    const std::vector<uint32_t> all(size_t(v->maskWordCount), 0xffffffffu);
    const double origin[3] = {1, 1, 3.5};
    for (int mode : {RenderMaximum, RenderMinimum, RenderAverage}) {
        // The stored value is 40 plus the offset 1, so 41 is expected from the unmasked slab. With
        // everything removed the result is 0 even for the minimum, whose search must not leave its
        // starting value behind.
        uint16_t kept = 0, removed = 77;
        slicePixel(s, onePixel(size, origin, mode, 4.0f, &kept), 0, 0);
        slicePixel(s, onePixel(size, origin, mode, 4.0f, &removed, 0, 0, 0, all.data()), 0, 0);
        EXPECT_EQ(kept, 41) << mode;
        EXPECT_EQ(removed, 0) << mode;
    }
}

TEST(CudaFilteredSlice, AGaussianAtTheCornerUsesOnlyTheOffsetsInside)
{
    const int size[3] = {5, 5, 5};
    std::vector<std::array<float, 3>> points;
    const RecordingSampler s{{5, 5, 5}, &points, [](const float *) { return 100.0f; }};
    const double corner[3] = {0, 0, 0};
    uint16_t out = 0;
    // Radius 2 would take 125 samples, but at voxel 0 just the offsets 0 to 2 are inside on each
    // axis. The sum has to be divided by the weights actually used: dividing by the whole window's
    // weight would turn the constant 100 into about 34.
    slicePixel(s, onePixel(size, corner, RenderPlane, 0, &out, FilterGaussian, 2, 1.0f), 0, 0);
    EXPECT_NEAR(out, 100, 1);
    ASSERT_EQ(points.size(), 27u) << "offsets 0..2 on each axis";
    for (const auto &p : points)
        for (int k = 0; k < 3; ++k) {
            // Offsets 0 to 2 from voxel 0 are the centres 0.5 to 2.5 in the sampler's units, with
            // room for float rounding.
            EXPECT_GE(p[size_t(k)], 0.5f - 1e-4f);
            EXPECT_LE(p[size_t(k)], 2.5f + 1e-4f);
        }
}

TEST(CudaFilteredSlice, AnEmptyWindowTakesTheNearestVoxelInsideAndZeroOutside)
{
    std::vector<uint16_t> values(4 * 3 * 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(10 * i + 3);
    VolumePtr v = makeVolume(4, 3, 2, values, 0, 1000);
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    const HostVolumeSampler s = samplerOver(voxels, v.get(), VolumeTextureNormalizedBorder);
    const int size[3] = {4, 3, 2};
    // Positions are voxel indices, and voxel i covers i - 0.5 to i + 0.5, so the volume reaches
    // from -0.5 to 3.5 along x. At -0.3 and 3.3 the point is past the outermost centre but still
    // inside that reach.
    struct Case {
        double x;
        int radius;
        int expected;
    } cases[] = {
        {-0.3, 0, voxels[0]},   // in the outer half voxel: voxel 0
        {3.3, 0, voxels[3]},    // the far edge's half voxel: voxel 3
        {-2.0, 1, 0},           // farther out than the radius
        {0.0, 0, voxels[0]},    // a plain centre: the voxel itself
    };
    // Both filters share this fallback and must give the same value for each case.
    for (const Case &c : cases)
        for (int filter : {int(FilterGaussian), int(FilterMedian)}) {
            const double origin[3] = {c.x, 0, 0};
            uint16_t out = 77;
            slicePixel(s, onePixel(size, origin, RenderPlane, 0, &out, filter, c.radius, 1.0f), 0, 0);
            EXPECT_EQ(out, c.expected) << c.x << " r " << c.radius << " filter " << filter;
        }
}

TEST(CudaFilteredSlice, TheMedianIsAMiddleValueOfItsWindow)
{
    // Whole windows along a line of voxels: the median's walk on small sets.
    struct Line {
        std::vector<uint16_t> values;
        // With an even number of samples the two middle ones can differ, and this lists what is
        // accepted. For 1, 2, 3, 4 it is the lower one, 2; for 4, 4, 1, 1 either value will do.
        std::vector<int> allowed;
    } lines[] = {{{1, 2, 3, 4}, {2}}, {{3, 1, 2}, {2}}, {{9, 9, 1, 9, 9}, {9}}, {{4, 4, 1, 1}, {1, 4}}};
    for (const Line &l : lines) {
        // Volumes have two voxels at least along every axis: each value four times.
        const int n = int(l.values.size());
        std::vector<uint16_t> values;
        for (int copy = 0; copy < 4; ++copy)
            values.insert(values.end(), l.values.begin(), l.values.end());
        // Having each value four times leaves the order statistics in proportion: 1, 2, 3, 4
        // becomes 16 samples, whose eighth is 2 and ninth is 3.
        VolumePtr v = makeVolume(n, 2, 2, values, 0, 100);
        ASSERT_TRUE(v);
        // Stored values are the values plus the offset 1.
        const std::vector<uint16_t> voxels = linearVoxels(v.get());
        const HostVolumeSampler s = samplerOver(voxels, v.get(), VolumeTextureNormalizedBorder);
        const int size[3] = {n, 2, 2};
        const double first[3] = {0, 0, 0};
        uint16_t out = 0;
        // From voxel 0 a radius of 4 reaches index 4, which covers the longest line of five values
        // and both voxels on the other axes, so the window is the whole volume.
        slicePixel(s, onePixel(size, first, RenderPlane, 0, &out, FilterMedian, 4, 0), 0, 0);
        EXPECT_NE(std::find(l.allowed.begin(), l.allowed.end(), out - 1), l.allowed.end()) << n << " gave " << out - 1;
    }
    // Odd windows of a random volume: exactly the middle of the sorted samples.
    VolumePtr v = makeRandomVolume(9, 8, 7, 3, 300);
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    const HostVolumeSampler s = samplerOver(voxels, v.get(), VolumeTextureNormalizedBorder);
    const int size[3] = {9, 8, 7};
    // Centres at least 1.5 voxels from the edges keep every window whole.
    for (int z = 1; z <= 4; ++z)
        for (int y = 1; y <= 5; ++y)
            for (int x = 1; x <= 6; ++x) {
                // The fractions put the window between voxel centres, so its samples are
                // interpolated values. The largest x reached is 6 + 0.3 + 1 = 7.3, still below the
                // last index 8.
                const double origin[3] = {x + 0.3, y + 0.2, z + 0.1};
                DeviceSliceArgs a = onePixel(size, origin, RenderPlane, 0, nullptr, FilterMedian, 1, 0);
                uint16_t out = 0;
                a.out = &out;
                slicePixel(s, a, 0, 0);
                // The arguments keep the origin normalised; multiplying by the sizes gives the
                // centre in voxel units for sliceSampleAt.
                const float c[3] = {a.origin[0] * 9, a.origin[1] * 8, a.origin[2] * 7};
                std::vector<int> window;
                for (int k = -1; k <= 1; ++k)
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i)
                            window.push_back(sliceSampleAt(s, a, c[0] + i, c[1] + j, c[2] + k));
                // The 27 samples have their middle at index 13, with 13 on either side.
                // nth_element puts the right value there without sorting the rest.
                std::nth_element(window.begin(), window.begin() + 13, window.end());
                ASSERT_EQ(out, window[13]) << x << " " << y << " " << z;
            }
}

// The stored values of a CPU slice (unsigned 16-bit pixels of a volume with minimum 0, offset 1).
std::vector<int> cpuStored(const std::vector<uint16_t> &pixels)
{
    // Widened to int, so adding the offset cannot wrap a 16-bit value.
    std::vector<int> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        out[i] = pixels[i] + 1;
    return out;
}

// True when p, in voxel indices, keeps at least margin from the first and last centre on each
// axis. With size 16 and margin 4 the accepted range is 4 to 11.
bool interior(const double p[3], const int size[3], double margin)
{
    for (int k = 0; k < 3; ++k)
        if (p[k] < margin || p[k] > size[k] - 1 - margin)
            return false;
    return true;
}

// A noisy volume for plain slices and a linear one for slabs, whose extremes lie at the ends of
// every segment (both devices sample the ends; their steps between differ).
VolumePtr textured(int nx, int ny, int nz, bool noise)
{
    // For 24 x 22 x 16 voxels the largest value is at most 300 + 253 + 126 + 60 + 6 = 745, well
    // inside the range 0 to 4000. The noise adds 0 to 6.
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                values[(size_t(z) * ny + y) * nx + x] =
                    uint16_t(300 + 11 * x + 6 * y + 4 * z + (noise ? (x * y + 3 * z) % 7 : 0));
    return makeVolume(nx, ny, nz, values, 0, 4000);
}

TEST(CudaSlices, PlainAndSlabSlicesAgreeWithTheCpuAwayFromTheBorder)
{
    const int w = 24, h = 20;
    struct Case {
        const char *name;
        bool noise;
        int mode;
        float depth;
        double a1[3], a2[3];
        // The largest accepted difference, in stored units.
        int tolerance;
    } cases[] = {
        // Both truncate: the CPU at each of its three fixed-point blends, the device once.
        {"oblique plane", true, RenderPlane, 0, {0.8, 0.1, 0.05}, {-0.1, 0.7, 0.2}, 2},
        {"maximum", false, RenderMaximum, 3.0f, {0.6, 0.8, 0}, {0, 0, 0.5}, 2},
        {"minimum", false, RenderMinimum, 3.0f, {0.6, 0.8, 0}, {0, 0, 0.5}, 2},
        {"average", false, RenderAverage, 2.5f, {0.6, 0.8, 0}, {0, 0, 0.5}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VolumePtr v = textured(24, 22, 16, c.noise);
        const int size[3] = {24, 22, 16};
        const std::vector<uint16_t> voxels = linearVoxels(v.get());
        const HostVolumeSampler s = samplerOver(voxels, v.get(), VolumeTextureNormalizedBorder);
        const double origin[3] = {2.3, 1.7, 4.2};
        // The CPU's slab vector is n / |n|^2 x depth, the device's the unit normal x depth: with
        // axes of unit normal length both are the same segment.
        double n[3] = {c.a1[1] * c.a2[2] - c.a1[2] * c.a2[1], c.a1[2] * c.a2[0] - c.a1[0] * c.a2[2],
                       c.a1[0] * c.a2[1] - c.a1[1] * c.a2[0]};
        const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // With a1 = (0.6, 0.8, 0) and a2 = (0, 0, 0.5) the normal is (0.4, -0.3, 0) and nn is
        // 0.25. A depth of 3 becomes 1.5 for the CPU, whose vector (1.6, -1.2, 0) x 1.5 = (2.4,
        // -1.8, 0) again has length 3.
        const float cpuDepth = float(c.depth * std::sqrt(nn));
        std::vector<uint16_t> pixels(size_t(w) * h);
        ASSERT_EQ(volumeGetSlice(v.get(), nullptr, origin, c.a1, c.a2, w, h, c.mode, cpuDepth, pixels.data(), PixelUInt16),
                  EngineOk);
        const std::vector<int> cpu = cpuStored(pixels);
        // The fill 0xdead is far above the volume's values, so a compared pixel that the launch
        // plan does not reach fails the test.
        std::vector<uint16_t> device(size_t(w) * h, 0xdead);
        // A row of 24 voxels takes one mask word, hence 32 bits. No mask is passed.
        DeviceSliceArgs a = planeSliceArgs(size, nullptr, 32, origin, c.a1, c.a2, w, h, c.mode, c.depth, 0, 0, 0);
        a.out = device.data();
        emulateGrid(sliceLaunchPlan(w, h), [&](int x, int y, int) { slicePixel(s, a, x, y); });
        int compared = 0;
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) {
                const double p[3] = {origin[0] + j * c.a1[0] + i * c.a2[0], origin[1] + j * c.a1[1] + i * c.a2[1],
                                     origin[2] + j * c.a1[2] + i * c.a2[2]};
                // The margin grows with the depth so that the whole slab stays clear of the edge,
                // where the border mode fades samples towards 0. A depth of 3 reaches 1.5 voxels
                // to either side and leaves out pixels nearer than 4.
                if (!interior(p, size, 1.0 + c.depth))
                    continue;
                compared += 1;
                ASSERT_NEAR(device[size_t(i) * w + j], cpu[size_t(i) * w + j], c.tolerance) << j << ", " << i;
            }
        // Guards against a test that compares almost nothing: more than 120 of the 480 pixels must
        // have been inside.
        EXPECT_GT(compared, w * h / 4);
    }
}

TEST(CudaSlices, CurvedSlicesAgreeWithTheCpuAwayFromTheBorder)
{
    VolumePtr v = textured(30, 24, 16, false);
    const int size[3] = {30, 24, 16};
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    const HostVolumeSampler s = samplerOver(voxels, v.get(), VolumeTextureNormalizedBorder);
    // A bent path in z = 8: tangents along the path, normals along z.
    const float path[3 * 9] = {4, 4, 8, 0.8f, 0.6f, 0, 0, 0, 1,     //
                               12, 10, 8, 1, 0, 0, 0, 0, 1,         //
                               24, 10, 8, 1, 0, 0, 0, 0, 1};
    const int count = 3, w = 20, h = 6;
    // The slice covers the path from 5 % to 95 % of its length, and its first row lies 1 voxel
    // away from the curve.
    const double a = 0.05, b = 0.95, offset = 1.0;
    double length = 0;
    // The path's z is constant, so x and y suffice: hypot(8, 6) + 12 = 22 voxels.
    for (int i = 1; i < count; ++i)
        length += std::hypot(path[9 * i] - path[9 * i - 9], path[9 * i + 1] - path[9 * i - 8]);
    // One frame for each of the w columns; the same frames serve the three modes and are released
    // after the loop.
    float *frames = curveResample(path, count, a, b, w);
    ASSERT_TRUE(frames);
    for (int mode : {int(RenderPlane), int(RenderAverage), int(RenderMaximum)}) {
        SCOPED_TRACE(mode);
        std::vector<uint16_t> pixels(size_t(w) * h);
        ASSERT_EQ(volumeGetCurvedSlice(v.get(), nullptr, path, count, a, b, offset, 0, w, h, mode, 3.0f, pixels.data(),
                                       PixelUInt16),
                  EngineOk);
        const std::vector<int> cpu = cpuStored(pixels);
        std::vector<uint16_t> device(size_t(w) * h, 0xdead);
        // The stretch shown is 22 x 0.9 = 19.8 voxels long, and its length sets the pixel size.
        DeviceCurveArgs c = curveSliceArgs(size, nullptr, 32, frames, length * (b - a), offset, w, h, 3.0f, mode);
        c.slice.out = device.data();
        emulateGrid(sliceLaunchPlan(w, h), [&](int x, int y, int) { curvePixel(s, c, x, y); });
        // Rows are as far apart as columns: 19.8 / 20 = 0.99 voxels.
        const double u = length * (b - a) / w;
        int compared = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                // Column i takes its frame from the curve, and row j moves away from it along the
                // frame's second vector, by 1 + 0.99 j.
                const float *f = frames + 9 * i;
                const double along = offset + j * u;
                const double p[3] = {f[0] + along * f[3], f[1] + along * f[4], f[2] + along * f[5]};
                if (!interior(p, size, 3.0))
                    continue;
                compared += 1;
                ASSERT_NEAR(device[size_t(j) * w + i], cpu[size_t(j) * w + i], 2) << i << ", " << j;
            }
        // More than 40 of the 120 pixels must have been compared.
        EXPECT_GT(compared, w * h / 3);
    }
    std::free(frames);
}

// The gradient bits on the emulated grid, smoothed as the device smooths with boxes of radii.
std::vector<uint32_t> gradientOnGrid(const Volume *v, const std::vector<uint16_t> &voxels, float threshold,
                                     const int *radii)
{
    const int nx = v->countX, ny = v->countY, nz = v->countZ;
    // The prefilled pattern shows words that the grid did not write. Callers compare whole
    // vectors, so the unused bits at the end of a row must match too.
    std::vector<uint32_t> bits(size_t(v->maskWordCount), 0xdeadbeefu);
    const LaunchPlan plan = gradientLaunchPlan(nx, ny, nz);
    // Without smoothing the gradient reads whole voxel values through an element texture. With it,
    // the voxels pass through the boxes first and the gradient reads the resulting buffer.
    if (!radii) {
        const ElementReader<HostVolumeSampler> r{samplerOver(voxels, v, VolumeTextureElement)};
        emulateGrid(plan, [&](int x, int y, int z) { gradientWord(r, nx, ny, nz, threshold, bits.data(), x, y, z); });
        return bits;
    }
    // Two buffers take turns as source and target, since a pass reads neighbours that must still
    // hold their old values. The input voxels stay untouched.
    std::vector<uint16_t> from = voxels, to(voxels.size());
    for (int box = 0; box < 3; ++box)
        for (int axis = 0; axis < 3; ++axis) {
            // Built anew for each pass, because the swap below exchanges the buffers behind the
            // two pointers.
            const BoxPassArgs pass{from.data(), to.data(), {nx, ny, nz}, radii[box]};
            if (axis == 0)
                emulateGrid(boxXLaunchPlan(nx, ny, nz), [&](int x, int y, int z) { boxXVoxel(pass, x, y, z); });
            else
                emulateGrid(boxLineLaunchPlan(axis, nx, ny, nz), [&](int x, int other, int) { boxLine(pass, axis, x, other); });
            // After the swap the newest result is in from, which is therefore the buffer to read
            // after the ninth pass.
            from.swap(to);
        }
    const BufferReader r{from.data(), nx, ny, nz};
    emulateGrid(plan, [&](int x, int y, int z) { gradientWord(r, nx, ny, nz, threshold, bits.data(), x, y, z); });
    return bits;
}

TEST(CudaGradientBits, EqualTheCpuWithAndWithoutSmoothing)
{
    // Declared before the volume that uses it, so it is destroyed after it.
    WorkerPoolPtr pool = makeStartedPool(3);
    VolumePtr v = makeRandomVolume(37, 11, 9, 5, 200, pool.get());
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    struct Case {
        float threshold, sigma;
    } cases[] = {{0, 0}, {30, 0}, {3, 1.5f}, {2, 2.0f}, {5, 0.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sigma);
        const int filter = c.sigma > 0 ? FilterGaussian : 0;
        std::vector<uint32_t> cpu(size_t(v->maskWordCount), 0);
        // The CPU function takes the sigma itself, while the grid needs the box radii worked out
        // below.
        ASSERT_EQ(volumeBinarizeGradientCpu(v.get(), nullptr, c.threshold, filter, c.sigma, cpu.data()), EngineOk);
        int radii[3] = {0, 0, 0};
        bool smooth = false;
        if (filter) {
            int sizes[3];
            gaussianBoxSizes(c.sigma, 3, sizes);
            for (int i = 0; i < 3; ++i) {
                // A box of size 2 r + 1 has radius r: size 5 gives 2, size 1 gives 0. If the three
                // radii are 0, smoothing would change nothing and the unsmoothed path is taken.
                radii[i] = (sizes[i] - 1) / 2;
                smooth = smooth || radii[i] > 0;
            }
        }
        EXPECT_EQ(gradientOnGrid(v.get(), voxels, c.threshold, smooth ? radii : nullptr), cpu) << c.threshold;
    }
    // Threshold 0: exactly the voxels whose clamped central differences are not all 0.
    const std::vector<uint32_t> bits = gradientOnGrid(v.get(), voxels, 0, nullptr);
    // Reads the stored voxels directly, without a texture, as an independent source for the
    // differences.
    const BufferReader r{voxels.data(), 37, 11, 9};
    // Rows of 37 voxels take two words, or 64 bits, in the mask: voxel (5, 2, 1) is bit 64 * (2 +
    // 11) + 5 = 837.
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(bitAt(bits, v->maskRowWords * 32 * (y + 11 * z) + x), doubledGradientSquared(r, x, y, z) > 0)
                    << x << " " << y << " " << z;
}

TEST(CudaGradientBits, BoxPassesLongerThanTheLineStayInsideIt)
{
    const int nx = 5, ny = 2, nz = 3;
    std::vector<uint16_t> in(size_t(nx) * ny * nz);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint16_t((i * 7919) % 1000);
    // Radii 4 and 9 give windows of 9 and 19 voxels, longer than the longest line of 5. Radius 0
    // has to copy its input.
    for (int r : {0, 1, 4, 9})
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<uint16_t> out(in.size(), 0xdead);
            const BoxPassArgs pass{in.data(), out.data(), {nx, ny, nz}, r};
            if (axis == 0)
                emulateGrid(boxXLaunchPlan(nx, ny, nz), [&](int x, int y, int z) { boxXVoxel(pass, x, y, z); });
            else
                emulateGrid(boxLineLaunchPlan(axis, nx, ny, nz), [&](int x, int other, int) { boxLine(pass, axis, x, other); });
            const int n[3] = {nx, ny, nz};
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x) {
                        int64_t sum = 0;
                        for (int q = -r; q <= r; ++q) {
                            int c[3] = {x, y, z};
                            // Positions past either end count the edge voxel again. With radius 9
                            // on the axis of 2 voxels, most of the 19 terms are such repeats.
                            c[axis] = std::max(0, std::min(n[axis] - 1, c[axis] + q));
                            sum += in[(size_t(c[2]) * ny + c[1]) * nx + c[0]];
                        }
                        // Adding r before dividing by 2 r + 1 rounds to the nearest whole number:
                        // for r = 1 a sum of 5 gives 6 / 3 = 2 and a sum of 4 gives 5 / 3 = 1.
                        ASSERT_EQ(out[(size_t(z) * ny + y) * nx + x], (sum + r) / (2 * r + 1))
                            << "radius " << r << " axis " << axis << " at " << x << y << z;
                    }
        }
}

TEST(CudaGradientSlice, MagnitudesOfHalfVoxelDifferencesSaturateAtOne)
{
    const int size[3] = {6, 5, 4};
    const double origin[3] = {1, 2, 1};
    struct Case {
        float (*value)(const float *p); // stored value at a position in voxel units
        int expected;
    } cases[] = {
        {[](const float *p) { return 100.0f * p[0] + 200.0f * p[1]; }, 223}, // |(100, 200)| = 223.6
        {[](const float *p) { return 300.0f * p[2]; }, 300},
        {[](const float *) { return 5000.0f; }, 0},
        {[](const float *p) { return 40000.0f * (p[0] + p[1] + p[2]); }, 65535}, // 1.06 saturates
    };
    // The samples lie half a voxel to either side, so their difference is the slope per voxel with
    // no further division. In the last case an axis contributes 40000 / 65535 = 0.61, and 0.61 x
    // sqrt(3) is the 1.06 that is cut to 1.
    for (const Case &c : cases) {
        std::vector<std::array<float, 3>> points;
        const RecordingSampler sampler{{6, 5, 4}, &points, c.value};
        uint16_t out = 1;
        DeviceSliceArgs a = planeSliceArgs(size, nullptr, 32, origin, xAxis, yAxis, 1, 1, RenderPlane, 0, 0, 0, 0);
        a.out = &out;
        gradientSlicePixel(sampler, a, 0, 0);
        EXPECT_NEAR(out, c.expected, 1) << c.expected;
        // Pixel 0 lies at the centre of voxel (1, 2, 1): 1.5, 2.5, 1.5 in the samplers' units.
        const std::vector<std::array<float, 3>> expected = {{2, 2.5f, 1.5f}, {1, 2.5f, 1.5f}, {1.5f, 3, 1.5f},
                                                            {1.5f, 2, 1.5f}, {1.5f, 2.5f, 2}, {1.5f, 2.5f, 1}};
        // Six samples and no more, in pairs along x, y and z with the higher position first; the
        // order is part of what is checked.
        ASSERT_EQ(points.size(), expected.size());
        for (size_t i = 0; i < points.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(points[i][size_t(k)], expected[i][size_t(k)], 1e-5f) << i;
    }
    // Through the texture emulation: a ramp of 100 a voxel along x reads 100 inside the volume.
    std::vector<uint16_t> voxels(size_t(size[0]) * size[1] * size[2]);
    // The value depends on x alone, since i % 6 is the x index, so y and z add nothing inside the
    // volume.
    for (size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = uint16_t(1000 + 100 * (i % size_t(size[0])));
    const HostVolumeSampler s{voxels.data(), size[0], size[1], size[2], VolumeTextureNormalizedBorder};
    const double corner[3] = {0, 0, 1};
    std::vector<uint16_t> out(size_t(size[0]) * size[1]);
    DeviceSliceArgs a = planeSliceArgs(size, nullptr, 32, corner, xAxis, yAxis, size[0], size[1], RenderPlane, 0, 0, 0, 0);
    a.out = out.data();
    emulateGrid(sliceLaunchPlan(size[0], size[1]), [&](int x, int y, int) { gradientSlicePixel(s, a, x, y); });
    // The outermost pixels are left out because one of their samples lies on the volume's face,
    // where half its weight falls outside.
    for (int y = 1; y < size[1] - 1; ++y)
        for (int x = 1; x < size[0] - 1; ++x)
            EXPECT_NEAR(out[size_t(y) * size[0] + x], 100, 1) << x << ", " << y;
    // At the corner half of each outer sample lies outside and reads 0: x 1050 - 500, y 1000 - 500.
    EXPECT_NEAR(out[0], int(std::sqrt(550.0 * 550.0 + 500.0 * 500.0)), 1);
}

#ifdef ZX_WITH_CUDA_BACKEND
TEST(CudaSlices, LaunchersEqualTheirBodies)
{
    if (deviceCountCuda() == 0)
        GTEST_SKIP() << "no CUDA device on this machine: the slice and gradient launchers cannot run";
    // This volume supplies the voxels for both sides: the emulated texture reads them on the host,
    // and the volume v, of the same geometry and range, receives them on the device.
    VolumePtr cpu = textured(24, 22, 16, true);
    const std::vector<uint16_t> voxels = linearVoxels(cpu.get());
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    volumeSetGeometry(v.get(), 24, 22, 16, 1, 1, 1);
    volumeSetValueRange(v.get(), 0, 4000);
    ASSERT_EQ(volumeUploadCuda(v.get(), deviceOrdinalCuda(0)), EngineOk);
    // The voxels already include the offset 1 and are written in their stored form.
    ASSERT_EQ(volumeWriteVoxelsCuda(v.get(), voxels.data()), EngineOk);
    const HostVolumeSampler s = samplerOver(voxels, cpu.get(), VolumeTextureNormalizedBorder);
    const int size[3] = {24, 22, 16};
    const double origin[3] = {2.3, 1.7, 4.2}, a1[3] = {0.8, 0.1, 0.05}, a2[3] = {-0.1, 0.7, 0.2};
    const int w = 24, h = 20;
    for (int filter : {0, int(FilterGaussian), int(FilterMedian)})
        for (int mode : {int(RenderPlane), int(RenderMaximum), int(RenderAverage)}) {
            // Filters are compared for plain slices and not for slabs, which leaves five
            // combinations.
            if (filter && mode != RenderPlane)
                continue;
            std::vector<uint16_t> device(size_t(w) * h), host(size_t(w) * h);
            ASSERT_EQ(volumeGetSliceCuda(v.get(), nullptr, origin, a1, a2, w, h, mode, 3.0f, filter, 1, 1.0f, device.data()),
                      EngineOk);
            DeviceSliceArgs a = planeSliceArgs(size, nullptr, 32, origin, a1, a2, w, h, mode, 3.0f, filter, 1, 1.0f);
            a.out = host.data();
            emulateGrid(sliceLaunchPlan(w, h), [&](int x, int y, int) { slicePixel(s, a, x, y); });
            // Here border pixels are compared as well, since both sides use the same border mode.
            // The tolerance of 1 leaves room for rounding in the texture unit.
            for (size_t i = 0; i < host.size(); ++i)
                ASSERT_NEAR(device[i], host[i], 1) << "filter " << filter << " mode " << mode << " pixel " << i;
        }
    // A straight path along x from 3 to 20, so its length is the 17 passed below. The first row
    // starts 2 voxels before the curve.
    const float path[2 * 9] = {3, 4, 8, 1, 0, 0, 0, 0, 1, 20, 4, 8, 1, 0, 0, 0, 0, 1};
    float *frames = curveResample(path, 2, 0, 1, w);
    ASSERT_TRUE(frames);
    for (int mode : {int(RenderPlane), int(RenderAverage)}) {
        std::vector<uint16_t> device(size_t(w) * h), host(size_t(w) * h);
        ASSERT_EQ(volumeGetCurvedSliceCuda(v.get(), nullptr, frames, 17, -2, 0, w, h, 3.0f, mode, device.data()), EngineOk);
        DeviceCurveArgs c = curveSliceArgs(size, nullptr, 32, frames, 17, -2, w, h, 3.0f, mode);
        c.slice.out = host.data();
        emulateGrid(sliceLaunchPlan(w, h), [&](int x, int y, int) { curvePixel(s, c, x, y); });
        for (size_t i = 0; i < host.size(); ++i)
            ASSERT_NEAR(device[i], host[i], 1) << "curved, mode " << mode << " pixel " << i;
    }
    std::free(frames);
    for (bool smooth : {false, true}) {
        // Radii for three successive boxes, with widths of 3, 3 and 5 voxels.
        const int radii[3] = {1, 1, 2};
        std::vector<uint32_t> device(size_t(v->maskWordCount));
        bool hostPath = false;
        ASSERT_EQ(volumeBinarizeGradientCuda(v.get(), 4, smooth ? radii : nullptr, device.data(), &hostPath), EngineOk);
        // Bits are compared exactly, unlike the pixels above: a single voxel on the other side of
        // the threshold fails the test.
        EXPECT_EQ(device, gradientOnGrid(cpu.get(), voxels, 4, smooth ? radii : nullptr));
    }
    // The device copy is released explicitly, while the volume itself still exists.
    volumeReleaseCuda(v.get());
}
#endif

} // namespace
