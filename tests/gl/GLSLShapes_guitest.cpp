/*
 * Checks the prebuilt meshes and the shapes drawn from them: lines, points, arrow heads, disks,
 * spheres and cylinders. Buffer sizes are read from GL; the shapes are drawn, grabbed as an image
 * and measured by the bounding box of their lit pixels or by single probes. Matrix calls build on
 * the current stacks, so a test sets its camera before drawing, and clears the target between
 * shapes so that one box does not include the last.
 */
#include "gl/GLSLShapes.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLProjection.h"
#include "tests/gl/GLTargetFixture.h"

#include <cmath>

namespace {

class GLSLShapesTest : public gltest::GLTargetFixture {
protected:
    GLint64 bufferBytes(GLenum target, GLuint buffer)
    {
        GLint size = -1;
        // The target's binding is left at 0 afterwards, so a buffer bound there before the call
        // has to be bound again.
        f->glBindBuffer(target, buffer);
        f->glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        f->glBindBuffer(target, 0);
        return size;
    }

    void perspective()
    {
        GLSL::matrix(GLSLProjectionStack).perspective(40, 1, 0.5f, 50);
        GLSL::matrix(GLSLViewStack).lookAt(QVector3D(1, 2, 8), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    }
};

} // namespace

TEST_F(GLSLShapesTest, StartUpBuffers)
{
    const GLSLShapes &shapes = GLSL::state()->shapes;
    // Sizes are in bytes, so 182 * 12 is 2184. A finer mesh or another vertex layout changes these
    // numbers.
    EXPECT_EQ(bufferBytes(GL_ARRAY_BUFFER, shapes.sphereVertices), 182 * 12);
    EXPECT_EQ(bufferBytes(GL_ELEMENT_ARRAY_BUFFER, shapes.sphereIndices), 1080 * 4);
    EXPECT_EQ(bufferBytes(GL_ARRAY_BUFFER, shapes.cylinderVertices), 18 * 12);
    EXPECT_EQ(bufferBytes(GL_ELEMENT_ARRAY_BUFFER, shapes.cylinderIndices), 54 * 4);
    EXPECT_EQ(bufferBytes(GL_ARRAY_BUFFER, shapes.boxVertices), 24 * 6 * 4);
}

TEST_F(GLSLShapesTest, ThinLinesAreGLLinesAndThickOnesSolids)
{
    // The line runs at y = 0.01 because y = 0 falls on the border between two pixel rows. A length
    // of 1 in clip space is 32 pixels here.
    GLSL::drawLine(QVector3D(-0.5f, 0.01f, 0), QVector3D(0.5f, 0.01f, 0), Qt::white, 1.0f);
    QRect box = litBox(grab());
    EXPECT_EQ(box.height(), 1);
    EXPECT_NEAR(box.width(), 32, 1);
    clear(0, 0, 0, 1);
    // Radius 1.01 * 0.4 / P00 = 0.404 of the clip space: about 13 pixels thick, with round ends.
    GLSL::drawLine(QVector3D(-0.5f, 0.01f, 0), QVector3D(0.5f, 0.01f, 0), Qt::white, 1.01f);
    box = litBox(grab());
    // A radius of 0.404 is 0.404 * 32 = 12.9 pixels, so the thickness is about 26. The round ends
    // add one radius each, making the length 32 + 26 = 58.
    EXPECT_NEAR(box.height(), 26, 2);
    EXPECT_NEAR(box.width(), 32 + 26, 2);
    // A zero-length thick line is its two spheres.
    clear(0, 0, 0, 1);
    GLSL::drawLine(QVector3D(0, 0, 0), QVector3D(0, 0, 0), Qt::white, 2.0f);
    box = litBox(grab());
    EXPECT_NEAR(box.width(), box.height(), 1);
}

TEST_F(GLSLShapesTest, LargePointsArePixelSized)
{
    for (bool perspectiveView : {false, true}) {
        SCOPED_TRACE(perspectiveView ? "perspective" : "orthographic");
        // Projection and view multiply onto what is there, so without the reset the second camera
        // would combine with the first.
        GLSL::resetMatrixStacks();
        if (perspectiveView)
            perspective();
        else
            GLSL::matrix(GLSLProjectionStack).ortho(-3, 3, -3, 3, -10, 10);
        for (float size : {8.0f, 20.0f}) {
            clear(0, 0, 0, 1);
            GLSL::drawPoint(QVector3D(0.2f, -0.1f, 0.3f), Qt::white, size);
            const QRect box = litBox(grab());
            EXPECT_NEAR(box.width(), size, 1.5) << size;
            EXPECT_NEAR(box.height(), size, 1.5) << size;
        }
    }
    clear(0, 0, 0, 1);
    // The loop ends with the perspective camera still set, and a point of size 1 covers one pixel
    // under it.
    GLSL::drawPoint(QVector3D(0, 0, 0), Qt::white, 1);
    EXPECT_EQ(litBox(grab()).size(), QSize(1, 1));
}

TEST_F(GLSLShapesTest, ArrowHeads)
{
    // 2-D: tip (40, 32) pointing right, length 10, opening pi/3: side points at (30, 32 -+ 5.77).
    GLSL::drawArrow2D(QVector2D(40, 32), QVector2D(1, 0), 10, float(M_PI / 3), true, Qt::white);
    const QImage image = grab();
    const QRect box = litBox(image);
    EXPECT_NEAR(box.left(), 30, 1);
    // The tip at x = 40 is the right edge of pixel 39. The box is inclusive, which is also why 1
    // is taken off the bottom.
    EXPECT_NEAR(box.right(), 39, 1);
    EXPECT_NEAR(box.top(), 32 - 5.77, 1);
    EXPECT_NEAR(box.bottom(), 32 + 5.77 - 1, 1);
    // At x = 31.5 the head reaches 8.5 * tan(30 degrees) = 4.9 from its axis, so this pixel is
    // inside. At x = 38.5 it reaches 0.9, so the next probe is outside.
    EXPECT_GT(qRed(image.pixel(31, 30)), 0);
    EXPECT_EQ(qRed(image.pixel(38, 28)), 0);

    // 3-D: a head of 12 pixels along its direction, whatever the camera.
    clear(0, 0, 0, 1);
    perspective();
    GLSL::drawArrow(QVector3D(0.5f, 0.2f, 0), QVector3D(1, 0, 0), 12, float(M_PI / 4), true, Qt::white);
    QVector2D tip, back;
    const QVector2D viewport{float(width), float(height)};
    GLSL::projectToScreen(GLSL::matrix(GLSLProjectionStack), GLSL::matrix(GLSLViewStack), QVector3D(0.5f, 0.2f, 0),
                          viewport, tip);
    // The second point lies 0.1 ahead of the tip, so the vector points forwards and subtracting it
    // walks into the head.
    GLSL::projectToScreen(GLSL::matrix(GLSLProjectionStack), GLSL::matrix(GLSLViewStack), QVector3D(0.6f, 0.2f, 0),
                          viewport, back);
    const QVector2D along = (back - tip).normalized();
    // Walk back from the tip along the direction on screen: lit for about 12 pixels.
    const QImage arrow = grab();
    int lit = 0;
    for (float t = 0.5f; t < 30; t += 0.5f) {
        const QVector2D p = tip - along * t;
        // The last lit distance is kept, not a count of lit steps.
        if (qRed(arrow.pixel(int(p.x()), int(p.y()))) > 0)
            lit = int(t);
    }
    EXPECT_NEAR(lit, 12, 1.5);
}

TEST_F(GLSLShapesTest, SolidsOfTheCaches)
{
    GLSL::matrix(GLSLProjectionStack).ortho(-2, 2, -2, 2, -10, 10);
    GLSL::drawDisk(QVector3D(0, 0, 0), 0.5f, 1, QColor(255, 0, 0));
    // The lit material with normal (0, 0, 1) and light (0, 0, 1): culling 2 lights the disk fully.
    const QImage image = grab();
    // One unit is 16 pixels, so the ring spans 8 to 16 pixels from the centre: 12 hits it and the
    // centre is in the hole.
    EXPECT_GT(qRed(image.pixel(32 + 12, 32)), 200);
    EXPECT_EQ(qRed(image.pixel(32, 32)), 0);
    clear(0, 0, 0, 1);
    GLSL::drawSphere(QVector3D(0, 0, 0), 1, Qt::white);
    EXPECT_NEAR(litBox(grab()).width(), 32, 2);
    clear(0, 0, 0, 1);
    // Height 0 with two radii: a flat ring, drawn without dividing by the height.
    GLSL::drawCylinderMaterial(QVector3D(0, 0, 0), 0.5f, 1, 0, GLSL::material3D);
    const QImage ring = grab();
    EXPECT_NEAR(litBox(ring).width(), 32, 2);
    EXPECT_EQ(qRed(ring.pixel(32, 32)), 0);
}
