/*
 * Holds one study's text attributes and its series behind a recursive mutex, and reports changes
 * of the series through signals. Series enter through addSeries, findOrCreateSeries, clone or
 * mergeFrom; all of these end in insertSeries, which keeps the UID list, the hash and the signal
 * connection in step. readAttributes fills empty attributes from DICOM tags and leaves present
 * values alone. The display forms of the dates and the time are made on request and dropped by
 * their setters. The mutex has to be recursive, because methods call each other and emit signals
 * while they hold it.
 */
#include "series/Study.h"

#include "dicom/DicomUtils.h"
#include "series/Series.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QMutexLocker>
#include <QThread>

Study::Study(const QString &uid, StudyCollection *collection) : m_collection(collection), m_uid(uid) {}

Study::~Study() = default;

// The caller must hold the study's mutex and have checked that the UID is absent: a second insert
// of one UID would lengthen the list but only replace the hash entry, so seriesCount would no
// longer match the indexes that seriesAt accepts. It is static because setStudy needs a smart
// pointer to the study, which a plain this cannot supply.
void Study::insertSeries(const QSharedPointer<Study> &study, const QSharedPointer<Series> &series)
{
    const QString uid = series->uid();
    series->setStudy(study);
    study->m_seriesUids.append(uid);
    study->m_series.insert(uid, series);
    study->connectSeries(series.data());
    // Emitted last, so that a directly connected slot already finds the series in both containers.
    // Such a slot runs while the study is still locked.
    emit study->studyModifyed();
}

void Study::addSeries(const QSharedPointer<Study> &study, const QSharedPointer<Series> &series)
{
    if (!study || !series)
        return;
    // The test and the insert share one lock, so two threads adding the same UID cannot both get
    // past contains().
    QMutexLocker locker(&study->m_mutex);
    if (study->m_series.contains(series->uid()))
        return;
    insertSeries(study, series);
}

// Returns whichever series holds the UID, so threads that ask for the same UID at once end up with
// the same object. A null study gives a null pointer.
QSharedPointer<Series> Study::findOrCreateSeries(const QSharedPointer<Study> &study, const QString &uid)
{
    if (!study)
        return {};
    QMutexLocker locker(&study->m_mutex);
    if (QSharedPointer<Series> present = study->m_series.value(uid))
        return present;
    QSharedPointer<Series> created(new Series(uid, study));
    insertSeries(study, created);
    return created;
}

void Study::removeSeries(const QString &uid)
{
    QMutexLocker locker(&m_mutex);
    if (QSharedPointer<Series> series = m_series.value(uid)) {
        series->setStudy(QWeakPointer<Study>());
        // The series may live on in other hands; without this its later changes would still be
        // reported as changes of this study.
        disconnect(series.data(), nullptr, this, nullptr);
    }
    m_series.remove(uid);
    m_seriesUids.removeAll(uid);
    // Sent even when no series had the UID.
    emit studyModifyed();
}

void Study::connectSeries(Series *series)
{
    connect(series, &Series::seriesModifyed, this, &Study::onSeriesModified);
}

void Study::onSeriesModified()
{
    // The connected signal is received without arguments, so the UID is recovered from the sender;
    // if that is not a Series, nothing is emitted.
    if (auto *series = qobject_cast<Series *>(sender()))
        emit seriesModified(series->uid());
}

QSharedPointer<Series> Study::seriesByUid(const QString &uid) const
{
    QMutexLocker locker(&m_mutex);
    return m_series.value(uid);
}

QSharedPointer<Series> Study::seriesAt(int index) const
{
    QMutexLocker locker(&m_mutex);
    // at() needs a valid index, so the range is tested first, and an index outside it gives a null
    // pointer.
    if (index < 0 || index >= m_seriesUids.size())
        return {};
    return m_series.value(m_seriesUids.at(index));
}

QString Study::seriesUidAt(int index) const
{
    QMutexLocker locker(&m_mutex);
    // Out of range, value() gives an empty string instead of failing.
    return m_seriesUids.value(index);
}

int Study::seriesIndex(const QString &uid) const
{
    QMutexLocker locker(&m_mutex);
    return m_seriesUids.indexOf(uid);
}

