/*
 * Turns a preset's enabled charts into lookup tables with one entry per stored value. fillLut
 * merges the charts into a single curve sorted by density, maps each point to a position on the
 * stored scale, and walks the range once, interpolating the channels between neighbouring points.
 * The create functions share createLut, which checks the range and size, allocates the table and
 * then calls fillLut.
 */
#include "presets/RenderConfig.h"

#include <QMap>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// Undoes density = stored * slope + intercept, so the slope must not be zero. With slope 1 and
// intercept -1024, an absolute density of 40 gives 1064. For a window preset with center 40 and
// width 400, density 0 gives 400 * -0.5 + 1064 = 864 and density 50 gives 1064.
double RenderConfig::densityToStored(const ChartPoint &point, const RescaleSlopeIntercept &rescale,
                                     const WindowLevel &windowLevel) const
{
    const double density = point.density.toDouble();
    const double slope = rescale.slope();
    const double intercept = rescale.intercept();
    if (m_type == Absolute || !windowLevel.isValid())
        return (density - intercept) / slope;
    return windowLevel.width() / slope * (density * 0.01 - 0.5)
           + (windowLevel.center() - intercept) / slope;
}

QVector<ChartPoint> RenderConfig::mergedPoints() const
{
    // The map keeps points sorted by density and holds one per density; of two points at the same
    // density in the first chart, the later wins.
    QMap<FixedDecimal, ChartPoint> merged;
    for (const RenderConfigChart &chart : m_current.charts) {
        if (!chart.enabled)
            continue;
        if (merged.isEmpty()) {
            for (const ChartPoint &point : chart.points)
                merged.insert(point.density, point);
            continue;
        }
        // Both directions are worked out from this snapshot before anything is inserted, so that
        // new points do not affect the blending of the others.
        const QVector<ChartPoint> curve = merged.values().toVector();
        QVector<ChartPoint> fromChart;
        fromChart.reserve(chart.points.size());
        for (const ChartPoint &point : chart.points)
            fromChart.append(interpolateChartPoint(curve, point));
        QVector<ChartPoint> fromCurve;
        fromCurve.reserve(curve.size());
        for (const ChartPoint &point : curve)
            fromCurve.append(interpolateChartPoint(chart.points, point));
        for (const ChartPoint &point : fromChart)
            merged.insert(point.density, point);
        // Inserted last, so at a density found in both, the point computed from the curve stays.
        for (const ChartPoint &point : fromCurve)
            merged.insert(point.density, point);
    }
    return merged.values().toVector();
}

namespace {

// The seven channels that the tables are made of, as running values or increments.
struct Channels {
    double opacity = 0.0;
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double ambient = 0.0;
    double diffuse = 0.0;
    double specular = 0.0;

