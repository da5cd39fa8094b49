/*
 * Tests the cutting of a triangle mesh into bands that lie between consecutive levels of a scalar
 * given per vertex. The fixtures build a linked mesh, point a BandSplit at it and at the scalars
 * and levels, and splitMeshIntoBands then fills in the result mesh, the band and source of its
 * triangles, the scalar at its vertices and the segments that lie on levels. Single triangles with
 * values worked out by hand cover the rules for crossings, a sphere covers area and band limits on
 * a larger mesh, and unusable input has to return 0 without a result.
 */
#include "mesh/BandSplit.h"
#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace meshfixtures;

namespace {

struct Deleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using MeshPtr = std::unique_ptr<TriMesh, Deleter>;

MeshPtr linkedMesh(const Shape &s)
{
    // The split works from edge records, so MeshEdgesFlag is needed as well; with MeshLinkFlag
    // alone it returns 0, as the last test shows.
    return MeshPtr(createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0, s.triangleCount(),
                                   nullptr, MeshLinkFlag | MeshEdgesFlag));
}

// A split over a mesh, freed with it.
struct Split : BandSplit {
    // BandSplit holds plain pointers, so the values and levels are copied into members that live
    // as long as the split itself.
    Split(const TriMesh *mesh, const std::vector<double> &values, const std::vector<double> &levelValues)
        : BandSplit{}, scalars(values), levelList(levelValues)
    {
        source = mesh;
        scalar = scalars.data();
        levels = levelList.data();
        // Counts bands, not level values: {0, 1, 2, 3} gives 3.
        levelCount = int(levelList.size()) - 1;
    }
    // Runs before the members are destroyed, so the scalars and levels still exist while the
    // result is freed.
    ~Split() { freeBandSplit(this); }
    std::vector<double> scalars, levelList;
};

TEST(BandSplit, UniformRunAndBandsOfValues)
{
    // The run is the longest stretch of equally spaced levels, counted in bands: {0, 5, 6, 7, 8}
    // has steps 5, 1, 1, 1, so it starts at 1 and has length 3. A value on a level belongs to the
    // band above it, and values outside the levels go to the nearest end band: with {0, 1, 2, 3,
    // 10}, 1 gives band 1, -5 gives 0, and both 10 and 12 give 3.
    struct Case {
        std::vector<double> levels;
        int start, length;
        std::vector<std::pair<double, int>> bands;
    } cases[] = {
        {{0, 1, 2, 3, 10}, 0, 3, {{2.5, 2}, {7, 3}, {-5, 0}, {0, 0}, {1, 1}, {3, 3}, {10, 3}, {12, 3}, {0.999, 0}}},
        {{0, 5, 6, 7, 8}, 1, 3, {{2, 0}, {5, 1}, {5.5, 1}, {7.999, 3}, {-1, 0}, {9, 3}}},
        {{-1, -0.9, -0.8, -0.7, -0.6, -0.5, -0.4, -0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3},
         0,
         13,
         {{-0.7, 3}, {-0.7000000001, 2}, {0.3, 12}, {0.1, 11}, {0.0999999999, 10}}},
        {{4, 6}, 0, 1, {{5, 0}, {3, 0}, {7, 0}}},
    };
    for (const Case &c : cases) {
        Split split(nullptr, {}, c.levels);
        // The run is found before any band is asked for. Steps of 0.1 are not exact in binary, so
        // the third case checks that -0.7, equal to a level, gives band 3 while a value 1e-10
        // lower gives band 2.
        findUniformLevelRun(&split);
        EXPECT_EQ(split.uniformStart, c.start) << c.levels.size();
        EXPECT_EQ(split.uniformLength, c.length) << c.levels.size();
        for (const auto &[value, band] : c.bands)
            EXPECT_EQ(scalarBand(&split, value), band) << value;
    }
}

// One triangle over (0, 0, 0), (4, 0, 0), (0, 4, 0) with the given corner values.
struct OneTriangle {
    explicit OneTriangle(std::vector<double> values, std::vector<double> levels = {0, 1, 2, 3})
        : mesh(linkedMesh(Shape{{0, 0, 0, 4, 0, 0, 0, 4, 0}, {0, 1, 2}})), split(mesh.get(), values, levels)
    {
    }
    // Declared before split, so the mesh exists when split takes its address and is destroyed
    // after it.
    MeshPtr mesh;
    Split split;
};

