/*
 * Checks clip planes, pixel-sized offsets and light settings, mostly by comparing a computed
 * answer with an independent one. For clipping, isClipped is compared with a point really drawn;
 * for offsets, the result is projected again and measured in pixels. Planes, their depth, the
 * stack of clip switches and the matrices live in shared GLSL state, so the order of setting,
 * pushing and popping matters, and the fixture empties the switch stack after a test.
 */
#include "gl/GLSLExternal.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "gl/matrix/GLSLProjection.h"
#include "tests/gl/GLTargetFixture.h"

#include <memory>

namespace {

constexpr int side = 16;

class GLSLSpaceTest : public gltest::GLTargetFixture {
protected:
    GLSLSpaceTest() { width = height = side; }

    void TearDown() override
    {
        // A test may end with a switch still pushed, or stop early on a failed assertion; the
        // leftover entries are popped before the base fixture shuts down.
        while (!GLSL::state()->clipPlanesEnabled.isEmpty())
            GLSL::popClipPlanes();
        gltest::GLTargetFixture::TearDown();
    }

    // Draws the point alone and answers whether it shows where the model matrix puts it.
    bool drawnShows(const QVector3D &point)
    {
        clear(0, 0, 0, 1);
        GLSL::begin(GL_POINTS, GLSL::withDiffuse(GLSL::material3D, Qt::white));
        GLSL::vertex(point);
        GLSL::end();
        // Only the model matrix is applied, so this needs identity view and projection. For x =
        // 0.5625 the column is 1.5625 / 2 * 16 = 12.5, cut to 12; the row is flipped because clip
        // space has y upwards.
        const QVector3D at = GLSL::matrix(GLSLModelStack).map(point);
        const int x = int((at.x() + 1) / 2 * side);
        const int y = side - 1 - int((at.y() + 1) / 2 * side);
        return rawPixel(x, y, side).red() > 0;
    }
};

} // namespace

