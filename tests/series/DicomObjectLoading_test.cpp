/*
 * Loads five-frame slices from disk into a series and looks into the process-wide frame cache to
 * see which frames were decoded. Each object gets its path through setSource, then loadObject is
 * called with varying pixel and all-frames flags, with or without a file already read, a series
 * and a controller. The cases share one series and build on each other: the last load of the
 * fourth object relies on the header read just before it.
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
#include "tests/support/TestSupport.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

namespace {

class LoadObjectTest : public ::testing::Test {
protected:
    // The cache has to exist before any load, since decoded frames are only observable there.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
    }

    // A five-frame slice written by the series tests' own file writer.
    QString writeMultiFrame(const QString &name)
    {
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
        filePlan.sopUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.") + name;
        // 6 rows of 4 columns make the 24 pixels per frame that the buffer size and the expected
        // values below count with.
        filePlan.rows = 6;
        filePlan.columns = 4;
        DcmFileFormat file;
        zxtest::fillSlice(file.getDataset(), filePlan);
        // Five frames of distinct 16-bit values.
        std::vector<Uint16> pixels(5 * 24);
        // The ramp runs on across frames, so a value tells both its frame and its pixel. The
        // largest, 119 * 13 = 1547, fits in 16 bits without wrapping.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = Uint16(i * 13);
        // The count is in 16-bit values over all five frames, 120, not in bytes.
        file.getDataset()->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
        file.getDataset()->putAndInsertString(DCM_NumberOfFrames, "5");
        const QString path = dir.filePath(name + ".dcm");
        EXPECT_TRUE(zxtest::saveDicom(file, path));
        return path;
    }

    // Only looks the key up and never triggers a load, so a false result means that frame was not
    // put into the cache.
    bool cached(DicomObject *object, int frame)
    {
        return !CacheManager::instance()->find(object->pixelDataKey(frame)).isNull();
    }

    // The files must stay on disk for the whole test, because objects hold only a path and may
    // read their pixels in a later call.
    zxtest::TempDir dir;
    QSharedPointer<Study> study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.1"), nullptr);
};

} // namespace

// Reading into a series and decoding go through one parse; the first frame or every frame ends
// up in the cache as asked.
TEST_F(LoadObjectTest, ReadsIntoTheSeriesAndFillsFramesAsAsked)
{
    auto series = QSharedPointer<Series>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"), study);
    Study::addSeries(study, series);

    const QString first = writeMultiFrame(QStringLiteral("1"));
    DicomObject *object = series->findOrCreateObject(QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1"), DicomObjectImage);
    object->setSource(nullptr, first);
    // The two flags ask for pixels, but not for all frames: frame 0 is decoded and frame 1 is not.
    ASSERT_TRUE(DicomUtils::loadObject(object, series.data(), true, false, nullptr, nullptr));
    EXPECT_TRUE(object->isImageInfoLoaded());
    EXPECT_TRUE(object->tagsInSeries());
    EXPECT_TRUE(cached(object, 0));
    EXPECT_FALSE(cached(object, 1));

    // A file format the caller has already read is used as it is.
    DcmFileFormat given;
    DicomObject *third = series->findOrCreateObject(QStringLiteral("1.2.826.0.1.3680043.2.1125.9.3"), DicomObjectImage);
    const QString thirdPath = writeMultiFrame(QStringLiteral("3"));
    third->setSource(nullptr, thirdPath);
    ASSERT_TRUE(given.loadFile(thirdPath.toLocal8Bit().constData()).good());
    ASSERT_TRUE(DicomUtils::loadObject(third, series.data(), true, true, &given, nullptr));
    for (int f = 0; f < 5; ++f) {
        const CacheHandle frame = CacheManager::instance()->find(third->pixelDataKey(f));
        ASSERT_FALSE(frame.isNull()) << f;
        const auto *values = static_cast<const Uint16 *>(frame.constData());
        // Frame f starts at ramp index f * 24, so frame 2 must begin with 48 * 13 = 624. A wrong
        // frame offset would show up here.
        EXPECT_EQ(values[0], Uint16(f * 24 * 13));
        EXPECT_EQ(values[23], Uint16((f * 24 + 23) * 13));
    }

    // Without pixels only the reading happens.
    DicomObject *fourth = series->findOrCreateObject(QStringLiteral("1.2.826.0.1.3680043.2.1125.9.4"), DicomObjectImage);
    fourth->setSource(nullptr, writeMultiFrame(QStringLiteral("4")));
    ASSERT_TRUE(DicomUtils::loadObject(fourth, series.data(), false, true, nullptr, nullptr));
    EXPECT_TRUE(fourth->isImageInfoLoaded());
    EXPECT_FALSE(cached(fourth, 0));

    // An object whose information is loaded needs no series and no new parse of its header.
    ASSERT_TRUE(DicomUtils::loadObject(fourth, nullptr, true, true, nullptr, nullptr));
    // Frame 4 is the last one, so its presence shows that the all-frames flag was followed to the
    // end.
    EXPECT_TRUE(cached(fourth, 4));

    DicomObject *missing = series->findOrCreateObject(QStringLiteral("1.2.826.0.1.3680043.2.1125.9.5"), DicomObjectImage);
    missing->setSource(nullptr, dir.filePath(QStringLiteral("absent.dcm")));
    MethodController controller;
    // A file that cannot be opened gives false, and the controller's message names it. A null
    // object also gives false, even without a controller to report to.
    EXPECT_FALSE(DicomUtils::loadObject(missing, series.data(), true, false, nullptr, &controller));
    EXPECT_TRUE(controller.errorMessage().contains(QStringLiteral("absent.dcm"))) << controller.errorMessage().toStdString();
    EXPECT_FALSE(DicomUtils::loadObject(nullptr, series.data(), true, false, nullptr, nullptr));
}
