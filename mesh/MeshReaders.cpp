#include "mesh/MeshReaders.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("MeshReaders", text); }

// Header and OBJ lines longer than this are not part of any file the program writes.
constexpr int MaxLineLength = 1 << 16;

// The most positions and corner indices a mesh can hold: a Qt 5 vector holds at most 2 GB.
constexpr qint64 MaxVertices = (qint64(std::numeric_limits<int>::max()) - 64) / qint64(sizeof(QVector3D));
constexpr qint64 MaxIndices = (qint64(std::numeric_limits<int>::max()) - 64) / qint64(sizeof(unsigned int));

// Beyond every int and uchar colour value; times MaxVertices it still fits a qint64 sum.
constexpr double ColourBound = 4294967296.0;

enum class LineResult { Line, End, TooLong };

// The bytes before the next line feed (the feed dropped). End when the device has nothing left.
LineResult readLine(QIODevice *device, QByteArray *line)
{
    line->clear();
    char c;
    bool any = false;
    while (device->getChar(&c)) {
        any = true;
        if (c == '\n')
            return LineResult::Line;
        if (line->size() >= MaxLineLength)
            return LineResult::TooLong;
        line->append(c);
    }
    return any ? LineResult::Line : LineResult::End;
}

QStringList tokens(const QByteArray &line)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString::fromUtf8(line).split(space, Qt::SkipEmptyParts);
}

int typeSize(int type)
{
    switch (type) {
    case PlyTypeFloat:
    case PlyTypeInt:
        return 4;
    case PlyTypeUChar:
        return 1;
    default:
        return 0;
    }
}

// A cursor over the body bytes; every read checks what is left.
struct Body {
    const unsigned char *data;
    qint64 size;
    qint64 at = 0;

    qint64 left() const { return size - at; }

    // The value as a double; false when the body ends first.
    bool read(int type, double *value)
    {
        const int n = typeSize(type);
        if (n == 0 || left() < n)
            return false;
        const unsigned char *p = data + at;
        at += n;
        switch (type) {
        case PlyTypeUChar:
            *value = p[0];
            return true;
        case PlyTypeInt: {
            const quint32 u = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
            qint32 s;
            std::memcpy(&s, &u, 4);
            *value = s;
            return true;
        }
        default: {
            const quint32 u = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
            float f;
            std::memcpy(&f, &u, 4);
            *value = f;
            return true;
        }
        }
    }
};

// An index or count read from the file: a whole, finite number in range, else -1.
qint64 wholeNumber(double value)
{
    if (!std::isfinite(value) || value < 0 || value > double(std::numeric_limits<quint32>::max()))
        return -1;
    return qint64(value);
}

bool fail(MeshData *out, QString *error, const QString &reason)
{
    out->positions.clear();
    out->indices.clear();
    out->colour = QColor(255, 255, 255, 255);
    if (error)
        *error = reason;
    return false;
}

bool parseCount(const QStringList &t, int *count)
{
    bool ok = false;
    const qint64 value = t.size() > 2 ? t[2].toLongLong(&ok) : -1;
    if (!ok || value < 0 || value > std::numeric_limits<int>::max())
        return false;
    *count = int(value);
    return true;
}

} // namespace

int plyTypeCode(const QString &name)
{
    if (name == QLatin1String("float"))
        return PlyTypeFloat;
    if (name == QLatin1String("uchar"))
        return PlyTypeUChar;
    if (name == QLatin1String("int"))
        return PlyTypeInt;
    return PlyTypeNone;
}

int plyPropertyCode(const QString &name)
{
    static const char *const names[] = {"x", "y", "z", "red", "green", "blue", "list", "vertex_indices"};
    for (int i = 0; i < 8; ++i)
        if (name == QLatin1String(names[i]))
            return i + 1;
    return PlyPropertyNone;
}

QVariant readPlyValue(int type, QIODevice *device)
{
    const int n = typeSize(type);
    if (n == 0 || !device)
        return QVariant();
    unsigned char bytes[4];
    if (device->read(reinterpret_cast<char *>(bytes), n) != n)
        return QVariant();
    Body body{bytes, n};
    double value = 0;
    body.read(type, &value);
    switch (type) {
    case PlyTypeUChar:
        return QVariant::fromValue<uchar>(uchar(value));
    case PlyTypeInt:
        return QVariant(int(value));
    default:
        return QVariant(float(value));
    }
}

