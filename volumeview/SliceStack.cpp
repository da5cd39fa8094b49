/*
 * Collects the geometry of one stack of a series and serves its frames by slice number. The
 * constructor measures how far each frame lies from the one before it along the first frame's
 * normal and hands these steps to the analysis, which works from a single spacing if they cannot
 * be had. The accessors translate a slice number through the resulting order into a frame index
 * before asking the series, so an invalid number gives an empty result. Orientation and bounds
 * build on them and use the first slice's axes for the whole stack.
 */
#include "volumeview/SliceStack.h"

#include "series/Series.h"

#include <cmath>

namespace {

constexpr int volumeGroup = 2;

double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

SliceStack::SliceStack(Series *series, int stack, int mode) : m_series(series), m_stack(stack), m_mode(mode)
{
    if (!series || !series->hasFrameGroup(volumeGroup, false))
        return;
    const int frameCount = series->frameCount(volumeGroup, stack);
    // A stack of one frame gets the range 0 to 0 but no order, so count() stays 0; an empty stack
    // gets 0 to -1.
    m_first = 0;
    m_last = frameCount - 1;
    if (frameCount < 2)
        return;

    QVector<double> steps;
    const DcmImageFrameInfo first = series->frameAt(volumeGroup, 0, stack, 0).frameInfo;
    if (first.isValid()) {
        double normal[3];
        // One normal serves all frames, so the positions are measured along the same axis and can
        // be subtracted.
        first.imageOrientation().normal(normal);
        steps.resize(frameCount);
        double previous = 0.0;
        for (int i = 0; i < frameCount; ++i) {
            const DcmImageFrameInfo info = i == 0 ? first : series->frameAt(volumeGroup, i, stack, 0).frameInfo;
            if (!info.isValid()) {
                // One frame without geometry discards all steps, as its neighbours' gaps would be
                // unknown; the series' spacing then stands in.
                steps.clear();
                break;
            }
            const double position = dot3(info.imagePosition(), normal);
            // Positions -10, -7.5 and -5 give the steps 0, 2.5 and 2.5; a falling position gives
            // negative steps.
            steps[i] = i == 0 ? 0.0 : position - previous;
            previous = position;
        }
    }
    analyse(steps, steps.isEmpty() ? series->sliceSpacing(volumeGroup, stack) : 0.0);
}

SeriesFrame SliceStack::frame(int k) const
{
    const int index = frameIndex(k);
    if (!m_series || index < 0)
        return SeriesFrame();
    return m_series->frameAt(volumeGroup, index, m_stack, 0);
}

Image2D SliceStack::frameImage(int k) const
{
    const int index = frameIndex(k);
    if (!m_series || index < 0)
        return Image2D();
    return m_series->frameImageAt(volumeGroup, index, m_stack, 0);
}

QList<CacheHandle> SliceStack::framePixelData(int k) const
{
    const int index = frameIndex(k);
    if (!m_series || index < 0)
        return {};
    const SeriesSortEntry entry = m_series->frameRef(volumeGroup, index, m_stack);
    if (!entry.isValid())
        return {};
    CacheHandle handle = m_series->framePixelData(entry, volumeGroup, m_stack, 0);
    if (handle.isNull())
        return {};
    // The list holds exactly one handle on success and is empty on failure.
    return {handle};
}

SeriesImageRef SliceStack::frameImageRef(int k) const
{
    const int index = frameIndex(k);
    if (!m_series || index < 0)
        return SeriesImageRef();
    return m_series->frameImageRef(volumeGroup, index, m_stack);
}

bool SliceStack::orientation(double *out) const
{
    if (m_order.isEmpty())
        return false;
    const DcmImageFrameInfo info = frame(0).frameInfo;
    if (!info.isValid())
        return false;
    const DcmImageOrientation &o = info.imageOrientation();
    double normal[3];
    o.normal(normal);
    for (int i = 0; i < 3; ++i) {
        // Row goes to 0-2, column to 3-5 and normal to 6-8, the layout bounds() relies on. On
        // false nothing has been written.
        out[i] = o.row[i];
        out[3 + i] = o.column[i];
        out[6 + i] = normal[i];
    }
    return true;
}

bool SliceStack::bounds(double *out) const
{
    double axes[9];
    if (count() < 2 || !orientation(axes))
        return false;
    const double *row = axes;
    const double *column = axes + 3;
    const double *normal = axes + 6;
    bool started = false;
    for (int k = 0; k < count(); ++k) {
        const SeriesFrame f = frame(k);
        const DcmImageFrameInfo &info = f.frameInfo;
        // Earlier slices may have filled out by now, so its values count only when the result is
        // true.
        if (!info.isValid())
            return false;
        const double s = info.effectivePixelSpacing();
        // The decoded grid: square pixels of the effective spacing.
        const QSize size = f.displaySize.isValid() ? f.displaySize : f.size;
        const double width = size.width();
        const double height = size.height();
        const double *p = info.imagePosition();
        if (!started) {
            // Minimum and maximum start at the first slice's position, so the caller need not
            // initialise out.
            const double c[3] = {dot3(p, row), dot3(p, column), dot3(p, normal)};
            for (int i = 0; i < 3; ++i)
                out[i] = out[3 + i] = c[i];
            started = true;
        }
        for (int corner = 0; corner < 4; ++corner) {
            // The low bit steps along the row, the high bit along the column: corner 2 is the
            // position plus the full height. A width of 512 at spacing 0.5 puts corner 1 at 256 mm
            // along the row.
            const double b = corner & 1;
            const double a = corner >> 1;
            double q[3];
            for (int i = 0; i < 3; ++i)
                q[i] = p[i] + s * (b * width * row[i] + a * height * column[i]);
            // Projected on the first slice's axes, so the box follows the stack rather than the
            // patient axes.
            const double c[3] = {dot3(q, row), dot3(q, column), dot3(q, normal)};
            for (int i = 0; i < 3; ++i) {
                out[i] = std::min(out[i], c[i]);
                out[3 + i] = std::max(out[3 + i], c[i]);
            }
        }
    }
    return true;
}
