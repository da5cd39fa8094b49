#pragma once

#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/BaseVolumeGLPaintTool.h"

#include <QVector3D>

// Shows the picked point: a green disc in a slice view whose slice holds it, a white point of
// six pixels on a black one of ten in the 3-D view's GL pass. It reads the point of its
// controller.
class Point3DVrPaintTool : public BasePaintTool, public BaseVolumeGLPaintTool {
    Q_OBJECT
    Q_INTERFACES(BaseVolumeGLPaintTool)
public:
    explicit Point3DVrPaintTool(const QVector3D *point, QObject *parent = nullptr);

    QString toolId() const override;
    bool paintUnderlay(ToolViewContext &context, QPainter *painter) override;
    bool paintOverlay(ToolViewContext &context, QPainter *painter) override;
    bool paintGL() override;
    // Schedules the view's next picture with the point where it now lies.
    void pointsChanged() override;

private:
    const QVector3D *m_point;
};
