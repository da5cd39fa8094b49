/*
 * Renders thumbnails and overlay bitmaps from small DICOM files and checks them pixel by pixel.
 * Each test writes a file into a temporary directory, adds it to a series, has the series read it,
 * and then asks for a thumbnail or an overlay plane. Frames pass through a cache shared by the
 * suite, while the directory and series are new for each test. One test fills a cache entry by
 * hand instead of having the frame decoded.
 */
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "foundation/CacheManager.h"
#include "series/Series.h"
#include "tests/support/FrameCache.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/PixelTestFiles.h"
#include "tests/support/SeriesTestFiles.h"
#include "tests/support/TestSupport.h"

#include <dcmtk/dcmdata/dcovlay.h>

#include <QBitmap>
#include <QImage>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Members are destroyed in reverse order, so the series s goes before the directory dir that holds
// its files.
class SeriesThumbnailTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, since the frame cache is shared by them.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
    }

    // A slice of uniform or given values whose window (1024 / 4096 after the intercept of -1024)
    // spans its 12 stored bits.
    DicomObject *addSlice(const QString &name, int columns, int rows, const std::vector<Uint16> &values,
                          const QVector<QPair<DcmTagKey, QString>> &extra = {})
    {
        // The slice index is the number of objects already in the series, so a second call in the
        // same test makes the next slice.
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(s.series->objectCount());
        filePlan.rows = rows;
        filePlan.columns = columns;
        filePlan.extra = extra;
        // Centre 1024 and width 4096 reach from -1024 to 3072; with the intercept of -1024 taken
        // off again that is stored value 0 to 4096.
        filePlan.extra.append({DCM_WindowCenter, QStringLiteral("1024")});
        filePlan.extra.append({DCM_WindowWidth, QStringLiteral("4096")});
        const QString path = dir.filePath(name);
        // EXPECT and not ASSERT, because the fatal macros need a function returning void and this
        // one returns the object.
        EXPECT_TRUE(zxtest::writeSliceWithValues(path, filePlan, values));
        DicomObject *object = s.addFile(path);
        EXPECT_NE(object, nullptr);
        EXPECT_TRUE(s.readAll());
        return object;
    }

    // Reads the UID through the pointer, so the object must not be null.
    SeriesImageRef refOf(DicomObject *object) { return SeriesImageRef{object->sopInstanceUid(), 0}; }

    zxtest::TempDir dir;
    zxtest::TestSeries s;
};

// Alpha must be 255 too: a transparent pixel, with all colours 0, does not count as black.
bool isBlack(QRgb pixel)
{
    return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0 && qAlpha(pixel) == 255;
}

// Overlay plane 6000 with origin (1, 1) and the given bits, packed as one bit stream.
void addOverlay(DcmDataset *ds, int rows, int columns, const std::vector<bool> &bits)
{
    ds->putAndInsertUint16(DCM_OverlayRows, Uint16(rows));
    ds->putAndInsertUint16(DCM_OverlayColumns, Uint16(columns));
    ds->putAndInsertString(DCM_OverlayType, "G");
    // The origin is row and column counted from 1, so (1, 1) puts the plane's first bit on the
    // image's top left pixel.
    ds->putAndInsertSint16(DCM_OverlayOrigin, 1, 0);
    ds->putAndInsertSint16(DCM_OverlayOrigin, 1, 1);
    ds->putAndInsertUint16(DCM_OverlayBitsAllocated, 1);
    ds->putAndInsertUint16(DCM_OverlayBitPosition, 0);
    // Rounds up to whole 16-bit words, as DICOM values have even length: 64 bits take 8 bytes, 9
    // bits take 2.
    std::vector<Uint8> packed((bits.size() + 15) / 16 * 2, 0);
    // The lowest bit of a byte comes first. Bit 26, for example, goes to byte 3 as 1 << 2.
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            packed[i / 8] |= Uint8(1u << (i % 8));
    auto *overlay = new DcmOverlayData(DcmTag(DCM_OverlayData, EVR_OW));
    overlay->putUint8Array(packed.data(), Uint32(packed.size()));
    // The dataset owns the element once it is inserted, so it is not deleted here; true replaces
    // an overlay already present.
    ds->insert(overlay, true);
}

} // namespace

