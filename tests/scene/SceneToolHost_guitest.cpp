// The tool base and the scene's undo history, with small stand-in tools: activation rules, the
// bound action and buttons, and undo groups routed to the scene and to the tools that own them.

#include "foundation/InputEvent.h"
#include "foundation/UndoData.h"
#include "foundation/UndoStep.h"
#include "mesh/MeshReaders.h"
#include "scene/Scene.h"
#include "scene/SceneToolHost.h"
#include "scene/Tool.h"

#include "gl/GLSLExternal.h"
#include "gl/GLSLState.h"
#include "tests/gl/GLTestFixture.h"

#include <QOpenGLFramebufferObject>

#include <QAction>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A value of its own with undo kind `kind`: restoring a step sets the value it holds, the redo
// state is the current value.
class CounterTool : public Tool {
public:
    // The default kind of -1 makes a tool that owns no undo steps; navigation and record are built
    // that way.
    CounterTool(int id, SceneToolHost *host, int kind = -1) : Tool(id, host), m_kind(kind) {}

    // The payload of one step. restoreUndo() casts to it unchecked, so a step given a
    // CounterTool's kind must carry a Value, and the tests that fill steps by hand do so.
    struct Value : UndoData {
        explicit Value(int v) : value(v) {}
        int value;
    };

    // The m_kind >= 0 test keeps a tool built without a kind from claiming steps whose kind is
    // also -1.
    bool ownsUndoKind(int kind) override { return m_kind >= 0 && kind == m_kind; }
    void restoreUndo(UndoStep *step) override { value = static_cast<Value *>(step->data())->value; }
    void saveRedoState() override
    {
        // Meant to run while the host is undoing: with an empty history pushRedoEntry() returns
        // null, and the step is used here unchecked.
        UndoStep *step = render()->pushRedoEntry();
        step->setKind(m_kind);
        step->setData(new Value(value));
        ++redoSaves;
    }
    void onActivated(bool active) override { activations.append(active); }

    // One user action: the old value goes into a new undo group.
    void change(int to)
    {
        // The step takes the old value before the new one is assigned. From 0, change(5) stores 0
        // and leaves value at 5, so undoing that group brings back 0.
        UndoStep *step = render()->pushUndoEntry();
        step->setKind(m_kind);
        step->setData(new Value(value));
        value = to;
    }

    int value = 0;
    int redoSaves = 0;
    // One entry per onActivated() call, so a test sees repeated or missing calls as well as the
    // final state.
    QVector<bool> activations;

private:
    int m_kind;
};

class SceneToolHostTest : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        scene = std::make_unique<Scene>();
        host = std::make_unique<SceneToolHost>(scene.get());
        // Four roles for the activation rules: id 0 stays active beside other tools, 2 and 4
        // replace each other, and 10 is made persistent below. Only the ruler and the knife have
        // an undo kind.
        navigation = add(0);
        ruler = add(2, UndoStep::LinearRuler);
        knife = add(4, UndoStep::KnifeInfo);
        record = add(10);
        record->setPersistent();
    }
    CounterTool *add(int id, int kind = -1)
    {
        // The host takes ownership and the fixture keeps plain pointers, valid while the host
        // holds the tools. The downcast is sound because the object passed in is a CounterTool.
        return static_cast<CounterTool *>(host->addTool(std::make_unique<CounterTool>(id, host.get(), kind)));
    }
    // The order is undo, redo, undone: {1, 1, 1} means one group still to undo, one saved redo
    // state and one group that was undone.
    QVector<int> sizes() const
    {
        return {host->undoStack().size(), host->redoStack().size(), host->undoneStack().size()};
    }

    // Declared before the host so that it is destroyed after it; the host is constructed with a
    // raw pointer to this scene.
    std::unique_ptr<Scene> scene;
    std::unique_ptr<SceneToolHost> host;
    CounterTool *navigation = nullptr;
    CounterTool *ruler = nullptr;
    CounterTool *knife = nullptr;
    CounterTool *record = nullptr;
};

TEST_F(SceneToolHostTest, ActivationKeepsNavigationAndPersistentTools)
{
    // Activated in this order, the ruler comes last and has three active tools to deal with: it
    // switches off the knife but neither navigation nor the persistent record tool.
    navigation->setActive(true);
    knife->setActive(true);
    record->setActive(true);
    ruler->setActive(true);
    EXPECT_TRUE(navigation->isActive());
    EXPECT_TRUE(record->isActive());
    EXPECT_TRUE(ruler->isActive());
    EXPECT_FALSE(knife->isActive());
    EXPECT_EQ(knife->activations, (QVector<bool>{true, false}));
    // Activating an active tool does nothing.
    ruler->setActive(true);
    EXPECT_EQ(ruler->activations.size(), 1);
    EXPECT_EQ(host->toolById(10), record);
    EXPECT_EQ(host->toolById(99), nullptr);

    // Being persistent protects a tool from other tools' activation, not from a reset; navigation
    // alone stays on.
    host->resetTools();
    EXPECT_TRUE(navigation->isActive());
    EXPECT_FALSE(record->isActive());
    EXPECT_FALSE(ruler->isActive());
}

