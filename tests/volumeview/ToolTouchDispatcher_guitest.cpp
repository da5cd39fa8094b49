/*
 * Sends synthetic touches to a real window and compares the dispatcher's callbacks, in order, with
 * an expected log. The log view hands its events to the dispatcher and is also its target, so each
 * callback adds one line with rounded positions. The tests cover one finger with a timed hold, and
 * two fingers where either one lifts first.
 */
#include "volumeview/tools/ToolTouchDispatcher.h"

#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The touch sequence's own widget (the overloads for widgets and windows need a typed null).
QWidget *const noWidget = nullptr;

// A widget that writes every step of the dispatch into a log.
class TouchLogView : public QWidget, private ToolTouchDispatcher::Target {
public:
    TouchLogView() : m_dispatcher(this, this) { setAttribute(Qt::WA_AcceptTouchEvents); }
    QStringList log;

protected:
    // The base class gets just the events the dispatcher did not take.
    bool event(QEvent *event) override { return m_dispatcher.handleEvent(event) || QWidget::event(event); }

private:
    static QString at(const char *name, const QTouchEvent::TouchPoint &p)
    {
        return QString("%1 %2,%3").arg(name).arg(qRound(p.pos().x())).arg(qRound(p.pos().y()));
    }
    void touchPressed(const QTouchEvent::TouchPoint &p) override { log << at("press", p); }
    void touchMoved(const QTouchEvent::TouchPoint &p) override { log << at("move", p); }
    void touchReleased(const QTouchEvent::TouchPoint &p) override { log << at("release", p); }
    void touchHeld(const QTouchEvent::TouchPoint &p) override { log << at("held", p); }
    void secondTouchPressed(const QTouchEvent::TouchPoint &p) override { log << at("second press", p); }
    void secondTouchReleased(const QTouchEvent::TouchPoint &p) override { log << at("second release", p); }
    // Logs three positions: where the moving finger is now, where it came from and where the other
    // one rests.
    void twoTouchesMoved(const QTouchEvent::TouchPoint &moving, const QPointF &from,
                         const QTouchEvent::TouchPoint &resting) override
    {
        log << at("pinch", moving) + QString(" from %1,%2 ").arg(qRound(from.x())).arg(qRound(from.y()))
                   + at("with", resting);
    }

    ToolTouchDispatcher m_dispatcher;
};

std::string joined(const QStringList &list) { return list.join(" | ").toStdString(); }

class ToolTouchDispatcherTest : public ::testing::Test {
protected:
    // The window must be on screen before touches are sent, so a failed wait ends the test here.
    void SetUp() override
    {
        view.resize(200, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        device = QTest::createTouchDevice();
    }
    TouchLogView view;
    QTouchDevice *device = nullptr;
};

TEST_F(ToolTouchDispatcherTest, OneFingerPressMoveHoldAndRelease)
{
    // The sequence is sent when the temporary dies at the end of the statement, so one statement
    // is one touch event.
    QTest::touchEvent(&view, device).press(0, QPoint(10, 10), noWidget);
    QTest::touchEvent(&view, device).move(0, QPoint(20, 10), noWidget);
    // The hold comes from time alone, with no event to cause it, so the test waits up to 2 seconds
    // for the third entry before it lifts the finger.
    QTRY_COMPARE_WITH_TIMEOUT(view.log.size(), 3, 2000);
    QTest::touchEvent(&view, device).release(0, QPoint(20, 10), noWidget);
    EXPECT_EQ(view.log.join(" | ").toStdString(), joined({"press 10,10", "move 20,10", "held 20,10", "release 20,10"}));
}

TEST_F(ToolTouchDispatcherTest, SecondFingerGoesToTheViewsGestureAndLiftingOneKeepsTheOther)
{
    QTest::touchEvent(&view, device).press(0, QPoint(10, 10), noWidget);
    // The resting finger is listed as stationary so that the event carries both points.
    QTest::touchEvent(&view, device).stationary(0).press(1, QPoint(50, 50), noWidget);
    QTest::touchEvent(&view, device).stationary(0).move(1, QPoint(60, 50), noWidget);
    // After finger 0 lifts, the callback names the finger still down, at 60,50, and its later
    // moves are logged as those of a single finger.
    QTest::touchEvent(&view, device).release(0, QPoint(10, 10), noWidget).stationary(1);
    QTest::touchEvent(&view, device).move(1, QPoint(70, 50), noWidget);
    QTest::touchEvent(&view, device).release(1, QPoint(70, 50), noWidget);
    // Leaves time for a hold still pending from the first press to fire and show up in the log.
    QTest::qWait(500);
    EXPECT_EQ(view.log.join(" | ").toStdString(), joined({"press 10,10", "second press 10,10", "pinch 60,50 from 50,50 with 10,10",
                                     "second release 60,50", "move 70,50", "release 70,50"}))
        << "no hold once a second finger came";
}

TEST_F(ToolTouchDispatcherTest, LiftingTheSecondFingerKeepsTheFirst)
{
    QTest::touchEvent(&view, device).press(0, QPoint(10, 10), noWidget);
    QTest::touchEvent(&view, device).stationary(0).press(1, QPoint(50, 50), noWidget);
    // This time finger 1 lifts, so the second release reports finger 0 at 10,10, and finger 0
    // carries on with plain moves.
    QTest::touchEvent(&view, device).stationary(0).release(1, QPoint(50, 50), noWidget);
    QTest::touchEvent(&view, device).move(0, QPoint(15, 10), noWidget);
    QTest::touchEvent(&view, device).release(0, QPoint(15, 10), noWidget);
    EXPECT_EQ(view.log.join(" | ").toStdString(), joined({"press 10,10", "second press 10,10", "second release 10,10",
                                     "move 15,10", "release 15,10"}));
}

} // namespace
