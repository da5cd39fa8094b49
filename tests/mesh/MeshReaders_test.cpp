/*
 * Runs readPlyMesh and readObjMesh over bytes the tests compose themselves, so the positions,
 * corners and colour that should come back are known beforehand. The bytes reach the readers
 * through a QBuffer, a QFile, a container entry or a sequential stream, and the resulting MeshData
 * is compared with the source. PLY faces are expected as fans around the last corner with reversed
 * winding, OBJ faces as fans around the first corner with their own winding, so index lists cannot
 * be carried over from one format's tests to the other's. A refusal has to clear the mesh, set it
 * to white and give a reason, which the two expect helpers check. The random inputs come from
 * generators with fixed seeds.
 */
#include "mesh/MeshReaders.h"
#include "tests/mesh/PlyTestFiles.h"
#include "tests/support/TestSupport.h"

#include "container/PackedFileSystem.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace plytest;

namespace {

// Wraps the bytes in an open read-only buffer, because the reader takes a device. The error
// pointer may stay null, in which case the reader's verdict is the only answer.
bool readPly(const QByteArray &bytes, MeshData *out, QString *error = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readPlyMesh(&buffer, out, error);
}

bool readObj(const QByteArray &bytes, MeshData *out, QString *error = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readObjMesh(&buffer, out, error);
}

// White is also the colour of a mesh read from a file without colours, so a refused mesh looks
// like a fresh one and keeps no colour from an earlier read.
void expectEmptyAndWhite(const MeshData &m)
{
    EXPECT_TRUE(m.positions.isEmpty());
    EXPECT_TRUE(m.indices.isEmpty());
    EXPECT_EQ(m.colour, QColor(255, 255, 255, 255));
}

// A reader's answer is whole or nothing: a refused file leaves nothing, an accepted one only
// indices inside its positions.
void expectWholeOrNothing(bool ok, const MeshData &m, const QString &error)
{
    // An empty error text on a refusal counts as a failure too: a caller must always have
    // something to show.
    if (!ok) {
        expectEmptyAndWhite(m);
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    EXPECT_EQ(m.indices.size() % 3, 0);
    // ASSERT_LT leaves this helper at the first bad index and not the calling test, so a broken
    // mesh reports one failure here instead of one per index.
    for (unsigned i : m.indices)
        ASSERT_LT(int(i), m.positions.size());
}

} // namespace

// The corners must come back exactly as cube() listed them. Since the reader turns each face
// round, this holds only while projectPly() writes the corners in the order that undoes the turn.
TEST(MeshReaders, ProjectPlyComesBackWithPositionsWindingAndColour)
{
    QVector<QVector3D> positions;
    QVector<unsigned> indices;
    cube(10, QVector3D(-3, 2.5f, 7), &positions, &indices);
    // The colour list is either empty or has one entry for each of the cube's 8 vertices. In the
    // last case green averages 7 / 8 = 0 and blue (7 * 255 + 250) / 8 = 2035 / 8 = 254, both
    // truncated like red.
    struct Case {
        QVector<QColor> colours;
        QColor expected;
        QByteArray extraHeader;
    } cases[] = {
        {{}, QColor(255, 255, 255), {}},
        {{}, QColor(255, 255, 255), "comment written by hand\ncomment another\n"},
        // (10 * 7 + 11) / 8 = 10: the average is truncated per channel.
        {{QColor(10, 0, 255), QColor(10, 0, 255), QColor(10, 0, 255), QColor(10, 0, 255),
          QColor(10, 0, 255), QColor(10, 0, 255), QColor(10, 0, 255), QColor(11, 7, 250)},
         QColor(10, 0, 254), {}},
    };
    for (const Case &c : cases) {
        MeshData m;
        QString error;
        ASSERT_TRUE(readPly(projectPly(positions, indices, c.colours, c.extraHeader), &m, &error))
            << qPrintable(error);
        EXPECT_EQ(m.positions, positions);
        EXPECT_EQ(m.indices, indices);
        EXPECT_EQ(m.colour, c.expected);
        EXPECT_TRUE(error.isEmpty());
    }
    // Comments between the elements are skipped too.
    QByteArray bytes = projectPly(positions, indices);
    // The comment line goes in ahead of the face element, so it stands after the vertex
    // properties, where a reader that accepts comments only at the top of the header would stop.
    bytes.replace("element face", "comment in between\nelement face");
    MeshData m;
    ASSERT_TRUE(readPly(bytes, &m));
    EXPECT_EQ(m.indices, indices);
}

// Every face becomes a fan around its last corner, wound the other way round; lists of fewer
// than three corners give nothing.
TEST(MeshReaders, FacesOfAnyCornerCountBecomeFans)
{
    QByteArray bytes = "ply\nformat binary_little_endian 1.0\nelement vertex 16\n"
                       "property float x\nproperty float y\nproperty float z\n"
                       "element face 5\nproperty list uchar int vertex_indices\nend_header\n";
    // Vertex i gets the coordinates 3i, 3i + 1, 3i + 2, so no two vertices are alike and a shifted
    // read shows up at once: vertex 4 must be (12, 13, 14).
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k)
            putFloat(bytes, float(i * 3 + k));
    QVector<QVector<int>> faces = {{0, 1, 2, 3}, {0, 1, 2, 3, 4}, {4, 3, 2}, {7, 9}, {}};
    // The last face lists the vertices 15 down to 0, so its fan turns around vertex 0, the last
    // corner, and not around the first one listed.
    for (int k = 0; k < 16; ++k)
        faces[4].append(15 - k);
    for (const QVector<int> &f : faces) {
        // The header declares the count as uchar, so it takes one byte, while each corner takes
        // four.
        bytes.append(char(f.size()));
        for (int corner : f)
            putInt(bytes, corner);
    }
    MeshData m;
    QString error;
    ASSERT_TRUE(readPly(bytes, &m, &error)) << qPrintable(error);
    // For corners c and the last corner l the triangles are c[k], l, c[k + 1]. The four-corner
    // face gives 0 3 1 and 1 3 2, the five-corner face three triangles, and 4 3 2 becomes 4 2 3.
    // The face 7 9 adds nothing, so the 16-gon follows directly after these 18 indices.
    const QVector<unsigned> first = {0, 3, 1, 1, 3, 2, 0, 4, 1, 1, 4, 2, 2, 4, 3, 4, 2, 3};
    ASSERT_EQ(m.indices.size(), first.size() + 14 * 3);
    EXPECT_EQ(m.indices.mid(0, first.size()), first);
    // The 16-gon: 15 - k, 0, 15 - (k + 1) for k = 0 ... 13.
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(m.indices.mid(first.size() + 3 * k, 3), (QVector<unsigned>{unsigned(15 - k), 0, unsigned(14 - k)}));
    EXPECT_EQ(m.positions[4], QVector3D(12, 13, 14));
}

