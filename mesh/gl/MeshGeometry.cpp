/*
 * Keeps a drawable GL mesh and the CPU data derived from it in step. Each way of loading fills the
 * GL mesh first and ends in rebuild, which replaces the indexed copy, its octree, the bounds and
 * the volume. Data that arrives as arrays goes to rebuild directly, while copies and TriMesh input
 * are read back from the GL buffers. The matrix affects only bounds and volume; the CPU copy, and
 * so intersectPlane, stays in model space.
 */
#include "mesh/gl/MeshGeometry.h"

#include "mesh/MeshKernel.h"
#include "mesh/gl/GLMesh.h"

#include <cstdlib>
#include <cstring>
#include <vector>

MeshGeometry::MeshGeometry() : m_glMesh(std::make_unique<GLMesh>()) {}

// The octree is a raw pointer owned here. It is freed in the body, while the CPU copy it was built
// from still exists as a member.
MeshGeometry::~MeshGeometry() { freeOctree(m_octree); }

void MeshGeometry::setData(const void *positions, int vertexCount, int positionStride, int positionOffset,
                           const void *normals, int normalStride, int normalOffset, const unsigned int *indices,
                           int indexCount, bool computeNormals, const QMatrix4x4 &matrix)
{
    m_glMesh->setData(positions, vertexCount, positionStride, positionOffset, normals, normalStride, normalOffset,
                      indices, indexCount, computeNormals);
    rebuild(positions, vertexCount, positionStride, positionOffset, indices, indexCount, matrix);
}

// If the GL mesh refuses the source, it keeps its old contents, and the rebuild then uses those
// with the new matrix.
void MeshGeometry::copyFrom(GLMesh *other, const QMatrix4x4 &matrix)
{
    m_glMesh->copyFrom(other);
    rebuildFromGLMesh(matrix);
}

void MeshGeometry::setPositions(const void *positions, int vertexCount, int positionStride, int positionOffset,
                                const unsigned int *indices, int indexCount, bool computeNormals,
                                const QMatrix4x4 &matrix)
{
    m_glMesh->setPositions(positions, vertexCount, positionStride, positionOffset, indices, indexCount,
                           computeNormals);
    rebuild(positions, vertexCount, positionStride, positionOffset, indices, indexCount, matrix);
}

// Reading back instead of using the TriMesh directly gives the octree exactly the triangles that
// were uploaded, without the skipped ones.
void MeshGeometry::setFromTriMesh(const TriMesh *mesh, const QMatrix4x4 &matrix)
{
    m_glMesh->setFromTriMesh(mesh);
    rebuildFromGLMesh(matrix);
}

void MeshGeometry::rebuildFromGLMesh(const QMatrix4x4 &matrix)
{
    QVector<QVector3D> positions;
    QVector<unsigned int> indices;
    m_glMesh->readPositions(positions);
    m_glMesh->readIndices(indices);
    // The vectors hold packed groups of three floats, hence stride 12 and offset 0. If the
    // positions could not be read, the count is 0 and bounds and volume become zero.
    rebuild(positions.constData(), positions.size(), 12, 0, indices.constData(), indices.size(), matrix);
}

void MeshGeometry::rebuild(const void *positions, int vertexCount, int positionStride, int positionOffset,
                           const unsigned int *indices, int indexCount, const QMatrix4x4 &matrix)
{
    // The octree goes before the copy it was built from. A caller that holds the shared CPU mesh
    // keeps the old one alive, but a pointer obtained from octree() is invalid after this.
    freeOctree(m_octree);
    m_octree = nullptr;
    m_cpuMesh.reset();
    vertexCount = qMax(vertexCount, 0);
    indexCount = qMax(indexCount, 0);
    const int triangleCount = indexCount / 3;
    const char *pos = static_cast<const char *>(positions);
    auto position = [&](int i) {
        float f[3];
        std::memcpy(f, pos + size_t(positionOffset) + size_t(i) * size_t(positionStride), sizeof f);
        return QVector3D(f[0], f[1], f[2]);
    };

    // At least one element is requested because malloc(0) may return null, which would look like a
    // failed allocation.
    auto *vertices = static_cast<float *>(std::malloc(size_t(qMax(vertexCount, 1)) * 3 * sizeof(float)));
    auto *triangles = static_cast<int *>(std::malloc(size_t(qMax(triangleCount, 1)) * 3 * sizeof(int)));
    IndexedMesh *copy = nullptr;
    if (vertices && triangles) {
        for (int i = 0; i < vertexCount; ++i) {
            const QVector3D p = position(i);
            vertices[3 * size_t(i)] = p.x();
            vertices[3 * size_t(i) + 1] = p.y();
            vertices[3 * size_t(i) + 2] = p.z();
        }
        for (size_t k = 0; k < size_t(triangleCount) * 3; ++k)
            triangles[k] = int(indices[k]);
        copy = createIndexedMesh(0, 0, vertices, vertexCount, triangles, triangleCount, nullptr);
    }
    if (copy) {
        // The arrays are freed below only when no copy was made; after success they belong with
        // the copy, which the shared pointer releases through freeIndexedMesh.
        m_cpuMesh = QSharedPointer<IndexedMesh>(copy, freeIndexedMesh);
        m_octree = buildIndexedMeshOctree(copy, 0);
    } else {
        std::free(vertices);
        std::free(triangles);
    }

    // Without this return the inverted starting bounds below would be stored as the result for an
    // empty mesh.
    if (vertexCount == 0) {
        m_minBound = m_maxBound = QVector3D();
        m_volume = 0;
        return;
    }
    std::vector<QVector3D> mapped(static_cast<size_t>(vertexCount));
    const float big = 3.4028235e38f;
    QVector3D lo(big, big, big), hi(-big, -big, -big);
    for (int i = 0; i < vertexCount; ++i) {
        // Each vertex is mapped before the minimum and maximum are taken, so the box stays tight
        // under rotation. Mapping the corners of a model-space box could make it larger.
        const QVector3D p = matrix.map(position(i));
        mapped[size_t(i)] = p;
        lo = QVector3D(qMin(lo.x(), p.x()), qMin(lo.y(), p.y()), qMin(lo.z(), p.z()));
        hi = QVector3D(qMax(hi.x(), p.x()), qMax(hi.y(), p.y()), qMax(hi.z(), p.z()));
    }
    m_minBound = lo;
    m_maxBound = hi;
    float sum = 0;
    for (int t = 0; t < triangleCount; ++t) {
        const unsigned a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a >= unsigned(vertexCount) || b >= unsigned(vertexCount) || c >= unsigned(vertexCount))
            continue;
        const QVector3D &p0 = mapped[a], &p1 = mapped[b], &p2 = mapped[c];
        // Adds the signed volume of the tetrahedron between the origin and the triangle. In a
        // closed, evenly wound mesh the parts outside the surface cancel out, wherever the origin
        // lies.
        sum += QVector3D::dotProduct(p0, QVector3D::crossProduct(p1, p2)) / 6.0f;
    }
    // The absolute value makes the winding direction irrelevant. A cube with sides of 10 mm sums
    // to 1000 cubic millimetres, which is stored as 1 ml.
    m_volume = qAbs(sum) / 1000.0f;
}

QVector<ContourSegment> MeshGeometry::intersectPlane(const double *plane, QVector<QPair<int, int>> *tags, int tag) const
{
    // Tags left from an earlier call would otherwise mix with those of this contour.
    if (tags)
        tags->clear();
    return intersectIndexedMeshWithPlane(m_cpuMesh.data(), m_octree, plane, tags, tag);
}
