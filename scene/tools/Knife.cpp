/*
 * Cuts the visible models in two along a sheet that the user lays through the scene. Two presses
 * set the ends of a stroke, which together with the eye give the plane from which Surface is
 * built; later presses and moves bend that surface by its brush or corners. execute, reached from
 * the context menu, replaces each model the surface divides by two pieces and has Info label one
 * pair of them. Stroke and surface exclude each other: while the surface exists, it alone gets the
 * presses. Surface and labels are saved for undo separately, before the change that affects them.
 */
#include "scene/tools/Knife.h"

#include "foundation/Camera.h"
#include "foundation/Info.h"
#include "foundation/InputEvent.h"
#include "foundation/ModelTransform.h"
#include "foundation/SharedConstants.h"
#include "foundation/Sialog.h"
#include "foundation/UndoStep.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLShapes.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Render.h"
#include "scene/Scene.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include <cfloat>
#include <memory>

namespace {

// Measured on the screen; a point exactly 10 away is already missed.
constexpr float strokeHitRadius = 10;

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

} // namespace

// The stroke.

int Knife::Stroke::pick(const QVector2D &screen)
{
    ScenePick hit;
    if (!m_scene->pick(screen, hit))
        return -1;
    // The first hit decides the stroke's model, even if the second end lies on another. The id is
    // kept because an index may shift when models are removed.
    if (m_points.isEmpty())
        m_modelId = m_scene->modelId(hit.modelIndex);
    return append(hit.point);
}

int Knife::Stroke::append(const QVector3D &point)
{
    // Points are kept in scene coordinates; the returned index can be passed on to setCurrent.
    m_points.append(point);
    m_scene->setDirty();
    return m_points.size() - 1;
}

bool Knife::Stroke::moveCurrent(const QVector2D &screen)
{
    QVector3D point;
    // When the pointer leaves the models, the point stays where it was last picked.
    if (m_current < 0 || m_current >= m_points.size() || !m_scene->pickPoint(screen, point))
        return false;
    m_points[m_current] = point;
    m_scene->setDirty();
    return true;
}

// Gives (n, w) with dot(n, x) = w for points on the plane: (0, 0, 5), (0, 1, 5), (1, 0, 5) give
// (0, 0, 1, 5). Fewer than three points, or three in one line, give a zero normal.
QVector4D Knife::Stroke::plane() const
{
    if (m_points.size() < 3)
        return QVector4D(0, 0, 0, 0);
    const QVector3D &p0 = m_points.at(0), &p1 = m_points.at(1), &p2 = m_points.at(2);
    const QVector3D n = QVector3D::crossProduct(p1 - p2, p0 - p2).normalized();
    return QVector4D(n, QVector3D::dotProduct(n, p0));
}

void Knife::Stroke::clear()
{
    m_points.clear();
    m_current = -1;
    m_modelId = -1;
}

// Besides returning the nearest point's index it makes that point the current one, or none if all
// are out of reach. Distances are compared on the screen, so depth plays no part.
int Knife::Stroke::hitPoint(const QVector2D &screen)
{
    const int before = m_current;
    const QMatrix4x4 &world = m_scene->transform().matrix();
    int nearest = -1;
    float best = 0;
    for (int i = 0; i < m_points.size(); ++i) {
        QVector2D projected;
        if (!m_scene->camera().projectPoint(world.map(m_points.at(i)), projected))
            continue;
        const float d = projected.distanceToPoint(screen);
        if (d < strokeHitRadius && (nearest < 0 || d < best)) {
            nearest = i;
            best = d;
        }
    }
    m_current = nearest;
    if (m_current != before)
        m_scene->setDirty();
    return m_current;
}

