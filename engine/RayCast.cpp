#include "engine/EngineCuda.h"
#include "engine/RayCastFrame.h"
#include "engine/RayCastMip.h"
#include "engine/RayCastSimd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

namespace {

// 1/d for d = -65535..65535 (1 for d = 0), built once per process.
float *g_reciprocal = nullptr;
std::once_flag g_reciprocalOnce;

const float *reciprocalTable()
{
    std::call_once(g_reciprocalOnce, [] {
        static float table[131071];
        for (int d = -65535; d <= 65535; ++d)
            table[d + 65535] = d == 0 ? 1.0f : 1.0f / float(d);
        g_reciprocal = table + 65535;
    });
    return g_reciprocal;
}

inline int32_t toFixed(double v) { return int32_t(v * 32768.0); }

struct Ray {
    int axes[3];              // minor 1, minor 2, major
    const int64_t *t[3];      // offset tables in that order
    const int32_t *t32[3];    // the frame's 32-bit tables in that order, when the kernels are used
    const int64_t *bt[MaxMasks][3];
    int64_t S, E;             // major start and end, fixed point
    int u;
    int64_t s1, s2;           // slopes, fixed point per voxel step
    int64_t c1, c2;           // minor starts at S
    float view[3];
    float light[3];           // directional light in (minor 1, minor 2, major) order
    float lightPos[3];        // positional light in the same order
};

struct CastContext {
    const RayCastFrame &f;
    const float *recip;
    Ray ray;
    float acc[4];
    int rem[MaxMasks];
    bool done;
};

inline int trilinearAt(const CastContext &c, int64_t major, int64_t m1, int64_t m2)
{
    int32_t p[3];
    p[c.ray.axes[0]] = int32_t(m1);
    p[c.ray.axes[1]] = int32_t(m2);
    p[c.ray.axes[2]] = int32_t(major);
    const RayCastFrame &f = c.f;
    return trilinearSample(f.data, f.table[0], f.table[1], f.table[2], p[0], p[1], p[2]);
}

inline int bilinearAt(const CastContext &c, int slice, int64_t m1, int64_t m2)
{
    const int i1 = int(m1 >> 15), i2 = int(m2 >> 15);
    const int64_t f1 = m1 & 0x7fff, f2 = m2 & 0x7fff;
    const uint8_t *base = c.f.data + c.ray.t[2][slice];
    const int64_t a0 = c.ray.t[0][i1], a1 = c.ray.t[0][i1 + 1];
    const int64_t b0 = c.ray.t[1][i2], b1 = c.ray.t[1][i2 + 1];
    auto v = [&](int64_t o) -> int64_t { return *reinterpret_cast<const uint16_t *>(base + o); };
    return bilinearCorners(v(a0 + b0), v(a1 + b0), v(a0 + b1), v(a1 + b1), f1, f2);
}

inline bool removedAt(const CastContext &c, int s, int64_t major, int64_t m1, int64_t m2)
{
    const MaskBitmapCopy *b = c.f.bits[s];
    if (!b)
        return false;
    const int i1 = int((m1 + 0x4000) >> 15), i2 = int((m2 + 0x4000) >> 15), i3 = int((major + 0x4000) >> 15);
    const int64_t *const *t = c.ray.bt[s];
    const int x = c.ray.axes[0] == 0 ? i1 : (c.ray.axes[1] == 0 ? i2 : i3);
    return (b->words[t[0][i1] + t[1][i2] + t[2][i3]] >> (x & 31)) & 1u;
}

// Central-difference gradient at a position, in (minor 1, minor 2, major) order: bilinear at a
// whole slice (integer major), trilinear in a cell otherwise.
void gradientAt(const CastContext &c, int64_t major, int64_t m1, int64_t m2, bool inSlice, float out[3])
{
    const int64_t *const *t = c.ray.t;
    if (inSlice)
        sliceGradient(c.f.data, t[0], t[1], t[2], m1, m2, int(major >> 15), out);
    else
        cellGradient(c.f.data, t[0], t[1], t[2], m1, m2, major, out);
}

struct Shading {
    bool ready = false;
    float n[3] = {0, 0, 0};
    float l[3] = {0, 0, 0};
};

// Composites one segment ending at sample v at the given position. prev* is the position of the
// segment's start (for the gradient). weight scales the last partial step.
void compositeSample(CastContext &c, int v, int64_t major, int64_t m1, int64_t m2, int64_t pMajor,
                     int64_t p1, int64_t p2, bool gradientInSlice, bool corrected, float weight)
{
    const RayCastFrame &f = c.f;
    const bool lit = f.mode == RenderShaded || f.mode == RenderShadedLevel;
    const bool strict = f.mode == RenderUnshaded;
    Shading shading;
    for (int s = f.maskCount - 1; s >= 0; --s) {
        const MaskLayer *m = f.masks[s];
        if (f.hidden[s] || removedAt(c, s, major, m1, m2)) {
            c.rem[s] = 0;
            continue;
        }
        int p = c.rem[s];
        c.rem[s] = v;
        if (p == v || p == 0)
            p = v - 1;
        if (p <= 0)
            continue; // stored 0 and 1 have no segment below them
        const float r = c.recip[v - p];
        const float *sum = corrected ? m->opacitySumCorrected : m->opacitySum;
        float alpha = segmentAlpha(sum, p, v, r) * weight;
        if (strict ? !(alpha > f.threshold) : !(alpha >= f.threshold))
            continue;
        const float(*tables)[3][4] = corrected ? m->preintegratedCorrected : m->preintegrated;
        float colour[3];
        segmentColour(tables, 0, p, v, r, colour);
        if (lit) {
            if (!shading.ready) {
                gradientAt(c, pMajor, p1, p2, gradientInSlice, shading.n);
                if (f.lightType == LightPositional) {
                    const float pos[3] = {float(p1) / 32768.0f, float(p2) / 32768.0f, float(pMajor) / 32768.0f};
                    shading.l[0] = pos[0] - c.ray.lightPos[0];
                    shading.l[1] = pos[1] - c.ray.lightPos[1];
                    shading.l[2] = pos[2] - c.ray.lightPos[2];
                    normalise3(shading.l);
                } else {
                    shading.l[0] = c.ray.light[0];
                    shading.l[1] = c.ray.light[1];
                    shading.l[2] = c.ray.light[2];
                }
                shading.ready = true;
            }
            float diffuse, specular;
            shadingTerms(shading.n, shading.l, c.ray.view, m->shininess, f.shadingCoefficient, &diffuse, &specular);
            float dc[3], sc[3];
            segmentColour(tables, 1, p, v, r, dc);
            segmentColour(tables, 2, p, v, r, sc);
            for (int k = 0; k < 3; ++k)
                colour[k] = std::min(1.0f, colour[k] + diffuse * dc[k] + specular * sc[k]);
        }
        for (int k = 0; k < 3; ++k)
            colour[k] *= weight;
        blendFrontToBack(c.acc, alpha, colour);
        if (c.acc[0] >= f.saturation) {
            c.done = true;
            return;
        }
    }
}

// Whether any mask would take a contribution from the segment rem -> v (level-0 tables).
bool anyContribution(const CastContext &c, int v, int64_t major, int64_t m1, int64_t m2)
{
    const RayCastFrame &f = c.f;
    for (int s = f.maskCount - 1; s >= 0; --s) {
        if (f.hidden[s] || removedAt(c, s, major, m1, m2))
            continue;
        int p = c.rem[s];
        if (p == v || p == 0)
            p = v - 1;
        if (p < 0)
            continue;
        const float alpha = segmentAlpha(f.masks[s]->opacitySum, p, v, c.recip[v - p]);
        if (f.mode == RenderUnshaded ? alpha > f.threshold : alpha >= f.threshold)
            return true;
    }
    return false;
}

// One step from (pMajor, p1, p2) to (major, m1, m2). Whole slices sample bilinearly.
void step(CastContext &c, int64_t pMajor, int64_t p1, int64_t p2, int64_t major, int64_t m1, int64_t m2,
          bool wholeSlice, float weight)
{
    const int v = wholeSlice ? bilinearAt(c, int(major >> 15), m1, m2) : trilinearAt(c, major, m1, m2);
    if (c.f.mode != RenderShadedLevel) {
        compositeSample(c, v, major, m1, m2, pMajor, p1, p2, wholeSlice, false, weight);
        return;
    }
    // Sub-steps of 1 / 2^L voxel with the corrected tables, when the whole step shows anything.
    if (!anyContribution(c, v, major, m1, m2)) {
        for (int s = 0; s < c.f.maskCount; ++s)
            c.rem[s] = (c.f.hidden[s] || removedAt(c, s, major, m1, m2)) ? 0 : v;
        return;
    }
    const int n = 1 << c.f.samplingLevel;
    int64_t qMajor = pMajor, q1 = p1, q2 = p2;
    for (int k = 1; k <= n && !c.done; ++k) {
        const int64_t a = pMajor + (major - pMajor) * k / n, b1 = p1 + (m1 - p1) * k / n,
                      b2 = p2 + (m2 - p2) * k / n;
        const int sv = trilinearAt(c, a, b1, b2);
        compositeSample(c, sv, a, b1, b2, qMajor, q1, q2, false, true, weight);
        qMajor = a;
        q1 = b1;
        q2 = b2;
    }
    for (int s = 0; s < c.f.maskCount; ++s)
        if (c.rem[s] != 0)
            c.rem[s] = v;
}

// Whole slices of unshaded compositing: the same arithmetic as step() with compositeSample(),
// without the per-step dispatch. Answers false when the ray saturated.
bool unshadedSlices(CastContext &c, int first, int64_t m1First, int64_t m2First, int64_t from, int64_t to)
{
    const RayCastFrame &f = c.f;
    const Ray &r = c.ray;
    const int64_t *t0 = r.t[0], *t1 = r.t[1], *t2 = r.t[2];
    const uint8_t *data = f.data;
    const int masks = f.maskCount;
    const float threshold = f.threshold, saturation = f.saturation;
    for (int64_t n = from; n < to; ++n) {
        const int slice = int(first + n * r.u);
        const int64_t m1 = m1First + n * r.s1, m2 = m2First + n * r.s2;
        const int i1 = int(m1 >> 15), i2 = int(m2 >> 15);
        const uint8_t *base = data + t2[slice];
        const int64_t a0 = t0[i1], a1 = t0[i1 + 1], b0 = t1[i2], b1 = t1[i2 + 1];
        const int v = bilinearCorners(*reinterpret_cast<const uint16_t *>(base + a0 + b0),
                                      *reinterpret_cast<const uint16_t *>(base + a1 + b0),
                                      *reinterpret_cast<const uint16_t *>(base + a0 + b1),
                                      *reinterpret_cast<const uint16_t *>(base + a1 + b1), m1 & 0x7fff, m2 & 0x7fff);
        const int64_t major = int64_t(slice) * 32768;
        for (int s = masks - 1; s >= 0; --s) {
            if (f.hidden[s] || (f.bits[s] && removedAt(c, s, major, m1, m2))) {
                c.rem[s] = 0;
                continue;
            }
            int p = c.rem[s];
            c.rem[s] = v;
            if (p == v || p == 0)
                p = v - 1;
            if (p <= 0)
                continue;
            const MaskLayer *m = f.masks[s];
            const float rcp = c.recip[v - p];
            const float alpha = segmentAlpha(m->opacitySum, p, v, rcp);
            if (!(alpha > threshold))
                continue;
            float colour[3];
            segmentColour(m->preintegrated, 0, p, v, rcp, colour);
            blendFrontToBack(c.acc, alpha, colour);
            if (c.acc[0] >= saturation) {
                c.done = true;
                return false;
            }
        }
    }
    return true;
}

// Whole slices for a single visible mask without removed voxels, unshaded or shaded at level 0.
// Most segments fail the opacity test; that test runs inline on locals, and only a segment that
// passes goes through compositeSample() with the remembered value it had, so the arithmetic is
// that of step(). The caster keeps its state from run to run and applies the node-tree walk's
// gap rule itself, so that it can join the runs of the walk and the live pieces of steps that
// the leaf scan finds inside nodes of mixed leaves into long runs of blocks.
class SingleMaskCaster {
public:
    // Steps n sample slice first + n u at minors m1First + n s1, m2First + n s2;
    // (entryMajor, entry1, entry2) is the position before step 0.
    SingleMaskCaster(CastContext &c, int first, int64_t m1First, int64_t m2First, int64_t entryMajor,
                     int64_t entry1, int64_t entry2)
        : c_(c), t0_(c.ray.t[0]), t1_(c.ray.t[1]), t2_(c.ray.t[2]), data_(c.f.data),
          sum_(c.f.masks[0]->opacitySum), recip_(c.recip), threshold_(c.f.threshold),
          strict_(c.f.mode == RenderUnshaded), u_(c.ray.u), s1_(c.ray.s1), s2_(c.ray.s2), first_(first),
          m1First_(m1First), m2First_(m2First), entryMajor_(entryMajor), entry1_(entry1), entry2_(entry2),
          rem_(c.rem[0]), preintegrated_(c.f.masks[0]->preintegrated), saturation_(c.f.saturation),
          directional_(c.f.mode == RenderShaded && c.f.lightType != LightPositional),
          shininess_(c.f.masks[0]->shininess), coefficient_(c.f.shadingCoefficient)
    {
        if (c.f.table32[0]) {
            block_ = StepBlock{data_, c.ray.t32[0], c.ray.t32[1], c.ray.t32[2], 0, 0, int32_t(s1_), int32_t(s2_), 0, u_, 0};
            test_ = SegmentTest{sum_, recip_, threshold_, strict_};
            blend_ = BlendTables{preintegrated_, recip_, saturation_};
        }
        // A bilinear sample lies between its corners' extremes, and a segment between two
        // values of the zero-opacity range has alpha 0, which fails the test. Such a step only
        // needs its value as the next step's remembered one, so it is left pending and sampled
        // when a later step needs it.
        zeroTop_ = (strict_ ? !(0.0f > threshold_) : !(0.0f >= threshold_)) ? c.f.zeroOpacityTop : -1;
        // The cell faces of this major axis whose four corners lie in that range answer the same
        // corner test from one bit, before any voxel is read.
        if (zeroTop_ >= 0 && c.f.zeroFaces[c.ray.axes[2]]) {
            faces_ = c.f.zeroFaces[c.ray.axes[2]];
            fs1_ = c.f.zeroFaceStrides[c.ray.axes[0]];
            fs2_ = c.f.zeroFaceStrides[c.ray.axes[1]];
            fs3_ = c.f.zeroFaceStrides[c.ray.axes[2]];
            fo_ = c.f.zeroFaceOrigin;
            if (c.f.simdFaces)
                faceBits_ = FaceBits{faces_, int32_t(fo_), int32_t(fs1_), int32_t(fs2_), int32_t(fs3_)};
        }
    }

