/*
 * GoogleTest cases drive a real VolumeRenderView and read its state back through getters, the
 * engine scene, its render target and grabbed images. The first fixture builds a small model in
 * memory, mostly for camera, input and request state; the second loads a CT volume and compares
 * rendered pixels. Frames come about in the same way throughout: change the view, a tool or the
 * scene, request a render where one is needed, then grab or repaint, which makes the view paint
 * synchronously. Expected positions are projected through the view's own camera, so a test needs
 * no fixed pixel table. A test that makes a local tool current on the panel takes it off again
 * before it ends, since the panel outlives the tool.
 */
#include "tests/support/VolumeTestModels.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "engine/EngineScene.h"
#include "engine/VolumeEngine.h"
#include "foundation/GeometryHelpers.h"
#include "presets/BuiltinPresets.h"
#include "presets/RenderConfig.h"
#include "presets/WindowLevel.h"
#include "volumeview/AsyncRenderThread.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/tools/ClippingBoxPaintTool.h"
#include "volumeview/tools/ClippingBoxTool.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <GL/gl.h>

using namespace zxtest;

namespace {

// The view with its protected reallocation reachable, as the panel reaches it through the slot.
class ExposedView : public VolumeRenderView {
public:
    using VolumeRenderView::VolumeRenderView;
    using VolumeRenderView::reallocImageBuffer;
};

// Holds a view that starts without layers and hidden. Tests call loadCube() for a model and show()
// for a window, in that order where they need both; many state checks need neither.
class VolumeRenderViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Built anew for each test, so zoom, pending rotations and requests start from their
        // defaults.
        view = std::make_unique<ExposedView>(nullptr, nullptr, nullptr, ProjectionPerspective);
        // 200 x 160 puts the middle of the view at (100, 80), the pixel where the projected volume
        // centre is expected later.
        view->resize(200, 160);
        view->setToolContext(&panel);
    }

    // A 40-voxel cube of value 0 with a bright 12-voxel cube in its middle.
    void loadCube()
    {
        // The half-open ranges make voxels 14 to 25 bright, 12 along each axis, so the cube spans
        // 14 to 26 and its centre is (20, 20, 20), which is also the centre of the 40-voxel
        // volume.
        model = makeVolumeModel(40, 40, 40, [](int x, int y, int z) {
            return (x >= 14 && x < 26 && y >= 14 && y < 26 && z >= 14 && z < 26) ? 1000 : 0;
        });
        // A failed ASSERT returns from this helper alone; the test that called it goes on with its
        // next line.
        ASSERT_TRUE(model && model->volume());
        // The count has to come first: a new view has 0 layers, and setVolumeModel ignores a layer
        // that is out of range.
        view->setLayerCount(1);
        view->setVolumeModel(model.get(), nullptr, 0);
        // Fails while layer 0 has no model, so it has to follow setVolumeModel.
        ASSERT_TRUE(view->resetModelMatrix());
    }

    void show()
    {
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Declared before the view and therefore destroyed after it, because the view was given this
    // object's address in SetUp.
    TestToolContext panel;
    // The models outlive the view that reads them: members are destroyed in reverse order.
    std::unique_ptr<VolumeModel> model;
    std::unique_ptr<VolumeModel> second;
    std::unique_ptr<ExposedView> view;
};

using VolumeRenderView_ = VolumeRenderViewFixture;

// Covers the state before any model is set. The projection mode alone decides the starting zoom:
// 2.0 in perspective, 1.0 in orthographic.
TEST_F(VolumeRenderView_, PerspectiveViewStartsAtTheEyeDistanceZoomAndMarksItsInterfaces)
{
    EXPECT_DOUBLE_EQ(view->zoom(), 2.0);
    EXPECT_EQ(view->deviceText(), "undefined");
    EXPECT_EQ(view->layerCount(), 0);
    EXPECT_TRUE(view->inherits("VolumeRenderView"));
    // Both ways of asking for the interface are checked: the typed cast and the lookup by name
    // that Qt's meta-object system uses underneath.
    EXPECT_NE(qobject_cast<ClippingBoxView *>(view.get()), nullptr);
    EXPECT_NE(view->qt_metacast("ClippingBoxView"), nullptr);
    EXPECT_FALSE(view->resetModelMatrix()) << "no model in layer 0";
    ExposedView ortho(nullptr, nullptr, nullptr, ProjectionOrthographic);
    EXPECT_DOUBLE_EQ(ortho.zoom(), 1.0);
}

// Setting a model also picks the device that the view reports, and resetting the matrix aims the
// camera. The camera is checked by mapping the volume's centre voxel into eye space, where it must
// lie on the view axis, x = y = 0.
TEST_F(VolumeRenderView_, ModelsSetTheDeviceAndTheDefaultCameraLooksAtTheVolumeCentre)
{
    loadCube();
    EXPECT_DOUBLE_EQ(view->deviceSpeed(), deviceGetSpeed(0));
    EXPECT_FALSE(view->deviceText().isEmpty());
    EXPECT_NE(view->deviceText(), "undefined");
    EXPECT_EQ(view->volumeModel(0), model.get());
    // A layer index beyond the layer count reads as null.
    EXPECT_EQ(view->volumeModel(1), nullptr);

    Matrix4x4d layerView;
    ASSERT_TRUE(view->layerViewMatrix(layerView, 0));
    // The layer view matrix takes voxel coordinates to eye space, with z growing away from the
    // eye.
    const Vector3d centre = layerView.mapPoint(Vector3d(20, 20, 20));
    EXPECT_NEAR(centre.x, 0.0, 0.03);
    EXPECT_NEAR(centre.y, 0.0, 0.03);
    EXPECT_NEAR(centre.z, 1.5, 0.03) << "the volume centre lies cameraDistance + 0.5 ahead";

    Matrix4x4d relative;
    // This matrix is relative to the default camera, so it is the identity here although the layer
    // view matrix is not.
    ASSERT_TRUE(view->viewMatrix(relative));
    EXPECT_EQ(relative, Matrix4x4d()) << "the default camera is no rotation";
}

// A perspective division would give a point behind the eye a plausible position on the screen, so
// project() has to report it as invalid instead.
TEST_F(VolumeRenderView_, PointsBehindTheEyeProjectToTheInvalidPoint)
{
    loadCube();
    show();
    view->grab();
    Matrix4x4d layerView;
    ASSERT_TRUE(view->layerViewMatrix(layerView, 0));
    // Starts from the eye-space point one unit behind the eye and goes back to voxels through the
    // inverse, since project() takes voxel coordinates.
    const Vector3d behind = layerView.inverted().mapPoint(Vector3d(0.0, 0.0, -1.0));
    const QPointF p = view->project(QVector3D(float(behind.x), float(behind.y), float(behind.z)));
    // NaN compares unequal even to itself, so the invalid point can be recognised by isnan but not
    // by an equality check.
    EXPECT_TRUE(std::isnan(p.x()) && std::isnan(p.y()));
    const QPointF centre = view->project(QVector3D(20, 20, 20));
    EXPECT_NEAR(centre.x(), 100.0, 2.0);
    EXPECT_NEAR(centre.y(), 80.0, 2.0);
}

// The box matrix carries the edge lengths on its diagonal and the origin corner in column 3. For
// 100 voxels the indices run from 0 to 99; 1.5 more at either end gives -1.5 to 100.5, an edge of
// 102. The unequal sizes would reveal swapped axes.
TEST_F(VolumeRenderView_, ResetBoxToVolumeGrowsTheBoxByAVoxelAndAHalf)
{
    model = makeVolumeModel(100, 80, 40, [](int, int, int) { return 0; });
    ASSERT_TRUE(model);
    view->setLayerCount(1);
    view->setVolumeModel(model.get(), nullptr, 0);
    view->resetBoxToVolume();
    const Matrix4x4d box = view->boxMatrix();
    EXPECT_DOUBLE_EQ(box(0, 0), 102.0);
    EXPECT_DOUBLE_EQ(box(1, 1), 82.0);
    EXPECT_DOUBLE_EQ(box(2, 2), 42.0);
    for (int r = 0; r < 3; ++r)
        EXPECT_DOUBLE_EQ(box(r, 3), -1.5);
    // An off-diagonal entry of zero: the reset box is aligned with the voxel axes.
    EXPECT_DOUBLE_EQ(box(0, 1), 0.0);
}

// The view stays hidden, so no paint consumes the request between the calls and its accumulated
// rectangle can be read.
TEST_F(VolumeRenderView_, RequestsUniteRectanglesAndAnInvalidOneAsksForTheWholeFrame)
{
    view->requestRender(QRect(0, 0, 10, 10));
    view->requestRender(QRect(20, 20, 10, 10));
    // The union is the bounding rectangle: two 10 x 10 corners at 0 and 20 give 30 x 30, including
    // the pixels between them that neither request named.
    EXPECT_EQ(view->ownBuffer()->rect, QRect(0, 0, 30, 30));
    view->requestRender();
    // An invalid rectangle stands for the whole frame. It must not be united as if it were empty,
    // or a later small request would shrink the area to be rendered.
    EXPECT_FALSE(view->ownBuffer()->rect.isValid());
    view->requestRender(QRect(0, 0, 10, 10));
    EXPECT_FALSE(view->ownBuffer()->rect.isValid()) << "the whole frame stays requested";
    EXPECT_TRUE(view->ownBuffer()->renderRequested);
}

