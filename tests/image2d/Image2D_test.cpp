/*
 * Exercises Image2D from construction, copying and moving through region handling to in-place
 * pixel arithmetic and filling from a SeriesFrame. Each test builds its own images, so the tests
 * do not rely on running in a fixed order. The arithmetic tests load small typed buffers or single
 * pixels, run the operation on the image itself and read the stored numbers back with pixelValue.
 * Regions are checked as one span per row, where a last column below the first marks an empty row.
 * Refusals show up as a false return or an image without pixels, and some tests also check that a
 * refused image kept its type.
 */
#include "image2d/Image2D.h"
#include "series/SeriesFrame.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTransform>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// T has to match the storage of type, because the constructor receives a bare pointer and no
// length. A 4 x 1 ImagePixelInt8 image, for example, needs exactly 4 bytes. The check is an EXPECT
// since an ASSERT cannot be used in a function that returns a value, so a wrong count is reported
// but the pointer is still passed on.
template <typename T>
Image2D makeImage(int w, int h, ImagePixelType type, const std::vector<T> &values)
{
    EXPECT_EQ(int(values.size()) * int(sizeof(T)), w * h * bytesPerPixel(type));
    return Image2D(QSize(w, h), type, 1.0f, 0.0f, values.data());
}

// Copies the spans into a plain vector so that a test can compare all rows with an expected list
// in one EXPECT_EQ.
std::vector<RowSpan> spansOf(const Image2D &image)
{
    return std::vector<RowSpan>(image.regionSpans().begin(), image.regionSpans().end());
}

} // namespace

TEST(Image2D, EveryPixelTypeHasItsRangeLayoutAndFill)
{
    struct Row {
        ImagePixelType type;
        int bytes, bits, samples, channels;
        bool isSigned;
        float minimum, maximum;
        const char *photometric;
        float fill;
    };
    // The limits of the 32-bit types are 20-bit ones: -524288 is -2^19 and 1048575 is 2^20 - 1.
    // They fit a float exactly, so the comparisons below can be exact. In each row the fill equals
    // the minimum, which makes signed images start at their lowest value and not at 0.
    const Row rows[] = {
        {ImagePixelInt8, 1, 8, 1, 1, true, -128, 127, "MONOCHROME2", -128},
        {ImagePixelUInt8, 1, 8, 1, 1, false, 0, 255, "MONOCHROME2", 0},
        {ImagePixelInt16, 2, 16, 1, 1, true, -32768, 32767, "MONOCHROME2", -32768},
        {ImagePixelUInt16, 2, 16, 1, 1, false, 0, 65535, "MONOCHROME2", 0},
        {ImagePixelInt32, 4, 32, 1, 1, true, -524288, 524287, "MONOCHROME2", -524288},
        {ImagePixelUInt32, 4, 32, 1, 1, false, 0, 1048575, "MONOCHROME2", 0},
        {ImagePixelRgb, 3, 8, 3, 3, false, 0, 255, "RGB", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.type));
        Image2D image(QSize(3, 2), r.type, 1.0f, 0.0f);
        EXPECT_TRUE(image.isValid());
        EXPECT_EQ(image.byteCount(), 6 * r.bytes);
        EXPECT_EQ(bytesPerPixel(r.type), r.bytes);
        EXPECT_EQ(image.bitsPerSample(), r.bits);
        EXPECT_EQ(image.samplesPerPixel(), r.samples);
        EXPECT_EQ(image.channelCount(), r.channels);
        EXPECT_EQ(channelCountOfType(r.type), r.channels);
        EXPECT_EQ(image.isSigned(), r.isSigned);
        EXPECT_EQ(image.minimumValue(), r.minimum);
        EXPECT_EQ(image.maximumValue(), r.maximum);
        EXPECT_EQ(image.photometricInterpretation(), QLatin1String(r.photometric));

        // A transform target is filled before resampling; a map that misses it keeps the fill.
        const Image2D source(QSize(2, 2), r.type, 1.0f, 0.0f);
        // False reports that nothing was mapped, yet the target has been written all the same. A
        // shift of 100 clears both the 2-pixel source and the 3-pixel target, so the map misses
        // whichever way it is read.
        EXPECT_FALSE(image.transform(source, QTransform::fromTranslate(100, 0), 1));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < r.channels; ++c)
                    EXPECT_EQ(image.pixelValue(x, y, c), r.fill);
        for (const RowSpan &span : image.regionSpans())
            EXPECT_LT(span.last, span.first);
    }
}

