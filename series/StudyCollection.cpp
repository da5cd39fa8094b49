/*
 * Keeps shared pointers to studies in a vector under one recursive mutex. Lookups by UID go
 * through indexOfStudy, which scans from the front, so the earliest of several studies with one
 * UID is found. The public methods lock for themselves and call each other while holding the lock.
 */
#include "series/StudyCollection.h"

#include "series/Study.h"

#include <QMutexLocker>

StudyCollection::~StudyCollection()
{
    clear();
}

void StudyCollection::addStudy(const QSharedPointer<Study> &study)
{
    QMutexLocker locker(&m_mutex);
    // Neither null nor a repeated UID is refused, which is why the loops here test each pointer.
    m_studies.append(study);
}

QSharedPointer<Study> StudyCollection::findOrCreateStudy(const QString &uid)
{
    QMutexLocker locker(&m_mutex);
    // Search and append share one lock, so two threads cannot both create the UID.
    if (QSharedPointer<Study> present = studyByUid(uid))
        return present;
    QSharedPointer<Study> created(new Study(uid, this));
    m_studies.append(created);
    return created;
}

QSharedPointer<Study> StudyCollection::studyByUid(const QString &uid) const
{
    QMutexLocker locker(&m_mutex);
    const int index = indexOfStudy(uid);
    return index >= 0 ? m_studies.at(index) : QSharedPointer<Study>();
}

int StudyCollection::indexOfStudy(const QString &uid) const
{
    QMutexLocker locker(&m_mutex);
    for (int i = 0; i < m_studies.size(); ++i) {
        if (m_studies.at(i) && m_studies.at(i)->uid() == uid)
            return i;
    }
    return -1;
}

QSharedPointer<Study> StudyCollection::studyAt(int index) const
{
    QMutexLocker locker(&m_mutex);
    // Out of range, this gives a null pointer.
    return m_studies.value(index);
}

int StudyCollection::count() const
{
    QMutexLocker locker(&m_mutex);
    return m_studies.size();
}

int StudyCollection::objectCount() const
{
    QMutexLocker locker(&m_mutex);
    int count = 0;
    for (const QSharedPointer<Study> &study : m_studies)
        count += study ? study->objectCount() : 0;
    return count;
}

void StudyCollection::removeStudy(const QSharedPointer<Study> &study)
{
    if (!study)
        return;
    QMutexLocker locker(&m_mutex);
    // The match is by UID, so the entry removed may be another object than the one passed.
    const int index = indexOfStudy(study->uid());
    if (index >= 0)
        m_studies.remove(index);
}

void StudyCollection::clear()
{
    QMutexLocker locker(&m_mutex);
    m_studies.resize(0);
}

void StudyCollection::moveAllToThread(QThread *thread)
{
    QMutexLocker locker(&m_mutex);
    for (const QSharedPointer<Study> &study : m_studies) {
        if (study)
            study->moveAllToThread(thread);
    }
}