TEST_F(SceneToolHostTest, BoundActionAndButtonsFollowTheTool)
{
    // Both states have to be checkable here, since Qt ignores setChecked() on an action or button
    // that is not.
    QAction action(nullptr);
    action.setCheckable(true);
    QPushButton button;
    button.setCheckable(true);
    QPushButton second;
    second.setCheckable(true);
    ruler->setAction(&action);
    ruler->setButton(&button);
    ruler->setSecondButton(&second);
    // QAction emits triggered when it is triggered, not on setChecked(), so a count of 1 shows
    // that activation went through the action's trigger.
    QSignalSpy triggered(&action, &QAction::triggered);
    ruler->setActive(true);
    EXPECT_TRUE(action.isChecked());
    EXPECT_TRUE(button.isChecked());
    EXPECT_TRUE(second.isChecked());
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_EQ(triggered.at(0).at(0).toBool(), true);

    // A state that already matches, or an action that is not checkable, is not touched.
    ruler->setActive(false);
    // Puts the action ahead of the inactive tool by hand. The spy is cleared because switching the
    // tool off may have triggered the action too; what is counted next comes from the activation
    // alone.
    action.setChecked(true);
    triggered.clear();
    ruler->setActive(true);
    EXPECT_EQ(triggered.count(), 0);
    QAction plain(nullptr);
    QSignalSpy plainTriggered(&plain, &QAction::triggered);
    knife->setAction(&plain);
    knife->setActive(true);
    knife->setActive(false);
    EXPECT_EQ(plainTriggered.count(), 0);
    EXPECT_FALSE(plain.isChecked());
}

TEST_F(SceneToolHostTest, EmptyHistoryEmitsNothing)
{
    QSignalSpy changed(host.get(), &SceneToolHost::signalChanged);
    host->undo();
    host->redo();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(host->canUndo());
    EXPECT_FALSE(host->canRedo());
    // No undo is under way, so there is no group a redo step could belong to and the caller gets
    // null.
    EXPECT_EQ(host->pushRedoEntry(), nullptr);
}

TEST_F(SceneToolHostTest, ToolStepsUndoAndRedoAsGroups)
{
    // The two groups hold the values before each change, 0 and then 5, while the ruler now stands
    // at 7.
    ruler->change(5);
    ruler->change(7);
    EXPECT_EQ(sizes(), (QVector<int>{2, 0, 0}));
    // Copied rather than referenced, because undo() takes the group off the stack. The copy holds
    // the same step pointers, which lets the comparison after redo() prove that the steps were
    // moved and not rebuilt.
    const SceneToolHost::Group top = host->undoStack().last();
    const int topSerial = top.first()->serial();
    QSignalSpy changed(host.get(), &SceneToolHost::signalChanged);
    host->undo();
    EXPECT_EQ(ruler->value, 5);
    EXPECT_EQ(ruler->redoSaves, 1);
    // The undone group moved to the third stack and the ruler's saved 7 fills the redo stack.
    // redo() restores that 7, moves the group back and leaves both other stacks empty.
    EXPECT_EQ(sizes(), (QVector<int>{1, 1, 1}));
    host->redo();
    EXPECT_EQ(ruler->value, 7);
    EXPECT_EQ(sizes(), (QVector<int>{2, 0, 0}));
    // The same group is back on top.
    EXPECT_EQ(host->undoStack().last(), top);
    EXPECT_EQ(changed.count(), 2);

    // A new change after an undo ends the redo branch: the first group stays, the change to 9 goes
    // on top, and the redo and undone stacks are emptied.
    host->undo();
    ruler->change(9);
    EXPECT_FALSE(host->canRedo());
    EXPECT_EQ(sizes(), (QVector<int>{2, 0, 0}));
    // Serial numbers only grow.
    EXPECT_GT(host->undoStack().last().first()->serial(), topSerial);
}

