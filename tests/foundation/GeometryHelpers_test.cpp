/*
 * Checks the geometry helpers on figures small enough to work out by hand: clipping of lines
 * against rectangles, boxes, planes and circles, distances to polygons and ellipses, rotations,
 * and the XML form of a point. Intersections are reported as fractions of the given line, 0 at its
 * start and 1 at its end, and values outside that span are legal. Many tables include degenerate
 * input, such as zero-length lines or empty polygons, because the result there is a convention
 * that callers may depend on.
 */
#include "foundation/GeometryHelpers.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QXmlStreamWriter>

#include <cmath>

namespace {

const float inf = std::numeric_limits<float>::infinity();

// Compares each coordinate on its own, so the tolerance bounds the error per axis, not the
// distance between the points.
void expectNear(const QPointF &a, const QPointF &b, double tolerance = 1e-6)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
}

// The tolerance is looser than for QPointF because QVector3D stores floats, which hold only about
// seven significant digits.
void expectNear(const QVector3D &a, const QVector3D &b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

// Multiplies the transpose of m by m and expects the identity, meaning columns of unit length at
// right angles. The sign of the determinant is not part of this check, so several tests also
// verify where a known vector lands.
void expectRotation(const Matrix3x3d &m)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double d = 0;
            for (int k = 0; k < 3; ++k)
                d += m(k, i) * m(k, j);
            EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-6);
        }
}

} // namespace

// One infinite or NaN coordinate is enough to make a point or vector count as not finite.
TEST(GeometryHelpers, InvalidValuesAndFiniteness)
{
    EXPECT_FALSE(isFinitePoint(invalidPointF()));
    EXPECT_FALSE(isFiniteVector(invalidVector3D()));
    EXPECT_TRUE(std::isnan(invalidPointF().x()) && std::isnan(invalidPointF().y()));
    EXPECT_TRUE(isFinitePoint(QPointF(1, -2)));
    EXPECT_FALSE(isFinitePoint(QPointF(1, inf)));
    EXPECT_TRUE(isFiniteVector(QVector3D(0, 0, 0)));
    EXPECT_FALSE(isFiniteVector(QVector3D(0, 0, -inf)));
}

