/*
 * Builds typed images and implements their pixel access, region bookkeeping and pixelwise
 * arithmetic. Pixels lie in one byte vector, and withPixelKind() turns the runtime type into a
 * compile-time one so that each loop reads the bytes as the right value type. Size and type may be
 * set while the vector is empty, which is what makes an image invalid. The arithmetic methods
 * check validity and matching formats first and return false with the image unchanged, whereas
 * single-pixel access checks nothing.
 */
#include "image2d/Image2D.h"

#include "image2d/PixelKinds.h"
#include "presets/RescaleSlopeIntercept.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

using namespace image2d;

Image2D::Image2D() = default;

Image2D::Image2D(const QSize &size, ImagePixelType type, float rescaleSlope, float rescaleIntercept,
                 const void *pixels)
    : m_size(size)
    , m_type(type)
    , m_slope(rescaleSlope)
    , m_intercept(rescaleIntercept)
{
    // On an unusable size or type the members above stay set but no bytes exist, so isValid() is
    // false. Otherwise pixels must supply at least this many bytes, packed without row padding.
    const int bytes = imageByteCount(size, type);
    if (bytes < 1)
        return;
    m_bits.resize(bytes); // value-initialised: zero bytes
    if (pixels)
        std::memcpy(m_bits.data(), pixels, size_t(bytes));
}

Image2D::Image2D(const QImage &picture)
    : m_size(picture.size())
    , m_type(ImagePixelRgb)
{
    // Premultiplied colours are copied as stored, not divided by alpha.
    if (picture.format() != QImage::Format_ARGB32
        && picture.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const int bytes = imageByteCount(m_size, m_type);
    if (bytes < 1)
        return;
    m_bits.resize(bytes);
    auto *out = reinterpret_cast<uint8_t *>(m_bits.data());
    for (int y = 0; y < m_size.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < m_size.width(); ++x, out += 3) {
            out[0] = uint8_t(qRed(in[x]));
            out[1] = uint8_t(qGreen(in[x]));
            out[2] = uint8_t(qBlue(in[x]));
        }
    }
}

// The region is not taken over and starts empty.
Image2D::Image2D(const QSize &size, const Image2D &like)
    : Image2D(size, like.m_type, like.m_slope, like.m_intercept)
{
    m_windowLevel = like.m_windowLevel;
}

bool Image2D::isSigned() const
{
    return m_type == ImagePixelInt8 || m_type == ImagePixelInt16 || m_type == ImagePixelInt32;
}

int Image2D::bitsPerSample() const
{
    switch (m_type) {
    case ImagePixelInt8:
    case ImagePixelUInt8:
    case ImagePixelRgb: return 8;
    case ImagePixelInt16:
    case ImagePixelUInt16: return 16;
    case ImagePixelInt32:
    case ImagePixelUInt32: return 32;
    default: return 1;
    }
}

QString Image2D::photometricInterpretation() const
{
    if (isGreyPixelType(m_type))
        return QStringLiteral("MONOCHROME2");
    if (m_type == ImagePixelRgb)
        return QStringLiteral("RGB");
    return QString();
}

float Image2D::pixelValue(int column, int row, int channel) const
{
    float value = 0.0f;
    withPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        const auto *p = reinterpret_cast<const typename K::Value *>(m_bits.constData());
        // The index is computed in 64 bits so that row times width cannot overflow an int. In the
        // result, 32-bit values beyond 2^24 may be rounded: 16777217 reads as 16777216.
        const int64_t index = (int64_t(row) * m_size.width() + column) * K::channels
                              + (K::channels > 1 ? channel : 0);
        value = float(p[index]);
    });
    return value;
}

void Image2D::setPixelValue(int column, int row, int channel, float value)
{
    // Values beyond 2^62 only need to stay defined; their low bits are meaningless anyway.
    const float limit = 4.6e18f;
    // Converting NaN or an out-of-range float to an integer is undefined, hence the zero and the
    // limits.
    const int64_t integer = std::isnan(value) ? 0
                            : int64_t(std::max(-limit, std::min(limit, value)));
    withPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        auto *p = reinterpret_cast<typename K::Value *>(m_bits.data());
        const int64_t index = (int64_t(row) * m_size.width() + column) * K::channels
                              + (K::channels > 1 ? channel : 0);
        using U = std::make_unsigned_t<typename K::Value>;
        // Going through the unsigned type wraps the value modulo its range: 300 stored as unsigned
        // 8-bit becomes 44, and 200 as signed 8-bit becomes -56.
        p[index] = typename K::Value(U(uint64_t(integer)));
    });
}

void Image2D::setRegion(const QRectF &rect)
{
    // Infinite or NaN edges have no pixel position and give an empty region.
    if (!std::isfinite(rect.left()) || !std::isfinite(rect.top()) || !std::isfinite(rect.right())
        || !std::isfinite(rect.bottom())) {
        setRegionRows(0, -1, {});
        return;
    }
    // The ends are exclusive: a left edge of 1.2 and a right edge of 3.5 give first column 1 and
    // end 4, so the span is 1 to 3. A rectangle beside the image yields spans whose last column is
    // before the first.
    const int firstColumn = std::max(clampToInt(std::floor(rect.left())), 0);
    const int columnEnd = std::min(clampToInt(std::ceil(rect.right())), m_size.width());
    const int firstRow = std::max(clampToInt(std::floor(rect.top())), 0);
    const int rowEnd = std::min(clampToInt(std::ceil(rect.bottom())), m_size.height());
    QVector<RowSpan> spans;
    if (rowEnd > firstRow)
        spans.fill(RowSpan{firstColumn, columnEnd - 1}, rowEnd - firstRow);
    setRegionRows(firstRow, rowEnd - 1, spans);
}

