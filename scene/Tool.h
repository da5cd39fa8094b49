#pragma once

#include <QFont>
#include <QString>
#include <QVector2D>
#include <QVector3D>

class GLSLMaterial;
class InputEvent;
class QAbstractButton;
class QAction;
class QMenu;
class Scene;
class SceneToolHost;
class UndoStep;

// The base of everything that draws into the 3-D scene view or takes its input. A tool knows
// the view's host, which owns it, keeps the tool list and the undo history, and reaches the
// scene. Tools are switched only through setActive: activating one switches every other tool
// off, except navigation (id 0) and persistent tools.
class Tool {
public:
    Tool(int id, SceneToolHost *host);
    virtual ~Tool();
    Tool(const Tool &) = delete;
    Tool &operator=(const Tool &) = delete;

    virtual void preDraw() {}
    virtual void postDraw() {}
    virtual void draw() {}
    virtual bool handleInput(const InputEvent &) { return false; }
    virtual bool unusedHook() { return false; }
    virtual void onActivated(bool) {}
    virtual void fillContextMenu(QMenu *, const InputEvent &) {}
    virtual bool handleMenuAction(QAction *, const InputEvent &) { return false; }
    virtual void restoreUndo(UndoStep *) {}
    virtual void saveRedoState() {}
    virtual bool ownsUndoKind(int) { return false; }

    SceneToolHost *render() const { return m_host; }
    Scene *scene() const;
    int id() const { return m_id; }
    bool isActive() const { return m_active; }
    bool isPersistent() const { return m_persistent; }
    void setPersistent() { m_persistent = true; }

    void setAction(QAction *action) { m_action = action; }
    void setButton(QAbstractButton *button) { m_button = button; }
    void setSecondButton(QAbstractButton *button) { m_secondButton = button; }
    QAction *action() const { return m_action; }

    void setActive(bool active);

    // Labels in the scene: where the current pass lets texts be drawn, and the drawing itself.
    static bool isTextPass();
    void drawText(const QString &text, const QVector3D &point, const QVector3D &offset);
    void drawText2D(const QString &text, const QVector2D &position, const QVector2D &offset);
    void drawTextWithMaterial(const QString &text, const QFont &font, const QVector3D &point,
                              const QVector3D &offset, const GLSLMaterial &material);
    void drawText2DWithMaterial(const QString &text, const QFont &font, const QVector2D &position,
                                const QVector2D &offset, const GLSLMaterial &material);

private:
    SceneToolHost *m_host;
    bool m_active = false;
    int m_id;
    QAction *m_action = nullptr;
    QAbstractButton *m_button = nullptr;
    QAbstractButton *m_secondButton = nullptr;
    bool m_persistent = false;
};
