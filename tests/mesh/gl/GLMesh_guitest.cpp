/*
 * Puts small hand-made meshes into GL buffers through GLMesh and compares what comes back with
 * numbers that can be worked out by hand. Data goes in by setData or setPositions and is judged by
 * reading the buffers back, by converting to TriMesh and back, by drawing into a small target, or
 * by cutting with a second mesh. The cut tests measure enclosed volume and matched sides, so they
 * depend on triangles sharing vertex indices and not merely positions. Several tests fill a target
 * beforehand, so that a call which must leave it alone can be told from one that empties it.
 */
#include "gl/GLSLExternal.h"
#include "gl/GLSLMaterial.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "mesh/MeshKernel.h"
#include "mesh/gl/GLMesh.h"
#include "tests/gl/GLTestFixture.h"
#include "tests/mesh/gl/GLMeshCutChecks.h"
#include "tests/mesh/PlyTestFiles.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Lets unique_ptr release the meshes that toTriMesh hands over, which the caller owns and must
// give to freeMesh.
struct MeshDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};

class GLMeshTest : public gltest::GLFixture {};

// Two triangles in z = 0 with interleaved positions and normals.
struct Quad {
    // Six floats make a 24-byte vertex, with the position at byte 0 and the normal at byte 12.
    // Vertices 2 and 3 have normals of their own, so reading the wrong vertex or offset shows up.
    float vertices[4][6] = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {1, 1, 0, 0.6f, 0, 0.8f}, {0, 1, 0, 0, 1, 0}};
    unsigned indices[6] = {0, 1, 2, 0, 2, 3};
};

} // namespace

