/*
 * Feeds the system programs known input and checks their output on an 8 x 8 target. A test usually
 * binds a program with use(), which puts the common uniforms back to neutral values, then changes
 * the few it is about, draws a quad and reads pixels or storage buffers. The programs for
 * transparency are tested apart from each other: counts go to binding 5, offsets to 6 and stored
 * fragments to 7, filled by hand so that no test depends on an earlier stage. Without the GL 4.3
 * functions the tests are skipped.
 */
#include "gl/GLSLState.h"
#include "tests/gl/GLTestFixture.h"

#include <QMatrix4x4>
#include <QOpenGLShaderProgram>

#include <algorithm>
#include <cmath>

// The six system programs driven by hand: uniforms and storage buffers set here, results read
// back as pixels and buffer contents and compared with the same rules computed on the CPU.
namespace {

// Side of the target in pixels. The per-pixel buffers hold size * size entries, with pixel (x, y)
// at x + y * size and y counted from the bottom.
constexpr int size = 8;

// Must stay three floats without padding, since the arrays are passed with stride 0.
struct Vertex {
    float x, y, z;
};

class SystemProgramsTest : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        gltest::GLFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be tested for here.
        if (HasFatalFailure())
            return;
        if (!core)
            GTEST_SKIP() << "needs the GL 4.3 pipeline";
        target = makeTarget(size, size);
        clear(0, 0, 0, 0);
        // With these off, a pixel holds exactly what the last fragment wrote. The context is
        // shared, so another test may have left them on.
        f->glDisable(GL_DEPTH_TEST);
        f->glDisable(GL_BLEND);
        f->glDisable(GL_CULL_FACE);
    }
    void TearDown() override
    {
        // Clip distances are context state and would otherwise stay enabled for later tests.
        for (int i = 0; i < 6; ++i)
            f->glDisable(GL_CLIP_DISTANCE0 + i);
        // The framebuffer is released before the base class closes the section, while the context
        // is still current.
        target.reset();
        gltest::GLFixture::TearDown();
    }

    QOpenGLShaderProgram *use(GLSLSystemProgram slot)
    {
        // Programs belong to the shared state and keep their uniforms between uses, so leftovers
        // of another test are overwritten here.
        QOpenGLShaderProgram *program = GLSL::systemProgram(slot);
        program->bind();
        QMatrix4x4 view;
        // Under the identity projection the depth becomes z - 0.5: a quad at 0.2 lands at -0.3 and
        // one at 0.4 at -0.1, so the smaller z is nearer.
        view.translate(0, 0, -0.5f);
        program->setUniformValue("uniPMatrix", QMatrix4x4());
        program->setUniformValue("uniVMatrix", view);
        program->setUniformValue("uniMMatrix", QMatrix4x4());
        program->setUniformValue("uniAddDepth", 0.0f);
        program->setUniformValue("uniClipPlanesEnabled", 0);
        program->setUniformValue("uniMaterialDiffuse", QVector4D(1, 1, 1, 1));
        program->setUniformValue("uniMaterialEmission", QVector3D(0, 0, 0));
        program->setUniformValue("uniMaterialSpecular", QVector3D(0, 0, 0));
        program->setUniformValue("uniMaterialShininess", 1.0f);
        program->setUniformValue("uniLightDirection", QVector3D(0, 0, 1));
        program->setUniformValue("uniLightColor", QVector3D(1, 1, 1));
        for (const char *mode : {"uniModeLighting", "uniModeVertexColor", "uniModeCulling", "uniModeColorBuffer",
                                 "uniModeTexture"})
            program->setUniformValue(mode, 0);
        // setUniformValue would send a QSize or QPoint as floats, while this uniform is an integer
        // vector, hence the direct call. A program without it returns -1 and is passed over.
        const int screen = program->uniformLocation("uniScreenSize");
        if (screen >= 0)
            f->glUniform2i(screen, size, size);
        return program;
    }

    // A quad over x0..x1 of the clip space at depth z (view space z - 0.5 with the view above).
    void drawQuad(QOpenGLShaderProgram *program, float x0, float x1, float z, const float *normal = nullptr,
                  const float *colors = nullptr)
    {
        // The first three vertices make the lower right triangle, primitive 0, and the last three
        // the upper left one, primitive 1. The colour buffer test relies on this order.
        const Vertex vertices[] = {{x0, -1, z}, {x1, -1, z}, {x1, 1, z}, {x0, -1, z}, {x1, 1, z}, {x0, 1, z}};
        float normals[18] = {};
        for (int i = 0; normal && i < 6; ++i)
            std::copy(normal, normal + 3, normals + 3 * i);
        // The arrays are read from client memory during glDrawArrays, so they must live until that
        // call.
        f->glEnableVertexAttribArray(0);
        f->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, vertices);
        // The location is -1 when the program does not use the attribute; its array is then left
        // alone.
        const int n = program->attributeLocation("atrNormal");
        if (normal && n >= 0) {
            f->glEnableVertexAttribArray(GLuint(n));
            f->glVertexAttribPointer(GLuint(n), 3, GL_FLOAT, GL_FALSE, 0, normals);
        }
        const int c = program->attributeLocation("atrColor");
        if (colors && c >= 0) {
            f->glEnableVertexAttribArray(GLuint(c));
            f->glVertexAttribPointer(GLuint(c), 4, GL_FLOAT, GL_FALSE, 0, colors);
        }
        f->glDrawArrays(GL_TRIANGLES, 0, 6);
        // The pointers lead to local arrays. Left enabled, they would make a later draw read
        // memory that is gone.
        f->glDisableVertexAttribArray(0);
        if (normal && n >= 0)
            f->glDisableVertexAttribArray(GLuint(n));
        if (colors && c >= 0)
            f->glDisableVertexAttribArray(GLuint(c));
    }

    QColor pixel(int x, int y)
    {
        // A test may have bound another framebuffer since, so the target is bound again before
        // reading. The y passed in counts from the top, unlike the buffer indices.
        target->bind();
        return rawPixel(x, y, size);
    }

    std::unique_ptr<QOpenGLFramebufferObject> target;
};

