/*
 * Drives the polygon cut with mouse, key and touch input and checks what it leaves behind. Corners
 * collect in the paint tool of the view; closing the polygon in the 3-D view records a cut in the
 * undo stack of each layer, and the picture follows. Results are read back through cutHistory, the
 * paint tool's state and pixel counts in grabbed images. Pixel positions are fixed, so the view
 * size, the corners and the sampled rectangles must change together. One test makes no cut and
 * browses series under a tight cache limit.
 */
#include "tests/volumeview/PanelTestSupport.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "engine/VolumeEngine.h"
#include "foundation/CacheManager.h"
#include "volumeview/tools/PolygonCutPaintTool.h"
#include "volumeview/tools/PolygonCutTool.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace zxtest;

namespace {

class PolygonCut : public PanelFixture {
protected:
    VolumeRenderView *view3D() const { return panel->renderView3D(); }
    PolygonCutTool *cutTool() const { return qobject_cast<PolygonCutTool *>(panel->tool(1)); }
    PolygonCutPaintTool *paintTool3D() const
    {
        // Looked up by the tool's id on each call, so the result follows whatever is attached to
        // the view now; null when nothing is.
        return qobject_cast<PolygonCutPaintTool *>(view3D()->findPaintTool(PolygonCutTool::id()));
    }

    // Series A on screen in the 3-D view, the cut tool active.
    void showWithCutTool()
    {
        ASSERT_TRUE(data.add(uidA, 0));
        ASSERT_TRUE(showSeries(uidA));
        panel->setCurrentGroup(1);
        panel->setWindowLevel(WindowLevel(-400, 200, 0));
        // Every click position and sampled rectangle below assumes this size.
        panel->view3D()->resize(240, 240);
        panel->view3D()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->view3D()));
        panel->setToolActive(1, true);
        // An ASSERT leaves only this function, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(panel->currentTool(), cutTool());
    }

    static void press(QWidget *widget, const QPoint &p, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(widget, button, Qt::NoModifier, p);
    }
    // Left clicks at the corners, then the right click that closes the polygon.
    static void drawPolygon(QWidget *widget, const QVector<QPoint> &corners, const QPoint &closing)
    {
        for (const QPoint &p : corners)
            press(widget, p);
        press(widget, closing, Qt::RightButton);
    }

    QImage grab3D() { return view3D()->grab().toImage(); }

    // Voxels still shown in the layer's recorded mask: a mask without a bit map shows all.
    int64_t shownVoxels(int layer) const
    {
        const QVector<VolumeUndoStack> history = panel->cutHistory(uidA);
        // -1 can't be mistaken for a voxel count, so a layer without a stack fails the comparisons
        // instead of reading past the end.
        if (layer >= history.size())
            return -1;
        return history[layer].snapshot() ? maskRegionGetSetCount(history[layer].snapshot().data()) : all;
    }
    // The picture around the polygon, clear of the corner texts.
    QImage picture() { return view3D()->grab().toImage().copy(QRect(55, 80, 130, 80)); }

    // 24 x 24 x 12 = 6912 voxels, the count for a layer with nothing cut.
    static constexpr int64_t all = 24 * 24 * 12;
    // Covers x and y from 100 to 139, ten pixels or more within the square from 90 to 150 that the
    // corners and the closing point span. The other rectangle ends at x 79, ten pixels clear of
    // the square's left side, so edge pixels affect neither count.
    const QRect inside{100, 100, 40, 40};
    const QRect outside{60, 100, 20, 40};
    const QVector<QPoint> corners{{90, 90}, {150, 90}, {150, 150}};
    const QPoint closing{90, 150};
};

