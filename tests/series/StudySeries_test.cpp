/*
 * Exercises the in-memory study model from the bottom up: series holding objects, studies holding
 * series, a collection holding studies, and the per-frame record. The tests build that tree by
 * hand with short made-up UIDs and in-memory tags, so no DICOM file is read. Most of them pin down
 * precedence and order: which value wins when several sources supply one, and at which index an
 * entry lands after adding, cloning, merging or removing. Signals are counted with QSignalSpy,
 * which has to be attached before the calls it is meant to observe.
 */
#include "dicom/DicomObject.h"
#include "series/Series.h"
#include "series/SeriesFrame.h"
#include "series/Study.h"
#include "series/StudyCollection.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Without a study argument the series stands alone; Study::addSeries later gives it its back link.
QSharedPointer<Series> seriesOf(const QString &uid, const QSharedPointer<Study> &study = {})
{
    return QSharedPointer<Series>::create(uid, study);
}

DicomTagsPointer tagsWith(std::initializer_list<DicomTagValue> values)
{
    DicomTagsPointer tags;
    // The pointer starts out null, so the hierarchy has to exist before addTag is called through
    // it.
    createHierarchyIfNull(tags);
    for (const DicomTagValue &v : values)
        tags->addTag(v.first, v.second);
    return tags;
}

// Lists UIDs by index, so comparing the result checks order and duplicates as well as membership.
QStringList objectUids(const Series &series)
{
    QStringList uids;
    for (int i = 0; i < series.objectCount(); ++i)
        uids << series.objectAt(i)->sopInstanceUid();
    return uids;
}

} // namespace

TEST(Series, DescriptionAndAttributesFromFiles)
{
    auto series = seriesOf(QStringLiteral("s"));
    EXPECT_EQ(series->description(), QStringLiteral("No Data"));
    series->setDescription(QString(QLatin1String("")));
    // Qt's == treats null and empty strings as equal, so this line alone could not tell them
    // apart; the isNull check after it shows that the set value replaced the "No Data" fallback.
    EXPECT_EQ(series->description(), QString());
    EXPECT_FALSE(series->description().isNull());

    // The description follows the last file, everything else keeps the first file's value.
    const char *descriptions[] = {"A", "B", "C"};
    // Each pass plays one more file of the series: numbers 1, 2, 3 and modalities CT, MR, MR.
    // Ending with "C", "1" and "CT" therefore separates the attribute that is overwritten from
    // those that are filled once.
    for (int i = 0; i < 3; ++i)
        series->readAttributes(tagsWith({{DCM_SeriesDescription, QString::fromLatin1(descriptions[i])},
                                         {DCM_SeriesNumber, QString::number(i + 1)},
                                         {DCM_Modality, i == 0 ? QStringLiteral("CT") : QStringLiteral("MR")},
                                         {DCM_SeriesDate, QStringLiteral("20200101")},
                                         {DCM_SeriesTime, QStringLiteral("235959.5")}}));
    EXPECT_EQ(series->description(), QStringLiteral("C"));
    EXPECT_EQ(series->seriesNumber(), QStringLiteral("1"));
    EXPECT_EQ(series->modality(), QStringLiteral("CT"));
    EXPECT_EQ(series->formattedSeriesDate(), QStringLiteral("2020-01-01"));
    // The first request decides the form of the kept time.
    EXPECT_EQ(series->formattedSeriesTime(false), QStringLiteral("23:59:59"));
    // Asking for the fraction now comes too late: 235959.5 was already reduced to whole seconds by
    // the call above. Swapping the two calls would change the expected text.
    EXPECT_EQ(series->formattedSeriesTime(true), QStringLiteral("23:59:59"));
    // Null tags must leave the earlier values alone.
    series->readAttributes(DicomTagsPointer());
    EXPECT_EQ(series->description(), QStringLiteral("C"));
}

