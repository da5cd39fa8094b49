/*
 * Evaluates up to eight consecutive steps of one ray at once, one AVX2 lane per step, and
 * composites the result. The kernels derive step positions from a StepBlock and keep no state
 * between calls. The sampling kernel yields values, alphas and a bit mask of the segments that
 * pass the opacity test; the compositing kernel takes these three, with the same previous value,
 * and folds the marked segments into the ray's colour. The shading kernel supplies the optional
 * lighting terms for that blend, and the zero-face kernel answers a separate bit mask. On other
 * processors stubs stand in, and the enabling check answers false.
 */
#include "engine/RayCastSimd.h"

#include "engine/RayCastHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Only the functions marked for AVX2 use it: the rest of the program, and this file's other
// code, keep the default flags, so the build runs on any x86-64 CPU.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set per function rather than for the whole build. Helpers that use AVX2 intrinsics need it as
// well, since the compiler refuses to inline an AVX2 intrinsic into a function without that
// target.
#define RAYCAST_AVX2 __attribute__((target("avx2")))

bool rayCastSimdEnabled()
{
    const char *scalar = std::getenv("ZENTRIX_SCALAR_RAYCAST");
    // Only the exact text "0" keeps the kernels on; "00" or "false" turns them off like any other
    // non-empty value.
    if (scalar && *scalar && std::strcmp(scalar, "0") != 0)
        return false;
    return __builtin_cpu_supports("avx2");
}

namespace {

// The lanes' step numbers, those past the block repeating its last step (so that they read
// only what the block reads).
RAYCAST_AVX2 inline __m256i laneSteps(int count)
{
    // A block of 3 steps gives 0, 1, 2, 2, 2, 2, 2, 2. The count must be at least 1: with 0 the
    // minimum would make every lane step -1, before the block.
    return _mm256_min_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(count - 1));
}

// The bilinear sample, in doubles: every term is an integer below 2^53, so the arithmetic is
// exact and the floor of t / 2^30 is the scalar code's arithmetic shift.
RAYCAST_AVX2 inline __m128i bilinear4(__m128i s00, __m128i s10, __m128i s01, __m128i s11, __m128i f1, __m128i f2)
{
    // With the fractions f1 and f2 in 1/32768, the result is s00 + floor(((f1 d + a 2^15) f2 + b
    // 2^15) / 2^30). For s00 = s01 = 100, s10 = s11 = 200, f1 = 16384 and f2 = 0, d and a are 0, b
    // is 1638400, and t / 2^30 is 50, so the sample is 150.
    const __m256d d = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(s11, s00), s01), s10));
    const __m256d a = _mm256_cvtepi32_pd(_mm_sub_epi32(s01, s00));
    // |s10 - s00| < 2^16 and f1 < 2^15: the product fits 32 bits.
    const __m256d b = _mm256_cvtepi32_pd(_mm_mullo_epi32(_mm_sub_epi32(s10, s00), f1));
    const __m256d F1 = _mm256_cvtepi32_pd(f1), F2 = _mm256_cvtepi32_pd(f2);
    const __m256d k = _mm256_set1_pd(32768.0);
    const __m256d inner = _mm256_add_pd(_mm256_mul_pd(F1, d), _mm256_mul_pd(a, k));
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(inner, F2), _mm256_mul_pd(b, k));
    // t is negative where the values fall, and there floor differs from truncation: -0.5 must
    // become -1, not 0. As q is already whole, the conversion to integers below does not depend on
    // the rounding mode.
    const __m256d q = _mm256_floor_pd(_mm256_mul_pd(t, _mm256_set1_pd(1.0 / 1073741824.0)));
    return _mm_add_epi32(s00, _mm256_cvtpd_epi32(q));
}

} // namespace

