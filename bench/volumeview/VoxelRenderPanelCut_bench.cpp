// The volume side's polygon cut as the user makes it: the cut of the 3-D view's mask with the
// record of its undo entry and the snapshot of the whole mask, then its undo (revert and
// snapshot), on the CT-like 512 x 512 x 300 volume of the engine benchmarks, loaded from a DICOM
// series and shown in a 512 x 512 view. Polygons cover a quarter, half or all of the view; the
// volume's work runs on 1, 8 or all threads (argument 0).

#include "bench/engine/BenchVolumes.h"
#include "bench/volumeview/ViewBenchSupport.h"
#include "presets/RenderConfigManager.h"
#include "presets/RenderConfigSelectPanel.h"
#include "tests/support/VolumeTestModels.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QApplication>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

// The series written and loaded once for every run.
struct CutFixture {
    std::unique_ptr<zxtest::TempDir> dir;
    std::unique_ptr<zxtest::TestSeries> series;
    std::unique_ptr<RenderConfigSelectPanel> presets;
    std::unique_ptr<VoxelRenderPanel> panel;
    QString error;

    CutFixture()
    {
        RenderConfigManager::setSavingEnabled(false);
        RenderConfigManager::create();
        zxtest::VolumeSeriesPlan plan;
        plan.columns = benchNx;
        plan.rows = benchNy;
        plan.rescale = [](int) { return qMakePair(1.0, 0.0); };
        for (int i = 0; i < benchNz; ++i)
            plan.positions << -1.0 * i;
        plan.value = [](int x, int y, int z) { return int(benchSlices()[size_t(x) + size_t(benchNx) * (y + size_t(benchNy) * z)]); };
        dir = std::make_unique<zxtest::TempDir>();
        series = std::make_unique<zxtest::TestSeries>(plan.seriesUid);
        if (!zxtest::ensureVolumeCache() || !zxtest::writeVolumeSeries(*dir, *series, plan) ||
            !series->readAll()) {
            error = "the series could not be written";
            return;
        }
        presets = std::make_unique<RenderConfigSelectPanel>();
        panel = std::make_unique<VoxelRenderPanel>(nullptr, presets.get());
        panel->setProjectLoaded(true);
        QSignalSpy loaded(panel.get(), &VoxelRenderPanel::volumeLoaded);
        panel->setCurrentSeries(series->study, plan.seriesUid);
        for (int i = 0; i < 1200 && loaded.count() == 0; ++i)
            loaded.wait(100);
        if (loaded.count() == 0) {
            error = "the series did not load";
            return;
        }
        Volume3DView *frame = panel->view3D();
        frame->show();
        QApplication::processEvents();
        VolumeRenderView *view = panel->renderView3D();
        frame->resize(frame->size() + QSize(benchNx, benchNy) - view->size());
        QApplication::processEvents();
        view->grab();
        // The first cut also builds the mask's bit map; the runs measure the cuts after it.
        panel->applyPolygonCut({{0, 0}, {8, 0}, {8, 8}}, false);
        panel->undo();
    }
};

// Made on first use, gone before the application object.
std::unique_ptr<CutFixture> s_fixture;

CutFixture &fixture()
{
    if (!s_fixture)
        s_fixture = std::make_unique<CutFixture>();
    return *s_fixture;
}

void PanelPolygonCutAndUndo(benchmark::State &state)
{
    CutFixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    const double w = benchNx, h = benchNy;
    // Quarter: the top left quadrant; half: the left half; all: the whole view.
    const QSizeF covered = state.range(0) == 1 ? QSizeF(w / 2, h / 2) : state.range(0) == 2 ? QSizeF(w / 2, h) : QSizeF(w, h);
    const QVector<QPointF> polygon{{0, 0}, {covered.width(), 0}, {covered.width(), covered.height()}, {0, covered.height()}};
    Volume *volume = static_cast<VolumeModel *>(f.panel->volumeHandle(0, 0).data())->volume();
    WorkerPool *own = volume->workerPool;
    WorkerPool *pool = benchPool(benchThreads(state.range(1)));
    volumeSetWorkerPool(volume, pool);
    double cutSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        f.panel->applyPolygonCut(polygon, false);
        cutSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        f.panel->undo();
    }
    if (!f.panel->canRedo())
        state.SkipWithError("no cut was recorded");
    volumeSetWorkerPool(volume, own);
    workerPoolFree(pool);
    state.counters["cut_ms"] = benchmark::Counter(cutSeconds * 1000.0 / double(state.iterations()));
}
BENCHMARK(PanelPolygonCutAndUndo)
    ->ArgNames({"area_quarters_1_2_4", "threads"})
    ->ArgsProduct({{1, 2, 4}, {1, 8, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    s_fixture.reset();
    RenderConfigManager::destroy();
    return 0;
}
