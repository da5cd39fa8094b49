#include "volumeview/VolumeModel.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using Format = VolumeModel::PixelFormat;

TEST(VolumeModel, SliceInTheModelsRescaleIsPassedThroughUnchanged)
{
    const uint16_t values[4] = {1, 2, 3, 4};
    QByteArray buffer;
    const RescaleSlopeIntercept same(2.0, -1024.0);
    EXPECT_EQ(VolumeModel::convertSlice(Format::FormatUInt16, same, same, values, 4, buffer), values);
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(VolumeModel, ConvertedValuesAreRoundedHalfUpAndClampedToTheFormat)
{
    struct Case {
        int format;
        RescaleSlopeIntercept frame;
        RescaleSlopeIntercept model;
        int input;
        int expected;
    };
    const Case cases[] = {
        {Format::FormatUInt16, {2.0, 0.0}, {1.0, 0.0}, 32768, 65535},  // 65,536 stores 65,535
        {Format::FormatUInt16, {1.0, 1.0}, {1.0, 0.0}, 65535, 65535},
        {Format::FormatInt8, {1.0, -1.0}, {1.0, 0.0}, -128, -128},     // -129 stores -128
        {Format::FormatInt8, {2.5, 0.0}, {1.0, 0.0}, 1, 3},            // 2.5 gives 3
        {Format::FormatInt8, {2.5, 0.0}, {1.0, 0.0}, -1, -2},          // -2.5 gives -2
        {Format::FormatInt16, {1.0, -1024.0}, {2.0, -2048.0}, 100, 562},
        {Format::FormatUInt8, {1.0, -10.0}, {1.0, 0.0}, 5, 0},
        {Format::FormatInt16, {0.5, 0.0}, {1.0, 0.0}, 3, 2},           // 1.5 gives 2
    };
    for (const Case &c : cases) {
        QByteArray buffer;
        int result = 0;
        switch (c.format) {
        case Format::FormatInt8: {
            const int8_t v = int8_t(c.input);
            result = *static_cast<const int8_t *>(VolumeModel::convertSlice(c.format, c.frame, c.model, &v, 1, buffer));
            break;
        }
        case Format::FormatUInt8: {
            const uint8_t v = uint8_t(c.input);
            result = *static_cast<const uint8_t *>(VolumeModel::convertSlice(c.format, c.frame, c.model, &v, 1, buffer));
            break;
        }
        case Format::FormatInt16: {
            const int16_t v = int16_t(c.input);
            result = *static_cast<const int16_t *>(VolumeModel::convertSlice(c.format, c.frame, c.model, &v, 1, buffer));
            break;
        }
        default: {
            const uint16_t v = uint16_t(c.input);
            result = *static_cast<const uint16_t *>(VolumeModel::convertSlice(c.format, c.frame, c.model, &v, 1, buffer));
            break;
        }
        }
        EXPECT_EQ(result, c.expected) << c.format << " " << c.input;
        EXPECT_EQ(buffer.size(), VolumeModel::elementSize(c.format));
    }
}

TEST(VolumeModel, CommonRescaleHoldsEveryFramesRange)
{
    // Stored 0..65535 of frames with intercepts 0 and -1000 at slope 1.
    const RescaleSlopeIntercept r = VolumeModel::commonRescale(Format::FormatUInt16, {{1.0, 0.0}, {1.0, -1000.0}});
    EXPECT_NEAR(r.intercept(), -1000.0, 1e-3);
    EXPECT_NEAR(r.slope(), 66535.0 / 65535.0, 1e-6);
    const RescaleSlopeIntercept same = VolumeModel::commonRescale(Format::FormatInt16, {{2.0, 5.0}, {2.0, 5.0}});
    EXPECT_NEAR(same.slope(), 2.0, 1e-6);
    EXPECT_NEAR(same.intercept(), 5.0, 1e-3);
    EXPECT_TRUE(VolumeModel::commonRescale(Format::FormatInt16, {}).isIdentity());
}

TEST(VolumeModel, ReslicedCountsAreBoundedPerAxis)
{
    QSize counts;
    EXPECT_TRUE(VolumeModel::reslicedCounts(127.0, 64.004, 0.5, &counts));
    EXPECT_EQ(counts, QSize(254, 128)) << "a hundredth of a pixel over is rounding noise";
    EXPECT_TRUE(VolumeModel::reslicedCounts(127.0, 64.02, 0.5, &counts));
    EXPECT_EQ(counts, QSize(254, 129));
    EXPECT_TRUE(VolumeModel::reslicedCounts(1.0, 0.5, 1.0, &counts));
    EXPECT_EQ(counts, QSize(1, 1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double extent : {1e12, nan, inf, 65536.5, 0.0})
        EXPECT_FALSE(VolumeModel::reslicedCounts(extent, 10.0, 1.0, &counts)) << extent;
    EXPECT_FALSE(VolumeModel::reslicedCounts(512.0, 512.0, 1e-9, &counts));
    EXPECT_TRUE(VolumeModel::resampledDepthFits(300, 1.0, 299.0, 0.5));
    EXPECT_FALSE(VolumeModel::resampledDepthFits(3, 1.0, 2.0, 1e-9));
    EXPECT_FALSE(VolumeModel::resampledDepthFits(3, 1e12, 2e12, 1.0));
    EXPECT_FALSE(VolumeModel::resampledDepthFits(3, nan, 2.0, 1.0));
}

TEST(VolumeModel, RawHeaderLayout)
{
    const QByteArray h = VolumeModel::rawHeader(3, 4, 5, Format::FormatInt16, -1024, 3071, RescaleSlopeIntercept(0.5, -20.0));
    ASSERT_EQ(h.size(), 48);
    auto u32 = [&](int offset) { return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(h.constData()) + offset); };
    auto f64 = [&](int offset) {
        const quint64 bits = qFromLittleEndian<quint64>(reinterpret_cast<const uchar *>(h.constData()) + offset);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    };
    EXPECT_EQ(u32(0), 0u);
    EXPECT_EQ(u32(4), 3u);
    EXPECT_EQ(u32(8), 4u);
    EXPECT_EQ(u32(12), 5u);
    EXPECT_EQ(u32(16), 2u);
    EXPECT_EQ(u32(20), 1u);
    EXPECT_EQ(qint32(u32(24)), -1024);
    EXPECT_EQ(qint32(u32(28)), 3071);
    EXPECT_DOUBLE_EQ(f64(32), 0.5);
    EXPECT_DOUBLE_EQ(f64(40), -20.0);
    const QByteArray u8 = VolumeModel::rawHeader(1, 1, 1, Format::FormatUInt8, 0, 255, RescaleSlopeIntercept());
    EXPECT_EQ(qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(u8.constData()) + 16), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(u8.constData()) + 20), 0u);
}

