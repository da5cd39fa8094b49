#pragma once

#include <QColor>
#include <QIcon>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QString>

class QPainter;

// Overlay marks that stay readable on any image: each is drawn first in the outline colour and a
// little wider (or offset), then in its own colour on top. They change the painter's pen, brush
// and render hints and leave them changed.

void drawOutlinedCross(QPainter &painter, const QPointF &centre, float halfSize, float width,
                       QColor color, QColor outlineColor);
void drawOutlinedEllipse(QPainter &painter, const QPointF &centre, double rx, double ry,
                         int outlineWidth, QColor color, QColor outlineColor);
// The circle (or ellipse) inscribed in the rectangle with the corners p1 and p2.
void drawOutlinedCircle(QPainter &painter, const QPointF &p1, const QPointF &p2, int width,
                        QColor color, QColor outlineColor);
// Draws nothing for a width below 0.5, which would leave no room for the colour pass.
void drawOutlinedLine(QPainter &painter, const QPointF &p1, const QPointF &p2, float width,
                      QColor color, QColor outlineColor);
void drawOutlinedWideLine(QPainter &painter, const QPointF &p1, const QPointF &p2, float width,
                          QColor color, QColor outlineColor);
// The fill alpha applies to the brush only; the outline keeps the colour's own alpha.
void drawOutlinedPolygon(QPainter &painter, const QPolygonF &polygon, int width, QColor color,
                         QColor outlineColor, int fillAlpha);
void drawOutlinedRectangle(QPainter &painter, const QPointF &p1, const QPointF &p2, int width,
                           QColor color, QColor outlineColor);
// Text is drawn without antialiasing, over four copies shifted by one pixel.
void drawOutlinedText(QPainter &painter, const QPoint &position, const QString &text, QColor color,
                      QColor outlineColor);
void drawOutlinedTextInRect(QPainter &painter, const QRect &rect, int flags, const QString &text,
                            QColor color, QColor outlineColor);
// The four sides of the rectangle with the corners p1 and p2, with the current pen.
void drawRectangleLines(QPainter &painter, const QPointF &p1, const QPointF &p2);

// An icon of every built-in resource variant of the base name: base[.size][.mode][.state], with
// size one of 16x16 .. 48x48, mode normal/disabled/active/selected and state on/off. Empty when
// neither the base name nor any variant exists.
QIcon loadThemedIcon(const QString &baseName);
