/*
 * Places, drags, removes and draws measured ways, driven by m_state. Idle becomes Dragging when a
 * press hits an existing point, or Placing when it hits a bare surface; a further press, a release
 * or the menu button leads back to Idle. m_current names the point being hovered, dragged or
 * placed by its indices into m_ways. Undo can replace m_ways at times the tool does not choose, so
 * the indices are checked with pointValid() before use. An undo step is pushed before the change
 * it covers, since it stores a copy of the ways.
 */
#include "scene/tools/Ruler.h"

#include "foundation/Camera.h"
#include "foundation/InputEvent.h"
#include "foundation/ModelTransform.h"
#include "foundation/SharedConstants.h"
#include "foundation/UndoStep.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLShapes.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "scene/Render.h"
#include "scene/Scene.h"

#include <QAction>
#include <QMenu>

namespace {

constexpr float hitRadius = 10.0f;

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

} // namespace

Ruler::Ruler(Render *render, bool polygonal)
    : Tool(polygonal ? 3 : 2, render->host()), m_view(render), m_polygonal(polygonal)
{
}

// The linear and the polygonal ruler share this class; separate kinds keep one from restoring the
// other's steps.
int Ruler::undoKind() const
{
    return m_polygonal ? UndoStep::PolygonalRuler : UndoStep::LinearRuler;
}

bool Ruler::ownsUndoKind(int kind)
{
    return kind == undoKind();
}

bool Ruler::wayValid() const
{
    return m_current.way >= 0 && m_current.way < m_ways.size();
}

// The way is checked first because the point's range depends on it. A reset pair is -1, -1 and
// fails at once.
bool Ruler::pointValid() const
{
    return wayValid() && m_current.point >= 0 && m_current.point < m_ways.at(m_current.way).size();
}

QString Ruler::lengthText(const QList<QVector3D> &way)
{
    double length = 0;
    for (int i = 1; i < way.size(); ++i)
        length += double(way.at(i).distanceToPoint(way.at(i - 1)));
    // Millimetres to centimetres: legs of 30 and 40 give 70 and the text "7.00 cm". A way of fewer
    // than two points gives "0.00 cm".
    return QObject::tr("%1 cm").arg(length / 10, 0, 'f', 2);
}

bool Ruler::hitTest(const QVector2D &position)
{
    const Current before = m_current;
    m_current.reset();
    Scene *s = scene();
    const QMatrix4x4 &world = s->transform().matrix();
    float best = 0;
    for (int i = 0; i < m_ways.size(); ++i) {
        const QList<QVector3D> &way = m_ways.at(i);
        for (int j = 0; j < way.size(); ++j) {
            QVector2D screen;
            if (!s->camera().projectPoint(world.map(way.at(j)), screen))
                continue;
            const float d = screen.distanceToPoint(position);
            // The first point in range is taken whatever best holds, so its start value of 0 does
            // no harm. After that a point must be strictly nearer: of distances 7, 4 and 4 the
            // second wins.
            if (d < hitRadius && (m_current.way < 0 || d < best)) {
                m_current = Current(j, i);
                best = d;
            }
        }
    }
    // The hover code repaints on this result, so moving the pointer without changing the current
    // point costs no redraw.
    return m_current != before;
}

void Ruler::saveUndo(UndoStep *step)
{
    if (!step)
        return;
    step->setKind(undoKind());
    auto *data = new UndoWays;
    data->ways = m_ways;
    // The point following the pointer is no part of the measurement: a state saved while a way
    // is placed holds its fixed points only, so that undoing a fixed point takes it away.
    if (m_state == Placing && pointValid()) {
        QList<QVector3D> &way = data->ways[m_current.way];
        way.removeAt(m_current.point);
        // A lone point measures nothing. A way just started as A, A is reduced to A and left out,
        // while A, B, B is saved as A, B. The live ways are untouched, as this works on the copy.
        if (way.size() <= 1)
            data->ways.removeAt(m_current.way);
    }
    step->setData(data);
}

void Ruler::pushUndo()
{
    saveUndo(m_view->pushUndoEntry());
}

void Ruler::saveRedoState()
{
    saveUndo(m_view->pushRedoEntry());
}

void Ruler::restoreUndo(UndoStep *step)
{
    if (!step || step->kind() != undoKind())
        return;
    if (const auto *data = dynamic_cast<const UndoWays *>(step->data()))
        m_ways = data->ways;
    // Whatever was being placed or dragged is gone with the ways it stood in.
    m_state = Idle;
    m_current.reset();
    scene()->setDirty();
}

void Ruler::clearWays()
{
    m_ways.clear();
    m_current.reset();
    m_state = Idle;
    scene()->setDirty();
}

