#include "engine/PlaneSlabFrame.h"

#include "engine/RayCastFrame.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

constexpr uint32_t SlabBits = OptionBitMaximum | OptionBitMinimum | OptionBitAverage;

inline int32_t toFixed(double v) { return int32_t(v * 32768.0); }

// The caster's range of the ray from o inside the box, the clip planes and the slab; false when
// it draws nothing there.
bool slabRange(const PlaneLayer &L, const PlaneSlabLayer &S, bool cutDepth, const double o[3], double *entryOut,
               double *exitOut)
{
    double entry, exit;
    rayBoxRange(o, L.inverse, L.last, &entry, &exit);
    if (!(entry < exit))
        return false;
    if (!clipNarrow(L, o, entry, exit))
        return false;
    if (cutDepth && entry < 0.0)
        entry = 0.0;
    if (S.depthClip) {
        entry = std::max(entry, S.nearT);
        exit = std::min(exit, S.farT);
    }
    if (!(entry < exit))
        return false;
    *entryOut = entry;
    *exitOut = exit;
    return true;
}

// The ray of a pixel from its start o, as castRayCpu sets it up. The terms that depend on the
// range's length only are kept in span for the next ray of the same length.
void slabRay(const PlaneLayer &L, const double o[3], double entry, double exit, PlaneSlabSpan &span,
             PlaneSlabRay &r)
{
    const double *d = L.direction;
    const double length = exit - entry;
    if (!(length == span.span) || std::signbit(length) != std::signbit(span.span)) {
        span.span = length;
        for (int k = 0; k < 3; ++k)
            span.delta[k] = length * d[k];
        const double *delta = span.delta;
        const double ax = std::fabs(delta[0]), ay = std::fabs(delta[1]), az = std::fabs(delta[2]);
        const int major = ax >= ay ? (ax >= az ? 0 : 2) : (ay >= az ? 1 : 2);
        static const int minors[3][2] = {{1, 2}, {2, 0}, {0, 1}};
        span.axes[0] = int8_t(minors[major][0]);
        span.axes[1] = int8_t(minors[major][1]);
        span.axes[2] = int8_t(major);
        const double adm = std::fabs(delta[major]);
        span.u = delta[major] > 0 ? 1 : -1;
        span.s1 = adm > 0 ? int32_t(int64_t(delta[span.axes[0]] / adm * 32768)) : 0;
        span.s2 = adm > 0 ? int32_t(int64_t(delta[span.axes[1]] / adm * 32768)) : 0;
    }
    const int M = span.axes[2];
    const double dm = span.delta[M];
    std::copy(span.axes, span.axes + 3, r.axes);
    r.u = span.u;
    r.s1 = span.s1;
    r.s2 = span.s2;
    const double PM = o[M] + entry * d[M];
    r.S = toFixed(PM);
    r.c1 = toFixed(o[r.axes[0]] + entry * d[r.axes[0]]);
    r.c2 = toFixed(o[r.axes[1]] + entry * d[r.axes[1]]);
    r.E = toFixed(PM + dm + (dm >= 0 ? 0.0000005 : -0.0000005));
}

// One ray's slab value, sample for sample as the caster takes it. Every whole slice is sampled
// in turn: the maximum or minimum is the one the caster's vector kernel finds, which measured
// slower than this loop on rays of one pixel each.
int slabPixel(const PlaneSlabFrame &F, const PlaneSlabLayer &SL, const PlaneSlabRay &r)
{
    const PlaneLayer &L = *SL.plane;
    const int64_t *T[3] = {L.X, L.Y, L.Z};
    const int axes[3] = {r.axes[0], r.axes[1], r.axes[2]};
    return slabSegmentValue(L.data, T, axes, r.S, r.E, r.u, r.c1, r.c2, r.s1, r.s2, F.mode,
                            [](const int32_t *) { return false; });
}

// One slice of a run (see slabRun): its samples folded into acc, from the slice's voxel rows
// along the moving axis either side of the still axis' position (row1 only when the fraction fb
// between them is not zero).
struct RunSlice {
    int mode;
    int n, m;                        // rays, voxels of the rows
    int32_t fb;
    const int32_t *index, *fraction; // per ray: its voxel in the rows, and the fraction after it
    int32_t *g, *acc;
};

