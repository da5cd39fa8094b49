#pragma once

#include "volumeview/tools/BaseControllerTool.h"

#include <QPointF>

// Zooms the view with a vertical left drag or one-finger drag: up zooms in, 5 % per 10 pixels.
// A slice view zooms about the point where the drag began.
class Model3DScalingTool : public BaseControllerTool {
    Q_OBJECT
public:
    explicit Model3DScalingTool(ControllerToolContext *context = nullptr, QObject *parent = nullptr);

    static QString id();
    QString toolId() const override;

    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool secondTouchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;

private:
    bool zoom(BaseToolView *view, const QPointF &position);

    QPointF m_last;
    QPointF m_anchor;
};
