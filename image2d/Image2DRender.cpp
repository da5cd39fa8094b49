#include "image2d/Image2D.h"

#include "image2d/PixelKinds.h"
#include "image2d/RowJobPool.h"
#include "presets/RenderConfig.h"

#include <QTransform>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace image2d;

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using LutPtr = std::unique_ptr<uint8_t, FreeDeleter>;

// Table index of a stored value. The 32-bit types may hold values beyond their 20-bit range;
// those take the nearest end of the table instead of indexing past it.
template <typename K>
inline int64_t lutIndex(typename K::Value v)
{
    if constexpr (K::type == ImagePixelInt32 || K::type == ImagePixelUInt32)
        return std::clamp<int64_t>(int64_t(v), K::minimum, K::maximum) - K::minimum;
    else
        return int64_t(v) - K::minimum;
}

// The picture word d scaled by keep / 65536 byte by byte (rounded), plus the entry word e, each
// byte wrapping within itself. Bytes 0 and 2, then 1 and 3, are scaled together in two 32-bit
// lanes of one 64-bit product, which cannot carry into each other (255 x 65536 + 32768 < 2^32).
inline uint32_t compositeOver(uint32_t d, uint32_t e, uint32_t keep)
{
    constexpr uint64_t half = 0x0000800000008000ull;
    const uint64_t even = uint64_t(d & 0xffu) | (uint64_t((d >> 16) & 0xffu) << 32);
    const uint64_t odd = uint64_t((d >> 8) & 0xffu) | (uint64_t(d >> 24) << 32);
    const uint64_t te = (even * keep + half) >> 16, to = (odd * keep + half) >> 16;
    const uint32_t scaledEven = uint32_t((te & 0xffu) | ((te >> 16) & 0x00ff0000u));
    const uint32_t scaledOdd = uint32_t((to & 0xffu) | ((to >> 16) & 0x00ff0000u));
    const uint32_t scaled = scaledEven | (scaledOdd << 8);
    return ((scaled & 0x7f7f7f7fu) + (e & 0x7f7f7f7fu)) ^ ((scaled ^ e) & 0x80808080u);
}

// Lowers lo and raises hi to the smallest and largest of the values from begin to end.
template <typename V>
void widenRangeOneByOne(const V *begin, const V *end, V &lo, V &hi)
{
    for (const V *v = begin; v != end; ++v) {
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
    }
}

template <typename V>
void widenRange(const V *begin, const V *end, V &lo, V &hi)
{
    widenRangeOneByOne(begin, end, lo, hi);
}

#ifdef __SSE2__
// 16-bit values eight at a time; unsigned ones are compared as signed ones with the top bit
// flipped.
template <typename V, int Flip>
void widenRange16(const V *begin, const V *end, V &lo, V &hi)
{
    const __m128i flip = _mm_set1_epi16(short(Flip));
    __m128i l = _mm_xor_si128(_mm_set1_epi16(short(lo)), flip), h = _mm_xor_si128(_mm_set1_epi16(short(hi)), flip);
    const V *v = begin;
    for (; end - v >= 8; v += 8) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v)), flip);
        l = _mm_min_epi16(l, x);
        h = _mm_max_epi16(h, x);
    }
    alignas(16) int16_t ls[8], hs[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(ls), l);
    _mm_store_si128(reinterpret_cast<__m128i *>(hs), h);
    for (int k = 0; k < 8; ++k) {
        lo = std::min(lo, V(uint16_t(ls[k]) ^ uint16_t(Flip)));
        hi = std::max(hi, V(uint16_t(hs[k]) ^ uint16_t(Flip)));
    }
    widenRangeOneByOne(v, end, lo, hi);
}

template <>
void widenRange<uint16_t>(const uint16_t *begin, const uint16_t *end, uint16_t &lo, uint16_t &hi)
{
    widenRange16<uint16_t, 0x8000>(begin, end, lo, hi);
}

template <>
void widenRange<int16_t>(const int16_t *begin, const int16_t *end, int16_t &lo, int16_t &hi)
{
    widenRange16<int16_t, 0>(begin, end, lo, hi);
}
#endif

