// The structure mesh file, byte for byte: header lines, little-endian body, the turned winding,
// colours without alpha, cancel checks every 500 elements and devices that refuse bytes.

#include "project/records/StructureMeshWriter.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Compares the bytes a mesh writer sends to a device with hand-worked results. writeMesh sets
// colours, form and matrix before it calls write on a memory buffer, then returns the whole file;
// bodyOf cuts the header away and floatAt decodes single coordinates. Tests of cancelling and
// failure drive the writer directly, because writeMesh expects success.
QByteArray writeMesh(const std::vector<float> &positions, const std::vector<int> &triangles,
                     const QVector<quint32> &colors, bool binary = true,
                     const Matrix4x4d &matrix = Matrix4x4d())
{
    // The writer takes counts of vertices and triangles, not of array elements, hence the
    // divisions by 3.
    StructureMeshWriter writer(positions.data(), int(positions.size() / 3), triangles.data(),
                               int(triangles.size() / 3));
    writer.setColors(colors);
    writer.setBinary(binary);
    writer.setMatrix(matrix);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // An ASSERT macro would not compile here, since it returns without a value and this function
    // returns a QByteArray.
    EXPECT_EQ(writer.write(&buffer), StructureMeshWriter::Written) << qPrintable(writer.errorString());
    EXPECT_TRUE(writer.errorString().isEmpty());
    return buffer.data();
}

QByteArray bodyOf(const QByteArray &file, int *headerLines = nullptr)
{
    const int end = file.indexOf("end_header\n");
    // The newlines before the marker count the lines above it; the added one is the end_header
    // line itself.
    if (headerLines)
        *headerLines = file.left(end).count('\n') + 1;
    return file.mid(end + int(qstrlen("end_header\n")));
}

