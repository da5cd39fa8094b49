/*
 * Drives a real main window with clicks, drags, menus and file dialogs, then checks the widgets,
 * tools, camera and pixels that result. The tests share a fixture that supplies the window,
 * answers dialogs and collects the message boxes, and each works in its own temporary directory. A
 * test that needs a volume first writes a sample project there, opens it through the dialog and
 * waits for the series before it touches the views. Pictures are compared by counting pixels of
 * one kind inside rectangles placed from the same view coordinates as the clicks.
 */
#include "tests/app/window/MainWindowTestSupport.h"
#include "app/MeshHeaderView.h"

#include "app/sample/SampleProjectWriter.h"
#include "foundation/TitleWidget.h"
#include "scene/Scene.h"
#include "scene/tools/Navigation.h"
#include "series/QuickSeriesListWidget.h"
#include "series/SeriesListView.h"
#include "series/StudyListToolBox.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/RulerTool.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/panel/VolumeMeshView.h"
#include "volumeview/panel/VoxelRenderPanel.h"
#include "volumeview/tools/BaseControllerTool.h"
#include "volumeview/tools/ClippingBoxPaintTool.h"
#include "volumeview/tools/ClippingBoxTool.h"

#include <QCheckBox>

#include <QMenu>
#include <QWheelEvent>
#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolButton>

using windowtest::MainWindowFixture;

namespace {

// The accessors ask the window afresh on each call, so a test may use them before and after a
// project is opened or a view changes without holding a stale answer.
class MainWindowTest : public MainWindowFixture {
protected:
    QSplitter *splitter() const { return window->mainSplitter(); }
    // sizes() lists the cells in splitter order, so the index of the widget picks its size. A
    // collapsed cell reads 0, and so does a widget that is not in the splitter: indexOf() gives -1
    // and value(-1) falls back to 0.
    int cellSize(QWidget *cell) const { return splitter()->sizes().value(splitter()->indexOf(cell)); }
    VolumeView *volume3D() const { return window->voxelPanel()->view3D(); }
    // The click goes to the title bar, 10 pixels from its left end and at half its height, so the
    // view is selected without the current tool receiving a click on the picture.
    void selectView(VolumeView *view) { click(view->titleBar(), QPoint(10, view->titleBar()->height() / 2)); }
    int seriesRows() const
    {
        // The tool box, its current list and the list's model may each be absent. Every such case
        // counts as no rows, so 0 does not tell an empty list from one that has not been built.
        SeriesListView *list = window->seriesList()->toolBox() ? window->seriesList()->toolBox()->currentListView() : nullptr;
        return list && list->model() ? list->model()->rowCount() : 0;
    }
    // GoogleTest builds a new fixture object for each test, so each gets its own directory,
    // removed with its contents at the end. That is why several tests can use the same name
    // "sample".
    QTemporaryDir dir;
};

} // namespace

TEST_F(MainWindowTest, MaximisingTheMeshViewKeepsTheCellAndTheListAndRestoringSharesOut)
{
    VolumeMeshView *mesh = window->meshView();
    click(mesh->maximizeButton());
    EXPECT_GT(cellSize(window->modelsPanel()), 0);
    EXPECT_EQ(cellSize(window->seriesList()), 0);
    EXPECT_GT(window->cell3D()->width(), 0);
    // A plane view counts as gone by any one of three signs: no width, no height, or not visible.
    // The test does not depend on how the splitter puts the view away.
    for (VolumeView *view : window->planeViews())
        EXPECT_TRUE(view->width() == 0 || view->height() == 0 || !view->isVisible()) << view->width() << "x" << view->height();
    EXPECT_EQ(window->selectedView(), mesh);
    // isVisibleTo() asks whether the button would show if its view did, so the answer is
    // meaningful even while the volume view itself is off screen.
    EXPECT_FALSE(volume3D()->maximizeButton()->isVisibleTo(volume3D()));
    // Starts at 1 because a QSplitter keeps handle 0, the one before its first widget, hidden at
    // all times.
    for (int i = 1; i < splitter()->count(); ++i)
        EXPECT_FALSE(splitter()->handle(i)->isEnabled());

    click(mesh->restoreButton());
    const QVector<VolumeView *> planes = window->planeViews();
    // Sizes are whole pixels and a height or width need not divide evenly, so equal shares may
    // differ by a few pixels.
    EXPECT_NEAR(planes[0]->height(), planes[1]->height(), 3);
    EXPECT_NEAR(planes[0]->width(), planes[2]->width(), 3);
    EXPECT_TRUE(volume3D()->maximizeButton()->isVisibleTo(volume3D()));
    for (int i = 1; i < splitter()->count(); ++i)
        EXPECT_TRUE(splitter()->handle(i)->isEnabled());
}

TEST_F(MainWindowTest, VRMovesTheSelectionToTheVolumeViewAndAPlaneViewSwitchesTheGroup)
{
    VoxelRenderPanel *panel = window->voxelPanel();
    selectView(window->meshView());
    EXPECT_EQ(window->selectedView(), window->meshView());
    // Group 1 is in force with the mesh view selected and stays so with the volume view, while
    // selecting a plane view below changes it to group 0.
    EXPECT_EQ(panel->currentGroup(), 1);
    clickAction(MainWindow::ActionVR);
    EXPECT_TRUE(window->action(MainWindow::ActionVR)->isChecked());
    EXPECT_EQ(window->selectedView(), volume3D());
    EXPECT_EQ(panel->currentGroup(), 1);
    EXPECT_TRUE(volume3D()->isVisible());
    // An action stays disabled while it is hidden (its tool not built).
    QAction *cut = window->action(MainWindow::ActionCut);
    EXPECT_EQ(cut->isEnabled(), cut->isVisible());
    EXPECT_FALSE(window->action(MainWindow::ActionView)->isEnabled());

    selectView(window->planeViews().first());
    EXPECT_EQ(panel->currentGroup(), 0);

    // The second click switches volume rendering off again, which must hide the view and disable
    // Cut with it.
    clickAction(MainWindow::ActionVR);
    EXPECT_FALSE(volume3D()->isVisible());
    EXPECT_FALSE(window->action(MainWindow::ActionCut)->isEnabled());
}

