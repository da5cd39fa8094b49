#pragma once

// The per-voxel work of the point, clear and voxel-buffer operations: point records read and
// written through a volume's surface, clearing it, box copies between buffers with format
// conversion, the separable filter and the cubic resampler. Kernels and host tests run the same
// bodies over the same plans.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaBodies.h"

#include <cmath>
#include <cstdint>

// ---- a volume's surface ------------------------------------------------------------------------

// The stored values as the surface of a volume's array reads and writes them: a read outside the
// volume gives 0, a write outside it is dropped.
struct HostVoxelSurface {
    uint16_t *voxels; // x fastest
    int nx, ny, nz;
    bool inside(int x, int y, int z) const { return x >= 0 && y >= 0 && z >= 0 && x < nx && y < ny && z < nz; }
    uint16_t read(int x, int y, int z) const { return inside(x, y, z) ? voxels[(int64_t(z) * ny + y) * nx + x] : 0; }
    void write(int x, int y, int z, uint16_t value) const
    {
        if (inside(x, y, z))
            voxels[(int64_t(z) * ny + y) * nx + x] = value;
    }
};

#if defined(__CUDACC__)
struct DeviceVoxelSurface {
    unsigned long long surface; // cudaSurfaceObject_t
    __device__ uint16_t read(int x, int y, int z) const
    {
        return surf3Dread<unsigned short>(surface, x * 2, y, z, cudaBoundaryModeZero);
    }
    __device__ void write(int x, int y, int z, uint16_t value) const
    {
        surf3Dwrite<unsigned short>(value, surface, x * 2, y, z, cudaBoundaryModeZero);
    }
};
#endif

// ---- point records and clearing ----------------------------------------------------------------

struct PointRecordArgs {
    VoxelPointRecord *records;
    int count;
    int shift; // offset - minimum
    int minimum, maximum;
};

// One thread per record, 256 a block.
inline LaunchPlan pointRecordsLaunchPlan(int count) { return LaunchPlan{{count / 256 + 1, 1, 1}, {256, 1, 1}}; }

template <class Surface> ENGINE_HOST_DEVICE inline void readPointRecord(const Surface &s, const PointRecordArgs &a, int i)
{
    if (i >= a.count)
        return;
    VoxelPointRecord &r = a.records[i];
    r.value = int16_t(int(s.read(r.x, r.y, r.z)) - a.shift);
}

template <class Surface> ENGINE_HOST_DEVICE inline void writePointRecord(const Surface &s, const PointRecordArgs &a, int i)
{
    if (i >= a.count)
        return;
    const VoxelPointRecord &r = a.records[i];
    const int value = r.value < a.minimum ? a.minimum : (r.value > a.maximum ? a.maximum : int(r.value));
    s.write(r.x, r.y, r.z, uint16_t(value + a.shift));
}

// Blocks of 4 x 4 x 4 threads, one block more per axis than the whole blocks of the volume.
inline LaunchPlan clearLaunchPlan(int nx, int ny, int nz)
{
    return LaunchPlan{{nx / 4 + 1, ny / 4 + 1, nz / 4 + 1}, {4, 4, 4}};
}

template <class Surface>
ENGINE_HOST_DEVICE inline void clearVoxel(const Surface &s, int nx, int ny, int nz, int x, int y, int z)
{
    if (x < nx && y < ny && z < nz)
        s.write(x, y, z, 0);
}

// ---- samples of voxel buffers ------------------------------------------------------------------

inline int voxelBufferSampleBytes(int format) { return format == PixelUInt16 ? 2 : (format == Pixel4Byte ? 4 : 0); }

inline int64_t voxelBufferBytes(const CudaVoxelBuffer &b)
{
    return int64_t(b.nx) * b.ny * b.nz * voxelBufferSampleBytes(b.format);
}

ENGINE_HOST_DEVICE inline int64_t voxelIndex(const int size[3], int x, int y, int z)
{
    return (int64_t(z) * size[1] + y) * size[0] + x;
}

// A float as a 16-bit sample: rounded half away from zero, clamped to 0..65535 (not-a-number: 0).
ENGINE_HOST_DEVICE inline uint16_t floatToSample16(float v)
{
    v += v < 0.0f ? -0.5f : 0.5f;
    if (!(v > 0.0f))
        return 0;
    return v >= 65535.0f ? uint16_t(65535) : uint16_t(v);
}

// ---- box copies --------------------------------------------------------------------------------

struct BoxCopyArgs {
    void *target;
    const void *source;
    int targetFormat, sourceFormat;
    int lo[3], hi[3]; // the box of the target, inclusive
    int offset[3];    // of the box in the source
    int targetSize[3], sourceSize[3];
};

