/*
 * Pins down the DICOM helpers with tables of literal inputs and expected results: display text,
 * UID classification, typed tag reads, the display window, and objects built from a parsed data
 * set. A separate test checks what the controller signals and that a stop from another thread is
 * seen. The last test follows a longer path: one helper saves a data set and returns its bytes,
 * the other parses those bytes and lists the tags. Remembered texts belong to a thread, so that
 * test chooses which reads share a thread and in what order, and joins each thread before
 * comparing its lists.
 */
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

// Both formatters cut by position and do not check that the text is a date or a time, so every
// input goes through both. formatDate takes four characters, two, then the rest: "143015" becomes
// "1430-15-", and the short "2023" has its month filled with two blanks. The long time form keeps
// everything after the fourth character and the short one just two, so "20231105" comes out as
// "20:23:1105" or "20:23:11".
TEST(DicomUtils, DisplayForms)
{
    struct Case {
        const char *input;
        const char *date, *timeShort, *timeLong;
    } cases[] = {
        {"", "", "", ""},
        {"20231105", "2023-11-05", "20:23:11", "20:23:1105"},
        {"2023", "2023-  -", "20:23:", "20:23:"},
        {"143015.123456", "1430-15-.123456", "14:30:15", "14:30:15.123456"},
        {"143015", "1430-15-", "14:30:15", "14:30:15"},
    };
    for (const Case &c : cases) {
        const QString in = QString::fromLatin1(c.input);
        EXPECT_EQ(DicomUtils::formatDate(in), QString::fromLatin1(c.date)) << c.input;
        EXPECT_EQ(DicomUtils::formatTime(in, false), QString::fromLatin1(c.timeShort)) << c.input;
        EXPECT_EQ(DicomUtils::formatTime(in, true), QString::fromLatin1(c.timeLong)) << c.input;
    }
    // Each caret turns into one space, so the empty component between two carets leaves a double
    // space that is not collapsed.
    EXPECT_EQ(DicomUtils::formatPersonName(QStringLiteral("Doe^Jane^^Dr")), QStringLiteral("Doe Jane  Dr"));
    EXPECT_EQ(DicomUtils::formatPersonName(QStringLiteral("^^")), QStringLiteral("  "));
}

