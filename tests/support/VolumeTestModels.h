#pragma once

// Volume models of small real series, built the way the application builds them: the series'
// files written from a pattern function through DCMTK, then read, sorted and turned into volumes
// by the volume loading thread. For the tests of the volume views.

#include "tests/support/VolumeTestSeries.h"
#include "volumeview/LoadVolumeForSeriesThread.h"
#include "volumeview/VolumeModel.h"

#include <memory>

namespace zxtest {

struct LoadedVolume {
    explicit LoadedVolume(const VolumeSeriesPlan &seriesPlan) : plan(seriesPlan), series(seriesPlan.seriesUid) {}

    // The model of a stack of a layer; null when the load failed or there is none.
    VolumeModel *model(int layer = 0, int stack = 0) const
    {
        if (layer < 0 || layer >= handles.size() || stack < 0 || stack >= handles[layer].size())
            return nullptr;
        return static_cast<VolumeModel *>(handles[layer][stack].data());
    }

    VolumeSeriesPlan plan;
    TempDir dir;
    TestSeries series;
    // Hold the models in the cache while the record lives.
    QVector<QVector<CacheHandle>> handles;
    QString errorText;
};

// The process cache with the frame and model types, made once for the test process.
inline bool ensureVolumeCache()
{
    static const bool ready = ensureFrameCache() && VolumeModel::initialize();
    return ready;
}

// Writes the series, loads it through the volume loading thread and keeps its models. The
// result's errorText is the thread's (empty on success).
inline std::unique_ptr<LoadedVolume> loadVolumeSeries(const VolumeSeriesPlan &plan)
{
    auto loaded = std::make_unique<LoadedVolume>(plan);
    if (!ensureVolumeCache() || !writeVolumeSeries(loaded->dir, loaded->series, plan)) {
        loaded->errorText = QStringLiteral("the series could not be written");
        return loaded;
    }
    LoadVolumeForSeriesThread thread;
    thread.setSeries(loaded->series.series);
    thread.start();
    if (!thread.wait(60000)) {
        thread.requestCancel();
        thread.wait();
        loaded->errorText = QStringLiteral("the load did not finish");
        return loaded;
    }
    loaded->errorText = thread.errorText();
    loaded->handles = thread.volumeHandles();
    return loaded;
}

// A small CT volume: columns x rows x slices of 1 mm voxels, stored values from the pattern.
inline std::unique_ptr<LoadedVolume> loadCtVolume(int columns, int rows, int slices,
                                                  std::function<int(int x, int y, int slice)> pattern)
{
    VolumeSeriesPlan plan;
    plan.columns = columns;
    plan.rows = rows;
    for (int i = 0; i < slices; ++i)
        plan.positions.append(-1.0 * i);
    plan.value = std::move(pattern);
    return loadVolumeSeries(plan);
}

} // namespace zxtest