TEST_F(GLSLSpaceTest, IsClippedAgreesWithWhatIsDrawn)
{
    // This plane gives every point the distance 1, so it cuts nothing.
    const QVector4D keep(0, 0, 0, 1);
    struct Case {
        const char *what;
        bool push;
        QVector4D plane0;
        QVector4D plane5;
        float depth;
        QVector3D modelShift;
        QVector3D point;
        bool clipped;
    };
    // Points sit on pixel centres (multiples of 1/16 plus 1/32 of the clip space).
    const Case cases[] = {
        {"empty stack", false, {1, 0, 0, 0}, {1, 0, 0, 0}, 0, {}, {-0.5625f, 0.0625f, 0}, false},
        {"cut by a plane", true, {1, 0, 0, 0}, keep, 0, {}, {-0.5625f, 0.0625f, 0}, true},
        {"kept by a plane", true, {1, 0, 0, 0}, keep, 0, {}, {0.5625f, 0.0625f, 0}, false},
        {"through the model matrix", true, {1, 0, 0, 0}, keep, 0, {-0.5f, 0, 0}, {0.3125f, 0.0625f, 0}, true},
        {"on a plane", true, {1, 0, 0, -0.0625f}, keep, 0, {}, {0.0625f, 0.0625f, 0}, false},
        {"an unset plane", true, keep, {0, 0, 0, 0}, 0, {}, {0.0625f, 0.0625f, 0}, false},
        {"moved by the depth", true, {1, 0, 0, 0}, keep, 0.6f, {}, {-0.5625f, 0.0625f, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The planes under test go in the first and last slots, so both ends of the range are
        // covered. A plane (1, 0, 0, 0) keeps x >= 0; with the model shift of -0.5, x = 0.3125
        // becomes -0.1875 and is cut.
        for (int i = 0; i < 6; ++i)
            GLSL::setClipPlane(i, i == 0 ? c.plane0 : i == 5 ? c.plane5 : keep);
        // The depth is added to the distance: -0.5625 + 0.6 = 0.0375 is not negative, so that
        // point is kept. A distance of exactly 0 also counts as kept.
        GLSL::setClipPlanesDepth(c.depth);
        // multMatrix builds on the current matrix, so the shift of the previous case has to go
        // first.
        GLSL::loadIdentity(GLSLModelStack);
        QMatrix4x4 shift;
        shift.translate(c.modelShift);
        GLSL::multMatrix(GLSLModelStack, shift);
        if (c.push)
            GLSL::pushClipPlanes(true);
        EXPECT_EQ(GLSL::isClipped(c.point, true), c.clipped);
        EXPECT_EQ(drawnShows(c.point), !c.clipped);
        if (c.push)
            GLSL::popClipPlanes();
    }
    // The last case used a depth of 0.6, yet the plane reads back unchanged: the depth is stored
    // apart from it, and popping leaves the planes in place.
    EXPECT_EQ(GLSL::clipPlane(0), QVector4D(1, 0, 0, 0));
}

TEST_F(GLSLSpaceTest, SwitchesNestAndAnExtraPopChangesNothing)
{
    GLSL::pushClipPlanes(true);
    // One switch governs the whole set of planes, so different indices are probed along the way.
    EXPECT_TRUE(f->glIsEnabled(GL_CLIP_DISTANCE0 + 3));
    GLSL::pushClipPlanes(false);
    EXPECT_FALSE(f->glIsEnabled(GL_CLIP_DISTANCE0));
    GLSL::popClipPlanes();
    EXPECT_TRUE(f->glIsEnabled(GL_CLIP_DISTANCE0 + 5));
    GLSL::popClipPlanes();
    EXPECT_FALSE(f->glIsEnabled(GL_CLIP_DISTANCE0));
    GLSL::popClipPlanes();
    EXPECT_TRUE(GLSL::state()->clipPlanesEnabled.isEmpty());
    GLSL::pushClipPlanes(true);
    // A list of exactly one entry shows that the extra pop left no trace behind.
    EXPECT_EQ(GLSL::state()->clipPlanesEnabled, QList<bool>{true});
}

TEST_F(GLSLSpaceTest, ScreenOffsetAndPixelVectors)
{
    // The pixel size comes from the external's dimensions, so the viewport used for projecting
    // below has to match them.
    external->resize(64, 48);
    QMatrix4x4 projection;
    projection.perspective(45, 64.0f / 48.0f, 0.1f, 100);
    QMatrix4x4 view;
    view.lookAt(QVector3D(1, 2, 6), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    QMatrix4x4 model;
    model.translate(0.5f, -0.25f, 0.2f);
    model.rotate(30, 0, 1, 0);
    GLSL::matrix(GLSLProjectionStack) = projection;
    GLSL::matrix(GLSLViewStack) = view;
    GLSL::matrix(GLSLModelStack) = model;
    const QVector3D point(0.3f, 0.2f, 0.1f);
    const QVector2D viewport(64, 48);
    QVector2D at, moved;
    ASSERT_TRUE(GLSL::projectToScreen(projection, view, model.map(point), viewport, at));
    // The offset is in pixels, while the returned point is in model coordinates and so passes
    // through the model matrix before projection.
    const QVector3D offset = GLSL::screenOffsetPoint(point, QVector3D(10, 0, 0));
    ASSERT_TRUE(GLSL::projectToScreen(projection, view, model.map(offset), viewport, moved));
    EXPECT_NEAR(moved.x() - at.x(), 10, 0.01);
    EXPECT_NEAR(moved.y() - at.y(), 0, 0.01);
    const QVector3D down = GLSL::screenOffsetPoint(point, QVector3D(0, 5, 0));
    ASSERT_TRUE(GLSL::projectToScreen(projection, view, model.map(down), viewport, moved));
    EXPECT_NEAR(moved.y() - at.y(), 5, 0.01);

    QVector3D xPixel, yPixel, world;
    GLSL::screenPixelVectors(point, xPixel, yPixel, world);
    EXPECT_EQ(world, model.map(point));
    QVector2D right, up;
    GLSL::projectToScreen(projection, view, world + xPixel * 3, viewport, right);
    GLSL::projectToScreen(projection, view, world + yPixel * 3, viewport, up);
    EXPECT_NEAR((right - at).x(), 3, 0.05);
    // yPixel points up the screen but projected y grows downwards, hence -3, whereas
    // screenOffsetPoint takes a positive y as down.
    EXPECT_NEAR((up - at).y(), -3, 0.05);
}

TEST_F(GLSLSpaceTest, Light)
{
    GLSL::setLightDirection(QVector3D(1, 2, 3));
    GLSL::setLightColor(QColor(10, 20, 30));
    // The direction comes back with its length intact, not normalised.
    EXPECT_EQ(GLSL::lightDirection(), QVector3D(1, 2, 3));
    EXPECT_EQ(GLSL::lightColor(), QColor(10, 20, 30));
}
