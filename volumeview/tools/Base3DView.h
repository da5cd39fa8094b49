#pragma once

#include "volumeview/tools/Base3DObjectView.h"

#include <QColor>
#include <QPointF>
#include <QtPlugin>

class QPainter;

// How a tool reaches a 3-D view's layer matrices, its projection between normalised device
// coordinates and widget pixels, its drag mappings and its drawing of 3-D segments. Voxel
// coordinates are those of the view's layer.
class Base3DView : public Base3DObjectView {
public:
    // Voxel to eye; false when the layer is missing.
    virtual bool layerViewMatrix(Matrix4x4d &matrix, int layer) const = 0;
    // Voxel to clip space, projection included; false when the layer is missing.
    virtual bool layerClipMatrix(Matrix4x4d &matrix, int layer) const = 0;
    virtual QPointF normalizedToWidget(const QPointF &point) const = 0;
    virtual QPointF widgetToNormalized(const QPointF &point) const = 0;
    // Degrees about the view's x and y axes for a pointer movement in pixels.
    virtual QPointF rotationFromDrag(const QPointF &delta) const = 0;
    // Eye-space shift for a pointer movement in pixels.
    virtual QPointF panFromDrag(const QPointF &delta) const = 0;
    // The segment between two homogeneous voxel points of layer 0, projected and clipped at the
    // near plane, as an outlined line.
    virtual void drawSegment(QPainter *painter, const QColor &color, const Vector4d &p1,
                             const Vector4d &p2) = 0;
    virtual void setOrientation(const Matrix4x4d &matrix) = 0;
    // Angles in radians.
    virtual void setRotationAngles(double a, double b) = 0;
    virtual void updateView() = 0;
};

#define Base3DView_iid "org.zentrix.volumeview.Base3DView"
Q_DECLARE_INTERFACE(Base3DView, Base3DView_iid)
