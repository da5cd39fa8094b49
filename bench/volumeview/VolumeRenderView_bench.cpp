// The volume view's whole frame against the engine's render alone, on the 512 x 512 x 300 CT-like
// volume at 512 x 512 pixels: unshaded, shaded and maximum intensity, at 1, 8 and all threads,
// 36 azimuths 10 degrees apart. A frame is the view's repaint: the GL pass with a paint tool's
// points, their read-back, the engine render with the input composited, and the painting of the
// image. Prints "workload size mode threads frame_ms engine_ms rest_ms gl_ms paint_ms" (medians
// after the first frame; rest is what the frame costs beyond the engine: the GL pass with its
// read-back, gl, and a repaint with nothing to render, paint, timed apart after the frame), for
// both workloads of the ray-casting benchmark (bone; soft: the ramp starting in soft tissue).
// With --write-volume <file> it first writes the raw volume for the peer's script. With --serve
// it answers requests on standard input, one a line, for the script that times it and the peer
// in interleaved rounds:
//   <workload> 512 <mode> <threads> <first> <count> <frame path or ->
// shows azimuth index first untimed (the view's grab saved as PPM unless the path is "-"), then
// the count azimuths after it, and answers "frame_ms engine_ms rest_ms gl_ms paint_ms". It first
// prints "checksum <n>" for the volume as the engine holds it.

#include "bench/volumeview/ViewBenchSupport.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/BaseVolumeGLPaintTool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cinttypes>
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

namespace {

struct CellTimes {
    double frame, engine, rest, gl, paint;
};

const CellTimes failedCell{-1, -1, -1, -1, -1};

// The median frame, engine, rest, GL pass and paint times of azimuths first + 1 .. first + count,
// azimuth first shown before them untimed (its grab saved to save unless empty); all -1 when the
// view is not shown, a frame fails or saving fails.
CellTimes runCell(VolumeModel *model, int workload, const std::string &mode, int threads, int first, int count,
                  const std::string &save)
{
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    BenchView view(nullptr, nullptr, nullptr, ProjectionOrthographic);
    view.setInfoOverlayVisible(false);
    view.resize(512, 512);
    view.setLayerCount(1);
    view.setVolumeModel(model, nullptr, 0);
    view.resetModelMatrix();
    RenderScene *scene = view.engineScene();
    const bool lit = mode == "shaded";
    ctTransferFunction(scene, lit ? 1 : 0, workload);
    sceneSetLight(scene, lit ? LightDirectional : LightNone, 0, 0, 1);
    if (mode == "mip")
        view.setUserProjectionMode(1);
    view.addPaintTool(new MarkerTool());
    view.show();
    // A repaint of a window the server has not mapped yet draws nothing, and would be timed as free.
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "the view was not shown: its repaints draw nothing\n");
        return failedCell;
    }
    Matrix4x4d start;
    view.modelMatrix(start);
    std::vector<double> frameTimes, engineTimes, restTimes, glTimes, paintTimes;
    for (int k = 0; k <= count; ++k) {
        Matrix4x4d turned = start;
        view.setModelMatrix(turned);
        sceneRotateModelViewAbout(scene, 0, 0, 1.5, AxisY, 10.0 * ((first + k) % 36));
        view.requestRender();
        QElapsedTimer timer;
        timer.start();
        view.repaint();
        const double frameMs = timer.nsecsElapsed() / 1e6;
        if (k == 0 && !save.empty()) {
            const QImage grab = view.grab().toImage().convertToFormat(QImage::Format_RGB888);
            FILE *f = std::fopen(save.c_str(), "wb");
            if (!f)
                return failedCell;
            std::fprintf(f, "P6\n%d %d\n255\n", grab.width(), grab.height());
            for (int y = 0; y < grab.height(); ++y)
                std::fwrite(grab.constScanLine(y), 1, size_t(grab.width()) * 3, f);
            if (std::fclose(f) != 0)
                return failedCell;
        }
        timer.restart();
        const EngineStatus rendered = sceneRender(scene);
        const double engineMs = timer.nsecsElapsed() / 1e6;
        if (rendered != EngineOk) {
            std::fprintf(stderr, "the engine frame failed (%d)\n", int(rendered));
            return failedCell;
        }
        // The same GL pass again and a repaint that finds nothing to render.
        timer.restart();
        view.drawGlInput(view.ownBuffer());
        const double glMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        view.repaint();
        const double paintMs = timer.nsecsElapsed() / 1e6;
        if (k > 0) {
            frameTimes.push_back(frameMs);
            engineTimes.push_back(engineMs);
            restTimes.push_back(glMs + paintMs);
            glTimes.push_back(glMs);
            paintTimes.push_back(paintMs);
        }
    }
    return {median(frameTimes), median(engineTimes), median(restTimes), median(glTimes), median(paintTimes)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int frames = 36;
    bool serving = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write-volume") && i + 1 < argc) {
            if (!writeBenchVolume(argv[++i])) {
                std::fprintf(stderr, "cannot write the volume\n");
                return 1;
            }
        } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = std::max(2, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--serve")) {
            serving = true;
        }
    }
    std::unique_ptr<VolumeModel> model = benchModel();
    if (!model) {
        std::fprintf(stderr, "cannot build the volume\n");
        return 1;
    }
    if (serving) {
        std::vector<uint16_t> held(size_t(benchNx) * benchNy * benchNz);
        if (volumeReadVoxels(model->volume(), held.data(), PixelUInt16) != EngineOk) {
            std::fprintf(stderr, "cannot read the volume back\n");
            return 1;
        }
        std::printf("checksum %" PRIu64 "\n", volumeChecksum(held));
        std::fflush(stdout);
        char line[4096];
        while (std::fgets(line, sizeof line, stdin)) {
            char workload[16], mode[16], path[4000];
            int size = 0, threads = 0, first = 0, count = 0;
            CellTimes t = failedCell;
            if (std::sscanf(line, "%15s %d %15s %d %d %d %3999s", workload, &size, mode, &threads, &first, &count,
                            path) == 7 &&
                size == 512 && threads >= 1 && count >= 1 &&
                (!std::strcmp(mode, "unshaded") || !std::strcmp(mode, "shaded") || !std::strcmp(mode, "mip")))
                t = runCell(model.get(), !std::strcmp(workload, "soft") ? WorkloadSoft : WorkloadBone, mode, threads,
                            first, count, std::strcmp(path, "-") ? path : "");
            if (t.frame < 0)
                std::printf("error bad request, view not shown, frame failed or not saved\n");
            else
                std::printf("%.3f %.3f %.3f %.3f %.3f\n", t.frame, t.engine, t.rest, t.gl, t.paint);
            std::fflush(stdout);
        }
        return 0;
    }
    const int all = int(std::thread::hardware_concurrency());
    std::printf("workload size mode threads frame_ms engine_ms rest_ms gl_ms paint_ms\n");
    for (int workload : {WorkloadBone, WorkloadSoft})
        for (const char *mode : {"unshaded", "shaded", "mip"})
            for (int threads : {1, 8, all}) {
                const CellTimes t = runCell(model.get(), workload, mode, threads, 0, frames - 1, "");
                std::printf("%s 512 %s %d %.2f %.2f %.2f %.2f %.2f\n", workloadName(workload), mode, threads, t.frame,
                            t.engine, t.rest, t.gl, t.paint);
                std::fflush(stdout);
            }
    return 0;
}