inline void foldValue(int mode, int32_t &acc, int32_t value)
{
    if (mode == RenderMaximum)
        acc = std::max(acc, value);
    else if (mode == RenderMinimum)
        acc = std::min(acc, value);
    else
        acc += value;
}

void foldSliceScalar(const RunSlice &r, const int32_t *row0, const int32_t *row1)
{
    // Products below 2^31: values below 2^16, fractions below 2^15.
    for (int k = 0; k < r.m; ++k)
        r.g[k] = r.fb ? 32768 * row0[k] + r.fb * (row1[k] - row0[k]) : 32768 * row0[k];
    for (int i = 0; i < r.n; ++i) {
        const int64_t g0 = r.g[r.index[i]], g1 = r.g[r.index[i] + 1];
        foldValue(r.mode, r.acc[i], int32_t((32768 * g0 + r.fraction[i] * (g1 - g0)) >> 30));
    }
}

// Four samples (2^15 g0 + f (g1 - g0)) >> 30 of a slice's row.
__attribute__((target("avx2"))) inline __m128i fourSamples(__m128i g0, __m128i g1, __m128i f)
{
    const __m256d t =
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(g0), _mm256_set1_pd(32768.0)),
                      _mm256_mul_pd(_mm256_cvtepi32_pd(f), _mm256_cvtepi32_pd(_mm_sub_epi32(g1, g0))));
    return _mm256_cvttpd_epi32(_mm256_mul_pd(t, _mm256_set1_pd(1.0 / 1073741824.0)));
}

// foldSliceScalar eight voxels and eight rays at a time; the rows and g hold eight entries more
// than the run's voxels. A sample is worked out in doubles: 2^15 g0 + f (g1 - g0) stays below
// 2^47, so it is exact, and its floor times 2^-30 is the integer shift.
__attribute__((target("avx2"))) void foldSliceAvx2(const RunSlice &r, const int32_t *row0, const int32_t *row1)
{
    const __m256i fb = _mm256_set1_epi32(r.fb);
    for (int k = 0; k < r.m; k += 8) {
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row0 + k));
        __m256i g = _mm256_slli_epi32(s0, 15);
        if (r.fb) {
            const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row1 + k));
            g = _mm256_add_epi32(g, _mm256_mullo_epi32(fb, _mm256_sub_epi32(s1, s0)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(r.g + k), g);
    }
    int i = 0;
    for (; i + 8 <= r.n; i += 8) {
        const __m256i j = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.index + i));
        const __m256i g0 = _mm256_i32gather_epi32(r.g, j, 4), g1 = _mm256_i32gather_epi32(r.g + 1, j, 4);
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.fraction + i));
        const __m128i lo =
            fourSamples(_mm256_castsi256_si128(g0), _mm256_castsi256_si128(g1), _mm256_castsi256_si128(f));
        const __m128i hi = fourSamples(_mm256_extracti128_si256(g0, 1), _mm256_extracti128_si256(g1, 1),
                                       _mm256_extracti128_si256(f, 1));
        const __m256i value = _mm256_set_m128i(hi, lo);
        __m256i *acc = reinterpret_cast<__m256i *>(r.acc + i);
        const __m256i a = _mm256_loadu_si256(acc);
        if (r.mode == RenderMaximum)
            _mm256_storeu_si256(acc, _mm256_max_epi32(a, value));
        else if (r.mode == RenderMinimum)
            _mm256_storeu_si256(acc, _mm256_min_epi32(a, value));
        else
            _mm256_storeu_si256(acc, _mm256_add_epi32(a, value));
    }
    for (; i < r.n; ++i) {
        const int64_t g0 = r.g[r.index[i]], g1 = r.g[r.index[i] + 1];
        foldValue(r.mode, r.acc[i], int32_t((32768 * g0 + r.fraction[i] * (g1 - g0)) >> 30));
    }
}

