#pragma once

#include "scene/Tool.h"

#include <QVector2D>

// Camera navigation of the scene view: drags rotate, zoom or pan, the wheel zooms, one finger
// turns and two fingers turn, pinch and shift; a click selects a model, Ctrl+Z and Ctrl+Y undo
// and redo. Active from the view's construction on and never switched off by other tools.
class Render;

class Navigation : public Tool {
public:
    enum Mode { None = 0, Rotate = 1, Zoom = 2, Pan = 3 };

    explicit Navigation(Render *render);

    void setMode(int mode) { m_mode = mode; }
    int mode() const { return m_mode; }

    bool handleInput(const InputEvent &event) override;
    void onActivated(bool active) override;

private:
    void twoFingerGesture(const InputEvent &event);

    // The view, for the held touch points of two-finger gestures.
    Render *m_view;
    QVector2D m_pressPosition;
    // 0 none, 1 the left button drags, 2 the other button drags.
    int m_dragButton = 0;
    int m_mode = None;
};
