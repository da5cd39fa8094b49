/*
 * Changes window width, centre and gradient threshold by dragging, with the values read from and
 * written back to a WlContext. Each move applies only the distance since m_lastPosition, which
 * every handler that gets a new position must therefore update. wlChanging(true) goes out with
 * each dragging move and wlChanging(false) on release. Without a context the signals are still
 * sent, but moves are not consumed.
 */
#include "volumeview/tools/WLTool.h"

#include "presets/RenderConfigSelectPanel.h"

#include <QMouseEvent>

#include <algorithm>

WlContext::~WlContext() = default;

WindowLevel VolumeWlContext::windowLevel()
{
    if (!m_panel)
        return WindowLevel(0.0f, 0.0f, 0.0f);
    const WindowLevel wl = m_panel->windowLevel();
    if (wl.isValid())
        return wl;
    // The value is read again right after the signal, so only a receiver that has finished by then
    // affects the result, which may still be invalid.
    emit m_panel->previewObjectRequest();
    return m_panel->windowLevel();
}

void VolumeWlContext::setWindowLevel(const WindowLevel &windowLevel)
{
    if (m_panel)
        m_panel->setWindowLevel(windowLevel);
}

WLTool::WLTool(ControllerToolContext *context, QObject *parent, WlContext *wlContext)
    : BaseControllerTool(context, parent), m_wlContext(wlContext)
{
}

WLTool::~WLTool() { delete m_wlContext; }

QString WLTool::id() { return QStringLiteral("E7A2AFDE-4D21-4669-B3D9-FC5FD05C4163"); }

QString WLTool::toolId() const { return id(); }

void WLTool::setDragMode(int mode, double factor)
{
    m_dragMode = mode;
    m_dragFactor = factor;
}

WindowLevel WLTool::windowLevelFromDrag(const WindowLevel &windowLevel, const QPointF &delta) const
{
    double w = windowLevel.width(), c = windowLevel.center();
    if (m_dragMode == 0) {
        w += delta.x() * m_dragFactor;
        c += delta.y() * m_dragFactor;
    } else if (m_dragMode == 1) {
        // The step grows with the width: at factor 0.001, 10 pixels to the right turn 400 into
        // 404. Below 100 the step stops shrinking, so 50 becomes 51 and a narrow window can still
        // be widened.
        const double s = std::max(w, 100.0);
        w += delta.x() * s * m_dragFactor;
        c += delta.y() * s * m_dragFactor;
    }
    // The width never drops below 2, in any mode; a mode other than 0 or 1 applies no movement.
    // The threshold passes through unchanged.
    return WindowLevel(float(c), float(std::max(w, 2.0)), float(windowLevel.gradientThreshold()));
}

bool WLTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPosition = event->localPos();
    return event->button() == Qt::LeftButton;
}

bool WLTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    emit wlChanging(false);
    return true;
}

bool WLTool::mouseMoveEvent(BaseToolView *, QMouseEvent *event)
{
    bool consumed = false;
    if (event->buttons() & Qt::LeftButton) {
        emit wlChanging(true);
        if (m_wlContext) {
            WindowLevel wl = m_wlContext->windowLevel();
            const QPointF delta = event->localPos() - m_lastPosition;
            if (event->modifiers() & Qt::ControlModifier) {
                const double t = wl.gradientThreshold();
                // Widget y grows downwards, so dragging up raises the threshold: 10 pixels up turn
                // 500 into 505. The floor of 100 lets it leave zero, where the same drag gives 1.
                const double moved = t - delta.y() * std::max(t, 100.0) * 0.001;
                wl.setGradientThreshold(FixedDecimal(std::max(moved, 0.0), 3));
                m_wlContext->setWindowLevel(wl);
            } else {
                m_wlContext->setWindowLevel(windowLevelFromDrag(wl, delta));
            }
            consumed = true;
        }
    }
    // Updated without a button too, so the next step never includes earlier pointer travel.
    m_lastPosition = event->localPos();
    return consumed;
}

bool WLTool::touchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    m_lastPosition = point.pos();
    return true;
}

bool WLTool::touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &)
{
    emit wlChanging(false);
    return true;
}

bool WLTool::touchMoveEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    emit wlChanging(true);
    bool consumed = false;
    if (m_wlContext) {
        m_wlContext->setWindowLevel(windowLevelFromDrag(m_wlContext->windowLevel(), point.pos() - m_lastPosition));
        consumed = true;
    }
    m_lastPosition = point.pos();
    return consumed;
}

bool WLTool::secondTouchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    // Restarts from the remaining finger's position; otherwise its next move would jump by the
    // distance covered during the two-finger gesture.
    m_lastPosition = point.pos();
    return false;
}
