#pragma once

// The per-pixel work of the ray-casting kernels and of their empty-space pre-pass, as templates
// over the number of fused layers N and a volume sampler: the kernels call them with texture
// objects for one thread each, host tests with HostVolumeSampler over an emulated grid.
//
// A sampler answers fetch(x, y, z) at normalised texture coordinates with the normalised,
// trilinearly filtered stored value, 0 outside the volume.

#include "engine/RayCastHelpers.h"
#include "engine/cuda/CudaRayKernels.h"

#include <cmath>
#include <cstdint>

#if defined(__CUDACC__)
#define RAY_INLINE __host__ __device__ __forceinline__
#else
#define RAY_INLINE inline
#endif

// ---- small arithmetic, identical on both sides -------------------------------------------------

// Clamps to [0, 1]; NaN gives 0, as the device's saturate does.
RAY_INLINE float raySaturate(float x)
{
#if defined(__CUDA_ARCH__)
    return __saturatef(x);
#else
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
#endif
}

RAY_INLINE float rayMin(float a, float b) { return a < b ? a : b; }
RAY_INLINE float rayMax(float a, float b) { return a > b ? a : b; }

// Table reads go through the read-only data path on the device.
RAY_INLINE float rayLoad(const float *p)
{
#if defined(__CUDA_ARCH__)
    return __ldg(p);
#else
    return *p;
#endif
}

RAY_INLINE uint32_t rayLoadWord(const uint32_t *p)
{
#if defined(__CUDA_ARCH__)
    return __ldg(p);
#else
    return *p;
#endif
}

RAY_INLINE float rayDot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// out = m x (p, w), m row-major 4 x 4.
RAY_INLINE void rayMap(const float m[16], const float p[3], float w, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = m[4 * i] * p[0] + m[4 * i + 1] * p[1] + m[4 * i + 2] * p[2] + m[4 * i + 3] * w;
}

// Start jitter of pixel q, in steps: ten rounds of the 48271 generator in 64-bit arithmetic
// modulo 2^32 - 1, the low 31 bits over 2^31. Pixel 0 is never moved.
RAY_INLINE float rayStartJitter(int64_t q)
{
    if (q < 1)
        return 0.0f;
    int32_t s = int32_t(q);
    for (int i = 0; i < 10; ++i) {
        const int64_t t = (int64_t(48271) * int64_t(s)) % int64_t(4294967295LL);
        s = int32_t(uint32_t(uint64_t(t)));
    }
    return float(s & 0x7fffffff) / 2147483648.0f;
}

// A component of the cut-face normal as its 10-bit field keeps it: trunc(c x 511) / 511.
RAY_INLINE float rayNormalField(float c) { return float(int(c * 511.0f)) * (1.0f / 511.0f); }

// ---- one mask's tables and parameters ----------------------------------------------------------

struct RayMaskTables {
    const float *block;
    RAY_INLINE float op(int v) const { return rayLoad(block + RayTableOpacity + v + 1); }
    RAY_INLINE float colour(int64_t table, int v, int channel) const
    {
        return rayLoad(block + table + 3 * int64_t(v + 1) + channel);
    }
};

RAY_INLINE RayMaskTables rayTables(const float *tables, int mask)
{
    return RayMaskTables{tables + int64_t(mask) * RayTableBlockWords};
}

// The parameters word: shininess x 255 in the low half, gradient threshold x 16 in the high half.
RAY_INLINE float rayShininess(uint32_t word) { return float(word & 0xffffu) / 255.0f; }
RAY_INLINE float rayGradientThreshold(uint32_t word) { return float(word >> 16) / 16.0f; }

// Block prologue: the parameters word of every mask of every fused layer into the block's
// shared words, thread t of count taking entries t, t + count, ...
RAY_INLINE void rayFillSegmentData(const RayKernelParams &p, int layers, uint32_t segmentData[RayMaxLayers][RayMaxMasks],
                                   int thread, int threads)
{
    for (int i = thread; i < RayMaxLayers * RayMaxMasks; i += threads) {
        const int l = i / RayMaxMasks, b = i % RayMaxMasks;
        uint32_t word = 0;
        if (l < layers && b < p.layers[l].maskCount && p.layers[l].level0Tables)
            word = rayLoadWord(reinterpret_cast<const uint32_t *>(p.layers[l].level0Tables + int64_t(b) * RayTableBlockWords));
        segmentData[l][b] = word;
    }
}

// Whether mask b's voxel under texture position t is removed: the voxel floor(t x n) clamped,
// i.e. the one nearest to the sample.
RAY_INLINE bool rayRemoved(const RayLayerData &L, int mask, const float t[3])
{
    if (!((L.bitmapSet >> mask) & 1u) || !L.bitmaps)
        return false;
    int i[3];
    for (int a = 0; a < 3; ++a) {
        const int n = int(L.size[a]);
        int k = int(floorf(t[a] * L.size[a]));
        i[a] = k < 0 ? 0 : (k >= n ? n - 1 : k);
    }
    const int64_t rowWords = (int64_t(L.size[0]) - 1) / 32 + 1;
    const int64_t word = int64_t(mask) * L.bitmapWords + (i[1] + int64_t(L.size[1]) * i[2]) * rowWords + (i[0] >> 5);
    return (rayLoadWord(L.bitmaps + word) >> (i[0] & 31)) & 1u;
}

