/*
 * Checks two lookup tables that have one row for each of the 256 ways in which the eight corners
 * of a cube can be set or clear. Totals over a whole table catch a change in any row's triangle
 * count, and selected rows are compared entry by entry. For the edge table, whose entries are cube
 * edges, the tests also place triangles in space to see which way they face.
 */
#include "mesh/CubeTables.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Triangle = std::array<int32_t, 3>;

std::vector<Triangle> rowTriangles(const CubeCase &row)
{
    std::vector<Triangle> out;
    // Only the first count triangles of a row are read.
    for (int t = 0; t < row.count; ++t)
        out.push_back({row.triangles[t][0], row.triangles[t][1], row.triangles[t][2]});
    return out;
}

struct Totals {
    int triangles = 0;
    int most = 0;
    int undefined = 0;
    // Indexed by a row's triangle count, with room for 0 to 8.
    int rowsWith[9] = {};
};

Totals totalsOf(const CubeCase *table)
{
    Totals t;
    for (int i = 0; i < 256; ++i) {
        // A negative count marks a row without a definition. It is kept out of the sums and must
        // not be used as an index into rowsWith.
        if (table[i].count < 0) {
            ++t.undefined;
            continue;
        }
        t.triangles += table[i].count;
        t.most = std::max(t.most, table[i].count);
        ++t.rowsWith[table[i].count];
    }
    return t;
}

// Corner position of a cube corner, and the point in the middle of an edge.
std::array<double, 3> cornerPoint(int k) { return {double(k & 1), double((k >> 1) & 1), double((k >> 2) & 1)}; }
std::array<double, 3> edgePoint(int e)
{
    std::array<double, 3> p = cornerPoint(cubeEdgeCorner[e]);
    // An edge starts at its corner and runs one unit along its axis, so half a unit reaches the
    // middle. Corner 5, binary 101, for instance, is at (1, 0, 1).
    p[size_t(cubeEdgeAxis[e])] += 0.5;
    return p;
}

TEST(CubeTablesTest, EdgeTableHasTheExpectedShapeAndCheckRows)
{
    CubeCase table[256];
    buildEdgeCaseTable(table);
    const Totals t = totalsOf(table);
    EXPECT_EQ(t.undefined, 0);
    EXPECT_EQ(t.triangles, 820);
    EXPECT_EQ(t.most, 5);
    // These add up to 256 rows, and 16 * 1 + 50 * 2 + 80 * 3 + 76 * 4 + 32 * 5 gives the 820
    // triangles above.
    const int rowsWith[6] = {2, 16, 50, 80, 76, 32};
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(t.rowsWith[n], rowsWith[n]) << n << " triangles";

    // Bit k of caseIndex says that corner k is set. In these rows baseCase has as many set corners
    // as the case itself: 6 is corners 1 and 2, its base 33 is corners 0 and 5, and both pairs
    // span the diagonal of a face.
    const struct {
        int caseIndex;
        int baseCase;
        std::vector<Triangle> triangles;
    } checks[] = {
        {0, 0, {}},
        {255, 255, {}},
        {1, 1, {{4, 0, 3}}},
        {2, 1, {{5, 1, 0}}},
        {3, 3, {{3, 4, 5}, {3, 5, 1}}},
        {6, 33, {{1, 0, 5}, {3, 2, 7}}},
        {7, 14, {{7, 1, 2}, {7, 5, 1}, {4, 5, 7}}},
        {60, 153, {{4, 11, 5}, {5, 11, 9}, {7, 3, 1}, {6, 7, 1}}},
        {150, 105, {{5, 1, 0}, {2, 7, 3}, {6, 9, 10}, {11, 8, 4}}},
        {254, 254, {{3, 0, 4}}},
    };
    for (const auto &c : checks) {
        EXPECT_EQ(table[c.caseIndex].baseCase, c.baseCase) << c.caseIndex;
        // Order matters here, so a triangle that starts at another of its entries counts as
        // different.
        EXPECT_EQ(rowTriangles(table[c.caseIndex]), c.triangles) << c.caseIndex;
    }
}

TEST(CubeTablesTest, EdgeTrianglesFaceFromSetTowardsClearCorners)
{
    CubeCase table[256];
    buildEdgeCaseTable(table);
    // Case 1 and its complement give the same triangle turned the other way.
    ASSERT_EQ(table[1].count, 1);
    ASSERT_EQ(table[254].count, 1);
    const Triangle a = rowTriangles(table[1])[0], b = rowTriangles(table[254])[0];
    const Triangle reversed{a[2], a[1], a[0]};
    bool opposite = false;
    // A triangle may start at any of its three entries without turning over: {3, 0, 4}, {0, 4, 3}
    // and {4, 3, 0} all face the same way.
    for (int r = 0; r < 3; ++r)
        opposite |= Triangle{reversed[size_t(r)], reversed[size_t((r + 1) % 3)], reversed[size_t((r + 2) % 3)]} == b;
    EXPECT_TRUE(opposite);

    // Every triangle's normal points away from the set corners: the centroid of the set corners
    // lies behind every single-corner case's triangle plane, for all 8 corners.
    for (int k = 0; k < 8; ++k) {
        const CubeCase &row = table[1 << k];
        ASSERT_EQ(row.count, 1) << k;
        const auto p0 = edgePoint(row.triangles[0][0]), p1 = edgePoint(row.triangles[0][1]),
                   p2 = edgePoint(row.triangles[0][2]);
        const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const auto c = cornerPoint(k);
        // With one corner set, that corner is its own centroid. A negative dot product with the
        // normal puts it behind the triangle.
        const double side = n[0] * (c[0] - p0[0]) + n[1] * (c[1] - p0[1]) + n[2] * (c[2] - p0[2]);
        EXPECT_LT(side, 0) << "corner " << k;
    }
}

TEST(CubeTablesTest, CentreTableHasTheExpectedShapeAndCheckRows)
{
    CubeCase table[256];
    buildCentreCaseTable(table);
    const Totals t = totalsOf(table);
    EXPECT_EQ(t.undefined, 0);
    EXPECT_EQ(t.triangles, 324);
    EXPECT_EQ(t.most, 6);
    EXPECT_EQ(table[0].count, 0);
    EXPECT_EQ(table[255].count, 0);
    EXPECT_EQ(rowTriangles(table[2]), (std::vector<Triangle>{{3, 0, 5}}));
    // Corners 3 and 4 lie opposite each other through the cube, as do 0 and 7 in base 129. This
    // row reaches the maximum of six triangles.
    EXPECT_EQ(table[24].baseCase, 129);
    EXPECT_EQ(rowTriangles(table[24]),
              (std::vector<Triangle>{{2, 0, 6}, {0, 1, 5}, {2, 1, 0}, {2, 6, 7}, {7, 6, 5}, {7, 5, 1}}));
    // Four corners are set in each of these cases, yet the rows are defined and empty, which
    // differs from a negative count.
    for (int c : {60, 105, 150})
        EXPECT_EQ(table[c].count, 0) << c;
    EXPECT_EQ(table[240].baseCase, 15);
    EXPECT_EQ(rowTriangles(table[240]), (std::vector<Triangle>{{2, 3, 0}, {0, 3, 1}}));
}

} // namespace
