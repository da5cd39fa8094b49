#pragma once

#include "foundation/Vector3d.h"
#include "volumeview/tools/BasePaintTool.h"

#include <QPoint>

class ClippingBoxView;

// Draws the clipping box's twelve edges (those hidden behind the box's faces dark under the
// view's image, the others over it), highlights the face under the pointer and keeps the state
// of a face drag.
class ClippingBoxPaintTool : public BasePaintTool {
    Q_OBJECT
public:
    static const QString id;

    explicit ClippingBoxPaintTool(QObject *parent = nullptr);

    QString toolId() const override;
    bool paintUnderlay(ToolViewContext &context, QPainter *painter) override;
    bool paintOverlay(ToolViewContext &context, QPainter *painter) override;
    using BasePaintTool::paintOverlay;
    using BasePaintTool::paintUnderlay;

    int hoveredFace() const { return m_hoveredFace; }
    void setHoveredFace(int face) { m_hoveredFace = face; }
    Vector3d grabPoint() const { return m_grabPoint; }
    void setGrabPoint(const Vector3d &point) { m_grabPoint = point; }
    QPoint lastPosition() const { return m_lastPosition; }
    void setLastPosition(const QPoint &position) { m_lastPosition = position; }

    // The nearest face of the view's box under the widget pixel, or -1; with a depth to beat
    // only faces nearer than it count. The hit point is in voxel coordinates.
    static int pickFace(const ClippingBoxView *view, const QPointF &pixel, const double *depthToBeat,
                        Vector3d *hitPoint);
    // Per edge: bit 0 hidden behind the box, bit 1 edge of the hovered face.
    static void classifyEdges(const ClippingBoxView *view, int hoveredFace, int flags[12]);

private:
    void paintEdges(ClippingBoxView *view, QPainter *painter, bool underlay);

    int m_hoveredFace = -1;
    Vector3d m_grabPoint{-1.0, -1.0, -1.0};
    QPoint m_lastPosition;
};
