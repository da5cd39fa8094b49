// The volume side's tools in the main window on the sample project, driven through the window
// system: the meshes inside the volume rendering, point selection and the rotate, zoom and pan
// gestures. Screenshots are kept in "volume-tools-screenshots" beside the test program.

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/MeshHeaderView.h"
#include "app/sample/SampleProjectWriter.h"
#include "foundation/GeometryHelpers.h"
#include "foundation/Matrix4x4d.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/Point3DVrTool.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QCheckBox>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>

using windowtest::MainWindowFixture;

namespace {

// The sample's mesh colour (208, 90, 70), lit: clearly red.
bool isMesh(QRgb c) { return qRed(c) > qGreen(c) + 50 && qRed(c) > qBlue(c) + 50; }
bool isGreen(QRgb c) { return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60; }
bool isWhite(QRgb c) { return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240; }

int count(const QImage &image, const QRect &rect, bool (*test)(QRgb))
{
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += test(image.pixel(x, y));
    return n;
}

class MainWindowVolumeToolsTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(openSampleProject(dir.filePath(QStringLiteral("sample"))));
        panel = window->voxelPanel();
        ASSERT_NE(panel->currentSeries(), nullptr);
        ASSERT_EQ(window->render()->scene()->count(), 1);
        settle(window->render());
    }

    void switchToVolumeRendering()
    {
        clickAction(MainWindow::ActionVR);
        ASSERT_TRUE(window->action(MainWindow::ActionVR)->isChecked());
        ASSERT_TRUE(panel->view3D()->isVisible());
        settle(view3D());
    }

    VolumeRenderView *view3D() const { return panel->renderView3D(); }
    MPRRenderView *plane(int i) const { return panel->mprView(i)->mprRenderView(); }
    Point3DVrTool *pointTool() const { return qobject_cast<Point3DVrTool *>(panel->tool(3)); }

    static QImage frameOf(VolumeRenderView *view)
    {
        view->requestRender();
        QTest::qWait(50);
        return view->grab().toImage();
    }

    void shot(const QImage &image, const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/volume-tools-screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    static QVector3D toVoxel(VolumeRenderView *view, const QVector3D &patient)
    {
        Matrix4x4d inverse;
        EXPECT_EQ(view->volumeModel(0)->inverseModelMatrix(inverse), 0);
        return inverse.mapPoint(patient);
    }

    // The slices under the plane views' centres.
    QVector<QVector3D> sliceCentres() const
    {
        QVector<QVector3D> out;
        for (int i = 0; i < 3; ++i)
            out << plane(i)->pickVoxel(QPointF(plane(i)->width() / 2.0, plane(i)->height() / 2.0));
        return out;
    }

    // Each plane view's slice passes through the point with its disc on it; the 3-D view shows
    // it as a white point when asked.
    void expectShown(const QVector3D &patient, bool shown, bool in3D, const QString &name)
    {
        const QVector3D voxel = toVoxel(plane(0), patient);
        for (int i = 0; i < 3; ++i) {
            const QImage image = frameOf(plane(i));
            shot(image, QStringLiteral("%1-plane-%2").arg(name).arg(i));
            const QPointF at = plane(i)->project(voxel);
            if (shown) {
                EXPECT_LT((plane(i)->pickVoxel(at) - voxel).length(), 1.0f) << "plane " << i;
            }
            EXPECT_EQ(count(image, QRect(at.toPoint() - QPoint(1, 1), QSize(3, 3)), isGreen) > 0, shown)
                << "plane " << i;
        }
        if (!in3D)
            return;
        const QImage image = frameOf(view3D());
        shot(image, name + QStringLiteral("-3d"));
        const QRect around(view3D()->project(toVoxel(view3D(), patient)).toPoint() - QPoint(5, 5), QSize(11, 11));
        const int white = count(image, around, isWhite);
        if (shown) {
            EXPECT_GE(white, 16);
            EXPECT_LE(white, 40);
        } else {
            EXPECT_EQ(white, 0);
        }
    }

    // A drag through the points as the window system delivers it.
    void dragThrough(QWidget *widget, const QVector<QPoint> &points)
    {
        QWidget *top = widget->window();
        QWindow *handle = top->windowHandle();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, points.first()));
        for (int i = 1; i < points.size(); ++i)
            QTest::mouseMove(handle, widget->mapTo(top, points[i]));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, points.last()));
    }

    VoxelRenderPanel *panel = nullptr;
    QTemporaryDir dir;
};

} // namespace

