// The linked slice views on the 512 x 512 x 300 CT-like volume of the slice benchmarks, with a
// UV sphere of about 1,000,000 triangles (radius 120 mm) at the volume's centre as the scene's
// only model:
//  - BM_ContourCut/plane:0|1|2: MeshGeometry::intersectPlane of the sphere on the axial,
//    coronal or sagittal slice plane near the centre, the cut alone (the peer comparison takes
//    the axial one);
//  - BM_ContourPaint/plane:0|1|2: the contour paint tool's whole overlay pass on that plane (the
//    cut, the segments mapped to widget pixels and drawn into a 512 x 512 image);
//  - BM_CrossingPointDrag/meshes:0|1: one step of a crossing-point drag in the axial view of the
//    navigation panel (views of 512 x 512 pixels): the pointer's move, the coronal and sagittal
//    planes moved through it and re-rendered, all three views repainted; without and with the
//    sphere's contours.
// With ZX_CONTOUR_DATA set to a folder, the sphere (float32 positions, int32 triangles) and the
// plane (four doubles a, b, c, d of a x + b y + c z = d) are written there for the peer script
// bench/volumeview/panel/compare_vtk_contours.sh.

#include "bench/volumeview/ViewBenchSupport.h"
#include "gl/GLSLState.h"
#include "mesh/MeshReaders.h"
#include "mesh/gl/MeshGeometry.h"
#include "presets/BuiltinPresets.h"
#include "project/records/ProjectStructure.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"
#include "tests/mesh/MeshFixtures.h"
#include "tests/support/VolumeTestModels.h"
#include "volumeview/MPROrthoPaintTool.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/panel/MPRMeshPaintTool.h"
#include "volumeview/panel/MPRNavigationPanel.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr int sphereRings = 708;
constexpr int sphereSegments = 708;
constexpr double sphereRadius = 120.0;

VolumeModel *g_model = nullptr;
Scene *g_scene = nullptr;

MeshData sphereAt(const QVector3D &centre)
{
    const meshfixtures::Shape s = meshfixtures::uvSphere(sphereRadius, sphereRings, sphereSegments, centre.x(),
                                                         centre.y(), centre.z());
    MeshData mesh;
    for (int i = 0; i < s.vertexCount(); ++i)
        mesh.positions.append(QVector3D(float(s.vertices[3 * i]), float(s.vertices[3 * i + 1]), float(s.vertices[3 * i + 2])));
    for (int index : s.triangles)
        mesh.indices.append(unsigned(index));
    return mesh;
}

// An axial slice view of the volume with the scene and the contour tool, its plane a little off
// the volume's centre so that no vertex lies on it.
struct ContourView {
    MPRRenderView view;
    MPRMeshPaintTool *tool = new MPRMeshPaintTool();

    explicit ContourView(int plane = 0)
    {
        view.setInfoOverlayVisible(false);
        view.resize(512, 512);
        view.setLayerCount(1);
        view.setVolumeModel(g_model, nullptr, 0);
        view.resetModelMatrix();
        Matrix4x4d rx, ry;
        matrixRotation(&rx, MatrixAxisX, -M_PI / 2.0);
        matrixRotation(&ry, MatrixAxisY, -M_PI / 2.0);
        view.setModelMatrix(plane == 0 ? Matrix4x4d() : plane == 1 ? rx : ry * rx);
        view.setSceneModels(g_scene);
        view.addPaintTool(tool);
        view.show();
        QApplication::processEvents();
        view.navigateToModelPoint(QVector3D(0.0f, 0.0f, 0.0013f));
    }
    QMatrix4x4 meshToVoxel() const
    {
        Matrix4x4d toVoxel;
        g_model->inverseModelMatrix(toVoxel);
        return toVoxel.toQMatrix4x4() * (g_scene->segmentationMatrix(0) * g_scene->meshMatrix(0));
    }
};

void BM_ContourCut(benchmark::State &state)
{
    ContourView contour(int(state.range(0)));
    double plane[4];
    if (!contour.tool->meshPlane(0, contour.meshToVoxel(), plane)) {
        state.SkipWithError("no plane");
        return;
    }
    const MeshGeometry *geometry = g_scene->model(0)->geometry();
    int segments = 0;
    for (auto _ : state) {
        QVector<QPair<int, int>> tags;
        const QVector<ContourSegment> cut = geometry->intersectPlane(plane, &tags, 1);
        segments = cut.size();
        benchmark::DoNotOptimize(cut.constData());
    }
    state.counters["segments"] = segments;
}

void BM_ContourPaint(benchmark::State &state)
{
    ContourView contour(int(state.range(0)));
    QImage image(contour.view.size(), QImage::Format_ARGB32_Premultiplied);
    bool drawn = false;
    for (auto _ : state) {
        QPainter painter(&image);
        ToolViewContext context = contour.view.toolViewContext();
        drawn = contour.tool->paintOverlay(context, &painter);
    }
    if (!drawn)
        state.SkipWithError("nothing was drawn");
}

