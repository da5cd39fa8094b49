/*
 * Checks how materials turn into GL state: their field values, the program that apply binds, the
 * culling and texture settings, and how vertex attributes find their locations. The fixture holds
 * an 8 by 8 framebuffer and a GLSLExternal; a test that needs a bound program calls beginDirect
 * first, and TearDown ends the frame. Results are read back from GL through the current program's
 * uniforms, or from the state object shared by the GLSL functions. The last test draws with a
 * program of its own to see when vertex colours take effect.
 */
#include "gl/GLSLExternal.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLShaderLoader.h"
#include "gl/GLSLState.h"
#include "tests/gl/GLTestFixture.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QOpenGLShaderProgram>

#include <memory>

namespace {

constexpr int side = 8;

class GLSLMaterialTest : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        gltest::GLFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before GL objects are made.
        if (HasFatalFailure())
            return;
        external = std::make_unique<GLSLExternal>(false);
        external->resize(side, side);
        target = makeTarget(side, side);
        clear(0, 0, 0, 1);
    }
    void TearDown() override
    {
        // The frame ends first, then the GL objects are released, and the base fixture goes last
        // because they were built on its set-up. googletest calls TearDown even after a failed
        // SetUp, when both pointers may still be null.
        GLSL::endDirect();
        target.reset();
        external.reset();
        gltest::GLFixture::TearDown();
    }

    GLint currentProgram()
    {
        GLint program = 0;
        f->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        return program;
    }

    int intUniform(const char *name)
    {
        // For a name the program does not have, the location is -1, the query raises a GL error
        // and the value stays -1.
        GLint value = -1;
        const GLuint program = GLuint(currentProgram());
        f->glGetUniformiv(program, f->glGetUniformLocation(program, name), &value);
        return value;
    }

    QVector2D vec2Uniform(const char *name)
    {
        GLfloat value[2] = {};
        const GLuint program = GLuint(currentProgram());
        f->glGetUniformfv(program, f->glGetUniformLocation(program, name), value);
        return QVector2D(value[0], value[1]);
    }

    std::unique_ptr<GLSLExternal> external;
    std::unique_ptr<QOpenGLFramebufferObject> target;
};

void expectMaterial(const GLSLMaterial &m, const GLSLMaterial &expected, const char *name)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(m.diffuse, expected.diffuse);
    EXPECT_EQ(m.specular, expected.specular);
    EXPECT_EQ(m.emission, expected.emission);
    EXPECT_EQ(m.shininess, expected.shininess);
    EXPECT_EQ(m.culling, expected.culling);
    EXPECT_EQ(m.lighting, expected.lighting);
    EXPECT_EQ(m.addedDepth, expected.addedDepth);
    EXPECT_EQ(m.ignoreClipPlanes, expected.ignoreClipPlanes);
    EXPECT_EQ(m.screenSpace, expected.screenSpace);
    // The texture, its size and the front face are held to fixed values, not to those of the
    // expected material, so this helper suits materials without a texture.
    EXPECT_EQ(m.texture, 0u);
    EXPECT_EQ(m.textureSize, QVector2D(0, 0));
    EXPECT_TRUE(m.clockwiseFront);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m.programs[i], expected.programs[i]) << "step " << i;
}

GLSLMaterial shared(bool lighting, float addedDepth, bool ignoreClip, bool screenSpace)
{
    // The shared materials differ from a default one in the emission's alpha, 0 instead of 255,
    // and in culling, 2 instead of 1. The constructor takes screenSpace before ignoreClip, the
    // reverse of this helper's parameters.
    GLSLMaterial m(Qt::white, Qt::white, QColor(0, 0, 0, 0), 50, addedDepth, 2, lighting, screenSpace, ignoreClip);
    return m;
}

} // namespace

