#include "engine/PlaneFrame.h"

#include "engine/PlaneSlabFrame.h"
#include "engine/RayCastFrame.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> g_planeFastPaths{true};
std::atomic<bool> g_planeAvx2{true};

} // namespace

bool planeRowsUseAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has && g_planeAvx2;
}

// Per layer, the stored value each pixel sampled (-1 for none) and, when masks remove voxels,
// its fixed-point position; valid for the frame whose key it holds.
struct PlaneSampleCache {
    std::vector<uint64_t> key;
    std::vector<std::vector<int32_t>> values, positions;
    std::vector<int> lo, hi; // the smallest and largest value per layer
};

namespace {

struct PlaneJob {
    RenderScene *scene;
    std::vector<PlaneLayer> *layers;
    int left, right;
    int width;
    uint8_t *image;
    int64_t bytesPerLine;
    PlaneSampleCache *samples;
    std::mutex rangeLock;
    const PlaneSlabFrame *slab = nullptr; // a slab frame's, sampled by planeSlabSampleRow
};

void compositeValues(const PlaneLayer &L, const int *values, float acc[4])
{
    acc[0] = acc[1] = acc[2] = acc[3] = 0;
    for (int s = L.maskCount - 1; s >= 0; --s) {
        if (L.hidden[s])
            continue;
        const int v = std::max(0, std::min(65535, values[s]));
        const MaskLayer *m = L.masks[s];
        const float a = (1 - acc[0]) * m->opacity[v + 1];
        acc[0] += a;
        acc[1] += a * m->material[v + 1][0][1];
        acc[2] += a * m->material[v + 1][0][2];
        acc[3] += a * m->material[v + 1][0][3];
    }
}

// The pixels of one row that the caster samples: columns and fixed-point positions.
struct RowSamples {
    std::vector<int> column;
    std::vector<int32_t> p[3];
    int count = 0;
    explicit RowSamples(int width) : column(size_t(width))
    {
        for (std::vector<int32_t> &axis : p)
            axis.resize(size_t(width));
    }
};

// The clip planes' part of the caster's range test, on the box's entry and exit.
bool clipAccepts(const PlaneLayer &L, const double o[3], double entry, double exit)
{
    if (!clipNarrow(L, o, entry, exit))
        return false;
    if (entry > L.slack)
        return false;
    return exit >= 0 - L.slack;
}

inline void blendPixel(const PlaneLayer &L, bool first, int v, const int32_t p[3], uint8_t *pixel)
{
    bool removed = false;
    if (L.anyBits)
        for (int s = 0; s < L.maskCount && !removed; ++s)
            removed = L.bits[s] && bitIndexNearest(L.bits[s]->words, L.bits[s]->xTable, L.bits[s]->yTable,
                                                   L.bits[s]->zTable, p[0], p[1], p[2]);
    if (!removed && v >= L.lo && v <= L.hi) {
        if (first) {
            std::memcpy(pixel, &L.pixel[size_t(v - L.lo)], 4);
        } else {
            writePixel(pixel, &L.colour[4 * size_t(v - L.lo)]);
        }
        return;
    }
    int values[MaxMasks];
    for (int s = 0; s < L.maskCount; ++s)
        values[s] = (L.hidden[s] || (L.bits[s] && bitIndexNearest(L.bits[s]->words, L.bits[s]->xTable,
                                                                  L.bits[s]->yTable, L.bits[s]->zTable, p[0],
                                                                  p[1], p[2])))
                        ? 0
                        : v;
    float acc[4];
    compositeValues(L, values, acc);
    writePixel(pixel, acc);
}

// The box test's terms of the axes whose position changes along a row but not from row to row:
// per column, the nearer and farther box crossing and the fixed-point position, as worked out
// for the row term held.
struct ColumnTerms {
    bool valid[3] = {false, false, false};
    double rowTerm[3] = {0, 0, 0};
    std::vector<double> entry[3], exit[3];
    std::vector<int32_t> fixed[3];
    // The accepted runs of the last row worked out, and what they came from: the columns' span
    // and the row-constant axes' crossings, bit for bit. A row of the same inputs accepts the
    // same columns, which on an axis plane is nearly every row of the frame.
    bool runsValid = false;
    int runsLeft = 0, runsRight = -1;
    double runsKey[7] = {0, 0, 0, 0, 0, 0, 0};
    std::vector<std::pair<int, int>> runs;
    // The last row's fixed-point positions of the axes that do not move along it.
    int32_t rowFixed[3] = {0, 0, 0};
    // Per axis, whether the last row's positions are the same in every column; and the one axis
    // whose positions move along it, or 3.
    bool constant[3] = {false, false, false};
    int moving = 3;
    // Per axis without a row term, whether its position changes along a row (movingColumnAxis).
    bool columnMoves[3] = {false, false, false};
    // Counts the column terms' changes, for what is worked out from them.
    uint64_t generation = 0;
};

// The caster's position on axis k of two columns from their column terms and the row's terms b
// and c, and the box crossings and fixed-point position of such positions.
inline __m128d axisPosition(const PlaneLayer &L, int k, __m128d column, double b, double c)
{
    return _mm_add_pd(_mm_add_pd(_mm_add_pd(column, _mm_set1_pd(b)), _mm_set1_pd(c)), _mm_set1_pd(L.m[k][3]));
}

inline void axisCrossings(const PlaneLayer &L, int k, __m128d o, __m128d &entry, __m128d &exit, __m128i &fixed)
{
    const __m128d inverse = _mm_set1_pd(L.inverse[k]);
    const __m128d t1 = _mm_mul_pd(_mm_sub_pd(_mm_setzero_pd(), o), inverse);
    const __m128d t2 = _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(L.last[k]), o), inverse);
    entry = _mm_min_pd(t2, t1);
    exit = _mm_max_pd(t2, t1);
    fixed = _mm_cvttpd_epi32(_mm_mul_pd(o, _mm_set1_pd(32768.0)));
}

// Whether the crossings and fixed-point positions of axis k at columns a and b, for the row
// terms held, are the same. The position is monotonic in the column term and in the row term,
// and so are the crossings and the fixed-point position in the position: when they are the
// same at two columns, or for two row terms, they are the same for every column or row term
// between.
inline bool sameCrossings(const PlaneLayer &L, int k, double columnA, double bA, double columnB, double bB, double c)
{
    __m128d entry, exit;
    __m128i fixed;
    const __m128d o = _mm_unpacklo_pd(axisPosition(L, k, _mm_set1_pd(columnA), bA, c),
                                      axisPosition(L, k, _mm_set1_pd(columnB), bB, c));
    axisCrossings(L, k, o, entry, exit, fixed);
    const int sameFixed = _mm_cvtsi128_si32(fixed) == _mm_cvtsi128_si32(_mm_srli_si128(fixed, 4));
    return sameFixed && _mm_cvtsd_f64(entry) == _mm_cvtsd_f64(_mm_unpackhi_pd(entry, entry)) &&
           _mm_cvtsd_f64(exit) == _mm_cvtsd_f64(_mm_unpackhi_pd(exit, exit));
}

