/*
 * Checks that a tool which keeps turning the scene goes by elapsed clock time, not by the number
 * of ticks, and stays in step with its button and the other tools. The fixture hands the tool a
 * clock that reads a plain counter. A test moves that counter on first and then calls the timer's
 * slot, since the angle comes from the time passed between ticks. The result is read back from the
 * scene's rotation.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "scene/tools/Rotation.h"

#include <QPushButton>

#include <cmath>

using namespace sceneview;

namespace {

// A quaternion and its negative describe the same turn, so the absolute dot product is compared
// with 1. Both are normalized first, because other lengths would scale the product.
bool sameTurn(const QQuaternion &a, const QQuaternion &b)
{
    return std::fabs(std::fabs(QQuaternion::dotProduct(a.normalized(), b.normalized())) - 1.0f) < 1e-5f;
}

} // namespace

class RotationTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        SceneViewTest::SetUp();
        makeView(320, 240);
        plainView();
        grab();
        rotation = dynamic_cast<Rotation *>(view->toolById(9));
        ASSERT_NE(rotation, nullptr);
        rotation->setClock([this] { return now; });
        button = view->autorotationButton();
        ASSERT_NE(button, nullptr);
    }

    // Ticks of the given length until the clock has gone on by total milliseconds.
    void run(qint64 total, qint64 tick)
    {
        // The last tick is cut short to meet the total exactly: 1000 ms in ticks of 33 makes 30
        // full ones and one of 10.
        for (qint64 done = 0; done < total;) {
            const qint64 step = std::min(tick, total - done);
            now += step;
            done += step;
            rotation->timerObject()->slotTimeout();
        }
    }

    QQuaternion turn() { return view->scene()->transform().rotation(); }
    void clickButton() { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center()); }

    qint64 now = 1000000;
    Rotation *rotation = nullptr;
    QPushButton *button = nullptr;
};

TEST_F(RotationTest, OneClockSecondTurnsTwentyDegreesAboutTheVerticalWhateverTheTicks)
{
    EXPECT_EQ(button->text(), QStringLiteral("Autorotation: off"));
    EXPECT_TRUE(button->isCheckable());
    EXPECT_FALSE(button->isChecked());
    clickButton();
    ASSERT_TRUE(rotation->isActive());
    EXPECT_EQ(button->text(), QStringLiteral("Autorotation: on"));
    EXPECT_TRUE(rotation->timerObject()->timer()->isActive());
    EXPECT_EQ(rotation->timerObject()->timer()->interval(), 33);

    for (qint64 tick : {33, 250}) {
        const QQuaternion start = QQuaternion::fromAxisAndAngle(1, 0, 0, 30);
        view->scene()->transform().setRotation(start);
        run(1000, tick);
        // The 20 degrees are multiplied on the left, so they apply after the 30 degree tilt: about
        // the fixed vertical, not the tilted one.
        EXPECT_TRUE(sameTurn(turn(), QQuaternion::fromAxisAndAngle(0, 1, 0, 20) * start)) << tick;
    }

    // The real timer drives it: a late tick makes up for the time it missed.
    const QQuaternion start = turn();
    now += 500;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sameTurn(turn(), start); }, 2000));
    // 500 ms at 20 degrees a second. The counter stands still during the wait, so it does not
    // matter how many real ticks fire.
    EXPECT_TRUE(sameTurn(turn(), QQuaternion::fromAxisAndAngle(0, 1, 0, 10) * start));

    clickButton();
    EXPECT_FALSE(rotation->isActive());
    EXPECT_FALSE(rotation->timerObject()->timer()->isActive());
    EXPECT_EQ(button->text(), QStringLiteral("Autorotation: off"));
}

TEST_F(RotationTest, AnotherToolStopsItAndUnchecksTheButton)
{
    clickButton();
    ASSERT_TRUE(button->isChecked());
    view->toolById(1)->setActive(true);
    EXPECT_FALSE(rotation->isActive());
    EXPECT_FALSE(rotation->timerObject()->timer()->isActive());
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(button->text(), QStringLiteral("Autorotation: off"));
    EXPECT_TRUE(view->toolById(0)->isActive());
    // Turning it on again switches the other tool off.
    clickButton();
    EXPECT_TRUE(rotation->isActive());
    EXPECT_FALSE(view->toolById(1)->isActive());
}

TEST_F(RotationTest, ReactivatingAfterAPauseDoesNotJump)
{
    clickButton();
    run(500, 33);
    clickButton();
    const QQuaternion paused = turn();
    // Counted in, this minute would add 1200 degrees, three full turns and 120 more, so the
    // comparison would notice. Only the 100 ms below may count: 2 degrees.
    now += 60000;
    clickButton();
    run(100, 100);
    EXPECT_TRUE(sameTurn(turn(), QQuaternion::fromAxisAndAngle(0, 1, 0, 2) * paused));
}
