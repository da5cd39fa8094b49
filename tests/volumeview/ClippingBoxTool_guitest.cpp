/*
 * Drives the clipping box through synthetic mouse and touch events and checks the box corners, the
 * six planes and the painted edges. The fixture joins a panel, a test view and the tool; a hover
 * picks a face, and a drag then moves that face or, with a modifier key, the whole box. Expected
 * pixels are projected from the current box matrix, so they follow the box as it changes. The
 * first paint gives the box its size, so a test has to show or grab the view, or use the fit
 * action, before it reads corners.
 */
#include "tests/volumeview/ToolTestViews.h"
#include "volumeview/tools/ClippingBoxPaintTool.h"
#include "volumeview/tools/ClippingBoxTool.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ClippingBoxCube;

namespace {

// The touch sequence's own widget (the overloads for widgets and windows need a typed null).
QWidget *const noWidget = nullptr;

// Passed with 0.5, the cosine of 60 degrees, as the sine of the camera's turn.
const double sin60 = std::sqrt(3.0) / 2.0;

// The ranges of the three colour tests do not overlap, so a pixel passes at most one of them.
bool isGreen(QRgb c) { return qGreen(c) > 150 && qRed(c) < 110 && qBlue(c) < 110; }
bool isWhite(QRgb c) { return qRed(c) > 180 && qGreen(c) > 180 && qBlue(c) > 180; }
// white.darker(500): about a fifth of white.
bool isDark(QRgb c) { return qRed(c) > 30 && qRed(c) < 75 && qAbs(qRed(c) - qGreen(c)) < 8 && qAbs(qRed(c) - qBlue(c)) < 8; }

// Whether any pixel within two pixels of the point passes the test.
template <typename Test> bool near(const QImage &image, const QPointF &p, Test test)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            // Positions outside the image are skipped, so a point far off the image gives false.
            const QPoint q = p.toPoint() + QPoint(dx, dy);
            if (image.rect().contains(q) && test(image.pixel(q)))
                return true;
        }
    }
    return false;
}

// Delivers the event directly, so the handlers have finished when this returns. For a move, button
// is NoButton and the held buttons go into buttons, as Qt does it.
void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// A 20-voxel cube (box -1.5 to 20.5) seen by an orthographic camera turned 60 degrees about the
// eye's y axis: faces 4 (x = 0) and 5 (z = 1) face the camera, one voxel along x is 5 pixels
// across the screen, and the y faces are seen edge on.
class ClippingBoxFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<TestBoxView>(&panel, 20, 20, 20);
        view->resize(400, 400);
        // Read from right to left: the box centre goes to the origin, is turned, then pushed 100
        // units away, midway between the depths 50 and 150. 400 pixels show 40 units, so a unit is
        // 10 pixels and a voxel along x is 10 * 0.5 = 5. The box covers about x = 50 to 350 and y
        // = 90 to 310, which leaves the corners of the widget free of faces.
        view->setCamera(translationMatrix(0, 0, -100) * turnAboutY(0.5, sin60) * translationMatrix(-9.5, -9.5, -9.5),
                        orthographic(20.0, 50.0, 150.0));
        tool = new ClippingBoxTool(&panel, &panel);
        view->addPaintTool(tool->createPaintTool());
        paintTool = qobject_cast<ClippingBoxPaintTool *>(view->findPaintTool(ClippingBoxPaintTool::id));
        panel.setCurrentTool(tool);
    }

    void showView()
    {
        // Showing the view brings the first paint, which sizes the box, so the drag tests call
        // this before they ask for any pixel.
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    QPoint facePixel(int face) const
    {
        const Matrix4x4d box = view->boxMatrix();
        Vector3d sum;
        // Averages the first corner of each of the face's four edges. The result lies on the face,
        // though not necessarily at its middle, and follows the face when the box has been
        // dragged.
        for (int edge : faceEdges[face])
            sum = sum + box.mapPoint(corner(edgeCorners[edge][0]));
        return view->project(sum * 0.25).toPoint();
    }

    QPointF edgeMidPixel(int edge) const
    {
        const Matrix4x4d box = view->boxMatrix();
        const Vector3d a = box.mapPoint(corner(edgeCorners[edge][0]));
        const Vector3d b = box.mapPoint(corner(edgeCorners[edge][1]));
        return view->project((a + b) * 0.5);
    }

    // No button is held, so this only picks a face. The drag tests call it first because a drag
    // acts on the hovered face.
    void hover(const QPoint &pos) { sendMouse(view.get(), QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton); }

    Vector3d boxCorner(int k) const { return view->boxMatrix().mapPoint(corner(k)); }

    // The view is built with the address of the panel, so it is declared after the panel and
    // destroyed before it.
    TestToolPanel panel;
    std::unique_ptr<TestBoxView> view;
    ClippingBoxTool *tool = nullptr;
    ClippingBoxPaintTool *paintTool = nullptr;
};