// planeRowSamples for a layer with axisTerms: the same operations on the same values as the
// per-pixel test, each worked out once where its inputs are the same.
// Without out, only the runs and the row's fixed positions are worked out (into terms).
void axisRowSamples(const PlaneLayer &L, int left, int right, const double b[3], const double c[3],
                    ColumnTerms &terms, RowSamples *out)
{
    const __m128d slack = _mm_set1_pd(L.slack), behind = _mm_set1_pd(0 - L.slack);
    const __m128d lowest = _mm_set1_pd(-1e300), highest = _mm_set1_pd(1e300);
    __m128d rowEntry[3], rowExit[3];
    int32_t rowFixed[3] = {0, 0, 0};
    const double *columnEntry[3] = {nullptr, nullptr, nullptr}, *columnExit[3] = {nullptr, nullptr, nullptr};
    const int32_t *columnFixed[3] = {nullptr, nullptr, nullptr};
    const int W = int(L.column[0].size()) - 1;
    int moving = 0;
    terms.moving = 3;
    for (int k = 0; k < 3; ++k) {
        auto rowCrossings = [&](double column) {
            __m128i fixed;
            axisCrossings(L, k, axisPosition(L, k, _mm_set1_pd(column), b[k], c[k]), rowEntry[k], rowExit[k], fixed);
            rowFixed[k] = _mm_cvtsi128_si32(fixed);
            terms.rowFixed[k] = rowFixed[k];
            terms.constant[k] = true;
        };
        if (L.rowConstant[k]) {
            rowCrossings(L.column[k][0]);
            continue;
        }
        const double *column = L.column[k].data();
        terms.constant[k] = false;
        if (L.mixed[k] && sameCrossings(L, k, column[left], b[k], column[right], b[k], c[k])) {
            rowCrossings(column[left]);
            continue;
        }
        if (L.mixed[k] && terms.valid[k]) {
            // The columns whose terms some row's terms change are worked out row by row, two at a
            // time (an odd last one twice). Terms equal but for a zero's sign act the same.
            const std::vector<int> &dependent = L.rowDependent[k];
            double *keptEntry = terms.entry[k].data(), *keptExit = terms.exit[k].data();
            int32_t *keptFixed = terms.fixed[k].data();
            int same = 3;
            for (size_t i = 0; i < dependent.size(); i += 2) {
                const int x0 = dependent[i], x1 = dependent[std::min(i + 1, dependent.size() - 1)];
                __m128d entry, exit;
                __m128i fixed;
                axisCrossings(L, k, axisPosition(L, k, _mm_set_pd(column[x1], column[x0]), b[k], c[k]), entry, exit,
                              fixed);
                const __m128d was = _mm_set_pd(keptEntry[x1], keptEntry[x0]);
                const __m128d wasExit = _mm_set_pd(keptExit[x1], keptExit[x0]);
                const int32_t f0 = _mm_cvtsi128_si32(fixed), f1 = _mm_cvtsi128_si32(_mm_srli_si128(fixed, 4));
                same &= _mm_movemask_pd(_mm_and_pd(_mm_cmpeq_pd(entry, was), _mm_cmpeq_pd(exit, wasExit)));
                same &= (f0 == keptFixed[x0] ? 1 : 0) | (f1 == keptFixed[x1] ? 2 : 0);
                _mm_storel_pd(keptEntry + x0, entry);
                _mm_storeh_pd(keptEntry + x1, entry);
                _mm_storel_pd(keptExit + x0, exit);
                _mm_storeh_pd(keptExit + x1, exit);
                keptFixed[x0] = f0;
                keptFixed[x1] = f1;
            }
            if (same != 3) {
                terms.runsValid = false;
                terms.generation += 1;
            }
        } else if (!terms.valid[k] || (!L.mixed[k] && !(terms.rowTerm[k] == b[k]))) {
            terms.entry[k].resize(size_t(W) + 2);
            terms.exit[k].resize(size_t(W) + 2);
            terms.fixed[k].resize(size_t(W) + 2);
            for (int x = 0; x < W; x += 2) {
                __m128d entry, exit;
                __m128i fixed;
                axisCrossings(L, k, axisPosition(L, k, _mm_loadu_pd(column + x), b[k], c[k]), entry, exit, fixed);
                _mm_storeu_pd(&terms.entry[k][size_t(x)], entry);
                _mm_storeu_pd(&terms.exit[k][size_t(x)], exit);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(&terms.fixed[k][size_t(x)]), fixed);
            }
            terms.valid[k] = true;
            terms.rowTerm[k] = b[k];
            terms.runsValid = false;
            terms.generation += 1;
        }
        if (L.mixed[k] || terms.columnMoves[k]) {
            moving += 1;
            terms.moving = k;
        }
        columnEntry[k] = terms.entry[k].data();
        columnExit[k] = terms.exit[k].data();
        columnFixed[k] = terms.fixed[k].data();
    }
    if (moving != 1)
        terms.moving = 3;
    // The accepted columns go out in runs: their positions are copied or filled run by run.
    int runFirst = 0, runLast = -1;
    auto flush = [&] {
        const int n = runLast - runFirst + 1;
        if (n <= 0 || !out)
            return;
        const size_t at = size_t(out->count);
        for (int j = 0; j < n; ++j)
            out->column[at + size_t(j)] = runFirst + j;
        for (int k = 0; k < 3; ++k) {
            int32_t *p = out->p[k].data() + at;
            if (columnFixed[k])
                std::memcpy(p, columnFixed[k] + runFirst, sizeof(int32_t) * size_t(n));
            else
                std::fill(p, p + n, rowFixed[k]);
        }
        out->count += n;
    };
    double key[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 3; ++k)
        key[6] += terms.constant[k] ? double(1 << k) : 0.0;
    for (int k = 0; k < 3; ++k)
        if (terms.constant[k]) {
            key[2 * k] = _mm_cvtsd_f64(rowEntry[k]);
            key[2 * k + 1] = _mm_cvtsd_f64(rowExit[k]);
        }
    if (terms.runsValid && terms.runsLeft == left && terms.runsRight == right &&
        std::memcmp(key, terms.runsKey, sizeof key) == 0) {
        for (const std::pair<int, int> &run : terms.runs) {
            runFirst = run.first;
            runLast = run.second;
            flush();
        }
        return;
    }
    terms.runs.clear();
    auto record = [&] {
        if (runLast >= runFirst)
            terms.runs.emplace_back(runFirst, runLast);
        flush();
    };
    for (int x = left; x <= right; x += 2) {
        __m128d entry = lowest, exit = highest;
        for (int a = 0; a < 3; ++a) {
            const __m128d e = columnEntry[a] ? _mm_loadu_pd(columnEntry[a] + x) : rowEntry[a];
            const __m128d f = columnExit[a] ? _mm_loadu_pd(columnExit[a] + x) : rowExit[a];
            entry = _mm_max_pd(e, entry);
            exit = _mm_min_pd(f, exit);
        }
        const int accept = _mm_movemask_pd(_mm_cmplt_pd(entry, exit)) &
                           _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(entry, slack), _mm_cmple_pd(behind, exit)));
        if (!accept)
            continue;
        for (int lane = 0; lane < 2 && x + lane <= right; ++lane) {
            if (!((accept >> lane) & 1))
                continue;
            if (x + lane != runLast + 1) {
                record();
                runFirst = x + lane;
            }
            runLast = x + lane;
        }
    }
    record();
    terms.runsValid = true;
    terms.runsLeft = left;
    terms.runsRight = right;
    std::memcpy(terms.runsKey, key, sizeof key);
}

} // namespace

bool rowTerms(const PlaneLayer &L, int y, int *left, int *right, double b[3], double c[3])
{
    if (L.hit) {
        if (y < L.hitTop || y > L.hitBottom)
            return false;
        *left = std::max(*left, L.hitLeft);
        *right = std::min(*right, L.hitRight);
    }
    const double ey = L.y0 + y * L.dy;
    for (int k = 0; k < 3; ++k) {
        b[k] = L.m[k][1] * ey;
        c[k] = L.m[k][2] * 0.0;
    }
    return true;
}

namespace {

// The row's pixels whose rays the caster samples, with their positions, into out.
void planeRowSamples(const PlaneLayer &L, int y, int left, int right, ColumnTerms &terms, RowSamples &out)
{
    out.count = 0;
    double b[3], c[3];
    if (!rowTerms(L, y, &left, &right, b, c))
        return;
    if (L.axisTerms) {
        axisRowSamples(L, left, right, b, c, terms, &out);
        return;
    }
    __m128d vb[3], vc[3], vm[3], vinv[3], vlast[3];
    for (int k = 0; k < 3; ++k) {
        vb[k] = _mm_set1_pd(b[k]);
        vc[k] = _mm_set1_pd(c[k]);
        vm[k] = _mm_set1_pd(L.m[k][3]);
        vinv[k] = _mm_set1_pd(L.inverse[k]);
        vlast[k] = _mm_set1_pd(L.last[k]);
    }
    const __m128d zero = _mm_setzero_pd(), scale = _mm_set1_pd(32768.0);
    const __m128d slack = _mm_set1_pd(L.slack), behind = _mm_set1_pd(0 - L.slack);
    const __m128d lowest = _mm_set1_pd(-1e300), highest = _mm_set1_pd(1e300);
    // Two columns at a time; the column arrays hold one spare entry for an odd count.
    for (int x = left; x <= right; x += 2) {
        __m128d o[3];
        for (int k = 0; k < 3; ++k)
            o[k] = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(&L.column[k][size_t(x)]), vb[k]), vc[k]), vm[k]);
        __m128d entry = lowest, exit = highest;
        for (int a = 0; a < 3; ++a) {
            const __m128d t1 = _mm_mul_pd(_mm_sub_pd(zero, o[a]), vinv[a]);
            const __m128d t2 = _mm_mul_pd(_mm_sub_pd(vlast[a], o[a]), vinv[a]);
            // (t2 < t1 ? t2 : t1) and (t1 < t2 ? t2 : t1): std::min and std::max, NaN and all.
            entry = _mm_max_pd(_mm_min_pd(t2, t1), entry);
            exit = _mm_min_pd(_mm_max_pd(t2, t1), exit);
        }
        const int inBox = _mm_movemask_pd(_mm_cmplt_pd(entry, exit));
        if (!inBox)
            continue;
        int accept = inBox;
        if (L.clipCount == 0)
            accept &= _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(entry, slack), _mm_cmple_pd(behind, exit)));
        if (!accept)
            continue;
        const __m128i fixed[3] = {_mm_cvttpd_epi32(_mm_mul_pd(o[0], scale)), _mm_cvttpd_epi32(_mm_mul_pd(o[1], scale)),
                                  _mm_cvttpd_epi32(_mm_mul_pd(o[2], scale))};
        alignas(16) int32_t fx[4], fy[4], fz[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(fx), fixed[0]);
        _mm_store_si128(reinterpret_cast<__m128i *>(fy), fixed[1]);
        _mm_store_si128(reinterpret_cast<__m128i *>(fz), fixed[2]);
        alignas(16) double en[2], ex[2], ox[2], oy[2], oz[2];
        if (L.clipCount > 0) {
            _mm_store_pd(en, entry);
            _mm_store_pd(ex, exit);
            _mm_store_pd(ox, o[0]);
            _mm_store_pd(oy, o[1]);
            _mm_store_pd(oz, o[2]);
        }
        for (int lane = 0; lane < 2 && x + lane <= right; ++lane) {
            if (!((accept >> lane) & 1))
                continue;
            if (L.clipCount > 0) {
                const double oo[3] = {ox[lane], oy[lane], oz[lane]};
                if (!clipAccepts(L, oo, en[lane], ex[lane]))
                    continue;
            }
            const int i = out.count++;
            out.column[size_t(i)] = x + lane;
            out.p[0][size_t(i)] = fx[lane];
            out.p[1][size_t(i)] = fy[lane];
            out.p[2][size_t(i)] = fz[lane];
        }
    }
}