// The expected rate is the device speed divided by the pixel count times 2e-05. The ratio of that
// rate to the target is spent on sampling levels, each costing a factor of 1.5, and on the render
// scale. The scale is a square root because it applies to both width and height.
TEST_F(VolumeRenderView_, QualityFollowsTheFrameRateTarget)
{
    ExposedView ortho(nullptr, nullptr, nullptr, ProjectionOrthographic);
    ortho.resize(500, 500);
    model = makeVolumeModel(8, 8, 8, [](int, int, int) { return 0; });
    ortho.setLayerCount(1);
    ortho.setVolumeModel(model.get(), nullptr, 0);
    // The figures below rest on this speed and on the 500 x 500 pixels, so a different device
    // speed stops the test here instead of failing each expectation in turn.
    ASSERT_DOUBLE_EQ(ortho.deviceSpeed(), 3.0);
    ASSERT_EQ(ortho.renderPixelCount(), 250000);
    // 3 / (250000 x 2e-05) = 0.6 frames a second: sqrt(0.6) = 0.775, snapped to 0.8.
    ortho.applyQualityForFps(1.0f);
    EXPECT_DOUBLE_EQ(ortho.renderScale(), 0.8);
    EXPECT_EQ(ortho.samplingLevel(), 0);
    // 0.6 against 0.1: the level rises to 3 (0.6 / 1.5^3 = 0.178), then scale sqrt(1.78) = 1.33,
    // snapped to 1.3.
    ortho.applyQualityForFps(0.1f);
    EXPECT_EQ(ortho.samplingLevel(), 3);
    EXPECT_DOUBLE_EQ(ortho.renderScale(), 1.3);
    // 0.6 against 0.5: level 0, scale sqrt(1.2) = 1.095, snapped to 1.1.
    ortho.applyQualityForFps(0.5f);
    // Level 3 and scale 1.3 from the call before leave no trace: the quality is worked out afresh
    // from the unscaled frame, not adjusted from its last value.
    EXPECT_EQ(ortho.samplingLevel(), 0);
    EXPECT_DOUBLE_EQ(ortho.renderScale(), 1.1);
    // Far above: capped at 2.
    ortho.applyQualityForFps(0.001f);
    EXPECT_DOUBLE_EQ(ortho.renderScale(), 2.0);
}

// A preset in mode 4 selects maximum intensity while the view has a single layer. With two layers
// the same preset leaves the mode at 0, and the scene option has to be cleared as well, not merely
// left unset.
TEST_F(VolumeRenderView_, MaximumIntensityPresetSwitchesMipOnForOneLayerOnly)
{
    model = makeVolumeModel(8, 8, 8, [](int x, int, int) { return x * 100; });
    second = makeVolumeModel(8, 8, 8, [](int, int y, int) { return y * 100; });
    view->setLayerCount(1);
    view->setVolumeModel(model.get(), nullptr, 0);
    RenderConfig mip = createGreyLevelConfig();
    mip.setMode(4);
    // The ramp x * 100 gives values from 0 to 700, so the preset is applied to data that varies
    // across the window.
    const WindowLevel window(400.0f, 800.0f, 0.0f);
    view->applyRenderConfig(0, 0, &mip, &window, 255);
    EXPECT_EQ(view->mipMode(), 1);
    EXPECT_TRUE(sceneHasOption(view->engineScene(), OptionMaximum));

    view->setLayerCount(2);
    view->setVolumeModel(model.get(), nullptr, 0);
    view->setVolumeModel(second.get(), nullptr, 1);
    view->applyRenderConfig(0, 0, &mip, &window, 255);
    EXPECT_EQ(view->mipMode(), 0);
    EXPECT_FALSE(sceneHasOption(view->engineScene(), OptionMaximum));

    // The user's choice is not bound by the single-layer rule of the preset: with two layers it
    // still switches the minimum option on.
    view->setUserProjectionMode(2);
    EXPECT_TRUE(sceneHasOption(view->engineScene(), OptionMinimum));
    EXPECT_FALSE(sceneHasOption(view->engineScene(), OptionMaximum));
}

// Counts the two signals around a model change. One pair is expected for each accepted model, and
// a call with a bad layer index must return before it announces anything.
TEST_F(VolumeRenderView_, SecondLayerOnASlowerDeviceOnlyReplacesTheSpeed)
{
    model = makeVolumeModel(8, 8, 8, [](int, int, int) { return 0; });
    second = makeVolumeModel(8, 8, 8, [](int, int, int) { return 0; });
    view->setLayerCount(2);
    QSignalSpy changed(view.get(), &VolumeRenderView::volumeModelChanged);
    QSignalSpy about(view.get(), &VolumeRenderView::aboutVolumeModelToBeChanged);
    view->setVolumeModel(model.get(), nullptr, 0);
    view->setVolumeModel(second.get(), nullptr, 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(about.count(), 2);
    EXPECT_EQ(view->volumeModel(1), second.get());
    // Valid layers are 0 and 1 here, so index 5 must change neither the models nor the signal
    // count.
    view->setVolumeModel(second.get(), nullptr, 5);
    EXPECT_EQ(about.count(), 2) << "a layer out of range is ignored";
    // A null model is a valid argument: it empties the layer.
    view->setVolumeModel(nullptr, nullptr, 1);
    EXPECT_EQ(view->volumeModel(1), nullptr);
}

// A wheel notch and a drag of 10 pixels use the same step, a factor of 1.05, and they multiply:
// 2.0 becomes 2.1 after the wheel and 2.205 after the drag.
TEST_F(VolumeRenderView_, WheelAndControlDragZoomByFivePercent)
{
    loadCube();
    show();
    const double start = view->zoom();
    // The empty point is the pixel delta and the (0, 120) the angle delta, in eighths of a degree:
    // one notch of a common wheel, turned away from the user.
    QWheelEvent wheel(QPointF(50, 50), QPointF(view->mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    EXPECT_NEAR(view->zoom(), start * 1.05, 1e-12);

    QWheelEvent sideways(QPointF(50, 50), QPointF(view->mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(120, 0),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &sideways);
    EXPECT_NEAR(view->zoom(), start * 1.05, 1e-12) << "a horizontal wheel does not zoom";

    const double before = view->zoom();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(60, 60));
    // Moves up by 10 pixels. A move event names no button of its own; the one held goes into the
    // separate set of pressed buttons, which is what tells a drag from hovering.
    sendMouse(view.get(), QEvent::MouseMove, QPoint(60, 50), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_NEAR(view->zoom(), before * 1.05, 1e-12);
    // The interacting state spans press to release, so it has to be read before the release.
    EXPECT_TRUE(view->isInteracting());
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(60, 50));
    EXPECT_FALSE(view->isInteracting());
}

// A drag is stored as a pending rotation and reaches the engine when a frame is painted. The test
// looks at both sides of this: first a visible view, where the paint follows at once, then a
// hidden one, where the pending value can be read.
TEST_F(VolumeRenderView_, LeftDragRotatesAtTheNextFrameAndHoveringDoesNotRepaint)
{
    loadCube();
    show();
    view->grab();
    Matrix4x4d before;
    ASSERT_TRUE(view->modelMatrix(before));

    // Starts counting after the first grab, so the paint that showed the view at first is not
    // included.
    PaintCounter paints(view.get());
    sendMouse(view.get(), QEvent::MouseMove, QPoint(30, 30), Qt::NoButton, Qt::NoButton);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(40, 35), Qt::NoButton, Qt::NoButton);
    // Delivers any posted repaint before the count is read; without it a scheduled paint would go
    // unnoticed.
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 0) << "a move with no button held only remembers the position";

    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 35));
    sendMouse(view.get(), QEvent::MouseMove, QPoint(50, 35), Qt::NoButton, Qt::LeftButton);
    // The move repainted at once, which applied the rotation; check the pending value on a view
    // that cannot paint (hidden), as the pending state is what the next frame applies.
    EXPECT_GE(paints.count, 1);
    Matrix4x4d after;
    ASSERT_TRUE(view->modelMatrix(after));
    EXPECT_NE(after, before);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 35));

    view->hide();
    Matrix4x4d hidden;
    // Taken after the first drag was applied, as the camera that the hidden drag starts from.
    view->modelMatrix(hidden);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 35));
    sendMouse(view.get(), QEvent::MouseMove, QPoint(50, 35), Qt::NoButton, Qt::LeftButton);
    // The 10 pixels to the right give 3 degrees, or 0.3 degrees a pixel. The drag had no vertical
    // part, so the second angle stays 0.
    EXPECT_DOUBLE_EQ(view->pendingRotations()[0], 3.0);
    EXPECT_DOUBLE_EQ(view->pendingRotations()[1], 0.0);
    Matrix4x4d still;
    view->modelMatrix(still);
    EXPECT_EQ(still, hidden) << "nothing reaches the engine before the next frame";

    // The next frame turns the volume 3 degrees about the eye's y axis through its centre.
    view->grab();
    // The grab paints even a hidden widget. The pending angle must be cleared once it is applied,
    // or the next frame would turn the volume again.
    EXPECT_DOUBLE_EQ(view->pendingRotations()[0], 0.0);
    Matrix4x4d turned;
    view->modelMatrix(turned);
    Matrix4x4d layerView;
    view->layerViewMatrix(layerView, 0);
    // The rotation has to pivot on the volume centre, not on the eye: about the eye, the centre
    // would swing off the axis and its depth would change.
    const Vector3d centre = layerView.mapPoint(Vector3d(20, 20, 20));
    EXPECT_NEAR(centre.z, 1.5, 0.03) << "the centre stays in place";
    EXPECT_NE(turned, hidden);
}

