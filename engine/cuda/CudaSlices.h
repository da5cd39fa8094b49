#pragma once

// The per-pixel and per-voxel work of the device's slices, slabs, filtered slices, curved slices
// and gradient bits. Bodies are templates over a sampler: the kernels pass a texture-object
// sampler, host tests HostVolumeSampler over an emulated grid, so both run the same code.

#include "engine/cuda/CudaBodies.h"
#include "engine/cuda/CudaSampler.h"

#include <cmath>
#include <cstdint>

// ---- slices ------------------------------------------------------------------------------------

struct DeviceSliceArgs {
    uint16_t *out; // width x height stored values, row-major
    int width, height;
    // Plain and filtered slices: normalised coordinates; slabs: voxel coordinates shifted by half
    // a voxel, so that voxel centres lie at i + 0.5.
    float origin[3], axis1[3], axis2[3];
    int size[3];
    const uint32_t *removed; // whole-volume bit map of removed voxels, or null
    int rowBits;             // bits per bit-map row, a multiple of 32
    int mode;                // RenderPlane, RenderMaximum, RenderMinimum, RenderAverage
    float depth;             // slab depth in voxels
    int filter;              // 0, FilterGaussian or FilterMedian (mode RenderPlane only)
    int radius;
    float sigma;
};

// The arguments of a plane slice or slab over a volume of the given size: the plane in voxel
// indices as the engine passes it, moved to the samplers' voxel centres at i + 0.5 and, for the
// plane slices, normalised.
inline DeviceSliceArgs planeSliceArgs(const int size[3], const uint32_t *removed, int rowBits, const double *origin,
                                      const double *axis1, const double *axis2, int width, int height, int mode,
                                      float depth, int filter, int radius, float sigma)
{
    DeviceSliceArgs a{};
    a.width = width;
    a.height = height;
    a.removed = removed;
    a.rowBits = rowBits;
    a.mode = mode;
    a.depth = depth;
    a.filter = mode == RenderPlane ? filter : 0;
    a.radius = radius;
    a.sigma = sigma;
    for (int k = 0; k < 3; ++k) {
        a.size[k] = size[k];
        const double scale = mode == RenderPlane ? 1.0 / size[k] : 1.0;
        a.origin[k] = float((origin[k] + 0.5) * scale);
        a.axis1[k] = float(axis1[k] * scale);
        a.axis2[k] = float(axis2[k] * scale);
    }
    return a;
}

// The voxel under a position in shifted voxel coordinates, clamped to the volume.
ENGINE_HOST_DEVICE inline int sliceVoxelIndex(float c, int n)
{
    const int i = int(floorf(c));
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

ENGINE_HOST_DEVICE inline bool sliceRemovedAt(const DeviceSliceArgs &a, float cx, float cy, float cz)
{
    if (!a.removed)
        return false;
    const int x = sliceVoxelIndex(cx, a.size[0]), y = sliceVoxelIndex(cy, a.size[1]), z = sliceVoxelIndex(cz, a.size[2]);
    const int64_t bit = int64_t(x) + int64_t(a.rowBits) * (int64_t(y) + int64_t(a.size[1]) * z);
    return (a.removed[bit >> 5] >> (bit & 31)) & 1u;
}

// The stored value the normalised, border-addressed linear texture gives at shifted voxel
// coordinates, truncated.
template <class Sampler>
ENGINE_HOST_DEVICE inline int sliceSampleAt(const Sampler &s, const DeviceSliceArgs &a, float cx, float cy, float cz)
{
    return int(s.fetch(cx / float(a.size[0]), cy / float(a.size[1]), cz / float(a.size[2])) * 65535.0f);
}

// The window of whole-voxel offsets around c along one axis whose voxels lie inside the volume:
// first..last, empty when first > last.
ENGINE_HOST_DEVICE inline void filterWindow(float c, int n, int r, int *first, int *last)
{
    const float lo = ceilf(0.5f - c), hi = floorf(float(n) - c - 0.5f);
    *first = lo > float(-r) ? int(lo) : -r;
    *last = hi < float(r) ? int(hi) : r;
}

// A filter window without a voxel inside the volume (radius 0 in the outer half voxel, or a pixel
// farther outside than the radius): the nearest voxel's value inside the volume, 0 outside it.
template <class Sampler>
ENGINE_HOST_DEVICE inline int emptyWindowValue(const Sampler &s, const DeviceSliceArgs &a, const float c[3])
{
    float centre[3];
    for (int k = 0; k < 3; ++k) {
        if (!(c[k] >= 0.0f && c[k] <= float(a.size[k])))
            return 0;
        centre[k] = float(sliceVoxelIndex(c[k], a.size[k])) + 0.5f;
    }
    return sliceSampleAt(s, a, centre[0], centre[1], centre[2]);
}

template <class Sampler>
ENGINE_HOST_DEVICE inline int gaussianSliceValue(const Sampler &s, const DeviceSliceArgs &a, const float c[3])
{
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
        filterWindow(c[k], a.size[k], a.radius, &lo[k], &hi[k]);
    if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2])
        return emptyWindowValue(s, a, c);
    const float twoS2 = 2.0f * a.sigma * a.sigma;
    double sum = 0.0, weights = 0.0;
    for (int k = lo[2]; k <= hi[2]; ++k)
        for (int j = lo[1]; j <= hi[1]; ++j)
            for (int i = lo[0]; i <= hi[0]; ++i) {
                const double w = expf(-float(i * i + j * j + k * k) / twoS2);
                sum += w * sliceSampleAt(s, a, c[0] + float(i), c[1] + float(j), c[2] + float(k));
                weights += w;
            }
    return int(sum / weights);
}

