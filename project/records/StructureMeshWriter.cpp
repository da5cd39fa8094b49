/*
 * Checks a surface, then writes its PLY header and body to an open device. write() is the entry:
 * it validates colours and indices before the first byte goes out, then hands over to the binary
 * or the text body, which both map each vertex through the matrix and poll the cancel check.
 * Matrix, colours, format and cancel check must be set before that call. The position and triangle
 * arrays are borrowed, so they must outlive it. After Cancelled or Failed the device may hold part
 * of a file.
 */
#include "project/records/StructureMeshWriter.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QTextStream>
#include <QtEndian>

#include <cstring>
#include <memory>

namespace {

constexpr int CancelInterval = 500;
// Must hold at least one block of CancelInterval elements; the largest is 500 coloured vertices of
// 15 bytes, 7500 bytes.
constexpr int ChunkSize = 1 << 20;

QString tr(const char *text)
{
    return QCoreApplication::translate("StructureMeshWriter", text);
}

// Gathers the body in chunks, so a large mesh costs one device write per chunk rather than one
// per value; bytes are stored little-endian whatever the machine.
class ChunkWriter {
public:
    explicit ChunkWriter(QIODevice *device) : m_device(device), m_buffer(new char[ChunkSize]) {}

    // The put methods do not check for room, so this must come first with the full size of what
    // follows. With 1,048,576 bytes, 139 blocks of 7500 fit (1,042,500); the next one would end at
    // 1,050,000 and makes the buffer flush first.
    bool reserve(int bytes) { return m_used + bytes <= ChunkSize || flush(); }
    void putByte(quint8 value) { m_buffer[m_used++] = char(value); }
    void putUInt32(quint32 value)
    {
        qToLittleEndian(value, m_buffer.get() + m_used);
        m_used += 4;
    }
    void putFloat(float value)
    {
        quint32 bits;
        // Copies the bit pattern unchanged, so the float goes through the same byte ordering as an
        // integer.
        std::memcpy(&bits, &value, sizeof(bits));
        putUInt32(bits);
    }
    bool flush()
    {
        if (m_used == 0)
            return true;
        const qint64 written = m_device->write(m_buffer.get(), m_used);
        // A short write and the device's error value of -1 both differ from m_used and count as
        // failure. The buffer is emptied either way, so a failed chunk cannot be retried.
        const bool complete = written == m_used;
        m_used = 0;
        return complete;
    }

private:
    QIODevice *m_device;
    std::unique_ptr<char[]> m_buffer;
    int m_used = 0;
};

} // namespace

// A null array or a negative count becomes a count of 0, so the loops never touch a null pointer.
// At most one of the two position pointers is set, and mappedPosition chooses by it.
StructureMeshWriter::StructureMeshWriter(const float *positions, int vertexCount, const int *triangles,
                                         int triangleCount)
    : m_positions(positions),
      m_doublePositions(nullptr),
      m_vertexCount(positions ? qMax(vertexCount, 0) : 0),
      m_triangles(triangles),
      m_triangleCount(triangles ? qMax(triangleCount, 0) : 0)
{
}

StructureMeshWriter::StructureMeshWriter(const double *positions, int vertexCount, const int *triangles,
                                         int triangleCount)
    : m_positions(nullptr),
      m_doublePositions(positions),
      m_vertexCount(positions ? qMax(vertexCount, 0) : 0),
      m_triangles(triangles),
      m_triangleCount(triangles ? qMax(triangleCount, 0) : 0)
{
}

Vector3d StructureMeshWriter::mappedPosition(int vertex) const
{
    // Widened before use as an offset, because 3 * vertex passes the int range from vertex
    // 715,827,883 on.
    const qint64 at = 3 * qint64(vertex);
    double x, y, z;
    if (m_doublePositions) {
        x = m_doublePositions[at];
        y = m_doublePositions[at + 1];
        z = m_doublePositions[at + 2];
    } else {
        x = m_positions[at];
        y = m_positions[at + 1];
        z = m_positions[at + 2];
    }
    // The first three components of M * (x, y, z, 1), no division by the fourth.
    const double *m = m_matrix.constData();
    // The matrix is read row by row, with the translation in elements 3, 7 and 11.
    return Vector3d(m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7],
                    m[8] * x + m[9] * y + m[10] * z + m[11]);
}

bool StructureMeshWriter::cancelled(int index) const
{
    // The modulo comes first, so the callback runs only for 0, 500, 1000 and so on. An empty
    // callback is tested before the call, since calling it would throw.
    return index % CancelInterval == 0 && m_cancel && m_cancel();
}

StructureMeshWriter::Result StructureMeshWriter::fail(const QString &reason)
{
    m_error = reason;
    return Failed;
}

// The properties declared here must match, in order and type, what writeBinary and writeText put
// out; a change on one side needs the same change on the other.
QByteArray StructureMeshWriter::header() const
{
    QByteArray text;
    text += "ply\n";
    text += m_binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
    text += "element vertex " + QByteArray::number(m_vertexCount) + '\n';
    text += "property float x\nproperty float y\nproperty float z\n";
    if (!m_colors.isEmpty())
        text += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    text += "element face " + QByteArray::number(m_triangleCount) + '\n';
    text += "property list uchar int vertex_indices\n";
    text += "end_header\n";
    return text;
}

