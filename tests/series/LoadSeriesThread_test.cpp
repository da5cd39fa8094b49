#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "foundation/CacheManager.h"
#include "series/LoadSeriesThread.h"
#include "series/Series.h"
#include "tests/support/FrameCache.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/SeriesTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A loader as the volume loader is one: its run loads one series; the hook records who reported
// what.
class TestLoader : public LoadSeriesThread {
public:
    struct Report {
        int position;
        int sequence;
        // The thread object that reported (a worker, or the loader's own thread when queued). A
        // worker's object lives until the whole pass has ended, while a system thread id may be
        // handed to a later worker as soon as one ends.
        QThread *worker;
    };

    Series *series = nullptr;
    bool withPixels = false;
    bool useWorkers = true;
    std::atomic<int> result{-1};
    std::function<void(int)> onReport;

    ~TestLoader() override
    {
        requestCancel();
        wait();
    }

    void imageLoadedHook(int position, int sequence) override
    {
        {
            QMutexLocker locker(&m_reportsMutex);
            m_reports.append(Report{position, sequence, QThread::currentThread()});
        }
        if (onReport)
            onReport(position);
    }

    QVector<Report> reports() const
    {
        QMutexLocker locker(&m_reportsMutex);
        return m_reports;
    }

    QThread *loadingThread = nullptr;

protected:
    void run() override
    {
        loadingThread = QThread::currentThread();
        result = loadSeriesImages(series, 2, withPixels, useWorkers) ? 1 : 0;
    }

private:
    mutable QMutex m_reportsMutex;
    QVector<Report> m_reports;
};

// The pool's maximum for one test, restored afterwards.
class MaxThreads {
public:
    explicit MaxThreads(int count) : m_old(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(count);
    }
    ~MaxThreads() { QThreadPool::globalInstance()->setMaxThreadCount(m_old); }

private:
    int m_old;
};

// Runs the loader to its end (at most a generous while), delivering its queued reports as they
// come, as the GUI thread's event loop would.
bool runToEnd(TestLoader &loader)
{
    loader.start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!loader.isFinished()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loader.wait();
    QCoreApplication::processEvents();
    return true;
}

class LoadSeriesThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
    }

    void addSlices(int first, int count)
    {
        for (int i = first; i < first + count; ++i) {
            const QString path = dir.filePath(QStringLiteral("s%1.dcm").arg(i));
            ASSERT_TRUE(zxtest::writeDicomFile(path, zxtest::ctSlice(i)));
            ASSERT_NE(s.addFile(path), nullptr);
        }
    }

    zxtest::TempDir dir;
    zxtest::TestSeries s;
};

} // namespace

// Round-robin shares, one worker thread each, every position reported once.
TEST_F(LoadSeriesThreadTest, WorkersGetRoundRobinShares)
{
    addSlices(0, 10);
    const MaxThreads limit(4);
    TestLoader loader;
    loader.series = s.series.data();
    ASSERT_TRUE(runToEnd(loader));
    EXPECT_EQ(loader.result, 1);
    EXPECT_EQ(loader.imageCount(), 10);
    EXPECT_TRUE(s.series->hasFrameGroup(2, true));

    QHash<QThread *, QSet<int>> byWorker;
    QSet<int> positions;
    for (const TestLoader::Report &r : loader.reports()) {
        EXPECT_EQ(r.sequence, r.position);
        EXPECT_FALSE(positions.contains(r.position)) << r.position;
        positions.insert(r.position);
        byWorker[r.worker].insert(r.position);
    }
    EXPECT_EQ(positions.size(), 10);
    QSet<QSet<int>> shares;
    for (const QSet<int> &share : byWorker)
        shares.insert(share);
    const QSet<QSet<int>> expected{{0, 4, 8}, {1, 5, 9}, {2, 6}, {3, 7}};
    EXPECT_EQ(shares, expected);
}

