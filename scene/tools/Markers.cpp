/*
 * Turns a press on a model's surface into a scene marker and keeps a label for it on screen. In
 * the opaque pass preDraw runs layoutLabels, which fills m_labels and m_order; draw reads them in
 * that pass and the text pass, and hover tests the pointer against them to set m_current. Editing,
 * removing and the label menu act on m_current, so they depend on an earlier layout and pointer
 * move. A change to the marker list first stores a copy of the list as an undo step; where entries
 * come or go, clearLabels follows, because labels match markers by index.
 */
#include "scene/tools/Markers.h"

#include "foundation/Camera.h"
#include "foundation/InputEvent.h"
#include "foundation/ModelTransform.h"
#include "foundation/SharedConstants.h"
#include "foundation/Sialog.h"
#include "foundation/UndoStep.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLShapes.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "mesh/SceneGeometry.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/Silhouette.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr float twoPi = float(2 * M_PI);
// Far beyond any frame: the spacing search gives up there rather than run on with sizes that
// are not finite.
constexpr float farthestShift = 1e5f;

// Normalising leaves a zero vector at zero and atan2(0, 0) is 0, so a marker lying on the
// centroid, or a normal with no extent on screen, gets angle 0 instead of NaN.
float angleOf(const QVector2D &v)
{
    const QVector2D u = v.normalized();
    return std::atan2(u.y(), u.x());
}

// A frame pixel's pick ray, brought into scene space.
void sceneRay(Camera &camera, const QMatrix4x4 &toScene, const QVector2D &pixel, QVector3D &origin,
              QVector3D &direction)
{
    camera.unprojectRay(pixel, origin, direction);
    origin = toScene.map(origin);
    // mapVector leaves out the translation, as a direction needs; the matrix may scale, hence the
    // new normalisation.
    direction = toScene.mapVector(direction).normalized();
}

} // namespace

Markers::Markers(Render *render) : Tool(7, render->host()), m_view(render) {}

bool Markers::ownsUndoKind(int kind)
{
    return kind == UndoStep::Markers;
}

// The index is checked against both lists because the labels date from the last layout, while the
// markers may have been removed or restored since. The value -1 stands for no current label.
bool Markers::currentValid() const
{
    return m_current >= 0 && m_current < m_labels.size() && m_current < scene()->markers().size();
}

// Empties the labels, their order and the current index together, since the last two are indices
// into the first. Until the next layoutLabels, draw finds nothing to show and hover nothing to
// hit.
void Markers::clearLabels()
{
    m_labels.clear();
    m_order.clear();
    m_current = -1;
}

// Stores a copy of the whole marker list, so one kind of step covers adding, editing and removing.
// It has to run before the change it is meant to undo. QVector shares its data until one side is
// modified, which keeps the copy cheap. A null step is ignored.
void Markers::saveUndo(UndoStep *step)
{
    if (!step)
        return;
    step->setKind(UndoStep::Markers);
    auto *data = new UndoMarkers;
    data->markers = scene()->markers();
    step->setData(data);
}

void Markers::pushUndo()
{
    saveUndo(m_view->pushUndoEntry());
}

void Markers::saveRedoState()
{
    saveUndo(m_view->pushRedoEntry());
}

void Markers::restoreUndo(UndoStep *step)
{
    if (!step || step->kind() != UndoStep::Markers)
        return;
    if (const auto *data = dynamic_cast<const UndoMarkers *>(step->data()))
        scene()->markers() = data->markers;
    // The labels still point into the list that was just replaced and may outnumber the restored
    // markers.
    clearLabels();
    scene()->setDirty();
}

// Tries numbers from 1 upwards and returns the first free one, so gaps are filled: with "Marker
// #01" and "Marker #03" present the result is "Marker #02". A finite list cannot occupy every
// number, which ends the loop.
QString Markers::nextMarkerText() const
{
    const QVector<SceneMarker> &markers = scene()->markers();
    for (int g = 1;; ++g) {
        // The number is padded to two digits with zeros, so 7 becomes "07", while 100 keeps its
        // three digits.
        const QString text = QObject::tr("Marker #%1").arg(g, 2, 10, QLatin1Char('0'));
        bool taken = false;
        for (const SceneMarker &marker : markers)
            taken = taken || marker.text == text;
        if (!taken)
            return text;
    }
}

