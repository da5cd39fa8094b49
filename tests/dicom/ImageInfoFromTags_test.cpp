/*
 * Checks how loadImageInfo turns an object's tags into an image record. The cases start from one
 * complete CT slice, add, replace or remove a few tags, load, and inspect the result. For a tag
 * added twice the first value counts, so a case either puts its own value ahead of the default or
 * leaves the default out. Multi-frame objects also carry tags shared by the frames and tags of a
 * single frame, with the main tags filling the gaps. A loaded object keeps its record even when
 * its tags change later.
 */
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The tags a plain 12-bit CT slice carries, minus those a case leaves out.
DicomTagList ctSlice()
{
    // Values come in the forms a reader delivers: integers for binary tags and text for decimal
    // ones, with backslashes between multiple values. Rows and columns differ, as do the two
    // spacings, so a swapped axis shows up in the results.
    return {
        {DCM_Modality, QStringLiteral("CT")},
        {DCM_Rows, 256},
        {DCM_Columns, 512},
        {DCM_BitsAllocated, 16},
        {DCM_BitsStored, 12},
        {DCM_SamplesPerPixel, 1},
        {DCM_PixelRepresentation, 0},
        {DCM_RescaleSlope, QStringLiteral("1")},
        {DCM_RescaleIntercept, QStringLiteral("-1024")},
        {DCM_PixelSpacing, QStringLiteral("0.5\\0.25")},
        {DCM_ImagePositionPatient, QStringLiteral("-100\\-50\\30")},
        {DCM_ImageOrientationPatient, QStringLiteral("1\\0\\0\\0\\1\\0")},
    };
}

// Skips every entry with the key in without, whether it is a default or one of a case's extras.
// The default key is the toolkit's undefined tag, which matches nothing in these lists.
std::unique_ptr<DicomObject> objectWith(const DicomTagList &tags, const DcmTagKey &without = DcmTagKey())
{
    auto object = std::make_unique<DicomObject>(QStringLiteral("1.2.3"), DicomObjectImage);
    for (const DicomTagValue &t : tags) {
        if (t.first != without)
            object->addTag(t.first, t.second);
    }
    return object;
}

} // namespace

TEST(LoadImageInfo, PlainSlice)
{
    auto object = objectWith(ctSlice());
    ASSERT_TRUE(DicomUtils::loadImageInfo(object.get()));
    EXPECT_TRUE(object->isImageInfoLoaded());
    const DcmImageInfo info = object->imageInfo();
    EXPECT_EQ(info.size(), QSize(512, 256));
    EXPECT_EQ(info.numberOfFrames, 1);
    // PixelSpacing lists the distance between rows first, while the point holds the distance
    // between columns in x. So "0.5\0.25" becomes (0.25, 0.5).
    EXPECT_EQ(info.DcmImageFrameInfo::pixelSpacing, QPointF(0.25, 0.5));
    // Columns are 0.25 apart and rows 0.5, so the 256 rows are stretched by 0.5 / 0.25 = 2 to 512
    // for square pixels.
    EXPECT_EQ(info.displaySize(0), QSize(512, 512));
    EXPECT_EQ(info.bitsStored, 12);
    // The slice carries no thickness, and loading fills in 1.
    EXPECT_EQ(info.sliceThickness, 1.0f);
    EXPECT_TRUE(info.hasNormalPosition);
    // The normal is (1,0,0) x (0,1,0) = (0,0,1), so the position along it is the z value, 30.
    EXPECT_DOUBLE_EQ(info.normalPosition, 30.0);
    EXPECT_FALSE(info.hasSliceLocation);
    EXPECT_FALSE(info.hasFrameTime);
    // No window in the file: the full stored range in output units.
    EXPECT_FLOAT_EQ(info.windowCenter, 1023.5f);
    // Stored values 0 to 4095 with intercept -1024 run from -1024 to 3071. That is 4096 values
    // counting both ends, with the middle at 1023.5.
    EXPECT_FLOAT_EQ(info.windowWidth, 4096.0f);
    EXPECT_TRUE(info.frames.isEmpty());
}

