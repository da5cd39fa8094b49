/*
 * Keeps the list of models and turns it into pictures and pick results. A vertex goes from mesh
 * space through the mesh matrix and the segmentation matrix into scene space, then through
 * m_transform into world space; drawing follows this chain forwards and picking follows it
 * backwards. Models are addressed by index, which shifts when the list changes, while the
 * selection holds ids, so indexOf links the two. The list holds raw Model3D pointers, and each
 * path that drops a record for good deletes its model. Screen picks become a world ray that is
 * tested against one model or against the whole list, where the nearest hit wins.
 */
#include "scene/Scene.h"

#include "project/records/ProjectStructure.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "mesh/MeshKernel.h"
#include "mesh/MeshOctreeRayPick.h"
#include "mesh/MeshReaders.h"
#include "mesh/SceneGeometry.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"

#include <QDateTime>
#include <QDebug>
#include <QOpenGLFunctions>

#include <cfloat>

// The extern declaration in the header gives this const external linkage; without it a
// namespace-scope const would be private to this translation unit.
const QColor modelSpecularColor(75, 75, 75, 255);

Scene::Scene(QObject *parent) : QObject(parent), m_camera(45.0f)
{
    // The light is set through static GLSL functions rather than stored in the scene, so
    // constructing a Scene changes state outside the object.
    GLSL::setLightDirection(QVector3D(0, 0, -1));
    GLSL::setLightColor(QColor(255, 255, 255, 255));
}

Scene::~Scene()
{
    // Records are copied freely and have no part in freeing the model they point to, so the
    // deletion is explicit here, as in removeModel and clear.
    for (SceneModel &model : m_models)
        delete model.model;
}

// Searches linearly and returns -1 for an unknown id. The result holds only until models are
// removed or moved.
int Scene::indexOf(int id) const
{
    for (int i = 0; i < m_models.size(); ++i) {
        if (m_models.at(i).id == id)
            return i;
    }
    return -1;
}

SceneModel &Scene::modelInfo(int index)
{
    // The check exists only in builds with assertions enabled, so callers must pass a valid index.
    Q_ASSERT(index >= 0 && index < m_models.size());
    return m_models[index];
}

const SceneModel &Scene::modelInfo(int index) const
{
    Q_ASSERT(index >= 0 && index < m_models.size());
    return m_models[index];
}

Model3D *Scene::model(int index) const
{
    return modelInfo(index).model;
}

int Scene::modelId(int index) const
{
    return modelInfo(index).id;
}

QMatrix4x4 &Scene::meshMatrix(int index)
{
    return modelInfo(index).meshMatrix;
}

QMatrix4x4 &Scene::segmentationMatrix(int index)
{
    return modelInfo(index).segmentationMatrix;
}

QMatrix4x4 Scene::modelMatrix(int index) const
{
    const SceneModel &model = modelInfo(index);
    // The right-hand factor acts first: a vertex meets the mesh matrix, then the segmentation
    // matrix. drawModels and intersectModel use the same order, and all three must agree or picks
    // would miss what is shown.
    return model.segmentationMatrix * model.meshMatrix;
}

// The list must not be empty, because QVector::last has no result to give then.
Model3D *Scene::lastModel() const
{
    return m_models.last().model;
}

SceneModel &Scene::lastModelInfo()
{
    return m_models.last();
}

// The caller chooses the id, and neither its uniqueness nor m_idCounter is looked after here. The
// return value is the index of the new record, not its id.
int Scene::createModel(int id)
{
    SceneModel model;
    model.name = tr("NoName");
    model.model = new Model3D;
    model.id = id;
    m_models.append(model);
    return m_models.size() - 1;
}

int Scene::createNextModel()
{
    // The counter is raised before use, so the first id is 1.
    return createModel(++m_idCounter);
}

