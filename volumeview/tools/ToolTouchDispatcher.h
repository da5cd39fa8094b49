#pragma once

#include <QObject>
#include <QTouchEvent>

class QTimer;

// The touch handling every tool view follows: it tracks at most two touch points by id and
// turns the toolkit's touch events into single-finger presses, moves, releases and holds (a
// finger kept still for 400 ms), the coming and going of a second finger, and two-finger moves
// for the view's own pinch gesture.
class ToolTouchDispatcher : public QObject {
    Q_OBJECT
public:
    // What the view does with each step.
    class Target {
    public:
        virtual ~Target();
        virtual void touchPressed(const QTouchEvent::TouchPoint &point) = 0;
        virtual void touchMoved(const QTouchEvent::TouchPoint &point) = 0;
        virtual void touchReleased(const QTouchEvent::TouchPoint &point) = 0;
        virtual void touchHeld(const QTouchEvent::TouchPoint &point) = 0;
        // With the first finger, when the second comes down.
        virtual void secondTouchPressed(const QTouchEvent::TouchPoint &first) = 0;
        // With the finger that stays, when one of two is lifted.
        virtual void secondTouchReleased(const QTouchEvent::TouchPoint &remaining) = 0;
        // Both fingers down and one of them moving: the moving one, the position it moved from
        // and the one at rest.
        virtual void twoTouchesMoved(const QTouchEvent::TouchPoint &moving, const QPointF &movedFrom,
                                     const QTouchEvent::TouchPoint &resting) = 0;
    };

    static constexpr int holdMilliseconds = 400;

    explicit ToolTouchDispatcher(Target *target, QObject *parent = nullptr);

    // Handles touch begin, update, end and cancel; false for any other event.
    bool handleEvent(QEvent *event);

private slots:
    void onHoldTimeout();

private:
    void handlePoint(const QTouchEvent::TouchPoint &point);
    void startHold();
    void stopHold();

    Target *m_target;
    QTimer *m_holdTimer = nullptr;
    int m_firstId = -1;
    int m_secondId = -1;
    QTouchEvent::TouchPoint m_first;
    QTouchEvent::TouchPoint m_second;
};
