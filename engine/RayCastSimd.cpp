#include "engine/RayCastSimd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Only the functions marked for AVX2 use it: the rest of the program, and this file's other
// code, keep the default flags, so the build runs on any x86-64 CPU.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RAYCAST_AVX2 __attribute__((target("avx2")))

bool rayCastSimdEnabled()
{
    const char *scalar = std::getenv("ZENTRIX_SCALAR_RAYCAST");
    if (scalar && *scalar && std::strcmp(scalar, "0") != 0)
        return false;
    return __builtin_cpu_supports("avx2");
}

namespace {

// The lanes' step numbers, those past the block repeating its last step (so that they read
// only what the block reads).
RAYCAST_AVX2 inline __m256i laneSteps(int count)
{
    return _mm256_min_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(count - 1));
}

// The bilinear sample, in doubles: every term is an integer below 2^53, so the arithmetic is
// exact and the floor of t / 2^30 is the scalar code's arithmetic shift.
RAYCAST_AVX2 inline __m128i bilinear4(__m128i s00, __m128i s10, __m128i s01, __m128i s11, __m128i f1, __m128i f2)
{
    const __m256d d = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(s11, s00), s01), s10));
    const __m256d a = _mm256_cvtepi32_pd(_mm_sub_epi32(s01, s00));
    // |s10 - s00| < 2^16 and f1 < 2^15: the product fits 32 bits.
    const __m256d b = _mm256_cvtepi32_pd(_mm_mullo_epi32(_mm_sub_epi32(s10, s00), f1));
    const __m256d F1 = _mm256_cvtepi32_pd(f1), F2 = _mm256_cvtepi32_pd(f2);
    const __m256d k = _mm256_set1_pd(32768.0);
    const __m256d inner = _mm256_add_pd(_mm256_mul_pd(F1, d), _mm256_mul_pd(a, k));
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(inner, F2), _mm256_mul_pd(b, k));
    const __m256d q = _mm256_floor_pd(_mm256_mul_pd(t, _mm256_set1_pd(1.0 / 1073741824.0)));
    return _mm_add_epi32(s00, _mm256_cvtpd_epi32(q));
}

} // namespace

// table[first + index] for eight indices in 0 .. 7: one load and a permute instead of a gather.
RAYCAST_AVX2 inline __m256i lookup8(const int32_t *table, int first, __m256i index)
{
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + first)), index);
}

RAYCAST_AVX2 unsigned rayStepsSampleAvx2(const StepBlock &b, const SegmentTest &test, int previous, int32_t out[8],
                                         float alphaOut[8])
{
    const __m256i n = laneSteps(b.count);
    const __m256i m1 = _mm256_add_epi32(_mm256_set1_epi32(b.m1), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.s1)));
    const __m256i m2 = _mm256_add_epi32(_mm256_set1_epi32(b.m2), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.s2)));
    const __m256i slice = _mm256_add_epi32(_mm256_set1_epi32(b.slice), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.u)));
    const __m256i i1 = _mm256_srai_epi32(m1, 15), i2 = _mm256_srai_epi32(m2, 15);
    const __m256i low = _mm256_set1_epi32(0x7fff);
    const __m256i f1 = _mm256_and_si256(m1, low), f2 = _mm256_and_si256(m2, low);
    // A minor index moves at most one voxel a step and the slice exactly one: over a block each
    // spans at most eight table entries from its smallest.
    const int k = b.count - 1;
    const int first1 = std::min(b.m1 >> 15, (b.m1 + k * b.s1) >> 15);
    const int first2 = std::min(b.m2 >> 15, (b.m2 + k * b.s2) >> 15);
    const int first3 = std::min(b.slice, b.slice + k * b.u);
    const __m256i j1 = _mm256_sub_epi32(i1, _mm256_set1_epi32(first1));
    const __m256i j2 = _mm256_sub_epi32(i2, _mm256_set1_epi32(first2));
    const __m256i base = lookup8(b.t2, first3, _mm256_sub_epi32(slice, _mm256_set1_epi32(first3)));
    const __m256i x0 = lookup8(b.t0, first1, j1), x1 = lookup8(b.t0 + 1, first1, j1);
    const __m256i y0 = _mm256_add_epi32(base, lookup8(b.t1, first2, j2));
    const __m256i y1 = _mm256_add_epi32(base, lookup8(b.t1 + 1, first2, j2));
    const int *data = reinterpret_cast<const int *>(b.data);
    const __m256i word = _mm256_set1_epi32(0xffff);
    const __m256i s00 = _mm256_and_si256(_mm256_i32gather_epi32(data, _mm256_add_epi32(x0, y0), 1), word);
    const __m256i s10 = _mm256_and_si256(_mm256_i32gather_epi32(data, _mm256_add_epi32(x1, y0), 1), word);
    const __m256i s01 = _mm256_and_si256(_mm256_i32gather_epi32(data, _mm256_add_epi32(x0, y1), 1), word);
    const __m256i s11 = _mm256_and_si256(_mm256_i32gather_epi32(data, _mm256_add_epi32(x1, y1), 1), word);
