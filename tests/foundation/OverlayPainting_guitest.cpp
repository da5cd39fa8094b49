/*
 * Draws each overlay shape onto a small transparent image and reads single pixels back. An
 * outlined shape is stroked in the outline colour first and then more narrowly in its own colour,
 * so the tests look for pure colour in the middle, a darker rim beside it and nothing further out.
 * Checks on the painter run inside the drawing callback, because the pen, brush and hints that a
 * function leaves behind are part of what is tested. The last test covers the loading of built-in
 * icons.
 */
#include "foundation/OverlayPainting.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <functional>

namespace {

// Both colours have a green part of 0, so any blend of the two has it as well; isOutlined() relies
// on this.
const QColor red(255, 0, 0);
const QColor black(0, 0, 0);

// Paints on a transparent canvas and gives back the result unpremultiplied.
QImage paint(const std::function<void(QPainter &)> &draw, QSize size = QSize(40, 40))
{
    // Painted in the premultiplied format and converted at the end, so that a half transparent red
    // reads as full red with a lower alpha.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter);
    // The painter has to be finished before the image is read.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Looks at alpha only, as a fully transparent pixel has no visible colour.
bool isBlank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0)
                return false;
    return true;
}

// Darker than the pure colour: the outline shows.
bool isOutlined(const QColor &c) { return c.alpha() > 0 && c.red() < 250 && c.green() == 0; }

TEST(OverlayPainting, LineIsOutlinedOnBothSides)
{
    const QImage image = paint([](QPainter &p) {
        drawOutlinedLine(p, QPointF(5, 20), QPointF(35, 20), 3.0f, red, black);
        EXPECT_TRUE(p.testRenderHint(QPainter::Antialiasing));
        EXPECT_EQ(p.pen().color(), red);
        // The coloured pen comes last and is half a unit narrower than the width asked for: 3.0 -
        // 0.5 = 2.5.
        EXPECT_DOUBLE_EQ(p.pen().widthF(), 2.5);
        EXPECT_FALSE(p.pen().isCosmetic());
    });
    // A pen of 2.5 around y = 20 covers 18.75 to 21.25. Rows 19 and 20 are wholly inside and pure
    // red, rows 18 and 21 only by a quarter, so the black beneath shows through. Rows 16 and 23
    // must stay empty.
    EXPECT_EQ(image.pixelColor(20, 19), red);
    EXPECT_EQ(image.pixelColor(20, 20), red);
    EXPECT_TRUE(isOutlined(image.pixelColor(20, 18))) << image.pixelColor(20, 18).name(QColor::HexArgb).toStdString();
    EXPECT_TRUE(isOutlined(image.pixelColor(20, 21)));
    EXPECT_EQ(image.pixelColor(20, 16).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20, 23).alpha(), 0);
}

TEST(OverlayPainting, TooThinLinesDrawNothing)
{
    // With half a unit taken off for the coloured pen, a width below 0.5 leaves nothing to draw;
    // 0.49 is tried as the value just under that limit.
    for (const float width : {0.0f, 0.2f, 0.49f}) {
        const QImage image = paint([width](QPainter &p) {
            // A pen that the function would not choose itself, so finding it unchanged proves that
            // the painter was not touched.
            p.setPen(QPen(Qt::blue, 7));
            drawOutlinedLine(p, QPointF(5, 20), QPointF(35, 20), width, red, black);
            EXPECT_EQ(p.pen().color(), QColor(Qt::blue));
        });
        EXPECT_TRUE(isBlank(image)) << width;
    }
}

TEST(OverlayPainting, WideLineScalesItsPens)
{
    const QImage image = paint([](QPainter &p) {
        drawOutlinedWideLine(p, QPointF(20, 2), QPointF(20, 38), 10.0f, red, black);
        // At width 10 the coloured pen loses a whole unit instead of the half that the plain line
        // gives up. It covers x from 15.5 to 24.5: column 16 is pure red, column 15 half covered.
        EXPECT_DOUBLE_EQ(p.pen().widthF(), 9.0);
    });
    EXPECT_EQ(image.pixelColor(20, 20), red);
    EXPECT_EQ(image.pixelColor(16, 20), red);
    EXPECT_TRUE(isOutlined(image.pixelColor(15, 20)));
    EXPECT_EQ(image.pixelColor(13, 20).alpha(), 0);
}

