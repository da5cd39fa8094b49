/*
 * Keeps the draw times of the last second and derives from them a rate capped by render time and
 * screen rate.
 */
#include "volumeview/FrameRateMeter.h"

#include <algorithm>
#include <chrono>

void FrameRateMeter::frameDrawn(qint64 renderNs)
{
    using namespace std::chrono;
    frameDrawnAt(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(), renderNs);
}

void FrameRateMeter::frameDrawnAt(qint64 atMs, qint64 renderNs)
{
    m_frames.push_back(atMs);
    while (!m_frames.empty() && m_frames.front() <= atMs - 1000)
        m_frames.pop_front();
    // With 30 frames in the window and a 50,000,000 ns render, 1.0e9 / 50,000,000 lowers the rate
    // to 20.
    double rate = double(m_frames.size());
    if (renderNs > 0)
        rate = std::min(rate, 1.0e9 / double(renderNs));
    m_rate = float(std::min(rate, m_screenRate));
}

void FrameRateMeter::setScreenRate(double framesPerSecond)
{
    if (framesPerSecond >= 1.0)
        m_screenRate = framesPerSecond;
}
