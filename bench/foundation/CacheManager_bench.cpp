#include "foundation/CacheManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

int g_type = 0;

void setUpCache()
{
    CacheManager *cache = CacheManager::create();
    g_type = cache->registerType("BenchBlock");
    cache->setDeleter(0, g_type, &std::free);
    for (int i = 0; i < 64; ++i) {
        CacheHandle h = cache->acquire(CacheKey(QString::number(i), g_type, 0));
        if (!h.data())
            h.entry()->setData(cache->allocate(0, 4096, &std::malloc), 4096);
        cache->finishLoading(h.entry());
    }
}

// Acquire and release of an already cached entry, the hot path of every frame lookup; with
// sameKey all threads ask for one entry, the worst case for the single table lock.
void acquireLoop(benchmark::State &state, bool sameKey)
{
    if (state.thread_index() == 0)
        setUpCache();
    const CacheKey key(QString::number(sameKey ? 0 : state.thread_index() % 64), g_type, 0);
    for (auto _ : state) {
        CacheHandle h = CacheManager::instance()->acquire(key);
        CacheManager::instance()->finishLoading(h.entry());
        benchmark::DoNotOptimize(h.data());
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        CacheManager::destroy();
}

void BM_AcquireCachedEntry(benchmark::State &state) { acquireLoop(state, false); }
BENCHMARK(BM_AcquireCachedEntry)->Threads(1)->Threads(8)->UseRealTime();

void BM_AcquireSameEntry(benchmark::State &state) { acquireLoop(state, true); }
BENCHMARK(BM_AcquireSameEntry)->Threads(8)->UseRealTime();

} // namespace
