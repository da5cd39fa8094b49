// The rotation tool in the panel's views, driven by real mouse input.

#include "tests/volumeview/PanelTestSupport.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "volumeview/Model3DRotationTool.h"

#include <QMouseEvent>
#include <QTest>

#include <cmath>

using namespace zxtest;

namespace {

class Rotation : public PanelFixture {
protected:
    MPRRenderView *axial() const { return panel->mprView(0)->mprRenderView(); }

    // A series whose upper left quarter of every slice is bright, the axial view on screen with
    // the rotation tool.
    void showWithRotationTool()
    {
        ASSERT_TRUE(data.add(uidA, 0, [](int x, int y, int) { return x < 12 && y < 12 ? 2000 : 0; }));
        ASSERT_TRUE(showSeries(uidA));
        panel->setCurrentGroup(0);
        panel->setWindowLevel(WindowLevel(0, 1000, 0));
        panel->mprView(0)->resize(240, 240);
        panel->mprView(0)->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->mprView(0)));
        panel->setToolActive(6, true);
        ASSERT_NE(qobject_cast<Model3DRotationTool *>(panel->currentTool()), nullptr);
    }

    QPointF centre() const { return QPointF(axial()->width() * 0.5, axial()->height() * 0.5); }

    // A left drag through the points, one move per point.
    void dragThrough(const QVector<QPointF> &points, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        sendMouse(axial(), QEvent::MouseButtonPress, points.first().toPoint(), Qt::LeftButton, buttons);
        for (int i = 1; i < points.size(); ++i)
            sendMouse(axial(), QEvent::MouseMove, points[i].toPoint(), Qt::NoButton, buttons);
        sendMouse(axial(), QEvent::MouseButtonRelease, points.last().toPoint(), Qt::LeftButton, Qt::NoButton);
    }

    // Bright pixels of the slice picture in a square beside the centre, clear of the corner
    // texts: dx and dy -1 or 1 name the quarter.
    int brightIn(int dx, int dy)
    {
        QTest::qWait(20);
        const QImage image = axial()->grab().toImage();
        const QPoint c = centre().toPoint();
        const QRect square(c.x() + (dx < 0 ? -35 : 10), c.y() + (dy < 0 ? -35 : 10), 25, 25);
        return countPixels(image, square, isBright);
    }

    static bool isFinite(const QTransform &t)
    {
        for (double v : {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()})
            if (!std::isfinite(v))
                return false;
        return true;
    }
};

TEST(Model3DRotationToolAngle, TurnsByTheSignedAngleAndNothingOnTheCentre)
{
    const QPointF c(120, 120);
    struct Case {
        QPointF last, position;
        double angle;
    } cases[] = {
        {c + QPointF(100, 0), c + QPointF(0, 100), 90.0},  // right to down: clockwise on screen
        {c + QPointF(0, 100), c + QPointF(100, 0), -90.0},
        {c + QPointF(-10, 0), c + QPointF(10, 0), -180.0}, // straight over the centre
        {c, c + QPointF(30, 5), 0.0},                      // from the centre
        {c + QPointF(30, 5), c, 0.0},                      // onto the centre
        {c + QPointF(30, 5), c + QPointF(30, 5), 0.0},
        // Nearly the same direction far out: the cosine rounds past 1.
        {c + QPointF(1e7, 1e-3), c + QPointF(2e7, 2.0000001e-3), 0.0},
    };
    for (const Case &k : cases) {
        const double angle = Model3DRotationTool::turnAngle(c, k.last, k.position);
        EXPECT_TRUE(std::isfinite(angle));
        EXPECT_NEAR(angle, k.angle, 1e-3) << k.last.x() << "," << k.last.y() << " to " << k.position.x() << ","
                                           << k.position.y();
    }
}

TEST_F(Rotation, AQuarterCircleDragTurnsTheSliceAQuarterWithThePointer)
{
    ASSERT_NO_FATAL_FAILURE(showWithRotationTool());
    const int all = 25 * 25;
    ASSERT_EQ(brightIn(-1, -1), all);
    ASSERT_EQ(brightIn(1, -1), 0);
    QVector<QPointF> path;
    for (int i = 0; i <= 10; ++i)
        path << centre() + QPointF(100 - 10 * i, 10 * i);
    dragInWindow(axial(), path);
    const QTransform t = axial()->viewTransform();
    EXPECT_NEAR(t.m11(), 0.0, 1e-6);
    EXPECT_NEAR(t.m12(), 1.0, 1e-6);
    EXPECT_NEAR(t.m21(), -1.0, 1e-6);
    EXPECT_NEAR(t.m22(), 0.0, 1e-6);
    // The bright quarter went from the upper left to the upper right, turning about the centre.
    EXPECT_EQ(brightIn(-1, -1), 0);
    EXPECT_EQ(brightIn(1, -1), all);
    EXPECT_EQ(brightIn(1, 1), 0);
}

TEST_F(Rotation, WithTheRightButtonHeldTooTheDragIsLeftToTheView)
{
    ASSERT_NO_FATAL_FAILURE(showWithRotationTool());
    const QVector<QPointF> quarter{centre() + QPointF(100, 0), centre() + QPointF(70, 70), centre() + QPointF(0, 100)};
    dragThrough(quarter, Qt::LeftButton | Qt::RightButton);
    EXPECT_TRUE(axial()->viewTransform().isIdentity());
    QMouseEvent both(QEvent::MouseMove, quarter[1], Qt::NoButton, Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    EXPECT_FALSE(panel->currentTool()->mouseMoveEvent(axial(), &both));
}

TEST_F(Rotation, ADragThroughTheCentreKeepsTheTransformFinite)
{
    ASSERT_NO_FATAL_FAILURE(showWithRotationTool());
    QVector<QPointF> path;
    // Onto the centre, off it, then over it in one step and along the line through it.
    for (int i = -5; i <= 5; ++i)
        path << centre() + QPointF(10 * i, 0);
    path << centre() + QPointF(-7, 0) << centre() + QPointF(7, 0) << centre() + QPointF(1e-4, 0);
    dragThrough(path);
    const QTransform t = axial()->viewTransform();
    EXPECT_TRUE(isFinite(t));
    EXPECT_NEAR(t.determinant(), 1.0, 1e-6);
    EXPECT_EQ(brightIn(-1, -1) + brightIn(1, -1) + brightIn(1, 1) + brightIn(-1, 1), 25 * 25)
        << "one quarter of the picture stays bright";
}

} // namespace