void Knife::Stroke::draw()
{
    const bool opaque = GLSL::passKind() == GLSLOpaquePass;
    if ((!opaque && !GLSL::isOverlayLayer(0)) || m_points.isEmpty())
        return;
    // The stroke is drawn twice per frame, solid in the opaque pass and faint in the overlay.
    const int alpha = opaque ? 255 : 100;
    GLSLMaterial material = GLSL::material3D;
    for (int i = 0; i < m_points.size(); ++i) {
        material.diffuse = withAlpha(i == m_current ? redColor : greenColor, alpha);
        GLSL::drawPointMaterial(m_points.at(i), material, 4);
    }
    // Just the two ends are joined. The third point, the eye, is added and cleared within one
    // press and never gets drawn.
    if (m_points.size() >= 2) {
        material.diffuse = withAlpha(greenColor, alpha);
        GLSL::drawLineMaterial(m_points.at(0), m_points.at(1), material, 1);
    }
}

// The labels.

void Knife::Info::add(const QVector3D &position, const QString &text, int modelId)
{
    m_labels.append({position, text, modelId});
}

QString Knife::Info::text() const
{
    QString text = QObject::tr("Cutting result:");
    for (const InfoLabel &label : m_labels)
        text += QLatin1Char('\n') + label.text;
    return text;
}

void Knife::Info::show(Render *view) const
{
    if (view && view->info())
        view->info()->showText(text());
}

void Knife::Info::draw()
{
    if (m_labels.isEmpty())
        return;
    const QColor &background = m_scene->background();
    const QColor inverted(255 - background.red(), 255 - background.green(), 255 - background.blue(), 255);
    const int pass = GLSL::passKind();
    const bool opaque = pass == GLSLOpaquePass;
    if (opaque || GLSL::isOverlayLayer(0)) {
        GLSLMaterial material = GLSL::material3D;
        material.diffuse = withAlpha(inverted, opaque ? 255 : 100);
        for (const InfoLabel &label : qAsConst(m_labels))
            GLSL::drawPointMaterial(label.position, material, 4);
    }
    const bool simple = GLSL::isSimpleMode();
    // One of the two conditions can hold in a given mode, so a label is not written twice: the
    // transparent pass serves the full mode, overlay layer 2 the simple one.
    const bool textPass = (pass == GLSLTransparentPass && !simple) || (simple && GLSL::isOverlayLayer(2));
    if (!textPass)
        return;
    QFont font;
    font.setPixelSize(10);
    GLSLMaterial material = simple ? GLSL::materialText3D : GLSL::materialText3DOit;
    material.diffuse = inverted;
    material.ignoreClipPlanes = true;
    for (const InfoLabel &label : qAsConst(m_labels)) {
        // The anchor is drawn towards the eye, out of the clipping box that a project keeps
        // around its models: the label's own point decides, and the text ignores the box.
        if (GLSL::isClipped(label.position, true))
            continue;
        GLSL::pushClipPlanes(false);
        m_tool->drawTextWithMaterial(label.text, font, label.position, QVector3D(0, -20, -2), material);
        GLSL::popClipPlanes();
    }
}

void Knife::Info::saveUndo(int kind, UndoStep *step) const
{
    // A null step is accepted, since saveRedoState passes one when fewer entries come back than it
    // asked for.
    if (!step || kind != UndoStep::KnifeInfo)
        return;
    auto *data = new UndoInfo;
    data->labels = m_labels;
    step->setKind(kind);
    step->setData(data);
}

// True means that the step was of this kind, even if its data did not fit and the labels stayed as
// they were.
bool Knife::Info::restoreUndo(UndoStep *step)
{
    if (!step || step->kind() != UndoStep::KnifeInfo)
        return false;
    if (const auto *data = dynamic_cast<const UndoInfo *>(step->data()))
        m_labels = data->labels;
    m_scene->setDirty();
    return true;
}

// The tool.

Knife::Knife(Render *render)
    : Tool(4, render->host()), m_view(render), m_surface(std::make_unique<Surface>(render->scene())),
      m_stroke(std::make_unique<Stroke>(render->scene())), m_info(std::make_unique<Info>(render->scene(), this))
{
    // The lambda holds this, so the connection must not outlive the tool; the handle is kept for
    // the destructor to cut it.
    m_modelsChanged = QObject::connect(render->scene(), &Scene::signalNovel, [this] { onModelsChanged(); });
}

Knife::~Knife() { QObject::disconnect(m_modelsChanged); }

