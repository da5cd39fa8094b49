/*
 * Finds the first place along a segment where a mask's opacity passes a threshold, works out the
 * stretch of a ray that lies inside one or more layers, and traces rays to packed colours on the
 * CPU or hands them to CUDA. Segment picking checks its arguments, maps the segments into each
 * layer's voxels, brings the mask tables up to date and then searches by node tree or by unit
 * steps, keeping the nearest hit. Ray ranges set up one frame per layer and join the clipped
 * intervals. Sampling reads the masks' opacity tables, so these must be current before a search or
 * trace begins.
 */
#include "engine/EngineCuda.h"
#include "engine/RayCastFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Borrowed pointers for one search; nothing here is freed. A null bits means that no voxel counts
// as removed.
struct PickSource {
    const Volume *v;
    const MaskLayer *mask;
    const MaskBitmapCopy *bits;
};

// Positions are fixed point with 15 fractional bits, so 32768 is one voxel and 2.25 voxels is
// 73728.
inline int trilinearAtPoint(const Volume *v, const int32_t p[3])
{
    return trilinearSample(v->storage, v->offsetX, v->offsetY, v->offsetZ, p[0], p[1], p[2]);
}

inline bool removedNearest(const PickSource &s, const int32_t p[3])
{
    if (!s.bits)
        return false;
    const int n[3] = {s.v->countX, s.v->countY, s.v->countZ};
    int i[3];
    // Adding half a voxel before the shift rounds to the nearest voxel: 2.5 gives (81920 + 16384)
    // >> 15 = 3. The clamp keeps the table lookups inside the volume for positions at or past its
    // border.
    for (int a = 0; a < 3; ++a)
        i[a] = std::min(n[a] - 1, std::max(0, (p[a] + 0x4000) >> 15));
    return (s.bits->words[s.bits->xTable[i[0]] + s.bits->yTable[i[1]] + s.bits->zTable[i[2]]] >> (i[0] & 31)) & 1u;
}

// Pre-integrated level-0 opacity from remembered value p to v.
inline float segmentOpacity(const MaskLayer *m, int p, int v)
{
    // Equal values would divide by zero, and a remembered 0 means nothing came before, so both
    // cases use the single entry for v. With p = 2 and v = 6 the result is (sum[7] - sum[3]) / 4;
    // with p = 0 and v = 6 it is sum[7] - sum[6].
    if (p == v || p == 0)
        p = v - 1;
    // Reached with v = 0 after p was 0 as well: an empty step has no opacity.
    if (p < 0)
        return 0;
    return (m->opacitySum[v + 1] - m->opacitySum[p + 1]) / float(v - p);
}

// Box [lo, hi] per axis: entry and exit parameters of start + t delta; NaN safe.
bool boxRange(const double start[3], const double delta[3], const double lo[3], const double hi[3], double &t0,
              double &t1)
{
    t0 = -std::numeric_limits<double>::infinity();
    t1 = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        // A zero delta gives an infinite inverse. Inside the box p and q then become infinities of
        // opposite sign and leave the range unchanged. Outside they share a sign, which empties
        // the range here or once the caller clamps it to 0..1.
        const double inv = 1.0 / delta[a];
        const double p = (lo[a] - start[a]) * inv, q = (hi[a] - start[a]) * inv;
        // Zero times infinity is NaN, which happens when the ray runs exactly in a box face. The
        // axis then sets no limit as long as the start lies within the box on it.
        if (std::isnan(p) || std::isnan(q)) {
            if (start[a] < lo[a] || start[a] > hi[a])
                return false;
            continue;
        }
        t0 = std::max(t0, std::min(p, q));
        t1 = std::min(t1, std::max(p, q));
    }
    return t0 <= t1;
}

