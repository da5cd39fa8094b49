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
    case PlyTypeUChar:
    case PlyTypeChar:
        return 1;
    case PlyTypeShort:
    case PlyTypeUShort:
        return 2;
    case PlyTypeFloat:
    case PlyTypeInt:
    case PlyTypeUInt:
        return 4;
    case PlyTypeDouble:
        return 8;
    default:
        return 0;
    }
}

template <int Type>
constexpr int sizeOf()
{
    return Type == PlyTypeUChar || Type == PlyTypeChar ? 1
        : Type == PlyTypeShort || Type == PlyTypeUShort ? 2
        : Type == PlyTypeDouble                         ? 8
                                                        : 4;
}

inline quint32 decodeWord(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

inline quint16 decodeHalfWord(const unsigned char *p) { return quint16(p[0] | p[1] << 8); }

inline float decodeFloat(const unsigned char *p)
{
    const quint32 u = decodeWord(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline double decodeDouble(const unsigned char *p)
{
    const quint64 u = quint64(decodeWord(p)) | quint64(decodeWord(p + 4)) << 32;
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

inline qint32 decodeInt(const unsigned char *p)
{
    const quint32 u = decodeWord(p);
    qint32 s;
    std::memcpy(&s, &u, 4);
    return s;
}

// One little-endian value of a known type as a double (which holds every value of every type).
inline double decodeValue(int type, const unsigned char *p)
{
    switch (type) {
    case PlyTypeUChar:
        return p[0];
    case PlyTypeChar:
        return qint8(p[0]);
    case PlyTypeShort:
        return qint16(decodeHalfWord(p));
    case PlyTypeUShort:
        return decodeHalfWord(p);
    case PlyTypeInt:
        return decodeInt(p);
    case PlyTypeUInt:
        return decodeWord(p);
    case PlyTypeDouble:
        return decodeDouble(p);
    default:
        return decodeFloat(p);
    }
}

// A double coordinate as a float; values beyond the float range become infinite instead of
// converting out of range.
inline float toFloat(double value)
{
    if (value > double(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    if (value < -double(std::numeric_limits<float>::max()))
        return -std::numeric_limits<float>::infinity();
    return float(value);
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
    } else if constexpr (Type == PlyTypeUInt) {
        return decodeWord(p);
    } else {
        return wholeNumber(decodeValue(Type, p));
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
        if (n > m_left)
            return false;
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

QString endsInsideText(const QString &element)
{
    return tr("The mesh file ends before its element \"%1\" is complete.").arg(element);
}

QString listLengthText(const QString &element)
{
    return tr("The mesh file has a list of no valid length in its element \"%1\".").arg(element);
}

QString cornerText(qint64 corner, int vertexCount)
{
    if (corner < 0)
        return tr("The mesh file has a face corner that is not a whole number from 0.");
    return tr("The mesh file has face corner %1 beyond its %2 vertices.").arg(corner).arg(vertexCount);
}

// The corners of one face list of n entries: a fan of n - 2 triangles around the last corner,
// each wound the other way round (a triangle a, b, c becomes a, c, b; a quad a, b, c, d becomes
// a, d, b and b, d, c). Every corner is checked, also of lists too short for a triangle.
template <typename Corner>
inline bool emitFan(qint64 n, int vertexCount, Corner corner, IndexWriter *out, QString *reason)
{
    if (n <= 0)
        return true;
    const qint64 last = corner(n - 1);
    if (last < 0 || last >= vertexCount) {
        *reason = cornerText(last, vertexCount);
        return false;
    }
    qint64 previous = -1;
    for (qint64 k = 0; k + 1 < n; ++k) {
        const qint64 current = corner(k);
        if (current < 0 || current >= vertexCount) {
            *reason = cornerText(current, vertexCount);
            return false;
        }
        if (k > 0)
            out->triangle(unsigned(previous), unsigned(last), unsigned(current));
        previous = current;
    }
    return true;
}

// The faces of an element whose only property is the corner list, of the given count and entry
// types.
template <int CountType, int IndexType>
bool readCornerFaces(BodyReader *body, int faceCount, int vertexCount, IndexWriter *out, QString *reason)
{
    constexpr int countSize = sizeOf<CountType>();
    constexpr int indexSize = sizeOf<IndexType>();
    const QString face = QStringLiteral("face");
    for (int f = 0; f < faceCount; ++f) {
        const unsigned char *c = body->take(countSize);
        if (!c) {
            *reason = endsInsideText(face);
            return false;
        }
        const qint64 n = wholeValue<CountType>(c);
        if (n < 0) {
            *reason = listLengthText(face);
            return false;
        }
        const unsigned char *e = body->take(n * indexSize);
        if (!e) {
            *reason = endsInsideText(face);
            return false;
        }
        if (n == 3) {
            // Nearly every face: one triangle, written without the fan loop.
            const qint64 a = wholeValue<IndexType>(e), b = wholeValue<IndexType>(e + indexSize),
                         c = wholeValue<IndexType>(e + 2 * indexSize);
            if (a < 0 || a >= vertexCount || b < 0 || b >= vertexCount || c < 0 || c >= vertexCount) {
                const qint64 wrong = a < 0 || a >= vertexCount ? a : b < 0 || b >= vertexCount ? b : c;
                *reason = cornerText(wrong, vertexCount);
                return false;
            }
            out->triangle(unsigned(a), unsigned(c), unsigned(b));
            continue;
        }
        if (!emitFan(n, vertexCount, [e](qint64 k) { return wholeValue<IndexType>(e + k * indexSize); }, out, reason))
            return false;
    }
    return true;
}

// Reads one list's length and steps over its entries; false when the length is invalid or the
// body ends first.
bool skipList(BodyReader *body, const PlyProperty &p, const QString &element, QString *reason)
{
    const unsigned char *c = body->take(typeSize(p.type));
    if (!c) {
        *reason = endsInsideText(element);
        return false;
    }
    const qint64 n = wholeNumber(decodeValue(p.type, c));
    if (n < 0) {
        *reason = listLengthText(element);
        return false;
    }
    if (!body->skip(n * typeSize(p.indexType))) {
        *reason = endsInsideText(element);
        return false;
    }
    return true;
}

// Reads the records of an element property by property: scalars and lists are stepped over,
// except the face element's corner list, which goes to cornerList.
template <typename CornerList>
bool readRecords(BodyReader *body, const QVector<PlyProperty> &properties, int count, const QString &element,
                 QString *reason, CornerList cornerList)
{
    for (int r = 0; r < count; ++r) {
        for (const PlyProperty &p : properties) {
            if (p.indexType != PlyTypeNone) {
                if (!(p.property == PlyPropertyList ? cornerList(p) : skipList(body, p, element, reason)))
                    return false;
            } else if (!body->skip(typeSize(p.type))) {
                *reason = endsInsideText(element);
                return false;
            }
        }
    }
    return true;
}

// The faces of an element with properties besides the corner list, or with types the
// specialised loops do not cover: every property is read by its declared type and all but the
// corner list are dropped.
bool readFaces(BodyReader *body, const QVector<PlyProperty> &properties, int faceCount, int vertexCount,
               IndexWriter *out, QString *reason)
{
    const QString face = QStringLiteral("face");
    return readRecords(body, properties, faceCount, face, reason, [&](const PlyProperty &p) {
        const unsigned char *c = body->take(typeSize(p.type));
        if (!c) {
            *reason = endsInsideText(face);
            return false;
        }
        const qint64 n = wholeNumber(decodeValue(p.type, c));
        if (n < 0) {
            *reason = listLengthText(face);
            return false;
        }
        const int indexSize = typeSize(p.indexType);
        const unsigned char *e = body->take(n * indexSize);
        if (!e) {
            *reason = endsInsideText(face);
            return false;
        }
        const int indexType = p.indexType;
        const auto corner = [e, indexType, indexSize](qint64 k) {
            return wholeNumber(decodeValue(indexType, e + k * indexSize));
        };
        return emitFan(n, vertexCount, corner, out, reason);
    });
}

// Steps over the records of an element the mesh does not use, at once when they have a fixed
// size.
bool skipElement(BodyReader *body, const PlyElement &element, QString *reason)
{
    qint64 fixed = 0;
    for (const PlyProperty &p : element.properties) {
        if (p.indexType != PlyTypeNone)
            return readRecords(body, element.properties, element.count, element.name, reason,
                               [](const PlyProperty &) { return false; });
        fixed += typeSize(p.type);
    }
    if (!body->skip(qint64(element.count) * fixed)) {
        *reason = endsInsideText(element.name);
        return false;
    }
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

} // namespace

int plyTypeCode(const QString &name)
{
    // The original names and the sized ones, both as the PLY format defines them.
    static const struct {
        const char *name;
        PlyType type;
    } names[] = {{"float", PlyTypeFloat},   {"float32", PlyTypeFloat}, {"uchar", PlyTypeUChar},
                 {"uint8", PlyTypeUChar},   {"int", PlyTypeInt},       {"int32", PlyTypeInt},
                 {"char", PlyTypeChar},     {"int8", PlyTypeChar},     {"short", PlyTypeShort},
                 {"int16", PlyTypeShort},   {"ushort", PlyTypeUShort}, {"uint16", PlyTypeUShort},
                 {"uint", PlyTypeUInt},     {"uint32", PlyTypeUInt},   {"double", PlyTypeDouble},
                 {"float64", PlyTypeDouble}};
    for (const auto &n : names)
        if (name == QLatin1String(n.name))
            return n.type;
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
    unsigned char bytes[8];
    if (device->read(reinterpret_cast<char *>(bytes), n) != n)
        return QVariant();
    const double value = decodeValue(type, bytes);
    switch (type) {
    case PlyTypeUChar:
        return QVariant::fromValue<uchar>(uchar(value));
    case PlyTypeChar:
        return QVariant::fromValue<qint8>(qint8(value));
    case PlyTypeShort:
        return QVariant::fromValue<qint16>(qint16(value));
    case PlyTypeUShort:
        return QVariant::fromValue<quint16>(quint16(value));
    case PlyTypeInt:
        return QVariant(int(value));
    case PlyTypeUInt:
        return QVariant(uint(value));
    case PlyTypeDouble:
        return QVariant(value);
    default:
        return QVariant(float(value));
    }
}

namespace {

bool isCornerListName(const QString &name)
{
    return name == QLatin1String("vertex_indices") || name == QLatin1String("vertex_index");
}

// Where each vertex property lands: a coordinate (0-2), a colour channel (3-5) or nowhere (-1).
struct VertexField {
    int offset;  // within a record of scalars only
    int type;
    int listType;  // the entry type of a list, which is stepped over; 0 for a scalar
    int target;
};

// One scalar vertex value into the coordinates or the colour sums.
inline void applyField(const VertexField &f, const unsigned char *v, float *xyz, qint64 *sums)
{
    if (f.target < 0)
        return;
    if (f.type == PlyTypeUChar && f.target >= 3) {
        sums[f.target - 3] += v[0];  // the usual colour channel
        return;
    }
    const double value = decodeValue(f.type, v);
    if (f.target < 3)
        xyz[f.target] = toFloat(value);
    else if (std::isfinite(value))  // held to the int range, so the sum cannot overflow
        sums[f.target - 3] += qint64(qBound(double(std::numeric_limits<qint32>::min()), value,
                                            double(std::numeric_limits<qint32>::max())));
}

// The vertex element: positions and the sums of the colour channels.
bool readVertices(BodyReader *body, const QVector<PlyProperty> &properties, int vertexCount,
                  QVector<QVector3D> *positions, qint64 *sums, QString *reason)
{
    const QString vertex = QStringLiteral("vertex");
    QVector<VertexField> fields;
    int recordSize = 0;
    bool lists = false;
    for (const PlyProperty &p : properties) {
        int target = -1;
        if (p.indexType == PlyTypeNone) {
            if (p.property >= PlyPropertyX && p.property <= PlyPropertyZ)
                target = p.property - PlyPropertyX;
            else if (p.property >= PlyPropertyRed && p.property <= PlyPropertyBlue)
                target = 3 + p.property - PlyPropertyRed;
        } else {
            lists = true;
        }
        fields.append({recordSize, p.type, p.indexType, target});
        if (p.indexType == PlyTypeNone)
            recordSize += typeSize(p.type);
    }
    // The layout every written mesh has: x, y and z as floats first.
    const bool plainCoordinates = !lists && fields.size() >= 3 && fields[0].type == PlyTypeFloat
        && fields[0].target == 0 && fields[1].type == PlyTypeFloat && fields[1].target == 1
        && fields[2].type == PlyTypeFloat && fields[2].target == 2
        && std::none_of(fields.cbegin() + 3, fields.cend(), [](const VertexField &f) { return f.target >= 0 && f.target < 3; });

    positions->resize(vertexCount);
    QVector3D *position = positions->data();
    const VertexField *field = fields.constData();
    const int fieldCount = fields.size();
    for (int i = 0; i < vertexCount; ++i) {
        float xyz[3] = {0, 0, 0};
        if (lists) {
            // Records of varying length: each property in turn.
            for (int k = 0; k < fieldCount; ++k) {
                const VertexField &f = field[k];
                if (f.listType != PlyTypeNone) {
                    if (!skipList(body, properties[k], vertex, reason))
                        return false;
                    continue;
                }
                const unsigned char *v = body->take(typeSize(f.type));
                if (!v) {
                    *reason = endsInsideText(vertex);
                    return false;
                }
                applyField(f, v, xyz, sums);
            }
            position[i] = QVector3D(xyz[0], xyz[1], xyz[2]);
            continue;
        }
        const unsigned char *v = body->take(recordSize);
        if (!v) {
            *reason = endsInsideText(vertex);
            return false;
        }
        int from = 0;
        if (plainCoordinates) {
            xyz[0] = decodeFloat(v);
            xyz[1] = decodeFloat(v + 4);
            xyz[2] = decodeFloat(v + 8);
            from = 3;
        }
        for (int k = from; k < fieldCount; ++k)
            applyField(field[k], v + field[k].offset, xyz, sums);
        position[i] = QVector3D(xyz[0], xyz[1], xyz[2]);
    }
    return true;
}

// The face element: the corner lists as triangles, through a loop of its own for the usual
// layouts (the corner list alone, of uchar, int or uint counts and int or uint entries).
bool readFaceElement(BodyReader *body, const QVector<PlyProperty> &properties, int faceCount, int vertexCount,
                     IndexWriter *out, QString *reason)
{
    if (properties.size() == 1) {
        const PlyProperty &p = properties.first();
        const bool usualCount = p.type == PlyTypeUChar || p.type == PlyTypeInt || p.type == PlyTypeUInt;
        const bool usualIndex = p.indexType == PlyTypeInt || p.indexType == PlyTypeUInt;
        if (usualCount && usualIndex) {
            using UChar = std::integral_constant<int, PlyTypeUChar>;
            using Int = std::integral_constant<int, PlyTypeInt>;
            using UInt = std::integral_constant<int, PlyTypeUInt>;
            const auto run = [&](auto countType, auto indexType) {
                return readCornerFaces<decltype(countType)::value, decltype(indexType)::value>(body, faceCount,
                                                                                              vertexCount, out, reason);
            };
            const auto withIndex = [&](auto countType) {
                return p.indexType == PlyTypeInt ? run(countType, Int()) : run(countType, UInt());
            };
            switch (p.type) {
            case PlyTypeUChar: return withIndex(UChar());
            case PlyTypeInt: return withIndex(Int());
            default: return withIndex(UInt());
            }
        }
    }
    return readFaces(body, properties, faceCount, vertexCount, out, reason);
}

// The smallest number of bytes a record of the element can have.
qint64 minimumRecordSize(const QVector<PlyProperty> &properties)
{
    qint64 size = 0;
    for (const PlyProperty &p : properties)
        size += typeSize(p.type);
    return size;
}

} // namespace

bool readPlyMesh(QIODevice *device, MeshData *out, QString *error)
{
    startRead(out, error);
    if (!device)
        return fail(out, error, tr("No mesh file to read."));

    PlyHeader header;
    PlyElement *current = nullptr;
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
                return fail(out, error, tr("The PLY format \"%1\" is not read: only binary little-endian PLY files are read.")
                                            .arg(header.format));
        } else if (key == QLatin1String("element")) {
            if (t.size() < 2)
                return fail(out, error, tr("The mesh file has an element without a name."));
            for (const PlyElement &e : qAsConst(header.elements))
                if (e.name == t[1])
                    return fail(out, error, tr("The mesh file has the element \"%1\" twice.").arg(t[1]));
            bool ok = false;
            const qint64 count = t.size() > 2 ? t[2].toLongLong(&ok) : -1;
            if (!ok || count < 0 || count > std::numeric_limits<int>::max())
                return fail(out, error, tr("The mesh file has an invalid count for its element \"%1\".").arg(t[1]));
            header.elements.append({t[1], int(count), {}});
            current = &header.elements.last();
        } else if (key == QLatin1String("property") && current) {
            const bool list = t.size() > 1 && t[1] == QLatin1String("list");
            if (t.size() < (list ? 4 : 3))
                return fail(out, error, tr("The mesh file has an incomplete property in its element \"%1\".")
                                            .arg(current->name));
            PlyProperty p;
            const QString name = t.size() > (list ? 4 : 2) ? t[list ? 4 : 2] : QString();
            p.property = isCornerListName(name) ? PlyPropertyVertexIndices : plyPropertyCode(name);
            const QStringList types = list ? QStringList{t[2], t[3]} : QStringList{t[1]};
            for (const QString &type : types)
                if (plyTypeCode(type) == PlyTypeNone)
                    return fail(out, error, tr("The mesh file has a property of unknown type \"%1\".").arg(type));
            p.type = plyTypeCode(types[0]);
            p.indexType = list ? plyTypeCode(types[1]) : PlyTypeNone;
            current->properties.append(p);
        }
    }
    if (first)
        return fail(out, error, tr("The mesh file is empty."));
    if (!ended)
        return fail(out, error, tr("The mesh file ends inside its header."));
    if (header.format.isEmpty())
        return fail(out, error, tr("The mesh file names no format."));

    int vertexCount = 0, faceCount = 0;
    for (PlyElement &e : header.elements) {
        if (e.name == QLatin1String("vertex")) {
            vertexCount = e.count;
            header.vertexProperties = e.properties;
        } else if (e.name == QLatin1String("face")) {
            faceCount = e.count;
            // The corner list is the one named for them, else the first list; other lists are
            // read past like any other property.
            int corners = -1, firstList = -1;
            for (int k = 0; k < e.properties.size(); ++k) {
                const PlyProperty &p = e.properties[k];
                if (p.indexType != PlyTypeNone && firstList < 0)
                    firstList = k;
                if (p.indexType != PlyTypeNone && p.property == PlyPropertyVertexIndices && corners < 0)
                    corners = k;
            }
            if (corners < 0)
                corners = firstList;
            for (int k = 0; k < e.properties.size(); ++k) {
                PlyProperty &p = e.properties[k];
                if (p.indexType != PlyTypeNone)
                    p.property = k == corners ? PlyPropertyList : PlyPropertyNone;
            }
            if (corners < 0 && faceCount > 0)
                return fail(out, error, tr("The mesh file's faces have no list of corners."));
            header.faceProperties = e.properties;
        } else {
            // Lists of other elements are only stepped over, whatever their names.
            for (PlyProperty &p : e.properties)
                if (p.indexType != PlyTypeNone)
                    p.property = PlyPropertyNone;
        }
    }

    bool coordinate[3] = {false, false, false};
    bool colours = false;
    for (const PlyProperty &p : qAsConst(header.vertexProperties)) {
        if (p.indexType != PlyTypeNone)
            continue;
        if (p.property >= PlyPropertyX && p.property <= PlyPropertyZ)
            coordinate[p.property - PlyPropertyX] = true;
        if (p.property >= PlyPropertyRed && p.property <= PlyPropertyBlue)
            colours = true;
    }
    if (vertexCount > 0) {
        static const char *const axes[] = {"x", "y", "z"};
        for (int k = 0; k < 3; ++k)
            if (!coordinate[k])
                return fail(out, error, tr("The mesh file's vertices have no \"%1\".").arg(QLatin1String(axes[k])));
    }

    // Counts no mesh could hold are refused before anything is allocated for them (three
    // corners per face must fit at least).
    if (vertexCount > MaxVertices || (!header.faceProperties.isEmpty() && qint64(faceCount) * 3 > MaxIndices))
        return fail(out, error, tr("The mesh file is too large to be loaded."));

    BodyReader body(device);
    // Counts the remaining bytes cannot hold are refused before anything is allocated for them.
    qint64 needed = 0;
    for (const PlyElement &e : qAsConst(header.elements)) {
        needed += qint64(e.count) * minimumRecordSize(e.properties);
        if (needed > body.left())
            return fail(out, error, endsInsideText(e.name));
    }

    // As many corners as the faces can hold when all are triangles; larger faces make it grow.
    qint64 expected = 0;
    if (faceCount > 0) {
        qint64 triangleBytes = 0;
        for (const PlyProperty &p : qAsConst(header.faceProperties))
            triangleBytes += typeSize(p.type) + (p.property == PlyPropertyList ? 3 * typeSize(p.indexType) : 0);
        expected = qMin(qint64(faceCount), body.left() / qMax<qint64>(1, triangleBytes)) * 3;
    }
    IndexWriter indices(expected);
    QVector<QVector3D> positions;
    qint64 sums[3] = {0, 0, 0};
    QString reason;
    for (const PlyElement &e : qAsConst(header.elements)) {
        bool read;
        if (e.name == QLatin1String("vertex"))
            read = readVertices(&body, header.vertexProperties, vertexCount, &positions, sums, &reason);
        else if (e.name == QLatin1String("face"))
            read = readFaceElement(&body, header.faceProperties, faceCount, vertexCount, &indices, &reason);
        else
            read = skipElement(&body, e, &reason);
        if (!read)
            return fail(out, error, reason);
    }
    if (indices.full())
        return fail(out, error, tr("The mesh file is too large to be loaded."));

    QColor colour(255, 255, 255, 255);
    if (colours && vertexCount > 0) {
        int channel[3];
        for (int k = 0; k < 3; ++k)
            channel[k] = int(qBound<qint64>(0, sums[k] / vertexCount, 255));
        colour = QColor(channel[0], channel[1], channel[2], 255);
    }
    out->positions = std::move(positions);
    out->indices = indices.finish();
    out->colour = colour;
    return true;
}

namespace {

// The vertex of an OBJ face corner: the number before any "/", counted from 1, or from the
// end of the vertices read so far when negative. -1 with a reason when it names no vertex.
qint64 objCorner(const QString &token, qint64 verticesSoFar, QString *reason)
{
    const int slash = token.indexOf(QLatin1Char('/'));
    bool ok = false;
    const qint64 number = (slash < 0 ? token.midRef(0) : token.leftRef(slash)).toLongLong(&ok);
    if (!ok) {
        *reason = tr("The mesh file has the face corner \"%1\", which names no vertex.").arg(token);
        return -1;
    }
    if (number == 0) {
        *reason = tr("The mesh file has the face corner 0; vertices are counted from 1.");
        return -1;
    }
    if (number > 0)
        return number - 1;
    if (-number > verticesSoFar) {
        *reason = tr("The mesh file has the face corner %1 before its first vertex.").arg(number);
        return -1;
    }
    return verticesSoFar + number;
}

} // namespace

bool readObjMesh(QIODevice *device, MeshData *out, QString *error)
{
    startRead(out, error);
    if (!device)
        return fail(out, error, tr("No mesh file to read."));
    QVector<QVector3D> positions;
    QVector<unsigned int> indices;
    QVector<qint64> raw;
    QVector<qint64> corners;
    QByteArray line;
    QString reason;
    for (;;) {
        const LineResult r = readLine(device, &line);
        if (r == LineResult::End)
            break;
        if (r == LineResult::TooLong)
            return fail(out, error, tr("The mesh file has a line that is too long."));
        const QStringList t = tokens(line);
        if (t.isEmpty())
            continue;
        if (t[0] == QLatin1String("v") && t.size() >= 2) {
            if (t.size() < 4)
                return fail(out, error, tr("The mesh file has a vertex with fewer than three coordinates."));
            // The figure's file has its first two coordinates exchanged.
            positions.append(QVector3D(t[2].toFloat(), t[1].toFloat(), t[3].toFloat()));
        } else if (t[0] == QLatin1String("f") && t.size() >= 2) {
            if (t.size() < 4)
                return fail(out, error, tr("The mesh file has a face of fewer than three corners."));
            corners.clear();
            for (int k = 1; k < t.size(); ++k) {
                const qint64 corner = objCorner(t[k], positions.size(), &reason);
                if (corner < 0)
                    return fail(out, error, reason);
                corners.append(corner);
            }
            // Larger faces become a fan around their first corner, wound as the face.
            for (int k = 1; k + 1 < corners.size(); ++k)
                raw << corners[0] << corners[k] << corners[k + 1];
        }
    }
    indices.reserve(raw.size());
    for (qint64 index : qAsConst(raw)) {
        if (index >= positions.size())
            return fail(out, error, tr("The mesh file has face corner %1 beyond its %2 vertices.")
                                        .arg(index + 1)
                                        .arg(positions.size()));
        indices.append(unsigned(index));
    }
    out->positions = std::move(positions);
    out->indices = std::move(indices);
    return true;
}