TEST_F(MainWindowTest, WithVRTheClipboxActsOnTheVolumeSideOnly)
{
    clickAction(MainWindow::ActionVR);
    clickAction(MainWindow::ActionClipbox);
    EXPECT_TRUE(window->voxelPanel()->tool(VoxelRenderPanel::ClippingBoxToolIndex)->isActive());
    // The scene side is checked if its tool exists; when toolById(1) gives null, the test rests on
    // the volume side alone.
    if (Tool *sceneClip = window->render()->toolById(1)) {
        EXPECT_FALSE(sceneClip->isActive());
    }
}

TEST_F(MainWindowTest, AClippingBoxFaceStopsAtTheOppositeFaceAndUncheckingShowsTheWholeVolume)
{
    VoxelRenderPanel *panel = window->voxelPanel();
    SampleProjectWriter writer;
    // Thin from front to back, so that 120 pixels carry the front face well past the back.
    writer.columns = 48;
    writer.rows = 12;
    // With these spacings the columns span 48 * 3 = 144 mm and the slices 24 * 5 = 120 mm, but the
    // rows just 12 * 3 = 36 mm.
    writer.pixelSpacing = 3.0;
    writer.slices = 24;
    writer.sliceSpacing = 5.0;
    ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample"))));
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
    QElapsedTimer clock;
    clock.start();
    // The series can be current while its volume is still loading, so both conditions are polled.
    // qWait() runs the event loop, without which the results of the load could not be delivered;
    // 30 seconds bound the wait.
    while ((!panel->currentSeries() || panel->isLoading()) && clock.elapsed() < 30000)
        QTest::qWait(50);
    ASSERT_NE(panel->currentSeries(), nullptr);
    // The phantom's mesh would be drawn inside the volume rendering: only the volume is counted.
    QCheckBox *meshes = window->modelsPanel()->header()->checkBox();
    // The click falls 8 pixels from the left edge, where the indicator is drawn, because the
    // centre of a stretched check box can lie beside its label and toggle nothing.
    click(meshes, QPoint(8, meshes->height() / 2));
    ASSERT_FALSE(window->render()->scene()->modelInfo(0).visible);
    clickAction(MainWindow::ActionVR);
    VolumeRenderView *view = panel->renderView3D();
    // Turned a little, so that the side faces of the box show.
    drag(view, view->rect().center(), QPoint(60, 40));
    QTest::qWait(300);
    // The lit pixels of the middle of the frame, once two frames in a row agree.
    const auto litPixels = [view] {
        // No count equals -1, so at least two frames are taken. Frames come 100 ms apart, up to 50
        // of them, and if no two neighbours agree the last count is returned. The scan covers the
        // middle three fifths: in a frame 500 pixels high, rows 100 to 399.
        int previous = -1;
        for (int attempt = 0; attempt < 50; ++attempt) {
            QTest::qWait(100);
            const QImage frame = view->grab().toImage();
            int lit = 0;
            for (int y = frame.height() / 5; y < frame.height() * 4 / 5; ++y)
                for (int x = frame.width() / 5; x < frame.width() * 4 / 5; ++x)
                    lit += qGray(frame.pixel(x, y)) > 60;
            if (lit == previous)
                return lit;
            previous = lit;
        }
        return previous;
    };
    const int whole = litPixels();
    // A blank or nearly blank frame would make the later comparisons with this count meaningless,
    // so the test ends here in that case.
    ASSERT_GT(whole, 1000);

    clickAction(MainWindow::ActionClipbox);
    // The box appears with the first frame the tool paints.
    clock.restart();
    // The cast asks the ClippingBoxView part of the view whether its box is on. The tool switches
    // it on while painting, so the action being checked is not enough to go on.
    while (!static_cast<ClippingBoxView *>(view)->isEnabled() && clock.elapsed() < 10000)
        QTest::qWait(50);
    ASSERT_TRUE(static_cast<ClippingBoxView *>(view)->isEnabled());
    ClippingBoxPaintTool *paintTool = nullptr;
    // The loop stops at the first paint tool of the right type, as dynamic_cast gives null for the
    // others.
    for (int i = 0; i < view->paintToolCount() && !paintTool; ++i)
        paintTool = dynamic_cast<ClippingBoxPaintTool *>(view->paintTool(i));
    ASSERT_NE(paintTool, nullptr);
    // The pointer moved through the window system's queue, as the hover sees it.
    const auto hoverAt = [view](const QPoint &at) {
        // The event is sent to the top-level QWindow, so the position is mapped into that window
        // first. Processing events at once delivers the move, which makes hoveredFace() current
        // when the lambda returns.
        QTest::mouseMove(view->window()->windowHandle(), view->mapTo(view->window(), at));
        QApplication::processEvents();
    };
    // Along the middle row, the highlighted face that a horizontal drag moves furthest: the
    // front face, seen nearly head on.
    QPoint grip;
    QPointF direction;
    // Probes the middle half of the width every 4 pixels: a view 800 wide is tried from x = 200 to
    // 596.
    for (int x = view->width() / 4; x < view->width() * 3 / 4; x += 4) {
        // Off the box first, so that the face under the pointer is picked afresh.
        hoverAt(QPoint(1, 1));
        hoverAt(QPoint(x, view->height() / 2));
        const QPointF here = ClippingBoxTool::faceDragDirection(view, paintTool);
        // Here direction starts at (0, 0) and the comparison is strict, so a face that a
        // horizontal drag cannot move is not taken, and of equal candidates the first stays. A
        // found grip has x of at least a quarter of the width, so it cannot be mistaken for the
        // null point tested below.
        if (paintTool->hoveredFace() >= 0 && std::fabs(here.x()) > std::fabs(direction.x())) {
            grip = QPoint(x, view->height() / 2);
            direction = here;
        }
    }
    // The scan left the pointer at its last probe, not at the chosen one, so the face is picked
    // once more, again coming from off the box, before the drag begins.
    hoverAt(QPoint(1, 1));
    hoverAt(grip);
    ASSERT_FALSE(grip.isNull()) << "no face to drag";
    // 120 pixels inwards, well past the opposite face.
    const int inwards = direction.x() > 0 ? -1 : 1;
    drag(view, grip, QPoint(120 * inwards, 0));
    QTest::qWait(300);
    const int clipped = litPixels();
    // The box keeps its handedness: the face did not pass through the opposite one.
    const Matrix4x4d box = view->boxMatrix();
    // This is the determinant of the matrix's upper left 3x3 block, expanded along the first row.
    // Its sign flips when one axis is reversed: axes of 2, 3 and 4 give 24, but -2, 3 and 4 give
    // -24. A box squeezed flat gives 0, so the check for more than 0 refuses that too.
    const double handedness = box(0, 0) * (box(1, 1) * box(2, 2) - box(1, 2) * box(2, 1))
                              - box(0, 1) * (box(1, 0) * box(2, 2) - box(1, 2) * box(2, 0))
                              + box(0, 2) * (box(1, 0) * box(2, 1) - box(1, 1) * box(2, 0));
    EXPECT_GT(handedness, 0.0) << "the box turned inside out";
    EXPECT_GT(clipped, 0) << "the face went through the opposite one";
    EXPECT_LT(clipped, whole);

    clickAction(MainWindow::ActionClipbox);
    ASSERT_FALSE(window->action(MainWindow::ActionClipbox)->isChecked());
    QTest::qWait(300);
    // The tolerance is a fiftieth of the first count, 2 percent: with 5000 lit pixels at the
    // start, between 4900 and 5100 pass.
    EXPECT_NEAR(litPixels(), whole, whole / 50) << "unchecked, the whole volume shows";
}

