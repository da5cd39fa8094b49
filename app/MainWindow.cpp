/*
 * Builds the main window's widgets, actions and toolbar, and turns user input into calls on the
 * mesh renderer and the volume panel. The constructor creates the views first, then the actions,
 * then the toolbar, because each stage uses pointers set by the one before. Triggered actions meet
 * in slotAction, where the checked state of the VR action decides which side receives a command
 * that both sides support. View selection, maximizing and splitter drags work on the shared nested
 * splitters, whose sizes also determine whether the List and Series actions appear checked.
 */
#include "app/MainWindow.h"

#include "app/ModelsPanel.h"
#include "foundation/Loading.h"
#include "foundation/ModelTransform.h"
#include "gl/GLSLState.h"
#include "presets/RenderConfigSelectPanel.h"
#include "presets/WindowLevel.h"
#include "scene/Scene.h"
#include "scene/Tool.h"
#include "scene/tools/Navigation.h"
#include "series/QuickSeriesListWidget.h"
#include "series/Series.h"
#include "series/Study.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/panel/VolumeMeshView.h"
#include "volumeview/VolumeView.h"
#include "volumeview/panel/VoxelRenderPanel.h"
#include "volumeview/tools/BaseControllerTool.h"

#include "container/PackedFileSystem.h"

#include <QAction>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPrinter>
#include <QSplitter>
#include <QToolBar>

// Set by the constructor and cleared by the destructor; the pointer does not own the window.
MainWindow *MainWindow::s_instance = nullptr;

