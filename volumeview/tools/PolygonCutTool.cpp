/*
 * Pairs the polygon controller with the paint tool that draws its cut outline; both report the
 * same id, which id() supplies without an instance.
 */
#include "volumeview/tools/PolygonCutTool.h"

#include "volumeview/tools/PolygonCutPaintTool.h"

PolygonCutTool::PolygonCutTool(ControllerToolContext *context, QObject *parent)
    : PolygonControllerTool(context, parent)
{
}

QString PolygonCutTool::id() { return QStringLiteral("D1524F5C-68A1-46C8-95B7-6156DC5A4832"); }

QString PolygonCutTool::toolId() const { return id(); }

BasePaintTool *PolygonCutTool::createPaintTool()
{
    auto *paintTool = new PolygonCutPaintTool();
    setPaintTool(paintTool);
    return paintTool;
}
