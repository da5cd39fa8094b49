#include "image2d/TransformSimpleThread.h"

#include "image2d/Image2D.h"
#include "image2d/PixelKinds.h"

#include <QSemaphore>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace image2d;

// Tap k of padded column j at k * columns + j; columns past the real ones weigh 0 and read a
// real pixel. consecutive[block * taps + k] tells that the eight columns of a block read eight
// neighbouring pixels at tap k (one load instead of a gather).
struct HorizontalTaps {
    int taps = 0;
    int columns = 0; // padded to a multiple of 8
    std::vector<int32_t> index, weight, weightSum;
    std::vector<uint8_t> consecutive;
};

namespace {

// The vector kernels hold one sample in a 32-bit lane: grey types of 8 and 16 bits, and the
// colour type's bytes on the vertical pass (its channels share the row's weights there).
// Unsigned 16-bit values are biased by -32768 into a signed range, and the bias times the weight
// sum (a whole multiple of the fixed-point one) is added back after the shift, which rounds the
// same as the 64-bit sum of the plain kernel.
template <typename K>
constexpr bool hasLanes = sizeof(typename K::Value) <= 2;

template <typename K>
constexpr int64_t laneMagnitude = K::type == ImagePixelUInt8 || K::type == ImagePixelRgb ? 255
                                  : K::type == ImagePixelInt8                             ? 128
                                                                                          : 32768;

template <typename K>
constexpr bool laneBiased = K::type == ImagePixelUInt16;

// True when every partial sum of the weights times a sample stays inside a 32-bit lane.
template <typename K>
bool sumsFitLanes(const int *w, int count)
{
    int64_t magnitude = 0;
    for (int k = 0; k < count; ++k)
        magnitude += std::abs(int64_t(w[k]));
    return magnitude * laneMagnitude<K> + (int64_t(1) << 14) < (int64_t(1) << 31);
}

bool cpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

template <typename K>
__attribute__((target("avx2"))) inline __m256i widenLanes(__m128i v)
{
    if constexpr (K::type == ImagePixelInt8)
        return _mm256_cvtepi8_epi32(v);
    else if constexpr (sizeof(typename K::Value) == 1)
        return _mm256_cvtepu8_epi32(v);
    else if constexpr (laneBiased<K>)
        return _mm256_cvtepi16_epi32(_mm_xor_si128(v, _mm_set1_epi16(short(0x8000))));
    else
        return _mm256_cvtepi16_epi32(v);
}

template <typename K>
__attribute__((target("avx2"))) inline __m256i loadLanes(const typename K::Value *p)
{
    if constexpr (sizeof(typename K::Value) == 1)
        return widenLanes<K>(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    else
        return widenLanes<K>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Eight samples at the indices; each gather reads four bytes from a sample's first byte, so the
// row must not be the last of its buffer.
template <typename K>
__attribute__((target("avx2"))) inline __m256i gatherLanes(const typename K::Value *row, __m256i index)
{
    constexpr int bytes = int(sizeof(typename K::Value));
    constexpr int drop = 32 - 8 * bytes;
    const __m256i raw = _mm256_i32gather_epi32(reinterpret_cast<const int *>(row), index, bytes);
    if constexpr (K::type == ImagePixelInt8 || K::type == ImagePixelInt16)
        return _mm256_srai_epi32(_mm256_slli_epi32(raw, drop), drop);
    else if constexpr (laneBiased<K>)
        return _mm256_srai_epi32(_mm256_slli_epi32(_mm256_xor_si256(raw, _mm256_set1_epi32(0x8000)), drop), drop);
    else
        return _mm256_and_si256(raw, _mm256_set1_epi32(0xff));
}

// The fixed-point sums back to values (halves upward, as fixedToValue), the bias added back.
template <typename K>
__attribute__((target("avx2"))) inline __m256i finishLanes(__m256i sum, __m256i weightSum)
{
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 14)), kResampleFixedShift);
    if constexpr (laneBiased<K>)
        return _mm256_add_epi32(v, weightSum);
    else
        return v;
}

// Eight lanes clamped to the type's range by the saturating packs (K::clamp) and stored.
template <typename K>
__attribute__((target("avx2"))) inline void storeLanes(typename K::Value *out, __m256i v, int count = 8)
{
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    __m128i packed;
    if constexpr (K::type == ImagePixelUInt16)
        packed = _mm_packus_epi32(lo, hi);
    else if constexpr (K::type == ImagePixelInt16)
        packed = _mm_packs_epi32(lo, hi);
    else if constexpr (K::type == ImagePixelInt8) {
        const __m128i w = _mm_packs_epi32(lo, hi);
        packed = _mm_packs_epi16(w, w);
    } else {
        const __m128i w = _mm_packs_epi32(lo, hi);
        packed = _mm_packus_epi16(w, w);
    }
    constexpr int bytes = int(sizeof(typename K::Value));
    if (count == 8) {
        if constexpr (bytes == 1)
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packed);
    } else {
        alignas(16) uint8_t staged[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(staged), packed);
        std::memcpy(out, staged, size_t(count) * bytes);
    }
}

