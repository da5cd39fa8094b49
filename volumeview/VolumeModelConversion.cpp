// The parts of VolumeModel that are plain arithmetic on values, formats and sizes.
#include "volumeview/VolumeModel.h"

#include <QCoreApplication>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The texts of the class's translation context; plain arithmetic needs no meta-object.
QString translated(const char *text) { return QCoreApplication::translate("VolumeModel", text); }

// lo and hi must lie within the range of T, because the final cast checks nothing. An int8 value
// 100 with slope 2 and intercept -10 gives 190 and is stored as 127; NaN becomes 0.
template <typename T>
void convertValues(const T *src, T *out, int64_t count, double slope, double intercept, double lo, double hi)
{
    for (int64_t i = 0; i < count; ++i) {
        double v = double(src[i]) * slope + intercept;
        // Clamped before rounding, so that no value outside the type reaches the rounding.
        v = std::isnan(v) ? 0.0 : std::clamp(v, lo, hi);
        out[i] = T(qRound(v));
    }
}

// Does no bounds check: bytes must already reach offset plus the size of T.
template <typename T> void putLittle(QByteArray &bytes, int offset, T value)
{
    qToLittleEndian<T>(value, reinterpret_cast<uchar *>(bytes.data()) + offset);
}

} // namespace

// Keeps models of the same stack in different modes apart in the cache: mode 1 adds nothing, mode
// 2 adds "#mode=2".
QString VolumeModel::cacheNameSuffix(int mode)
{
    return mode == 1 ? QString() : QStringLiteral("#mode=%1").arg(mode);
}

// The literals are also the translation keys, so changing one here separates it from its
// translations.
QString VolumeModel::engineStatusText(int status)
{
    switch (status) {
    case 0:
        return translated("No error");
    case 1:
        return translated("Device error");
    case 2:
        return translated("Invalid context state");
    case 3:
        return translated("Out of memory");
    case 4:
        return translated("Not implemented");
    case 5:
        return translated("Not supported");
    case 6:
        return translated("Bad value");
    case 7:
        return translated("Bad matrix");
    case 8:
        return translated("No result");
    default:
        return translated("Unkown error");
    }
}

// An unknown format returns false and leaves both outputs untouched, so callers set them
// beforehand.
bool VolumeModel::pixelFormatRange(int format, int &smallest, int &largest)
{
    switch (format) {
    case FormatInt8:
        smallest = -128;
        largest = 127;
        return true;
    case FormatUInt8:
        smallest = 0;
        largest = 255;
        return true;
    case FormatInt16:
        smallest = -32768;
        largest = 32767;
        return true;
    case FormatUInt16:
        smallest = 0;
        largest = 65535;
        return true;
    default:
        return false;
    }
}

// Bytes per value; 0 marks an unknown format, which saveRaw takes as a reason to refuse.
int VolumeModel::elementSize(int format)
{
    switch (format) {
    case FormatInt8:
    case FormatUInt8:
        return 1;
    case FormatInt16:
    case FormatUInt16:
        return 2;
    default:
        return 0;
    }
}

// For FormatUInt8, frames (1, 0) and (2, -10) cover 0 to 255 and -10 to 500. Together that is -10
// to 500, so the slope is 510 / 255 = 2 and the intercept -10. An unknown format or an empty list
// gives a default rescale.
RescaleSlopeIntercept VolumeModel::commonRescale(int format, const QVector<QPair<double, double>> &frameRescales)
{
    int typeMin = 0;
    int typeMax = 0;
    if (!pixelFormatRange(format, typeMin, typeMax) || frameRescales.isEmpty())
        return RescaleSlopeIntercept();
    // A maximum below the minimum marks that no range has been taken yet, so the first frame sets
    // both ends instead of being merged with 0.
    double min = 0.0;
    double max = -1.0;
    for (const QPair<double, double> &r : frameRescales) {
        const double slope = r.first;
        const double intercept = r.second;
        const double lo = intercept + slope * typeMin;
        const double hi = intercept + slope * typeMax;
        if (max <= min) {
            min = lo;
            max = hi;
        } else {
            min = std::min(min, lo);
            max = std::max(max, hi);
        }
    }
    const double slope = (max - min) / (double(typeMax) - typeMin);
    // Chosen so that the smallest stored value maps exactly onto min, also for signed formats
    // where typeMin is negative.
    return RescaleSlopeIntercept(slope, min - typeMin * slope);
}

