/*
 * Tests the panel that loads a series and shares its volume among three plane views and one 3-D
 * view. Loading finishes later through the event loop, so the tests select a series, wait for
 * volumeLoaded and only then look at views, presets or windows. Window and preset are kept per
 * group and per series, and the tests set a value in one group and check that the other stays.
 * Presets go through the shared RenderConfigManager instance. The last test passes a camera into
 * the 3-D view and back, comparing projected corners in pixels.
 */
#include "tests/support/VolumeTestModels.h"
#include "tests/volumeview/PanelTestSupport.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "engine/VolumeEngine.h"
#include "foundation/Camera.h"
#include "foundation/GeometryHelpers.h"
#include "foundation/ModelTransform.h"
#include "presets/BuiltinPresets.h"
#include "presets/RenderConfigManager.h"
#include "presets/RenderConfigSelectPanel.h"
#include "scene/Scene.h"
#include "series/Study.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/panel/MeshPaintTool.h"
#include "volumeview/panel/VoxelRenderPanel.h"
#include "volumeview/tools/ClippingBoxPaintTool.h"
#include "volumeview/tools/WLTool.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace zxtest;

namespace {

using VoxelRenderPanel_ = PanelFixture;

TEST_F(VoxelRenderPanel_, ASeriesLoadsBehindTheOverlayIntoEveryView)
{
    ASSERT_TRUE(data.add(uidA, 0));
    QSignalSpy loaded(panel.get(), &VoxelRenderPanel::volumeLoaded);
    panel->setCurrentSeries(data.study, uidA);
    // The load is still running when setCurrentSeries returns, so the views can be checked only
    // after the wait below.
    EXPECT_TRUE(panel->isLoading());
    ASSERT_TRUE(waitLoaded(loaded, 1));
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(panel->currentSeriesUid(), uidA);
    VolumeModel *first = static_cast<VolumeModel *>(panel->volumeHandle(0, 0).data());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(panel->volumeHandle(1, 0).isNull());
    // The plane views and the 3-D view all point at the one model behind the handle, not at copies
    // of it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(panel->mprView(i)->mprRenderView()->layerCount(), 1) << i;
        EXPECT_EQ(planeModel(i), first) << i;
    }
    EXPECT_EQ(panel->renderView3D()->layerCount(), 1);
    EXPECT_EQ(panel->renderView3D()->volumeModel(0), first);
    EXPECT_TRUE(panel->cutHistory(uidA).isEmpty()) << "a history starts with the first cut";
    // Plane views have the indices 0 to 2. Past the end, the panel answers null for views and
    // tools alike.
    EXPECT_EQ(panel->mprView(3), nullptr);
    EXPECT_EQ(panel->tool(9), nullptr);
    EXPECT_NE(qobject_cast<WLTool *>(panel->tool(0)), nullptr);

    // Null study or empty UID: nothing changes.
    panel->setCurrentSeries(QSharedPointer<Study>(), uidB);
    panel->setCurrentSeries(data.study, QString());
    // Both flags are checked because a selection can start at once or be queued, and these two
    // calls must do neither.
    EXPECT_FALSE(panel->isLoading());
    EXPECT_FALSE(panel->isLoadPending());
    EXPECT_EQ(panel->currentSeriesUid(), uidA);
}

