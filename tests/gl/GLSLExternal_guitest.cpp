/*
 * Renders small frames through GLSLExternal and checks pass order, blended pixels, buffer sizes
 * and projections. frame() hooks signalDraw, notes the pass state at each call, lets the scene
 * draw for that pass and hands back the list; raw() then reads the target into an image with the
 * top row first. Per-pixel transparency needs core, which is null where the GL 4.3 pipeline is
 * missing, so tests that rely on it are skipped there and the pass table expects fewer passes.
 * Expected colours are worked out on the CPU with over().
 */
#include "gl/GLSLCDSInterface.h"
#include "gl/GLSLExternal.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLState.h"
#include "tests/gl/GLTestFixture.h"

#include <QOpenGLFramebufferObject>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr int side = 16;

// Overlay layers that record how the frame drove them.
class Layers : public GLSLCDSInterface {
public:
    explicit Layers(int count) : count(count) {}
    void beginLayer(int layer) override { log.push_back(layer); }
    // -1 - layer keeps the end of a layer apart from its beginning, even for layer 0: layer 10
    // logs 10, then -11.
    void endLayer(int layer) override { log.push_back(-1 - layer); }
    int layerCount() override { return count; }
    // Layer ids differ from their indices, so a mix-up of the two shows in the log.
    int layerAt(int index) override { return 10 + index; }
    int count;
    std::vector<int> log;
};

struct Pass {
    int kind;
    int step;
    bool simple;
};

class GLSLExternalTest : public gltest::GLFixture {
protected:
    // Runs one frame of external into a target of its size and returns the passes it drew.
    std::vector<Pass> frame(GLSLExternal &external, bool forceSimple, const std::function<void()> &draw,
                            QOpenGLFramebufferObject *target)
    {
        std::vector<Pass> passes;
        const auto connection = QObject::connect(&external, &GLSLExternal::signalDraw, [&] {
            passes.push_back({GLSL::passKind(), GLSL::transparencyStep(), GLSL::isSimpleMode()});
            // The current external is set while the frame draws and is null again once render()
            // has returned.
            EXPECT_EQ(GLSL::currentExternal(), &external);
            if (draw)
                draw();
        });
        f->glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        external.render(forceSimple, target);
        QObject::disconnect(connection);
        EXPECT_EQ(GLSL::currentExternal(), nullptr);
        return passes;
    }

    static GLSLMaterial colored(const QColor &color) { return GLSL::withDiffuse(GLSL::material3D, color); }

    static void quad(float x0, float x1, float y0, float y1, float z, const QColor &color)
    {
        GLSL::drawQuad(QVector3D(x0, y0, z), QVector3D(x1, y0, z), QVector3D(x1, y1, z), QVector3D(x0, y1, z),
                       colored(color));
    }

    // Opaque grey-blue everywhere, behind two transparent quads that overlap in the middle
    // columns and leave the top rows alone.
    std::function<void()> overlappingScene(bool farFirst)
    {
        // farFirst is captured by value because the scene outlives this call. The scene runs once
        // per pass, so the transparent quads are submitted anew for the counting and the storing
        // step.
        return [farFirst] {
            if (GLSL::passKind() == GLSLOpaquePass) {
                quad(-1, 1, -1, 1, 0.9f, QColor(30, 60, 90));
            } else if (GLSL::passKind() == GLSLTransparentPass) {
                // On 16 pixels, x from -1 to 0.5 covers columns 0 to 11 and x from -0.5 to 1
                // covers 4 to 15, so the two overlap in 4 to 11. y up to 0.5 leaves the top 4 rows
                // free.
                auto far = [] { quad(-1, 0.5f, -1, 0.5f, 0.7f, QColor(255, 0, 0, 128)); };
                auto near = [] { quad(-0.5f, 1, -1, 0.5f, 0.3f, QColor(0, 255, 0, 128)); };
                if (farFirst) {
                    far();
                    near();
                } else {
                    near();
                    far();
                }
            }
        };
    }

    QImage raw(QOpenGLFramebufferObject &target)
    {
        target.bind();
        QImage image(target.width(), target.height(), QImage::Format_RGBA8888);
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x)
                image.setPixelColor(x, y, rawPixel(x, y, target.height()));
        return image;
    }

    GLint64 bufferSize(GLuint buffer)
    {
        GLint64 size = -1;
        core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        core->glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
        core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return size;
    }
};

// Alpha goes through the same formula as the colours: a half opaque layer over 1 gives 0.5 * 0.5 +
// 1 * 0.5 = 0.75, not 1.
QVector4D over(const QVector4D &c, const QVector4D &sum)
{
    return c * c.w() + sum * (1 - c.w());
}

// A colour as the storing pass packs it: every channel times 255, truncated.
QVector4D packed(const QColor &color)
{
    return QVector4D(std::floor(color.redF() * 255), std::floor(color.greenF() * 255),
                     std::floor(color.blueF() * 255), std::floor(color.alphaF() * 255)) /
           255.0f;
}

