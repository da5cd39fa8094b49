/*
 * Checks how a series arranges its images in frame groups and stacks, using small DICOM files
 * written for each case. writeSeries writes the files, adds them in list order and reads their
 * headers; a test then builds a group and looks at its frames. Group 0 exists without a build and
 * follows the order of adding, group 1 is flat and sorted by image number, and group 2 is the
 * volume, sorted by position and split into stacks. Groups 1 and 2 have to be built before they
 * can be read.
 */
#include "dicom/DicomObject.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/SeriesTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QVector>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace {

const QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1");

struct Slice {
    double position;   // along the normal
    int imageNumber;
    bool localizer = false;
};

// Writes the slices (axial unless marked as localizer, which are coronal), enters them in the
// order given and reads them.
void writeSeries(const zxtest::TempDir &dir, zxtest::TestSeries &s, const QVector<Slice> &slices)
{
    for (int i = 0; i < slices.size(); ++i) {
        zxtest::DicomFilePlan filePlan = zxtest::ctSlice(i, seriesUid);
        filePlan.instanceNumber = slices[i].imageNumber;
        filePlan.z = slices[i].position;
        filePlan.extra.append({DCM_ImageType, QStringLiteral("ORIGINAL\\PRIMARY\\AXIAL")});
        // Row (1,0,0) and column (0,0,-1) give the normal (0,1,0), so a localizer's position goes
        // into y, where an axial slice has it in z.
        if (slices[i].localizer) {
            filePlan.extra.append({DCM_ImageOrientationPatient, QStringLiteral("1\\0\\0\\0\\0\\-1")});
            filePlan.extra.append({DCM_ImagePositionPatient, QStringLiteral("-2\\%1\\0").arg(slices[i].position)});
            filePlan.extra.append({DCM_ImageType, QStringLiteral("ORIGINAL\\PRIMARY\\LOCALIZER")});
        }
        const QString path = dir.filePath(QStringLiteral("s%1.dcm").arg(i));
        ASSERT_TRUE(zxtest::writeDicomFile(path, filePlan));
        ASSERT_NE(s.addFile(path), nullptr);
    }
    ASSERT_TRUE(s.readAll());
}

// An entry for a whole object carries frame -1, which is no valid index, hence frameOrZero. The
// header must have been read before.
double position(const SeriesSortEntry &entry)
{
    return entry.object->getImageFrameInfo(entry.frameOrZero()).positionAlongNormal();
}

} // namespace