// Samples the row's pixels into values (and positions, when kept) and widens [lo, hi] by them.
// With A < 3 only axis A's position changes along the row: the other two axes' offsets and
// fractions are looked up once and the row's line interpolated voxel by voxel (lineSamples).
template <int A>
void sampleRow(const PlaneLayer &L, const RowSamples &r, int from, int to, int32_t *values, int32_t *positions,
               int &lo, int &hi)
{
    if (from >= to)
        return;
    const int64_t *T[3] = {L.X, L.Y, L.Z};
    int64_t c0[3], c1[3], cf[3];
    for (int k = 0; k < 3; ++k) {
        const int32_t q = r.p[k][0];
        c0[k] = T[k][q >> 15];
        c1[k] = T[k][(q >> 15) + 1];
        cf[k] = q & 0x7fff;
    }
    const uint8_t *data = L.data;
    const int32_t *px = r.p[0].data(), *py = r.p[1].data(), *pz = r.p[2].data();
    if constexpr (A == 3) {
        for (int i = from; i < to; ++i) {
            const int32_t x = px[i] >> 15, y = py[i] >> 15, z = pz[i] >> 15;
            const int v = cornerSample(data, L.X[x], L.X[x + 1], L.Y[y], L.Y[y + 1], L.Z[z], L.Z[z + 1],
                                       px[i] & 0x7fff, py[i] & 0x7fff, pz[i] & 0x7fff);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            const int column = r.column[size_t(i)];
            values[column] = v;
            if (positions) {
                const int32_t p[3] = {px[i], py[i], pz[i]};
                std::memcpy(positions + 3 * int64_t(column), p, sizeof p);
            }
        }
        return;
    }
    int32_t line[64];
    for (int at = from; at < to; at += 64) {
        const int n = std::min(64, to - at);
        lineSamples<A>(data, T[A], c0, c1, cf, r.p[A].data() + at, n, line);
        // The range first, in a loop of its own that the compiler can vectorise.
        int low = lo, high = hi;
        for (int i = 0; i < n; ++i) {
            low = std::min(low, line[i]);
            high = std::max(high, line[i]);
        }
        lo = low;
        hi = high;
        const int *column = r.column.data() + at;
        if (column[n - 1] - column[0] == n - 1) {
            // Columns increase along the row, so these n are the neighbours from column[0] on.
            std::memcpy(values + column[0], line, sizeof(int32_t) * size_t(n));
        } else {
            for (int i = 0; i < n; ++i)
                values[column[i]] = line[i];
        }
        if (positions)
            for (int i = 0; i < n; ++i) {
                const int32_t p[3] = {px[at + i], py[at + i], pz[at + i]};
                std::memcpy(positions + 3 * int64_t(column[i]), p, sizeof p);
            }
    }
}

// The one axis whose position moves along the row, or 3. Positions change monotonically along a
// row, so an axis whose first and last samples agree is constant along it.
int movingAxis(const RowSamples &r)
{
    int moving = 0, axis = 3;
    for (int k = 0; k < 3; ++k)
        if (r.count > 0 && r.p[k][0] != r.p[k][size_t(r.count - 1)]) {
            moving += 1;
            axis = k;
        }
    return moving <= 1 ? axis : 3;
}

void sampleRowOf(const PlaneLayer &L, const RowSamples &r, int axis, int from, int to, int32_t *values,
                 int32_t *positions, int &lo, int &hi)
{
    switch (axis) {
    case 0: sampleRow<0>(L, r, from, to, values, positions, lo, hi); break;
    case 1: sampleRow<1>(L, r, from, to, values, positions, lo, hi); break;
    case 2: sampleRow<2>(L, r, from, to, values, positions, lo, hi); break;
    default: sampleRow<3>(L, r, from, to, values, positions, lo, hi); break;
    }
}

// The accepted runs of row y of a layer with axisTerms, in terms (with the row's fixed
// positions); false when the row samples nothing.
bool axisRowRuns(const PlaneLayer &L, int y, int left, int right, ColumnTerms &terms)
{
    double b[3], c[3];
    if (!rowTerms(L, y, &left, &right, b, c))
        return false;
    axisRowSamples(L, left, right, b, c, terms, nullptr);
    return !terms.runs.empty();
}

// The one axis whose position moves along the rows of a layer with axisTerms, from column left
// to right, when the others stay at the same position along them (an axis plane, whose turn
// may leave a column term too small to move a position); else 3. A column term moves no
// position where the sums of the caster's row positions are the same in every column.
int movingColumnAxis(const PlaneLayer &L, int left, int right, bool moves[3])
{
    int axis = 3, moving = 0;
    for (int k = 0; k < 3; ++k) {
        moves[k] = false;
        if (L.rowConstant[k])
            continue;
        const double *col = L.column[k].data();
        const double at = col[left] + L.m[k][3];
        for (int x = left + 1; x <= right && !moves[k]; ++x)
            moves[k] = !(col[x] + L.m[k][3] == at);
        if (moves[k]) {
            axis = k;
            moving += 1;
        }
    }
    return moving == 1 ? axis : 3;
}

// The fixed-point position on axis k of the pixels of the last row worked out that do not move
// along it, at column x.
inline int32_t stillPosition(const ColumnTerms &terms, int k, int x)
{
    return terms.constant[k] ? terms.rowFixed[k] : terms.fixed[k][size_t(x)];
}

// Whether the rows along x can be read through 32-bit offsets.
bool rowsAlongXFit(const PlaneLayer &L) { return L.X[int(L.last[0]) + 1] < (int64_t(1) << 31) - 4; }

// x[i] = the voxels at base + below[i] and base + above[i] interpolated by fraction[i], for i in
// [from, to).
inline void alongXScalar(const uint8_t *base, const int32_t *below, const int32_t *above, const int32_t *fraction,
                         int from, int to, int32_t *x)
{
    for (int i = from; i < to; ++i) {
        const int32_t a = *reinterpret_cast<const uint16_t *>(base + below[i]);
        const int32_t b = *reinterpret_cast<const uint16_t *>(base + above[i]);
        x[i] = a + ((fraction[i] * (b - a)) >> 15);
    }
}

__attribute__((target("avx2"))) inline __m256i lerpEight(__m256i a, __m256i b, __m256i f)
{
    return _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_mullo_epi32(f, _mm256_sub_epi32(b, a)), 15));
}

__attribute__((target("avx2"))) inline __m256i loadEight(const int32_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// alongXScalar eight columns at a time. A gather reads four bytes at each offset: the storage
// holds slack after its last voxel for that.
__attribute__((target("avx2"))) void alongXAvx2(const uint8_t *base, const int32_t *below, const int32_t *above,
                                                const int32_t *fraction, int n, int32_t *x)
{
    const __m256i low = _mm256_set1_epi32(0xffff);
    const int *b = reinterpret_cast<const int *>(base);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i va = _mm256_and_si256(_mm256_i32gather_epi32(b, loadEight(below + i), 1), low);
        const __m256i vb = _mm256_and_si256(_mm256_i32gather_epi32(b, loadEight(above + i), 1), low);
        const __m256i v = lerpEight(va, vb, loadEight(fraction + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + i), v);
    }
    alongXScalar(base, below, above, fraction, i, n, x);
}

// The last few rows of samples a task worked out, by what they were worked out from: the next
// pixel row mostly needs the same ones again. A new row takes the place of the one used longest ago.
template <typename Key, int Count>
struct KeptRows {
    struct Row {
        Key key{};
        bool valid = false;
        uint64_t used = 0;
        std::vector<int32_t> x;
    };
    Row rows[Count];
    uint64_t clock = 0;

    void forget()
    {
        for (Row &r : rows)
            r.valid = false;
    }

    // The row kept for key; otherwise a row of n entries to work out, *fresh set.
    int32_t *find(const Key &key, size_t n, bool *fresh)
    {
        clock += 1;
        Row *oldest = &rows[0];
        for (Row &r : rows) {
            if (r.valid && r.key == key) {
                r.used = clock;
                *fresh = false;
                return r.x.data();
            }
            if (r.used < oldest->used)
                oldest = &r;
        }
        oldest->key = key;
        oldest->valid = true;
        oldest->used = clock;
        oldest->x.resize(n);
        *fresh = true;
        return oldest->x.data();
    }
};

// A row of voxels along x interpolated at the columns of a run: the first stage of every sample
// between the rows (y0, z0), (y1, z0), (y0, z1), (y1, z1). A pixel row needs four of them and the
// next pixel row mostly the same voxel rows again, so a task keeps the last few it worked out.
struct AlongX {
    KeptRows<int64_t, 8> kept;
    // Per column of the run the frame's columns map to: the offsets of the two voxels either side
    // and the fraction between them.
    int first = 0, last = -1;
    uint64_t made = 0; // the column terms' generation the run was worked out from
    std::vector<int32_t> below, above, fraction;

