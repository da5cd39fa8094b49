/*
 * Drives the series list model with real files and checks the path from a picture request to a
 * finished thumbnail. Asking a row for its decoration returns a placeholder at once and enters the
 * series as pending; a worker thread then reads it, and dataChanged announces the row. The tests
 * follow this through signal spies, the context's current thread and the thumbnail kept on each
 * series. Results arrive through the event loop, so a test has to spin it before it counts
 * signals. Switching studies and quitting are checked while a worker is still busy.
 */
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "foundation/CacheManager.h"
#include "resources/BuiltInResources.h"
#include "series/Series.h"
#include "series/SeriesListModel.h"
#include "series/Study.h"
#include "series/ThumbnailsLoadThread.h"
#include "series/ThumbnailsLoadThreadContext.h"
#include "tests/support/FrameCache.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/SeriesTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Each test gets its own fixture and with it a fresh directory. The directory is removed after the
// test body has ended, so the files outlast the models and workers declared there.
class SeriesListModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A failed assertion returns from this function only, which skips the resource setup
        // below; the waveform test takes its expected picture from those resources.
        ASSERT_TRUE(zxtest::ensureFrameCache());
        initBuiltInResources();
    }

    // A series of the study with one real slice of the given size, entered unread.
    QSharedPointer<Series> addSeries(const QSharedPointer<Study> &study, int number, int size = 16)
    {
        // The number becomes the last part of the UID and of the file name: number 1 in a study
        // ending in .30 gives .30.1 and the file .30.1.dcm. Using a number twice in one study
        // would overwrite the file.
        const QString uid = study->uid() + QStringLiteral(".%1").arg(number);
        const QSharedPointer<Series> series = Study::findOrCreateSeries(study, uid);
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0, uid);
        filePlan.rows = filePlan.columns = size;
        const QString path = dir.filePath(QStringLiteral("%1.dcm").arg(uid));
        // EXPECT and not ASSERT, because the fatal macros return without a value and this helper
        // returns a series.
        EXPECT_TRUE(zxtest::writeDicomFile(path, filePlan));
        DcmFileFormat file;
        EXPECT_TRUE(file.loadFile(path.toLocal8Bit().constData()).good());
        std::unique_ptr<DicomObject> object = DicomUtils::objectFromFileFormat(file);
        // The path is what lets the worker read the file later; until then the series has no
        // description to show.
        object->setSource(nullptr, path);
        series->addObject(std::move(object));
        return series;
    }

    // Waits until the context has no worker and the worker's queued results were delivered.
    static bool waitIdle(SeriesListModel &model)
    {
        // qWaitFor processes events while it polls, so finished workers can be cleaned up
        // meanwhile. After 20 seconds it gives up and the caller gets false.
        const bool idle = QTest::qWaitFor([&] { return model.context()->currentThread() == nullptr; }, 20000);
        // One more pass delivers what was still queued when the thread pointer became null.
        // Without it a count taken right afterwards could miss a signal.
        QCoreApplication::processEvents();
        return idle;
    }

    static bool isOpaqueBlack(const QImage &image)
    {
        // The compared value includes the alpha byte, so a transparent black pixel (0x00000000)
        // fails too. An image without pixels has nothing to fail on and gives true.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != 0xff000000u)
                    return false;
        return true;
    }

    zxtest::TempDir dir;
};

} // namespace