TEST_F(MainWindowTest, EveryToolbarButtonShowsItsWholeLabelUnderItsIcon)
{
    QToolBar *bar = window->toolBar();
    int buttons = 0;
    for (QAction *action : bar->actions()) {
        auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action));
        // Separators and other widgets that are not tool buttons fail the cast, and hidden or
        // unlabelled actions have no label to measure.
        if (!button || !button->isVisible() || action->text().isEmpty())
            continue;
        ++buttons;
        SCOPED_TRACE(action->text().toStdString());
        const QFontMetrics metrics(button->font());
        // The label's line, centred under the icon at the bottom of the button's contents.
        const QRect label = metrics.boundingRect(action->iconText());
        EXPECT_GE(button->height(), bar->iconSize().height() + metrics.height());
        EXPECT_LE(label.width(), button->width());
        EXPECT_GE(button->height(), button->sizeHint().height()) << "the button is squeezed";
        // And the bar shows the whole button.
        EXPECT_TRUE(bar->rect().contains(button->geometry()))
            << button->geometry().y() << "+" << button->height() << " in " << bar->height();
    }
    // Without a minimum the test would pass if the loop above had skipped everything.
    EXPECT_GT(buttons, 5);
}

TEST_F(MainWindowTest, TheCheckedNavigationButtonIsTheModeInForce)
{
    auto *navigation = dynamic_cast<Navigation *>(window->render()->toolById(0));
    ASSERT_NE(navigation, nullptr);
    // The names are joined in the fixed order Rotate, Zoom, Pan, so comparing with one name also
    // proves that the other two are up: two buttons down at once would read "Rotate,Zoom" and
    // fail.
    const auto checked = [this] {
        QStringList names;
        for (MainWindow::ActionId id : {MainWindow::ActionRotate, MainWindow::ActionZoom, MainWindow::ActionPan})
            if (window->action(id)->isChecked())
                names << window->action(id)->text();
        return names.join(',').toStdString();
    };
    clickAction(MainWindow::ActionRotate);
    EXPECT_EQ(navigation->mode(), 1);
    EXPECT_EQ(checked(), "Rotate");
    clickAction(MainWindow::ActionPan);
    EXPECT_EQ(navigation->mode(), 3);
    EXPECT_EQ(checked(), "Pan");
    clickAction(MainWindow::ActionZoom);
    EXPECT_EQ(navigation->mode(), 2);
    EXPECT_EQ(checked(), "Zoom");
    // The volume side has one current tool: its zoom tool takes over, and goes with Zoom off.
    EXPECT_EQ(window->voxelPanel()->currentTool(), window->voxelPanel()->tool(VoxelRenderPanel::ScalingToolIndex));
    // Zoom off: no button is down and a left drag rotates.
    clickAction(MainWindow::ActionZoom);
    EXPECT_EQ(navigation->mode(), 0);
    EXPECT_EQ(checked(), "");
    EXPECT_EQ(window->voxelPanel()->currentTool(), nullptr);
    SampleProjectWriter writer;
    writer.columns = writer.rows = 32;
    writer.slices = 16;
    ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample"))));
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
    QWidget *mesh = window->render();
    Scene *scene = window->render()->scene();
    // The turn may be kept in the scene's transform or in its camera, so the product of both
    // rotations is compared before and after the drag.
    const QQuaternion before = scene->transform().rotation() * scene->camera().rotation();
    const float zoom = scene->camera().zoom();
    // The series' load overlay lies over the window until the volumes are in.
    QElapsedTimer clock;
    clock.start();
    while ((!window->voxelPanel()->currentSeries() || window->voxelPanel()->isLoading()) && clock.elapsed() < 30000)
        QTest::qWait(50);
    // Beside the mesh: a press held on a model can select it instead when the machine is slow.
    drag(mesh, QPoint(mesh->width() / 20, mesh->height() / 2), QPoint(80, 0));
    QTest::qWait(50);
    EXPECT_FALSE(qFuzzyCompare(scene->transform().rotation() * scene->camera().rotation(), before))
        << "the drag did not rotate";
    // The unchanged zoom shows that the drag was not still taken by the zoom mode that was just
    // switched off.
    EXPECT_FLOAT_EQ(scene->camera().zoom(), zoom);
}

