/*
 * Paints the polygon being collected over the view and nothing once it is closed. Corners and
 * pointer are kept in tool coordinates and mapped by the context's transform at each paint, so the
 * outline follows a changed transform.
 */
#include "volumeview/tools/PolygonCutPaintTool.h"

#include "foundation/OverlayPainting.h"
#include "volumeview/tools/PolygonCutTool.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QPainter>
#include <QPolygonF>

PolygonCutPaintTool::PolygonCutPaintTool(QObject *parent) : PolygonPaintTool(parent) {}

QString PolygonCutPaintTool::toolId() const { return PolygonCutTool::id(); }

bool PolygonCutPaintTool::clearOnFinish() const { return true; }

bool PolygonCutPaintTool::paintUnderlay(ToolViewContext &, QPainter *) { return false; }

bool PolygonCutPaintTool::paintOverlay(ToolViewContext &context, QPainter *painter)
{
    if (state() != Collecting || !painter)
        return false;
    QPolygonF polygon;
    for (const QPointF &p : points())
        polygon << context.transform().map(p);
    // The pointer serves as a provisional last corner, so a single placed corner already yields
    // two vertices.
    polygon << context.transform().map(currentPoint());
    painter->save();
    drawOutlinedPolygon(*painter, polygon, 2, Qt::red, Qt::black, 32);
    painter->restore();
    return true;
}
