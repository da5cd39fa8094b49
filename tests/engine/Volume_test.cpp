/*
 * Checks the volume record itself: its setters, the mapping between pixel values and stored 16-bit
 * samples, the bricked layout, the voxel matrix and reading or writing whole volumes. Setters
 * validate first, and a refused call leaves the record as it was. Size, spacing and value range
 * can be read back at once, while the voxel matrix and voxel access need an attached device.
 * Slices are then appended in order before the voxels are read back.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

TEST(Volume, NewRecordAndSetters)
{
    VolumePtr v(volumeCreate());
    ASSERT_TRUE(v);
    // -1 stands for no device, both before attaching and for a null volume.
    EXPECT_EQ(volumeGetDevice(v.get()), -1);
    EXPECT_EQ(volumeGetDevice(nullptr), -1);
    EXPECT_EQ(volumeGetMinValue(v.get()), 0);
    EXPECT_EQ(volumeGetMaxValue(v.get()), 0x7fff);
    EXPECT_EQ(v->offset, 0);

    EXPECT_EQ(volumeSetGeometry(v.get(), 4, 5, 6, 0.5, 0.75, 2.0), EngineOk);
    EXPECT_EQ(volumeGetSize(v.get(), AxisY), 5);
    EXPECT_EQ(volumeGetSize(v.get(), 1314), -1);
    EXPECT_DOUBLE_EQ(volumeGetSpacing(v.get(), AxisZ), 2.0);
    EXPECT_DOUBLE_EQ(volumeGetSpacing(v.get(), 1314), -1);
    EXPECT_EQ(volumeSetSpacing(v.get(), 1314, 1.0), EngineInvalidArgument);
    EXPECT_EQ(volumeSetSpacing(v.get(), AxisZ, 0.0), EngineInvalidArgument);
    // Each tuple holds the three counts and the y spacing, with one of them out of range.
    for (auto bad : {std::make_tuple(0, 1, 1, 1.0), std::make_tuple(1, 1, 1, -1.0),
                     std::make_tuple(1, -2, 1, 1.0)}) {
        EXPECT_EQ(volumeSetGeometry(v.get(), std::get<0>(bad), std::get<1>(bad), std::get<2>(bad), 1,
                                    std::get<3>(bad), 1),
                  EngineInvalidArgument);
    }
    EXPECT_EQ(volumeGetSize(v.get(), AxisX), 4) << "a refused geometry leaves the record";
    EXPECT_EQ(volumeSetSpacing(v.get(), AxisZ, 0.5), EngineOk);
    // The size follows the new spacing before any device is attached: 12 / 0.5 + 1 = 25.
    EXPECT_EQ(volumeGetSize(v.get(), AxisZ), int(std::floor(6 * 2.0 / 0.5)) + 1);
}

TEST(Volume, ValueRangeKeepsStoredValuesIn16Bits)
{
    // The maximum is cut to minimum + 65535 - offset, the last value that still fits 16 bits once
    // stored: -1024 + 65535 - 1 = 64510. A range of a single value is refused, and the default
    // maximum stays.
    struct Case {
        uint16_t offset;
        int minimum, maximum;
        EngineStatus status;
        int expectedMax;
    } cases[] = {
        {1, -1024, 70000, EngineOk, 64510},
        {1, 5, 5, EngineInvalidArgument, 0x7fff},
        {1, 5, 6, EngineOk, 6},
        {0, 0, 65535, EngineOk, 65535},
        // The span of two 32-bit values overflows 32 bits; it is taken in 64.
        {1, INT32_MIN, INT32_MAX, EngineOk, INT32_MIN + 65534},
    };
    for (const Case &c : cases) {
        VolumePtr v(volumeCreate());
        volumeSetValueOffset(v.get(), c.offset);
        EXPECT_EQ(volumeSetValueRange(v.get(), c.minimum, c.maximum), c.status);
        EXPECT_EQ(volumeGetMaxValue(v.get()), c.expectedMax) << c.minimum << " " << c.maximum;
        EXPECT_LE(int64_t(v->offset) + v->maximum - v->minimum, 65535);
    }
    VolumePtr v(volumeCreate());
    volumeSetValueRange(v.get(), 0, 65535);
    // Raising the offset afterwards cuts the maximum again, to 65535 - 10.
    volumeSetValueOffset(v.get(), 10);
    EXPECT_EQ(volumeGetMaxValue(v.get()), 65525);
}

TEST(Volume, ValueMappingBothWays)
{
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    volumeSetValueRange(v.get(), -1024, 3071);
    // Values are clamped to the range, then stored as value - minimum + offset: 0 becomes 1024 + 1
    // = 1025, and 5000 is cut to 3071 and becomes 4096.
    const int16_t in[] = {-2000, -1024, 0, 3071, 5000};
    uint16_t stored[5];
    ASSERT_EQ(volumePixelsToStored(v.get(), stored, in, PixelInt16, 5), EngineOk);
    EXPECT_EQ(stored[0], 1);
    EXPECT_EQ(stored[1], 1);
    EXPECT_EQ(stored[2], 1025);
    EXPECT_EQ(stored[3], 4096);
    EXPECT_EQ(stored[4], 4096);
    const uint16_t back[] = {0, 1, 1025, 4096};
    int16_t out[4];
    ASSERT_EQ(volumeStoredToPixels(v.get(), out, PixelInt16, back, 4), EngineOk);
    EXPECT_EQ(out[0], -1024) << "stored 0 reads as the minimum";
    EXPECT_EQ(out[1], -1024);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 3071);
    uint8_t low[1];
    ASSERT_EQ(volumeStoredToPixels(v.get(), low, PixelInt8, back + 3, 1), EngineOk);
    EXPECT_EQ(low[0], uint8_t(3071 & 0xff)) << "8-bit read-back keeps the low bits";
    EXPECT_EQ(volumeStoredToPixels(v.get(), out, Pixel4Byte, back, 4), EngineInvalidArgument);
    EXPECT_EQ(volumePixelsToStored(v.get(), stored, in, 100, 5), EngineInvalidArgument);
}

TEST(Volume, BrickOffsetsAndGuards)
{
    // Each side is one sample longer than a brick of 5 by 9 by 17, so the last index on each axis
    // starts a second brick.
    std::vector<uint16_t> values(6 * 10 * 18, 7);
    VolumePtr v = makeVolume(6, 10, 18, values);
    ASSERT_TRUE(v);
    // Offsets are in bytes: a brick is 765 samples of 16 bits, or 1530 bytes. Two bricks along x
    // put the next row of bricks at 3060, and two such rows put the next layer at 6120.
    EXPECT_EQ(v->offsetX[5], 1530);
    EXPECT_EQ(v->offsetY[9], 3060);
    EXPECT_EQ(v->offsetZ[17], 6120);
    EXPECT_EQ(v->offsetX[4], 8);
    EXPECT_EQ(v->offsetY[1], 10);
    EXPECT_EQ(v->offsetZ[1], 90);
    // Three guard entries on each side repeat the edge offset, so a lookup slightly outside still
    // lands on an edge sample. The arrays must therefore accept negative indices.
    for (int g = 1; g <= 3; ++g) {
        EXPECT_EQ(v->offsetX[-g], 0);
        EXPECT_EQ(v->offsetX[5 + g], v->offsetX[5]);
        EXPECT_EQ(v->offsetY[9 + g], v->offsetY[9]);
        EXPECT_EQ(v->offsetZ[17 + g], v->offsetZ[17]);
    }
    // One mask word covers a row of 6 voxels, and 10 * 18 rows give 180 words.
    EXPECT_EQ(v->maskRowWords, 1);
    EXPECT_EQ(v->maskWordCount, 180);
    EXPECT_EQ(v->brickX * v->brickY * v->brickZ, 765);
}

TEST(Volume, VoxelMatrixCentresTheLongestSideOnOneUnit)
{
    VolumePtr v(volumeCreate());
    volumeSetGeometry(v.get(), 101, 51, 11, 1, 1, 2);
    Matrix4x4d m;
    EXPECT_EQ(volumeGetVoxelMatrix(v.get(), &m), EngineNothingToDo) << "no extent before attaching";
    ASSERT_EQ(volumeAttachDevice(v.get(), 0, 0), EngineOk);
    EXPECT_DOUBLE_EQ(v->extent, 100);
    EXPECT_DOUBLE_EQ(v->unit, 1);
    ASSERT_EQ(volumeGetVoxelMatrix(v.get(), &m), EngineOk);
    // Each scale is spacing over the extent of 100, so z gets 2 / 100 = 0.02. The last column
    // moves the centre to the origin: z is 10 * 2 = 20 long, half of which is 10 / 100 = 0.1.
    const double expected[16] = {0.01, 0, 0, -0.5, 0, 0.01, 0, -0.25, 0, 0, 0.02, -0.1, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.data()[i], expected[i], 1e-12) << i;
}

TEST(Volume, EveryFormatReadsBackAsWritten)
{
    const int nx = 7, ny = 11, nz = 19;
    std::mt19937 random(5);
    // Offset 1 leaves room for 65535 distinct values, so the 16-bit ranges stop one short of their
    // type's maximum. A full range would be cut and its top value would not read back.
    struct Case {
        int format;
        int minimum, maximum;
    } cases[] = {{PixelInt8, -128, 127}, {PixelUInt8, 0, 255}, {PixelInt16, -32768, 32766},
                 {PixelUInt16, 0, 65534}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        VolumePtr v(volumeCreate());
        volumeSetValueOffset(v.get(), 1);
        volumeSetGeometry(v.get(), nx, ny, nz, 1, 1, 1);
        volumeSetValueRange(v.get(), c.minimum, c.maximum);
        const int size = pixelFormatIntegerSize(c.format);
        std::vector<uint8_t> data(size_t(nx * ny * nz * size));
        std::uniform_int_distribution<int> value(c.minimum, c.maximum);
        for (int i = 0; i < nx * ny * nz; ++i) {
            const int x = value(random);
            if (size == 1)
                data[size_t(i)] = uint8_t(x);
            else
                reinterpret_cast<uint16_t *>(data.data())[i] = uint16_t(x);
        }
        std::vector<uint8_t> out(data.size());
        EXPECT_EQ(volumeReadVoxels(v.get(), out.data(), c.format), EngineNothingToDo)
            << "a volume never attached has nothing to read";
        ASSERT_EQ(volumeAttachDevice(v.get(), 0, 0), EngineOk);
        for (int z = 0; z < nz; ++z)
            ASSERT_EQ(volumeAppendSlice(v.get(), data.data() + size_t(z * nx * ny * size), c.format),
                      EngineOk);
        ASSERT_EQ(volumeReadVoxels(v.get(), out.data(), c.format), EngineOk);
        EXPECT_EQ(out, data);
        // Writing changes what reads back.
        std::vector<uint8_t> other(data.rbegin(), data.rend());
        // Reversing the bytes also flips each 16-bit sample, so the pairs are swapped back.
        // Otherwise -129, or 0xff7f, would turn into 32767, which lies outside the range and would
        // be clamped.
        if (size == 2)
            for (size_t i = 0; i + 1 < other.size(); i += 2)
                std::swap(other[i], other[i + 1]);
        ASSERT_EQ(volumeWriteVoxels(v.get(), other.data(), c.format), EngineOk);
        ASSERT_EQ(volumeReadVoxels(v.get(), out.data(), c.format), EngineOk);
        EXPECT_EQ(out, other);
        EXPECT_EQ(volumeReadVoxels(v.get(), out.data(), Pixel4Byte), EngineInvalidArgument);
    }
}

TEST(Volume, SliceGapsAreChecked)
{
    VolumePtr v(volumeCreate());
    const double good[] = {1, 1, 2};
    ASSERT_EQ(volumeSetGeometryWithSliceGaps(v.get(), 4, 4, 4, 1, 1, good), EngineOk);
    // -1 marks a z axis without a uniform spacing.
    EXPECT_DOUBLE_EQ(v->spacingZ, -1);
    EXPECT_DOUBLE_EQ(v->sourceSpacingZ, -1);
    const double nan = std::nan("");
    const double bad[][3] = {{1, nan, 1}, {1, -1, 1}, {1, 1, 1.0 / 0.0}};
    for (const auto &gaps : bad) {
        EXPECT_EQ(volumeSetGeometryWithSliceGaps(v.get(), 5, 5, 4, 1, 1, gaps), EngineInvalidArgument);
        EXPECT_EQ(v->countX, 4) << "a refused geometry leaves the record unchanged";
        // The 2 comes from the accepted gaps, so the refused call has not overwritten them.
        EXPECT_DOUBLE_EQ(v->sliceGaps[2], 2);
    }
    EXPECT_EQ(volumeSetGeometryWithSliceGaps(v.get(), 4, 4, 4, 0, 1, good), EngineInvalidArgument);
    // Gaps but no z spacing: there is no output grid to build.
    EXPECT_EQ(volumeAttachDevice(v.get(), 0, 0), EngineInvalidArgument);
    // A uniform geometry replaces the gaps, which are then dropped.
    EXPECT_EQ(volumeSetGeometry(v.get(), 4, 4, 4, 1, 1, 1), EngineOk);
    EXPECT_EQ(v->sliceGaps, nullptr);
}
