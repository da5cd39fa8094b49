#pragma once

#include <algorithm>
#include <cmath>

// The per-pass record of the CPU ray caster and the pieces the pick and the frame renderer share.

#include "engine/EngineScene.h"
#include "engine/RayCastHelpers.h"

struct RayCastFrame {
    RenderScene *scene;
    int layer;
    const Volume *volume;
    const uint8_t *data;
    const int64_t *table[3];
    Matrix4x4d eyeToVoxel;
    double dx, dy, x0, y0;
    double nearDistance;
    int projectionType;
    float light[3];
    int lightType;
    float *clipPlanes;
    int clipCount;
    float *curve;
    double curveScale;
    float curveDepth;
    float depthNear, depthFar;
    float *depthBuffer;
    int depthWidth;
    const uint32_t *changedPixels;
    int passWidth, passHeight;
    uint8_t *image;
    int64_t bytesPerLine;
    int mode;
    int samplingLevel;
    uint32_t options;
    float threshold;
    float saturation;
    double shadingCoefficient;
    int maskCount;
    const MaskLayer *masks[MaxMasks];
    const MaskBitmapCopy *bits[MaxMasks];
    bool hidden[MaxMasks];
    const uint64_t *nodeTree;
    int levels;
    const MinMaxOctree *octree;
    // Optional, per frame: for every node three levels above the leaves, eight words with a bit
    // per leaf that is not empty (see rayFrameBuildLeafMasks); the walk then scans those nodes
    // step by step.
    const uint64_t *leafMasks = nullptr;
    // Mask 0's level-0 opacity is zero for every stored value up to this one (-1: none), so a
    // segment between two such values has alpha 0 exactly.
    int zeroOpacityTop = -1;
    // Optional: mask 0's cell faces whose four stored values are all at most zeroOpacityTop
    // (see rayFrameSetZeroFaces); per axis a bit map, bit origin + x sx + y sy + z sz.
    const uint64_t *zeroFaces[3] = {nullptr, nullptr, nullptr};
    int64_t zeroFaceStrides[3] = {0, 0, 0};
    int64_t zeroFaceOrigin = 0;
    // Optional, per frame: pass pixels outside [hitLeft, hitRight] x [hitTop, hitBottom] have rays
    // that miss the volume box (see rayFrameSetHitRectangle).
    bool hitRectangle = false;
    int hitLeft = 0, hitRight = 0, hitTop = 0, hitBottom = 0;
    // Optional, per frame: the offset tables in 32 bits (x, y, z, guards included), set when the
    // step loops use the vector kernels (see rayFrameSetSimd); the zero-face bits fit 32-bit
    // indices when simdFaces is set.
    const int32_t *table32[3] = {nullptr, nullptr, nullptr};
    bool simdFaces = false;
    // Optional, per frame, for maximum and minimum projections that skip by the octree's leaves
    // (see rayFrameSetSlabLimits): per mask, the stored values from the volume's smallest up to
    // slabLowTop draw a pixel alike, and so do those from slabHighBottom up to its largest.
    bool slabLimits = false;
    int slabLowTop[MaxMasks] = {}, slabHighBottom[MaxMasks] = {};
    // Whether the projections' vector kernel asks for the voxels of a ray's later steps ahead
    // (see rayFrameSetSlabAhead).
    bool slabAhead = false;
};

// A slab's value along one ray, sample by sample: the maximum or the minimum (mode), or for the
// average the sum. finish joins the partial first and last samples (-1 when none); the average
// weighs them by their partial step lengths ws and we, in 1/32768 of a step.
struct SlabValue {
    int mode;
    int64_t value;
    int64_t sum = 0;

    void take(int v)
    {
        if (mode == RenderMaximum)
            value = std::max<int64_t>(value, v);
        else if (mode == RenderMinimum)
            value = std::min<int64_t>(value, v);
    }
    int finish(int64_t wholeSteps, int64_t ws, int64_t we, int startSample, int endSample)
    {
        if (startSample >= 0)
            take(startSample);
        if (endSample >= 0)
            take(endSample);
        if (mode != RenderAverage)
            return int(value);
        const int64_t weight = wholeSteps * 32768 + ws + we;
        return weight > 0 ? int((sum * 32768 + ws * std::max(startSample, 0) + we * std::max(endSample, 0)) / weight) : 0;
    }
};