// A second press overwrites the step instead of adding to it: two presses of Left at zoom 2 leave
// 0.01 / 2 = 0.005, not 0.01. The step shrinks as the zoom grows.
TEST_F(VolumeRenderView_, ArrowKeysReplaceThePendingTranslation)
{
    loadCube();
    // With the view hidden no frame is painted between the key presses, which would use up the
    // pending translation.
    view->hide();
    QTest::keyClick(view.get(), Qt::Key_Left);
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_DOUBLE_EQ(view->pendingTranslation()[0], 0.01 / view->zoom());
    QTest::keyClick(view.get(), Qt::Key_Up);
    // Up is stored in component 2 with a negative sign, while Left and Right share component 0
    // with opposite signs.
    EXPECT_DOUBLE_EQ(view->pendingTranslation()[2], -0.01 / view->zoom());
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_DOUBLE_EQ(view->pendingTranslation()[0], -0.01 / view->zoom());
}

namespace {

// Logs every touch step the view hands it, consuming them or leaving them to the view.
class TouchLogTool : public BaseControllerTool {
public:
    // The consume flag becomes the return value of each handler: true keeps the step from the
    // view, false lets the view act on it as well.
    TouchLogTool(ControllerToolContext *context, bool consume) : BaseControllerTool(context, nullptr), m_consume(consume) {}
    QString toolId() const override { return QStringLiteral("{00000000-0000-0000-0000-0000000000B2}"); }
    bool touchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &p) override { return note("press", p); }
    bool touchMoveEvent(BaseToolView *, const QTouchEvent::TouchPoint &p) override { return note("move", p); }
    bool touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &p) override { return note("release", p); }
    bool touchHeldEvent(BaseToolView *, const QTouchEvent::TouchPoint &p) override
    {
        // Read before note() is called, because note() restarts the timer. The value is then the
        // time since the press or move logged last.
        heldAfter = sinceLastStep.elapsed();
        return note("held", p);
    }
    QStringList log;
    qint64 heldAfter = -1;

private:
    bool note(const char *step, const QTouchEvent::TouchPoint &p)
    {
        // Positions are rounded to whole pixels so that the log can be compared as plain strings.
        log << QStringLiteral("%1 %2,%3").arg(QLatin1String(step)).arg(qRound(p.pos().x())).arg(qRound(p.pos().y()));
        sinceLastStep.start();
        return m_consume;
    }
    bool m_consume;
    QElapsedTimer sinceLastStep;
};

} // namespace

// The hold counts from the last movement, not from the press, and reports the place where the
// finger stopped. A tool that consumes the steps also keeps the view from turning.
TEST_F(VolumeRenderView_, OneFingerGoesToTheToolAndAFingerKeptStillIsHeld)
{
    loadCube();
    show();
    view->grab();
    Matrix4x4d before;
    ASSERT_TRUE(view->modelMatrix(before));
    TouchLogTool tool(&panel, true);
    panel.setCurrentTool(&tool);
    QTouchDevice *device = QTest::createTouchDevice();

    // Each touchEvent statement builds a temporary sequence that sends its event when it is
    // destroyed at the semicolon, so one statement is one touch event.
    QTest::touchEvent(view.get(), device).press(0, QPoint(30, 40), view.get());
    QTest::touchEvent(view.get(), device).move(0, QPoint(50, 40), view.get());
    EXPECT_EQ(tool.log, QStringList({"press 30,40", "move 50,40"})) << "no hold while the finger moves";
    // Held 400 ms after the finger stopped, where it stopped (a coarse timer may fire 5 % early).
    QTRY_COMPARE_WITH_TIMEOUT(tool.log.size(), 3, 5000);
    EXPECT_EQ(tool.log.last(), QStringLiteral("held 50,40"));
    // 400 ms less the 5 % that a coarse timer may be early is 380 ms.
    EXPECT_GE(tool.heldAfter, 380);
    QTest::touchEvent(view.get(), device).release(0, QPoint(50, 40), view.get());
    EXPECT_EQ(tool.log.last(), QStringLiteral("release 50,40"));

    // A finger lifted before its time is never held.
    tool.log.clear();
    QTest::touchEvent(view.get(), device).press(0, QPoint(60, 60), view.get());
    QTest::touchEvent(view.get(), device).release(0, QPoint(60, 60), view.get());
    // 600 ms is well past the 400 ms hold time, so a hold timer that survived the release would
    // have shown up in the log.
    QTest::qWait(600);
    EXPECT_EQ(tool.log, QStringList({"press 60,60", "release 60,60"}));

    Matrix4x4d after;
    ASSERT_TRUE(view->modelMatrix(after));
    EXPECT_EQ(after, before) << "the tool took the steps, the view did not turn";
    // The tool is a local object that is destroyed before the fixture's panel, so the panel must
    // not keep its address.
    panel.setCurrentTool(nullptr);
}

// The same path, (40, 35) to (50, 35), is made once by touch and once by mouse, and the resulting
// cameras are compared. The tool is asked first each time, as its log shows, but returns false.
TEST_F(VolumeRenderView_, AFingerTheToolLeavesTurnsTheViewAsTheMouseDoes)
{
    loadCube();
    show();
    view->grab();
    Matrix4x4d before;
    ASSERT_TRUE(view->modelMatrix(before));
    TouchLogTool tool(&panel, false);
    panel.setCurrentTool(&tool);
    QTouchDevice *device = QTest::createTouchDevice();
    QTest::touchEvent(view.get(), device).press(0, QPoint(40, 35), view.get());
    QTest::touchEvent(view.get(), device).move(0, QPoint(50, 35), view.get());
    QTest::touchEvent(view.get(), device).release(0, QPoint(50, 35), view.get());
    // The rotation is applied by a paint, so the matrix is read after one.
    view->grab();
    EXPECT_EQ(tool.log, QStringList({"press 40,35", "move 50,35", "release 50,35"}));
    Matrix4x4d touched;
    ASSERT_TRUE(view->modelMatrix(touched));
    EXPECT_NE(touched, before);
    panel.setCurrentTool(nullptr);

    // The mouse drag has to begin from the same camera as the touch did, or its rotation would
    // come on top of the first one.
    ASSERT_TRUE(view->resetModelMatrix());
    view->grab();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 35));
    sendMouse(view.get(), QEvent::MouseMove, QPoint(50, 35), Qt::NoButton, Qt::LeftButton);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 35));
    view->grab();
    Matrix4x4d dragged;
    ASSERT_TRUE(view->modelMatrix(dragged));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(touched.data()[i], dragged.data()[i], 1e-12) << i;
}

// A second finger is reported through separate tool calls that carry the position of the first
// finger, and it is not counted as a second ordinary press. Lifting it reports the finger still
// down.
TEST_F(VolumeRenderView_, SecondFingerDownCallsTheToolWithTheFirstPoint)
{
    loadCube();
    show();
    RecordingTool tool(&panel);
    panel.setCurrentTool(&tool);
    QTouchDevice *device = QTest::createTouchDevice();
    QTest::touchEvent(view.get(), device).press(0, QPoint(30, 40), view.get());
    // An event lists both touch points; the resting finger has to be named as stationary or it
    // would be missing from the event.
    QTest::touchEvent(view.get(), device).stationary(0).press(1, QPoint(120, 90), view.get());
    // An ASSERT and not an EXPECT, because the next line indexes the list.
    ASSERT_EQ(tool.secondPresses.size(), 1);
    EXPECT_EQ(tool.secondPresses[0], QPointF(30, 40));
    EXPECT_EQ(tool.touchPresses, 1);
    QTest::touchEvent(view.get(), device).stationary(0).release(1, QPoint(120, 90), view.get());
    ASSERT_EQ(tool.secondReleases.size(), 1);
    EXPECT_EQ(tool.secondReleases[0], QPointF(30, 40)) << "the finger that stays";
    QTest::touchEvent(view.get(), device).release(0, QPoint(30, 40), view.get());
    EXPECT_EQ(tool.touchReleases, 1);
    panel.setCurrentTool(nullptr);
}

