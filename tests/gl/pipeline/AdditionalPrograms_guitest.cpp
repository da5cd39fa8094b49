/*
 * Draws quads with the surface and silhouette programs into a 16 by 16 framebuffer and reads
 * single pixels back. The pipeline is started once for the suite, while each test gets its own
 * external, target and program. A test loads a program, sets its uniforms or clip planes, draws,
 * and compares pixels with colours worked out from their clip-space positions. Drawing happens
 * between beginDirect and endDirect, with the context current from SetUp to TearDown.
 */
#include "gl/GLSLExternal.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLShaderLoader.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include <gtest/gtest.h>

#include <memory>

// The scene tools' own programs on every pipeline this process's context version gives.
namespace {

constexpr int side = 16;

class AdditionalProgramsTest : public ::testing::Test {
protected:
    // A non-zero code means that no pipeline came up; each test then skips itself.
    static void SetUpTestSuite() { s_code = GLSL::initialize().code; }
    static void TearDownTestSuite() { GLSL::shutdown(); }

    void SetUp() override
    {
        if (s_code != 0)
            GTEST_SKIP() << "no pipeline with this context version";
        // The context must be current before the GL objects below are created.
        GLSL::makeCurrent();
        f = GLSL::functions();
        // With identity matrices the quad's vertices reach clip space unchanged and cover the
        // target exactly.
        GLSL::resetMatrixStacks();
        external = std::make_unique<GLSLExternal>(false);
        external->resize(side, side);
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        target = std::make_unique<QOpenGLFramebufferObject>(side, side, format);
        target->bind();
        f->glViewport(0, 0, side, side);
        f->glClearColor(0, 0, 0, 1);
        f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        GLSL::beginDirect(external.get());
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when there is nothing to release and no
        // pipeline to call.
        if (s_code != 0)
            return;
        GLSL::endDirect();
        // The GL objects are released while their context is still current, so this has to come
        // before doneCurrent.
        program.reset();
        target.reset();
        external.reset();
        GLSL::checkErrors();
        GLSL::doneCurrent();
    }

    void load(const char *name)
    {
        const QString root = QStringLiteral(":/resources/shaders/additional/");
        GLSLResult result;
        program.reset(GLSL::loadProgram(root + QStringLiteral("vert_%1.txt").arg(QLatin1String(name)),
                                        root + QStringLiteral("frag_%1.txt").arg(QLatin1String(name)), &result));
        ASSERT_NE(program, nullptr) << qPrintable(result.message);
    }

