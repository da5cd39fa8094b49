/*
 * Compares a small square-root kernel run over ten million floats by a plain loop and by
 * parallelForCount, and measures apart from that what 1000 nearly empty parts cost. Both kernel
 * benchmarks rewrite one static array in place, and the pooled ones create the thread pool manager
 * before their timed loop and destroy it afterwards.
 */
#include "foundation/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <vector>

using namespace Utils::Multiprocessing;

namespace {

constexpr int64_t kCount = 10000000;

std::vector<float> &data()
{
    static std::vector<float> values(kCount, 1.5f);
    return values;
}

// Repeated passes settle near 0.577 (1.5 gives 0.901, then 0.673), so the values neither overflow
// nor shrink to denormals, however many iterations run.
inline float work(float v) { return std::sqrt(v * v + 1.0f) * 0.5f; }

void BM_PlainLoop(benchmark::State &state)
{
    // Fetched before the loop, so the first call's filling of the array is not timed.
    std::vector<float> &v = data();
    for (auto _ : state) {
        for (int64_t i = 0; i < kCount; ++i)
            v[i] = work(v[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParallelFor(benchmark::State &state)
{
    ThreadPoolManager::create();
    std::vector<float> &v = data();
    for (auto _ : state) {
        parallelForCount(kCount, [&v](int64_t from, int64_t to) {
            // The upper bound is inclusive; stopping before it would leave out the last element of
            // each part.
            for (int64_t i = from; i <= to; ++i)
                v[i] = work(v[i]);
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    ThreadPoolManager::destroy();
}
BENCHMARK(BM_ParallelFor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fixed cost of one loop: queuing the parts and waiting for them.
void BM_ParallelForOverhead(benchmark::State &state)
{
    ThreadPoolManager::create();
    for (auto _ : state)
        parallelForParts(1000, [](int part, int) { benchmark::DoNotOptimize(part); });
    ThreadPoolManager::destroy();
}
BENCHMARK(BM_ParallelForOverhead)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
