/*
 * Tests two steps of mesh cutting: retriangulating a mesh along curves drawn on it, and splitting
 * one mesh by another into an inner and an outer part. Curves gathers hand-made points and runs
 * the first step; Split runs the second in its constructor and keeps both parts with their
 * bounding boxes. As the exact triangles of a split are not fixed, the checks rest on what must
 * hold for it: closed surfaces without repeated vertices, and volumes and areas that add up.
 * Contacts that cannot be cut must fail and leave no parts behind.
 */
#include "mesh/MeshCut.h"

#include "mesh/geometry/GeometricPrimitives.h"
#include "tests/mesh/MeshFixtures.h"
#include "tests/mesh/TriMeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace meshfixtures;

namespace {

const double Pi = std::acos(-1.0);

using MeshPtr = TriMeshPtr;
// The mesh to be cut needs its octree, while the cutting mesh is built without one.
constexpr auto make = &linkedMesh;
constexpr auto makeWithOctree = &linkedMeshWithOctree;

// A hand-made curve record over a mesh: the points of each curve one after the other.
struct Curves {
    std::vector<MeshCurvePoint> points;
    std::vector<CurveSpan> spans;
    // Holds plain pointers into the vectors above, so it is valid only until the next add.
    MeshCurvePoints record{};
    std::vector<int> vertexMap;

