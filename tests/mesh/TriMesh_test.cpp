/*
 * Builds small triangle meshes through the kernel's create and add functions and reads the struct
 * fields back directly. A mesh goes from index triples to neighbour links and then to an edge
 * list, and isMeshTriangleValid serves as the common consistency check after changes. Creation
 * with flags 7 refuses a surface with open or overused sides, while flags 3 accepts it, so the
 * tests with holes pass 3. Expected numbers follow from the shapes and the counts, so a change in
 * the growth rules shows up here.
 */
#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace meshfixtures;

namespace {

// A mesh has to go back through freeMesh rather than delete. The unique_ptr also releases it when
// a failed ASSERT leaves a test early.
struct MeshDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using MeshPtr = std::unique_ptr<TriMesh, MeshDeleter>;

// A refused mesh becomes an empty pointer, for which unique_ptr does not call the deleter. The
// default flags 7 demand a closed surface.
MeshPtr make(const Shape &s, int flags = 7)
{
    return MeshPtr(createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0,
                                   s.triangleCount(), nullptr, flags));
}

void expectAllValid(const TriMesh *m)
{
    for (int t = 0; t < m->triangleCount; ++t)
        EXPECT_TRUE(isMeshTriangleValid(m, t)) << "triangle " << t;
}

// Counts the sides without a neighbour, which a negative index marks, and leaves out deleted
// triangles. A closed mesh gives 0, a tetrahedron with one face removed gives 3.
int openSides(const TriMesh *m)
{
    int n = 0;
    for (int t = 0; t < m->triangleCount; ++t)
        if (!(m->triangles[t].flags & MeshDeleted))
            for (int s = 0; s < 3; ++s)
                n += m->triangles[t].neighbours[s] < 0;
    return n;
}

} // namespace

TEST(TriMesh, CapacitiesAndGrowthFollowTheCounts)
{
    // Capacity is the count plus a tenth, rounded down: 20001 + 2000 = 22001. Growth is half the
    // count but at least 10000, so 30000 gives 15000, and edges grow by one and a half times that,
    // 22500.
    struct Case {
        int count, capacity, growth;
    } cases[] = {{0, 0, 10000}, {10, 11, 10000}, {20001, 22001, 10000}, {30000, 33000, 15000}};
    for (const Case &c : cases) {
        std::vector<double> v(size_t(c.count) * 3, 0.5);
        std::vector<int> t(size_t(c.count) * 3, 0);
        MeshPtr m(createMeshUnlinked(v.data(), 0, c.count, t.data(), 0, c.count));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->vertexCapacity, c.capacity) << c.count;
        EXPECT_EQ(m->vertexGrowth, c.growth) << c.count;
        EXPECT_EQ(m->triangleCapacity, c.capacity) << c.count;
        EXPECT_EQ(m->triangleGrowth, c.growth) << c.count;
        EXPECT_EQ(m->edgeGrowth, c.growth * 3 / 2) << c.count;
        EXPECT_EQ(m->triangleOctreeDepth, 1);
        EXPECT_EQ(m->trackCount, 0);
    }
}

