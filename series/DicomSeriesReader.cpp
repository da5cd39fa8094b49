// Reading a DICOM object into its series: the first object read gives the series its tags,
// later objects keep only their differences and mask the series tags their files lack.
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QHash>
#include <QMutexLocker>
#include <QWeakPointer>

namespace {

// A copy of a value that shares no data with the original (strings and lists are copied), so
// that comparing against it touches no reference count another thread also touches.
QVariant privateCopy(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        return QVariant(QString(text.constData(), text.size()));
    }
    case QMetaType::QVariantList: {
        QVariantList copy;
        for (const QVariant &item : value.toList())
            copy.append(privateCopy(item));
        return QVariant(copy);
    }
    default:
        return value;
    }
}

// The values of the series table that this thread compared its last objects against. Every
// reader of a series compares each of its objects with the series' values; copied from the
// shared table they would have every thread touch the same reference counts for every tag. A
// series table only grows while its first object is read, under the series' lock, before any
// other object of the series compares with it; the copy is taken again when the table, its size
// or its parent differ.
struct SeriesValuesCopy {
    const DicomTagsHierarchy *table = nullptr;
    // Tells a table that went from one whose memory was reused for a new one.
    QWeakPointer<DicomTagsHierarchy> alive;
    int count = -1;
    QHash<DcmTagKey, QVariant> values;

    // The copy for the table, or null when the table has a parent (then it is asked tag by tag).
    const QHash<DcmTagKey, QVariant> *valuesOf(const DicomTagsPointer &series)
    {
        if (series->parent())
            return nullptr;
        const int size = series->tagCount();
        if (table == series.data() && !alive.isNull() && count == size)
            return &values;
        const DicomTagList list = series->tagsNotIn(DicomTagList());
        values.clear();
        values.reserve(list.size());
        for (const DicomTagValue &pair : list)
            values.insert(pair.first, privateCopy(pair.second));
        table = series.data();
        alive = series;
        count = list.size();
        return &values;
    }
};

} // namespace

bool DicomUtils::readObjectFile(DicomObject *object, DcmFileFormat &fileFormat, bool readFirst,
                                Series *series, QString *errorText)
{
    if (!object)
        return false;
    DcmFileFormat *file = ensureFileFormat(object, readFirst ? nullptr : &fileFormat, fileFormat, errorText);
    if (!file)
        return false;

    const QSharedPointer<Study> study = series ? series->study() : QSharedPointer<Study>();
    // The first object of a series fills the series' table while holding the series' lock, so a
    // table seen here (asked under that lock) is complete: its readers go on without the study's
    // and the series' locks, which every reader would otherwise take in turn for every file.
    DicomTagsPointer seriesTags = series ? series->tags() : DicomTagsPointer();
    const bool maybeFirst = series && !seriesTags;
    QMutexLocker studyLocker(maybeFirst && study ? study->mutex() : nullptr);
    QMutexLocker seriesLocker(maybeFirst ? series->mutex() : nullptr);
    if (maybeFirst)
        seriesTags = series->tags();
    const bool seriesHadTags = bool(seriesTags);
    {
        QMutexLocker objectLocker(object->mutex());
        // Objects of a known series are read in parallel: only the object stays locked.
        if (seriesHadTags) {
            seriesLocker.unlock();
            studyLocker.unlock();
        }
        if (!object->hasTags()) {
            QVector<DicomTagList> perFrame;
            DicomTagList shared;
            const DicomTagList main = readDatasetTags(file->getDataset(), perFrame, shared, nullptr);
            static thread_local SeriesValuesCopy seriesCopy;
            const QHash<DcmTagKey, QVariant> *seriesValues =
                seriesHadTags ? seriesCopy.valuesOf(seriesTags) : nullptr;
            int known = 0;
            for (const DicomTagValue &pair : main) {
                if (seriesHadTags) {
                    QVariant seriesValue;
                    bool inSeries = false;
                    if (seriesValues) {
                        const auto found = seriesValues->constFind(pair.first);
                        inSeries = found != seriesValues->constEnd();
                        if (inSeries)
                            seriesValue = found.value();
                    } else {
                        inSeries = seriesTags->tagValue(pair.first, seriesValue);
                    }
                    if (inSeries) {
                        ++known;
                        if (seriesValue == pair.second)
                            continue;
                    }
                    object->addTag(pair.first, pair.second);
                } else if (series) {
                    series->addTag(pair.first, pair.second);
                    object->setTagsInSeries(true);
                } else {
                    object->addTag(pair.first, pair.second);
                }
            }
            if (!perFrame.isEmpty()) {
                object->setSharedFrameTags(perFrame.size(), shared);
                for (int i = 0; i < perFrame.size(); ++i)
                    object->setFrameTags(i, perFrame.at(i));
            }
            if (seriesHadTags && known < (seriesValues ? seriesValues->size() : hierarchyTagCount(seriesTags))) {
                for (const DicomTagValue &missing : hierarchyTagsNotIn(seriesTags, main))
                    object->maskParentTag(missing.first, missing.second);
            }
            // A known series' tags were taken above: asking the series again here would wait
            // for its lock while holding the object's, against the series-then-object order.
            if (series)
                object->setTagsParent(seriesHadTags ? seriesTags : series->tags());
        }
    }
    if (series && !seriesHadTags) {
        // The first object's tags became the series' table: the series and the study take their
        // attributes from it once, outside the object's lock (the series' and study's mutexes
        // come before an object's). Later objects leave them as the first one gave them.
        const DicomTagsPointer firstTags = series->tags();
        series->readAttributes(firstTags);
        if (study)
            study->readAttributes(firstTags);
    }
    seriesLocker.unlock();
    studyLocker.unlock();

    if (!object->isImageInfoLoaded() && !loadImageInfo(object)) {
        if (errorText)
            *errorText = tr("The DICOM file \"%1\" holds no usable image information.").arg(object->filePath());
        return false;
    }
    return true;
}

bool DicomUtils::readSeriesObjects(Series *series, int frameGroup, QString *errorText)
{
    if (!series)
        return false;
    bool allRead = true;
    const int count = series->objectCount();
    for (int i = 0; i < count; ++i) {
        DcmFileFormat file;
        QString reason;
        if (readObjectFile(series->objectAt(i), file, true, series, &reason))
            continue;
        if (allRead && errorText)
            *errorText = reason;
        allRead = false;
    }
    const bool built = series->buildFrameGroup(frameGroup);
    return allRead && built;
}