TEST(LoadImageInfo, RequiredTagsRefused)
{
    for (const DcmTagKey &tag : {DCM_Modality, DCM_Rows, DCM_Columns, DCM_BitsAllocated, DCM_SamplesPerPixel}) {
        auto object = objectWith(ctSlice(), tag);
        // Kept for comparison: a refused load must not leave a partly filled record behind.
        DcmImageInfo before = object->imageInfo();
        EXPECT_FALSE(DicomUtils::loadImageInfo(object.get())) << tag.toString().c_str();
        EXPECT_FALSE(object->isImageInfoLoaded());
        EXPECT_EQ(object->imageInfo().imageSize, before.imageSize);
    }
    // Values that do not fit the header's 16-bit fields are refused rather than wrapped.
    for (const DicomTagValue &bad : {DicomTagValue(DCM_Rows, 70000), DicomTagValue(DCM_BitsAllocated, -8),
                                     DicomTagValue(DCM_SamplesPerPixel, 65536)}) {
        // The default has to be left out here, or it would win over the bad value added after it.
        auto object = objectWith(ctSlice(), bad.first);
        object->addTag(bad.first, bad.second);
        EXPECT_FALSE(DicomUtils::loadImageInfo(object.get())) << bad.first.toString().c_str();
    }
}

// Each row gives extra tags, a tag to leave out, and a check on the loaded record. Imager spacing
// replaces a missing pixel spacing for CR but not for CT, and a single spacing value serves both
// axes. A negative frame count is read as one frame.
TEST(LoadImageInfo, OptionalTagVariants)
{
    struct Case {
        const char *name;
        DicomTagList extra;
        DcmTagKey without;
        std::function<void(const DcmImageInfo &)> check;
    } cases[] = {
        {"CR imager spacing",
         {{DCM_ImagerPixelSpacing, QStringLiteral("0.1\\0.2")}, {DCM_Modality, QStringLiteral("CR")}},
         DCM_PixelSpacing,
         [](const DcmImageInfo &i) { EXPECT_EQ(i.DcmImageFrameInfo::pixelSpacing, QPointF(0.2, 0.1)); }},
        {"CT ignores imager spacing", {{DCM_ImagerPixelSpacing, QStringLiteral("0.1\\0.2")}}, DCM_PixelSpacing,
         [](const DcmImageInfo &i) { EXPECT_EQ(i.DcmImageFrameInfo::pixelSpacing, QPointF(0, 0)); }},
        {"one spacing value", {{DCM_PixelSpacing, QStringLiteral("0.7")}}, DcmTagKey(),
         [](const DcmImageInfo &i) { EXPECT_EQ(i.DcmImageFrameInfo::pixelSpacing, QPointF(0.7, 0.7)); }},
        {"frame time named",
         {{DCM_FrameIncrementPointer, 0x00181063u}, {DCM_FrameTime, QStringLiteral("40")}, {DCM_NumberOfFrames, QStringLiteral("3")}},
         DcmTagKey(),
         [](const DcmImageInfo &i) {
             // Frame time counts when the increment pointer names it. The pointer packs group and
             // element into one number, so 0x00181063 is (0018,1063), the frame time tag; the next
             // case points to 0x00181065 and its frame time is ignored.
             EXPECT_EQ(i.hasFrameTime, 1);
             EXPECT_DOUBLE_EQ(i.frameTime, 40.0);
             EXPECT_EQ(i.numberOfFrames, 3);
         }},
        {"frame time not named", {{DCM_FrameIncrementPointer, 0x00181065u}, {DCM_FrameTime, QStringLiteral("40")}},
         DcmTagKey(), [](const DcmImageInfo &i) { EXPECT_EQ(i.hasFrameTime, 0); }},
        {"orientation without position", {}, DCM_ImagePositionPatient,
         [](const DcmImageInfo &i) {
             // Position is not a required tag: the load succeeds, but the record has no valid
             // geometry.
             EXPECT_FALSE(i.hasNormalPosition);
             EXPECT_FALSE(i.isValid());
         }},
        {"slice location and thickness",
         {{DCM_SliceLocation, QStringLiteral("-12.5")}, {DCM_SliceThickness, QStringLiteral("3")}}, DcmTagKey(),
         [](const DcmImageInfo &i) {
             EXPECT_TRUE(i.hasSliceLocation);
             EXPECT_FLOAT_EQ(i.sliceLocation, -12.5f);
             EXPECT_FLOAT_EQ(i.sliceThickness, 3.0f);
         }},
        {"window from tags", {{DCM_WindowCenter, QStringLiteral("50\\60")}, {DCM_WindowWidth, QStringLiteral("350\\400")}},
         DcmTagKey(),
         [](const DcmImageInfo &i) {
             // Of several windows the first center is paired with the first width.
             EXPECT_FLOAT_EQ(i.windowCenter, 50);
             EXPECT_FLOAT_EQ(i.windowWidth, 350);
         }},
        {"zero or negative frame count", {{DCM_NumberOfFrames, QStringLiteral("-4")}}, DcmTagKey(),
         [](const DcmImageInfo &i) { EXPECT_EQ(i.numberOfFrames, 1); }},
        {"overlay", {{DCM_OverlayRows, 256}, {DCM_OverlayColumns, 512}, {DCM_OverlayOrigin, QVariantList{3, 7}},
                     {DCM_ImageFrameOrigin, 2}, {DCM_NumberOfFramesInOverlay, QStringLiteral("4")}},
         DcmTagKey(),
         [](const DcmImageInfo &i) {
             EXPECT_EQ(i.overlayRows, 256);
             EXPECT_EQ(i.overlayColumns, 512);
             // Both origin values count from 1 in the file and from 0 in the record: 7 - 1 = 6 and
             // 3 - 1 = 2.
             EXPECT_EQ(i.overlayOrigin, QPoint(6, 2)); // column from the second value, row from the first
             // Also moved from 1-based to 0-based. The next case uses the lowest integer, where
             // subtracting one would overflow, so that value stays as it is.
             EXPECT_EQ(i.overlayFrameOrigin, 1);
             EXPECT_EQ(i.overlayFrames, 4);
         }},
        {"overlay frame origin at the integer limit",
         {{DCM_ImageFrameOrigin, std::numeric_limits<int>::min()}}, DcmTagKey(),
         [](const DcmImageInfo &i) { EXPECT_EQ(i.overlayFrameOrigin, std::numeric_limits<int>::min()); }},
    };
    for (const Case &c : cases) {
        DicomTagList tags;
        for (const DicomTagValue &e : c.extra)
            tags.append(e);
        for (const DicomTagValue &t : ctSlice())
            tags.append(t); // the extras come first, so they win over the defaults
        auto object = objectWith(tags, c.without);
        SCOPED_TRACE(c.name);
        // A failed load ends the whole test here, so the check does not run on an unloaded record.
        ASSERT_TRUE(DicomUtils::loadImageInfo(object.get()));
        c.check(object->imageInfo());
    }
}

