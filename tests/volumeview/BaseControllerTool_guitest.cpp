/*
 * Checks the controller side of the tools, with its states and signals, together with the views
 * that hold and paint the paint tools. A panel makes one controller current; the controller binds
 * to a view and finds there the paint tool that carries its own identifier. The view deletes its
 * paint tools, so a controller has to drop its pointer when one goes. The probe classes count
 * hooks and write deletions and paint passes into a string list, which the tests compare with the
 * expected order. That list must outlive the tools writing to it, so it is declared before the
 * view.
 */
#include "tests/volumeview/ToolTestViews.h"
#include "volumeview/tools/BaseControllerTool.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/BaseToolView.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QAction>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Paint tools that write what they do into a shared log.
class LoggingPaintTool : public BasePaintTool {
    Q_OBJECT
public:
    // The log is borrowed, not owned. Null is allowed for a tool that is never painted: the
    // destructor checks the pointer, the two paint methods use it directly.
    LoggingPaintTool(QString id, QStringList *log, int underlay = 0, int overlay = 0)
        : m_id(std::move(id)), m_log(log), m_underlay(underlay), m_overlay(overlay)
    {
    }
    ~LoggingPaintTool() override
    {
        if (m_log)
            m_log->append("delete " + m_id);
    }
    using BasePaintTool::paintOverlay;
    using BasePaintTool::paintUnderlay;
    QString toolId() const override { return m_id; }
    // QObject::receivers() is protected, so the count is handed out here. It shows whether a
    // controller is still connected to this tool's destroyed signal.
    int destroyedReceivers() const { return receivers(SIGNAL(destroyed(QObject *))); }
    int underlayOrder() const override { return m_underlay; }
    int overlayOrder() const override { return m_overlay; }
    bool paintUnderlay(ToolViewContext &context, QPainter *) override
    {
        m_log->append(QString("under %1 %2x%3").arg(m_id).arg(context.width()).arg(context.height()));
        return true;
    }
    bool paintOverlay(ToolViewContext &, QPainter *) override
    {
        m_log->append("over " + m_id);
        return true;
    }

private:
    QString m_id;
    QStringList *m_log;
    int m_underlay;
    int m_overlay;
};

// Counts its activation hooks and makes a paint tool with the same identifier as its own, which is
// what lets setView() find that tool in a view.
class ProbeTool : public BaseControllerTool {
    Q_OBJECT
public:
    using BaseControllerTool::BaseControllerTool;
    QString toolId() const override { return "PROBE"; }
    // Registers the new paint tool with this controller, but the controller does not keep it
    // alive: the caller passes the result to a view's addPaintTool(), which takes it over.
    BasePaintTool *createPaintTool() override
    {
        auto *tool = new LoggingPaintTool("PROBE", nullptr);
        setPaintTool(tool);
        return tool;
    }
    void onActivated() override { ++activatedHooks; }
    void onDeactivated() override { ++deactivatedHooks; }
    int activatedHooks = 0;
    int deactivatedHooks = 0;
};

// A plain tool view; its tool coordinates are widget pixels scaled by the zoom.
class ProbeView : public QWidget, public BaseToolView {
    Q_OBJECT
    Q_INTERFACES(BaseToolView)
public:
    // Starts from the base context and replaces only the transform, so the size and resolution
    // remain those of the widget. With zoom 2 the tool point (3, 4) maps to the view point (6, 8).
    ToolViewContext toolViewContext() const override
    {
        ToolViewContext context = BaseToolView::toolViewContext();
        context.setTransform(QTransform::fromScale(zoom, zoom));
        return context;
    }
    double zoom = 1.0;

protected:
    // The underlay pass runs through the whole tool list before the overlay pass begins, so tools
    // sharing a log write their "under" entries ahead of the "over" entries.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintToolsUnderlay(&painter);
        paintToolsOverlay(&painter);
    }
};

