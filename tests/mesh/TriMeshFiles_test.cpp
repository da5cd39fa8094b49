/*
 * Writes small OBJ and PLY files into a temporary folder, reads them back through the kernel and
 * checks the meshes or the refusals. The fixture supplies the folder, writes the bytes and runs
 * each load with standard output captured, so that a test can look at the loader's last message.
 * Helper functions compose a valid file, and the refusal tests spoil one detail of it at a time.
 * Further tests go the other way, saving a mesh, loading the result and comparing, or saving to
 * places where writing must fail.
 */
#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct MeshDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using TriMeshPtr = std::unique_ptr<TriMesh, MeshDeleter>;
struct IndexedDeleter {
    void operator()(IndexedMesh *m) const { freeIndexedMesh(m); }
};
using IndexedPtr = std::unique_ptr<IndexedMesh, IndexedDeleter>;

// GoogleTest builds a new fixture for each test, so the folder and the messages are not shared
// between tests, and names such as bad.obj can be used again.
class TriMeshFiles : public ::testing::Test {
protected:
    std::string path(const char *name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // Binary mode keeps the line ends exactly as given, which the CRLF cases need. The stream is a
    // temporary, closed at the end of its statement, so the file is complete before a loader opens
    // it. An earlier file of the same name is overwritten.
    std::string write(const char *name, const std::string &bytes) const
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    // Reads through the loader with the library's messages captured.
    template <typename Load>
    auto quietly(Load load)
    {
        // The result is kept until the capture has ended, so standard output is restored before
        // the caller sees it. Each call replaces messages, so a test has to check them before the
        // next load.
        testing::internal::CaptureStdout();
        auto result = load();
        messages = testing::internal::GetCapturedStdout();
        return result;
    }

    zxtest::TempDir dir;
    std::string messages;
};

// Writes the lowest byte first whatever the host's byte order, as the PLY header promises: 1000
// becomes E8 03 00 00. The unsigned copy makes the shifts well defined for negative values, and -1
// becomes four FF bytes.
void putInt(std::string &out, int32_t v)
{
    const uint32_t u = uint32_t(v);
    for (int k = 0; k < 4; ++k)
        out.push_back(char(u >> (8 * k)));
}

// Passes on the bit pattern and not the rounded value: 1.0f is 3F800000 and is written as 00 00 80
// 3F.
void putFloat(std::string &out, float f)
{
    int32_t i;
    std::memcpy(&i, &f, 4);
    putInt(out, i);
}

// A PLY file in the kernel's layout with extra vertex properties and faces of the given corners.
std::string plyFile(const meshfixtures::Shape &s, const std::string &extraProperties = {}, int extraBytes = 0,
                    int faceCorners = 3)
{
    // extraBytes has to be the size for one vertex of the properties named in extraProperties;
    // nothing here checks that the two agree.
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(s.vertexCount()) +
        "\nproperty float x\nproperty float y\nproperty float z\n" + extraProperties + "element face " +
        std::to_string(s.triangleCount()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int v = 0; v < s.vertexCount(); ++v) {
        for (int k = 0; k < 3; ++k)
            putFloat(out, float(s.vertices[size_t(3 * v + k)]));
        out.append(size_t(extraBytes), char(200));
    }
    for (int t = 0; t < s.triangleCount(); ++t) {
        out.push_back(char(faceCorners));
        // With four corners k % 3 returns to the first, so triangle a b c is written as the quad a
        // b c a and the shape needs no further indices.
        for (int k = 0; k < faceCorners; ++k)
            putInt(out, s.triangles[size_t(3 * t + k % 3)]);
    }
    return out;
}

// The tetrahedron's OBJ text with the given face lines.
std::string objFile(const std::string &faces)
{
    // The text mixes in a comment, an empty line, one CRLF line end and a normal between the third
    // and fourth vertex. The normal must not be counted as a vertex, or a face that names corner 4
    // would be wrong.
    return "# a tetrahedron\n\nv 0 0 0\nv 1 0 0\r\nv 0 1 0\nvn 0 0 1\nv 0 0 1\n" + faces;
}

int deletedTriangles(const TriMesh *m)
{
    int n = 0;
    for (int t = 0; t < m->triangleCount; ++t)
        n += (m->triangles[t].flags & MeshDeleted) ? 1 : 0;
    return n;
}

} // namespace

