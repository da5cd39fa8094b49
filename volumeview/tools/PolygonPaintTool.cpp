/*
 * Stores corners and pointer, converting each from widget to tool coordinates on entry.
 */
#include "volumeview/tools/PolygonPaintTool.h"

PolygonPaintTool::PolygonPaintTool(QObject *parent) : BasePaintTool(parent) {}

bool PolygonPaintTool::clearOnFinish() const { return false; }

// The pointer position is kept; setCurrentPoint overwrites it.
void PolygonPaintTool::reset()
{
    m_state = Idle;
    m_points.clear();
}

void PolygonPaintTool::addPoint(const QPointF &viewPos) { m_points.append(mapFromView(viewPos)); }

void PolygonPaintTool::setCurrentPoint(const QPointF &viewPos) { m_currentPoint = mapFromView(viewPos); }
