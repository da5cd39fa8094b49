/*
 * Checks the queries over a mesh's triangle octree: screen projection, 2D polygon tests, nearest
 * points, collecting in a box, and walks and descents through the tree. Most tests describe a mesh
 * as a Shape, often of seeded random triangles, and meshOf turns it into a TriMesh with its octree
 * built. The expected answers come from plain loops over the triangles that do not touch the tree,
 * with bruteNearest as the reference for nearest points. Several tests first assert that the mesh
 * or tree has the shape that makes the check meaningful.
 */
#include "mesh/MeshKernel.h"
#include "mesh/MeshOctreeQueries.h"
#include "mesh/geometry/GeometricPrimitives.h"
#include "tests/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace meshfixtures;

namespace {

// Lets unique_ptr release a mesh through freeMesh. unique_ptr does not call its deleter for a null
// pointer, so a MeshPtr left empty by a failed build needs no check.
struct Deleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using MeshPtr = std::unique_ptr<TriMesh, Deleter>;

// Screen = (x / z, y / z): the eye at the origin looking along +z.
const double perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
// Rectangles are given as least x, least y, greatest x, greatest y.
const double unitRect[4] = {-1, -1, 1, 1};

TEST(MeshOctreeQueries, BoxProjectionClasses)
{
    // The classes are 0 for a box that is not seen in the rectangle, 1 for one wholly inside it
    // and 2 for one that meets it only in part. A box that covers the rectangle is also 2, since
    // its own projection reaches outside.
    struct Case {
        const char *what;
        double box[6];
        int expected;
    } cases[] = {
        {"inside", {-0.5, -0.5, 1, 0.5, 0.5, 2}, 1},
        {"straddling the border", {0.5, -0.2, 1, 1.5, 0.2, 2}, 2},
        {"behind the eye", {-0.5, -0.5, -3, 0.5, 0.5, -1}, 0},
        {"on the eye plane", {-0.5, -0.5, -1, 0.5, 0.5, 0}, 0},
        {"beside the rectangle", {5, 5, 1, 6, 6, 2}, 0},
        {"covering the rectangle", {-10, -10, 1, 10, 10, 2}, 2},
        {"a face crossing it", {-10, -0.2, 1, 10, 0.2, 2}, 2},
    };
    // The inside box spans 0.5 / 1 = 0.5 at its near face and 0.5 / 2 = 0.25 at its far one, both
    // within 1. The straddling box reaches 1.5 / 1 = 1.5 at its near face and so leaves the
    // rectangle.
    for (const Case &c : cases)
        EXPECT_EQ(classifyBoxProjection(c.box, unitRect, perspective), c.expected) << c.what;
    double p[3];
    // With this matrix the divisor is z, so (2, 4, 2) lands on (2 / 2, 4 / 2). The third output is
    // 2, here both the depth and the divisor.
    ASSERT_TRUE(projectPointToScreen(2, 4, 2, p, perspective));
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 2);
    // At z = 0 the divisor is zero and the point has no place on the screen, which the function
    // reports by its result.
    EXPECT_FALSE(projectPointToScreen(2, 4, 0, p, perspective));
}

