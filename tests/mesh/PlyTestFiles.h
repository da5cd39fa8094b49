#pragma once

// mesh.ply files as the project saving writes them: binary little-endian, float x, y, z, an
// optional uchar colour per vertex, and faces of count 3 with the corners in the order 0, 2, 1.

#include <QByteArray>
#include <QColor>
#include <QVector3D>
#include <QVector>
#include <QtEndian>

#include <cstring>

namespace plytest {

inline void putFloat(QByteArray &out, float f)
{
    quint32 u;
    std::memcpy(&u, &f, 4);
    const quint32 le = qToLittleEndian(u);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

inline void putInt(QByteArray &out, qint32 i)
{
    const qint32 le = qToLittleEndian(i);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

inline QByteArray projectPly(const QVector<QVector3D> &positions, const QVector<unsigned> &indices,
                             const QVector<QColor> &colours = {}, const QByteArray &extraHeader = {})
{
    QByteArray out = "ply\nformat binary_little_endian 1.0\n" + extraHeader;
    out += "element vertex " + QByteArray::number(positions.size()) + "\n";
    out += "property float x\nproperty float y\nproperty float z\n";
    if (!colours.isEmpty())
        out += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    out += "element face " + QByteArray::number(indices.size() / 3) + "\n";
    out += "property list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < positions.size(); ++i) {
        putFloat(out, positions[i].x());
        putFloat(out, positions[i].y());
        putFloat(out, positions[i].z());
        if (!colours.isEmpty()) {
            out.append(char(colours[i].red()));
            out.append(char(colours[i].green()));
            out.append(char(colours[i].blue()));
        }
    }
    for (int t = 0; t + 2 < indices.size(); t += 3) {
        out.append(char(3));
        putInt(out, qint32(indices[t]));
        putInt(out, qint32(indices[t + 2]));
        putInt(out, qint32(indices[t + 1]));
    }
    return out;
}

// A closed cube of 12 triangles with the given side and origin, outward.
inline void cube(float side, const QVector3D &origin, QVector<QVector3D> *positions, QVector<unsigned> *indices)
{
    positions->clear();
    for (int i = 0; i < 8; ++i)
        positions->append(origin + side * QVector3D(float((i >> 2) & 1), float((i >> 1) & 1), float(i & 1)));
    *indices = {0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3, 0, 4, 5, 0, 5, 1,
                2, 3, 7, 2, 7, 6, 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5};
}

} // namespace plytest
