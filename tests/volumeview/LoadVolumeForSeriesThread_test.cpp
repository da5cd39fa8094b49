#include "volumeview/LoadVolumeForSeriesThread.h"

#include "tests/support/VolumeTestModels.h"
#include "tests/volumeview/ModelTestSeries.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

class LoadVolumeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
        ASSERT_TRUE(VolumeModel::initialize());
    }
};

// A series of files written and entered, unread: the thread reads and sorts it.
struct LoaderSeries {
    explicit LoaderSeries(zxtest::VolumeSeriesPlan plan) : plan(std::move(plan)), series(this->plan.seriesUid)
    {
        ok = zxtest::writeVolumeSeries(dir, series, this->plan);
    }
    zxtest::VolumeSeriesPlan plan;
    zxtest::TempDir dir;
    zxtest::TestSeries series;
    bool ok = false;
};

// Runs a loader to its end.
struct Load {
    explicit Load(const QSharedPointer<Series> &series)
    {
        thread.setSeries(series);
        thread.start();
        finished = thread.wait(60000);
    }
    VolumeModel *model(int layer = 0, int stack = 0) const
    {
        const QVector<QVector<CacheHandle>> handles = thread.volumeHandles();
        if (layer >= handles.size() || stack >= handles[layer].size())
            return nullptr;
        return static_cast<VolumeModel *>(handles[layer][stack].data());
    }
    LoadVolumeForSeriesThread thread;
    bool finished = false;
};

std::vector<uint16_t> voxels(VolumeModel *model)
{
    int x = 0, y = 0, z = 0;
    model->size(x, y, z);
    std::vector<uint16_t> out(size_t(x) * size_t(y) * size_t(z));
    EXPECT_EQ(volumeReadVoxels(model->volume(), out.data(), model->pixelFormat()), 0);
    return out;
}

zxtest::VolumeSeriesPlan sixSlices()
{
    zxtest::VolumeSeriesPlan plan;
    for (int i = 0; i < 6; ++i)
        plan.positions.append(-1.0 * i);
    // One slice with another rescale: the model's rescale holds both.
    plan.rescale = [](int slice) { return slice == 4 ? qMakePair(2.0, -1024.0) : qMakePair(1.0, -1024.0); };
    return plan;
}

TEST_F(LoadVolumeTest, VolumeHoldsTheFramesInSliceOrderInTheModelsRescale)
{
    for (E_TransferSyntax syntax : {EXS_LittleEndianExplicit, EXS_JPEGLSLossless}) {
        zxtest::VolumeSeriesPlan plan = sixSlices();
        plan.transferSyntax = syntax;
        LoaderSeries s(plan);
        ASSERT_TRUE(s.ok);
        Load load(s.series.series);
        ASSERT_TRUE(load.finished);
        ASSERT_EQ(load.thread.errorText(), "") << syntax;
        VolumeModel *model = load.model();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->thread(), QCoreApplication::instance()->thread());
        int x = 0, y = 0, z = 0;
        model->size(x, y, z);
        ASSERT_EQ(x, 8);
        ASSERT_EQ(y, 8);
        ASSERT_EQ(z, 6);
        const std::vector<uint16_t> v = voxels(model);
        const RescaleSlopeIntercept r = model->rescale();
        for (int k = 0; k < z; ++k) {
            const int file = 5 - k; // the stack runs from the lowest slice up
            const QPair<double, double> fr = plan.rescale(file);
            for (int py : {0, 3, 7}) {
                for (int px : {0, 5, 7}) {
                    const double real = fr.first * plan.value(px, py, file) + fr.second;
                    const int expected = qRound((real - r.intercept()) / r.slope());
                    EXPECT_NEAR(v[size_t((k * y + py) * x + px)], expected, 1) << syntax << " " << k;
                }
            }
        }
        EXPECT_GT(load.thread.progress(), 0.5f);
    }
}

