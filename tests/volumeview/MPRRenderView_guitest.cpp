/*
 * Drives real slice views with synthetic wheel, mouse and key events and checks their matrices,
 * picked voxels and grabbed pixels. One fixture serves the geometry tests with a wide series, the
 * other shows a loaded CT volume for the picture tests. A picture takes one of two roads: with an
 * identity view transform the engine's image is shown, while a zoomed or shifted view cuts the
 * slice itself into a cached frame. Many tests compare a view with a history against a fresh one
 * pixel by pixel, so both need the same size, plane, window and hidden overlay text.
 */
#include "tests/support/VolumeTestModels.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "engine/PlaneFrame.h"
#include "engine/VolumeEngine.h"
#include "presets/BuiltinPresets.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/tools/BasePaintTool.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace zxtest;

namespace {

// The angle is in eighths of a degree, as Qt counts it, so 120 is one notch. sendEvent delivers
// synchronously: the view has handled the wheel when this returns.
void sendWheel(QWidget *widget, const QPoint &pos, const QPoint &angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent wheel(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// The model-view that looks along the volume's z axis with its centre at eye depth 0.
void lookAlongZ(MPRRenderView &view)
{
    // The reset comes first because navigating starts from the matrix in place and leaves it alone
    // when the point is already at depth 0.
    view.setModelMatrix(Matrix4x4d());
    view.navigateToModelPoint(QVector3D(0, 0, 0));
}

// Each test starts with a 200 by 200 view that has a tool context but no layer. Tests that need a
// volume call loadWideSeries themselves.
class MPRRenderViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<MPRRenderView>();
        view->resize(200, 200);
        view->setToolContext(&panel);
    }

    // A series of 201 x 8 pixels of 2.5 mm and 5 slices 2.5 mm apart: 500 mm wide.
    void loadWideSeries()
    {
        series = makeSeriesVolumeModel(201, 8, 5, 2.5, 2.5, [](int x, int, int z) { return x + 10 * z; });
        ASSERT_TRUE(series.model);
        // The extent is counted between voxel centres: (201 - 1) * 2.5 = 500 mm. One slice of 2.5
        // mm is therefore 0.005 of it, the step the wheel tests expect.
        ASSERT_DOUBLE_EQ(series.model->volumeExtent(), 500.0);
        ASSERT_DOUBLE_EQ(series.model->sliceSpacing(), 2.5);
        view->setLayerCount(1);
        view->setVolumeModel(series.model.get(), nullptr, 0);
        ASSERT_EQ(view->volumeModel(0), series.model.get());
        lookAlongZ(*view);
    }

    // Members are destroyed in reverse order, so the view goes before the model and the tool
    // context it was given pointers to.
    TestToolContext panel;
    SeriesModel series;
    std::unique_ptr<MPRRenderView> view;
};

using MPRRenderView_ = MPRRenderViewFixture;

TEST_F(MPRRenderView_, WithoutALayerNothingRendersAndTheGeometryIsEmpty)
{
    EXPECT_FALSE(view->resetModelMatrix());
    EXPECT_DOUBLE_EQ(view->spacing(), -1.0);
    EXPECT_TRUE(view->layerScreenRect(0, false).isEmpty());
    EXPECT_TRUE(view->layerSliceSize(0, 1.0, false).isEmpty());
    double box[6];
    EXPECT_FALSE(view->layerBox(0, false, box));
    EXPECT_TRUE(sceneHasOption(view->engineScene(), OptionPlane));
    EXPECT_TRUE(sceneHasOption(view->engineScene(), OptionCutDepth));
    EXPECT_FLOAT_EQ(view->nearPlane(), 1.0f);
    EXPECT_FLOAT_EQ(view->farPlane(), 2.0f);
    view->rebuildOverlayText();
    // With no volume there is no slice thickness to show, so the line gives the 50 mm the slab
    // starts with.
    EXPECT_TRUE(view->shownCornerTexts(2).contains("Thickness: 50.00 mm"));
}

TEST_F(MPRRenderView_, TheSameTransformEmitsNothingAndFlipsFollowTheirFlags)
{
    QSignalSpy projection(view.get(), &VolumeRenderView::imageProjectionChanged);
    view->setViewTransform(QTransform());
    EXPECT_EQ(projection.count(), 0);
    view->setViewTransform(QTransform::fromScale(2, 2));
    EXPECT_EQ(projection.count(), 1);
    view->setViewTransform(QTransform::fromScale(2, 2));
    EXPECT_EQ(projection.count(), 1);
    // Back to identity, because the flip checks below compare whole transforms.
    view->setViewTransform(QTransform());

    view->setFlipped(1, false);
    EXPECT_TRUE(view->viewTransform().isIdentity()) << "an unflipped view is not mirrored";
    view->setFlipped(1, true);
    EXPECT_TRUE(view->isFlipped(1));
    // Index 1 mirrors x and index 0, further down, mirrors y. Setting a flag that is already set
    // must not multiply the mirror in again, which would undo it.
    EXPECT_EQ(view->viewTransform(), QTransform::fromScale(-1, 1));
    view->setFlipped(1, true);
    EXPECT_EQ(view->viewTransform(), QTransform::fromScale(-1, 1)) << "flipped once only";
    view->setFlipped(0, true);
    EXPECT_EQ(view->viewTransform(), QTransform::fromScale(-1, -1));
    EXPECT_FALSE(view->isFlipped(5));
    view->resetZoom();
    EXPECT_TRUE(view->viewTransform().isIdentity());
    EXPECT_FALSE(view->isFlipped(0) || view->isFlipped(1));
}

TEST_F(MPRRenderView_, PointsWithinAMillionthOfTheBoundsSnapOntoThem)
{
    loadWideSeries();
    // Floats just below 7 lie about 4.8e-7 apart, so 7 - 4e-7 rounds to the neighbour of 7 and not
    // to 7 itself. The assertion below makes sure of that, as the snap would otherwise have
    // nothing to do.
    const QVector3D near(1e-7f, 7.0f - 4e-7f, 1e-5f);
    ASSERT_NE(near.y(), 7.0f);
    const QVector3D snapped = view->snapToVolumeBounds(0, near);
    EXPECT_EQ(snapped.x(), 0.0f);
    EXPECT_EQ(snapped.y(), 7.0f);
    EXPECT_EQ(snapped.z(), 1e-5f) << "a hundred-thousandth is kept";
    // x is already on the upper bound, y lies halfway and must stay, and z comes from just outside
    // the volume.
    EXPECT_EQ(view->snapToVolumeBounds(0, QVector3D(200.0f, 3.5f, -1e-7f)), QVector3D(200.0f, 3.5f, 0.0f));
}

TEST_F(MPRRenderView_, AWheelNotchStepsOneSliceAndNotchesBeforeAPaintAddUp)
{
    loadWideSeries();
    sendWheel(view.get(), QPoint(100, 100), QPoint(0, 120));
    // One slice over the extent is 2.5 / 500 = 0.005, and a positive notch moves towards negative
    // z. The step is only noted here and reaches the matrix with the next paint.
    EXPECT_NEAR(view->pendingTranslation()[2], -0.005, 1e-12);
    sendWheel(view.get(), QPoint(100, 100), QPoint(0, 120));
    EXPECT_NEAR(view->pendingTranslation()[2], -0.010, 1e-12) << "two notches before a paint move two slices";

    // The next frame moves the plane by both steps along the viewing axis.
    Matrix4x4d before;
    // Read before the window is shown, since the first paint already uses up the pending steps.
    view->modelMatrix(before);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->grab();
    Matrix4x4d after;
    view->modelMatrix(after);
    EXPECT_NEAR(after(2, 3) - before(2, 3), -0.010, 1e-9);
    // Once applied, the steps must be cleared, or every further paint would move the plane again.
    EXPECT_DOUBLE_EQ(view->pendingTranslation()[2], 0.0);
}

TEST_F(MPRRenderView_, HorizontalWheelsDoNothingEvenForATool)
{
    loadWideSeries();
    RecordingTool tool(&panel);
    // The tool would swallow any wheel offered to it, so a count of 0 shows that the view drops
    // horizontal wheels before asking the tool.
    tool.consumeWheels = true;
    panel.setCurrentTool(&tool);
    const double zoom = view->zoom();
    sendWheel(view.get(), QPoint(100, 100), QPoint(120, 0));
    sendWheel(view.get(), QPoint(100, 100), QPoint(120, 0), Qt::ControlModifier);
    EXPECT_EQ(tool.wheels, 0);
    EXPECT_DOUBLE_EQ(view->zoom(), zoom);
    EXPECT_DOUBLE_EQ(view->pendingTranslation()[2], 0.0);
    // The tool lives on this function's stack while the panel belongs to the fixture, so the
    // pointer is cleared before the tool goes.
    panel.setCurrentTool(nullptr);
}

TEST_F(MPRRenderView_, ControlWheelZoomsAboutTheCursor)
{
    loadWideSeries();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->grab();
    const QPoint cursor(150, 60);
    // The voxel under the cursor is the fixed point of the zoom: picking there again and
    // projecting the voxel back must both agree with it afterwards.
    const QVector3D under = view->pickVoxel(cursor);
    sendWheel(view.get(), cursor, QPoint(0, 120), Qt::ControlModifier);
    EXPECT_NEAR(view->zoom(), 1.05, 1e-12);
    const QVector3D still = view->pickVoxel(cursor);
    EXPECT_NEAR(still.x(), under.x(), 1e-3);
    EXPECT_NEAR(still.y(), under.y(), 1e-3);
    const QPointF back = view->project(under);
    EXPECT_NEAR(back.x(), cursor.x(), 1e-3);
    EXPECT_NEAR(back.y(), cursor.y(), 1e-3);
    sendWheel(view.get(), cursor, QPoint(0, -240), Qt::ControlModifier);
    // Two notches down divide by 1.05 twice, so the zoom ends at 1.05 / 1.1025, about 0.952, and
    // not at a value reached by subtracting.
    EXPECT_NEAR(view->zoom(), 1.05 / (1.05 * 1.05), 1e-12);
}

TEST_F(MPRRenderView_, MiddleDragsZoomWithControlAndPanWithShiftPastAConsumingTool)
{
    loadWideSeries();
    RecordingTool tool(&panel);
    // A tool that takes every move would block the drag if it were asked first.
    tool.consumeMoves = true;
    panel.setCurrentTool(&tool);
    const QVector2D pan = view->pan();
    QTest::mousePress(view.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
    sendMouse(view.get(), QEvent::MouseMove, QPoint(110, 90), Qt::NoButton, Qt::MiddleButton);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0) << "a plain middle drag changes nothing";
    EXPECT_EQ(view->pan(), pan);
    EXPECT_EQ(tool.moves, 0) << "the middle button is tested before the tool";

    sendMouse(view.get(), QEvent::MouseMove, QPoint(110, 80), Qt::NoButton, Qt::MiddleButton,
              Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NEAR(view->zoom(), 1.05, 1e-12) << "Control wins over Shift";
    const double zoom = view->zoom();
    sendMouse(view.get(), QEvent::MouseMove, QPoint(120, 80), Qt::NoButton, Qt::MiddleButton, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(view->zoom(), zoom);
    // The pan counts the 10 pixels since the last move, not the 20 since the press. At zoom 1.05 a
    // 200 pixel wide view gives 10 / 210, about 0.048, and dragging right lowers the value.
    EXPECT_NEAR(view->pan().x(), pan.x() - 10.0 / (200 * zoom), 1e-6);
    QTest::mouseRelease(view.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(120, 80));

    sendMouse(view.get(), QEvent::MouseMove, QPoint(125, 80), Qt::NoButton, Qt::NoButton);
    // This is the first move with the middle button up, so it is also the first the tool sees.
    EXPECT_EQ(tool.moves, 1) << "other moves go to the tool";
    panel.setCurrentTool(nullptr);
}

TEST_F(MPRRenderView_, ChildViewsShareTheLayersAndKeepTheirOwnCamera)
{
    loadWideSeries();
    // The second view is built on the first one's engine scene. It is a local, so it is gone
    // before the fixture destroys the view that scene came from.
    MPRRenderView coronal(nullptr, view->engineScene());
    coronal.resize(200, 200);
    coronal.setLayerCount(1);
    coronal.setVolumeModel(series.model.get(), nullptr, 0);
    EXPECT_EQ(sceneGetLayerVolume(coronal.engineScene(), 0), series.model->volume());
    Matrix4x4d turned;
    matrixRotation(&turned, AxisX, -M_PI / 2.0);
    coronal.setModelMatrix(turned);
    Matrix4x4d axialView, coronalView;
    ASSERT_TRUE(view->layerViewMatrix(axialView, 0));
    ASSERT_TRUE(coronal.layerViewMatrix(coronalView, 0));
    EXPECT_NE(axialView, coronalView);
    Matrix4x4d axialModelView;
    view->modelMatrix(axialModelView);
    // A quarter turn about x would put cos 90° = 0 into this element, so a 1 shows that the
    // rotation stayed in the coronal view's own camera.
    EXPECT_EQ(axialModelView(1, 1), 1.0) << "the axial camera is untouched";
}

TEST_F(MPRRenderView_, NavigatingToAPointAtDepthZeroKeepsTheMatrixButSignals)
{
    loadWideSeries();
    Matrix4x4d before;
    view->modelMatrix(before);
    QSignalSpy changed(view.get(), &VolumeRenderView::modelMatrixChanged);
    // Cleared by hand so that only the navigation below can have set it again.
    view->ownBuffer()->renderRequested = false;
    // Under the identity set by loadWideSeries, a model point with z = 0 is at eye depth 0
    // already, whatever its x and y. Listeners still need the signal, since the point itself is
    // new.
    view->navigateToModelPoint(QVector3D(0.2f, -0.1f, 0.0f));
    Matrix4x4d after;
    view->modelMatrix(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(view->ownBuffer()->renderRequested);

    view->navigateToLayerPoint(QVector3D(100, 4, 2), 0);
    view->modelMatrix(after);
    Matrix4x4d layerView;
    view->layerViewMatrix(layerView, 0);
    // The point is given in voxel indices of the layer, so the check maps it through the layer's
    // own view matrix: after navigating, the plane must pass through it.
    EXPECT_NEAR(layerView.mapPoint(Vector3d(100, 4, 2)).z, 0.0, 1e-9);
}

TEST_F(MPRRenderView_, TheIdentityTransformShowsTheEngineImageUnchanged)
{
    loadWideSeries();
    RenderConfig grey = createGreyLevelConfig();
    const WindowLevel window(100.0f, 200.0f, 0.0f);
    view->applyRenderConfig(0, 0, &grey, &window, 255);
    ASSERT_EQ(view->layerWindows().size(), 1);
    QImage engine(200, 200, QImage::Format_ARGB32_Premultiplied);
    // A flat colour stands in for the engine's frame, so any resampling, window or blending
    // applied on the way would show in the comparison.
    engine.fill(qRgb(10, 200, 30));
    QImage shown(200, 200, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::black);
    {
        // The painter must end before the image is compared, hence the block of its own.
        QPainter painter(&shown);
        view->drawImage(&painter, &engine);
    }
    EXPECT_EQ(shown, engine);
    EXPECT_TRUE(view->cachedFrame().isNull()) << "no slice was cut";
}

TEST_F(MPRRenderView_, ColourTablesRampThroughTheWindowToTheFullColourTimesOpacity)
{
    // The table holds three entries per value, red first, so value v starts at 3 * v. A window
    // centred on 100 and 200 wide ramps from 0 to 200: at 100 it gives 255 / 2 = 127.5, rounded to
    // 128. Layer 0 writes red, layer 1 below writes green.
    const QVector<int> table = view->layerColourLut(0, 0, 255, WindowLevel(100.0f, 200.0f, 0.0f));
    ASSERT_EQ(table.size(), 256 * 3);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[3 * 100], 128) << "half the red, rounded";
    EXPECT_EQ(table[3 * 100 + 1], 0);
    for (int v : {200, 230, 255})
        EXPECT_EQ(table[3 * v], 255) << v;

    // Width 0 leaves no ramp to divide by: values below the centre give 0, the centre itself and
    // all above give full colour.
    const QVector<int> step = view->layerColourLut(1, 0, 255, WindowLevel(100.0f, 0.0f, 0.0f));
    EXPECT_EQ(step[3 * 99 + 1], 0);
    EXPECT_EQ(step[3 * 100 + 1], 255) << "a window of width 0 is a step";
    EXPECT_EQ(step[3 * 255 + 1], 255);
}

// A paint tool that fills the widget with a colour below the picture (or, with an invalid
// colour, paints nothing there, yet says it may).
class UnderlayTool : public BasePaintTool {
public:
    explicit UnderlayTool(const QColor &colour = QColor()) : m_colour(colour) {}
    using BasePaintTool::paintOverlay;
    using BasePaintTool::paintUnderlay;
    // The tests remove the tool by this string, so the two must stay the same.
    QString toolId() const override { return QStringLiteral("UNDERLAY"); }
    bool paintUnderlay(ToolViewContext &, QPainter *painter) override
    {
        if (m_colour.isValid())
            painter->fillRect(QRect(0, 0, 1000, 1000), m_colour);
        return false;
    }
    bool paintOverlay(ToolViewContext &, QPainter *) override { return false; }

private:
    QColor m_colour;
};

// A loaded CT volume of 1 mm cubes whose stored values encode the slice (100 per slice) and,
// weakly, the column, shown in an axial view through a grey window over all of them.
class SliceViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stored values run from 100 to 1200 + 62 = 1262. A slice adds 100 and a whole row only
        // 62, so at a fixed pixel the grey tells which slice is shown.
        loaded = loadCtVolume(32, 32, 12, [](int x, int, int slice) { return 100 * (slice + 1) + 2 * x; });
        ASSERT_TRUE(loaded->errorText.isEmpty()) << loaded->errorText.toStdString();
        ASSERT_NE(loaded->model(), nullptr);
        view = std::make_unique<MPRRenderView>();
        view->resize(200, 200);
        // The overlay's text would otherwise be part of the grabbed pictures.
        view->setInfoOverlayVisible(false);
        view->setLayerCount(1);
        view->setVolumeModel(loaded->model(), nullptr, 0);
        ASSERT_TRUE(view->resetModelMatrix());
        // The orientation chosen by the reset is replaced with identity, so that the screen plane
        // is the volume's xy plane and a wheel notch moves along z.
        view->setModelMatrix(Matrix4x4d());
        view->navigateToModelPoint(QVector3D(0, 0, 0));
        applyGrey(0, 255);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Uses the fixture's window whatever the layer; tests that need another window call
    // applyRenderConfig themselves.
    void applyGrey(int layer, int opacity)
    {
        const RenderConfig grey = createGreyLevelConfig();
        view->applyRenderConfig(layer, 0, &grey, &window, opacity);
    }

    // Grabbing paints the view, so wheel steps still pending are applied before the pixel is read.
    // One channel is enough for a grey picture.
    int greyAt(const QPoint &p) { return qGreen(view->grab().toImage().pixel(p)); }

    // What a new view, given only this window, shows of the fixture's volume and plane.
    QImage freshPicture(const WindowLevel &w)
    {
        // The steps follow SetUp, down to the size and the hidden overlay. Callers compare the
        // result exactly, so a change in SetUp has to be made here too.
        const RenderConfig grey = createGreyLevelConfig();
        MPRRenderView fresh;
        fresh.resize(200, 200);
        fresh.setInfoOverlayVisible(false);
        fresh.setLayerCount(1);
        fresh.setVolumeModel(loaded->model(), nullptr, 0);
        EXPECT_TRUE(fresh.resetModelMatrix());
        lookAlongZ(fresh);
        fresh.applyRenderConfig(0, 0, &grey, &w, 255);
        fresh.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        return fresh.grab().toImage();
    }

    // Real values -924 to 276: the window spans them all.
    const WindowLevel window{-300.0f, 1400.0f, 0.0f};
    // Declared before the view and so destroyed after it, because the view is handed a plain
    // pointer to the model.
    std::unique_ptr<LoadedVolume> loaded;
    std::unique_ptr<MPRRenderView> view;
};

TEST_F(SliceViewFixture, EachNotchShowsTheNextSlicesGrey)
{
    const QPoint centre(100, 100);
    const int g0 = greyAt(centre);
    const QVector3D picked = view->pickVoxel(centre);
    const float z0 = picked.z();
    EXPECT_GE(z0, 0.0f);
    EXPECT_LE(z0, 11.0f) << "the picked point lies on the slice shown, inside the volume";
    sendWheel(view.get(), centre, QPoint(0, 120));
    const int g1 = greyAt(centre);
    const float z1 = view->pickVoxel(centre).z();
    sendWheel(view.get(), centre, QPoint(0, 120));
    const int g2 = greyAt(centre);
    EXPECT_NEAR(std::fabs(z1 - z0), 1.0, 1e-3) << "one notch, one slice";
    EXPECT_NE(g0, g1);
    EXPECT_EQ(g1 - g0 > 0, g2 - g1 > 0) << "the same way each time";
    // Slices differ by 100, and 100 / 1400 * 255 is about 18 grey levels. The tolerance of 3
    // covers rounding but not a skipped slice.
    EXPECT_NEAR(g2 - g1, g1 - g0, 3) << "a slice's step of grey";

    // Back, then two notches before one paint: two slices.
    sendWheel(view.get(), centre, QPoint(0, -240));
    // A single event of -240 counts as two notches and undoes the two sent one by one.
    EXPECT_EQ(greyAt(centre), g0);
    sendWheel(view.get(), centre, QPoint(0, 120));
    sendWheel(view.get(), centre, QPoint(0, 120));
    EXPECT_EQ(greyAt(centre), g2);
}

TEST_F(SliceViewFixture, AZoomedAndPannedPictureShowsTheVoxelsWhereTheGeometryPutsThem)
{
    const QImage plain = view->grab().toImage();
    EXPECT_TRUE(view->cachedFrame().isNull()) << "the engine image as it is";
    const QPoint probes[] = {QPoint(70, 90), QPoint(120, 110), QPoint(100, 60)};
    QVector3D voxels[3];
    QPoint before[3];
    for (int i = 0; i < 3; ++i) {
        // The voxels are picked before the transform changes. Projecting the same voxels
        // afterwards tells where the geometry now puts them, and the picture must show their grey
        // there.
        voxels[i] = view->pickVoxel(probes[i]);
        before[i] = view->project(voxels[i]).toPoint();
    }
    // Qt applies the left factor first: the picture is scaled by 1.5 and then shifted by (12, -8)
    // in screen pixels.
    view->setViewTransform(QTransform::fromScale(1.5, 1.5) * QTransform::fromTranslate(12, -8));
    const QImage zoomed = view->grab().toImage();
    ASSERT_FALSE(view->cachedFrame().isNull()) << "the slice road";
    for (int i = 0; i < 3; ++i) {
        const QPoint moved = view->project(voxels[i]).toPoint();
        EXPECT_NE(moved, before[i]);
        EXPECT_NEAR(qGreen(zoomed.pixel(moved)), qGreen(plain.pixel(before[i])), 12) << i;
    }
    // The cache key changes when an image is replaced or written to, so an equal key means the
    // frame was neither dropped nor cut again.
    const qint64 key = view->cachedFrame().cacheKey();
    view->setViewTransform(view->viewTransform());
    EXPECT_EQ(view->cachedFrame().cacheKey(), key) << "the same transform keeps the cached frame";
}

TEST_F(SliceViewFixture, OnTheSliceRoadAWindowChangeShowsWhatAFreshViewShowsAndASlicesStepSamplesAgain)
{
    // The slice road keeps the placed slice while only the window changes: the picture must be
    // the one a view that never showed the old window paints, and a step to the next slice must
    // show that slice.
    const QTransform zoom = QTransform::fromScale(1.25, 1.25) * QTransform::fromTranslate(6, -4);
    view->setViewTransform(zoom);
    const QImage before = view->grab().toImage();
    const RenderConfig grey = createGreyLevelConfig();
    const WindowLevel narrow{-200.0f, 500.0f, 0.0f};
    view->applyRenderConfig(0, 0, &grey, &narrow, 255);
    const QImage after = view->grab().toImage();
    EXPECT_NE(after, before);

    // Set up here instead of through freshPicture, because this view needs the zoom as well and
    // has to stay alive for the wheel step below.
    MPRRenderView fresh;
    fresh.resize(200, 200);
    fresh.setInfoOverlayVisible(false);
    fresh.setLayerCount(1);
    fresh.setVolumeModel(loaded->model(), nullptr, 0);
    ASSERT_TRUE(fresh.resetModelMatrix());
    fresh.setModelMatrix(Matrix4x4d());
    fresh.navigateToModelPoint(QVector3D(0, 0, 0));
    fresh.applyRenderConfig(0, 0, &grey, &narrow, 255);
    fresh.setViewTransform(zoom);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    EXPECT_EQ(fresh.grab().toImage(), after);

    const QPoint centre(100, 100);
    const int g0 = qGreen(after.pixel(centre));
    sendWheel(view.get(), centre, QPoint(0, 120));
    EXPECT_NE(greyAt(centre), g0) << "the next slice's grey";
    sendWheel(&fresh, centre, QPoint(0, 120));
    // Both views have now moved one slice. If the first one had reused the slice it kept through
    // the window change, it would differ here.
    EXPECT_EQ(view->grab().toImage(), fresh.grab().toImage());
}

TEST_F(SliceViewFixture, WindowsDraggedOnTheSliceRoadShowOnTheEngineRoadAsOnAFreshView)
{
    // The slice road leaves the engine's tables for later: back on the engine road the picture
    // must be the last window's.
    const RenderConfig grey = createGreyLevelConfig();
    const WindowLevel narrow{-200.0f, 500.0f, 0.0f}, shifted{-150.0f, 520.0f, 0.0f};
    // A shift of one pixel is enough to leave the identity and with it the engine's road.
    view->setViewTransform(QTransform::fromTranslate(1, 0));
    // Four windows, from -200 / 500 to -170 / 521, each painted on the slice road, so that the
    // engine's tables fall behind by several changes before they are needed.
    for (int step = 0; step < 4; ++step) {
        const WindowLevel w(-200.0f + 10.0f * step, 500.0f + 7.0f * step, 0.0f);
        view->applyRenderConfig(0, 0, &grey, &w, 255);
        view->grab();
    }
    view->applyRenderConfig(0, 0, &grey, &narrow, 255);
    const QImage sliceRoad = view->grab().toImage();
    view->setViewTransform(QTransform());
    const QImage engineRoad = view->grab().toImage();
    EXPECT_EQ(engineRoad, freshPicture(narrow)) << "a window drag on the slice road";
    EXPECT_NE(engineRoad, sliceRoad) << "the engine drew the picture";
    // Guards the checks above: if both windows gave the same picture, a stale table would go
    // unnoticed.
    EXPECT_NE(freshPicture(shifted), freshPicture(narrow)) << "the windows differ in the picture";
}

TEST_F(SliceViewFixture, OnTheEngineRoadEveryWindowShowsWhatAFreshViewShowsWhateverCameBefore)
{
    // Windows after the first write only what changes: the picture must stay the one a view that
    // was only ever given the last window paints, also after the layer's masks were made anew
    // (a volume set again, a new layer count) or written by the volume-render road.
    const RenderConfig grey = createGreyLevelConfig();
    const WindowLevel narrow{-200.0f, 500.0f, 0.0f}, shifted{-150.0f, 520.0f, 0.0f}, step{-300.0f, 0.0f, 0.0f};
    const QImage before = view->grab().toImage();
    struct Case {
        const char *name;
        std::function<void()> before;
        const WindowLevel *window;
    };
    // The cases run in this order on one view, and each starts from the tables the one before left
    // behind. Reordering them changes which transitions are tested.
    const Case cases[] = {
        {"a narrower window", [] {}, &narrow},
        {"a dragged window", [] {}, &shifted},
        {"a step", [] {}, &step},
        {"the first window again", [] {}, &window},
        {"the volume set again", [&] { view->setVolumeModel(loaded->model(), nullptr, 0); }, &window},
        {"a new layer count", [&] {
             // The volume is set again after the layer count, so the layer's masks are rebuilt
             // even though the count stays 1.
             view->setLayerCount(1);
             view->setVolumeModel(loaded->model(), nullptr, 0);
         }, &narrow},
        {"after the volume-render road", [&] {
             // Another window at about half opacity is written in volume-render mode. Anything of
             // it left in the masks would show in the slice picture afterwards.
             view->setVolumeRenderMode(true);
             view->applyRenderConfig(0, 0, &grey, &shifted, 128);
             view->setVolumeRenderMode(false);
         }, &narrow},
    };
    for (const Case &c : cases) {
        c.before();
        // The plane is put back for every case, so that a difference can only come from the window
        // or the masks.
        view->setModelMatrix(Matrix4x4d());
        view->navigateToModelPoint(QVector3D(0, 0, 0));
        view->applyRenderConfig(0, 0, &grey, c.window, 255);
        const QImage shown = view->grab().toImage();
        EXPECT_EQ(shown, freshPicture(*c.window)) << c.name;
    }
    EXPECT_NE(freshPicture(narrow), before) << "the windows differ in the picture";
}

TEST_F(SliceViewFixture, WithNothingPaintedBelowThePictureTheViewShowsWhatItShowsOverACleanedBackground)
{
    // Without a tool that paints below the picture, the view draws its picture as it shows over
    // black instead of clearing the widget and blending over it: every pixel must come out as
    // the blended one, on both roads, where the engine's frame has clear and partly clear
    // pixels (outside the volume, an oblique plane) and after a window drag.
    Matrix4x4d rx, ry;
    matrixRotation(&rx, AxisX, 30.0 * M_PI / 180.0);
    matrixRotation(&ry, AxisY, 20.0 * M_PI / 180.0);
    // Tilted about two axes, so the plane leaves the volume at slanted edges, where the engine's
    // frame has partly clear pixels.
    const Matrix4x4d oblique = ry * rx;
    const WindowLevel narrow{-200.0f, 500.0f, 0.0f};
    struct Case {
        const char *name;
        Matrix4x4d plane;
        QTransform placement;
        bool colourLayers;
        const WindowLevel *window;
        double zoomSteps;
    };
    const Case cases[] = {
        {"axial, engine", Matrix4x4d(), QTransform(), false, &window, 0.0},
        {"oblique, engine", oblique, QTransform(), false, &window, 0.0},
        {"oblique, engine, a dragged window", oblique, QTransform(), false, &narrow, 0.0},
        {"zoomed out, engine", Matrix4x4d(), QTransform(), false, &window, 60.0},
        {"oblique, slice road", oblique, QTransform::fromScale(0.75, 0.75), false, &window, 0.0},
        {"oblique, slice road, a dragged window", oblique, QTransform::fromScale(0.75, 0.75), false, &narrow, 0.0},
        {"colour layers", oblique, QTransform(), true, &window, 0.0},
    };
    const RenderConfig grey = createGreyLevelConfig();
    int clear = 0, partly = 0;
    for (const Case &c : cases) {
        view->setViewTransform(c.placement);
        view->setColourLayers(c.colourLayers);
        view->setModelMatrix(c.plane);
        view->navigateToModelPoint(QVector3D(0, 0, 0));
        if (c.zoomSteps != 0.0)
            view->zoomBy(c.zoomSteps, QPointF(100, 100));
        view->applyRenderConfig(0, 0, &grey, c.window, 255);
        // As a grab paints it (into a pixmap) and as a snapshot does (straight into an image
        // with alpha, which must come out opaque).
        auto shown = [&] {
            // Starts transparent, so any pixel the view fails to cover keeps an alpha below 255
            // and shows up in the comparison.
            QImage snapshot(view->size(), QImage::Format_ARGB32_Premultiplied);
            snapshot.fill(Qt::transparent);
            view->requestRender();
            // Named with its class to get the widget's own painting into an image.
            view->QWidget::render(&snapshot);
            // The grab is reduced to its colours, while the snapshot keeps its alpha and so also
            // checks that the result is opaque.
            return qMakePair(view->grab().toImage().convertToFormat(QImage::Format_RGB32), snapshot);
        };
        ASSERT_TRUE(view->drawsOpaqueFrame()) << c.name;
        const auto direct = shown();
        // This tool paints nothing, but its presence makes the view clear the widget and blend.
        // The same scene is thus drawn both ways and must match.
        view->addPaintTool(new UnderlayTool());
        ASSERT_FALSE(view->drawsOpaqueFrame()) << c.name;
        const auto blended = shown();
        view->removePaintTool(QStringLiteral("UNDERLAY"));
        EXPECT_EQ(direct.first, blended.first) << c.name;
        EXPECT_EQ(direct.second, blended.second) << c.name;
        // Only these cases let the engine draw into its own buffer a frame that is then shown. On
        // the slice road that image would be left from an earlier case.
        if (!c.colourLayers && c.placement.isIdentity()) {
            const QImage &frame = view->ownBuffer()->image;
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x) {
                    const int a = qAlpha(frame.pixel(x, y));
                    clear += a == 0;
                    partly += a > 0 && a < 255;
                }
        }
        // Undoes the placement and the 60 zoom steps, which would otherwise carry over into the
        // next case.
        view->resetZoom();
    }
    // The two counts prove that the cases did meet the pixels where drawing over black and
    // blending could differ.
    EXPECT_GT(clear, 0) << "the engine left pixels clear";
    EXPECT_GT(partly, 0) << "the engine left pixels partly clear";
}

TEST_F(SliceViewFixture, WhatAToolPaintsBelowThePictureShowsThroughItsClearPixels)
{
    Matrix4x4d rx;
    matrixRotation(&rx, AxisX, 40.0 * M_PI / 180.0);
    view->setModelMatrix(rx);
    view->navigateToModelPoint(QVector3D(0, 0, 0));
    const QImage plain = view->grab().toImage();
    view->addPaintTool(new UnderlayTool(Qt::red));
    const QImage under = view->grab().toImage();
    // The engine's frame tells by its alpha, pixel by pixel, how much of the red should show. It
    // is read after the grab so that it belongs to the picture just taken.
    const QImage &frame = view->ownBuffer()->image;
    int shownThrough = 0, blended = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const int a = qAlpha(frame.pixel(x, y));
            const QRgb u = under.pixel(x, y), p = plain.pixel(x, y);
            if (a == 0) {
                // The alpha bits are forced on both sides, so only the colours are compared.
                EXPECT_EQ(u | 0xFF000000u, qRgb(255, 0, 0)) << x << "," << y;
                EXPECT_EQ(p | 0xFF000000u, qRgb(0, 0, 0)) << x << "," << y;
                ++shownThrough;
            } else if (a < 200) {
                // Below alpha 200 at least 255 - 199 = 56 levels of red come through, far more
                // than rounding could add. Pure red brings no green, so that channel must not
                // move.
                EXPECT_GT(qRed(u), qRed(p)) << x << "," << y;
                EXPECT_EQ(qGreen(u), qGreen(p)) << x << "," << y;
                ++blended;
            }
        }
    EXPECT_GT(shownThrough, 0);
    EXPECT_GT(blended, 0);
}

