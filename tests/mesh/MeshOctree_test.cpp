/*
 * Exercises the octree that holds a mesh's triangles: how leaves split, collapse and stop
 * splitting, how triangles around a crowded vertex are kept aside, and what the ray, plane, box
 * and sphere walks return. Trees come from a bulk build, from inserting triangles one at a time,
 * or from nodes wired up by hand. The walks run through one helper that drives the begin/next
 * protocol and gathers the items of the returned leaves, while two recursive helpers read the node
 * structure directly. Random input uses fixed seeds, so a failing case can be repeated. Walk
 * results are compared with brute-force tests over the triangles or with counts worked out from
 * the geometry.
 */
#include "mesh/MeshKernel.h"
#include "tests/mesh/TriMeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace meshfixtures;

namespace {

// A soup of small triangles, each with vertices of its own.
TriMeshPtr soup(int count, unsigned seed, double size = 0.05)
{
    std::mt19937 rng(seed);
    // Corners are offset from a centre in the unit cube, so a triangle's box is at most 2 * size
    // wide and may stick out of the cube by up to size.
    std::uniform_real_distribution<double> pos(0, 1), off(-size, size);
    std::vector<double> v;
    std::vector<int> t;
    for (int i = 0; i < count; ++i) {
        // A braced list is evaluated left to right, so the order of the random draws is fixed.
        const double c[3] = {pos(rng), pos(rng), pos(rng)};
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 3; ++a)
                v.push_back(c[a] + off(rng));
            // Triangle i owns vertices 3i to 3i + 2, for example 6, 7 and 8 for i = 2. With no
            // shared vertices, no vertex collects enough triangles to be treated as high valence.
            t.push_back(3 * i + k);
        }
    }
    return TriMeshPtr(createMeshUnlinked(v.data(), 0, int(v.size() / 3), t.data(), 0, count));
}

// Every item of every leaf that a walk returns; an overflow is reported as such.
std::multiset<int> walkItems(const MeshOctree *octree, const std::function<int(OctreeTraversalFrame *, int)> &next,
                             int *leaves = nullptr, bool *overflow = nullptr)
{
    // The frames are the walk's whole stack and live here, so the tree is not changed by being
    // walked.
    OctreeTraversalFrame frames[OctreeMaxFrames];
    std::multiset<int> items;
    int top = beginOctreeTraversal(octree, frames);
    int k;
    int count = 0;
    // A result of zero or more is the index of the frame holding the next leaf. Negative results
    // end the loop: -1 means the walk is complete, OctreeWalkOverflow that it ran out of frames.
    while ((k = next(frames, top)) >= 0) {
        // The list must be read before the next call, which may reuse this frame for another node.
        const OctreeLeafList *list = octreeFrameList(&frames[k]);
        for (int i = 0; i < list->count; ++i)
            items.insert(list->items[i]);
        ++count;
        // Continuing from k - 1 drops the leaf just read and keeps the frames below it, which
        // still wait. Passing k again would offer the same leaf once more.
        top = k - 1;
    }
    if (leaves)
        *leaves = count;
    // A caller that passes no overflow pointer expects a complete walk, so anything but -1 fails
    // the test there instead of quietly returning a partial set.
    if (overflow)
        *overflow = k == OctreeWalkOverflow;
    else
        EXPECT_EQ(k, -1);
    return items;
}

// A triangle that reaches into several leaves is returned once per leaf; tests that care about
// which triangles were found, not how often, fold the duplicates here.
std::set<int> distinct(const std::multiset<int> &m) { return {m.begin(), m.end()}; }

// Counts how often an item is listed below a node by visiting all eight children, without any
// pruning by position. It therefore also finds entries in leaves where a walk would not look. A
// null node is an empty octant and counts zero.
int countLeafEntries(const MeshOctreeNode *node, int item)
{
    if (!node)
        return 0;
    if (node->kind == OctreeLeaf) {
        // The node's kind decides what its untyped pointer means: an item list for a leaf, an
        // array of eight child pointers for an internal node. Reading it without checking the kind
        // would misinterpret the memory.
        const auto *list = static_cast<const OctreeLeafList *>(node->pointer);
        int n = 0;
        for (int i = 0; i < list->count; ++i)
            n += list->items[i] == item;
        return n;
    }
    int n = 0;
    auto *children = static_cast<MeshOctreeNode *const *>(node->pointer);
    for (int c = 0; c < 8; ++c)
        n += countLeafEntries(children[c], item);
    return n;
}

