/*
 * Checks that MeshGeometry keeps its GL mesh, CPU copy, octree, bounds and volume in step each
 * time it is given new data. Most cases use a cube with sides of 10, whose volume, bounds and
 * plane sections are known exactly. The matrix passed with the data affects bounds and volume,
 * while the CPU copy stays in model space. The last test takes the cube through a PLY file in a
 * packed container before measuring it.
 */
#include "container/PackedFileSystem.h"
#include "mesh/MeshKernel.h"
#include "mesh/MeshReaders.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "tests/gl/GLTestFixture.h"
#include "tests/mesh/PlyTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

class MeshGeometryTest : public gltest::GLFixture {};

// Returns the eight corners of a cube whose lowest corner is origin and writes its 36 indices
// through the pointer.
QVector<QVector3D> cubePositions(const QVector3D &origin, QVector<unsigned> *indices)
{
    QVector<QVector3D> positions;
    plytest::cube(10, origin, &positions, indices);
    return positions;
}

// Passes no normals and asks for computed ones. The stride of 12 relies on QVector3D being three
// packed floats.
void upload(MeshGeometry &g, const QVector<QVector3D> &p, const QVector<unsigned> &i, const QMatrix4x4 &m = {})
{
    g.setData(p.constData(), p.size(), 12, 0, nullptr, 0, 0, i.constData(), i.size(), true, m);
}

} // namespace

TEST_F(MeshGeometryTest, EmptyGeometry)
{
    MeshGeometry g;
    // The GL mesh object exists even before any data is set, whereas the CPU copy and the octree
    // are null.
    ASSERT_TRUE(g.glMesh());
    EXPECT_TRUE(g.glMesh()->isEmpty());
    EXPECT_TRUE(g.cpuMesh().isNull());
    EXPECT_EQ(g.octree(), nullptr);
    EXPECT_EQ(g.minBound(), QVector3D());
    EXPECT_EQ(g.maxBound(), QVector3D());
    EXPECT_EQ(g.volume(), 0.0f);
    const double plane[4] = {0, 0, 1, 0};
    // The list starts with an entry so that the check below proves the call empties it even when
    // there is nothing to cut.
    QVector<QPair<int, int>> tags{{1, 1}};
    EXPECT_TRUE(g.intersectPlane(plane, &tags, 3).isEmpty());
    EXPECT_TRUE(tags.isEmpty());
}

TEST_F(MeshGeometryTest, CubeOfTenMillimetresHoldsOneMillilitre)
{
    // Coordinates are millimetres and volume is millilitres: 10 * 10 * 10 = 1000 cubic millimetres
    // is 1 ml, and a scale of 2 multiplies it by 8.
    struct Case {
        QVector3D origin;
        bool reversed;
        float scale;
        float volume;
    } cases[] = {{{0, 0, 0}, false, 1, 1}, {{-250, 40, 1000}, false, 1, 1}, {{30, 30, 30}, true, 1, 1},
                 {{-5, -5, -5}, false, 2, 8}, {{100, 0, 0}, true, 2, 8}};
    for (const Case &c : cases) {
        QVector<unsigned> indices;
        const QVector<QVector3D> p = cubePositions(c.origin, &indices);
        // Swapping two corners turns each triangle inside out; the expected volume stays positive.
        if (c.reversed)
            for (int t = 0; t < indices.size(); t += 3)
                std::swap(indices[t + 1], indices[t + 2]);
        QMatrix4x4 m;
        m.scale(c.scale);
        MeshGeometry g;
        upload(g, p, indices, m);
        EXPECT_NEAR(g.volume(), c.volume, c.volume * 1e-4) << c.origin.x();
        // Bounds are taken after the matrix: an origin of x = 100 with scale 2 gives 200 to 220.
        EXPECT_EQ(g.minBound(), c.origin * c.scale);
        EXPECT_EQ(g.maxBound(), (c.origin + QVector3D(10, 10, 10)) * c.scale);
        const QSharedPointer<IndexedMesh> cpu = g.cpuMesh();
        ASSERT_FALSE(cpu.isNull());
        EXPECT_EQ(cpu->vertexCount, 8);
        EXPECT_EQ(cpu->triangleCount, 12);
        EXPECT_EQ(cpu->isDouble, 0);
        // The cast to float is valid only because isDouble is 0. Vertex 7 starts at float 3 * 7 =
        // 21.
        const float *v = static_cast<const float *>(cpu->vertices);
        EXPECT_EQ(QVector3D(v[21], v[22], v[23]), p[7]);  // model space, not scaled
        EXPECT_TRUE(g.octree());
        EXPECT_EQ(g.glMesh()->attributeOffset(QStringLiteral("atrNormal")), 12);
    }
}

TEST_F(MeshGeometryTest, VerticesWithoutIndices)
{
    const QVector<QVector3D> p{{1, 2, 3}, {-4, 5, 0}, {2, -1, 9}};
    MeshGeometry g;
    g.setData(p.constData(), 3, 12, 0, nullptr, 0, 0, nullptr, 0, true, QMatrix4x4());
    // Bounds come from the vertices alone, component by component, so each corner may mix values
    // from different points. With no triangles there is no volume or octree, and the GL mesh
    // counts as empty.
    EXPECT_EQ(g.minBound(), QVector3D(-4, -1, 0));
    EXPECT_EQ(g.maxBound(), QVector3D(2, 5, 9));
    EXPECT_EQ(g.volume(), 0.0f);
    EXPECT_EQ(g.octree(), nullptr);
    EXPECT_FALSE(g.cpuMesh().isNull());
    EXPECT_TRUE(g.glMesh()->isEmpty());
}