void Scene::addModel(const MeshData &meshData, const QPair<QString, ProjectStructure> &structureEntry,
                     const QString &seriesUid, const QMatrix4x4 &segmentationMatrix)
{
    const int index = createNextModel();
    const ProjectStructure &structure = structureEntry.second;
    SceneModel &record = m_models[index];
    // The geometry receives the combined matrix, while the record below keeps the two factors
    // apart so that each can be changed on its own.
    record.model->geometry()->setData(meshData.positions.constData(), meshData.positions.size(), 12, 0, nullptr, 0,
                                      0, meshData.indices.constData(), meshData.indices.size(), true,
                                      segmentationMatrix * structure.mesh.matrix);
    // An invalid structure colour falls back to the colour of the mesh. Opacity comes from the
    // structure in both cases, clamped to what QColor accepts: 300 becomes 255 and -5 becomes 0.
    QColor color = structure.color.isValid() ? structure.color : meshData.colour;
    color.setAlpha(qBound(0, structure.alpha, 255));
    setModelColor(index, color);
    record.structurePath = structureEntry.first;
    record.seriesUid = seriesUid;
    record.name = structure.name;
    record.segmentationMatrix = segmentationMatrix;
    record.meshMatrix = structure.mesh.matrix;
    record.visible = structure.mesh.visible;
}

void Scene::removeModel(int index)
{
    // The id has to be read before the record goes, since the selection is keyed by id and would
    // otherwise keep an entry for a model that no longer exists.
    const int id = m_models.at(index).id;
    m_selection.removeAll(id);
    delete m_models.at(index).model;
    m_models.remove(index);
}

// The id counter is not reset, so models created later by createNextModel do not reuse the ids it
// gave out before.
void Scene::clear()
{
    m_selection.clear();
    for (SceneModel &model : m_models)
        delete model.model;
    m_models.clear();
    m_markers.clear();
}

// Moves the models so that they stand together, in the order of ids, in front of the model that
// was at row. With A B C D, the ids of A and C and row 3, A is taken out and put back to give B C
// A D, then C follows to give B A C D. Unknown ids are logged and skipped.
void Scene::moveModels(const QVector<int> &ids, int row)
{
    QVector<int> indexes;
    for (int id : ids) {
        const int index = indexOf(id);
        if (index < 0) {
            qWarning() << "Unable to move model. Unable to find id";
            continue;
        }
        indexes.append(index);
    }
    // A row equal to the count is allowed and means behind the last model.
    row = qBound(0, row, m_models.size());
    while (!indexes.isEmpty()) {
        const int c = indexes.takeFirst();
        const SceneModel record = m_models.at(c);
        m_models.remove(c);
        // The indexes still waiting were taken before this removal, so those behind the gap move
        // down by one; the loop after the insertion makes the opposite correction.
        for (int &i : indexes) {
            if (i > c)
                --i;
        }
        // Taking out a model in front of the target moves the target down too. In the example row
        // 3 becomes 2, which is still the place in front of D.
        if (c < row)
            --row;
        m_models.insert(row, record);
        for (int &i : indexes) {
            if (i >= row)
                ++i;
        }
        // The next model goes behind the one just inserted, which preserves the order of ids.
        ++row;
    }
}

void Scene::setModelColor(int index, const QColor &color)
{
    GLSLMaterial &material = model(index)->material();
    material.diffuse = color;
    material.specular = modelSpecularColor;
    // Emission is a fifth of the colour by integer division, so 200, 100, 50 gives 40, 20, 10. Its
    // alpha stays 255 however transparent the diffuse colour is.
    material.emission = QColor(color.red() / 5, color.green() / 5, color.blue() / 5, 255);
}

void Scene::setModelColorRgb(int index, int red, int green, int blue)
{
    QColor color = model(index)->material().diffuse;
    // Keeping the alpha also keeps the model in the same drawing pass, as drawModels sorts by it.
    color.setRgb(red, green, blue, color.alpha());
    setModelColor(index, color);
    emit sceneChanged();
}

void Scene::toggleSelected(int id)
{
    // The number of removed entries tells whether the id was selected. An id should occur once at
    // most; if it occurs more often, all copies go and the event is logged.
    const int removed = m_selection.removeAll(id);
    if (removed == 0)
        m_selection.append(id);
    else if (removed > 1)
        qCritical() << "Unable to correct remove selection models";
}