template <class Sampler> RAY_INLINE int rayStoredValue(const Sampler &s, const float t[3])
{
    return int(s.fetch(t[0], t[1], t[2]) * 65535.0f);
}

// ---- rays --------------------------------------------------------------------------------------

struct RayPath {
    float origin[3], direction[3]; // layer 0's voxel indices
    float start, end;
    int startPlane;                // the clip plane that set the start, -1: a box face
    float curveT[3], curveD[3], curveP[3];
    bool curved;
};

// The slab intersection of origin + t direction with [0, n - 1] per axis; false when empty.
RAY_INLINE bool rayBox(const float o[3], const float d[3], const float size[3], float *lo, float *hi)
{
    float a = -INFINITY, b = INFINITY;
    for (int k = 0; k < 3; ++k) {
        const float top = size[k] - 1.0f;
        if (d[k] != 0.0f) {
            const float inv = 1.0f / d[k];
            const float t1 = (0.0f - o[k]) * inv, t2 = (top - o[k]) * inv;
            a = rayMax(a, rayMin(t1, t2));
            b = rayMin(b, rayMax(t1, t2));
        } else if (o[k] < 0.0f || o[k] > top) {
            return false;
        }
    }
    *lo = a;
    *hi = b;
    return a < b;
}

// The ray of render pixel (x, y) and its parameter interval; false when the pixel has none.
// slab: the slab modes' limits apply.
template <int N> RAY_INLINE bool rayPixelPath(const RayKernelParams &p, int x, int y, RayPath &r)
{
    const float px = p.firstPixel[0] + float(x) * p.pixelStep[0];
    const float py = p.firstPixel[1] + float(y) * p.pixelStep[1];
    const bool perspective = p.projectionType == ProjectionPerspective;
    r.curved = p.curve != nullptr;
    if (r.curved) {
        const float *c = p.curve + 9 * int64_t(x);
        for (int k = 0; k < 3; ++k) {
            r.curveP[k] = c[k];
            r.curveT[k] = c[3 + k];
            r.curveD[k] = c[6 + k];
        }
        const float tl = sqrtf(rayDot(r.curveT, r.curveT));
        if (!(tl > 0.0f))
            return false;
        if (p.curveDepth > 0.0f) {
            const float a = py * p.curveScale * 180.0f / tl;
            if (fabsf(a) > p.curveDepth)
                return false;
            const float rad = a * 3.14159265358979f / 180.0f;
            for (int k = 0; k < 3; ++k) {
                r.origin[k] = r.curveP[k];
                r.direction[k] = r.curveD[k] * cosf(rad) + r.curveT[k] / tl * sinf(rad);
            }
        } else {
            float q[3];
            for (int k = 0; k < 3; ++k)
                q[k] = r.curveP[k] + r.curveT[k] * py * p.curveScale;
            if (perspective) {
                const float eye[3] = {0, 0, 0};
                rayMap(p.voxelMatrix, eye, 1.0f, r.origin);
                for (int k = 0; k < 3; ++k)
                    r.direction[k] = q[k] - r.origin[k];
            } else {
                for (int k = 0; k < 3; ++k) {
                    r.origin[k] = q[k];
                    r.direction[k] = r.curveD[k];
                }
            }
        }
    } else if (perspective) {
        const float eye[3] = {0, 0, 0}, d[3] = {px, py, p.nearDistance};
        rayMap(p.voxelMatrix, eye, 1.0f, r.origin);
        rayMap(p.voxelMatrix, d, 0.0f, r.direction);
    } else {
        const float e[3] = {px, py, 0}, d[3] = {0, 0, 1};
        rayMap(p.voxelMatrix, e, 1.0f, r.origin);
        rayMap(p.voxelMatrix, d, 0.0f, r.direction);
    }
    // 1. The box, or the union of the fused layers' boxes.
    bool any = false;
    float start = 0, end = 0;
    for (int l = 0; l < N; ++l) {
        float o[3], d[3], lo, hi;
        if (l == 0) {
            for (int k = 0; k < 3; ++k) {
                o[k] = r.origin[k];
                d[k] = r.direction[k];
            }
        } else {
            rayMap(p.layers[l].matrix, r.origin, 1.0f, o);
            rayMap(p.layers[l].matrix, r.direction, 0.0f, d);
        }
        if (!rayBox(o, d, p.layers[l].size, &lo, &hi))
            continue;
        start = any ? rayMin(start, lo) : lo;
        end = any ? rayMax(end, hi) : hi;
        any = true;
    }
    if (!any)
        return false;
    // 2. Clip planes.
    r.startPlane = -1;
    for (int i = 0; i < p.clipCount; ++i) {
        const float *pl = p.clipPlanes + 4 * i;
        const float K = rayDot(pl, r.direction), L = pl[3] - rayDot(pl, r.origin);
        if (K > 0.0f) {
            if (L / K > start) {
                start = L / K;
                r.startPlane = i;
            }
        } else if (K < 0.0f) {
            end = rayMin(end, L / K);
        } else if (L > 0.0f) {
            return false;
        }
    }
    // 3. Input depth.
    if (p.depth) {
        const float depth = p.depth[int64_t(y) * p.depthRowLength + x];
        end = rayMin(end, depth / (perspective ? p.nearDistance : 1.0f));
        if (end <= start)
            return false;
    }
    // 4. Fused layers start a little before the union's face, so that each layer's first sample
    // lies outside its own box.
    if (N > 1 && r.startPlane < 0 && start < end) {
        float s = 1.0f;
        for (int l = 1; l < N; ++l) {
            const float *m = p.layers[l].matrix;
            s = rayMax(s, 1.0f / sqrtf(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]));
        }
        start -= (1.0f + s / 2.0f) * sqrtf(3.0f / rayDot(r.direction, r.direction));
    }
    // 5. to 7.
    if (perspective && start < 0.0f)
        start = 0.0f;
    // The section plane in ray parameters: the near distance of an orthographic frame; a
    // perspective ray's direction reaches the near plane at t = 1.
    const float C = (p.options & 0x40u) ? 0.0f : (perspective ? 1.0f : p.nearDistance);
    if ((p.options & 0x10u) && start > C)
        return false;
    if ((p.options & 0x20u) && start < C)
        start = C;
    if (p.options & 0x700u) {
        const float len = sqrtf(rayDot(r.direction, r.direction));
        start = rayMax(start, p.nearLimit / len);
        end = rayMin(end, p.farLimit / len);
    }
    if (!(end > start))
        return false;
    r.start = start;
    r.end = end;
    return true;
}

