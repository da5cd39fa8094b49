/*
 * Loads the volumes of a series on a worker thread and shows them in a 3-D view and three plane
 * views that share one set of engine layers. A request runs through loadVolume(), onVolumeLoaded()
 * and setVolumes() to onVolumeModelsChanged(), which binds the models, restores the settings and
 * fills the planes. Presets, window levels and cut histories are kept by series UID, the first two
 * also by view group: 0 for the planes, 1 for the 3-D view. The requested, loading and current
 * study are held apart, so that a waiting or failed load leaves the shown one valid. The camera
 * can pass between the scene and the 3-D view.
 */
#include "volumeview/panel/VoxelRenderPanel.h"

#include "dicom/DicomInfoTemplate.h"
#include "engine/VolumeEngine.h"
#include "foundation/Camera.h"
#include "foundation/Loading.h"
#include "foundation/ModelTransform.h"
#include "presets/BuiltinPresets.h"
#include "presets/RenderConfigManager.h"
#include "presets/RenderConfigSelectPanel.h"
#include "scene/Scene.h"
#include "series/Series.h"
#include "series/Study.h"
#include "volumeview/LoadVolumeForSeriesThread.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/Model3DRotationTool.h"
#include "volumeview/Model3DScalingTool.h"
#include "volumeview/Model3DShiftTool.h"
#include "volumeview/Point3DVrTool.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/panel/MeshPaintTool.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/ClippingBoxTool.h"
#include "volumeview/tools/PolygonCutTool.h"
#include "volumeview/RulerTool.h"
#include "volumeview/tools/WLTool.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QApplication>
#include <QGenericMatrix>
#include <QMessageBox>
#include <QQuaternion>

#include <cmath>
#include <memory>

namespace {

// Turns (x, y, z) into (x, -y, -z). It is its own inverse, so both directions of the camera
// hand-over use it unchanged, between the scene's eye space, which looks along -z, and the volume
// view's, where depth grows along +z.
Matrix4x4d flipYZ()
{
    Matrix4x4d f;
    f(1, 1) = -1.0;
    f(2, 2) = -1.0;
    return f;
}

// The pointer is borrowed: it stays good only while some handle keeps the volume in the cache.
// Callers test it for null before they use it.
VolumeModel *modelOf(const CacheHandle &handle) { return static_cast<VolumeModel *>(handle.data()); }

// Six significant digits without trailing zeros, so 0.05 is shown as "0.05". Callers add the line
// only for a threshold above zero.
QString gradientLine(const WindowLevel &wl)
{
    return VoxelRenderPanel::tr("Density gradient threshold: %1").arg(QString::number(wl.gradientThreshold(), 'g', 6));
}

} // namespace

VoxelRenderPanel::VoxelRenderPanel(Scene *scene, RenderConfigSelectPanel *configPanel, QObject *parent)
    : QObject(parent), m_scene(scene), m_configPanel(configPanel)
{
    if (m_configPanel) {
        connect(m_configPanel, &RenderConfigSelectPanel::configIndexChanged, this,
                &VoxelRenderPanel::onConfigIndexChanged);
        connect(m_configPanel, &RenderConfigSelectPanel::windowLevelChanged, this,
                &VoxelRenderPanel::onWindowLevelChanged);
    }
    // Index 0 holds the settings of the plane views, index 1 those of the 3-D view.
    m_configIds.resize(2);
    m_windowLevels.resize(2);
    m_defaultWindowLevels.resize(2);

    m_view3D = new Volume3DView(scene, nullptr);
    m_view3D->setTitle(tr("3D view"));
    renderView3D()->setToolContext(this);
    // The axial view comes first because it is built without a scene to share; the other two are
    // then given its engine scene, and the destructor deletes them in the opposite order.
    m_axial = new MPRView(nullptr, nullptr, 0);
    m_axial->setTitle(tr("Axial plane"));
    m_axial->setSwatchColour(Qt::green);
    RenderScene *shared = m_axial->mprRenderView()->engineScene();
    m_coronal = new MPRView(nullptr, shared, 1);
    m_coronal->setTitle(tr("Coronal plane"));
    m_coronal->setSwatchColour(Qt::red);
    m_sagittal = new MPRView(nullptr, shared, 2);
    m_sagittal->setTitle(tr("Sagittal plane"));
    m_sagittal->setSwatchColour(Qt::blue);
    m_planeViews = {m_axial, m_coronal, m_sagittal};
    for (MPRView *view : m_planeViews)
        view->mprRenderView()->setToolContext(this);

    m_wlTool = new WLTool(this, this, new VolumeWlContext(m_configPanel));
    m_wlTool->setDragMode(1, 0.001);
    connect(m_wlTool, &WLTool::wlChanging, renderView3D(), &VolumeRenderView::onToolDynamicQuality);
    m_polygonCutTool = new PolygonCutTool(this, this);
    m_polygonCutTool->setDrawingView(renderView3D());
    connect(m_polygonCutTool, &BaseControllerTool::finished, this, &VoxelRenderPanel::onPolygonCutToolFinished);
    m_clippingBoxTool = new ClippingBoxTool(this, this);
    m_clippingBoxTool->setDefaultView(renderView3D());
    m_pointTool = new Point3DVrTool(this, this);
    // Connected before the signal is passed on, so the planes have already moved when the panel's
    // own listeners hear of the point.
    connect(m_pointTool, &Point3DVrTool::pointSelected, this, &VoxelRenderPanel::navigateToPoint);
    connect(m_pointTool, &Point3DVrTool::pointSelected, this, &VoxelRenderPanel::pointSelected);
    m_rulerTool = new RulerTool(this, false, this);
    m_tapeTool = new RulerTool(this, true, this);
    // A measurement drawn in one view can show in the others, so a change to either ruler redraws
    // the planes.
    for (RulerTool *ruler : {m_rulerTool, m_tapeTool})
        connect(ruler, &RulerTool::rulerChanged, this, &VoxelRenderPanel::invalidateMPRRenderView);
    m_tools.insert(WindowLevelTool, m_wlTool);
    m_tools.insert(PolygonCutToolIndex, m_polygonCutTool);
    m_tools.insert(ClippingBoxToolIndex, m_clippingBoxTool);
    m_tools.insert(PointSelectionTool, m_pointTool);
    m_tools.insert(RulerToolIndex, m_rulerTool);
    m_tools.insert(TapeToolIndex, m_tapeTool);
    // The model transform tools work on the view alone and ask no context for anything.
    m_tools.insert(RotationToolIndex, new Model3DRotationTool(nullptr, this));
    m_tools.insert(ScalingToolIndex, new Model3DScalingTool(nullptr, this));
    m_tools.insert(ShiftToolIndex, new Model3DShiftTool(nullptr, this));
    // The scene's meshes stay in the volume rendering whatever tool is current.
    renderView3D()->addPaintTool(new MeshPaintTool(QVector<VolumeModel *>()));
}

