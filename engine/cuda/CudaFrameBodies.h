#pragma once

// The per-pixel and per-word work of a frame on a CUDA device: depth conversion, the
// changed-pixel masks, the scale-up of a reduced render, the masked copy and free-ray tracing.
// The kernels call these for one thread each; host tests run them over an emulated grid.

#include "engine/cuda/CudaBodies.h"

#include <cmath>
#include <cstdint>

// ---- depth -----------------------------------------------------------------------------------

// Eye distances of window depth 0 and 1 under a row-major projection P (eye z grows into the
// screen).
inline void projectionDepthRange(const double *P, int projectionType, double *nearOut, double *farOut)
{
    if (projectionType == ProjectionOrthographic) {
        *nearOut = -(P[11] + 1) / P[10];
        *farOut = -(P[11] - 1) / P[10];
    } else {
        *nearOut = P[11] / (-P[10] - 1);
        *farOut = P[11] / (1 - P[10]);
    }
}

struct DepthResizeArgs {
    const uint32_t *colour; // frame colour, output size
    const float *depth;     // window depth, output size
    float *out;             // eye distance, render size
    int width, height;
    int renderWidth, renderHeight;
    int projectionType;
    float nearDistance, farDistance;
};

// The source pixel of render index i along an axis of n output and m render pixels: the one
// under the render pixel's centre, (i + 0.5) n / m in 15-bit fixed point, as the CPU frame takes it.
ENGINE_HOST_DEVICE inline int renderSourceIndex(int i, int n, int m)
{
    const int s = int(((int64_t(i) * 2 + 1) * n * 16384) / m >> 15);
    return s < n - 1 ? s : n - 1;
}

ENGINE_HOST_DEVICE inline void depthResizePixel(const DepthResizeArgs &a, int x, int y)
{
    if (x >= a.renderWidth || y >= a.renderHeight)
        return;
    const int64_t s = int64_t(renderSourceIndex(y, a.height, a.renderHeight)) * a.width +
                      renderSourceIndex(x, a.width, a.renderWidth);
    float d;
    if (a.colour[s] == 0) {
        d = INFINITY;
    } else {
        const float z = a.depth[s], n = a.nearDistance, f = a.farDistance;
        if (a.projectionType == ProjectionOrthographic)
            d = n + (f - n) * z;
        else
            d = (-2 * f * n / (f - n)) / ((2 * z - 1) - (f + n) / (f - n));
    }
    a.out[int64_t(y) * a.renderWidth + x] = d;
}

// ---- changed pixels --------------------------------------------------------------------------

// A one-dimensional launch of one thread per word, in blocks of 256.
inline LaunchPlan wordLaunchPlan(int64_t words)
{
    return LaunchPlan{{int((words - 1) / 256 + 1), 1, 1}, {256, 1, 1}};
}

ENGINE_HOST_DEVICE inline int64_t maskWordCount(int64_t pixels) { return (pixels - 1) / 32 + 1; }

struct ImageDifferenceArgs {
    const uint32_t *colour, *previousColour; // previous: null when there is none
    const float *depth, *previousDepth;      // null reads 1.0 for every pixel
    int64_t pixels;
    uint32_t *mask;
};

// Word i of the full-size mask: a pixel is changed when its colour differs from the previous
// one (or, without one, is not 0) or its depth differs (a not-a-number depth always does).
ENGINE_HOST_DEVICE inline void imageDifferenceWord(const ImageDifferenceArgs &a, int64_t i)
{
    if (i >= maskWordCount(a.pixels))
        return;
    uint32_t word = 0;
    for (int b = 0; b < 32; ++b) {
        const int64_t p = i * 32 + b;
        if (p >= a.pixels)
            break;
        const float d = a.depth ? a.depth[p] : 1.0f, e = a.previousDepth ? a.previousDepth[p] : 1.0f;
        const bool changed = (a.previousColour ? a.colour[p] != a.previousColour[p] : a.colour[p] != 0) || !(d == e);
        word |= uint32_t(changed) << b;
    }
    a.mask[i] = word;
}

// The reduced-resolution tables as the mask and scale-up bodies read them: entries then weights.
struct ResampleTables {
    const SampleData *x, *y;
    const float *weightsX, *weightsY;
    int reducedWidth, reducedHeight, fullWidth, fullHeight;
};

