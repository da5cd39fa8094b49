/*
 * Declares a study as a lockable QObject that shares ownership of its series. Operations that link
 * a series to the study are static and take a QSharedPointer, because the series is given a smart
 * pointer to its study. Readers get copies of strings or shared pointers, so a result stays usable
 * after the lock is released. Several calls that must see one state can be grouped under mutex().
 */
#pragma once

#include "dicom/DicomTagsHierarchy.h"

#include <QHash>
#include <QObject>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QStringList>

class Series;
class StudyCollection;
class QThread;

// One patient study: patient and study attributes and its series by UID, in the order of
// adding. Every operation takes the study's recursive mutex.
class Study : public QObject {
    Q_OBJECT
public:
    // The collection is kept as a plain pointer and is not deleted with the study.
    Study(const QString &uid, StudyCollection *collection);
    ~Study() override;

    // Adds the series unless one with its UID is present; links it to the study.
    static void addSeries(const QSharedPointer<Study> &study, const QSharedPointer<Series> &series);
    // Gives the series with this UID, making and linking an empty one if there is none.
    static QSharedPointer<Series> findOrCreateSeries(const QSharedPointer<Study> &study, const QString &uid);
    void removeSeries(const QString &uid);
    void connectSeries(Series *series);

    QSharedPointer<Series> seriesByUid(const QString &uid) const;
    QSharedPointer<Series> seriesAt(int index) const;
    QString seriesUidAt(int index) const;
    int seriesIndex(const QString &uid) const;
    int seriesCount() const;
    int objectCount() const;
    // The count set for the study or, if that is 0, the sum over its series.
    int knownObjectCount() const;
    void setKnownObjectCount(int count);
    StudyCollection *collection() const;
    QString uid() const;

    QString patientId() const;
    void setPatientId(const QString &text);
    QString patientName() const;
    void setPatientName(const QString &text);
    QString displayPatientName() const;
    QString patientSex() const;
    void setPatientSex(const QString &text);
    QString patientBirthDate() const;
    void setPatientBirthDate(const QString &text);
    // Not const, unlike displayPatientName, because the first request stores the form it makes.
    QString displayPatientBirthDate();
    QString patientAge() const;
    void setPatientAge(const QString &text);
    QString accessionNumber() const;
    void setAccessionNumber(const QString &text);
    QString modality() const;
    void setModality(const QString &text);
    QString bodyPart() const;
    void setBodyPart(const QString &text);
    QString studyDate() const;
    void setStudyDate(const QString &text);
    QString displayStudyDate();
    QString studyTime() const;
    void setStudyTime(const QString &text);
    QString displayStudyTime(bool withFraction);
    QString otherDate() const;
    void setOtherDate(const QString &text);
    QString displayOtherDate();
    QString studyDescription() const;
    void setStudyDescription(const QString &text);
    QString otherText() const;
    void setOtherText(const QString &text);
    QString institutionName() const;
    void setInstitutionName(const QString &text);

    // Fills the attributes that are still empty from the tags.
    void readAttributes(const DicomTagsPointer &tags);
    // Without series, the copy still takes over the attributes and the known object count.
    QSharedPointer<Study> clone(const QString &newUid, StudyCollection *collection, bool withSeries) const;
    // Brings the source's series into the target; does nothing if the UIDs differ.
    static void mergeFrom(const QSharedPointer<Study> &target, const QSharedPointer<Study> &source);
    void moveAllToThread(QThread *thread);
    // Replaces the modality only by one of higher rank, while setModality stores any text.
    void updateModality(const QString &modality);

    // A thread holding this may still call the study's methods, since the mutex is recursive.
    QRecursiveMutex *mutex() const { return &m_mutex; }

signals:
    // Tells that series were added or removed; attribute setters do not emit it.
    void studyModifyed();
    void seriesModified(const QString &seriesUid);

protected slots:
    void onSeriesModified();

private:
    // Needs the mutex held and the UID not yet present.
    static void insertSeries(const QSharedPointer<Study> &study, const QSharedPointer<Series> &series);

    mutable QRecursiveMutex m_mutex;
    // Gives the order and the indexes; m_series gives access by UID. Both must hold the same UIDs.
    QStringList m_seriesUids;
    QHash<QString, QSharedPointer<Series>> m_series;
    StudyCollection *m_collection;
    QString m_patientId;
    QString m_patientName;
    QString m_displayPatientName;
    QString m_patientSex;
    QString m_patientBirthDate;
    QString m_displayBirthDate;
    QString m_patientAge;
    // Fixed for life, so lookups by UID in a collection cannot go stale.
    const QString m_uid;
    QString m_accessionNumber;
    QString m_modality;
    QString m_bodyPart;
    QString m_studyDate;
    QString m_displayStudyDate;
    QString m_studyTime;
    QString m_displayStudyTime;
    QString m_otherDate;
    QString m_displayOtherDate;
    QString m_studyDescription;
    QString m_otherText;
    QString m_institutionName;
    // 0 means that no count was set.
    qint32 m_knownObjectCount = 0;
};