VoxelRenderPanel::~VoxelRenderPanel()
{
    // No tool may stay current while the paint tools and the views are taken down below.
    setCurrentTool(nullptr);
    // Paint tools point into the tools, which go with the panel, while the views a layout took
    // over may outlive it.
    for (VolumeRenderView *view : allRenderViews())
        for (BaseControllerTool *tool : qAsConst(m_tools))
            view->removePaintTool(tool->toolId());
    // The views share the axial view's engine layers: the children go first. Views that a
    // layout took over belong to their new parent.
    for (MPRView *view : {m_sagittal, m_coronal, m_axial})
        if (view && !view->parent())
            delete view;
    // A view with a parent is left alone, since Qt deletes it with that parent and a second delete
    // would crash.
    if (m_view3D && !m_view3D->parent())
        delete m_view3D;
    // Release the models only once no view can show them.
    m_volumes.clear();
}

// ---- access -----------------------------------------------------------------------------------

BaseControllerTool *VoxelRenderPanel::tool(int index) const { return m_tools.value(index, nullptr); }

// An index outside 0 to 2 gives null, and planeRenderView() passes that null on.
MPRView *VoxelRenderPanel::mprView(int index) const { return m_planeViews.value(index, nullptr); }

VolumeRenderView *VoxelRenderPanel::renderView3D() const { return m_view3D->volumeRenderView(); }

VolumeRenderView *VoxelRenderPanel::planeRenderView(int index) const
{
    MPRView *view = mprView(index);
    return view ? view->mprRenderView() : nullptr;
}

// The 3-D view comes first, then the axial, coronal and sagittal planes.
QVector<VolumeRenderView *> VoxelRenderPanel::allRenderViews() const
{
    QVector<VolumeRenderView *> views{renderView3D()};
    for (int i = 0; i < m_planeViews.size(); ++i)
        views << planeRenderView(i);
    return views;
}

// During a load this is still the series on screen, because the current study and UID change only
// when onVolumeLoaded() accepts the result. Null before the first load and after clearVolumes().
Series *VoxelRenderPanel::currentSeries() const
{
    return m_currentStudy ? m_currentStudy->seriesByUid(m_currentUid).data() : nullptr;
}

// Both indices are checked, so callers may ask for (0, 0) while nothing is loaded and get an empty
// handle.
CacheHandle VoxelRenderPanel::volumeHandle(int layer, int index) const
{
    if (layer < 0 || layer >= m_volumes.size() || index < 0 || index >= m_volumes[layer].size())
        return CacheHandle();
    return m_volumes[layer][index];
}

// ---- tools ------------------------------------------------------------------------------------

void VoxelRenderPanel::setToolActive(int index, bool on)
{
    // Measurements stay on the views whatever tool is current.
    const auto isRuler = [this](BaseControllerTool *t) { return t && (t == m_rulerTool || t == m_tapeTool); };
    // The tool being left is taken off the views before the new one becomes current; its id is
    // read while it still is the current tool.
    BaseControllerTool *current = currentTool();
    if (current && !isRuler(current)) {
        const QString id = current->toolId();
        for (VolumeRenderView *view : allRenderViews())
            view->removePaintTool(id);
    }
    BaseControllerTool *target = tool(index);
    // An unknown index ends here with no current tool, even when it was to be switched on.
    setCurrentTool(on ? target : nullptr);
    if (!target)
        return;
    // Switching the clipping box off shows the whole volume again.
    if (target == m_clippingBoxTool && !on && static_cast<ClippingBoxView *>(renderView3D())->isEnabled())
        renderView3D()->resetBox();
    const QVector<VolumeRenderView *> views = allRenderViews();
    if (on) {
        // Each view gets a paint tool of its own from the same controller tool.
        for (VolumeRenderView *view : views)
            view->addPaintTool(target->createPaintTool());
    } else if (!isRuler(target)) {
        // The tool switched off need not have been the current one; in that case the removal at
        // the top took away another tool's painting, and its own goes here.
        for (VolumeRenderView *view : views)
            view->removePaintTool(target->toolId());
    }
    for (int i = 0; i < m_planeViews.size(); ++i)
        planeRenderView(i)->requestRender();
    renderView3D()->requestRender();
}

// Goes through setToolActive() for each tool, so an enabled clipping box is reset as well, while
// ruler and tape drawings stay on the views.
void VoxelRenderPanel::deactivateAllTools()
{
    for (auto it = m_tools.constBegin(); it != m_tools.constEnd(); ++it)
        setToolActive(it.key(), false);
}

// ---- loading ----------------------------------------------------------------------------------

void VoxelRenderPanel::setCurrentSeries(const QSharedPointer<Study> &study, const QString &seriesUid)
{
    if (!study || seriesUid.isEmpty())
        return;
    // Noted apart from the current study and UID, which go on describing the volumes on screen
    // until the new ones have arrived.
    m_requestedStudy = study;
    m_requestedUid = seriesUid;
    loadVolume(seriesUid, m_configPanel ? &m_configPanel->currentConfig() : nullptr);
}

