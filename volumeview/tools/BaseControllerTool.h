#pragma once

#include <QObject>
#include <QAction>
#include <QPointer>
#include <QString>
#include <QTouchEvent>

class BasePaintTool;
class BaseToolView;
class ControllerToolContext;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

// The input half of a tool pair. It receives the input of the view it is bound to (every
// handler answers whether it consumed the event) and reaches the view's paint tool of the same
// identifier. A tool made current is unbound and binds itself to a view on that view's first
// input.
class BaseControllerTool : public QObject {
    Q_OBJECT
public:
    enum State { Inactive = 0, Active = 1, Working = 2 };

    BaseControllerTool(ControllerToolContext *context, QObject *parent = nullptr);

    virtual QString toolId() const = 0;
    // A new paint tool of the pair, made this tool's current paint tool; null by default.
    virtual BasePaintTool *createPaintTool();
    virtual bool mousePressEvent(BaseToolView *view, QMouseEvent *event);
    virtual bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event);
    virtual bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event);
    virtual bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point);
    virtual bool touchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point);
    virtual bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point);
    virtual bool touchHeldEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point);
    // With the first finger, when a second one comes down.
    virtual bool secondTouchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point);
    // With the finger that stays, when one of two is lifted.
    virtual bool secondTouchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point);
    virtual bool keyPressEvent(BaseToolView *view, QKeyEvent *event);
    virtual bool keyReleaseEvent(BaseToolView *view, QKeyEvent *event);
    virtual bool wheelEvent(BaseToolView *view, QWheelEvent *event);
    // Unbinds the tool and makes it Active.
    virtual void activate();
    // "(class;context=class;view=class;state=n)", for diagnostics.
    virtual QString toString() const;
    virtual void onActivated();
    virtual void onDeactivated();

    // Binds the tool to the view and takes the view's paint tool of this identifier (or null).
    void setView(BaseToolView *view);
    void setPaintTool(BasePaintTool *paintTool);
    BaseToolView *view() const { return m_view; }
    BasePaintTool *paintTool() const { return m_paintTool; }
    ControllerToolContext *context() const { return m_context; }
    int state() const { return m_state; }
    bool isActive() const { return m_state == Active; }
    void setState(int state);
    QAction *action() const { return m_action; }
    void setAction(QAction *action) { m_action = action; }

signals:
    void started(BaseControllerTool *tool);
    void finished(BaseControllerTool *tool);
    void deactivated(BaseControllerTool *tool);
    void activated(BaseControllerTool *tool);

private slots:
    void onCurrentPaintToolDestroyed();

private:
    BasePaintTool *m_paintTool = nullptr;
    BaseToolView *m_view = nullptr;
    ControllerToolContext *m_context = nullptr;
    int m_state = Inactive;
    QPointer<QAction> m_action;
};