TEST_F(PolygonCut, AClosedPolygonClearsWhatProjectsInsideAndUndoBringsItBack)
{
    ASSERT_NO_FATAL_FAILURE(showWithCutTool());
    const QImage before = grab3D();
    const QImage beforePicture = picture();
    // Both areas must be bright first, over 800 of 1600 pixels here and over 400 of 800 beside it;
    // otherwise a count of 0 after the cut would prove nothing.
    ASSERT_GT(countPixels(before, inside, isBright), inside.width() * inside.height() / 2);
    ASSERT_GT(countPixels(before, outside, isBright), outside.width() * outside.height() / 2);

    QSignalSpy changed(panel.get(), &VoxelRenderPanel::signalChanged);
    QVector<QPointF> sent;
    // The polygon is copied while the signal is being sent, because the paint tool is already back
    // to Idle when drawPolygon returns.
    QObject::connect(cutTool(), &BaseControllerTool::finished, [&]() { sent = cutTool()->polygon(); });
    drawPolygon(view3D(), corners, closing);
    EXPECT_EQ(sent, (QVector<QPointF>{{90, 90}, {150, 90}, {150, 150}, {90, 150}})) << "the closing point counts";
    EXPECT_EQ(paintTool3D()->state(), PolygonPaintTool::Idle) << "a cut polygon is forgotten at once";
    EXPECT_GE(changed.count(), 1);
    ASSERT_EQ(panel->cutHistory(uidA).size(), 1);
    EXPECT_EQ(panel->cutHistory(uidA)[0].entryCount(), 1);
    EXPECT_TRUE(panel->canUndo());
    EXPECT_FALSE(panel->canRedo());
    const QImage cut = grab3D();
    const QImage cutPicture = picture();
    EXPECT_EQ(countPixels(cut, inside, isBright), 0);
    // The same count as before shows that the cut stops at the polygon's border.
    EXPECT_EQ(countPixels(cut, outside, isBright), countPixels(before, outside, isBright));

    panel->undo();
    EXPECT_FALSE(panel->canUndo());
    EXPECT_TRUE(panel->canRedo());
    // Undo must restore the picture pixel for pixel, and redo must give exactly the picture of the
    // first cut.
    EXPECT_EQ(picture(), beforePicture);
    panel->redo();
    EXPECT_EQ(picture(), cutPicture);
}