void VoxelRenderPanel::setProjectLoaded(bool loaded)
{
    // Only the step from false to true starts a waiting load; setting true again does nothing.
    const bool opened = loaded && !m_projectLoaded;
    m_projectLoaded = loaded;
    if (opened && m_loadPending)
        startPendingLoad();
}

void VoxelRenderPanel::setLoadingEnabled(bool enabled)
{
    // Either switch is enough on its own: loadVolume() holds a request back only while the project
    // is not loaded and loading is not enabled.
    const bool opened = enabled && !m_loadingEnabled;
    m_loadingEnabled = enabled;
    if (opened && m_loadPending)
        startPendingLoad();
}

void VoxelRenderPanel::startPendingLoad()
{
    // Only the latest selection is remembered. If B and then C are chosen while A loads, C follows
    // A. Without a request the current series is loaded again.
    const QString uid = m_requestedUid.isEmpty() ? m_currentUid : m_requestedUid;
    loadVolume(uid, m_configPanel ? &m_configPanel->currentConfig() : nullptr);
}

// Starts one load or leaves it pending. m_loading doubles as the busy flag, so at most one worker
// thread runs for the panel at a time.
void VoxelRenderPanel::loadVolume(const QString &uid, const RenderConfig *preset)
{
    const QSharedPointer<Study> study = m_requestedStudy ? m_requestedStudy : m_currentStudy;
    if (!study)
        return;
    // A request during a load waits for its end, so that every selection is loaded in turn.
    if (m_loading || (!m_projectLoaded && !m_loadingEnabled)) {
        // The uid and preset passed in are not kept: startPendingLoad() takes the UID and the
        // panel's preset afresh when the load can start.
        m_loadPending = true;
        return;
    }
    // Cleared before the series is looked up, so a UID the study does not have is dropped instead
    // of being tried again.
    m_loadPending = false;
    const QSharedPointer<Series> series = study->seriesByUid(uid);
    if (!series)
        return;
    // The request may change while the thread runs, so the study and UID this thread works on are
    // noted separately for onVolumeLoaded().
    m_loadingStudy = study;
    m_loadingUid = uid;
    m_loading = new Loading(qobject_cast<QWidget *>(parent()));
    auto *thread = new LoadVolumeForSeriesThread();
    thread->setSeries(series);
    if (preset)
        thread->setRenderConfig(*preset);
    // Connected before the start, so that the end of a quick load cannot be missed.
    connect(m_loading, &Loading::signalLoaded, this, &VoxelRenderPanel::onVolumeLoaded);
    m_loading->start(thread);
}

// Takes the result over from the worker, shows it or reports the error, then starts a waiting
// request. Without a load in progress it does nothing.
void VoxelRenderPanel::onVolumeLoaded()
{
    if (!m_loading)
        return;
    auto *thread = dynamic_cast<LoadVolumeForSeriesThread *>(m_loading->workerThread());
    if (!thread)
        return;
    Loading *finished = m_loading;
    // This has to be null before startPendingLoad() runs below, or loadVolume() would take the
    // panel for busy and only set the pending flag again.
    m_loading = nullptr;
    const QString error = thread->errorText();
    // Error and handles are fetched before the Loading object, through which the thread was
    // reached, is given up for deletion.
    const QVector<QVector<CacheHandle>> volumes = thread->volumeHandles();
    finished->deleteLater();
    // clearVolumes() during the load empties m_loadingStudy. A good result is then dropped without
    // a signal, while an error is still reported.
    if (error.isEmpty() && m_loadingStudy) {
        // The study and UID now belong to the volumes on screen.
        m_currentStudy = m_loadingStudy;
        m_currentUid = m_loadingUid;
        // Needs the new study and UID in place, because the settings and cut history of the series
        // are looked up by them from here on.
        setVolumes(volumes);
        emit volumeLoaded();
        if (m_loadingEnabled)
            takeCameraFromScene();
    } else if (!error.isEmpty()) {
        QMessageBox::critical(QApplication::activeWindow(), tr("Error"), tr("Unable to load DICOM data: %1").arg(error),
                              QMessageBox::Ok);
        emit volumeLoadFailed();
    }
    m_loadingStudy.clear();
    m_loadingUid.clear();
    // A selection made while this load ran starts now.
    if (m_loadPending)
        startPendingLoad();
}

// Forgets the request and the shown series and empties the views. A running load is not stopped,
// but its result finds no study to belong to. Presets, window levels and cut histories stay for a
// later return to the series; clearSeriesSettings() drops those.
void VoxelRenderPanel::clearVolumes()
{
    m_requestedStudy.clear();
    m_requestedUid.clear();
    m_loadingStudy.clear();
    m_loadingUid.clear();
    m_currentStudy.clear();
    m_currentUid.clear();
    m_loadPending = false;
    for (VolumeRenderView *view : allRenderViews()) {
        view->setLayerCount(0);
        view->setOverlayHeaderLines({});
        view->setOverlayWindowLines({});
        view->setOverlayImageLines({});
        view->setOverlayExtraLines({});
        view->rebuildOverlayText();
        view->requestRender();
    }
    // The models go once no view holds them.
    m_volumes.clear();
    emit signalChanged();
}

void VoxelRenderPanel::setVolumes(const QVector<QVector<CacheHandle>> &volumes)
{
    // The old handles go only after every view holds the new models, so that no model on screen
    // can be evicted.
    const QVector<QVector<CacheHandle>> previous = m_volumes;
    // While the 3-D view shows the scene's camera, the user's view of the patient survives the
    // change of series: it is parked in the scene and taken again onto the new volume.
    if (m_cameraTaken && m_scene && renderView3D()->volumeModel(0))
        giveCameraTo(m_scene->camera(), m_scene->transform());
    // Must follow giveCameraTo(), which reads the outgoing volume from m_volumes to work out the
    // camera.
    m_volumes = volumes;
    onVolumeModelsChanged();
}