TEST_F(MainWindowTest, DraggingTheModelListAwayUnchecksList)
{
    QAction *list = window->action(MainWindow::ActionList);
    QWidget *handle = splitter()->handle(2);
    drag(handle, handle->rect().center(), QPoint(-50, 0));
    EXPECT_GT(cellSize(window->modelsPanel()), 0);
    EXPECT_TRUE(list->isChecked());
    // A first drag of 50 pixels just resized the panel. This one is as long as the window is wide,
    // so it passes the point of collapse whatever width the panel had.
    drag(handle, handle->rect().center(), QPoint(window->width(), 0));
    EXPECT_EQ(cellSize(window->modelsPanel()), 0);
    EXPECT_FALSE(list->isChecked());
}

TEST_F(MainWindowTest, PresetEntriesSetTheWindowLevelAndRecommendedNeedsASeries)
{
    VoxelRenderPanel *panel = window->voxelPanel();
    QMenu *menu = window->presetMenu();
    // popup() returns at once, unlike exec(), so the click can be sent from here once the menu is
    // on screen. Entries are taken by position: 0 is "Recommended" and 1 the preset checked below
    // as centre 480, width 2500.
    const auto choose = [&](int entry) {
        menu->popup(window->mapToGlobal(QPoint(100, 100)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        click(menu, menu->actionGeometry(menu->actions().at(entry)).center());
    };
    // Group and series are read at each call, so the same lambda serves before a project is open,
    // when there is no current series, and after.
    const auto current = [panel] { return panel->seriesWindowLevel(panel->currentGroup(), panel->currentSeriesUid()); };

    // Without a series "Recommended" changes nothing.
    ASSERT_EQ(panel->currentSeries(), nullptr);
    const WindowLevel before = current();
    choose(0);
    EXPECT_EQ(current().isValid(), before.isValid());
    EXPECT_EQ(current().center(), before.center());

    SampleProjectWriter writer;
    writer.columns = writer.rows = 32;
    writer.slices = 16;
    ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample"))));
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
    QElapsedTimer clock;
    clock.start();
    while ((!panel->currentSeries() || panel->isLoading()) && clock.elapsed() < 30000)
        QTest::qWait(50);
    ASSERT_NE(panel->currentSeries(), nullptr);
    choose(1);
    EXPECT_FLOAT_EQ(current().center(), 480.0f);
    EXPECT_FLOAT_EQ(current().width(), 2500.0f);
    // "Recommended" now takes the series' own window (centre 200, width 2400).
    choose(0);
    EXPECT_FLOAT_EQ(current().center(), 200.0f);
    EXPECT_FLOAT_EQ(current().width(), 2400.0f);
}

TEST_F(MainWindowTest, TheWindowLineOfEveryViewShowsTheWindowInForceAfterEachPreset)
{
    VoxelRenderPanel *panel = window->voxelPanel();
    QMenu *menu = window->presetMenu();
    // The entry is found by its text, so the order of the menu does not matter here. The short
    // wait lets the views repaint, because the corner texts are read straight afterwards.
    const auto choose = [&](const QString &text) {
        menu->popup(window->mapToGlobal(QPoint(100, 100)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        for (QAction *entry : menu->actions())
            if (entry->text() == text)
                click(menu, menu->actionGeometry(entry).center());
        QTest::qWait(50);
    };
    const auto lineOf = [](const WindowLevel &wl) {
        // Width comes before centre, and both are cut to whole numbers: a window of centre 480 and
        // width 2500 gives "W/L: 2500 / 480".
        return QStringLiteral("W/L: %1 / %2").arg(int(wl.width())).arg(int(wl.center()));
    };
    SampleProjectWriter writer;
    writer.columns = writer.rows = 32;
    writer.slices = 16;
    ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample"))));
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
    QElapsedTimer clock;
    clock.start();
    while ((!panel->currentSeries() || panel->isLoading()) && clock.elapsed() < 30000)
        QTest::qWait(50);
    ASSERT_NE(panel->currentSeries(), nullptr);

    // The plane views, then the volume rendering with its own window.
    selectView(window->planeViews().first());
    // "Recommended" stands between the two presets and again at the end, so each step changes the
    // window and a line left over from the step before fails. The last step also leaves the plane
    // views at 2400 / 200, which the volume rendering loop relies on when it checks that they stay
    // there.
    const QVector<std::pair<QString, QString>> steps = {
        {"Bones", "W/L: 2500 / 480"}, {"Recommended", "W/L: 2400 / 200"}, {"Lungs", "W/L: 1500 / -600"},
        {"Recommended", "W/L: 2400 / 200"}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.first.toStdString());
        choose(step.first);
        ASSERT_EQ(panel->currentGroup(), 0);
        // The stored window and the drawn line are checked separately, since a view could keep an
        // old text although the panel holds the new value.
        EXPECT_EQ(lineOf(panel->seriesWindowLevel(0, panel->currentSeriesUid())), step.second);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(panel->mprView(i)->mprRenderView()->shownCornerTexts(1).contains(step.second))
                << i << ": " << panel->mprView(i)->mprRenderView()->shownCornerTexts(1).join('|').toStdString();
    }
    clickAction(MainWindow::ActionVR);
    selectView(volume3D());
    ASSERT_EQ(panel->currentGroup(), 1);
    for (const auto &step : steps) {
        SCOPED_TRACE(("VR " + step.first).toStdString());
        choose(step.first);
        EXPECT_TRUE(panel->renderView3D()->shownCornerTexts(1).contains(step.second))
            << panel->renderView3D()->shownCornerTexts(1).join('|').toStdString();
        // The plane views keep their own window.
        EXPECT_TRUE(panel->mprView(0)->mprRenderView()->shownCornerTexts(1).contains("W/L: 2400 / 200"));
    }
}

TEST_F(MainWindowTest, AnUpperCaseDrcOpensAsAContainerAndAProjectWithoutStudyListsNoSeries)
{
    // The suffix is in capitals, and the file must still open as a container and not be taken for
    // a plain project file.
    const QString path = dir.filePath(QStringLiteral("Case.DRC"));
    ASSERT_TRUE(windowtest::writeContainerProject(path));
    ASSERT_TRUE(openThroughDialog(path));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();
    ASSERT_NE(window->openContainer(), nullptr);
    EXPECT_EQ(window->modelsPanel()->meshesModel()->rowCount(), 1);
    EXPECT_EQ(seriesRows(), 0);
    // The project counts as loaded although its series list is empty, and saving is allowed on
    // that footing.
    EXPECT_TRUE(window->voxelPanel()->isProjectLoaded());
    EXPECT_TRUE(window->action(MainWindow::ActionSaveAs)->isEnabled());
    EXPECT_TRUE(window->action(MainWindow::ActionList)->isChecked());
}

TEST_F(MainWindowTest, AFailedOpenKeepsTheOpenProject)
{
    const QString good = dir.filePath(QStringLiteral("good.drc"));
    ASSERT_TRUE(windowtest::writeContainerProject(good, QStringLiteral("Kept")));
    ASSERT_TRUE(openThroughDialog(good));
    PackedFileSystem *open = window->openContainer();
    ASSERT_NE(open, nullptr);

    const QString bad = dir.filePath(QStringLiteral("bad.drc"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Five thousand equal bytes are enough to be read but do not form a container, so the failure
    // comes from the content and not from a missing or empty file.
    file.write(QByteArray(5000, 'x'));
    file.close();
    // The helper's true does not mean that the project was loaded: it holds here for a file that
    // fails to open. The message box and the checks below tell the outcome.
    ASSERT_TRUE(openThroughDialog(bad));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxIcons.first(), QMessageBox::Critical);
    EXPECT_TRUE(boxes.first().contains(bad));
    // The same address shows that the open container was not replaced; reading from it below shows
    // that the file behind it was not closed either.
    EXPECT_EQ(window->openContainer(), open);
    ASSERT_EQ(window->modelsPanel()->meshesModel()->rowCount(), 1);
    EXPECT_EQ(window->modelsPanel()->meshesModel()->index(0, 0).data().toString(), QStringLiteral("Kept"));
    // The kept container still reads.
    EXPECT_TRUE(open->exists(QStringLiteral("project.xml")));
}

TEST_F(MainWindowTest, SaveAsRefusesTheOpenFileInOtherCaseOrThroughALinkAndAddsTheSuffix)
{
    const QString path = dir.filePath(QStringLiteral("open.drc"));
    ASSERT_TRUE(windowtest::writeContainerProject(path));
    ASSERT_TRUE(openThroughDialog(path));
    const QString link = dir.filePath(QStringLiteral("link.drc"));
    ASSERT_TRUE(QFile::link(path, link));
    // The bytes are taken before any attempt to save, so the comparison at the end shows that
    // neither refusal wrote to the file.
    const QByteArray bytes = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // On a file system that tells cases apart, "OPEN.drc" names a file that does not exist, and
    // the link has a path of its own, so comparing path strings exactly would let both through.
    for (const QString &target : {dir.filePath(QStringLiteral("OPEN.drc")), link}) {
        // Boxes add up over the test, so the list is emptied before each attempt to make the count
        // of one belong to this target.
        boxes.clear();
        ASSERT_TRUE(saveThroughDialog(target));
        ASSERT_EQ(boxes.size(), 1) << target.toStdString();
        EXPECT_TRUE(boxes.first().startsWith(QStringLiteral("Can't overwrite current opened project.")))
            << boxes.first().toStdString();
        EXPECT_FALSE(window->isLoading());
    }
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), bytes);

    // A name without suffix is saved as a container with ".drc".
    boxes.clear();
    ASSERT_TRUE(saveThroughDialog(dir.filePath(QStringLiteral("copy"))));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(' ').toStdString();
    // The container reads through this QFile, so the file is declared first and therefore
    // destroyed last.
    QFile copy(dir.filePath(QStringLiteral("copy.drc")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    PackedFileSystem container(&copy);
    ASSERT_TRUE(container.load()) << container.errorString().toStdString();
    EXPECT_TRUE(container.exists(QStringLiteral("project.xml")));
}

TEST_F(MainWindowTest, OpenDoesNothingWhileAProjectThreadRuns)
{
    SampleProjectWriter writer;
    writer.columns = writer.rows = 32;
    writer.slices = 16;
    const QString folder = dir.filePath(QStringLiteral("sample"));
    ASSERT_TRUE(writer.write(folder));
    // The project file becomes a pipe: the load waits in it until the test lets it through.
    const QString project = folder + QStringLiteral("/project.xml");
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    file.close();
    // mkfifo() fails if the name is already taken, so the ordinary file has to go first. Its
    // content was read above for the feeder to send.
    ASSERT_TRUE(QFile::remove(project));
    ASSERT_EQ(mkfifo(QFile::encodeName(project).constData(), 0600), 0);
    // A write after the reader has gone must not end the test process.
    signal(SIGPIPE, SIG_IGN);
    // Both flags are shared with the feeder thread and hence atomic: release lets it start to
    // serve the pipe, stop ends its loop.
    std::atomic<bool> release{false}, stop{false};
    std::thread feeder([&] {
        while (!stop) {
            // Until release is set the pipe has no writer, so the load stays blocked in it. Opened
            // with O_NONBLOCK, a pipe without a reader gives an error at once instead of waiting,
            // so the thread keeps coming back to look at stop.
            const int fd = release ? ::open(QFile::encodeName(project).constData(), O_WRONLY | O_NONBLOCK) : -1;
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            for (qint64 done = 0; done < content.size();) {
                // A write may take just part of the data, so done advances by what was taken. A
                // result of 0 or less ends this pass, and the close after it gives the reader its
                // end of file.
                const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
                if (n <= 0)
                    break;
                done += n;
            }
            ::close(fd);
            // Each open of the reader gets the file once: it has read and closed it before the
            // next write.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // The answer is arranged before the click because the dialog is modal: the click does not
    // return until it has been dealt with.
    answerFileDialog(project);
    clickAction(MainWindow::ActionOpen);
    QTest::qWait(200);
    ASSERT_TRUE(window->isLoading());
    bool dialogs = false;
    // Should a dialog open after all, it is rejected so that the test cannot hang in it, and the
    // flag records that it appeared.
    whenModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); }, &dialogs);
    clickAction(MainWindow::ActionOpen);
    clickAction(MainWindow::ActionSaveAs);
    QTest::qWait(200);
    EXPECT_FALSE(dialogs);
    EXPECT_TRUE(window->isLoading());

    release = true;
    // The result is kept and asserted after the join. Returning from the test with the feeder not
    // yet joined would end the whole process, as std::thread does when destroyed while joinable.
    const bool idle = waitForIdle();
    stop = true;
    feeder.join();
    ASSERT_TRUE(idle);
    EXPECT_EQ(window->modelsPanel()->meshesModel()->rowCount(), 1);
    EXPECT_EQ(seriesRows(), 2);
}

namespace {

// The three channels are summed, so a grey passes from 101 upwards: (101, 101, 101) gives 303. A
// pure red of 255 does not.
bool isBrightPixel(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 300; }
bool isGreenPixel(QRgb c) { return qGreen(c) > 180 && qRed(c) < 80 && qBlue(c) < 80; }
bool isWhitePixel(QRgb c) { return qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230; }
int count(const QImage &image, const QRect &rect, bool (*test)(QRgb))
{
    int n = 0;
    // Cutting the rectangle to the image keeps pixel() within range. A rectangle wholly outside
    // leaves both loops empty and counts 0.
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// The sample project opened through "Open", its first series on screen.
class VolumeToolsTest : public MainWindowTest {
protected:
    // A failed ASSERT returns from this helper and not from the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop there. The volume spans 64 * 3 = 192 mm across and 32 * 5 =
    // 160 mm along the slices.
    void openSample()
    {
        writer.columns = writer.rows = 64;
        writer.slices = 32;
        writer.pixelSpacing = 3.0;
        writer.sliceSpacing = 5.0;
        ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample"))));
        ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
        ASSERT_TRUE(waitForSeries(writer.phantoms[0].seriesUid));
    }
    // The row also indexes the phantoms to get the series to wait for, so the list must show the
    // series in the order in which the writer holds them.
    void chooseSeries(int row) { MainWindowFixture::chooseSeries(row, writer.phantoms[row].seriesUid); }
    VolumeRenderView *render3D() const { return window->voxelPanel()->renderView3D(); }
    MPRRenderView *axial() const { return window->voxelPanel()->mprView(0)->mprRenderView(); }
    // The middle of the 3-D view, clear of its corner texts.
    QImage picture3D() const
    {
        const QRect r = render3D()->rect();
        // A quarter goes from each side: of a view 800 by 600, the middle 400 by 300 remains,
        // about the same centre that cutSquare() uses.
        return render3D()->grab().toImage().copy(r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4));
    }
    void cutSquare(int half)
    {
        // The half side is in pixels of the 3-D view. Three left clicks set corners and the right
        // click gives the fourth and closes the polygon: with 50, the corners lie 50 pixels left
        // or right of and above or below the centre.
        const QPoint c = render3D()->rect().center();
        click(render3D(), c + QPoint(-half, -half));
        click(render3D(), c + QPoint(half, -half));
        click(render3D(), c + QPoint(half, half));
        click(render3D(), c + QPoint(-half, half), Qt::RightButton);
    }
    bool enabled(MainWindow::ActionId id) const { return window->action(id)->isEnabled(); }

    // Kept in the fixture because the series identifiers of its phantoms are needed after the
    // project has been written, to choose a series and to look up its cuts.
    SampleProjectWriter writer;
};

} // namespace

TEST_F(VolumeToolsTest, CutClearsThePolygonUndoRedoAndKeepsItsHistoryPerSeries)
{
    for (MainWindow::ActionId id : {MainWindow::ActionCut, MainWindow::ActionRuler, MainWindow::ActionTape})
        EXPECT_TRUE(window->action(id)->isVisible()) << id;
    EXPECT_FALSE(enabled(MainWindow::ActionCut)) << "the cut needs the volume rendering";
    ASSERT_NO_FATAL_FAILURE(openSample());
    // The ellipsoid's mesh would show through the cut: it is unchecked in the model list.
    QCheckBox *meshes = window->modelsPanel()->header()->checkBox();
    click(meshes, QPoint(8, meshes->height() / 2));
    ASSERT_FALSE(window->render()->scene()->modelInfo(0).visible);
    clickAction(MainWindow::ActionVR);
    ASSERT_TRUE(enabled(MainWindow::ActionCut));
    clickAction(MainWindow::ActionCut);
    ASSERT_TRUE(window->voxelPanel()->tool(VoxelRenderPanel::PolygonCutToolIndex)->isActive());
    EXPECT_FALSE(enabled(MainWindow::ActionUndo));

    const QImage before = picture3D();
    // A, B, C and the closing D: a square of a quarter of the picture's width about its middle.
    const int half = before.width() / 8;
    const QRect square(before.rect().center() - QPoint(half, half), QSize(2 * half, 2 * half));
    // Voxels go whole: the edge may move by about a voxel's width on screen.
    const QRect inside = square.adjusted(8, 8, -8, -8), grown = square.adjusted(-8, -8, 8, 8);
    const QRect ring = before.rect().adjusted(4, 4, -4, -4);
    // Every pixel in and just around the square must be bright beforehand, or dark ones found
    // later would not prove a cut.
    ASSERT_EQ(count(before, grown, isBrightPixel), grown.width() * grown.height()) << "the phantom fills the middle";
    cutSquare(half);
    const QImage cut = picture3D();
    EXPECT_EQ(count(cut, inside, isBrightPixel), 0);
    // Subtracting the count of the grown square from that of the ring leaves the pixels outside
    // the cut, whose number must not change.
    EXPECT_EQ(count(cut, ring, isBrightPixel) - count(cut, grown, isBrightPixel),
              count(before, ring, isBrightPixel) - count(before, grown, isBrightPixel))
        << "only the square went";
    ASSERT_TRUE(enabled(MainWindow::ActionUndo));
    EXPECT_FALSE(enabled(MainWindow::ActionRedo));

    clickAction(MainWindow::ActionUndo);
    // The pictures are compared pixel for pixel, which works because the camera does not move
    // between them.
    EXPECT_EQ(picture3D(), before);
    EXPECT_FALSE(enabled(MainWindow::ActionUndo));
    ASSERT_TRUE(enabled(MainWindow::ActionRedo));
    clickAction(MainWindow::ActionRedo);
    EXPECT_EQ(picture3D(), cut);

    // Series 2 and back: the cut shows again, with its undo state.
    ASSERT_NO_FATAL_FAILURE(chooseSeries(1));
    EXPECT_FALSE(enabled(MainWindow::ActionUndo)) << "series 2 has no cut";
    ASSERT_NO_FATAL_FAILURE(chooseSeries(0));
    // The view starts from its own camera again, smaller: a hole in the middle of the phantom.
    const QImage again = picture3D();
    const QRect middle(again.rect().center() - QPoint(4, 4), QSize(9, 9));
    EXPECT_EQ(count(again, middle, isBrightPixel), 0);
    // Shifting both left and right by -40 moves the 9 by 9 patch without resizing it. More than 70
    // of its 81 pixels must be bright, so the phantom is shown to be there and the dark middle is
    // a hole, not an empty view.
    EXPECT_GT(count(again, middle.adjusted(-40, 0, -40, 0), isBrightPixel), 70);
    EXPECT_TRUE(enabled(MainWindow::ActionUndo));
    EXPECT_FALSE(enabled(MainWindow::ActionRedo));

    // Cut, undo, cut: the undone cut can no longer come back.
    cutSquare(half * 2);
    clickAction(MainWindow::ActionUndo);
    EXPECT_TRUE(enabled(MainWindow::ActionRedo));
    // A different size from the undone cut: with half at 50 that one was 100, this one is 75.
    cutSquare(half * 3 / 2);
    EXPECT_FALSE(enabled(MainWindow::ActionRedo));
    // The first cut and this last one make two; the undone cut between them was dropped when the
    // new one was made, otherwise there would be three.
    EXPECT_EQ(window->voxelPanel()->cutHistory(writer.phantoms[0].seriesUid).value(0).entryCount(), 2);
}

TEST_F(VolumeToolsTest, RulersMeasureOnTheirSliceAndStayAfterTheToolChanges)
{
    ASSERT_NO_FATAL_FAILURE(openSample());
    clickAction(MainWindow::ActionRuler);
    auto *ruler = qobject_cast<RulerTool *>(window->voxelPanel()->tool(VoxelRenderPanel::RulerToolIndex));
    ASSERT_NE(ruler, nullptr);
    ASSERT_TRUE(ruler->isActive());
    const QPoint c = axial()->rect().center();
    // Both points share a height, so the Manhattan length of b - a, 160 pixels, is also their
    // straight distance.
    const QPoint a = c + QPoint(-100, 20), b = c + QPoint(60, 20);
    click(axial(), a);
    click(axial(), b);
    ASSERT_EQ(ruler->ways().size(), 1);
    const QVector<QVector3D> way = ruler->ways()[0];
    ASSERT_EQ(way.size(), 2);

    // Its length is the clicked points' distance: pixels over the view's pixels per millimetre.
    VolumeModel *model = axial()->volumeModel(0);
    ASSERT_NE(model, nullptr);
    const float z = axial()->pickVoxel(QPointF(c)).z();
    const QVector3D p0 = axial()->projectFromLayer(QVector3D(0, 0, z), 0, true);
    const QVector3D p10 = axial()->projectFromLayer(QVector3D(10, 0, z), 0, true);
    // The two projected points lie 10 voxels apart, which is 10 * 3 = 30 mm. If they are 60 pixels
    // apart on screen, the scale is 2 pixels per mm and the ruler of 160 pixels must measure 80
    // mm, give or take half a pixel, 0.25 mm.
    const double pixelsPerMm = double((p10 - p0).toVector2D().length()) / (10 * writer.pixelSpacing);
    EXPECT_NEAR(way[0].distanceToPoint(way[1]), (b - a).manhattanLength() / pixelsPerMm, 0.5 / pixelsPerMm);

    const QImage shown = axial()->grab().toImage();
    // The strip leaves out 10 pixels at each end, where the dots are, and is 5 high to allow for
    // the line's exact row. It is 140 wide and must hold at least 130 green pixels, so a line with
    // large gaps fails.
    EXPECT_GE(count(shown, QRect(a.x() + 10, a.y() - 2, b.x() - a.x() - 20, 5), isGreenPixel), b.x() - a.x() - 30)
        << "the segment";
    for (const QPoint &end : {a, b})
        EXPECT_GT(count(shown, QRect(end - QPoint(2, 2), QSize(5, 5)), isGreenPixel), 0) << "a dot";
    const QPoint label = (a + b) / 2 - QPoint(0, 20);
    EXPECT_GT(count(shown, QRect(label.x() - 5, label.y() - 20, 60, 24), isWhitePixel), 20) << "the label";

    click(axial(), c + QPoint(0, -80));
    EXPECT_EQ(ruler->ways().size(), 2) << "a third click starts a new ruler";
    // The right click at the same place takes back the ruler that has just its first point,
    // leaving the finished one.
    click(axial(), c + QPoint(0, -80), Qt::RightButton);
    EXPECT_EQ(ruler->ways().size(), 1);

    // The next slice shows no ruler, and its points cannot be hit there.
    QWheelEvent wheel(QPointF(c), QPointF(axial()->mapToGlobal(c)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // One notch of the wheel is 120 units. sendEvent() handles it before returning, so the slice
    // can be read straight away, and the opposite notch below brings the first slice back.
    QApplication::sendEvent(axial(), &wheel);
    const QImage next = axial()->grab().toImage();
    EXPECT_NE(axial()->pickVoxel(QPointF(c)).z(), z);
    EXPECT_EQ(count(next, next.rect(), isGreenPixel), 0);
    EXPECT_EQ(ruler->hitTest(QPointF(a)), RulerTool::PointRef(-1, -1));
    QWheelEvent back(QPointF(c), QPointF(axial()->mapToGlobal(c)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(axial(), &back);
    // The picture is dropped: the call is made to have the view drawn on the slice it returned to
    // before hitTest() is asked, as was done for the next slice above.
    axial()->grab();
    // The pair is the ruler and the point in it, so (0, 0) is the first ruler's first point, the
    // one clicked at a; (-1, -1) above meant no hit.
    EXPECT_EQ(ruler->hitTest(QPointF(a)), RulerTool::PointRef(0, 0));

    // A tape of three points, ended by a right click; both stay drawn under the window tool.
    clickAction(MainWindow::ActionTape);
    EXPECT_FALSE(window->action(MainWindow::ActionRuler)->isChecked());
    auto *tape = qobject_cast<RulerTool *>(window->voxelPanel()->tool(VoxelRenderPanel::TapeToolIndex));
    const QVector<QPoint> corners{c + QPoint(-80, -60), c + QPoint(0, -100), c + QPoint(80, -60)};
    for (const QPoint &p : corners)
        click(axial(), p);
    // The right click ends the tape without adding its own position, so three points remain and
    // not four.
    click(axial(), c + QPoint(80, 0), Qt::RightButton);
    ASSERT_EQ(tape->ways().size(), 1);
    EXPECT_EQ(tape->ways()[0].size(), 3);
    clickAction(MainWindow::ActionWL);
    ASSERT_TRUE(window->voxelPanel()->tool(VoxelRenderPanel::WindowLevelTool)->isActive());
    const QImage after = axial()->grab().toImage();
    EXPECT_GT(count(after, QRect(a.x() + 10, a.y() - 2, b.x() - a.x() - 20, 5), isGreenPixel), 0) << "the ruler";
    // The middle of the tape's first segment, 40 pixels left of and 80 above the centre, lies away
    // from its corner dots, so green there comes from the line itself.
    const QPoint mid = (corners[0] + corners[1]) / 2;
    EXPECT_GT(count(after, QRect(mid - QPoint(4, 4), QSize(9, 9)), isGreenPixel), 0) << "the tape";
}
