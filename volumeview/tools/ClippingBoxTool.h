#pragma once

#include "volumeview/tools/BaseControllerTool.h"

#include <QList>
#include <QPoint>

class ClippingBoxPaintTool;
class ClippingBoxView;
class QAction;

// Drags single faces of a view's clipping box, or rotates (Alt), moves (Shift) and scales
// (Control) the whole box, by mouse and touch; the right button offers "Reset clipping box" and
// "Fit to model".
class ClippingBoxTool : public BaseControllerTool {
    Q_OBJECT
public:
    ClippingBoxTool(ControllerToolContext *context, QObject *parent = nullptr);

    QString toolId() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool secondTouchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;

    // The view the menu's actions work on while the tool is bound to none.
    void setDefaultView(ClippingBoxView *view) { m_defaultView = view; }
    QList<QAction *> actions() const { return m_actions; }

    // Moves the hovered face along its outward normal by the amount in voxel units; a step that
    // would leave the box flat is not applied (false).
    static bool moveFace(ClippingBoxView *view, ClippingBoxPaintTool *paintTool, double amount);
    // The drag amount in voxel units per pixel of pointer movement, as a screen direction; none
    // for a face the view sees nearly head-on, which no drag across it moves.
    static QPointF faceDragDirection(const ClippingBoxView *view, const ClippingBoxPaintTool *paintTool);

protected slots:
    void resetClippingBox();
    void fitToModel();

private:
    ClippingBoxView *boundBoxView() const;
    ClippingBoxPaintTool *boxPaintTool() const;
    void bindTo(BaseToolView *view);
    bool hover(ClippingBoxView *view, ClippingBoxPaintTool *paintTool, const QPointF &position);
    void dragFace(ClippingBoxView *view, ClippingBoxPaintTool *paintTool, const QPoint &position);
    void transformBox(ClippingBoxView *view, Qt::KeyboardModifiers modifiers, const QPoint &delta);
    ClippingBoxView *menuView() const;

    QList<QAction *> m_actions;
    ClippingBoxView *m_defaultView = nullptr;
};
