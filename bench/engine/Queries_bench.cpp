/*
 * Times queries and edits on the CT-like volume: a polygon cut with its undo, a single-ray pick, a
 * read of the visible voxels, and the histogram with mask statistics. Each benchmark gets the
 * shared fixture before its timed loop, so building the volume is not timed.
 */
#include "BenchVolumes.h"

#include <benchmark/benchmark.h>

namespace {

// The scene renders into a 512 x 512 image through an orthographic view of the whole volume.
struct Fixture : BenchScene {
    std::vector<uint32_t> image;
    explicit Fixture(int threads) : BenchScene(threads, 0)
    {
        image.assign(512 * 512, 0);
        // The row stride is in bytes: 512 pixels of 4 bytes make 2048.
        sceneSetOutputImage(scene, image.data(), 512, 512, 2048);
        sceneSetProjection(scene, ProjectionOrthographic, -0.75, 0.75, -0.75, 0.75, -2, 2);
    }
};

// Asking for another thread count deletes the previous fixture, so a reference from an earlier
// call must not be kept.
Fixture &fixture(int threads) { return benchFixture<Fixture>(threads); }

void BM_PolygonCutHalfImage(benchmark::State &state)
{
    Fixture &f = fixture(benchThreads(state.range(0)));
    // Four x, y corners spanning columns 0 to 256 over all 512 rows.
    const double polygon[8] = {0, 0, 256, 0, 256, 512, 0, 512};
    for (auto _ : state) {
        MaskRegion *region = nullptr;
        sceneCutMaskByPolygon(f.scene, f.volume, 0, polygon, 4, &region, 2);
        // Undoing the cut lets the next iteration start from the same mask; the undo is part of
        // the measured time.
        sceneUndoMaskRegion(f.scene, f.volume, 0, region);
        maskRegionFree(region);
    }
}
BENCHMARK(BM_PolygonCutHalfImage)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pick(benchmark::State &state)
{
    Fixture &f = fixture(benchThreads(state.range(0)));
    for (auto _ : state) {
        double point[3], vector[3];
        sceneGetPixelRayRange(f.scene, 0, 200, 256, point, vector);
        // The segment is two end points, the second being the ray's start plus its vector.
        const float segment[6] = {float(point[0]), float(point[1]), float(point[2]), float(point[0] + vector[0]),
                                  float(point[1] + vector[1]), float(point[2] + vector[2])};
        float fraction;
        scenePickSegments(f.scene, 0, 0, 0.01f, 1, segment, &fraction, nullptr, nullptr);
        benchmark::DoNotOptimize(fraction);
    }
}
BENCHMARK(BM_Pick)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_VisibleVoxels(benchmark::State &state)
{
    Fixture &f = fixture(benchThreads(state.range(0)));
    const VoxelBox box{0, 0, 0, 511, 511, 299};
    // One bit per voxel: a row of 512 takes 16 words.
    std::vector<uint32_t> rows(size_t(16) * 512 * 300);
    for (auto _ : state)
        sceneReadVisibleVoxels(f.scene, nullptr, 0, 0, 0.001f, rows.data(), &box, 512);
}
BENCHMARK(BM_VisibleVoxels)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistogramAndStatistics(benchmark::State &state)
{
    Fixture &f = fixture(benchThreads(state.range(0)));
    std::vector<uint32_t> counts(4096);
    for (auto _ : state) {
        volumeComputeHistogram(f.volume, counts.data(), 0, 4095);
        double mn, mx, mean, sd;
        sceneGetMaskStatistics(f.scene, 0, 0, 0.0f, &mn, &mx, &mean, &sd);
        benchmark::DoNotOptimize(mean);
    }
}
BENCHMARK(BM_HistogramAndStatistics)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
