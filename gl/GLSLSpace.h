#pragma once

#include <QColor>
#include <QVector3D>
#include <QVector4D>

// Clip planes, the light, and the screen-space conversions that use the current stacks and
// render target. Planes are in the space of the model matrix's output; a point survives a plane
// where dot((p, 1), plane) + depth >= 0.
namespace GLSL {

// Pushes the switch and applies it to the six GL clip distances together.
void pushClipPlanes(bool enabled);
// Ignored with a warning on an empty stack.
void popClipPlanes();
void setClipPlane(int index, const QVector4D &plane);
QVector4D clipPlane(int index);
void setClipPlanesDepth(float depth);
// The CPU twin of the shaders' clipping.
bool isClipped(const QVector3D &point, bool throughModel);

void setLightDirection(const QVector3D &direction);
QVector3D lightDirection();
void setLightColor(const QColor &color);
QColor lightColor();

// World vectors of one pixel along the screen's x and y at the point's depth, and the point
// through the model matrix. Inside a frame only.
void screenPixelVectors(const QVector3D &point, QVector3D &xPixel, QVector3D &yPixel, QVector3D &worldPoint);
// The point drawn offset.x, offset.y pixels away from point, moved offset.z further along the ray.
QVector3D screenOffsetPoint(const QVector3D &point, const QVector3D &offset);

} // namespace GLSL