// Brings the views in line with m_volumes: first the 3-D view with its masks, settings, meshes and
// camera, then the planes, the overlay texts and the settings panel. Without a current study
// nothing is touched.
void VoxelRenderPanel::onVolumeModelsChanged()
{
    if (!m_currentStudy)
        return;
    VolumeRenderView *view3D = renderView3D();
    // Kept only to be compared with the new model, never dereferenced.
    const VolumeModel *shownBefore = view3D->volumeModel(0);
    // The paint tools stay suspended until layers, models and matrices fit together again.
    view3D->setPaintToolsSuspended(1);
    view3D->setLayerCount(m_volumes.size());
    // A history holds its volumes in the cache, so it starts only with a recorded cut.
    const QVector<VolumeUndoStack> history = m_cutHistories.value(m_currentUid);
    for (int i = 0; i < m_volumes.size(); ++i) {
        if (m_volumes[i].isEmpty() || !modelOf(m_volumes[i][0]))
            continue;
        // A series that was cut earlier gets its mask back from the stored snapshot; a layer
        // without history gets an empty region.
        const VolumeUndoStack::Region mask = i < history.size() ? history[i].snapshot() : VolumeUndoStack::Region();
        view3D->setVolumeModel(modelOf(m_volumes[i][0]), mask.data(), i);
    }
    view3D->refreshGlInput();
    // A clipping box of another volume would cut this one at random: it encloses the new one.
    if (view3D->volumeModel(0) != shownBefore && static_cast<ClippingBoxView *>(view3D)->isEnabled())
        view3D->resetBox();
    // Group 1 is the 3-D view. setupPlaneViews() seeds group 0 once the planes hold their models.
    seedGroup(1);
    if (auto *meshes = qobject_cast<MeshPaintTool *>(view3D->findPaintTool(MeshPaintTool::id()))) {
        QVector<VolumeModel *> firstLayer;
        if (!m_volumes.isEmpty())
            for (const CacheHandle &handle : qAsConst(m_volumes[0]))
                firstLayer << modelOf(handle);
        meshes->setVolumeModels(firstLayer);
    }
    // The view's own fit comes first and the scene's camera goes over it: where takeCameraFrom()
    // finds no usable volume matrix, the fit remains.
    view3D->resetModelMatrix();
    if (m_cameraTaken)
        takeCameraFromScene();
    view3D->setPaintToolsSuspended(0);
    view3D->requestRender();
    emit signalChanged();
    setupPlaneViews();
    updateOverlayTexts();
    syncConfigPanel();
}

void VoxelRenderPanel::setupPlaneViews()
{
    Series *series = currentSeries();
    if (!series)
        return;
    // Layers that only the series or only the loaded volumes have are left out, so the indexing
    // below stays within m_volumes.
    const int n = std::min(series->layerCount(), m_volumes.size());
    // The shared engine layers take another volume in place only when it has the same size: a
    // new series starts them afresh, or the views would keep showing the previous one.
    bool sameVolumes = planeRenderView(0)->layerCount() == n;
    for (int i = 0; i < n && sameVolumes; ++i)
        sameVolumes = planeRenderView(0)->volumeModel(i) == (m_volumes[i].isEmpty() ? nullptr : modelOf(m_volumes[i][0]));
    if (!sameVolumes) {
        for (int v = 0; v < m_planeViews.size(); ++v)
            planeRenderView(v)->setLayerCount(n);
    }
    for (int i = 0; i < n; ++i) {
        if (m_volumes[i].isEmpty() || !modelOf(m_volumes[i][0]))
            continue;
        for (int v = 0; v < m_planeViews.size(); ++v) {
            VolumeRenderView *view = planeRenderView(v);
            // No mask is passed here, unlike in the 3-D view, which gets the stored cut.
            view->setVolumeModel(modelOf(m_volumes[i][0]), nullptr, i);
            view->resetModelMatrix();
        }
    }
    // Comes after resetModelMatrix(), which would otherwise undo the plane orientations.
    setPlaneMatrices(series);
    seedGroup(0);
    renderPlaneViewsNow();
}

void VoxelRenderPanel::setPlaneMatrices(Series *series)
{
    Matrix4x4d m;
    // A series without an orientation keeps the identity.
    if (!series || !series->orientationMatrix(m))
        m = Matrix4x4d();
    // The products apply from right to left: the series orientation first, then a quarter turn
    // about x for the coronal plane, and for the sagittal plane another quarter turn about y after
    // that.
    Matrix4x4d rx, ry;
    matrixRotation(&rx, AxisX, -M_PI / 2.0);
    matrixRotation(&ry, AxisY, -M_PI / 2.0);
    planeRenderView(0)->setModelMatrix(m);
    planeRenderView(1)->setModelMatrix(rx * m);
    planeRenderView(2)->setModelMatrix(ry * rx * m);
}

void VoxelRenderPanel::renderPlaneViewsNow()
{
    for (int i = 0; i < m_planeViews.size(); ++i)
        planeRenderView(i)->renderNow();
}

void VoxelRenderPanel::updateViews()
{
    m_view3D->update();
    for (MPRView *view : m_planeViews)
        view->update();
}

// Moves the planes to a point given in the space the model matrix maps into. The point is taken
// back through the inverse matrix of the volume each view shows.
void VoxelRenderPanel::navigateToPoint(const QVector3D &p)
{
    m_pointTool->setPoint(p);
    for (int i = 0; i < m_planeViews.size(); ++i) {
        auto *view = qobject_cast<MPRRenderView *>(planeRenderView(i));
        VolumeModel *model = view ? view->volumeModel(0) : nullptr;
        Matrix4x4d inverse;
        // inverseModelMatrix() returns 0 on success. A plane without a volume or without an
        // inverse keeps its position while the others still move.
        if (!model || model->inverseModelMatrix(inverse) != 0)
            continue;
        view->navigateToLayerPoint(inverse.mapPoint(p), 0);
    }
    renderView3D()->requestRender();
}