TEST(OverlayPainting, PolygonFillAlphaAppliesToTheBrushOnly)
{
    const QColor translucentRed(255, 0, 0, 200);
    const QImage image = paint([&](QPainter &p) {
        const QPolygonF square({QPointF(10, 10), QPointF(30, 10), QPointF(30, 30), QPointF(10, 30)});
        // The last argument replaces the alpha of the fill alone: the brush gets 60 while the pen
        // keeps 200.
        drawOutlinedPolygon(p, square, 2, translucentRed, black, 60);
        EXPECT_EQ(p.pen().color(), translucentRed);
        EXPECT_EQ(p.brush().color(), QColor(255, 0, 0, 60));
        EXPECT_DOUBLE_EQ(p.pen().widthF(), 1.5);
    });
    const QColor inside = image.pixelColor(20, 20);
    EXPECT_NEAR(inside.alpha(), 60, 1);
    // A red near 255 shows that the outline pass did not fill the square with black too. The
    // tolerance is needed because at alpha 60 the premultiplied format keeps only a few levels of
    // each colour.
    EXPECT_NEAR(inside.red(), 255, 5);
    EXPECT_EQ(inside.green(), 0);
    EXPECT_GT(image.pixelColor(10, 20).alpha(), 200);
    EXPECT_EQ(image.pixelColor(5, 20).alpha(), 0);
}

TEST(OverlayPainting, CrossEllipseCircleAndRectangle)
{
    const QImage cross = paint([](QPainter &p) {
        drawOutlinedCross(p, QPointF(20, 20), 10.0f, 3.0f, red, black);
        // A cosmetic pen keeps its width when the painter is scaled, unlike the pen of the plain
        // line.
        EXPECT_TRUE(p.pen().isCosmetic());
        EXPECT_DOUBLE_EQ(p.pen().widthF(), 2.5);
    });
    // The pixels tested lie seven or eight from the centre, so the size of 10 counts from the
    // centre outwards and not across the whole cross.
    for (const QPoint &arm : {QPoint(20, 12), QPoint(20, 27), QPoint(12, 20), QPoint(27, 20)})
        EXPECT_EQ(cross.pixelColor(arm), red) << arm.x() << "," << arm.y();
    EXPECT_EQ(cross.pixelColor(25, 25).alpha(), 0);

    const QImage ellipse = paint([](QPainter &p) {
        drawOutlinedEllipse(p, QPointF(20, 20), 8, 5, 3, red, black);
        EXPECT_EQ(p.brush().color(), red);
    });
    // The radii 8 and 5 bound the red fill at x = 28 and y = 25; the black rim lies outside them,
    // at 29 and 26.
    EXPECT_EQ(ellipse.pixelColor(20, 20), red);
    EXPECT_EQ(ellipse.pixelColor(26, 20), red);
    EXPECT_EQ(ellipse.pixelColor(29, 20), black);
    EXPECT_EQ(ellipse.pixelColor(20, 26), black);
    EXPECT_EQ(ellipse.pixelColor(33, 20).alpha(), 0);

    // The two points are opposite corners of the bounding box, giving centre (20, 20) and radius
    // 10. Read as centre and rim point they would give a radius of about 14.
    const QImage circle = paint([](QPainter &p) {
        drawOutlinedCircle(p, QPointF(10, 10), QPointF(30, 30), 3, red, black);
    });
    EXPECT_EQ(circle.pixelColor(20, 20).alpha(), 0);
    EXPECT_EQ(circle.pixelColor(30, 20), red);
    EXPECT_EQ(circle.pixelColor(20, 10), red);
    EXPECT_TRUE(isOutlined(circle.pixelColor(32, 20)) || isOutlined(circle.pixelColor(28, 20)));

    const QImage rectangle = paint([](QPainter &p) {
        // Corners may come in any order; here the lower right one is first. The half coordinates
        // put the sides through pixel centres, so a pen of 2.5 covers 9.25 to 11.75 and pixel 10
        // is fully red.
        drawOutlinedRectangle(p, QPointF(30.5, 30.5), QPointF(10.5, 10.5), 3, red, black);
    });
    for (const QPoint &side : {QPoint(20, 10), QPoint(20, 30), QPoint(10, 20), QPoint(30, 20)})
        EXPECT_EQ(rectangle.pixelColor(side), red) << side.x() << "," << side.y();
    EXPECT_TRUE(isOutlined(rectangle.pixelColor(20, 12)));
    EXPECT_EQ(rectangle.pixelColor(20, 20).alpha(), 0);
}

