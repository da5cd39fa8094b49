// The device's histogram, statistics, correlation, visible-voxel and pick bodies over emulated
// grids and blocks, against the CPU twins on the same volumes and masks.

#include "engine/cuda/CudaAnalysis.h"

#include "CudaTestSupport.h"

#include "engine/EngineCuda.h"
#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Repeatable for a given seed: the unsigned multiplication wraps at 32 bits. The low bits of such
// a generator repeat after short periods, so higher bits are folded into them.
std::vector<uint32_t> randomBits(int64_t words, unsigned seed)
{
    std::vector<uint32_t> bits(static_cast<size_t>(words));
    unsigned s = seed;
    for (auto &w : bits) {
        s = s * 1664525u + 1013904223u;
        w = s ^ (s >> 7);
    }
    return bits;
}

TEST(CudaHistogram, PlansSharedWindowsUpTo8168BinsAndOneGlobalLaunchAbove)
{
    struct Launch {
        bool shared;
        int first, bins;
    };
    // A shared window holds 4084 bins, so 4085 bins need a second window for the single bin 4084,
    // and 8168 fill two exactly. One bin more switches to a single global launch over the whole
    // range.
    struct Case {
        int bins;
        std::vector<Launch> launches;
    } cases[] = {
        {1, {{true, 0, 1}}},
        {4084, {{true, 0, 4084}}},
        {4085, {{true, 0, 4084}, {true, 4084, 1}}},
        {8168, {{true, 0, 4084}, {true, 4084, 4084}}},
        {8169, {{false, 0, 8169}}},
        {65536, {{false, 0, 65536}}},
    };
    for (const Case &c : cases) {
        HistogramLaunch out[3];
        const int n = histogramLaunches(c.bins, 70, 40, out);
        ASSERT_EQ(n, int(c.launches.size())) << c.bins;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].shared, c.launches[size_t(i)].shared) << c.bins;
            EXPECT_EQ(out[i].firstBin, c.launches[size_t(i)].first) << c.bins;
            EXPECT_EQ(out[i].bins, c.launches[size_t(i)].bins) << c.bins;
            // The grid covers the 70 by 40 plane with square blocks, rounded up: side 32 gives 3
            // by 2 blocks, side 8 gives 9 by 5.
            const int side = out[i].shared ? 32 : 8;
            EXPECT_EQ(out[i].plan.block.x, side);
            EXPECT_EQ(out[i].plan.grid.x, (70 - 1) / side + 1);
            EXPECT_EQ(out[i].plan.grid.y, (40 - 1) / side + 1);
        }
    }
}

TEST(CudaHistogram, CountsEqualTheCpuWithAndWithoutARegion)
{
    VolumePtr v = makeRandomVolume(23, 13, 7, 11, 9000);
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    const ElementReader<HostVolumeSampler> reader{samplerOver(voxels, v.get(), VolumeTextureElement)};
    const std::vector<uint32_t> region = randomBits(v->maskWordCount, 5);
    // Distance from a value as the caller names it to the element stored in the volume. The ranges
    // and result bins stay in the caller's scale; histogramRow gets its window in stored elements.
    const int shift = v->offset - v->minimum;
    // The lengths are 4084, 4085, 8169, 8169 and 21 bins: one full shared window, two windows, the
    // global launch from zero and from an offset, and a narrow range that leaves out most values.
    struct Range {
        int first, last;
    } ranges[] = {{0, 4083}, {100, 4184}, {0, 8168}, {2000, 10168}, {500, 520}};
    for (const Range &r : ranges)
        for (const uint32_t *bits : {static_cast<const uint32_t *>(nullptr), region.data()}) {
            SCOPED_TRACE(r.last - r.first + 1);
            const int count = r.last - r.first + 1;
            // Starts at 7 so that the CPU function is seen to overwrite its output instead of
            // adding to it. The device side does add, run by run, and therefore starts at 0.
            std::vector<uint32_t> cpu(size_t(count), 7);
            ASSERT_EQ(volumeComputeHistogramInMask(v.get(), cpu.data(), r.first, r.last, bits), EngineOk);
            std::vector<uint32_t> device(size_t(count), 0);
            HistogramLaunch launches[3];
            const int n = histogramLaunches(count, v->countY, v->countZ, launches);
            const int lowest = r.first + shift;
            for (int i = 0; i < n; ++i) {
                const HistogramLaunch &l = launches[i];
                // Both ends of the window are included. For the range 100 to 4184 the second
                // launch has firstBin 4084 and one bin, so lo and hi are both 4184 + shift.
                const int lo = lowest + l.firstBin, hi = lo + l.bins - 1;
                // One emulated thread walks one row along x, picked by y and z. The bins it
                // reports count from its window's start, hence firstBin is added again below.
                emulateGrid(l.plan, [&](int y, int z, int) {
                    histogramRow(reader, v->countX, v->countY, v->countZ, y, z, lo, hi, bits, int(v->maskRowWords),
                                 [&](int bin, int run) {
                                     // A fatal assertion leaves only this lambda, which is enough
                                     // to skip the write with the bad index; the grid goes on.
                                     ASSERT_LT(bin, l.shared ? HistogramSharedBins : l.bins);
                                     device[size_t(l.firstBin + bin)] += uint32_t(run);
                                 });
                });
            }
            EXPECT_EQ(device, cpu) << (bits ? "in the region" : "whole volume");
        }
}

