/*
 * Traces where two triangle meshes cross and compares the curves with sections known from
 * geometry: circles, a great circle, touching faces and open sheets. Shapes from the fixtures
 * become linked meshes; the first mesh gets an octree for the search, the second does not. Most
 * tests run the search through a small owner of the search state, then check the curve count, the
 * error code, the positions and the walk from triangle to triangle on both meshes. The last tests
 * go below the full search, to the plane and triangle-pair steps, and to a first mesh built
 * without an octree.
 */
#include "mesh/MeshIntersectionCurves.h"

#include "mesh/geometry/GeometricPrimitives.h"
#include "tests/mesh/MeshFixtures.h"
#include "tests/mesh/TriMeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace meshfixtures;

namespace {

const double Pi = std::acos(-1.0);

using MeshPtr = TriMeshPtr;
constexpr auto make = &linkedMesh;
constexpr auto makeWithOctree = &linkedMeshWithOctree;

// Runs one search in its constructor and releases the state in its destructor, so the results in
// state can be read only while the object lives. The meshes are passed as raw pointers and must
// stay alive in the caller.
struct Traced {
    MeshCutState state;
    int found = 0;
    Traced(TriMesh *a, TriMesh *b, int options, const double *point = nullptr)
    {
        // The search receives nothing but the state, so the options and the point have to be
        // stored between the init call and findCutCurves.
        initMeshCutState(a, b, &state);
        state.options = options;
        if (point)
            for (int k = 0; k < 3; ++k)
                state.point[k] = point[k];
        found = findCutCurves(&state);
    }
    ~Traced() { freeMeshCutState(&state); }
};

// The range test comes first because a curve point may carry triangle -1; such an index gives
// false here instead of reading outside the array.
bool triangleHasEdge(const TriMesh *m, int t, int e)
{
    return t >= 0 && t < m->triangleCount &&
           (m->triangles[t].edges[0] == e || m->triangles[t].edges[1] == e || m->triangles[t].edges[2] == e);
}

bool triangleHasVertex(const TriMesh *m, int t, int v)
{
    return t >= 0 && t < m->triangleCount &&
           (m->triangles[t].vertices[0] == v || m->triangles[t].vertices[1] == v || m->triangles[t].vertices[2] == v);
}

// The rule the re-triangulation checks: each point shares a triangle of its mesh with the point
// before it (on an edge: both triangles belong to the edge; at a vertex: two different triangles
// around it; inside a triangle: the same triangle).
std::string consistencyFault(const MeshCurvePoints &r)
{
    // Returns at the first fault with its curve and point number, so a failed comparison with the
    // empty string prints where the walk broke.
    const TriMesh *m = r.mesh;
    for (int c = 0; c < r.curveCount; ++c) {
        const CurveSpan &span = r.spans[c];
        for (int i = 0; i < span.count; ++i) {
            const MeshCurvePoint &p = r.points[span.first + i];
            // The predecessor wraps around because curves are closed: with 5 points, point 0 is
            // checked against point (0 + 4) % 5 = 4, which also tests the closing step.
            const MeshCurvePoint &q = r.points[span.first + (i + span.count - 1) % span.count];
            const std::string where = "curve " + std::to_string(c) + " point " + std::to_string(i);
            // Only p is checked here, as q gets its own turn as p. An edge of -1 passes, since it
            // means the point lies on no edge.
            if (p.triangle < 0 || p.triangle >= m->triangleCount || p.edge >= m->edgeCount)
                return where + ": no triangle";
            // An edge takes precedence over a vertex, and the plain same-triangle rule applies
            // only when both are negative.
            if (p.edge >= 0) {
                if (!triangleHasEdge(m, p.triangle, p.edge) || !triangleHasEdge(m, q.triangle, p.edge))
                    return where + ": edge not shared";
            } else if (p.vertex >= 0) {
                // Passing a vertex must change the triangle, so equal triangles count as a fault
                // here, while for a point inside a triangle they are required.
                if (p.vertex >= m->vertexCount || !triangleHasVertex(m, p.triangle, p.vertex) ||
                    !triangleHasVertex(m, q.triangle, p.vertex) || p.triangle == q.triangle)
                    return where + ": vertex not shared";
            } else if (p.triangle != q.triangle) {
                return where + ": triangle not shared";
            }
        }
    }
    return {};
}

// Sums the straight steps between neighbouring points, including the one from the last point back
// to the first, so the result is the full perimeter.
double curveLength(const MeshCurvePoints &r, int c)
{
    const CurveSpan &span = r.spans[c];
    double length = 0;
    for (int i = 0; i < span.count; ++i) {
        const MeshCurvePoint &p = r.points[span.first + i];
        const MeshCurvePoint &q = r.points[span.first + (i + 1) % span.count];
        length += std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
    }
    return length;
}

// Test shapes are given as multiples of R, so tolerances such as 1e-9 are small against a radius
// of 10.
constexpr double R = 10;
// Rings must stay even so that a ring lies at the equator, which DegenerateContacts uses. Segments
// sets the number of triangles around each pole, which the 64-entry buffers below have to hold.
// With these values the sphere has 2 + 63 * 64 = 4034 vertices.
constexpr int Rings = 64, Segments = 64;

Shape sphere() { return uvSphere(R, Rings, Segments); }

} // namespace

