/*
 * Moves a triangle mesh between caller arrays, a pair of GL buffers and the editable TriMesh form,
 * and draws or cuts it. setPositions, setFromTriMesh and copyFrom only prepare arguments for
 * setData, which packs the vertices, fills both buffers and records counts, stride and attribute
 * offsets. Drawing and the read-backs depend on those records matching the buffers, so they must
 * change together. Reads map a buffer and copy it out, and a failed read shows as an empty vector.
 * A cut runs on CPU copies from toTriMesh and returns to the GPU through setFromTriMesh.
 */
#include "mesh/gl/GLMesh.h"

#include "gl/GLSLMaterial.h"
#include "mesh/MeshCut.h"
#include "mesh/MeshKernel.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstring>
#include <vector>

namespace {

// These names serve twice: draw passes them on as shader attribute names, and attributeOffset
// finds them by exact comparison. A changed name must therefore match the shaders as well.
const QString vertexName = QStringLiteral("atrVertex");
const QString normalName = QStringLiteral("atrNormal");

// Copying the bytes lets base + offset have any alignment, which a cast to a float pointer would
// not.
QVector3D floatsAt(const char *base, size_t offset)
{
    float f[3];
    std::memcpy(f, base + offset, sizeof f);
    return QVector3D(f[0], f[1], f[2]);
}

} // namespace

GLMesh::GLMesh()
{
    m_indexBuffer.create();
    m_vertexBuffer.create();
}

GLMesh::~GLMesh()
{
    m_indexBuffer.destroy();
    m_vertexBuffer.destroy();
}

void GLMesh::setData(const void *positions, int vertexCount, int positionStride, int positionOffset,
                     const void *normals, int normalStride, int normalOffset, const unsigned int *indices,
                     int indexCount, bool computeNormals)
{
    // A negative count would turn into a huge size_t in the vector sizes below, so it is treated
    // as zero.
    vertexCount = qMax(vertexCount, 0);
    indexCount = qMax(indexCount, 0);
    const char *pos = static_cast<const char *>(positions);
    auto position = [&](int i) { return floatsAt(pos, size_t(positionOffset) + size_t(i) * size_t(positionStride)); };
    std::vector<float> computed;
    if (computeNormals) {
        // Face normals point against the triangles' corner order, as the scene's meshes wind.
        std::vector<QVector3D> sums(static_cast<size_t>(vertexCount));
        // The bound drops an incomplete last triangle: 8 indices give the triangles at t = 0 and t
        // = 3, and 6 + 2 < 8 fails.
        for (int t = 0; t + 2 < indexCount; t += 3) {
            const unsigned a = indices[t], b = indices[t + 1], c = indices[t + 2];
            if (a >= unsigned(vertexCount) || b >= unsigned(vertexCount) || c >= unsigned(vertexCount))
                continue;
            const QVector3D p0 = position(int(a));
            // Each face normal has unit length before it is summed, so large and small triangles
            // weigh the same at a shared corner. A triangle without area adds a zero vector.
            const QVector3D n = -QVector3D::crossProduct(position(int(b)) - p0, position(int(c)) - p0).normalized();
            sums[a] += n;
            sums[b] += n;
            sums[c] += n;
        }
        computed.resize(size_t(vertexCount) * 3);
        for (int i = 0; i < vertexCount; ++i) {
            // Faces with normals (1,0,0) and (0,1,0) sum to (1,1,0), which becomes about (0.71,
            // 0.71, 0). A vertex that no triangle uses keeps a zero normal.
            const QVector3D n = sums[size_t(i)].normalized();
            computed[3 * size_t(i)] = n.x();
            computed[3 * size_t(i) + 1] = n.y();
            computed[3 * size_t(i) + 2] = n.z();
        }
        // From here the computed normals take the place of the caller's and follow the same path.
        // The vector is declared outside this block because the packing loop below still reads it.
        normals = computed.data();
        normalStride = 12;
        normalOffset = 0;
    }
    m_indexCount = indexCount;
    m_indexBuffer.bind();
    m_indexBuffer.allocate(indices, indexCount * int(sizeof(unsigned int)));
    m_indexBuffer.release();

    m_vertexCount = vertexCount;
    m_attributes.clear();
    m_vertexBuffer.bind();
    const char *nor = static_cast<const char *>(normals);
    // With normals a vertex takes 24 bytes, position first, so vertex 2 has its position at byte
    // 48 and its normal at byte 60. Without them it takes 12.
    const int stride = nor ? 24 : 12;
    std::vector<char> interleaved(size_t(vertexCount) * size_t(stride));
    for (int i = 0; i < vertexCount; ++i) {
        char *dst = interleaved.data() + size_t(i) * size_t(stride);
        std::memcpy(dst, pos + size_t(positionOffset) + size_t(i) * size_t(positionStride), 12);
        if (nor)
            std::memcpy(dst + 12, nor + size_t(normalOffset) + size_t(i) * size_t(normalStride), 12);
    }
    m_stride = stride;
    // The offsets recorded here must follow the layout packed above, since draw and readAttribute
    // know it only through them.
    m_attributes.append(GLMeshAttribute(vertexName, 0));
    if (nor)
        m_attributes.append(GLMeshAttribute(normalName, 12));
    m_vertexBuffer.allocate(interleaved.data(), int(interleaved.size()));
    m_vertexBuffer.release();
}