// The accumulator's start of a slab mode: below every value for the maximum, above every value
// for the minimum, 0 for the average's sum.
inline int slabInitialValue(int mode) { return mode == RenderMaximum ? -1 : (mode == RenderMinimum ? 65535 : 0); }

// A minor coordinate at the major position major of a ray that starts at S with it at start.
inline int64_t minorAt(int64_t start, int64_t S, int64_t major, int u, int64_t slope)
{
    return start + ((major - S) * u * slope >> 15);
}

// How a slab is cut from S to E along the major axis: the partial first and last samples (their
// step fractions ws, we, zero when the end lies on a slice) and the whole slices first,
// first + u, ... between.
struct SlabSteps {
    int64_t first = 0, count = 0, ws = 0, we = 0;
    bool partialStart = false, partialEnd = false;
};

inline SlabSteps slabSteps(int64_t S, int64_t E, int u)
{
    SlabSteps s;
    s.first = u > 0 ? (S + 0x7fff) >> 15 : S >> 15;
    if (S & 0x7fff) {
        s.ws = std::llabs(s.first * 32768 - S);
        s.partialStart = true;
    }
    const int64_t endSlice = u > 0 ? (E + 0x7fff) >> 15 : E >> 15;
    if (E & 0x7fff) {
        s.we = u > 0 ? (E & 0x7fff) : 32768 - (E & 0x7fff);
        s.partialEnd = true;
    }
    s.count = (endSlice - s.first) * u;
    if (s.count <= 0 && !(s.partialStart && s.partialEnd))
        s.count = 1;
    return s;
}

// The slab value of one ray from S to E along axis axes[2] (15-bit fixed point), its minor axes
// axes[0] and axes[1] at c1 and c2 at S and moving by s1 and s2 per slice, sample by sample as
// the caster takes it: trilinear at a partial end, bilinear at every whole slice, and 0 where
// removed(p) finds the sample's nearest voxel removed.
template <class Removed>
int slabSegmentValue(const uint8_t *data, const int64_t *const T[3], const int axes[3], int64_t S, int64_t E, int u,
                     int64_t c1, int64_t c2, int64_t s1, int64_t s2, int mode, Removed removed)
{
    const int a0 = axes[0], a1 = axes[1], M = axes[2];
    auto removedAt = [&](int64_t major, int64_t m1, int64_t m2) {
        int32_t p[3];
        p[a0] = int32_t(m1);
        p[a1] = int32_t(m2);
        p[M] = int32_t(major);
        return removed(p);
    };
    auto trilinear = [&](int64_t major, int64_t m1, int64_t m2) {
        int32_t p[3];
        p[a0] = int32_t(m1);
        p[a1] = int32_t(m2);
        p[M] = int32_t(major);
        return removed(p) ? 0 : trilinearSample(data, T[0], T[1], T[2], p[0], p[1], p[2]);
    };
    const SlabSteps s = slabSteps(S, E, u);
    SlabValue slab{mode, slabInitialValue(mode)};
    int startSample = -1, endSample = -1;
    int64_t m1 = c1, m2 = c2;
    if (s.partialStart) {
        startSample = trilinear(S, c1, c2);
        m1 += s.ws * s1 >> 15;
        m2 += s.ws * s2 >> 15;
    }
    if (s.partialEnd)
        endSample = trilinear(E, minorAt(c1, S, E, u, s1), minorAt(c2, S, E, u, s2));
    for (int64_t n = 0; n < s.count; ++n) {
        const int64_t k = s.first + n * u;
        const int64_t b1 = m1 + n * s1, b2 = m2 + n * s2;
        int value = 0;
        if (!removedAt(k * 32768, b1, b2)) {
            const int i1 = int(b1 >> 15), i2 = int(b2 >> 15);
            const uint8_t *base = data + T[M][k];
            const int64_t x0 = T[a0][i1], x1 = T[a0][i1 + 1], y0 = T[a1][i2], y1 = T[a1][i2 + 1];
            auto v = [base](int64_t o) -> int64_t { return *reinterpret_cast<const uint16_t *>(base + o); };
            value = bilinearCorners(v(x0 + y0), v(x1 + y0), v(x0 + y1), v(x1 + y1), b1 & 0x7fff, b2 & 0x7fff);
        }
        slab.take(value);
        slab.sum += value;
    }
    return slab.finish(std::max<int64_t>(s.count, 0), s.ws, s.we, startSample, endSample);
}