TEST(MeshIntersectionCurves, FineSphereOctreeBuilds)
{
    // The sphere of these tests: 64-triangle fans at the poles.
    MeshPtr a = makeWithOctree(sphere());
    ASSERT_TRUE(a);
    // Both buffers have room for exactly one full fan. Vertex 0 is the north pole, because
    // uvSphere writes it first.
    int fan[64], ring[64];
    EXPECT_EQ(collectVertexRingTriangles(a.get(), 0, fan, ring, 64), 64);
}

TEST(MeshIntersectionCurves, BoxesApartGiveNothing)
{
    MeshPtr a = makeWithOctree(sphere());
    // The box starts at 30 on each axis while the sphere ends at 10, so even their bounding boxes
    // are apart.
    MeshPtr b = make(axisBox(3 * R, 3 * R, 3 * R, 4 * R, 4 * R, 4 * R));
    ASSERT_TRUE(a && b);
    // The odd start values show that the call writes both outputs even when it returns null.
    int count = -7, error = -7;
    EXPECT_EQ(traceIntersectionCurves(a.get(), b.get(), &count, 0, &error), nullptr);
    EXPECT_EQ(count, 0);
    // Null is returned both for no contact and for a failure; the error code is what tells them
    // apart.
    EXPECT_EQ(error, CurveErrorNone);
    Traced t(a.get(), b.get(), CurveTraceKeepGoing);
    EXPECT_EQ(t.found, 0);
    EXPECT_EQ(t.state.error, CurveErrorNone);
    EXPECT_EQ(t.state.curveCount, 0);
}

TEST(MeshIntersectionCurves, BoxFaceCutsOneCircle)
{
    MeshPtr a = makeWithOctree(sphere());
    ASSERT_TRUE(a);
    for (double h : {0.3 * R, -0.55 * R, 0.9 * R}) {
        SCOPED_TRACE(h);
        // Only the face z = h meets the sphere: the other faces lie at 20, outside the radius of
        // 10. Each height therefore gives a single circle.
        MeshPtr b = make(axisBox(-2 * R, -2 * R, h, 2 * R, 2 * R, 2 * R));
        ASSERT_TRUE(b);
        Traced t(a.get(), b.get(), 0);
        ASSERT_EQ(t.found, 1);
        EXPECT_EQ(t.state.error, CurveErrorNone);
        ASSERT_EQ(t.state.curveCount, 1);
        // For h = 3 the radius is sqrt(100 - 9), about 9.54, and the length about 59.9. The mesh
        // has flat facets, so the traced polygon comes out slightly shorter, hence the 1%
        // tolerance.
        const double circle = 2 * Pi * std::sqrt(R * R - h * h);
        for (const MeshCurvePoints *r : {&t.state.curvePointsA, &t.state.curvePointsB}) {
            ASSERT_EQ(r->curveCount, 1);
            // Each mesh gets its own copy of every traced point, so the two copies and the curve
            // itself must agree in number.
            EXPECT_EQ(r->pointCount, t.state.curves[0].pointCount);
            EXPECT_NEAR(curveLength(*r, 0), circle, 0.01 * circle);
            EXPECT_EQ(consistencyFault(*r), "");
            for (int i = 0; i < r->pointCount; ++i) {
                EXPECT_NEAR(r->points[i].z, h, 1e-9);
                EXPECT_EQ(r->points[i].previous, -1);
            }
        }
        // The copies name the mesh they lie on, and consistencyFault looks up triangles and edges
        // through that pointer.
        EXPECT_EQ(t.state.curvePointsA.mesh, a.get());
        EXPECT_EQ(t.state.curvePointsB.mesh, b.get());
    }
}

