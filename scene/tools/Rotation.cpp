/*
 * Turns the scene by the time that has passed between timer ticks. Activation starts the timer and
 * notes the time; a tick then reaches step() through RotationTimer, which measures the time since
 * the last reading and adds the matching angle.
 */
#include "scene/tools/Rotation.h"

#include "foundation/ModelTransform.h"
#include "scene/Render.h"
#include "scene/Scene.h"

#include <QElapsedTimer>
#include <QQuaternion>

namespace {

constexpr int tickMilliseconds = 33;
constexpr float degreesPerSecond = 20;

qint64 steadyClock()
{
    // Started by the first call and shared by all later ones, so readings can be subtracted from
    // one another.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

RotationTimer::RotationTimer(Rotation *rotation) : m_timer(new QTimer(this)), m_rotation(rotation)
{
    m_timer->setInterval(tickMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &RotationTimer::slotTimeout);
}

void RotationTimer::slotTimeout()
{
    m_rotation->step();
}

Rotation::Rotation(Render *render)
    : Tool(9, render->host()), m_timer(std::make_unique<RotationTimer>(this)), m_clock(steadyClock)
{
}

Rotation::~Rotation() = default;

void Rotation::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(steadyClock);
}

void Rotation::onActivated(bool active)
{
    if (active) {
        m_timer->start();
        // From now on: a pause while inactive makes no jump.
        m_lastTime = m_clock();
    } else {
        m_timer->stop();
    }
}

void Rotation::step()
{
    const qint64 now = m_clock();
    const qint64 elapsed = now - m_lastTime;
    m_lastTime = now;
    // A tick of 33 ms turns by 0.66 degrees, a late one of 100 ms by 2.
    const QQuaternion turn = QQuaternion::fromAxisAndAngle(QVector3D(0, 1, 0), float(elapsed) / 1000.0f * degreesPerSecond);
    ModelTransform &transform = scene()->transform();
    // The new turn stands on the left and so applies after the present rotation: the axis stays
    // the scene's vertical, however the model is tilted.
    transform.setRotation(turn * transform.rotation());
    scene()->setDirty();
}