namespace {

// One row per action. The strings are plain literals, so the table can be static; createActions
// turns them into icons, object names and translated text at run time.
struct ActionEntry {
    // Becomes the untranslated object name: "open" gives "MainWindow_open".
    const char *name;
    // Only marked for translation here. The lookup happens in tr() in createActions, so a
    // translator must be installed before the window is built.
    const char *text;
    // Base name for actionIcon, without folder or suffix: "clip" becomes
    // ":/resources/icons/clip.png".
    const char *icon;
    bool checkable;
};

// The toolbar table, in ActionId order.
const ActionEntry actionEntries[MainWindow::ActionCount] = {
    {"open", QT_TRANSLATE_NOOP("MainWindow", "Open"), "open", false},
    {"saveAs", QT_TRANSLATE_NOOP("MainWindow", "Save as"), "save", false},
    {"list", QT_TRANSLATE_NOOP("MainWindow", "List"), "list", true},
    {"clipbox", QT_TRANSLATE_NOOP("MainWindow", "Clipbox"), "clip", true},
    {"view", QT_TRANSLATE_NOOP("MainWindow", "View"), "view_front", false},
    {"frontView", QT_TRANSLATE_NOOP("MainWindow", "Front view"), "view_front", false},
    {"rightView", QT_TRANSLATE_NOOP("MainWindow", "Right view"), "view_right", false},
    {"topView", QT_TRANSLATE_NOOP("MainWindow", "Top view"), "view_top", false},
    {"ruler", QT_TRANSLATE_NOOP("MainWindow", "Ruler"), "ruler", true},
    {"tape", QT_TRANSLATE_NOOP("MainWindow", "Tape"), "tape", true},
    {"scalpel", QT_TRANSLATE_NOOP("MainWindow", "Scalpel"), "scalpel", true},
    {"recording", QT_TRANSLATE_NOOP("MainWindow", "Recording"), "recording", true},
    {"markers", QT_TRANSLATE_NOOP("MainWindow", "Markers"), "marker", true},
    {"undo", QT_TRANSLATE_NOOP("MainWindow", "Undo"), "undo", false},
    {"redo", QT_TRANSLATE_NOOP("MainWindow", "Redo"), "redo", false},
    {"report", QT_TRANSLATE_NOOP("MainWindow", "Report"), "pdf", false},
    {"selectPoint", QT_TRANSLATE_NOOP("MainWindow", "Select point"), "select_point", true},
    {"series", QT_TRANSLATE_NOOP("MainWindow", "Series"), "series", true},
    {"vr", QT_TRANSLATE_NOOP("MainWindow", "VR"), "VR", true},
    {"wl", QT_TRANSLATE_NOOP("MainWindow", "WL"), "W-L", true},
    {"cut", QT_TRANSLATE_NOOP("MainWindow", "Cut"), "cut", true},
    {"cutVessel", QT_TRANSLATE_NOOP("MainWindow", "Cut vessel"), "cut", true},
    {"rotate", QT_TRANSLATE_NOOP("MainWindow", "Rotate"), "rotate", true},
    {"zoom", QT_TRANSLATE_NOOP("MainWindow", "Zoom"), "zoom", true},
    {"pan", QT_TRANSLATE_NOOP("MainWindow", "Pan"), "pan", true},
};

// Scene tool id and panel tool index of an action; -1 for none.
struct ToolBinding {
    MainWindow::ActionId action;
    // Passed to Render::toolById. Id 0 has no row here because onNavigationAction looks it up
    // directly as the scene's Navigation.
    int sceneTool;
    // Passed to VoxelRenderPanel::tool. Index 0 is a real tool, which is why "none" has to be -1.
    int panelTool;
};

// slotAction and onNavigationAction repeat these numbers as literals. For example, Tape is scene
// tool 3 and panel tool 5 in both places, so a changed id must be changed there too.
const ToolBinding toolBindings[] = {
    {MainWindow::ActionClipbox, 1, 2},     {MainWindow::ActionRuler, 2, 4},   {MainWindow::ActionTape, 3, 5},
    {MainWindow::ActionScalpel, 4, -1},    {MainWindow::ActionRecording, 10, -1},
    {MainWindow::ActionMarkers, 7, -1},    {MainWindow::ActionSelectPoint, 5, 3},
    {MainWindow::ActionWL, -1, 0},         {MainWindow::ActionCut, -1, 1},
    {MainWindow::ActionCutVessel, 6, -1},  {MainWindow::ActionRotate, -1, 6},
    {MainWindow::ActionZoom, -1, 7},       {MainWindow::ActionPan, -1, 8},
};

struct PresetEntry {
    const char *text;
    const char *icon;
    // When false, the menu entry gets no data. onPresetClicked then takes the window from the
    // current series and ignores center and width.
    bool hasData;
    int center;
    int width;
};

const PresetEntry presetEntries[] = {
    {QT_TRANSLATE_NOOP("MainWindow", "Recommended"), ":/resources/icons/W-L.png", false, 0, 0},
    {QT_TRANSLATE_NOOP("MainWindow", "Bones"), ":/skull", true, 480, 2500},
    {QT_TRANSLATE_NOOP("MainWindow", "Lungs"), ":/lungs", true, -600, 1500},
    {QT_TRANSLATE_NOOP("MainWindow", "Brain"), ":/brain", true, 40, 80},
    {QT_TRANSLATE_NOOP("MainWindow", "Chest"), ":/chest", true, 40, 350},
    {QT_TRANSLATE_NOOP("MainWindow", "Headneck"), ":/headneck", true, 80, 350},
};

QIcon actionIcon(const char *name)
{
    return QIcon(QStringLiteral(":/resources/icons/%1.png").arg(QLatin1String(name)));
}

// Equal shares of total among count children (integer division).
QList<int> equalSizes(int total, int count)
{
    QList<int> sizes;
    for (int i = 0; i < count; ++i)
        sizes << (count > 0 ? total / count : 0);
    return sizes;
}

} // namespace

MainWindow *MainWindow::instance()
{
    return s_instance;
}

