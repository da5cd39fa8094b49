#pragma once

#include "foundation/CacheManager.h"
#include "presets/RenderConfig.h"
#include "presets/WindowLevel.h"
#include "volumeview/VolumeUndoStack.h"
#include "volumeview/tools/ControllerToolContext.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QSharedPointer>
#include <QString>
#include <QVector3D>
#include <QVector>

class BaseControllerTool;
class Camera;
class ClippingBoxTool;
class Loading;
class ModelTransform;
class MPRView;
class Point3DVrTool;
class PolygonCutTool;
class RulerTool;
class RenderConfigSelectPanel;
class Scene;
class Series;
class Study;
class Volume3DView;
class VolumeRenderView;
class WLTool;

// The volume side of the main window: the 3-D volume view and the three plane views, their
// controller tools, the loading of a series' volumes behind the progress overlay, and the render
// settings of the two view groups (0 the plane views, 1 the 3-D view), kept per series. It is the
// tool context of its views: their input goes to its current tool first.
class VoxelRenderPanel : public QObject, public ControllerToolContext {
    Q_OBJECT
public:
    enum ToolIndex {
        WindowLevelTool = 0,
        PolygonCutToolIndex = 1,
        ClippingBoxToolIndex = 2,
        PointSelectionTool = 3,
        RulerToolIndex = 4,
        TapeToolIndex = 5,
        RotationToolIndex = 6,
        ScalingToolIndex = 7,
        ShiftToolIndex = 8,
    };

    VoxelRenderPanel(Scene *scene, RenderConfigSelectPanel *configPanel, QObject *parent = nullptr);
    ~VoxelRenderPanel() override;

    BaseControllerTool *tool(int index) const;
    void setToolActive(int index, bool on);
    void deactivateAllTools();
    MPRView *mprView(int index) const;
    Volume3DView *view3D() const { return m_view3D; }
    VolumeRenderView *renderView3D() const;
    QSharedPointer<Study> currentStudy() const { return m_currentStudy; }
    Series *currentSeries() const;
    QString currentSeriesUid() const { return m_currentUid; }
    int currentGroup() const { return m_currentGroup; }
    CacheHandle volumeHandle(int layer, int index) const;
    QVector<QVector<CacheHandle>> volumeHandles() const { return m_volumes; }
    void setProjectLoaded(bool loaded);
    void setLoadingEnabled(bool enabled);
    bool isProjectLoaded() const { return m_projectLoaded; }
    bool isLoading() const { return m_loading != nullptr; }
    bool isLoadPending() const { return m_loadPending; }
    Loading *runningLoad() const { return m_loading; }
    void loadVolume(const QString &uid, const RenderConfig *preset);
    // Forgets the shown study and its volumes: the views show nothing until the next series has
    // loaded, and a load still running for the previous study is not shown.
    void clearVolumes();
    void setVolumes(const QVector<QVector<CacheHandle>> &volumes);
    void setupPlaneViews();
    void setPlaneMatrices(Series *series);
    void renderPlaneViewsNow();
    void updateViews();
    // The camera hand-over with the mesh scene: its camera and scene transform.
    void takeCameraFromScene();
    void giveCameraToScene();
    void takeCameraFrom(Camera &camera, ModelTransform &transform);
    void giveCameraTo(Camera &camera, ModelTransform &transform);
    QVector<VolumeUndoStack> cutHistory(const QString &uid) const { return m_cutHistories.value(uid); }

    // ---- polygon cut and its history per series -------------------------------------------
    // Cuts the 3-D view's voxels that project inside the polygon (3-D view pixels) from every
    // layer's mask, each layer recording its own entry. A series' history starts with its first
    // recorded cut.
    void applyPolygonCut(const QVector<QPointF> &polygon, bool outside);
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;

    // ---- view-group settings ---------------------------------------------------------------
    void setCurrentGroup(int group);
    void syncConfigPanel();
    void setWindowLevel(const WindowLevel &windowLevel);
    void setSeriesWindowLevel(int group, const QString &uid, const WindowLevel &windowLevel);
    void setSeriesConfigIndex(int group, const QString &uid, int id);
    void clearSeriesSettings();
    int chooseDefaultPreset() const;
    void updateOverlayTexts();
    int seriesConfigIndex(int group, const QString &uid) const { return m_configIds.value(group).value(uid); }
    WindowLevel seriesWindowLevel(int group, const QString &uid) const
    {
        return m_windowLevels.value(group).value(uid);
    }

signals:
    void volumeLoaded();
    void signalChanged();
    void voxelSelected(const QVector3D &p);
    void pointSelected(const QVector3D &p);
    // A series could not be loaded (the user has been told); the views keep the current series.
    void volumeLoadFailed();

public slots:
    void setCurrentSeries(const QSharedPointer<Study> &study, const QString &seriesUid);
    void onPolygonCutToolFinished(BaseControllerTool *tool);
    void navigateToPoint(const QVector3D &p);
    void invalidateMPRRenderView();
    void onVolumeLoaded();
    void onConfigIndexChanged(int index);
    void applyRenderSettings(int gropuIndex);
    void onWindowLevelChanged();
    void onVolumeModelsChanged();
    void onMeshVisibilityChanged();

private:
    VolumeRenderView *planeRenderView(int index) const;
    QVector<VolumeRenderView *> allRenderViews() const;
    int &configIdEntry(int group);
    WindowLevel &windowLevelEntry(int group);
    WindowLevel &defaultWindowLevelEntry(int group);
    void seedGroup(int group);
    void startPendingLoad();
    // After a change of the masks: each layer's snapshot becomes its stack's, and the 3-D view
    // renders again.
    void storeSnapshots(QVector<VolumeUndoStack> &history);
    // Undo (back) or redo on every layer's stack.
    void stepHistory(bool back);
    // The stack whose state stands for the history: the first one bound to a volume.
    const VolumeUndoStack *leadingStack() const;

    Scene *m_scene;
    MPRView *m_axial = nullptr;
    MPRView *m_coronal = nullptr;
    MPRView *m_sagittal = nullptr;
    QVector<MPRView *> m_planeViews;
    Volume3DView *m_view3D = nullptr;
    int m_currentGroup = 0;
    RenderConfigSelectPanel *m_configPanel;
    QVector<QHash<QString, int>> m_configIds;
    QVector<QHash<QString, WindowLevel>> m_windowLevels;
    QVector<QHash<QString, WindowLevel>> m_defaultWindowLevels;
    QSharedPointer<Study> m_currentStudy;
    QString m_currentUid;
    QVector<QVector<CacheHandle>> m_volumes;
    QHash<QString, QVector<VolumeUndoStack>> m_cutHistories;
    Loading *m_loading = nullptr;
    QMap<int, BaseControllerTool *> m_tools;
    WLTool *m_wlTool = nullptr;
    ClippingBoxTool *m_clippingBoxTool = nullptr;
    PolygonCutTool *m_polygonCutTool = nullptr;
    Point3DVrTool *m_pointTool = nullptr;
    RulerTool *m_rulerTool = nullptr;
    RulerTool *m_tapeTool = nullptr;
    bool m_loadingEnabled = false;
    bool m_projectLoaded = false;
    bool m_loadPending = false;
    // The 3-D view holds the scene's camera (volume rendering on).
    bool m_cameraTaken = false;
    // The series last asked for, and the one whose load runs: the current study and UID follow
    // only once its volumes are on screen.
    QSharedPointer<Study> m_requestedStudy;
    QString m_requestedUid;
    QSharedPointer<Study> m_loadingStudy;
    QString m_loadingUid;
};
