/*
 * Pins the geometry helpers with small inputs whose results can be worked out by hand. The tests
 * are independent of each other and share just a float pi and a componentwise comparison. Many
 * expected values fix conventions a caller has to know: how a plane is stored, what a flag admits,
 * whether touching counts, and which way a winding points.
 */
#include "mesh/MeshKernel.h"
#include "mesh/SceneGeometry.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const float pi = 3.1415927f;

void expectNear(const QVector3D &a, const QVector3D &b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x(), b.x(), eps);
    EXPECT_NEAR(a.y(), b.y(), eps);
    EXPECT_NEAR(a.z(), b.z(), eps);
}

} // namespace

TEST(SceneGeometry, NumbersAndAngles)
{
    // Values within a small tolerance of a whole number snap to it: 2.00005 has ceiling 2 and
    // 2.99995 has floor 3. For -1.5 the pinned results, 0 and -1, are each one above those of
    // std::ceil and std::floor.
    struct {
        float x;
        int ceil, floor;
    } rounding[] = {{2.00005f, 2, 2}, {2.3f, 3, 2}, {-1.5f, 0, -1}, {2.99995f, 3, 3}, {0, 0, 0}};
    for (const auto &c : rounding) {
        EXPECT_EQ(ceilWithTolerance(c.x), c.ceil) << c.x;
        EXPECT_EQ(floorWithTolerance(c.x), c.floor) << c.x;
    }
    EXPECT_EQ(signum(0.0f), 1);
    EXPECT_EQ(signum(-0.0f), 1);
    EXPECT_EQ(signum(-1e-30f), -1);
    // The result lies within one positive turn. 7 pi needs three turns taken off, so a single
    // correction would not do.
    EXPECT_NEAR(normalizeAngle(-0.5f), 2 * pi - 0.5f, 1e-6);
    EXPECT_NEAR(normalizeAngle(7 * pi), pi, 1e-5);
    // The signed short way from the first angle to the second: -3 - 3 = -6, plus a full turn, is
    // 0.283.
    EXPECT_NEAR(angleDelta(3, -3), 0.2831853f, 1e-5);
    EXPECT_NEAR(angleDelta(-3, 3), -0.2831853f, 1e-5);
    EXPECT_NEAR(angleDelta(1, 2), 1.0f, 1e-6);
    EXPECT_TRUE(isAngleInArc(0, pi / 2, 1));
    EXPECT_FALSE(isAngleInArc(0, pi / 2, 2));
    EXPECT_TRUE(isAngleInArc(6, 1, 0.5f));  // the arc wraps through 0
    EXPECT_FALSE(isAngleInArc(1, -0.5f, 0.8f));
    EXPECT_NEAR(clampAngleToArc(0, pi / 2, pi), pi / 2, 1e-6);
    EXPECT_NEAR(clampAngleToArc(0, pi / 2, 1), 1, 1e-6);
    // 6 lies 0.28 before the start, going round through 0, and farther from the end at pi / 2, so
    // it clamps to the start. In the next case the second argument proves to be a length: the arc
    // from 1 ends at 2.
    EXPECT_NEAR(clampAngleToArc(0, pi / 2, 6), 0, 1e-6);
    EXPECT_NEAR(clampAngleToArc(1, 1, 2.2f), 2, 1e-6);
}

