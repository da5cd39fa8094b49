#pragma once

#include "presets/WindowLevel.h"
#include "volumeview/tools/BaseControllerTool.h"

#include <QPointF>

class RenderConfigSelectPanel;

// Where the window/level that a WLTool drags lives.
class WlContext {
public:
    virtual ~WlContext();
    virtual WindowLevel windowLevel() = 0;
    virtual void setWindowLevel(const WindowLevel &windowLevel) = 0;
};

// The window/level of the preset panel, from where a change reaches the views of the panel's
// current view group.
class VolumeWlContext : public WlContext {
public:
    explicit VolumeWlContext(RenderConfigSelectPanel *panel) : m_panel(panel) {}
    // WindowLevel(0, 0, 0) without a panel; an invalid value first asks the panel for a preview.
    WindowLevel windowLevel() override;
    void setWindowLevel(const WindowLevel &windowLevel) override;

private:
    RenderConfigSelectPanel *m_panel;
};

// Changes the window by left drags: horizontal movement the width, vertical the centre; with
// Control held vertical movement changes the gradient threshold. It draws nothing.
class WLTool : public BaseControllerTool {
    Q_OBJECT
public:
    // Takes ownership of the window/level context, which may be null.
    WLTool(ControllerToolContext *context, QObject *parent, WlContext *wlContext);
    ~WLTool() override;

    static QString id();
    QString toolId() const override;
    // 0 absolute, 1 relative to the width (at least 100).
    void setDragMode(int mode, double factor);
    int dragMode() const { return m_dragMode; }
    double dragFactor() const { return m_dragFactor; }
    WindowLevel windowLevelFromDrag(const WindowLevel &windowLevel, const QPointF &delta) const;
    QPointF lastPosition() const { return m_lastPosition; }
    WlContext *wlContext() const { return m_wlContext; }

    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool secondTouchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;

signals:
    // True while a drag runs, false at its end.
    bool wlChanging(bool changing);

private:
    WlContext *m_wlContext;
    QPointF m_lastPosition;
    int m_dragMode = 1;
    double m_dragFactor = 0.001;
};