    void add(std::vector<MeshCurvePoint> curve)
    {
        // Must come before the insert, while points.size() is still the index where this curve
        // starts.
        spans.push_back({int(points.size()), int(curve.size()), -1});
        points.insert(points.end(), curve.begin(), curve.end());
    }
    MeshPtr retriangulate(TriMesh *mesh, int **source = nullptr)
    {
        // The pointers are taken only now, after the curves have been added, because a growing
        // vector may move its storage.
        record = {mesh, points.data(), spans.data(), int(points.size()), int(spans.size())};
        // -7 is no vertex number, so an entry the call leaves unwritten cannot pass for a result.
        vertexMap.assign(points.size() + 1, -7);
        // A null result, which means failure, becomes an empty MeshPtr. If source is given, the
        // caller releases the array with std::free.
        return MeshPtr(retriangulateAlongCurves(&record, vertexMap.data(), source));
    }
};

// A point at (x, y, 0) named by its triangle, edge and vertex.
MeshCurvePoint at(double x, double y, int triangle, int edge, int vertex)
{
    // The triangle is the one that the stretch from this point to the next runs through, and the
    // last point leads back to the first. Edge and vertex are -1 unless the point lies on one; a
    // point inside a triangle has both at -1. The two links start at -1 and are filled in by the
    // retriangulation.
    return {x, y, 0, triangle, edge, vertex, -1, -1, 0};
}

// Looks an edge up by its end vertices in either order, so the tests do not depend on how the mesh
// numbers or directs its edges. Returns -1 if there is none.
int edgeBetween(const TriMesh *m, int a, int b)
{
    for (int e = 0; e < m->edgeCount; ++e)
        if ((m->edges[e].a == a && m->edges[e].b == b) || (m->edges[e].a == b && m->edges[e].b == a))
            return e;
    return -1;
}

int countCutEdges(const TriMesh *m)
{
    int n = 0;
    for (int e = 0; e < m->edgeCount; ++e)
        n += (m->edges[e].flags & MeshCutEdge) ? 1 : 0;
    return n;
}

double area(const TriMesh *m, int t)
{
    const int *v = m->triangles[t].vertices;
    double n[3];
    triangleNormal(m->vertices[v[0]].position, m->vertices[v[1]].position, m->vertices[v[2]].position, n);
    const double *p = m->vertices[v[0]].position, *q = m->vertices[v[1]].position, *r = m->vertices[v[2]].position;
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    // The cross product of two sides is as long as twice the triangle's area; corners on one line
    // give 0.
    const double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    return 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

double totalArea(const TriMesh *m)
{
    double s = 0;
    // Deleted triangles stay in the array with a flag, so they have to be passed over.
    for (int t = 0; t < m->triangleCount; ++t)
        if (!(m->triangles[t].flags & MeshDeleted))
            s += area(m, t);
    return s;
}

// Signed, positive for an outward closed mesh.
double volume(const TriMesh *m)
{
    // Sums signed tetrahedra from the origin to each triangle. For a closed surface the parts
    // outside it cancel, so the origin may lie anywhere; for an open one the sum would depend on
    // it.
    const double o[3] = {0, 0, 0};
    double s = 0;
    for (int t = 0; t < m->triangleCount; ++t) {
        if (m->triangles[t].flags & MeshDeleted)
            continue;
        const int *v = m->triangles[t].vertices;
        s += signedTetraVolume(o, m->vertices[v[0]].position, m->vertices[v[1]].position, m->vertices[v[2]].position);
    }
    return s;
}

// Every side of every triangle is matched by exactly one opposite side and no two vertices of
// the part coincide.
::testing::AssertionResult closedAndWelded(const TriMesh *m)
{
    // Holds directed sides: triangle (0, 1, 2) enters 0-1, 1-2 and 2-0. Its neighbour across 0-1
    // must enter 1-0, so a side met twice in the same direction means a third triangle on that
    // side or two that face opposite ways.
    std::set<std::pair<int, int>> sides;
    int count = 0;
    for (int t = 0; t < m->triangleCount; ++t) {
        if (m->triangles[t].flags & MeshDeleted)
            continue;
        ++count;
        for (int s = 0; s < 3; ++s)
            if (!sides.insert({m->triangles[t].vertices[s], m->triangles[t].vertices[(s + 1) % 3]}).second)
                return ::testing::AssertionFailure() << "side repeated in triangle " << t;
    }
    // Without this a mesh with no triangles would pass, as it has no open side.
    if (count == 0)
        return ::testing::AssertionFailure() << "no triangles";
    for (const auto &s : sides)
        if (!sides.count({s.second, s.first}))
            return ::testing::AssertionFailure() << "open side " << s.first << "-" << s.second;
    // Positions are compared exactly, so this finds vertices that were duplicated, not ones that
    // merely lie close together.
    std::set<std::array<double, 3>> positions;
    for (int v = 0; v < m->vertexCount; ++v)
        if (!positions.insert({m->vertices[v].position[0], m->vertices[v].position[1], m->vertices[v].position[2]})
                 .second)
            return ::testing::AssertionFailure() << "vertex " << v << " repeated";
    return ::testing::AssertionSuccess();
}

// Every vertex normal against the area-weighted normal of the triangles around it.
bool normalsPointInward(const TriMesh *m)
{
    std::vector<double> sum(3 * size_t(m->vertexCount), 0.0);
    for (int t = 0; t < m->triangleCount; ++t) {
        const int *v = m->triangles[t].vertices;
        const double *p = m->vertices[v[0]].position, *q = m->vertices[v[1]].position,
                     *r = m->vertices[v[2]].position;
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                sum[3 * size_t(v[k]) + size_t(j)] += c[j];
    }
    for (int v = 0; v < m->vertexCount; ++v) {
        const double *n = m->vertices[v].normal;
        // Zero counts as a failure too, so a vertex with no normal, or one that no triangle uses,
        // does not pass.
        if (n[0] * sum[3 * size_t(v)] + n[1] * sum[3 * size_t(v) + 1] + n[2] * sum[3 * size_t(v) + 2] >= 0)
            return false;
    }
    return true;
}

constexpr double R = 10;
// Rings lie Pi / 64 apart from pole to pole and meridians 2 * Pi / 64 apart. Tests below place
// their planes between these lines, or exactly on one, by that spacing.
Shape sphere() { return uvSphere(R, 64, 64); }

struct Split {
    TriMesh *inner = nullptr, *outer = nullptr;
    bool ok = false;
    Split(TriMesh *a, TriMesh *b, const double *point = nullptr)
    {
        // Both parts stay null when the split fails, and also when it succeeds without finding
        // anything to cut.
        ok = splitMeshByMesh(a, b, &inner, &outer, point);
        for (int k = 0; k < 2; ++k)
            if (TriMesh *m = k == 0 ? inner : outer)
                for (int v = 0; v < m->vertexCount; ++v)
                    for (int j = 0; j < 3; ++j) {
                        const double c = m->vertices[v].position[j];
                        double *box = k == 0 ? innerBox : outerBox;
                        // The first vertex sets both limits. Starting from the zeroed box would
                        // pull in the origin even for a part that lies away from it.
                        box[j] = v == 0 ? c : std::min(box[j], c);
                        box[j + 3] = v == 0 ? c : std::max(box[j + 3], c);
                    }
    }
    // Low corner first, then high. Though declared below the constructor, the boxes are zeroed
    // before its body runs; for a missing part they stay zero.
    double innerBox[6] = {}, outerBox[6] = {};
    // Runs after failed splits as well, so freeMesh has to accept null.
    ~Split()
    {
        freeMesh(inner);
        freeMesh(outer);
    }
};

} // namespace

TEST(Retriangulation, CurveAcrossOneTriangle)
{
    Shape s;
    s.vertices = {0, 0, 0, 4, 0, 0, 0, 4, 0};
    s.triangles = {0, 1, 2};
    MeshPtr m = make(s);
    ASSERT_TRUE(m);
    const int side0 = edgeBetween(m.get(), 0, 1), side1 = edgeBetween(m.get(), 1, 2);
    Curves c;
    // The curve crosses from the middle of the bottom side to the middle of the slanted one. Being
    // closed, it comes back over the same stretch, which is why only one cut edge is expected.
    c.add({at(2, 0, 0, side0, -1), at(2, 2, 0, side1, -1)});
    int *source = nullptr;
    MeshPtr out = c.retriangulate(m.get(), &source);
    ASSERT_TRUE(out);
    // The stretch cuts one corner off as a triangle and leaves a quadrilateral, which takes two
    // more.
    EXPECT_EQ(out->triangleCount, 3);
    EXPECT_EQ(out->vertexCount, 5);
    // The input's vertices keep their numbers 0..2 and the curve's points are added after them.
    EXPECT_EQ(c.vertexMap[0], 3);
    EXPECT_EQ(c.vertexMap[1], 4);
    EXPECT_EQ(countCutEdges(out.get()), 1);
    const int e = findMeshEdgeByRing(out.get(), 3, 4);
    ASSERT_GE(e, 0);
    EXPECT_TRUE(out->edges[e].flags & MeshCutEdge);
    double sum = 0;
    for (int t = 0; t < 3; ++t) {
        // source gives the input triangle that each output triangle was cut from.
        EXPECT_EQ(source[t], 0);
        double n[3];
        const int *v = out->triangles[t].vertices;
        triangleNormal(out->vertices[v[0]].position, out->vertices[v[1]].position, out->vertices[v[2]].position, n);
        EXPECT_GT(n[2], 0) << "triangle " << t << " turned";
        sum += area(out.get(), t);
    }
    EXPECT_NEAR(sum, 8.0, 1e-12);
    // The input receives the curve's links.
    EXPECT_EQ(c.points[0].next, 1);
    EXPECT_EQ(c.points[0].previous, 1);
    std::free(source);
}

TEST(Retriangulation, CurveThroughAVertex)
{
    // A square of two triangles along the diagonal 0-2 and a third triangle touching vertex 2
    // only; the curve enters at the bottom, runs through vertex 2, leaves at the left and
    // crosses the diagonal back.
    Shape s;
    s.vertices = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0, 8, 4, 0};
    s.triangles = {0, 1, 2, 0, 2, 3, 1, 4, 2};
    MeshPtr m = make(s);
    ASSERT_TRUE(m);
    const int bottom = edgeBetween(m.get(), 0, 1), left = edgeBetween(m.get(), 3, 0),
              diagonal = edgeBetween(m.get(), 0, 2);
    Curves c;
    c.add({at(2, 0, 0, bottom, -1), at(4, 4, 1, -1, 2), at(0, 2, 1, left, -1), at(1, 1, 0, diagonal, -1)});
    int *source = nullptr;
    MeshPtr out = c.retriangulate(m.get(), &source);
    ASSERT_TRUE(out);
    // Three points become new vertices; the one at vertex 2 reuses it, as the map confirms.
    EXPECT_EQ(out->vertexCount, 5 + 3);
    EXPECT_EQ(c.vertexMap[1], 2);
    EXPECT_EQ(countCutEdges(out.get()), 4);
    double sum = 0;
    int fromThird = 0;
    for (int t = 0; t < out->triangleCount; ++t) {
        sum += area(out.get(), t);
        if (source[t] == 2) {
            ++fromThird;
            // A triangle that the curve meets only at a corner passes through with its vertices in
            // the same order.
            EXPECT_EQ(std::vector<int>(out->triangles[t].vertices, out->triangles[t].vertices + 3),
                      (std::vector<int>{1, 4, 2}));
        }
    }
    EXPECT_EQ(fromThird, 1);
    // The 4 by 4 square has area 16 and the third triangle, with base and height 4, has 8.
    EXPECT_NEAR(sum, 16.0 + 8.0, 1e-12);
    std::free(source);
}