    void operator+=(const Channels &step)
    {
        opacity += step.opacity;
        r += step.r;
        g += step.g;
        b += step.b;
        ambient += step.ambient;
        diffuse += step.diffuse;
        specular += step.specular;
    }
};

double widened(const FixedDecimal &value) { return double(value.toFloat()); }

Channels pointChannels(const ChartPoint &point)
{
    return {widened(point.opacity), widened(point.r),       widened(point.g),       widened(point.b),
            widened(point.ambient), widened(point.diffuse), widened(point.specular)};
}

// A byte from a channel value: clamped to 0..255 first, so that an opacity above 1 or a colour
// out of range saturates instead of wrapping; NaN gives 0.
uint8_t toByte(double value)
{
    // Written so that NaN fails the comparison and becomes 0, which must happen before the cast to
    // int.
    value = value > 0.0 ? value : 0.0;
    value = value < 255.0 ? value : 255.0;
    // The cast drops the fraction: opacity 0.5 arrives as 127.5 and gives 127.
    return uint8_t(int(value));
}

template <int Format>
void writeEntry(unsigned char *entry, const Channels &c)
{
    // The format is fixed at compile time, so the loop over entries has no branch on it. Colours
    // are scaled from 0..255 to 0..1 without clamping.
    if constexpr (Format == RenderConfig::ColorFloat) {
        const float values[4] = {float(c.r / 255.0), float(c.g / 255.0), float(c.b / 255.0),
                                 float(c.opacity)};
        std::memcpy(entry, values, sizeof(values));
    } else if constexpr (Format == RenderConfig::Rgba8) {
        entry[0] = toByte(c.r);
        entry[1] = toByte(c.g);
        entry[2] = toByte(c.b);
        entry[3] = toByte(c.opacity * 255.0);
    } else if constexpr (Format == RenderConfig::Bgra8) {
        entry[0] = toByte(c.b);
        entry[1] = toByte(c.g);
        entry[2] = toByte(c.r);
        entry[3] = toByte(c.opacity * 255.0);
    } else if constexpr (Format == RenderConfig::MaterialFloat) {
        const float values[3] = {float(c.ambient), float(c.diffuse), float(c.specular)};
        std::memcpy(entry, values, sizeof(values));
    } else {
        const float value = float(c.opacity);
        std::memcpy(entry, &value, sizeof(value));
    }
}

// One pass over the stored range: the positions of the merged points are computed once per point
// passed, and inside a segment each entry costs one addition per channel.
template <int Format>
void fillEntries(unsigned char *destination, std::size_t entrySize, int first, int last,
                 const QVector<ChartPoint> &points, const double *positions)
{
    const int count = points.size();
    int next = 0;
    Channels running;
    Channels step;
    unsigned char *entry = destination;
    // Wider than int, so that stepping past last cannot overflow when last is the largest int.
    qint64 stored = first;
    // With positions 100 and 200 and a range of 0 to 300, entries 0 to 99 hold the first point,
    // 100 to 199 change by one hundredth of the difference each, and 200 to 300 hold the last
    // point.
    while (stored <= last) {
        const double v = double(stored);
        if (next < count && positions[next] <= v) {
            int lower;
            bool hasUpper = false;
            // Passes over the points at or below v. Points at 10.2 and 10.6 are both passed at 11,
            // and just the second starts the segment.
            do {
                lower = next++;
                if (next < count && v < positions[next])
                    hasUpper = true;
            } while (next < count && !hasUpper);
            const ChartPoint &n = points[lower];
            if (!hasUpper) {
                running = pointChannels(n);
                step = Channels();
            } else {
                const ChartPoint &m = points[next];
                const double origin = positions[lower];
                // The upper position is above v and the lower one is not, so the span is greater
                // than zero for finite positions.
                const double inverseSpan = 1.0 / (positions[next] - origin);
                const double offset = v - origin;
                step.opacity = (m.opacity - n.opacity) * inverseSpan;
                step.r = (m.r - n.r) * inverseSpan;
                step.g = (m.g - n.g) * inverseSpan;
                step.b = (m.b - n.b) * inverseSpan;
                step.ambient = (m.ambient - n.ambient) * inverseSpan;
                step.diffuse = (m.diffuse - n.diffuse) * inverseSpan;
                step.specular = (m.specular - n.specular) * inverseSpan;
                // Starts from the point itself rather than the previous sum, so rounding from the
                // additions does not build up across segments. The offset matters when the point
                // lies between two stored values or before first.
                running.opacity = n.opacity + offset * step.opacity;
                running.r = n.r + offset * step.r;
                running.g = n.g + offset * step.g;
                running.b = n.b + offset * step.b;
                running.ambient = n.ambient + offset * step.ambient;
                running.diffuse = n.diffuse + offset * step.diffuse;
                running.specular = n.specular + offset * step.specular;
            }
        } else if (stored == first) {
            running = pointChannels(points.first());
            step = Channels();
        }

        // Every stored value below the next point's position continues the segment, so the run up
        // to it needs no further test (a NaN position is never passed).
        qint64 runEnd = last;
        if (next < count && positions[next] <= double(last))
            runEnd = qint64(std::ceil(positions[next])) - 1;
        // Positions 99.5 and 100 both end the run at 99, and the next entry is 100. As the next
        // point is above v, the run covers at least one entry, so the outer loop moves on.
        for (; stored <= runEnd; ++stored, entry += entrySize) {
            writeEntry<Format>(entry, running);
            running += step;
        }
    }
}

} // namespace

std::size_t RenderConfig::lutEntrySize(int format)
{
    switch (format) {
    case ColorFloat:
        return 4 * sizeof(float);
    case Rgba8:
    case Bgra8:
        return 4;
    case MaterialFloat:
        return 3 * sizeof(float);
    case OpacityFloat:
        return sizeof(float);
    default:
        return 0;
    }
}

