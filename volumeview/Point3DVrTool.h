#pragma once

#include "volumeview/tools/BaseControllerTool.h"

#include <QPointF>
#include <QPointer>
#include <QVector3D>
#include <QVector>

class Point3DVrPaintTool;

// Picks a point of the volume under the pointer: in the 3-D view the first visible voxel, in a
// slice view the point of the shown slice. The point, in patient coordinates, is announced with
// pointSelected; a second finger takes back what the first one's touch picked. The paint tools
// of the pair read the point where it lies.
class Point3DVrTool : public BaseControllerTool {
    Q_OBJECT
public:
    explicit Point3DVrTool(ControllerToolContext *context, QObject *parent = nullptr);

    static QString id();
    QString toolId() const override;
    // A paint tool bound to the current point; each view gets its own.
    BasePaintTool *createPaintTool() override;

    QVector3D point() const { return m_point; }
    QVector3D previousPoint() const { return m_previous; }
    // Replaces the current point without a signal.
    void setPoint(const QVector3D &point);
    // No point and none to take back, as at the start.
    void clearPoint();
    // The point under a widget position of the current view becomes current; true when it is
    // valid.
    bool pick(const QPointF &position);

    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool secondTouchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;

signals:
    void pointSelected(const QVector3D &point);

private:
    // A left press (or a touch) binds the tool to the view and picks there.
    bool press(BaseToolView *view, const QPointF &position, bool left);
    bool move(const QPointF &position);
    void release();
    // Every view that shows the point draws it anew.
    void showPoint();

    QVector3D m_point;
    QVector3D m_previous;
    int m_buttonHeld = 0;
    QVector<QPointer<Point3DVrPaintTool>> m_paintTools;
};
