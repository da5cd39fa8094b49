#pragma once

#include <QColor>
#include <QVector3D>
#include <QtPlugin>

struct GLUquadric;

// The mixin of paint tools that draw into the volume view's GL pass, before the engine renders
// and composites the volume with that pass's colour and depth. Drawing is fixed-function GL in a
// compatibility context; a GLU quadric selects the lit form (cylinder or sphere), none the flat
// one (line or point).
class BaseVolumeGLPaintTool {
public:
    virtual ~BaseVolumeGLPaintTool();
    // Draws with the view's GL context current; true when something was drawn.
    virtual bool paintGL() = 0;

    // Lit: a cylinder of the width as radius; flat: a line of the width. A segment of length 0
    // draws nothing.
    static void drawGLSegment(const QVector3D &p1, const QVector3D &p2, const QColor &color,
                              float width, GLUquadric *quadric);
    // Lit: a sphere of the radius; flat: a point twice the radius wide.
    static void drawGLPoint(const QVector3D &p, const QColor &color, float radius,
                            GLUquadric *quadric);
};

#define BaseVolumeGLPaintTool_iid "org.zentrix.volumeview.BaseVolumeGLPaintTool"
Q_DECLARE_INTERFACE(BaseVolumeGLPaintTool, BaseVolumeGLPaintTool_iid)
