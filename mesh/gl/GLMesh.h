#pragma once

#include <QOpenGLBuffer>
#include <QString>
#include <QVector3D>
#include <QVector>

class GLSLMaterial;
struct TriMesh;

struct GLMeshAttribute {
    GLMeshAttribute() = default;
    GLMeshAttribute(const QString &name, int offset) : name(name), offset(offset) {}

    QString name;
    int offset = 0;  // bytes into one vertex
};

// One triangle mesh in an index buffer and an interleaved vertex buffer (positions, and
// normals when present), with the shader attributes that read them. The buffers are the
// authoritative copy of a scene mesh. Every operation needs the shared GL context current.
class GLMesh {
public:
    GLMesh();
    ~GLMesh();
    GLMesh(const GLMesh &) = delete;
    GLMesh &operator=(const GLMesh &) = delete;

    // Positions and normals are three floats at base + offset + i * stride; normals may be
    // null. computeNormals replaces them by normals computed from the triangles.
    void setData(const void *positions, int vertexCount, int positionStride, int positionOffset,
                 const void *normals, int normalStride, int normalOffset, const unsigned int *indices,
                 int indexCount, bool computeNormals);
    void setPositions(const void *positions, int vertexCount, int positionStride, int positionOffset,
                      const unsigned int *indices, int indexCount, bool computeNormals);
    // Uploads the triangles that are not deleted, with the vertices' positions and normals.
    void setFromTriMesh(const TriMesh *mesh);
    // Copies a mesh that has vertices, indices and normals; leaves this one as it is otherwise.
    void copyFrom(GLMesh *other);
    // A new linked TriMesh owned by the caller (freeMesh), or null when linking fails.
    TriMesh *toTriMesh();
    // Cuts this mesh by the closed cutting mesh into the part behind the cutting surface
    // (inner) and the part in front of it (outer). True with both targets loaded, or with both
    // untouched when the meshes do not cross; false, the targets untouched, when the cut fails.
    bool cutByMesh(GLMesh *cutting, GLMesh *inner, GLMesh *outer);
    void draw(const GLSLMaterial &material);

    // Read-backs; an empty vector when the attribute is missing or the buffer cannot be mapped.
    void readIndices(QVector<unsigned int> &out);
    void readPositions(QVector<QVector3D> &out);
    void readNormals(QVector<QVector3D> &out);
    void readVertexBytes(QVector<char> &out);

    QOpenGLBuffer *indexBuffer() { return &m_indexBuffer; }
    QOpenGLBuffer *vertexBuffer() { return &m_vertexBuffer; }
    int indexCount() const { return m_indexCount; }
    int vertexCount() const { return m_vertexCount; }
    int stride() const { return m_stride; }
    int attributeOffset(const QString &name) const;
    bool isEmpty() const { return m_vertexCount <= 0 || m_indexCount <= 0; }
    void clear();

    double modelMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

private:
    void readAttribute(const QString &name, QVector<QVector3D> &out);
    bool readBuffer(QOpenGLBuffer &buffer, void *out, int bytes);

    QOpenGLBuffer m_indexBuffer{QOpenGLBuffer::IndexBuffer};
    int m_indexCount = 0;
    QOpenGLBuffer m_vertexBuffer{QOpenGLBuffer::VertexBuffer};
    int m_vertexCount = 0;
    int m_stride = 0;
    QVector<GLMeshAttribute> m_attributes;
};
