/*
 * Declares a container that shares ownership of its studies and cannot be copied. A loop over
 * count() and studyAt() sees a steady list only while the caller holds mutex().
 */
#pragma once

#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QVector>

class QThread;
class Study;

// The shared, locked list of studies in the order of adding (the same UID may occur twice).
class StudyCollection {
public:
    StudyCollection() = default;
    ~StudyCollection();
    StudyCollection(const StudyCollection &) = delete;
    StudyCollection &operator=(const StudyCollection &) = delete;

    void addStudy(const QSharedPointer<Study> &study);
    // A study made here points back to this collection.
    QSharedPointer<Study> findOrCreateStudy(const QString &uid);
    QSharedPointer<Study> studyByUid(const QString &uid) const;
    int indexOfStudy(const QString &uid) const;
    QSharedPointer<Study> studyAt(int index) const;
    int count() const;
    int objectCount() const;
    void removeStudy(const QSharedPointer<Study> &study);
    void clear();
    void moveAllToThread(QThread *thread);

    QRecursiveMutex *mutex() const { return &m_mutex; }

private:
    // May hold null entries, since addStudy takes what it is given.
    QVector<QSharedPointer<Study>> m_studies;
    mutable QRecursiveMutex m_mutex;
};
