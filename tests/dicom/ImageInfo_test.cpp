/*
 * Tests the geometry and pixel arithmetic of image and frame records by filling their fields
 * directly, without tags or files. The image record builds on the frame record for its image-level
 * values and adds a list of frames. Frame positions and the default window can be worked out
 * without that list, while uniform spacing is measured across its entries. Input that allows no
 * answer is reported through a false result, -1, an empty size or coordinates that are not
 * numbers, so the tables mix such input with ordinary cases.
 */
#include "dicom/DcmImageInfo.h"
#include "presets/RescaleSlopeIntercept.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Sets just the two non-zero cosines and relies on a new orientation holding zeros elsewhere. The
// normal is (1,0,0) x (0,1,0) = (0,0,1).
DcmImageOrientation axial()
{
    DcmImageOrientation o;
    o.row[0] = 1.0;
    o.column[1] = 1.0;
    return o;
}

// With the axial orientation z alone gives the place along the normal, so tests can describe a
// stack by its z values.
DcmImageFrameInfo frameAt(double z, const DcmImageOrientation &o = axial())
{
    DcmImageFrameInfo f;
    f.orientation = o;
    f.position[2] = z;
    return f;
}

} // namespace

TEST(DcmImageFrameInfo, DefaultRecord)
{
    DcmImageFrameInfo f;
    EXPECT_FALSE(f.isValid());
    // A negative thickness marks a value that has not been set.
    EXPECT_EQ(f.sliceThickness, -1.0f);
    EXPECT_EQ(f.rescaleSlope(), 1.0f);
    EXPECT_EQ(f.rescaleIntercept(), 0.0f);
    EXPECT_EQ(f.windowWidth, 0.0f);
    EXPECT_EQ(f.pixelSpacing, QPointF(0, 0));
    // A record without valid geometry must not return a believable point. The test goes through
    // isnan because NaN does not compare equal to itself.
    const QVector3D p = f.imageToPatient(QVector3D(1, 2, 3));
    EXPECT_TRUE(std::isnan(p.x()) && std::isnan(p.y()) && std::isnan(p.z()));
}

TEST(DcmImageFrameInfo, RescaleTakenFromTheRecord)
{
    DcmImageFrameInfo frame;
    frame.setRescale(2.0f, -1000.0f);
    // The rescale object copies nothing from the image level here; the frame's own slope and
    // intercept are its whole input.
    const RescaleSlopeIntercept rescale(frame);
    EXPECT_DOUBLE_EQ(rescale.slope(), 2.0);
    EXPECT_DOUBLE_EQ(rescale.intercept(), -1000.0);
    // A frame without a stored slope rescales nothing, but keeps the intercept it holds.
    frame.setRescale(0.0f, -1000.0f);
    EXPECT_DOUBLE_EQ(RescaleSlopeIntercept(frame).slope(), 1.0);
    EXPECT_DOUBLE_EQ(RescaleSlopeIntercept(frame).intercept(), -1000.0);
}

TEST(DcmImageFrameInfo, OrientationValidity)
{
    // The first three cosines are the row direction, the last three the column direction. Valid
    // means both have length 1 and are not parallel, within a tolerance: the rounded 0.70710678
    // pair passes, while a length of 1.01 does not. Negative cosines are fine.
    struct Case {
        double cosines[6];
        bool valid;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0}, true},
        {{1, 0, 0, 1, 0, 0}, false}, // parallel: the cross product is 0
        {{0, 0, 0, 0, 0, 0}, false},
        {{0.70710678, 0.70710678, 0, -0.70710678, 0.70710678, 0}, true},
        {{1.01, 0, 0, 0, 1, 0}, false},
        {{0, 1, 0, 0, 0, -1}, true},
    };
    for (const Case &c : cases) {
        DcmImageOrientation o;
        std::copy(c.cosines, c.cosines + 3, o.row);
        std::copy(c.cosines + 3, c.cosines + 6, o.column);
        EXPECT_EQ(o.isValid(), c.valid) << c.cosines[0] << " " << c.cosines[3];
    }
}

