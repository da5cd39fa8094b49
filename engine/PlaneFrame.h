#pragma once

// Plane images without per-pixel ray set-up: the section frames of a scene and the slices of a
// volume, row by row on the worker pool. Private to the engine.

#include "engine/EngineScene.h"
#include "engine/RayCastFrame.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

// One layer's section: the ray caster's eye-to-voxel mapping taken apart so that a row costs a
// few additions per pixel, with the same double operations in the same order, so every pixel's
// position, box test and sample are the caster's own.
struct PlaneLayer {
    const uint8_t *data;
    const int64_t *X, *Y, *Z;
    double m[3][4];
    double x0, dx, y0, dy;
    double direction[3], inverse[3], last[3];
    double slack = 0; // planeSlack of the direction: the caster's tolerance at the section plane
    std::vector<double> column[3]; // m[k][0] x eye x of each column
    // Per axis, whether its column term is the same at every column, so that its position is the
    // same all along a row; with no clip planes and every other axis without a row term (its
    // position per column the same in every row), the box test's terms are worked out once per
    // row or once per column (ColumnTerms) instead of per pixel. Terms that are equal but for a
    // zero's sign give positions that differ only in a zero's sign, and those give the same box
    // crossings and fixed-point positions.
    bool rowConstant[3] = {false, false, false};
    // Per axis, whether it has a column term and a row term, one of them so much smaller than the
    // other that the plane is an axis plane turned with a remnant of rounding (a quarter turn
    // about the view axis): such an axis is found constant along a row where its crossings at the
    // row's ends agree, and otherwise moves along it. rowDependent: the columns whose crossings
    // are not the same in the frame's first and last rows, worked out anew row by row (the others
    // are the same in every row between).
    bool mixed[3] = {false, false, false};
    std::vector<int> rowDependent[3];
    bool anyMixed = false;
    bool axisTerms = false;
    float *clipPlanes = nullptr;
    int clipCount = 0;
    std::vector<double> clipK;
    int maskCount = 0;
    const MaskLayer *masks[MaxMasks];
    const MaskBitmapCopy *bits[MaxMasks]; // visible masks with a bit map only
    bool hidden[MaxMasks];
    bool anyBits = false;
    // The caster's rectangle of pixels whose rays can meet the box: it casts no other pixel.
    bool hit = false;
    int hitLeft = 0, hitRight = 0, hitTop = 0, hitBottom = 0;
    // Composited colour of a sample removed from no mask, per stored value from lo to hi (the
    // frame's samples); for the first layer also the finished pixel over the cleared output.
    int lo = 0, hi = -1;
    std::vector<float> colour;
    std::vector<uint32_t> pixel;

    PlaneLayer() = default;
    PlaneLayer(const PlaneLayer &) = delete;
    PlaneLayer &operator=(const PlaneLayer &) = delete;
    ~PlaneLayer() { std::free(clipPlanes); }
};

// The clip planes' part of the caster's range test: [entry, exit] of the ray from o narrowed by each
// plane; false when a plane along the ray leaves it outside.
inline bool clipNarrow(const PlaneLayer &L, const double o[3], double &entry, double &exit)
{
    for (int p = 0; p < L.clipCount; ++p)
        if (!clipPlaneNarrow(L.clipPlanes + 4 * p, L.clipK[size_t(p)], o, entry, exit))
            return false;
    return true;
}

// Row y's part of the caster's set-up: the columns of the row whose rays can meet the box
// (narrowed to the hit rectangle), and the row and depth terms of each axis' position; false
// when no ray of the row can meet the box.
bool rowTerms(const PlaneLayer &L, int y, int *left, int *right, double b[3], double c[3]);

// Whether the row-walking paths are used (on by default); off, every plane image goes through
// the per-pixel ray caster and the single-threaded slice sampler, which the tests and the
// benchmarks compare against.
void engineSetPlaneFastPaths(bool on);
bool enginePlaneFastPaths();
// Whether those paths may use AVX2 where the processor has it (on by default); off, they take
// their plain forms, which the tests compare against.
void engineSetPlaneAvx2(bool on);
// Whether the processor has AVX2 and those paths may use it.
bool planeRowsUseAvx2();

// Renders a whole plane-mode frame of CPU layers, byte for byte as the per-pixel caster would:
// the output (or its rectangle) is cleared and every layer's section composited over it. The
// rows are sampled first, then the masks' colour tables are built over the values met and the
// rows blended. A slab frame between finite depths (planeSlabFrameAsked) is drawn the same way,
// each pixel's value being its ray's maximum, minimum or average. *handled is false (nothing
// done) when the frame needs what only the caster does: input images, a changed-pixel pass,
// reduced resolution, a curve, a perspective view, slab depths with the section plane, masks
// that remove voxels from a slab, or a layer it cannot set up.
// A whole frame of the same planes, output and volume contents as the last one (a change of the
// masks' tables only, as a window drag makes) blends the samples kept from it again.
EngineStatus sceneRenderPlaneFrameCpu(RenderScene *scene, int changedOnly, const int *rect, bool *handled);
// Frees the samples a scene keeps.
void planeSampleCacheFree(RenderScene *scene);