TEST(MeshIntersectionCurves, PlaneThroughBothPolesPassesTheirFans)
{
    MeshPtr a = makeWithOctree(sphere());
    ASSERT_TRUE(a);
    // Halfway between the meridians 0 and 1; the face w = 0 holds the z axis, and its diagonal
    // (from its first corner to the opposite one) runs through the north pole.
    const double phi = Pi / Segments;
    const double u[3] = {4 * R * std::cos(phi), 4 * R * std::sin(phi), 0};
    const double w[3] = {-2 * R * std::sin(phi), 2 * R * std::cos(phi), 0};
    const double z[3] = {0, 0, 5 * R};
    // Measured along u and z, the face runs from (-20, -15) to (20, 35). Halfway along its
    // diagonal u is 0 and z is -15 + 25 = 10, which is the north pole. The start corner and the
    // lengths of u and z must change together to keep this.
    const double o[3] = {-2 * R * std::cos(phi), -2 * R * std::sin(phi), -1.5 * R};
    MeshPtr b = make(box(o, u, w, z));
    ASSERT_TRUE(b);
    Traced t(a.get(), b.get(), CurveTraceKeepGoing);
    ASSERT_EQ(t.found, 1) << t.state.error;
    EXPECT_EQ(t.state.error, CurveErrorNone);
    ASSERT_EQ(t.state.curveCount, 1);
    const IntersectionCurve &curve = t.state.curves[0];
    // uvSphere stores the north pole first and the south pole last.
    const int north = 0, south = a->vertexCount - 1;
    bool seenNorth = false, seenSouth = false, seenBEdge = false;
    // With a single curve, i names the same point in the curve and in both copies.
    for (int i = 0; i < curve.pointCount; ++i) {
        const CurvePoint &p = curve.points[i];
        const MeshCurvePoint &copyA = t.state.curvePointsA.points[i];
        const MeshCurvePoint &copyB = t.state.curvePointsB.points[i];
        if (p.vertexA == north || p.vertexA == south) {
            // A point at a vertex is recorded as that vertex alone, not also as one of the edges
            // that end there.
            EXPECT_EQ(p.edgeA, -1);
            seenNorth |= p.vertexA == north;
            seenSouth |= p.vertexA == south;
        }
        if (p.vertexA >= 0) {
            // A's copy of a point at an A vertex is that vertex.
            const double *v = a->vertices[p.vertexA].position;
            // The comparison is exact on purpose: the vertex position has to be taken over
            // unchanged, not computed again from the crossing.
            EXPECT_EQ(copyA.x, v[0]);
            EXPECT_EQ(copyA.y, v[1]);
            EXPECT_EQ(copyA.z, v[2]);
        }
        if (p.edgeB >= 0) {
            // B's copy of a point on a B edge lies on that edge.
            seenBEdge = true;
            const TriMeshEdge &e = b->edges[p.edgeB];
            const double at[3] = {copyB.x, copyB.y, copyB.z};
            double s = 0;
            // The limit is on the squared distance, so 1e-20 allows a gap of 1e-10.
            EXPECT_LT(pointSegmentDistanceSq(b->vertices[e.a].position, b->vertices[e.b].position, at, &s), 1e-20);
        }
    }
    // The checks in the loop run only for points of the matching kind; these flags make sure that
    // both poles and a B edge did occur.
    EXPECT_TRUE(seenNorth);
    EXPECT_TRUE(seenSouth);
    EXPECT_TRUE(seenBEdge);
    // A great circle.
    EXPECT_NEAR(curveLength(t.state.curvePointsA, 0), 2 * Pi * R, 0.01 * 2 * Pi * R);
    EXPECT_EQ(consistencyFault(t.state.curvePointsA), "");
    EXPECT_EQ(consistencyFault(t.state.curvePointsB), "");
}