// Where a ray samples one layer: texture position and step, and the step in voxels.
struct RayLayerSteps {
    float pos[3];  // texture coordinates of the first sample
    float step[3]; // texture coordinates per step
};

struct RaySteps {
    float L;       // steps along the segment (after jitter)
    int k;         // samples after the first
    float f;       // fraction of the last step
    float entry[3]; // layer 0's entry point before jitter, voxel indices
};

template <int N>
RAY_INLINE void rayStepSetup(const RayKernelParams &p, const RayPath &r, bool jitter, int64_t q, RaySteps &s,
                             RayLayerSteps *layers)
{
    float G[3];
    for (int k = 0; k < 3; ++k) {
        s.entry[k] = r.origin[k] + r.start * r.direction[k];
        G[k] = (r.end - r.start) * r.direction[k];
    }
    float L = 0.0f;
    for (int k = 0; k < 3; ++k)
        L = rayMax(L, fabsf(G[k] * p.relativeVoxelSize[k]));
    for (int l = 0; l < N; ++l) {
        const RayLayerData &D = p.layers[l];
        float E[3], g[3];
        if (l == 0) {
            for (int k = 0; k < 3; ++k) {
                E[k] = s.entry[k];
                g[k] = G[k];
            }
        } else {
            rayMap(D.matrix, s.entry, 1.0f, E);
            rayMap(D.matrix, G, 0.0f, g);
        }
        for (int k = 0; k < 3; ++k) {
            layers[l].step[k] = g[k] / L / D.size[k];
            layers[l].pos[k] = (E[k] + 0.5f) / D.size[k];
        }
    }
    if (jitter) {
        const float j = rayStartJitter(q);
        if (j < L) {
            for (int l = 0; l < N; ++l)
                for (int k = 0; k < 3; ++k)
                    layers[l].pos[k] += j * layers[l].step[k];
            L -= j;
        }
    }
    s.L = L;
    s.k = int(ceilf(L));
    s.f = L - float(s.k - 1);
}

// The first pixel test of every kernel: inside the launch and marked as changed.
RAY_INLINE bool rayPixelWanted(const RayKernelParams &p, int x, int y)
{
    if (x > p.x1 || y > p.y1)
        return false;
    if (p.changedPixels) {
        const int64_t bit = int64_t(y) * p.renderWidth + x;
        if (!((p.changedPixels[bit >> 5] >> (bit & 31)) & 1u))
            return false;
    }
    return true;
}

// The accumulated colour over what the pixel holds, truncated.
RAY_INLINE void rayWritePixel(uint8_t *pixel, const float A[4])
{
    const float keep = 1.0f - A[0];
    for (int j = 0; j < 3; ++j)
        pixel[j] = uint8_t(int(255.0f * raySaturate(rayMin(A[j + 1], A[0]) + keep * float(pixel[j]) / 255.0f)));
    pixel[3] = uint8_t(int(255.0f * raySaturate(A[0] + keep * float(pixel[3]) / 255.0f)));
}

// ---- compositing -------------------------------------------------------------------------------

// Central differences over one voxel at texture position t.
template <class Sampler> RAY_INLINE void rayGradient(const Sampler &s, const RayLayerData &D, const float t[3], float g[3])
{
    const float h[3] = {D.halfStep[0], D.halfStep[1], D.halfStep[2]};
    g[0] = s.fetch(t[0] + h[0], t[1], t[2]) - s.fetch(t[0] - h[0], t[1], t[2]);
    g[1] = s.fetch(t[0], t[1] + h[1], t[2]) - s.fetch(t[0], t[1] - h[1], t[2]);
    g[2] = s.fetch(t[0], t[1], t[2] + h[2]) - s.fetch(t[0], t[1], t[2] - h[2]);
}

