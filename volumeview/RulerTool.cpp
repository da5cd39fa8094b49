/*
 * Turns mouse and touch input on slice views into ruler points, driven by a state that is Idle,
 * Placing or Dragging. A handler first lets acceptView bind the event's view, because hit tests
 * and unprojection work on the bound view; positions then become patient-space points through the
 * volume's model matrix. A press in Idle grabs a nearby point or starts a way, and a press in
 * Placing extends it. The paint tool reads the same ways, cursor and point references, and
 * rulerChanged tells listeners that they changed.
 */
#include "volumeview/RulerTool.h"

#include "foundation/GeometryHelpers.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/RulerPaintTool.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <cmath>

namespace {

MPRRenderView *sliceViewOf(BaseToolView *view) { return dynamic_cast<MPRRenderView *>(view); }

// A point with one NaN or infinite coordinate must not enter a way, since it would spoil
// projections and lengths.
bool isValidPoint(const QVector3D &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

} // namespace

RulerTool::RulerTool(ControllerToolContext *context, bool mode, QObject *parent)
    : BaseControllerTool(context, parent), m_cursor(invalidVector3D()), m_mode(mode)
{
}

QString RulerTool::id(bool mode)
{
    return mode ? QStringLiteral("DB709176-A0E7-11EA-92F4-53A99AEFE7C4")
                : QStringLiteral("B7B895B4-9C2B-11EA-83EA-83E7DA2CE41D");
}

QString RulerTool::toolId() const { return id(m_mode); }

BasePaintTool *RulerTool::createPaintTool()
{
    // The paint tool is created without a parent and keeps pointers to this object's fields.
    auto *paintTool = new RulerPaintTool(this);
    setPaintTool(paintTool);
    return paintTool;
}

QVector3D RulerTool::projectPoint(BaseToolView *view, const QVector3D &point)
{
    MPRRenderView *slice = sliceViewOf(view);
    VolumeModel *model = slice ? slice->volumeModel(0) : nullptr;
    Matrix4x4d inverse;
    if (!model || model->inverseModelMatrix(inverse) != 0)
        return invalidVector3D();
    // The stored point is in patient space, so it goes through the inverse model matrix to voxels
    // first and from there to the widget.
    return slice->projectFromLayer(inverse.mapPoint(point), 0, true);
}

bool RulerTool::isSliceView(BaseToolView *view) { return sliceViewOf(view) != nullptr; }

// A depth of -0.99995 counts as on the slice, -0.999 does not. A NaN depth fails the comparison
// and so counts as off the slice.
bool RulerTool::liesInPlane(const QVector3D &projected) { return std::fabs(projected.z() + 1.0f) < 0.0001f; }

QVector3D RulerTool::unproject(const QPointF &position) const
{
    MPRRenderView *slice = sliceViewOf(view());
    VolumeModel *model = slice ? slice->volumeModel(0) : nullptr;
    if (!model)
        return invalidVector3D();
    const QVector3D voxel = slice->pickVoxel(position);
    if (!isValidPoint(voxel))
        return invalidVector3D();
    // The opposite way of projectPoint: widget to voxel, then voxel to patient space.
    return model->modelMatrix().mapPoint(voxel);
}

RulerTool::PointRef RulerTool::hitTest(const QPointF &position) const
{
    PointRef hit{-1, -1};
    if (!sliceViewOf(view()))
        return hit;
    // Both the reach and the smallest distance so far: points at 12 and then 7 pixels give the
    // second, one at exactly 20 is no hit. On a tie the earlier point stays.
    double best = 20.0;
    for (int i = 0; i < m_ways.size(); ++i) {
        for (int j = 0; j < m_ways[i].size(); ++j) {
            const QVector3D p = projectPoint(view(), m_ways[i][j]);
            // Points of other slices are not drawn here and must not be grabbed by accident.
            if (!liesInPlane(p))
                continue;
            const double d = std::hypot(p.x() - position.x(), p.y() - position.y());
            if (d < best) {
                best = d;
                hit = {i, j};
            }
        }
    }
    return hit;
}

// Checks a reference against the present ways, since points may have been removed after it was
// taken.
bool RulerTool::designates(const PointRef &ref) const
{
    return isValid(ref) && ref.first < m_ways.size() && ref.second < m_ways[ref.first].size();
}

void RulerTool::startWay(const QVector3D &point)
{
    m_ways.append({point});
    emit rulerChanged();
    m_rulerState = Placing;
}

void RulerTool::finishWay()
{
    // A single point measures nothing. In a linear ruler the second press has already made the
    // size 2, so the way stays.
    if (!m_ways.isEmpty() && m_ways.last().size() == 1)
        m_ways.removeLast();
    m_cursor = invalidVector3D();
    emit rulerChanged();
    m_rulerState = Idle;
}

void RulerTool::clearWays()
{
    m_ways.clear();
    // The references are indices into the ways and would point at nothing once these are gone.
    m_hovered = m_dragged = PointRef(-1, -1);
    m_cursor = invalidVector3D();
    m_rulerState = Idle;
    emit rulerChanged();
}

bool RulerTool::acceptView(BaseToolView *eventView)
{
    if (!isSliceView(eventView))
        return false;
    // An inactive tool accepts the event without changing its view.
    if (state() == Active && eventView != view()) {
        // Moving to another view ends a way being placed there.
        finishWay();
        setView(eventView);
    }
    return true;
}

bool RulerTool::leftPress(const QPointF &position)
{
    // No hit test while placing, so a new point can be set right on top of an existing one. A
    // press where no point can be had leaves the way open.
    if (m_rulerState == Placing) {
        const QVector3D p = unproject(position);
        if (!isValidPoint(p))
            return false;
        if (!m_ways.isEmpty())
            m_ways.last().append(p);
        // A linear ruler goes Idle at its second point; a tape stays in Placing and takes further
        // points.
        if (!m_mode)
            finishWay();
        emit rulerChanged();
        return true;
    }
    if (m_rulerState != Idle)
        return false;
    const PointRef hit = hitTest(position);
    // An existing point within reach wins over starting a new way.
    if (isValid(hit)) {
        m_dragged = hit;
        emit rulerChanged();
        m_rulerState = Dragging;
        return true;
    }
    const QVector3D p = unproject(position);
    if (!isValidPoint(p))
        return false;
    startWay(p);
    return true;
}

bool RulerTool::moveTo(const QPointF &position)
{
    // A drag keeps the pointer also where no point can be placed.
    const QVector3D p = unproject(position);
    if (!isValidPoint(p))
        return true;
    if (designates(m_dragged))
        m_ways[m_dragged.first][m_dragged.second] = p;
    emit rulerChanged();
    return true;
}

bool RulerTool::release()
{
    // Releases that follow a placing click are not consumed, as no drag is under way.
    if (m_rulerState != Dragging)
        return false;
    m_dragged = {-1, -1};
    emit rulerChanged();
    m_rulerState = Idle;
    return true;
}

void RulerTool::removeWay(const PointRef &ref)
{
    // The menu stays open while other code runs, so clearWays may have emptied the list before its
    // action is triggered.
    if (ref.first >= 0 && ref.first < m_ways.size())
        m_ways.removeAt(ref.first);
}

void RulerTool::removePoint(const PointRef &ref)
{
    if (designates(ref))
        m_ways[ref.first].removeAt(ref.second);
}

void RulerTool::popupMenu(BaseToolView *eventView, const PointRef &ref, const QPointF &position)
{
    QWidget *widget = eventView ? eventView->toolViewWidget() : nullptr;
    if (!widget || !designates(ref))
        return;
    auto *menu = new QMenu(widget);
    // The menu deletes itself on closing, as popup returns at once and nothing here could do it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu acts on the point it was opened for, whatever the pointer does meanwhile; the
    // highlight goes with the point, so that no other point takes its place.
    const auto removed = [this]() {
        m_hovered = {-1, -1};
        emit rulerChanged();
    };
    // Removing one of three points leaves two, the fewest that measure a length. A shorter way can
    // only be removed whole.
    if (m_ways[ref.first].size() >= 3)
        connect(menu->addAction(tr("Remove point")), &QAction::triggered, this, [this, ref, removed]() {
            removePoint(ref);
            removed();
        });
    // The captures copy the reference, so the caller may reset its own; this tool as context drops
    // the connection when it is destroyed.
    connect(menu->addAction(m_mode ? tr("Remove polygonal") : tr("Remove linear")), &QAction::triggered, this,
            [this, ref, removed]() {
                removeWay(ref);
                removed();
            });
    menu->popup(widget->mapToGlobal(position.toPoint()));
}

bool RulerTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (!acceptView(eventView))
        return false;
    if (event->button() == Qt::LeftButton)
        return leftPress(event->localPos());
    if (event->button() != Qt::RightButton)
        return false;
    // The right button ends a tape and keeps the points set so far, if there are at least two.
    if (m_rulerState == Placing) {
        finishWay();
        return true;
    }
    if (m_rulerState != Idle)
        return false;
    // Uses the point found by the last move in Idle. The press is consumed even with no point
    // there.
    if (isValid(m_hovered))
        popupMenu(eventView, m_hovered, event->localPos());
    emit rulerChanged();
    return true;
}