float floatAt(const QByteArray &body, int offset)
{
    // Decoding through an integer gives the same value on any byte order, and neither this read
    // nor the memcpy needs an aligned offset.
    const quint32 bits = qFromLittleEndian<quint32>(body.constData() + offset);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

TEST(StructureMeshWriter, TwoVerticesOneTriangle)
{
    const QByteArray file = writeMesh({1.5f, -2, 3, 4, 5, 6}, {0, 1, 1},
                                      {0xff10a0c0u, 0x80010203u});
    EXPECT_TRUE(file.startsWith("ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
                                "property float x\nproperty float y\nproperty float z\n"
                                "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                                "element face 1\nproperty list uchar int vertex_indices\nend_header\n"));
    // The search covers the binary body too, so it relies on none of the chosen values holding the
    // byte 0x0D.
    EXPECT_FALSE(file.contains('\r'));
    int lines = 0;
    const QByteArray body = bodyOf(file, &lines);
    EXPECT_EQ(lines, 12);
    // Each vertex takes 12 bytes of position and 3 of colour, and the triangle one count byte and
    // three 4-byte indices: 2 * 15 + 13 = 43.
    ASSERT_EQ(body.size(), 43);
    EXPECT_EQ(floatAt(body, 0), 1.5f);
    EXPECT_EQ(floatAt(body, 4), -2.0f);
    EXPECT_EQ(floatAt(body, 8), 3.0f);
    // ARGB (255, 16, 160, 192): the alpha byte is dropped.
    EXPECT_EQ(body.mid(12, 3), QByteArray::fromHex("10a0c0"));
    // The second vertex starts at 15, so its colour is at 15 + 12 = 27.
    EXPECT_EQ(body.mid(27, 3), QByteArray::fromHex("010203"));
}

TEST(StructureMeshWriter, TriangleWindingIsTurned)
{
    std::vector<float> positions(8 * 3, 0.0f);
    const QByteArray body = bodyOf(writeMesh(positions, {5, 6, 7, 0, 1, 2}, {}));
    ASSERT_EQ(body.size(), 8 * 12 + 2 * 13);
    // The faces start after 8 * 12 bytes of uncoloured vertices. The first corner stays and the
    // other two swap, so 5, 6, 7 is written as 5, 7, 6.
    EXPECT_EQ(body.mid(96, 13), QByteArray::fromHex("03" "05000000" "07000000" "06000000"));
    EXPECT_EQ(body.mid(109, 13), QByteArray::fromHex("03" "00000000" "02000000" "01000000"));
}

TEST(StructureMeshWriter, EmptyMeshAndMatrix)
{
    // An empty colour list leaves the colour properties out of the header, and a mesh without
    // elements still gets a complete header.
    const QByteArray empty = writeMesh({}, {}, {});
    EXPECT_EQ(empty, "ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty float x\n"
                     "property float y\nproperty float z\nelement face 0\n"
                     "property list uchar int vertex_indices\nend_header\n");

    // The rows are given one after another with the shift in the fourth column, so x = 2 * 1 + 10
    // = 12. Dividing by the last row's 5 would give 2.4.
    double values[16] = {2, 0, 0, 10, 0, 3, 0, 20, 0, 0, 4, 30, 0, 0, 0, 5};
    const QByteArray body = bodyOf(writeMesh({1, 1, 1}, {}, {}, true, Matrix4x4d(values)));
    ASSERT_EQ(body.size(), 12);
    // No division by the fourth component.
    EXPECT_EQ(floatAt(body, 0), 12.0f);
    EXPECT_EQ(floatAt(body, 4), 23.0f);
    EXPECT_EQ(floatAt(body, 8), 34.0f);
}

TEST(StructureMeshWriter, DoublePositionsGiveTheSameFile)
{
    const std::vector<float> floats = {1.5f, -2.25f, 3.0f, 0.1f, 0.2f, 0.3f, 7, 8, 9};
    // Widening a float to double is exact, so narrowing it again restores the same bits, even for
    // 0.1f.
    const std::vector<double> doubles(floats.begin(), floats.end());
    const std::vector<int> triangles = {0, 1, 2};
    StructureMeshWriter writer(doubles.data(), 3, triangles.data(), 1);
    writer.setColors({1, 2, 3});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_EQ(writer.write(&buffer), StructureMeshWriter::Written);
    EXPECT_EQ(buffer.data(), writeMesh(floats, triangles, {1, 2, 3}));
}

TEST(StructureMeshWriter, TextForm)
{
    const QByteArray file = writeMesh({0.5f, 1234567.0f, -3, 1, 2, 3, 4, 5, 6}, {0, 1, 2},
                                      {0xff102030u, 0xff000000u, 0xffffffffu}, false);
    // Numbers carry six significant digits, so 1234567 is rounded in this form. Each colour has
    // its own line below its vertex, and the winding is turned as in the binary form.
    EXPECT_EQ(bodyOf(file), "0.5 1.23457e+06 -3\n16 32 48\n1 2 3\n0 0 0\n4 5 6\n255 255 255\n3 0 2 1\n");
    EXPECT_TRUE(file.contains("format ascii 1.0\n"));
}

TEST(StructureMeshWriter, CancelIsAskedEvery500Elements)
{
    // 1001 is the smallest count whose indices include 0, 500 and 1000, giving three checks in
    // each loop.
    const int vertices = 1001;
    std::vector<float> positions(vertices * 3, 1.0f);
    std::vector<int> triangles;
    for (int i = 0; i < 1001; ++i)
        triangles.insert(triangles.end(), {0, 1, 2});
    std::vector<int> asked;
    int calls = 0;
    StructureMeshWriter writer(positions.data(), vertices, triangles.data(), 1001);
    writer.setCancelCheck([&]() {
        asked.push_back(calls++);
        return false;
    });
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_EQ(writer.write(&buffer), StructureMeshWriter::Written);
    // Vertices 0, 500, 1000, then triangles 0, 500, 1000.
    EXPECT_EQ(asked.size(), 6u);

    // A cancel at the second look (vertex 500) stops the file there; the text stays as it was.
    calls = 0;
    StructureMeshWriter stopped(positions.data(), vertices, triangles.data(), 1001);
    // It answers true on the second call alone, so a writer that ignored that answer would run on
    // and raise the count above 2.
    stopped.setCancelCheck([&]() { return ++calls == 2; });
    QBuffer partial;
    partial.open(QIODevice::WriteOnly);
    EXPECT_EQ(stopped.write(&partial), StructureMeshWriter::Cancelled);
    EXPECT_EQ(calls, 2);
    // Without colours a vertex takes 12 bytes. This is an upper bound, so the test does not depend
    // on how much had reached the device when the writer stopped.
    EXPECT_LE(bodyOf(partial.data()).size(), 501 * 12);
}

TEST(StructureMeshWriter, RefusedBytesAndBadInputFail)
{
    // /dev/full takes bytes into the file's buffer and fails once they leave it; a large mesh
    // fails inside the writer.
    std::vector<float> positions(30000 * 3, 2.0f);
    // /dev/full is a Linux device that opens normally and reports a full disk on writing. The
    // vertices come to 30000 * 12 = 360000 bytes.
    QFile full("/dev/full");
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    StructureMeshWriter writer(positions.data(), 30000, nullptr, 0);
    EXPECT_EQ(writer.write(&full), StructureMeshWriter::Failed);
    EXPECT_FALSE(writer.errorString().isEmpty());

    QBuffer closed;
    EXPECT_EQ(writer.write(&closed), StructureMeshWriter::Failed);

    // The last valid index is 29999, so 30000 is just one past the end.
    const std::vector<int> outside = {0, 1, 30000};
    StructureMeshWriter badIndex(positions.data(), 30000, outside.data(), 1);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_EQ(badIndex.write(&buffer), StructureMeshWriter::Failed);
    // An empty buffer shows that the indices are checked before even the header goes out.
    EXPECT_TRUE(buffer.data().isEmpty());

    StructureMeshWriter fewColors(positions.data(), 30000, nullptr, 0);
    // A colour list that is not empty has to cover the vertices; three for 30000 is refused. The
    // buffer can be used again because the failed write left nothing in it.
    fewColors.setColors({1, 2, 3});
    EXPECT_EQ(fewColors.write(&buffer), StructureMeshWriter::Failed);
    EXPECT_TRUE(buffer.data().isEmpty());
}

} // namespace