int Markers::addMarkerAt(const QVector2D &position)
{
    Scene *s = scene();
    ScenePick pick;
    if (!s->pick(position, pick))
        return -1;
    // Pushed after the pick, so that a miss leaves no undo step, and before the append, so that
    // the snapshot lacks the new marker.
    pushUndo();
    QVector3D normal;
    if (Model3D *model = s->model(pick.modelIndex); model && model->geometry() && model->geometry()->glMesh()) {
        QVector<unsigned int> indices;
        QVector<QVector3D> normals;
        // Reading the index and normal buffers back needs the GL context to be current.
        GLSL::makeCurrent();
        model->geometry()->glMesh()->readIndices(indices);
        model->geometry()->glMesh()->readNormals(normals);
        GLSL::doneCurrent();
        const int t = pick.triangle;
        // Triangle t owns indices 3t to 3t + 2: t = 4 reads 12, 13 and 14 and needs at least 15
        // indices. The 64-bit product keeps a large t from overflowing in the test.
        if (t >= 0 && 3 * qint64(t) + 2 < indices.size()) {
            for (int k = 0; k < 3; ++k) {
                const unsigned int v = indices.at(3 * t + k);
                if (v < unsigned(normals.size()))
                    normal += normals.at(int(v));
            }
        }
        // The vertex normals point into the surface (they face away from the right-hand normals
        // of the triangles, which the lighting expects); the marker keeps the outward normal,
        // along which its label leaves the model. Like its position it lives in scene space.
        normal = s->modelMatrix(pick.modelIndex).inverted().transposed().mapVector(-normal);
        // The inverse transpose keeps the normal perpendicular under uneven scaling but alters its
        // length. When no normal could be read the vector stays zero, and layoutLabels then starts
        // from angle 0.
        normal.normalize();
    }
    s->markers().append({pick.point, nextMarkerText(), normal});
    clearLabels();
    s->setDirty();
    return s->markers().size() - 1;
}

bool Markers::editMarker()
{
    if (!currentValid())
        return false;
    // The dialog runs its own event loop, during which hover or clearLabels may change m_current,
    // so the index is fixed beforehand.
    const int index = m_current;
    Sialog dialog;
    std::vector<std::unique_ptr<SialogData>> items;
    items.push_back(std::make_unique<SialogText>(QObject::tr("Text:"), scene()->markers().at(index).text));
    dialog.setup(QObject::tr("Marker"), std::move(items));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The list may have changed while the dialog was open.
    if (index >= scene()->markers().size())
        return false;
    // Pushed once the dialog is accepted, so cancelling leaves no undo step. Only the text
    // changes; the next layout measures the label again.
    pushUndo();
    scene()->markers()[index].text = dialog.text(0);
    scene()->setDirty();
    return true;
}

// Makes the first label containing the position current, or none. The box is half open: a label
// centred at x = 100 and 40 wide takes x from 80 up to, but not including, 120. A repaint is
// requested only when the current label changes.
void Markers::hover(const QVector2D &position)
{
    const int before = m_current;
    m_current = -1;
    const int usable = std::min(m_labels.size(), scene()->markers().size());
    for (int i = 0; i < usable; ++i) {
        const MarkerLabel &label = m_labels.at(i);
        const QVector2D half = label.size / 2;
        if (position.x() >= label.position.x() - half.x() && position.x() < label.position.x() + half.x()
            && position.y() >= label.position.y() - half.y() && position.y() < label.position.y() + half.y()) {
            m_current = i;
            break;
        }
    }
    if (m_current != before)
        scene()->setDirty();
}

// Returns false without a current label, which leaves the event unconsumed. Once the menu has been
// shown the event counts as handled, even if the menu was dismissed and exec returned null.
bool Markers::menuPress(const InputEvent &event)
{
    if (!currentValid())
        return false;
    auto *menu = new QMenu(m_view);
    QAction *edit = menu->addAction(QObject::tr("Edit marker"));
    QAction *remove = menu->addAction(QObject::tr("Remove marker"));
    QAction *removeAll = menu->addAction(QObject::tr("Remove all markers"));
    // Event positions are device pixels, whereas mapToGlobal expects logical ones: at a ratio of
    // 2, (300, 200) becomes (150, 100).
    const QPoint local = (event.position / m_view->devicePixelRatio()).toPoint();
    QAction *chosen = menu->exec(m_view->mapToGlobal(local));
    menu->deleteLater();
    Scene *s = scene();
    // Checked again because the menu's event loop may have changed the list or the current label.
    if (chosen == remove && currentValid()) {
        pushUndo();
        s->markers().removeAt(m_current);
        clearLabels();
        s->setDirty();
    } else if (chosen == removeAll) {
        pushUndo();
        s->markers().clear();
        clearLabels();
        s->setDirty();
    } else if (chosen == edit) {
        editMarker();
        m_current = -1;
    }
    return true;
}