void BM_CrossingPointDrag(benchmark::State &state)
{
    MPRNavigationPanel panel(state.range(0) ? g_scene : nullptr, nullptr);
    panel.resize(520, 3 * 512 + 3 * 40);
    panel.show();
    QApplication::processEvents();
    panel.setVolumeModel(g_model);
    // The planes a series of identity orientation gets.
    Matrix4x4d rx, ry;
    matrixRotation(&rx, MatrixAxisX, -M_PI / 2.0);
    matrixRotation(&ry, MatrixAxisY, -M_PI / 2.0);
    const QVector<MPRRenderView *> views = panel.renderViews();
    views[0]->setModelMatrix(Matrix4x4d());
    views[1]->setModelMatrix(rx);
    views[2]->setModelMatrix(ry * rx);
    panel.setWindowLevel(WindowLevel(1040.0f, 800.0f, 0.0f));
    for (MPRRenderView *view : views)
        view->renderNow();
    QApplication::processEvents();
    MPRRenderView *axial = views[0];
    QPoint position(axial->width() / 2 + 40, axial->height() / 2 + 40);
    {
        QMouseEvent press(QEvent::MouseButtonPress, position, axial->mapToGlobal(position), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(axial, &press);
    }
    auto *tool = static_cast<MPROrthoPaintTool *>(panel.orthoPaintTools().at(0));
    if (tool->state() != MPROrthoPaintTool::MovingCentre) {
        state.SkipWithError("the press did not grab the crossing point");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        position += QPoint((step % 20) < 10 ? 3 : -3, ((step + 1) % 14) < 7 ? 2 : -2);
        ++step;
        QMouseEvent move(QEvent::MouseMove, position, axial->mapToGlobal(position), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(axial, &move);
        // The moved views re-render on their pending update.
        QApplication::processEvents();
    }
    QMouseEvent release(QEvent::MouseButtonRelease, position, axial->mapToGlobal(position), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(axial, &release);
    state.SetLabel(state.range(0) ? "with the sphere's contours" : "no meshes");
}

void writeContourData(const QString &folder, const MeshData &mesh)
{
    ContourView contour;
    double plane[4];
    contour.tool->meshPlane(0, contour.meshToVoxel(), plane);
    QFile positions(folder + "/positions.f32");
    QFile triangles(folder + "/triangles.i32");
    QFile planeFile(folder + "/plane.f64");
    if (!positions.open(QIODevice::WriteOnly) || !triangles.open(QIODevice::WriteOnly) ||
        !planeFile.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write the peer's data into %s\n", qPrintable(folder));
        return;
    }
    positions.write(reinterpret_cast<const char *>(mesh.positions.constData()), mesh.positions.size() * 12);
    triangles.write(reinterpret_cast<const char *>(mesh.indices.constData()), mesh.indices.size() * 4);
    planeFile.write(reinterpret_cast<const char *>(plane), sizeof plane);
}

} // namespace

BENCHMARK(BM_ContourCut)->ArgName("plane")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContourPaint)->ArgName("plane")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossingPointDrag)->ArgName("meshes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const GLSLResult started = GLSL::initialize();
    if (started.code != 0) {
        std::fprintf(stderr, "GL start-up failed: %s\n", qPrintable(started.message));
        return 1;
    }
    // The volume as the application loads it: 16-bit DICOM slices of slope 1 and intercept 0.
    zxtest::VolumeSeriesPlan plan;
    plan.columns = benchNx;
    plan.rows = benchNy;
    plan.rescale = [](int) { return qMakePair(1.0, 0.0); };
    for (int z = 0; z < benchNz; ++z)
        plan.positions << double(z);
    const std::vector<uint16_t> &values = benchSlices();
    plan.value = [&values](int x, int y, int z) { return int(values[size_t(x) + size_t(benchNx) * (y + size_t(benchNy) * z)]); };
    std::unique_ptr<zxtest::LoadedVolume> loaded = zxtest::loadVolumeSeries(plan);
    g_model = loaded->model();
    if (!g_model || !loaded->errorText.isEmpty()) {
        std::fprintf(stderr, "cannot load the volume: %s\n", qPrintable(loaded->errorText));
        return 1;
    }
    GLSL::makeCurrent();
    {
        Scene scene;
        const QVector3D centre = g_model->modelMatrix().mapPoint(
            QVector3D((benchNx - 1) / 2.0f, (benchNy - 1) / 2.0f, (benchNz - 1) / 2.0f));
        const MeshData mesh = sphereAt(centre);
        ProjectStructure structure;
        structure.name = QStringLiteral("Sphere");
        structure.color = QColor(208, 90, 70);
        scene.addModel(mesh, {QStringLiteral("sphere"), structure}, QStringLiteral("1"), QMatrix4x4());
        g_scene = &scene;
        std::printf("triangles %d\n", mesh.indices.size() / 3);
        const QString folder = qEnvironmentVariable("ZX_CONTOUR_DATA");
        if (!folder.isEmpty())
            writeContourData(folder, mesh);
        benchmark::RunSpecifiedBenchmarks();
        g_scene = nullptr;
    }
    GLSL::doneCurrent();
    GLSL::shutdown();
    return 0;
}