    void setRun(const PlaneLayer &L, uint64_t generation, const int32_t *fixed, int from, int to)
    {
        if (from == first && to == last && generation == made)
            return;
        made = generation;
        first = from;
        last = to;
        const size_t n = size_t(to - from + 1);
        below.resize(n);
        above.resize(n);
        fraction.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const int32_t q = fixed[size_t(from) + i];
            below[i] = int32_t(L.X[q >> 15]);
            above[i] = int32_t(L.X[(q >> 15) + 1]);
            fraction[i] = q & 0x7fff;
        }
        kept.forget();
    }

    const int32_t *row(const uint8_t *data, int64_t offset)
    {
        const size_t n = size_t(last - first + 1);
        bool fresh = false;
        int32_t *x = kept.find(offset, n, &fresh);
        if (!fresh)
            return x;
        if (planeRowsUseAvx2())
            alongXAvx2(data + offset, below.data(), above.data(), fraction.data(), int(n), x);
        else
            alongXScalar(data + offset, below.data(), above.data(), fraction.data(), 0, int(n), x);
        return x;
    }
};

// The last stages of cornerSample over four rows interpolated along x (y, then z), into out;
// widens [lo, hi] by the results.
inline void finishAlongXScalar(const int32_t *x00, const int32_t *x10, const int32_t *x01, const int32_t *x11,
                               int32_t fy, int32_t fz, int from, int n, int32_t *out, int *lo, int *hi)
{
    int low = *lo, high = *hi;
    for (int i = from; i < n; ++i) {
        const int32_t p0 = x00[i] + ((fy * (x10[i] - x00[i])) >> 15);
        const int32_t p1 = x01[i] + ((fy * (x11[i] - x01[i])) >> 15);
        const int32_t v = p0 + ((fz * (p1 - p0)) >> 15);
        out[i] = v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    *lo = low;
    *hi = high;
}

// finishAlongXScalar eight samples at a time.
__attribute__((target("avx2"))) void finishAlongXAvx2(const int32_t *x00, const int32_t *x10, const int32_t *x01,
                                                      const int32_t *x11, int32_t fy, int32_t fz, int n,
                                                      int32_t *out, int *lo, int *hi)
{
    const __m256i vy = _mm256_set1_epi32(fy), vz = _mm256_set1_epi32(fz);
    __m256i low = _mm256_set1_epi32(*lo), high = _mm256_set1_epi32(*hi);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i p0 = lerpEight(loadEight(x00 + i), loadEight(x10 + i), vy);
        const __m256i p1 = lerpEight(loadEight(x01 + i), loadEight(x11 + i), vy);
        const __m256i v = lerpEight(p0, p1, vz);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), v);
        low = _mm256_min_epi32(low, v);
        high = _mm256_max_epi32(high, v);
    }
    alignas(32) int32_t l[8], h[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(l), low);
    _mm256_store_si256(reinterpret_cast<__m256i *>(h), high);
    *lo = *std::min_element(l, l + 8);
    *hi = *std::max_element(h, h + 8);
    finishAlongXScalar(x00, x10, x01, x11, fy, fz, i, n, out, lo, hi);
}

void finishAlongX(const int32_t *x00, const int32_t *x10, const int32_t *x01, const int32_t *x11, int32_t fy,
                  int32_t fz, int n, int32_t *out, int *lo, int *hi)
{
    if (planeRowsUseAvx2())
        finishAlongXAvx2(x00, x10, x01, x11, fy, fz, n, out, lo, hi);
    else
        finishAlongXScalar(x00, x10, x01, x11, fy, fz, 0, n, out, lo, hi);
}

// The runs of row y of a layer whose rows move along one axis, the columns they leave out marked
// as sampling nothing (-1), and which axis moves (terms.moving); false, the whole row marked,
// without runs.
bool rowRunsMarked(const PlaneLayer &L, int y, int left, int right, ColumnTerms &terms, int32_t *values)
{
    if (!axisRowRuns(L, y, left, right, terms)) {
        std::fill(values + left, values + right + 1, -1);
        return false;
    }
    int at = left;
    for (const std::pair<int, int> &run : terms.runs) {
        std::fill(values + at, values + run.first, -1);
        at = run.second + 1;
    }
    std::fill(values + at, values + right + 1, -1);
    return true;
}

// The offsets of the voxels either side of a still axis' position q, and the fraction between.
inline void stillCorner(const int64_t *T, int32_t q, int64_t *c0, int64_t *c1, int64_t *cf)
{
    *c0 = T[q >> 15];
    *c1 = T[(q >> 15) + 1];
    *cf = q & 0x7fff;
}

// The runs of the row last marked (rowRunsMarked) of a layer whose row moves along x only, sampled
// into values (and positions, when kept).
void sampleRowAlongX(const PlaneLayer &L, const ColumnTerms &terms, AlongX &along, int32_t *values,
                     int32_t *positions, int &lo, int &hi)
{
    const int32_t *fixed = terms.fixed[0].data();
    const int32_t still[3] = {0, stillPosition(terms, 1, terms.runs[0].first),
                              stillPosition(terms, 2, terms.runs[0].first)};
    int64_t c0[3], c1[3], cf[3];
    stillCorner(L.Y, still[1], &c0[1], &c1[1], &cf[1]);
    stillCorner(L.Z, still[2], &c0[2], &c1[2], &cf[2]);
    // As lineSamples: a row a zero fraction leaves out repeats the one before it.
    const int64_t y1 = cf[1] ? c1[1] : c0[1], z1 = cf[2] ? c1[2] : c0[2];
    for (const std::pair<int, int> &run : terms.runs) {
        along.setRun(L, terms.generation, fixed, run.first, run.second);
        const int32_t *x00 = along.row(L.data, c0[1] + c0[2]);
        const int32_t *x10 = along.row(L.data, y1 + c0[2]);
        const int32_t *x01 = along.row(L.data, c0[1] + z1);
        const int32_t *x11 = along.row(L.data, y1 + z1);
        const int n = run.second - run.first + 1;
        finishAlongX(x00, x10, x01, x11, int32_t(cf[1]), int32_t(cf[2]), n, values + run.first, &lo, &hi);
        if (positions)
            for (int x = run.first; x <= run.second; ++x) {
                const int32_t p[3] = {fixed[x], still[1], still[2]};
                std::memcpy(positions + 3 * int64_t(x), p, sizeof p);
            }
    }
}

// The run of columns a pixel row maps to along the axis its samples move on: the run's voxels from
// voxel first on (their offsets through the axis' table), and per column the voxel below it (from
// first) and the fraction; worked out anew only when the run or the column terms change.
template <typename Offset>
struct RunVoxels {
    int runFirst = 0, runLast = -1;
    uint64_t made = 0; // the column terms' generation the run was worked out from
    int first = 0, count = 0;
    std::vector<Offset> offsets;
    std::vector<int32_t> index, fraction;

    // Whether the run is another than the last one set.
    bool setVoxels(const int64_t *T, uint64_t generation, const int32_t *fixed, int from, int to)
    {
        if (from == runFirst && to == runLast && generation == made)
            return false;
        made = generation;
        runFirst = from;
        runLast = to;
        const int n = to - from + 1;
        first = std::min(fixed[from], fixed[to]) >> 15;
        count = (std::max(fixed[from], fixed[to]) >> 15) + 2 - first;
        if (readsEveryVoxel(from, to)) {
            offsets.resize(size_t(count));
            for (int k = 0; k < count; ++k)
                offsets[size_t(k)] = Offset(T[first + k]);
            index.resize(size_t(n));
            fraction.resize(size_t(n));
            for (int i = 0; i < n; ++i) {
                index[size_t(i)] = (fixed[from + i] >> 15) - first;
                fraction[size_t(i)] = fixed[from + i] & 0x7fff;
            }
        }
        return true;
    }
    // False when the run skips voxels: its samples are then better read on their own.
    bool readsEveryVoxel(int from, int to) const { return count <= 2 * (to - from + 1) + 2; }
};

// The voxels along z of a run's line interpolated along x at one y: the first stage of every
// sample of a pixel row between two voxel rows of y. The next pixel row mostly needs the same
// voxel rows again, so a task keeps the last few it worked out.
struct AlongZ : RunVoxels<int64_t> {
    // Two voxel rows of y and the fraction between them.
    struct Between {
        int64_t below = -1, above = -1;
        int32_t fraction = 0;
        bool operator==(const Between &o) const { return below == o.below && above == o.above && fraction == o.fraction; }
    };
    KeptRows<Between, 4> kept;
    std::vector<int32_t> between;

    // False when the run skips voxels: its samples are then better read on their own.
    bool setRun(const PlaneLayer &L, uint64_t generation, const int32_t *fixed, int from, int to)
    {
        if (setVoxels(L.Z, generation, fixed, from, to)) {
            if (readsEveryVoxel(from, to))
                between.resize(size_t(count));
            kept.forget();
        }
        return readsEveryVoxel(from, to);
    }

    const int32_t *row(const uint8_t *data, int64_t below, int64_t above, int32_t f)
    {
        bool fresh = false;
        int32_t *x = kept.find(Between{below, above, f}, size_t(count), &fresh);
        if (!fresh)
            return x;
        for (int k = 0; k < count; ++k) {
            const int32_t a = *reinterpret_cast<const uint16_t *>(data + offsets[size_t(k)] + below);
            const int32_t b = *reinterpret_cast<const uint16_t *>(data + offsets[size_t(k)] + above);
            x[k] = a + ((f * (b - a)) >> 15);
        }
        return x;
    }
};