// What one layer's segment shares between its masks: gradient, normal, light and view.
struct RayShadingState {
    bool ready;
    float g[3], n[3], l[3], v[3];
    float gradientLength;
};

// The per-pixel state of the compositing loop.
template <int N> struct RayComposite {
    float A[4];
    bool done;
    int prev[N];
    uint32_t contained[N]; // bit b: mask b contained the previous sample's voxel
    uint32_t considered[N];
    float pos[N][3];
    RayLayerSteps steps[N];
    int first[N], last[N];
    float cutNormal[3];
};

// One segment of one mask: the opacity and colour it adds, or false when it does not count.
// level: a sub-step of mode 1004 (level tables, not below the threshold counts).
template <bool Shaded, class Sampler>
RAY_INLINE bool raySegment(const RayKernelParams &p, const RayLayerData &D, const Sampler &s, uint32_t params,
                           int mask, int v, int prevValue, const float prevPos[3], const float viewStep[3],
                           bool level, bool cutFace, const float cutNormal[3], const RayPath &r,
                           RayShadingState &sh, float *alphaOut, float colour[3])
{
    int pv = prevValue == v ? v - 1 : prevValue;
    const float *tables = level ? D.levelTables : D.level0Tables;
    const RayMaskTables t = rayTables(tables, mask);
    const float inverse = 1.0f / float(v - pv);
    float alpha = (t.op(v) - t.op(pv)) * inverse;
    const bool inGradient = (D.gradientSet >> mask) & 1u;
    const bool lit = Shaded && ((D.litSet >> mask) & 1u);
    if (inGradient || lit) {
        if (!sh.ready) {
            rayGradient(s, D, prevPos, sh.g);
            sh.gradientLength = sqrtf(rayDot(sh.g, sh.g));
            sh.ready = true;
            if (Shaded) {
                for (int k = 0; k < 3; ++k)
                    sh.n[k] = cutFace ? cutNormal[k] : sh.g[k];
                if (!cutFace)
                    normalise3(sh.n);
                for (int k = 0; k < 3; ++k)
                    sh.v[k] = viewStep[k] * D.size[k];
                normalise3(sh.v);
                if (p.lightType == LightPositional) {
                    const float *at = r.curved ? r.curveP : D.light;
                    for (int k = 0; k < 3; ++k)
                        sh.l[k] = prevPos[k] * D.size[k] - at[k];
                    normalise3(sh.l);
                } else if (r.curved) {
                    const float *Lv = D.light;
                    const float *T = r.curveT, *Dn = r.curveD;
                    const float TxD[3] = {T[1] * Dn[2] - T[2] * Dn[1], T[2] * Dn[0] - T[0] * Dn[2], T[0] * Dn[1] - T[1] * Dn[0]};
                    for (int k = 0; k < 3; ++k)
                        sh.l[k] = Lv[0] * TxD[k] + Lv[1] * T[k] + Lv[2] * Dn[k];
                } else {
                    for (int k = 0; k < 3; ++k)
                        sh.l[k] = D.light[k];
                }
            }
        }
    }
    float factor = 1.0f;
    if (inGradient) {
        const float q = raySaturate(sh.gradientLength * 65535.0f / rayGradientThreshold(params));
        factor = q * q;
        alpha *= factor;
    }
    if (level ? alpha < p.threshold : !(alpha > p.threshold))
        return false;
    const float w = factor * inverse;
    float dfs = 0.0f, spc = 0.0f;
    if (lit) {
        const float nl = rayDot(sh.n, sh.l);
        dfs = raySaturate(rayDot(sh.n, sh.v) < 0.0f ? -nl : nl);
        const float R[3] = {2 * nl * sh.n[0] - sh.l[0], 2 * nl * sh.n[1] - sh.l[1], 2 * nl * sh.n[2] - sh.l[2]};
        const float rv = rayDot(R, sh.v);
        if (rv > p.shadingCoefficient && dfs >= 0.001f)
            spc = exp2f(rayShininess(params) * log2f(rv));
    }
    const bool ambient = !Shaded || ((D.ambientSet >> mask) & 1u);
    for (int c = 0; c < 3; ++c) {
        float sum = ambient ? t.colour(RayTableAmbient, v, c) - t.colour(RayTableAmbient, pv, c) : 0.0f;
        if (lit)
            sum += dfs * (t.colour(RayTableDiffuse, v, c) - t.colour(RayTableDiffuse, pv, c))
                   + spc * (t.colour(RayTableSpecular, v, c) - t.colour(RayTableSpecular, pv, c));
        colour[c] = raySaturate(w * sum);
    }
    *alphaOut = alpha;
    return true;
}

RAY_INLINE void rayBlend(float A[4], float alpha, const float colour[3], float weight)
{
    const float keep = 1.0f - A[0];
    A[1] += keep * colour[0] * weight;
    A[2] += keep * colour[1] * weight;
    A[3] += keep * colour[2] * weight;
    A[0] += keep * alpha * weight;
}

