// The point, clear and voxel-buffer bodies over emulated grids, against direct computations; on a
// device, the launchers against the same bodies.

#include "engine/cuda/CudaVoxels.h"

#include "CudaTestSupport.h"

#include "engine/EngineCuda.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// Values that differ in every voxel, within 0..limit.
std::vector<uint16_t> patterned(int nx, int ny, int nz, int limit)
{
    // The values differ because 7919 is prime: as long as it does not divide limit + 1 and the
    // volume has no more than limit + 1 voxels, no value repeats. With limit 3000 the first two
    // are 13 and 7932 % 3001 = 1930. The cast to size_t comes first so that the product is not
    // formed in int.
    std::vector<uint16_t> v(size_t(nx) * ny * nz);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint16_t((i * 7919 + 13) % size_t(limit + 1));
    return v;
}

std::vector<float> patternedFloats(int nx, int ny, int nz)
{
    // Values run from -20 to 55 in steps of 0.75 and repeat after 101 voxels, the first being 5 *
    // 0.75 - 20 = -16.25. The negative ones exercise the clamp to 0 when floats are stored as 16
    // bits.
    std::vector<float> v(size_t(nx) * ny * nz);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float((i * 37 + 5) % 101) * 0.75f - 20.0f;
    return v;
}

// Nearest valid index, the edge rule the direct computations below share. n has to be at least 1:
// for n = 0 an index of 0 would give -1.
int clampTo(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// ---- point records and clearing ------------------------------------------------------------------

TEST(CudaVoxelPoints, RecordsReadAndWriteValuesThroughTheSurface)
{
    const int nx = 5, ny = 4, nz = 3;
    std::vector<uint16_t> voxels = patterned(nx, ny, nz, 3000);
    const HostVoxelSurface surface{voxels.data(), nx, ny, nz};
    // Offset 100 and minimum -50: stored = value + 150.
    const int shift = 150, minimum = -50, maximum = 2000;
    // The last two points lie outside, one past the x end and one before the start. If x = 5 were
    // not rejected, its linear index would land on voxel (0, 1, 0) and read a plausible value.
    std::vector<VoxelPointRecord> records = {{0, 0, 0, 0}, {4, 3, 2, 0}, {2, 1, 1, 0}, {5, 0, 0, 0}, {-1, 2, 1, 0}};
    PointRecordArgs a{records.data(), int(records.size()), shift, minimum, maximum};
    // The launch is sized in blocks, so it can run more indices than there are records; the body
    // has to ignore any i at or past count.
    emulateGrid(pointRecordsLaunchPlan(a.count), [&](int i, int, int) { readPointRecord(surface, a, i); });
    for (size_t i = 0; i < 3; ++i) {
        const VoxelPointRecord &r = records[i];
        // Reading undoes the shift but does not clamp: voxel 0 stores 13 and reads as 13 - 150 =
        // -137, below the minimum of -50.
        EXPECT_EQ(r.value, voxels[(size_t(r.z) * ny + r.y) * nx + r.x] - shift) << i;
    }
    EXPECT_EQ(records[3].value, -shift) << "a point outside reads stored 0";
    EXPECT_EQ(records[4].value, -shift);

    // The surface writes straight into voxels, so the state before the writes has to be copied
    // first.
    const std::vector<uint16_t> before = voxels;
    // One value within the range, one below it, one above it, then two points outside the volume.
    // Linear index arithmetic alone would put (0, 4, 0) at index 20, which is voxel (0, 0, 1), so
    // y needs its own bounds check.
    std::vector<VoxelPointRecord> writes = {{1, 1, 1, 400}, {2, 2, 2, -300}, {3, 0, 1, 32000}, {0, 4, 0, 7}, {0, 0, -1, 7}};
    // The same arguments are pointed at the new records; shift and range stay as they were.
    a.records = writes.data();
    a.count = int(writes.size());
    emulateGrid(pointRecordsLaunchPlan(a.count), [&](int i, int, int) { writePointRecord(surface, a, i); });
    std::vector<uint16_t> expected = before;
    // Clamping happens on the value, before the shift is added: 400 is stored as 550, -300 becomes
    // -50 and is stored as 100, 32000 becomes 2000 and is stored as 2150.
    expected[(size_t(1) * ny + 1) * nx + 1] = 400 + shift;
    expected[(size_t(2) * ny + 2) * nx + 2] = uint16_t(minimum + shift);
    expected[(size_t(1) * ny + 0) * nx + 3] = uint16_t(maximum + shift);
    EXPECT_EQ(voxels, expected) << "values are clamped to the range; writes outside are dropped";
}

TEST(CudaVoxelPoints, PlansCoverEveryRecordAndVoxel)
{
    // Counts on both sides of a block boundary: 255 gives one block, 256 and 257 give two. An
    // exact multiple therefore gets a block with no records in it, which the body must tolerate.
    for (int count : {1, 255, 256, 257}) {
        const LaunchPlan p = pointRecordsLaunchPlan(count);
        EXPECT_EQ(p.grid.x, count / 256 + 1) << count;
        EXPECT_GE(p.grid.x * p.block.x, count);
    }
    // The clear takes one block more than the whole blocks, also for multiples of 4.
    const int nx = 8, ny = 5, nz = 3;
    const LaunchPlan p = clearLaunchPlan(nx, ny, nz);
    // Per axis this is n / 4 + 1: 8 / 4 + 1 = 3, 5 / 4 + 1 = 2 and 3 / 4 + 1 = 1, so threads run
    // past the volume on each axis.
    EXPECT_EQ(p.grid.x, 3);
    EXPECT_EQ(p.grid.y, 2);
    EXPECT_EQ(p.grid.z, 1);
    // Filled with 9 so that a voxel the clear misses shows up in the final comparison with 0.
    std::vector<uint16_t> voxels(size_t(nx) * ny * nz, 9);
    const HostVoxelSurface surface{voxels.data(), nx, ny, nz};
    int written = 0;
    // Stands in for the surface that clearVoxel writes to. It checks the coordinates before
    // passing the write on, since a write that is silently dropped would leave no trace in voxels.
    // write is const but can still count, because written is a reference.
    struct Counting {
        const HostVoxelSurface &s;
        int &written;
        void write(int x, int y, int z, uint16_t v) const
        {
            EXPECT_TRUE(s.inside(x, y, z)) << x << ", " << y << ", " << z;
            ++written;
            s.write(x, y, z, v);
        }
    } counting{surface, written};
    emulateGrid(p, [&](int x, int y, int z) { clearVoxel(counting, nx, ny, nz, x, y, z); });
    // 120 writes, none outside, and 120 voxels turned from 9 to 0 together mean that each voxel
    // was written exactly once.
    EXPECT_EQ(written, nx * ny * nz) << "threads outside the volume do nothing";
    EXPECT_EQ(voxels, std::vector<uint16_t>(voxels.size(), 0));
}

// ---- box copies ----------------------------------------------------------------------------------

TEST(CudaVoxelBox, FloatsBecomeSixteenBitsRoundedAndClamped)
{
    // Halves go up, so 2.5 becomes 3 while 2.49 becomes 2. Converting NaN, infinity or 70000
    // directly to uint16_t is undefined in C++, so the function has to settle those cases before
    // its cast; NaN is expected to give 0.
    const struct {
        float in;
        uint16_t out;
    } cases[] = {{70000.0f, 65535}, {-0.4f, 0}, {-3.0f, 0}, {2.5f, 3}, {2.49f, 2}, {65534.6f, 65535},
                 {65534.4f, 65534}, {0.0f, 0}, {NAN, 0}, {INFINITY, 65535}};
    for (const auto &c : cases)
        EXPECT_EQ(floatToSample16(c.in), c.out) << c.in;
}

TEST(CudaVoxelBox, CopiesTheBoxFromTheClampedSourceAndNothingElse)
{
    // Source and target differ in size on each axis, so mixing up the two sets of dimensions gives
    // wrong indices.
    const int sn[3] = {4, 3, 2}, tn[3] = {5, 4, 3};
    const std::vector<float> source = patternedFloats(sn[0], sn[1], sn[2]);
    const std::vector<uint16_t> source16 = patterned(sn[0], sn[1], sn[2], 60000);
    // Both corners are inclusive. With the offset below, target (1, 1, 0) reads source (-1, 2, 0),
    // clamped to (0, 2, 0), and target (4, 2, 2) reads (2, 3, 2), clamped to (2, 2, 1), so both
    // ends of the clamp are used.
    const VoxelBox box{1, 1, 0, 4, 2, 2};
    const int offset[3] = {-2, 1, 0};
    for (int sourceFormat : {PixelUInt16, Pixel4Byte})
        for (int targetFormat : {PixelUInt16, Pixel4Byte}) {
            SCOPED_TRACE(std::to_string(sourceFormat) + " to " + std::to_string(targetFormat));
            // 7 marks voxels the copy must leave alone. Both targets exist in each round, but the
            // arguments point at just the one matching targetFormat.
            std::vector<uint16_t> target16(size_t(tn[0]) * tn[1] * tn[2], 7);
            std::vector<float> target(target16.size(), 7.0f);
            // The data pointers are untyped, so the format fields alone tell the body how to read
            // and write them; a format that does not match its vector would misread memory or run
            // past its end.
            const BoxCopyArgs a{targetFormat == PixelUInt16 ? static_cast<void *>(target16.data()) : target.data(),
                                sourceFormat == PixelUInt16 ? static_cast<const void *>(source16.data()) : source.data(),
                                targetFormat,
                                sourceFormat,
                                {box.x0, box.y0, box.z0},
                                {box.x1, box.y1, box.z1},
                                {offset[0], offset[1], offset[2]},
                                {tn[0], tn[1], tn[2]},
                                {sn[0], sn[1], sn[2]}};
            emulateGrid(boxCopyLaunchPlan(box), [&](int x, int y, int z) { copyBoxVoxel(a, x, y, z); });
            for (int z = 0; z < tn[2]; ++z)
                for (int y = 0; y < tn[1]; ++y)
                    for (int x = 0; x < tn[0]; ++x) {
                        const size_t t = (size_t(z) * tn[1] + y) * tn[0] + x;
                        const bool inBox = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1 && z >= box.z0 &&
                                           z <= box.z1;
                        // The offset is added to the target position first and the sum is then
                        // clamped per axis. Clamping before adding would read different voxels
                        // along the edges.
                        const size_t s = (size_t(clampTo(z + offset[2], sn[2])) * sn[1] + clampTo(y + offset[1], sn[1])) *
                                             sn[0] +
                                         clampTo(x + offset[0], sn[0]);
                        // A float holds any 16-bit sample exactly, so the comparisons below can
                        // ask for equality.
                        const float value = sourceFormat == PixelUInt16 ? float(source16[s]) : source[s];
                        // Samples go to samples unchanged; floats go through floatToSample16,
                        // which turns the first source value, -16.25, into 0. Voxels outside the
                        // box keep their 7.
                        if (targetFormat == PixelUInt16)
                            EXPECT_EQ(target16[t], inBox ? (sourceFormat == PixelUInt16 ? source16[s] : floatToSample16(value)) : 7)
                                << x << ", " << y << ", " << z;
                        else
                            EXPECT_EQ(target[t], inBox ? value : 7.0f) << x << ", " << y << ", " << z;
                    }
        }
}

TEST(CudaVoxelBox, OnlyWholeSlicesInsideTheSourceAreOneCopy)
{
    // The buffers carry no data: sizes, formats, box and offset are enough for the decision. The
    // source has the same slice size as the target but six slices instead of four.
    const CudaVoxelBuffer t{PixelUInt16, 6, 5, 4, 0, nullptr, 0};
    CudaVoxelBuffer s = t;
    s.nz = 6;
    // down moves target slices 0..3 to source slices 2..5, the last that fit; beyond moves them to
    // 3..6, where the last slice would need clamping. across shifts x, so rows no longer line up.
    const int none[3] = {0, 0, 0}, down[3] = {0, 0, 2}, beyond[3] = {0, 0, 3}, across[3] = {1, 0, 0};
    const VoxelBox whole{0, 0, 0, 5, 4, 3}, slices{0, 0, 1, 5, 4, 2}, part{0, 0, 0, 4, 4, 3};
    // A block copy cannot convert formats, and a source row of 7 instead of 6 voxels puts the
    // following rows at other addresses, so either difference rules the shortcut out.
    CudaVoxelBuffer floats = s;
    floats.format = Pixel4Byte;
    CudaVoxelBuffer wider = s;
    wider.nx = 7;
    EXPECT_TRUE(boxCopyIsWholeSlices(t, s, whole, none));
    EXPECT_TRUE(boxCopyIsWholeSlices(t, s, slices, down));
    EXPECT_TRUE(boxCopyIsWholeSlices(t, s, whole, down)) << "slices 2..5 of six";
    EXPECT_FALSE(boxCopyIsWholeSlices(t, s, whole, beyond)) << "slice 6 is past the source";
    EXPECT_FALSE(boxCopyIsWholeSlices(t, s, part, none)) << "a part of each slice is not whole slices";
    EXPECT_FALSE(boxCopyIsWholeSlices(t, s, whole, across));
    EXPECT_FALSE(boxCopyIsWholeSlices(t, floats, whole, none));
    EXPECT_FALSE(boxCopyIsWholeSlices(t, wider, whole, none));
}

// ---- separable filter ----------------------------------------------------------------------------

// The three passes of the filter run on the host in the order the launcher runs them.
template <class T>
std::vector<T> filterOnGrid(const std::vector<T> &source, const int size[3], const std::vector<float> &weights)
{
    // The passes alternate between two arrays: a pass reads a and writes b, then they are swapped.
    // A pass cannot work in place, because its taps need neighbours that have not been filtered
    // yet.
    std::vector<T> a = source, b(source.size());
    const int radius = int(weights.size()) / 2;
    for (int axis = 0; axis < 3; ++axis) {
        // The weights pointer is moved to the centre tap, so valid tap indices run from -radius to
        // radius; this needs an odd number of weights. The arguments are rebuilt per axis because
        // the swap changes which array is the input.
        const FilterPassArgs p{a.data(), b.data(), {size[0], size[1], size[2]}, weights.data() + radius, radius};
        emulateGrid(filterLaunchPlan(size), [&](int x, int y, int z) {
            // The axis is a template argument of the body, so the run-time axis has to be turned
            // into one of three instantiations.
            if (axis == 0)
                filterVoxel<0, T>(p, x, y, z);
            else if (axis == 1)
                filterVoxel<1, T>(p, x, y, z);
            else
                filterVoxel<2, T>(p, x, y, z);
        });
        // After the swap a holds the latest result, which is why a is returned after the third
        // pass.
        std::swap(a, b);
    }
    return a;
}

// The same convolution computed directly, one axis at a time, each tap in the order of the weights.
std::vector<float> filterDirect(std::vector<float> v, const int size[3], const std::vector<float> &weights,
                                bool sixteenBits)
{
    const int radius = int(weights.size()) / 2;
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<float> out(v.size());
        for (int z = 0; z < size[2]; ++z)
            for (int y = 0; y < size[1]; ++y)
                for (int x = 0; x < size[0]; ++x) {
                    float sum = 0;
                    for (int k = -radius; k <= radius; ++k) {
                        int c[3] = {x, y, z};
                        // Taps past an edge repeat the edge voxel: at x = 0 with radius 2, taps
                        // -2, -1 and 0 all read voxel 0.
                        c[axis] = clampTo(c[axis] + k, size[axis]);
                        sum += weights[size_t(k + radius)] * v[(size_t(c[2]) * size[1] + c[1]) * size[0] + c[0]];
                    }
                    // Rounding and clamping belong inside the axis loop, because the 16-bit filter
                    // stores samples between passes. Doing it once at the end would keep fractions
                    // and out-of-range sums that the filter loses after each axis.
                    if (sixteenBits)
                        sum = sum < 0 ? 0.0f : std::min(65535.0f, std::floor(sum + 0.5f));
                    out[(size_t(z) * size[1] + y) * size[0] + x] = sum;
                }
        v = out;
    }
    return v;
}

