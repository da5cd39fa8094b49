// The vessel cut's territory on an organ of the size the cut meets in practice: a closed UV
// ellipsoid of 318,400 triangles (399 rings of 400; semi-axes 98, 78 and 68, so that the box is 199 x 159 x 139
// voxels) and a Y-shaped vessel tree inside it, cut on one branch: the larger part (trunk, the
// other branch and the stub) and the cut-off tip. BM_Territory times what the cut does for the
// territory, by stage at 1 and 8 threads: the organ's kernel mesh from the model's CPU copy,
// voxelising the three meshes, the feature transform, the partition of the organ's voxels,
// marching cubes, three smoothing steps and the final mesh. The organ's triangle octree, which
// the model builds when it is loaded and the cut walks, is timed apart (BM_OrganOctreeAtLoad).
//
// --write-inputs=DIR writes organ.bin, larger.bin and smaller.bin (int32 vertex and triangle
// counts, then float vertices and int32 triangles) for the peer script beside this file
// (VesselCutTool_peers.py).

#include "bench/mesh/MeshBenchSupport.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "scene/tools/VesselCutTool.h"
#include "tests/scene/vesselcut/VesselShapes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace meshbench;
using vesselshapes::Capsule;
using vesselshapes::Mesh;

namespace {

struct TriMeshDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using TriMeshPtr = std::unique_ptr<TriMesh, TriMeshDeleter>;

const QVector3D trunkStart(100, 20, 70), forkPoint(100, 60, 70), leftEnd(50, 130, 70), rightEnd(150, 130, 70);
const QVector3D cutPoint = forkPoint + (leftEnd - forkPoint) * 0.4f;
constexpr float radius = 5;

struct Inputs {
    Mesh organ, larger, smaller;
};

const Inputs &inputs()
{
    static Inputs in;
    if (in.organ.positions.isEmpty()) {
        in.organ = vesselshapes::ellipsoid(QVector3D(100, 80, 70), QVector3D(98, 78, 68), 399, 400);
        in.larger = vesselshapes::capsuleTree(
            {Capsule{trunkStart, forkPoint, radius}, Capsule{forkPoint, rightEnd, radius}, Capsule{forkPoint, cutPoint, radius}});
        in.smaller = vesselshapes::capsuleTree({Capsule{cutPoint, leftEnd, radius}});
    }
    return in;
}

TriMesh *kernelMesh(const Mesh &m, int pool)
{
    std::vector<double> positions;
    positions.reserve(3 * size_t(m.positions.size()));
    for (const QVector3D &p : m.positions)
        positions.insert(positions.end(), {p.x(), p.y(), p.z()});
    std::vector<int> indices(m.indices.begin(), m.indices.end());
    TriMesh *mesh = createMesh(positions.data(), 0, int(positions.size() / 3), indices.data(), 0, int(indices.size() / 3), nullptr);
    if (mesh && !buildMeshOctree(mesh, pool)) {
        freeMesh(mesh);
        return nullptr;
    }
    return mesh;
}

struct IndexedDeleter {
    void operator()(IndexedMesh *m) const { freeIndexedMesh(m); }
    void operator()(MeshOctree *o) const { freeOctree(o); }
};

// The organ as a model keeps it: a float copy of its mesh.
IndexedMesh *organCopy()
{
    const Mesh &organ = inputs().organ;
    auto *vertices = static_cast<float *>(std::malloc(size_t(organ.positions.size()) * 12));
    auto *triangles = static_cast<int *>(std::malloc(size_t(organ.indices.size()) * 4));
    std::memcpy(vertices, organ.positions.constData(), size_t(organ.positions.size()) * 12);
    std::memcpy(triangles, organ.indices.constData(), size_t(organ.indices.size()) * 4);
    return createIndexedMesh(0, 0, vertices, organ.positions.size(), triangles, organ.indices.size() / 3, nullptr);
}

void BM_OrganOctreeAtLoad(benchmark::State &state)
{
    std::unique_ptr<IndexedMesh, IndexedDeleter> copy(organCopy());
    for (auto _ : state) {
        std::unique_ptr<MeshOctree, IndexedDeleter> octree(buildIndexedMeshOctree(copy.get(), 0));
        if (!octree) {
            state.SkipWithError("no organ octree");
            break;
        }
    }
    state.counters["triangles"] = double(copy->triangleCount);
}
BENCHMARK(BM_OrganOctreeAtLoad)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Territory(benchmark::State &state)
{
    const Inputs &in = inputs();
    std::unique_ptr<IndexedMesh, IndexedDeleter> copy(organCopy());
    std::unique_ptr<MeshOctree, IndexedDeleter> octree(copy ? buildIndexedMeshOctree(copy.get(), 0) : nullptr);
    TriMeshPtr larger(kernelMesh(in.larger, 10000)), smaller(kernelMesh(in.smaller, 10000));
    if (!octree || !larger || !smaller) {
        state.SkipWithError("no input meshes");
        return;
    }
    TerritoryStageTimes sum;
    double organMs = 0;
    int64_t runs = 0, triangles = 0, voxels = 0;
    bool failed = false;
    const int threads = runWithWorkers(int(state.range(0)), [&] {
        for (auto _ : state) {
            TerritoryStageTimes times;
            // As the cut does: a kernel mesh over the copy that walks the copy's octree.
            const auto start = std::chrono::steady_clock::now();
            TriMeshPtr organ(createMeshFromIndexed(copy.get(), 0));
            organMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!organ) {
                failed = true;
                break;
            }
            organ->triangleOctree = octree.get();
            MaskVolume *mask = territoryMask(organ.get(), {larger.get(), Matrix4x4d()}, {smaller.get(), Matrix4x4d()}, {}, &times);
            organ->triangleOctree = nullptr;
            state.PauseTiming();
            voxels = mask ? countMaskVoxels(mask) : 0;
            state.ResumeTiming();
            TriMeshPtr territory(territorySurface(mask, Matrix4x4d(), &times));
            if (!territory) {
                failed = true;
                break;
            }
            triangles = territory->triangleCount;
            sum.voxelize += times.voxelize;
            sum.features += times.features;
            sum.partition += times.partition;
            sum.surface += times.surface;
            sum.smooth += times.smooth;
            sum.finish += times.finish;
            ++runs;
        }
    });
    if (failed || runs == 0) {
        state.SkipWithError("no territory");
        return;
    }
    state.counters["threads"] = threads;
    state.counters["voxels"] = double(voxels);
    state.counters["triangles"] = double(triangles);
    const double n = double(runs);
    state.counters["organ_mesh_ms"] = organMs / n;
    state.counters["voxelize_ms"] = sum.voxelize / n;
    state.counters["features_ms"] = sum.features / n;
    state.counters["partition_ms"] = sum.partition / n;
    state.counters["surface_ms"] = sum.surface / n;
    state.counters["smooth_ms"] = sum.smooth / n;
    state.counters["finish_ms"] = sum.finish / n;
}
BENCHMARK(BM_Territory)->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

bool writeMesh(const std::string &path, const Mesh &m)
{
    const int32_t counts[2] = {int32_t(m.positions.size()), int32_t(m.indices.size() / 3)};
    std::vector<char> bytes(sizeof counts + size_t(m.positions.size()) * 12 + size_t(m.indices.size()) * 4);
    std::memcpy(bytes.data(), counts, sizeof counts);
    std::memcpy(bytes.data() + sizeof counts, m.positions.constData(), size_t(m.positions.size()) * 12);
    std::memcpy(bytes.data() + sizeof counts + size_t(m.positions.size()) * 12, m.indices.constData(), size_t(m.indices.size()) * 4);
    return writeFileBytes(path.c_str(), bytes.data(), bytes.size());
}

bool writeInputs(const std::string &dir)
{
    const Inputs &in = inputs();
    return writeMesh(dir + "/organ.bin", in.organ) && writeMesh(dir + "/larger.bin", in.larger)
           && writeMesh(dir + "/smaller.bin", in.smaller);
}

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, "--write-inputs=", [](const char *dir) { return writeInputs(dir); });
}