bool RulerTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (!acceptView(eventView))
        return false;
    switch (m_rulerState) {
    case Placing: {
        const QVector3D p = unproject(event->localPos());
        if (!isValidPoint(p))
            return false;
        // Only the loose end follows the pointer; the way itself grows on a press.
        m_cursor = p;
        emit rulerChanged();
        return true;
    }
    case Idle:
        m_hovered = hitTest(event->localPos());
        return true;
    default:
        return moveTo(event->localPos());
    }
}

bool RulerTool::mouseReleaseEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (!acceptView(eventView) || event->button() != Qt::LeftButton)
        return false;
    return release();
}

bool RulerTool::touchPressEvent(BaseToolView *eventView, const QTouchEvent::TouchPoint &point)
{
    return acceptView(eventView) && leftPress(point.pos());
}

bool RulerTool::touchMoveEvent(BaseToolView *eventView, const QTouchEvent::TouchPoint &point)
{
    // While placing, a moving finger changes nothing: points come from touch presses alone.
    return acceptView(eventView) && m_rulerState == Dragging && moveTo(point.pos());
}

bool RulerTool::touchReleaseEvent(BaseToolView *eventView, const QTouchEvent::TouchPoint &)
{
    return acceptView(eventView) && release();
}

bool RulerTool::touchHeldEvent(BaseToolView *eventView, const QTouchEvent::TouchPoint &point)
{
    if (!acceptView(eventView))
        return false;
    // Holding a finger takes the place of the right click that ends a way.
    if (m_rulerState == Placing) {
        finishWay();
        return true;
    }
    if (m_rulerState != Dragging)
        return false;
    popupMenu(eventView, m_dragged, point.pos());
    // The menu's actions hold their own copy of the reference, so the drag can end here while the
    // menu is open.
    m_dragged = {-1, -1};
    emit rulerChanged();
    m_rulerState = Idle;
    return true;
}

bool RulerTool::secondTouchPressEvent(BaseToolView *eventView, const QTouchEvent::TouchPoint &)
{
    // acceptView is not used, so a second finger neither rebinds the tool nor ends the way.
    if (!isSliceView(eventView))
        return false;
    if (m_rulerState == Dragging)
        return release();
    if (m_rulerState != Placing)
        return false;
    // Takes back the latest point of the way; the next press appends to the same way.
    if (!m_ways.isEmpty() && !m_ways.last().isEmpty())
        m_ways.last().removeLast();
    return true;
}