// The order matters. The volume panel needs the mesh view's scene and the config panel, the
// splitters need the views, and createActions binds tools that belong to both the renderer and the
// volume panel.
MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    s_instance = this;
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(tr("Kelvora"));
    createReportPrinter();

    auto *central = new QWidget(this);
    m_centralLayout = new QHBoxLayout(central);
    m_centralLayout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    auto *viewsSplitter = new QSplitter(Qt::Horizontal);
    viewsSplitter->setObjectName(QStringLiteral("MainWindow_viewsSplitter"));
    auto *leftColumn = new QSplitter(Qt::Vertical, viewsSplitter);
    auto *rightColumn = new QSplitter(Qt::Vertical, viewsSplitter);
    leftColumn->setObjectName(QStringLiteral("MainWindow_leftColumn"));
    rightColumn->setObjectName(QStringLiteral("MainWindow_rightColumn"));
    // The values act as weights rather than pixels: QSplitter scales them to the width it has, so
    // the two columns start out equal.
    viewsSplitter->setSizes({1, 1});

    m_meshView = new VolumeMeshView(this);
    m_meshView->setObjectName(QStringLiteral("MainWindow_meshView"));
    m_meshView->setTitle(tr("3D view"));
    m_render = m_meshView->render();
    connectView(m_meshView);
    connect(m_render, &Render::signalChanged, this, &MainWindow::slotRenderChanged);

    m_seriesList = new QuickSeriesListWidget(this, false);
    m_seriesList->setObjectName(QStringLiteral("MainWindow_seriesList"));
    // Not hidden: the list starts collapsed in the main splitter, so that dragging the splitter's
    // edge reveals it (its action is not offered).
    m_configPanel = new RenderConfigSelectPanel(this);
    m_voxelPanel = new VoxelRenderPanel(m_render->scene(), m_configPanel, this);
    m_voxelPanel->setObjectName(QStringLiteral("MainWindow_voxelPanel"));
    connect(m_voxelPanel, &VoxelRenderPanel::signalChanged, this, &MainWindow::slotRenderChanged);
    // A point picked on the meshes steers the slice views; one picked in the volume views is
    // shown on the meshes.
    connect(m_render, &Render::pointSelected, m_voxelPanel, &VoxelRenderPanel::navigateToPoint);
    connect(m_voxelPanel, &VoxelRenderPanel::pointSelected, m_render, &Render::slotSelectPoint);
    // Selecting a series in the list drives the volume panel. If its volume then fails to load,
    // the next connection sets the list back to the series the views really show.
    connect(m_seriesList, &QuickSeriesListWidget::seriesSelected, m_voxelPanel, &VoxelRenderPanel::setCurrentSeries);
    connect(m_voxelPanel, &VoxelRenderPanel::volumeLoadFailed, this, &MainWindow::showCurrentSeriesInList);
    connectView(m_voxelPanel->view3D());

    m_cell3D = new QWidget;
    m_cell3D->setObjectName(QStringLiteral("MainWindow_cell3D"));
    auto *cellLayout = new QGridLayout(m_cell3D);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    // Both 3-D views occupy the same grid cell. The mesh view stays in place, and the VR action
    // shows or hides the volume view over it.
    cellLayout->addWidget(m_meshView, 0, 0);
    cellLayout->addWidget(m_voxelPanel->view3D(), 0, 0);
    m_voxelPanel->view3D()->hide();

    VolumeView *axial = m_voxelPanel->mprView(0);
    VolumeView *coronal = m_voxelPanel->mprView(1);
    VolumeView *sagittal = m_voxelPanel->mprView(2);
    // This order differs from the panel's own indices: entry 1 here is the sagittal view, which is
    // mprView(2), while mprView(1) is the coronal one.
    m_planeViews = {axial, sagittal, coronal};
    leftColumn->addWidget(axial);
    leftColumn->addWidget(sagittal);
    rightColumn->addWidget(coronal);
    rightColumn->addWidget(m_cell3D);
    for (QSplitter *column : {leftColumn, rightColumn})
        column->setSizes(equalSizes(column->height(), column->count()));
    for (VolumeView *view : m_planeViews)
        connectView(view);

    m_modelsPanel = new ModelsPanel(m_render->scene(), this);

    m_mainSplitter = new QSplitter(Qt::Horizontal, this);
    m_mainSplitter->setObjectName(QStringLiteral("MainWindow_mainSplitter"));
    m_mainSplitter->addWidget(m_seriesList);
    m_mainSplitter->addWidget(viewsSplitter);
    m_mainSplitter->addWidget(m_modelsPanel);
    // A size of 0 collapses the series list at the start; the views and the model list share the
    // width by equal weights.
    m_mainSplitter->setSizes({0, 1, 1});
    m_centralLayout->addWidget(m_mainSplitter);
    connect(m_mainSplitter, &QSplitter::splitterMoved, this, &MainWindow::slotSplitterMoved);
    connect(m_modelsPanel, &ModelsPanel::signalVisibleChanged, m_voxelPanel, &VoxelRenderPanel::onMeshVisibilityChanged);

    createActions();
    createToolBar();
    // Called once by hand so that Undo and Redo start with the right enabled state. It reads the
    // VR, Undo and Redo actions, so it has to come after createActions.
    slotRenderChanged();
    connect(m_modelsPanel, &ModelsPanel::removeModelsRequested, m_render, &Render::onRemoveModelsRequested);
}

