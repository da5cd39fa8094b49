#pragma once

#include "engine/VolumeEngine.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

inline int benchThreads(int64_t arg)
{
    return arg == 0 ? int(std::thread::hardware_concurrency()) : int(arg);
}

inline WorkerPool *benchPool(int threads)
{
    WorkerPool *pool = workerPoolCreate(threads);
    if (pool && workerPoolStart(pool) != EngineOk) {
        workerPoolFree(pool);
        return nullptr;
    }
    return pool;
}

// A CT-like body: air 0, an elliptic body about 1040, marrow 1200 in bone shells 1550-1900,
// gaussian noise of sigma 25 inside the body. Values are CT numbers + 1024 (so air is 0).
inline std::vector<uint16_t> ctLikeSlices(int nx, int ny, int nz, unsigned seed = 1)
{
    std::vector<uint16_t> v(size_t(nx) * ny * nz);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 25.0f);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const double fx = (x - nx / 2.0) / (nx * 0.42), fy = (y - ny / 2.0) / (ny * 0.32);
                const double r = fx * fx + fy * fy;
                float value = 0;
                if (r < 1) {
                    value = 1040;
                    // Two bones with marrow along z.
                    for (int side = -1; side <= 1; side += 2) {
                        const double bx = (x - nx / 2.0 - side * nx * 0.2) / (nx * 0.06);
                        const double by = (y - ny / 2.0) / (ny * 0.06);
                        const double b = std::sqrt(bx * bx + by * by);
                        if (b < 0.6)
                            value = 1200;
                        else if (b < 1)
                            value = float(1550 + 350 * (1 - b) / 0.4);
                    }
                    value += noise(random);
                }
                v[size_t(x) + size_t(nx) * (size_t(y) + size_t(ny) * z)] =
                    uint16_t(std::max(0.0f, std::min(4095.0f, value)));
            }
    return v;
}

// The volume on engine device index device (0: the CPU).
inline Volume *ctLikeVolume(int nx, int ny, int nz, WorkerPool *pool, int device = 0)
{
    static std::vector<uint16_t> cached;
    static int cachedSize[3] = {0, 0, 0};
    if (cachedSize[0] != nx || cachedSize[1] != ny || cachedSize[2] != nz) {
        cached = ctLikeSlices(nx, ny, nz);
        cachedSize[0] = nx;
        cachedSize[1] = ny;
        cachedSize[2] = nz;
    }
    Volume *v = volumeCreate();
    volumeSetValueOffset(v, 1);
    volumeSetWorkerPool(v, pool);
    volumeSetGeometry(v, nx, ny, nz, 1, 1, 1);
    volumeSetValueRange(v, 0, 4095);
    if (volumeAttachDevice(v, device, 0) != EngineOk) {
        volumeFree(v);
        return nullptr;
    }
    for (int z = 0; z < nz; ++z)
        volumeAppendSlice(v, cached.data() + size_t(z) * nx * ny, PixelUInt16);
    return v;
}

// The two transfer functions of the ray-casting benchmarks (values are CT numbers + 1024). The
// bone workload shows a faint soft-tissue ramp from 1100 to 1300 and bone above; the soft one
// starts in soft tissue, at 1000, so that most of the body is visible and few leaves are empty.
enum BenchWorkload { WorkloadBone = 0, WorkloadSoft = 1 };

inline const char *workloadName(int workload) { return workload == WorkloadSoft ? "soft" : "bone"; }

// The transfer function on mask 0: lit, a third of the colour ambient and the rest diffuse,
// with a specular term; unlit, the whole colour ambient, as the peer's unshaded colour is.
inline void ctTransferFunction(RenderScene *scene, int lit, int workload = WorkloadBone)
{
    const int rampStart = workload == WorkloadSoft ? 1000 : 1100;
    const float rampTop = workload == WorkloadSoft ? 0.03f : 0.02f;
    sceneSetMaskGradientThreshold(scene, 0, 0, 0);
    for (int v = 0; v <= 4095; ++v) {
        float a = 0, r = 0, g = 0, b = 0;
        if (v >= rampStart && v < 1300) {
            a = rampTop * (v - rampStart) / float(1300 - rampStart);
            r = 0.8f, g = 0.4f, b = 0.3f;
        } else if (v >= 1300) {
            a = std::min(1.0f, 0.1f + 0.9f * (v - 1300) / 600.0f);
            r = 1.0f, g = 0.95f, b = 0.85f;
        }
        sceneSetMaskOpacity(scene, 0, 0, v, a);
        const float ambient = lit ? 0.3f : 1.0f;
        sceneSetMaskMaterial(scene, 0, 0, MaterialAmbient, v, r * ambient, g * ambient, b * ambient);
        sceneSetMaskMaterial(scene, 0, 0, MaterialDiffuse, v, lit ? r * 0.7f : 0, lit ? g * 0.7f : 0, lit ? b * 0.7f : 0);
        sceneSetMaskMaterial(scene, 0, 0, MaterialSpecular, v, lit ? 0.2f : 0, lit ? 0.2f : 0, lit ? 0.2f : 0);
    }
    sceneSetMaskShininess(scene, 0, 0, 20);
}

// The volume's checksum as the peers compute it over the volume they hold: the sum of value
// times (index + 1) over the voxels, x fastest, modulo 2^64. A volume read flipped, or with its
// slices repeated, gives another sum.
inline uint64_t volumeChecksum(const std::vector<uint16_t> &values)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < values.size(); ++i)
        sum += uint64_t(values[i]) * uint64_t(i + 1);
    return sum;
}

// The 512 x 512 x 300 CT-like volume in a render scene with the CT transfer function (lit or
// not), on a pool of the given threads.
struct BenchScene {
    WorkerPool *pool = nullptr;
    Volume *volume = nullptr;
    RenderScene *scene = nullptr;
    BenchScene(int threads, int lit)
    {
        pool = benchPool(threads);
        volume = ctLikeVolume(512, 512, 300, pool);
        scene = sceneCreate(nullptr);
        sceneSetWorkerPool(scene, pool);
        sceneSetLayerVolume(scene, 0, volume, nullptr);
        ctTransferFunction(scene, lit);
    }
    ~BenchScene()
    {
        sceneFree(scene);
        volumeFree(volume);
        workerPoolFree(pool);
    }
    BenchScene(const BenchScene &) = delete;
    BenchScene &operator=(const BenchScene &) = delete;
};

// The fixture of the given thread count, kept until another count is asked for: building the
// volume takes seconds, so the benchmarks of one count share it.
template <typename Fixture>
Fixture &benchFixture(int threads)
{
    static Fixture *current = nullptr;
    static int currentThreads = -1;
    if (currentThreads != threads) {
        delete current;
        current = new Fixture(threads);
        currentThreads = threads;
    }
    return *current;
}