TEST(VolumeModel, FormatTablesAndTexts)
{
    struct Case {
        int format;
        bool known;
        int smallest;
        int largest;
        int size;
    };
    const Case cases[] = {{101, true, -128, 127, 1}, {102, true, 0, 255, 1}, {103, true, -32768, 32767, 2},
                          {104, true, 0, 65535, 2}, {105, false, 0, 0, 0}, {0, false, 0, 0, 0}};
    for (const Case &c : cases) {
        int lo = 0;
        int hi = 0;
        EXPECT_EQ(VolumeModel::pixelFormatRange(c.format, lo, hi), c.known);
        if (c.known) {
            EXPECT_EQ(lo, c.smallest);
            EXPECT_EQ(hi, c.largest);
        }
        EXPECT_EQ(VolumeModel::elementSize(c.format), c.size);
    }
    EXPECT_EQ(VolumeModel::engineStatusText(0), "No error");
    EXPECT_EQ(VolumeModel::engineStatusText(3), "Out of memory");
    EXPECT_EQ(VolumeModel::engineStatusText(8), "No result");
    EXPECT_EQ(VolumeModel::engineStatusText(42), "Unkown error");
    EXPECT_EQ(VolumeModel::cacheNameSuffix(1), "");
    EXPECT_EQ(VolumeModel::cacheNameSuffix(2), "#mode=2");
}

} // namespace
