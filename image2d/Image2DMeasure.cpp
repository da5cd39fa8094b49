/*
 * Works on stored pixel values: the log ratio of two images, a box average, the shift that best
 * aligns two images, the bounds of what differs from the corner pixel, and one interpolated
 * sample. Each method checks its input first, then hands a generic lambda to a pixel-kind
 * dispatcher, so the loops are compiled per pixel type with the matching value type and channel
 * count. logRatio and boxMean replace the image's own pixels; the other methods are const and only
 * report a result.
 */
#include "image2d/Image2D.h"

#include "image2d/PixelKinds.h"
#include "image2d/ResampleFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace image2d;

namespace {

// K must be the kind of this image's own pixel type, since the bytes are reinterpreted unchecked;
// the callers take it from the dispatcher.
template <typename K>
const typename K::Value *pixelsOf(const Image2D &image)
{
    return reinterpret_cast<const typename K::Value *>(image.constBits());
}

// Calls f with the kinds of both images when they have the same channel count.
template <typename F>
void withPixelKinds(const Image2D &a, const Image2D &b, F &&f)
{
    // With different channel counts f is not called at all and nothing reports it, so callers must
    // rule that case out or have a usable default result.
    withPixelKind(a.pixelType(), [&](auto ka) {
        using KA = decltype(ka);
        withPixelKind(b.pixelType(), [&](auto kb) {
            if constexpr (KA::channels == decltype(kb)::channels)
                f(KA{}, kb);
        });
    });
}

} // namespace

// Replaces this image by an Int16 map of -ln(q / p) * scale / (b - a), where p is the image
// belonging to the smaller of a and b. On false the image is unchanged.
bool Image2D::logRatio(const Image2D &other, float a, float b, float scale)
{
    if (!isValid() || !other.isValid() || m_size != other.m_size || !isGreyPixelType(m_type)
        || !isGreyPixelType(other.m_type))
        return false;
    // 8-bit images double in size: a map too large for one byte vector is refused.
    const int resultBytes = imageByteCount(m_size, ImagePixelInt16);
    if (resultBytes < 1)
        return false;
    // m_slope is kept for the result, so dividing by it here makes stored value times slope come
    // out in the units of scale.
    if (m_slope != 0.0f)
        scale /= m_slope;
    const Image2D *first = this, *second = &other;
    // Swapping images and parameters together flips the sign of both the logarithm and b - a, so
    // the quotient stays the same.
    if (a > b) {
        std::swap(first, second);
        std::swap(a, b);
    }
    const float k = scale / (b - a);
    const int64_t n = int64_t(m_size.width()) * m_size.height();
    // Starts zeroed, so pixels skipped below stay 0. A separate buffer is needed because p and q
    // may still point into m_bits.
    QVector<char> result(resultBytes);
    auto *out = reinterpret_cast<int16_t *>(result.data());
    // Each image is read with its own pixel type.
    withPixelKinds(*first, *second, [&](auto kp, auto kq) {
        const auto *p = pixelsOf<decltype(kp)>(*first);
        const auto *q = pixelsOf<decltype(kq)>(*second);
        for (int64_t i = 0; i < n; ++i) {
            if (p[i] == 0 || q[i] == 0)
                continue;
            // With a = 50, b = 1050, scale 1000000 and slope 1, k is 1000; p = 200 and q = 100
            // give 693.1, stored as 693.
            const float r = -(k * std::log(float(q[i]) / float(p[i])));
            // A negative ratio has no logarithm. The test must precede the clamp, which lets NaN
            // through to an undefined integer conversion.
            if (std::isnan(r))
                continue;
            out[i] = int16_t(std::clamp(r, -32768.0f, 32767.0f));
        }
    });
    m_bits = result;
    m_type = ImagePixelInt16;
    return true;
}