// The explicit deletes are needed because C++ destroys the members, including the containers,
// before the QMainWindow base deletes the child widgets. Left to that order, the panel and the
// series list would outlive the containers they read through.
MainWindow::~MainWindow()
{
    // The overlay's thread may still read through the open container.
    delete m_loading;
    m_loading = nullptr;
    // Everything that reads through the containers goes first: the volume side with its
    // loaders, then the series list with its thumbnail threads.
    delete m_voxelPanel;
    m_voxelPanel = nullptr;
    delete m_seriesList;
    m_seriesList = nullptr;
    closeContainer(m_open);
    closeContainer(m_pending);
    releaseRetiredContainers();
    // Only a borrowed pointer to the container that m_open owned, which has just been closed.
    m_container = nullptr;
    // If another window was constructed later, the pointer already names that one and must be left
    // alone.
    if (s_instance == this)
        s_instance = nullptr;
}

void MainWindow::connectView(VolumeView *view)
{
    connect(view, &VolumeView::viewSelected, this, &MainWindow::onViewSelected);
    connect(view, &VolumeView::viewMaximized, this, &MainWindow::onViewMaximized);
    connect(view, &VolumeView::viewUnmaximized, this, &MainWindow::onViewUnmaximized);
}

// Fills m_actions, attaches the two menus and connects the signals. Binding the tools comes last
// because it needs every action to exist.
void MainWindow::createActions()
{
    for (int id = 0; id < ActionCount; ++id) {
        const ActionEntry &plan = actionEntries[id];
        auto *action = new QAction(actionIcon(plan.icon), tr(plan.text), this);
        action->setObjectName(QStringLiteral("MainWindow_%1").arg(QLatin1String(plan.name)));
        action->setCheckable(plan.checkable);
        m_actions[id] = action;
        // These three use toggled, which also fires on setChecked, so unchecking a button from
        // code switches its mode off too. The triggered signal used for slotAction does not fire
        // on setChecked.
        if (id == ActionRotate || id == ActionZoom || id == ActionPan)
            connect(action, &QAction::toggled, this, &MainWindow::onNavigationAction);
    }
    // Stays disabled until slotProjectLoaded has finished loading a project.
    m_actions[ActionSaveAs]->setEnabled(false);
    m_actions[ActionList]->setVisible(false);
    m_actions[ActionSeries]->setVisible(false);
    m_actions[ActionVR]->setChecked(false);
    // Cut works on a panel tool only, so it becomes available when VR is checked.
    m_actions[ActionCut]->setEnabled(false);

    m_presetMenu = new QMenu(this);
    m_presetMenu->setObjectName(QStringLiteral("MainWindow_presetMenu"));
    for (const PresetEntry &preset : presetEntries) {
        QAction *entry = m_presetMenu->addAction(QIcon(QLatin1String(preset.icon)), tr(preset.text));
        // Stores center and width as a pair of ints: Bones carries (480, 2500). onPresetClicked
        // must read back exactly this type.
        if (preset.hasData)
            entry->setData(QVariant::fromValue(qMakePair(preset.center, preset.width)));
        connect(entry, &QAction::triggered, this, &MainWindow::onPresetClicked);
    }
    m_actions[ActionWL]->setMenu(m_presetMenu);
    m_viewMenu = new QMenu(this);
    m_viewMenu->setObjectName(QStringLiteral("MainWindow_viewMenu"));
    m_viewMenu->addAction(m_actions[ActionFrontView]);
    m_viewMenu->addAction(m_actions[ActionRightView]);
    m_viewMenu->addAction(m_actions[ActionTopView]);
    m_actions[ActionView]->setMenu(m_viewMenu);

    for (QAction *action : m_actions)
        connect(action, &QAction::triggered, this, &MainWindow::slotAction);
    bindTools();
}

