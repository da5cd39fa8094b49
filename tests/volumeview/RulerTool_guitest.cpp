/*
 * Places, drags, removes and ends rulers and tapes in the axial view and checks the points they
 * keep. Both are RulerTool objects under different panel indices; a linear ruler is complete after
 * two clicks, while a tape grows until a right click or a hold ends it. Input passes through the
 * view or straight into the tool's touch handlers, and the stored points are projected back to
 * view pixels for comparison. Positions are fixed for a 240 x 240 view, and a click within 20
 * pixels of an existing point takes that point.
 */
#include "tests/volumeview/PanelTestSupport.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "volumeview/RulerPaintTool.h"
#include "volumeview/RulerTool.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

using namespace zxtest;

namespace {

class Rulers : public PanelFixture {
protected:
    // Series A in the axial view, with the ruler (or the tape) active.
    void showWith(int toolIndex)
    {
        ASSERT_TRUE(data.add(uidA, 0));
        ASSERT_TRUE(showSeries(uidA));
        frame = panel->mprView(0);
        frame->resize(240, 240);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        panel->setToolActive(toolIndex, true);
        // Whichever tool was asked for: in the tape tests this member is the tape.
        ruler = qobject_cast<RulerTool *>(panel->tool(toolIndex));
        ASSERT_NE(ruler, nullptr);
    }
    MPRRenderView *axial() const { return frame->mprRenderView(); }
    void click(const QPoint &p, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(axial(), button, Qt::NoModifier, p);
    }
    void hover(const QPoint &p) { sendMouse(axial(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
    // The texts of the menu a right click at p opens; empty when none opens.
    QStringList menuAt(const QPoint &p, QMenu **opened = nullptr)
    {
        // The menu must open without blocking, since the popup is looked up as soon as the click
        // returns.
        click(p, Qt::RightButton);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (opened)
            *opened = menu;
        QStringList texts;
        if (!menu)
            return texts;
        for (QAction *action : menu->actions())
            texts << action->text();
        // A caller that passes opened gets the menu still open and has to use or close it.
        // Otherwise it is closed here, because an open popup would take the mouse input meant for
        // the view.
        if (!opened)
            menu->close();
        return texts;
    }

    MPRView *frame = nullptr;
    RulerTool *ruler = nullptr;
};

TEST(RulerPaintTool, LengthsReadInCentimetresWithTwoDecimals)
{
    // Lengths go in as millimetres: 123.456 becomes 12.3456 and reads 12.35 cm, and 1000.04
    // becomes 100.004 and reads 100.00 cm.
    const QPair<double, QString> cases[] = {{123.456, "12.35 cm"}, {0.0, "0.00 cm"}, {5.0, "0.50 cm"},
                                            {1000.04, "100.00 cm"}};
    for (const auto &c : cases)
        EXPECT_EQ(RulerPaintTool::lengthText(c.first), c.second) << c.first;
}

TEST_F(Rulers, APointIsHitCloserThanTwentyPixels)
{
    ASSERT_NO_FATAL_FAILURE(showWith(VoxelRenderPanel::RulerToolIndex));
    click(QPoint(80, 120));
    click(QPoint(160, 120));
    ASSERT_EQ(ruler->ways().size(), 1);
    ASSERT_EQ(ruler->ways()[0].size(), 2);
    EXPECT_EQ(ruler->rulerState(), RulerTool::Idle);
    const QVector3D p = RulerTool::projectPoint(axial(), ruler->ways()[0][0]);
    ASSERT_TRUE(RulerTool::liesInPlane(p));
    EXPECT_NEAR(p.x(), 80, 0.5);
    EXPECT_NEAR(p.y(), 120, 0.5);
    // The limit itself is a miss: 20 pixels away gives (-1, -1), 19 and 19.9 give way 0, point 0.
    // The other end is 80 pixels off and can't interfere.
    EXPECT_EQ(ruler->hitTest(p.toPointF() + QPointF(20, 0)), RulerTool::PointRef(-1, -1));
    EXPECT_EQ(ruler->hitTest(p.toPointF() + QPointF(19, 0)), RulerTool::PointRef(0, 0));
    EXPECT_EQ(ruler->hitTest(p.toPointF() + QPointF(0, -19.9)), RulerTool::PointRef(0, 0));

    // Dragging the hit point moves it.
    QTest::mousePress(axial(), Qt::LeftButton, Qt::NoModifier, QPoint(82, 120));
    EXPECT_EQ(ruler->rulerState(), RulerTool::Dragging);
    sendMouse(axial(), QEvent::MouseMove, QPoint(90, 140), Qt::NoButton, Qt::LeftButton);
    QTest::mouseRelease(axial(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 140));
    EXPECT_EQ(ruler->rulerState(), RulerTool::Idle);
    const QVector3D moved = RulerTool::projectPoint(axial(), ruler->ways()[0][0]);
    // The press was 2 pixels right of the point, yet the point ends under the pointer at 90;
    // keeping the grab offset would give 88.
    EXPECT_NEAR(moved.x(), 90, 0.5);
    EXPECT_NEAR(moved.y(), 140, 0.5);
}

TEST_F(Rulers, TheMenuOffersPointRemovalFromThreePointsAndOpensOnceForAPoint)
{
    ASSERT_NO_FATAL_FAILURE(showWith(VoxelRenderPanel::RulerToolIndex));
    click(QPoint(60, 60));
    click(QPoint(120, 60));
    // The pointer has to move over the point first, as the hovered point is set by the move.
    hover(QPoint(61, 61));
    EXPECT_EQ(ruler->hovered(), RulerTool::PointRef(0, 0));
    // With two points there is no removal of a single one, which would leave no line.
    EXPECT_EQ(menuAt(QPoint(61, 61)), QStringList{"Remove linear"});

    auto *tape = qobject_cast<RulerTool *>(panel->tool(VoxelRenderPanel::TapeToolIndex));
    panel->setToolActive(VoxelRenderPanel::TapeToolIndex, true);
    click(QPoint(60, 160));
    click(QPoint(120, 160));
    click(QPoint(180, 160));
    // Ends the tape, far enough from its points (40 pixels from the nearest) not to land on one.
    click(QPoint(180, 200), Qt::RightButton);
    ASSERT_EQ(tape->ways().size(), 1);
    EXPECT_EQ(tape->ways()[0].size(), 3) << "the right click adds no point";
    hover(QPoint(120, 161));
    QMenu *menu = nullptr;
    EXPECT_EQ(menuAt(QPoint(120, 161), &menu), (QStringList{"Remove point", "Remove polygonal"}));
    ASSERT_NE(menu, nullptr);
    // Clicks the first entry, "Remove point", at its place in the menu that menuAt left open.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(menu->actions()[0]).center());
    ASSERT_EQ(tape->ways().size(), 1);
    ASSERT_EQ(tape->ways()[0].size(), 2);
    // The former third point at x = 180 has moved up to index 1.
    EXPECT_NEAR(RulerTool::projectPoint(axial(), tape->ways()[0][1]).x(), 180, 0.5);
    EXPECT_EQ(tape->hovered(), RulerTool::PointRef(-1, -1)) << "no other point takes the removed one's place";
    // The nearest points left on the tape are 60 pixels away, so the same right click now hits
    // nothing and opens no menu.
    EXPECT_TRUE(menuAt(QPoint(120, 161)).isEmpty());
    // The linear ruler stays where it was, drawn by its own paint tool.
    EXPECT_EQ(ruler->ways().size(), 1);
    EXPECT_NE(axial()->findPaintTool(ruler->toolId()), nullptr);
}

TEST_F(Rulers, ATapeEndedAfterOnePointLeavesNoWay)
{
    ASSERT_NO_FATAL_FAILURE(showWith(VoxelRenderPanel::TapeToolIndex));
    click(QPoint(100, 100));
    EXPECT_EQ(ruler->rulerState(), RulerTool::Placing);
    hover(QPoint(150, 100));
    // A NaN cursor means there is none; it has a position only while a way is being placed.
    EXPECT_FALSE(std::isnan(ruler->cursor().x())) << "the cursor follows the pointer while placing";
    click(QPoint(150, 100), Qt::RightButton);
    // A single point has no length, so the whole way is dropped and not kept as a stub.
    EXPECT_TRUE(ruler->ways().isEmpty());
    EXPECT_EQ(ruler->rulerState(), RulerTool::Idle);
    EXPECT_TRUE(std::isnan(ruler->cursor().x()));
}

TEST_F(Rulers, TheThreeDViewKeepsItsDrag)
{
    ASSERT_NO_FATAL_FAILURE(showWith(VoxelRenderPanel::RulerToolIndex));
    VolumeRenderView *view = panel->renderView3D();
    panel->view3D()->resize(240, 240);
    panel->view3D()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->view3D()));
    // Grabbing paints the view at once, so the matrix is read from a drawn view both before and
    // after the drag.
    view->grab();
    Matrix4x4d before, after;
    ASSERT_TRUE(view->layerViewMatrix(before, 0));
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    sendMouse(view, QEvent::MouseMove, QPoint(160, 120), Qt::NoButton, Qt::LeftButton);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(160, 120));
    view->grab();
    ASSERT_TRUE(view->layerViewMatrix(after, 0));
    EXPECT_NE(before, after) << "the drag rotated the volume";
    EXPECT_TRUE(ruler->ways().isEmpty());
}

} // namespace

