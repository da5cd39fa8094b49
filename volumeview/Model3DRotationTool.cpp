/*
 * Turns a view by the pointer's movement since the last handled position. Mouse and touch moves
 * both end in turn(), which picks the kind of rotation from the view's type and then advances
 * m_last. Presses and releases only reset m_last, so a press has to come before the first move.
 */
#include "volumeview/Model3DRotationTool.h"

#include "volumeview/MPRRenderView.h"

#include <QMouseEvent>
#include <QTransform>

#include <algorithm>
#include <cmath>

Model3DRotationTool::Model3DRotationTool(ControllerToolContext *context, QObject *parent)
    : BaseControllerTool(context, parent)
{
}

QString Model3DRotationTool::id() { return QStringLiteral("5411A22D-EE6C-4582-8B2D-29881CBC1E7C"); }

QString Model3DRotationTool::toolId() const { return id(); }

// The law of cosines gives the size of the angle and the cross product its sign. About centre (0,
// 0), going from (10, 0) to (0, 10) gives cosine 0 and cross product 100, hence +90, clockwise
// because y points down.
double Model3DRotationTool::turnAngle(const QPointF &centre, const QPointF &last, const QPointF &position)
{
    const QPointF a = last - centre, b = position - centre, d = last - position;
    const double e2 = QPointF::dotProduct(a, a), m2 = QPointF::dotProduct(b, b), v2 = QPointF::dotProduct(d, d);
    // On the centre the direction is undefined: nothing turns.
    if (!(e2 > 0.0) || !(m2 > 0.0))
        return 0.0;
    // Rounding can take the cosine just past 1 for nearly parallel directions.
    const double cosine = std::clamp((m2 + e2 - v2) / (2.0 * std::sqrt(e2) * std::sqrt(m2)), -1.0, 1.0);
    const double angle = std::acos(cosine) * 180.0 / M_PI;
    return a.x() * b.y() - b.x() * a.y() > 0.0 ? angle : -angle;
}

bool Model3DRotationTool::turn(BaseToolView *view, const QPointF &position)
{
    // A slice view is a VolumeRenderView as well, so it must be tested first or it would get the
    // 3-D rotation.
    if (auto *slice = dynamic_cast<MPRRenderView *>(view)) {
        const QPointF centre(slice->width() * 0.5, slice->height() * 0.5);
        QTransform transform = slice->viewTransform();
        transform.rotate(turnAngle(centre, m_last, position), Qt::ZAxis);
        slice->setViewTransform(transform);
    } else if (auto *volume = dynamic_cast<VolumeRenderView *>(view)) {
        volume->rotateBy(position.x() - m_last.x(), position.y() - m_last.y());
    } else {
        return false;
    }
    // Each move applies only the part since the previous one; a view of neither type leaves m_last
    // as it was.
    m_last = position;
    return true;
}

bool Model3DRotationTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_last = event->localPos();
    return false;
}

bool Model3DRotationTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    // Releasing a second button can leave the left one held, and the drag then resumes from here
    // without a jump.
    m_last = event->localPos();
    return false;
}

bool Model3DRotationTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    // Any other button held with the left one leaves the drag to the view.
    if (event->buttons() != Qt::LeftButton)
        return false;
    return turn(view, event->localPos());
}

bool Model3DRotationTool::touchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    m_last = point.pos();
    return false;
}

bool Model3DRotationTool::touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    m_last = point.pos();
    return false;
}

bool Model3DRotationTool::touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point)
{
    return turn(view, point.pos());
}

bool Model3DRotationTool::secondTouchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    // The next one-finger move is measured from this point, not from where the drag stood before
    // the second finger.
    m_last = point.pos();
    return false;
}
