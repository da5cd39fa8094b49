/*
 * Checks the volume model from its static arithmetic up to whole models built from generated
 * series. The early tests cover rescaling, size limits, the raw header and format tables without a
 * series. Later ones build series from a plan of slice positions, make stacks and models of them
 * and compare geometry, slices and saved bytes. The cache tests share the process's single cache,
 * so they register the types first and depend on the pool limits they set. The last test compares
 * two ways of measuring a mask's volume with a direct count.
 */
#include "volumeview/VolumeModel.h"

#include "engine/VolumeEngine.h"
#include "foundation/CacheManager.h"
#include "mesh/MaskVolume.h"
#include "tests/volumeview/ModelTestSeries.h"
#include "volumeview/RenderDeviceManager.h"
#include "volumeview/SliceStack.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using zxtest::ModelSeries;
using zxtest::fillVolume;
using zxtest::planAt;
using Format = VolumeModel::PixelFormat;

TEST(VolumeModel, SliceInTheModelsRescaleIsPassedThroughUnchanged)
{
    const uint16_t values[4] = {1, 2, 3, 4};
    QByteArray buffer;
    const RescaleSlopeIntercept same(2.0, -1024.0);
    // Comparing pointers, not values, proves that nothing was copied; the empty buffer confirms
    // it.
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
    // The stored value becomes real through the frame's rescale, then stored again through the
    // model's. For 100 in the sixth case: (100 - 1024 + 2048) / 2 = 562. Halves go up, towards
    // plus infinity, so -2.5 gives -2 and not -3.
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
            // The input needs the exact element type, as the function reads raw memory by format.
            // The result is read while v still lives, because an unchanged slice comes back as a
            // pointer to the input.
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
        // A buffer of exactly one element shows that the value was converted and not passed
        // through.
        EXPECT_EQ(buffer.size(), VolumeModel::elementSize(c.format));
    }
}

TEST(VolumeModel, CommonRescaleHoldsEveryFramesRange)
{
    // Stored 0..65535 of frames with intercepts 0 and -1000 at slope 1.
    const RescaleSlopeIntercept r = VolumeModel::commonRescale(Format::FormatUInt16, {{1.0, 0.0}, {1.0, -1000.0}});
    // The real values span -1000 to 65535, which is 66535 units spread over 65535 stored steps, so
    // the slope is slightly above 1.
    EXPECT_NEAR(r.intercept(), -1000.0, 1e-3);
    EXPECT_NEAR(r.slope(), 66535.0 / 65535.0, 1e-6);
    const RescaleSlopeIntercept same = VolumeModel::commonRescale(Format::FormatInt16, {{2.0, 5.0}, {2.0, 5.0}});
    EXPECT_NEAR(same.slope(), 2.0, 1e-6);
    EXPECT_NEAR(same.intercept(), 5.0, 1e-3);
    // With no frames there is no range to hold, and the result is the identity.
    EXPECT_TRUE(VolumeModel::commonRescale(Format::FormatInt16, {}).isIdentity());
}

