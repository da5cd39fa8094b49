#include "volumeview/Point3DVrTool.h"

#include "foundation/GeometryHelpers.h"
#include "volumeview/Point3DVrPaintTool.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/VolumeRenderView.h"

#include <QMouseEvent>

#include <algorithm>

namespace {

VolumeRenderView *volumeViewOf(BaseToolView *view) { return dynamic_cast<VolumeRenderView *>(view); }

// A ray enters the volume's box on the plane through its border voxels' centres, and a slice
// laid exactly there falls outside the box by the rounding of the way back from patient
// coordinates, showing nothing. A hit on (or within half a voxel beyond) a face is moved a
// hundredth of a voxel inside; points further out (another layer's voxels) stay as they are.
QVector3D intoVolume(const VolumeModel &model, QVector3D voxel)
{
    int size[3] = {0, 0, 0};
    model.size(size[0], size[1], size[2]);
    for (int axis = 0; axis < 3; ++axis) {
        const float last = float(size[axis] - 1);
        if (size[axis] < 1 || voxel[axis] < -0.5f || voxel[axis] > last + 0.5f)
            continue;
        const float inset = std::min(0.01f, last / 2.0f);
        voxel[axis] = qBound(inset, voxel[axis], last - inset);
    }
    return voxel;
}

} // namespace

Point3DVrTool::Point3DVrTool(ControllerToolContext *context, QObject *parent)
    : BaseControllerTool(context, parent), m_point(invalidVector3D()), m_previous(invalidVector3D())
{
}

QString Point3DVrTool::id() { return QStringLiteral("930BA75D-08FB-40B5-9E5A-B0676B9048D6"); }

QString Point3DVrTool::toolId() const { return id(); }

BasePaintTool *Point3DVrTool::createPaintTool()
{
    auto *paintTool = new Point3DVrPaintTool(&m_point);
    setPaintTool(paintTool);
    m_paintTools.removeAll(QPointer<Point3DVrPaintTool>());
    m_paintTools << paintTool;
    return paintTool;
}

void Point3DVrTool::setPoint(const QVector3D &point)
{
    m_point = point;
    showPoint();
}

void Point3DVrTool::clearPoint()
{
    m_previous = invalidVector3D();
    setPoint(invalidVector3D());
}

void Point3DVrTool::showPoint()
{
    for (const QPointer<Point3DVrPaintTool> &paintTool : qAsConst(m_paintTools))
        if (paintTool)
            paintTool->pointsChanged();
}

bool Point3DVrTool::pick(const QPointF &position)
{
    VolumeRenderView *view = volumeViewOf(this->view());
    VolumeModel *model = view ? view->volumeModel(0) : nullptr;
    if (!model)
        return false;
    const QVector3D voxel = view->pickVoxel(position);
    const QVector3D picked =
        isFiniteVector(voxel) ? model->modelMatrix().mapPoint(intoVolume(*model, voxel)) : invalidVector3D();
    // A miss while no point is shown keeps the one before it, which a second finger can still
    // bring back.
    if (isFiniteVector(m_point) || isFiniteVector(picked))
        m_previous = m_point;
    m_point = picked;
    showPoint();
    return isFiniteVector(m_point);
}

bool Point3DVrTool::press(BaseToolView *view, const QPointF &position, bool left)
{
    if (state() == Active && view != this->view())
        setView(view);
    if (!volumeViewOf(view) || !left)
        return false;
    m_buttonHeld = 1;
    if (pick(position))
        emit pointSelected(m_point);
    return true;
}

bool Point3DVrTool::move(const QPointF &position)
{
    if (!volumeViewOf(view()) || !m_buttonHeld)
        return false;
    if (pick(position))
        emit pointSelected(m_point);
    return true;
}

void Point3DVrTool::release()
{
    if (volumeViewOf(view()))
        m_buttonHeld = 0;
}

bool Point3DVrTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    return press(view, event->localPos(), event->button() == Qt::LeftButton);
}

bool Point3DVrTool::mouseMoveEvent(BaseToolView *, QMouseEvent *event) { return move(event->localPos()); }

bool Point3DVrTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        release();
    return false;
}

bool Point3DVrTool::touchPressEvent(BaseToolView *view, const QTouchEvent::TouchPoint &point)
{
    return press(view, point.pos(), true);
}

bool Point3DVrTool::touchMoveEvent(BaseToolView *, const QTouchEvent::TouchPoint &point) { return move(point.pos()); }

bool Point3DVrTool::touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &)
{
    release();
    return false;
}

bool Point3DVrTool::secondTouchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &)
{
    m_point = m_previous;
    m_previous = invalidVector3D();
    showPoint();
    if (isFiniteVector(m_point))
        emit pointSelected(m_point);
    return true;
}
