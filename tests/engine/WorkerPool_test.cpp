/*
 * Runs the engine's worker pool and its GPU lock through real threads and checks what the caller
 * sees afterwards. The loop tests hand a task function and a userData pointer to the pool; the
 * tasks write shared state on the test's stack, and the test reads it once the call has returned.
 * That sharing is sound only if no task still runs by then, which the shared-work test checks
 * directly. Pools come mostly from startedPool, whose owning pointer frees them at the end of the
 * scope.
 */
#include "engine/VolumeEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so an empty PoolPtr never reaches
// workerPoolFree.
struct PoolDeleter {
    void operator()(WorkerPool *p) const { workerPoolFree(p); }
};
using PoolPtr = std::unique_ptr<WorkerPool, PoolDeleter>;

// The checks are EXPECT rather than ASSERT because a fatal assertion returns without a value,
// which a function returning a pool cannot do.
PoolPtr startedPool(int threads)
{
    PoolPtr pool(workerPoolCreate(threads));
    EXPECT_TRUE(pool);
    EXPECT_EQ(workerPoolStart(pool.get()), EngineOk);
    return pool;
}

// Chunks push from several threads at once, so tasks is touched only under lock while a loop runs.
// The records land in order of arrival, not of chunkIndex.
struct Seen {
    std::mutex lock;
    std::vector<ParallelTask> tasks;
};

void recordTask(ParallelTask *task)
{
    Seen *seen = static_cast<Seen *>(task->userData);
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->tasks.push_back(*task);
}

} // namespace

TEST(WorkerPool, CreationRules)
{
    // One thread counts as no pool and gives null, while zero or a negative count falls back to
    // six threads.
    EXPECT_EQ(workerPoolCreate(1), nullptr);
    for (int n : {0, -3}) {
        PoolPtr pool(workerPoolCreate(n));
        ASSERT_TRUE(pool);
        EXPECT_EQ(workerPoolThreadCount(pool.get()), 6);
    }
    // A pool that was never started frees only its record.
    workerPoolFree(workerPoolCreate(4));
    workerPoolFree(nullptr);
    PoolPtr pool = startedPool(3);
    EXPECT_EQ(workerPoolStart(pool.get()), EngineOk); // already started
}

TEST(WorkerPool, ChunksCoverTheRangeInOrder)
{
    // A chunk's size is the range length over the thread count, rounded up, and the last chunk
    // takes the rest: 100 indices on 8 threads give 13, seven chunks cover 91 and the eighth gets
    // 9. Rounding up can leave threads without a chunk: 1000 indices on 300 threads give chunks of
    // 4, so only 250 of them.
    struct Case {
        int threads;
        int64_t first, last;
        std::vector<int64_t> sizes;
    } cases[] = {
        {4, 0, 9, {3, 3, 3, 1}},
        {4, 0, 999, {250, 250, 250, 250}},
        {8, 0, 99, {13, 13, 13, 13, 13, 13, 13, 9}},
        {8, 5, 7, {1, 1, 1}},
        {300, 0, 999, std::vector<int64_t>(250, 4)},
        // 64-bit ranges are chunked without truncation.
        {4, 0, (int64_t(1) << 33) - 1, std::vector<int64_t>(4, int64_t(1) << 31)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.threads);
        PoolPtr pool = startedPool(c.threads);
        int64_t size = 0;
        EXPECT_EQ(workerPoolChunkCount(pool.get(), c.first, c.last, 1, &size), int(c.sizes.size()));
        EXPECT_EQ(size, c.sizes[0]);
        Seen seen;
        ASSERT_EQ(workerPoolParallelFor(pool.get(), recordTask, c.first, c.last, &seen, 1), EngineOk);
        ASSERT_EQ(seen.tasks.size(), c.sizes.size());
        std::vector<ParallelTask> byChunk(c.sizes.size());
        for (const ParallelTask &t : seen.tasks)
            byChunk[size_t(t.chunkIndex)] = t;
        // next is the index at which the coming chunk has to start. Ending at last + 1 proves that
        // the chunks neither overlap nor leave a gap.
        int64_t next = c.first;
        for (size_t i = 0; i < byChunk.size(); ++i) {
            const ParallelTask &t = byChunk[i];
            EXPECT_EQ(t.first, next);
            EXPECT_EQ(t.last - t.first + 1, c.sizes[i]);
            EXPECT_EQ(t.chunkCount, int(c.sizes.size()));
            EXPECT_NE(t.barrier, nullptr);
            EXPECT_GE(t.threadIndex, 0);
            EXPECT_LT(t.threadIndex, c.threads);
            next = t.last + 1;
        }
        EXPECT_EQ(next, c.last + 1);
    }
}

