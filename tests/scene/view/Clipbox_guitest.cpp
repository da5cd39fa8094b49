/*
 * Drives the clip box tool with synthetic mouse events in a rendered view and checks the tool's
 * state and hovered face, the box kept in the scene, and the pixels of a grabbed frame. The tests
 * set the box through the references the scene hands out, switch the tool on and aim at points
 * projected to the screen. A press that misses the box is left to navigation, so the scene's
 * rotation tells who took a drag. Since a turn moves the faces on the screen, it has to be set
 * before a point is projected.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "scene/tools/Clipbox.h"

#include <cmath>

using namespace sceneview;

namespace {

// A quaternion and its negative stand for the same rotation, hence the absolute value of the dot
// product. That value is the cosine of half the angle between the two turns, so a tolerance of
// 1e-5 accepts differences up to about half a degree.
bool sameTurn(const QQuaternion &a, const QQuaternion &b)
{
    return std::fabs(std::fabs(QQuaternion::dotProduct(a.normalized(), b.normalized())) - 1.0f) < 1e-5f;
}

// The highlight's green over the white background, and the edges' grey.
bool isHighlight(const QColor &c)
{
    // White and the edges' grey have equal channels and fail the margin of 40, and a red model has
    // too little green.
    return c.green() > c.red() + 40 && c.green() > c.blue() + 40;
}

int countGrey(const QImage &image)
{
    // A pixel counts when its three channels lie between 154 and 166. Neither the white background
    // nor a model in (200, 0, 0) comes near that, so both leave the count at zero.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - 160) <= 6 && std::abs(c.green() - 160) <= 6 && std::abs(c.blue() - 160) <= 6;
        }
    return n;
}

} // namespace

class ClipboxTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        SceneViewTest::SetUp();
        makeView(320, 240);
        plainView();
        grab();
        // The cast gives null for a tool of another type as well as for a missing one. The fatal
        // assertion then keeps the test body from running, so the tests use the pointer unchecked.
        clipbox = dynamic_cast<Clipbox *>(view->toolById(1));
        ASSERT_NE(clipbox, nullptr);
    }

    // A box of half-size 8 turned so that its x-max face looks at the viewer from the right.
    void turnedBox()
    {
        Scene *scene = view->scene();
        scene->clipBoxMin() = QVector3D(-8, -8, -8);
        scene->clipBoxMax() = QVector3D(8, 8, 8);
        // Turning by -50 degrees about y takes the x-max normal (1, 0, 0) to about (0.64, 0, 0.77)
        // and the z-max normal to about (-0.77, 0, 0.64). From an eye on the positive z side both
        // faces are in sight, x-max on the right and z-max on the left.
        scene->transform().setRotation(QQuaternion::fromAxisAndAngle(0, 1, 0, -50));
        grab();
    }

    QQuaternion rotation() { return view->scene()->transform().rotation(); }

    Clipbox *clipbox = nullptr;
};

TEST_F(ClipboxTest, FromInsideTheBoxNoFaceIsHoveredAndThePressIsLeftToNavigation)
{
    Scene *scene = view->scene();
    // The eye at z = 50 lies inside.
    scene->clipBoxMin() = QVector3D(-100, -100, -100);
    scene->clipBoxMax() = QVector3D(100, 100, 100);
    clipbox->setActive(true);
    // Seen from inside, a ray through a pixel still leaves the box through some face. A tool that
    // accepted those far faces would report one at these 48 points.
    for (int y = 10; y < 240; y += 40)
        for (int x = 10; x < 320; x += 40) {
            moveMouse(QPoint(x, y));
            EXPECT_EQ(clipbox->hoveredFace(), -1) << x << "," << y;
        }
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 120));
    // The tool has noticed the press but not taken it; the state lasts until the release, and the
    // moves in between turn the scene.
    EXPECT_EQ(clipbox->state(), Clipbox::PressedBeside);
    moveMouse(QPoint(180, 120), Qt::LeftButton);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(180, 120));
    EXPECT_FALSE(sameTurn(rotation(), QQuaternion()));
    EXPECT_EQ(clipbox->state(), Clipbox::Idle);
    EXPECT_EQ(scene->clipBoxMax(), QVector3D(100, 100, 100));
}

TEST_F(ClipboxTest, DraggingXMaxPastXMinSwapsThemAndGoesOnWithFace1)
{
    turnedBox();
    Scene *scene = view->scene();
    clipbox->setActive(true);
    const QPoint face = screenOf(QVector3D(8, 0, 0));
    moveMouse(face);
    ASSERT_EQ(clipbox->hoveredFace(), 0);
    const QQuaternion turn = rotation();

    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, face);
    ASSERT_EQ(clipbox->state(), Clipbox::Dragging);
    // Halfway back: the face follows the pointer along its normal.
    const QPoint centre = screenOf(QVector3D(0, 0, 0));
    moveMouse(centre, Qt::LeftButton);
    // The pointer sits on whole pixels, so the dragged face only comes close to the aimed
    // coordinate. The opposite face is compared exactly because the drag must not write to it yet.
    EXPECT_NEAR(scene->clipBoxMax().x(), 0, 0.5);
    EXPECT_EQ(scene->clipBoxMin().x(), -8);
    // Past the x-min face: the two swap and the drag carries the x-min face on.
    const QPoint beyond = screenOf(QVector3D(-12, 0, 0));
    // The box now runs from -8 to about 0, and a pointer at -12 would put the maximum below the
    // minimum. Instead the old minimum -8 becomes the maximum, the minimum takes the -12, and the
    // hovered face changes from 0 to 1.
    moveMouse(beyond, Qt::LeftButton);
    EXPECT_EQ(clipbox->hoveredFace(), 1);
    EXPECT_EQ(scene->clipBoxMax().x(), -8);
    EXPECT_NEAR(scene->clipBoxMin().x(), -12, 0.5);
    const QPoint further = screenOf(QVector3D(-16, 0, 0));
    // A further move must not swap again: -8 stays the maximum and the minimum alone follows the
    // pointer.
    moveMouse(further, Qt::LeftButton);
    EXPECT_EQ(clipbox->hoveredFace(), 1);
    EXPECT_EQ(scene->clipBoxMax().x(), -8);
    EXPECT_NEAR(scene->clipBoxMin().x(), -16, 0.5);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_LE(scene->clipBoxMin()[axis], scene->clipBoxMax()[axis]);
    // The y and z faces did not move.
    EXPECT_EQ(scene->clipBoxMax().y(), 8);
    EXPECT_EQ(scene->clipBoxMin().z(), -8);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, further);
    EXPECT_EQ(clipbox->state(), Clipbox::Idle);
    // The drag was the tool's alone: navigation did not turn the scene.
    EXPECT_TRUE(sameTurn(rotation(), turn));
}

TEST_F(ClipboxTest, TheHighlightShowsOnlyWhileIdle)
{
    turnedBox();
    clipbox->setActive(true);
    const QPoint face = screenOf(QVector3D(8, 0, 3));
    moveMouse(face);
    ASSERT_EQ(clipbox->hoveredFace(), 0);
    EXPECT_TRUE(isHighlight(grab().pixelColor(face)));
    // A face of the box not hovered is not highlighted.
    EXPECT_FALSE(isHighlight(grab().pixelColor(screenOf(QVector3D(0, 0, 8)))));

    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, face);
    // The press alone hides the highlight, without a move and with the pointer still on the face.
    EXPECT_FALSE(isHighlight(grab().pixelColor(face)));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, face);
    moveMouse(face);
    EXPECT_TRUE(isHighlight(grab().pixelColor(face)));
    // Off the box nothing is hovered.
    moveMouse(QPoint(5, 230));
    EXPECT_EQ(clipbox->hoveredFace(), -1);
    EXPECT_FALSE(isHighlight(grab().pixelColor(face)));
}

TEST_F(ClipboxTest, InactiveItStillClipsOnlyTheEdgesGo)
{
    Scene *scene = view->scene();
    addBox(QVector3D(-20, -10, -2), QVector3D(20, 10, 2));
    scene->clipBoxMin() = QVector3D(-30, -30, -30);
    scene->clipBoxMax() = QVector3D(0, 30, 30);
    grab();
    const QPoint left = screenOf(QVector3D(-10, 0, 2));
    const QPoint right = screenOf(QVector3D(10, 0, 2));
    // The cut at x = 0 is the scene's and holds in both passes: the model's left half stays red
    // and white shows where its right half was. The edges alone depend on the tool being active.
    for (bool active : {true, false}) {
        clipbox->setActive(active);
        const QImage image = grab();
        EXPECT_EQ(image.pixelColor(left), QColor(200, 0, 0)) << active;
        EXPECT_EQ(image.pixelColor(right), QColor(255, 255, 255)) << active;
        if (active)
            EXPECT_GT(countGrey(image), 40);
        else
            EXPECT_EQ(countGrey(image), 0);
    }
}

TEST_F(ClipboxTest, APressBesideTheBoxAndItsMovesAreNotConsumed)
{
    turnedBox();
    clipbox->setActive(true);
    const QQuaternion turn = rotation();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(clipbox->state(), Clipbox::PressedBeside);
    // Even across a face, the moves go on to navigation, which turns the scene.
    moveMouse(screenOf(QVector3D(8, 0, 0)), Qt::LeftButton);
    EXPECT_FALSE(sameTurn(rotation(), turn));
    EXPECT_EQ(view->scene()->clipBoxMax(), QVector3D(8, 8, 8));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(clipbox->state(), Clipbox::Idle);

    // The same with the tool off: nothing of the box reacts.
    clipbox->setActive(false);
    // The drag above has turned the scene, so the face's screen point and the reference rotation
    // are both taken anew.
    const QPoint face = screenOf(QVector3D(8, 0, 0));
    const QQuaternion before = rotation();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, face);
    moveMouse(face + QPoint(-30, 0), Qt::LeftButton);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, face + QPoint(-30, 0));
    EXPECT_FALSE(sameTurn(rotation(), before));
    EXPECT_EQ(view->scene()->clipBoxMax(), QVector3D(8, 8, 8));
}
