/*
 * Exercises the parallel loop functions, the per-thread pools behind them and the reusable
 * barrier. PoolTest creates the pool manager before a test and destroys it afterwards, so pool
 * counts start from zero and the plain TEST cases run without a manager. Loop bodies get inclusive
 * index ranges; where they may run at the same time they record through a mutex or atomics.
 * Results are read after the loop call has returned, which is when its parts are done.
 */
#include "foundation/ThreadPool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

using namespace Utils::Multiprocessing;

namespace {

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { ThreadPoolManager::create(); }
    void TearDown() override { ThreadPoolManager::destroy(); }
    static int workers() { return std::max(1, QThreadPool::globalInstance()->maxThreadCount()); }
};

TEST(PartRange, ConsecutiveWithLargerPartsLast)
{
    struct Case {
        int64_t first, last;
        int parts;
        std::vector<std::pair<int64_t, int64_t>> ranges;
    };
    // Both bounds are inclusive and the remainder goes to the last parts. 0 to 9 is 10 elements
    // over 4 parts: 2 each with 2 left over, so the sizes are 2, 2, 3, 3. -5 to 4 over 3 parts
    // gives 3, 3, 4.
    const Case cases[] = {
        {0, 9, 4, {{0, 1}, {2, 3}, {4, 6}, {7, 9}}},
        {0, 7, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
        {10, 12, 3, {{10, 10}, {11, 11}, {12, 12}}},
        {-5, 4, 3, {{-5, -3}, {-2, 0}, {1, 4}}},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < c.parts; ++i) {
            int64_t from = 0, to = 0;
            ThreadPool::partRange(c.first, c.last, i, c.parts, &from, &to);
            EXPECT_EQ(from, c.ranges[i].first) << c.last << " part " << i;
            EXPECT_EQ(to, c.ranges[i].second) << c.last << " part " << i;
        }
    }
}

TEST_F(PoolTest, SmallLoopRunsEachElementOnAWorkerWhileCallerWaits)
{
    // With fewer than three workers some part would hold several elements, and the one-element
    // ranges checked below could not be expected.
    if (workers() < 3)
        GTEST_SKIP() << "needs three workers";
    QMutex mutex;
    QSet<QThread *> threads;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    parallelForCount(3, [&](int64_t from, int64_t to) {
        QMutexLocker locker(&mutex);
        threads.insert(QThread::currentThread());
        ranges.emplace_back(from, to);
    });
    EXPECT_EQ(ranges.size(), 3u);
    for (auto r : ranges)
        EXPECT_EQ(r.first, r.second);
    EXPECT_FALSE(threads.contains(QThread::currentThread()));
}

TEST_F(PoolTest, SingleElementRunsOnTheCallingThread)
{
    QThread *ran = nullptr;
    parallelForCount(1, [&](int64_t, int64_t) { ran = QThread::currentThread(); });
    EXPECT_EQ(ran, QThread::currentThread());
}

TEST_F(PoolTest, EmptyAndNegativeCountsRunNothingAndCreateNoPool)
{
    std::atomic<int> calls{0};
    auto body = [&](int64_t, int64_t) { calls++; };
    parallelForCount(0, body);
    parallelForCount(-7, body);
    // The last index lies below the first, which counts as an empty range.
    parallelFor(5, 2, 1, body);
    parallelForParts(0, [&](int, int) { calls++; });
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(ThreadPoolManager::instance()->poolCount(), 0);
}

TEST_F(PoolTest, PartsLoopCallsOncePerWorker)
{
    QMutex mutex;
    QSet<int> parts;
    std::atomic<int> calls{0};
    int seenCount = -1;
    parallelForParts(100, [&](int part, int count) {
        QMutexLocker locker(&mutex);
        calls++;
        parts.insert(part);
        seenCount = count;
    });
    const int w = std::min(workers(), 100);
    EXPECT_EQ(calls.load(), w);
    EXPECT_EQ(seenCount, w);
    for (int i = 0; i < w; ++i)
        EXPECT_TRUE(parts.contains(i));
}

