/*
 * Checks how slices are resampled while a volume is built, and how a reduced image is scaled back
 * up. The table tests read the raw block a resample table comes in: one record per output sample,
 * followed by the weights those records point to. The build tests set geometry and options, attach
 * a device and append slices in order; samples read through storedAt are compared with values
 * worked out by hand. Tests that loop over a null and a started worker pool expect the same result
 * from both.
 */
#include "EngineTestSupport.h"

#include "engine/EnginePrivate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

const SampleData *entries(const void *table) { return static_cast<const SampleData *>(table); }
const float *weights(const void *table, int n)
{
    // The weights start right after the n records, so n must be the output count the table was
    // built with. A smaller n would read records as floats, a larger one would skip weights.
    return reinterpret_cast<const float *>(entries(table) + n);
}

// Table memory goes back through engineFree, not delete. unique_ptr does not run its deleter on
// null, so a refused table needs no extra check.
struct TableDeleter {
    void operator()(void *p) const { engineFree(nullptr, p); }
};
using TablePtr = std::unique_ptr<void, TableDeleter>;

} // namespace

TEST(ResampleTables, CountsFollowTheSpacings)
{
    // The count is floor(n * old / new) + 1: 100 * 1.5 / 0.5 = 300 gives 301, and 10 * 1 / 2 = 5
    // gives 6.
    EXPECT_EQ(resampledCount(100, 1.5, 0.5), 301);
    EXPECT_EQ(resampledCount(100, 1.0, 1.0 + 1e-8), 100);
    EXPECT_EQ(resampledCount(10, 1.0, 2.0), 6);
    // Equal gaps that match the new spacing keep the source count. The formula for uneven gaps
    // would give floor((0.5 + 1.5) / 0.5) + 1 = 5.
    const double equal[] = {0.5, 0.5, 0.5};
    EXPECT_EQ(resampledCountFromGaps(4, equal, 0.5), 4);
    const double gaps[] = {1, 1, 1, 4, 1, 1};
    // The mean gap is added to the sum of the gaps before dividing: 1.5 + 9 = 10.5 gives 11
    // outputs.
    EXPECT_EQ(resampledCountFromGaps(7, gaps, 1.0), int(std::floor((9.0 / 6 + 9) / 1.0)) + 1);
    EXPECT_EQ(resampledCountFromGaps(0, gaps, 1.0), 0);
}

TEST(ResampleTables, EntriesSumToOneAndEdgesTakeEdgeSamples)
{
    for (int filter : {FilterBox, FilterTriangle, FilterBSpline, FilterMitchell, FilterLanczos3}) {
        for (double newSpacing : {0.3, 0.5, 2.5}) {
            SCOPED_TRACE(std::to_string(filter) + " " + std::to_string(newSpacing));
            const int n = 40;
            const int m = resampledCount(n, 1.0, newSpacing);
            // Centres the output grid on the source extent. Spacing 0.3 gives 134 outputs spanning
            // 39.9 of 40, so the first sits at 0.05; spacings 0.5 and 2.5 span it exactly and
            // start at 0.
            const double start = (n - (m - 1) * newSpacing) / 2;
            int64_t size = 0;
            TablePtr t(resampleTableUniform(n, m, start, 1.0, newSpacing, filter, &size));
            ASSERT_TRUE(t);
            const SampleData *e = entries(t.get());
            const float *w = weights(t.get(), m);
            int64_t totalWeights = 0;
            for (int i = 0; i < m; ++i) {
                ASSERT_LE(e[i].first, e[i].last) << "every output has taps";
                EXPECT_GE(e[i].first, 0);
                EXPECT_LT(e[i].last, n);
                // Weights are packed in output order without gaps, so each index equals the number
                // of taps before it.
                EXPECT_EQ(e[i].weightIndex, totalWeights);
                float sum = 0;
                // Weights are counted from the entry's first sample, and last is inclusive, hence
                // the <=. A sum of one keeps constant data unchanged, also near the ends where a
                // filter reaches past the source.
                for (int j = 0; j <= e[i].last - e[i].first; ++j)
                    sum += w[e[i].weightIndex + j];
                EXPECT_NEAR(sum, 1.0f, 1e-5);
                totalWeights += e[i].last - e[i].first + 1;
            }
            EXPECT_EQ(size, int64_t(m) * int64_t(sizeof(SampleData)) + totalWeights * 4);
        }
    }
    EXPECT_EQ(resampleTableUniform(10, 20, 0, 1, 0.5, 1406, nullptr), nullptr);
    EXPECT_EQ(resampleTableUniform(10, 20, 0, 1, 0.5, 1408, nullptr), nullptr);
}