TEST(BandSplit, EdgeCrossingsLieAtTheirLevels)
{
    // Side 0-1 runs from 0.5 to 2.5 over a length of 4: level 1 lies at (1 - 0.5) / 2 = 0.25 of
    // it, x = 1, and level 2 at 0.75, x = 3. Side 0-2 has 0.5 at both ends and is not cut.
    OneTriangle one({0.5, 2.5, 0.5});
    ASSERT_TRUE(one.mesh);
    ASSERT_EQ(splitMeshIntoBands(&one.split), 1);
    const TriMesh *r = one.split.result;
    // Sides 0-1 and 1-2 cross levels 1 and 2: four new vertices.
    ASSERT_EQ(r->vertexCount, 7);
    int onBase = 0;
    // The source vertices keep the indexes 0 to 2, so the new ones start at 3.
    for (int v = 3; v < 7; ++v) {
        const double *p = r->vertices[v].position;
        const double value = one.split.bandValues[v];
        EXPECT_TRUE(value == 1 || value == 2) << v;
        if (p[1] == 0) {
            ++onBase;
            EXPECT_DOUBLE_EQ(p[0], value == 1 ? 1 : 3);  // parameters 0.25 and 0.75
        }
    }
    EXPECT_EQ(onBase, 2);
    // One segment for each level, joining its crossings on the two cut sides.
    EXPECT_EQ(one.split.segmentCount, 2);
}

TEST(BandSplit, AnEndOnALevelAddsNoVertexThere)
{
    // Vertex 0 lies on level 2 and the opposite side crosses that level halfway, so the cut runs
    // from vertex 0 to the new vertex 3 and leaves one triangle in band 1 and one in band 2.
    OneTriangle one({2, 1.5, 2.5});
    ASSERT_EQ(splitMeshIntoBands(&one.split), 1);
    const TriMesh *r = one.split.result;
    ASSERT_EQ(r->vertexCount, 4);  // only side 1-2 crosses level 2
    EXPECT_EQ(one.split.bandValues[3], 2);
    ASSERT_EQ(r->triangleCount, 2);
    EXPECT_EQ(one.split.triangleBands[0], 1);
    EXPECT_EQ(one.split.triangleBands[1], 2);
    ASSERT_EQ(one.split.segmentCount, 1);
    const int *s = one.split.segments;
    // Either direction of the segment is accepted.
    EXPECT_TRUE((s[0] == 0 && s[1] == 3) || (s[0] == 3 && s[1] == 0));

    // splitEdgeAtLevels is called directly here, so the level run and an empty result mesh have to
    // be prepared by hand before the loop.
    BandSplit edgeOnly{};
    std::vector<double> values = {2, 1.5, 2.5}, levels = {0, 1, 2, 3};
    edgeOnly.source = one.mesh.get();
    edgeOnly.scalar = values.data();
    edgeOnly.levels = levels.data();
    edgeOnly.levelCount = 3;
    findUniformLevelRun(&edgeOnly);
    // The bands of the corner values 2, 1.5 and 2.5. Edge 0-1 joins bands 2 and 1 and still has no
    // crossing, because its end at vertex 0 already sits on level 2.
    const int bands[3] = {2, 1, 2};
    edgeOnly.result = createMeshRaw(1, nullptr, 0, 0, nullptr, 0, 0);
    for (int e = 0; e < one.mesh->edgeCount; ++e) {
        EdgeCrossing c;
        ASSERT_TRUE(splitEdgeAtLevels(&edgeOnly, bands, e, &c));
        const TriMeshEdge &edge = one.mesh->edges[e];
        const bool crossing = (edge.a == 1 && edge.b == 2) || (edge.a == 2 && edge.b == 1);
        EXPECT_EQ(c.count, crossing ? 1 : 0) << edge.a << "-" << edge.b;
        if (crossing) {
            EXPECT_EQ(c.firstLevel, 2);
        }
    }
    // A plain BandSplit has no destructor like that of Split, so it is freed by hand.
    freeBandSplit(&edgeOnly);
}