template <typename K>
void horizontalRow(const TransformSimpleThread::Description &d, const typename K::Value *srow,
                   typename K::Value *irow)
{
    using T = typename K::Value;
    constexpr int ch = K::channels;
    const auto &entries = d.horizontal.entries();
    const int *weights = d.horizontal.weights().constData();
    const int interWidth = d.intermediateSize.width();
    for (int j = 0; j < interWidth; ++j) {
        const auto &e = entries[j];
        const int *w = weights + e.offset;
        const T *s = srow + int64_t(e.first) * ch;
        if (e.count == 4) {
            for (int c = 0; c < ch; ++c)
                irow[j * ch + c] = K::clamp(fixedToValue(int64_t(s[c]) * w[0] + int64_t(s[ch + c]) * w[1]
                                                         + int64_t(s[2 * ch + c]) * w[2]
                                                         + int64_t(s[3 * ch + c]) * w[3]));
            continue;
        }
        for (int c = 0; c < ch; ++c) {
            int64_t sum = 0;
            for (int k = 0; k < e.count; ++k)
                sum += int64_t(s[k * ch + c]) * w[k];
            irow[j * ch + c] = K::clamp(fixedToValue(sum));
        }
    }
}

template <typename K>
__attribute__((target("avx2"))) void horizontalRowAvx2(const HorizontalTaps &t, int interWidth,
                                                       const typename K::Value *srow, typename K::Value *irow)
{
    const int blocks = t.columns / 8;
    for (int b = 0; b < blocks; ++b) {
        const int j = 8 * b;
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < t.taps; ++k) {
            const int at = k * t.columns + j;
            const __m256i v = t.consecutive[size_t(b) * t.taps + k]
                                  ? loadLanes<K>(srow + t.index[size_t(at)])
                                  : gatherLanes<K>(srow, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t.index[size_t(at)])));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t.weight[size_t(at)]));
            sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(v, w));
        }
        const __m256i ws = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t.weightSum[size_t(j)]));
        storeLanes<K>(irow + j, finishLanes<K>(sum, ws), std::min(8, interWidth - j));
    }
}

template <typename K>
void horizontalPass(const TransformSimpleThread::Description &d, int firstRow, int lastRow)
{
    using T = typename K::Value;
    constexpr int ch = K::channels;
    const auto *src = reinterpret_cast<const T *>(d.sourcePixels);
    auto *inter = reinterpret_cast<T *>(d.intermediatePixels);
    const int srcStride = d.sourceSize.width() * ch;
    const int interWidth = d.intermediateSize.width();
    for (int r = firstRow; r <= lastRow; ++r) {
        const T *srow = src + int64_t(r) * srcStride;
        T *irow = inter + int64_t(r) * interWidth * ch;
        if constexpr (hasLanes<K> && ch == 1) {
            // The gathers read past a row's last sample: the buffer's last row takes the plain kernel.
            if (d.taps && r < d.sourceSize.height() - 1) {
                horizontalRowAvx2<K>(*d.taps, interWidth, srow, irow);
                continue;
            }
        }
        horizontalRow<K>(d, srow, irow);
    }
}

// Values from..n - 1 of one target row of the vertical pass.
template <typename K>
void verticalRow(const typename K::Value *base, int64_t n, const int *w, int count, typename K::Value *out,
                 int64_t from)
{
    using T = typename K::Value;
    if (count == 4) {
        const T *r0 = base, *r1 = base + n, *r2 = base + 2 * n, *r3 = base + 3 * n;
        const int64_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
        for (int64_t j = from; j < n; ++j)
            out[j] = K::clamp(fixedToValue(int64_t(r0[j]) * w0 + int64_t(r1[j]) * w1 + int64_t(r2[j]) * w2
                                           + int64_t(r3[j]) * w3));
        return;
    }
    for (int64_t j = from; j < n; ++j) {
        int64_t sum = 0;
        for (int k = 0; k < count; ++k)
            sum += int64_t(base[k * n + j]) * w[k];
        out[j] = K::clamp(fixedToValue(sum));
    }
}

// The whole blocks of eight of one target row; returns where the plain kernel takes over.
template <typename K>
__attribute__((target("avx2"))) int64_t verticalRowAvx2(const typename K::Value *base, int64_t n, const int *w,
                                                        int count, typename K::Value *out)
{
    int weightSum = 0;
    for (int k = 0; k < count; ++k)
        weightSum += w[k];
    const __m256i ws = _mm256_set1_epi32(weightSum);
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < count; ++k)
            sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(loadLanes<K>(base + k * n + j), _mm256_set1_epi32(w[k])));
        storeLanes<K>(out + j, finishLanes<K>(sum, ws));
    }
    return j;
}

