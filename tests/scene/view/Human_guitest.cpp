#include "tests/scene/view/SceneViewFixture.h"

#include "gl/GLSLSpace.h"
#include "scene/Human.h"

#include <QOpenGLFramebufferObject>

using namespace sceneview;

namespace {

// The figure's coverage: its pixels are opaque, the rest transparent.
struct Coverage {
    explicit Coverage(const QImage &image) : image(image)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (covered(x, y)) {
                    box |= QRect(x, y, 1, 1);
                    ++count;
                }
    }
    bool covered(int x, int y) const { return qAlpha(image.pixel(x, y)) > 0; }
    // Rightmost covered column of a row, -1 when the row is empty.
    int rightmost(int y) const
    {
        for (int x = image.width() - 1; x >= 0; --x)
            if (covered(x, y))
                return x;
        return -1;
    }
    // Row at a fraction of the covered height from the top.
    int row(double fraction) const { return box.top() + int(fraction * (box.height() - 1)); }

    QImage image;
    QRect box;
    int count = 0;
};

} // namespace

class HumanTest : public SceneViewTest {
protected:
    Coverage figure()
    {
        grab();
        view->makeCurrent();
        const QImage image = view->human()->framebuffer()->toImage();
        view->doneCurrent();
        EXPECT_EQ(image.size(), QSize(100, 100));
        return Coverage(image);
    }
};

TEST_F(HumanTest, AnEmptySceneLeavesTheFigureTransparent)
{
    makeView();
    EXPECT_TRUE(view->human()->hasFigure());
    EXPECT_EQ(view->human()->size(), QSize(100, 100));
    EXPECT_EQ(figure().count, 0);
}

TEST_F(HumanTest, TheFrontViewStandsTheFigureUpFacingTheViewer)
{
    makeView();
    addBox(QVector3D(0, 0, 0), QVector3D(10, 20, 40));
    view->scene()->fitView();
    const Coverage front = figure();
    ASSERT_GT(front.count, 200);
    EXPECT_GT(front.box.height(), 2 * front.box.width());
    const int centre = front.box.left() + front.box.width() / 2;
    // Head on top, legs apart below.
    EXPECT_TRUE(front.covered(centre, front.row(0.05)));
    EXPECT_FALSE(front.covered(centre, front.row(0.85)));
    EXPECT_TRUE(front.covered(centre - 4, front.row(0.85)) || front.covered(centre - 5, front.row(0.85)));
    EXPECT_TRUE(front.covered(centre + 4, front.row(0.85)) || front.covered(centre + 5, front.row(0.85)));
    // Narrow at the neck, wide at the arms.
    auto width = [&](double fraction) {
        int n = 0;
        for (int x = 0; x < 100; ++x)
            n += front.covered(x, front.row(fraction));
        return n;
    };
    EXPECT_GT(width(0.35), 2 * width(0.12));
    // Upright between the rows: symmetric about the centre.
    EXPECT_NEAR(front.box.left() + front.box.right(), 2 * centre, 2);

    // A quarter turn about y turns the figure alike: seen from its side, with the feet pointing
    // where its front now faces (to the right).
    ModelTransform &transform = view->scene()->transform();
    transform.setRotation(QQuaternion::fromAxisAndAngle(0, 1, 0, 90) * transform.rotation());
    const Coverage side = figure();
    EXPECT_NEAR(side.box.height(), front.box.height(), 2);
    EXPECT_LT(side.box.width(), front.box.width());
    EXPECT_GT(side.rightmost(side.row(0.98)), side.rightmost(side.row(0.75)) + 4);
    EXPECT_TRUE(side.covered(side.box.left() + side.box.width() / 3, side.row(0.05)));
}

TEST_F(HumanTest, ClipPlanesDoNotCutTheFigure)
{
    makeView();
    addBox(QVector3D(0, 0, 0), QVector3D(10, 20, 40));
    view->scene()->fitView();
    const Coverage plain = figure();
    // Planes that reject every point, enabled around the whole frame.
    GLSL::pushClipPlanes(true);
    for (int i = 0; i < 6; ++i)
        GLSL::setClipPlane(i, QVector4D(0, 0, 0, -1));
    const Coverage clipped = figure();
    GLSL::popClipPlanes();
    EXPECT_EQ(clipped.count, plain.count);
    EXPECT_EQ(clipped.box, plain.box);
}