bool Markers::handleInput(const InputEvent &event)
{
    // A left press and a touch both place markers; the type is tested separately because touches
    // also take part in hovering.
    const bool pointer = event.id.isMouse(InputId::LeftButton) || event.id.isTouch();
    if (event.type == InputEvent::Press && pointer) {
        // No marker is placed on top of a label.
        if (currentValid())
            return true;
        return addMarkerAt(event.position) >= 0;
    }
    if (event.type == InputEvent::Move
        && (event.id.isMouse(InputId::Motion) || event.id.isMouse(InputId::OtherButton) || event.id.isTouch())) {
        hover(event.position);
        // The move is reported as unhandled, so tracking the label under the pointer does not use
        // it up.
        return false;
    }
    if ((event.type == InputEvent::Press && event.id.isMouse(InputId::RightButton)) || event.type == InputEvent::Hold)
        return menuPress(event);
    if (event.type == InputEvent::Press && event.id.isMouse(InputId::DoubleClick) && currentValid()) {
        editMarker();
        m_current = -1;
        return true;
    }
    return false;
}

void Markers::onActivated(bool active)
{
    // Leaving the tool drops its labels and its undo steps, while the markers themselves stay in
    // the scene.
    if (!active) {
        clearLabels();
        m_view->dropUndoEntriesOf(this);
    }
    scene()->setDirty();
}

void Markers::fillContextMenu(QMenu *menu, const InputEvent &event)
{
    // Cleared first, so that a menu opened away from any surface leaves no earlier entry to match
    // in handleMenuAction.
    m_menuAction = nullptr;
    ScenePick pick;
    if (!scene()->pick(event.position, pick))
        return;
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    m_menuAction = menu->addAction(QObject::tr("Markers: new"));
}

// The null test matters because m_menuAction may itself be null, and two nulls would compare
// equal. The tool is switched on only if a marker was really placed, but its own entry counts as
// handled either way.
bool Markers::handleMenuAction(QAction *action, const InputEvent &event)
{
    if (!action || action != m_menuAction)
        return false;
    m_menuAction = nullptr;
    if (addMarkerAt(event.position) >= 0)
        setActive(true);
    return true;
}

float Markers::overlapShift(const QVector2D &start, const QVector2D &direction, int placed, float margin) const
{
    if (placed <= 0 || placed >= m_order.size())
        return 0;
    // The margin is added on both sides: a 60 by 20 label with margin 5 is tested as 70 by 30.
    const QVector2D size = m_labels.at(m_order.at(placed)).size + QVector2D(2 * margin, 2 * margin);
    float t = 0;
    // After a step the search starts over with the first placed label, because moving clear of one
    // label may run into another. Two steps give a shift of 5.
    for (bool overlaps = true; overlaps && t < farthestShift;) {
        overlaps = false;
        const QVector2D topLeft = start + t * direction - size / 2;
        for (int k = 0; k < placed && !overlaps; ++k) {
            const MarkerLabel &other = m_labels.at(m_order.at(k));
            overlaps = rectanglesOverlap(topLeft, size, other.position - other.size / 2, other.size);
        }
        if (overlaps)
            t += 2.5f;
    }
    return t;
}