TEST(CudaVoxelFilter, ThreePassesAreTheSeparableConvolution)
{
    const int size[3] = {9, 6, 5};
    const std::vector<float> smooth = {0.25f, 0.5f, 0.25f};
    const std::vector<float> shift = {0.0f, 0.0f, 1.0f}; // out[i] = in[i + 1]: the taps' direction
    // The weights add up to 1.4 and the outer ones are negative, so the results leave 0..65535 on
    // both sides.
    const std::vector<float> sharpen = {-1.5f, 0.2f, 4.0f, 0.2f, -1.5f};
    const std::vector<float> floats = patternedFloats(size[0], size[1], size[2]);
    const std::vector<uint16_t> samples = patterned(size[0], size[1], size[2], 65535);
    for (const auto *weights : {&smooth, &shift, &sharpen}) {
        SCOPED_TRACE(weights->size());
        const std::vector<float> f = filterOnGrid(floats, size, *weights);
        const std::vector<float> fd = filterDirect(floats, size, *weights, false);
        const std::vector<uint16_t> s = filterOnGrid(samples, size, *weights);
        const std::vector<float> sd = filterDirect(std::vector<float>(samples.begin(), samples.end()), size, *weights, true);
        int clampedLow = 0, clampedHigh = 0;
        for (size_t i = 0; i < f.size(); ++i) {
            // Floats are compared with a tolerance, 16-bit results exactly, since those are whole
            // numbers after each pass.
            ASSERT_NEAR(f[i], fd[i], 1e-3f) << i;
            ASSERT_EQ(float(s[i]), sd[i]) << i;
            // Counts results at the two limits, so the sharpening case cannot pass without having
            // exercised the clamp.
            clampedLow += sd[i] == 0;
            clampedHigh += sd[i] == 65535;
        }
        if (weights == &sharpen) {
            EXPECT_GT(clampedLow, 0) << "the case reaches below 0";
            EXPECT_GT(clampedHigh, 0) << "and above 65535";
        }
    }
    const std::vector<uint16_t> shifted = filterOnGrid(samples, size, shift);
    // The shift acts on all three axes, so voxel (0, 0, 0) takes the sample at (1, 1, 1), index (1
    // * 6 + 1) * 9 + 1 = 64. Reversed taps would have clamped back to sample 0.
    EXPECT_EQ(shifted[0], samples[(size_t(1) * size[1] + 1) * size[0] + 1]);
    EXPECT_EQ(shifted.back(), samples.back()) << "clamped at the far corner";
}