TEST_F(SeriesListModelTest, PlaceholderFirstThenTheThumbnail)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.30"), nullptr);
    const QSharedPointer<Series> series = addSeries(study, 1);
    SeriesListModel model;
    // Both spies exist before the study is set, so the counts of one below also show that setting
    // a study announces no row by itself.
    QSignalSpy changed(&model, &SeriesListModel::dataChanged);
    QSignalSpy info(&model, &SeriesListModel::seriesInfoLoaded);
    model.setStudy(study);
    ASSERT_EQ(model.rowCount(), 1);
    // Unread: no description yet.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("No Data"));

    const QImage placeholder = model.data(model.index(0, 0), Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(placeholder.size(), QSize(96, 96));
    EXPECT_EQ(placeholder.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(isOpaqueBlack(placeholder));
    // Asked again while pending: still one request.
    model.data(model.index(0, 0), Qt::DecorationRole);
    EXPECT_TRUE(model.context()->isPending(series->uid()));

    // wait() notices only signals emitted after it starts. No events may be processed between the
    // request and this line, or the one signal would be missed and the wait would time out.
    ASSERT_TRUE(changed.wait(20000));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(info.count(), 1);
    // The description comes out of the file, so this also shows that the worker read the header
    // and not just the pixels.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Axial 1mm"));
    const QImage thumbnail = model.data(model.index(0, 0), Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(thumbnail.size(), QSize(96, 96));
    EXPECT_FALSE(isOpaqueBlack(thumbnail));
    EXPECT_TRUE(series->isThumbnailValid());
    EXPECT_FALSE(model.context()->isPending(series->uid()));
    ASSERT_TRUE(waitIdle(model));
}

TEST_F(SeriesListModelTest, WaveformAndRemoteSeries)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.31"), nullptr);
    const QSharedPointer<Series> waveform = Study::findOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.2.1125.31.1"));
    waveform->addObject(std::make_unique<DicomObject>(QStringLiteral("1.2.826.0.1.3680043.2.1125.31.1.1"), DicomObjectWaveform));
    // Cleared beforehand, so that the check further down can tell whether drawing the waveform
    // picture touches the flag.
    waveform->setThumbnailValid(false);
    const QSharedPointer<Series> remote = addSeries(study, 2);
    // The file behind this series exists and is readable. That it stays unread is therefore due to
    // the source kind and not to a failed read.
    remote->setSourceKind(3);
    SeriesListModel model;
    model.setStudy(study);
    QSignalSpy changed(&model, &SeriesListModel::dataChanged);
    model.data(model.index(0, 0), Qt::DecorationRole);
    model.data(model.index(1, 0), Qt::DecorationRole);
    // Waiting for idle instead of for a signal: that the remote row announced nothing can be
    // judged only when the worker is gone.
    ASSERT_TRUE(waitIdle(model));

    // The waveform picture, with the valid flag as it was.
    const QImage ecg(QStringLiteral(":/StudyListViewerModule/images/ecg-96"));
    // Two null images compare equal, so a missing resource could otherwise let the comparison
    // below pass.
    ASSERT_FALSE(ecg.isNull());
    EXPECT_EQ(ecg.size(), QSize(96, 96));
    EXPECT_EQ(waveform->thumbnail(), ecg);
    EXPECT_FALSE(waveform->isThumbnailValid());
    // The remote series is black, was not read and announced nothing.
    EXPECT_TRUE(isOpaqueBlack(remote->thumbnail()));
    EXPECT_FALSE(remote->objectAt(0)->isImageInfoLoaded());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), 0);
    // Unlike a series that was loaded, this one stays marked as pending after the worker has
    // ended.
    EXPECT_TRUE(model.context()->isPending(remote->uid()));
}