// Workers off, a maximum of 1, or one image: one reader on the loading thread, whose progress
// reaches the hook queued, in the thread object's own thread.
TEST_F(LoadSeriesThreadTest, SingleReaderReportsQueued)
{
    const struct {
        const char *name;
        int images;
        int maxThreads;
        bool useWorkers;
    } cases[] = {{"workers off", 5, 4, false}, {"one thread", 5, 1, true}, {"one image", 1, 4, true}};
    for (const auto &c : cases) {
        zxtest::TempDir own;
        zxtest::TestSeries t(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.%1").arg(c.images * 10 + c.maxThreads));
        for (int i = 0; i < c.images; ++i) {
            const QString path = own.filePath(QStringLiteral("s%1.dcm").arg(i));
            ASSERT_TRUE(zxtest::writeDicomFile(path, zxtest::ctSlice(i, t.series->uid())));
            ASSERT_NE(t.addFile(path), nullptr);
        }
        const MaxThreads limit(c.maxThreads);
        TestLoader loader;
        loader.series = t.series.data();
        loader.useWorkers = c.useWorkers;
        std::atomic<int> finished{0};
        QObject::connect(&loader, &LoadSeriesThread::threadFinished, [&](LoadSeriesThread *thread) {
            EXPECT_EQ(thread, &loader);
            ++finished;
        });
        ASSERT_TRUE(runToEnd(loader)) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(loader.result, 1) << c.name;
        EXPECT_EQ(finished, 1) << c.name;
        QSet<int> positions;
        for (const TestLoader::Report &r : loader.reports()) {
            EXPECT_EQ(r.worker, QThread::currentThread()) << c.name;
            EXPECT_EQ(r.sequence, r.position);
            positions.insert(r.position);
        }
        EXPECT_EQ(positions.size(), c.images) << c.name;
    }
}

// Images added while the first pass runs get one more pass over the new positions only.
TEST_F(LoadSeriesThreadTest, ImagesAddedDuringAPassGetAnotherPass)
{
    addSlices(0, 6);
    // Written now, entered from the hook while the workers read.
    QStringList later;
    for (int i = 6; i < 9; ++i) {
        const QString path = dir.filePath(QStringLiteral("later%1.dcm").arg(i));
        ASSERT_TRUE(zxtest::writeDicomFile(path, zxtest::ctSlice(i)));
        later.append(path);
    }
    const MaxThreads limit(2);
    TestLoader loader;
    loader.series = s.series.data();
    std::atomic<bool> added{false};
    loader.onReport = [&](int) {
        if (!added.exchange(true)) {
            for (const QString &path : later)
                s.addFile(path);
        }
    };
    ASSERT_TRUE(runToEnd(loader));
    EXPECT_EQ(loader.result, 1);
    EXPECT_EQ(loader.imageCount(), 9);
    QVector<int> count(9, 0);
    for (const TestLoader::Report &r : loader.reports()) {
        ASSERT_GE(r.position, 0);
        ASSERT_LT(r.position, 9);
        EXPECT_EQ(r.sequence, r.position);
        ++count[r.position];
    }
    EXPECT_EQ(count, QVector<int>(9, 1));
    EXPECT_EQ(s.series->frameCount(2, 0), 9);
}

// A truncated and a garbled file among twenty: the rest are read, both are named with reasons.
TEST_F(LoadSeriesThreadTest, EveryFailedFileIsReported)
{
    addSlices(0, 20);
    const QString truncated = s.series->objectAt(7)->filePath();
    const QString garbled = s.series->objectAt(13)->filePath();
    {
        QFile file(truncated);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() / 3));
    }
    {
        QFile file(garbled);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray noise(int(file.size()) - 132, '\xa5');
        file.seek(132);
        file.write(noise);
    }
    for (const bool workers : {true, false}) {
        zxtest::TestSeries t(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.%1").arg(workers ? 91 : 92));
        for (int i = 0; i < 20; ++i) {
            const DicomObject *source = s.series->objectAt(i);
            t.addPath(source->filePath(), source->sopInstanceUid(), QString::number(i + 1));
        }
        ASSERT_EQ(t.series->objectCount(), 20);
        const MaxThreads limit(4);
        TestLoader loader;
        loader.series = t.series.data();
        loader.useWorkers = workers;
        loader.withPixels = true;
        ASSERT_TRUE(runToEnd(loader));
        EXPECT_EQ(loader.result, 0) << workers;
        QStringList failed;
        for (const SeriesLoadFailure &f : loader.loadFailures()) {
            failed.append(f.filePath);
            EXPECT_FALSE(f.reason.isEmpty());
        }
        failed.sort();
        QStringList expected{truncated, garbled};
        expected.sort();
        EXPECT_EQ(failed.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString()) << workers;
        int read = 0;
        for (int i = 0; i < 20; ++i)
            read += t.series->objectAt(i)->isImageInfoLoaded() ? 1 : 0;
        EXPECT_GE(read, 18) << workers;
    }
}

