#pragma once

// What the mesh benchmarks share: the synthetic 256^3 mask (five spheres and a noisy blob), the
// thread that gives a loop its worker count, and a main that also writes the inputs for peers.

#include "foundation/ThreadPool.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"

#include <benchmark/benchmark.h>

#include <QThread>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <functional>
#include <cstdint>
#include <memory>

namespace meshbench {

// Rows x columns cells from corner k along e1 (columns) and e2 (rows), linked with edges.
inline TriMesh *createPlate(const double *k, const double *e1, const double *e2, int rows, int columns)
{
    std::vector<double> vertices;
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= columns; ++j)
            for (int c = 0; c < 3; ++c)
                vertices.push_back(k[c] + e1[c] * j / columns + e2[c] * i / rows);
    std::vector<int> triangles;
    auto v = [columns](int i, int j) { return i * (columns + 1) + j; };
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            triangles.insert(triangles.end(), {v(i, j), v(i, j + 1), v(i + 1, j)});
            triangles.insert(triangles.end(), {v(i, j + 1), v(i + 1, j + 1), v(i + 1, j)});
        }
    return createMeshFlags(vertices.data(), 0, int(vertices.size() / 3), triangles.data(), 0,
                           int(triangles.size() / 3), nullptr, MeshLinkFlag | MeshEdgesFlag);
}

constexpr int side = 256;

inline uint32_t hash3(int x, int y, int z)
{
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(z) * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

inline double unitNoise(int x, int y, int z) { return double(hash3(x, y, z) & 0xFFFFFF) / double(0xFFFFFF); }

// Smooth value noise in [0, 1] on a lattice of the given cell size.
inline double valueNoise(double x, double y, double z, double cell)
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

inline MaskVolume *syntheticMask()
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

// Writes bytes to path; false when the file cannot be written whole.
inline bool writeFileBytes(const char *path, const void *data, size_t size)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The main plane of a mask as one byte per voxel, x fastest.
inline bool writeMaskBytes(const char *path, const MaskVolume *mask)
{
    std::vector<unsigned char> bytes(size_t(mask->voxelCount));
    for (int64_t i = 0; i < mask->voxelCount; ++i)
        bytes[size_t(i)] = (mask->bits[i >> 5] >> (i & 31)) & 1u;
    return writeFileBytes(path, bytes.data(), bytes.size());
}

// Runs work on a fresh thread whose pool gets the given worker count (0: every core): a thread's
// pool takes the global maximum when it is created.
inline int runWithWorkers(int threads, const std::function<void()> &work)
{
    if (threads <= 0)
        threads = QThread::idealThreadCount();
    const int saved = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
    QThreadPool::globalInstance()->setMaxThreadCount(saved);
    return threads;
}

// The benchmarks' main. An argument "<option>PATH" (option ending in "=") calls write(PATH) and is
// not handed on; a failed write ends the program with 1.
inline int runBenchmarks(int argc, char **argv, const char *option, const std::function<bool(const char *)> &write)
{
    std::vector<char *> args;
    const size_t length = std::strlen(option);
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], option, length) == 0) {
            if (!write(argv[i] + length)) {
                std::fprintf(stderr, "Cannot write to %s\n", argv[i] + length);
                return 1;
            }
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

} // namespace meshbench
