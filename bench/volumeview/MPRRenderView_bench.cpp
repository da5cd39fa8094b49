// Stepping a slice view through the 512 x 512 x 300 CT-like volume, one slice per frame over 36
// frames, on an axial and on an oblique plane, at 512 x 512 pixels through a grey window:
//  - engine road: the view's repaint renders the plane through the engine and paints the image;
//  - slice road: with a 2-D view transform the repaint cuts the slice, resamples it into the
//    widget and renders it through the preset.
// Prints "plane road median_ms". With --write-volume <file> it writes the raw volume first.

#include "bench/volumeview/ViewBenchSupport.h"
#include "presets/BuiltinPresets.h"
#include "volumeview/MPRRenderView.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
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
    std::unique_ptr<VolumeModel> model = benchModel();
    if (!model)
        return 1;
    const RenderConfig grey = createGreyLevelConfig();
    const WindowLevel window(1040.0f, 800.0f, 0.0f);
    std::printf("plane road median_ms\n");
    for (bool oblique : {false, true}) {
        for (bool sliceRoad : {false, true}) {
            MPRRenderView view;
            view.setInfoOverlayVisible(false);
            view.resize(512, 512);
            view.setLayerCount(1);
            view.setVolumeModel(model.get(), nullptr, 0);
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
            std::vector<double> times;
            for (int f = 0; f < frames; ++f) {
                sceneTranslateModelView(view.engineScene(), 0, 0, -step);
                view.onModelMatrixChanged();
                view.requestRender();
                QElapsedTimer timer;
                timer.start();
                view.repaint();
                if (f > 0)
                    times.push_back(timer.nsecsElapsed() / 1e6);
            }
            std::printf("%s %s %.2f\n", oblique ? "oblique" : "axial", sliceRoad ? "slice" : "engine", median(times));
            std::fflush(stdout);
        }
    }
    return 0;
}
