#pragma once

#include "scene/Tool.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class Render;
class Rotation;

// Drives the autorotation: a repeating timer on the GUI thread.
class RotationTimer : public QObject {
    Q_OBJECT
public:
    explicit RotationTimer(Rotation *rotation);

    void start() { m_timer->start(); }
    void stop() { m_timer->stop(); }
    QTimer *timer() const { return m_timer; }

public slots:
    void slotTimeout();

private:
    QTimer *m_timer;
    Rotation *m_rotation;
};

// Turns the scene about the vertical axis at 20 degrees per second while active. The angle
// follows the clock, not the number of ticks, so late or skipped ticks keep the speed.
class Rotation : public Tool {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    explicit Rotation(Render *render);
    ~Rotation() override;

    void onActivated(bool active) override;
    // One step: the turn for the time since the last one.
    void step();

    // Replaces the clock (tests run it by hand); an empty clock restores the steady one.
    void setClock(Clock clock);
    RotationTimer *timerObject() const { return m_timer.get(); }

private:
    qint64 m_lastTime = 0;
    std::unique_ptr<RotationTimer> m_timer;
    Clock m_clock;
};
