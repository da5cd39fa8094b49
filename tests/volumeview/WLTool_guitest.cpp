/*
 * Checks how WLTool turns mouse movement into a new window/level, first by calling
 * windowLevelFromDrag directly and then with mouse events that sendTo builds and hands straight to
 * the tool's handlers, so no view or event loop takes part. The event tests share a context object
 * with the tool: the test seeds the window there, the tool reads and writes it, and the test reads
 * the result back. The last test leaves the tool aside and joins VolumeWlContext to a real preset
 * panel, with the preset store kept alive around it.
 */
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "presets/RenderConfigManager.h"
#include "presets/RenderConfigSelectPanel.h"
#include "volumeview/tools/WLTool.h"

#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zxtest;

namespace {

// Keeps the window/level it is given.
class HeldWlContext : public WlContext {
public:
    explicit HeldWlContext(const WindowLevel &wl) : value(wl) {}
    WindowLevel windowLevel() override { return value; }
    void setWindowLevel(const WindowLevel &wl) override { value = wl; }
    // Public so that a test can seed the window before a drag and read it afterwards without going
    // through the tool.
    WindowLevel value;
};

bool sendTo(WLTool &tool, QEvent::Type type, const QPoint &pos, Qt::MouseButton button, Qt::MouseButtons buttons,
            Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The position serves as both the local and the global one. button is the button that changed
    // and buttons the set still held, so a drag move passes NoButton with LeftButton, and a
    // release passes LeftButton with NoButton.
    QMouseEvent event(type, pos, pos, button, buttons, modifiers);
    switch (type) {
    case QEvent::MouseButtonPress: return tool.mousePressEvent(nullptr, &event);
    case QEvent::MouseButtonRelease: return tool.mouseReleaseEvent(nullptr, &event);
    default: return tool.mouseMoveEvent(nullptr, &event);
    }
}

TEST(WLTool, DragsChangeWidthAndCentreRelativeToTheWidth)
{
    TestToolContext context;
    WLTool tool(&context, nullptr, nullptr);
    EXPECT_EQ(tool.toolId(), "E7A2AFDE-4D21-4669-B3D9-FC5FD05C4163");
    EXPECT_EQ(tool.createPaintTool(), nullptr);
    EXPECT_EQ(tool.dragMode(), 1);
    struct Case {
        float centre, width;
        QPointF delta;
        double expectedCentre, expectedWidth;
    };
    // The expected numbers follow from a step of s / 1000 per pixel, where s is the width but at
    // least 100. In the first row 10 * 0.4 widens 400 to 404 and -5 * 0.4 lowers the centre from
    // 40 to 38. In the third, 3 - 50 * 0.1 = -2 is raised to 2.
    const Case cases[] = {
        {40, 400, {10, -5}, 38, 404},  // s = 400
        {0, 50, {-100, 0}, 0, 40},     // s = 100 for narrow windows
        {0, 3, {-50, 0}, 0, 2},        // never below 2
        {-500, 60, {0, 10}, -499, 60}, // the centre is not bounded
    };
    for (const Case &c : cases) {
        const WindowLevel wl = tool.windowLevelFromDrag(WindowLevel(c.centre, c.width, 7.5f), c.delta);
        EXPECT_DOUBLE_EQ(wl.center(), c.expectedCentre) << c.width;
        EXPECT_DOUBLE_EQ(wl.width(), c.expectedWidth) << c.width;
        EXPECT_DOUBLE_EQ(wl.gradientThreshold(), 7.5);
    }
    // In mode 0 the factor applies per pixel whatever the width is: 400 + 10 * 0.5 = 405 and 40 -
    // 4 * 0.5 = 38.
    tool.setDragMode(0, 0.5);
    const WindowLevel absolute = tool.windowLevelFromDrag(WindowLevel(40, 400, 0), QPointF(10, -4));
    EXPECT_DOUBLE_EQ(absolute.width(), 405.0);
    EXPECT_DOUBLE_EQ(absolute.center(), 38.0);
    // A mode number outside the two used above leaves the width as it was.
    tool.setDragMode(7, 0.5);
    EXPECT_DOUBLE_EQ(tool.windowLevelFromDrag(WindowLevel(40, 400, 0), QPointF(10, -4)).width(), 400.0);
}

TEST(WLTool, ControlDragsMoveTheThresholdNeverBelowZero)
{
    TestToolContext context;
    auto *held = new HeldWlContext(WindowLevel(40, 400, 0));
    WLTool tool(&context, nullptr, held);
    // Moving up raises the threshold, with the same kind of step: -20 pixels at 0.1 add 2, 10
    // pixels at 300 / 1000 take 3 from 300, and 0.5 - 1 stops at 0.
    struct Case {
        float threshold;
        int dy;
        double expected;
    } const cases[] = {{0.0f, -20, 2.0}, {300.0f, 10, 297.0}, {0.5f, 10, 0.0}};
    for (const Case &c : cases) {
        held->value = WindowLevel(40, 400, c.threshold);
        // The press sets the start of the drag anew, so dy is the whole movement and the end point
        // of the previous case does not count.
        sendTo(tool, QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(sendTo(tool, QEvent::MouseMove, QPoint(50, 50 + c.dy), Qt::NoButton, Qt::LeftButton,
                           Qt::ControlModifier));
        EXPECT_DOUBLE_EQ(held->value.gradientThreshold(), c.expected) << c.threshold;
        EXPECT_DOUBLE_EQ(held->value.width(), 400.0) << "the window stays";
    }
}

TEST(WLTool, OnlyTheLeftButtonDragsButEveryMoveIsRemembered)
{
    TestToolContext context;
    auto *held = new HeldWlContext(WindowLevel(40, 400, 0));
    WLTool tool(&context, nullptr, held);
    QSignalSpy changing(&tool, &WLTool::wlChanging);
    EXPECT_FALSE(sendTo(tool, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton));
    EXPECT_FALSE(sendTo(tool, QEvent::MouseMove, QPoint(30, 40), Qt::NoButton, Qt::RightButton));
    EXPECT_EQ(tool.lastPosition(), QPointF(30, 40));
    EXPECT_EQ(changing.count(), 0);
    EXPECT_FALSE(sendTo(tool, QEvent::MouseButtonRelease, QPoint(30, 40), Qt::RightButton, Qt::NoButton));
    EXPECT_EQ(changing.count(), 0) << "no end of a drag that never started";
    EXPECT_DOUBLE_EQ(held->value.width(), 400.0);

    // The next left drag starts from the remembered point.
    EXPECT_TRUE(sendTo(tool, QEvent::MouseMove, QPoint(40, 35), Qt::NoButton, Qt::LeftButton));
    // The movement from (30, 40) to (40, 35) is (10, -5), which gives the 404 and 38 of the first
    // drag case. No left press came before it.
    EXPECT_DOUBLE_EQ(held->value.width(), 404.0);
    EXPECT_DOUBLE_EQ(held->value.center(), 38.0);
    ASSERT_EQ(changing.count(), 1);
    EXPECT_TRUE(changing[0][0].toBool());
    EXPECT_TRUE(sendTo(tool, QEvent::MouseButtonRelease, QPoint(40, 35), Qt::LeftButton, Qt::NoButton));
    EXPECT_FALSE(changing.last()[0].toBool());

    WLTool without(&context, nullptr, nullptr);
    QSignalSpy stillChanging(&without, &WLTool::wlChanging);
    EXPECT_FALSE(sendTo(without, QEvent::MouseMove, QPoint(9, 9), Qt::NoButton, Qt::LeftButton))
        << "no context: the view navigates";
    // The signal is sent even though the event is reported as not handled.
    EXPECT_EQ(stillChanging.count(), 1);
}

TEST(WLTool, ThePresetPanelContextReadsAndWritesThePanelsWindow)
{
    // The panel lists the presets of the store, which start-up creates before any panel.
    RenderConfigManager::setSavingEnabled(false);
    ASSERT_TRUE(RenderConfigManager::create());
    // Declared before the panel, context and spies, so it is destroyed after them and the store
    // outlives its users, also when a check ends the test early.
    struct Store {
        ~Store() { RenderConfigManager::destroy(); }
    } store;
    RenderConfigSelectPanel panel;
    VolumeWlContext context(&panel);
    QSignalSpy preview(&panel, &RenderConfigSelectPanel::previewObjectRequest);
    QSignalSpy changed(&panel, &RenderConfigSelectPanel::windowLevelChanged);
    EXPECT_FALSE(context.windowLevel().isValid());
    EXPECT_EQ(preview.count(), 1) << "an invalid window asks for a preview";
    context.setWindowLevel(WindowLevel(40, 400, 0));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(context.windowLevel(), WindowLevel(40, 400, 0));
    VolumeWlContext none(nullptr);
    EXPECT_DOUBLE_EQ(none.windowLevel().width(), 0.0);
}

} // namespace
