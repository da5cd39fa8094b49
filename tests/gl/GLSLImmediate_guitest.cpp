/*
 * Draws small shapes through the immediate-mode calls into a 16 by 16 target and reads pixels back
 * to check coverage, mirroring, colour and padding. The fixture sets the target size in its
 * constructor, which googletest runs before SetUp. Some tests also inspect GLSL::state(), the
 * shared state that begin, vertex and end work on, to see what end leaves behind. Positions count
 * from the top left in the 2-D calls and in rawPixel, while the 3-D calls take clip space with y
 * upwards.
 */
#include "gl/GLSLExternal.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "tests/gl/GLTargetFixture.h"

#include <memory>

namespace {

constexpr int side = 16;

class GLSLImmediateTest : public gltest::GLTargetFixture {
protected:
    GLSLImmediateTest() { width = height = side; }

    bool lit(int x, int y) { return rawPixel(x, y, side).red() > 0; }

    // A texture of two RGBA texels side by side, sampled without filtering.
    GLuint twoTexels(const unsigned char (&texels)[8])
    {
        GLuint texture = 0;
        f->glGenTextures(1, &texture);
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        // The default minifying filter needs mipmaps, so with level 0 alone the texture would be
        // incomplete. Nearest sampling also keeps the two texels from blending at their border.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        return texture;
    }
};

} // namespace

TEST_F(GLSLImmediateTest, RectangleWithNegativeSizeCoversExactlyItsPixels)
{
    GLSL::drawRect2D(10, 10, -4, -6, Qt::white);
    // Width -4 from x = 10 spans 6 to 10 and height -6 from y = 10 spans 4 to 10, so the lit
    // pixels are 6..9 by 4..9. Scanning the whole target also catches spill outside them.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            EXPECT_EQ(lit(x, y), x >= 6 && x <= 9 && y >= 4 && y <= 9) << x << ", " << y;
}

TEST_F(GLSLImmediateTest, TexturedRectangleMirrorsForANegativeSize)
{
    const unsigned char texels[] = {255, 0, 0, 255, 0, 255, 0, 255};
    GLuint texture = twoTexels(texels);
    GLSL::drawTexture2D(texture, QVector2D(64, 64), 0, 0, side, side / 2);
    // The sign of the texture width picks the mirroring: the lower half starts with the green
    // texel on the left, where the upper half has red.
    GLSL::drawTexture2D(texture, QVector2D(-64, 64), QVector2D(0, side / 2), QVector2D(side, side / 2));
    EXPECT_EQ(rawPixel(1, 2, side), QColor(255, 0, 0, 255));
    EXPECT_EQ(rawPixel(side - 2, 2, side), QColor(0, 255, 0, 255));
    EXPECT_EQ(rawPixel(1, side - 2, side), QColor(0, 255, 0, 255));
    EXPECT_EQ(rawPixel(side - 2, side - 2, side), QColor(255, 0, 0, 255));
    f->glDeleteTextures(1, &texture);
}

TEST_F(GLSLImmediateTest, ColouredTextureIsTheTextureTimesTheColour)
{
    const unsigned char texels[] = {255, 255, 255, 255, 255, 0, 128, 255};
    GLuint texture = twoTexels(texels);
    const QColor before = GLSL::state()->material2D.diffuse;
    GLSL::drawTexture2D(texture, QVector2D(2, 1), 0, 0, side, side / 2, QColor(0, 255, 255));
    GLSL::drawTexture2D(texture, QVector2D(-2, 1), QVector2D(0, side / 2), QVector2D(side, side / 2),
                        QColor(255, 0, 255));
    const QImage image = grab();
    struct Probe {
        int x, y;
        QColor expected;
    } probes[] = {
        {1, 2, QColor(0, 255, 255)},          // white under cyan
        {side - 2, 2, QColor(0, 0, 128)},     // (255, 0, 128) under cyan
        {1, side - 2, QColor(255, 0, 128)},   // mirrored: (255, 0, 128) under magenta
        {side - 2, side - 2, QColor(255, 0, 255)},
    };
    for (const Probe &p : probes) {
        const QColor got = image.pixelColor(p.x, p.y);
        // One step of tolerance absorbs the rounding of the product to 8 bits.
        EXPECT_NEAR(got.red(), p.expected.red(), 1) << p.x << ", " << p.y;
        EXPECT_NEAR(got.green(), p.expected.green(), 1) << p.x << ", " << p.y;
        EXPECT_NEAR(got.blue(), p.expected.blue(), 1) << p.x << ", " << p.y;
    }
    EXPECT_EQ(GLSL::state()->material2D.diffuse, before) << "the colour goes to a copy of the 2-D material";
    f->glDeleteTextures(1, &texture);
}

