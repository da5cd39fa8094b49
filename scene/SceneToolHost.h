#pragma once

#include <QFont>
#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class Scene;
class Tool;
class UndoStep;

// What the scene view keeps for its tools: the scene, the tools in their fixed list order (owned,
// destroyed in that order), the label fonts, and the undo history of the scene and the tools.
// The view owns one host and forwards to it.
//
// The history holds groups of steps: one user action pushes one undo group; an undo saves the
// current state of each owner it touches into a new redo group first, and keeps the undone group
// so that a redo can put it back. Every step is owned here.
class SceneToolHost : public QObject {
    Q_OBJECT

public:
    using Group = QList<UndoStep *>;

    explicit SceneToolHost(Scene *scene, QObject *parent = nullptr);
    ~SceneToolHost() override;

    Scene *scene() const { return m_scene; }

    // Takes the tool over; the list order is the order of adding.
    Tool *addTool(std::unique_ptr<Tool> tool);
    const std::vector<std::unique_ptr<Tool>> &tools() const { return m_tools; }
    Tool *toolById(int id) const;
    // Switches off every other active tool that is neither navigation (id 0) nor persistent.
    void deactivateOtherTools(Tool *keep);
    // Empties the history and switches off every tool but navigation, persistent ones too.
    void resetTools();

    const QFont &largeFont() const { return m_largeFont; }
    const QFont &smallFont() const { return m_smallFont; }
    void setLargeFont(const QFont &font) { m_largeFont = font; }
    void setSmallFont(const QFont &font) { m_smallFont = font; }

    UndoStep *pushUndoEntry();
    QList<UndoStep *> pushUndoEntries(int n);
    // Valid only while an undo asks the tools for their redo state.
    UndoStep *pushRedoEntry();
    QList<UndoStep *> pushRedoEntries(int n);
    void undo();
    void redo();
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    void dropUndoEntriesOf(Tool *tool);

    const QList<Group> &undoStack() const { return m_undo; }
    const QList<Group> &redoStack() const { return m_redo; }
    const QList<Group> &undoneStack() const { return m_undone; }

signals:
    void signalChanged();

private:
    UndoStep *newStep();
    Tool *ownerOf(int kind) const;
    static void deleteGroups(QList<Group> &stack);

    Scene *m_scene;
    std::vector<std::unique_ptr<Tool>> m_tools;
    QFont m_largeFont;
    QFont m_smallFont;
    int m_serial = 0;
    QList<Group> m_undo;
    QList<Group> m_redo;
    QList<Group> m_undone;
};
