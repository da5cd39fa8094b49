/*
 * Draws segments and points with fixed-function OpenGL, either as flat primitives or, when a
 * quadric is passed, as lit cylinders and spheres. A current context is required, and coordinates
 * go through the matrices the caller has set. The quadric is only borrowed.
 */
#include "volumeview/tools/BaseVolumeGLPaintTool.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double radiansToDegrees = 57.29577951308232;

void setColor(const QColor &color) { glColor3d(color.redF(), color.greenF(), color.blueF()); }

// Lighting with the current colour as diffuse colour and a white highlight; undone by
// endLitShape.
void beginLitShape(const QVector3D &origin)
{
    // Saves the enable flags and material values changed below. The current colour is not among
    // them and stays changed after the shape; the lights themselves are left to the caller.
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 50.0f);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glPushMatrix();
    glTranslated(origin.x(), origin.y(), origin.z());
}

void endLitShape()
{
    glPopMatrix();
    glPopAttrib();
}

} // namespace

BaseVolumeGLPaintTool::~BaseVolumeGLPaintTool() = default;

void BaseVolumeGLPaintTool::drawGLSegment(const QVector3D &p1, const QVector3D &p2,
                                          const QColor &color, float width, GLUquadric *quadric)
{
    const double dx = double(p2.x()) - p1.x();
    const double dy = double(p2.y()) - p1.y();
    const double dz = double(p2.z()) - p1.z();
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negation so that a NaN length is rejected along with zero, before the division
    // by length below.
    if (!(length > 0.0))
        return;
    setColor(color);
    if (!quadric) {
        // Here the width is in pixels, while for the cylinder below it is the radius in model
        // units.
        glLineWidth(width);
        glBegin(GL_LINES);
        glVertex3d(p1.x(), p1.y(), p1.z());
        glVertex3d(p2.x(), p2.y(), p2.z());
        glEnd();
        return;
    }
    beginLitShape(p1);
    // The cylinder runs along local z: turn z onto the segment. Along z itself the axis
    // (-dy, dx, 0) vanishes; the reverse direction then turns half way about x.
    const double angle = std::acos(std::clamp(dz / length, -1.0, 1.0)) * radiansToDegrees;
    if (dx != 0.0 || dy != 0.0)
        glRotated(angle, -dy, dx, 0.0);
    else if (dz < 0.0)
        glRotated(180.0, 1.0, 0.0, 0.0);
    gluCylinder(quadric, width, width, length, 20, 20);
    endLitShape();
}

void BaseVolumeGLPaintTool::drawGLPoint(const QVector3D &p, const QColor &color, float radius,
                                        GLUquadric *quadric)
{
    setColor(color);
    if (!quadric) {
        // GL takes a diameter in pixels, so radius 3 gives a point of size 6; the sphere uses the
        // radius in model units.
        glPointSize(2.0f * radius);
        glBegin(GL_POINTS);
        glVertex3d(p.x(), p.y(), p.z());
        glEnd();
        return;
    }
    beginLitShape(p);
    gluSphere(quadric, radius, 20, 20);
    endLitShape();
}
