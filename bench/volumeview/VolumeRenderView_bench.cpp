// The volume view's whole frame against the engine's render alone, on the 512 x 512 x 300 CT-like
// volume at 512 x 512 pixels: unshaded, shaded and maximum intensity, at 1, 8 and all threads,
// 36 azimuths 10 degrees apart. A frame is the view's repaint: the GL pass with a paint tool's
// points, their read-back, the engine render with the input composited, and the painting of the
// image. Prints "size mode threads frame_ms engine_ms" (medians after the first frame).
// With --write-volume <file> it first writes the raw volume for the peer's script.

#include "bench/volumeview/ViewBenchSupport.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/BaseVolumeGLPaintTool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Full resolution and sampling level 0 in every frame, so that the work per frame is fixed.
class BenchView : public VolumeRenderView {
public:
    using VolumeRenderView::VolumeRenderView;
    void applyQualityForFps(float) override
    {
        sceneSetRenderScale(engineScene(), 1.0);
        sceneSetSamplingLevel(engineScene(), 0);
    }
};

class MarkerTool : public BasePaintTool, public BaseVolumeGLPaintTool {
public:
    QString toolId() const override { return QStringLiteral("{5D0C6E1A-8B57-4E1B-9C6A-000000000001}"); }
    bool paintUnderlay(ToolViewContext &, QPainter *) override { return false; }
    bool paintOverlay(ToolViewContext &, QPainter *) override { return false; }
    bool paintGL() override
    {
        for (int i = 0; i < 8; ++i)
            drawGLPoint(QVector3D(100 + 40 * i, 256, 150), Qt::red, 4.0f, nullptr);
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int frames = 36;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write-volume") && i + 1 < argc) {
            if (!writeBenchVolume(argv[++i])) {
                std::fprintf(stderr, "cannot write the volume\n");
                return 1;
            }
        } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = std::max(2, std::atoi(argv[++i]));
        }
    }
    std::unique_ptr<VolumeModel> model = benchModel();
    if (!model) {
        std::fprintf(stderr, "cannot build the volume\n");
        return 1;
    }
    const int all = int(std::thread::hardware_concurrency());
    std::printf("size mode threads frame_ms engine_ms\n");
    for (const char *mode : {"unshaded", "shaded", "mip"}) {
        for (int threads : {1, 8, all}) {
            QThreadPool::globalInstance()->setMaxThreadCount(threads);
            BenchView view(nullptr, nullptr, nullptr, ProjectionOrthographic);
            view.setInfoOverlayVisible(false);
            view.resize(512, 512);
            view.setLayerCount(1);
            view.setVolumeModel(model.get(), nullptr, 0);
            view.resetModelMatrix();
            RenderScene *scene = view.engineScene();
            const bool lit = !std::strcmp(mode, "shaded");
            ctTransferFunction(scene, lit ? 1 : 0);
            sceneSetLight(scene, lit ? LightDirectional : LightNone, 0, 0, 1);
            if (!std::strcmp(mode, "mip"))
                view.setUserProjectionMode(1);
            view.addPaintTool(new MarkerTool());
            view.show();
            QApplication::processEvents();
            Matrix4x4d start;
            view.modelMatrix(start);
            std::vector<double> frameTimes, engineTimes;
            for (int f = 0; f < frames; ++f) {
                Matrix4x4d turned = start;
                view.setModelMatrix(turned);
                sceneRotateModelViewAbout(scene, 0, 0, 1.5, AxisY, 10.0 * (f % 36));
                view.requestRender();
                QElapsedTimer timer;
                timer.start();
                view.repaint();
                const double frameMs = timer.nsecsElapsed() / 1e6;
                timer.restart();
                sceneRender(scene);
                const double engineMs = timer.nsecsElapsed() / 1e6;
                if (f > 0) {
                    frameTimes.push_back(frameMs);
                    engineTimes.push_back(engineMs);
                }
            }
            std::printf("512 %s %d %.2f %.2f\n", mode, threads, median(frameTimes), median(engineTimes));
            std::fflush(stdout);
        }
    }
    return 0;
}