TEST(Retriangulation, CurveAlongASide)
{
    // The curve runs from vertex 0 to vertex 2 along the diagonal, into the upper triangle to the
    // left side, and back down that side: the lower triangle is only touched along its side.
    Shape s;
    s.vertices = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0};
    s.triangles = {0, 1, 2, 0, 2, 3};
    MeshPtr m = make(s);
    ASSERT_TRUE(m);
    const int left = edgeBetween(m.get(), 3, 0);
    Curves c;
    c.add({at(0, 0, 0, -1, 0), at(4, 4, 1, -1, 2), at(0, 2, 1, left, -1)});
    int *source = nullptr;
    MeshPtr out = c.retriangulate(m.get(), &source);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->vertexCount, 5);
    // One cut edge per stretch: the whole diagonal, the line from vertex 2 to (0, 2), and the
    // lower half of the left side.
    EXPECT_EQ(countCutEdges(out.get()), 3);
    int fromLower = 0;
    for (int t = 0; t < out->triangleCount; ++t)
        if (source[t] == 0) {
            ++fromLower;
            EXPECT_EQ(std::vector<int>(out->triangles[t].vertices, out->triangles[t].vertices + 3),
                      (std::vector<int>{0, 1, 2}));
        }
    EXPECT_EQ(fromLower, 1);
    // The lower triangle stays whole and the upper one is halved by the line from vertex 2 to (0,
    // 2).
    EXPECT_EQ(out->triangleCount, 3);
    std::free(source);
}