void VoxelRenderPanel::invalidateMPRRenderView()
{
    for (int i = 0; i < m_planeViews.size(); ++i)
        if (auto *view = qobject_cast<MPRRenderView *>(planeRenderView(i)))
            view->requestRender();
}

void VoxelRenderPanel::onMeshVisibilityChanged() { renderView3D()->requestRender(); }

// ---- polygon cut ------------------------------------------------------------------------------

void VoxelRenderPanel::onPolygonCutToolFinished(BaseControllerTool *)
{
    applyPolygonCut(m_polygonCutTool->polygon(), false);
    renderView3D()->requestRender();
    emit signalChanged();
}

// Cuts all layers with one polygon as a single undo step, inside it or, with outside set, around
// it. The work is done on a copy of the stacks, which replaces the stored history only if at least
// one layer recorded the cut.
void VoxelRenderPanel::applyPolygonCut(const QVector<QPointF> &polygon, bool outside)
{
    if (!m_currentStudy || m_currentUid.isEmpty() || m_volumes.isEmpty())
        return;
    RenderScene *scene = renderView3D()->engineScene();
    // One stack per layer, on the layer's first volume; a layer without one has an unbound stack.
    QVector<VolumeUndoStack> history = m_cutHistories.value(m_currentUid);
    if (history.isEmpty())
        for (const QVector<CacheHandle> &layer : qAsConst(m_volumes))
            history << VolumeUndoStack(layer.isEmpty() ? CacheHandle() : layer[0]);
    // With two layers and a polygon that meets only the first, visited is {0, 1} and recorded is
    // {0}; layer 1 then gets an entry without mask bits below.
    QVector<int> visited, recorded;
    for (int i = 0; i < m_volumes.size() && i < history.size(); ++i) {
        if (m_volumes[i].isEmpty() || !modelOf(m_volumes[i][0]))
            continue;
        visited << i;
        int status = 0;
        // A layer that records nothing for a reason other than lack of memory does not stop the
        // loop; it is only missing from recorded.
        if (history[i].cutByPolygon(scene, polygon, status, false, outside, 0)) {
            recorded << i;
        } else if (status == EngineOutOfMemory) {
            // No layer keeps a part of a cut that could not be recorded in full; the kept
            // history never saw this cut.
            for (int done : qAsConst(recorded))
                history[done].undo(scene, 0);
            QMessageBox::warning(QApplication::activeWindow(), tr("Warning"), tr("Not enough memory to store undo data."),
                                 QMessageBox::Ok);
            recorded.clear();
            break;
        }
    }
    if (recorded.isEmpty()) {
        // With nothing recorded the stored stacks stay as they were and only their snapshots are
        // taken again from the engine. A series without a history does not get one, so its volumes
        // are not held in the cache for nothing.
        QVector<VolumeUndoStack> kept = m_cutHistories.value(m_currentUid);
        if (!kept.isEmpty())
            storeSnapshots(kept);
        return;
    }
    // Every visited layer leaves one entry, so that the stacks stay in step.
    for (int i : qAsConst(visited)) {
        int status = 0;
        if (!recorded.contains(i))
            history[i].pushMaskBits(scene, nullptr, VolumeUndoStack::SubtractBits, status, true, 0);
    }
    storeSnapshots(history);
}

// Saves the present mask of the 3-D view with each stack, so that onVolumeModelsChanged() can
// restore it when the series is shown again, then stores the stacks under the current UID. The
// cut, undo and redo all end here.
void VoxelRenderPanel::storeSnapshots(QVector<VolumeUndoStack> &history)
{
    RenderScene *scene = renderView3D()->engineScene();
    for (int i = 0; i < history.size(); ++i) {
        auto *model = modelOf(history[i].model());
        // The layer is found by its volume and not by the stack's index; a stack without a model,
        // or whose volume is not in the scene, gives -1.
        const int layer = model ? sceneFindLayerOfVolume(scene, model->volume()) : -1;
        MaskRegion *snapshot = nullptr;
        if (layer >= 0 && sceneSnapshotMask(scene, layer, 0, &snapshot) != EngineOk)
            snapshot = nullptr;
        // Set even when the snapshot is null, so that an outdated mask cannot stay behind.
        history[i].setSnapshot(VolumeUndoStack::wrapRegion(snapshot));
    }
    m_cutHistories.insert(m_currentUid, history);
    renderView3D()->requestRender();
}

void VoxelRenderPanel::undo() { stepHistory(true); }

void VoxelRenderPanel::redo() { stepHistory(false); }

// Steps the stacks of all layers together on a copy and stores it with new snapshots. This works
// because applyPolygonCut() gives every layer it visits one entry per cut, so the same number of
// steps leads to the same cut.
void VoxelRenderPanel::stepHistory(bool back)
{
    auto it = m_cutHistories.find(m_currentUid);
    if (it == m_cutHistories.end() || it->isEmpty())
        return;
    QVector<VolumeUndoStack> history = *it;
    RenderScene *scene = renderView3D()->engineScene();
    for (VolumeUndoStack &stack : history)
        back ? stack.undo(scene, 0) : stack.redo(scene, 0);
    storeSnapshots(history);
    emit signalChanged();
}

// The stacks are in step, so the first one bound to a model can answer canUndo() and canRedo() for
// all of them. Null when the series has no history.
const VolumeUndoStack *VoxelRenderPanel::leadingStack() const
{
    auto it = m_cutHistories.constFind(m_currentUid);
    if (it == m_cutHistories.constEnd())
        return nullptr;
    for (const VolumeUndoStack &stack : *it)
        if (modelOf(stack.model()))
            return &stack;
    return nullptr;
}

bool VoxelRenderPanel::canUndo() const
{
    const VolumeUndoStack *stack = leadingStack();
    return stack && stack->canUndo();
}