// Without models the result stays at FLT_MAX and boundsMax at its negative, so the minimum lies
// above the maximum. Otherwise each side is padded by 1, which makes even a flat model's box at
// least 2 units thick, and fitView can divide by its extents.
QVector3D Scene::boundsMin() const
{
    QVector3D result(FLT_MAX, FLT_MAX, FLT_MAX);
    for (const SceneModel &model : m_models) {
        const QVector3D b = model.model->geometry()->minBound();
        result = QVector3D(qMin(result.x(), b.x()), qMin(result.y(), b.y()), qMin(result.z(), b.z()));
    }
    if (m_models.isEmpty())
        return result;
    return result - QVector3D(1, 1, 1);
}

QVector3D Scene::boundsMax() const
{
    QVector3D result(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const SceneModel &model : m_models) {
        const QVector3D b = model.model->geometry()->maxBound();
        result = QVector3D(qMax(result.x(), b.x()), qMax(result.y(), b.y()), qMax(result.z(), b.z()));
    }
    if (m_models.isEmpty())
        return result;
    return result + QVector3D(1, 1, 1);
}

void Scene::fitView()
{
    m_camera.setPosition(QVector3D(0, 0, viewDistance));
    m_camera.setZoom(1.0f);
    m_camera.setPan(QVector2D(0.0f, 0.0f));
    m_camera.setDepthRange(nearPlane, farPlane);
    const QVector3D min = boundsMin();
    const QVector3D max = boundsMax();
    const QVector3D centre = (min + max) * 0.5f;
    m_transform.setTranslation(-centre);
    float scale = FLT_MAX;
    // The longest side decides, as it gives the smallest quotient. Extents of 80, 40 and 20 give
    // 0.5, 1 and 2, so the scale is 0.5 and the longest side becomes 40 units.
    for (int axis = 0; axis < 3; ++axis)
        scale = qMin(scale, 40.0f / (max[axis] - min[axis]));
    m_transform.setUniformScale(scale);
    m_transform.setRotationFromEulerAngles(QVector3D(-90, 0, 0));
}

void Scene::setViewport(int mode, int width, int height)
{
    m_camera.setViewport(QSize(width, height), nearPlane, farPlane);
    m_viewportMode = mode;
}

// Draws the visible models of one kind, opaque or transparent, so a full picture takes one call
// for each. The matrix pushes and pops must stay balanced, which is why hidden models and those of
// the other kind are skipped before the inner push.
void Scene::drawModels(bool transparent)
{
    m_camera.loadMatrices();
    GLSL::pushMatrix(GLSLModelStack);
    GLSL::multMatrix(GLSLModelStack, m_transform.matrix());
    for (int index = 0; index < m_models.size(); ++index) {
        SceneModel &record = m_models[index];
        if (!record.visible)
            continue;
        GLSLMaterial &material = record.model->material();
        // Only an alpha of 255 counts as opaque; 254 already puts the model into the transparent
        // pass.
        const bool opaque = material.diffuse.alphaF() >= 1.0;
        if (opaque == transparent)
            continue;
        const bool selected = m_selection.contains(record.id);
        GLSL::pushMatrix(GLSLModelStack);
        GLSL::multMatrix(GLSLModelStack, record.segmentationMatrix);
        GLSL::multMatrix(GLSLModelStack, record.meshMatrix);
        if (!transparent) {
            // A selected model is drawn white with its own alpha. The change is made in the
            // model's own material, so the kept colour must be put back after drawing or the model
            // would stay white.
            const QColor kept = material.diffuse;
            if (selected)
                material.diffuse = QColor(255, 255, 255, kept.alpha());
            record.model->draw();
            material.diffuse = kept;
        } else {
            GLSLMaterial copy = material;
            // Each model gets its own small depth offset from its list position, for example
            // 0.00003 at index 3. It goes into a copy, so the stored material is unaffected.
            copy.addedDepth = float(index) * 0.00001f;
            if (selected)
                copy.diffuse = QColor(255, 255, 255, material.diffuse.alpha());
            record.model->drawWithMaterial(copy);
        }
        GLSL::popMatrix(GLSLModelStack);
    }
    GLSL::popMatrix(GLSLModelStack);
}

// The framework calls this for several passes. Only the opaque one clears the buffers, so it has
// to come before anything that should remain visible. In direct mode the transparent pass draws no
// models.
void Scene::draw()
{
    switch (GLSL::passKind()) {
    case GLSLOpaquePass: {
        QOpenGLFunctions *gl = GLSL::functions();
        gl->glClearColor(m_background.redF(), m_background.greenF(), m_background.blueF(), m_background.alphaF());
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawModels(false);
        break;
    }
    case GLSLTransparentPass:
        if (!GLSL::isDirectMode())
            drawModels(true);
        break;
    default:
        break;
    }
}