TEST(DicomUtils, SopClassTable)
{
    struct Case {
        const char *uid;
        int kind;
    } cases[] = {
        {"", 0},
        {"1.2.840.10008.5.1.4.1.1.2", 1},       // CT
        {"1.2.840.10008.5.1.4.1.1.2.1", 1},     // enhanced CT, below the CT base
        {"1.2.840.10008.5.1.4.1.1.4.1", 1},     // enhanced MR
        {"1.2.840.10008.5.1.4.1.1.7", 1},
        {"1.2.840.10008.5.1.4.1.1.12.1", 1},
        {"1.2.840.10008.5.1.4.1.1.128", 1},
        {"1.2.840.10008.5.1.1.29", 1},
        {"1.2.840.10008.5.1.4.1.1.77.1.4", 1},
        {"1.2.840.10008.5.1.4.1.1.77.1.5.3", 0},
        {"1.2.840.10008.5.1.4.1.1.11.1", 3},
        {"1.2.840.10008.5.1.4.1.1.11", 3},
        {"1.2.840.10008.5.1.4.1.1.88.59", 2},
        {"1.2.840.10008.5.1.4.1.1.88.11", 4},
        {"1.2.840.10008.5.1.4.1.1.88", 4},
        {"1.2.840.10008.5.1.4.1.1.481.3", 4},
        {"1.2.840.10008.5.1.4.1.1.9.1.1", 5},
        {"1.2.840.10008.5.1.4.1.1.9", 5},
        {"1.2.840.10008.5.1.4.1.1.9.5.1", 0},
        {"1.2.840.10008.5.1.4.1.1.66", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DicomUtils::objectKindFromSopClass(QString::fromLatin1(c.uid)), c.kind) << c.uid;

    EXPECT_EQ(DicomUtils::objectKindFromModality(QStringLiteral("ECG")), 5);
    EXPECT_EQ(DicomUtils::objectKindFromModality(QStringLiteral("SR")), 4);
    EXPECT_EQ(DicomUtils::objectKindFromModality(QStringLiteral("KO")), 2);
    // The match is case-sensitive: "KO" gives 2, but "ko" gets 1, the same kind as "CT" below.
    EXPECT_EQ(DicomUtils::objectKindFromModality(QStringLiteral("ko")), 1);
    EXPECT_EQ(DicomUtils::objectKindFromModality(QStringLiteral("CT")), 1);
}

// A UID has to match in full. Adding .99 to a known UID gives 0, and so does writing the last part
// as 050 instead of 50, so neither a prefix nor a numeric comparison would do here.
TEST(DicomUtils, TransferSyntaxTable)
{
    struct Case {
        const char *uid;
        int codec;
    } cases[] = {
        {"1.2.840.10008.1.2", 1},        {"1.2.840.10008.1.2.1", 1},      {"1.2.840.10008.1.2.2", 1},
        {"1.2.840.10008.1.2.5", 4},      {"1.2.840.10008.1.2.4.50", 2},   {"1.2.840.10008.1.2.4.57", 2},
        {"1.2.840.10008.1.2.4.66", 2},   {"1.2.840.10008.1.2.4.70", 2},   {"1.2.840.10008.1.2.4.80", 2},
        {"1.2.840.10008.1.2.4.81", 2},   {"1.2.840.10008.1.2.4.90", 3},   {"1.2.840.10008.1.2.4.91", 3},
        {"1.2.840.10008.1.2.4.67", 0},   {"1.2.840.10008.1.2.4.100", 0},  {"1.2.840.10008.1.2.4.49", 0},
        {"1.2.840.10008.1.2.4.050", 0},  {"1.2.840.10008.1.2.1.99", 0},   {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DicomUtils::codecKind(QString::fromLatin1(c.uid)), c.codec) << c.uid;
    // Just a non-empty name is required, which leaves the wording free to change.
    EXPECT_FALSE(DicomUtils::transferSyntaxName(EXS_LittleEndianExplicit).isEmpty());
}

// Instance UIDs must differ even between two calls in a row. The roots differ in their last part:
// 2 for studies, 3 for series, 4 for instances.
TEST(DicomUtils, GeneratedUidsAreUniqueUnderTheirRoots)
{
    const QString a = DicomUtils::generateInstanceUid();
    const QString b = DicomUtils::generateInstanceUid();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(QLatin1String("1.2.276.0.7230010.3.1.4.")));
    EXPECT_TRUE(DicomUtils::generateStudyUid().startsWith(QLatin1String("1.2.276.0.7230010.3.1.2.")));
    EXPECT_TRUE(DicomUtils::generateSeriesUid().startsWith(QLatin1String("1.2.276.0.7230010.3.1.3.")));
}

TEST(DicomUtils, TypedTagReads)
{
    // The pointer starts out empty, so the first add has to supply the hierarchy that the later
    // adds and reads use.
    DicomTagsPointer tags;
    addTagToHierarchy(tags, DCM_Rows, 512);
    addTagToHierarchy(tags, DCM_SliceThickness, QStringLiteral("2.5"));
    addTagToHierarchy(tags, DCM_InstanceNumber, QStringLiteral("abc"));
    addTagToHierarchy(tags, DCM_FrameTime, 33.5);
    EXPECT_EQ(DicomUtils::tagValueOr<int>(tags, DCM_Rows, 7), 512);
    EXPECT_EQ(DicomUtils::tagValueOr<int>(tags, DCM_Columns, 7), 7);
    // The fallback stands in for an absent tag, not for an unreadable one: "abc" is present and
    // converts to 0, so the 7 is not used.
    EXPECT_EQ(DicomUtils::tagValueOr<int>(tags, DCM_InstanceNumber, 7), 0);
    EXPECT_FLOAT_EQ(DicomUtils::tagValueOr<float>(tags, DCM_SliceThickness, 1.0f), 2.5f);
    EXPECT_DOUBLE_EQ(DicomUtils::tagValueOr<double>(tags, DCM_FrameTime, 0.0), 33.5);
    // The stored type need not be the requested one: the integer 512 reads as a double, just as
    // the text "2.5" reads as a float above.
    EXPECT_DOUBLE_EQ(DicomUtils::tagValueOr<double>(tags, DCM_Rows, 0.0), 512.0);
    // An empty pointer counts as a missing tag and yields the fallback.
    EXPECT_EQ(DicomUtils::tagValueOr<int>(DicomTagsPointer(), DCM_Rows, 3), 3);
}

// Having both tags decides whether the outputs are written; a non-zero width then decides the
// result. So center 40 with width 0 returns false yet still writes 40 and 0, while a missing tag
// leaves the caller's values alone. Empty texts count as present and read as 0. Of several windows
// the first is taken: 40 and 400 from "40\50" and "400\350".
TEST(DicomUtils, ReadWindow)
{
    struct Case {
        const char *center, *width; // null: tag absent
        bool result, written;
        float c, w;
    } cases[] = {
        {"40\\50", "400\\350", true, true, 40, 400},
        {"40", "0", false, true, 40, 0},
        {nullptr, "400", false, false, 0, 0},
        {"40", nullptr, false, false, 0, 0},
        {"", "", false, true, 0, 0},
    };
    for (const Case &c : cases) {
        DicomTagsPointer tags;
        createHierarchyIfNull(tags);
        if (c.center)
            addTagToHierarchy(tags, DCM_WindowCenter, QString::fromLatin1(c.center));
        if (c.width)
            addTagToHierarchy(tags, DCM_WindowWidth, QString::fromLatin1(c.width));
        // No row writes -7, so finding it afterwards shows that the output was not touched.
        float center = -7;
        float width = -7;
        EXPECT_EQ(DicomUtils::readWindow(tags, center, width), c.result);
        EXPECT_EQ(center, c.written ? c.c : -7.0f);
        EXPECT_EQ(width, c.written ? c.w : -7.0f);
    }
}

TEST(MethodController, StepsStopAndError)
{
    MethodController controller;
    // The spies must exist before the setters run, because a spy does not record signals emitted
    // earlier.
    QSignalSpy steps(&controller, &MethodController::reportCurrentStep);
    QSignalSpy totals(&controller, &MethodController::reportTotalCount);
    controller.setStepOffset(10);
    controller.setCurrentStep(3);
    controller.setTotalCount(5, QStringLiteral("five"));
    // Two calls, one report: setting the offset emits no step, it is added when a step is
    // reported, 10 + 3 = 13.
    ASSERT_EQ(steps.count(), 1);
    EXPECT_EQ(steps.at(0).at(0).toInt(), 13);
    ASSERT_EQ(totals.count(), 1);
    EXPECT_EQ(totals.at(0).at(1).toString(), QStringLiteral("five"));
    EXPECT_TRUE(controller.flag());

    EXPECT_FALSE(controller.isStopped());
    std::thread stopper([&] { controller.stopMethod(); });
    // Joining first orders the stop before the check, so the result does not depend on timing.
    stopper.join();
    EXPECT_TRUE(controller.isStopped());
    controller.setErrorMessage(QStringLiteral("failed"));
    EXPECT_EQ(controller.errorMessage(), QStringLiteral("failed"));
}

TEST(DicomUtils, ObjectFromFileFormat)
{
    DcmFileFormat empty;
    EXPECT_EQ(DicomUtils::objectFromFileFormat(empty), nullptr);

    // An instance UID alone is not enough; without a class UID no object is made.
    DcmFileFormat noClass;
    noClass.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.3");
    EXPECT_EQ(DicomUtils::objectFromFileFormat(noClass), nullptr);

    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3");
    ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
    ds->putAndInsertString(DCM_ContentDate, "20200102");
    ds->putAndInsertString(DCM_InstanceNumber, "4");
    const std::unique_ptr<DicomObject> object = DicomUtils::objectFromFileFormat(file);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->sopInstanceUid(), QStringLiteral("1.2.3"));
    EXPECT_EQ(object->objectKind(), 1);
    // With no other date in the data set, the image date comes from the content date, kept in its
    // stored form.
    EXPECT_EQ(object->imageDate(), QStringLiteral("20200102"));
    EXPECT_EQ(object->imageNumber(), QStringLiteral("4"));
    EXPECT_TRUE(object->imageTime().isEmpty());
    // The object comes back with its image info still unloaded; loadImageInfo is a separate step.
    EXPECT_FALSE(object->isImageInfoLoaded());
}

