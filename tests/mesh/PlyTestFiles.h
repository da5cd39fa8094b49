#pragma once

// mesh.ply files as the project saving writes them (binary little-endian, float x, y, z, an
// optional uchar colour per vertex, and faces of count 3 with the corners in the order 0, 2, 1),
// and binary PLY files of polygons as other tools write them.

#include <QByteArray>
#include <QColor>
#include <QVector3D>
#include <QVector>
#include <QtEndian>

#include <cmath>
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

// One value of a PLY type, by any of its names, little-endian.
inline void putValue(QByteArray &out, const QByteArray &type, double v)
{
    if (type == "float" || type == "float32") {
        putFloat(out, float(v));
    } else if (type == "double" || type == "float64") {
        quint64 u;
        std::memcpy(&u, &v, 8);
        const quint64 le = qToLittleEndian(u);
        out.append(reinterpret_cast<const char *>(&le), 8);
    } else if (type == "uchar" || type == "uint8" || type == "char" || type == "int8") {
        out.append(char(qint64(v)));
    } else if (type == "short" || type == "int16" || type == "ushort" || type == "uint16") {
        const quint16 le = qToLittleEndian(quint16(qint64(v)));
        out.append(reinterpret_cast<const char *>(&le), 2);
    } else {
        const quint32 le = qToLittleEndian(quint32(qint64(v)));
        out.append(reinterpret_cast<const char *>(&le), 4);
    }
}

struct Polygons {
    QVector<QVector3D> positions;
    QVector<QVector<int>> faces;
};

// How a fixture file declares its data, with the constructs other tools write around it.
struct PlyLayout {
    QByteArray coordinateType = "float";
    QByteArray countType = "uchar";
    QByteArray indexType = "int";
    bool faceType = false;     // a char face_type before the corners
    bool faceColours = false;  // uchar red, green, blue, alpha after them
    bool texcoords = false;    // a list of float texture coordinates after them
    bool normals = false;      // float nx, ny, nz per vertex
    bool vertexList = false;   // a list of weights per vertex
    bool cameraBefore = false, cameraAfter = false;
    bool rangeGrid = false;  // a scanner's grid element after the faces, with lists of its own
};

inline void putCamera(QByteArray &header, QByteArray &body)
{
    header += "element camera 1\nproperty float view_px\nproperty float view_py\nproperty float view_pz\n"
              "property double focal\nproperty int viewportx\nproperty uint8 flags\n";
    for (double v : {100.5, -3.0, 7e3})
        putValue(body, "float", v);
    putValue(body, "double", 12.25);
    putValue(body, "int", 640);
    putValue(body, "uint8", 255);
}

inline QByteArray plyFile(const Polygons &mesh, const PlyLayout &layout)
{
    QByteArray header = "ply\nformat binary_little_endian 1.0\ncomment made by the test\nobj_info a scan\n";
    QByteArray body;
    if (layout.cameraBefore)
        putCamera(header, body);
    header += "element vertex " + QByteArray::number(mesh.positions.size()) + "\n";
    for (const char *axis : {"x", "y", "z"})
        header += "property " + layout.coordinateType + " " + axis + "\n";
    if (layout.normals)
        header += "property float nx\nproperty float ny\nproperty float nz\n";
    if (layout.vertexList)
        header += "property list ushort double weights\n";
    int vertex = 0;
    for (const QVector3D &p : mesh.positions) {
        for (int k = 0; k < 3; ++k)
            putValue(body, layout.coordinateType, double(p[k]));
        if (layout.normals)
            for (float n : {0.f, 0.f, 1.f})
                putFloat(body, n);
        if (layout.vertexList) {
            putValue(body, "ushort", vertex % 3);
            for (int k = 0; k < vertex % 3; ++k)
                putValue(body, "double", 0.5);
        }
        ++vertex;
    }
    if (layout.cameraAfter)
        putCamera(header, body);
    header += "element face " + QByteArray::number(mesh.faces.size()) + "\n";
    if (layout.faceType)
        header += "property char face_type\n";
    header += "property list " + layout.countType + " " + layout.indexType + " vertex_indices\n";
    if (layout.faceColours)
        header += "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
    if (layout.texcoords)
        header += "property list uchar float texcoord\n";
    for (const QVector<int> &f : mesh.faces) {
        if (layout.faceType)
            putValue(body, "char", -7);
        putValue(body, layout.countType, f.size());
        for (int corner : f)
            putValue(body, layout.indexType, corner);
        if (layout.faceColours)
            body.append("\xff\xfe\xfd\xfc");
        if (layout.texcoords) {
            putValue(body, "uchar", 2 * f.size());
            for (int k = 0; k < 2 * f.size(); ++k)
                putFloat(body, 250.f);
        }
    }
    if (layout.rangeGrid) {
        header += "element range_grid 3\nproperty list uchar int vertex_indices\n";
        for (int row = 0; row < 3; ++row) {
            body.append(char(row));
            for (int k = 0; k < row; ++k)
                putInt(body, 1000 + k);
        }
    }
    return header + "end_header\n" + body;
}

// A convex pentagon and a convex 16-gon, a quad and a triangle, all with whole coordinates from
// 0 to 100, so that every PLY type holds them exactly.
inline Polygons mixedFaces()
{
    Polygons mesh;
    mesh.positions = {{1, 0, 2}, {5, 0, 2}, {6, 3, 2}, {3, 5, 2}, {0, 3, 2}};
    mesh.faces.append({0, 1, 2, 3, 4});
    const int ring = mesh.positions.size();
    for (int k = 0; k < 16; ++k) {
        const double angle = 2 * 3.14159265358979 * k / 16;
        mesh.positions.append(QVector3D(float(std::round(50 + 40 * std::cos(angle))),
                                        float(std::round(50 + 40 * std::sin(angle))), 9));
    }
    mesh.faces.append(QVector<int>());
    for (int k = 0; k < 16; ++k)
        mesh.faces.last().append(ring + k);
    mesh.positions += {{0, 0, 20}, {10, 0, 20}, {10, 10, 20}, {0, 10, 20}, {0, 0, 30}, {0, 4, 30}, {3, 0, 31}};
    mesh.faces.append({ring + 16, ring + 17, ring + 18, ring + 19});
    mesh.faces.append({ring + 20, ring + 21, ring + 22});
    return mesh;
}

} // namespace plytest
