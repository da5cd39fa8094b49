/*
 * Drives two measuring tools, one limited to two points and one open-ended, with clicks, pointer
 * moves and popup menus on a shown view, and checks the points they store, their state and the
 * pixels they draw. The fixture puts a red box around the origin, so that clicks find a surface at
 * z = 2. Scene points are projected to pixels for the clicks, and the picked points are compared
 * with a tolerance. Where exact points matter, they are loaded through the undo path instead. Both
 * tools share one view, and switching one on switches the other off.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "foundation/UndoStep.h"
#include "scene/tools/Rotation.h"
#include "scene/tools/Ruler.h"

#include <QPushButton>

#include <cmath>

using namespace sceneview;

namespace {

using Ways = QVector<QList<QVector3D>>;

bool isGreen(const QColor &c)
{
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

// The fixture's box has a red of 200, below the limit of 230, so its face cannot pass for a
// highlighted point.
bool isRed(const QColor &c)
{
    return c.red() > 230 && c.green() < 40 && c.blue() < 40;
}

bool near(const QVector3D &a, const QVector3D &b, float tolerance)
{
    return (a - b).length() < tolerance;
}

} // namespace

class RulerTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        SceneViewTest::SetUp();
        makeView(320, 240);
        plainView();
        addBox(QVector3D(-10, -10, -2), QVector3D(10, 10, 2), QColor(200, 0, 0));
        grab();
        linear = dynamic_cast<Ruler *>(view->toolById(2));
        polygonal = dynamic_cast<Ruler *>(view->toolById(3));
        ASSERT_NE(linear, nullptr);
        ASSERT_NE(polygonal, nullptr);
    }

    // Replaces a ruler's ways as an undo step does.
    static void setWays(Ruler *ruler, const Ways &ways)
    {
        // Going through restoreUndo gives exact scene coordinates, which a click on a whole pixel
        // cannot.
        UndoStep step(0);
        step.setKind(ruler->undoKind());
        auto *data = new Ruler::UndoWays;
        data->ways = ways;
        step.setData(data);
        ruler->restoreUndo(&step);
    }

    // Not rounded, unlike screenOf, which may be off by half a pixel on each axis: too coarse to
    // tell 9.99 from 10. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    QVector2D exactScreenOf(const QVector3D &scenePoint)
    {
        Scene *scene = view->scene();
        QVector2D screen;
        EXPECT_TRUE(scene->camera().projectPoint(scene->transform().matrix().map(scenePoint), screen));
        return screen;
    }

    void click(const QPoint &at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view.get(), button, Qt::NoModifier, at);
    }

    // Black outline and white face pixels of a label centred 20 pixels above a frame point.
    int labelPixels(const QImage &image, const QPoint &centroid)
    {
        int black = 0, white = 0;
        // The area is 71 by 21 pixels. The centroid has to be at least 35 pixels from the sides
        // and 30 from the top, or the reads leave the image.
        for (int y = centroid.y() - 30; y <= centroid.y() - 10; ++y)
            for (int x = centroid.x() - 35; x <= centroid.x() + 35; ++x) {
                const QColor c = image.pixelColor(x, y);
                black += c.red() < 40 && c.green() < 40 && c.blue() < 40;
                white += c.red() > 230 && c.green() > 230 && c.blue() > 230;
            }
        // The smaller count is returned, so outline and face must both show. A dark or a white
        // area alone gives 0.
        return std::min(black, white);
    }

    Ruler *linear = nullptr;
    Ruler *polygonal = nullptr;
};

TEST_F(RulerTest, APointWithinTenPixelsIsHitAndTiesKeepTheFirstInWayThenPointOrder)
{
    const QVector3D a(-6, 0, 3), b(0, 0, 3), c(6, 4, 3);
    struct Case {
        Ways ways;
        QVector2D offset;
        int way;
        int point;
    };
    // The limit itself is a miss: 10 pixels away gives -1 for way and point, 9.99 is a hit. Point
    // b ends way 0 and starts way 1, so the tie goes to way 0, point 1.
    const Case cases[] = {
        {{{a, b}, {b, c}}, QVector2D(10, 0), -1, -1},
        {{{a, b}, {b, c}}, QVector2D(9.99f, 0), 0, 1},
        // The same point in two ways: the earlier way keeps it.
        {{{a, b}, {b, c}}, QVector2D(0, 0), 0, 1},
        // Twice in one way: the earlier point.
        {{{b, b}}, QVector2D(3, 0), 0, 0},
    };
    for (const Case &test : cases) {
        setWays(linear, test.ways);
        // The result tells whether the current point changed. The second and third cases both end
        // at way 0, point 1 and both expect a change, so loading the ways has to clear the current
        // point too.
        const bool changed = linear->hitTest(exactScreenOf(b) + test.offset);
        EXPECT_EQ(linear->currentWay(), test.way) << test.offset.x();
        EXPECT_EQ(linear->currentPoint(), test.point) << test.offset.x();
        EXPECT_EQ(changed, test.way >= 0);
        // Asked again at the same place, nothing changes.
        EXPECT_FALSE(linear->hitTest(exactScreenOf(b) + test.offset));
    }
}

TEST_F(RulerTest, MenusOfTheRulersOfferWhatTheirWaysAllow)
{
    const QPoint p1 = screenOf(QVector3D(-6, -4, 2)), p2 = screenOf(QVector3D(0, 5, 2)),
                 p3 = screenOf(QVector3D(6, -4, 2));
    // A linear ruler ends with its second click; its menu never offers "Remove point".
    linear->setActive(true);
    click(p1);
    EXPECT_EQ(linear->state(), Ruler::Placing);
    click(p3);
    ASSERT_EQ(linear->ways().size(), 1);
    EXPECT_EQ(linear->ways().at(0).size(), 2);
    EXPECT_EQ(linear->state(), Ruler::Idle);
    {
        // The driver has to exist before the click: its timer answers the menu while the click is
        // being handled, and the entries are read straight afterwards.
        PopupDriver driver;
        click(p1, Qt::RightButton);
        EXPECT_TRUE(driver.shown);
        EXPECT_EQ(driver.entries, QStringList{QStringLiteral("Remove linear")});
    }
    // Without a choice the driver just closes the menu, which must leave the ruler alone.
    EXPECT_EQ(linear->ways().size(), 1);

    // A polygonal way finished after one fixed point goes.
    polygonal->setActive(true);
    EXPECT_FALSE(linear->isActive());
    click(p1 + QPoint(0, 30));
    ASSERT_EQ(polygonal->ways().size(), 1);
    click(p1 + QPoint(0, 30), Qt::RightButton);
    EXPECT_TRUE(polygonal->ways().isEmpty());
    EXPECT_EQ(polygonal->state(), Ruler::Idle);

    // Three fixed points; "Remove point" leaves two and the label.
    click(p1);
    click(p2);
    click(p3);
    // The right click ends the way without fixing a point of its own, so three points remain, not
    // four.
    click(p3 + QPoint(40, 0), Qt::RightButton);
    ASSERT_EQ(polygonal->ways().size(), 1);
    ASSERT_EQ(polygonal->ways().at(0).size(), 3);
    {
        PopupDriver driver(QStringLiteral("Remove point"));
        click(p2, Qt::RightButton);
        EXPECT_EQ(driver.entries, (QStringList{QStringLiteral("Remove point"), QStringLiteral("Remove polygonal")}));
    }
    ASSERT_EQ(polygonal->ways().size(), 1);
    const QList<QVector3D> left = polygonal->ways().at(0);
    ASSERT_EQ(left.size(), 2);
    // Clicks land on whole pixels, so a picked point differs a little from the scene point it was
    // projected from. The 0.3 units allow for that.
    EXPECT_TRUE(near(left.at(0), QVector3D(-6, -4, 2), 0.3f));
    EXPECT_TRUE(near(left.at(1), QVector3D(6, -4, 2), 0.3f));
    // With the middle point gone the centroid lies near (0, -4, 2), and the label has to be drawn
    // above that place.
    EXPECT_GT(labelPixels(grab(), screenOf((left.at(0) + left.at(1)) / 2)), 10);
    {
        // Two points: the way can only go as a whole.
        PopupDriver driver(QStringLiteral("Remove polygonal"));
        click(p1, Qt::RightButton);
        EXPECT_EQ(driver.entries, QStringList{QStringLiteral("Remove polygonal")});
    }
    EXPECT_TRUE(polygonal->ways().isEmpty());
    view->undo();
    EXPECT_EQ(polygonal->ways().size(), 1);
    // The linear ruler's way was never touched.
    EXPECT_EQ(linear->ways().size(), 1);
}

TEST_F(RulerTest, TheLabelShowsTheLengthInCentimetresAndGoesWithAClippedCentroid)
{
    struct Case {
        QList<QVector3D> way;
        const char *text;
    };
    // Ten scene units make a centimetre, and the segments are added up: 10 + 20.555 = 30.555
    // units, shown as 3.06. A single point has no segment and gives zero.
    const Case cases[] = {
        {{{0, 0, 0}, {10, 0, 0}, {10, 20.555f, 0}}, "3.06 cm"},
        {{{0, 0, 0}, {0, 0, 123.46f}}, "12.35 cm"},
        {{{1, 2, 3}}, "0.00 cm"},
    };
    for (const Case &test : cases)
        EXPECT_EQ(Ruler::lengthText(test.way), QLatin1String(test.text));

    // In front of the box: the colours read back unmixed.
    setWays(linear, {{QVector3D(-8, 0, 3), QVector3D(8, 0, 3)}});
    QImage image = grab();
    EXPECT_TRUE(isGreen(image.pixelColor(screenOf(QVector3D(-8, 0, 3)))));
    EXPECT_TRUE(isGreen(image.pixelColor(screenOf(QVector3D(-4, 0, 3)))));
    EXPECT_TRUE(isGreen(image.pixelColor(screenOf(QVector3D(4, 0, 3)))));
    EXPECT_TRUE(isGreen(image.pixelColor(screenOf(QVector3D(8, 0, 3)))));
    const QPoint centroid = screenOf(QVector3D(0, 0, 3));
    EXPECT_GT(labelPixels(image, centroid), 10);
    // The pointer on a point makes it current: red.
    linear->setActive(true);
    // Three pixels beside the point is well within the hit distance of ten.
    moveMouse(screenOf(QVector3D(8, 0, 3)) + QPoint(3, 0));
    EXPECT_EQ(linear->currentPoint(), 1);
    EXPECT_TRUE(isRed(grab().pixelColor(screenOf(QVector3D(8, 0, 3)))));
    // Takes the pointer off the point again. A red end would also pass the check below that the
    // place at x = 8 is not green.
    moveMouse(QPoint(5, 5));

    // The clip box cuts the centroid away: the label goes, what stays inside is drawn.
    view->scene()->clipBoxMax().setX(-2);
    // With the box ending at x = -2, the centroid at 0 and the places at 4 and 8 are outside,
    // while -8 and -5 stay inside.
    image = grab();
    EXPECT_EQ(labelPixels(image, centroid), 0);
    EXPECT_TRUE(isGreen(image.pixelColor(screenOf(QVector3D(-8, 0, 3)))));
    EXPECT_TRUE(isGreen(image.pixelColor(screenOf(QVector3D(-5, 0, 3)))));
    EXPECT_FALSE(isGreen(image.pixelColor(screenOf(QVector3D(4, 0, 3)))));
    EXPECT_FALSE(isGreen(image.pixelColor(screenOf(QVector3D(8, 0, 3)))));
}

TEST_F(RulerTest, ALabelBehindALightSurfaceStaysOutlined)
{
    // Light tissue in front of the ruler's middle: only the copy drawn over the scene shows.
    view->scene()->clear();
    // Each channel lies between the dark limit of 40 and the white limit of 230, so labelPixels
    // counts nothing from the surface itself.
    addBox(QVector3D(-10, -10, -2), QVector3D(10, 10, 2), QColor(215, 200, 185));
    setWays(linear, {{QVector3D(-8, 0, -2), QVector3D(8, 0, -2)}});
    const QImage image = grab();
    const QPoint centroid = screenOf(QVector3D(0, 0, -2));
    // Read 40 pixels below the centroid, clear of the label above it, to make sure the background
    // really is light. The colour given has a grey value of 202.
    const QColor tissue = image.pixelColor(centroid + QPoint(0, 40));
    ASSERT_GT(qGray(tissue.rgb()), 150) << tissue.name().toStdString();
    EXPECT_GT(labelPixels(image, centroid), 10);
}

TEST_F(RulerTest, UndoTakesAFinishedLinearRulerOrTheLastFixedPolygonalPoint)
{
    const QPoint p1 = screenOf(QVector3D(-6, -4, 2)), p2 = screenOf(QVector3D(0, 5, 2)),
                 p3 = screenOf(QVector3D(6, -4, 2));
    linear->setActive(true);
    click(p1);
    moveMouse(p3);
    click(p3);
    ASSERT_EQ(linear->ways().size(), 1);
    EXPECT_TRUE(near(linear->ways().at(0).at(1), QVector3D(6, -4, 2), 0.3f));
    // Two clicks, but one step: the linear ruler is undone as a whole.
    EXPECT_EQ(view->host()->undoStack().size(), 1);
    view->undo();
    EXPECT_TRUE(linear->ways().isEmpty());
    view->redo();
    EXPECT_EQ(linear->ways().size(), 1);

    // The pointer passes over each point before its click, as a user's does.
    polygonal->setActive(true);
    for (const QPoint &p : {p1, p2, p3}) {
        moveMouse(p);
        click(p);
    }
    moveMouse(p3 + QPoint(30, 30));
    // The pointer has moved on from the third point, yet this click must only end the way and not
    // store the place it was made at.
    click(p3 + QPoint(30, 30), Qt::RightButton);
    ASSERT_EQ(polygonal->ways().size(), 1);
    ASSERT_EQ(polygonal->ways().at(0).size(), 3);
    view->undo();
    ASSERT_EQ(polygonal->ways().size(), 1);
    const QList<QVector3D> way = polygonal->ways().at(0);
    ASSERT_EQ(way.size(), 2);
    EXPECT_TRUE(near(way.at(0), QVector3D(-6, -4, 2), 0.3f));
    EXPECT_TRUE(near(way.at(1), QVector3D(0, 5, 2), 0.3f));
    // The undo shortens the finished way but does not resume placing it.
    EXPECT_EQ(polygonal->state(), Ruler::Idle);
    view->redo();
    EXPECT_EQ(polygonal->ways().at(0).size(), 3);

    // An undo while a way is placed ends the placing; the next click starts a new way.
    click(p2 + QPoint(0, 20));
    EXPECT_EQ(polygonal->state(), Ruler::Placing);
    // Only the way just begun goes; the finished polygonal one, restored by the redo above, still
    // counts.
    view->undo();
    EXPECT_EQ(polygonal->state(), Ruler::Idle);
    EXPECT_EQ(polygonal->ways().size(), 1);
    EXPECT_EQ(linear->ways().size(), 1);
}

TEST_F(RulerTest, TheMenuEntryStartsALinearRulerOnASurfaceAndStopsTheAutorotation)
{
    {
        PopupDriver driver;
        click(QPoint(5, 5), Qt::RightButton);
        // A menu need not open at this spot, so the wait gives the driver's 20 ms timer time to
        // answer one if it does. The check holds in both cases.
        QTest::qWait(60);
        EXPECT_FALSE(driver.entries.contains(QStringLiteral("Linear ruler: new")));
    }
    EXPECT_TRUE(linear->ways().isEmpty());

    QTest::mouseClick(view->autorotationButton(), Qt::LeftButton);
    Tool *rotation = view->toolById(9);
    ASSERT_TRUE(rotation->isActive());
    {
        PopupDriver driver(QStringLiteral("Linear ruler: new"));
        click(screenOf(QVector3D(0, 0, 2)), Qt::RightButton);
        EXPECT_TRUE(driver.entries.contains(QStringLiteral("Linear ruler: new")));
        EXPECT_TRUE(driver.entries.contains(QStringLiteral("Polygonal ruler: new")));
    }
    EXPECT_TRUE(linear->isActive());
    EXPECT_FALSE(polygonal->isActive());
    EXPECT_FALSE(rotation->isActive());
    EXPECT_FALSE(view->autorotationButton()->isChecked());
    ASSERT_EQ(linear->ways().size(), 1);
    // The picked point and a second one that follows the pointer until the next click: a way being
    // placed already holds both.
    EXPECT_EQ(linear->ways().at(0).size(), 2);
    EXPECT_EQ(linear->state(), Ruler::Placing);

    // The second point follows the pointer over the surface.
    view->scene()->transform().setRotation(QQuaternion());
    // The rotation was reset because the real timer may have turned the scene before the menu
    // stopped it. The face is square to the camera again for this pick.
    moveMouse(screenOf(QVector3D(5, 5, 2)));
    EXPECT_TRUE(near(linear->ways().at(0).at(1), QVector3D(5, 5, 2), 0.3f));
    click(screenOf(QVector3D(5, 5, 2)));
    EXPECT_EQ(linear->state(), Ruler::Idle);
}

TEST_F(RulerTest, SwitchingOffKeepsFinishedRulersAndDropsTheOneBeingPlaced)
{
    const QPoint p1 = screenOf(QVector3D(-6, -4, 2)), p2 = screenOf(QVector3D(6, -4, 2));
    linear->setActive(true);
    click(p1);
    click(p2);
    ASSERT_EQ(linear->ways().size(), 1);
    // The pointer rests on a point of the ruler.
    moveMouse(p2 + QPoint(2, 1));
    ASSERT_EQ(linear->currentWay(), 0);
    linear->setActive(false);
    EXPECT_EQ(linear->ways().size(), 1);
    // The pointer has not moved, so it is the switching off that clears the current point.
    EXPECT_EQ(linear->currentWay(), -1);

    linear->setActive(true);
    // One click only, so this second way is still being placed when the other ruler takes over.
    // The finished one has to survive.
    click(screenOf(QVector3D(0, 6, 2)));
    ASSERT_EQ(linear->ways().size(), 2);
    polygonal->setActive(true);
    EXPECT_FALSE(linear->isActive());
    EXPECT_EQ(linear->ways().size(), 1);
    EXPECT_EQ(linear->state(), Ruler::Idle);

    // A dragged way goes too; its press left an undo step that brings it back.
    linear->setActive(true);
    // Pressing on a point of a finished way picks that point up instead of starting a new way.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, p1);
    EXPECT_EQ(linear->state(), Ruler::Dragging);
    moveMouse(screenOf(QVector3D(-6, 4, 2)), Qt::LeftButton);
    EXPECT_TRUE(near(linear->ways().at(0).at(0), QVector3D(-6, 4, 2), 0.3f));
    linear->setActive(false);
    // The release arrives when the tool is already off, and must not bring the dragged way back.
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, screenOf(QVector3D(-6, 4, 2)));
    EXPECT_TRUE(linear->ways().isEmpty());
    view->undo();
    ASSERT_EQ(linear->ways().size(), 1);
    // The undo step holds the way from before the drag, so the point is back at y = -4 and not at
    // 4.
    EXPECT_TRUE(near(linear->ways().at(0).at(0), QVector3D(-6, -4, 2), 0.3f));
}
