/*
 * Times building a whole volume from slices with a worker pool, the cost of a parallel loop whose
 * tasks do almost nothing, and a bare serial loop of 1024 steps to hold against that cost. The two
 * pool benchmarks turn their argument into a thread count, create and start a pool, run their
 * timed loop and free the pool last.
 */
#include "engine/VolumeEngine.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

int threadsFor(int64_t arg)
{
    // Arg(0) follows the machine's reported thread count, while Arg(8) stays at 8 on every
    // machine.
    return arg == 0 ? int(std::thread::hardware_concurrency()) : int(arg);
}

// 512 x 512 x 100 slices at 1.5 resampled to 0.5: 300 output slices (301 with the far edge).
void BM_BuildVolumeFromSlices(benchmark::State &state)
{
    const int threads = threadsFor(state.range(0));
    WorkerPool *pool = workerPoolCreate(threads);
    if (pool)
        workerPoolStart(pool);
    const int n = 512, slices = 100;
    std::vector<uint16_t> slice(size_t(n) * n);
    // The values climb by 7 and wrap: index 428 gives 2996, index 429 gives 3003 % 3000 = 3. They
    // stay below the 3000 declared as the top of the value range.
    for (size_t i = 0; i < slice.size(); ++i)
        slice[i] = uint16_t((i * 7) % 3000);
    for (auto _ : state) {
        Volume *v = volumeCreate();
        volumeSetValueOffset(v, 1);
        volumeSetWorkerPool(v, pool);
        volumeSetGeometry(v, n, n, slices, 0.5, 0.5, 1.5);
        volumeSetSpacing(v, AxisZ, 0.5);
        volumeSetValueRange(v, 0, 3000);
        if (volumeAttachDevice(v, 0, 0) != EngineOk) {
            state.SkipWithError("attach failed");
            volumeFree(v);
            break;
        }
        for (int z = 0; z < slices; ++z)
            volumeAppendSlice(v, slice.data(), PixelUInt16);
        benchmark::DoNotOptimize(v->storage);
        volumeFree(v);
    }
    state.counters["threads"] = threads;
    // Each volume that was given this pool has been freed by now, after a failed attach too, so
    // none outlives it.
    workerPoolFree(pool);
}
// Wall-clock time is needed because pool threads do work that the calling thread's CPU time would
// miss.
BENCHMARK(BM_BuildVolumeFromSlices)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void emptyTask(ParallelTask *task) { benchmark::DoNotOptimize(task->first); }

void BM_EmptyParallelFor(benchmark::State &state)
{
    const int threads = threadsFor(state.range(0));
    WorkerPool *pool = workerPoolCreate(threads);
    if (pool)
        workerPoolStart(pool);
    for (auto _ : state)
        workerPoolParallelFor(pool, emptyTask, 0, 1023, nullptr, 1);
    state.counters["threads"] = threads;
    workerPoolFree(pool);
}
BENCHMARK(BM_EmptyParallelFor)->Arg(8)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainLoop(benchmark::State &state)
{
    for (auto _ : state)
        for (int64_t i = 0; i < 1024; ++i)
            benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

} // namespace
