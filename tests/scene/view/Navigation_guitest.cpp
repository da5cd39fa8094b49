/*
 * Sends wheel, mouse, touch and key events to a small view and compares the camera's zoom and
 * position, the scene's rotation and the selection with values worked out by hand. What a drag
 * does depends on the navigation mode and on the button with its modifiers, while a press released
 * close by counts as a click and selects. Rotating changes the scene's transform and panning moves
 * the camera, so one can be checked while the other stands still. Several gestures run in a row
 * within a test, and later expectations build on the earlier results.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "mesh/SceneGeometry.h"
#include "scene/tools/Navigation.h"

#include <QApplication>
#include <QTouchDevice>
#include <QWheelEvent>

#include <cmath>

using namespace sceneview;

namespace {

bool sameTurn(const QQuaternion &a, const QQuaternion &b)
{
    // Half the angle enters the cosine: turns one degree apart give about 0.99996, which misses 1
    // by 4e-5 and is told apart. The outer absolute value also covers products that rounding lifts
    // just above 1.
    return std::fabs(std::fabs(QQuaternion::dotProduct(a.normalized(), b.normalized())) - 1.0f) < 1e-5f;
}

} // namespace

class NavigationTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        SceneViewTest::SetUp();
        makeView(200, 150);
        plainView();
        grab();
        // The static cast does not check the type, so id 0 has to belong to Navigation; the
        // assertion catches a missing tool only.
        navigation = static_cast<Navigation *>(view->toolById(0));
        ASSERT_NE(navigation, nullptr);
    }

    void wheel(int delta, Qt::KeyboardModifiers modifiers)
    {
        // The delta goes into the angle part, where 120 is one notch of a common wheel, and the
        // pixel part stays empty.
        QWheelEvent event(QPointF(50, 50), QPointF(view->mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
    }

    void drag(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint &from, const QPoint &to)
    {
        QTest::mousePress(view.get(), button, modifiers, from);
        // The move carries the pressed button, as a real drag does; without it the tool would see
        // a mere hover.
        moveMouse(to, button, modifiers);
        QTest::mouseRelease(view.get(), button, modifiers, to);
    }

    // The world point on z = 0 under a frame pixel.
    QVector3D underPointer(const QPoint &pixel)
    {
        QVector3D origin, direction, hit;
        // The ray comes from the camera as it is now, so the same pixel gives another point after
        // a pan.
        view->scene()->camera().unprojectRay(QVector2D(pixel), origin, direction);
        EXPECT_TRUE(intersectLinePlane(origin, direction, QVector4D(0, 0, -1, 0), true, &hit));
        return hit;
    }

    float zoom() { return view->scene()->camera().zoom(); }
    QQuaternion rotation() { return view->scene()->transform().rotation(); }

    Navigation *navigation = nullptr;
};

TEST_F(NavigationTest, WheelAndZoomDrag)
{
    wheel(120, Qt::NoModifier);
    EXPECT_FLOAT_EQ(zoom(), 1.06f);
    // With Control held the wheel leaves the zoom as it was.
    wheel(120, Qt::ControlModifier);
    EXPECT_FLOAT_EQ(zoom(), 1.06f);

    navigation->setMode(Navigation::Zoom);
    // Ten pixels down divide the zoom by 1.05, here 1.06 to about 1.0095. The same drag with Shift
    // divides again, to about 0.9615, so Shift does not turn zooming into panning.
    drag(Qt::LeftButton, Qt::NoModifier, QPoint(100, 70), QPoint(100, 80));
    EXPECT_NEAR(zoom(), 1.06f / 1.05f, 1e-6);
    drag(Qt::LeftButton, Qt::ShiftModifier, QPoint(100, 70), QPoint(100, 80));
    EXPECT_NEAR(zoom(), 1.06f / 1.05f / 1.05f, 1e-6);
    EXPECT_TRUE(sameTurn(rotation(), QQuaternion()));
}

TEST_F(NavigationTest, MiddleDragRotatesOrPans)
{
    drag(Qt::MiddleButton, Qt::NoModifier, QPoint(100, 70), QPoint(106, 78));
    // One pixel is one degree: 8 pixels down turn by 8 about x, and 6 pixels to the right by 6
    // about y.
    EXPECT_TRUE(sameTurn(rotation(), QQuaternion::fromEulerAngles(8, 6, 0)));
    // Left drags rotate in mode 0 and 1 alike.
    navigation->setMode(Navigation::Rotate);
    drag(Qt::LeftButton, Qt::NoModifier, QPoint(100, 70), QPoint(103, 70));
    // The new turn is multiplied from the left, so it is about the fixed axes of the view and not
    // about those of the already turned scene.
    EXPECT_TRUE(sameTurn(rotation(), QQuaternion::fromEulerAngles(0, 3, 0) * QQuaternion::fromEulerAngles(8, 6, 0)));

    view->scene()->transform().setRotation(QQuaternion());
    // The first pass pans with Shift in mode None, the second with the plain middle button in mode
    // Pan. Both must behave alike.
    for (int pass = 0; pass < 2; ++pass) {
        const bool shifted = pass == 0;
        navigation->setMode(shifted ? Navigation::None : Navigation::Pan);
        const QVector3D grabbed = underPointer(QPoint(60, 40));
        const QVector3D cameraBefore = view->scene()->camera().position();
        drag(Qt::MiddleButton, shifted ? Qt::ShiftModifier : Qt::NoModifier, QPoint(60, 40), QPoint(90, 55));
        EXPECT_TRUE(sameTurn(rotation(), QQuaternion()));
        EXPECT_NE(view->scene()->camera().position(), cameraBefore);
        // The world point grabbed at (60, 40) has to be under (90, 55) afterwards, so the plane z
        // = 0 follows the pointer exactly. A pan by a fixed amount per pixel would drift away from
        // it.
        EXPECT_LT((underPointer(QPoint(90, 55)) - grabbed).length(), 1e-3f);
    }
}

TEST_F(NavigationTest, ClicksSelect)
{
    Scene *scene = view->scene();
    const int left = scene->modelId(addBox(QVector3D(-20, -10, -1), QVector3D(-5, 10, 1)));
    const int right = scene->modelId(addBox(QVector3D(5, -10, -1), QVector3D(20, 10, 1)));
    grab();
    // Columns of the two boxes on the 200-pixel frame: about 40-85 and 115-160.
    auto click = [&](const QPoint &at, const QPoint &release, Qt::KeyboardModifiers modifiers) {
        QTest::mousePress(view.get(), Qt::LeftButton, modifiers, at);
        moveMouse(release, Qt::LeftButton, modifiers);
        QTest::mouseRelease(view.get(), Qt::LeftButton, modifiers, release);
    };
    // Nine pixels between press and release still make a click, in x here and in y below; ten make
    // a drag. Control toggles: the second click adds the right box, the third takes the left one
    // out.
    click(QPoint(60, 75), QPoint(69, 75), Qt::NoModifier);
    EXPECT_EQ(scene->selection(), QVector<int>{left});
    click(QPoint(140, 75), QPoint(140, 84), Qt::ControlModifier);
    EXPECT_EQ(scene->selection(), (QVector<int>{left, right}));
    click(QPoint(60, 75), QPoint(60, 75), Qt::ControlModifier);
    EXPECT_EQ(scene->selection(), QVector<int>{right});
    // Control with another modifier selects alone.
    click(QPoint(60, 75), QPoint(60, 75), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(scene->selection(), QVector<int>{left});
    // Ten pixels is a drag: nothing changes.
    click(QPoint(140, 75), QPoint(150, 75), Qt::NoModifier);
    EXPECT_EQ(scene->selection(), QVector<int>{left});
    // Empty space clears.
    click(QPoint(100, 20), QPoint(100, 20), Qt::NoModifier);
    EXPECT_TRUE(scene->selection().isEmpty());
}

TEST_F(NavigationTest, OneFingerTurnsAndAPinchFromOneSpotStaysFinite)
{
    QTouchDevice *device = QTest::createTouchDevice();
    QTest::touchEvent(view.get(), device).press(0, QPoint(80, 60), view.get());
    QTest::touchEvent(view.get(), device).move(0, QPoint(90, 65), view.get());
    // A finger turns by a fifth of a degree per pixel: 10 pixels across give 2 about y, and 5 down
    // give 1 about x.
    EXPECT_TRUE(sameTurn(rotation(), QQuaternion::fromEulerAngles(1, 2, 0))) << rotation().toEulerAngles().x() << " "
                                                                             << rotation().toEulerAngles().y();
    QTest::touchEvent(view.get(), device).release(0, QPoint(90, 65), view.get());

    view->scene()->transform().setRotation(QQuaternion());
    const float before = zoom();
    // A touch sequence is sent when its temporary is destroyed at the end of the statement, so
    // both presses arrive in one event. The fingers start at distance zero, which allows no ratio.
    QTest::touchEvent(view.get(), device).press(0, QPoint(80, 60), view.get()).press(1, QPoint(80, 60), view.get());
    QTest::touchEvent(view.get(), device).move(0, QPoint(120, 60), view.get()).stationary(1);
    EXPECT_TRUE(std::isfinite(zoom()));
    // The first spread to 40 pixels leaves the zoom alone and becomes the reference. Going on to
    // 80 pixels then gives 80 / 40 = 2.
    EXPECT_FLOAT_EQ(zoom(), before);
    // Spreading from there pinches by the ratio of the distances on the plane.
    QTest::touchEvent(view.get(), device).move(0, QPoint(160, 60), view.get()).stationary(1);
    EXPECT_NEAR(zoom(), before * 2.0f, 1e-3);
    QTest::touchEvent(view.get(), device).release(0, QPoint(160, 60), view.get()).release(1, QPoint(80, 60), view.get());
}

TEST_F(NavigationTest, UndoKeysWithNothingToUndo)
{
    auto *behind = addTool<RecordingTool>(98);
    // Navigation comes first in the list: a tool behind it sees the key before it does.
    EXPECT_FALSE(view->canUndo());
    QTest::keyPress(view.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyPress(view.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyPress(view.get(), Qt::Key_Y, Qt::ControlModifier);
    // The two counted presses are Control+Z with and without Shift, which proves that the keys
    // were delivered. With empty stacks they must have no effect.
    EXPECT_EQ(behind->count(InputEvent::KeyPress, InputId::Key, Qt::Key_Z), 2);
    EXPECT_FALSE(view->canUndo());
    EXPECT_FALSE(view->canRedo());
}
