/*
 * Keeps a series' objects and its descriptive attributes. An added object is entered in the owning
 * list, the UID table, frame group 0 and, for an image, the image list; these all point to the
 * same object and must change together. Attributes arrive through setters or from the tags of the
 * files being read, where several readers may report at once. Methods take the series' mutex
 * themselves and call each other while holding it, which works only because the mutex is
 * recursive.
 */
#include "series/Series.h"

#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "series/Study.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QMutexLocker>

#include <algorithm>

Series::Series(const QString &uid, const QWeakPointer<Study> &study) : m_owner(study), m_uid(uid)
{
    // Group 0 gets one empty stack at once, because addObject appends to stacks[0] without
    // checking that it exists.
    SeriesFrameGroup asAdded;
    asAdded.stacks.append(QVector<SeriesSortEntry>());
    m_frameGroups.insert(0, asAdded);
}

Series::~Series()
{
    QMutexLocker locker(&m_mutex);
    // Only this list owns the objects; the other containers hold the same pointers and must not
    // delete them.
    qDeleteAll(m_objects);
    m_objects.clear();
}

QSharedPointer<Series> Series::clone(const QString &newUid, const QWeakPointer<Study> &owner) const
{
    // Held for the whole copy, so that attributes and objects come from the same state of the
    // series.
    QMutexLocker locker(&m_mutex);
    QSharedPointer<Series> copy(new Series(newUid, owner));
    copyAttributesTo(*copy);
    for (DicomObject *object : m_objects)
        copy->addObject(object->clone());
    return copy;
}

// The target keeps its own UID, owner, source kind, local-storage flag and thumbnail.
void Series::copyAttributesTo(Series &target) const
{
    QMutexLocker locker(&m_mutex);
    QMutexLocker targetLocker(&target.m_mutex);
    target.m_description = m_description;
    target.m_date = m_date;
    target.m_time = m_time;
    target.m_number = m_number;
    target.m_modality = m_modality;
    target.m_bodyPart = m_bodyPart;
    target.m_tags = m_tags;
}

// Adds clones of the objects this series lacks and takes over the user flag of every object in the
// source. With A and B here and B and C in the source, the result is A, B and C: B stays the
// existing object but gets the source's flag, and A is untouched.
void Series::mergeObjectsFrom(const Series &source)
{
    if (&source == this)
        return;
    const int count = source.objectCount();
    const int sourceKind = source.sourceKind();
    QMutexLocker locker(&m_mutex);
    for (int i = 0; i < count; ++i) {
        DicomObject *theirs = source.objectAt(i);
        if (!theirs)
            continue;
        DicomObject *ours = objectByUid(theirs->sopInstanceUid());
        if (!ours)
            ours = addObject(theirs->clone());
        // Zero counts as not set, so a kind that is already known is kept, and an empty source
        // changes nothing.
        if (m_sourceKind == 0)
            m_sourceKind = sourceKind;
        ours->setUserFlag(theirs->userFlag());
    }
}

void Series::setStudy(const QWeakPointer<Study> &study)
{
    QMutexLocker locker(&m_mutex);
    m_owner = study;
}

QSharedPointer<Study> Series::study() const
{
    QMutexLocker locker(&m_mutex);
    // The reference is weak: the series does not keep its study alive, and the result is null once
    // the study is gone.
    return m_owner.toStrongRef();
}

int Series::seriesType() const
{
    return 0;
}

QString Series::modality() const
{
    QMutexLocker locker(&m_mutex);
    return m_modality;
}

DicomObject *Series::addObject(std::unique_ptr<DicomObject> object)
{
    if (!object)
        return nullptr;
    QMutexLocker locker(&m_mutex);
    DicomObject *kept = object.release();
    const QString uid = kept->sopInstanceUid();
    m_objects.append(kept);
    m_objectsByUid.insert(uid, kept);
    // Frame -1 makes this an entry for the whole object rather than for one of its frames.
    m_frameGroups[0].stacks[0].append(SeriesSortEntry{uid, -1, kept});
    if (kept->objectKind() == DicomObjectImage) {
        m_imageObjects.append(kept);
        // Sent for image objects only, and with the mutex held: a slot called directly may use the
        // series again on this thread, while other threads wait until it returns.
        emit dcmObjectAdded(uid);
    }
    return kept;
}

