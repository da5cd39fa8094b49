/*
 * Runs undo and redo over three stacks of step groups and keeps the tools' active states in line.
 * A caller pushes empty steps, fills them with the state before its change, and undo later hands
 * each one to the scene or to the tool that claims its kind. The undone group waits in its own
 * stack while the redo group saved in its place is available, and redo moves it back. A new action
 * empties both of these stacks.
 */
#include "scene/SceneToolHost.h"

#include "foundation/UndoStep.h"
#include "scene/Scene.h"
#include "scene/Tool.h"

#include <functional>

SceneToolHost::SceneToolHost(Scene *scene, QObject *parent) : QObject(parent), m_scene(scene) {}

SceneToolHost::~SceneToolHost()
{
    deleteGroups(m_undo);
    deleteGroups(m_redo);
    deleteGroups(m_undone);
    // The standard does not fix the order in which a vector destroys its elements, so the tools
    // are reset one by one to keep list order.
    for (std::unique_ptr<Tool> &tool : m_tools)
        tool.reset();
}

Tool *SceneToolHost::addTool(std::unique_ptr<Tool> tool)
{
    m_tools.push_back(std::move(tool));
    return m_tools.back().get();
}

Tool *SceneToolHost::toolById(int id) const
{
    for (const std::unique_ptr<Tool> &tool : m_tools) {
        if (tool->id() == id)
            return tool.get();
    }
    return nullptr;
}

void SceneToolHost::deactivateOtherTools(Tool *keep)
{
    for (const std::unique_ptr<Tool> &tool : m_tools) {
        // Switching a tool off does not call back into the host, so this loop is not entered again
        // through setActive.
        if (tool.get() != keep && tool->isActive() && tool->id() != 0 && !tool->isPersistent())
            tool->setActive(false);
    }
}

void SceneToolHost::resetTools()
{
    deleteGroups(m_undo);
    deleteGroups(m_redo);
    deleteGroups(m_undone);
    for (const std::unique_ptr<Tool> &tool : m_tools) {
        if (tool->id() != 0)
            tool->setActive(false);
    }
    emit signalChanged();
}

void SceneToolHost::deleteGroups(QList<Group> &stack)
{
    // The newest group first, and in a group the last step first.
    while (!stack.isEmpty()) {
        Group group = stack.takeLast();
        while (!group.isEmpty()) {
            UndoStep *step = group.takeLast();
            step->deleteData();
            delete step;
        }
    }
}

UndoStep *SceneToolHost::newStep()
{
    return new UndoStep(++m_serial);
}

// The first tool in list order that claims the kind wins. A kind nobody claims gives null, and
// undo and redo pass over such a step.
Tool *SceneToolHost::ownerOf(int kind) const
{
    for (const std::unique_ptr<Tool> &tool : m_tools) {
        if (tool->ownsUndoKind(kind))
            return tool.get();
    }
    return nullptr;
}

UndoStep *SceneToolHost::pushUndoEntry()
{
    return pushUndoEntries(1).constFirst();
}

// The new action makes the saved redo states obsolete, so they go before the new group is added.
// The caller fills the returned steps, but the host keeps ownership and may delete them at the
// next change of history.
QList<UndoStep *> SceneToolHost::pushUndoEntries(int n)
{
    deleteGroups(m_redo);
    deleteGroups(m_undone);
    Group group;
    for (int i = 0; i < n; ++i)
        group.append(newStep());
    m_undo.append(group);
    emit signalChanged();
    return group;
}

UndoStep *SceneToolHost::pushRedoEntry()
{
    const QList<UndoStep *> steps = pushRedoEntries(1);
    return steps.isEmpty() ? nullptr : steps.first();
}

// Adds to the newest redo group, the one undo has just opened, and does not open one itself.
// Without such a group the list is empty and pushRedoEntry returns null.
QList<UndoStep *> SceneToolHost::pushRedoEntries(int n)
{
    QList<UndoStep *> steps;
    if (m_redo.isEmpty())
        return steps;
    for (int i = 0; i < n; ++i) {
        UndoStep *step = newStep();
        m_redo.last().append(step);
        steps.append(step);
    }
    return steps;
}

void SceneToolHost::undo()
{
    if (m_undo.isEmpty())
        return;
    // The redo group must exist before any state is saved, because pushRedoEntries and redoHolds
    // both work on the last one.
    m_redo.append(Group());
    const Group group = m_undo.last();
    for (UndoStep *step : group) {
        const int kind = step->kind();
        const auto redoHolds = [this](const std::function<bool(int)> &owns) {
            for (const UndoStep *saved : m_redo.last()) {
                if (owns(saved->kind()))
                    return true;
            }
            return false;
        };
        if (Scene::ownsUndoKind(kind)) {
            // The current state has to be saved before the first restore changes it. For a group
            // with two scene steps, the first saves one SceneAll snapshot and the second finds it
            // and saves nothing more, so redo returns to the state before the whole undo.
            if (m_scene && !redoHolds(&Scene::ownsUndoKind)) {
                UndoStep *state = newStep();
                m_redo.last().append(state);
                m_scene->saveUndo(UndoStep::SceneAll, -1, state);
            }
            if (m_scene)
                m_scene->restoreUndo(step);
            continue;
        }
        Tool *owner = ownerOf(kind);
        if (!owner)
            continue;
        // The same rule holds per tool: its redo state is saved once per group, ahead of its first
        // restore.
        if (!redoHolds([owner](int k) { return owner->ownsUndoKind(k); }))
            owner->saveRedoState();
        owner->restoreUndo(step);
    }
    m_undone.append(m_undo.takeLast());
    emit signalChanged();
}

void SceneToolHost::redo()
{
    if (m_redo.isEmpty())
        return;
    // The steps of a redo group hold the state from before the undo, so the ordinary restore
    // brings it back.
    for (UndoStep *step : m_redo.last()) {
        if (Scene::ownsUndoKind(step->kind())) {
            if (m_scene)
                m_scene->restoreUndo(step);
        } else if (Tool *owner = ownerOf(step->kind())) {
            owner->restoreUndo(step);
        }
    }
    if (!m_undone.isEmpty())
        m_undo.append(m_undone.takeLast());
    Group group = m_redo.takeLast();
    // The group is wrapped in a list so that deleteGroups can free its steps and their data.
    QList<Group> dropped{group};
    deleteGroups(dropped);
    emit signalChanged();
}

void SceneToolHost::dropUndoEntriesOf(Tool *tool)
{
    for (QList<Group> *stack : {&m_undo, &m_redo, &m_undone}) {
        // Both indices advance only when nothing was removed, since a removal moves the next entry
        // into the current place. Groups left without steps are removed too.
        for (int g = 0; g < stack->size();) {
            Group &group = (*stack)[g];
            for (int s = 0; s < group.size();) {
                if (tool->ownsUndoKind(group.at(s)->kind())) {
                    UndoStep *step = group.takeAt(s);
                    step->deleteData();
                    delete step;
                } else {
                    ++s;
                }
            }
            if (group.isEmpty())
                stack->removeAt(g);
            else
                ++g;
        }
    }
    emit signalChanged();
}
