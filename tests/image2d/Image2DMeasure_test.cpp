/*
 * Checks the measuring functions of Image2D: box mean, log ratio, shift search, content rectangle
 * and sampling. Small images are built from value lists, row by row, and read back the same way,
 * so that whole results compare as plain vectors. The box mean and the log ratio change the image
 * they are called on, hence the copies and fresh images; the other three leave it as it is. Each
 * test ends or mixes in input that is refused or has no answer, such as mismatched images or an
 * unknown mode.
 */
#include "image2d/Image2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Takes w * h values, one row after another: in a 3 by 3 image, value 5 goes to x = 2, y = 1.
// Channel 0 alone is set.
Image2D fromValues(int w, int h, ImagePixelType type, const std::vector<float> &values)
{
    Image2D image(QSize(w, h), type, 1.0f, 0.0f);
    for (int i = 0; i < w * h; ++i)
        image.setPixelValue(i % w, i / w, 0, values[size_t(i)]);
    return image;
}

std::vector<float> valuesOf(const Image2D &image)
{
    std::vector<float> v;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            v.push_back(image.pixelValue(x, y));
    return v;
}

Image2D filled(int w, int h, ImagePixelType type, float value)
{
    return fromValues(w, h, type, std::vector<float>(size_t(w * h), value));
}

} // namespace

TEST(Image2DMeasure, BoxMeanIsCentredAndClippedToTheImage)
{
    const Image2D ramp = fromValues(3, 3, ImagePixelUInt8, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    Image2D r1 = ramp;
    ASSERT_TRUE(r1.boxMean(1));
    // The corner averages its four neighbours inside the image, (0 + 1 + 3 + 4) / 4 = 2. The next
    // pixel has six, 15 / 6 = 2.5, cut to 2.
    EXPECT_EQ(valuesOf(r1), (std::vector<float>{2, 2, 3, 3, 4, 4, 5, 5, 6}));
    Image2D r2 = ramp;
    ASSERT_TRUE(r2.boxMean(2));
    // From each pixel a radius of 2 reaches the whole image, so each mean is 36 / 9 = 4.
    EXPECT_EQ(valuesOf(r2), std::vector<float>(9, 4));
    EXPECT_EQ(valuesOf(ramp), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8})); // copy untouched

    // A mirrored image gives the mirrored mean.
    Image2D mirrored = fromValues(3, 3, ImagePixelUInt8, {2, 1, 0, 5, 4, 3, 8, 7, 6});
    ASSERT_TRUE(mirrored.boxMean(1));
    EXPECT_EQ(valuesOf(mirrored), (std::vector<float>{3, 2, 2, 4, 4, 3, 6, 5, 5}));

    // One pixel wide: a mean along the column only. Signed values truncate toward zero.
    Image2D column = fromValues(1, 3, ImagePixelInt16, {-3, 0, 0});
    ASSERT_TRUE(column.boxMean(1));
    // The first mean is -3 / 2 = -1.5, which becomes -1 and not -2.
    EXPECT_EQ(valuesOf(column), (std::vector<float>{-1, -1, 0}));

    for (ImagePixelType type : {ImagePixelUInt16, ImagePixelUInt32}) {
        const float top = float(imagePixelMaximum(type));
        // The sum over a window of such pixels exceeds the type's maximum, yet the mean must come
        // back as that maximum.
        Image2D flat = filled(5, 4, type, top);
        ASSERT_TRUE(flat.boxMean(3));
        EXPECT_EQ(valuesOf(flat), std::vector<float>(20, top));
    }

    Image2D zero = ramp;
    // A radius below 1 is refused.
    EXPECT_FALSE(zero.boxMean(0));
    EXPECT_FALSE(zero.boxMean(-2));
    Image2D rgb(QSize(2, 2), ImagePixelRgb, 1.0f, 0.0f);
    EXPECT_FALSE(rgb.boxMean(1));
    Image2D none(QSize(2, 2), ImagePixelType(9), 1.0f, 0.0f);
    EXPECT_TRUE(none.boxMean(1));
}