// The table entries of eight 8- or 16-bit stored values at once; entries[k] belongs to stored
// value first + k.
template <typename K>
__attribute__((target("avx2"))) inline __m256i entriesOfEight(const typename K::Value *v, const uint32_t *entries,
                                                              int first)
{
    __m256i values;
    if constexpr (K::type == ImagePixelInt8)
        values = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v)));
    else if constexpr (sizeof(typename K::Value) == 1)
        values = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v)));
    else if constexpr (K::type == ImagePixelInt16)
        values = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v)));
    else
        values = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v)));
    return _mm256_i32gather_epi32(reinterpret_cast<const int *>(entries),
                                  _mm256_sub_epi32(values, _mm256_set1_epi32(first)), 4);
}

// compositeOver of eight pixels: each byte of d times its pixel's keep factor (rounded), plus
// the entry's byte, wrapping.
__attribute__((target("avx2"))) inline __m256i compositeOverEight(__m256i d, __m256i e, __m256i keep)
{
    const __m256i byte = _mm256_set1_epi32(0xff), half = _mm256_set1_epi32(0x8000);
    __m256i scaled = _mm256_setzero_si256();
    for (int shift = 0; shift < 32; shift += 8) {
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(d, shift), byte);
        const __m256i t = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(b, keep), half), 16);
        scaled = _mm256_or_si256(scaled, _mm256_slli_epi32(_mm256_and_si256(t, byte), shift));
    }
    return _mm256_add_epi8(scaled, e);
}

// The pixels first.. of a row eight at a time while whole blocks remain; returns where the one by
// one loop takes over. Over blends each entry as compositeOver with the keep factor k x 65536 /
// 255 rounded, k = 255 - alpha, which is 257 k + k / 128 (this gives the entry for an opaque
// entry and the pixel for a clear one). Otherwise the entries replace the pixels.
template <typename K, bool Over>
__attribute__((target("avx2"))) int putEightAtOnce(const typename K::Value *row, int first, int last,
                                                   uint32_t *line, const uint32_t *entries, int firstValue)
{
    int x = first;
    for (; x + 7 <= last; x += 8) {
        const __m256i e = entriesOfEight<K>(row + x, entries, firstValue);
        auto *out = reinterpret_cast<__m256i *>(line + x);
        if constexpr (Over) {
            const __m256i clearness = _mm256_sub_epi32(_mm256_set1_epi32(255), _mm256_srli_epi32(e, 24));
            const __m256i keep = _mm256_add_epi32(_mm256_mullo_epi32(clearness, _mm256_set1_epi32(257)),
                                                  _mm256_srli_epi32(clearness, 7));
            _mm256_storeu_si256(out, compositeOverEight(_mm256_loadu_si256(out), e, keep));
        } else {
            _mm256_storeu_si256(out, e);
        }
    }
    return x;
}

// The colour table of a pass: entry k belongs to stored value first + k.
struct RegionTable {
    const uint32_t *entries = nullptr;
    int64_t first = 0;
};

