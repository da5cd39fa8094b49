/*
 * Turns mouse input on a slice view into moves of the planes shown in the other views. A press
 * picks a state on the paint tool, moves act according to that state, and a release ends a centre
 * move or a line drag. Drawing an oblique plane instead lasts from one press to the next. The
 * hover test run between presses supplies the active line and the rotation offset that a later
 * drag relies on. Planes are changed by rewriting the target view's model matrix and requesting a
 * render.
 */
#include "volumeview/MPROrthoTool.h"

#include "foundation/GeometryHelpers.h"
#include "volumeview/MPROrthoPaintTool.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QMouseEvent>

#include <cmath>

MPROrthoTool::MPROrthoTool(ControllerToolContext *context, QObject *parent) : BaseControllerTool(context, parent) {}

QString MPROrthoTool::toolId() const { return MPROrthoPaintTool::id; }

// The signals hide the lines when the controller is deactivated and show them again on activation.
BasePaintTool *MPROrthoTool::createPaintTool()
{
    auto *paintTool = new MPROrthoPaintTool();
    setPaintTool(paintTool);
    connect(this, &BaseControllerTool::deactivated, paintTool, &MPROrthoPaintTool::onControllerDeactivated);
    connect(this, &BaseControllerTool::activated, paintTool, &MPROrthoPaintTool::onControllerActivated);
    return paintTool;
}

MPROrthoPaintTool *MPROrthoTool::orthoPaintTool() const { return qobject_cast<MPROrthoPaintTool *>(paintTool()); }

// Follows the pointer to another view, except while an oblique plane is being drawn, which stays
// with the view it began in. Answers whether the event's view is the bound one afterwards.
bool MPROrthoTool::bindTo(BaseToolView *eventView)
{
    if (isActive() && eventView != view()) {
        MPROrthoPaintTool *current = orthoPaintTool();
        if (!current || current->state() != MPROrthoPaintTool::DrawingOblique) {
            // Has to come before setView, while the tool of the view being left is still at hand;
            // otherwise its hover or drag state would remain set there.
            if (current)
                current->setState(MPROrthoPaintTool::Idle);
            setView(eventView);
        }
    }
    return eventView == view();
}

bool MPROrthoTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !(event->buttons() & Qt::LeftButton) ||
        (event->buttons() & Qt::RightButton))
        return false;
    if (!bindTo(eventView))
        return false;
    MPROrthoPaintTool *tool = orthoPaintTool();
    if (!tool || !tool->mprView())
        return false;
    const QPointF pixel = event->localPos();
    const bool control = event->modifiers() & Qt::ControlModifier;
    const MPROrthoPaintTool::ToolState state = tool->state();
    // Display modes below 2 let a plain press away from any line move the centre. Over a line the
    // state is Hovering, so the next branch starts a drag instead, with or without Control.
    if (tool->displayMode() < 2 && !control && state == MPROrthoPaintTool::Idle) {
        tool->setState(MPROrthoPaintTool::MovingCentre);
        moveCentre(pixel);
        tool->updateView();
    } else if (state == MPROrthoPaintTool::Hovering) {
        tool->setState(MPROrthoPaintTool::Dragging);
        emit planePicked();
    } else if (control && state == MPROrthoPaintTool::Idle && tool->obliqueIndex() >= 0) {
        tool->setState(MPROrthoPaintTool::DrawingOblique);
        tool->setObliquePoints(pixel, pixel);
    } else if (state == MPROrthoPaintTool::DrawingOblique) {
        placeObliquePlane();
        tool->setState(MPROrthoPaintTool::Idle);
    }
    m_lastPosition = pixel;
    return true;
}

bool MPROrthoTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    const bool fromBound = bindTo(eventView);
    MPROrthoPaintTool *tool = orthoPaintTool();
    MPRRenderView *own = tool ? tool->mprView() : nullptr;
    if (!own)
        return false;
    // A drag that another view's input continues is followed in the bound view.
    const QPointF pixel = fromBound ? event->localPos() : QPointF(own->mapFromGlobal(event->globalPos()));
    switch (tool->state()) {
    case MPROrthoPaintTool::CentreElsewhere:
        break;
    case MPROrthoPaintTool::MovingCentre:
        moveCentre(pixel);
        break;
    case MPROrthoPaintTool::DrawingOblique:
        tool->setObliquePoints(tool->obliqueStart(), pixel);
        placeObliquePlane();
        tool->updateView();
        break;
    case MPROrthoPaintTool::Dragging:
        dragActiveLine(pixel, event->modifiers());
        break;
    default:
        // Display mode 1 skips the hover test, so no line can be picked there and a plain press
        // moves the centre.
        if (tool->displayMode() != 1)
            m_activeLine = tool->hoverTest(own->toolViewContext(), pixel, &m_rotationOffset);
        return false;
    }
    m_lastPosition = pixel;
    return true;
}