// The runs of the row last marked (rowRunsMarked) of a layer whose row moves along z only, sampled
// into values (and positions, when kept).
void sampleRowAlongZ(const PlaneLayer &L, const ColumnTerms &terms, AlongZ &along, int32_t *values,
                     int32_t *positions, int &lo, int &hi)
{
    const int32_t *fixed = terms.fixed[2].data();
    const int32_t still[2] = {stillPosition(terms, 0, terms.runs[0].first),
                              stillPosition(terms, 1, terms.runs[0].first)};
    int64_t c0[2], c1[2], cf[2];
    stillCorner(L.X, still[0], &c0[0], &c1[0], &cf[0]);
    stillCorner(L.Y, still[1], &c0[1], &c1[1], &cf[1]);
    // As lineSamples: a voxel a zero fraction leaves out repeats the one before it.
    const int64_t x1 = cf[0] ? c1[0] : c0[0], y1 = cf[1] ? c1[1] : c0[1];
    const int32_t fy = int32_t(cf[1]);
    int low = lo, high = hi;
    for (const std::pair<int, int> &run : terms.runs) {
        int32_t *out = values + run.first;
        const int n = run.second - run.first + 1;
        if (along.setRun(L, terms.generation, fixed, run.first, run.second)) {
            const int32_t *p0 = along.row(L.data, c0[1] + c0[0], c0[1] + x1, int32_t(cf[0]));
            const int32_t *p1 = along.row(L.data, y1 + c0[0], y1 + x1, int32_t(cf[0]));
            int32_t *s = along.between.data();
            for (int k = 0; k < along.count; ++k)
                s[k] = p0[k] + ((fy * (p1[k] - p0[k])) >> 15);
            const int32_t *j = along.index.data(), *f = along.fraction.data();
            for (int i = 0; i < n; ++i)
                out[i] = s[j[i]] + ((f[i] * (s[j[i] + 1] - s[j[i]])) >> 15);
        } else {
            for (int i = 0; i < n; ++i) {
                const int32_t q = fixed[run.first + i];
                out[i] = cornerSample(L.data, c0[0], c1[0], c0[1], c1[1], L.Z[q >> 15], L.Z[(q >> 15) + 1], cf[0],
                                      cf[1], q & 0x7fff);
            }
        }
        for (int i = 0; i < n; ++i) {
            low = std::min(low, out[i]);
            high = std::max(high, out[i]);
        }
        if (positions)
            for (int x = run.first; x <= run.second; ++x) {
                const int32_t p[3] = {still[0], still[1], fixed[x]};
                std::memcpy(positions + 3 * int64_t(x), p, sizeof p);
            }
    }
    lo = low;
    hi = high;
}

// Whether the voxels along y can be read through 32-bit offsets.
bool rowsAlongYFit(const PlaneLayer &L) { return L.Y[int(L.last[1]) + 1] < (int64_t(1) << 31) - 4; }

// The voxels at base + offsets[k] for k in [from, to), into v.
inline void voxelLineScalar(const uint8_t *base, const int32_t *offsets, int from, int to, int32_t *v)
{
    for (int k = from; k < to; ++k)
        v[k] = *reinterpret_cast<const uint16_t *>(base + offsets[k]);
}

// voxelLineScalar eight voxels at a time (a gather reads four bytes at each offset: the storage
// holds slack after its last voxel for that).
__attribute__((target("avx2"))) void voxelLineAvx2(const uint8_t *base, const int32_t *offsets, int n, int32_t *v)
{
    const __m256i low = _mm256_set1_epi32(0xffff);
    const int *b = reinterpret_cast<const int *>(base);
    int k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(v + k),
                            _mm256_and_si256(_mm256_i32gather_epi32(b, loadEight(offsets + k), 1), low));
    voxelLineScalar(base, offsets, k, n, v);
}

// out[k] = a[k] and b[k] interpolated by f, for k in [0, n).
inline void lerpLinesScalar(const int32_t *a, const int32_t *b, int32_t f, int from, int n, int32_t *out)
{
    for (int k = from; k < n; ++k)
        out[k] = a[k] + ((f * (b[k] - a[k])) >> 15);
}

__attribute__((target("avx2"))) void lerpLinesAvx2(const int32_t *a, const int32_t *b, int32_t f, int n,
                                                   int32_t *out)
{
    const __m256i vf = _mm256_set1_epi32(f);
    int k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k), lerpEight(loadEight(a + k), loadEight(b + k), vf));
    lerpLinesScalar(a, b, f, k, n, out);
}

// The voxels along y of a run's line: per voxel, the x stage of cornerSample at z0 and at z1
// (s0, s1), then per sample the y stage between its two voxels and the z stage. The x fraction
// changes from pixel row to pixel row, but the next pixel row mostly reads the same lines of
// voxels again, so a task keeps the last few it read. What the frame's columns map to (the
// run's voxels, and per column the voxel below it and the fraction) is worked out once per run.
struct AlongY : RunVoxels<int32_t> {
    KeptRows<int64_t, 8> kept; // lines of voxels by the offset of their x and z
    std::vector<int32_t> s0, s1;

    // False when the run skips voxels: its samples are then better read on their own.
    bool setRun(const PlaneLayer &L, uint64_t generation, const int32_t *fixed, int from, int to)
    {
        if (setVoxels(L.Y, generation, fixed, from, to)) {
            if (readsEveryVoxel(from, to)) {
                s0.resize(size_t(count));
                s1.resize(size_t(count));
            }
            kept.forget();
        }
        return readsEveryVoxel(from, to);
    }

    const int32_t *line(const uint8_t *data, int64_t offset, bool avx2)
    {
        bool fresh = false;
        int32_t *v = kept.find(offset, size_t(count), &fresh);
        if (fresh) {
            if (avx2)
                voxelLineAvx2(data + offset, offsets.data(), count, v);
            else
                voxelLineScalar(data + offset, offsets.data(), 0, count, v);
        }
        return v;
    }

    // The x stage at z (offsets x0 and x1, fraction fx) into s.
    void xStage(const uint8_t *data, int64_t x0, int64_t x1, int64_t z, int32_t fx, bool avx2, int32_t *s)
    {
        const int32_t *a = line(data, x0 + z, avx2), *b = line(data, x1 + z, avx2);
        if (avx2)
            lerpLinesAvx2(a, b, fx, count, s);
        else
            lerpLinesScalar(a, b, fx, 0, count, s);
    }
};

// The y and z stages of the samples i in [from, n): between s0's voxels j[i] and j[i] + 1 and
// s1's, by f[i], then by fz (s1 unused when fz is 0: the z stage then leaves the y stage's
// value as it is).
inline void finishAlongYScalar(const int32_t *s0, const int32_t *s1, const int32_t *j, const int32_t *f, int32_t fz,
                               int from, int n, int32_t *out)
{
    for (int i = from; i < n; ++i) {
        const int32_t p0 = s0[j[i]] + ((f[i] * (s0[j[i] + 1] - s0[j[i]])) >> 15);
        if (fz == 0) {
            out[i] = p0;
            continue;
        }
        const int32_t p1 = s1[j[i]] + ((f[i] * (s1[j[i] + 1] - s1[j[i]])) >> 15);
        out[i] = p0 + ((fz * (p1 - p0)) >> 15);
    }
}

// The y stage of eight samples between the voxels vj and vj + 1 of s, by vf; inARow, the voxels
// are j0 to j0 + 7.
__attribute__((target("avx2"))) inline __m256i yStageEight(const int32_t *s, int32_t j0, __m256i vj, __m256i vf,
                                                           bool inARow)
{
    if (inARow)
        return lerpEight(loadEight(s + j0), loadEight(s + j0 + 1), vf);
    return lerpEight(_mm256_i32gather_epi32(s, vj, 4), _mm256_i32gather_epi32(s + 1, vj, 4), vf);
}

// finishAlongYScalar eight samples at a time; eight samples on eight voxels in a row (a plane
// about as finely sampled as the volume) read them without a gather.
__attribute__((target("avx2"))) void finishAlongYAvx2(const int32_t *s0, const int32_t *s1, const int32_t *j,
                                                      const int32_t *f, int32_t fz, int n, int32_t *out)
{
    const __m256i vz = _mm256_set1_epi32(fz), steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i vj = loadEight(j + i), vf = loadEight(f + i);
        const bool inARow = _mm256_movemask_epi8(_mm256_cmpeq_epi32(
                                vj, _mm256_add_epi32(_mm256_set1_epi32(j[i]), steps))) == -1;
        __m256i v = yStageEight(s0, j[i], vj, vf, inARow);
        if (fz != 0)
            v = lerpEight(v, yStageEight(s1, j[i], vj, vf, inARow), vz);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), v);
    }
    finishAlongYScalar(s0, s1, j, f, fz, i, n, out);
}