// The median of the window without storage of its samples: three passes plus a walk from the
// sample nearest to the mean towards the middle.
template <class Sampler>
ENGINE_HOST_DEVICE inline int medianSliceValue(const Sampler &s, const DeviceSliceArgs &a, const float c[3])
{
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
        filterWindow(c[k], a.size[k], a.radius, &lo[k], &hi[k]);
    if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2])
        return emptyWindowValue(s, a, c);
    const int c0 = sliceSampleAt(s, a, c[0], c[1], c[2]);
    int minimum = 65536, maximum = -1;
    int64_t sum = 0, n = 0;
    for (int k = lo[2]; k <= hi[2]; ++k)
        for (int j = lo[1]; j <= hi[1]; ++j)
            for (int i = lo[0]; i <= hi[0]; ++i) {
                const int v = sliceSampleAt(s, a, c[0] + float(i), c[1] + float(j), c[2] + float(k));
                minimum = v < minimum ? v : minimum;
                maximum = v > maximum ? v : maximum;
                sum += v;
                n += 1;
            }
    const int64_t mean = sum / n;
    int candidate = c0;
    int64_t distance = c0 > mean ? c0 - mean : mean - c0;
    for (int k = lo[2]; k <= hi[2]; ++k)
        for (int j = lo[1]; j <= hi[1]; ++j)
            for (int i = lo[0]; i <= hi[0]; ++i) {
                const int v = sliceSampleAt(s, a, c[0] + float(i), c[1] + float(j), c[2] + float(k));
                const int64_t d = v > mean ? v - mean : mean - v;
                if (d < distance) {
                    candidate = v;
                    distance = d;
                }
            }
    const int64_t half = n / 2;
    // Every move goes towards the middle, so the walk ends within n moves.
    for (int64_t guard = 0; guard <= n; ++guard) {
        int64_t less = 0, greater = 0;
        int below = minimum, above = maximum;
        for (int k = lo[2]; k <= hi[2]; ++k)
            for (int j = lo[1]; j <= hi[1]; ++j)
                for (int i = lo[0]; i <= hi[0]; ++i) {
                    const int v = sliceSampleAt(s, a, c[0] + float(i), c[1] + float(j), c[2] + float(k));
                    if (v < candidate) {
                        less += 1;
                        below = v > below ? v : below;
                    } else if (v > candidate) {
                        greater += 1;
                        above = v < above ? v : above;
                    }
                }
        if (less == half || (less < half && greater <= half))
            break;
        candidate = less < half ? above : below;
    }
    return candidate;
}