inline ResampleTables resampleTablesOf(const ImageResampleData &r, const void *tableX, const void *tableY)
{
    const SampleData *x = static_cast<const SampleData *>(tableX), *y = static_cast<const SampleData *>(tableY);
    return ResampleTables{x, y, reinterpret_cast<const float *>(x + r.fullWidth),
                          reinterpret_cast<const float *>(y + r.fullHeight), r.reducedWidth, r.reducedHeight,
                          r.fullWidth, r.fullHeight};
}

ENGINE_HOST_DEVICE inline void orWord(uint32_t *word, uint32_t bits)
{
#if defined(__CUDA_ARCH__)
    atomicOr(word, bits);
#else
    *word |= bits;
#endif
}

// Full to reduced, for word i of the full mask: every reduced pixel in the table ranges of a set
// full pixel is set (several threads meet in one reduced word, hence the atomic OR).
ENGINE_HOST_DEVICE inline void changedMaskToReducedWord(const ResampleTables &t, const uint32_t *full,
                                                       uint32_t *reduced, int64_t i)
{
    const int64_t pixels = int64_t(t.fullWidth) * t.fullHeight;
    if (i >= maskWordCount(pixels))
        return;
    const uint32_t word = full[i];
    for (int b = 0; b < 32 && word; ++b) {
        const int64_t p = i * 32 + b;
        if (p >= pixels)
            break;
        if (!((word >> b) & 1u))
            continue;
        const SampleData ex = t.x[p % t.fullWidth], ey = t.y[p / t.fullWidth];
        for (int j = ey.first; j <= ey.last; ++j)
            for (int k = ex.first; k <= ex.last; ++k) {
                const int64_t q = int64_t(j) * t.reducedWidth + k;
                orWord(reduced + (q >> 5), 1u << (q & 31));
            }
    }
}

// Reduced to full, rewriting word i of the full mask: a pixel is set when any reduced pixel in
// its two table ranges is.
ENGINE_HOST_DEVICE inline void changedMaskToFullWord(const ResampleTables &t, const uint32_t *reduced,
                                                    uint32_t *full, int64_t i)
{
    const int64_t pixels = int64_t(t.fullWidth) * t.fullHeight;
    if (i >= maskWordCount(pixels))
        return;
    uint32_t word = 0;
    for (int b = 0; b < 32; ++b) {
        const int64_t p = i * 32 + b;
        if (p >= pixels)
            break;
        const SampleData ex = t.x[p % t.fullWidth], ey = t.y[p / t.fullWidth];
        bool any = false;
        for (int j = ey.first; j <= ey.last && !any; ++j)
            for (int k = ex.first; k <= ex.last && !any; ++k) {
                const int64_t q = int64_t(j) * t.reducedWidth + k;
                any = (reduced[q >> 5] >> (q & 31)) & 1u;
            }
        word |= uint32_t(any) << b;
    }
    full[i] = word;
}

// ---- scale-up --------------------------------------------------------------------------------

struct ResampleImageArgs {
    const SampleData *entries; // one per destination column (x) or row (y)
    const float *weights;
    const uint8_t *source;
    int64_t sourceRowBytes;
    uint8_t *destination;
    int64_t destinationRowBytes;
    int width, height; // of the destination
    int axis;          // AxisX or AxisY
};

