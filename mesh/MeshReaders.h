#pragma once

// Readers of the two mesh files the program loads: the binary PLY meshes of a project
// ("mesh.ply" per structure) and the text OBJ of the orientation figure, and such files from
// other tools: larger faces, extra properties and elements, the sized PLY type names.

#include <QColor>
#include <QString>
#include <QVariant>
#include <QVector3D>
#include <QVector>

class QIODevice;

struct MeshData {
    QVector<QVector3D> positions;
    QVector<unsigned int> indices;  // three per triangle, into positions
    QColor colour{255, 255, 255, 255};
};

// The value types of PLY properties, each under its two names ("uchar" and "uint8", ...).
enum PlyType {
    PlyTypeNone = 0,
    PlyTypeFloat = 1,
    PlyTypeUChar = 2,
    PlyTypeInt = 3,
    PlyTypeChar = 4,
    PlyTypeShort = 5,
    PlyTypeUShort = 6,
    PlyTypeUInt = 7,
    PlyTypeDouble = 8,
};

enum PlyPropertyCode {
    PlyPropertyNone = 0,
    PlyPropertyX = 1,
    PlyPropertyY = 2,
    PlyPropertyZ = 3,
    PlyPropertyRed = 4,
    PlyPropertyGreen = 5,
    PlyPropertyBlue = 6,
    PlyPropertyList = 7,
    PlyPropertyVertexIndices = 8,
};

// A list has an entry type; a scalar has none. Of the face lists, the corner list alone has the
// property code PlyPropertyList.
struct PlyProperty {
    int property = PlyPropertyNone;
    int type = PlyTypeNone;       // for a list: the type of the count
    int indexType = PlyTypeNone;  // for a list: the type of the entries
};

// One element of the header with the number of its records.
struct PlyElement {
    QString name;
    int count = 0;
    QVector<PlyProperty> properties;
};

struct PlyHeader {
    QString magic;
    QString format;
    QVector<PlyProperty> vertexProperties;
    QVector<PlyProperty> faceProperties;
    // Every element in file order, "vertex" and "face" too, with the properties of each.
    QVector<PlyElement> elements;
};

int plyTypeCode(const QString &name);
int plyPropertyCode(const QString &name);
// One little-endian value of the type from the device; an invalid variant for type 0 or when
// the device ends first. Whole types come back as the C++ type of their size and sign.
QVariant readPlyValue(int type, QIODevice *device);

// Both readers empty out and make it white first. They answer true when the file was read
// whole; otherwise false with a short translated reason in error (when given) and out left
// empty and white. The device is read from its current position and left open.
bool readPlyMesh(QIODevice *device, MeshData *out, QString *error = nullptr);
bool readObjMesh(QIODevice *device, MeshData *out, QString *error = nullptr);