RAYCAST_AVX2 unsigned rayStepsSampleAvx2(const StepBlock &b, const SegmentTest &test, int previous, int32_t out[8],
                                         float alphaOut[8])
{
    // All eight lanes are computed and stored whatever the count, so out and alphaOut need room
    // for eight entries. Lanes past the count repeat the last sample and are masked off only in
    // the answer.
    const __m256i n = laneSteps(b.count);
    const __m256i m1 = _mm256_add_epi32(_mm256_set1_epi32(b.m1), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.s1)));
    const __m256i m2 = _mm256_add_epi32(_mm256_set1_epi32(b.m2), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.s2)));
    const __m256i slice = _mm256_add_epi32(_mm256_set1_epi32(b.slice), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.u)));
    // The arithmetic shift and the mask split a position into floor and fraction: 114688 is voxel
    // 3 with fraction 16384, one half. The fraction stays non-negative even for a negative
    // position.
    const __m256i i1 = _mm256_srai_epi32(m1, 15), i2 = _mm256_srai_epi32(m2, 15);
    const __m256i low = _mm256_set1_epi32(0x7fff);
    const __m256i f1 = _mm256_and_si256(m1, low), f2 = _mm256_and_si256(m2, low);
    const StepCorners c = stepCorners(b, i1, i2, slice);
    const __m256i x0 = c.x0, x1 = c.x1, y0 = c.y0, y1 = c.y1;
    const int *data = reinterpret_cast<const int *>(b.data);
    const __m256i word = _mm256_set1_epi32(0xffff);
    // The offsets are in bytes (scale 1). A gather loads four bytes per lane, and the mask keeps
    // the low two, which hold the 16-bit voxel on this little-endian CPU.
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
    // The permutation left v[0] in lane 0 as a filler; blend mask 1 overwrites that lane alone.
    p = _mm256_blend_epi32(p, _mm256_set1_epi32(previous), 1);
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    // A segment of no length, or one starting at 0, is replaced by the one from v - 1 to v: 5 to 5
    // becomes 4 to 5, and 0 to 7 becomes 6 to 7. This also keeps v - p away from 0, where a
    // reciprocal has no meaning.
    const __m256i below = _mm256_or_si256(_mm256_cmpeq_epi32(p, v), _mm256_cmpeq_epi32(p, zero));
    p = _mm256_blendv_epi8(p, _mm256_sub_epi32(v, one), below);
    // A start still not above 0 fails the test, as when v is 0 or 1 after the replacement. Its
    // lookups stay in the table all the same: p = -1 reads entry 0 of opacitySum, because sum
    // points one entry further on.
    const __m256i valid = _mm256_cmpgt_epi32(p, zero);
    const float *sum = test.opacitySum + 1;
    // The mean over the segment: from 10 to 14 it is (sum[14] - sum[10]) times 1/4. From 14 to 10
    // both the difference and the reciprocal change sign, so recip must point at the middle of its
    // table to allow negative indices.
    const __m256 alpha = _mm256_mul_ps(
        _mm256_sub_ps(_mm256_i32gather_ps(sum, v, 4), _mm256_i32gather_ps(sum, p, 4)),
        _mm256_i32gather_ps(test.recip, _mm256_sub_epi32(v, p), 4));
    _mm256_storeu_ps(alphaOut, alpha);
    const __m256 threshold = _mm256_set1_ps(test.threshold);
    const __m256 pass = test.strict ? _mm256_cmp_ps(alpha, threshold, _CMP_GT_OQ)
                                    : _mm256_cmp_ps(alpha, threshold, _CMP_GE_OQ);
    const unsigned bits = unsigned(_mm256_movemask_ps(_mm256_and_ps(pass, _mm256_castsi256_ps(valid))));
    // Drops the repeated lanes: a count of 3 keeps mask 7, a count of 8 keeps 255.
    return bits & ((1u << b.count) - 1);
}

