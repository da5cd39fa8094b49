#pragma once

#include "volumeview/tools/BasePaintTool.h"

#include <QMatrix4x4>

class Model3D;
class QPainter;
class ToolViewContext;

// Draws over a slice view where the visible meshes of the view's scene cross the slice plane,
// each model's segments in its colour (red when the colour is not valid).
class MPRMeshPaintTool : public BasePaintTool {
    Q_OBJECT
public:
    static const QString id;

    explicit MPRMeshPaintTool(QObject *parent = nullptr);
    ~MPRMeshPaintTool() override;

    QString toolId() const override;
    bool paintUnderlay(ToolViewContext &context, QPainter *painter) override;
    bool paintsUnderlay() const override { return false; }
    // True when at least one segment was drawn.
    bool paintOverlay(ToolViewContext &context, QPainter *painter) override;
    using BasePaintTool::paintOverlay;
    using BasePaintTool::paintUnderlay;

    // One model's contour on the slice plane of a layer; meshToVoxel takes the mesh's own
    // coordinates to the layer's voxels. count is set to the segments drawn (left alone when
    // there is nothing to cut).
    void drawModelContour(int layer, Model3D *model, const QMatrix4x4 &meshToVoxel, QPainter *painter, int *count);
    // The slice plane of a layer in a mesh's own coordinates: a x + b y + c z = d as {a, b, c, d}.
    // False when the view is not a slice view or has no such layer.
    bool meshPlane(int layer, const QMatrix4x4 &meshToVoxel, double *plane) const;
};
