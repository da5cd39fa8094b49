/*
 * Runs the geometric predicates and distance functions on tables of named cases with results
 * worked out by hand. Output parameters such as t start at -7, which no case has as a computed
 * result, so a row that expects -7 demands that the function leaves its output alone. Many groups
 * also feed segments of length 0 or triangles without area, which have to give a fixed answer
 * rather than NaN. The segment to segment distance is compared with a brute-force search instead
 * of a listed value.
 */
#include "mesh/geometry/GeometricPrimitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(GeometricPrimitives, PointSegmentDistance2D)
{
    // The expected t is clamped to 0..1, and the squared distance is taken to that clamped point:
    // (-3, 4) falls before the start, so t is 0 and the result 9 + 16 = 25. In the oblique row the
    // foot is (1, 1), giving 2. A segment of length 0 counts as a point, with t = 0 instead of 0 /
    // 0.
    struct Case {
        const char *name;
        double a[2], b[2], p[2];
        double t, distanceSq;
    } cases[] = {
        {"above the middle", {0, 0}, {4, 0}, {2, 3}, 0.5, 9},
        {"before the start", {0, 0}, {4, 0}, {-3, 4}, 0, 25},
        {"beyond the end", {0, 0}, {4, 0}, {7, -4}, 1, 25},
        // Measured to b itself, not to a + (b - a), which rounds to 0.20000000000000018 here.
        {"beyond an end that does not round trip", {3.3, 0}, {0.2, 0}, {0, 0}, 1, 0.2 * 0.2},
        {"on the segment", {1, 1}, {3, 3}, {1.5, 1.5}, 0.25, 0},
        {"at the end", {1, 1}, {3, 3}, {3, 3}, 1, 0},
        {"oblique", {0, 0}, {2, 2}, {0, 2}, 0.5, 2},
        {"degenerate segment", {1, 1}, {1, 1}, {4, 5}, 0, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double t = -7;
        EXPECT_DOUBLE_EQ(pointSegmentDistanceSq2D(c.a, c.b, c.p, &t), c.distanceSq);
        EXPECT_DOUBLE_EQ(t, c.t);
    }
}

TEST(GeometricPrimitives, PointSegmentDistance3D)
{
    struct Case {
        const char *name;
        double a[3], b[3], p[3];
        double t, distanceSq;
    } cases[] = {
        {"beside the middle", {0, 0, 0}, {0, 0, 2}, {1, 1, 1}, 0.5, 2},
        {"before the start", {0, 0, 0}, {0, 0, 2}, {0, 3, -4}, 0, 25},
        {"beyond the end", {0, 0, 0}, {0, 0, 2}, {0, 0, 5}, 1, 9},
        {"degenerate segment", {1, 2, 3}, {1, 2, 3}, {1, 2, 5}, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double t = -7;
        EXPECT_DOUBLE_EQ(pointSegmentDistanceSq(c.a, c.b, c.p, &t), c.distanceSq);
        EXPECT_DOUBLE_EQ(t, c.t);
    }
}

namespace {

// True when none of the n values is infinite or NaN. Degenerate cases use it where no particular
// numbers are expected, only finite ones.
bool finite(const double *v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

} // namespace

TEST(GeometricPrimitives, TriangleFrame)
{
    const double p0[3] = {1, 1, 1}, p1[3] = {3, 1, 1}, p2[3] = {2, 1, 4};
    double frame[9];
    ASSERT_TRUE(triangleFrame(p0, p1, p2, frame));
    double f0[3], f1[3], f2[3];
    toFrame(frame, p0, f0);
    toFrame(frame, p1, f1);
    toFrame(frame, p2, f2);
    // The base runs along x, all corners share z, P2 lies above the base.
    EXPECT_DOUBLE_EQ(f0[1], f1[1]);
    EXPECT_DOUBLE_EQ(f0[2], f1[2]);
    EXPECT_DOUBLE_EQ(f0[2], f2[2]);
    EXPECT_GT(f2[1], f0[1]);
    EXPECT_LT(f0[0], f1[0]);

    // One third corner repeats p0 and the other lies on the line through p0 and p1, so neither
    // spans a plane. The call has to report that and still leave nine finite numbers, which an
    // unguarded division by a zero length would not.
    const double same[3] = {1, 1, 1}, onLine[3] = {5, 1, 1};
    for (const double *third : {same, onLine}) {
        ASSERT_FALSE(triangleFrame(p0, p1, third, frame));
        EXPECT_TRUE(finite(frame, 9));
    }
}

TEST(GeometricPrimitives, PointInTriangle)
{
    // A frame triangle with its base on y = 0 and apex at (1, 2).
    const double tri[9] = {0, 0, 5, 4, 0, 5, 1, 2, 5};
    const double flat[9] = {0, 0, 0, 4, 0, 0, 2, 0, 0};
    const double a[2] = {0, 0}, b[2] = {4, 0}, c[2] = {1, 2};
    const double a3[3] = {0, 0, 0}, b3[3] = {4, 0, 0}, c3[3] = {1, 2, 0};
    struct Case {
        const char *name;
        double p[2];
        // Closed counts the border as inside and open does not, so the two differ just in the rows
        // whose point lies on a side or corner.
        bool closed, open;
    } cases[] = {
        {"inside", {1.5, 0.5}, true, true},
        {"on the base", {2, 0}, true, false},
        {"on the left side", {0.5, 1}, true, false},
        {"at a corner", {4, 0}, true, false},
        {"at the apex", {1, 2}, true, false},
        {"below", {2, -0.1}, false, false},
        {"above", {1, 2.1}, false, false},
        {"right of the right side", {3.5, 1}, false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(pointInFrameTriangle(tri, k.p), k.closed);
        EXPECT_EQ(pointInFrameTriangleOpen(tri, k.p), k.open);
        EXPECT_EQ(pointInTriangle2D(a, b, c, k.p), k.closed);
        EXPECT_EQ(pointInTriangle2D(a, c, b, k.p), k.closed);  // either orientation
        // The triangle lies at z = 0 and the point at z = 7, so the prism test must ignore the
        // height and judge by the projection.
        const double above[3] = {k.p[0], k.p[1], 7};
        EXPECT_EQ(pointInTrianglePrism(a3, b3, c3, above), k.closed);
        // A degenerate triangle contains nothing.
        EXPECT_FALSE(pointInFrameTriangle(flat, k.p));
        EXPECT_FALSE(pointInTriangle2D(a, b, a, k.p));
        EXPECT_FALSE(pointInTrianglePrism(a3, b3, a3, above));
    }
}

TEST(GeometricPrimitives, SegmentHitsTriangle)
{
    const double p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, p2[3] = {0, 2, 0};
    struct Case {
        const char *name;
        double s0[3], s1[3];
        // A hit refers to the infinite line through s0 and s1, not to the segment: the row "ending
        // short" runs from z = -3 to -1 and would meet the plane at t = 3 / 2, yet counts as a
        // hit. A caller who needs the segment itself has to check that t lies in 0..1 as well.
        bool hit;
        double t;  // when the line crosses the plane
    } cases[] = {
        {"through the middle", {0.5, 0.5, -1}, {0.5, 0.5, 3}, true, 0.25},
        {"ending short", {0.5, 0.5, -3}, {0.5, 0.5, -1}, true, 1.5},
        {"starting beyond", {0.5, 0.5, 1}, {0.5, 0.5, 2}, true, -1},
        {"through a side", {1, 0, 1}, {1, 0, -1}, true, 0.5},
        {"missing the triangle", {2, 2, 1}, {2, 2, -1}, false, 0.5},
        {"parallel", {0.5, 0.5, 1}, {1.5, 0.5, 1}, false, -7},
        {"in the plane", {0.5, 0.5, 0}, {1, 0.5, 0}, false, -7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        double t = -7, point[3] = {0, 0, 0};
        // t is written whenever the line crosses the plane, even if it misses the triangle, and
        // stays -7 for a line parallel to the plane or within it.
        EXPECT_EQ(segmentHitsTriangle(p0, p1, p2, k.s0, k.s1, &t), k.hit);
        EXPECT_NEAR(t, k.t, 1e-12);
        EXPECT_EQ(segmentTrianglePoint(p0, p1, p2, k.s0, k.s1, point), k.hit);
        if (k.hit) {
            EXPECT_NEAR(point[2], 0, 1e-12);
        }
        // A degenerate triangle is hit by nothing and writes nothing.
        t = -7;
        EXPECT_FALSE(segmentHitsTriangle(p0, p1, p0, k.s0, k.s1, &t));
        EXPECT_EQ(t, -7);
    }
}

TEST(GeometricPrimitives, SegmentsAgainstAFrameTriangle)
{
    // A frame triangle in the plane z = 5: base from (0, 0) to (4, 0), apex (1, 2).
    const double tri[9] = {0, 0, 5, 4, 0, 5, 1, 2, 5};
    struct Case {
        const char *name;
        double s0[3], s1[3];
        // The ends of the segment do count here, unlike in segmentHitsTriangle, so one that stops
        // short of the plane is apart. The slanted row rises from z = 3 to 7 and crosses z = 5
        // halfway at (2, 1), where the right side is at x = 2.5, hence the interior.
        int kind;
        double t;  // of the crossing through the plane; -7 when there is none
    } cases[] = {
        {"through the interior", {1.5, 0.5, 4}, {1.5, 0.5, 6}, FrameSegmentThroughInterior, 0.5},
        {"downwards, a quarter along", {1.5, 0.5, 6}, {1.5, 0.5, 2}, FrameSegmentThroughInterior, 0.25},
        {"slanted", {0, 0, 3}, {4, 2, 7}, FrameSegmentThroughInterior, 0.5},
        {"starting in the plane", {1.5, 0.5, 5}, {1.5, 0.5, 8}, FrameSegmentThroughInterior, 0},
        {"through the base", {2, 0, 3}, {2, 0, 7}, FrameSegmentThroughBorder, 0.5},
        {"through a corner", {4, 0, 6}, {4, 0, 4}, FrameSegmentThroughBorder, 0.5},
        {"short of the plane", {1.5, 0.5, 6}, {1.5, 0.5, 7}, FrameSegmentApart, -7},
        {"through the plane beside it", {3.5, 1, 4}, {3.5, 1, 6}, FrameSegmentApart, -7},
        {"in a parallel plane", {1, 0.5, 6}, {2, 0.5, 6}, FrameSegmentApart, -7},
        {"in the plane, inside", {1, 0.5, 5}, {2, 0.5, 5}, FrameSegmentInPlane, -7},
        {"in the plane, one end inside", {1, 0.5, 5}, {9, 0.5, 5}, FrameSegmentInPlane, -7},
        {"in the plane, across two sides", {-1, 1, 5}, {3, 1, 5}, FrameSegmentInPlane, -7},
        {"in the plane, along the base past both corners", {-1, 0, 5}, {5, 0, 5}, FrameSegmentInPlane, -7},
        {"in the plane, apart", {5, 5, 5}, {6, 5, 5}, FrameSegmentApart, -7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(classifySegmentFrameTriangle(tri, k.s0, k.s1), k.kind);
        // The plain yes or no answer includes contact within the plane, while the variant with t
        // below needs a single crossing point and refuses those rows without touching t.
        EXPECT_EQ(segmentCrossesFrameTriangle(tri, k.s0, k.s1), k.kind != FrameSegmentApart);
        double t = -7;
        const bool through = k.kind == FrameSegmentThroughInterior || k.kind == FrameSegmentThroughBorder;
        EXPECT_EQ(segmentCrossesFrameTriangleZ(tri, k.s0, k.s1, &t), through);
        EXPECT_DOUBLE_EQ(t, k.t);
    }

    // A triangle standing in the plane y = 1 and a segment along y, taken into its frame.
    const double p0[3] = {1, 1, 1}, p1[3] = {3, 1, 1}, p2[3] = {2, 1, 4};
    // The segment from a to b runs from y = 0 to 3 and meets the plane y = 1 after a third of its
    // length, in (2, 1, 2). The one from a to beside crosses at (3, 1, 2), past the triangle's
    // side at x = 8 / 3. Moving everything into the frame keeps such ratios, so t is the same
    // there.
    const double a[3] = {2, 0, 2}, b[3] = {2, 3, 2}, beside[3] = {5, 3, 2};
    double frame[9], local[9], s0[3], s1[3], s2[3];
    ASSERT_TRUE(triangleFrame(p0, p1, p2, frame));
    toFrame(frame, p0, local);
    toFrame(frame, p1, local + 3);
    toFrame(frame, p2, local + 6);
    toFrame(frame, a, s0);
    toFrame(frame, b, s1);
    toFrame(frame, beside, s2);
    double t = -7;
    EXPECT_EQ(classifySegmentFrameTriangle(local, s0, s1), FrameSegmentThroughInterior);
    ASSERT_TRUE(segmentCrossesFrameTriangleZ(local, s0, s1, &t));
    EXPECT_NEAR(t, 1.0 / 3.0, 1e-12);
    EXPECT_EQ(classifySegmentFrameTriangle(local, s0, s2), FrameSegmentApart);
}

TEST(GeometricPrimitives, IntersectSegments2D)
{
    struct Case {
        const char *name;
        // t is the position along the second segment, b0 to b1. It is written even for a false
        // result when the lines cross or a lone point projects onto the line: x = 5 on a segment
        // from 0 to 4 gives 1.25. Collinear overlap has no single crossing, so it is false and
        // leaves t at -7.
        double a0[2], a1[2], b0[2], b1[2];
        bool result;
        double t;
    } cases[] = {
        {"crossing", {1, -1}, {1, 1}, {0, 0}, {4, 0}, true, 0.25},
        {"line crossing beyond the second segment", {5, -1}, {5, 1}, {0, 0}, {4, 0}, false, 1.25},
        {"collinear", {1, 0}, {3, 0}, {0, 0}, {4, 0}, false, -7},
        {"parallel", {0, 1}, {4, 1}, {0, 0}, {4, 0}, false, -7},
        {"second segment of length 0", {0, -1}, {0, 1}, {0, 0}, {0, 0}, false, -7},
        {"point inside the second segment", {3, 0}, {3, 0}, {0, 0}, {4, 0}, true, 0.75},
        {"point at the start", {0, 0}, {0, 0}, {0, 0}, {4, 0}, true, 0},
        {"point at the end", {4, 0}, {4, 0}, {0, 0}, {4, 0}, true, 1},
        {"point beside the segment", {2, 1}, {2, 1}, {0, 0}, {4, 0}, false, 0.5},
        {"point beyond the end", {6, 0}, {6, 0}, {0, 0}, {4, 0}, false, 1.5},
        {"point and a segment of length 0", {6, 0}, {6, 0}, {1, 1}, {1, 1}, false, -7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        double t = -7;
        EXPECT_EQ(intersectSegments2D(k.a0, k.a1, k.b0, k.b1, &t), k.result);
        EXPECT_DOUBLE_EQ(t, k.t);
    }
}

TEST(GeometricPrimitives, LineParametersAndCrossings)
{
    struct Case {
        const char *name;
        double p0[3], p1[3], q0[3], q1[3];
        bool lines;  // closestLineParameters succeeds
        // s runs along p0-p1 and t along q0-q1, neither of them clamped.
        double s, t;
        bool cross;  // segmentsCross3D
    } cases[] = {
        {"crossing in the plane", {0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 3, 0}, true, 0.5, 0.25, true},
        {"skew", {0, 0, 0}, {2, 0, 0}, {1, -1, 1}, {1, 1, 1}, true, 0.5, 0.5, true},
        {"crossing beyond the first", {0, 0, 0}, {2, 0, 0}, {4, -1, 0}, {4, 1, 0}, true, 2, 0.5, false},
        {"parallel", {0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}, false, -7, -7, false},
        {"a segment of length 0", {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {2, 1, 0}, false, -7, -7, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        double s = -7, t = -7;
        EXPECT_EQ(closestLineParameters(k.p0, k.p1, k.q0, k.q1, &s, &t), k.lines);
        EXPECT_DOUBLE_EQ(s, k.s);
        EXPECT_DOUBLE_EQ(t, k.t);
        // This tests that both closest parameters fall within the segments, not that the segments
        // touch: the skew pair passes although it is 1 apart, and s = 2 fails because it is past
        // the end of the first segment.
        EXPECT_EQ(segmentsCross3D(k.p0, k.p1, k.q0, k.q1), k.cross);
    }
}

TEST(GeometricPrimitives, ClassifySegmentTetra)
{
    // On the vertical line x = y = 0.2 the tetrahedron reaches from z = 0 to 1 - 0.2 - 0.2 = 0.6.
    // A segment from z = -1 to 2 therefore enters at 1 / 3 and leaves at 1.6 / 3.
    const double c0[3] = {0, 0, 0}, c1[3] = {1, 0, 0}, c2[3] = {0, 1, 0}, c3[3] = {0, 0, 1};
    struct Case {
        const char *name;
        double s0[3], s1[3];
        // In these rows the code is 2 when the segment enters and leaves, 3 when it starts inside
        // and leaves, 1 when the tetrahedron lies ahead of s1, -1 when it lies behind s0 and 0
        // when the line misses it. Entry and exit are parameters of the whole line and may lie
        // outside 0..1.
        int result;
        double entry, exit;
    } cases[] = {
        {"through", {0.2, 0.2, -1}, {0.2, 0.2, 2}, 2, 1.0 / 3, 0.6 / 3 + 1.0 / 3},
        {"starting inside", {0.2, 0.2, 0.2}, {0.2, 0.2, 2}, 3, -0.2 / 1.8, 0.4 / 1.8},
        {"ending short", {0.2, 0.2, -3}, {0.2, 0.2, -2}, 1, 3, 3.6},
        {"starting beyond", {0.2, 0.2, 2}, {0.2, 0.2, 3}, -1, -2, -1.4},
        {"missing", {2, 2, -1}, {2, 2, 1}, 0, -7, -7},
        // Through the edge c0-c3: four faces are hit; the outermost crossings bound the inside.
        {"along an edge", {0, 0, -1}, {0, 0, 3}, 2, 0.25, 0.5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        double entry = -7, exit = -7;
        EXPECT_EQ(classifySegmentTetra(c0, c1, c2, c3, k.s0, k.s1, &entry, &exit), k.result);
        EXPECT_NEAR(entry, k.entry, 1e-12);
        EXPECT_NEAR(exit, k.exit, 1e-12);
    }
}

TEST(GeometricPrimitives, LineDistances)
{
    struct Case {
        const char *name;
        double a[3], b[3], p[3];
        // The line has no ends, so t is not clamped: (5, 0, 4) gives t = 2.5 and 16, where a
        // segment ending at x = 2 would give 25.
        double t, distanceSq;
    } cases[] = {
        {"beside the middle", {0, 0, 0}, {2, 0, 0}, {1, 3, 0}, 0.5, 9},
        {"beyond the end", {0, 0, 0}, {2, 0, 0}, {5, 0, 4}, 2.5, 16},
        {"before the start", {0, 0, 0}, {2, 0, 0}, {-2, 1, 0}, -1, 1},
        {"line of length 0", {1, 1, 1}, {1, 1, 1}, {1, 1, 3}, 0, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        double t = -7;
        EXPECT_DOUBLE_EQ(pointLineDistanceSq(k.a, k.b, k.p, &t), k.distanceSq);
        EXPECT_DOUBLE_EQ(t, k.t);
        t = -7;
        // The 2-D distance is the 3-D one of the points moved into z = 0.
        const double a2[3] = {k.a[0], k.a[1], 0}, b2[3] = {k.b[0], k.b[1], 0}, p2[3] = {k.p[0], k.p[1], 0};
        double t3 = -7;
        EXPECT_DOUBLE_EQ(pointLineDistanceSq2D(k.a, k.b, k.p, &t), pointLineDistanceSq(a2, b2, p2, &t3));
        EXPECT_DOUBLE_EQ(t, t3);
        // The record stands in for the two end points, so prepareLine has to fill it first, and
        // the results must match the direct call.
        LineRecord line;
        prepareLine(k.a, k.b, &line);
        t = -7;
        EXPECT_DOUBLE_EQ(pointLineRecordDistanceSq(&line, k.p, &t), k.distanceSq);
        EXPECT_DOUBLE_EQ(t, k.t);
        EXPECT_DOUBLE_EQ(linePointParameter(k.a, k.b, k.p), k.t);
    }
}

TEST(GeometricPrimitives, IntegerPointSegmentDistance)
{
    struct Case {
        int a[3], b[3], p[3];
        double distanceSq;
    } cases[] = {
        {{0, 0, 0}, {4, 0, 0}, {2, 3, 0}, 9},
        {{0, 0, 0}, {4, 0, 0}, {-3, 4, 0}, 25},
        {{0, 0, 0}, {4, 0, 0}, {7, 0, 4}, 25},
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 3}, 4},
        // Products that overflow 32 bits.
        {{0, 0, 0}, {2000000000, 0, 0}, {1000000000, 100000, 0}, 1e10},
    };
    // The square of 2000000000 is 4e18, which fits 64 bits but not 32, so the differences must be
    // widened before they are multiplied.
    for (const Case &k : cases)
        EXPECT_DOUBLE_EQ(pointSegmentDistanceSqInt(k.a, k.b, k.p), k.distanceSq);
}

TEST(GeometricPrimitives, PlaneDistancesAndProjections)
{
    const double a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0};
    struct Case {
        const char *name;
        double p[3];
        // The plane distance has no sign, as the row below the triangle shows, and ignores the
        // outline. The prism distance is its square if the foot lies in the triangle, border
        // included, and -1 otherwise.
        double distance, prismSq;
    } cases[] = {
        {"above the inside", {0.5, 0.5, 3}, 3, 9},
        {"below the inside", {0.5, 0.5, -2}, 2, 4},
        {"above a side", {1, 0, 1}, 1, 1},
        {"beside the triangle", {2, 2, 1}, 1, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_DOUBLE_EQ(pointTrianglePlaneDistance(a, b, c, k.p), k.distance);
        double foot[3];
        EXPECT_DOUBLE_EQ(projectPointToTrianglePlane(a, b, c, k.p, foot), k.distance * k.distance);
        EXPECT_DOUBLE_EQ(foot[0], k.p[0]);
        EXPECT_DOUBLE_EQ(foot[1], k.p[1]);
        EXPECT_DOUBLE_EQ(foot[2], 0);
        EXPECT_DOUBLE_EQ(pointPrismDistanceSq(a, b, c, k.p), k.prismSq);
        // Degenerate triangles.
        EXPECT_EQ(pointTrianglePlaneDistance(a, b, a, k.p), -1);
        // The projection answers 0 for a triangle without area, not -1 like the two functions
        // checked beside it, and still has to write a finite foot.
        EXPECT_EQ(projectPointToTrianglePlane(a, b, b, k.p, foot), 0);
        EXPECT_TRUE(finite(foot, 3));
        EXPECT_EQ(pointPrismDistanceSq(a, a, c, k.p), -1);
    }
}

TEST(GeometricPrimitives, BarycentricCoordinates)
{
    struct Case {
        const char *name;
        double a[3], b[3], c[3], p[3];
        // The weights belong to A, B and C and add up to 1 in every row. Outside the triangle some
        // turn negative: (2, 2) is -A + B + C. Collinear corners leave the weight to the two
        // outermost, so 3 between 0 and 4 gives 0.25 and 0.75, and corners that all coincide leave
        // everything to A.
        double w[3];
    } cases[] = {
        {"corner A", {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}, {1, 0, 0}},
        {"corner C", {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 2, 0}, {0, 0, 1}},
        {"middle of a side", {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {0.5, 0.5, 0}},
        {"centroid", {0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {1, 1, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {"outside", {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {-1, 1, 1}},
        // Collinear corners: B lies between A and C, the weights interpolate between A and C.
        {"collinear, B inside", {0, 0, 0}, {1, 0, 0}, {4, 0, 0}, {3, 0, 0}, {0.25, 0, 0.75}},
        {"collinear, A inside", {1, 0, 0}, {0, 0, 0}, {4, 0, 0}, {2, 0, 0}, {0, 0.5, 0.5}},
        {"all corners at one point", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {3, 1, 1}, {1, 0, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        double w[3] = {-7, -7, -7};
        barycentricCoordinates(k.a, k.b, k.c, k.p, w);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(w[i], k.w[i], 1e-12) << i;
    }
}

TEST(GeometricPrimitives, SignedTetraVolumeAndSorts)
{
    const double o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    EXPECT_DOUBLE_EQ(signedTetraVolume(o, x, y, z), 1.0 / 6);
    // Swapping two corners reverses the orientation and so the sign, here the second and third,
    // then the first and second.
    EXPECT_DOUBLE_EQ(signedTetraVolume(o, y, x, z), -1.0 / 6);
    EXPECT_DOUBLE_EQ(signedTetraVolume(x, o, y, z), -1.0 / 6);
    EXPECT_EQ(signedTetraVolume(o, x, x, z), 0);

    int a = 3, b = 1;
    sortPair(&a, &b);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
    const int triples[][3] = {{1, 2, 3}, {3, 2, 1}, {2, 3, 1}, {1, 3, 2}, {2, 2, 1}};
    for (const auto &tr : triples) {
        int p = tr[0], q = tr[1], r = tr[2];
        sortTriple(&p, &q, &r);
        EXPECT_LE(p, q);
        EXPECT_LE(q, r);
        // Ordered output alone could come from overwriting one value with another, and the sum
        // catches that.
        EXPECT_EQ(p + q + r, tr[0] + tr[1] + tr[2]);
    }
}

namespace {

// Minimum over a fine grid of parameter pairs, refined once around the best cell.
double sampledSegmentDistanceSq(const double *p0, const double *p1, const double *q0, const double *q1)
{
    auto d2 = [&](double s, double t) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = (p0[k] + s * (p1[k] - p0[k])) - (q0[k] + t * (q1[k] - q0[k]));
            sum += d * d;
        }
        return sum;
    };
    // The first pass tries 401 * 401 pairs in steps of 1 / 400. The second covers one such step to
    // either side of the best pair in steps of 1 / 160000.
    const int n = 400;
    double best = 1e300, bs = 0, bt = 0;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const double v = d2(double(i) / n, double(j) / n);
            if (v < best) {
                best = v;
                bs = double(i) / n;
                bt = double(j) / n;
            }
        }
    for (int i = -n; i <= n; ++i)
        for (int j = -n; j <= n; ++j) {
            // Clamping keeps the refined pair on both segments, so apart from rounding the search
            // cannot report less than the true distance.
            const double s = std::clamp(bs + double(i) / (n * n), 0.0, 1.0);
            const double t = std::clamp(bt + double(j) / (n * n), 0.0, 1.0);
            best = std::min(best, d2(s, t));
        }
    return best;
}

} // namespace

TEST(GeometricPrimitives, SegmentSegmentDistance)
{
    struct Case {
        const char *name;
        double p0[3], p1[3], q0[3], q1[3];
        // 0 means the closest point lies inside the segment, 1 at its first end and 2 at its
        // second, and a segment of length 0 reports 1. The code 3 appears for a parallel second
        // segment whose whole length lies beside the first.
        int codeP, codeQ;
    } cases[] = {
        {"skew interiors", {0, 0, 0}, {2, 0, 0}, {1, -1, 1}, {1, 1, 1}, 0, 0},
        {"first interior, second before Q0", {0, 0, 0}, {2, 0, 0}, {1, 1, 1}, {1, 3, 1}, 0, 1},
        {"first interior, second beyond Q1", {0, 0, 0}, {2, 0, 0}, {1, 3, 1}, {1, 1, 1}, 0, 2},
        {"P0 to the second interior", {0, 0, 0}, {2, 0, 0}, {-1, -1, 1}, {-1, 1, 1}, 1, 0},
        {"P1 to the second interior", {0, 0, 0}, {2, 0, 0}, {3, -1, 1}, {3, 1, 1}, 2, 0},
        {"P1 to Q0", {0, 0, 0}, {2, 0, 0}, {3, 1, 1}, {3, 3, 1}, 2, 1},
        {"P0 to Q1", {0, 0, 0}, {2, 0, 0}, {-1, 3, 1}, {-1, 1, 1}, 1, 2},
        {"parallel, second before P0", {0, 0, 0}, {2, 0, 0}, {-3, 1, 0}, {-1, 1, 0}, 1, 2},
        {"parallel, second reversed before P0", {0, 0, 0}, {2, 0, 0}, {-1, 1, 0}, {-3, 1, 0}, 1, 1},
        {"parallel, second beyond P1", {0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {5, 1, 0}, 2, 1},
        {"parallel, second inside the first", {0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {2, 1, 0}, 0, 3},
        {"parallel, overlapping P0", {0, 0, 0}, {4, 0, 0}, {-1, 1, 0}, {2, 1, 0}, 1, 2},
        {"parallel, overlapping P1", {0, 0, 0}, {4, 0, 0}, {3, 1, 0}, {6, 1, 0}, 2, 1},
        {"parallel, covering the first", {0, 0, 0}, {4, 0, 0}, {-1, 1, 0}, {6, 1, 0}, 1, 2},
        {"first of length 0", {1, 1, 0}, {1, 1, 0}, {0, 0, 0}, {4, 0, 0}, 1, 0},
        {"second of length 0", {0, 0, 0}, {4, 0, 0}, {5, 1, 0}, {5, 1, 0}, 2, 1},
        {"both of length 0", {0, 0, 0}, {0, 0, 0}, {0, 3, 4}, {0, 3, 4}, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        int codeP = -7, codeQ = -7;
        const double d2 = segmentSegmentDistanceSq(k.p0, k.p1, k.q0, k.q1, &codeP, &codeQ);
        EXPECT_NEAR(d2, sampledSegmentDistanceSq(k.p0, k.p1, k.q0, k.q1), 1e-9);
        // For parallel segments that overlap, the closest pair is not unique, and the codes name
        // ends that need not face each other: the row "overlapping P0" reports P0 and Q1, whose
        // squared distance is 5, while the function returns 1.
        EXPECT_EQ(codeP, k.codeP);
        EXPECT_EQ(codeQ, k.codeQ);
    }
}
