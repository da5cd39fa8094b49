#pragma once

#include <QMatrix4x4>
#include <QVector2D>
#include <QVector3D>

// Conversions between 3-D points, screen positions and pick rays. Screen coordinates run in
// pixels from the top left, y downwards; everything computes in 32-bit floats.
namespace GLSL {

// Writes the screen position of point; true when it lies in front of the near plane.
bool projectToScreen(const QMatrix4x4 &projection, const QMatrix4x4 &view, const QVector3D &point,
                     const QVector2D &viewport, QVector2D &screen);

// The ray through a screen position: origin at normalised depth 0, unit direction towards
// depth 1; *length (when given) receives the distance between the two depths.
void unprojectRay(const QMatrix4x4 &projection, const QMatrix4x4 &view, const QVector2D &screen,
                  const QVector2D &viewport, QVector3D &origin, QVector3D &direction, float *length = nullptr);

} // namespace GLSL