// Batches hold five slices per thread of the machine; a stack of more than three of them has
// each later batch decoded while the one before is appended.
TEST_F(LoadVolumeTest, SlicesOfManyBatchesKeepTheirOrderAndALateBadSliceIsNamed)
{
    const int count = 5 * std::max(1, QThread::idealThreadCount()) * 3 + 2;
    zxtest::VolumeSeriesPlan plan;
    plan.rows = plan.columns = 2;
    plan.seriesUid = "1.2.826.0.1.3680043.2.1125.7.9";
    // Entered out of order (the even files from the top down, the odd ones from the bottom up),
    // so that the sort alone orders them.
    const auto depth = [count](int file) { return file % 2 == 0 ? file / 2 : count - 1 - file / 2; };
    for (int i = 0; i < count; ++i)
        plan.positions.append(-1.0 * depth(i));
    plan.value = [](int x, int y, int slice) { return slice * 4 + y * 2 + x; };
    {
        LoaderSeries s(plan);
        ASSERT_TRUE(s.ok);
        Load load(s.series.series);
        ASSERT_TRUE(load.finished);
        ASSERT_EQ(load.thread.errorText(), "");
        VolumeModel *model = load.model();
        ASSERT_NE(model, nullptr);
        int x = 0, y = 0, z = 0;
        model->size(x, y, z);
        ASSERT_EQ(z, count);
        const std::vector<uint16_t> v = voxels(model);
        // The stack runs from the lowest slice up: stack slice k lies at -(count - 1 - k).
        std::vector<int> fileAt(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            fileAt[size_t(count - 1 - depth(i))] = i;
        for (int k = 0; k < z; ++k)
            ASSERT_EQ(v[size_t(k * 4 + 3)], fileAt[size_t(k)] * 4 + 3) << "stack slice " << k;
    }

    // The slice under the top one (file 2, the stack's last but one) of another size: its stack
    // number is reported.
    zxtest::VolumeSeriesPlan late = plan;
    late.seriesUid = "1.2.826.0.1.3680043.2.1125.7.10";
    late.sliceSize = [](int slice) { return slice == 2 ? QSize(3, 3) : QSize(2, 2); };
    LoaderSeries s(late);
    ASSERT_TRUE(s.ok);
    Load load(s.series.series);
    ASSERT_TRUE(load.finished);
    EXPECT_EQ(load.thread.errorText().toStdString(),
              QStringLiteral("Error: invalid slice #%1: different slice size").arg(count - 1).toStdString());
    EXPECT_TRUE(load.thread.volumeHandles().value(0).isEmpty());
}

TEST_F(LoadVolumeTest, StackShiftedInPlaneIsResampledIntoItsPlace)
{
    zxtest::VolumeSeriesPlan plan;
    plan.positions = {0.0, -1.0, -2.0};
    plan.offset = [](int slice) { return QPointF(slice == 1 ? 2.0 : 0.0, 0.0); };
    LoaderSeries s(plan);
    ASSERT_TRUE(s.ok);
    Load load(s.series.series);
    ASSERT_TRUE(load.finished);
    ASSERT_EQ(load.thread.errorText(), "");
    VolumeModel *model = load.model();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->reslicedSize(), QSize(10, 8));
    const std::vector<uint16_t> v = voxels(model);
    auto at = [&](int px, int py, int k) { return int(v[size_t((k * 8 + py) * 10 + px)]); };
    // Slice k 1 is file 1, two pixels to the right; the others sit at the left edge.
    for (int px : {1, 4, 6}) {
        EXPECT_NEAR(at(px + 2, 3, 1), plan.value(px, 3, 1), 1) << px;
        EXPECT_NEAR(at(px, 3, 0), plan.value(px, 3, 2), 1) << px;
    }
}

TEST_F(LoadVolumeTest, SecondLoadOnTheSameDeviceComesFromTheCache)
{
    const std::unique_ptr<zxtest::LoadedVolume> first =
        zxtest::loadCtVolume(8, 6, 5, [](int x, int y, int slice) { return x * y + slice; });
    ASSERT_EQ(first->errorText, "");
    VolumeModel *model = first->model();
    ASSERT_NE(model, nullptr);
    int x = 0, y = 0, z = 0;
    model->size(x, y, z);
    EXPECT_EQ(QSize(x, y), QSize(8, 6));
    const int appended = model->volume()->appendedSlices;
    const int entries = CacheManager::instance()->entryCount();

    Load second(first->series.series);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.thread.errorText(), "");
    EXPECT_EQ(second.model(), model);
    EXPECT_EQ(model->volume()->appendedSlices, appended) << "nothing appended";
    EXPECT_EQ(CacheManager::instance()->entryCount(), entries) << "no new model";
}