TEST(CudaVoxelFilter, SixteenBitResultsRoundHalfAwayFromZero)
{
    uint16_t out = 0;
    const uint16_t in[3] = {1, 2, 4};
    // A single weight with radius 0 turns the filter into a plain multiplication, which leaves the
    // rounding as the thing under test.
    const float half[1] = {0.5f}, quarter[1] = {0.75f};
    const FilterPassArgs a{in, &out, {3, 1, 1}, half, 0};
    filterVoxel<0, uint16_t>(a, 0, 0, 0);
    // Rounding halves to even would give 0 here.
    EXPECT_EQ(out, 1); // 0.5
    filterVoxel<0, uint16_t>(FilterPassArgs{in + 2, &out, {1, 1, 1}, quarter, 0}, 0, 0, 0);
    EXPECT_EQ(out, 3); // 3.0
    filterVoxel<0, uint16_t>(FilterPassArgs{in + 1, &out, {1, 1, 1}, quarter, 0}, 0, 0, 0);
    EXPECT_EQ(out, 2); // 1.5
}

// ---- cubic resampling ----------------------------------------------------------------------------

TEST(CudaVoxelCubic, FilterCodesGiveTheirPairs)
{
    // The pairs are the B and C parameters of the Mitchell-Netravali family of cubics. For a
    // refused filter the expected -1 is the value the outputs start with, so a refusal must leave
    // them untouched.
    const struct {
        int filter;
        EngineStatus status;
        float b, c;
    } cases[] = {{FilterBSpline, EngineOk, 1.0f, 0.0f},
                 {FilterMitchell, EngineOk, 1.0f / 3.0f, 1.0f / 3.0f},
                 {FilterCatmullRom, EngineOk, 0.0f, 0.5f},
                 {FilterBox, EngineNotSupported, -1, -1},
                 {FilterGaussian, EngineNotSupported, -1, -1},
                 {0, EngineNotSupported, -1, -1}};
    for (const auto &c : cases) {
        float b = -1, cc = -1;
        EXPECT_EQ(cubicFilterParams(c.filter, &b, &cc), c.status) << c.filter;
        EXPECT_FLOAT_EQ(b, c.b) << c.filter;
        EXPECT_FLOAT_EQ(cc, c.c) << c.filter;
    }
}