TEST(Series, Objects)
{
    auto series = seriesOf(QStringLiteral("s"));
    QSignalSpy added(series.data(), &Series::dcmObjectAdded);
    DicomObject *image = series->findOrCreateObject(QStringLiteral("i1"), DicomObjectImage);
    // A known UID returns the existing object and the kind passed along is ignored, which is why
    // the image count below is still 1.
    EXPECT_EQ(series->findOrCreateObject(QStringLiteral("i1"), DicomObjectWaveform), image);
    // Adds k2 to k5 behind i1, so an object of kind n sits at index n - 1 and five objects exist
    // in all.
    for (int kind = 2; kind <= 5; ++kind)
        series->findOrCreateObject(QStringLiteral("k%1").arg(kind), kind);
    EXPECT_EQ(series->objectCount(), 5);
    EXPECT_EQ(series->imageObjectCount(), 1);
    // Only the image announced itself: neither the repeated lookup of i1 nor the four other kinds
    // emitted the signal. The assertion is fatal because the next line reads the first entry.
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toString(), QStringLiteral("i1"));
    EXPECT_EQ(series->objectAt(-1), nullptr);
    EXPECT_EQ(series->objectAt(5), nullptr);
    EXPECT_EQ(series->objectByUid(QStringLiteral("k3"))->objectKind(), 3);
    // The UID exists but belongs to an object of another kind, so the image lookup has to answer
    // null where objectByUid finds it.
    EXPECT_EQ(series->imageObjectByUid(QStringLiteral("k3")), nullptr);
    EXPECT_EQ(series->imageObjectByUid(QStringLiteral("i1")), image);
    // Adding null is refused without side effects; the count after it stays at 5.
    EXPECT_EQ(series->addObject(nullptr), nullptr);
    EXPECT_EQ(series->knownObjectCount(), 5);

    // Every object enters the single stack of group 0 as a whole-object entry.
    const SeriesFrameGroup group = series->frameGroup(0);
    ASSERT_EQ(group.stacks.size(), 1);
    ASSERT_EQ(group.stacks.first().size(), 5);
    EXPECT_EQ(group.stacks.first().at(2).uid, QStringLiteral("k3"));
    EXPECT_EQ(group.stacks.first().at(2).frame, -1);
}

// A clone gets its own objects but points at the same tag hierarchy as its source, so a tag added
// through either one shows in both. The source kind is not carried over: 4 becomes 0.
TEST(Series, CloneSharesTagsAndKeepsOrder)
{
    auto source = seriesOf(QStringLiteral("s"));
    source->setDescription(QStringLiteral("Axial"));
    source->setModality(QStringLiteral("CT"));
    source->setSourceKind(4);
    // The UIDs are deliberately out of alphabetical order, so a clone that sorted its objects
    // would fail the order check.
    for (const char *uid : {"c", "a", "b"})
        source->findOrCreateObject(QString::fromLatin1(uid), DicomObjectImage)->setImageNumber(QStringLiteral("n"));
    source->addTag(DCM_PatientName, QStringLiteral("X"));

    auto clone = source->clone(QStringLiteral("t"), QWeakPointer<Study>());
    EXPECT_EQ(clone->uid(), QStringLiteral("t"));
    EXPECT_EQ(clone->description(), QStringLiteral("Axial"));
    EXPECT_EQ(clone->modality(), QStringLiteral("CT"));
    EXPECT_EQ(clone->sourceKind(), 0);
    EXPECT_EQ(objectUids(*clone), (QStringList{"c", "a", "b"}));
    EXPECT_NE(clone->objectAt(0), source->objectAt(0));
    EXPECT_EQ(clone->tags(), source->tags());
    clone->addTag(DCM_PatientID, QStringLiteral("P"));
    QVariant v;
    EXPECT_TRUE(source->tagValue(DCM_PatientID, v));

    // With no tags on the source there is nothing to share: the clone creates its own hierarchy on
    // the first addTag and the source's pointer stays null.
    auto bare = seriesOf(QStringLiteral("u"));
    auto bareClone = bare->clone(QStringLiteral("v"), QWeakPointer<Study>());
    bareClone->addTag(DCM_PatientID, QStringLiteral("P"));
    EXPECT_FALSE(bare->tags());
}