// The CPU side of the culling modes: 0 lights the side facing the light, 1 the opposite side, any
// other value both. A cosine of -0.8 gives 0, 0.8 and 0.8 for modes 0, 1 and 2.
float fold(float cosine, int culling)
{
    if (culling == 0)
        return std::max(cosine, 0.0f);
    if (culling == 1)
        return std::max(-cosine, 0.0f);
    return std::fabs(cosine);
}

// The expected value is not rounded to a whole channel, so 0.5 is added to the tolerance; a
// tolerance of 0 then still accepts the nearest channel value.
void expectColor(const QColor &actual, const QVector4D &expected, int tolerance = 1)
{
    EXPECT_NEAR(actual.red(), expected.x() * 255, tolerance + 0.5);
    EXPECT_NEAR(actual.green(), expected.y() * 255, tolerance + 0.5);
    EXPECT_NEAR(actual.blue(), expected.z() * 255, tolerance + 0.5);
    EXPECT_NEAR(actual.alpha(), expected.w() * 255, tolerance + 0.5);
}

// Copied to and from the storage buffer as raw bytes, so the order and the four-byte size of both
// members must match what the programs use.
struct Stamp {
    float depth;
    quint32 color;
};

// Red takes the lowest byte and alpha the highest: (255, 127, 0, 255) becomes 0xFF007FFF.
quint32 pack(int r, int g, int b, int a)
{
    return quint32(r) | quint32(g) << 8 | quint32(b) << 16 | quint32(a) << 24;
}

} // namespace