void Knife::showResult()
{
    // The labelled pieces are remembered so that onModelsChanged can take the text away once one
    // of them has left the scene.
    m_resultPieces.clear();
    for (const InfoLabel &label : m_info->labels())
        m_resultPieces.append(label.modelId);
    m_info->show(m_view);
}

void Knife::hideResult()
{
    // An empty list means that the text on view is not this tool's, so it is left alone.
    if (m_resultPieces.isEmpty())
        return;
    m_resultPieces.clear();
    if (m_view->info())
        m_view->info()->hide();
}

void Knife::onModelsChanged()
{
    for (int id : qAsConst(m_resultPieces))
        if (scene()->indexOf(id) < 0) {
            // hideResult empties the list this loop runs over, so the loop must end here.
            hideResult();
            return;
        }
}

bool Knife::ownsUndoKind(int kind)
{
    // Relies on the tool's kinds standing together in the enum, with KnifeVertices first and
    // KnifeInfo last.
    return kind >= UndoStep::KnifeVertices && kind <= UndoStep::KnifeInfo;
}

void Knife::draw()
{
    if (!isActive())
        return;
    GLSL::pushMatrix(GLSLModelStack);
    // Points, surface and labels are in scene coordinates, so one matrix serves all three.
    GLSL::multMatrix(GLSLModelStack, scene()->transform().matrix());
    m_stroke->draw();
    m_surface->draw();
    m_info->draw();
    GLSL::popMatrix(GLSLModelStack);
}

bool Knife::press(const InputEvent &event)
{
    if (!m_surface->isEmpty()) {
        // Corners come before the brush, as in the hover test. The state is saved on the press,
        // before any move changes it, so one undo takes back the whole drag.
        if (m_surface->hitCorner(event.position)) {
            m_surface->saveUndo(UndoStep::KnifeExists, m_view->pushUndoEntry());
            return true;
        }
        if (m_surface->hitBrush(event.position)) {
            m_surface->saveUndo(UndoStep::KnifeVertices, m_view->pushUndoEntry());
            return true;
        }
        return false;
    }
    if (m_stroke->points().isEmpty()) {
        if (m_stroke->pick(event.position) < 0)
            return false;
        const QList<UndoStep *> steps = m_view->pushUndoEntries(2);
        // The surface is empty at this point, so undoing leads back to having none. The labels are
        // saved before they are cleared below.
        m_surface->saveUndo(UndoStep::KnifeExists, steps.at(0));
        m_info->saveUndo(UndoStep::KnifeInfo, steps.at(1));
        // The stroke holds the hit twice: the second copy follows the pointer.
        m_stroke->setCurrent(m_stroke->pick(event.position));
        m_info->clear();
        return true;
    }
    m_stroke->moveCurrent(event.position);
    const QVector<QVector3D> &points = m_stroke->points();
    // A second press at the same spot gives no direction for a cut, so the stroke is dropped and
    // the press counts as used.
    if (points.size() >= 2 && points.at(0) == points.at(1)) {
        scene()->setDirty();
        m_stroke->clear();
        return true;
    }
    Scene *s = scene();
    // The eye is mapped from world to scene coordinates, where the ends are. With it as third
    // point the plane runs along the line of sight and covers exactly the drawn line on screen.
    m_stroke->append(s->transform().matrix().inverted().map(s->camera().position()));
    // Must come before the stroke is cleared, which resets its points and model id.
    m_surface->build(m_stroke->plane(), m_stroke->modelId());
    m_stroke->clear();
    s->setDirty();
    return true;
}