// Objects already in the target keep their place and missing ones are appended in source order, so
// a merged with b, a, c gives a, b, c. The shared object a is not duplicated, yet it takes over
// the source's user flag, which makes two flagged objects together with b.
TEST(Series, MergeAddsMissingObjectsAndCopiesFlags)
{
    auto target = seriesOf(QStringLiteral("s"));
    target->findOrCreateObject(QStringLiteral("a"), DicomObjectImage);
    auto source = seriesOf(QStringLiteral("s"));
    source->setSourceKind(1);
    source->findOrCreateObject(QStringLiteral("b"), DicomObjectImage)->setUserFlag(true);
    source->findOrCreateObject(QStringLiteral("a"), DicomObjectImage)->setUserFlag(true);
    source->findOrCreateObject(QStringLiteral("c"), DicomObjectImage);
    target->mergeObjectsFrom(*source);
    EXPECT_EQ(objectUids(*target), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(target->objectByUid(QStringLiteral("a"))->userFlag());
    EXPECT_TRUE(target->objectByUid(QStringLiteral("b"))->userFlag());
    EXPECT_FALSE(target->objectByUid(QStringLiteral("c"))->userFlag());
    EXPECT_EQ(target->flaggedObjectCount(), 2);
    EXPECT_EQ(target->sourceKind(), 1);
}

TEST(Study, SeriesListAndSignals)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("st"), nullptr);
    QSignalSpy modified(study.data(), &Study::studyModifyed);
    QSignalSpy seriesModified(study.data(), &Study::seriesModified);
    auto first = seriesOf(QStringLiteral("s1"));
    Study::addSeries(study, first);
    Study::addSeries(study, seriesOf(QStringLiteral("s2")));
    Study::addSeries(study, seriesOf(QStringLiteral("s1"))); // present: ignored
    // Three calls but two signals, because a series whose UID is already present changes nothing.
    EXPECT_EQ(modified.count(), 2);
    EXPECT_EQ(study->seriesCount(), 2);
    EXPECT_EQ(study->seriesAt(0), first);
    EXPECT_EQ(first->study(), study);
    EXPECT_EQ(study->seriesAt(-1), nullptr);
    EXPECT_EQ(study->seriesAt(2), nullptr);
    // An index out of range gives an empty UID here, as seriesAt gives null.
    EXPECT_EQ(study->seriesUidAt(5), QString());
    EXPECT_EQ(study->seriesIndex(QStringLiteral("s2")), 1);
    // Emitted by hand to show that the study relays a series' signal and adds that series' UID as
    // the argument.
    emit first->seriesModifyed();
    ASSERT_EQ(seriesModified.count(), 1);
    EXPECT_EQ(seriesModified.at(0).at(0).toString(), QStringLiteral("s1"));

    first->findOrCreateObject(QStringLiteral("o"), DicomObjectImage);
    EXPECT_EQ(study->objectCount(), 1);
    auto created = Study::findOrCreateSeries(study, QStringLiteral("s3"));
    EXPECT_EQ(Study::findOrCreateSeries(study, QStringLiteral("s3")), created);
    // The list was s1, s2, s3, so s2 moves down to index 0. The test still holds the removed
    // series, whose back link must be cleared.
    study->removeSeries(QStringLiteral("s1"));
    EXPECT_EQ(study->seriesCount(), 2);
    EXPECT_FALSE(first->study());
    EXPECT_EQ(study->seriesUidAt(0), QStringLiteral("s2"));
}

