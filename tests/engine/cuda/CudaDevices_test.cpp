// The device queries over a table of device facts, the runtime without a device, and the tests
// that need a CUDA device (skipped, saying so, where there is none).

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaBodies.h"

#include "../EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Makes one table entry; the defaults let a test name only the capability version it cares about.
CudaDeviceFacts facts(int major, int minor, int multiprocessors = 10, int clockKHz = 1500000,
                      const char *name = "Device")
{
    // Zeroing the struct first, and copying at most one byte less than the name field holds, keeps
    // the name terminated even if it is cut.
    CudaDeviceFacts d{};
    std::strncpy(d.name, name, sizeof d.name - 1);
    d.major = major;
    d.minor = minor;
    d.multiprocessors = multiprocessors;
    d.clockRateKHz = clockKHz;
    return d;
}

// An ordinal here is a position in the full table, while the index passed in counts usable entries
// only. Entries 0 and 2 are too old, so usable indices 0, 1 and 2 map to 1, 3 and 4.
TEST(CudaDeviceQueries, CountsOnlyWhatThisBuildRunsOn)
{
    const CudaDeviceFacts table[] = {facts(7, 2), facts(7, 5), facts(3, 0), facts(8, 6), facts(12, 0)};
    EXPECT_FALSE(cudaCapabilityUsable(7, 2));
    // A high minor number must not make up for a lower major one.
    EXPECT_FALSE(cudaCapabilityUsable(6, 9));
    EXPECT_TRUE(cudaCapabilityUsable(7, 5));
    EXPECT_TRUE(cudaCapabilityUsable(8, 0));
    EXPECT_EQ(cudaUsableCount(table, 5), 3);
    EXPECT_EQ(cudaUsableOrdinal(table, 5, 0), 1);
    EXPECT_EQ(cudaUsableOrdinal(table, 5, 1), 3);
    EXPECT_EQ(cudaUsableOrdinal(table, 5, 2), 4);
    // One past the last usable device and a negative index both give -1 instead of a neighbouring
    // entry.
    EXPECT_EQ(cudaUsableOrdinal(table, 5, 3), -1);
    EXPECT_EQ(cudaUsableOrdinal(table, 5, -1), -1);
    EXPECT_EQ(cudaUsableCount(nullptr, 0), 0);
    EXPECT_EQ(cudaUsableOrdinal(nullptr, 0, 0), -1);
}