TEST(BandSplit, AOneBandTriangleIsCopiedWithItsBand)
{
    // Touching a level does not cut a triangle. In {2, 1.5, 2} two corners taken alone belong to
    // band 2, but the triangle lies below level 2 and has to get band 1.
    for (const std::vector<double> &values : {std::vector<double>{1.2, 1.5, 1.9}, {1, 1.5, 1.9}, {2, 1.5, 2}}) {
        OneTriangle one(values);
        ASSERT_EQ(splitMeshIntoBands(&one.split), 1);
        const TriMesh *r = one.split.result;
        ASSERT_EQ(r->triangleCount, 1);
        EXPECT_EQ(r->vertexCount, 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(r->triangles[0].vertices[k], k);
        EXPECT_EQ(one.split.triangleBands[0], 1);
        EXPECT_EQ(one.split.triangleSources[0], 0);
        // Even the side that lies on level 2 in the last case adds no segment.
        EXPECT_EQ(one.split.segmentCount, 0);
    }
}

double area(const TriMesh *m, int t)
{
    // The area is half the length of the cross product of two sides.
    const double *a = m->vertices[m->triangles[t].vertices[0]].position;
    const double *b = m->vertices[m->triangles[t].vertices[1]].position;
    const double *c = m->vertices[m->triangles[t].vertices[2]].position;
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

TEST(BandSplit, ASphereSplitByHeightKeepsItsAreaInBands)
{
    MeshPtr sphere = linkedMesh(uvSphere(1, 30, 60));
    ASSERT_TRUE(sphere);
    // The scalar is the z coordinate, which is linear over a flat triangle, so a vertex added by a
    // cut must have a band value equal to its own z.
    std::vector<double> heights(sphere->vertexCount), levels;
    for (int v = 0; v < sphere->vertexCount; ++v)
        heights[v] = sphere->vertices[v].position[2];
    for (int i = 0; i <= 20; ++i)
        levels.push_back(-1 + 0.1 * i);
    Split split(sphere.get(), heights, levels);
    ASSERT_EQ(splitMeshIntoBands(&split), 1);
    const TriMesh *r = split.result;
    double before = 0, after = 0;
    for (int t = 0; t < sphere->triangleCount; ++t)
        before += area(sphere.get(), t);
    for (int t = 0; t < r->triangleCount; ++t) {
        after += area(r, t);
        const int k = split.triangleBands[t];
        ASSERT_GE(k, 0);
        ASSERT_LT(k, 20);
        ASSERT_GE(split.triangleSources[t], 0);
        ASSERT_LT(split.triangleSources[t], sphere->triangleCount);
        for (int c = 0; c < 3; ++c) {
            const int v = r->triangles[t].vertices[c];
            const double value = split.bandValues[v];
            EXPECT_NEAR(value, r->vertices[v].position[2], 1e-12);
            // The end bands also take values beyond the levels, so band 0 has no lower limit to
            // check and band 19 no upper one.
            if (k > 0) {
                EXPECT_GE(value, levels[k]) << t;
            }
            if (k < 19) {
                EXPECT_LE(value, levels[k + 1]) << t;
            }
        }
    }
    // The pieces of a flat triangle cover it exactly, so a lost or overlapping piece would change
    // the sum.
    EXPECT_NEAR(after, before, 1e-9 * before);
    EXPECT_GT(r->triangleCount, sphere->triangleCount);
    ASSERT_GT(split.segmentCount, 19 * 60);
    for (int s = 0; s < split.segmentCount; ++s) {
        const double a = split.bandValues[split.segments[2 * s]], b = split.bandValues[split.segments[2 * s + 1]];
        // Compared exactly: both ends must carry the level's own value, not an interpolated one
        // that is merely close.
        EXPECT_EQ(a, b) << s;
        bool onLevel = false;
        for (double level : levels)
            onLevel = onLevel || a == level;
        EXPECT_TRUE(onLevel) << s;
        EXPECT_NEAR(r->vertices[split.segments[2 * s]].position[2], a, 1e-12);
    }
}

TEST(BandSplit, InputsWithoutBandsFailAndBuildNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        std::vector<double> values, levels;
    } cases[] = {
        {"no levels", {0.5, 1.5, 2.5}, {0}},
        {"no level at all", {0.5, 1.5, 2.5}, {}},
        {"a scalar not finite", {0.5, nan, 2.5}, {0, 1, 2, 3}},
        {"an infinite scalar", {0.5, std::numeric_limits<double>::infinity(), 2.5}, {0, 1, 2, 3}},
        {"a level not finite", {0.5, 1.5, 2.5}, {0, nan, 2, 3}},
        {"descending levels", {0.5, 1.5, 2.5}, {3, 2, 1, 0}},
    };
    for (const Case &c : cases) {
        OneTriangle one(c.values, c.levels);
        // A single level already gives levelCount 0, since it bounds no band. The empty list would
        // give -1, so it is set to 0 here.
        if (c.levels.empty())
            one.split.levelCount = 0;
        EXPECT_EQ(splitMeshIntoBands(&one.split), 0) << c.what;
        EXPECT_FALSE(one.split.result) << c.what;
        EXPECT_FALSE(one.split.block) << c.what;
    }
    // A source without edge records.
    Shape t = tetrahedron();
    // Scalars and levels are valid here, which leaves the absent edge records as the reason for
    // the failure.
    MeshPtr bare(createMeshFlags(t.vertices.data(), 0, 4, t.triangles.data(), 0, 4, nullptr, MeshLinkFlag));
    Split split(bare.get(), {0, 1, 2, 3}, {0, 1, 2, 3});
    EXPECT_EQ(splitMeshIntoBands(&split), 0);
    EXPECT_FALSE(split.result);
}

} // namespace