// The position is left out of the main tags, so it can come just from the single frames. Spacing,
// thickness and window are shared by all three frames.
TEST(LoadImageInfo, PerFrameRecordsAndSpacing)
{
    auto object = objectWith(ctSlice(), DCM_ImagePositionPatient);
    object->setSharedFrameTags(3, {{DCM_PixelSpacing, QStringLiteral("0.8\\0.8")},
                                   {DCM_SliceThickness, QStringLiteral("2")},
                                   {DCM_WindowCenter, QStringLiteral("40")},
                                   {DCM_WindowWidth, QStringLiteral("400")}});
    // Gives z values 0, -2 and -4.
    for (int i = 0; i < 3; ++i)
        object->setFrameTags(i, {{DCM_ImagePositionPatient, QStringLiteral("0\\0\\%1").arg(-2.0 * i)}});
    ASSERT_TRUE(DicomUtils::loadImageInfo(object.get()));
    const DcmImageInfo info = object->imageInfo();
    ASSERT_EQ(info.frames.size(), 3);
    EXPECT_EQ(info.frames.at(2).position[2], -4.0);
    // The shared spacing takes precedence over the "0.5\0.25" in the main tags.
    EXPECT_EQ(info.frames.at(1).pixelSpacing, QPointF(0.8, 0.8));
    EXPECT_EQ(info.frames.at(1).sliceThickness, 2.0f);
    EXPECT_EQ(info.frames.at(1).rescaleIntercept(), -1024.0f); // from the main tags below
    EXPECT_TRUE(info.frames.at(0).isValid());
    // The spacing keeps its sign: the normal points to +z and the frames step down by 2.
    EXPECT_DOUBLE_EQ(info.frameSpacing, -2.0);
    // Image-level spacing: the main tags give one; thickness from the main tags is absent.
    EXPECT_EQ(info.DcmImageFrameInfo::pixelSpacing, QPointF(0.25, 0.5));
    // The image takes its thickness from the frames' 2, not the 1 that a plain slice gets when it
    // has none.
    EXPECT_FLOAT_EQ(info.sliceThickness, 2.0f);
    // Positions in the frames do not give the image a position of its own.
    EXPECT_FALSE(info.hasNormalPosition);
}

TEST(LoadImageInfo, LoadedObjectIsNotRebuilt)
{
    auto object = objectWith(ctSlice());
    ASSERT_TRUE(DicomUtils::loadImageInfo(object.get()));
    // Changes a tag behind an already built record. The second load still succeeds but keeps 256
    // rows, so a caller cannot refresh the record by editing tags and loading again.
    object->tags()->setTag(DCM_Rows, 16);
    ASSERT_TRUE(DicomUtils::loadImageInfo(object.get()));
    EXPECT_EQ(object->imageInfo().imageSize.height(), 256);
    EXPECT_FALSE(DicomUtils::loadImageInfo(nullptr));
}