TEST(DcmImageFrameInfo, SpacingAndSameOrientation)
{
    DcmImageFrameInfo f;
    // A zero means the spacing is unknown on that axis, so it does not count as the smaller one.
    f.pixelSpacing = QPointF(0, 0.7);
    EXPECT_DOUBLE_EQ(f.minPixelSpacing(), 0.7);
    f.pixelSpacing = QPointF(0, 0);
    // With no spacing on either axis the effective value is 1, which keeps it usable as a scale
    // factor.
    EXPECT_DOUBLE_EQ(f.effectivePixelSpacing(), 1.0);
    f.pixelSpacing = QPointF(0.6, 0.4);
    EXPECT_DOUBLE_EQ(f.minPixelSpacing(), 0.4);

    DcmImageFrameInfo a = frameAt(0);
    DcmImageFrameInfo b = frameAt(5);
    // The frames lie at different z values; position plays no part in this comparison.
    EXPECT_TRUE(a.hasSameOrientation(b));
    // Turns the row direction from x to z, still at right angles to the column, so the orientation
    // stays valid but differs.
    b.orientation.row[0] = 0.0;
    b.orientation.row[2] = 1.0;
    EXPECT_FALSE(a.hasSameOrientation(b));
}

TEST(DcmImageFrameInfo, ImageAndPatientCoordinatesAreInverse)
{
    DcmImageOrientation o;
    o.row[0] = 0.0;
    o.row[1] = 1.0; // sagittal-like: rows along y, columns along -z
    o.column[2] = -1.0;
    DcmImageFrameInfo f = frameAt(0, o);
    f.position[0] = -100;
    f.position[1] = 20;
    f.position[2] = 50;
    f.pixelSpacing = QPointF(0.5, 0.8);
    // The third coordinate is a depth along the normal, scaled like the other two: 10 x 0.5 = 5
    // along +y, 4 x 0.5 = 2 along -z, and 2 x 0.5 = 1 along -x.
    const QVector3D patient = f.imageToPatient(QVector3D(10, 4, 2));
    // Every axis uses the smaller spacing (0.5); normal = (0,1,0) x (0,0,-1) = (-1,0,0).
    EXPECT_FLOAT_EQ(patient.x(), -100 - 1.0f);
    EXPECT_FLOAT_EQ(patient.y(), 20 + 5.0f);
    EXPECT_FLOAT_EQ(patient.z(), 50 - 2.0f);
    // The way back has to use the same spacing on each axis, or the indices would not return. The
    // tolerance allows for single-precision vectors.
    const QVector3D back = f.patientToImage(patient);
    EXPECT_NEAR(back.x(), 10, 1e-4);
    EXPECT_NEAR(back.y(), 4, 1e-4);
    EXPECT_NEAR(back.z(), 2, 1e-4);
}

// Pixels are made square by enlarging the axis with the wider spacing, so neither side shrinks.
// For 300 x 200 at 0.25 and 0.75 the rows grow by 0.75 / 0.25 = 3 to 600. Without spacing the size
// stays as stored. A ratio that gives no usable size yields an empty QSize: 100 rows at 4096 to 1
// would need 409600.
TEST(DcmImageInfo, DisplaySize)
{
    struct Case {
        int columns, rows;
        QPointF spacing; // x between columns, y between rows
        QSize expected;
    } cases[] = {
        {256, 512, QPointF(1.0, 0.5), QSize(512, 512)}, // PixelSpacing "0.5\1.0"
        {512, 256, QPointF(0.5, 1.0), QSize(512, 512)},
        {512, 512, QPointF(0.7, 0.7), QSize(512, 512)},
        {512, 512, QPointF(0, 0), QSize(512, 512)},
        {300, 200, QPointF(0.25, 0.75), QSize(300, 600)},
        {100, 100, QPointF(1e-30, 1.0), QSize()},  // a ratio no image can have
        {100, 100, QPointF(-1.0, 0.5), QSize()},   // negative spacing from a broken header
        {100, 100, QPointF(1.0, 4096.0), QSize()}, // would need more than 2^16 rows
    };
    for (const Case &c : cases) {
        DcmImageInfo info;
        info.imageSize = QSize(c.columns, c.rows);
        info.DcmImageFrameInfo::pixelSpacing = c.spacing;
        EXPECT_EQ(info.displaySize(0), c.expected) << c.columns << "x" << c.rows << " " << c.spacing.x();
    }
}