// The zoom follows the change of distance in pixels, not its ratio: 50 to 60 to 70 to 80 pixels is
// three equal steps of 1.05, taking 2.0 to 2.1, 2.205 and 2.31525.
TEST_F(VolumeRenderView_, PinchApartZoomsInAboutTheRestingFinger)
{
    loadCube();
    show();
    QTouchDevice *device = QTest::createTouchDevice();
    const double start = view->zoom();
    QTest::touchEvent(view.get(), device).press(0, QPoint(50, 50), view.get());
    QTest::touchEvent(view.get(), device).stationary(0).press(1, QPoint(100, 50), view.get());
    QTest::touchEvent(view.get(), device).stationary(0).move(1, QPoint(110, 50), view.get());
    // The moving finger went 10 pixels away from the other: zoomBy(-10) = x 1.05.
    EXPECT_NEAR(view->zoom(), start * 1.05, 1e-9);
    // Then the first finger, 10 pixels away from the second; then the second again, measured
    // from where it was last, not from where it came down.
    QTest::touchEvent(view.get(), device).move(0, QPoint(40, 50), view.get()).stationary(1);
    EXPECT_NEAR(view->zoom(), start * 1.05 * 1.05, 1e-9);
    QTest::touchEvent(view.get(), device).stationary(0).move(1, QPoint(120, 50), view.get());
    EXPECT_NEAR(view->zoom(), start * 1.05 * 1.05 * 1.05, 1e-9);
    QTest::touchEvent(view.get(), device).stationary(0).release(1, QPoint(120, 50), view.get());
    QTest::touchEvent(view.get(), device).release(0, QPoint(40, 50), view.get());
}

// With no model there is nothing for a tool to draw on, so neither its underlay nor its overlay
// may run, while the view still paints its background and texts.
TEST_F(VolumeRenderView_, WithoutAModelTheFrameIsBlackWithItsCornerTextsAndNoTool)
{
    // The pointer is kept to read the counters after the grab.
    CountingPaintTool *tool = new CountingPaintTool();
    view->addPaintTool(tool);
    view->setOverlayHeaderLines({"Header line", "   "});
    show();
    const QImage frame = view->grab().toImage();
    EXPECT_EQ(tool->underlays + tool->overlays, 0);
    // Corner 0 holds the header lines; corner 1, below, holds the view's own figures such as the
    // zoom.
    EXPECT_EQ(view->shownCornerTexts(0), QStringList{"Header line"}) << "blank lines are dropped";
    EXPECT_TRUE(view->shownCornerTexts(1).contains("Zoom: 2.000"));
    EXPECT_GT(countPixels(frame, QRect(0, 0, 100, 30), isBright), 10) << "the header text";
    EXPECT_EQ(countPixels(frame, QRect(0, 60, 200, 40), isBright), 0) << "black elsewhere";

    // A message takes the place of the corner texts instead of joining them: the top strip turns
    // dark and the middle strip, dark before, now holds text.
    view->setMessageText("Nothing to show here");
    const QImage message = view->grab().toImage();
    EXPECT_EQ(countPixels(message, QRect(0, 0, 200, 30), isBright), 0) << "no corner text with a message";
    EXPECT_GT(countPixels(message, QRect(0, 60, 200, 40), isBright), 10) << "the centred message";
}

// Reallocation to an unchanged size must be a no-op on the memory, since the pixel address is
// compared. A size that the engine refuses must not leave the old image behind.
TEST_F(VolumeRenderView_, ReallocatingTheCurrentTargetToItsSizeKeepsItsBits)
{
    loadCube();
    view->reallocImageBuffer(64, 48, view->ownBuffer());
    ASSERT_FALSE(view->ownBuffer()->image.isNull());
    EXPECT_EQ(view->currentBuffer(), view->ownBuffer());
    // constBits() does not detach the image; bits() could copy shared pixels and so change the
    // very address being compared.
    const uchar *bits = view->ownBuffer()->image.constBits();
    view->reallocImageBuffer(64, 48, view->ownBuffer());
    EXPECT_EQ(view->ownBuffer()->image.constBits(), bits);
    int w = 0;
    // The engine has to know the new size as well, or it would render for dimensions other than
    // those of the image.
    ASSERT_EQ(sceneGetImageSize(view->engineScene(), ImageWidth, &w), EngineOk);
    EXPECT_EQ(w, 64);

    // The engine takes no image wider than 65535 pixels: the target is left without one.
    view->reallocImageBuffer(70000, 1, view->ownBuffer());
    EXPECT_TRUE(view->ownBuffer()->image.isNull());
}

// The image input is switched on for frames in which some tool drew. A pass that ran but drew
// nothing must leave the scene option and the target's flag off.
TEST_F(VolumeRenderView_, ToolsThatDrawNothingLeaveTheInputOff)
{
    loadCube();
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A1}"));
    view->addPaintTool(gl);
    show();
    view->grab();
    EXPECT_GE(gl->calls, 1) << "the GL pass ran";
    EXPECT_FALSE(sceneHasOption(view->engineScene(), OptionInputImages));
    EXPECT_FALSE(view->ownBuffer()->glInputDrawn);

    // This assigns a plain data member and notifies nobody, hence the explicit request below.
    gl->points = {{QVector3D(20, 20, 20), Qt::red}};
    view->requestRender();
    view->grab();
    EXPECT_TRUE(sceneHasOption(view->engineScene(), OptionInputImages));
    EXPECT_TRUE(view->ownBuffer()->glInputDrawn);
    // The point was read back where the volume projects it (no row flip: both start at NDC -1).
    const QPointF p = view->project(QVector3D(20, 20, 20));
    const QImage &colour = view->ownBuffer()->colourInput;
    EXPECT_TRUE(isRed(colour.pixel(p.toPoint())));
    // Depth is stored row by row, so the index is y * width + x. An untouched pixel keeps the far
    // value 1.0; anything below it was drawn.
    EXPECT_LT(view->ownBuffer()->depthInput[p.toPoint().y() * colour.width() + p.toPoint().x()], 1.0f);
}

// Puts one point on either side of the plane x = 10 and moves the box's low face there: x = 5 must
// vanish and x = 35 must stay.
TEST_F(VolumeRenderView_, TheClippingBoxClipsTheToolsGeometryToo)
{
    loadCube();
    ClippingBoxTool boxTool(&panel);
    view->addPaintTool(boxTool.createPaintTool());
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A2}"));
    gl->points = {{QVector3D(5, 20, 20), Qt::red}, {QVector3D(35, 20, 20), Qt::green}};
    view->addPaintTool(gl);
    // Made current before the first paint, because that paint is what fits and enables the box.
    panel.setCurrentTool(&boxTool);
    show();
    view->grab();
    // The qualified name is needed: QWidget has an isEnabled() too, and it answers a different
    // question.
    ASSERT_TRUE(view->ClippingBoxView::isEnabled()) << "the box tool's first paint fits the box";
    // The camera does not move in this test, so these two pixels stay valid after the box has
    // changed.
    const QPoint low = view->project(QVector3D(5, 20, 20)).toPoint();
    const QPoint high = view->project(QVector3D(35, 20, 20)).toPoint();
    EXPECT_TRUE(isRed(view->ownBuffer()->colourInput.pixel(low)));
    EXPECT_TRUE(isGreen(view->ownBuffer()->colourInput.pixel(high)));

    // Move the x = 0 face in to x = 10 the way a face drag ends: new box, new planes.
    Matrix4x4d box = view->boxMatrix();
    // The fitted box runs from -1.5 to 40.5 along x. Origin and length have to change together:
    // 30.5 + 10 = 40.5 keeps the far face in place.
    box(0, 0) = 40.5 - 10.0;
    box(0, 3) = 10.0;
    view->setBoxMatrix(box);
    // It takes no box argument, so it has to follow setBoxMatrix to see the new box.
    view->updateClipPlanes();
    view->requestRender();
    view->grab();
    EXPECT_FALSE(isRed(view->ownBuffer()->colourInput.pixel(low))) << "clipped by the moved face";
    EXPECT_TRUE(isGreen(view->ownBuffer()->colourInput.pixel(high)));
    panel.setCurrentTool(nullptr);
}

