// Point selection in the panel's volume views, driven by real mouse and touch input.
// Screenshots are kept in "point-selection-screenshots" beside the test program.

#include "tests/volumeview/PanelTestSupport.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "foundation/GeometryHelpers.h"
#include "volumeview/Point3DVrPaintTool.h"
#include "volumeview/Point3DVrTool.h"

#include <QDir>
#include <QMouseEvent>
#include <QTest>

using namespace zxtest;

namespace {

class PointSelection : public PanelFixture {
protected:
    VolumeRenderView *view3D() const { return panel->renderView3D(); }
    MPRRenderView *plane(int i) const { return panel->mprView(i)->mprRenderView(); }
    Point3DVrTool *pointTool() const { return qobject_cast<Point3DVrTool *>(panel->tool(3)); }

    // Series A on screen in all four views, the point tool active.
    void showWithPointTool()
    {
        ASSERT_TRUE(data.add(uidA, 0));
        ASSERT_TRUE(showSeries(uidA));
        panel->setCurrentGroup(1);
        // Only the last two slices show, grey, seen from the first one's side.
        panel->setWindowLevel(WindowLevel(500, 1000, 0));
        panel->view3D()->resize(240, 240);
        panel->view3D()->move(0, 0);
        panel->view3D()->show();
        for (int i = 0; i < 3; ++i) {
            panel->mprView(i)->move(250 + 170 * i, 0);
            panel->mprView(i)->show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->view3D()));
        view3D()->rotateBy(0, 300);
        view3D()->requestRender();
        frame3D();
        panel->setToolActive(3, true);
        ASSERT_EQ(panel->currentTool(), pointTool());
    }

    // The plane views' slices as the voxels under their centres.
    QVector<QVector3D> sliceCentres() const
    {
        QVector<QVector3D> out;
        for (int i = 0; i < 3; ++i)
            out << plane(i)->pickVoxel(QPointF(plane(i)->width() / 2.0, plane(i)->height() / 2.0));
        return out;
    }

    // The point as every view should show it: the slice through it with its disc in each plane
    // view, the white point in the 3-D view.
    void expectShown(const QVector3D &patient, bool shown)
    {
        const QVector3D voxel = toVoxel(view3D(), patient);
        for (int i = 0; i < 3; ++i) {
            const QImage image = planeFrame(i);
            shot(image, QStringLiteral("plane-%1-%2").arg(i).arg(shown ? "shown" : "gone"));
            const QPointF at = plane(i)->project(voxel);
            if (shown) {
                EXPECT_LT((plane(i)->pickVoxel(at) - voxel).length(), 1.0f) << "plane " << i;
            }
            EXPECT_EQ(isGreen(image.pixel(at.toPoint())), shown) << "plane " << i;
        }
        const QImage image = frame3D();
        shot(image, QStringLiteral("view3d-%1").arg(shown ? "shown" : "gone"));
        const QRect around(view3D()->project(voxel).toPoint() - QPoint(5, 5), QSize(11, 11));
        const int white = countPixels(image, around, [](QRgb c) { return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240; });
        if (shown) {
            EXPECT_GE(white, 16);
            EXPECT_LE(white, 36);
        } else {
            EXPECT_EQ(white, 0);
        }
    }

    static int toolPaintTools(VolumeRenderView *view)
    {
        int n = 0;
        for (int i = 0; i < view->paintToolCount(); ++i)
            n += view->paintTool(i)->toolId() == Point3DVrTool::id();
        return n;
    }

    QImage frame3D()
    {
        QTest::qWait(20);
        return view3D()->grab().toImage();
    }
    QImage planeFrame(int i)
    {
        QTest::qWait(20);
        return plane(i)->grab().toImage();
    }

