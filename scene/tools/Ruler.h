#pragma once

#include "foundation/UndoData.h"
#include "scene/Tool.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVector2D>
#include <QVector3D>
#include <QVector>

class QAction;
class Render;

// Measures lengths on the models' surfaces. A way is a chain of points picked on the surfaces
// (scene space, millimetres), drawn as points joined by segments and labelled with its length in
// centimetres at its centroid. The linear ruler makes ways of two points, the polygonal one of
// any number. Points are dragged along the surfaces and removed through a menu; every change has
// an undo step of the tool's own kind. The ways stay with the tool: they are not saved in
// projects and survive activation changes and project loads.
class Ruler : public Tool {
public:
    enum State { Idle = 0, Placing = 1, Dragging = 2 };

    class UndoWays : public UndoData {
    public:
        QVector<QList<QVector3D>> ways;
    };

    Ruler(Render *render, bool polygonal);

    void draw() override;
    bool handleInput(const InputEvent &event) override;
    void onActivated(bool active) override;
    void fillContextMenu(QMenu *menu, const InputEvent &event) override;
    bool handleMenuAction(QAction *action, const InputEvent &event) override;
    void restoreUndo(UndoStep *step) override;
    void saveRedoState() override;
    bool ownsUndoKind(int kind) override;

    // Makes the point under a view position (device pixels) current; true when the current pair
    // changed. Points 10 pixels away or more are not hit; a tie keeps the earlier point.
    bool hitTest(const QVector2D &position);
    void saveUndo(UndoStep *step);
    void pushUndo();
    // Drops every way without an undo step, as when another project's models are shown.
    void clearWays();

    bool isPolygonal() const { return m_polygonal; }
    int undoKind() const;
    int state() const { return m_state; }
    const QVector<QList<QVector3D>> &ways() const { return m_ways; }
    int currentPoint() const { return m_current.point; }
    int currentWay() const { return m_current.way; }

    // The total length of a way as its label shows it.
    static QString lengthText(const QList<QVector3D> &way);

private:
    // The current point and the way it belongs to, set and reset together.
    struct Current {
        Current() = default;
        Current(int p, int w) : point(p), way(w) {}
        void reset() { point = way = -1; }
        bool operator==(const Current &other) const { return point == other.point && way == other.way; }
        bool operator!=(const Current &other) const { return !(*this == other); }
        int point = -1;
        int way = -1;
    };

    bool wayValid() const;
    bool pointValid() const;
    bool press(const InputEvent &event);
    bool menuPress(const InputEvent &event);
    void finishPlacing();
    void startWay(const QVector3D &point);

    Render *m_view;
    int m_state = Idle;
    // The entry this tool put into the context menu now open; the menu owns it.
    QPointer<QAction> m_menuAction;
    QVector<QList<QVector3D>> m_ways;
    Current m_current;
    bool m_polygonal;
};
