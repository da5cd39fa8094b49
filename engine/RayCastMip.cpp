#include "engine/RayCastMip.h"

#include <algorithm>

// As in the other vector kernels, only the function marked for AVX2 uses it, so that the build
// runs on any x86-64 CPU; callers ask rayCastSimdEnabled() first.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define MIP_AVX2 __attribute__((target("avx2")))

namespace {

// bilinearCorners() on four lanes, t written as f1 f2 d + 2^15 (f2 a + f1 e) for d the mixed
// difference, a and e the differences along minor 2 and minor 1. f1 f2 < 2^30 is exact in a
// 32-bit lane, every double term is an integer below 2^53, so t is exact and the floor of
// t 2^-30 is the scalar code's arithmetic shift.
MIP_AVX2 inline __m128i bilinearLanes(__m128i s00, __m128i s10, __m128i s01, __m128i s11, __m128i f1, __m128i f2,
                                      __m128i f12)
{
    const __m256d d = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_add_epi32(s00, s11), _mm_add_epi32(s10, s01)));
    const __m256d a = _mm256_cvtepi32_pd(_mm_sub_epi32(s01, s00));
    const __m256d e = _mm256_cvtepi32_pd(_mm_sub_epi32(s10, s00));
    const __m256d linear =
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(f2), a), _mm256_mul_pd(_mm256_cvtepi32_pd(f1), e));
    const __m256d t =
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(f12), d), _mm256_mul_pd(linear, _mm256_set1_pd(32768.0)));
    const __m256d q = _mm256_floor_pd(_mm256_mul_pd(t, _mm256_set1_pd(1.0 / 1073741824.0)));
    return _mm_add_epi32(s00, _mm256_cvtpd_epi32(q));
}

// The largest (maximum) or smallest of the eight lanes.
MIP_AVX2 inline int horizontal(__m256i v, bool maximum)
{
    __m128i h = maximum ? _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1))
                        : _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i swapped = _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2));
    h = maximum ? _mm_max_epi32(h, swapped) : _mm_min_epi32(h, swapped);
    const __m128i next = _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1));
    h = maximum ? _mm_max_epi32(h, next) : _mm_min_epi32(h, next);
    return _mm_cvtsi128_si32(h);
}

// The four bytes at the lanes' byte offsets, the lanes not wanted 0 (and not read).
MIP_AVX2 inline __m256i words(const int *data, __m256i offset, __m256i wanted)
{
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), data, offset, wanted, 1);
}

// Lanes with 0 <= i < n: as unsigned numbers, i == min(i, n - 1).
MIP_AVX2 inline __m256i inAxis(__m256i i, int32_t n)
{
    return _mm256_cmpeq_epi32(i, _mm256_min_epu32(i, _mm256_set1_epi32(n - 1)));
}

// How far ahead of the block it samples the kernel asks for the voxels of the ray, where rays lie
// far enough apart that the rows a ray reads next are seldom in the cache yet.
constexpr int PrefetchSteps = 24;

// start + n slope for the lanes' step numbers n.
MIP_AVX2 inline __m256i along(int32_t start, int32_t slope, __m256i n)
{
    return _mm256_add_epi32(_mm256_set1_epi32(start), _mm256_mullo_epi32(n, _mm256_set1_epi32(slope)));
}

// Asks for the two voxel rows (minor 2 at its index and the next) of the steps at .. at + 7 of
// the ray b (steps past b.count - 1 repeating the last).
MIP_AVX2 inline void prefetchRows(const StepBlock &b, int at)
{
    StepBlock later = b;
    later.m1 = b.m1 + at * b.s1;
    later.m2 = b.m2 + at * b.s2;
    later.slice = b.slice + at * b.u;
    later.count = std::min(8, b.count - at);
    const __m256i n = _mm256_min_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(later.count - 1));
    const __m256i i1 = _mm256_srai_epi32(along(later.m1, b.s1, n), 15);
    const __m256i i2 = _mm256_srai_epi32(along(later.m2, b.s2, n), 15);
    const StepCorners c = stepCorners(later, i1, i2, along(later.slice, b.u, n));
    alignas(32) int32_t row0[8], row1[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(row0), _mm256_add_epi32(c.x0, c.y0));
    _mm256_store_si256(reinterpret_cast<__m256i *>(row1), _mm256_add_epi32(c.x0, c.y1));
    for (int j = 0; j < 8; ++j) {
        _mm_prefetch(reinterpret_cast<const char *>(b.data + row0[j]), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(b.data + row1[j]), _MM_HINT_T0);
    }
}

} // namespace