TEST(MeshOctreeQueries, PointInPolygonAndSegmentTests)
{
    // Polygons are flat lists of x, y pairs; the last corner joins the first without being
    // repeated.
    const double square[8] = {0, 0, 2, 0, 2, 2, 0, 2};
    const double diamond[8] = {1, 0, 2, 1, 1, 2, 0, 1};
    // The classes are 0 outside, 1 inside and 2 on the border, corners included. The diamond cases
    // with x = 1 lie in line with its top and bottom corners, where a count of crossed edges could
    // take one corner twice or not at all. A null polygon without corners restricts nothing, so
    // any point counts as inside.
    struct Case {
        const double *polygon;
        double x, y;
        int expected;
    } cases[] = {
        {square, 1, 1, 1},   {square, 3, 1, 0},   {square, 1, 0, 2},   {square, 2, 1, 2},
        {square, 0, 2, 2},   {square, 1, -1, 0},  {square, 1, 3, 0},   {diamond, 1, 0.5, 1},
        {diamond, 1, 1.5, 1}, {diamond, 1, -1, 0}, {diamond, 1.5, 0.5, 2}, {diamond, 2, 2, 0},
        {nullptr, 9, 9, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classifyPointInPolygon2D(c.x, c.y, c.polygon, c.polygon ? 4 : 0), c.expected)
            << (c.polygon == square ? "square " : "diamond ") << c.x << ", " << c.y;

    const double a0[2] = {0, 0}, a1[2] = {2, 2}, b0[2] = {0, 2}, b1[2] = {2, 0}, c0[2] = {1, 1}, c1[2] = {3, 3};
    const double d0[2] = {3, 0}, d1[2] = {3, 5};
    // The two diagonals cross at (1, 1). The d segment stands at x = 3, past the end of a at x =
    // 2, so only the lines through them would meet.
    EXPECT_TRUE(segmentsCross2D(a0, a1, b0, b1));
    EXPECT_FALSE(segmentsCross2D(a0, a1, c0, c1));  // parallel, even overlapping
    EXPECT_FALSE(segmentsCross2D(a0, a1, d0, d1));
    EXPECT_TRUE(segmentsCross2D(a0, a1, a1, b1));   // sharing an end point
    const double rect[4] = {0.5, 0.5, 1.5, 1.5};
    const double big[8] = {-5, -5, 5, -5, 5, 5, -5, 5};
    const double triangle[6] = {1, 1, 3, 1, 1, 3};
    // The triangle's corner (1, 1) lies in the rectangle while its edge to (3, 1) leaves through
    // the side x = 1.5. The big square surrounds the rectangle without any edge meeting it, so
    // containment alone is not a crossing.
    EXPECT_TRUE(polygonCrossesRect2D(rect, triangle, 3));
    EXPECT_FALSE(polygonCrossesRect2D(rect, big, 4));
    const double in[2] = {1.5, 0.5}, out[2] = {1.6, 1};
    // The point is a corner of the rectangle: the borders belong to it.
    EXPECT_TRUE(pointInRect2D(in, rect));
    EXPECT_FALSE(pointInRect2D(out, rect));
}

// Small random triangles in the unit cube.
Shape soup(int count, unsigned seed, double size)
{
    std::mt19937 rng(seed);
    // Equal seeds repeat the same mesh on one standard library, but the distributions may give
    // other numbers on another. Tests using this therefore work out their expectations from the
    // mesh itself.
    std::uniform_real_distribution<double> pos(0, 1), off(-size, size);
    Shape s;
    for (int i = 0; i < count; ++i) {
        // A braced list is evaluated from left to right, so x, y and z are drawn in that order.
        const double c[3] = {pos(rng), pos(rng), pos(rng)};
        for (int k = 0; k < 3; ++k) {
            // A corner strays at most size from c on each axis, so a triangle's box is at most 2 *
            // size wide and may reach that far out of the unit cube.
            for (int a = 0; a < 3; ++a)
                s.vertices.push_back(c[a] + off(rng));
            // No two triangles share a vertex. The numbering counts from zero and holds because s
            // starts empty; anything added later has to offset its indices by vertexCount().
            s.triangles.push_back(3 * i + k);
        }
    }
    return s;
}

// A fan of n triangles around a vertex at the centre, slightly rippled, appended to s.
void addFan(Shape &s, int n, const double *centre, double radius)
{
    const double pi = std::acos(-1.0);
    // Taken before anything is added: the centre gets index base and the rim points base + 1 to
    // base + n.
    const int base = s.vertexCount();
    s.vertices.insert(s.vertices.end(), {centre[0], centre[1], centre[2]});
    for (int i = 0; i < n; ++i)
        s.vertices.insert(s.vertices.end(), {centre[0] + radius * std::cos(2 * pi * i / n),
                                             centre[1] + radius * std::sin(2 * pi * i / n),
                                             centre[2] + 0.02 * (i % 2)});
    // The remainder closes the ring. For n = 48 the last triangle, i = 47, uses base + 48 and then
    // base + 1 + 48 % 48 = base + 1.
    for (int i = 0; i < n; ++i)
        s.triangles.insert(s.triangles.end(), {base, base + 1 + i, base + 1 + (i + 1) % n});
}

MeshPtr meshOf(const Shape &s, int flags = 0)
{
    MeshPtr m(createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(),
                              nullptr, flags));
    // A failed octree build gives the same null result as a failed mesh, so callers have a single
    // pointer to assert.
    if (m && !buildMeshOctree(m.get(), 0))
        m.reset();
    return m;
}