// The ray through a pass pixel in the layer's voxel space; false when the pixel has none.
bool pixelRay(const RayCastFrame &f, int x, int y, double origin[3], double direction[3]);
// The straight ray through the eye point (ex, ey) of the frame's projection, in voxels.
void eyeRay(const RayCastFrame &f, double ex, double ey, double origin[3], double direction[3]);
// The parameter range [entry, exit] of the ray from o inside the volume box [0, last] on every
// axis, inverse holding 1 / the ray's direction; entry < exit when the ray meets the box.
inline void rayBoxRange(const double o[3], const double inverse[3], const double last[3], double *entryOut,
                        double *exitOut)
{
    double entry = -1e300, exit = 1e300;
    for (int a = 0; a < 3; ++a) {
        const double t1 = (0 - o[a]) * inverse[a], t2 = (last[a] - o[a]) * inverse[a];
        const double lo = std::min(t1, t2), hi = std::max(t1, t2);
        if (lo > entry) // a NaN never wins
            entry = lo;
        if (hi < exit)
            exit = hi;
    }
    *entryOut = entry;
    *exitOut = exit;
}
// How far, in ray parameters, a section plane may lie outside the volume box and still sample
// it: half a fixed-point unit (1/65536 voxel) along the axis the ray moves fastest on. The view
// places its plane on a slice only to within rounding, and a position that near the box's face
// truncates onto the face, so a plane on an end slice draws that slice whichever side of it the
// rounding falls.
inline double planeSlack(const double direction[3])
{
    const double m = std::max(std::fabs(direction[0]), std::max(std::fabs(direction[1]), std::fabs(direction[2])));
    return m > 0 ? 1.0 / (65536.0 * m) : 0.0;
}
// [entry, exit] of the ray from o narrowed to the inner side of the clip plane pl, K being the
// plane's normal times the ray's direction; false when the ray runs along the plane outside it.
inline bool clipPlaneNarrow(const float *pl, double K, const double o[3], double &entry, double &exit)
{
    const double D = pl[3] - (pl[0] * o[0] + pl[1] * o[1] + pl[2] * o[2]);
    if (K > 0) {
        entry = std::max(entry, D / K);
    } else if (K < 0) {
        exit = std::min(exit, D / K);
    } else if (D > 0) {
        return false;
    }
    return true;
}
// The parameter range of the ray inside the volume box and the clip planes; false when empty.
bool rayClipRange(const RayCastFrame &f, const double origin[3], const double direction[3], double *entry,
                  double *exit);
EngineStatus sceneSetupRaysOrtho(RenderScene *scene, int layer, double scale, double offset, RayCastFrame *f);
EngineStatus sceneSetupRaysPerspective(RenderScene *scene, int layer, double scale, double offset,
                                       RayCastFrame *f);