TEST(ResampleTables, TriangleUpsamplingAtTheEnds)
{
    TablePtr t(resampleTableUniform(100, 301, 0, 1.5, 0.5, FilterTriangle, nullptr));
    ASSERT_TRUE(t);
    const SampleData *e = entries(t.get());
    // Positions are measured from the edge of the first sample, so source centres run from 0.75 to
    // 149.25. Output 300 sits at 300 * 0.5 = 150, where the triangle reaches sample 99 but not 98,
    // and the lone tap is normalised to weight 1.
    EXPECT_EQ(e[0].first, 0);
    EXPECT_EQ(e[0].last, 0);
    EXPECT_EQ(e[300].first, 99);
    EXPECT_EQ(e[300].last, 99);
    EXPECT_FLOAT_EQ(weights(t.get(), 301)[e[300].weightIndex], 1.0f);
}

TEST(ResampleTables, BoxUpsamplingGivesTheFarEdgeItsEdgeSample)
{
    // Position N lies beyond the last source sample's cell; it takes that sample.
    TablePtr t(resampleTableUniform(10, 21, 0, 1.0, 0.5, FilterBox, nullptr));
    ASSERT_TRUE(t);
    const SampleData e = entries(t.get())[20];
    EXPECT_EQ(e.first, 9);
    EXPECT_EQ(e.last, 9);
}

TEST(ResampleTables, LongAxesKeepTheirIndices)
{
    const int n = 40000;
    TablePtr t(resampleTableUniform(n, n / 2 + 1, 0, 1.0, 2.0, FilterTriangle, nullptr));
    ASSERT_TRUE(t);
    // Output 19999 sits at source position 39998, so its taps have indices that a signed 16-bit
    // field could not hold.
    const SampleData e = entries(t.get())[n / 2 - 1];
    EXPECT_GT(e.first, 32767);
    EXPECT_LT(e.last, n);
}

TEST(VolumeBuild, ResamplingZKeepsARampLinear)
{
    WorkerPoolPtr pool = makeStartedPool(4);
    for (WorkerPool *p : {static_cast<WorkerPool *>(nullptr), pool.get()}) {
        const int nx = 6, ny = 5, nz = 100;
        VolumePtr v(volumeCreate());
        volumeSetValueOffset(v.get(), 1);
        volumeSetWorkerPool(v.get(), p);
        // The geometry gives the size and spacing that the new z spacing is measured against, so
        // it is set first: 100 * 1.5 / 0.5 + 1 = 301 slices.
        volumeSetGeometry(v.get(), nx, ny, nz, 0.5, 0.5, 1.5);
        volumeSetSpacing(v.get(), AxisZ, 0.5);
        volumeSetValueRange(v.get(), 0, 4000);
        ASSERT_EQ(volumeGetSize(v.get(), AxisZ), 301);
        ASSERT_EQ(volumeAttachDevice(v.get(), 0, 0), EngineOk);
        EXPECT_EQ(v->resampleX, nullptr);
        EXPECT_EQ(v->resampleY, nullptr);
        ASSERT_NE(v->resampleZ, nullptr);
        std::vector<uint16_t> slice(nx * ny);
        for (int z = 0; z < nz; ++z) {
            for (int i = 0; i < nx * ny; ++i)
                slice[size_t(i)] = uint16_t(10 * z + i % 3);
            ASSERT_EQ(volumeAppendSlice(v.get(), slice.data(), PixelUInt16), EngineOk) << z;
        }
        EXPECT_EQ(v->storedSlices, 301);
        EXPECT_EQ(v->finishedSlice, nullptr) << "building buffers are freed when done";
        EXPECT_EQ(volumeAppendSlice(v.get(), slice.data(), PixelUInt16), EngineNothingToDo);
        // Output k sits at source position k/3, i.e. between the centres 0.5 and 99.5 the value
        // is 10 (k/3 - 0.5) plus the in-plane pattern.
        for (int k = 2; k <= 298; ++k)
            for (int x = 0; x < nx; ++x) {
                // The last term is the value offset. For k = 150 and x = 2 this is 10 * 49.5 + 2 +
                // 1 = 498; the tolerance leaves room for rounding to whole stored values.
                const double expected = 10 * (k / 3.0 - 0.5) + x % 3 + 1;
                ASSERT_NEAR(storedAt(v.get(), x, 0, k), expected, 1.0) << k;
            }
        EXPECT_EQ(storedAt(v.get(), 0, 0, 0), 1);
        EXPECT_EQ(storedAt(v.get(), 0, 0, 300), 991);
    }
}