TEST_F(GLSLImmediateTest, ShortAttributeArraysArePaddedToTheVertices)
{
    GLSLImmediate &im = GLSL::state()->immediate;
    GLSL::begin(GL_TRIANGLES, GLSL::withDiffuse(GLSL::material3D, Qt::white));
    // Normal, colour and texture coordinate are given once, so the second and third vertices
    // depend on the padding.
    GLSL::normal(0.0, 0.0, 1.0);
    GLSL::color(Qt::white);
    GLSL::texCoord(0, 0);
    GLSL::vertex(-1.0, -1.0, 0.0);
    const double b[3] = {3, -1, 0};
    GLSL::vertex(b);
    GLSL::vertex(-1.0, 3.0, 0.0);
    GLSL::end();
    EXPECT_FALSE(im.begun);
    EXPECT_EQ(im.vertexType, GLenum(GL_DOUBLE));
    // The sizes are bytes for three vertices: 72 for the normals, 48 for the colours and 24 for
    // the texture coordinates. They can be read here because end leaves the arrays filled.
    EXPECT_EQ(im.normals.size(), 3 * 3 * 8);
    EXPECT_EQ(im.colors.size(), 3 * 4 * 4);
    EXPECT_EQ(im.texCoords.size(), 3 * 2 * 4);
    EXPECT_TRUE(lit(3, 3));
    EXPECT_TRUE(GLSL::state()->attributes.isEmpty());
}

TEST_F(GLSLImmediateTest, EmptyPrimitiveDrawsNothing)
{
    GLSL::begin(GL_TRIANGLES, Qt::white);
    EXPECT_TRUE(GLSL::state()->immediate.begun);
    GLSL::end();
    EXPECT_FALSE(GLSL::state()->immediate.begun);
    EXPECT_TRUE(GLSL::state()->attributes.isEmpty());
    // Starting at -1 keeps a failed query from passing as program 0.
    GLint program = -1;
    f->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
}

TEST_F(GLSLImmediateTest, FlatPrimitivesFillTheirShapes)
{
    // Quads in 3-D (the current stacks are identity: clip space), a 2-D quad and triangle in pixels.
    GLSL::drawQuad(QVector3D(-1, -1, 0), QVector3D(0, -1, 0), QVector3D(0, 0, 0), QVector3D(-1, 0, 0), Qt::red);
    GLSL::drawQuad2D(QVector2D(8, 0), QVector2D(16, 0), QVector2D(16, 8), QVector2D(8, 8), Qt::green);
    GLSL::drawTriangle2D(QVector2D(0, 0), QVector2D(8, 0), QVector2D(0, 8), Qt::blue);
    GLSL::drawTriangle(QVector3D(0, -1, 0), QVector3D(1, -1, 0), QVector3D(1, 0, 0), Qt::white);
    EXPECT_EQ(rawPixel(3, 12, side), QColor(255, 0, 0, 255));
    EXPECT_EQ(rawPixel(12, 3, side), QColor(0, 255, 0, 255));
    EXPECT_EQ(rawPixel(1, 1, side), QColor(0, 0, 255, 255));
    // The centre (6.5, 6.5) lies beyond the blue triangle's slanted edge, where x + y = 8.
    EXPECT_EQ(rawPixel(6, 6, side), QColor(0, 0, 0, 255));
    EXPECT_EQ(rawPixel(14, 14, side), QColor(255, 255, 255, 255));
    // This pixel is just right of the red quad and above the white triangle's slanted edge, so it
    // keeps the background.
    EXPECT_EQ(rawPixel(8, 9, side), QColor(0, 0, 0, 255));
}