// The rays of the scene's projection (perspective for any type but orthographic) and the frame's
// eye-to-voxel matrix; 7 for a singular view.
EngineStatus sceneSetupRays(RenderScene *scene, int layer, double scale, double offset, RayCastFrame *f);
// The same for a projection of type 1 or 2 only; 2 for another.
EngineStatus sceneSetupLayerRays(RenderScene *scene, int layer, double scale, double offset, RayCastFrame *f);
EngineStatus sceneRenderLayerCpu(RenderScene *scene, int layer, const int *rect);
float *sceneGetLayerClipPlanes(RenderScene *scene, int layer);
float *sceneSampleCurve(RenderScene *scene, int layer, double start, double step, int count, double *scaleOut);
double sceneGetLayerScaleRatio(RenderScene *scene, int a, int b);
// Fills the masks, bit maps and node tree of a layer into the frame.
void rayFrameSetMasks(RayCastFrame &f, SceneLayer *layer);
// Sets the frame's slab limits from its masks' tables and the octree's value range, for maximum
// and minimum projections with the octree in use; leaves them off otherwise.
void rayFrameSetSlabLimits(RayCastFrame &f);
// Sets slabAhead: in orthographic frames whose pixels lie at least a voxel apart, and in the
// others, whose rays spread.
void rayFrameSetSlabAhead(RayCastFrame &f);
// The leaf masks of the frame's node tree (eight words per node of level 3, bit 64 c2 + 8 c1 + l
// for leaf l of child c1 of child c2), followed by one LeafNodeClass byte per node; nullptr when
// the tree has fewer than four levels or memory runs out (the walk then works without them).
// Freed with std::free.
uint64_t *rayFrameBuildLeafMasks(const RayCastFrame &f);
enum LeafNodeClass : uint8_t { LeafNodeNoneLive = 0, LeafNodeMixed = 1, LeafNodeAllLive = 2 };
// Bounds the pass pixels whose rays can meet the volume box: the box corners projected onto the
// pass, widened by two pixels for rounding. Left unset (every pixel cast) in curved mode, and in
// perspective when a corner is not in front of the eye.
void rayFrameSetHitRectangle(RayCastFrame &f);
// The highest stored value up to which mask 0's level-0 opacity is zero (-1 without masks).
int rayFrameZeroOpacityTop(const RayCastFrame &f);
// Points the frame at mask's zero-face bit maps for the frame's zeroOpacityTop, building them
// in parallel when the cached ones were made for another top, octree fill or storage. Left
// unset when mask 0 is composited by other means than a single unshaded or shaded mask, or
// memory runs out.
void rayFrameSetZeroFaces(RayCastFrame &f, MaskLayer *mask, WorkerPool *pool);

// Sets the frame's 32-bit offset tables when the vector kernels are enabled and every sample's
// offset fits 31 bits; answers the memory to free with std::free (nullptr when none).
int32_t *rayFrameSetSimd(RayCastFrame &f);

// Node-tree walk: calls run(first step, end step) for the runs of non-empty nodes, front to
// back; run answers false to stop. Steps n sample slice first + n u at minors m + n s.
struct WalkRay {
    int axes[3]; // minor 1, minor 2, major (0 x, 1 y, 2 z)
    int firstSlice;
    int u;
    int64_t m1, m2; // fixed point at the first slice
    int64_t s1, s2;
    int64_t steps;
    double inverse1 = 0, inverse2 = 0; // 1 / slope, set by nodeTreeWalk
    // Leaf number inside a node two levels up, from bits 2 and 3 of each voxel index (minor 1,
    // minor 2, major), set by nodeTreeWalk: bit 2 goes to bit a, bit 3 to bit 3 + a for axis a.
    const uint8_t *leafBits[3] = {};
    // The same inside a node three levels up, from bits 2 to 4: bit 4 goes to bit 6 + a.
    const uint16_t *leafBits3[3] = {};
};
template <typename Run> bool nodeTreeWalk(const RayCastFrame &f, const WalkRay &ray, Run &&run);

// Whether the leaf of a step is not empty, inside one node three levels above the leaves.
struct LeafLive {
    const uint64_t *live; // the node's eight leaf-mask words
    const uint16_t *b0, *b1, *b2;
    unsigned operator()(int64_t m1, int64_t m2, int64_t slice) const
    {
        const unsigned index = b0[(m1 >> 17) & 7] | b1[(m2 >> 17) & 7] | b2[(slice >> 2) & 7];
        return unsigned(live[index >> 6] >> (index & 63)) & 1u;
    }
};
// The same walk, but the steps [a, b) inside a node of mixed leaves go to scan(a, b, live)
// instead of being cut into runs: the caller then hands itself the maximal runs of steps whose
// leaf is live, so that its own step loop can test the leaf. scan answers false to stop.
template <typename Run, typename Scan>
bool nodeTreeWalkScan(const RayCastFrame &f, const WalkRay &ray, Run &&run, Scan &&scan);

