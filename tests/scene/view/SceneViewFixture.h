#pragma once

#include "foundation/InputEvent.h"
#include "foundation/Sialog.h"
#include "gl/GLSLState.h"
#include "tests/support/GLStateFixture.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/SceneToolHost.h"
#include "scene/Tool.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace sceneview {

// The GL state once per test process, a shown scene view of a fixed size per test.
class SceneViewTest : public zxtest::GLStateFixture {
protected:
    void SetUp() override
    {
        GLStateFixture::SetUp();
        if (HasFatalFailure())
            return;
        GLSL::resetMatrixStacks();
    }
    void TearDown() override { view.reset(); }

    Render *makeView(int width = 200, int height = 150)
    {
        view = std::make_unique<Render>(nullptr, nullptr);
        view->resize(width, height);
        // Away from the corner where other test processes on the display put their windows and
        // the shared pointer.
        view->move(1560, 820);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view.get();
    }

    // A box model between the corners (scene space), unlit so that its colour reads back exactly.
    int addBox(const QVector3D &lo, const QVector3D &hi, const QColor &color = QColor(200, 0, 0, 255))
    {
        const QVector3D corners[8] = {
            {lo.x(), lo.y(), lo.z()}, {hi.x(), lo.y(), lo.z()}, {lo.x(), hi.y(), lo.z()}, {hi.x(), hi.y(), lo.z()},
            {lo.x(), lo.y(), hi.z()}, {hi.x(), lo.y(), hi.z()}, {lo.x(), hi.y(), hi.z()}, {hi.x(), hi.y(), hi.z()},
        };
        const unsigned indices[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        return addMesh(corners, 8, indices, 36, color);
    }

    // A model of the triangles given (scene space), unlit in its colour.
    int addMesh(const QVector3D *positions, int vertexCount, const unsigned *indices, int indexCount,
                const QColor &color)
    {
        Scene *scene = view->scene();
        const int index = scene->createNextModel();
        GLSL::makeCurrent();
        scene->model(index)->geometry()->setPositions(positions, vertexCount, 12, 0, indices, indexCount, true,
                                                      QMatrix4x4());
        GLSL::doneCurrent();
        scene->setModelColor(index, color);
        scene->model(index)->material().lighting = false;
        // As a loaded project does: the clip box around everything, so that picks count.
        scene->clipBoxMin() = scene->boundsMin() - QVector3D(3, 3, 3);
        scene->clipBoxMax() = scene->boundsMax() + QVector3D(3, 3, 3);
        return index;
    }

    // Identity scene transform, the camera 50 units in front of the plane z = 0, zoom 1.
    void plainView()
    {
        Scene *scene = view->scene();
        scene->transform().setRotation(QQuaternion());
        scene->transform().setTranslation(QVector3D());
        scene->transform().setUniformScale(1);
        scene->camera().setPosition(QVector3D(0, 0, 50));
        scene->camera().setZoom(1);
    }

    QImage grab() { return view->grabFramebuffer(); }

    // The frame pixel where a scene point shows (the view's pixel ratio is 1 here).
    QPoint screenOf(const QVector3D &scenePoint)
    {
        Scene *scene = view->scene();
        QVector2D screen;
        EXPECT_TRUE(scene->camera().projectPoint(scene->transform().matrix().map(scenePoint), screen));
        return screen.toPoint();
    }

    // A pointer move delivered to the widget itself: the toolkit's own move for widgets moves the
    // X server's pointer, which the other test processes on the same display share.
    void moveMouse(const QPoint &position, Qt::MouseButtons buttons = Qt::NoButton,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent move(QEvent::MouseMove, position, view->mapToGlobal(position), Qt::NoButton, buttons, modifiers);
        QApplication::sendEvent(view.get(), &move);
    }

    // Appended behind the view's own tools, so it sees input before them; the view owns it.
    template <typename T> T *addTool(int id)
    {
        auto *tool = static_cast<T *>(view->host()->addTool(std::make_unique<T>(id, view->host())));
        tool->setActive(true);
        return tool;
    }

    std::unique_ptr<Render> view;
};

// A stand-in tool that records what it is given and consumes what it is told to.
class RecordingTool : public Tool {
public:
    struct Seen {
        int type;
        int kind;
        int code;
        QVector2D position;
        QVector2D second;
    };

    RecordingTool(int id, SceneToolHost *host) : Tool(id, host) {}

    bool handleInput(const InputEvent &event) override
    {
        const int code = event.id.kind() == InputId::Mouse ? event.id.mouseCode()
                         : event.id.kind() == InputId::Key ? event.id.keyCode()
                                                           : event.id.touchPointId();
        seen.push_back({event.type, event.id.kind(), code, event.position, event.secondVector});
        return consume && consume(event);
    }
    void fillContextMenu(QMenu *menu, const InputEvent &) override
    {
        ++menus;
        menu->addAction(QStringLiteral("Entry"));
    }

    int count(int type, int kind, int code) const
    {
        int n = 0;
        for (const Seen &s : seen)
            n += s.type == type && s.kind == kind && s.code == code;
        return n;
    }

    // The toolkit renumbers touch points: those are counted by kind.
    int countTouch(int type) const
    {
        int n = 0;
        for (const Seen &s : seen)
            n += s.type == type && s.kind == InputId::Touch;
        return n;
    }

    std::vector<Seen> seen;
    std::function<bool(const InputEvent &)> consume;
    int menus = 0;
};

// Answers the next popup menu as a user does: records its entries, then clicks the entry with
// the given text, or closes the menu when the text is empty or not offered.
class PopupDriver : public QObject {
public:
    explicit PopupDriver(const QString &choice = QString()) : m_choice(choice)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            m_timer.stop();
            shown = true;
            QAction *target = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                entries << action->text();
                if (!m_choice.isEmpty() && action->text() == m_choice)
                    target = action;
            }
            if (target)
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(target).center());
            else
                menu->close();
        });
        m_timer.start(20);
    }

    bool shown = false;
    QStringList entries;

private:
    QString m_choice;
    QTimer m_timer;
};

// Answers the next small dialog (Sialog): types text over its first row and presses OK, or cancels.
class DialogDriver : public QObject {
public:
    explicit DialogDriver(const QString &text, bool accept = true)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, text, accept] {
            auto *dialog = qobject_cast<Sialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            m_timer.stop();
            title = dialog->windowTitle();
            auto *edit = dialog->findChild<QLineEdit *>();
            if (edit) {
                shownText = edit->text();
                QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(edit, text);
            }
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == (accept ? QStringLiteral("OK") : QStringLiteral("Cancel")))
                    QTest::mouseClick(button, Qt::LeftButton);
        });
        m_timer.start(20);
    }
    QString title;
    QString shownText;

private:
    QTimer m_timer;
};

} // namespace sceneview
