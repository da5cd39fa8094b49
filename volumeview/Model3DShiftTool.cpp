/*
 * Passes pointer movement on to the view as pan increments. A press sets m_last, and each move
 * that reaches a volume view pans by the difference and advances it, so the increments add up to
 * the whole drag.
 */
#include "volumeview/Model3DShiftTool.h"

#include "volumeview/VolumeRenderView.h"

#include <QMouseEvent>

Model3DShiftTool::Model3DShiftTool(ControllerToolContext *context, QObject *parent) : BaseControllerTool(context, parent)
{
}

QString Model3DShiftTool::id() { return QStringLiteral("9FDA1FDF-3A0E-47BA-9BF6-E2E07CB1D23F"); }

QString Model3DShiftTool::toolId() const { return id(); }

bool Model3DShiftTool::shift(BaseToolView *view, const QPointF &position)
{
    // Gives null for a null view or one of another type, and the move is then reported as not
    // handled.
    auto *volume = dynamic_cast<VolumeRenderView *>(view);
    if (!volume)
        return false;
    volume->panBy(position.x() - m_last.x(), position.y() - m_last.y());
    m_last = position;
    return true;
}

bool Model3DShiftTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_last = event->localPos();
    return false;
}

bool Model3DShiftTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return false;
    return shift(view, event->localPos());
}

bool Model3DShiftTool::touchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    m_last = point.pos();
    return false;
}

bool Model3DShiftTool::touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point)
{
    return shift(view, point.pos());
}

bool Model3DShiftTool::secondTouchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    // Without this, the next move would pan by the whole distance from the last handled position
    // in one jump.
    m_last = point.pos();
    return false;
}
