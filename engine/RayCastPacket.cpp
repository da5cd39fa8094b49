#include "engine/RayCastPacket.h"

#include "engine/RayCastSimd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Measured on the frames of the benchmark, each ray alone on the per-ray vector kernels is
// faster: the packets stay behind their switch.
constexpr bool PacketsByDefault = false;

bool rayFramePackets(const RayCastFrame &f)
{
    if (!f.table32[0] || f.projectionType != ProjectionOrthographic || f.curve || f.mode != RenderUnshaded ||
        f.maskCount != 1 || f.hidden[0] || f.bits[0])
        return false;
    const char *packets = std::getenv("ZENTRIX_RAYCAST_PACKETS");
    if (packets && *packets)
        return std::strcmp(packets, "0") != 0;
    return PacketsByDefault;
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// The packet's steps go in chunks of one word of bits per lane.
constexpr int Chunk = 64;

// Bit k set when step n0 + k of the walk lies in a live leaf (a run the walk hands out), for
// k = 0 .. 63, and next set when step n0 + 64 does; steps outside [0, steps) are not live. The
// walk of a piece of the ray hands out the same steps as the walk of the whole ray does there:
// which steps are live follows from each step's position alone.
uint64_t liveSteps(const RayCastFrame &f, const WalkRay &w, int64_t n0, bool &next)
{
    next = false;
    const int64_t lo = std::max<int64_t>(n0, 0), hi = std::min<int64_t>(n0 + Chunk + 1, w.steps);
    if (lo >= hi)
        return 0;
    WalkRay part = w;
    part.firstSlice = int(w.firstSlice + lo * w.u);
    part.m1 = w.m1 + lo * w.s1;
    part.m2 = w.m2 + lo * w.s2;
    part.steps = hi - lo;
    const int64_t shift = lo - n0;
    uint64_t bits = 0;
    // Inside a node of mixed leaves each step's leaf is tested, without a branch.
    nodeTreeWalkScan(
        f, part,
        [&](int64_t a, int64_t b) {
            const int64_t end = std::min<int64_t>(b, Chunk - shift);
            if (a < end) {
                const int64_t count = end - a;
                bits |= (count >= Chunk ? ~uint64_t(0) : (uint64_t(1) << count) - 1) << (a + shift);
            }
            if (b > Chunk - shift)
                next = true;
            return true;
        },
        [&](int64_t a, int64_t b, const LeafLive &live) {
            int64_t m1 = part.m1 + a * part.s1, m2 = part.m2 + a * part.s2, slice = part.firstSlice + a * part.u;
            const int64_t end = std::min<int64_t>(b, Chunk - shift);
            int64_t n = a;
            for (; n < end; ++n, m1 += part.s1, m2 += part.s2, slice += part.u)
                bits |= uint64_t(live(m1, m2, slice)) << (n + shift);
            if (n < b)
                next = live(m1, m2, slice);
            return true;
        });
    return bits;
}

// What a lane composites of a chunk of packet steps, from the live bits: a live step, and the
// step before a run of live steps (the walk's gap rule: a run starts one step early). Bit p of
// composite is packet step chunk + p; reset marks the steps that follow a step not composited,
// whose remembered value is 0. offset is the packet step of the lane's step 0; carry holds
// whether the step before the chunk was composited (the entry phase's end counts).
struct LaneChunk {
    uint64_t composite = 0, reset = 0;
};

LaneChunk laneChunk(uint64_t live, bool nextLive, int64_t chunk, int64_t offset, uint64_t &carry)
{
    const int64_t first = offset - chunk; // the chunk position of the lane's step 0
    if (first >= Chunk)
        return {};
    const int start = int(std::max<int64_t>(first, 0));
    const uint64_t valid = ~uint64_t(0) << start;
    LaneChunk out;
    out.composite = (live | (live >> 1) | (uint64_t(nextLive) << 63)) & valid;
    const uint64_t before = (out.composite << 1) | (carry << start);
    out.reset = out.composite & ~before;
    carry = out.composite >> 63;
    return out;
}

#define PACKET_LO(x) _mm256_castsi256_si128(x)
#define PACKET_HI(x) _mm256_extracti128_si256(x, 1)

__attribute__((target("avx2"), always_inline)) inline __m256i bilinear8(__m256i s00, __m256i s10, __m256i s01, __m256i s11,
                                                         __m256i f1, __m256i f2)
{
    return _mm256_set_m128i(
        bilinear4(PACKET_HI(s00), PACKET_HI(s10), PACKET_HI(s01), PACKET_HI(s11), PACKET_HI(f1), PACKET_HI(f2)),
        bilinear4(PACKET_LO(s00), PACKET_LO(s10), PACKET_LO(s01), PACKET_LO(s11), PACKET_LO(f1), PACKET_LO(f2)));
}

#undef PACKET_LO
#undef PACKET_HI

// The stored values at data + x + y of the active lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i voxels8(const int *data, __m256i x, __m256i y, __m256i active)
{
    return _mm256_and_si256(
        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), data, _mm256_add_epi32(x, y), active, 1),
        _mm256_set1_epi32(0xffff));
}