bool VoxelRenderPanel::canRedo() const
{
    const VolumeUndoStack *stack = leadingStack();
    return stack && stack->canRedo();
}

// ---- camera hand-over -------------------------------------------------------------------------

void VoxelRenderPanel::takeCameraFromScene()
{
    // Set even when no volume is there yet: onVolumeModelsChanged() looks at it and takes the
    // camera once a volume arrives.
    m_cameraTaken = true;
    if (m_scene)
        takeCameraFrom(m_scene->camera(), m_scene->transform());
}

void VoxelRenderPanel::giveCameraToScene()
{
    // From now on a change of series neither parks the view in the scene nor takes it back, and
    // the 3-D view keeps its own fit.
    m_cameraTaken = false;
    if (m_scene)
        giveCameraTo(m_scene->camera(), m_scene->transform());
}

// Makes the 3-D view show the volume as the scene shows its models, by setting the view's matrix
// and frustum from the scene's camera and transform. Without a volume or an invertible voxel
// matrix the view stays as it is.
void VoxelRenderPanel::takeCameraFrom(Camera &camera, ModelTransform &transform)
{
    VolumeModel *model = modelOf(volumeHandle(0, 0));
    VolumeRenderView *view = renderView3D();
    Matrix4x4d voxel;
    if (!model || sceneGetLayerVoxelMatrix(view->engineScene(), 0, &voxel) != EngineOk)
        return;
    bool invertible = false;
    const Matrix4x4d voxelInverse = voxel.inverted(&invertible);
    if (!invertible)
        return;
    const Matrix4x4d v = matrixFromQMatrix4x4(camera.modelViewMatrix());
    const Matrix4x4d t = matrixFromQMatrix4x4(transform.matrix());
    // Read from right to left: out of the layer's space back to voxels, on to the space of the
    // meshes, through the scene's transform and camera, and last the flip into the view's eye
    // space. The inverse cancels the voxel matrix that the view applies to the layer itself.
    const Matrix4x4d handed = flipYZ() * v * t * model->modelMatrix() * voxelInverse;
    // A scene without models has no scale to hand over (its transform is flat): the volume
    // keeps the view's own fit instead of a matrix no frame can be cast through.
    bool usable = false;
    // Only the flag is wanted here; the inverse is thrown away.
    handed.inverted(&usable);
    if (!usable) {
        view->resetModelMatrix();
        view->requestRender();
        return;
    }
    view->setModelMatrix(handed);
    const QMatrix4x4 p = camera.projectionMatrix();
    // Near and far are solved from the depth row of a perspective matrix. For near 1 and far 3
    // that row holds -2 and -3, which gives -3 / -3 = 1 and -3 / -1 = 3.
    const double n = p(2, 3) / (p(2, 2) - 1.0);
    const double f = p(2, 3) / (p(2, 2) + 1.0);
    // Height and width of the frustum at the near plane; the offsets in the third column then
    // place its edges. With n = 1, p(1, 1) = 2 and p(1, 2) = 0.5 the height is 1, the top 0.75 and
    // the bottom -0.25.
    const double h = 2.0 * n / p(1, 1), w = 2.0 * n / p(0, 0);
    const double top = h * (p(1, 2) + 1.0) / 2.0, bottom = h * (p(1, 2) - 1.0) / 2.0;
    const double right = w * (p(0, 2) + 1.0) / 2.0, left = w * (p(0, 2) - 1.0) / 2.0;
    view->setFrustum(camera.viewportSize(), left, right, bottom, top, n, f);
    view->requestRender();
}

// The way back from takeCameraFrom(): splits the view's present matrix into a scale and rotation
// for the transform and a position for the camera. The transform's translation and the camera's
// rotation are not changed but taken out of the product.
void VoxelRenderPanel::giveCameraTo(Camera &camera, ModelTransform &transform)
{
    VolumeModel *model = modelOf(volumeHandle(0, 0));
    VolumeRenderView *view = renderView3D();
    Matrix4x4d w, inverse;
    if (!model || !view->layerViewMatrix(w, 0) || model->inverseModelMatrix(inverse) != 0)
        return;
    const QVector3D t = transform.translation();
    // The view's eye space is scaled so that the volume's centre lies as far from the eye as
    // the scene shows its models, behind the scene's near plane: the scene picks from that
    // plane and draws its labels a fixed distance towards the eye. The picture stays the same.
    double k = 1.0;
    if (Volume *volume = sceneGetLayerVolume(view->engineScene(), 0)) {
        const double depth = w.mapPoint(Vector3d(volume->countX / 2.0, volume->countY / 2.0, volume->countZ / 2.0)).z;
        // A centre twice as deep as Scene::viewDistance gives k = 0.5. With a centre at or behind
        // the eye, or a depth that is not finite, k stays 1.
        if (depth > 0.0 && std::isfinite(depth))
            k = double(Scene::viewDistance) / depth;
    }
    Matrix4x4d scaled;
    scaled(0, 0) = scaled(1, 1) = scaled(2, 2) = k;
    // The model matrix is cancelled by its inverse and the transform's translation by its
    // negative, so what remains is the part that scale, rotation and camera position must account
    // for.
    const Matrix4x4d a = scaled * flipYZ() * w * inverse * translationMatrix(-t.x(), -t.y(), -t.z());
    Vector3d position;
    Matrix3x3d a3;
    a.splitTranslation(position, a3);
    // The camera's rotation is multiplied onto the linear part to cancel its inverse in the view
    // matrix, which leaves the transform's own scale and rotation in c.
    const QMatrix3x3 r = camera.rotation().toRotationMatrix();
    double c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            c[i][j] = 0.0;
            for (int k = 0; k < 3; ++k)
                c[i][j] += double(r(i, k)) * a3(k, j);
        }
    QVector3D scale;
    QMatrix3x3 rotation;
    for (int i = 0; i < 3; ++i) {
        // The lengths are taken from the rows because the scale acts after the rotation: a row (0,
        // 0, 2) gives scale 2 and the rotation row (0, 0, 1). A row of zeros stays zero instead of
        // being divided by its length.
        const double length = std::sqrt(c[i][0] * c[i][0] + c[i][1] * c[i][1] + c[i][2] * c[i][2]);
        scale[i] = float(length);
        for (int j = 0; j < 3; ++j)
            rotation(i, j) = length > 0.0 ? float(c[i][j] / length) : 0.0f;
    }
    transform.setScale(scale);
    transform.setRotation(QQuaternion::fromRotationMatrix(rotation));
    camera.setPosition(QVector3D(float(-position.x), float(-position.y), float(-position.z)));
    // The view's frustum, seen from the scene's near plane.
    const double nearPlane = view->nearPlane() > 0.0f ? double(view->nearPlane()) : 1.0;
    // Pan is a length on the near plane and grows with it, while zoom shrinks by the same factor,
    // so their product is unchanged. If the scene's near plane is half as far as the view's, pan
    // is halved and zoom doubled.
    const double toScene = double(Scene::nearPlane) / nearPlane;
    camera.setDepthRange(Scene::nearPlane, Scene::farPlane);
    camera.setZoom(float(view->zoom() / toScene));
    camera.setPan(view->pan() * float(toScene));
}

