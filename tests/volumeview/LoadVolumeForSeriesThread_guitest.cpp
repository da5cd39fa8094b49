#include "volumeview/LoadVolumeForSeriesThread.h"

#include "foundation/Loading.h"
#include "tests/volumeview/ModelTestSeries.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class LoadVolumeStopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
        ASSERT_TRUE(VolumeModel::initialize());
    }

    // Every unused entry of pool 0 freed.
    static void evictAll()
    {
        while (CacheManager::instance()->evict(0, ~uint64_t(0) >> 1) > 0) {
        }
    }

    // A series large enough that its build is still running when the stop comes.
    static zxtest::VolumeSeriesPlan largeSeries()
    {
        zxtest::VolumeSeriesPlan plan;
        plan.rows = plan.columns = 512;
        for (int i = 0; i < 40; ++i)
            plan.positions.append(-1.0 * i);
        return plan;
    }

    // Reads the series with its pixel data, as a finished series load leaves it.
    static bool preload(Series *series)
    {
        QVector<SeriesImageRef> refs;
        for (int i = 0; i < series->imageRefCount(); ++i)
            refs.append(series->imageRefAt(i));
        return series->loadImages(refs, true, nullptr) && series->buildFrameGroup(2) && series->loadState() == 2;
    }
};

TEST_F(LoadVolumeStopTest, StopUnderTheLoadingOverlayLeavesNothingBehind)
{
    zxtest::VolumeSeriesPlan plan = largeSeries();
    zxtest::TempDir dir;
    zxtest::TestSeries s(plan.seriesUid);
    ASSERT_TRUE(zxtest::writeVolumeSeries(dir, s, plan));
    evictAll();
    const uint64_t usedBefore = CacheManager::instance()->poolUsed(0);
    // Read, decoded and sorted already: the thread goes straight to building.
    ASSERT_TRUE(preload(s.series.data()));
    const int entriesBefore = CacheManager::instance()->entryCount();
    const CacheKey key(s.series->stackCacheKey(false, 0, QString()), VolumeModel::cacheTypeId(), 0);

    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    auto *overlay = new Loading(&parent);
    auto *thread = new LoadVolumeForSeriesThread;
    thread->setSeries(s.series);
    QPointer<LoadVolumeForSeriesThread> watched(thread);
    overlay->start(thread);
    QString text;
    QObject::connect(thread, &QThread::finished, [&] { text = thread->errorText(); });
    // The model's entry appears when the build starts; stop then. The overlay asks the thread
    // to stop and waits for it.
    QElapsedTimer clock;
    clock.start();
    while (CacheManager::instance()->entryCount() == entriesBefore && clock.elapsed() < 10000)
        QThread::msleep(1);
    ASSERT_GT(CacheManager::instance()->entryCount(), entriesBefore);
    delete overlay;
    QCoreApplication::processEvents();
    EXPECT_TRUE(watched.isNull()) << "the overlay owns and deletes its thread";
    EXPECT_EQ(text, "stopped by user");

    EXPECT_EQ(CacheManager::instance()->find(key).entry(), nullptr) << "no model entry is left";
    evictAll();
    EXPECT_EQ(CacheManager::instance()->poolUsed(0), usedBefore);
}

TEST_F(LoadVolumeStopTest, SecondLoaderOfTheSameStackDoesNotHangOnAStoppedOne)
{
    zxtest::VolumeSeriesPlan plan = largeSeries();
    plan.seriesUid = "1.2.826.0.1.3680043.2.1125.7.9";
    zxtest::TempDir dir;
    zxtest::TestSeries s(plan.seriesUid);
    ASSERT_TRUE(zxtest::writeVolumeSeries(dir, s, plan));
    ASSERT_TRUE(preload(s.series.data()));
    const int entriesBefore = CacheManager::instance()->entryCount();
    LoadVolumeForSeriesThread first;
    first.setSeries(s.series);
    first.start();
    QElapsedTimer clock;
    clock.start();
    while (CacheManager::instance()->entryCount() == entriesBefore && clock.elapsed() < 10000)
        QThread::msleep(1);
    ASSERT_GT(CacheManager::instance()->entryCount(), entriesBefore) << "the first build took its entry";
    // The second asks for the entry the first is filling and waits for it.
    LoadVolumeForSeriesThread second;
    second.setSeries(s.series);
    second.start();
    // Long enough for the second to reach the entry, far shorter than the first's build.
    QThread::msleep(5);
    first.requestCancel();
    ASSERT_TRUE(first.wait(20000));
    EXPECT_EQ(first.errorText(), "stopped by user");
    ASSERT_TRUE(second.wait(20000)) << "the second loader waited on the first one's entry";
    // It either built the stack itself or found the entry left unfilled; either way it ends.
    const QString text = second.errorText();
    EXPECT_TRUE(text.isEmpty() || text == "Error: unable create volume") << text.toStdString();

    LoadVolumeForSeriesThread third;
    third.setSeries(s.series);
    third.start();
    ASSERT_TRUE(third.wait(20000));
    EXPECT_EQ(third.errorText(), "");
    auto *model = static_cast<VolumeModel *>(third.volumeHandles().value(0).value(0).data());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->hasVolume());
}

} // namespace
