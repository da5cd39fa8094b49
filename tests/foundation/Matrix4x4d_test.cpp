/*
 * Checks the double precision 4x4 matrix: storage order, products, point and vector mapping,
 * inversion, axis rotations, conversion from and to Qt's matrices, and the composite transforms
 * built on top. Elements are stored row by row and points are column vectors, so a translation
 * sits in the last column and the right-hand factor of a product acts first. Results that come out
 * exact are compared with EXPECT_EQ, while those that pass through sines, roots or elimination go
 * through expectNear(). The matrix "general" serves several tests as a common example.
 */
#include "foundation/Matrix4x4d.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Takes exactly sixteen values, written row by row as one would on paper.
Matrix4x4d fromRows(std::initializer_list<double> values)
{
    double v[16];
    int i = 0;
    for (double x : values)
        v[i++] = x;
    return Matrix4x4d(v);
}

// The tolerance is absolute, so callers with large elements have to pass a wider one. The checks
// are non-fatal: a failing matrix reports each wrong element with its place.
void expectNear(const Matrix4x4d &a, const Matrix4x4d &b, double tolerance = 1e-12)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a(r, c), b(r, c), tolerance) << "row " << r << " column " << c;
}

void expectNear(const Vector3d &a, const Vector3d &b, double tolerance = 1e-12)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Affine and not symmetric, so swapped rows and columns show up. Its upper 3x3 part has
// determinant 2 * (12 - 1) - 1 * 4 = 18, which makes it invertible; the translation is (3, -1, 2).
const Matrix4x4d general = fromRows({2, 1, 0, 3, 1, 3, 1, -1, 0, 1, 4, 2, 0, 0, 0, 1});

} // namespace

TEST(Matrix4x4d, StartsAsIdentityAndKeepsRowMajorOrder)
{
    const Matrix4x4d identity;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(identity(r, c), r == c ? 1.0 : 0.0);
    // A null pointer in place of sixteen values also gives the identity.
    EXPECT_EQ(Matrix4x4d(nullptr), identity);
    const Matrix4x4d t = translationMatrix(5, 6, 7);
    // Elements 3, 7 and 11 are the last column in row order. Column order would put the
    // translation at 12, 13 and 14.
    EXPECT_EQ(t.constData()[3], 5.0);
    EXPECT_EQ(t.constData()[7], 6.0);
    EXPECT_EQ(t.constData()[11], 7.0);

    Matrix3x3d r;
    for (int i = 0; i < 9; ++i)
        r.m[i] = i + 1;
    const Matrix4x4d fromThree(r);
    EXPECT_EQ(fromThree, fromRows({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}));

    Vector3d translation;
    Matrix3x3d upper;
    general.splitTranslation(translation, upper);
    EXPECT_EQ(translation, Vector3d(3, -1, 2));
    EXPECT_EQ(upper(1, 2), 1.0);
    EXPECT_EQ(upper(2, 2), 4.0);

    Matrix4x4d copy;
    general.copyTo(copy);
    EXPECT_EQ(copy, general);
    EXPECT_EQ(general.transposed()(0, 3), 0.0);
    EXPECT_EQ(general.transposed()(3, 0), 3.0);
}

TEST(Matrix4x4d, MultipliesWithColumnVectors)
{
    const Matrix4x4d identity;
    EXPECT_EQ(identity * general, general);
    EXPECT_EQ(general * identity, general);

    // A * B applies B first: translate, then scale.
    const Matrix4x4d scale = fromRows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    // The origin moves to (1, 0, 0) and is then doubled to (2, 0, 0). In the other order it would
    // end at (1, 0, 0).
    const Matrix4x4d combined = scale * translationMatrix(1, 0, 0);
    EXPECT_EQ(combined.mapPoint(Vector3d(0, 0, 0)), Vector3d(2, 0, 0));

    Matrix4x4d self = general;
    // The target is also both factors, so the product must not read elements it has already
    // overwritten. The expected value is computed into a separate matrix.
    self = self * self;
    Matrix4x4d expected;
    matrixMultiply(&expected, &general, &general);
    EXPECT_EQ(self, expected);

    // The factor reaches all parts, the bottom right corner included, so this is no scaling of
    // space.
    EXPECT_EQ((general * 2.0)(3, 3), 2.0);
    EXPECT_EQ((general * 2.0)(0, 3), 6.0);

    Vector4d v{1, 2, 3, 1};
    Vector4d out;
    matrixMapVector4(&out, &general, &v);
    // Written out as row times vector, one term per column, so that a wrong element can be found
    // by its term.
    EXPECT_EQ(out.x, 2 + 2 + 0 + 3);
    EXPECT_EQ(out.y, 1 + 6 + 3 - 1);
    EXPECT_EQ(out.z, 0 + 2 + 12 + 2);
    EXPECT_EQ(out.w, 1);
}