TEST(Retriangulation, ClosedCurvesInsideOneTriangle)
{
    Shape s;
    s.vertices = {0, 0, 0, 8, 0, 0, 0, 8, 0};
    s.triangles = {0, 1, 2};
    MeshPtr m = make(s);
    ASSERT_TRUE(m);
    // Five evenly spaced points, all inside triangle 0, so none of them names an edge or a vertex.
    auto ring = [](double cx, double cy, double r, bool clockwise) {
        std::vector<MeshCurvePoint> p;
        for (int i = 0; i < 5; ++i) {
            const double a = (clockwise ? -1 : 1) * 2 * Pi * i / 5;
            p.push_back(at(cx + r * std::cos(a), cy + r * std::sin(a), 0, -1, -1));
        }
        return p;
    };
    // The direction of a hole must not matter, so the same ring is run both ways.
    for (bool clockwise : {false, true}) {
        SCOPED_TRACE(clockwise);
        Curves c;
        c.add(ring(2, 2, 1, clockwise));
        MeshPtr out = c.retriangulate(m.get());
        ASSERT_TRUE(out);
        // The ring face (3 corners + 5 points + the two bridge ends again: 8 triangles) and the
        // disk (3 triangles).
        EXPECT_EQ(out->triangleCount, 8 + 3);
        EXPECT_EQ(out->vertexCount, 3 + 5);
        EXPECT_EQ(countCutEdges(out.get()), 5);
        EXPECT_EQ(c.spans[0].interiorTriangle, 0);
        double region[2] = {0, 0};
        std::vector<int> labels(size_t(out->triangleCount)), scratch(size_t(out->triangleCount));
        // Regions are bounded by cut edges: the disk inside the ring and the face around it. The
        // labels index region below, so a different count has to stop the test here.
        ASSERT_EQ(labelMeshRegions(out.get(), labels.data(), scratch.data()), 2);
        for (int t = 0; t < out->triangleCount; ++t)
            region[labels[size_t(t)]] += area(out.get(), t);
        EXPECT_NEAR(region[0] + region[1], 32.0, 1e-9);
        // The smaller region is the regular pentagon of radius 1: five triangles of area sin(72
        // degrees) / 2, about 2.378 in all.
        EXPECT_NEAR(std::min(region[0], region[1]), 2.5 * std::sin(2 * Pi / 5), 1e-9);
    }
    // Two rings side by side are two holes; one inside the other cannot be triangulated.
    Curves apart;
    apart.add(ring(2, 2, 1, false));
    // The centres are about 2.55 apart, more than the two radii together, so the rings do not
    // touch. They also run in opposite directions.
    apart.add(ring(4.5, 1.5, 1, true));
    MeshPtr two = apart.retriangulate(m.get());
    ASSERT_TRUE(two);
    EXPECT_EQ(countCutEdges(two.get()), 10);
    Curves nested;
    nested.add(ring(2, 2, 1.2, false));
    nested.add(ring(2, 2, 0.5, false));
    EXPECT_FALSE(nested.retriangulate(m.get()));
}