int Study::seriesCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_series.size();
}

int Study::objectCount() const
{
    QMutexLocker locker(&m_mutex);
    int count = 0;
    for (const QSharedPointer<Series> &series : m_series)
        count += series->objectCount();
    return count;
}

int Study::knownObjectCount() const
{
    QMutexLocker locker(&m_mutex);
    // A count that was set wins over the sum, and 0 stands for not set: after
    // setKnownObjectCount(120) the answer is 120 whatever the series say, and after
    // setKnownObjectCount(0) it is their sum again.
    if (m_knownObjectCount != 0)
        return m_knownObjectCount;
    int count = 0;
    for (const QSharedPointer<Series> &series : m_series)
        count += series->knownObjectCount();
    return count;
}

void Study::setKnownObjectCount(int count)
{
    QMutexLocker locker(&m_mutex);
    m_knownObjectCount = count;
}

StudyCollection *Study::collection() const
{
    QMutexLocker locker(&m_mutex);
    return m_collection;
}

QString Study::uid() const
{
    QMutexLocker locker(&m_mutex);
    return m_uid;
}

// Defines a getter that copies the field under the lock, so the caller's string is unaffected by
// later setters.
#define ZX_STUDY_GET(getter, field)                                                                 \
    QString Study::getter() const                                                                  \
    {                                                                                              \
        QMutexLocker locker(&m_mutex);                                                             \
        return field;                                                                              \
    }
// Adds a plain setter to the getter, for values from which nothing else is derived.
#define ZX_STUDY_TEXT(getter, setter, field)                                                        \
    ZX_STUDY_GET(getter, field)                                                                    \
    void Study::setter(const QString &text)                                                        \
    {                                                                                              \
        QMutexLocker locker(&m_mutex);                                                             \
        field = text;                                                                              \
    }
// A setter of a value with a display form drops the kept form; the next request makes it anew.
#define ZX_STUDY_DISPLAYED(getter, setter, field, display)                                          \
    ZX_STUDY_GET(getter, field)                                                                    \
    void Study::setter(const QString &text)                                                        \
    {                                                                                              \
        QMutexLocker locker(&m_mutex);                                                             \
        field = text;                                                                              \
        display.clear();                                                                           \
    }

// Patient name and its display form get only getters here, because one hand-written setter has to
// write both fields.
ZX_STUDY_TEXT(patientId, setPatientId, m_patientId)
ZX_STUDY_GET(patientName, m_patientName)
ZX_STUDY_GET(displayPatientName, m_displayPatientName)
ZX_STUDY_TEXT(patientSex, setPatientSex, m_patientSex)
ZX_STUDY_DISPLAYED(patientBirthDate, setPatientBirthDate, m_patientBirthDate, m_displayBirthDate)
ZX_STUDY_TEXT(patientAge, setPatientAge, m_patientAge)
ZX_STUDY_TEXT(accessionNumber, setAccessionNumber, m_accessionNumber)
ZX_STUDY_TEXT(modality, setModality, m_modality)
ZX_STUDY_TEXT(bodyPart, setBodyPart, m_bodyPart)
ZX_STUDY_DISPLAYED(studyDate, setStudyDate, m_studyDate, m_displayStudyDate)
ZX_STUDY_DISPLAYED(studyTime, setStudyTime, m_studyTime, m_displayStudyTime)
ZX_STUDY_DISPLAYED(otherDate, setOtherDate, m_otherDate, m_displayOtherDate)
ZX_STUDY_TEXT(studyDescription, setStudyDescription, m_studyDescription)
ZX_STUDY_TEXT(otherText, setOtherText, m_otherText)
ZX_STUDY_TEXT(institutionName, setInstitutionName, m_institutionName)

#undef ZX_STUDY_DISPLAYED
#undef ZX_STUDY_TEXT
#undef ZX_STUDY_GET

void Study::setPatientName(const QString &text)
{
    QMutexLocker locker(&m_mutex);
    m_patientName = text;
    // The display name is made at once instead of on request, which lets displayPatientName stay a
    // const getter. Code that writes m_patientName directly would leave it stale.
    m_displayPatientName = DicomUtils::formatPersonName(text);
}

