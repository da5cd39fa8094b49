/*
 * Drives an MPRNavigationPanel in a real window beside the main window and checks how its axial,
 * coronal and sagittal views follow the loaded volume and each other. The fixture shows the panel
 * first and then opens a generated sample project, so the volume reaches the panel through the
 * volume panel it follows. Mouse input goes in at the panel's top-level window and is routed to
 * the view below the pointer. Results are read back as model-view matrices, as line positions in
 * widget pixels and as colours in grabbed images. Because painting and loading need the event
 * loop, the helpers let it run before pixels are compared.
 */
#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "engine/VolumeEngine.h"
#include "foundation/GeometryHelpers.h"
#include "presets/BuiltinPresets.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"
#include "series/Series.h"
#include "series/Study.h"
#include "tests/support/TestSupport.h"
#include "volumeview/MPROrthoPaintTool.h"
#include "volumeview/MPROrthoTool.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/panel/MPRMeshPaintTool.h"
#include "volumeview/panel/MPRNavigationPanel.h"
#include "volumeview/panel/VoxelRenderPanel.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>

#include <cmath>

namespace {

using windowtest::MainWindowFixture;

// These indices serve the panel's views, render views and paint tools alike, and also the
// planeIndex of a line. An oblique plane gets 3 in the tests below.
enum { Axial = 0, Coronal = 1, Sagittal = 2 };

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false passes the event on, so the watched widget still paints.
        return false;
    }
};

// Distance to the endless line through a and b, not to the piece between them: the cross product
// divided by the length of b - a. For (5, 3) and the line from (0, 0) to (10, 0) it is |10 * 3 - 0
// * 5| / 10 = 3. The two points must differ, because their distance is the divisor.
double distanceToLine(const QPointF &point, const QPointF &a, const QPointF &b)
{
    const QPointF d = b - a;
    return std::fabs(d.x() * (point.y() - a.y()) - d.y() * (point.x() - a.x())) / pointLength(d);
}

// The rotation part of one row, without the translation in column 3. For a model-view matrix row 2
// is the normal of the view's plane in model coordinates and row 0 the direction that runs to the
// right on screen.
Vector3d row(const Matrix4x4d &m, int r) { return Vector3d(m(r, 0), m(r, 1), m(r, 2)); }

// The tolerance is absolute and the same for each of the 16 elements, so rotation and translation
// are held to one limit.
bool sameMatrix(const Matrix4x4d &a, const Matrix4x4d &b, double tolerance = 1e-9)
{
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a.data()[i] - b.data()[i]) > tolerance)
            return false;
    return true;
}

// Compares channel by channel and ignores alpha.
bool nearColour(QRgb pixel, const QColor &colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Pixels in which one channel stands out from the other two, as thin antialiased lines leave them.
int countDominant(const QImage &image, int channel)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
            // Channels are 0 red, 1 green and 2 blue. Grey never counts, since its channels are
            // equal, so the slice does not disturb the count. The contour colour (208, 90, 70)
            // does count as red, because 208 exceeds both 90 + 50 and 70 + 50.
            n += c[channel] > c[(channel + 1) % 3] + 50 && c[channel] > c[(channel + 2) % 3] + 50 ? 1 : 0;
        }
    return n;
}

// Searches the 7 x 7 pixels around the centre, which allows for rounding and antialiasing. Parts
// of that square outside the image are copied as zero pixels and do not count.
bool dominantNear(const QImage &image, const QPoint &centre, int channel)
{
    return countDominant(image.copy(QRect(centre - QPoint(3, 3), QSize(7, 7))), channel) > 0;
}