namespace {

TEST_F(Rulers, APanelGoingBeforeItsViewsTakesItsPaintToolsAlong)
{
    ASSERT_NO_FATAL_FAILURE(showWith(VoxelRenderPanel::RulerToolIndex));
    click(QPoint(60, 60));
    click(QPoint(120, 60));
    // A layout took the axial view over, as the main window's does.
    QWidget host;
    // The new parent keeps the frame alive when the panel goes; without it the view could not be
    // examined afterwards.
    frame->setParent(&host);
    MPRRenderView *view = axial();
    ASSERT_NE(view->findPaintTool(RulerTool::id(false)), nullptr);
    // From here on only the view may be used: the tool that the fixture's ruler member points to
    // goes with the panel.
    panel.reset();
    EXPECT_EQ(view->findPaintTool(RulerTool::id(false)), nullptr) << "its controller is gone";
    // Not just the ruler's painter: no paint tool of the panel's other tools may stay behind
    // either.
    EXPECT_EQ(view->paintToolCount(), 0);
}

} // namespace

namespace {

// The tool's touch steps as the view's touch dispatcher hands them over (its timing has tests of
// its own: under load a tap can outlast the hold time).
TEST_F(Rulers, TouchesPlaceATapeASecondFingerTakesBackAPointAndAHoldEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(showWith(VoxelRenderPanel::TapeToolIndex));
    const auto touch = [](const QPoint &p) {
        QTouchEvent::TouchPoint point(0);
        point.setPos(p);
        return point;
    };
    // Each press adds its point at once, so no releases are needed here.
    for (const QPoint &p : {QPoint(60, 60), QPoint(120, 60), QPoint(180, 60)})
        EXPECT_TRUE(ruler->touchPressEvent(axial(), touch(p)));
    ASSERT_EQ(ruler->ways().size(), 1);
    EXPECT_EQ(ruler->ways()[0].size(), 3);
    EXPECT_FALSE(ruler->touchMoveEvent(axial(), touch(QPoint(150, 90)))) << "the cursor follows no finger";
    // A second finger while placing takes the last point back.
    EXPECT_TRUE(ruler->secondTouchPressEvent(axial(), touch(QPoint(180, 60))));
    EXPECT_EQ(ruler->ways()[0].size(), 2);
    // Two points are left after the second finger, enough for the hold to end the tape and keep
    // it.
    EXPECT_TRUE(ruler->touchHeldEvent(axial(), touch(QPoint(120, 60))));
    EXPECT_EQ(ruler->rulerState(), RulerTool::Idle);
    ASSERT_EQ(ruler->ways().size(), 1);

    // A touch on a point drags it; a hold opens its menu and ends the drag.
    EXPECT_TRUE(ruler->touchPressEvent(axial(), touch(QPoint(121, 61))));
    EXPECT_EQ(ruler->rulerState(), RulerTool::Dragging);
    EXPECT_TRUE(ruler->touchMoveEvent(axial(), touch(QPoint(120, 100))));
    EXPECT_NEAR(RulerTool::projectPoint(axial(), ruler->ways()[0][1]).y(), 100, 0.5);
    EXPECT_TRUE(ruler->touchHeldEvent(axial(), touch(QPoint(120, 100))));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 1) << "two points: only the whole tape can go";
    // Closed by hand, so that no popup stays open after the test.
    menu->close();
    EXPECT_EQ(ruler->rulerState(), RulerTool::Idle);
    // The hold must also forget the dragged point, or a later move could still shift it.
    EXPECT_EQ(ruler->dragged(), RulerTool::PointRef(-1, -1));
}

} // namespace