// A triangle of three own vertices with the given box corners.
void addBoxTriangle(TriMesh *m, const double *lo, const double *hi)
{
    // Together the three corners touch lo and hi on all axes, so the triangle's bounds are exactly
    // the given box: a gives the low corner, b the high x and z, c the high y.
    const int a = addMeshVertex(m, lo[0], lo[1], lo[2]);
    const int b = addMeshVertex(m, hi[0], lo[1], hi[2]);
    const int c = addMeshVertex(m, lo[0], hi[1], hi[2]);
    addMeshTriangle(m, a, b, c);
}

} // namespace

// Inserts 40 triangles that must fit in a single root leaf, then one more that forces a split at
// the centre (4, 4, 4). Triangles touching a mid plane must afterwards be listed on both sides of
// it.
TEST(MeshOctree, LeavesSplitOnThe41stItemAndStraddlersReachBothHalves)
{
    TriMeshPtr m(createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr));
    const double bounds[6] = {0, 0, 0, 8, 8, 8};
    m->triangleOctree = createOctree(m.get(), OctreeOwnerTriMesh, OctreeTriangles, 0, bounds);
    ASSERT_TRUE(m->triangleOctree);
    std::mt19937 rng(5);
    // Low corners stay below 7 and boxes are 0.5 wide, so everything lies inside the bounds of 0
    // to 8.
    std::uniform_real_distribution<double> pos(0.5, 7);
    for (int i = 0; i < 40; ++i) {
        const double lo[3] = {pos(rng), pos(rng), pos(rng)};
        const double hi[3] = {lo[0] + 0.5, lo[1] + 0.5, lo[2] + 0.5};
        addBoxTriangle(m.get(), lo, hi);
        // The mesh starts empty, so the triangle just added has index i. It must exist in the mesh
        // before the tree can take it.
        ASSERT_TRUE(insertMeshTriangleOctree(m.get(), i));
    }
    ASSERT_EQ(m->triangleOctree->root->kind, OctreeLeaf);
    EXPECT_EQ(static_cast<OctreeLeafList *>(m->triangleOctree->root->pointer)->count, 40);
    EXPECT_EQ(m->triangleOctreeDepth, 1);
    // The 41st lies in the plane x = 4 and straddles y = 4: four leaves on both sides.
    const double lo[3] = {4, 3, 1}, hi[3] = {4, 5, 2};
    addBoxTriangle(m.get(), lo, hi);
    ASSERT_TRUE(insertMeshTriangleOctree(m.get(), 40));
    const MeshOctreeNode *root = m->triangleOctree->root;
    ASSERT_EQ(root->kind, OctreeInternal);
    EXPECT_EQ(m->triangleOctreeDepth, 2);
    // The box has x = 4 exactly, y from 3 to 5 and z from 1 to 2, so it reaches 2 * 2 * 1 = 4
    // octants.
    EXPECT_EQ(countLeafEntries(root, 40), 4);
    for (int i = 0; i < 40; ++i) {
        double box[6];
        meshTriangleBounds(m.get(), i, box);
        // Each axis on which the box touches or crosses 4 doubles the number of octants reached. A
        // box from (3.8, 1, 1) to (4.3, 1.5, 1.5) gives 2 * 1 * 1 = 2. The comparisons include
        // equality because a touching box belongs to both halves.
        int reach = 1;
        for (int k = 0; k < 3; ++k)
            reach *= (box[k] <= 4 && box[k + 3] >= 4) ? 2 : 1;
        EXPECT_EQ(countLeafEntries(root, i), reach) << i;
    }
}