TEST_F(TriMeshFiles, ObjWithCommentsNormalsAndNormalIndexedFacesIsLinked)
{
    // The third face names normal 2 although the file has only one, and the last line carries two
    // surplus numbers; the load is expected to succeed regardless.
    const std::string p = write("tetra.obj", objFile("f 1//1 3//1 2//1\nf 1 2 4\n#\nf 1//2 4//2 3//2\nf 2 3 4 9 9\n"));
    TriMeshPtr m(quietly([&] { return loadTriMeshObj(p.c_str(), 1); }));
    ASSERT_TRUE(m) << messages;
    EXPECT_EQ(m->vertexCount, 4);
    EXPECT_EQ(m->triangleCount, 4);
    // A closed mesh has three edges for every two triangles, so 4 triangles give 6.
    EXPECT_EQ(m->edgeCount, 6);
    for (int t = 0; t < 4; ++t)
        for (int s = 0; s < 3; ++s)
            EXPECT_GE(m->triangles[t].neighbours[s], 0);
    EXPECT_NEAR(m->bounds[3], 1.0, 0.01);
    // Corners count from 1 in the file and from 0 in the mesh, so the face 1 3 2 is stored as 0 2
    // 1.
    EXPECT_EQ(m->triangles[0].vertices[1], 2);

    // The second argument means something else than for loadTriMeshObj: here 1 asks for double
    // coordinates and 0 for float, and another value such as 2 is refused with null.
    IndexedPtr indexed(quietly([&] { return loadIndexedMeshObj(p.c_str(), 1); }));
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->vertexCount, 4);
    EXPECT_EQ(indexed->triangleCount, 4);
    EXPECT_EQ(indexed->isDouble, 1);
    EXPECT_EQ(indexed->neighbours, nullptr);
    // The indices lie flat, three to a triangle, so entries 3 and 4 begin the second face, 1 2 4
    // in the file.
    EXPECT_EQ(indexed->triangles[3], 0);
    EXPECT_EQ(indexed->triangles[4], 1);
    // Entry 11 is 3 * 3 + 2, the z of the fourth vertex.
    EXPECT_EQ(static_cast<const double *>(indexed->vertices)[11], 1.0);
    IndexedPtr floats(quietly([&] { return loadIndexedMeshObj(p.c_str(), 0); }));
    ASSERT_TRUE(floats);
    EXPECT_EQ(static_cast<const float *>(floats->vertices)[11], 1.0f);
    EXPECT_EQ(loadIndexedMeshObj(p.c_str(), 2), nullptr);
}

TEST_F(TriMeshFiles, EqualCornersGiveADeletedTriangleAndTheRestLinksStrictly)
{
    const std::string p = write("repeat.obj", objFile("f 1 3 2\nf 1 2 4\nf 2 2 3\nf 1 4 3\nf 2 3 4\n"));
    // Strict linking still succeeds, because the face 2 2 3 becomes a deleted triangle and the
    // other four form a closed tetrahedron. It keeps its slot, so later triangles hold their place
    // in the file's order.
    TriMeshPtr m(quietly([&] { return loadTriMeshObj(p.c_str(), 1); }));
    ASSERT_TRUE(m) << messages;
    EXPECT_EQ(m->triangleCount, 5);
    EXPECT_EQ(m->triangles[2].flags & MeshDeleted, MeshDeleted);
    EXPECT_EQ(m->triangles[2].vertices[0], -1);
    EXPECT_EQ(deletedTriangles(m.get()), 1);
    EXPECT_EQ(m->edgeCount, 6);
    // The indexed reader keeps such a face as it is.
    IndexedPtr indexed(quietly([&] { return loadIndexedMeshObj(p.c_str(), 0); }));
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->triangles[6], 1);
    EXPECT_EQ(indexed->triangles[7], 1);
}

