#pragma once

#include "volumeview/tools/BaseControllerTool.h"

#include <QPointF>
#include <QVector>

class PolygonPaintTool;

// Collects a closed polygon: left presses (or touches) add corners, a right press (or a touch
// hold) adds the last one and closes it, which sends finished. While a polygon is open the tool
// keeps every other input of its view, so the view neither rotates nor zooms; Escape leaves the
// tool without dropping the open polygon.
class PolygonControllerTool : public BaseControllerTool {
    Q_OBJECT
public:
    PolygonControllerTool(ControllerToolContext *context, QObject *parent = nullptr);

    QString toolId() const override;
    // The corners of the current paint tool's polygon, in its tool coordinates.
    QVector<QPointF> polygon() const;
    // The one view in which polygons are drawn; null accepts every view. Input of the other
    // views starts no polygon.
    void setDrawingView(BaseToolView *view) { m_drawingView = view; }
    BaseToolView *drawingView() const { return m_drawingView; }

    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchHeldEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool keyPressEvent(BaseToolView *view, QKeyEvent *event) override;
    bool keyReleaseEvent(BaseToolView *view, QKeyEvent *event) override;
    bool wheelEvent(BaseToolView *view, QWheelEvent *event) override;

protected:
    PolygonPaintTool *polygonPaintTool() const;

private:
    // The view guard: binds the tool to the view while it is active (with bind) and answers
    // whether the event is swallowed because a polygon is open in another view.
    bool swallowedByGuard(BaseToolView *view, bool bind);
    bool isDrawingView(BaseToolView *view) const { return !m_drawingView || view == m_drawingView; }
    bool isCollecting() const;
    bool addCorner(BaseToolView *view, const QPointF &pos);
    bool closePolygon(BaseToolView *view, const QPointF &pos);
    bool follow(BaseToolView *view, const QPointF &pos);

    BaseToolView *m_drawingView = nullptr;
};
