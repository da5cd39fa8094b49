#include "volumeview/Point3DVrPaintTool.h"

#include "foundation/GeometryHelpers.h"
#include "foundation/OverlayPainting.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/Point3DVrTool.h"
#include "volumeview/RulerTool.h"
#include "volumeview/VolumeModel.h"

#include <QPainter>

#include <GL/gl.h>

Point3DVrPaintTool::Point3DVrPaintTool(const QVector3D *point, QObject *parent) : BasePaintTool(parent), m_point(point) {}

QString Point3DVrPaintTool::toolId() const { return Point3DVrTool::id(); }

bool Point3DVrPaintTool::paintUnderlay(ToolViewContext &, QPainter *) { return false; }

bool Point3DVrPaintTool::paintOverlay(ToolViewContext &, QPainter *painter)
{
    if (!painter || !m_point || !isFiniteVector(*m_point))
        return false;
    // Only a slice view whose slice holds the point shows it.
    const QVector3D projected = RulerTool::projectPoint(view(), *m_point);
    if (!RulerTool::liesInPlane(projected))
        return false;
    painter->save();
    drawOutlinedEllipse(*painter, projected.toPointF(), 3, 3, 1, Qt::green, Qt::black);
    painter->restore();
    return true;
}

bool Point3DVrPaintTool::paintGL()
{
    auto *view = dynamic_cast<VolumeRenderView *>(this->view());
    VolumeModel *model = view ? view->volumeModel(0) : nullptr;
    Matrix4x4d inverse;
    if (!m_point || !isFiniteVector(*m_point) || !model || model->inverseModelMatrix(inverse) != 0)
        return false;
    const QVector3D voxel = inverse.mapPoint(*m_point);
    // White alone vanishes on a light rendering: the point sits on a larger black one, and the
    // white is drawn at the same depth over it.
    glPushAttrib(GL_DEPTH_BUFFER_BIT | GL_POINT_BIT);
    drawGLPoint(voxel, Qt::black, 5.0f, nullptr);
    glDepthFunc(GL_LEQUAL);
    drawGLPoint(voxel, Qt::white, 3.0f, nullptr);
    glPopAttrib();
    return true;
}

void Point3DVrPaintTool::pointsChanged()
{
    auto *view = dynamic_cast<VolumeRenderView *>(this->view());
    // The 3-D view draws the point into its GL input; a slice view paints it over the picture.
    if (view && !dynamic_cast<MPRRenderView *>(view))
        view->requestRedraw();
    else
        updateView();
}
