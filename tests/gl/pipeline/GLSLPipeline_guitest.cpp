/*
 * Starts the pipeline under the context version named by an environment variable and checks what
 * that version yields. Each fixture test starts and shuts down the pipeline itself, and the
 * expected start-up code and level are derived from the same variable. One test compares function
 * tables, system programs and text materials with that level. Another renders a whole frame
 * through the draw signal and reads back the blended pixel, which has to match with and without
 * order-independent transparency.
 */
#include "gl/GLSLCDSInterface.h"
#include "gl/GLSLExternal.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <QOpenGLShaderProgram>

#include <gtest/gtest.h>

namespace {

// What start-up gives for the context version this process was started with.
struct Expected {
    // Zero when a pipeline was created.
    int code;
    int level;
};

QByteArray overrideVersion()
{
    return qgetenv("MESA_GL_VERSION_OVERRIDE");
}

// An unset variable falls through to the last case, as does a version not listed: start-up is then
// expected to reach level 3.
Expected expected()
{
    const QByteArray version = overrideVersion();
    if (version == "2.1")
        return {1, 0};
    if (version == "3.0" || version == "4.2")
        return {0, 2};
    return {0, 3};
}

class GLSLPipelineTest : public ::testing::Test {
protected:
    void SetUp() override { m_result = GLSL::initialize(); }
    void TearDown() override { GLSL::shutdown(); }
    GLSLResult m_result;
};

} // namespace

TEST_F(GLSLPipelineTest, StartUpFollowsTheContextVersion)
{
    const Expected e = expected();
    ASSERT_EQ(m_result.code, e.code) << qPrintable(m_result.message);
    if (e.code == 1) {
        EXPECT_EQ(m_result.message, QStringLiteral("OpenGL 3,4 initialization error."));
        return;
    }
    EXPECT_TRUE(m_result.message.isEmpty());
    EXPECT_EQ(GLSL::pipelineLevel(), e.level);
    // One of the two function tables exists and the other is null, depending on the level.
    EXPECT_EQ(GLSL::coreFunctions() != nullptr, e.level == 3);
    EXPECT_EQ(GLSL::legacyFunctions() != nullptr, e.level == 2);
    for (int slot = 0; slot < GLSLSystemProgramCount; ++slot) {
        QOpenGLShaderProgram *program = GLSL::systemProgram(GLSLSystemProgram(slot));
        // Slots from the text program on are built at both levels; those before it need level 3.
        const bool built = slot >= GLSLTextProgram || e.level == 3;
        ASSERT_EQ(program != nullptr, built) << "slot " << slot;
        if (program) {
            EXPECT_TRUE(program->isLinked()) << "slot " << slot;
        }
    }
    // The text materials must point to the very programs in the system slots, not to separate
    // builds.
    EXPECT_EQ(GLSL::materialText2D.programs[GLSLSingleStep], GLSL::systemProgram(GLSLTextProgram));
    EXPECT_EQ(GLSL::materialText3DOit.programs[GLSLStoringStep], GLSL::systemProgram(GLSLTextOitProgram));
    EXPECT_EQ(GLSL::materialText3DOit.programs[GLSLCountingStep], GLSL::systemProgram(GLSLCountProgram));
}

namespace {

// An overlay of a single layer with nothing to set up, enough to cause one overlay pass.
class OneLayer : public GLSLCDSInterface {
public:
    void beginLayer(int) override {}
    void endLayer(int) override {}
    int layerCount() override { return 1; }
    int layerAt(int) override { return 0; }
};

} // namespace

TEST_F(GLSLPipelineTest, FramesFallBackToSimpleModeWithoutGL43)
{
    if (m_result.code != 0)
        GTEST_SKIP() << "no pipeline with this version";
    const bool oit = expected().level == 3;
    GLSL::makeCurrent();
    GLSL::resetMatrixStacks();
    {
        GLSLExternal external(true);
        EXPECT_EQ(external.isTransparent(), oit);
        external.resize(8, 8);
        OneLayer layer;
        external.setOverlayInterface(&layer);
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        QOpenGLFramebufferObject target(8, 8, format);
        int draws = 0;
        QObject::connect(&external, &GLSLExternal::signalDraw, [&] {
            ++draws;
            // The transparent quad lies at 0.2, nearer than the opaque one at 0.5, so depth
            // testing cannot hide it.
            const float z = GLSL::passKind() == GLSLOpaquePass ? 0.5f : 0.2f;
            const QColor color = GLSL::passKind() == GLSLOpaquePass ? QColor(0, 0, 255) : QColor(255, 0, 0, 128);
            if (GLSL::passKind() != GLSLOverlayPass)
                GLSL::drawQuad(QVector3D(-1, -1, z), QVector3D(1, -1, z), QVector3D(1, 1, z), QVector3D(-1, 1, z),
                               GLSL::withDiffuse(GLSL::material3D, color));
        });
        GLSL::functions()->glClearColor(0, 0, 0, 0);
        external.render(false, &target);
        // Three scene passes with transparency layers or two without, plus one overlay pass, which
        // is counted although it draws nothing.
        EXPECT_EQ(draws, (oit ? 3 : 2) + 1);
        target.bind();
        unsigned char rgba[4] = {};
        GLSL::functions()->glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // Red at alpha 128 / 255 over opaque blue: 255 * 0.502 = 128 red, and 255 * 0.498 = 127
        // blue remain.
        EXPECT_NEAR(rgba[0], 128, 1);
        EXPECT_EQ(rgba[1], 0);
        EXPECT_NEAR(rgba[2], 127, 1);
        EXPECT_EQ(rgba[3], 255);
        // Unbinds the target before it is destroyed at the end of the scope.
        QOpenGLFramebufferObject::bindDefault();
    }
    GLSL::doneCurrent();
}

TEST(GLSLPipeline, ShutdownTwiceIsHarmless)
{
    GLSL::initialize();
    GLSL::shutdown();
    EXPECT_EQ(GLSL::state(), nullptr);
    // The second call finds no state and has to leave it null.
    GLSL::shutdown();
    EXPECT_EQ(GLSL::state(), nullptr);
    // The text styles do not keep the programs just deleted.
    EXPECT_EQ(GLSL::materialText2D.programs[GLSLSingleStep], nullptr);
}