// The caller must pass one span per row from firstRow to lastRow; this is not checked.
void Image2D::setRegionRows(int firstRow, int lastRow, const QVector<RowSpan> &spans)
{
    m_regionFirstRow = firstRow;
    m_regionLastRow = lastRow;
    m_regionSpans = spans;
}

RescaleSlopeIntercept Image2D::rescale() const
{
    return RescaleSlopeIntercept(m_slope, m_intercept);
}

WindowLevel Image2D::chooseWindowLevel(const WindowLevel &windowLevel) const
{
    return windowLevel.isValid() ? windowLevel : m_windowLevel;
}

bool Image2D::reflectAboveThreshold(const Image2D &other, int threshold)
{
    if (!isValid() || !other.isValid() || m_size != other.m_size || !isGreyPixelType(m_type)
        || other.m_type != m_type)
        return false;
    withGreyPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        using T = typename K::Value;
        auto *p = reinterpret_cast<T *>(m_bits.data());
        const auto *q = reinterpret_cast<const T *>(other.m_bits.constData());
        const int64_t n = int64_t(m_size.width()) * m_size.height();
        for (int64_t i = 0; i < n; ++i) {
            // With threshold 100, 130 becomes 70 and an unsigned 250 would become -50, so it is
            // raised to 0. The result is below the threshold and the old value, so no upper limit
            // is needed. 64-bit arithmetic keeps the doubling from overflowing.
            if (int64_t(q[i]) > threshold && int64_t(p[i]) > threshold)
                p[i] = T(std::max<int64_t>(2 * int64_t(threshold) - int64_t(p[i]), K::minimum));
        }
    });
    return true;
}

bool Image2D::subtract(const Image2D &other, const QPoint &offset, const QRect &area)
{
    if (!isValid() || !other.isValid() || m_size != other.m_size || m_type != other.m_type)
        return false;
    // The comparisons depend on the order of ImagePixelType: 8 and 16-bit types first, then
    // 32-bit, with RGB after them.
    ImagePixelType resultType = ImagePixelRgb;
    if (m_type <= ImagePixelUInt16)
        resultType = ImagePixelInt16;
    else if (m_type <= ImagePixelUInt32)
        resultType = ImagePixelInt32;
    // 8-bit images double in size: a result too large for one byte vector is refused.
    const int resultBytes = imageByteCount(m_size, resultType);
    if (resultBytes < 1)
        return false;

    const QRect whole(QPoint(0, 0), m_size);
    // The area comes from the caller: never read outside either image.
    const QRect a = (area.isNull() ? whole : area) & whole;
    // An offset of a whole image or more leaves no pixel pairs; clamped, the bounds cannot wrap.
    const int dx = std::clamp(offset.x(), -m_size.width(), m_size.width());
    const int dy = std::clamp(offset.y(), -m_size.height(), m_size.height());
    // The bounds shrink so that a pixel and its partner both lie in the area. For columns 0 to 9,
    // dx = 3 leaves x = 3 to 9 paired with 0 to 6, and dx = -3 leaves 0 to 6 paired with 3 to 9.
    const int x0 = a.left() + std::max(dx, 0), x1 = a.right() + std::min(dx, 0);
    const int y0 = a.top() + std::max(dy, 0), y1 = a.bottom() + std::min(dy, 0);
    const int w = m_size.width();
    // A separate buffer is needed because the result can have wider pixels than the source. Pixels
    // without a partner stay 0, in RGB as well, where equal pixels give 128.
    QVector<char> result(resultBytes);

    withPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        const auto *p = reinterpret_cast<const typename K::Value *>(m_bits.constData());
        const auto *q = reinterpret_cast<const typename K::Value *>(other.m_bits.constData());
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const int64_t i = int64_t(y) * w + x, j = int64_t(y - dy) * w + (x - dx);
                if constexpr (K::channels == 3) {
                    auto *r = reinterpret_cast<uint8_t *>(result.data());
                    for (int c = 0; c < 3; ++c)
                        r[i * 3 + c] = uint8_t(std::clamp<int>(int(p[i * 3 + c]) - int(q[j * 3 + c]) + 128, 0, 255));
                } else {
                    // The difference saturates instead of wrapping: 65535 - 0 from unsigned 16-bit
                    // sources is stored as 32767.
                    const int64_t d = std::clamp<int64_t>(int64_t(p[i]) - int64_t(q[j]), -32768, 32767);
                    if (resultType == ImagePixelInt16)
                        reinterpret_cast<int16_t *>(result.data())[i] = int16_t(d);
                    else
                        reinterpret_cast<int32_t *>(result.data())[i] = int32_t(d);
                }
            }
        }
    });
    // Bytes and type must change together, as the type decides how the bytes are read. Rescale,
    // window/level and region stay as they were.
    m_bits = result;
    m_type = resultType;
    return true;
}