int countColour(const QImage &image, const QColor &colour, int tolerance = 40)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += nearColour(image.pixel(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

// The diffuse colour expected of the sample's one mesh, and so the colour of its contour in the
// slices.
const QColor meshColour(208, 90, 70);

// Holds the panel under test and the helpers that load the sample, send input and read geometry.
// An ASSERT leaves just the function it stands in, so callers of the loading helpers have to test
// HasFatalFailure before they go on.
class MPRNavigationPanelTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // After a failed base set-up the window may not exist, so it must not be used here.
        if (HasFatalFailure())
            return;
        scene = window->render()->scene();
        source = window->voxelPanel();
    }
    void TearDown() override
    {
        // The panel uses the scene and the volume panel of the main window, so it has to go before
        // the base class takes that window down.
        panel.reset();
        MainWindowFixture::TearDown();
    }

    // A panel in a window of its own beside the main window, following its volume panel.
    void makePanel(QObject *volumeSource)
    {
        panel = std::make_unique<MPRNavigationPanel>(scene, volumeSource);
        panel->resize(420, 1020);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    // "Open" of the sample project; the volume panel's volume is on screen afterwards.
    void openSample()
    {
        SampleProjectWriter writer;
        // The whole phantom inside the grid, slices spaced wider than the pixels.
        writer.columns = writer.rows = 48;
        writer.pixelSpacing = 4.0;
        writer.slices = 40;
        writer.sliceSpacing = 5.0;
        ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample"))));
        ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
        QElapsedTimer clock;
        clock.start();
        // Loading goes on in the background of the event loop, which qWait keeps running. The
        // series, the end of loading and the volume itself are awaited together, for at most 30
        // seconds; the ASSERT after the loop tells a timeout from success.
        while ((!source->currentSeries() || source->isLoading() || !source->volumeHandle(0, 0).data()) &&
               clock.elapsed() < 30000)
            QTest::qWait(50);
        ASSERT_NE(source->volumeHandle(0, 0).data(), nullptr);
        QTest::qWait(50);
    }

    // The panel comes before the sample, so that it is already listening when the volume is
    // loaded. The ASSERT on the axial view's model shows that the volume did arrive.
    void openWithPanel()
    {
        makePanel(source);
        if (HasFatalFailure())
            return;
        openSample();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(view(Axial)->volumeModel(0), sourceModel());
        settle();
    }

    // Renders each slice at once and then lets pending paint events run, so that a following grab
    // shows the current planes.
    void settle()
    {
        for (MPRRenderView *v : panel->renderViews())
            v->renderNow();
        QTest::qWait(30);
    }

    // The cast is not checked at run time. Without a volume the result is null, which openSample
    // rules out before it returns.
    VolumeModel *sourceModel() const { return static_cast<VolumeModel *>(source->volumeHandle(0, 0).data()); }
    MPRRenderView *view(int i) const { return panel->renderViews().at(i); }
    MPROrthoPaintTool *orthoTool(int i) const { return static_cast<MPROrthoPaintTool *>(panel->orthoPaintTools().at(i)); }
    // Returns a copy, so a test can keep it as the state before a drag or change it and set it on
    // a view.
    Matrix4x4d modelView(int i) const
    {
        Matrix4x4d m;
        view(i)->modelMatrix(m);
        return m;
    }
    QImage grab(int i) const { return view(i)->grab().toImage(); }

    // The clipped line i of view v's paint tool, in widget pixels.
    void lineEnds(int v, int i, QPointF &p1, QPointF &p2) const
    {
        ASSERT_TRUE(orthoTool(v)->lineEnds(view(v)->toolViewContext(), i, true, p1, p2));
    }
    // The result may be no finite point when there is no crossing, so tests check it with
    // isFinitePoint where they depend on it.
    QPointF crossing(int v) const { return orthoTool(v)->crossingPoint(view(v)->toolViewContext(), 0); }

    // Input as the window system delivers it to a view.
    QPoint windowPoint(int v, const QPointF &p) const { return view(v)->mapTo(panel.get(), p.toPoint()); }
    void press(int v, const QPointF &p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mousePress(panel->windowHandle(), Qt::LeftButton, modifiers, windowPoint(v, p));
    }
    void release(int v, const QPointF &p)
    {
        QTest::mouseRelease(panel->windowHandle(), Qt::LeftButton, Qt::NoModifier, windowPoint(v, p));
    }
    // No button is named here, but QTest keeps an earlier press in force, so the same call is a
    // hover before a press and a drag after it.
    void move(int v, const QPointF &p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseEvent(QTest::MouseMove, panel->windowHandle(), Qt::NoButton, modifiers, windowPoint(v, p));
    }
    // Sends moves alone; the caller presses before and releases after. Eight equal steps pass
    // through the drag handler repeatedly, and the last one lands on the end point: from (0, 0) to
    // (40, 20) the first is (5, 2.5) and the eighth (40, 20).
    void dragTo(int v, const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        for (int step = 1; step <= 8; ++step)
            move(v, from + (to - from) * step / 8.0, modifiers);
    }

    zxtest::TempDir dir;
    // Scene and source belong to the main window and are merely borrowed; the panel is owned by
    // the fixture.
    Scene *scene = nullptr;
    VoxelRenderPanel *source = nullptr;
    std::unique_ptr<MPRNavigationPanel> panel;
};

// ---- the panel --------------------------------------------------------------------------------

TEST_F(MPRNavigationPanelTest, FollowsTheVolumePanelWithTheSeriesOrientationAndWindow)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());

    // Each paint tool holds the other two planes, in view order and their colours.
    const QColor colours[3] = {Qt::green, Qt::red, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        const QVector<OrthoLine> &lines = orthoTool(i)->lines();
        ASSERT_EQ(lines.size(), 2);
        int k = 0;
        for (int j = 0; j < 3; ++j) {
            if (j == i)
                continue;
            EXPECT_EQ(lines[k].target.data(), view(j));
            EXPECT_EQ(lines[k].colour, colours[j]);
            EXPECT_EQ(lines[k].planeIndex, j);
            ++k;
        }
        EXPECT_EQ(view(i)->volumeModel(0), sourceModel());
        EXPECT_NE(view(i)->findPaintTool(MPRMeshPaintTool::id), nullptr);
        EXPECT_FALSE(view(i)->isInfoOverlayVisible());
        EXPECT_FALSE(panel->views()[i]->scrollBar()->isVisible());
    }
    EXPECT_EQ(panel->views()[0]->title(), QStringLiteral("Axial plane"));
    EXPECT_EQ(panel->views()[2]->title(), QStringLiteral("Sagittal plane"));

    // The series' window and orientation, as the volume panel shows them.
    EXPECT_FLOAT_EQ(float(panel->windowLevel().center()), 200.0f);
    EXPECT_FLOAT_EQ(float(panel->windowLevel().width()), 2400.0f);
    Matrix4x4d orientation;
    ASSERT_TRUE(source->currentSeries()->orientationMatrix(orientation));
    // The coronal view is the series orientation turned by -90 degrees about the x axis, and the
    // sagittal view is that result turned by -90 degrees about y. The factors stand to the left,
    // so they turn in view coordinates, and their order matters.
    Matrix4x4d rx, ry;
    matrixRotation(&rx, MatrixAxisX, -M_PI / 2.0);
    matrixRotation(&ry, MatrixAxisY, -M_PI / 2.0);
    EXPECT_TRUE(sameMatrix(modelView(Axial), orientation));
    EXPECT_TRUE(sameMatrix(modelView(Coronal), rx * orientation));
    EXPECT_TRUE(sameMatrix(modelView(Sagittal), ry * rx * orientation));

    // The phantom shows in the window's grey; the axial view draws the coronal and sagittal lines.
    for (int i = 0; i < 3; ++i) {
        const QImage image = grab(i);
        // Three pixels off the middle keeps the sample clear of plane lines that cross there.
        // Equal red and blue show that the pixel is grey.
        const QRgb centre = image.pixel(image.width() / 2 + 3, image.height() / 2 + 3);
        EXPECT_GT(qGreen(centre), 150) << "view " << i;
        EXPECT_EQ(qRed(centre), qBlue(centre)) << "view " << i;
        const QRgb corner = image.pixel(4, 4);
        EXPECT_LT(qGreen(corner), 120) << "view " << i;
    }
    const QImage axial = grab(Axial);
    EXPECT_GT(countDominant(axial, 0), 200);
    EXPECT_GT(countDominant(axial, 2), 200);
    // A view draws no line for its own plane, so green is absent from the axial view.
    EXPECT_EQ(countDominant(axial, 1), 0);
}