TEST_F(PoolTest, LoopsCoverEveryIndexOnceFromTwoThreadsAtOnce)
{
    constexpr int64_t n = 100000;
    auto sumOf = [](int64_t count) {
        std::vector<std::atomic<int>> hits(count);
        parallelForIndexed(0, count - 1, 1, [&](int64_t from, int64_t to, int) {
            for (int64_t i = from; i <= to; ++i)
                hits[i]++;
        });
        int64_t total = 0;
        for (auto &h : hits)
            total += h.load();
        return total;
    };
    int64_t a = 0, b = 0;
    std::thread t1([&] {
        for (int i = 0; i < 20; ++i)
            a += sumOf(n);
    });
    std::thread t2([&] {
        for (int i = 0; i < 20; ++i)
            b += sumOf(n / 2);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(a, 20 * n);
    EXPECT_EQ(b, 20 * (n / 2));
    // Forty loops but two pools: a calling thread keeps its own pool from one loop to the next.
    EXPECT_EQ(ThreadPoolManager::instance()->poolCount(), 2);
}

TEST_F(PoolTest, NestedLoopUsesTheWorkersOwnPool)
{
    std::atomic<int64_t> total{0};
    parallelForCount(4, [&](int64_t, int64_t) {
        // The inner loop blocks its outer worker until it is done. Queued on the outer pool, it
        // could wait for workers that are themselves waiting, and the test would not finish.
        parallelForCount(1000, [&](int64_t from, int64_t to) { total += to - from + 1; });
    });
    EXPECT_EQ(total.load(), 4000);
}

TEST_F(PoolTest, PoolGoesAwayAfterItsThreadFinishes)
{
    QThread *thread = QThread::create([] {
        std::atomic<int> n{0};
        parallelForCount(64, [&](int64_t from, int64_t to) { n += int(to - from + 1); });
    });
    thread->start();
    thread->wait();
    QElapsedTimer timer;
    timer.start();
    // The manager handles the thread's finish through events on this thread, so wait() alone does
    // not remove the pool. Events are pumped until the count drops, for about ten seconds at most.
    while (ThreadPoolManager::instance()->poolCount() != 0 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ThreadPoolManager::instance()->poolCount(), 0);
    // processEvents() leaves deferred deletes that were posted outside a running event loop, so
    // they are carried out explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete thread;
}

// Runs one loop and keeps track of the pool it ran on.
class LoopThread : public QThread {
public:
    explicit LoopThread(QPointer<ThreadPool> *pool) : m_pool(pool) {}

protected:
    void run() override
    {
        // The loop makes this thread use a pool, which is then looked up from the same thread. The
        // QPointer turns null when that pool is destroyed, so the test can watch its lifetime from
        // outside.
        parallelForCount(64, [](int64_t, int64_t) {});
        *m_pool = ThreadPoolManager::instance()->threadPool();
    }

private:
    QPointer<ThreadPool> *m_pool;
};

TEST_F(PoolTest, PoolOfAFinishedThreadWhoseAddressIsReusedGoesWithTheManager)
{
    // The second thread object lives where the first one did, before the first one's finish has
    // been handled on the manager's thread.
    QPointer<ThreadPool> firstPool, secondPool;
    // Both objects are built with placement new, so their destructors are called by hand and
    // nothing is deleted.
    alignas(LoopThread) unsigned char storage[sizeof(LoopThread)];
    auto *first = new (storage) LoopThread(&firstPool);
    first->start();
    first->wait();
    first->~LoopThread();
    auto *second = new (storage) LoopThread(&secondPool);
    second->start();
    second->wait();
    // No events have been processed, so the first pool still exists although its thread is gone,
    // and the second thread must not have been handed it.
    ASSERT_FALSE(firstPool.isNull());
    EXPECT_NE(firstPool, secondPool);
    ThreadPoolManager::destroy();
    second->~LoopThread();
    EXPECT_TRUE(firstPool.isNull());
    EXPECT_TRUE(secondPool.isNull());
    // TearDown() destroys the manager again and needs one to work on.
    ThreadPoolManager::create();
}

TEST(ThreadBarrierTest, NoThreadStartsARoundBeforeAllLeftThePrevious)
{
    constexpr int threads = 4, rounds = 50;
    ThreadBarrier barrier(threads);
    std::atomic<int> arrivals[rounds] = {};
    std::atomic<bool> ok{true};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                arrivals[r]++;
                barrier.wait();
                // Each thread counts itself before waiting, so all 4 arrivals must be visible once
                // wait() returns. The barrier is reused for 50 rounds; a thread slipping through
                // on the previous round's release could see fewer.
                if (arrivals[r].load() != threads)
                    ok = false;
            }
        });
    for (auto &t : pool)
        t.join();
    EXPECT_TRUE(ok.load());
}

TEST(ThreadPoolWithoutManager, LoopRunsInline)
{
    ASSERT_EQ(ThreadPoolManager::instance(), nullptr);
    int64_t sum = 0;
    // sum can be a plain integer because the body runs on this thread; 0 to 9 add up to 45.
    parallelForCount(10, [&](int64_t from, int64_t to) {
        for (int64_t i = from; i <= to; ++i)
            sum += i;
    });
    EXPECT_EQ(sum, 45);
}

} // namespace
