/*
 * Draws text through an external and checks the glyph caches it builds as well as the pixels that
 * come out. The fixture gives a test a new external with direct drawing already begun, so cache
 * counts start from nothing. Some tests count primitives or read a glyph page back, which needs
 * the GL 4.3 functions; the others measure the box of lit pixels in the 64 x 64 target.
 */
#include "gl/GLSLTextCache.h"
#include "gl/GLSLState.h"
#include "tests/gl/GLTargetFixture.h"

#include <QFontInfo>

namespace {

class GLSLTextCacheTest : public gltest::GLTargetFixture {
protected:
    static QFont pixelFont(int pixels)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(pixels);
        return font;
    }

    // Triangles drawn by the call, counted by GL.
    template <typename Draw> GLuint trianglesOf(Draw draw)
    {
        // Needs core, so callers skip first when it is null. The query counts primitives before
        // clipping, so characters outside the small target are counted too. Asking for
        // GL_QUERY_RESULT waits until the count is ready.
        GLuint query = 0;
        core->glGenQueries(1, &query);
        core->glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        draw();
        core->glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint count = 0;
        core->glGetQueryObjectuiv(query, GL_QUERY_RESULT, &count);
        core->glDeleteQueries(1, &query);
        return count;
    }

    // White text on black, so the red channel shows coverage; the threshold of 60 drops faint
    // smoothed edges. Returns an invalid rectangle when nothing was lit.
    QRect drawnBox(const QString &text, const QFont &font, const QVector2D &at)
    {
        clear(0, 0, 0, 1);
        GLSL::drawText2D(at, text, Qt::white, font);
        return litBox(grab(), 60);
    }
};

// Five full-block characters fill their cells, so the lit box measures the text itself and not the
// shape of some letter.
const QString block = QString(5, QChar(0x2588));

} // namespace

TEST_F(GLSLTextCacheTest, OnePageAndOneQuadPerCharacter)
{
    if (!core)
        GTEST_SKIP() << "counts primitives with a GL 4.3 query";
    const QFont font = pixelFont(12);
    const GLuint triangles = trianglesOf(
        [&] { GLSL::drawText2D(QVector2D(32, 32), QStringLiteral("0123456789\nabcdefghij\nABCDEFGHIJ"), Qt::white, font); });
    // Three lines of ten characters at two triangles each give 60; the line breaks draw nothing.
    EXPECT_EQ(triangles, 60u);
    ASSERT_EQ(external->textCacheCount(), 1);
    EXPECT_EQ(external->textCache(font)->pages().size(), 1);
    // Glyphs are kept at twice the requested size, 24 for 12, and scaled down when drawn.
    EXPECT_EQ(external->textCache(font)->font().pixelSize(), 24);

    // Empty text draws nothing and leaves no attributes behind in the state.
    EXPECT_EQ(trianglesOf([&] { GLSL::drawText2D(QVector2D(32, 32), QString(), Qt::white, font); }), 0u);
    EXPECT_TRUE(GLSL::state()->attributes.isEmpty());

    GLSL::drawText2D(QVector2D(32, 32), QStringLiteral("a"), Qt::white, pixelFont(13));
    EXPECT_EQ(external->textCacheCount(), 2);
    // Fonts apart in anything, not only in size, keep their own glyphs.
    QFont bold = font;
    bold.setBold(true);
    GLSL::drawText2D(QVector2D(32, 32), QStringLiteral("a"), Qt::white, bold);
    EXPECT_EQ(external->textCacheCount(), 3);
    EXPECT_NE(external->textCache(bold), external->textCache(font));
    GLSLGlyph a = external->textCache(font)->glyph(QLatin1Char('a'));
    // The glyph reports its size at the requested scale: the height of the doubled font halved and
    // rounded up, so 29 would give 15 and 28 would give 14.
    EXPECT_EQ(a.size.height(), (QFontMetrics(pixelFont(24)).height() + 1) / 2);
}

TEST_F(GLSLTextCacheTest, OneLineIsCentredOnItsPosition)
{
    const QFont font = pixelFont(16);
    // The position is off the target's centre and its coordinates differ, so text centred on the
    // target or with x and y exchanged would fail.
    const QRect box = drawnBox(block, font, QVector2D(30, 34));
    ASSERT_TRUE(box.isValid());
    // QRect::center works on pixel indices; adding 0.5 gives the coordinate of the middle. Pixels
    // 28 to 32 have index centre 30 and true centre 30.5.
    EXPECT_NEAR(box.center().x() + 0.5, 30, 1.5);
    EXPECT_NEAR(box.center().y() + 0.5, 34, 3);
    // The product is taken before the integer halving: an advance of 18 at the doubled size would
    // give 5 * 19 / 2 = 47.
    EXPECT_NEAR(box.width(), 5 * (QFontMetrics(pixelFont(32)).horizontalAdvance(QChar(0x2588)) + 1) / 2, 3);
}

