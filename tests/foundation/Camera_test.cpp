/*
 * Checks a camera mostly by its effect: points in space are projected to pixels, with y growing
 * downwards, and compared with positions worked out by hand. A matrix read after a setter already
 * reflects the change, with no update call between them. Zoom and pan shape a window on the near
 * plane, while setPerspective switches to a field of view instead. One test loads the matrices
 * into the global GLSL stacks and has to reset them afterwards; the last ones cover aspect factors
 * and the separate model transform.
 */
#include "foundation/Camera.h"
#include "foundation/ModelTransform.h"

#include "gl/matrix/GLSLMatrixStack.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Screen coordinates run to several hundred, where float rounding is coarser, so the tolerance is
// ten times that of the 3D version.
void expectNear(const QVector2D &a, const QVector2D &b, float tolerance = 1e-3f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
}

void expectNear(const QVector3D &a, const QVector3D &b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

} // namespace

TEST(Camera, StartsFullyInitialised)
{
    Camera camera(45.0f);
    EXPECT_EQ(camera.viewportSize(), QSize(10, 10));
    EXPECT_FALSE(camera.isPerspective());
    EXPECT_EQ(camera.fieldOfView(), 45.0f);
    EXPECT_EQ(camera.zoom(), 1.0f);
    EXPECT_EQ(camera.pan(), QVector2D(0, 0));
    EXPECT_EQ(camera.position(), QVector3D(0, 0, 0));
    EXPECT_TRUE(camera.rotation().isIdentity());
    EXPECT_GT(camera.nearPlane(), 0.0f);
    EXPECT_GT(camera.farPlane(), camera.nearPlane());
    // Updating before any setter gives a usable frustum, not undefined values.
    const QMatrix4x4 &projection = camera.projectionMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(projection.constData()[i]));
    EXPECT_TRUE(camera.modelViewMatrix().isIdentity());
}

TEST(Camera, FrustumWindowFollowsViewportZoomAndPan)
{
    // The shorter side of the viewport spans 1 / zoom, the longer one is stretched by the aspect,
    // and pan moves the centre. For 800x400 at zoom 2 the height is 0.5 and the width 1, hence
    // edges at 0.25 and 0.5. At zoom 1 with pan (0.5, -1), x runs from -0.5 to 1.5 and y from -1.5
    // to -0.5.
    struct Case {
        QSize viewport;
        float zoom;
        QVector2D pan;
        float left, right, bottom, top;
    } cases[] = {
        {{800, 400}, 2.0f, {0, 0}, -0.5f, 0.5f, -0.25f, 0.25f},
        {{400, 800}, 2.0f, {0, 0}, -0.25f, 0.25f, -0.5f, 0.5f},
        {{500, 500}, 1.0f, {0, 0}, -0.5f, 0.5f, -0.5f, 0.5f},
        {{800, 400}, 1.0f, {0.5f, -1.0f}, -0.5f, 1.5f, -1.5f, -0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.viewport.width());
        // The 30 degrees do not enter the expected edges: outside perspective mode the window
        // depends on viewport, zoom and pan.
        Camera camera(30.0f);
        camera.setViewport(c.viewport, 1.0f, 1000.0f);
        camera.setZoom(c.zoom);
        camera.setPan(c.pan);
        // The window lies on the near plane (z = -1 in eye space at the origin): rays through
        // its corners meet the screen corners at any depth beyond it.
        const float w = c.viewport.width(), h = c.viewport.height();
        // Multiplying an edge by the depth keeps the point on its ray: left = -0.5 becomes x =
        // -1.5 at z = -3 and still meets pixel column 0.
        const struct {
            QVector3D point;
            QVector2D screen;
        } corners[] = {
            {{c.left * 3, c.top * 3, -3}, {0, 0}},
            {{c.right * 3, c.top * 3, -3}, {w, 0}},
            {{c.left * 5, c.bottom * 5, -5}, {0, h}},
            {{c.right * 5, c.bottom * 5, -5}, {w, h}},
        };
        for (const auto &corner : corners) {
            QVector2D screen;
            EXPECT_TRUE(camera.projectPoint(corner.point, screen));
            expectNear(screen, corner.screen);
        }
    }
}

TEST(Camera, SettersMarkDirtyAndAccessorsDoNotUpdate)
{
    Camera camera(40.0f);
    camera.setPerspective(QSize(640, 480), 1.0f, 100.0f, 40.0f);
    EXPECT_TRUE(camera.isPerspective());
    // Both setZoom and setPan leave perspective mode, so it is switched on again before the second
    // one is tried.
    camera.setZoom(3.0f);
    EXPECT_FALSE(camera.isPerspective());
    camera.setPerspective(QSize(640, 480), 1.0f, 100.0f, 40.0f);
    camera.setPan(QVector2D(1, 1));
    EXPECT_FALSE(camera.isPerspective());

    camera.setPosition(QVector3D(0, 0, 10));
    // Held as a copy, because a reference could show the new matrix after the next setter.
    const QMatrix4x4 before = camera.modelViewMatrix();
    camera.setPosition(QVector3D(0, 0, 20));
    EXPECT_EQ(camera.position(), QVector3D(0, 0, 20));
    EXPECT_EQ(camera.modelViewMatrix().map(QVector3D()), QVector3D(0, 0, -20));
    EXPECT_NE(before, camera.modelViewMatrix());
}

