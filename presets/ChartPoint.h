#pragma once

#include "presets/PresetNumbers.h"

#include <QVector>

// One control point of a transfer-function chart.
struct ChartPoint {
    FixedDecimal density{0, presetDigits};
    FixedDecimal opacity{1, presetDigits};
    FixedDecimal r{0, presetDigits};
    FixedDecimal g{0, presetDigits};
    FixedDecimal b{0, presetDigits};
    FixedDecimal ambient{0, presetDigits};
    FixedDecimal diffuse{0, presetDigits};
    FixedDecimal specular{0, presetDigits};

    // A point holding a special value equals nothing, itself included.
    bool operator==(const ChartPoint &other) const;
    bool operator!=(const ChartPoint &other) const { return !(*this == other); }
};

// The indices of the points around P's density in an ascending list; -1 where there is none.
struct ChartNeighbours {
    int lower = -1;
    int upper = -1;
};

ChartNeighbours findChartNeighbours(const QVector<ChartPoint> &points, const ChartPoint &point);

// The point blended with the curve of the list at the point's density.
ChartPoint interpolateChartPoint(const QVector<ChartPoint> &points, const ChartPoint &point);
