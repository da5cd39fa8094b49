#include "series/LoadSeriesThreadWorker.h"

#include "dicom/MethodController.h"
#include "series/LoadSeriesThread.h"

LoadSeriesThreadWorker::LoadSeriesThreadWorker(LoadSeriesThread *owner, Series *series,
                                               const QVector<SeriesImageLoadTask> &tasks, bool withPixels)
    : m_owner(owner), m_series(series), m_tasks(tasks), m_withPixels(withPixels)
{
}

LoadSeriesThreadWorker::~LoadSeriesThreadWorker()
{
    // A QThread destroyed while running aborts the process.
    wait();
}

void LoadSeriesThreadWorker::run()
{
    MethodController controller;
    m_controller = &controller;
    // Direct: each report is handled on this thread, between two images.
    connect(&controller, &MethodController::reportCurrentStep, &controller,
            [this](int step) { onImageLoaded(step); }, Qt::DirectConnection);
    QVector<SeriesImageRef> refs;
    refs.reserve(m_tasks.size());
    for (const SeriesImageLoadTask &task : m_tasks)
        refs.append(task.ref());
    m_series->loadImages(refs, m_withPixels, &controller, &m_failures);
    m_controller = nullptr;
}

void LoadSeriesThreadWorker::onImageLoaded(int step)
{
    // Frame steps of multi-frame objects may run past the task list.
    if (step < 0 || step >= m_tasks.size())
        return;
    const SeriesImageLoadTask &task = m_tasks.at(step);
    if (!m_owner->reportImageLoaded(task.position, task.sequence))
        m_controller->stopMethod();
}
