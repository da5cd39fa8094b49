#pragma once

#include "volumeview/tools/BaseControllerTool.h"

#include <QPointF>

// Turns the view with a left drag or a one-finger drag: the 3-D view about the volume centre, as
// its own left drag does, a slice view's picture in the screen plane about the view centre, so
// that it turns with the pointer.
class Model3DRotationTool : public BaseControllerTool {
    Q_OBJECT
public:
    explicit Model3DRotationTool(ControllerToolContext *context = nullptr, QObject *parent = nullptr);

    static QString id();
    QString toolId() const override;
    // The signed angle in degrees from last to position about centre, positive clockwise on the
    // screen; 0 when either point lies on the centre.
    static double turnAngle(const QPointF &centre, const QPointF &last, const QPointF &position);

    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool secondTouchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;

private:
    bool turn(BaseToolView *view, const QPointF &position);

    QPointF m_last;
};