TEST_F(SliceViewFixture, ColourLayersComposeAndAnOpacityChangeEmptiesOnlyItsTable)
{
    view->setLayerCount(2);
    // The same volume in both layers gives equal values at every pixel, so red and green must come
    // out equal and any difference is the composition's.
    view->setVolumeModel(loaded->model(), nullptr, 0);
    view->setVolumeModel(loaded->model(), nullptr, 1);
    view->setModelMatrix(Matrix4x4d());
    view->navigateToModelPoint(QVector3D(0, 0, 0));
    applyGrey(0, 255);
    applyGrey(1, 255);
    view->setColourLayers(true);
    const QImage image = view->grab().toImage();
    const QRgb c = image.pixel(100, 100);
    EXPECT_GT(qRed(c), 0);
    EXPECT_EQ(qRed(c), qGreen(c)) << "red and green layers of the same volume";
    EXPECT_EQ(qBlue(c), 0);
    EXPECT_FALSE(view->layerColourTable(0).isEmpty());
    EXPECT_FALSE(view->layerColourTable(1).isEmpty());
    applyGrey(1, 100);
    EXPECT_FALSE(view->layerColourTable(0).isEmpty());
    // Only layer 1's table is emptied. The next paint fills it again with the lower opacity, which
    // dims green and leaves red as it was.
    EXPECT_TRUE(view->layerColourTable(1).isEmpty());
    const QRgb dimmer = view->grab().toImage().pixel(100, 100);
    EXPECT_EQ(qRed(dimmer), qRed(c));
    EXPECT_LT(qGreen(dimmer), qGreen(c));
}

} // namespace

