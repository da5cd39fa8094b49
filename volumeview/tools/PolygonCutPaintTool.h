#pragma once

#include "volumeview/tools/PolygonPaintTool.h"

// Draws the open polygon, closed through the pointer, as a translucent red area with a red edge
// over a black outline.
class PolygonCutPaintTool : public PolygonPaintTool {
    Q_OBJECT
public:
    explicit PolygonCutPaintTool(QObject *parent = nullptr);

    QString toolId() const override;
    bool clearOnFinish() const override;
    bool paintUnderlay(ToolViewContext &context, QPainter *painter) override;
    bool paintOverlay(ToolViewContext &context, QPainter *painter) override;
};
