// Reading a DICOM object into its series: the first object read gives the series its tags,
// later objects keep only their differences and mask the series tags their files lack.
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "series/Series.h"
#include "series/Study.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QHash>
#include <QMutexLocker>

bool DicomUtils::readObjectFile(DicomObject *object, DcmFileFormat &fileFormat, bool readFirst,
                                Series *series, QString *errorText)
{
    if (!object)
        return false;
    DcmFileFormat *file = ensureFileFormat(object, readFirst ? nullptr : &fileFormat, fileFormat, errorText);
    if (!file)
        return false;

    const QSharedPointer<Study> study = series ? series->study() : QSharedPointer<Study>();
    QMutexLocker studyLocker(study ? study->mutex() : nullptr);
    QMutexLocker seriesLocker(series ? series->mutex() : nullptr);
    const DicomTagsPointer seriesTags = series ? series->tags() : DicomTagsPointer();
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
            // The series' values, taken under its lock once rather than once per tag: every
            // reader of the series compares against them at the same time. A series table with
            // a parent of its own is asked tag by tag.
            QHash<DcmTagKey, QVariant> seriesValues;
            const bool flatSeries = seriesHadTags && !seriesTags->parent();
            if (flatSeries) {
                const DicomTagList values = seriesTags->tagsNotIn(DicomTagList());
                seriesValues.reserve(values.size());
                for (const DicomTagValue &pair : values)
                    seriesValues.insert(pair.first, pair.second);
            }
            int known = 0;
            for (const DicomTagValue &pair : main) {
                if (seriesHadTags) {
                    QVariant seriesValue;
                    bool inSeries = false;
                    if (flatSeries) {
                        const auto found = seriesValues.constFind(pair.first);
                        inSeries = found != seriesValues.constEnd();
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
            if (seriesHadTags && known < (flatSeries ? seriesValues.size() : hierarchyTagCount(seriesTags))) {
                for (const DicomTagValue &missing : hierarchyTagsNotIn(seriesTags, main))
                    object->maskParentTag(missing.first, missing.second);
            }
            // A known series' tags were taken above: asking the series again here would wait
            // for its lock while holding the object's, against the series-then-object order.
            if (series)
                object->setTagsParent(seriesHadTags ? seriesTags : series->tags());
        }
    }
    if (series) {
        // Outside the object's lock: the series' and study's mutexes come before an object's.
        const DicomTagsPointer objectTags = object->tags();
        series->readAttributes(objectTags);
        if (study)
            study->readAttributes(objectTags);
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
