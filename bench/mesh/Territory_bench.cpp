// The three stages of the vessel-cut territory on large inputs: the exact feature transform of
// two 256^3 masks (0.1 % random seeds; a 2-voxel shell of radius 80) at 1, 8 and all threads,
// the voxelisation of a closed UV sphere (radius 100, 500 rings x 1000 segments) into 256^3, and
// three smoothing iterations of the marching-cubes surface of the synthetic mask at 1 and 8
// threads. --write-inputs=DIR writes the inputs for the peer script beside this file
// (Territory_peers.py): seeds.raw and shell.raw (a byte per voxel, x fastest), sphere.bin and
// surface.bin (int32 vertex and triangle counts, then double or float vertices and int32 triangles).

#include "bench/mesh/MeshBenchSupport.h"
#include "foundation/Matrix4x4d.h"
#include "foundation/ThreadPool.h"
#include "mesh/FeatureVolume.h"
#include "mesh/MarchingCubes.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "mesh/MeshVoxelization.h"

#include <benchmark/benchmark.h>

#include <QVector>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace meshbench;

namespace {

// Times the feature transform, the voxelisation and the smoothing, each on input that is generated
// on first use and then kept in a function's static variable. The feature masks are bit planes,
// the sphere is a plain vertex and triangle list, and the surface comes from marching cubes.
// Benchmarks that take a thread count run their whole loop inside runWithWorkers and report the
// count it returns. writeInputs goes through the same accessors, so the files hold the data that
// is timed.
struct Plane {
    int dims[3] = {side, side, side};
    std::vector<uint32_t> words = std::vector<uint32_t>(size_t(side) * side * side / 32 + 1, 0u);
    void set(int x, int y, int z)
    {
        // x runs fastest, then y, then z. The index splits into a 32-bit word and a bit within it:
        // with side 256, voxel (5, 1, 0) has index 261, which is bit 5 of word 8.
        const int64_t i = (int64_t(z) * side + y) * side + x;
        words[size_t(i >> 5)] |= 1u << (i & 31);
    }
    bool get(int64_t i) const { return (words[size_t(i >> 5)] >> (i & 31)) & 1u; }
};

const Plane &featureMask(int which)
{
    // Both masks are made on the first call, whichever is asked for. made is a plain flag, so that
    // call belongs outside the workers, as in BM_FeatureTransform.
    static Plane planes[2];
    static bool made = false;
    if (!made) {
        std::mt19937 rng(1234);
        // Visits voxels in index order and turns each index back into coordinates: 261 becomes x =
        // 5, y = 1, z = 0. About one in a thousand is set, some 16,800 of the 16.8 million.
        for (int64_t i = 0; i < int64_t(side) * side * side; ++i)
            if (rng() % 1000 == 0)
                planes[0].set(int(i % side), int(i / side % side), int(i / side / side));
        for (int z = 0; z < side; ++z)
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    // The half-open range makes the shell two voxels thick: along x from the
                    // centre, distances 79 and 80 are set and 81 is not. It reaches no further
                    // than 81 from 128, so the grid does not clip it.
                    const double d = std::sqrt(double((x - 128) * (x - 128) + (y - 128) * (y - 128) + (z - 128) * (z - 128)));
                    if (d >= 79 && d < 81)
                        planes[1].set(x, y, z);
                }
        made = true;
    }
    return planes[which];
}

// The sum of the squared distances from every voxel to its feature: equal sums tell two exact
// transforms agree.
double squaredDistanceSum(const FeatureVolume &f)
{
    // The terms are whole numbers, and on a 256^3 grid the total stays below 3.3e12, far under
    // 2^53. The double therefore holds it exactly, and sums can be compared for equality.
    double sum = 0;
    for (int z = 0; z < f.sizeZ; ++z)
        for (int y = 0; y < f.sizeY; ++y)
            for (int x = 0; x < f.sizeX; ++x) {
                const FeatureElement e = f.at(x, y, z);
                const double dx = x - e.x, dy = y - e.y, dz = z - e.z;
                sum += dx * dx + dy * dy + dz * dz;
            }
    return sum;
}