void Scene::beginLayer(int layer)
{
    QOpenGLFunctions *gl = GLSL::functions();
    // Layer 2 takes part in depth testing and writes depth; the other layers ignore depth and are
    // painted over what is there. endLayer restores nothing, so this state lasts until something
    // sets it again.
    if (layer == 2) {
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthMask(GL_TRUE);
    } else {
        gl->glDisable(GL_DEPTH_TEST);
        gl->glDepthMask(GL_FALSE);
    }
}

void Scene::endLayer(int)
{
}

int Scene::layerCount()
{
    return GLSL::isSimpleMode() ? 3 : 2;
}

int Scene::layerAt(int index)
{
    if (GLSL::isSimpleMode()) {
        // The depth-tested layer comes first so that layers 0 and 1 are painted over it. Outside
        // simple mode layer 2 is not listed, and an index out of range gives -1.
        static const int order[3] = {2, 0, 1};
        return index >= 0 && index < 3 ? order[index] : -1;
    }
    return index == 0 || index == 1 ? index : -1;
}

bool Scene::pick(const QVector2D &screenPoint, ScenePick &result)
{
    QVector3D origin;
    QVector3D direction;
    m_camera.unprojectRay(screenPoint, origin, direction);
    return pickRay(origin, direction, result);
}

bool Scene::pickPoint(const QVector2D &screenPoint, QVector3D &point)
{
    ScenePick result;
    if (!pick(screenPoint, result))
        return false;
    point = result.point;
    return true;
}

// Returns the nearest hit over the visible models. The point is in scene space, before
// m_transform, and result is left untouched when nothing is hit.
bool Scene::pickRay(const QVector3D &origin, const QVector3D &direction, ScenePick &result)
{
    const QMatrix4x4 &world = m_transform.matrix();
    bool found = false;
    float best = 0.0f;
    ScenePick kept;
    for (int index = 0; index < m_models.size(); ++index) {
        // intersectModel overwrites its ray with mesh-space values, so every model needs a fresh
        // copy of the world ray.
        QVector3D o = origin;
        QVector3D d = direction;
        QVector3D point;
        int triangle = -1;
        if (!intersectModel(index, o, d, point, triangle))
            continue;
        // Distances are measured in world space because mesh spaces can differ in scale and could
        // not be compared. On a tie the model earlier in the list wins.
        const float distance = (world.map(point) - origin).length();
        if (!found || distance < best) {
            found = true;
            best = distance;
            kept.modelIndex = index;
            kept.triangle = triangle;
            kept.point = point;
        }
    }
    if (found)
        result = kept;
    return found;
}

bool Scene::pickRayPoint(const QVector3D &origin, const QVector3D &direction, QVector3D &point)
{
    ScenePick result;
    if (!pickRay(origin, direction, result))
        return false;
    point = result.point;
    return true;
}

bool Scene::pickModelAt(int index, const QVector2D &screenPoint, QVector3D &point, int &triangle)
{
    QVector3D origin;
    QVector3D direction;
    m_camera.unprojectRay(screenPoint, origin, direction);
    return intersectModel(index, origin, direction, point, triangle);
}