// Calls put(picture pixel, table entry of the stored value) for every region pixel of a grey
// image; bands of rows run on several threads, each pixel on its own. The table comes from
// makeTable(lowest, highest stored value of the region) and needs to cover only those values; a
// null table stops the pass before any pixel (false). The vector kernel does put's work eight
// pixels at a time where vector is true: with Over, compositeOver with the keep factor of
// putEightAtOnce (put's blend); otherwise the entry replaces the pixel.
template <bool Over, typename MakeTable, typename Put>
bool forEachRegionPixel(const Image2D &image, QImage &picture, MakeTable makeTable, Put put,
                        bool vector = true)
{
    const QVector<RowSpan> &spans = image.regionSpans();
    const int rows = spans.size();
    // The picture's lines are looked up once: scanLine on a shared picture would detach it.
    uchar *const lines = picture.bits();
    const int64_t stride = picture.bytesPerLine();
    bool drawn = false;
    withGreyPixelKind(image.pixelType(), [&](auto kind) {
        using K = decltype(kind);
        const auto *p = reinterpret_cast<const typename K::Value *>(image.constBits());
        const int jobs = RowJobPool::jobCountFor(int64_t(rows) * image.width(), rows);
        auto runBands = [&](auto &&band) {
            if (!RowJobPool::run(jobs, band))
                for (int job = 0; job < jobs; ++job)
                    band(job);
        };
        auto forRows = [&](int job, auto &&perRow) {
            for (int k = int(int64_t(rows) * job / jobs), end = int(int64_t(rows) * (job + 1) / jobs); k < end; ++k) {
                const int y = image.regionFirstRow() + k;
                perRow(y, p + int64_t(y) * image.width(), spans[k]);
            }
        };
        // Table indices (stored value minus the type's minimum) of the region's values.
        std::vector<int64_t> lows(size_t(jobs), INT64_MAX), highs(size_t(jobs), INT64_MIN);
        runBands([&](int job) {
            using V = typename K::Value;
            V lo = std::numeric_limits<V>::max(), hi = std::numeric_limits<V>::lowest();
            bool any = false;
            forRows(job, [&](int, const V *row, const RowSpan &span) {
                if (span.last >= span.first) {
                    widenRange(row + span.first, row + span.last + 1, lo, hi);
                    any = true;
                }
            });
            if (any) {
                lows[size_t(job)] = lutIndex<K>(lo);
                highs[size_t(job)] = lutIndex<K>(hi);
            }
        });
        const int64_t lo = *std::min_element(lows.begin(), lows.end());
        const int64_t hi = *std::max_element(highs.begin(), highs.end());
        if (hi < lo) {
            drawn = true; // spans without a pixel
            return;
        }
        const RegionTable table = makeTable(int(lo + K::minimum), int(hi + K::minimum));
        if (!table.entries)
            return;
        const uint32_t *const entries = table.entries;
        const int64_t shift = table.first - K::minimum;
        vector = vector && image2dUsesAvx2();
        runBands([&](int job) {
            forRows(job, [&](int y, const typename K::Value *row, const RowSpan &span) {
                auto *line = reinterpret_cast<uint32_t *>(lines + y * stride);
                int x = span.first;
                if constexpr (sizeof(typename K::Value) <= 2) {
                    if (vector)
                        x = putEightAtOnce<K, Over>(row, x, span.last, line, entries, int(table.first));
                }
                for (; x <= span.last; ++x)
                    put(line[x], entries[lutIndex<K>(row[x]) - shift]);
            });
        });
        drawn = true;
    });
    return drawn;
}

// Colour images are drawn whole and opaque, whatever the picture held.
void drawRgbWhole(const Image2D &image, QImage &picture)
{
    const auto *rgb = reinterpret_cast<const uint8_t *>(image.constBits());
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<uint32_t *>(picture.scanLine(y));
        for (int x = 0; x < image.width(); ++x, rgb += 3)
            line[x] = 0xff000000u | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
    }
}

// Doubles far outside every pixel range, clamped so that the integer conversion stays defined.
int64_t truncateToStored(double v)
{
    constexpr double limit = 1.0e15;
    if (std::isnan(v))
        return 0;
    return int64_t(std::max(-limit, std::min(limit, v)));
}

