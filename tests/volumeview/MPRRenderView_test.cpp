/*
 * Checks three static functions of the slice view by comparing pixels or table entries exactly,
 * with no tolerance. The composition tests build small slices and integer colour tables with the
 * helpers below, then read the composed picture back. The table test takes the table for the full
 * stored range as its reference, and the painting test takes what QPainter draws. The tests share
 * no state, and painters are closed by inner scopes before the pictures they drew into are read.
 */
#include "image2d/Image2D.h"
#include "presets/BuiltinPresets.h"
#include "presets/RescaleSlopeIntercept.h"
#include "volumeview/MPRRenderView.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace {

// A table of 256 entries giving every value the same colour.
QVector<int> flatTable(int r, int g, int b, int entries = 256)
{
    // Three consecutive ints make one entry, so the colour of index i starts at 3 * i. The default
    // length covers 8-bit samples; 16-bit tests pass 65536.
    QVector<int> t;
    for (int i = 0; i < entries; ++i)
        t << r << g << b;
    return t;
}

Image2D filled(const QSize &size, ImagePixelType type, int value)
{
    Image2D image(size, type);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelValue(x, y, 0, float(value));
    return image;
}

// Starts white so that a result also proves the old content was replaced: colours added to white
// would stay white.
QImage target(int w = 4, int h = 3)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

TEST(MPRRenderViewComposition, ChannelsAddUpAndClampAt255)
{
    QImage out = target();
    const QVector<int> red200 = flatTable(200, 0, 0), red100 = flatTable(100, 0, 10);
    // Red is 200 + 100 = 300 and must stop at 255, while blue is 0 + 10 = 10. The sample values 7
    // and 9 don't matter because both tables are flat.
    MPRRenderView::composeLayers(out, {filled(out.size(), ImagePixelUInt8, 7), filled(out.size(), ImagePixelUInt8, 9)},
                                 {&red200, &red100}, {0, 0});
    EXPECT_EQ(out.pixel(0, 0), qRgba(255, 0, 10, 255));
    EXPECT_EQ(out.pixel(3, 2), qRgba(255, 0, 10, 255));
}

TEST(MPRRenderViewComposition, NoLayerGivesOpaqueBlack)
{
    QImage out = target();
    MPRRenderView::composeLayers(out, {}, {}, {});
    EXPECT_EQ(out.pixel(1, 1), qRgba(0, 0, 0, 255));
}

TEST(MPRRenderViewComposition, LayersOfAnotherTypeSizeOrNoPixelsAreLeftOut)
{
    QImage out = target();
    const QVector<int> green = flatTable(0, 200, 0, 65536), blue = flatTable(0, 0, 90, 65536);
    const QVector<int> red = flatTable(50, 0, 0, 65536);
    // Layer 0 decides the type: a 16-bit layer 1 would be read past its end as 8-bit samples the
    // other way round, and an empty or smaller slice holds no full buffer.
    MPRRenderView::composeLayers(out,
                                 {filled(out.size(), ImagePixelUInt16, 300), filled(out.size(), ImagePixelUInt8, 3),
                                  Image2D(), filled(QSize(2, 2), ImagePixelUInt16, 1)},
                                 {&green, &blue, &red, &red}, {0, 0, 0, 0});
    // Layer 0 alone contributes. Blue would have shown as 90 from layer 1, and red as 50 from
    // either of the last two layers.
    EXPECT_EQ(out.pixel(2, 1), qRgba(0, 200, 0, 255));

    // The same mismatch with the 8-bit slice first: now the 16-bit layer is the one dropped, so
    // green stays 0.
    QImage other = target();
    MPRRenderView::composeLayers(other, {filled(other.size(), ImagePixelUInt8, 3), filled(other.size(), ImagePixelUInt16, 9)},
                                 {&blue, &green}, {0, 0});
    EXPECT_EQ(other.pixel(0, 0), qRgba(0, 0, 90, 255));
}

TEST(MPRRenderViewComposition, SamplesBeyondTheTableTakeItsEnds)
{
    // Entries for values 10 .. 12 only: 10 dark, 12 bright.
    QVector<int> table;
    table << 10 << 0 << 0 << 20 << 0 << 0 << 250 << 0 << 0;
    QImage out = target(3, 1);
    Image2D slice(QSize(3, 1), ImagePixelInt16);
    slice.setPixelValue(0, 0, 0, -500.0f);
    slice.setPixelValue(1, 0, 0, 11.0f);
    slice.setPixelValue(2, 0, 0, 3000.0f);
    // The last argument is the sample value of entry 0. Sample 11 gives index 1 and red 20; -500
    // gives -510 and is held at index 0; 3000 gives 2990 and is held at index 2.
    MPRRenderView::composeLayers(out, {slice}, {&table}, {10});
    EXPECT_EQ(qRed(out.pixel(0, 0)), 10);
    EXPECT_EQ(qRed(out.pixel(1, 0)), 20);
    EXPECT_EQ(qRed(out.pixel(2, 0)), 250);
}

} // namespace