// (table[high] - table[low]) r in the lanes of pass (segmentColour() for one component).
__attribute__((target("avx2"), always_inline)) inline __m256 segment8(const float *table, __m256i high, __m256i low, __m256 r,
                                                       __m256 pass)
{
    const __m256 none = _mm256_setzero_ps();
    return _mm256_mul_ps(_mm256_sub_ps(_mm256_mask_i32gather_ps(none, table, high, pass, 4),
                                       _mm256_mask_i32gather_ps(none, table, low, pass, 4)),
                         r);
}

// All lanes of the bits set in lanes, as a vector mask.
__attribute__((target("avx2"), always_inline)) inline __m256i laneMask(unsigned lanes)
{
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(lanes)), bit), bit);
}

// Bit k set when bit p of word k is, for the words w0 (lanes 0 .. 3) and w1 (lanes 4 .. 7).
__attribute__((target("avx2"), always_inline)) inline unsigned laneBits(__m256i w0, __m256i w1, int p)
{
    const __m128i shift = _mm_cvtsi32_si128(63 - p);
    const unsigned low = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sll_epi64(w0, shift))));
    const unsigned high = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sll_epi64(w1, shift))));
    return low | (high << 4);
}

// The smallest and the largest of the lanes of x, in every lane.
__attribute__((target("avx2"), always_inline)) inline __m256i laneMinimum(__m256i x)
{
    x = _mm256_min_epi32(x, _mm256_permute2x128_si256(x, x, 1));
    x = _mm256_min_epi32(x, _mm256_shuffle_epi32(x, 0x4e));
    return _mm256_min_epi32(x, _mm256_shuffle_epi32(x, 0xb1));
}

__attribute__((target("avx2"), always_inline)) inline __m256i laneMaximum(__m256i x)
{
    x = _mm256_max_epi32(x, _mm256_permute2x128_si256(x, x, 1));
    x = _mm256_max_epi32(x, _mm256_shuffle_epi32(x, 0x4e));
    return _mm256_max_epi32(x, _mm256_shuffle_epi32(x, 0xb1));
}

// table[i] and table[i + 1] for the lanes of mask (first the index of one of them): one load and
// a permute each when their indices span at most eight entries, as neighbouring rays' do when
// they lie less than a voxel or so apart; gathers otherwise.
__attribute__((target("avx2"), always_inline)) inline void tablePair(const int32_t *table, __m256i i, __m256i mask,
                                                                      int first, __m256i &at, __m256i &after)
{
    const __m256i known = _mm256_blendv_epi8(_mm256_set1_epi32(first), i, mask);
    const __m256i smallest = laneMinimum(known);
    const int lo = _mm256_cvtsi256_si32(smallest);
    if (_mm256_cvtsi256_si32(laneMaximum(known)) - lo < 8) {
        const __m256i j = _mm256_sub_epi32(known, smallest);
        at = lookup8(table, lo, j);
        after = lookup8(table + 1, lo, j);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    at = _mm256_mask_i32gather_epi32(zero, table, i, mask, 4);
    after = _mm256_mask_i32gather_epi32(zero, table + 1, i, mask, 4);
}

// The bilinear samples of the lanes of mask at minors p1, p2 on the slice of offset base; lane
// k of mask is set.
__attribute__((target("avx2"), always_inline)) inline __m256i sample8(const int *data, const int32_t *t0,
                                                                    const int32_t *t1, int32_t base, __m256i p1,
                                                                    __m256i p2, __m256i mask, int k)
{
    const __m256i low = _mm256_set1_epi32(0x7fff);
    const __m256i i1 = _mm256_srai_epi32(p1, 15), i2 = _mm256_srai_epi32(p2, 15);
    const __m256i lane = _mm256_set1_epi32(k);
    __m256i x0, x1, y0, y1;
    tablePair(t0, i1, mask, _mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(i1, lane)), x0, x1);
    tablePair(t1, i2, mask, _mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(i2, lane)), y0, y1);
    const __m256i b = _mm256_set1_epi32(base);
    y0 = _mm256_add_epi32(b, y0);
    y1 = _mm256_add_epi32(b, y1);
    return bilinear8(voxels8(data, x0, y0, mask), voxels8(data, x1, y0, mask), voxels8(data, x0, y1, mask),
                     voxels8(data, x1, y1, mask), _mm256_and_si256(p1, low), _mm256_and_si256(p2, low));
}

