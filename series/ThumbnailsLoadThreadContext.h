#pragma once

#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QSharedPointer>

class Series;
class Study;
class ThumbnailsLoadThread;

// The GUI-thread side of thumbnail loading for one series list model: gathers requests, runs one
// worker at a time and turns its results into indexes of the model. A stopped worker's results
// never arrive.
class ThumbnailsLoadThreadContext : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailsLoadThreadContext(QObject *parent = nullptr);
    ~ThumbnailsLoadThreadContext() override;

    void requestThumbnail(const QModelIndex &index, const QSharedPointer<Study> &study,
                          const QSharedPointer<Series> &series);
    // The request without the pending and existing-thumbnail tests.
    void forceThumbnail(const QModelIndex &index, const QSharedPointer<Study> &study,
                        const QSharedPointer<Series> &series);
    void startThreadIfIdle();
    void reset();
    void stopThread();

    ThumbnailsLoadThread *currentThread() const { return m_current; }
    bool isPending(const QString &seriesUid) const { return m_pending.contains(seriesUid); }

signals:
    void seriesInfoLoaded(QModelIndex index);
    void thumbnailLoaded(QModelIndex topLeft, QModelIndex bottomRight);
    void needDownloadThumbnail(QString studyUID, QString seriesUID, QString objectUID);

private slots:
    void onSeriesInfoLoaded(const QString &uid);
    void onThumbnailLoaded(const QString &uid);
    void onThumbnailsLoadThreadFinished(ThumbnailsLoadThread *thread);

private:
    void enqueue(const QModelIndex &index, const QSharedPointer<Study> &study, const QSharedPointer<Series> &series);

    QHash<QString, QModelIndex> m_pending;
    QList<QSharedPointer<Study>> m_studies;
    QList<QSharedPointer<Series>> m_queue;
    ThumbnailsLoadThread *m_current = nullptr;
};