TEST(VolumeModel, ReslicedCountsAreBoundedPerAxis)
{
    QSize counts;
    // 64.004 / 0.5 = 128.008 still counts as 128 pixels, while 64.02 / 0.5 = 128.04 needs a 129th.
    // An extent of half a pixel still gives one.
    EXPECT_TRUE(VolumeModel::reslicedCounts(127.0, 64.004, 0.5, &counts));
    EXPECT_EQ(counts, QSize(254, 128)) << "a hundredth of a pixel over is rounding noise";
    EXPECT_TRUE(VolumeModel::reslicedCounts(127.0, 64.02, 0.5, &counts));
    EXPECT_EQ(counts, QSize(254, 129));
    EXPECT_TRUE(VolumeModel::reslicedCounts(1.0, 0.5, 1.0, &counts));
    EXPECT_EQ(counts, QSize(1, 1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN fails every ordinary comparison, so a plain check against an upper limit would not be
    // enough to refuse it.
    for (double extent : {1e12, nan, inf, 65536.5, 0.0})
        EXPECT_FALSE(VolumeModel::reslicedCounts(extent, 10.0, 1.0, &counts)) << extent;
    // 512 / 1e-9 is 5.12e11 pixels, far beyond what an int can hold, though both extents are
    // ordinary.
    EXPECT_FALSE(VolumeModel::reslicedCounts(512.0, 512.0, 1e-9, &counts));
    // 300 slices 1 mm apart span 299 mm and fit at 0.5 mm. The refused calls have too fine a
    // spacing, too large a depth or a NaN gap.
    EXPECT_TRUE(VolumeModel::resampledDepthFits(300, 1.0, 299.0, 0.5));
    EXPECT_FALSE(VolumeModel::resampledDepthFits(3, 1.0, 2.0, 1e-9));
    EXPECT_FALSE(VolumeModel::resampledDepthFits(3, 1e12, 2e12, 1.0));
    EXPECT_FALSE(VolumeModel::resampledDepthFits(3, nan, 2.0, 1.0));
}

TEST(VolumeModel, RawHeaderLayout)
{
    const QByteArray h = VolumeModel::rawHeader(3, 4, 5, Format::FormatInt16, -1024, 3071, RescaleSlopeIntercept(0.5, -20.0));
    // Eight 32-bit fields take bytes 0 to 31, and two doubles follow at 32 and 40.
    ASSERT_EQ(h.size(), 48);
    auto u32 = [&](int offset) { return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(h.constData()) + offset); };
    auto f64 = [&](int offset) {
        // The bits are read as an integer first, which settles the byte order, and are then copied
        // into a double without an aliasing cast.
        const quint64 bits = qFromLittleEndian<quint64>(reinterpret_cast<const uchar *>(h.constData()) + offset);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    };
    EXPECT_EQ(u32(0), 0u);
    EXPECT_EQ(u32(4), 3u);
    EXPECT_EQ(u32(8), 4u);
    EXPECT_EQ(u32(12), 5u);
    // Bytes 16 and 20 hold the element size and a sign flag: 2 and 1 for signed 16-bit, 1 and 0
    // for unsigned 8-bit.
    EXPECT_EQ(u32(16), 2u);
    EXPECT_EQ(u32(20), 1u);
    // The field is read unsigned, where -1024 appears as 4294966272; the cast brings the sign
    // back.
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
    // Codes 101 to 104 are the known formats. The neighbour 105 and 0 must be refused and have
    // element size 0, so a size of 0 marks an unknown format.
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
    // Mode 1 adds nothing to the cache name, while mode 2 gets its own suffix, which keeps the two
    // names apart.
    EXPECT_EQ(VolumeModel::cacheNameSuffix(1), "");
    EXPECT_EQ(VolumeModel::cacheNameSuffix(2), "#mode=2");
}

TEST(VolumeModel, StacksOfARealSeriesGiveTheirGapsAndSpacing)
{
    // Positions in decreasing order; the stack takes them from the lowest up.
    ModelSeries irregular(planAt({0.0, -1.0, -2.0, -3.0, -4.004, -6.004}));
    ASSERT_TRUE(irregular.ok);
    const SliceStack stack(irregular.get(), 0, 1);
    ASSERT_EQ(stack.count(), 6);
    EXPECT_FALSE(stack.isRegular());
    // From the lowest slice up the gaps are 2, 1.004, 1, 1, 1. The last four agree and average
    // 4.004 / 4 = 1.001.
    EXPECT_NEAR(stack.typicalSpacing(), 1.001, 1e-9);
    const QVector<double> gaps = stack.gaps();
    ASSERT_EQ(gaps.size(), 5);
    EXPECT_NEAR(gaps[0], 2.0, 1e-9);
    EXPECT_NEAR(gaps[1], 1.004, 1e-9);
    EXPECT_NEAR(stack.extent(), 6.004, 1e-9);
    EXPECT_NEAR(stack.frame(0).frameInfo.imagePosition()[2], -6.004, 1e-9) << "slice 0 is the stack's last frame";

    ModelSeries two(planAt({0.0, -2.0, -6.0}));
    ASSERT_TRUE(two.ok);
    EXPECT_NEAR(SliceStack(two.get(), 0, 1).typicalSpacing(), 3.0, 1e-9) << "two gaps: the mean gap";

    ModelSeries one(planAt({0.0}));
    ASSERT_TRUE(one.ok);
    // One frame has no gap, so the stack stays empty and the model below gets no volume.
    EXPECT_EQ(SliceStack(one.get(), 0, 1).count(), 0);
    const VolumeModel single(one.get(), 0, 1);
    EXPECT_FALSE(single.hasVolume());
}

TEST(VolumeModel, IrregularStacksKeepTheirGapsAndRegularOnesAreUniform)
{
    ModelSeries irregular(planAt({0.0, -1.0, -2.0, -3.0, -4.004, -6.004}));
    ModelSeries regular(planAt({0.0, -2.0, -4.0, -6.0}));
    ASSERT_TRUE(irregular.ok && regular.ok);
    const VolumeModel gapped(irregular.get(), 0, 1);
    const VolumeModel uniform(regular.get(), 0, 1);
    ASSERT_TRUE(gapped.hasVolume());
    ASSERT_TRUE(uniform.hasVolume());
    // The volume carries a gap table only for the irregular stack; a null pointer means evenly
    // spaced slices.
    EXPECT_NE(gapped.volume()->sliceGaps, nullptr);
    EXPECT_EQ(uniform.volume()->sliceGaps, nullptr);

    // Counts: the resliced 8 x 8 by the z count at the pixel spacing; cubic voxels.
    int x = 0, y = 0, z = 0;
    // Pixel spacing is 1 mm and slices are 2 mm apart, so the stack is resampled in z to make the
    // voxels cubic. This is why z is larger than the four source slices.
    uniform.size(x, y, z);
    EXPECT_EQ(QSize(x, y), uniform.reslicedSize());
    EXPECT_EQ(uniform.reslicedSize(), QSize(8, 8));
    EXPECT_EQ(z, resampledCount(4, 2.0, 1.0)) << "the engine's count for four slices 2 mm apart at 1 mm";
    EXPECT_EQ(uniform.voxelSpacing(), QVector3D(1, 1, 1));
    EXPECT_DOUBLE_EQ(uniform.sliceSpacing(), 2.0);
    // Two bytes for each voxel of the unsigned 16-bit format.
    EXPECT_EQ(uniform.byteSize(), int64_t(8) * 8 * z * 2);
    EXPECT_EQ(uniform.unit(), "HU");
    EXPECT_EQ(uniform.pixelFormat(), VolumeModel::FormatUInt16);
    EXPECT_EQ(uniform.sliceSize(), QSize(8, 8));
    // Origin: the lowest slice's corner, the resampled slices centred on the stack's 6 mm.
    const double overhang = ((z - 1) * 1.0 - 6.0) / 2.0;
    // The resampled slices may span more than the stack's 6 mm, and the excess is shared by both
    // ends. With 8 slices the span is 7 mm, the overhang 0.5 and the origin -6.5.
    EXPECT_NEAR(uniform.origin()[2], -6.0 - overhang, 1e-9);
    EXPECT_NEAR(uniform.origin()[0], 0.0, 1e-9);
    const Matrix4x4d model = uniform.modelMatrix();
    // The top slice lies z - 1 mm above the origin, which ends one overhang above the first frame
    // at 0: -6.5 + 7 = 0.5 for 8 slices.
    EXPECT_NEAR(model.mapPoint(Vector3d(0, 0, z - 1)).z, overhang, 1e-9);
    EXPECT_NEAR(model.mapPoint(Vector3d(3, 0, 0)).x, 3.0, 1e-9);
    Matrix4x4d inverse;
    // Here 0 reports success, not false.
    EXPECT_EQ(uniform.inverseModelMatrix(inverse), 0);

    // The same kind of series with another modality must not claim Hounsfield units.
    zxtest::VolumeSeriesPlan mr = planAt({0.0, -1.0, -2.0});
    mr.modality = "MR";
    ModelSeries notCt(mr);
    ASSERT_TRUE(notCt.ok);
    EXPECT_EQ(VolumeModel(notCt.get(), 0, 1).unit(), "");
}

TEST(VolumeModel, RescaledSliceOfARealSeries)
{
    zxtest::VolumeSeriesPlan plan = planAt({0.0, -1.0, -2.0});
    // Only file slice 2, the lowest one, gets slope 2, so a single model needs both the unchanged
    // and the converted path.
    plan.rescale = [](int slice) { return slice == 2 ? qMakePair(2.0, -1024.0) : qMakePair(1.0, -1024.0); };
    ModelSeries s(plan);
    ASSERT_TRUE(s.ok);
    const VolumeModel model(s.get(), 0, 1);
    ASSERT_TRUE(model.hasVolume());
    // Slices of slope 1 and 2 with intercept -1024 over 0..65535: slope 2 holds them all.
    EXPECT_NEAR(model.rescale().slope(), 2.0, 1e-6);
    // Slope 2 reaches from -1024 to 130046 and so takes in the slope 1 range, -1024 to 64511. The
    // common rescale is therefore the lowest slice's own.
    EXPECT_NEAR(model.rescale().intercept(), -1024.0, 1e-3);
    const SliceStack stack(s.get(), 0, 1);
    ASSERT_EQ(stack.count(), 3);
    // 64 values fill one 8 x 8 slice.
    std::vector<uint16_t> values(64, 100);
    QByteArray buffer;
    // Slice 0 is the lowest frame (slice index 2 of the files, slope 2): passed through.
    EXPECT_EQ(model.rescaledSlice(stack, 0, values.data(), buffer), values.data());
    // Stack slice 2 is the first file, of slope 1. Its stored 100 means -924, which at slope 2 is
    // stored as (-924 + 1024) / 2 = 50.
    const auto *converted = static_cast<const uint16_t *>(model.rescaledSlice(stack, 2, values.data(), buffer));
    // A different pointer is required before the values are read, or the check below would look at
    // the input again.
    ASSERT_NE(converted, values.data());
    EXPECT_EQ(converted[0], 50);
    EXPECT_EQ(buffer.size(), 64 * 2);
}

TEST(VolumeModel, HostileGeometryGivesAModelWithoutAVolume)
{
    zxtest::VolumeSeriesPlan tiny = planAt({0.0, -1.0, -2.0});
    // Cubic voxels this small would need about 2e9 slices for the 2 mm stack.
    tiny.pixelSpacing = 1e-9;
    ModelSeries tinySpacing(tiny);
    ASSERT_TRUE(tinySpacing.ok);
    EXPECT_FALSE(VolumeModel(tinySpacing.get(), 0, 1).hasVolume());

    zxtest::VolumeSeriesPlan far = planAt({0.0, -1.0, -2.0});
    // The middle slice lies 1e12 mm to the side while the z steps stay regular, so the depth alone
    // would not reveal it.
    far.offset = [](int slice) { return QPointF(slice == 1 ? 1e12 : 0.0, 0.0); };
    ModelSeries farApart(far);
    ASSERT_TRUE(farApart.ok);
    EXPECT_FALSE(VolumeModel(farApart.get(), 0, 1).hasVolume());

    // These steps are perfectly even, but a depth of 1e12 mm is too much at 1 mm voxels.
    zxtest::VolumeSeriesPlan deep = planAt({0.0, -5e11, -1e12});
    ModelSeries deepStack(deep);
    ASSERT_TRUE(deepStack.ok);
    EXPECT_FALSE(VolumeModel(deepStack.get(), 0, 1).hasVolume());
}

TEST(VolumeModel, SaveRawWritesTheDumpAndReportsAFullDisk)
{
    ASSERT_TRUE(zxtest::ensureFrameCache());
    ModelSeries s(planAt({0.0, -1.0, -2.0}));
    ASSERT_TRUE(s.ok);
    VolumeModel model(s.get(), 0, 1);
    ASSERT_TRUE(model.hasVolume());
    // The volume must be filled before saving, as the voxel checks below compare real slice
    // contents.
    ASSERT_TRUE(fillVolume(model, s.get()));
    // On Linux this device opens normally and fails on writing for lack of space, so success must
    // depend on the writes and not just on opening. The next path fails earlier, as its folder
    // does not exist.
    EXPECT_FALSE(model.saveRaw("/dev/full"));
    EXPECT_FALSE(model.saveRaw(s.dir.filePath("missing/dump.raw")));

    const QString path = s.dir.filePath("dump.raw");
    ASSERT_TRUE(model.saveRaw(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The dump keeps the 48-byte header and then 8 x 8 x 3 voxels of 2 bytes: 48 + 384 = 432.
    ASSERT_EQ(bytes.size(), 48 + 8 * 8 * 3 * 2);
    auto u32 = [&](int offset) { return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData()) + offset); };
    EXPECT_EQ(u32(4), 8u);
    EXPECT_EQ(u32(8), 8u);
    EXPECT_EQ(u32(12), 3u);
    EXPECT_EQ(u32(16), 2u);
    EXPECT_EQ(u32(20), 0u);
    // Voxel (x, y) of z 0 is the lowest file's (slice 2) stored value.
    auto voxel = [&](int x, int y, int z) {
        return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(bytes.constData()) + 48 + 2 * ((z * 8 + y) * 8 + x));
    };
    // x runs fastest, then y, then z. Voxel (3, 2, 0) is element 19, at byte 48 + 38 = 86. The
    // dump starts with the lowest slice, so z 0 matches file slice 2 and z 2 matches file slice 0.
    EXPECT_EQ(voxel(3, 2, 0), s.plan.value(3, 2, 2));
    EXPECT_EQ(voxel(5, 7, 2), s.plan.value(5, 7, 0));
}