// Puts 40 triangles in one octant and a 41st in the opposite one, then removes the odd one. The
// emptied leaf must go and the remaining leaf must become the root again, rather than stay under
// an internal node with one child.
TEST(MeshOctree, RemovalFreesEmptyLeavesAndCollapsesToTheLastLeaf)
{
    TriMeshPtr m(createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr));
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    m->triangleOctree = createOctree(m.get(), OctreeOwnerTriMesh, OctreeTriangles, 16, bounds);
    for (int i = 0; i < 40; ++i) {
        // The last of these boxes ends at x = 3.9 + 0.5 = 4.4, short of the mid plane at 5, so all
        // 40 share the lowest octant and fill one leaf.
        const double lo[3] = {0.1 * i, 1, 1}, hi[3] = {0.1 * i + 0.5, 2, 2};
        addBoxTriangle(m.get(), lo, hi);
        ASSERT_TRUE(insertMeshTriangleOctree(m.get(), i));
    }
    const double lo[3] = {7, 7, 7}, hi[3] = {8, 8, 8};
    addBoxTriangle(m.get(), lo, hi);
    ASSERT_TRUE(insertMeshTriangleOctree(m.get(), 40));
    ASSERT_EQ(m->triangleOctree->root->kind, OctreeInternal);
    removeMeshTriangleOctree(m.get(), 40);
    const MeshOctreeNode *root = m->triangleOctree->root;
    ASSERT_EQ(root->kind, OctreeLeaf);
    EXPECT_EQ(static_cast<OctreeLeafList *>(root->pointer)->count, 40);
    // The collapse gives back nodes and a child array; they show up on the free lists of their
    // pools.
    EXPECT_NE(m->triangleOctree->nodePool.freeList, nullptr);
    EXPECT_NE(m->triangleOctree->childPool.freeList, nullptr);
    for (int i = 0; i < 40; ++i)
        removeMeshTriangleOctree(m.get(), i);
    // Once its last item is gone the tree has no root at all, so code that reads the root must
    // allow for null.
    EXPECT_EQ(m->triangleOctree->root, nullptr);
    // Released elements are used again.
    ASSERT_TRUE(insertMeshTriangleOctree(m.get(), 3));
    // Removal took triangle 3 out of the tree but not out of the mesh, so it can be inserted again
    // without being recreated.
    EXPECT_EQ(countLeafEntries(m->triangleOctree->root, 3), 1);
}

// Forty triangles around one centre vertex would crowd any cell containing it, however small. They
// are flagged MeshHighValence and kept outside the nodes, which leaves the root null, and the
// walks must still report them.
TEST(MeshOctree, FanOfFortyStaysOutOfTheTreeAndEveryWalkReturnsIt)
{
    Shape fan;
    fan.vertices = {0, 0, 0};
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 40; ++i)
        fan.vertices.insert(fan.vertices.end(), {std::cos(2 * pi * i / 40), std::sin(2 * pi * i / 40), 0.1 * (i % 2)});
    // The modulo closes the ring: the last triangle, i = 39, uses rim vertices 40 and 1.
    for (int i = 0; i < 40; ++i)
        fan.triangles.insert(fan.triangles.end(), {0, 1 + i, 1 + (i + 1) % 40});
    TriMeshPtr m(createMeshFlags(fan.vertices.data(), 0, fan.vertexCount(), fan.triangles.data(), 0, 40, nullptr, 3));
    ASSERT_TRUE(m);
    ASSERT_TRUE(buildMeshOctree(m.get(), 0));
    for (int t = 0; t < 40; ++t)
        EXPECT_TRUE(m->triangles[t].flags & MeshHighValence);
    EXPECT_TRUE(m->vertices[0].flags & MeshHighValence);
    EXPECT_EQ(m->triangleOctree->root, nullptr);
    const MeshOctree *o = m->triangleOctree;
    // The sphere around far, with radius 1, is nowhere near the fan, yet its walk must return all
    // 40: triangles outside the tree are handed out without a position test of their own. The ray
    // from start to end stops at z = 4, above the fan, so it qualifies for class 1 but would not
    // for class 2.
    const double far[3] = {50, 50, 50}, farther[3] = {60, 50, 50}, start[3] = {0, 0, 5}, end[3] = {0, 0, 4};
    std::vector<std::function<int(OctreeTraversalFrame *, int)>> walks = {
        [&](OctreeTraversalFrame *f, int top) { return nextOctreeLeafOnRay(f, top, start, end, 1); },
        [&](OctreeTraversalFrame *f, int top) { return nextOctreeLeafOnPlane(f, top, 0, 0, 1, 0.05); },
        [&](OctreeTraversalFrame *f, int top) { return nextOctreeLeafInBox(f, top, o->bounds); },
        [&](OctreeTraversalFrame *f, int top) { return nextOctreeLeafInSphere(f, top, far, 1); },
    };
    for (auto &walk : walks)
        EXPECT_EQ(walkItems(o, walk).size(), 40u);
    // A ray whose line misses the bounds ends at once.
    EXPECT_TRUE(walkItems(o, [&](OctreeTraversalFrame *f, int top) {
                    return nextOctreeLeafOnRay(f, top, far, farther, 0);
                }).empty());
}