// Walks the segment slice by slice along its major axis, visiting the step runs that the node tree
// reports. Returns the fraction of the whole segment, not of its clipped part, or -1 for no hit. A
// first partial step up to a slice boundary is tested separately, so that the later samples lie
// exactly on slices.
float pickWithOctree(RenderScene *scene, int layer, int slot, const PickSource &s, float threshold,
                     const double start[3], const double end[3])
{
    const Volume *v = s.v;
    const double delta[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const double lo[3] = {0, 0, 0}, hi[3] = {double(v->countX - 1), double(v->countY - 1), double(v->countZ - 1)};
    double t0, t1;
    if (!boxRange(start, delta, lo, hi, t0, t1))
        return -1;
    // Parameters outside 0..1 lie beyond the segment's ends.
    t0 = std::max(t0, 0.0);
    t1 = std::min(t1, 1.0);
    if (t0 > t1)
        return -1;
    double P[3], D[3];
    for (int a = 0; a < 3; ++a) {
        P[a] = start[a] + t0 * delta[a];
        D[a] = (t1 - t0) * delta[a];
    }
    // On a tie the lower axis wins. The minor axes follow the major one in cyclic order, and the
    // tables and the walk below rely on the same a1, a2 order.
    const double ax = std::fabs(D[0]), ay = std::fabs(D[1]), az = std::fabs(D[2]);
    const int major = ax >= ay ? (ax >= az ? 0 : 2) : (ay >= az ? 1 : 2);
    static const int minors[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    const int a1 = minors[major][0], a2 = minors[major][1];
    const double dm = std::fabs(D[major]);
    const int u = D[major] >= 0 ? 1 : -1;
    // Minor movement per voxel of major travel, in fixed point. It is at most one voxel in size,
    // because the major axis has the largest delta.
    const int64_t s1 = dm > 0 ? int64_t(D[a1] / dm * 32768) : 0, s2 = dm > 0 ? int64_t(D[a2] / dm * 32768) : 0;
    const int64_t S = int64_t(P[major] * 32768), E = int64_t((P[major] + D[major]) * 32768);
    const int64_t c1 = int64_t(P[a1] * 32768), c2 = int64_t(P[a2] * 32768);
    auto point = [&](int64_t m, int64_t p1, int64_t p2, int32_t out[3]) {
        out[major] = int32_t(m);
        out[a1] = int32_t(p1);
        out[a2] = int32_t(p2);
    };
    // (m - S) * u is the distance travelled from the start and is not negative in either
    // direction, so the signed slope can be applied to it directly.
    auto minorAt = [&](int64_t c, int64_t slope, int64_t m) { return c + ((m - S) * u * slope >> 15); };
    const MaskLayer *m = s.mask;
    int32_t p[3];
    point(S, c1, c2, p);
    // rem carries the previous sample's value through the search; removed voxels count as value 0.
    int rem = removedNearest(s, p) ? 0 : trilinearAtPoint(v, p);
    // First partial step, to the next slice boundary or the end.
    int64_t Q = u > 0 ? ((S >> 15) + 1) << 15 : ((S & 0x7fff) ? (S >> 15) << 15 : S - 32768);
    // A short segment can end before the next slice, so the partial step must stop at E. Going up
    // from 2.25 the target is slice 3; going down from 2.25 it is slice 2.
    if (u > 0 ? Q > E : Q < E)
        Q = E;
    // Ray length per voxel of major travel. It turns the partial step's major distance into true
    // length, by which the opacity is scaled.
    const double length3 = dm > 0 ? std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]) / dm : 0;
    point(Q, minorAt(c1, s1, Q), minorAt(c2, s2, Q), p);
    {
        const int vq = removedNearest(s, p) ? 0 : trilinearAtPoint(v, p);
        const float a = segmentOpacity(m, rem, vq) * float(double(std::llabs(Q - S)) / 32768.0 * length3);
        // Tested first because an empty step has opacity 0, which would pass the comparison when
        // the threshold is 0.
        if (vq == 0 && rem == 0) {
            // removed or empty: nothing
        } else if (a >= threshold && Q != S) {
            return float(t0);
        }
        rem = vq;
    }
    // The walk continues beyond Q. Going up from 2.25, Q is slice 3 and first is 4; going down
    // from 5.5, Q is slice 5 and first is 4.
    const int64_t first = u > 0 ? (S >> 15) + 2 : (S >> 15) - 1;
    int64_t last = E >> 15;
    // Going down, the shift rounds E past the end: 4.5 becomes 4, while the last slice still
    // inside is 5. Fractions under 0.0001 voxel are taken as lying on the slice.
    if (u < 0 && (E & 0x7fff) >= int64_t(0.0001 * 32768))
        last += 1;
    const int64_t steps = (last - first) * u + 1;
    if (steps <= 0)
        return -1;
    SceneLayer *l = sceneLayer(scene, layer);
    MaskLayer *mask = l->masks[slot];
    // The visibility must be refreshed before the frame takes the tree pointers below, since the
    // walk chooses its runs from them.
    if (mask->octree && !mask->octreeVisibilityValid)
        sceneUpdateMaskOctree(scene, layer, slot, mask->changedBoxPresent ? &mask->changedBox : nullptr);
    RayCastFrame f{};
    f.nodeTree = mask->nodeTree;
    f.octree = mask->octree;
    // The minor positions are those at slice first, so step n lies at m1 + n * s1 and m2 + n * s2.
    WalkRay w{{a1, a2, major}, int(first), u, minorAt(c1, s1, first * 32768), minorAt(c2, s2, first * 32768), s1, s2, steps};
    int64_t lastStep = -1;
    int64_t hit = INT64_MIN;
    nodeTreeWalk(f, w, [&](int64_t a, int64_t b) {
        int64_t from = a;
        // A gap means the sample before this run was skipped, so the run starts one step early to
        // give rem a true predecessor. If the last run ended at step 4, a run from 6 starts at 5
        // and keeps rem; a run from 8 starts at 7 with rem cleared, since step 6 was not sampled.
        if (a != lastStep + 1) {
            from = a - 1;
            if (from != lastStep + 1)
                rem = 0;
        }
        for (int64_t n = std::max<int64_t>(from, 0); n < b; ++n) {
            const int64_t slice = first + n * u;
            int32_t q[3];
            point(slice * 32768, w.m1 + n * s1, w.m2 + n * s2, q);
            if (removedNearest(s, q)) {
                rem = 0;
                continue;
            }
            // The major coordinate is exactly on a slice, so four voxels of that slice are enough.
            // The offset tables count bytes, and the value there is read as 16 bits.
            const int i1 = q[a1] >> 15, i2 = q[a2] >> 15;
            const int64_t *t[3] = {v->offsetX, v->offsetY, v->offsetZ};
            const uint8_t *base = v->storage + t[major][slice];
            auto at = [&](int d1, int d2) -> int64_t {
                return *reinterpret_cast<const uint16_t *>(base + t[a1][i1 + d1] + t[a2][i2 + d2]);
            };
            const int value = bilinearCorners(at(0, 0), at(1, 0), at(0, 1), at(1, 1), q[a1] & 0x7fff, q[a2] & 0x7fff);
            if (segmentOpacity(m, rem, value) > threshold) {
                // The step that crossed the threshold began one slice earlier, and that is the
                // position reported.
                hit = slice - u;
                return false;
            }
            rem = value;
        }
        lastStep = b - 1;
        return true;
    });
    // INT64_MIN cannot be a slice number, whereas 0 and -1 could be.
    if (hit == INT64_MIN)
        return -1;
    const double sm = start[major], em = end[major];
    if (em == sm)
        return float(t0);
    // The hit is a slice number on the unclipped segment: from 2 to 12, a crossing found at slice
    // 7 gives hit 6 and (6 - 2) / 10 = 0.4. The lower bound keeps rounding from giving a negative
    // fraction, which would read as no hit.
    return float(std::max(0.0, (double(hit) - sm) / (em - sm)));
}