void GLMesh::setPositions(const void *positions, int vertexCount, int positionStride, int positionOffset,
                          const unsigned int *indices, int indexCount, bool computeNormals)
{
    setData(positions, vertexCount, positionStride, positionOffset, nullptr, 0, 0, indices, indexCount,
            computeNormals);
}

// Filters the triangles first, then passes all vertices on, including those that no remaining
// triangle uses. That keeps the vertex numbering, so the corner indices need no remapping.
void GLMesh::setFromTriMesh(const TriMesh *mesh)
{
    std::vector<unsigned int> indices;
    indices.reserve(size_t(mesh->triangleCount) * 3);
    // Deleted triangles carry -1 corners: they must reach neither the GPU nor the octree.
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        if (tri.flags & MeshDeleted)
            continue;
        bool valid = true;
        for (int c = 0; c < 3; ++c)
            valid &= tri.vertices[c] >= 0 && tri.vertices[c] < mesh->vertexCount;
        // One corner outside 0 to vertexCount - 1 drops the whole triangle, which keeps the index
        // list a multiple of three.
        if (!valid)
            continue;
        for (int c = 0; c < 3; ++c)
            indices.push_back(unsigned(tri.vertices[c]));
    }
    std::vector<float> positions(size_t(mesh->vertexCount) * 3), normals(size_t(mesh->vertexCount) * 3);
    for (int i = 0; i < mesh->vertexCount; ++i)
        for (int k = 0; k < 3; ++k) {
            positions[3 * size_t(i) + k] = float(mesh->vertices[i].position[k]);
            normals[3 * size_t(i) + k] = float(mesh->vertices[i].normal[k]);
        }
    setData(positions.data(), mesh->vertexCount, 12, 0, normals.data(), 12, 0, indices.data(), int(indices.size()),
            false);
}

// The data travels through CPU vectors instead of from buffer to buffer. Both reads finish before
// setData writes, so a mesh can even be copied onto itself.
void GLMesh::copyFrom(GLMesh *other)
{
    if (!other || other->m_vertexCount <= 0 || other->m_indexCount <= 0)
        return;
    const int vertexOffset = other->attributeOffset(vertexName);
    const int normalOffset = other->attributeOffset(normalName);
    if (vertexOffset < 0 || normalOffset < 0)
        return;
    QVector<unsigned int> indices;
    QVector<char> bytes;
    other->readIndices(indices);
    other->readVertexBytes(bytes);
    // A failed read leaves an empty vector, so comparing sizes detects it before this mesh is
    // changed.
    if (indices.size() != other->m_indexCount || bytes.size() != other->m_stride * other->m_vertexCount)
        return;
    setData(bytes.constData(), other->m_vertexCount, other->m_stride, vertexOffset, bytes.constData(), other->m_stride,
            normalOffset, indices.constData(), indices.size(), false);
}

// Only positions and indices are read back; the normals are computed anew rather than taken from
// the buffer. Failure to create the mesh or to add a vertex also gives null, and a half-built mesh
// is freed first.
TriMesh *GLMesh::toTriMesh()
{
    QVector<QVector3D> positions;
    QVector<unsigned int> indices;
    readPositions(positions);
    readIndices(indices);
    TriMesh *mesh = createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr);
    if (!mesh)
        return nullptr;
    // Vertices are added in buffer order because the indices below refer to them by that position.
    for (const QVector3D &p : positions)
        if (addMeshVertex(mesh, p.x(), p.y(), p.z()) < 0) {
            freeMesh(mesh);
            return nullptr;
        }
    for (int t = 0; t + 2 < indices.size(); t += 3)
        addMeshTriangle(mesh, int(indices[t]), int(indices[t + 1]), int(indices[t + 2]));
    if (mesh->triangleCount > 0) {
        if (!linkMeshTriangles(mesh, 0)) {
            freeMesh(mesh);
            return nullptr;
        }
        // In a closed mesh each triangle has three edges and each edge belongs to two triangles,
        // hence 3/2: 12 triangles have 18 edges.
        reserveMeshEdges(mesh, mesh->triangleCount * 3 / 2);
        buildMeshEdges(mesh);
    }
    computeMeshNormals(mesh);
    computeMeshBounds(mesh);
    return mesh;
}