RAYCAST_AVX2 bool rayStepsCompositeAvx2(const BlendTables &t, unsigned pass, int previous, const int32_t values[8],
                                        const float alpha[8], const BlockShading *shading, float acc[4])
{
    // The segments' starts as rayStepsSampleAvx2() makes them, without a branch per step.
    int32_t starts[8];
    {
        // The replacement rule must stay identical to the one in the sampling kernel; otherwise
        // the colour would cover a different segment than the alpha in the same lane.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values));
        __m256i p = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
        p = _mm256_blend_epi32(p, _mm256_set1_epi32(previous), 1);
        const __m256i below = _mm256_or_si256(_mm256_cmpeq_epi32(p, v), _mm256_cmpeq_epi32(p, _mm256_setzero_si256()));
        p = _mm256_blendv_epi8(p, _mm256_sub_epi32(v, _mm256_set1_epi32(1)), below);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(starts), p);
    }
    // Lane 0 holds the opacity, lanes 1 .. 3 the colour: a table entry's C is replaced by the
    // segment's alpha, and keep = 1 - opacity multiplies all four, as the scalar blend does
    // component by component. Only multiplications and additions of their own (no fused ones).
    __m128 a = _mm_loadu_ps(acc);
    const __m128 one = _mm_set1_ps(1.0f);
    // Takes the lowest set bit and then clears it, which gives step order: mask 1010 in binary
    // visits step 1, then step 3. The loop condition keeps zero away from __builtin_ctz, whose
    // result is undefined there.
    for (; pass; pass &= pass - 1) {
        const int j = __builtin_ctz(pass);
        const int v = values[j], p = starts[j];
        const __m128 r = _mm_set1_ps(t.recip[v - p]);
        // An entry is twelve consecutive floats: the ambient group at 0, the diffuse at 4 and the
        // specular at 8, with C first in each group.
        const float *high = t.sums[v + 1][0], *low = t.sums[p + 1][0];
        __m128 colour = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(high), _mm_loadu_ps(low)), r);
        if (shading) {
            // Computed one step at a time, so only steps whose segment passed pay for it.
            const float specular = specularTerm(shading->reflection[j], shading->shininess, shading->coefficient);
            const __m128 dc = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(high + 4), _mm_loadu_ps(low + 4)), r);
            const __m128 sc = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(high + 8), _mm_loadu_ps(low + 8)), r);
            // std::min(1, x) is x < 1 ? x : 1, as minps(x, 1) is.
            colour = _mm_add_ps(_mm_add_ps(colour, _mm_mul_ps(_mm_set1_ps(shading->diffuse[j]), dc)),
                                _mm_mul_ps(_mm_set1_ps(specular), sc));
            colour = _mm_min_ps(colour, one);
        }
        // Placed after the clamp to 1, so that lane 0 takes the tested alpha itself and not a
        // value made from the C entries.
        colour = _mm_blend_ps(colour, _mm_set_ss(alpha[j]), 1);
        // With opacity 0.5 so far and a segment alpha of 0.4, keep is 0.5 and the new opacity 0.7.
        // The colour lanes are scaled by keep only, with no multiplication by alpha here.
        const __m128 keep = _mm_sub_ps(one, _mm_shuffle_ps(a, a, 0));
        a = _mm_add_ps(a, _mm_mul_ps(keep, colour));
        // Tested after the blend, so the segment that reaches the saturation still counts and the
        // later ones in the block do not. Both exits store acc.
        if (_mm_cvtss_f32(a) >= t.saturation) {
            _mm_storeu_ps(acc, a);
            return true;
        }
    }
    _mm_storeu_ps(acc, a);
    return false;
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
    // Bit 130 lies in word 2 at shift 2. The shift is a logical one, so bit numbers must not be
    // negative: a negative one would turn into a large positive word index.
    const __m256i index = _mm256_srli_epi32(bit, 6);
    const long long *faces = reinterpret_cast<const long long *>(bits.faces);
    // A 64-bit gather fills four lanes, so the eight steps are handled in two halves and joined
    // again in the answer.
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

// The stored values at data + z + x + y, lane by lane.
RAYCAST_AVX2 inline __m256i voxels8(const int *data, __m256i z, __m256i x, __m256i y)
{
    return _mm256_and_si256(_mm256_i32gather_epi32(data, _mm256_add_epi32(z, _mm256_add_epi32(x, y)), 1),
                            _mm256_set1_epi32(0xffff));
}