namespace {

// The file bytes of a data set with text values the toolkit trims, pads or splits.
QByteArray paddedTextFile()
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3");
    // This blank sits inside the value, where trimming at the ends does not reach it.
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2. 34");
    ds->putAndInsertString(DCM_PatientName, "Doe^John ");
    ds->putAndInsertString(DCM_PatientID, "  id7  ");
    ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    ds->putAndInsertString(DCM_PixelSpacing, " 0.5\\0.75 ");
    ds->putAndInsertString(DCM_InstanceNumber, " 42");
    // Stored with length zero: the tag is present but has no value, which the last check tells
    // apart from a missing tag.
    ds->putAndInsertString(DCM_StudyDescription, "");
    ds->putAndInsertString(DCM_ImageComments, "line one\r\nline two  ");
    // Four characters are already an even length, so saving adds no padding and these exact bytes
    // can be searched for in the file.
    ds->putAndInsertString(DCM_SeriesDescription, "xyz ");
    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    const QString path = QDir::temp().filePath(QStringLiteral("zx_padded_text_%1.dcm").arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
    QFile saved(path);
    EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // QFile closes the file before removing it, so no explicit close is needed.
    saved.remove();
    return bytes;
}

// Reads the bytes as a file; with touch, every text value is asked of the toolkit first.
DicomTagList readTextFile(const QByteArray &bytes, bool touch)
{
    QSharedPointer<QBuffer> device(new QBuffer);
    // The data has to be set before opening; QBuffer ignores setData while it is open.
    device->setData(bytes);
    device->open(QIODevice::ReadOnly);
    DcmFileFormat file;
    EXPECT_TRUE(DicomUtils::readFileFormat(file, device, EXS_Unknown).good());
    DcmDataset *ds = file.getDataset();
    if (touch) {
        // The returned text is dropped because the side effect is what counts: asking for a string
        // makes the toolkit convert the value in memory, trimming its padding. A later tag read
        // then finds different bytes than in an untouched data set.
        for (DcmObject *next = ds->nextInContainer(nullptr); next; next = ds->nextInContainer(next)) {
            char *text = nullptr;
            static_cast<DcmElement *>(next)->getString(text);
        }
    }
    QVector<DicomTagList> perFrame;
    DicomTagList shared;
    return DicomUtils::readDatasetTags(ds, perFrame, shared, nullptr);
}

} // namespace

