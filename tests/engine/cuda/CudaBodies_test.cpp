// The back end's per-sample bodies, run over an emulated grid of their launch geometry, against
// the CPU build of the same volume.

#include "engine/cuda/CudaBodies.h"

#include "../EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Counts how often the emulated launch reaches each sample of a slice. One visit each is the rule,
// because a skipped sample would keep whatever its memory held and a repeated one would mean two
// launch positions writing the same place.
TEST(CudaSliceGrid, EveryTargetSampleIsVisitedOnceAndNothingOutside)
{
    for (const auto &size : {std::pair<int, int>{1, 1}, {16, 16}, {17, 33}, {40, 5}}) {
        const int w = size.first, h = size.second;
        const LaunchPlan plan = sliceLaunchPlan(w, h);
        EXPECT_EQ(plan.block.x * plan.block.y * plan.block.z, 256);
        std::vector<int> visits(size_t(w) * h, 0);
        // With 16 x 16 blocks, for example, a 17 x 33 slice takes 2 x 3 blocks or 1536 positions,
        // 975 of them outside, under the limit of 1056 checked below.
        int outside = 0;
        emulateGrid(plan, [&](int x, int y, int z) {
            EXPECT_EQ(z, 0);
            // A launch of whole blocks runs past the slice edge, so a per-sample body has to test
            // x and y itself; here the same test keeps the index inside visits.
            if (x < w && y < h)
                visits[size_t(y) * w + x] += 1;
            else
                outside += 1;
        });
        for (int v : visits)
            ASSERT_EQ(v, 1) << w << "x" << h;
        // Only the last block row and column reach outside the slice.
        EXPECT_LT(outside, 16 * (w + h + 16)) << w << "x" << h;
    }
}

// Converts a w x h slice over the emulated grid.
std::vector<uint16_t> convertOnGrid(const void *source, int format, int w, int h, int minimum, int maximum,
                                    int offset)
{
    // The fill value lies above every result the conversion tests expect, so a sample the body
    // never wrote shows up as a mismatch.
    std::vector<uint16_t> out(size_t(w) * h, 0xdead);
    // The body gets one combined shift, offset - minimum, to add after clamping. With minimum -50
    // and offset 1 it is 51, so -50 is stored as 1 and 100 as 151.
    const ConvertSliceArgs args{out.data(), source, format, w, h, offset - minimum, minimum, maximum};
    emulateGrid(sliceLaunchPlan(w, h), [&](int x, int y, int) { convertSliceSample(args, x, y); });
    return out;
}

TEST(CudaSliceConversion, ClampsToTheRangeAndShiftsByTheOffset)
{
    const int w = 3, h = 2, offset = 1;
    {
        // Signed 8-bit below the minimum stores exactly the offset.
        const int8_t s[w * h] = {-128, -50, -49, 0, 100, 127};
        const std::vector<uint16_t> out = convertOnGrid(s, PixelInt8, w, h, -50, 100, offset);
        EXPECT_EQ(out, (std::vector<uint16_t>{1, 1, 2, 51, 151, 151}));
    }
    {
        const uint8_t s[w * h] = {0, 1, 9, 10, 200, 255};
        // The shift is 1 - 10 = -9, so 200 is stored as 191 while 0, 1, 9 and 10 all end at 1.
        EXPECT_EQ(convertOnGrid(s, PixelUInt8, w, h, 10, 200, offset), (std::vector<uint16_t>{1, 1, 1, 1, 191, 191}));
    }
    {
        const int16_t s[w * h] = {-32768, -1024, -1023, 0, 3071, 32767};
        EXPECT_EQ(convertOnGrid(s, PixelInt16, w, h, -1024, 3071, offset),
                  (std::vector<uint16_t>{1, 1, 2, 1025, 4096, 4096}));
    }
    {
        // Unsigned 16-bit above the maximum clamps to it.
        const uint16_t s[w * h] = {0, 5, 4095, 4096, 60000, 65535};
        // Read as signed, 60000 would be -5536 and end at 1; the expected 4096 shows that the
        // format code selects an unsigned read.
        EXPECT_EQ(convertOnGrid(s, PixelUInt16, w, h, 0, 4095, offset),
                  (std::vector<uint16_t>{1, 6, 4096, 4096, 4096, 4096}));
    }
    {
        // An unknown code reads every sample as 0, then clamps and shifts it.
        const uint16_t s[w * h] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(convertOnGrid(s, 999, w, h, -100, 100, offset), std::vector<uint16_t>(w * h, 101));
        EXPECT_EQ(convertOnGrid(s, 999, w, h, 10, 100, offset), std::vector<uint16_t>(w * h, 1));
    }
}

