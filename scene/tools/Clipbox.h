#pragma once

#include "scene/Tool.h"

#include <QColor>
#include <QVector2D>
#include <QVector3D>

class Render;

// The scene's clip box as six clip planes around every pass, active or not, so that whatever
// lies outside the box is cut away. While active it draws the box's edges, highlights the face
// under the pointer and drags that face along its normal.
class Clipbox : public Tool {
public:
    enum State { Idle = 0, Dragging = 1, PressedBeside = 2 };

    explicit Clipbox(Render *render);

    void preDraw() override;
    void postDraw() override;
    void draw() override;
    bool handleInput(const InputEvent &event) override;
    void onActivated(bool active) override;

    // Updates the hovered face and the drag point; true when the hovered face changed.
    bool hitFace(const QVector2D &screen);
    // The outward unit normal of a face in scene coordinates.
    QVector3D faceNormal(int face) const;

    int hoveredFace() const { return m_hoveredFace; }
    int state() const { return m_state; }

    // Face f lies on axis f / 2, on the maximum side for even f. Corner c of triangle t of a
    // face, in scene coordinates.
    QVector3D faceCorner(int face, int triangle, int corner) const;

private:
    void drag(const QVector2D &screen);

    int m_hoveredFace = -1;
    // World coordinates: where the ray met the face, then moved along its normal.
    QVector3D m_dragPoint;
    int m_state = Idle;
    QColor m_edgeColor{160, 160, 160, 255};
    QColor m_faceColor{0, 200, 0, 100};
};
