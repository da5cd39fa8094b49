#pragma once

// Masks and worker counts for the kernel's tests.

#include "mesh/MaskVolume.h"

#include <QThread>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>

namespace maskfixtures {

struct MaskDeleter {
    void operator()(MaskVolume *m) const { freeMask(m); }
};
using MaskPtr = std::unique_ptr<MaskVolume, MaskDeleter>;

// Bit index of a voxel given in absolute coordinates.
inline int64_t voxelBit(const MaskVolume *m, int x, int y, int z)
{
    return ((int64_t(z) - m->z0) * m->sizeY + (y - m->y0)) * m->sizeX + (x - m->x0);
}

inline void setVoxel(MaskVolume *m, int x, int y, int z)
{
    const int64_t i = voxelBit(m, x, y, z);
    m->bits[i >> 5] |= 1u << (i & 31);
}

inline bool bitSet(const uint32_t *bits, int64_t i) { return (bits[i >> 5] >> (i & 31)) & 1u; }
inline bool voxelSet(const MaskVolume *m, int64_t i) { return bitSet(m->bits, i); }

// Runs work on a fresh thread: a thread's pool takes the global maximum thread count when it is
// created, so this gives the work exactly that many workers.
inline void runWithWorkers(int threads, const std::function<void()> &work)
{
    const int saved = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
    QThreadPool::globalInstance()->setMaxThreadCount(saved);
}

} // namespace maskfixtures
