#pragma once

#include "series/SeriesSortEntry.h"

#include <QString>

// One image for a loading worker: the reference, its index in the series' image list and its
// running number within one loading call.
struct SeriesImageLoadTask {
    SeriesImageLoadTask() = default;
    SeriesImageLoadTask(const SeriesImageRef &ref, int position, int sequence)
        : uid(ref.uid), frame(ref.frame), position(position), sequence(sequence)
    {
    }

    SeriesImageRef ref() const { return SeriesImageRef{uid, frame}; }

    QString uid;
    int frame = -1;
    int position = 0;
    int sequence = 0;
};