TEST(Study, AttributesAndDisplayForms)
{
    Study study(QStringLiteral("st"), nullptr);
    // Set before any tags are read, so this name must survive the different one in the tags, while
    // the fields still empty are filled from them.
    study.setPatientName(QStringLiteral("Index^Name"));
    study.readAttributes(DicomTagsPointer());
    study.readAttributes(tagsWith({{DCM_PatientName, QStringLiteral("Other^Name")},
                                   {DCM_PatientAge, QStringLiteral("054Y")},
                                   {DCM_AccessionNumber, QStringLiteral("ACC1")},
                                   {DCM_StudyDate, QStringLiteral("20240102")},
                                   {DCM_StudyTime, QStringLiteral("080910.5")}}));
    EXPECT_EQ(study.patientName(), QStringLiteral("Index^Name"));
    EXPECT_EQ(study.displayPatientName(), QStringLiteral("Index Name"));
    EXPECT_EQ(study.patientAge(), QStringLiteral("054Y"));
    EXPECT_EQ(study.accessionNumber(), QStringLiteral("ACC1"));
    EXPECT_EQ(study.displayStudyDate(), QStringLiteral("2024-01-02"));
    // The opposite order to the series test: the fraction is requested first, so .5 is kept and
    // the later call with false shows it too.
    EXPECT_EQ(study.displayStudyTime(true), QStringLiteral("08:09:10.5"));
    EXPECT_EQ(study.displayStudyTime(false), QStringLiteral("08:09:10.5"));

    // The display form is requested before and after each change, so a form remembered from an
    // earlier request would be caught.
    EXPECT_EQ(study.displayPatientBirthDate(), QString());
    study.setPatientBirthDate(QStringLiteral("19991231"));
    EXPECT_EQ(study.displayPatientBirthDate(), QStringLiteral("1999-12-31"));
    study.setPatientBirthDate(QStringLiteral("20000101"));
    EXPECT_EQ(study.displayPatientBirthDate(), QStringLiteral("2000-01-01"));
}

TEST(Study, UpdateModality)
{
    // Each row gives the present modality, the offered one and the outcome. CT never gives way, SR
    // yields to SC and SC to MR, KO is taken only when nothing is set, and an empty offer is
    // ignored.
    struct Case {
        const char *present, *offered, *result;
    } cases[] = {
        {"CT", "SR", "CT"}, {"CT", "SC", "CT"}, {"SR", "SC", "SC"}, {"SC", "MR", "MR"},
        {"SR", "KO", "SR"}, {"", "KO", "KO"},   {"CT", "", "CT"},   {"CT", "MR", "CT"},
    };
    for (const Case &c : cases) {
        // A fresh study per row keeps one outcome from becoming the next row's starting point.
        Study study(QStringLiteral("st"), nullptr);
        study.setModality(QString::fromLatin1(c.present));
        study.updateModality(QString::fromLatin1(c.offered));
        EXPECT_EQ(study.modality(), QString::fromLatin1(c.result)) << c.present << " + " << c.offered;
    }
}

TEST(Study, CloneAndMergeKeepOrder)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("st"), nullptr);
    study->setPatientName(QStringLiteral("A^B"));
    study->setStudyDescription(QStringLiteral("Head"));
    study->setOtherText(QStringLiteral("note"));
    // Differs on purpose from the three objects added below: the clone without series still
    // reports 9, so the number is copied rather than counted again.
    study->setKnownObjectCount(9);
    for (const char *uid : {"z", "y", "x"}) {
        auto series = seriesOf(QString::fromLatin1(uid));
        series->findOrCreateObject(QStringLiteral("%1.1").arg(QLatin1String(uid)), DicomObjectImage);
        Study::addSeries(study, series);
    }

    const QSharedPointer<Study> bare = study->clone(QStringLiteral("st"), nullptr, false);
    EXPECT_EQ(bare->seriesCount(), 0);
    EXPECT_EQ(bare->displayPatientName(), QStringLiteral("A B"));
    EXPECT_EQ(bare->otherText(), QStringLiteral("note"));
    EXPECT_EQ(bare->knownObjectCount(), 9);

    const QSharedPointer<Study> full = study->clone(QStringLiteral("st"), nullptr, true);
    ASSERT_EQ(full->seriesCount(), 3);
    // The full clone is deep: equal UIDs at equal positions, but separate series that link back to
    // the clone and not to the original.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(full->seriesAt(i)->uid(), study->seriesAt(i)->uid());
        EXPECT_NE(full->seriesAt(i), study->seriesAt(i));
        EXPECT_EQ(full->seriesAt(i)->study(), full);
    }
    EXPECT_EQ(study->seriesCount(), 3);

    // Merging into another UID changes nothing; into the same UID adds and merges.
    auto other = QSharedPointer<Study>::create(QStringLiteral("other"), nullptr);
    Study::mergeFrom(other, study);
    EXPECT_EQ(other->seriesCount(), 0);
    auto target = QSharedPointer<Study>::create(QStringLiteral("st"), nullptr);
    auto y = seriesOf(QStringLiteral("y"));
    y->findOrCreateObject(QStringLiteral("y.0"), DicomObjectImage);
    Study::addSeries(target, y);
    // Marks z, which is missing from the target, so the flag has to arrive with the added series
    // at index 1.
    study->seriesAt(0)->setStoredLocally(true);
    Study::mergeFrom(target, study);
    ASSERT_EQ(target->seriesCount(), 3);
    // The target's own y stays in front, then z and x follow in source order. Since y exists on
    // both sides its objects are joined in place, which the test sees through its own pointer.
    EXPECT_EQ(target->seriesUidAt(0), QStringLiteral("y"));
    EXPECT_EQ(target->seriesUidAt(1), QStringLiteral("z"));
    EXPECT_EQ(target->seriesUidAt(2), QStringLiteral("x"));
    EXPECT_EQ(objectUids(*y), (QStringList{"y.0", "y.1"}));
    EXPECT_TRUE(target->seriesAt(1)->isStoredLocally());
    EXPECT_EQ(target->seriesAt(1)->study(), target);
}

