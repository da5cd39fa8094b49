// One window/level drag step on the plane views: the tool's move through the preset panel's
// window, the panel's re-application of the group-0 preset to the three plane views (65,536-entry
// tables of a 16-bit volume whose stored range is full) and their renders at 256 x 256 pixels.

#include "presets/RenderConfigManager.h"
#include "presets/RenderConfigSelectPanel.h"
#include "tests/support/VolumeTestModels.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

namespace {

// Loads a synthetic series into a panel, presses the left button on the first plane view, then
// times one mouse move plus the repaint of the three plane views per iteration. Everything before
// the loop is untimed. The benchmark library may call this function several times while it settles
// the iteration count, so each call builds its own series, panel and preset manager.
void WindowLevelDragStep(benchmark::State &state)
{
    RenderConfigManager::setSavingEnabled(false);
    RenderConfigManager::create();
    zxtest::VolumeSeriesPlan plan;
    plan.columns = 128;
    plan.rows = 128;
    plan.rescale = [](int) { return qMakePair(1.0, 0.0); };
    for (int i = 0; i < 64; ++i)
        plan.positions << -1.0 * i;
    // The modulo keeps the sum within 16 bits: the last voxel (127, 127, 63) gives 65024 + 508 +
    // 63000 = 128532, which wraps to 62996.
    plan.value = [](int x, int y, int slice) { return int((x * 512 + y * 4 + slice * 1000) % 65536); };
    std::unique_ptr<zxtest::LoadedVolume> loaded = zxtest::loadVolumeSeries(plan);
    {
        RenderConfigSelectPanel presets;
        VoxelRenderPanel panel(nullptr, &presets);
        panel.setProjectLoaded(true);
        // The spy must exist before the series is set, or a load that finishes at once would go
        // uncounted. The wait below gives up after 600 rounds of 100 ms, about a minute.
        QSignalSpy done(&panel, &VoxelRenderPanel::volumeLoaded);
        panel.setCurrentSeries(loaded->series.study, plan.seriesUid);
        for (int i = 0; i < 600 && done.count() == 0; ++i)
            done.wait(100);
        if (done.count() == 0 || !loaded->errorText.isEmpty()) {
            state.SkipWithError("the series did not load");
            return;
        }
        for (int i = 0; i < 3; ++i) {
            panel.mprView(i)->resize(256, 256);
            panel.mprView(i)->show();
        }
        QApplication::processEvents();
        panel.setCurrentGroup(0);
        panel.setWindowLevel(WindowLevel(32768, 30000, 0));
        panel.setToolActive(0, true);
        MPRRenderView *view = panel.mprView(0)->mprRenderView();
        QPoint position(128, 128);
        {
            QMouseEvent press(QEvent::MouseButtonPress, position, view->mapToGlobal(position), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &press);
        }
        int step = 0;
        for (auto _ : state) {
            // x alternates between 125 and 128 while y grows by 1, so no move repeats the previous
            // position.
            position += QPoint((step++ % 2) ? 3 : -3, 1);
            QMouseEvent move(QEvent::MouseMove, position, view->mapToGlobal(position), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(view, &move);
            // repaint() paints synchronously, which keeps the rendering inside the timed
            // iteration; update() would only queue it.
            for (int i = 0; i < 3; ++i)
                panel.mprView(i)->mprRenderView()->repaint();
        }
    }
    // The block above has ended, so the panel and presets are destroyed before the manager.
    RenderConfigManager::destroy();
}
BENCHMARK(WindowLevelDragStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