// The device's statistics of a mask: per-block records merged by the tree, then on the host.
VoxelsStatistics statisticsOnGrid(const Volume *v, const std::vector<uint16_t> &voxels, const MaskLayer *mask,
                                  float threshold)
{
    const ElementReader<HostVolumeSampler> reader{samplerOver(voxels, v, VolumeTextureElement)};
    // The mask's opacity table is passed from its second entry on, as in the visible-voxel calls
    // below, while the pick gets opacitySum unshifted.
    const StatisticsArgs a{{v->countX, v->countY, v->countZ}, mask->bitmap, int(v->maskRowWords), mask->opacity + 1,
                           threshold};
    const LaunchPlan plan = statisticsLaunchPlan(v->countX, v->countY, v->countZ);
    // One record per thread of a block, used again for the next block. They must be merged before
    // that block starts, which the second callback does.
    std::vector<VoxelsStatistics> records(256);
    VoxelsStatistics merged = emptyStatistics();
    emulateBlocks(
        plan, [&](int t, int x, int y, int z) { records[size_t(t)] = statisticsRun(reader, a, x, y, z); },
        [&](int) {
            // Eight rounds, from 128 down to 1, gather the 256 records in records[0]. A round must
            // be complete for all threads before the next begins, because the next one reads what
            // this one merged; a kernel needs a barrier at that point.
            for (int half = 128; half > 0; half /= 2)
                for (int t = 0; t < 256; ++t)
                    statisticsTreeStep(records.data(), t, half);
            merged = voxelsStatisticsMerge(merged, records[0]);
        });
    return merged;
}

// Compares without a tolerance, the sums included: the order in which blocks and threads are
// merged must not change the result.
void expectSameStatistics(const VoxelsStatistics &a, const VoxelsStatistics &b)
{
    EXPECT_EQ(a.sum, b.sum);
    EXPECT_EQ(a.sumOfSquares, b.sumOfSquares);
    EXPECT_EQ(a.minimum, b.minimum);
    EXPECT_EQ(a.maximum, b.maximum);
    EXPECT_EQ(a.count, b.count);
}

TEST(CudaStatistics, EqualTheCpuAndAllRemovedIsEmpty)
{
    WorkerPoolPtr pool = makeStartedPool(3);
    VolumePtr v = makeRandomVolume(45, 19, 11, 21, 300, pool.get());
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    ScenePtr scene(sceneCreate(nullptr));
    sceneSetWorkerPool(scene.get(), pool.get());
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    // Values divisible by 3 get a NaN opacity, the others 0.5 or 1. The threshold of 0.5 used
    // below falls exactly on one of them, so both sides have to agree on equality as well as on
    // NaN.
    for (int value = 0; value <= 300; ++value)
        ASSERT_EQ(sceneSetMaskOpacity(scene.get(), 0, 0, value, value % 3 == 0 ? std::nanf("") : float(value % 3) / 2),
                  EngineOk);
    // Taken once and used across the subtractions below. statisticsOnGrid reads the bitmap through
    // it at each call and so sees the bits removed in between.
    const MaskLayer *mask = scene->layers[0].masks[0];
    for (bool removing : {false, true}) {
        SCOPED_TRACE(removing);
        if (removing) {
            const std::vector<uint32_t> bits = randomBits(v->maskWordCount, 9);
            ASSERT_EQ(sceneSubtractMaskBits(scene.get(), v.get(), 0, bits.data(), nullptr, 0), EngineOk);
        }
        VoxelsStatistics cpu;
        ASSERT_EQ(sceneGetMaskStatisticsCpu(scene.get(), 0, 0, 0.5f, &cpu), EngineOk);
        // Makes sure that the comparison is not between two empty records.
        EXPECT_GT(cpu.count, 0);
        expectSameStatistics(statisticsOnGrid(v.get(), voxels, mask, 0.5f), cpu);
    }
    const std::vector<uint32_t> all(size_t(v->maskWordCount), 0xffffffffu);
    ASSERT_EQ(sceneSubtractMaskBits(scene.get(), v.get(), 0, all.data(), nullptr, 0), EngineOk);
    const VoxelsStatistics none = statisticsOnGrid(v.get(), voxels, mask, 0.0f);
    // The empty record has its minimum above and its maximum below any 16-bit element, so the
    // first real voxel replaces both and merging an empty record changes nothing.
    expectSameStatistics(none, VoxelsStatistics{0, 0, 65536, -1, 0});
    // The engine turns an empty record into status 8 on either device.
    double mn;
    EXPECT_EQ(sceneGetMaskStatistics(scene.get(), 0, 0, 0, &mn, nullptr, nullptr, nullptr), EngineEmptyResult);
}

