// Building and linking a closed mesh of one million triangles, in one call and in the
// incremental order that the scene's GL meshes use.

#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <benchmark/benchmark.h>

namespace {

// Built on the first call and kept for the whole run. Both benchmarks call it ahead of their timed
// loop, so making the sphere is in neither time. 2 x 1000 x (501 - 1) gives the 1,000,000
// triangles.
const meshfixtures::Shape &sphere()
{
    static const meshfixtures::Shape s = meshfixtures::uvSphere(50, 501, 1000);  // 1,000,000 triangles
    return s;
}

void BM_CreateMeshOneCall(benchmark::State &state)
{
    const auto &s = sphere();
    for (auto _ : state) {
        TriMesh *m = createMesh(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0,
                                s.triangleCount(), nullptr);
        if (!m)
            state.SkipWithError("createMesh failed");
        benchmark::DoNotOptimize(m);
        freeMesh(m);
    }
    state.counters["triangles"] = s.triangleCount();
}

void BM_CreateMeshIncremental(benchmark::State &state)
{
    const auto &s = sphere();
    for (auto _ : state) {
        TriMesh *m = createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr);
        // The vertices go into the empty mesh in array order, because the triangle indices below
        // count from 0 in that same array.
        for (int i = 0; i < s.vertexCount(); ++i)
            addMeshVertex(m, s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]);
        for (int t = 0; t < s.triangleCount(); ++t)
            addMeshTriangle(m, s.triangles[3 * t], s.triangles[3 * t + 1], s.triangles[3 * t + 2]);
        if (!linkMeshTriangles(m, 0))
            state.SkipWithError("linking failed");
        // In a closed mesh each triangle has three edges and each edge belongs to two triangles,
        // so 1,000,000 triangles need room for 1,500,000 edges.
        reserveMeshEdges(m, m->triangleCount * 3 / 2);
        buildMeshEdges(m);
        computeMeshNormals(m);
        computeMeshBounds(m);
        benchmark::DoNotOptimize(m);
        freeMesh(m);
    }
    state.counters["triangles"] = s.triangleCount();
}

} // namespace

BENCHMARK(BM_CreateMeshOneCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateMeshIncremental)->Unit(benchmark::kMillisecond);