TEST_F(GLSLTextCacheTest, FontInPointsDrawsAtItsOwnSize)
{
    QFont points(QStringLiteral("DejaVu Sans"));
    points.setPointSize(12);
    // A font set in points reports -1 as its pixel size, so the drawing code cannot take that
    // value as it is. QFontInfo supplies the resolved size for the comparison font.
    ASSERT_EQ(points.pixelSize(), -1);
    const QFont pixels = pixelFont(QFontInfo(points).pixelSize());
    const QRect inPoints = drawnBox(block, points, QVector2D(32, 32));
    const QRect inPixels = drawnBox(block, pixels, QVector2D(32, 32));
    ASSERT_TRUE(inPixels.isValid());
    EXPECT_NEAR(inPoints.width(), inPixels.width(), 2);
    EXPECT_NEAR(inPoints.height(), inPixels.height(), 2);
}

TEST_F(GLSLTextCacheTest, ScreenAlignedTextKeepsItsPixelSizeAtAnyDepth)
{
    GLSL::matrix(GLSLProjectionStack).perspective(40, 1, 0.5f, 50);
    GLSL::matrix(GLSLViewStack).lookAt(QVector3D(0, 0, 6), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    const QFont font = pixelFont(10);
    QRect boxes[2];
    // Seen from z = 6 these lie 4 and 14 units away, so text scaled by perspective would differ
    // 3.5 times in size. Both points are on the view axis and must appear at the target's centre.
    const float depths[2] = {2.0f, -8.0f};
    for (int i = 0; i < 2; ++i) {
        clear(0, 0, 0, 1);
        GLSL::drawText(QVector3D(0, 0, depths[i]), block, Qt::white, font);
        boxes[i] = litBox(grab(), 60);
    }
    ASSERT_TRUE(boxes[0].isValid());
    EXPECT_NEAR(boxes[0].width(), boxes[1].width(), 1);
    EXPECT_NEAR(boxes[0].height(), boxes[1].height(), 1);
    EXPECT_NEAR(boxes[0].center().x() + 0.5, 32, 1.5);
    // Drawing aligned text must leave the model matrix as it found it, here the identity.
    EXPECT_EQ(GLSL::matrix(GLSLModelStack), QMatrix4x4());
}

TEST_F(GLSLTextCacheTest, FullPagesStartNewOnesAndKeepEveryGlyphInside)
{
    if (!core)
        GTEST_SKIP() << "reads the page back with the GL 4.3 functions";
    // Kept at double size, these 36 characters are too large to share one page.
    const QFont font = pixelFont(100);
    QString text;
    for (char c = 'A'; c <= 'Z'; ++c)
        text += QLatin1Char(c);
    for (char c = '0'; c <= '9'; ++c)
        text += QLatin1Char(c);
    GLSL::drawText2D(QVector2D(32, 32), text, Qt::white, font);
    GLSLTextCache *cache = external->textCache(font);
    ASSERT_NE(cache, nullptr);
    ASSERT_GE(cache->pages().size(), 2);
    const int side = GLSLTextCache::pageSize;
    std::vector<unsigned char> page(size_t(side) * side);
    GLuint readPage = 0;
    for (QChar c : text) {
        const GLSLGlyph g = cache->glyph(c);
        EXPECT_LE(g.bottomRight.x(), 1.0f) << qPrintable(QString(c));
        EXPECT_LE(g.bottomRight.y(), 1.0f) << qPrintable(QString(c));
        // A page is read back when the texture changes, not for each glyph. Zero is never the name
        // of a generated texture, so the first glyph triggers a read.
        if (g.texture != readPage) {
            f->glBindTexture(GL_TEXTURE_2D, g.texture);
            // Rows without padding, as the index y * side + x below expects.
            f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
            core->glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, page.data());
            readPage = g.texture;
        }
        // Counts texels more than half covered inside the glyph's own rectangle, which shows that
        // the glyph was really written to the page its record names.
        int covered = 0;
        for (int y = int(g.topLeft.y() * side); y < int(g.bottomRight.y() * side); ++y)
            for (int x = int(g.topLeft.x() * side); x < int(g.bottomRight.x() * side); ++x)
                covered += page[size_t(y) * side + size_t(x)] > 128;
        EXPECT_GT(covered, 100) << qPrintable(QString(c));
    }
}