// A 40-voxel CT cube (real -1024) with a bright 12-voxel cube in its middle (real 976), loaded
// through the volume loading thread and shown under a white ramp that hides the background.
class RenderedCube : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
    // loaded volume, a preset and a visible window.
    void SetUp() override
    {
        // The stored values 0 and 2000 become the real values -1024 and 976 on loading, an offset
        // of -1024.
        loaded = loadCtVolume(40, 40, 40, [](int x, int y, int z) {
            return (x >= 14 && x < 26 && y >= 14 && y < 26 && z >= 14 && z < 26) ? 2000 : 0;
        });
        ASSERT_TRUE(loaded->errorText.isEmpty()) << loaded->errorText.toStdString();
        ASSERT_NE(loaded->model(), nullptr);
        view = std::make_unique<ExposedView>(nullptr, nullptr, nullptr, ProjectionPerspective);
        view->resize(200, 160);
        view->setToolContext(&panel);
        // The corner texts would lie over the pixels that tests compare, and the frame rate among
        // them may differ between two frames that are otherwise equal.
        view->setInfoOverlayVisible(false);
        view->setLayerCount(1);
        view->setVolumeModel(loaded->model(), nullptr, 0);
        ASSERT_TRUE(view->resetModelMatrix());
        applyPreset(255);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void applyPreset(int opacity)
    {
        const RenderConfig grey = createGreyLevelConfig();
        // The window of 0 and 200 separates the two materials widely: -1024 is far below it and
        // 976 far above, so small rounding errors cannot make the background visible.
        const WindowLevel window(0.0f, 200.0f, 0.0f);
        view->applyRenderConfig(0, 0, &grey, &window, opacity);
    }

    // The preset changed behind the view's back: no render is requested.
    void changePresetSilently(int opacity)
    {
        // Writes straight to the engine scene through the static function. A following frame then
        // shows which pixels were cast again: those take on the new opacity, while the ones kept
        // from the last frame still look as before.
        VolumeRenderView::applyRenderConfigToLayer(view->engineScene(), 0, 0, createGreyLevelConfig(),
                                                   WindowLevel(0.0f, 200.0f, 0.0f), 0, loaded->model()->rescale(),
                                                   opacity);
    }

    // A grab paints the widget at once, so a pending request is served before the image is
    // returned.
    QImage frame() { return view->grab().toImage(); }

    // The widget rectangle of the bright cube's corners.
    QRectF cubeRect() const
    {
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        // Each bit of k picks one end of an axis: k = 5 is binary 101, the corner (26, 14, 26).
        // The eight values cover the eight corners.
        for (int k = 0; k < 8; ++k) {
            const QPointF p = view->project(QVector3D((k & 1) ? 26 : 14, (k & 2) ? 26 : 14, (k & 4) ? 26 : 14));
            x0 = std::min(x0, p.x());
            y0 = std::min(y0, p.y());
            x1 = std::max(x1, p.x());
            y1 = std::max(y1, p.y());
        }
        return QRectF(QPointF(x0, y0), QPointF(x1, y1));
    }

    // Voxel point at the given eye-space offset from the cube centre.
    QVector3D aroundCentre(double dx, double dy, double dz) const
    {
        // Goes to eye space, adds the offset there and comes back to voxels, so a test can say
        // "nearer" or "to the side" without knowing how the volume is turned. A negative dz is
        // nearer to the eye.
        Matrix4x4d layerView;
        view->layerViewMatrix(layerView, 0);
        const Vector3d c = layerView.mapPoint(Vector3d(20, 20, 20));
        const Vector3d p = layerView.inverted().mapPoint(Vector3d(c.x + dx, c.y + dy, c.z + dz));
        return QVector3D(float(p.x), float(p.y), float(p.z));
    }

    // The colour and depth that the own target's frame buffer holds, read whole.
    void readGlInput(QImage &colour, std::vector<float> &depth)
    {
        // The results come back through references because ASSERT needs a function that returns
        // void. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, as a failure here would
        // otherwise end only this helper.
        RenderParams *params = view->ownBuffer();
        ASSERT_NE(params->framebuffer, nullptr);
        ASSERT_TRUE(view->makeGlCurrent());
        ASSERT_TRUE(params->framebuffer->bind());
        const int w = params->framebuffer->width(), h = params->framebuffer->height();
        // The channel order matches GL_BGRA bytes on a little-endian machine. Both reads take 4
        // bytes a pixel, so GL's default row alignment of 4 adds no padding and the rows lie back
        // to back.
        colour = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        depth.assign(size_t(w) * h, 0.0f);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, colour.bits());
        glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        // Undoes the bind and gives the context up, so the view's next pass finds neither held by
        // the test.
        params->framebuffer->release();
        view->doneGlCurrent();
    }

    // The order matters on destruction: the view goes first, then the volume it shows, then the
    // panel it points to.
    TestToolContext panel;
    std::unique_ptr<LoadedVolume> loaded;
    std::unique_ptr<ExposedView> view;
};

// Besides its coloured points, writes depth alone (colour masked off) in a wide point in front
// of the cube's centre: geometry that hides nothing the engine draws.
class DepthOnlyTool : public PointGLPaintTool {
public:
    using PointGLPaintTool::PointGLPaintTool;
    bool paintGL() override
    {
        // The result says whether something was drawn. It is passed on unchanged while the
        // occluder is off, so the class then behaves like its base.
        const bool coloured = PointGLPaintTool::paintGL();
        if (!occluderOn)
            return coloured;
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        drawGLPoint(occluder, Qt::white, 12.0f, nullptr);
        // The colour mask is context state and outlives this call; left off, it would blank
        // whatever is drawn later.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        return true;
    }
    QVector3D occluder;
    bool occluderOn = false;
};

// The plain mean of the three channels, from 0 to 255. For the white ramp it equals the
// brightness.
int grey(QRgb c) { return (qRed(c) + qGreen(c) + qBlue(c)) / 3; }

// Ties project() to the rendered image: if the two disagreed on scale, position or row order,
// bright pixels would appear outside the projected corners or dark ones inside.
TEST_F(RenderedCube, TheCubeShowsWhereItsCornersProject)
{
    const QImage image = frame();
    const QRectF cube = cubeRect();
    // Makes sure the quarter insets and the 6-pixel margin below are small against the cube; on a
    // tiny cube they would prove nothing.
    ASSERT_GT(cube.width(), 20.0);
    EXPECT_GT(grey(image.pixel(cube.center().toPoint())), 200);
    // Well inside the projected corners: bright; well outside: black.
    const QRect inside = cube.adjusted(cube.width() * 0.25, cube.height() * 0.25, -cube.width() * 0.25,
                                       -cube.height() * 0.25).toRect();
    // A quarter taken off each side leaves the middle half in both directions, and each of its
    // pixels must be bright.
    EXPECT_EQ(countPixels(image, inside, isBright), inside.width() * inside.height());
    const QRect outside = cube.adjusted(-6, -6, 6, 6).toRect();
    for (const QPoint &p : {outside.topLeft(), outside.topRight(), outside.bottomLeft(), outside.bottomRight()})
        EXPECT_LT(grey(image.pixel(p)), 20) << p.x() << "," << p.y();
    // The image lies where the engine's rows meet the widget's: no row flip.
    const QPointF high = view->project(QVector3D(20, 20, 20));
    EXPECT_GT(grey(image.pixel(high.toPoint())), 200);
}

// The ray through the projected centre of the cube must stop at the face it meets first, not at
// the centre. Which face that is depends on the default camera, so it is worked out here and not
// assumed.
TEST_F(RenderedCube, APickAtTheCentreLandsOnTheFrontFace)
{
    frame();
    // The face of the bright cube nearest the eye, at the middle of the view.
    Matrix4x4d layerView;
    ASSERT_TRUE(view->layerViewMatrix(layerView, 0));
    QVector3D front;
    int frontAxis = 0;
    double nearest = 1e9;
    // Tries the centres of the six faces and keeps the one with the smallest eye depth.
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {14.0f, 26.0f}) {
            QVector3D p(20, 20, 20);
            p[axis] = side;
            const double depth = layerView.mapPoint(Vector3d(p.x(), p.y(), p.z())).z;
            if (depth < nearest) {
                nearest = depth;
                front = p;
                frontAxis = axis;
            }
        }
    // Starting from -2 shows that the pick really wrote both values, since neither 0 nor -1 could
    // then be a leftover.
    int layer = -2, mask = -2;
    const QVector3D picked = view->pickVoxel(view->project(QVector3D(20, 20, 20)), -1, -1, &layer, &mask);
    ASSERT_TRUE(isFiniteVector(picked));
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_LE(std::fabs(picked[axis] - front[axis]), axis == frontAxis ? 1.0f : 0.5f)
            << axis << ": " << picked.x() << " " << picked.y() << " " << picked.z();
    EXPECT_EQ(layer, 0);
    EXPECT_EQ(mask, 0);
    EXPECT_FALSE(isFiniteVector(view->pickVoxel(QPointF(3, 3)))) << "empty space gives the invalid vector";
}

// The thread renders into the same target that painting uses. The image is blanked first and the
// view hidden, so the pixels checked at the end can have no other source.
TEST_F(RenderedCube, TheBackgroundRendererRendersTheOwnTargetFromItsThread)
{
    frame();
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A6}"));
    const QVector3D front = aroundCentre(-0.05, 0.0, -0.35);
    gl->points = {{front, Qt::red}};
    view->addPaintTool(gl);
    // The earlier frame() left the cube in this image, which would pass for the thread's work.
    view->ownBuffer()->image.fill(Qt::black);
    // Hidden, the view paints nothing itself: what the image shows comes from the thread.
    view->hide();
    view->startAsyncRender();
    EXPECT_EQ(view->renderState(), VolumeRenderView::RenderAsync);
    view->startAsyncRender(); // ignored while one runs
    // The macro keeps the event loop running while it waits, and the cast gives it two operands of
    // the same type.
    QTRY_COMPARE_WITH_TIMEOUT(view->renderState(), int(VolumeRenderView::RenderNormal), 20000);
    // The thread has to be finished before its error text and the image are read.
    view->waitAsyncRender();
    EXPECT_TRUE(view->asyncThread()->errorText().isEmpty());
    const QImage &image = view->ownBuffer()->image;
    // 6 pixels aside from the middle, away from the red marker.
    EXPECT_GT(grey(image.pixel(cubeRect().center().toPoint() + QPoint(6, 6))), 200) << "rendered by the thread";
    EXPECT_TRUE(isRed(image.pixel(view->project(front).toPoint()))) << "with the GL input drawn there";
    // The tool was added after the first frame(), so its one call belongs to the background
    // render; the ignored second start added none.
    EXPECT_EQ(gl->calls, 1);

    AsyncRenderThread orphan(nullptr);
    orphan.start();
    // Destroying a QThread that still runs is fatal, so the wait must succeed before the object
    // leaves scope.
    ASSERT_TRUE(orphan.wait(5000));
    EXPECT_EQ(orphan.errorText(), "Error: invalid thread parameters");
}