TEST_F(MainWindowVolumeToolsTest, TheEllipsoidShowsInTheVolumeRenderingWhileItIsCheckedInTheList)
{
    EXPECT_TRUE(window->action(MainWindow::ActionSelectPoint)->isVisible());
    ASSERT_NO_FATAL_FAILURE(switchToVolumeRendering());
    const QImage shown = frameOf(view3D());
    shot(shown, QStringLiteral("meshes-shown"));
    const int meshPixels = count(shown, shown.rect(), isMesh);
    EXPECT_GT(meshPixels, shown.width() * shown.height() / 20);

    QCheckBox *box = window->modelsPanel()->header()->checkBox();
    ASSERT_TRUE(box->isVisible());
    click(box, QPoint(8, box->height() / 2));
    ASSERT_FALSE(window->render()->scene()->modelInfo(0).visible);
    QTest::qWait(100);
    const QImage hidden = view3D()->grab().toImage();
    shot(hidden, QStringLiteral("meshes-hidden"));
    EXPECT_LT(count(hidden, hidden.rect(), isMesh), meshPixels / 20);

    click(box, QPoint(8, box->height() / 2));
    ASSERT_TRUE(window->render()->scene()->modelInfo(0).visible);
    QTest::qWait(100);
    EXPECT_NEAR(count(view3D()->grab().toImage(), shown.rect(), isMesh), meshPixels, meshPixels / 50);
}

TEST_F(MainWindowVolumeToolsTest, APickInTheVolumeRenderingFindsTheSurfaceAndEmptySpaceClearsIt)
{
    ASSERT_NO_FATAL_FAILURE(switchToVolumeRendering());
    clickAction(MainWindow::ActionSelectPoint);
    ASSERT_EQ(panel->currentTool(), pointTool());
    QSignalSpy selected(panel, &VoxelRenderPanel::pointSelected);
    click(view3D(), view3D()->rect().center());
    ASSERT_GE(selected.size(), 1);
    const QVector3D point = pointTool()->point();
    ASSERT_TRUE(isFiniteVector(point));
    // On the ellipsoid's surface (semi-axes 70, 45 and 80 mm about the origin): within two
    // voxels (of 2.5 mm at most) along the line from the centre.
    const double q = std::sqrt(std::pow(point.x() / 70.0, 2) + std::pow(point.y() / 45.0, 2) + std::pow(point.z() / 80.0, 2));
    EXPECT_LT(point.length() * std::fabs(1.0 - 1.0 / q), 5.0) << point.x() << " " << point.y() << " " << point.z();
    expectShown(point, true, true, QStringLiteral("picked"));

    // Empty space in the 3-D cell, clear of the corner texts: nothing moves, the point goes.
    const QVector<QVector3D> slices = sliceCentres();
    const QPoint empty(view3D()->width() / 2, view3D()->height() - 8);
    click(view3D(), empty);
    EXPECT_FALSE(isFiniteVector(pointTool()->point()));
    EXPECT_EQ(sliceCentres(), slices);
    expectShown(point, false, true, QStringLiteral("cleared"));

    // A two-finger tap there takes the miss back.
    const int before = selected.size();
    QTouchDevice *device = QTest::createTouchDevice();
    QWindow *handle = window->windowHandle();
    const QPoint a = view3D()->mapTo(window.get(), empty), b = a + QPoint(40, 0);
    QTest::touchEvent(handle, device).press(0, a, handle);
    QTest::touchEvent(handle, device).stationary(0).press(1, b, handle);
    QTest::touchEvent(handle, device).stationary(0).release(1, b, handle);
    QTest::touchEvent(handle, device).release(0, a, handle);
    ASSERT_EQ(selected.size(), before + 1);
    EXPECT_EQ(pointTool()->point(), point);
    expectShown(point, true, true, QStringLiteral("restored"));
}

