/*
 * Checks the tetrahedral mesh kernel on meshes small enough to work out by hand, and its octree
 * against a brute force search. Most tests start from one pair of tetrahedra with a common face,
 * or from a copy of its arrays with a single index or vertex changed. They cover linking across
 * faces, the boundary with its flags and normals, the refusal of bad corners, and the growth of
 * block arrays. Meshes and octrees are held by unique pointers, while plain arrays handed out by
 * the kernel are released with std::free.
 */
#include "mesh/MeshKernel.h"
#include "mesh/TetMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

struct Deleter {
    void operator()(TetMesh *m) const { freeTetMesh(m); }
    void operator()(MeshOctree *o) const { freeOctree(o); }
};
using TetPtr = std::unique_ptr<TetMesh, Deleter>;
using OctreePtr = std::unique_ptr<MeshOctree, Deleter>;

// Two tetrahedra of positive volume sharing the face 1 2 3.
const std::vector<double> pairVertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
// Four vertex indices for each tetrahedron. The signed volumes, from the edges at the first
// corner, are 1/6 and 1/3.
const std::vector<int> pairTetrahedra = {0, 1, 2, 3, 1, 2, 3, 4};

TetPtr tetPair()
{
    return TetPtr(createTetMesh(pairVertices.data(), 0, 5, pairTetrahedra.data(), 2));
}

// Averages the positions of the n vertices listed in v, which serves a face with 3, a tetrahedron
// with 4 and the whole pair with 5. The indices are not checked, so each has to exist in the mesh.
void centroid(const TetMesh *m, const int *v, int n, double *out)
{
    out[0] = out[1] = out[2] = 0;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            out[k] += m->vertices[v[i]].position[k] / n;
}

TEST(TetMesh, TwoTetrahedraLinkThroughTheirSharedFace)
{
    TetPtr m = tetPair();
    ASSERT_TRUE(m);
    // These sizes do not follow from the five vertices and two tetrahedra passed in, so a change
    // of the kernel's defaults shows up here.
    EXPECT_EQ(m->vertexCapacity, 2000000);
    EXPECT_EQ(m->tetrahedronGrowth, 1000000);
    const Tetrahedron &a = m->tetrahedra[0], &b = m->tetrahedra[1];
    // Face 2 of the first is (1, 3, 2); face 0 of the second is (1, 2, 3).
    EXPECT_EQ(a.neighbours[2], 1);
    // The link is kept on both sides: each tetrahedron stores the other's index in the slot of its
    // own copy of the face.
    EXPECT_EQ(b.neighbours[0], 0);
    for (int f : {0, 1, 3})
        EXPECT_EQ(a.neighbours[f], -1) << f;
    for (int f : {1, 2, 3})
        EXPECT_EQ(b.neighbours[f], -1) << f;
    int face = -1;
    // The winding picks the tetrahedron. (2, 3, 1) is (1, 2, 3) rotated and finds the second,
    // while (3, 2, 1) is (1, 3, 2) rotated and finds the first. No tetrahedron has both 0 and 4,
    // so the last search answers -1.
    EXPECT_EQ(findTetByFace(m.get(), 2, 3, 1, &face), 1);
    EXPECT_EQ(face, 0);
    EXPECT_EQ(findTetByFace(m.get(), 3, 2, 1, &face), 0);
    EXPECT_EQ(face, 2);
    EXPECT_EQ(findTetByFace(m.get(), 0, 4, 1, &face), -1);
}