using ClippingBoxTool_ = ClippingBoxFixture;

TEST_F(ClippingBoxTool_, FirstPaintResetsTheBoxAndSetsSixInwardPlanes)
{
    ASSERT_NE(paintTool, nullptr);
    // Both bases of the view have an isEnabled(), so the call names the one that belongs to the
    // box, not the widget's.
    EXPECT_FALSE(view->ClippingBoxView::isEnabled());
    view->grab();
    EXPECT_EQ(view->resetCount, 1);
    EXPECT_EQ(view->createPlanesCount, 1);
    EXPECT_TRUE(view->ClippingBoxView::isEnabled());
    // Three components of the inward normal, then an offset: a point is kept while normal * point
    // is at least the offset. For face 2, x = 21 gives -21, which is below -20.5, so the point is
    // clipped.
    const std::array<double, 4> expected[6] = {{0, 0, 1, -1.5}, {0, 1, 0, -1.5}, {-1, 0, 0, -20.5},
                                               {0, -1, 0, -20.5}, {1, 0, 0, -1.5}, {0, 0, -1, -20.5}};
    for (int face = 0; face < 6; ++face) {
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(view->planes[face][i], expected[face][i], 1e-12) << face << " " << i;
    }
    view->grab();
    EXPECT_EQ(view->resetCount, 1) << "later paints keep the box";
    EXPECT_FALSE(view->isPointClipped(Vector3d(0, 0, 0)));
    EXPECT_TRUE(view->isPointClipped(Vector3d(21, 5, 5)));

    // Front edges over the image, back edges dark under it.
    const QImage under = view->renderPass(false);
    const QImage over = view->renderPass(true);
    EXPECT_TRUE(near(over, edgeMidPixel(11), isWhite));
    EXPECT_FALSE(near(under, edgeMidPixel(11), isDark));
    EXPECT_TRUE(near(under, edgeMidPixel(1), isDark));
    EXPECT_FALSE(near(over, edgeMidPixel(1), isWhite));
}

TEST_F(ClippingBoxTool_, HoverPicksTheNearerFaceAndLightsItsEdges)
{
    showView();
    hover(facePixel(4));
    ASSERT_EQ(paintTool->hoveredFace(), 4) << "face 2 lies behind at the same pixel";
    EXPECT_EQ(tool->view(), view.get());
    EXPECT_GE(view->repaintCount, 1);
    // The grab point lies on the picked face, whose plane is x = -1.5.
    EXPECT_NEAR(paintTool->grabPoint().x, -1.5, 1e-9);
    // The two output arguments may be null when only the number of the face is wanted.
    EXPECT_EQ(ClippingBoxPaintTool::pickFace(view.get(), facePixel(4), nullptr, nullptr), 4);

    const QImage over = view->renderPass(true);
    for (int edge : faceEdges[4])
        EXPECT_TRUE(near(over, edgeMidPixel(edge), isGreen)) << edge;
    for (int edge : {8, 9, 10})
        EXPECT_FALSE(near(over, edgeMidPixel(edge), isGreen)) << edge;
    EXPECT_TRUE(near(view->grab().toImage(), edgeMidPixel(11), isGreen));

    const int repaints = view->repaintCount;
    hover(facePixel(4) + QPoint(1, 1));
    EXPECT_EQ(view->repaintCount, repaints) << "the same face again repaints nothing";
    // Outside the outline of the box, so the hover is cleared; such a move still counts as
    // consumed.
    hover(QPoint(3, 3));
    EXPECT_EQ(paintTool->hoveredFace(), -1);
    EXPECT_EQ(view->unconsumedMouseMoves, 0);
}