bool Knife::handleInput(const InputEvent &event)
{
    if (event.type == InputEvent::Wheel && event.id.isMouse(InputId::OtherButton) && (event.modifiers & Qt::AltModifier)) {
        // The change is proportional: a value of 120 gives the factor 1.06, taking a radius of 50
        // to 53.
        float radius = m_surface->radius() * (1 + event.secondVector.x() / 2000);
        // The dialog in askRadius has the same lower bound.
        if (radius <= 1)
            radius = 1;
        m_surface->setRadius(radius);
        return true;
    }
    if (event.type == InputEvent::Move && event.id.isMouse(InputId::Motion)) {
        if (!m_surface->isEmpty()) {
            // The brush is tried just when no corner is hit, so a corner wins where both are in
            // reach.
            if (!m_surface->hitCorner(event.position))
                m_surface->hitBrush(event.position);
        } else if (m_stroke->current() >= 0) {
            m_stroke->moveCurrent(event.position);
        }
        // Navigation sees the hover too.
        return false;
    }
    if (!event.id.isPointer())
        return false;
    if (event.type == InputEvent::Press)
        return press(event);
    if (event.type == InputEvent::Move && !m_surface->isEmpty()) {
        // What the press hit decides between bending the surface and moving a corner.
        if (m_surface->brushVisible())
            return m_surface->deform(event.position);
        if (m_surface->hasHoveredCorner()) {
            m_surface->dragCorner(event.position);
            return true;
        }
    }
    return false;
}

void Knife::onActivated(bool active)
{
    if (!active) {
        m_stroke->clear();
        m_surface->clear();
        m_info->clear();
        // Undoing them later would bring back a surface or labels while the tool is off.
        m_view->dropUndoEntriesOf(this);
    }
    scene()->setDirty();
}

void Knife::fillContextMenu(QMenu *menu, const InputEvent &)
{
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    // Without a surface there is nothing to execute, and the pointer is reset so that an action
    // from an earlier menu cannot match.
    m_executeAction = m_surface->isEmpty() ? nullptr : menu->addAction(QObject::tr("Scalpel: execute"));
    m_radiusAction = menu->addAction(QObject::tr("Scalpel: set radius"));
}

bool Knife::handleMenuAction(QAction *action, const InputEvent &)
{
    // m_executeAction may be null, and a null action would compare equal to it and start a cut.
    if (!action)
        return false;
    if (action == m_executeAction) {
        execute();
        return true;
    }
    if (action == m_radiusAction)
        askRadius();
    return false;
}

void Knife::askRadius()
{
    auto *dialog = new Sialog(m_view);
    std::vector<std::unique_ptr<SialogData>> items;
    items.push_back(std::make_unique<SialogValue>(QObject::tr("Radius:"), m_surface->radius(), 1.0f, FLT_MAX));
    dialog->setup(QObject::tr("Set radius"), std::move(items));
    if (dialog->exec() == QDialog::Accepted)
        m_surface->setRadius(dialog->floatValue(0));
    // The view is its parent and would keep the dialog until its own end.
    delete dialog;
    scene()->setDirty();
}

void Knife::restoreUndo(UndoStep *step)
{
    // The surface is asked first. Just a step that Info took leads on to the lines below, which
    // bring the shown text in line with the restored labels.
    if (m_surface->restoreUndo(step) || !m_info->restoreUndo(step))
        return;
    if (m_info->labels().isEmpty())
        hideResult();
    else
        showResult();
}

void Knife::saveRedoState()
{
    const QList<UndoStep *> steps = m_view->pushRedoEntries(2);
    m_surface->saveUndo(UndoStep::KnifeExists, steps.value(0));
    m_info->saveUndo(UndoStep::KnifeInfo, steps.value(1));
}

