// The curves where a vessel-cut plate crosses a closed UV sphere of 318,400 triangles (radius
// 100, 399 rings of 400 segments): findCutCurves alone on the sphere with its triangle octree,
// and with the octree built inside the timing. The plate has the cutting tool's layout, 53 x 53
// cells over 240 x 240 at z = 30. --files=DIR also writes both meshes (sphere.ply, plate.ply)
// into DIR for the peer script beside this file.
#include "bench/mesh/MeshBenchSupport.h"
#include "mesh/MeshIntersectionCurves.h"
#include "tests/mesh/MeshFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times findCutCurves on a sphere and a plate, once with an octree made beforehand and once with
// the octree rebuilt inside the timed part. main calls meshes() before any benchmark runs, so the
// shared pair is ready and its construction stays out of the timings. The second benchmark makes a
// sphere of its own because it frees and replaces the octree, and shares only the plate. Both read
// their counters from the cut state left by the last iteration.
struct Meshes {
    TriMesh *sphere = nullptr, *plate = nullptr;
    bool octree = false;
    Meshes()
    {
        const meshfixtures::Shape s = meshfixtures::uvSphere(100, 399, 400);
        sphere = createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(),
                                 nullptr, MeshLinkFlag | MeshEdgesFlag);
        // A corner and two edge vectors, spanning -120 to 120 in x and y. At z = 30 the sphere's
        // section is a circle of radius sqrt(100² - 30²), about 95.4, so the cut stays inside the
        // plate's rim.
        const double k[3] = {-120, -120, 30}, e1[3] = {240, 0, 0}, e2[3] = {0, 240, 0};
        plate = meshbench::createPlate(k, e1, e2, 53, 53);
        octree = sphere && buildMeshOctree(sphere, 0);
    }
    ~Meshes()
    {
        freeMesh(sphere);
        freeMesh(plate);
    }
};

Meshes &meshes()
{
    static Meshes m;
    return m;
}

void report(benchmark::State &state, const MeshCutState &cut)
{
    state.counters["triangles"] = cut.meshA->triangleCount;
    state.counters["curves"] = cut.curveCount;
    state.counters["points"] = cut.curvePointsA.pointCount;
}

void BM_FindCutCurves(benchmark::State &state)
{
    Meshes &m = meshes();
    if (!m.octree) {
        state.SkipWithError("the sphere's triangle octree was not built");
        return;
    }
    MeshCutState cut;
    initMeshCutState(m.sphere, m.plate, &cut);
    for (auto _ : state) {
        // cut is initialised once and reused, so the previous iteration's curves are released
        // here, inside the timing. The option is set after that release and before the trace.
        freeMeshCutState(&cut);
        cut.options = CurveTraceKeepGoing;
        if (!findCutCurves(&cut)) {
            state.SkipWithError("no curve");
            break;
        }
    }
    report(state, cut);
    freeMeshCutState(&cut);
}

void BM_FindCutCurvesWithOctree(benchmark::State &state)
{
    Meshes &m = meshes();
    if (!m.octree) {
        state.SkipWithError("the sphere's triangle octree was not built");
        return;
    }
    const meshfixtures::Shape s = meshfixtures::uvSphere(100, 399, 400);
    TriMesh *sphere = createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0,
                                      s.triangleCount(), nullptr, MeshLinkFlag | MeshEdgesFlag);
    MeshCutState cut;
    initMeshCutState(sphere, m.plate, &cut);
    for (auto _ : state) {
        // Tearing down the previous octree and curves stays outside the timing. The pointer is
        // cleared so that the mesh does not hold a freed octree when the build starts.
        state.PauseTiming();
        freeOctree(sphere->triangleOctree);
        sphere->triangleOctree = nullptr;
        freeMeshCutState(&cut);
        cut.options = CurveTraceKeepGoing;
        state.ResumeTiming();
        if (!buildMeshOctree(sphere, 0) || !findCutCurves(&cut)) {
            state.SkipWithError("no curve");
            break;
        }
    }
    // The counters read cut and its mesh, so this must come before both are freed.
    report(state, cut);
    freeMeshCutState(&cut);
    freeMesh(sphere);
}

} // namespace

BENCHMARK(BM_FindCutCurves)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindCutCurvesWithOctree)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    Meshes &m = meshes();
    if (!m.sphere || !m.plate) {
        std::fprintf(stderr, "cannot build the meshes\n");
        return 1;
    }
    return meshbench::runBenchmarks(argc, argv, "--files=", [&m](const char *folder) {
        const std::string f = folder;
        return saveTriMeshPly(m.sphere, (f + "/sphere.ply").c_str()) && saveTriMeshPly(m.plate, (f + "/plate.ply").c_str());
    });
}
