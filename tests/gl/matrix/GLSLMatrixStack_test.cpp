/*
 * Checks the three global matrix stacks and the conversions between scene points, screen pixels
 * and rays. The stack tests change the top matrix by multiplying or through the reference that
 * GLSL::matrix returns, then look at what push, pop and load leave. The projection tests take
 * their matrices as arguments and touch no stack, so they need no fixture. A projected point is
 * fed back through the ray function, which makes the two functions check each other.
 */
#include "gl/matrix/GLSLMatrixStack.h"
#include "gl/matrix/GLSLProjection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class GLSLMatrixStackTest : public ::testing::Test {
protected:
    // The stacks are shared by the whole process, so they are reset on both sides of a test;
    // otherwise a matrix left on one would reach the next test.
    void SetUp() override { GLSL::resetMatrixStacks(); }
    void TearDown() override { GLSL::resetMatrixStacks(); }
};

QMatrix4x4 translation(float x, float y, float z)
{
    QMatrix4x4 m;
    m.translate(x, y, z);
    return m;
}

void expectNear(const QVector3D &a, const QVector3D &b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

} // namespace

TEST_F(GLSLMatrixStackTest, StacksStartAsIdentityAndStayApart)
{
    for (GLSLMatrixStack s : {GLSLProjectionStack, GLSLModelStack, GLSLViewStack})
        EXPECT_TRUE(GLSL::matrix(s).isIdentity());
    GLSL::multMatrix(GLSLModelStack, translation(1, 2, 3));
    EXPECT_TRUE(GLSL::matrix(GLSLProjectionStack).isIdentity());
    EXPECT_TRUE(GLSL::matrix(GLSLViewStack).isIdentity());
    EXPECT_EQ(GLSL::matrix(GLSLModelStack).map(QVector3D()), QVector3D(1, 2, 3));
}

TEST_F(GLSLMatrixStackTest, MultipliesOnTheRight)
{
    QMatrix4x4 scale;
    scale.scale(2);
    GLSL::multMatrix(GLSLModelStack, scale);
    GLSL::multMatrix(GLSLModelStack, translation(1, 0, 0));
    // The translation, multiplied last, applies first to the vertex.
    EXPECT_EQ(GLSL::matrix(GLSLModelStack).map(QVector3D()), QVector3D(2, 0, 0));
}

TEST_F(GLSLMatrixStackTest, PushAndPopRestoreTheTop)
{
    GLSL::multMatrix(GLSLViewStack, translation(0, 0, -5));
    const QMatrix4x4 saved = GLSL::matrix(GLSLViewStack);
    GLSL::pushMatrix(GLSLViewStack);
    EXPECT_EQ(GLSL::matrix(GLSLViewStack), saved);
    GLSL::multMatrix(GLSLViewStack, translation(1, 1, 1));
    // Rotates the top entry in place through the returned reference; the saved matrix is a copy
    // and stays as it was.
    GLSL::matrix(GLSLViewStack).rotate(30, 0, 1, 0);
    GLSL::popMatrix(GLSLViewStack);
    EXPECT_EQ(GLSL::matrix(GLSLViewStack), saved);

    // An unbalanced pop keeps the last entry rather than leaving the stack without a top.
    GLSL::popMatrix(GLSLViewStack);
    EXPECT_EQ(GLSL::matrix(GLSLViewStack), saved);
}

TEST_F(GLSLMatrixStackTest, LoadIdentityDropsPushedEntries)
{
    GLSL::pushMatrix(GLSLProjectionStack);
    GLSL::multMatrix(GLSLProjectionStack, translation(4, 0, 0));
    GLSL::pushMatrix(GLSLProjectionStack);
    GLSL::loadIdentity(GLSLProjectionStack);
    EXPECT_TRUE(GLSL::matrix(GLSLProjectionStack).isIdentity());
    // Had loading replaced just the top, this pop would uncover the translation by 4 pushed
    // earlier.
    GLSL::popMatrix(GLSLProjectionStack);
    EXPECT_TRUE(GLSL::matrix(GLSLProjectionStack).isIdentity());
}

