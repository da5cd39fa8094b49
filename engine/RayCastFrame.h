#pragma once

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
};

// The ray through a pass pixel in the layer's voxel space; false when the pixel has none.
bool pixelRay(const RayCastFrame &f, int x, int y, double origin[3], double direction[3]);
// The parameter range of the ray inside the volume box and the clip planes; false when empty.
bool rayClipRange(const RayCastFrame &f, const double origin[3], const double direction[3], double *entry,
                  double *exit);
EngineStatus sceneSetupRaysOrtho(RenderScene *scene, int layer, double scale, double offset, RayCastFrame *f);
EngineStatus sceneSetupRaysPerspective(RenderScene *scene, int layer, double scale, double offset,
                                       RayCastFrame *f);
EngineStatus sceneRenderLayerCpu(RenderScene *scene, int layer, const int *rect);
float *sceneGetLayerClipPlanes(RenderScene *scene, int layer);
float *sceneSampleCurve(RenderScene *scene, int layer, double start, double step, int count, double *scaleOut);
double sceneGetLayerScaleRatio(RenderScene *scene, int a, int b);
// Fills the masks, bit maps and node tree of a layer into the frame.
void rayFrameSetMasks(RayCastFrame &f, SceneLayer *layer);

// Node-tree walk: calls run(first step, end step) for the runs of non-empty nodes, front to
// back; run answers false to stop. Steps n sample slice first + n u at minors m + n s.
struct WalkRay {
    int axes[3]; // minor 1, minor 2, major (0 x, 1 y, 2 z)
    int firstSlice;
    int u;
    int64_t m1, m2; // fixed point at the first slice
    int64_t s1, s2;
    int64_t steps;
};
template <typename Run> bool nodeTreeWalk(const RayCastFrame &f, const WalkRay &ray, Run &&run);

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

template <typename Run>
bool walkNode(const RayCastFrame &f, const WalkRay &r, int level, const int idx[3], int64_t word, int64_t na,
              int64_t nb, Run &run)
{
    const uint64_t entry = f.nodeTree[word];
    const unsigned cls = unsigned(entry >> 48);
    const int64_t block = word + int64_t(entry & 0xffffffffffffull) / 8;
    struct Child {
        int64_t a, b;
        int c;
        int idx[3];
    } kids[8];
    int n = 0;
    const int32_t *g = f.octree->gridSizes[level - 1];
    for (int c = 0; c < 8; ++c) {
        if ((cls >> c) & 1u)
            continue; // empty or outside the grid
        Child k;
        k.c = c;
        k.idx[0] = 2 * idx[0] + (c & 1);
        k.idx[1] = 2 * idx[1] + ((c >> 1) & 1);
        k.idx[2] = 2 * idx[2] + ((c >> 2) & 1);
        if (k.idx[0] >= g[0] || k.idx[1] >= g[1] || k.idx[2] >= g[2])
            continue;
        nodeRange(r, level - 1, k.idx, k.a, k.b);
        k.a = std::max(k.a, na);
        k.b = std::min(k.b, nb);
        if (k.a >= k.b)
            continue;
        int at = n++;
        while (at > 0 && kids[at - 1].a > k.a) {
            kids[at] = kids[at - 1];
            at -= 1;
        }
        kids[at] = k;
    }
    for (int i = 0; i < n; ++i) {
        const Child &k = kids[i];
        const bool full = (cls >> (8 + k.c)) & 1u;
        if (level == 1 || full) {
            if (!run(k.a, k.b))
                return false;
        } else if (!walkNode(f, r, level - 1, k.idx, block + k.c, k.a, k.b, run)) {
            return false;
        }
    }
    return true;
}

} // namespace walkdetail

template <typename Run> bool nodeTreeWalk(const RayCastFrame &f, const WalkRay &ray, Run &&run)
{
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
    return walkdetail::walkNode(f, ray, f.octree->levels - 1, root, 0, a, b, run);
}