TEST(Image2D, InvalidSizesAndTypesHaveNoPixels)
{
    const Image2D zeroWidth(QSize(0, 5), ImagePixelUInt16, 1.0f, 0.0f);
    EXPECT_FALSE(zeroWidth.isValid());
    const Image2D negative(QSize(-1, 5), ImagePixelUInt16, 1.0f, 0.0f);
    EXPECT_FALSE(negative.isValid());
    // Codes outside the seven types make an image without pixels. The two sample descriptions then
    // fall back to 1 while channelCount and bytesPerPixel give 0, so only the latter two reveal a
    // missing type.
    for (int code : {0, 8, -1}) {
        const Image2D none(QSize(4, 4), ImagePixelType(code), 1.0f, 0.0f);
        EXPECT_FALSE(none.isValid());
        EXPECT_TRUE(none.photometricInterpretation().isEmpty());
        EXPECT_EQ(none.bitsPerSample(), 1);
        EXPECT_EQ(none.samplesPerPixel(), 1);
        EXPECT_EQ(none.channelCount(), 0);
        EXPECT_EQ(none.maximumValue(), 0.0f);
        EXPECT_EQ(bytesPerPixel(code), 0);
    }
    // Too large for one byte vector: stays empty rather than wrapping the size.
    const Image2D huge(QSize(65535, 65535), ImagePixelUInt32, 1.0f, 0.0f);
    // The pixel count alone is 4294836225, beyond the int range, and 4 bytes each make it
    // 17179344900.
    EXPECT_FALSE(huge.isValid());

    const Image2D empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.pixelType(), ImagePixelNone);
    EXPECT_EQ(empty.rescaleSlope(), 1.0f);
    EXPECT_EQ(empty.rescaleIntercept(), 0.0f);
}

TEST(Image2D, PixelTypeFromFormat)
{
    struct Row {
        int samples, bits, representation;
        ImagePixelType type;
    };
    // Any nonzero representation counts as signed for one sample, as the row with 2 shows, and it
    // makes no difference for three. Combinations without a matching type give ImagePixelNone
    // instead of the nearest one.
    const Row rows[] = {
        {1, 8, 1, ImagePixelInt8},    {1, 8, 0, ImagePixelUInt8},   {1, 16, 2, ImagePixelInt16},
        {1, 16, 0, ImagePixelUInt16}, {1, 32, 1, ImagePixelInt32},  {1, 32, 0, ImagePixelUInt32},
        {3, 8, 0, ImagePixelRgb},     {3, 8, 1, ImagePixelRgb},     {1, 12, 0, ImagePixelNone},
        {3, 16, 0, ImagePixelNone},   {2, 8, 0, ImagePixelNone},    {0, 0, 0, ImagePixelNone},
    };
    for (const Row &r : rows)
        EXPECT_EQ(pixelTypeFromFormat(r.samples, r.bits, r.representation), r.type)
            << r.samples << " " << r.bits << " " << r.representation;
}

TEST(Image2D, ConstructionCopiesPixelsAndKeepsRescale)
{
    const std::vector<int16_t> values = {-5, 7, 300, -32768, 32767, 0};
    Image2D image(QSize(3, 2), ImagePixelInt16, 0.0f, -1024.0f, values.data());
    EXPECT_EQ(image.rescaleSlope(), 0.0f); // kept as given
    EXPECT_EQ(image.rescaleIntercept(), -1024.0f);
    // pixelValue returns the stored number without rescaling. With slope 0 and intercept -1024 a
    // rescaled read would give -1024 for every pixel.
    EXPECT_EQ(image.pixelValue(0, 0), -5.0f);
    EXPECT_EQ(image.pixelValue(2, 0), 300.0f);
    EXPECT_EQ(image.pixelValue(0, 1), -32768.0f);
    EXPECT_FALSE(image.hasRegion());

    image.setWindowLevel(WindowLevel(40, 400, 0));
    // This constructor takes type, rescale and window from the other image but uses its own size.
    // The 5 x 4 x 2 = 40 bytes start at zero, unlike a transform target, which would be filled
    // with -32768 for this type.
    const Image2D like(QSize(5, 4), image);
    EXPECT_EQ(like.size(), QSize(5, 4));
    EXPECT_EQ(like.pixelType(), ImagePixelInt16);
    EXPECT_EQ(like.rescaleIntercept(), -1024.0f);
    EXPECT_EQ(like.windowLevel(), WindowLevel(40, 400, 0));
    EXPECT_FALSE(like.hasRegion());
    for (int i = 0; i < like.byteCount(); ++i)
        ASSERT_EQ(like.constBits()[i], 0);
}

