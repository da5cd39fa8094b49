#include "image2d/Image2D.h"
#include "volumeview/MPRRenderView.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// A table of 256 entries giving every value the same colour.
QVector<int> flatTable(int r, int g, int b, int entries = 256)
{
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
    EXPECT_EQ(out.pixel(2, 1), qRgba(0, 200, 0, 255));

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
    MPRRenderView::composeLayers(out, {slice}, {&table}, {10});
    EXPECT_EQ(qRed(out.pixel(0, 0)), 10);
    EXPECT_EQ(qRed(out.pixel(1, 0)), 20);
    EXPECT_EQ(qRed(out.pixel(2, 0)), 250);
}

} // namespace