TEST_F(SliceViewFixture, TheSliceRoadLeavesTheEnginesFrameUndrawnAndTheEngineDrawsAgainOffIt)
{
    // On the slice road the engine's frame would not show: the engine must not draw it, and on
    // the way back to the engine's picture the engine must draw into its frame again.
    const QPoint centre(100, 100);
    const QImage plain = view->grab().toImage();
    view->setViewTransform(QTransform::fromTranslate(1, 0));
    view->grab();
    // A reference and not a copy: the marker goes into the engine's own buffer, and the later
    // reads see whether the engine has drawn over it.
    QImage &frame = view->ownBuffer()->image;
    ASSERT_FALSE(frame.isNull());
    const QRgb marker = qRgba(1, 2, 3, 4);
    frame.fill(marker);
    const int g0 = greyAt(centre);
    sendWheel(view.get(), centre, QPoint(0, 120));
    const int g1 = greyAt(centre);
    EXPECT_NE(g1, g0) << "the slice road shows the next slice";
    EXPECT_EQ(frame.pixel(centre), marker) << "the engine drew a frame the slice road does not show";
    // The step is taken back so that the plane is the one of the first picture again when the
    // engine's road returns.
    sendWheel(view.get(), centre, QPoint(0, -120));
    view->setViewTransform(QTransform());
    EXPECT_EQ(view->grab().toImage(), plain);
    EXPECT_NE(frame.pixel(centre), marker);
}