// Works in four stages whose order matters: cut and add the pieces, save the undo steps, remove
// the divided models, label the result. Steps must be saved while the divided models are still in
// the scene.
void Knife::execute()
{
    if (m_surface->isEmpty())
        return;
    Scene *s = scene();
    // Fixed before the loop, so pieces added during it do not extend it.
    const int count = s->count();
    const int sheetModel = m_surface->modelId();
    // The shares are measured against the stroke's model while it is in the scene with a volume;
    // removed from the scene meanwhile, or flat, against the model whose pieces are labelled.
    const int sheetIndex = s->indexOf(sheetModel);
    float reference = sheetIndex >= 0 ? s->model(sheetIndex)->geometry()->volume() : 0;
    QVector<int> cutIds, newIds;
    // The pieces of the sheet's model and of the first model divided.
    int pieces[2] = {-1, -1}, firstPieces[2] = {-1, -1};
    // The volume of the first model divided, read while it is there.
    float firstVolume = 0;
    int k = 0;
    // Cutting, copying and reading meshes need the context, so it is released only after the
    // labels are made.
    GLSL::makeCurrent();
    for (int m = 0; m < count; ++m) {
        if (!s->modelInfo(m).visible)
            continue;
        MeshGeometry *geometry = s->model(m)->geometry();
        const QMatrix4x4 matrix = s->modelMatrix(m);
        GLMesh a, b;
        // The surface is in scene coordinates; the inverse of the model's matrix takes the cutter
        // into the mesh's own.
        std::unique_ptr<GLMesh> cutting(m_surface->cutter(matrix.inverted()));
        // A model that cannot be cut stays whole, and the others are still tried.
        if (!geometry->glMesh()->cutByMesh(cutting.get(), &a, &b)) {
            auto *box = new QMessageBox(QMessageBox::Warning, QObject::tr("Warning"),
                                        QObject::tr("Cutting by scalpel caused error. Problem model: '%1'.")
                                            .arg(s->modelInfo(m).name),
                                        QMessageBox::Ok, m_view);
            box->setAttribute(Qt::WA_DeleteOnClose);
            // The message does not block the loop, and it deletes itself when closed.
            box->setModal(false);
            box->show();
            continue;
        }
        // One empty side means that the surface missed the model, which then stays as it is and
        // gets no undo step.
        if (a.isEmpty() || b.isEmpty())
            continue;
        // Copied, because adding models below may move the entries that a reference would point
        // to.
        const SceneModel divided = s->modelInfo(m);
        const GLSLMaterial material = s->model(m)->material();
        cutIds.append(divided.id);
        if (firstPieces[0] < 0)
            firstVolume = geometry->volume();
        GLMesh *parts[2] = {&a, &b};
        for (int h = 0; h < 2; ++h) {
            const int index = s->createNextModel();
            s->model(index)->geometry()->copyFrom(parts[h], matrix);
            SceneModel &info = s->modelInfo(index);
            // "Bone" becomes "Bone (1)" and "Bone (2)". With five models at the start their paths
            // end in "index 5" and "index 6"; k runs on over all divided models, so these numbers
            // do not repeat within a run.
            info.name = divided.name + QObject::tr(" (%1)").arg(h + 1);
            // One arg call: a name holding "%2" stays as it is.
            info.structurePath = QStringLiteral("%1 index %2").arg(info.name, QString::number(count + k));
            ++k;
            info.meshMatrix = divided.meshMatrix;
            info.segmentationMatrix = divided.segmentationMatrix;
            info.seriesUid = divided.seriesUid;
            info.visible = true;
            s->model(index)->material() = material;
            // The second half is made lighter to tell the two apart.
            if (h == 1)
                s->setModelColor(index, material.diffuse.lighter(120));
            newIds.append(info.id);
            if (divided.id == sheetModel)
                pieces[h] = info.id;
            if (firstPieces[h] < 0)
                firstPieces[h] = info.id;
        }
    }

    // One model divided takes 2 + 1 + 1 = 4 steps: its pieces, the model itself and the surface.
    // If nothing was divided, the surface's step is still needed, as the surface is cleared
    // anyway.
    const QList<UndoStep *> steps = m_view->pushUndoEntries(newIds.size() + cutIds.size() + 1);
    int step = 0;
    for (int id : qAsConst(newIds))
        s->saveUndo(UndoStep::SceneModelId, id, steps.at(step++));
    for (int id : qAsConst(cutIds))
        s->saveUndo(UndoStep::SceneModelData, id, steps.at(step++));
    m_surface->saveUndo(UndoStep::KnifeExists, steps.at(step));

    // Without that volume the labelled pieces are measured against their own model, which is the
    // first one divided unless the stroke's model was divided itself.
    if (!(reference > 0) && pieces[0] < 0)
        reference = firstVolume;

    // The index is looked up for each id, since every removal can shift the rest.
    for (int id : qAsConst(cutIds))
        s->removeModel(s->indexOf(id));
    m_surface->clear();
    m_info->clear();
    s->notifyModelsChanged();

    // The stroke's model was not divided, so the first divided one is labelled instead. If there
    // is none, the ids stay -1 and no label is made.
    if (pieces[0] < 0) {
        pieces[0] = firstPieces[0];
        pieces[1] = firstPieces[1];
    }
    if (pieces[0] >= 0) {
        // The labels were cleared above, so undoing this step leaves none.
        m_info->saveUndo(UndoStep::KnifeInfo, m_view->pushUndoEntry());
        for (int id : pieces)
            addLabel(id, reference);
        showResult();
    }
    GLSL::doneCurrent();
    s->setDirty();
}