TEST(MPRRenderViewTables, TheSliceColourTableEqualsTheWholeRangesTable)
{
    // Ramps inside, below and above the stored range, a step (a window of no width), points that
    // share a position, a negative slope, and a range of one value.
    auto chartPoint = [](double density, double opacity, int grey) {
        ChartPoint p;
        p.density = presetNumber(density);
        p.opacity = presetNumber(opacity);
        p.r = p.g = p.b = presetNumber(grey);
        return p;
    };
    RenderConfigChart chart(RenderConfig::defaultChartName());
    // The two points at density 35 make opacity fall from 0.9 to 0.1 at once, so their order in
    // the list matters.
    chart.points = {chartPoint(-20, 0.2, 10), chartPoint(10, 0.3, 40), chartPoint(35, 0.9, 250),
                    chartPoint(35, 0.1, 90), chartPoint(80, 0.6, 130), chartPoint(120, 1, 255)};
    RenderConfig several;
    several.setNull(false);
    several.setType(RenderConfig::Window);
    several.addChart(chart);
    const RenderConfig presets[] = {createGreyLevelConfig(), createGreyLevelConfig(true), several};
    struct Case {
        const char *name;
        int first, last;
        double slope, intercept;
        WindowLevel window;
    };
    // Stored values are rescaled before the window applies. In the first case 0 .. 4095 becomes
    // -1024 .. 3071, and a window centred on 40 with width 400 spans about -160 .. 240, which is
    // stored 864 .. 1264.
    const Case cases[] = {
        {"ramp inside", 0, 4095, 1, -1024, WindowLevel(40, 400, 0)},
        {"ramp below", 0, 4095, 1, -1024, WindowLevel(-3000, 400, 0)},
        {"ramp above", 0, 4095, 1, -1024, WindowLevel(9000, 400, 0)},
        {"ramp across the start", 0, 65534, 1, 0, WindowLevel(100, 400, 0)},
        {"step", -2000, 3000, 1, 0, WindowLevel(250, 0, 0)},
        {"negative slope", -1500, 1500, -2, 100, WindowLevel(300, 2000, 0)},
        {"one value", 700, 700, 1, 0, WindowLevel(700, 10, 0)},
    };
    for (const RenderConfig &preset : presets)
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const RescaleSlopeIntercept rescale(c.slope, c.intercept);
            float *whole = preset.createColorLut(c.first, c.last, rescale, c.window);
            // Starts as an empty span, so a call that left it unset would fail the ordering checks
            // below.
            int spanFirst = 0, spanLast = -1;
            float *table =
                MPRRenderView::sliceColourTable(preset, c.first, c.last, rescale, c.window, &spanFirst, &spanLast);
            ASSERT_NE(whole, nullptr);
            ASSERT_NE(table, nullptr);
            // Four floats per entry, with the difference taken in 64 bits so that a wide range
            // can't overflow int. For 0 .. 4095 that is 4096 * 16 = 65536 bytes.
            const size_t bytes = size_t(int64_t(c.last) - c.first + 1) * 4 * sizeof(float);
            EXPECT_EQ(std::memcmp(whole, table, bytes), 0);
            // Outside the span every entry is the first or the last one.
            ASSERT_LE(c.first, spanFirst);
            ASSERT_LE(spanFirst, spanLast);
            ASSERT_LE(spanLast, c.last);
            // Mismatches are counted and checked once, since a case can hold 65535 entries and a
            // failure for each would flood the output.
            int wrong = 0;
            for (int64_t v = c.first; v <= c.last; ++v) {
                // Entries before the span are compared with the first entry and those after it
                // with the last; inside the span this pointer goes unused.
                const float *end = whole + 4 * (v < spanFirst ? 0 : int64_t(c.last) - c.first);
                if (v < spanFirst || v > spanLast)
                    wrong += std::memcmp(whole + 4 * (v - c.first), end, 4 * sizeof(float)) != 0;
            }
            EXPECT_EQ(wrong, 0);
            // Both tables belong to the caller and are released with free, not delete.
            std::free(whole);
            std::free(table);
        }
    // The range 5 .. 4 is empty, so there is no table to return.
    EXPECT_EQ(MPRRenderView::sliceColourTable(several, 5, 4, RescaleSlopeIntercept(1, 0), WindowLevel(0, 1, 0)),
              nullptr);
}

