// The triangle octree over one of four fine meshes of 0.64 to 1 million triangles, chosen with
// --mesh=NAME (one mesh a process, so that the peak memory is that mesh's):
//   torus     1000 x 500 cells, 1,000,000 triangles
//   sphere400 UV sphere of 400 rings x 800 segments, 638,400 triangles
//   sphere500 UV sphere of 500 rings x 1000 segments, 998,000 triangles
//   turned    sphere500 with every other ring turned half a step
// Times buildMeshOctree (block size 0) with the process's peak resident memory after it (mesh
// included), 10,000 ray picks through the scene's pick (over the octree of the float
// IndexedMesh that the scene builds), 10,000 findNearestMeshPoint queries near the surface and
// 10,000 far from it, and 1,000 collectMeshInBox queries. --files=DIR writes the mesh
// (mesh.ply), the rays (rays.txt: start and end a line), the points (near.txt, far.txt) and the
// boxes (boxes.txt) for the peer script beside this file.
#include "bench/mesh/MeshBenchSupport.h"
#include "mesh/MeshOctreeQueries.h"
#include "mesh/MeshOctreeRayPick.h"
#include "tests/mesh/MeshFixtures.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int queryCount = 10000;
constexpr int boxCount = 1000;

std::string meshName = "sphere500";

meshfixtures::Shape shapeByName(const std::string &name)
{
    if (name == "torus")
        return meshfixtures::torus(50, 20, 1000, 500);
    if (name == "sphere400")
        return meshfixtures::uvSphere(100, 400, 800);
    if (name == "turned")
        return meshfixtures::uvSphere(100, 500, 1000, 0, 0, 0, true);
    return meshfixtures::uvSphere(100, 500, 1000);
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

struct Input {
    TriMesh *mesh = nullptr;
    std::vector<double> rays, nearPoints, farPoints, boxes;
    Input()
    {
        const meshfixtures::Shape s = shapeByName(meshName);
        mesh = createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(),
                               nullptr, MeshLinkFlag | MeshEdgesFlag);
        if (!mesh)
            return;
        computeMeshBounds(mesh);
        const double *b = mesh->bounds;
        double centre[3], radius = 0;
        for (int k = 0; k < 3; ++k) {
            centre[k] = (b[k] + b[k + 3]) * 0.5;
            radius = std::max(radius, (b[k + 3] - b[k]) * 0.5);
        }
        std::mt19937 rng(7);
        std::normal_distribution<double> normal(0, 1);
        std::uniform_real_distribution<double> unit(0, 1);
        const auto direction = [&](double *d) {
            double length = 0;
            for (int k = 0; k < 3; ++k) {
                d[k] = normal(rng);
                length += d[k] * d[k];
            }
            length = std::sqrt(length);
            for (int k = 0; k < 3; ++k)
                d[k] /= length;
        };
        // Rays from a sphere around the mesh towards a point inside its box.
        for (int i = 0; i < queryCount; ++i) {
            double d[3];
            direction(d);
            for (int k = 0; k < 3; ++k)
                rays.push_back(centre[k] + 3 * radius * d[k]);
            for (int k = 0; k < 3; ++k)
                rays.push_back(b[k] + unit(rng) * (b[k + 3] - b[k]));
        }
        // Near points: a random triangle's centroid moved by up to 2 % of the radius; far ones
        // 1.5 to 3 radii from the centre.
        std::uniform_int_distribution<int> triangle(0, mesh->triangleCount - 1);
        for (int i = 0; i < queryCount; ++i) {
            const int *v = mesh->triangles[triangle(rng)].vertices;
            for (int k = 0; k < 3; ++k) {
                const double c = (mesh->vertices[v[0]].position[k] + mesh->vertices[v[1]].position[k] +
                                  mesh->vertices[v[2]].position[k]) / 3;
                nearPoints.push_back(c + (unit(rng) - 0.5) * 0.04 * radius);
            }
            double d[3];
            direction(d);
            const double r = radius * (1.5 + 1.5 * unit(rng));
            for (int k = 0; k < 3; ++k)
                farPoints.push_back(centre[k] + r * d[k]);
        }
        // Boxes of a tenth of the radius around random points of the mesh box.
        for (int i = 0; i < boxCount; ++i) {
            double c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = b[k] + unit(rng) * (b[k + 3] - b[k]);
            for (int k = 0; k < 3; ++k)
                boxes.push_back(c[k] - 0.05 * radius);
            for (int k = 0; k < 3; ++k)
                boxes.push_back(c[k] + 0.05 * radius);
        }
    }
    ~Input() { freeMesh(mesh); }
};

Input &input()
{
    static Input in;
    return in;
}