// trilinearSample over given offsets, with the reads a zero fraction does not need left out:
// the result is the same.
inline int cornerSample(const uint8_t *data, int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t z0, int64_t z1,
                        int64_t fx, int64_t fy, int64_t fz)
{
    auto v = [data](int64_t o) -> int64_t { return *reinterpret_cast<const uint16_t *>(data + o); };
    auto plane = [&](int64_t z) {
        const int64_t s00 = v(z + y0 + x0);
        if (fy == 0)
            return fx == 0 ? s00 : s00 + ((fx * (v(z + y0 + x1) - s00)) >> 15);
        const int64_t a = s00 + ((fx * (v(z + y0 + x1) - s00)) >> 15);
        const int64_t s01 = v(z + y1 + x0);
        const int64_t b = s01 + ((fx * (v(z + y1 + x1) - s01)) >> 15);
        return a + (((b - a) * fy) >> 15);
    };
    const int64_t p0 = plane(z0);
    if (fz == 0)
        return int(p0);
    const int64_t p1 = plane(z1);
    return int(p0 + (((p1 - p0) * fz) >> 15));
}

// Whether lineSamplesOfFourRows can run here.
inline bool lineSamplesHaveSse41()
{
    static const bool has = __builtin_cpu_supports("sse4.1");
    return has;
}

__attribute__((target("sse4.1"))) inline __m128i lerpFour(__m128i a, __m128i b, __m128i f)
{
    return _mm_add_epi32(a, _mm_srai_epi32(_mm_mullo_epi32(f, _mm_sub_epi32(b, a)), 15));
}

// lineSamples along x between four rows of voxels, (y0, z0), (y1, z0), (y0, z1), (y1, z1), held
// side by side per voxel: the four x fractions of a sample in one vector, then y, then z, with
// the same 32-bit products and shifts.
__attribute__((target("sse4.1"))) inline void lineSamplesOfFourRows(const int32_t (*voxels)[4], int first,
                                                                   int32_t fy, int32_t fz, const int32_t *q, int n,
                                                                   int32_t *out)
{
    const __m128i vy = _mm_set1_epi32(fy), vz = _mm_set1_epi32(fz);
    for (int i = 0; i < n; ++i) {
        const int j = (q[i] >> 15) - first;
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(voxels[j]));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(voxels[j + 1]));
        const __m128i x = lerpFour(a, b, _mm_set1_epi32(q[i] & 0x7fff));
        const __m128i y = lerpFour(x, _mm_srli_si128(x, 4), vy); // lanes 0 and 2: z0 and z1
        out[i] = _mm_cvtsi128_si32(lerpFour(y, _mm_srli_si128(y, 8), vz));
    }
}