bool Series::removeObject(const QString &sopInstanceUid)
{
    QMutexLocker locker(&m_mutex);
    // An unknown UID yields null and leaves the series as it was.
    DicomObject *object = m_objectsByUid.take(sopInstanceUid);
    if (!object)
        return false;
    m_objects.removeAll(object);
    m_imageObjects.removeAll(object);
    // Entries are matched by object, so all frames of a multi-frame object go together.
    const auto sameObject = [object](const SeriesSortEntry &entry) { return entry.object == object; };
    for (QVector<SeriesSortEntry> &stack : m_frameGroups[0].stacks)
        stack.erase(std::remove_if(stack.begin(), stack.end(), sameObject), stack.end());
    m_loadList.erase(std::remove_if(m_loadList.begin(), m_loadList.end(), sameObject), m_loadList.end());
    // The other groups were built with the object in them.
    removeDerivedFrameGroups();
    // Deleted last, when the lists and groups above no longer point to it.
    delete object;
    return true;
}

// Lookup and insertion share one turn of the lock, so two threads asking for the same UID get the
// same object. For an existing object the kind is ignored.
DicomObject *Series::findOrCreateObject(const QString &sopInstanceUid, int kind)
{
    QMutexLocker locker(&m_mutex);
    if (DicomObject *existing = m_objectsByUid.value(sopInstanceUid))
        return existing;
    return addObject(std::make_unique<DicomObject>(sopInstanceUid, kind));
}

DicomObject *Series::objectByUid(const QString &sopInstanceUid) const
{
    QMutexLocker locker(&m_mutex);
    return m_objectsByUid.value(sopInstanceUid);
}

DicomObject *Series::imageObjectByUid(const QString &sopInstanceUid) const
{
    QMutexLocker locker(&m_mutex);
    // Searches the image objects alone, so the UID of a non-image object gives null here although
    // objectByUid finds it.
    for (DicomObject *object : m_imageObjects) {
        if (object->sopInstanceUid() == sopInstanceUid)
            return object;
    }
    return nullptr;
}

int Series::objectCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_objects.size();
}

int Series::imageObjectCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_imageObjects.size();
}

DicomObject *Series::objectAt(int index) const
{
    QMutexLocker locker(&m_mutex);
    return index >= 0 && index < m_objects.size() ? m_objects.at(index) : nullptr;
}

int Series::flaggedObjectCount() const
{
    QMutexLocker locker(&m_mutex);
    int flagged = 0;
    for (DicomObject *object : m_objects)
        flagged += object->userFlag() ? 1 : 0;
    return flagged;
}

int Series::knownObjectCount() const
{
    QMutexLocker locker(&m_mutex);
    // A count that was set wins over the number held: with 120 set and 30 objects added the answer
    // is 120, with 0 set it is 30.
    return m_knownObjectCount != 0 ? m_knownObjectCount : m_objects.size();
}

void Series::setKnownObjectCount(int count)
{
    QMutexLocker locker(&m_mutex);
    m_knownObjectCount = count;
}

// Generates a locked getter and setter for a plain text field. The getter returns a copy, so the
// text stays valid after the lock is released.
#define ZX_SERIES_TEXT(getter, setter, field)                                                       \
    QString Series::getter() const                                                                 \
    {                                                                                              \
        QMutexLocker locker(&m_mutex);                                                             \
        return field;                                                                              \
    }                                                                                              \
    void Series::setter(const QString &text)                                                       \
    {                                                                                              \
        QMutexLocker locker(&m_mutex);                                                             \
        field = text;                                                                              \
    }

ZX_SERIES_TEXT(seriesDate, setSeriesDate, m_date)
ZX_SERIES_TEXT(seriesTime, setSeriesTime, m_time)
ZX_SERIES_TEXT(seriesNumber, setSeriesNumber, m_number)
ZX_SERIES_TEXT(bodyPart, setBodyPart, m_bodyPart)
#undef ZX_SERIES_TEXT

QString Series::uid() const
{
    QMutexLocker locker(&m_mutex);
    return m_uid;
}

QString Series::description() const
{
    QMutexLocker locker(&m_mutex);
    // The placeholder is returned but never stored, so the field stays null and a copy of the
    // series still counts as having no description.
    return m_description.isNull() ? tr("No Data") : m_description;
}

void Series::setDescription(const QString &text)
{
    QMutexLocker locker(&m_mutex);
    // An empty text stays distinct from a description that was never set.
    m_description = text.isNull() ? QString(QLatin1String("")) : text;
}