// Hands each action to the tools it controls. One action may serve a scene tool and a panel tool
// at once: Ruler is given to scene tool 2 and panel tool 4. A single existing tool is enough to
// keep the button visible.
void MainWindow::bindTools()
{
    for (const ToolBinding &binding : toolBindings) {
        QAction *action = m_actions[binding.action];
        // Rotate, Zoom and Pan also set the scene navigation's mode.
        bool present = binding.action == ActionRotate || binding.action == ActionZoom || binding.action == ActionPan;
        if (binding.sceneTool >= 0) {
            if (Tool *tool = m_render->toolById(binding.sceneTool)) {
                tool->setAction(action);
                present = true;
            }
        }
        if (binding.panelTool >= 0) {
            if (BaseControllerTool *tool = m_voxelPanel->tool(binding.panelTool)) {
                tool->setAction(action);
                present = true;
            }
        }
        // An action none of whose tools is built yet stays hidden.
        if (!present)
            action->setVisible(false);
    }
}

void MainWindow::createToolBar()
{
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("MainWindow_toolbar"));
    m_toolBar->setFloatable(false);
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(48, 48));
    // Adds an expanding spacer. A narrow one stops growing at 30 pixels, so the spare width of the
    // bar goes mainly to the two wide ones around the second separator, pushing the volume actions
    // to the right.
    const auto gap = [this](bool wide) {
        auto *widget = new QWidget(m_toolBar);
        widget->setMinimumWidth(0);
        if (!wide)
            widget->setMaximumWidth(30);
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_toolBar->addWidget(widget);
    };
    const auto item = [&](ActionId id) {
        gap(false);
        m_toolBar->addAction(m_actions[id]);
    };
    item(ActionOpen);
    item(ActionSaveAs);
    item(ActionUndo);
    item(ActionRedo);
    item(ActionList);
    m_toolBar->addAction(m_actions[ActionSeries]);
    m_toolBar->addSeparator();
    for (ActionId id : {ActionRotate, ActionZoom, ActionPan, ActionSelectPoint, ActionView, ActionClipbox, ActionRuler,
                        ActionTape, ActionMarkers, ActionScalpel, ActionCutVessel, ActionRecording, ActionReport})
        item(id);
    gap(true);
    m_toolBar->addSeparator();
    gap(true);
    m_toolBar->addAction(m_actions[ActionVR]);
    item(ActionWL);
    item(ActionCut);
    gap(false);
    // The config panel is added as an action, not as a widget, and is owned by the window rather
    // than by the bar.
    m_toolBar->addAction(m_configPanel);
    gap(false);
    // Each label sits under its 48-pixel icon: the bar is as tall as its tallest button needs at
    // the bar's font, and never lower than 60.
    m_toolBar->setFixedHeight(qMax(60, m_toolBar->sizeHint().height()));
    addToolBar(m_toolBar);
}

void MainWindow::slotUpdateActions() {}

// Runs on change signals from either side and when VR is switched, because Undo and Redo reflect
// the history of the side currently in use.
void MainWindow::slotRenderChanged()
{
    const bool volume = m_actions[ActionVR]->isChecked();
    m_actions[ActionUndo]->setEnabled(volume ? m_voxelPanel->canUndo() : m_render->canUndo());
    m_actions[ActionRedo]->setEnabled(volume ? m_voxelPanel->canRedo() : m_render->canRedo());
}