// Blocks of 16 x 4 x 4 threads over the box.
inline LaunchPlan boxCopyLaunchPlan(const VoxelBox &b)
{
    return LaunchPlan{{(b.x1 - b.x0) / 16 + 1, (b.y1 - b.y0) / 4 + 1, (b.z1 - b.z0) / 4 + 1}, {16, 4, 4}};
}

// Whether the box is whole slices of the target that lie, at the same x and y, inside a source of
// the same format: then it is one copy of consecutive slices.
inline bool boxCopyIsWholeSlices(const CudaVoxelBuffer &target, const CudaVoxelBuffer &source, const VoxelBox &b,
                                 const int offset[3])
{
    return target.format == source.format && target.nx == source.nx && target.ny == source.ny && offset[0] == 0 &&
           offset[1] == 0 && b.x0 == 0 && b.y0 == 0 && b.x1 == target.nx - 1 && b.y1 == target.ny - 1 &&
           b.z0 + offset[2] >= 0 && b.z1 + offset[2] < source.nz;
}

// Thread (tx, ty, tz) copies box voxel lo + t from the source at lo + t + offset, clamped.
ENGINE_HOST_DEVICE inline void copyBoxVoxel(const BoxCopyArgs &a, int tx, int ty, int tz)
{
    const int p[3] = {tx + a.lo[0], ty + a.lo[1], tz + a.lo[2]};
    int q[3];
    for (int k = 0; k < 3; ++k) {
        if (p[k] > a.hi[k])
            return;
        const int c = p[k] + a.offset[k];
        q[k] = c < 0 ? 0 : (c >= a.sourceSize[k] ? a.sourceSize[k] - 1 : c);
    }
    const int64_t from = voxelIndex(a.sourceSize, q[0], q[1], q[2]), to = voxelIndex(a.targetSize, p[0], p[1], p[2]);
    if (a.sourceFormat == PixelUInt16) {
        const uint16_t v = static_cast<const uint16_t *>(a.source)[from];
        if (a.targetFormat == PixelUInt16)
            static_cast<uint16_t *>(a.target)[to] = v;
        else
            static_cast<float *>(a.target)[to] = float(v);
    } else {
        const float v = static_cast<const float *>(a.source)[from];
        if (a.targetFormat == PixelUInt16)
            static_cast<uint16_t *>(a.target)[to] = floatToSample16(v);
        else
            static_cast<float *>(a.target)[to] = v;
    }
}

// ---- separable filter --------------------------------------------------------------------------

struct FilterPassArgs {
    const void *source;
    void *target;
    int size[3];
    const float *weights; // the centre of 2 radius + 1 weights
    int radius;
};

// 256 threads along x, one block row per y and z.
inline LaunchPlan filterLaunchPlan(const int size[3]) { return LaunchPlan{{(size[0] - 1) / 256 + 1, size[1], size[2]}, {256, 1, 1}}; }

ENGINE_HOST_DEVICE inline void storeSample(uint16_t *target, int64_t i, float v) { target[i] = floatToSample16(v); }
ENGINE_HOST_DEVICE inline void storeSample(float *target, int64_t i, float v) { target[i] = v; }

// One output voxel of the pass along Axis: the weighted taps of the source, clamped to the line.
template <int Axis, class T> ENGINE_HOST_DEVICE inline void filterVoxel(const FilterPassArgs &a, int x, int y, int z)
{
    if (x >= a.size[0] || y >= a.size[1] || z >= a.size[2])
        return;
    const T *source = static_cast<const T *>(a.source);
    const int n = a.size[Axis];
    int c[3] = {x, y, z};
    const int centre = c[Axis];
    float sum = 0.0f;
    for (int k = -a.radius; k <= a.radius; ++k) {
        const int i = centre + k;
        c[Axis] = i < 0 ? 0 : (i >= n ? n - 1 : i);
        sum += a.weights[k] * float(source[voxelIndex(a.size, c[0], c[1], c[2])]);
    }
    storeSample(static_cast<T *>(a.target), voxelIndex(a.size, x, y, z), sum);
}

// ---- cubic resampling --------------------------------------------------------------------------

// The (B, C) pair of the cubic of a filter code; EngineNotSupported for a code without one.
inline EngineStatus cubicFilterParams(int filter, float *b, float *c)
{
    switch (filter) {
    case FilterBSpline:
        *b = 1.0f;
        *c = 0.0f;
        return EngineOk;
    case FilterMitchell:
        *b = 1.0f / 3.0f;
        *c = 1.0f / 3.0f;
        return EngineOk;
    case FilterCatmullRom:
        *b = 0.0f;
        *c = 0.5f;
        return EngineOk;
    default:
        return EngineNotSupported;
    }
}

