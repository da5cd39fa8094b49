/*
 * Feeds one thumbnail worker at a time from a queue. A request records the series' index under its
 * uid and joins the queue; an idle context hands the whole queue to a new worker at once, while a
 * busy one lets requests gather until the worker reports its end. Results come back as uids
 * through queued connections and are turned into indexes by way of the pending table.
 */
#include "series/ThumbnailsLoadThreadContext.h"

#include "series/Series.h"
#include "series/Study.h"
#include "series/ThumbnailsLoadThread.h"

#include <QCoreApplication>

ThumbnailsLoadThreadContext::ThumbnailsLoadThreadContext(QObject *parent) : QObject(parent) {}

ThumbnailsLoadThreadContext::~ThumbnailsLoadThreadContext()
{
    stopThread();
}

void ThumbnailsLoadThreadContext::requestThumbnail(const QModelIndex &index, const QSharedPointer<Study> &study,
                                                   const QSharedPointer<Series> &series)
{
    if (!series || m_pending.contains(series->uid()) || !series->thumbnail().isNull())
        return;
    enqueue(index, study, series);
}

void ThumbnailsLoadThreadContext::forceThumbnail(const QModelIndex &index, const QSharedPointer<Study> &study,
                                                 const QSharedPointer<Series> &series)
{
    if (series)
        enqueue(index, study, series);
}

void ThumbnailsLoadThreadContext::enqueue(const QModelIndex &index, const QSharedPointer<Study> &study,
                                          const QSharedPointer<Series> &series)
{
    // Inserting replaces an older index for the same uid, so a series forced again while still
    // pending is reported at the newer index.
    m_pending.insert(series->uid(), index);
    m_queue.append(series);
    if (!m_studies.contains(study))
        m_studies.append(study);
    startThreadIfIdle();
}

void ThumbnailsLoadThreadContext::startThreadIfIdle()
{
    if (m_queue.isEmpty() || m_current)
        return;
    // Owned by itself: it deletes itself once its run has returned.
    m_current = new ThumbnailsLoadThread(m_studies, m_queue);
    connect(m_current, &QThread::finished, m_current, &QObject::deleteLater);
    connect(m_current, &ThumbnailsLoadThread::threadFinished, this,
            &ThumbnailsLoadThreadContext::onThumbnailsLoadThreadFinished);
    connect(m_current, &ThumbnailsLoadThread::seriesInfoLoaded, this,
            &ThumbnailsLoadThreadContext::onSeriesInfoLoaded, Qt::QueuedConnection);
    connect(m_current, &ThumbnailsLoadThread::thumbnailLoaded, this,
            &ThumbnailsLoadThreadContext::onThumbnailLoaded, Qt::QueuedConnection);
    connect(m_current, &ThumbnailsLoadThread::needDownloadThumbnail, this,
            &ThumbnailsLoadThreadContext::needDownloadThumbnail);
    // Quitting waits for the series the worker is at.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, SIGNAL(aboutToQuit()), m_current, SLOT(close()));
    // The worker copied both lists in its constructor and keeps the studies and series alive, so
    // later requests start a fresh batch.
    m_studies.clear();
    m_queue.clear();
    m_current->start(QThread::InheritPriority);
}

void ThumbnailsLoadThreadContext::stopThread()
{
    if (!m_current)
        return;
    // Cuts just the connections to this object. The worker's link from finished to deleteLater
    // stays, so it deletes itself after the series in progress, and nothing waits for it here.
    disconnect(m_current, nullptr, this, nullptr);
    m_current->requestStop();
    m_current = nullptr;
}

void ThumbnailsLoadThreadContext::reset()
{
    stopThread();
    m_pending.clear();
    m_queue.clear();
}

void ThumbnailsLoadThreadContext::onSeriesInfoLoaded(const QString &uid)
{
    const auto found = m_pending.constFind(uid);
    if (found != m_pending.constEnd())
        emit seriesInfoLoaded(found.value());
}

void ThumbnailsLoadThreadContext::onThumbnailLoaded(const QString &uid)
{
    const auto found = m_pending.constFind(uid);
    if (found == m_pending.constEnd())
        return;
    // Copied out first, because removing the entry invalidates the iterator.
    const QModelIndex index = found.value();
    m_pending.remove(uid);
    emit thumbnailLoaded(index, index);
}

void ThumbnailsLoadThreadContext::onThumbnailsLoadThreadFinished(ThumbnailsLoadThread *thread)
{
    // A notice queued before its worker was stopped may still arrive; the comparison keeps it from
    // clearing a successor.
    if (thread == m_current)
        m_current = nullptr;
    if (!m_current)
        startThreadIfIdle();
}
