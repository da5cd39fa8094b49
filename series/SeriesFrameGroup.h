#pragma once

#include "series/SeriesSortEntry.h"

#include <QVector>

// The stacks of one frame group with the positions along the normal of stack 0's ends.
struct SeriesFrameGroup {
    QVector<QVector<SeriesSortEntry>> stacks;
    double firstPosition = 0.0;
    double lastPosition = 0.0;
};
