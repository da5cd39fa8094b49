#pragma once

#include "series/Series.h"
#include "series/SeriesImageLoadTask.h"

#include <QMutex>
#include <QThread>
#include <QVector>

class LoadSeriesThread;
class MethodController;

// One reader of a loading pass: reads its share of a series' images on its own thread and
// reports each to its owner, stopping when the owner answers that a cancel was requested.
class LoadSeriesThreadWorker : public QThread {
    Q_OBJECT
public:
    LoadSeriesThreadWorker(LoadSeriesThread *owner, Series *series, const QVector<SeriesImageLoadTask> &tasks,
                           bool withPixels);
    ~LoadSeriesThreadWorker() override;

    // The images of this share that could not be read, once the run has returned.
    QVector<SeriesLoadFailure> failures() const { return m_failures; }

protected:
    void run() override;

private:
    void onImageLoaded(int step);

    LoadSeriesThread *m_owner;
    Series *m_series;
    QVector<SeriesImageLoadTask> m_tasks;
    bool m_withPixels;
    MethodController *m_controller = nullptr;
    QVector<SeriesLoadFailure> m_failures;
};