TEST(DcmImageInfo, FrameByteCountsIn64Bits)
{
    DcmImageInfo info;
    info.imageSize = QSize(65535, 65535);
    info.samplesPerPixel = 3;
    info.bitsAllocated = 16;
    EXPECT_EQ(info.storedFrameBytes(), -1); // 25 GB per frame is refused, not wrapped
    info.samplesPerPixel = 65535;
    info.bitsAllocated = 65535; // the largest header: its bit count does not fit 64 bits
    EXPECT_EQ(info.storedFrameBytes(), -1);
    info.bitsAllocated = 16;
    info.imageSize = QSize(512, 512);
    info.samplesPerPixel = 1;
    EXPECT_EQ(info.storedFrameBytes(), 512 * 512 * 2);
    info.bitsAllocated = 1;
    info.imageSize = QSize(3, 3);
    // Nine one-bit pixels need 9 bits, rounded up to 2 whole bytes.
    EXPECT_EQ(info.storedFrameBytes(), 2);
    info.samplesPerPixel = 0;
    // A frame with no samples is an error, not a frame of 0 bytes.
    EXPECT_EQ(info.storedFrameBytes(), -1);
}

// Without frame records the position is extrapolated from the image's own, with the slice
// thickness as the step. Frame numbers start at 0, so frame 0 lies at the image position, and
// later frames move against the normal.
TEST(DcmImageInfo, FramePositionWithoutFrameRecords)
{
    DcmImageInfo info;
    info.orientation = axial();
    info.position[0] = 1;
    info.position[1] = 2;
    info.position[2] = 3;
    info.sliceThickness = 2.0f;
    double p[3];
    info.framePosition(3, p);
    EXPECT_DOUBLE_EQ(p[0], 1);
    EXPECT_DOUBLE_EQ(p[1], 2);
    EXPECT_DOUBLE_EQ(p[2], 3 - 6); // position - 3 x 2 x normal
    info.framePosition(0, p);
    EXPECT_DOUBLE_EQ(p[2], 3);
}

// Spacing is the signed step along the normal, and every step has to agree with it: 0, 1, 2.01 is
// already uneven. A comparison with NaN is false, so the check must reject a position that is not
// a number instead of finding no difference. A single frame has no step at all.
TEST(DcmImageInfo, UniformFrameSpacing)
{
    struct Case {
        std::vector<double> z;
        bool uniform;
        double spacing;
    } cases[] = {
        {{0, 1, 2}, true, 1},
        {{0, 1, 2.01}, false, 0},
        {{0, -1, -2}, true, -1},
        {{0, -1, -2.5}, false, 0}, // a negative first step must not hide an uneven one
        {{0, 0, 0}, false, 0},     // no step to divide by
        {{0, 0, 1}, false, 0},
        {{0, 1, std::nan("")}, false, 0}, // a later position that is not a number
        {{5}, false, 0},
    };
    for (const Case &c : cases) {
        DcmImageInfo info;
        info.orientation = axial();
        for (double z : c.z)
            info.frames.append(frameAt(z));
        // An unlikely start value, so a result that was never written cannot pass for a spacing.
        double spacing = 12345;
        EXPECT_EQ(info.uniformFrameSpacing(spacing), c.uniform) << c.z.back();
        if (c.uniform) {
            EXPECT_NEAR(spacing, c.spacing, 1e-6);
        }
    }

    // Two valid frames whose normals differ, (0,0,1) and (0,-1,0), share no axis along which a
    // distance could be measured.
    DcmImageInfo tilted;
    tilted.orientation = axial();
    tilted.frames.append(frameAt(0));
    DcmImageOrientation other;
    other.row[0] = 1.0;
    other.column[2] = 1.0;
    tilted.frames.append(frameAt(1, other));
    double spacing = 0;
    EXPECT_FALSE(tilted.uniformFrameSpacing(spacing));
}

