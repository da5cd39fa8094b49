/*
 * Checks what a series returns for single frames (record, pixel block, image, histogram) and for
 * the series as a whole (format, window, orientation, value range). The tests write small DICOM
 * files, add them without reading, and compare the answers before and after the header is loaded.
 * Missing frames, unreadable files and impossible ranges must give empty results or false and
 * leave the caller's data as it was. Decoded pixels need the frame cache, which the fixture sets
 * up first.
 */
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "foundation/CacheManager.h"
#include "foundation/Matrix4x4d.h"
#include "presets/WindowLevel.h"
#include "series/Series.h"
#include "tests/support/FrameCache.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/PixelTestFiles.h"
#include "tests/support/SeriesTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

namespace {

class SeriesFramesTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the cache is shared by its tests. If it
    // fails, the tests have nothing to decode into.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
    }

    // GoogleTest makes a new fixture object for each test, so each starts with an empty folder.
    zxtest::TempDir dir;
};

} // namespace

// Records of entries naming a frame and of whole objects, before and after the header is read.
TEST_F(SeriesFramesTest, FrameRecords)
{
    zxtest::TestSeries s;
    zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
    filePlan.rows = 3;
    filePlan.columns = 4;
    const QString path = dir.filePath(QStringLiteral("multi.dcm"));
    ASSERT_TRUE(zxtest::writeMultiFrameSlice(path, filePlan, 5));
    DicomObject *object = s.addFile(path);
    ASSERT_NE(object, nullptr);
    object->setImageNumber(QStringLiteral("12"));
    ASSERT_FALSE(object->isImageInfoLoaded());

    // The first request reads the header.
    const SeriesSortEntry named{filePlan.sopUid, 3, object};
    // The entry already names frame 3, so the last argument counts within that one frame: 0 is the
    // only valid value, and 1 gives nothing below. The reported frame number counts from 1, hence
    // 4.
    const SeriesFrame third = s.series->frame(named, 0, 0, 0);
    ASSERT_FALSE(third.isEmpty());
    EXPECT_TRUE(object->isImageInfoLoaded());
    EXPECT_EQ(third.frameNumber, 4);
    EXPECT_EQ(third.numberOfFrames, 1);
    EXPECT_EQ(third.displaySize, QSize(4, 3));
    EXPECT_EQ(third.bitsAllocated, 16);
    EXPECT_EQ(third.bitsStored, 12);
    EXPECT_FLOAT_EQ(third.sliceLocation, 0.0f);
    EXPECT_FALSE(third.overlaySize.isValid());
    EXPECT_TRUE(s.series->frame(named, 0, 0, 1).isEmpty());
    EXPECT_TRUE(s.series->framePixelData(named, 0, 0, 1).isNull());

    // Frame -1 stands for the whole object: the last argument now picks one of its 5 frames, and
    // the frame number is the object's image number, or -1 if that is empty.
    const SeriesSortEntry whole{filePlan.sopUid, -1, object};
    const SeriesFrame all = s.series->frame(whole, 0, 0, 4);
    EXPECT_EQ(all.frameNumber, 12);
    EXPECT_EQ(all.numberOfFrames, 5);
    object->setImageNumber(QString());
    EXPECT_EQ(s.series->frame(whole, 0, 0, 0).frameNumber, -1);

    // Frames the object does not have give nothing.
    for (int outside : {-1, 5, 1000}) {
        EXPECT_TRUE(s.series->frame(whole, 0, 0, outside).isEmpty()) << outside;
        EXPECT_TRUE(s.series->framePixelData(whole, 0, 0, outside).isNull()) << outside;
        EXPECT_TRUE(s.series->frameTags(whole, 0, 0, outside).isNull()) << outside;
        EXPECT_TRUE(s.series->frameImage(whole, 0, 0, outside).size().isEmpty()) << outside;
    }
    EXPECT_TRUE(s.series->frame(SeriesSortEntry(), 0, 0, 0).isEmpty());

    // The decoded block of a whole-object entry's frame and the image made from it.
    const CacheHandle block = s.series->framePixelData(whole, 0, 0, 2);
    ASSERT_FALSE(block.isNull());
    // A frame has 3 * 4 = 12 values, and the stored values rise by 13 from pixel to pixel through
    // the file. Frame 2 thus starts at 24 * 13 = 312, and its second pixel is 325.
    EXPECT_EQ(static_cast<const Uint16 *>(block.constData())[0], Uint16(2 * 12 * 13));
    const Image2D image = s.series->frameImage(whole, 0, 0, 2);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.size(), QSize(4, 3));
    EXPECT_FLOAT_EQ(image.pixelValue(1, 0), float((2 * 12 + 1) * 13));
    EXPECT_EQ(s.series->framePixelDataList(0, 0, 0, 2).size(), 1);
    // A single multi-frame object is addressed frame by frame in group 0.
    EXPECT_EQ(s.series->frameImageRef(0, 3, 0, 7), (SeriesImageRef{filePlan.sopUid, 3}));
}

