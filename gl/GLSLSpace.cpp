/*
 * Keeps the clip-plane switches, clip planes and light settings in the shared GL state, and
 * converts between pixels and world space for the frame being drawn. Only pushing or popping a
 * switch reaches GL; the other setters just store values. The conversions combine the projection,
 * view and model stacks with the current render target's size.
 */
#include "gl/GLSLSpace.h"

#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "gl/matrix/GLSLProjection.h"

#include <QOpenGLFunctions>
#include <QVector2D>
#include <QtDebug>

namespace {

void applyClipTop(GLSLState *s)
{
    QOpenGLFunctions *f = GLSL::functions();
    if (!f)
        return;
    // Only the innermost switch counts, and an empty stack means off: after pushing true and then
    // false, one pop turns the six distances on again.
    const bool on = !s->clipPlanesEnabled.isEmpty() && s->clipPlanesEnabled.last();
    for (int i = 0; i < 6; ++i) {
        if (on)
            f->glEnable(GL_CLIP_DISTANCE0 + i);
        else
            f->glDisable(GL_CLIP_DISTANCE0 + i);
    }
}

} // namespace

namespace GLSL {

void pushClipPlanes(bool enabled)
{
    GLSLState *s = state();
    if (!s)
        return;
    s->clipPlanesEnabled.append(enabled);
    applyClipTop(s);
}

void popClipPlanes()
{
    GLSLState *s = state();
    if (!s)
        return;
    if (s->clipPlanesEnabled.isEmpty()) {
        qWarning("GLSL::popClipPlanes: unbalanced pop of the clip-plane switches ignored");
        return;
    }
    s->clipPlanesEnabled.removeLast();
    applyClipTop(s);
}

void setClipPlane(int index, const QVector4D &plane)
{
    GLSLState *s = state();
    if (s && index >= 0 && index < 6)
        s->clipPlanes[index] = plane;
}

QVector4D clipPlane(int index)
{
    GLSLState *s = state();
    return s && index >= 0 && index < 6 ? s->clipPlanes[index] : QVector4D();
}

void setClipPlanesDepth(float depth)
{
    if (GLSLState *s = state())
        s->clipDepth = depth;
}

bool isClipped(const QVector3D &point, bool throughModel)
{
    GLSLState *s = state();
    if (!s || s->clipPlanesEnabled.isEmpty() || !s->clipPlanesEnabled.last())
        return false;
    QVector4D v(point, 1.0f);
    if (throughModel)
        v = matrix(GLSLModelStack) * v;
    // As drawn: a clip distance of exactly 0 survives, so does every point for an unset plane.
    for (const QVector4D &plane : s->clipPlanes) {
        // With plane (1, 0, 0, -2) and depth 0.5, x = 1.4 gives about -0.1 and is clipped, while x
        // = 1.5 gives 0 and is kept.
        if (QVector4D::dotProduct(v, plane) + s->clipDepth < 0.0f)
            return true;
    }
    return false;
}

void setLightDirection(const QVector3D &direction)
{
    if (GLSLState *s = state())
        s->lightDirection = direction;
}

QVector3D lightDirection()
{
    GLSLState *s = state();
    return s ? s->lightDirection : QVector3D(0, 0, 1);
}

void setLightColor(const QColor &color)
{
    if (GLSLState *s = state())
        s->lightColor = color;
}

QColor lightColor()
{
    GLSLState *s = state();
    return s ? s->lightColor : QColor(255, 255, 255, 255);
}

void screenPixelVectors(const QVector3D &point, QVector3D &xPixel, QVector3D &yPixel, QVector3D &worldPoint)
{
    const QMatrix4x4 &p = matrix(GLSLProjectionStack);
    const QMatrix4x4 &v = matrix(GLSLViewStack);
    const QMatrix4x4 &m = matrix(GLSLModelStack);
    const QVector4D c = (p * v * m) * QVector4D(point, 1.0f);
    const QMatrix4x4 q = p.inverted() * v;
    const QSize size = currentSize();
    // A pixel spans 2 / width in normalised coordinates, and multiplying by w undoes the
    // perspective divide: w = 4 at width 800 gives 0.01. Row 0 of q then turns that clip-space
    // step into a world vector along the screen's x axis.
    xPixel = (2.0f * c.w() / float(size.width())) * QVector3D(q(0, 0), q(0, 1), q(0, 2));
    yPixel = (2.0f * c.w() / float(size.height())) * QVector3D(q(1, 0), q(1, 1), q(1, 2));
    worldPoint = m.map(point);
}

// Casts one ray through the point's pixel and one through the shifted pixel, then goes as far
// along the second as the point lies along the first. Both rays are brought into model space, so
// the result is in the same space as the input point.
QVector3D screenOffsetPoint(const QVector3D &point, const QVector3D &offset)
{
    const QMatrix4x4 &p = matrix(GLSLProjectionStack);
    const QMatrix4x4 &v = matrix(GLSLViewStack);
    const QMatrix4x4 &m = matrix(GLSLModelStack);
    const QSize size = currentSize();
    const QVector2D viewport(float(size.width()), float(size.height()));
    QVector2D screen;
    projectToScreen(p, v, m.map(point), viewport, screen);
    QVector3D o1, d1, o2, d2;
    unprojectRay(p, v, screen, viewport, o1, d1);
    unprojectRay(p, v, screen + QVector2D(offset.x(), offset.y()), viewport, o2, d2);
    const QMatrix4x4 back = m.inverted();
    o1 = back.map(o1);
    o2 = back.map(o2);
    d1 = back.mapVector(d1).normalized();
    d2 = back.mapVector(d2);
    // Taken before normalising, so that offset.z is measured outside model space: if a unit
    // direction shrinks to 0.5 under a model scale of 2, offset.z = 4 adds 2.
    const float e = d2.length();
    d2.normalize();
    const float distance = (o1 - point).length() + offset.z() * e;
    return o2 + d2 * distance;
}

} // namespace GLSL
