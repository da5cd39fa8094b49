/*
 * Checks how an Image2D turns into a picture: each stored value passes through rescale, window and
 * preset to a premultiplied 32-bit table entry, which toQImage writes to a new picture and
 * renderInto blends over an existing one. The tests fill small images, draw them and compare the
 * pixels with worked numbers or with a table from createPremultipliedBgraLut. A region has to be
 * set before drawing, since a valid image without one yields clear pixels and leaves an existing
 * picture as it was. The tests that change the global thread pool or the AVX2 switch alter
 * settings shared by the whole process, not by one image.
 */
#include "image2d/Image2D.h"

#include "presets/RenderConfig.h"
#include "presets/RescaleSlopeIntercept.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QThreadPool>
#include <QTransform>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

namespace {

// Opacity runs from 0 to 1 and grey from 0 to 255. What density measures depends on the preset's
// type: under Window it is a percentage of the window. One grey goes to all three colours, so
// presets made from these points can't reveal swapped channels; the RGB test below does that.
ChartPoint point(double density, double opacity, double grey)
{
    ChartPoint p;
    p.density = presetNumber(density);
    p.opacity = presetNumber(opacity);
    p.r = p.g = p.b = presetNumber(grey);
    return p;
}

// Opaque black at the window bottom to opaque white at its top.
RenderConfig greyRamp()
{
    // With the Window type the ramp follows whatever window is passed. Centre 100 and width 200
    // put density 0 at value 0 and density 100 at value 200, so 200 draws as opaque white.
    RenderConfig config;
    config.setNull(false);
    config.setType(RenderConfig::Window);
    RenderConfigChart chart(RenderConfig::defaultChartName());
    chart.points = {point(0, 1, 0), point(100, 1, 255)};
    config.addChart(chart);
    return config;
}

// One colour and opacity for every value.
RenderConfig constant(double opacity, double grey)
{
    // A single point leaves nothing to interpolate, so neither the pixel value nor the window
    // changes the result. That is why callers can pair this preset with an arbitrary window.
    RenderConfig config;
    config.setNull(false);
    RenderConfigChart chart(RenderConfig::defaultChartName());
    chart.points = {point(0, opacity, grey)};
    config.addChart(chart);
    return config;
}

// Reads the pixel as one number in the order alpha, red, green, blue, so 0xff0a64c8 is opaque with
// red 10, green 100 and blue 200. The picture must have 32 bits per pixel and the coordinates must
// lie inside it.
uint32_t pixel(const QImage &image, int x, int y)
{
    return reinterpret_cast<const uint32_t *>(image.constScanLine(y))[x];
}

// White has 255 in all four bytes, so an accidental write of a darker or more transparent pixel
// shows up in a comparison.
QImage opaqueWhite(const QSize &size)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0xffffffffu);
    return picture;
}

} // namespace

