/*
 * Reads DICOM files and checks where each value ends up: on the study, the series, the object or a
 * single frame. The first object read into a series hands its tags over, later objects keep only
 * what differs, and a lookup on an object falls through to its series. An object read without a
 * series keeps its tags itself. The fixture holds one study with one series and reads files into
 * it through DicomUtils::readObjectFile. Further tests cover frame counts that do not match the
 * items, broken and cut files, the locks taken while reading, and the choice of a display window.
 */
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/TestSupport.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QSet>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Tags kept at the object's own level (its differences from the series).
QSet<quint32> ownTags(const DicomObject *object)
{
    QSet<quint32> keys;
    // Comparing with an empty hierarchy leaves out nothing the object holds itself, while tags
    // reached through the series do not appear in the list.
    for (const DicomTagValue &pair : hierarchyTagsNotIn(object->tags(), {}))
        keys.insert(quint32(pair.first.getGroup()) << 16 | pair.first.getElement());
    return keys;
}

// Packs a tag in the same way as ownTags does; the two must stay alike, or lookups in its sets
// would find nothing.
quint32 key(const DcmTagKey &tag)
{
    return quint32(tag.getGroup()) << 16 | tag.getElement();
}

// The answer of the lookup is dropped, so a missing tag cannot be told from an empty one here.
// Tests of absence call tagValue themselves.
QString text(const DicomTagsPointer &tags, const DcmTagKey &tag)
{
    QVariant v;
    tagValue(tags, tag, v);
    return v.toString();
}

// The study is declared before the series because the series is created with it.
struct SeriesFixture {
    QSharedPointer<Study> study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.1"), nullptr);
    QSharedPointer<Series> series;

    explicit SeriesFixture(const QString &seriesUid)
    {
        series = QSharedPointer<Series>::create(seriesUid, study);
        // The link is needed in both directions: the series got its study on creation, and this
        // enters it in the study.
        Study::addSeries(study, series);
    }

    // Gives back null when the read fails. The object is found or created by UID in the series
    // before the file is touched, so a second call with the same UID works on the same object. The
    // caller does not own the pointer and must not use it once the series is gone.
    DicomObject *read(const QString &path, const QString &uid, QString *error = nullptr)
    {
        DicomObject *object = series->findOrCreateObject(uid, DicomObjectImage);
        object->setSource(nullptr, path);
        DcmFileFormat file;
        return DicomUtils::readObjectFile(object, file, true, series.data(), error) ? object : nullptr;
    }
};

} // namespace

