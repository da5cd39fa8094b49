#include "foundation/BaseThread.h"
#include "foundation/Loading.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>

namespace {

// Runs until released (or cancelled, when it supports cancelling), reporting a fixed progress.
class GateThread : public BaseThread {
public:
    // The default of 0.999 shows that the bar cuts off and does not round: 99.9 percent has to
    // read 99, leaving 100 for the real end.
    explicit GateThread(bool cancellable, float progress = 0.999f)
        : m_cancellable(cancellable), m_progress(progress)
    {
    }
    float progress() override { return m_progress; }
    bool requestCancel() override
    {
        // Counted even when the request is refused.
        cancelRequests++;
        if (!m_cancellable)
            return false;
        cancelled = true;
        return true;
    }
    void run() override
    {
        // Polls every 5 ms, so the thread ends shortly after either flag is set.
        while (!released.load() && !cancelled.load())
            msleep(5);
    }

    // Atomic because the test's thread sets the flags while run() reads them in the worker.
    std::atomic<bool> released{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> cancelRequests{0};

private:
    bool m_cancellable;
    float m_progress;
};

TEST(Loading, FollowsProgressAndAnnouncesTheEnd)
{
    QWidget parent;
    parent.resize(900, 600);
    parent.show();
    auto *overlay = new Loading(&parent);
    auto *thread = new GateThread(true);
    QSignalSpy loaded(overlay, &Loading::signalLoaded);
    overlay->start(thread);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->workerThread(), thread);
    EXPECT_EQ(overlay->size(), QSize(900, 600));
    // A third of the overlay's width, centred: 900 / 3 = 300, with (900 - 300) / 2 = 300 to its
    // left.
    EXPECT_EQ(overlay->progressBar()->width(), 300);
    EXPECT_EQ(overlay->progressBar()->x(), 300);
    EXPECT_EQ(overlay->progressBar()->y(), (600 - overlay->progressBar()->height()) / 2);

    // The waiting macro keeps the event loop turning, without which neither timers nor signals
    // queued from the worker would arrive.
    QTRY_COMPARE_WITH_TIMEOUT(overlay->progressBar()->value(), 99, 5000);
    EXPECT_EQ(loaded.count(), 0);
    thread->released = true;
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    EXPECT_EQ(overlay->progressBar()->value(), 100);
    delete overlay;
}

TEST(Loading, TracksTheParentsSize)
{
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    Loading overlay(&parent);
    overlay.show(); // a hidden widget gets its resize event only when shown
    parent.resize(900, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay.size(), QSize(900, 600));
    EXPECT_EQ(overlay.progressBar()->width(), 300);
    // From here the bar fills the whole overlay in place of the centred third.
    overlay.setFullSize();
    EXPECT_EQ(overlay.progressBar()->size(), QSize(900, 600));
}

TEST(Loading, SecondThreadIsNeitherStartedNorKept)
{
    QWidget parent;
    auto *overlay = new Loading(&parent);
    auto *first = new GateThread(true);
    auto *second = new GateThread(true);
    QPointer<GateThread> secondAlive(second);
    overlay->start(first);
    overlay->start(second);
    EXPECT_EQ(overlay->workerThread(), first);
    EXPECT_FALSE(second->isRunning());
    // Objects given to deleteLater() go only when their deferred delete event is handled, and no
    // event loop runs here, so these events are sent by hand. The QPointer then turns null if the
    // thread was destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(secondAlive.isNull());
    first->released = true;
    delete overlay;
}

// What a thread did, kept beyond the thread's life. The thread ends by itself long after the
// test would have deleted it, so that a destructor that never asks it to stop fails the test
// instead of waiting for good.
struct ThreadTrace {
    enum End { Running, Cancelled, Finished, RanOut };
    std::atomic<int> cancelRequests{0};
    std::atomic<int> end{Running};
};

class TracedThread : public BaseThread {
public:
    // Keeps a reference, so the trace must outlive the thread.
    TracedThread(bool cancellable, ThreadTrace &trace) : m_cancellable(cancellable), m_trace(trace) {}
    float progress() override { return 0.5f; }
    bool requestCancel() override
    {
        m_trace.cancelRequests++;
        // Set in both cases; run() decides from m_cancellable how fast to react.
        m_asked = true;
        return m_cancellable;
    }
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        qint64 askedAt = -1;
        // The 10 s limit is the way out for a thread that is never asked to stop.
        while (clock.elapsed() < 10000) {
            // Notes the time of the request once. A cancellable thread leaves in this same pass;
            // the other one, asked at 40 ms, goes on until more than 140 ms have passed.
            if (m_asked && askedAt < 0)
                askedAt = clock.elapsed();
            // One that cannot cancel finishes its work a little after it was asked.
            if (askedAt >= 0 && (m_cancellable || clock.elapsed() - askedAt > 100)) {
                m_trace.end = m_cancellable ? ThreadTrace::Cancelled : ThreadTrace::Finished;
                return;
            }
            msleep(5);
        }
        m_trace.end = ThreadTrace::RanOut;
    }

private:
    bool m_cancellable;
    ThreadTrace &m_trace;
    std::atomic<bool> m_asked{false};
};

TEST(Loading, DeletingWhileRunningCancelsAndWaits)
{
    const struct {
        bool cancellable;
        int end;
    } cases[] = {{true, ThreadTrace::Cancelled}, {false, ThreadTrace::Finished}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cancellable ? "cancellable" : "not cancellable");
        ThreadTrace trace;
        QWidget parent;
        auto *overlay = new Loading(&parent);
        auto *thread = new TracedThread(c.cancellable, trace);
        QPointer<TracedThread> alive(thread);
        overlay->start(thread);
        // Deleting the overlay proves something only if the thread is still at work by then.
        ASSERT_TRUE(thread->isRunning());
        EXPECT_EQ(trace.cancelRequests.load(), 0);
        // Has to ask, wait for run() to return and then delete the thread, since Qt aborts the
        // program when a running QThread is destroyed. An end still at Running would mean that it
        // did not wait.
        delete overlay;
        EXPECT_TRUE(alive.isNull());
        // Asked once, and the thread had ended before the overlay went.
        EXPECT_EQ(trace.cancelRequests.load(), 1);
        EXPECT_EQ(trace.end.load(), c.end);
    }
}

} // namespace