// The premultiplied table of a preset for the stored values lowest to highest of an image whose
// pixel type holds first to last. Each thread keeps the last one it built: repaints of a panned,
// zoomed or scrolled slice ask for the same table again. The table depends only on the merged
// points and where they fall in stored values, so those are the key (a point holding a special
// value equals nothing, and is always built afresh).
//
// The table is built only from below the lowest value up to the highest, not over the type's
// whole range (65,536 entries, which a window drag would build on every step): its entries
// equal the whole range's. Below the first point's position every entry is that point's colour,
// and the entries of a segment between points are summed up from where it starts, so a table
// that starts at or below the first position computes every entry as the whole range does. A
// first position below first, or not a number, starts the table at first. Null when it cannot
// be built.
RegionTable premultipliedTable(const WindowLevel &windowLevel, const RenderConfig &preset, int first, int last,
                               int lowest, int highest, const RescaleSlopeIntercept &rescale)
{
    struct Kept {
        QVector<ChartPoint> points;
        QVector<double> positions;
        int first = 0, last = -1;
        LutPtr lut;
    };
    thread_local Kept kept;
    const QVector<ChartPoint> points = preset.mergedPoints();
    QVector<double> positions(points.size());
    for (int i = 0; i < points.size(); ++i)
        positions[i] = preset.densityToStored(points[i], rescale, windowLevel);
    if (kept.lut && kept.first <= lowest && kept.last >= highest && kept.points == points
        && std::equal(positions.begin(), positions.end(), kept.positions.begin(), kept.positions.end(),
                      [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
        return {reinterpret_cast<const uint32_t *>(kept.lut.get()), kept.first};
    int start = first;
    if (!positions.isEmpty() && std::isfinite(positions[0]) && positions[0] > double(first))
        start = int(std::min<double>(std::ceil(positions[0]), double(lowest)));
    start = std::max(first, std::min(start, lowest));
    const int end = std::min(last, highest);
    kept.lut.reset(createPremultipliedBgraLut(windowLevel, preset, start, end, rescale));
    kept.points = points;
    kept.positions = positions;
    kept.first = start;
    kept.last = end;
    return {reinterpret_cast<const uint32_t *>(kept.lut.get()), kept.first};
}

} // namespace

uint8_t *createPremultipliedBgraLut(const WindowLevel &windowLevel, const RenderConfig &preset,
                                    int first, int last, const RescaleSlopeIntercept &rescale)
{
    if (last < first)
        return nullptr;
    uint8_t *lut = preset.createBgraLut(first, last, rescale, windowLevel);
    if (!lut)
        return nullptr;
    const int64_t n = int64_t(last) - first + 1;
    for (uint8_t *e = lut, *end = lut + n * 4; e != end; e += 4) {
        const unsigned a = e[3];
        e[0] = uint8_t(e[0] * a / 255);
        e[1] = uint8_t(e[1] * a / 255);
        e[2] = uint8_t(e[2] * a / 255);
    }
    return lut;
}

QImage Image2D::toQImage(const RenderConfig &preset, const WindowLevel &windowLevel) const
{
    if (!isValid() || !isValidPixelType(m_type))
        return QImage();
    QImage picture(m_size, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return QImage();
    picture.fill(0);
    if (!hasRegion())
        return picture;

    if (m_type == ImagePixelRgb) {
        drawRgbWhole(*this, picture);
        return picture;
    }

    const WindowLevel window = chooseWindowLevel(windowLevel);
    const RescaleSlopeIntercept rs = rescale();
    auto table = [&](int lowest, int highest) {
        return premultipliedTable(window, preset, imagePixelMinimum(m_type), imagePixelMaximum(m_type), lowest,
                                  highest, rs);
    };
    if (!forEachRegionPixel<false>(*this, picture, table, [](uint32_t &pixel, uint32_t entry) { pixel = entry; }))
        return QImage();
    return picture;
}

bool Image2D::renderInto(QImage &picture, const RenderConfig &preset,
                         const WindowLevel &windowLevel) const
{
    if (picture.size() != m_size || picture.format() != QImage::Format_ARGB32_Premultiplied
        || !isValid() || !isValidPixelType(m_type))
        return false;
    if (!hasRegion())
        return true;

    if (m_type == ImagePixelRgb) {
        drawRgbWhole(*this, picture);
        return true;
    }

    uint32_t scale[256];
    bool scaleByFormula = true;
    for (int k = 0; k < 256; ++k) {
        scale[k] = uint32_t(std::floor(float(k) / 255.0f * 65536.0f + 0.5f));
        // k x 65536 / 255 rounded is 257 k + k / 128 (the fraction k / 255 rounds up from
        // k = 128), which the vector blend computes; were the table ever other, the pass would go
        // pixel by pixel.
        scaleByFormula = scaleByFormula && scale[k] == uint32_t(257 * k + (k >> 7));
    }

    const WindowLevel window = chooseWindowLevel(windowLevel);
    const RescaleSlopeIntercept rs = rescale();
    auto table = [&](int lowest, int highest) {
        return premultipliedTable(window, preset, imagePixelMinimum(m_type), imagePixelMaximum(m_type), lowest,
                                  highest, rs);
    };
    // An opaque entry replaces the pixel and a clear one keeps it, as compositeOver gives for
    // keep factors 0 and 65536; only the entries between are blended.
    return forEachRegionPixel<true>(
        *this, picture, table,
        [&](uint32_t &pixel, uint32_t entry) {
            const uint32_t alpha = entry >> 24;
            if (alpha == 255)
                pixel = entry;
            else if (entry != 0)
                pixel = compositeOver(pixel, entry, scale[255 - alpha]);
        },
        scaleByFormula);
}

Image2D Image2D::toWindowedGray8(const WindowLevel &windowLevel) const
{
    if (!isValid())
        return Image2D();
    Image2D result(m_size, ImagePixelUInt8, 1.0f, 0.0f);
    if (!hasRegion() || !result.isValid())
        return result;
    auto *out = reinterpret_cast<uint8_t *>(result.m_bits.data());

    if (m_type == ImagePixelRgb) {
        const auto *rgb = reinterpret_cast<const uint8_t *>(m_bits.constData());
        const int64_t n = int64_t(m_size.width()) * m_size.height();
        for (int64_t i = 0; i < n; ++i, rgb += 3)
            out[i] = uint8_t((11 * rgb[0] + 16 * rgb[1] + 5 * rgb[2]) >> 5);
        return result;
    }

    const WindowLevel wl = chooseWindowLevel(windowLevel);
    const RescaleSlopeIntercept rs = rescale();
    const int64_t low = truncateToStored(rs.toStoredValue(wl.center() - wl.width() / 2));
    const int64_t high = truncateToStored(rs.toStoredValue(wl.center() + wl.width() / 2));
    withGreyPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        const int64_t first = K::minimum, last = K::maximum;
        const int64_t rampFirst = std::max(low, first), rampLast = std::min(high, last);
        QVector<uint8_t> table(int(last - first + 1));
        for (int64_t v = first; v <= last; ++v) {
            uint8_t g;
            if (v < rampFirst)
                g = 0;
            else if (v > rampLast)
                g = 255;
            else if (high == low)
                g = 255; // a window of no width is a threshold: at or above it is white
            else
                g = uint8_t((v - low) * 255 / (high - low));
            table[int(v - first)] = g;
        }
        const auto *p = reinterpret_cast<const typename K::Value *>(m_bits.constData());
        for (int k = 0; k < m_regionSpans.size(); ++k) {
            const int y = m_regionFirstRow + k;
            const RowSpan span = m_regionSpans[k];
            const int64_t rowStart = int64_t(y) * m_size.width();
            for (int x = span.first; x <= span.last; ++x)
                out[rowStart + x] = table[int(lutIndex<K>(p[rowStart + x]))];
        }
    });
    return result;
}

QImage renderTransformedImage(const Image2D &source, const QSize &size, const QTransform &transform,
                              int filterKind, const WindowLevel &windowLevel,
                              const RenderConfig &preset)
{
    if (!source.isValid())
        return QImage();
    Image2D target(size.isValid() ? size : source.size(), source);
    target.transform(source, transform, filterKind);
    return target.toQImage(preset, windowLevel);
}

bool renderTransformedImageInto(const Image2D &source, QImage &picture, const QTransform &transform,
                                int filterKind, const WindowLevel &windowLevel,
                                const RenderConfig &preset)
{
    if (!source.isValid())
        return false;
    if (picture.isNull()) {
        picture = QImage(source.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(0);
    } else if (picture.format() != QImage::Format_ARGB32_Premultiplied) {
        picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    Image2D target(picture.size(), source);
    target.transform(source, transform, filterKind);
    return target.renderInto(picture, preset, windowLevel);
}