// Points into the mesh's own vertex array and is valid only while the mesh lives; neither index is
// checked.
const double *corner(const TriMesh *m, int t, int k) { return m->vertices[m->triangles[t].vertices[k]].position; }

// The closest point of a triangle by its regions (vertex, edge, face), independent of the
// kernel's frames.
double closestOnTriangle(const double *a, const double *b, const double *c, const double *p, double *q)
{
    auto sub = [](const double *u, const double *v, double *w) {
        for (int k = 0; k < 3; ++k)
            w[k] = u[k] - v[k];
    };
    auto dot = [](const double *u, const double *v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    double ab[3], ac[3], ap[3], bp[3], cp[3];
    sub(b, a, ab);
    sub(c, a, ac);
    sub(p, a, ap);
    sub(p, b, bp);
    sub(p, c, cp);
    // Each pair holds the products of the edges ab and ac with the vector to p from one corner: d1
    // and d2 from a, d3 and d4 from b, d5 and d6 from c.
    const double d1 = dot(ab, ap), d2 = dot(ac, ap), d3 = dot(ab, bp), d4 = dot(ac, bp), d5 = dot(ab, cp),
                 d6 = dot(ac, cp);
    double v = 0, w = 0;
    // Unscaled weights of a, b and c for the foot of p in the triangle's plane. One that is not
    // positive puts the foot on or beyond the edge opposite that corner.
    const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    // v and w weigh b and c, and a gets the rest. For a = (0, 0, 0), b = (2, 0, 0), c = (0, 2, 0)
    // and p = (1, -1, 0), d1 = 2, d3 = -2 and vc = -8 choose the edge ab with v = 2 / 4, so q is
    // (1, 0, 0). The order matters, as the later tests lean on the earlier corners being ruled
    // out.
    if (d1 <= 0 && d2 <= 0)
        v = w = 0;
    else if (d3 >= 0 && d4 <= d3)
        v = 1, w = 0;
    else if (vc <= 0 && d1 >= 0 && d3 <= 0)
        v = d1 / (d1 - d3), w = 0;
    else if (d6 >= 0 && d5 <= d6)
        v = 0, w = 1;
    else if (vb <= 0 && d2 >= 0 && d6 <= 0)
        v = 0, w = d2 / (d2 - d6);
    else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        w = (d4 - d3) / ((d4 - d3) + (d5 - d6)), v = 1 - w;
    else {
        // The sum is the squared length of the cross product of ab and ac, so dividing by it makes
        // the three weights add up to 1.
        const double denom = 1 / (va + vb + vc);
        v = vb * denom;
        w = vc * denom;
    }
    // The distance is returned squared, and callers compare it with other squared distances.
    double d = 0;
    for (int k = 0; k < 3; ++k) {
        q[k] = a[k] + v * ab[k] + w * ac[k];
        d += (p[k] - q[k]) * (p[k] - q[k]);
    }
    return d;
}

double bruteNearest(const TriMesh *m, const double *p, int *triangle)
{
    // The strict comparison keeps the lowest index among equally near triangles. Without any
    // triangle the index is left as it was, which is why callers set it to -1 first.
    double best = 1e300;
    for (int t = 0; t < m->triangleCount; ++t) {
        double q[3];
        const double d = closestOnTriangle(corner(m, t, 0), corner(m, t, 1), corner(m, t, 2), p, q);
        if (d < best) {
            best = d;
            *triangle = t;
        }
    }
    return best;
}

TEST(MeshOctreeQueries, NearestPointOnATriangleIsThePointItself)
{
    Shape s = soup(300, 7, 0.05);
    // One triangle in a plane of constant z with a side along x: its frame is exact.
    const int base = s.vertexCount();
    // The corners and the query point below are sums of powers of two, exact in a double, so the
    // test can ask for equality without a tolerance.
    s.vertices.insert(s.vertices.end(), {0.25, 0.25, 0.5, 0.75, 0.25, 0.5, 0.25, 0.75, 0.5});
    s.triangles.insert(s.triangles.end(), {base, base + 1, base + 2});
    MeshPtr m = meshOf(s);
    ASSERT_TRUE(m);
    const double exact[3] = {0.375, 0.5, 0.5};
    double nearest[3];
    // The soup holds triangles 0 to 299, so the one appended is number 300.
    ASSERT_EQ(findNearestMeshPoint(m.get(), exact, nearest), 300);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(nearest[k], exact[k]);
    // A centroid lies on its triangle up to rounding, so that triangle itself has to be the
    // answer, and only the position needs a small tolerance.
    for (int t : {0, 17, 299}) {
        double p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = (corner(m.get(), t, 0)[k] + corner(m.get(), t, 1)[k] + corner(m.get(), t, 2)[k]) / 3;
        ASSERT_EQ(findNearestMeshPoint(m.get(), p, nearest), t);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(nearest[k], p[k], 1e-15);
    }
}

TEST(MeshOctreeQueries, NearestPointWidensPastAnEstimateThatFallsShort)
{
    // A large triangle under x + y <= 10 reaches every leaf of its box, among them leaves near
    // (10, 10) that it never touches; a cluster at (6, 6) splits that corner of the tree.
    Shape s;
    // No triangle uses the fourth point, (10, 10, 0). It sits on the corner of the large
    // triangle's box that the triangle itself never reaches.
    s.vertices = {0, 0, 0, 10, 0, 0, 0, 10, 0, 10, 10, 0};
    s.triangles = {0, 1, 2};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> pos(5.5, 7), off(-0.05, 0.05);
    // Corners have x + y of at least 2 * 5.45 = 10.9, so the cluster stays clear of the large
    // triangle. Everything lies in z = 0, which gives a mesh box without depth.
    for (int i = 0; i < 80; ++i) {
        const double c[2] = {pos(rng), pos(rng)};
        const int base = s.vertexCount();
        for (int k = 0; k < 3; ++k)
            s.vertices.insert(s.vertices.end(), {c[0] + off(rng), c[1] + off(rng), 0});
        s.triangles.insert(s.triangles.end(), {base, base + 1, base + 2});
    }
    MeshPtr m = meshOf(s);
    ASSERT_TRUE(m);
    // The large triangle's closest point is (5, 5), at a squared distance of 2 * 4.9 * 4.9 =
    // 48.02. Even a cluster corner at (5.45, 5.45) is nearer with about 39.6, so the answer comes
    // from the cluster.
    const double p[3] = {9.9, 9.9, 0};
    int expected = -1;
    const double best = bruteNearest(m.get(), p, &expected);
    // Secures the premise: the estimate is below the true squared distance, so a search that
    // stopped at it would find no triangle.
    EXPECT_LT(estimateNearestDistance(m->triangleOctree->root, m->triangleOctree->bounds, p), best);
    double nearest[3];
    int found = findNearestMeshPoint(m.get(), p, nearest);
    ASSERT_GE(found, 0);
    int unused = -1;
    double q[3];
    // Compares distances and not indices, so another triangle just as near would pass.
    EXPECT_NEAR(closestOnTriangle(corner(m.get(), found, 0), corner(m.get(), found, 1), corner(m.get(), found, 2),
                                  p, q),
                best, 1e-12);
    const double far[3] = {500, -300, 40};
    const double farBest = bruteNearest(m.get(), far, &unused);
    found = findNearestMeshPoint(m.get(), far, nearest);
    ASSERT_GE(found, 0);
    double d = 0;
    for (int k = 0; k < 3; ++k)
        d += (nearest[k] - far[k]) * (nearest[k] - far[k]);
    // The tolerance is relative because the squared distance is large: the nearest point is (10,
    // 0, 0), which gives 240100 + 90000 + 1600 = 331700 and allows an error of about 0.0003.
    EXPECT_NEAR(d, farBest, 1e-9 * farBest);
}

TEST(MeshOctreeQueries, NearestPointEqualsBruteForceWithAHighValenceFan)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        Shape s = soup(400, seed, 0.04);
        const double centre[3] = {0.5, 0.5, 0.5};
        addFan(s, 48, centre, 0.2);
        MeshPtr m = meshOf(s);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->triangleOctree->outOfTree);
        // The 48 fan triangles share the centre vertex, so no split can separate them, and the
        // tree keeps them in a list of their own. The count also shows that no soup triangle ended
        // up there.
        EXPECT_EQ(static_cast<const OctreeLeafList *>(m->triangleOctree->outOfTree->pointer)->count, 48);
        std::mt19937 rng(seed + 100);
        std::uniform_real_distribution<double> pos(-0.5, 1.5), near(-0.1, 0.1);
        for (int q = 0; q < 200; ++q) {
            double p[3];
            // Odd queries fall anywhere in and around the cube; even ones stay within 0.1 of the
            // fan's centre, where the separate list decides the answer.
            for (int k = 0; k < 3; ++k)
                p[k] = q % 2 ? pos(rng) : centre[k] + near(rng);
            int expected = -1;
            const double best = bruteNearest(m.get(), p, &expected);
            double nearest[3];
            const int found = findNearestMeshPoint(m.get(), p, nearest);
            ASSERT_GE(found, 0);
            double onFound[3];
            const double foundDistance = closestOnTriangle(corner(m.get(), found, 0), corner(m.get(), found, 1),
                                                           corner(m.get(), found, 2), p, onFound);
            EXPECT_NEAR(foundDistance, best, 1e-12) << "seed " << seed << " query " << q;
            // The returned point is held against the triangle that was found, not the expected
            // one, since a tie may pick either.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(nearest[k], onFound[k], 1e-9);
            if (found != expected) {
                EXPECT_NEAR(foundDistance, best, 1e-15);  // a tie
            }
        }
    }
}