TEST_F(SliceViewFixture, ASlabShowsWhatTheRayCasterDrawsInEachMode)
{
    // A slab view's frames go through the engine's rows: in each projection mode the picture
    // must be the one the per-pixel caster paints, and a slab's picture is not the plane's.
    const QImage plane = view->grab().toImage();
    auto slabPicture = [this](int mode, bool fast) {
        // The switch belongs to the engine and not to a view, so it is turned on again before
        // returning; otherwise later tests would run on the slow path.
        engineSetPlaneFastPaths(fast);
        const RenderConfig grey = createGreyLevelConfig();
        MPRRenderView slab;
        slab.resize(200, 200);
        slab.setInfoOverlayVisible(false);
        slab.setLayerCount(1);
        slab.setVolumeModel(loaded->model(), nullptr, 0);
        EXPECT_TRUE(slab.resetModelMatrix());
        // Turned a little about the view axis, so that the rows cross the voxel rows.
        Matrix4x4d turn;
        matrixRotation(&turn, AxisZ, 0.2);
        slab.setModelMatrix(turn);
        slab.navigateToModelPoint(QVector3D(0, 0, 0));
        slab.applyRenderConfig(0, 0, &grey, &window, 255);
        // Not a whole number of 1 mm slices, so the slab's faces do not both coincide with slices.
        slab.setSlabThickness(7.3);
        slab.setUserProjectionMode(mode);
        slab.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&slab));
        const QImage picture = slab.grab().toImage();
        engineSetPlaneFastPaths(true);
        return picture;
    };
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE("projection mode " + std::to_string(mode));
        const QImage fast = slabPicture(mode, true);
        EXPECT_EQ(fast, slabPicture(mode, false));
        EXPECT_NE(fast, plane);
    }
}