// Checks the four ray classes: -1 when the whole line misses the box, 0 when the box lies behind
// the start, 1 when it lies beyond the end, 2 when the segment itself meets it. With the start at
// parameter 0 and the end at 1, the first case enters at (0 + 1) / 0.5 = 2, past the end, hence
// class 1.
TEST(MeshOctree, RayClassesOfABox)
{
    const double box[6] = {0, 0, 0, 1, 1, 1};
    struct Case {
        double start[3], end[3];
        int expected;
    } cases[] = {
        {{-1, 0.5, 0.5}, {-0.5, 0.5, 0.5}, 1},  // ends before the box
        {{2, 0.5, 0.5}, {3, 0.5, 0.5}, 0},      // box behind the start
        {{-1, 2, 0.5}, {0, 2, 0.5}, -1},        // parallel to y outside the slab
        {{-1, 0.5, 0.5}, {2, 0.5, 0.5}, 2},
        {{0.5, 0, 0.5}, {1.5, 0, 0.5}, 2},      // starts on the face y = 0, parallel to it
        {{0, 0, -1}, {0, 0, 2}, 2},             // along an edge of the box
        {{-1, -1, 0.5}, {2, 2, 0.5}, 2},
        {{-1, 1, 0.5}, {0, 2, 0.5}, -1},        // touches only the corner line
    };
    for (const Case &c : cases) {
        double inv[3];
        // An axis without movement gives 1.0 / 0, an infinity. For a start lying on a face, as
        // with y = 0, the usual slab product is then 0 * infinity, which is NaN, so the classifier
        // has to cope with such rays.
        for (int k = 0; k < 3; ++k)
            inv[k] = 1.0 / (c.end[k] - c.start[k]);
        double entry, exit;
        EXPECT_EQ(classifyRayBox(box, c.start, inv, &entry, &exit), c.expected)
            << c.start[0] << "," << c.start[1] << "," << c.start[2];
    }
}