TEST_F(PolygonCut, TwoPointsOrAStrayRightClickRecordNothing)
{
    ASSERT_NO_FATAL_FAILURE(showWithCutTool());
    const QImage before = picture();
    // One left click and the closing right click make two points, too few to enclose an area.
    drawPolygon(view3D(), {QPoint(90, 90)}, QPoint(150, 150));
    EXPECT_TRUE(panel->cutHistory(uidA).isEmpty());
    EXPECT_FALSE(panel->canUndo());

    // A right click with no open polygon is the tool's, and does nothing.
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(120, 120), view3D()->mapToGlobal(QPoint(120, 120)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // Called directly to see the return value; the click after it takes the normal way through the
    // widget.
    EXPECT_TRUE(cutTool()->mousePressEvent(view3D(), &right));
    press(view3D(), QPoint(120, 120), Qt::RightButton);
    EXPECT_TRUE(panel->cutHistory(uidA).isEmpty());
    EXPECT_EQ(picture(), before);
}

TEST_F(PolygonCut, EscapeLeavesTheOpenPolygonFollowingThePointerAndTheNextClickGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(showWithCutTool());
    press(view3D(), QPoint(90, 90));
    press(view3D(), QPoint(150, 90));
    EXPECT_EQ(cutTool()->state(), BaseControllerTool::Working);
    QTest::keyClick(view3D(), Qt::Key_Escape);
    // The tool and the paint tool keep separate states: Escape makes the tool Inactive while the
    // corners stay with the paint tool, still Collecting.
    EXPECT_EQ(cutTool()->state(), BaseControllerTool::Inactive);
    PolygonCutPaintTool *paint = paintTool3D();
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ(paint->state(), PolygonPaintTool::Collecting);
    sendMouse(view3D(), QEvent::MouseMove, QPoint(150, 150), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(paint->currentPoint(), QPointF(150, 150));
    const QImage drawn = grab3D();
    // The strip is 5 pixels wide around x = 150, between the last corner at (150, 90) and the
    // pointer at (150, 150). It stops short of both ends, so red in it comes from the line and not
    // from a corner mark.
    EXPECT_GT(countPixels(drawn, QRect(148, 95, 5, 50), isRed), 10) << "the open side runs to the pointer";

    press(view3D(), QPoint(150, 150));
    EXPECT_EQ(paint->points().size(), 3);
    EXPECT_EQ(cutTool()->state(), BaseControllerTool::Working) << "the click takes the tool up again";
    press(view3D(), closing, Qt::RightButton);
    // value(0) gives a default stack when the history is empty, so a missing cut fails the check
    // without an index error.
    EXPECT_EQ(panel->cutHistory(uidA).value(0).entryCount(), 1);
}

TEST_F(PolygonCut, ClicksInAPlaneViewCutNothing)
{
    ASSERT_NO_FATAL_FAILURE(showWithCutTool());
    MPRView *frame = panel->mprView(0);
    frame->resize(240, 240);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    // The clicks go to the render view inside the frame, which is the widget the tools work on.
    MPRRenderView *plane = frame->mprRenderView();
    drawPolygon(plane, corners, closing);
    EXPECT_TRUE(panel->cutHistory(uidA).isEmpty());
    auto *planePaint = qobject_cast<PolygonCutPaintTool *>(plane->findPaintTool(PolygonCutTool::id()));
    // The paint tool is attached to the plane view as well, so the empty point list shows that the
    // clicks were turned down and not that nobody could collect them.
    ASSERT_NE(planePaint, nullptr);
    EXPECT_TRUE(planePaint->points().isEmpty());
    EXPECT_NE(cutTool()->state(), BaseControllerTool::Working);

    // While a polygon is open in the 3-D view, the plane views' presses are swallowed.
    press(view3D(), QPoint(90, 90));
    QMouseEvent planePress(QEvent::MouseButtonPress, QPointF(50, 50), plane->mapToGlobal(QPoint(50, 50)),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // True although nothing is added: the press is kept from the plane view, and the open polygon
    // still has its one corner.
    EXPECT_TRUE(cutTool()->mousePressEvent(plane, &planePress));
    EXPECT_EQ(paintTool3D()->points().size(), 1);
}

TEST_F(PolygonCut, EveryLayerIsCutOnceAndKeepsItsOwnSnapshot)
{
    ASSERT_TRUE(data.add(uidB, 7));
    ASSERT_TRUE(showSeries(uidB));
    // Read while series B is on screen; showWithCutTool then puts series A in the same place, and
    // the same call returns A's volume.
    const CacheHandle b = panel->volumeHandle(0, 0);
    ASSERT_NO_FATAL_FAILURE(showWithCutTool());
    const CacheHandle a = panel->volumeHandle(0, 0);
    panel->setVolumes({{a}, {b}});
    ASSERT_EQ(view3D()->layerCount(), 2);
    drawPolygon(view3D(), corners, closing);

    QVector<VolumeUndoStack> history = panel->cutHistory(uidA);
    // Both stacks are found under series A's uid, in layer order, although the second layer shows
    // series B.
    ASSERT_EQ(history.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(history[i].entryCount(), 1) << "one cut per layer, " << i;
        EXPECT_EQ(history[i].model().data(), (i == 0 ? a : b).data());
        // Some voxels must remain and, below, fewer than 6912: the cut took a part of each layer,
        // neither nothing nor everything.
        EXPECT_GT(shownVoxels(i), 0) << i;
    }
    const int64_t cutA = shownVoxels(0), cutB = shownVoxels(1);
    EXPECT_LT(cutA, all);
    EXPECT_LT(cutB, all);
    EXPECT_NE(history[0].snapshot().data(), history[1].snapshot().data());

    panel->undo();
    // cutHistory's result is held here as a copy, so it is fetched again after each step. A single
    // undo must have taken back the cut in both layers.
    history = panel->cutHistory(uidA);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(history[i].applied(), 0) << i;
        EXPECT_EQ(shownVoxels(i), all) << i;
    }
    panel->redo();
    // Shown again, each layer gets its own stack's mask.
    panel->setVolumes({{a}, {b}});
    history = panel->cutHistory(uidA);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(history[i].applied(), 1) << i;
        MaskRegion *shown = nullptr;
        // Reads the mask from the engine's scene and not from the stack, so it shows what is
        // really applied to layer i after the volumes were set again.
        ASSERT_EQ(sceneSnapshotMask(view3D()->engineScene(), i, 0, &shown), EngineOk);
        // Not read again, but it holds the region behind the raw pointer and has to stay in scope
        // while the count below uses that pointer.
        const VolumeUndoStack::Region kept = VolumeUndoStack::wrapRegion(shown);
        EXPECT_EQ(maskRegionGetSetCount(shown), i == 0 ? cutA : cutB) << i;
    }
}

TEST_F(PolygonCut, BrowsingSeriesLeavesNoVolumeHeldInTheCache)
{
    ASSERT_TRUE(data.add(uidA, 0));
    ASSERT_TRUE(data.add(uidB, 7));
    ASSERT_TRUE(data.add(uidC, 13));
    ASSERT_TRUE(showSeries(uidA));
    auto *model = static_cast<VolumeModel *>(panel->volumeHandle(0, 0).data());
    ASSERT_NE(model, nullptr);
    CacheManager *cache = CacheManager::instance();
    // The cache manager is shared by the whole process, so its limits are saved and put back at
    // the end. Between the change and the restore only EXPECT checks are used, since an ASSERT
    // would return early and leave the small limits to later tests.
    const uint64_t limit = cache->poolLimit(0), maximum = cache->poolMaximum(0);
    // Room for the volume shown, the one loading and the frames it is read from.
    const uint64_t room = uint64_t(model->byteSize()) * 3;
    cache->setPoolLimits(0, room, room);
    QStringList boxes;
    QTimer closer;
    // A message box would block the test in its own event loop. The timer still fires there, notes
    // the text and accepts the box, so a loading error ends up as a failed check and not as a
    // hang.
    QObject::connect(&closer, &QTimer::timeout, [&]() {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->accept();
        }
    });
    closer.start(50);
    // Series A comes last, so a series shown before has to load again under the same limit.
    for (const QString &uid : {uidB, uidC, uidA}) {
        EXPECT_TRUE(showSeries(uid)) << qPrintable(uid);
        EXPECT_EQ(panel->currentSeriesUid(), uid);
    }
    closer.stop();
    cache->setPoolLimits(0, limit, maximum);
    EXPECT_TRUE(boxes.isEmpty()) << qPrintable(boxes.join('\n'));
}

} // namespace