TEST(Matrix4x4d, MapsPointsWithoutPerspectiveDivision)
{
    // The last row gives this point w = 1 + 5 = 6. The expected (2, 3, 4) is the plain sum with
    // the translation, not divided by 6, and mapVector() leaves the translation out as well.
    const Matrix4x4d projective = fromRows({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 1, 5});
    EXPECT_EQ(projective.mapPoint(Vector3d(1, 1, 1)), Vector3d(2, 3, 4));
    EXPECT_EQ(projective.mapVector(Vector3d(1, 1, 1)), Vector3d(1, 1, 1));
    EXPECT_EQ(projective.mapPoint(QVector3D(1, 1, 1)), QVector3D(2, 3, 4));
    EXPECT_EQ(projective.mapVector(QVector3D(1, 2, 3)), QVector3D(1, 2, 3));
}

TEST(Matrix4x4d, InvertsOrReportsSingular)
{
    // For singular cases the inverse is left as {} and not looked at. The last entry fixes the
    // edge of the threshold: a pivot of exactly 1e-11 still counts, while 1e-12 is refused.
    struct Case {
        const char *name;
        Matrix4x4d matrix;
        int status;
        Matrix4x4d inverse;
    } cases[] = {
        {"diagonal", fromRows({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1}), MatrixOk,
         fromRows({0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.125, 0, 0, 0, 0, 1})},
        {"permutation", fromRows({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}), MatrixOk,
         fromRows({0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1})},
        {"translation", translationMatrix(1, -2, 3), MatrixOk, translationMatrix(-1, 2, -3)},
        {"zero row", fromRows({1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 1}), MatrixSingular, {}},
        // Invertible in exact arithmetic, but every row lies below the threshold.
        {"tiny rows", Matrix4x4d() * 1e-12, MatrixSingular, {}},
        // Rows pass the first test; the elimination finds no pivot for the last column.
        {"dependent rows", fromRows({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0}), MatrixSingular, {}},
        {"pivot exactly at the threshold", Matrix4x4d() * 1e-11, MatrixOk, Matrix4x4d() * 1e11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Matrix4x4d m = c.matrix;
        EXPECT_EQ(matrixInvert(&m), c.status);
        // Starts as false, so the true expected of an invertible matrix has to come from the call.
        bool invertible = false;
        const Matrix4x4d inverse = c.matrix.inverted(&invertible);
        EXPECT_EQ(invertible, c.status == MatrixOk);
        if (c.status == MatrixOk) {
            // The tolerance grows with the first element of the inverse: 0.1 for the 1e11 case,
            // 5e-13 for the diagonal one. For the permutation it is 0, which demands an exact
            // result.
            expectNear(m, c.inverse, 1e-12 * std::fabs(c.inverse(0, 0)));
            EXPECT_EQ(inverse, m);
        } else {
            // A singular matrix comes back untouched, and inverted() hands out no half-reduced rows.
            EXPECT_EQ(m, c.matrix);
            EXPECT_EQ(inverse, Matrix4x4d());
        }
    }

    Matrix4x4d m = general;
    ASSERT_EQ(matrixInvert(&m), MatrixOk);
    // Multiplied from both sides, since a mistake in the elimination may show in only one of the
    // products.
    expectNear(m * general, Matrix4x4d());
    expectNear(general * m, Matrix4x4d());
}

TEST(Matrix4x4d, RotatesClockwiseAboutAxisCodes)
{
    const double quarter = M_PI / 2;
    struct Case {
        int axis;
        Vector3d in;
        Vector3d out;
    } cases[] = {
        {MatrixAxisX, {0, 1, 0}, {0, 0, -1}},
        {MatrixAxisX, {0, 0, 1}, {0, 1, 0}},
        {MatrixAxisY, {1, 0, 0}, {0, 0, 1}},
        {MatrixAxisY, {0, 0, 1}, {-1, 0, 0}},
        {MatrixAxisZ, {1, 0, 0}, {0, -1, 0}},
        {MatrixAxisZ, {0, 1, 0}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.axis);
        Matrix4x4d r;
        EXPECT_EQ(matrixRotation(&r, c.axis, quarter), MatrixOk);
        // The cosine of M_PI / 2 is not exactly 0 in floating point, so the result is compared
        // with a tolerance.
        expectNear(r.mapVector(c.in), c.out);
    }
    for (int bad : {0, 1310, 1314}) {
        // Starts from a matrix other than the identity, to show that an unknown axis code resets
        // the output and does not leave it alone.
        Matrix4x4d r = general;
        EXPECT_EQ(matrixRotation(&r, bad, quarter), MatrixInvalidArgument);
        EXPECT_EQ(r, Matrix4x4d());
    }
}

TEST(Matrix4x4d, ConvertsToAndFromToolkitMatrices)
{
    QMatrix4x4 q(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const Matrix4x4d m = matrixFromQMatrix4x4(q);
    // QMatrix4x4 takes its constructor arguments by rows but stores them by columns, so copying
    // its raw data straight across would swap these two elements.
    EXPECT_EQ(m(0, 1), 2.0);
    EXPECT_EQ(m(1, 0), 5.0);
    EXPECT_EQ(m(3, 3), 16.0);
    EXPECT_EQ(m.toQMatrix4x4(), q);

    QMatrix4x4 rotation;
    rotation.rotate(30, 0, 0, 1);
    rotation.translate(1, 2, 3);
    // Compared exactly: a float survives the way to double and back unchanged.
    EXPECT_EQ(matrixFromQMatrix4x4(rotation).toQMatrix4x4(), rotation);
    EXPECT_EQ(matrixFromQMatrix4x4(rotation).mapPoint(QVector3D(1, 0, 0)), rotation.map(QVector3D(1, 0, 0)));

    const QTransform t(1, 2, 9, 3, 4, 9, 5, 6, 9);
    // QTransform maps row vectors, so its matrix is transposed on the way: its translation 5 and 6
    // moves from the last row to the last column. The three nines are the projective column and
    // are dropped.
    EXPECT_EQ(matrixFromQTransform(t), fromRows({1, 3, 0, 5, 2, 4, 0, 6, 0, 0, 1, 0, 0, 0, 0, 1}));
    // The affine part agrees with the toolkit's own mapping for a transform without projection.
    const QTransform affine(1, 2, 3, 4, 5, 6);
    // Works out to 1 * 7 + 3 * 8 + 5 = 36 and 2 * 7 + 4 * 8 + 6 = 52.
    const QPointF expected = affine.map(QPointF(7, 8));
    EXPECT_EQ(matrixFromQTransform(affine).mapPoint(Vector3d(7, 8, 0)), Vector3d(expected.x(), expected.y(), 0));
}

TEST(Matrix4x4d, CompositeTransforms)
{
    const Vector3d p(1, 2, 3);
    const Matrix4x4d scaling = scalingAboutPointMatrix(p, 3);
    EXPECT_EQ(scaling.mapPoint(p), p);
    // One unit from p along x becomes three, so 2 turns into 1 + 3 = 4; the other coordinates
    // equal those of p and stay.
    EXPECT_EQ(scaling.mapPoint(Vector3d(2, 2, 3)), Vector3d(4, 2, 3));

    // The turn is clockwise, as with the axis codes. In the first case the point lies (0, 1, 0)
    // from p, which turns into (0, 0, -1) and gives (1, 2, 2). Axes of length 2 and 5 show that
    // the length of the axis has no influence.
    struct RotationCase {
        const char *name;
        Vector3d axis;
        double angle;
        Vector3d in;
        Vector3d out;
    } rotations[] = {
        {"about x through p", {1, 0, 0}, M_PI / 2, {1, 3, 3}, {1, 2, 2}},
        {"about y through p", {0, 2, 0}, M_PI / 2, {2, 2, 3}, {1, 2, 4}},
        {"about z through p", {0, 0, 5}, M_PI / 2, {2, 2, 3}, {1, 1, 3}},
        {"about the diagonal", {1, 1, 1}, 2 * M_PI / 3, {2, 2, 3}, {1, 2, 4}},
        {"angle zero", {0.3, -0.4, 0.8}, 0, {7, -1, 2}, {7, -1, 2}},
        {"point on the axis", {0, 0, 1}, 1.0, {1, 2, 10}, {1, 2, 10}},
        // A zero axis collapses every point onto the axis point.
        {"zero axis", {0, 0, 0}, 1.0, {7, -1, 2}, {1, 2, 3}},
    };
    for (const RotationCase &c : rotations) {
        SCOPED_TRACE(c.name);
        expectNear(rotationAboutAxisMatrix(p, c.axis, c.angle).mapPoint(c.in), c.out);
    }

    // The coordinate axes are included because a fixed helper vector would be parallel to one of
    // them and give no usable cross product.
    const Vector3d normals[] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, Vector3d(1, 2, 2).normalized(), Vector3d(-3, 1, 0.5).normalized()};
    for (const Vector3d &n : normals) {
        SCOPED_TRACE(n.x);
        const Matrix3x3d basis = orthonormalBasis(n);
        const Vector3d u(basis(0, 0), basis(0, 1), basis(0, 2));
        const Vector3d v(basis(1, 0), basis(1, 1), basis(1, 2));
        const Vector3d w(basis(2, 0), basis(2, 1), basis(2, 2));
        // The rows of the basis are its vectors, the normal last and unchanged. Together with u x
        // v = n below, this makes the basis right-handed.
        EXPECT_EQ(w, n);
        EXPECT_NEAR(u.length(), 1, 1e-12);
        EXPECT_NEAR(v.length(), 1, 1e-12);
        EXPECT_NEAR(dot(u, v), 0, 1e-12);
        expectNear(cross(u, v), n);

        const Matrix4x4d plane = planeTransformMatrix(p, n);
        expectNear(plane.mapPoint(p), Vector3d());
        // In the plane's own coordinates p is the origin and z the signed distance: steps along u
        // and v keep z at 0, and four units along the normal give 4.
        EXPECT_NEAR(plane.mapPoint(p + u * 2 + v * 5).z, 0, 1e-12);
        EXPECT_NEAR(plane.mapPoint(p + n * 4).z, 4, 1e-12);
    }
    // With no direction to build on, the result is all zeros and not NaN from a division by the
    // length 0.
    const Matrix3x3d zero = orthonormalBasis(Vector3d());
    for (double x : zero.m)
        EXPECT_EQ(x, 0.0);
}