// Handles the triggered signal of all window actions by comparing the sender. View, Rotate, Zoom
// and Pan have no branch here: View only opens its menu, and the other three do their work in
// onNavigationAction.
void MainWindow::slotAction()
{
    auto *sender = qobject_cast<QAction *>(QObject::sender());
    if (!sender)
        return;
    // QAction updates its check state before it emits triggered, so when VR itself is the sender
    // this is already the new mode.
    const bool volume = m_actions[ActionVR]->isChecked();
    const bool checked = sender->isChecked();
    Scene *scene = m_render->scene();
    // Does nothing for an id that the renderer has no tool for.
    const auto sceneTool = [this](int id, bool active) {
        if (Tool *tool = m_render->toolById(id))
            tool->setActive(active);
    };

    if (sender == m_actions[ActionOpen]) {
        openProject();
    } else if (sender == m_actions[ActionSaveAs]) {
        saveProjectAs();
    } else if (sender == m_actions[ActionReport]) {
        exportReport();
    } else if (sender == m_actions[ActionList]) {
        setCellSize(m_modelsPanel, checked ? 1 : 0);
    } else if (sender == m_actions[ActionSeries]) {
        setCellSize(m_seriesList, checked ? 1 : 0);
    } else if (sender == m_actions[ActionClipbox]) {
        // The clip box acts on one side only, the one shown in the 3-D cell.
        if (volume)
            m_voxelPanel->setToolActive(2, checked);
        else
            sceneTool(1, checked);
    } else if (sender == m_actions[ActionRuler] || sender == m_actions[ActionTape]
               || sender == m_actions[ActionSelectPoint]) {
        const bool ruler = sender == m_actions[ActionRuler];
        const bool tape = sender == m_actions[ActionTape];
        // The panel's tool is switched in both modes, since the slice views stay visible either
        // way. The scene's counterpart joins in only while the meshes are shown: Tape with VR off
        // switches panel tool 5 and scene tool 3, with VR on just panel tool 5.
        m_voxelPanel->setToolActive(ruler ? 4 : tape ? 5 : 3, checked);
        if (!volume)
            sceneTool(ruler ? 2 : tape ? 3 : 5, checked);
    } else if (sender == m_actions[ActionScalpel]) {
        sceneTool(4, checked);
    } else if (sender == m_actions[ActionCutVessel]) {
        sceneTool(6, checked);
    } else if (sender == m_actions[ActionRecording]) {
        sceneTool(10, checked);
    } else if (sender == m_actions[ActionMarkers]) {
        sceneTool(7, checked);
    } else if (sender == m_actions[ActionCut]) {
        m_voxelPanel->setToolActive(1, checked);
    } else if (sender == m_actions[ActionWL]) {
        m_voxelPanel->setToolActive(0, checked);
    } else if (sender == m_actions[ActionFrontView] || sender == m_actions[ActionRightView]
               || sender == m_actions[ActionTopView]) {
        // The View button takes on the icon of the direction last chosen from its menu.
        m_actions[ActionView]->setIcon(sender->icon());
        scene->fitView();
        // The three directions share all the surrounding steps and differ only in these Euler
        // angles.
        const QVector3D angles = sender == m_actions[ActionFrontView]   ? QVector3D(-90, 0, 0)
                                 : sender == m_actions[ActionRightView] ? QVector3D(-90, 90, 0)
                                                                         : QVector3D(0, 0, 180);
        scene->transform().setRotationFromEulerAngles(angles);
        scene->setDirty();
    } else if (sender == m_actions[ActionUndo] || sender == m_actions[ActionRedo]) {
        const bool undo = sender == m_actions[ActionUndo];
        // The two sides have separate histories. Only the mesh branch announces a model change
        // afterwards, since undoing there can affect what the model list shows.
        if (volume) {
            undo ? m_voxelPanel->undo() : m_voxelPanel->redo();
        } else {
            undo ? m_render->undo() : m_render->redo();
            scene->notifyModelsChanged();
        }
    } else if (sender == m_actions[ActionVR]) {
        // The camera is handed over before the visible view changes, so the view that appears
        // already has it.
        if (checked)
            m_voxelPanel->takeCameraFromScene();
        else
            m_voxelPanel->giveCameraToScene();
        if (checked) {
            m_voxelPanel->view3D()->show();
        } else {
            m_voxelPanel->view3D()->hide();
            m_render->update();
        }
        // Tools of both sides are dropped on a switch, because buttons such as Clipbox drive a
        // different tool in each mode.
        m_render->deactivateOtherTools(nullptr);
        m_voxelPanel->deactivateAllTools();
        // These actions work on the mesh scene alone and are disabled while the volume rendering
        // covers it. Cut is the reverse case.
        for (ActionId id : {ActionView, ActionScalpel, ActionRecording, ActionMarkers})
            m_actions[id]->setEnabled(!checked);
        m_actions[ActionCut]->setEnabled(checked);
        // The selection follows the swap inside the 3-D cell; otherwise it would stay on a view
        // that is no longer the one on display. A selected slice view is left as it is.
        if (m_selectedView == m_meshView && checked)
            onViewSelected(m_voxelPanel->view3D());
        else if (m_selectedView == m_voxelPanel->view3D() && !checked)
            onViewSelected(m_meshView);
        slotRenderChanged();
        m_seriesList->update();
        m_modelsPanel->update();
        m_voxelPanel->updateViews();
    }
}

