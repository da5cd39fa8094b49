/*
 * Paints two-tone overlay marks with QPainter and assembles icons from Qt resources. The line
 * shapes go through drawTwoPasses, which strokes the same geometry with a wider and then a
 * narrower pen, so a thin rim of the outline colour remains on both sides. Ellipses and polygons
 * need a brush and text needs offsets, so these run their two passes by hand. The order of the
 * passes matters everywhere, since the second one covers the middle of the first. The icon loader
 * is separate: it tries name variants and adds those that exist.
 */
#include "foundation/OverlayPainting.h"

#include "resources/BuiltInResources.h"

#include <QPainter>
#include <QPen>
#include <QResource>
#include <QSize>
#include <QVector>

#include <utility>

namespace {

const QPoint textOffsets[] = {QPoint(0, 1), QPoint(0, -1), QPoint(1, 0), QPoint(-1, 0)};

// A cosmetic pen keeps its width in device pixels whatever the painter's transform, so marks drawn
// with it do not thicken when the view is zoomed.
QPen cosmeticPen(const QColor &color, qreal width)
{
    QPen pen(color);
    pen.setCosmetic(true);
    pen.setWidthF(width);
    return pen;
}

// This width is in the painter's own coordinates and therefore scales with its transform.
QPen widePen(const QColor &color, qreal width)
{
    QPen pen(color);
    pen.setWidthF(width);
    return pen;
}

void drawCrossLines(QPainter &painter, const QPointF &c, float a)
{
    painter.drawLine(QPointF(c.x(), c.y() + a), QPointF(c.x(), c.y() - a));
    painter.drawLine(QPointF(c.x() + a, c.y()), QPointF(c.x() - a, c.y()));
}

// Draws the shape twice with one pen object, so that a cosmetic first pass stays cosmetic: as the
// pen is given (the outline), then in the colour at the second width.
template <typename Draw>
void drawTwoPasses(QPainter &painter, QPen pen, const QColor &color, qreal secondWidth, Draw draw)
{
    painter.setPen(pen);
    draw();
    pen.setColor(color);
    pen.setWidthF(secondWidth);
    // The painter holds a copy of the pen, so the changed colour and width take effect only once
    // it is set again.
    painter.setPen(pen);
    draw();
}

struct IconVariants {
    QVector<std::pair<QString, QSize>> sizes;
    QVector<std::pair<QString, QIcon::Mode>> modes;
    QVector<std::pair<QString, QIcon::State>> states;
};

// The first entry of each list has an empty suffix and stands for a name that leaves that part
// out. The table is built once, on the first call.
const IconVariants &iconVariants()
{
    static const IconVariants variants{
        {{QString(), QSize()},
         {QStringLiteral("16x16"), QSize(16, 16)},
         {QStringLiteral("24x24"), QSize(24, 24)},
         {QStringLiteral("32x32"), QSize(32, 32)},
         {QStringLiteral("40x40"), QSize(40, 40)},
         {QStringLiteral("48x48"), QSize(48, 48)}},
        {{QString(), QIcon::Normal},
         {QStringLiteral("normal"), QIcon::Normal},
         {QStringLiteral("disabled"), QIcon::Disabled},
         {QStringLiteral("active"), QIcon::Active},
         {QStringLiteral("selected"), QIcon::Selected}},
        {{QString(), QIcon::Off}, {QStringLiteral("on"), QIcon::On}, {QStringLiteral("off"), QIcon::Off}}};
    return variants;
}

QString withSuffix(const QString &name, const QString &suffix)
{
    return suffix.isEmpty() ? name : name + QLatin1Char('.') + suffix;
}

} // namespace

void drawOutlinedCross(QPainter &painter, const QPointF &centre, float halfSize, float width,
                       QColor color, QColor outlineColor)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A width of 2 gives strokes of 2.5 and then 1.5, which leaves half a pixel of outline on each
    // side.
    drawTwoPasses(painter, cosmeticPen(outlineColor, width + 0.5), color, width - 0.5,
                  [&] { drawCrossLines(painter, centre, halfSize); });
}

// Both passes are filled discs, so the rim comes from the larger radii and not from the pen. With
// rx 5 and outlineWidth 2 the first pass reaches 7.5, including half of its pen, and the second
// 5.5, which leaves a rim of 2.
void drawOutlinedEllipse(QPainter &painter, const QPointF &centre, double rx, double ry,
                         int outlineWidth, QColor color, QColor outlineColor)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen = widePen(outlineColor, 1);
    painter.setPen(pen);
    painter.setBrush(outlineColor);
    painter.drawEllipse(centre, rx + outlineWidth, ry + outlineWidth);
    pen.setColor(color);
    painter.setPen(pen);
    painter.setBrush(color);
    painter.drawEllipse(centre, rx, ry);
}

