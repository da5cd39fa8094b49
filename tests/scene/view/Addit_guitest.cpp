/*
 * Grabs the screen at fixed view sizes and measures, from the pixels alone, the logo in the top
 * right corner and the figure in the top left. This relies on a white background and a model kept
 * small in the middle, so that whatever is drawn in a corner region belongs to that corner's
 * picture. The figure is also read from its own framebuffer, which gives the shape to expect on
 * screen. A requested image goes through the same measurements, but must show neither picture.
 */
#include "tests/scene/view/SceneViewFixture.h"

#include "scene/Human.h"
#include "scene/tools/Addit.h"

#include <QOpenGLFramebufferObject>

using namespace sceneview;

namespace {

// Slightly tinted white still counts as background: 251 in all three channels passes, while 250 in
// one of them counts as drawn.
bool isBackground(const QColor &c)
{
    return c.red() > 250 && c.green() > 250 && c.blue() > 250;
}

// The box of the pixels in the region that differ from the white background.
QRect drawnBox(const QImage &image, const QRect &region)
{
    // Starts out null, and uniting a null rectangle with a pixel gives just that pixel. If nothing
    // was drawn it stays null, which callers see as isEmpty.
    QRect box;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (!isBackground(image.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The image is null until the callback comes, so a request that was never served fails the size
// check.
class ImageSink : public DrawToImageRequestListener {
public:
    void onImageDrawn(const QImage &drawn) override { image = drawn; }
    QImage image;
};

} // namespace

class AdditTest : public SceneViewTest {
protected:
    void SetUp() override
    {
        SceneViewTest::SetUp();
        if (HasFatalFailure())
            return;
    }

    // A small model in the middle, away from the corners, so that the figure shows.
    void addModel()
    {
        addBox(QVector3D(-2, -2, -2), QVector3D(2, 2, 2), QColor(200, 0, 0));
        // Keeps the model small on screen whatever the view's size.
        view->scene()->camera().setPosition(QVector3D(0, 0, 50));
    }

    QImage figureImage()
    {
        // Reading a framebuffer back needs the view's OpenGL context to be current.
        view->makeCurrent();
        const QImage image = view->human()->framebuffer()->toImage();
        view->doneCurrent();
        return image;
    }

    QRect logoBox(const QImage &image)
    {
        // For a 1000 by 600 view this is columns 500 to 999 and rows 0 to 199, which leaves out
        // the model around (500, 300).
        return drawnBox(image, QRect(image.width() / 2, 0, image.width() / 2, image.height() / 3));
    }
    QRect figureBox(const QImage &image) { return drawnBox(image, QRect(0, 0, image.width() / 4, image.height() / 3)); }

    // The figure's own frame scaled into the corner at (10, 10).
    void expectFigure(const QImage &screen, float scale)
    {
        QRect own;
        const QImage figure = figureImage();
        for (int y = 0; y < figure.height(); ++y)
            for (int x = 0; x < figure.width(); ++x)
                if (qAlpha(figure.pixel(x, y)) > 0)
                    own |= QRect(x, y, 1, 1);
        ASSERT_FALSE(own.isEmpty());
        const QRect shown = figureBox(screen);
        EXPECT_NEAR(shown.left(), 10 + own.left() * scale, 2) << scale;
        EXPECT_NEAR(shown.top(), 10 + own.top() * scale, 2) << scale;
        // QRect::right is the last column inside the box, so its far edge is one further: at scale
        // 0.75 a last column of 99 ends at 10 + 100 * 0.75 = 85. The same holds for bottom.
        EXPECT_NEAR(shown.right(), 10 + (own.right() + 1) * scale, 2) << scale;
        EXPECT_NEAR(shown.bottom(), 10 + (own.bottom() + 1) * scale, 2) << scale;
    }
};

TEST_F(AdditTest, InA1000By600FrameBothPicturesAre75High)
{
    makeView(1000, 600);
    plainView();
    addModel();
    auto *addit = dynamic_cast<Addit *>(view->toolById(8));
    ASSERT_NE(addit, nullptr);
    EXPECT_FALSE(addit->isActive());
    // At a full height of 100, the 75 expected below means a scale of 0.75, which the width has to
    // share.
    ASSERT_EQ(addit->logoSize().y(), 100.0f);
    const QImage screen = grab();

    const QRect logo = logoBox(screen);
    EXPECT_EQ(logo.top(), 10);
    EXPECT_EQ(logo.height(), 75);
    // With a last logo column of 989, 1000 - 1 - 989 leaves a margin of 10.
    EXPECT_EQ(screen.width() - 1 - logo.right(), 10);
    EXPECT_NEAR(logo.width(), addit->logoSize().x() * 0.75f, 1);

    // The figure at (10, 10), scaled by 0.75, upright: every pixel of its own frame shows at its
    // place in the corner.
    const QImage figure = figureImage();
    ASSERT_EQ(figure.size(), QSize(100, 100));
    int agree = 0, probes = 0;
    for (int y = 0; y < 100; y += 2)
        for (int x = 0; x < 100; x += 2) {
            const bool covered = qAlpha(figure.pixel(x, y)) == 255;
            const bool empty = qAlpha(figure.pixel(x, y)) == 0;
            // Half-transparent pixels blend with the white behind them and could count as either,
            // so they are left out.
            if (!covered && !empty)
                continue;
            ++probes;
            // Maps the pixel's centre, as (x + 0.5) * 0.75 is x * 0.75 + 0.375: x = 40 gives
            // 30.375 and so screen column 40.
            const QColor shown = screen.pixelColor(10 + int(x * 0.75f + 0.375f), 10 + int(y * 0.75f + 0.375f));
            agree += covered != isBackground(shown);
        }
    // Of the 2500 pixels sampled enough must be clear cases, or the share below would prove
    // little. That share leaves 5 percent for outlines softened by scaling.
    ASSERT_GT(probes, 1000);
    EXPECT_GT(agree, probes * 95 / 100);
    expectFigure(screen, 0.75f);
}

TEST_F(AdditTest, FiftyHighUpTo400AndTheFullHundredAbove800)
{
    for (const int height : {300, 900}) {
        makeView(1000, height);
        plainView();
        addModel();
        const QImage screen = grab();
        const int expected = height == 300 ? 50 : 100;
        const QRect logo = logoBox(screen);
        EXPECT_EQ(logo.height(), expected) << height;
        EXPECT_EQ(logo.top(), 10) << height;
        EXPECT_EQ(screen.width() - 1 - logo.right(), 10) << height;
        // Drawn 50 high, a picture with a full height of 100 has the scale 0.5.
        expectFigure(screen, expected / 100.0f);
        view.reset();
    }
}

TEST_F(AdditTest, ARequestedImageHasNeitherAndWithoutModelsOnlyTheLogoShows)
{
    makeView(1000, 600);
    plainView();
    const QImage empty = grab();
    // Without a model the figure is absent, while the logo keeps its usual height.
    EXPECT_TRUE(figureBox(empty).isEmpty());
    EXPECT_EQ(logoBox(empty).height(), 75);

    addModel();
    ImageSink sink;
    // The request is served during the grab that follows, so the sink has to live until then.
    view->requestDrawToImage(&sink, QSize(1000, 600));
    const QImage screen = grab();
    ASSERT_EQ(sink.image.size(), QSize(1000, 600));
    EXPECT_TRUE(logoBox(sink.image).isEmpty());
    EXPECT_TRUE(figureBox(sink.image).isEmpty());
    // The model is there, the screen frame still has both.
    EXPECT_EQ(sink.image.pixelColor(500, 300), QColor(200, 0, 0));
    EXPECT_FALSE(logoBox(screen).isEmpty());
    EXPECT_FALSE(figureBox(screen).isEmpty());
}