TEST_F(SeriesFramesTest, UnreadableFileGivesTheEmptyRecord)
{
    zxtest::TestSeries s;
    const QString path = dir.filePath(QStringLiteral("garbage.dcm"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300, 'x'));
    // The file object stays in scope, so closing it is what makes sure that the bytes are on disk
    // before the series reads them.
    file.close();
    // No UID can be read from this file, so the test supplies one along with the image number.
    DicomObject *object = s.addPath(path, QStringLiteral("1.2.3.4"), QStringLiteral("1"));
    const SeriesFrame record = s.series->frameAt(0, 0, 0, 0);
    EXPECT_TRUE(record.isEmpty());
    EXPECT_FALSE(record.displaySize.isValid());
    EXPECT_FALSE(object->isImageInfoLoaded());
    // The list still has one entry for the frame, a null block, so callers must test the entry and
    // not the length.
    EXPECT_TRUE(s.series->framePixelDataList(0, 0, 0, 0).first().isNull());
    EXPECT_FALSE(s.series->imageFormat().valid);
}

// Counting stored values: clamped into the bins, and nothing touched for last < first.
TEST_F(SeriesFramesTest, Histogram)
{
    zxtest::TestSeries s;
    // 16-bit signed values spread below 0 and above 255.
    const zxtest::PixelTestImage image = zxtest::makePixelTestImage(16, 8, 1, 1, 16, 16, true);
    const QString path = dir.filePath(QStringLiteral("signed.dcm"));
    ASSERT_TRUE(zxtest::writePixelTestFile(path, image, EXS_LittleEndianExplicit));
    DicomObject *object = s.addFile(path);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(s.readAll());
    const QString uid = object->sopInstanceUid();

    int below = 0, inside = 0, above = 0;
    // The conditional expression picks the counter itself, and += 1 then changes it.
    for (size_t i = 0; i < 128; ++i) {
        const int64_t v = image.sample(0, i);
        (v < 0 ? below : v > 255 ? above : inside) += 1;
    }
    ASSERT_GT(below, 0);
    ASSERT_GT(above, 0);
    // The filling of -7 shows that the bins are cleared before counting: the sum is 128, one per
    // pixel. The range 0 to 255 needs last - first + 1 = 256 bins.
    std::vector<int> bins(256, -7);
    ASSERT_TRUE(s.series->histogram(bins.data(), 0, 255, true, uid));
    EXPECT_EQ(std::accumulate(bins.begin(), bins.end(), 0), 128);
    // The end bins also hold the pixels whose value is exactly 0 or 255, so they can exceed the
    // clamped counts.
    EXPECT_GE(bins[0], below);
    EXPECT_GE(bins[255], above);

    // A window of bins starting at a negative value.
    std::vector<int> narrow(11, 0);
    // Bin 0 stands for -5 and takes everything below it, so the sum is again 128.
    ASSERT_TRUE(s.series->histogram(narrow.data(), -5, 5, true, uid));
    EXPECT_EQ(std::accumulate(narrow.begin(), narrow.end(), 0), 128);

    std::vector<int> untouched(4, 9);
    EXPECT_FALSE(s.series->histogram(untouched.data(), 5, 2, true, uid));
    EXPECT_EQ(untouched, std::vector<int>(4, 9));
    EXPECT_FALSE(s.series->histogram(untouched.data(), 0, 3, true, QStringLiteral("1.2.3.missing")));
    EXPECT_FALSE(s.series->histogram(untouched.data(), 0, 3, false, uid));
    EXPECT_EQ(untouched, std::vector<int>(4, 9));
}