TEST(SceneGeometry, LinesPlanesAndTriangles)
{
    QVector3D hit;
    const QVector4D plane(0, 0, 2, 1.5f);  // n . x = w |n|^2: z = 3
    // The second vector is a direction whose length limits the reach. This one meets z = 3 at t =
    // 0.5, so it is refused only because it runs against the plane's normal; the flag admits both
    // directions. Further down, a direction of length 2 stops at z = 2, short of the plane.
    EXPECT_FALSE(intersectLinePlane(QVector3D(0, 0, 5), QVector3D(0, 0, -4), plane, false, &hit));
    ASSERT_TRUE(intersectLinePlane(QVector3D(0, 0, 5), QVector3D(0, 0, -4), plane, true, &hit));
    expectNear(hit, QVector3D(0, 0, 3));
    ASSERT_TRUE(intersectLinePlane(QVector3D(1, 0, 0), QVector3D(0, 0, 4), plane, false, &hit));
    expectNear(hit, QVector3D(1, 0, 3));
    EXPECT_FALSE(intersectLinePlane(QVector3D(1, 0, 0), QVector3D(0, 0, 2), plane, false, &hit));  // ends before
    EXPECT_FALSE(intersectLinePlane(QVector3D(1, 0, 0), QVector3D(1, 0, 0), plane, true, &hit));   // parallel

    const QVector3D c0(0, 0, 0), c1(0, 1, 0), c2(1, 0, 0);  // (c1 - c0) x (c2 - c0) points to -z
    // The -z ray runs along the winding's normal and hits with the flag off. The +z ray meets the
    // triangle's plane at t = -5, which counts only with the flag on. The flag does not widen the
    // triangle: (0.8, 0.8) has x + y above 1 and still misses.
    ASSERT_TRUE(intersectRayTriangle(QVector3D(0.2f, 0.2f, 5), QVector3D(0, 0, -1), c0, c1, c2, false, &hit));
    expectNear(hit, QVector3D(0.2f, 0.2f, 0));
    EXPECT_FALSE(intersectRayTriangle(QVector3D(0.2f, 0.2f, 5), QVector3D(0, 0, 1), c0, c1, c2, false, &hit));
    ASSERT_TRUE(intersectRayTriangle(QVector3D(0.2f, 0.2f, 5), QVector3D(0, 0, 1), c0, c1, c2, true, &hit));
    expectNear(hit, QVector3D(0.2f, 0.2f, 0));  // behind the origin, found all the same
    EXPECT_FALSE(intersectRayTriangle(QVector3D(0.8f, 0.8f, 5), QVector3D(0, 0, -1), c0, c1, c2, true, &hit));

    QVector3D point, u, v;
    // The returned point is w times the normal, here 2 * (0, 0, -1).
    planeFrame(QVector4D(0, 0, -1, 2), &point, &u, &v);
    expectNear(point, QVector3D(0, 0, -2));
    EXPECT_NEAR(u.length(), 1, 1e-6);
    EXPECT_NEAR(v.length(), 1, 1e-6);
    EXPECT_NEAR(u.z(), 0, 1e-6);
    EXPECT_NEAR(v.z(), 0, 1e-6);
    EXPECT_NEAR(QVector3D::dotProduct(u, v), 0, 1e-6);
    // Crossing with one fixed axis would give a zero vector for an input along that axis, so
    // inputs on and near an axis are included.
    for (const QVector3D &n : {QVector3D(1, 2, 3), QVector3D(0, 0, 1), QVector3D(-5, 0.1f, 0.2f)}) {
        const QVector3D p = anyPerpendicular(n);
        EXPECT_NEAR(p.length(), 1, 1e-5);
        EXPECT_NEAR(QVector3D::dotProduct(p, n), 0, 1e-5);
    }

    QVector3D q1, q2;
    // The parameters are not limited to a segment: the second line starts at z = 1 and has to go
    // back to t = -1 to reach z = 0.
    const QVector2D st = closestPointsOfLines(QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(2, 1, 1),
                                              QVector3D(0, 0, 1), &q1, &q2);
    EXPECT_NEAR(st.x(), 2, 1e-5);
    EXPECT_NEAR(st.y(), -1, 1e-5);
    expectNear(q1, QVector3D(2, 0, 0));
    expectNear(q2, QVector3D(2, 1, 0));
    closestPointsOfLines(QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(2, 0, 0), &q1, nullptr);
    expectNear(q1, QVector3D(0, 0, 0));  // parallel: s = 0
    projectPointOntoLine(QVector3D(1, 1, 0), QVector3D(1, 0, 0), QVector3D(5, 7, 3), &hit);
    expectNear(hit, QVector3D(5, 1, 0));

    EXPECT_TRUE(segmentPlaneHit(QVector3D(0, 0, 0), QVector3D(0, 0, 10), QVector4D(0, 0, 1, 4), &hit));
    expectNear(hit, QVector3D(0, 0, 4));
    // A plane through the segment's end point, z = 10, does not count as a hit.
    EXPECT_FALSE(segmentPlaneHit(QVector3D(0, 0, 0), QVector3D(0, 0, 10), QVector4D(0, 0, 1, 10), &hit));
    EXPECT_FALSE(segmentPlaneHit(QVector3D(0, 0, 5), QVector3D(0, 0, 10), QVector4D(0, 0, 1, 4), &hit));

    EXPECT_NEAR(signedTetraVolumeF(QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(0, 0, 1), QVector3D()), 1.0f / 6, 1e-7);
    EXPECT_NEAR(signedTetraVolumeF(QVector3D(0, 1, 0), QVector3D(1, 0, 0), QVector3D(0, 0, 1), QVector3D()), -1.0f / 6, 1e-7);
}