// Sources are tried in turn: windows of the frames, then smallest and largest pixel value, then
// the full stored range. Two frame windows are merged: 40 with 400 covers -160 to 240, 50 with 350
// covers -125 to 225, so the union has center 40 and width 240 + 160 + 1 = 401.
TEST(DcmImageInfo, DefaultWindow)
{
    struct Window {
        float center, width, slope, intercept;
    };
    // With slope 0 the intercept is ignored: signed 8-bit values run from -128 to 127, giving -0.5
    // and 256, not shifted by 5. A bit count of 200 is treated as 32, so the width is 2^32 and the
    // center 2^31 in single precision.
    struct Case {
        const char *name;
        int bitsStored, pixelRepresentation;
        float slope, intercept;
        qint32 smallest, largest;
        std::vector<Window> frameWindows;
        float center, width;
    } cases[] = {
        {"12-bit CT", 12, 0, 1, -1024, 0, 0, {}, 1023.5f, 4096},
        {"two frame windows", 12, 0, 1, 0, 0, 0, {{40, 400, 1, 0}, {50, 350, 1, 0}}, 40, 401},
        {"smallest and largest", 16, 1, 0, 0, -100, 300, {}, 100, 401},
        {"signed without slope", 8, 1, 0, 5, 0, 0, {}, -0.5f, 256},
        {"frame slope decides", 12, 0, 0, 0, 0, 0, {{100, 200, 2, -10}}, 100, 201},
        {"absurd bit count", 200, 0, 1, 0, 0, 0, {}, 2147483648.0f, 4294967296.0f},
    };
    for (const Case &c : cases) {
        DcmImageInfo info;
        info.bitsStored = quint16(c.bitsStored);
        info.pixelRepresentation = c.pixelRepresentation;
        info.slope = c.slope;
        info.intercept = c.intercept;
        info.smallestPixelValue = c.smallest;
        info.largestPixelValue = c.largest;
        for (const Window &w : c.frameWindows) {
            DcmImageFrameInfo f;
            f.windowCenter = w.center;
            f.windowWidth = w.width;
            // The frame window is already in output units. Slope 2 and intercept -10 do not move
            // it: 100 with 200 covers 0 to 200, hence center 100 and width 201.
            f.setRescale(w.slope, w.intercept);
            info.frames.append(f);
        }
        float center = 0;
        float width = 0;
        info.defaultWindow(center, width);
        EXPECT_FLOAT_EQ(center, c.center) << c.name;
        EXPECT_FLOAT_EQ(width, c.width) << c.name;
    }
}

// The limits must fit a signed 32-bit integer. Twelve signed bits give -2048 to 2047, and 31
// unsigned bits just reach the maximum, but 32 unsigned bits would need 4294967295 and are
// refused. Bit counts of 0 and 65535 are refused as well, before they could be used as a shift.
TEST(DcmImageInfo, StoredRange)
{
    struct Case {
        int bits;
        bool isSigned;
        bool ok;
        qint32 minimum, maximum;
    } cases[] = {
        {12, true, true, -2048, 2047},
        {12, false, true, 0, 4095},
        {1, false, true, 0, 1},
        {32, true, true, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()},
        {31, false, true, 0, std::numeric_limits<qint32>::max()},
        {32, false, false, 0, 0},
        {0, false, false, 0, 0},
        {65535, true, false, 0, 0},
    };
    for (const Case &c : cases) {
        qint32 lo = 0;
        qint32 hi = 0;
        EXPECT_EQ(DcmImageInfo::storedRange(c.bits, c.isSigned, lo, hi), c.ok) << c.bits;
        // The limits have a meaning just when the call succeeds, so a refused case does not look
        // at them.
        if (c.ok) {
            EXPECT_EQ(lo, c.minimum) << c.bits;
            EXPECT_EQ(hi, c.maximum) << c.bits;
        }
    }
}
