#pragma once

// Readers of the two mesh files the program loads: the binary PLY meshes of a project
// ("mesh.ply" per structure) and the text OBJ of the orientation figure.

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

enum PlyType { PlyTypeNone = 0, PlyTypeFloat = 1, PlyTypeUChar = 2, PlyTypeInt = 3 };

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

struct PlyProperty {
    int property = PlyPropertyNone;
    int type = PlyTypeNone;       // for a list: the type of the count
    int indexType = PlyTypeNone;  // for a list: the type of the entries
};

struct PlyHeader {
    QString magic;
    QString format;
    QVector<PlyProperty> vertexProperties;
    QVector<PlyProperty> faceProperties;
};

int plyTypeCode(const QString &name);
int plyPropertyCode(const QString &name);
// One little-endian value of the type from the device; an invalid variant for type 0 or when
// the device ends first.
QVariant readPlyValue(int type, QIODevice *device);

// Both readers empty out and make it white first. They answer true when the file was read
// whole; otherwise false with a short translated reason in error (when given) and out left
// empty and white. The device is read from its current position and left open.
bool readPlyMesh(QIODevice *device, MeshData *out, QString *error = nullptr);
bool readObjMesh(QIODevice *device, MeshData *out, QString *error = nullptr);
