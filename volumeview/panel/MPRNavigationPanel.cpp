/*
 * Keeps three slice views on one volume, one window/level and one set of plane tools. A load in
 * the source panel arrives at onVolumeLoaded, which holds the model and passes it to
 * setVolumeModel; that sets the model, the plane orientations and the window on the views before
 * it renders them. A change of any view's matrix comes back through onMprViewMatrixChanged, which
 * repaints all three, since each draws the planes of the others. The view order axial, coronal,
 * sagittal is fixed: colours, line indices and orientations all rely on it.
 */
#include "volumeview/panel/MPRNavigationPanel.h"

#include "foundation/Matrix4x4d.h"
#include "presets/BuiltinPresets.h"
#include "presets/RenderConfig.h"
#include "series/Series.h"
#include "series/Study.h"
#include "volumeview/MPROrthoPaintTool.h"
#include "volumeview/MPROrthoTool.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/panel/MPRMeshPaintTool.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

WindowLevel MPRNavigationWlContext::windowLevel()
{
    return m_panel ? m_panel->windowLevel() : WindowLevel(0.0f, 0.0f, 0.0f);
}

void MPRNavigationWlContext::setWindowLevel(const WindowLevel &windowLevel)
{
    if (m_panel)
        m_panel->setWindowLevel(windowLevel);
}

MPRNavigationPanel::MPRNavigationPanel(Scene *scene, QObject *volumeSource, QWidget *parent)
    : QWidget(parent), m_volumeSource(volumeSource)
{
    setMinimumWidth(300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_splitter);

    const QString captions[3] = {tr("Axial plane"), tr("Coronal plane"), tr("Sagittal plane")};
    const QColor colours[3] = {QColor(Qt::green), QColor(Qt::red), QColor(Qt::blue)};
    for (int plane = 0; plane < 3; ++plane) {
        // The first view gets no scene to share, and the other two are handed the engine scene of
        // that view, so plane 0 has to be created first.
        RenderScene *shared = plane == 0 ? nullptr : m_views[0]->mprRenderView()->engineScene();
        auto *view = new MPRView(this, shared, plane);
        view->setMaximizable(false);
        view->setTitle(captions[plane]);
        view->setSwatchColour(colours[plane]);
        view->setSliderVisible(false);
        MPRRenderView *renderView = view->mprRenderView();
        renderView->setSceneModels(scene);
        renderView->addPaintTool(new MPRMeshPaintTool());
        renderView->setInfoOverlayVisible(false);
        renderView->setToolContext(this);
        m_views << view;
        m_splitter->addWidget(view);
    }

    // Connected by name because the source is known only as a QObject: the signal is looked up at
    // run time, and a source without volumeLoaded() gives a warning, not a compile error.
    if (volumeSource)
        connect(volumeSource, SIGNAL(volumeLoaded()), this, SLOT(onVolumeLoaded()));

    m_orthoTool = new MPROrthoTool(this, this);
    for (int i = 0; i < m_views.size(); ++i) {
        auto *paintTool = static_cast<MPROrthoPaintTool *>(m_orthoTool->createPaintTool());
        m_orthoPaintTools << paintTool;
        // A view shows the other two planes and not its own: the axial view (i = 0) gets the line
        // of plane 1 in red and of plane 2 in blue.
        for (int j = 0; j < m_views.size(); ++j) {
            if (j == i)
                continue;
            OrthoLine line;
            line.target = m_views[j]->mprRenderView();
            line.colour = colours[j];
            line.planeIndex = j;
            paintTool->addLine(line);
        }
        MPRRenderView *renderView = m_views[i]->mprRenderView();
        renderView->addPaintTool(paintTool);
        connect(renderView, &VolumeRenderView::modelMatrixChanged, this, &MPRNavigationPanel::onMprViewMatrixChanged);
    }
    m_tools.insert(OrthoToolIndex, m_orthoTool);
    setCurrentTool(m_orthoTool);

    m_wlTool = new WLTool(this, this, new MPRNavigationWlContext(this));
    m_wlTool->setDragMode(1, 0.001);
    for (MPRView *view : m_views)
        connect(m_wlTool, &WLTool::wlChanging, view->mprRenderView(), &VolumeRenderView::onToolDynamicQuality);
    m_tools.insert(WindowLevelToolIndex, m_wlTool);
}

MPRNavigationPanel::~MPRNavigationPanel()
{
    // The current tool is let go while the views still exist.
    setCurrentTool(nullptr);
    // The coronal and sagittal views render through the axial view's engine scene: they go first.
    for (int i = m_views.size() - 1; i >= 0; --i)
        delete m_views[i];
    m_views.clear();
}

