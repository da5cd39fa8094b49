// The scalpel against the triangle count of the model it cuts (UV spheres of radius 50 with about
// 0.1, 0.3 and 1 million triangles): building the sheet (which reads the model back from the
// GPU), one bending move and one trimming move of the pointer, and "Scalpel: execute" (the cut of
// the model into two labelled pieces). The moves must stay under 50 ms at every size, so that the
// view keeps 20 frames per second while the user bends and trims.

#include "bench/scene/SceneBenchSupport.h"
#include "mesh/SceneGeometry.h"
#include "project/records/ProjectStructure.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/tools/Knife.h"

#include <cmath>

namespace {

// Rings and segments for about 0.1, 0.3 and 1 million triangles.
int ringsFor(int64_t triangles)
{
    return int(std::lround(std::sqrt(double(triangles) / 2))) + 1;
}

// The sheet's plane: through the sphere, off its vertices.
const QVector4D cutPlane(QVector3D(0.3f, 0.1f, 1).normalized(), 3.3f);

Render *g_view = nullptr;
Knife *g_knife = nullptr;
int g_triangles = 0;

// The view with one sphere of the size asked for, seen at a slant so that the pointer moves the
// brush along the sheet's normal.
void prepare(int64_t triangles)
{
    Scene *scene = g_view->scene();
    static int64_t current = -1;
    if (current == triangles && scene->count() == 1)
        return;
    GLSL::makeCurrent();
    scene->clear();
    const MeshData mesh = scenebench::uvSphere(ringsFor(triangles), ringsFor(triangles));
    ProjectStructure structure;
    structure.name = QStringLiteral("Sphere");
    scene->addModel(mesh, {QStringLiteral("sphere"), structure}, QStringLiteral("1"), QMatrix4x4());
    scene->clipBoxMin() = QVector3D(-1000, -1000, -1000);
    scene->clipBoxMax() = QVector3D(1000, 1000, 1000);
    scene->setViewport(1, 800, 600);
    scene->camera().setPosition(QVector3D(0, 0, 300));
    scene->transform().setRotation(QQuaternion::fromAxisAndAngle(1, 0, 0, -50));
    GLSL::doneCurrent();
    current = triangles;
    g_triangles = mesh.indices.size() / 3;
}

QVector2D screenOf(const QVector3D &scenePoint)
{
    Scene *scene = g_view->scene();
    QVector2D screen;
    scene->camera().projectPoint(scene->transform().matrix().map(scenePoint), screen);
    return screen;
}

QVector3D onPlane(Knife::Surface *surface, const QVector2D &uv)
{
    QVector3D o, a1, a2;
    planeFrame(surface->plane(), &o, &a1, &a2);
    return o + a1 * uv.x() + a2 * uv.y();
}

void setTriangles(benchmark::State &state)
{
    state.counters["triangles"] = g_triangles;
}

void BM_BuildSheet(benchmark::State &state)
{
    prepare(state.range(0));
    const int id = g_view->scene()->modelId(0);
    for (auto _ : state)
        g_knife->surface()->build(cutPlane, id);
    state.counters["sheet_vertices"] = g_knife->surface()->vertices().size();
    setTriangles(state);
}

void BM_BendMove(benchmark::State &state)
{
    prepare(state.range(0));
    Knife::Surface *surface = g_knife->surface();
    surface->build(cutPlane, g_view->scene()->modelId(0));
    surface->setRadius(15);
    const QVector2D middle = (surface->minimum() + surface->maximum()) / 2;
    const QVector2D at = screenOf(onPlane(surface, middle));
    if (!surface->hitBrush(at)) {
        state.SkipWithError("the brush misses the sheet");
        return;
    }
    // Up and down by a few pixels, as a pointer drags.
    int step = 0;
    for (auto _ : state)
        surface->deform(at + QVector2D(0, (step++ % 2) ? 0.0f : -4.0f));
    setTriangles(state);
}

void BM_TrimMove(benchmark::State &state)
{
    prepare(state.range(0));
    Knife::Surface *surface = g_knife->surface();
    surface->build(cutPlane, g_view->scene()->modelId(0));
    const QVector2D lo = surface->minimum(), cell = surface->cellSize();
    if (!surface->hitCorner(screenOf(onPlane(surface, lo)))) {
        state.SkipWithError("the corner is not hovered");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const float shift = (step++ % 2) ? 0.3f : 1.6f;
        surface->dragCorner(screenOf(onPlane(surface, lo + cell * shift)));
    }
    state.counters["sheet_vertices"] = surface->vertices().size();
    setTriangles(state);
}

void BM_Execute(benchmark::State &state)
{
    prepare(state.range(0));
    Scene *scene = g_view->scene();
    for (auto _ : state) {
        state.PauseTiming();
        prepare(state.range(0));
        g_knife->surface()->build(cutPlane, scene->modelId(0));
        state.ResumeTiming();
        g_knife->execute();
        state.PauseTiming();
        if (scene->count() != 2 || g_knife->labels()->labels().size() != 2) {
            state.SkipWithError("the sphere was not cut in two");
            break;
        }
        // Back to the whole sphere for the next round; the models come back into GL buffers.
        GLSL::makeCurrent();
        g_view->undo();
        g_view->undo();
        GLSL::doneCurrent();
        state.ResumeTiming();
    }
    setTriangles(state);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t n : {100000, 300000, 1000000})
        b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BuildSheet)->Apply(sizes);
BENCHMARK(BM_BendMove)->Apply(sizes);
BENCHMARK(BM_TrimMove)->Apply(sizes);
BENCHMARK(BM_Execute)->Apply(sizes)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return scenebench::runWithGL(argc, argv, [] {
        Render view;
        g_view = &view;
        g_knife = dynamic_cast<Knife *>(view.toolById(4));
        if (!g_knife) {
            std::fprintf(stderr, "the view has no scalpel\n");
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        g_view = nullptr;
        g_knife = nullptr;
        return 0;
    });
}
