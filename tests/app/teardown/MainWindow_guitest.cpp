// Closing the window while the slice views still draw the rulers and the tape: the views outlive
// the volume side that owns the tools. Also run in the sanitizer build.

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/panel/VoxelRenderPanel.h"
#include "volumeview/RulerTool.h"

#include <QTemporaryDir>

using windowtest::MainWindowFixture;

namespace {

class TeardownTest : public MainWindowFixture {
protected:
    QTemporaryDir dir;
};

} // namespace

TEST_F(TeardownTest, ClosingWithRulersShownLeavesNoToolBehind)
{
    SampleProjectWriter writer;
    writer.columns = writer.rows = 32;
    writer.slices = 16;
    ASSERT_TRUE(writer.write(dir.filePath(QStringLiteral("sample"))));
    ASSERT_TRUE(openThroughDialog(dir.filePath(QStringLiteral("sample/project.xml"))));
    VoxelRenderPanel *panel = window->voxelPanel();
    QElapsedTimer clock;
    clock.start();
    while ((panel->isLoading() || panel->currentSeriesUid().isEmpty()) && clock.elapsed() < 60000)
        QTest::qWait(50);
    ASSERT_FALSE(panel->currentSeriesUid().isEmpty());

    MPRRenderView *axial = panel->mprView(0)->mprRenderView();
    const QPoint c = axial->rect().center();
    clickAction(MainWindow::ActionRuler);
    click(axial, c - QPoint(60, 0));
    click(axial, c + QPoint(60, 0));
    clickAction(MainWindow::ActionTape);
    for (const QPoint &p : {c + QPoint(-40, 40), c + QPoint(0, 60), c + QPoint(40, 40)})
        click(axial, p);
    click(axial, c + QPoint(40, 80), Qt::RightButton);
    // The measurements stay on the slice views after their tools are left.
    clickAction(MainWindow::ActionWL);
    auto *ruler = qobject_cast<RulerTool *>(panel->tool(VoxelRenderPanel::RulerToolIndex));
    auto *tape = qobject_cast<RulerTool *>(panel->tool(VoxelRenderPanel::TapeToolIndex));
    ASSERT_EQ(ruler->ways().size(), 1);
    ASSERT_EQ(tape->ways().size(), 1);
    for (int i = 0; i < 3; ++i) {
        MPRRenderView *view = panel->mprView(i)->mprRenderView();
        EXPECT_NE(view->findPaintTool(ruler->toolId()), nullptr) << i;
        EXPECT_NE(view->findPaintTool(tape->toolId()), nullptr) << i;
    }
    axial->grab();

    QPointer<MPRRenderView> survivor(axial);
    window->close();
    window.reset();
    EXPECT_TRUE(survivor.isNull());
}
