/*
 * Each setter stores one component and marks the cached matrix stale, and matrix() rebuilds it on
 * the next read, so several changes cost one rebuild.
 */
#include "foundation/ModelTransform.h"

void ModelTransform::setTranslation(const QVector3D &translation)
{
    m_translation = translation;
    m_dirty = true;
}

void ModelTransform::setRotation(const QQuaternion &rotation)
{
    m_rotation = rotation;
    m_dirty = true;
}

void ModelTransform::setRotationFromEulerAngles(const QVector3D &angles)
{
    m_rotation = QQuaternion::fromEulerAngles(angles);
    m_dirty = true;
}

void ModelTransform::setScale(const QVector3D &scale)
{
    m_scale = scale;
    m_dirty = true;
}

void ModelTransform::setUniformScale(float scale)
{
    m_scale = QVector3D(scale, scale, scale);
    m_dirty = true;
}

const QMatrix4x4 &ModelTransform::matrix()
{
    if (m_dirty) {
        m_matrix.setToIdentity();
        // Each call multiplies on the right: with scale 2 and translation (1, 0, 0) the origin
        // lands at (2, 0, 0).
        m_matrix.scale(m_scale);
        m_matrix.rotate(m_rotation);
        m_matrix.translate(m_translation);
        m_dirty = false;
    }
    return m_matrix;
}