bool RenderConfig::fillLut(void *destination, int format, int first, int last,
                           const RescaleSlopeIntercept &rescale,
                           const WindowLevel &windowLevel) const
{
    const std::size_t entrySize = lutEntrySize(format);
    if (!destination || entrySize == 0 || last < first)
        return false;
    auto *bytes = static_cast<unsigned char *>(destination);
    // Widened before subtracting, since last - first can overflow an int; -1024 to 3071 gives 4096
    // entries.
    const std::size_t entries = std::size_t(qint64(last) - qint64(first) + 1);

    const QVector<ChartPoint> points = mergedPoints();
    if (points.isEmpty()) {
        // Without points from an enabled chart the table is filled with zeros and still counts as
        // success.
        std::memset(bytes, 0, entries * entrySize);
        return true;
    }
    QVector<double> positions(points.size());
    for (int i = 0; i < points.size(); ++i)
        positions[i] = densityToStored(points[i], rescale, windowLevel);

    switch (format) {
    case ColorFloat:
        fillEntries<ColorFloat>(bytes, entrySize, first, last, points, positions.constData());
        break;
    case Rgba8:
        fillEntries<Rgba8>(bytes, entrySize, first, last, points, positions.constData());
        break;
    case Bgra8:
        fillEntries<Bgra8>(bytes, entrySize, first, last, points, positions.constData());
        break;
    case MaterialFloat:
        fillEntries<MaterialFloat>(bytes, entrySize, first, last, points, positions.constData());
        break;
    default:
        fillEntries<OpacityFloat>(bytes, entrySize, first, last, points, positions.constData());
        break;
    }
    return true;
}

void *RenderConfig::createLut(int format, int first, int last, const RescaleSlopeIntercept &rescale,
                              const WindowLevel &windowLevel, LutStatus *status) const
{
    const auto report = [status](LutStatus value) {
        if (status)
            *status = value;
    };
    if (last < first) {
        report(LutStatus::EmptyRange);
        return nullptr;
    }
    const std::size_t entrySize = lutEntrySize(format);
    const auto entries = std::size_t(qint64(last) - qint64(first) + 1);
    // Tested by division because the product could wrap round. The format must be a known one, or
    // entrySize would be zero.
    if (entries > std::numeric_limits<std::size_t>::max() / entrySize) {
        report(LutStatus::OutOfMemory);
        return nullptr;
    }
    void *table = std::malloc(entries * entrySize);
    if (!table) {
        report(LutStatus::OutOfMemory);
        return nullptr;
    }
    // The result is not needed: the table, the range and the format already meet the conditions
    // under which fillLut returns true.
    fillLut(table, format, first, last, rescale, windowLevel);
    report(LutStatus::Ok);
    return table;
}

float *RenderConfig::createColorLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                    const WindowLevel &windowLevel, LutStatus *status) const
{
    // Four floats per entry: red for stored value v is at (v - first) * 4, so with first = -1024
    // the value 0 starts at index 4096.
    return static_cast<float *>(createLut(ColorFloat, first, last, rescale, windowLevel, status));
}

uint8_t *RenderConfig::createRgbaLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                     const WindowLevel &windowLevel, LutStatus *status) const
{
    return static_cast<uint8_t *>(createLut(Rgba8, first, last, rescale, windowLevel, status));
}

uint8_t *RenderConfig::createBgraLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                     const WindowLevel &windowLevel, LutStatus *status) const
{
    return static_cast<uint8_t *>(createLut(Bgra8, first, last, rescale, windowLevel, status));
}

float *RenderConfig::createMaterialLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                       const WindowLevel &windowLevel, LutStatus *status) const
{
    // Ambient, diffuse and specular follow one another, so an entry starts at (v - first) * 3.
    return static_cast<float *>(createLut(MaterialFloat, first, last, rescale, windowLevel, status));
}

float *RenderConfig::createOpacityLut(int first, int last, const RescaleSlopeIntercept &rescale,
                                      const WindowLevel &windowLevel, LutStatus *status) const
{
    // One float per entry, at index v - first.
    return static_cast<float *>(createLut(OpacityFloat, first, last, rescale, windowLevel, status));
}