TEST_F(MPRNavigationPanelTest, WithoutASourceOrASeriesNothingFollows)
{
    makePanel(nullptr);
    ASSERT_FALSE(HasFatalFailure());
    openSample();
    ASSERT_FALSE(HasFatalFailure());
    // No source: nothing arrived, and a loaded signal changes nothing.
    panel->onVolumeLoaded();
    EXPECT_EQ(view(Axial)->volumeModel(0), nullptr);

    // A source whose series is unknown: the window stays (0, 0, 0), the model-views as they were.
    VoxelRenderPanel empty(scene, nullptr);
    MPRNavigationPanel follower(scene, &empty);
    follower.resize(300, 600);
    follower.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&follower));
    Matrix4x4d before[3];
    for (int i = 0; i < 3; ++i)
        follower.renderViews()[i]->modelMatrix(before[i]);
    // Hands over the main window's volume directly, so the follower has a model although its
    // source knows no series to take a window or orientation from.
    follower.setVolumeModel(sourceModel());
    EXPECT_EQ(follower.renderViews()[0]->volumeModel(0), sourceModel());
    EXPECT_EQ(follower.windowLevel().center(), 0.0);
    EXPECT_EQ(follower.windowLevel().width(), 0.0);
    EXPECT_EQ(follower.windowLevel().gradientThreshold(), 0.0);
    for (int i = 0; i < 3; ++i) {
        Matrix4x4d after;
        follower.renderViews()[i]->modelMatrix(after);
        EXPECT_TRUE(sameMatrix(before[i], after)) << "view " << i;
    }
}

TEST_F(MPRNavigationPanelTest, APlaneMoveSignalsOnceAndRepaintsAllViews)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    QSignalSpy changed(panel.get(), &MPRNavigationPanel::mprViewMatrixChanged);
    // QObject cannot be copied, so this initialisation needs the elements to be built in place, as
    // C++17 guarantees.
    PaintCounter counters[3] = {PaintCounter(view(0)), PaintCounter(view(1)), PaintCounter(view(2))};
    Matrix4x4d m = modelView(Coronal);
    // Element (2, 3) is the shift along the view's own normal, so this moves the plane without
    // turning it.
    m(2, 3) += 0.05;
    view(Coronal)->setModelMatrix(m);
    EXPECT_EQ(changed.count(), 1);
    // The signal came at once, whereas repaints wait in the event queue until it is processed.
    QApplication::processEvents();
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(counters[i].count, 1) << "view " << i;
    // Each change is one signal.
    m(2, 3) -= 0.02;
    view(Sagittal)->setModelMatrix(m);
    // Setting an equal matrix again still signals: one from the coronal view and two from here
    // make 3.
    view(Sagittal)->setModelMatrix(m);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(MPRNavigationPanelTest, ASelectedPointPutsEveryPlaneThroughIt)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    const QVector3D patient(8.0f, -6.0f, 10.0f);
    panel->onPoint3DSelected(patient);
    // The point is given in patient coordinates, while layerViewMatrix starts from voxels, so it
    // is first taken back through the volume's model matrix. A z of 0 in eye coordinates then
    // means that the point lies on the view's plane.
    Matrix4x4d toVoxel;
    ASSERT_EQ(sourceModel()->inverseModelMatrix(toVoxel), 0);
    const QVector3D voxel = toVoxel.mapPoint(patient);
    for (int i = 0; i < 3; ++i) {
        Matrix4x4d voxelToEye;
        ASSERT_TRUE(view(i)->layerViewMatrix(voxelToEye, 0));
        EXPECT_NEAR(transformPoint(voxelToEye, voxel).z(), 0.0, 1e-5) << "view " << i;
    }
}

// ---- crossing planes --------------------------------------------------------------------------