TEST(TriMesh, EmptyMeshGrowsEveryArrayOnFirstAppend)
{
    MeshPtr m(createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(m);
    EXPECT_EQ(addMeshVertex(m.get(), 0, 0, 0), 0);
    EXPECT_EQ(addMeshVertex(m.get(), 1, 0, 0), 1);
    EXPECT_EQ(addMeshVertex(m.get(), 0, 1, 0), 2);
    EXPECT_EQ(m->vertexCapacity, 10000);
    // Slot 5000 lies far beyond the three vertices in use, so this shows that growing prepares the
    // spare slots too, with -1 for no triangle.
    EXPECT_EQ(m->vertices[5000].triangle, -1);
    EXPECT_EQ(addMeshTriangle(m.get(), 0, 1, 2), 0);
    EXPECT_EQ(m->triangleCapacity, 10000);
    EXPECT_EQ(m->vertices[1].triangle, 0);
    ASSERT_TRUE(reserveMeshEdges(m.get(), 1));
    EXPECT_EQ(m->edgeCapacity, 10000);  // edges reserved at creation step by 10000
    // The next multiple of the step above count + n - 1, or 1.4 times the count.
    ASSERT_TRUE(reserveMeshVertices(m.get(), 25000));
    EXPECT_EQ(m->vertexCapacity, 30000);
    // Raising the count by hand fills the array without 30000 calls. One more vertex would need
    // 40000 by steps, but 1.4 * 30000 = 42000 is larger and wins.
    m->vertexCount = 30000;
    ASSERT_TRUE(reserveMeshVertices(m.get(), 1));
    EXPECT_EQ(m->vertexCapacity, 42000);
}

TEST(TriMesh, StrictAndLenientLinking)
{
    Shape tet = tetrahedron();
    MeshPtr closed = make(tet);
    ASSERT_TRUE(closed);
    EXPECT_EQ(openSides(closed.get()), 0);
    EXPECT_EQ(closed->edgeCount, 6);
    expectAllValid(closed.get());

    Shape open = tet;
    open.triangles.resize(9);  // without the last face
    EXPECT_FALSE(make(open, 7));
    MeshPtr lenient = make(open, 3);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(openSides(lenient.get()), 3);
    expectAllValid(lenient.get());

    // Three triangles on the side 0-1: the first partner in incidence order is linked.
    Shape fin{{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1},
              {0, 1, 2, 1, 0, 3, 1, 0, 4}};
    EXPECT_FALSE(make(fin, 7));
    MeshPtr nonManifold = make(fin, 3);
    ASSERT_TRUE(nonManifold);
    // Side 0 runs from 0 to 1 in triangle 0 and from 1 to 0 in the other two, so both could be its
    // partner. Triangle 1 is linked both ways and triangle 2 stays open.
    EXPECT_EQ(nonManifold->triangles[0].neighbours[0], 1);
    EXPECT_EQ(nonManifold->triangles[1].neighbours[0], 0);
    EXPECT_EQ(nonManifold->triangles[2].neighbours[0], -1);
    expectAllValid(nonManifold.get());
}

TEST(TriMesh, EdgesOfClosedMeshesHaveTwoTrianglesAndTwoOpposites)
{
    for (const Shape &s : {tetrahedron(), octahedron(), cube(), uvSphere(1, 8, 12)}) {
        MeshPtr m = make(s);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->edgeCount * 2, m->triangleCount * 3);
        for (int e = 0; e < m->edgeCount; ++e) {
            const TriMeshEdge &edge = m->edges[e];
            EXPECT_GE(edge.triangles[0], 0);
            EXPECT_GE(edge.triangles[1], 0);
            EXPECT_GE(edge.opposite[0], 0);
            EXPECT_GE(edge.opposite[1], 0);
            EXPECT_NE(edge.opposite[0], edge.opposite[1]);
        }
        expectAllValid(m.get());
    }
}

TEST(TriMesh, IncrementalBuildingMatchesOneCall)
{
    Shape s = uvSphere(2, 6, 9);
    MeshPtr whole = make(s);
    MeshPtr m(createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr));
    for (int i = 0; i < s.vertexCount(); ++i)
        addMeshVertex(m.get(), s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]);
    for (int t = 0; t < s.triangleCount(); ++t)
        addMeshTriangle(m.get(), s.triangles[3 * t], s.triangles[3 * t + 1], s.triangles[3 * t + 2]);
    // Done by hand, the order is to link the sides, make room and then build the edges. In a
    // closed mesh two triangles share each edge, so triangleCount * 3 / 2 is the exact number to
    // reserve.
    ASSERT_TRUE(linkMeshTriangles(m.get(), 0));
    ASSERT_TRUE(reserveMeshEdges(m.get(), m->triangleCount * 3 / 2));
    ASSERT_TRUE(buildMeshEdges(m.get()));
    ASSERT_EQ(m->edgeCount, whole->edgeCount);
    for (int t = 0; t < m->triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(m->triangles[t].neighbours[k], whole->triangles[t].neighbours[k]);
            EXPECT_EQ(m->triangles[t].edges[k], whole->triangles[t].edges[k]);
        }
    expectAllValid(m.get());
    // Relinking invalidates the edges until they are built again.
    ASSERT_TRUE(rebuildMeshEdges(m.get()));
    EXPECT_EQ(m->edgeCount, whole->edgeCount);
    expectAllValid(m.get());
}

