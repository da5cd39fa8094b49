/*
 * Turns presses, holds and moves in a view into the corners of a polygon. Mouse and touch handlers
 * share three steps: addCorner, closePolygon and follow, each working on the points and state held
 * by the paint tool. Two states move together: the controller goes from Active to Working while
 * the paint tool collects, and back to Active when the polygon closes. The view guard runs before
 * these steps, so an open polygon stays tied to the view it was begun in.
 */
#include "volumeview/tools/PolygonControllerTool.h"

#include "volumeview/tools/PolygonPaintTool.h"

#include <QKeyEvent>
#include <QMouseEvent>

PolygonControllerTool::PolygonControllerTool(ControllerToolContext *context, QObject *parent)
    : BaseControllerTool(context, parent)
{
}

QString PolygonControllerTool::toolId() const { return QStringLiteral("EE2F7CA3-B20C-4343-953D-30C6E84E7989"); }

PolygonPaintTool *PolygonControllerTool::polygonPaintTool() const
{
    return qobject_cast<PolygonPaintTool *>(paintTool());
}

QVector<QPointF> PolygonControllerTool::polygon() const
{
    PolygonPaintTool *paint = polygonPaintTool();
    return paint ? paint->points() : QVector<QPointF>();
}

bool PolygonControllerTool::isCollecting() const
{
    PolygonPaintTool *paint = polygonPaintTool();
    return paint && paint->state() == PolygonPaintTool::Collecting;
}

bool PolygonControllerTool::swallowedByGuard(BaseToolView *view, bool bind)
{
    // Binding happens only while Active; once Working, the polygon's view must not change, since
    // its points are mapped through that view.
    if (bind && state() == Active)
        setView(view);
    // A Working tool without a paint tool swallows the event too.
    return state() == Working && (!paintTool() || paintTool()->view() != view);
}

bool PolygonControllerTool::addCorner(BaseToolView *view, const QPointF &pos)
{
    PolygonPaintTool *paint = polygonPaintTool();
    if (!paint || !isDrawingView(view))
        return false;
    // A closed polygon that was kept, because clearOnFinish is false, gives way to the first
    // corner of the next one.
    if (paint->state() == PolygonPaintTool::Closed)
        paint->reset();
    paint->setState(PolygonPaintTool::Collecting);
    paint->setCurrentPoint(pos);
    paint->addPoint(pos);
    setState(Working);
    return true;
}

bool PolygonControllerTool::closePolygon(BaseToolView *view, const QPointF &pos)
{
    PolygonPaintTool *paint = polygonPaintTool();
    if (!paint || !isDrawingView(view))
        return false;
    // The closing press is itself a corner: three left presses and one right press give four
    // points.
    if (paint->state() == PolygonPaintTool::Collecting) {
        paint->setCurrentPoint(pos);
        paint->addPoint(pos);
        paint->setState(PolygonPaintTool::Closed);
        paint->pointsChanged();
        // finished goes out directly: its receivers read the polygon before it is cleared.
        setState(Active);
        // With clearOnFinish false the points stay readable through polygon() until the next
        // corner or closing press.
        if (paint->clearOnFinish())
            paint->reset();
    } else if (paint->state() == PolygonPaintTool::Closed) {
        // A second closing press discards a kept polygon. In Idle nothing changes, yet the press
        // still counts as handled.
        paint->reset();
    }
    return true;
}

bool PolygonControllerTool::follow(BaseToolView *view, const QPointF &pos)
{
    // A move never binds the view; only presses and holds do.
    if (swallowedByGuard(view, false))
        return true;
    if (!isCollecting())
        return false;
    polygonPaintTool()->setCurrentPoint(pos);
    return true;
}

bool PolygonControllerTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    if (swallowedByGuard(view, true))
        return true;
    // buttons() holds every button that is down, so with the right one held a left press closes
    // instead of adding a corner.
    if (event->buttons() & Qt::RightButton)
        return closePolygon(view, event->localPos());
    if (event->buttons() & Qt::LeftButton)
        return addCorner(view, event->localPos());
    return false;
}

bool PolygonControllerTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    return follow(view, event->localPos());
}

// Taken only while collecting, so at other times the release is left to the caller.
bool PolygonControllerTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *) { return isCollecting(); }

bool PolygonControllerTool::touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point)
{
    if (swallowedByGuard(view, true))
        return true;
    return addCorner(view, point.pos());
}

bool PolygonControllerTool::touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point)
{
    return follow(view, point.pos());
}

bool PolygonControllerTool::touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &)
{
    return isCollecting();
}

bool PolygonControllerTool::touchHeldEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point)
{
    if (swallowedByGuard(view, true))
        return true;
    // The hold adds its own position as the last corner, even if the press before it already added
    // one there.
    return closePolygon(view, point.pos());
}

bool PolygonControllerTool::keyPressEvent(BaseToolView *, QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        setState(Inactive);
        return true;
    }
    return isCollecting();
}

bool PolygonControllerTool::keyReleaseEvent(BaseToolView *, QKeyEvent *) { return isCollecting(); }

bool PolygonControllerTool::wheelEvent(BaseToolView *, QWheelEvent *) { return isCollecting(); }
