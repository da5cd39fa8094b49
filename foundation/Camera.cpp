/*
 * Turns a viewport, an eye pose and a projection choice into the matrices of a GL view. Setters
 * only store values and mark the camera dirty; whatever uses a matrix here first calls update(),
 * which rebuilds both matrices together and clears the mark. Several setter calls in a row
 * therefore cost a single rebuild.
 */
#include "foundation/Camera.h"

#include "gl/matrix/GLSLMatrixStack.h"
#include "gl/matrix/GLSLProjection.h"

#include <algorithm>

Camera::Camera(float fieldOfView)
    : m_fieldOfView(fieldOfView)
{
}

void Camera::setViewport(const QSize &size, float nearPlane, float farPlane)
{
    m_viewport = size;
    m_near = nearPlane;
    m_far = farPlane;
    m_dirty = true;
}

void Camera::setPerspective(const QSize &size, float nearPlane, float farPlane, float fieldOfView)
{
    m_viewport = size;
    m_near = nearPlane;
    m_far = farPlane;
    m_fieldOfView = fieldOfView;
    m_perspective = true;
    m_dirty = true;
}

void Camera::setDepthRange(float nearPlane, float farPlane)
{
    m_near = nearPlane;
    m_far = farPlane;
    m_dirty = true;
}

void Camera::setPosition(const QVector3D &position)
{
    m_position = position;
    m_dirty = true;
}

void Camera::setRotation(const QQuaternion &rotation)
{
    m_rotation = rotation;
    m_dirty = true;
}

void Camera::setPan(const QVector2D &pan)
{
    m_pan = pan;
    m_perspective = false;
    m_dirty = true;
}

void Camera::setZoom(float zoom)
{
    m_zoom = zoom;
    m_perspective = false;
    m_dirty = true;
}

void Camera::update()
{
    if (!m_dirty)
        return;

    // Rotation comes first, so the position is measured along the eye's rotated axes: at (0, 0, 5)
    // the eye orbits the origin at distance 5 as the rotation changes. The inverse takes world
    // points into eye space.
    QMatrix4x4 eye;
    eye.rotate(m_rotation);
    eye.translate(m_position);
    m_modelView = eye.inverted();

    m_projection.setToIdentity();
    const float aspect = float(m_viewport.width()) / float(m_viewport.height());
    if (m_perspective) {
        m_projection.perspective(m_fieldOfView, aspect, m_near, m_far);
    } else {
        // The shorter side spans 1 / zoom at the near plane, and pan shifts the window there in
        // the same units. Zoom 2 on 200 x 100 gives half sizes 0.5 and 0.25; on 100 x 200 it gives
        // 0.25 and 0.5.
        const float halfWidth = (1.0f / m_zoom) * 0.5f * std::max(1.0f, aspect);
        const float halfHeight = (1.0f / m_zoom) * 0.5f * (aspect <= 1.0f ? 1.0f / aspect : 1.0f);
        m_projection.frustum(m_pan.x() - halfWidth, m_pan.x() + halfWidth, m_pan.y() - halfHeight,
                             m_pan.y() + halfHeight, m_near, m_far);
    }
    m_dirty = false;
}

const QMatrix4x4 &Camera::modelViewMatrix()
{
    update();
    return m_modelView;
}

const QMatrix4x4 &Camera::projectionMatrix()
{
    update();
    return m_projection;
}

void Camera::loadMatrices()
{
    update();
    GLSL::loadIdentity(GLSLProjectionStack);
    GLSL::multMatrix(GLSLProjectionStack, m_projection);
    GLSL::loadIdentity(GLSLViewStack);
    GLSL::multMatrix(GLSLViewStack, m_modelView);
    GLSL::loadIdentity(GLSLModelStack);
}

void Camera::unprojectRay(const QVector2D &screen, QVector3D &origin, QVector3D &direction)
{
    update();
    GLSL::unprojectRay(m_projection, m_modelView, screen, QVector2D(m_viewport.width(), m_viewport.height()), origin,
                       direction);
}

bool Camera::projectPoint(const QVector3D &point, QVector2D &screen)
{
    update();
    return GLSL::projectToScreen(m_projection, m_modelView, point,
                                 QVector2D(m_viewport.width(), m_viewport.height()), screen);
}

QVector3D Camera::viewDirection()
{
    update();
    // The inverse of a rotation is its transpose, so the third row of the view matrix is the eye's
    // z axis.
    return QVector3D(m_modelView(2, 0), m_modelView(2, 1), m_modelView(2, 2));
}

float aspectWidthFactor(const QSize &size)
{
    return std::max(1.0f, float(size.width()) / float(size.height()));
}

float aspectHeightFactor(const QSize &size)
{
    const float aspect = float(size.width()) / float(size.height());
    return aspect <= 1.0f ? float(size.height()) / float(size.width()) : 1.0f;
}