// Tests the segment in steps of one voxel length and returns the start of the first step above the
// threshold as a fraction, or -1. The segment must have a length, as dir divides by it;
// scenePickSegmentsCpu turns away equal ends.
float pickUnitSteps(const PickSource &s, float threshold, const double start[3], const double end[3])
{
    const Volume *v = s.v;
    const double delta[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const double length = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
    const double dir[3] = {delta[0] / length, delta[1] / length, delta[2] / length};
    const int n[3] = {v->countX, v->countY, v->countZ};
    // Sampled on the segment itself, as the node-tree search does.
    auto sample = [&](double t) -> int {
        double q[3];
        for (int a = 0; a < 3; ++a) {
            q[a] = start[a] + t * dir[a];
            // -1 marks a point outside the volume, distinct from 0 for an empty or removed voxel.
            // Writing the test in negated form sends NaN here too.
            if (!(q[a] >= 0 && q[a] <= n[a] - 1))
                return -1;
        }
        const int32_t p[3] = {int32_t(q[0] * 32768), int32_t(q[1] * 32768), int32_t(q[2] * 32768)};
        return removedNearest(s, p) ? 0 : trilinearAtPoint(v, p);
    };
    int prev = sample(0);
    for (int64_t k = 0; double(k) < length; ++k) {
        const double t = std::min(length, double(k + 1));
        const double l = t - double(k);
        const int cur = sample(t);
        float a;
        // A step that leaves the volume is judged by the last value inside, and one that enters it
        // has no predecessor and counts as clear. Testing cur first also gives 0 when both ends
        // are outside.
        if (cur < 0)
            a = prev > 0 ? s.mask->opacity[prev + 1] : 0.0f;
        else if (prev < 0)
            a = 0;
        else
            a = segmentOpacity(s.mask, prev, cur);
        // The last step may be shorter than one voxel, so its opacity is corrected for length:
        // 0.36 over half a voxel becomes 1 - 0.64^0.5 = 0.2.
        if (l < 1)
            a = float(1 - std::pow(1 - double(a), l));
        if (a > threshold)
            return float(double(k) / length);
        prev = cur;
    }
    return -1;
}

} // namespace

