/*
 * Checks how a stack's slices are split among decoding jobs, first as plain index ranges, then by
 * decoding a small series and comparing one pixel of each slice. The series runs downwards while
 * the stack runs upwards, so the comparison also proves the order.
 */
#include "volumeview/LoadPixelDataThread.h"

#include "tests/support/VolumeTestSeries.h"
#include "volumeview/SliceStack.h"

#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

using Ranges = QVector<QPair<int, int>>;

TEST(LoadPixelDataThread, JobsShareTheBatchAndTheLastTakesTheRest)
{
    // 13 / 4 gives three slices per job, and the last job takes the one left over, 9 to 12.
    EXPECT_EQ(LoadPixelDataThread::jobRanges(13, 4), Ranges({{0, 2}, {3, 5}, {6, 8}, {9, 12}}));
    EXPECT_EQ(LoadPixelDataThread::jobRanges(3, 8), Ranges({{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(LoadPixelDataThread::jobRanges(40, 8).size(), 8);
    EXPECT_EQ(LoadPixelDataThread::jobRanges(40, 8).last(), qMakePair(35, 39));
    EXPECT_EQ(LoadPixelDataThread::jobRanges(5, 1), Ranges({{0, 4}}));
    EXPECT_TRUE(LoadPixelDataThread::jobRanges(0, 4).isEmpty());
}

TEST(LoadPixelDataThread, BatchHoldsTheDecodedSlicesInStackOrder)
{
    ASSERT_TRUE(zxtest::ensureFrameCache());
    zxtest::VolumeSeriesPlan plan;
    const int slices = 12;
    for (int i = 0; i < slices; ++i)
        plan.positions.append(-1.0 * i);
    zxtest::TempDir dir;
    zxtest::TestSeries series(plan.seriesUid);
    ASSERT_TRUE(zxtest::readVolumeSeries(dir, series, plan));
    const SliceStack stack(series.series.data(), 0, 1);
    ASSERT_EQ(stack.count(), slices);

    const int threads = QThreadPool().maxThreadCount();
    const int start = 2;
    const QVector<QList<CacheHandle>> batch = loadPixelDataBatch(stack, start, 1);
    // One slice per thread is asked for, so the batch ends at the thread count or at the ten
    // slices left from index 2.
    ASSERT_EQ(batch.size(), std::min(slices - start, threads));
    for (int i = 0; i < batch.size(); ++i) {
        ASSERT_EQ(batch[i].size(), 1) << i;
        const auto *values = static_cast<const uint16_t *>(batch[i].first().data());
        ASSERT_NE(values, nullptr);
        // Slice k of the stack is file slices - 1 - k.
        const int file = slices - 1 - (start + i);
        // Row 3, column 5 of an 8 pixel wide slice.
        EXPECT_EQ(values[3 * 8 + 5], plan.value(5, 3, file)) << i;
    }
    EXPECT_EQ(loadPixelDataBatch(stack, slices - 1, 5).size(), 1);
    EXPECT_TRUE(loadPixelDataBatch(stack, slices, 5).isEmpty()) << "no slice left";
}

} // namespace