// The same image is drawn before and after it gets a region, which separates the effect of the
// region from that of the values.
TEST(Image2DRender, OnlyTheRegionIsDrawn)
{
    Image2D image(QSize(4, 4), ImagePixelUInt8, 1.0f, 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelValue(x, y, 0, 200);
    // The centre comes first and the width second: this window spans 0 to 200, and the stored 200
    // sits exactly on its top.
    const WindowLevel wl(100, 200, 0);

    // A valid image without a region still gives a picture of full size, filled with zeros. Only
    // an invalid image gives a null one.
    const QImage blank = image.toQImage(greyRamp(), wl);
    ASSERT_EQ(blank.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(blank.size(), QSize(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(blank, x, y), 0u);
    // Having nothing to draw counts as success for renderInto: it returns true and the picture
    // keeps its pixels.
    QImage untouched = opaqueWhite(QSize(4, 4));
    EXPECT_TRUE(image.renderInto(untouched, greyRamp(), wl));
    EXPECT_EQ(untouched, opaqueWhite(QSize(4, 4)));

    // The rectangle starts at 1 and is 2 wide and high, so it covers columns and rows 1 and 2: 4
    // pixels inside and 12 of the 16 outside.
    image.setRegion(QRectF(1, 1, 2, 2));
    const QImage picture = image.toQImage(greyRamp(), wl);
    int outside = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            if (inside) {
                EXPECT_EQ(pixel(picture, x, y), 0xffffffffu); // at the window top: white
            } else {
                EXPECT_EQ(pixel(picture, x, y), 0u);
                ++outside;
            }
        }
    }
    EXPECT_EQ(outside, 12);

    EXPECT_TRUE(Image2D().toQImage(greyRamp(), wl).isNull());
}

// Checks the table entry first and the blended pixel afterwards, so that a failure tells whether
// the table or the compositing changed.
TEST(Image2DRender, CompositingBlendsByTheEntrysAlpha)
{
    // Colour 128 at opacity 0.502 premultiplies to the entry (64, 64, 64, 128).
    const RenderConfig half = constant(0.502, 128);
    // The range 0 to 0 asks for a table of a single entry of four bytes. The caller owns the
    // memory and releases it with std::free, not delete.
    uint8_t *lut = createPremultipliedBgraLut(WindowLevel(), half, 0, 0, RescaleSlopeIntercept(1, 0));
    ASSERT_NE(lut, nullptr);
    // 128 x 0.502 is 64.3, stored as 64, and 255 x 0.502 is 128.0, stored as 128. The bytes lie in
    // the order blue, green, red, alpha.
    EXPECT_EQ(lut[0], 64);
    EXPECT_EQ(lut[1], 64);
    EXPECT_EQ(lut[2], 64);
    EXPECT_EQ(lut[3], 128);
    std::free(lut);
    // A range whose last value is below its first yields no table but a null pointer, so there is
    // nothing to free here.
    EXPECT_EQ(createPremultipliedBgraLut(WindowLevel(), half, 1, 0, RescaleSlopeIntercept(1, 0)), nullptr);

    Image2D image(QSize(2, 2), ImagePixelInt16, 1.0f, 0.0f);
    // Only column 0 is covered; column 1 serves as the control that must stay white.
    image.setRegion(QRectF(0, 0, 1, 2));
    QImage picture = opaqueWhite(QSize(2, 2));
    ASSERT_TRUE(image.renderInto(picture, half, WindowLevel(0, 100, 0)));
    const uint8_t *blended = picture.constScanLine(0);
    // The entry's alpha of 128 leaves 127/255 of the white below: 255 x 127/255 is 127, and adding
    // the premultiplied 64 gives 191. The alpha byte follows the same sum, 127 + 128 = 255, so an
    // opaque picture stays opaque.
    EXPECT_EQ(blended[0], 191);
    EXPECT_EQ(blended[1], 191);
    EXPECT_EQ(blended[2], 191);
    EXPECT_EQ(blended[3], 255);
    EXPECT_EQ(pixel(picture, 1, 0), 0xffffffffu); // outside the region

    // Opaque entries replace the pixel, transparent ones keep it.
    QImage over = opaqueWhite(QSize(2, 2));
    ASSERT_TRUE(image.renderInto(over, constant(1, 10), WindowLevel(0, 100, 0)));
    EXPECT_EQ(pixel(over, 0, 1), 0xff0a0a0au);
    QImage kept = opaqueWhite(QSize(2, 2));
    ASSERT_TRUE(image.renderInto(kept, constant(0, 10), WindowLevel(0, 100, 0)));
    EXPECT_EQ(kept, opaqueWhite(QSize(2, 2)));
}

// Sweeps the blending formula over every value a background byte can have, at several opacities,
// and demands exact equality rather than a tolerance.
TEST(Image2DRender, CompositingWorksByteByByteOverAnyPicture)
{
    Image2D image(QSize(256, 1), ImagePixelUInt8, 1.0f, 0.0f);
    image.setRegion(QRectF(0, 0, 256, 1));
    QImage background(QSize(256, 1), QImage::Format_ARGB32_Premultiplied);
    auto *line = reinterpret_cast<uint32_t *>(background.scanLine(0));
    // Each of the four bytes takes all 256 values across the row: the multipliers 7 and 13 are
    // odd, so modulo 256 they repeat nothing. Many of these pixels have a colour above their
    // alpha, which a proper premultiplied picture would not; the blending has to treat the bytes
    // independently all the same.
    for (uint32_t i = 0; i < 256; ++i)
        line[i] = i | ((255 - i) << 8) | (((i * 7) & 255) << 16) | (((i * 13 + 5) & 255) << 24);
    for (const double opacity : {0.0, 0.1, 0.502, 0.75, 0.999, 1.0}) {
        SCOPED_TRACE(opacity);
        const RenderConfig preset = constant(opacity, 200);
        uint8_t *lut = createPremultipliedBgraLut(WindowLevel(), preset, 0, 0, RescaleSlopeIntercept(1, 0));
        ASSERT_NE(lut, nullptr);
        // The four bytes are copied out so that the table can be released before the assertions
        // below, which may leave the test early.
        const uint8_t entry[4] = {lut[0], lut[1], lut[2], lut[3]};
        std::free(lut);
        // The share of the background that remains, as a fixed-point number where 65536 means all
        // of it. Alpha 0 gives 65536 and returns each byte unchanged; alpha 255 gives 0 and leaves
        // the entry alone. Alpha 128 gives 32639.
        const uint32_t keep = uint32_t(std::floor(float(255 - entry[3]) / 255.0f * 65536.0f + 0.5f));

        // The copy keeps the background intact, both as the "before" value of the formula and for
        // the next opacity.
        QImage picture = background.copy();
        ASSERT_TRUE(image.renderInto(picture, preset, WindowLevel(0, 100, 0)));
        for (int x = 0; x < 256; ++x) {
            const uint8_t *before = background.constScanLine(0) + 4 * x;
            const uint8_t *after = picture.constScanLine(0) + 4 * x;
            // Adding 32768 before the shift by 16 rounds to nearest. The sum fits a byte because a
            // premultiplied colour is at most its alpha.
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(after[c], uint8_t(((before[c] * keep + 32768) >> 16) + entry[c])) << x << " " << c;
        }
    }
}

// The picture drawn with one pool thread is the reference, and larger counts must reproduce it bit
// for bit. Overlapping or skipped rows between jobs would show as a difference.
TEST(Image2DRender, PicturesDoNotDependOnTheGlobalPoolsThreadCount)
{
    // Large enough for several jobs; a region of uneven spans, a table of every opacity, and a
    // picture of a different pixel on every line.
    const int w = 400, h = 300;
    std::vector<uint16_t> values(size_t(w) * h);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t((i * 2654435761u) >> 20);
    Image2D image(QSize(w, h), ImagePixelUInt16, 1.0f, 0.0f, values.data());
    // Takes its pixel type and rescale from the source image, which transform requires to match.
    Image2D placed(QSize(w, h), image);
    QTransform turn;
    // Turns by 25 degrees about the centre (200, 150) of the 400 x 300 image. The corners fall
    // outside the turned slice, so each row's covered span starts and ends somewhere else.
    turn.translate(200, 150).rotate(25).translate(-200, -150);
    ASSERT_TRUE(placed.transform(image, turn, 1));
    RenderConfigChart chart(RenderConfig::defaultChartName());
    chart.points = {point(0, 0, 0), point(40, 0.5, 90), point(100, 1, 255)};
    RenderConfig preset;
    preset.setNull(false);
    preset.setType(RenderConfig::Window);
    preset.addChart(chart);
    const WindowLevel window(2048, 3000, 0);
    QImage background(QSize(w, h), QImage::Format_ARGB32_Premultiplied);
    // The factor is odd, so no two of the 300 lines get the same colour, and a row composited from
    // the wrong line can't go unnoticed. The forced alpha keeps all of them opaque.
    for (int y = 0; y < h; ++y)
        std::fill_n(reinterpret_cast<uint32_t *>(background.scanLine(y)), w, 0xff000000u | uint32_t(y * 0x010203));

    const int saved = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // Both ways of drawing need their own reference: the blended picture contains the background,
    // the standalone one is clear outside the region.
    QImage reference = background.copy();
    ASSERT_TRUE(placed.renderInto(reference, preset, window));
    const QImage referenceAlone = placed.toQImage(preset, window);
    for (int count : {2, 3, 8, 64}) {
        SCOPED_TRACE(count);
        QThreadPool::globalInstance()->setMaxThreadCount(count);
        QImage picture = background.copy();
        ASSERT_TRUE(placed.renderInto(picture, preset, window));
        EXPECT_TRUE(picture == reference);
        EXPECT_TRUE(placed.toQImage(preset, window) == referenceAlone);
    }
    QThreadPool::globalInstance()->setMaxThreadCount(saved);
    // Outside the region the picture is untouched, and inside it shows the slice.
    EXPECT_EQ(pixel(reference, 0, 0), pixel(background, 0, 0));
    // The centre lies inside the turned slice, so a change there shows that the equal pictures
    // above are not merely untouched backgrounds.
    EXPECT_NE(pixel(reference, 200, 150), pixel(background, 200, 150));
}

TEST(Image2DRender, PicturesEqualThoseOfTheTableOverTheWholeTypeRange)
{
    // The table is built only over the values an image holds; every pixel must still be the
    // whole range's entry: windows whose ramp starts below, inside and above the values, several
    // segments, a negative slope, signed types, and the same table asked for again by a slice
    // of other values.
    RenderConfigChart steps(RenderConfig::defaultChartName());
    // Densities below 0 and above 100 put points outside the window, and the two points at 35 make
    // a jump: opacity falls from 0.9 to 0.1 at one value instead of along a ramp.
    steps.points = {point(-20, 0.2, 10), point(10, 0.3, 40), point(35, 0.9, 250), point(35, 0.1, 90),
                    point(80, 0.6, 130), point(120, 1, 255)};
    RenderConfig several;
    several.setNull(false);
    several.setType(RenderConfig::Window);
    several.addChart(steps);
    struct Case {
        const char *name;
        ImagePixelType type;
        float slope, intercept;
        int lowest, highest; // values of the image
        WindowLevel window;
    };
    // For the first row, the window of 40 and 400 spans real values -160 to 240; with intercept
    // -1024 that is stored values 864 to 1264, within 0 to 4095. The negative slope reverses the
    // ramp: real -700 to 1300 corresponds to stored 400 down to -600.
    const Case cases[] = {
        {"ramp inside the values", ImagePixelUInt16, 1, -1024, 0, 4095, WindowLevel(40, 400, 0)},
        {"ramp below the values", ImagePixelUInt16, 1, -1024, 3000, 4095, WindowLevel(40, 400, 0)},
        {"ramp above the values", ImagePixelUInt16, 1, -1024, 0, 900, WindowLevel(2000, 300, 0)},
        {"ramp below the type", ImagePixelUInt16, 1, 0, 0, 2000, WindowLevel(-500, 700, 0)},
        {"signed", ImagePixelInt16, 1, 0, -2000, 3000, WindowLevel(-100, 1500, 0)},
        {"negative slope", ImagePixelInt16, -2, 100, -1500, 1500, WindowLevel(300, 2000, 0)},
        {"8 bits", ImagePixelUInt8, 1, 0, 0, 255, WindowLevel(90, 101, 0)},
        {"32 bits", ImagePixelInt32, 1, 0, -70000, 90000, WindowLevel(1000, 50000, 0)},
    };
    const int w = 64, h = 40;
    for (const RenderConfig &preset : {greyRamp(), several}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            for (int shift : {0, 1}) {
                // The second image holds other values and takes the table kept from the first.
                Image2D image(QSize(w, h), c.type, c.slope, c.intercept);
                // Covers columns 3 to w - 4 and rows 2 to h - 3, the bounds the comparison loops
                // below use.
                image.setRegion(QRectF(3, 2, w - 6, h - 4));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // 64-bit arithmetic keeps the products and differences clear of overflow
                        // over wide ranges such as -70000 to 90000.
                        const int64_t span = int64_t(c.highest) - c.lowest;
                        const int64_t k = (int64_t(y) * w + x) * 7919 % (span + 1);
                        // The first image starts at the lowest value and spreads upwards. The
                        // second starts at the highest and goes down by half steps, so it stays in
                        // the upper half: for 0 to 4095 its values lie between 2048 and 4095.
                        image.setPixelValue(x, y, 0, float(shift ? c.highest - k / 2 : c.lowest + k));
                    }
                const int first = int(image.minimumValue()), last = int(image.maximumValue());
                // The table covers the image's own minimum to maximum, so entry 0 belongs to the
                // value in first and not to stored value 0.
                uint8_t *lut = createPremultipliedBgraLut(c.window, preset, first, last,
                                                          RescaleSlopeIntercept(c.slope, c.intercept));
                ASSERT_NE(lut, nullptr);
                const QImage alone = image.toQImage(preset, c.window);
                ASSERT_FALSE(alone.isNull());
                int wrong = 0;
                for (int y = 2; y < h - 2; ++y)
                    for (int x = 3; x < w - 3; ++x) {
                        uint32_t entry;
                        // Indexed by the stored value, not the rescaled one, since the table
                        // already contains slope and intercept. With first = 3000, value 3010 is
                        // entry 10, at byte 40.
                        std::memcpy(&entry, lut + 4 * (int64_t(image.pixelValue(x, y)) - first), 4);
                        // Mismatches are counted so that a broken table gives one failure per
                        // image instead of one per pixel.
                        wrong += pixel(alone, x, y) != entry;
                    }
                std::free(lut);
                EXPECT_EQ(wrong, 0) << shift;
            }
        }
    }
}

