#pragma once

#include "foundation/CacheManager.h"
#include "presets/RenderConfig.h"
#include "series/LoadSeriesThread.h"

#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class Series;

// Turns a series into engine volumes for the volume and slice views: reads and sorts its images
// with the series loader's workers, then builds one VolumeModel per stack of every layer on the
// current compute device, decoding the slices in parallel batches and appending them in stack
// order. Models are kept in the cache per stack and device, so a second load reuses them. The
// owner reads errorText (empty on success) and volumeHandles after the thread has finished.
class LoadVolumeForSeriesThread : public LoadSeriesThread {
    Q_OBJECT
public:
    LoadVolumeForSeriesThread();
    ~LoadVolumeForSeriesThread() override;

    void setSeries(const QSharedPointer<Series> &series);
    void setRenderConfig(const RenderConfig &config);
    QString errorText() const;
    // Per layer, per stack: the cache entry whose block is that stack's VolumeModel.
    QVector<QVector<CacheHandle>> volumeHandles() const;

    float progress() override;
    void imageLoadedHook(int position, int sequence) override;

protected:
    void run() override;

private:
    int loadAndSort();
    bool buildLayer(int layer, int device);

    QSharedPointer<Series> m_series;
    RenderConfig m_renderConfig;
    QString m_errorText;
    QVector<QVector<CacheHandle>> m_volumeHandles;
    int m_loadedImages = 0;
    int m_frameGroupKind = 2;
    mutable QMutex m_loadProgressMutex;
};