    // A run [a, b) of the walk. The walk cuts the live steps into runs at every node it
    // crosses, most of them shorter than a few blocks: runs that join are gathered and
    // composited as one, in whole blocks while more may follow, which gives the same steps
    // and the same arithmetic as compositing each run by itself.
    bool run(int64_t a, int64_t b)
    {
        if (a != gatheredEnd_) {
            if (!flush())
                return false;
            gatheredStart_ = a;
        }
        gatheredEnd_ = b;
        const int64_t whole = (gatheredEnd_ - gatheredStart_) & ~int64_t(7);
        if (whole < GatheredSteps)
            return true;
        const int64_t from = gatheredStart_;
        gatheredStart_ += whole;
        return runSteps(from, gatheredStart_);
    }

    // Composites the steps gathered so far; answers false when the ray saturated.
    bool flush()
    {
        const int64_t from = gatheredStart_, to = gatheredEnd_;
        gatheredStart_ = gatheredEnd_ = -1;
        return from >= to || runSteps(from, to);
    }

    // Steps [na, nb) inside a node of mixed leaves: those whose leaf is live form the runs.
    // Each step's leaf is tested into a mask first, without a branch, since live and empty
    // leaves alternate with no pattern; the runs then come from the mask's bits.
    bool scan(const WalkRay &w, int64_t na, int64_t nb, const LeafLive &live)
    {
        int64_t m1 = w.m1 + na * w.s1, m2 = w.m2 + na * w.s2, slice = w.firstSlice + na * w.u;
        for (int64_t n = na; n < nb;) {
            const int count = int(std::min<int64_t>(64, nb - n));
            uint64_t mask = 0;
            for (int k = 0; k < count; ++k, m1 += w.s1, m2 += w.s2, slice += w.u)
                mask |= uint64_t(live(m1, m2, slice)) << k;
            while (mask) {
                const int start = __builtin_ctzll(mask);
                const uint64_t after = ~(mask >> start);
                const int end = after ? start + __builtin_ctzll(after) : 64;
                if (!run(n + start, n + end))
                    return false;
                mask = end < 64 ? mask & (~uint64_t(0) << end) : 0;
            }
            n += count;
        }
        return true;
    }

    // The remembered value after the last composited step, back into the context.
    void finish()
    {
        if (pending_)
            rem_ = bilinear(m1First_ + last_ * s1_, m2First_ + last_ * s2_, int(first_ + last_ * u_));
        pending_ = false;
        c_.rem[0] = rem_;
    }

private:
    // The fewest gathered steps that are composited before the walk hands out the next run.
    static constexpr int64_t GatheredSteps = 64;

    bool runSteps(int64_t a, int64_t b)
    {
        return steps(a, b, m1First_ + a * s1_, m2First_ + a * s2_, int(first_ + a * u_));
    }

    int bilinear(int64_t m1, int64_t m2, int slice) const
    {
        const int j1 = int(m1 >> 15), j2 = int(m2 >> 15);
        const uint8_t *bb = data_ + t2_[slice];
        const int64_t x0 = t0_[j1], x1 = t0_[j1 + 1], y0 = t1_[j2], y1 = t1_[j2 + 1];
        return bilinearCorners(*reinterpret_cast<const uint16_t *>(bb + x0 + y0),
                               *reinterpret_cast<const uint16_t *>(bb + x1 + y0),
                               *reinterpret_cast<const uint16_t *>(bb + x0 + y1),
                               *reinterpret_cast<const uint16_t *>(bb + x1 + y1), m1 & 0x7fff, m2 & 0x7fff);
    }

    // Composites the run of steps [a, b), (m1, m2, slice) being step a's position, with the
    // walk's gap rule: a run that does not join the last composited step starts one step
    // early, and after a longer gap without remembered values. Answers false when the ray
    // saturated.
    bool steps(int64_t a, int64_t b, int64_t m1, int64_t m2, int slice)
    {
        if (a != last_ + 1) {
            if (a - 1 != last_ + 1) {
                rem_ = 0;
                pending_ = false;
            }
            --a;
            m1 -= s1_;
            m2 -= s2_;
            slice -= u_;
        }
        last_ = b - 1;
        return block_.data ? blocks(a, b, m1, m2, slice) : stepLoop(a, b, m1, m2, slice);
    }

    // The steps [a, b) one by one, (m1, m2, slice) being step a's position.
    bool stepLoop(int64_t a, int64_t b, int64_t m1, int64_t m2, int slice)
    {
        for (int64_t n = a; n < b; ++n, m1 += s1_, m2 += s2_, slice += u_) {
            const int i1 = int(m1 >> 15), i2 = int(m2 >> 15);
            // The face's bit only matters while the remembered value is in the zero range:
            // that is tested first, so that a ray inside visible tissue reads no bit.
            if (faces_ && (pending_ || rem_ <= zeroTop_)) {
                const int64_t bit = fo_ + i1 * fs1_ + i2 * fs2_ + slice * fs3_;
                if ((faces_[bit >> 6] >> (bit & 63)) & 1u) {
                    pending_ = true;
                    continue;
                }
            }
            const uint8_t *base = data_ + t2_[slice];
            const int64_t a0 = t0_[i1], a1 = t0_[i1 + 1], b0 = t1_[i2], b1 = t1_[i2 + 1];
            const int s00 = *reinterpret_cast<const uint16_t *>(base + a0 + b0);
            const int s10 = *reinterpret_cast<const uint16_t *>(base + a1 + b0);
            const int s01 = *reinterpret_cast<const uint16_t *>(base + a0 + b1);
            const int s11 = *reinterpret_cast<const uint16_t *>(base + a1 + b1);
            if (std::max(std::max(s00, s10), std::max(s01, s11)) <= zeroTop_ && (pending_ || rem_ <= zeroTop_)) {
                pending_ = true;
                continue;
            }
            if (pending_) {
                rem_ = bilinear(m1 - s1_, m2 - s2_, slice - u_);
                pending_ = false;
            }
            const int v = bilinearCorners(s00, s10, s01, s11, m1 & 0x7fff, m2 & 0x7fff);
            const int before = rem_;
            rem_ = v;
            int p = before;
            if (p == v || p == 0)
                p = v - 1;
            if (p <= 0)
                continue;
            const float alpha = segmentAlpha(sum_, p, v, recip_[v - p]);
            if (strict_ ? !(alpha > threshold_) : !(alpha >= threshold_))
                continue;
            if (!composite(n, before, p, v, alpha, m1, m2, slice))
                return false;
        }
        return true;
    }

    // Composites step n's segment from before (p as the segment's start) to v, whose alpha
    // passed the test, at (m1, m2, slice); answers false when the ray saturated. Unshaded, the
    // arithmetic of compositeSample() with weight 1 runs inline; shaded goes through it.
    bool composite(int64_t n, int before, int p, int v, float alpha, int64_t m1, int64_t m2, int slice)
    {
        rem_ = v;
        if (strict_) {
            float colour[3];
            segmentColour(preintegrated_, 0, p, v, recip_[v - p], colour);
            blendFrontToBack(c_.acc, alpha, colour);
            if (c_.acc[0] >= saturation_) {
                c_.done = true;
                return false;
            }
            return true;
        }
        int64_t pm = entryMajor_, p1 = entry1_, p2 = entry2_;
        if (n > 0) {
            pm = (int64_t(slice) - u_) * 32768;
            p1 = m1 - s1_;
            p2 = m2 - s2_;
        }
        if (directional_) {
            // compositeSample() for one mask, weight 1 and a directional light: the gradient
            // at the segment's start, then the same floats in the same order.
            float normal[3], diffuse, specular;
            sliceGradient(data_, t0_, t1_, t2_, p1, p2, int(pm >> 15), normal);
            shadingTerms(normal, c_.ray.light, c_.ray.view, shininess_, coefficient_, &diffuse, &specular);
            return shade(p, v, alpha, diffuse, specular);
        }
        c_.rem[0] = before;
        compositeSample(c_, v, int64_t(slice) * 32768, m1, m2, pm, p1, p2, true, false, 1.0f);
        rem_ = c_.rem[0];
        return !c_.done;
    }