void expectNear(const QColor &actual, const QVector4D &expected, const char *where)
{
    // Actual channels run from 0 to 255 and expected ones from 0 to 1; a difference of one step is
    // allowed.
    const int channels[4] = {actual.red(), actual.green(), actual.blue(), actual.alpha()};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(channels[i], expected[i] * 255, 1.0) << where << " channel " << i;
}

} // namespace

TEST_F(GLSLExternalTest, TransparencyResolvesPerPixelInEitherOrder)
{
    if (!core)
        GTEST_SKIP() << "needs the GL 4.3 pipeline";
    GLSLExternal external(true);
    external.resize(side, side);
    auto target = makeTarget(side, side);
    const std::vector<Pass> passes = frame(external, false, overlappingScene(true), target.get());
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_FALSE(passes[0].simple);
    const QImage farFirst = raw(*target);
    frame(external, false, overlappingScene(false), target.get());
    const QImage nearFirst = raw(*target);
    EXPECT_EQ(farFirst, nearFirst);

    const QVector4D opaque(30 / 255.0f, 60 / 255.0f, 90 / 255.0f, 1);
    const QVector4D red = packed(QColor(255, 0, 0, 128)), green = packed(QColor(0, 255, 0, 128));
    // Green is nearer (0.3 against 0.7), so it is applied last whatever the drawing order. Column
    // 8 lies in both quads, column 1 in the far one and column 14 in the near one; row 1 is above
    // both.
    expectNear(farFirst.pixelColor(side / 2, side - 2), over(green, over(red, opaque)), "overlap");
    expectNear(farFirst.pixelColor(1, side - 2), over(red, opaque), "far only");
    expectNear(farFirst.pixelColor(side - 2, side - 2), over(green, opaque), "near only");
    expectNear(farFirst.pixelColor(side / 2, 1), opaque, "no fragments");
}

TEST_F(GLSLExternalTest, SimpleModeBlendsInDrawingOrder)
{
    GLSLExternal external(true);
    external.resize(side, side);
    auto target = makeTarget(side, side);
    const std::vector<Pass> passes = frame(external, true, overlappingScene(false), target.get());
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_TRUE(passes[1].simple);
    const QImage image = raw(*target);
    const QVector4D opaque(30 / 255.0f, 60 / 255.0f, 90 / 255.0f, 1);
    const float a = 128 / 255.0f;
    // Near (green) drawn first: the far red one lands on top of it.
    expectNear(image.pixelColor(side / 2, side - 2),
               over(QVector4D(1, 0, 0, a), over(QVector4D(0, 1, 0, a), opaque)), "overlap");
    expectNear(image.pixelColor(side / 2, 1), opaque, "no fragments");
}

TEST_F(GLSLExternalTest, HiddenFragmentsAreNeitherCountedNorStored)
{
    if (!core)
        GTEST_SKIP() << "needs the GL 4.3 pipeline";
    GLSLExternal external(true);
    external.resize(side, side);
    EXPECT_EQ(bufferSize(external.stampsBuffer()), 131072);
    auto target = makeTarget(side, side);
    bool transparent = true;
    // transparent is captured by reference, so the same scene can be switched between frames.
    auto scene = [&] {
        if (GLSL::passKind() == GLSLOpaquePass)
            quad(-1, 0, -1, 1, 0.5f, QColor(0, 0, 255));
        else if (transparent)
            quad(-1, 1, -1, 1, 0.7f, QColor(255, 0, 0, 128));
    };
    frame(external, false, scene, target.get());
    // The opaque quad at 0.5 hides the left half of the red one at 0.7. The other 16 * 16 / 2 =
    // 128 pixels store one fragment of 8 bytes each, 1024 bytes; the counts take 4 bytes per
    // pixel, hidden or not.
    EXPECT_EQ(bufferSize(external.stampsBuffer()), 8 * side * side / 2);
    EXPECT_EQ(bufferSize(external.countsBuffer()), 4 * side * side);
    const QImage image = raw(*target);
    EXPECT_EQ(image.pixelColor(2, 5), QColor(0, 0, 255, 255));

    transparent = false;
    frame(external, false, scene, target.get());
    // The buffer follows the need of the latest frame, down to nothing and back up: the last frame
    // has no opaque quad, so all 256 pixels store a fragment, 2048 bytes.
    EXPECT_EQ(bufferSize(external.stampsBuffer()), 0);
    transparent = true;
    frame(external, false, [] {
        if (GLSL::passKind() == GLSLTransparentPass)
            quad(-1, 1, -1, 1, 0.7f, QColor(255, 0, 0, 128));
    }, target.get());
    EXPECT_EQ(bufferSize(external.stampsBuffer()), 8 * side * side);
}