// renderInto draws only into a premultiplied ARGB picture of exactly the image's size. It returns
// false otherwise and neither converts nor resizes, unlike renderTransformedImageInto further
// down.
TEST(Image2DRender, RenderIntoRefusesOtherPictures)
{
    Image2D image(QSize(3, 3), ImagePixelUInt8, 1.0f, 0.0f);
    image.setRegion(QRectF(0, 0, 3, 3));
    QImage wrongFormat(QSize(3, 3), QImage::Format_ARGB32);
    wrongFormat.fill(0x12345678u);
    const QImage wrongFormatCopy = wrongFormat.copy();
    EXPECT_FALSE(image.renderInto(wrongFormat, greyRamp(), WindowLevel(100, 100, 0)));
    EXPECT_EQ(wrongFormat, wrongFormatCopy);
    QImage wrongSize = opaqueWhite(QSize(4, 3));
    EXPECT_FALSE(image.renderInto(wrongSize, greyRamp(), WindowLevel(100, 100, 0)));
    EXPECT_EQ(wrongSize, opaqueWhite(QSize(4, 3)));
    QImage right = opaqueWhite(QSize(3, 3));
    EXPECT_FALSE(Image2D().renderInto(right, greyRamp(), WindowLevel()));
}

// For RGB images the region acts as a switch: without one nothing is drawn, with one of any extent
// shown here the whole image is. The channels go straight to the picture as opaque colours, past
// window and grey ramp.
TEST(Image2DRender, RgbIsDrawnWholeOnceItHasARegion)
{
    Image2D rgb(QSize(2, 2), ImagePixelRgb, 1.0f, 0.0f);
    for (int i = 0; i < 4; ++i) {
        rgb.setPixelValue(i % 2, i / 2, 0, float(10 + i));
        rgb.setPixelValue(i % 2, i / 2, 1, float(100 + i));
        rgb.setPixelValue(i % 2, i / 2, 2, float(200 + i));
    }
    EXPECT_EQ(pixel(rgb.toQImage(greyRamp(), WindowLevel()), 1, 1), 0u);
    rgb.setRegion(QRectF(0, 0, 1, 1));
    const QImage picture = rgb.toQImage(greyRamp(), WindowLevel());
    // Pixel 0 holds 10, 100 and 200, which are 0a, 64 and c8; channel 0 becomes red. Pixel (1, 1)
    // lies outside the region of one pixel and is still drawn, with 13, 103 and 203.
    EXPECT_EQ(pixel(picture, 0, 0), 0xff0a64c8u);
    EXPECT_EQ(pixel(picture, 1, 1), 0xff0d67cbu);
    QImage into(QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
    into.fill(0);
    ASSERT_TRUE(rgb.renderInto(into, greyRamp(), WindowLevel()));
    EXPECT_EQ(into, picture);
}

// A width of zero or infinity does not count as a window, and the drawing then falls back on the
// one stored in the image.
TEST(Image2DRender, InvalidWindowMeansTheImagesOwn)
{
    Image2D image(QSize(3, 1), ImagePixelInt16, 1.0f, -1024.0f);
    // Values are set as stored numbers; the intercept makes them -1024, 0 and 1024, which are the
    // bottom, centre and top of the window set below.
    image.setPixelValue(0, 0, 0, 0);
    image.setPixelValue(1, 0, 0, 1024);
    image.setPixelValue(2, 0, 0, 2048);
    image.setRegion(QRectF(0, 0, 3, 1));
    image.setWindowLevel(WindowLevel(0, 2048, 0)); // real -1024 .. 1024
    const QImage byDefault = image.toQImage(greyRamp(), WindowLevel(0, 0, 0));
    EXPECT_EQ(byDefault, image.toQImage(greyRamp(), image.windowLevel()));
    EXPECT_EQ(pixel(byDefault, 0, 0), 0xff000000u);
    EXPECT_EQ(pixel(byDefault, 2, 0), 0xffffffffu);
    // Byte 4 is the first colour byte of the second pixel. The centre of the ramp is 127.5, so the
    // tolerance admits either neighbour.
    const uint8_t middle = byDefault.constScanLine(0)[4];
    EXPECT_NEAR(middle, 127, 1);

    const Image2D gray = image.toWindowedGray8(WindowLevel(0, qInf(), 0));
    EXPECT_EQ(gray.pixelValue(0, 0), 0.0f);
    // The grey conversion cuts off the fraction, so 127.5 has to come out as exactly 127.
    EXPECT_EQ(gray.pixelValue(1, 0), 127.0f);
    EXPECT_EQ(gray.pixelValue(2, 0), 255.0f);
}

// The limits are 524287 and -524288. Values beyond them must look like the nearest limit in all
// three outputs: standalone, composited and grey.
TEST(Image2DRender, ValuesBeyondThe20BitRangeTakeTheTablesEnds)
{
    Image2D image(QSize(4, 1), ImagePixelInt32, 1.0f, 0.0f);
    image.setPixelValue(0, 0, 0, 524287);
    image.setPixelValue(1, 0, 0, 2000000000);
    image.setPixelValue(2, 0, 0, -524288);
    image.setPixelValue(3, 0, 0, -2000000000);
    image.setRegion(QRectF(0, 0, 4, 1));
    const WindowLevel wl(0, 1000000, 0);
    const QImage picture = image.toQImage(greyRamp(), wl);
    EXPECT_EQ(pixel(picture, 1, 0), pixel(picture, 0, 0));
    EXPECT_EQ(pixel(picture, 3, 0), pixel(picture, 2, 0));
    QImage into = opaqueWhite(QSize(4, 1));
    ASSERT_TRUE(image.renderInto(into, greyRamp(), wl));
    EXPECT_EQ(into, picture);
    const Image2D gray = image.toWindowedGray8(wl);
    EXPECT_EQ(gray.pixelValue(1, 0), 255.0f);
    EXPECT_EQ(gray.pixelValue(3, 0), 0.0f);

    Image2D unsignedImage(QSize(1, 1), ImagePixelUInt32, 1.0f, 0.0f);
    // This value exceeds the signed 32-bit range. Read as signed it would be negative and draw
    // black, so white shows that the unsigned type is respected.
    unsignedImage.setPixelValue(0, 0, 0, 4000000000.0f);
    unsignedImage.setRegion(QRectF(0, 0, 1, 1));
    EXPECT_EQ(pixel(unsignedImage.toQImage(greyRamp(), WindowLevel(0, 100, 0)), 0, 0), 0xffffffffu);
}

// Maps the window to 0 to 255 in a new 8-bit image. The result carries no region of its own, so a
// caller who wants to draw it has to set one.
TEST(Image2DRender, WindowedGray8)
{
    Image2D image(QSize(6, 1), ImagePixelInt16, 1.0f, 0.0f);
    const float values[6] = {-500, 0, 40, 79, 80, 3000};
    for (int x = 0; x < 6; ++x)
        image.setPixelValue(x, 0, 0, values[x]);
    EXPECT_FALSE(image.toWindowedGray8(WindowLevel(40, 80, 0)).hasRegion());
    EXPECT_EQ(image.toWindowedGray8(WindowLevel(40, 80, 0)).pixelValue(2, 0), 0.0f); // no region

    image.setRegion(QRectF(0, 0, 6, 1));
    const Image2D gray = image.toWindowedGray8(WindowLevel(40, 80, 0));
    EXPECT_EQ(gray.pixelType(), ImagePixelUInt8);
    EXPECT_EQ(gray.size(), QSize(6, 1));
    EXPECT_FALSE(gray.hasRegion());
    // The window spans 0 to 80. 40 gives 127.5 and 79 gives 251.8, both cut down to 127 and 251,
    // while values past either end are held at 0 or 255.
    const float expected[6] = {0, 0, 127, 251, 255, 255};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(gray.pixelValue(x, 0), expected[x]) << x;

    // A window that shrinks to one stored value is a threshold, not a division by zero.
    Image2D coarse(QSize(6, 1), ImagePixelInt16, 1000.0f, 0.0f, image.constBits());
    coarse.setRegion(QRectF(0, 0, 6, 1));
    const Image2D threshold = coarse.toWindowedGray8(WindowLevel(40, 0.5f, 0));
    const float thresholded[6] = {0, 255, 255, 255, 255, 255};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(threshold.pixelValue(x, 0), thresholded[x]) << x;
    // No valid window at all: the image's own (0, 0) is used, also a threshold.
    const Image2D none = coarse.toWindowedGray8(WindowLevel());
    EXPECT_EQ(none.pixelValue(0, 0), 0.0f);
    EXPECT_EQ(none.pixelValue(1, 0), 255.0f);

    Image2D rgb(QSize(2, 1), ImagePixelRgb, 1.0f, 0.0f);
    rgb.setPixelValue(1, 0, 0, 255);
    rgb.setPixelValue(1, 0, 1, 255);
    rgb.setPixelValue(1, 0, 2, 255);
    rgb.setPixelValue(0, 0, 1, 64);
    rgb.setRegion(QRectF(0, 0, 1, 1));
    const Image2D luminance = rgb.toWindowedGray8(WindowLevel());
    // Green counts for half of the brightness, so 64 in green alone gives 32. Equal channels keep
    // their value, as the white pixel shows.
    EXPECT_EQ(luminance.pixelValue(0, 0), 32.0f);
    EXPECT_EQ(luminance.pixelValue(1, 0), 255.0f); // outside the region, drawn all the same

    const Image2D empty = Image2D().toWindowedGray8(WindowLevel(1, 1, 0));
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.pixelType(), ImagePixelNone);
}