void Ruler::startWay(const QVector3D &point)
{
    // Pushed before the way is added, so undoing removes the whole way.
    pushUndo();
    m_ways.append(QList<QVector3D>{point, point});
    // Current takes the point first, then the way: index 1 is the copy that follows the pointer.
    m_current = Current(1, m_ways.size() - 1);
    m_state = Placing;
    scene()->setDirty();
}

bool Ruler::press(const InputEvent &event)
{
    Scene *s = scene();
    switch (m_state) {
    case Idle: {
        // Tested again at the press, because the hover test runs for mouse motion only and a touch
        // would otherwise find no current point.
        hitTest(event.position);
        if (m_current.way >= 0) {
            // One step covers the whole drag; the moves and the release push none.
            pushUndo();
            m_state = Dragging;
            return true;
        }
        QVector3D point;
        if (!s->pickPoint(event.position, point))
            return false;
        // The way holds the point twice: the second copy follows the pointer.
        startWay(point);
        return true;
    }
    case Placing: {
        QVector3D point;
        // A press beside the models is still consumed while placing, and the way goes on.
        if (!s->pickPoint(event.position, point))
            return true;
        if (!pointValid()) {
            // An undo replaced the ways under the way being placed.
            m_state = Idle;
            m_current.reset();
            s->setDirty();
            return true;
        }
        // The linear ruler needs no second step: A, A becomes A, B and the step from startWay()
        // undoes it all. The polygonal one goes from A, B, B to A, B, C, C, and undoing returns to
        // A, B.
        if (m_polygonal)
            pushUndo();
        QList<QVector3D> &way = m_ways[m_current.way];
        way[m_current.point] = point;
        if (m_polygonal) {
            way.append(way.last());
            m_current.point = way.size() - 1;
        } else {
            m_state = Idle;
            m_current.reset();
        }
        s->setDirty();
        return true;
    }
    default:
        return false;
    }
}

void Ruler::finishPlacing()
{
    // Drops the point that follows the pointer: A, B, B ends as A, B. If just one fixed point is
    // left, the way goes too.
    if (pointValid()) {
        QList<QVector3D> &way = m_ways[m_current.way];
        way.removeAt(m_current.point);
        if (way.size() <= 1)
            m_ways.removeAt(m_current.way);
    }
    m_state = Idle;
    m_current.reset();
    scene()->setDirty();
}

bool Ruler::menuPress(const InputEvent &event)
{
    // While a way is being placed, the menu button ends it and no menu opens.
    if (m_state == Placing) {
        finishPlacing();
        return true;
    }
    if (m_state != Idle)
        return false;
    hitTest(event.position);
    if (!pointValid())
        return false;
    auto *menu = new QMenu(m_view);
    QAction *removePoint = nullptr;
    // Removing a point must leave at least two, so the entry needs three. Otherwise removePoint
    // stays null, and a null choice has to be ruled out before the comparison below.
    if (m_ways.at(m_current.way).size() >= 3)
        removePoint = menu->addAction(QObject::tr("Remove point"));
    QAction *removeWay = menu->addAction(m_polygonal ? QObject::tr("Remove polygonal") : QObject::tr("Remove linear"));
    // Events come in device pixels, the widget maps logical ones: 300 at a ratio of 2 becomes 150.
    const QPoint local = (event.position / m_view->devicePixelRatio()).toPoint();
    QAction *chosen = menu->exec(m_view->mapToGlobal(local));
    menu->deleteLater();
    if (!chosen || (chosen != removePoint && chosen != removeWay))
        return true;
    // The history may have moved while the menu was open.
    if (pointValid()) {
        pushUndo();
        if (chosen == removeWay)
            m_ways.removeAt(m_current.way);
        else if (m_ways.at(m_current.way).size() >= 3)
            m_ways[m_current.way].removeAt(m_current.point);
    }
    // The removal may have shifted or ended the indices, so the current point is looked up afresh.
    hitTest(event.position);
    scene()->setDirty();
    m_state = Idle;
    return true;
}

