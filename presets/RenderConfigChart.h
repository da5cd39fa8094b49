#pragma once

#include "presets/ChartPoint.h"

#include <QString>
#include <QVector>

class QXmlStreamReader;

// One transfer-function chart: named control points in the order they were added.
struct RenderConfigChart {
    QString name;
    QVector<ChartPoint> points;
    bool enabled = true;

    RenderConfigChart() = default;
    explicit RenderConfigChart(const QString &chartName) : name(chartName) {}

    // Reads a project "chart" element: its name and its "color" children.
    bool read(QXmlStreamReader &reader);

    bool operator==(const RenderConfigChart &other) const
    {
        return name == other.name && points == other.points && enabled == other.enabled;
    }
    bool operator!=(const RenderConfigChart &other) const { return !(*this == other); }
};
