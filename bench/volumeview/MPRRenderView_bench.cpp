// Stepping a slice view through the 512 x 512 x 300 CT-like volume, one slice per frame over 36
// frames, on an axial and on an oblique plane, at 512 x 512 pixels through a grey window:
//  - engine road: the view's repaint renders the plane through the engine and paints the image;
//  - slice road: with a 2-D view transform the repaint cuts the slice, resamples it into the
//    widget and renders it through the preset.
// Prints "plane road frame_ms image_ms": the whole repaint, and the picture alone (the engine's
// render, or the cut, resampling and preset rendering of the slice road) without the widget's
// painting. With --write-volume <file> it writes the raw volume first.

#include "bench/volumeview/ViewBenchSupport.h"
#include "tests/support/VolumeTestModels.h"
#include "presets/BuiltinPresets.h"
#include "volumeview/tools/ToolViewContext.h"
#include "volumeview/MPRRenderView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void benchmark_keep(const QImage &image)
{
    benchmark::DoNotOptimize(image.isNull() ? 0 : image.width());
}

Matrix4x4d planeMatrix(bool oblique)
{
    if (!oblique)
        return Matrix4x4d();
    Matrix4x4d rx, ry;
    matrixRotation(&rx, AxisX, 30.0 * M_PI / 180.0);
    matrixRotation(&ry, AxisY, 20.0 * M_PI / 180.0);
    return ry * rx;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int frames = 36;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write-volume") && i + 1 < argc) {
            if (!writeBenchVolume(argv[++i]))
                return 1;
        } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = std::max(2, std::atoi(argv[++i]));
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
    const RenderConfig grey = createGreyLevelConfig();
    const WindowLevel window(1040.0f, 800.0f, 0.0f);
    std::printf("plane road frame_ms image_ms\n");
    for (bool oblique : {false, true}) {
        for (bool sliceRoad : {false, true}) {
            MPRRenderView view;
            view.setInfoOverlayVisible(false);
            view.resize(512, 512);
            view.setLayerCount(1);
            view.setVolumeModel(model, nullptr, 0);
            view.resetModelMatrix();
            view.setModelMatrix(planeMatrix(oblique));
            view.navigateToModelPoint(QVector3D(0, 0, 0));
            view.applyRenderConfig(0, 0, &grey, &window, 255);
            if (sliceRoad)
                view.setViewTransform(QTransform::fromTranslate(1, 0));
            view.show();
            QApplication::processEvents();
            const double step = 1.0 / 511.0;
            sceneTranslateModelView(view.engineScene(), 0, 0, step * frames / 2.0);
            std::vector<double> times, imageTimes;
            for (int f = 0; f < frames; ++f) {
                sceneTranslateModelView(view.engineScene(), 0, 0, -step);
                view.onModelMatrixChanged();
                view.requestRender();
                QElapsedTimer timer;
                timer.start();
                view.repaint();
                if (f > 0)
                    times.push_back(timer.nsecsElapsed() / 1e6);
                timer.restart();
                if (sliceRoad) {
                    ToolViewContext context(&view, view.size(), 96, 96,
                                            view.layerToWidgetTransform(0) * view.centredViewTransform());
                    const QImage image = view.renderToImage(context, view.layerWindows(), view.layerPresets());
                    benchmark_keep(image);
                } else {
                    sceneRender(view.engineScene());
                }
                if (f > 0)
                    imageTimes.push_back(timer.nsecsElapsed() / 1e6);
            }
            std::printf("%s %s %.2f %.2f\n", oblique ? "oblique" : "axial", sliceRoad ? "slice" : "engine",
                        median(times), median(imageTimes));
            std::fflush(stdout);
        }
    }
    return 0;
}