    // The rest of composite() for a directional light, from the shading terms.
    bool shade(int p, int v, float alpha, float diffuse, float specular)
    {
        const float rcp = recip_[v - p];
        float colour[3], dc[3], sc[3];
        segmentColour(preintegrated_, 0, p, v, rcp, colour);
        segmentColour(preintegrated_, 1, p, v, rcp, dc);
        segmentColour(preintegrated_, 2, p, v, rcp, sc);
        for (int k = 0; k < 3; ++k)
            colour[k] = std::min(1.0f, colour[k] + diffuse * dc[k] + specular * sc[k]);
        blendFrontToBack(c_.acc, alpha, colour);
        if (c_.acc[0] >= saturation_) {
            c_.done = true;
            return false;
        }
        return true;
    }

    // The steps [a, b) of steps() in blocks of eight, sampled by the vector kernels: the same
    // values, the same segments composited, the same remembered value after each block. A block
    // whose steps all lie on zero faces while the remembered value is in the zero range is left
    // pending unsampled, as the scalar loop leaves each such step; a block with some steps on
    // zero faces, and the last steps short of a block, go through the scalar loop, which passes
    // over those steps cheaper than the kernel samples them.
    bool blocks(int64_t a, int64_t b, int64_t m1, int64_t m2, int slice)
    {
        int32_t values[8];
        float alphas[8];
        int64_t n = a;
        for (; b - n >= 8; n += 8, m1 += 8 * s1_, m2 += 8 * s2_, slice += 8 * u_) {
            StepBlock &k = block_;
            k.m1 = int32_t(m1);
            k.m2 = int32_t(m2);
            k.slice = slice;
            k.count = 8;
            const unsigned zero = faceBits_.faces && (pending_ || rem_ <= zeroTop_) ? rayStepsZeroFacesAvx2(k, faceBits_) : 0u;
            if (zero == 0xffu) {
                pending_ = true;
            } else if (zero) {
                if (!stepLoop(n, n + 8, m1, m2, slice))
                    return false;
            } else {
                if (pending_) {
                    rem_ = bilinear(m1 - s1_, m2 - s2_, slice - u_);
                    pending_ = false;
                }
                const int previous = rem_;
                unsigned pass = rayStepsSampleAvx2(k, test_, previous, values, alphas);
                // Shaded, the gradients of a block whose steps mostly composite are taken at
                // once (each at the step before, as composite() takes it); a ray may saturate
                // before it uses them all. The first block of the slices has no step before.
                if (directional_ && n > 0 && laneCount(pass) >= MinShadedLanes) {
                    StepBlock before = k;
                    before.m1 -= int32_t(s1_);
                    before.m2 -= int32_t(s2_);
                    before.slice -= u_;
                    float diffuse[8], reflection[8];
                    rayStepsShadeAvx2(before, c_.ray.light, c_.ray.view, diffuse, reflection);
                    const BlockShading shading{diffuse, reflection, shininess_, coefficient_};
                    pass = blendBlock(pass, previous, values, alphas, &shading);
                } else if (strict_) {
                    pass = blendBlock(pass, previous, values, alphas, nullptr);
                }
                if (c_.done)
                    return false;
                for (; pass; pass &= pass - 1) {
                    const int j = __builtin_ctz(pass);
                    const int before = j > 0 ? values[j - 1] : previous, v = values[j];
                    const int p = before == v || before == 0 ? v - 1 : before;
                    if (!composite(n + j, before, p, v, alphas[j], m1 + j * s1_, m2 + j * s2_, slice + j * u_))
                        return false;
                }
                rem_ = values[7];
            }
        }
        return stepLoop(n, b, m1, m2, slice);
    }

    // Composites the block's steps of pass with the vector kernel; marks the ray done when it
    // saturated. Answers the steps left to composite: none.
    unsigned blendBlock(unsigned pass, int previous, const int32_t values[8], const float alphas[8],
                        const BlockShading *shading)
    {
        if (pass && rayStepsCompositeAvx2(blend_, pass, previous, values, alphas, shading, c_.acc))
            c_.done = true;
        return 0;
    }

    // The bits set in a block's mask (this file's default flags make __builtin_popcount a call).
    static int laneCount(unsigned mask)
    {
        mask = mask - ((mask >> 1) & 0x55u);
        mask = (mask & 0x33u) + ((mask >> 2) & 0x33u);
        return int((mask + (mask >> 4)) & 0x0fu);
    }

    // The fewest composited steps of a block for which the vector kernel shades.
    static constexpr int MinShadedLanes = 3;