// Samples along a line on which only axis A moves: out[i] is cornerSample at the fixed-point
// positions q[0..n-1] of axis A (monotonic), the other axes' offsets c0, c1 and fractions cf
// fixed. The interpolation's stages that do not need axis A's fraction are shared by every
// sample between the same two voxels, so they are worked out once per voxel of the line, in
// cornerSample's order (x, then y, then z): the values are cornerSample's own, and the voxels are
// read once each, in the line's order, instead of up to eight times per sample through the
// offset tables. A line that skips voxels (more than two a sample), or whose samples all lie on
// whole voxels along it, is sampled directly.
template <int A>
void lineSamples(const uint8_t *data, const int64_t *T, const int64_t c0[3], const int64_t c1[3],
                 const int64_t cf[3], const int32_t *q, int n, int32_t *out)
{
    if (n <= 0)
        return;
    constexpr int Cap = 256;
    const int first = std::min(q[0], q[n - 1]) >> 15, last = (std::max(q[0], q[n - 1]) >> 15) + 1;
    const int m = last - first + 1;
    // Samples on whole voxels of the moving axis read no neighbour along it: cornerSample on its
    // own reads no more than the line would.
    int32_t along = 0;
    for (int i = 0; i < n; ++i)
        along |= q[i] & 0x7fff;
    if (along == 0 || m > Cap || m > 2 * n + 2) {
        for (int i = 0; i < n; ++i) {
            const int64_t o0 = T[q[i] >> 15], o1 = T[(q[i] >> 15) + 1], f = q[i] & 0x7fff;
            if constexpr (A == 0)
                out[i] = cornerSample(data, o0, o1, c0[1], c1[1], c0[2], c1[2], f, cf[1], cf[2]);
            else if constexpr (A == 1)
                out[i] = cornerSample(data, c0[0], c1[0], o0, o1, c0[2], c1[2], cf[0], f, cf[2]);
            else
                out[i] = cornerSample(data, c0[0], c1[0], c0[1], c1[1], o0, o1, cf[0], cf[1], f);
        }
        return;
    }
    // Products stay below 2^31 (values below 2^16, fractions below 2^15), so 32-bit arithmetic
    // gives cornerSample's 64-bit results; a zero fraction adds nothing, so no sample needs a
    // branch.
    const int32_t fx = int32_t(cf[0]), fy = int32_t(cf[1]), fz = int32_t(cf[2]);
    auto lerp = [](int32_t a, int32_t b, int32_t f) { return a + ((f * (b - a)) >> 15); };
    auto w = [data](int64_t o) -> int32_t { return *reinterpret_cast<const uint16_t *>(data + o); };
    int32_t s[4][Cap];
    if constexpr (A == 0) {
        // Rows of voxels along x at (y0, z0), (y1, z0), (y0, z1), (y1, z1); per sample the
        // x fractions of the four, then y, then z. A row a zero fraction leaves out repeats
        // the one before it, which it then does not change.
        const int64_t rows[4] = {c0[1] + c0[2], (fy ? c1[1] : c0[1]) + c0[2], c0[1] + (fz ? c1[2] : c0[2]),
                                 (fy ? c1[1] : c0[1]) + (fz ? c1[2] : c0[2])};
        const int used = fz ? 4 : (fy ? 2 : 1);
        if (used == 4 && lineSamplesHaveSse41()) {
            alignas(16) int32_t voxels[Cap + 1][4];
            for (int k = 0; k < m; ++k)
                for (int r = 0; r < 4; ++r)
                    voxels[k][r] = w(rows[r] + T[first + k]);
            lineSamplesOfFourRows(voxels, first, fy, fz, q, n, out);
            return;
        }
        for (int r = 0; r < used; ++r)
            for (int k = 0; k < m; ++k)
                s[r][k] = w(rows[r] + T[first + k]);
        if (used == 1) {
            for (int i = 0; i < n; ++i) {
                const int j = (q[i] >> 15) - first;
                out[i] = lerp(s[0][j], s[0][j + 1], q[i] & 0x7fff);
            }
        } else if (used == 2) {
            for (int i = 0; i < n; ++i) {
                const int j = (q[i] >> 15) - first, f = q[i] & 0x7fff;
                out[i] = lerp(lerp(s[0][j], s[0][j + 1], f), lerp(s[1][j], s[1][j + 1], f), fy);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const int j = (q[i] >> 15) - first, f = q[i] & 0x7fff;
                const int32_t p0 = lerp(lerp(s[0][j], s[0][j + 1], f), lerp(s[1][j], s[1][j + 1], f), fy);
                const int32_t p1 = lerp(lerp(s[2][j], s[2][j + 1], f), lerp(s[3][j], s[3][j + 1], f), fy);
                out[i] = lerp(p0, p1, fz);
            }
        }
    } else if constexpr (A == 1) {
        // Per voxel along y, the x fractions at z0 and z1; per sample y, then z.
        const int64_t z1 = fz ? c1[2] : c0[2], x1 = fx ? c1[0] : c0[0];
        for (int k = 0; k < m; ++k) {
            const int64_t y = T[first + k];
            s[0][k] = lerp(w(c0[2] + y + c0[0]), w(c0[2] + y + x1), fx);
            s[1][k] = fz ? lerp(w(z1 + y + c0[0]), w(z1 + y + x1), fx) : s[0][k];
        }
        for (int i = 0; i < n; ++i) {
            const int j = (q[i] >> 15) - first, f = q[i] & 0x7fff;
            out[i] = lerp(lerp(s[0][j], s[0][j + 1], f), lerp(s[1][j], s[1][j + 1], f), fz);
        }
    } else {
        // Per voxel along z, the slice's bilinear value; per sample z.
        const int64_t y1 = fy ? c1[1] : c0[1], x1 = fx ? c1[0] : c0[0];
        for (int k = 0; k < m; ++k) {
            const int64_t z = T[first + k];
            s[0][k] = lerp(lerp(w(z + c0[1] + c0[0]), w(z + c0[1] + x1), fx),
                           lerp(w(z + y1 + c0[0]), w(z + y1 + x1), fx), fy);
        }
        for (int i = 0; i < n; ++i) {
            const int j = (q[i] >> 15) - first;
            out[i] = lerp(s[0][j], s[0][j + 1], q[i] & 0x7fff);
        }
    }
}