// An off-screen render turns its own target by 30 degrees about the y axis. The window's camera
// must come through unchanged, although the target stays the current one until it is deleted.
TEST_F(RenderedCube, OffscreenTargetsKeepTheirOwnCamera)
{
    frame();
    Matrix4x4d own;
    view->modelMatrix(own);
    RenderParams *target = view->createRenderParams(QSize(120, 90));
    QSignalSpy changed(view.get(), &VolumeRenderView::modelMatrixChanged);
    QImage out;
    view->renderOffscreen(out, target, AxisY, 30.0, false);
    ASSERT_EQ(out.size(), QSize(120, 90));
    EXPECT_GT(grey(out.pixel(60, 45)), 200) << "the cube in the middle of the off-screen frame";
    EXPECT_LT(grey(out.pixel(2, 2)), 20);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(view->currentBuffer(), target);
    // Deleting through the view lets it switch the current buffer back to its own, so it keeps no
    // pointer to the deleted target.
    view->deleteRenderParams(target);
    EXPECT_EQ(view->currentBuffer(), view->ownBuffer());
    Matrix4x4d back;
    view->modelMatrix(back);
    EXPECT_EQ(back, own) << "the own target's camera comes back";
    view->requestRender();
    EXPECT_GT(grey(frame().pixel(cubeRect().center().toPoint())), 200);
}

// Checks the depth test between the volume and tool geometry: one red point nearer than the cube,
// one beyond it, set slightly to either side so that they land on different pixels.
TEST_F(RenderedCube, GlGeometryInFrontShowsAndBehindIsHidden)
{
    const QImage plain = frame();
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A3}"));
    // Wide enough that the pixel to which the projected centre is rounded still lies within the
    // point.
    gl->radius = 3.0f;
    const QVector3D front = aroundCentre(-0.05, 0.0, -0.35);
    const QVector3D behind = aroundCentre(0.05, 0.0, 0.3);
    gl->points = {{front, Qt::red}, {behind, Qt::red}};
    view->addPaintTool(gl);
    view->requestRender();
    const QImage image = frame();
    const QPoint f = view->project(front).toPoint(), b = view->project(behind).toPoint();
    EXPECT_TRUE(isRed(image.pixel(f))) << "in front of the cube";
    EXPECT_FALSE(isRed(image.pixel(b))) << "behind the cube";
    EXPECT_GT(grey(image.pixel(b)), 200) << "the cube's colour";
    // Exact equality: a hidden point must leave no tint in the volume's colour.
    EXPECT_EQ(image.pixel(b), plain.pixel(b));

    // Points that leave the frame drawing nothing: a plain render again.
    gl->points.clear();
    view->requestRender();
    EXPECT_EQ(frame(), plain);
    EXPECT_FALSE(sceneHasOption(view->engineScene(), OptionInputImages));
}

// Skipping the GL pass when no GL tool exists must not be visible, so three frames are held
// against the same plain image: without a tool, with an idle one and after its removal.
TEST_F(RenderedCube, NoGlToolShowsWhatAnEmptyGlPassShowsAndOneAddedAfterABackgroundFrameDraws)
{
    const QImage plain = frame();
    EXPECT_FALSE(view->hasGlPaintTools());
    EXPECT_FALSE(sceneHasOption(view->engineScene(), OptionInputImages));
    // A background frame without a GL tool: the context goes to the thread and must come back.
    view->hide();
    view->startAsyncRender();
    QTRY_COMPARE_WITH_TIMEOUT(view->renderState(), int(VolumeRenderView::RenderNormal), 20000);
    view->waitAsyncRender();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A7}"));
    view->addPaintTool(gl);
    EXPECT_TRUE(view->hasGlPaintTools());
    view->requestRender();
    EXPECT_EQ(frame(), plain) << "a GL pass that draws nothing and no pass show the same";
    EXPECT_GE(gl->calls, 1) << "the pass runs again on the GUI thread";

    const QVector3D front = aroundCentre(-0.05, 0.0, -0.35);
    gl->points = {{front, Qt::red}};
    view->requestRender();
    EXPECT_TRUE(isRed(frame().pixel(view->project(front).toPoint())));
    // The pointer is not used again after the removal; the checks below look at the view and the
    // image.
    ASSERT_TRUE(view->removePaintTool(gl->toolId()));
    view->requestRender();
    EXPECT_EQ(frame(), plain) << "the tool gone, the pass is skipped and its input off";
    EXPECT_FALSE(sceneHasOption(view->engineScene(), OptionInputImages));
}

// Compares what the engine receives with a separate read of the frame buffer, bit for bit, so that
// a read-back that swaps, rounds or drops pixels is caught.
TEST_F(RenderedCube, TheGlPassHandsTheEngineTheColourAndDepthGlHolds)
{
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A8}"));
    gl->radius = 5.0f;
    // Points of many colours at many depths, in front of the cube and beside it.
    for (int i = 0; i < 60; ++i) {
        // t runs from 0 to 1 and spreads the points in width and depth. The hue step of 37 shares
        // no factor with 360, so the 60 points have 60 different hues.
        const double t = i / 59.0;
        gl->points.append({aroundCentre(-0.4 + 0.8 * t, 0.25 * std::sin(9.0 * t), -0.45 + 0.9 * t),
                           QColor::fromHsv((i * 37) % 360, 120 + (i * 13) % 136, 90 + (i * 29) % 166)});
    }
    view->addPaintTool(gl);
    // An odd pixel count, so that the read-back's last pixels are not a whole group of four.
    view->resize(203, 157);
    // The window system may apply the new size of a shown window later, so the test waits for it.
    QTRY_COMPARE(view->size(), QSize(203, 157));
    view->requestRender();
    frame();
    RenderParams *params = view->ownBuffer();
    ASSERT_EQ(params->image.size(), QSize(203, 157));
    ASSERT_TRUE(params->glInputDrawn);
    QImage colour;
    std::vector<float> depth;
    ASSERT_NO_FATAL_FAILURE(readGlInput(colour, depth));
    const int w = colour.width(), h = colour.height();

    EXPECT_EQ(params->colourInput, colour);
    ASSERT_EQ(params->depthInput.size(), int(depth.size()));
    EXPECT_EQ(std::memcmp(params->depthInput.constData(), depth.data(), depth.size() * sizeof(float)), 0);
    // A guard for the comparison above: two blank buffers would match as well, so the scene has to
    // show real variety in depth and colour.
    std::set<float> depths(depth.begin(), depth.end());
    EXPECT_GT(depths.size(), 30u) << "the points lie at many depths";
    std::set<QRgb> colours;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            colours.insert(colour.pixel(x, y));
    EXPECT_GT(colours.size(), 30u) << "in many colours";
}

// Runs one tool through a row of point sets and probes the same three places after each step. The
// places without a point matter as much as the drawn ones, because that is where pixels of an
// earlier frame would linger.
TEST_F(RenderedCube, TheInputFollowsTheToolsFromFrameToFrameAsGlHoldsIt)
{
    const QImage plain = frame();
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A9}"));
    gl->radius = 4.0f;
    view->addPaintTool(gl);
    const QVector3D left = aroundCentre(-0.4, -0.3, -0.4), right = aroundCentre(0.4, 0.3, -0.2);
    const QVector3D middle = aroundCentre(0.0, 0.05, -0.3);
    // Wide, then small elsewhere, then nothing twice, then small again: what one frame read
    // must not stay in the next, and a pass after passes that drew nothing starts clean.
    const struct {
        const char *name;
        QVector<QPair<QVector3D, QColor>> points;
    } steps[] = {
        {"wide", {{left, Qt::red}, {right, Qt::green}, {middle, Qt::blue}}},
        {"one in the middle", {{middle, Qt::yellow}}},
        {"none", {}},
        {"none again", {}},
        {"one on the left", {{left, Qt::cyan}}},
        {"one on the right", {{right, Qt::magenta}}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        gl->points = step.points;
        view->requestRender();
        const QImage shown = frame();
        RenderParams *params = view->ownBuffer();
        // Fatal, since the comparisons of the input buffers further down make sense only if the
        // flag agrees with the step.
        ASSERT_EQ(params->glInputDrawn, !step.points.isEmpty());
        EXPECT_EQ(sceneHasOption(view->engineScene(), OptionInputImages), !step.points.isEmpty());
        QImage colour;
        std::vector<float> depth;
        ASSERT_NO_FATAL_FAILURE(readGlInput(colour, depth));
        for (const QVector3D &p : {left, right, middle}) {
            const QPoint at = view->project(p).toPoint();
            const bool drawnHere =
                std::any_of(step.points.begin(), step.points.end(), [&](const auto &q) { return q.first == p; });
            EXPECT_EQ(qAlpha(colour.pixel(at)) != 0, drawnHere) << at.x() << "," << at.y();
            // In front of everything a point shows as GL drew it; where none is, the volume.
            EXPECT_EQ(shown.pixel(at), drawnHere ? colour.pixel(at) : plain.pixel(at)) << at.x() << "," << at.y();
        }
        // With nothing drawn the input is off, so the content of its buffers is not checked.
        if (step.points.isEmpty())
            continue;
        EXPECT_EQ(params->colourInput, colour);
        ASSERT_EQ(params->depthInput.size(), int(depth.size()));
        EXPECT_EQ(std::memcmp(params->depthInput.constData(), depth.data(), depth.size() * sizeof(float)), 0);
    }
}