// The expected values hold where the CPU is the one render device; with a second device the counts
// and indexes would differ.
TEST(VolumeModel, RenderDevicesWithTheCpuAlone)
{
    EXPECT_EQ(deviceGetCount(), 1);
    EXPECT_EQ(RenderDeviceManager::currentDevice(), 0);
    EXPECT_EQ(RenderDeviceManager::fastestDevice(), 0);
    // -1 is no device index, so a caller must check it before using it as one.
    EXPECT_EQ(RenderDeviceManager::preferredDevice(), -1);
    EXPECT_FLOAT_EQ(RenderDeviceManager::staticFps(0), 1.0f);
    EXPECT_FLOAT_EQ(RenderDeviceManager::dynamicFps(0), 20.0f);
    EXPECT_TRUE(RenderDeviceManager::deviceDisplayName(0, true).endsWith("(software)"));
    EXPECT_EQ(RenderDeviceManager::deviceDisplayNames().size(), 1);
    EXPECT_TRUE(RenderDeviceManager::isDeviceEnabled(0));
    EXPECT_FALSE(RenderDeviceManager::isDeviceEnabled(5));
    EXPECT_EQ(RenderDeviceManager::deviceTypeText(5), "unknown");
}

// The test process's one cache, with the frame and model types.
class VolumeModelCache : public ::testing::Test {
protected:
    // Runs once before the suite's first test, and the frame cache has to exist before the model
    // type is set up.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
        ASSERT_TRUE(VolumeModel::initialize());
    }
};

