#pragma once

// Helpers shared by the engine's sources; not part of the interface.

#include "engine/RayCastHelpers.h"
#include "engine/VolumeEngine.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Zero-filled heap blocks; null when memory runs out or the size does not fit.
inline void *engineCalloc(int64_t count, int64_t size)
{
    if (count <= 0 || size <= 0 || count > INT64_MAX / size)
        return nullptr;
    return std::calloc(size_t(count), size_t(size));
}

inline void *engineMalloc(int64_t bytes)
{
    if (bytes <= 0)
        return nullptr;
    return std::malloc(size_t(bytes));
}

template <typename T> T *engineNewZeroed() { return static_cast<T *>(std::calloc(1, sizeof(T))); }

inline int64_t divideRoundUp(int64_t a, int64_t b) { return (a - 1) / b + 1; }

// Fills entries 0..n-1 with (i / brick) x brickStride + (i mod brick) x sampleStride, and the
// guards before (the value of entry 0) and after (the value of entry n - 1). table points at
// entry 0.
void volumeBuildOffsetTable(int64_t *table, int n, int guardsBefore, int guardsAfter, int brick,
                            int64_t sampleStride, int64_t brickStride);
int64_t brickedStorageSize(int nx, int ny, int nz, int bx, int by, int bz, int sampleSize);

// Offset tables of a volume carry three guard entries on either side.
enum { OffsetGuards = 3 };

// Per-axis resampling table pieces.
inline const SampleData *tableEntries(const void *table) { return static_cast<const SampleData *>(table); }
inline const float *tableWeights(const void *table, int entries)
{
    return reinterpret_cast<const float *>(static_cast<const SampleData *>(table) + entries);
}

float filterKernel(int filter, float distance);
int filterSupport(int filter);

// The output count of a volume's z table (the z count, whatever the filter).
struct ResampleTableInfo {
    int entries;
};

EngineStatus volumeCopySamplesOnDevice(Volume *volume, uint16_t *target, const uint16_t *source,
                                       int64_t count);
// Blocks of the memory of a volume's device (device memory on CUDA, the heap on the CPU; none on
// OpenCL), and count samples of that memory copied into host memory.
void *volumeAllocDeviceBuffer(const Volume *volume, int64_t bytes);
void volumeFreeDeviceBuffer(const Volume *volume, void *block);
EngineStatus volumeCopyToHost(const Volume *volume, uint16_t *target, const uint16_t *source, int64_t count);

// Merged sums and counts of two statistics records, the smaller minimum and the larger maximum.
ENGINE_HOST_DEVICE inline VoxelsStatistics voxelsStatisticsMerge(const VoxelsStatistics &a, const VoxelsStatistics &b)
{
    return VoxelsStatistics{a.sum + b.sum, a.sumOfSquares + b.sumOfSquares, a.minimum < b.minimum ? a.minimum : b.minimum,
                            a.maximum > b.maximum ? a.maximum : b.maximum, a.count + b.count};
}

ENGINE_HOST_DEVICE inline PartialCorrelation partialCorrelationMerge(const PartialCorrelation &a,
                                                                     const PartialCorrelation &b)
{
    return PartialCorrelation{a.sumU + b.sumU,   a.sumV + b.sumV,   a.sumUV + b.sumUV,
                              a.sumUU + b.sumUU, a.sumVV + b.sumVV, a.count + b.count};
}

// The Pearson coefficient of the sums, in doubles; negative infinity without samples or when
// either set has no spread.
double partialCorrelationCoefficient(const PartialCorrelation &sums);
