/*
 * Feeds made-up frame times into a fresh meter per table row and compares the rate it reports
 * after the last frame. The screen rate is set before the first frame, and time enters only
 * through the table, so no clock can disturb a result.
 */
#include "volumeview/FrameRateMeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Frame {
    qint64 atMs;
    qint64 renderNs;
};

struct RateCase {
    const char *what;
    std::vector<Frame> frames;
    double screenRate;
    float rate;
};

// Frames every step milliseconds from 0, each taking renderNs.
std::vector<Frame> steady(int count, qint64 stepMs, qint64 renderNs)
{
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back({i * stepMs, renderNs});
    return frames;
}

} // namespace

TEST(FrameRateMeter, ShowsTheFramesOfTheLastSecondBoundedByFrameTimeAndScreen)
{
    // In the row steady(40, 40, 3000) the last frame is at 39 * 40 = 1560 ms. The one at 560 ms is
    // exactly a second old and drops out, which leaves 600 to 1560 ms: 25 frames.
    const RateCase cases[] = {
        {"no frame yet", {}, 60.0, 0.0f},
        {"one cached frame of 1.5 microseconds", {{5000, 1500}}, 60.0, 1.0f},
        {"a still view redrawn now and then", {{0, 2000}, {3000, 2000}, {9000, 2000}}, 60.0, 1.0f},
        {"25 quick frames in the last second", steady(40, 40, 3000), 60.0, 25.0f},
        {"frames that take 200 ms", steady(10, 200, 200000000), 60.0, 5.0f},
        {"one frame that took 2.5 s", {{0, 2500000000LL}}, 60.0, 0.4f},
        {"more frames than the screen shows", steady(200, 2, 1000), 60.0, 60.0f},
        {"a screen of 75 Hz", steady(200, 2, 1000), 75.0, 75.0f},
        {"a frame exactly one second old drops out", {{0, 1000}, {1000, 1000}}, 60.0, 1.0f},
        {"a screen rate below one is not taken", steady(200, 2, 1000), 0.0, 60.0f},
    };
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.what);
        FrameRateMeter meter;
        meter.setScreenRate(c.screenRate);
        for (const Frame &frame : c.frames)
            meter.frameDrawnAt(frame.atMs, frame.renderNs);
        EXPECT_NEAR(meter.rate(), c.rate, 1e-4f);
    }
}