TEST(WorkerPool, OneIndexOrNoneRunsOnTheCaller)
{
    PoolPtr pool = startedPool(4);
    // A single index, an empty range and a missing pool take the same path: one direct call with
    // the range passed on unchanged, so a task must cope with last below first (7 to 3) and with a
    // null barrier.
    struct Case {
        WorkerPool *pool;
        int64_t first, last;
    } cases[] = {{pool.get(), 7, 7}, {pool.get(), 7, 3}, {nullptr, 0, 99}};
    for (const Case &c : cases) {
        Seen seen;
        std::thread::id caller = std::this_thread::get_id();
        // A static needs no capture, which keeps the lambda convertible to a plain function
        // pointer.
        static std::thread::id ranOn;
        auto task = [](ParallelTask *t) {
            ranOn = std::this_thread::get_id();
            recordTask(t);
        };
        ASSERT_EQ(workerPoolParallelFor(c.pool, task, c.first, c.last, &seen, 1), EngineOk);
        ASSERT_EQ(seen.tasks.size(), 1u);
        EXPECT_EQ(ranOn, caller);
        const ParallelTask &t = seen.tasks[0];
        EXPECT_EQ(t.first, c.first);
        EXPECT_EQ(t.last, c.last);
        EXPECT_EQ(t.chunkIndex, 0);
        EXPECT_EQ(t.barrier, nullptr);
        EXPECT_EQ(t.threadIndex, -1);
    }
    int64_t size = 0;
    EXPECT_EQ(workerPoolChunkCount(nullptr, 0, 99, 1, &size), 1);
    EXPECT_EQ(size, 100);
}

TEST(WorkerPool, LowestFailingChunkWins)
{
    PoolPtr pool = startedPool(4);
    // Four indices on four threads make chunkIndex run from 0 to 3. The sleep lets chunk 2 fail
    // first in time, so returning the earliest failure instead of the lowest chunk's would show.
    auto task = [](ParallelTask *t) {
        if (t->chunkIndex == 2)
            t->result = EngineOutOfMemory;
        if (t->chunkIndex == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            t->result = EngineInvalidArgument;
        }
    };
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(workerPoolParallelFor(pool.get(), task, 0, 3, nullptr, 1), EngineInvalidArgument);
    auto onlyLast = [](ParallelTask *t) { t->result = t->chunkIndex == 3 ? EngineCancelled : 0; };
    EXPECT_EQ(workerPoolParallelFor(pool.get(), onlyLast, 0, 3, nullptr, 1), EngineCancelled);
}

namespace {

// Phase p writes slot (p, chunk); after the barrier every chunk checks what the others wrote.
struct PhasedLoop {
    int chunks;
    // One cell per chunk, reused by every phase. The value encodes loop and phase (loop 3, phase 2
    // stores 302), so a leftover from an earlier phase or loop is not mistaken for a current one.
    std::vector<std::atomic<int>> *cells;
    std::atomic<int> *errors;
    int phases;
    int loop;
};

void phasedTask(ParallelTask *task)
{
    PhasedLoop *l = static_cast<PhasedLoop *>(task->userData);
    std::vector<std::atomic<int>> &cells = *l->cells;
    for (int p = 0; p < l->phases; ++p) {
        cells[size_t(task->chunkIndex)].store(l->loop * 100 + p, std::memory_order_relaxed);
        // The relaxed stores order nothing themselves: this wait must make all cells visible
        // before any chunk reads them.
        barrierWait(task->barrier);
        for (int c = 0; c < task->chunkCount; ++c)
            if (cells[size_t(c)].load(std::memory_order_relaxed) != l->loop * 100 + p)
                l->errors->fetch_add(1);
        // Without this second wait a fast chunk would store phase p + 1 while a slower one still
        // checks for p.
        barrierWait(task->barrier);
    }
}

} // namespace