TEST_F(TriMeshFiles, RefusedObjFiles)
{
    // objFile already supplies four vertices, so 5 is the first corner out of range. The case with
    // a corner before its vertex spells out its own text, since there the vertex has to come after
    // the face.
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"texture coordinates", objFile("vt 0 0\nf 1 3 2\n")},
        {"group", objFile("g body\nf 1 3 2\n")},
        {"two numbers", objFile("v 1 2\n")},
        {"v/vt/vn face", objFile("f 1/1/1 3/1/1 2/1/1\n")},
        {"corner 0", objFile("f 0 1 2\n")},
        {"relative corner", objFile("f -1 1 2\n")},
        {"corner beyond", objFile("f 1 2 5\n")},
        {"corner before its vertex", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n"},
        {"corner beyond int", objFile("f 1 2 99999999999\n")},
        {"line too long", objFile("f 1 3 2" + std::string(300, ' ') + "\n")},
        {"open shell, strict", objFile("f 1 3 2\n")},
    };
    for (const auto &c : cases) {
        const std::string p = write("bad.obj", c.text);
        EXPECT_EQ(quietly([&] { return loadTriMeshObj(p.c_str(), 1); }), nullptr) << c.name;
        // messages still belongs to loadTriMeshObj here; the load of the indexed mesh below
        // replaces them.
        EXPECT_NE(messages.find("ERROR: loadTriMeshObj()"), std::string::npos) << c.name << ": " << messages;
        // The open shell fails only in strict linking, so the indexed reader is not expected to
        // refuse it.
        if (std::string(c.name) != "open shell, strict") {
            EXPECT_EQ(quietly([&] { return loadIndexedMeshObj(p.c_str(), 1); }), nullptr) << c.name;
        }
    }
    // Lenient linking takes the open shell.
    const std::string open = write("open.obj", objFile("f 1 3 2\n"));
    TriMeshPtr m(quietly([&] { return loadTriMeshObj(open.c_str(), 0); }));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->triangles[0].neighbours[0], -1);
    EXPECT_EQ(quietly([&] { return loadTriMeshObj(path("missing.obj").c_str(), 0); }), nullptr);
}

TEST_F(TriMeshFiles, PlyFilesOfTheKernelsLayout)
{
    const meshfixtures::Shape tetra = meshfixtures::tetrahedron();
    // The two extra one-byte properties make a vertex 14 bytes long instead of 12. If the reader
    // did not step over them, the coordinates from the second vertex on would be wrong.
    const std::string colours = write("colours.ply", plyFile(tetra, "property uchar red\nproperty char green\n", 2));
    TriMeshPtr m(quietly([&] { return loadTriMeshPly(colours.c_str(), 1); }));
    ASSERT_TRUE(m) << messages;
    EXPECT_EQ(m->vertexCount, 4);
    EXPECT_EQ(m->triangleCount, 4);
    EXPECT_EQ(m->edgeCount, 6);
    EXPECT_EQ(m->vertices[3].position[2], 1.0);

    // The header claims a billion faces of 13 bytes each while the body holds four, so the count
    // has to be refused and not believed.
    std::string tenFaces = plyFile(tetra);
    tenFaces.replace(tenFaces.find("face 4"), 6, "face 1000000000");
    std::string negative = plyFile(tetra);
    negative.replace(negative.find("vertex 4"), 8, "vertex -4");
    meshfixtures::Shape wild = tetra;
    // 4 is the first index past the four vertices. The next two shapes try one further and one
    // below zero.
    wild.triangles[4] = 4;
    meshfixtures::Shape beyond = tetra;
    beyond.triangles[2] = 5;
    meshfixtures::Shape belowZero = tetra;
    belowZero.triangles[7] = -1;
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"float extra", plyFile(tetra, "property float weight\n", 4)},
        {"quads", plyFile(tetra, {}, 0, 4)},
        {"10^9 faces in a small file", tenFaces},
        {"negative count", negative},
        {"corner = count", plyFile(wild)},
        {"corner = count + 1", plyFile(beyond)},
        {"corner -1", plyFile(belowZero)},
        {"cut short", plyFile(tetra).substr(0, plyFile(tetra).size() - 1)},
        {"comment", "ply\ncomment x\n" + plyFile(tetra).substr(4)},
        {"crlf list", [&] {
             // The carriage return goes only after the list property. PLY headers are expected to
             // match exactly here, unlike the OBJ text above, where a CRLF line is accepted.
             std::string b = plyFile(tetra);
             b.replace(b.find("vertex_indices\n"), 15, "vertex_indices\r\n");
             return b;
         }()},
    };
    for (const auto &c : cases) {
        // Linking is lenient in this loop, so a refusal cannot come from a demand for a closed
        // mesh.
        const std::string p = write("bad.ply", c.bytes);
        EXPECT_EQ(quietly([&] { return loadTriMeshPly(p.c_str(), 0); }), nullptr) << c.name;
        EXPECT_NE(messages.find("ERROR: loadTriMeshPly()"), std::string::npos) << c.name << ": " << messages;
    }
}