TEST(MeshOctreeQueries, NearestPointWithoutTrianglesOrOctree)
{
    const double p[3] = {0, 0, 0};
    Shape t = tetrahedron();
    MeshPtr plain(createMeshFlags(t.vertices.data(), 0, 4, t.triangles.data(), 0, 4, nullptr, 0));
    // This mesh never had an octree built, so the query answers -1 and does not fall back to a
    // scan.
    EXPECT_EQ(findNearestMeshPoint(plain.get(), p, nullptr), -1);
    MeshPtr empty(createMeshFlags(t.vertices.data(), 0, 4, t.triangles.data(), 0, 0, nullptr, 0));
    // Building over no triangles still succeeds; it is the query that then has nothing to find.
    ASSERT_TRUE(buildMeshOctree(empty.get(), 0));
    EXPECT_EQ(findNearestMeshPoint(empty.get(), p, nullptr), -1);
}

TEST(MeshOctreeQueries, CollectInBoxListsEachTriangleOnceAndTheirEdges)
{
    // The edge outputs need the mesh's edge table, hence the flags and the check of edgeCount. The
    // box holds the north pole, so leaving out the edges that end there makes a difference.
    Shape s = uvSphere(1, 24, 48);
    MeshPtr m = meshOf(s, MeshLinkFlag | MeshEdgesFlag);
    ASSERT_TRUE(m);
    ASSERT_GT(m->edgeCount, 0);
    const double box[6] = {-0.3, -0.4, 0.2, 0.5, 0.45, 1.2};
    const int excluded = 0;  // the north pole
    // The comparisons are strict, so boxes that merely touch count as meeting.
    auto meets = [&box](const double *b) {
        for (int k = 0; k < 3; ++k)
            if (b[k] > box[k + 3] || box[k] > b[k + 3])
                return false;
        return true;
    };
    std::set<int> expectedTriangles, expectedEdges;
    for (int t = 0; t < m->triangleCount; ++t) {
        double b[6];
        meshTriangleBounds(m.get(), t, b);
        if (!meets(b))
            continue;
        expectedTriangles.insert(t);
        // Only edges of triangles that meet the box are considered. Neighbours share edges, and
        // the set keeps one of each.
        for (int e : m->triangles[t].edges) {
            double eb[6];
            meshEdgeBounds(m.get(), e, eb);
            if (meets(eb) && m->edges[e].a != excluded && m->edges[e].b != excluded)
                expectedEdges.insert(e);
        }
    }
    ASSERT_GT(expectedTriangles.size(), 100u);
    int *triangles = nullptr, *edges = nullptr, triangleCount = 0, edgeCount = 0;
    ASSERT_TRUE(collectMeshInBox(m.get(), box, excluded, &triangles, &triangleCount, &edges, &edgeCount));
    // Copied because the second call below reuses the same pointers.
    const std::vector<int> listed(triangles, triangles + triangleCount), listedEdges(edges, edges + edgeCount);
    EXPECT_EQ(std::set<int>(listed.begin(), listed.end()), expectedTriangles);
    // Equal sets show that the right triangles came back; equal sizes show that none was listed
    // twice.
    EXPECT_EQ(listed.size(), expectedTriangles.size());
    EXPECT_EQ(std::set<int>(listedEdges.begin(), listedEdges.end()), expectedEdges);
    EXPECT_EQ(listedEdges.size(), expectedEdges.size());
    // The call must leave no MeshCollected bit behind on triangles or edges.
    for (int t = 0; t < m->triangleCount; ++t)
        ASSERT_EQ(m->triangles[t].flags & MeshCollected, 0) << t;
    for (int e = 0; e < m->edgeCount; ++e)
        ASSERT_EQ(m->edges[e].flags & MeshCollected, 0) << e;

    // Without edge outputs only the triangles come back.
    ASSERT_TRUE(collectMeshInBox(m.get(), box, -1, &triangles, &triangleCount, nullptr, nullptr));
    EXPECT_EQ(size_t(triangleCount), expectedTriangles.size());
    freeOctree(m->triangleOctree);
    // The mesh still owns this pointer and is freed later, so it must not keep the address of the
    // released tree.
    m->triangleOctree = nullptr;
    EXPECT_FALSE(collectMeshInBox(m.get(), box, -1, &triangles, &triangleCount, &edges, &edgeCount));
    // The count still held the previous result, so this shows that a failed call resets it.
    EXPECT_EQ(triangleCount, 0);
}