// Anchors a label on the visible side of a piece as seen now, and states its volume as a share of
// the reference.
void Knife::addLabel(int id, float reference)
{
    Scene *s = scene();
    const int index = s->indexOf(id);
    if (index < 0)
        return;
    GLMesh *mesh = s->model(index)->geometry()->glMesh();
    QVector<QVector3D> positions, normals;
    mesh->readPositions(positions);
    mesh->readNormals(normals);
    const QMatrix4x4 modelMatrix = s->modelMatrix(index);
    const QMatrix4x4 toWorld = s->transform().matrix() * modelMatrix;
    Camera &camera = s->camera();
    const QVector3D towardsViewer = -camera.viewDirection();

    // The vertices facing the viewer stand for the piece; without any, all of them do.
    QVector<int> chosen;
    QVector<QVector2D> screens;
    // The first round takes vertices whose normal lies within about 37 degrees of the direction to
    // the viewer (cosine above 0.8). The second runs only if that found none, which includes
    // meshes without normals.
    for (int pass = 0; pass < 2 && chosen.isEmpty(); ++pass)
        for (int v = 0; v < positions.size(); ++v) {
            if (pass == 0 && (v >= normals.size()
                              || QVector3D::dotProduct(toWorld.mapVector(normals.at(v)).normalized(), towardsViewer)
                                     <= 0.8f))
                continue;
            QVector2D screen;
            if (!camera.projectPoint(toWorld.map(positions.at(v)), screen))
                continue;
            // Both lists grow together, so one index fits a vertex and its place on screen.
            chosen.append(v);
            screens.append(screen);
        }
    // Used when no vertex can be projected; an empty mesh gets the origin.
    QVector3D position = positions.isEmpty() ? QVector3D() : modelMatrix.map(positions.first());
    if (!chosen.isEmpty()) {
        QVector2D centroid;
        for (const QVector2D &p : qAsConst(screens))
            centroid += p;
        // The centre may fall beside a curved piece, so the chosen vertex closest to it is used:
        // (0, 0), (10, 0), (2, 3) have their centre at (4, 1), and (2, 3) is nearest.
        centroid /= float(screens.size());
        int nearest = 0;
        for (int i = 1; i < screens.size(); ++i)
            if (screens.at(i).distanceToPoint(centroid) < screens.at(nearest).distanceToPoint(centroid))
                nearest = i;
        QVector3D origin, direction, hit;
        camera.unprojectRay(screens.at(nearest), origin, direction);
        int triangle = -1;
        // The ray gives the surface point in front, which may cover the vertex. If it misses, the
        // vertex itself serves, mapped to scene coordinates.
        position = s->intersectModel(index, origin, direction, hit, triangle)
                       ? hit
                       : modelMatrix.map(positions.at(chosen.at(nearest)));
    }
    const float volume = s->model(index)->geometry()->volume();
    // A volume of 30 against 120 reads "25.00% (30.00 ml)"; without a usable reference the share
    // is 0.
    const float share = reference > 0 ? volume * 100 / reference : 0;
    m_info->add(position, QObject::tr("%1: %2% (%3 ml)")
                              .arg(s->modelInfo(index).name, QString::number(double(share), 'f', 2),
                                   QString::number(double(volume), 'f', 2)),
                id);
}
