#pragma once

#include "volumeview/tools/BaseControllerTool.h"

#include <QPointF>

class MPROrthoPaintTool;
class MPRRenderView;
struct Vector3d;

// The controller of the crossing slice planes, one for all views of a group: a press on empty
// space moves the crossing point of the other planes to the pointer, a drag on a rotation handle
// turns another view's plane about the crossing point, a drag on a slab mark sets the target's
// slab thickness, and a grabbable line dragged by its body moves its plane. Control-press with an
// oblique line present draws the oblique plane until the next press.
class MPROrthoTool : public BaseControllerTool {
    Q_OBJECT
public:
    explicit MPROrthoTool(ControllerToolContext *context, QObject *parent = nullptr);

    QString toolId() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;

    int activeLine() const { return m_activeLine; }
    double rotationOffset() const { return m_rotationOffset; }
    QPointF lastPosition() const { return m_lastPosition; }

signals:
    void planePicked();
    void planeMoved();
    void planeReleased();

private:
    MPROrthoPaintTool *orthoPaintTool() const;
    // Rebinds to the event's view unless an oblique line is being drawn; whether the event
    // comes from the bound view.
    bool bindTo(BaseToolView *view);
    void moveCentre(const QPointF &pixel);
    void movePlaneThrough(MPRRenderView *target, const QPointF &pixel);
    // The pointer in the target's eye space, on this view's slice plane.
    Vector3d targetEyePoint(const MPRRenderView *target, const QPointF &pixel) const;
    void dragActiveLine(const QPointF &pixel, Qt::KeyboardModifiers modifiers);
    void rotatePlane(int line, const QVector3D &axisPoint, const QVector3D &axis, double angle);
    void placeObliquePlane();

    int m_activeLine = -1;
    double m_rotationOffset = 0.0;
    QPointF m_lastPosition;
};