// Step i of every active layer, from its previous position to parameter at (i, or L for the
// last step, whose fraction of a step is fraction), compositing each mask's segment, last layer
// and last mask first. Positions are taken from the start, not summed step by step, so a ray
// that begins at a later step samples where one from the start would.
template <int N, bool Shaded, class Sampler>
RAY_INLINE void rayCompositeStep(const RayKernelParams &p, const Sampler *samplers,
                                 const uint32_t (*segmentData)[RayMaxMasks], const RayPath &r, RayComposite<N> &c,
                                 int i, float at, float fraction)
{
    bool active[N];
    float next[N][3];
    int value[N];
    uint32_t containedNow[N];
    for (int l = 0; l < N; ++l) {
        value[l] = 0;
        containedNow[l] = 0;
        active[l] = c.first[l] < i && i <= c.last[l];
        if (!active[l])
            continue;
        const RayLayerData &D = p.layers[l];
        for (int k = 0; k < 3; ++k)
            next[l][k] = c.steps[l].pos[k] + at * c.steps[l].step[k];
        value[l] = rayStoredValue(samplers[l], next[l]);
        containedNow[l] = 0;
        for (int b = 0; b < D.maskCount; ++b)
            if (!rayRemoved(D, b, next[l]))
                containedNow[l] |= 1u << b;
    }
    if (p.renderMode == RenderShadedLevel) {
        // Whole-step test per mask with the level-0 tables; the steps that may show are redone
        // in level-steps sub-steps with the level tables.
        uint32_t fine[N];
        bool any = false;
        for (int l = 0; l < N; ++l) {
            fine[l] = 0;
            if (!active[l])
                continue;
            const RayLayerData &D = p.layers[l];
            const int v = value[l];
            const int pv = c.prev[l] == v ? v - 1 : c.prev[l];
            const uint32_t both = c.considered[l] & c.contained[l] & containedNow[l];
            for (int b = 0; b < D.maskCount; ++b) {
                if (!((both >> b) & 1u))
                    continue;
                const RayMaskTables t = rayTables(D.level0Tables, b);
                if ((t.op(v) - t.op(pv)) / float(v - pv) > p.threshold)
                    fine[l] |= 1u << b;
            }
            any = any || fine[l];
        }
        if (any) {
            const float sub = fraction * p.levelStepSize;
            float at[N][3];
            int subPrev[N];
            uint32_t subContained[N];
            for (int l = 0; l < N; ++l) {
                for (int k = 0; k < 3; ++k)
                    at[l][k] = c.pos[l][k];
                subPrev[l] = c.prev[l];
                subContained[l] = c.contained[l];
            }
            for (int s = 1; s <= p.levelSteps && !c.done; ++s) {
                float subPos[N][3];
                int subValue[N];
                for (int l = 0; l < N; ++l) {
                    if (!fine[l])
                        continue;
                    for (int k = 0; k < 3; ++k)
                        subPos[l][k] = s == p.levelSteps ? next[l][k] : c.pos[l][k] + float(s) * sub * c.steps[l].step[k];
                    subValue[l] = rayStoredValue(samplers[l], subPos[l]);
                }
                for (int l = N - 1; l >= 0 && !c.done; --l) {
                    if (!fine[l])
                        continue;
                    const RayLayerData &D = p.layers[l];
                    RayShadingState sh{};
                    const bool cutFace = Shaded && i == 1 && c.first[l] == 0;
                    uint32_t now = 0;
                    for (int b = D.maskCount - 1; b >= 0; --b) {
                        if (!((fine[l] >> b) & 1u) || rayRemoved(D, b, subPos[l]))
                            continue;
                        now |= 1u << b;
                        if (!((subContained[l] >> b) & 1u))
                            continue;
                        float alpha, colour[3];
                        if (!raySegment<Shaded>(p, D, samplers[l], segmentData[l][b], b, subValue[l], subPrev[l], at[l],
                                                c.steps[l].step, true, cutFace && s == 1, c.cutNormal, r, sh, &alpha,
                                                colour))
                            continue;
                        rayBlend(c.A, alpha, colour, fraction);
                        if (c.A[0] >= p.saturation) {
                            c.done = true;
                            break;
                        }
                    }
                    subContained[l] = now;
                }
                for (int l = 0; l < N; ++l) {
                    if (!fine[l])
                        continue;
                    subPrev[l] = subValue[l];
                    for (int k = 0; k < 3; ++k)
                        at[l][k] = subPos[l][k];
                }
            }
        }
    } else {
        for (int l = N - 1; l >= 0 && !c.done; --l) {
            if (!active[l])
                continue;
            const RayLayerData &D = p.layers[l];
            RayShadingState sh{};
            const bool cutFace = Shaded && i == 1 && c.first[l] == 0;
            for (int b = D.maskCount - 1; b >= 0; --b) {
                if (!((c.considered[l] >> b) & 1u) || !((containedNow[l] >> b) & 1u))
                    continue;
                if (!((c.contained[l] >> b) & 1u))
                    continue;
                float alpha, colour[3];
                if (!raySegment<Shaded>(p, D, samplers[l], segmentData[l][b], b, value[l], c.prev[l], c.pos[l],
                                        c.steps[l].step, false, cutFace, c.cutNormal, r, sh, &alpha, colour))
                    continue;
                rayBlend(c.A, alpha, colour, fraction);
                if (c.A[0] >= p.saturation) {
                    c.done = true;
                    break;
                }
            }
        }
    }
    for (int l = 0; l < N; ++l) {
        if (!active[l])
            continue;
        c.prev[l] = value[l];
        c.contained[l] = containedNow[l];
        for (int k = 0; k < 3; ++k)
            c.pos[l][k] = next[l][k];
    }
}