TEST_F(MainWindowVolumeToolsTest, AClickInTheAxialViewMovesTheOtherSlicesThere)
{
    clickAction(MainWindow::ActionSelectPoint);
    ASSERT_EQ(panel->currentTool(), pointTool());
    settle(plane(0));
    const QVector3D axialBefore = sliceCentres().at(0);
    const QPoint at = plane(0)->rect().center() + QPoint(30, -20);
    click(plane(0), at);
    const QVector3D point = pointTool()->point();
    ASSERT_TRUE(isFiniteVector(point));
    EXPECT_LT((plane(0)->pickVoxel(at) - toVoxel(plane(0), point)).length(), 0.01f);
    EXPECT_NEAR(sliceCentres().at(0).z(), axialBefore.z(), 1e-3) << "the axial slice stays";
    expectShown(point, true, false, QStringLiteral("axial-click"));

    // A right click is left to the view: the point stays.
    click(plane(0), at + QPoint(-40, 30), Qt::RightButton);
    QTest::qWait(50);
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    EXPECT_EQ(pointTool()->point(), point);
}

TEST_F(MainWindowVolumeToolsTest, ZoomAndRotateFollowTheToolbarGestures)
{
    ASSERT_NO_FATAL_FAILURE(switchToVolumeRendering());
    clickAction(MainWindow::ActionZoom);
    ASSERT_EQ(panel->currentTool(), panel->tool(7));
    const double zoom = view3D()->zoom();
    const QPoint c = view3D()->rect().center();
    QVector<QPoint> down;
    for (int i = 0; i <= 10; ++i)
        down << c + QPoint(0, i);
    dragThrough(view3D(), down);
    EXPECT_NEAR(view3D()->zoom(), zoom / 1.05, 1e-9);
    clickAction(MainWindow::ActionZoom);

    clickAction(MainWindow::ActionRotate);
    ASSERT_EQ(panel->currentTool(), panel->tool(6));
    MPRRenderView *axial = plane(0);
    const QImage before = frameOf(axial);
    const QPoint centre(axial->width() / 2, axial->height() / 2);
    QVector<QPoint> quarter;
    for (int i = 0; i <= 10; ++i)
        quarter << centre + QPoint(100 - 10 * i, 10 * i);
    dragThrough(axial, quarter);
    // The tool turns about the view's exact centre, which lies half a pixel off the drag's whole
    // pixel centre when a side is odd: within half a degree of +90.
    const QTransform t = axial->viewTransform();
    EXPECT_NEAR(t.m11(), 0.0, 0.01);
    EXPECT_NEAR(t.m12(), 1.0, 1e-3);
    QTest::qWait(100);
    const QImage after = frameOf(axial);
    shot(before, QStringLiteral("rotate-before"));
    shot(after, QStringLiteral("rotate-after"));
    // The phantom's slice is wider (140 mm) than deep (90 mm); turned a quarter it is the other
    // way round.
    const auto extent = [](const QImage &image, const QPoint &c, bool horizontal) {
        int n = 0;
        for (int d = -image.width(); d <= image.width(); ++d) {
            const QPoint p = horizontal ? c + QPoint(d, 0) : c + QPoint(0, d);
            if (image.rect().contains(p) && qGray(image.pixel(p)) > 100)
                ++n;
        }
        return n;
    };
    EXPECT_GT(extent(before, centre, true), extent(before, centre, false) * 5 / 4);
    EXPECT_GT(extent(after, centre, false), extent(after, centre, true) * 5 / 4);
}

namespace {

int grey(QRgb c) { return qGray(c); }
bool isDark(QRgb c) { return grey(c) < 40; }

// A CT whose phantom fills its whole box, its data reaching every face; its structure, which
// would cover the volume, is hidden.
class MainWindowFilledVolumeTest : public MainWindowVolumeToolsTest {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        SampleProjectWriter writer;
        writer.columns = writer.rows = 48;
        writer.slices = 24;
        for (SampleProjectWriter::Phantom &phantom : writer.phantoms)
            phantom.semiAxes = QVector3D(1000, 1000, 1000);
        const QString folder = dir.filePath(QStringLiteral("filled"));
        ASSERT_TRUE(writer.write(folder));
        ASSERT_TRUE(openThroughDialog(folder + QStringLiteral("/project.xml")));
        panel = window->voxelPanel();
        QElapsedTimer clock;
        clock.start();
        while ((!panel->currentSeries() || panel->isLoading()) && clock.elapsed() < 30000)
            QTest::qWait(50);
        ASSERT_NE(panel->currentSeries(), nullptr);
        settle(window->render());
        QCheckBox *box = window->modelsPanel()->header()->checkBox();
        click(box, QPoint(8, box->height() / 2));
        ASSERT_FALSE(window->render()->scene()->modelInfo(0).visible);
    }
};

} // namespace