// Keeps Rotate, Zoom and Pan exclusive and applies the choice to both sides. Unchecking another
// button calls this slot again, nested. With Rotate on, pressing Zoom first runs the Rotate call
// (panel tool 6 off, mode 0) and then continues with panel tool 7 on and mode 2.
void MainWindow::onNavigationAction(bool checked)
{
    auto *sender = qobject_cast<QAction *>(QObject::sender());
    int index = -1;
    if (sender == m_actions[ActionRotate])
        index = 0;
    else if (sender == m_actions[ActionZoom])
        index = 1;
    else if (sender == m_actions[ActionPan])
        index = 2;
    if (index < 0)
        return;
    // One navigation mode at a time: the other buttons go up first (setting mode 0 on the
    // way), so the checked button always names the mode in force.
    if (checked) {
        for (ActionId other : {ActionRotate, ActionZoom, ActionPan})
            if (m_actions[other] != sender && m_actions[other]->isChecked())
                m_actions[other]->setChecked(false);
    }
    m_voxelPanel->setToolActive(6 + index, checked);
    // Scene modes are the index plus one, because 0 means no mode: Rotate is 1, Zoom 2 and Pan 3.
    // Unchecking the active button therefore returns the scene to mode 0.
    if (auto *navigation = dynamic_cast<Navigation *>(m_render->toolById(0)))
        navigation->setMode(checked ? index + 1 : 0);
}

void MainWindow::onPresetClicked()
{
    auto *sender = qobject_cast<QAction *>(QObject::sender());
    if (!sender)
        return;
    // Entries with stored data apply it directly: Bones sets WindowLevel(480, 2500, 0).
    if (sender->data().isValid()) {
        const QPair<int, int> preset = sender->data().value<QPair<int, int>>();
        m_voxelPanel->setWindowLevel(WindowLevel(float(preset.first), float(preset.second), 0.0f));
        return;
    }
    Series *series = m_voxelPanel->currentSeries();
    WindowLevel windowLevel;
    // Without a current series, or when its default is absent or invalid, the present window is
    // left unchanged.
    if (series && series->defaultWindowLevel(windowLevel) && windowLevel.isValid())
        m_voxelPanel->setWindowLevel(windowLevel);
}

// Decides by the type of the inner render view, so it needs no list of the slice views. Null
// counts as not a plane.
bool MainWindow::isPlaneView(VolumeView *view) const
{
    return view && qobject_cast<MPRRenderView *>(view->renderView()) != nullptr;
}

VolumeView *MainWindow::volume3DView() const
{
    return m_voxelPanel->view3D();
}

// Moves the selection mark and switches the panel between group 0 for slice views and group 1 for
// the others. The config panel is synchronized only when the kind of view changes, so going from
// one slice view to another leaves the group alone.
void MainWindow::onViewSelected(VolumeView *selectedView)
{
    if (!selectedView)
        return;
    VolumeView *previous = m_selectedView;
    // Deselecting comes before selecting, so choosing the same view again leaves it selected.
    if (previous)
        previous->setSelected(false);
    selectedView->setSelected(true);
    m_selectedView = selectedView;
    // With nothing selected yet, the starting point counts as a slice view: a first click on a 3-D
    // view switches to group 1, while a first click on a slice view changes no group.
    const bool wasPlane = !previous || isPlaneView(previous);
    const bool isPlane = isPlaneView(selectedView);
    if (wasPlane && !isPlane) {
        m_voxelPanel->setCurrentGroup(1);
        m_voxelPanel->syncConfigPanel();
    } else if (!wasPlane && isPlane) {
        m_voxelPanel->setCurrentGroup(0);
        m_voxelPanel->syncConfigPanel();
    }
}