TEST(MeshIntersectionCurves, OpenSheetBesideABox)
{
    MeshPtr a = makeWithOctree(sphere());
    ASSERT_TRUE(a);
    // The sheet x = 0.2 R ends at y = 0 inside the sphere; the box above z = 0.5 R cuts a circle.
    Shape sheet;
    // The sheet ends at z = 0.2 R, below the box at 0.5 R, so the two parts of B don't touch and
    // their contacts with the sphere stay separate.
    const double o[3] = {0.2 * R, -2 * R, -2 * R}, e1[3] = {0, 2 * R, 0}, e2[3] = {0, 0, 2.2 * R};
    addSheet(sheet, o, e1, e2, 3);
    MeshPtr b = make(merged(sheet, axisBox(-2 * R, -2 * R, 0.5 * R, 2 * R, 2 * R, 2 * R)));
    ASSERT_TRUE(b);
    {
        // Without CurveTraceKeepGoing the open edge ends the search, and the circle that the box
        // would give is not returned either.
        Traced t(a.get(), b.get(), 0);
        EXPECT_EQ(t.found, 0);
        EXPECT_EQ(t.state.error, CurveErrorOpenEdge);
        EXPECT_EQ(t.state.curves, nullptr);
        EXPECT_EQ(t.state.curveCount, 0);
    }
    Traced t(a.get(), b.get(), CurveTraceKeepGoing);
    ASSERT_EQ(t.found, 1);
    // The error stays set although a curve was found, so a caller that keeps going has to read
    // both found and error.
    EXPECT_EQ(t.state.error, CurveErrorOpenEdge);
    ASSERT_EQ(t.state.curveCount, 1);
    // A height of 0.5 R proves that the surviving curve is the box's circle, since the sheet
    // doesn't reach that high.
    EXPECT_NEAR(t.state.curvePointsA.points[0].z, 0.5 * R, 1e-9);
    EXPECT_EQ(consistencyFault(t.state.curvePointsA), "");
}

TEST(MeshIntersectionCurves, NearestOfTwoRings)
{
    MeshPtr a = makeWithOctree(sphere());
    // One box above z = 0.4 R, one below z = -0.6 R: two rings.
    MeshPtr b = make(merged(axisBox(-2 * R, -2 * R, 0.4 * R, 2 * R, 2 * R, 2 * R),
                            axisBox(-2 * R, -2 * R, -2 * R, 2 * R, 2 * R, -0.6 * R)));
    ASSERT_TRUE(a && b);
    {
        Traced both(a.get(), b.get(), CurveTraceKeepGoing);
        // found is 1 although there are two curves: it reports success, and curveCount holds the
        // number.
        ASSERT_EQ(both.found, 1);
        EXPECT_EQ(both.state.curveCount, 2);
    }
    // For the first point, (0, 0, -9), the ring at z = -6 has radius 8 and is sqrt(9 + 64), about
    // 8.5, away; the ring at z = 4 is about 15.9 away. The third point lies outside the sphere, so
    // the nearest ring is also defined from there.
    struct Case {
        double point[3];
        double z;
    } cases[] = {{{0, 0, -0.9 * R}, -0.6 * R}, {{R, 0, 0.3 * R}, 0.4 * R}, {{0, 0, 3 * R}, 0.4 * R}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point[2]);
        Traced t(a.get(), b.get(), CurveTraceKeepGoing | CurveTraceNearestOnly, c.point);
        ASSERT_EQ(t.found, 1);
        ASSERT_EQ(t.state.curveCount, 1);
        ASSERT_EQ(t.state.curvePointsA.curveCount, 1);
        ASSERT_EQ(t.state.curvePointsB.curveCount, 1);
        for (int i = 0; i < t.state.curvePointsA.pointCount; ++i)
            EXPECT_NEAR(t.state.curvePointsA.points[i].z, c.z, 1e-9);
    }
}