// Searches one mask for one segment given in the layer's own voxels. It does not refresh the
// opacity tables; scenePickSegments does that through maskEnsureTables beforehand.
float scenePickSegmentsCpu(RenderScene *scene, int layer, int slot, float threshold, const float *start,
                           const float *end)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || slot < 0 || slot >= l->maskCount || !l->volume || !l->volume->storage)
        return -1;
    const MaskLayer *m = l->masks[slot];
    if (m->flags & MaskFlagHidden)
        return -1;
    const double s[3] = {start[0], start[1], start[2]}, e[3] = {end[0], end[1], end[2]};
    if (s[0] == e[0] && s[1] == e[1] && s[2] == e[2])
        return -1;
    PickSource src{l->volume, m, m->bitmap && m->cpuBitmapCopy.words ? &m->cpuBitmapCopy : nullptr};
    // A mask with an octree but no node tree (a small volume) is searched as one run.
    if (m->octree)
        return pickWithOctree(scene, layer, slot, src, threshold, s, e);
    return pickUnitSteps(src, threshold, s, e);
}

// Layer -1 searches all layers and maskId -1 all masks of a layer. Coordinates are voxels of the
// given layer, or of layer 0 when searching all. A segment without a hit keeps -1 in its outputs.
EngineStatus scenePickSegments(RenderScene *scene, int layer, int maskId, float threshold, int count,
                               const float *segments, float *fractionsOut, int *layersOut, int *maskIdsOut)
{
    if (!scene || count < 0 || (count > 0 && (!segments || !fractionsOut)))
        return EngineInvalidArgument;
    RenderScene *owner = layerOwner(scene);
    if (layer >= owner->layerCount || layer < -1)
        return EngineInvalidArgument;
    // Across all layers a mask can only be named as the first one (0) or all of them (-1).
    if (layer == -1 && maskId != 0 && maskId != -1)
        return EngineInvalidArgument;
    int resolved = -1;
    if (layer >= 0 && maskId != -1) {
        resolved = sceneFindMask(&owner->layers[layer], maskId);
        if (resolved < 0)
            return EngineInvalidArgument;
    } else if (maskId == 0) {
        resolved = 0;
    }
    const int first = layer >= 0 ? layer : 0, lastLayer = layer >= 0 ? layer : owner->layerCount - 1;
    // The layers are checked before the outputs are written, so a rejected call leaves the
    // caller's arrays as they were.
    for (int l = first; l <= lastLayer; ++l)
        if (resolved >= owner->layers[l].maskCount || !owner->layers[l].volume)
            return resolved >= owner->layers[l].maskCount ? EngineInvalidArgument : EngineNothingToDo;
    for (int i = 0; i < count; ++i) {
        fractionsOut[i] = -1;
        if (layersOut)
            layersOut[i] = -1;
        if (maskIdsOut)
            maskIdsOut[i] = -1;
    }
    // Six floats, 24 bytes, per segment; at least one is requested so that count 0 does not ask
    // for an empty block.
    float *mapped = static_cast<float *>(engineMalloc(int64_t(std::max(count, 1)) * 24));
    if (!mapped)
        return EngineOutOfMemory;
    EngineStatus status = EngineOk;
    for (int l = first; l <= lastLayer && status == EngineOk; ++l) {
        SceneLayer &sl = owner->layers[l];
        if (deviceGetType(sl.volume->deviceIndex) != DeviceCpu) {
            status = EngineNotSupported;
            break;
        }
        std::memcpy(mapped, segments, size_t(count) * 24);
        if (layer == -1 && l > 0) {
            Matrix4x4d a, b, M;
            status = sceneGetLayerVoxelMatrix(scene, l, &a);
            if (status == EngineOk)
                status = sceneGetLayerVoxelMatrix(scene, 0, &b);
            if (status == EngineOk && matrixInvert(&a) != 0)
                status = EngineSingularMatrix;
            if (status != EngineOk)
                break;
            // M takes layer 0's voxels through the shared space into layer l's voxels. Points are
            // read from segments, not mapped, so each layer starts from the original coordinates.
            // An affine map keeps fractions along a segment, which makes hits in different layers
            // comparable.
            matrixMultiply(&M, &a, &b);
            for (int i = 0; i < 2 * count; ++i) {
                const Vector4d in{segments[3 * i], segments[3 * i + 1], segments[3 * i + 2], 1};
                Vector4d out;
                matrixMapVector4(&out, &M, &in);
                mapped[3 * i] = float(out.x);
                mapped[3 * i + 1] = float(out.y);
                mapped[3 * i + 2] = float(out.z);
            }
        }
        const int s0 = resolved >= 0 ? resolved : 0, s1 = resolved >= 0 ? resolved : sl.maskCount - 1;
        for (int s = s0; s <= s1 && status == EngineOk; ++s) {
            if (sl.masks[s]->flags & MaskFlagHidden)
                continue;
            status = maskEnsureTables(scene, l, s);
            if (status != EngineOk)
                break;
            for (int i = 0; i < count; ++i) {
                const float f = scenePickSegmentsCpu(scene, l, s, threshold, mapped + 6 * i, mapped + 6 * i + 3);
                // The strict comparison keeps the earlier layer and mask when two hits are equally
                // near.
                if (f >= 0 && (fractionsOut[i] < 0 || f < fractionsOut[i])) {
                    fractionsOut[i] = f;
                    if (layersOut)
                        layersOut[i] = l;
                    if (maskIdsOut)
                        maskIdsOut[i] = sl.masks[s]->id;
                }
            }
        }
    }
    std::free(mapped);
    return status;
}

