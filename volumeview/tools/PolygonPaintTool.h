#pragma once

#include "volumeview/tools/BasePaintTool.h"

#include <QPointF>
#include <QVector>

// The drawing half of a polygon tool: the corners collected so far and the pointer position,
// both in tool coordinates. Subclasses draw it.
class PolygonPaintTool : public BasePaintTool {
    Q_OBJECT
public:
    enum PaintState { Idle = 0, Collecting = 1, Closed = 2 };

    explicit PolygonPaintTool(QObject *parent = nullptr);

    // Whether the polygon is cleared as soon as it is closed.
    virtual bool clearOnFinish() const;
    // Idle and no points.
    void reset() override;

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    QVector<QPointF> points() const { return m_points; }
    QPointF currentPoint() const { return m_currentPoint; }
    // Both take a widget position of the paint tool's view.
    void addPoint(const QPointF &viewPos);
    void setCurrentPoint(const QPointF &viewPos);

private:
    int m_state = Idle;
    QPointF m_currentPoint;
    QVector<QPointF> m_points;
};