TEST(Retriangulation, InconsistentCurvesFail)
{
    Shape s;
    s.vertices = {0, 0, 0, 4, 0, 0, 0, 4, 0};
    s.triangles = {0, 1, 2};
    MeshPtr m = make(s);
    ASSERT_TRUE(m);
    const int side0 = edgeBetween(m.get(), 0, 1), side1 = edgeBetween(m.get(), 1, 2);
    // Each case breaks one thing in the valid crossing used by CurveAcrossOneTriangle. The last
    // one reads the edge's stored first end, since the edge may be directed either way.
    struct Case {
        const char *name;
        std::vector<MeshCurvePoint> curve;
    } cases[] = {
        {"a point without a triangle", {at(2, 0, -1, side0, -1), at(2, 2, 0, side1, -1)}},
        {"an edge the triangle does not have", {at(2, 0, 0, side0, -1), at(2, 2, 0, m->edgeCount, -1)}},
        {"a vertex passed inside one triangle", {at(2, 0, 0, side0, -1), at(4, 0, 0, -1, 1)}},
        {"a point at the first end of its edge",
         {at(m->vertices[m->edges[side0].a].position[0], 0, 0, side0, -1), at(2, 2, 0, side1, -1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Curves curves;
        curves.add(c.curve);
        EXPECT_FALSE(curves.retriangulate(m.get()));
    }
}

TEST(Retriangulation, EarClippingAndPointInPolygon)
{
    // A concave polygon (an L) and the same run clockwise.
    const double l[] = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
    const int ids[] = {0, 1, 2, 3, 4, 5};
    int out[18];
    // A simple polygon of n corners gives n - 2 triangles: 6 corners, 4 triangles and 12 entries
    // of out.
    ASSERT_EQ(earClipPolygon2D(l, ids, 6, out), 4);
    double sum = 0;
    for (int t = 0; t < 4; ++t) {
        const double *a = l + 2 * out[3 * t], *b = l + 2 * out[3 * t + 1], *c = l + 2 * out[3 * t + 2];
        const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        // Zero is allowed, because an ear may be flat; a negative value would mean a triangle that
        // is turned over.
        EXPECT_GE(cross, 0);
        sum += cross / 2;
    }
    EXPECT_NEAR(sum, 3.0, 1e-12);
    const double cw[] = {0, 0, 0, 2, 1, 2, 1, 1, 2, 1, 2, 0};
    // Corners must run counter-clockwise and number at least three; otherwise the result is -1.
    EXPECT_EQ(earClipPolygon2D(cw, ids, 6, out), -1);
    EXPECT_EQ(earClipPolygon2D(l, ids, 2, out), -1);
    // 1 means inside, 0 outside and 2 on the boundary. (0.5, 1) and (-1, 1) lie level with the
    // corners (1, 1) and (2, 1), where a crossing count can easily count a corner twice or miss
    // it.
    struct Case {
        double x, y;
        int expected;
    } cases[] = {{0.5, 0.5, 1}, {1.5, 1.5, 0}, {2, 0.5, 2}, {1, 1.5, 2}, {0.5, 1, 1}, {-1, 1, 0}, {0.5, -1, 0}, {1, 0.5, 1}};
    for (const Case &c : cases) {
        const double p[2] = {c.x, c.y};
        EXPECT_EQ(pointInPolygon2D(p, l, 6), c.expected) << c.x << ", " << c.y;
    }
}

TEST(MeshSplit, BoxHoldingHalfTheSphere)
{
    MeshPtr a = makeWithOctree(sphere());
    // The equator ring lies at 0 and the next one up at 10 * sin(Pi / 64), about 0.49, so this
    // height passes between rings.
    const double top = 0.37;
    // The box reaches 2 * R in the other directions, so its top is the only face that meets the
    // sphere.
    MeshPtr b = make(axisBox(-2 * R, -2 * R, -2 * R, 2 * R, 2 * R, top, 3));
    ASSERT_TRUE(a && b);
    Split s(a.get(), b.get());
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.inner && s.outer);
    EXPECT_TRUE(closedAndWelded(s.inner));
    EXPECT_TRUE(closedAndWelded(s.outer));
    const double va = volume(a.get()), vi = volume(s.inner), vo = volume(s.outer);
    EXPECT_GT(vi, 0);
    EXPECT_GT(vo, 0);
    // The cap closes both parts but faces opposite ways, so its share cancels and the sum is the
    // sphere's volume.
    EXPECT_NEAR(vi + vo, va, 0.005 * va);
    // The inner part lies inside the box, below its top.
    EXPECT_LT(s.innerBox[5], top + 1e-9);
    EXPECT_GT(s.outerBox[2], top - 1e-9);
    EXPECT_GT(vi, vo);
    // The caps: the part's triangles on the box top, once in each part.
    auto capArea = [top](const TriMesh *m) {
        double sum = 0;
        for (int t = 0; t < m->triangleCount; ++t) {
            const int *v = m->triangles[t].vertices;
            if (std::fabs(m->vertices[v[0]].position[2] - top) < 1e-9 && std::fabs(m->vertices[v[1]].position[2] - top) < 1e-9 &&
                std::fabs(m->vertices[v[2]].position[2] - top) < 1e-9)
                sum += area(m, t);
        }
        return sum;
    };
    const double cap = capArea(s.inner);
    // The plane cuts the sphere in a circle with squared radius R * R - top * top. The cap is a
    // many-sided polygon in it; one with 64 sides already covers about 99.8 percent.
    const double disk = Pi * (R * R - top * top);
    EXPECT_NEAR(cap, disk, 0.01 * disk);
    EXPECT_NEAR(capArea(s.outer), cap, 1e-9 * cap);
    // Beyond the sphere's own surface, the cap is counted once for each part.
    EXPECT_NEAR(totalArea(s.inner) + totalArea(s.outer), totalArea(a.get()) + 2 * cap, 1e-6 * cap);
    EXPECT_TRUE(normalsPointInward(s.inner));
    EXPECT_TRUE(normalsPointInward(s.outer));
    // Seam edges far shorter than the meshes' edges are gone where the link condition allows.
    for (const TriMesh *m : {s.inner, s.outer}) {
        int seam = 0, shortSeam = 0;
        double mean = 0;
        for (int e = 0; e < a->edgeCount; ++e) {
            const double *p = a->vertices[a->edges[e].a].position, *q = a->vertices[a->edges[e].b].position;
            mean += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
        }
        // The yardstick is the mean edge length of the uncut sphere.
        mean /= a->edgeCount;
        for (int e = 0; e < m->edgeCount; ++e) {
            const double *p = m->vertices[m->edges[e].a].position, *q = m->vertices[m->edges[e].b].position;
            // A seam edge has both ends at the height of the cut and its first end near the
            // circle; this drops cap edges whose first end lies well inside the disk.
            if (std::fabs(p[2] - top) > 1e-9 || std::fabs(q[2] - top) > 1e-9 ||
                std::fabs(std::hypot(p[0], p[1]) - std::sqrt(R * R - top * top)) > 0.05 * R)
                continue;
            const double length = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]));
            ++seam;
            shortSeam += length < 0.1 * mean ? 1 : 0;
        }
        // The cut crosses 64 meridians, so more than half that many seam edges must remain:
        // removing short ones must not wear the seam away.
        EXPECT_GT(seam, 32);
        EXPECT_LE(shortSeam, seam / 10);
    }
}