TEST(WorkerPool, StressOfBarrierPhasedLoops)
{
    std::atomic<int> errors{0};
    for (int threads : {2, 5, 8}) {
        PoolPtr pool = startedPool(threads);
        std::vector<std::atomic<int>> cells(static_cast<size_t>(threads));
        for (int loop = 0; loop < 700; ++loop) {
            // Ranges below the thread count give loops of fewer chunks: the barrier's count
            // follows each loop.
            const int64_t last = loop % threads;
            // When last is 0 the loop is a single call with a null barrier, so the waits in
            // phasedTask must accept null.
            PhasedLoop l{threads, &cells, &errors, 3, loop};
            ASSERT_EQ(workerPoolParallelFor(pool.get(), phasedTask, 0, last, &l, 1), EngineOk);
        }
    }
    EXPECT_EQ(errors.load(), 0);
    // Pools freed idle, right after their start, and never started.
    for (int i = 0; i < 50; ++i) {
        workerPoolFree(startedPool(3).release());
        workerPoolFree(workerPoolCreate(7));
    }
}

TEST(GpuLock, IsRecursiveAndExcludesOtherThreads)
{
    gpuLockInit();
    gpuLockInit();
    gpuLockEnter();
    gpuLockEnter();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        gpuLockEnter();
        entered = true;
        gpuLockLeave();
    });
    // Gives the other thread time to reach the lock. If it is slower than this the check still
    // passes, so the delay cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    gpuLockLeave();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Two entries need two leaves: after the first one the lock is still held.
    EXPECT_FALSE(entered.load());
    gpuLockLeave();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(WorkerPool, SharedWorkIsDoneWholeAndNoCallRunsAfterTheReturn)
{
    // Calls take pieces from a shared counter: whichever calls run, every piece is done once,
    // the caller's call among them, and a call withdrawn before it started never runs later
    // (its task would be gone). Pieces from none to many, with and without a pool, and a
    // failing call's result.
    struct Shared {
        std::atomic<int> next{0}, done{0}, calls{0}, late{0};
        std::atomic<bool> returned{false};
        std::atomic<bool> callerRan{false};
        std::thread::id caller;
        int pieces = 0;
        bool fail = false;
        std::vector<std::atomic<int>> counts;
        explicit Shared(int n) : pieces(n), counts(size_t(n)) {}
    };
    auto call = [](ParallelTask *t) {
        Shared &s = *static_cast<Shared *>(t->userData);
        if (s.returned.load())
            s.late += 1;
        s.calls += 1;
        if (std::this_thread::get_id() == s.caller)
            s.callerRan = true;
        // fetch_add hands an index to one call only. Each call overshoots once before it stops, so
        // next may end above pieces.
        for (int p; (p = s.next.fetch_add(1)) < s.pieces;) {
            s.counts[size_t(p)] += 1;
            s.done += 1;
        }
        // The test expects this failure whenever fail is set, so the call with chunkIndex 0 must
        // never be one that is withdrawn.
        if (s.fail && t->chunkIndex == 0)
            t->result = EngineCancelled;
    };
    for (int threads : {1, 3, 8})
        for (int pieces : {0, 1, 5, 2000}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", pieces " + std::to_string(pieces));
            PoolPtr pool = threads > 1 ? startedPool(threads) : nullptr;
            for (int round = 0; round < 40; ++round) {
                Shared s(pieces);
                s.caller = std::this_thread::get_id();
                s.fail = round == 7;
                const EngineStatus status = workerPoolShare(pool.get(), call, &s, threads);
                s.returned = true;
                EXPECT_EQ(status, s.fail ? EngineCancelled : EngineOk);
                EXPECT_TRUE(s.callerRan.load());
                EXPECT_GE(s.calls.load(), 1);
                // Withdrawn calls make the number smaller than threads, so only the bounds are
                // fixed.
                EXPECT_LE(s.calls.load(), threads);
                EXPECT_EQ(s.done.load(), pieces);
                for (const std::atomic<int> &c : s.counts)
                    EXPECT_EQ(c.load(), 1);
                // A withdrawn call would run after the return, if at all, as soon as its
                // thread wakes: the next share's loop would be the first to see it.
                Shared next(1);
                next.caller = s.caller;
                ASSERT_EQ(workerPoolShare(pool.get(), call, &next, threads), EngineOk);
                EXPECT_EQ(s.late.load(), 0);
            }
        }
}