bool MPROrthoTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    MPROrthoPaintTool *tool = orthoPaintTool();
    if (!tool)
        return true;
    if (tool->state() == MPROrthoPaintTool::MovingCentre) {
        tool->setState(MPROrthoPaintTool::Idle);
        tool->updateView();
        emit planeReleased();
    } else if (tool->state() == MPROrthoPaintTool::Dragging) {
        // The pointer is still over the line, so the state returns to Hovering and another press
        // can drag at once.
        tool->setState(MPROrthoPaintTool::Hovering);
        emit planeReleased();
    }
    return true;
}

// ---- plane moves ------------------------------------------------------------------------------

Vector3d MPROrthoTool::targetEyePoint(const MPRRenderView *target, const QPointF &pixel) const
{
    Matrix4x4d t;
    target->modelMatrix(t);
    return t.mapPoint(MPROrthoPaintTool::widgetToModel(orthoPaintTool()->mprView(), pixel));
}

void MPROrthoTool::movePlaneThrough(MPRRenderView *target, const QPointF &pixel)
{
    Matrix4x4d t;
    if (!target->modelMatrix(t))
        return;
    // Shifting just the z translation slides the plane along its normal and keeps its orientation
    // and in-plane position. A point at z = 0.2 takes 0.2 off the entry and then lies at z = 0.
    t(2, 3) -= targetEyePoint(target, pixel).z;
    target->setModelMatrix(t);
    target->requestRender();
}

void MPROrthoTool::moveCentre(const QPointF &pixel)
{
    MPROrthoPaintTool *tool = orthoPaintTool();
    const BaseToolView *bound = view();
    // The bound view's plane already contains the pointer, and the oblique plane keeps its own
    // position, so both are left out.
    for (const OrthoLine &line : tool->lines()) {
        MPRRenderView *target = line.target.data();
        if (target && target != bound && line.planeIndex != 3 && line.followsCentre)
            movePlaneThrough(target, pixel);
    }
    emit planeMoved();
}

void MPROrthoTool::dragActiveLine(const QPointF &pixel, Qt::KeyboardModifiers modifiers)
{
    MPROrthoPaintTool *tool = orthoPaintTool();
    MPRRenderView *own = tool->mprView();
    // The index dates from the last hover test, so it is checked against the current lines.
    if (m_activeLine < 0 || m_activeLine >= tool->lines().size())
        return;
    const OrthoLine &line = tool->lines()[m_activeLine];
    MPRRenderView *target = line.target.data();
    if (!target)
        return;
    switch (line.hoveredPart) {
    case OrthoLine::PartLine:
        movePlaneThrough(target, pixel);
        emit planeMoved();
        break;
    case OrthoLine::PartSlab: {
        VolumeModel *model = target->volumeModel(0);
        Matrix4x4d t, v;
        if (!model || !target->modelMatrix(t) || !own->modelMatrix(v))
            return;
        const double z = targetEyePoint(target, pixel).z;
        // The dot product of the two unit plane normals; k is then the squared sine of the angle
        // between the planes.
        const double cosine = t(2, 0) * v(2, 0) + t(2, 1) * v(2, 1) + t(2, 2) * v(2, 2);
        const double k = 1.0 - cosine * cosine;
        // The mark sits sqrt(k) of the half thickness from the line, the pointer |z| / sqrt(k).
        const double factor = k != 0.0 ? 1.0 / k : 0.0;
        // With an extent of 200 and z = 0.05, perpendicular planes have k = 1 and give a thickness
        // of 20; at 30 degrees k = 0.25 and the result is 80. For parallel planes the factor 0
        // avoids a division by zero.
        target->setSlabThickness(model->volumeExtent() * 2.0 * std::fabs(z) * factor);
        target->setModelMatrix(t);
        target->requestRender();
        break;
    }
    case OrthoLine::PartFirstHandle:
    case OrthoLine::PartSecondHandle: {
        const ToolViewContext context = own->toolViewContext();
        int other = -1;
        const QPointF q = tool->crossingPoint(context, m_activeLine, &other);
        QPointF p1, p2, h1, h2, d;
        if (!isFinitePoint(q) || !tool->lineEnds(context, m_activeLine, true, p1, p2) ||
            !tool->handlePositions(context.size(), p1, p2, h1, h2, d))
            return;
        // The handle's place is worked out afresh on every move, so the angle below is a step from
        // the current plane and not from the start of the drag.
        const QPointF h = (line.hoveredPart == OrthoLine::PartFirstHandle ? h1 : h2) - q;
        double a = MPROrthoPaintTool::angleAbout(QPointF(), h);
        double b = MPROrthoPaintTool::angleAbout(q, pixel);
        MPROrthoPaintTool::unwrapAngles(a, b);
        // With the handle at 40 degrees, the pointer at 53 and an offset of 3, the step is 10
        // degrees; the sign turns because the pointer's angles are measured with y up.
        const double angle = -(b - a - m_rotationOffset);
        // Point and axis are taken once, before any plane turns, in voxel coordinates that both
        // targets can convert into their own eye space.
        const QVector3D axisPoint = own->pickVoxel(q);
        const QVector3D axis = own->planeNormal();
        rotatePlane(m_activeLine, axisPoint, axis, angle);
        // Turning the other line's plane by the same step keeps the angle between the two; Shift
        // turns the active plane alone.
        if (!(modifiers & Qt::ShiftModifier) && other >= 0)
            rotatePlane(other, axisPoint, axis, angle);
        break;
    }
    default:
        break;
    }
}

