/*
 * Reduces touch events to callbacks on a target by keeping two slots, each with an id and the last
 * point seen. handleEvent passes every touch point to handlePoint, which fills or frees a slot and
 * picks the callback. An id of -1 marks a free slot. The hold timer runs for the first slot alone
 * and is stopped when a second finger lands.
 */
#include "volumeview/tools/ToolTouchDispatcher.h"

#include <QDebug>
#include <QTimer>

ToolTouchDispatcher::Target::~Target() = default;

ToolTouchDispatcher::ToolTouchDispatcher(Target *target, QObject *parent)
    : QObject(parent), m_target(target)
{
}

bool ToolTouchDispatcher::handleEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
        // A new sequence starts with free slots, whatever the last one left behind.
        m_firstId = -1;
        m_secondId = -1;
        stopHold();
        break;
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        break;
    case QEvent::TouchCancel:
        // Cancel frees both slots without telling the target, so no release callback follows.
        m_firstId = -1;
        m_secondId = -1;
        stopHold();
        event->accept();
        return true;
    default:
        return false;
    }
    const auto *touch = static_cast<QTouchEvent *>(event);
    for (const QTouchEvent::TouchPoint &point : touch->touchPoints())
        handlePoint(point);
    // Accepting matters from TouchBegin on: Qt sends the later updates only to a receiver that
    // accepted the begin.
    event->accept();
    return true;
}

void ToolTouchDispatcher::handlePoint(const QTouchEvent::TouchPoint &point)
{
    const int id = point.id();
    const bool isFirst = m_firstId >= 0 && id == m_firstId;
    const bool isSecond = m_secondId >= 0 && id == m_secondId;
    switch (point.state()) {
    case Qt::TouchPointPressed:
        if (m_firstId < 0 && m_secondId < 0) {
            m_firstId = id;
            m_first = point;
            if (m_target)
                m_target->touchPressed(point);
            startHold();
        } else if (m_firstId >= 0 && m_secondId < 0 && !isFirst) {
            m_secondId = id;
            m_second = point;
            stopHold();
            if (m_target)
                m_target->secondTouchPressed(m_first);
        } else if (m_firstId < 0) {
            qWarning() << "Undifined state";
        }
        break;
    case Qt::TouchPointMoved: {
        if (!isFirst && !isSecond)
            break;
        QTouchEvent::TouchPoint &moving = isFirst ? m_first : m_second;
        // Read before the slot is overwritten: a finger going from (10, 10) to (14, 10) reports
        // (10, 10) as movedFrom.
        const QPointF movedFrom = moving.pos();
        moving = point;
        if (m_firstId >= 0 && m_secondId >= 0) {
            if (m_target)
                m_target->twoTouchesMoved(moving, movedFrom, isFirst ? m_second : m_first);
        } else {
            if (m_target)
                m_target->touchMoved(point);
            // Each move of the first finger restarts the full interval, so a hold needs an
            // unbroken pause.
            if (isFirst)
                startHold();
        }
        break;
    }
    case Qt::TouchPointReleased:
        if (isFirst) {
            m_first = point;
            stopHold();
            // Lifting both fingers one after the other gives secondTouchReleased for the first
            // lift and touchReleased for the last.
            if (m_secondId >= 0) {
                if (m_target)
                    m_target->secondTouchReleased(m_second);
            } else if (m_target) {
                m_target->touchReleased(point);
            }
            // The slot is freed only after the callback, and the second finger is not moved up
            // into it.
            m_firstId = -1;
        } else if (isSecond) {
            m_second = point;
            if (m_firstId >= 0) {
                stopHold();
                if (m_target)
                    m_target->secondTouchReleased(m_first);
            } else if (m_target) {
                m_target->touchReleased(point);
            }
            m_secondId = -1;
        }
        break;
    default:
        // A stationary finger keeps the position last seen.
        break;
    }
}

void ToolTouchDispatcher::startHold()
{
    if (!m_holdTimer) {
        m_holdTimer = new QTimer(this);
        m_holdTimer->setSingleShot(true);
        m_holdTimer->setInterval(holdMilliseconds);
        connect(m_holdTimer, &QTimer::timeout, this, &ToolTouchDispatcher::onHoldTimeout);
    }
    m_holdTimer->start();
}

void ToolTouchDispatcher::stopHold()
{
    if (m_holdTimer)
        m_holdTimer->stop();
}

void ToolTouchDispatcher::onHoldTimeout()
{
    // A finger left alone in the second slot never produces a hold.
    if (m_firstId >= 0 && m_secondId < 0 && m_target)
        m_target->touchHeld(m_first);
}
