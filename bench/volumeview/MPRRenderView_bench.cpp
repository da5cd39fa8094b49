// Stepping a slice view through the 512 x 512 x 300 CT-like volume, one slice per frame, at
// 512 x 512 pixels through a grey window, on an axial, coronal, sagittal and oblique plane:
//  - engine road: the view's repaint renders the plane through the engine and paints the image;
//  - slice road: with a 2-D view transform the repaint cuts the slice, resamples it into the
//    widget and renders it through the preset.
// Each case prints "plane road threads paths frame_ms image_ms window_ms": the median whole
// repaint, the picture alone (the engine's render, or the cut, resampling and preset rendering of
// the slice road) without the widget's painting, and the repaint after a change of the window
// only. paths is "fast" or "general" (the per-pixel caster and the single-threaded sampler, and
// the repaint that clears the widget and blends the picture over it, as with a tool that paints
// below the picture);
// threads is the thread count of the view's pool and of the volume's, which the slices share.
//
// Options: --write-volume <file> writes the raw volume first; --frames n; --serve reads cases
// "plane road threads paths" from stdin, one a line, and answers each with its line, so that a
// peer's script can interleave its own rounds with ours; without --serve every case runs once.

#include "bench/volumeview/ViewBenchSupport.h"
#include "engine/PlaneFrame.h"
#include "presets/BuiltinPresets.h"
#include "tests/support/VolumeTestModels.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/ToolViewContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char *const planeNames[] = {"axial", "coronal", "sagittal", "oblique"};

// A tool that may paint below the picture (and paints nothing): the view then clears itself and
// blends its picture over what was painted.
class BelowPictureTool : public BasePaintTool {
public:
    using BasePaintTool::paintOverlay;
    using BasePaintTool::paintUnderlay;
    QString toolId() const override { return QStringLiteral("BELOW"); }
    bool paintUnderlay(ToolViewContext &, QPainter *) override { return false; }
    bool paintOverlay(ToolViewContext &, QPainter *) override { return false; }
};

Matrix4x4d planeMatrix(const std::string &plane)
{
    Matrix4x4d rx, ry;
    if (plane == "coronal") {
        matrixRotation(&rx, AxisX, M_PI / 2);
        return rx;
    }
    if (plane == "sagittal") {
        matrixRotation(&ry, AxisY, M_PI / 2);
        return ry;
    }
    if (plane == "oblique") {
        matrixRotation(&rx, AxisX, 30.0 * M_PI / 180.0);
        matrixRotation(&ry, AxisY, 20.0 * M_PI / 180.0);
        return ry * rx;
    }
    return Matrix4x4d();
}

struct Times {
    double frame, image, window;
};

