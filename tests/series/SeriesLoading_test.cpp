/*
 * Loads series from files written to a temporary directory and checks that the returned answer,
 * the failure list, the load state and the frames in the cache agree. The load state is 0 at
 * first, 1 after a complete load of headers and 2 after one with pixels; a stopped or failed call
 * leaves it as it was. Files are first entered unread, then loaded by reference or as a whole
 * series. The last test runs two threads against each other to check the order in which study and
 * series are locked.
 */
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "foundation/CacheManager.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "tests/support/FrameCache.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/SeriesTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

class SeriesLoadingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
    }

    // Looks the frame up under the object's own key in the cache shared by the whole process. A
    // null entry counts as not decoded.
    static bool cached(DicomObject *object, int frame)
    {
        return !CacheManager::instance()->find(object->pixelDataKey(frame)).isNull();
    }

    // The UID doubles as the file name, so each call in a test needs a UID of its own. Images of 2
    // by 3 pixels keep the files tiny.
    QString writeMulti(const QString &sopUid, int frames)
    {
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
        filePlan.sopUid = sopUid;
        filePlan.rows = 2;
        filePlan.columns = 3;
        const QString path = dir.filePath(sopUid + QStringLiteral(".dcm"));
        EXPECT_TRUE(zxtest::writeMultiFrameSlice(path, filePlan, frames));
        return path;
    }

    QString writeGarbage(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The "DICM" mark follows 64 bytes, while a DICOM file has it after a preamble of 128, so
        // the file exists and has content but does not parse. It is flushed when the QFile goes
        // out of scope on return.
        file.write(QByteArray(64, '\0') + QByteArray("DICM") + QByteArray(200, '\x7f'));
        return path;
    }

    zxtest::TempDir dir;
};

} // namespace

// References of one object are merged: its file is read once and exactly its listed frames are
// decoded; a whole-object reference decodes every frame and grows the total.
TEST_F(SeriesLoadingTest, LoadsListedFramesAndWholeObjects)
{
    zxtest::TestSeries s;
    DicomObject *u = s.addFile(writeMulti(QStringLiteral("1.2.826.0.1.3680043.2.1125.7.1"), 4));
    DicomObject *v = s.addFile(writeMulti(QStringLiteral("1.2.826.0.1.3680043.2.1125.7.2"), 3));
    ASSERT_TRUE(u && v);
    MethodController controller;
    QVector<int> totals;
    QVector<int> steps;
    // The lambdas run directly on each emit and need no event loop, so both lists can be checked
    // as soon as loadImages returns.
    QObject::connect(&controller, &MethodController::reportTotalCount,
                     [&](int total, const QString &) { totals.append(total); });
    QObject::connect(&controller, &MethodController::reportCurrentStep, [&](int step) { steps.append(step); });

    // Frame -1 stands for the whole object. The two references to U are out of order and have a
    // reference to V after them.
    const QVector<SeriesImageRef> refs{{u->sopInstanceUid(), 2}, {u->sopInstanceUid(), 0}, {v->sopInstanceUid(), -1}};
    ASSERT_TRUE(s.series->loadImages(refs, true, &controller));
    EXPECT_TRUE(cached(u, 0));
    EXPECT_FALSE(cached(u, 1));
    EXPECT_TRUE(cached(u, 2));
    EXPECT_FALSE(cached(u, 3));
    for (int f = 0; f < 3; ++f)
        EXPECT_TRUE(cached(v, f)) << f;
    // Two listed frames of U plus all three of V make 5, announced in a single report.
    EXPECT_EQ(totals, QVector<int>{5});
    // V's steps come after the two frames of U.
    ASSERT_FALSE(steps.isEmpty());
    // Steps count from zero: V's frames 0 to 2 are shifted by the two of U, so the last step is 4,
    // one less than the total.
    EXPECT_EQ(steps.last(), 2 + 2);
    EXPECT_EQ(s.series->loadState(), 2);

    // A header-only load afterwards keeps the pixel state.
    ASSERT_TRUE(s.series->loadImages(refs, false, nullptr));
    EXPECT_EQ(s.series->loadState(), 2);
}