TEST(TriMesh, NormalsSkipDegenerateAndDeletedTriangles)
{
    // Triangle 0 is flat in z = 0; triangle 1 is degenerate (collinear), using vertex 3 only.
    const double v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 5, 5, 5};
    const int t[] = {0, 1, 2, 0, 1, 3, -1, 4, 1};
    MeshPtr m(createMeshUnlinked(v, 0, 5, t, 0, 3));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->triangles[2].flags, MeshDeleted);
    EXPECT_EQ(m->triangles[2].vertices[1], -1);
    computeMeshNormals(m.get());
    for (int i : {0, 1, 2}) {
        EXPECT_DOUBLE_EQ(m->vertices[i].normal[2], 1.0) << i;
        EXPECT_DOUBLE_EQ(m->vertices[i].normal[0], 0.0) << i;
    }
    // Vertex 3 is used by the degenerate triangle alone and vertex 4 by the deleted one, so there
    // is nothing to sum. The normal has to stay zero, where dividing by its length would give NaN.
    for (int i : {3, 4})
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(m->vertices[i].normal[k], 0.0) << i;
    computeMeshNormalsWeighted(m.get());
    EXPECT_DOUBLE_EQ(m->vertices[0].normal[2], 1.0);
    EXPECT_EQ(m->vertices[3].normal[0], 0.0);
    EXPECT_EQ(countMeshTriangles(m.get()), 2);

    double n[3];
    const double a[] = {0, 0, 0}, b[] = {1, 1, 1}, c[] = {2, 2, 2};
    triangleNormal(a, b, c, n);
    EXPECT_EQ(n[0], 0.0);
    const float fa[] = {0, 0, 0}, fb[] = {2, 0, 0}, fc[] = {0, 3, 0};
    float fn[3];
    EXPECT_FLOAT_EQ(triangleNormalF(fa, fb, fc, fn), 6.0f);
    EXPECT_FLOAT_EQ(fn[2], 1.0f);
}

TEST(TriMesh, BoundsWidenByATenthPercentAndFlatAxesStayFlat)
{
    const double v[] = {0, 0, 0, 10, 0, 0, 0, 20, 0};
    const int t[] = {0, 1, 2};
    MeshPtr m(createMeshUnlinked(v, 0, 3, t, 0, 1));
    computeMeshBounds(m.get());
    // Each side moves out by 0.001 of the extent on its axis, 0.01 for 10 and 0.02 for 20. The z
    // extent is 0 and adds nothing.
    const double expected[] = {-0.01, -0.02, 0, 10.01, 20.02, 0};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(m->bounds[k], expected[k], 1e-12) << k;
    MeshPtr empty(createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr));
    computeMeshBounds(empty.get());
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(empty->bounds[k], 0.0);
}

TEST(TriMesh, OutOfRangeIndicesNeverReachTheArrays)
{
    // Index 7 in a 4-vertex mesh is stored like a negative one: deleted, vertices -1.
    Shape tet = tetrahedron();
    tet.triangles[4] = 7;
    MeshPtr m = make(tet, 3);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->triangles[1].flags, MeshDeleted);
    EXPECT_EQ(m->triangles[1].vertices[0], -1);
    EXPECT_EQ(countMeshTriangles(m.get()), 3);
    EXPECT_EQ(openSides(m.get()), 3);
    expectAllValid(m.get());

    const int before = m->triangleCount;
    EXPECT_EQ(addMeshTriangle(m.get(), -1, 0, 1), -1);
    EXPECT_EQ(addMeshTriangle(m.get(), 0, 1, 4), -1);
    EXPECT_EQ(m->triangleCount, before);
    EXPECT_FALSE(setMeshTriangle(m.get(), 0, 0, 1, 99));
    EXPECT_EQ(addMeshEdge(m.get(), 50, -1, 0, 1), -1);
    expectAllValid(m.get());
}