// The estimate is multiprocessors times cores per multiprocessor times a factor times the clock in
// Hz. For 3.0 that is 10 * 192 * 0.5 * 1.5e9 = 1.44e12.
TEST(CudaDeviceQueries, SpeedEstimate)
{
    const double hz = 1500000.0 * 1000;
    struct Case {
        int major, minor;
        double cores, factor;
    } cases[] = {
        {3, 0, 192, 0.5}, {3, 5, 192, 0.5}, {2, 1, 48, 1}, {6, 0, 64, 1}, {6, 1, 128, 1},
        {7, 0, 128, 1},   {7, 5, 128, 1},   {9, 0, 128, 1}, {9999, 9999, 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(cudaSpeedEstimate(facts(c.major, c.minor)), 10 * c.factor * c.cores * hz)
            << c.major << "." << c.minor;
}

// The capacity passed is smaller than the real buffer, and the '#' fill makes a write past that
// capacity visible.
TEST(CudaDeviceQueries, LongNamesAreCutToTheBuffer)
{
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(cudaCopyDeviceName("Compute Device 4000 Ultra", buffer, 7), 7);
    EXPECT_EQ(std::string(buffer, 8), "Compute#") << "no terminator when the name is cut";
    std::memset(buffer, '#', sizeof buffer);
    // Four characters fill a capacity of 4 completely, so no terminator is written and the fifth
    // byte stays '#'. Callers must rely on the returned length, which never counts the terminator.
    EXPECT_EQ(cudaCopyDeviceName("Card", buffer, 4), 4) << "the terminator needs room too";
    EXPECT_EQ(std::string(buffer, 5), "Card#");
    EXPECT_EQ(cudaCopyDeviceName("Card", buffer, 5), 4);
    EXPECT_STREQ(buffer, "Card");
    EXPECT_EQ(cudaCopyDeviceName("Card", buffer, 0), 0);
}

#ifdef ZX_WITH_CUDA_BACKEND
// The real runtime on a machine without a device or driver: nothing is counted, nothing can be
// had, and a volume stays off the device.
TEST(CudaRuntimeWithoutDevice, NothingIsCountedAndNothingIsLeft)
{
    if (deviceCountCuda() > 0)
        GTEST_SKIP() << "a CUDA device is present; this test is for machines without one";
    EXPECT_EQ(deviceOrdinalCuda(0), -1);
    EXPECT_EQ(deviceGetCount(), 1) << "the device list holds the CPU alone";
    EXPECT_EQ(deviceAlloc(1024), nullptr);
    EXPECT_EQ(deviceSetCurrentCuda(0), EngineCudaFailure);
    VolumePtr v(volumeCreate());
    volumeSetGeometry(v.get(), 8, 8, 8, 1, 1, 1);
    // With the back end built in but no device present, the upload reports lack of memory; a build
    // without the back end reports EngineNotSupported instead.
    EXPECT_EQ(volumeUploadCuda(v.get(), 0), EngineOutOfMemory);
    EXPECT_EQ(v->cudaVolume, nullptr);
    // Both calls run with nothing uploaded and no device, so they have to cope with a null
    // cudaVolume.
    volumeReleaseCuda(v.get());
    deviceResetCuda();
}
#else
// Compiled in place of the test above when the back end is left out, so it needs no skip: the
// count is 0 whatever hardware is present.
TEST(CudaRuntimeWithoutDevice, ThisBuildHasNoBackEnd)
{
    EXPECT_EQ(deviceCountCuda(), 0);
    EXPECT_EQ(deviceAlloc(1024), nullptr);
    VolumePtr v(volumeCreate());
    volumeSetGeometry(v.get(), 8, 8, 8, 1, 1, 1);
    EXPECT_EQ(volumeUploadCuda(v.get(), 0), EngineNotSupported);
    EXPECT_EQ(v->cudaVolume, nullptr);
}
#endif

// ---- on a device ---------------------------------------------------------------------------------

class CudaOnDevice : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests below can assume
    // at least one usable device.
    void SetUp() override
    {
        if (deviceCountCuda() == 0)
            GTEST_SKIP() << "no CUDA device on this machine: the device tests do not run";
    }
};

TEST_F(CudaOnDevice, WrittenVoxelsReadBack)
{
    const int nx = 37, ny = 19, nz = 11;
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    volumeSetGeometry(v.get(), nx, ny, nz, 1, 1, 1);
    volumeSetValueRange(v.get(), 0, 60000);
    ASSERT_EQ(volumeAttachDevice(v.get(), 1, 1), EngineOk);
    // Checks that the volume really sits on device 1; otherwise the round trip would say nothing
    // about the device.
    ASSERT_EQ(volumeGetDevice(v.get()), 1);
    std::vector<uint16_t> in(size_t(nx) * ny * nz), out(in.size(), 0);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint16_t(1 + (i * 7919) % 60000);
    ASSERT_EQ(volumeWriteVoxelsCuda(v.get(), in.data()), EngineOk);
    ASSERT_EQ(volumeReadVoxelsCuda(v.get(), out.data()), EngineOk);
    EXPECT_EQ(out, in);
}

// Runs the same build on device 0, the CPU, and device 1, then compares the two results voxel by
// voxel.
TEST_F(CudaOnDevice, BuiltAndResampledOnAllAxesEqualsTheCpuWithinOne)
{
    const int nx = 21, ny = 17, nz = 13;
    std::vector<uint16_t> stack(size_t(nx) * ny * nz);
    for (size_t i = 0; i < stack.size(); ++i)
        stack[i] = uint16_t((i * 2654435761u) % 4000);
    std::vector<std::vector<uint16_t>> voxels;
    for (int device : {0, 1}) {
        VolumePtr v(volumeCreate());
        volumeSetValueOffset(v.get(), 1);
        volumeSetGeometry(v.get(), nx, ny, nz, 0.7, 0.9, 2.5);
        volumeSetSpacing(v.get(), AxisX, 0.5);
        volumeSetSpacing(v.get(), AxisY, 0.6);
        volumeSetSpacing(v.get(), AxisZ, 1.1);
        volumeSetValueRange(v.get(), 0, 4000);
        ASSERT_EQ(volumeAttachDevice(v.get(), device, device), EngineOk);
        for (int z = 0; z < nz; ++z)
            ASSERT_EQ(volumeAppendSlice(v.get(), stack.data() + size_t(z) * nx * ny, PixelUInt16), EngineOk);
        // The buffer is sized from the volume's resampled counts, not from the source dimensions.
        std::vector<uint16_t> out(size_t(v->countX) * v->countY * v->countZ);
        ASSERT_EQ(volumeReadVoxels(v.get(), out.data(), PixelUInt16), EngineOk);
        voxels.push_back(out);
    }
    ASSERT_EQ(voxels[0].size(), voxels[1].size());
    for (size_t i = 0; i < voxels[0].size(); ++i)
        ASSERT_LE(std::abs(int(voxels[0][i]) - int(voxels[1][i])), 1) << i;
}

TEST_F(CudaOnDevice, WithoutHeadroomTheUploadLeavesNothing)
{
    const int ordinal = deviceOrdinalCuda(0);
    ASSERT_EQ(deviceSetCurrentCuda(ordinal), EngineOk);
    // Take the device's memory, then give back a little more than the volume needs, but less
    // than the headroom the upload asks for.
    std::vector<void *> taken;
    // Each size from 1 GiB down to 1 MiB is requested until it fails, so that no free piece of 1
    // MiB or more should remain.
    for (int64_t chunk = int64_t(1) << 30; chunk >= (int64_t(1) << 20); chunk /= 2)
        while (void *block = deviceAlloc(chunk))
            taken.push_back(block);
    // The last blocks taken are the smallest. If they are 1 MiB each, up to 4 MiB comes back, far
    // more than the 32 KiB of 32 * 32 * 16 16-bit voxels.
    for (int i = 0; i < 4 && !taken.empty(); ++i) {
        deviceFree(taken.back());
        taken.pop_back();
    }
    VolumePtr v(volumeCreate());
    volumeSetGeometry(v.get(), 32, 32, 16, 1, 1, 1);
    EXPECT_EQ(volumeUploadCuda(v.get(), ordinal), EngineOutOfMemory);
    EXPECT_EQ(v->cudaVolume, nullptr);
    // The checks above are non-fatal, so this loop runs even when they fail and later tests get
    // the memory back.
    for (void *block : taken)
        deviceFree(block);
}

} // namespace