// Compares six walks with a brute-force test of each triangle's bounds. The check runs one way: a
// triangle whose box passes must be found, but others may come along because walks return whole
// leaves.
TEST(MeshOctree, WalksFindEveryTriangleThatPassesTheirTest)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        TriMeshPtr m = soup(3000, seed, seed == 3 ? 0.06 : 0.02);
        ASSERT_TRUE(buildMeshOctree(m.get(), 0));
        const MeshOctree *o = m->triangleOctree;
        ASSERT_EQ(o->root->kind, OctreeInternal);
        std::mt19937 rng(seed * 77);
        // Query points may fall up to 0.2 outside the unit cube, so some rays and spheres start
        // beyond the triangles.
        std::uniform_real_distribution<double> u(-0.2, 1.2);
        for (int q = 0; q < 20; ++q) {
            const double p0[3] = {u(rng), u(rng), u(rng)}, p1[3] = {u(rng), u(rng), u(rng)};
            double inv[3];
            for (int k = 0; k < 3; ++k)
                inv[k] = 1.0 / (p1[k] - p0[k]);
            // The plane is perpendicular to the segment and passes through p0, as d is the
            // normal's dot product with p0.
            const double n[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const double d = n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2];
            double qbox[6];
            for (int k = 0; k < 3; ++k) {
                // Maps the range -0.2 to 1.2 onto 0.15 to 0.85, which keeps the 0.1 wide query box
                // inside the unit cube.
                qbox[k] = std::min(p0[k], p1[k]) * 0.5 + 0.25;
                qbox[k + 3] = qbox[k] + 0.1;
            }
            const double radius = 0.15;
            struct Walk {
                std::function<int(OctreeTraversalFrame *, int)> next;
                std::function<bool(const double *)> passes;
            };
            std::vector<Walk> walks;
            // Higher classes are stricter, so the test accepts anything from cls upwards: 0 takes
            // the whole line, 1 the part from the start onwards, 2 the segment. The lambdas copy
            // cls, since a reference to the loop variable would dangle when they run later.
            for (int cls : {0, 1, 2})
                walks.push_back({[=](OctreeTraversalFrame *f, int top) { return nextOctreeLeafOnRay(f, top, p0, p1, cls); },
                                 [=](const double *b) {
                                     double e, x;
                                     return classifyRayBox(b, p0, inv, &e, &x) >= cls;
                                 }});
            walks.push_back({[=](OctreeTraversalFrame *f, int top) { return nextOctreeLeafOnPlane(f, top, n[0], n[1], n[2], d); },
                             [=](const double *b) {
                                 bool neg = false, pos = false;
                                 // The bits of k choose one of the box's eight corners: 4 for high
                                 // x, 2 for high y, 1 for high z. For k = 5 that is b[3], b[1],
                                 // b[5]. A corner exactly on the plane counts for both sides, so a
                                 // box that merely touches it passes.
                                 for (int k = 0; k < 8; ++k) {
                                     const double v = n[0] * b[k & 4 ? 3 : 0] + n[1] * b[k & 2 ? 4 : 1] +
                                                      n[2] * b[k & 1 ? 5 : 2] - d;
                                     neg |= v <= 0;
                                     pos |= v >= 0;
                                 }
                                 return neg && pos;
                             }});
            walks.push_back({[=](OctreeTraversalFrame *f, int top) { return nextOctreeLeafInBox(f, top, qbox); },
                             [=](const double *b) {
                                 for (int k = 0; k < 3; ++k)
                                     if (b[k] > qbox[k + 3] || b[k + 3] < qbox[k])
                                         return false;
                                 return true;
                             }});
            walks.push_back({[=](OctreeTraversalFrame *f, int top) { return nextOctreeLeafInSphere(f, top, p0, radius); },
                             [=](const double *b) {
                                 double sq = 0;
                                 for (int k = 0; k < 3; ++k) {
                                     // The distance from the centre to the box along one axis is
                                     // zero while the centre lies between the faces, otherwise the
                                     // gap to the nearer face.
                                     const double e = std::max({b[k] - p0[k], 0.0, p0[k] - b[k + 3]});
                                     sq += e * e;
                                 }
                                 return sq <= radius * radius;
                             }});
            for (size_t w = 0; w < walks.size(); ++w) {
                const std::set<int> found = distinct(walkItems(o, walks[w].next));
                int expected = 0;
                for (int t = 0; t < m->triangleCount; ++t) {
                    double b[6];
                    meshTriangleBounds(m.get(), t, b);
                    if (walks[w].passes(b)) {
                        ++expected;
                        EXPECT_TRUE(found.count(t)) << "walk " << w << " seed " << seed << " triangle " << t;
                    }
                }
                // Without this bound a walk that returned the entire tree would satisfy the check
                // above; it shows that subtrees are really skipped.
                EXPECT_LT(found.size(), size_t(m->triangleCount)) << "walk " << w << " visits everything";
                (void)expected;
            }
        }
    }
}

// The largest list of the tree's leaves.
int largestLeaf(const MeshOctreeNode *node)
{
    // Empty octants are stored as null children and contribute zero.
    if (!node)
        return 0;
    if (node->kind == OctreeLeaf)
        return static_cast<const OctreeLeafList *>(node->pointer)->count;
    int largest = 0;
    auto *children = static_cast<MeshOctreeNode *const *>(node->pointer);
    for (int c = 0; c < 8; ++c)
        largest = std::max(largest, largestLeaf(children[c]));
    return largest;
}