// ---- template body -------------------------------------------------------------------------

namespace walkdetail {

inline int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        q -= 1;
    return q;
}
inline int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// Steps n with (m + n s) >> 15 inside [lo, hi) voxels.
inline void minorRange(int64_t m, int64_t s, int64_t lo, int64_t hi, int64_t &a, int64_t &b)
{
    const int64_t L = lo * 32768, R = hi * 32768;
    if (s > 0) {
        a = ceilDiv(L - m, s);
        b = ceilDiv(R - m, s);
    } else if (s < 0) {
        a = floorDiv(m - R, -s) + 1;
        b = floorDiv(m - L, -s) + 1;
    } else if (m >= L && m < R) {
        a = INT64_MIN / 4;
        b = INT64_MAX / 4;
    } else {
        a = 0;
        b = 0;
    }
}

inline void nodeRange(const WalkRay &r, int level, const int idx[3], int64_t &a, int64_t &b)
{
    const int64_t t = int64_t(4) << level;
    const int64_t lo = t * idx[r.axes[2]], hi = lo + t;
    if (r.u > 0) {
        a = lo - r.firstSlice;
        b = hi - r.firstSlice;
    } else {
        a = r.firstSlice - hi + 1;
        b = r.firstSlice - lo + 1;
    }
    int64_t c, d;
    minorRange(r.m1, r.s1, t * idx[r.axes[0]], t * idx[r.axes[0]] + t, c, d);
    a = std::max(a, c);
    b = std::min(b, d);
    minorRange(r.m2, r.s2, t * idx[r.axes[1]], t * idx[r.axes[1]] + t, c, d);
    a = std::max(a, c);
    b = std::min(b, d);
}

// Per axis, the bits of a leaf's number inside a node two (three) levels up for the low bits of
// the axis' leaf index; the same for every ray, built once.
struct LeafBitTables {
    uint8_t two[3][4];
    uint16_t three[3][8];
};
inline const LeafBitTables &leafBitTables()
{
    static const LeafBitTables tables = [] {
        LeafBitTables t{};
        for (int a = 0; a < 3; ++a) {
            for (int q = 0; q < 4; ++q)
                t.two[a][q] = uint8_t(((q & 1) << a) | ((q >> 1) << (3 + a)));
            for (int q = 0; q < 8; ++q)
                t.three[a][q] = uint16_t(((q & 1) << a) | (((q >> 1) & 1) << (3 + a)) | ((q >> 2) << (6 + a)));
        }
        return t;
    }();
    return tables;
}

// The first step at which the minor coordinate m + n s reaches voxel mid (s > 0: at or above
// it; s < 0: below it); none for s = 0. A reciprocal estimate corrected to the exact step keeps
// divisions out of the walk.
inline bool minorCrossing(int64_t m, int64_t s, double inverse, int64_t mid, int64_t &n)
{
    if (s == 0)
        return false;
    const int64_t M = mid * 32768;
    int64_t q = int64_t(double(M - m) * inverse);
    if (s > 0) {
        while (m + q * s < M)
            ++q;
        while (m + (q - 1) * s >= M)
            --q;
    } else {
        while (m + q * s >= M)
            ++q;
        while (m + (q - 1) * s < M)
            --q;
    }
    n = q;
    return true;
}