TEST_F(VoxelRenderPanel_, ASecondSelectionDuringALoadWaitsAndLoadsUnderItsOwnName)
{
    ASSERT_TRUE(data.add(uidA, 0));
    ASSERT_TRUE(data.add(uidB, 7));
    QSignalSpy loaded(panel.get(), &VoxelRenderPanel::volumeLoaded);
    QStringList shownUids;
    // The UID is read while the signal is being sent. After both loads only B's would be left, and
    // the order in which they appeared would be lost.
    QObject::connect(panel.get(), &VoxelRenderPanel::volumeLoaded, [&]() { shownUids << panel->currentSeriesUid(); });
    panel->setCurrentSeries(data.study, uidA);
    panel->setCurrentSeries(data.study, uidB);
    EXPECT_TRUE(panel->isLoadPending());
    EXPECT_EQ(panel->currentSeriesUid(), QString()) << "the UID follows the volumes on screen";
    ASSERT_TRUE(waitLoaded(loaded, 2));
    EXPECT_EQ(shownUids, (QStringList{uidA, uidB}));
    EXPECT_EQ(panel->currentSeriesUid(), uidB);
    // B's voxels: 100 x (slice + 1) + 7 stored, and the model belongs to B's series.
    VolumeModel *model = static_cast<VolumeModel *>(panel->volumeHandle(0, 0).data());
    ASSERT_NE(model, nullptr);
    std::vector<uint16_t> voxels(size_t(model->volume()->countX) * model->volume()->countY * model->volume()->countZ);
    ASSERT_EQ(volumeReadVoxels(model->volume(), voxels.data(), PixelUInt16), EngineOk);
    // One voxel from the middle of the volume is enough, since the offset 7 is in each of B's
    // slices.
    const int real = qRound(model->rescale().toRealValue(voxels[voxels.size() / 2]));
    // Adding 1024 undoes the intercept. A stored 707 reads as -317, comes back as 707 and leaves
    // 7, where A's 700 would leave 0.
    EXPECT_EQ((real + 1024) % 100, 7);
}