// A mesh with a deleted triangle keeps it through OBJ (as "f 1 1 1", read back as deleted) and
// loses it through PLY, whose reader would take any corners for a live triangle.
TEST_F(TriMeshFiles, RoundTripsThroughBothWriters)
{
    const meshfixtures::Shape cube = meshfixtures::cube(2.5, 1, -1, 0.125);
    TriMeshPtr mesh(createMeshFlags(cube.vertices.data(), 0, cube.vertexCount(), cube.triangles.data(), 0,
                                    cube.triangleCount(), nullptr, MeshLinkFlag | MeshEdgesFlag));
    ASSERT_TRUE(mesh);
    const std::string ply = path("cube.ply"), obj = path("cube.obj");
    ASSERT_TRUE(saveTriMeshPly(mesh.get(), ply.c_str()));
    TriMeshPtr back(quietly([&] { return loadTriMeshPly(ply.c_str(), 0); }));
    ASSERT_TRUE(back) << messages;
    ASSERT_EQ(back->vertexCount, cube.vertexCount());
    ASSERT_EQ(back->triangleCount, cube.triangleCount());
    // PLY keeps the coordinates as floats, so the expected value takes the same rounding before
    // the exact comparison.
    for (int v = 0; v < cube.vertexCount(); ++v)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(back->vertices[v].position[k], double(float(cube.vertices[size_t(3 * v + k)])));
    for (int t = 0; t < cube.triangleCount(); ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(back->triangles[t].vertices[c], cube.triangles[size_t(3 * t + c)]);

    const int removed = 5;
    setTrianglesDeleted(mesh.get(), &removed, 1, 1);
    ASSERT_TRUE(saveTriMeshObj(mesh.get(), obj.c_str()));
    ASSERT_TRUE(saveTriMeshPly(mesh.get(), ply.c_str()));
    std::ifstream text(obj);
    std::string line;
    int lines = 0;
    while (std::getline(text, line))
        if (++lines == 9 + removed) {
            EXPECT_EQ(line, "f 1 1 1");
        }
    EXPECT_EQ(lines, 8 + 12);
    // Read leniently, since the cube without one triangle is open.
    TriMeshPtr fromObj(quietly([&] { return loadTriMeshObj(obj.c_str(), 0); }));
    ASSERT_TRUE(fromObj) << messages;
    EXPECT_EQ(fromObj->triangleCount, 12);
    EXPECT_EQ(fromObj->triangles[removed].flags & MeshDeleted, MeshDeleted);
    EXPECT_EQ(fromObj->vertices[6].position[1], 1.5);
    TriMeshPtr fromPly(quietly([&] { return loadTriMeshPly(ply.c_str(), 0); }));
    ASSERT_TRUE(fromPly) << messages;
    EXPECT_EQ(fromPly->triangleCount, 11);
    EXPECT_EQ(deletedTriangles(fromPly.get()), 0);
    // The PLY writer leaves the deleted triangle out, so the later ones move down by one and slot
    // 5 holds the old triangle 6.
    EXPECT_EQ(fromPly->triangles[removed].vertices[0], cube.triangles[size_t(3 * (removed + 1))]);
}

TEST_F(TriMeshFiles, FailedWritesAnswerFalse)
{
    const meshfixtures::Shape tetra = meshfixtures::tetrahedron();
    TriMeshPtr mesh(createMeshFlags(tetra.vertices.data(), 0, 4, tetra.triangles.data(), 0, 4, nullptr, MeshLinkFlag));
    ASSERT_TRUE(mesh);
    // On Linux /dev/full can be opened, but writing to it fails for lack of space. With so little
    // data the error may not appear until the buffer is flushed, so the writers have to notice it
    // there. The missing folders below fail already at opening.
    EXPECT_FALSE(saveTriMeshObj(mesh.get(), "/dev/full"));
    EXPECT_FALSE(saveTriMeshPly(mesh.get(), "/dev/full"));
    EXPECT_FALSE(quietly([&] { return saveTriMeshObj(mesh.get(), path("no/such/folder.obj").c_str()); }));
    EXPECT_FALSE(quietly([&] { return saveTriMeshPly(mesh.get(), path("no/such/folder.ply").c_str()); }));
}