TEST_F(GLMeshTest, UploadedDataReadsBackExactly)
{
    Quad q;
    GLMesh mesh;
    EXPECT_TRUE(mesh.isEmpty());
    // Positions and normals come from the same array and differ only in their offsets, 0 and 12.
    mesh.setData(q.vertices, 4, 24, 0, q.vertices, 24, 12, q.indices, 6, false);
    EXPECT_FALSE(mesh.isEmpty());
    EXPECT_EQ(mesh.stride(), 24);
    EXPECT_EQ(mesh.attributeOffset(QStringLiteral("atrVertex")), 0);
    EXPECT_EQ(mesh.attributeOffset(QStringLiteral("atrNormal")), 12);
    QVector<QVector3D> positions, normals;
    QVector<unsigned> indices;
    QVector<char> bytes;
    mesh.readPositions(positions);
    mesh.readNormals(normals);
    mesh.readIndices(indices);
    mesh.readVertexBytes(bytes);
    ASSERT_EQ(positions.size(), 4);
    ASSERT_EQ(normals.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(positions[i], QVector3D(q.vertices[i][0], q.vertices[i][1], q.vertices[i][2]));
        EXPECT_EQ(normals[i], QVector3D(q.vertices[i][3], q.vertices[i][4], q.vertices[i][5]));
    }
    EXPECT_EQ(indices, (QVector<unsigned>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(bytes.size(), 96);
    // The source already has the layout the mesh uses, so the buffer must match it byte for byte:
    // 4 vertices of 24 bytes are 96.
    EXPECT_EQ(std::memcmp(bytes.constData(), q.vertices, 96), 0);

    // Positions only: no normal attribute, and reading normals gives nothing.
    mesh.setPositions(q.vertices, 4, 24, 0, q.indices, 6, false);
    // The stride describes the mesh's own buffer, not the source: 24-byte input is packed to 12
    // bytes once the normals are left out.
    EXPECT_EQ(mesh.stride(), 12);
    EXPECT_EQ(mesh.attributeOffset(QStringLiteral("atrNormal")), -1);
    mesh.readNormals(normals);
    EXPECT_TRUE(normals.isEmpty());
    mesh.readPositions(positions);
    // Vertex 2 shows that the source stride was respected; stepping by 12 bytes would have given
    // (1, 0, 0).
    EXPECT_EQ(positions[2], QVector3D(1, 1, 0));

    // No vertices: an empty mesh with the layout of what was given.
    mesh.setData(q.vertices, 0, 24, 0, q.vertices, 24, 12, q.indices, 6, false);
    // Six indices were passed along with zero vertices, and they must not make the mesh count as
    // filled.
    EXPECT_TRUE(mesh.isEmpty());
    EXPECT_EQ(mesh.stride(), 24);
    mesh.setPositions(q.vertices, 0, 24, 0, q.indices, 0, false);
    EXPECT_EQ(mesh.stride(), 12);
    EXPECT_TRUE(mesh.isEmpty());
    mesh.readPositions(positions);
    EXPECT_TRUE(positions.isEmpty());
}

TEST_F(GLMeshTest, ComputedNormals)
{
    // Triangle 0 winds counter-clockwise seen from +z and gets the normal -z; vertex 3 is
    // unused; triangle 1 is degenerate; vertices 4..6 carry two opposite triangles.
    const float p[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {2, 0, 0}};
    const unsigned idx[] = {0, 1, 2, 0, 1, 7, 4, 5, 6, 4, 6, 5};
    GLMesh mesh;
    // The cross product of triangle 0's sides, (1,0,0) x (0,1,0), is +z, so the expected -z means
    // computed normals point against the usual counter-clockwise rule.
    mesh.setPositions(p, 8, 12, 0, idx, 12, true);
    EXPECT_EQ(mesh.attributeOffset(QStringLiteral("atrNormal")), 12);
    QVector<QVector3D> n;
    mesh.readNormals(n);
    ASSERT_EQ(n.size(), 8);
    EXPECT_EQ(n[2], QVector3D(0, 0, -1));
    EXPECT_EQ(n[0], QVector3D(0, 0, -1));  // the degenerate triangle adds nothing
    // Vertex 7 belongs only to the zero-area triangle. Its sum is zero and must stay zero, since
    // dividing by its length would give NaN and fail the comparison.
    EXPECT_EQ(n[7], QVector3D(0, 0, 0));
    EXPECT_EQ(n[3], QVector3D(0, 0, 0));
    // Triangles (4,5,6) and (4,6,5) add opposite normals, which cancel to zero.
    EXPECT_EQ(n[4], QVector3D(0, 0, 0));
    // Given normals are replaced.
    const float given[8][3] = {};
    // The given normals are zeros, so a result of -z can only have been computed. Only the first
    // three indices are used here.
    mesh.setData(p, 8, 12, 0, given, 12, 0, idx, 3, true);
    mesh.readNormals(n);
    EXPECT_EQ(n[1], QVector3D(0, 0, -1));
}

TEST_F(GLMeshTest, CopyingTakesOnlyMeshesWithNormals)
{
    Quad q;
    GLMesh source, target, empty;
    target.setData(q.vertices, 3, 24, 0, q.vertices, 24, 12, q.indices, 3, false);
    // The target starts with 3 vertices and the later sources have 4, so the counts tell whether a
    // copy took place.
    target.copyFrom(&empty);
    EXPECT_EQ(target.vertexCount(), 3);
    source.setPositions(q.vertices, 4, 24, 0, q.indices, 6, false);
    target.copyFrom(&source);
    EXPECT_EQ(target.vertexCount(), 3);
    EXPECT_EQ(target.indexCount(), 3);
    source.setData(q.vertices, 4, 24, 0, q.vertices, 24, 12, q.indices, 6, false);
    target.copyFrom(&source);
    EXPECT_EQ(target.indexCount(), 6);
    QVector<char> a, b;
    source.readVertexBytes(a);
    target.readVertexBytes(b);
    EXPECT_EQ(a, b);
    target.clear();
    EXPECT_TRUE(target.isEmpty());
    // Clearing also drops the layout, unlike an upload of zero vertices, which keeps its stride.
    EXPECT_EQ(target.attributeOffset(QStringLiteral("atrVertex")), -1);
}

TEST_F(GLMeshTest, TriMeshConversions)
{
    GLMesh empty;
    // An empty mesh converts to a real TriMesh with zero counts, not to null.
    std::unique_ptr<TriMesh, MeshDeleter> none(empty.toTriMesh());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->vertexCount, 0);
    EXPECT_EQ(none->triangleCount, 0);
    EXPECT_EQ(none->edgeCount, 0);

    QVector<QVector3D> positions;
    QVector<unsigned> indices;
    plytest::cube(10, QVector3D(5, 0, 0), &positions, &indices);
    GLMesh cube;
    cube.setPositions(positions.constData(), 8, 12, 0, indices.constData(), 36, true);
    std::unique_ptr<TriMesh, MeshDeleter> m(cube.toTriMesh());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->triangleCount, 12);
    // Each of the 12 triangles has 3 sides and each side is shared by two triangles: 12 * 3 / 2 =
    // 18.
    EXPECT_EQ(m->edgeCount, 18);
    for (int t = 0; t < 12; ++t) {
        EXPECT_TRUE(isMeshTriangleValid(m.get(), t));
        for (int s = 0; s < 3; ++s)
            EXPECT_GE(m->triangles[t].neighbours[s], 0);
    }
    // The cube spans x from 5 to 15, so the expected bound includes a margin of 0.01.
    EXPECT_NEAR(m->bounds[3], 15.01, 1e-9);
    EXPECT_EQ(m->triangleOctree, nullptr);

    // Back to the GPU without the deleted triangles.
    const int gone[] = {0, 5};
    setTrianglesDeleted(m.get(), gone, 2, 1);
    // Spoils a vertex of a deleted triangle: if the conversion still copied it, the index range
    // check below would fail.
    m->triangles[0].vertices[0] = -1;
    GLMesh back;
    back.setFromTriMesh(m.get());
    // Ten of the 12 triangles remain, giving 30 indices, while the eight vertices are kept.
    EXPECT_EQ(back.indexCount(), 30);
    EXPECT_EQ(back.vertexCount(), 8);
    EXPECT_EQ(back.attributeOffset(QStringLiteral("atrNormal")), 12);
    QVector<unsigned> read;
    back.readIndices(read);
    for (unsigned i : read)
        EXPECT_LT(i, 8u);
    // Triangle 0 is skipped, so the index list now begins with triangle 1.
    EXPECT_EQ(read[0], unsigned(m->triangles[1].vertices[0]));
    QVector<QVector3D> normals;
    back.readNormals(normals);
    EXPECT_NEAR(normals[0].length(), 1.0f, 1e-5);
}