TEST(MeshIntersectionCurves, DegenerateContacts)
{
    MeshPtr sphereA = makeWithOctree(sphere());
    MeshPtr cubeA = makeWithOctree(axisBox(0, 0, 0, 1, 1, 1, 4));
    ASSERT_TRUE(sphereA && cubeA);
    // The height of the sphere's middle ring as the fixture computes it, so that its edges lie in
    // the box face exactly.
    const double equator = R * std::cos(Pi * (Rings / 2) / Rings);
    // No case yields a curve, so the error code carries the result: touching at one point counts
    // as no contact, while faces or edges lying in a common plane are degenerate. The uneven
    // extents of the first box keep the pole off the diagonal of its face. The equator value is
    // not exactly 0 in doubles, so a literal 0 would miss the ring.
    struct Case {
        const char *name;
        TriMesh *a;
        Shape b;
        int error;
    } cases[] = {
        {"box face tangent at the pole inside one triangle", sphereA.get(),
         axisBox(-3 * R, -2 * R, R, 2 * R, 3 * R, 2 * R), CurveErrorNone},
        {"cubes sharing the face x = 1", cubeA.get(), axisBox(1, 0, 0, 2, 1, 1, 4), CurveErrorDegenerate},
        {"cube and its copy shifted by half", cubeA.get(), axisBox(0.5, 0, 0, 1.5, 1, 1, 4), CurveErrorDegenerate},
        {"box face through the equator ring", sphereA.get(), axisBox(-2 * R, -2 * R, equator, 2 * R, 2 * R, 2 * R),
         CurveErrorDegenerate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeshPtr b = make(c.b);
        ASSERT_TRUE(b);
        // Keeping going must not turn a degenerate contact into a curve, so both settings expect
        // the same outcome. The cast gives the braced list a single type.
        for (int options : {0, int(CurveTraceKeepGoing)}) {
            Traced t(c.a, b.get(), options);
            EXPECT_EQ(t.found, 0);
            EXPECT_EQ(t.state.error, c.error) << options;
            EXPECT_EQ(t.state.curves, nullptr);
        }
    }
}

TEST(MeshIntersectionCurves, OneTriangleCuttingMesh)
{
    MeshPtr a = makeWithOctree(sphere());
    Shape tri;
    // At z = 3 the sphere's section has radius about 9.54, and the nearest side of this triangle
    // is about 11.1 from the axis, so the circle fits inside without touching the border.
    tri.vertices = {-2 * R, -2 * R, 0.3 * R, 3 * R, -R, 0.3 * R, 0, 3 * R, 0.3 * R};
    tri.triangles = {0, 1, 2};
    MeshPtr b = make(tri);
    ASSERT_TRUE(a && b);
    // The triangle spans the sphere's section: a closed curve inside one B triangle.
    Traced t(a.get(), b.get(), CurveTraceKeepGoing);
    ASSERT_EQ(t.found, 1);
    ASSERT_EQ(t.state.curveCount, 1);
    for (int i = 0; i < t.state.curvePointsB.pointCount; ++i) {
        EXPECT_EQ(t.state.curvePointsB.points[i].triangle, 0);
        EXPECT_EQ(t.state.curvePointsB.points[i].edge, -1);
    }
    EXPECT_EQ(consistencyFault(t.state.curvePointsA), "");
    EXPECT_EQ(consistencyFault(t.state.curvePointsB), "");
    // With a corner inside the sphere the curve runs into the triangle's border: an open edge.
    Shape poking = tri;
    // Entries 6 and 7 are x and y of the third corner, which moves to (0, 2, 3), about 3.6 from
    // the sphere's centre.
    poking.vertices[6] = 0;
    poking.vertices[7] = 0.2 * R;
    MeshPtr c = make(poking);
    Traced u(a.get(), c.get(), CurveTraceKeepGoing);
    EXPECT_EQ(u.found, 0);
    EXPECT_EQ(u.state.error, CurveErrorOpenEdge);
}

TEST(MeshIntersectionCurves, RandomRigidPlacements)
{
    MeshPtr a = makeWithOctree(sphere());
    ASSERT_TRUE(a);
    // The fixed seed repeats the same placements on every run with a given standard library, so a
    // failing round can be reproduced by its number.
    std::mt19937 random(59);
    std::uniform_real_distribution<double> unit(-1, 1);
    int curves = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds use the torus and even rounds the box, twelve of each.
        Shape s = round % 2 ? torus(0.8 * R, 0.3 * R, 40, 16) : axisBox(-0.6 * R, -0.7 * R, -0.5 * R, 0.8 * R, 0.5 * R, 0.9 * R, 3);
        // A random rotation (normalised quaternion) and a shift inside the sphere.
        double q[4];
        double norm = 0;
        for (double &v : q) {
            v = unit(random);
            norm += v * v;
        }
        for (double &v : q)
            v /= std::sqrt(norm);
        const double w = q[0], x = q[1], y = q[2], z = q[3];
        // Rotation matrix of the unit quaternion, row by row; (1, 0, 0, 0) gives the identity. It
        // needs the division by the norm above, as otherwise the shape would be distorted. Being a
        // pure rotation, it keeps the triangles facing outward.
        const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                             2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                             2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
        // Each component is at most 5 in size, so the shift is at most 5 * sqrt(3), about 8.7,
        // which stays below the radius.
        const double shift[3] = {0.5 * R * unit(random), 0.5 * R * unit(random), 0.5 * R * unit(random)};
        for (int v = 0; v < s.vertexCount(); ++v) {
            double *p = &s.vertices[3 * v];
            // The old position is copied first because the loop overwrites p one coordinate at a
            // time, and each new coordinate needs all three old ones.
            const double r[3] = {p[0], p[1], p[2]};
            for (int k = 0; k < 3; ++k)
                p[k] = m[3 * k] * r[0] + m[3 * k + 1] * r[1] + m[3 * k + 2] * r[2] + shift[k];
        }
        MeshPtr b = make(s);
        ASSERT_TRUE(b);
        Traced t(a.get(), b.get(), CurveTraceKeepGoing);
        if (!t.found)
            continue;  // no contact, or an error code
        curves += t.state.curveCount;
        EXPECT_EQ(consistencyFault(t.state.curvePointsA), "");
        EXPECT_EQ(consistencyFault(t.state.curvePointsB), "");
    }
    // Rounds without a curve are skipped above, so this minimum keeps the test from passing with
    // hardly anything checked.
    EXPECT_GT(curves, 12);
}