// Works in stages that build on each other: measure and project the markers, take their angles
// about the centroid, sort by angle, derive sectors, then place the labels one after another.
// Hover and draw use the result until the next layout.
void Markers::layoutLabels()
{
    Scene *s = scene();
    QVector<SceneMarker> &markers = s->markers();
    if (markers.isEmpty()) {
        clearLabels();
        return;
    }
    const float k = m_view->imageScale();
    const QFontMetrics metrics(m_view->largeFont());
    const int n = markers.size();
    m_labels.resize(n);
    m_order.resize(n);
    if (m_current >= n)
        m_current = -1;
    Camera &camera = s->camera();
    const QMatrix4x4 &world = s->transform().matrix();
    bool invertible = false;
    const QMatrix4x4 toScene = world.inverted(&invertible);
    const auto project = [&](const QVector3D &scenePoint) {
        // Starting from NaN marks a point for which projectPoint stores nothing; the NaN carries
        // through to the anchor, and draw skips labels whose anchor is not finite.
        QVector2D screen(NAN, NAN);
        camera.projectPoint(world.map(scenePoint), screen);
        return screen;
    };

    QVector2D centroid;
    for (int i = 0; i < n; ++i) {
        MarkerLabel &label = m_labels[i];
        label.marker = &markers.at(i);
        // The padding comes to 8 scaled pixels left and right of the text and 2 above and below.
        label.size = QVector2D(float(metrics.horizontalAdvance(markers.at(i).text)) + 16 * k,
                               float(metrics.height()) + 4 * k);
        label.screen = project(markers.at(i).position);
        centroid += label.screen;
        m_order[i] = i;
    }
    centroid /= float(n);
    for (MarkerLabel &label : m_labels)
        label.angle = n > 1 ? angleOf(label.screen - centroid) : 0;

    // A stable exchange sort: neighbours swap only when the first angle is greater.
    for (int pass = 0; pass < n; ++pass) {
        bool swapped = false;
        // A pass moves the largest remaining angle to the end, so the next one can stop earlier.
        // Angles 3, 1, 2 become 1, 2, 3 in the first pass; the second swaps nothing and ends the
        // sort.
        for (int i = 0; i + 1 < n - pass; ++i) {
            if (m_labels.at(m_order.at(i)).angle > m_labels.at(m_order.at(i + 1)).angle) {
                std::swap(m_order[i], m_order[i + 1]);
                swapped = true;
            }
        }
        if (!swapped)
            break;
    }

    // Each label's sector runs from the bisector with its angular predecessor to the one with
    // its successor.
    for (int i = 0; i < n; ++i) {
        MarkerLabel &label = m_labels[m_order.at(i)];
        if (n == 1) {
            label.sectorStart = 0;
            label.sectorSweep = twoPi;
            continue;
        }
        const MarkerLabel &prev = m_labels.at(m_order.at((i + n - 1) % n));
        const MarkerLabel &next = m_labels.at(m_order.at((i + 1) % n));
        // With angles 0.5, 1.0 and 2.5 for predecessor, label and successor, gap is 0.5 and span
        // 2, so the sector starts at 0.75 and sweeps 1.0, ending at the bisector 1.75.
        const float gap = normalizeAngle(label.angle - prev.angle);
        float span = normalizeAngle(next.angle - prev.angle);
        // With two markers the predecessor and the successor are the same one, so the zero span
        // really means a full turn and the label gets half of it.
        if (span == 0)
            span = twoPi;
        label.sectorStart = normalizeAngle(prev.angle + gap / 2);
        label.sectorSweep = span / 2;
    }

    Silhouette *silhouette = m_view->silhouette();
    for (int placed = 0; placed < n; ++placed) {
        MarkerLabel &label = m_labels[m_order.at(placed)];
        const QVector3D &position = label.marker->position;
        const QVector2D p = label.screen;
        // The preferred direction is the marker's normal as seen on screen; clamping it to the
        // sector keeps neighbouring labels in their angular order.
        float angle = angleOf(project(position + label.marker->normal) - p);
        if (n > 1)
            angle = clampAngleToArc(label.sectorStart, label.sectorSweep, angle);
        const QVector2D d(std::cos(angle), std::sin(angle));
        const QVector2D free =
            silhouette ? silhouette->findFreePlace(p, d, label.size + QVector2D(10 * k, 10 * k)) : p;
        // At scale 1, a free place 40 pixels away and an overlap shift of 5 put the label's centre
        // 40 + 25 + 5 = 70 pixels from the marker. Placing in angular order matters, as
        // overlapShift looks at earlier entries of m_order only.
        const float o = (free - p).length() + 25 * k;
        const float v = overlapShift(p + o * d, d, placed, 5 * k);
        label.position = p + (o + v) * d;
        if (!invertible)
            continue;

        // The label stands at its marker's depth.
        QVector3D origin, direction;
        sceneRay(camera, toScene, label.position, origin, direction);
        projectPointOntoLine(origin, direction, position, &label.anchor);

        // The leader ends at the label's centre if the segment from the marker yields no border
        // crossing.
        QVector2D border = label.position;
        QVector2D crossing;
        if (intersectSegmentRect(label.position - label.size / 2, label.size, p, label.position, &crossing))
            border = crossing;
        sceneRay(camera, toScene, border, origin, direction);
        projectPointOntoLine(origin, direction, position, &label.leaderEnd);

        // The leader starts 8 scaled pixels from the marker towards the label, which leaves room
        // for the arrow head of the same size.
        const QVector2D b = p + 8 * k * (label.position - p).normalized();
        sceneRay(camera, toScene, b, origin, direction);
        closestPointsOfLines(origin, direction, position, (label.anchor - position).normalized(), &label.leaderStart,
                             nullptr);
    }
}

void Markers::preDraw()
{
    if (GLSL::passKind() != GLSLOpaquePass || m_view->renderTarget() == Render::SilhouettePass)
        return;
    layoutLabels();
}

