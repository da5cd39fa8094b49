#pragma once

#include "presets/RenderConfigChart.h"
#include "presets/RenderLight.h"

#include <QMap>
#include <QVector>

// One settings block of a preset. The charts iterate in ascending name order, which is also the
// order in which they are merged into the lookup tables.
struct RenderConfigSettings {
    QMap<QString, RenderConfigChart> charts;
    QVector<RenderLight> lights;
    FixedDecimal shininess{0, presetDigits};

    void clear()
    {
        charts.clear();
        lights.clear();
        shininess = FixedDecimal(0, presetDigits);
    }

    bool operator==(const RenderConfigSettings &other) const
    {
        return lights == other.lights && shininess == other.shininess && charts == other.charts;
    }
    bool operator!=(const RenderConfigSettings &other) const { return !(*this == other); }
};