// Both meshes are read into CPU copies before a target is written, so a target may be this mesh or
// the cutting one. Each early return frees what was built up to that point.
bool GLMesh::cutByMesh(GLMesh *cutting, GLMesh *inner, GLMesh *outer)
{
    TriMesh *a = toTriMesh();
    if (!a)
        return false;
    // Without its octree the mesh cannot be searched for crossings: the cut fails.
    if (!buildMeshOctree(a, 0)) {
        freeMesh(a);
        return false;
    }
    TriMesh *b = cutting->toTriMesh();
    if (!b) {
        freeMesh(a);
        return false;
    }
    TriMesh *innerPart = nullptr, *outerPart = nullptr;
    const bool ok = splitMeshByMesh(a, b, &innerPart, &outerPart, nullptr);
    // Success without parts means there is nothing to load, and the targets keep their contents.
    // Each target is written only if its own part exists.
    if (ok && (innerPart || outerPart)) {
        if (innerPart)
            inner->setFromTriMesh(innerPart);
        if (outerPart)
            outer->setFromTriMesh(outerPart);
    }
    freeMesh(innerPart);
    freeMesh(outerPart);
    freeMesh(a);
    freeMesh(b);
    return ok;
}

void GLMesh::draw(const GLSLMaterial &material)
{
    // The vertex buffer has to be bound before the attributes are set, because GL ties an
    // attribute pointer to the array buffer bound at that moment. The offset then counts from that
    // buffer's start.
    m_vertexBuffer.bind();
    for (const GLMeshAttribute &a : m_attributes)
        GLSL::setAttribute(a.name, 3, GL_FLOAT, true, m_stride, reinterpret_cast<const void *>(qintptr(a.offset)));
    m_indexBuffer.bind();
    // With an index buffer bound, the null pointer means byte 0 of that buffer, not client memory.
    GLSL::drawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr, material);
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    GLSL::clearAttributes();
}

// A request for no bytes succeeds without touching GL, so reading an empty mesh is not an error.
// Otherwise the buffer must hold at least the requested bytes before it is mapped, or the copy
// would run past its end.
bool GLMesh::readBuffer(QOpenGLBuffer &buffer, void *out, int bytes)
{
    if (bytes <= 0)
        return true;
    buffer.bind();
    bool ok = buffer.size() >= bytes;
    if (ok) {
        const void *mapped = buffer.map(QOpenGLBuffer::ReadOnly);
        ok = mapped != nullptr;
        if (ok) {
            std::memcpy(out, mapped, size_t(bytes));
            buffer.unmap();
        }
    }
    buffer.release();
    return ok;
}

void GLMesh::readIndices(QVector<unsigned int> &out)
{
    out.resize(m_indexCount);
    if (!readBuffer(m_indexBuffer, out.data(), m_indexCount * int(sizeof(unsigned int))))
        out.clear();
}

void GLMesh::readVertexBytes(QVector<char> &out)
{
    out.resize(m_stride * m_vertexCount);
    if (!readBuffer(m_vertexBuffer, out.data(), out.size()))
        out.clear();
}

// Takes the whole interleaved block and picks three floats per vertex, stepping by the stride from
// the attribute's offset.
void GLMesh::readAttribute(const QString &name, QVector<QVector3D> &out)
{
    out.clear();
    const int offset = attributeOffset(name);
    if (offset < 0 || m_vertexCount <= 0)
        return;
    QVector<char> bytes;
    readVertexBytes(bytes);
    if (bytes.size() != m_stride * m_vertexCount)
        return;
    out.resize(m_vertexCount);
    for (int i = 0; i < m_vertexCount; ++i)
        out[i] = floatsAt(bytes.constData(), size_t(i) * size_t(m_stride) + size_t(offset));
}

void GLMesh::readPositions(QVector<QVector3D> &out) { readAttribute(vertexName, out); }
void GLMesh::readNormals(QVector<QVector3D> &out) { readAttribute(normalName, out); }

// Returns -1 for an attribute that is not there, since 0 is the valid offset of the positions.
int GLMesh::attributeOffset(const QString &name) const
{
    for (const GLMeshAttribute &a : m_attributes)
        if (a.name == name)
            return a.offset;
    return -1;
}

// Destroying and recreating the buffers releases their GPU storage and leaves the mesh ready for
// another setData. The model matrix is kept.
void GLMesh::clear()
{
    m_indexCount = 0;
    m_vertexCount = 0;
    m_attributes.clear();
    m_indexBuffer.destroy();
    m_vertexBuffer.destroy();
    m_indexBuffer.create();
    m_vertexBuffer.create();
}