Times runCase(VolumeModel *model, const std::string &plane, bool sliceRoad, int threads, bool general, int frames)
{
    const RenderConfig grey = createGreyLevelConfig();
    const WindowLevel window(1040.0f, 800.0f, 0.0f);
    // The view's pool takes the thread count of the global pool; the slices of the slice road
    // take the volume's, which is lent a pool of the case's count.
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    engineSetPlaneFastPaths(!general);
    Volume *volume = model->volume();
    WorkerPool *const modelPool = volume->workerPool;
    WorkerPool *casePool = workerPoolCreate(threads);
    if (casePool && workerPoolStart(casePool) != EngineOk) {
        workerPoolFree(casePool);
        casePool = nullptr;
    }
    volumeSetWorkerPool(volume, casePool);
    Times t{0, 0, 0};
    {
        MPRRenderView view;
        view.setInfoOverlayVisible(false);
        view.resize(512, 512);
        view.setLayerCount(1);
        view.setVolumeModel(model, nullptr, 0);
        view.resetModelMatrix();
        view.setModelMatrix(planeMatrix(plane));
        view.navigateToModelPoint(QVector3D(0, 0, 0));
        view.applyRenderConfig(0, 0, &grey, &window, 255);
        if (sliceRoad)
            view.setViewTransform(QTransform::fromTranslate(1, 0));
        if (general)
            view.addPaintTool(new BelowPictureTool());
        view.show();
        // A repaint of a window the server has not mapped yet draws nothing.
        if (!QTest::qWaitForWindowExposed(&view))
            std::fprintf(stderr, "the slice view was not shown: its repaints draw nothing\n");
        // Every frame steps one slice before the picture and one before the repaint, so that
        // neither finds the other's samples.
        const double step = 1.0 / 511.0;
        sceneTranslateModelView(view.engineScene(), 0, 0, step * frames);
        std::vector<double> times, imageTimes, windowTimes;
        for (int f = 0; f < frames; ++f) {
            sceneTranslateModelView(view.engineScene(), 0, 0, -step);
            view.onModelMatrixChanged();
            QElapsedTimer timer;
            timer.start();
            if (sliceRoad) {
                ToolViewContext context(&view, view.size(), 96, 96,
                                        view.layerToWidgetTransform(0) * view.centredViewTransform());
                const QImage image = view.renderToImage(context, view.layerWindows(), view.layerPresets());
                benchmark::DoNotOptimize(image.isNull() ? 0 : image.width());
            } else {
                sceneRender(view.engineScene());
            }
            if (f > 0)
                imageTimes.push_back(timer.nsecsElapsed() / 1e6);
            sceneTranslateModelView(view.engineScene(), 0, 0, -step);
            view.onModelMatrixChanged();
            view.requestRender();
            timer.restart();
            view.repaint();
            if (f > 0)
                times.push_back(timer.nsecsElapsed() / 1e6);
        }
        // A window drag: only the window changes from frame to frame.
        for (int f = 0; f < frames; ++f) {
            const WindowLevel dragged(1040.0f + 3.0f * f, 800.0f + 5.0f * f, 0.0f);
            QElapsedTimer timer;
            timer.start();
            view.applyRenderConfig(0, 0, &grey, &dragged, 255);
            view.repaint();
            if (f > 0)
                windowTimes.push_back(timer.nsecsElapsed() / 1e6);
        }
        t = Times{median(times), median(imageTimes), median(windowTimes)};
    }
    volumeSetWorkerPool(volume, modelPool);
    workerPoolFree(casePool);
    engineSetPlaneFastPaths(true);
    return t;
}

void printCase(VolumeModel *model, const std::string &plane, const std::string &road, int threads,
               const std::string &paths, int frames)
{
    const Times t = runCase(model, plane, road == "slice", threads, paths == "general", frames);
    std::printf("%s %s %d %s %.3f %.3f %.3f\n", plane.c_str(), road.c_str(), threads, paths.c_str(), t.frame, t.image,
                t.window);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int frames = 36;
    bool serve = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write-volume") && i + 1 < argc) {
            if (!writeBenchVolume(argv[++i]))
                return 1;
        } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = std::max(2, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--serve")) {
            serve = true;
        }
    }
    // The slice road needs a model of a real series (its pixel format and rescale): the same
    // values written as 16-bit DICOM slices of slope 1 and intercept 0 and loaded as the
    // application loads them.
    zxtest::VolumeSeriesPlan plan;
    plan.columns = benchNx;
    plan.rows = benchNy;
    plan.rescale = [](int) { return qMakePair(1.0, 0.0); };
    for (int z = 0; z < benchNz; ++z)
        plan.positions << double(z);
    const std::vector<uint16_t> &values = benchSlices();
    plan.value = [&values](int x, int y, int z) { return int(values[size_t(x) + size_t(benchNx) * (y + size_t(benchNy) * z)]); };
    std::unique_ptr<zxtest::LoadedVolume> loaded = zxtest::loadVolumeSeries(plan);
    VolumeModel *model = loaded->model();
    if (!model || !loaded->errorText.isEmpty()) {
        std::fprintf(stderr, "cannot load the volume: %s\n", qPrintable(loaded->errorText));
        return 1;
    }
    std::printf("plane road threads paths frame_ms image_ms window_ms\n");
    std::fflush(stdout);
    if (serve) {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string plane, road, paths;
            int threads = 0;
            if (!(in >> plane >> road >> threads >> paths) || threads < 1)
                break;
            printCase(model, plane, road, threads, paths, frames);
        }
        return 0;
    }
    const int all = QThread::idealThreadCount();
    for (const char *plane : planeNames)
        for (const char *road : {"engine", "slice"}) {
            printCase(model, plane, road, 8, "fast", frames);
            printCase(model, plane, road, all, "fast", frames);
            printCase(model, plane, road, 1, "fast", frames);
            printCase(model, plane, road, 1, "general", frames);
        }
    return 0;
}