TEST(Camera, ModelViewIsTheInverseOfTheEyePlacement)
{
    Camera camera(45.0f);
    camera.setViewport(QSize(200, 100), 1.0f, 1000.0f);
    camera.setZoom(1.0f);
    // A quarter turn about y carries (0, 0, 10) to (10, 0, 0), so the camera orbits the origin and
    // its position is given in the rotated frame.
    camera.setRotation(QQuaternion::fromAxisAndAngle(0, 1, 0, 90));
    camera.setPosition(QVector3D(0, 0, 10));
    // inverse(R * T): the eye sits at R * position, looking along its rotated -z.
    expectNear(camera.modelViewMatrix().map(QVector3D(10, 0, 0)), QVector3D(0, 0, 0));
    // This is the rotated +z axis, from the origin towards the eye, and so the opposite of the ray
    // cast below.
    expectNear(camera.viewDirection(), QVector3D(1, 0, 0));

    QVector3D origin, direction;
    // (100, 50) is the centre of the viewport, so the ray runs along the view axis and the origin
    // projects back to the same pixel.
    camera.unprojectRay(QVector2D(100, 50), origin, direction);
    expectNear(direction, QVector3D(-1, 0, 0));
    QVector2D screen;
    EXPECT_TRUE(camera.projectPoint(QVector3D(0, 0, 0), screen));
    expectNear(screen, QVector2D(100, 50));
}

TEST(Camera, PerspectiveProjection)
{
    Camera camera(90.0f);
    camera.setPerspective(QSize(400, 200), 1.0f, 100.0f, 90.0f);
    QVector2D screen;
    // A vertical field of 90 degrees: y = -z is the top edge; aspect 2 puts x = -2z on the right.
    EXPECT_TRUE(camera.projectPoint(QVector3D(0, 4, -4), screen));
    expectNear(screen, QVector2D(200, 0));
    // At depth 4 the half height is 4 and the half width 8, so x = 8 meets the right edge at mid
    // height.
    EXPECT_TRUE(camera.projectPoint(QVector3D(8, 0, -4), screen));
    expectNear(screen, QVector2D(400, 100));
}

TEST(Camera, LoadsTheFrameworkStacks)
{
    Camera camera(45.0f);
    camera.setViewport(QSize(300, 300), 1.0f, 50.0f);
    camera.setZoom(2.0f);
    camera.setPosition(QVector3D(1, 2, 3));
    // Leaves something other than the identity on the model stack, so that the identity found
    // later must come from loadMatrices.
    GLSL::pushMatrix(GLSLModelStack);
    GLSL::multMatrix(GLSLModelStack, camera.projectionMatrix());
    camera.loadMatrices();
    EXPECT_EQ(GLSL::matrix(GLSLProjectionStack), camera.projectionMatrix());
    EXPECT_EQ(GLSL::matrix(GLSLViewStack), camera.modelViewMatrix());
    EXPECT_TRUE(GLSL::matrix(GLSLModelStack).isIdentity());
    // The stacks are global and would carry this camera's matrices into later tests.
    GLSL::resetMatrixStacks();
}

TEST(Camera, AspectFactors)
{
    // Each factor is that side divided by the shorter one, so neither falls below 1.
    struct Case {
        QSize size;
        float width, height;
    } cases[] = {
        {{800, 400}, 2.0f, 1.0f},
        {{400, 800}, 1.0f, 2.0f},
        {{300, 300}, 1.0f, 1.0f},
    };
    for (const Case &c : cases) {
        EXPECT_FLOAT_EQ(aspectWidthFactor(c.size), c.width);
        EXPECT_FLOAT_EQ(aspectHeightFactor(c.size), c.height);
    }
}

TEST(ModelTransform, ScalesAfterRotatingAfterTranslating)
{
    ModelTransform transform;
    EXPECT_TRUE(transform.matrix().isIdentity());
    EXPECT_EQ(transform.scale(), QVector3D(1, 1, 1));

    // The order of the setters does not matter: the translation acts first and takes the origin to
    // (1, 0, 0), which the scale doubles.
    transform.setUniformScale(2.0f);
    transform.setTranslation(QVector3D(1, 0, 0));
    EXPECT_EQ(transform.matrix().map(QVector3D(0, 0, 0)), QVector3D(2, 0, 0));

    // The translated point (1, 0, 0) turns to (0, 1, 0) and is then doubled.
    transform.setRotationFromEulerAngles(QVector3D(0, 0, 90));
    expectNear(transform.matrix().map(QVector3D(0, 0, 0)), QVector3D(0, 2, 0));
    expectNear(transform.rotation().toEulerAngles(), QVector3D(0, 0, 90));

    transform.setScale(QVector3D(1, 3, 1));
    transform.setRotation(QQuaternion());
    transform.setTranslation(QVector3D(0, 1, 0));
    // (1, 1, 1) moves to (1, 2, 1), and the scale of 3 along y makes that (1, 6, 1).
    EXPECT_EQ(transform.matrix().map(QVector3D(1, 1, 1)), QVector3D(1, 6, 1));
    EXPECT_EQ(transform.translation(), QVector3D(0, 1, 0));
}
