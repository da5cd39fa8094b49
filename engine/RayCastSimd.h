#pragma once

// The CPU ray caster's vector kernels: up to eight consecutive steps of one ray through whole
// slices sampled at once, where the CPU has AVX2. They compute exactly what the scalar step loop
// computes (integer bilinear samples, the same float operations for the segment's opacity), so
// a frame is byte for byte the same on either path.

#include <algorithm>
#include <cstdint>

// Steps k = 0 .. count - 1 sample slice + k u at minors m1 + k s1, m2 + k s2 (15-bit fixed point),
// the voxel of a position being data + t2[slice] + t0[m1 >> 15] + t1[m2 >> 15].
struct StepBlock {
    const uint8_t *data;
    const int32_t *t0, *t1, *t2; // 32-bit offset tables in the ray's axis order (minor 1, minor 2, major)
    int32_t m1, m2, s1, s2;
    int32_t slice, u;
    int count; // 1 to 8
};

// The opacity test of a segment, as the single-mask step loop makes it.
struct SegmentTest {
    const float *opacitySum; // running sums, entry v + 1 for stored value v
    const float *recip;      // 1 / d for d = -65535 .. 65535
    float threshold;
    bool strict; // alpha > threshold, else alpha >= threshold
};

// The zero-face bits of the major axis: bit origin + i1 f1 + i2 f2 + slice f3 of faces.
struct FaceBits {
    const uint64_t *faces;
    int32_t origin, f1, f2, f3;
};

// The tables that composite a block's segments.
struct BlendTables {
    const float (*sums)[3][4]; // pre-integrated running sums: entry v + 1, component, {C, red, green, blue}
    const float *recip;        // 1 / d for d = -65535 .. 65535
    float saturation;          // the opacity at which a ray stops
};

// The shading of a block's steps, lane by lane: the diffuse terms and reflection cosines of
// rayStepsShadeAvx2(), and what specularTerm() makes of a cosine.
struct BlockShading {
    const float *diffuse, *reflection;
    float shininess;
    double coefficient;
};

// Whether the step loops use the AVX2 kernels: the CPU has AVX2 and the environment variable
// ZENTRIX_SCALAR_RAYCAST is unset, empty or "0". Read on every call, so that a test can switch.
bool rayCastSimdEnabled();

// Samples the block's steps bilinearly into out[0 .. count - 1] and the alphas of their segments
// into alpha; answers bit k set when the segment from the value before step k (previous for
// step 0, out[k - 1] after) to out[k] passes the test. The storage must allow a 4-byte read at
// every sample's offset, and each table a read of nine entries from the block's smallest index.
unsigned rayStepsSampleAvx2(const StepBlock &b, const SegmentTest &test, int previous, int32_t out[8],
                            float alpha[8]);

// Composites, in step order, the segments of the steps whose bit is set in pass, as the scalar
// step loop composites them: step k's segment runs from the value before it (previous for step
// 0, values[k - 1] after) to values[k], with opacity alpha[k] and the colour of
// segmentColour(); without shading the ambient colour, with it min(1, ambient + diffuse term
// times the diffuse colour + specular term times the specular colour). Each segment is blended
// front to back into acc (opacity, red, green, blue) with the float operations of
// blendFrontToBack(), four at once. Answers true when the opacity reached the saturation, at
// which the compositing stopped.
bool rayStepsCompositeAvx2(const BlendTables &t, unsigned pass, int previous, const int32_t values[8],
                           const float alpha[8], const BlockShading *shading, float acc[4]);

// Bit k set when step k's cell face has only zero-opacity corners.
unsigned rayStepsZeroFacesAvx2(const StepBlock &b, const FaceBits &bits);

// For the block's eight steps, the normalised whole-slice gradient at each step's position
// (sliceGradient()) and from it the diffuse term and the reflection cosine of shadingTerms()
// for the light l and view v: the same floats, lane by lane. The block's count must be 8; the
// tables must allow a read of eight entries from one before the block's smallest index to two
// after it plus seven, and the storage a 4-byte read at every voxel the gradients read.
void rayStepsShadeAvx2(const StepBlock &b, const float l[3], const float v[3], float diffuse[8], float reflection[8]);

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// For the kernels (each built for AVX2 on its own, so that nothing here runs elsewhere).

// table[first + index] for eight indices in 0 .. 7: one load and a permute instead of a gather.
__attribute__((target("avx2"))) inline __m256i lookup8(const int32_t *table, int first, __m256i index)
{
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + first)), index);
}

// The voxel offsets of the bilinear corners of the block's steps at minor indices i1, i2 and
// slices i3: x0, x1 along minor 1, y0, y1 along minor 2 with the slice's offset in them. A minor
// index moves at most one voxel a step and the slice exactly one, so over a block each spans at
// most eight table entries from its smallest.
struct StepCorners {
    __m256i x0, x1, y0, y1;
};

__attribute__((target("avx2"))) inline StepCorners stepCorners(const StepBlock &b, __m256i i1, __m256i i2, __m256i i3)
{
    const int k = b.count - 1;
    const int first1 = std::min(b.m1 >> 15, (b.m1 + k * b.s1) >> 15);
    const int first2 = std::min(b.m2 >> 15, (b.m2 + k * b.s2) >> 15);
    const int first3 = std::min(b.slice, b.slice + k * b.u);
    const __m256i j1 = _mm256_sub_epi32(i1, _mm256_set1_epi32(first1));
    const __m256i j2 = _mm256_sub_epi32(i2, _mm256_set1_epi32(first2));
    const __m256i base = lookup8(b.t2, first3, _mm256_sub_epi32(i3, _mm256_set1_epi32(first3)));
    return {lookup8(b.t0, first1, j1), lookup8(b.t0 + 1, first1, j1), _mm256_add_epi32(base, lookup8(b.t1, first2, j2)),
            _mm256_add_epi32(base, lookup8(b.t1 + 1, first2, j2))};
}
#endif