TEST(SeriesReading, SharedTagsOnSeriesDifferencesOnObjects)
{
    zxtest::TempDir dir;
    SeriesFixture f(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"));
    QVector<DicomObject *> objects;
    // Slice 0 sets the values of the series, slice 1 replaces one of them and slice 2 lacks one,
    // so each way of differing from the series occurs once.
    for (int i = 0; i < 3; ++i) {
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(i);
        if (i == 1)
            filePlan.extra.append({DCM_StudyDescription, QStringLiteral("Chest follow-up")});
        if (i == 2)
            filePlan.omit.append(DCM_BodyPartExamined);
        const QString path = dir.filePath(QStringLiteral("ct%1.dcm").arg(i));
        ASSERT_TRUE(zxtest::writeDicomFile(path, filePlan));
        QString error;
        DicomObject *object = f.read(path, filePlan.sopUid, &error);
        ASSERT_NE(object, nullptr) << error.toStdString();
        objects.append(object);
    }

    const DicomTagsPointer seriesTags = f.series->tags();
    ASSERT_TRUE(seriesTags);
    // These values come from slice 0, the first one read; the other description in slice 1 does
    // not replace "Chest".
    EXPECT_EQ(text(seriesTags, DCM_PatientName), QStringLiteral("Doe^Jane"));
    EXPECT_EQ(text(seriesTags, DCM_StudyDescription), QStringLiteral("Chest"));
    EXPECT_EQ(text(seriesTags, DCM_Rows), QStringLiteral("8"));

    // The first object handed its tags to the series and keeps none of its own.
    EXPECT_TRUE(objects[0]->tagsInSeries());
    EXPECT_TRUE(ownTags(objects[0]).isEmpty());

    const QSet<quint32> second = ownTags(objects[1]);
    // Four of these tags differ from slice to slice by nature, and the study description was
    // changed for this one. The next loop lists tags equal to the series' values, which must not
    // be stored a second time.
    for (const DcmTagKey &tag : {DCM_SOPInstanceUID, DCM_InstanceNumber, DCM_ImagePositionPatient,
                                 DCM_SliceLocation, DCM_StudyDescription})
        EXPECT_TRUE(second.contains(key(tag))) << tag.toString().c_str();
    for (const DcmTagKey &tag : {DCM_PatientName, DCM_Modality, DCM_Rows, DCM_PixelSpacing})
        EXPECT_FALSE(second.contains(key(tag))) << tag.toString().c_str();
    // The object's own value wins over the one of the series; the patient name below has no own
    // value and is taken from the series.
    EXPECT_EQ(text(objects[1]->tags(), DCM_StudyDescription), QStringLiteral("Chest follow-up"));
    EXPECT_EQ(text(objects[1]->tags(), DCM_PatientName), QStringLiteral("Doe^Jane")); // through the series

    // A series tag the third file lacks is masked for it only.
    QVariant v;
    // The series does hold a body part. The lookup must stop at the object's mark and not fall
    // through, or the third file would appear to have a value it lacks.
    EXPECT_FALSE(tagValue(objects[2]->tags(), DCM_BodyPartExamined, v));
    EXPECT_TRUE(tagValue(objects[1]->tags(), DCM_BodyPartExamined, v));

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(objects[i]->isImageInfoLoaded());
        const DcmImageInfo info = objects[i]->imageInfo();
        EXPECT_EQ(info.size(), QSize(8, 8));
        // The slices lie at z = 0, -1 and -2, and for this orientation the sort value is the same
        // number.
        EXPECT_DOUBLE_EQ(info.position[2], -1.0 * i);
        EXPECT_DOUBLE_EQ(objects[i]->sliceSortValue(), -1.0 * i);
        EXPECT_FLOAT_EQ(objects[i]->getImageFrameInfo(0).rescaleIntercept(), -1024.0f);
    }

    // Attributes of the study and the series come from the files.
    EXPECT_EQ(f.study->patientName(), QStringLiteral("Doe^Jane"));
    // The display forms are derived: the caret between the name parts becomes a space, and date
    // and time get their separators.
    EXPECT_EQ(f.study->displayPatientName(), QStringLiteral("Doe Jane"));
    EXPECT_EQ(f.study->patientId(), QStringLiteral("PID-42"));
    EXPECT_EQ(f.study->studyDescription(), QStringLiteral("Chest"));
    EXPECT_EQ(f.study->institutionName(), QStringLiteral("General Hospital"));
    EXPECT_EQ(f.study->displayStudyDate(), QStringLiteral("2024-03-15"));
    EXPECT_EQ(f.study->displayStudyTime(false), QStringLiteral("10:15:00"));
    EXPECT_EQ(f.series->modality(), QStringLiteral("CT"));
    EXPECT_EQ(f.series->seriesNumber(), QStringLiteral("3"));
    EXPECT_EQ(f.series->description(), QStringLiteral("Axial 1mm"));
    EXPECT_EQ(f.series->bodyPart(), QStringLiteral("CHEST"));
    EXPECT_EQ(f.series->formattedSeriesTime(false), QStringLiteral("10:20:00"));
}

