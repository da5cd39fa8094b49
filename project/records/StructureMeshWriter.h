#pragma once

#include "foundation/Matrix4x4d.h"

#include <QString>
#include <QVector>

#include <functional>

class QIODevice;

// Writes a structure's surface as a PLY file: a Latin-1 header, then (binary) little-endian
// float x, y, z and, when colours are given, red, green, blue bytes per vertex, and per
// triangle the count 3 and the first, third and second index, which turns the winding around.
// The text form holds the same values as lines. Positions are mapped by the matrix (the first
// three components of M * (x, y, z, 1)).
class StructureMeshWriter {
public:
    // The writer stops early, answering Cancelled, when this answers true; it is asked after
    // every 500th vertex and every 500th triangle, starting with the first.
    using CancelCheck = std::function<bool()>;

    enum Result { Written, Cancelled, Failed };

    StructureMeshWriter(const float *positions, int vertexCount, const int *triangles, int triangleCount);
    // Positions held in double precision; they are stored as floats like single-precision ones.
    StructureMeshWriter(const double *positions, int vertexCount, const int *triangles, int triangleCount);

    // One ARGB value per vertex (the alpha byte is not stored), or none for no colour properties.
    void setColors(const QVector<quint32> &colors) { m_colors = colors; }
    void setMatrix(const Matrix4x4d &matrix) { m_matrix = matrix; }
    void setBinary(bool binary) { m_binary = binary; }
    void setCancelCheck(CancelCheck check) { m_cancel = std::move(check); }

    // Writes to a device open for writing, which it neither opens nor closes. Failed when the
    // device refuses bytes (errorString() says why) or the colours do not match the vertices.
    Result write(QIODevice *device);
    QString errorString() const { return m_error; }

private:
    QByteArray header() const;
    Result writeBinary(QIODevice *device);
    Result writeText(QIODevice *device);
    bool cancelled(int index) const;
    Result fail(const QString &reason);

    Vector3d mappedPosition(int vertex) const;

    const float *m_positions;
    const double *m_doublePositions;
    int m_vertexCount;
    const int *m_triangles;
    int m_triangleCount;
    QVector<quint32> m_colors;
    Matrix4x4d m_matrix;
    bool m_binary = true;
    CancelCheck m_cancel;
    QString m_error;
};
