/*
 * Keeps a tool's state and its links to a view and that view's paint tool, and turns state changes
 * into hooks and signals. The input handlers here consume nothing, so a subclass overrides just
 * those it needs. activate makes the tool Active and unbound; setView then ties it to a view and
 * looks up the paint tool with the same identifier. The paint tool belongs to the view, so its
 * destroyed signal is watched to keep the pointer from dangling.
 */
#include "volumeview/tools/BaseControllerTool.h"

#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/BaseToolView.h"
#include "volumeview/tools/ControllerToolContext.h"

#include <QAction>
#include <QWidget>

BaseControllerTool::BaseControllerTool(ControllerToolContext *context, QObject *parent)
    : QObject(parent), m_context(context)
{
}

BasePaintTool *BaseControllerTool::createPaintTool() { return nullptr; }

bool BaseControllerTool::mousePressEvent(BaseToolView *, QMouseEvent *) { return false; }
bool BaseControllerTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *) { return false; }
bool BaseControllerTool::mouseMoveEvent(BaseToolView *, QMouseEvent *) { return false; }
bool BaseControllerTool::touchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &) { return false; }
bool BaseControllerTool::touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &) { return false; }
bool BaseControllerTool::touchMoveEvent(BaseToolView *, const QTouchEvent::TouchPoint &) { return false; }
bool BaseControllerTool::touchHeldEvent(BaseToolView *, const QTouchEvent::TouchPoint &) { return false; }
bool BaseControllerTool::secondTouchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &) { return false; }
bool BaseControllerTool::secondTouchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &) { return false; }
bool BaseControllerTool::keyPressEvent(BaseToolView *, QKeyEvent *) { return false; }
bool BaseControllerTool::keyReleaseEvent(BaseToolView *, QKeyEvent *) { return false; }
bool BaseControllerTool::wheelEvent(BaseToolView *, QWheelEvent *) { return false; }

void BaseControllerTool::onActivated() {}
void BaseControllerTool::onDeactivated() {}

void BaseControllerTool::activate()
{
    // The unbinding comes before the state check, so a tool that is already Active also loses its
    // view and paint tool, though no signal is sent.
    m_view = nullptr;
    setPaintTool(nullptr);
    if (m_state == Active)
        return;
    const int old = m_state;
    m_state = Active;
    // Coming from Working the tool was active all along, so this ends the work with finished and
    // does not run onActivated a second time.
    if (old == Working) {
        emit finished(this);
    } else {
        onActivated();
        emit activated(this);
    }
}

void BaseControllerTool::setState(int state)
{
    if (state == m_state)
        return;
    const int old = m_state;
    // Stored before any hook or signal runs, so that a slot calling state() reads the new value.
    m_state = state;
    // The order of the tests decides mixed cases: Working to Inactive reports deactivated without
    // finished, and Inactive straight to Working reports activated without started.
    if (old == Active && state == Working) {
        emit started(this);
    } else if (old == Working && state == Active) {
        emit finished(this);
    } else if (state == Inactive) {
        onDeactivated();
        emit deactivated(this);
    } else if (old == Inactive) {
        onActivated();
        emit activated(this);
    }
}

QString BaseControllerTool::toString() const
{
    static const QString none = QStringLiteral("0x0");
    QString contextName = none;
    if (m_context) {
        // The context class is no QObject itself, so the class name is found by a cross-cast to
        // the object that implements it. An unbound Active tool ends in "view=0x0;state=1)".
        const QObject *object = dynamic_cast<const QObject *>(m_context);
        contextName = object ? QString::fromLatin1(object->metaObject()->className())
                             : QStringLiteral("ControllerToolContext");
    }
    QString viewName = none;
    if (m_view) {
        const QWidget *widget = m_view->toolViewWidget();
        viewName = widget ? QString::fromLatin1(widget->metaObject()->className())
                          : QStringLiteral("BaseToolView");
    }
    return QStringLiteral("(%1;context=%2;view=%3;state=%4)")
        .arg(QString::fromLatin1(metaObject()->className()), contextName, viewName)
        .arg(m_state);
}

void BaseControllerTool::setView(BaseToolView *view)
{
    m_view = view;
    setPaintTool(view ? view->findPaintTool(toolId()) : nullptr);
}

void BaseControllerTool::setPaintTool(BasePaintTool *paintTool)
{
    // Without this, the destruction of a paint tool given up earlier would clear the pointer to
    // its successor. It drops every connection from the old paint tool to this object, those made
    // by subclasses included.
    if (m_paintTool)
        disconnect(m_paintTool, nullptr, this, nullptr);
    m_paintTool = paintTool;
    if (m_paintTool)
        connect(m_paintTool, &QObject::destroyed, this, &BaseControllerTool::onCurrentPaintToolDestroyed);
}

// Runs from the QObject destructor of the paint tool, when its derived parts are already gone;
// nothing of BasePaintTool may be called here.
void BaseControllerTool::onCurrentPaintToolDestroyed()
{
    if (m_paintTool)
        disconnect(m_paintTool, nullptr, this, nullptr);
    m_paintTool = nullptr;
}
