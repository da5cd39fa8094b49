/*
 * Declares a drag tool whose mouse and touch handlers share one private step, shift(), and one
 * remembered position.
 */
#pragma once

#include "volumeview/tools/BaseControllerTool.h"

#include <QPointF>

// Pans the view with a left drag or a one-finger drag, the picture following the pointer.
class Model3DShiftTool : public BaseControllerTool {
    Q_OBJECT
public:
    explicit Model3DShiftTool(ControllerToolContext *context = nullptr, QObject *parent = nullptr);

    static QString id();
    QString toolId() const override;

    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool secondTouchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;

private:
    bool shift(BaseToolView *view, const QPointF &position);

    // Where the last applied pan ended, in the view's own coordinates; it means nothing for a new
    // drag until a press has set it.
    QPointF m_last;
};