// One row of the resampling table: the counts describe the source stack, and an axis is meant to
// be resampled where its source and wanted spacings differ.
struct ResampleCase {
    const char *name;
    int nx, ny, nz;
    double sx, sy, sz;   // source spacings
    double tx, ty, tz;   // wanted spacings
    int filter;
};

// The source stack: a smooth ramp with a pattern and a few extremes, so clamping takes part.
std::vector<uint16_t> sourceStack(int nx, int ny, int nz)
{
    std::vector<uint16_t> s(size_t(nx) * ny * nz);
    uint32_t seed = 12345;
    for (size_t i = 0; i < s.size(); ++i) {
        // The unsigned product wraps modulo 2^32, so the sequence is the same on every run.
        seed = seed * 1103515245u + 12345u;
        const int x = int(i % nx), y = int(i / nx % ny), z = int(i / (size_t(nx) * ny));
        int v = 40 * x + 25 * y + 60 * z + int(seed >> 27);
        // Roughly one sample in 17 becomes an extreme, with bit 8 choosing which. 4095 lies above
        // the volumes' maximum of 4000, which makes the conversion clamp.
        if (seed % 17 == 0)
            v = (seed >> 8) % 2 ? 4095 : 0;
        s[i] = uint16_t(std::min(v, 4095));
    }
    return s;
}

// Returns a volume whose build is prepared but which holds no slices yet, or null when attaching
// or preparing fails, so callers must check it before use.
VolumePtr volumeFor(const ResampleCase &c, int filter)
{
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    volumeSetGeometry(v.get(), c.nx, c.ny, c.nz, c.sx, c.sy, c.sz);
    volumeSetSpacing(v.get(), AxisX, c.tx);
    volumeSetSpacing(v.get(), AxisY, c.ty);
    volumeSetSpacing(v.get(), AxisZ, c.tz);
    volumeSetValueRange(v.get(), 0, 4000);
    if (volumeAttachDevice(v.get(), 0, 0) != EngineOk || volumePrepareBuild(v.get(), filter) != EngineOk)
        return nullptr;
    return v;
}

// Builds every stored slice of v the way the device path does, step by step over the emulated
// grid: conversion, x, y, then z over the whole converted stack. v keeps its tables because no
// slice is appended to it.
std::vector<uint16_t> buildOnGrid(Volume *v, const std::vector<uint16_t> &stack)
{
    const int sx = v->sourceCountX, sy = v->sourceCountY, sz = v->sourceCountZ;
    const int nx = v->countX, ny = v->countY, nz = v->countZ;
    const int64_t plane = int64_t(nx) * ny;
    // The intermediate stack has target size in x and y but still one plane per source slice,
    // since z is resampled last.
    std::vector<uint16_t> xy(size_t(plane) * sz);
    for (int z = 0; z < sz; ++z) {
        std::vector<uint16_t> converted = convertOnGrid(stack.data() + size_t(z) * sx * sy, PixelUInt16, sx, sy,
                                                        v->minimum, v->maximum, v->offset);
        std::vector<uint16_t> current = converted;
        for (int axis : {int(AxisX), int(AxisY)}) {
            if (!(axis == AxisX ? v->resampleX : v->resampleY))
                continue;
            // The x pass still has all source rows, nx * sy samples; the y pass then reads those
            // and leaves nx * ny.
            std::vector<uint16_t> next(size_t(nx) * (axis == AxisX ? sy : ny));
            const ResampleSliceArgs a = resampleArgsForVolume(v, next.data(), current.data(), axis);
            emulateGrid(sliceLaunchPlan(a.width, a.height), [&](int x, int y, int) { resampleSliceSample(a, x, y); });
            // The arguments hold raw pointers into both buffers, so the swap has to wait until the
            // whole grid has run.
            current.swap(next);
        }
        std::copy(current.begin(), current.end(), xy.begin() + z * plane);
    }
    if (!v->resampleZ)
        return xy;
    std::vector<uint16_t> out(size_t(plane) * nz);
    const SampleData *entries = static_cast<const SampleData *>(v->resampleZ);
    for (int k = 0; k < nz; ++k) {
        // The argument helper takes no slice number, so the target slice is handed over through
        // storedSlices.
        v->storedSlices = k;
        const ResampleSliceArgs a =
            resampleArgsForVolume(v, out.data() + k * plane, xy.data() + std::max(entries[k].first, 0) * plane, AxisZ);
        emulateGrid(sliceLaunchPlan(a.width, a.height), [&](int x, int y, int) { resampleSliceSample(a, x, y); });
    }
    v->storedSlices = 0;
    return out;
}