TEST_F(SeriesLoadingTest, StopsAndFailuresLeaveTheStateAlone)
{
    zxtest::TestSeries s;
    DicomObject *u = s.addFile(writeMulti(QStringLiteral("1.2.826.0.1.3680043.2.1125.7.3"), 2));
    ASSERT_NE(u, nullptr);
    MethodController stopped;
    // Stopped before the call begins, so not even a header is read. A stop is no failure either:
    // the answer is false but the list stays empty.
    stopped.stopMethod();
    QVector<SeriesLoadFailure> failures;
    EXPECT_FALSE(s.series->loadImages({{u->sopInstanceUid(), -1}}, true, &stopped, &failures));
    EXPECT_EQ(s.series->loadState(), 0);
    EXPECT_FALSE(u->isImageInfoLoaded());
    EXPECT_TRUE(failures.isEmpty());

    // Nothing to load is a complete load.
    EXPECT_TRUE(s.series->loadImages({}, false, &stopped));
    EXPECT_EQ(s.series->loadState(), 1);

    // Without a failure list the first failure ends the call; with one, the rest is read.
    const QString garbled = writeGarbage(QStringLiteral("garbled.dcm"));
    // The UID and number are given by hand, since nothing in the garbled file could supply them.
    s.addPath(garbled, QStringLiteral("1.2.3.bad"), QStringLiteral("2"));
    // The readable object comes last, so whether it was read shows if the call went on past the
    // two failures.
    const QVector<SeriesImageRef> refs{{QStringLiteral("1.2.3.none"), -1},
                                       {QStringLiteral("1.2.3.bad"), -1},
                                       {u->sopInstanceUid(), -1}};
    EXPECT_FALSE(s.series->loadImages(refs, true, nullptr));
    EXPECT_FALSE(u->isImageInfoLoaded());
    // The answer is still false although U was loaded with its pixels. One failed reference keeps
    // the call from being complete, so the state stays at 1 and does not become 2.
    EXPECT_FALSE(s.series->loadImages(refs, true, nullptr, &failures));
    ASSERT_EQ(failures.size(), 2);
    // An unknown UID has no file to name, so the UID identifies this entry; the garbled file is
    // identified by its path.
    EXPECT_EQ(failures[0].uid, QStringLiteral("1.2.3.none"));
    EXPECT_FALSE(failures[0].reason.isEmpty());
    EXPECT_EQ(failures[1].filePath, garbled);
    EXPECT_TRUE(failures[1].reason.contains(garbled)) << failures[1].reason.toStdString();
    // The file is there, so the reason must not be the one for a missing file, which the next test
    // expects word for word.
    EXPECT_FALSE(failures[1].reason.contains(QStringLiteral("does not exist"))) << failures[1].reason.toStdString();
    EXPECT_TRUE(u->isImageInfoLoaded());
    EXPECT_TRUE(cached(u, 1));
    EXPECT_EQ(s.series->loadState(), 1);
}

// A file gone from the disk is named as missing, in the program's words.
TEST_F(SeriesLoadingTest, AMissingFileIsNamedAsMissing)
{
    zxtest::TestSeries s;
    const QString gone = dir.filePath(QStringLiteral("gone.dcm"));
    s.addPath(gone, QStringLiteral("1.2.3.gone"), QStringLiteral("1"));
    QVector<SeriesLoadFailure> failures;
    EXPECT_FALSE(s.series->loadImages({{QStringLiteral("1.2.3.gone"), -1}}, true, nullptr, &failures));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].filePath, gone);
    EXPECT_EQ(failures[0].reason, QStringLiteral("The DICOM file \"%1\" does not exist.").arg(gone));
    EXPECT_EQ(s.series->loadState(), 0);
}