    CastContext &c_;
    StepBlock block_{};
    SegmentTest test_{};
    BlendTables blend_{};
    FaceBits faceBits_{};
    const int64_t *t0_, *t1_, *t2_;
    const uint8_t *data_;
    const float *sum_;
    const float *recip_;
    float threshold_;
    bool strict_;
    int u_;
    int64_t s1_, s2_;
    int first_;
    int64_t m1First_, m2First_;
    int64_t entryMajor_, entry1_, entry2_;
    int zeroTop_;
    const uint64_t *faces_ = nullptr; // zero-face bits of the major axis, or none
    int64_t fs1_ = 0, fs2_ = 0, fs3_ = 0, fo_ = 0;
    int rem_;
    const float (*preintegrated_)[3][4];
    float saturation_;
    bool directional_; // shaded with a directional light: composite() shades inline
    float shininess_;
    double coefficient_;
    bool pending_ = false; // rem_ is the last composited step's value, not sampled yet
    int64_t gatheredStart_ = -1, gatheredEnd_ = -1; // joined runs of the walk not composited yet
    int64_t last_ = -1;    // the last composited step; -1 is the entry phase's end
};

void castComposite(CastContext &c)
{
    const RayCastFrame &f = c.f;
    Ray &r = c.ray;
    const int64_t one = 32768 * int64_t(r.u);
    // Entry phase: exact start, whole voxel steps while some mask contributes.
    for (int s = 0; s < f.maskCount; ++s)
        c.rem[s] = (f.hidden[s] || removedAt(c, s, r.S, r.c1, r.c2)) ? 0 : trilinearAt(c, r.S, r.c1, r.c2);
    int64_t pos = r.S, m1 = r.c1, m2 = r.c2;
    auto beyondEnd = [&](int64_t p) { return r.u > 0 ? p > r.E : p < r.E; };
    auto exitFrom = [&](int64_t from, int64_t a1, int64_t a2, bool resample) {
        if (resample)
            for (int s = 0; s < f.maskCount; ++s)
                c.rem[s] = (f.hidden[s] || removedAt(c, s, from, a1, a2)) ? 0 : trilinearAt(c, from, a1, a2);
        while (!c.done && !beyondEnd(from + one)) {
            const int64_t n1 = a1 + r.s1, n2 = a2 + r.s2;
            step(c, from, a1, a2, from + one, n1, n2, false, 1.0f);
            from += one;
            a1 = n1;
            a2 = n2;
        }
        if (c.done || from == r.E)
            return;
        const float X = float(std::llabs(r.E - from)) / 32768.0f;
        const int64_t e1 = minorAt(r.c1, r.S, r.E, r.u, r.s1), e2 = minorAt(r.c2, r.S, r.E, r.u, r.s2);
        step(c, from, a1, a2, r.E, e1, e2, false, X);
    };
    for (;;) {
        if (beyondEnd(pos + one)) {
            exitFrom(pos, m1, m2, false);
            return;
        }
        const int64_t n1 = m1 + r.s1, n2 = m2 + r.s2;
        const int v = trilinearAt(c, pos + one, n1, n2);
        const bool contributes = anyContribution(c, v, pos + one, n1, n2);
        step(c, pos, m1, m2, pos + one, n1, n2, false, 1.0f);
        pos += one;
        m1 = n1;
        m2 = n2;
        if (c.done)
            return;
        if (!contributes)
            break;
    }
    // Whole slices, skipping empty nodes.
    const int first = r.u > 0 ? int(pos >> 15) + 1 : int(pos >> 15);
    int last = int(r.E >> 15);
    if (r.u < 0 && (r.E & 0x7fff) != 0)
        last += 1;
    const int64_t steps = int64_t(last - first) * r.u;
    WalkRay w{{r.axes[0], r.axes[1], r.axes[2]}, first, r.u, 0, 0, r.s1, r.s2, steps};
    w.m1 = minorAt(r.c1, r.S, int64_t(first) * 32768, r.u, r.s1);
    w.m2 = minorAt(r.c2, r.S, int64_t(first) * 32768, r.u, r.s2);
    int64_t lastStep = -1;
    // The step before the first whole slice is the entry phase's end position.
    auto stepPosition = [&](int64_t n, int64_t &major, int64_t &a1, int64_t &a2) {
        if (n < 0) {
            major = pos;
            a1 = m1;
            a2 = m2;
        } else {
            major = (int64_t(first) + n * r.u) * 32768;
            a1 = w.m1 + n * r.s1;
            a2 = w.m2 + n * r.s2;
        }
    };
    const bool singleMask = f.maskCount == 1 && !f.hidden[0] && !f.bits[0] &&
                            (f.mode == RenderUnshaded || f.mode == RenderShaded);
    if (singleMask) {
        SingleMaskCaster caster(c, first, w.m1, w.m2, pos, m1, m2);
        const bool whole = nodeTreeWalkScan(
            f, w, [&](int64_t a, int64_t b) { return caster.run(a, b); },
            [&](int64_t a, int64_t b, const LeafLive &live) { return caster.scan(w, a, b, live); }) && caster.flush();
        if (!whole || c.done)
            return;
        caster.finish();
        int64_t from, a1, a2;
        stepPosition(steps - 1, from, a1, a2);
        exitFrom(from, a1, a2, steps > 0);
        return;
    }
    const bool whole = nodeTreeWalk(f, w, [&](int64_t a, int64_t b) {
        int64_t start = a;
        if (a != lastStep + 1) {
            start = a - 1;
            if (start != lastStep + 1)
                for (int s = 0; s < f.maskCount; ++s)
                    c.rem[s] = 0;
        }
        if (f.mode == RenderUnshaded) {
            if (!unshadedSlices(c, first, w.m1, w.m2, start, b))
                return false;
        } else {
            for (int64_t n = start; n < b; ++n) {
                int64_t pm, p1, p2, cm, a1, a2;
                stepPosition(n - 1, pm, p1, p2);
                stepPosition(n, cm, a1, a2);
                step(c, pm, p1, p2, cm, a1, a2, true, 1.0f);
                if (c.done)
                    return false;
            }
        }
        lastStep = b - 1;
        return true;
    });
    if (!whole || c.done)
        return;
    // Exit phase from the last whole slice before the end.
    int64_t from, a1, a2;
    stepPosition(steps - 1, from, a1, a2);
    exitFrom(from, a1, a2, steps > 0);
}

// ---- slab and plane modes ------------------------------------------------------------------

// Leaf value ranges for skipping slab samples exactly: only for maximum and minimum, with the
// octree in use and no removed voxels in any mask (the leaves' ranges count removed voxels as 0,
// while a sample next to a removed voxel still blends its stored value).
struct SlabBounds {
    const uint16_t *leaves = nullptr; // pairs {minimum, maximum}
    int64_t n1 = 0, n2 = 0, n3 = 0;   // voxel counts along the minor axes and the major axis
    int64_t stride1 = 0, stride2 = 0, stride3 = 0;
    // The nodes two levels above the leaves (16 voxels a side), or none.
    const uint16_t *nodes2 = nullptr;
    int64_t nodeStride1 = 0, nodeStride2 = 0, nodeStride3 = 0;
};

SlabBounds slabBounds(const CastContext &c, int mode)
{
    const RayCastFrame &f = c.f;
    SlabBounds b;
    if ((mode != RenderMaximum && mode != RenderMinimum) || !f.nodeTree || !f.octree || f.octree->border < 1 ||
        !f.octree->levelNodes || !f.octree->levelNodes[0])
        return b;
    for (int s = 0; s < f.maskCount; ++s)
        if (f.bits[s] || f.masks[s]->bitmap)
            return b;
    const int32_t *g = f.octree->gridSizes[0];
    const int64_t strides[3] = {1, g[0], int64_t(g[0]) * g[1]};
    const int counts[3] = {f.volume->countX, f.volume->countY, f.volume->countZ};
    const Ray &r = c.ray;
    b.leaves = f.octree->levelNodes[0];
    b.n1 = counts[r.axes[0]];
    b.n2 = counts[r.axes[1]];
    b.n3 = counts[r.axes[2]];
    b.stride1 = strides[r.axes[0]];
    b.stride2 = strides[r.axes[1]];
    b.stride3 = strides[r.axes[2]];
    if (f.octree->levels > 2 && f.octree->levelNodes[2]) {
        const int32_t *g2 = f.octree->gridSizes[2];
        const int64_t strides2[3] = {1, g2[0], int64_t(g2[0]) * g2[1]};
        b.nodes2 = f.octree->levelNodes[2];
        b.nodeStride1 = strides2[r.axes[0]];
        b.nodeStride2 = strides2[r.axes[1]];
        b.nodeStride3 = strides2[r.axes[2]];
    }
    return b;
}

// The ray's steps n = 0 .. count - 1 through slices first + n u, for the vector kernel.
StepBlock slabSteps(const CastContext &c, int64_t first, int64_t m1, int64_t m2, int64_t count)
{
    const Ray &r = c.ray;
    return StepBlock{c.f.data,     r.t32[0],      r.t32[1],        r.t32[2], int32_t(m1), int32_t(m2),
                     int32_t(r.s1), int32_t(r.s2), int32_t(first), r.u,      int(count)};
}

// The whole slices of a maximum (or minimum) projection with node value ranges: steps n sample
// slice first + n u at minors m1 + n s1, m2 + n s2. A node's value range (leaves and the nodes
// above them, with the octree's border) bounds every bilinear sample whose slice and first
// corner lie in it; a sample that cannot pass the value so far leaves the maximum or minimum as
// it is. The steps go in pieces that stay in one layer of nodes along the major axis; a piece
// whose first and last step lie in the same node and inside the volume (the minor coordinates
// move monotonically) is tested once, first against its node two levels up, then in pieces of
// leaves. No mask has removed voxels here. Once the value reaches stop (at least it for the
// maximum, at most it for the minimum) the later pieces are left unsampled.
template <bool maximum>
void slabLeafSteps(const CastContext &c, const SlabBounds &bounds, int64_t first, int64_t m1, int64_t m2,
                   int64_t count, int64_t stop, int64_t &value)
{
    const Ray &r = c.ray;
    const uint8_t *data = c.f.data;
    const int64_t *t0 = r.t[0], *t1 = r.t[1], *t2 = r.t[2];
    const int64_t s1 = r.s1, s2 = r.s2;
    const int u = r.u;
    const uint64_t n1 = uint64_t(bounds.n1), n2 = uint64_t(bounds.n2), n3 = uint64_t(bounds.n3);
    auto inside = [&](int64_t i1, int64_t i2, int64_t k) {
        return uint64_t(i1) < n1 && uint64_t(i2) < n2 && uint64_t(k) < n3;
    };
    auto leafAt = [&](int64_t i1, int64_t i2, int64_t k) {
        return bounds.leaves +
               2 * ((i1 >> 2) * bounds.stride1 + (i2 >> 2) * bounds.stride2 + (k >> 2) * bounds.stride3);
    };
    auto passes = [&](const uint16_t *node) { return maximum ? node[1] > value : node[0] < value; };
    auto take = [&](int64_t k, int64_t a1, int64_t a2) {
        const int i1 = int(a1 >> 15), i2 = int(a2 >> 15);
        const uint8_t *base = data + t2[k];
        const int64_t x0 = t0[i1], x1 = t0[i1 + 1], y0 = t1[i2], y1 = t1[i2 + 1];
        const int v = bilinearCorners(*reinterpret_cast<const uint16_t *>(base + x0 + y0),
                                      *reinterpret_cast<const uint16_t *>(base + x1 + y0),
                                      *reinterpret_cast<const uint16_t *>(base + x0 + y1),
                                      *reinterpret_cast<const uint16_t *>(base + x1 + y1), a1 & 0x7fff, a2 & 0x7fff);
        value = maximum ? std::max<int64_t>(value, v) : std::min<int64_t>(value, v);
    };
    // Cuts steps [n, end), (k, a1, a2) being step n's position, into pieces that stay in one
    // layer of nodes 2^shift slices thick: f(n, pieceCount, k, a1, a2, one), one telling that the
    // whole piece lies in one such node inside the volume; the cut ends early once f returns false.
    auto cut = [&](auto shift, int64_t n, int64_t end, int64_t k, int64_t a1, int64_t a2, auto &&f) {
        constexpr int Shift = decltype(shift)::value;
        constexpr int64_t side = int64_t(1) << Shift;
        while (n < end) {
            const int64_t left = u > 0 ? side - (k & (side - 1)) : (k & (side - 1)) + 1;
            const int64_t pieceCount = std::min(end - n, left);
            const int64_t b1 = a1 + (pieceCount - 1) * s1, b2 = a2 + (pieceCount - 1) * s2;
            const int64_t i1 = a1 >> 15, i2 = a2 >> 15, j1 = b1 >> 15, j2 = b2 >> 15;
            const int64_t lastK = k + (pieceCount - 1) * u;
            const bool one = (i1 >> Shift) == (j1 >> Shift) && (i2 >> Shift) == (j2 >> Shift) && inside(i1, i2, k) &&
                             inside(j1, j2, lastK);
            if (!f(n, pieceCount, k, a1, a2, one))
                return;
            n += pieceCount;
            k = lastK + u;
            a1 = b1 + s1;
            a2 = b2 + s2;
        }
    };
    // Steps [n, end) in pieces of leaves, (k, a1, a2) being step n's position.
    auto leafSteps = [&](int64_t n, int64_t end, int64_t k, int64_t a1, int64_t a2) {
        cut(std::integral_constant<int, 2>(), n, end, k, a1, a2,
            [&](int64_t, int64_t pieceCount, int64_t k, int64_t a1, int64_t a2, bool one) {
                if (one) {
                    const uint16_t *leaf = leafAt(a1 >> 15, a2 >> 15, k);
                    for (int64_t q = 0; q < pieceCount && passes(leaf); ++q)
                        take(k + q * u, a1 + q * s1, a2 + q * s2);
                    return true;
                }
                for (int64_t q = 0; q < pieceCount; ++q) {
                    const int64_t kk = k + q * u, c1 = a1 + q * s1, c2 = a2 + q * s2;
                    const int64_t e1 = c1 >> 15, e2 = c2 >> 15;
                    if (inside(e1, e2, kk) && !passes(leafAt(e1, e2, kk)))
                        continue;
                    take(kk, c1, c2);
                }
                return true;
            });
    };
    // Where the CPU has the vector kernel it tests the leaves of eight steps at once.
    const bool vector = r.t32[0] != nullptr;
    const StepBlock ray = slabSteps(c, first, m1, m2, count);
    const LeafBounds leafBounds{bounds.leaves,          int32_t(bounds.n1),      int32_t(bounds.n2),
                                int32_t(bounds.n3),     int32_t(bounds.stride1), int32_t(bounds.stride2),
                                int32_t(bounds.stride3)};
    auto run = [&](int64_t n, int64_t end, int64_t k, int64_t a1, int64_t a2) {
        if (vector)
            value = rayStepsExtremeAvx2(ray, int(n), int(end), &leafBounds, maximum, int(value), c.f.slabAhead);
        else
            leafSteps(n, end, k, a1, a2);
    };
    if (!bounds.nodes2) {
        run(0, count, first, m1, m2);
        return;
    }
    // Pieces of up to 16 steps in one layer of nodes two levels up: f(n, pieceCount, k, a1, a2,
    // node), node being the piece's node when the whole piece lies in it inside the volume; they
    // end once f returns false.
    auto pieces = [&](auto &&f) {
        cut(std::integral_constant<int, 4>(), 0, count, first, m1, m2,
            [&](int64_t n, int64_t pieceCount, int64_t k, int64_t a1, int64_t a2, bool one) {
                return f(n, pieceCount, k, a1, a2,
                         one ? bounds.nodes2 + 2 * (((a1 >> 15) >> 4) * bounds.nodeStride1 +
                                                    ((a2 >> 15) >> 4) * bounds.nodeStride2 +
                                                    (k >> 4) * bounds.nodeStride3)
                             : nullptr);
            });
    };
    // The maximum (minimum) does not depend on the order of the samples: the piece whose node
    // has the most extreme range goes first, so that the value it gives lets the other pieces
    // be skipped.
    int64_t best = -1, bestCount = 0, bestK = 0, best1 = 0, best2 = 0;
    int bestBound = maximum ? -1 : 65536;
    pieces([&](int64_t n, int64_t pieceCount, int64_t k, int64_t a1, int64_t a2, const uint16_t *node) {
        if (node && (maximum ? int(node[1]) > bestBound : int(node[0]) < bestBound)) {
            bestBound = maximum ? node[1] : node[0];
            best = n;
            bestCount = pieceCount;
            bestK = k;
            best1 = a1;
            best2 = a2;
        }
        return true;
    });
    auto reached = [&] { return maximum ? value >= stop : value <= stop; };
    if (best >= 0)
        run(best, best + bestCount, bestK, best1, best2);
    if (reached())
        return;
    // The pieces after the value reaches stop are not even cut.
    pieces([&](int64_t n, int64_t pieceCount, int64_t k, int64_t a1, int64_t a2, const uint16_t *node) {
        if (n != best && !(node && !passes(node)))
            run(n, n + pieceCount, k, a1, a2);
        return !reached();
    });
}

int sampleSlab(const CastContext &c, int s, int mode, int initial)
{
    const Ray &r = c.ray;
    SlabValue slab{mode, initial};
    int64_t slices = 0;
    const int64_t S = r.S, E = r.E;
    int64_t first = r.u > 0 ? (S + 0x7fff) >> 15 : S >> 15;
    int64_t ws = 0, we = 0;
    int startSample = -1, endSample = -1;
    int64_t m1 = r.c1, m2 = r.c2;
    if (S & 0x7fff) {
        ws = std::llabs(first * 32768 - S);
        startSample = removedAt(c, s, S, r.c1, r.c2) ? 0 : trilinearAt(c, S, r.c1, r.c2);
        m1 += ws * r.s1 >> 15;
        m2 += ws * r.s2 >> 15;
    }
    const int64_t endSlice = r.u > 0 ? (E + 0x7fff) >> 15 : E >> 15;
    if (E & 0x7fff) {
        we = r.u > 0 ? (E & 0x7fff) : 32768 - (E & 0x7fff);
        const int64_t e1 = minorAt(r.c1, S, E, r.u, r.s1), e2 = minorAt(r.c2, S, E, r.u, r.s2);
        endSample = removedAt(c, s, E, e1, e2) ? 0 : trilinearAt(c, E, e1, e2);
    }
    int64_t count = (endSlice - first) * r.u;
    if (count <= 0 && !(startSample >= 0 && endSample >= 0))
        count = 1;
    const SlabBounds bounds = slabBounds(c, mode);
    if (bounds.leaves) {
        // The leaves' value ranges let pieces that cannot pass the value so far be skipped. The
        // values at either end of the volume's range that draw alike count as one: the maximum
        // starts at the top of the lowest of them and ends once it reaches the highest (the
        // minimum the other way round); the pixel is the same.
        const RayCastFrame &f = c.f;
        const bool limits = f.slabLimits;
        if (mode == RenderMaximum) {
            if (limits)
                slab.value = std::max<int64_t>(slab.value, f.slabLowTop[s]);
            slabLeafSteps<true>(c, bounds, first, m1, m2, count, limits ? f.slabHighBottom[s] : 65536, slab.value);
        } else {
            if (limits)
                slab.value = std::min<int64_t>(slab.value, f.slabHighBottom[s]);
            slabLeafSteps<false>(c, bounds, first, m1, m2, count, limits ? f.slabLowTop[s] : -1, slab.value);
        }
        slices = std::max<int64_t>(count, 0);
    } else if (r.t32[0] && !c.f.bits[s] && mode != RenderAverage) {
        // Without the leaves' ranges the vector kernel samples every step.
        slab.value = rayStepsExtremeAvx2(slabSteps(c, first, m1, m2, count), 0, int(count), nullptr,
                                         mode == RenderMaximum, int(slab.value), c.f.slabAhead);
    } else {
        for (int64_t n = 0; n < count; ++n) {
            const int64_t k = first + n * r.u;
            const int64_t a1 = m1 + n * r.s1, a2 = m2 + n * r.s2;
            slices += 1;
            const int v = removedAt(c, s, k * 32768, a1, a2) ? 0 : bilinearAt(c, int(k), a1, a2);
            slab.take(v);
            slab.sum += v;
        }
    }
    return slab.finish(slices, ws, we, startSample, endSample);
}

// Whether stored values a and b draw a mask's slab pixel alike in compositeMaskSamples(): the
// same opacity bits and, unless the opacity is zero (which blends nothing of a finite colour),
// the same colour bits.
bool drawAlike(const MaskLayer *m, int a, int b)
{
    if (std::memcmp(&m->opacity[a + 1], &m->opacity[b + 1], sizeof(float)) != 0)
        return false;
    const float *ca = m->material[a + 1][0] + 1, *cb = m->material[b + 1][0] + 1;
    if (m->opacity[a + 1] == 0.0f)
        return std::all_of(ca, ca + 3, [](float v) { return std::isfinite(v); }) &&
               std::all_of(cb, cb + 3, [](float v) { return std::isfinite(v); });
    return std::memcmp(ca, cb, 3 * sizeof(float)) == 0;
}

void compositeMaskSamples(CastContext &c, const int *values)
{
    const RayCastFrame &f = c.f;
    for (int s = f.maskCount - 1; s >= 0; --s) {
        if (f.hidden[s])
            continue;
        const int v = std::max(0, std::min(65535, values[s]));
        const MaskLayer *m = f.masks[s];
        const float a = (1 - c.acc[0]) * m->opacity[v + 1];
        c.acc[0] += a;
        c.acc[1] += a * m->material[v + 1][0][1];
        c.acc[2] += a * m->material[v + 1][0][2];
        c.acc[3] += a * m->material[v + 1][0][3];
    }
}

} // namespace