// The index is not checked here, so callers must pass a valid one. Without a target or its
// matrices the plane stays as it is.
void MPROrthoTool::rotatePlane(int index, const QVector3D &axisPoint, const QVector3D &axis, double angle)
{
    const OrthoLine &line = orthoPaintTool()->lines()[index];
    MPRRenderView *target = line.target.data();
    Matrix4x4d t, voxelToEye;
    if (!target || !target->modelMatrix(t) || !target->layerViewMatrix(voxelToEye, 0))
        return;
    // The axis is expressed in the target's eye space, so the rotation has to be multiplied on the
    // left, after the model matrix.
    const Matrix4x4d r =
        rotationAboutAxisMatrix(transformPoint(voxelToEye, axisPoint), transformVector(voxelToEye, axis), angle);
    target->setModelMatrix(r * t);
    target->requestRender();
}

// Builds a plane that contains the drawn line and stands perpendicular to the bound view's plane.
// It runs on every move, so the oblique view follows the pointer.
void MPROrthoTool::placeObliquePlane()
{
    MPROrthoPaintTool *tool = orthoPaintTool();
    MPRRenderView *own = tool->mprView();
    Matrix4x4d v;
    if (!own || !own->modelMatrix(v))
        return;
    const Vector3d a = MPROrthoPaintTool::widgetToModel(own, tool->obliqueStart());
    const Vector3d b = MPROrthoPaintTool::widgetToModel(own, tool->obliqueEnd());
    const Vector3d e = b - a;
    // Right after the first press both points coincide and give no direction; the previous oblique
    // plane then stays.
    if (e.length() < 1e-10)
        return;
    const Matrix4x4d inverse = v.inverted();
    // The rows are the new eye axes in model units: x along the line, y against the bound view's
    // normal, z across both. For a line along x in an unrotated view they are (1,0,0), (0,0,-1)
    // and (0,1,0).
    const Vector3d r0 = e.normalized();
    const Vector3d r1 = -Vector3d(inverse(0, 2), inverse(1, 2), inverse(2, 2));
    const Vector3d r2 = cross(r0, r1);
    Matrix4x4d oblique;
    const Vector3d rows[3] = {r0, r1, r2};
    for (int r = 0; r < 3; ++r) {
        oblique(r, 0) = rows[r].x;
        oblique(r, 1) = rows[r].y;
        oblique(r, 2) = rows[r].z;
    }
    // Puts the start point at z = 0; the end point follows, as the line is perpendicular to r2.
    // With r2 = (0,1,0) and a = (0,0.2,0) the entry is -0.2.
    oblique(2, 3) = -dot(r2, a);
    for (const OrthoLine &line : tool->lines()) {
        MPRRenderView *target = line.target.data();
        if (!target)
            continue;
        if (line.planeIndex == 3) {
            target->setModelMatrix(oblique);
            target->requestRender();
        } else {
            // The other planes have not moved, so a repaint is enough to refresh the lines drawn
            // over them.
            target->update();
        }
    }
}