template <typename K>
void verticalPass(const TransformSimpleThread::Description &d, int firstRow, int lastRow)
{
    using T = typename K::Value;
    constexpr int ch = K::channels;
    const auto *inter = reinterpret_cast<const T *>(d.intermediatePixels);
    auto *target = reinterpret_cast<T *>(d.targetPixels);
    const int64_t n = int64_t(d.intermediateSize.width()) * ch;
    const int *weights = d.vertical.weights().constData();
    const bool vector = image2dUsesAvx2();
    for (int y = firstRow; y <= lastRow; ++y) {
        const auto &e = d.vertical.entry(y);
        const int *w = weights + e.offset;
        const T *base = inter + int64_t(e.first) * n;
        T *out = target + (int64_t(y) * d.targetWidth + d.targetRect.left()) * ch;
        int64_t from = 0;
        if constexpr (hasLanes<K>) {
            if (vector && sumsFitLanes<K>(w, e.count))
                from = verticalRowAvx2<K>(base, n, w, e.count, out);
        }
        verticalRow<K>(base, n, w, e.count, out, from);
    }
}

std::atomic<bool> g_avx2{true};

} // namespace

void image2dSetAvx2(bool on)
{
    g_avx2 = on;
}

bool image2dUsesAvx2()
{
    return g_avx2 && cpuHasAvx2();
}

void TransformSimpleThread::prepare(Description &d)
{
    d.taps.reset();
    if (!image2dUsesAvx2())
        return;
    withPixelKind(d.pixelType, [&](auto kind) {
        using K = decltype(kind);
        if constexpr (hasLanes<K> && K::channels == 1) {
            const auto &entries = d.horizontal.entries();
            const int *weights = d.horizontal.weights().constData();
            const int columns = entries.size();
            if (columns == 0)
                return;
            int taps = 0;
            for (const auto &e : entries) {
                if (!sumsFitLanes<K>(weights + e.offset, e.count))
                    return;
                taps = std::max(taps, e.count);
            }
            auto t = std::make_shared<HorizontalTaps>();
            t->taps = taps;
            t->columns = (columns + 7) / 8 * 8;
            const size_t cells = size_t(taps) * size_t(t->columns);
            t->index.assign(cells, 0);
            t->weight.assign(cells, 0);
            t->weightSum.assign(size_t(t->columns), 0);
            for (int j = 0; j < t->columns; ++j) {
                const auto &e = entries[std::min(j, columns - 1)];
                for (int k = 0; k < taps; ++k) {
                    const size_t at = size_t(k) * size_t(t->columns) + size_t(j);
                    // A missing tap reads the column's first pixel with no weight.
                    t->index[at] = e.first + (k < e.count ? k : 0);
                    t->weight[at] = j < columns && k < e.count ? weights[e.offset + k] : 0;
                    t->weightSum[size_t(j)] += t->weight[at];
                }
            }
            const int blocks = t->columns / 8;
            t->consecutive.assign(size_t(blocks) * size_t(taps), 0);
            for (int b = 0; b < blocks; ++b)
                for (int k = 0; k < taps; ++k) {
                    const int32_t *i = &t->index[size_t(k) * size_t(t->columns) + size_t(8 * b)];
                    bool run = true;
                    for (int m = 1; m < 8 && run; ++m)
                        run = i[m] == i[0] + m;
                    t->consecutive[size_t(b) * size_t(taps) + size_t(k)] = run;
                }
            d.taps = std::move(t);
        }
    });
}

TransformSimpleThread::TransformSimpleThread(const Description &description,
                                             int firstIntermediateRow, int lastIntermediateRow,
                                             int firstTargetRow, int lastTargetRow)
    : m_d(description)
    , m_firstIntermediateRow(firstIntermediateRow)
    , m_lastIntermediateRow(lastIntermediateRow)
    , m_firstTargetRow(firstTargetRow)
    , m_lastTargetRow(lastTargetRow)
{
}

void TransformSimpleThread::run()
{
    withPixelKind(m_d.pixelType, [&](auto kind) {
        horizontalPass<decltype(kind)>(m_d, m_firstIntermediateRow, m_lastIntermediateRow);
    });

    // No vertical pass may read intermediate rows that another job is still writing.
    m_d.barrier->release(1);
    m_d.barrier->acquire(m_d.jobCount);
    m_d.barrier->release(m_d.jobCount);

    withPixelKind(m_d.pixelType, [&](auto kind) {
        verticalPass<decltype(kind)>(m_d, m_firstTargetRow, m_lastTargetRow);
    });
}
