#include "mesh/geometry/GeometricPrimitives.h"

#include <gtest/gtest.h>

TEST(GeometricPrimitives, PointSegmentDistance2D)
{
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