// The device's correlation of two volumes under a map, reduced by blocks as the kernel does.
double correlationOnGrid(const HostVolumeSampler &ref, const HostVolumeSampler &other, int kind, float fraction,
                         const float map[12])
{
    CorrelationArgs a{};
    a.kind = kind;
    const int refSize[3] = {ref.nx, ref.ny, ref.nz}, otherSize[3] = {other.nx, other.ny, other.nz};
    for (int k = 0; k < 3; ++k) {
        a.refSize[k] = refSize[k];
        a.otherSize[k] = otherSize[k];
        // Samples along an axis, rounded up: 18 voxels at a fraction of 0.3 give 6 samples, with a
        // step of about 3.33 voxels.
        a.threads[k] = int(std::ceil(double(refSize[k]) * fraction));
    }
    for (int k = 0; k < 12; ++k)
        a.map[k] = map[k];
    a.step = 1.0f / fraction;
    std::vector<PartialCorrelation> records(256);
    PartialCorrelation sums{};
    emulateBlocks(
        correlationLaunchPlan(a),
        [&](int t, int i, int j, int k) {
            // Blocks are whole, so some threads lie beyond the last sample. They must store an
            // empty record, or the one left from the previous block would be added a second time.
            records[size_t(t)] = i < a.threads[0] && j < a.threads[1] && k < a.threads[2]
                                     ? correlationSample(ref, other, a, i, j, k)
                                     : PartialCorrelation{};
        },
        [&](int) {
            for (int half = 128; half > 0; half /= 2)
                for (int t = 0; t < 256; ++t)
                    correlationTreeStep(records.data(), t, half);
            sums = partialCorrelationMerge(sums, records[0]);
        });
    return partialCorrelationCoefficient(sums);
}

TEST(CudaCorrelation, ALayerWithItselfGivesOneAndAConstantLayerMinusInfinity)
{
    // Three rows of four, the last column being the translation, so a point maps to itself.
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    VolumePtr v = makeRandomVolume(20, 18, 14, 3, 500);
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    const HostVolumeSampler s = samplerOver(voxels, v.get(), VolumeTextureNormalizedClamp);
    for (int kind : {int(CorrelationValues), int(CorrelationGradients)})
        for (float fraction : {1.0f, 0.5f, 0.3f})
            EXPECT_NEAR(correlationOnGrid(s, s, kind, fraction, identity), 1.0, 1e-9) << kind << " " << fraction;
    // A constant volume has no spread, so the coefficient would divide by zero; minus infinity is
    // the agreed result for that.
    VolumePtr flat = makeVolume(20, 18, 14, std::vector<uint16_t>(20 * 18 * 14, 7), 0, 500);
    const std::vector<uint16_t> flatVoxels = linearVoxels(flat.get());
    const HostVolumeSampler f = samplerOver(flatVoxels, flat.get(), VolumeTextureNormalizedClamp);
    const double r = correlationOnGrid(s, f, CorrelationValues, 0.5f, identity);
    EXPECT_TRUE(std::isinf(r) && r < 0);
    // The coefficient both devices share: no samples, or no spread, is minus infinity.
    EXPECT_TRUE(std::isinf(partialCorrelationCoefficient(PartialCorrelation{})));
    // The fields are the two sums, the sum of products, the two sums of squares and the count.
    // With n = 3 the covariance term is 3 * 14 - 6 * 6 = 6 and both variance terms are 6 too,
    // which gives 1.
    EXPECT_NEAR(partialCorrelationCoefficient(PartialCorrelation{6, 6, 14, 14, 14, 3}), 1.0, 1e-12) << "1, 2, 3 twice";
    // The products 3 + 4 + 3 add up to 10, so the covariance term is 3 * 10 - 36 = -6 against
    // variance terms of 6, which gives -1.
    EXPECT_NEAR(partialCorrelationCoefficient(PartialCorrelation{6, 6, 10, 14, 14, 3}), -1.0, 1e-12) << "1, 2, 3 against 3, 2, 1";
}