TEST_F(VolumeModelCache, InitializeTakesAGigabyteFromTheHostPoolAndRegistersTheType)
{
    CacheManager *cache = CacheManager::instance();
    constexpr uint64_t MiB = 1048576;
    struct Case {
        uint64_t limit;
        uint64_t maximum;
        uint64_t expectedLimit;
        uint64_t expectedMaximum;
    };
    // Initializing takes 1024 MiB off the limit but leaves at least 300, and raises the maximum to
    // at least 500. In the second case 1200 - 1024 = 176 becomes 300; in the third the maximum of
    // 400 becomes 500.
    const Case cases[] = {
        {4096 * MiB, 8192 * MiB, 3072 * MiB, 8192 * MiB},
        {1200 * MiB, 600 * MiB, 300 * MiB, 600 * MiB},
        {2048 * MiB, 400 * MiB, 1024 * MiB, 500 * MiB},
    };
    for (const Case &c : cases) {
        // The limits are set afresh for each case because initializing works from the current
        // limit, and a repeated call would take another gigabyte.
        cache->setPoolLimits(0, c.limit, c.maximum);
        ASSERT_TRUE(VolumeModel::initialize());
        EXPECT_EQ(cache->poolLimit(0), c.expectedLimit);
        EXPECT_EQ(cache->poolMaximum(0), c.expectedMaximum);
    }
    EXPECT_GT(VolumeModel::cacheTypeId(), 0);
}