// Geometry that writes depth but no colour must not cut rays short, or it would punch a hole into
// the volume. The marker stays on in both frames, so the input is active each time and the
// occluder is the one difference.
TEST_F(RenderedCube, DepthWithoutColourHidesNothingAndIsNotHandedOn)
{
    auto *gl = new DepthOnlyTool(QStringLiteral("{00000000-0000-0000-0000-0000000000AA}"));
    const QVector3D marker = aroundCentre(-0.3, -0.3, -0.4);
    gl->points = {{marker, Qt::red}};
    // Placed nearer than the cube on the view axis, where a stopped ray would be plainly visible.
    gl->occluder = aroundCentre(0.0, 0.0, -0.45);
    view->addPaintTool(gl);
    view->requestRender();
    const QImage markerOnly = frame();
    ASSERT_TRUE(isRed(markerOnly.pixel(view->project(marker).toPoint())));

    gl->occluderOn = true;
    view->requestRender();
    const QImage withDepthOnly = frame();
    const QPoint centre = view->project(gl->occluder).toPoint();
    QImage colour;
    std::vector<float> depth;
    ASSERT_NO_FATAL_FAILURE(readGlInput(colour, depth));
    const int w = colour.width();
    // These two checks prove that the case has come about: no colour, yet a depth nearer than the
    // far value.
    ASSERT_EQ(colour.pixel(centre), 0u);
    ASSERT_LT(depth[size_t(centre.y()) * w + centre.x()], 1.0f) << "GL holds the colourless point's depth";
    EXPECT_EQ(withDepthOnly, markerOnly) << "the engine stops rays only where GL drew colour";
    const RenderParams *params = view->ownBuffer();
    EXPECT_EQ(params->colourInput, colour);
    // The depths are compared where GL drew colour. Elsewhere the engine's copy may differ from
    // the frame buffer, as the depth of a colourless pixel has no effect.
    for (int i = 0; i < params->depthInput.size(); ++i) {
        if (reinterpret_cast<const QRgb *>(colour.constBits())[i] != 0)
            ASSERT_EQ(params->depthInput[i], depth[size_t(i)]) << "pixel " << i;
    }
}

// The red parent shines through wherever the view leaves a pixel unpainted, so no red may appear
// inside the view in its three states: with a frame, with a message and without a model.
TEST_F(RenderedCube, TheViewCoversItsWholeRectangleOverAColouredParent)
{
    QWidget parent;
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, Qt::red);
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    parent.resize(260, 200);
    view->hide();
    // Setting a parent hides a widget, so the view has to be shown again afterwards.
    view->setParent(&parent);
    view->setGeometry(30, 20, 200, 160);
    view->show();
    parent.show();
    // No early return: the view must leave its parent before the parent deletes it.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const QRect inside = view->geometry();
    const QImage shown = parent.grab().toImage();
    EXPECT_EQ(countPixels(shown, inside, isRed), 0) << "with a frame";
    // cubeRect() is in the view's coordinates; the view's position shifts it into the parent's
    // image.
    EXPECT_GT(grey(shown.pixel(inside.topLeft() + cubeRect().center().toPoint())), 200);
    EXPECT_GT(countPixels(shown, QRect(0, 0, 260, 20), isRed), 0) << "the parent around it";

    view->setMessageText(QStringLiteral("No volume"));
    EXPECT_EQ(countPixels(parent.grab().toImage(), inside, isRed), 0) << "with a message";
    view->setMessageText(QString());
    view->setVolumeModel(nullptr, nullptr, 0);
    EXPECT_EQ(countPixels(parent.grab().toImage(), inside, isRed), 0) << "without a model";
    view->setParent(nullptr);
}

// The preset is dimmed without a request, so darker pixels mark exactly the area that was rendered
// again.
TEST_F(RenderedCube, RectangleRequestsRecastOnlyTheirUnion)
{
    const QImage before = frame();
    const QPoint c = cubeRect().center().toPoint();
    changePresetSilently(2);
    view->requestRender(QRect(c.x() - 10, c.y() - 10, 6, 6));
    view->requestRender(QRect(c.x() + 2, c.y() + 2, 6, 6));
    const QImage after = frame();
    // The requests cover -10 to -5 and +2 to +7 about the middle, so their union runs from -10 to
    // +7, 18 pixels. Its centre and its top right corner lie in neither request.
    const QRect united(c.x() - 10, c.y() - 10, 18, 18);
    EXPECT_LT(grey(after.pixel(united.center())), grey(before.pixel(united.center())) - 50) << "recast";
    EXPECT_LT(grey(after.pixel(united.topRight())), grey(before.pixel(united.topRight())) - 50)
        << "the union holds what neither rectangle does";
    const QPoint outside(c.x() + 12, c.y());
    EXPECT_EQ(after.pixel(outside), before.pixel(outside)) << "outside the union the old preset stays";

    view->requestRender(QRect());
    const QImage whole = frame();
    EXPECT_LT(grey(whole.pixel(outside)), grey(before.pixel(outside)) - 50) << "an invalid rectangle recasts all";
}

// A redraw request lets the view keep the rendered volume and cast again only where the GL input
// differs. The silently dimmed preset would darken the probe if its ray were cast again.
TEST_F(RenderedCube, AMarkerChangeAloneRecastsOnlyChangedInput)
{
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A4}"));
    const QVector3D front = aroundCentre(-0.05, 0.0, -0.35);
    gl->points = {{front, Qt::red}};
    view->addPaintTool(gl);
    view->requestRender();
    const QImage before = frame();
    // Beside the marker, on the cube, where the input is the same in both frames.
    const QPoint c = cubeRect().center().toPoint() + QPoint(6, 6);
    changePresetSilently(2);
    view->requestRedraw();
    const QImage after = frame();
    EXPECT_EQ(after.pixel(c), before.pixel(c)) << "unchanged input keeps its pixels";
    EXPECT_TRUE(isRed(after.pixel(view->project(front).toPoint())));
}

// Moves a face through the tool's own step instead of setting the matrix, and expects volume and
// geometry to be cut at the same plane, x = 20.
TEST_F(RenderedCube, ClippingHidesVolumeAndGeometryBeyondAMovedFace)
{
    ClippingBoxTool boxTool(&panel);
    view->addPaintTool(boxTool.createPaintTool());
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000A5}"));
    const QVector3D low = aroundCentre(-0.1, 0.0, -0.35), high = aroundCentre(0.1, 0.0, -0.35);
    // The offsets are made in eye space, so these two checks confirm that they fall on either side
    // of voxel x = 20 with a clear margin.
    ASSERT_LT(low.x(), 18.0f);
    ASSERT_GT(high.x(), 22.0f);
    gl->points = {{low, Qt::red}, {high, Qt::green}};
    view->addPaintTool(gl);
    panel.setCurrentTool(&boxTool);
    view->requestRender();
    const QImage before = frame();
    ASSERT_TRUE(view->ClippingBoxView::isEnabled());
    const QPoint lowPixel = view->project(low).toPoint(), highPixel = view->project(high).toPoint();
    ASSERT_TRUE(isRed(before.pixel(lowPixel)));
    ASSERT_TRUE(isGreen(before.pixel(highPixel)));
    const QPoint cubeLow = view->project(QVector3D(17, 20, 20)).toPoint();
    const QPoint cubeHigh = view->project(QVector3D(23, 20, 20)).toPoint();
    ASSERT_GT(grey(before.pixel(cubeLow)), 200);

    // The x = 0 face moved in to x = 20 by the tool's own face step.
    auto *boxPaint = qobject_cast<ClippingBoxPaintTool *>(view->findPaintTool(ClippingBoxPaintTool::id));
    ASSERT_NE(boxPaint, nullptr);
    boxPaint->setHoveredFace(4);
    // The face starts at -1.5 and must reach 20, a way of 21.5. The sign is negative because the
    // step counts outward and this one goes into the box.
    ASSERT_TRUE(ClippingBoxTool::moveFace(view.get(), boxPaint, -21.5));
    // The box matrix maps the unit cube to the box, so the origin maps to the low corner.
    ASSERT_NEAR(view->boxMatrix().mapPoint(Vector3d(0, 0, 0)).x, 20.0, 1e-9);
    view->requestRender();
    const QImage after = frame();
    EXPECT_LT(grey(after.pixel(cubeLow)), 20) << "the volume beyond the face shows background";
    EXPECT_GT(grey(after.pixel(cubeHigh)), 200);
    EXPECT_FALSE(isRed(after.pixel(lowPixel))) << "GL geometry is clipped too";
    EXPECT_TRUE(isGreen(after.pixel(highPixel)));
    panel.setCurrentTool(nullptr);
}