TEST(SceneGeometry, TwoDimensionalTests)
{
    QVector2D p;
    EXPECT_TRUE(segmentCrossPoint2D(QVector2D(0, 0), QVector2D(2, 2), QVector2D(0, 2), QVector2D(2, 0), &p));
    EXPECT_NEAR(p.x(), 1, 1e-6);
    EXPECT_NEAR(p.y(), 1, 1e-6);
    // The two lines cross at (2, 2), beyond the first segment's end at (1, 1).
    EXPECT_FALSE(segmentCrossPoint2D(QVector2D(0, 0), QVector2D(1, 1), QVector2D(0, 4), QVector2D(4, 0), &p));
    EXPECT_FALSE(segmentCrossPoint2D(QVector2D(0, 0), QVector2D(1, 0), QVector2D(0, 1), QVector2D(1, 1), &p));
    ASSERT_TRUE(intersectSegmentRect(QVector2D(0, 0), QVector2D(4, 2), QVector2D(-1, 1), QVector2D(5, 1), &p));
    EXPECT_NEAR(p.x(), 0, 1e-6);  // the crossing nearest the start
    ASSERT_TRUE(intersectSegmentRect(QVector2D(0, 0), QVector2D(4, 2), QVector2D(5, 1), QVector2D(-1, 1), &p));
    EXPECT_NEAR(p.x(), 4, 1e-6);
    // A segment wholly inside crosses no side, so the result is false: the function tests the
    // outline, not containment.
    EXPECT_FALSE(intersectSegmentRect(QVector2D(0, 0), QVector2D(4, 2), QVector2D(1, 0.5f), QVector2D(2, 1), &p));
    EXPECT_FALSE(rectanglesOverlap(QVector2D(0, 0), QVector2D(1, 1), QVector2D(1, 0), QVector2D(1, 1)));
    EXPECT_TRUE(rectanglesOverlap(QVector2D(0, 0), QVector2D(1, 1), QVector2D(0.5f, 0.5f), QVector2D(1, 1)));
    closestPointOnSegment2D(QVector2D(0, 0), QVector2D(4, 0), QVector2D(9, 3), &p);
    EXPECT_EQ(p, QVector2D(4, 0));
    closestPointOnSegment2D(QVector2D(0, 0), QVector2D(4, 0), QVector2D(1, 3), &p);
    EXPECT_EQ(p, QVector2D(1, 0));
}

TEST(SceneGeometry, ConversionsAndVertexNormals)
{
    double m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = i + 1;
    QMatrix4x4 q;
    copyMatrixToQMatrix4x4(m, &q);
    EXPECT_EQ(q(0, 3), 4.0f);  // row 0, column 3
    EXPECT_EQ(q(3, 0), 13.0f);
    // The last row is 13 to 16, so the origin maps to w = 16, and map divides the translation
    // column by it.
    EXPECT_EQ(q.map(QVector3D(0, 0, 0)), QVector3D(4, 8, 12) / 16);
    double back[16];
    copyQMatrix4x4ToMatrix(q, back);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back[i], m[i]);
    EXPECT_EQ(colorWithAlpha(QColor(1, 2, 3), 300), QColor(1, 2, 3, 255));
    EXPECT_EQ(colorWithAlpha(QColor(1, 2, 3), 40).alpha(), 40);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(isExistingFile(file.fileName()));
    EXPECT_FALSE(isExistingFile(file.fileName() + QStringLiteral(".none")));

    // Interleaved position + normal; vertex 3 is unused, triangle 2 is degenerate, triangle 3
    // names a vertex beyond the buffer.
    float v[5][6] = {{0, 0, 0, 9, 9, 9}, {1, 0, 0, 9, 9, 9}, {0, 1, 0, 9, 9, 9}, {5, 5, 5, 9, 9, 9}, {2, 0, 0, 9, 9, 9}};
    const unsigned idx[] = {0, 1, 2, 0, 2, 1, 0, 1, 4, 0, 1, 7};
    // Stride and offsets are in bytes: six floats make 24, and the normal starts after three, at
    // 12. The count is of indices, so 3 means one triangle. The unused vertex 3 gets zeros in
    // place of its 9s.
    computeVertexNormals(v, 24, 0, 12, 5, idx, 3);
    EXPECT_EQ(QVector3D(v[0][3], v[0][4], v[0][5]), QVector3D(0, 0, 1));
    EXPECT_EQ(QVector3D(v[3][3], v[3][4], v[3][5]), QVector3D(0, 0, 0));
    // Triangle 2 has its corners on one line and triangle 3 must be left out, as vertex 7 would be
    // read past the array. Vertex 4 therefore has a zero sum, which must stay zero and not become
    // NaN when normalized.
    computeVertexNormals(v, 24, 0, 12, 5, idx, 12);
    EXPECT_EQ(QVector3D(v[0][3], v[0][4], v[0][5]), QVector3D(0, 0, 0));  // opposite windings cancel
    EXPECT_EQ(QVector3D(v[4][3], v[4][4], v[4][5]), QVector3D(0, 0, 0));

    TriMeshVertex tv[3] = {};
    tv[0].position[0] = 1;
    tv[1].position[1] = -2;
    tv[2].position[2] = 3;
    const int tri[] = {0, 1, 2};
    double box[6];
    packedTriangleBounds(tv, tri, 0, box);
    // Three minima come first, then three maxima: y runs from -2 to 0.
    const double expected[6] = {0, -2, 0, 1, 0, 3};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(box[k], expected[k]);
}