TEST(Image2DMeasure, LogRatio)
{
    const Image2D fifty = filled(2, 2, ImagePixelUInt16, 50);
    struct Case {
        float a, b, slope;
        float expected;
    };
    // The result is ln(100 / 50) * 1000 / (b - a) / slope, cut to an integer: 693.1 / 10 gives 69,
    // swapped parameters give -69, and slope 2 gives 34. A slope of 0 counts as 1.
    for (const Case c : {Case{0, 10, 1, 69}, Case{10, 0, 1, -69}, Case{0, 10, 2, 34}, Case{0, 10, 0, 69}}) {
        Image2D image = filled(2, 2, ImagePixelUInt16, 100);
        // Same pixels under the slope of the case. The region is set afterwards, on the new image,
        // to see that it survives the change of pixel type.
        image = Image2D(image.size(), image.pixelType(), c.slope, 0.0f, image.constBits());
        image.setRegion(QRectF(0, 0, 1, 1));
        ASSERT_TRUE(image.logRatio(fifty, c.a, c.b, 1000));
        EXPECT_EQ(image.pixelType(), ImagePixelInt16);
        EXPECT_EQ(image.regionSpans().size(), 1);
        EXPECT_EQ(image.rescaleSlope(), c.slope);
        EXPECT_EQ(valuesOf(image), std::vector<float>(4, c.expected)) << c.a << " " << c.b << " " << c.slope;
    }

    // Equal parameters: only the sign of the ratio survives; zeros give 0.
    Image2D image = fromValues(4, 1, ImagePixelInt16, {100, 100, 50, 0});
    const Image2D other = fromValues(4, 1, ImagePixelInt16, {100, 50, 100, 7});
    ASSERT_TRUE(image.logRatio(other, 3, 3, 1));
    // The divisor b - a is 0, so 100 / 50 runs to the upper end of the 16-bit range, 50 / 100 to
    // the lower end, and 100 / 100 stays 0.
    EXPECT_EQ(valuesOf(image), (std::vector<float>{0, 32767, -32768, 0}));

    // A negative ratio has no logarithm.
    Image2D negative = fromValues(1, 1, ImagePixelInt16, {-10});
    ASSERT_TRUE(negative.logRatio(fromValues(1, 1, ImagePixelInt16, {10}), 0, 1, 1));
    EXPECT_EQ(negative.pixelValue(0, 0), 0.0f);

    // Each image is read with its own type.
    Image2D bytes = filled(2, 2, ImagePixelUInt8, 100);
    ASSERT_TRUE(bytes.logRatio(fifty, 0, 10, 1000));
    EXPECT_EQ(valuesOf(bytes), std::vector<float>(4, 69));

    Image2D rgb(QSize(2, 2), ImagePixelRgb, 1.0f, 0.0f);
    EXPECT_FALSE(rgb.logRatio(fifty, 0, 1, 1));
    // A refused call must leave type and values as they were, which the last two checks confirm.
    Image2D hundred = filled(2, 2, ImagePixelUInt16, 100);
    EXPECT_FALSE(hundred.logRatio(rgb, 0, 1, 1));
    EXPECT_FALSE(hundred.logRatio(filled(3, 2, ImagePixelUInt16, 50), 0, 1, 1));
    EXPECT_EQ(hundred.pixelType(), ImagePixelUInt16);
    EXPECT_EQ(valuesOf(hundred), std::vector<float>(4, 100));
}

TEST(Image2DMeasure, FindShiftFollowsTheBestMeanDifference)
{
    // Squared distance from (cx, cy), so the image has one clear minimum and a wrong shift always
    // costs something.
    auto bowl = [](int cx, int cy, float offset) {
        std::vector<float> v;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                v.push_back(float((x - cx) * (x - cx) + (y - cy) * (y - cy)) + offset);
        return fromValues(16, 16, ImagePixelInt16, v);
    };
    const QRect whole(0, 0, 16, 16);
    const Image2D a = bowl(7, 7, 0);
    EXPECT_EQ(a.findShift(a, whole), QPoint(0, 0));
    // The shift is this image's minimum less the other's: (7, 7) - (5, 8) = (2, -1). Swapping the
    // images negates it.
    EXPECT_EQ(a.findShift(bowl(5, 8, 0), whole), QPoint(2, -1));
    // Shifts that compare fewer pixels, or none at all, gain nothing from that alone.
    const Image2D five = filled(3, 3, ImagePixelInt16, 5), nine = filled(3, 3, ImagePixelInt16, 9);
    // The two flat images differ by 4 at each overlapping pixel, so the mean is the same for each
    // shift that compares anything. A plain sum would favour small overlaps.
    EXPECT_EQ(five.findShift(nine, QRect(1, 1, 1, 1)), QPoint(0, 0));
    EXPECT_EQ(five.findShift(nine, QRect(0, 1, 3, 1)), QPoint(0, 0));
    EXPECT_EQ(bowl(5, 8, 0).findShift(a, QRect(2, 2, 12, 12)), QPoint(-2, 1));

    // RGB adds the channels; an area beyond the image is cut to it.
    Image2D rgb(QSize(8, 1), ImagePixelRgb, 1.0f, 0.0f), shifted = rgb;
    for (int x = 0; x < 8; ++x) {
        // Green alone carries the pattern. The second image holds at x what the first holds at x +
        // 1, so the shift is 1; the largest value, 3 * 64 = 192, still fits a byte.
        rgb.setPixelValue(x, 0, 1, float(x * x * 3));
        shifted.setPixelValue(x, 0, 1, float((x + 1) * (x + 1) * 3));
    }
    EXPECT_EQ(rgb.findShift(shifted, QRect(-5, 0, 30, 1)), QPoint(1, 0));

    // Images that do not match, a null image and an empty area give (0, 0), the same answer as no
    // shift.
    EXPECT_EQ(a.findShift(rgb, whole), QPoint(0, 0));
    EXPECT_EQ(a.findShift(Image2D(), whole), QPoint(0, 0));
    EXPECT_EQ(a.findShift(a, QRect()), QPoint(0, 0));
}

