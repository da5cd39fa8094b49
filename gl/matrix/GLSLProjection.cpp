#include "gl/matrix/GLSLProjection.h"

#include <QVector4D>

namespace GLSL {

bool projectToScreen(const QMatrix4x4 &projection, const QMatrix4x4 &view, const QVector3D &point,
                     const QVector2D &viewport, QVector2D &screen)
{
    const QVector4D c = (projection * view) * QVector4D(point, 1.0f);
    screen = QVector2D(viewport.x() * (c.x() / c.w() + 1.0f) * 0.5f, viewport.y() * (1.0f - c.y() / c.w()) * 0.5f);
    // Behind the eye of a perspective projection w is negative and the depth test alone would
    // pass, showing the point mirrored on screen.
    return c.w() > 0.0f && (c.z() / c.w() + 1.0f) * 0.5f > 0.0f;
}

void unprojectRay(const QMatrix4x4 &projection, const QMatrix4x4 &view, const QVector2D &screen,
                  const QVector2D &viewport, QVector3D &origin, QVector3D &direction, float *length)
{
    const QMatrix4x4 inverse = (projection * view).inverted();
    const float nx = screen.x() / viewport.x() * 2.0f - 1.0f;
    const float ny = 1.0f - screen.y() * 2.0f / viewport.y();
    QVector3D points[2];
    for (int i = 0; i < 2; ++i) {
        const QVector4D p = inverse * QVector4D(nx, ny, float(i), 1.0f);
        points[i] = p.toVector3D() / p.w();
    }
    origin = points[0];
    direction = points[1] - points[0];
    if (length)
        *length = direction.length();
    direction.normalize();
}

} // namespace GLSL