TEST_F(VoxelRenderPanel_, AFailedLoadReportsAndKeepsThePreviousVolumes)
{
    ASSERT_TRUE(data.add(uidA, 0));
    QSignalSpy loaded(panel.get(), &VoxelRenderPanel::volumeLoaded);
    panel->setCurrentSeries(data.study, uidA);
    ASSERT_TRUE(waitLoaded(loaded, 1));
    const CacheHandle before = panel->volumeHandle(0, 0);

    // B's headers were read, then its files vanished.
    const int existing = data.files.size();
    ASSERT_TRUE(data.add(uidB, 7));
    for (int i = existing; i < data.files.size(); ++i)
        QFile::remove(data.files[i]);
    QString boxText;
    QTimer closer;
    // The message box is modal and would hold the test until someone answers it. The timer keeps
    // firing while the box is open, notes its text and accepts it. It repeats because the moment
    // the box appears is not known.
    QObject::connect(&closer, &QTimer::timeout, [&]() {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
    closer.start(50);
    panel->setCurrentSeries(data.study, uidB);
    // Polls isLoading() because a failed load sends no volumeLoaded to wait for. The limit is 600
    // waits of 100 ms, about a minute.
    for (int i = 0; i < 600 && panel->isLoading(); ++i)
        QTest::qWait(100);
    closer.stop();
    EXPECT_TRUE(boxText.startsWith("Unable to load DICOM data: ")) << boxText.toStdString();
    // Still the one signal from A's load.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(panel->currentSeriesUid(), uidA) << "the volumes on screen keep their own labels";
    EXPECT_EQ(panel->volumeHandle(0, 0).data(), before.data());
    EXPECT_EQ(planeModel(0), static_cast<VolumeModel *>(before.data()));
}

TEST_F(VoxelRenderPanel_, ASelectionBeforeTheProjectLoadsOnlyThen)
{
    ASSERT_TRUE(data.add(uidA, 0));
    // A separate panel, on which setProjectLoaded has not yet been called. It shares the fixture's
    // config panel.
    VoxelRenderPanel waiting(nullptr, &configPanel());
    QSignalSpy loaded(&waiting, &VoxelRenderPanel::volumeLoaded);
    waiting.setCurrentSeries(data.study, uidA);
    EXPECT_FALSE(waiting.isLoading());
    EXPECT_TRUE(waiting.isLoadPending());
    // Runs the event loop for a moment, so that a load started too early would have a chance to
    // show itself.
    QTest::qWait(50);
    EXPECT_EQ(loaded.count(), 0);
    // Releases the waiting selection: loading begins inside this call, without a second
    // setCurrentSeries.
    waiting.setProjectLoaded(true);
    EXPECT_TRUE(waiting.isLoading());
    // wait() gives up after 100 ms, so the loop repeats it until the signal arrives or about a
    // minute has passed.
    for (int i = 0; i < 600 && loaded.count() < 1; ++i)
        loaded.wait(100);
    EXPECT_EQ(waiting.currentSeriesUid(), uidA);
}

TEST_F(VoxelRenderPanel_, ToolsAddOnePaintToolPerView)
{
    panel->setToolActive(2, true);
    // The second, identical call is the point of the test: it must not add another clipping box to
    // the views.
    panel->setToolActive(2, true);
    const QVector<VolumeRenderView *> views{panel->renderView3D(), panel->mprView(0)->mprRenderView(),
                                            panel->mprView(1)->mprRenderView(), panel->mprView(2)->mprRenderView()};
    for (VolumeRenderView *view : views) {
        // Counts by tool id instead of checking the total, because the 3-D view also holds the
        // mesh painter.
        int boxes = 0;
        for (int i = 0; i < view->paintToolCount(); ++i)
            boxes += view->paintTool(i)->toolId() == ClippingBoxPaintTool::id ? 1 : 0;
        EXPECT_EQ(boxes, 1);
    }
    EXPECT_EQ(panel->currentTool(), panel->tool(2));
    // Switching tools has to take the clipping box out of all four views again, not just change
    // the current tool.
    panel->setToolActive(0, true);
    for (VolumeRenderView *view : views) {
        // The 3-D view keeps the painter of the scene's meshes whatever tool is current.
        const bool meshes = view == panel->renderView3D();
        ASSERT_EQ(view->paintToolCount(), meshes ? 1 : 0) << "the window/level tool draws nothing";
        if (meshes) {
            EXPECT_EQ(view->paintTool(0)->toolId(), MeshPaintTool::id());
        }
    }
    EXPECT_EQ(panel->currentTool(), panel->tool(0));
    panel->setToolActive(9, true);
    EXPECT_EQ(panel->currentTool(), nullptr) << "an unknown index only drops the current tool";
}

TEST_F(VoxelRenderPanel_, PlaneMatricesWithoutAnOrientationStartFromTheIdentity)
{
    panel->setPlaneMatrices(nullptr);
    Matrix4x4d axial, coronal, sagittal, rx, ry;
    panel->mprView(0)->mprRenderView()->modelMatrix(axial);
    panel->mprView(1)->mprRenderView()->modelMatrix(coronal);
    panel->mprView(2)->mprRenderView()->modelMatrix(sagittal);
    // The expected matrices are built from two quarter turns: the coronal plane takes the one
    // about x, and the sagittal plane takes that one followed by the one about y.
    matrixRotation(&rx, AxisX, -M_PI / 2.0);
    matrixRotation(&ry, AxisY, -M_PI / 2.0);
    EXPECT_EQ(axial, Matrix4x4d());
    EXPECT_EQ(coronal, rx);
    EXPECT_EQ(sagittal, ry * rx);
}

TEST_F(VoxelRenderPanel_, TheDefaultPresetScoresModalityVrAndWindowType)
{
    ASSERT_TRUE(data.add(uidA, 0));
    RenderConfigManager *manager = RenderConfigManager::instance();
    RenderConfig vr = createGreyLevelConfig();
    vr.setName("CT VR");
    vr.setType(1);
    vr.setMode(0);
    vr.setTags({"ct", "VR"});
    // A copy that differs only in name and mode, so the one point between the two scores comes
    // from there.
    RenderConfig mip = vr;
    mip.setName("CT MIP");
    mip.setMode(4);
    // The MIP is added first and gets the lowest id. A choice by id alone would take it, so the
    // test can tell scoring from order.
    const int mipId = manager->addConfig(mip);
    const int vrId = manager->addConfig(vr);
    // The same preset again under a higher id, which makes the tie.
    const int twinId = manager->addConfig(vr);
    ASSERT_LT(mipId, vrId);
    ASSERT_LT(vrId, twinId);
    ASSERT_TRUE(showSeries(uidA));
    EXPECT_EQ(panel->chooseDefaultPreset(), vrId) << "13 over the MIP's 12, the lower id of a tie";
    EXPECT_EQ(panel->seriesConfigIndex(1, uidA), vrId);
}

TEST_F(VoxelRenderPanel_, EachGroupKeepsItsOwnWindowAndPreset)
{
    ASSERT_TRUE(data.add(uidA, 0));
    ASSERT_TRUE(showSeries(uidA));
    panel->setCurrentGroup(0);
    panel->setWindowLevel(WindowLevel(500, 1000, 0));
    EXPECT_EQ(configPanel().windowLevel(), WindowLevel(500, 1000, 0));
    panel->setCurrentGroup(1);
    panel->setWindowLevel(WindowLevel(300, 200, 0));
    // Follows a valid window on purpose: the check below must find the width of 200 from the line
    // before.
    panel->setWindowLevel(WindowLevel(300, 0, 0));
    EXPECT_EQ(panel->seriesWindowLevel(1, uidA), WindowLevel(300, 200, 0)) << "width 0 is ignored";

    panel->setCurrentGroup(0);
    // Changing the group loads that group's window into the config panel.
    EXPECT_EQ(configPanel().windowLevel(), WindowLevel(500, 1000, 0));
    // The other direction: a change made in the config panel is stored for the current group, here
    // 0.
    configPanel().setWindowLevel(WindowLevel(520, 900, 12.5f));
    EXPECT_EQ(panel->seriesWindowLevel(0, uidA), WindowLevel(520, 900, 12.5f));
    EXPECT_EQ(panel->seriesWindowLevel(1, uidA), WindowLevel(300, 200, 0)) << "the other group stays";
    panel->setCurrentGroup(1);
    EXPECT_EQ(configPanel().windowLevel(), WindowLevel(300, 200, 0));

    // The plane views' texts: no patient or institution; the threshold line; the 3-D view has
    // no header at all.
    MPRRenderView *axial = panel->mprView(0)->mprRenderView();
    // Joins all four corners, so a name would be found wherever it was drawn.
    const QString all = (axial->shownCornerTexts(0) + axial->shownCornerTexts(1) + axial->shownCornerTexts(2) +
                         axial->shownCornerTexts(3)).join("\n");
    EXPECT_FALSE(all.contains("Doe"));
    EXPECT_FALSE(all.contains("General Hospital"));
    // The current group is 1 by now, with a threshold of 0, yet the plane view still shows group
    // 0's 12.5. The plane views follow group 0 and the 3-D view does not.
    EXPECT_TRUE(axial->shownCornerTexts(1).contains("Density gradient threshold: 12.5"));
    EXPECT_TRUE(panel->renderView3D()->shownCornerTexts(0).isEmpty());
    EXPECT_FALSE(panel->renderView3D()->shownCornerTexts(1).contains("Density gradient threshold: 12.5"));

    // An absolute preset is re-expressed in the window, so that it follows it.
    RenderConfig absolute = createGreyLevelConfig();
    absolute.setType(0);
    const int id = RenderConfigManager::instance()->addConfig(absolute);
    panel->setCurrentGroup(0);
    panel->onConfigIndexChanged(id);
    // The series remembers the id of the preset as it was added. Only the copy given to the view's
    // layer changes type, from 0 to 1.
    EXPECT_EQ(panel->seriesConfigIndex(0, uidA), id);
    ASSERT_FALSE(axial->layerPresets().isEmpty());
    EXPECT_EQ(axial->layerPresets()[0].type(), 1);
}

TEST_F(VoxelRenderPanel_, AWindowDragInAPlaneViewChangesItsGreyOnly)
{
    ASSERT_TRUE(data.add(uidA, 0));
    ASSERT_TRUE(showSeries(uidA));
    // Stored 100 x (slice + 1), real value stored - 1024.
    panel->setCurrentGroup(1);
    // A control value: group 1 must still have this window after the drag in a plane view.
    panel->setWindowLevel(WindowLevel(0, 400, 0));
    panel->setCurrentGroup(0);
    // Centred on the slice stored as 600, since 600 - 1024 = -424. The window runs from -624 to
    // -224, so the neighbouring slices at -524 and -324 fall inside it too and are not clipped to
    // black or white.
    panel->setWindowLevel(WindowLevel(-424, 400, 0));
    MPRView *frame = panel->mprView(0);
    frame->resize(200, 200);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    MPRRenderView *view = frame->mprRenderView();
    // Picks the slice on screen first, then projects voxel (12, 12) of that slice to a widget
    // position. The same pixel is read before and after the drag.
    const QPoint centre = view->project(QVector3D(12, 12, float(view->pickVoxel(QPointF(100, 100)).z()))).toPoint();
    const int before = qRed(view->grab().toImage().pixel(centre));
    panel->setToolActive(0, true);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // The move names no changed button but gives the left one as held, which is how a drag looks
    // to the tool.
    sendMouse(view, QEvent::MouseMove, QPoint(100, 160), Qt::NoButton, Qt::LeftButton);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 160));
    const WindowLevel dragged = panel->seriesWindowLevel(0, uidA);
    // 60 pixels down at 0.001 of the width per pixel: 60 * 400 * 0.001 = 24, so the centre goes
    // from -424 to -400.
    EXPECT_NEAR(dragged.center(), -424 + 60 * 400 * 0.001, 1e-3);
    const int after = qRed(view->grab().toImage().pixel(centre));
    // A shift of 24 in a width of 400 is 6 percent, about 15 of 255 levels on a linear ramp, which
    // leaves room for the margin of 5.
    EXPECT_LT(after, before - 5) << "a higher centre darkens the voxel";
    EXPECT_EQ(panel->seriesWindowLevel(1, uidA), WindowLevel(0, 400, 0));
}

