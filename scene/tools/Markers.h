#pragma once

#include "foundation/UndoData.h"
#include "scene/SceneModel.h"
#include "scene/Tool.h"

#include <QPointer>
#include <QVector2D>
#include <QVector3D>
#include <QVector>

class QAction;
class Render;

// One laid-out marker label. Screen quantities are the view's frame pixels.
struct MarkerLabel {
    // Valid until the marker list changes.
    const SceneMarker *marker = nullptr;
    QVector2D size;
    // Scene-space points: the label's centre, where the leader meets its border, where the
    // leader begins near the marker.
    QVector3D anchor;
    QVector3D leaderEnd;
    QVector3D leaderStart;
    QVector2D position;
    // The screen position of the marker, its angle about the markers' centroid and the sector
    // of directions the label may take.
    QVector2D screen;
    float angle = 0;
    float sectorStart = 0;
    float sectorSweep = 0;
};

// Places text markers on the models' surfaces. The markers belong to the scene (and so to the
// project); the tool names new ones "Marker #NN", edits and removes them with undo steps of
// its own kind, and draws every marker as a yellow box with rounded corners holding its text,
// joined by a leader with an arrow head to the marked point. The labels are laid out anew in
// every frame: spread around the markers' screen centroid, pushed out of the models'
// silhouette and away from each other.
//
// The labels stay in marker order (label i belongs to marker i); the angular order of the
// layout is kept as a permutation beside them.
class Markers : public Tool {
public:
    class UndoMarkers : public UndoData {
    public:
        QVector<SceneMarker> markers;
    };

    explicit Markers(Render *render);

    void preDraw() override;
    void draw() override;
    bool handleInput(const InputEvent &event) override;
    void onActivated(bool active) override;
    void fillContextMenu(QMenu *menu, const InputEvent &event) override;
    bool handleMenuAction(QAction *action, const InputEvent &event) override;
    void restoreUndo(UndoStep *step) override;
    void saveRedoState() override;
    bool ownsUndoKind(int kind) override;

    // Adds a marker on the surface under a view position (device pixels); its index, or -1
    // when no surface lies there.
    int addMarkerAt(const QVector2D &position);
    // Edits the current marker's text in a dialog; true when the dialog was accepted.
    bool editMarker();
    void clearLabels();
    void saveUndo(UndoStep *step);
    void pushUndo();
    // How far beyond start along direction the label being placed (the placed-th in angular
    // order) must go to clear the labels placed before it, in steps of 2.5 pixels.
    float overlapShift(const QVector2D &start, const QVector2D &direction, int placed, float margin) const;

    // The first "Marker #NN" no marker carries.
    QString nextMarkerText() const;
    // Lays the labels out for the current camera, as the opaque pass does.
    void layoutLabels();

    const QVector<MarkerLabel> &labels() const { return m_labels; }
    // Label indices in ascending angle.
    const QVector<int> &angularOrder() const { return m_order; }
    int current() const { return m_current; }

private:
    bool currentValid() const;
    bool menuPress(const InputEvent &event);
    void hover(const QVector2D &position);

    Render *m_view;
    // The "Markers: new" entry of the context menu now open; the menu owns it.
    QPointer<QAction> m_menuAction;
    QVector<MarkerLabel> m_labels;
    QVector<int> m_order;
    int m_current = -1;
};