// ---- view-group settings ----------------------------------------------------------------------

int &VoxelRenderPanel::configIdEntry(int group) { return m_configIds[group][m_currentUid]; }

// Adds a window of zeros for a series not seen before, so there is always an entry to refer to.
// Writing through the reference changes the stored setting of the current series.
WindowLevel &VoxelRenderPanel::windowLevelEntry(int group)
{
    auto &hash = m_windowLevels[group];
    if (!hash.contains(m_currentUid))
        hash.insert(m_currentUid, WindowLevel(0.0f, 0.0f, 0.0f));
    return hash[m_currentUid];
}

WindowLevel &VoxelRenderPanel::defaultWindowLevelEntry(int group)
{
    auto &hash = m_defaultWindowLevels[group];
    if (!hash.contains(m_currentUid))
        hash.insert(m_currentUid, WindowLevel(0.0f, 0.0f, 0.0f));
    return hash[m_currentUid];
}

// Sends the stored preset and window level of one group to its views. Changing an entry shows
// nothing until this runs.
void VoxelRenderPanel::applyRenderSettings(int gropuIndex)
{
    if (gropuIndex != 0 && gropuIndex != 1)
        return;
    const int id = configIdEntry(gropuIndex);
    RenderConfigManager *manager = RenderConfigManager::instance();
    RenderConfig preset = manager ? manager->config(id) : RenderConfig();
    // A preset of another type is first converted with the default window of the series; the
    // window level in use is passed separately below.
    if (preset.type() != 1)
        preset = preset.toWindowType(defaultWindowLevelEntry(gropuIndex));
    const WindowLevel wl = windowLevelEntry(gropuIndex);
    if (gropuIndex == 1) {
        renderView3D()->applyRenderConfig(0, 0, &preset, &wl, 255);
    } else {
        for (int i = 0; i < m_planeViews.size(); ++i)
            planeRenderView(i)->applyRenderConfig(0, 0, &preset, &wl, 255);
    }
}

// Fills in the settings a series lacks when it is shown and applies them. Existing entries are
// kept, so choices made earlier, or set through setSeriesWindowLevel() and setSeriesConfigIndex(),
// win over the defaults.
void VoxelRenderPanel::seedGroup(int group)
{
    Series *series = currentSeries();
    if (!m_configIds[group].contains(m_currentUid)) {
        int id = -1;
        if (group == 1) {
            id = chooseDefaultPreset();
        } else if (RenderConfigManager *manager = RenderConfigManager::instance()) {
            // The planes start with the plain grey-level preset, while the 3-D view picks one by
            // score. The id stays -1 without a manager.
            id = manager->findConfig(createGreyLevelConfig(false), 1);
        }
        m_configIds[group].insert(m_currentUid, id);
    }
    WindowLevel wl(0.0f, 0.0f, 0.0f);
    if (series)
        series->defaultWindowLevel(wl);
    if (!m_windowLevels[group].contains(m_currentUid))
        m_windowLevels[group].insert(m_currentUid, wl);
    if (!m_defaultWindowLevels[group].contains(m_currentUid))
        m_defaultWindowLevels[group].insert(m_currentUid, wl);
    // Runs even when nothing was added, because the views have just been given their models.
    applyRenderSettings(group);
}

int VoxelRenderPanel::chooseDefaultPreset() const
{
    Series *series = currentSeries();
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentStudy || !series || !manager)
        return -1;
    const QString modality = series->modality();
    const QString bodyPart = series->bodyPart();
    // The weights 8, 4, 2 and 1 rank the criteria: a modality match alone gives 8 and beats the
    // other three together, which reach 7.
    int best = 0, bestScore = -1;
    for (int id : manager->configIds()) {
        const RenderConfig &config = manager->config(id);
        // Mode 4 costs one point, so such a preset loses to an otherwise equal one. With no match
        // at all it stays at -1 and cannot be chosen.
        int score = config.mode() == 4 ? -1 : 0;
        if (config.type() == 1)
            score += 1;
        if (config.hasTag(modality))
            score += 8;
        if (config.hasTag(QStringLiteral("VR")))
            score += 4;
        if (!bodyPart.isEmpty() && config.hasTag(bodyPart))
            score += 2;
        // Strictly greater, so the first of several equal presets wins. If none scores 0 or more,
        // the id 0 is returned.
        if (score > bestScore) {
            best = id;
            bestScore = score;
        }
    }
    return best;
}

