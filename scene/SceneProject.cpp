// The scene's undo records and its exchange with project records.

#include "project/records/ProjectRecord.h"
#include "project/thread/ProjectThread.h"
#include "foundation/UndoStep.h"
#include "mesh/MeshReaders.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QMap>

// Turns the scene's models into undo records and project records, and back again. Undo works
// through ids and snapshots: saveUndo fills a step with an id, one model's state or the state of
// the whole list, and restoreUndo later removes or rebuilds models from it. Both the single and
// the whole snapshot go through stateOf on the way out and recreate on the way in. Project
// exchange replaces the scene on loading and appends to the given record on saving, with models
// grouped by series UID.
bool Scene::ownsUndoKind(int kind)
{
    // The cast turns a negative kind into a very large number, so one comparison rejects both
    // ends: 0, 1 and 2 pass, -1 and 3 do not.
    return unsigned(kind) < 3u;
}

// The index must be valid, since at() does not accept one out of range. The state holds copies, so
// it outlives the model it was taken from.
Scene::ModelState Scene::stateOf(int index) const
{
    const SceneModel &record = m_models.at(index);
    ModelState state;
    state.name = record.name;
    state.structurePath = record.structurePath;
    state.visible = record.visible;
    state.meshMatrix = record.meshMatrix;
    state.segmentationMatrix = record.segmentationMatrix;
    state.seriesUid = record.seriesUid;
    state.vesselGroup = record.vesselGroup;
    state.color = record.model->material().diffuse;
    // The geometry is read back from the GL mesh. A model without one gives empty arrays, and
    // recreate then builds a model without geometry.
    if (GLMesh *mesh = record.model->geometry()->glMesh()) {
        mesh->readPositions(state.positions);
        mesh->readNormals(state.normals);
        mesh->readIndices(state.indices);
    }
    return state;
}

// Builds a new model under the old id, so that other undo steps naming the model by that id still
// find it. It adds a model and does not overwrite a living one.
void Scene::recreate(int id, const ModelState &state)
{
    const int index = createModel(id);
    SceneModel &record = m_models[index];
    record.name = state.name;
    record.structurePath = state.structurePath;
    record.visible = state.visible;
    record.meshMatrix = state.meshMatrix;
    record.segmentationMatrix = state.segmentationMatrix;
    record.seriesUid = state.seriesUid;
    record.vesselGroup = state.vesselGroup;
    // The saved normals are used as they are; a mesh read back without them gets computed ones.
    const bool haveNormals = state.normals.size() == state.positions.size() && !state.normals.isEmpty();
    // The matrix product applies the mesh matrix first and the segmentation matrix second, the
    // same order in which the silhouette draws a model.
    record.model->geometry()->setData(state.positions.constData(), state.positions.size(), 12, 0,
                                      haveNormals ? state.normals.constData() : nullptr, 12, 0,
                                      state.indices.constData(), state.indices.size(), !haveNormals,
                                      state.segmentationMatrix * state.meshMatrix);
    // The colour belongs to the model's material and not to the record, so it is set separately.
    setModelColor(index, state.color);
}

// The kind is set last, once the data is in place. The early returns therefore leave a step with
// its former kind and data. The id is not used for SceneAll.
void Scene::saveUndo(int kind, int id, UndoStep *step)
{
    if (!step)
        return;
    switch (kind) {
    // Undoing this step removes the model, so its id is all that has to be kept.
    case UndoStep::SceneModelId: {
        auto *data = new UndoModelId;
        data->id = id;
        step->setData(data);
        break;
    }
    case UndoStep::SceneModelData: {
        const int index = indexOf(id);
        // An id that names no model leaves the step as it was: there is nothing to restore.
        if (index < 0)
            return;
        auto *data = new UndoModelData;
        data->id = id;
        data->state = stateOf(index);
        step->setData(data);
        break;
    }
    case UndoStep::SceneAll: {
        auto *data = new UndoScene;
        data->models.reserve(m_models.size());
        // Snapshots are taken in list order, which is the order restoreUndo rebuilds them in.
        for (int index = 0; index < m_models.size(); ++index)
            data->models.append({stateOf(index), m_models.at(index).id});
        step->setData(data);
        break;
    }
    default:
        return;
    }
    step->setKind(kind);
}

// Reads the step without changing or deleting it; the tool host frees it later. Data of another
// class than the kind calls for fails the cast and nothing is restored.
void Scene::restoreUndo(UndoStep *step)
{
    if (!step || !step->data())
        return;
    switch (step->kind()) {
    case UndoStep::SceneModelId: {
        const auto *data = dynamic_cast<const UndoModelId *>(step->data());
        // A model that has already gone gives -1, and the step does nothing.
        const int index = data ? indexOf(data->id) : -1;
        if (index >= 0)
            removeModel(index);
        break;
    }
    case UndoStep::SceneModelData: {
        if (const auto *data = dynamic_cast<const UndoModelData *>(step->data()))
            recreate(data->id, data->state);
        break;
    }
    case UndoStep::SceneAll: {
        const auto *data = dynamic_cast<const UndoScene *>(step->data());
        if (!data)
            break;
        // Models and selection only: the markers have undo steps of their own.
        m_selection.clear();
        // The records hold plain pointers, so clearing the vector alone would leak the models.
        for (SceneModel &model : m_models)
            delete model.model;
        m_models.clear();
        for (const SceneModelSnapshot &snapshot : data->models)
            recreate(snapshot.id, snapshot.state);
        break;
    }
    default:
        break;
    }
}