TEST_F(MainWindowVolumeToolsTest, TheMarkOfAPickIsAWhitePointFramedInBlackOnTheLitSurface)
{
    ASSERT_NO_FATAL_FAILURE(switchToVolumeRendering());
    clickAction(MainWindow::ActionSelectPoint);
    ASSERT_EQ(panel->currentTool(), pointTool());
    // The middle of the ellipsoid, where its lit surface is lightest.
    const QPoint centre = view3D()->rect().center();
    const QImage before = frameOf(view3D());
    click(view3D(), centre);
    const QVector3D point = pointTool()->point();
    ASSERT_TRUE(isFiniteVector(point));
    const QImage image = frameOf(view3D());
    shot(image, QStringLiteral("mark-on-light"));
    const QPoint at = view3D()->project(toVoxel(view3D(), point)).toPoint();
    // The surface around the mark is light: white alone would hardly show on it.
    const QRect ring(at - QPoint(12, 12), QSize(25, 25));
    int light = 0, around = 0;
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        for (int x = ring.left(); x <= ring.right(); ++x)
            if (std::max(std::abs(x - at.x()), std::abs(y - at.y())) > 8 && image.rect().contains(x, y)) {
                ++around;
                light += grey(image.pixel(x, y)) > 140;
            }
    EXPECT_GT(light, around * 9 / 10);
    const QRect mark(at - QPoint(6, 6), QSize(13, 13));
    EXPECT_EQ(count(before, mark, isDark), 0);
    EXPECT_GE(count(image, mark, isWhite), 16);
    // A black frame of two pixels around the white point of six.
    EXPECT_GE(count(image, mark, isDark), 40);
    EXPECT_LE(count(image, mark, isDark), 70);
}

TEST_F(MainWindowFilledVolumeTest, APickOnTheFrontFaceLandsInsideTheVolumeAndEverySliceThroughItShowsData)
{
    ASSERT_NO_FATAL_FAILURE(switchToVolumeRendering());
    clickAction(MainWindow::ActionSelectPoint);
    ASSERT_EQ(panel->currentTool(), pointTool());
    const QPoint centre = view3D()->rect().center();
    click(view3D(), centre);
    const QVector3D point = pointTool()->point();
    ASSERT_TRUE(isFiniteVector(point));

    const QVector3D voxel = toVoxel(view3D(), point);
    int size[3];
    view3D()->volumeModel(0)->size(size[0], size[1], size[2]);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GT(voxel[axis], 0.0f) << axis;
        EXPECT_LT(voxel[axis], float(size[axis] - 1)) << axis;
    }
    // Seen from the front, the first voxels hit are those of the front face.
    EXPECT_LT(voxel.y(), 0.05f);
    // Each slice view moves to a slice through the point, which shows the volume's data around
    // the point's disc.
    for (int i = 0; i < 3; ++i) {
        const QImage image = frameOf(plane(i));
        shot(image, QStringLiteral("filled-plane-%1").arg(i));
        const QPoint at = plane(i)->project(voxel).toPoint();
        EXPECT_GT(count(image, QRect(at - QPoint(1, 1), QSize(3, 3)), isGreen), 0) << "plane " << i;
        const QRect around = QRect(at - QPoint(15, 15), QSize(31, 31)).intersected(image.rect());
        EXPECT_GT(count(image, around, [](QRgb c) { return grey(c) > 100; }), around.width() * around.height() / 3)
            << "plane " << i;
    }
    // The mark shows where the pick was made.
    const QImage image = frameOf(view3D());
    shot(image, QStringLiteral("filled-picked"));
    const QPoint at = view3D()->project(voxel).toPoint();
    EXPECT_LT((at - centre).manhattanLength(), 3);
    EXPECT_GE(count(image, QRect(at - QPoint(6, 6), QSize(13, 13)), isWhite), 16);
}