// A 20^3 volume of 0 with a block of 100 at x >= 12, opaque from 50 up, tables built.
struct BlockScene {
    VolumePtr volume;
    ScenePtr scene;
    std::vector<uint16_t> voxels;
    BlockScene()
    {
        // x runs fastest, then y, then z, the layout that makeVolume is given here.
        std::vector<uint16_t> values(20 * 20 * 20, 0);
        for (int z = 0; z < 20; ++z)
            for (int y = 0; y < 20; ++y)
                for (int x = 12; x < 20; ++x)
                    values[size_t(x + 20 * (y + 20 * z))] = 100;
        volume = makeVolume(20, 20, 20, values, 0, 200);
        scene.reset(sceneCreate(nullptr));
        sceneSetOption(scene.get(), OptionNoOctrees);
        sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr);
        // Opacity jumps at 50, halfway between the two voxel values. Interpolated between x 11 (0)
        // and x 12 (100), the value reaches 50 at 11.5, which is where the pick test expects the
        // block's face.
        for (int v = 0; v <= 200; ++v)
            sceneSetMaskOpacity(scene.get(), 0, 0, v, v >= 50 ? 1.0f : 0.0f);
        voxels = linearVoxels(volume.get());
    }
    // Takes six floats per segment, start then end, and returns for each the fraction of the way
    // at which it hits, or -1 for a miss.
    std::vector<float> pickOnGrid(const std::vector<float> &segments)
    {
        // Must come before opacitySum is read below, since the constructor sets opacities but does
        // not ask for the tables.
        EXPECT_EQ(maskEnsureTables(scene.get(), 0, 0), EngineOk);
        const MaskLayer *m = scene->layers[0].masks[0];
        const int count = int(segments.size() / 6);
        // Neither a miss (-1) nor a fraction from 0 to 1 can be 5, so a segment that was never
        // processed stands out.
        std::vector<float> fractions(size_t(count), 5.0f);
        const PickArgs a{{20, 20, 20}, m->bitmap, int(volume->maskRowWords), m->opacitySum, 0.01f,
                         count, segments.data(), fractions.data()};
        const HostVolumeSampler s = samplerOver(voxels, volume.get(), VolumeTextureNormalizedBorder);
        // The plan launches whole blocks, so i can run past the last segment; the guard keeps
        // those threads from reading and writing out of bounds.
        emulateGrid(pickLaunchPlan(count), [&](int i, int, int) {
            if (i < count)
                fractions[size_t(i)] = pickSegment(s, a, i);
        });
        return fractions;
    }
};

TEST(CudaPick, ZeroLengthMissesAndASharpBlockIsHitWithinAVoxelOfTheCpu)
{
    BlockScene b;
    const std::vector<float> segments = {
        4, 4, 4, 4, 4, 4,            // length 0
        2, 7.3f, 9.6f, 19, 7.3f, 9.6f, // along x into the block's face at 11.5
        1, 1, 1, 18, 15, 12,          // oblique
        19, 3, 3, 2, 17, 16,          // leaving the block
        1, 1, 1, 8, 1, 1,             // away from the block
    };
    const std::vector<float> device = b.pickOnGrid(segments);
    EXPECT_EQ(device[0], -1.0f);
    EXPECT_EQ(device[4], -1.0f);
    for (size_t i = 1; i < device.size(); ++i) {
        const float *p = segments.data() + 6 * i;
        const float cpu = scenePickSegmentsCpu(b.scene.get(), 0, 0, 0.01f, p, p + 3);
        // Turns a difference of fractions into a distance in voxels, so that one tolerance suits
        // short and long segments.
        const double length = std::sqrt(double(p[3] - p[0]) * (p[3] - p[0]) + double(p[4] - p[1]) * (p[4] - p[1]) +
                                        double(p[5] - p[2]) * (p[5] - p[2]));
        // A miss has no position to compare, so the two sides must agree on it exactly.
        if (cpu < 0) {
            EXPECT_EQ(device[i], -1.0f) << i;
            continue;
        }
        ASSERT_GE(device[i], 0.0f) << i;
        EXPECT_LE(std::fabs(double(device[i]) - cpu) * length, 1.0) << "segment " << i;
    }
    // Segment 1 runs from x 2 over 17 voxels, so a hit at 11.5 is a fraction of about 0.56.
    EXPECT_NEAR(device[1] * 17 + 2, 11.5, 1.0);
}