// rows[k] = the voxel at base + offsets[k] for k < m, eight at a time: the gathers read four
// bytes at each offset (the storage holds slack after its last voxel) and the offsets up to
// seven entries past the run's last voxel (the tables' padding).
__attribute__((target("avx2"))) void voxelRowAvx2(const uint8_t *base, const int32_t *offsets, int m, int32_t *row)
{
    const int *b = reinterpret_cast<const int *>(base);
    const __m256i low = _mm256_set1_epi32(0xffff);
    for (int k = 0; k < m; k += 8) {
        const __m256i offset = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(offsets + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + k),
                            _mm256_and_si256(_mm256_i32gather_epi32(b, offset, 1), low));
    }
}

} // namespace

// The voxel rows of a run's slices, two per slice step, kept for the next pixel row: on an axis
// plane that row reads half of them again.
struct KeptVoxelRows {
    const uint8_t *data = nullptr;
    const int64_t *table = nullptr; // the moving axis' offsets
    int first = 0, m = -1;
    std::vector<int64_t> keys; // the rows' base offsets, -1 for none
    std::vector<int32_t> rows;

    int32_t *slot(size_t i) { return rows.data() + i * size_t(m + 8); }

    // Forgets the rows kept when the run reads other voxels; false when its rows would take too
    // much memory to keep.
    bool setRun(const uint8_t *d, const int64_t *t, int f, int count, int64_t steps)
    {
        if (steps > 1024)
            return false;
        if (d != data || t != table || f != first || count != m) {
            data = d;
            table = t;
            first = f;
            m = count;
            keys.assign(keys.size(), -1);
        }
        if (keys.size() < size_t(2 * steps))
            keys.resize(size_t(2 * steps), -1);
        if (rows.size() < keys.size() * size_t(m + 8))
            rows.resize(keys.size() * size_t(m + 8));
        return true;
    }

    // The row at base offset key of step n, read when not kept; never the one kept for avoid.
    const int32_t *row(int64_t n, int64_t key, int64_t avoid, const int32_t *offsets32)
    {
        const size_t a = size_t(2 * n), b = a + 1;
        if (keys[a] == key)
            return slot(a);
        if (keys[b] == key)
            return slot(b);
        const size_t victim = keys[a] == avoid ? b : a;
        keys[victim] = key;
        int32_t *out = slot(victim);
        if (offsets32) {
            voxelRowAvx2(data + key, offsets32 + first, m, out);
        } else {
            for (int k = 0; k < m; ++k)
                out[k] = *reinterpret_cast<const uint16_t *>(data + key + table[first + k]);
        }
        return out;
    }
};