TEST(TriMesh, FlagsCountsAndSmallHelpers)
{
    MeshPtr m = make(octahedron());
    // Index 99 is beyond the 8 triangles and is skipped without failing the call, so 6 remain. The
    // second call passes a length of 1 and revives triangle 1 alone.
    const int del[] = {1, 3, 99};
    EXPECT_TRUE(setTrianglesDeleted(m.get(), del, 3, 1));
    EXPECT_EQ(countMeshTriangles(m.get()), 6);
    EXPECT_TRUE(setTrianglesDeleted(m.get(), del, 1, 0));
    EXPECT_EQ(countMeshTriangles(m.get()), 7);
    m->triangles[0].flags |= MeshCollected;
    // The result is the number of triangles gone through, not of flags cleared: the test set one
    // flag and gets 8.
    EXPECT_EQ(clearTriangleFlags(m.get(), MeshCollected), 8);
    EXPECT_EQ(m->triangles[0].flags, 0);
    const int vdel[] = {2};
    flagVerticesDeleted(m.get(), vdel, 1);
    EXPECT_EQ(countMeshVertices(m.get()), 5);
    const int edel[] = {0, 1};
    setEdgesDeleted(m.get(), edel, 2, 1);
    EXPECT_EQ(m->edges[1].flags, MeshDeleted);

    const int triple[] = {4, 7, 4};
    // Vertex 4 sits at corners 0 and 2, and the later corner is the answer.
    EXPECT_EQ(cornerOfVertex(triple, 4), 2);
    EXPECT_EQ(cornerOfVertex(triple, 7), 1);
    EXPECT_EQ(cornerOfVertex(triple, 5), -1);
    // An index is valid from 0 up to but not including the limit, or as -1. Real indices may not
    // repeat within a triple, while -1 may, and -2 is refused.
    struct {
        int t[3];
        int limit;
        bool valid;
    } triples[] = {{{0, 1, 2}, 3, true}, {{-1, -1, -1}, 3, true}, {{0, 1, 3}, 3, false},
                   {{0, -2, 1}, 3, false}, {{1, 0, 1}, 3, false}, {{-1, 2, -1}, 3, true}};
    for (const auto &c : triples)
        EXPECT_EQ(isIndexTripleValid(c.t, c.limit), c.valid) << c.t[0] << c.t[1] << c.t[2];

    // Vertex 2 lies 1e-6 from vertex 0, and vertex 3 lies on vertex 1. The later one of each pair
    // gets the mark 77 in its triangle field, so 2 are flagged and vertex 1 keeps -1.
    const double v[] = {0, 0, 0, 1, 0, 0, 0, 0, 1e-6, 1, 0, 0};
    MeshPtr dup(createMeshUnlinked(v, 0, 4, nullptr, 0, 0));
    EXPECT_EQ(flagCoincidentVertices(dup.get(), 77), 2);
    EXPECT_EQ(dup->vertices[2].triangle, 77);
    EXPECT_EQ(dup->vertices[3].triangle, 77);
    EXPECT_EQ(dup->vertices[1].triangle, -1);
    setVertexFlags(dup.get(), 0x40);
    EXPECT_EQ(dup->vertices[3].flags, 0x40);
}

TEST(TriMesh, ExplicitEdgesAndSpareRoomAndShrinking)
{
    const double v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    // The triangles share the side between vertices 1 and 2, which is side 1 of the first and side
    // 0 of the second. The edge added below has to link these two sides, with vertices 0 and 3
    // opposite it.
    const int t[] = {0, 1, 2, 2, 1, 3};
    MeshPtr m(createMeshUnlinked(v, 0, 4, t, 0, 2));
    const int e = addMeshEdge(m.get(), 0, 1, 1, 2);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(m->triangles[0].neighbours[1], 1);
    EXPECT_EQ(m->triangles[1].neighbours[0], 0);
    EXPECT_EQ(m->triangles[1].edges[0], 0);
    EXPECT_EQ(m->edges[0].opposite[0], 0);
    EXPECT_EQ(m->edges[0].opposite[1], 3);
    EXPECT_TRUE(buildMeshEdges(m.get()));
    EXPECT_EQ(m->edgeCount, 5);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(isMeshTriangleValid(m.get(), i));
    EXPECT_TRUE(setMeshEdge(m.get(), 0, 0, 1, 1, 2));
    EXPECT_TRUE(isMeshTriangleValid(m.get(), 0));

    // The spare int per slot sits behind the last slot and survives growth untouched by the
    // elements.
    int *room = meshTriangleScratch(m.get());
    for (int i = 0; i < m->triangleCapacity; ++i)
        room[i] = i;
    EXPECT_EQ(m->triangles[1].vertices[2], 3);
    EXPECT_TRUE(setMeshVertex(m.get(), 9, 4, 4, 4));
    EXPECT_EQ(m->vertexCount, 10);
    EXPECT_EQ(m->vertices[9].position[0], 4);
    shrinkMesh(m.get());
    EXPECT_EQ(m->vertexCapacity, 10);
    EXPECT_EQ(m->triangleCapacity, 2);
    EXPECT_EQ(m->edgeCapacity, 5);
    // Shrinking left no spare slot, so this append has to grow the array again, and vertex 9 must
    // survive that.
    EXPECT_EQ(addMeshVertex(m.get(), 1, 2, 3), 10);
    EXPECT_EQ(m->vertices[9].position[2], 4);
}
