// The triangle octree of a closed mesh of one million triangles: building it, then 10,000
// ray picks (the scene's class 1) and 10,000 plane walks over it.

#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// Times building a torus octree and walking it along random rays and planes. Each benchmark makes
// and frees its own mesh, while the source shape is generated once and kept. The two walks count
// the items in the leaves they reach and test no triangles, so they measure the traversal alone.
TriMesh *torusMesh()
{
    static const meshfixtures::Shape s = meshfixtures::torus(50, 20, 1000, 500);  // 1,000,000 triangles
    return createMesh(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(), nullptr);
}

void BM_BuildTriangleOctree(benchmark::State &state)
{
    TriMesh *m = torusMesh();
    for (auto _ : state) {
        if (!buildMeshOctree(m, 0))
            state.SkipWithError("buildMeshOctree failed");
    }
    state.counters["triangles"] = m->triangleCount;
    freeMesh(m);
}

void BM_RayPicks(benchmark::State &state)
{
    TriMesh *m = torusMesh();
    buildMeshOctree(m, 0);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-80, 80);
    OctreeTraversalFrame frames[OctreeMaxFrames];
    long long items = 0;
    for (auto _ : state) {
        for (int q = 0; q < 10000; ++q) {
            // Rays run downwards from z = 100 to z = -100, starting within 80 of the axis in x and
            // y and ending within 16 (80 * 0.2). The generator carries on between iterations, so
            // each pass draws new rays, and drawing them is part of the timing.
            const double start[3] = {u(rng), u(rng), 100}, end[3] = {u(rng) * 0.2, u(rng) * 0.2, -100};
            int top = beginOctreeTraversal(m->triangleOctree, frames), k;
            // frames is the traversal's stack. Each call returns the frame index of the next leaf,
            // or a negative number when none is left; continuing from k - 1 drops that leaf and
            // resumes with the frames below it.
            while ((k = nextOctreeLeafOnRay(frames, top, start, end, 1)) >= 0) {
                items += octreeFrameList(&frames[k])->count;
                top = k - 1;
            }
        }
    }
    state.counters["items/query"] = double(items) / (10000.0 * state.iterations());
    freeMesh(m);
}

void BM_PlaneWalks(benchmark::State &state)
{
    TriMesh *m = torusMesh();
    buildMeshOctree(m, 0);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-1, 1), d(-60, 60);
    OctreeTraversalFrame frames[OctreeMaxFrames];
    long long items = 0;
    for (auto _ : state) {
        for (int q = 0; q < 10000; ++q) {
            const double n[3] = {u(rng), u(rng), u(rng)};
            // The small term keeps the divisions below defined even if all three components are
            // zero.
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-12;
            const double dist = d(rng);
            int top = beginOctreeTraversal(m->triangleOctree, frames), k;
            while ((k = nextOctreeLeafOnPlane(frames, top, n[0] / len, n[1] / len, n[2] / len, dist)) >= 0) {
                items += octreeFrameList(&frames[k])->count;
                top = k - 1;
            }
        }
    }
    // items adds up over all iterations, so it is divided by the total number of queries, 10,000
    // per iteration.
    state.counters["items/query"] = double(items) / (10000.0 * state.iterations());
    freeMesh(m);
}

} // namespace

BENCHMARK(BM_BuildTriangleOctree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RayPicks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaneWalks)->Unit(benchmark::kMillisecond);
