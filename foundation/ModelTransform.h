#pragma once

#include <QMatrix4x4>
#include <QQuaternion>
#include <QVector3D>

// The placement of one scene object. The matrix is scale * rotation * translation: a point is
// translated first, then rotated, then scaled.
class ModelTransform {
public:
    ModelTransform() = default;

    void setTranslation(const QVector3D &translation);
    void setRotation(const QQuaternion &rotation);
    // Pitch, yaw and roll in degrees.
    void setRotationFromEulerAngles(const QVector3D &angles);
    void setScale(const QVector3D &scale);
    void setUniformScale(float scale);

    QVector3D translation() const { return m_translation; }
    QQuaternion rotation() const { return m_rotation; }
    QVector3D scale() const { return m_scale; }
    const QMatrix4x4 &matrix();

private:
    QVector3D m_translation{0.0f, 0.0f, 0.0f};
    QQuaternion m_rotation = QQuaternion::fromEulerAngles(0.0f, 0.0f, 0.0f);
    QVector3D m_scale{1.0f, 1.0f, 1.0f};
    bool m_dirty = true;
    QMatrix4x4 m_matrix;
};