TEST(SliceViewWheel, ThePlaneStaysInsideTheVolumeAndTheScrollBarShowsWhere)
{
    // 12 and 72 slices of 1 mm, every slice a grey well above black and unlike its neighbours';
    // each a series of its own, so that the process cache holds no other test's frames for it.
    // The plane lands on the end slices to within a rounding of its own in each.
    const struct {
        int slices;
        const char *uid;
    } stacks[] = {{12, "1.2.826.0.1.3680043.2.1125.7.21"}, {72, "1.2.826.0.1.3680043.2.1125.7.22"}};
    for (const auto &stack : stacks) {
        SCOPED_TRACE(std::to_string(stack.slices) + " slices");
        VolumeSeriesPlan plan;
        plan.seriesUid = QString::fromLatin1(stack.uid);
        plan.columns = 32;
        plan.rows = 32;
        for (int i = 0; i < stack.slices; ++i)
            plan.positions.append(-1.0 * i);
        // The value climbs by 100 per slice and falls back to 600 after every twelfth, so
        // neighbours differ at the wrap as well, 1700 against 600.
        plan.value = [](int, int, int slice) { return 600 + 100 * (slice % 12); };
        auto loaded = loadVolumeSeries(plan);
        ASSERT_TRUE(loaded->errorText.isEmpty()) << loaded->errorText.toStdString();
        MPRView frame(nullptr, nullptr, 0);
        frame.resize(240, 240);
        MPRRenderView *view = frame.mprRenderView();
        view->setInfoOverlayVisible(false);
        view->setLayerCount(1);
        view->setVolumeModel(loaded->model(), nullptr, 0);
        ASSERT_TRUE(view->resetModelMatrix());
        view->setModelMatrix(Matrix4x4d());
        // Starting at slice index 5 fixes the counts below: the first slice is exactly five
        // notches away.
        view->navigateToLayerPoint(QVector3D(16, 16, 5), 0);
        const RenderConfig grey = createGreyLevelConfig();
        const WindowLevel window{100.0f, 1400.0f, 0.0f};
        view->applyRenderConfig(0, 0, &grey, &window, 255);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        const QPoint centre = view->rect().center();
        const auto greyShown = [&] { return qGreen(frame.grab().toImage().pixel(view->mapTo(&frame, centre))); };
        QScrollBar *bar = frame.scrollBar();
        ASSERT_EQ(bar->maximum(), stack.slices - 1);

        // Notch by notch towards the volume's first slice: each slice shows once, then the first
        // one stays.
        QVector<int> greys{greyShown()}, values{bar->value()};
        // Entry 0 of both lists was taken before the first notch, so an index equals the number of
        // notches sent. Forty are far more than the five needed, and the rest must change nothing.
        for (int notch = 0; notch < 40; ++notch) {
            sendWheel(view, centre, QPoint(0, -120));
            greys << greyShown();
            values << bar->value();
        }
        const int end = values.last();
        // The bar may run either way along the stack, so both ends are accepted and the later
        // checks are written relative to this one.
        ASSERT_TRUE(end == 0 || end == bar->maximum()) << end;
        const int reached = values.indexOf(end);
        EXPECT_EQ(reached, 5) << "from slice 5 the first slice is 5 away";
        for (int i = 1; i <= reached; ++i) {
            EXPECT_EQ(std::abs(values[i] - values[i - 1]), 1) << "notch " << i;
            EXPECT_NE(greys[i], greys[i - 1]) << "notch " << i;
        }
        for (int i = reached; i < greys.size(); ++i)
            EXPECT_EQ(greys[i], greys[reached]) << "notch " << i << " stays on the first slice";
        EXPECT_GT(greys.last(), 20) << "the end slice, not empty space";
        const float depth = view->pickVoxel(QPointF(centre)).z();
        EXPECT_NEAR(depth, 0.0f, 1e-3f);

        // A hundred more change nothing, nor do the arrow keys that move the same way; one back
        // is the slice before the end.
        sendWheel(view, centre, QPoint(0, -120 * 100));
        EXPECT_EQ(greyShown(), greys.last());
        EXPECT_EQ(bar->value(), end);
        // 300 presses exceed even the 72 slices, so a key path without the limit would leave the
        // volume.
        for (int press = 0; press < 300; ++press)
            QTest::keyClick(view, Qt::Key_Down);
        EXPECT_EQ(greyShown(), greys.last());
        EXPECT_EQ(bar->value(), end);
        sendWheel(view, centre, QPoint(0, 120));
        // One notch back must show at once. If the surplus steps had been stored, this notch would
        // only reduce them and the picture would stay.
        EXPECT_EQ(greyShown(), greys[reached - 1]);
        EXPECT_EQ(bar->value(), values[reached - 1]);

        // On to the other end: every slice shows once more, the last one too (its grey, one step
        // on from the slice before it, not black), and there the plane stays.
        QVector<int> back{greyShown()}, backValues{bar->value()};
        for (int notch = 0; notch < stack.slices + 8; ++notch) {
            sendWheel(view, centre, QPoint(0, 120));
            back << greyShown();
            backValues << bar->value();
        }
        // The opposite end of the bar: the maximum if the first end was 0, and 0 if it was the
        // maximum.
        const int other = bar->maximum() - end;
        EXPECT_EQ(backValues.last(), other);
        const int arrived = backValues.indexOf(other);
        // The way starts at slice 1, so for 12 slices the last one, 11, is 10 notches off, which
        // is the bar's maximum of 11 less 1.
        EXPECT_EQ(arrived, bar->maximum() - 1) << "one notch back from the end, the other end is the rest away";
        // Two slices before the end one are needed for the comparison of grey steps below.
        ASSERT_GE(arrived, 2);
        for (int i = 1; i <= arrived; ++i) {
            EXPECT_EQ(std::abs(backValues[i] - backValues[i - 1]), 1) << "notch " << i;
            EXPECT_NE(back[i], back[i - 1]) << "notch " << i;
        }
        for (int i = arrived; i < back.size(); ++i)
            EXPECT_EQ(back[i], back[arrived]) << "notch " << i << " stays on the other end's slice";
        EXPECT_GT(back[arrived], 20) << "the end slice, not empty space";
        // Both slice counts are multiples of 12, so the value pattern does not wrap within the
        // last three slices at either end. Both steps are then 100 values, and an end slice faded
        // towards black would break the match.
        EXPECT_NEAR(back[arrived] - back[arrived - 1], back[arrived - 1] - back[arrived - 2], 2)
            << "the end slice's grey, a slice's step on from the one before";
        EXPECT_NEAR(view->pickVoxel(QPointF(centre)).z(), float(loaded->model()->volume()->countZ - 1), 1e-3f);
    }
}