bool ensureOctree(benchmark::State &state)
{
    Input &in = input();
    if (!in.mesh->triangleOctree && !buildMeshOctree(in.mesh, 0)) {
        state.SkipWithError("buildMeshOctree failed");
        return false;
    }
    return true;
}

void BM_Build(benchmark::State &state)
{
    Input &in = input();
    for (auto _ : state) {
        if (!buildMeshOctree(in.mesh, 0)) {
            state.SkipWithError("buildMeshOctree failed");
            return;
        }
    }
    state.counters["triangles"] = in.mesh->triangleCount;
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["depth"] = in.mesh->triangleOctreeDepth;
    const MeshOctree *o = in.mesh->triangleOctree;
    state.counters["out_of_tree"] = o->outOfTree ? static_cast<const OctreeLeafList *>(o->outOfTree->pointer)->count : 0;
}

// The scene's picks run over the octree of a float IndexedMesh, built here as the scene builds it.
struct ScenePickInput {
    IndexedMesh *mesh = nullptr;
    MeshOctree *octree = nullptr;
    ScenePickInput()
    {
        mesh = indexedMeshFromMesh(input().mesh, 0, 0);
        if (mesh)
            octree = buildIndexedMeshOctree(mesh, 0);
    }
    ~ScenePickInput()
    {
        freeOctree(octree);
        freeIndexedMesh(mesh);
    }
};

void BM_Picks(benchmark::State &state)
{
    static ScenePickInput scene;
    if (!scene.octree) {
        state.SkipWithError("buildIndexedMeshOctree failed");
        return;
    }
    const Input &in = input();
    const auto everyHit = [](const QVector3D &) { return true; };
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int q = 0; q < queryCount; ++q) {
            const double *start = &in.rays[6 * size_t(q)], *end = start + 3;
            const QVector3D origin{float(start[0]), float(start[1]), float(start[2])};
            const QVector3D direction =
                QVector3D(float(end[0] - start[0]), float(end[1] - start[1]), float(end[2] - start[2])).normalized();
            QVector3D point;
            int triangle = -1;
            hits += pickIndexedMeshRay(scene.octree, scene.mesh, origin, direction, everyHit, &point, &triangle);
        }
    }
    state.counters["hits"] = hits;
}

void nearest(benchmark::State &state, const std::vector<double> &points)
{
    if (!ensureOctree(state))
        return;
    Input &in = input();
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (int i = 0; i < queryCount; ++i) {
            const double *q = &points[3 * size_t(i)];
            double p[3];
            if (findNearestMeshPoint(in.mesh, q, p) < 0) {
                state.SkipWithError("a query found no triangle");
                return;
            }
            sum += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
        }
    }
    state.counters["mean_distance"] = sum / queryCount;
}

void BM_NearestNear(benchmark::State &state) { nearest(state, input().nearPoints); }
void BM_NearestFar(benchmark::State &state) { nearest(state, input().farPoints); }

void BM_Boxes(benchmark::State &state)
{
    if (!ensureOctree(state))
        return;
    Input &in = input();
    long long found = 0;
    for (auto _ : state) {
        found = 0;
        for (int i = 0; i < boxCount; ++i) {
            int *triangles = nullptr, count = 0;
            if (!collectMeshInBox(in.mesh, &in.boxes[6 * size_t(i)], -1, &triangles, &count, nullptr, nullptr)) {
                state.SkipWithError("a box query failed");
                return;
            }
            found += count;
        }
    }
    state.counters["triangles_per_box"] = double(found) / boxCount;
}

bool writeRows(const std::string &path, const std::vector<double> &values, int perRow)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = true;
    for (size_t i = 0; i + perRow <= values.size(); i += perRow)
        for (int k = 0; k < perRow; ++k)
            ok = ok && std::fprintf(f, k + 1 < perRow ? "%.17g " : "%.17g\n", values[i + k]) > 0;
    return std::fclose(f) == 0 && ok;
}

} // namespace

BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Picks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestNear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestFar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Boxes)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--mesh=", 7) == 0)
            meshName = argv[i] + 7;
        else
            args.push_back(argv[i]);
    }
    Input &in = input();
    if (!in.mesh) {
        std::fprintf(stderr, "cannot build the mesh\n");
        return 1;
    }
    return meshbench::runBenchmarks(int(args.size()), args.data(), "--files=", [&in](const char *folder) {
        const std::string f = folder;
        return saveTriMeshPly(in.mesh, (f + "/mesh.ply").c_str()) && writeRows(f + "/rays.txt", in.rays, 6) &&
               writeRows(f + "/near.txt", in.nearPoints, 3) && writeRows(f + "/far.txt", in.farPoints, 3) &&
               writeRows(f + "/boxes.txt", in.boxes, 6);
    });
}