TEST_F(MPRNavigationPanelTest, APressOnEmptySpaceMovesTheOtherLinesThroughThePointer)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    QSignalSpy released(panel->orthoTool(), &MPROrthoTool::planeReleased);
    const QPointF q = crossing(Axial);
    ASSERT_TRUE(isFinitePoint(q));
    // 50 pixels from the crossing, which is empty space away from both lines and their handles.
    const QPointF a = q + QPointF(40, 30);
    // The shared tool takes over the view under the pointer and updates its hover state on a move,
    // so one comes before the press.
    move(Axial, a);
    press(Axial, a);
    EXPECT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::MovingCentre);
    QPointF p1, p2;
    for (int i = 0; i < 2; ++i) {
        lineEnds(Axial, i, p1, p2);
        EXPECT_LT(distanceToLine(a, p1, p2), 0.75) << "line " << i;
    }
    const QPointF b = q + QPointF(-50, 20);
    dragTo(Axial, a, b);
    for (int i = 0; i < 2; ++i) {
        lineEnds(Axial, i, p1, p2);
        EXPECT_LT(distanceToLine(b, p1, p2), 0.75) << "line " << i;
    }
    EXPECT_EQ(released.count(), 0);
    release(Axial, b);
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::Idle);
    // The coronal and sagittal views draw the axial line through the moved crossing point.
    EXPECT_TRUE(isFinitePoint(crossing(Coronal)));
    settle();
    const QImage image = grab(Axial);
    lineEnds(Axial, 1, p1, p2);
    // Sampled 25 pixels along the sagittal line, clear of the coronal line at the crossing. Blue
    // has to be found beside the new crossing and be gone beside the old one.
    EXPECT_TRUE(dominantNear(image, (b + 25.0 * normalizedPoint(p2 - p1)).toPoint(), 2));
    EXPECT_FALSE(dominantNear(image, (q + 25.0 * normalizedPoint(p2 - p1)).toPoint(), 2));
}

// Where a drag of the handle of line i of the axial view starts: on the arc at the handle.
QPointF handlePoint(MPROrthoPaintTool *tool, MPRRenderView *view, int i, QPointF *direction = nullptr)
{
    // Takes the first of the line's two handles; the second is computed but not used. If the line
    // or its handles cannot be placed the result is an invalid point, so callers check it with
    // isFinitePoint. The optional direction points from the handle to the centre of its ring.
    QPointF p1, p2, h1, h2, d;
    const ToolViewContext context = view->toolViewContext();
    if (!tool->lineEnds(context, i, true, p1, p2) || !tool->handlePositions(context.size(), p1, p2, h1, h2, d))
        return invalidPointF();
    if (direction)
        *direction = d;
    return h1;
}

TEST_F(MPRNavigationPanelTest, TheSagittalHandleTurnsThePlaneAboutTheAxialAxisAndTheCoronalUnlessShift)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    // The second pass starts from the planes as the first one left them, which is why the
    // reference matrix, crossing and handle are read afresh inside the loop.
    for (const bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "with Shift" : "without Shift");
        const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
        const Matrix4x4d coronalBefore = modelView(Coronal);
        const QPointF q = crossing(Axial);
        const QPointF h = handlePoint(orthoTool(Axial), view(Axial), 1);
        ASSERT_TRUE(isFinitePoint(h));
        move(Axial, h);
        ASSERT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::Hovering);
        ASSERT_EQ(panel->orthoTool()->activeLine(), 1);
        ASSERT_EQ(orthoTool(Axial)->lines()[1].hoveredPart, int(OrthoLine::PartFirstHandle));
        press(Axial, h, modifiers);
        EXPECT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::Dragging);
        // A quarter of a right angle about the crossing point.
        const QPointF r = h - q;
        // Turns the arm from the crossing to the handle by 22.5 degrees and keeps its length: an
        // arm of (100, 0) becomes about (92.4, 38.3).
        const double c = std::cos(M_PI / 8.0), s = std::sin(M_PI / 8.0);
        const QPointF target = q + QPointF(c * r.x() - s * r.y(), s * r.x() + c * r.y());
        dragTo(Axial, h, target, modifiers);
        release(Axial, target);
        // The handle has followed the pointer, so after the release the pointer is still over it
        // and the state is Hovering, not Idle.
        EXPECT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::Hovering);

        // The sagittal line now runs from the crossing point towards the pointer; the plane
        // still contains the axial viewing axis and the crossing point stays.
        QPointF p1, p2;
        lineEnds(Axial, 1, p1, p2);
        EXPECT_LT(distanceToLine(target, p1, p2), 1.5);
        EXPECT_LT(distanceToLine(q, p1, p2), 0.75);
        // Perpendicular normals mean that the sagittal plane contains the axial viewing direction,
        // so the turn did not tilt it.
        EXPECT_NEAR(dot(row(modelView(Sagittal), 2), row(modelView(Axial), 2)), 0.0, 1e-6);
        const QPointF q2 = crossing(Axial);
        EXPECT_LT(pointLength(q2 - q), 0.75);
        if (shift) {
            EXPECT_TRUE(sameMatrix(modelView(Coronal), coronalBefore));
        } else {
            EXPECT_FALSE(sameMatrix(modelView(Coronal), coronalBefore));
            // Turned together, the two planes stay perpendicular.
            EXPECT_NEAR(dot(row(modelView(Sagittal), 2), row(modelView(Coronal), 2)), 0.0, 1e-6);
        }
        // Leaves the handle, so that the next pass has to enter it again to reach Hovering.
        move(Axial, q + QPointF(60, 70));
    }
}