// The cut-face normal at the ray's entry, as the shaded kernels keep it.
RAY_INLINE void rayCutNormal(const RayKernelParams &p, const RayPath &r, const float entry[3], float n[3])
{
    for (int k = 0; k < 3; ++k) {
        float c;
        if (r.startPlane >= 0)
            c = -p.clipPlanes[4 * r.startPlane + k];
        else
            c = entry[k] < 0.01f ? -1.0f : (entry[k] > p.layers[0].size[k] - 1.0f - 0.01f ? 1.0f : 0.0f);
        n[k] = rayNormalField(c);
    }
}

// ---- slab and plane modes ----------------------------------------------------------------------

template <class Sampler>
RAY_INLINE void raySlabPixel(const RayKernelParams &p, const Sampler &s, const uint32_t (*segmentData)[RayMaxMasks],
                             const RaySteps &st, const RayLayerSteps &ls, float A[4])
{
    const RayLayerData &D = p.layers[0];
    const int mode = p.renderMode;
    RayShadingState sh{};
    for (int b = D.maskCount - 1; b >= 0 && A[0] < 1.0f; --b) {
        // Hidden masks stay out of these modes as they do of the others.
        if ((D.hiddenSet >> b) & 1u)
            continue;
        int v = -1;
        float factor = 1.0f;
        if (mode == RenderPlane) {
            if (!rayRemoved(D, b, ls.pos)) {
                v = rayStoredValue(s, ls.pos);
                if ((D.gradientSet >> b) & 1u) {
                    if (!sh.ready) {
                        rayGradient(s, D, ls.pos, sh.g);
                        sh.gradientLength = sqrtf(rayDot(sh.g, sh.g));
                        sh.ready = true;
                    }
                    const float q = raySaturate(sh.gradientLength * 65535.0f / rayGradientThreshold(segmentData[0][b]));
                    factor = q * q;
                }
            }
        } else {
            // The first sample, k - 1 whole steps and the end point (weight f in the average).
            // A sample on a removed voxel does not count; a mask with none counted adds nothing
            // in the maximum and minimum, and value 0 in the average.
            float sum = 0.0f, count = 0.0f;
            int best = -1;
            for (int i = 0; i <= st.k; ++i) {
                const float at = i < st.k ? float(i) : st.L;
                const float t[3] = {ls.pos[0] + at * ls.step[0], ls.pos[1] + at * ls.step[1], ls.pos[2] + at * ls.step[2]};
                if (rayRemoved(D, b, t))
                    continue;
                const int value = rayStoredValue(s, t);
                if (mode == RenderAverage) {
                    const float w = i < st.k ? 1.0f : st.f;
                    sum += w * float(value);
                    count += w;
                } else if (best < 0 || (mode == RenderMaximum ? value > best : value < best)) {
                    best = value;
                }
            }
            v = mode == RenderAverage ? (count > 0.0f ? int(sum / count + 0.5f) : 0) : best;
        }
        if (v < 0)
            continue;
        const RayMaskTables t = rayTables(D.level0Tables, b);
        const float alpha = (t.op(v) - t.op(v - 1)) * factor;
        float colour[3];
        for (int c = 0; c < 3; ++c)
            colour[c] = raySaturate(t.colour(RayTableAmbient, v, c) - t.colour(RayTableAmbient, v - 1, c)) * factor;
        rayBlend(A, alpha, colour, 1.0f);
    }
}

// ---- the kernel bodies -------------------------------------------------------------------------

// One pixel of a casting kernel: Shaded for modes 1001 and 1004, unshaded for 1003 and (N = 1
// only) the slab and plane modes 1005 to 1008. segmentData is the block's prologue.
template <int N, bool Shaded, class Sampler>
RAY_INLINE void rayCastPixel(const RayKernelParams &p, const Sampler *samplers, const uint32_t (*segmentData)[RayMaxMasks],
                             int x, int y)
{
    if (!rayPixelWanted(p, x, y))
        return;
    RayPath r;
    if (!rayPixelPath<N>(p, x, y, r))
        return;
    const int64_t q = int64_t(y) * p.renderWidth + x;
    RaySteps st;
    RayComposite<N> c;
    rayStepSetup<N>(p, r, Shaded, q, st, c.steps);
    uint8_t *pixel = p.colour + int64_t(y) * p.rowBytes + 4 * int64_t(x);
    c.A[0] = c.A[1] = c.A[2] = c.A[3] = 0.0f;
    c.done = false;
    const int mode = p.renderMode;
    if (!Shaded && N == 1 && mode >= RenderMaximum && mode <= RenderAverage) {
        raySlabPixel(p, samplers[0], segmentData, st, c.steps[0], c.A);
        rayWritePixel(pixel, c.A);
        return;
    }
    if (Shaded)
        rayCutNormal(p, r, st.entry, c.cutNormal);
    int from = st.k;
    for (int l = 0; l < N; ++l) {
        const RayLayerData &D = p.layers[l];
        const uint32_t all = D.maskCount >= 32 ? 0xffffffffu : ((1u << D.maskCount) - 1u);
        if (p.pixelRanges) {
            const RayPixelRange e = p.pixelRanges[q * N + l];
            c.first[l] = e.firstStep;
            c.last[l] = N > 1 ? int(e.lastStep) : st.k;
            c.considered[l] = e.maskSet & all & ~D.hiddenSet;
        } else {
            c.first[l] = 0;
            c.last[l] = st.k;
            c.considered[l] = all & ~D.hiddenSet;
        }
        from = c.first[l] < from ? c.first[l] : from;
        for (int k = 0; k < 3; ++k)
            c.pos[l][k] = c.steps[l].pos[k] + float(c.first[l]) * c.steps[l].step[k];
        c.prev[l] = rayStoredValue(samplers[l], c.pos[l]);
        c.contained[l] = 0;
        for (int b = 0; b < D.maskCount; ++b)
            if (!rayRemoved(D, b, c.pos[l]))
                c.contained[l] |= 1u << b;
    }
    for (int i = from + 1; i <= st.k && !c.done; ++i)
        rayCompositeStep<N, Shaded>(p, samplers, segmentData, r, c, i, i < st.k ? float(i) : st.L,
                                    i < st.k ? 1.0f : st.f);
    rayWritePixel(pixel, c.A);
}