void Series::setModality(const QString &text)
{
    QMutexLocker locker(&m_mutex);
    m_modality = text;
}

QString Series::formattedSeriesDate()
{
    QMutexLocker locker(&m_mutex);
    // Formatted on the first request that finds a date and then kept; while there is no date the
    // result is empty and the next call tries again.
    if (m_formattedDate.isEmpty() && !m_date.isEmpty())
        m_formattedDate = DicomUtils::formatDate(m_date);
    return m_formattedDate;
}

QString Series::formattedSeriesTime(bool withFraction)
{
    QMutexLocker locker(&m_mutex);
    if (m_formattedTime.isEmpty() && !m_time.isEmpty())
        m_formattedTime = DicomUtils::formatTime(m_time, withFraction);
    return m_formattedTime;
}

int Series::sourceKind() const
{
    QMutexLocker locker(&m_mutex);
    return m_sourceKind;
}

void Series::setSourceKind(int kind)
{
    QMutexLocker locker(&m_mutex);
    m_sourceKind = kind;
}

bool Series::isStoredLocally() const
{
    QMutexLocker locker(&m_mutex);
    return m_storedLocally;
}

void Series::setStoredLocally(bool stored)
{
    QMutexLocker locker(&m_mutex);
    m_storedLocally = stored;
}

// A description found in the tags replaces the present one each time, but only for series type 0.
// The other fields are filled once: a series with number "3" keeps it when a later file says "4",
// while a modality still empty is taken from that file.
void Series::readAttributes(const DicomTagsPointer &tags)
{
    QVariant description;
    // The leading colons select the free function; the member tagValue would search the series'
    // own tags instead.
    const bool hasDescription = seriesType() == 0 && ::tagValue(tags, DCM_SeriesDescription, description);
    const struct {
        DcmTagKey tag;
        QString *field;
    } onceOnly[] = {
        {DCM_SeriesDate, &m_date},     {DCM_SeriesTime, &m_time},
        {DCM_SeriesNumber, &m_number}, {DCM_Modality, &m_modality},
        {DCM_BodyPartExamined, &m_bodyPart},
    };
    // The count follows the table, so a new field needs only a new row there.
    constexpr int count = int(sizeof(onceOnly) / sizeof(onceOnly[0]));
    bool wanted[count] = {};
    bool anyWanted = false;
    {
        // One turn of the lock for the description and the check: every reader passes here.
        QMutexLocker locker(&m_mutex);
        // setDescription locks the mutex a second time on this thread.
        if (hasDescription)
            setDescription(description.toString());
        for (int i = 0; i < count; ++i) {
            wanted[i] = onceOnly[i].field->isEmpty();
            anyWanted = anyWanted || wanted[i];
        }
    }
    // Once all the fields are filled, further files cost a single tag lookup at most.
    if (!anyWanted)
        return;
    // The series' readers all pass here: the values are looked up without holding the series,
    // and a field another reader filled meanwhile is kept.
    QVariant values[count];
    bool found[count] = {};
    for (int i = 0; i < count; ++i) {
        if (wanted[i])
            found[i] = ::tagValue(tags, onceOnly[i].tag, values[i]);
    }
    QMutexLocker locker(&m_mutex);
    for (int i = 0; i < count; ++i) {
        // An empty value leaves the field empty, so the next file is asked again.
        if (found[i] && onceOnly[i].field->isEmpty())
            *onceOnly[i].field = values[i].toString();
    }
}

DicomTagsPointer Series::tags() const
{
    QMutexLocker locker(&m_mutex);
    return m_tags;
}

bool Series::addTag(const DcmTagKey &tag, const QVariant &value)
{
    QMutexLocker locker(&m_mutex);
    return addTagToHierarchy(m_tags, tag, value);
}

bool Series::tagValue(const DcmTagKey &tag, QVariant &value) const
{
    QMutexLocker locker(&m_mutex);
    return ::tagValue(m_tags, tag, value);
}

SeriesFrameGroup Series::frameGroup(int group) const
{
    QMutexLocker locker(&m_mutex);
    // A group that was not built comes back as a default one, and value() does not insert it into
    // the table. The result is a copy, but its entries point to objects the series owns, so they
    // must not be used after an object is removed or the series is destroyed.
    return m_frameGroups.value(group);
}