// ---- rays ----------------------------------------------------------------------------------

void eyeRay(const RayCastFrame &f, double ex, double ey, double origin[3], double direction[3])
{
    Vector4d eo, ed, o, d;
    if (f.projectionType == ProjectionPerspective) {
        eo = Vector4d{0, 0, 0, 1};
        ed = Vector4d{ex, ey, f.nearDistance, 0};
    } else {
        eo = Vector4d{ex, ey, 0, 1};
        ed = Vector4d{0, 0, 1, 0};
    }
    matrixMapVector4(&o, &f.eyeToVoxel, &eo);
    matrixMapVector4(&d, &f.eyeToVoxel, &ed);
    origin[0] = o.x;
    origin[1] = o.y;
    origin[2] = o.z;
    direction[0] = d.x;
    direction[1] = d.y;
    direction[2] = d.z;
}

bool pixelRay(const RayCastFrame &f, int x, int y, double origin[3], double direction[3])
{
    const double ex = f.x0 + x * f.dx, ey = f.y0 + y * f.dy;
    Vector4d o;
    if (f.curve) {
        const float *c = f.curve + 9 * x;
        const double t[3] = {c[3], c[4], c[5]}, m[3] = {c[6], c[7], c[8]};
        const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        if (!(tl > 0) || !std::isfinite(tl))
            return false;
        if (f.curveDepth > 0) {
            const double a = 180 * ey * f.curveScale / tl;
            if (std::fabs(a) > f.curveDepth)
                return false;
            const double rad = a * 3.14159265358979323846 / 180;
            for (int k = 0; k < 3; ++k) {
                origin[k] = c[k];
                direction[k] = std::cos(rad) * m[k] + std::sin(rad) * t[k] / tl;
            }
            return true;
        }
        double q[3];
        for (int k = 0; k < 3; ++k)
            q[k] = c[k] + ey * f.curveScale * t[k];
        if (f.projectionType == ProjectionOrthographic) {
            for (int k = 0; k < 3; ++k) {
                origin[k] = q[k];
                direction[k] = m[k];
            }
        } else {
            const Vector4d eye{0, 0, 0, 1};
            matrixMapVector4(&o, &f.eyeToVoxel, &eye);
            origin[0] = o.x;
            origin[1] = o.y;
            origin[2] = o.z;
            for (int k = 0; k < 3; ++k)
                direction[k] = q[k] - origin[k];
        }
        return true;
    }
    eyeRay(f, ex, ey, origin, direction);
    return true;
}

bool rayClipRange(const RayCastFrame &f, const double origin[3], const double direction[3], double *entryOut,
                  double *exitOut)
{
    const double inverse[3] = {1.0 / direction[0], 1.0 / direction[1], 1.0 / direction[2]};
    const double last[3] = {double(f.volume->countX - 1), double(f.volume->countY - 1), double(f.volume->countZ - 1)};
    double entry, exit;
    rayBoxRange(origin, inverse, last, &entry, &exit);
    if (!(entry < exit))
        return false;
    for (int p = 0; p < f.clipCount; ++p) {
        const float *pl = f.clipPlanes + 4 * p;
        if (!clipPlaneNarrow(pl, pl[0] * direction[0] + pl[1] * direction[1] + pl[2] * direction[2], origin, entry,
                             exit))
            return false;
    }
    if (f.projectionType == ProjectionPerspective && !f.curve && entry < 0)
        entry = 0;
    // The section plane in ray parameters: eye z = 0 (orthographic) or the near plane.
    const double C = f.curve ? 0.0 : (f.projectionType == ProjectionPerspective ? 1.0 : 0.0);
    const bool plane = (f.options & OptionBitPlane) != 0;
    const double slack = plane ? planeSlack(direction) : 0.0;
    if (plane && entry > C + slack)
        return false;
    // A section plane just in front of the box samples on the plane, as one just inside does.
    if ((f.options & OptionBitCutDepth) && (entry < C || plane))
        entry = C;
    if (f.options & (OptionBitMaximum | OptionBitMinimum | OptionBitAverage)) {
        const double len = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                     direction[2] * direction[2]);
        if (len > 0) {
            entry = std::max(entry, double(f.depthNear) / len);
            exit = std::min(exit, double(f.depthFar) / len);
        }
    }
    if (plane && exit < entry && exit >= entry - slack)
        exit = entry;
    if (!(entry < exit) && !(plane && entry <= exit))
        return false;
    *entryOut = entry;
    *exitOut = exit;
    return true;
}

