#pragma once

#include "scene/Render.h"

#include <QHash>
#include <QMainWindow>
#include <QSharedPointer>
#include <QVector>

#include <memory>
#include <vector>

class Loading;
class ModelsPanel;
class PackedFileSystem;
class QAction;
class QFile;
class QGridLayout;
class QHBoxLayout;
class QMenu;
class QPainter;
class QPrinter;
class QSplitter;
class QToolBar;
class QuickSeriesListWidget;
class RenderConfigSelectPanel;
class Study;
class VolumeMeshView;
class VolumeView;
class VoxelRenderPanel;
struct ProjectLeftOut;
struct ProjectUnreadStructure;

// The program's one top-level window: the three slice views, the shared 3-D cell (the mesh scene
// or the volume rendering), the series list and the model list in nested splitters, the toolbar
// with its actions and menus, and the opening and saving of projects. Actions go to the volume
// side, the mesh side or both, depending on "VR".
class MainWindow : public QMainWindow, public DrawToImageRequestListener {
    Q_OBJECT

public:
    // The actions, in toolbar-table order; their object names are "MainWindow_<name>".
    enum ActionId {
        ActionOpen, ActionSaveAs, ActionList, ActionClipbox, ActionView, ActionFrontView, ActionRightView,
        ActionTopView, ActionRuler, ActionTape, ActionScalpel, ActionRecording, ActionMarkers, ActionUndo,
        ActionRedo, ActionReport, ActionSelectPoint, ActionSeries, ActionVR, ActionWL, ActionCut,
        ActionCutVessel, ActionRotate, ActionZoom, ActionPan, ActionCount
    };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The one main window while it exists, else null.
    static MainWindow *instance();

    QAction *action(ActionId id) const { return m_actions[id]; }
    QToolBar *toolBar() const { return m_toolBar; }
    QSplitter *mainSplitter() const { return m_mainSplitter; }
    Render *render() const { return m_render; }
    ModelsPanel *modelsPanel() const { return m_modelsPanel; }
    VolumeMeshView *meshView() const { return m_meshView; }
    QVector<VolumeView *> planeViews() const { return m_planeViews; }
    VolumeView *selectedView() const { return m_selectedView; }
    QuickSeriesListWidget *seriesList() const { return m_seriesList; }
    VoxelRenderPanel *voxelPanel() const { return m_voxelPanel; }
    QWidget *cell3D() const { return m_cell3D; }
    QMenu *presetMenu() const { return m_presetMenu; }
    QMenu *viewMenu() const { return m_viewMenu; }
    PackedFileSystem *openContainer() const { return m_container; }
    bool isLoading() const { return m_loading != nullptr; }

    // The report page, painted once the scene's image has arrived: logo, heading, the image with
    // the series' identification over it and the model table.
    void onImageDrawn(const QImage &image) override;

public slots:
    void slotAction();
    void slotUpdateActions();
    void slotSplitterMoved(int pos, int index);
    void slotProjectLoaded();
    void slotRenderChanged();
    void onPresetClicked();
    void onNavigationAction(bool checked);
    void onViewSelected(VolumeView *selectedView);
    void onViewMaximized(VolumeView *view);
    void onViewUnmaximized(VolumeView *view);
    // The series list highlights the series the views show, or none.
    void showCurrentSeriesInList();

private:
    // An open project container with the file it reads.
    struct Container {
        std::unique_ptr<QFile> file;
        std::unique_ptr<PackedFileSystem> container;
    };

    void createActions();
    void createToolBar();
    void bindTools();
    void connectView(VolumeView *view);
    void openProject();
    void saveProjectAs();
    void createReportPrinter();
    // Asks for the report file, then for the scene's image.
    void exportReport();
    // The volume rendering of the 3-D cell at the report's scale, as the screen shows it.
    QImage volumeRenderingImage();
    // The scene's models with visibility, volume and colour, from rect's top left; rows the page
    // cannot hold continue on new pages.
    void drawModelTable(QPainter &painter, const QRect &rect);
    void setCellSize(QWidget *cell, int size);
    int cellSize(QWidget *cell) const;
    void collapse(QSplitter *splitter, VolumeView *view);
    void shareOut(QSplitter *splitter);
    bool isPlaneView(VolumeView *view) const;
    VolumeView *volume3DView() const;
    void closeContainer(Container &container);
    void releaseRetiredContainers();
    // One box listing what the load of the opened project left out, when anything.
    void showLeftOut(const QVector<ProjectLeftOut> &leftOut);
    // The ids of the loaded models that stand for structures whose mesh could not be read.
    static QHash<int, QString> unreadModels(const Scene &scene, const QVector<ProjectUnreadStructure> &unread);

    QHBoxLayout *m_centralLayout = nullptr;
    Render *m_render = nullptr;
    ModelsPanel *m_modelsPanel = nullptr;
    VolumeMeshView *m_meshView = nullptr;
    QVector<VolumeView *> m_planeViews;
    VolumeView *m_selectedView = nullptr;
    QuickSeriesListWidget *m_seriesList = nullptr;
    VoxelRenderPanel *m_voxelPanel = nullptr;
    RenderConfigSelectPanel *m_configPanel = nullptr;
    QWidget *m_cell3D = nullptr;
    QAction *m_actions[ActionCount] = {};
    QSplitter *m_mainSplitter = nullptr;
    Loading *m_loading = nullptr;
    PackedFileSystem *m_container = nullptr;
    // The report's printer and its page parts, in the printer's device pixels.
    std::unique_ptr<QPrinter> m_printer;
    QSize m_reportHeaderSize;
    QSize m_reportTitleSize;
    QSize m_reportImageSize;
    QSize m_reportTableSize;

    QToolBar *m_toolBar = nullptr;
    QMenu *m_presetMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    // The open container, and the one a running open will replace it with.
    Container m_open;
    Container m_pending;
    // Containers replaced by an open whose study still reads through them until the shown
    // study has been replaced.
    std::vector<Container> m_retired;
    // The study the series list shows.
    QSharedPointer<Study> m_listedStudy;

    static MainWindow *s_instance;
};
