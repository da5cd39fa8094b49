/*
 * Checks layered DICOM tag tables, where a lookup that finds nothing in one table goes on to its
 * parent unless the tag is masked, and the object class built on them. An object's own table sits
 * in front of its series' table, and functional groups add shared and per-frame tables in front of
 * both. The last tests cover what a clone carries over, and reading image information in one
 * thread while another replaces it.
 */
#include "dicom/DicomObject.h"
#include "dicom/DicomTagsHierarchy.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

QVariant valueOf(const DicomTagsPointer &tags, const DcmTagKey &tag)
{
    // Relies on a failed lookup leaving v as it was, so a missing tag comes back as an invalid
    // QVariant.
    QVariant v;
    tagValue(tags, tag, v);
    return v;
}

} // namespace

TEST(DicomTagsHierarchy, OwnValueHidesParentAndMaskHidesIt)
{
    DicomTagsPointer series;
    addTagToHierarchy(series, DCM_StudyDescription, QStringLiteral("series study"));
    addTagToHierarchy(series, DCM_Modality, QStringLiteral("CT"));
    addTagToHierarchy(series, DCM_SliceThickness, QStringLiteral("2.5"));

    DicomObject object(QStringLiteral("1.2.3"), DicomObjectImage);
    object.setTagsParent(series);
    object.addTag(DCM_StudyDescription, QStringLiteral("own study"));
    object.maskParentTag(DCM_SliceThickness, QVariant());

    struct Case {
        DcmTagKey tag;
        bool found;
        QVariant value;
    } cases[] = {
        {DCM_StudyDescription, true, QStringLiteral("own study")},
        {DCM_Modality, true, QStringLiteral("CT")},
        {DCM_SliceThickness, false, QVariant()},
        {DCM_PatientName, false, QVariant()},
    };
    for (const Case &c : cases) {
        // Preset with a text so that a miss which writes to the output is noticed.
        QVariant v = QStringLiteral("untouched");
        EXPECT_EQ(tagValue(object.tags(), c.tag, v), c.found) << c.tag.toString().c_str();
        EXPECT_EQ(v, c.found ? c.value : QVariant(QStringLiteral("untouched")));
    }
    // The series itself still has the masked value.
    EXPECT_EQ(valueOf(series, DCM_SliceThickness), QVariant(QStringLiteral("2.5")));
    // Own 1 + max(0, 3 series tags - 1 mask).
    EXPECT_EQ(hierarchyTagCount(object.tags()), 3);
    // The count of 3 above is arithmetic on table sizes: the study description is in both tables
    // and counts twice, though only two distinct tags can be found.
    EXPECT_EQ(hierarchyTagCount(DicomTagsPointer()), 0);
}

TEST(DicomTagsHierarchy, FirstValueWins)
{
    DicomTagsPointer tags;
    // The result tells whether the table agrees with the given value: repeating 512 is true, while
    // 256 is refused and leaves 512 in place. Replacing a value takes setHierarchyTag.
    EXPECT_TRUE(addTagToHierarchy(tags, DCM_Rows, 512));
    EXPECT_TRUE(addTagToHierarchy(tags, DCM_Rows, 512));
    EXPECT_FALSE(addTagToHierarchy(tags, DCM_Rows, 256));
    EXPECT_EQ(valueOf(tags, DCM_Rows), QVariant(512));
    setHierarchyTag(tags, DCM_Rows, 256);
    EXPECT_EQ(valueOf(tags, DCM_Rows), QVariant(256));
    EXPECT_EQ(hierarchyTagCount(tags), 1);
}

TEST(DicomTagsHierarchy, TagsNotInList)
{
    DicomTagsPointer parent;
    addTagToHierarchy(parent, DCM_PatientID, QStringLiteral("p"));
    DicomTagsPointer tags;
    addTagToHierarchy(tags, DCM_Rows, 4);
    addTagToHierarchy(tags, DCM_Columns, 5);
    setHierarchyParent(tags, parent);
    const DicomTagList list = {DicomTagValue(DCM_Rows, 4)};
    const DicomTagList missing = hierarchyTagsNotIn(tags, list);
    ASSERT_EQ(missing.size(), 1); // own values only: the parent's PatientID is not listed
    EXPECT_EQ(missing.first().first, DCM_Columns);
    EXPECT_TRUE(hierarchyTagsNotIn(DicomTagsPointer(), list).isEmpty());
}

TEST(DicomTagsHierarchy, ReplaceKeepsMasks)
{
    DicomTagsPointer parent;
    addTagToHierarchy(parent, DCM_Modality, QStringLiteral("MR"));
    DicomTagsPointer tags;
    addTagToHierarchy(tags, DCM_Rows, 1);
    // The mask is set before any parent is attached. It has to survive the replacement, which
    // drops Rows and attaches the parent, so that Modality stays hidden.
    tags->maskTag(DCM_Modality);
    replaceHierarchyTags(tags, {DicomTagValue(DCM_Columns, 7)}, parent);
    QVariant v;
    EXPECT_FALSE(tagValue(tags, DCM_Rows, v));
    EXPECT_FALSE(tagValue(tags, DCM_Modality, v));
    EXPECT_TRUE(tagValue(tags, DCM_Columns, v));
}