void BM_FeatureTransform(benchmark::State &state)
{
    const Plane &mask = featureMask(int(state.range(0)));
    double sum = 0;
    // The timing loop sits inside the callback so that the requested worker count applies to the
    // transforms. The error path leaves only the loop, and the counters below are still set.
    const int threads = runWithWorkers(int(state.range(1)), [&] {
        for (auto _ : state) {
            FeatureVolume f = computeFeatureTransform(mask.dims, mask.words.data());
            if (!f.elements) {
                state.SkipWithError("no memory for the features");
                break;
            }
            state.PauseTiming();
            // The sum is taken once, from the first iteration, with the clock stopped. Zero can
            // mark "not yet taken" because most voxels in both masks are unset and so lie at some
            // distance from their feature.
            if (sum == 0)
                sum = squaredDistanceSum(f);
            state.ResumeTiming();
        }
    });
    state.counters["threads"] = threads;
    state.counters["sqsum"] = sum;
}
// Two masks times three thread settings give six runs; 0 asks for all threads.
BENCHMARK(BM_FeatureTransform)
    ->ArgNames({"mask", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct Sphere {
    std::vector<double> vertices;
    std::vector<int> triangles;
};

// Closed UV sphere of radius 100 around the grid's centre, poles on z.
const Sphere &sphere()
{
    static Sphere s;
    if (s.vertices.empty()) {
        const int rings = 500, segments = 1000;
        // 127.5 is the middle of the voxel indices 0 to 255, so the sphere spans 27.5 to 227.5 on
        // each axis and fits inside the grid.
        const double pi = std::acos(-1.0), r = 100, c = 127.5;
        s.vertices = {c, c, c + r};
        for (int i = 1; i < rings; ++i)
            for (int j = 0; j < segments; ++j) {
                const double th = pi * i / rings, ph = 2 * pi * j / segments;
                s.vertices.insert(s.vertices.end(), {c + r * std::sin(th) * std::cos(ph), c + r * std::sin(th) * std::sin(ph),
                                                     c + r * std::cos(th)});
            }
        s.vertices.insert(s.vertices.end(), {c, c, c - r});
        // The top pole is vertex 0 and 499 rings of 1,000 follow, so the bottom pole is vertex
        // 499,001, the last one.
        const int bottom = 1 + (rings - 1) * segments;
        // Maps ring i, counted from 1, and segment j to a vertex index. The modulo closes the
        // seam: ring(1, 1000) is vertex 1, the same as ring(1, 0).
        const auto ring = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
        for (int j = 0; j < segments; ++j)
            s.triangles.insert(s.triangles.end(), {0, ring(1, j), ring(1, j + 1)});
        // Joins each ring to the next, so it stops one short of the last. The 498 strips of 2,000
        // triangles and two pole fans of 1,000 make 998,000, all wound so that their normals point
        // outwards.
        for (int i = 1; i + 1 < rings; ++i)
            for (int j = 0; j < segments; ++j)
                s.triangles.insert(s.triangles.end(),
                                   {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1), ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        for (int j = 0; j < segments; ++j)
            s.triangles.insert(s.triangles.end(), {ring(rings - 1, j), bottom, ring(rings - 1, j + 1)});
    }
    return s;
}

void BM_VoxelizeMesh(benchmark::State &state)
{
    const Sphere &s = sphere();
    TriMesh *mesh = createMesh(s.vertices.data(), 0, int(s.vertices.size() / 3), s.triangles.data(), 0,
                               int(s.triangles.size() / 3), nullptr);
    MaskVolume *mask = createMask(0, side - 1, 0, side - 1, 0, side - 1, 56);
    if (!mesh || !mask || !buildMeshOctree(mesh, 0)) {
        state.SkipWithError("no mesh, octree or mask");
    } else {
        int64_t count = 0;
        for (auto _ : state) {
            // The bits are cleared before each run so that none remain from the previous one, with
            // the clock stopped to keep the clearing out of the result. wordCount counts 4-byte
            // words, hence the factor.
            state.PauseTiming();
            std::memset(mask->bits, 0, size_t(mask->wordCount) * 4);
            state.ResumeTiming();
            count = voxelizeMesh(mask, mask->bits, mesh, Matrix4x4d());
        }
        state.counters["voxels"] = double(count);
        state.counters["triangles"] = double(mesh->triangleCount);
    }
    freeMask(mask);
    freeMesh(mesh);
}
BENCHMARK(BM_VoxelizeMesh)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Surface {
    std::vector<float> vertices;
    std::vector<int> triangles;
    // Filled by marchingCubes and passed on to smooth. It belongs to this particular mesh, so it
    // must be kept together with these vertices and triangles.
    QVector<int> blockEnds;
};

const Surface &surface()
{
    static Surface s;
    if (s.vertices.empty()) {
        std::unique_ptr<MaskVolume, MaskDeleter> mask(syntheticMask());
        // If the mask or the mesh fails, s.vertices stays empty. BM_Smooth reads that as failure,
        // and a later call tries again.
        IndexedMesh *mesh = mask ? marchingCubes(mask.get(), s.blockEnds) : nullptr;
        if (mesh) {
            const float *v = static_cast<const float *>(mesh->vertices);
            s.vertices.assign(v, v + 3 * size_t(mesh->vertexCount));
            s.triangles.assign(mesh->triangles, mesh->triangles + 3 * size_t(mesh->triangleCount));
            freeIndexedMesh(mesh);
        }
    }
    return s;
}

void BM_Smooth(benchmark::State &state)
{
    const Surface &s = surface();
    bool failed = s.vertices.empty();
    const int threads = runWithWorkers(int(state.range(0)), [&] {
        for (auto _ : state) {
            state.PauseTiming();
            // Each iteration smooths a fresh copy, so it starts from the unsmoothed surface and
            // not from the last result. The buffers are handed to createIndexedMesh and not freed
            // separately here.
            auto *vertices = static_cast<float *>(std::malloc(s.vertices.size() * sizeof(float)));
            auto *triangles = static_cast<int *>(std::malloc(s.triangles.size() * sizeof(int)));
            std::memcpy(vertices, s.vertices.data(), s.vertices.size() * sizeof(float));
            std::memcpy(triangles, s.triangles.data(), s.triangles.size() * sizeof(int));
            IndexedMesh *mesh = createIndexedMesh(0, 0, vertices, int(s.vertices.size() / 3), triangles,
                                                  int(s.triangles.size() / 3), nullptr);
            state.ResumeTiming();
            // Only the smoothing is timed. The |= remembers a failure from any iteration, and it
            // is reported after the loop.
            failed |= !mesh || !mesh->smooth(3, s.blockEnds);
            state.PauseTiming();
            freeIndexedMesh(mesh);
            state.ResumeTiming();
        }
    });
    if (failed)
        state.SkipWithError("smoothing failed");
    state.counters["threads"] = threads;
    state.counters["triangles"] = double(s.triangles.size() / 3);
}
BENCHMARK(BM_Smooth)->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

template <typename Real>
bool writeMeshFile(const std::string &path, const std::vector<Real> &vertices, const std::vector<int> &triangles)
{
    // The layout is two int32 counts, then the vertices, then the triangles, with no padding. For
    // the sphere that is 8 + 499,002 * 24 + 998,000 * 12 = 23,952,056 bytes. Nothing in the file
    // tells float from double, so the reader must know that the sphere has doubles and the surface
    // floats.
    const int32_t counts[2] = {int32_t(vertices.size() / 3), int32_t(triangles.size() / 3)};
    std::vector<char> bytes(sizeof counts + vertices.size() * sizeof(Real) + triangles.size() * sizeof(int));
    std::memcpy(bytes.data(), counts, sizeof counts);
    std::memcpy(bytes.data() + sizeof counts, vertices.data(), vertices.size() * sizeof(Real));
    std::memcpy(bytes.data() + sizeof counts + vertices.size() * sizeof(Real), triangles.data(), triangles.size() * sizeof(int));
    return writeFileBytes(path.c_str(), bytes.data(), bytes.size());
}

bool writePlaneBytes(const std::string &path, const Plane &p)
{
    // Sized by the voxel count and not by the words, so the spare word at the end of the plane is
    // left out. Each byte is 0 or 1.
    std::vector<unsigned char> bytes(size_t(side) * side * side);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = p.get(int64_t(i));
    return writeFileBytes(path.c_str(), bytes.data(), bytes.size());
}

bool writeInputs(const std::string &dir)
{
    // Stops at the first file that fails, leaving those already written in place.
    return writePlaneBytes(dir + "/seeds.raw", featureMask(0)) && writePlaneBytes(dir + "/shell.raw", featureMask(1))
           && writeMeshFile(dir + "/sphere.bin", sphere().vertices, sphere().triangles)
           && writeMeshFile(dir + "/surface.bin", surface().vertices, surface().triangles);
}

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, "--write-inputs=", [](const char *dir) { return writeInputs(dir); });
}
