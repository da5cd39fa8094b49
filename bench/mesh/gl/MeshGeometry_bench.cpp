// Loading one structure as a project does: readPlyMesh of a 1,000,000-triangle mesh.ply, then
// MeshGeometry::setData with computed normals (GL upload, CPU copy, octree, bounds, volume).
// Needs an X display (xvfb-run -a).

#include "mesh/MeshReaders.h"
#include "mesh/gl/MeshGeometry.h"
#include "tests/mesh/MeshFixtures.h"
#include "tests/mesh/PlyTestFiles.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <benchmark/benchmark.h>

namespace {

// The bytes of a torus with 2 x 1000 x 500 = 1,000,000 triangles, made in memory on the first call
// and shared by both benchmarks, so no disk access is timed.
const QByteArray &plyFile()
{
    static const QByteArray bytes = [] {
        const meshfixtures::Shape s = meshfixtures::torus(50, 20, 1000, 500);
        QVector<QVector3D> positions;
        for (int i = 0; i < s.vertexCount(); ++i)
            positions.append(QVector3D(float(s.vertices[3 * i]), float(s.vertices[3 * i + 1]), float(s.vertices[3 * i + 2])));
        QVector<unsigned> indices(s.triangles.begin(), s.triangles.end());
        return plytest::projectPly(positions, indices, QVector<QColor>(positions.size(), QColor(200, 80, 60)));
    }();
    return bytes;
}

void BM_ReadPlyMesh(benchmark::State &state)
{
    const QByteArray &bytes = plyFile();
    for (auto _ : state) {
        // A new buffer for each round starts reading at byte 0; one kept across rounds would
        // already stand at its end. Setting the data copies no bytes, since QByteArray shares
        // them.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        MeshData data;
        if (!readPlyMesh(&buffer, &data))
            state.SkipWithError("readPlyMesh failed");
        benchmark::DoNotOptimize(data.indices.data());
    }
    state.counters["MB"] = bytes.size() / 1e6;
}

void BM_MeshGeometrySetData(benchmark::State &state)
{
    // The file is parsed once, before the loop, so that only the work on the geometry is timed.
    QBuffer buffer;
    buffer.setData(plyFile());
    buffer.open(QIODevice::ReadOnly);
    MeshData data;
    readPlyMesh(&buffer, &data);
    for (auto _ : state) {
        // The geometry lives for one round, so its construction and release are part of the time.
        // 12 below is the size in bytes of one QVector3D, three floats.
        MeshGeometry geometry;
        geometry.setData(data.positions.constData(), data.positions.size(), 12, 0, nullptr, 0, 0,
                         data.indices.constData(), data.indices.size(), true, QMatrix4x4());
        if (!geometry.octree())
            state.SkipWithError("no octree");
        benchmark::DoNotOptimize(geometry.volume());
    }
    state.counters["triangles"] = data.indices.size() / 3;
}

} // namespace

BENCHMARK(BM_ReadPlyMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshGeometrySetData)->Unit(benchmark::kMillisecond);

// The GL context is made current before any benchmark runs and stays so until the last has ended,
// because setData uploads to GL. Without a context the program ends with 1 and measures nothing.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        fprintf(stderr, "no GL context (run under xvfb-run -a)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    context.doneCurrent();
    return 0;
}