// A new study while the worker runs: the old worker's results never reach the model.
TEST_F(SeriesListModelTest, NewStudyDropsTheOldWorkersResults)
{
    auto first = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.32"), nullptr);
    QVector<QSharedPointer<Series>> old;
    // Six slices of 256 by 256 keep the worker busy long enough for the switch below to catch it
    // in the middle of its list.
    for (int i = 1; i <= 6; ++i)
        old.append(addSeries(first, i, 256));
    auto second = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.33"), nullptr);
    const QSharedPointer<Series> fresh = addSeries(second, 1);

    SeriesListModel model;
    model.setStudy(first);
    for (int r = 0; r < model.rowCount(); ++r)
        model.data(model.index(r, 0), Qt::DecorationRole);
    // QPointer turns null when the thread object is deleted, which the test uses further down as
    // the sign that the old worker is gone.
    QPointer<ThumbnailsLoadThread> oldWorker = model.context()->currentThread();
    ASSERT_FALSE(oldWorker.isNull());
    QSignalSpy changed(&model, &SeriesListModel::dataChanged);
    QSignalSpy info(&model, &SeriesListModel::seriesInfoLoaded);
    model.setStudy(second);
    // The context lets go of the old worker at once, without waiting for it to end; the worker
    // itself is only asked to stop.
    EXPECT_EQ(model.context()->currentThread(), nullptr);
    EXPECT_TRUE(oldWorker->isStopRequested());
    // The new study's request starts a worker at once.
    model.data(model.index(0, 0), Qt::DecorationRole);
    EXPECT_NE(model.context()->currentThread(), nullptr);
    // The old worker no longer belongs to the context, so waitIdle would not wait for it and it
    // needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return oldWorker.isNull(); }, 20000));
    ASSERT_TRUE(waitIdle(model));
    // One signal for the one row of the new study. Any late result of the old worker would raise
    // the count.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(info.count(), 1);
    EXPECT_FALSE(fresh->thumbnail().isNull());
    // The old worker stopped early: not every old series got its thumbnail.
    int made = 0;
    for (const QSharedPointer<Series> &s : old)
        made += s->thumbnail().isNull() ? 0 : 1;
    EXPECT_LT(made, old.size());
}

// Quitting waits for the series the worker is at; nothing is left half made.
TEST_F(SeriesListModelTest, QuitWaitsForTheCurrentSeries)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.34"), nullptr);
    QVector<QSharedPointer<Series>> all;
    for (int i = 1; i <= 6; ++i)
        all.append(addSeries(study, i, 256));
    SeriesListModel model;
    model.setStudy(study);
    for (int r = 0; r < model.rowCount(); ++r)
        model.data(model.index(r, 0), Qt::DecorationRole);
    QPointer<ThumbnailsLoadThread> worker = model.context()->currentThread();
    ASSERT_FALSE(worker.isNull());
    // Raises the signal by name without ending the event loop, so the test can go on. With a
    // direct connection the emission has returned by the next line.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    ASSERT_FALSE(worker.isNull());
    EXPECT_TRUE(worker->isFinished());
    // Picture and flag must agree: either both are there or neither is. A picture without the
    // flag, or the flag without a picture, would mean the worker was cut off inside a series.
    for (const QSharedPointer<Series> &s : all)
        EXPECT_EQ(s->thumbnail().isNull(), !s->isThumbnailValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 20000));
    waitIdle(model);
}

TEST_F(SeriesListModelTest, ToolTipShowsEveryLabelAndValuesAsText)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.35"), nullptr);
    const QSharedPointer<Series> empty = Study::findOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.2.1125.35.1"));
    empty->setDescription(QString(QLatin1String("")));
    const QSharedPointer<Series> marked = Study::findOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.2.1125.35.2"));
    marked->setDescription(QStringLiteral("<b>x</b> & y"));
    marked->setModality(QStringLiteral("CT<br>"));
    SeriesListModel model;
    model.setStudy(study);

    EXPECT_EQ(model.data(model.index(0, 0), Qt::ToolTipRole).toString(),
              QStringLiteral("<b>Mod: </b><br><b>Region: </b><br><b>Date: </b><br><b>Time: </b><br>"
                             "<b>Institution: </b><br><b>Description: </b>"));
    QTextDocument document;
    // Rendering the tooltip shows whether the values were escaped. Unescaped, the description
    // would come back as "x & y" in bold, and the modality would lose its "<br>" to a line break.
    document.setHtml(model.data(model.index(1, 0), Qt::ToolTipRole).toString());
    const QString shown = document.toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Description: <b>x</b> & y"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Mod: CT<br>"))) << shown.toStdString();
    EXPECT_EQ(model.data(model.index(1, 0), Qt::UserRole), QVariant());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal), QVariant());

    SeriesListModel unset;
    EXPECT_EQ(unset.rowCount(), 0);
}