// Stores the panel's choice for the current group and series. An index the manager does not know
// is not stored, and the views get the stored preset again.
void VoxelRenderPanel::onConfigIndexChanged(int index)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (manager && manager->containsConfig(index)) {
        int &stored = configIdEntry(m_currentGroup);
        // Also ends the round trip when the panel reports an index that syncConfigPanel() has just
        // given it.
        if (stored == index)
            return;
        stored = index;
    }
    applyRenderSettings(m_currentGroup);
    updateOverlayTexts();
}

void VoxelRenderPanel::onWindowLevelChanged()
{
    if (!m_configPanel)
        return;
    WindowLevel wl = m_configPanel->userWindowLevel();
    // A user window that is not valid stands for no choice, so the default of the series comes
    // back.
    if (!wl.isValid())
        wl = defaultWindowLevelEntry(m_currentGroup);
    WindowLevel &stored = windowLevelEntry(m_currentGroup);
    if (wl == stored)
        return;
    stored = wl;
    applyRenderSettings(m_currentGroup);
    updateOverlayTexts();
}

void VoxelRenderPanel::setCurrentGroup(int group)
{
    if (group != 0 && group != 1)
        return;
    // Switched before the panel gets its new values, because the slots for the panel's signals
    // write to the entries of m_currentGroup.
    m_currentGroup = group;
    if (!m_configPanel)
        return;
    m_configPanel->setWindowLevel(windowLevelEntry(group));
    m_configPanel->setCurrentIndex(configIdEntry(group));
}

void VoxelRenderPanel::syncConfigPanel()
{
    if (!m_configPanel)
        return;
    // Both values are copied before the panel is touched, as setting it may lead back into the
    // slots that write these entries. Only values that differ are set.
    const int id = configIdEntry(m_currentGroup);
    const WindowLevel wl = windowLevelEntry(m_currentGroup);
    if (m_configPanel->windowLevel() != wl)
        m_configPanel->setWindowLevel(wl);
    if (m_configPanel->currentIndex() != id)
        m_configPanel->setCurrentIndex(id);
}

void VoxelRenderPanel::setWindowLevel(const WindowLevel &windowLevel)
{
    if (m_currentUid.isEmpty() || !windowLevel.isValid())
        return;
    // Stored before the panel is told, so that a change signal coming back finds the same value
    // and stops in onWindowLevelChanged().
    windowLevelEntry(m_currentGroup) = windowLevel;
    syncConfigPanel();
    applyRenderSettings(m_currentGroup);
    updateOverlayTexts();
}

// Only stores the value, for a series that need not be loaded yet; the views are not updated.
// seedGroup() finds the entry when the series is shown and leaves it in place.
void VoxelRenderPanel::setSeriesWindowLevel(int group, const QString &uid, const WindowLevel &windowLevel)
{
    if ((group == 0 || group == 1) && !uid.isEmpty() && windowLevel.isValid())
        m_windowLevels[group].insert(uid, windowLevel);
}

// Like setSeriesWindowLevel(), this takes effect when the series is next applied. Negative ids are
// refused.
void VoxelRenderPanel::setSeriesConfigIndex(int group, const QString &uid, int id)
{
    if ((group == 0 || group == 1) && !uid.isEmpty() && id >= 0)
        m_configIds[group].insert(uid, id);
}

// Forgets what was kept for all series. Dropping the cut histories also lets go of the volumes
// they hold in the cache. The views keep their present picture, and a waiting load is cancelled.
void VoxelRenderPanel::clearSeriesSettings()
{
    for (int g = 0; g < 2; ++g) {
        m_configIds[g].clear();
        m_windowLevels[g].clear();
        m_defaultWindowLevels[g].clear();
    }
    m_cutHistories.clear();
    m_loadPending = false;
}

// Rebuilds the corner texts from the tags of the first layer's series and the stored window
// levels, so it has to run after either of them changes. The planes show the window of group 0,
// the 3-D view that of group 1.
void VoxelRenderPanel::updateOverlayTexts()
{
    Series *series = currentSeries();
    Series *layerSeries = series ? series->layerSeries(0) : nullptr;
    if (!m_currentStudy || !layerSeries)
        return;
    const DicomTagsPointer tags = layerSeries->tags();
    {
        std::unique_ptr<DicomInfoTemplate> info(DicomInfoTemplate::create(QStringLiteral("VOLUME")));
        // The institution and the patient's name are left out of the texts on the planes.
        info->setHiddenTags({DicomInfoTemplate::tagKey(DCM_InstitutionName), DicomInfoTemplate::tagKey(DCM_PatientName)});
        const WindowLevel wl = windowLevelEntry(0);
        for (int i = 0; i < m_planeViews.size(); ++i) {
            VolumeRenderView *view = planeRenderView(i);
            // The conversion cuts off the fraction, so a width of 350.9 is shown as 350.
            info->setWindowLevel(int(wl.width()), int(wl.center()));
            QStringList windowLines = info->windowLines(tags);
            if (wl.gradientThreshold() > 0.0)
                windowLines << gradientLine(wl);
            view->setOverlayHeaderLines(info->headerLines(tags));
            view->setOverlayWindowLines(windowLines);
            view->setOverlayImageLines(info->imageLines(tags));
            view->setOverlayExtraLines(info->extraLines(tags));
            view->rebuildOverlayText();
            view->update();
        }
    }
    // A new template, so the hidden tags set for the planes do not carry over. The 3-D view gets
    // window, image and extra lines but no header lines here.
    std::unique_ptr<DicomInfoTemplate> info(DicomInfoTemplate::create(QStringLiteral("VOLUME")));
    const WindowLevel wl = windowLevelEntry(1);
    info->setWindowLevel(int(wl.width()), int(wl.center()));
    QStringList windowLines = info->windowLines(tags);
    if (wl.gradientThreshold() > 0.0)
        windowLines << gradientLine(wl);
    VolumeRenderView *view = renderView3D();
    view->setOverlayWindowLines(windowLines);
    view->setOverlayImageLines(info->imageLines(tags));
    view->setOverlayExtraLines(info->extraLines(tags));
    view->rebuildOverlayText();
    m_view3D->update();
}