TEST_F(VoxelRenderPanel_, TheCameraGoesOverAndBackWithTheCornersInPlace)
{
    ASSERT_TRUE(data.add(uidA, 0));
    ASSERT_TRUE(showSeries(uidA));
    VolumeRenderView *view = panel->renderView3D();
    view->resize(200, 150);
    panel->view3D()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->view3D()));
    view->grab();

    VolumeModel *model = static_cast<VolumeModel *>(panel->volumeHandle(0, 0).data());
    Camera camera(40.0f);
    camera.setPerspective(view->size(), 10.0f, 400.0f, 40.0f);
    camera.setRotation(QQuaternion::fromEulerAngles(20.0f, 30.0f, 0.0f));
    const QVector3D centre = transformPoint(model->modelMatrix(), QVector3D(12, 12, 6));
    // Backs off 80 units from the volume's centre along the camera's own z axis. A camera looks
    // down its negative z, so the volume ends up in the middle of the picture.
    camera.setPosition(centre + camera.rotation().rotatedVector(QVector3D(0, 0, 80)));
    ModelTransform transform;
    panel->takeCameraFrom(camera, transform);
    view->grab();

    // The three bits of k choose the low or high end of each axis: k = 5 is binary 101 and gives
    // (23, 0, 11).
    auto sceneCorner = [&](int k) { return QVector3D((k & 1) ? 23 : 0, (k & 2) ? 23 : 0, (k & 4) ? 11 : 0); };
    // The view shows the volume's corners where the camera and transform project them.
    auto expectCornersAsProjectedBy = [&](Camera &eye, ModelTransform &placed) {
        for (int k = 0; k < 8; ++k) {
            QVector2D expected;
            // A voxel corner passes through the model's matrix, then the transform, then the
            // camera. The view has to put the same corner within half a pixel of that.
            ASSERT_TRUE(eye.projectPoint(placed.matrix() * transformPoint(model->modelMatrix(), sceneCorner(k)),
                                         expected));
            const QPointF shown = view->project(sceneCorner(k));
            EXPECT_NEAR(shown.x(), expected.x(), 0.5) << k;
            EXPECT_NEAR(shown.y(), expected.y(), 0.5) << k;
        }
    };
    // A fatal assertion inside the lambda leaves only the lambda, so this wrapper is needed to
    // stop the test as well.
    ASSERT_NO_FATAL_FAILURE(expectCornersAsProjectedBy(camera, transform));

    // The same hand-over through the scene's own camera and transform.
    scene->camera() = camera;
    scene->transform() = transform;
    // Moves the view to a different camera first. Without this, the check after
    // takeCameraFromScene() would pass even if that call did nothing.
    Camera elsewhere(40.0f);
    elsewhere.setPerspective(view->size(), 10.0f, 400.0f, 40.0f);
    elsewhere.setPosition(centre + QVector3D(0, 0, 200));
    ModelTransform elsewhereTransform;
    panel->takeCameraFrom(elsewhere, elsewhereTransform);
    panel->takeCameraFromScene();
    view->grab();
    ASSERT_NO_FATAL_FAILURE(expectCornersAsProjectedBy(camera, transform));

    Camera back(40.0f);
    // The depth range of 1 to 10 differs from the scene's on purpose, so the checks on the planes
    // below show that giveCameraTo set them.
    back.setViewport(view->size(), 1.0f, 10.0f);
    // Only the rotation is handed in. The corners must still match, so the rest of the pose has to
    // come from what giveCameraTo writes into the camera and the transform.
    back.setRotation(camera.rotation());
    ModelTransform backTransform;
    panel->giveCameraTo(back, backTransform);
    ASSERT_NO_FATAL_FAILURE(expectCornersAsProjectedBy(back, backTransform));

    // Handed back, the camera keeps to the scene's depth range and shows the volume's centre
    // as far away as the scene shows its models, whatever camera the view had: the view's
    // own fit too, which puts the volume just behind its near plane.
    const auto expectSceneScale = [&](Camera &eye, ModelTransform &placed) {
        EXPECT_EQ(eye.nearPlane(), Scene::nearPlane);
        EXPECT_EQ(eye.farPlane(), Scene::farPlane);
        const QVector3D middle = transformPoint(model->modelMatrix(), QVector3D(12, 12, 6));
        // Points in front of a camera have a negative z in its space, so the sign is turned to get
        // a distance.
        EXPECT_NEAR(-(eye.modelViewMatrix() * placed.matrix()).map(middle).z(), Scene::viewDistance, 0.01f);
    };
    ASSERT_NO_FATAL_FAILURE(expectSceneScale(back, backTransform));
    // Replaces the camera taken over above with the view's own fit, so the hand-back is tested
    // from a second, unrelated starting point.
    ASSERT_TRUE(view->resetModelMatrix());
    view->grab();
    // Unlike the camera before it, this one gets no rotation, and the corners have to match all
    // the same.
    Camera fitted(40.0f);
    fitted.setViewport(view->size(), 1.0f, 10.0f);
    ModelTransform fittedTransform;
    panel->giveCameraTo(fitted, fittedTransform);
    ASSERT_NO_FATAL_FAILURE(expectCornersAsProjectedBy(fitted, fittedTransform));
    ASSERT_NO_FATAL_FAILURE(expectSceneScale(fitted, fittedTransform));
}

} // namespace
