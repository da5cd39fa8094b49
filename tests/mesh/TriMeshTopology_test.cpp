/*
 * Tests the links between triangles, edges and vertices of the kernel's mesh, which refer to each
 * other by index, through ring walks, edge searches, collapses, deletion, compaction and
 * smoothing. Shapes with few vertices have their exact numbering written out, while spheres are
 * checked by counts and by a helper that goes over the links of all kept elements. Rings are read
 * in two ways, with the iterator and with the collecting function, whose count is negative for an
 * open ring. Several tests compare with values copied, or a second mesh built, before the change,
 * since deletion and compaction alter the elements in place.
 */
#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace meshfixtures;

namespace {

struct Deleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using MeshPtr = std::unique_ptr<TriMesh, Deleter>;

// The closed shapes below use the default flags and the open ones pass 3. A shape that cannot be
// built gives a null pointer.
MeshPtr make(const Shape &s, int flags = 7)
{
    return MeshPtr(createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0,
                                   s.triangleCount(), nullptr, flags));
}

// The limit of 1000 ends the walk if damaged links make it go round for ever.
std::vector<int> iterateRing(const TriMesh *m, int v)
{
    VertexRingIterator it;
    std::vector<int> ring;
    for (int w = beginVertexRing(m, v, &it); w >= 0 && ring.size() < 1000; w = nextVertexRing(m, v, &it))
        ring.push_back(w);
    return ring;
}

// count keeps its sign for the caller, positive for a closed ring and negative for an open one;
// its absolute value is the number of vertices written. The room for 1024 covers the largest ring
// used here, 500.
std::vector<int> collected(const TriMesh *m, int v, int *count)
{
    std::vector<int> out(1024, -7);
    *count = collectVertexRing(m, v, out.data(), int(out.size()));
    out.resize(size_t(std::abs(*count)));
    return out;
}

// Every kept triangle is valid, names no deleted edge or neighbour, and every kept vertex's
// incident triangle is kept and uses it.
void expectConsistent(const TriMesh *m)
{
    for (int t = 0; t < m->triangleCount; ++t) {
        const TriMeshTriangle &tri = m->triangles[t];
        // The links of a deleted triangle are not looked at, as they may still name its old
        // surroundings.
        if (tri.flags & MeshDeleted)
            continue;
        EXPECT_TRUE(isMeshTriangleValid(m, t)) << t;
        for (int s = 0; s < 3; ++s) {
            if (tri.edges[s] >= 0) {
                EXPECT_FALSE(m->edges[tri.edges[s]].flags & MeshDeleted) << t;
            }
            if (tri.neighbours[s] >= 0) {
                EXPECT_FALSE(m->triangles[tri.neighbours[s]].flags & MeshDeleted) << t;
            }
            EXPECT_FALSE(m->vertices[tri.vertices[s]].flags & MeshDeleted) << t;
        }
    }
    for (int v = 0; v < m->vertexCount; ++v) {
        const int t = m->vertices[v].triangle;
        if ((m->vertices[v].flags & MeshDeleted) || t < 0)
            continue;
        // ASSERT leaves this helper before the next lines index the triangles with t; the calling
        // test carries on.
        ASSERT_LT(t, m->triangleCount);
        EXPECT_FALSE(m->triangles[t].flags & MeshDeleted) << v;
        EXPECT_GE(cornerOfVertex(m->triangles[t].vertices, v), 0) << v;
    }
}

// Adds the masked flag itself, so the sum is a count only as long as MeshDeleted has the value 1.
int deletedEdges(const TriMesh *m)
{
    int n = 0;
    for (int e = 0; e < m->edgeCount; ++e)
        n += m->edges[e].flags & MeshDeleted;
    return n;
}

// Triangular bipyramid: the equator vertices 0, 1, 2 share each other as ring vertices.
Shape bipyramid()
{
    return {{1, 0, 0, -0.5, 0.87, 0, -0.5, -0.87, 0, 0, 0, 1, 0, 0, -1},
            {3, 0, 1, 3, 1, 2, 3, 2, 0, 4, 1, 0, 4, 2, 1, 4, 0, 2}};
}

} // namespace