TEST_F(SeriesThumbnailTest, WideImageIsCentredBetweenBlackBands)
{
    // 512 x 256 scaled to a width of 96 is 48 rows high, which leaves (96 - 48) / 2 = 24 black
    // rows above and below. The picture fills rows 24 to 71, and its expected grey is 3000 * 255 /
    // 4096 = 186, give or take 6.
    DicomObject *object = addSlice(QStringLiteral("wide.dcm"), 512, 256, std::vector<Uint16>(512 * 256, 3000));
    ASSERT_TRUE(s.series->createThumbnail(refOf(object), 96, 96));
    const QImage thumbnail = s.series->thumbnail();
    ASSERT_EQ(thumbnail.size(), QSize(96, 96));
    EXPECT_EQ(thumbnail.format(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 96; ++y) {
        int black = 0;
        for (int x = 0; x < 96; ++x)
            black += isBlack(thumbnail.pixel(x, y)) ? 1 : 0;
        if (y < 24 || y > 71)
            EXPECT_EQ(black, 96) << "row " << y;
        else
            EXPECT_EQ(black, 0) << "row " << y;
    }
    // 3000 of 0 to 4095 through the plain grey preset.
    EXPECT_NEAR(qGray(thumbnail.pixel(48, 48)), 3000 * 255 / 4096, 6);
}

TEST_F(SeriesThumbnailTest, MonochromeOneShowsLowValuesBright)
{
    // The left half is 100 and the right half 3900, roughly 6 and 242 as plain grey. MONOCHROME1
    // shows the lowest value as white, so the halves swap brightness. At 12 thumbnail pixels per
    // image pixel, x = 10 lies in column 0 and x = 86 in column 7.
    std::vector<Uint16> values(8 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            values[size_t(y * 8 + x)] = x < 4 ? 100 : 3900;
    DicomObject *inverse = addSlice(QStringLiteral("m1.dcm"), 8, 8, values,
                                    {{DCM_PhotometricInterpretation, QStringLiteral("MONOCHROME1")}});
    ASSERT_TRUE(s.series->createThumbnail(refOf(inverse), 96, 96));
    const QImage m1 = s.series->thumbnail();
    EXPECT_GT(qGray(m1.pixel(10, 48)), 200);
    EXPECT_LT(qGray(m1.pixel(86, 48)), 50);

    // The same values in a second slice of the same series, as a counter-check without inversion.
    // The new thumbnail replaces the series' old one; m1 keeps its own image.
    DicomObject *plain = addSlice(QStringLiteral("m2.dcm"), 8, 8, values);
    ASSERT_TRUE(s.series->createThumbnail(refOf(plain), 96, 96));
    const QImage m2 = s.series->thumbnail();
    EXPECT_LT(qGray(m2.pixel(10, 48)), 50);
    EXPECT_GT(qGray(m2.pixel(86, 48)), 200);
}

TEST_F(SeriesThumbnailTest, OverlayBitsAreWhiteWherePlaced)
{
    zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
    // Centre 2048 puts the window's lower end at 0 after the intercept. Stored zeros become -1024,
    // below the window, so the image is black and any white comes from the overlay.
    filePlan.extra.append({DCM_WindowCenter, QStringLiteral("2048")});
    filePlan.extra.append({DCM_WindowWidth, QStringLiteral("4096")});
    DcmFileFormat file;
    zxtest::fillSlice(file.getDataset(), filePlan);
    const std::vector<Uint16> zeros(64, 0);
    file.getDataset()->putAndInsertUint16Array(DCM_PixelData, zeros.data(), 64);
    std::vector<bool> bits(64, false);
    // Row 3, column 2 of an 8-column plane, bit 26 of the stream.
    bits[3 * 8 + 2] = true;
    addOverlay(file.getDataset(), 8, 8, bits);
    zxtest::applyOverrides(file.getDataset(), filePlan);
    const QString path = dir.filePath(QStringLiteral("overlay.dcm"));
    ASSERT_TRUE(zxtest::saveDicom(file, path));
    DicomObject *object = s.addFile(path);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(s.readAll());

    ASSERT_TRUE(s.series->createThumbnail(refOf(object), 96, 96));
    const QImage thumbnail = s.series->thumbnail();
    // Overlay pixel (2, 3) covers 24..35 x 36..47 at 12 thumbnail pixels per image pixel.
    EXPECT_GT(qGray(thumbnail.pixel(30, 42)), 200);
    // These two points fall on image pixels (2, 5) and (6, 6), whose bits are not set.
    EXPECT_TRUE(isBlack(thumbnail.pixel(30, 60)));
    EXPECT_TRUE(isBlack(thumbnail.pixel(80, 80)));
}

// The bit plane follows the pixels on an even byte: 10 for 3 x 3 bytes, 6 for 2 x 3.
TEST_F(SeriesThumbnailTest, OverlayPlaneFollowsThePixels)
{
    for (const QSize size : {QSize(3, 3), QSize(2, 3)}) {
        const zxtest::PixelTestImage image = zxtest::makePixelTestImage(size.width(), size.height(), 1, 1, 8, 8, false);
        zxtest::PixelTestFileOptions options;
        options.overlayColumns = size.width();
        options.overlayRows = size.height();
        // Pixel (x, y) set when x + y is even, as one bit stream.
        const int count = size.width() * size.height();
        // Packed without padding to an even length: 9 bits need 2 bytes, 6 bits need 1.
        options.overlayBits.assign(size_t((count + 7) / 8), 0);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if ((x + y) % 2 == 0)
                    options.overlayBits[size_t((y * size.width() + x) / 8)] |= uint8_t(1u << ((y * size.width() + x) % 8));
        const QString path = dir.filePath(QStringLiteral("plane%1.dcm").arg(size.width()));
        ASSERT_TRUE(zxtest::writePixelTestFile(path, image, EXS_LittleEndianExplicit, options));
        // A series of its own for each size, with a UID ending in 13 or 12, so that frame 0 is the
        // file just written.
        zxtest::TestSeries own(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.%1").arg(size.width() + 10));
        DicomObject *object = own.addFile(path);
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(own.readAll());
        const SeriesSortEntry entry = own.series->frameRef(0, 0, 0);
        const QBitmap plane = own.series->frameOverlay(entry, 0, 0, 0);
        ASSERT_FALSE(plane.isNull()) << size.width();
        ASSERT_EQ(plane.size(), size);
        // Set bits of a QBitmap turn black in the image, hence the test for dark where x + y is
        // even.
        const QImage bits = plane.toImage();
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                EXPECT_EQ(qGray(bits.pixel(x, y)) < 128, (x + y) % 2 == 0) << size.width() << ": " << x << "," << y;
        // The same bits in the block, at the even byte after the pixels.
        const CacheHandle block = own.series->framePixelData(entry, 0, 0, 0);
        // Nine pixel bytes are padded to 10 before the plane begins; six are even already and need
        // no padding.
        const int start = size.width() == 3 ? 10 : 6;
        const auto *bytes = static_cast<const uint8_t *>(block.constData());
        // Pixel (0, 0) has an even sum, so the lowest bit of the plane's first byte must be set.
        EXPECT_EQ(bytes[start] & 1, 1);
        EXPECT_EQ(own.series->frameOverlayAt(0, 0, 0, 0).size(), size);
        // The series has one frame, so index 1 must give a null bitmap and not a repeat of the
        // first.
        EXPECT_TRUE(own.series->frameOverlayAt(0, 0, 0, 1).isNull());
    }
}

// Bits allocated 12: the plane would begin past a block of whole bytes per pixel, as a decoder
// writes it. No bitmap, and no read beyond the block.
TEST_F(SeriesThumbnailTest, OversizedOverlayGivesANullBitmap)
{
    zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
    filePlan.rows = 3;
    filePlan.columns = 3;
    DcmFileFormat file;
    zxtest::fillSlice(file.getDataset(), filePlan);
    // Nine samples of 12 bits come to 108 bits, or 13.5 bytes, so an overlay offset reckoned from
    // the allocated bits lies beyond the 13-byte block built below.
    file.getDataset()->putAndInsertUint16(DCM_BitsAllocated, 12);
    file.getDataset()->putAndInsertUint16(DCM_BitsStored, 12);
    addOverlay(file.getDataset(), 3, 3, std::vector<bool>(9, true));
    const QString path = dir.filePath(QStringLiteral("twelve.dcm"));
    ASSERT_TRUE(zxtest::saveDicom(file, path));
    DicomObject *object = s.addFile(path);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(s.readAll());
    // The mismatch depends on the object really reporting 12 bits, so this is checked before the
    // cache is filled.
    ASSERT_EQ(object->imageInfo().bitsAllocated, 12);

    // Nine bytes of pixels, one of padding and three of overlay rows.
    CacheManager *cache = CacheManager::instance();
    // Puts a ready block under the frame's own key before the series asks for it. The order
    // matters: acquire the entry, allocate the block, fill it, hand it over with its size, then
    // mark loading as finished. The test does not free the block, as the entry holds it from
    // setData on.
    CacheHandle handle = cache->acquire(object->pixelDataKey(0));
    ASSERT_FALSE(handle.isNull());
    const uint64_t bytes = 13;
    auto *block = static_cast<uint8_t *>(cache->allocate(0, bytes, std::malloc));
    ASSERT_NE(block, nullptr);
    std::fill(block, block + bytes, uint8_t(0xff));
    handle.entry()->setData(block, bytes);
    cache->finishLoading(handle.entry());

    // The pixels themselves are there, so the null bitmap that follows is due to the overlay and
    // not to a missing frame.
    EXPECT_FALSE(s.series->framePixelDataList(0, 0, 0, 0).first().isNull());
    EXPECT_TRUE(s.series->frameOverlayAt(0, 0, 0, 0).isNull());
}

TEST_F(SeriesThumbnailTest, ReferenceOutsideGroupZeroKeepsTheOldThumbnail)
{
    addSlice(QStringLiteral("one.dcm"), 8, 8, std::vector<Uint16>(64, 1000));
    // At 5 x 5 and red, the marker cannot be mistaken for a rendered 96 x 96 grey thumbnail.
    QImage marker(5, 5, QImage::Format_ARGB32_Premultiplied);
    marker.fill(Qt::red);
    s.series->setThumbnail(marker);
    EXPECT_FALSE(s.series->createThumbnail(SeriesImageRef{QStringLiteral("1.2.3.absent"), 0}, 96, 96));
    EXPECT_EQ(s.series->thumbnail(), marker);
    // This reference comes from the series itself, unlike the absent UID above. With 2 as the last
    // argument the call must still fail and leave the marker alone.
    EXPECT_FALSE(s.series->renderThumbnail(s.series->firstImageRef(), 96, 96, 2));
    EXPECT_EQ(s.series->thumbnail(), marker);
}
