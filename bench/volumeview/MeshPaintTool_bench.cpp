// The 3-D volume view's frame with a sphere mesh drawn by the mesh painter into the volume
// rendering: the 512 x 512 x 300 CT-like volume at 512 x 512 pixels, unshaded, all threads,
// azimuths 10 degrees apart, a sphere of radius 100 voxels about the volume centre with 50 k,
// 500 k and 2 M triangles. A frame is the view's repaint: the GL pass that draws the mesh, its
// colour and depth read back, the engine render that composites them, the painting of the image.
// Prints "triangles frame_ms gl_ms engine_ms" (medians after the first frame): the whole frame,
// and apart from it the GL pass with its read-back and the engine render alone.

#include "bench/volumeview/ViewBenchSupport.h"
#include "gl/GLSLState.h"
#include "mesh/MeshReaders.h"
#include "project/records/ProjectStructure.h"
#include "scene/Scene.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/panel/MeshPaintTool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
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

// A latitude-longitude sphere of 2 x rings x segments triangles (the caps' fans counted as
// quads' halves, as the peer's sphere source counts them).
MeshData sphere(const QVector3D &centre, float radius, int rings, int segments)
{
    MeshData mesh;
    for (int r = 0; r <= rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2.0 * M_PI * s / segments;
            mesh.positions << centre + radius * QVector3D(float(std::sin(theta) * std::cos(phi)),
                                                          float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)));
        }
    }
    const auto at = [segments](int r, int s) { return unsigned(r * segments + s % segments); };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // Clockwise seen from outside, as the scene's meshes wind.
            mesh.indices << at(r, s) << at(r, s + 1) << at(r + 1, s);
            mesh.indices << at(r, s + 1) << at(r + 1, s + 1) << at(r + 1, s);
        }
    return mesh;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int frames = 12;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(2, std::atoi(argv[++i]));
    const GLSLResult gl = GLSL::initialize();
    if (gl.code != 0) {
        std::fprintf(stderr, "no GL: %s\n", qPrintable(gl.message));
        return 1;
    }
    std::unique_ptr<VolumeModel> model = benchModel();
    if (!model) {
        std::fprintf(stderr, "cannot build the volume\n");
        return 1;
    }
    QThreadPool::globalInstance()->setMaxThreadCount(int(std::thread::hardware_concurrency()));
    std::printf("triangles frame_ms gl_ms engine_ms\n");
    const QVector3D centre(0.5f * (benchNx - 1), 0.5f * (benchNy - 1), 0.5f * (benchNz - 1));
    // rings x segments: 2 x 125 x 200 = 50 k, 2 x 400 x 625 = 500 k, 2 x 1000 x 1000 = 2 M.
    for (const auto &grid : {std::pair<int, int>(125, 200), std::pair<int, int>(400, 625), std::pair<int, int>(1000, 1000)}) {
        Scene scene;
        ProjectStructure structure;
        structure.name = QStringLiteral("Sphere");
        structure.color = QColor(220, 120, 90);
        structure.alpha = 255;
        GLSL::makeCurrent();
        scene.addModel(sphere(centre, 100.0f, grid.first, grid.second), qMakePair(QStringLiteral("sphere"), structure),
                       QStringLiteral("1.2.3"), QMatrix4x4());
        GLSL::doneCurrent();
        BenchView view(&scene, nullptr, nullptr, ProjectionOrthographic);
        view.setInfoOverlayVisible(false);
        view.resize(512, 512);
        view.setLayerCount(1);
        view.setVolumeModel(model.get(), nullptr, 0);
        view.resetModelMatrix();
        RenderScene *engine = view.engineScene();
        ctTransferFunction(engine, 0);
        sceneSetLight(engine, LightNone, 0, 0, 1);
        auto *painter = new MeshPaintTool({model.get()});
        view.addPaintTool(painter);
        view.show();
        QApplication::processEvents();
        Matrix4x4d start;
        view.modelMatrix(start);
        std::vector<double> frameTimes, glTimes, engineTimes;
        for (int f = 0; f < frames; ++f) {
            view.setModelMatrix(start);
            sceneRotateModelViewAbout(engine, 0, 0, 1.5, AxisY, 10.0 * (f % 36));
            view.requestRender();
            QElapsedTimer timer;
            timer.start();
            view.repaint();
            const double frameMs = timer.nsecsElapsed() / 1e6;
            timer.restart();
            view.drawGlInput(view.ownBuffer());
            const double glMs = timer.nsecsElapsed() / 1e6;
            timer.restart();
            sceneRender(engine);
            const double engineMs = timer.nsecsElapsed() / 1e6;
            if (f > 0) {
                frameTimes.push_back(frameMs);
                glTimes.push_back(glMs);
                engineTimes.push_back(engineMs);
            }
        }
        std::printf("%d %.2f %.2f %.2f\n", 2 * grid.first * grid.second, median(frameTimes), median(glTimes),
                    median(engineTimes));
        std::fflush(stdout);
    }
    GLSL::shutdown();
    return 0;
}