TEST_F(LoadVolumeTest, FailuresLeaveClearMessages)
{
    struct Case {
        const char *name;
        zxtest::VolumeSeriesPlan plan;
        QString message;
    };
    zxtest::VolumeSeriesPlan one;
    one.positions = {0.0};
    zxtest::VolumeSeriesPlan otherSize;
    otherSize.positions = {0.0, -1.0, -2.0, -3.0};
    otherSize.sliceSize = [](int slice) { return slice == 3 ? QSize(6, 6) : QSize(8, 8); };
    zxtest::VolumeSeriesPlan eightBit;
    eightBit.positions = {0.0, -1.0, -2.0, -3.0};
    eightBit.seriesUid = "1.2.826.0.1.3680043.2.1125.7.2";
    zxtest::VolumeSeriesPlan eightBitSlice = eightBit;
    // One column: the engine will not place a volume one voxel wide, which is no lack of
    // memory, so nothing is evicted for it.
    zxtest::VolumeSeriesPlan oneColumn;
    oneColumn.positions = {0.0, -1.0, -2.0};
    oneColumn.columns = 1;
    oneColumn.seriesUid = "1.2.826.0.1.3680043.2.1125.7.3";
    const Case cases[] = {
        {"one slice", one, "Error: not enough slices"},
        {"one column", oneColumn, "Error: unable create volume"},
        // File 3 is the lowest slice: slice #1 of the stack.
        {"other size", otherSize, "Error: invalid slice #1: different slice size"},
    };
    for (const Case &c : cases) {
        const QVector<CacheKey> cachedBefore = CacheManager::instance()->lruOrder(0);
        LoaderSeries s(c.plan);
        ASSERT_TRUE(s.ok) << c.name;
        Load load(s.series.series);
        ASSERT_TRUE(load.finished) << c.name;
        EXPECT_EQ(load.thread.errorText(), c.message) << c.name;
        EXPECT_TRUE(load.thread.volumeHandles().value(0).isEmpty()) << c.name;
        const QVector<CacheKey> cachedAfter = CacheManager::instance()->lruOrder(0);
        for (const CacheKey &key : cachedBefore)
            EXPECT_TRUE(cachedAfter.contains(key)) << c.name << ": nothing cached was evicted";
    }

    // An 8-bit slice among 16-bit ones: the block holds half the bytes the model reads.
    LoaderSeries mixed(eightBit);
    ASSERT_TRUE(mixed.ok);
    zxtest::VolumeSeriesPlan narrow = eightBit;
    narrow.bitsAllocated = 8;
    narrow.value = [](int x, int y, int) { return (x + y) % 200; };
    ASSERT_TRUE(zxtest::writeVolumeSlice(mixed.dir.filePath("v2.dcm"), narrow, 2));
    Load load(mixed.series.series);
    ASSERT_TRUE(load.finished);
    EXPECT_EQ(load.thread.errorText(), "Error: invalid slice #2: different pixel format");

    LoadVolumeForSeriesThread none;
    none.start();
    ASSERT_TRUE(none.wait(10000));
    EXPECT_EQ(none.errorText(), "Error: invalid thread parameters");
}

// A series whose layer list is empty, as a combined series without layers would be.
class LayerlessSeries : public Series {
public:
    using Series::Series;
    int layerCount() const override { return 0; }
};

TEST_F(LoadVolumeTest, SeriesWithoutLayersSucceedsWithNoHandles)
{
    QSharedPointer<Series> series(new LayerlessSeries(QStringLiteral("1.2.3.4"), QWeakPointer<Study>()));
    Load load(series);
    ASSERT_TRUE(load.finished);
    EXPECT_EQ(load.thread.errorText(), "");
    EXPECT_TRUE(load.thread.volumeHandles().isEmpty());
}

} // namespace
