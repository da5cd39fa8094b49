#pragma once

#include <QList>
#include <QSharedPointer>
#include <QThread>

#include <atomic>

class Series;
class Study;

// Reads the first image of each series of its batch and makes the series' 96 x 96 thumbnail.
// Made per batch by a ThumbnailsLoadThreadContext; deletes itself once finished.
class ThumbnailsLoadThread : public QThread {
    Q_OBJECT
public:
    ThumbnailsLoadThread(const QList<QSharedPointer<Study>> &studies, const QList<QSharedPointer<Series>> &series);
    ~ThumbnailsLoadThread() override;

    bool requestStop();
    bool isStopRequested() const { return m_stop.load(); }

    static constexpr int thumbnailSize = 96;

signals:
    void seriesInfoLoaded(QString uid);
    void thumbnailLoaded(QString uid);
    void needDownloadThumbnail(QString studyUID, QString seriesUID, QString objectUID);
    void threadFinished(ThumbnailsLoadThread *thread);

protected:
    void run() override;

private slots:
    void close();

private:
    void makeThumbnail(Series &series);

    QList<QSharedPointer<Study>> m_studies;
    QList<QSharedPointer<Series>> m_series;
    std::atomic<bool> m_stop{false};
};