MIP_AVX2 int rayStepsExtremeAvx2(const StepBlock &b, int from, int to, const LeafBounds *leaves, bool maximum,
                                 int value, bool ahead)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i low = _mm256_set1_epi32(0x7fff), word = _mm256_set1_epi32(0xffff), all = _mm256_set1_epi32(-1);
    const __m256i s1 = _mm256_set1_epi32(b.s1), s2 = _mm256_set1_epi32(b.s2), u = _mm256_set1_epi32(b.u);
    const __m256i d1 = _mm256_mullo_epi32(lanes, s1), d2 = _mm256_mullo_epi32(lanes, s2);
    const __m256i d3 = _mm256_mullo_epi32(lanes, u);
    const __m256 fraction = _mm256_set1_ps(1.0f / 32768.0f);
    const int *data = reinterpret_cast<const int *>(b.data);
    for (int done = from; done < to; done += 8) {
        // Lanes past the last step repeat it: they read only what the run reads.
        const int last = std::min(to - done, 8) - 1;
        const int32_t m1 = b.m1 + done * b.s1, m2 = b.m2 + done * b.s2, slice = b.slice + done * b.u;
        __m256i e1 = d1, e2 = d2, e3 = d3;
        if (last < 7) {
            const __m256i n = _mm256_min_epi32(lanes, _mm256_set1_epi32(last));
            e1 = _mm256_mullo_epi32(n, s1);
            e2 = _mm256_mullo_epi32(n, s2);
            e3 = _mm256_mullo_epi32(n, u);
        }
        const __m256i p1 = _mm256_add_epi32(_mm256_set1_epi32(m1), e1);
        const __m256i p2 = _mm256_add_epi32(_mm256_set1_epi32(m2), e2);
        const __m256i i1 = _mm256_srai_epi32(p1, 15), i2 = _mm256_srai_epi32(p2, 15);
        const __m256i i3 = _mm256_add_epi32(_mm256_set1_epi32(slice), e3);
        // Lanes whose leaf cannot pass the value so far read no voxel.
        __m256i wanted = all;
        if (leaves) {
            const __m256i inside = _mm256_and_si256(_mm256_and_si256(inAxis(i1, leaves->n1), inAxis(i2, leaves->n2)),
                                                    inAxis(i3, leaves->n3));
            const __m256i leaf = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(i1, 2), _mm256_set1_epi32(leaves->stride1)),
                                 _mm256_mullo_epi32(_mm256_srai_epi32(i2, 2), _mm256_set1_epi32(leaves->stride2))),
                _mm256_mullo_epi32(_mm256_srai_epi32(i3, 2), _mm256_set1_epi32(leaves->stride3)));
            const __m256i range = _mm256_mask_i32gather_epi32(
                _mm256_setzero_si256(), reinterpret_cast<const int *>(leaves->leaves), leaf, inside, 4);
            const __m256i before = _mm256_set1_epi32(value);
            const __m256i passes = maximum ? _mm256_cmpgt_epi32(_mm256_srli_epi32(range, 16), before)
                                           : _mm256_cmpgt_epi32(before, _mm256_and_si256(range, word));
            wanted = _mm256_or_si256(passes, _mm256_andnot_si256(inside, all));
            if (_mm256_testz_si256(wanted, wanted))
                continue;
        }
        // The voxel rows of the steps PrefetchSteps on, while this block waits for its own.
        if (ahead)
            prefetchRows(b, std::min(done + PrefetchSteps, b.count - 1));
        StepBlock steps = b;
        steps.m1 = m1;
        steps.m2 = m2;
        steps.slice = slice;
        steps.count = last + 1;
        const StepCorners c = stepCorners(steps, i1, i2, i3);
        const __m256i x0 = c.x0, x1 = c.x1, y0 = c.y0, y1 = c.y1;
        // A 4-byte read at a corner holds the next voxel too where that is 2 bytes on: then two
        // reads give the four corners.
        const __m256i two = _mm256_set1_epi32(2);
        const __m256i w00 = words(data, _mm256_add_epi32(x0, y0), wanted);
        const __m256i w01 = words(data, _mm256_add_epi32(x0, y1), wanted);
        __m256i s00 = _mm256_and_si256(w00, word), s01 = _mm256_and_si256(w01, word), s10, s11;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_sub_epi32(x1, x0), two)) == -1) {
            s10 = _mm256_srli_epi32(w00, 16);
            s11 = _mm256_srli_epi32(w01, 16);
        } else if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_sub_epi32(y1, y0), two)) == -1) {
            s01 = _mm256_srli_epi32(w00, 16);
            const __m256i w10 = words(data, _mm256_add_epi32(x1, y0), wanted);
            s10 = _mm256_and_si256(w10, word);
            s11 = _mm256_srli_epi32(w10, 16);
        } else {
            s10 = _mm256_and_si256(words(data, _mm256_add_epi32(x1, y0), wanted), word);
            s11 = _mm256_and_si256(words(data, _mm256_add_epi32(x1, y1), wanted), word);
        }
        const __m256i f1 = _mm256_and_si256(p1, low), f2 = _mm256_and_si256(p2, low);
        // The bilinear value in floats is within 0.04 of the exact one (each of its seven
        // operations rounds by at most 2^-8 on values below 2^17): a lane whose float value is
        // below value + 7/8 (maximum) or at least value + 1/8 (minimum) cannot change the value,
        // and only eight steps with a lane that may take the exact integer sample.
        const __m256 g1 = _mm256_mul_ps(_mm256_cvtepi32_ps(f1), fraction);
        const __m256 g2 = _mm256_mul_ps(_mm256_cvtepi32_ps(f2), fraction);
        const __m256 c00 = _mm256_cvtepi32_ps(s00), c01 = _mm256_cvtepi32_ps(s01);
        const __m256 top = _mm256_add_ps(c00, _mm256_mul_ps(g1, _mm256_sub_ps(_mm256_cvtepi32_ps(s10), c00)));
        const __m256 bottom = _mm256_add_ps(c01, _mm256_mul_ps(g1, _mm256_sub_ps(_mm256_cvtepi32_ps(s11), c01)));
        const __m256 approx = _mm256_add_ps(top, _mm256_mul_ps(g2, _mm256_sub_ps(bottom, top)));
        const __m256 edge = _mm256_set1_ps(float(value) + (maximum ? 0.875f : 0.125f));
        const __m256 changes =
            maximum ? _mm256_cmp_ps(approx, edge, _CMP_GE_OQ) : _mm256_cmp_ps(approx, edge, _CMP_LT_OQ);
        const __m256i may = _mm256_and_si256(wanted, _mm256_castps_si256(changes));
        if (_mm256_testz_si256(may, may))
            continue;
        const __m256i f12 = _mm256_mullo_epi32(f1, f2);
        const __m256i v = _mm256_set_m128i(
            bilinearLanes(_mm256_extracti128_si256(s00, 1), _mm256_extracti128_si256(s10, 1),
                          _mm256_extracti128_si256(s01, 1), _mm256_extracti128_si256(s11, 1),
                          _mm256_extracti128_si256(f1, 1), _mm256_extracti128_si256(f2, 1),
                          _mm256_extracti128_si256(f12, 1)),
            bilinearLanes(_mm256_castsi256_si128(s00), _mm256_castsi256_si128(s10), _mm256_castsi256_si128(s01),
                          _mm256_castsi256_si128(s11), _mm256_castsi256_si128(f1), _mm256_castsi256_si128(f2),
                          _mm256_castsi256_si128(f12)));
        const __m256i before = _mm256_set1_epi32(value);
        const __m256i taken = _mm256_blendv_epi8(before, v, may);
        value = horizontal(maximum ? _mm256_max_epi32(before, taken) : _mm256_min_epi32(before, taken), maximum);
    }
    return value;
}

#else

int rayStepsExtremeAvx2(const StepBlock &, int, int, const LeafBounds *, bool, int value, bool) { return value; }

#endif