TEST(TetMesh, BoundaryFacesPointOutwardsWithFlaggedUnitNormalVertices)
{
    TetPtr m = tetPair();
    ASSERT_TRUE(m);
    int count = 0;
    int *faces = tetBoundaryFaces(m.get(), &count);
    ASSERT_TRUE(faces);
    // Two tetrahedra have eight faces; the shared one is counted in both and lies inside, which
    // leaves six.
    ASSERT_EQ(count, 6);
    double whole[3];
    const int all[5] = {0, 1, 2, 3, 4};
    centroid(m.get(), all, 5, whole);
    std::set<std::set<int>> seen;
    for (int i = 0; i < count; ++i) {
        const int *f = faces + 3 * i;
        seen.insert({f[0], f[1], f[2]});
        // Each face turns away from the tetrahedron it bounds.
        const int owner = (f[0] == 4 || f[1] == 4 || f[2] == 4) ? 1 : 0;
        // The one face of the second tetrahedron without vertex 4 is the shared one, which is not
        // on the boundary, so vertex 4 is enough to name the owner. The vector from the owner's
        // centroid to the face's centroid leads outwards, and a positive dot product with it shows
        // that the normal does too.
        double inner[3], middle[3], normal[3];
        centroid(m.get(), m->tetrahedra[owner].vertices, 4, inner);
        centroid(m.get(), f, 3, middle);
        triangleNormal(m->vertices[f[0]].position, m->vertices[f[1]].position, m->vertices[f[2]].position, normal);
        double outward = 0;
        for (int k = 0; k < 3; ++k)
            outward += normal[k] * (middle[k] - inner[k]);
        EXPECT_GT(outward, 0) << i;
    }
    std::free(faces);
    // The inner sets ignore the winding, so six entries mean six different faces with none listed
    // twice.
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen.count({1, 2, 3}), 0u);

    flagTetBoundary(m.get());
    computeTetVertexNormals(m.get());
    for (int t = 0; t < 2; ++t)
        EXPECT_EQ(m->tetrahedra[t].flags & TetBoundary, TetBoundary);
    for (int v = 0; v < 5; ++v) {
        EXPECT_EQ(m->vertices[v].flags & TetBoundary, TetBoundary) << v;
        const double *n = m->vertices[v].normal;
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 1e-12) << v;
        // The mean of the five vertices is (0.4, 0.4, 0.4), inside the pair, so each vertex normal
        // has to point away from it.
        double away[3];
        for (int k = 0; k < 3; ++k)
            away[k] = m->vertices[v].position[k] - whole[k];
        EXPECT_GT(n[0] * away[0] + n[1] * away[1] + n[2] * away[2], 0) << v;
    }
    clearTetFlags(m.get(), TetBoundary);
    EXPECT_EQ(m->tetrahedra[0].flags | m->tetrahedra[1].flags, 0);
}

TEST(TetMesh, CornersOutsideTheVerticesWriteNothing)
{
    // 5 is the first index past the five vertices, -1 lies below the range, and 1 << 30 is far
    // outside it. The value replaces the third corner of the second tetrahedron.
    for (int bad : {5, -1, 1 << 30}) {
        std::vector<int> tets = pairTetrahedra;
        tets[6] = bad;
        EXPECT_FALSE(createTetMesh(pairVertices.data(), 0, 5, tets.data(), 2)) << bad;
    }
    TetPtr m = tetPair();
    ASSERT_TRUE(m);
    const int outside[4] = {0, 1, 2, 5};
    // Corner 5 is refused while there are five vertices. The vertex added next gets that very
    // index, and then a tetrahedron may use it.
    EXPECT_EQ(addTetrahedron(m.get(), outside), -1);
    EXPECT_EQ(m->tetrahedronCount, 2);
    EXPECT_EQ(addTetVertex(m.get(), 2, 2, 2), 5);
    const int inside[4] = {1, 3, 2, 5};
    EXPECT_EQ(addTetrahedron(m.get(), inside), 2);
    // Its face 0 is (1, 3, 2), which already joins the first two tetrahedra, yet the new one is
    // expected to stay unlinked there.
    EXPECT_EQ(m->tetrahedra[2].neighbours[0], -1);
    EXPECT_EQ(m->vertices[5].tetrahedron, 2);
}

TEST(TetMesh, AFaceOfThreeTetrahedraFailsTheLinking)
{
    std::vector<double> v = pairVertices;
    v.insert(v.end(), {2, 2, 2});
    // Face 1 2 3 now belongs to three tetrahedra, but a tetrahedron has a single neighbour slot
    // for each face.
    const std::vector<int> tets = {0, 1, 2, 3, 1, 2, 3, 4, 1, 2, 3, 5};
    EXPECT_FALSE(createTetMesh(v.data(), 0, 6, tets.data(), 3));
}

TEST(TetMesh, GrowBlockArrayRoundsUpToTheStepAndZeroesTheNewPart)
{
    int capacity = 4;
    auto *a = static_cast<int *>(std::malloc(4 * sizeof(int)));
    for (int i = 0; i < 4; ++i)
        a[i] = 7;
    // 3 elements in use and 1 more fit the capacity of 4, so the same block comes back.
    EXPECT_EQ(growBlockArray(a, 3, sizeof(int), 4, &capacity, 1), a);
    EXPECT_EQ(capacity, 4);
    a = static_cast<int *>(growBlockArray(a, 3, sizeof(int), 4, &capacity, 6));
    ASSERT_TRUE(a);
    // 3 + 6 = 9 is rounded up to the next multiple of the step 4, which is 12. Element 3 lies past
    // the 3 in use but inside the old capacity, and is kept; the zeroes begin at the old capacity.
    EXPECT_EQ(capacity, 12);
    EXPECT_EQ(a[3], 7);
    for (int i = 4; i < 12; ++i)
        EXPECT_EQ(a[i], 0) << i;
    std::free(a);
}