// Draws in two parts from the same layout: the opaque pass draws leader, arrow and box, and the
// text follows in the transparent pass or, in simple mode, in overlay layer 2. Other passes return
// before anything is pushed.
void Markers::draw()
{
    Scene *s = scene();
    const int pass = GLSL::passKind();
    const bool simple = GLSL::isSimpleMode();
    const bool opaque = pass == GLSLOpaquePass;
    const bool text = (pass == GLSLTransparentPass && !simple) || (simple && GLSL::isOverlayLayer(2));
    const int usable = std::min(m_labels.size(), s->markers().size());
    if (usable == 0 || (!opaque && !text))
        return;
    const float k = m_view->imageScale();
    // A requested image shows no highlight, since that reflects where the pointer happens to be.
    const int highlighted = m_view->renderTarget() == Render::RequestedImage ? -1 : m_current;
    GLSL::pushMatrix(GLSLModelStack);
    GLSL::multMatrix(GLSLModelStack, s->transform().matrix());
    QVector<bool> hidden(usable);
    for (int i = 0; i < usable; ++i) {
        const QVector3D &anchor = m_labels.at(i).anchor;
        // The marker's point decides, so a label disappears together with its marker. Adding the
        // coordinates tests them at once, because a NaN or infinity in one makes the sum
        // non-finite.
        hidden[i] = GLSL::isClipped(s->markers().at(i).position, true)
                            || !std::isfinite(anchor.x() + anchor.y() + anchor.z());
    }
    // The labels stay whole where the clip box cuts through them.
    GLSL::pushClipPlanes(false);
    for (int i = 0; i < usable; ++i) {
        if (hidden[i])
            continue;
        const MarkerLabel &label = m_labels.at(i);
        const SceneMarker &marker = s->markers().at(i);
        if (opaque) {
            const QColor leader = i == highlighted ? redColor : orangeColor;
            GLSL::drawLine(label.leaderStart, label.leaderEnd, leader, 1);
            GLSL::drawArrow(marker.position, (marker.position - label.leaderEnd).normalized(), 8 * k,
                            float(M_PI / 3), true, leader, 1);

            QVector3D xPixel, yPixel, centre;
            GLSL::screenPixelVectors(label.anchor, xPixel, yPixel, centre);
            GLSL::pushMatrix(GLSLModelStack);
            // The outline is computed from the centre and the pixel vectors, and the identity
            // matrix keeps the scene transform from being applied to those points.
            GLSL::matrix(GLSLModelStack).setToIdentity();
            const float signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
            const float r = 3 * k;
            QVector3D outline[12];
            for (int c = 0; c < 4; ++c) {
                const float sx = signs[c][0], sy = signs[c][1];
                const QVector2D corner(sx * (label.size.x() / 2 - r), sy * (label.size.y() / 2 - r));
                const float beta = std::atan2(sy, sx);
                // Three points, 45 degrees apart, round off a corner. A 60 by 20 box with r = 3
                // has its first arc centre at (-27, -7) and gets (-27, -10), about (-29.1, -9.1),
                // and (-30, -7). The order of signs and the falling angles make the twelve points
                // one continuous ring.
                const float around[3] = {beta + float(M_PI / 4), beta, beta - float(M_PI / 4)};
                for (int j = 0; j < 3; ++j) {
                    const QVector2D q = corner + r * QVector2D(std::cos(around[j]), std::sin(around[j]));
                    outline[3 * c + j] = centre + q.x() * xPixel + q.y() * yPixel;
                }
            }
            for (int j = 0; j < 12; ++j)
                GLSL::drawLine(outline[j], outline[(j + 1) % 12], khakiColor, 1);
            GLSLMaterial fill = GLSL::material3D;
            // The outline lies in the same plane as the fill; the small offset gives the two
            // different depths.
            fill.addedDepth += 0.00001f;
            fill.diffuse = i == highlighted ? redColor : yellowColor;
            // The box is convex, so a fan of triangles around its centre fills it.
            for (int j = 0; j < 12; ++j)
                GLSL::drawTriangle(outline[j], outline[(j + 1) % 12], centre, fill);
            GLSL::popMatrix(GLSLModelStack);
        } else {
            GLSLMaterial material = simple ? GLSL::materialText3D : GLSL::materialText3DOit;
            material.diffuse = QColor(0, 0, 0, 255);
            drawTextWithMaterial(marker.text, m_view->largeFont(), label.anchor, QVector3D(), material);
        }
    }
    GLSL::popClipPlanes();
    GLSL::popMatrix(GLSLModelStack);
}