TEST(SeriesReading, TheFirstObjectAloneGivesTheSeriesAndTheStudyTheirAttributes)
{
    zxtest::TempDir dir;
    SeriesFixture f(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"));
    // The first file lacks the body part and the institution; the later ones carry them and
    // another description and study description.
    for (int i = 0; i < 3; ++i) {
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(i);
        // The first file is the one with gaps. If later files could fill them, the empty body part
        // and institution expected below would have values.
        if (i == 0) {
            filePlan.omit.append(DCM_BodyPartExamined);
            filePlan.omit.append(DCM_InstitutionName);
        } else {
            filePlan.seriesDescription = QStringLiteral("Axial %1").arg(i);
            filePlan.studyDescription = QStringLiteral("Chest %1").arg(i);
        }
        const QString path = dir.filePath(QStringLiteral("ct%1.dcm").arg(i));
        ASSERT_TRUE(zxtest::writeDicomFile(path, filePlan));
        ASSERT_NE(f.read(path, filePlan.sopUid), nullptr) << i;
    }
    // The first description stands although two later files brought "Axial 1" and "Axial 2".
    EXPECT_EQ(f.series->description(), QStringLiteral("Axial 1mm"));
    EXPECT_EQ(f.series->bodyPart(), QString());
    EXPECT_EQ(f.series->modality(), QStringLiteral("CT"));
    EXPECT_EQ(f.study->studyDescription(), QStringLiteral("Chest"));
    EXPECT_EQ(f.study->institutionName(), QString());
    EXPECT_EQ(f.study->patientName(), QStringLiteral("Doe^Jane"));

    // Reading the first object again completes nothing: the series had its tags by then.
    DcmFileFormat file;
    ASSERT_TRUE(DicomUtils::readObjectFile(f.series->objectAt(0), file, true, f.series.data()));
    EXPECT_EQ(f.study->institutionName(), QString());
}

// Objects of several series read in turn on one thread, and a series that goes and is followed by
// a new one (whose table may take the old one's memory): each object is compared with its own
// series' values, so the tags shared with its series stay there and only its differences are its own.
TEST(SeriesReading, InterleavedSeriesCompareWithTheirOwnValues)
{
    zxtest::TempDir dir;
    // Writes one slice and gives back its path and object UID. The series part goes into both the
    // series UID and the file name, so "21" with slice 0 gives 21-0.dcm.
    auto write = [&](const QString &series, int i, const QString &description, const QString &bodyPart) {
        const QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.") + series;
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(i, seriesUid);
        filePlan.seriesDescription = description;
        filePlan.extra.append({DCM_BodyPartExamined, bodyPart});
        const QString path = dir.filePath(QStringLiteral("%1-%2.dcm").arg(series).arg(i));
        EXPECT_TRUE(zxtest::writeDicomFile(path, filePlan));
        return qMakePair(path, filePlan.sopUid);
    };
    // The first object of a series gives the series its tags and keeps none of its own.
    auto expectShared = [](DicomObject *object, bool first, const QString &description, const QString &bodyPart) {
        ASSERT_NE(object, nullptr);
        EXPECT_FALSE(ownTags(object).contains(key(DCM_SeriesDescription)));
        EXPECT_FALSE(ownTags(object).contains(key(DCM_BodyPartExamined)));
        // The instance number differs from slice to slice, so each object but the first has its
        // own. This also shows that the object was really compared with the series and not simply
        // left without tags.
        EXPECT_EQ(ownTags(object).contains(key(DCM_InstanceNumber)), !first);
        EXPECT_EQ(text(object->tags(), DCM_SeriesDescription), description);
        EXPECT_EQ(text(object->tags(), DCM_BodyPartExamined), bodyPart);
    };

    // This series lives through all rounds, while the other one is destroyed at the end of each
    // round and created anew with another UID.
    SeriesFixture a(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.21"));
    for (int round = 0; round < 3; ++round) {
        auto b = std::make_unique<SeriesFixture>(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.%1").arg(22 + round));
        const QString tag = QString::number(round);
        for (int i = 0; i < 3; ++i) {
            // Slice numbers run on over the rounds, from 0 to 8: round 1 with i = 2 gives slice 5.
            // Each read thus adds a new object to the long-lived series.
            const auto fileA = write(QStringLiteral("21"), round * 3 + i, QStringLiteral("Axial"), QStringLiteral("CHEST"));
            // The round is part of these values, so a value left from the previous series, such as
            // HEAD0 in round 1, would show up as a difference or as a wrong text.
            const auto fileB = write(QString::number(22 + round), i, QStringLiteral("Coronal ") + tag,
                                     QStringLiteral("HEAD") + tag);
            // The first series gets its tags once, in round 0; the other is new in each round, so
            // its first object is the one with i = 0 every time.
            expectShared(a.read(fileA.first, fileA.second), round == 0 && i == 0, QStringLiteral("Axial"),
                         QStringLiteral("CHEST"));
            expectShared(b->read(fileB.first, fileB.second), i == 0, QStringLiteral("Coronal ") + tag,
                         QStringLiteral("HEAD") + tag);
        }
    }
}

TEST(SeriesReading, MrWithUtf8NamesAndWithoutSeries)
{
    zxtest::TempDir dir;
    // Each case gives the declared character set, the bytes of the name as stored and the text
    // expected from them. An absent or unknown character set must not make the read fail, and a
    // plain ASCII name comes out unchanged.
    struct Case {
        QByteArray characterSet;
        QByteArray storedName;
        QString expected;
    } cases[] = {
        {"ISO_IR 192", "M\xc3\xbcller^J\xc3\xb6rg", QString::fromUtf8("M\xc3\xbcller^J\xc3\xb6rg")},
        {"", "Plain^Name", QStringLiteral("Plain^Name")},
        {"NO_SUCH_CHARSET", "Plain^Name", QStringLiteral("Plain^Name")},
    };
    int n = 0;
    for (const Case &c : cases) {
        zxtest::DicomFilePlan filePlan;
        filePlan.sopClass = QString::fromLatin1(UID_MRImageStorage);
        filePlan.modality = QStringLiteral("MR");
        // The counter is raised here and used again for the file name, so UID and file of a case
        // carry the same number.
        filePlan.sopUid = QStringLiteral("1.2.3.4.%1").arg(++n);
        filePlan.characterSet = c.characterSet;
        filePlan.patientName = c.storedName;
        filePlan.extra.append({DCM_EchoTime, QStringLiteral("90")});
        const QString path = dir.filePath(QStringLiteral("mr%1.dcm").arg(n));
        ASSERT_TRUE(zxtest::writeDicomFile(path, filePlan));

        // The object stands alone on the stack and belongs to no series, so there is nowhere to
        // move its tags to.
        DicomObject object(filePlan.sopUid, DicomObjectImage);
        object.setSource(nullptr, path);
        DcmFileFormat file;
        ASSERT_TRUE(DicomUtils::readObjectFile(&object, file, true, nullptr));
        // Without a series the object keeps every tag itself.
        EXPECT_FALSE(object.tagsInSeries());
        EXPECT_EQ(text(object.tags(), DCM_PatientName), c.expected);
        EXPECT_EQ(text(object.tags(), DCM_EchoTime), QStringLiteral("90"));
        EXPECT_EQ(text(object.tags(), DCM_Modality), QStringLiteral("MR"));
        EXPECT_TRUE(object.isImageInfoLoaded());
    }
}

TEST(SeriesReading, EnhancedMultiFrameIsFlattened)
{
    zxtest::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("enhanced.dcm"));
    // The plan is written with four frame items and a stated frame count of 4, so the two agree
    // here; the next test covers those that do not.
    ASSERT_TRUE(zxtest::writeEnhancedFile(path, zxtest::DicomFilePlan(), 4, QStringLiteral("4")));
    SeriesFixture f(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"));
    DicomObject *object = f.read(path, QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1.1"));
    ASSERT_NE(object, nullptr);

    ASSERT_EQ(object->frameTagsCount(), 4);
    // Each frame lies 2 further down in z: frame 1 at -2, frame 2 at -4, frame 3 at -6. The
    // backslash separates the values of a DICOM attribute with several values.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(text(object->frameTags(i), DCM_ImagePositionPatient), QStringLiteral("0\\0\\%1").arg(-2.0 * i));
    // Values all frames share sit at the shared level, not in a frame's own list.
    const DicomTagsPointer shared = object->frameTags(-1);
    EXPECT_EQ(text(shared, DCM_PixelSpacing), QStringLiteral("0.8\\0.8"));
    EXPECT_EQ(text(shared, DCM_RescaleIntercept), QStringLiteral("-1024"));
    QVariant v;
    // The position differs from frame to frame, so finding it at the shared level would give all
    // frames the same place.
    EXPECT_FALSE(tagValue(shared, DCM_ImagePositionPatient, v));
    EXPECT_TRUE(hierarchyTagsNotIn(object->frameTags(1), {}).size() >= 1);
    // Positions in the stack count from 1, so the frame with index 3 has position 4.
    EXPECT_EQ(text(object->frameTags(3), DCM_InStackPositionNumber), QStringLiteral("4"));

    const DcmImageInfo info = object->imageInfo();
    EXPECT_EQ(info.numberOfFrames, 4);
    ASSERT_EQ(info.frames.size(), 4);
    EXPECT_TRUE(info.frames.at(2).isValid());
    EXPECT_EQ(info.frames.at(2).position[2], -4.0);
    EXPECT_EQ(info.frames.at(2).pixelSpacing, QPointF(0.8, 0.8));
    // The spacing keeps its sign: from z = 0 to z = -2 is -2, not 2.
    EXPECT_DOUBLE_EQ(info.frameSpacing, -2.0);
    EXPECT_EQ(object->getImageFrameInfo(1).sliceThickness, 2.0f);
}

TEST(SeriesReading, FrameCountsThatDisagreeWithTheItems)
{
    // The number of tables is the stated count, taken as 1 when it is absent, zero or negative,
    // and cut to the number of items. So "2" with 5 items gives 2, "100000000" with 3 gives 3 and
    // "4" with none gives 0. A count made up by a file thus cannot ask for tables without items
    // behind them.
    struct Case {
        const char *numberOfFrames; // empty: absent
        int items;
        int expectedTables;
    } cases[] = {
        {"", 3, 1}, {"0", 3, 1}, {"-5", 3, 1}, {"2", 5, 2}, {"100000000", 3, 3}, {"4", 0, 0},
    };
    zxtest::TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("mf%1.dcm").arg(++n));
        ASSERT_TRUE(zxtest::writeEnhancedFile(path, zxtest::DicomFilePlan(), c.items,
                                              QString::fromLatin1(c.numberOfFrames)));
        DicomObject object(QStringLiteral("1"), DicomObjectImage);
        object.setSource(nullptr, path);
        DcmFileFormat file;
        // The answer is not checked, since what matters here is the state the object is left in.
        DicomUtils::readObjectFile(&object, file, true, nullptr);
        EXPECT_EQ(object.frameTagsCount(), c.expectedTables) << c.numberOfFrames << " " << c.items;
        EXPECT_EQ(object.imageInfo().frames.size(), c.expectedTables);
        // Even without any frame table the object counts as having at least one frame.
        EXPECT_GE(object.imageInfo().numberOfFrames, 1);
    }
}

TEST(SeriesReading, BrokenFilesFailAloneAndTheRestLoads)
{
    zxtest::TempDir dir;
    SeriesFixture f(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"));
    const QString good = dir.filePath(QStringLiteral("good.dcm"));
    zxtest::DicomFilePlan big = zxtest::ctSlice(0);
    big.rows = big.columns = 64; // pixel data beyond the lazy-loading limit
    ASSERT_TRUE(zxtest::writeDicomFile(good, big));
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    // The good file is also the raw material for the broken ones, which are cut from these bytes
    // or have a part overwritten.
    const QByteArray bytes = goodFile.readAll();

    // The two cuts end in different places: 140 bytes are the 128 of the preamble, the 4 of the
    // "DICM" mark and 8 more, while 300 reach further into the header. The garbled case overwrites
    // bytes 200 to 599 with 0xff and keeps the rest, so the file has its full size but nonsense
    // where lengths are expected.
    struct Case {
        const char *name;
        QByteArray content; // null: no file at all
    } cases[] = {
        {"missing", QByteArray()},
        {"empty", QByteArray("")},
        {"garbage", QByteArray(3000, '\x7f')},
        {"cut in the header", bytes.left(300)},
        {"cut after the preamble", bytes.left(140)},
        {"garbled lengths", bytes.left(200) + QByteArray(400, '\xff') + bytes.mid(600)},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("bad%1.dcm").arg(++n));
        // A null array and an empty one are different cases: for null no file is written, for
        // empty a file of zero bytes is.
        if (!c.content.isNull()) {
            // The file object ends with this block, which closes and flushes the file before it is
            // read.
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.content);
        }
        QString error;
        EXPECT_EQ(f.read(path, QStringLiteral("bad.%1").arg(n), &error), nullptr) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    QString error;
    // Read into the same series after six failures, which shows that they left the series usable.
    DicomObject *object = f.read(good, big.sopUid, &error);
    ASSERT_NE(object, nullptr) << error.toStdString();
    EXPECT_EQ(object->imageInfo().size(), QSize(64, 64));
}

TEST(SeriesReading, ReadersOfAKnownSeriesNeverBlockSeriesWideWalks)
{
    // An object read into a series that has its tags must not wait for the series while it
    // holds its own lock: series-wide walks (here over the user flags) lock series, then object.
    // What the two threads share lives on the heap: threads that locked each other are left
    // behind with it, so that this test fails alone and the others still run.
    struct Shared {
        zxtest::TempDir dir;
        SeriesFixture f{QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1")};
        QString path;
        std::atomic<bool> done{false};
        std::atomic<int> read{0};
    };
    // Both threads hold a copy of this pointer, so the data lives until the last of them lets go,
    // even if the test has returned by then.
    auto shared = std::make_shared<Shared>();
    const zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
    shared->path = shared->dir.filePath(QStringLiteral("ct.dcm"));
    ASSERT_TRUE(zxtest::writeDicomFile(shared->path, filePlan));
    // Gives the series its tags before the threads start. The reads in the thread then take the
    // path for a series that is already known, which is the one under test.
    ASSERT_NE(shared->f.read(shared->path, filePlan.sopUid), nullptr);

    constexpr int Objects = 400;
    std::thread reader([shared] {
        for (int i = 0; i < Objects; ++i)
            shared->read += shared->f.read(shared->path, QStringLiteral("2.25.%1").arg(i)) ? 1 : 0;
        shared->done = true;
    });
    std::thread walker([shared] {
        // Walks without a pause for as long as the reader works, so that the two meet as often as
        // possible.
        while (!shared->done)
            shared->f.series->flaggedObjectCount();
    });
    // A slow build (a sanitizer's) reads slowly but steadily; ten seconds without one object
    // read more means the two threads wait for each other.
    int lastRead = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    while (!shared->done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = shared->read.load();
        if (now != lastRead) {
            lastRead = now;
            // Each new object restarts the ten seconds, so the limit applies to standing still and
            // not to the whole run.
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(10)) {
            break;
        }
    }
    // Asked again because the reader may have finished just after the loop gave up; then the
    // threads can be joined as usual.
    if (!shared->done) {
        // Joining would wait forever on threads that hold each other's locks, and destroying a
        // thread that is still joinable ends the program. Detached, they stay behind with their
        // shared data.
        reader.detach();
        walker.detach();
        FAIL() << "reading objects and walking the series locked each other after " << lastRead << " objects";
    }
    reader.join();
    walker.join();
    // Failed reads add nothing to the count, so this also checks that all 400 succeeded while the
    // series was being walked.
    EXPECT_EQ(shared->read, Objects);
}

TEST(SeriesReading, CutPixelDataStillGivesTheHeaderOrAClearError)
{
    zxtest::TempDir dir;
    zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
    filePlan.rows = filePlan.columns = 64;
    const QString path = dir.filePath(QStringLiteral("cut.dcm"));
    ASSERT_TRUE(zxtest::writeDicomFile(path, filePlan));
    QFile file(path);
    // The pixel data comes last in the file, so cutting 3000 bytes from the end shortens it and
    // leaves the header whole.
    ASSERT_TRUE(file.resize(file.size() - 3000));
    DcmFileFormat format;
    // Either outcome is accepted: an error here ends the test, and a successful read leads on to
    // the check of the pixels.
    const OFCondition result = DicomUtils::readFileFormat(format, nullptr, path, EXS_Unknown);
    if (result.good()) {
        // The header parsed; the missing pixel bytes must fail on access, not read past the end.
        DcmElement *pixels = nullptr;
        // The element can be found although its bytes are cut, because DCMTK leaves long values in
        // the file until they are asked for.
        ASSERT_TRUE(format.getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
        const Uint16 *values = nullptr;
        // This access makes DCMTK fetch the value. An error or a null pointer is right; a usable
        // pointer would mean that missing bytes pass for pixels. The cast is there because the
        // function takes a reference to a non-const pointer.
        EXPECT_TRUE(pixels->getUint16Array(const_cast<Uint16 *&>(values)).bad() || values == nullptr);
    }
}

TEST(SeriesReading, ObjectWindow)
{
    float center = 0;
    float width = 0;
    // Without an object the fixed default of 127 and 256 is given, the same as for an unread file
    // that has no window.
    DicomUtils::objectWindow(nullptr, center, width);
    EXPECT_EQ(center, 127.0f);
    EXPECT_EQ(width, 256.0f);

    zxtest::TempDir dir;
    // The cases cross two questions: whether the file has a window, and whether the object was
    // read before. A loaded image without a window gets one over its value range: 4096 values from
    // -1024, the rescale intercept, to 3071 have their middle at 1023.5.
    struct Case {
        const char *name;
        bool windowInFile;
        bool readFirst;
        float center, width;
    } cases[] = {
        {"window read from the unread file", true, false, 40, 400},
        {"no window in the unread file", false, false, 127, 256},
        {"window of the loaded image", true, true, 40, 400},
        {"default window of the loaded image", false, true, 1023.5f, 4096},
    };
    int n = 0;
    for (const Case &c : cases) {
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0);
        if (c.windowInFile) {
            // Two windows are stored, and the first value of each list is the one expected, giving
            // 40 and 400.
            filePlan.extra.append({DCM_WindowCenter, QStringLiteral("40\\60")});
            filePlan.extra.append({DCM_WindowWidth, QStringLiteral("400\\800")});
        }
        const QString path = dir.filePath(QStringLiteral("w%1.dcm").arg(++n));
        ASSERT_TRUE(zxtest::writeDicomFile(path, filePlan));
        DicomObject object(filePlan.sopUid, DicomObjectImage);
        object.setSource(nullptr, path);
        // Without this step the object knows only its path, so the window has to come from the
        // file itself.
        if (c.readFirst) {
            DcmFileFormat file;
            ASSERT_TRUE(DicomUtils::readObjectFile(&object, file, true, nullptr));
        }
        // The two variables carry over from case to case, so the call has to set both each time;
        // in the second case 40 and 400 would still be there otherwise.
        DicomUtils::objectWindow(&object, center, width);
        EXPECT_FLOAT_EQ(center, c.center) << c.name;
        EXPECT_FLOAT_EQ(width, c.width) << c.name;
    }
}
