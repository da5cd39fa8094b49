/*
 * Turns vertical pointer movement into zoom steps about a fixed point. A press stores the position
 * twice: m_last follows the pointer so that each move zooms by its own increment, while m_anchor
 * stays put until the next press.
 */
#include "volumeview/Model3DScalingTool.h"

#include "volumeview/VolumeRenderView.h"

#include <QMouseEvent>

Model3DScalingTool::Model3DScalingTool(ControllerToolContext *context, QObject *parent)
    : BaseControllerTool(context, parent)
{
}

QString Model3DScalingTool::id() { return QStringLiteral("6CC3AD52-DE99-402C-82B2-7451FD356035"); }

QString Model3DScalingTool::toolId() const { return id(); }

bool Model3DScalingTool::zoom(BaseToolView *view, const QPointF &position)
{
    auto *volume = dynamic_cast<VolumeRenderView *>(view);
    if (!volume)
        return false;
    // Only the change in y counts: a move from y 100 to y 90 passes -10, which zooms in.
    volume->zoomBy(position.y() - m_last.y(), m_anchor);
    m_last = position;
    return true;
}

bool Model3DScalingTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_last = m_anchor = event->localPos();
    return false;
}

bool Model3DScalingTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    m_last = event->localPos();
    return false;
}

bool Model3DScalingTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    // Tests the left button alone, so the zoom goes on while other buttons are held too.
    if (!(event->buttons() & Qt::LeftButton))
        return false;
    return zoom(view, event->localPos());
}

bool Model3DScalingTool::touchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    m_last = m_anchor = point.pos();
    return false;
}

bool Model3DScalingTool::touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    m_last = point.pos();
    return false;
}

bool Model3DScalingTool::touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point)
{
    return zoom(view, point.pos());
}

bool Model3DScalingTool::secondTouchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    // Resets the reference for the next move but keeps the anchor of the first press.
    m_last = point.pos();
    return false;
}