void drawOutlinedCircle(QPainter &painter, const QPointF &p1, const QPointF &p2, int width,
                        QColor color, QColor outlineColor)
{
    // QPainter measures arc angles in sixteenths of a degree, so a full turn is 360 * 16 = 5760.
    // An arc is never filled, so a brush left by an earlier call does not show.
    constexpr int fullCircle = 5760;
    const QRectF rect(p1, p2);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawTwoPasses(painter, cosmeticPen(outlineColor, width + 0.5), color, width - 0.5,
                  [&] { painter.drawArc(rect, 0, fullCircle); });
}

void drawOutlinedLine(QPainter &painter, const QPointF &p1, const QPointF &p2, float width,
                      QColor color, QColor outlineColor)
{
    if (width < 0.5f)
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawTwoPasses(painter, widePen(outlineColor, width + 0.5), color, width - 0.5,
                  [&] { painter.drawLine(p1, p2); });
}

void drawOutlinedWideLine(QPainter &painter, const QPointF &p1, const QPointF &p2, float width,
                          QColor color, QColor outlineColor)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The rim is a share of the width here: a width of 10 gives strokes of 11 and 9, with 1 of
    // outline on each side.
    drawTwoPasses(painter, widePen(outlineColor, 1.1 * width), color, 0.9 * width,
                  [&] { painter.drawLine(p1, p2); });
}

void drawOutlinedPolygon(QPainter &painter, const QPolygonF &polygon, int width, QColor color,
                         QColor outlineColor, int fillAlpha)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen = widePen(outlineColor, width + 0.5);
    painter.setPen(pen);
    // The outline pass must not fill, or the outline colour would show through a translucent fill.
    // This also clears a brush left by an earlier call.
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(polygon, Qt::OddEvenFill);
    pen.setColor(color);
    pen.setWidthF(width - 0.5);
    painter.setPen(pen);
    // The alpha goes into a copy because the pen above keeps using the colour as it was passed.
    QColor fill = color;
    fill.setAlpha(fillAlpha);
    painter.setBrush(fill);
    painter.drawPolygon(polygon, Qt::OddEvenFill);
}

void drawOutlinedRectangle(QPainter &painter, const QPointF &p1, const QPointF &p2, int width,
                           QColor color, QColor outlineColor)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawTwoPasses(painter, cosmeticPen(outlineColor, width + 0.5), color, width - 0.5,
                  [&] { drawRectangleLines(painter, p1, p2); });
}

void drawOutlinedText(QPainter &painter, const QPoint &position, const QString &text, QColor color,
                      QColor outlineColor)
{
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setPen(outlineColor);
    painter.setBrush(outlineColor);
    // The copies lie below, above, right and left of the text, so the text drawn last must sit at
    // the unshifted position to be framed evenly.
    for (const QPoint &offset : textOffsets)
        painter.drawText(position + offset, text);
    painter.setPen(color);
    painter.setBrush(color);
    painter.drawText(position, text);
}

void drawOutlinedTextInRect(QPainter &painter, const QRect &rect, int flags, const QString &text,
                            QColor color, QColor outlineColor)
{
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setPen(outlineColor);
    painter.setBrush(outlineColor);
    for (const QPoint &offset : textOffsets)
        painter.drawText(rect.translated(offset), flags, text);
    painter.setPen(color);
    painter.setBrush(color);
    painter.drawText(rect, flags, text);
}

// Separate lines, unlike drawRect, ignore the current brush, and p1 and p2 may be any two opposite
// corners in any order.
void drawRectangleLines(QPainter &painter, const QPointF &p1, const QPointF &p2)
{
    painter.drawLine(p1, QPointF(p1.x(), p2.y()));
    painter.drawLine(p1, QPointF(p2.x(), p1.y()));
    painter.drawLine(p2, QPointF(p1.x(), p2.y()));
    painter.drawLine(p2, QPointF(p2.x(), p1.y()));
}

// Tries 6 * 5 * 3 = 90 names, for example "open.24x24.on" for the base name "open" with the mode
// left out.
QIcon loadThemedIcon(const QString &baseName)
{
    initBuiltInResources();
    const IconVariants &variants = iconVariants();
    QIcon icon;
    QResource resource;
    for (const auto &size : variants.sizes) {
        const QString sized = withSuffix(baseName, size.first);
        for (const auto &mode : variants.modes) {
            const QString moded = withSuffix(sized, mode.first);
            for (const auto &state : variants.states) {
                const QString candidate = withSuffix(moded, state.first);
                resource.setFileName(candidate);
                // Names without a resource are skipped, so the icon stays null when nothing
                // matches.
                if (resource.isValid())
                    icon.addFile(candidate, size.second, mode.second, state.second);
            }
        }
    }
    return icon;
}