TEST(MeshSplit, NoCrossingAndNearestRing)
{
    MeshPtr a = makeWithOctree(sphere());
    MeshPtr apart = make(axisBox(3 * R, 3 * R, 3 * R, 4 * R, 4 * R, 4 * R));
    ASSERT_TRUE(a && apart);
    {
        Split s(a.get(), apart.get());
        // Finding nothing to cut counts as success, which a caller can tell from failure only by
        // ok.
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.inner, nullptr);
        EXPECT_EQ(s.outer, nullptr);
    }
    // Two slabs, each crossing the sphere in a ring; a point near the upper ring cuts only it.
    MeshPtr b = make(merged(axisBox(-2 * R, -2 * R, 0.41 * R, 2 * R, 2 * R, 2 * R),
                            axisBox(-2 * R, -2 * R, -2 * R, 2 * R, 2 * R, -0.63 * R)));
    ASSERT_TRUE(b);
    // At z = 5 the point is 0.9 above the upper cut at 4.1 and far from the lower one at -6.3.
    const double point[3] = {0, 0, 0.5 * R};
    Split s(a.get(), b.get(), point);
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(closedAndWelded(s.inner));
    EXPECT_TRUE(closedAndWelded(s.outer));
    EXPECT_NEAR(s.innerBox[2], 0.41 * R, 1e-9);
    // The outer part still reaches the south pole, so the lower slab made no cut.
    EXPECT_NEAR(s.outerBox[2], -R, 1e-9);
    EXPECT_NEAR(s.outerBox[5], 0.41 * R, 1e-9);
}