// Series-wide facts from the representative object.
TEST_F(SeriesFramesTest, FormatWindowOrientationAndRange)
{
    zxtest::TestSeries s;
    int low = 1, high = 1;
    s.series->setModality(QStringLiteral("US"));
    ASSERT_TRUE(s.series->storedValueRange(low, high));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 32767);
    Matrix4x4d untouched;
    // Marks the matrix, so the check after the failed call can tell that nothing was written.
    untouched(0, 3) = 5.0;
    EXPECT_FALSE(s.series->orientationMatrix(untouched));
    EXPECT_DOUBLE_EQ(untouched(0, 3), 5.0);
    WindowLevel window;
    EXPECT_TRUE(s.series->defaultWindowLevel(window));
    EXPECT_DOUBLE_EQ(window.center(), 127.0);
    EXPECT_DOUBLE_EQ(window.width(), 256.0);

    zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
    filePlan.extra.append({DCM_WindowCenter, QStringLiteral("40")});
    filePlan.extra.append({DCM_WindowWidth, QStringLiteral("400")});
    filePlan.extra.append({DCM_PixelSpacing, QStringLiteral("0.5\\0.25")});
    const QString path = dir.filePath(QStringLiteral("ct.dcm"));
    ASSERT_TRUE(zxtest::writeDicomFile(path, filePlan));
    ASSERT_NE(s.addFile(path), nullptr);
    // Adding the file does not read it, so there is no format yet.
    EXPECT_FALSE(s.series->imageFormat().valid);
    // The first image is unread: the range follows the modality.
    const struct {
        const char *modality;
        int smallest;
        int largest;
    } byModality[] = {{"CT", -1024, 3071}, {"SC", -1024, 4095}, {"MR", 0, 4095}, {"US", 0, 32767}};
    for (const auto &m : byModality) {
        s.series->setModality(QString::fromLatin1(m.modality));
        ASSERT_TRUE(s.series->storedValueRange(low, high));
        EXPECT_EQ(low, m.smallest) << m.modality;
        EXPECT_EQ(high, m.largest) << m.modality;
    }
    ASSERT_TRUE(s.readAll());
    const SeriesImageFormat format = s.series->imageFormat();
    ASSERT_TRUE(format.valid);
    // Columns 0.25 mm apart, rows 0.5 mm apart: the rows are stretched to square pixels.
    EXPECT_EQ(format.width, 8);
    // 8 rows at 0.5 mm cover 4 mm, which takes 16 rows at 0.25 mm.
    EXPECT_EQ(format.height, 16);
    EXPECT_FLOAT_EQ(format.pixelSpacing, 0.25f);
    EXPECT_FLOAT_EQ(format.rescaleIntercept, -1024.0f);
    EXPECT_FLOAT_EQ(format.rescaleSlope, 1.0f);
    EXPECT_EQ(format.bitsStored, 12);
    EXPECT_TRUE(std::isnan(format.frameSpacing));
    ASSERT_TRUE(s.series->defaultWindowLevel(window));
    EXPECT_DOUBLE_EQ(window.center(), 40.0);
    EXPECT_DOUBLE_EQ(window.width(), 400.0);
    Matrix4x4d matrix;
    ASSERT_TRUE(s.series->orientationMatrix(matrix));
    EXPECT_EQ(matrix, Matrix4x4d());
    // The modality is still US from the loop, which would give 0 to 32767. Once the header is
    // read, its 12 stored bits decide instead: 2^12 - 1 = 4095. These are stored values, so the
    // intercept of -1024 is not applied.
    ASSERT_TRUE(s.series->storedValueRange(low, high));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 4095);
}