bool readPlyMesh(QIODevice *device, MeshData *out, QString *error)
{
    out->positions.clear();
    out->indices.clear();
    out->colour = QColor(255, 255, 255, 255);
    if (error)
        error->clear();
    if (!device)
        return fail(out, error, tr("No mesh file to read."));

    PlyHeader header;
    int vertexCount = 0, faceCount = 0;
    enum { NoElement, VertexElement, FaceElement } current = NoElement;
    bool first = true, ended = false;
    QByteArray line;
    for (;;) {
        const LineResult r = readLine(device, &line);
        if (r == LineResult::End)
            break;
        if (r == LineResult::TooLong)
            return fail(out, error, tr("The mesh file has a header line that is too long."));
        const QStringList t = tokens(line);
        if (first) {
            if (t.size() != 1 || t[0] != QLatin1String("ply"))
                return fail(out, error, tr("The file is not a PLY mesh."));
            header.magic = t[0];
            first = false;
            continue;
        }
        if (t.isEmpty())
            continue;
        const QString &key = t[0];
        if (key == QLatin1String("end_header")) {
            ended = true;
            break;
        }
        if (key == QLatin1String("format")) {
            header.format = t.mid(1).join(QLatin1Char(' '));
            if (header.format != QLatin1String("binary_little_endian 1.0"))
                return fail(out, error, tr("The PLY format \"%1\" is not supported.").arg(header.format));
        } else if (key == QLatin1String("element") && t.size() > 1) {
            if (t[1] == QLatin1String("vertex")) {
                if (!parseCount(t, &vertexCount))
                    return fail(out, error, tr("The mesh file has an invalid vertex count."));
                current = VertexElement;
            } else if (t[1] == QLatin1String("face")) {
                if (!parseCount(t, &faceCount))
                    return fail(out, error, tr("The mesh file has an invalid face count."));
                current = FaceElement;
            }
        } else if (key == QLatin1String("property") && t.size() > 2) {
            if (current == VertexElement) {
                PlyProperty p{plyPropertyCode(t[2]), plyTypeCode(t[1]), PlyTypeNone};
                if (p.type == PlyTypeNone)
                    return fail(out, error, tr("The mesh file has a property of unsupported type \"%1\".").arg(t[1]));
                header.vertexProperties.append(p);
            } else if (current == FaceElement && t[1] == QLatin1String("list")) {
                if (t.size() < 4)
                    return fail(out, error, tr("The mesh file has an incomplete face list."));
                PlyProperty p{PlyPropertyList, plyTypeCode(t[2]), plyTypeCode(t[3])};
                if (p.type == PlyTypeNone || p.indexType == PlyTypeNone)
                    return fail(out, error, tr("The mesh file has a face list of unsupported type."));
                header.faceProperties.append(p);
            }
        }
    }
    if (first)
        return fail(out, error, tr("The mesh file is empty."));
    if (!ended)
        return fail(out, error, tr("The mesh file ends inside its header."));
    if (header.format.isEmpty())
        return fail(out, error, tr("The mesh file names no format."));

    int vertexSize = 0;
    bool coordinate[3] = {false, false, false};
    bool colours = false;
    for (const PlyProperty &p : header.vertexProperties) {
        vertexSize += typeSize(p.type);
        if (p.property >= PlyPropertyX && p.property <= PlyPropertyZ)
            coordinate[p.property - PlyPropertyX] = true;
        if (p.property >= PlyPropertyRed && p.property <= PlyPropertyBlue)
            colours = true;
    }
    if (vertexCount > 0 && !(coordinate[0] && coordinate[1] && coordinate[2]))
        return fail(out, error, tr("The mesh file's vertices have no x, y and z."));
    qint64 minimumFace = 0;
    for (const PlyProperty &p : header.faceProperties)
        minimumFace += typeSize(p.type);

    // Counts no mesh could hold are refused before anything is allocated for them (a face
    // gives at most six corners, but three per face must fit at least).
    if (vertexCount > MaxVertices || (!header.faceProperties.isEmpty() && qint64(faceCount) * 3 > MaxIndices))
        return fail(out, error, tr("The mesh file is too large to be loaded."));

    const QByteArray bytes = device->readAll();
    Body body{reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size()};
    // Counts the remaining bytes cannot hold are refused before anything is allocated for them.
    const qint64 vertexBytes = qint64(vertexCount) * vertexSize;
    if (vertexBytes > body.left() || qint64(faceCount) * minimumFace > body.left() - vertexBytes)
        return fail(out, error, tr("The mesh file is shorter than its header says."));

    QVector<QVector3D> positions(vertexCount);
    qint64 sums[3] = {0, 0, 0};
    for (int i = 0; i < vertexCount; ++i) {
        float xyz[3] = {0, 0, 0};
        for (const PlyProperty &p : header.vertexProperties) {
            double value = 0;
            if (!body.read(p.type, &value))
                return fail(out, error, tr("The mesh file is shorter than its header says."));
            if (p.property >= PlyPropertyX && p.property <= PlyPropertyZ)
                xyz[p.property - PlyPropertyX] = float(value);
            else if (p.property >= PlyPropertyRed && p.property <= PlyPropertyBlue && std::isfinite(value))
                // Float colours may hold any size; the bound keeps the sum of every vertex in
                // range and leaves int and uchar values as they are.
                sums[p.property - PlyPropertyRed] += qint64(qBound(-ColourBound, value, ColourBound));
        }
        positions[i] = QVector3D(xyz[0], xyz[1], xyz[2]);
    }
    QColor colour(255, 255, 255, 255);
    if (colours && vertexCount > 0) {
        int channel[3];
        for (int k = 0; k < 3; ++k)
            channel[k] = int(qBound<qint64>(0, sums[k] / vertexCount, 255));
        colour = QColor(channel[0], channel[1], channel[2], 255);
    }

    QVector<unsigned int> indices;
    if (!header.faceProperties.isEmpty())
        indices.reserve(int(qint64(faceCount) * 3));
    for (int f = 0; f < faceCount && !header.faceProperties.isEmpty(); ++f) {
        for (const PlyProperty &p : header.faceProperties) {
            double countValue = 0;
            if (!body.read(p.type, &countValue))
                return fail(out, error, tr("The mesh file is shorter than its header says."));
            const qint64 n = wholeNumber(countValue);
            if (n < 0 || n * typeSize(p.indexType) > body.left())
                return fail(out, error, tr("The mesh file has a face list longer than the file."));
            qint64 corner[4] = {0, 0, 0, 0};
            for (qint64 k = 0; k < n; ++k) {
                double value = 0;
                body.read(p.indexType, &value);
                const qint64 index = wholeNumber(value);
                if (n <= 4) {
                    if (index < 0 || index >= vertexCount)
                        return fail(out, error, tr("The mesh file has a face corner beyond its vertices."));
                    corner[k] = index;
                }
            }
            if (indices.size() > MaxIndices - 6)
                return fail(out, error, tr("The mesh file is too large to be loaded."));
            if (n == 3) {
                indices << unsigned(corner[0]) << unsigned(corner[2]) << unsigned(corner[1]);
            } else if (n == 4) {
                indices << unsigned(corner[0]) << unsigned(corner[3]) << unsigned(corner[1]);
                indices << unsigned(corner[1]) << unsigned(corner[3]) << unsigned(corner[2]);
            }
        }
    }
    out->positions = std::move(positions);
    out->indices = std::move(indices);
    out->colour = colour;
    return true;
}

