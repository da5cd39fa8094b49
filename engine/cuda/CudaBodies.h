#pragma once

// The per-sample work of the back end's kernels, their launch geometry and the device queries'
// arithmetic, as plain functions: the kernels call them for one thread each, and a host build
// runs the same functions over an emulated grid, so both builds test them.

#include "engine/RayCastHelpers.h"
#include "engine/VolumeEngine.h"

#include <cstdint>
#include <cstring>

struct LaunchDim {
    int x, y, z;
};

struct LaunchPlan {
    LaunchDim grid, block;
};

// Blocks of 16 x 16 threads covering a width x height slice.
inline LaunchPlan sliceLaunchPlan(int width, int height)
{
    return LaunchPlan{{(width - 1) / 16 + 1, (height - 1) / 16 + 1, 1}, {16, 16, 1}};
}

// Runs body(x, y, z) for every thread of the plan, with x, y, z the thread's global indices, the
// way a launch of the plan would (blocks in order, threads in order within a block).
template <class Body> void emulateGrid(const LaunchPlan &plan, Body &&body)
{
    for (int bz = 0; bz < plan.grid.z; ++bz)
        for (int by = 0; by < plan.grid.y; ++by)
            for (int bx = 0; bx < plan.grid.x; ++bx)
                for (int tz = 0; tz < plan.block.z; ++tz)
                    for (int ty = 0; ty < plan.block.y; ++ty)
                        for (int tx = 0; tx < plan.block.x; ++tx)
                            body(bx * plan.block.x + tx, by * plan.block.y + ty, bz * plan.block.z + tz);
}

// ---- slice conversion --------------------------------------------------------------------------

struct ConvertSliceArgs {
    uint16_t *target;
    const void *source;
    int format;
    int width, height;
    int shift; // offset - minimum
    int minimum, maximum;
};

// One source sample into its stored value: clamped to the value range, shifted by the offset.
// A format outside 101 to 104 reads as 0.
ENGINE_HOST_DEVICE inline void convertSliceSample(const ConvertSliceArgs &a, int x, int y)
{
    if (x >= a.width || y >= a.height)
        return;
    const int64_t i = int64_t(y) * a.width + x;
    int value = 0;
    switch (a.format) {
    case 101: value = static_cast<const int8_t *>(a.source)[i]; break;
    case 102: value = static_cast<const uint8_t *>(a.source)[i]; break;
    case 103: value = static_cast<const int16_t *>(a.source)[i]; break;
    case 104: value = static_cast<const uint16_t *>(a.source)[i]; break;
    default: break;
    }
    value = value < a.minimum ? a.minimum : (value > a.maximum ? a.maximum : value);
    a.target[i] = uint16_t(value + a.shift);
}

// Bytes per sample of a source slice: 1 for the 8-bit formats, else 2.
inline int convertSourceSampleBytes(int format) { return format == 101 || format == 102 ? 1 : 2; }

// ---- slice resampling --------------------------------------------------------------------------

struct ResampleSliceArgs {
    const uint16_t *source;
    int64_t rowLength; // source samples per row
    int64_t tapStride; // z: samples of one source slice
    uint16_t *target;
    int width, height; // of the target
    int lowest, highest;
    const float *weights;
    const SampleData *table; // z: the entry of the slice being built
    int axis;
};

// One target sample: the weighted sum of its taps, clamped to [lowest, highest], truncated.
ENGINE_HOST_DEVICE inline void resampleSliceSample(const ResampleSliceArgs &a, int x, int y)
{
    if (x >= a.width || y >= a.height)
        return;
    SampleData e;
    const uint16_t *base;
    int64_t stride;
    int firstTap;
    if (a.axis == AxisX) {
        e = a.table[x];
        base = a.source + y * a.rowLength;
        stride = 1;
        firstTap = e.first;
    } else if (a.axis == AxisY) {
        e = a.table[y];
        base = a.source + x;
        stride = a.rowLength;
        firstTap = e.first;
    } else {
        e = a.table[0];
        base = a.source + y * a.rowLength + x;
        stride = a.tapStride;
        firstTap = 0; // the source starts at the entry's first slice
    }
    const float *w = a.weights + e.weightIndex;
    float sum = 0;
    for (int k = 0; k <= e.last - e.first; ++k)
        sum += float(base[(firstTap + k) * stride]) * w[k];
    uint16_t out;
    if (!(sum >= float(a.lowest)))
        out = uint16_t(a.lowest);
    else if (sum > float(a.highest))
        out = uint16_t(a.highest);
    else
        out = uint16_t(int(sum));
    a.target[int64_t(y) * a.width + x] = out;
}