// The lanes of mask whose cell face (minors p1, p2 on slice) has only zero-opacity corners.
__attribute__((target("avx2"), always_inline)) inline unsigned zeroFaces8(const FaceBits &bits, __m256i p1, __m256i p2, int slice,
                                                          __m256i mask)
{
    const __m256i bit = _mm256_add_epi32(
        _mm256_set1_epi32(bits.origin + slice * bits.f3),
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(p1, 15), _mm256_set1_epi32(bits.f1)),
                         _mm256_mullo_epi32(_mm256_srai_epi32(p2, 15), _mm256_set1_epi32(bits.f2))));
    // Bit b of the 64-bit words is bit b & 31 of 32-bit word b >> 5.
    const __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int *>(bits.faces),
                                                      _mm256_srli_epi32(bit, 5), mask, 4);
    const __m256i set = _mm256_slli_epi32(_mm256_srlv_epi32(words, _mm256_and_si256(bit, _mm256_set1_epi32(31))), 31);
    return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(set, mask))));
}

// One lane's step in scalar code: the arithmetic of the vector kernel (and of the step loop)
// for lane k at packet step j on slice.
struct LoneLane {
    const RayCastFrame &f;
    const float *recip;
    const int32_t *t0, *t1, *t2;
    const FaceBits &faces;
    int zeroTop, u;
    const int32_t *m1, *m2, *s1, *s2;
    float (*acc)[4];

    int bilinear(int64_t q1, int64_t q2, int slice) const
    {
        const int i1 = int(q1 >> 15), i2 = int(q2 >> 15);
        const uint8_t *base = f.data + t2[slice];
        const int64_t a0 = t0[i1], a1 = t0[i1 + 1], b0 = t1[i2], b1 = t1[i2 + 1];
        auto at = [&](int64_t o) -> int { return *reinterpret_cast<const uint16_t *>(base + o); };
        return bilinearCorners(at(a0 + b0), at(a1 + b0), at(a0 + b1), at(a1 + b1), q1 & 0x7fff, q2 & 0x7fff);
    }

    void step(int k, int64_t j, int slice, bool reset, int32_t *rem, unsigned &pending, unsigned &done) const
    {
        const unsigned bit = 1u << k;
        if (reset) {
            rem[k] = 0;
            pending &= ~bit;
        }
        const int64_t q1 = m1[k] + j * s1[k], q2 = m2[k] + j * s2[k];
        if (faces.faces && ((pending & bit) || rem[k] <= zeroTop)) {
            const int64_t b = int64_t(faces.origin) + (q1 >> 15) * faces.f1 + (q2 >> 15) * faces.f2 +
                              int64_t(slice) * faces.f3;
            if ((faces.faces[b >> 6] >> (b & 63)) & 1u) {
                pending |= bit;
                return;
            }
        }
        if (pending & bit) {
            rem[k] = bilinear(q1 - s1[k], q2 - s2[k], slice - u);
            pending &= ~bit;
        }
        const int v = bilinear(q1, q2, slice);
        int p = rem[k];
        rem[k] = v;
        if (p == v || p == 0)
            p = v - 1;
        if (p <= 0)
            return;
        const float rcp = recip[v - p];
        const float alpha = segmentAlpha(f.masks[0]->opacitySum, p, v, rcp);
        if (!(alpha > f.threshold))
            return;
        float colour[3];
        segmentColour(f.masks[0]->preintegrated, 0, p, v, rcp, colour);
        blendFrontToBack(acc[k], alpha, colour);
        if (acc[k][0] >= f.saturation)
            done |= bit;
    }
};

} // namespace