TEST_F(SceneToolHostTest, SceneStepsSaveTheWholeSceneOnce)
{
    // Two models' ids in one group, as a cut that made two parts pushes them.
    const int first = scene->createNextModel();
    const int second = scene->createNextModel();
    // One group of three steps, so a single undo() reverts both models and the knife together.
    const QList<UndoStep *> steps = host->pushUndoEntries(3);
    scene->saveUndo(UndoStep::SceneModelId, scene->modelId(first), steps[0]);
    scene->saveUndo(UndoStep::SceneModelId, scene->modelId(second), steps[1]);
    steps[2]->setKind(UndoStep::KnifeInfo);
    steps[2]->setData(new CounterTool::Value(3));
    // The step holds 3 as the old value; 8 is the current one, which the undo has to save for
    // redo.
    knife->value = 8;
    host->undo();
    EXPECT_EQ(scene->count(), 0);
    EXPECT_EQ(knife->value, 3);
    ASSERT_EQ(host->redoStack().size(), 1);
    const SceneToolHost::Group &redo = host->redoStack().last();
    // Three steps are undone but two are saved: one whole-scene state stands for both model steps,
    // and the knife adds its own.
    int wholeScene = 0;
    for (const UndoStep *step : redo)
        wholeScene += step->kind() == UndoStep::SceneAll ? 1 : 0;
    EXPECT_EQ(wholeScene, 1);
    EXPECT_EQ(redo.size(), 2);
    host->redo();
    EXPECT_EQ(scene->count(), 2);
    EXPECT_EQ(knife->value, 8);
    // The second model returns with its old id 2 and does not draw a new one, so steps that refer
    // to it by id still find it.
    EXPECT_EQ(scene->modelId(1), 2);
}

TEST_F(SceneToolHostTest, DroppingAToolsStepsKeepsMixedGroups)
{
    // Builds three groups: ruler alone, knife with ruler, knife alone. The undo then moves the
    // last to the undone stack and puts a knife state on the redo stack, so each stack holds
    // something of the knife's.
    ruler->change(1);
    const QList<UndoStep *> mixed = host->pushUndoEntries(2);
    mixed[0]->setKind(UndoStep::KnifeInfo);
    mixed[0]->setData(new CounterTool::Value(0));
    mixed[1]->setKind(UndoStep::LinearRuler);
    mixed[1]->setData(new CounterTool::Value(1));
    knife->change(4);
    host->undo();
    EXPECT_EQ(sizes(), (QVector<int>{2, 1, 1}));
    QSignalSpy changed(host.get(), &SceneToolHost::signalChanged);
    host->dropUndoEntriesOf(knife);
    // One signal covers the whole removal, although all three stacks changed.
    EXPECT_EQ(changed.count(), 1);
    // The knife-only groups went from every stack; the mixed group kept its ruler step.
    EXPECT_EQ(sizes(), (QVector<int>{2, 0, 0}));
    ASSERT_EQ(host->undoStack().last().size(), 1);
    EXPECT_EQ(host->undoStack().last().first()->kind(), UndoStep::LinearRuler);
}

TEST_F(SceneToolHostTest, TextPassesOfBothFrameKinds)
{
    for (const bool transparency : {false, true}) {
        // The order-independent sequence is checked at pipeline level 3 only; other levels skip
        // it.
        if (transparency && GLSL::pipelineLevel() != 3)
            continue;
        GLSLExternal external(transparency);
        external.resize(8, 8);
        external.setOverlayInterface(scene.get());
        QVector<QPair<int, bool>> passes;
        QObject::connect(&external, &GLSLExternal::signalDraw, [&]() {
            const int pass = GLSL::passKind();
            // Folds pass and overlay layer into one number: layers 0, 1 and 2 become 10, 11 and
            // 12, and the other passes keep their own value.
            const int where = pass == GLSLOverlayPass ? 10 + GLSL::currentOverlayLayer() : pass;
            // Repeated draws within one pass collapse into a single entry, so the flag recorded is
            // the one seen at the pass's first draw.
            if (passes.isEmpty() || passes.last().first != where)
                passes.append({where, Tool::isTextPass()});
        });
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        QOpenGLFramebufferObject target(8, 8, format);
        external.render(false, &target);
        // Text has two passes in either kind of frame. Layer 1 is always one of them; the other is
        // the transparent pass in an order-independent frame and overlay layer 2 in a simple one.
        QVector<QPair<int, bool>> expected;
        if (transparency)
            expected = {{GLSLOpaquePass, false}, {GLSLTransparentPass, true}, {10, false}, {11, true}};
        else
            expected = {{GLSLOpaquePass, false}, {GLSLTransparentPass, false}, {12, true}, {10, false}, {11, true}};
        EXPECT_EQ(passes, expected) << (transparency ? "order-independent" : "simple");
    }
}

} // namespace
