/*
 * Builds, for each output pixel along one axis, the range of source pixels it reads and their
 * fixed-point weights. A first loop sizes the ranges and gives each its place in one shared weight
 * array; a second loop fills that array.
 */
#include "image2d/ResampleContributions.h"

#include <algorithm>
#include <cmath>

namespace {

// Source indices far outside any image; keeps float-to-int conversions defined for absurd scales.
int clampedFloor(float v)
{
    constexpr float limit = 1.0e9f;
    // The negated test also catches not-a-number.
    if (!(v > -limit))
        return -int(limit);
    if (v > limit)
        return int(limit);
    return static_cast<int>(std::floor(v));
}

} // namespace

ResampleContributions::ResampleContributions(const ResampleFilter &filter, int firstOutput,
                                             int lastOutput, int sourceLength, float scale,
                                             float offset)
    : m_firstOutput(firstOutput)
{
    if (lastOutput < firstOutput)
        return;
    const int e = filter.support();
    const bool shrinking = !(scale >= 1.0f);
    const float g = 1.0f / scale;
    const float h = -(offset / scale);

    m_entries.resize(lastOutput - firstOutput + 1);
    int total = 0;
    for (int i = firstOutput; i <= lastOutput; ++i) {
        int lo, hi;
        if (shrinking) {
            // The filter widens as the image shrinks: scale 0.5, offset 0, e = 1 and i = 3 give
            // source pixels 5 to 8.
            lo = clampedFloor(float(i - e) * g + h + 1.0f);
            hi = clampedFloor(float(i + e) * g + h);
        } else {
            const int centre = clampedFloor(float(i) * g + h);
            lo = centre - e + 1;
            hi = centre + e;
        }
        Entry &entry = m_entries[i - firstOutput];
        entry.first = std::max(lo, 0);
        const int end = std::min(hi, sourceLength - 1);
        entry.count = std::max(end - entry.first + 1, 0);
        entry.offset = total;
        total += entry.count;
    }

    m_weights.resize(total);
    QVector<float> w;
    for (int i = firstOutput; i <= lastOutput; ++i) {
        const Entry &entry = m_entries[i - firstOutput];
        w.resize(entry.count);
        float sum = 0.0f;
        for (int j = 0; j < entry.count; ++j) {
            const int k = entry.first + j;
            // Distance counts in output pixels when shrinking, in source pixels when enlarging.
            w[j] = shrinking ? filter.weight(float(k) * scale + offset - float(i))
                             : filter.weight(float(k) - (float(i) * g + h));
            sum += w[j];
        }
        // Normalising makes up for taps cut off at the borders; a zero sum gives zero weights
        // instead of a division by zero.
        const float norm = sum != 0.0f ? 1.0f / sum : 0.0f;
        for (int j = 0; j < entry.count; ++j)
            m_weights[entry.offset + j] = static_cast<int>(w[j] * norm * float(kResampleFixedOne));
    }
}