// A 32-bit word of the octree area's header (the header keeps them 4-byte aligned).
RAY_INLINE int32_t rayAreaWord(const uint8_t *area, int64_t byte) { return *reinterpret_cast<const int32_t *>(area + byte); }

// The value of mask b at step j of a layer: its stored value, or -1 on a removed voxel.
template <class Sampler>
RAY_INLINE int rayPrePassValue(const RayLayerData &D, const Sampler &s, const RayLayerSteps &ls, int mask, int j)
{
    const float t[3] = {ls.pos[0] + float(j) * ls.step[0], ls.pos[1] + float(j) * ls.step[1], ls.pos[2] + float(j) * ls.step[2]};
    if (rayRemoved(D, mask, t))
        return -1;
    return rayStoredValue(s, t);
}

// The first step j at which mask b's segment j to j + 1 may show, walking the 16-voxel cells
// along the ray and scanning only those whose parent does not mark them empty; k + 1 when none.
template <class Sampler>
RAY_INLINE int rayCellWalk(const RayKernelParams &p, const RayLayerData &D, const Sampler &s, const RayLayerSteps &ls,
                           int mask, int k, float tIn)
{
    const uint8_t *area = D.octreeArea;
    const int32_t levels = rayAreaWord(area, 0);
    const int32_t first3 = rayAreaWord(area, 16 + 8 * int64_t(levels) + 12);
    const uint16_t *nodes = reinterpret_cast<const uint16_t *>(area + 16 + 12 * int64_t(levels)) + int64_t(mask) * D.octreeNodeCount + first3;
    int n[3], cells[3];
    float g0[3], h[3];
    for (int a = 0; a < 3; ++a) {
        n[a] = int(D.size[a]);
        cells[a] = ((n[a] - 1) >> 4) + 1;
        g0[a] = ls.pos[a] * D.size[a];
        h[a] = ls.step[a] * D.size[a];
    }
    const int gx = ((n[0] - 1) >> 5) + 1, gy = ((n[1] - 1) >> 5) + 1;
    int c[3];
    bool outside = false;
    for (int a = 0; a < 3; ++a) {
        c[a] = int(floorf(g0[a] / 16.0f));
        outside = outside || c[a] < 0 || c[a] >= cells[a];
    }
    float t = 0.0f;
    if (outside) {
        t = tIn;
        for (int a = 0; a < 3; ++a) {
            const int ci = int(floorf((g0[a] + tIn * h[a]) / 16.0f));
            c[a] = ci < 0 ? 0 : (ci >= cells[a] ? cells[a] - 1 : ci);
        }
    }
    float tNext[3], dt[3];
    int dir[3];
    for (int a = 0; a < 3; ++a) {
        if (h[a] > 0.0f) {
            tNext[a] = (16.0f * float(c[a] + 1) - g0[a]) / h[a];
            dt[a] = 16.0f / h[a];
            dir[a] = 1;
        } else if (h[a] < 0.0f) {
            tNext[a] = (16.0f * float(c[a]) - g0[a]) / h[a];
            dt[a] = -16.0f / h[a];
            dir[a] = -1;
        } else {
            tNext[a] = INFINITY;
            dt[a] = INFINITY;
            dir[a] = 0;
        }
    }
    while (c[0] >= 0 && c[0] < cells[0] && c[1] >= 0 && c[1] < cells[1] && c[2] >= 0 && c[2] < cells[2]) {
        const int axis = tNext[0] <= tNext[1] ? (tNext[0] <= tNext[2] ? 0 : 2) : (tNext[1] <= tNext[2] ? 1 : 2);
        const float leave = tNext[axis];
        const int64_t node = (int64_t(c[2] >> 1) * gy + (c[1] >> 1)) * gx + (c[0] >> 1);
        const unsigned word = nodes[node];
        const int child = (c[0] & 1) + 2 * (c[1] & 1) + 4 * (c[2] & 1);
        if (!((word >> child) & 1u)) {
            int j = int(t) - 1;
            j = j < 0 ? 0 : j;
            int pv = rayPrePassValue(D, s, ls, mask, j);
            while (float(j) < leave) {
                const int v = rayPrePassValue(D, s, ls, mask, j + 1);
                const int pp = pv == v ? v - 1 : pv;
                if (pp >= 0) {
                    const RayMaskTables tb = rayTables(D.level0Tables, mask);
                    if ((tb.op(v) - tb.op(pp)) / float(v - pp) > p.threshold)
                        return j;
                }
                pv = v;
                ++j;
            }
        }
        t = leave;
        c[axis] += dir[axis];
        tNext[axis] += dt[axis];
    }
    return k + 1;
}