// Layers on a CUDA device take the GL input through pixel-pack buffers when the GL driver shares
// them with the device, and from host memory when it refuses them; a frame buffer's colour texture
// can be handed on as it is, its combined depth-stencil attachment cannot.
TEST(VolumeRenderViewOnCuda, TheGlInputReachesTheEngineThroughPixelBuffersOrHostMemory)
{
    // The type of device 1 is asked for only if there is such a device, thanks to the order of the
    // two conditions.
    if (deviceGetCount() < 2 || deviceGetType(1) != DeviceCuda)
        GTEST_SKIP() << "no CUDA device on this machine: the GL input of device layers cannot be checked";
    std::unique_ptr<VolumeModel> model = makeVolumeModel(
        40, 40, 40, [](int x, int y, int z) { return (x >= 14 && x < 26 && y >= 14 && y < 26 && z >= 14 && z < 26) ? 1000 : 0; },
        0, 4095, 1);
    ASSERT_TRUE(model);
    // The rest of the test is about a volume that lives on device 1, so this must hold before
    // anything is rendered.
    ASSERT_EQ(volumeGetDevice(model->volume()), 1);
    TestToolContext panel;
    ExposedView view(nullptr, nullptr, nullptr, ProjectionPerspective);
    view.resize(200, 160);
    view.setToolContext(&panel);
    view.setInfoOverlayVisible(false);
    view.setLayerCount(1);
    view.setVolumeModel(model.get(), nullptr, 0);
    ASSERT_TRUE(view.resetModelMatrix());
    const RenderConfig greyLevels = createGreyLevelConfig();
    const WindowLevel window(0.0f, 200.0f, 0.0f);
    view.applyRenderConfig(0, 0, &greyLevels, &window, 255);
    // A red point in front of the cube's centre.
    Matrix4x4d layerView;
    ASSERT_TRUE(view.layerViewMatrix(layerView, 0));
    const Vector3d c = layerView.mapPoint(Vector3d(20, 20, 20));
    const Vector3d front = layerView.inverted().mapPoint(Vector3d(c.x, c.y, c.z - 0.45));
    const QVector3D marker(float(front.x), float(front.y), float(front.z));
    auto *gl = new PointGLPaintTool(QStringLiteral("{00000000-0000-0000-0000-0000000000B1}"));
    gl->radius = 4.0f;
    gl->points = {{marker, Qt::red}};
    view.addPaintTool(gl);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.requestRender();
    const QImage shown = view.grab().toImage();

    RenderParams *params = view.ownBuffer();
    ASSERT_NE(params->framebuffer, nullptr);
    ASSERT_TRUE(params->glInputDrawn);
    EXPECT_TRUE(isRed(shown.pixel(view.project(marker).toPoint()))) << "the GL input is composited";
    // A corner region of the bright cube, away from the marker, so it shows that the volume itself
    // was rendered.
    const QPointF beside = view.project(QVector3D(16, 16, 16));
    EXPECT_GT(grey(shown.pixel(beside.toPoint())), 200) << "the device renders the cube";

    ASSERT_TRUE(view.makeGlCurrent());
    ASSERT_TRUE(params->framebuffer->bind());
    const int w = params->framebuffer->width(), h = params->framebuffer->height();
    QImage colour(w, h, QImage::Format_ARGB32_Premultiplied);
    std::vector<float> depth(size_t(w) * h);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, colour.bits());
    glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    const RenderScene *scene = view.engineScene();
    // Taken from the current context, so it has to come after makeGlCurrent().
    QOpenGLExtraFunctions *x = QOpenGLContext::currentContext()->extraFunctions();
    // One row for colour and one for depth. The names and kinds are copied here and keep what the
    // frame bound, while the scene pointer further down shows later bindings.
    const struct {
        const char *name;
        GLuint buffer;
        unsigned sourceName;
        int sourceKind;
        const void *held;   // what GL holds
        const void *inHost; // the host copy of the host-memory path
    } inputs[] = {
        {"colour", params->colourPixelBuffer, scene->glColorName, scene->glColorKind, colour.constBits(),
         params->colourInput.constBits()},
        {"depth", params->depthPixelBuffer, scene->glDepthName, scene->glDepthKind, depth.data(),
         params->depthInput.constData()},
    };
    // Both kinds take 4 bytes a pixel: four colour channels or one float.
    const size_t bytes = size_t(w) * h * 4;
    for (const auto &in : inputs) {
        SCOPED_TRACE(in.name);
        if (!in.buffer) {
            // A GL driver that shares no buffer with the device: the input stays in host memory.
            EXPECT_EQ(in.sourceName, 0u);
            EXPECT_EQ(std::memcmp(in.inHost, in.held, bytes), 0);
            continue;
        }
        EXPECT_EQ(in.sourceName, in.buffer);
        EXPECT_EQ(in.sourceKind, int(GlBuffer));
        x->glBindBuffer(GL_PIXEL_PACK_BUFFER, in.buffer);
        const void *packed = x->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT);
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(std::memcmp(packed, in.held, bytes), 0) << "the pack buffer holds what GL drew";
        // Unmapping works on the buffer bound to the target, so it has to come before the unbind.
        // A pack buffer left bound would make later pixel reads write into it instead of into
        // memory.
        x->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        x->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    params->framebuffer->release();
    view.doneGlCurrent();

    params->glColourAttached = true;
    // The driver may refuse to share the texture, so its name and kind are checked only after a
    // successful bind.
    if (view.bindGlInput(params)) {
        EXPECT_EQ(scene->glColorName, params->framebuffer->texture());
        EXPECT_EQ(scene->glColorKind, int(GlTexture2D));
    }
    params->glDepthAttached = true;
    EXPECT_FALSE(view.bindGlInput(params)) << "the combined depth-stencil attachment is refused";
    // With both flags off the input must fall back to its earlier path, which shows that the
    // refused bind above did no lasting harm.
    params->glColourAttached = params->glDepthAttached = false;
    EXPECT_TRUE(view.bindGlInput(params));
    if (params->colourPixelBuffer) {
        EXPECT_EQ(scene->glColorName, params->colourPixelBuffer) << "bound again as a pixel buffer";
        EXPECT_EQ(scene->glColorKind, int(GlBuffer));
    }
}

// The bounds are three minima followed by three maxima, as inclusive voxel indices: 14 to 25. The
// model bounds add 1.5 at both ends, giving 12.5 and 26.5.
TEST_F(RenderedCube, FitToModelFollowsTheVisibleVoxelsAndKeepsTheBoxWhenNoneIs)
{
    ClippingBoxTool boxTool(&panel);
    boxTool.setDefaultView(view.get());
    view->resetBox();
    int bounds[6];
    ASSERT_TRUE(view->visibleVoxelBounds(bounds));
    EXPECT_EQ(bounds[0], 14);
    EXPECT_EQ(bounds[5], 25);
    double model[6];
    ASSERT_TRUE(view->modelBounds(model));
    EXPECT_DOUBLE_EQ(model[0], 12.5);
    EXPECT_DOUBLE_EQ(model[3], 26.5);

    // Opacity 0 makes even the bright cube invisible, so there are no bounds to fit to.
    applyPreset(0);
    const Matrix4x4d box = view->boxMatrix();
    EXPECT_FALSE(view->visibleVoxelBounds(bounds)) << "nothing is visible";
    // Triggers the tool's second action, as a click would. The box must stay as it was instead of
    // collapsing to an empty one.
    boxTool.actions().value(1)->trigger();
    EXPECT_EQ(view->boxMatrix(), box) << "Fit to model changes nothing";
}

} // namespace

// Checks the frame rate twice: the figure must be plausible for the frames really painted, and the
// line drawn in the image must be the one the view reports.
TEST_F(RenderedCube, TheFrameRateLineShowsFramesOfTheLastSecondAsTheViewDrawsIt)
{
    view->setInfoOverlayVisible(true);
    // Frames as quick as the view renders them, most of them a cached frame recast for nothing.
    QElapsedTimer clock;
    clock.start();
    int frames = 0;
    // 1.5 seconds is longer than the one second that the figure covers, so a full second of frames
    // lies behind it.
    while (clock.elapsed() < 1500) {
        view->requestRender();
        // repaint() paints before it returns, unlike update(), which may merge several requests
        // into one frame. One pass of the loop is therefore one frame.
        view->repaint();
        ++frames;
    }
    const QStringList lines = view->shownCornerTexts(1);
    // value(0) gives an empty string when no line matches, which the next check reports together
    // with the lines that were there.
    const QString fpsLine = lines.filter(QStringLiteral("FPS: ")).value(0);
    ASSERT_FALSE(fpsLine.isEmpty()) << lines.join(QLatin1Char('|')).toStdString();
    bool number = false;
    // The prefix "FPS: " is five characters long, and the number follows it.
    const double fps = fpsLine.mid(5).toDouble(&number);
    ASSERT_TRUE(number) << fpsLine.toStdString();
    EXPECT_GT(fps, 0.0);
    // The figure may not exceed the screen's refresh rate, with 60 as the least limit; the 0.01
    // allows for the rounding of the printed number.
    EXPECT_LE(fps, double(std::max(60.0, double(view->screen()->refreshRate()))) + 0.01) << fps;
    EXPECT_LE(fps, double(frames)) << fps;

    // As the user sees it: the grab shows these lines, not another figure.
    const QImage shown = view->grab().toImage();
    // The lines are read after the grab, since the grab paints a frame of its own and may change
    // the figure.
    EXPECT_EQ(cornerTextMismatches(shown, view.get(), 1, view->shownCornerTexts(1)), 0);
    QStringList other = view->shownCornerTexts(1);
    other.replaceInStrings(QRegularExpression(QStringLiteral("^FPS: .*")), QStringLiteral("FPS: 665336.00"));
    // The counter-check: with another figure in the line the comparison must find differences,
    // which proves that it can.
    EXPECT_GT(cornerTextMismatches(shown, view.get(), 1, other), 0);
}
