#pragma once

// Volume models of small real series for the model, history and loader tests.

#include "engine/VolumeEngine.h"
#include "tests/support/VolumeTestSeries.h"
#include "volumeview/SliceStack.h"
#include "volumeview/VolumeModel.h"

#include <QByteArray>

namespace zxtest {

// A series of 8 x 8 slices at the given positions along the normal, its headers read and its
// volume stacks built.
struct ModelSeries {
    explicit ModelSeries(VolumeSeriesSpec spec) : spec(std::move(spec)), series(this->spec.seriesUid)
    {
        ok = readVolumeSeries(dir, series, this->spec);
    }
    Series *get() const { return series.series.data(); }

    VolumeSeriesSpec spec;
    TempDir dir;
    TestSeries series;
    bool ok = false;
};

inline VolumeSeriesSpec specAt(const QVector<double> &positions)
{
    VolumeSeriesSpec spec;
    spec.positions = positions;
    return spec;
}

// Fills the model's volume from its stack, as the loader does, on the CPU.
inline bool fillVolume(VolumeModel &model, Series *series)
{
    if (volumeAttachDevice(model.volume(), 0, 0) != 0)
        return false;
    const SliceStack stack(series, 0, 1);
    QByteArray buffer;
    for (int k = 0; k < stack.count(); ++k) {
        const QList<CacheHandle> data = stack.framePixelData(k);
        if (data.isEmpty())
            return false;
        const void *pixels = model.rescaledSlice(stack, k, data.first().data(), buffer);
        if (volumeAppendSlice(model.volume(), pixels, model.pixelFormat()) != 0)
            return false;
    }
    return true;
}


} // namespace zxtest
