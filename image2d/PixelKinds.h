#pragma once

// Compile-time description of each pixel type for the per-type kernels of the image code, and the
// size and integer helpers those kernels share.

#include "image2d/ImagePixelType.h"

#include <QSize>

#include <climits>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace image2d {

template <int Type, typename T, int Channels>
struct PixelKind {
    using Value = T;
    static constexpr int type = Type;
    static constexpr int channels = Channels;
    static constexpr int64_t minimum = imagePixelMinimum(Type);
    static constexpr int64_t maximum = imagePixelMaximum(Type);
    // Fill of a fresh transform target: the minimum for signed types, 0 otherwise.
    static constexpr T fill = T(minimum);

    static T clamp(int64_t v) { return T(v < minimum ? minimum : (v > maximum ? maximum : v)); }
};

using KindInt8 = PixelKind<ImagePixelInt8, int8_t, 1>;
using KindUInt8 = PixelKind<ImagePixelUInt8, uint8_t, 1>;
using KindInt16 = PixelKind<ImagePixelInt16, int16_t, 1>;
using KindUInt16 = PixelKind<ImagePixelUInt16, uint16_t, 1>;
using KindInt32 = PixelKind<ImagePixelInt32, int32_t, 1>;
using KindUInt32 = PixelKind<ImagePixelUInt32, uint32_t, 1>;
using KindRgb = PixelKind<ImagePixelRgb, uint8_t, 3>;

// Calls f with a value of the kind of the type; false (f not called) for an invalid type.
template <typename F>
bool withPixelKind(int type, F &&f)
{
    switch (type) {
    case ImagePixelInt8: f(KindInt8{}); return true;
    case ImagePixelUInt8: f(KindUInt8{}); return true;
    case ImagePixelInt16: f(KindInt16{}); return true;
    case ImagePixelUInt16: f(KindUInt16{}); return true;
    case ImagePixelInt32: f(KindInt32{}); return true;
    case ImagePixelUInt32: f(KindUInt32{}); return true;
    case ImagePixelRgb: f(KindRgb{}); return true;
    default: return false;
    }
}

// The same for grey types only.
template <typename F>
bool withGreyPixelKind(int type, F &&f)
{
    return type != ImagePixelRgb && withPixelKind(type, std::forward<F>(f));
}

// Byte count of an image of the size and type, or -1 when it is empty or too large for one byte
// vector.
inline int imageByteCount(const QSize &size, int type)
{
    if (size.width() < 0 || size.height() < 0 || !isValidPixelType(type))
        return -1;
    const int64_t bytes = int64_t(size.width()) * size.height() * bytesPerPixel(type);
    if (bytes < 1 || bytes > int64_t(INT_MAX) - 64)
        return -1;
    return int(bytes);
}

// Turns a fixed-point weighted sum back into a value (halves round upward).
inline int64_t fixedToValue(int64_t sum)
{
    return (sum + (int64_t(1) << 14)) >> 15;
}

// Integer conversion of coordinates that may lie far outside any image (or be not a number),
// kept defined with room for +-1 around the result.
inline int clampToInt(double v)
{
    constexpr double limit = 1.0e9;
    if (!(v > -limit))
        return -int(limit);
    if (v > limit)
        return int(limit);
    return int(v);
}

} // namespace image2d