// Transforms and draws in one call. The covered area comes from the transform, so the caller sets
// no region on the source.
TEST(Image2DRender, TransformedRendering)
{
    Image2D source(QSize(4, 4), ImagePixelUInt16, 1.0f, 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            source.setPixelValue(x, y, 0, 1000);
    const WindowLevel wl(500, 1000, 0);
    // The 4 x 4 source moves to columns 4 to 7 and rows 0 to 3 of the 8 x 6 picture; the four
    // pixels checked below sit on either side of those borders.
    const QImage picture = renderTransformedImage(source, QSize(8, 6), QTransform::fromTranslate(4, 0),
                                                  1, wl, greyRamp());
    ASSERT_EQ(picture.size(), QSize(8, 6));
    EXPECT_EQ(pixel(picture, 3, 0), 0u);
    EXPECT_EQ(pixel(picture, 4, 0), 0xffffffffu);
    EXPECT_EQ(pixel(picture, 7, 3), 0xffffffffu);
    EXPECT_EQ(pixel(picture, 7, 4), 0u);
    // An empty size means the size of the source.
    EXPECT_EQ(renderTransformedImage(source, QSize(), QTransform(), 1, wl, greyRamp()).size(), QSize(4, 4));
    EXPECT_TRUE(renderTransformedImage(Image2D(), QSize(8, 8), QTransform(), 1, wl, greyRamp()).isNull());

    // A null picture is accepted and replaced by one of the source's size. At half scale only the
    // 2 x 2 corner is covered.
    QImage into;
    ASSERT_TRUE(renderTransformedImageInto(source, into, QTransform::fromScale(0.5, 0.5), 1, wl, greyRamp()));
    ASSERT_EQ(into.size(), QSize(4, 4));
    EXPECT_EQ(pixel(into, 1, 1), 0xffffffffu);
    EXPECT_EQ(pixel(into, 2, 2), 0u);
    // The size is right but the format isn't, so the picture is replaced by a premultiplied one.
    QImage other(QSize(4, 4), QImage::Format_RGB32);
    other.fill(0xff102030u);
    ASSERT_TRUE(renderTransformedImageInto(source, other, QTransform(), 1, wl, greyRamp()));
    EXPECT_EQ(other.format(), QImage::Format_ARGB32_Premultiplied);
}

// Pictures drawn one after another with one thing changed at a time each equal the table built
// afresh for that drawing: a table kept from the drawing before never answers for another.
TEST(Image2DRender, EachDrawingUsesTheTableOfItsOwnPresetWindowAndRescale)
{
    struct Case {
        const char *name;
        RenderConfig preset;
        WindowLevel window;
        float slope, intercept;
        ImagePixelType type;
    };
    RenderConfig dimmer = greyRamp();
    // Absolute takes the densities as values rather than percentages of the window, so the same
    // two points give another table.
    dimmer.setType(RenderConfig::Absolute);
    // The order matters, because each row is tested against whatever the row before it left
    // behind. The last row returns to the first settings after several others have been drawn.
    const std::vector<Case> cases = {
        {"ramp", greyRamp(), WindowLevel(100, 60, 0), 1, 0, ImagePixelInt16},
        {"same again", greyRamp(), WindowLevel(100, 60, 0), 1, 0, ImagePixelInt16},
        {"other width", greyRamp(), WindowLevel(50, 60, 0), 1, 0, ImagePixelInt16},
        {"other centre", greyRamp(), WindowLevel(50, 61, 0), 1, 0, ImagePixelInt16},
        {"other rescale", greyRamp(), WindowLevel(50, 61, 0), 2, -10, ImagePixelInt16},
        {"other preset", constant(0.5, 90), WindowLevel(50, 61, 0), 2, -10, ImagePixelInt16},
        {"absolute points", dimmer, WindowLevel(50, 61, 0), 2, -10, ImagePixelInt16},
        {"other type", dimmer, WindowLevel(50, 61, 0), 2, -10, ImagePixelUInt8},
        {"ramp once more", greyRamp(), WindowLevel(100, 60, 0), 1, 0, ImagePixelInt16},
    };
    for (const Case &c : cases) {
        Image2D image(QSize(16, 8), c.type, c.slope, c.intercept);
        // Gives stored values from 0 to 157, which fit even the 8-bit type.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                image.setPixelValue(x, y, 0, 10 * x + y);
        image.setRegion(QRectF(0, 0, 16, 8));
        const int first = imagePixelMinimum(c.type);
        uint8_t *fresh = createPremultipliedBgraLut(c.window, c.preset, first, imagePixelMaximum(c.type),
                                                    RescaleSlopeIntercept(c.slope, c.intercept));
        ASSERT_NE(fresh, nullptr) << c.name;
        const auto *table = reinterpret_cast<const uint32_t *>(fresh);
        const QImage drawn = image.toQImage(c.preset, c.window);
        QImage over(image.size(), QImage::Format_ARGB32_Premultiplied);
        // Over a clear picture the background adds nothing, so blending must return the table
        // entry itself, as toQImage does.
        over.fill(0);
        ASSERT_TRUE(image.renderInto(over, c.preset, c.window)) << c.name;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                // The table starts at the type's minimum. For the signed 16-bit type that is
                // -32768, so value 0 is entry 32768; for the unsigned 8-bit type it is entry 0.
                const uint32_t expected = table[10 * x + y - first];
                EXPECT_EQ(pixel(drawn, x, y), expected) << c.name << " at " << x << ", " << y;
                EXPECT_EQ(pixel(over, x, y), expected) << c.name << " over clear, at " << x << ", " << y;
            }
        std::free(fresh);
    }
}

