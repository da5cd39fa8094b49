#pragma once

#include "foundation/Camera.h"
#include "foundation/ModelTransform.h"
#include "foundation/UndoData.h"
#include "gl/GLSLCDSInterface.h"
#include "scene/SceneModel.h"

#include <QColor>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector2D>
#include <QVector3D>
#include <QVector>

class Model3D;
class ProjectRecord;
class ProjectStructure;
class UndoStep;
struct MeshData;

// The store of the 3-D scene: its models in display order, their colours and matrices, the
// selection, the scene transform and camera, the clip box, the project name and the markers.
// It draws the models in the GL framework's passes, picks them with rays and supplies the
// frame's overlay layers. Every operation runs on the GUI thread and leaves signalling to its
// caller (setDirty, notifyModelsChanged).
class Scene : public QObject, public GLSLCDSInterface {
    Q_OBJECT

public:
    // Undo records of the scene's own kinds (0, 1 and 2).
    class UndoModelId : public UndoData {
    public:
        int id = 0;
    };

    struct ModelState {
        QString name;
        QString structurePath;
        bool visible = true;
        QMatrix4x4 meshMatrix;
        QMatrix4x4 segmentationMatrix;
        QString seriesUid;
        // Kept so that the parts of a cut vessel brought back by undo or redo still compete
        // in the territories of later cuts of their tree.
        int vesselGroup = -1;
        QVector<QVector3D> positions;
        QVector<QVector3D> normals;
        QVector<unsigned int> indices;
        QColor color;
    };

    class UndoModelData : public UndoModelId {
    public:
        ModelState state;
    };

    struct SceneModelSnapshot {
        ModelState state;
        int id = 0;
    };

    class UndoScene : public UndoData {
    public:
        QVector<SceneModelSnapshot> models;
    };

    explicit Scene(QObject *parent = nullptr);
    ~Scene() override;

    // Model list. Indexes are not checked: 0 <= index < count.
    int count() const { return m_models.size(); }
    int indexOf(int id) const;
    SceneModel &modelInfo(int index);
    const SceneModel &modelInfo(int index) const;
    Model3D *model(int index) const;
    int modelId(int index) const;
    QMatrix4x4 &meshMatrix(int index);
    QMatrix4x4 &segmentationMatrix(int index);
    QMatrix4x4 modelMatrix(int index) const;
    Model3D *lastModel() const;
    SceneModel &lastModelInfo();

    int createModel(int id);
    int createNextModel();
    void addModel(const MeshData &meshData, const QPair<QString, ProjectStructure> &structureEntry,
                  const QString &seriesUid, const QMatrix4x4 &segmentationMatrix);
    void removeModel(int index);
    void clear();
    void moveModels(const QVector<int> &ids, int row);

    void setModelColor(int index, const QColor &color);
    void setModelColorRgb(int index, int red, int green, int blue);

    QVector<int> selection() const { return m_selection; }
    void setSelection(const QVector<int> &ids) { m_selection = ids; }
    void clearSelection() { m_selection.clear(); }
    void selectOnly(int id) { m_selection = {id}; }
    void toggleSelected(int id);

    Camera &camera() { return m_camera; }
    ModelTransform &transform() { return m_transform; }
    QColor &background() { return m_background; }
    QVector3D &clipBoxMin() { return m_clipBoxMin; }
    QVector3D &clipBoxMax() { return m_clipBoxMax; }
    QString &name() { return m_name; }
    QVector<SceneMarker> &markers() { return m_markers; }

    // The depth range of the scene's camera, and the eye distance at which fitView shows the
    // models: views that hand the camera over keep to them, so that picking and labels work
    // in one scale.
    static constexpr float nearPlane = 1.0f;
    static constexpr float farPlane = 10000.0f;
    static constexpr float viewDistance = 50.0f;

    QVector3D boundsMin() const;
    QVector3D boundsMax() const;
    // Shows every model from the front, with the whole camera reset: a pan or depth range a
    // hand-over left would otherwise keep the models out of sight.
    void fitView();
    void setViewport(int mode, int width, int height);
    int viewportMode() const { return m_viewportMode; }

    void draw();

    // The frame's overlay layers.
    void beginLayer(int layer) override;
    void endLayer(int layer) override;
    int layerCount() override;
    int layerAt(int index) override;

    bool pick(const QVector2D &screenPoint, ScenePick &pick);
    bool pickPoint(const QVector2D &screenPoint, QVector3D &point);
    bool pickRay(const QVector3D &origin, const QVector3D &direction, ScenePick &pick);
    bool pickRayPoint(const QVector3D &origin, const QVector3D &direction, QVector3D &point);
    bool pickModelAt(int index, const QVector2D &screenPoint, QVector3D &point, int &triangle);
    // origin and direction come in world space and are left in the model's mesh space.
    bool intersectModel(int index, QVector3D &origin, QVector3D &direction, QVector3D &point, int &triangle);

    QString timestampName() const;
    // The same, for a given moment.
    QString timestampName(const QDateTime &when) const;

    void setDirty();
    void notifyModelsChanged();

    // Undo of the scene's own kinds and the exchange with project records.
    static bool ownsUndoKind(int kind);
    void saveUndo(int kind, int id, UndoStep *step);
    void restoreUndo(UndoStep *step);
    void loadProject(const ProjectRecord &record, const QVector<QVector<MeshData>> &meshes);
    bool toProject(ProjectRecord *record) const;
    // Loads a project file in the calling thread, without its DICOM index.
    void loadProjectFile(const QString &path);

signals:
    void signalDirty();
    void signalNovel();
    void sceneChanged();

private:
    void drawModels(bool transparent);
    ModelState stateOf(int index) const;
    void recreate(int id, const ModelState &state);

    QVector<SceneModel> m_models;
    int m_idCounter = 0;
    ModelTransform m_transform;
    Camera m_camera;
    QColor m_background{255, 255, 255, 255};
    QVector3D m_clipBoxMin;
    QVector3D m_clipBoxMax;
    QString m_name;
    QVector<int> m_selection;
    int m_viewportMode = 0;
    QVector<SceneMarker> m_markers;
};

// The specular colour every model gets with its colour.
extern const QColor modelSpecularColor;
