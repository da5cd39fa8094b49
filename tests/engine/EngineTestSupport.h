/*
 * Gives the engine tests owning pointers for the engine's handles and short ways to build a
 * running worker pool or a filled CPU volume. The deleters call the matching free functions, so a
 * test that returns early still releases what it holds. The builders give null when an engine call
 * they check fails, so a caller can test the pointer.
 */
#pragma once

#include "engine/VolumeEngine.h"

#include <memory>
#include <vector>

struct VolumeDeleter {
    void operator()(Volume *v) const { volumeFree(v); }
};
using VolumePtr = std::unique_ptr<Volume, VolumeDeleter>;

struct PoolDeleterT {
    void operator()(WorkerPool *p) const { workerPoolFree(p); }
};
using WorkerPoolPtr = std::unique_ptr<WorkerPool, PoolDeleterT>;

inline WorkerPoolPtr makeStartedPool(int threads)
{
    WorkerPoolPtr pool(workerPoolCreate(threads));
    // A pool that does not start is freed here, so the caller gets either a started pool or null.
    if (pool && workerPoolStart(pool.get()) != EngineOk)
        pool.reset();
    return pool;
}

// The stored value of voxel (x, y, z), read through the offset tables.
inline uint16_t storedAt(const Volume *v, int x, int y, int z)
{
    return *reinterpret_cast<const uint16_t *>(v->storage + v->offsetX[x] + v->offsetY[y] +
                                               v->offsetZ[z]);
}

// A CPU volume of the given values (x fastest), offset 1, built slice by slice.
inline VolumePtr makeVolume(int nx, int ny, int nz, const std::vector<uint16_t> &values,
                            int minimum = 0, int maximum = 4095, WorkerPool *pool = nullptr,
                            double sx = 1, double sy = 1, double sz = 1)
{
    // The settings come before the device is attached and the slices come last, in rising z,
    // because an append carries no slice index of its own.
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    volumeSetWorkerPool(v.get(), pool);
    volumeSetGeometry(v.get(), nx, ny, nz, sx, sy, sz);
    volumeSetValueRange(v.get(), minimum, maximum);
    if (volumeAttachDevice(v.get(), 0, 0) != EngineOk)
        return nullptr;
    for (int z = 0; z < nz; ++z)
        if (volumeAppendSlice(v.get(), values.data() + size_t(z) * nx * ny, PixelUInt16) != EngineOk)
            return nullptr;
    return v;
}

struct SceneDeleter {
    void operator()(RenderScene *s) const { sceneFree(s); }
};
using ScenePtr = std::unique_ptr<RenderScene, SceneDeleter>;

struct RegionDeleter {
    void operator()(MaskRegion *r) const { maskRegionFree(r); }
};
using RegionPtr = std::unique_ptr<MaskRegion, RegionDeleter>;

// A volume of pseudo-random values 1..range-1 in blocks, built on the CPU.
inline VolumePtr makeRandomVolume(int nx, int ny, int nz, unsigned seed, int range = 200,
                                  WorkerPool *pool = nullptr)
{
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    unsigned s = seed * 2654435761u + 1;
    for (auto &v : values) {
        s = s * 1664525u + 1013904223u;
        // The upper 16 bits of the state are used; with range 200 the remainder is 0 to 199, and
        // the same seed gives the same volume again.
        v = uint16_t((s >> 16) % unsigned(range));
    }
    return makeVolume(nx, ny, nz, values, 0, range, pool);
}