// The ray and the clip box are brought into mesh space, so the mesh can be searched without
// transforming its vertices. Hidden models and matrices without an inverse count as a miss. The
// ray may already have been overwritten when false is returned, whereas point and triangle are
// written only on a hit.
bool Scene::intersectModel(int index, QVector3D &origin, QVector3D &direction, QVector3D &point, int &triangle)
{
    const SceneModel &record = m_models.at(index);
    if (!record.visible)
        return false;
    const QMatrix4x4 model = record.segmentationMatrix * record.meshMatrix;
    bool invertible = false;
    const QMatrix4x4 toMesh = (m_transform.matrix() * model).inverted(&invertible);
    if (!invertible)
        return false;
    // The origin is mapped as a point and the direction as a vector, so translation does not bend
    // the direction. Normalizing removes the scale, so lengths along the ray are mesh units.
    origin = toMesh.map(origin);
    direction = toMesh.mapVector(direction).normalized();

    // The six faces of the clip box in mesh space, normals pointing inside.
    bool modelInvertible = false;
    // The clip box is given in scene space, so its corners need the inverse of the model matrix
    // alone, without m_transform.
    const QMatrix4x4 sceneToMesh = model.inverted(&modelInvertible);
    if (!modelInvertible)
        return false;
    const QVector3D &lo = m_clipBoxMin;
    const QVector3D &hi = m_clipBoxMax;
    const auto corner = [&](int sx, int sy, int sz) {
        return sceneToMesh.map(QVector3D(sx > 0 ? hi.x() : lo.x(), sy > 0 ? hi.y() : lo.y(), sz > 0 ? hi.z() : lo.z()));
    };
    // Each face lists three corners by sign, 1 for the high side and -1 for the low side, and
    // their order sets the normal's direction. For the first face, with an identity matrix and a
    // box from -1 to 1, the edges (0, 0, -2) and (0, -2, 0) have the cross product (-4, 0, 0),
    // which points inwards from the high x side.
    static const int faces[6][3][3] = {
        {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}},     {{-1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}},
        {{1, 1, 1}, {-1, 1, 1}, {1, 1, -1}},     {{1, -1, 1}, {1, -1, -1}, {-1, -1, 1}},
        {{1, 1, 1}, {1, -1, 1}, {-1, 1, 1}},     {{1, 1, -1}, {-1, 1, -1}, {1, -1, -1}},
    };
    QVector3D planePoint[6];
    QVector3D planeNormal[6];
    for (int f = 0; f < 6; ++f) {
        const QVector3D p0 = corner(faces[f][0][0], faces[f][0][1], faces[f][0][2]);
        const QVector3D p1 = corner(faces[f][1][0], faces[f][1][1], faces[f][1][2]);
        const QVector3D p2 = corner(faces[f][2][0], faces[f][2][1], faces[f][2][2]);
        planePoint[f] = p0;
        planeNormal[f] = QVector3D::crossProduct(p1 - p0, p2 - p0).normalized();
    }
    const auto insideClipBox = [&](const QVector3D &q) {
        for (int f = 0; f < 6; ++f) {
            // A point exactly on a face counts as outside. A box without extent on some axis
            // therefore accepts no point, which is also the state before the two corners are set.
            if (QVector3D::dotProduct(planeNormal[f], q - planePoint[f]) <= 0.0f)
                return false;
        }
        return true;
    };

    MeshGeometry *geometry = record.model->geometry();
    const QSharedPointer<IndexedMesh> mesh = geometry->cpuMesh();
    QVector3D hit;
    int hitTriangle = -1;
    if (!pickIndexedMeshRay(geometry->octree(), mesh.data(), origin, direction, insideClipBox, &hit, &hitTriangle))
        return false;
    // Only the model matrix is applied, which leaves the point in scene space; callers that need
    // world space apply m_transform themselves, as pickRay does.
    point = model.map(hit);
    triangle = hitTriangle;
    return true;
}

QString Scene::timestampName() const
{
    return timestampName(QDateTime::currentDateTime());
}

QString Scene::timestampName(const QDateTime &when) const
{
    const QDate date = when.date();
    const QTime time = when.time();
    // The numbers are filled in before the name is joined on, so a percent sign in the project
    // name is not taken for a placeholder. Only minutes and seconds are padded: 9 hours, 5 minutes
    // and 3 seconds end the name in 9.05.03.
    return (m_name.isEmpty() ? tr("noname") : m_name)
        + QStringLiteral("-%1.%2.%3-%4.%5.%6")
              .arg(date.day())
              .arg(date.month())
              .arg(date.year())
              .arg(time.hour())
              .arg(time.minute(), 2, 10, QLatin1Char('0'))
              .arg(time.second(), 2, 10, QLatin1Char('0'));
}

// No flag is stored; whoever needs to know about unsaved changes must listen to the signal.
void Scene::setDirty()
{
    emit signalDirty();
}

void Scene::notifyModelsChanged()
{
    // Listeners to signalDirty are notified before those to signalNovel.
    emit signalDirty();
    emit signalNovel();
}
