/*
 * Shows real widgets and checks how often drawScene runs for one frame and what ends up in the
 * framebuffer. Initialisation and shutdown belong to the suite here, since these tests do not use
 * the GL fixture. One widget keeps its external at the framebuffer's size and draws by pass kind;
 * the other leaves its external alone. At pipeline level 3 the overlapping transparent quads must
 * blend the same in either drawing order.
 */
#include "gl/GLSLCDSInterface.h"
#include "gl/GLSLExternal.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLState.h"
#include "gl/OpenGLSLWidget.h"
#include "gl/matrix/GLSLMatrixStack.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// An overlay without layers, so the compared colours come from drawScene.
class NoLayers : public GLSLCDSInterface {
public:
    void beginLayer(int) override {}
    void endLayer(int) override {}
    int layerCount() override { return 0; }
    int layerAt(int) override { return -1; }
};

// Resizes its external in the paint handler, as the scene widget does, and draws an opaque
// quad behind two overlapping transparent ones.
class SceneWidget : public OpenGLSLWidget {
public:
    int draws = 0;
    bool farFirst = true;

protected:
    void paintGL() override
    {
        // The framebuffer is measured in device pixels, so the widget's size is scaled before it
        // is compared with the external's.
        const QSize pixels = size() * devicePixelRatioF();
        if (external()->size() != pixels || external()->isInvalid())
            external()->resize(pixels.width(), pixels.height());
        // The clear colour has alpha 0, so an opaque result cannot come from clearing.
        glClearColor(0, 0, 0, 0);
        OpenGLSLWidget::paintGL();
    }
    void drawScene() override
    {
        // Counted before the pass is looked at, so draws gives the number of passes and not of
        // quads.
        ++draws;
        auto quad = [](float x0, float x1, float z, const QColor &color) {
            GLSL::drawQuad(QVector3D(x0, -1, z), QVector3D(x1, -1, z), QVector3D(x1, 1, z), QVector3D(x0, 1, z),
                           GLSL::withDiffuse(GLSL::material3D, color));
        };
        if (GLSL::passKind() == GLSLOpaquePass) {
            // The matrices are identities, so a larger z is farther: opaque at 0.9, red at 0.7,
            // blue at 0.3. Red and blue overlap for x from -0.5 to 0.5.
            quad(-1, 1, 0.9f, QColor(40, 80, 120));
        } else if (GLSL::passKind() == GLSLTransparentPass) {
            if (farFirst)
                quad(-1, 0.5f, 0.7f, QColor(255, 0, 0, 128));
            quad(-0.5f, 1, 0.3f, QColor(0, 0, 255, 128));
            if (!farFirst)
                quad(-1, 0.5f, 0.7f, QColor(255, 0, 0, 128));
        }
    }
};

class PlainWidget : public OpenGLSLWidget {
public:
    int draws = 0;

protected:
    void drawScene() override { ++draws; }
};

class OpenGLSLWidgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(GLSL::initialize().code, 0); }
    static void TearDownTestSuite() { GLSL::shutdown(); }
    // The matrix stacks are shared, and the quads are given directly in clip space, so leftovers
    // of another test would move them.
    void SetUp() override { GLSL::resetMatrixStacks(); }
};

// Goes to 0..1 and back rounding down, not to the nearest value, as a packed colour does; 255
// stays 255.
int packed(int channel)
{
    return int(std::floor(channel / 255.0f * 255));
}

} // namespace

TEST_F(OpenGLSLWidgetTest, SceneWidgetResolvesTransparencyInItsFramebuffer)
{
    SceneWidget widget;
    NoLayers layers;
    widget.external()->setOverlayInterface(&layers);
    widget.resize(40, 20);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Showing the widget has already painted it, so the count starts again for the grab alone.
    widget.draws = 0;
    const QImage farFirst = widget.grabFramebuffer();
    const bool oit = GLSL::pipelineLevel() == 3;
    EXPECT_EQ(widget.draws, oit ? 3 : 2);
    widget.farFirst = false;
    const QImage nearFirst = widget.grabFramebuffer();
    ASSERT_EQ(farFirst.size(), widget.size() * widget.devicePixelRatioF());
    // Below level 3 the result may depend on drawing order, so the colours are not compared.
    if (!oit)
        return;
    EXPECT_EQ(farFirst, nearFirst);
    // Middle column: blue over red over the opaque colour, alpha made opaque by the overlay pass.
    const float a = 128 / 255.0f;
    // One blending step, applied from the inside out: red over the opaque colour, then blue over
    // that. The middle pixel comes to about (74, 20, 158).
    auto over = [a](float c, float sum) { return c * a + sum * (1 - a); };
    const QColor middle = farFirst.pixelColor(farFirst.width() / 2, farFirst.height() / 2);
    EXPECT_NEAR(middle.red(), 255 * over(0, over(packed(255) / 255.0f, 40 / 255.0f)), 1.0);
    EXPECT_NEAR(middle.green(), 255 * over(0, over(0, 80 / 255.0f)), 1.0);
    EXPECT_NEAR(middle.blue(), 255 * over(1, over(0, 120 / 255.0f)), 1.0);
    EXPECT_EQ(middle.alpha(), 255);
}

TEST_F(OpenGLSLWidgetTest, PlainWidgetNeverResizedDrawsEveryPassInSimpleMode)
{
    PlainWidget widget;
    widget.resize(20, 20);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.draws = 0;
    widget.grabFramebuffer();
    EXPECT_EQ(widget.draws, 2);
    // Nobody gave this external a size, and the two passes above ran all the same.
    EXPECT_EQ(widget.external()->size(), QSize(-1, -1));
    EXPECT_EQ(widget.external()->parent(), &widget);
}
