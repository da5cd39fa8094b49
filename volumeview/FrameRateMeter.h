#pragma once

#include <QtGlobal>

#include <deque>

// The frame rate a view shows: the frames drawn during the last second, never more than the
// time the last frame took allows, nor more than the screen refreshes. A frame served from what
// was already rendered takes microseconds; timed alone it would read as a rate of a million.
class FrameRateMeter {
public:
    // A frame finished now after renderNs nanoseconds.
    void frameDrawn(qint64 renderNs);
    // The same at the time given in milliseconds of a steady clock.
    void frameDrawnAt(qint64 atMs, qint64 renderNs);
    // The rate as of the time of the last frame; 0 before any.
    float rate() const { return m_rate; }
    void setScreenRate(double framesPerSecond);
    double screenRate() const { return m_screenRate; }

private:
    std::deque<qint64> m_frames;
    double m_screenRate = 60.0;
    float m_rate = 0.0f;
};
