// Nearest-triangle queries and the band split on a closed UV sphere of 998,000 triangles (radius
// 100, 500 rings of 1,000 segments), linked with edges and its triangle octree built once
// beforehand: 10,000 findNearestMeshPoint queries within 10 of the surface, 10,000 at 150 to 300
// from the centre, and splitMeshIntoBands by height with 21 levels from -100 to 100. --files=DIR
// also writes the sphere (sphere.ply) and the two query sets (near.txt, far.txt: x y z a line)
// into DIR for the peer script beside this file.
#include "bench/mesh/MeshBenchSupport.h"
#include "mesh/BandSplit.h"
#include "mesh/MeshOctreeQueries.h"
#include "tests/mesh/MeshFixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Times nearest-point queries at two ranges and a split into height bands, all on one shared
// sphere. sphere() builds the mesh, octree, query points, heights and levels on its first call,
// which main makes before the benchmarks start. Both query benchmarks go through nearest() and
// differ only in their points, while the band split needs the mesh, heights and levels but does
// not check for the octree. The files written on request hold the same points that are timed.
constexpr int queryCount = 10000;

// Points in random directions at a distance from the centre drawn from [low, high].
std::vector<double> queries(unsigned seed, double low, double high)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> direction(0, 1);
    std::uniform_real_distribution<double> distance(low, high);
    std::vector<double> points;
    for (int i = 0; i < queryCount; ++i) {
        // Three independent normal draws favour no direction once normalised, whereas a uniform
        // draw from a cube would crowd towards its corners.
        double d[3] = {direction(rng), direction(rng), direction(rng)};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double r = distance(rng);
        // Dividing by the length and multiplying by r puts the point at distance r: (3, 0, 4) has
        // length 5, so r = 100 gives (60, 0, 80).
        for (double c : d)
            points.push_back(c / length * r);
    }
    return points;
}

struct Sphere {
    TriMesh *mesh = nullptr;
    bool octree = false;
    // These initialisers run before the constructor body, so the points exist even if the mesh
    // cannot be built. The seeds are fixed, which makes repeated runs of one build use the same
    // points.
    std::vector<double> nearPoints = queries(1, 90, 110), farPoints = queries(2, 150, 300);
    std::vector<double> heights, levels;
    Sphere()
    {
        const meshfixtures::Shape s = meshfixtures::uvSphere(100, 500, 1000);
        mesh = createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(),
                               nullptr, MeshLinkFlag | MeshEdgesFlag);
        octree = mesh && buildMeshOctree(mesh, 0);
        if (!mesh)
            return;
        // One height per vertex, in vertex order, since the split receives this array as its
        // scalar.
        for (int v = 0; v < mesh->vertexCount; ++v)
            heights.push_back(mesh->vertices[v].position[2]);
        for (int i = 0; i <= 20; ++i)
            levels.push_back(-100 + 10 * i);
    }
    ~Sphere() { freeMesh(mesh); }
};

Sphere &sphere()
{
    static Sphere s;
    return s;
}

void nearest(benchmark::State &state, const std::vector<double> &points)
{
    Sphere &s = sphere();
    if (!s.octree) {
        state.SkipWithError("the sphere's triangle octree was not built");
        return;
    }
    double sum = 0;
    for (auto _ : state) {
        // Reset on each pass, so the mean below covers one set of queries however many iterations
        // the library chooses.
        sum = 0;
        for (int i = 0; i < queryCount; ++i) {
            double p[3];
            const int t = findNearestMeshPoint(s.mesh, &points[3 * size_t(i)], p);
            if (t < 0) {
                state.SkipWithError("a query found no triangle");
                return;
            }
            const double *q = &points[3 * size_t(i)];
            sum += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["queries"] = queryCount;
    // A plausibility check on the results: distances drawn evenly from 90 to 110 lie 5 from the
    // surface on average, and those from 150 to 300 lie 125 from it, so the means should come out
    // close to these.
    state.counters["mean_distance"] = sum / queryCount;
}

void BM_NearestNearSurface(benchmark::State &state) { nearest(state, sphere().nearPoints); }
void BM_NearestFar(benchmark::State &state) { nearest(state, sphere().farPoints); }

void BM_BandSplit(benchmark::State &state)
{
    Sphere &s = sphere();
    if (!s.mesh) {
        state.SkipWithError("no sphere");
        return;
    }
    // The braces zero the fields not set below, so result is null until a split fills it. The
    // mesh, heights and levels are borrowed from the shared Sphere, which must outlive the split.
    BandSplit split{};
    split.source = s.mesh;
    split.scalar = s.heights.data();
    split.levels = s.levels.data();
    // Counts the intervals, not the values: 21 levels from -100 to 100 bound 20 bands of height
    // 10.
    split.levelCount = int(s.levels.size()) - 1;
    for (auto _ : state) {
        if (!splitMeshIntoBands(&split)) {
            state.SkipWithError("the split failed");
            break;
        }
    }
    if (split.result) {
        state.counters["triangles"] = split.result->triangleCount;
        state.counters["segments"] = split.segmentCount;
    }
    freeBandSplit(&split);
}

bool writePoints(const std::string &path, const std::vector<double> &points)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = true;
    // After the first failed write ok stays false and the remaining prints are skipped. Seventeen
    // significant digits let a reader recover the exact doubles.
    for (size_t i = 0; i + 2 < points.size(); i += 3)
        ok = ok && std::fprintf(f, "%.17g %.17g %.17g\n", points[i], points[i + 1], points[i + 2]) > 0;
    // fclose stands first so that the file is closed even after a failed write. Its result matters
    // too, as buffered data may fail to reach the disk only at this point.
    return std::fclose(f) == 0 && ok;
}

} // namespace

BENCHMARK(BM_NearestNearSurface)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestFar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BandSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    Sphere &s = sphere();
    if (!s.mesh) {
        std::fprintf(stderr, "cannot build the sphere\n");
        return 1;
    }
    return meshbench::runBenchmarks(argc, argv, "--files=", [&s](const char *folder) {
        const std::string f = folder;
        return saveTriMeshPly(s.mesh, (f + "/sphere.ply").c_str()) && writePoints(f + "/near.txt", s.nearPoints) &&
               writePoints(f + "/far.txt", s.farPoints);
    });
}
