#pragma once

#include "foundation/CacheManager.h"
#include "presets/WindowLevel.h"
#include "volumeview/tools/ControllerToolContext.h"
#include "volumeview/tools/WLTool.h"

#include <QMap>
#include <QPointer>
#include <QVector3D>
#include <QVector>
#include <QWidget>

class BaseControllerTool;
class BasePaintTool;
class MPROrthoTool;
class MPRRenderView;
class MPRView;
class MPRNavigationPanel;
class QSplitter;
class Scene;
class VolumeModel;
class VoxelRenderPanel;

// The window/level of a navigation panel, for its window/level tool.
class MPRNavigationWlContext : public WlContext {
public:
    explicit MPRNavigationWlContext(MPRNavigationPanel *panel) : m_panel(panel) {}
    // (0, 0, 0) without a panel.
    WindowLevel windowLevel() override;
    void setWindowLevel(const WindowLevel &windowLevel) override;

private:
    QPointer<MPRNavigationPanel> m_panel;
};

// Three linked slice views of one volume (axial, coronal, sagittal) in a vertical splitter. Each
// view draws where the other two planes cut it and the contours of the scene's meshes; the
// orthogonal plane tool moves and turns the planes, a window/level tool changes the window. The
// panel follows a volume panel: when that one has loaded a volume, this one shows it with the
// series' orientation and default window.
class MPRNavigationPanel : public QWidget, public ControllerToolContext {
    Q_OBJECT
public:
    enum ToolIndex { OrthoToolIndex = 0, WindowLevelToolIndex = 1 };

    // The volume source is not owned and may be null.
    MPRNavigationPanel(Scene *scene, QObject *volumeSource, QWidget *parent = nullptr);
    ~MPRNavigationPanel() override;

    // On: the tool of the index current (none without one); off: the orthogonal plane tool.
    void selectTool(int index, bool on);
    void resetTool();
    BaseControllerTool *tool(int index) const { return m_tools.value(index, nullptr); }
    WindowLevel windowLevel() const { return m_windowLevel; }
    void setWindowLevel(const WindowLevel &windowLevel);
    QVector<BasePaintTool *> orthoPaintTools() const { return m_orthoPaintTools; }
    QVector<MPRRenderView *> renderViews() const;
    QVector<MPRView *> views() const { return m_views; }
    MPROrthoTool *orthoTool() const { return m_orthoTool; }
    WLTool *wlTool() const { return m_wlTool; }
    // Every view's layer 0 becomes the model, then the views render.
    void showVolumeModel(VolumeModel *model);

signals:
    void mprViewMatrixChanged();

public slots:
    void onVolumeLoaded();
    void setVolumeModel(VolumeModel *model);
    void onPoint3DSelected(const QVector3D &point);

private slots:
    void onMprViewMatrixChanged();

private:
    VoxelRenderPanel *source() const;

    QVector<MPRView *> m_views;
    QPointer<QObject> m_volumeSource;
    MPROrthoTool *m_orthoTool = nullptr;
    QVector<BasePaintTool *> m_orthoPaintTools;
    WLTool *m_wlTool = nullptr;
    WindowLevel m_windowLevel{0.0f, 0.0f, 0.0f};
    QMap<int, BaseControllerTool *> m_tools;
    QSplitter *m_splitter = nullptr;
    // Keeps the source's model alive while the views show it.
    CacheHandle m_sourceModel;
};