TEST_F(GLMeshTest, DrawnMeshCoversItsPixels)
{
    constexpr int side = 16;
    // The quad is given in normalised coordinates, so matrices left on the shared stacks by
    // earlier drawing would move it.
    GLSL::resetMatrixStacks();
    auto external = std::make_unique<GLSLExternal>(false);
    external->resize(side, side);
    auto target = makeTarget(side, side);
    clear(0, 0, 0, 1);
    GLSL::beginDirect(external.get());
    // The left half of the view in normalised coordinates.
    const float p[][3] = {{-1, -1, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 1, 0}};
    const unsigned idx[] = {0, 1, 2, 0, 2, 3};
    GLMesh mesh;
    mesh.setPositions(p, 4, 12, 0, idx, 6, true);
    GLSLMaterial material = GLSL::withDiffuse(GLSL::material3D, Qt::white);
    material.culling = 2;
    // Without lighting the pixel colour does not depend on which way the computed normals point.
    material.lighting = false;
    mesh.draw(material);
    GLSL::endDirect();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            EXPECT_EQ(rawPixel(x, y, side).red() > 0, x < side / 2) << x << ", " << y;
    // Starting at -1 keeps a query that writes nothing from passing as "no buffer bound".
    GLint bound = -1;
    f->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    f->glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    target.reset();
    external.reset();
}