// Builds each case twice, once by appending slices to a CPU volume and once through buildOnGrid,
// then compares stored values sample by sample.
TEST(CudaSliceResampling, MatchesTheCpuBuildOnEveryAxis)
{
    const ResampleCase cases[] = {
        {"x down", 23, 7, 4, 0.4, 1, 1, 0.7, 1, 1, FilterMitchell},
        {"x up", 9, 5, 3, 1.0, 1, 1, 0.45, 1, 1, FilterLanczos3},
        {"y down", 6, 31, 3, 1, 0.3, 1, 1, 0.8, 1, FilterBSpline},
        {"x and y", 19, 17, 3, 0.5, 0.6, 1, 0.8, 0.35, 1, FilterTriangle},
        {"z four taps", 5, 4, 21, 1, 1, 2.0, 1, 1, 0.7, FilterMitchell},
        {"z two taps", 5, 4, 12, 1, 1, 1.5, 1, 1, 0.6, FilterTriangle},
        {"z wide", 4, 3, 30, 1, 1, 0.4, 1, 1, 1.3, FilterLanczos3},
        {"all axes", 13, 11, 9, 0.7, 0.9, 2.5, 0.5, 0.6, 1.1, FilterMitchell},
    };
    for (const ResampleCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> stack = sourceStack(c.nx, c.ny, c.nz);
        VolumePtr cpu = volumeFor(c, c.filter);
        ASSERT_TRUE(cpu);
        for (int z = 0; z < c.nz; ++z)
            ASSERT_EQ(volumeAppendSlice(cpu.get(), stack.data() + size_t(z) * c.nx * c.ny, PixelUInt16), EngineOk);
        VolumePtr plan = volumeFor(c, c.filter);
        ASSERT_TRUE(plan);
        const bool zResampled = plan->resampleZ != nullptr;
        const std::vector<uint16_t> grid = buildOnGrid(plan.get(), stack);
        const int nx = cpu->countX, ny = cpu->countY, nz = cpu->countZ;
        ASSERT_EQ(grid.size(), size_t(nx) * ny * nz);
        // With offset 1 and range 0 to 4000 the stored values must lie in 1 to 4001, even where
        // the negative lobes of Mitchell or Lanczos overshoot.
        const int lowest = cpu->offset, highest = cpu->offset + cpu->maximum - cpu->minimum;
        int largest = 0;
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const int g = grid[(size_t(z) * ny + y) * nx + x];
                    ASSERT_GE(g, lowest);
                    ASSERT_LE(g, highest);
                    largest = std::max(largest, std::abs(g - int(storedAt(cpu.get(), x, y, z))));
                }
        // The CPU's four-tap z filter works in fixed point, the device's in float.
        EXPECT_LE(largest, zResampled ? 1 : 0);
    }
}

} // namespace