TEST(VolumeBuild, GapsInterpolateLinearlyAcrossAHoleWithAnyFilter)
{
    // Six gaps describe seven slices, and the positions are their running sum. The values are 100
    // * (position + 1), so they stay linear across the hole.
    const double gaps[] = {1, 1, 1, 4, 1, 1};
    const double positions[] = {0, 1, 2, 3, 7, 8, 9};
    const int values[] = {100, 200, 300, 400, 800, 900, 1000};
    for (int filter : {FilterBox, FilterTriangle, FilterBSpline, FilterMitchell, FilterLanczos3}) {
        SCOPED_TRACE(filter);
        const int m = resampledCountFromGaps(7, gaps, 0.5);
        TablePtr t(resampleTableFromGaps(7, m, gaps, 0.5, filter, nullptr));
        ASSERT_TRUE(t);
        const SampleData *e = entries(t.get());
        const float *w = weights(t.get(), m);
        // m is floor((1.5 + 9) / 0.5) + 1 = 22, so the grid is 10.5 long and starts at -0.75,
        // centred on the slices' span from 0 to 9.
        const double p0 = (9 - (m - 1) * 0.5) / 2;
        int inside = 0;
        for (int i = 0; i < m; ++i) {
            const double p = p0 + i * 0.5;
            if (p <= 3 || p >= 7)
                continue;
            inside += 1;
            ASSERT_EQ(e[i].first, 3);
            ASSERT_EQ(e[i].last, 4);
            double v = 0;
            for (int j = e[i].first; j <= e[i].last; ++j)
                v += w[e[i].weightIndex + j - e[i].first] * values[j];
            // At p = 3.25 the two weights are 0.9375 and 0.0625, giving 375 + 50 = 425.
            const double expected = 400 + (p - positions[3]) / 4 * 400;
            EXPECT_NEAR(v, expected, 1e-2) << p;
        }
        // Outputs from 3.25 to 6.75 make eight; the bound keeps the loop from passing with nothing
        // checked.
        EXPECT_GE(inside, 7);
    }
    // Built into a volume: every output inside the hole is the linear blend too.
    const int nx = 3, ny = 2;
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    volumeSetGeometryWithSliceGaps(v.get(), nx, ny, 7, 0.5, 0.5, gaps);
    // Geometry with gaps leaves no z spacing, so one has to be set before attaching.
    volumeSetSpacing(v.get(), AxisZ, 0.5);
    volumeSetValueRange(v.get(), 0, 2000);
    ASSERT_EQ(volumeAttachDevice(v.get(), 0, 0), EngineOk);
    for (int z = 0; z < 7; ++z) {
        std::vector<uint16_t> slice(nx * ny, uint16_t(values[z]));
        ASSERT_EQ(volumeAppendSlice(v.get(), slice.data(), PixelUInt16), EngineOk);
    }
    const int m = v->countZ;
    const double p0 = (9 - (m - 1) * 0.5) / 2;
    for (int k = 0; k < m; ++k) {
        const double p = p0 + k * 0.5;
        if (p > 3 && p < 7) {
            EXPECT_NEAR(storedAt(v.get(), 1, 1, k), 400 + (p - 3) * 100 + 1, 1.0) << p;
        }
    }
}