TEST(DicomObject, FrameTagLevels)
{
    DicomTagsPointer series;
    addTagToHierarchy(series, DCM_Modality, QStringLiteral("MR"));
    DicomObject object(QStringLiteral("1"), DicomObjectImage);
    object.setTagsParent(series);
    // Without functional groups every frame sees the main table.
    EXPECT_EQ(object.frameTags(0), object.tags());

    object.addTag(DCM_Rows, 64);
    // The 2 fixes the number of frame slots, so the later call for frame 5 is dropped instead of
    // growing the list.
    object.setSharedFrameTags(2, {DicomTagValue(DCM_PixelSpacing, QStringLiteral("1\\1"))});
    object.setFrameTags(0, {DicomTagValue(DCM_ImagePositionPatient, QStringLiteral("0\\0\\0"))});
    object.setFrameTags(5, {DicomTagValue(DCM_ImagePositionPatient, QStringLiteral("9\\9\\9"))});
    EXPECT_EQ(object.frameTagsCount(), 2);

    const DicomTagsPointer frame0 = object.frameTags(0);
    const DicomTagsPointer shared = object.frameTags(1); // slot 1 was never set
    EXPECT_NE(frame0, shared);
    EXPECT_EQ(object.frameTags(-1), shared);
    EXPECT_EQ(object.frameTags(2), shared);
    // Lookups fall back per-frame, shared groups, own tags, series tags.
    EXPECT_EQ(valueOf(frame0, DCM_ImagePositionPatient), QVariant(QStringLiteral("0\\0\\0")));
    EXPECT_EQ(valueOf(frame0, DCM_PixelSpacing), QVariant(QStringLiteral("1\\1")));
    EXPECT_EQ(valueOf(frame0, DCM_Rows), QVariant(64));
    EXPECT_EQ(valueOf(frame0, DCM_Modality), QVariant(QStringLiteral("MR")));
    // Lookups go towards the parents and not back down, so a position stored for one frame is not
    // seen through the shared table.
    EXPECT_FALSE(valueOf(shared, DCM_ImagePositionPatient).isValid());
}

TEST(DicomObject, CloneSharesTablesNotUserFlag)
{
    DicomObject object(QStringLiteral("1.2"), DicomObjectReportOrRt);
    object.setUserFlag(true);
    object.setSopClassUid(QStringLiteral("1.2.840.10008.5.1.4.1.1.88.11"));
    object.setImageNumber(QStringLiteral("7"));
    object.setSource(nullptr, QStringLiteral("/x/y.dcm"));
    object.addTag(DCM_Rows, 2);
    DcmImageInfo info;
    info.bitsStored = 8;
    object.setImageInfo(info, true);

    // The user flag is not carried over. The tag tables are compared by pointer, so the clone must
    // refer to the same one.
    const std::unique_ptr<DicomObject> copy = object.clone();
    EXPECT_EQ(copy->sopInstanceUid(), QStringLiteral("1.2"));
    EXPECT_EQ(copy->objectKind(), int(DicomObjectReportOrRt));
    EXPECT_FALSE(copy->userFlag());
    EXPECT_EQ(copy->sopClassUid(), object.sopClassUid());
    EXPECT_EQ(copy->imageNumber(), QStringLiteral("7"));
    EXPECT_EQ(copy->filePath(), QStringLiteral("/x/y.dcm"));
    EXPECT_EQ(copy->tags(), object.tags());
    EXPECT_TRUE(copy->isImageInfoLoaded());
    EXPECT_EQ(copy->imageInfo().bitsStored, 8);
}

TEST(DicomObject, ImageInfoIsReadWhilePublished)
{
    DicomObject object(QStringLiteral("1"), DicomObjectImage);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Each published value ties its fields together: for i = 10 the size is 10 x 10 with 3
        // frames. A read that mixed two values would break the checks below.
        for (int i = 0; i < 2000; ++i) {
            DcmImageInfo info;
            info.frames.resize(i % 7);
            info.imageSize = QSize(i, i);
            object.setImageInfo(info, true);
        }
        done = true;
    });
    while (!done) {
        const DcmImageInfo info = object.imageInfo();
        // Keep these as EXPECT: a failing ASSERT would return before the join, and destroying a
        // joinable std::thread ends the program.
        EXPECT_EQ(info.imageSize.width(), info.imageSize.height());
        // Before the first publish the size can still be QSize's default of -1 x -1, for which the
        // remainder rule does not hold.
        if (info.imageSize.width() >= 0) {
            EXPECT_EQ(info.frames.size(), info.imageSize.width() % 7);
        }
    }
    writer.join();
}
