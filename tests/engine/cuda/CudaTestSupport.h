#pragma once

// Host samplers over a CPU volume's stored values, for running the device bodies against the
// CPU twins.

#include "engine/cuda/CudaSampler.h"

#include "../EngineTestSupport.h"

#include <vector>

// The stored values of a CPU volume, x fastest, as a device array holds them.
inline std::vector<uint16_t> linearVoxels(const Volume *v)
{
    std::vector<uint16_t> out(size_t(v->countX) * v->countY * v->countZ);
    for (int z = 0; z < v->countZ; ++z)
        for (int y = 0; y < v->countY; ++y)
            for (int x = 0; x < v->countX; ++x)
                out[(size_t(z) * v->countY + y) * v->countX + x] = storedAt(v, x, y, z);
    return out;
}

inline HostVolumeSampler samplerOver(const std::vector<uint16_t> &voxels, const Volume *v, VolumeTextureMode mode)
{
    return HostVolumeSampler{voxels.data(), v->countX, v->countY, v->countZ, mode};
}

inline bool bitAt(const std::vector<uint32_t> &bits, int64_t bit) { return (bits[size_t(bit >> 5)] >> (bit & 31)) & 1u; }

// Runs a launch block by block: thread(t, x, y, z) for every thread of a block (t its index in
// the block, x, y, z its global indices), then block(b) with the block's linear index, the way
// the kernels fill per-block shared memory and reduce it.
template <class Thread, class Block>
void emulateBlocks(const LaunchPlan &plan, Thread &&thread, Block &&block)
{
    int b = 0;
    for (int bz = 0; bz < plan.grid.z; ++bz)
        for (int by = 0; by < plan.grid.y; ++by)
            for (int bx = 0; bx < plan.grid.x; ++bx, ++b) {
                int t = 0;
                for (int tz = 0; tz < plan.block.z; ++tz)
                    for (int ty = 0; ty < plan.block.y; ++ty)
                        for (int tx = 0; tx < plan.block.x; ++tx, ++t)
                            thread(t, bx * plan.block.x + tx, by * plan.block.y + ty, bz * plan.block.z + tz);
                block(b);
            }
}