// The collection accepts two studies with the same UID, unlike a study, which ignores a repeated
// series UID. Lookup, findOrCreateStudy and removal all settle on the first match, so removing by
// the second pointer leaves the second study behind.
TEST(StudyCollection, LookupsByUid)
{
    // Declared before the study pointers, which are created with its address, so it is destroyed
    // after them.
    StudyCollection collection;
    auto first = QSharedPointer<Study>::create(QStringLiteral("u"), &collection);
    auto second = QSharedPointer<Study>::create(QStringLiteral("u"), &collection);
    collection.addStudy(first);
    collection.addStudy(second);
    auto series = seriesOf(QStringLiteral("s"));
    series->findOrCreateObject(QStringLiteral("o1"), DicomObjectImage);
    series->findOrCreateObject(QStringLiteral("o2"), DicomObjectImage);
    Study::addSeries(second, series);
    EXPECT_EQ(collection.count(), 2);
    EXPECT_EQ(collection.objectCount(), 2);
    EXPECT_EQ(collection.studyByUid(QStringLiteral("u")), first);
    EXPECT_EQ(collection.indexOfStudy(QStringLiteral("none")), -1);
    EXPECT_EQ(collection.studyAt(2), nullptr);
    EXPECT_EQ(collection.findOrCreateStudy(QStringLiteral("u")), first);
    collection.removeStudy(second); // the first with that UID goes
    ASSERT_EQ(collection.count(), 1);
    EXPECT_EQ(collection.studyAt(0), second);
    const QSharedPointer<Study> created = collection.findOrCreateStudy(QStringLiteral("new"));
    EXPECT_EQ(created->collection(), &collection);
    collection.clear();
    EXPECT_EQ(collection.count(), 0);
}

TEST(SeriesFrame, EmptyRecordAndPixelType)
{
    SeriesFrame empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.frameNumber, -1);
    // NaN never equals itself, so an equality check could not confirm the unset location.
    EXPECT_TRUE(std::isnan(empty.sliceLocation));
    EXPECT_FALSE(empty.frameInfo.isValid());
    EXPECT_EQ(empty.pixelType(), ImagePixelNone);

    // Representation 1 selects the signed 16-bit type and 0 the unsigned one. Combinations without
    // a matching type, such as 12 allocated bits or three 16-bit samples, give ImagePixelNone
    // instead of a near match.
    struct Case {
        int samples, bits, representation;
        ImagePixelType type;
    } cases[] = {
        {1, 16, 1, ImagePixelInt16}, {1, 16, 0, ImagePixelUInt16}, {1, 8, 0, ImagePixelUInt8},
        {3, 8, 0, ImagePixelRgb},    {1, 12, 0, ImagePixelNone},   {3, 16, 0, ImagePixelNone},
    };
    for (const Case &c : cases) {
        SeriesFrame frame;
        frame.samplesPerPixel = c.samples;
        frame.bitsAllocated = c.bits;
        frame.pixelRepresentation = c.representation;
        EXPECT_EQ(frame.pixelType(), c.type) << c.samples << "/" << c.bits;
    }
}
