// One frame's layout of the marker labels in a shown scene view, against the number of markers
// (1, 10, 100): the labels are sorted by angle, pushed out of the silhouette of a sphere and
// spaced from each other, which is quadratic in their number. BM_MarkerLayout times the layout
// alone (the silhouette mask read back once, as a frame does); BM_MarkerFrame a whole repaint of
// the view with the same markers, for the share the layout takes of a frame. Needs an X display.

#include "bench/scene/SceneBenchSupport.h"
#include "project/records/ProjectStructure.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/tools/Markers.h"

#include <cmath>
#include <memory>

namespace {

constexpr int Rings = 40;
constexpr int Segments = 80;
constexpr float Radius = 20;

QVector3D spherePoint(double theta, double phi)
{
    return QVector3D(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                     float(std::cos(theta)));
}

// A UV sphere about the origin; the rings at the poles are points, and the triangles that would
// have two corners there are left out.
MeshData sphere()
{
    MeshData mesh;
    const double pi = 3.14159265358979323846;
    for (int r = 0; r <= Rings; ++r)
        for (int s = 0; s < Segments; ++s)
            mesh.positions.append(spherePoint(pi * r / Rings, 2 * pi * s / Segments) * Radius);
    const auto at = [](int ring, int s) { return unsigned(ring * Segments + s % Segments); };
    for (int r = 0; r < Rings; ++r)
        for (int s = 0; s < Segments; ++s) {
            if (r > 0)
                mesh.indices << at(r, s) << at(r + 1, s) << at(r, s + 1);
            if (r < Rings - 1)
                mesh.indices << at(r, s + 1) << at(r + 1, s) << at(r + 1, s + 1);
        }
    return mesh;
}

Render *g_view = nullptr;
Markers *g_markers = nullptr;

// n markers on the half of the sphere that faces the camera, spread by the golden angle.
void placeMarkers(int n)
{
    QVector<SceneMarker> &markers = g_view->scene()->markers();
    markers.clear();
    for (int i = 0; i < n; ++i) {
        const double z = 0.2 + 0.8 * (i + 0.5) / n;
        const double phi = 2.399963229728653 * i;
        const double rho = std::sqrt(1 - z * z);
        const QVector3D normal(float(rho * std::cos(phi)), float(rho * std::sin(phi)), float(z));
        markers.append({normal * Radius, QStringLiteral("Marker #%1").arg(i + 1, 2, 10, QLatin1Char('0')), normal});
    }
    g_markers->clearLabels();
    // A frame renders the silhouette the layout reads.
    g_view->grabFramebuffer();
}

void BM_MarkerLayout(benchmark::State &state)
{
    placeMarkers(int(state.range(0)));
    GLSL::makeCurrent();
    for (auto _ : state) {
        g_markers->layoutLabels();
        benchmark::DoNotOptimize(g_markers->labels().constData());
    }
    GLSL::doneCurrent();
    state.counters["labels"] = double(g_markers->labels().size());
}

void BM_MarkerFrame(benchmark::State &state)
{
    placeMarkers(int(state.range(0)));
    for (auto _ : state) {
        const QImage frame = g_view->grabFramebuffer();
        benchmark::DoNotOptimize(frame.constBits());
    }
}

BENCHMARK(BM_MarkerLayout)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerFrame)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return scenebench::runWithGL(argc, argv, [] {
        auto view = std::make_unique<Render>();
        view->resize(800, 600);
        view->show();
        QApplication::processEvents();
        Scene *scene = view->scene();
        GLSL::makeCurrent();
        ProjectStructure structure;
        structure.name = QStringLiteral("Sphere");
        scene->addModel(sphere(), {QStringLiteral("sphere"), structure}, QStringLiteral("1"), QMatrix4x4());
        GLSL::doneCurrent();
        scene->clipBoxMin() = QVector3D(-100, -100, -100);
        scene->clipBoxMax() = QVector3D(100, 100, 100);
        scene->camera().setPosition(QVector3D(0, 0, 150));
        g_view = view.get();
        g_markers = dynamic_cast<Markers *>(view->toolById(7));
        if (!g_markers) {
            std::fprintf(stderr, "the view has no markers tool\n");
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        g_view = nullptr;
        g_markers = nullptr;
        return 0;
    });
}