// Averages each pixel over a square of side 2 * radius + 1, cut off at the image borders. False
// means a radius below 1 or an RGB image; an invalid or other non-grey image is left alone but
// still gives true.
bool Image2D::boxMean(int radius)
{
    if (radius <= 0 || m_type == ImagePixelRgb)
        return false;
    if (!isGreyPixelType(m_type) || !isValid())
        return true;
    const int w = m_size.width(), h = m_size.height();
    withGreyPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        using T = typename K::Value;
        // Summed-area table with a zero row and column in front, so every block sum is four
        // reads without edge cases.
        const int64_t sw = int64_t(w) + 1;
        std::vector<int64_t> sat(size_t(sw * (int64_t(h) + 1)), 0);
        const T *p = pixelsOf<K>(*this);
        for (int y = 0; y < h; ++y) {
            int64_t rowSum = 0;
            for (int x = 0; x < w; ++x) {
                // Entry (y, x) of the table ends up as the sum of all pixels above row y and left
                // of column x.
                rowSum += int64_t(p[int64_t(y) * w + x]);
                sat[size_t((y + 1) * sw + x + 1)] = sat[size_t(y * sw + x + 1)] + rowSum;
            }
        }
        // Overwriting in place is possible because every sum now comes from the table; p is not
        // read again.
        T *out = reinterpret_cast<T *>(m_bits.data());
        for (int y = 0; y < h; ++y) {
            // The 64-bit addition keeps a huge radius from overflowing before it is cut to the
            // last row.
            const int y0 = std::max(y - radius, 0), y1 = std::min(int64_t(y) + radius, int64_t(h) - 1);
            for (int x = 0; x < w; ++x) {
                const int x0 = std::max(x - radius, 0);
                const int x1 = int(std::min(int64_t(x) + radius, int64_t(w) - 1));
                const int64_t sum = sat[size_t((y1 + 1) * sw + x1 + 1)] - sat[size_t(y0 * sw + x1 + 1)]
                                    - sat[size_t((y1 + 1) * sw + x0)] + sat[size_t(y0 * sw + x0)];
                // Only pixels inside the image count: radius 1 at the corner of a larger image
                // divides by 4, not 9. The division drops the fraction.
                const int64_t count = int64_t(x1 - x0 + 1) * (y1 - y0 + 1);
                out[int64_t(y) * w + x] = T(sum / count);
            }
        }
    });
    return true;
}

// Walks from (0, 0) in single-pixel steps to the neighbour with the best score, so it finds a
// local optimum, not necessarily the best shift overall. A feature at column 10 in other and
// column 12 here corresponds to dx = 2.
QPoint Image2D::findShift(const Image2D &other, const QRect &area) const
{
    if (!isValid() || !other.isValid() || m_size != other.m_size
        || channelCount() != other.channelCount() || channelCount() == 0)
        return QPoint(0, 0);
    // The area comes from the caller: never compare pixels outside the images.
    const QRect a = area & QRect(QPoint(0, 0), m_size);
    const int w = m_size.width();
    QPoint best(0, 0);
    withPixelKinds(*this, other, [&](auto kp, auto kq) {
        using KP = decltype(kp);
        using KQ = decltype(kq);
        constexpr int ch = KP::channels;
        const auto *p = pixelsOf<KP>(*this);
        const auto *q = pixelsOf<KQ>(other);
        // Mean absolute difference over the overlap, negated; shifts without overlap never win.
        auto score = [&](int dx, int dy) {
            // These bounds keep both x and x - dx inside the area: dx = 3 compares columns left +
            // 3 to right here with left to right - 3 in other.
            const int x0 = a.left() + std::max(dx, 0), x1 = a.right() + std::min(dx, 0);
            const int y0 = a.top() + std::max(dy, 0), y1 = a.bottom() + std::min(dy, 0);
            if (x1 < x0 || y1 < y0)
                return -std::numeric_limits<double>::infinity();
            int64_t sum = 0;
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    const int64_t i = (int64_t(y) * w + x) * ch;
                    const int64_t j = (int64_t(y - dy) * w + (x - dx)) * ch;
                    for (int c = 0; c < ch; ++c)
                        sum += std::abs(int64_t(p[i + c]) - int64_t(q[j + c]));
                }
            }
            // Dividing by the overlap makes scores of differently sized overlaps comparable; a
            // perfect match scores 0.
            const double count = double(x1 - x0 + 1) * double(y1 - y0 + 1);
            return -double(sum) / count;
        };
        static const QPoint steps[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        double bestScore = score(0, 0);
        for (;;) {
            QPoint candidate;
            double candidateScore = -std::numeric_limits<double>::infinity();
            bool any = false;
            for (const QPoint &s : steps) {
                const QPoint c = best + s;
                const double v = score(c.x(), c.y());
                if (!any || v > candidateScore) {
                    candidate = c;
                    candidateScore = v;
                    any = true;
                }
            }
            // Demanding a strict gain ends the walk on plateaus and prevents cycling between equal
            // shifts. With an empty area every score is minus infinity, so the result stays (0,
            // 0).
            if (!(candidateScore > bestScore))
                break;
            best = candidate;
            bestScore = candidateScore;
        }
    });
    return best;
}