TEST(Image2DRender, VectorKernelsGiveThePlainKernelsPictures)
{
    // Switching on is only a request. On a processor without AVX2 the query still says no, and
    // comparing the plain kernels with themselves would prove nothing.
    image2dSetAvx2(true);
    if (!image2dUsesAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    RenderConfigChart steps(RenderConfig::defaultChartName());
    steps.points = {point(-20, 0.2, 10), point(10, 0, 40), point(35, 0.9, 250), point(35, 0.1, 90),
                    point(80, 0.6, 130), point(120, 1, 255)};
    RenderConfig several;
    several.setNull(false);
    several.setType(RenderConfig::Window);
    several.addChart(steps);
    // Opaque entries, entries of every opacity, and clear ones (which keep the picture).
    const RenderConfig presets[] = {greyRamp(), several, constant(0, 0)};
    struct Case {
        ImagePixelType type;
        int lowest, highest;
        WindowLevel window;
    };
    const Case cases[] = {
        {ImagePixelUInt16, 0, 65535, WindowLevel(30000, 50000, 0)},
        {ImagePixelInt16, -32768, 32767, WindowLevel(-100, 20000, 0)},
        {ImagePixelUInt8, 0, 255, WindowLevel(90, 101, 0)},
        {ImagePixelInt8, -128, 127, WindowLevel(0, 200, 0)},
        {ImagePixelInt32, -70000, 90000, WindowLevel(1000, 50000, 0)},
    };
    // Row lengths short of, at and past whole blocks of eight.
    for (const QSize size : {QSize(61, 23), QSize(13, 5), QSize(8, 3), QSize(7, 4)}) {
        const int w = size.width(), h = size.height();
        QImage background(size, QImage::Format_ARGB32_Premultiplied);
        uint32_t seed = 11;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A fixed seed and wrapping unsigned arithmetic give the same noise on each run,
                // so a failure can be repeated. The background gets arbitrary alpha bytes too.
                seed = seed * 1664525u + 1013904223u;
                reinterpret_cast<uint32_t *>(background.scanLine(y))[x] = seed;
            }
        for (const Case &c : cases)
            for (const RenderConfig &preset : presets) {
                Image2D image(size, c.type, 1.0f, 0.0f);
                // Leaves out row 0 and column 0, so the drawn spans begin one pixel into the row
                // and are 60, 12, 7 and 6 pixels long. A kernel writing past either end would
                // alter the background.
                image.setRegion(QRectF(1, 1, w - 1, h - 1));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        seed = seed * 1664525u + 1013904223u;
                        const int64_t v = c.lowest + int64_t(seed >> 8) % (int64_t(c.highest) - c.lowest + 1);
                        image.setPixelValue(x, y, 0, float(v));
                    }
                QImage plain = background.copy(), vector = background.copy();
                image2dSetAvx2(false);
                ASSERT_TRUE(image.renderInto(plain, preset, c.window));
                const QImage plainAlone = image.toQImage(preset, c.window);
                // Switching back on before the second drawing also leaves the vector kernels
                // active for the next round.
                image2dSetAvx2(true);
                ASSERT_TRUE(image.renderInto(vector, preset, c.window));
                EXPECT_TRUE(vector == plain) << "type " << c.type << ", " << w << " x " << h;
                EXPECT_TRUE(image.toQImage(preset, c.window) == plainAlone) << "type " << c.type << ", " << w;
            }
    }
}