StructureMeshWriter::Result StructureMeshWriter::write(QIODevice *device)
{
    if (!device || !device->isWritable())
        return fail(tr("The mesh file is not open for writing."));
    // Both body loops index m_colors by vertex, so the sizes must agree before they start.
    if (!m_colors.isEmpty() && m_colors.size() != m_vertexCount)
        return fail(tr("The mesh has %1 vertices but %2 colours.").arg(m_vertexCount).arg(m_colors.size()));
    // A file with an index outside its vertices could never be read back.
    for (qint64 i = 0; i < 3 * qint64(m_triangleCount); ++i) {
        if (m_triangles[i] < 0 || m_triangles[i] >= m_vertexCount)
            return fail(tr("The mesh has a triangle corner outside its %1 vertices.").arg(m_vertexCount));
    }
    const QByteArray head = header();
    if (device->write(head) != head.size())
        return fail(tr("The mesh file could not be written: %1").arg(device->errorString()));
    const Result result = m_binary ? writeBinary(device) : writeText(device);
    if (result == Written)
        m_error.clear();
    return result;
}

StructureMeshWriter::Result StructureMeshWriter::writeBinary(QIODevice *device)
{
    ChunkWriter out(device);
    const auto refused = [this, device]() {
        return fail(tr("The mesh file could not be written: %1").arg(device->errorString()));
    };
    const bool colored = !m_colors.isEmpty();
    // Three floats of 4 bytes, plus three colour bytes when coloured.
    const int vertexBytes = colored ? 15 : 12;
    // Blocks of CancelInterval elements: one room check per block, the cancel check after the
    // block's first element.
    for (int first = 0; first < m_vertexCount; first += CancelInterval) {
        // With 1200 vertices the blocks are 0 to 499, 500 to 999 and 1000 to 1199.
        const int last = qMin(first + CancelInterval, m_vertexCount);
        if (!out.reserve((last - first) * vertexBytes))
            return refused();
        for (int i = first; i < last; ++i) {
            const Vector3d mapped = mappedPosition(i);
            out.putFloat(float(mapped.x));
            out.putFloat(float(mapped.y));
            out.putFloat(float(mapped.z));
            if (colored) {
                const quint32 c = m_colors.at(i);
                // The shifts take ARGB apart: 0xFF336699 gives the bytes 51, 102 and 153.
                out.putByte(quint8((c >> 16) & 255));
                out.putByte(quint8((c >> 8) & 255));
                out.putByte(quint8(c & 255));
            }
            // Returning here drops what is still in the buffer.
            if (i == first && cancelled(i))
                return Cancelled;
        }
    }
    for (int first = 0; first < m_triangleCount; first += CancelInterval) {
        const int last = qMin(first + CancelInterval, m_triangleCount);
        // One count byte and three 4-byte indices make 13 bytes per triangle.
        if (!out.reserve((last - first) * 13))
            return refused();
        for (int i = first; i < last; ++i) {
            const int *t = m_triangles + 3 * qint64(i);
            out.putByte(3);
            out.putUInt32(quint32(t[0]));
            // The corners 4, 5, 6 are stored as 4, 6, 5.
            out.putUInt32(quint32(t[2]));
            out.putUInt32(quint32(t[1]));
            if (i == first && cancelled(i))
                return Cancelled;
        }
    }
    // The last chunk is usually only partly full and reaches the device only through this call.
    if (!out.flush())
        return refused();
    return Written;
}

StructureMeshWriter::Result StructureMeshWriter::writeText(QIODevice *device)
{
    QTextStream out(device);
    out.setCodec("ISO 8859-1");
    const bool colored = !m_colors.isEmpty();
    const auto refused = [this, device]() {
        return fail(tr("The mesh file could not be written: %1").arg(device->errorString()));
    };
    for (int i = 0; i < m_vertexCount; ++i) {
        const Vector3d mapped = mappedPosition(i);
        // The stream's default precision of six significant digits applies, so 123.4567 is written
        // as 123.457.
        out << float(mapped.x) << ' ' << float(mapped.y) << ' ' << float(mapped.z) << '\n';
        if (colored) {
            const quint32 c = m_colors.at(i);
            out << ((c >> 16) & 255) << ' ' << ((c >> 8) & 255) << ' ' << (c & 255) << '\n';
        }
        if (cancelled(i))
            return Cancelled;
    }
    for (int i = 0; i < m_triangleCount; ++i) {
        const int *t = m_triangles + 3 * qint64(i);
        out << 3 << ' ' << t[0] << ' ' << t[2] << ' ' << t[1] << '\n';
        if (cancelled(i))
            return Cancelled;
    }
    // The stream buffers its text, so a refused write may show in status() only after this flush.
    out.flush();
    if (out.status() != QTextStream::Ok)
        return refused();
    return Written;
}