namespace {

// A display form is made on first request and kept; an empty value gives an empty form, made
// again on the next request.
template <typename Make> QString keptForm(QString &kept, const QString &value, Make make)
{
    // The kept field is changed through the reference, so the caller must hold the study's mutex.
    // Once made, the form is returned unchanged until a setter clears it.
    if (kept.isEmpty() && !value.isEmpty())
        kept = make(value);
    return kept;
}

} // namespace

QString Study::displayPatientBirthDate()
{
    QMutexLocker locker(&m_mutex);
    return keptForm(m_displayBirthDate, m_patientBirthDate, &DicomUtils::formatDate);
}

QString Study::displayStudyDate()
{
    QMutexLocker locker(&m_mutex);
    return keptForm(m_displayStudyDate, m_studyDate, &DicomUtils::formatDate);
}

QString Study::displayStudyTime(bool withFraction)
{
    QMutexLocker locker(&m_mutex);
    return keptForm(m_displayStudyTime, m_studyTime,
                    [withFraction](const QString &value) { return DicomUtils::formatTime(value, withFraction); });
}

QString Study::displayOtherDate()
{
    QMutexLocker locker(&m_mutex);
    return keptForm(m_displayOtherDate, m_otherDate, &DicomUtils::formatDate);
}

void Study::readAttributes(const DicomTagsPointer &tags)
{
    if (!tags)
        return;
    // Each row ties a tag to the getter that tells whether the value is missing and the setter
    // that stores it, so a further attribute needs only a row here. The other date and other text
    // have no row and are not filled from tags.
    const struct {
        DcmTagKey tag;
        QString (Study::*get)() const;
        void (Study::*set)(const QString &);
    } attributes[] = {
        {DCM_PatientID, &Study::patientId, &Study::setPatientId},
        {DCM_PatientName, &Study::patientName, &Study::setPatientName},
        {DCM_PatientSex, &Study::patientSex, &Study::setPatientSex},
        {DCM_PatientBirthDate, &Study::patientBirthDate, &Study::setPatientBirthDate},
        {DCM_PatientAge, &Study::patientAge, &Study::setPatientAge},
        {DCM_AccessionNumber, &Study::accessionNumber, &Study::setAccessionNumber},
        {DCM_Modality, &Study::modality, &Study::setModality},
        {DCM_BodyPartExamined, &Study::bodyPart, &Study::setBodyPart},
        {DCM_StudyDate, &Study::studyDate, &Study::setStudyDate},
        {DCM_StudyTime, &Study::studyTime, &Study::setStudyTime},
        {DCM_StudyDescription, &Study::studyDescription, &Study::setStudyDescription},
        {DCM_InstitutionName, &Study::institutionName, &Study::setInstitutionName},
    };
    // Carries the state of one attribute between the three passes: wanted is set in the first,
    // found and value in the second, and the third stores what was found.
    struct Lookup {
        bool wanted = false;
        bool found = false;
        QVariant value;
    };
    // Has one entry per row of attributes; the loops advance both together, so their order must
    // stay the same.
    Lookup lookups[sizeof(attributes) / sizeof(attributes[0])];
    bool anyWanted = false;
    {
        QMutexLocker locker(&m_mutex);
        Lookup *lookup = lookups;
        for (const auto &a : attributes) {
            // The getter locks the mutex a second time, which works because it is recursive.
            lookup->wanted = (this->*a.get)().isEmpty();
            anyWanted = anyWanted || lookup->wanted;
            ++lookup;
        }
    }
    // Once all the attributes are filled, further calls end here without a tag lookup.
    if (!anyWanted)
        return;
    // Every reader of the study's series comes here: the values are looked up without holding
    // the study, and an attribute another reader filled meanwhile is kept.
    Lookup *lookup = lookups;
    for (const auto &a : attributes) {
        if (lookup->wanted)
            lookup->found = ::tagValue(tags, a.tag, lookup->value);
        ++lookup;
    }
    QMutexLocker locker(&m_mutex);
    lookup = lookups;
    for (const auto &a : attributes) {
        // Emptiness is tested again because the lock was released: if two threads both found the
        // modality empty and the first has stored "CT", the second leaves it. Storing through the
        // setter also renews or drops the display form.
        if (lookup->found && (this->*a.get)().isEmpty())
            (this->*a.set)(lookup->value.toString());
        ++lookup;
    }
}

