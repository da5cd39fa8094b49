// Picking 10,000 rays against one model of about 500,000 triangles through the model's octree.
// With ZX_PICK_DATA set to a folder, the mesh and the rays are also written there (raw float32
// positions, int32 triangles, float32 origin and direction per ray) for the peer script
// bench/scene/compare_vtk_picking.sh, which times VTK's vtkCellLocator on the same data.

#include "bench/scene/SceneBenchSupport.h"
#include "project/records/ProjectStructure.h"
#include "scene/Scene.h"

#include <QFile>

namespace {

constexpr int RayCount = 10000;
constexpr int Rings = 500;
constexpr int Segments = 500;

struct Ray {
    QVector3D origin;
    QVector3D direction;
};

// Seeded rays from a sphere of radius 200 towards points within 60 of the centre: most hit,
// some miss.
QVector<Ray> rays()
{
    quint32 x = 12345;
    const auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return float(x) / 4294967296.0f * 2.0f - 1.0f;
    };
    QVector<Ray> out;
    while (out.size() < RayCount) {
        const QVector3D from(next(), next(), next());
        if (from.lengthSquared() < 0.01f || from.lengthSquared() > 1.0f)
            continue;
        const QVector3D origin = from.normalized() * 200.0f;
        const QVector3D target(next() * 60, next() * 60, next() * 60);
        out.append({origin, (target - origin).normalized()});
    }
    return out;
}

void writeData(const QString &folder, const MeshData &mesh, const QVector<Ray> &rays)
{
    QFile positions(folder + "/positions.f32");
    positions.open(QIODevice::WriteOnly);
    positions.write(reinterpret_cast<const char *>(mesh.positions.constData()), mesh.positions.size() * 12);
    QFile triangles(folder + "/triangles.i32");
    triangles.open(QIODevice::WriteOnly);
    triangles.write(reinterpret_cast<const char *>(mesh.indices.constData()), mesh.indices.size() * 4);
    QFile out(folder + "/rays.f32");
    out.open(QIODevice::WriteOnly);
    for (const Ray &ray : rays) {
        const float values[6] = {ray.origin.x(), ray.origin.y(), ray.origin.z(),
                                 ray.direction.x(), ray.direction.y(), ray.direction.z()};
        out.write(reinterpret_cast<const char *>(values), sizeof values);
    }
}

Scene *g_scene = nullptr;
QVector<Ray> g_rays;

void BM_PickRays(benchmark::State &state)
{
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Ray &ray : g_rays) {
            ScenePick pick;
            hits += g_scene->pickRay(ray.origin, ray.direction, pick) ? 1 : 0;
        }
    }
    state.counters["hits"] = hits;
    state.counters["rays_per_second"] = benchmark::Counter(double(state.iterations()) * RayCount, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PickRays)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return scenebench::runWithGL(argc, argv, [] {
        GLSL::makeCurrent();
        {
            Scene scene;
            const MeshData mesh = scenebench::uvSphere(Rings, Segments);
            ProjectStructure structure;
            structure.name = QStringLiteral("Sphere");
            scene.addModel(mesh, {QStringLiteral("sphere"), structure}, QStringLiteral("1"), QMatrix4x4());
            scene.clipBoxMin() = QVector3D(-1000, -1000, -1000);
            scene.clipBoxMax() = QVector3D(1000, 1000, 1000);
            g_scene = &scene;
            g_rays = rays();
            const QString folder = qEnvironmentVariable("ZX_PICK_DATA");
            if (!folder.isEmpty())
                writeData(folder, mesh, g_rays);
            std::printf("triangles %d\n", mesh.indices.size() / 3);
            benchmark::RunSpecifiedBenchmarks();
            g_scene = nullptr;
        }
        GLSL::doneCurrent();
        return 0;
    });
}