TEST(OverlayPainting, RectangleLinesUseTheCurrentPen)
{
    const QImage image = paint([](QPainter &p) {
        // No antialiasing and a pen one pixel wide, so the loops can ask for the exact colour on
        // each pixel, corners included.
        p.setPen(QPen(red, 1));
        drawRectangleLines(p, QPointF(30, 25), QPointF(5, 8));
    });
    for (int x = 5; x <= 30; ++x) {
        EXPECT_EQ(image.pixelColor(x, 8), red) << x;
        EXPECT_EQ(image.pixelColor(x, 25), red) << x;
    }
    for (int y = 8; y <= 25; ++y) {
        EXPECT_EQ(image.pixelColor(5, y), red) << y;
        EXPECT_EQ(image.pixelColor(30, y), red) << y;
    }
    EXPECT_EQ(image.pixelColor(15, 15).alpha(), 0);
}

TEST(OverlayPainting, TextIsAliasedAndOutlined)
{
    const QColor white(255, 255, 255);
    for (const bool inRect : {false, true}) {
        const QImage image = paint(
            [&](QPainter &p) {
                // Switched on first, so that finding it off afterwards is the work of the drawing
                // function. Without smoothing, glyph pixels have the exact text colour, which the
                // count below needs.
                p.setRenderHint(QPainter::TextAntialiasing, true);
                QFont font = p.font();
                font.setPixelSize(16);
                p.setFont(font);
                if (inRect)
                    drawOutlinedTextInRect(p, QRect(0, 0, 120, 40), Qt::AlignCenter, QStringLiteral("W 42"),
                                           white, black);
                else
                    drawOutlinedText(p, QPoint(10, 28), QStringLiteral("W 42"), white, black);
                EXPECT_FALSE(p.testRenderHint(QPainter::TextAntialiasing));
            },
            QSize(120, 40));
        // The text in its colour, framed by the outline around it.
        int colourPixels = 0;
        int outlinePixels = 0;
        for (int y = 1; y + 1 < image.height(); ++y) {
            for (int x = 1; x + 1 < image.width(); ++x) {
                if (image.pixelColor(x, y) == white) {
                    ++colourPixels;
                } else if (image.pixelColor(x, y).alpha() > 64 && image.pixelColor(x, y).red() < 64) {
                    ++outlinePixels;
                }
            }
        }
        // Glyph shapes depend on the installed font, so only a lower bound is asked for.
        EXPECT_GT(colourPixels, 20) << inRect;
        EXPECT_GT(outlinePixels, 20) << inRect;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
}

TEST(ThemedIcon, LoadsThePlainBuiltInNameOnly)
{
    const QIcon remove = loadThemedIcon(QStringLiteral(":/remove-10"));
    ASSERT_FALSE(remove.isNull());
    // One size for the normal state and none for the others: further variants of the icon must not
    // be picked up.
    EXPECT_EQ(remove.availableSizes(QIcon::Normal, QIcon::Off).size(), 1);
    EXPECT_TRUE(remove.availableSizes(QIcon::Normal, QIcon::On).isEmpty());
    EXPECT_TRUE(remove.availableSizes(QIcon::Disabled, QIcon::Off).isEmpty());
    EXPECT_FALSE(remove.pixmap(16, 16).isNull());

    // An unknown name gives a null icon, which a caller can test for.
    EXPECT_TRUE(loadThemedIcon(QStringLiteral(":/no-such-icon")).isNull());
}

} // namespace