TEST(Image2D, PictureGivesRgbOnlyFromArgb32)
{
    QImage picture(1, 1, QImage::Format_ARGB32);
    uchar *p = picture.bits();
    // The format stores each pixel as one 0xAARRGGBB word, so this byte order holds on
    // little-endian machines. The resulting RGB bytes must come out reversed as 30, 20, 10.
    p[0] = 10; p[1] = 20; p[2] = 30; p[3] = 255; // B, G, R, A in memory
    const Image2D rgb(picture);
    ASSERT_TRUE(rgb.isValid());
    EXPECT_EQ(rgb.pixelType(), ImagePixelRgb);
    EXPECT_EQ(rgb.rescaleSlope(), 1.0f);
    const auto *b = reinterpret_cast<const uchar *>(rgb.constBits());
    EXPECT_EQ(b[0], 30);
    EXPECT_EQ(b[1], 20);
    EXPECT_EQ(b[2], 10);

    // Alpha is 255, so premultiplying leaves the colours as they were.
    const Image2D premultiplied(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_TRUE(premultiplied.isValid());

    const Image2D other(picture.convertToFormat(QImage::Format_RGB888));
    EXPECT_FALSE(other.isValid());
    // A refused picture still passes on its size, so callers must ask isValid() and not infer
    // pixels from a non-empty size.
    EXPECT_EQ(other.size(), QSize(1, 1));
}

TEST(Image2D, CopiesShareUntilOneWritesAndMovesEmptyTheSource)
{
    Image2D a(QSize(2, 2), ImagePixelUInt8, 1.0f, 0.0f);
    a.setRegion(QRectF(0, 0, 2, 2));
    Image2D b = a;
    // Equal addresses prove that the copy shares one buffer. The write through b must give b its
    // own buffer first, or a would change with it.
    EXPECT_EQ(a.constBits(), b.constBits());
    b.setPixelValue(1, 1, 0, 9);
    EXPECT_NE(a.constBits(), b.constBits());
    EXPECT_EQ(a.pixelValue(1, 1), 0.0f);
    EXPECT_EQ(b.pixelValue(1, 1), 9.0f);

    Image2D c = std::move(b);
    // The language only promises that a moved-from object is valid but unspecified. Image2D goes
    // further, and these checks pin down that the source loses both pixels and region.
    EXPECT_FALSE(b.isValid());
    EXPECT_FALSE(b.hasRegion());
    EXPECT_EQ(c.pixelValue(1, 1), 9.0f);
    EXPECT_EQ(c.regionSpans().size(), 2);

    Image2D d(QSize(7, 7), ImagePixelInt32, 2.0f, 3.0f);
    // Move assignment has to replace everything d held, including its slope of 2 and its larger
    // size, and bring the region along.
    d = std::move(c);
    EXPECT_EQ(d.size(), QSize(2, 2));
    EXPECT_EQ(d.pixelType(), ImagePixelUInt8);
    EXPECT_EQ(d.rescaleSlope(), 1.0f);
    EXPECT_EQ(d.regionLastRow(), 1);
}

TEST(Image2D, SetPixelValueTruncatesAndKeepsLowBits)
{
    Image2D image(QSize(2, 1), ImagePixelInt16, 1.0f, 0.0f);
    // Truncation goes toward zero, so -7.9 becomes -7 where rounding down would give -8.
    image.setPixelValue(0, 0, 0, -7.9f);
    EXPECT_EQ(image.pixelValue(0, 0), -7.0f);
    // Nothing is clamped here, in contrast to subtract: 65537 is 0x10001 and keeps 0x0001. The
    // value must pass through a wider integer, since converting a float directly to a 16-bit type
    // is undefined when it does not fit.
    image.setPixelValue(1, 0, 0, 65537.0f); // low 16 bits: 1
    EXPECT_EQ(image.pixelValue(1, 0), 1.0f);

    Image2D rgb(QSize(1, 1), ImagePixelRgb, 1.0f, 0.0f);
    rgb.setPixelValue(0, 0, 2, 200.5f);
    EXPECT_EQ(rgb.pixelValue(0, 0, 2), 200.0f);
    EXPECT_EQ(rgb.pixelValue(0, 0, 0), 0.0f);
}

TEST(Image2D, RegionIsWidenedToWholePixelsAndClipped)
{
    Image2D image(QSize(4, 4), ImagePixelUInt8, 1.0f, 0.0f);
    // Vertically the rectangle runs from 1.2 to 4.2, which widens to rows 1 to 4 and is cut to 3.
    // Horizontally -0.5 to 9.5 is cut to columns 0 to 3.
    image.setRegion(QRectF(-0.5, 1.2, 10.0, 3.0));
    EXPECT_EQ(image.regionFirstRow(), 1);
    EXPECT_EQ(image.regionLastRow(), 3);
    EXPECT_EQ(spansOf(image), std::vector<RowSpan>(3, RowSpan{0, 3}));

    // Columns 0.5 to 1.7 and rows 0.5 to 1.5 each touch pixels 0 and 1, so partly covered pixels
    // count as whole.
    image.setRegion(QRectF(0.5, 0.5, 1.2, 1.0));
    EXPECT_EQ(image.regionFirstRow(), 0);
    EXPECT_EQ(image.regionLastRow(), 1);
    EXPECT_EQ(spansOf(image), std::vector<RowSpan>(2, RowSpan{0, 1}));

    // Right of the image: rows remain, but every span is empty.
    image.setRegion(QRectF(6, 0, 2, 2));
    ASSERT_EQ(image.regionSpans().size(), 2);
    for (const RowSpan &s : image.regionSpans())
        EXPECT_LT(s.last, s.first);

    // Below the image: no rows at all.
    image.setRegion(QRectF(0, 8, 2, 2));
    EXPECT_FALSE(image.hasRegion());

    // Neither NaN nor 1e300 can be converted to int. Which spans result is left open; they just
    // have to stay inside the image.
    image.setRegion(QRectF(qQNaN(), 0, 1e300, 1e300));
    for (const RowSpan &s : image.regionSpans()) {
        EXPECT_GE(s.first, 0);
        EXPECT_LE(s.last, 3);
    }
}

TEST(Image2D, ReflectAboveThreshold)
{
    // A pixel is mirrored about the threshold only if both it and its counterpart in the other
    // image exceed 50.
    Image2D image = makeImage<int8_t>(4, 1, ImagePixelInt8, {10, 60, 120, 60});
    const Image2D mask = makeImage<int8_t>(4, 1, ImagePixelInt8, {100, 100, 100, 0});
    ASSERT_TRUE(image.reflectAboveThreshold(mask, 50));
    EXPECT_EQ(image.pixelValue(0, 0), 10.0f);  // not above the threshold
    EXPECT_EQ(image.pixelValue(1, 0), 40.0f);  // 2 x 50 - 60
    EXPECT_EQ(image.pixelValue(2, 0), -20.0f); // 2 x 50 - 120
    EXPECT_EQ(image.pixelValue(3, 0), 60.0f);  // the other image is not above it

    Image2D low = makeImage<int8_t>(1, 1, ImagePixelInt8, {120});
    ASSERT_TRUE(low.reflectAboveThreshold(low, -100));
    EXPECT_EQ(low.pixelValue(0, 0), -128.0f); // -320 raised to the minimum

    // Same size but another type is refused, and so is RGB even when an image is paired with
    // itself.
    const Image2D other16(QSize(4, 1), ImagePixelInt16, 1.0f, 0.0f);
    EXPECT_FALSE(image.reflectAboveThreshold(other16, 0));
    Image2D rgb(QSize(4, 1), ImagePixelRgb, 1.0f, 0.0f);
    EXPECT_FALSE(rgb.reflectAboveThreshold(rgb, 0));
}

TEST(Image2D, SubtractWithOffsetAndArea)
{
    Image2D a = makeImage<uint16_t>(3, 2, ImagePixelUInt16, {100, 200, 300, 400, 500, 60000});
    const Image2D b = makeImage<uint16_t>(3, 2, ImagePixelUInt16, {1, 2, 3, 4, 5, 6});
    a.setRegion(QRectF(0, 0, 3, 2));
    // Pixel x is paired with x - 1 of the other image, so column 1 gives 200 - 1 = 199. An empty
    // rectangle stands for the whole image. Differences can be negative, hence the change to
    // signed 16-bit.
    ASSERT_TRUE(a.subtract(b, QPoint(1, 0), QRect()));
    EXPECT_EQ(a.pixelType(), ImagePixelInt16);
    EXPECT_TRUE(a.hasRegion());
    // Column 0 has no partner at x - 1 and stays 0.
    EXPECT_EQ(a.pixelValue(0, 0), 0.0f);
    EXPECT_EQ(a.pixelValue(1, 0), 199.0f);
    EXPECT_EQ(a.pixelValue(2, 0), 298.0f);
    EXPECT_EQ(a.pixelValue(0, 1), 0.0f);
    EXPECT_EQ(a.pixelValue(2, 1), 32767.0f); // 59995 clamped

    Image2D rgb(QSize(2, 1), ImagePixelRgb, 1.0f, 0.0f);
    Image2D rgb2 = rgb;
    rgb.setPixelValue(0, 0, 0, 10);
    rgb2.setPixelValue(0, 0, 0, 250);
    rgb2.setPixelValue(1, 0, 1, 7);
    // RGB keeps its type and adds 128 to each difference, so equal channels give mid-grey and
    // negative differences stay visible down to -128.
    ASSERT_TRUE(rgb.subtract(rgb2, QPoint(0, 0), QRect(0, 0, 2, 1)));
    EXPECT_EQ(rgb.pixelType(), ImagePixelRgb);
    EXPECT_EQ(rgb.pixelValue(0, 0, 0), 0.0f);   // 10 - 250 + 128 clamped
    EXPECT_EQ(rgb.pixelValue(1, 0, 1), 121.0f); // 0 - 7 + 128
    EXPECT_EQ(rgb.pixelValue(1, 0, 2), 128.0f);

    Image2D big(QSize(2, 2), ImagePixelInt32, 1.0f, 0.0f);
    big.setPixelValue(1, 1, 0, 500000);
    ASSERT_TRUE(big.subtract(Image2D(QSize(2, 2), ImagePixelInt32, 1.0f, 0.0f), QPoint(), QRect()));
    EXPECT_EQ(big.pixelType(), ImagePixelInt32);
    // The 32-bit type is kept, but results are still limited to the 16-bit range.
    EXPECT_EQ(big.pixelValue(1, 1), 32767.0f);

    // An area beyond the image is cut to it.
    Image2D c = makeImage<uint8_t>(2, 1, ImagePixelUInt8, {9, 9});
    ASSERT_TRUE(c.subtract(c, QPoint(-1, 0), QRect(-10, -10, 100, 100)));
    EXPECT_EQ(c.pixelValue(0, 0), 0.0f);
    // Offsets beyond any image leave no pairs: everything is 0.
    Image2D far = makeImage<uint8_t>(3, 2, ImagePixelUInt8, {9, 9, 9, 9, 9, 9});
    ASSERT_TRUE(far.subtract(far, QPoint(INT_MAX, 0), QRect(1, 1, 2, 1)));
    // INT_MIN has no positive counterpart in int, so negating it or subtracting it from 0 would
    // overflow. The image is already signed 16-bit after the previous call.
    ASSERT_TRUE(far.subtract(far, QPoint(0, INT_MIN), QRect()));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(far.pixelValue(x, y), 0.0f);

    Image2D d(QSize(3, 2), ImagePixelUInt16, 1.0f, 0.0f);
    EXPECT_FALSE(d.subtract(Image2D(QSize(3, 2), ImagePixelInt16, 1.0f, 0.0f), QPoint(), QRect()));
    // 3 x 2 and 2 x 3 hold equally many pixels, so width and height have to be compared, not the
    // count.
    EXPECT_FALSE(d.subtract(Image2D(QSize(2, 3), ImagePixelUInt16, 1.0f, 0.0f), QPoint(), QRect()));
    EXPECT_EQ(d.pixelType(), ImagePixelUInt16);
}

TEST(Image2D, SignedResultsTooLargeForOneBufferAreRefused)
{
    // 2^30 bytes of 8-bit pixels would become 2^31 bytes of 16-bit results.
    Image2D image(QSize(32768, 32768), ImagePixelUInt8, 1.0f, 0.0f);
    // 2^31 is one more than the largest int. The buffer really is allocated, so this test needs
    // about 1 GiB of memory.
    ASSERT_TRUE(image.isValid());
    EXPECT_FALSE(image.subtract(image, QPoint(), QRect()));
    EXPECT_FALSE(image.logRatio(image, 0, 1, 1));
    EXPECT_EQ(image.pixelType(), ImagePixelUInt8);
    EXPECT_EQ(image.byteCount(), 1 << 30);
}

TEST(Image2D, FromASeriesFrame)
{
    SeriesFrame frame;
    // The two sizes differ on purpose: the six values in block fit 3 x 2, while size would cover
    // only four.
    frame.displaySize = QSize(3, 2);
    frame.size = QSize(2, 2);
    frame.samplesPerPixel = 1;
    frame.bitsAllocated = 16;
    frame.pixelRepresentation = 1;
    frame.frameInfo.windowCenter = 40;
    frame.frameInfo.windowWidth = 400;
    // A slope of 0 also discards the intercept, whereas the constructor taking slope and intercept
    // directly keeps a 0 as given.
    frame.frameInfo.slope = 0; // not given: no rescale
    frame.frameInfo.intercept = -1024;
    const std::vector<int16_t> block = {1, 2, 3, -4, -5, -6};

    const Image2D image(frame, block.data());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.size(), QSize(3, 2)); // the display size
    EXPECT_EQ(image.pixelType(), ImagePixelInt16);
    EXPECT_EQ(image.rescaleSlope(), 1.0f);
    EXPECT_EQ(image.rescaleIntercept(), 0.0f);
    EXPECT_EQ(image.windowLevel(), WindowLevel(40, 400, 0));
    EXPECT_EQ(image.pixelValue(2, 1), -6.0f);
    EXPECT_FALSE(image.hasRegion());

    frame.frameInfo.slope = 2.5f;
    Image2D info;
    // True means that the frame's format maps to a pixel type, not that the image now has pixels.
    EXPECT_TRUE(info.initFromImageInfo(frame));
    EXPECT_EQ(info.rescaleSlope(), 2.5f);
    EXPECT_EQ(info.rescaleIntercept(), -1024.0f);
    EXPECT_FALSE(info.isValid()); // the pixel bytes are not touched

    // An image that already holds pixels keeps them only while they still fit the frame's size
    // and type; a region is kept only while the size stays.
    Image2D sameGeometry(QSize(3, 2), ImagePixelInt16, 1.0f, 0.0f, block.data());
    sameGeometry.setRegion(QRectF(0, 0, 3, 2));
    EXPECT_TRUE(sameGeometry.initFromImageInfo(frame));
    EXPECT_EQ(sameGeometry.pixelValue(2, 1), -6.0f);
    EXPECT_EQ(sameGeometry.regionSpans().size(), 2);
    // Its 4 bytes cannot serve a 3 x 2 image of 16-bit pixels, which needs 12, so pixels and
    // region are both dropped. A transform into it is then refused even with a valid source and an
    // identity map.
    Image2D otherGeometry(QSize(2, 2), ImagePixelUInt8, 1.0f, 0.0f);
    otherGeometry.setRegion(QRectF(0, 0, 2, 2));
    EXPECT_TRUE(otherGeometry.initFromImageInfo(frame));
    EXPECT_FALSE(otherGeometry.isValid());
    EXPECT_FALSE(otherGeometry.hasRegion());
    EXPECT_FALSE(otherGeometry.transform(image, QTransform(), 1));

    EXPECT_FALSE(Image2D(frame, nullptr).isValid());
    frame.bitsAllocated = 12;
    EXPECT_FALSE(Image2D(frame, block.data()).isValid());
    EXPECT_FALSE(info.initFromImageInfo(frame));
}