bool readObjMesh(QIODevice *device, MeshData *out, QString *error)
{
    out->positions.clear();
    out->indices.clear();
    out->colour = QColor(255, 255, 255, 255);
    if (error)
        error->clear();
    if (!device)
        return fail(out, error, tr("No mesh file to read."));
    QVector<QVector3D> positions;
    QVector<unsigned int> indices;
    QVector<qint64> raw;
    QByteArray line;
    for (;;) {
        const LineResult r = readLine(device, &line);
        if (r == LineResult::End)
            break;
        if (r == LineResult::TooLong)
            return fail(out, error, tr("The mesh file has a line that is too long."));
        const QStringList t = tokens(line);
        if (t.isEmpty())
            continue;
        if (t[0] == QLatin1String("v") && t.size() >= 4) {
            // The figure's file has its first two coordinates exchanged.
            positions.append(QVector3D(t[2].toFloat(), t[1].toFloat(), t[3].toFloat()));
        } else if (t[0] == QLatin1String("f") && t.size() >= 2) {
            if (t.size() != 4)
                return fail(out, error, tr("The mesh file has a face of other than three corners."));
            for (int k = 1; k < 4; ++k) {
                bool ok = false;
                const qint64 index = t[k].toLongLong(&ok);
                raw.append(ok ? index - 1 : -1);
            }
        }
    }
    indices.reserve(raw.size());
    for (qint64 index : raw) {
        if (index < 0 || index >= positions.size())
            return fail(out, error, tr("The mesh file has a face corner beyond its vertices."));
        indices.append(unsigned(index));
    }
    out->positions = std::move(positions);
    out->indices = std::move(indices);
    return true;
}