TEST_F(GLSLMaterialTest, DefaultAndSharedMaterials)
{
    expectMaterial(GLSLMaterial(),
                   GLSLMaterial(Qt::white, Qt::white, QColor(0, 0, 0, 255), 50, 0, 1, true, false, false), "default");
    expectMaterial(GLSL::materialLit, shared(true, 0, false, false), "lit");
    expectMaterial(GLSL::material2D, shared(false, -1, true, true), "2-D");
    expectMaterial(GLSL::material3D, shared(false, 0, false, false), "3-D");
    GLSLMaterial text2D = shared(false, -1, true, true);
    // Text replaces the program of step 0 and leaves the other two steps as they are in the plain
    // 2-D material.
    text2D.programs[0] = GLSL::systemProgram(GLSLTextProgram);
    expectMaterial(GLSL::materialText2D, text2D, "2-D text");
    GLSLMaterial text3D = shared(false, 0, false, false);
    text3D.programs[0] = GLSL::systemProgram(GLSLTextProgram);
    expectMaterial(GLSL::materialText3D, text3D, "3-D text");
    if (core) {
        GLSLMaterial oit2D = shared(false, -1, true, true);
        // The transparency variants fill steps 1 and 2 instead and leave step 0 alone.
        oit2D.programs[1] = GLSL::systemProgram(GLSLCountProgram);
        oit2D.programs[2] = GLSL::systemProgram(GLSLTextOitProgram);
        expectMaterial(GLSL::materialText2DOit, oit2D, "2-D text, transparency");
        GLSLMaterial oit3D = shared(false, 0, false, false);
        oit3D.programs[1] = GLSL::systemProgram(GLSLCountProgram);
        oit3D.programs[2] = GLSL::systemProgram(GLSLTextOitProgram);
        expectMaterial(GLSL::materialText3DOit, oit3D, "3-D text, transparency");
    }
    // Channels multiply as fractions of 255: 128 * 128 / 255 = 64.25 gives 64, and 255 leaves the
    // other factor unchanged, as for the alpha of 200.
    EXPECT_EQ(GLSL::multiplyColors(QColor(255, 128, 10, 200), QColor(128, 128, 255, 255)), QColor(128, 64, 10, 200));
    float floats[4];
    // The return value is the alpha, 102 / 255 = 0.4, while the array receives the channels, such
    // as green 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(GLSL::colorToFloats(QColor(0, 51, 255, 102), floats), 0.4f);
    EXPECT_FLOAT_EQ(floats[1], 0.2f);
    EXPECT_EQ(GLSL::colorToVector(QColor(255, 0, 51, 0)), QVector4D(1, 0, 0.2f, 0));
}

TEST_F(GLSLMaterialTest, ApplyOutsideAFrameBindsNothing)
{
    GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, 0, nullptr);
    // No beginDirect has run, so apply must leave program 0 current and the attribute unresolved
    // at -1. Nothing is drawn, so the null data pointer is never read.
    GLSL::material3D.apply();
    EXPECT_EQ(currentProgram(), 0);
    EXPECT_EQ(GLSL::state()->attributes.first().location, -1);
    GLSL::clearAttributes();
    EXPECT_TRUE(GLSL::state()->attributes.isEmpty());
}

TEST_F(GLSLMaterialTest, CullingTextureAndBinding)
{
    GLSL::beginDirect(external.get());
    GLSLMaterial m = GLSL::material3D;
    // Mode 5 culls back faces, mode 0 front faces, and mode 2 turns culling off. The mode also
    // reaches the shader as uniModeCulling.
    m.culling = 5;
    m.apply();
    EXPECT_EQ(currentProgram(), GLint(GLSL::systemProgram(GLSLNonTransparentProgram)->programId()));
    EXPECT_TRUE(f->glIsEnabled(GL_CULL_FACE));
    GLint face = 0;
    f->glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_BACK);
    EXPECT_EQ(intUniform("uniModeCulling"), 5);
    GLint front = 0;
    f->glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CW);

    // The text program is the one that reads the texture size.
    m = GLSL::materialText3D;
    m.culling = 0;
    m.clockwiseFront = false;
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    m.texture = texture;
    // The negative width is a mirroring flag for the caller's side; the shader receives the
    // absolute size, 64 by 32.
    m.textureSize = QVector2D(-64, 32);
    m.apply();
    f->glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_FRONT);
    f->glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CCW);
    EXPECT_EQ(vec2Uniform("uniTextureSize"), QVector2D(64, 32));
    EXPECT_EQ(intUniform("uniModeTexture"), 1);
    m.culling = 2;
    m.apply();
    EXPECT_FALSE(f->glIsEnabled(GL_CULL_FACE));
    f->glDeleteTextures(1, &texture);
}