TEST(Image2DMeasure, ContentRectIsTheBoundingBoxOfDifferingPixels)
{
    Image2D image = filled(10, 10, ImagePixelUInt8, 0);
    // A uniform image has no content, whatever its value.
    EXPECT_TRUE(image.contentRect().isNull());
    for (int y = 2; y <= 5; ++y)
        for (int x = 3; x <= 6; ++x)
            image.setPixelValue(x, y, 0, 1);
    EXPECT_EQ(image.contentRect(), QRect(3, 2, 4, 4));

    // The background here is -5, which shows that content is not simply what differs from 0.
    Image2D single = filled(10, 10, ImagePixelInt32, -5);
    single.setPixelValue(5, 5, 0, 7);
    EXPECT_EQ(single.contentRect(), QRect(5, 5, 1, 1));

    Image2D rgb(QSize(4, 3), ImagePixelRgb, 1.0f, 0.0f);
    // A difference in one channel is enough.
    rgb.setPixelValue(2, 1, 2, 1);
    EXPECT_EQ(rgb.contentRect(), QRect(2, 1, 1, 1));

    EXPECT_TRUE(Image2D().contentRect().isNull());
}

TEST(Image2DMeasure, SampleAt)
{
    std::vector<float> values;
    for (int i = 0; i < 16; ++i)
        values.push_back(float(i * 11 % 17));
    const Image2D image = fromValues(4, 4, ImagePixelUInt8, values);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The presets show that a single-channel image writes the first element and leaves the
            // other two.
            float out[3] = {-1, -2, -3};
            image.sampleAt(out, QPointF(x, y), 0);
            EXPECT_EQ(out[0], image.pixelValue(x, y));
            EXPECT_EQ(out[1], -2.0f);
            EXPECT_EQ(out[2], -3.0f);
        }
    }
    float half[3] = {};
    fromValues(2, 1, ImagePixelUInt8, {10, 20}).sampleAt(half, QPointF(0.5, 0), 0);
    // Halfway between 10 and 20, mode 0 interpolates linearly.
    EXPECT_EQ(half[0], 15.0f);

    float cubic[3] = {};
    filled(5, 5, ImagePixelInt16, 100).sampleAt(cubic, QPointF(2, 2), 1);
    // Mode 1 does not return a flat image exactly: the value is 100 * 32767 / 32768.
    EXPECT_EQ(cubic[0], 99.9969482421875f);

    // Unsigned 16-bit values near the top stay near the top.
    filled(5, 5, ImagePixelUInt16, 65535).sampleAt(cubic, QPointF(2.5, 2.25), 1);
    // Read as signed, 65535 would be -1, far outside this tolerance.
    EXPECT_NEAR(cubic[0], 65535.0f, 10.0f);
    filled(5, 5, ImagePixelUInt32, 1048575).sampleAt(cubic, QPointF(-3, 9), 1);
    // The point (-3, 9) lies outside the 5 by 5 image and still gives the flat value, within the
    // small loss of mode 1.
    EXPECT_NEAR(cubic[0], 1048575.0f, 100.0f);

    float untouched[3] = {1, 2, 3};
    // An unknown mode writes nothing.
    image.sampleAt(untouched, QPointF(1, 1), 5);
    EXPECT_EQ(untouched[0], 1.0f);
    EXPECT_EQ(untouched[1], 2.0f);
    EXPECT_EQ(untouched[2], 3.0f);

    Image2D rgb(QSize(2, 2), ImagePixelRgb, 1.0f, 0.0f);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i)
            rgb.setPixelValue(i % 2, i / 2, c, float(50 * c + 10 * i));
    float colour[3] = {};
    rgb.sampleAt(colour, QPointF(1, 0), 0);
    // Pixel (1, 0) has i = 1, so its channels hold 10, 60 and 110.
    EXPECT_EQ(colour[0], 10.0f);
    EXPECT_EQ(colour[1], 60.0f);
    EXPECT_EQ(colour[2], 110.0f);
}