TEST(VolumeBuild, XYResamplingAndEqualSpacings)
{
    // Equal spacings store every slice as converted.
    std::vector<uint16_t> values(4 * 3 * 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(i * 3);
    VolumePtr v = makeVolume(4, 3, 2, values);
    ASSERT_TRUE(v);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(storedAt(v.get(), x, y, z), values[size_t(x + 4 * (y + 3 * z))] + 1);

    // x and y resampled at once: a constant slice stays constant.
    VolumePtr r(volumeCreate());
    volumeSetValueOffset(r.get(), 1);
    volumeSetGeometry(r.get(), 20, 16, 3, 1, 1, 1);
    // x grows to 20 / 0.5 + 1 = 41 samples while y shrinks to 16 / 2 + 1 = 9.
    volumeSetSpacing(r.get(), AxisX, 0.5);
    volumeSetSpacing(r.get(), AxisY, 2.0);
    volumeSetValueRange(r.get(), 0, 1000);
    ASSERT_EQ(volumeAttachDevice(r.get(), 0, 0), EngineOk);
    EXPECT_NE(r->xResampled, nullptr);
    // The weights of an output sum to one, so 321 survives both passes and is stored as 322 with
    // the offset.
    std::vector<uint16_t> slice(20 * 16, 321);
    for (int z = 0; z < 3; ++z)
        ASSERT_EQ(volumeAppendSlice(r.get(), slice.data(), PixelUInt16), EngineOk);
    ASSERT_EQ(r->countX, 41);
    ASSERT_EQ(r->countY, 9);
    for (int y = 0; y < r->countY; ++y)
        for (int x = 0; x < r->countX; ++x)
            ASSERT_EQ(storedAt(r.get(), x, y, 2), 322);
}

TEST(VolumeBuild, AppendAndAttachCodes)
{
    VolumePtr v(volumeCreate());
    volumeSetGeometry(v.get(), 4, 4, 3, 1, 1, 1);
    std::vector<uint16_t> slice(16, 5);
    EXPECT_EQ(volumeAppendSlice(v.get(), slice.data(), PixelUInt16), EngineNothingToDo)
        << "never attached";
    EXPECT_EQ(volumeAttachDevice(v.get(), 1, 1), EngineInvalidArgument);
    EXPECT_EQ(volumeGetDevice(v.get()), -1);
    EXPECT_EQ(volumeAttachDevice(v.get(), -1, -1), EngineInvalidArgument);
    EXPECT_EQ(volumeAttachDevice(v.get(), 1, 0), EngineOk);
    EXPECT_EQ(volumeGetDevice(v.get()), 0);
    // A refused format must not use up a slice: the three good appends that follow all succeed,
    // and the fourth finds the volume full.
    EXPECT_EQ(volumeAppendSlice(v.get(), slice.data(), Pixel4Byte), EngineInvalidArgument);
    EXPECT_EQ(volumeAppendSlice(v.get(), slice.data(), 100), EngineInvalidArgument);
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(volumeAppendSlice(v.get(), slice.data(), PixelUInt16), EngineOk);
    EXPECT_EQ(volumeAppendSlice(v.get(), slice.data(), PixelUInt16), EngineNothingToDo);

    VolumePtr thin(volumeCreate());
    // With a single row along y, attaching reports nothing to do and allocates no storage.
    volumeSetGeometry(thin.get(), 4, 1, 3, 1, 1, 1);
    EXPECT_EQ(volumeAttachDevice(thin.get(), 0, 0), EngineNothingToDo);
    EXPECT_EQ(volumeGetDevice(thin.get()), -1);
    EXPECT_EQ(thin->storage, nullptr);
}

namespace {

// Frees the tables on every way out of a test, including the early return of a failed ASSERT. The
// record starts zeroed because the destructor runs even if building failed before filling it.
struct ImageTables {
    ImageResampleData data{};
    ~ImageTables() { imageResampleTablesFree(&data); }
};

// Called from the pool's threads.
int cancelAfter(void *user)
{
    // fetch_sub returns the count before the decrement, so a counter of 5 lets five calls through
    // and the sixth returns 1 to cancel. It is atomic because threads may decrement it at the same
    // time.
    return static_cast<std::atomic<int> *>(user)->fetch_sub(1) <= 0;
}

} // namespace

TEST(ImageUpscale, ConstantImageUpscalesUnchanged)
{
    WorkerPoolPtr pool = makeStartedPool(3);
    const int w = 37, h = 23;
    const double s = 0.5;
    const int rw = int(std::ceil(w * s)), rh = int(std::ceil(h * s));
    ImageTables tables;
    // Full rows are 156 bytes, 148 of pixels and 8 of padding, so confusing width with stride
    // would shift the rows. Reduced rows are packed.
    ASSERT_EQ(imageResampleTablesBuild(w, h, 4 * w + 8, rw, rh, s, &tables.data), EngineOk);
    EXPECT_EQ(tables.data.reducedBytesPerLine, 4 * rw);
    EXPECT_EQ(tables.data.fullBytesPerLine, 4 * w + 8);
    std::vector<uint8_t> reduced(size_t(rw * rh * 4));
    for (size_t i = 0; i < reduced.size(); i += 4) {
        reduced[i] = 40;
        reduced[i + 1] = 90;
        reduced[i + 2] = 120;
        reduced[i + 3] = 200;
    }
    for (WorkerPool *p : {static_cast<WorkerPool *>(nullptr), pool.get()}) {
        // Zeroed for each pass because upscaling composites: over zero, the values come out
        // unchanged although alpha is 200.
        std::vector<uint8_t> output(size_t((4 * w + 8) * h), 0);
        ASSERT_EQ(workerPoolUpscaleImage(p, nullptr, nullptr, &tables.data, reduced.data(), output.data()),
                  EngineOk);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t *px = output.data() + y * (4 * w + 8) + 4 * x;
                ASSERT_EQ(px[0], 40);
                ASSERT_EQ(px[1], 90);
                ASSERT_EQ(px[2], 120);
                ASSERT_EQ(px[3], 200);
            }
    }
    // Composited over what the output holds: new = value + old (1 - alpha / 255).
    std::vector<uint8_t> output(size_t((4 * w + 8) * h), 100);
    ASSERT_EQ(workerPoolUpscaleImage(nullptr, nullptr, nullptr, &tables.data, reduced.data(), output.data()),
              EngineOk);
    // Colour is not multiplied by alpha here, so it counts as premultiplied: 40 + 21.57 rounds to
    // 62. The alpha byte follows the same rule, 200 + 21.57 giving 222.
    EXPECT_EQ(output[0], uint8_t(40 + 100 * (1 - 200 / 255.0) + 0.5));
    EXPECT_EQ(output[3], uint8_t(200 + 100 * (1 - 200 / 255.0) + 0.5));

    std::atomic<int> calls{5};
    EXPECT_EQ(workerPoolUpscaleImage(pool.get(), cancelAfter, &calls, &tables.data, reduced.data(),
                                     output.data()),
              EngineCancelled);
}

