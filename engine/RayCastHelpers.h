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

// The specular term of a reflection cosine rv.
ENGINE_HOST_DEVICE inline float specularTerm(float rv, float shininess, double coefficient)
{
    return rv > coefficient ? std::exp(shininess * std::log(rv)) : 0.0f;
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
    *specular = specularTerm(rv, shininess, coefficient);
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

// Central-difference gradient at a position in 15-bit fixed point (p1, p2, p3 along the axes of
// the offset tables T0, T1, T2), blended over the cell's eight corners; corners of zero weight
// are passed over. The offsets of the voxels around the cell are looked up once; a difference
// of two stored values is exact in an int, so converting it once gives the float difference of
// the two. Not normalised.
ENGINE_HOST_DEVICE inline void cellGradientSum(const uint8_t *data, const int64_t *T0, const int64_t *T1,
                                               const int64_t *T2, int64_t p1, int64_t p2, int64_t p3, float out[3])
{
    const int i1 = int(p1 >> 15), i2 = int(p2 >> 15), i3 = int(p3 >> 15);
    const float f1 = float(p1 & 0x7fff) / 32768.0f, f2 = float(p2 & 0x7fff) / 32768.0f,
                f3 = float(p3 & 0x7fff) / 32768.0f;
    // Offsets of indices i - 1 .. i + 2 along each axis.
    int64_t X[4], Y[4], Z[4];
    for (int j = 0; j < 4; ++j) {
        X[j] = T0[i1 - 1 + j];
        Y[j] = T1[i2 - 1 + j];
        Z[j] = T2[i3 - 1 + j];
    }
    auto v = [&](int a, int b, int k) -> int {
        return *reinterpret_cast<const uint16_t *>(data + X[a] + Y[b] + Z[k]);
    };
    out[0] = out[1] = out[2] = 0;
    for (int k = 0; k < 8; ++k) {
        const int a = 1 + (k & 1), b = 1 + ((k >> 1) & 1), z = 1 + ((k >> 2) & 1);
        const float w = ((k & 1) ? f1 : 1 - f1) * (((k >> 1) & 1) ? f2 : 1 - f2) * (((k >> 2) & 1) ? f3 : 1 - f3);
        if (w == 0)
            continue;
        out[0] += w * float(v(a + 1, b, z) - v(a - 1, b, z));
        out[1] += w * float(v(a, b + 1, z) - v(a, b - 1, z));
        out[2] += w * float(v(a, b, z + 1) - v(a, b, z - 1));
    }
}

// The same at a whole slice, written out: the 20 voxels that the four corners' differences
// read are loaded once each, and every corner is added without the test for a zero weight,
// which gives the floats of cellGradientSum() at p3 = slice << 15: the sums start at +0, and a
// sum of finite floats that comes to zero is +0, so adding a zero weight's term (a signed zero)
// leaves a sum as passing it over does; a weight's factor 1 - 0 for the major axis changes no
// float.
ENGINE_HOST_DEVICE inline void sliceGradientSum(const uint8_t *data, const int64_t *T0, const int64_t *T1,
                                                const int64_t *T2, int64_t p1, int64_t p2, int slice, float out[3])
{
    const int i1 = int(p1 >> 15), i2 = int(p2 >> 15);
    const float f1 = float(p1 & 0x7fff) / 32768.0f, f2 = float(p2 & 0x7fff) / 32768.0f;
    const int64_t *X = T0 + i1 - 1, *Y = T1 + i2 - 1;
    const uint8_t *below = data + T2[slice - 1], *mid = data + T2[slice], *above = data + T2[slice + 1];
    auto at = [](const uint8_t *p, int64_t o) -> int { return *reinterpret_cast<const uint16_t *>(p + o); };
    const int64_t x0 = X[0], x1 = X[1], x2 = X[2], x3 = X[3];
    const int64_t y0 = Y[0], y1 = Y[1], y2 = Y[2], y3 = Y[3];
    // The centre slice's rows 1 and 2 across x 0 .. 3, and rows 0 and 3 at x 1 and 2.
    const int a01 = at(mid, x0 + y1), a11 = at(mid, x1 + y1), a21 = at(mid, x2 + y1), a31 = at(mid, x3 + y1);
    const int a02 = at(mid, x0 + y2), a12 = at(mid, x1 + y2), a22 = at(mid, x2 + y2), a32 = at(mid, x3 + y2);
    const int a10 = at(mid, x1 + y0), a20 = at(mid, x2 + y0), a13 = at(mid, x1 + y3), a23 = at(mid, x2 + y3);
    const int dz11 = at(above, x1 + y1) - at(below, x1 + y1), dz21 = at(above, x2 + y1) - at(below, x2 + y1);
    const int dz12 = at(above, x1 + y2) - at(below, x1 + y2), dz22 = at(above, x2 + y2) - at(below, x2 + y2);
    const float g1 = 1 - f1, g2 = 1 - f2;
    const float w0 = g1 * g2, w1 = f1 * g2, w2 = g1 * f2, w3 = f1 * f2;
    float gx = 0, gy = 0, gz = 0;
    gx += w0 * float(a21 - a01);
    gy += w0 * float(a12 - a10);
    gz += w0 * float(dz11);
    gx += w1 * float(a31 - a11);
    gy += w1 * float(a22 - a20);
    gz += w1 * float(dz21);
    gx += w2 * float(a22 - a02);
    gy += w2 * float(a13 - a11);
    gz += w2 * float(dz12);
    gx += w3 * float(a32 - a12);
    gy += w3 * float(a23 - a21);
    gz += w3 * float(dz22);
    out[0] = gx;
    out[1] = gy;
    out[2] = gz;
}

// The normalised gradients of the ray casters.
ENGINE_HOST_DEVICE inline void cellGradient(const uint8_t *data, const int64_t *T0, const int64_t *T1,
                                            const int64_t *T2, int64_t p1, int64_t p2, int64_t p3, float out[3])
{
    cellGradientSum(data, T0, T1, T2, p1, p2, p3, out);
    normalise3(out);
}

ENGINE_HOST_DEVICE inline void sliceGradient(const uint8_t *data, const int64_t *T0, const int64_t *T1,
                                             const int64_t *T2, int64_t p1, int64_t p2, int slice, float out[3])
{
    sliceGradientSum(data, T0, T1, T2, p1, p2, slice, out);
    normalise3(out);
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