TEST_F(MPRNavigationPanelTest, TheHandleArcHitsWithinItsToleranceAndPieceDistancesCountFromTheEnds)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    QPointF u;
    const QPointF h = handlePoint(orthoTool(Axial), view(Axial), 1, &u);
    ASSERT_TRUE(isFinitePoint(h));
    // The arc has a radius of 20 pixels, so its centre lies that far from the handle along u.
    const QPointF ringCentre = h + 20.0 * u;
    struct Case {
        double radius;
        int part;
    };
    // One pixel to either side of the arc still hits, at 19 and 21; six pixels off misses, at 14
    // and 26.
    for (const Case &c : {Case{21.0, OrthoLine::PartFirstHandle}, Case{26.0, OrthoLine::PartNone},
                          Case{19.0, OrthoLine::PartFirstHandle}, Case{14.0, OrthoLine::PartNone}}) {
        move(Axial, ringCentre - c.radius * u);
        EXPECT_EQ(orthoTool(Axial)->lines()[1].hoveredPart, c.part) << c.radius << " px from the ring centre";
    }

    // Beyond a piece's end the distance is the distance to that end.
    const QPointF p1(0, 0), p2(100, 0);
    // A piece is a pair of fractions along p1 to p2, so this one covers x from 20 to 50. The point
    // (53, 4) is 3 past the end and 4 beside it, hence a distance of 5.
    const QVector<MPROrthoPaintTool::Piece> piece{{0.2, 0.5}};
    EXPECT_DOUBLE_EQ(MPROrthoPaintTool::pieceDistance(QPointF(53, 0), p1, p2, piece), 3.0);
    EXPECT_DOUBLE_EQ(MPROrthoPaintTool::pieceDistance(QPointF(17, 0), p1, p2, piece), 3.0);
    EXPECT_DOUBLE_EQ(MPROrthoPaintTool::pieceDistance(QPointF(30, 4), p1, p2, piece), 4.0);
    EXPECT_DOUBLE_EQ(MPROrthoPaintTool::pieceDistance(QPointF(53, 4), p1, p2, piece), 5.0);
}

TEST_F(MPRNavigationPanelTest, AGrabbableLineDraggedByItsBodyMovesItsPlaneAndTheEarlierLineWins)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    MPROrthoPaintTool *tool = orthoTool(Axial);
    // Without this flag the body of a line does not react in display mode 0; just its handles do.
    for (OrthoLine &line : tool->lines())
        line.grabbable = true;
    const QPointF q = crossing(Axial);

    // Near the crossing both lines are within 5 pixels: the first one is taken.
    move(Axial, q + QPointF(2, 2));
    EXPECT_EQ(tool->lines()[0].hoveredPart, int(OrthoLine::PartLine));
    EXPECT_EQ(tool->lines()[1].hoveredPart, int(OrthoLine::PartNone));
    EXPECT_EQ(panel->orthoTool()->activeLine(), 0);

    // The sagittal line's body, away from the crossing and the handles.
    QPointF p1, p2;
    lineEnds(Axial, 1, p1, p2);
    const QPointF along = normalizedPoint(p2 - p1);
    const QPointF across(-along.y(), along.x());
    // 60 pixels along the line and 2 beside it, so the grab is slightly off the line but within
    // its 5-pixel reach.
    const QPointF grab = q + 60.0 * along + 2.0 * across;
    move(Axial, grab);
    ASSERT_EQ(panel->orthoTool()->activeLine(), 1);
    ASSERT_EQ(tool->lines()[1].hoveredPart, int(OrthoLine::PartLine));
    const Matrix4x4d coronal = modelView(Coronal);
    QSignalSpy moved(panel->orthoTool(), &MPROrthoTool::planeMoved);
    press(Axial, grab);
    const QPointF to = grab + 30.0 * across;
    dragTo(Axial, grab, to);
    release(Axial, to);
    EXPECT_GE(moved.count(), 1);
    lineEnds(Axial, 1, p1, p2);
    // The line ends up under the pointer itself. The 2 pixels between grab point and line are not
    // kept as an offset, since that would exceed the limit.
    EXPECT_LT(distanceToLine(to, p1, p2), 0.75);
    // Dragging a body moves its own plane and leaves the other one alone, unlike a drag of the
    // crossing point.
    EXPECT_TRUE(sameMatrix(modelView(Coronal), coronal));
}