// The octree of a cloud of small tetrahedra over their vertices or over themselves.
TEST(TetMesh, OctreeBoxWalksAnswerAsBruteForce)
{
    // The fixed seed repeats the same cloud and queries on each run with a given standard library.
    std::mt19937 rng(62);
    std::uniform_real_distribution<double> pos(0, 10), off(-0.3, 0.3);
    std::vector<double> v;
    std::vector<int> t;
    for (int i = 0; i < 600; ++i) {
        const double c[3] = {pos(rng), pos(rng), pos(rng)};
        for (int k = 0; k < 4; ++k) {
            for (int a = 0; a < 3; ++a)
                v.push_back(c[a] + off(rng));
            // Each tetrahedron has four vertices of its own. Corners stay within 0.3 of a centre
            // in 0 to 10, so they all lie inside the octree's bounds of -1 to 11.
            t.push_back(4 * i + k);
        }
    }
    TetPtr m(createTetMesh(v.data(), 0, int(v.size() / 3), t.data(), 600));
    ASSERT_TRUE(m);
    const double bounds[6] = {-1, -1, -1, 11, 11, 11};
    for (int mode : {OctreeVertices, OctreeTetrahedra}) {
        // The octree refers to the mesh and is declared inside the loop, so it is freed before the
        // mesh.
        OctreePtr octree(createOctree(m.get(), OctreeOwnerTetMesh, mode, 0, bounds));
        ASSERT_TRUE(octree);
        const int items = mode == OctreeVertices ? m->vertexCount : m->tetrahedronCount;
        std::vector<std::vector<double>> boxes(items, std::vector<double>(6));
        for (int i = 0; i < items; ++i) {
            ASSERT_TRUE(octreeItemBounds(octree.get(), i, boxes[i].data()));
            int depth = 0;
            // The insertion answers the root to use from then on, which has to be stored before
            // the next item goes in.
            MeshOctreeNode *root = insertOctreeItem(octree.get(), octree->root, bounds, boxes[i].data(), i, &depth);
            ASSERT_TRUE(root);
            octree->root = root;
        }
        EXPECT_EQ(octree->root->kind, OctreeInternal);
        EXPECT_FALSE(octreeItemBounds(octree.get(), items, boxes[0].data()));
        for (int q = 0; q < 20; ++q) {
            double lo[3] = {pos(rng), pos(rng), pos(rng)};
            const double query[6] = {lo[0], lo[1], lo[2], lo[0] + 2, lo[1] + 3, lo[2] + 1};
            std::set<int> expected, found;
            // Boxes that only touch count as meeting, since the comparisons are strict.
            const auto meets = [&query](const std::vector<double> &b) {
                for (int k = 0; k < 3; ++k)
                    if (b[k] > query[k + 3] || query[k] > b[k + 3])
                        return false;
                return true;
            };
            for (int i = 0; i < items; ++i)
                if (meets(boxes[i]))
                    expected.insert(i);
            OctreeTraversalFrame frames[OctreeMaxFrames];
            int top = beginOctreeTraversal(octree.get(), frames);
            // The leaf found is the frame at top. It has to be popped with --top before the next
            // call, or the walk would not move on, and top ends at -1 when nothing is left.
            while ((top = nextOctreeLeafInBox(frames, top, query)) >= 0) {
                const OctreeLeafList *list = octreeFrameList(&frames[top]);
                // A leaf in the query box can also hold items that do not meet it, so each is
                // tested again; the set absorbs an item that turns up in several leaves.
                for (int i = 0; i < list->count; ++i)
                    if (meets(boxes[list->items[i]]))
                        found.insert(list->items[i]);
                --top;
            }
            EXPECT_EQ(top, -1);
            EXPECT_EQ(found, expected) << "mode " << mode << " query " << q;
        }
    }
    // A triangle octree does not fit a tetrahedral owner, so there are no bounds to ask for.
    OctreePtr wrong(createOctree(m.get(), OctreeOwnerTetMesh, OctreeTriangles, 0, bounds));
    double box[6];
    EXPECT_FALSE(octreeItemBounds(wrong.get(), 0, box));
}

} // namespace
