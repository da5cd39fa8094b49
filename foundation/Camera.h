#pragma once

#include <QMatrix4x4>
#include <QQuaternion>
#include <QSize>
#include <QVector2D>
#include <QVector3D>

// What a GL view needs to place its scene: viewport, eye position and rotation, and either a
// perspective projection or a pan/zoom frustum. The matrices are rebuilt lazily on first use
// after a change.
class Camera {
public:
    // The camera starts in frustum mode with the scene's depth range, so that it has a defined
    // projection even when it is updated before any setter.
    explicit Camera(float fieldOfView);

    void setViewport(const QSize &size, float nearPlane, float farPlane);
    void setPerspective(const QSize &size, float nearPlane, float farPlane, float fieldOfView);
    void setDepthRange(float nearPlane, float farPlane);
    void setPosition(const QVector3D &position);
    void setRotation(const QQuaternion &rotation);
    // Both switch to the frustum.
    void setPan(const QVector2D &pan);
    void setZoom(float zoom);

    void update();
    const QMatrix4x4 &modelViewMatrix();
    const QMatrix4x4 &projectionMatrix();
    // Loads projection and view into the GL framework's stacks and resets the model stack.
    void loadMatrices();
    void unprojectRay(const QVector2D &screen, QVector3D &origin, QVector3D &direction);
    // True when the point lies in front of the near plane.
    bool projectPoint(const QVector3D &point, QVector2D &screen);
    // The eye's z axis in world coordinates.
    QVector3D viewDirection();

    QVector3D position() const { return m_position; }
    QQuaternion rotation() const { return m_rotation; }
    float zoom() const { return m_zoom; }
    QSize viewportSize() const { return m_viewport; }
    bool isPerspective() const { return m_perspective; }
    float fieldOfView() const { return m_fieldOfView; }
    QVector2D pan() const { return m_pan; }
    float nearPlane() const { return m_near; }
    float farPlane() const { return m_far; }

private:
    QSize m_viewport{10, 10};
    bool m_perspective = false;
    float m_fieldOfView;
    QVector2D m_pan{0.0f, 0.0f};
    float m_zoom = 1.0f;
    QVector3D m_position{0.0f, 0.0f, 0.0f};
    QQuaternion m_rotation = QQuaternion::fromEulerAngles(0.0f, 0.0f, 0.0f);
    QMatrix4x4 m_modelView;
    QMatrix4x4 m_projection;
    float m_near = 1.0f;
    float m_far = 10000.0f;
    bool m_dirty = true;
};

// max(1, width / height).
float aspectWidthFactor(const QSize &size);
// height / width when width / height is at most 1, else 1.
float aspectHeightFactor(const QSize &size);