TEST_F(MPRNavigationPanelTest, SlabMarksShowOnlyForASlabAndTheirDragSetsTheThickness)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    MPROrthoPaintTool *tool = orthoTool(Axial);
    const ToolViewContext context = view(Axial)->toolViewContext();
    EXPECT_FALSE(tool->targetRendersSlab(1));

    // A maximum-projection preset makes the sagittal view render a slab.
    RenderConfig mip = createGreyLevelConfig(false);
    mip.setMode(4);
    // The panel's current window is passed along with the preset.
    const WindowLevel wl = panel->windowLevel();
    view(Sagittal)->applyRenderConfig(0, 0, &mip, &wl, 255);
    ASSERT_TRUE(tool->targetRendersSlab(1));
    settle();

    QPointF p1, p2;
    lineEnds(Axial, 1, p1, p2);
    const QPointF o = tool->slabOffset(1);
    // The offset leads from the line to the boundary of the slab in widget pixels. It has to be
    // large enough for the pointer to tell the mark from the line.
    ASSERT_GT(pointLength(o), 3.0);
    const QVector<MPROrthoPaintTool::Piece> marks = MPROrthoPaintTool::visiblePieces(context.size(), p1 + o, p2 + o, true);
    ASSERT_FALSE(marks.isEmpty());
    // The pieces are fractions along the shifted line, which has the same direction and length as
    // p1 to p2. The middle of the first one therefore gives a point that lies on a mark, clear of
    // its ends.
    const double t = (marks[0].first + marks[0].second) / 2.0;
    const QPointF mark = p1 + o + t * (p2 - p1);
    // The marks are drawn in the line's colour.
    const QImage image = grab(Axial);
    EXPECT_TRUE(dominantNear(image, mark.toPoint(), 2));

    move(Axial, mark);
    ASSERT_EQ(tool->lines()[1].hoveredPart, int(OrthoLine::PartSlab));
    ASSERT_EQ(panel->orthoTool()->activeLine(), 1);
    press(Axial, mark);
    const QPointF unit = normalizedPoint(o);
    const QPointF to = mark + 15.0 * unit;
    dragTo(Axial, mark, to);
    release(Axial, to);
    // The boundary follows the pointer: half the slab is now as wide as the pointer's distance.
    EXPECT_NEAR(pointLength(tool->slabOffset(1)), pointLength(o) + 15.0, 1.0);

    // Planes that do not cross (k = 0) give a thickness of 0.
    move(Axial, to);
    ASSERT_EQ(tool->lines()[1].hoveredPart, int(OrthoLine::PartSlab));
    press(Axial, to);
    // The sagittal view gets the axial orientation, shifted along the normal, while the drag is
    // still going on. The next move then has to work out a thickness for two planes that never
    // meet.
    Matrix4x4d parallel = modelView(Axial);
    parallel(2, 3) += 0.1;
    view(Sagittal)->setModelMatrix(parallel);
    move(Axial, to + QPointF(5, 5));
    release(Axial, to + QPointF(5, 5));
    EXPECT_EQ(view(Sagittal)->slabThickness(), 0.0);
}

TEST_F(MPRNavigationPanelTest, AControlPressAndAPressPlaceTheObliquePlane)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    // A fourth view outside the panel, on the same engine scene and showing the same volume,
    // stands in as the oblique plane's target.
    MPRView oblique(nullptr, view(Axial)->engineScene(), 3);
    oblique.resize(300, 300);
    oblique.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&oblique));
    MPRRenderView *obliqueView = oblique.mprRenderView();
    obliqueView->setLayerCount(1);
    obliqueView->setVolumeModel(sourceModel(), nullptr, 0);
    obliqueView->setModelMatrix(modelView(Coronal));
    OrthoLine line;
    line.target = obliqueView;
    line.colour = Qt::yellow;
    line.planeIndex = 3;
    orthoTool(Axial)->addLine(line);
    ASSERT_EQ(orthoTool(Axial)->obliqueIndex(), 2);

    const QPointF q = crossing(Axial);
    // Start and end at one point: nothing is placed.
    const Matrix4x4d before = [&] {
        Matrix4x4d m;
        obliqueView->modelMatrix(m);
        return m;
    }();
    // Whole pixels, as the pointer reaches the view.
    const QPointF a = (q + QPointF(-40, 50)).toPoint(), b = (q + QPointF(45, -35)).toPoint();
    move(Axial, a);
    press(Axial, a, Qt::ControlModifier);
    release(Axial, a);
    // The control press starts the drawing, and releasing the button does not end it; the second
    // press does. With both presses on one point there is no direction to place a plane by.
    EXPECT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::DrawingOblique);
    press(Axial, a);
    release(Axial, a);
    EXPECT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::Idle);
    Matrix4x4d after;
    obliqueView->modelMatrix(after);
    EXPECT_TRUE(sameMatrix(after, before));

    // From a to b: the plane holds both points and the axial viewing axis.
    press(Axial, a, Qt::ControlModifier);
    release(Axial, a);
    // No button is held here, so these moves just carry the free end of the line to b.
    dragTo(Axial, a, b);
    press(Axial, b);
    release(Axial, b);
    obliqueView->modelMatrix(after);
    const Vector3d ma = MPROrthoPaintTool::widgetToModel(view(Axial), a);
    const Vector3d mb = MPROrthoPaintTool::widgetToModel(view(Axial), b);
    EXPECT_NEAR(after.mapPoint(ma).z, 0.0, 1e-9);
    EXPECT_NEAR(after.mapPoint(mb).z, 0.0, 1e-9);
    EXPECT_NEAR(dot(row(after, 2), row(modelView(Axial), 2)), 0.0, 1e-9);
    // The plane's horizontal axis runs from a to b. The sign counts: a dot product of 1 excludes
    // the opposite direction.
    EXPECT_NEAR(dot(row(after, 0), (mb - ma).normalized()), 1.0, 1e-9);
    // The oblique line runs through a and b in the axial view while it is being drawn only.
    EXPECT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::Idle);
}

