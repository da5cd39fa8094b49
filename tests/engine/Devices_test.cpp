/*
 * Checks what the engine's device functions answer for indexes inside the list, just past its end
 * and before its start, together with a few special numbers and pixel format sizes. The end of the
 * list is taken from the current device count, so the index checks adapt to the CUDA devices of
 * the machine. Queries for no device are expected to give plain values such as 0, -1 or an empty
 * name, while the operations without work give one fixed status whatever the index.
 */
#include "engine/EngineCuda.h"
#include "engine/VolumeEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// The CPU comes first, then one entry per usable CUDA device (none without a device or a CUDA
// build); an index past the list or before it names no device.
TEST(Devices, TheListHoldsTheCpuThenTheCudaDevices)
{
    const int count = deviceGetCount();
    EXPECT_EQ(count, 1 + deviceCountCuda());
    EXPECT_EQ(deviceGetType(0), DeviceCpu);
    // The CPU has ordinal 0 too, so an ordinal alone does not tell it from a CUDA device; the type
    // has to be read as well.
    EXPECT_EQ(deviceGetCudaOrdinal(0), 0);
    EXPECT_EQ(deviceGetMemory(0), std::numeric_limits<uint64_t>::max());
    EXPECT_DOUBLE_EQ(deviceGetSpeed(0), 3.0);
    for (int i = 1; i < count; ++i) {
        EXPECT_EQ(deviceGetType(i), DeviceCuda) << i;
        EXPECT_GE(deviceGetCudaOrdinal(i), 0) << i;
        EXPECT_GT(deviceGetMemory(i), 0u) << i;
    }
    for (int none : {count, -1}) {
        EXPECT_EQ(deviceGetType(none), 0) << none;
        EXPECT_EQ(deviceGetCudaOrdinal(none), -1) << none;
        EXPECT_EQ(deviceGetMemory(none), 0u) << none;
        EXPECT_DOUBLE_EQ(deviceGetSpeed(none), 0.0) << none;
    }
    deviceShutdown();
}

// Each case copies a name or description into a marked buffer and checks the returned count and
// the bytes after the text. A length of 4 gives "soft" without a terminator, so a caller must go
// by the returned count; a length of 20 gives the 12 characters and then eight zeros.
TEST(Devices, NamesAreFixedLengthCopies)
{
    struct Case {
        bool name;
        int index;
        int length;
        const char *expected;
        int written;
        bool terminated;
    };
    const int past = deviceGetCount(); // the first index after the list
    const Case cases[] = {
        {true, 0, 4, "soft", 4, false},
        {true, 0, 12, "software.CPU", 12, false},
        {true, 0, 20, "software.CPU", 12, true},
        {true, past, 20, "", 0, false},
        {false, 0, 3, "CPU", 3, false},
        {false, 0, 4, "CPU", 3, true},
        {false, past, 20, "", 0, false},
        {false, -1, 20, "", 0, false},
    };
    for (const Case &c : cases) {
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        const int n = c.name ? deviceGetName(c.index, buffer, c.length)
                             : deviceGetDescription(c.index, buffer, c.length);
        SCOPED_TRACE(std::string(c.name ? "name " : "description ") + std::to_string(c.index) + " " +
                     std::to_string(c.length));
        EXPECT_EQ(n, c.written);
        EXPECT_EQ(std::string(buffer, size_t(n)), std::string(c.expected));
        if (c.written == 0) {
            EXPECT_EQ(buffer[0], 'x'); // nothing written for an index of no device
        } else if (c.terminated) {
            for (int i = n; i < c.length; ++i)
                EXPECT_EQ(buffer[i], 0) << "the rest of the length is zero-filled";
        } else {
            EXPECT_EQ(buffer[c.length], 'x') << "no byte beyond the length";
        }
    }
}

TEST(Devices, SpecialValuesAndFormatSizes)
{
    EXPECT_TRUE(std::isinf(engineInfinity()) && engineInfinity() > 0);
    EXPECT_TRUE(std::isinf(engineInfinityF()) && engineInfinityF() > 0);
    const double nan = engineNaN();
    uint64_t bits;
    std::memcpy(&bits, &nan, 8);
    // The exact bits matter: the sign, all exponent bits and the top fraction bit are set, a
    // negative quiet NaN, which isnan alone would not tell from a positive one.
    EXPECT_EQ(bits, 0xfff8000000000000ull);
    EXPECT_TRUE(std::isnan(engineNaNF()));
    EXPECT_TRUE(std::signbit(engineNaNF()));
    const int formats[] = {100, 101, 102, 103, 104, 105, 106};
    const int sizes[] = {0, 1, 1, 2, 2, 4, 0};
    // Format 105 takes four bytes but has no integer size, so the two tables differ there; 100 and
    // 106 give 0 in both.
    const int integerSizes[] = {0, 1, 1, 2, 2, 0, 0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(pixelFormatSize(formats[i]), sizes[i]) << formats[i];
        EXPECT_EQ(pixelFormatIntegerSize(formats[i]), integerSizes[i]) << formats[i];
    }
    engineFree(nullptr, nullptr);
}

TEST(Devices, OperationsWithoutWorkAnswerTheirFixedStatusForEveryIndex)
{
    struct Case {
        const char *name;
        EngineStatus (*operation)(int);
        EngineStatus status;
    } cases[] = {
        {"initialize", deviceInitialize, EngineOk},
        {"finish", deviceFinish, EngineOk},
        {"trim memory", deviceTrimMemory, EngineOk},
        {"peer access", deviceEnablePeerAccess, EngineNotSupported},
        {"persistent", deviceSetPersistent, EngineNotSupported},
        {"profiling", deviceStartProfiling, EngineNotSupported},
    };
    for (const Case &c : cases)
        for (int index : {0, 1, -1, 1000})
            EXPECT_EQ(c.operation(index), c.status) << c.name << " " << index;
    EXPECT_EQ(deviceRescan(), EngineInvalidArgument);
    EXPECT_EQ(deviceGetCount(), 1) << "the list is not counted again";
}