// ---- ray ranges ----

namespace {

struct LayerFrame {
    RayCastFrame f;
};

// Prepares one layer's frame for clipping rays. The frame is reset first, and the clip planes
// fetched here belong to it until joinRanges frees them.
EngineStatus setupRangeFrame(RenderScene *scene, int layer, RayCastFrame &f)
{
    f = RayCastFrame{};
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || !l->volume)
        return EngineNothingToDo;
    f.scene = scene;
    f.layer = layer;
    f.volume = l->volume;
    f.options = scene->options;
    EngineStatus status = sceneSetupLayerRays(scene, layer, 1.0, 0.0, &f);
    if (status != EngineOk)
        return status;
    const double ratio = sceneGetLayerScaleRatio(scene, 0, layer);
    f.depthNear = float(scene->depthNear * ratio);
    f.depthFar = float(scene->depthFar * ratio);
    if (scene->clipCount > 0) {
        f.clipPlanes = sceneGetLayerClipPlanes(scene, layer);
        if (!f.clipPlanes)
            return EngineOutOfMemory; // ranges that ignored the planes would pass for clipped
        f.clipCount = scene->clipCount;
    }
    return EngineOk;
}

// For each ray, joins the layers' intervals from the smallest entry to the largest exit, including
// any gap between them: 2..5 and 8..10 become 2..10. This relies on a parameter naming the same
// place on each layer's ray. A negative layer means all layers.
template <typename RayOf>
EngineStatus joinRanges(RenderScene *scene, int layer, int count, RayOf rayOf, double *pointsOut, double *vectorsOut)
{
    RenderScene *owner = layerOwner(scene);
    const int first = layer >= 0 ? layer : 0, last = layer >= 0 ? layer : owner->layerCount - 1;
    if (first > last || last >= owner->layerCount)
        return EngineInvalidArgument;
    const int layers = last - first + 1;
    RayCastFrame *frames = new (std::nothrow) RayCastFrame[size_t(layers)];
    if (!frames)
        return EngineOutOfMemory;
    EngineStatus status = EngineOk;
    int made = 0;
    // made also grows after a setup that failed, so the cleanup below covers that frame but not
    // the ones never prepared.
    for (int l = first; l <= last && status == EngineOk; ++l, ++made)
        status = setupRangeFrame(scene, l, frames[l - first]);
    if (status == EngineOk) {
        for (int i = 0; i < count; ++i) {
            double o0[3], d0[3];
            double entry = engineInfinity(), exit = -engineInfinity();
            bool any = false;
            bool reported = false;
            for (int l = 0; l < layers && status == EngineOk; ++l) {
                double o[3], d[3];
                status = rayOf(frames[l], first + l, i, o, d);
                if (status != EngineOk)
                    break;
                // Results are given in the coordinates of the first layer, even if the ray misses
                // that layer itself.
                if (!reported) {
                    std::copy(o, o + 3, o0);
                    std::copy(d, d + 3, d0);
                    reported = true;
                }
                double a, b;
                if (rayClipRange(frames[l], o, d, &a, &b) && b > a) {
                    entry = std::min(entry, a);
                    exit = std::max(exit, b);
                    any = true;
                }
            }
            if (status != EngineOk)
                break;
            double *p = pointsOut + 3 * i, *v = vectorsOut + 3 * i;
            if (!any || !reported) {
                // A miss is marked by an infinite point and a zero vector; the status stays
                // EngineOk.
                p[0] = p[1] = p[2] = engineInfinity();
                v[0] = v[1] = v[2] = 0;
            } else {
                for (int k = 0; k < 3; ++k) {
                    // For the range 2..10 the point is o0 + 2 * d0 and the vector 8 * d0, so point
                    // plus vector is the exit.
                    p[k] = o0[k] + entry * d0[k];
                    v[k] = (exit - entry) * d0[k];
                }
            }
        }
    }
    for (int l = 0; l < made; ++l)
        std::free(frames[l].clipPlanes);
    delete[] frames;
    return status;
}

} // namespace