TEST(MeshOctreeQueries, PointAndBoxDescents)
{
    MeshPtr m = meshOf(soup(2000, 11, 0.01));
    ASSERT_TRUE(m);
    const MeshOctree *octree = m->triangleOctree;
    ASSERT_EQ(octree->root->kind, OctreeInternal);
    const double *b = octree->bounds;
    const double mid[3] = {(b[0] + b[3]) * 0.5, (b[1] + b[4]) * 0.5, (b[2] + b[5]) * 0.5};
    // On all three mid planes: the lower half every time.
    double box[6];
    // The box goes in as the root's bounds and comes back narrowed to the node reached, so it has
    // to be refilled before every descent.
    std::copy(b, b + 6, box);
    MeshOctreeNode *leaf = findOctreeLeafAtPoint(octree->root, box, mid);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->kind, OctreeLeaf);
    // The first split keeps the lower half and each later one the upper half of what is left. With
    // bounds 0 to 1 the point 0.5 gives 0 to 0.5, then 0.25 to 0.5, so the upper end stays at the
    // mid point.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box[k + 3], mid[k], 1e-15) << k;  // lower halves reaching up to the mid point
        EXPECT_LT(box[k], mid[k]);
    }
    // The next double above the mid plane is enough to choose the upper half in x, which now
    // starts at the mid point.
    const double above[3] = {std::nextafter(mid[0], 2.0), mid[1], mid[2]};
    std::copy(b, b + 6, box);
    ASSERT_TRUE(findOctreeLeafAtPoint(octree->root, box, above));
    EXPECT_NEAR(box[0], mid[0], 1e-15);
    EXPECT_GT(box[3], mid[0]);

    // Straddling the root's x mid plane: the root itself, its box unchanged.
    const double straddling[6] = {mid[0] - 0.01, 0.1, 0.1, mid[0] + 0.01, 0.2, 0.2};
    std::copy(b, b + 6, box);
    EXPECT_EQ(findOctreeNodeForBox(octree->root, box, straddling), octree->root);
    EXPECT_TRUE(std::equal(box, box + 6, b));
    // A small box deep inside one octant: a node whose box holds it and whose mid planes it
    // meets (or a leaf).
    const double small[6] = {0.701, 0.202, 0.303, 0.702, 0.203, 0.304};
    std::copy(b, b + 6, box);
    MeshOctreeNode *node = findOctreeNodeForBox(octree->root, box, small);
    ASSERT_TRUE(node);
    EXPECT_NE(node, octree->root);
    // A leaf may stop the descent for any box. An internal node may do so only if the box touches
    // one of its mid planes, as otherwise a single child would hold it.
    bool straddles = node->kind == OctreeLeaf;
    for (int k = 0; k < 3; ++k) {
        EXPECT_LE(box[k], small[k]);
        EXPECT_GE(box[k + 3], small[k + 3]);
        const double m2 = (box[k] + box[k + 3]) * 0.5;
        straddles = straddles || (small[k] <= m2 && small[k + 3] >= m2);
    }
    EXPECT_TRUE(straddles);
    EXPECT_FALSE(findOctreeLeafAtPoint(nullptr, box, mid));
}