// Gives the view all the room by setting its siblings to size 0, level by level. For the axial
// view, the sagittal view, the whole right column and the series list go to 0, while the model
// list keeps its size.
void MainWindow::collapse(QSplitter *splitter, VolumeView *view)
{
    QList<int> sizes = splitter->sizes();
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget *child = splitter->widget(i);
        if (auto *inner = qobject_cast<QSplitter *>(child)) {
            collapse(inner, view);
            // A nested splitter survives only if the view is somewhere inside it; its own children
            // have already been handled by the recursive call.
            if (!inner->isAncestorOf(view))
                sizes[i] = 0;
        } else {
            // The 3-D views are not direct children of a splitter, so the cell that holds them
            // stands in for either one.
            const bool keep = child == view || child == m_modelsPanel
                              || (child == m_cell3D && (view == m_meshView || view == volume3DView()));
            if (!keep)
                sizes[i] = 0;
        }
    }
    // Disabled handles keep the user from dragging a collapsed view open. Handle i sits before
    // widget i, and QSplitter never shows handle 0, so the loop starts at 1.
    for (int i = 1; i < splitter->count(); ++i)
        splitter->handle(i)->setEnabled(false);
    splitter->setSizes(sizes);
}

// Reverses collapse: each splitter is divided evenly along its own direction, nested ones
// included, and the handles work again. A column 900 pixels high with two views gives 450 to each.
void MainWindow::shareOut(QSplitter *splitter)
{
    const int extent = splitter->orientation() == Qt::Vertical ? splitter->height() : splitter->width();
    for (int i = 0; i < splitter->count(); ++i)
        if (auto *inner = qobject_cast<QSplitter *>(splitter->widget(i)))
            shareOut(inner);
    splitter->setSizes(equalSizes(extent, splitter->count()));
    for (int i = 1; i < splitter->count(); ++i)
        splitter->handle(i)->setEnabled(true);
}

// The two 3-D views share one cell, so while one is maximized the other loses its maximize button.
// onViewUnmaximized gives it back.
void MainWindow::onViewMaximized(VolumeView *view)
{
    if (view == volume3DView())
        m_meshView->setMaximizeButtonVisible(false);
    else if (view == m_meshView)
        volume3DView()->setMaximizeButtonVisible(false);
    collapse(m_mainSplitter, view);
    onViewSelected(view);
}

void MainWindow::onViewUnmaximized(VolumeView *view)
{
    if (view == volume3DView())
        m_meshView->setMaximizeButtonVisible(true);
    else if (view == m_meshView)
        volume3DView()->setMaximizeButtonVisible(true);
    shareOut(m_mainSplitter);
}

// Size of a direct child of the main splitter. A widget that is not one reports 0, the same as a
// collapsed cell.
int MainWindow::cellSize(QWidget *cell) const
{
    const int index = m_mainSplitter->indexOf(cell);
    return index < 0 ? 0 : m_mainSplitter->sizes().value(index);
}

// Callers pass 0 to collapse the cell or 1 to open it. QSplitter raises a nonzero size to the
// widget's minimum, so 1 opens the cell properly instead of leaving it one pixel wide. Widgets
// outside the main splitter are ignored.
void MainWindow::setCellSize(QWidget *cell, int size)
{
    const int index = m_mainSplitter->indexOf(cell);
    if (index < 0)
        return;
    QList<int> sizes = m_mainSplitter->sizes();
    sizes[index] = size;
    m_mainSplitter->setSizes(sizes);
}

// Brings the two check states into line after a drag. setChecked does not emit triggered, so
// slotAction is not run and cannot resize the cell the user is dragging. QSplitter does not emit
// splitterMoved for setSizes, so code that resizes a cell must update the action itself.
void MainWindow::slotSplitterMoved(int, int)
{
    const bool list = cellSize(m_modelsPanel) > 0;
    const bool series = cellSize(m_seriesList) > 0;
    if (m_actions[ActionList]->isChecked() != list)
        m_actions[ActionList]->setChecked(list);
    if (m_actions[ActionSeries]->isChecked() != series)
        m_actions[ActionSeries]->setChecked(series);
}