const void *VolumeModel::convertSlice(int format, const RescaleSlopeIntercept &frameRescale,
                                      const RescaleSlopeIntercept &modelRescale, const void *src,
                                      int64_t count, QByteArray &buffer)
{
    // Joins two steps in one: stored to real by the frame's rescale, real to stored by the inverse
    // of the model's. Frame (1, 0) and model (2, -10) give slope 0.5 and intercept 5, so 100
    // becomes 55, which the model reads as 2 * 55 - 10 = 100. The model slope must not be 0.
    const RescaleSlopeIntercept r(frameRescale.slope() / modelRescale.slope(),
                                  (frameRescale.intercept() - modelRescale.intercept()) / modelRescale.slope());
    if (r.isIdentity() || !src)
        return src;
    int lo = 0;
    int hi = 0;
    const int size = elementSize(format);
    if (!pixelFormatRange(format, lo, hi) || count <= 0)
        return src;
    const int64_t bytes = count * size;
    // The buffer only grows, so one buffer can serve slice after slice; it may be longer than the
    // current slice.
    if (buffer.size() < bytes)
        buffer.resize(int(bytes));
    void *out = buffer.data();
    switch (format) {
    case FormatInt8:
        convertValues(static_cast<const int8_t *>(src), static_cast<int8_t *>(out), count, r.slope(), r.intercept(), lo, hi);
        break;
    case FormatUInt8:
        convertValues(static_cast<const uint8_t *>(src), static_cast<uint8_t *>(out), count, r.slope(), r.intercept(), lo, hi);
        break;
    case FormatInt16:
        convertValues(static_cast<const int16_t *>(src), static_cast<int16_t *>(out), count, r.slope(), r.intercept(), lo, hi);
        break;
    // Only FormatUInt16 gets here, as pixelFormatRange has turned unknown formats away.
    default:
        convertValues(static_cast<const uint16_t *>(src), static_cast<uint16_t *>(out), count, r.slope(), r.intercept(), lo, hi);
        break;
    }
    return out;
}

bool VolumeModel::reslicedCounts(double extentX, double extentY, double pixelSpacing, QSize *counts)
{
    // The 0.01 keeps a tiny excess from adding a sample: a ratio of 100.004 gives 100, while 100.5
    // gives 101.
    const double x = std::ceil(extentX / pixelSpacing - 0.01);
    const double y = std::ceil(extentY / pixelSpacing - 0.01);
    // Written as a negated test so that NaN fails as well, and placed before the casts to int,
    // which could not hold huge values. On false, counts is untouched.
    if (!(x >= 1.0 && x <= maximumAxisCount && y >= 1.0 && y <= maximumAxisCount))
        return false;
    *counts = QSize(int(x), int(y));
    return true;
}

bool VolumeModel::resampledDepthFits(int slices, double sliceSpacing, double extent, double pixelSpacing)
{
    // The engine resamples n slices of spacing h into floor(n h / g) + 1, and slices with
    // individual gaps into about extent / g + 1: the larger of the two bounds both.
    const double span = std::max(double(slices) * std::fabs(sliceSpacing), extent);
    // 50 slices 2 mm apart with extent 98 at pixel spacing 0.5 have a span of 100 and a count of
    // 201. With ten slices mostly 1 mm apart and one gap of 30, the extent 38 exceeds 10 and
    // decides.
    const double count = std::floor(span / pixelSpacing) + 1.0;
    return slices >= 1 && count >= 1.0 && count <= maximumAxisCount;
}

// Readers of the dump depend on these fixed offsets and on little-endian order, whatever the host
// uses. The fields are a zero word, three counts, bytes per value, a signed flag, minimum and
// maximum, then slope and intercept as doubles. FormatInt16 writes 2 at offset 16 and 1 at offset
// 20.
QByteArray VolumeModel::rawHeader(int countX, int countY, int countZ, int format, int minimum, int maximum,
                                  const RescaleSlopeIntercept &rescale)
{
    QByteArray header(48, '\0');
    putLittle<quint32>(header, 0, 0);
    putLittle<quint32>(header, 4, quint32(countX));
    putLittle<quint32>(header, 8, quint32(countY));
    putLittle<quint32>(header, 12, quint32(countZ));
    putLittle<quint32>(header, 16, quint32(elementSize(format)));
    putLittle<quint32>(header, 20, format == FormatInt8 || format == FormatInt16 ? 1u : 0u);
    putLittle<qint32>(header, 24, minimum);
    putLittle<qint32>(header, 28, maximum);
    const double slope = rescale.slope();
    const double intercept = rescale.intercept();
    quint64 bits = 0;
    // Copies the bit pattern of the double into an integer that can be put in byte order; a plain
    // conversion would turn 0.5 into 0.
    std::memcpy(&bits, &slope, sizeof bits);
    putLittle<quint64>(header, 32, bits);
    std::memcpy(&bits, &intercept, sizeof bits);
    putLittle<quint64>(header, 40, bits);
    return header;
}

// errorText is written only when the sizes differ.
bool VolumeModel::checkSliceSize(const QSize &size, QString &errorText) const
{
    if (size == m_sliceSize)
        return true;
    errorText = translated("different slice size");
    return false;
}

// A width is a difference of two values, so the intercept cancels and only the slope counts. With
// slope 2 and intercept -10, width 400 and centre 40 become 200 and 25.
QPair<double, double> VolumeModel::windowToStored(double width, double centre) const
{
    return qMakePair(width / m_rescale.slope(), (centre - m_rescale.intercept()) / m_rescale.slope());
}