EngineStatus sceneGetPixelRayRanges(RenderScene *scene, int layer, int count, const float *xs, const float *ys,
                                    double *pointsOut, double *vectorsOut)
{
    if (!scene || count < 0 || (count > 0 && (!xs || !ys || !pointsOut || !vectorsOut)))
        return EngineInvalidArgument;
    return joinRanges(
        scene, layer, count,
        [&](const RayCastFrame &f, int, int i, double o[3], double d[3]) {
            eyeRay(f, f.x0 + xs[i] * f.dx, f.y0 + ys[i] * f.dy, o, d);
            return EngineOk;
        },
        pointsOut, vectorsOut);
}

EngineStatus sceneGetPixelRayRange(RenderScene *scene, int layer, double x, double y, double *pointOut,
                                   double *vectorOut)
{
    if (!pointOut || !vectorOut)
        return EngineInvalidArgument;
    const float xs[1] = {float(x)}, ys[1] = {float(y)};
    EngineStatus status = sceneGetPixelRayRanges(scene, layer, 1, xs, ys, pointOut, vectorOut);
    // The batch call marks a miss only in its output, so the single form turns the infinite point
    // into a status.
    if (status == EngineOk && !std::isfinite(pointOut[0]))
        return EngineEmptyResult;
    return status;
}