// Counting begins at construction, so signals sent during the set-up before it are left out. A
// test that needs a fresh count builds a second one.
struct Spies {
    explicit Spies(BaseControllerTool *tool)
        : started(tool, &BaseControllerTool::started), finished(tool, &BaseControllerTool::finished),
          deactivated(tool, &BaseControllerTool::deactivated), activated(tool, &BaseControllerTool::activated)
    {
    }
    // One digit per signal in the order started, finished, deactivated, activated: "0010" is a
    // single deactivated. The places line up as long as each count stays below ten.
    QString counts() const
    {
        return QString("%1%2%3%4").arg(started.count()).arg(finished.count()).arg(deactivated.count()).arg(activated.count());
    }
    QSignalSpy started, finished, deactivated, activated;
};

TEST(BaseControllerTool, SetCurrentToolWithTheCurrentOneDoesNothing)
{
    TestToolPanel panel;
    ProbeTool tool(&panel);
    panel.setCurrentTool(&tool);
    ASSERT_EQ(tool.state(), BaseControllerTool::Active);
    Spies spies(&tool);
    panel.setCurrentTool(&tool);
    EXPECT_EQ(spies.counts(), "0000");
    // The one activation comes from the first setCurrentTool() call; the repeated call adds none.
    EXPECT_EQ(tool.activatedHooks, 1);
    EXPECT_EQ(panel.currentTool(), &tool);
}

TEST(BaseControllerTool, ClearingTheToolDeactivatesItAndUnchecksItsAction)
{
    TestToolPanel panel;
    ProbeTool tool(&panel);
    QAction action;
    action.setCheckable(true);
    tool.setAction(&action);
    // The panel's own wiring: unchecking the action switches the tool off, re-entering.
    QObject::connect(&action, &QAction::toggled, [&](bool on) {
        if (!on)
            panel.setCurrentTool(nullptr);
    });
    panel.setCurrentTool(&tool);
    // The lambda ignores this toggle, since it acts only on unchecking. Clearing the tool below
    // unchecks the action, which calls setCurrentTool(nullptr) again from inside the first call.
    action.setChecked(true);
    Spies spies(&tool);

    panel.setCurrentTool(nullptr);
    EXPECT_EQ(panel.currentTool(), nullptr);
    EXPECT_EQ(tool.state(), BaseControllerTool::Inactive);
    EXPECT_FALSE(action.isChecked());
    // A nested call that ran the deactivation again would show up as a second deactivated signal,
    // hook call or cleared count.
    EXPECT_EQ(spies.counts(), "0010");
    EXPECT_EQ(tool.deactivatedHooks, 1);
    EXPECT_EQ(panel.clearedCount, 1);
}

TEST(BaseControllerTool, SwitchingToolsDeactivatesTheOldOneFirst)
{
    TestToolPanel panel;
    ProbeTool first(&panel);
    ProbeTool second(&panel);
    panel.setCurrentTool(&first);
    QStringList order;
    QObject::connect(&first, &BaseControllerTool::deactivated, [&] { order << "first off"; });
    QObject::connect(&second, &BaseControllerTool::activated, [&] { order << "second on"; });
    panel.setCurrentTool(&second);
    EXPECT_EQ(order, QStringList({"first off", "second on"}));
    EXPECT_EQ(panel.currentTool(), &second);
    // Going straight from one tool to another does not pass through having no tool, so the cleared
    // count stays at zero until the release of the second tool.
    EXPECT_EQ(panel.clearedCount, 0);

    panel.releaseTool(&first);
    EXPECT_EQ(panel.currentTool(), &second) << "only the current tool is released";
    panel.releaseTool(&second);
    EXPECT_EQ(panel.currentTool(), nullptr);
    EXPECT_EQ(second.state(), BaseControllerTool::Inactive);
    EXPECT_EQ(panel.clearedCount, 1);
}

TEST(BaseControllerTool, ActivateOnAnActiveToolOnlyUnbindsIt)
{
    TestToolPanel panel;
    ProbeView view;
    ProbeTool tool(&panel);
    view.addPaintTool(tool.createPaintTool());
    panel.setCurrentTool(&tool);
    tool.setView(&view);
    ASSERT_EQ(tool.view(), &view);
    ASSERT_EQ(tool.paintTool(), view.findPaintTool("PROBE"));
    Spies spies(&tool);

    tool.activate();
    EXPECT_EQ(tool.view(), nullptr);
    EXPECT_EQ(tool.paintTool(), nullptr);
    EXPECT_EQ(tool.state(), BaseControllerTool::Active);
    EXPECT_EQ(spies.counts(), "0000");
    EXPECT_EQ(tool.activatedHooks, 1);

    // Working is entered before the new spies are attached, so its started signal is not in their
    // count.
    tool.setState(BaseControllerTool::Working);
    Spies fromWorking(&tool);
    tool.activate();
    EXPECT_EQ(fromWorking.counts(), "0100") << "activating a working tool finishes its gesture";
}