// Calls piece(n, count, m1, m2, slice) for the steps [n, n + count) of [na, nb) whose leaf is
// not empty, in ray order, (m1, m2, slice) being step n's position; live(m1, m2, slice) tells it
// for one step. The steps go in pieces that stay in one layer of leaves along the major axis
// (at most 4 steps); a piece whose first and last step share their minor leaf indices lies in
// one leaf (the minor coordinates move monotonically) and is tested once. piece answers false
// to stop.
template <typename Live, typename Piece>
bool forLivePieces(const WalkRay &r, int64_t na, int64_t nb, const Live &live, Piece &&piece)
{
    int64_t n = na;
    int64_t m1 = r.m1 + na * r.s1, m2 = r.m2 + na * r.s2;
    int64_t slice = r.firstSlice + na * r.u;
    while (n < nb) {
        const int64_t left = r.u > 0 ? 4 - (slice & 3) : (slice & 3) + 1;
        const int64_t count = std::min(nb - n, left);
        const int64_t last1 = m1 + (count - 1) * r.s1, last2 = m2 + (count - 1) * r.s2;
        if ((last1 >> 17) == (m1 >> 17) && (last2 >> 17) == (m2 >> 17)) {
            if (live(m1, m2, slice) && !piece(n, count, m1, m2, slice))
                return false;
            n += count;
            m1 = last1 + r.s1;
            m2 = last2 + r.s2;
            slice += count * r.u;
        } else {
            for (int64_t k = 0; k < count; ++k, ++n, m1 += r.s1, m2 += r.s2, slice += r.u)
                if (live(m1, m2, slice) && !piece(n, int64_t(1), m1, m2, slice))
                    return false;
        }
    }
    return true;
}

// Hands out the maximal runs of steps in [na, nb) whose leaf is not empty.
template <typename Live, typename Run>
bool scanSteps(const WalkRay &r, int64_t na, int64_t nb, const Live &live, Run &run)
{
    int64_t start = -1, end = -1;
    const bool whole = forLivePieces(r, na, nb, live, [&](int64_t n, int64_t count, int64_t, int64_t, int64_t) {
        if (n != end) {
            if (start >= 0 && !run(start, end))
                return false;
            start = n;
        }
        end = n + count;
        return true;
    });
    return whole && (start < 0 || run(start, end));
}

// Inside a node two levels above the leaves, the 64 leaves' emptiness fits one word: bit
// 8 c + l for leaf l of child c. Each step's leaf then follows from bits 2 and 3 of its voxel
// indices, which is cheaper than cutting the range at every middle when the leaves are mixed.
template <typename Run>
bool scanLeaves(const RayCastFrame &f, const WalkRay &r, unsigned cls, int64_t block, int64_t na, int64_t nb,
                Run &run)
{
    uint64_t live = 0;
    for (int c = 0; c < 8; ++c) {
        if ((cls >> c) & 1u)
            continue;
        const unsigned leaves = ((cls >> (8 + c)) & 1u) ? 0u : unsigned(f.nodeTree[block + c] >> 48) & 0xffu;
        live |= uint64_t(~leaves & 0xffu) << (8 * c);
    }
    if (live == ~uint64_t(0))
        return run(na, nb);
    const uint8_t *b0 = r.leafBits[0], *b1 = r.leafBits[1], *b2 = r.leafBits[2];
    return scanSteps(r, na, nb, [&](int64_t m1, int64_t m2, int64_t slice) -> unsigned {
        const unsigned index = b0[(m1 >> 17) & 3] | b1[(m2 >> 17) & 3] | b2[(slice >> 2) & 3];
        return unsigned(live >> index) & 1u;
    }, run);
}

// Inside a node three levels above the leaves, from the frame's leaf masks.
template <typename Scan>
bool scanLeaves3(const RayCastFrame &f, const WalkRay &r, const int idx[3], int64_t na, int64_t nb, Scan &scan)
{
    const int32_t *g = f.octree->gridSizes[3];
    const LeafLive live{f.leafMasks + 8 * (idx[0] + int64_t(g[0]) * (idx[1] + int64_t(g[1]) * idx[2])),
                        r.leafBits3[0], r.leafBits3[1], r.leafBits3[2]};
    return scan(na, nb, live);
}