namespace {

// The tool's touch steps as the view's touch dispatcher hands them over (its timing has tests of
// its own: under load a tap can outlast the hold time).
TEST_F(PolygonCut, TouchesAddCornersAndAHoldClosesThePolygon)
{
    ASSERT_NO_FATAL_FAILURE(showWithCutTool());
    const auto touch = [](const QPoint &p) {
        QTouchEvent::TouchPoint point(0);
        point.setPos(p);
        return point;
    };
    for (const QPoint &p : corners) {
        EXPECT_TRUE(cutTool()->touchPressEvent(view3D(), touch(p)));
        EXPECT_TRUE(cutTool()->touchReleaseEvent(view3D(), touch(p))) << "a release while collecting is the tool's";
    }
    EXPECT_EQ(paintTool3D()->points().size(), 3);
    // A move sets the current point but adds no corner; the hold that follows closes the polygon
    // there.
    EXPECT_TRUE(cutTool()->touchMoveEvent(view3D(), touch(closing)));
    EXPECT_EQ(paintTool3D()->currentPoint(), QPointF(closing));
    EXPECT_TRUE(cutTool()->touchHeldEvent(view3D(), touch(closing)));
    ASSERT_EQ(panel->cutHistory(uidA).size(), 1);
    EXPECT_EQ(panel->cutHistory(uidA)[0].entryCount(), 1);
    // The closing point has to count for this: the three touched corners alone form a triangle
    // that leaves out (101, 138), for example, which lies in the sampled square.
    EXPECT_EQ(countPixels(grab3D(), inside, isBright), 0);
    EXPECT_TRUE(cutTool()->touchHeldEvent(view3D(), touch(closing))) << "a hold without a polygon is still the tool's";
    // With no polygon open a release is no longer claimed, unlike the releases while collecting
    // above.
    EXPECT_FALSE(cutTool()->touchReleaseEvent(view3D(), touch(closing)));
}

} // namespace
