#pragma once

#include "volumeview/tools/PolygonControllerTool.h"

// The polygon tool whose closed polygon cuts the volume rendering; its paint tool forgets the
// polygon as soon as it is closed.
class PolygonCutTool : public PolygonControllerTool {
    Q_OBJECT
public:
    PolygonCutTool(ControllerToolContext *context, QObject *parent = nullptr);

    static QString id();
    QString toolId() const override;
    BasePaintTool *createPaintTool() override;
};