TEST_F(GLSLExternalTest, ShrinkingKeepsTheLargerFramebufferAndPixelsLandInPlace)
{
    if (!core)
        GTEST_SKIP() << "needs the GL 4.3 pipeline";
    GLSLExternal external(true);
    EXPECT_EQ(external.size(), QSize(-1, -1));
    EXPECT_EQ(external.framebuffer(), nullptr);
    external.resize(side, side);
    external.resize(side / 2, side / 2);
    ASSERT_NE(external.framebuffer(), nullptr);
    // Shrinking does not reallocate, so the 8 by 8 frame uses part of a 16 by 16 framebuffer. The
    // pixel checks below would catch an image scaled or shifted by this: the red quad must fill
    // columns 0 to 3 and leave blue from 4 on.
    EXPECT_EQ(external.framebuffer()->size(), QSize(side, side));
    auto target = makeTarget(side / 2, side / 2);
    frame(external, false, [] {
        if (GLSL::passKind() == GLSLOpaquePass)
            quad(-1, 1, -1, 1, 0.9f, QColor(0, 0, 255));
        else
            quad(-1, 0, -1, 1, 0.5f, QColor(255, 0, 0, 255));
    }, target.get());
    const QImage image = raw(*target);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(255, 0, 0, 255));
    EXPECT_EQ(image.pixelColor(6, 6), QColor(0, 0, 255, 255));
    // Invalidating makes the next reallocation exact again.
    external.invalidate(true);
    EXPECT_EQ(external.framebuffer()->size(), QSize(side / 2, side / 2));
    EXPECT_FALSE(external.isInvalid());
}

TEST_F(GLSLExternalTest, PassesPerFrame)
{
    auto target = makeTarget(side, side);
    struct Case {
        const char *what;
        bool transparency;
        bool resized;
        bool forceSimple;
        size_t passes;
    };
    const bool oit = core != nullptr;
    // The pass counts leave out the overlay layers, which add one pass each. An external that was
    // never resized takes the two-pass path even with transparency on.
    const Case cases[] = {
        {"transparency", true, true, false, oit ? 3u : 2u},
        {"force simple", true, true, true, 2},
        {"without transparency", false, true, false, 2},
        {"never resized", true, false, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GLSLExternal external(c.transparency);
        EXPECT_EQ(external.isTransparent(), c.transparency && oit);
        if (c.resized)
            external.resize(side, side);
        Layers layers(2);
        external.setOverlayInterface(&layers);
        const std::vector<Pass> passes = frame(external, c.forceSimple, nullptr, target.get());
        ASSERT_EQ(passes.size(), c.passes + 2);
        EXPECT_EQ(passes.front().kind, GLSLOpaquePass);
        EXPECT_EQ(passes[passes.size() - 1].kind, GLSLOverlayPass);
        // Two overlay passes end the list, so the third from the end is the last transparent one.
        EXPECT_EQ(passes[passes.size() - 3].kind, GLSLTransparentPass);
        if (c.passes == 3) {
            EXPECT_EQ(passes[1].step, GLSLCountingStep);
            EXPECT_EQ(passes[2].step, GLSLStoringStep);
        } else {
            EXPECT_EQ(passes[1].step, GLSLSingleStep);
        }
        EXPECT_EQ(layers.log, (std::vector<int>{10, -11, 11, -12}));
        // The nesting level is back at the same value after each case, whichever path the frame
        // took.
        EXPECT_EQ(GLSL::state()->nesting, 1);
    }
}

TEST_F(GLSLExternalTest, OverlayPassMakesTheImageOpaque)
{
    GLSLExternal external(true);
    external.resize(side, side);
    Layers none(0);
    external.setOverlayInterface(&none);
    auto target = makeTarget(side, side);
    // Connected by hand because frame() sets an opaque clear colour, while here a clear alpha of 0
    // has to end up as 255.
    const auto connection = QObject::connect(&external, &GLSLExternal::signalDraw, [&] {
        if (GLSL::passKind() == GLSLTransparentPass)
            quad(-1, 1, -1, 1, 0.5f, QColor(200, 100, 50, 100));
    });
    f->glClearColor(0, 0, 0, 0);
    external.render(false, target.get());
    QObject::disconnect(connection);
    const QColor pixel = raw(*target).pixelColor(3, 3);
    EXPECT_EQ(pixel.alpha(), 255);
    // The quad blends over black: 200 * 100 / 255 is about 78.
    EXPECT_NEAR(pixel.red(), 200 * 100 / 255.0, 1.5);
    EXPECT_TRUE(none.log.empty());
}

TEST_F(GLSLExternalTest, FlipAndProjection)
{
    GLSLExternal external(false);
    external.resize(100, 50);
    // Pixel coordinates start at the top left, so (0, 0) maps to (-1, 1) and (100, 50) to (1, -1).
    // Flipping negates y and leaves x alone.
    EXPECT_EQ(external.projection2D().map(QVector3D(0, 0, 0)), QVector3D(-1, 1, 0));
    EXPECT_EQ(external.projection2D().map(QVector3D(100, 50, 0)), QVector3D(1, -1, 0));
    external.setFlipY(true);
    EXPECT_EQ(external.projection2D().map(QVector3D(0, 0, 0)), QVector3D(-1, -1, 0));
    QMatrix4x4 view;
    view.translate(1, 2, 3);
    EXPECT_EQ(external.flippedView(view).map(QVector3D()), QVector3D(1, -2, 3));
    view.translate(1, 0, 0);
    // The view has moved on to x = 2 and is mapped again: the result follows the matrix passed in,
    // not the earlier call.
    EXPECT_EQ(external.flippedView(view).map(QVector3D()), QVector3D(2, -2, 3));
}