TEST(CudaVoxelCubic, WeightsSumToOneAndTheKnownValuesHold)
{
    // The four taps around a position with fraction f sit at -1..2. Weights that sum to one keep a
    // constant, and a first moment equal to f keeps a linear ramp. For the B-spline at f = 0 they
    // are 1/6, 2/3, 1/6 and 0: sum 1, moment 0.
    for (int filter : {FilterBSpline, FilterMitchell, FilterCatmullRom}) {
        float b = 0, c = 0;
        ASSERT_EQ(cubicFilterParams(filter, &b, &c), EngineOk);
        for (float f : {0.0f, 0.1f, 0.25f, 0.5f, 0.8f}) {
            float sum = 0, moment = 0;
            for (int k = -1; k <= 2; ++k) {
                sum += cubicWeight(f - float(k), b, c);
                moment += cubicWeight(f - float(k), b, c) * float(k);
            }
            EXPECT_NEAR(sum, 1.0f, 1e-6f) << filter << " at " << f;
            EXPECT_NEAR(moment, f, 1e-6f) << filter << " reproduces a ramp at " << f;
        }
        // The kernel is exactly zero from distance 2 outwards, which is why four taps are enough.
        EXPECT_EQ(cubicWeight(2.0f, b, c), 0.0f);
        EXPECT_EQ(cubicWeight(-2.5f, b, c), 0.0f);
    }
    // The B-spline gives its centre tap just 2/3, so it smooths even at whole positions.
    // Catmull-Rom has 1 at the centre and 0 at distance 1, so it returns the source value there.
    EXPECT_FLOAT_EQ(cubicWeight(0.0f, 1.0f, 0.0f), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(cubicWeight(1.0f, 1.0f, 0.0f), 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(cubicWeight(0.0f, 0.0f, 0.5f), 1.0f) << "Catmull-Rom interpolates";
    EXPECT_FLOAT_EQ(cubicWeight(1.0f, 0.0f, 0.5f), 0.0f);
}

// The three passes of a box on the host, as the launcher chains them.
void subsampleOnGrid(std::vector<float> &target, const int tn[3], const std::vector<float> &source, const int sn[3],
                     const VoxelBox &box, const float scale[3], const float offset[3], float b, float c)
{
    // Host memory is wrapped in the buffer type so that the same pass setup can be used. The data
    // pointer is not const, hence the cast on the source.
    const CudaVoxelBuffer t{Pixel4Byte, tn[0], tn[1], tn[2], 0, target.data(), 0};
    const CudaVoxelBuffer s{Pixel4Byte, sn[0], sn[1], sn[2], 0, const_cast<float *>(source.data()), 0};
    int64_t first, second;
    cubicIntermediateFloats(s, box, &first, &second);
    // Both intermediates share one allocation, the second starting first floats in. The NaN fill
    // exposes a pass that reads an element the previous one did not write: NaN spreads into the
    // target and fails the comparisons.
    std::vector<float> intermediate(size_t(first + second), NAN);
    CubicPassArgs passes[3];
    cubicPasses(t, s, box, scale, offset, b, c, intermediate.data(), intermediate.data() + first, passes);
    // The order is fixed, as a later pass reads what an earlier one wrote. Each pass has its own
    // extent, so the launch is planned per pass.
    emulateGrid(cubicLaunchPlan(passes[0].extent), [&](int x, int y, int z) { cubicPassVoxel<0>(passes[0], x, y, z); });
    emulateGrid(cubicLaunchPlan(passes[1].extent), [&](int x, int y, int z) { cubicPassVoxel<1>(passes[1], x, y, z); });
    emulateGrid(cubicLaunchPlan(passes[2].extent), [&](int x, int y, int z) { cubicPassVoxel<2>(passes[2], x, y, z); });
}

TEST(CudaVoxelCubic, ThreePassesAreTheTensorProductOverTheBoxOnly)
{
    const int sn[3] = {11, 8, 6}, tn[3] = {6, 5, 4};
    const std::vector<float> source = patternedFloats(sn[0], sn[1], sn[2]);
    // x = 1 maps to 2.5 and uses taps 1..4. y = 0 maps to -0.75 and uses taps -2..1, clamped to 0,
    // 0, 0, 1. z = 3 maps to 4.05 and uses taps 3..6, the last clamped to 5. Both ends of the
    // source are therefore reached.
    const float scale[3] = {2.0f, 1.5f, 1.25f}, offset[3] = {0.5f, -0.75f, 0.3f};
    const VoxelBox box{1, 0, 1, 4, 3, 3};
    float b = 0, c = 0;
    ASSERT_EQ(cubicFilterParams(FilterMitchell, &b, &c), EngineOk);
    // The marker lies well below the source values of -20 to 55, so a write outside the box is
    // noticed.
    std::vector<float> target(size_t(tn[0]) * tn[1] * tn[2], -99.0f);
    subsampleOnGrid(target, tn, source, sn, box, scale, offset, b, c);
    for (int z = 0; z < tn[2]; ++z)
        for (int y = 0; y < tn[1]; ++y)
            for (int x = 0; x < tn[0]; ++x) {
                const float got = target[(size_t(z) * tn[1] + y) * tn[0] + x];
                if (x < box.x0 || x > box.x1 || y < box.y0 || y > box.y1 || z < box.z0 || z > box.z1) {
                    EXPECT_EQ(got, -99.0f) << "outside the box " << x << ", " << y << ", " << z;
                    continue;
                }
                const int p[3] = {x, y, z};
                double position[3];
                int base[3];
                for (int k = 0; k < 3; ++k) {
                    position[k] = p[k] * scale[k] + offset[k];
                    // floor is needed for negative positions: -0.75 has base -1 and fraction 0.25,
                    // whereas a plain cast to int would give base 0.
                    base[k] = int(std::floor(position[k]));
                }
                double sum = 0;
                for (int k = -1; k <= 2; ++k)
                    for (int j = -1; j <= 2; ++j)
                        for (int i = -1; i <= 2; ++i) {
                            // The weight uses the unclamped tap position and only the source index
                            // is clamped. Edge voxels are thus repeated with their full weights,
                            // and the sum of the weights stays one.
                            const double w = cubicWeight(float(position[0] - (base[0] + i)), b, c) *
                                             cubicWeight(float(position[1] - (base[1] + j)), b, c) *
                                             cubicWeight(float(position[2] - (base[2] + k)), b, c);
                            sum += w * source[(size_t(clampTo(base[2] + k, sn[2])) * sn[1] + clampTo(base[1] + j, sn[1])) *
                                                  sn[0] +
                                              clampTo(base[0] + i, sn[0])];
                        }
                EXPECT_NEAR(got, sum, 1e-3) << x << ", " << y << ", " << z;
            }
}

TEST(CudaVoxelCubic, ARampInsideTheSourceIsKept)
{
    const int sn[3] = {16, 12, 10}, tn[3] = {5, 4, 3};
    std::vector<float> source(size_t(sn[0]) * sn[1] * sn[2]);
    for (int z = 0; z < sn[2]; ++z)
        for (int y = 0; y < sn[1]; ++y)
            for (int x = 0; x < sn[0]; ++x)
                source[(size_t(z) * sn[1] + y) * sn[0] + x] = 3.0f * x - 2.0f * y + 0.5f * z + 10.0f;
    // Chosen so that no tap is clamped, because a repeated edge voxel would bend the ramp. On x
    // the last position is 4 * 2.5 + 2.25 = 12.25 with taps 11..14 of 0..15; on z it is 7 with
    // taps 6..9, just inside the ten slices.
    const float scale[3] = {2.5f, 2.0f, 2.5f}, offset[3] = {2.25f, 2.0f, 2.0f};
    const VoxelBox whole{0, 0, 0, tn[0] - 1, tn[1] - 1, tn[2] - 1};
    for (int filter : {FilterBSpline, FilterMitchell, FilterCatmullRom}) {
        float b = 0, c = 0;
        ASSERT_EQ(cubicFilterParams(filter, &b, &c), EngineOk);
        std::vector<float> target(size_t(tn[0]) * tn[1] * tn[2]);
        subsampleOnGrid(target, tn, source, sn, whole, scale, offset, b, c);
        for (int z = 0; z < tn[2]; ++z)
            for (int y = 0; y < tn[1]; ++y)
                for (int x = 0; x < tn[0]; ++x) {
                    // The ramp is evaluated at the source position of the target voxel. Target (1,
                    // 0, 0) maps to (4.75, 2, 2), so 14.25 - 4 + 1 + 10 = 21.25 is expected from
                    // all three filters.
                    const float px = x * scale[0] + offset[0], py = y * scale[1] + offset[1], pz = z * scale[2] + offset[2];
                    EXPECT_NEAR(target[(size_t(z) * tn[1] + y) * tn[0] + x], 3.0f * px - 2.0f * py + 0.5f * pz + 10.0f, 1e-3)
                        << filter << " at " << x << ", " << y << ", " << z;
                }
    }
}

// ---- the launchers -------------------------------------------------------------------------------

#ifdef ZX_WITH_CUDA_BACKEND
// What the launchers refuse before they touch a device, so it holds on any machine.
TEST(CudaVoxelBuffers, ArgumentsAreRefusedBeforeTheDevice)
{
    float weights[3] = {0.25f, 0.5f, 0.25f};
    char block[64];
    // Eight 16-bit voxels take 16 bytes, so 64 bytes of capacity is ample until the checks below
    // lower it. The data pointer is host memory, which a launcher must not get as far as using on
    // a device.
    CudaVoxelBuffer a{PixelUInt16, 2, 2, 2, 64, block, 0}, b = a;
    CudaVoxelBuffer bytes = a;
    bytes.format = PixelUInt8;
    CudaVoxelBuffer floats = a;
    floats.format = Pixel4Byte;
    // Box corners are inclusive, so x1 = 2 is one past the last voxel of a buffer 2 wide.
    const VoxelBox box{0, 0, 0, 1, 1, 1}, outside{0, 0, 0, 2, 1, 1};
    const int offset[3] = {0, 0, 0};
    const float scale[3] = {1, 1, 1}, shift[3] = {0, 0, 0};
    EXPECT_EQ(voxelBufferCopyBoxCuda(&a, &bytes, &box, offset), EngineNotSupported);
    EXPECT_EQ(voxelBufferCopyBoxCuda(&bytes, &a, &box, offset), EngineNotSupported);
    EXPECT_EQ(voxelBufferCopyBoxCuda(&a, &b, &outside, offset), EngineInvalidArgument);
    EXPECT_EQ(voxelBufferFilterCuda(&a, &floats, weights, 3), EngineWrongKind);
    EXPECT_EQ(voxelBufferFilterCuda(&bytes, &bytes, weights, 3), EngineWrongKind);
    EXPECT_EQ(voxelBufferFilterCuda(&a, &b, weights, 2), EngineInvalidArgument) << "an even count has no centre";
    a.capacity = 31; // below twice the 16 bytes of voxels
    EXPECT_EQ(voxelBufferFilterCuda(&a, &b, weights, 3), EngineOutOfMemory);
    // Filtering in place takes its scratch space from the second buffer, which must hold the 16
    // bytes of voxels; 15 is one short. The first buffer's 31 bytes are enough here, since it
    // holds just its own voxels.
    b.capacity = 15;
    EXPECT_EQ(voxelBufferFilterInPlaceCuda(&a, &b, weights, 3), EngineOutOfMemory);
    EXPECT_EQ(voxelBufferFilterInPlaceCuda(&a, &floats, weights, 3), EngineWrongKind);
    EXPECT_EQ(voxelBufferSubsampleCuda(&floats, &a, scale, shift, FilterCatmullRom), EngineWrongKind);
    CudaVoxelBuffer floats2 = floats;
    EXPECT_EQ(voxelBufferSubsampleCuda(&floats, &floats2, scale, shift, FilterGaussian), EngineNotSupported);
    EXPECT_EQ(voxelBufferSubsampleBoxCuda(&floats, &floats2, &outside, scale, shift, FilterCatmullRom),
              EngineInvalidArgument);
    CudaVoxelBuffer fresh{PixelUInt8, 2, 2, 2, 0, nullptr, 0};
    EXPECT_EQ(voxelBufferAllocCuda(&fresh), EngineNotSupported);
    // Freeing a null buffer has to be harmless.
    voxelBufferFreeCuda(nullptr);
}

TEST(CudaVoxelBuffers, WithoutADeviceNothingIsAllocated)
{
    if (deviceCountCuda() > 0)
        GTEST_SKIP() << "a CUDA device is present; this test is for machines without one";
    CudaVoxelBuffer b{PixelUInt16, 4, 4, 4, 0, nullptr, 0};
    // The failed allocation must leave data and capacity empty, so that the buffer does not look
    // usable afterwards.
    EXPECT_EQ(voxelBufferAllocCuda(&b), EngineOutOfMemory);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0);
}

class CudaVoxelsOnDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests below can rely on a valid
        // ordinal.
        if (deviceCountCuda() == 0)
            GTEST_SKIP() << "no CUDA device on this machine: the voxel launchers cannot run";
        ordinal = deviceOrdinalCuda(0);
    }
    void TearDown() override
    {
        for (CudaVoxelBuffer *b : owned)
            voxelBufferFreeCuda(b);
    }
    CudaVoxelBuffer *buffer(CudaVoxelBuffer &b, int format, int nx, int ny, int nz, int extraSlices = 0)
    {
        // Allocates for nz + extraSlices slices and then sets nz back, which leaves spare room
        // behind the voxels. A 9 x 6 x 5 buffer of 16-bit samples with 5 extra slices has 1080
        // bytes for 540 bytes of voxels, the factor of two that voxelBufferFilterCuda asks of its
        // target.
        b = CudaVoxelBuffer{format, nx, ny, nz + extraSlices, 0, nullptr, ordinal};
        EXPECT_EQ(voxelBufferAllocCuda(&b), EngineOk);
        b.nz = nz;
        owned.push_back(&b);
        return &b;
    }
    int ordinal = 0;
    std::vector<CudaVoxelBuffer *> owned;
};