namespace {

// Rays [from, to) of the row run along the major axis (no minor slope) through the same slices,
// one minor moving from ray to ray (moving 0: minor 1, else minor 2) and the other still: the
// slab's slices are walked one at a time, each a row of bilinear samples. A slice's sample is
// bilinearCorners, worked out here as (2^15 g0 + f (g1 - g0)) >> 30 from the still axis'
// interpolation g = 2^15 v0 + f' (v1 - v0) of each voxel along the moving axis, which is the
// same integer: both are the floor of the exact bilinear value. False when the run's rays are
// better taken one by one (they skip voxels, the slab is too thick to keep its voxel rows, or an
// average's sum might not fit 32 bits).
bool slabRun(const PlaneSlabFrame &F, const PlaneSlabLayer &SL, PlaneSlabScratch &sc, int from, int to, int moving,
             int32_t *values, int &lo, int &hi)
{
    const PlaneLayer &L = *SL.plane;
    const PlaneSlabRay &r0 = sc.rays[size_t(from)];
    const int n = to - from;
    const int A = r0.axes[moving], B = r0.axes[1 - moving], M = r0.axes[2];
    const int64_t *T[3] = {L.X, L.Y, L.Z};
    const SlabSteps s = slabSteps(r0.S, r0.E, r0.u);
    sc.q.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const PlaneSlabRay &r = sc.rays[size_t(from + i)];
        sc.q[size_t(i)] = moving == 0 ? r.c1 : r.c2;
    }
    const int32_t *q = sc.q.data();
    const int first = std::min(q[0], q[n - 1]) >> 15, last = (std::max(q[0], q[n - 1]) >> 15) + 1;
    const int m = last - first + 1;
    if (m > 2 * n + 2 || (F.mode == RenderAverage && s.count >= 32768) || !sc.rows ||
        !sc.rows->setRun(L.data, T[A], first, m, s.count))
        return false;
    const int32_t still = moving == 0 ? r0.c2 : r0.c1;
    // The partial samples: trilinear along a line on which only the moving axis changes.
    auto partial = [&](int64_t major, std::vector<int32_t> &out) {
        out.resize(size_t(n));
        int64_t c0[3], c1[3], cf[3];
        for (int k = 0; k < 3; ++k) {
            const int32_t at = k == B ? still : int32_t(major); // axis A's is taken from q
            c0[k] = T[k][at >> 15];
            c1[k] = T[k][(at >> 15) + 1];
            cf[k] = at & 0x7fff;
        }
        for (int at = 0; at < n; at += 64) {
            const int count = std::min(64, n - at);
            switch (A) {
            case 0: lineSamples<0>(L.data, T[0], c0, c1, cf, q + at, count, out.data() + at); break;
            case 1: lineSamples<1>(L.data, T[1], c0, c1, cf, q + at, count, out.data() + at); break;
            default: lineSamples<2>(L.data, T[2], c0, c1, cf, q + at, count, out.data() + at); break;
            }
        }
    };
    if (s.partialStart)
        partial(r0.S, sc.start);
    if (s.partialEnd)
        partial(r0.E, sc.end);
    const int init = slabInitialValue(F.mode);
    sc.acc.assign(size_t(n), init);
    sc.index.resize(size_t(n));
    sc.fraction.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        sc.index[size_t(i)] = (q[i] >> 15) - first;
        sc.fraction[size_t(i)] = q[i] & 0x7fff;
    }
    sc.g.resize(size_t(m) + 8);
    const int32_t fb = still & 0x7fff;
    const RunSlice slice{F.mode, n, m, fb, sc.index.data(), sc.fraction.data(), sc.g.data(), sc.acc.data()};
    const bool avx2 = SL.t32[0] && planeRowsUseAvx2();
    KeptVoxelRows &kept = *sc.rows;
    const int64_t j0 = T[B][still >> 15], j1 = T[B][(still >> 15) + 1];
    for (int64_t step = 0; step < s.count; ++step) {
        const int64_t slice0 = T[M][s.first + step * r0.u];
        const int32_t *row0 = kept.row(step, slice0 + j0, -1, avx2 ? SL.t32[A] : nullptr);
        const int32_t *row1 = fb ? kept.row(step, slice0 + j1, slice0 + j0, avx2 ? SL.t32[A] : nullptr) : nullptr;
        if (avx2)
            foldSliceAvx2(slice, row0, row1);
        else
            foldSliceScalar(slice, row0, row1);
    }
    for (int i = 0; i < n; ++i) {
        SlabValue slab{F.mode, F.mode == RenderAverage ? init : sc.acc[size_t(i)]};
        slab.sum = F.mode == RenderAverage ? sc.acc[size_t(i)] : 0;
        const int value = slab.finish(std::max<int64_t>(s.count, 0), s.ws, s.we,
                                      s.partialStart ? sc.start[size_t(i)] : -1, s.partialEnd ? sc.end[size_t(i)] : -1);
        values[sc.rays[size_t(from + i)].column] = value;
        lo = std::min(lo, value);
        hi = std::max(hi, value);
    }
    return true;
}

// How far from ray i the rays of the row run along the major axis through the same slices with
// one minor still (into *moving); i + 1 when ray i starts no such run.
int runEnd(const PlaneSlabRay *rays, int count, int i, int *moving)
{
    const PlaneSlabRay &a = rays[i];
    if (a.s1 != 0 || a.s2 != 0 || i + 1 >= count)
        return i + 1;
    auto same = [&a](const PlaneSlabRay &b) {
        return b.axes[2] == a.axes[2] && b.u == a.u && b.s1 == 0 && b.s2 == 0 && b.S == a.S && b.E == a.E;
    };
    const PlaneSlabRay &b = rays[i + 1];
    if (!same(b))
        return i + 1;
    *moving = b.c2 == a.c2 ? 0 : 1;
    if (*moving == 1 && b.c1 != a.c1)
        return i + 1;
    int j = i + 1;
    while (j < count && same(rays[j]) && (*moving == 0 ? rays[j].c2 == a.c2 : rays[j].c1 == a.c1))
        ++j;
    return j;
}

} // namespace