// The signal depends on both ends of the change. Leaving Inactive emits activated even when the
// target is Working, and dropping from Working to Inactive emits deactivated without finished, so
// a listener tracking a gesture has to handle both endings.
TEST(BaseControllerTool, StateChangesEmitTheirSignals)
{
    struct Case {
        int from;
        int to;
        const char *emitted; // started, finished, deactivated, activated
    };
    const Case cases[] = {
        {BaseControllerTool::Active, BaseControllerTool::Working, "1000"},
        {BaseControllerTool::Working, BaseControllerTool::Active, "0100"},
        {BaseControllerTool::Working, BaseControllerTool::Inactive, "0010"},
        {BaseControllerTool::Active, BaseControllerTool::Inactive, "0010"},
        {BaseControllerTool::Inactive, BaseControllerTool::Working, "0001"},
        {BaseControllerTool::Inactive, BaseControllerTool::Active, "0001"},
        {BaseControllerTool::Working, BaseControllerTool::Working, "0000"},
    };
    for (const Case &c : cases) {
        TestToolPanel panel;
        ProbeTool tool(&panel);
        if (c.from == BaseControllerTool::Working)
            tool.setState(BaseControllerTool::Active);
        tool.setState(c.from);
        // Attached only after the starting state is reached, so the steps leading there do not
        // count.
        Spies spies(&tool);
        tool.setState(c.to);
        EXPECT_EQ(tool.state(), c.to);
        EXPECT_EQ(spies.counts(), c.emitted) << c.from << " -> " << c.to;
        for (QSignalSpy *spy : {&spies.started, &spies.finished, &spies.deactivated, &spies.activated}) {
            for (const QList<QVariant> &args : *spy)
                EXPECT_EQ(args.at(0).value<BaseControllerTool *>(), &tool);
        }
    }
}

TEST(BaseToolView, KeepsOnePaintToolPerIdentifier)
{
    QStringList log;
    ProbeView view;
    auto *first = new LoggingPaintTool("A", &log);
    // QPointer turns null when its object is deleted. That shows the view deleting the duplicate
    // inside addPaintTool(), as no event loop runs here.
    QPointer<LoggingPaintTool> second = new LoggingPaintTool("A", &log);
    view.addPaintTool(first);
    view.addPaintTool(second);
    view.addPaintTool(nullptr);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(view.paintToolCount(), 1);
    EXPECT_EQ(view.findPaintTool("A"), first);
    EXPECT_EQ(first->view(), &view);

    view.addPaintTool(new LoggingPaintTool("B", &log));
    EXPECT_EQ(view.findPaintTool("C"), nullptr);
    EXPECT_EQ(view.paintTool(2), nullptr);
    EXPECT_FALSE(view.removePaintTool("C"));
    EXPECT_FALSE(view.removePaintToolAt(5));
    EXPECT_TRUE(view.removePaintToolAt(1));
    // The first entry is the rejected duplicate, the second is B. The A that was kept is still
    // alive and writes its own line when the view goes.
    EXPECT_EQ(log, QStringList({"delete A", "delete B"}));
}

TEST(BaseToolView, DestroyingTheViewDeletesItsPaintToolsInOrder)
{
    QStringList log;
    {
        ProbeView view;
        // The identifiers are added out of alphabetical order, so the log tells the order of
        // adding from a sorted one.
        for (const char *id : {"C", "A", "B"})
            view.addPaintTool(new LoggingPaintTool(id, &log));
    }
    EXPECT_EQ(log, QStringList({"delete C", "delete A", "delete B"}));
}