TEST_F(CudaVoxelsOnDevice, BuffersCopyBoxesFilterAndResampleAsTheirBodies)
{
    const int n[3] = {9, 6, 5};
    const std::vector<uint16_t> samples = patterned(n[0], n[1], n[2], 65535);
    CudaVoxelBuffer s16, t16, f32, tmp;
    buffer(s16, PixelUInt16, n[0], n[1], n[2]);
    ASSERT_EQ(voxelBufferFromHostCuda(&s16, samples.data()), EngineOk);
    std::vector<uint16_t> back(samples.size());
    ASSERT_EQ(voxelBufferToHostCuda(&s16, back.data()), EngineOk);
    EXPECT_EQ(back, samples);

    // Box copy with conversion into floats, then the filter both ways.
    buffer(f32, Pixel4Byte, n[0], n[1], n[2], n[2]);
    const VoxelBox whole{0, 0, 0, n[0] - 1, n[1] - 1, n[2] - 1};
    const int none[3] = {0, 0, 0};
    ASSERT_EQ(voxelBufferCopyBoxCuda(&f32, &s16, &whole, none), EngineOk);
    std::vector<float> floats(samples.size());
    ASSERT_EQ(voxelBufferToHostCuda(&f32, floats.data()), EngineOk);
    EXPECT_EQ(floats, std::vector<float>(samples.begin(), samples.end()));

    // The device may fuse multiply and add: a sample may round the other way, by one.
    const std::vector<float> weights = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    const std::vector<uint16_t> filtered = filterOnGrid(samples, n, weights);
    buffer(t16, PixelUInt16, n[0], n[1], n[2], n[2]);
    ASSERT_EQ(voxelBufferFilterCuda(&t16, &s16, weights.data(), 5), EngineOk);
    ASSERT_EQ(voxelBufferToHostCuda(&t16, back.data()), EngineOk);
    for (size_t i = 0; i < back.size(); ++i)
        ASSERT_NEAR(back[i], filtered[i], 1) << i;
    // No extra slices are needed here: the separate buffer is the scratch space. The result
    // replaces the samples in s16, which is why they are uploaded again before the box copies.
    buffer(tmp, PixelUInt16, n[0], n[1], n[2]);
    ASSERT_EQ(voxelBufferFilterInPlaceCuda(&s16, &tmp, weights.data(), 5), EngineOk);
    ASSERT_EQ(voxelBufferToHostCuda(&s16, back.data()), EngineOk);
    for (size_t i = 0; i < back.size(); ++i)
        ASSERT_NEAR(back[i], filtered[i], 1) << i;

    // A partial box from an offset source, and whole slices in one copy.
    std::vector<uint16_t> target(samples.size(), 7);
    ASSERT_EQ(voxelBufferFromHostCuda(&t16, target.data()), EngineOk);
    ASSERT_EQ(voxelBufferFromHostCuda(&s16, samples.data()), EngineOk);
    // part needs clamping: target (1, 2, 1) reads (-1, 5, 2), clamped to x = 0, and y = 4 reads 7,
    // clamped to 5. slices maps z 1..2 to source slices 3..4 of five at full width, so it
    // qualifies as a whole-slice copy.
    const VoxelBox part{1, 2, 1, 7, 4, 3}, slices{0, 0, 1, n[0] - 1, n[1] - 1, 2};
    const int offset[3] = {-2, 3, 1}, down[3] = {0, 0, 2};
    ASSERT_EQ(voxelBufferCopyBoxCuda(&t16, &s16, &part, offset), EngineOk);
    ASSERT_EQ(voxelBufferCopyBoxCuda(&t16, &s16, &slices, down), EngineOk);
    // The host repeats the copies in the same order. The boxes overlap in slices 1 and 2, where
    // the second copy wins, so part remains visible in slice 3 alone.
    for (const auto &[box, off] : {std::pair<VoxelBox, const int *>{part, offset}, {slices, down}}) {
        const BoxCopyArgs a{target.data(), samples.data(), PixelUInt16, PixelUInt16, {box.x0, box.y0, box.z0},
                            {box.x1, box.y1, box.z1}, {off[0], off[1], off[2]}, {n[0], n[1], n[2]}, {n[0], n[1], n[2]}};
        emulateGrid(boxCopyLaunchPlan(box), [&](int x, int y, int z) { copyBoxVoxel(a, x, y, z); });
    }
    ASSERT_EQ(voxelBufferToHostCuda(&t16, back.data()), EngineOk);
    EXPECT_EQ(back, target);

    // Resampling of floats.
    const int tn[3] = {4, 3, 2};
    CudaVoxelBuffer small;
    buffer(small, Pixel4Byte, tn[0], tn[1], tn[2]);
    const float scale[3] = {2.0f, 1.75f, 2.25f}, shift[3] = {0.5f, 0.25f, -0.5f};
    ASSERT_EQ(voxelBufferSubsampleCuda(&small, &f32, scale, shift, FilterCatmullRom), EngineOk);
    std::vector<float> resampled(size_t(tn[0]) * tn[1] * tn[2]), expected(resampled.size());
    ASSERT_EQ(voxelBufferToHostCuda(&small, resampled.data()), EngineOk);
    // 0 and 0.5 are the Catmull-Rom pair, matching the filter code given to the launcher. z = 0
    // maps to -0.5, so clamping at the lower edge is covered as well.
    subsampleOnGrid(expected, tn, floats, n, VoxelBox{0, 0, 0, tn[0] - 1, tn[1] - 1, tn[2] - 1}, scale, shift, 0.0f,
                    0.5f);
    // The tolerance grows with the value because the samples reach 65535: for an expected 50000 it
    // is about 500, while near 0 it is 0.01.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(resampled[i], expected[i], 1e-2f * (1.0f + std::fabs(expected[i]))) << i;
}