bool Ruler::handleInput(const InputEvent &event)
{
    Scene *s = scene();
    if (event.type == InputEvent::Move && event.id.isMouse(InputId::Motion)) {
        if (m_state == Idle) {
            if (hitTest(event.position))
                s->setDirty();
        } else if (m_state == Placing) {
            QVector3D point;
            if (pointValid() && s->pickPoint(event.position, point)) {
                m_ways[m_current.way][m_current.point] = point;
                s->setDirty();
            }
        }
        // Other tools see the hover too.
        return false;
    }
    if (event.id.isPointer()) {
        switch (event.type) {
        case InputEvent::Press:
            return press(event);
        case InputEvent::Move: {
            if (m_state != Dragging)
                return false;
            QVector3D point;
            // Off the models the dragged point stays where it was, and the drag keeps the event.
            if (!s->pickPoint(event.position, point))
                return true;
            // A dragged point always lies on a surface.
            if (pointValid()) {
                m_ways[m_current.way][m_current.point] = point;
                s->setDirty();
            }
            return true;
        }
        case InputEvent::Release:
            if (m_state != Dragging)
                return false;
            m_state = Idle;
            m_current.reset();
            return true;
        default:
            break;
        }
    }
    if ((event.type == InputEvent::Press && event.id.isMouse(InputId::RightButton)) || event.type == InputEvent::Hold)
        return menuPress(event);
    return false;
}

void Ruler::onActivated(bool active)
{
    if (!active) {
        // A way being placed is unfinished and goes; so does a dragged one, whose press recorded
        // an undo step. Finished ways stay, whatever the pointer rests on.
        if (m_state != Idle && wayValid())
            m_ways.removeAt(m_current.way);
        m_state = Idle;
        m_current.reset();
    }
    scene()->setDirty();
}

void Ruler::fillContextMenu(QMenu *menu, const InputEvent &event)
{
    // Forgets the entry of an earlier menu, so that it cannot match when no entry is added this
    // time.
    m_menuAction = nullptr;
    ScenePick pick;
    if (!scene()->pick(event.position, pick))
        return;
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    m_menuAction =
        menu->addAction(m_polygonal ? QObject::tr("Polygonal ruler: new") : QObject::tr("Linear ruler: new"));
}

bool Ruler::handleMenuAction(QAction *action, const InputEvent &event)
{
    if (!action || action != m_menuAction)
        return false;
    m_menuAction = nullptr;
    QVector3D point;
    // The action was this tool's own, so it counts as handled even if the surface is no longer
    // hit.
    if (!scene()->pickPoint(event.position, point))
        return true;
    startWay(point);
    // Activation just marks the scene dirty, so the way started above stays in placement;
    // deactivation is what would discard it.
    setActive(true);
    return true;
}

// Runs once for each pass that matters: points and lines are drawn solid in the opaque pass and at
// alpha 100 in overlay layer 0, labels in the text pass. A way being placed is drawn with its
// moving point, so its length follows the pointer.
void Ruler::draw()
{
    const int pass = GLSL::passKind();
    const bool opaque = pass == GLSLOpaquePass;
    const bool overlay = GLSL::isOverlayLayer(0);
    const bool text = isTextPass();
    if (m_ways.isEmpty() || (!opaque && !overlay && !text))
        return;
    Scene *s = scene();
    // Points and lines lying on a clip plane stay visible.
    GLSL::setClipPlanesDepth(0.01f);
    GLSL::pushMatrix(GLSLModelStack);
    GLSL::multMatrix(GLSLModelStack, s->transform().matrix());
    if (opaque || overlay) {
        const int alpha = opaque ? 255 : 100;
        GLSLMaterial point = GLSL::material3D;
        GLSLMaterial line = GLSL::material3D;
        line.diffuse = withAlpha(greenColor, alpha);
        for (int i = 0; i < m_ways.size(); ++i) {
            const QList<QVector3D> &way = m_ways.at(i);
            for (int j = 0; j < way.size(); ++j) {
                const bool current = i == m_current.way && j == m_current.point;
                point.diffuse = withAlpha(current ? redColor : greenColor, alpha);
                GLSL::drawPointMaterial(way.at(j), point, 4);
            }
            for (int j = 1; j < way.size(); ++j)
                GLSL::drawLineMaterial(way.at(j - 1), way.at(j), line, 1);
        }
    }
    if (text) {
        for (const QList<QVector3D> &way : qAsConst(m_ways)) {
            if (way.size() < 2)
                continue;
            QVector3D centroid;
            for (const QVector3D &p : way)
                centroid += p;
            // The mean of the points, not of the line: (0, 0, 0), (30, 0, 0) and (30, 30, 0) put
            // the label at (20, 10, 0).
            centroid /= float(way.size());
            if (GLSL::isClipped(centroid, true))
                continue;
            // The label is either left out, by the test above, or drawn with the clip planes off
            // so that they do not cut through its text.
            GLSL::pushClipPlanes(false);
            drawText(lengthText(way), centroid, QVector3D(0, -20, -2));
            GLSL::popClipPlanes();
        }
    }
    GLSL::popMatrix(GLSLModelStack);
    // The depth set at the start is shared state and must go back to 0, or later drawing would
    // keep this tool's tolerance.
    GLSL::setClipPlanesDepth(0);
}