TEST(MeshIntersectionCurves, PlaneOperations)
{
    // The three points lie in z = 1, and (b - a) x (c - a) is (0, 0, 1). With d = 1 the plane is
    // therefore n * p = d, not n * p + d = 0.
    const double a[3] = {0, 0, 1}, b[3] = {1, 0, 1}, c[3] = {0, 1, 1};
    CurvePlane plane;
    planeFromPoints(a, b, c, &plane);
    EXPECT_DOUBLE_EQ(plane.n[2], 1);
    EXPECT_DOUBLE_EQ(plane.d, 1);
    // Kind 1 means the segment's line crosses the plane, 0 that it runs parallel beside it, 2 that
    // it lies in it. The crossing may be outside the segment: from z = 2 to z = 3, t is (1 - 2) /
    // (3 - 2) = -1, which the variant with a tolerance turns into 0. In the last case t = 1 /
    // 0.999 overshoots by about 0.001, within the tolerance of 0.01.
    struct Case {
        double p[3], q[3];
        int kind, within;
        double t;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 2}, 1, 1, 0.5},
        {{0, 0, 2}, {0, 0, 3}, 1, 0, -1},
        {{0, 0, 0}, {1, 0, 0}, 0, 0, -7},
        {{0, 0, 1}, {1, 1, 1}, 2, 2, -7},
        {{0, 0, 0}, {0, 0, 0.999}, 1, 1, 1.001001001001001},
    };
    for (const Case &k : cases) {
        // For kinds 0 and 2 the expected t is still -7, which checks that the call leaves it
        // untouched.
        double t = -7, u = -7;
        EXPECT_EQ(classifySegmentPlane(&plane, k.p, k.q, &t), k.kind);
        EXPECT_EQ(classifySegmentPlaneWithin(&plane, k.p, k.q, &u, 0.01), k.within);
        EXPECT_NEAR(t, k.t, 1e-12);
    }
}