    // A full-target quad whose projected position is its clip-space x and y.
    void drawQuad(const GLSLMaterial &material)
    {
        const float vertices[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
        const float project[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
        // A test may draw several quads at the same depth; clearing it keeps an earlier quad from
        // hiding a later one. The colours stay.
        f->glClear(GL_DEPTH_BUFFER_BIT);
        GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, 0, vertices);
        GLSL::setAttribute(QStringLiteral("atrProject"), 2, GL_FLOAT, false, 0, project);
        GLSL::drawArrays(GL_TRIANGLES, 0, 6, material);
        // Drops the attributes before the local arrays they were set from go out of scope.
        GLSL::clearAttributes();
    }

    // Pixel (x, y from the bottom) and the clip-space position of its centre.
    QColor pixel(int x, int y)
    {
        unsigned char rgba[4] = {};
        f->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return QColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    // Pixel 8 has its centre at 8.5 / 16 * 2 - 1 = 0.0625, and neighbouring centres are 0.125
    // apart.
    static QVector2D centre(int x, int y) { return QVector2D((x + 0.5f) / side * 2 - 1, (y + 0.5f) / side * 2 - 1); }

    // The material holds a plain pointer to the fixture's program, so a program has to be loaded
    // first and outlive the draw.
    GLSLMaterial surfaceMaterial(int alpha)
    {
        GLSLMaterial m = GLSL::withDiffuse(GLSL::material3D, QColor(255, 255, 255, alpha));
        m.programs[0] = program.get();
        return m;
    }

    // Palette and limits go in pairs and need the same length, since the count is taken from the
    // palette alone.
    void setRamp(const std::vector<QVector4D> &palette, const std::vector<float> &limits, const QVector2D &current)
    {
        // Uniform values go to the bound program, so binding comes first.
        program->bind();
        program->setUniformValueArray("uniProjectPalette", palette.data(), int(palette.size()));
        program->setUniformValueArray("uniProjectLimits", limits.data(), int(limits.size()), 1);
        program->setUniformValue("uniProjectCount", int(palette.size()));
        program->setUniformValue("uniProjectCurrent", current);
        program->setUniformValue("uniProjectRadius", 1.0f);
    }

    static inline int s_code = -1;
    QOpenGLFunctions *f = nullptr;
    std::unique_ptr<GLSLExternal> external;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    std::unique_ptr<QOpenGLShaderProgram> program;
};

// The tolerance of 1.5 steps out of 255 allows for rounding in blending and in the 8-bit target.
void expectColor(const QColor &actual, const QVector4D &expected)
{
    EXPECT_NEAR(actual.red(), expected.x() * 255, 1.5);
    EXPECT_NEAR(actual.green(), expected.y() * 255, 1.5);
    EXPECT_NEAR(actual.blue(), expected.z() * 255, 1.5);
}

} // namespace

TEST_F(AdditionalProgramsTest, SurfaceRampAroundTheCurrentPoint)
{
    load("surface");
    // Plain ramp colours (their alpha 1 weighs them against the lit ones fully).
    const std::vector<QVector4D> palette = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    // At pixel (8, 8) r = 1; at pixel (12, 8), four pixels (0.5 of the clip space) away, r = 0.5.
    setRamp(palette, {0.2f, 0.5f, 1.0f}, centre(8, 8));
    drawQuad(surfaceMaterial(255));
    expectColor(pixel(8, 8), palette[2]);
    expectColor(pixel(12, 8), palette[1]);
    // This corner is about 1.24 from the current point, beyond the radius of 1, so the lowest
    // colour applies.
    expectColor(pixel(15, 15), palette[0]);
    // Halfway between the stops at 0.5 and 1: r = 0.75 two pixels away.
    expectColor(pixel(8, 10), (palette[1] + palette[2]) / 2);

    setRamp({QVector4D(1, 1, 0, 1)}, {0.5f}, centre(8, 8));
    drawQuad(surfaceMaterial(255));
    // With one stop there is nothing to interpolate: the colour is the same at each distance.
    for (int x : {0, 8, 12})
        expectColor(pixel(x, 8), QVector4D(1, 1, 0, 1));
}

TEST_F(AdditionalProgramsTest, SurfaceDiscardsNearlyTransparentMaterials)
{
    load("surface");
    setRamp({QVector4D(0, 1, 0, 1)}, {0.5f}, centre(8, 8));
    drawQuad(surfaceMaterial(25));
    // Alpha 25 is about 0.098 and leaves the cleared black; alpha 51, which is 0.2, gets drawn.
    EXPECT_EQ(pixel(8, 8), QColor(0, 0, 0, 255));
    drawQuad(surfaceMaterial(51));
    EXPECT_EQ(pixel(8, 8).green(), 255);
}

TEST_F(AdditionalProgramsTest, SilhouetteIsWhiteWhereGeometryShowsAndCutByClipPlanes)
{
    load("silhouette");
    // A dark colour with an alpha of 5 shows that the silhouette takes neither from the material.
    GLSLMaterial m = GLSL::withDiffuse(GLSL::material3D, QColor(10, 20, 30, 5));
    m.programs[0] = program.get();
    // Plane 0 keeps x >= 0. The other five are 0x + 0y + 0z + 1, positive everywhere, so they cut
    // nothing.
    for (int i = 0; i < 6; ++i)
        GLSL::setClipPlane(i, i == 0 ? QVector4D(1, 0, 0, 0) : QVector4D(0, 0, 0, 1));
    GLSL::pushClipPlanes(true);
    const float vertices[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, 0, vertices);
    GLSL::drawArrays(GL_TRIANGLES, 0, 6, m);
    GLSL::clearAttributes();
    GLSL::popClipPlanes();
    // Pixel 12 has its centre at x = 0.5625, on the kept side; pixel 3, at -0.5625, is cut and
    // shows the background.
    EXPECT_EQ(pixel(12, 8), QColor(255, 255, 255, 255));
    EXPECT_EQ(pixel(3, 8), QColor(0, 0, 0, 255));
}
