/*
 * Draws the visible meshes of a volume view's scene with fixed-function OpenGL, in the voxel
 * coordinates of the view's layer 0. Apart from that it owns two stores of GL buffers: one slot
 * per volume model, and per view layer a hash keyed by structure index. setVolumeModels resets the
 * first; setView and the view's signals keep the second in step with the layers. paintGL draws
 * from the meshes' own buffers, not from these stores, and makes no context current itself, so its
 * caller must have done so.
 */
#include "volumeview/panel/MeshPaintTool.h"

#include "mesh/SceneGeometry.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"
#include "volumeview/VolumeRenderView.h"

#include <GL/gl.h>

#include <algorithm>

namespace {

const QString normalAttribute = QStringLiteral("atrNormal");

// While a buffer object is bound, OpenGL reads the pointer argument as a byte offset into that
// buffer, hence the cast from a number.
const GLvoid *byteOffset(int offset) { return reinterpret_cast<const GLvoid *>(static_cast<quintptr>(offset)); }

} // namespace

MeshGLBuffers::MeshGLBuffers()
{
    vertices.setUsagePattern(QOpenGLBuffer::StaticDraw);
    indices.setUsagePattern(QOpenGLBuffer::StaticDraw);
}

MeshPaintTool::MeshPaintTool(const QVector<VolumeModel *> &models)
{
    connect(&m_mapper, &QSignalMapper::mappedInt, this, &MeshPaintTool::hideModelMesh);
    setVolumeModels(models);
}

MeshPaintTool::~MeshPaintTool()
{
    for (QHash<int, MeshGLBuffers *> &hash : m_layerBuffers)
        releaseAll(hash);
    qDeleteAll(m_volumeBuffers);
}

QString MeshPaintTool::id() { return QStringLiteral("C1E49136-7A30-400A-9E58-5C746737B37B"); }

QString MeshPaintTool::toolId() const { return id(); }

// A destroyed model leaves a null entry in the result, so positions still match the slots of
// m_volumeBuffers.
QVector<VolumeModel *> MeshPaintTool::volumeModels() const
{
    QVector<VolumeModel *> models;
    for (const QPointer<VolumeModel> &model : m_models)
        models << model.data();
    return models;
}

VolumeRenderView *MeshPaintTool::volumeView() const { return dynamic_cast<VolumeRenderView *>(view()); }

void MeshPaintTool::releaseAll(QHash<int, MeshGLBuffers *> &hash)
{
    qDeleteAll(hash);
    hash.clear();
}

// GL objects can only be freed with a context of their share group current. The view is copied out
// first because it is still needed after the buffers are deleted; without a view they are deleted
// with no context switch or redraw.
void MeshPaintTool::releaseWithContext(MeshGLBuffers *buffers)
{
    VolumeRenderView *owner = buffers->view;
    if (owner)
        owner->makeGlCurrent();
    delete buffers;
    if (owner) {
        owner->doneGlCurrent();
        owner->requestRedraw();
    }
}

void MeshPaintTool::setVolumeModels(const QVector<VolumeModel *> &models)
{
    for (const QPointer<VolumeModel> &model : qAsConst(m_models))
        if (model) {
            disconnect(model, nullptr, this, nullptr);
            m_mapper.removeMappings(model);
        }
    // The slots belong to the old list, so they go before the new list gives their indices another
    // meaning.
    qDeleteAll(m_volumeBuffers);
    m_volumeBuffers.clear();
    m_models.clear();
    for (VolumeModel *model : models)
        m_models << QPointer<VolumeModel>(model);
    m_volumeBuffers.fill(nullptr, m_models.size());
    // The mapping carries the position in the list, gaps included: {A, null, B} maps A to 0 and B
    // to 2. hideModelMesh receives that number.
    for (int i = 0; i < m_models.size(); ++i)
        if (m_models[i])
            m_mapper.setMapping(m_models[i], i);
}