TEST_F(GLMeshTest, CutByABentSheetGivesTwoClosedParts)
{
    GLMesh sphere, sheet, apart, inner, outer;
    glmeshchecks::upload(sphere, meshfixtures::uvSphere(10, 32, 48));
    // The sheet follows z = 0.7 + 0.02 r^2. On a sphere of radius 10 about the origin it meets the
    // surface near z = 2.57, so the lower part is the larger one.
    glmeshchecks::upload(sheet, glmeshchecks::bentSheet(20, 0.7, 0.02, 17));
    bool closed = false;
    const double whole = glmeshchecks::closedVolume(sphere, &closed);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(sphere.cutByMesh(&sheet, &inner, &outer));
    ASSERT_FALSE(inner.isEmpty());
    ASSERT_FALSE(outer.isEmpty());
    bool innerClosed = false, outerClosed = false;
    const double vi = glmeshchecks::closedVolume(inner, &innerClosed), vo = glmeshchecks::closedVolume(outer, &outerClosed);
    EXPECT_TRUE(innerClosed);
    EXPECT_TRUE(outerClosed);
    EXPECT_GT(vi, vo);  // the sheet's normal is +z: the part below is the inner one
    EXPECT_GT(vo, 0);
    // The cut faces of the two parts coincide with opposite winding, so their contributions cancel
    // and the volumes add up to the whole.
    EXPECT_NEAR(vi + vo, whole, 1e-4 * whole);
    // Each part converts back to a linked mesh.
    std::unique_ptr<TriMesh, MeshDeleter> back(inner.toTriMesh());
    ASSERT_TRUE(back);
    // On a closed mesh each edge borders two triangles, hence 2E = 3T.
    EXPECT_EQ(2 * back->edgeCount, 3 * back->triangleCount);

    // No crossing: true, the targets stay empty.
    glmeshchecks::upload(apart, glmeshchecks::bentSheet(5, 40, 0, 4));
    GLMesh none1, none2;
    // A true result does not promise two parts; callers have to check the targets for emptiness.
    // This flat sheet lies at z = 40, far above the sphere.
    EXPECT_TRUE(sphere.cutByMesh(&apart, &none1, &none2));
    EXPECT_TRUE(none1.isEmpty());
    EXPECT_TRUE(none2.isEmpty());
}

TEST_F(GLMeshTest, CutOfAnOpenMeshFailsAndLeavesTheTargets)
{
    // A latitude-longitude sphere whose poles are repeated once per meridian: its fans do not
    // close.
    meshfixtures::Shape open;
    const int segments = 32, rings = 16;
    const double pi = std::acos(-1.0);
    for (int ring = 0; ring <= rings; ++ring)
        for (int segment = 0; segment < segments; ++segment) {
            const double theta = pi * ring / rings, phi = 2 * pi * segment / segments;
            open.vertices.insert(open.vertices.end(), {10 * std::sin(theta) * std::cos(phi),
                                                       10 * std::sin(theta) * std::sin(phi), 10 * std::cos(theta)});
        }
    // The modulo joins segment 32 to segment 0, so the seam is closed and only the poles stay
    // open.
    auto vertex = [segments](int ring, int segment) { return ring * segments + segment % segments; };
    for (int ring = 0; ring < rings; ++ring)
        for (int segment = 0; segment < segments; ++segment) {
            const int a = vertex(ring, segment), b = vertex(ring + 1, segment), c = vertex(ring + 1, segment + 1),
                      d = vertex(ring, segment + 1);
            // In the first ring a and d are both copies of the pole, so this triangle would have
            // no area; the same holds for b and c in the last ring.
            if (ring > 0)
                open.triangles.insert(open.triangles.end(), {a, b, d});
            if (ring < rings - 1)
                open.triangles.insert(open.triangles.end(), {d, b, c});
        }
    GLMesh mesh, sheet, inner, outer;
    glmeshchecks::upload(mesh, open);
    glmeshchecks::upload(sheet, glmeshchecks::bentSheet(20, 0.7, 0.02, 17));
    Quad q;
    // Fills one target first, because a failed cut must neither clear it nor leave part of a
    // result in it.
    inner.setData(q.vertices, 4, 24, 0, q.vertices, 24, 12, q.indices, 6, false);
    EXPECT_FALSE(mesh.cutByMesh(&sheet, &inner, &outer));
    EXPECT_EQ(inner.indexCount(), 6);
    EXPECT_TRUE(outer.isEmpty());
}