// Covers the case where splitting cannot help: 45 triangles shrunk to the point (3, 3, 3), plus
// one large triangle that gives the mesh its extent. The leaf must grow beyond its usual capacity
// instead of splitting on, and removal and insertion must handle such an oversized list.
TEST(MeshOctree, TrianglesThatNoSplitPartsShareOneLeaf)
{
    // 45 triangles of distinct vertices, all in one point: no splitting can separate them.
    std::vector<float> v = {0, 0, 0, 8, 8, 8, 8, 0, 8};
    std::vector<int> t = {0, 1, 2};
    for (int i = 0; i < 45; ++i) {
        for (int k = 0; k < 3; ++k)
            v.insert(v.end(), {3, 3, 3});
        t.insert(t.end(), {3 + 3 * i, 4 + 3 * i, 5 + 3 * i});
    }
    // These copies are handed to the mesh and not freed in this test, unlike the vectors, which
    // release their own memory.
    auto *vs = static_cast<float *>(std::malloc(v.size() * sizeof(float)));
    auto *ts = static_cast<int *>(std::malloc(t.size() * sizeof(int)));
    std::memcpy(vs, v.data(), v.size() * sizeof(float));
    std::memcpy(ts, t.data(), t.size() * sizeof(int));
    IndexedMeshPtr m(createIndexedMesh(0, 0, vs, int(v.size() / 3), ts, int(t.size() / 3), nullptr));
    OctreePtr o(buildIndexedMeshOctree(m.get(), 0));
    ASSERT_TRUE(o);
    // At least 45 rather than exactly 45, because the large triangle spans the region and may be
    // listed in the same leaf.
    EXPECT_GE(largestLeaf(o->root), 45);
    const double everything[6] = {-1, -1, -1, 9, 9, 9};
    // The large triangle can sit in several leaves, so duplicates are folded before comparing with
    // 45 + 1 = 46.
    EXPECT_EQ(distinct(walkItems(o.get(), [&](OctreeTraversalFrame *f, int top) {
                  return nextOctreeLeafInBox(f, top, everything);
              })).size(), 46u);

    // The TriMesh octree over the same points keeps them together the same way; removing them
    // one by one empties the large list down to the one triangle left.
    std::vector<double> dv(v.begin(), v.end());
    TriMeshPtr tm(createMeshUnlinked(dv.data(), 0, int(dv.size() / 3), t.data(), 0, int(t.size() / 3)));
    ASSERT_TRUE(buildMeshOctree(tm.get(), 0));
    EXPECT_GE(largestLeaf(tm->triangleOctree->root), 45);
    EXPECT_EQ(distinct(walkItems(tm->triangleOctree, [&](OctreeTraversalFrame *f, int top) {
                  return nextOctreeLeafInBox(f, top, everything);
              })).size(), 46u);
    for (int i = 1; i <= 45; ++i)
        removeMeshTriangleOctree(tm.get(), i);
    EXPECT_EQ(distinct(walkItems(tm->triangleOctree, [&](OctreeTraversalFrame *f, int top) {
                  return nextOctreeLeafInBox(f, top, everything);
              })), std::set<int>{0});
    // Adding the triangles back one at a time must again gather them in the tree without losing
    // any.
    for (int i = 1; i <= 45; ++i)
        ASSERT_TRUE(insertMeshTriangleOctree(tm.get(), i));
    EXPECT_EQ(distinct(walkItems(tm->triangleOctree, [&](OctreeTraversalFrame *f, int top) {
                  return nextOctreeLeafInBox(f, top, everything);
              })).size(), 46u);
    EXPECT_EQ(buildIndexedMeshOctree(nullptr, 0), nullptr);
}