RAYCAST_AVX2 void rayStepsShadeAvx2(const StepBlock &b, const float l[3], const float view[3], float diffuseOut[8],
                                    float reflectionOut[8])
{
    // No clamping to the count here: all eight steps are read and b.count is not looked at, so a
    // shorter block would read voxels beyond its last step.
    const __m256i n = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i m1 = _mm256_add_epi32(_mm256_set1_epi32(b.m1), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.s1)));
    const __m256i m2 = _mm256_add_epi32(_mm256_set1_epi32(b.m2), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.s2)));
    const __m256i slice = _mm256_add_epi32(_mm256_set1_epi32(b.slice), _mm256_mullo_epi32(n, _mm256_set1_epi32(b.u)));
    // Positions change linearly, so the smallest index is at one end of the block, and at the far
    // end when the step is negative. From m1 = 163840 with s1 = -16384 the indices run from 5 down
    // to 1, so first1 is 1 and the lanes look up 4, 3, 3, 2, 2, 1, 1, 0.
    const int first1 = std::min(b.m1 >> 15, (b.m1 + 7 * b.s1) >> 15);
    const int first2 = std::min(b.m2 >> 15, (b.m2 + 7 * b.s2) >> 15);
    const int first3 = std::min(b.slice, b.slice + 7 * b.u);
    // These must stay within 0 to 7, since the permute in lookup8() uses only their low three bits
    // and a larger one would silently wrap.
    const __m256i j1 = _mm256_sub_epi32(_mm256_srai_epi32(m1, 15), _mm256_set1_epi32(first1));
    const __m256i j2 = _mm256_sub_epi32(_mm256_srai_epi32(m2, 15), _mm256_set1_epi32(first2));
    const __m256i j3 = _mm256_sub_epi32(slice, _mm256_set1_epi32(first3));
    // Offsets of indices i - 1 .. i + 2 (the slice's: - 1 .. + 1).
    const __m256i x0 = lookup8(b.t0 - 1, first1, j1), x1 = lookup8(b.t0, first1, j1);
    const __m256i x2 = lookup8(b.t0 + 1, first1, j1), x3 = lookup8(b.t0 + 2, first1, j1);
    const __m256i y0 = lookup8(b.t1 - 1, first2, j2), y1 = lookup8(b.t1, first2, j2);
    const __m256i y2 = lookup8(b.t1 + 1, first2, j2), y3 = lookup8(b.t1 + 2, first2, j2);
    const __m256i below = lookup8(b.t2 - 1, first3, j3), mid = lookup8(b.t2, first3, j3);
    const __m256i above = lookup8(b.t2 + 1, first3, j3);
    const int *data = reinterpret_cast<const int *>(b.data);
    // The centre slice's rows 1 and 2 across x 0 .. 3, and rows 0 and 3 at x 1 and 2.
    const __m256i a01 = voxels8(data, mid, x0, y1), a11 = voxels8(data, mid, x1, y1);
    // In a21 the first digit is the position along minor 1 and the second along minor 2; 1 and 2
    // are the corners of the step's cell, 0 and 3 the voxels just outside it.
    const __m256i a21 = voxels8(data, mid, x2, y1), a31 = voxels8(data, mid, x3, y1);
    const __m256i a02 = voxels8(data, mid, x0, y2), a12 = voxels8(data, mid, x1, y2);
    const __m256i a22 = voxels8(data, mid, x2, y2), a32 = voxels8(data, mid, x3, y2);
    const __m256i a10 = voxels8(data, mid, x1, y0), a20 = voxels8(data, mid, x2, y0);
    const __m256i a13 = voxels8(data, mid, x1, y3), a23 = voxels8(data, mid, x2, y3);
    const __m256i dz11 = _mm256_sub_epi32(voxels8(data, above, x1, y1), voxels8(data, below, x1, y1));
    const __m256i dz21 = _mm256_sub_epi32(voxels8(data, above, x2, y1), voxels8(data, below, x2, y1));
    const __m256i dz12 = _mm256_sub_epi32(voxels8(data, above, x1, y2), voxels8(data, below, x1, y2));
    const __m256i dz22 = _mm256_sub_epi32(voxels8(data, above, x2, y2), voxels8(data, below, x2, y2));
    const __m256i low = _mm256_set1_epi32(0x7fff);
    // x / 32768 and x 2^-15 are the same float.
    const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f), one = _mm256_set1_ps(1.0f);
    const __m256 f1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(m1, low)), scale);
    const __m256 f2 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(m2, low)), scale);
    const __m256 g1 = _mm256_sub_ps(one, f1), g2 = _mm256_sub_ps(one, f2);
    // Bilinear weights of the corners 11, 21, 12, 22; dx, dy and dz below must keep this order.
    // For f1 = 0.25 and f2 = 0.5 they are 0.375, 0.125, 0.375 and 0.125.
    const __m256 w[4] = {_mm256_mul_ps(g1, g2), _mm256_mul_ps(f1, g2), _mm256_mul_ps(g1, f2), _mm256_mul_ps(f1, f2)};
    // Differences across two voxels, not halved; the constant factor drops out when the gradient
    // is normalised.
    const __m256i dx[4] = {_mm256_sub_epi32(a21, a01), _mm256_sub_epi32(a31, a11), _mm256_sub_epi32(a22, a02),
                           _mm256_sub_epi32(a32, a12)};
    const __m256i dy[4] = {_mm256_sub_epi32(a12, a10), _mm256_sub_epi32(a22, a20), _mm256_sub_epi32(a13, a11),
                           _mm256_sub_epi32(a23, a21)};
    const __m256i dz[4] = {dz11, dz21, dz12, dz22};
    __m256 gx = _mm256_setzero_ps(), gy = _mm256_setzero_ps(), gz = _mm256_setzero_ps();
    for (int k = 0; k < 4; ++k) {
        // Float addition is not associative, so summing the corners in another order could change
        // the last bits and with them the match to the scalar path.
        gx = _mm256_add_ps(gx, _mm256_mul_ps(w[k], _mm256_cvtepi32_ps(dx[k])));
        gy = _mm256_add_ps(gy, _mm256_mul_ps(w[k], _mm256_cvtepi32_ps(dy[k])));
        gz = _mm256_add_ps(gz, _mm256_mul_ps(w[k], _mm256_cvtepi32_ps(dz[k])));
    }
    // normalise3(): only a positive square length scales.
    const __m256 q = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy)), _mm256_mul_ps(gz, gz));
    // In a flat region q is 0 and the division below gives infinity in that lane; the blends
    // discard it and leave the gradient zero.
    const __m256 positive = _mm256_cmp_ps(q, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 r = _mm256_blendv_ps(one, _mm256_div_ps(one, _mm256_sqrt_ps(q)), positive);
    const __m256 nx = _mm256_blendv_ps(gx, _mm256_mul_ps(gx, r), positive);
    const __m256 ny = _mm256_blendv_ps(gy, _mm256_mul_ps(gy, r), positive);
    const __m256 nz = _mm256_blendv_ps(gz, _mm256_mul_ps(gz, r), positive);
    // shadingTerms().
    const __m256 L0 = _mm256_set1_ps(l[0]), L1 = _mm256_set1_ps(l[1]), L2 = _mm256_set1_ps(l[2]);
    const __m256 V0 = _mm256_set1_ps(view[0]), V1 = _mm256_set1_ps(view[1]), V2 = _mm256_set1_ps(view[2]);
    const __m256 nl = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, L0), _mm256_mul_ps(ny, L1)), _mm256_mul_ps(nz, L2));
    const __m256 nv = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, V0), _mm256_mul_ps(ny, V1)), _mm256_mul_ps(nz, V2));
    const __m256 zero = _mm256_setzero_ps();
    // Flips the sign of nl unless the normal faces the viewer. With nl = -0.6 and nv = -0.2 the
    // term is 0.6; with nl = 0.6 and nv = -0.2 it is -0.6, which the next store turns into 0.
    const __m256 d =
        _mm256_blendv_ps(_mm256_xor_ps(nl, _mm256_set1_ps(-0.0f)), nl, _mm256_cmp_ps(nv, zero, _CMP_GT_OQ));
    _mm256_storeu_ps(diffuseOut, _mm256_blendv_ps(d, zero, _mm256_cmp_ps(d, zero, _CMP_LT_OQ)));
    // The reflected light is 2 (n.l) n - l. It uses the unflipped nl, because reversing the normal
    // changes the sign of both factors and leaves the product as it was. The cosine is stored
    // unclamped and may be negative.
    const __m256 twice = _mm256_mul_ps(_mm256_set1_ps(2.0f), nl);
    const __m256 r0 = _mm256_sub_ps(_mm256_mul_ps(twice, nx), L0), r1 = _mm256_sub_ps(_mm256_mul_ps(twice, ny), L1);
    const __m256 r2 = _mm256_sub_ps(_mm256_mul_ps(twice, nz), L2);
    _mm256_storeu_ps(reflectionOut,
                     _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r0, V0), _mm256_mul_ps(r1, V1)), _mm256_mul_ps(r2, V2)));
}

#else

// Answering false here tells callers to stay on the scalar loop. The stubs below exist so that the
// program links; they leave their output arrays and the accumulated colour untouched.
bool rayCastSimdEnabled() { return false; }
unsigned rayStepsSampleAvx2(const StepBlock &, const SegmentTest &, int, int32_t *, float *) { return 0; }
bool rayStepsCompositeAvx2(const BlendTables &, unsigned, int, const int32_t *, const float *, const BlockShading *,
                           float *)
{
    return false;
}
unsigned rayStepsZeroFacesAvx2(const StepBlock &, const FaceBits &) { return 0; }
void rayStepsShadeAvx2(const StepBlock &, const float *, const float *, float *, float *) {}

#endif