// Null when the source is gone, was never given or is not a VoxelRenderPanel; callers have to test
// it.
VoxelRenderPanel *MPRNavigationPanel::source() const { return qobject_cast<VoxelRenderPanel *>(m_volumeSource.data()); }

QVector<MPRRenderView *> MPRNavigationPanel::renderViews() const
{
    QVector<MPRRenderView *> views;
    for (MPRView *view : m_views)
        views << view->mprRenderView();
    return views;
}

void MPRNavigationPanel::selectTool(int index, bool on)
{
    if (on)
        setCurrentTool(tool(index));
    else
        resetTool();
}

void MPRNavigationPanel::resetTool() { setCurrentTool(tool(OrthoToolIndex)); }

// Swaps the model only: the planes keep their matrices and the window stays, whereas
// setVolumeModel resets both.
void MPRNavigationPanel::showVolumeModel(VolumeModel *model)
{
    for (MPRRenderView *view : renderViews()) {
        view->setVolumeModel(model, nullptr, 0);
        view->requestRender();
    }
}

void MPRNavigationPanel::onVolumeLoaded()
{
    VoxelRenderPanel *panel = source();
    if (!panel)
        return;
    m_sourceModel = panel->volumeHandle(0, 0);
    setVolumeModel(static_cast<VolumeModel *>(m_sourceModel.data()));
}

void MPRNavigationPanel::setVolumeModel(VolumeModel *model)
{
    for (MPRRenderView *view : renderViews()) {
        view->setLayerCount(1);
        view->setVolumeModel(model, nullptr, 0);
        view->resetModelMatrix();
    }
    // Stays (0, 0, 0) and is applied like that when there is no source panel, study or series; the
    // planes then keep the matrices that resetModelMatrix gave them.
    WindowLevel windowLevel(0.0f, 0.0f, 0.0f);
    if (VoxelRenderPanel *panel = source()) {
        const QSharedPointer<Study> study = panel->currentStudy();
        const QSharedPointer<Series> series = study ? study->seriesByUid(panel->currentSeriesUid()) : nullptr;
        if (series) {
            Matrix4x4d orientation;
            if (!series->orientationMatrix(orientation))
                orientation = Matrix4x4d();
            // Products apply from right to left: the series orientation comes first, then a
            // quarter turn about x for the coronal view, and for the sagittal view a further one
            // about y. Changing the order of the factors would turn about other axes.
            Matrix4x4d rx, ry;
            matrixRotation(&rx, MatrixAxisX, -M_PI / 2.0);
            matrixRotation(&ry, MatrixAxisY, -M_PI / 2.0);
            const QVector<MPRRenderView *> views = renderViews();
            views[0]->setModelMatrix(orientation);
            views[1]->setModelMatrix(rx * orientation);
            views[2]->setModelMatrix(ry * rx * orientation);
            series->defaultWindowLevel(windowLevel);
        }
    }
    // Comes after the model is on layer 0, as the grey configuration and the window are applied to
    // that layer.
    setWindowLevel(windowLevel);
    // Last, so that the images rendered here already have the new model, orientation and window.
    for (MPRRenderView *view : renderViews())
        view->renderNow();
}

// The stored value is what windowLevel() returns, so the window/level tool, which reads and writes
// through its context, continues from the value set here. All three views get the same window.
void MPRNavigationPanel::setWindowLevel(const WindowLevel &windowLevel)
{
    m_windowLevel = windowLevel;
    const RenderConfig grey = createGreyLevelConfig(false);
    for (MPRRenderView *view : renderViews())
        view->applyRenderConfig(0, 0, &grey, &m_windowLevel, 255);
}

void MPRNavigationPanel::onMprViewMatrixChanged()
{
    // Scheduled rather than painted at once: a crossing-point move changes two planes, and the
    // views then paint their lines and contours once instead of once per plane.
    for (MPRRenderView *view : renderViews())
        view->update();
    emit mprViewMatrixChanged();
}

// The point is in patient coordinates. It is converted separately for each view through its own
// layer 0 model, and a view without a model or with a matrix that cannot be inverted stays where
// it is.
void MPRNavigationPanel::onPoint3DSelected(const QVector3D &point)
{
    for (MPRRenderView *view : renderViews()) {
        VolumeModel *model = view->volumeModel(0);
        Matrix4x4d patientToVoxel;
        if (!model || model->inverseModelMatrix(patientToVoxel) != MatrixOk)
            continue;
        view->navigateToLayerPoint(patientToVoxel.mapPoint(point), 0);
    }
}