TEST_F(GLSLMatrixStackTest, AxesAreTheTopRows)
{
    QMatrix4x4 view;
    view.rotate(90, 0, 0, 1);
    GLSL::matrix(GLSLViewStack) = view;
    // A quarter turn about z has the rows (0, -1, 0) and (1, 0, 0). Its first column is (0, 1, 0),
    // so the sign tells rows from columns.
    expectNear(GLSL::matrixAxisX(GLSLViewStack), QVector3D(0, -1, 0));
    expectNear(GLSL::matrixAxisY(GLSLViewStack), QVector3D(1, 0, 0));
    expectNear(GLSL::matrixAxisZ(GLSLViewStack), QVector3D(0, 0, 1));
}

TEST(GLSLProjection, ProjectsToScreenPixels)
{
    QMatrix4x4 projection;
    projection.perspective(60, 2, 1, 100);
    // Puts the eye at z = 10 looking down -z. The point at 9.5 is then half a unit ahead, short of
    // the near plane at 1, and the point at 20 lies behind.
    const QMatrix4x4 view = translation(0, 0, -10);
    const QVector2D viewport(800, 400);
    struct Case {
        const char *name;
        QVector3D point;
        bool inFront;
    } cases[] = {
        {"view centre", {0, 0, 0}, true},
        {"off centre", {2, 1, 3}, true},
        {"between eye and near plane", {0, 0, 9.5f}, false},
        {"behind the eye", {0, 0, 20}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVector2D screen;
        EXPECT_EQ(GLSL::projectToScreen(projection, view, c.point, viewport, screen), c.inFront);
        // Points not in front have no pixel worth casting a ray through.
        if (!c.inFront)
            continue;
        // Casting a ray back through the pixel passes through the point.
        QVector3D origin, direction;
        GLSL::unprojectRay(projection, view, screen, viewport, origin, direction);
        const QVector3D toPoint = c.point - origin;
        // A zero cross product also fits a ray pointing the opposite way, so the dot product below
        // settles the direction.
        expectNear(QVector3D::crossProduct(direction, toPoint.normalized()), QVector3D());
        EXPECT_GT(QVector3D::dotProduct(direction, toPoint), 0);
    }
    QVector2D centre;
    GLSL::projectToScreen(projection, view, QVector3D(), viewport, centre);
    EXPECT_FLOAT_EQ(centre.x(), 400);
    EXPECT_FLOAT_EQ(centre.y(), 200);
    QVector2D upperRight;
    GLSL::projectToScreen(projection, view, QVector3D(1, 1, 0), viewport, upperRight);
    EXPECT_GT(upperRight.x(), 400);
    // Screen y grows downward: a point above the centre gets a smaller y.
    EXPECT_LT(upperRight.y(), 200);
}

TEST(GLSLProjection, UnprojectsRaysBetweenDepthZeroAndOne)
{
    // An orthographic box maps normalised depth z to eye depth -(near + (z + 1) / 2 (far - near)).
    QMatrix4x4 projection;
    projection.ortho(-4, 4, -2, 2, 1, 9);
    const QMatrix4x4 view;
    QVector3D origin, direction;
    float length = 0;
    GLSL::unprojectRay(projection, view, QVector2D(0, 0), QVector2D(800, 400), origin, direction, &length);
    // Rays start at normalised depth 0, here -(1 + 0.5 * 8) = -5, and pixel (0, 0) is the upper
    // left corner of the box.
    expectNear(origin, QVector3D(-4, 2, -5));
    expectNear(direction, QVector3D(0, 0, -1));
    // The ray ends at normalised depth 1, eye depth -9, four units from its origin.
    EXPECT_NEAR(length, 4, 1e-4);

    GLSL::unprojectRay(projection, view, QVector2D(600, 300), QVector2D(800, 400), origin, direction, nullptr);
    // Pixel (600, 300) gives x = 600 / 800 * 8 - 4 = 2 and y = 2 - 300 / 400 * 4 = -1. The length
    // may be left out.
    expectNear(origin, QVector3D(2, -1, -5));
    expectNear(direction, QVector3D(0, 0, -1));
}