TEST_F(VolumeModelCache, EvictedModelIsDeletedWithItsVolume)
{
    ASSERT_TRUE(VolumeModel::initialize());
    ModelSeries s(planAt({0.0, -1.0, -2.0}));
    ASSERT_TRUE(s.ok);
    // The raw pointer is handed to the cache entry below, and from then on eviction deletes the
    // model.
    auto *model = new VolumeModel(s.get(), 0, 1);
    ASSERT_TRUE(model->hasVolume());
    bool deleted = false;
    // The lambda writes to a local variable, so the model has to be deleted before this function
    // returns.
    QObject::connect(model, &QObject::destroyed, [&] { deleted = true; });
    CacheManager *cache = CacheManager::instance();
    const CacheKey key("model", VolumeModel::cacheTypeId(), 0);
    {
        // The order is acquire, reserve the bytes, set the data, then finish loading. The handle
        // keeps the entry in use, so the block must end before the entry can be evicted.
        CacheHandle handle = cache->acquire(key);
        ASSERT_NE(handle.entry(), nullptr);
        ASSERT_TRUE(cache->reserve(0, uint64_t(model->byteSize())));
        handle.entry()->setData(model, uint64_t(model->byteSize()));
        cache->finishLoading(handle.entry());
    }
    EXPECT_FALSE(deleted);
    // The handle from this lookup dies with the statement, which leaves the entry unused again for
    // the loop below.
    EXPECT_TRUE(cache->find(key).entry() != nullptr);
    // Unused entries go oldest first; decoded frames of the series came before the model.
    while (!deleted && cache->evict(0, 1) > 0) {
    }
    // The loop also ends when evict frees nothing, so a model that is still held fails here
    // instead of hanging the test.
    EXPECT_TRUE(deleted);
    EXPECT_EQ(cache->find(key).entry(), nullptr);
}

} // namespace