// The slab of the segment from start along d (shifted voxel coordinates), clipped to the box
// 0..size - 1; 0 when it misses the volume or every sample is removed.
template <class Sampler>
ENGINE_HOST_DEVICE inline int slabValueAlong(const Sampler &s, const DeviceSliceArgs &a, const float start[3],
                                             const float d[3])
{
    float entry = -INFINITY, exit = INFINITY;
    for (int k = 0; k < 3; ++k) {
        const float top = float(a.size[k] - 1);
        if (d[k] == 0.0f) {
            if (!(start[k] >= 0.0f && start[k] <= top))
                return 0;
            continue;
        }
        const float t1 = (0.0f - start[k]) / d[k], t2 = (top - start[k]) / d[k];
        entry = fmaxf(entry, fminf(t1, t2));
        exit = fminf(exit, fmaxf(t1, t2));
    }
    entry = fmaxf(entry, 0.0f);
    exit = fminf(exit, 1.0f);
    if (!(entry <= exit))
        return 0;
    int maximum = -1, minimum = 65536;
    double sum = 0.0, weights = 0.0;
    auto take = [&](const float p[3], double weight) {
        if (sliceRemovedAt(a, p[0], p[1], p[2]))
            return;
        const int v = sliceSampleAt(s, a, p[0], p[1], p[2]);
        maximum = v > maximum ? v : maximum;
        minimum = v < minimum ? v : minimum;
        sum += weight * double(v);
        weights += weight;
    };
    const float p0[3] = {start[0] + d[0] * entry, start[1] + d[1] * entry, start[2] + d[2] * entry};
    const float v[3] = {d[0] * (exit - entry), d[1] * (exit - entry), d[2] * (exit - entry)};
    const float length = fmaxf(fabsf(v[0]), fmaxf(fabsf(v[1]), fabsf(v[2])));
    if (!(length > 0.0f)) {
        take(p0, 1.0);
    } else {
        const float step[3] = {v[0] / length, v[1] / length, v[2] / length};
        const int count = int(ceilf(length));
        for (int k = 0; k < count; ++k) {
            const float p[3] = {p0[0] + float(k) * step[0], p0[1] + float(k) * step[1], p0[2] + float(k) * step[2]};
            take(p, 1.0);
        }
        const float p1[3] = {start[0] + d[0] * exit, start[1] + d[1] * exit, start[2] + d[2] * exit};
        take(p1, double(length) - double(count - 1));
    }
    // A slab whose samples are all removed is empty: 0, not the running values' start.
    switch (a.mode) {
    case RenderMaximum: return maximum < 0 ? 0 : maximum;
    case RenderMinimum: return minimum > 65535 ? 0 : minimum;
    default: return weights > 0.0 ? int(sum / weights + 0.5) : 0;
    }
}

// The slab through the centre c along unit n with the argument's depth.
template <class Sampler>
ENGINE_HOST_DEVICE inline int slabValueAround(const Sampler &s, const DeviceSliceArgs &a, const float c[3],
                                              const float n[3])
{
    const float d[3] = {n[0] * a.depth, n[1] * a.depth, n[2] * a.depth};
    const float start[3] = {c[0] - d[0] * 0.5f, c[1] - d[1] * 0.5f, c[2] - d[2] * 0.5f};
    return slabValueAlong(s, a, start, d);
}

ENGINE_HOST_DEVICE inline void unitNormal(const float *a1, const float *a2, float n[3])
{
    n[0] = a1[1] * a2[2] - a1[2] * a2[1];
    n[1] = a1[2] * a2[0] - a1[0] * a2[2];
    n[2] = a1[0] * a2[1] - a1[1] * a2[0];
    const float length = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k)
        n[k] = length > 0.0f ? n[k] / length : 0.0f;
}

// Pixel (x, y)'s position on the plane, in the argument's coordinates.
ENGINE_HOST_DEVICE inline void slicePosition(const DeviceSliceArgs &a, int x, int y, float p[3])
{
    const float fx = float(x), fy = float(y);
    for (int k = 0; k < 3; ++k)
        p[k] = a.origin[k] + fx * a.axis1[k] + fy * a.axis2[k];
}

// One pixel of a plane slice or slab.
template <class Sampler> ENGINE_HOST_DEVICE inline void slicePixel(const Sampler &s, const DeviceSliceArgs &a, int x, int y)
{
    if (x >= a.width || y >= a.height)
        return;
    float p[3];
    slicePosition(a, x, y, p);
    int value;
    if (a.mode == RenderPlane) {
        const float c[3] = {p[0] * float(a.size[0]), p[1] * float(a.size[1]), p[2] * float(a.size[2])};
        if (sliceRemovedAt(a, c[0], c[1], c[2]))
            value = 0;
        else if (a.filter == FilterGaussian)
            value = gaussianSliceValue(s, a, c);
        else if (a.filter == FilterMedian)
            value = medianSliceValue(s, a, c);
        else
            value = sliceSampleAt(s, a, c[0], c[1], c[2]);
    } else {
        float n[3];
        unitNormal(a.axis1, a.axis2, n);
        value = slabValueAround(s, a, p, n);
    }
    a.out[int64_t(y) * a.width + x] = uint16_t(value);
}

