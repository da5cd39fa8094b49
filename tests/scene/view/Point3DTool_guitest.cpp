#include "tests/scene/view/SceneViewFixture.h"

#include "scene/tools/Point3DTool.h"

#include <QSignalSpy>
#include <QTouchDevice>

#include <cmath>

using namespace sceneview;

namespace {

bool isGreen(const QColor &c)
{
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

bool isBlack(const QColor &c)
{
    return c.red() < 40 && c.green() < 40 && c.blue() < 40;
}

bool near(const QVector3D &a, const QVector3D &b, float tolerance = 1e-3f)
{
    return (a - b).length() < tolerance;
}

} // namespace

class Point3DToolTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        SceneViewTest::SetUp();
        makeView(320, 240);
        plainView();
        grab();
        picking = dynamic_cast<Point3DTool *>(view->toolById(5));
        ASSERT_NE(picking, nullptr);
        spy = std::make_unique<QSignalSpy>(view.get(), &Render::pointSelected);
    }

    QVector3D lastAnnounced() const { return spy->isEmpty() ? QVector3D(NAN, NAN, NAN) : spy->last().at(0).value<QVector3D>(); }

    // A green disc of radius 8 with a black rim to 9.2 pixels. Only the green one is drawn in
    // front: on a surface the rim lies in it and shows where the depth test lets it.
    void expectDiscAt(const QPoint &centre, bool rimShows = false)
    {
        const QImage image = grab();
        EXPECT_TRUE(isGreen(image.pixelColor(centre))) << centre.x() << "," << centre.y();
        EXPECT_TRUE(isGreen(image.pixelColor(centre + QPoint(6, 0))));
        // The rim is one or two pixels wide, wherever the disc's centre falls in its pixel.
        for (const QPoint &direction : {QPoint(0, 1), QPoint(0, -1), QPoint(1, 0), QPoint(-1, 0)}) {
            if (!rimShows)
                break;
            bool rim = false;
            for (int r = 8; r <= 10; ++r)
                rim = rim || isBlack(image.pixelColor(centre + direction * r));
            EXPECT_TRUE(rim) << direction.x() << "," << direction.y();
        }
        EXPECT_FALSE(isGreen(image.pixelColor(centre + QPoint(12, 0))));
        EXPECT_FALSE(isBlack(image.pixelColor(centre + QPoint(12, 0))));
    }

    Point3DTool *picking = nullptr;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(Point3DToolTest, TheDiscStandsAtTheOriginBeforeAPickAndOnlyWhileActive)
{
    EXPECT_FALSE(isGreen(grab().pixelColor(screenOf(QVector3D()))));
    picking->setActive(true);
    expectDiscAt(screenOf(QVector3D()), true);
    // The same size on screen at another zoom.
    view->scene()->camera().setZoom(3);
    expectDiscAt(screenOf(QVector3D()), true);
    EXPECT_TRUE(spy->isEmpty());
}

TEST_F(Point3DToolTest, ADragOffTheModelsKeepsTheLastSurfacePoint)
{
    addBox(QVector3D(-10, -10, -2), QVector3D(10, 10, 2), QColor(200, 0, 0));
    grab();
    picking->setActive(true);
    const QQuaternion turn = view->scene()->transform().rotation();

    // A press beside every model is left to navigation.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 230));
    EXPECT_TRUE(spy->isEmpty());
    EXPECT_FALSE(picking->isDragging());
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 230));
    view->scene()->transform().setRotation(turn);
    grab();

    const QPoint first = screenOf(QVector3D(-4, 3, 2));
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, first);
    ASSERT_FALSE(spy->isEmpty());
    EXPECT_TRUE(near(lastAnnounced(), QVector3D(-4, 3, 2), 0.2f));
    EXPECT_TRUE(near(picking->point(), lastAnnounced()));
    const QPoint second = screenOf(QVector3D(5, -2, 2));
    moveMouse(second, Qt::LeftButton);
    EXPECT_TRUE(near(picking->point(), QVector3D(5, -2, 2), 0.2f));
    const QVector3D onSurface = picking->point();
    const int announced = spy->size();
    // Off the box: the point stays, the moves are still the tool's (the scene does not turn).
    moveMouse(QPoint(10, 230), Qt::LeftButton);
    moveMouse(QPoint(20, 220), Qt::LeftButton);
    EXPECT_EQ(picking->point(), onSurface);
    EXPECT_EQ(spy->size(), announced);
    EXPECT_TRUE(picking->isDragging());
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 220));
    EXPECT_FALSE(picking->isDragging());
    EXPECT_EQ(picking->savedPoint(), onSurface);
    EXPECT_EQ(view->scene()->transform().rotation(), turn);
    expectDiscAt(screenOf(onSurface));
}

TEST_F(Point3DToolTest, APlacedPointMovesTheDiscSilentlyAndTwoFingersReturnToTheLastDrag)
{
    addBox(QVector3D(-10, -10, -2), QVector3D(10, 10, 2), QColor(200, 0, 0));
    grab();
    picking->setActive(true);
    const QPoint dragged = screenOf(QVector3D(-5, -5, 2));
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, dragged);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, dragged);
    const QVector3D saved = picking->savedPoint();
    ASSERT_TRUE(near(saved, QVector3D(-5, -5, 2), 0.2f));

    const int announced = spy->size();
    view->slotSelectPoint(QVector3D(6, 4, 2));
    EXPECT_EQ(spy->size(), announced);
    EXPECT_EQ(picking->point(), QVector3D(6, 4, 2));
    EXPECT_EQ(picking->savedPoint(), saved);
    expectDiscAt(screenOf(QVector3D(6, 4, 2)));
    // Behind the box the disc shows faintly through it, drawn again in the overlay.
    view->slotSelectPoint(QVector3D(6, 4, -6));
    const QColor faint = grab().pixelColor(screenOf(QVector3D(6, 4, -6)));
    EXPECT_GT(faint.red(), 80) << faint.name().toStdString();
    EXPECT_GT(faint.green(), 60) << faint.name().toStdString();
    EXPECT_FALSE(isGreen(faint));
    view->slotSelectPoint(QVector3D(6, 4, 2));

    // One finger picks; a second one takes the point back to where the last drag ended.
    QTouchDevice *device = QTest::createTouchDevice();
    const QPoint touched = screenOf(QVector3D(4, -6, 2));
    QTest::touchEvent(view.get(), device).press(0, touched, view.get());
    EXPECT_TRUE(near(picking->point(), QVector3D(4, -6, 2), 0.2f));
    EXPECT_TRUE(picking->isDragging());
    QTest::touchEvent(view.get(), device).stationary(0).press(1, touched + QPoint(40, 0), view.get());
    EXPECT_EQ(picking->point(), saved);
    EXPECT_EQ(lastAnnounced(), saved);
    EXPECT_FALSE(picking->isDragging());
    QTest::touchEvent(view.get(), device).release(0, touched, view.get()).release(1, touched + QPoint(40, 0), view.get());
    expectDiscAt(screenOf(saved));
}