TEST(CudaPick, StartingInARisingRegionTheFirstPresentPairHits)
{
    BlockScene b;
    // Six voxels long and entirely inside the block, so a step of one voxel is a sixth of the way.
    const std::vector<float> inside = {13, 5, 5, 19, 5, 5};
    EXPECT_EQ(b.pickOnGrid(inside)[0], 0.0f) << "the block from the first step";
    // Voxels 13 and 14 of the row removed: steps 0 (13 to 14) and 1 (14 to 15) lack a sample.
    const VoxelBox front{13, 5, 5, 14, 5, 5};
    // The box to remove is two voxels in a single row, so one word holds all of its bits.
    const uint32_t ones = 0xffffffffu;
    ASSERT_EQ(sceneSubtractMaskBoxBits(b.scene.get(), 0, 0, &ones, &front, nullptr), EngineOk);
    // Step 2, from x 15 to 16, is the first with both samples present, and it starts at (15 - 13)
    // / 6.
    EXPECT_FLOAT_EQ(b.pickOnGrid(inside)[0], 2.0f / 6.0f);
}

// Visible voxels of a raw volume with zeros (a stored 0 is "nothing").
struct RawVolume {
    int size[3];
    std::vector<uint16_t> voxels;
    // The sampler points into voxels, so this object must outlive it and the vector must not be
    // resized meanwhile.
    HostVolumeSampler sampler() const
    {
        return HostVolumeSampler{voxels.data(), size[0], size[1], size[2], VolumeTextureElement};
    }
};

// About a quarter of the voxels become 0 and the rest 1 to 50. The seed is fixed and the higher
// bits are used, as the low ones are less random.
RawVolume rawWithZeros(int nx, int ny, int nz)
{
    RawVolume r{{nx, ny, nz}, std::vector<uint16_t>(size_t(nx) * ny * nz)};
    unsigned s = 17;
    for (auto &v : r.voxels) {
        s = s * 1664525u + 1013904223u;
        v = (s >> 13) % 4 == 0 ? 0 : uint16_t(1 + (s >> 17) % 50);
    }
    return r;
}

// Rows of the box, chunk by chunk as the launcher runs them.
std::vector<uint32_t> visibleRowsOnGrid(const RawVolume &raw, const VisibleArgs &a, int rowWords, int perChunk)
{
    const ElementReader<HostVolumeSampler> reader{raw.sampler()};
    const int slices = a.box.z1 - a.box.z0 + 1, rows = a.box.y1 - a.box.y0 + 1;
    // A word that no chunk copies keeps this pattern and fails the comparison. The chunk's own
    // buffer starts at 0.
    std::vector<uint32_t> out(size_t(slices) * rows * rowWords, 0xdeadbeefu);
    for (int first = 0; first < slices; first += perChunk) {
        const int n = std::min(perChunk, slices - first);
        std::vector<uint32_t> chunk(size_t(n) * rows * rowWords, 0);
        // row and slice count from the start of the chunk, whose buffer holds only n slices; first
        // tells visibleRow where in the box they belong.
        emulateGrid(visibleRowsLaunchPlan(rows, n), [&](int row, int slice, int) {
            visibleRow(reader, a, chunk.data(), rowWords, first, n, row, slice);
        });
        // With 7 rows of 2 words, the chunk that starts at slice 3 lands at word 3 * 7 * 2 = 42.
        std::copy(chunk.begin(), chunk.end(), out.begin() + ptrdiff_t(first) * rows * rowWords);
    }
    return out;
}