// The length of the normalised values' differences half a voxel apart along the volume's axes at
// shifted voxel coordinates c.
template <class Sampler>
ENGINE_HOST_DEVICE inline float halfVoxelGradientLength(const Sampler &s, const int n[3], const float c[3])
{
    float g[3];
    for (int k = 0; k < 3; ++k) {
        float plus[3] = {c[0], c[1], c[2]}, minus[3] = {c[0], c[1], c[2]};
        plus[k] += 0.5f;
        minus[k] -= 0.5f;
        g[k] = s.fetch(plus[0] / float(n[0]), plus[1] / float(n[1]), plus[2] / float(n[2])) -
               s.fetch(minus[0] / float(n[0]), minus[1] / float(n[1]), minus[2] / float(n[2]));
    }
    return sqrtf(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
}

// One pixel of a plane slice (normalised coordinates) of gradient magnitudes, saturated to 1 and
// scaled to 16 bits.
template <class Sampler>
ENGINE_HOST_DEVICE inline void gradientSlicePixel(const Sampler &s, const DeviceSliceArgs &a, int x, int y)
{
    if (x >= a.width || y >= a.height)
        return;
    float p[3];
    slicePosition(a, x, y, p);
    const float c[3] = {p[0] * float(a.size[0]), p[1] * float(a.size[1]), p[2] * float(a.size[2])};
    const float g = halfVoxelGradientLength(s, a.size, c);
    a.out[int64_t(y) * a.width + x] = uint16_t(65535.0f * (g < 1.0f ? g : 1.0f));
}

// ---- curved slices -----------------------------------------------------------------------------

struct DeviceCurveArgs {
    DeviceSliceArgs slice;  // out, size, removed, rowBits, mode, depth
    const float *frames;    // width frames of nine floats: position, tangent, normal (voxel indices)
    float pitch;            // path length covered / width: the step between rows and between columns
    float offset;           // of row 0 along the tangent
};

// The arguments of a curved slice: frames of width columns covering length along the path.
inline DeviceCurveArgs curveSliceArgs(const int size[3], const uint32_t *removed, int rowBits, const float *frames,
                                      double length, double offset, int width, int height, float depth, int mode)
{
    DeviceCurveArgs c{};
    const double none[3] = {0, 0, 0};
    c.slice = planeSliceArgs(size, removed, rowBits, none, none, none, width, height, mode, depth, 0, 0, 0);
    c.frames = frames;
    c.pitch = float(length / width);
    c.offset = float(offset);
    return c;
}

template <class Sampler> ENGINE_HOST_DEVICE inline void curvePixel(const Sampler &s, const DeviceCurveArgs &c, int x, int y)
{
    const DeviceSliceArgs &a = c.slice;
    if (x >= a.width || y >= a.height)
        return;
    const float *f = c.frames + 9 * x;
    const float along = c.offset + float(y) * c.pitch;
    // Frames hold voxel indices; the samplers address voxel centres at i + 0.5.
    const float p[3] = {f[0] + along * f[3] + 0.5f, f[1] + along * f[4] + 0.5f, f[2] + along * f[5] + 0.5f};
    int value;
    if (a.mode == RenderPlane)
        value = sliceRemovedAt(a, p[0], p[1], p[2]) ? 0 : sliceSampleAt(s, a, p[0], p[1], p[2]);
    else
        value = slabValueAround(s, a, p, f + 6);
    a.out[int64_t(y) * a.width + x] = uint16_t(value);
}

// ---- gradient bits -----------------------------------------------------------------------------

// Rows of (nx - 1) / 32 + 1 words: one thread per word, blocks of 4 x 8 x 8.
inline LaunchPlan gradientLaunchPlan(int nx, int ny, int nz)
{
    const int words = (nx - 1) / 32 + 1;
    return LaunchPlan{{(words - 1) / 4 + 1, (ny - 1) / 8 + 1, (nz - 1) / 8 + 1}, {4, 8, 8}};
}

// Stored values read through an element texture (clamped at the edges) or from a linear buffer
// (x fastest), as the gradient and visible-voxel bodies take them.
template <class Sampler> struct ElementReader {
    Sampler sampler;
    ENGINE_HOST_DEVICE int operator()(int x, int y, int z) const
    {
        return int(sampler.fetch(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f));
    }
};

struct BufferReader {
    const uint16_t *voxels;
    int nx, ny, nz;
    ENGINE_HOST_DEVICE int operator()(int x, int y, int z) const
    {
        x = x < 0 ? 0 : (x >= nx ? nx - 1 : x);
        y = y < 0 ? 0 : (y >= ny ? ny - 1 : y);
        z = z < 0 ? 0 : (z >= nz ? nz - 1 : z);
        return voxels[(int64_t(z) * ny + y) * nx + x];
    }
};

// Twice the gradient's components, as whole differences of the clamped neighbours.
template <class Reader>
ENGINE_HOST_DEVICE inline int64_t doubledGradientSquared(const Reader &r, int x, int y, int z)
{
    const int64_t dx = r(x + 1, y, z) - r(x - 1, y, z), dy = r(x, y + 1, z) - r(x, y - 1, z),
                  dz = r(x, y, z + 1) - r(x, y, z - 1);
    return dx * dx + dy * dy + dz * dz;
}

// One word of the bit map: bit k for voxel 32 word + k when |0.5 differences| > threshold.
template <class Reader>
ENGINE_HOST_DEVICE inline void gradientWord(const Reader &r, int nx, int ny, int nz, float threshold, uint32_t *bits,
                                            int word, int y, int z)
{
    const int words = (nx - 1) / 32 + 1;
    if (word >= words || y >= ny || z >= nz)
        return;
    // 0.25 d^2 > t^2 in exact arithmetic: d^2 is an integer.
    const double limit = 4.0 * double(threshold) * double(threshold);
    uint32_t out = 0;
    const int first = 32 * word, last = first + 31 < nx - 1 ? first + 31 : nx - 1;
    for (int x = first; x <= last; ++x)
        if (double(doubledGradientSquared(r, x, y, z)) > limit)
            out |= 1u << (x - first);
    bits[(int64_t(z) * ny + y) * words + word] = out;
}

// Box smoothing between linear buffers (x fastest) of nx x ny x nz stored values.
struct BoxPassArgs {
    const uint16_t *in;
    uint16_t *out;
    int size[3];
    int radius;
};

// The x pass, one thread per voxel: 256 along x, then ny and nz blocks.
inline LaunchPlan boxXLaunchPlan(int nx, int ny, int nz) { return LaunchPlan{{(nx - 1) / 256 + 1, ny, nz}, {256, 1, 1}}; }

ENGINE_HOST_DEVICE inline void boxXVoxel(const BoxPassArgs &a, int x, int y, int z)
{
    const int nx = a.size[0];
    if (x >= nx || y >= a.size[1] || z >= a.size[2])
        return;
    const uint16_t *row = a.in + (int64_t(z) * a.size[1] + y) * nx;
    int64_t sum = 0;
    for (int q = x - a.radius; q <= x + a.radius; ++q)
        sum += row[q < 0 ? 0 : (q >= nx ? nx - 1 : q)];
    a.out[(int64_t(z) * a.size[1] + y) * nx + x] = uint16_t((sum + a.radius) / (2 * a.radius + 1));
}

// The y (axis 1) or z (axis 2) pass, one thread per line: 256 lines along x, then nz (y pass)
// or ny (z pass) blocks.
inline LaunchPlan boxLineLaunchPlan(int axis, int nx, int ny, int nz)
{
    return LaunchPlan{{(nx - 1) / 256 + 1, axis == 1 ? nz : ny, 1}, {256, 1, 1}};
}

// A running sum over the clamped window: it starts with the 2r taps before the first output, all
// clamped to the line, so a line shorter than the radius and a radius of 0 stay exact.
ENGINE_HOST_DEVICE inline void boxLine(const BoxPassArgs &a, int axis, int x, int other)
{
    const int nx = a.size[0], ny = a.size[1];
    const int n = a.size[axis];
    if (x >= nx || other >= (axis == 1 ? a.size[2] : ny))
        return;
    const int64_t stride = axis == 1 ? nx : int64_t(nx) * ny;
    const int64_t base = axis == 1 ? int64_t(other) * nx * ny + x : int64_t(other) * nx + x;
    const int r = a.radius;
    auto at = [&](int i) -> int64_t { return a.in[base + int64_t(i < 0 ? 0 : (i >= n ? n - 1 : i)) * stride]; };
    int64_t sum = 0;
    for (int i = -r; i <= r - 1; ++i)
        sum += at(i);
    for (int i = 0; i < n; ++i) {
        sum += at(i + r);
        a.out[base + int64_t(i) * stride] = uint16_t((sum + r) / (2 * r + 1));
        sum -= at(i - r);
    }
}