TEST(SliceViewThickness, TheThicknessLineShowsTheSlicesOrTheSlabsThickness)
{
    // Thin slices under the start's slab of 50 mm: a wide band across the view, its corners dark.
    SeriesModel series = makeSeriesVolumeModel(64, 12, 5, 1.0, 2.5, [](int x, int, int) { return 1000 + 10 * x; });
    ASSERT_TRUE(series.model);
    // Kept below 10 mm so that the slice's line cannot read the same as the 50 mm slab's.
    const double thickness = series.model->sliceThickness();
    ASSERT_GT(thickness, 0.0);
    ASSERT_LT(thickness, 10.0);
    MPRRenderView view;
    view.resize(240, 240);
    view.setLayerCount(1);
    view.setVolumeModel(series.model.get(), nullptr, 0);
    ASSERT_TRUE(view.resetModelMatrix());
    lookAlongZ(view);
    const RenderConfig grey = createGreyLevelConfig();
    const WindowLevel window{1300.0f, 800.0f, 0.0f};
    view.applyRenderConfig(0, 0, &grey, &window, 255);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_DOUBLE_EQ(view.slabThickness(), 50.0);
    // The bottom left corner, where the thickness line is drawn.
    const QRect corner(0, view.height() - 40, 160, 40);
    const auto shown = [&](int mode, double slab) {
        // Both settings go in before the text is rebuilt, and the grab then paints the new line.
        view.setUserProjectionMode(mode);
        view.setSlabThickness(slab);
        view.rebuildOverlayText();
        return view.grab().toImage().copy(corner);
    };
    const QString slices = QStringLiteral("Thickness: %1 mm").arg(thickness, 0, 'f', 2);
    struct Case {
        int mode;
        double slab;
        QString line;
    } cases[] = {{0, 50.0, slices}, {3, thickness, slices}, {1, 50.0, QStringLiteral("Thickness: 50.00 mm")},
                 {2, 7.0, QStringLiteral("Thickness: 7.00 mm")}, {0, 7.0, slices}};
    // The reference is mode 0, where the line gives the slice's thickness whatever the slab is set
    // to. Mode 3 with a slab just as thick as a slice must read the same.
    const QImage plain = shown(0, 50.0);
    // Without this check two corners with no text at all would count as equal pictures.
    EXPECT_GT(countPixels(plain, plain.rect(), isBright), 20) << "the line is drawn";
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", slab " + std::to_string(c.slab));
        const QImage picture = shown(c.mode, c.slab);
        EXPECT_TRUE(view.shownCornerTexts(2).contains(c.line)) << view.shownCornerTexts(2).join('|').toStdString();
        // What the user reads: the same line draws the same pixels, another one other pixels.
        EXPECT_EQ(picture == plain, c.line == slices);
    }
}
