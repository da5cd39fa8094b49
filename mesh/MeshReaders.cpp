#include "mesh/MeshReaders.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("MeshReaders", text); }

// Header and OBJ lines longer than this are not part of any file the program writes.
constexpr int MaxLineLength = 1 << 16;

// The most positions and corner indices a mesh can hold: a Qt 5 vector holds at most 2 GB.
constexpr qint64 MaxVertices = (qint64(std::numeric_limits<int>::max()) - 64) / qint64(sizeof(QVector3D));
constexpr qint64 MaxIndices = (qint64(std::numeric_limits<int>::max()) - 64) / qint64(sizeof(unsigned int));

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

template <int Type>
constexpr int sizeOf()
{
    return Type == PlyTypeUChar ? 1 : 4;
}

inline quint32 decodeWord(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

inline float decodeFloat(const unsigned char *p)
{
    const quint32 u = decodeWord(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline qint32 decodeInt(const unsigned char *p)
{
    const quint32 u = decodeWord(p);
    qint32 s;
    std::memcpy(&s, &u, 4);
    return s;
}

// One little-endian value of a known type (float, uchar or int) as a double.
inline double decodeValue(int type, const unsigned char *p)
{
    switch (type) {
    case PlyTypeUChar:
        return p[0];
    case PlyTypeInt:
        return decodeInt(p);
    default:
        return decodeFloat(p);
    }
}

// An index or count read from the file: a whole, finite number in range, else -1.
qint64 wholeNumber(double value)
{
    if (!std::isfinite(value) || value < 0 || value > double(std::numeric_limits<quint32>::max()))
        return -1;
    return qint64(value);
}

// A count or index of the given type as a whole number (-1 when it is none).
template <int Type>
inline qint64 wholeValue(const unsigned char *p)
{
    if constexpr (Type == PlyTypeUChar) {
        return p[0];
    } else if constexpr (Type == PlyTypeInt) {
        const qint32 s = decodeInt(p);
        return s < 0 ? -1 : qint64(s);
    } else {
        return wholeNumber(decodeFloat(p));
    }
}

// The body after the header, read from the device in large blocks; every take checks what is
// left. Devices that cannot say how much is left are read whole first.
class BodyReader {
public:
    explicit BodyReader(QIODevice *device)
    {
        const qint64 size = device->isSequential() ? 0 : device->size() - device->pos();
        if (size > 0) {
            m_device = device;
            m_left = size;
        } else {
            m_whole = device->readAll();
            m_at = reinterpret_cast<const unsigned char *>(m_whole.constData());
            m_end = m_at + m_whole.size();
            m_left = m_whole.size();
        }
    }

    // The bytes not yet taken.
    qint64 left() const { return m_left; }

    // The next n bytes, contiguous; null when the body ends first.
    const unsigned char *take(qint64 n)
    {
        if (m_end - m_at < n && !refill(n))
            return nullptr;
        const unsigned char *p = m_at;
        m_at += n;
        m_left -= n;
        return p;
    }

    bool skip(qint64 n)
    {
        while (n > 0) {
            if (m_at == m_end && !refill(qMin<qint64>(n, BlockSize)))
                return false;
            const qint64 step = qMin<qint64>(n, m_end - m_at);
            m_at += step;
            m_left -= step;
            n -= step;
        }
        return true;
    }

private:
    static constexpr qint64 BlockSize = 1 << 20;

    // Keeps the bytes not yet taken and reads on until at least n are held.
    bool refill(qint64 n)
    {
        if (!m_device || n > m_left)
            return false;
        const qint64 held = m_end - m_at;
        const qint64 capacity = qMax<qint64>(BlockSize, n);
        if (capacity > m_capacity) {
            std::unique_ptr<unsigned char[]> bigger(new unsigned char[size_t(capacity)]);
            if (held > 0)
                std::memcpy(bigger.get(), m_at, size_t(held));
            m_buffer = std::move(bigger);
            m_capacity = capacity;
        } else if (held > 0) {
            std::memmove(m_buffer.get(), m_at, size_t(held));
        }
        unsigned char *start = m_buffer.get();
        const qint64 target = qMin(m_capacity, m_left);
        qint64 have = held;
        while (have < target) {
            const qint64 got = m_device->read(reinterpret_cast<char *>(start + have), target - have);
            if (got <= 0)
                break;
            have += got;
        }
        m_at = start;
        m_end = start + have;
        return have >= n;
    }

    QIODevice *m_device = nullptr;
    QByteArray m_whole;
    std::unique_ptr<unsigned char[]> m_buffer;
    qint64 m_capacity = 0;
    const unsigned char *m_at = nullptr;
    const unsigned char *m_end = nullptr;
    qint64 m_left = 0;
};

// The triangle corners as they are read, written straight into the result.
class IndexWriter {
public:
    explicit IndexWriter(qint64 expected)
    {
        m_indices.resize(int(qBound<qint64>(0, expected, std::numeric_limits<int>::max() / 8)));
        m_at = m_indices.data();
        m_end = m_at + m_indices.size();
    }

    Q_ALWAYS_INLINE void triangle(unsigned a, unsigned b, unsigned c)
    {
        if (m_end - m_at < 3 && !grow()) {
            m_full = true;
            return;
        }
        m_at[0] = a;
        m_at[1] = b;
        m_at[2] = c;
        m_at += 3;
    }

    QVector<unsigned int> finish()
    {
        m_indices.resize(int(m_at - m_indices.data()));
        return std::move(m_indices);
    }

    // True when the corners fit no mesh: more than a vector can hold.
    bool full() const { return m_full; }

private:
    bool grow()
    {
        const qint64 used = m_at - m_indices.data();
        if (used + 6 > MaxIndices)
            return false;
        m_indices.resize(int(qMin(qMax(used + 6, used * 2), MaxIndices)));
        m_at = m_indices.data() + used;
        m_end = m_indices.data() + m_indices.size();
        return true;
    }

    QVector<unsigned int> m_indices;
    bool m_full = false;
    unsigned int *m_at = nullptr;
    unsigned int *m_end = nullptr;
};

QString shorterText() { return tr("The mesh file is shorter than its header says."); }
QString longerListText() { return tr("The mesh file has a face list longer than the file."); }
QString beyondText() { return tr("The mesh file has a face corner beyond its vertices."); }

// Triangles and quads become triangles wound the other way round; other lists are skipped.
inline void emitFace(qint64 n, const qint64 *corner, IndexWriter *out)
{
    if (n == 3) {
        out->triangle(unsigned(corner[0]), unsigned(corner[2]), unsigned(corner[1]));
    } else if (n == 4) {
        out->triangle(unsigned(corner[0]), unsigned(corner[3]), unsigned(corner[1]));
        out->triangle(unsigned(corner[1]), unsigned(corner[3]), unsigned(corner[2]));
    }
}

// The faces of an element with one list property of the given count and entry types.
template <int CountType, int IndexType>
bool readFaces(BodyReader *body, int faceCount, int vertexCount, IndexWriter *out, QString *reason)
{
    constexpr int countSize = sizeOf<CountType>();
    constexpr int indexSize = sizeOf<IndexType>();
    for (int f = 0; f < faceCount; ++f) {
        const unsigned char *c = body->take(countSize);
        if (!c) {
            *reason = shorterText();
            return false;
        }
        const qint64 n = wholeValue<CountType>(c);
        if (n < 0 || n * indexSize > body->left()) {
            *reason = longerListText();
            return false;
        }
        if (n > 4) {
            if (!body->skip(n * indexSize)) {
                *reason = longerListText();
                return false;
            }
            continue;
        }
        const unsigned char *e = body->take(n * indexSize);
        if (!e) {
            *reason = longerListText();
            return false;
        }
        if (n == 3) {
            // Nearly every face: one triangle, written without the general corner loop.
            const qint64 a = wholeValue<IndexType>(e), b = wholeValue<IndexType>(e + indexSize),
                         c = wholeValue<IndexType>(e + 2 * indexSize);
            if (a < 0 || a >= vertexCount || b < 0 || b >= vertexCount || c < 0 || c >= vertexCount) {
                *reason = beyondText();
                return false;
            }
            out->triangle(unsigned(a), unsigned(c), unsigned(b));
            continue;
        }
        qint64 corner[4] = {0, 0, 0, 0};
        for (qint64 k = 0; k < n; ++k) {
            const qint64 index = wholeValue<IndexType>(e + k * indexSize);
            if (index < 0 || index >= vertexCount) {
                *reason = beyondText();
                return false;
            }
            corner[k] = index;
        }
        emitFace(n, corner, out);
    }
    return true;
}

// One list of a face element with several properties.
bool readFace(BodyReader *body, int countType, int indexType, int vertexCount, IndexWriter *out, QString *reason)
{
    const int indexSize = typeSize(indexType);
    const unsigned char *c = body->take(typeSize(countType));
    if (!c) {
        *reason = shorterText();
        return false;
    }
    const qint64 n = wholeNumber(decodeValue(countType, c));
    if (n < 0 || n * indexSize > body->left()) {
        *reason = longerListText();
        return false;
    }
    if (n > 4) {
        if (!body->skip(n * indexSize)) {
            *reason = longerListText();
            return false;
        }
        return true;
    }
    const unsigned char *e = body->take(n * indexSize);
    if (!e) {
        *reason = longerListText();
        return false;
    }
    qint64 corner[4] = {0, 0, 0, 0};
    for (qint64 k = 0; k < n; ++k) {
        const qint64 index = wholeNumber(decodeValue(indexType, e + k * indexSize));
        if (index < 0 || index >= vertexCount) {
            *reason = beyondText();
            return false;
        }
        corner[k] = index;
    }
    emitFace(n, corner, out);
    return true;
}

// Empties the mesh and the error before a read.
void startRead(MeshData *out, QString *error)
{
    out->positions.clear();
    out->indices.clear();
    out->colour = QColor(255, 255, 255, 255);
    if (error)
        error->clear();
}

bool fail(MeshData *out, QString *error, const QString &reason)
{
    startRead(out, error);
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
    const double value = decodeValue(type, bytes);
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
    startRead(out, error);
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

    BodyReader body(device);
    // Counts the remaining bytes cannot hold are refused before anything is allocated for them.
    const qint64 vertexBytes = qint64(vertexCount) * vertexSize;
    if (vertexBytes > body.left() || qint64(faceCount) * minimumFace > body.left() - vertexBytes)
        return fail(out, error, tr("The mesh file is shorter than its header says."));

    // Where each vertex property lands: a coordinate (0-2), a colour channel (3-5) or nowhere.
    struct VertexField {
        int offset;
        int type;
        int target;
    };
    QVector<VertexField> fields;
    {
        int offset = 0;
        for (const PlyProperty &p : header.vertexProperties) {
            int target = -1;
            if (p.property >= PlyPropertyX && p.property <= PlyPropertyZ)
                target = p.property - PlyPropertyX;
            else if (p.property >= PlyPropertyRed && p.property <= PlyPropertyBlue)
                target = 3 + p.property - PlyPropertyRed;
            fields.append({offset, p.type, target});
            offset += typeSize(p.type);
        }
    }
    // The layout every written mesh has: x, y and z as floats first.
    const bool plainCoordinates = fields.size() >= 3 && fields[0].type == PlyTypeFloat && fields[0].target == 0
        && fields[1].type == PlyTypeFloat && fields[1].target == 1 && fields[2].type == PlyTypeFloat
        && fields[2].target == 2
        && std::none_of(fields.cbegin() + 3, fields.cend(), [](const VertexField &f) { return f.target >= 0 && f.target < 3; });

    const VertexField *field = fields.constData();
    const int fieldCount = fields.size();
    QVector<QVector3D> positions(vertexCount);
    QVector3D *position = positions.data();
    qint64 sums[3] = {0, 0, 0};
    for (int i = 0; i < vertexCount; ++i) {
        const unsigned char *v = body.take(vertexSize);
        if (!v)
            return fail(out, error, tr("The mesh file is shorter than its header says."));
        float xyz[3] = {0, 0, 0};
        int from = 0;
        if (plainCoordinates) {
            xyz[0] = float(double(decodeFloat(v)));
            xyz[1] = float(double(decodeFloat(v + 4)));
            xyz[2] = float(double(decodeFloat(v + 8)));
            from = 3;
        }
        for (int k = from; k < fieldCount; ++k) {
            const VertexField &f = field[k];
            if (f.target < 0)
                continue;
            if (f.type == PlyTypeUChar && f.target >= 3) {
                sums[f.target - 3] += v[f.offset];  // the usual colour channel
                continue;
            }
            const double value = decodeValue(f.type, v + f.offset);
            if (f.target < 3)
                xyz[f.target] = float(value);
            else if (std::isfinite(value))  // float channels held to the int range, so the sum cannot overflow
                sums[f.target - 3] += qint64(qBound(double(std::numeric_limits<qint32>::min()), value,
                                                    double(std::numeric_limits<qint32>::max())));
        }
        position[i] = QVector3D(xyz[0], xyz[1], xyz[2]);
    }
    QColor colour(255, 255, 255, 255);
    if (colours && vertexCount > 0) {
        int channel[3];
        for (int k = 0; k < 3; ++k)
            channel[k] = int(qBound<qint64>(0, sums[k] / vertexCount, 255));
        colour = QColor(channel[0], channel[1], channel[2], 255);
    }

    // As many corners as the faces can hold when all are triangles; quads make it grow.
    qint64 expected = 0;
    for (const PlyProperty &p : header.faceProperties) {
        const qint64 triangleBytes = typeSize(p.type) + 3 * typeSize(p.indexType);
        expected = qMax(expected, qMin(qint64(faceCount), body.left() / triangleBytes) * 3);
    }
    IndexWriter indices(expected);
    QString reason;
    if (header.faceProperties.size() == 1) {
        const PlyProperty &p = header.faceProperties.first();
        bool read = false;
        // Each pair of count and entry types gets its own loop, so no value is decoded through a switch.
        const auto run = [&](auto countType, auto indexType) {
            read = readFaces<decltype(countType)::value, decltype(indexType)::value>(&body, faceCount, vertexCount,
                                                                                   &indices, &reason);
        };
        const auto withIndex = [&](auto countType) {
            switch (p.indexType) {
            case PlyTypeUChar: run(countType, std::integral_constant<int, PlyTypeUChar>()); break;
            case PlyTypeInt: run(countType, std::integral_constant<int, PlyTypeInt>()); break;
            default: run(countType, std::integral_constant<int, PlyTypeFloat>()); break;
            }
        };
        switch (p.type) {
        case PlyTypeUChar: withIndex(std::integral_constant<int, PlyTypeUChar>()); break;
        case PlyTypeInt: withIndex(std::integral_constant<int, PlyTypeInt>()); break;
        default: withIndex(std::integral_constant<int, PlyTypeFloat>()); break;
        }
        if (!read)
            return fail(out, error, reason);
    } else if (!header.faceProperties.isEmpty()) {
        for (int f = 0; f < faceCount; ++f) {
            for (const PlyProperty &p : header.faceProperties) {
                if (!readFace(&body, p.type, p.indexType, vertexCount, &indices, &reason))
                    return fail(out, error, reason);
            }
        }
    }
    if (indices.full())
        return fail(out, error, tr("The mesh file is too large to be loaded."));
    out->positions = std::move(positions);
    out->indices = indices.finish();
    out->colour = colour;
    return true;
}

bool readObjMesh(QIODevice *device, MeshData *out, QString *error)
{
    startRead(out, error);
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