// One image per position gives one stack in decreasing position, whatever the order of adding.
TEST(SeriesFrameGroups, OneImagePerPositionGivesOneDecreasingStack)
{
    zxtest::TempDir dir;
    zxtest::TestSeries s(seriesUid);
    // 17 and 40 have no common factor, so i * 17 % 40 takes each value from 0 to 39 once, in the
    // scattered order 0, 17, 34, 11 and so on. The positions run from 0 to 58.5 in steps of 1.5.
    QVector<Slice> slices;
    for (int i = 0; i < 40; ++i)
        slices.append({double((i * 17) % 40) * 1.5, i + 1});
    writeSeries(dir, s, slices);

    ASSERT_TRUE(s.series->buildFrameGroup(2));
    ASSERT_EQ(s.series->stackCount(2), 1);
    ASSERT_EQ(s.series->frameCount(2, 0), 40);
    for (int i = 1; i < 40; ++i)
        EXPECT_GT(position(s.series->frameRef(2, i - 1, 0)), position(s.series->frameRef(2, i, 0))) << i;
    // The key holds the stack's length, and the stack number is left out while there is just one
    // stack. With true as first argument there is no key.
    EXPECT_EQ(s.series->stackCacheKey(false, 0, QStringLiteral("-v")), seriesUid + QStringLiteral("#40-v"));
    EXPECT_TRUE(s.series->stackCacheKey(true, 0, QStringLiteral("-v")).isEmpty());
    EXPECT_TRUE(s.series->hasFrameGroup(2, true));
    // The first value belongs to the first frame, so it is the larger one, and the spacing below
    // is negative for the same reason.
    const QPair<double, double> range = s.series->frameGroupPositionRange(2);
    EXPECT_DOUBLE_EQ(range.first, 39 * 1.5);
    EXPECT_DOUBLE_EQ(range.second, 0.0);
    EXPECT_DOUBLE_EQ(s.series->sliceSpacing(2, 0), -1.5);
    // Frame k lies at (39 - k) * 1.5, so frame 37 is at 3.0 and frame 36 at 4.5; 3.1 is nearer to
    // 3.0.
    EXPECT_EQ(s.series->nearestFrameToLocation(2, 3.1), 37);
    EXPECT_EQ(s.series->nearestFrameToPoint(2, QVector3D(0.0f, 0.0f, 3.1f)), 37);
    EXPECT_EQ(s.series->representativeObject(), s.series->frameRef(2, 0, 0).object);

    // The flat group is sorted by image number.
    ASSERT_TRUE(s.series->buildFrameGroup(1));
    ASSERT_EQ(s.series->frameCount(1, 0), 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(s.series->frameRef(1, i, 0).object->imageNumber(), QString::number(i + 1));
}

// An image taken out of a series leaves every group and count; the volume stack is built
// again without it, with the gap where it stood.
TEST(SeriesFrameGroups, ARemovedImageLeavesTheSeriesAndItsStacks)
{
    zxtest::TempDir dir;
    zxtest::TestSeries s(seriesUid);
    QVector<Slice> slices;
    for (int i = 0; i < 6; ++i)
        slices.append({i * 2.0, i + 1});
    writeSeries(dir, s, slices);
    ASSERT_TRUE(s.series->buildFrameGroup(2));
    ASSERT_EQ(s.series->frameCount(2, 0), 6);
    // Group 0 keeps the order of adding, so index 2 is the slice at position 4.
    const QString gone = s.series->frameRef(0, 2, 0).uid;

    ASSERT_TRUE(s.series->removeObject(gone));
    EXPECT_FALSE(s.series->removeObject(gone));
    EXPECT_EQ(s.series->objectByUid(gone), nullptr);
    EXPECT_EQ(s.series->objectCount(), 5);
    EXPECT_EQ(s.series->imageObjectCount(), 5);
    EXPECT_EQ(s.series->frameCount(0, 0), 5);
    EXPECT_EQ(s.series->imageRefCount(), 5);
    for (int i = 0; i < s.series->imageRefCount(); ++i)
        EXPECT_NE(s.series->imageRefAt(i).uid, gone) << i;
    // Removal drops the built volume as a whole, while group 0 shrinks at once. Group 2 has to be
    // built again before its frames are read.
    EXPECT_FALSE(s.series->hasFrameGroup(2, false));
    ASSERT_TRUE(s.series->buildFrameGroup(2));
    ASSERT_EQ(s.series->frameCount(2, 0), 5);
    QVector<double> positions;
    for (int i = 0; i < 5; ++i)
        positions << position(s.series->frameRef(2, i, 0));
    EXPECT_EQ(positions, QVector<double>({10.0, 8.0, 6.0, 2.0, 0.0}));
}

// Two images per position give two stacks; stack 0 holds the lower image number at each position.
TEST(SeriesFrameGroups, TwoImagesPerPositionGiveTwoStacks)
{
    zxtest::TempDir dir;
    zxtest::TestSeries s(seriesUid);
    // Images i and i + 40 share a position. At position 0 they have the numbers 200 and 160, so
    // the one added later is lower; at position 1 they have 2 and 42, so the earlier one is. Order
    // of adding alone could therefore not produce the expected stacks.
    QVector<Slice> slices;
    for (int i = 0; i < 80; ++i)
        slices.append({double(i % 40), i % 2 == 0 ? 200 - i : i + 1});
    writeSeries(dir, s, slices);

    ASSERT_TRUE(s.series->buildFrameGroup(2));
    ASSERT_EQ(s.series->stackCount(2), 2);
    for (int k = 0; k < 40; ++k) {
        const SeriesSortEntry low = s.series->frameRef(2, k, 0);
        const SeriesSortEntry high = s.series->frameRef(2, k, 1);
        EXPECT_DOUBLE_EQ(position(low), position(high));
        EXPECT_LT(low.object->imageNumber().toInt(), high.object->imageNumber().toInt()) << k;
    }
    // With more than one stack the key names the stack after the length, for stack 0 too.
    EXPECT_EQ(s.series->stackCacheKey(false, 1, QStringLiteral("x")), seriesUid + QStringLiteral("#40#1x"));
    EXPECT_EQ(s.series->stackCacheKey(false, 0, QString()), seriesUid + QStringLiteral("#40#0"));
}

// How positions fall into slice groups, and what the group then looks like.
TEST(SeriesFrameGroups, SlicePositionsDecideTheStacks)
{
    // A volume needs the same number of images at every position; 3, 2 and 2 do not fit. The
    // tolerance lies between 0.0008 and 0.0011. In the last case 10.0012 and 10.0006 belong
    // together, but 10.0 is 0.0012 away from the first entry and starts a new slice group, so the
    // sizes are 2, 1, 2, 1 and the build fails. Comparing neighbours, 0.0006 apart, would wrongly
    // give two groups of three.
    const struct {
        const char *name;
        QVector<double> positions;
        bool built;
        int stacks;
        int length;
    } cases[] = {
        {"three at one position, two elsewhere", {5, 5, 5, 4, 4, 3, 3}, false, 0, 0},
        {"within the tolerance", {10.0, 10.0008}, true, 2, 1},
        {"beyond the tolerance", {10.0, 10.0011}, true, 1, 2},
        {"compared with the slice group's first entry", {10.0, 10.0006, 10.0012, 9.0, 9.0006, 9.0012}, false, 0, 0},
    };
    for (const auto &c : cases) {
        zxtest::TempDir dir;
        zxtest::TestSeries s(seriesUid);
        QVector<Slice> slices;
        for (int i = 0; i < c.positions.size(); ++i)
            slices.append({c.positions[i], i + 1});
        writeSeries(dir, s, slices);
        // After a failed build the group is absent, and its stack and frame counts read as 0
        // instead of being an error.
        EXPECT_EQ(s.series->buildFrameGroup(2), c.built) << c.name;
        EXPECT_EQ(s.series->hasFrameGroup(2, false), c.built) << c.name;
        EXPECT_EQ(s.series->stackCount(2), c.stacks) << c.name;
        EXPECT_EQ(s.series->frameCount(2, 0), c.length) << c.name;
    }
}

// A localizer and an axial run: the longer run wins, the earlier one (by image number) on a tie.
TEST(SeriesFrameGroups, LongestOrientationRunBuildsTheVolume)
{
    // The runs are formed in image number order, where the localizers come first. With 3 of each
    // the localizers win for that reason, although the axial images were added first.
    const struct {
        int localizers;
        int axials;
        bool axialWins;
    } cases[] = {{2, 5, true}, {5, 2, false}, {3, 3, false}};
    for (const auto &c : cases) {
        zxtest::TempDir dir;
        zxtest::TestSeries s(seriesUid);
        QVector<Slice> slices;
        // Axial images are added first but numbered after the localizers.
        for (int i = 0; i < c.axials; ++i)
            slices.append({double(i), c.localizers + i + 1});
        for (int i = 0; i < c.localizers; ++i)
            slices.append({double(i) * 3.0, i + 1, true});
        writeSeries(dir, s, slices);
        ASSERT_TRUE(s.series->buildFrameGroup(2)) << c.localizers << "/" << c.axials;
        const int expected = c.axialWins ? c.axials : c.localizers;
        EXPECT_EQ(s.series->frameCount(2, 0), expected);
        const DcmImageFrameInfo first = s.series->frameRef(2, 0, 0).object->getImageFrameInfo(0);
        // The third component of the column direction is 0 for an axial image and -1 for a
        // localizer, which tells which run was used.
        EXPECT_EQ(first.orientation.column[2] == 0.0, c.axialWins);
        // The volume covers only the winning run, so it exists but does not count as complete.
        EXPECT_FALSE(s.series->hasFrameGroup(2, true));
        EXPECT_TRUE(s.series->hasFrameGroup(2, false));
    }

    // Without a group 2 the representative skips a localizer.
    zxtest::TempDir dir;
    zxtest::TestSeries s(seriesUid);
    writeSeries(dir, s, {{0.0, 1, true}, {0.0, 2}});
    EXPECT_EQ(s.series->representativeObject(), s.series->objectAt(1));
}

// Groups 1 and 2 need every image's header; after loading the same build succeeds.
TEST(SeriesFrameGroups, UnreadObjectsMakeTheBuildFail)
{
    zxtest::TempDir dir;
    zxtest::TestSeries s(seriesUid);
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("u%1.dcm").arg(i));
        ASSERT_TRUE(zxtest::writeDicomFile(path, zxtest::ctSlice(i, seriesUid)));
        ASSERT_NE(s.addFile(path), nullptr);
    }
    DcmFileFormat file;
    // Reads the header of one object out of three; the two unread ones are enough to make both
    // builds fail.
    ASSERT_TRUE(DicomUtils::readObjectFile(s.series->objectAt(0), file, true, s.series.data()));
    EXPECT_FALSE(s.series->buildFrameGroup(1));
    EXPECT_FALSE(s.series->buildFrameGroup(2));
    EXPECT_FALSE(s.series->hasFrameGroup(1, false));
    EXPECT_FALSE(s.series->buildFrameGroup(3));
    // Queries on a group that was not built answer with -1 or NaN, so callers must test for these.
    EXPECT_EQ(s.series->nearestFrameToLocation(2, 0.0), -1);
    EXPECT_TRUE(std::isnan(s.series->sliceSpacing(2, 0)));

    // References can be listed before any header is read, which is what lets them drive the
    // loading.
    QVector<SeriesImageRef> refs;
    for (int i = 0; i < s.series->imageRefCount(); ++i)
        refs.append(s.series->imageRefAt(i));
    ASSERT_TRUE(s.series->loadImages(refs, false, nullptr));
    EXPECT_TRUE(s.series->buildFrameGroup(1));
    EXPECT_TRUE(s.series->buildFrameGroup(2));
    EXPECT_EQ(s.series->frameCount(2, 0), 3);

    // An object added later leaves group 2 as it was and makes it incomplete.
    const QString later = dir.filePath(QStringLiteral("later.dcm"));
    ASSERT_TRUE(zxtest::writeDicomFile(later, zxtest::ctSlice(7, seriesUid)));
    ASSERT_NE(s.addFile(later), nullptr);
    // Adding differs from removing: the built volume is kept, and only the check for completeness
    // tells that it is out of date.
    EXPECT_EQ(s.series->frameCount(2, 0), 3);
    EXPECT_FALSE(s.series->hasFrameGroup(2, true));
    s.series->removeDerivedFrameGroups();
    EXPECT_FALSE(s.series->hasFrameGroup(2, false));
    EXPECT_TRUE(s.series->hasFrameGroup(0, true));
}

