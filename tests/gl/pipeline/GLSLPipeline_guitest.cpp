#include "gl/GLSLState.h"

#include <QOpenGLShaderProgram>

#include <gtest/gtest.h>

namespace {

// What start-up gives for the context version this process was started with.
struct Expected {
    int code;
    int level;
};

QByteArray overrideVersion()
{
    return qgetenv("MESA_GL_VERSION_OVERRIDE");
}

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
    EXPECT_EQ(GLSL::coreFunctions() != nullptr, e.level == 3);
    EXPECT_EQ(GLSL::legacyFunctions() != nullptr, e.level == 2);
    for (int slot = 0; slot < GLSLSystemProgramCount; ++slot) {
        QOpenGLShaderProgram *program = GLSL::systemProgram(GLSLSystemProgram(slot));
        const bool built = slot >= GLSLTextProgram || e.level == 3;
        ASSERT_EQ(program != nullptr, built) << "slot " << slot;
        if (program) {
            EXPECT_TRUE(program->isLinked()) << "slot " << slot;
        }
    }
    EXPECT_EQ(GLSL::materialText2D.programs[GLSLSingleStep], GLSL::systemProgram(GLSLTextProgram));
    EXPECT_EQ(GLSL::materialText3DOit.programs[GLSLStoringStep], GLSL::systemProgram(GLSLTextOitProgram));
    EXPECT_EQ(GLSL::materialText3DOit.programs[GLSLCountingStep], GLSL::systemProgram(GLSLCountProgram));
}

TEST(GLSLPipeline, ShutdownTwiceIsHarmless)
{
    GLSL::initialize();
    GLSL::shutdown();
    EXPECT_EQ(GLSL::state(), nullptr);
    GLSL::shutdown();
    EXPECT_EQ(GLSL::state(), nullptr);
    // The text styles do not keep the programs just deleted.
    EXPECT_EQ(GLSL::materialText2D.programs[GLSLSingleStep], nullptr);
}