void MeshPaintTool::setView(BaseToolView *newView)
{
    if (VolumeRenderView *old = volumeView()) {
        // There can be more hashes than the old view now has layers; the surplus ones are still
        // released, just without a model to disconnect.
        for (int i = 0; i < m_layerBuffers.size(); ++i) {
            if (i < old->layerCount())
                if (VolumeModel *model = old->volumeModel(i))
                    disconnect(model, nullptr, this, nullptr);
            releaseAll(m_layerBuffers[i]);
        }
        disconnect(old, nullptr, this, nullptr);
    } else {
        for (QHash<int, MeshGLBuffers *> &hash : m_layerBuffers)
            releaseAll(hash);
    }
    m_layerBuffers.clear();
    // From here volumeView() returns the new view, so everything that concerns the old one has to
    // be done above.
    BasePaintTool::setView(newView);
    if (VolumeRenderView *view = volumeView()) {
        connect(view, &VolumeRenderView::aboutVolumeModelToBeChanged, this,
                &MeshPaintTool::onAboutVolumeModelToBeChanged);
        connect(view, &VolumeRenderView::volumeModelChanged, this, &MeshPaintTool::onVolumeModelChanged);
        connect(view, &VolumeRenderView::layerCountChanged, this, &MeshPaintTool::onLayerCountChanged);
        // One empty hash per layer; the slots below check their layer number against this size.
        m_layerBuffers.resize(view->layerCount());
    }
}

bool MeshPaintTool::paintUnderlay(ToolViewContext &, QPainter *) { return false; }

bool MeshPaintTool::paintOverlay(ToolViewContext &, QPainter *) { return false; }

bool MeshPaintTool::paintGL()
{
    VolumeRenderView *view = volumeView();
    Scene *scene = view ? view->sceneModels() : nullptr;
    VolumeModel *volume = view && view->layerCount() > 0 ? view->volumeModel(0) : nullptr;
    Matrix4x4d inverse;
    // Without an invertible layer 0 matrix there is no voxel space to draw in; returning here
    // leaves the GL state untouched.
    if (!scene || !volume || volume->inverseModelMatrix(inverse) != 0)
        return false;
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT);
    glEnable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Culling is off, so back faces are visible too; two-sided lighting flips their normals and
    // keeps them from being lit as if they faced away.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glEnable(GL_COLOR_MATERIAL);
    // Makes glColor set the ambient and diffuse material, so drawModel needs only one colour call
    // per mesh.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 50.0f);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glColor3d(m_baseColor.redF(), m_baseColor.greenF(), m_baseColor.blueF());
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Patient space to the voxel indices the view's camera works in.
    QMatrix4x4 toVoxels;
    copyMatrixToQMatrix4x4(inverse.data(), &toVoxels);
    // A scene without a visible mesh draws nothing: the view then reads nothing back and the
    // engine renders without input.
    bool drawn = false;
    // The matrices apply from right to left: mesh, then segmentation, then patient to voxel.
    // drawModel stands left of the || on purpose: with drawn first, the meshes after the first one
    // drawn would be skipped.
    for (int i = 0; i < scene->count(); ++i)
        if (scene->modelInfo(i).visible)
            drawn = drawModel(scene->model(i), toVoxels * scene->segmentationMatrix(i) * scene->meshMatrix(i)) ||
                    drawn;
    // glPushAttrib saves server state only, so the client arrays are switched off by hand.
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopAttrib();
    return drawn;
}

