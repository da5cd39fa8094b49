#include "BenchVolumes.h"

#include "engine/EngineScene.h"

#include <benchmark/benchmark.h>

namespace {

struct Fixture : BenchScene {
    explicit Fixture(int threads) : BenchScene(threads, 1)
    {
        // Edits are timed on a mask that already has its bit map, as after the first cut.
        const VoxelBox corner{0, 0, 0, 0, 0, 0};
        const uint32_t one = 1;
        sceneSubtractMaskBoxBits(scene, 0, 0, &one, &corner, nullptr);
    }
};

Fixture &fixture(int threads) { return benchFixture<Fixture>(threads); }

void BM_TableBuilds(benchmark::State &state)
{
    Fixture &f = fixture(1);
    sceneSetSamplingLevel(f.scene, 2);
    MaskLayer *m = f.scene->layers[0].masks[0];
    for (auto _ : state) {
        m->tablesValid = 0;
        m->correctedTablesLevel = 0;
        maskEnsureTables(f.scene, 0, 0);
    }
    sceneSetSamplingLevel(f.scene, 0);
}
BENCHMARK(BM_TableBuilds)->Unit(benchmark::kMillisecond);

void BM_OctreeFill(benchmark::State &state)
{
    Fixture &f = fixture(benchThreads(state.range(0)));
    for (auto _ : state)
        sceneFillMaskOctreeRegion(f.scene, 0, 0, nullptr);
}
BENCHMARK(BM_OctreeFill)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VisibilityAfterOpacityChange(benchmark::State &state)
{
    Fixture &f = fixture(benchThreads(state.range(0)));
    float a = 0.5f;
    for (auto _ : state) {
        a = a == 0.5f ? 0.6f : 0.5f;
        sceneSetMaskOpacity(f.scene, 0, 0, 1500, a);
        sceneUpdateMaskOctree(f.scene, 0, 0, nullptr);
    }
}
BENCHMARK(BM_VisibilityAfterOpacityChange)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The node tree's visibility walk alone (the opacity unchanged): with one thread the walk runs on
// the calling thread, as before it was split; with more it is split by word ranges over the pool.
void BM_VisibilityWalk(benchmark::State &state)
{
    Fixture &f = fixture(benchThreads(state.range(0)));
    for (auto _ : state)
        sceneUpdateMaskOctree(f.scene, 0, 0, nullptr);
    state.counters["words"] = double(octreeNodeTreeWordCount(f.scene->layers[0].masks[0]->octree));
}
BENCHMARK(BM_VisibilityWalk)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoxEdit(benchmark::State &state)
{
    Fixture &f = fixture(benchThreads(state.range(0)));
    const VoxelBox box{100, 100, 100, 227, 227, 163};
    std::vector<uint32_t> bits((128 * 128 * 64 - 1) / 32 + 1, 0x55555555u);
    for (auto _ : state) {
        MaskRegion *region = nullptr;
        sceneSubtractMaskBoxBits(f.scene, 0, 0, bits.data(), &box, &region);
        sceneUndoMaskRegion(f.scene, f.volume, 0, region);
        maskRegionFree(region);
    }
}
BENCHMARK(BM_BoxEdit)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