// A cancel from the hook or from another thread: each reader ends after its current image, the
// call answers false and builds nothing.
TEST_F(LoadSeriesThreadTest, CancelEndsEveryReader)
{
    addSlices(0, 60);
    for (const bool fromHook : {true, false}) {
        for (const bool workers : {true, false}) {
            const QString label = QStringLiteral("%1 %2").arg(fromHook ? "hook" : "thread", workers ? "workers" : "single");
            zxtest::TestSeries t(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.%1").arg(fromHook * 2 + workers + 70));
            for (int i = 0; i < 60; ++i)
                ASSERT_NE(t.addFile(s.series->objectAt(i)->filePath()), nullptr);
            const MaxThreads limit(4);
            TestLoader loader;
            loader.series = t.series.data();
            loader.useWorkers = workers;
            std::atomic<bool> first{false};
            // The single reader reports to the object's own thread. Moved into the loading
            // thread, the object gets those reports directly on the reading thread, between two
            // images, as the workers' hooks do: no race with a reader that could finish the
            // series before a queued report or the other thread's cancel arrives.
            if (!workers)
                loader.moveToThread(&loader);
            if (fromHook) {
                loader.onReport = [&](int) { loader.requestCancel(); };
            } else {
                // The readers wait at their first report until the cancel has been asked, so the
                // cancel arrives while they read.
                loader.onReport = [&](int) {
                    first = true;
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (!loader.isCancelRequested() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                };
            }
            if (fromHook) {
                ASSERT_TRUE(runToEnd(loader)) << label.toStdString();
            } else {
                loader.start();
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!first && !loader.isFinished() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_TRUE(first.load()) << label.toStdString();
                EXPECT_TRUE(loader.requestCancel());
                ASSERT_TRUE(loader.wait(60000));
                QCoreApplication::processEvents();
            }
            EXPECT_EQ(loader.result, 0) << label.toStdString();
            EXPECT_FALSE(t.series->hasFrameGroup(2, false)) << label.toStdString();
            int read = 0;
            for (int i = 0; i < 60; ++i)
                read += t.series->objectAt(i)->isImageInfoLoaded() ? 1 : 0;
            if (workers) {
                // Each of the four workers stops at its next report at the latest.
                EXPECT_LE(read, fromHook ? 8 : 12) << label.toStdString();
            } else {
                // The single reader stops after the image it reported.
                EXPECT_EQ(read, 1) << label.toStdString();
            }
        }
    }
}

// Destroying a loader while it runs cancels it and waits; nothing aborts.
TEST_F(LoadSeriesThreadTest, DestroyingARunningLoaderReturns)
{
    addSlices(0, 40);
    // A loader with only the base's hook. Like every loader, it cancels and waits in its own
    // destructor: once it has run, its run() is gone while the thread may still call it.
    class PlainLoader : public LoadSeriesThread {
    public:
        Series *series = nullptr;

        ~PlainLoader() override
        {
            requestCancel();
            wait();
        }

    protected:
        void run() override { loadSeriesImages(series, 2, true, true); }
    };
    for (int round = 0; round < 3; ++round) {
        zxtest::TestSeries t(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.%1").arg(round + 80));
        for (int i = 0; i < 40; ++i)
            ASSERT_NE(t.addFile(s.series->objectAt(i)->filePath()), nullptr);
        auto loader = std::make_unique<PlainLoader>();
        loader->series = t.series.data();
        loader->start();
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 2));
        loader.reset();
        EXPECT_FALSE(t.series->hasFrameGroup(2, false) && t.series->frameCount(2, 0) != 40);
    }
}