TEST_F(MPRNavigationPanelTest, LinesShowByDisplayModeStateAndTheContextsData)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    MPROrthoPaintTool *tool = orthoTool(Axial);
    OrthoLine oblique;
    // Any view serves as the target here, since the plane index of 3 is what marks the line as
    // oblique.
    oblique.target = view(Coronal);
    oblique.planeIndex = 3;
    tool->addLine(oblique);
    const ToolViewContext context = view(Axial)->toolViewContext();
    using S = MPROrthoPaintTool;
    struct Case {
        int mode;
        S::ToolState state;
        bool plane;   // line 0
        bool slanted; // the oblique line, 2
    };
    // In the rows below, mode 0 shows the plane lines throughout and the oblique one while it is
    // being drawn here or elsewhere. Mode 1 shows plane lines while the crossing moves and the
    // oblique one while it is drawn. Mode 2 shows both.
    const Case cases[] = {
        {0, S::Idle, true, false},          {0, S::DrawingOblique, true, true},
        {0, S::ObliqueElsewhere, true, true}, {1, S::Idle, false, false},
        {1, S::MovingCentre, true, false},  {1, S::CentreElsewhere, true, false},
        {1, S::ObliqueElsewhere, false, true}, {1, S::DrawingOblique, false, true},
        {2, S::Idle, true, true},           {2, S::Hovering, true, true},
    };
    for (const Case &c : cases) {
        tool->setDisplayMode(c.mode);
        tool->setState(c.state);
        EXPECT_EQ(tool->isLineShown(context, 0), c.plane) << "mode " << c.mode << " state " << c.state;
        EXPECT_EQ(tool->isLineShown(context, 2), c.slanted) << "mode " << c.mode << " state " << c.state;
    }
    tool->setState(S::Idle);

    // In display mode 1 the lines show only while the crossing point moves (the contour, of a
    // red of its own, left out).
    scene->modelInfo(0).visible = false;
    tool->setDisplayMode(1);
    // Takes the oblique line out again, which leaves the coronal and sagittal lines as the drawn
    // ones.
    tool->lines().removeLast();
    settle();
    EXPECT_EQ(countDominant(grab(Axial), 0), 0);
    const QPointF a = crossing(Axial) + QPointF(40, 30);
    move(Axial, a);
    press(Axial, a);
    // Grabbed while the button is still down, because the release hides the lines again.
    EXPECT_GT(countDominant(grab(Axial), 0), 200);
    release(Axial, a);
    EXPECT_EQ(countDominant(grab(Axial), 0), 0);

    // Data of the context: the lines of listed views are left out.
    tool->setDisplayMode(0);
    auto data = QSharedPointer<MPROrthoToolData>::create();
    data->excludedViews << view(Coronal);
    ToolViewContext withData = view(Axial)->toolViewContext();
    withData.setCustomData(data);
    // Painting on a black image of its own leaves out slice and contour, so the colours counted
    // come from the lines alone.
    QImage image(view(Axial)->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        tool->paintOverlay(withData, &painter);
    }
    EXPECT_EQ(countDominant(image, 0), 0);
    EXPECT_GT(countDominant(image, 2), 200);
}

TEST_F(MPRNavigationPanelTest, DisplayModeTwoLetsEveryLineBeGrabbed)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    MPROrthoPaintTool *tool = orthoTool(Axial);
    const QPointF q = crossing(Axial);
    QPointF p1, p2;
    lineEnds(Axial, 0, p1, p2);
    const QPointF along = normalizedPoint(p2 - p1);
    const QPointF onBody = q + 70.0 * along + QPointF(-along.y(), along.x()) * 2.0;
    move(Axial, onBody);
    EXPECT_EQ(tool->lines()[0].hoveredPart, int(OrthoLine::PartNone));
    EXPECT_EQ(tool->state(), MPROrthoPaintTool::Idle);
    tool->setDisplayMode(2);
    // Changing the mode does not by itself update the hover, so the pointer moves one pixel
    // further along the line.
    move(Axial, onBody + 1.0 * along);
    EXPECT_EQ(tool->lines()[0].hoveredPart, int(OrthoLine::PartLine));
    EXPECT_EQ(tool->state(), MPROrthoPaintTool::Hovering);
    // A press in display mode 2 never grabs the crossing point: on empty space it does nothing.
    const QPointF empty = q + QPointF(45, 35);
    move(Axial, empty);
    const Matrix4x4d coronal = modelView(Coronal);
    press(Axial, empty);
    release(Axial, empty);
    EXPECT_EQ(tool->state(), MPROrthoPaintTool::Idle);
    EXPECT_TRUE(sameMatrix(modelView(Coronal), coronal));
}