TEST(MeshSplit, ShellAwayFromTheCut)
{
    // A second sphere beside the cut one: its region follows its first corner against the plane
    // of the box's first triangle (y = -2R, facing -y), on whose negative side it lies.
    MeshPtr a = makeWithOctree(merged(sphere(), uvSphere(2, 12, 12, 3 * R, 0, -5)));
    MeshPtr b = make(axisBox(-2 * R, -2 * R, -2 * R, 2 * R, 2 * R, 0.37, 3));
    ASSERT_TRUE(a && b);
    Split s(a.get(), b.get());
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(closedAndWelded(s.inner));
    EXPECT_TRUE(closedAndWelded(s.outer));
    // Only the second sphere reaches x = 32, so it went to the inner part whole.
    EXPECT_NEAR(s.innerBox[3], 3 * R + 2, 1e-9);
    EXPECT_LT(s.outerBox[3], R + 1e-9);
}

TEST(MeshSplit, PlaneThroughBothPoles)
{
    MeshPtr a = makeWithOctree(sphere());
    // Halfway between two meridians, through both poles.
    const double phi = Pi / 64;
    const double o[3] = {-2 * R * std::sin(phi) - 3 * R * std::cos(phi), 2 * R * std::cos(phi) - 3 * R * std::sin(phi), -2 * R};
    const double u[3] = {6 * R * std::cos(phi), 6 * R * std::sin(phi), 0}, v[3] = {2 * R * std::sin(phi), -2 * R * std::cos(phi), 0},
                 w[3] = {0, 0, 4 * R};
    // o + v lies on the plane through the z axis; the box reaches from it to the far side.
    const double start[3] = {o[0] + v[0], o[1] + v[1], o[2] + v[2]};
    // Points away from v and is 30 long, three times the radius, so the box takes in the whole
    // half of the sphere on that side.
    const double back[3] = {-v[0] * 1.5, -v[1] * 1.5, 0};
    Shape half = box(start, u, back, w, 2);
    MeshPtr b = make(half);
    ASSERT_TRUE(a && b);
    Split s(a.get(), b.get());
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.inner && s.outer);
    EXPECT_TRUE(closedAndWelded(s.inner));
    EXPECT_TRUE(closedAndWelded(s.outer));
    const double va = volume(a.get());
    // The plane passes through the centre and is a plane of symmetry of the mesh, so both halves
    // are equal.
    EXPECT_NEAR(volume(s.inner), va / 2, 0.005 * va);
    EXPECT_NEAR(volume(s.outer), va / 2, 0.005 * va);
}

