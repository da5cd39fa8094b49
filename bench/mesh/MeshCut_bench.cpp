// splitMeshByMesh of a closed UV sphere of 318,400 triangles (radius 100, 399 rings of 400
// segments) by the vessel-cut plate (53 x 53 cells over 240 x 240 at z = 30) and by a closed box
// of 53 x 53-cell faces (33,708 triangles) from (-120, -120, -120) to (120, 120, 30), whose first
// vertex lies outside the sphere. Each cut is timed with the sphere's triangle octree built
// beforehand and with the octree built inside the timing. --files=DIR also writes the three
// meshes (sphere.ply, plate.ply, box.ply) into DIR for the peer script beside this file.
#include "bench/mesh/MeshBenchSupport.h"
#include "mesh/MeshCut.h"
#include "tests/mesh/MeshFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

TriMesh *createShape(const meshfixtures::Shape &s)
{
    return createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(), nullptr,
                           MeshLinkFlag | MeshEdgesFlag);
}

struct Meshes {
    meshfixtures::Shape sphereShape = meshfixtures::uvSphere(100, 399, 400);
    TriMesh *sphere = nullptr, *plate = nullptr, *box = nullptr;
    bool octree = false;
    Meshes()
    {
        sphere = createShape(sphereShape);
        const double k[3] = {-120, -120, 30}, e1[3] = {240, 0, 0}, e2[3] = {0, 240, 0};
        plate = meshbench::createPlate(k, e1, e2, 53, 53);
        box = createShape(meshfixtures::axisBox(-120, -120, -120, 120, 120, 30, 53));
        octree = sphere && buildMeshOctree(sphere, 0);
    }
    ~Meshes()
    {
        freeMesh(sphere);
        freeMesh(plate);
        freeMesh(box);
    }
};

Meshes &meshes()
{
    static Meshes m;
    return m;
}

// One split of the sphere by the cutting mesh; with buildOctree the sphere is made afresh
// outside the timing and its octree built inside it.
void split(benchmark::State &state, TriMesh *cutting, bool buildOctree)
{
    Meshes &m = meshes();
    if (!m.octree || !cutting) {
        state.SkipWithError("the meshes were not built");
        return;
    }
    int inner = 0, outer = 0;
    for (auto _ : state) {
        TriMesh *a = m.sphere;
        if (buildOctree) {
            state.PauseTiming();
            a = createShape(m.sphereShape);
            state.ResumeTiming();
            if (!a || !buildMeshOctree(a, 0)) {
                state.SkipWithError("the octree was not built");
                freeMesh(a);
                break;
            }
        }
        TriMesh *in = nullptr, *out = nullptr;
        const bool ok = splitMeshByMesh(a, cutting, &in, &out, nullptr);
        state.PauseTiming();
        inner = in ? in->triangleCount : 0;
        outer = out ? out->triangleCount : 0;
        freeMesh(in);
        freeMesh(out);
        if (buildOctree)
            freeMesh(a);
        state.ResumeTiming();
        if (!ok || !inner || !outer) {
            state.SkipWithError("the split failed");
            break;
        }
    }
    state.counters["inner"] = inner;
    state.counters["outer"] = outer;
}

void BM_SplitByPlate(benchmark::State &state) { split(state, meshes().plate, false); }
void BM_SplitByPlateWithOctree(benchmark::State &state) { split(state, meshes().plate, true); }
void BM_SplitByBox(benchmark::State &state) { split(state, meshes().box, false); }
void BM_SplitByBoxWithOctree(benchmark::State &state) { split(state, meshes().box, true); }

} // namespace

BENCHMARK(BM_SplitByPlate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitByPlateWithOctree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitByBox)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitByBoxWithOctree)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    Meshes &m = meshes();
    if (!m.sphere || !m.plate || !m.box) {
        std::fprintf(stderr, "cannot build the meshes\n");
        return 1;
    }
    return meshbench::runBenchmarks(argc, argv, "--files=", [&m](const char *folder) {
        const std::string f = folder;
        return saveTriMeshPly(m.sphere, (f + "/sphere.ply").c_str()) &&
               saveTriMeshPly(m.plate, (f + "/plate.ply").c_str()) && saveTriMeshPly(m.box, (f + "/box.ply").c_str());
    });
}