EngineStatus sceneGetLineRanges(RenderScene *scene, int layer, int count, const double *points,
                                const double *directions, double *pointsOut, double *vectorsOut)
{
    if (!scene || count < 0 || (count > 0 && (!points || !directions || !pointsOut || !vectorsOut)))
        return EngineInvalidArgument;
    const int base = layer >= 0 ? layer : 0;
    return joinRanges(
        scene, layer, count,
        [&](const RayCastFrame &, int l, int i, double o[3], double d[3]) -> EngineStatus {
            const double *p = points + 3 * i, *v = directions + 3 * i;
            // The input is already in the base layer's voxels, so only the other layers need a
            // matrix.
            if (l == base) {
                std::copy(p, p + 3, o);
                std::copy(v, v + 3, d);
                return EngineOk;
            }
            Matrix4x4d a, b, M;
            EngineStatus status = sceneGetLayerVoxelMatrix(scene, l, &a);
            if (status == EngineOk)
                status = sceneGetLayerVoxelMatrix(scene, base, &b);
            if (status != EngineOk)
                return status;
            if (matrixInvert(&a) != 0)
                return EngineSingularMatrix;
            matrixMultiply(&M, &a, &b);
            // w = 1 moves the point with the translation and w = 0 leaves the direction free of
            // it. The direction is not normalised afterwards, because that would change what the
            // parameter means from layer to layer.
            const Vector4d ip{p[0], p[1], p[2], 1}, iv{v[0], v[1], v[2], 0};
            Vector4d op, ov;
            matrixMapVector4(&op, &M, &ip);
            matrixMapVector4(&ov, &M, &iv);
            o[0] = op.x, o[1] = op.y, o[2] = op.z;
            d[0] = ov.x, d[1] = ov.y, d[2] = ov.z;
            return EngineOk;
        },
        pointsOut, vectorsOut);
}

EngineStatus sceneGetLineRange(RenderScene *scene, int layer, const double *point, const double *direction,
                               double *pointOut, double *vectorOut)
{
    return sceneGetLineRanges(scene, layer, 1, point, direction, pointOut, vectorOut);
}

// ---- tracing ----