TEST_F(GLSLMaterialTest, AttributesResolveAgainWhenTheProgramChanges)
{
    GLSL::beginDirect(external.get());
    const float vertices[] = {0, 0, 0};
    GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, 0, vertices);
    // A name the program lacks is kept in the list with location -1 and raises no failure.
    GLSL::setAttribute(QStringLiteral("atrUnknown"), 3, GL_FLOAT, false, 0, vertices);
    GLSL::material3D.apply();
    GLSLState *s = GLSL::state();
    EXPECT_EQ(s->attributes[0].location, 0);
    EXPECT_EQ(s->attributes[1].location, -1);
    EXPECT_FALSE(s->attributesChanged);
    // The same default program again: nothing to resolve.
    s->attributes[0].location = 7;
    GLSL::material3D.apply();
    // The 7 is a marker: had apply looked the name up again, the location would be back at 0.
    EXPECT_EQ(s->attributes[0].location, 7);
    // The real location returns before the program changes, so the marker does not reach the later
    // steps.
    s->attributes[0].location = 0;
    // A material with its own program rebinds and resolves.
    GLSL::materialText3D.apply();
    EXPECT_EQ(currentProgram(), GLint(GLSL::systemProgram(GLSLTextProgram)->programId()));
    // The field is null after a material has brought its own program, although a program is bound
    // in GL.
    EXPECT_EQ(s->lastBoundProgram, nullptr);
    EXPECT_EQ(s->attributes[0].location, 0);
    GLSL::clearAttributes();
    // Starting at 1 means the check passes only if GL reports the array as disabled.
    GLint enabled = 1;
    f->glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
}

TEST_F(GLSLMaterialTest, VertexColoursOnlyWhereTheProgramTakesThem)
{
    // The directory has to outlive loadProgram, which reads both files from it.
    zxtest::TempDir dir;
    auto write = [&](const char *name, const char *text) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        // EXPECT is needed here because googletest's ASSERT macros work only in functions
        // returning void. The QFile destructor closes the file on return, so the text is on disk
        // before it is loaded.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    // A program without "atrColor": its varColor is red whatever the vertices say.
    const QString vertex = write("vert.txt", "#version 430\n"
                                             "layout(location = 0) in vec3 atrVertex;\n"
                                             "uniform mat4 uniPMatrix;\nuniform mat4 uniVMatrix;\nuniform mat4 uniMMatrix;\n"
                                             "out vec3 varNormal;\nout vec4 varColor;\nout vec3 varEye;\n"
                                             "out float varDepth;\nout vec2 varTexCoord;\n"
                                             "void main() {\n"
                                             "    gl_Position = uniPMatrix * uniVMatrix * uniMMatrix * vec4(atrVertex, 1.0);\n"
                                             "    varColor = vec4(1.0, 0.0, 0.0, 1.0);\n    varNormal = vec3(0.0, 0.0, 1.0);\n"
                                             "    varEye = vec3(0.0, 0.0, 1.0);\n    varDepth = 0.0;\n    varTexCoord = vec2(0.0);\n"
                                             "}\n");
    const QString fragment =
        write("frag.txt", "#include \":/resources/shaders/templates/templ_frag_pass0.txt\"\n"
                          "void main() {\n    putColor(calcFragNontexColor());\n}\n");
    if (!core)
        GTEST_SKIP() << "the fixture's sources are written for GL 4.3";
    GLSLResult result;
    // The test owns the program and the material gets a raw pointer, so the program must outlive
    // the drawing below.
    std::unique_ptr<QOpenGLShaderProgram> program(GLSL::loadProgram(vertex, fragment, &result));
    ASSERT_NE(program, nullptr) << qPrintable(result.message);

    GLSL::beginDirect(external.get());
    GLSLMaterial m = GLSL::withDiffuse(GLSL::material3D, QColor(0, 0, 255));
    m.programs[0] = program.get();
    GLSL::begin(GL_TRIANGLES, m);
    for (const QVector3D &p : {QVector3D(-1, -1, 0), QVector3D(3, -1, 0), QVector3D(-1, 3, 0)}) {
        GLSL::color(QColor(0, 255, 0));
        GLSL::vertex(p);
    }
    GLSL::end();
    // Blue is the diffuse colour alone. Multiplying it by the shader's red varColor would give
    // black, so this shows that varColor is left out when the program has no atrColor.
    EXPECT_EQ(rawPixel(3, 3, side), QColor(0, 0, 255, 255));

    // The system program takes them: green times the blue diffuse is black, so use white.
    GLSL::begin(GL_TRIANGLES, GLSL::withDiffuse(GLSL::material3D, Qt::white));
    // In clip space z = -0.5 is nearer than the first triangle's 0, so depth values left by that
    // draw cannot hide this one.
    for (const QVector3D &p : {QVector3D(-1, -1, -0.5f), QVector3D(3, -1, -0.5f), QVector3D(-1, 3, -0.5f)}) {
        GLSL::color(QColor(0, 255, 0));
        GLSL::vertex(p);
    }
    GLSL::end();
    EXPECT_EQ(rawPixel(3, 3, side), QColor(0, 255, 0, 255));
}