    void shot(const QImage &image, const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/point-selection-screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    static QVector3D toVoxel(VolumeRenderView *view, const QVector3D &patient)
    {
        Matrix4x4d inverse;
        EXPECT_EQ(view->volumeModel(0)->inverseModelMatrix(inverse), 0);
        return inverse.mapPoint(patient);
    }
};

TEST_F(PointSelection, AClickInThe3DViewPicksTheFirstVisibleVoxelAndEveryViewShowsIt)
{
    ASSERT_NO_FATAL_FAILURE(showWithPointTool());
    // A second activation adds no second painter.
    panel->setToolActive(3, true);
    for (VolumeRenderView *view : {view3D(), static_cast<VolumeRenderView *>(plane(0)), static_cast<VolumeRenderView *>(plane(1)),
                                   static_cast<VolumeRenderView *>(plane(2))})
        EXPECT_EQ(toolPaintTools(view), 1);
    shot(frame3D(), QStringLiteral("view3d-before"));
    QSignalSpy selected(panel.get(), &VoxelRenderPanel::pointSelected);
    QTest::mouseClick(view3D(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 120));
    ASSERT_EQ(selected.size(), 1);
    const QVector3D point = selected.at(0).at(0).value<QVector3D>();
    EXPECT_EQ(pointTool()->point(), point);
    ASSERT_TRUE(isFiniteVector(point));
    // Seen from the top, the first visible voxels are those of the second slice from the
    // bottom, the first with a value in the window.
    const QVector3D voxel = toVoxel(view3D(), point);
    EXPECT_GT(voxel.x(), 4);
    EXPECT_LT(voxel.x(), 20);
    EXPECT_GT(voxel.y(), 4);
    EXPECT_LT(voxel.y(), 20);
    EXPECT_GE(voxel.z(), 0.5);
    EXPECT_LE(voxel.z(), 2.5);
    expectShown(point, true);

    // The point outlives the tool; its painters go with it.
    panel->setToolActive(3, false);
    EXPECT_EQ(toolPaintTools(view3D()), 0);
    EXPECT_EQ(pointTool()->point(), point);
}

TEST_F(PointSelection, AClickOnEmptySpaceClearsThePointAndATwoFingerTapBringsItBack)
{
    ASSERT_NO_FATAL_FAILURE(showWithPointTool());
    QTest::mouseClick(view3D(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 120));
    const QVector3D point = pointTool()->point();
    ASSERT_TRUE(isFiniteVector(point));
    const QVector<QVector3D> slices = sliceCentres();
    Matrix4x4d camera;
    ASSERT_TRUE(view3D()->modelMatrix(camera));
    QSignalSpy selected(panel.get(), &VoxelRenderPanel::pointSelected);

    // Pressed and dragged beside the volume: the tool takes the drag, so the view does not turn.
    const QPoint empty(12, 200);
    QTest::mousePress(view3D(), Qt::LeftButton, Qt::NoModifier, empty);
    for (int step = 1; step <= 5; ++step)
        sendMouse(view3D(), QEvent::MouseMove, empty + QPoint(4 * step, 0), Qt::NoButton, Qt::LeftButton);
    QTest::mouseRelease(view3D(), Qt::LeftButton, Qt::NoModifier, empty + QPoint(20, 0));
    frame3D();
    EXPECT_EQ(selected.size(), 0);
    EXPECT_FALSE(isFiniteVector(pointTool()->point()));
    EXPECT_EQ(pointTool()->previousPoint(), point);
    EXPECT_EQ(sliceCentres(), slices) << "nothing moves";
    Matrix4x4d after;
    ASSERT_TRUE(view3D()->modelMatrix(after));
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(after.data()[i], camera.data()[i]) << i;
    expectShown(point, false);

    // Two fingers on empty space, as the view's touch dispatcher hands them over (its timing has
    // tests of its own): the first one's miss keeps the old point for the second.
    const auto touch = [](const QPoint &p) {
        QTouchEvent::TouchPoint finger(0);
        finger.setPos(p);
        return finger;
    };
    EXPECT_TRUE(pointTool()->touchPressEvent(view3D(), touch(empty)));
    EXPECT_FALSE(isFiniteVector(pointTool()->point()));
    EXPECT_EQ(pointTool()->previousPoint(), point) << "the first finger hit nothing and kept the old point";
    EXPECT_TRUE(pointTool()->secondTouchPressEvent(view3D(), touch(empty)));
    EXPECT_FALSE(pointTool()->touchReleaseEvent(view3D(), touch(empty)));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<QVector3D>(), point);
    EXPECT_EQ(pointTool()->point(), point);
    expectShown(point, true);
}

TEST_F(PointSelection, AClickInASliceViewMovesTheOtherSlicesThereAndARightPressIsNotTaken)
{
    ASSERT_NO_FATAL_FAILURE(showWithPointTool());
    const QVector3D axialBefore = sliceCentres().at(0);
    QSignalSpy selected(panel.get(), &VoxelRenderPanel::pointSelected);
    QTest::mouseClick(plane(0), Qt::LeftButton, Qt::NoModifier, QPoint(60, 100));
    ASSERT_EQ(selected.size(), 1);
    const QVector3D point = pointTool()->point();
    const QVector3D voxel = toVoxel(plane(0), point);
    // The point of the axial slice under the pointer; that slice stays where it was.
    EXPECT_LT((plane(0)->pickVoxel(QPointF(60, 100)) - voxel).length(), 0.01f);
    EXPECT_NEAR(sliceCentres().at(0).z(), axialBefore.z(), 1e-3);
    expectShown(point, true);

    QMouseEvent right(QEvent::MouseButtonPress, QPointF(60, 60), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    EXPECT_FALSE(pointTool()->mousePressEvent(plane(0), &right));
    EXPECT_FALSE(pointTool()->mousePressEvent(view3D(), &right));
    QTest::mouseClick(plane(0), Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(selected.size(), 1);
    EXPECT_EQ(pointTool()->point(), point);
}

} // namespace
