#pragma once

#include "volumeview/tools/BaseControllerTool.h"

#include <QPair>
#include <QPointF>
#include <QVector3D>
#include <QVector>

// Measures lengths on the slice views: clicks place points in patient space (millimetres); a
// linear ruler (mode false) ends with its second point, a tape (mode true) with a right click.
// Points can be dragged, and removed through a context menu. Only slice views deliver input:
// elsewhere nothing is consumed, so the 3-D view keeps its own dragging.
class RulerTool : public BaseControllerTool {
    Q_OBJECT
public:
    using PointRef = QPair<int, int>;
    enum RulerState { Placing = 0, Idle = 1, Dragging = 2 };

    RulerTool(ControllerToolContext *context, bool mode, QObject *parent = nullptr);

    static QString id(bool mode);
    QString toolId() const override;
    BasePaintTool *createPaintTool() override;

    // The patient-space point under a widget position of the current view; invalid outside a
    // slice view with a volume.
    QVector3D unproject(const QPointF &position) const;
    // The point drawn within 20 pixels of the position in the current view, or (-1, -1).
    PointRef hitTest(const QPointF &position) const;
    void startWay(const QVector3D &point);
    // Ends the way being placed; a way of a single point is dropped.
    void finishWay();
    // Drops every way, as when another patient's images are shown.
    void clearWays();

    // A patient-space point in a slice view: widget x, y and the normalised depth (-1 on the
    // shown slice); invalid in other views or without a volume.
    static QVector3D projectPoint(BaseToolView *view, const QVector3D &point);
    static bool isSliceView(BaseToolView *view);
    static bool liesInPlane(const QVector3D &projected);
    static bool isValid(const PointRef &ref) { return ref.first >= 0 && ref.second >= 0; }

    bool mode() const { return m_mode; }
    int rulerState() const { return m_rulerState; }
    QVector<QVector<QVector3D>> ways() const { return m_ways; }
    QVector3D cursor() const { return m_cursor; }
    PointRef hovered() const { return m_hovered; }
    PointRef dragged() const { return m_dragged; }

    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchReleaseEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchMoveEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool touchHeldEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;
    bool secondTouchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point) override;

signals:
    void rulerChanged();

private:
    // Binds the tool to the event's slice view; false for views that take no ruler input.
    bool acceptView(BaseToolView *view);
    bool leftPress(const QPointF &position);
    bool moveTo(const QPointF &position);
    bool release();
    // The removal menu of a point, shown without waiting for the user.
    void popupMenu(BaseToolView *view, const PointRef &ref, const QPointF &position);
    void removeWay(const PointRef &ref);
    void removePoint(const PointRef &ref);
    bool designates(const PointRef &ref) const;

    QVector3D m_cursor;
    QVector<QVector<QVector3D>> m_ways;
    PointRef m_hovered{-1, -1};
    PointRef m_dragged{-1, -1};
    int m_rulerState = Idle;
    bool m_mode;

    friend class RulerPaintTool;
};