TEST(TriMeshTopology, InteriorAndBorderRings)
{
    MeshPtr oct = make(octahedron());
    int n;
    EXPECT_EQ(iterateRing(oct.get(), 4), (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(collected(oct.get(), 4, &n), (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(n, 4);

    // Open fan of three triangles around vertex 0.
    Shape fan{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, 1, 0}, {0, 1, 2, 0, 2, 3, 0, 3, 4}};
    MeshPtr m = make(fan, 3);
    ASSERT_TRUE(m);
    EXPECT_EQ(collected(m.get(), 0, &n), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(n, -4);
    std::vector<int> tris(8), verts(8), edges(8);
    // The count is that of the ring's vertices, here 4, while an open fan has one triangle fewer,
    // so only three entries of tris are compared.
    EXPECT_EQ(collectVertexRingTriangles(m.get(), 0, tris.data(), verts.data(), 8), -4);
    EXPECT_EQ(std::vector<int>(tris.begin(), tris.begin() + 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(collectVertexRingEdges(m.get(), 0, edges.data(), 8), -4);
    // For an open ring the first and last edges are the two borders: 0-1 from the first triangle
    // and 4-0 from the last.
    EXPECT_EQ(edges[0], m->triangles[0].edges[0]);
    EXPECT_EQ(edges[3], m->triangles[2].edges[2]);
    // The iterator from a border triangle runs border to border; from the other end it walks
    // forward first, then the rest beside the start.
    EXPECT_EQ(iterateRing(m.get(), 0), (std::vector<int>{3, 2, 1, 4}));
    // The walk starts at the vertex's stored triangle, so changing it alters the order but not the
    // vertices found.
    m->vertices[0].triangle = 0;
    EXPECT_EQ(iterateRing(m.get(), 0), (std::vector<int>{1, 2, 3, 4}));
    // A capacity too small is refused, never written past.
    std::vector<int> small(3, -9);
    // The array has three places but the capacity passed is 2, so the last one must keep its -9.
    EXPECT_EQ(collectVertexRing(m.get(), 0, small.data(), 2), MeshRingOverflow);
    EXPECT_EQ(small[2], -9);

    Shape single{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}};
    MeshPtr one = make(single, 3);
    EXPECT_EQ(iterateRing(one.get(), 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(collected(one.get(), 0, &n), (std::vector<int>{1, 2}));
    EXPECT_EQ(n, -2);
    // The new vertex gets index 3 and belongs to no triangle, so its ring is empty and the count
    // is 0, neither open nor closed.
    addMeshVertex(one.get(), 5, 5, 5);
    EXPECT_EQ(collected(one.get(), 3, &n).size(), 0u);
    EXPECT_EQ(n, 0);
}

TEST(TriMeshTopology, FindingEdges)
{
    MeshPtr oct = make(octahedron());
    for (int e = 0; e < oct->edgeCount; ++e) {
        const TriMeshEdge &edge = oct->edges[e];
        EXPECT_EQ(findMeshEdgeByRing(oct.get(), edge.a, edge.b), e);
        EXPECT_EQ(findMeshEdgeByRing(oct.get(), edge.b, edge.a), e);
    }
    // 5 is not in the ring 3 1 2 0 of vertex 4, so no edge joins them.
    EXPECT_EQ(findMeshEdgeByRing(oct.get(), 4, 5), -1);
    // The forward walk finds the edge where the second vertex follows the first.
    EXPECT_EQ(findMeshEdge(oct.get(), 4, 3), oct->triangles[3].edges[2]);
    EXPECT_EQ(findMeshEdge(oct.get(), 4, 5), -1);
}

TEST(TriMeshTopology, CollapseRefusedByTheLinkCheckAndDoneWithout)
{
    // Vertices 0 and 1 share three neighbours, 3 and 4 across the edge's two triangles and also 2,
    // though 0 1 2 is not a triangle. Collapsing the edge would lay two further triangles onto
    // each other, which the last argument, 1, asks the call to refuse.
    MeshPtr m = make(bipyramid());
    const int e = findMeshEdgeByRing(m.get(), 0, 1);
    ASSERT_GE(e, 0);
    EXPECT_FALSE(collapseMeshEdge(m.get(), e, 0, 1));
    EXPECT_EQ(countMeshTriangles(m.get()), 6);
    EXPECT_TRUE(collapseMeshEdge(m.get(), e, 0, 0));
    EXPECT_EQ(countMeshTriangles(m.get()), 4);

    // An open edge is refused.
    Shape fan{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}};
    MeshPtr open = make(fan, 3);
    EXPECT_FALSE(collapseMeshEdge(open.get(), open->triangles[0].edges[0], 0, 1));
}

TEST(TriMeshTopology, CollapsesOnAFineSphereKeepTheMeshValid)
{
    Shape s = uvSphere(10, 16, 24);
    MeshPtr m = make(s);
    ASSERT_TRUE(buildMeshOctree(m.get(), 0));
    // Edges beside triangle 0, in the middle band, and next to the south pole.
    const int picks[] = {m->triangles[0].edges[1], m->triangles[200].edges[0], m->triangles[m->triangleCount - 1].edges[2]};
    int triangles = countMeshTriangles(m.get());
    for (int e : picks) {
        // An earlier collapse may have removed this edge. It is passed over, so that triangles
        // falls only for collapses that took place.
        if (m->edges[e].flags & MeshDeleted)
            continue;
        // The ends and the midpoint are read first, because the collapse deletes the edge and
        // moves b, the vertex that is kept.
        const int a = m->edges[e].a, b = m->edges[e].b;
        double mid[3];
        for (int k = 0; k < 3; ++k)
            mid[k] = (m->vertices[a].position[k] + m->vertices[b].position[k]) / 2;
        const int deletedBefore = deletedEdges(m.get());
        ASSERT_TRUE(collapseMeshEdge(m.get(), e, b, 1)) << e;
        // A collapse inside the surface removes one vertex, two triangles and three edges: the
        // edge itself and one from each of the two triangles, whose other sides merge. Vertices -
        // edges + triangles stays the same, as -1 + 3 - 2 = 0.
        triangles -= 2;
        EXPECT_EQ(countMeshTriangles(m.get()), triangles);
        EXPECT_EQ(deletedEdges(m.get()), deletedBefore + 3);
        EXPECT_TRUE(m->vertices[a].flags & MeshDeleted);
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(m->vertices[b].position[k], mid[k]);
        expectConsistent(m.get());
    }
    // No leaf of the octree keeps a deleted triangle.
    OctreeTraversalFrame frames[OctreeMaxFrames];
    // The box reaches well beyond the sphere's radius of 10, so the walk visits every leaf.
    const double everything[6] = {-20, -20, -20, 20, 20, 20};
    int top = beginOctreeTraversal(m->triangleOctree, frames), k;
    while ((k = nextOctreeLeafInBox(frames, top, everything)) >= 0) {
        const OctreeLeafList *list = octreeFrameList(&frames[k]);
        for (int i = 0; i < list->count; ++i)
            EXPECT_FALSE(m->triangles[list->items[i]].flags & MeshDeleted) << list->items[i];
        // Drops the frame of the leaf just read, so that the next call goes on with the one below
        // it.
        top = k - 1;
    }
    EXPECT_EQ(k, -1);

    // Compacting everything leaves a valid closed mesh without deleted elements.
    ASSERT_TRUE(compactMeshVertices(m.get()));
    compactMeshEdges(m.get());
    compactMeshTriangles(m.get());
    EXPECT_EQ(m->triangleCount, triangles);
    // In a closed mesh each triangle has three sides and each edge two triangles, so twice the
    // edges equals three times the triangles.
    EXPECT_EQ(m->edgeCount * 2, m->triangleCount * 3);
    expectConsistent(m.get());
    for (int t = 0; t < m->triangleCount; ++t)
        for (int s2 = 0; s2 < 3; ++s2)
            EXPECT_GE(m->triangles[t].neighbours[s2], 0);
    for (int v = 0; v < m->vertexCount; ++v) {
        int n;
        collected(m.get(), v, &n);
        // A positive count means a closed ring, and a vertex inside a surface needs at least three
        // neighbours.
        EXPECT_GT(n, 2) << v;
    }
}

TEST(TriMeshTopology, PoleOfFiveHundredRingVerticesCollapses)
{
    Shape s = uvSphere(10, 8, 500);
    MeshPtr m = make(s);
    int n;
    collected(m.get(), 0, &n);
    EXPECT_EQ(n, 500);
    // Joins the pole to a vertex of its ring. The pole is kept, so the collapse has to handle all
    // 500 neighbours.
    const int e = findMeshEdgeByRing(m.get(), 0, 1);
    ASSERT_GE(e, 0);
    ASSERT_TRUE(collapseMeshEdge(m.get(), e, 0, 1));
    EXPECT_EQ(countMeshTriangles(m.get()), s.triangleCount() - 2);
    expectConsistent(m.get());
}

TEST(TriMeshTopology, TrackingListAndDeletion)
{
    MeshPtr m = make(uvSphere(1, 12, 14));
    for (int t = 0; t < MeshTrackingCapacity; ++t)
        ASSERT_TRUE(trackMeshTriangle(m.get(), t));
    // The list is full, so a further triangle is refused and the count stays.
    EXPECT_FALSE(trackMeshTriangle(m.get(), 128));
    EXPECT_EQ(m->trackCount, MeshTrackingCapacity);
    // The -1 is skipped, so only triangle 5 is deleted and the tracked count falls by one.
    const int del[] = {5, -1};
    deleteMeshTriangles(m.get(), del, 2);
    EXPECT_EQ(m->trackCount, MeshTrackingCapacity - 1);
    EXPECT_EQ(std::count(m->tracked, m->tracked + m->trackCount, 5), 0);
    EXPECT_EQ(m->tracked[4], 4);
    EXPECT_TRUE(m->triangles[5].flags & MeshDeleted);
    untrackMeshTriangle(m.get(), 0);
    EXPECT_EQ(m->trackCount, MeshTrackingCapacity - 2);
    // With a negative count tracking is off: the call still answers true but records nothing.
    m->trackCount = -1;  // tracking off
    EXPECT_TRUE(trackMeshTriangle(m.get(), 1));
    EXPECT_EQ(m->trackCount, -1);
}

TEST(TriMeshTopology, ReaddingALinkedTriangleRestoresTheMesh)
{
    Shape s = uvSphere(1, 6, 8);
    MeshPtr m = make(s);
    ASSERT_TRUE(buildMeshOctree(m.get(), 0));
    // Copied by value, as the deletion changes slot 7 and its corners, edges and neighbours are
    // needed to put the triangle back.
    const TriMeshTriangle old = m->triangles[7];
    const int del[] = {7};
    deleteMeshTriangles(m.get(), del, 1);
    ASSERT_TRUE(addLinkedMeshTriangle(m.get(), old.vertices, old.edges, old.neighbours));
    // The triangle is appended and does not return to slot 7. It is tracked as the latest entry,
    // and its three vertices now name it as their triangle.
    const int t = m->triangleCount - 1;
    EXPECT_EQ(m->tracked[m->trackCount - 1], t);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(m->vertices[old.vertices[k]].triangle, t);
    expectConsistent(m.get());
}

TEST(TriMeshTopology, CompactionAfterDeletingTriangleZeroRenumbersByOne)
{
    MeshPtr m = make(octahedron());
    // A second mesh of the same shape stands for the state before the deletion.
    MeshPtr before = make(octahedron());
    const int del[] = {0};
    deleteMeshTriangles(m.get(), del, 1);
    compactMeshTriangles(m.get());
    ASSERT_EQ(m->triangleCount, 7);
    // Maps an old triangle index to the new one: 5 becomes 4, while 0, the deleted triangle, and
    // -1, no triangle, both become -1.
    auto shifted = [](int i) { return i > 0 ? i - 1 : -1; };
    for (int t = 0; t < 7; ++t)
        for (int k = 0; k < 3; ++k) {
            // Only triangles were compacted, so vertex and edge numbers stay as they were and just
            // the references to triangles shift.
            EXPECT_EQ(m->triangles[t].vertices[k], before->triangles[t + 1].vertices[k]);
            EXPECT_EQ(m->triangles[t].neighbours[k], shifted(before->triangles[t + 1].neighbours[k]));
            EXPECT_EQ(m->triangles[t].edges[k], before->triangles[t + 1].edges[k]);
        }
    for (int e = 0; e < m->edgeCount; ++e)
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ(m->edges[e].triangles[s], shifted(before->edges[e].triangles[s]));
    for (int v = 0; v < m->vertexCount; ++v) {
        const int was = before->vertices[v].triangle;
        const int now = m->vertices[v].triangle;
        if (was > 0) {
            EXPECT_EQ(now, was - 1);
        } else {
            // The vertex named the deleted triangle 0, so it must have been given another one that
            // uses it.
            ASSERT_GE(now, 0);
            EXPECT_GE(cornerOfVertex(m->triangles[now].vertices, v), 0);
        }
    }
    // A ring walk from every vertex stays inside the arrays.
    for (int v = 0; v < m->vertexCount; ++v)
        EXPECT_LE(iterateRing(m.get(), v).size(), 5u);
}

TEST(TriMeshTopology, LargestComponentAndSmoothing)
{
    Shape two = octahedron();
    Shape small = tetrahedron();
    // The tetrahedron's vertices follow the octahedron's six, so its corner numbers go up by 6.
    // Moved by 5 along each axis, it shares no vertex with the octahedron and is the smaller
    // component.
    const int offset = two.vertexCount();
    for (double x : small.vertices)
        two.vertices.push_back(x + 5);
    for (int i : small.triangles)
        two.triangles.push_back(i + offset);
    MeshPtr m = make(two);
    ASSERT_TRUE(keepLargestComponent(m.get()));
    EXPECT_EQ(countMeshTriangles(m.get()), 8);
    EXPECT_EQ(countMeshVertices(m.get()), 6);
    // The search's working mark has to be cleared from every slot, those of deleted triangles
    // included.
    for (int t = 0; t < m->triangleCount; ++t)
        EXPECT_FALSE(m->triangles[t].flags & MeshTriangleVisited);

    MeshPtr oct = make(octahedron());
    smoothMeshVertices(oct.get());
    // Vertex 0 goes to the centre of its ring (2, 4, 3, 5); later vertices see it moved.
    EXPECT_NEAR(oct->vertices[0].position[0], 0.0, 1e-12);
    // Vertex 1 lies opposite vertex 0 and has the same ring, which is still in place when its turn
    // comes, so its x also averages to 0.
    EXPECT_NEAR(oct->vertices[1].position[0], 0.0, 1e-12);

    // Replacing a vertex walks both ways round an open fan.
    Shape fan{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, 1, 0, 0, 0, 1}, {0, 1, 2, 0, 2, 3, 0, 3, 4}};
    MeshPtr f = make(fan, 3);
    replaceMeshVertex(f.get(), 0, 5, 1);
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(f->triangles[t].vertices[0], 5);
    // An edge names vertices at both ends and as the corners opposite it, so the replaced vertex
    // has to vanish from all four fields.
    for (int e = 0; e < f->edgeCount; ++e) {
        EXPECT_NE(f->edges[e].a, 0);
        EXPECT_NE(f->edges[e].b, 0);
        EXPECT_NE(f->edges[e].opposite[0], 0);
        EXPECT_NE(f->edges[e].opposite[1], 0);
    }
    EXPECT_TRUE(f->vertices[0].flags & MeshDeleted);
    // Moving 5 onto 1 would lay the side 5-2 onto the existing edge 1-2.
    int exempt[4] = {-1, -1, -1, -1};
    EXPECT_FALSE(canCollapseWithoutFold(f.get(), 5, 1, 0, exempt));
    // Side 1 of triangle 0 is the edge 1-2 itself. Once it is listed as exempt, it no longer
    // counts as a fold and the same move is allowed.
    exempt[2] = f->triangles[0].edges[1];
    EXPECT_TRUE(canCollapseWithoutFold(f.get(), 5, 1, 0, exempt));
}
