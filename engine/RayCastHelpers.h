#pragma once

// Per-sample helpers of the ray casters and slice samplers: plain inline functions over stored
// values, offset tables and tables, so the same code can be compiled for a device.

#include <cmath>
#include <cstdint>

// Under nvcc these helpers compile for the host and the device alike.
#ifndef ENGINE_HOST_DEVICE
#if defined(__CUDACC__)
#define ENGINE_HOST_DEVICE __host__ __device__
#else
#define ENGINE_HOST_DEVICE
#endif
#endif

ENGINE_HOST_DEVICE inline int sampleAt(const uint8_t *data, const int64_t *X, const int64_t *Y,
                                       const int64_t *Z, int x, int y, int z)
{
    return *reinterpret_cast<const uint16_t *>(data + X[x] + Y[y] + Z[z]);
}

// Trilinear interpolation at a position in 15-bit fixed point; the offset tables' guards give the
// edge voxels for indices -1 and n. Shifts are arithmetic (floor).
ENGINE_HOST_DEVICE inline int trilinearSample(const uint8_t *data, const int64_t *X, const int64_t *Y,
                                              const int64_t *Z, int32_t px, int32_t py, int32_t pz)
{
    const int x = px >> 15, y = py >> 15, z = pz >> 15;
    const int64_t fx = px & 0x7fff, fy = py & 0x7fff, fz = pz & 0x7fff;
    const uint8_t *p0 = data + Z[z], *p1 = data + Z[z + 1];
    const int64_t y0 = Y[y], y1 = Y[y + 1], x0 = X[x], x1 = X[x + 1];
    auto v = [](const uint8_t *p, int64_t o) -> int64_t { return *reinterpret_cast<const uint16_t *>(p + o); };
    const int64_t a0 = v(p0, y0 + x0) + ((fx * (v(p0, y0 + x1) - v(p0, y0 + x0))) >> 15);
    const int64_t b0 = v(p0, y1 + x0) + ((fx * (v(p0, y1 + x1) - v(p0, y1 + x0))) >> 15);
    const int64_t plane0 = a0 + (((b0 - a0) * fy) >> 15);
    const int64_t a1 = v(p1, y0 + x0) + ((fx * (v(p1, y0 + x1) - v(p1, y0 + x0))) >> 15);
    const int64_t b1 = v(p1, y1 + x0) + ((fx * (v(p1, y1 + x1) - v(p1, y1 + x0))) >> 15);
    const int64_t plane1 = a1 + (((b1 - a1) * fy) >> 15);
    return int(plane0 + (((plane1 - plane0) * fz) >> 15));
}

// Bilinear interpolation inside one slice from the four corner values and 15-bit fractions.
ENGINE_HOST_DEVICE inline int bilinearCorners(int64_t s00, int64_t s10, int64_t s01, int64_t s11, int64_t f1,
                                              int64_t f2)
{
    const int64_t t = ((f1 * (s11 - s01 - s10 + s00) + (s01 - s00) * 32768) * f2 + (s10 - s00) * f1 * 32768);
    return int(s00 + (t >> 30));
}

// The bit of the voxel nearest to a fixed-point position in a bricked mask copy.
ENGINE_HOST_DEVICE inline bool bitIndexNearest(const uint32_t *words, const int64_t *xt, const int64_t *yt,
                                               const int64_t *zt, int32_t px, int32_t py, int32_t pz)
{
    const int x = (px + 0x4000) >> 15, y = (py + 0x4000) >> 15, z = (pz + 0x4000) >> 15;
    return (words[xt[x] + yt[y] + zt[z]] >> (x & 31)) & 1u;
}

// Pre-integrated segment from stored value p to v over running sums (four floats per entry:
// C, then three colour sums); writes alpha and colour (not yet weighted by shading).
ENGINE_HOST_DEVICE inline float segmentAlpha(const float *opacitySum, int p, int v, float reciprocal)
{
    return (opacitySum[v + 1] - opacitySum[p + 1]) * reciprocal;
}

ENGINE_HOST_DEVICE inline void segmentColour(const float (*sums)[3][4], int component, int p, int v,
                                             float reciprocal, float out[3])
{
    const float *a = sums[v + 1][component], *b = sums[p + 1][component];
    out[0] = (a[1] - b[1]) * reciprocal;
    out[1] = (a[2] - b[2]) * reciprocal;
    out[2] = (a[3] - b[3]) * reciprocal;
}

// Front-to-back blend: colour += (1 - A) c, A += (1 - A) a.
ENGINE_HOST_DEVICE inline void blendFrontToBack(float accumulator[4], float alpha, const float colour[3])
{
    const float keep = 1.0f - accumulator[0];
    accumulator[1] += keep * colour[0];
    accumulator[2] += keep * colour[1];
    accumulator[3] += keep * colour[2];
    accumulator[0] += keep * alpha;
}

// Diffuse and specular terms from a normalised gradient, light and view vector.
ENGINE_HOST_DEVICE inline void shadingTerms(const float n[3], const float l[3], const float v[3], float shininess,
                                            double coefficient, float *diffuse, float *specular)
{
    const float nl = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
    const float nv = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
    float d = nv > 0 ? nl : -nl;
    *diffuse = d < 0 ? 0 : d;
    const float r[3] = {2 * nl * n[0] - l[0], 2 * nl * n[1] - l[1], 2 * nl * n[2] - l[2]};
    const float rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
    *specular = rv > coefficient ? std::exp(shininess * std::log(rv)) : 0.0f;
}

ENGINE_HOST_DEVICE inline void normalise3(float v[3])
{
    const float q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (q > 0) {
        const float r = 1.0f / std::sqrt(q);
        v[0] *= r;
        v[1] *= r;
        v[2] *= r;
    }
}

// The pixel write: the ray's premultiplied colour over what the pixel holds.
ENGINE_HOST_DEVICE inline void writePixel(uint8_t *pixel, const float accumulator[4])
{
    const float a = accumulator[0];
    const float keep = 1.0f - a;
    for (int k = 0; k < 3; ++k) {
        const float v = pixel[k] * keep + accumulator[1 + k] * 255.0f + 0.5f;
        pixel[k] = uint8_t(v >= 255.0f ? 255 : (v <= 0 ? 0 : int(v)));
    }
    const float v = pixel[3] * keep + a * 255.0f + 0.5f;
    pixel[3] = uint8_t(v >= 255.0f ? 255 : (v <= 0 ? 0 : int(v)));
}
