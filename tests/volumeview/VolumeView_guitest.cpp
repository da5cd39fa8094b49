/*
 * Drives the frames around the volume views as a user would, through their buttons, title bar and
 * scroll bar, and checks what they show and signal. Each test builds and shows or fills its own
 * frame, while the stylesheet is set on the application once for the whole suite. Signal spies are
 * created just before the action they watch, so earlier set-up does not count. The scroll bar test
 * goes further and follows a slice number into the plane's matrix.
 */
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "engine/VolumeEngine.h"
#include "foundation/TitleWidget.h"
#include "resources/BuiltInResources.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/VolumeRenderView.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zxtest;

namespace {

class VolumeViewFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs before the stylesheet is opened, because that file is read from the built-in
        // resources.
        initBuiltInResources();
        QFile css(QStringLiteral(":/resources/style.css"));
        ASSERT_TRUE(css.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    }
    // The stylesheet belongs to the application, so it would otherwise stay on for suites that run
    // later in the same process.
    static void TearDownTestSuite() { qApp->setStyleSheet(QString()); }
};

TEST_F(VolumeViewFrames, MaximiseAndRestoreSwapTheButtonsAndSignal)
{
    MPRView frame(nullptr, nullptr, 0);
    frame.resize(300, 250);
    frame.show();
    // isVisible() on a child button is true only once its window is shown, so the button checks
    // have to follow this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_EQ(frame.objectName(), "MPRView");
    EXPECT_NE(frame.mprRenderView(), nullptr);
    EXPECT_EQ(frame.renderView(), frame.mprRenderView());
    EXPECT_FALSE(QIcon(":/cut_up").isNull());
    EXPECT_EQ(QIcon(":/cut_restore").pixmap(18, 18).size(), QSize(18, 18));
    ASSERT_TRUE(frame.maximizeButton()->isVisible());
    ASSERT_FALSE(frame.restoreButton()->isVisible());

    QSignalSpy maximised(&frame, &VolumeView::viewMaximized);
    QSignalSpy restored(&frame, &VolumeView::viewUnmaximized);
    QTest::mouseClick(frame.maximizeButton(), Qt::LeftButton);
    EXPECT_FALSE(frame.maximizeButton()->isVisible());
    EXPECT_TRUE(frame.restoreButton()->isVisible());
    ASSERT_EQ(maximised.count(), 1);
    EXPECT_EQ(maximised[0][0].value<VolumeView *>(), &frame);
    QTest::mouseClick(frame.restoreButton(), Qt::LeftButton);
    EXPECT_TRUE(frame.maximizeButton()->isVisible());
    EXPECT_FALSE(frame.restoreButton()->isVisible());
    EXPECT_EQ(restored.count(), 1);

    // Hiding the maximise button brings up the restore button, although the frame was just
    // restored. The two act as a pair here, and only setMaximizable(false) hides both.
    frame.setMaximizeButtonVisible(false);
    EXPECT_TRUE(frame.restoreButton()->isVisible());
    frame.setMaximizable(false);
    EXPECT_FALSE(frame.maximizeButton()->isVisible());
    EXPECT_FALSE(frame.restoreButton()->isVisible());
}

TEST_F(VolumeViewFrames, SelectionTurnsTheBorderWhiteAndFocusesTheView)
{
    Volume3DView frame(nullptr);
    frame.setTitle("3D");
    frame.resize(300, 250);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_EQ(frame.title(), "3D");
    ASSERT_NE(frame.volumeRenderView(), nullptr);
    EXPECT_EQ(frame.volumeRenderView()->projectionType(), ProjectionPerspective);
    // The leftmost pixel halfway down the 250 pixel height, clear of the corners and the title
    // bar.
    const QPoint border(0, 125);
    EXPECT_EQ(QColor(frame.grab().toImage().pixel(border)), QColor(60, 60, 60));
    EXPECT_EQ(QColor(frame.grab().toImage().pixel(150, 5)).red(), 100) << "the frame's grey background";
    QFont caption = frame.caption()->font();
    EXPECT_TRUE(caption.bold());
    EXPECT_EQ(caption.pixelSize(), 12);

    QSignalSpy selected(&frame, &VolumeView::viewSelected);
    frame.setSelected(true);
    EXPECT_EQ(frame.objectName(), "MPRView_selected");
    EXPECT_EQ(QColor(frame.grab().toImage().pixel(border)), QColor(Qt::white));
    EXPECT_EQ(frame.focusWidget(), frame.renderView());
    frame.setSelected(false);
    EXPECT_EQ(QColor(frame.grab().toImage().pixel(border)), QColor(60, 60, 60));

    QTest::mouseClick(frame.titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 5));
    // The spy was already listening during both setSelected calls, so a count of 1 also shows that
    // selecting from code sends no signal. Only the click does.
    EXPECT_EQ(selected.count(), 1);
    QTest::mousePress(frame.renderView(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(selected.count(), 2) << "a press in the view selects the frame";
}

TEST_F(VolumeViewFrames, TheScrollBarCountsSlicesAndMovesThePlaneWithoutLooping)
{
    // 65 x 8 pixels of 1 mm, 33 slices 1 mm apart: 64 mm wide, a box 0.5 units deep, slices
    // 1/64 apart. Declared before the frame, so the model outlives the view that reads it.
    SeriesModel series = makeSeriesVolumeModel(65, 8, 33, 1.0, 1.0, [](int, int, int z) { return z; });
    ASSERT_TRUE(series.model);
    MPRView frame(nullptr, nullptr, 0);
    frame.resize(300, 300);
    MPRRenderView *view = frame.mprRenderView();
    // Nothing loaded: the bar moves nothing.
    frame.scrollBar()->setMaximum(10);
    // Takes the matrix as it is before any layer exists, to compare after the bar has moved.
    Matrix4x4d empty;
    view->modelMatrix(empty);
    frame.scrollBar()->setValue(3);
    Matrix4x4d still;
    view->modelMatrix(still);
    EXPECT_EQ(still, empty);

    view->setLayerCount(1);
    view->setVolumeModel(series.model.get(), nullptr, 0);
    view->setModelMatrix(Matrix4x4d());
    view->navigateToModelPoint(QVector3D(0, 0, 0));
    double box[6];
    ASSERT_TRUE(view->layerBox(0, false, box));
    ASSERT_NEAR(box[2], -0.25, 1e-12);
    ASSERT_NEAR(box[5], 0.25, 1e-12);
    // The bar counts from 0, so 33 slices end at 32. The plane at z = 0 lies 0.25 above the box's
    // lower face, and 0.25 / (1/64) = 16.
    EXPECT_EQ(frame.scrollBar()->maximum(), 32);
    EXPECT_EQ(frame.scrollBar()->value(), 16);

    // Created after the navigation above, so that only the bar's move is counted.
    QSignalSpy moved(view, &VolumeRenderView::modelMatrixChanged);
    Matrix4x4d before;
    view->modelMatrix(before);
    frame.scrollBar()->setValue(20);
    EXPECT_EQ(moved.count(), 1) << "the bar's own change does not come back";
    EXPECT_EQ(frame.scrollBar()->value(), 20);
    Matrix4x4d after;
    view->modelMatrix(after);
    // Element (2, 3) is the z translation. Going from 16 to 20 is four slices of 1/64, a shift of
    // 0.0625 towards higher z.
    EXPECT_NEAR(after(2, 3) - before(2, 3), 4.0 / 64.0, 1e-12);

    frame.setSwatchColour(Qt::red);
    EXPECT_EQ(frame.swatchColour(), QColor(Qt::red));
}

} // namespace