// Passing 0 leaves the block size to the builder. The small sphere gets 1000 elements per block
// and the large one 3000, the same for all three pools, and the indexed mesh's builder must agree.
TEST(MeshOctree, DefaultBlockSizeFollowsTheTriangleCount)
{
    struct Case {
        int rings, segments, block;
    } cases[] = {{101, 150, 3000}, {10, 20, 1000}};
    for (const Case &c : cases) {
        Shape s = uvSphere(10, c.rings, c.segments);
        TriMeshPtr m(createMesh(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(), nullptr));
        ASSERT_TRUE(buildMeshOctree(m.get(), 0));
        EXPECT_EQ(m->triangleOctree->nodePool.elementsPerBlock, c.block);
        EXPECT_EQ(m->triangleOctree->listPool.elementsPerBlock, c.block);
        EXPECT_EQ(m->triangleOctree->childPool.elementsPerBlock, c.block);
        IndexedMeshPtr im(indexedMeshFromMesh(m.get(), 0, 0));
        OctreePtr io(buildIndexedMeshOctree(im.get(), 0));
        ASSERT_TRUE(io);
        EXPECT_EQ(io->nodePool.elementsPerBlock, c.block);
    }
}

// Builds a tree by hand that is deeper than normal use needs, so that a walk runs out of its fixed
// frames. Such a walk must report OctreeWalkOverflow, since a plain end would pass off a partial
// result as complete.
TEST(MeshOctree, WalkNeedingMoreThan128FramesFailsVisibly)
{
    TriMeshPtr m(createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr));
    const double bounds[6] = {0, 0, 0, 1, 1, 1};
    OctreePtr o(createOctree(m.get(), OctreeOwnerTriMesh, OctreeTriangles, 64, bounds));
    // One path of 20 levels with all seven siblings occupied by leaves at every level; the path
    // is the last child, which a walk examines first while its siblings wait.
    auto leaf = [&](int item) {
        auto *node = static_cast<MeshOctreeNode *>(allocFromPool(&o->nodePool));
        auto *list = static_cast<OctreeLeafList *>(allocFromPool(&o->listPool));
        list->count = 1;
        list->items[0] = item;
        node->kind = OctreeLeaf;
        node->pointer = list;
        return node;
    };
    // slot points at the place where the next node belongs: first the root, then the last child of
    // the level just built. The final leaf goes into the deepest one.
    MeshOctreeNode **slot = &o->root;
    int item = 0;
    for (int level = 0; level < 20; ++level) {
        auto *node = static_cast<MeshOctreeNode *>(allocFromPool(&o->nodePool));
        auto **children = static_cast<MeshOctreeNode **>(allocFromPool(&o->childPool));
        node->kind = OctreeInternal;
        node->pointer = children;
        // Child 7 is left null until the next round fills it through slot. Twenty levels with
        // seven leaves leave 20 * 7 = 140 siblings waiting on the way down, more than 128.
        for (int c = 0; c < 8; ++c)
            children[c] = c == 7 ? nullptr : leaf(item++);
        *slot = node;
        slot = &children[7];
    }
    *slot = leaf(item++);
    const double centre[3] = {0, 0, 0};
    bool overflow = false;
    // Radius 10 around the origin covers the whole unit cube, so no node is pruned.
    walkItems(o.get(), [&](OctreeTraversalFrame *f, int top) { return nextOctreeLeafInSphere(f, top, centre, 10); },
              nullptr, &overflow);
    EXPECT_TRUE(overflow);
    // A walk that prunes the siblings needs few frames and ends normally.
    const double corner[6] = {1 - 1e-9, 1 - 1e-9, 1 - 1e-9, 1, 1, 1};
    // Set to the opposite of the expected value, so the check below shows that the walk really
    // reported its outcome.
    overflow = true;
    // The narrowest cell, 20 halvings down, is about 9.5e-7 wide, far more than the query's 1e-9.
    // The query therefore stays clear of the siblings at every level and follows the single path
    // to the last leaf.
    auto found = walkItems(o.get(), [&](OctreeTraversalFrame *f, int top) { return nextOctreeLeafInBox(f, top, corner); },
                           nullptr, &overflow);
    EXPECT_FALSE(overflow);
    // The deepest leaf took the last number handed out, 140, which is item - 1.
    EXPECT_TRUE(found.count(item - 1));
}