// Returns true only when the draw call was issued. It expects the vertex and normal arrays enabled
// and leaves them so for the next model.
bool MeshPaintTool::drawModel(Model3D *model, const QMatrix4x4 &matrix)
{
    GLMesh *mesh = model && model->geometry() ? model->geometry()->glMesh() : nullptr;
    // An empty mesh has no buffers: the pointers would read client memory.
    if (!mesh || mesh->isEmpty() || !mesh->vertexBuffer()->isCreated() || !mesh->indexBuffer()->isCreated())
        return false;
    // The buffers belong to the share group; vertex array objects are not shared, so none is
    // bound here.
    if (!mesh->vertexBuffer()->bind())
        return false;
    glVertexPointer(3, GL_FLOAT, mesh->stride(), byteOffset(0));
    const int normals = mesh->attributeOffset(normalAttribute);
    // A negative offset means the mesh has no normals. The array is then switched off, as it would
    // still point at the previous mesh's data, and switched on again at the end.
    if (normals >= 0)
        glNormalPointer(GL_FLOAT, mesh->stride(), byteOffset(normals));
    else
        glDisableClientState(GL_NORMAL_ARRAY);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Multiplied onto the view's current modelview matrix, which the pop brings back. QMatrix4x4
    // stores its values by column, as OpenGL expects.
    glMultMatrixf(matrix.constData());
    glDisableClientState(GL_COLOR_ARRAY);
    const QColor colour = model->material().diffuse;
    glColor3d(colour.redF(), colour.greenF(), colour.blueF());
    const bool drawn = mesh->indexBuffer()->bind();
    if (drawn) {
        // The count is in indices, not triangles: two triangles are 6. The offset 0 refers to the
        // bound index buffer.
        glDrawElements(GL_TRIANGLES, mesh->indexCount(), GL_UNSIGNED_INT, byteOffset(0));
        mesh->indexBuffer()->release();
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPopMatrix();
    mesh->vertexBuffer()->release();
    if (normals < 0)
        glEnableClientState(GL_NORMAL_ARRAY);
    return drawn;
}

void MeshPaintTool::update()
{
    if (VolumeRenderView *view = volumeView())
        view->requestRedraw();
}

// The layer is a position in the list given to setVolumeModels. The slot is set to null after the
// release, so that a second call does nothing and the destructor does not delete the buffers
// again.
void MeshPaintTool::hideModelMesh(int layer)
{
    if (layer < 0 || layer >= m_volumeBuffers.size() || !m_volumeBuffers[layer])
        return;
    releaseWithContext(m_volumeBuffers[layer]);
    m_volumeBuffers[layer] = nullptr;
}

// Works only as a slot connected to a VolumeModel: the model comes from sender(), which is null in
// a direct call. The first layer that shows the model is used.
void MeshPaintTool::hideSegmentedStructureMesh(int structureIndex)
{
    auto *model = qobject_cast<VolumeModel *>(sender());
    VolumeRenderView *view = volumeView();
    if (!model || !view)
        return;
    int layer = -1;
    for (int i = 0; i < view->layerCount() && layer < 0; ++i)
        if (view->volumeModel(i) == model)
            layer = i;
    if (layer < 0 || layer >= m_layerBuffers.size())
        return;
    // take() removes the entry before it is released and returns null for an unknown structure, so
    // repeated calls do no harm.
    if (MeshGLBuffers *buffers = m_layerBuffers[layer].take(structureIndex))
        releaseWithContext(buffers);
}

// Runs while the view still returns the old model, the last chance to cut its connections to this
// tool.
void MeshPaintTool::onAboutVolumeModelToBeChanged(int layer)
{
    VolumeRenderView *view = volumeView();
    if (view && layer >= 0 && layer < view->layerCount())
        if (VolumeModel *model = view->volumeModel(layer))
            disconnect(model, nullptr, this, nullptr);
}

// The layer's buffers were keyed by the old model's structures, whose indices mean nothing for the
// new one.
void MeshPaintTool::onVolumeModelChanged(int layer)
{
    if (layer >= 0 && layer < m_layerBuffers.size())
        releaseAll(m_layerBuffers[layer]);
}

// Drops the buffers of all layers, including those that remain, and starts with empty hashes; a
// negative count is taken as 0.
void MeshPaintTool::onLayerCountChanged(int layerCount)
{
    for (QHash<int, MeshGLBuffers *> &hash : m_layerBuffers)
        releaseAll(hash);
    m_layerBuffers.clear();
    m_layerBuffers.resize(std::max(0, layerCount));
}
