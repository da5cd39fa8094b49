#pragma once

#include "dicom/DicomTagsHierarchy.h"
#include "series/SeriesFrameGroup.h"

#include <QHash>
#include <QObject>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <QWeakPointer>

#include <memory>

class DicomObject;
class Study;

// One DICOM series: its attributes, its objects (owned) and the series-level tags that the
// objects' own tables fall back to. Every operation takes the series' recursive mutex.
class Series : public QObject {
    Q_OBJECT
public:
    Series(const QString &uid, const QWeakPointer<Study> &study);
    ~Series() override;

    // A copy with a new UID and owner: attributes, the shared series tags and clones of every
    // object, in order.
    QSharedPointer<Series> clone(const QString &newUid, const QWeakPointer<Study> &owner) const;
    virtual void copyAttributesTo(Series &target) const;
    void mergeObjectsFrom(const Series &source);
    void setStudy(const QWeakPointer<Study> &study);
    QSharedPointer<Study> study() const;

    virtual int seriesType() const;
    virtual QString modality() const;
    // Takes ownership; nothing happens for null. Returns the object as kept.
    virtual DicomObject *addObject(std::unique_ptr<DicomObject> object);
    virtual DicomObject *findOrCreateObject(const QString &sopInstanceUid, int kind);
    virtual DicomObject *objectByUid(const QString &sopInstanceUid) const;
    DicomObject *imageObjectByUid(const QString &sopInstanceUid) const;
    virtual int objectCount() const;
    virtual int imageObjectCount() const;
    virtual DicomObject *objectAt(int index) const;
    int flaggedObjectCount() const;
    int knownObjectCount() const;
    void setKnownObjectCount(int count);

    QString uid() const;
    QString description() const;
    QString seriesDate() const;
    QString seriesTime() const;
    QString seriesNumber() const;
    QString bodyPart() const;
    QString formattedSeriesDate();
    QString formattedSeriesTime(bool withFraction);
    void setDescription(const QString &text);
    void setSeriesDate(const QString &text);
    void setSeriesTime(const QString &text);
    void setSeriesNumber(const QString &text);
    void setModality(const QString &text);
    void setBodyPart(const QString &text);
    int sourceKind() const;
    void setSourceKind(int kind);
    bool isStoredLocally() const;
    void setStoredLocally(bool stored);

    void readAttributes(const DicomTagsPointer &tags);
    DicomTagsPointer tags() const;
    bool addTag(const DcmTagKey &tag, const QVariant &value);
    bool tagValue(const DcmTagKey &tag, QVariant &value) const;

    // The frame group of that number; group 0 always exists.
    SeriesFrameGroup frameGroup(int group) const;

    QRecursiveMutex *mutex() const { return &m_mutex; }

signals:
    void seriesModifyed();
    void dcmObjectAdded(const QString &sopInstanceUid);
    void layerTransformationMatrixChanged(int layer);

private:
    QWeakPointer<Study> m_owner;
    QVector<DicomObject *> m_objects;
    QHash<QString, DicomObject *> m_objectsByUid;
    QVector<DicomObject *> m_imageObjects;
    bool m_storedLocally = false;
    int m_sourceKind = 0;
    QHash<int, SeriesFrameGroup> m_frameGroups;
    const QString m_uid;
    QString m_description;
    QString m_date;
    QString m_time;
    QString m_number;
    QString m_modality;
    QString m_bodyPart;
    QString m_formattedDate;
    QString m_formattedTime;
    int m_knownObjectCount = 0;
    DicomTagsPointer m_tags;
    mutable QRecursiveMutex m_mutex;
};