// The plane x + y + z = 0 meets the bounds in the single point (0, 0, 0). Touching counts as
// meeting, so the walk must return the octant at that corner and no other leaf.
TEST(MeshOctree, PlaneThroughABoxCornerSelectsIt)
{
    TriMeshPtr m(createMesh(nullptr, 0, 0, nullptr, 0, 0, nullptr));
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    m->triangleOctree = createOctree(m.get(), OctreeOwnerTriMesh, OctreeTriangles, 0, bounds);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> pos(0.5, 9);
    for (int i = 0; i < 41; ++i) {
        double lo[3] = {pos(rng), pos(rng), pos(rng)};
        for (double &x : lo)
            x = x < 5 ? std::min(x, 4.0) : std::max(x, 5.5);  // nothing touches a mid plane
        // Low values end up at 4 or less, so those boxes stop at 4.4; high values start at 5.5.
        // Every triangle thus falls into one octant, and the 41st forces the root to split.
        const double hi[3] = {lo[0] + 0.4, lo[1] + 0.4, lo[2] + 0.4};
        addBoxTriangle(m.get(), lo, hi);
        ASSERT_TRUE(insertMeshTriangleOctree(m.get(), i));
    }
    auto *children = static_cast<MeshOctreeNode **>(m->triangleOctree->root->pointer);
    ASSERT_TRUE(children[0]);
    int leaves = 0;
    const auto items = walkItems(m->triangleOctree, [](OctreeTraversalFrame *f, int top) {
        return nextOctreeLeafOnPlane(f, top, 1, 1, 1, 0);
    }, &leaves);
    EXPECT_EQ(leaves, 1);
    const auto *list = static_cast<const OctreeLeafList *>(children[0]->pointer);
    // Equality of the counts also shows that nothing outside child 0 was returned.
    EXPECT_EQ(items.size(), size_t(list->count));
}

// Around the poles of a fine sphere thousands of thin triangles lie packed together: the leaves
// there stop splitting where a split would only copy them, only the poles' fans stay out of the
// tree, and a walk still finds every triangle a plane meets.
TEST(MeshOctree, AFineSphereGetsItsTriangleTree)
{
    const Shape s = uvSphere(100, 150, 300);
    TriMeshPtr m(createMesh(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(), nullptr));
    ASSERT_TRUE(m);
    ASSERT_TRUE(buildMeshOctree(m.get(), 0));
    // With the root as level 1, depth 18 leaves at most 17 * 7 = 119 siblings waiting on one
    // descent, which fits in the 128 frames.
    EXPECT_LE(m->triangleOctreeDepth, 18);
    ASSERT_TRUE(m->triangleOctree->outOfTree);
    // Each pole's fan has one triangle per segment, so the two fans hold 600.
    EXPECT_EQ(static_cast<const OctreeLeafList *>(m->triangleOctree->outOfTree->pointer)->count, 2 * 300);
    // More than the normal capacity proves that some leaf did stop splitting early.
    EXPECT_GT(largestLeaf(m->triangleOctree->root), OctreeLeafCapacity);
    for (const double z : {99.98, 99.5, 0.0}) {
        std::multiset<int> crossing;
        for (int t = 0; t < m->triangleCount; ++t) {
            // The limits start reversed, so the first vertex replaces both.
            double lo = 1e300, hi = -1e300;
            for (int k = 0; k < 3; ++k) {
                const double pz = m->vertices[m->triangles[t].vertices[k]].position[2];
                lo = std::min(lo, pz), hi = std::max(hi, pz);
            }
            // Equality is included, so a triangle with just one vertex on the plane still has to
            // be found.
            if (lo <= z && z <= hi)
                crossing.insert(t);
        }
        bool overflow = false;
        std::multiset<int> found = walkItems(
            m->triangleOctree, [z](OctreeTraversalFrame *f, int top) { return nextOctreeLeafOnPlane(f, top, 0, 0, 1, z); },
            nullptr, &overflow);
        EXPECT_FALSE(overflow);
        // Checks for missing triangles only; the walk may return neighbours from the same leaf and
        // repeat triangles listed in several leaves.
        for (int t : crossing)
            EXPECT_TRUE(found.count(t)) << "z " << z << " triangle " << t;
    }
}
