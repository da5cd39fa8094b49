/*
 * Checks how a device is chosen from scores and a thread count, and which text and frame rate
 * belong to a device type.
 */
#include "volumeview/RenderDeviceManager.h"

#include <gtest/gtest.h>

namespace {

using Score = RenderDeviceManager::DeviceScore;
constexpr int cpu = 1201;
constexpr int cuda = 1202;

TEST(RenderDeviceManager, FastestDeviceRule)
{
    struct Case {
        QVector<Score> devices;
        int threads;
        int expected;
    };
    // The CPU's score is multiplied by the threads and another device must exceed the product: 3.0
    // x 8 = 24, so 24.5 wins and 24.0 does not. Among equal winners the first stays, and an empty
    // list gives 0.
    const Case cases[] = {
        {{{cpu, 3.0}}, 8, 0},
        {{{cpu, 3.0}, {cuda, 24.5}}, 8, 1},           // above 3 x 8 threads
        {{{cpu, 3.0}, {cuda, 24.0}}, 8, 0},           // a tie keeps the lower index
        {{{cpu, 3.0}, {cuda, 30.0}, {cuda, 30.0}}, 8, 1},
        {{{cpu, 3.0}, {cuda, 10.0}, {cuda, 40.0}}, 8, 2},
        {{{cpu, 0.0}, {cuda, 0.0}}, 8, 0},            // nothing above 0: the CPU
        {{}, 8, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RenderDeviceManager::fastestDeviceOf(c.devices, c.threads), c.expected) << c.devices.size();
}

TEST(RenderDeviceManager, TypeTextsAndFrameRates)
{
    EXPECT_EQ(RenderDeviceManager::typeText(cpu), "software");
    EXPECT_EQ(RenderDeviceManager::typeText(cuda), "CUDA");
    EXPECT_EQ(RenderDeviceManager::typeText(1203), "OpenCL");
    EXPECT_EQ(RenderDeviceManager::typeText(0), "unknown");
    EXPECT_FLOAT_EQ(RenderDeviceManager::staticFpsForType(cpu), 1.0f);
    EXPECT_FLOAT_EQ(RenderDeviceManager::staticFpsForType(cuda), 3.0f);
}

} // namespace