// Texts are remembered per thread by their stored bytes: values read again, and values the
// toolkit already trimmed, read exactly like the first value a fresh thread reads.
TEST(DicomUtils, RepeatedTextValuesReadAsTheFirstTime)
{
    const QByteArray bytes = paddedTextFile();
    DicomTagList first;
    // Both orders are needed, since whichever form is read first is the one that fills the
    // thread's memory.
    for (const bool touchFirst : {false, true}) {
        SCOPED_TRACE(touchFirst ? "touched values first" : "untouched values first");
        DicomTagList again;
        DicomTagList other;
        // A new thread starts with nothing remembered. The first read fills the memory, the second
        // meets the same bytes again, and the third meets the other form of the same values.
        std::thread reader([&] {
            first = readTextFile(bytes, touchFirst);
            again = readTextFile(bytes, touchFirst);
            other = readTextFile(bytes, !touchFirst);
        });
        reader.join();
        // Eleven values were put into the file. Without this lower limit, equally empty lists
        // would pass the comparisons below.
        ASSERT_GE(first.size(), 11);
        EXPECT_EQ(again, first);
        EXPECT_EQ(other, first);
        DicomTagList fresh;
        // Reads the other form with nothing remembered, so equality here comes from the conversion
        // itself and not from a reused text.
        std::thread freshReader([&] { fresh = readTextFile(bytes, !touchFirst); });
        freshReader.join();
        EXPECT_EQ(fresh, first);
    }
    // A value stored with a zero byte where another file has the space the toolkit trims to one.
    QByteArray zeroPadded = bytes;
    const int at = zeroPadded.indexOf("xyz ");
    ASSERT_GE(at, 0);
    // Index 3 is the space after "xyz". Writing to the copy detaches it, so the original bytes
    // keep their space for the reads below.
    zeroPadded[at + 3] = '\0';
    DicomTagList zeroFresh;
    std::thread zeroReader([&] { zeroFresh = readTextFile(zeroPadded, false); });
    zeroReader.join();
    DicomTagList spaceTouched;
    DicomTagList zeroAfter;
    // The order matters: the trimmed value is remembered first, then the one stored with a zero
    // byte is read. If the two were taken for the same bytes, the second read would return the
    // first one's text.
    std::thread mixedReader([&] {
        spaceTouched = readTextFile(bytes, true);
        zeroAfter = readTextFile(zeroPadded, false);
    });
    mixedReader.join();
    EXPECT_EQ(spaceTouched, first);
    // The reference is the zero-byte file read on a fresh thread, as its text need not equal that
    // of the file with the space.
    EXPECT_EQ(zeroAfter, zeroFresh);

    // What the toolkit makes of the values, as read on this thread.
    const DicomTagList tags = readTextFile(bytes, false);
    // Returns a valid marker text for an absent tag, so that it cannot be mistaken for a tag
    // listed with an invalid, empty variant.
    auto valueOf = [&](const DcmTagKey &tag) {
        for (const DicomTagValue &pair : tags) {
            if (pair.first == tag)
                return pair.second;
        }
        return QVariant(QStringLiteral("<missing>"));
    };
    EXPECT_EQ(valueOf(DCM_ImageType), QVariant(QStringLiteral("ORIGINAL\\PRIMARY\\AXIAL")));
    // Stored as " 42"; the leading blank is gone.
    EXPECT_EQ(valueOf(DCM_InstanceNumber), QVariant(QStringLiteral("42")));
    EXPECT_FALSE(valueOf(DCM_StudyDescription).isValid());
}