namespace {

// The area of a planar polygon of the mesh (the length of its vector area).
double polygonArea(const Polygons &mesh, const QVector<int> &face)
{
    // The cross products of neighbouring corners, taken around the closed outline, add up to twice
    // the vector area wherever the origin lies. The modulo joins the last corner to the first;
    // without that edge the result would depend on the origin.
    QVector3D sum;
    for (int k = 0; k < face.size(); ++k)
        sum += QVector3D::crossProduct(mesh.positions[face[k]], mesh.positions[face[(k + 1) % face.size()]]);
    return sum.length() / 2;
}

double triangleArea(const MeshData &m)
{
    // Adds unsigned areas, so a triangle folded back over another one raises the sum instead of
    // cancelling out. That is what lets a comparison with polygonArea() reveal a wrong split.
    double area = 0;
    for (int t = 0; t + 2 < m.indices.size(); t += 3) {
        const QVector3D a = m.positions[int(m.indices[t])], b = m.positions[int(m.indices[t + 1])],
                        c = m.positions[int(m.indices[t + 2])];
        area += QVector3D::crossProduct(b - a, c - a).length() / 2;
    }
    return area;
}

} // namespace

// Files as other tools write them: every construct is read past by its declared types, and the
// faces come back whole. Counts and area are those of the polygons the test wrote.
TEST(MeshReaders, PlyFromOtherToolsKeepsEveryFace)
{
    const Polygons mesh = mixedFaces();
    struct Case {
        const char *name;
        PlyLayout layout;
    };
    std::vector<Case> cases;
    // Starts from a default PlyLayout and applies one change to it, so each case differs from the
    // plain file only in the fields its lambda sets.
    const auto with = [](auto change) {
        PlyLayout layout;
        change(layout);
        return layout;
    };
    cases.push_back({"plain", {}});
    cases.push_back({"face type and colours", with([](PlyLayout &l) { l.faceType = l.faceColours = true; })});
    cases.push_back({"texture coordinate list", with([](PlyLayout &l) { l.texcoords = l.faceColours = true; })});
    cases.push_back({"camera before the vertices", with([](PlyLayout &l) { l.cameraBefore = l.normals = true; })});
    cases.push_back({"camera after the vertices", with([](PlyLayout &l) { l.cameraAfter = true; })});
    cases.push_back({"vertex list", with([](PlyLayout &l) { l.vertexList = l.texcoords = true; })});
    cases.push_back({"range grid after the faces", with([](PlyLayout &l) { l.rangeGrid = l.faceType = true; })});
    // One type serves for coordinates, counts and corners together, including char and uchar. The
    // positions are compared exactly afterwards, so mixedFaces() must keep to whole coordinates,
    // corner numbers and counts that fit all of these types.
    for (const char *type : {"char", "uchar", "short", "ushort", "int", "uint", "float", "double", "int8", "uint8",
                             "int16", "uint16", "int32", "uint32", "float32", "float64"})
        cases.push_back({type, with([type](PlyLayout &l) { l.coordinateType = l.countType = l.indexType = type; })});

    int triangles = 0;
    double area = 0;
    for (const QVector<int> &f : mesh.faces) {
        // A polygon of n corners splits into n - 2 triangles, 14 for a 16-gon. A face of fewer
        // than two corners in mixedFaces() would make this sum too small.
        triangles += f.size() - 2;
        area += polygonArea(mesh, f);
    }
    for (const Case &c : cases) {
        MeshData m;
        QString error;
        ASSERT_TRUE(readPly(plyFile(mesh, c.layout), &m, &error)) << c.name << ": " << qPrintable(error);
        EXPECT_EQ(m.positions, mesh.positions) << c.name;
        EXPECT_EQ(m.indices.size(), 3 * triangles) << c.name;
        // The count alone would not notice triangles built from the wrong corners; the area does.
        // The tolerance covers the float cross products.
        EXPECT_NEAR(triangleArea(m), area, 1e-3) << c.name;
        EXPECT_EQ(m.colour, QColor(255, 255, 255)) << c.name;
    }
}