TEST(CudaVisibleVoxels, ChunksCoverEverySliceOfABoxAwayFromZeroAndStoredZeroIsNeverVisible)
{
    const RawVolume raw = rawWithZeros(40, 9, 12);
    // Every element is fully opaque, so a stored 0 or a place outside the box is the only reason
    // for a clear bit.
    const std::vector<float> opaque(65536, 1.0f);
    const VoxelBox box{3, 1, 4, 37, 7, 10};
    // x 3 to 37 is 35 voxels, which takes two words a row; y 1 to 7 and z 4 to 10 give seven rows
    // and seven slices.
    const int rowWords = 2, rows = 7, slices = 7;
    const int64_t sliceBytes = int64_t(rows) * rowWords * 4;
    // The chunk plan halves while the allocation fails.
    struct Plan {
        int64_t limit;
        int slices;
    } plans[] = {{7 * sliceBytes, 7}, {6 * sliceBytes, 3}, {3 * sliceBytes, 3}, {2 * sliceBytes, 1}, {sliceBytes - 1, 0}};
    // Integer halving tries 7, 3, then 1 slices. Room for 6 slices therefore yields 3, room for 2
    // yields 1, and 0 means that not even one slice fits.
    for (const Plan &p : plans)
        EXPECT_EQ(visibleChunkSlices(slices, rows, rowWords, [&](int64_t bytes) { return bytes <= p.limit; }), p.slices)
            << p.limit;
    const VisibleArgs a{{40, 9, 12}, opaque.data(), 0.5f, 0.0f, box};
    const std::vector<uint32_t> whole = visibleRowsOnGrid(raw, a, rowWords, 7);
    EXPECT_EQ(visibleRowsOnGrid(raw, a, rowWords, 3), whole) << "three chunks: 3, 3 and 1 slices";
    EXPECT_EQ(visibleRowsOnGrid(raw, a, rowWords, 1), whole);
    for (int z = box.z0; z <= box.z1; ++z)
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x < box.x0 + 32 * rowWords; ++x) {
                // Rows start on a word boundary, 64 bits apart. Voxel (4, 2, 5) is row 1 of slice
                // 1, so its bit is (7 + 1) * 64 + 1 = 513. The loop runs on past x1 to check that
                // the 29 padding bits stay clear.
                const int64_t bit = (int64_t(z - box.z0) * rows + (y - box.y0)) * rowWords * 32 + (x - box.x0);
                const bool visible = x <= box.x1 && raw.voxels[(size_t(z) * 9 + y) * 40 + x] != 0;
                ASSERT_EQ(bitAt(whole, bit), visible) << x << " " << y << " " << z;
            }
    // The mask's gradient threshold weighs the opacity: flat inner voxels fade, edges stay.
    RawVolume step{{8, 4, 4}, std::vector<uint16_t>(8 * 4 * 4, 10)};
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 4; x < 8; ++x)
                step.voxels[(size_t(z) * 4 + y) * 8 + x] = 90;
    const VoxelBox all{0, 0, 0, 7, 3, 3};
    const VisibleArgs weighed{{8, 4, 4}, opaque.data(), 0.5f, 40.0f, all};
    // Half the difference between the neighbours along x is (90 - 10) / 2 = 40 at x 3 and x 4,
    // which sets bits 3 and 4, or 0x18. Rows on the volume's faces must give the same, so what
    // lies outside may not add a gradient.
    const std::vector<uint32_t> edges = visibleRowsOnGrid(step, weighed, 1, 4);
    for (const uint32_t row : edges)
        EXPECT_EQ(row, 0x18u) << "x 3 and 4 have a gradient of 40, the others none";
}

