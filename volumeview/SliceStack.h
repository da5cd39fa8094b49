#pragma once

#include "foundation/CacheManager.h"
#include "image2d/Image2D.h"
#include "series/SeriesFrame.h"
#include "series/SeriesSortEntry.h"

#include <QList>
#include <QVector>

class Series;

// The frames of one stack of a series' frame group 2 in the order in which a volume takes them
// (from the stack's last frame to its first), with the gaps between neighbouring slices and
// the spacing that stands for the stack.
class SliceStack {
public:
    enum Mode { WholeStack = 1, LongestRegularRun = 2, EmptyModel = 3 };

    SliceStack() = default;
    SliceStack(Series *series, int stack, int mode);

    // The analysis of a stack from the position steps of its frames in series order
    // (step[0] = 0, step[i] = position[i] - position[i - 1]); with no steps every gap is the
    // fallback spacing. frameCount is the number of frames of the stack.
    static SliceStack fromSteps(const QVector<double> &steps, int frameCount, int mode, double fallbackSpacing);
    // The mean of the longest run of sorted gaps that agree within 1 %; 0 for a run shorter
    // than 3 (the caller then takes the mean gap).
    static double longestRunSpacing(QVector<double> gaps, int *runLength = nullptr);
    // The longest run of equal steps; false when there is none.
    static bool longestRegularRun(const QVector<double> &steps, int *first, int *last);

    Series *series() const { return m_series; }
    int stack() const { return m_stack; }
    int mode() const { return m_mode; }
    int count() const { return m_order.size(); }
    // The frame index in the stack of slice k, -1 outside the order.
    int frameIndex(int k) const { return k >= 0 && k < m_order.size() ? m_order.at(k) : -1; }
    const QVector<int> &order() const { return m_order; }
    const QVector<double> &gaps() const { return m_gaps; }
    bool isRegular() const { return m_regular; }
    int first() const { return m_first; }
    int last() const { return m_last; }
    double extent() const { return m_extent; }
    double typicalSpacing() const { return m_typicalSpacing; }
    double minGap() const { return m_minGap; }
    double maxGap() const { return m_maxGap; }

    // Frame group 2 records of slice k; empty records outside the order or without a series.
    SeriesFrame frame(int k) const;
    Image2D frameImage(int k) const;
    // The frame is looked up under the series' lock and decoded without it, so several threads
    // can decode one stack's slices at once.
    QList<CacheHandle> framePixelData(int k) const;
    SeriesImageRef frameImageRef(int k) const;

    // Row, column and normal of the first slice, nine doubles.
    bool orientation(double *out) const;
    // Minimum x, y, z and maximum x, y, z of every slice's corners in the row, column and normal
    // frame, in millimetres.
    bool bounds(double *out) const;

private:
    void analyse(const QVector<double> &steps, double fallbackSpacing);

    Series *m_series = nullptr;
    int m_stack = 0;
    int m_mode = WholeStack;
    QVector<int> m_order;
    QVector<double> m_gaps;
    bool m_regular = true;
    int m_first = 0;
    int m_last = -1;
    double m_extent = 0.0;
    double m_typicalSpacing = 0.0;
    double m_minGap = 0.0;
    double m_maxGap = 0.0;
};