// Every object is read even when one fails; the answer is false and names the failed file.
TEST_F(SeriesLoadingTest, ReadSeriesObjectsReportsAGarbledFile)
{
    zxtest::TestSeries s;
    for (int i = 0; i < 4; ++i) {
        const QString path = dir.filePath(QStringLiteral("r%1.dcm").arg(i));
        ASSERT_TRUE(zxtest::writeDicomFile(path, zxtest::ctSlice(i)));
        // The garbled file is entered after slice 0 and before slice 1, so good files follow it
        // and would stay unread if the reading stopped there.
        if (i == 1) {
            const QString garbled = writeGarbage(QStringLiteral("g.dcm"));
            s.addPath(garbled, QStringLiteral("1.2.3.garbled"), QStringLiteral("9"));
        }
        ASSERT_NE(s.addFile(path), nullptr);
    }
    QString error;
    EXPECT_FALSE(DicomUtils::readSeriesObjects(s.series.data(), 2, &error));
    EXPECT_TRUE(error.contains(dir.filePath(QStringLiteral("g.dcm")))) << error.toStdString();
    int read = 0;
    for (int i = 0; i < s.series->objectCount(); ++i)
        read += s.series->objectAt(i)->isImageInfoLoaded() ? 1 : 0;
    // The series holds five objects, the four slices and the garbled one, and the loop above
    // counts just those with loaded image information.
    EXPECT_EQ(read, 4);

    zxtest::TestSeries good(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.5"));
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("ok%1.dcm").arg(i));
        ASSERT_TRUE(zxtest::writeDicomFile(path, zxtest::ctSlice(i, QStringLiteral("1.2.826.0.1.3680043.2.1125.1.5"))));
        ASSERT_NE(good.addFile(path), nullptr);
    }
    EXPECT_TRUE(DicomUtils::readSeriesObjects(good.series.data(), 2, nullptr));
    // Three files of one frame each give three frames.
    EXPECT_EQ(good.series->frameCount(2, 0), 3);
    EXPECT_FALSE(DicomUtils::readSeriesObjects(nullptr, 2, nullptr));
}

// Frame records of unread objects read their files while another thread counts the study's
// objects: both lock study before series, so neither waits for the other forever.
TEST_F(SeriesLoadingTest, FrameAtOnAnUnreadSeriesRacesStudyObjectCount)
{
    zxtest::TestSeries s;
    const int count = 60;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("race%1.dcm").arg(i));
        ASSERT_TRUE(zxtest::writeDicomFile(path, zxtest::ctSlice(i)));
        ASSERT_NE(s.addFile(path), nullptr);
    }
    std::atomic<bool> done{false};
    std::atomic<bool> counting{false};
    // Asks for the record of each object in turn; the objects are unread, so each record makes its
    // file be read.
    auto reader = std::async(std::launch::async, [&] {
        // The reads start once the counter runs, so that the two overlap however fast the files
        // read.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The time limit keeps this thread from spinning forever if the counter does not start; it
        // then reads without an overlap.
        while (!counting && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        int records = 0;
        for (int i = 0; i < count; ++i)
            records += s.series->frameAt(0, i, 0, 0).isEmpty() ? 0 : 1;
        done = true;
        return records;
    });
    auto counter = std::async(std::launch::async, [&] {
        long total = 0;
        // The body runs at least once, so the total is above zero even if the reader has already
        // finished. The flag is set after the first full count, which shows the reader that this
        // thread is running.
        do {
            total += s.study->objectCount();
            counting = true;
        } while (!done);
        return total;
    });
    const auto limit = std::chrono::seconds(30);
    // Returning from the test would not help here: the destructor of a future from std::async
    // waits for its thread, so a deadlock would hang the run there.
    if (reader.wait_for(limit) != std::future_status::ready || counter.wait_for(limit) != std::future_status::ready) {
        // The threads hold each other's locks: end the process instead of hanging the run.
        std::fprintf(stderr, "frameAt and Study::objectCount deadlocked\n");
        // _Exit runs no cleanup and need not flush the streams, so the message is pushed out
        // first.
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_EQ(reader.get(), count);
    EXPECT_GT(counter.get(), 0);
}
