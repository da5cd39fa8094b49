#pragma once

#include "scene/Tool.h"

#include <QVector3D>

class Render;

// Picks a point on the models' surfaces: a press on a model takes the point under the pointer,
// a drag moves it over the surfaces, and every new point is announced through the view's
// pointSelected. A point placed from outside (setPoint) is shown without being announced. The
// point is drawn as a green disc of fixed screen size.
class Point3DTool : public Tool {
public:
    explicit Point3DTool(Render *render);

    void draw() override;
    bool handleInput(const InputEvent &event) override;

    // Shows the point without announcing it; the point of the last drag is kept.
    void setPoint(const QVector3D &point);
    // Back to the point and saved point of a new tool, without announcing it.
    void clearPoint();
    QVector3D point() const { return m_point; }
    QVector3D savedPoint() const { return m_savedPoint; }
    bool isDragging() const { return m_dragging; }

private:
    void announce();
    bool press(const InputEvent &event);

    Render *m_view;
    // Scene coordinates.
    QVector3D m_point;
    // Where the last completed drag ended.
    QVector3D m_savedPoint;
    bool m_dragging = false;
};