TEST(MPRRenderViewOverBlack, APremultipliedFrameIsWrittenAsThePainterBlendsItOverBlack)
{
    // Clear, partly clear, opaque and out-of-range premultiplied pixels, rows whose ends are not
    // aligned, into both kinds of 32-bit picture, at the painter's whole-pixel origin and only
    // inside the region the painter may paint. (A clear pixel with colour is left out: the
    // painter itself blends it one way or the other depending on its neighbours.)
    const QRgb pixels[] = {0x00000000u, 0x80404040u, 0xFF123456u, 0x01010101u, 0x7F7F0000u, 0x10FF2000u, 0xC0203040u};
    const QSize size(37, 9);
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    // Written as raw words so the out-of-range pixel is stored unchanged. The shift of 3 per row
    // varies which pixel values meet the region's edges.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            reinterpret_cast<QRgb *>(frame.scanLine(y))[x] = pixels[(x + 3 * y) % 7];
    // In target coordinates, where the frame covers x 3 .. 39 and y 2 .. 10. What may change is x
    // 3 .. 29 on those rows, plus x 33 .. 39 on rows 4 .. 6.
    const QRegion allowed = QRegion(QRect(0, 0, 30, 12)) + QRegion(QRect(33, 4, 8, 3));
    const QPoint origin(3, 2);
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage expected(40, 14, QImage::Format_ARGB32_Premultiplied);
        expected.fill(0xFF0000FFu);
        {
            // The reference is blended over black in a picture of its own and then drawn as opaque
            // pixels, so the blue background never mixes into it.
            QImage blended(size, QImage::Format_ARGB32_Premultiplied);
            blended.fill(Qt::black);
            QPainter over(&blended);
            over.drawImage(0, 0, frame);
            over.end();
            QPainter painter(&expected);
            painter.setClipRegion(allowed);
            painter.drawImage(origin, blended);
        }
        QImage target(40, 14, format);
        target.fill(0xFF0000FFu);
        {
            QPainter painter(&target);
            // The region goes in as the system clip because a clip set on the painter itself makes
            // the function decline, as the next test shows.
            painter.paintEngine()->setSystemClip(allowed);
            painter.translate(origin);
            ASSERT_TRUE(MPRRenderView::overBlackInto(&painter, frame)) << format;
        }
        // Covers the whole target, so a write outside the region would show as lost blue.
        // Comparing raw words also requires the top byte to be 0xFF in the RGB32 picture.
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x)
                ASSERT_EQ(reinterpret_cast<const QRgb *>(target.constScanLine(y))[x],
                          reinterpret_cast<const QRgb *>(expected.constScanLine(y))[x])
                    << format << ": " << x << "," << y;
    }
}

TEST(MPRRenderViewOverBlack, WhatThePainterMustDoItselfIsLeftToIt)
{
    QImage frame(8, 8, QImage::Format_ARGB32_Premultiplied);
    frame.fill(0x80404040u);
    struct Case {
        const char *name;
        QImage::Format format;
        std::function<void(QPainter &)> set;
    };
    const Case cases[] = {
        {"a scale", QImage::Format_RGB32, [](QPainter &p) { p.scale(2, 2); }},
        {"half a pixel", QImage::Format_RGB32, [](QPainter &p) { p.translate(0.5, 0); }},
        {"a clip", QImage::Format_RGB32, [](QPainter &p) { p.setClipRect(0, 0, 4, 4); }},
        {"an opacity", QImage::Format_RGB32, [](QPainter &p) { p.setOpacity(0.5); }},
        {"another composition", QImage::Format_RGB32,
         [](QPainter &p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
        {"another format", QImage::Format_ARGB32, [](QPainter &) {}},
    };
    for (const Case &c : cases) {
        QImage target(16, 16, c.format);
        target.fill(Qt::blue);
        // A deep copy shares no pixels with the target, so a write made before returning false
        // would be noticed.
        const QImage before = target.copy();
        {
            QPainter painter(&target);
            c.set(painter);
            EXPECT_FALSE(MPRRenderView::overBlackInto(&painter, frame)) << c.name;
        }
        EXPECT_EQ(target, before) << c.name;
    }
}