// The node's range [na, nb) is cut where the ray crosses the node's middle along each axis; each
// piece lies in one child, found from the piece's first step.
template <typename Run, typename Scan>
bool walkNode(const RayCastFrame &f, const WalkRay &r, int level, const int idx[3], int64_t word, int64_t na,
              int64_t nb, Run &run, Scan &scan)
{
    const uint64_t entry = f.nodeTree[word];
    const unsigned cls = unsigned(entry >> 48);
    const int64_t block = word + int64_t(entry & 0xffffffffffffull) / 8;
    const int64_t half = int64_t(2) << level; // half the node's side in voxels
    const int64_t midMajor = (int64_t(4) << level) * idx[r.axes[2]] + half;
    const int64_t mid1 = (int64_t(4) << level) * idx[r.axes[0]] + half;
    const int64_t mid2 = (int64_t(4) << level) * idx[r.axes[1]] + half;
    if (level == 3 && f.leafMasks)
        return scanLeaves3(f, r, idx, na, nb, scan);
    if (level == 2)
        return scanLeaves(f, r, cls, block, na, nb, run);
    int64_t cuts[5];
    int cutCount = 0;
    const int64_t majorCut = r.u > 0 ? midMajor - r.firstSlice : r.firstSlice - midMajor + 1;
    if (majorCut > na && majorCut < nb)
        cuts[cutCount++] = majorCut;
    int64_t c;
    if (minorCrossing(r.m1, r.s1, r.inverse1, mid1, c) && c > na && c < nb)
        cuts[cutCount++] = c;
    if (minorCrossing(r.m2, r.s2, r.inverse2, mid2, c) && c > na && c < nb)
        cuts[cutCount++] = c;
    for (int i = 1; i < cutCount; ++i)
        for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j)
            std::swap(cuts[j - 1], cuts[j]);
    cuts[cutCount++] = nb;
    int64_t a = na;
    for (int i = 0; i < cutCount; ++i) {
        const int64_t b = cuts[i];
        if (b <= a)
            continue;
        const int64_t slice = r.firstSlice + a * r.u;
        const int hi[3] = {int(((r.m1 + a * r.s1) >> 15) >= mid1), int(((r.m2 + a * r.s2) >> 15) >= mid2),
                           int(slice >= midMajor)};
        // Octant bits straight from the axis indices: no array to store and reload.
        const int child = (hi[0] << r.axes[0]) | (hi[1] << r.axes[1]) | (hi[2] << r.axes[2]);
        if (!((cls >> child) & 1u)) {
            // A level-1 child none of whose leaves is empty is handed out whole.
            const bool noEmptyLeaf = level == 2 && (f.nodeTree[block + child] >> 48 & 0xffu) == 0;
            if (level == 1 || noEmptyLeaf || ((cls >> (8 + child)) & 1u)) {
                if (!run(a, b))
                    return false;
            } else {
                const int kid[3] = {2 * idx[0] + (child & 1), 2 * idx[1] + ((child >> 1) & 1),
                                    2 * idx[2] + ((child >> 2) & 1)};
                if (!walkNode(f, r, level - 1, kid, block + child, a, b, run, scan))
                    return false;
            }
        }
        a = b;
    }
    return true;
}