__attribute__((target("avx2"))) void compositePacketSlices(const RayCastFrame &f, const float *recip,
                                                           const int32_t *const t32[3], PacketLane *lanes, int count)
{
    if (count <= 0)
        return;
    const int u = lanes[0].walk.u;
    // The packet's step j samples slice g0 + j u for every lane; lane k's step n is packet step
    // offset[k] + n.
    int g0 = lanes[0].walk.firstSlice;
    for (int k = 1; k < count; ++k)
        g0 = u > 0 ? std::min(g0, lanes[k].walk.firstSlice) : std::max(g0, lanes[k].walk.firstSlice);
    int64_t offset[PacketLanes] = {};
    uint64_t carry[PacketLanes] = {};
    alignas(32) int32_t m1[PacketLanes] = {}, m2[PacketLanes] = {}, s1[PacketLanes] = {}, s2[PacketLanes] = {},
                        rem[PacketLanes] = {};
    alignas(16) float acc[PacketLanes][4] = {};
    int64_t end = 0;
    for (int k = 0; k < count; ++k) {
        const WalkRay &w = lanes[k].walk;
        offset[k] = int64_t(w.firstSlice - g0) * u;
        end = std::max(end, offset[k] + w.steps);
        // The lane's minors at packet step 0 (before its own step 0 when it starts later).
        m1[k] = int32_t(w.m1 - offset[k] * w.s1);
        m2[k] = int32_t(w.m2 - offset[k] * w.s2);
        s1[k] = int32_t(w.s1);
        s2[k] = int32_t(w.s2);
        rem[k] = lanes[k].remembered;
        std::copy(lanes[k].acc, lanes[k].acc + 4, acc[k]);
        carry[k] = 1;
    }
    const unsigned all = (1u << count) - 1;
    unsigned done = 0;
    const __m256i M1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(m1));
    const __m256i M2 = _mm256_load_si256(reinterpret_cast<const __m256i *>(m2));
    const __m256i S1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(s1));
    const __m256i S2 = _mm256_load_si256(reinterpret_cast<const __m256i *>(s2));
    __m256i R = _mm256_load_si256(reinterpret_cast<const __m256i *>(rem));
    const int32_t *t0 = t32[0], *t1 = t32[1], *t2 = t32[2];
    const int *data = reinterpret_cast<const int *>(f.data);
    const float *sum = f.masks[0]->opacitySum + 1;
    // Entry v + 1, component 0: the sums {C, red, green, blue} of stored value v, 12 v + 12 floats on.
    const float *entries = &f.masks[0]->preintegrated[0][0][0] + 12;
    // The zero faces as the step loop uses them: while the segment of a zero alpha fails the
    // opacity test.
    const int zeroTop = !(0.0f > f.threshold) && f.simdFaces ? f.zeroOpacityTop : -1;
    const int axis1 = lanes[0].walk.axes[0], axis2 = lanes[0].walk.axes[1], axis3 = lanes[0].walk.axes[2];
    FaceBits faces{};
    if (zeroTop >= 0 && f.zeroFaces[axis3])
        faces = FaceBits{f.zeroFaces[axis3], int32_t(f.zeroFaceOrigin), int32_t(f.zeroFaceStrides[axis1]),
                         int32_t(f.zeroFaceStrides[axis2]), int32_t(f.zeroFaceStrides[axis3])};
    const __m256i top = _mm256_set1_epi32(zeroTop + 1); // rem <= zeroTop: top > rem
    unsigned pending = 0;
    const LoneLane lone{f, recip, t0, t1, t2, faces, zeroTop, u, m1, m2, s1, s2, acc};
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    const __m256 threshold = _mm256_set1_ps(f.threshold);
    const __m256 none = _mm256_setzero_ps();
    for (int64_t chunk = 0; chunk < end && done != all; chunk += Chunk) {
        alignas(32) uint64_t composite[PacketLanes] = {}, reset[PacketLanes] = {};
        uint64_t used = 0;
        for (int k = 0; k < count; ++k) {
            if ((done >> k) & 1u)
                continue;
            bool after;
            const uint64_t live = liveSteps(f, lanes[k].walk, chunk - offset[k], after);
            const LaneChunk c = laneChunk(live, after, chunk, offset[k], carry[k]);
            used |= c.composite;
            composite[k] = c.composite;
            reset[k] = c.reset;
        }
        const __m256i C0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(composite));
        const __m256i C1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(composite + 4));
        const __m256i R0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(reset));
        const __m256i R1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(reset + 4));
        for (; used && done != all; used &= used - 1) {
            const int p = __builtin_ctzll(used);
            unsigned stepping = laneBits(C0, C1, p) & ~done;
            if (!stepping)
                continue;
            const unsigned resetting = laneBits(R0, R1, p) & stepping;
            const int64_t j = chunk + p;
            const int slice = int(g0 + j * u);
            // A step of one or two lanes costs less in scalar code than in the vector kernel.
            const unsigned rest = stepping & (stepping - 1);
            if ((rest & (rest - 1)) == 0) {
                _mm256_store_si256(reinterpret_cast<__m256i *>(rem), R);
                for (unsigned b = stepping; b; b &= b - 1)
                    lone.step(__builtin_ctz(b), j, slice, ((resetting >> __builtin_ctz(b)) & 1u) != 0, rem, pending, done);
                R = _mm256_load_si256(reinterpret_cast<const __m256i *>(rem));
                continue;
            }
            R = _mm256_andnot_si256(laneMask(resetting), R);
            pending &= ~resetting;
            const __m256i J = _mm256_set1_epi32(int32_t(j));
            const __m256i p1 = _mm256_add_epi32(M1, _mm256_mullo_epi32(J, S1));
            const __m256i p2 = _mm256_add_epi32(M2, _mm256_mullo_epi32(J, S2));
            // A lane whose remembered value is in the zero-opacity range and whose step lies
            // on a zero face passes the step over, its value left pending (as the step loop
            // leaves it): it is sampled when a later step needs it.
            if (faces.faces) {
                const unsigned quiet =
                    stepping & (pending | unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(top, R)))));
                if (quiet) {
                    const unsigned zero = zeroFaces8(faces, p1, p2, slice, laneMask(quiet));
                    pending |= zero;
                    stepping &= ~zero;
                    if (!stepping)
                        continue;
                }
            }
            const __m256i active = laneMask(stepping);
            if (pending & stepping) {
                const __m256i late = laneMask(pending & stepping);
                R = _mm256_blendv_epi8(R, sample8(data, t0, t1, t2[slice - u], _mm256_sub_epi32(p1, S1),
                                                  _mm256_sub_epi32(p2, S2), late, __builtin_ctz(pending & stepping)),
                                       late);
                pending &= ~stepping;
            }
            const __m256i v = sample8(data, t0, t1, t2[slice], p1, p2, active, __builtin_ctz(stepping));
            // The segment from the remembered value to v, as the step loop makes it.
            __m256i start = R;
            R = _mm256_blendv_epi8(R, v, active);
            const __m256i below = _mm256_or_si256(_mm256_cmpeq_epi32(start, v), _mm256_cmpeq_epi32(start, zero));
            start = _mm256_blendv_epi8(start, _mm256_sub_epi32(v, one), below);
            const __m256i valid = _mm256_and_si256(active, _mm256_cmpgt_epi32(start, zero));
            if (_mm256_testz_si256(valid, valid))
                continue;
            const __m256 validPs = _mm256_castsi256_ps(valid);
            const __m256i difference = _mm256_sub_epi32(v, start);
            const __m256 r = _mm256_mask_i32gather_ps(none, recip, difference, validPs, 4);
            const __m256 alpha = segment8(sum, v, start, r, validPs);
            const __m256 pass = _mm256_and_ps(_mm256_cmp_ps(alpha, threshold, _CMP_GT_OQ), validPs);
            if (_mm256_testz_ps(pass, pass))
                continue;
            // blendFrontToBack(), lane by lane as rayStepsCompositeAvx2() blends a step: the
            // entry's C replaced by alpha, keep = 1 - opacity multiplying all four, products and
            // sums of their own (no fused ones).
            alignas(32) int32_t high[PacketLanes], from[PacketLanes];
            alignas(32) float alphas[PacketLanes], rs[PacketLanes];
            _mm256_store_si256(reinterpret_cast<__m256i *>(high), v);
            _mm256_store_si256(reinterpret_cast<__m256i *>(from), start);
            _mm256_store_ps(alphas, alpha);
            _mm256_store_ps(rs, r);
            for (unsigned b = unsigned(_mm256_movemask_ps(pass)); b; b &= b - 1) {
                const int k = __builtin_ctz(b);
                const __m128 colour = _mm_mul_ps(
                    _mm_sub_ps(_mm_loadu_ps(entries + 12 * high[k]), _mm_loadu_ps(entries + 12 * from[k])),
                    _mm_set1_ps(rs[k]));
                __m128 a = _mm_load_ps(acc[k]);
                const __m128 keep = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_shuffle_ps(a, a, 0));
                a = _mm_add_ps(a, _mm_mul_ps(keep, _mm_blend_ps(colour, _mm_set_ss(alphas[k]), 1)));
                _mm_store_ps(acc[k], a);
                if (_mm_cvtss_f32(a) >= f.saturation)
                    done |= 1u << k;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        std::copy(acc[k], acc[k] + 4, lanes[k].acc);
        lanes[k].done = (done >> k) & 1u;
    }
}

#else

void compositePacketSlices(const RayCastFrame &, const float *, const int32_t *const[3], PacketLane *, int) {}

#endif
