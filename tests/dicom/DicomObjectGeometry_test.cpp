/*
 * Checks what DicomObject derives from its DcmImageInfo: the geometry and display values of a
 * frame, the slice sort value, the range of stored values and whether two frames are parallel. The
 * loaded flag, set through setImageInfo or setImageInfoLoaded, gates these results, so the same
 * data is tried with the flag off and on. The frame test also pins which values a frame takes from
 * its own record and which from the image level.
 */
#include "dicom/DicomObject.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Rows run along x and columns along y, so the normal, row cross column, is +z. The slice starts
// at z = 10 and is 2 thick, numbers the frame positions below depend on.
DcmImageInfo axialInfo()
{
    DcmImageInfo info;
    info.orientation.row[0] = 1;
    info.orientation.column[1] = 1;
    info.position[2] = 10;
    info.DcmImageFrameInfo::pixelSpacing = QPointF(0.5, 0.5);
    info.sliceThickness = 2;
    info.windowCenter = 40;
    info.windowWidth = 400;
    info.slope = 1;
    info.intercept = -1024;
    return info;
}

} // namespace

TEST(DicomObject, FrameInfoFallsBackToImageLevel)
{
    DicomObject object(QStringLiteral("1"), DicomObjectImage);
    DcmImageInfo info = axialInfo();
    DcmImageFrameInfo own;
    own.orientation.row[0] = 1;
    own.orientation.column[2] = 1;
    own.position[1] = 77;
    own.windowCenter = 10;
    own.windowWidth = 20;
    own.setRescale(2, 5);
    own.sliceThickness = 0; // no thickness of its own
    // Frame 0 has a partial record, frame 1 an empty one, and frame 3, used below, has none.
    info.frames = {own, DcmImageFrameInfo()};
    object.setImageInfo(info, false);

    // Not loaded: the record comes back as stored.
    EXPECT_EQ(object.getImageFrameInfo(0).sliceThickness, 0.0f);
    object.setImageInfoLoaded(true);

    // Fallback works value by value: frame 0 keeps its own position, orientation, window and
    // rescale, but takes the missing spacing and the zero thickness from the image.
    const DcmImageFrameInfo f0 = object.getImageFrameInfo(0);
    EXPECT_EQ(f0.position[1], 77);
    EXPECT_EQ(f0.orientation.column[2], 1);
    EXPECT_EQ(f0.pixelSpacing, QPointF(0.5, 0.5));
    EXPECT_EQ(f0.sliceThickness, 2.0f);
    EXPECT_EQ(f0.rescaleSlope(), 2.0f);
    EXPECT_EQ(f0.rescaleIntercept(), 5.0f);
    EXPECT_EQ(f0.windowWidth, 20.0f);

    // An empty per-frame record and a frame beyond the records take every image-level value,
    // laid out from the first frame towards the negative normal.
    for (int frame : {1, 3}) {
        const DcmImageFrameInfo f = object.getImageFrameInfo(frame);
        EXPECT_TRUE(f.isValid());
        // Each step moves one slice thickness against the normal: frame 1 lies at 10 - 2 = 8 and
        // frame 3 at 10 - 6 = 4.
        EXPECT_DOUBLE_EQ(f.position[2], 10.0 - 2.0 * frame);
        EXPECT_EQ(f.rescaleIntercept(), -1024.0f);
        EXPECT_EQ(f.windowCenter, 40.0f);
        EXPECT_EQ(f.windowWidth, 400.0f);
    }

    // Neither level gives a slope: identity rescale.
    DcmImageInfo bare;
    // An intercept without a slope is ignored, so the 99 must not reach the frame.
    bare.intercept = 99;
    object.setImageInfo(bare, true);
    const DcmImageFrameInfo f = object.getImageFrameInfo(0);
    EXPECT_EQ(f.slope, 1.0f);
    EXPECT_EQ(f.intercept, 0.0f);
}

TEST(DicomObject, SliceSortValue)
{
    // The sort value takes the first source available: position along the normal, then slice
    // location, then image number. A number that does not parse as a whole, such as "12A", counts
    // as 0, as does an object whose information is not loaded.
    struct Case {
        bool loaded, normal, location;
        const char *number;
        double expected;
    } cases[] = {
        {false, true, true, "5", 0},
        {true, true, true, "5", -30},
        {true, false, true, "5", 12.5},
        {true, false, false, "5", 5},
        {true, false, false, "12A", 0},
    };
    for (const Case &c : cases) {
        DicomObject object(QStringLiteral("1"), DicomObjectImage);
        DcmImageInfo info;
        info.hasNormalPosition = c.normal;
        info.normalPosition = -30;
        info.hasSliceLocation = c.location;
        info.sliceLocation = 12.5f;
        object.setImageInfo(info, c.loaded);
        object.setImageNumber(QString::fromLatin1(c.number));
        EXPECT_DOUBLE_EQ(object.sliceSortValue(), c.expected) << c.number;
    }
}

TEST(DicomObject, StoredValueRange)
{
    // Twelve signed bits span -2^11 to 2^11 - 1, and twelve unsigned bits 0 to 2^12 - 1 = 4095.
    // Widths of 0 and 40 bits are refused, and the limits in refused rows are not compared.
    struct Case {
        bool loaded;
        int bits, representation;
        bool ok;
        qint32 minimum, maximum;
    } cases[] = {
        {true, 12, 1, true, -2048, 2047},
        {true, 12, 0, true, 0, 4095},
        {true, 0, 0, false, 0, 0},
        {false, 12, 0, false, 0, 0},
        {true, 40, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        DicomObject object(QStringLiteral("1"), DicomObjectImage);
        DcmImageInfo info;
        info.bitsStored = quint16(c.bits);
        info.pixelRepresentation = c.representation;
        object.setImageInfo(info, c.loaded);
        qint32 lo = 1;
        qint32 hi = 1;
        EXPECT_EQ(object.storedValueRange(lo, hi), c.ok) << c.bits;
        if (c.ok) {
            EXPECT_EQ(lo, c.minimum);
            EXPECT_EQ(hi, c.maximum);
        }
    }
}

TEST(DicomObject, ParallelFrames)
{
    DicomObject a(QStringLiteral("a"), DicomObjectImage);
    DicomObject b(QStringLiteral("b"), DicomObjectImage);
    DcmImageInfo ia = axialInfo();
    DcmImageInfo ib = axialInfo();
    // Flipping the column vector turns the normal to -z. Planes facing opposite ways still count
    // as parallel once both objects are loaded.
    ib.orientation.column[1] = -1; // opposite normal
    a.setImageInfo(ia, true);
    b.setImageInfo(ib, false);
    EXPECT_FALSE(a.isParallelTo(b, 0, 0));
    b.setImageInfoLoaded(true);
    EXPECT_TRUE(a.isParallelTo(b, 0, 0));
    ib.orientation.column[1] = 0;
    // Row x with column z gives a normal along -y, at right angles to the axial one.
    ib.orientation.column[2] = 1; // coronal
    b.setImageInfo(ib, true);
    EXPECT_FALSE(a.isParallelTo(b, 0, 0));
}