TEST_F(CudaVoxelsOnDevice, PointsAndTheClearReachTheVolume)
{
    const int nx = 7, ny = 5, nz = 4;
    VolumePtr v(volumeCreate());
    // Offset 100 and minimum -50 make the shift of 150 that the host records use further down.
    volumeSetValueOffset(v.get(), 100);
    volumeSetGeometry(v.get(), nx, ny, nz, 1, 1, 1);
    volumeSetValueRange(v.get(), -50, 2000);
    ASSERT_EQ(volumeUploadCuda(v.get(), ordinal), EngineOk);
    std::vector<uint16_t> voxels = patterned(nx, ny, nz, 2000);
    ASSERT_EQ(volumeWriteVoxelsCuda(v.get(), voxels.data()), EngineOk);
    std::vector<VoxelPointRecord> writes = {{1, 1, 1, 400}, {2, 2, 2, -300}, {6, 4, 3, 32000}, {7, 0, 0, 5}};
    ASSERT_EQ(volumeWritePointsCuda(v.get(), writes.data(), int(writes.size())), EngineOk);
    const HostVoxelSurface surface{voxels.data(), nx, ny, nz};
    const PointRecordArgs a{writes.data(), int(writes.size()), 150, -50, 2000};
    // Applies the writes to the host copy through the same body, so voxels becomes the expected
    // content of the device volume. The record at x = 7 is outside and changes nothing.
    for (int i = 0; i < a.count; ++i)
        writePointRecord(surface, a, i);
    std::vector<uint16_t> back(voxels.size());
    ASSERT_EQ(volumeReadVoxelsCuda(v.get(), back.data()), EngineOk);
    EXPECT_EQ(back, voxels);
    std::vector<VoxelPointRecord> reads = {{1, 1, 1, 0}, {0, 0, 0, 0}, {3, 2, 1, 0}, {-1, 0, 0, 0}};
    ASSERT_EQ(volumeReadPointsCuda(v.get(), reads.data(), int(reads.size())), EngineOk);
    // Point (1, 1, 1) gives back the 400 written above. Voxel 0 was not written and still stores
    // 13, so it reads as -137; the point outside reads as stored 0, which is -150.
    EXPECT_EQ(reads[0].value, 400);
    EXPECT_EQ(reads[1].value, voxels[0] - 150);
    EXPECT_EQ(reads[2].value, voxels[(size_t(1) * ny + 2) * nx + 3] - 150);
    EXPECT_EQ(reads[3].value, -150);
    ASSERT_EQ(volumeClearCuda(v.get()), EngineOk);
    ASSERT_EQ(volumeReadVoxelsCuda(v.get(), back.data()), EngineOk);
    // Clearing sets the stored samples to 0, which with this shift means the value -150, not the
    // value 0.
    EXPECT_EQ(back, std::vector<uint16_t>(back.size(), 0));
    volumeReleaseCuda(v.get());
}
#else
TEST(CudaVoxelBuffers, ThisBuildAnswersNotSupported)
{
    CudaVoxelBuffer b{PixelUInt16, 2, 2, 2, 0, nullptr, 0};
    const VoxelBox box{0, 0, 0, 1, 1, 1};
    const int offset[3] = {0, 0, 0};
    const float weights[1] = {1}, scale[3] = {1, 1, 1}, shift[3] = {0, 0, 0}, points[3] = {0, 0, 0};
    VoxelPointRecord record{0, 0, 0, 0};
    // One sample is enough, although the buffer is described as 2 x 2 x 2, because these calls
    // must return before copying anything.
    uint16_t value = 0;
    VolumePtr v(volumeCreate());
    // Each entry point has to answer without looking at its arguments: the buffer has no data and
    // serves as both source and target.
    const EngineStatus answers[] = {voxelBufferAllocCuda(&b),
                                    voxelBufferToHostCuda(&b, &value),
                                    voxelBufferFromHostCuda(&b, &value),
                                    voxelBufferCopyBoxCuda(&b, &b, &box, offset),
                                    voxelBufferFilterCuda(&b, &b, weights, 1),
                                    voxelBufferFilterInPlaceCuda(&b, &b, weights, 1),
                                    voxelBufferSubsampleCuda(&b, &b, scale, shift, FilterCatmullRom),
                                    voxelBufferSubsampleBoxCuda(&b, &b, &box, scale, shift, FilterCatmullRom),
                                    volumeClearCuda(v.get()),
                                    volumeReadPointsCuda(v.get(), &record, 1),
                                    volumeWritePointsCuda(v.get(), &record, 1),
                                    volumeReadPointValuesCuda(v.get(), points, &value, 1)};
    for (EngineStatus s : answers)
        EXPECT_EQ(s, EngineNotSupported);
    voxelBufferFreeCuda(&b);
    EXPECT_EQ(b.data, nullptr);
}
#endif

} // namespace
