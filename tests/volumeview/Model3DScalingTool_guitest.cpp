// The zoom and pan tools in the panel's 3-D view, driven by real mouse input.

#include "tests/volumeview/PanelTestSupport.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "engine/VolumeEngine.h"
#include "volumeview/Model3DScalingTool.h"
#include "volumeview/Model3DShiftTool.h"

#include <QTest>

#include <cmath>

using namespace zxtest;

namespace {

class ZoomAndPan : public PanelFixture {
protected:
    VolumeRenderView *view3D() const { return panel->renderView3D(); }

    void showWithTool(int index)
    {
        ASSERT_TRUE(data.add(uidA, 0));
        ASSERT_TRUE(showSeries(uidA));
        panel->setCurrentGroup(1);
        panel->setWindowLevel(WindowLevel(-400, 200, 0));
        panel->view3D()->resize(240, 240);
        panel->view3D()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->view3D()));
        panel->setToolActive(index, true);
        ASSERT_EQ(panel->currentTool(), panel->tool(index));
    }

    QVector<QPointF> path(const QPointF &from, const QPointF &by) const
    {
        QVector<QPointF> points;
        for (int i = 0; i <= 10; ++i)
            points << from + by * (i / 10.0);
        return points;
    }

    // The same drag with the right button held as well.
    void dragWithBothButtons(const QVector<QPointF> &points)
    {
        const Qt::MouseButtons both = Qt::LeftButton | Qt::RightButton;
        sendMouse(view3D(), QEvent::MouseButtonPress, points.first().toPoint(), Qt::LeftButton, Qt::LeftButton);
        sendMouse(view3D(), QEvent::MouseButtonPress, points.first().toPoint(), Qt::RightButton, both);
        for (int i = 1; i < points.size(); ++i)
            sendMouse(view3D(), QEvent::MouseMove, points[i].toPoint(), Qt::NoButton, both);
        sendMouse(view3D(), QEvent::MouseButtonRelease, points.last().toPoint(), Qt::RightButton, Qt::LeftButton);
        sendMouse(view3D(), QEvent::MouseButtonRelease, points.last().toPoint(), Qt::LeftButton, Qt::NoButton);
    }

    // Where the volume's centre is drawn, after the frame took the pending changes.
    QPointF centreOnScreen()
    {
        view3D()->repaint();
        QTest::qWait(20);
        const Volume *volume = view3D()->volumeModel(0)->volume();
        return view3D()->project(QVector3D(volume->countX / 2.0f, volume->countY / 2.0f, volume->countZ / 2.0f));
    }
};

TEST_F(ZoomAndPan, TenPixelsDownDivideTheZoomBy105AndTheRightButtonDoesNotStopIt)
{
    ASSERT_NO_FATAL_FAILURE(showWithTool(7));
    ASSERT_NE(qobject_cast<Model3DScalingTool *>(panel->currentTool()), nullptr);
    const double zoom = view3D()->zoom();
    dragInWindow(view3D(), path(QPointF(120, 100), QPointF(0, 10)));
    EXPECT_NEAR(view3D()->zoom(), zoom / 1.05, 1e-9);
    dragWithBothButtons(path(QPointF(120, 110), QPointF(0, -20)));
    EXPECT_NEAR(view3D()->zoom(), zoom * 1.05, 1e-9);
}

TEST_F(ZoomAndPan, APanDragMovesThePictureWithThePointerAndTheRightButtonDoesNotStopIt)
{
    ASSERT_NO_FATAL_FAILURE(showWithTool(8));
    ASSERT_NE(qobject_cast<Model3DShiftTool *>(panel->currentTool()), nullptr);
    const QPointF start = centreOnScreen();
    dragInWindow(view3D(), path(QPointF(100, 100), QPointF(30, 0)));
    // The view's pan rule: a pixel of drag is a fixed share of the view's model width, so the
    // picture follows in the drag's direction, in proportion to it.
    const QPointF moved = centreOnScreen();
    const double perPixel = (moved.x() - start.x()) / 30.0;
    EXPECT_GT(perPixel, 0.1);
    EXPECT_NEAR(moved.y(), start.y(), 0.5);
    dragWithBothButtons(path(QPointF(100, 100), QPointF(0, -20)));
    const QPointF again = centreOnScreen();
    EXPECT_NEAR(again.x(), moved.x(), 0.5);
    EXPECT_NEAR(again.y() - moved.y(), -20.0 * perPixel, 20.0 * perPixel * 0.1);
}

} // namespace