TEST_F(MPRNavigationPanelTest, TheToolRebindsToTheViewUnderThePointerAndOtherToolsHideTheLines)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    // One controller serves the three views, while each view has a paint tool with a state of its
    // own.
    MPROrthoTool *controller = panel->orthoTool();
    const QPointF h = handlePoint(orthoTool(Axial), view(Axial), 1);
    move(Axial, h);
    ASSERT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::Hovering);
    EXPECT_EQ(controller->view(), view(Axial));
    QSignalSpy axialState(orthoTool(Axial), &MPROrthoPaintTool::stateChanged);
    move(Coronal, QPointF(view(Coronal)->width() / 2 + 50, view(Coronal)->height() / 2 + 40));
    EXPECT_EQ(controller->view(), view(Coronal));
    EXPECT_EQ(controller->paintTool(), orthoTool(Coronal));
    // The axial tool got no event of its own here; moving the controller to another view is what
    // resets it, with a single state change.
    EXPECT_EQ(orthoTool(Axial)->state(), MPROrthoPaintTool::Idle);
    EXPECT_EQ(axialState.count(), 1);

    // Another view's states reach a paint tool through its slot.
    QObject::connect(orthoTool(Coronal), &MPROrthoPaintTool::stateChanged, orthoTool(Sagittal),
                     &MPROrthoPaintTool::onControllerToolStateChanged);
    const QPointF a(view(Coronal)->width() / 2 + 50, view(Coronal)->height() / 2 + 40);
    press(Coronal, a);
    // The sagittal tool takes on the matching state for a crossing moved in another view and goes
    // back to Idle together with the sender.
    EXPECT_EQ(orthoTool(Sagittal)->state(), MPROrthoPaintTool::CentreElsewhere);
    release(Coronal, a);
    EXPECT_EQ(orthoTool(Sagittal)->state(), MPROrthoPaintTool::Idle);

    // The window/level tool made current hides the lines; back to the plane tool, they return.
    settle();
    EXPECT_GT(countDominant(grab(Axial), 2), 200);
    panel->selectTool(MPRNavigationPanel::WindowLevelToolIndex, true);
    EXPECT_EQ(panel->currentTool(), panel->tool(MPRNavigationPanel::WindowLevelToolIndex));
    EXPECT_FALSE(orthoTool(Axial)->isShown());
    EXPECT_EQ(countDominant(grab(Axial), 2), 0);
    // Its drag changes the panel's window.
    const WindowLevel before = panel->windowLevel();
    const QPointF from(view(Axial)->width() / 2, view(Axial)->height() / 2);
    move(Axial, from);
    press(Axial, from);
    dragTo(Axial, from, from + QPointF(40, 20));
    release(Axial, from + QPointF(40, 20));
    EXPECT_NE(panel->windowLevel().width(), before.width());
    // The drag happened in the axial view, but the new window has to reach the other views as
    // well.
    EXPECT_EQ(view(Sagittal)->layerWindows().value(0).width(), panel->windowLevel().width());
    panel->selectTool(MPRNavigationPanel::WindowLevelToolIndex, false);
    EXPECT_EQ(panel->currentTool(), controller);
    EXPECT_TRUE(orthoTool(Axial)->isShown());
    settle();
    EXPECT_GT(countDominant(grab(Axial), 2), 200);
    // An index without a tool leaves none current, and resetTool brings back the plane tool.
    panel->selectTool(7, true);
    EXPECT_EQ(panel->currentTool(), nullptr);
    panel->resetTool();
    EXPECT_EQ(panel->currentTool(), controller);
}

// ---- contours ---------------------------------------------------------------------------------

TEST_F(MPRNavigationPanelTest, TheEllipsoidShowsAsAContourInItsColourOnEverySlice)
{
    openWithPanel();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(scene->count(), 1);
    // Calls the mesh tool directly on a black image, so whatever is coloured comes from the
    // contour. Returns what paintOverlay reports, that is, whether something was drawn.
    const auto paintContours = [&](int i, QImage *out) {
        QImage image(view(i)->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        ToolViewContext context = view(i)->toolViewContext();
        const bool drawn = view(i)->findPaintTool(MPRMeshPaintTool::id)->paintOverlay(context, &painter);
        // Painting is finished before the image is copied out.
        painter.end();
        if (out)
            *out = image;
        return drawn;
    };
    for (int i = 0; i < 3; ++i) {
        QImage image;
        EXPECT_TRUE(paintContours(i, &image)) << "view " << i;
        EXPECT_GT(countColour(image, meshColour, 10), 40) << "view " << i;
        // On screen too, over the slice, where the phantom's edge is: bright inside, dark outside.
        const QImage shown = grab(i);
        EXPECT_GT(countColour(shown, meshColour, 50), 20) << "view " << i;
        // A row 20 pixels below the middle avoids a line through the middle. The scan from the
        // left stops at the first contour pixel; with no contour x reaches the image width and the
        // ASSERT fails.
        const int y = image.height() / 2 + 20;
        int x = 0;
        while (x < image.width() && !nearColour(image.pixel(x, y), meshColour, 10))
            ++x;
        ASSERT_LT(x, image.width() / 2) << "view " << i;
        // Eight pixels to either side gets clear of the contour itself: inside lies the bright
        // phantom, outside the dark surroundings.
        EXPECT_GT(qGreen(shown.pixel(x + 8, y)), 150) << "view " << i;
        EXPECT_LT(qGreen(shown.pixel(x - 8, y)), 100) << "view " << i;
    }

    // A model without a valid colour is drawn in red.
    Model3D *model = scene->model(0);
    // A default QColor is invalid, which is the case that falls back to red.
    model->material().diffuse = QColor();
    QImage image;
    EXPECT_TRUE(paintContours(Axial, &image));
    EXPECT_GT(countColour(image, Qt::red, 10), 40);
    EXPECT_EQ(countColour(image, meshColour, 10), 0);

    // A plane that misses the mesh draws nothing.
    const Matrix4x4d axial = modelView(Axial);
    Matrix4x4d away = axial;
    // Moves the plane along its normal, far enough to leave the mesh.
    away(2, 3) += 2.0;
    view(Axial)->setModelMatrix(away);
    EXPECT_FALSE(paintContours(Axial, &image));
    // Put back, so that the next check fails to draw because of the hidden model and not because
    // of the plane.
    view(Axial)->setModelMatrix(axial);

    // A hidden model draws nothing.
    scene->modelInfo(0).visible = false;
    EXPECT_FALSE(paintContours(Axial, &image));
    EXPECT_EQ(countColour(image, Qt::red, 10), 0);
    scene->modelInfo(0).visible = true;

    // The tool on the 3-D view draws nothing.
    VolumeRenderView *view3D = source->renderView3D();
    auto *tool3D = new MPRMeshPaintTool();
    view3D->addPaintTool(tool3D);
    QImage other(view3D->size(), QImage::Format_ARGB32);
    QPainter painter(&other);
    ToolViewContext context = view3D->toolViewContext();
    // The result alone is tested, so the image need not be filled first.
    EXPECT_FALSE(tool3D->paintOverlay(context, &painter));
}

} // namespace