EngineStatus sceneTraceRaysCpu(RenderScene *scene, int layer, float directionScale, int count, const float *origins,
                               const float *directions, uint32_t *colorsOut, unsigned components)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || !l->volume || l->maskCount == 0 || !l->volume->storage)
        return EngineInvalidArgument;
    const Volume *v = l->volume;
    const MaskLayer *m = l->masks[0];
    const float threshold = float(layerOwner(scene)->opacityThreshold);
    const float saturation = float(layerOwner(scene)->opacitySaturation);
    for (int i = 0; i < count; ++i) {
        colorsOut[i] = 0;
        const double o[3] = {origins[3 * i], origins[3 * i + 1], origins[3 * i + 2]};
        const double d[3] = {directions[3 * i], directions[3 * i + 1], directions[3 * i + 2]};
        const double sd[3] = {d[0] * directionScale, d[1] * directionScale, d[2] * directionScale};
        // The box reaches half a voxel beyond the outer voxel centres.
        const double lo[3] = {-0.5, -0.5, -0.5};
        const double hi[3] = {v->countX - 0.5, v->countY - 0.5, v->countZ - 0.5};
        double t0, t1;
        if (!boxRange(o, sd, lo, hi, t0, t1))
            continue;
        t0 = std::max(t0, 0.0);
        t1 = std::min(t1, 1.0);
        if (!(t0 <= t1))
            continue;
        const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
        const int major = ax >= ay ? (ax >= az ? 0 : 2) : (ay >= az ? 1 : 2);
        int32_t p[3], step[3];
        for (int a = 0; a < 3; ++a) {
            p[a] = int32_t((o[a] + t0 * sd[a]) * 32768);
            step[a] = int32_t(d[a] * 32768);
        }
        const int32_t endMajor = int32_t((o[major] + t1 * sd[major]) * 32768);
        const int dir = step[major] >= 0 ? 1 : -1;
        int rem = trilinearAtPoint(v, p);
        float acc[4] = {0, 0, 0, 0};
        for (;;) {
            for (int a = 0; a < 3; ++a)
                p[a] += step[a];
            if (dir > 0 ? p[major] > endMajor : p[major] < endMajor)
                break;
            const int value = trilinearAtPoint(v, p);
            int q = rem;
            rem = value;
            // Same rule as segmentOpacity, written out because the colour lookup also needs the
            // adjusted q and r. A step between two zeros gives q = -1 and is skipped.
            if (q == value || q == 0)
                q = value - 1;
            if (q >= 0) {
                const float r = 1.0f / float(value - q);
                const float alpha = (m->opacitySum[value + 1] - m->opacitySum[q + 1]) * r;
                if (alpha > threshold) {
                    float colour[3] = {0, 0, 0};
                    for (int k = 0; k < 3; ++k) {
                        if (!(components & (1u << k)))
                            continue;
                        float c[3];
                        segmentColour(m->preintegrated, k, q, value, r, c);
                        for (int j = 0; j < 3; ++j)
                            colour[j] += c[j];
                    }
                    for (int j = 0; j < 3; ++j)
                        colour[j] = std::min(1.0f, colour[j]);
                    blendFrontToBack(acc, alpha, colour);
                    // acc[0] is the gathered opacity and acc[1] to acc[3] the colour. Once it is
                    // saturated the ray ends early.
                    if (acc[0] >= saturation)
                        break;
                }
            }
            // A direction too small for fixed point has step 0 and would never pass endMajor, so
            // the loop must end here.
            if (step[major] == 0)
                break;
        }
        uint8_t bytes[4];
        // Adding 0.5 rounds to the nearest byte: 0.5 gives 128. Full intensity gives 255.5, which
        // the outer minimum holds at 255.
        for (int k = 0; k < 3; ++k)
            bytes[k] = uint8_t(std::min(255.0f, std::min(1.0f, acc[1 + k]) * 255.0f + 0.5f));
        bytes[3] = uint8_t(std::min(255.0f, std::min(1.0f, acc[0]) * 255.0f + 0.5f));
        // Copying bytes fixes the memory order as three colour bytes and then opacity, whatever
        // the machine's byte order.
        std::memcpy(&colorsOut[i], bytes, 4);
    }
    return EngineOk;
}

EngineStatus sceneTraceRays(RenderScene *scene, int layer, int stepCount, const float *starts, const float *steps,
                            uint32_t *colorsOut, int count)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    if (!l || !l->volume || l->maskCount == 0 || count < 0 || (count > 0 && (!starts || !steps || !colorsOut)))
        return EngineInvalidArgument;
    const int type = deviceGetType(l->volume->deviceIndex);
    if (type == DeviceCuda) {
        // The device traces through mask 0's device tables, which this brings up to date.
        const EngineStatus status = maskEnsureTables(scene, layer, 0);
        return status != EngineOk ? status : sceneTraceRaysCuda(scene, layer, stepCount, starts, steps, colorsOut, count);
    }
    if (type != DeviceCpu)
        return EngineNotSupported;
    MaskLayer *m = l->masks[0];
    // The CPU trace reads the opacity sums and preintegrated colours directly, so stale tables
    // must be rebuilt before it starts.
    if (!m->tablesValid)
        tableBuildPreintegrated(scene, layer, 0);
    // The flag bits are passed on unchanged as the component bits tested with 1u << k, so their
    // values must agree with the component order of the preintegrated table.
    return sceneTraceRaysCpu(scene, layer, float(stepCount), count, starts, steps, colorsOut,
                             m->flags & (MaskFlagAmbient | MaskFlagDiffuse));
}