PlaneSlabScratch::PlaneSlabScratch() : rows(new (std::nothrow) KeptVoxelRows) {}
PlaneSlabScratch::~PlaneSlabScratch() = default;

bool planeSlabFrameAsked(const RenderScene *scene)
{
    const uint32_t o = scene->options;
    return !(o & OptionBitPlane) && (o & SlabBits) && std::isfinite(scene->depthNear) &&
           std::isfinite(scene->depthFar);
}

std::unique_ptr<PlaneSlabFrame> planeSlabFrameSetUp(RenderScene *scene, const std::vector<PlaneLayer> &layers)
{
    const uint32_t o = scene->options;
    std::unique_ptr<PlaneSlabFrame> frame(new (std::nothrow) PlaneSlabFrame);
    if (!frame)
        return nullptr;
    // The mode each layer's pass of the caster takes.
    frame->mode = (o & OptionBitMinimum) ? RenderMinimum : ((o & OptionBitAverage) ? RenderAverage : RenderMaximum);
    frame->cutDepth = (o & OptionBitCutDepth) != 0;
    try {
        for (size_t l = 0; l < layers.size(); ++l) {
            const PlaneLayer &L = layers[l];
            // A removed voxel counts as 0 in the slab, sample by sample: the caster's.
            if (L.anyBits)
                return nullptr;
            std::unique_ptr<PlaneSlabLayer> S(new PlaneSlabLayer);
            S->plane = &L;
            const double *d = L.direction;
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double ratio = sceneGetLayerScaleRatio(scene, 0, int(l));
            // The depths in the floats the caster keeps them in. They go through memory: this
            // compiler has been seen to fold the narrowing away when it pairs the two products.
            volatile float depths[2] = {float(scene->depthNear * ratio), float(scene->depthFar * ratio)};
            const float depthNear = depths[0], depthFar = depths[1];
            S->depthClip = len > 0;
            if (S->depthClip) {
                S->nearT = double(depthNear) / len;
                S->farT = double(depthFar) / len;
            }
            const Volume *v = layerOwner(scene)->layers[l].volume;
            RayCastFrame f{};
            f.volume = v;
            f.data = v->storage;
            f.table[0] = v->offsetX;
            f.table[1] = v->offsetY;
            f.table[2] = v->offsetZ;
            S->tables32 = rayFrameSetSimd(f);
            for (int k = 0; k < 3; ++k)
                S->t32[k] = f.table32[k];
            frame->layers.push_back(std::move(S));
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return frame;
}

void planeSlabSampleRow(const PlaneSlabFrame &frame, size_t l, int y, int left, int right, PlaneSlabScratch &sc,
                        int32_t *values, int &lo, int &hi)
{
    std::fill(values + left, values + right + 1, -1);
    const PlaneSlabLayer &S = *frame.layers[l];
    const PlaneLayer &L = *S.plane;
    double b[3], c[3];
    if (!rowTerms(L, y, &left, &right, b, c))
        return;
    if (sc.rays.size() < size_t(right - left + 1))
        sc.rays.resize(size_t(right - left + 1));
    int count = 0;
    for (int x = left; x <= right; ++x) {
        double o[3];
        for (int k = 0; k < 3; ++k)
            o[k] = L.column[k][size_t(x)] + b[k] + c[k] + L.m[k][3];
        double entry, exit;
        if (!slabRange(L, S, frame.cutDepth, o, &entry, &exit))
            continue;
        PlaneSlabRay &r = sc.rays[size_t(count++)];
        r.column = x;
        slabRay(L, o, entry, exit, sc.span, r);
    }
    for (int i = 0; i < count;) {
        int moving = 0;
        const int end = runEnd(sc.rays.data(), count, i, &moving);
        if (end - i < 4 || !slabRun(frame, S, sc, i, end, moving, values, lo, hi)) {
            for (int j = i; j < end; ++j) {
                const int value = slabPixel(frame, S, sc.rays[size_t(j)]);
                values[sc.rays[size_t(j)].column] = value;
                lo = std::min(lo, value);
                hi = std::max(hi, value);
            }
        }
        i = end;
    }
}
