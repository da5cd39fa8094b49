/*
 * Paints the controller's rulers over a slice view by projecting each patient-space point anew on
 * each paint, so scrolling or zooming needs no update here. Neighbouring points that both lie in
 * the shown slice are joined, and their true distance is added to the way's label. The last way is
 * then extended to the pointer while it is being placed, and the labels are drawn last so that no
 * line covers them.
 */
#include "volumeview/RulerPaintTool.h"

#include "foundation/OverlayPainting.h"
#include "volumeview/RulerTool.h"

#include <QPainter>
#include <QVector2D>

#include <cmath>

namespace {

bool isFinite(const QPointF &p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// Gathers one way's text: the drawn points' sum and count give its place, the length is in
// millimetres.
struct Label {
    QVector2D sum;
    float length = 0.0f;
    int count = 0;
    QPointF position;
};

} // namespace

// The pointers let each paint see the controller's present state, so the controller must outlive
// its use here. The mode is copied because it is fixed at construction.
RulerPaintTool::RulerPaintTool(const RulerTool *controller, QObject *parent)
    : BasePaintTool(parent), m_cursor(&controller->m_cursor), m_ways(&controller->m_ways),
      m_hovered(&controller->m_hovered), m_dragged(&controller->m_dragged), m_mode(controller->m_mode)
{
}

QString RulerPaintTool::toolId() const { return RulerTool::id(m_mode); }

bool RulerPaintTool::paintUnderlay(ToolViewContext &, QPainter *) { return false; }

QString RulerPaintTool::lengthText(double millimetres)
{
    // 123.4 mm becomes "12.34 cm".
    return QObject::tr("%1 cm").arg(millimetres / 10.0, 0, 'f', 2);
}

bool RulerPaintTool::paintOverlay(ToolViewContext &, QPainter *painter)
{
    BaseToolView *view = this->view();
    if (!painter || !RulerTool::isSliceView(view))
        return false;
    const QPointF invalid(qQNaN(), qQNaN());
    const auto dot = [&](const QPointF &at, int way, int point) {
        const QPair<int, int> ref{way, point};
        const bool marked = ref == *m_hovered || ref == *m_dragged;
        const QColor colour = marked ? Qt::red : Qt::green;
        drawOutlinedEllipse(*painter, at, 1, 1, 1, colour, colour);
    };
    painter->save();
    QVector<Label> labels;
    QPointF previousScreen = invalid;
    QVector3D previousPoint;
    for (int i = 0; i < m_ways->size(); ++i) {
        const QVector<QVector3D> &way = (*m_ways)[i];
        Label label;
        previousScreen = invalid;
        for (int k = 0; k < way.size(); ++k) {
            const QVector3D projected = RulerTool::projectPoint(view, way[k]);
            if (!RulerTool::liesInPlane(projected)) {
                // A point off the slice breaks the chain, so no segment is drawn or measured
                // across the gap.
                previousScreen = invalid;
                continue;
            }
            const QPointF screen = projected.toPointF();
            if (isFinite(previousScreen)) {
                drawOutlinedLine(*painter, previousScreen, screen, 1, Qt::green, Qt::green);
                dot(previousScreen, i, k - 1);
                label.sum += QVector2D(previousScreen);
                ++label.count;
                // Measured between the patient-space points, not on the screen, so the zoom does
                // not change the length.
                label.length += previousPoint.distanceToPoint(way[k]);
            }
            previousScreen = screen;
            previousPoint = way[k];
        }
        // Still finite only if the way's last point lies in the slice, which is why size() - 1 is
        // its index.
        if (isFinite(previousScreen)) {
            dot(previousScreen, i, way.size() - 1);
            label.sum += QVector2D(previousScreen);
            ++label.count;
        }
        // The mean of the drawn points, raised 20 pixels to keep the text off the line; without
        // points there is nothing to divide by.
        if (label.count > 0)
            label.position = (label.sum / float(label.count)).toPointF() + QPointF(0, -20);
        labels << label;
    }
    // The segment of the way being placed to the pointer.
    const QVector3D cursor = RulerTool::projectPoint(view, *m_cursor);
    // previousScreen still belongs to the last way, the one startWay appended. finishWay
    // invalidates the cursor, which ends this extra segment.
    if (!labels.isEmpty() && isFinite(previousScreen) && RulerTool::liesInPlane(cursor) &&
        std::isfinite(m_cursor->x())) {
        drawOutlinedLine(*painter, previousScreen, cursor.toPointF(), 1, Qt::green, Qt::green);
        drawOutlinedEllipse(*painter, cursor.toPointF(), 1, 1, 1, Qt::red, Qt::red);
        Label &last = labels.last();
        // One point at (100, 100) gives a label at (100, 80); with the pointer at (200, 100) it
        // moves to (150, 90).
        last.position = (last.position + cursor.toPointF()) / 2.0;
        last.length += previousPoint.distanceToPoint(*m_cursor);
    }
    for (const Label &label : labels) {
        if (label.count == 0)
            continue;
        drawOutlinedText(*painter, QPoint(int(label.position.x()), int(label.position.y())),
                         lengthText(label.length), Qt::white, Qt::black);
    }
    painter->restore();
    return true;
}