// The runs of the row last marked (rowRunsMarked) of a layer whose row moves along y only, sampled
// into values (and positions, when kept).
void sampleRowAlongY(const PlaneLayer &L, const ColumnTerms &terms, AlongY &along, int32_t *values,
                     int32_t *positions, int &lo, int &hi)
{
    const int32_t *fixed = terms.fixed[1].data();
    const int32_t still[3] = {stillPosition(terms, 0, terms.runs[0].first), 0,
                              stillPosition(terms, 2, terms.runs[0].first)};
    int64_t c0[3], c1[3], cf[3];
    stillCorner(L.X, still[0], &c0[0], &c1[0], &cf[0]);
    stillCorner(L.Z, still[2], &c0[2], &c1[2], &cf[2]);
    // As lineSamples: a voxel a zero fraction leaves out repeats the one before it.
    const int64_t x1 = cf[0] ? c1[0] : c0[0], z1 = cf[2] ? c1[2] : c0[2];
    const int32_t fx = int32_t(cf[0]), fz = int32_t(cf[2]);
    const bool avx2 = planeRowsUseAvx2();
    int low = lo, high = hi;
    for (const std::pair<int, int> &run : terms.runs) {
        int32_t *out = values + run.first;
        const int n = run.second - run.first + 1;
        if (along.setRun(L, terms.generation, fixed, run.first, run.second)) {
            int32_t *s0 = along.s0.data(), *s1 = along.s1.data();
            along.xStage(L.data, c0[0], x1, c0[2], fx, avx2, s0);
            if (fz != 0)
                along.xStage(L.data, c0[0], x1, z1, fx, avx2, s1);
            if (avx2)
                finishAlongYAvx2(s0, s1, along.index.data(), along.fraction.data(), fz, n, out);
            else
                finishAlongYScalar(s0, s1, along.index.data(), along.fraction.data(), fz, 0, n, out);
        } else {
            for (int i = 0; i < n; ++i) {
                const int32_t q = fixed[run.first + i];
                out[i] = cornerSample(L.data, c0[0], c1[0], L.Y[q >> 15], L.Y[(q >> 15) + 1], c0[2], c1[2], cf[0],
                                      q & 0x7fff, cf[2]);
            }
        }
        for (int i = 0; i < n; ++i) {
            low = std::min(low, out[i]);
            high = std::max(high, out[i]);
        }
        if (positions)
            for (int x = run.first; x <= run.second; ++x) {
                const int32_t p[3] = {still[0], fixed[x], still[2]};
                std::memcpy(positions + 3 * int64_t(x), p, sizeof p);
            }
    }
    lo = low;
    hi = high;
}

// What one thread keeps from the rows it sampled for the next rows it takes.
struct SampleState {
    std::vector<RowSamples> samples; // for the rows of layers not along x, made when first needed
    std::vector<ColumnTerms> terms;
    std::vector<AlongX> along;
    std::vector<AlongY> alongY;
    std::vector<AlongZ> alongZ;
    std::vector<int> moving;
    PlaneSlabScratch slab;
    explicit SampleState(const PlaneJob &job)
        : terms(job.layers->size()), along(job.layers->size()), alongY(job.layers->size()),
          alongZ(job.layers->size()), moving(job.layers->size(), 3)
    {
        const std::vector<PlaneLayer> &layers = *job.layers;
        for (size_t l = 0; l < layers.size(); ++l)
            if (layers[l].axisTerms) {
                moving[l] = movingColumnAxis(layers[l], job.left, job.right, terms[l].columnMoves);
                // A layer's mixed axes move or stay from row to row.
                if (layers[l].anyMixed)
                    moving[l] = -1;
            }
    }
};

// Whether row by row with the voxel rows kept suits a layer's rows moving along axis (-1: found
// per row).
bool rowsKeptAlong(const PlaneLayer &L, int axis)
{
    return axis < 0 || (axis == 0 && rowsAlongXFit(L)) || (axis == 1 && rowsAlongYFit(L)) || axis == 2;
}

// Samples rows first to last into the job's buffers and widens its ranges by the values met.
void sampleRows(PlaneJob &job, SampleState &state, int64_t first, int64_t last)
{
    const std::vector<PlaneLayer> &layers = *job.layers;
    RenderScene *scene = job.scene;
    // Bands of rows column tile by column tile: neighbouring rows read the same bricks, so a
    // tile's voxels are still cached for the band's next row.
    constexpr int band = 8, tile = 64;
    std::vector<RowSamples> &samples = state.samples;
    std::vector<ColumnTerms> &terms = state.terms;
    std::vector<AlongX> &along = state.along;
    std::vector<AlongY> &alongY = state.alongY;
    std::vector<AlongZ> &alongZ = state.alongZ;
    const std::vector<int> &moving = state.moving;
    std::vector<int> lo(layers.size(), 65536), hi(layers.size(), -1);
    for (int64_t b = first; b <= last; b += band) {
        const int n = int(std::min<int64_t>(band, last - b + 1));
        for (size_t l = 0; l < layers.size(); ++l) {
            if (job.slab) {
                for (int k = 0; k < n; ++k)
                    planeSlabSampleRow(*job.slab, l, int(b + k), job.left, job.right, state.slab,
                                       job.samples->values[l].data() + (b + k) * job.width, lo[l], hi[l]);
                continue;
            }
            const PlaneLayer &L = layers[l];
            if (L.axisTerms && rowsKeptAlong(L, moving[l])) {
                // Row by row: the voxel rows a row shares with the one before are kept.
                for (int k = 0; k < n; ++k) {
                    const int y = int(b + k);
                    const int64_t at = y * job.width;
                    int32_t *values = job.samples->values[l].data() + at;
                    int32_t *positions =
                        job.samples->positions[l].empty() ? nullptr : job.samples->positions[l].data() + 3 * at;
                    if (!rowRunsMarked(L, y, job.left, job.right, terms[l], values))
                        continue;
                    const int axis = terms[l].moving;
                    if (axis == 0 && rowsAlongXFit(L)) {
                        sampleRowAlongX(L, terms[l], along[l], values, positions, lo[l], hi[l]);
                    } else if (axis == 1 && rowsAlongYFit(L)) {
                        sampleRowAlongY(L, terms[l], alongY[l], values, positions, lo[l], hi[l]);
                    } else if (axis == 2) {
                        sampleRowAlongZ(L, terms[l], alongZ[l], values, positions, lo[l], hi[l]);
                    } else {
                        // A row of a layer with mixed axes on which more than one axis moves.
                        if (samples.empty())
                            samples.assign(band, RowSamples(job.width));
                        RowSamples &r = samples[0];
                        planeRowSamples(L, y, job.left, job.right, terms[l], r);
                        sampleRowOf(L, r, movingAxis(r), 0, r.count, values, positions, lo[l], hi[l]);
                    }
                }
                continue;
            }
            if (samples.empty())
                samples.assign(band, RowSamples(job.width));
            int32_t *values[band], *positions[band];
            int axis[band], cursor[band];
            for (int k = 0; k < n; ++k) {
                const int64_t at = (b + k) * job.width;
                values[k] = job.samples->values[l].data() + at;
                std::fill(values[k] + job.left, values[k] + job.right + 1, -1);
                positions[k] = job.samples->positions[l].empty() ? nullptr : job.samples->positions[l].data() + 3 * at;
                planeRowSamples(L, int(b + k), job.left, job.right, terms[l], samples[size_t(k)]);
                axis[k] = movingAxis(samples[size_t(k)]);
                cursor[k] = 0;
            }
            for (int from = job.left; from <= job.right; from += tile)
                for (int k = 0; k < n; ++k) {
                    const RowSamples &r = samples[size_t(k)];
                    int end = cursor[k];
                    while (end < r.count && r.column[size_t(end)] < from + tile)
                        ++end;
                    sampleRowOf(L, r, axis[k], cursor[k], end, values[k], positions[k], lo[l], hi[l]);
                    cursor[k] = end;
                }
        }
        if (scene->cancelCallback && scene->cancelCallback(scene->cancelUserData))
            break;
    }
    std::lock_guard<std::mutex> lock(job.rangeLock);
    for (size_t l = 0; l < layers.size(); ++l) {
        job.samples->lo[l] = std::min(job.samples->lo[l], lo[l]);
        job.samples->hi[l] = std::max(job.samples->hi[l], hi[l]);
    }
}


// The direct blend of values left to right into out, eight pixels at a time while each is either
// in the table or sampled nothing; answers the first pixel left for the plain loop.
__attribute__((target("avx2"))) int directPixelsAvx2(const PlaneLayer &L, const int32_t *values, int left,
                                                     int right, uint8_t *out)
{
    const __m256i lo = _mm256_set1_epi32(L.lo), span = _mm256_set1_epi32(L.hi - L.lo);
    const __m256i zero = _mm256_setzero_si256();
    const int *table = reinterpret_cast<const int *>(L.pixel.data());
    int x = left;
    for (; x + 8 <= right + 1; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + x));
        const __m256i index = _mm256_sub_epi32(v, lo);
        // index in [0, span]: index == min(max(index, 0), span)
        const __m256i inTable =
            _mm256_cmpeq_epi32(index, _mm256_min_epi32(_mm256_max_epi32(index, zero), span));
        const __m256i none = _mm256_cmpgt_epi32(zero, v);
        if (_mm256_movemask_epi8(_mm256_or_si256(inTable, none)) != -1)
            break;
        const __m256i pixels = _mm256_mask_i32gather_epi32(zero, table, index, inTable, 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * int64_t(x)), pixels);
    }
    return x;
}