// One pixel of the pre-pass: per fused layer the first and last step worth sampling and the
// masks that show along the ray.
template <int N, class Sampler>
RAY_INLINE void rayPrePassPixel(const RayKernelParams &p, const Sampler *samplers, int x, int y)
{
    if (!rayPixelWanted(p, x, y) || !p.pixelRanges)
        return;
    RayPath r;
    if (!rayPixelPath<N>(p, x, y, r))
        return;
    const int64_t q = int64_t(y) * p.renderWidth + x;
    RaySteps st;
    RayLayerSteps steps[N];
    rayStepSetup<N>(p, r, p.renderMode != RenderUnshaded, q, st, steps);
    const int k = st.k;
    for (int l = 0; l < N; ++l) {
        const RayLayerData &D = p.layers[l];
        // Where the ray, in steps, meets the box [0, n] of cell coordinates.
        float tIn = -INFINITY, tOut = INFINITY;
        for (int a = 0; a < 3; ++a) {
            const float g = steps[l].pos[a] * D.size[a], h = steps[l].step[a] * D.size[a];
            if (h != 0.0f) {
                const float t1 = -g / h, t2 = (D.size[a] - g) / h;
                tIn = rayMax(tIn, rayMin(t1, t2));
                tOut = rayMin(tOut, rayMax(t1, t2));
            } else if (g < 0.0f || g > D.size[a]) {
                tIn = INFINITY;
            }
        }
        tIn = rayMax(tIn, 0.0f);
        const int32_t levels = D.octreeArea ? rayAreaWord(D.octreeArea, 0) : 0;
        const bool octree = D.octreeArea && levels >= 4;
        const int outSteps = tOut < 65535.0f ? int(tOut) : 65535;
        int firstStep = k, lastStep = k;
        uint32_t set = 0;
        for (int b = 0; b < D.maskCount; ++b) {
            int F, j = -1;
            if ((D.hiddenSet >> b) & 1u) {
                F = k;
            } else if (!octree) {
                F = 0;
            } else if (tIn >= tOut) {
                F = k;
            } else {
                j = rayCellWalk(p, D, samplers[l], steps[l], b, k, tIn);
                F = j <= 1 ? 0 : (j - 1 < outSteps ? j - 1 : k);
            }
            if (b == 0)
                lastStep = j >= 0 && (j <= 1 || j - 1 < outSteps) ? outSteps : k;
            firstStep = F < firstStep ? F : firstStep;
            if (F < k)
                set |= 1u << b;
        }
        RayPixelRange &e = p.pixelRanges[q * N + l];
        e.firstStep = uint16_t(firstStep);
        e.lastStep = uint16_t(lastStep);
        e.maskSet = set;
    }
}

// ---- the kernels' templates and their emulated launch ------------------------------------------

template <int N, class Sampler>
RAY_INLINE void castRayKernelTemplate(const RayKernelParams &p, const Sampler *samplers,
                                      const uint32_t (*segmentData)[RayMaxMasks], int x, int y)
{
    rayCastPixel<N, true>(p, samplers, segmentData, x, y);
}

template <int N, class Sampler>
RAY_INLINE void castRayNoShadeKernelTemplate(const RayKernelParams &p, const Sampler *samplers,
                                             const uint32_t (*segmentData)[RayMaxMasks], int x, int y)
{
    rayCastPixel<N, false>(p, samplers, segmentData, x, y);
}

template <int N, class Sampler>
RAY_INLINE void traceOctreeKernelTemplate(const RayKernelParams &p, const Sampler *samplers, int x, int y)
{
    rayPrePassPixel<N>(p, samplers, x, y);
}

#if !defined(__CUDACC__)
// Runs a launch of blocks bw x bh over the params' pixel rectangle the way the device does: per
// block the segmentData prologue by each of its threads, then body(segmentData, x, y) for each
// thread with its render pixel.
template <class Body>
void emulateRayLaunch(const RayKernelParams &p, int layers, int bw, int bh, Body &&body)
{
    const int gx = (p.x1 - p.x0) / bw + 1, gy = (p.y1 - p.y0) / bh + 1;
    uint32_t segmentData[RayMaxLayers][RayMaxMasks];
    for (int by = 0; by < gy; ++by)
        for (int bx = 0; bx < gx; ++bx) {
            for (int t = 0; t < bw * bh; ++t)
                rayFillSegmentData(p, layers, segmentData, t, bw * bh);
            for (int ty = 0; ty < bh; ++ty)
                for (int tx = 0; tx < bw; ++tx)
                    body(static_cast<const uint32_t(*)[RayMaxMasks]>(segmentData), bx * bw + tx + p.x0,
                         by * bh + ty + p.y0);
        }
}
#endif