TEST(CudaVisibleVoxels, WithoutAGradientThresholdTheyEqualTheCpuAboveStoredZero)
{
    WorkerPoolPtr pool = makeStartedPool(2);
    VolumePtr v = makeRandomVolume(37, 11, 9, 8, 100, pool.get());
    ScenePtr scene(sceneCreate(nullptr));
    sceneSetWorkerPool(scene.get(), pool.get());
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    // Opacities go from 0 to 1 in tenths. Value 9 gives 333 % 11 = 3, and 3 / 10 is the same float
    // as the 0.3f threshold used below, so equality is covered too.
    for (int value = 0; value <= 100; ++value)
        ASSERT_EQ(sceneSetMaskOpacity(scene.get(), 0, 0, value, float((value * 37) % 11) / 10), EngineOk);
    const MaskLayer *mask = scene->layers[0].masks[0];
    const std::vector<uint16_t> voxels = linearVoxels(v.get());
    const RawVolume raw{{37, 11, 9}, voxels};
    const ElementReader<HostVolumeSampler> reader{raw.sampler()};
    // Rows of a box inside the volume.
    const VoxelBox box{2, 1, 1, 30, 10, 8};
    // x 2 to 30 is 29 voxels, one word per row, for 10 rows and 8 slices. The filler shows that
    // the CPU writes whole words, their three unused bits included.
    std::vector<uint32_t> cpuRows(size_t(10) * 8, 0xdeadu);
    ASSERT_EQ(sceneReadVisibleVoxels(scene.get(), nullptr, 0, 0, 0.3f, cpuRows.data(), &box, 32), EngineOk);
    const VisibleArgs rowsArgs{{37, 11, 9}, mask->opacity + 1, 0.3f, 0.0f, box};
    EXPECT_EQ(visibleRowsOnGrid(raw, rowsArgs, 1, 8), cpuRows);
    // The packed form of a box reaching outside the volume.
    const VoxelBox wide{-2, 3, 5, 38, 9, 11};
    // 41 * 7 * 7 = 2009 voxels are packed without padding between rows, so rows begin in the
    // middle of words. They take 63 words, the last with seven unused bits.
    const int64_t voxelsInBox = int64_t(41) * 7 * 7;
    std::vector<uint32_t> cpuBits(size_t((voxelsInBox - 1) / 32 + 1), 0xdeadu);
    ASSERT_EQ(sceneReadVisibleVoxelsInBox(scene.get(), nullptr, 0, 0, 0.3f, cpuBits.data(), &wide), EngineOk);
    std::vector<uint32_t> device(cpuBits.size(), 0);
    const VisibleArgs boxArgs{{37, 11, 9}, mask->opacity + 1, 0.3f, 0.0f, wide};
    emulateGrid(visibleBoxLaunchPlan(voxelsInBox), [&](int word, int, int) { visibleBoxWord(reader, boxArgs, device.data(), word); });
    EXPECT_EQ(device, cpuBits);
}

