/*
 * Draws points and segments with real OpenGL calls into a small off-screen buffer and judges them
 * by the pixels read back. The fixture makes the context, buffer and projection so that scene
 * units equal pixels; a test then draws, fetches the image with frame() and probes it with lit().
 * Passing a quadric selects the lit solid form, passing null the flat point or line. The state
 * tests also depend on the fixture's starting values, such as lighting off with the first light
 * on.
 */
#include "volumeview/tools/BaseVolumeGLPaintTool.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <GL/gl.h>
#include <GL/glu.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Buffer size, viewport and projection share this number, and lit() uses it to flip rows, so one
// unit stays one pixel if it changes.
constexpr int size = 64;

// A compatibility context on an off-screen surface drawing into a 64 x 64 frame buffer object,
// with one pixel per unit (origin at the lower left), depth from -100 to 100, the first light on.
class GLPaintFixture : public ::testing::Test {
protected:
    // The order matters: the surface and context get their format before create(), and the context
    // must be current before the frame buffer object and the GL calls. A failed ASSERT leaves
    // early and skips the test body, but TearDown() still runs.
    void SetUp() override
    {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        // The fixture itself uses the matrix stack and glOrtho(), which a core profile does not
        // have.
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setOptions(QSurfaceFormat::DeprecatedFunctions);
        format.setDepthBufferSize(24);
        m_surface.setFormat(format);
        m_surface.create();
        ASSERT_TRUE(m_surface.isValid());
        m_context.setFormat(format);
        ASSERT_TRUE(m_context.create());
        ASSERT_TRUE(m_context.makeCurrent(&m_surface));
        QOpenGLFramebufferObjectFormat fboFormat;
        fboFormat.setAttachment(QOpenGLFramebufferObject::Depth);
        m_fbo = std::make_unique<QOpenGLFramebufferObject>(size, size, fboFormat);
        ASSERT_TRUE(m_fbo->isValid());
        ASSERT_TRUE(m_fbo->bind());
        m_quadric = gluNewQuadric();
        ASSERT_NE(m_quadric, nullptr);

        glViewport(0, 0, size, size);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, size, 0, size, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        glEnable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    void TearDown() override
    {
        // Null when SetUp() stopped early. The frame buffer object is released next, while its
        // context is still current.
        if (m_quadric)
            gluDeleteQuadric(m_quadric);
        m_fbo.reset();
        m_context.doneCurrent();
    }

    // Pixel (x, y) in GL window coordinates is lit.
    bool lit(const QImage &image, int x, int y) const
    {
        // Row 0 of a QImage is the top one while GL counts from the bottom, so y = 0 reads row 63.
        const QRgb c = image.pixel(x, size - 1 - y);
        // The channels add up to 765 at most and the cleared background gives 0, so even a dimly
        // shaded pixel counts as lit.
        return qRed(c) + qGreen(c) + qBlue(c) > 30;
    }

    QImage frame()
    {
        glFinish();
        return m_fbo->toImage();
    }

    QOffscreenSurface m_surface;
    QOpenGLContext m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    GLUquadric *m_quadric = nullptr;
};

using BaseVolumeGLPaintTool = GLPaintFixture;

// The alias above gives the suite the name of the tested class and hides that class in this
// namespace, hence the leading :: on the calls.
TEST_F(BaseVolumeGLPaintTool, FlatPointOfRadiusThreeIsSixPixelsWide)
{
    ::BaseVolumeGLPaintTool::drawGLPoint(QVector3D(32, 32, 0), Qt::red, 3.0f, nullptr);
    const QImage image = frame();
    int count = 0;
    QRect box;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (lit(image, x, y)) {
                ++count;
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    EXPECT_EQ(box.size(), QSize(6, 6));
    // 6 x 6 is 36, so the bounding box is completely filled: the flat point is a square and not a
    // disc.
    EXPECT_EQ(count, 36);
    const QRgb centre = image.pixel(32, size - 1 - 32);
    EXPECT_EQ(qRed(centre), 255);
    EXPECT_EQ(qGreen(centre), 0);
    GLfloat pointSize = 0;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    // The flat form sets the point size to twice the radius and leaves it set afterwards.
    EXPECT_FLOAT_EQ(pointSize, 6.0f);
}

TEST_F(BaseVolumeGLPaintTool, LitSegmentInAPlaneOfConstantDepthLiesAlongIt)
{
    ::BaseVolumeGLPaintTool::drawGLSegment(QVector3D(10, 32, 0), QVector3D(54, 32, 0), Qt::white, 3.0f, m_quadric);
    const QImage image = frame();
    // The segment runs from x = 10 to 54: these samples lie at least 2 pixels inside its ends, the
    // next ones 4 pixels beyond them.
    for (int x : {12, 32, 52})
        EXPECT_TRUE(lit(image, x, 32)) << x;
    for (int x : {6, 58})
        EXPECT_FALSE(lit(image, x, 32)) << x;
    // Six pixels from the axis is well outside a radius of 3, on either side.
    EXPECT_FALSE(lit(image, 32, 38));
    EXPECT_FALSE(lit(image, 32, 26));
}

TEST_F(BaseVolumeGLPaintTool, LitSegmentAlongMinusZPointsThatWay)
{
    // Seen from the side: eye x is the segment's -z.
    glTranslated(32, 32, 0);
    // GL applies the last call first, so the three together turn the scene about (32, 32, 0). The
    // end at z = -20 lands at x = 32 - 20 = 12.
    glRotated(90, 0, 1, 0);
    glTranslated(-32, -32, 0);
    ::BaseVolumeGLPaintTool::drawGLSegment(QVector3D(32, 32, 0), QVector3D(32, 32, -20), Qt::white, 3.0f, m_quadric);
    const QImage image = frame();
    // -z turns into -x under the turn about y.
    for (int x : {14, 22, 30})
        EXPECT_TRUE(lit(image, x, 32)) << x;
    // A solid pointing along +z instead would cover x = 32 to 52 and light these samples.
    for (int x : {36, 44, 50})
        EXPECT_FALSE(lit(image, x, 32)) << x;
}

TEST_F(BaseVolumeGLPaintTool, LitFormsLeaveLightingAndMatricesAsFound)
{
    glMatrixMode(GL_MODELVIEW);
    // A matrix other than the identity, so that a drawing call ending with glLoadIdentity() would
    // be noticed.
    glTranslated(1, 2, 3);
    GLdouble modelBefore[16];
    GLdouble projectionBefore[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelBefore);
    glGetDoublev(GL_PROJECTION_MATRIX, projectionBefore);
    GLint depthBefore = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);

    ::BaseVolumeGLPaintTool::drawGLSegment(QVector3D(10, 10, 0), QVector3D(40, 50, 5), Qt::green, 2.0f, m_quadric);
    ::BaseVolumeGLPaintTool::drawGLPoint(QVector3D(20, 20, 0), Qt::blue, 4.0f, m_quadric);
    // The translation puts the sphere's centre at (21, 22). This pixel is about 2.2 away, inside
    // the radius of 4, while the segment's axis passes about 2.4 away with a radius of only 2.
    EXPECT_TRUE(lit(frame(), 20, 20)) << "the sphere was drawn";

    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    GLint matrixMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
    GLint depthAfter = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    EXPECT_EQ(depthAfter, depthBefore);
    GLdouble modelAfter[16];
    GLdouble projectionAfter[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelAfter);
    glGetDoublev(GL_PROJECTION_MATRIX, projectionAfter);
    for (int i = 0; i < 16; ++i) {
        // Compared exactly, without a tolerance: pushing and popping a matrix brings back the same
        // bits, while undoing a transform by its inverse could leave rounding errors.
        EXPECT_EQ(modelAfter[i], modelBefore[i]) << i;
        EXPECT_EQ(projectionAfter[i], projectionBefore[i]) << i;
    }
    // Starts at -1 so that a query that writes nothing fails the check; 0 is GL's initial
    // shininess.
    GLfloat shininess = -1;
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_FLOAT_EQ(shininess, 0.0f) << "the material is restored";
}

// Equal end points give no direction to turn a solid along, so both forms must cope with a length
// of zero and raise no GL error.
TEST_F(BaseVolumeGLPaintTool, ZeroLengthSegmentDrawsNothingAndFlatSegmentIsALine)
{
    ::BaseVolumeGLPaintTool::drawGLSegment(QVector3D(20, 20, 0), QVector3D(20, 20, 0), Qt::white, 3.0f, m_quadric);
    ::BaseVolumeGLPaintTool::drawGLSegment(QVector3D(40, 40, 0), QVector3D(40, 40, 0), Qt::white, 3.0f, nullptr);
    QImage image = frame();
    int litCount = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            litCount += lit(image, x, y);
    EXPECT_EQ(litCount, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    ::BaseVolumeGLPaintTool::drawGLSegment(QVector3D(8, 16.5f, 0), QVector3D(56, 16.5f, 0), Qt::yellow, 1.0f, nullptr);
    // The buffer is not cleared in between, which works because the first half left it black. A y
    // of 16.5 is the centre of pixel row 16, so the line does not fall between two rows.
    image = frame();
    EXPECT_TRUE(lit(image, 30, 16));
    EXPECT_FALSE(lit(image, 30, 18));
    EXPECT_FALSE(lit(image, 4, 16));
}

TEST_F(BaseVolumeGLPaintTool, RunsOnTheContextItWasGiven)
{
    const QByteArray version(reinterpret_cast<const char *>(glGetString(GL_VERSION)));
    const QByteArray overrideVersion = qgetenv("MESA_GL_VERSION_OVERRIDE");
    if (!overrideVersion.isEmpty()) {
        // Checked only when the environment asks for a certain version; otherwise it is enough
        // that the context reports one.
        EXPECT_TRUE(version.startsWith(overrideVersion)) << version.constData();
    }
    EXPECT_FALSE(version.isEmpty());
}

} // namespace