#define RAYCAST_LO(x) _mm256_castsi256_si128(x)
#define RAYCAST_HI(x) _mm256_extracti128_si256(x, 1)
    const __m256i v = _mm256_set_m128i(
        bilinear4(RAYCAST_HI(s00), RAYCAST_HI(s10), RAYCAST_HI(s01), RAYCAST_HI(s11), RAYCAST_HI(f1), RAYCAST_HI(f2)),
        bilinear4(RAYCAST_LO(s00), RAYCAST_LO(s10), RAYCAST_LO(s01), RAYCAST_LO(s11), RAYCAST_LO(f1), RAYCAST_LO(f2)));
#undef RAYCAST_LO
#undef RAYCAST_HI
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), v);
    // The value before each step: previous, then the samples shifted by one lane.
    __m256i p = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    p = _mm256_blend_epi32(p, _mm256_set1_epi32(previous), 1);
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    const __m256i below = _mm256_or_si256(_mm256_cmpeq_epi32(p, v), _mm256_cmpeq_epi32(p, zero));
    p = _mm256_blendv_epi8(p, _mm256_sub_epi32(v, one), below);
    const __m256i valid = _mm256_cmpgt_epi32(p, zero);
    const float *sum = test.opacitySum + 1;
    const __m256 alpha = _mm256_mul_ps(
        _mm256_sub_ps(_mm256_i32gather_ps(sum, v, 4), _mm256_i32gather_ps(sum, p, 4)),
        _mm256_i32gather_ps(test.recip, _mm256_sub_epi32(v, p), 4));
    _mm256_storeu_ps(alphaOut, alpha);
    const __m256 threshold = _mm256_set1_ps(test.threshold);
    const __m256 pass = test.strict ? _mm256_cmp_ps(alpha, threshold, _CMP_GT_OQ)
                                    : _mm256_cmp_ps(alpha, threshold, _CMP_GE_OQ);
    const unsigned bits = unsigned(_mm256_movemask_ps(_mm256_and_ps(pass, _mm256_castsi256_ps(valid))));
    return bits & ((1u << b.count) - 1);
}

RAYCAST_AVX2 unsigned rayStepsZeroFacesAvx2(const StepBlock &b, const FaceBits &bits)
{
    const __m256i n = laneSteps(b.count);
    const __m256i m1 = _mm256_add_epi32(_mm256_set1_epi32(b.m1), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.s1)));
    const __m256i m2 = _mm256_add_epi32(_mm256_set1_epi32(b.m2), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.s2)));
    const __m256i slice = _mm256_add_epi32(_mm256_set1_epi32(b.slice), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.u)));
    const __m256i bit = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_set1_epi32(bits.origin),
                         _mm256_mullo_epi32(_mm256_srai_epi32(m1, 15), _mm256_set1_epi32(bits.f1))),
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(m2, 15), _mm256_set1_epi32(bits.f2)),
                         _mm256_mullo_epi32(slice, _mm256_set1_epi32(bits.f3))));
    const __m256i index = _mm256_srli_epi32(bit, 6);
    const long long *faces = reinterpret_cast<const long long *>(bits.faces);
    const __m256i w0 = _mm256_i32gather_epi64(faces, _mm256_castsi256_si128(index), 8);
    const __m256i w1 = _mm256_i32gather_epi64(faces, _mm256_extracti128_si256(index, 1), 8);
    const __m256i shift = _mm256_and_si256(bit, _mm256_set1_epi32(63));
    const __m256i b0 = _mm256_srlv_epi64(w0, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(shift)));
    const __m256i b1 = _mm256_srlv_epi64(w1, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(shift, 1)));
    // Bit 0 of each word into the sign of a double: movemask collects four lanes at a time.
    const unsigned low = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(b0, 63))));
    const unsigned high = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(b1, 63))));
    return (low | (high << 4)) & ((1u << b.count) - 1);
}

#else

bool rayCastSimdEnabled() { return false; }
unsigned rayStepsSampleAvx2(const StepBlock &, const SegmentTest &, int, int32_t *, float *) { return 0; }
unsigned rayStepsZeroFacesAvx2(const StepBlock &, const FaceBits &) { return 0; }

#endif
