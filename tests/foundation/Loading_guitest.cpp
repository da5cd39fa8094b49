#include "foundation/BaseThread.h"
#include "foundation/Loading.h"

#include <gtest/gtest.h>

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
    explicit GateThread(bool cancellable, float progress = 0.999f)
        : m_cancellable(cancellable), m_progress(progress)
    {
    }
    float progress() override { return m_progress; }
    bool requestCancel() override
    {
        cancelRequests++;
        if (!m_cancellable)
            return false;
        cancelled = true;
        return true;
    }
    void run() override
    {
        while (!released.load() && !cancelled.load())
            msleep(5);
    }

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
    EXPECT_EQ(overlay->progressBar()->width(), 300);
    EXPECT_EQ(overlay->progressBar()->x(), 300);
    EXPECT_EQ(overlay->progressBar()->y(), (600 - overlay->progressBar()->height()) / 2);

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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(secondAlive.isNull());
    first->released = true;
    delete overlay;
}

TEST(Loading, DeletingWhileRunningCancelsAndWaits)
{
    struct Case {
        bool cancellable;
    };
    for (Case c : {Case{true}, Case{false}}) {
        QWidget parent;
        auto *overlay = new Loading(&parent);
        auto *thread = new GateThread(c.cancellable);
        QPointer<GateThread> alive(thread);
        overlay->start(thread);
        if (!c.cancellable) {
            // A thread that cannot cancel is waited for until it ends by itself.
            QTimer::singleShot(0, [thread] { thread->released = true; });
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(thread->cancelRequests.load(), 0);
        delete overlay;
        EXPECT_TRUE(alive.isNull()) << c.cancellable;
    }
}

} // namespace
