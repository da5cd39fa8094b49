#pragma once

// Per-sample helpers of the ray casters and slice samplers: plain inline functions over stored
// values, offset tables and tables, so the same code can be compiled for a device.

#include <cmath>
#include <cstdint>
#include <cstring>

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

// Trilinear interpolation of eight corner values (x fastest, then y, then z) at 15-bit fractions:
// along x, then y, then z, each step shifted right (floor).
ENGINE_HOST_DEVICE inline int trilinearCorners(const int c[8], int64_t fx, int64_t fy, int64_t fz)
{
    const int64_t a0 = c[0] + ((fx * (int64_t(c[1]) - c[0])) >> 15);
    const int64_t b0 = c[2] + ((fx * (int64_t(c[3]) - c[2])) >> 15);
    const int64_t plane0 = a0 + (((b0 - a0) * fy) >> 15);
    const int64_t a1 = c[4] + ((fx * (int64_t(c[5]) - c[4])) >> 15);
    const int64_t b1 = c[6] + ((fx * (int64_t(c[7]) - c[6])) >> 15);
    const int64_t plane1 = a1 + (((b1 - a1) * fy) >> 15);
    return int(plane0 + (((plane1 - plane0) * fz) >> 15));
}

// Trilinear interpolation at a position in 15-bit fixed point; the offset tables' guards give the
// edge voxels for indices -1 and n.
ENGINE_HOST_DEVICE inline int trilinearSample(const uint8_t *data, const int64_t *X, const int64_t *Y,
                                              const int64_t *Z, int32_t px, int32_t py, int32_t pz)
{
    const int x = px >> 15, y = py >> 15, z = pz >> 15;
    const uint8_t *p0 = data + Z[z], *p1 = data + Z[z + 1];
    const int64_t y0 = Y[y], y1 = Y[y + 1], x0 = X[x], x1 = X[x + 1];
    auto v = [](const uint8_t *p, int64_t o) -> int { return *reinterpret_cast<const uint16_t *>(p + o); };
    const int c[8] = {v(p0, y0 + x0), v(p0, y0 + x1), v(p0, y1 + x0), v(p0, y1 + x1),
                      v(p1, y0 + x0), v(p1, y0 + x1), v(p1, y1 + x0), v(p1, y1 + x1)};
    return trilinearCorners(c, px & 0x7fff, py & 0x7fff, pz & 0x7fff);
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

// The tables and constants of specularPower(), shared with its vector form. A float m in [1, 2)
// lies in interval i = its top five mantissa bits, of centre c = 1 + (i + 1/2) / 32; the
// logarithm is log(1 / Reciprocal[i]) + log1p(m Reciprocal[i] - 1) with |m Reciprocal[i] - 1| <
// 1/64. An exponent y is k log(2) / 32 + t with |t| <= log(2) / 64, and exp(y) = 2^(k / 32) exp(t).
// log(2) / 32 is in two parts, the first with 21 zero bits at its end, so that k times it is
// exact for every k that occurs.
namespace specularPowerTables {
inline constexpr double Reciprocal[32] = {
    0x1.f81f81f81f820p-1, 0x1.e9131abf0b767p-1, 0x1.dae6076b981dbp-1, 0x1.cd85689039b0bp-1,
    0x1.c0e070381c0e0p-1, 0x1.b4e81b4e81b4fp-1, 0x1.a98ef606a63bep-1, 0x1.9ec8e951033d9p-1,
    0x1.948b0fcd6e9e0p-1, 0x1.8acb90f6bf3aap-1, 0x1.8181818181818p-1, 0x1.78a4c8178a4c8p-1,
    0x1.702e05c0b8170p-1, 0x1.6816816816817p-1, 0x1.6058160581606p-1, 0x1.58ed2308158edp-1,
    0x1.51d07eae2f815p-1, 0x1.4afd6a052bf5bp-1, 0x1.446f86562d9fbp-1, 0x1.3e22cbce4a902p-1,
    0x1.3813813813814p-1, 0x1.323e34a2b10bfp-1, 0x1.2c9fb4d812ca0p-1, 0x1.27350b8812735p-1,
    0x1.21fb78121fb78p-1, 0x1.1cf06ada2811dp-1, 0x1.1811811811812p-1, 0x1.135c81135c811p-1,
    0x1.0ecf56be69c90p-1, 0x1.0a6810a6810a7p-1, 0x1.0624dd2f1a9fcp-1, 0x1.0204081020408p-1,
};
inline constexpr double LogOfCentre[32] = { // -log(Reciprocal[i])
    0x1.fc0a8b0fc03c4p-7, 0x1.77458f632dcffp-5, 0x1.341d7961bd1d0p-4, 0x1.a926d3a4ad562p-4,
    0x1.0d77e7cd08e5bp-3, 0x1.44d2b6ccb7d1cp-3, 0x1.7ab890210d907p-3, 0x1.af3c94e80bff3p-3,
    0x1.e27076e2af2e8p-3, 0x1.0a324e27390e2p-2, 0x1.22941fbcf7966p-2, 0x1.3a64c556945eap-2,
    0x1.51aad872df82ep-2, 0x1.686c81e9b14adp-2, 0x1.7eaf83b82afc2p-2, 0x1.947941c2116fbp-2,
    0x1.a9cec9a9a084ap-2, 0x1.beb4d9da71b7ap-2, 0x1.d32fe7e00ebd5p-2, 0x1.e744261d68789p-2,
    0x1.faf588f78f31dp-2, 0x1.0723e5c1cdf41p-1, 0x1.109f39e2d4c96p-1, 0x1.19ee6b467c96fp-1,
    0x1.23130d7bebf43p-1, 0x1.2c0e9ed448e8cp-1, 0x1.34e289d9ce1d2p-1, 0x1.3d9026a7156fbp-1,
    0x1.4618bc21c5ec2p-1, 0x1.4e7d811b75bb0p-1, 0x1.56bf9d5b3f399p-1, 0x1.5ee02a9241676p-1,
};
inline constexpr double Power[32] = { // 2^(j / 32)
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};
constexpr double Ln2 = 0x1.62e42fefa39efp-1;
constexpr double Ln2High32 = 0x1.62e42fee00000p-6, Ln2Low32 = 0x1.a39ef35793c76p-38;
constexpr double Scale = 32 / Ln2;
constexpr double Round = 0x1.8p52; // x + Round - Round is x rounded to an integer
// Below exponent Low the float result is zero; a cosine up to 2 and a shininess up to
// MaxShininess keep exponents above High out of what occurs.
constexpr double Low = -110.0, High = 80.0;
constexpr float MaxShininess = 1e6f;
} // namespace specularPowerTables

// rv^shininess for a reflection cosine: for a normal float rv below 2 and a shininess of at most
// MaxShininess in magnitude, computed in doubles to far under a float's rounding and then
// rounded to a float once (exp(shininess log(rv)) in floats loses up to about 2 (2 + |y|) units
// in the last place for y = shininess log(rv) through its float logarithm and product). Only
// table reads and additions and multiplications of doubles, each rounded on its own, so that the
// vector kernels compute the same float lane by lane. Other inputs (zero, negative, subnormal,
// not a number) take exp(shininess log(rv)) in floats, whatever that makes of them.
ENGINE_HOST_DEVICE inline float specularPower(float rv, float shininess)
{
#if defined(__CUDA_ARCH__)
    return std::exp(shininess * std::log(rv));
#else
    using namespace specularPowerTables;
    uint32_t bits;
    std::memcpy(&bits, &rv, sizeof bits);
    if (bits < 0x00800000u || bits >= 0x40000000u || !(std::fabs(shininess) <= MaxShininess))
        return std::exp(shininess * std::log(rv));
    const int e = int(bits >> 23) - 127, i = int(bits >> 18) & 31;
    const uint32_t mantissa = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &mantissa, sizeof m);
    const double r = double(m) * Reciprocal[i] - 1.0, r2 = r * r;
    const double log1p = r + r2 * ((-0.5 + r * (1.0 / 3)) + r2 * ((-0.25 + r * 0.2) + r2 * (-1.0 / 6)));
    const double y = double(shininess) * ((double(e) * Ln2 + LogOfCentre[i]) + log1p);
    if (y < Low)
        return 0.0f;
    if (y > High)
        return std::exp(shininess * std::log(rv));
    const double k = (y * Scale + Round) - Round;
    const double t = (y - k * Ln2High32) - k * Ln2Low32, t2 = t * t;
    const double p = (1.0 + t) + t2 * ((0.5 + t * (1.0 / 6)) + t2 * (1.0 / 24 + t * (1.0 / 120)));
    const int n = int(k);
    const uint64_t scale = uint64_t((n >> 5) + 1023) << 52;
    double two;
    std::memcpy(&two, &scale, sizeof two);
    return float(Power[n & 31] * p * two);
#endif
}

// The specular term of a reflection cosine rv.
ENGINE_HOST_DEVICE inline float specularTerm(float rv, float shininess, double coefficient)
{
    return rv > coefficient ? specularPower(rv, shininess) : 0.0f;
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