TEST_F(ClippingBoxTool_, LeftDragOverNoFaceChangesNothingAndIsConsumed)
{
    showView();
    const Matrix4x4d before = view->boxMatrix();
    hover(QPoint(5, 5));
    sendMouse(view.get(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(40, 30), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view->boxMatrix(), before);
    EXPECT_EQ(view->boxChangingCount, 0);
    EXPECT_EQ(view->unconsumedMouseMoves, 0);
    EXPECT_EQ(view->unconsumedPresses, 0);
    sendMouse(view.get(), QEvent::MouseButtonRelease, QPoint(40, 30), Qt::LeftButton, Qt::NoButton);
    // A release reports the end of the gesture even when the box has not changed.
    EXPECT_EQ(view->boxFinishedCount, 1);
}

TEST_F(ClippingBoxTool_, FaceDragByTheProjectedNormalMovesOneVoxel)
{
    showView();
    const QPoint start = facePixel(4);
    hover(start);
    ASSERT_EQ(paintTool->hoveredFace(), 4);
    // The pixel movement times this vector gives voxels along the outward normal: (-5, 0) * (-0.2,
    // 0) = 1. Its length is one over the pixels per voxel.
    const QPointF direction = ClippingBoxTool::faceDragDirection(view.get(), paintTool);
    EXPECT_NEAR(direction.x(), -0.2, 1e-9) << "one voxel is 5 pixels to the left";
    EXPECT_NEAR(direction.y(), 0.0, 1e-9);

    sendMouse(view.get(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view.get(), QEvent::MouseMove, start - QPoint(5, 0), Qt::NoButton, Qt::LeftButton);
    // Outwards for this face is -x, so one voxel takes it from -1.5 to -2.5.
    EXPECT_NEAR(boxCorner(0).x, -2.5, 1e-9);
    EXPECT_NEAR(boxCorner(7).x, 20.5, 1e-9) << "the opposite face stays";
    EXPECT_NEAR(boxCorner(7).y, 20.5, 1e-9);
    EXPECT_NEAR(boxCorner(0).z, -1.5, 1e-9);
    EXPECT_NEAR(view->planes[4][3], -2.5, 1e-9);
    EXPECT_NEAR(paintTool->grabPoint().x, -2.5, 1e-9);
    EXPECT_EQ(view->boxChangingCount, 1);
    // Each move advances the last position, so the next one contributes only its own difference.
    EXPECT_EQ(paintTool->lastPosition(), start - QPoint(5, 0));

    // Moving the pointer across the drag direction does nothing.
    sendMouse(view.get(), QEvent::MouseMove, start - QPoint(5, 7), Qt::NoButton, Qt::LeftButton);
    // The last step was (0, -7), and its product with the drag direction (-0.2, 0) is zero.
    EXPECT_NEAR(boxCorner(0).x, -2.5, 1e-9);
    sendMouse(view.get(), QEvent::MouseButtonRelease, start - QPoint(5, 7), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view->boxFinishedCount, 1);
}

TEST_F(ClippingBoxTool_, AFaceDraggedOntoTheOppositeOneStopsOneVoxelBeforeIt)
{
    showView();
    const QPoint start = facePixel(4);
    hover(start);
    ASSERT_EQ(paintTool->hoveredFace(), 4);
    sendMouse(view.get(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // 22 voxels inwards would make the box flat, more would turn it inside out.
    for (const int dx : {110, 115, 200}) {
        SCOPED_TRACE(dx);
        sendMouse(view.get(), QEvent::MouseMove, start + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton);
        // The faces are 22 voxels or 110 pixels apart, so the first move already asks for a flat
        // box. The limit is 20.5 - 1 = 19.5.
        EXPECT_NEAR(boxCorner(0).x, 19.5, 1e-9) << "the face stops one voxel before the opposite one";
        EXPECT_NEAR(boxCorner(1).x, 20.5, 1e-9) << "the opposite face stays";
        // A flat box has a matrix without an inverse; infinities or NaNs coming from it would show
        // up in the planes.
        for (const auto &plane : view->planes)
            for (double v : plane)
                EXPECT_TRUE(std::isfinite(v));
    }
    // Back outwards the face follows the pointer from where it stopped.
    sendMouse(view.get(), QEvent::MouseMove, start + QPoint(100, 0), Qt::NoButton, Qt::LeftButton);
    // 17.5 is 2 voxels or 10 pixels back from 19.5. The step is therefore measured from 110, where
    // the face came to its stop, and not from 200, where the pointer went afterwards.
    EXPECT_NEAR(boxCorner(0).x, 17.5, 1e-9);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(view->boxMatrix().data()[i]));
}

TEST_F(ClippingBoxTool_, ControlDragUpScalesAboutTheCentre)
{
    showView();
    const QPoint start = facePixel(5);
    hover(start);
    sendMouse(view.get(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    sendMouse(view.get(), QEvent::MouseMove, start - QPoint(0, 10), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    for (int k : {0, 7}) {
        const Vector3d c = boxCorner(k);
        // The box reaches 11 voxels from its centre at 9.5. Ten pixels up scale by 1.05, so 11
        // becomes 11.55 and the corners lie at -2.05 and 21.05.
        const double expected = k == 0 ? 9.5 - 1.05 * 11.0 : 9.5 + 1.05 * 11.0;
        EXPECT_NEAR(c.x, expected, 1e-9);
        EXPECT_NEAR(c.y, expected, 1e-9);
        EXPECT_NEAR(c.z, expected, 1e-9);
    }
    EXPECT_EQ(paintTool->lastPosition(), start - QPoint(0, 10));
    EXPECT_EQ(view->boxChangingCount, 1);
}

TEST_F(ClippingBoxTool_, ShiftAndAltDragsMoveAndTurnTheWholeBox)
{
    showView();
    const QPoint start = facePixel(5);
    hover(start);
    // Taken before the drag, to be compared after the turn: neither moving nor turning may change
    // an edge's length.
    const double edge = (boxCorner(1) - boxCorner(0)).length();
    sendMouse(view.get(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    sendMouse(view.get(), QEvent::MouseMove, start + QPoint(40, 0), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    // 40 of 400 pixels is 0.1 eye units along the eye's x axis: (0.05, 0, 0.0866) in voxels.
    EXPECT_NEAR(boxCorner(0).x, -1.5 + 0.05, 1e-9);
    EXPECT_NEAR(boxCorner(0).z, -1.5 + 0.1 * sin60, 1e-9);
    // Shift is exchanged for Alt with the button still down, so the modifier of each move decides
    // what it does. Only the 30 pixels since the previous move count.
    sendMouse(view.get(), QEvent::MouseMove, start + QPoint(40, 30), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    const Vector3d centreBefore = (boxCorner(0) + boxCorner(7)) * 0.5;
    EXPECT_NEAR((boxCorner(1) - boxCorner(0)).length(), edge, 1e-9) << "turning keeps the size";
    EXPECT_GT(std::fabs(boxCorner(1).y - boxCorner(0).y), 1.0) << "30 pixels down turn the box about the eye's x axis";
    // This centre is computed after the turn. It is 9.5 plus the 0.05 of the shift step, so the
    // turn has left its x where it was.
    EXPECT_NEAR(centreBefore.x, 9.55, 1e-9);
}

TEST_F(ClippingBoxTool_, WithTheCameraInsideFrontEdgesAreDarkInTheUnderlay)
{
    // Without the translation away from the eye the camera sits at the centre of the box. It is
    // set before the first paint, which then sizes the box around it.
    view->setCamera(turnAboutY(0.5, sin60) * translationMatrix(-9.5, -9.5, -9.5), perspective(1.0, 100.0));
    view->grab();
    const QImage under = view->renderPass(false);
    const QImage over = view->renderPass(true);
    int dark = 0;
    int overlayPixels = 0;
    for (int y = 0; y < under.height(); ++y) {
        for (int x = 0; x < under.width(); ++x) {
            dark += isDark(under.pixel(x, y));
            overlayPixels += over.pixel(x, y) != TestBoxView::background.rgb();
        }
    }
    EXPECT_GT(dark, 200);
    // From inside, no edge may be drawn over the image, so the overlay stays plain background.
    EXPECT_EQ(overlayPixels, 0);
    int flags[12];
    // -1 stands for no hovered face. Bit 0 of a flag marks an edge as hidden.
    ClippingBoxPaintTool::classifyEdges(view.get(), -1, flags);
    // Edges with a corner in front of the camera are hidden; those wholly behind it are not
    // (and draw nothing).
    Matrix4x4d clip;
    ASSERT_TRUE(view->layerClipMatrix(clip, 0));
    int behind = 0;
    for (int edge = 0; edge < 12; ++edge) {
        bool inFront = false;
        for (int k : edgeCorners[edge]) {
            const Vector3d p = boxCorner(k);
            // The last row of the clip matrix gives w, which is positive in front of the eye. One
            // such corner is enough for the edge to count as in front.
            inFront |= clip(3, 0) * p.x + clip(3, 1) * p.y + clip(3, 2) * p.z + clip(3, 3) > 0.0;
        }
        behind += !inFront;
        EXPECT_EQ(bool(flags[edge] & 1), inFront) << edge;
    }
    // Makes sure that edges of both kinds occurred, so the loop has tested set and cleared bits.
    EXPECT_GT(behind, 0);
    EXPECT_LT(behind, 12);
}

TEST_F(ClippingBoxTool_, MenuActionsResetAndFit)
{
    // Nothing is hovered in this test, so the actions get their view from here.
    tool->setDefaultView(view.get());
    QAction *reset = tool->actions().value(0);
    QAction *fit = tool->actions().value(1);
    ASSERT_TRUE(reset && fit);
    EXPECT_EQ(reset->text(), "Reset clipping box");
    EXPECT_EQ(fit->text(), "Fit to model");

    reset->trigger();
    EXPECT_EQ(view->resetCount, 0) << "nothing while the box is not enabled";
    EXPECT_FALSE(view->ClippingBoxView::isEnabled());

    // Lowest x, y, z, then highest. The fitted box goes 1.5 voxels beyond them: 2 - 1.5 = 0.5 and
    // 10 + 1.5 = 11.5.
    view->setVisibleBounds({2, 3, 4, 10, 11, 12});
    fit->trigger();
    EXPECT_TRUE(view->ClippingBoxView::isEnabled());
    EXPECT_EQ(view->createPlanesCount, 1);
    EXPECT_NEAR(boxCorner(0).x, 0.5, 1e-12);
    EXPECT_NEAR(boxCorner(0).y, 1.5, 1e-12);
    EXPECT_NEAR(boxCorner(0).z, 2.5, 1e-12);
    EXPECT_NEAR(boxCorner(7).x, 11.5, 1e-12);
    EXPECT_NEAR(boxCorner(7).y, 12.5, 1e-12);
    EXPECT_NEAR(boxCorner(7).z, 13.5, 1e-12);
    EXPECT_NEAR(view->planes[2][3], -11.5, 1e-12);
    EXPECT_EQ(view->boxFinishedCount, 1);

    reset->trigger();
    // One of the two resets came from the fit, which had to set up a box that was not enabled yet;
    // the count was still 0 before it.
    EXPECT_EQ(view->resetCount, 2);
    EXPECT_NEAR(boxCorner(7).x, 20.5, 1e-12);
    EXPECT_EQ(view->boxFinishedCount, 2);
}

TEST_F(ClippingBoxTool_, RightPressOpensTheMenuWithoutBlocking)
{
    showView();
    hover(facePixel(5));
    // A menu run in its own event loop would keep this call from returning, so reaching the next
    // line already shows that it does not block.
    sendMouse(view.get(), QEvent::MouseButtonPress, facePixel(5), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(view->unconsumedPresses, 0);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    // The menu shows the tool's own QAction objects, not copies.
    EXPECT_EQ(menu->actions().at(0), tool->actions().at(0));
    menu->close();
    QApplication::processEvents();
}

TEST_F(ClippingBoxTool_, TouchDragMovesTheHoveredFaceAndTheRemainingFingerBecomesTheOrigin)
{
    showView();
    QTouchDevice *device = QTest::createTouchDevice();
    const QPoint start = facePixel(4);
    hover(start);
    ASSERT_EQ(paintTool->hoveredFace(), 4);

    // Each statement is one event, sent when the temporary sequence is destroyed at its end.
    // Fingers that do not change have to be listed as stationary.
    QTest::touchEvent(view.get(), device).press(0, start, noWidget);
    QTest::touchEvent(view.get(), device).move(0, start - QPoint(5, 0), noWidget);
    EXPECT_NEAR(boxCorner(0).x, -2.5, 1e-9);
    QTest::touchEvent(view.get(), device).release(0, start - QPoint(5, 0), noWidget);
    EXPECT_EQ(view->boxFinishedCount, 1);

    // Two fingers: lifting the first makes the second the origin of the next drag step.
    const QPoint a = facePixel(4);
    // Straight below the first finger, so a jump from one to the other runs across the drag
    // direction and would not move the face. That is why lastPosition() is checked as well.
    const QPoint b = a + QPoint(0, 40);
    QTest::touchEvent(view.get(), device).press(0, a, noWidget);
    QTest::touchEvent(view.get(), device).stationary(0).press(1, b, noWidget);
    QTest::touchEvent(view.get(), device).release(0, a, noWidget).stationary(1);
    EXPECT_EQ(paintTool->lastPosition(), b);
    EXPECT_NEAR(boxCorner(0).x, -2.5, 1e-9) << "two fingers do not drag the face";
    QTest::touchEvent(view.get(), device).move(1, b - QPoint(5, 0), noWidget);
    // Five pixels to the left of the second finger's place are one more voxel, from -2.5 to -3.5.
    EXPECT_NEAR(boxCorner(0).x, -3.5, 1e-9);
    QTest::touchEvent(view.get(), device).release(1, b - QPoint(5, 0), noWidget);
}

} // namespace