// What is still refused names the construct of the file that stands in the way.
TEST(MeshReaders, RefusedPlyFilesSayWhy)
{
    const Polygons mesh = mixedFaces();
    const QByteArray good = plyFile(mesh, {});
    // Works on a copy, so the good file stays as it is. The searched text must really occur in the
    // header: otherwise the copy stays readable and the case fails because nothing is refused.
    auto replaced = [&](const QByteArray &bytes, const char *from, const char *to) {
        QByteArray b = bytes;
        b.replace(from, to);
        return b;
    };
    PlyLayout camera;
    camera.cameraBefore = true;
    const QByteArray withCamera = plyFile(mesh, camera);
    // Size of the face block in the plain layout: a one-byte count and four bytes per corner, for
    // faces of 5, 16, 4 and 3 corners, 116 bytes in all. Leaving off these and 5 more ends the
    // file inside the last vertex. A change to the faces of mixedFaces() has to be repeated here.
    const int faceBytes = 5 * 4 + 1 + 16 * 4 + 1 + 4 * 4 + 1 + 3 * 4 + 1;
    Polygons wild = mesh;
    // The 28 vertices are numbered 0 to 27, so 28 is the smallest corner that must be refused.
    wild.faces[1][3] = 28;
    // Each reason is a fragment of the message, not the whole of it. The camera case keeps the 11
    // bytes of the end_header line and 9 bytes of the body, which lie in the camera because that
    // element comes first. The second vertex element has no entries, yet its mere declaration must
    // be refused.
    const struct {
        const char *name;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"ascii", replaced(good, "binary_little_endian 1.0", "ascii 1.0"), "only binary little-endian"},
        {"big endian", replaced(good, "binary_little_endian 1.0", "binary_big_endian 1.0"), "\"binary_big_endian 1.0\""},
        {"no z", replaced(good, "property float z\n", ""), "\"z\""},
        {"unknown type", replaced(good, "property float y", "property float16 y"), "\"float16\""},
        {"unknown list type", replaced(good, "list uchar int", "list uchar int64"), "\"int64\""},
        {"cut in the vertices", good.left(good.size() - faceBytes - 5), "\"vertex\""},
        {"cut in the faces", good.left(good.size() - 3), "\"face\""},
        {"cut in the camera", withCamera.left(withCamera.indexOf("end_header\n") + 11 + 9), "\"camera\""},
        {"two vertex elements", replaced(good, "element face", "element vertex 0\nelement face"), "twice"},
        {"faces without corners", replaced(good, "property list uchar int vertex_indices", "property uchar n"),
         "no list of corners"},
        {"corner beyond", plyFile(wild, {}), "corner 28 beyond its 28 vertices"},
    };
    for (const auto &c : cases) {
        MeshData m;
        QString error;
        EXPECT_FALSE(readPly(c.bytes, &m, &error)) << c.name;
        expectEmptyAndWhite(m);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << qPrintable(error);
    }
}

