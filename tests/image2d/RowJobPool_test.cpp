/*
 * Drives RowJobPool::run with jobs that wait for each other through atomic counters, so a pass
 * whose jobs ran one after another would show up as a wrong count once waitFor times out. Other
 * tests start a second pass from inside a running one, which has to be refused, and check how
 * jobCountFor limits the number of jobs by the global thread limit and by its two arguments.
 */
#include "image2d/RowJobPool.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Waits up to a few seconds for the count to reach the goal; false when it never does.
bool waitFor(const std::atomic<int> &count, int goal)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < goal) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(RowJobPool, AllJobsOfAPassRunAtOnce)
{
    for (int count : {1, 2, 6, 17}) {
        SCOPED_TRACE(count);
        std::atomic<int> started{0}, met{0};
        std::atomic<bool> caller{false};
        const std::thread::id self = std::this_thread::get_id();
        ASSERT_TRUE(RowJobPool::run(count, [&](int i) {
            // Job 0 is expected on the calling thread, so a pass of one job needs no other thread.
            if (i == 0)
                caller = std::this_thread::get_id() == self;
            ++started;
            // Every job waits for all the others: a job left without a thread would stall here.
            if (waitFor(started, count))
                ++met;
        }));
        EXPECT_EQ(met.load(), count);
        EXPECT_TRUE(caller.load());
    }
}

TEST(RowJobPool, APassAskedForWhileAnotherRunsIsRefused)
{
    std::atomic<int> inside{0};
    // Both start as true, so a call that never took place fails the checks below too.
    bool fromAnotherThread = true, fromAJob = true;
    int jobsRun = 0;
    std::thread other;
    ASSERT_TRUE(RowJobPool::run(2, [&](int i) {
        if (i != 0)
            return;
        other = std::thread([&] {
            fromAnotherThread = RowJobPool::run(3, [&](int) { ++jobsRun; });
            ++inside;
        });
        // Job 0 holds the pass open until the other thread has its answer; returning earlier could
        // end the pass and let that request through.
        waitFor(inside, 1);
        fromAJob = RowJobPool::run(2, [&](int) { ++jobsRun; });
    }));
    // The join makes the plain variables written by that thread visible to the checks below.
    other.join();
    EXPECT_FALSE(fromAnotherThread);
    EXPECT_FALSE(fromAJob);
    EXPECT_EQ(jobsRun, 0);
    // Once the pass is over the threads serve the next one.
    std::atomic<int> ran{0};
    EXPECT_TRUE(RowJobPool::run(3, [&](int) { ++ran; }));
    EXPECT_EQ(ran.load(), 3);
}

TEST(RowJobPool, JobCountFollowsTheGlobalPoolAndTheImage)
{
    // The global pool belongs to the whole process, so its limit is put back at the end.
    const int saved = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(8);
    EXPECT_EQ(RowJobPool::jobCountFor(512 * 512, 512), 8);
    // 3 * 32768 + 5 gives three jobs, the five left over adding none, and 100 still gives one.
    EXPECT_EQ(RowJobPool::jobCountFor(3 * 32768 + 5, 512), 3);
    EXPECT_EQ(RowJobPool::jobCountFor(100, 10), 1);
    EXPECT_EQ(RowJobPool::jobCountFor(512 * 512, 2), 2);
    QThreadPool::globalInstance()->setMaxThreadCount(0);
    EXPECT_EQ(RowJobPool::jobCountFor(512 * 512, 512), 1);
    QThreadPool::globalInstance()->setMaxThreadCount(saved);
}