TEST_F(MeshGeometryTest, ContourWithOneTagPairPerSegment)
{
    QVector<unsigned> indices;
    const QVector<QVector3D> p = cubePositions(QVector3D(0, 0, 0), &indices);
    MeshGeometry g;
    upload(g, p, indices);
    // The plane is a normal followed by its distance along that normal, so this is z = 4, not z =
    // -4, which would miss the cube.
    const double across[4] = {0, 0, 1, 4};  // through the four sides: two triangles each
    QVector<QPair<int, int>> tags;
    const QVector<ContourSegment> segments = g.intersectPlane(across, &tags, 7);
    EXPECT_EQ(segments.size(), 8);
    EXPECT_EQ(tags.size(), segments.size());
    for (const auto &t : tags)
        EXPECT_EQ(t, qMakePair(7, 7));
    double length = 0;
    for (const ContourSegment &s : segments) {
        EXPECT_DOUBLE_EQ(s.start[2], 4);
        EXPECT_DOUBLE_EQ(s.end[2], 4);
        length += std::hypot(s.end[0] - s.start[0], s.end[1] - s.start[1]);
    }
    // Triangle diagonals split each side of the outline into two segments, but the total remains
    // the perimeter, 4 * 10.
    EXPECT_NEAR(length, 40, 1e-9);
    const double outside[4] = {0, 0, 1, 40};
    // The tags still hold eight pairs from the previous cut and must be emptied along with the
    // result.
    EXPECT_TRUE(g.intersectPlane(outside, &tags, 7).isEmpty());
    EXPECT_TRUE(tags.isEmpty());
}

TEST_F(MeshGeometryTest, RebuildsFromGLMeshesAndTriMeshes)
{
    QVector<unsigned> indices;
    const QVector<QVector3D> p = cubePositions(QVector3D(0, 0, 0), &indices);
    MeshGeometry source;
    upload(source, p, indices);
    const QSharedPointer<IndexedMesh> kept = source.cpuMesh();
    MeshGeometry copy;
    QMatrix4x4 m;
    m.translate(100, 0, 0);
    // Moving the mesh shifts its bounds but leaves the volume at 1 ml.
    copy.copyFrom(source.glMesh(), m);
    EXPECT_NEAR(copy.volume(), 1.0f, 1e-4);
    EXPECT_EQ(copy.minBound(), QVector3D(100, 0, 0));
    EXPECT_TRUE(copy.octree());

    TriMesh *t = source.glMesh()->toTriMesh();
    ASSERT_TRUE(t);
    source.setFromTriMesh(t, QMatrix4x4());
    // The caller still owns the TriMesh after the call. Freeing it before the volume is read shows
    // that the geometry does not depend on it.
    freeMesh(t);
    EXPECT_NEAR(source.volume(), 1.0f, 1e-4);
    // A reference taken before a rebuild keeps the old copy alive.
    EXPECT_NE(source.cpuMesh().data(), kept.data());
    EXPECT_EQ(kept->triangleCount, 12);
    // Eighteen indices are half of the cube, 6 triangles, so the count shows that the CPU copy was
    // rebuilt.
    source.setPositions(p.constData(), 8, 12, 0, indices.constData(), 18, false, QMatrix4x4());
    EXPECT_EQ(source.cpuMesh()->triangleCount, 6);
}

TEST_F(MeshGeometryTest, CubeSavedInAContainerShowsOneMillilitre)
{
    zxtest::TempDir dir;
    QVector<unsigned> indices;
    const QVector<QVector3D> p = cubePositions(QVector3D(-12, 7, 30), &indices);
    QFile file(dir.filePath(QStringLiteral("case.drc")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    {
        // The inner scope ends this file system before a second one opens the same file, so the
        // later read depends on what flush wrote and not on state held in memory.
        PackedFileSystem fs(&file);
        ASSERT_TRUE(fs.format());
        ASSERT_TRUE(fs.mkpath(QStringLiteral("kidney")));
        auto out = fs.open(QStringLiteral("kidney/mesh.ply"), QIODevice::WriteOnly);
        ASSERT_TRUE(out);
        // Each vertex gets the same colour, which the reader is expected to report as the single
        // colour of the mesh.
        const QByteArray bytes = plytest::projectPly(p, indices, QVector<QColor>(8, QColor(180, 60, 60)));
        ASSERT_EQ(out->write(bytes), bytes.size());
        out->close();
        ASSERT_TRUE(fs.flush());
    }
    PackedFileSystem fs(&file);
    ASSERT_TRUE(fs.load());
    auto in = fs.open(QStringLiteral("kidney/mesh.ply"), QIODevice::ReadOnly);
    ASSERT_TRUE(in);
    MeshData data;
    QString error;
    ASSERT_TRUE(readPlyMesh(in.get(), &data, &error)) << qPrintable(error);
    in->close();
    MeshGeometry g;
    g.setData(data.positions.constData(), data.positions.size(), 12, 0, nullptr, 0, 0, data.indices.constData(),
              data.indices.size(), true, QMatrix4x4());
    // Compares the text with one decimal, so small rounding differences in the volume do not
    // matter.
    EXPECT_EQ(QStringLiteral("%1 ml").arg(double(g.volume()), 0, 'f', 1), QStringLiteral("1.0 ml"));
    EXPECT_EQ(data.colour, QColor(180, 60, 60));
    // These small whole numbers are exact in a float, so the bound can be compared without a
    // tolerance.
    EXPECT_EQ(g.minBound(), QVector3D(-12, 7, 30));
}