// OBJ faces as exporters write them: corners with texture and normal numbers, relative corners
// and faces of more than three corners (a fan around the first corner, wound as the face).
TEST(MeshReaders, ObjFacesOfExporters)
{
    // Five vertices, so that relative corners reach from -5 to -1. The vt and vn lines must not be
    // taken for vertices, which the position count below checks.
    const QByteArray square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 5\nvt 0 0\nvn 0 0 1\n";
    // Corner n stands for index n - 1 and a relative corner r for 5 + r: -5 gives 0 and -1 gives
    // 4. Whatever follows the first slash leaves the index unchanged.
    const struct {
        const char *name;
        QByteArray faces;
        QVector<unsigned> indices;
    } cases[] = {
        {"v/vt/vn", "f 1/1/1 2/1/1 3/1/1\n", {0, 1, 2}},
        {"v//vn", "f 1//1 3//1 4//1\n", {0, 2, 3}},
        {"v/vt", "f 4/1 3/1 1/1\n", {3, 2, 0}},
        {"relative", "f -5 -4 -3\nf -2/1/1 -5//1 -1\n", {0, 1, 2, 3, 0, 4}},
        {"quad", "f 1 2 3 4\n", {0, 1, 2, 0, 2, 3}},
        {"pentagon", "f 1/1 2/1 3/1 4/1 5/1\n", {0, 1, 2, 0, 2, 3, 0, 3, 4}},
    };
    for (const auto &c : cases) {
        MeshData m;
        QString error;
        ASSERT_TRUE(readObj(square + c.faces, &m, &error)) << c.name << ": " << qPrintable(error);
        EXPECT_EQ(m.positions.size(), 5) << c.name;
        EXPECT_EQ(m.indices, c.indices) << c.name;
    }
    // A relative corner counts back from the vertices read so far, not from the last of the file.
    MeshData m;
    ASSERT_TRUE(readObj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 5 5 5\nf -1 -2 -3\n", &m));
    // With three vertices read, -3 -2 -1 means 0 1 2. After the fourth, -1 -2 -3 means 3 2 1.
    EXPECT_EQ(m.indices, (QVector<unsigned>{0, 1, 2, 3, 2, 1}));
    // The unit square as a quad has area 1.
    ASSERT_TRUE(readObj(square + "f 1 2 3 4\n", &m));
    // The mesh still held the triangles of the previous read, so this also shows that a new read
    // replaces the contents instead of adding to them.
    EXPECT_NEAR(triangleArea(m), 1.0, 1e-6);

    // The messages quote the number as the file writes it, counted from 1 or from the end, not the
    // computed index. With five vertices, -6 would be index -1 and 6 would be index 5, each one
    // step outside the range.
    const struct {
        const char *name;
        QByteArray faces;
        const char *reason;
    } refused[] = {
        {"corner 0", "f 0 1 2\n", "corner 0"},
        {"before the first vertex", "f -6 1 2\n", "-6 before"},
        {"beyond", "f 1 2 6\n", "corner 6 beyond its 5 vertices"},
        {"not a number", "f 1 2 x/1\n", "\"x/1\""},
        {"empty vertex number", "f 1 2 /1\n", "\"/1\""},
        {"two corners", "f 1 2\n", "fewer than three corners"},
        {"two coordinates", "v 1 2\n", "fewer than three coordinates"},
    };
    for (const auto &c : refused) {
        QString error;
        EXPECT_FALSE(readObj(square + c.faces, &m, &error)) << c.name;
        // The mesh is shared by the whole loop and holds the square when the loop starts, so the
        // first refusal has to clear real contents and not merely leave an empty mesh alone.
        expectEmptyAndWhite(m);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << qPrintable(error);
    }
}

// Writes a mesh into an entry of a packed container and reads it back through the device the
// container hands out, to show that the reader can work straight from such an entry.
TEST(MeshReaders, PlyFromAContainerEntry)
{
    zxtest::TempDir dir;
    QVector<QVector3D> positions;
    QVector<unsigned> indices;
    cube(10, QVector3D(1, 2, 3), &positions, &indices);
    QFile file(dir.filePath(QStringLiteral("project.drc")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    {
        // This file system ends with the block. The one below has to load everything from the file
        // again, so the test cannot pass on state kept in memory by the writer.
        PackedFileSystem fs(&file);
        ASSERT_TRUE(fs.format());
        ASSERT_TRUE(fs.mkpath(QStringLiteral("structures/liver")));
        auto out = fs.open(QStringLiteral("structures/liver/mesh.ply"), QIODevice::WriteOnly);
        ASSERT_TRUE(out);
        const QByteArray bytes = projectPly(positions, indices, QVector<QColor>(8, QColor(200, 40, 90)));
        ASSERT_EQ(out->write(bytes), bytes.size());
        // The entry is closed before the flush, so its contents are complete when the container is
        // written out. It is also declared after the file system and therefore destroyed before
        // it.
        out->close();
        ASSERT_TRUE(fs.flush());
    }
    PackedFileSystem fs(&file);
    ASSERT_TRUE(fs.load());
    auto in = fs.open(QStringLiteral("structures/liver/mesh.ply"), QIODevice::ReadOnly);
    ASSERT_TRUE(in);
    MeshData m;
    QString error;
    ASSERT_TRUE(readPlyMesh(in.get(), &m, &error)) << qPrintable(error);
    EXPECT_EQ(m.positions, positions);
    EXPECT_EQ(m.indices, indices);
    EXPECT_EQ(m.colour, QColor(200, 40, 90));
    // The device belongs to the caller, so the reader must leave it open.
    EXPECT_TRUE(in->isOpen());
}

namespace {

// Hands its bytes out in small uneven pieces and cannot tell how many are left.
class StreamDevice : public QIODevice {
public:
    explicit StreamDevice(const QByteArray &bytes) : m_bytes(bytes) { open(QIODevice::ReadOnly); }
    // Makes QIODevice treat the data as a stream: there is no seeking and no total size, so a
    // reader cannot check the declared counts against the file length beforehand.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The limit moves between 1000 and 1006 bytes with the place reached. Given enough room,
        // the first pieces are 1000, 1006 and 1004 bytes long, so their ends drift against the
        // fixed record sizes. The last term keeps the copy inside the array.
        const qint64 n = std::min({maxSize, 1000 + m_at % 7, qint64(m_bytes.size()) - m_at});
        // For a sequential device -1 means that nothing more will come, while 0 would only mean
        // nothing at the moment.
        if (n <= 0)
            return -1;
        std::memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    // QIODevice declares this pure virtual, so it has to exist even though the device is opened
    // only for reading.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    // The place of the next byte, kept here because QIODevice tracks no position for a sequential
    // device. It grows by exactly what each read handed out.
    qint64 m_at = 0;
};

} // namespace

// Meshes of several MiB, whose records straddle every read block: from memory, from a file and
// from a stream they come back the same, quads growing the corner list past its first guess and
// a face of 500,000 corners across blocks.
TEST(MeshReaders, LargeMeshesReadAlikeFromEveryDevice)
{
    std::mt19937 random(7);
    QVector<QVector3D> positions;
    // The y coordinate is the vertex number, exact in a float at this size, so every position is
    // unique and a lost or doubled record cannot go unnoticed.
    for (int i = 0; i < 150000; ++i)
        positions.append(QVector3D(float(random() % 10000) / 7.f, float(i), -float(random() % 999)));
    QVector<unsigned> triangles;
    for (int t = 0; t < 300000; ++t)
        for (int k = 0; k < 3; ++k)
            triangles.append(unsigned(random() % unsigned(positions.size())));
    const QByteArray plain = projectPly(positions, triangles, QVector<QColor>(positions.size(), QColor(10, 20, 30)));

    // Quads with int counts, one face of 500,000 corners among them.
    QByteArray quads = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(positions.size())
        + "\nproperty float x\nproperty float y\nproperty float z\nelement face 100001\n"
          "property list int int vertex_indices\nend_header\n";
    for (const QVector3D &p : positions) {
        putFloat(quads, p.x());
        putFloat(quads, p.y());
        putFloat(quads, p.z());
    }
    // The expected triangles, built alongside the bytes by the same rule the reader should follow,
    // a fan around the last corner of each face.
    QVector<unsigned> split;
    for (int f = 0; f < 100001; ++f) {
        if (f == 5000) {
            putInt(quads, 500000);
            // The corners run through the 150,000 vertices again and again, so the last one is
            // 499999 - 3 * 150000 = 49999. The face adds 499,998 triangles, each with this corner
            // in the middle.
            const unsigned last = 499999 % unsigned(positions.size());
            for (int k = 0; k < 500000; ++k)
                putInt(quads, qint32(unsigned(k) % unsigned(positions.size())));
            for (unsigned k = 0; k + 2 < 500000; ++k)
                split << k % unsigned(positions.size()) << last << (k + 1) % unsigned(positions.size());
            continue;
        }
        unsigned c[4];
        putInt(quads, 4);
        for (unsigned &v : c) {
            v = unsigned(random() % unsigned(positions.size()));
            putInt(quads, qint32(v));
        }
        split << c[0] << c[3] << c[1] << c[1] << c[3] << c[2];
    }

    const struct {
        const QByteArray *bytes;
        const QVector<unsigned> *indices;
        QColor colour;
    } files[] = {{&plain, &triangles, QColor(10, 20, 30)}, {&quads, &split, QColor(255, 255, 255)}};
    zxtest::TempDir dir;
    for (const auto &file : files) {
        QFile disk(dir.filePath(QStringLiteral("mesh.ply")));
        // Both rounds use the same file name, so the earlier contents must go. Closing and opening
        // again puts the read position back at the start and makes sure the bytes went to disk.
        ASSERT_TRUE(disk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(disk.write(*file.bytes), file.bytes->size());
        disk.close();
        ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
        QBuffer buffer;
        buffer.setData(*file.bytes);
        buffer.open(QIODevice::ReadOnly);
        StreamDevice stream(*file.bytes);
        // All three devices carry the same bytes but differ in what they can tell: the buffer and
        // the file know their size, the stream does not.
        QIODevice *devices[] = {&buffer, &disk, &stream};
        for (QIODevice *device : devices) {
            MeshData m;
            QString error;
            ASSERT_TRUE(readPlyMesh(device, &m, &error)) << qPrintable(error);
            EXPECT_EQ(m.positions, positions);
            EXPECT_EQ(m.indices, *file.indices);
            EXPECT_EQ(m.colour, file.colour);
        }
        // Cut one byte short, each device refuses the file.
        const QByteArray cut = file.bytes->left(file.bytes->size() - 1);
        QBuffer cutBuffer;
        cutBuffer.setData(cut);
        cutBuffer.open(QIODevice::ReadOnly);
        // The stream cannot reveal the shortage in advance. The reader finds it only on the last
        // corner, after nearly the whole mesh has been built, and must still hand back an empty
        // one.
        StreamDevice cutStream(cut);
        QIODevice *cutDevices[] = {&cutBuffer, &cutStream};
        for (QIODevice *device : cutDevices) {
            MeshData m;
            QString error;
            EXPECT_FALSE(readPlyMesh(device, &m, &error));
            expectWholeOrNothing(false, m, error);
        }
    }
}

TEST(MeshReaders, ObjLinesSplitAtWhiteSpace)
{
    MeshData m;
    ASSERT_TRUE(readObj("# figure\r\nv 1 2 3\r\nv  4 5 6\r\nvn 0 0 1\r\nv\t7 8 9   \r\ng body\r\nf 1 2 3\r\nf  3 2 1\r\n", &m));
    // The first two coordinates change places: v 1 2 3 is expected as (2, 1, 3). The input mixes
    // carriage returns, double blanks, a tab and trailing blanks, none of which may end up in a
    // number or count as a field.
    EXPECT_EQ(m.positions, (QVector<QVector3D>{{2, 1, 3}, {5, 4, 6}, {8, 7, 9}}));
    EXPECT_EQ(m.indices, (QVector<unsigned>{0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(m.colour, QColor(255, 255, 255));
    // The last line may lack its line feed.
    ASSERT_TRUE(readObj("v 1 2 3\nv 1 2 4\nv 1 3 3\nf 1 2 3", &m));
    EXPECT_EQ(m.indices.size(), 3);
}

TEST(MeshReaders, NullDeviceAndEmptyFiles)
{
    MeshData m;
    // The mesh is filled first, since an empty one could not show whether a null device clears it.
    m.positions.append(QVector3D(1, 1, 1));
    m.colour = Qt::red;
    QString error;
    EXPECT_FALSE(readPlyMesh(nullptr, &m, &error));
    expectEmptyAndWhite(m);
    EXPECT_FALSE(error.isEmpty());
    m.indices.append(4);
    // Called without an error pointer, so the refusal must not try to store its message.
    EXPECT_FALSE(readObjMesh(nullptr, &m));
    expectEmptyAndWhite(m);
    EXPECT_FALSE(readPly(QByteArray(), &m));
    // An empty OBJ file is a valid mesh without vertices, whereas a PLY file without its header is
    // refused.
    EXPECT_TRUE(readObj(QByteArray(), &m));
    expectEmptyAndWhite(m);
}

TEST(MeshReaders, MalformedFilesAreRefusedWithAReason)
{
    QVector<QVector3D> positions;
    QVector<unsigned> indices;
    cube(1, QVector3D(), &positions, &indices);
    const QByteArray good = projectPly(positions, indices);
    const int bodyAt = good.indexOf("end_header\n") + 11;
    // Changes a copy of the good file. The texts must match the header projectPly() writes, or the
    // case would read a good file and fail.
    auto replaced = [&](const char *from, const char *to) {
        QByteArray b = good;
        b.replace(from, to);
        return b;
    };
    QVector<unsigned> wild = indices;
    // The cube has vertices 0 to 7, so 8 is the first index outside.
    wild[4] = 8;
    // Keeps the header and the 8 vertices of 12 bytes, then starts a face that claims 200 corners,
    // 800 bytes, and supplies a single one.
    QByteArray hugeList = good.left(bodyAt + 8 * 12);
    hugeList.append(char(200));
    putInt(hugeList, 0);
    // The impossible counts, such as 900,000,000 vertices of 12 bytes, must be turned down from
    // the declared number and the data at hand. Cutting 4 bytes before the body leaves the header
    // ending in end_hea, so its closing line is never found.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"not ply", replaced("ply\n", "plx\n")},
        {"ascii", replaced("binary_little_endian 1.0", "ascii 1.0")},
        {"big endian", replaced("binary_little_endian", "binary_big_endian")},
        {"no format", replaced("format binary_little_endian 1.0\n", "")},
        {"unknown type", replaced("property float x", "property half x")},
        {"unknown list type", replaced("list uchar int", "list uchar long")},
        {"negative vertices", replaced("element vertex 8", "element vertex -8")},
        {"negative faces", replaced("element face 12", "element face -1")},
        {"count not a number", replaced("element vertex 8", "element vertex eight")},
        {"more vertices than bytes", replaced("element vertex 8", "element vertex 900000000")},
        {"more faces than bytes", replaced("element face 12", "element face 2000000000")},
        {"list longer than the file", hugeList},
        {"ends in the header", good.left(bodyAt - 4)},
        {"ends in the body", good.left(good.size() - 3)},
        {"index beyond the vertices", projectPly(positions, wild)},
        {"no coordinates", replaced("property float z\n", "")},
    };
    for (const auto &c : cases) {
        MeshData m;
        QString error;
        EXPECT_FALSE(readPly(c.bytes, &m, &error)) << c.name;
        expectEmptyAndWhite(m);
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    const struct {
        const char *name;
        QByteArray bytes;
    } objCases[] = {
        {"index 0", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n"},
        {"index beyond", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"},
        {"two corners", "v 0 0 0\nv 1 0 0\nf 1 2\n"},
        {"slash first", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf /1 2/2 3/3\n"},
        {"endless line", QByteArray("v ") + QByteArray(100000, '1')},
    };
    for (const auto &c : objCases) {
        MeshData m;
        QString error;
        EXPECT_FALSE(readObj(c.bytes, &m, &error)) << c.name;
        expectEmptyAndWhite(m);
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(MeshReaders, ColourSumsDoNotOverflowAndNoVerticesStayWhite)
{
    // Int colours whose 32-bit sum would wrap: 2e9 + 2e9 - 2e9 - 1999999700 = 300, average 75.
    QByteArray bytes = "ply\nformat binary_little_endian 1.0\nelement vertex 4\n"
                       "property float x\nproperty float y\nproperty float z\n"
                       "property int red\nproperty uchar green\nproperty uchar blue\n"
                       "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
    const qint32 reds[] = {2000000000, 2000000000, -2000000000, -1999999700};
    // Each record follows the order of the header: three float coordinates, a four-byte red, then
    // one byte each of green and blue.
    for (qint32 r : reds) {
        putFloat(bytes, 0);
        putFloat(bytes, 0);
        putFloat(bytes, 0);
        putInt(bytes, r);
        bytes.append(char(4));
        bytes.append(char(8));
    }
    MeshData m;
    ASSERT_TRUE(readPly(bytes, &m));
    EXPECT_EQ(m.colour, QColor(75, 4, 8));

    // Float colours far beyond any integer (found by fuzzing: converting them was undefined).
    QByteArray floats = "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
                        "property float x\nproperty float y\nproperty float z\n"
                        "property float red\nproperty float green\nproperty float blue\n"
                        "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
    // Red averages a huge value and 0 and must give 255, so values are not held to 0...255 one by
    // one, which would give 127. The limit applies to the average: green ends at 0, and blue is
    // (60 + 0) / 2 = 30.
    const float channels[2][3] = {{2.96421e29f, -1e38f, 60}, {0, 0, 0}};
    for (const auto &vertex : channels) {
        for (int k = 0; k < 3; ++k)
            putFloat(floats, 0);
        for (float channel : vertex)
            putFloat(floats, channel);
    }
    ASSERT_TRUE(readPly(floats, &m));
    EXPECT_EQ(m.colour, QColor(255, 0, 30));

    // With no vertices there is nothing to divide the colour sum by, so the declared red property
    // must not turn the mesh black or any other colour.
    QByteArray none = "ply\nformat binary_little_endian 1.0\nelement vertex 0\n"
                      "property float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                      "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
    ASSERT_TRUE(readPly(none, &m));
    EXPECT_EQ(m.colour, QColor(255, 255, 255));
}

// Float channels far beyond any colour count as the ends of the range, not as wrapped sums.
TEST(MeshReaders, HugeFloatColoursAreHeldToTheRange)
{
    QByteArray bytes = "ply\nformat binary_little_endian 1.0\nelement vertex 3\n"
                       "property float x\nproperty float y\nproperty float z\n"
                       "property float red\nproperty float green\nproperty float blue\n"
                       "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
    // Three reds of 3e38 add up to more than a float can hold, and the greens do the same below
    // zero. Blue is huge in the first vertex only and still must come out as 255, not as 255 / 3 =
    // 85.
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k)
            putFloat(bytes, 0);
        putFloat(bytes, 3e38f);
        putFloat(bytes, -3e38f);
        putFloat(bytes, i == 0 ? 3e38f : 0.f);
    }
    MeshData m;
    ASSERT_TRUE(readPly(bytes, &m));
    EXPECT_EQ(m.colour, QColor(255, 0, 255));
}

TEST(MeshReaders, CutAndDamagedFilesAreReadOrRefused)
{
    QVector<QVector3D> positions;
    QVector<unsigned> indices;
    cube(2, QVector3D(1, 1, 1), &positions, &indices);
    const QByteArray ply = projectPly(positions, indices, QVector<QColor>(8, QColor(1, 2, 3)));
    const QByteArray obj = "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nv 0 0 1\r\nf 1 3 2\r\nf 1 2 4\r\nf 1 4 3\r\nf 2 3 4\r\n";
    // Stops short of the full length, because the whole file is valid while every shorter one must
    // be refused.
    for (int cut = 0; cut < ply.size(); ++cut) {
        MeshData m;
        QString error;
        const bool ok = readPly(ply.left(cut), &m, &error);
        EXPECT_FALSE(ok) << cut;
        expectWholeOrNothing(ok, m, error);
    }
    // A shortened OBJ file may still be valid, for instance when the cut falls between two lines,
    // so only the consistency of the answer is checked here. The full length is included.
    for (int cut = 0; cut <= obj.size(); ++cut) {
        MeshData m;
        QString error;
        // The mesh and the error go in by reference, so the helper sees them as they are after the
        // read, in whatever order the arguments are evaluated.
        expectWholeOrNothing(readObj(obj.left(cut), &m, &error), m, error);
    }
    std::mt19937 rng(29);
    for (int round = 0; round < 3000; ++round) {
        for (const QByteArray *source : {&ply, &obj}) {
            QByteArray damaged = *source;
            // One to four bytes are overwritten with random values. A write may hit the same byte
            // twice or leave its value as it was, and harmless damage is possible, so neither
            // acceptance nor refusal is demanded.
            const int flips = 1 + int(rng() % 4);
            for (int i = 0; i < flips; ++i)
                damaged[int(rng() % unsigned(damaged.size()))] = char(rng());
            MeshData m;
            QString error;
            // The loop runs over the addresses of the two sources, so comparing pointers is enough
            // to choose the matching reader.
            const bool ok = source == &ply ? readPly(damaged, &m, &error) : readObj(damaged, &m, &error);
            expectWholeOrNothing(ok, m, error);
        }
    }
}

TEST(MeshReaders, CountsBeyondWhatAMeshCanHoldAreRefused)
{
    // 180 MB of faces without corners: room for three corners per face would be more than a
    // vector can hold, and allocating it threw out of the reader.
    const QByteArray faceHeader = "ply\nformat binary_little_endian 1.0\nelement vertex 0\n"
                                  "property float x\nproperty float y\nproperty float z\n"
                                  "element face 180000000\nproperty list uchar int vertex_indices\nend_header\n";
    QByteArray faces = faceHeader;
    // Each zero byte is a complete face with a count of 0, so the file really has all the faces it
    // declares and cannot be refused as cut. Three four-byte corners for each would take
    // 2,160,000,000 bytes, just over 2^31 - 1 = 2,147,483,647.
    faces.append(QByteArray(180000000, '\0'));
    // Vertices of one-byte coordinates: 180 million of them need 540 MB of file, more than a
    // vector of positions can hold.
    QByteArray vertices = "ply\nformat binary_little_endian 1.0\nelement vertex 180000000\n"
                                "property uchar x\nproperty uchar y\nproperty uchar z\n"
                                "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
    for (const QByteArray *bytes : {&faces, &vertices}) {
        MeshData m;
        QString error;
        EXPECT_FALSE(readPly(*bytes, &m, &error));
        expectEmptyAndWhite(m);
        EXPECT_TRUE(error.contains(QLatin1String("too large"))) << qPrintable(error);
    }
}

// Pins the numbers behind type and property names. Different spellings of a type share a code, as
// uchar and uint8 do, unknown names give 0 and case matters. The two tables are separate: 8 is a
// type in one and a property in the other.
TEST(MeshReaders, TypeAndPropertyCodes)
{
    EXPECT_EQ(plyTypeCode(QStringLiteral("float")), 1);
    EXPECT_EQ(plyTypeCode(QStringLiteral("uchar")), 2);
    EXPECT_EQ(plyTypeCode(QStringLiteral("int")), 3);
    EXPECT_EQ(plyTypeCode(QStringLiteral("Int")), 0);
    EXPECT_EQ(plyTypeCode(QStringLiteral("uint8")), 2);
    EXPECT_EQ(plyTypeCode(QStringLiteral("float64")), 8);
    EXPECT_EQ(plyTypeCode(QStringLiteral("int16")), 5);
    EXPECT_EQ(plyPropertyCode(QStringLiteral("z")), 3);
    EXPECT_EQ(plyPropertyCode(QStringLiteral("vertex_indices")), 8);
    EXPECT_EQ(plyPropertyCode(QStringLiteral("nx")), 0);
    QByteArray bytes;
    putInt(bytes, -7);
    putFloat(bytes, 2.5f);
    bytes.append(char(200));
    putValue(bytes, "double", -0.125);
    putValue(bytes, "short", -300);
    // The buffer works directly on the array, and the reads below must follow the order of the
    // writes above, since each one starts where the previous one stopped.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(readPlyValue(3, &buffer).toInt(), -7);
    EXPECT_EQ(readPlyValue(1, &buffer).toFloat(), 2.5f);
    // Code 0 gives an invalid value and must not consume anything: the next read still finds the
    // byte 200, which has to come back unsigned and not as -56.
    EXPECT_FALSE(readPlyValue(0, &buffer).isValid());
    EXPECT_EQ(readPlyValue(2, &buffer).toInt(), 200);
    EXPECT_EQ(readPlyValue(8, &buffer).toDouble(), -0.125);
    EXPECT_EQ(readPlyValue(5, &buffer).toInt(), -300);
    // All the bytes are used up by now, so a known type also gives an invalid value at the end of
    // the data, not a zero.
    EXPECT_FALSE(readPlyValue(3, &buffer).isValid());
}