// The volume counted from the masks' run-length rows is the one counted word by word, for rows
// of any length (longer ones coded piece by piece), runs across word boundaries and rows that
// start or end set.
TEST(VolumeModel, MaskVolumeFromRunsEqualsTheCountedVolume)
{
    // x1, y1 and z1 are the last indexes, not counts: 0, 0, 0 is one voxel and 63 a row of 64.
    struct Case {
        const char *name;
        int x1, y1, z1;
        int pattern; // 0 empty, 1 full, 2 pseudo-random runs, 3 every third voxel
        QVector3D spacing;
    } cases[] = {
        {"empty", 40, 5, 3, 0, QVector3D(1, 1, 1)},
        {"full", 63, 7, 2, 1, QVector3D(0.5f, 0.5f, 2)},
        {"random runs", 99, 12, 6, 2, QVector3D(0.7f, 0.7f, 1.25f)},
        {"every third voxel", 31, 3, 3, 3, QVector3D(1, 2, 3)},
        {"rows longer than a piece", 20000, 2, 1, 2, QVector3D(0.25f, 1, 1)},
        {"one voxel", 0, 0, 0, 1, QVector3D(2, 2, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MaskVolume *mask = createMask(0, c.x1, 0, c.y1, 0, c.z1, MaskNoAux1 | MaskNoAux2 | MaskNoAux3 | MaskNoAux4 |
                                                                       MaskNoInterior);
        ASSERT_NE(mask, nullptr);
        // The fixed seed restarts with each case, so the same runs appear every time. Unsigned
        // overflow in the generator wraps by definition.
        unsigned seed = 77;
        bool state = false;
        int64_t set = 0;
        for (int64_t i = 0; i < mask->voxelCount; ++i) {
            if (c.pattern == 2) {
                seed = seed * 1103515245u + 12345u;
                // The state flips about once in 11 voxels, which gives runs of uneven length that
                // cross word boundaries and row ends.
                if ((seed >> 16) % 11 == 0)
                    state = !state;
            }
            const bool on = c.pattern == 1 || (c.pattern == 2 && state) || (c.pattern == 3 && i % 3 == 0);
            if (on) {
                // Voxel 37 is bit 5 of word 1. Bits are only set here, never cleared, so the mask
                // has to start empty.
                mask->bits[i >> 5] |= 1u << (i & 31);
                set += 1;
            }
        }
        // Starting with the double count keeps the whole product in double, although the spacings
        // are floats.
        const double expected = double(set) * c.spacing.x() * c.spacing.y() * c.spacing.z();
        // Both functions are held against the voxels counted while setting bits, so an error they
        // had in common would still show.
        EXPECT_DOUBLE_EQ(VolumeModel::maskVolumeMm3(mask, c.spacing), expected);
        EXPECT_DOUBLE_EQ(VolumeModel::maskVoxelVolume(mask, c.spacing), expected);
        freeMask(mask);
    }
    // A null mask has volume 0 instead of being an error.
    EXPECT_EQ(VolumeModel::maskVoxelVolume(nullptr, QVector3D(1, 1, 1)), 0.0);
}
