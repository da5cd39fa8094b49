#pragma once

#include "mesh/MeshContour.h"

#include <QMatrix4x4>
#include <QPair>
#include <QSharedPointer>
#include <QVector3D>
#include <QVector>

#include <memory>

class GLMesh;
struct IndexedMesh;
struct MeshOctree;
struct TriMesh;

// The geometry of one scene model: the mesh in GL buffers for drawing, a CPU copy with an
// octree for picking and contours, the bounds in scene space and the enclosed volume in
// millilitres (scene units are millimetres). Every upload rebuilds all of them together.
class MeshGeometry {
public:
    MeshGeometry();
    ~MeshGeometry();
    MeshGeometry(const MeshGeometry &) = delete;
    MeshGeometry &operator=(const MeshGeometry &) = delete;

    void setData(const void *positions, int vertexCount, int positionStride, int positionOffset,
                 const void *normals, int normalStride, int normalOffset, const unsigned int *indices,
                 int indexCount, bool computeNormals, const QMatrix4x4 &matrix);
    void copyFrom(GLMesh *other, const QMatrix4x4 &matrix);
    void setPositions(const void *positions, int vertexCount, int positionStride, int positionOffset,
                      const unsigned int *indices, int indexCount, bool computeNormals, const QMatrix4x4 &matrix);
    void setFromTriMesh(const TriMesh *mesh, const QMatrix4x4 &matrix);
    void rebuildFromGLMesh(const QMatrix4x4 &matrix);
    // When the CPU copy cannot be made, cpuMesh and octree stay null; bounds and volume are
    // computed all the same.
    void rebuild(const void *positions, int vertexCount, int positionStride, int positionOffset,
                 const unsigned int *indices, int indexCount, const QMatrix4x4 &matrix);

    // The contour of the CPU copy on the plane a x + b y + c z = d (model space).
    QVector<ContourSegment> intersectPlane(const double *plane, QVector<QPair<int, int>> *tags, int tag) const;

    GLMesh *glMesh() const { return m_glMesh.get(); }
    QSharedPointer<IndexedMesh> cpuMesh() const { return m_cpuMesh; }
    MeshOctree *octree() const { return m_octree; }
    QVector3D minBound() const { return m_minBound; }
    QVector3D maxBound() const { return m_maxBound; }
    float volume() const { return m_volume; }

private:
    std::unique_ptr<GLMesh> m_glMesh;
    QSharedPointer<IndexedMesh> m_cpuMesh;
    MeshOctree *m_octree = nullptr;
    QVector3D m_minBound;
    QVector3D m_maxBound;
    float m_volume = 0;
};