TEST_F(SystemProgramsTest, NonTransparentProgramLightsAsTheCpuDoes)
{
    const QVector3D normal(0, 0, 1);
    // Points away from the normal, with a dot product of -0.8. Mode 0 therefore leaves the
    // emission alone, while modes 1 and 2 light the quad with 0.8.
    const QVector3D light(0.3f, 0.4f, -0.8f);
    const QVector3D eye(0, 0, -0.5f);
    const QVector4D diffuse(0.8f, 0.6f, 0.4f, 1.0f);
    const QVector3D specular(0.5f, 0.25f, 0.125f);
    const QVector3D emission(0.1f, 0.05f, 0.3f);
    const float shininess = 2;
    for (int culling = 0; culling < 3; ++culling) {
        SCOPED_TRACE(culling);
        clear(0, 0, 0, 0);
        QOpenGLShaderProgram *program = use(GLSLNonTransparentProgram);
        program->setUniformValue("uniModeLighting", 1);
        program->setUniformValue("uniModeCulling", culling);
        program->setUniformValue("uniLightDirection", light);
        program->setUniformValue("uniMaterialDiffuse", diffuse);
        program->setUniformValue("uniMaterialSpecular", specular);
        program->setUniformValue("uniMaterialEmission", emission);
        program->setUniformValue("uniMaterialShininess", shininess);
        const float n[3] = {normal.x(), normal.y(), normal.z()};
        drawQuad(program, -1, 1, 0, n);

        const float i = fold(QVector3D::dotProduct(normal, light), culling);
        QVector3D s;
        // An unlit surface gets no highlight, even where the half vector alone would give one.
        if (i > 0) {
            const float h = fold(QVector3D::dotProduct((light + eye.normalized()).normalized(), normal), culling);
            s = specular * std::pow(h, shininess);
        }
        QVector3D rgb = diffuse.toVector3D() * i + s;
        // Emission is a lower bound and is not added. In mode 1 red is 0.8 * 0.8 plus about 0.46,
        // cut to 1; in mode 0 the sums are 0 and the emission shows.
        for (int k = 0; k < 3; ++k)
            rgb[k] = std::max(std::min(rgb[k], 1.0f), emission[k]);
        expectColor(pixel(3, 3), QVector4D(rgb, diffuse.w()));
    }
}

TEST_F(SystemProgramsTest, NonTransparentProgramDiscardsAlphaZeroWithoutDepth)
{
    f->glEnable(GL_DEPTH_TEST);
    f->glDepthFunc(GL_LESS);
    QOpenGLShaderProgram *program = use(GLSLNonTransparentProgram);
    program->setUniformValue("uniMaterialDiffuse", QVector4D(1, 0, 0, 0));
    // This quad is nearer than the blue one. Had its fragments written depth, GL_LESS would reject
    // the blue quad drawn next.
    drawQuad(program, -1, 1, 0.2f);
    program->setUniformValue("uniMaterialDiffuse", QVector4D(0, 0, 1, 1));
    drawQuad(program, -1, 1, 0.4f);
    // The invisible quad in front left no depth: the one behind shows.
    expectColor(pixel(4, 4), QVector4D(0, 0, 1, 1), 0);
}