TEST(MeshOctreeQueries, ProjectionWalkReachesEveryTriangleInsideTheRectangle)
{
    MeshPtr m = meshOf(soup(1500, 5, 0.02));
    ASSERT_TRUE(m);
    // Looking along +z from z = -1: screen = (x / (z + 1), y / (z + 1)).
    const double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    const double rect[4] = {0.1, 0.2, 0.4, 0.35};
    std::set<int> reached;
    OctreeTraversalFrame frames[OctreeMaxFrames];
    // The frames form a stack and top is its highest index. Each call returns the index of a
    // leaf's frame, and the caller drops that frame by passing on one less.
    int top = beginOctreeTraversal(m->triangleOctree, frames);
    int leafClass = -1, leaves = 0;
    while ((top = nextOctreeLeafInProjection(frames, top, rect, matrix, &leafClass)) >= 0) {
        // The class handed back must be that of the leaf's own box.
        EXPECT_EQ(leafClass, classifyBoxProjection(frames[top].box, rect, matrix));
        const OctreeLeafList *list = octreeFrameList(&frames[top]);
        reached.insert(list->items, list->items + list->count);
        ++leaves;
        --top;
    }
    // -1 marks a walk that ran to its end.
    EXPECT_EQ(top, -1);
    int inside = 0;
    for (int t = 0; t < m->triangleCount; ++t) {
        bool all = true;
        // Only triangles with all three corners in the rectangle are required; the walk may also
        // return others from the same leaves.
        for (int k = 0; k < 3 && all; ++k) {
            double p[3];
            const double *c = corner(m.get(), t, k);
            all = projectPointToScreen(c[0], c[1], c[2], p, matrix) && pointInRect2D(p, rect);
        }
        if (all) {
            ++inside;
            EXPECT_EQ(reached.count(t), 1u) << t;
        }
    }
    EXPECT_GT(inside, 0);
    // Guards against a walk that passes the check above by simply returning every leaf.
    EXPECT_LT(reached.size(), size_t(m->triangleCount));
}

} // namespace