TEST(MeshIntersectionCurves, TrianglePairPointKinds)
{
    auto single = [](std::vector<double> v) {
        Shape s;
        s.vertices = std::move(v);
        s.triangles = {0, 1, 2};
        return make(s);
    };
    // B lies in z = 0; each A triangle meets it in a different way.
    MeshPtr b = single({0, 0, 0, 8, 0, 0, 0, 8, 0});
    ASSERT_TRUE(b);
    // Side 0 of B lies on y = 0, side 1 on x + y = 8 and side 2 on x = 0; eb maps these sides to
    // the mesh's edge numbers.
    const int *eb = b->triangles[0].edges;
    // For A these are side and corner numbers within its triangle, translated to mesh indices in
    // the loop; edgeB already holds a mesh edge. -1 means that the point is not on such an
    // element.
    struct Expected {
        int triangleA, edgeA, vertexA, triangleB, edgeB, vertexB;
    };
    struct Case {
        const char *name;
        std::vector<double> a;  // its side 0 has edge 0, side 1 edge 1, side 2 edge 2
        // The number of points found, or -1 for a degenerate contact. A result of 1 with no points
        // listed checks the count alone.
        int result;
        std::vector<Expected> points;
        // In the first case side 1 of A runs from (1, 3, -1) to (1, 1, 2) and reaches z = 0 after
        // a third of its length, at y = 3 - 2/3 = 7/3. Side 2 gets there at y = -1/3, outside B,
        // so the second point is where B's side y = 0 passes through A, at (1, 0, 0).
        std::vector<std::vector<double>> positionsA;  // A's copies of the points
    } cases[] = {
        {"an A side through B, a B side through A", {1, -1, -1, 1, 3, -1, 1, 1, 2}, 2,
         {{0, 1, -1, 0, -1, -1}, {0, -1, -1, 0, eb[0], -1}}, {{1, 7.0 / 3, 0}, {1, 0, 0}}},
        {"a corner of A on B's interior only", {1, 1, 0, 1, 3, 1, 1, -1, 1}, 1, {}, {}},
        {"A's corner and side on B", {1, 1, 0, 1, 3, -1, 1, 3, 1}, 2,
         {{0, -1, 0, 0, -1, -1}, {0, 1, -1, 0, -1, -1}}, {{1, 1, 0}, {1, 3, 0}}},
        {"an A side through a B side", {1, 0, -1, 1, 0, 1, 1, -2, 0}, 1, {{0, 0, -1, 0, eb[0], -1}}, {{1, 0, 0}}},
        // A side lying in B's plane that passes cleanly through two sides of B: the points carry
        // no triangle and are placed where the two edges meet.
        {"an A side across B in its plane", {-1, 1, 0, 9, 1, 0, 2, 1, 3}, 2,
         {{-1, 0, -1, -1, eb[1], -1}, {-1, 0, -1, -1, eb[2], -1}}, {{7, 1, 0}, {0, 1, 0}}},
        {"an A side ending inside B in its plane", {-1, 1, 0, 2, 1, 0, 0.5, 1, 3}, -1, {}, {}},
        {"an A side along a B side", {2, 0, 0, 5, 0, 0, 3, 0, 2}, -1, {}, {}},
        {"apart", {20, 20, -1, 21, 20, 1, 20, 21, 1}, 0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeshPtr a = single(c.a);
        ASSERT_TRUE(a);
        CurvePoint p[2];
        const int n = intersectTrianglePair(a.get(), 0, b.get(), 0, &p[0], &p[1]);
        ASSERT_EQ(n, c.result);
        if (n < 0 || c.points.empty())
            continue;
        ASSERT_EQ(size_t(n), c.points.size());
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const Expected &e = c.points[size_t(i)];
            // Side s of A's only triangle owns edge s.
            const int edgeA = e.edgeA < 0 ? -1 : a->triangles[0].edges[e.edgeA];
            const int vertexA = e.vertexA < 0 ? -1 : a->triangles[0].vertices[e.vertexA];
            EXPECT_EQ(p[i].triangleA, e.triangleA);
            EXPECT_EQ(p[i].edgeA, edgeA);
            EXPECT_EQ(p[i].vertexA, vertexA);
            EXPECT_EQ(p[i].triangleB, e.triangleB);
            EXPECT_EQ(p[i].edgeB, e.edgeB);
            EXPECT_EQ(p[i].vertexB, e.vertexB);
            double at[3];
            // The final 0 asks for the position on A, which is why it is compared with positionsA.
            curvePointPosition(at, &p[i], a.get(), b.get(), 0);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(at[k], c.positionsA[size_t(i)][size_t(k)], 1e-12) << k;
        }
    }
}

TEST(MeshIntersectionCurves, CutMeshWithoutOctree)
{
    MeshPtr a = make(sphere());
    // The same box cuts a clean circle in BoxFaceCutsOneCircle, so the null result here comes from
    // the first mesh having no octree. CurveErrorMemory keeps this apart from meshes that don't
    // meet.
    MeshPtr b = make(axisBox(-2 * R, -2 * R, 0.3 * R, 2 * R, 2 * R, 2 * R));
    ASSERT_TRUE(a && b);
    int count = -7, error = -7;
    EXPECT_EQ(traceIntersectionCurves(a.get(), b.get(), &count, CurveTraceKeepGoing, &error), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error, CurveErrorMemory);
}
