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
    explicit ModelSeries(VolumeSeriesPlan plan) : plan(std::move(plan)), series(this->plan.seriesUid)
    {
        ok = readVolumeSeries(dir, series, this->plan);
    }
    Series *get() const { return series.series.data(); }

    VolumeSeriesPlan plan;
    TempDir dir;
    TestSeries series;
    bool ok = false;
};

inline VolumeSeriesPlan planAt(const QVector<double> &positions)
{
    VolumeSeriesPlan plan;
    plan.positions = positions;
    return plan;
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
