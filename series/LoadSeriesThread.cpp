/*
 * Loads the images of a series away from the caller's thread and then builds the series' frame
 * group. The work is either dealt out to several worker threads or done in the calling thread
 * under a MethodController, and it repeats for images that are added meanwhile. Cancelling works
 * through a flag and, in the single-threaded case, through the controller as well. Separate
 * mutexes guard the controller pointer, the progress hook and the list of failures, so each can be
 * used from another thread.
 */
#include "series/LoadSeriesThread.h"

#include "dicom/MethodController.h"
#include "series/LoadSeriesThreadWorker.h"

#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <vector>

LoadSeriesThread::LoadSeriesThread() : ModuleFormThread(nullptr)
{
    // The signal comes from the thread that ends, while this object belongs to the thread that
    // created it, so the automatic connection delivers onFinished there.
    connect(this, &QThread::finished, this, &LoadSeriesThread::onFinished);
}

LoadSeriesThread::~LoadSeriesThread()
{
    // A QThread destroyed while running aborts the process: stop the run and wait for it. A thread
    // that only starts now finds the run of this base, an event loop, which quit ends.
    requestCancel();
    quit();
    // The wait comes last, after both ways of ending the run have been triggered; it returns at
    // once if the thread was never started.
    wait();
}

bool LoadSeriesThread::requestCancel()
{
    // The flag is set before the controller is looked up. If loadSeriesImages has not published
    // its controller yet, it finds the flag when it does; otherwise stopLoading finds the
    // controller. Either way the request is not lost.
    m_cancel.store(1);
    stopLoading();
    return true;
}

void LoadSeriesThread::imageLoadedHook(int, int) {}

void LoadSeriesThread::stopLoading()
{
    // The lock is held during the call because the controller is a local variable of
    // loadSeriesImages, which needs the same mutex to withdraw the pointer before the controller
    // is destroyed.
    QMutexLocker locker(&m_controllerMutex);
    if (m_controller)
        m_controller->stopMethod();
}

bool LoadSeriesThread::reportImageLoaded(int position, int sequence)
{
    // Concurrent reports pass through the hook one at a time. The result tells the caller whether
    // to go on: false means a cancel was requested.
    QMutexLocker locker(&m_progressMutex);
    imageLoadedHook(position, sequence);
    return !isCancelRequested();
}

QVector<SeriesLoadFailure> LoadSeriesThread::loadFailures() const
{
    QMutexLocker locker(&m_failuresMutex);
    return m_failures;
}

void LoadSeriesThread::addFailures(const QVector<SeriesLoadFailure> &failures)
{
    QMutexLocker locker(&m_failuresMutex);
    m_failures += failures;
}

bool LoadSeriesThread::loadSeriesImages(Series *series, int frameGroup, bool withPixels, bool useWorkers)
{
    if (!series)
        return false;
    {
        QMutexLocker locker(&m_failuresMutex);
        m_failures.clear();
    }
    int n = series->imageRefCount();
    int firstNew = 0;
    int sequence = 0;
    for (;;) {
        QVector<SeriesImageLoadTask> tasks;
        for (int i = firstNew; i < n; ++i)
            tasks.append(SeriesImageLoadTask(series->imageRefAt(i), i, sequence++));
        m_imageCount.store(n);

        // With no images or just one, parts is at most 1 and the single-threaded branch runs.
        const int parts = std::min(QThreadPool::globalInstance()->maxThreadCount(), int(tasks.size()));
        if (useWorkers && parts > 1) {
            QVector<QVector<SeriesImageLoadTask>> shares(parts);
            // Tasks are dealt out in turn: five tasks for two workers become 0, 2, 4 and 1, 3.
            for (int k = 0; k < tasks.size(); ++k)
                shares[k % parts].append(tasks.at(k));
            std::vector<std::unique_ptr<LoadSeriesThreadWorker>> workers;
            workers.reserve(size_t(parts));
            for (const QVector<SeriesImageLoadTask> &share : shares) {
                workers.push_back(std::make_unique<LoadSeriesThreadWorker>(this, series, share, withPixels));
                workers.back()->start(QThread::InheritPriority);
            }
            for (std::unique_ptr<LoadSeriesThreadWorker> &worker : workers) {
                // A worker's failures are read only after it has ended, so its list can no longer
                // change.
                worker->wait();
                addFailures(worker->failures());
                worker.reset();
            }
        } else {
            MethodController controller;
            {
                QMutexLocker locker(&m_controllerMutex);
                m_controller = &controller;
                // A cancel that came before the controller existed stops it at once.
                if (isCancelRequested())
                    controller.stopMethod();
            }
            // Automatic: the reports reach this object's own thread queued.
            connect(&controller, &MethodController::reportCurrentStep, this, &LoadSeriesThread::onImageLoaded);
            connect(&controller, &MethodController::reportTotalCount, this,
                    &LoadSeriesThread::onImageToLoadCountChanged);
            QVector<SeriesImageRef> refs;
            refs.reserve(tasks.size());
            for (const SeriesImageLoadTask &task : tasks)
                refs.append(task.ref());
            QVector<SeriesLoadFailure> failures;
            series->loadImages(refs, withPixels, &controller, &failures);
            addFailures(failures);
            // The locker is declared after the controller and so is destroyed before it: the
            // pointer is cleared and the mutex released while the controller still exists.
            QMutexLocker locker(&m_controllerMutex);
            m_controller = nullptr;
        }

        if (isCancelRequested())
            return false;
        // If 10 images were present and 13 are now, the next pass covers positions 10 to 12. The
        // loop ends once a pass finds no additions.
        const int m = series->imageRefCount();
        if (m <= n)
            break;
        // Images were added while reading: one more pass over the new positions only.
        firstNew = n;
        n = m;
    }
    // The frame group is built even when some images failed, but the result is true only if there
    // were no failures at all.
    const bool built = series->buildFrameGroup(frameGroup);
    QMutexLocker locker(&m_failuresMutex);
    return built && m_failures.isEmpty();
}

void LoadSeriesThread::onImageLoaded(int image)
{
    // The controller reports a single number, which serves as both position and sequence.
    imageLoadedHook(image, image);
}

void LoadSeriesThread::onImageToLoadCountChanged(int count)
{
    m_imageCount.store(count);
}

void LoadSeriesThread::onFinished()
{
    emit threadFinished(this);
}