TEST_F(SystemProgramsTest, ClipPlanesCut)
{
    for (int i = 0; i < 6; ++i)
        f->glEnable(GL_CLIP_DISTANCE0 + i);
    QOpenGLShaderProgram *program = use(GLSLNonTransparentProgram);
    // The first plane keeps x >= 0. The others have distance 1 everywhere and cut nothing, so the
    // edge seen is the first plane's.
    const QVector4D planes[6] = {{1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    program->setUniformValue("uniClipPlanesEnabled", 1);
    program->setUniformValue("uniClipPlanesDeep", 0.0f);
    program->setUniformValueArray("uniClipPlanes", planes, 6);
    drawQuad(program, -1, 1, 0);
    // Pixel centres lie at (x + 0.5) / 4 - 1, so column 1 is at -0.625 and is cut, and column 6 is
    // at 0.625 and stays.
    EXPECT_EQ(pixel(1, 4).alpha(), 0);
    EXPECT_EQ(pixel(6, 4), QColor(255, 255, 255, 255));
    // The depth moves every plane: with 0.5 the cut moves half the target to the left.
    clear(0, 0, 0, 0);
    program->setUniformValue("uniClipPlanesDeep", 0.5f);
    drawQuad(program, -1, 1, 0);
    EXPECT_EQ(pixel(1, 4).alpha(), 0);
    // The edge is now at x = -0.5: column 3 at -0.125 has come into view, while column 1 at -0.625
    // is still cut.
    EXPECT_EQ(pixel(3, 4), QColor(255, 255, 255, 255));
}

TEST_F(SystemProgramsTest, CountProgramCountsEveryFragment)
{
    const GLuint counts = storage<int>(5, std::vector<int>(size * size, 0));
    QOpenGLShaderProgram *program = use(GLSLCountProgram);
    // Counting must work with colour writes off. The mask is put back below, because it would also
    // block the colour clear of later tests.
    f->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    for (float z : {0.1f, 0.2f, 0.3f})
        drawQuad(program, -1, 1, z);
    // Covers the left half alone, so the two halves must give different counts. The depth test is
    // off, so quads behind others count as well.
    drawQuad(program, -1, 0, 0.4f);
    f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const std::vector<int> result = readStorage<int>(counts, size * size);
    // Pixel (0, 2) lies under all four quads, pixel (7, 5) under the three full ones.
    EXPECT_EQ(result[0 + 2 * size], 4);
    EXPECT_EQ(result[7 + 5 * size], 3);
    EXPECT_EQ(pixel(1, 1).alpha(), 0);
}

TEST_F(SystemProgramsTest, ColorProgramStoresDepthAndPackedColour)
{
    // Gives every pixel one slot of its own, pixel i starting at slot i.
    std::vector<int> offsets(size * size);
    for (int i = 0; i < size * size; ++i)
        offsets[size_t(i)] = i;
    const GLuint offsetBuffer = storage<int>(6, offsets);
    // The depth of 9 lies outside what the quad can produce, so an entry that was not written
    // stands out.
    const GLuint stamps = storage<Stamp>(7, std::vector<Stamp>(size * size, Stamp{9, 0}));
    QOpenGLShaderProgram *program = use(GLSLColorProgram);
    program->setUniformValue("uniMaterialDiffuse", QVector4D(1, 0.5f, 0, 1));
    program->setUniformValue("uniAddDepth", 0.25f);
    drawQuad(program, -1, 1, 0);
    const std::vector<Stamp> stored = readStorage<Stamp>(stamps, size * size);
    const std::vector<int> moved = readStorage<int>(offsetBuffer, size * size);
    for (int i : {0, 9, 63}) {
        // 0.5 * 255 is 127.5 and is stored as 127: packing rounds down.
        EXPECT_EQ(stored[size_t(i)].color, pack(255, 127, 0, 255)) << i;
        // Normalised depth of view z -0.5 under an identity projection, plus the added depth.
        EXPECT_NEAR(stored[size_t(i)].depth, -0.5f + 0.25f, 1e-5) << i;
        // Storing a fragment moves the pixel's offset on by one, so afterwards it points just past
        // that pixel's fragments.
        EXPECT_EQ(moved[size_t(i)], i + 1);
    }
}

TEST_F(SystemProgramsTest, BlendProgramResolvesFarToNear)
{
    // Pixels 0..3 of the bottom row: two fragments given near first; an alpha-0 stamp; none;
    // a count of zero with stale data behind it.
    const std::vector<int> counts = {2, 1, 0, 0};
    // Offsets are ends, as the colour program leaves them. Pixel 0 with count 2 and offset 2 owns
    // stamps 0 and 1; pixel 1 with count 1 and offset 3 owns stamp 2.
    const std::vector<int> offsets = {2, 3, 3, 3};
    // The remaining pixels have count 0, so the opaque image must come through unchanged there.
    std::vector<int> allCounts(size * size, 0), allOffsets(size * size, 3);
    std::copy(counts.begin(), counts.end(), allCounts.begin());
    std::copy(offsets.begin(), offsets.end(), allOffsets.begin());
    const std::vector<Stamp> stamps = {{0.3f, pack(255, 0, 0, 128)}, {0.7f, pack(0, 0, 255, 128)},
                                       {0.5f, pack(0, 255, 0, 0)}};
    storage<int>(5, allCounts);
    storage<int>(6, allOffsets);
    storage<Stamp>(7, stamps);

    // The opaque image: grey everywhere.
    auto opaque = makeTarget(size, size);
    clear(0.2f, 0.2f, 0.2f, 1);
    // makeTarget left the opaque target bound. Drawing must go elsewhere, since that target's
    // texture is sampled in the same draw.
    target->bind();
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, opaque->texture());

    QOpenGLShaderProgram *program = GLSL::systemProgram(GLSLBlendProgram);
    program->bind();
    // Texture unit 0, the one the opaque image was bound to above.
    program->setUniformValue("uniTexture", 0);
    f->glUniform2i(program->uniformLocation("uniScreenSize"), size, size);
    // The corners run from bottom left through top left and top right to bottom right, and the
    // texture coordinates follow the same order, so the opaque image is neither flipped nor
    // shifted.
    const float positions[] = {-1, -1, -1, 1, 1, 1, 1, -1};
    const float texCoords[] = {0, 0, 0, 1, 1, 1, 1, 0};
    const GLuint tc = GLuint(program->attributeLocation("atrTexCoord"));
    f->glEnableVertexAttribArray(0);
    f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
    f->glEnableVertexAttribArray(tc);
    f->glVertexAttribPointer(tc, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
    f->glDrawArrays(GL_QUADS, 0, 4);
    f->glDisableVertexAttribArray(0);
    f->glDisableVertexAttribArray(tc);

    const float a = 128 / 255.0f;
    const QVector4D grey(0.2f, 0.2f, 0.2f, 1);
    const QVector4D blue(0, 0, 1, a), red(1, 0, 0, a);
    // Blue at depth 0.7 goes over the grey first, then red at 0.3 over the result, giving red
    // about 0.55 and blue about 0.30. Blending in the order given would exchange the two roles.
    // Alpha is mixed by the same formula.
    const QVector4D behind = blue * a + grey * (1 - a);
    const QVector4D front = red * a + behind * (1 - a);
    // The buffers start at the bottom row while pixel() counts from the top, so the prepared
    // pixels are found at y = size - 1.
    expectColor(pixel(0, size - 1), front);
    expectColor(pixel(1, size - 1), grey);
    expectColor(pixel(2, size - 1), grey);
    expectColor(pixel(5, 0), grey);
}

TEST_F(SystemProgramsTest, ColourBufferTakesPrimitiveColoursAndFallsBackToWhite)
{
    // Primitive 0 (lower right triangle) has no colour, primitive 1 green; vertex colours red.
    storage<QVector4D>(8, {QVector4D(0, 0, 0, 0), QVector4D(0, 1, 0, 1)});
    std::vector<float> red;
    for (int i = 0; i < 6; ++i)
        red.insert(red.end(), {1, 0, 0, 1});
    QOpenGLShaderProgram *program = use(GLSLNonTransparentProgram);
    program->setUniformValue("uniModeColorBuffer", 1);
    // Vertex colours are on as well, so a red pixel would mean that they won over the colour
    // buffer or served as its fallback.
    program->setUniformValue("uniModeVertexColor", 1);
    drawQuad(program, -1, 1, 0, nullptr, red.data());
    // The bottom right pixel belongs to primitive 0, whose entry is all zero, and the top left one
    // to primitive 1.
    EXPECT_EQ(pixel(size - 1, size - 1), QColor(255, 255, 255, 255));
    EXPECT_EQ(pixel(0, 0), QColor(0, 255, 0, 255));
}

TEST_F(SystemProgramsTest, TextProgramsTakeCoverageFromTheAtlasAlpha)
{
    // A 2 x 2 alpha texture sampled at texel centres: coverage is the texel's alpha.
    const unsigned char alpha[] = {255, 0, 0, 255};
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    // The rows are two bytes long. With the default alignment of 4 the second row would be read
    // from byte 4, past the end of the array.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, 2, 2, 0, GL_ALPHA, GL_UNSIGNED_BYTE, alpha);
    // The default minifying filter expects mipmaps, and this texture has one level. Nearest
    // sampling also returns texel values unmixed.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    QOpenGLShaderProgram *program = use(GLSLTextProgram);
    program->setUniformValue("uniModeTexture", 1);
    program->setUniformValue("uniTexture", 0);
    program->setUniformValue("uniTextureSize", QVector2D(2, 2));
    program->setUniformValue("uniMaterialDiffuse", QVector4D(1, 1, 0, 1));
    // All six vertices share the centre of texel (0, 0), so every fragment samples the same place
    // and any covered pixel can be checked.
    const float texCoords[] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    const int tc = program->attributeLocation("atrTexCoord");
    // drawQuad handles position, normal and colour, so this array is enabled around the call and
    // disabled by hand afterwards.
    f->glEnableVertexAttribArray(GLuint(tc));
    f->glVertexAttribPointer(GLuint(tc), 2, GL_FLOAT, GL_FALSE, 0, texCoords);
    drawQuad(program, -1, 1, 0);
    f->glDisableVertexAttribArray(GLuint(tc));
    // At the centre of texel (0, 0): f = 0.5, neighbours (1, 0) and (0, 1) are 0: (1 * 0.5 + 0 +
    // 1 * 0.5 + 0) / 2 = 0.5.
    expectColor(pixel(4, 4), QVector4D(1, 1, 0, 0.5f));
    f->glDeleteTextures(1, &texture);
}