namespace {

void castRayCpu(const RayCastFrame &f, const float *recip, int x, int y, uint8_t *pixel)
{
    double o[3], d[3];
    if (!pixelRay(f, x, y, o, d))
        return;
    double entry, exit;
    if (!rayClipRange(f, o, d, &entry, &exit))
        return;
    if (f.depthBuffer) {
        const double depth = f.depthBuffer[int64_t(y) * f.depthWidth + x];
        const double limit = depth / (f.projectionType == ProjectionPerspective ? f.nearDistance : 1.0);
        exit = std::min(exit, limit);
    }
    const bool plane = f.mode == RenderPlane;
    if (!(exit > entry) && !(plane && exit >= entry))
        return;
    double P[3], delta[3];
    for (int k = 0; k < 3; ++k) {
        P[k] = o[k] + entry * d[k];
        delta[k] = (exit - entry) * d[k];
    }
    const double ax = std::fabs(delta[0]), ay = std::fabs(delta[1]), az = std::fabs(delta[2]);
    const int major = ax >= ay ? (ax >= az ? 0 : 2) : (ay >= az ? 1 : 2);
    CastContext c{f, recip, {}, {0, 0, 0, 0}, {}, false};
    Ray &r = c.ray;
    static const int minors[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    r.axes[0] = minors[major][0];
    r.axes[1] = minors[major][1];
    r.axes[2] = major;
    for (int k = 0; k < 3; ++k) {
        r.t[k] = f.table[r.axes[k]];
        r.t32[k] = f.table32[r.axes[k]];
    }
    for (int s = 0; s < f.maskCount; ++s)
        if (f.bits[s]) {
            const int64_t *bt[3] = {f.bits[s]->xTable, f.bits[s]->yTable, f.bits[s]->zTable};
            for (int k = 0; k < 3; ++k)
                r.bt[s][k] = bt[r.axes[k]];
        }
    const double dm = delta[major];
    const double adm = std::fabs(dm);
    r.u = dm > 0 ? 1 : -1;
    r.s1 = adm > 0 ? int64_t(delta[r.axes[0]] / adm * 32768) : 0;
    r.s2 = adm > 0 ? int64_t(delta[r.axes[1]] / adm * 32768) : 0;
    r.S = toFixed(P[major]);
    r.c1 = toFixed(P[r.axes[0]]);
    r.c2 = toFixed(P[r.axes[1]]);
    r.E = toFixed(P[major] + dm + (dm >= 0 ? 0.0000005 : -0.0000005));
    int values[MaxMasks];
    if (plane) {
        for (int s = f.maskCount - 1; s >= 0; --s)
            values[s] = (f.hidden[s] || removedAt(c, s, r.S, r.c1, r.c2)) ? 0 : trilinearAt(c, r.S, r.c1, r.c2);
        compositeMaskSamples(c, values);
        writePixel(pixel, c.acc);
        return;
    }
    if (f.mode == RenderMaximum || f.mode == RenderMinimum || f.mode == RenderAverage) {
        const int initial = f.mode == RenderMaximum ? -1 : (f.mode == RenderMinimum ? 65535 : 0);
        for (int s = f.maskCount - 1; s >= 0; --s)
            values[s] = f.hidden[s] ? 0 : sampleSlab(c, s, f.mode, initial);
        compositeMaskSamples(c, values);
        writePixel(pixel, c.acc);
        return;
    }
    if (f.mode == RenderShaded || f.mode == RenderShadedLevel) {
        float v[3] = {float(r.s1) / 32768.0f, float(r.s2) / 32768.0f, float(r.u)};
        normalise3(v);
        std::copy(v, v + 3, r.view);
        const float *l = f.light;
        const float ordered[3] = {l[r.axes[0]], l[r.axes[1]], l[r.axes[2]]};
        std::copy(ordered, ordered + 3, r.light);
        std::copy(ordered, ordered + 3, r.lightPos);
    }
    castComposite(c);
    for (int k = 0; k < 4; ++k)
        c.acc[k] = std::min(1.0f, c.acc[k]);
    writePixel(pixel, c.acc);
}

struct CastJob {
    const RayCastFrame *frame;
    const float *recip;
    int left, right; // columns
    int top;         // first row of the range
};

constexpr int RowGroup = 8;

void castRaysTask(ParallelTask *task)
{
    const CastJob *job = static_cast<const CastJob *>(task->userData);
    const RayCastFrame &f = *job->frame;
    RenderScene *scene = f.scene;
    for (int64_t band = task->first; band <= task->last; band += 128) {
        const int64_t bandEnd = std::min<int64_t>(task->last, band + 127);
        for (int run = job->left; run <= job->right; run += 32) {
            const int runEnd = std::min(job->right, run + 31);
            // Neighbouring rays read mostly the same voxels: a few rows are cast column by
            // column so that a ray finds the voxels of its neighbours above and to the left
            // still in the cache.
            // Pixels outside the hit rectangle have rays that miss the volume.
            const int xFrom = f.hitRectangle ? std::max(run, f.hitLeft) : run;
            const int xTo = f.hitRectangle ? std::min(runEnd, f.hitRight) : runEnd;
            for (int64_t group = band; group <= bandEnd; group += RowGroup) {
                const int64_t groupEnd = std::min<int64_t>(bandEnd, group + RowGroup - 1);
                const int64_t yFrom = f.hitRectangle ? std::max<int64_t>(group, f.hitTop) : group;
                const int64_t yTo = f.hitRectangle ? std::min<int64_t>(groupEnd, f.hitBottom) : groupEnd;
                for (int x = xFrom; x <= xTo; ++x)
                    for (int64_t y = yFrom; y <= yTo; ++y) {
                        if (f.changedPixels) {
                            const int64_t bit = y * f.passWidth + x;
                            if (!((f.changedPixels[bit >> 5] >> (bit & 31)) & 1u))
                                continue;
                        }
                        castRayCpu(f, job->recip, x, int(y), f.image + y * f.bytesPerLine + 4 * int64_t(x));
                    }
                if (scene->cancelCallback && scene->cancelCallback(scene->cancelUserData))
                    return;
            }
        }
    }
}

} // namespace

void rayFrameSetMasks(RayCastFrame &f, SceneLayer *layer)
{
    f.maskCount = layer->maskCount;
    for (int s = 0; s < layer->maskCount; ++s) {
        const MaskLayer *m = layer->masks[s];
        f.masks[s] = m;
        f.bits[s] = m->bitmap && m->cpuBitmapCopy.words ? &m->cpuBitmapCopy : nullptr;
        f.hidden[s] = m->flags & MaskFlagHidden;
    }
    f.octree = layer->maskCount > 0 ? layer->masks[0]->octree : nullptr;
    f.levels = f.octree ? f.octree->levels : 0;
    if (!f.octree || (f.options & OptionBitNoOctrees))
        f.nodeTree = nullptr;
    else if (layer->maskCount < 2)
        f.nodeTree = layer->masks[0]->nodeTree;
    else
        f.nodeTree = layer->combinedNodeTreeValid ? layer->combinedNodeTree : nullptr;
}

void rayFrameSetSlabLimits(RayCastFrame &f)
{
    f.slabLimits = false;
    const MinMaxOctree *o = f.octree;
    if ((f.mode != RenderMaximum && f.mode != RenderMinimum) || !f.nodeTree || !o || o->levels < 1 ||
        !o->levelNodes || !o->levelNodes[o->levels - 1])
        return;
    // The octree's top nodes hold the volume's value range: every sample lies in it.
    const int32_t *g = o->gridSizes[o->levels - 1];
    const int64_t nodes = int64_t(g[0]) * g[1] * g[2];
    const uint16_t *top = o->levelNodes[o->levels - 1];
    int lowest = 65535, highest = 0;
    for (int64_t i = 0; i < nodes; ++i) {
        lowest = std::min<int>(lowest, top[2 * i]);
        highest = std::max<int>(highest, top[2 * i + 1]);
    }
    if (nodes <= 0 || lowest > highest)
        return;
    for (int s = 0; s < f.maskCount; ++s) {
        if (f.hidden[s])
            continue;
        const MaskLayer *m = f.masks[s];
        // Either end's scan stops where the other's did, so that a frame reads each entry at
        // most once; a higher bottom only ends fewer rays early.
        int low = lowest, high = highest;
        while (low < highest && drawAlike(m, lowest, low + 1))
            ++low;
        while (high > low && drawAlike(m, highest, high - 1))
            --high;
        f.slabLowTop[s] = low;
        f.slabHighBottom[s] = high;
    }
    f.slabLimits = true;
}

void rayFrameSetSlabAhead(RayCastFrame &f)
{
    // A pixel's step in voxels along the image's rows and columns: where neighbouring rays lie
    // less than a voxel apart they read mostly the rows their neighbours just read.
    Vector4d ex{f.dx, 0, 0, 0}, ey{0, f.dy, 0, 0}, vx, vy;
    matrixMapVector4(&vx, &f.eyeToVoxel, &ex);
    matrixMapVector4(&vy, &f.eyeToVoxel, &ey);
    const double sx = std::sqrt(vx.x * vx.x + vx.y * vx.y + vx.z * vx.z);
    const double sy = std::sqrt(vy.x * vy.x + vy.y * vy.y + vy.z * vy.z);
    f.slabAhead = f.projectionType != ProjectionOrthographic || f.curve || std::min(sx, sy) >= 1;
}

namespace {

// Down to the nodes of level 3, whose leaf masks are filled from their children's words.
void fillLeafMasks(const RayCastFrame &f, uint64_t *masks, int level, const int idx[3], int64_t word)
{
    const uint64_t entry = f.nodeTree[word];
    const unsigned cls = unsigned(entry >> 48);
    const int64_t block = word + int64_t(entry & 0xffffffffffffull) / 8;
    if (level == 3) {
        const int32_t *g = f.octree->gridSizes[3];
        uint64_t *out = masks + 8 * (idx[0] + int64_t(g[0]) * (idx[1] + int64_t(g[1]) * idx[2]));
        for (int c2 = 0; c2 < 8; ++c2) {
            if ((cls >> c2) & 1u)
                continue;
            if ((cls >> (8 + c2)) & 1u) {
                out[c2] = ~uint64_t(0);
                continue;
            }
            const uint64_t e2 = f.nodeTree[block + c2];
            const unsigned cls2 = unsigned(e2 >> 48);
            const int64_t block2 = block + c2 + int64_t(e2 & 0xffffffffffffull) / 8;
            uint64_t live = 0;
            for (int c1 = 0; c1 < 8; ++c1) {
                if ((cls2 >> c1) & 1u)
                    continue;
                const unsigned leaves = ((cls2 >> (8 + c1)) & 1u) ? 0u : unsigned(f.nodeTree[block2 + c1] >> 48) & 0xffu;
                live |= uint64_t(~leaves & 0xffu) << (8 * c1);
            }
            out[c2] = live;
        }
        return;
    }
    for (int c = 0; c < 8; ++c) {
        if ((cls >> c) & 1u)
            continue;
        const int kid[3] = {2 * idx[0] + (c & 1), 2 * idx[1] + ((c >> 1) & 1), 2 * idx[2] + ((c >> 2) & 1)};
        fillLeafMasks(f, masks, level - 1, kid, block + c);
    }
}

} // namespace

void rayFrameSetHitRectangle(RayCastFrame &f)
{
    f.hitRectangle = false;
    if (f.curve || !f.volume || (f.projectionType != ProjectionOrthographic && f.projectionType != ProjectionPerspective))
        return;
    if (!(f.dx != 0) || !(f.dy != 0) || !std::isfinite(f.dx) || !std::isfinite(f.dy))
        return;
    Matrix4x4d view;
    if (sceneGetLayerViewMatrix(f.scene, f.layer, &view) != EngineOk)
        return;
    const double n[3] = {double(f.volume->countX - 1), double(f.volume->countY - 1), double(f.volume->countZ - 1)};
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int c = 0; c < 8; ++c) {
        const Vector4d corner{(c & 1) ? n[0] : 0.0, (c & 2) ? n[1] : 0.0, (c & 4) ? n[2] : 0.0, 1.0};
        Vector4d e;
        matrixMapVector4(&e, &view, &corner);
        double p[2] = {e.x, e.y};
        if (f.projectionType == ProjectionPerspective) {
            // The ray of direction (x, y, n) meets the point where x = e.x n / e.z.
            if (!(e.z > 0))
                return;
            p[0] = e.x * f.nearDistance / e.z;
            p[1] = e.y * f.nearDistance / e.z;
        }
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    // Pixel index ranges of [lo, hi] along x and y.
    int range[2][2];
    const double origin[2] = {f.x0, f.y0}, size[2] = {f.dx, f.dy};
    for (int a = 0; a < 2; ++a) {
        const double i0 = (lo[a] - origin[a]) / size[a], i1 = (hi[a] - origin[a]) / size[a];
        const double first = std::floor(std::min(i0, i1)) - 2, last = std::ceil(std::max(i0, i1)) + 2;
        if (!std::isfinite(first) || !std::isfinite(last))
            return;
        range[a][0] = int(std::max(first, -1.0));
        range[a][1] = int(std::min(last, 2147483000.0));
    }
    f.hitLeft = range[0][0];
    f.hitRight = range[0][1];
    f.hitTop = range[1][0];
    f.hitBottom = range[1][1];
    f.hitRectangle = true;
}

int rayFrameZeroOpacityTop(const RayCastFrame &f)
{
    if (f.maskCount < 1)
        return -1;
    // The running sum at v + 1 covers stored values up to v.
    const float *sum = f.masks[0]->opacitySum;
    int top = -1;
    while (top < 65535 && sum[top + 2] == sum[1])
        ++top;
    return top;
}

namespace {

struct ZeroFaceBuild {
    const Volume *volume;
    ZeroFaceCache *cache;
    int top;
    int64_t rowWords; // words of one face row
};

// Bits of voxels x = -2 .. countX + 2 of row (y, z) at most top, bit x + 2; words words.
void zeroRow(const ZeroFaceBuild &b, int y, int z, uint64_t *row, int64_t words)
{
    const Volume *v = b.volume;
    const uint8_t *base = v->storage + v->offsetY[y] + v->offsetZ[z];
    const int64_t *ox = v->offsetX - 2;
    const int bits = v->countX + 5;
    const unsigned top = unsigned(b.top);
    int64_t w = 0;
    for (int p0 = 0; p0 < bits; p0 += 64, ++w) {
        const int n = std::min(64, bits - p0);
        uint64_t word = 0;
        for (int k = 0; k < n; ++k)
            word |= uint64_t(*reinterpret_cast<const uint16_t *>(base + ox[p0 + k]) <= top) << k;
        row[w] = word;
    }
    for (; w < words; ++w)
        row[w] = 0;
}

// Bit p of the result: bits p and p + 1 of row both set.
inline uint64_t pairWord(const uint64_t *row, int64_t i)
{
    return row[i] & ((row[i] >> 1) | (row[i + 1] << 63));
}

// Slices z of the task's range: each voxel row of slices z and z + 1 is classified once per
// slice pair, the lower slice's rows being kept from the step before.
void zeroFacesTask(ParallelTask *task)
{
    const ZeroFaceBuild &b = *static_cast<const ZeroFaceBuild *>(task->userData);
    const Volume *v = b.volume;
    const ZeroFaceCache &c = *b.cache;
    const int64_t words = b.rowWords + 1;
    const int rows = v->countY + 5; // y = -2 .. countY + 2
    std::vector<uint64_t> planes(2 * size_t(rows) * size_t(words));
    uint64_t *lower = planes.data(), *upper = lower + rows * words;
    auto fill = [&](uint64_t *plane, int z) {
        for (int y = -2; y <= v->countY + 2; ++y)
            zeroRow(b, y, z, plane + (y + 2) * words, words);
    };
    fill(lower, int(task->first));
    for (int64_t z = task->first; z <= task->last; ++z) {
        fill(upper, int(z) + 1);
        for (int y = -2; y <= v->countY + 1; ++y) {
            const uint64_t *r00 = lower + (y + 2) * words, *r10 = r00 + words;
            const uint64_t *r01 = upper + (y + 2) * words, *r11 = r01 + words;
            const int64_t row = (int64_t(y) + 2) + (int64_t(v->countY) + 4) * (z + 2);
            uint64_t *fx = c.bits + row * b.rowWords;
            uint64_t *fy = fx + c.wordsPerAxis, *fz = fy + c.wordsPerAxis;
            for (int64_t i = 0; i < b.rowWords; ++i) {
                fx[i] = r00[i] & r10[i] & r01[i] & r11[i];
                fy[i] = pairWord(r00, i) & pairWord(r01, i);
                fz[i] = pairWord(r00, i) & pairWord(r10, i);
            }
        }
        std::swap(lower, upper);
    }
}

} // namespace

void rayFrameSetZeroFaces(RayCastFrame &f, MaskLayer *mask, WorkerPool *pool)
{
    const bool strict = f.mode == RenderUnshaded;
    const bool zeroFails = strict ? !(0.0f > f.threshold) : !(0.0f >= f.threshold);
    if (f.maskCount != 1 || f.hidden[0] || f.bits[0] || !(f.mode == RenderUnshaded || f.mode == RenderShaded) ||
        !f.octree || f.zeroOpacityTop < 0 || !zeroFails || !mask)
        return;
    const Volume *v = f.volume;
    ZeroFaceCache &c = mask->zeroFaces;
    if (!(c.bits && c.octree == f.octree && c.generation == f.octree->generation && c.storage == v->storage &&
          c.storedSlices == v->storedSlices && c.top == f.zeroOpacityTop)) {
        const bool askedBefore = c.askedOctree == f.octree && c.askedGeneration == f.octree->generation &&
                                 c.askedStorage == v->storage && c.askedStoredSlices == v->storedSlices &&
                                 c.askedTop == f.zeroOpacityTop;
        if (!askedBefore) {
            c.askedOctree = f.octree;
            c.askedGeneration = f.octree->generation;
            c.askedStorage = v->storage;
            c.askedStoredSlices = v->storedSlices;
            c.askedTop = f.zeroOpacityTop;
            return;
        }
        std::free(c.bits);
        c.bits = nullptr;
        c.octree = nullptr;
        // Cells from -2 to count + 1 along each axis: the offset tables' guards cover the
        // corners of these, so any cell a sample may touch has a bit.
        const int64_t rowWords = (int64_t(v->countX) + 4 + 63) / 64;
        const int64_t W = rowWords * 64;
        const int64_t rows = (int64_t(v->countY) + 4) * (int64_t(v->countZ) + 4);
        c.wordsPerAxis = rowWords * rows;
        c.bits = static_cast<uint64_t *>(engineMalloc(3 * c.wordsPerAxis * 8));
        if (!c.bits)
            return;
        c.strides[0] = 1;
        c.strides[1] = W;
        c.strides[2] = W * (int64_t(v->countY) + 4);
        c.origin = 2 * (c.strides[0] + c.strides[1] + c.strides[2]);
        ZeroFaceBuild build{v, &c, f.zeroOpacityTop, rowWords};
        EngineStatus status = EngineOk;
        if (!pool) {
            ParallelTask task{&build, nullptr, -2, int64_t(v->countZ) + 1, 0, -1, 1, 0};
            zeroFacesTask(&task);
        } else {
            status = workerPoolParallelFor(pool, zeroFacesTask, -2, int64_t(v->countZ) + 1, &build, 1);
        }
        if (status != EngineOk) {
            std::free(c.bits);
            c.bits = nullptr;
            return;
        }
        c.octree = f.octree;
        c.generation = f.octree->generation;
        c.storage = v->storage;
        c.storedSlices = v->storedSlices;
        c.top = f.zeroOpacityTop;
    }
    for (int a = 0; a < 3; ++a) {
        f.zeroFaces[a] = c.bits + a * c.wordsPerAxis;
        f.zeroFaceStrides[a] = c.strides[a];
    }
    f.zeroFaceOrigin = c.origin;
}

int32_t *rayFrameSetSimd(RayCastFrame &f)
{
    constexpr int TablePadding = 16;
    f.table32[0] = f.table32[1] = f.table32[2] = nullptr;
    f.simdFaces = false;
    if (!f.volume || !f.data || !rayCastSimdEnabled())
        return nullptr;
    const int counts[3] = {f.volume->countX, f.volume->countY, f.volume->countZ};
    // Fixed-point positions (count << 15) and every offset sum must fit 31 bits.
    int64_t total = 0, entries = 0;
    for (int a = 0; a < 3; ++a) {
        if (counts[a] >= 16384)
            return nullptr;
        int64_t top = 0;
        for (int i = -OffsetGuards; i < counts[a] + OffsetGuards; ++i) {
            if (f.table[a][i] < 0)
                return nullptr;
            top = std::max(top, f.table[a][i]);
        }
        total += top;
        entries += counts[a] + 2 * OffsetGuards + TablePadding;
    }
    if (total + 16 >= (int64_t(1) << 31))
        return nullptr;
    // The kernels read up to nine entries from a step's index on: padding after the guards.
    int32_t *tables = static_cast<int32_t *>(engineCalloc(entries, 4));
    if (!tables)
        return nullptr;
    int32_t *out = tables;
    for (int a = 0; a < 3; ++a) {
        for (int i = -OffsetGuards; i < counts[a] + OffsetGuards; ++i)
            out[i + OffsetGuards] = int32_t(f.table[a][i]);
        f.table32[a] = out + OffsetGuards;
        out += counts[a] + 2 * OffsetGuards + TablePadding;
    }
    // Face bits of cells -2 .. count + 1 along each axis: the kernel's bit indices are 32-bit.
    if (f.zeroFaces[0]) {
        int64_t last = f.zeroFaceOrigin;
        for (int a = 0; a < 3; ++a)
            last += (counts[a] + 2) * f.zeroFaceStrides[a];
        f.simdFaces = last < (int64_t(1) << 31) && f.zeroFaceOrigin >= 0;
    }
    return tables;
}

uint64_t *rayFrameBuildLeafMasks(const RayCastFrame &f)
{
    if (!f.nodeTree || !f.octree || f.octree->levels < 4)
        return nullptr;
    const int32_t *g = f.octree->gridSizes[3];
    const int64_t nodes = int64_t(g[0]) * g[1] * g[2];
    // Eight words per node, then a byte per node (padded to whole words).
    uint64_t *masks = static_cast<uint64_t *>(engineCalloc(nodes * 8 + (nodes + 7) / 8, 8));
    if (!masks)
        return nullptr;
    const int root[3] = {0, 0, 0};
    fillLeafMasks(f, masks, f.octree->levels - 1, root, 0);
    uint8_t *classes = reinterpret_cast<uint8_t *>(masks + nodes * 8);
    for (int64_t i = 0; i < nodes; ++i) {
        uint64_t any = 0, all = ~uint64_t(0);
        for (int w = 0; w < 8; ++w) {
            any |= masks[8 * i + w];
            all &= masks[8 * i + w];
        }
        classes[i] = all == ~uint64_t(0) ? LeafNodeAllLive : (any ? LeafNodeMixed : LeafNodeNoneLive);
    }
    return masks;
}

EngineStatus sceneSetupRaysOrtho(RenderScene *scene, int layer, double scale, double offset, RayCastFrame *f)
{
    const double *P = scene->projection.data();
    const double W = scene->outputWidth * scale, H = scene->outputHeight * scale;
    if (P[0] == 0 || P[5] == 0)
        return EngineSingularMatrix;
    f->dx = 2 / W / P[0];
    f->dy = 2 / H / P[5];
    const double cx = -P[3] / P[0], cy = -P[7] / P[5];
    f->x0 = cx - W * f->dx / 2 + offset * f->dx;
    f->y0 = cy - H * f->dy / 2 + offset * f->dy;
    f->nearDistance = 0;
    f->projectionType = ProjectionOrthographic;
    (void)layer;
    return EngineOk;
}

EngineStatus sceneSetupRaysPerspective(RenderScene *scene, int layer, double scale, double offset,
                                       RayCastFrame *f)
{
    const double *P = scene->projection.data();
    const double W = scene->outputWidth * scale, H = scene->outputHeight * scale;
    const double n = P[11] / (-P[10] - 1), far = P[11] / (1 - P[10]);
    if (!(n > 0 && n < far) || P[0] == 0 || P[5] == 0)
        return EngineSingularMatrix;
    const double l = (-P[2] - 1) * n / P[0], r = (1 - P[2]) * n / P[0];
    const double b = (-P[6] - 1) * n / P[5], t = (1 - P[6]) * n / P[5];
    if (!(l < r) || !(b < t))
        return EngineSingularMatrix;
    f->dx = (r - l) / W;
    f->dy = (t - b) / H;
    f->x0 = (l + r) / 2 - W * f->dx / 2 + offset * f->dx;
    f->y0 = (b + t) / 2 - H * f->dy / 2 + offset * f->dy;
    f->nearDistance = n;
    f->projectionType = ProjectionPerspective;
    (void)layer;
    return EngineOk;
}

EngineStatus sceneSetupRays(RenderScene *scene, int layer, double scale, double offset, RayCastFrame *f)
{
    EngineStatus status = scene->projectionType == ProjectionOrthographic
                              ? sceneSetupRaysOrtho(scene, layer, scale, offset, f)
                              : sceneSetupRaysPerspective(scene, layer, scale, offset, f);
    if (status != EngineOk)
        return status;
    Matrix4x4d view;
    status = sceneGetLayerViewMatrix(scene, layer, &view);
    if (status != EngineOk)
        return status;
    f->eyeToVoxel = view;
    if (matrixInvert(&f->eyeToVoxel) != 0)
        return EngineSingularMatrix;
    return EngineOk;
}

EngineStatus sceneSetupLayerRays(RenderScene *scene, int layer, double scale, double offset, RayCastFrame *f)
{
    if (scene->projectionType != ProjectionOrthographic && scene->projectionType != ProjectionPerspective)
        return EngineNothingToDo;
    return sceneSetupRays(scene, layer, scale, offset, f);
}

EngineStatus sceneRenderLayerCpu(RenderScene *scene, int layerIndex, const int *rect)
{
    SceneLayer *layer = sceneLayer(scene, layerIndex);
    if (!layer || !layer->volume)
        return EngineNothingToDo;
    const Volume *v = layer->volume;
    if (!v->storage)
        return EngineNothingToDo;
    if (!scene->outputImage)
        return EngineNothingToDo;
    RayCastFrame f{};
    f.scene = scene;
    f.layer = layerIndex;
    f.volume = v;
    f.data = v->storage;
    f.table[0] = v->offsetX;
    f.table[1] = v->offsetY;
    f.table[2] = v->offsetZ;
    f.mode = scene->renderMode;
    f.samplingLevel = layerOwner(scene)->samplingLevel;
    f.options = scene->options;
    f.threshold = float(scene->opacityThreshold);
    f.saturation = float(scene->opacitySaturation);
    f.shadingCoefficient = scene->shadingCoefficient;
    const bool scaled = scene->scaledRendering && scene->scaleResampling.tableX;
    const double scale = scaled ? scene->renderScale : 1.0;
    EngineStatus status = sceneSetupLayerRays(scene, layerIndex, scale, 0.5, &f);
    if (status != EngineOk)
        return status;
    const int W = scene->outputWidth, H = scene->outputHeight;
    const int pw = scaled ? scene->scaleResampling.reducedWidth : W;
    const int ph = scaled ? scene->scaleResampling.reducedHeight : H;
    f.passWidth = pw;
    f.passHeight = ph;
    int left = 0, top = 0, right = W - 1, bottom = H - 1;
    if (rect) {
        left = rect[0] < 0 ? 0 : std::min(rect[0], W - 1);
        top = rect[1] < 0 ? 0 : std::min(rect[1], H - 1);
        right = rect[2] < 0 ? 0 : std::min(rect[2], W - 1);
        bottom = rect[3] < 0 ? 0 : std::min(rect[3], H - 1);
    }
    uint8_t *reduced = nullptr;
    if (scaled) {
        const SampleData *ex = tableEntries(scene->scaleResampling.tableX);
        const SampleData *ey = tableEntries(scene->scaleResampling.tableY);
        left = ex[left].first;
        right = ex[right].last;
        top = ey[top].first;
        bottom = ey[bottom].last;
        reduced = static_cast<uint8_t *>(engineCalloc(int64_t(pw) * ph, 4));
        if (!reduced)
            return EngineOutOfMemory;
        f.image = reduced;
        f.bytesPerLine = 4 * int64_t(pw);
        f.changedPixels = scene->changedPixelsScaled;
    } else {
        f.image = scene->outputImage;
        f.bytesPerLine = scene->outputBytesPerLine;
        f.changedPixels = scene->changedPixels;
    }
    // Input depth: eye-space depth per pass pixel.
    if (scene->inputDepth && (scene->options & OptionBitInputImages)) {
        f.depthBuffer = static_cast<float *>(engineMalloc(int64_t(pw) * ph * 4));
        if (!f.depthBuffer) {
            std::free(reduced);
            return EngineOutOfMemory;
        }
        f.depthWidth = pw;
        const double *P = scene->projection.data();
        double n, far;
        if (scene->projectionType == ProjectionOrthographic) {
            n = -(P[11] + 1) / P[10];
            far = -(P[11] - 1) / P[10];
        } else {
            n = P[11] / (-P[10] - 1);
            far = P[11] / (1 - P[10]);
        }
        for (int j = 0; j < ph; ++j) {
            const int sy = std::min(H - 1, int(((int64_t(j) * 2 + 1) * H * 16384) / ph >> 15));
            for (int i = 0; i < pw; ++i) {
                const int sx = std::min(W - 1, int(((int64_t(i) * 2 + 1) * W * 16384) / pw >> 15));
                const uint32_t colour =
                    *reinterpret_cast<const uint32_t *>(scene->outputImage + int64_t(sy) * scene->outputBytesPerLine + 4 * int64_t(sx));
                const double w = scene->inputDepth[int64_t(sy) * W + sx];
                double depth;
                if (colour == 0)
                    depth = engineInfinity();
                else if (scene->projectionType == ProjectionOrthographic)
                    depth = n + (far - n) * w;
                else
                    depth = far * n / (far - w * (far - n));
                f.depthBuffer[int64_t(j) * pw + i] = float(depth);
            }
        }
    }
    const float *recip = reciprocalTable();
    if (scene->options & OptionBitCurved) {
        f.curve = sceneSampleCurve(scene, layerIndex, f.x0, f.dx, pw, &f.curveScale);
        if (!f.curve) {
            std::free(reduced);
            std::free(f.depthBuffer);
            return EngineOutOfMemory;
        }
        f.curveDepth = (scene->options & OptionBitPlane) ? 0.0f : scene->curveDepth;
    }
    if (scene->clipCount > 0) {
        f.clipPlanes = sceneGetLayerClipPlanes(scene, layerIndex);
        if (!f.clipPlanes) {
            std::free(reduced);
            std::free(f.depthBuffer);
            std::free(f.curve);
            return EngineOutOfMemory;
        }
        f.clipCount = scene->clipCount;
    }
    const double ratio = sceneGetLayerScaleRatio(scene, 0, layerIndex);
    f.depthNear = float(scene->depthNear * ratio);
    f.depthFar = float(scene->depthFar * ratio);
    f.lightType = scene->lightType;
    if (f.mode == RenderShaded || f.mode == RenderShadedLevel) {
        if (f.curve) {
            std::copy(scene->light, scene->light + 3, f.light);
        } else if (scene->lightType == LightDirectional) {
            Matrix4x4d inverse = scene->modelView;
            if (matrixInvert(&inverse) != 0) {
                std::free(reduced);
                std::free(f.depthBuffer);
                std::free(f.curve);
                std::free(f.clipPlanes);
                return EngineSingularMatrix;
            }
            // Model units to this layer's voxels: the inverse of the layer's voxel matrix.
            Matrix4x4d voxel;
            sceneGetLayerVoxelMatrix(scene, layerIndex, &voxel);
            matrixInvert(&voxel);
            Vector4d l{scene->light[0], scene->light[1], scene->light[2], 0}, m, vx;
            matrixMapVector4(&m, &inverse, &l);
            matrixMapVector4(&vx, &voxel, &m);
            float lv[3] = {float(vx.x), float(vx.y), float(vx.z)};
            normalise3(lv);
            std::copy(lv, lv + 3, f.light);
        } else if (scene->lightType == LightPositional) {
            Vector4d l{scene->light[0], scene->light[1], scene->light[2], 1}, m;
            matrixMapVector4(&m, &f.eyeToVoxel, &l);
            f.light[0] = float(m.x);
            f.light[1] = float(m.y);
            f.light[2] = float(m.z);
        }
    }
    rayFrameSetMasks(f, layer);
    rayFrameSetSlabLimits(f);
    rayFrameSetSlabAhead(f);
    f.zeroOpacityTop = rayFrameZeroOpacityTop(f);
    rayFrameSetZeroFaces(f, layer->maskCount > 0 ? layer->masks[0] : nullptr, scene->workerPool);
    rayFrameSetHitRectangle(f);
    uint64_t *leafMasks = rayFrameBuildLeafMasks(f);
    f.leafMasks = leafMasks;
    int32_t *tables32 = rayFrameSetSimd(f);
    const int rows = bottom - top + 1;
    CastJob job{&f, recip, left, right, top};
    status = EngineOk;
    if (rows > 0 && right >= left) {
        WorkerPool *pool = scene->workerPool;
        const int threads = workerPoolThreadCount(pool);
        const int k = std::min(rows, std::max(64, std::min(256, threads)));
        if (!pool || rows < 2) {
            ParallelTask task{&job, nullptr, top, bottom, 0, -1, 1, 0};
            castRaysTask(&task);
        } else {
            // k tasks of rows / k rows each: the chunk count follows from the pool's rule with
            // k requested chunks.
            status = workerPoolParallelFor(pool, castRaysTask, top, bottom, &job, k);
        }
    }
    std::free(leafMasks);
    std::free(tables32);
    std::free(f.depthBuffer);
    std::free(f.curve);
    std::free(f.clipPlanes);
    if (status == EngineOk && scene->cancelCallback && scene->cancelCallback(scene->cancelUserData))
        status = EngineCancelled;
    if (status == EngineOk && reduced)
        status = workerPoolUpscaleImage(scene->workerPool, scene->cancelCallback, scene->cancelUserData,
                                        &scene->scaleResampling, reduced, scene->outputImage);
    std::free(reduced);
    return status;
}