TEST(BaseControllerTool, DeletedPaintToolLeavesTheControllerWithNone)
{
    TestToolPanel panel;
    ProbeView view;
    ProbeTool tool(&panel);
    view.addPaintTool(tool.createPaintTool());
    auto *paintTool = static_cast<LoggingPaintTool *>(view.findPaintTool("PROBE"));
    ASSERT_EQ(tool.paintTool(), paintTool);
    // The one receiver is the controller's connection, made when createPaintTool() registered the
    // tool; the view adds none of its own.
    EXPECT_EQ(paintTool->destroyedReceivers(), 1);

    ASSERT_TRUE(view.removePaintTool("PROBE"));
    EXPECT_EQ(tool.paintTool(), nullptr);

    // A new paint tool is held and dropped without anything left of the old connection.
    auto *next = new LoggingPaintTool("PROBE", nullptr);
    view.addPaintTool(next);
    tool.setView(&view);
    EXPECT_EQ(tool.paintTool(), next);
    EXPECT_EQ(next->destroyedReceivers(), 1);
    tool.setPaintTool(nullptr);
    // Letting go of a paint tool disconnects it without deleting it. The view still holds it, so
    // it can be asked here.
    EXPECT_EQ(next->destroyedReceivers(), 0);
}

TEST(BaseToolView, PaintPassesFollowTheOrdersThenTheList)
{
    QStringList log;
    ProbeView view;
    view.resize(64, 48);
    // Lower orders paint first and equal orders keep the list's sequence. Underlay orders 2, 1, 1
    // give B, C, A; overlay orders 0, 0, -1 give C, A, B.
    view.addPaintTool(new LoggingPaintTool("A", &log, 2, 0));
    view.addPaintTool(new LoggingPaintTool("B", &log, 1, 0));
    view.addPaintTool(new LoggingPaintTool("C", &log, 1, -1));
    view.grab();
    EXPECT_EQ(log, QStringList({"under B 64x48", "under C 64x48", "under A 64x48", "over C", "over A", "over B"}));
}

TEST(BasePaintTool, MapsThroughItsViewAndAnswersZeroWithoutOne)
{
    LoggingPaintTool loose("A", nullptr);
    EXPECT_EQ(loose.mapToView(QPointF(3, 4)), QPointF(0, 0));
    EXPECT_EQ(loose.mapFromView(QPointF(3, 4)), QPointF(0, 0));
    QPainter *noPainter = nullptr;
    // The logging overrides return true, so false means that they were not reached, which matters
    // here because this tool's log is null.
    EXPECT_FALSE(loose.paintOverlay(noPainter));
    EXPECT_FALSE(loose.paintUnderlay(noPainter));

    ProbeView view;
    view.zoom = 2.0;
    auto *tool = new LoggingPaintTool("A", nullptr);
    view.addPaintTool(tool);
    EXPECT_EQ(tool->mapToView(QPointF(3, 4)), QPointF(6, 8));
    EXPECT_EQ(tool->mapFromView(QPointF(6, 8)), QPointF(3, 4));
    EXPECT_DOUBLE_EQ(view.spacing(), -1.0);
    const ToolViewContext context = view.toolViewContext();
    EXPECT_EQ(context.view(), &view);
    EXPECT_EQ(context.logicalDpiX(), view.logicalDpiX());
}

TEST(BaseControllerTool, SetViewTakesThePaintToolOfItsIdentifier)
{
    TestToolPanel panel;
    ProbeView view;
    ProbeTool tool(&panel);
    tool.setView(&view);
    EXPECT_EQ(tool.view(), &view);
    EXPECT_EQ(tool.paintTool(), nullptr);
    view.addPaintTool(new LoggingPaintTool("OTHER", nullptr));
    view.addPaintTool(new LoggingPaintTool("PROBE", nullptr));
    tool.setView(&view);
    // OTHER sits at index 0 and PROBE at index 1, so the match goes by identifier and not by
    // position.
    EXPECT_EQ(tool.paintTool(), view.paintTool(1));
    tool.setState(BaseControllerTool::Active);
    // The text carries the number of the state: 1 for Active, 0 for a tool just made. Changing the
    // enumeration's values changes this string.
    EXPECT_EQ(tool.toString(), "(ProbeTool;context=TestToolPanel;view=ProbeView;state=1)");
    ProbeTool loose(nullptr);
    EXPECT_EQ(loose.toString(), "(ProbeTool;context=0x0;view=0x0;state=0)");
}

} // namespace

#include "BaseControllerTool_guitest.moc"
