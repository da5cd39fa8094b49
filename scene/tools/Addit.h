#pragma once

#include "scene/Tool.h"

#include <QVector2D>

class Render;

// Draws the logo into the top-right corner of the view's screen frame and the orientation
// figure into its top-left corner; never in requested images or the silhouette pass. Drawn
// whether or not the tool is active; it takes no input.
class Addit : public Tool {
public:
    explicit Addit(Render *render);
    ~Addit() override;

    void draw() override;

    // The logo as prepared for drawing: 100 pixels high; zero when the resource is missing.
    QVector2D logoSize() const { return m_logoSize; }

private:
    Render *m_view;
    unsigned m_texture = 0;
    QVector2D m_logoSize;
};