TEST(CudaPointValues, AVoxelCoordinateReadsThatVoxelAndBetweenTheyBlend)
{
    const int nx = 5, ny = 4, nz = 3;
    std::vector<uint16_t> voxels(size_t(nx) * ny * nz);
    // 7919 and 30000 have no common factor, and over these 60 voxels two values differ by at least
    // 293. A read from the wrong voxel cannot hide within the tolerance of 1.
    for (size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = uint16_t(500 + (i * 7919) % 30000);
    auto at = [&](int x, int y, int z) { return int(voxels[(size_t(z) * ny + y) * nx + x]); };
    const HostVolumeSampler s{voxels.data(), nx, ny, nz, VolumeTextureNormalizedBorder};
    // Integer coordinates are voxel centres. At x -0.5 half the weight falls outside the volume;
    // at -1 and 5 all of it does, which is why those two points expect 0.
    const std::vector<float> points = {0, 0, 0, 4, 3, 2, 2, 1, 1, 2.5f, 1, 1, 2, 1.5f, 2, -0.5f, 0, 0, -1, 1, 1, 5, 3, 2};
    const int expected[] = {at(0, 0, 0),
                            at(4, 3, 2),
                            at(2, 1, 1),
                            (at(2, 1, 1) + at(3, 1, 1)) / 2,
                            (at(2, 1, 2) + at(2, 2, 2)) / 2,
                            at(0, 0, 0) / 2, // half of it from outside, which reads 0
                            0,
                            0};
    const int count = int(points.size() / 3);
    std::vector<uint16_t> values(size_t(count), 1);
    const PointValuesArgs a{{nx, ny, nz}, points.data(), count, values.data()};
    // Nothing filters i here, unlike in the pick, so threads past the last point are left to
    // pointValue.
    emulateGrid(pointValuesLaunchPlan(count), [&](int i, int, int) { pointValue(s, a, i); });
    // The expected averages drop their half in integer division, and the sample is converted from
    // a normalized float, so a difference of 1 is allowed.
    for (int i = 0; i < count; ++i)
        EXPECT_NEAR(values[size_t(i)], expected[i], 1) << "point " << i;
    // Blocks have 256 threads: 256 points still fit in one, and point 257 needs a second.
    for (int n : {1, 256, 257}) {
        const LaunchPlan p = pointValuesLaunchPlan(n);
        EXPECT_EQ(p.grid.x, (n - 1) / 256 + 1);
        EXPECT_GE(p.grid.x * p.block.x, n);
    }
}

#ifdef ZX_WITH_CUDA_BACKEND
TEST(CudaAnalysis, LaunchersEqualTheirBodies)
{
    if (deviceCountCuda() == 0)
        GTEST_SKIP() << "no CUDA device on this machine: the analysis launchers cannot run";
    BlockScene b;
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    volumeSetGeometry(v.get(), 20, 20, 20, 1, 1, 1);
    volumeSetValueRange(v.get(), 0, 200);
    ASSERT_EQ(volumeUploadCuda(v.get(), deviceOrdinalCuda(0)), EngineOk);
    ASSERT_EQ(volumeWriteVoxelsCuda(v.get(), b.voxels.data()), EngineOk);
    // These give 201, 4085 and 9001 bins, which select the three kinds of plan in turn.
    for (int last : {200, 4084, 9000}) {
        // Shared windows, two of them, and the global kernel.
        std::vector<uint32_t> cpuBins(size_t(last) + 1), deviceBins(size_t(last) + 1);
        ASSERT_EQ(volumeComputeHistogram(b.volume.get(), cpuBins.data(), 0, last), EngineOk);
        // The device call takes stored elements, here one above the value, so the values 0 to last
        // are requested as 1 to last + 1.
        ASSERT_EQ(volumeComputeHistogramCuda(v.get(), deviceBins.data(), 1, last + 1, nullptr), EngineOk);
        EXPECT_EQ(deviceBins, cpuBins) << last;
    }
    const MaskLayer *mask = b.scene->layers[0].masks[0];
    VoxelsStatistics device;
    ASSERT_EQ(sceneGetMaskStatisticsCuda(v.get(), mask->bitmap, mask->opacity + 1, 0.5f, &device), EngineOk);
    expectSameStatistics(device, statisticsOnGrid(b.volume.get(), b.voxels, mask, 0.5f));
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    PartialCorrelation sums{};
    ASSERT_EQ(sceneComputeCorrelationCuda(v.get(), v.get(), CorrelationValues, 0.5f, identity, &sums), EngineOk);
    EXPECT_NEAR(partialCorrelationCoefficient(sums), 1.0, 1e-9);
    const std::vector<float> segments = {2, 7.3f, 9.6f, 19, 7.3f, 9.6f, 4, 4, 4, 4, 4, 4};
    // Besides giving the reference, this call makes sure that the mask's tables exist, so it has
    // to come before opacitySum is handed to the device.
    const std::vector<float> host = b.pickOnGrid(segments);
    std::vector<float> fractions(2);
    ASSERT_EQ(scenePickSegmentsCuda(v.get(), mask->bitmap, mask->opacitySum, 0.01f, 2, segments.data(), fractions.data()),
              EngineOk);
    EXPECT_EQ(fractions, host);
    const VoxelBox box{0, 0, 0, 19, 19, 19};
    // A row of 20 voxels takes a word of its own, while the packed form puts 8000 voxels into
    // exactly 250 words.
    std::vector<uint32_t> rows(20 * 20), bits((8000 - 1) / 32 + 1);
    ASSERT_EQ(sceneReadVisibleVoxelsCuda(v.get(), mask->opacity + 1, 0.5f, 0, rows.data(), &box, 1), EngineOk);
    ASSERT_EQ(sceneReadVisibleVoxelsInBoxCuda(v.get(), mask->opacity + 1, 0.5f, 0, bits.data(), &box), EngineOk);
    const RawVolume raw{{20, 20, 20}, b.voxels};
    const VisibleArgs a{{20, 20, 20}, mask->opacity + 1, 0.5f, 0.0f, box};
    EXPECT_EQ(rows, visibleRowsOnGrid(raw, a, 1, 20));
    std::vector<uint32_t> hostBits(bits.size(), 0);
    const ElementReader<HostVolumeSampler> reader{raw.sampler()};
    emulateGrid(visibleBoxLaunchPlan(8000), [&](int word, int, int) { visibleBoxWord(reader, a, hostBits.data(), word); });
    EXPECT_EQ(bits, hostBits);
    // A corner voxel, a point between voxels on all three axes, the opposite corner and a point
    // outside.
    const std::vector<float> points = {0, 0, 0, 3.25f, 7.5f, 11.75f, 19, 19, 19, -1, 4, 4};
    std::vector<uint16_t> values(4), hostValues(4);
    ASSERT_EQ(volumeReadPointValuesCuda(v.get(), points.data(), values.data(), 4), EngineOk);
    const HostVolumeSampler linear{b.voxels.data(), 20, 20, 20, VolumeTextureNormalizedBorder};
    const PointValuesArgs pa{{20, 20, 20}, points.data(), 4, hostValues.data()};
    emulateGrid(pointValuesLaunchPlan(4), [&](int i, int, int) { pointValue(linear, pa, i); });
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], hostValues[i], 1) << "point " << i;
    volumeReleaseCuda(v.get());
}
#endif

} // namespace