// Bounding box of the pixels that differ in at least one channel from the top-left pixel, which
// serves as background. A uniform image gives an empty rectangle.
QRect Image2D::contentRect() const
{
    if (!isValidPixelType(m_type) || !isValid())
        return QRect();
    const int w = m_size.width(), h = m_size.height();
    int minX = w, maxX = -1, minY = h, maxY = -1;
    withPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        constexpr int ch = K::channels;
        const auto *p = pixelsOf<K>(*this);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto *px = p + (int64_t(y) * w + x) * ch;
                bool differs = false;
                for (int c = 0; c < ch; ++c)
                    differs = differs || px[c] != p[c];
                if (differs) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        }
    });
    if (maxX < minX)
        return QRect();
    return QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

// Interpolates at a position in pixel units and writes one value per channel, so a grey image sets
// only out[0]. With another filter kind or an invalid image, out is left untouched.
void Image2D::sampleAt(float out[3], const QPointF &position, int filterKind) const
{
    if (filterKind != ResampleCubic && filterKind != ResampleTriangle)
        return;
    if (!isValid())
        return;
    const ResampleFilter filter(filterKind);
    (void)filter;
    auto fixed = [](double v) {
        const float f = float(v) * float(kResampleFixedOne);
        constexpr float limit = 1.0e12f;
        // NaN becomes 0, and infinite or huge positions are limited so that the integer conversion
        // stays defined.
        return std::isnan(f) ? int64_t(0) : int64_t(std::max(-limit, std::min(limit, f)));
    };
    const int64_t u = fixed(position.x()), v = fixed(position.y());
    const int64_t iu = u >> kResampleFixedShift, iv = v >> kResampleFixedShift;
    // The mask keeps the phase within the weight table for negative positions too; it relies on
    // kResamplePhaseCount being a power of two.
    const int pu = int((u >> 5) & (kResamplePhaseCount - 1));
    const int pv = int((v >> 5) & (kResamplePhaseCount - 1));
    const int w = m_size.width(), h = m_size.height();
    const bool cubic = filterKind == ResampleCubic;
    const int taps = cubic ? 4 : 2;
    const int64_t start = cubic ? -1 : 0;
    const int *wu = cubic ? cubicWeightTable[pu] : linearWeightTable[pu];
    const int *wv = cubic ? cubicWeightTable[pv] : linearWeightTable[pv];
    int64_t cols[4], rows[4];
    for (int i = 0; i < taps; ++i) {
        // Taps beyond an edge repeat the border pixel: at x = -5 the cubic columns -6 to -3 all
        // become 0.
        cols[i] = std::clamp<int64_t>(iu + start + i, 0, w - 1);
        rows[i] = std::clamp<int64_t>(iv + start + i, 0, h - 1);
    }
    withPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        constexpr int ch = K::channels;
        const auto *p = pixelsOf<K>(*this);
        for (int c = 0; c < ch; ++c) {
            int64_t sum = 0;
            for (int j = 0; j < taps; ++j) {
                int64_t hs = 0;
                for (int i = 0; i < taps; ++i)
                    hs += int64_t(p[(rows[j] * w + cols[i]) * ch + c]) * wu[i];
                // Rows are weighted first and scaled back before the column weights apply, leaving
                // one factor of kResampleFixedOne to remove at the end.
                sum += wv[j] * fixedToValue(hs);
            }
            const float value = float(sum) * (1.0f / float(kResampleFixedOne));
            // Cubic weights can overshoot the neighbouring pixels, so the value is held to the
            // pixel type's range.
            out[c] = std::clamp(value, float(K::minimum), float(K::maximum));
        }
    });
}