// The line is cut against the x range and the y range, and the overlap of the two spans is
// returned. From x = -5 to 15, the edges at 0 and 10 lie at 5/20 = 0.25 and 15/20 = 0.75. The line
// isn't limited to its end points, so starting inside gives -0.25. Running along an edge is a hit,
// but touching a corner is not, because near and far are both 0.5.
TEST(GeometryHelpers, LineRectangleClipping)
{
    const QRectF rect(0, 0, 10, 10);
    struct Case {
        const char *name;
        QLineF line;
        bool hit;
        float tNear, tFar;
    } cases[] = {
        {"horizontal through the middle", {-5, 5, 15, 5}, true, 0.25f, 0.75f},
        {"on the top edge", {-5, 0, 15, 0}, true, 0.25f, 0.75f},
        {"on the bottom edge", {-5, 10, 15, 10}, true, 0.25f, 0.75f},
        {"vertical inside", {5, -10, 5, 30}, true, 0.25f, 0.5f},
        {"diagonal", {-10, -10, 20, 20}, true, 1.0f / 3, 2.0f / 3},
        {"reversed diagonal", {20, 20, -10, -10}, true, 1.0f / 3, 2.0f / 3},
        {"starting inside", {5, 5, 25, 5}, true, -0.25f, 0.25f},
        {"above", {-5, -1, 15, -1}, false, inf, 0.75f},
        {"below", {-5, 11, 15, 11}, false, 0.25f, -inf},
        {"touching a corner", {-5, 5, 5, -5}, false, 0.5f, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The start value 99 matches no expected result, which proves that both outputs are
        // written even on a miss.
        float tNear = 99, tFar = 99;
        EXPECT_EQ(lineRectIntersection(rect, c.line, tNear, tFar), c.hit);
        EXPECT_FLOAT_EQ(tNear, c.tNear);
        EXPECT_FLOAT_EQ(tFar, c.tFar);
    }
    // A line without length has no direction to measure along, so the call returns false and must
    // leave both outputs as they were.
    float tNear = 7, tFar = 8;
    EXPECT_FALSE(lineRectIntersection(rect, QLineF(3, 3, 3, 3), tNear, tFar));
    EXPECT_EQ(tNear, 7);
    EXPECT_EQ(tFar, 8);
}

TEST(GeometryHelpers, SegmentBoxClipping)
{
    // The box is laid out as minimum x, y, z followed by maximum x, y, z, so it spans 0 to 1, 0 to
    // 2 and 0 to 4.
    const float box[6] = {0, 0, 0, 1, 2, 4};
    struct Case {
        const char *name;
        QVector3D a, b;
        bool hit;
        // A segment parallel to a pair of faces and outside them gets an infinite bound, as in the
        // row beside the box, where far is -inf and so lies before near.
        float tNear, tFar;
    } cases[] = {
        {"along x", {-1, 1, 1}, {2, 1, 1}, true, 1.0f / 3, 2.0f / 3},
        {"along z", {0.5f, 1, 8}, {0.5f, 1, 0}, true, 0.5f, 1.0f},
        {"on a face", {-1, 0, 1}, {2, 0, 1}, true, 1.0f / 3, 2.0f / 3},
        {"beside the box", {-1, 3, 1}, {2, 3, 1}, false, 1.0f / 3, -inf},
        {"touching an edge", {-1, 1, 1}, {1, 1, -1}, false, 0.5f, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float tNear = 99, tFar = 99;
        EXPECT_EQ(segmentBoxIntersection(box, c.a, c.b, tNear, tFar), c.hit);
        EXPECT_FLOAT_EQ(tNear, c.tNear);
        EXPECT_FLOAT_EQ(tFar, c.tFar);
        float n2 = 0, f2 = 0;
        // The overload taking single coordinates must give bit-identical fractions, hence plain
        // equality here instead of a float tolerance.
        EXPECT_EQ(segmentBoxIntersection(box, c.a.x(), c.a.y(), c.a.z(), c.b.x(), c.b.y(), c.b.z(), n2, f2), c.hit);
        EXPECT_EQ(n2, tNear);
        EXPECT_EQ(f2, tFar);
    }
}

// Finds where a plane cuts the z = 0 plane of the view. A null clip rectangle gives a line of unit
// length, and a real one stretches the line to the borders of the clip. The direction is the
// normal turned a quarter, from (x, y) to (-y, x), so the plane y = 2 runs from x = 4 down to -4.
// No cut, a missed clip and a singular matrix each give a null line.
TEST(GeometryHelpers, PlaneIntersectionLine)
{
    const Matrix4x4d view;
    const double h = std::sqrt(0.5);
    struct Case {
        const char *name;
        Matrix4x4d plane;
        QRectF clip;
        QLineF line;
    } cases[] = {
        {"plane x = 3, no clip", planeTransformMatrix({3, 0, 0}, {1, 0, 0}), QRectF(), {3, 0, 3, 1}},
        {"plane x = 3, clipped", planeTransformMatrix({3, 0, 0}, {1, 0, 0}), QRectF(0, 0, 10, 10), {3, 0, 3, 10}},
        {"plane y = 2, clipped", planeTransformMatrix({0, 2, 0}, {0, 1, 0}), QRectF(-4, -4, 8, 8), {4, 2, -4, 2}},
        {"oblique through the origin", planeTransformMatrix({0, 0, 0}, {h, h, 0}), QRectF(-1, -1, 2, 2),
         {1, -1, -1, 1}},
        {"oblique, missing the clip", planeTransformMatrix({10, 10, 0}, {h, h, 0}), QRectF(-1, -1, 2, 2), {}},
        {"parallel to the view", planeTransformMatrix({0, 0, 5}, {0, 0, 1}), QRectF(0, 0, 10, 10), {}},
        {"singular plane matrix", Matrix4x4d() * 0.0, QRectF(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QLineF line = planeIntersectionLine(view, c.plane, c.clip);
        // Whether a line exists is checked apart from its end points, since a null line has none
        // worth comparing.
        EXPECT_EQ(line.isNull(), c.line.isNull());
        if (!c.line.isNull()) {
            expectNear(line.p1(), c.line.p1());
            expectNear(line.p2(), c.line.p2());
        }
    }
    // The view matrix moves the line with it.
    const QLineF shifted =
        planeIntersectionLine(translationMatrix(2, 0, 0), planeTransformMatrix({3, 0, 0}, {1, 0, 0}), QRectF());
    expectNear(shifted.p1(), QPointF(5, 0));
}

// With clamping the answer stays on the segment, so (-2, 1) maps to the end point (0, 0); without
// it the infinite line is used and the answer is (-2, 0).
TEST(GeometryHelpers, ClosestPointOnLine)
{
    const QLineF line(0, 0, 4, 0);
    struct Case {
        QPointF point;
        bool clamp;
        QPointF closest;
    } cases[] = {
        {{1, 3}, true, {1, 0}},   {{-2, 1}, true, {0, 0}}, {{-2, 1}, false, {-2, 0}},
        {{9, -1}, true, {4, 0}}, {{9, -1}, false, {9, 0}},
    };
    for (const Case &c : cases)
        expectNear(closestPointOnLine(line, c.point, c.clamp), c.closest);
    // With both ends equal there is no direction to project on, and the shared end point is the
    // answer.
    EXPECT_EQ(closestPointOnLine(QLineF(2, 2, 2, 2), QPointF(5, 5), true), QPointF(2, 2));
}

// The circle is centred on the origin, so callers must shift their line first. A radius of 1 on a
// line from x = -2 to 2 is crossed at -1 and 1, giving 0.25 and 0.75. A tangent counts as a hit
// with two equal fractions, whereas a line of zero length is a miss even inside the circle.
TEST(GeometryHelpers, LineCircleIntersection)
{
    struct Case {
        const char *name;
        float radius;
        QLineF line;
        bool hit;
        float t1, t2;
    } cases[] = {
        {"through the centre", 1, {-2, 0, 2, 0}, true, 0.25f, 0.75f},
        {"tangent", 1, {-2, 1, 2, 1}, true, 0.5f, 0.5f},
        {"missing", 1, {-2, 2, 2, 2}, false, 0, 0},
        {"starting inside", 2, {0, 0, 4, 0}, true, -0.5f, 0.5f},
        {"point line", 1, {0.5, 0, 0.5, 0}, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float t1 = 0, t2 = 0;
        EXPECT_EQ(lineCircleIntersection(c.radius, c.line, t1, t2), c.hit);
        EXPECT_FLOAT_EQ(t1, c.t1);
        EXPECT_FLOAT_EQ(t2, c.t2);
    }
}

// The result is the squared distance to the outline, or -1 for an empty polygon, which no real
// distance can equal. From (-1, 2) the open square lacks its left side, so the corner (0, 0) is
// nearest at 1 + 4 = 5; closing it brings that down to 1. Points inside a closed polygon get the
// distance to a side, not 0.
TEST(GeometryHelpers, PolygonDistance)
{
    const QList<QPointF> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    struct Case {
        const char *name;
        QList<QPointF> polygon;
        bool closed;
        QPointF point;
        double distanceSq;
    } cases[] = {
        {"empty", {}, false, {1, 1}, -1},
        {"one point", {{3, 4}}, false, {0, 0}, 25},
        {"one point, closed", {{3, 4}}, true, {0, 0}, 25},
        {"two points", {{0, 0}, {4, 0}}, false, {2, 3}, 9},
        {"two points, closed", {{0, 0}, {4, 0}}, true, {2, 3}, 9},
        {"open square misses its last side", square, false, {-1, 2}, 5},
        {"closed square", square, true, {-1, 2}, 1},
        {"inside the closed square", square, true, {1, 2}, 1},
        {"repeated vertex", {{0, 0}, {0, 0}, {4, 0}}, false, {2, -2}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(polygonDistanceSq(c.point, c.polygon, c.closed), c.distanceSq);
    }
}

// The ellipse fills the rectangle, here with centre (2, 1) and half axes 2 and 1. The centre
// itself gives no direction, and by convention maps to the right-hand end (4, 1), at distance 2.
TEST(GeometryHelpers, Ellipses)
{
    const QRectF rect(0, 0, 4, 2);
    // Describes the same area with negative width and height, which must not mirror the resulting
    // point.
    const QRectF flipped(4, 2, -4, -2);
    struct Case {
        QPointF point;
        QPointF onEllipse;
        double distance;
    } cases[] = {
        {{10, 1}, {4, 1}, 6},
        {{2, 5}, {2, 2}, 3},
        {{0, 1}, {0, 1}, 0},
        {{2, 1}, {4, 1}, 2},
    };
    for (const Case &c : cases) {
        expectNear(ellipsePointTowards(rect, c.point), c.onEllipse);
        expectNear(ellipsePointTowards(flipped, c.point), c.onEllipse);
        EXPECT_NEAR(ellipseRadialDistance(rect, c.point), c.distance, 1e-9);
    }
    // The border counts as inside. The point (3.8, 1.8) lies within the bounding rectangle but not
    // the ellipse, as 0.9² + 0.8² = 1.45 exceeds 1.
    EXPECT_TRUE(isInsideEllipse(QPointF(4, 1), 2, 1, QPointF(2, 1)));
    EXPECT_TRUE(isInsideEllipse(QPointF(2, 1.5), 2, 1, QPointF(2, 1)));
    EXPECT_FALSE(isInsideEllipse(QPointF(3.8, 1.8), 2, 1, QPointF(2, 1)));
}

// Positive angles turn opposite to the right-hand rule: x turned by 90 degrees about z lands on
// -y. The axis needn't have unit length, as (0, 0, 2) shows.
TEST(GeometryHelpers, Rotations)
{
    const QVector3D point(1, 2, 3);
    const QVector3D axis(0.2f, -0.5f, 0.7f);
    const Matrix4x4d fromQt = rotationAboutAxisMatrix(point, axis, 0.8);
    // The axis is widened from its floats instead of being written as 0.2, -0.5 and 0.7, because
    // 0.2f and 0.2 are different doubles and the matrices would then not match.
    const Matrix4x4d fromDouble =
        rotationAboutAxisMatrix(Vector3d(1, 2, 3), Vector3d(axis.x(), axis.y(), axis.z()), 0.8);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(fromQt.constData()[i], fromDouble.constData()[i]);
    // A point on the axis must stay where it is, which shows that the rotation is about that point
    // and not the origin.
    expectNear(transformPoint(fromQt, point), point);

    struct Case {
        QVector3D axis, vector;
        double degrees;
        QVector3D result;
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}, 90, {0, -1, 0}},
        {{0, 0, 2}, {0, 1, 0}, 90, {1, 0, 0}},
        {{1, 0, 0}, {0, 1, 0}, 90, {0, 0, -1}},
        {{0, 1, 0}, {3, 4, 0}, 180, {-3, 4, 0}},
        {{0, 0, 1}, {0, 0, 5}, 45, {0, 0, 5}},
    };
    for (const Case &c : cases)
        expectNear(rotateVectorAboutAxis(c.axis, c.vector, c.degrees), c.result);
    const QVector3D v(0.3f, 0.9f, -0.4f);
    // The vector function takes degrees and the matrix function radians; after conversion both
    // must turn the same way by the same amount.
    expectNear(rotateVectorAboutAxis(axis, v, 35), transformVector(rotationAboutAxisMatrix(QVector3D(), axis, 35 * M_PI / 180), v));
}

TEST(GeometryHelpers, BasesAndRotationsBetweenDirections)
{
    // The basis must carry the z axis onto n. The coordinate axes are included as well as a
    // slanted unit direction, (1, 2, 2) / 3.
    for (const QVector3D &n : {QVector3D(0, 0, 1), QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(1, 2, 2) / 3}) {
        const Matrix3x3d basis = basisFromDirection(n);
        expectRotation(basis);
        expectNear(mapVector3x3(basis, QVector3D(0, 0, 1)), n);
    }

    const float h = std::sqrt(0.5f);
    struct Case {
        const char *name;
        QVector3D a, b;
        QVector3D image;
    } cases[] = {
        {"x onto y", {1, 0, 0}, {0, 1, 0}, {0, 1, 0}},
        {"45 degrees", {1, 0, 0}, {h, h, 0}, {h, h, 0}},
        {"z onto x", {0, 0, 1}, {1, 0, 0}, {1, 0, 0}},
        // An obtuse pair clamps to a quarter turn about a x b.
        {"obtuse", {1, 0, 0}, {-h, h, 0}, {0, 1, 0}},
        {"equal", {0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix3x3d r = rotationBetweenDirections(c.a, c.b);
        expectRotation(r);
        expectNear(mapVector3x3(r, c.a), c.image);
    }
    // Equal directions must give the identity exactly, without rounding noise; indices 0, 4 and 8
    // are the diagonal.
    const Matrix3x3d identity = rotationBetweenDirections(QVector3D(0, 1, 0), QVector3D(0, 1, 0));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(identity.m[i], i % 4 == 0 ? 1.0 : 0.0);
    // Opposite directions have a zero cross product and so no unique axis; the test asks only for
    // orthonormal columns and not for a particular image.
    const Matrix3x3d opposite = rotationBetweenDirections(QVector3D(1, 0, 0), QVector3D(-1, 0, 0));
    expectRotation(opposite);

    // Filling the entries with their own index exposes the storage order: element (2, 0) is 6, so
    // rows are stored one after another, and the transpose moves that 6 to (0, 2).
    Matrix3x3d m;
    for (int i = 0; i < 9; ++i)
        m.m[i] = i;
    Matrix3x3d t = m;
    transpose3x3InPlace(t);
    EXPECT_EQ(t(0, 2), 6.0);
    EXPECT_EQ(multiply3x3(m, Matrix3x3d()).m[5], 5.0);
    EXPECT_EQ(multiply3x3(m, m)(1, 1), 3 * 1 + 4 * 4 + 5 * 7.0);
    // A translation keeps its offsets in the last column, so after transposing, the y offset 2
    // moves from (1, 3) to (3, 1).
    Matrix4x4d m4 = translationMatrix(1, 2, 3);
    transposeInPlace(m4);
    EXPECT_EQ(m4(3, 1), 2.0);
    EXPECT_EQ(m4(1, 3), 0.0);
}

// Normalizing leaves a zero vector at zero instead of dividing by its length, yet has no cut-off
// for tiny input: (1e-30, 0) still becomes (1, 0).
TEST(GeometryHelpers, PlanePoints)
{
    EXPECT_DOUBLE_EQ(pointLength(QPointF(3, 4)), 5);
    EXPECT_EQ(midPoint(QPointF(1, 2), QPointF(3, 6)), QPointF(2, 4));
    EXPECT_DOUBLE_EQ(dotPoint(QPointF(1, 2), QPointF(3, -4)), -5);
    struct Case {
        QPointF in, out;
    } cases[] = {{{0, 0}, {0, 0}}, {{1e-30, 0}, {1, 0}}, {{0, -3}, {0, -1}}, {{3, 4}, {0.6, 0.8}}};
    for (const Case &c : cases) {
        const QPointF n = normalizedPoint(c.in);
        EXPECT_DOUBLE_EQ(n.x(), c.out.x());
        EXPECT_DOUBLE_EQ(n.y(), c.out.y());
    }
}

// Coordinates are written with six significant digits, so 1.23456789 is stored as 1.23457 and a
// round trip can lose precision. Reading ignores the tag name and takes missing, empty or
// unreadable attributes as 0, so bad input is not reported to the caller.
TEST(GeometryHelpers, PointElements)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writePointElement(QVector3D(1.23456789f, -0.0000001f, 250000), writer);
    EXPECT_EQ(xml, QStringLiteral("<point x=\"1.23457\" y=\"-1e-07\" z=\"250000\"/>"));

    struct Case {
        const char *xml;
        QVector3D point;
    } cases[] = {
        {"<point x=\"1.5\" y=\"-2\" z=\"1e3\"/>", {1.5f, -2, 1000}},
        {"<point/>", {0, 0, 0}},
        {"<other x=\"abc\" y=\"\" z=\"4\"/>", {0, 0, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QString::fromLatin1(c.xml)));
        EXPECT_EQ(readPointElement(document.documentElement()), c.point);
    }
}