// Blends rows first to last into the output; false when the frame is cancelled.
bool blendRows(const PlaneJob &job, std::vector<uint8_t> &buffer, int64_t first, int64_t last)
{
    const std::vector<PlaneLayer> &layers = *job.layers;
    RenderScene *scene = job.scene;
    uint8_t *row = buffer.data() - 4 * int64_t(job.left);
    const int32_t none[3] = {0, 0, 0};
    // One layer that no mask removes voxels from: its finished pixels go straight to the output.
    const bool direct = layers.size() == 1 && !layers[0].anyBits;
    for (int64_t y = first; y <= last; ++y) {
        if (direct) {
            const PlaneLayer &L = layers[0];
            const int32_t *values = job.samples->values[0].data() + y * job.width;
            uint8_t *out = job.image + y * job.bytesPerLine;
            const bool avx2 = planeRowsUseAvx2() && L.hi >= L.lo;
            for (int x = job.left; x <= job.right;) {
                // Eight pixels that need the plain loop, or the row's last few, go through it.
                if (avx2)
                    x = directPixelsAvx2(L, values, x, job.right, out);
                const int end = avx2 ? std::min(x + 8, job.right + 1) : job.right + 1;
                for (; x < end; ++x) {
                    const int v = values[x];
                    if (v >= L.lo && v <= L.hi) {
                        std::memcpy(out + 4 * int64_t(x), &L.pixel[size_t(v - L.lo)], 4);
                    } else {
                        uint8_t pixel[4] = {0, 0, 0, 0};
                        if (v >= 0)
                            blendPixel(L, true, v, none, pixel);
                        std::memcpy(out + 4 * int64_t(x), pixel, 4);
                    }
                }
            }
        } else {
            std::fill(buffer.begin(), buffer.end(), uint8_t(0));
            for (size_t l = 0; l < layers.size(); ++l) {
                const PlaneLayer &L = layers[l];
                const int64_t at = y * job.width;
                const int32_t *values = job.samples->values[l].data() + at;
                const std::vector<int32_t> &kept = job.samples->positions[l];
                const int32_t *positions = kept.empty() ? nullptr : kept.data() + 3 * at;
                for (int x = job.left; x <= job.right; ++x)
                    if (values[x] >= 0)
                        blendPixel(L, l == 0, values[x], positions ? positions + 3 * int64_t(x) : none,
                                   row + 4 * int64_t(x));
            }
            std::memcpy(job.image + y * job.bytesPerLine + 4 * int64_t(job.left), buffer.data(), buffer.size());
        }
        if ((y & 7) == 7 && scene->cancelCallback && scene->cancelCallback(scene->cancelUserData))
            return false;
    }
    return true;
}

// Entries from..to of a layer's tables: the composite of one value in every mask.
void buildTable(PlaneLayer &L, bool firstLayer, int from, int to)
{
    int values[MaxMasks];
    for (int value = from; value <= to; ++value) {
        std::fill(values, values + L.maskCount, int(value));
        float *acc = &L.colour[4 * size_t(value - L.lo)];
        compositeValues(L, values, acc);
        if (firstLayer) {
            uint8_t bytes[4] = {0, 0, 0, 0};
            writePixel(bytes, acc);
            std::memcpy(&L.pixel[size_t(value - L.lo)], bytes, 4);
        }
    }
}

// The whole frame in one hand-off to the pool, shared with the calling thread: every thread
// samples rows while any are left, then the tables are built in slices and the rows blended,
// each stage taken piece by piece from shared counters. A thread waits between stages only for
// pieces others have taken and are working on, so the frame needs no more threads running than
// the pool has, one thread alone does the stages in turn, and the caller starts at once while
// the pool's threads join as they wake (a thread that wakes late finds the frame done).
struct FrameStages {
    PlaneJob *job;
    int64_t top = 0;
    int rows = 0, grain = 1;
    int sampleChunks = 0, blendChunks = 0;
    std::atomic<int> nextSample{0}, samplesDone{0};
    // The tables' slices, over every layer's values, once the last rows are sampled.
    static constexpr int Slice = 512;
    std::vector<int> sliceLayer, sliceFrom;
    int sliceCount = 0;
    std::atomic<int> tablesReady{0}, nextSlice{0}, slicesDone{0};
    std::atomic<int> nextBlend{0};
    std::atomic<bool> cancelled{false};
};

inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline void waitUntil(const std::atomic<int> &counter, int target)
{
    for (int i = 1; counter.load(std::memory_order_acquire) < target; ++i) {
        if (i % 256 == 0)
            std::this_thread::yield();
        else
            cpuPause();
    }
}

// Sizes the layers' tables to the values sampled and cuts them into slices. Runs once, after
// every row is sampled and before any slice is built.
void prepareTables(FrameStages &stages)
{
    std::vector<PlaneLayer> &layers = *stages.job->layers;
    const PlaneSampleCache &cache = *stages.job->samples;
    stages.sliceLayer.clear();
    stages.sliceFrom.clear();
    for (size_t l = 0; l < layers.size(); ++l) {
        PlaneLayer &L = layers[l];
        L.lo = cache.lo[l];
        L.hi = cache.hi[l];
        if (L.hi < L.lo)
            continue;
        try {
            L.colour.resize(4 * size_t(L.hi - L.lo + 1));
            if (l == 0)
                L.pixel.resize(size_t(L.hi - L.lo + 1));
            for (int v = L.lo; v <= L.hi; v += FrameStages::Slice) {
                stages.sliceLayer.push_back(int(l));
                stages.sliceFrom.push_back(v);
            }
        } catch (const std::bad_alloc &) {
            L.hi = L.lo - 1; // every pixel composites on its own
            while (!stages.sliceLayer.empty() && stages.sliceLayer.back() == int(l)) {
                stages.sliceLayer.pop_back();
                stages.sliceFrom.pop_back();
            }
        }
    }
    stages.sliceCount = int(stages.sliceLayer.size());
}

void frameTask(ParallelTask *task)
{
    FrameStages &stages = *static_cast<FrameStages *>(task->userData);
    PlaneJob &job = *stages.job;
    RenderScene *scene = job.scene;
    auto cancelled = [&] {
        if (!stages.cancelled.load(std::memory_order_relaxed) && scene->cancelCallback &&
            scene->cancelCallback(scene->cancelUserData))
            stages.cancelled.store(true, std::memory_order_relaxed);
        return stages.cancelled.load(std::memory_order_relaxed);
    };
    auto rowsOf = [&](int chunk, int64_t &first, int64_t &last) {
        first = stages.top + int64_t(chunk) * stages.grain;
        last = std::min<int64_t>(first + stages.grain, stages.top + stages.rows) - 1;
    };
    if (stages.sampleChunks > 0) {
        std::unique_ptr<SampleState> state;
        for (int c; (c = stages.nextSample.fetch_add(1, std::memory_order_relaxed)) < stages.sampleChunks;) {
            // A cancelled frame still counts its chunks, so that no thread waits for them.
            if (!cancelled()) {
                if (!state)
                    state.reset(new SampleState(job));
                int64_t first, last;
                rowsOf(c, first, last);
                sampleRows(job, *state, first, last);
            }
            if (stages.samplesDone.fetch_add(1, std::memory_order_acq_rel) + 1 == stages.sampleChunks) {
                prepareTables(stages);
                stages.tablesReady.store(1, std::memory_order_release);
            }
        }
    }
    waitUntil(stages.tablesReady, 1);
    std::vector<PlaneLayer> &layers = *job.layers;
    for (int s; (s = stages.nextSlice.fetch_add(1, std::memory_order_relaxed)) < stages.sliceCount;) {
        PlaneLayer &L = layers[size_t(stages.sliceLayer[size_t(s)])];
        const int from = stages.sliceFrom[size_t(s)];
        buildTable(L, &L == &layers[0], from, std::min(L.hi, from + FrameStages::Slice - 1));
        stages.slicesDone.fetch_add(1, std::memory_order_acq_rel);
    }
    waitUntil(stages.slicesDone, stages.sliceCount);
    std::vector<uint8_t> buffer;
    for (int c; (c = stages.nextBlend.fetch_add(1, std::memory_order_relaxed)) < stages.blendChunks;) {
        if (cancelled())
            continue;
        if (buffer.empty())
            buffer.resize(size_t(job.right - job.left + 1) * 4);
        int64_t first, last;
        rowsOf(c, first, last);
        if (!blendRows(job, buffer, first, last))
            stages.cancelled.store(true, std::memory_order_relaxed);
    }
}

