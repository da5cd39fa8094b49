#pragma once

#include "series/ModuleFormThread.h"
#include "series/Series.h"

#include <QMutex>
#include <QVector>

#include <atomic>

class MethodController;

// Reads a series' images on several worker threads (or on the calling thread), passes per-image
// progress to imageLoadedHook and ends by building a frame group. Never run by itself: a
// subclass's run calls loadSeriesImages for each series it loads.
//
// Destroying the object cancels and waits for the run. A subclass whose run or hook uses its own
// members must do the same in its own destructor, before those members go.
class LoadSeriesThread : public ModuleFormThread {
    Q_OBJECT
public:
    LoadSeriesThread();
    ~LoadSeriesThread() override;

    bool requestCancel() override;
    // Called from the workers' threads under the progress lock, and from the object's own thread
    // (queued) with the image number twice when one reader runs on the loading thread.
    virtual void imageLoadedHook(int position, int sequence);
    virtual void stopLoading();

    // Reads every image of the series (headers, with withPixels also the frames), on workers
    // when useWorkers is set and more than one is worth it, then builds the frame group. False
    // after a cancel, when any image failed (see loadFailures) or when the group cannot be built.
    bool loadSeriesImages(Series *series, int frameGroup, bool withPixels, bool useWorkers);
    // Called by a worker for each image read; false once a cancel was requested.
    bool reportImageLoaded(int position, int sequence);

    bool isCancelRequested() const { return m_cancel.load() != 0; }
    int imageCount() const { return m_imageCount.load(); }
    // The images that failed in the latest loadSeriesImages call, with their files and reasons.
    QVector<SeriesLoadFailure> loadFailures() const;

signals:
    void imageLoaded(int currentImage, int imagesCount);
    void threadFinished(LoadSeriesThread *thread);

private slots:
    void onImageLoaded(int image);
    void onImageToLoadCountChanged(int count);
    void onFinished();

protected:
    std::atomic<int> m_cancel{0};
    QMutex m_controllerMutex;
    MethodController *m_controller = nullptr;
    std::atomic<int> m_imageCount{0};
    QMutex m_progressMutex;

private:
    void addFailures(const QVector<SeriesLoadFailure> &failures);

    mutable QMutex m_failuresMutex;
    QVector<SeriesLoadFailure> m_failures;
};