// The outer index of meshes follows record.segmentations and the inner one the structures of that
// segmentation.
void Scene::loadProject(const ProjectRecord &record, const QVector<QVector<MeshData>> &meshes)
{
    clear();
    static const MeshData none;
    // A structure without a loaded mesh gets the shared empty one, so it still becomes a model.
    // The empty mesh is static because the lambda returns a reference to it.
    const auto meshOf = [&meshes](int entry, int structure) -> const MeshData & {
        if (entry < meshes.size() && structure < meshes.at(entry).size())
            return meshes.at(entry).at(structure);
        return none;
    };
    // A display order decides both the sequence and the selection: with orders (B, 0) and (A, 2),
    // the scene gets B's first structure, then A's third, and A's other structures are left out.
    if (!record.displayOrder.isEmpty()) {
        for (const ProjectDisplayOrder &order : record.displayOrder) {
            int e = -1;
            for (int i = 0; i < record.segmentations.size(); ++i) {
                if (record.segmentations.at(i).seriesUid == order.seriesUid) {
                    e = i;
                    break;
                }
            }
            if (e < 0) {
                qCritical() << "Unable to find SegmentationRecord";
                continue;
            }
            const ProjectSegmentationEntry &entry = record.segmentations.at(e);
            // With three structures, numbers 0 to 2 are accepted; others are skipped without a
            // message.
            if (order.number < 0 || order.number >= entry.segmentation.structures.size())
                continue;
            addModel(meshOf(e, order.number), entry.segmentation.structures.at(order.number), entry.seriesUid,
                     entry.segmentation.matrix);
        }
    } else {
        for (int e = 0; e < record.segmentations.size(); ++e) {
            const ProjectSegmentationEntry &entry = record.segmentations.at(e);
            for (int j = 0; j < entry.segmentation.structures.size(); ++j)
                addModel(meshOf(e, j), entry.segmentation.structures.at(j), entry.seriesUid, entry.segmentation.matrix);
        }
    }
    m_name = record.name;
    for (const ProjectMarker &marker : record.markers)
        m_markers.append({marker.position, marker.text, marker.normal});
    fitView();
    // The clip box depends on the bounds, so it comes after the models. Bounds from -10 to 10 give
    // a box from -12 to 12.
    m_clipBoxMin = boundsMin() - QVector3D(2, 2, 2);
    m_clipBoxMax = boundsMax() + QVector3D(2, 2, 2);
}

bool Scene::toProject(ProjectRecord *record) const
{
    if (!record)
        return false;
    // The map sorts segmentations by UID, while displayOrder keeps the scene's sequence. The
    // group's size before the append is the structure's number: UIDs B, A, B give (B, 0), (A, 0),
    // (B, 1) and the groups A: 1 and B: 0, 2.
    QMap<QString, QVector<int>> groups;
    for (int index = 0; index < m_models.size(); ++index) {
        QVector<int> &group = groups[m_models.at(index).seriesUid];
        record->displayOrder.append({m_models.at(index).seriesUid, group.size()});
        group.append(index);
    }
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        const QString &uid = it.key();
        ProjectSegmentation segmentation;
        segmentation.name = uid;
        segmentation.date = QDateTime::currentDateTime();
        // A segmentation stores one matrix, so the first model's stands for the group. A group is
        // never empty, because it is created together with its first index.
        segmentation.matrix = m_models.at(it.value().first()).segmentationMatrix;
        for (int index : it.value()) {
            const SceneModel &model = m_models.at(index);
            const QColor color = model.model->material().diffuse;
            ProjectStructure structure;
            structure.name = model.name;
            structure.visible = true;
            structure.alpha = color.alpha();
            structure.color = color;
            structure.mesh.file = QStringLiteral("mesh.ply");
            structure.mesh.matrix = model.meshMatrix;
            // The model's own visibility is saved on the mesh; the structure is written as
            // visible.
            structure.mesh.visible = model.visible;
            structure.mesh.data = model.model->geometry()->cpuMesh();
            segmentation.structures.append({model.structurePath, structure});
        }
        ProjectSegmentationEntry entry;
        entry.path = QStringLiteral("segmentation/") + uid + QStringLiteral("/project.xml");
        entry.seriesUid = uid;
        entry.segmentation = segmentation;
        record->segmentations.append(entry);
    }
    for (const SceneMarker &marker : m_markers) {
        ProjectMarker out;
        out.position = marker.position;
        out.text = marker.text;
        out.normal = marker.normal;
        record->markers.append(out);
    }
    return true;
}

void Scene::loadProjectFile(const QString &path)
{
    ProjectThread thread;
    thread.loadSynchronously(path, false);
    // The project and its meshes are passed by reference from the local thread object, which lives
    // until the load is done.
    loadProject(thread.project(), thread.project().meshes);
}