QSharedPointer<Study> Study::clone(const QString &newUid, StudyCollection *collection, bool withSeries) const
{
    QMutexLocker locker(&m_mutex);
    QSharedPointer<Study> copy(new Study(newUid, collection));
    {
        QMutexLocker copyLocker(&copy->m_mutex);
        copy->m_patientId = m_patientId;
        // The setter is used here because it also makes the display name. The other display forms
        // start empty in the copy and are made when first asked for.
        copy->setPatientName(m_patientName);
        copy->m_patientSex = m_patientSex;
        copy->m_patientBirthDate = m_patientBirthDate;
        copy->m_patientAge = m_patientAge;
        copy->m_accessionNumber = m_accessionNumber;
        copy->m_modality = m_modality;
        copy->m_bodyPart = m_bodyPart;
        copy->m_studyDate = m_studyDate;
        copy->m_studyTime = m_studyTime;
        copy->m_otherDate = m_otherDate;
        copy->m_studyDescription = m_studyDescription;
        copy->m_otherText = m_otherText;
        copy->m_institutionName = m_institutionName;
        copy->m_knownObjectCount = m_knownObjectCount;
    }
    if (withSeries) {
        const int count = m_seriesUids.size();
        for (int i = 0; i < count; ++i) {
            // Walking the UID list keeps the order of adding, which the hash does not preserve.
            const QSharedPointer<Series> series = m_series.value(m_seriesUids.at(i));
            // The series is cloned under its own UID, even though the study gets a new one, and
            // starts without a study; addSeries then links it to the copy.
            if (series)
                addSeries(copy, series->clone(series->uid(), QWeakPointer<Study>()));
        }
    }
    return copy;
}

void Study::mergeFrom(const QSharedPointer<Study> &target, const QSharedPointer<Study> &source)
{
    if (!target || !source || target == source)
        return;
    // Held for the whole merge, so that no other thread can add a series between the lookup and
    // addSeries.
    QMutexLocker locker(&target->m_mutex);
    // Only two objects of the same study are merged; with different UIDs the target stays as it
    // is. The study's own attributes are not merged.
    if (target->uid() != source->uid())
        return;
    for (int i = 0; i < source->seriesCount(); ++i) {
        const QSharedPointer<Series> theirs = source->seriesAt(i);
        if (!theirs)
            continue;
        QSharedPointer<Series> ours = target->seriesByUid(theirs->uid());
        if (ours) {
            // A series known to both gets the source's objects merged in; one that only the source
            // has is cloned, so the source keeps its own series object.
            ours->mergeObjectsFrom(*theirs);
        } else {
            ours = theirs->clone(theirs->uid(), target);
            addSeries(target, ours);
        }
        // The source's flag is taken over in both cases, so it also replaces the flag of a series
        // the target already had.
        ours->setStoredLocally(theirs->isStoredLocally());
    }
}

void Study::moveAllToThread(QThread *thread)
{
    // Qt lets an object be moved only from the thread it currently belongs to, so this must be
    // called there. Study and series move together, which keeps the signals between them direct.
    QMutexLocker locker(&m_mutex);
    for (const QSharedPointer<Series> &series : m_series)
        series->moveToThread(thread);
    moveToThread(thread);
}

void Study::updateModality(const QString &modality)
{
    static const QStringList lowest = {QStringLiteral("SR"), QStringLiteral("PS"), QStringLiteral("KO")};
    static const QStringList second = {QStringLiteral("SC")};
    QMutexLocker locker(&m_mutex);
    if (modality == m_modality || modality.isEmpty())
        return;
    // A value is replaced only by one of higher rank: SR, PS and KO are lowest, SC is next, and
    // everything else is on top. With SR, SC, CT, MR arriving in turn, the study shows SR, then
    // SC, then CT, and MR no longer changes it. Within a rank the first value stays, so KO does
    // not replace SR.
    if (m_modality.isEmpty() || (!lowest.contains(modality) && lowest.contains(m_modality))
        || (!lowest.contains(modality) && modality != second.first() && second.contains(m_modality)))
        m_modality = modality;
}