// Group 0 of a plain series addresses every object, non-image ones included; of a multi-frame
// object only the frames it has.
TEST(SeriesFrameGroups, GroupZeroAddressing)
{
    zxtest::TempDir dir;
    zxtest::TestSeries s(seriesUid);
    writeSeries(dir, s, {{0.0, 1}, {1.0, 2}});
    // A presentation state has no image, so it takes a place in group 0 but is not counted among
    // the image references.
    s.series->addObject(std::make_unique<DicomObject>(QStringLiteral("1.2.3.9"), DicomObjectPresentationState));
    EXPECT_EQ(s.series->frameCount(0, 0), 3);
    EXPECT_EQ(s.series->frameRef(0, 2, 0).uid, QStringLiteral("1.2.3.9"));
    EXPECT_EQ(s.series->frameRef(0, 2, 0).frame, -1);
    EXPECT_FALSE(s.series->frameRef(0, 0, 1).isValid());
    EXPECT_FALSE(s.series->frameRef(0, 3, 0).isValid());
    EXPECT_EQ(s.series->imageRefCount(), 2);
    // In a plain series imageRefAt names the whole object with frame -1, whereas firstImageRef
    // names frame 0.
    EXPECT_EQ(s.series->imageRefAt(1), (SeriesImageRef{s.series->objectAt(1)->sopInstanceUid(), -1}));
    EXPECT_EQ(s.series->imageRefAt(2), SeriesImageRef::empty());
    EXPECT_EQ(s.series->firstImageRef(), (SeriesImageRef{s.series->objectAt(0)->sopInstanceUid(), 0}));
    // The last argument is passed on as the frame without a check against the object, but an index
    // outside the group gives the empty reference.
    EXPECT_EQ(s.series->frameImageRef(0, 1, 0, 5), (SeriesImageRef{s.series->objectAt(1)->sopInstanceUid(), 5}));
    EXPECT_EQ(s.series->frameImageRef(0, 9, 0, 5), SeriesImageRef::empty());

    // A whole-object reference to a frame the object lacks is not located.
    int index = -1, stack = -1, inObject = -1;
    EXPECT_TRUE(s.series->locateImage(0, SeriesImageRef{s.series->objectAt(1)->sopInstanceUid(), 0},
                                      index, stack, inObject));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(inObject, 0);
    EXPECT_FALSE(s.series->locateImage(0, SeriesImageRef{s.series->objectAt(1)->sopInstanceUid(), 7},
                                       index, stack, inObject));
    // Group 2 has not been built here, so even an existing image is not found in it.
    EXPECT_FALSE(s.series->locateImage(2, s.series->firstImageRef(), index, stack, inObject));

    zxtest::TestSeries multi(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.2"));
    const QString path = dir.filePath(QStringLiteral("enhanced.dcm"));
    zxtest::DicomFilePlan filePlan = zxtest::ctSlice(0, QStringLiteral("1.2.826.0.1.3680043.2.1125.1.2"));
    filePlan.rows = 2;
    filePlan.columns = 2;
    ASSERT_TRUE(zxtest::writeEnhancedFile(path, filePlan, 4, QStringLiteral("4")));
    ASSERT_NE(multi.addFile(path), nullptr);
    ASSERT_TRUE(multi.readAll());
    ASSERT_TRUE(multi.series->isMultiFrameSeries());
    EXPECT_EQ(multi.series->frameCount(0, 0), 4);
    // With a multi-frame object the index in group 0 selects a frame instead of an object, so
    // valid indexes run from 0 to 3.
    EXPECT_EQ(multi.series->frameRef(0, 3, 0).frame, 3);
    EXPECT_FALSE(multi.series->frameRef(0, -1, 0).isValid());
    EXPECT_FALSE(multi.series->frameRef(0, 4, 0).isValid());
    EXPECT_EQ(multi.series->imageRefCount(), 4);
    EXPECT_EQ(multi.series->imageRefAt(3), (SeriesImageRef{filePlan.sopUid, 3}));
    // The entry found already names frame 2, so the position inside the entry is 0. In the plain
    // series above, the index named the object.
    EXPECT_TRUE(multi.series->locateImage(0, SeriesImageRef{filePlan.sopUid, 2}, index, stack, inObject));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(inObject, 0);
    // Without groups the spacing comes from the object's uniform frame spacing (frames go down).
    EXPECT_NEAR(multi.series->sliceSpacing(2, 0), -2.0, 1e-6);
    ASSERT_TRUE(multi.series->buildFrameGroup(2));
    EXPECT_EQ(multi.series->frameCount(2, 0), 4);
    EXPECT_NEAR(multi.series->sliceSpacing(2, 0), -2.0, 1e-6);
    EXPECT_TRUE(multi.series->hasFrameGroup(2, true));
}

TEST(SeriesFrameGroups, ImageRefOrderingAndText)
{
    const SeriesImageRef a{QStringLiteral("1.2"), 3};
    // The UID is compared first and the frame only when the UIDs are equal: frame 3 of 1.2 comes
    // before frame 0 of 1.3.
    EXPECT_TRUE((SeriesImageRef{QStringLiteral("1.2"), 1}) < a);
    EXPECT_TRUE(a < (SeriesImageRef{QStringLiteral("1.3"), 0}));
    EXPECT_FALSE(a < a);
    EXPECT_EQ(a.toString(), QStringLiteral("frame=3;objectUID=1.2"));
    // A default reference and the empty one differ in their frame, so they must not be used in
    // place of each other.
    EXPECT_EQ(SeriesImageRef().frame, -1);
    EXPECT_EQ(SeriesImageRef::empty().frame, 0);
}