ENGINE_HOST_DEVICE inline float saturate(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// One destination pixel: the weighted sum of its entry's source pixels, composited over the pixel
// already there, colour limited to the alpha. Bytes are rounded, as the CPU scale-up rounds them:
// truncating in both passes would darken the image by up to two steps.
ENGINE_HOST_DEVICE inline void resampleImagePixel(const ResampleImageArgs &a, int x, int y)
{
    if (x >= a.width || y >= a.height)
        return;
    const SampleData e = a.entries[a.axis == AxisX ? x : y];
    const uint8_t *first;
    int64_t stride;
    if (a.axis == AxisX) {
        first = a.source + int64_t(y) * a.sourceRowBytes + 4 * int64_t(e.first);
        stride = 4;
    } else {
        first = a.source + int64_t(e.first) * a.sourceRowBytes + 4 * int64_t(x);
        stride = a.sourceRowBytes;
    }
    float sum[4] = {0, 0, 0, 0};
    for (int t = 0; t <= e.last - e.first; ++t) {
        const float w = a.weights[e.weightIndex + t];
        for (int k = 0; k < 4; ++k)
            sum[k] += w * float(first[t * stride + k]);
    }
    uint8_t *d = a.destination + int64_t(y) * a.destinationRowBytes + 4 * int64_t(x);
    const float keep = 1 - saturate(sum[3] / 255);
    const float alpha = saturate((sum[3] + keep * d[3]) / 255);
    for (int k = 0; k < 3; ++k) {
        const float c = saturate((sum[k] + keep * d[k]) / 255);
        d[k] = uint8_t((c < alpha ? c : alpha) * 255 + 0.5f);
    }
    d[3] = uint8_t(alpha * 255 + 0.5f);
}

// ---- masked copy -----------------------------------------------------------------------------

struct CopyByMaskArgs {
    uint32_t *target;       // the output's pixels, width x height packed
    const uint32_t *source; // the frame colour buffer
    const uint32_t *mask;
    int width, height;
};

ENGINE_HOST_DEVICE inline void copyPixelByMask(const CopyByMaskArgs &a, int x, int y)
{
    if (x >= a.width || y >= a.height)
        return;
    const int64_t p = int64_t(y) * a.width + x;
    if ((a.mask[p >> 5] >> (p & 31)) & 1u)
        a.target[p] = a.source[p];
}

// ---- free rays -------------------------------------------------------------------------------

struct TraceRaysArgs {
    const float *starts, *steps; // three floats a ray, voxel indices
    uint32_t *out;
    int count;
    int stepCount;
    int nx, ny, nz;
    const float *opacity;      // mask 0's cumulative opacity, indexed by stored value + 1
    const float *colours[2];   // its cumulative ambient and diffuse colours (r, g, b), same index
    int colourStride;          // floats from one entry's colour to the next
    unsigned components;       // 1 ambient, 2 diffuse
    float threshold, saturation;
};

// Ray i: samples at the start and after each step, voxel centres at integer positions; each
// segment between two stored values is composited front to back from the cumulative tables.
// The sampler reads stored value / 65535 at normalised coordinates, 0 outside the volume.
template <class Sampler>
ENGINE_HOST_DEVICE inline void traceRay(const TraceRaysArgs &a, const Sampler &sampler, int i)
{
    if (i >= a.count)
        return;
    float p[3] = {a.starts[3 * i], a.starts[3 * i + 1], a.starts[3 * i + 2]};
    const float *s = a.steps + 3 * i;
    const float inverse[3] = {1.0f / float(a.nx), 1.0f / float(a.ny), 1.0f / float(a.nz)};
    auto read = [&]() {
        return int(sampler.fetch((p[0] + 0.5f) * inverse[0], (p[1] + 0.5f) * inverse[1], (p[2] + 0.5f) * inverse[2]) *
                   65535.0f);
    };
    int previous = read();
    float acc[4] = {0, 0, 0, 0};
    for (int n = 0; n < a.stepCount && acc[0] < a.saturation; ++n) {
        for (int k = 0; k < 3; ++k)
            p[k] += s[k];
        const int value = read();
        int q = previous;
        previous = value;
        if (q == value || q == 0)
            q = value - 1;
        if (q < 0)
            continue;
        const float r = 1.0f / float(value - q);
        const float alpha = segmentAlpha(a.opacity, q, value, r);
        if (!(alpha > a.threshold))
            continue;
        float colour[3] = {0, 0, 0};
        for (int k = 0; k < 2; ++k) {
            if (!(a.components & (1u << k)))
                continue;
            const float *hi = a.colours[k] + int64_t(value + 1) * a.colourStride;
            const float *lo = a.colours[k] + int64_t(q + 1) * a.colourStride;
            for (int j = 0; j < 3; ++j)
                colour[j] += (hi[j] - lo[j]) * r;
        }
        for (int j = 0; j < 3; ++j)
            colour[j] = saturate(colour[j]);
        blendFrontToBack(acc, alpha, colour);
    }
    uint8_t bytes[4];
    const float alpha = saturate(acc[0]);
    for (int k = 0; k < 3; ++k) {
        const float c = saturate(acc[1 + k]);
        bytes[k] = uint8_t((c < alpha ? c : alpha) * 255);
    }
    bytes[3] = uint8_t(alpha * 255);
    a.out[i] = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
