// Marching cubes on a synthetic 256^3 mask (spheres and a noisy blob) with 1 thread, 8 threads
// and all cores. --write-mask=PATH also writes the mask as one byte per voxel (x fastest), the
// input of the peer script beside this file.

#include "foundation/ThreadPool.h"
#include "mesh/MarchingCubes.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"

#include <benchmark/benchmark.h>

#include <QThread>
#include <QThreadPool>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int side = 256;

uint32_t hash3(int x, int y, int z)
{
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(z) * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

double unitNoise(int x, int y, int z) { return double(hash3(x, y, z) & 0xFFFFFF) / double(0xFFFFFF); }

// Smooth value noise in [0, 1] on a lattice of the given cell size.
double valueNoise(double x, double y, double z, double cell)
{
    x /= cell;
    y /= cell;
    z /= cell;
    const int ix = int(std::floor(x)), iy = int(std::floor(y)), iz = int(std::floor(z));
    const double fx = x - ix, fy = y - iy, fz = z - iz;
    double v = 0;
    for (int c = 0; c < 8; ++c) {
        const int dx = c & 1, dy = (c >> 1) & 1, dz = c >> 2;
        const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
        v += w * unitNoise(ix + dx, iy + dy, iz + dz);
    }
    return v;
}

struct MaskDeleter {
    void operator()(MaskVolume *m) const { freeMask(m); }
};

MaskVolume *syntheticMask()
{
    MaskVolume *m = createMask(0, side - 1, 0, side - 1, 0, side - 1, 62);
    if (!m)
        return nullptr;
    struct Sphere {
        double x, y, z, r;
    };
    const Sphere spheres[] = {{60, 60, 60, 41}, {190, 70, 190, 34}, {70, 190, 200, 29}, {200, 200, 60, 24},
                              {128, 40, 200, 17}};
    for (int z = 1; z < side - 1; ++z)
        for (int y = 1; y < side - 1; ++y)
            for (int x = 1; x < side - 1; ++x) {
                bool set = false;
                for (const Sphere &s : spheres) {
                    const double dx = x - s.x, dy = y - s.y, dz = z - s.z;
                    set |= dx * dx + dy * dy + dz * dz <= s.r * s.r;
                }
                if (!set) {
                    const double dx = x - 136, dy = y - 128, dz = z - 124;
                    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    const double r = 54 + 26 * (valueNoise(x, y, z, 24) - 0.5) + 8 * (valueNoise(x, y, z, 6) - 0.5) +
                                     2.5 * (unitNoise(x, y, z) - 0.5);
                    set = d <= r;
                }
                if (set) {
                    const int64_t i = (int64_t(z) * side + y) * side + x;
                    m->bits[i >> 5] |= 1u << (i & 31);
                }
            }
    return m;
}

MaskVolume *theMask()
{
    static std::unique_ptr<MaskVolume, MaskDeleter> mask(syntheticMask());
    return mask.get();
}

long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void BM_MarchingCubes(benchmark::State &state)
{
    const int threads = state.range(0) > 0 ? int(state.range(0)) : QThread::idealThreadCount();
    MaskVolume *mask = theMask();
    if (!mask) {
        state.SkipWithError("no memory for the mask");
        return;
    }
    // A thread's pool takes the global maximum when it is created: a fresh thread per count.
    const int saved = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    int32_t vertexCount = 0, triangleCount = 0;
    long faults = 0;
    int64_t runs = 0;
    bool failed = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        for (auto _ : state) {
            QVector<int> blockEnds;
            const long before = minorFaults();
            IndexedMesh *mesh = marchingCubes(mask, blockEnds);
            faults += minorFaults() - before;
            ++runs;
            if (mesh) {
                vertexCount = mesh->vertexCount;
                triangleCount = mesh->triangleCount;
            } else {
                failed = true;
            }
            benchmark::DoNotOptimize(mesh);
            freeIndexedMesh(mesh);
        }
    }));
    thread->start();
    thread->wait();
    QThreadPool::globalInstance()->setMaxThreadCount(saved);
    if (failed)
        state.SkipWithError("extraction failed");
    state.counters["threads"] = threads;
    state.counters["voxels"] = double(countMaskVoxels(mask));
    state.counters["vertices"] = vertexCount;
    state.counters["triangles"] = triangleCount;
    state.counters["faults"] = runs ? double(faults) / double(runs) : 0.0;
}

BENCHMARK(BM_MarchingCubes)->ArgName("threads")->Arg(1)->Arg(8)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

bool writeMask(const char *path)
{
    MaskVolume *mask = theMask();
    if (!mask)
        return false;
    std::vector<unsigned char> bytes(size_t(mask->voxelCount));
    for (int64_t i = 0; i < mask->voxelCount; ++i)
        bytes[size_t(i)] = (mask->bits[i >> 5] >> (i & 31)) & 1u;
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--write-mask=", 13) == 0) {
            if (!writeMask(argv[i] + 13)) {
                std::fprintf(stderr, "Cannot write the mask to %s\n", argv[i] + 13);
                return 1;
            }
            std::printf("Wrote a %d^3 mask of %lld set voxels to %s\n", side,
                        static_cast<long long>(countMaskVoxels(theMask())), argv[i] + 13);
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = int(args.size());
    Utils::Multiprocessing::ThreadPoolManager::create();
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Utils::Multiprocessing::ThreadPoolManager::destroy();
    return 0;
}