// The layer's set-up as the caster makes it; false when the caster would fail or do more.
bool setUpLayer(RenderScene *scene, int index, PlaneLayer &L)
{
    SceneLayer *layer = sceneLayer(scene, index);
    if (!layer || !layer->volume || !layer->volume->storage || deviceGetType(layer->volume->deviceIndex) != DeviceCpu)
        return false;
    const Volume *v = layer->volume;
    RayCastFrame f{};
    f.scene = scene;
    f.layer = index;
    f.volume = v;
    f.options = scene->options;
    if (sceneSetupLayerRays(scene, index, 1.0, 0.5, &f) != EngineOk || f.projectionType != ProjectionOrthographic)
        return false;
    L.data = v->storage;
    L.X = v->offsetX;
    L.Y = v->offsetY;
    L.Z = v->offsetZ;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 4; ++j)
            L.m[k][j] = f.eyeToVoxel(k, j);
    L.x0 = f.x0;
    L.dx = f.dx;
    L.y0 = f.y0;
    L.dy = f.dy;
    double origin[3];
    eyeRay(f, f.x0, f.y0, origin, L.direction);
    const int counts[3] = {v->countX, v->countY, v->countZ};
    for (int k = 0; k < 3; ++k) {
        L.inverse[k] = 1.0 / L.direction[k];
        L.last[k] = counts[k] - 1;
    }
    L.slack = planeSlack(L.direction);
    const int W = scene->outputWidth;
    for (int k = 0; k < 3; ++k) {
        L.column[k].assign(size_t(W) + 1, 0.0);
        for (int x = 0; x < W; ++x)
            L.column[k][size_t(x)] = L.m[k][0] * (f.x0 + x * f.dx);
    }
    L.axisTerms = scene->clipCount == 0;
    // The row terms of the frame's first and last rows, as rowTerms works them out.
    const int H = scene->outputHeight;
    const double firstRow = f.y0 + 0 * f.dy, lastRow = f.y0 + (H - 1) * f.dy;
    for (int k = 0; k < 3; ++k) {
        const double *col = L.column[k].data();
        L.rowConstant[k] = true;
        for (int x = 1; x < W && L.rowConstant[k]; ++x)
            L.rowConstant[k] = col[x] == col[0];
        double columnSpan = 0;
        for (int x = 0; x < W; ++x)
            columnSpan = std::max(columnSpan, std::fabs(col[x]));
        const double rowSpan = std::fabs(L.m[k][1]) * std::max(std::fabs(firstRow), std::fabs(lastRow));
        L.mixed[k] = !L.rowConstant[k] && L.m[k][1] != 0.0 &&
                     std::min(columnSpan, rowSpan) <= 1e-9 * std::max(columnSpan, rowSpan);
        if (L.mixed[k]) {
            const double b0 = L.m[k][1] * firstRow, b1 = L.m[k][1] * lastRow, c = L.m[k][2] * 0.0;
            for (int x = 0; x < W; ++x)
                if (!sameCrossings(L, k, col[x], b0, col[x], b1, c))
                    L.rowDependent[k].push_back(x);
        }
        L.anyMixed = L.anyMixed || L.mixed[k];
        L.axisTerms = L.axisTerms && (L.rowConstant[k] || L.m[k][1] == 0.0 || L.mixed[k]);
    }
    if (scene->clipCount > 0) {
        L.clipPlanes = sceneGetLayerClipPlanes(scene, index);
        if (!L.clipPlanes)
            return false;
        L.clipCount = scene->clipCount;
        L.clipK.resize(size_t(L.clipCount));
        for (int p = 0; p < L.clipCount; ++p) {
            const float *pl = L.clipPlanes + 4 * p;
            L.clipK[size_t(p)] = pl[0] * L.direction[0] + pl[1] * L.direction[1] + pl[2] * L.direction[2];
        }
    }
    rayFrameSetMasks(f, layer);
    L.maskCount = f.maskCount;
    for (int s = 0; s < f.maskCount; ++s) {
        L.masks[s] = f.masks[s];
        L.hidden[s] = f.hidden[s];
        L.bits[s] = f.hidden[s] ? nullptr : f.bits[s];
        L.anyBits = L.anyBits || L.bits[s];
    }
    f.passWidth = W;
    f.passHeight = scene->outputHeight;
    rayFrameSetHitRectangle(f);
    L.hit = f.hitRectangle;
    L.hitLeft = f.hitLeft;
    L.hitRight = f.hitRight;
    L.hitTop = f.hitTop;
    L.hitBottom = f.hitBottom;
    return true;
}

// What a frame's samples depend on: output size, and per layer the volume and its contents so far,
// the mapping of pixels to voxels, the box's rectangle, the clip planes and whether masks remove
// voxels.
std::vector<uint64_t> frameKey(const RenderScene *scene, const std::vector<PlaneLayer> &layers)
{
    std::vector<uint64_t> key;
    auto put = [&key](const void *p, size_t bytes) {
        const size_t at = key.size();
        key.resize(at + (bytes + 7) / 8, 0);
        std::memcpy(key.data() + at, p, bytes);
    };
    const int32_t size[3] = {scene->outputWidth, scene->outputHeight, int32_t(layers.size())};
    put(size, sizeof size);
    // The slab's mode and depths.
    const float depths[2] = {scene->depthNear, scene->depthFar};
    put(&scene->options, sizeof scene->options);
    put(depths, sizeof depths);
    const RenderScene *owner = layerOwner(scene);
    for (size_t l = 0; l < layers.size(); ++l) {
        const PlaneLayer &L = layers[l];
        const Volume *v = owner->layers[l].volume;
        const void *volume[2] = {v, v->storage};
        const int32_t filled[4] = {v->storedSlices, v->appendedSlices, v->zWindowStart, L.anyBits ? 1 : 0};
        const int32_t hit[5] = {L.hit ? 1 : 0, L.hitLeft, L.hitRight, L.hitTop, L.hitBottom};
        const double steps[4] = {L.x0, L.dx, L.y0, L.dy};
        put(volume, sizeof volume);
        put(filled, sizeof filled);
        put(hit, sizeof hit);
        put(L.m, sizeof L.m);
        put(steps, sizeof steps);
        put(&L.clipCount, sizeof L.clipCount);
        if (L.clipCount > 0)
            put(L.clipPlanes, size_t(L.clipCount) * 16);
    }
    return key;
}

} // namespace

void planeSampleCacheFree(RenderScene *scene)
{
    delete scene->planeSamples;
    scene->planeSamples = nullptr;
}

void engineSetPlaneFastPaths(bool on) { g_planeFastPaths = on; }
void engineSetPlaneAvx2(bool on) { g_planeAvx2 = on; }
bool enginePlaneFastPaths() { return g_planeFastPaths; }

EngineStatus sceneRenderPlaneFrameCpu(RenderScene *scene, int changedOnly, const int *rect, bool *handled)
{
    *handled = false;
    const uint32_t o = scene->options;
    const uint32_t slabBits = OptionBitMaximum | OptionBitMinimum | OptionBitAverage;
    const bool slab = planeSlabFrameAsked(scene);
    const bool section = (o & OptionBitPlane) && (o & OptionBitCutDepth) && !(o & slabBits);
    if (!g_planeFastPaths || changedOnly || !(section || slab) || (o & (OptionBitCurved | OptionBitInputImages)) ||
        (scene->scaledRendering && scene->scaleResampling.tableX) || scene->projectionType != ProjectionOrthographic)
        return EngineOk;
    RenderScene *owner = layerOwner(scene);
    const int W = scene->outputWidth, H = scene->outputHeight;
    std::vector<PlaneLayer> layers(size_t(owner->layerCount));
    for (int l = 0; l < owner->layerCount; ++l)
        if (!setUpLayer(scene, l, layers[size_t(l)]))
            return EngineOk;
    std::unique_ptr<PlaneSlabFrame> slabFrame;
    if (slab && !(slabFrame = planeSlabFrameSetUp(scene, layers)))
        return EngineOk;
    // The samples go through the scene's buffers; a whole frame of the same key as the last one
    // finds them there already.
    std::vector<uint64_t> key = frameKey(scene, layers);
    PlaneSampleCache *cache = scene->planeSamples;
    const bool kept = !rect && cache && cache->key == key;
    if (!kept) {
        if (!cache)
            cache = scene->planeSamples = new (std::nothrow) PlaneSampleCache;
        if (!cache)
            return EngineOk;
        cache->key.clear();
        try {
            cache->values.resize(layers.size());
            cache->positions.resize(layers.size());
            for (size_t l = 0; l < layers.size(); ++l) {
                cache->values[l].resize(size_t(W) * H);
                cache->positions[l].resize(layers[l].anyBits ? size_t(W) * H * 3 : 0);
            }
        } catch (const std::bad_alloc &) {
            planeSampleCacheFree(scene);
            return EngineOk; // the caster draws the frame
        }
        cache->lo.assign(layers.size(), 65536);
        cache->hi.assign(layers.size(), -1);
    }
    *handled = true;
    scene->renderMode = slabFrame ? slabFrame->mode : RenderPlane;
    int left = 0, top = 0, right = W - 1, bottom = H - 1;
    if (rect) {
        left = rect[0] < 0 ? 0 : std::min(rect[0], W - 1);
        top = rect[1] < 0 ? 0 : std::min(rect[1], H - 1);
        right = rect[2] < 0 ? 0 : std::min(rect[2], W - 1);
        bottom = rect[3] < 0 ? 0 : std::min(rect[3], H - 1);
    }
    // Rows are written whole; what lies between them is cleared as the frame's preparation does.
    const int64_t line = scene->outputBytesPerLine;
    if (line > 4 * int64_t(W))
        for (int y = 0; y < H; ++y)
            std::memset(scene->outputImage + y * line + 4 * int64_t(W), 0, size_t(line - 4 * int64_t(W)));
    if (bottom < top || right < left)
        return EngineOk;
    PlaneJob job{scene, &layers, left, right, W, scene->outputImage, line, cache, {}};
    job.slab = slabFrame.get();
    WorkerPool *pool = scene->workerPool;
    auto cancelled = [scene] { return scene->cancelCallback && scene->cancelCallback(scene->cancelUserData); };
    FrameStages stages;
    stages.job = &job;
    stages.top = top;
    stages.rows = bottom - top + 1;
    const int threads = pool ? workerPoolThreadCount(pool) : 1;
    stages.grain = std::max(1, (stages.rows + 4 * threads - 1) / (4 * threads));
    stages.blendChunks = (stages.rows + stages.grain - 1) / stages.grain;
    stages.sampleChunks = kept ? 0 : stages.blendChunks;
    if (kept) {
        prepareTables(stages);
        stages.tablesReady.store(1, std::memory_order_release);
    }
    EngineStatus status = workerPoolShare(pool, frameTask, &stages, threads);
    if (status == EngineOk && (stages.cancelled.load() || cancelled()))
        status = EngineCancelled;
    if (status == EngineOk && !rect)
        cache->key = std::move(key);
    return status;
}