TEST(MeshSplit, ContactsThatCannotBeCut)
{
    MeshPtr sphereA = makeWithOctree(sphere());
    MeshPtr cubeA = makeWithOctree(axisBox(0, 0, 0, 1, 1, 1, 4));
    ASSERT_TRUE(sphereA && cubeA);
    // The cosine of Pi / 2 is not exactly 0 in double precision, so the height is computed as for
    // ring 32 instead of being written as 0.
    const double equator = R * std::cos(Pi * 32 / 64);
    struct Case {
        const char *name;
        TriMesh *a;
        Shape b;
        bool ok;
    } cases[] = {
        {"box face tangent at the pole", sphereA.get(), axisBox(-3 * R, -2 * R, R, 2 * R, 3 * R, 2 * R), true},
        {"cubes sharing a face", cubeA.get(), axisBox(1, 0, 0, 2, 1, 1, 4), false},
        {"cube and its copy shifted by half", cubeA.get(), axisBox(0.5, 0, 0, 1.5, 1, 1, 4), false},
        {"box face through the equator ring", sphereA.get(), axisBox(-2 * R, -2 * R, equator, 2 * R, 2 * R, 2 * R),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeshPtr b = make(c.b);
        ASSERT_TRUE(b);
        Split s(c.a, b.get());
        // Touching at the pole needs no cut and counts as success; faces that overlap in one
        // plane, or a face running through a ring of vertices, are refused. Neither outcome gives
        // parts.
        EXPECT_EQ(s.ok, c.ok);
        EXPECT_EQ(s.inner, nullptr);
        EXPECT_EQ(s.outer, nullptr);
    }
}

TEST(MeshSplit, CutsThatCannotClose)
{
    MeshPtr sphereA = makeWithOctree(sphere());
    // A sheet through one side of a torus' ring, ending inside the tube on the other side: one
    // ring is cut, the ring stays whole, and no closed part can come of it.
    MeshPtr torusA = makeWithOctree(torus(10, 3, 48, 24));
    Shape sheet;
    // The sheet spans x from -20 to 10. The tube lies at -13..-7 on one side, cut right through,
    // and at 7..13 on the other, where the sheet stops in its middle.
    const double o[3] = {-20, -0.31, -8}, e1[3] = {30, 0, 0}, e2[3] = {0, 0, 16};
    addSheet(sheet, o, e1, e2, 8);
    MeshPtr b = make(sheet);
    ASSERT_TRUE(sphereA && torusA && b);
    {
        Split s(torusA.get(), b.get());
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.inner, nullptr);
    }
    // The cutting mesh's first vertex belongs to no triangle.
    Shape cut = axisBox(-2 * R, -2 * R, -2 * R, 2 * R, 2 * R, 0.37, 2);
    // Indices move up by one to make room for the vertex inserted in front, which is then used by
    // no triangle.
    for (int &t : cut.triangles)
        ++t;
    cut.vertices.insert(cut.vertices.begin(), {50, 50, 50});
    MeshPtr unused = make(cut);
    ASSERT_TRUE(unused);
    Split s(sphereA.get(), unused.get());
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.inner, nullptr);
    EXPECT_EQ(s.outer, nullptr);
    // Without its octree A cannot be cut.
    MeshPtr bare = make(sphere());
    MeshPtr half = make(axisBox(-2 * R, -2 * R, -2 * R, 2 * R, 2 * R, 0.37, 2));
    Split n(bare.get(), half.get());
    EXPECT_FALSE(n.ok);
}

TEST(MeshSplit, RandomBentSheets)
{
    MeshPtr a = makeWithOctree(sphere());
    ASSERT_TRUE(a);
    const double va = volume(a.get());
    std::mt19937 random(60);
    std::uniform_real_distribution<double> height(-0.5 * R, 0.5 * R), bend(-0.04, 0.04), tilt(-0.3, 0.3);
    int cut = 0;
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        const double h = height(random), k = bend(random), sx = tilt(random), sy = tilt(random);
        // The cutting mesh here is an open sheet: it needs to pass through the sphere completely
        // but does not have to be closed.
        Shape sheet;
        const int n = 24;
        const double o[3] = {-2 * R, -2 * R, 0}, e1[3] = {4 * R, 0, 0}, e2[3] = {0, 4 * R, 0};
        addSheet(sheet, o, e1, e2, n);
        for (int v = 0; v < sheet.vertexCount(); ++v) {
            const double x = sheet.vertices[3 * size_t(v)], y = sheet.vertices[3 * size_t(v) + 1];
            // A tilted paraboloid through (0, 0, h). As h stays within half the radius and the
            // sheet reaches 2 * R in x and y, it always crosses the sphere.
            sheet.vertices[3 * size_t(v) + 2] = h + sx * x + sy * y + k * (x * x + y * y);
        }
        MeshPtr b = make(sheet);
        ASSERT_TRUE(b);
        Split s(a.get(), b.get());
        // An unlucky sheet may be refused, which is allowed as long as no part comes back.
        if (!s.ok) {
            EXPECT_EQ(s.inner, nullptr);
            continue;
        }
        ++cut;
        // Because the sheet always crosses, success without parts would be wrong here, unlike in
        // the test with boxes far apart.
        ASSERT_TRUE(s.inner && s.outer);
        EXPECT_TRUE(closedAndWelded(s.inner));
        EXPECT_TRUE(closedAndWelded(s.outer));
        EXPECT_NEAR(volume(s.inner) + volume(s.outer), va, 0.005 * va);
        EXPECT_GT(volume(s.inner), 0);
        EXPECT_GT(volume(s.outer), 0);
    }
    // At least 7 of the 12 trials must be cut; otherwise refusals could skip the checks above and
    // the test would still pass.
    EXPECT_GT(cut, 6);
}