// The building buffers live in the memory of the volume's device: the finished slice, copied to
// the host half way through a build, is the last output slice stored.
TEST(VolumeBuild, BuildingBuffersCopyToTheHost)
{
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    ASSERT_EQ(volumeSetGeometry(v.get(), 6, 5, 10, 1, 1, 2), EngineOk);
    // Ten slices 2 apart at spacing 1 give 21 outputs, so after four inputs some are stored and
    // the build still holds its buffers.
    ASSERT_EQ(volumeSetSpacing(v.get(), AxisZ, 1), EngineOk);
    ASSERT_EQ(volumeSetValueRange(v.get(), 0, 1000), EngineOk);
    ASSERT_EQ(volumeAttachDevice(v.get(), 0, 0), EngineOk);
    std::vector<uint16_t> slice(30);
    for (int z = 0; z < 4; ++z) {
        for (int i = 0; i < 30; ++i)
            slice[size_t(i)] = uint16_t(7 * i + 50 * z);
        ASSERT_EQ(volumeAppendSlice(v.get(), slice.data(), PixelUInt16), EngineOk);
    }
    ASSERT_GT(v->storedSlices, 0);
    ASSERT_NE(v->finishedSlice, nullptr);
    // The samples reach at most 7 * 29 + 150 = 353, so an entry left at 0xffff was not copied.
    std::vector<uint16_t> host(30, 0xffff);
    ASSERT_EQ(volumeCopyToHost(v.get(), host.data(), v->finishedSlice, 30), EngineOk);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(host[size_t(y * 6 + x)], storedAt(v.get(), x, y, v->storedSlices - 1)) << x << " " << y;

    // Eight bytes hold four 16-bit samples; the copies below take their length in samples.
    uint16_t *block = static_cast<uint16_t *>(volumeAllocDeviceBuffer(v.get(), 8));
    ASSERT_NE(block, nullptr);
    const uint16_t samples[4] = {1, 2, 3, 65535};
    std::copy(samples, samples + 4, block);
    uint16_t back[4] = {};
    EXPECT_EQ(volumeCopyToHost(v.get(), back, block, 4), EngineOk);
    EXPECT_TRUE(std::equal(samples, samples + 4, back));
    EXPECT_EQ(volumeCopyToHost(v.get(), back, block, -1), EngineInvalidArgument);
    // Released through the volume that allocated it, so before v goes out of scope.
    volumeFreeDeviceBuffer(v.get(), block);
}