// The arguments of one resampling step of a volume under construction, as its building passes
// them: x turns source rows into countX samples, y turns rows into countY rows, z builds the
// slice storedSlices from consecutive slices of the window.
inline ResampleSliceArgs resampleArgsForVolume(const Volume *v, uint16_t *target, const uint16_t *source,
                                               int axis)
{
    ResampleSliceArgs a{};
    a.source = source;
    a.target = target;
    a.axis = axis;
    a.lowest = v->offset;
    a.highest = int(int64_t(v->offset) + v->maximum - v->minimum);
    const SampleData *entries = nullptr;
    switch (axis) {
    case AxisX:
        entries = static_cast<const SampleData *>(v->resampleX);
        a.table = entries;
        a.weights = reinterpret_cast<const float *>(entries + v->countX);
        a.rowLength = v->sourceCountX;
        a.width = v->countX;
        a.height = v->sourceCountY;
        break;
    case AxisY:
        entries = static_cast<const SampleData *>(v->resampleY);
        a.table = entries;
        a.weights = reinterpret_cast<const float *>(entries + v->countY);
        a.rowLength = v->resampleX ? v->countX : v->sourceCountX;
        a.width = int(a.rowLength);
        a.height = v->countY;
        break;
    default:
        entries = static_cast<const SampleData *>(v->resampleZ);
        a.table = entries + v->storedSlices;
        a.weights = reinterpret_cast<const float *>(entries + v->countZ);
        a.rowLength = v->countX;
        a.tapStride = int64_t(v->countX) * v->countY;
        a.width = v->countX;
        a.height = v->countY;
        break;
    }
    return a;
}

// ---- device queries ----------------------------------------------------------------------------

// What the device list needs to know of one CUDA device.
struct CudaDeviceFacts {
    char name[256];
    uint64_t totalMemory;
    int major, minor;
    int clockRateKHz;
    int multiprocessors;
};

// The oldest capability this build's device code runs on.
constexpr int CudaLowestMajor = 7;
constexpr int CudaLowestMinor = 5;

inline bool cudaCapabilityUsable(int major, int minor)
{
    return major > CudaLowestMajor || (major == CudaLowestMajor && minor >= CudaLowestMinor);
}

// Cores per multiprocessor of the capabilities the speed estimate knows; others count 128.
inline int cudaCoresPerMultiprocessor(int major, int minor)
{
    static const int table[16][2] = {{0x10, 8},   {0x11, 8},   {0x12, 8},   {0x13, 8},
                                     {0x20, 32},  {0x21, 48},  {0x30, 192}, {0x32, 192},
                                     {0x35, 192}, {0x37, 192}, {0x50, 128}, {0x52, 128},
                                     {0x53, 128}, {0x60, 64},  {0x61, 128}, {0x62, 128}};
    const int key = major * 16 + minor;
    for (const auto &row : table)
        if (row[0] == key)
            return row[1];
    return table[15][1];
}

// Multiprocessors x cores x clock in Hz, halved for capability 3.x; a device that reports
// capability 9999.9999 (an emulation) counts one core.
inline double cudaSpeedEstimate(const CudaDeviceFacts &d)
{
    double cores, factor = 1.0;
    if (d.major == 9999 && d.minor == 9999) {
        cores = 1;
    } else {
        cores = cudaCoresPerMultiprocessor(d.major, d.minor);
        if (d.major == 3)
            factor = 0.5;
    }
    return double(d.multiprocessors) * factor * cores * double(d.clockRateKHz) * 1000.0;
}

// The n-th usable device of a table of count devices in ordinal order; -1 when there is none.
inline int cudaUsableOrdinal(const CudaDeviceFacts *devices, int count, int n)
{
    for (int ordinal = 0; ordinal < count; ++ordinal)
        if (cudaCapabilityUsable(devices[ordinal].major, devices[ordinal].minor) && n-- == 0)
            return ordinal;
    return -1;
}

inline int cudaUsableCount(const CudaDeviceFacts *devices, int count)
{
    int usable = 0;
    for (int ordinal = 0; ordinal < count; ++ordinal)
        usable += cudaCapabilityUsable(devices[ordinal].major, devices[ordinal].minor) ? 1 : 0;
    return usable;
}

// Copies name into buffer: with room for its terminator the whole name and its length, else the
// first length characters without terminator and length.
inline int cudaCopyDeviceName(const char *name, char *buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    const int n = int(strnlen(name, 255));
    if (length < n + 1) {
        std::memcpy(buffer, name, size_t(length));
        return length;
    }
    std::memcpy(buffer, name, size_t(n) + 1);
    return n;
}