// The two-parameter family of cubics at distance x from the tap.
ENGINE_HOST_DEVICE inline float cubicWeight(float x, float b, float c)
{
    x = fabsf(x);
    if (x < 1.0f)
        return ((12.0f - 9.0f * b - 6.0f * c) * x * x * x + (-18.0f + 12.0f * b + 6.0f * c) * x * x + (6.0f - 2.0f * b)) /
               6.0f;
    if (x < 2.0f)
        return ((-b - 6.0f * c) * x * x * x + (6.0f * b + 30.0f * c) * x * x + (-12.0f * b - 48.0f * c) * x +
                (8.0f * b + 24.0f * c)) /
               6.0f;
    return 0.0f;
}

// One pass along an axis: block voxel (x, y, z) of extent lands in the target at origin + (x, y, z);
// along the axis it is output coordinate first + i, read from the source at that times scale plus
// offset; across it the block follows the source.
struct CubicPassArgs {
    const float *source;
    int sourceSize[3];
    float *target;
    int targetSize[3];
    int origin[3];
    int extent[3];
    int first;
    float scale, offset;
    float b, c;
};

// Blocks of 64 x 2 x 2 threads over the pass's extent.
inline LaunchPlan cubicLaunchPlan(const int extent[3])
{
    return LaunchPlan{{(extent[0] - 1) / 64 + 1, (extent[1] - 1) / 2 + 1, (extent[2] - 1) / 2 + 1}, {64, 2, 2}};
}

template <int Axis> ENGINE_HOST_DEVICE inline void cubicPassVoxel(const CubicPassArgs &a, int x, int y, int z)
{
    if (x >= a.extent[0] || y >= a.extent[1] || z >= a.extent[2])
        return;
    int q[3] = {x, y, z};
    const int n = a.sourceSize[Axis];
    const float position = float(a.first + q[Axis]) * a.scale + a.offset;
    const int base = int(floorf(position));
    float sum = 0.0f;
    for (int k = -1; k <= 2; ++k) {
        const int i = base + k;
        q[Axis] = i < 0 ? 0 : (i >= n ? n - 1 : i);
        sum += cubicWeight(position - float(i), a.b, a.c) * a.source[voxelIndex(a.sourceSize, q[0], q[1], q[2])];
    }
    a.target[voxelIndex(a.targetSize, a.origin[0] + x, a.origin[1] + y, a.origin[2] + z)] = sum;
}

// The floats of the intermediate blocks of a box's passes: the box's columns of every source row,
// then the box's rows of every source slice.
inline void cubicIntermediateFloats(const CudaVoxelBuffer &source, const VoxelBox &box, int64_t *first,
                                    int64_t *second)
{
    *first = (int64_t(box.x1) - box.x0 + 1) * source.ny * source.nz;
    *second = (int64_t(box.x1) - box.x0 + 1) * (int64_t(box.y1) - box.y0 + 1) * source.nz;
}

// The three passes of a box of the target: x from the source into the first intermediate block,
// y into the second, z into the target's box.
inline void cubicPasses(const CudaVoxelBuffer &target, const CudaVoxelBuffer &source, const VoxelBox &box,
                        const float scale[3], const float offset[3], float b, float c, float *first, float *second,
                        CubicPassArgs passes[3])
{
    const int lo[3] = {box.x0, box.y0, box.z0}, extent[3] = {box.x1 - box.x0 + 1, box.y1 - box.y0 + 1, box.z1 - box.z0 + 1};
    int blockSize[3] = {source.nx, source.ny, source.nz};
    const float *from = static_cast<const float *>(source.data);
    float *intermediate[2] = {first, second};
    for (int axis = 0; axis < 3; ++axis) {
        CubicPassArgs &p = passes[axis];
        p = CubicPassArgs{};
        p.source = from;
        for (int k = 0; k < 3; ++k)
            p.sourceSize[k] = blockSize[k];
        blockSize[axis] = extent[axis];
        for (int k = 0; k < 3; ++k)
            p.extent[k] = blockSize[k];
        if (axis < 2) {
            p.target = intermediate[axis];
            for (int k = 0; k < 3; ++k)
                p.targetSize[k] = blockSize[k];
        } else {
            p.target = static_cast<float *>(target.data);
            const int size[3] = {target.nx, target.ny, target.nz};
            for (int k = 0; k < 3; ++k) {
                p.targetSize[k] = size[k];
                p.origin[k] = lo[k];
            }
        }
        p.first = lo[axis];
        p.scale = scale[axis];
        p.offset = offset[axis];
        p.b = b;
        p.c = c;
        from = p.target;
    }
}