// With the frame's leaf masks, the nodes three levels above the leaves are visited in ray
// order straight from the grid: the steps [na, nb) go in pieces that stay in one layer of these
// nodes along the major axis, cut where a minor coordinate enters the next node (at most once
// per axis and piece: a piece moves less than a node along a minor axis). A node without live
// leaves is passed over, one whose leaves are all live is handed out whole, the others are
// scanned. This hands out the same steps as descending the tree from the root.
template <typename Run, typename Scan>
bool walkLevel3Grid(const RayCastFrame &f, const WalkRay &r, int64_t na, int64_t nb, Run &run, Scan &scan)
{
    const int32_t *g = f.octree->gridSizes[3];
    const int64_t strides[3] = {1, g[0], int64_t(g[0]) * g[1]};
    const int64_t st1 = strides[r.axes[0]], st2 = strides[r.axes[1]], st3 = strides[r.axes[2]];
    const int64_t g1 = g[r.axes[0]], g2 = g[r.axes[1]], g3 = g[r.axes[2]];
    const uint8_t *classes = reinterpret_cast<const uint8_t *>(f.leafMasks + 8 * int64_t(g[0]) * g[1] * g[2]);
    // Steps from step n (minor coordinate m) until m + k s leaves node j along that axis.
    auto stay = [](int64_t m, int64_t s, int64_t j, int64_t limit) {
        if (s > 0)
            return std::min(limit, ceilDiv(((j + 1) << 20) - m, s));
        if (s < 0)
            return std::min(limit, floorDiv(m - (j << 20), -s) + 1);
        return limit;
    };
    int64_t n = na;
    int64_t m1 = r.m1 + na * r.s1, m2 = r.m2 + na * r.s2;
    int64_t slice = r.firstSlice + na * r.u;
    while (n < nb) {
        const int64_t left = r.u > 0 ? 32 - (slice & 31) : (slice & 31) + 1;
        const int64_t end = std::min(nb, n + left);
        const int64_t j3 = slice >> 5;
        while (n < end) {
            const int64_t j1 = m1 >> 20, j2 = m2 >> 20;
            int64_t count = end - n;
            if (((m1 + (count - 1) * r.s1) >> 20) != j1)
                count = stay(m1, r.s1, j1, count);
            if (((m2 + (count - 1) * r.s2) >> 20) != j2)
                count = stay(m2, r.s2, j2, count);
            if (j1 >= 0 && j1 < g1 && j2 >= 0 && j2 < g2 && j3 >= 0 && j3 < g3) {
                const int64_t node = j1 * st1 + j2 * st2 + j3 * st3;
                const uint8_t cls = classes[node];
                if (cls == LeafNodeAllLive) {
                    if (!run(n, n + count))
                        return false;
                } else if (cls == LeafNodeMixed) {
                    const LeafLive live{f.leafMasks + 8 * node, r.leafBits3[0], r.leafBits3[1], r.leafBits3[2]};
                    if (!scan(n, n + count, live))
                        return false;
                }
            }
            n += count;
            m1 += count * r.s1;
            m2 += count * r.s2;
            slice += count * r.u;
        }
    }
    return true;
}

} // namespace walkdetail

template <typename Run, typename Scan>
bool nodeTreeWalkScan(const RayCastFrame &f, const WalkRay &rayIn, Run &&run, Scan &&scan)
{
    WalkRay ray = rayIn;
    ray.inverse1 = ray.s1 ? 1.0 / double(ray.s1) : 0.0;
    ray.inverse2 = ray.s2 ? 1.0 / double(ray.s2) : 0.0;
    const walkdetail::LeafBitTables &tables = walkdetail::leafBitTables();
    for (int k = 0; k < 3; ++k) {
        ray.leafBits[k] = tables.two[ray.axes[k]];
        ray.leafBits3[k] = tables.three[ray.axes[k]];
    }
    if (ray.steps <= 0)
        return true;
    if (!f.nodeTree || !f.octree || f.octree->levels < 3)
        return run(int64_t(0), ray.steps);
    const int root[3] = {0, 0, 0};
    int64_t a, b;
    walkdetail::nodeRange(ray, f.octree->levels - 1, root, a, b);
    a = std::max<int64_t>(a, 0);
    b = std::min<int64_t>(b, ray.steps);
    if (a >= b)
        return true;
    if (f.leafMasks && f.octree->levels >= 4)
        return walkdetail::walkLevel3Grid(f, ray, a, b, run, scan);
    return walkdetail::walkNode(f, ray, f.octree->levels - 1, root, 0, a, b, run, scan);
}

template <typename Run> bool nodeTreeWalk(const RayCastFrame &f, const WalkRay &ray, Run &&run)
{
    // Scanning a node takes the ray's position and slopes only, which nodeTreeWalkScan keeps.
    return nodeTreeWalkScan(f, ray, run, [&](int64_t a, int64_t b, const LeafLive &live) {
        return walkdetail::scanSteps(ray, a, b, live, run);
    });
}
