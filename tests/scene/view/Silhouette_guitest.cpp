#include "tests/scene/view/SceneViewFixture.h"

#include "scene/Silhouette.h"

#include <QOpenGLFramebufferObject>

using namespace sceneview;

namespace {

// A mask of the pass's own format with the given pass pixels covered.
QImage maskWith(int width, int height, const std::function<bool(int, int)> &covered)
{
    QImage mask(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mask.setPixel(x, y, covered(x, y) ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 255));
    return mask;
}

} // namespace

class SilhouetteTest : public SceneViewTest {};

TEST_F(SilhouetteTest, WithoutModelsTheLabelStaysAtItsStart)
{
    makeView(200, 150);
    grab();
    Silhouette *pass = view->silhouette();
    EXPECT_EQ(pass->size(), QSize(100, 75));
    for (const QVector2D direction : {QVector2D(1, 0), QVector2D(0, -1), QVector2D(3, 4)}) {
        const QVector2D start(100, 70);
        const QVector2D place = pass->findFreePlace(start, direction, QVector2D(30, 12));
        EXPECT_LE((place - start).length(), 0.7f / pass->scale() * direction.length() + 1e-4f);
    }
}

TEST_F(SilhouetteTest, ALabelInsideAModelMovesOutUntilItsBorderClears)
{
    makeView(200, 150);
    plainView();
    // x from -10 to 10: on a 200-pixel frame 66.7 units wide, columns 70 to 130.
    addBox(QVector3D(-10, -10, -1), QVector3D(10, 10, 1));
    // Hidden models do not count.
    const int hidden = addBox(QVector3D(10, -10, -1), QVector3D(30, 10, 1));
    view->scene()->modelInfo(hidden).visible = false;
    grab();
    Camera &camera = view->scene()->camera();
    QVector2D right;
    ASSERT_TRUE(camera.projectPoint(QVector3D(10, 0, 1), right));
    const QVector2D labelSize(20, 10);
    const QVector2D place = view->silhouette()->findFreePlace(QVector2D(100, 75), QVector2D(1, 0), labelSize);
    EXPECT_NEAR(place.y(), 75, 1e-4);
    // The left border is clear of the model's edge, by less than a few pass pixels.
    const float border = place.x() - labelSize.x() / 2;
    EXPECT_GE(border, right.x() - 2.0f);
    EXPECT_LE(border, right.x() + 6.0f);

    // The mask is read again after the next render.
    view->scene()->modelInfo(0).visible = false;
    grab();
    const QVector2D free = view->silhouette()->findFreePlace(QVector2D(100, 75), QVector2D(1, 0), labelSize);
    EXPECT_LE((free - QVector2D(100, 75)).length(), 1.4f);
}

TEST_F(SilhouetteTest, SmallLabelsAndProbesOutsideTheMask)
{
    // Row 11 covered, the label centred on row 10.
    const QImage row = maskWith(60, 20, [](int, int y) { return y == 11; });
    const QVector2D start(0, 20);  // frame pixels, scale 0.5: pass row 10
    // Under 2 pass pixels only the centre is tested: free from the start.
    const QVector2D small = Silhouette::searchFreePlace(row, 0.5f, 60, start, QVector2D(1, 0), QVector2D(3, 3));
    EXPECT_LE((small - start).length(), 1.4f);
    // 3 pass pixels high, the border reaches row 11 and the label walks off the mask's end.
    const QVector2D tall = Silhouette::searchFreePlace(row, 0.5f, 60, start, QVector2D(1, 0), QVector2D(6, 6));
    EXPECT_GT(tall.x(), 2 * 55.0f);

    // Everything covered: probes beyond the left edge are free, inside they are not.
    const QImage full = maskWith(50, 50, [](int, int) { return true; });
    const QVector2D edge(0, 50);
    const QVector2D out = Silhouette::searchFreePlace(full, 0.5f, 50, edge, QVector2D(-1, 0), QVector2D(4, 4));
    EXPECT_LE((out - edge).length(), 1.4f + 2 * 2.0f);
    const QVector2D in = Silhouette::searchFreePlace(full, 0.5f, 50, edge, QVector2D(1, 0), QVector2D(4, 4));
    EXPECT_GT(in.x(), 2 * 48.0f);
}

TEST_F(SilhouetteTest, AResizeToTheSameSizeKeepsTheFramebuffer)
{
    makeView(200, 150);
    grab();
    Silhouette *pass = view->silhouette();
    QOpenGLFramebufferObject *before = pass->framebuffer();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->size(), QSize(100, 75));
    view->makeCurrent();
    pass->resize(200, 150);
    EXPECT_EQ(pass->framebuffer(), before);
    // Truncated to the same pass size.
    pass->resize(201, 151);
    EXPECT_EQ(pass->framebuffer(), before);
    pass->resize(240, 150);
    EXPECT_EQ(pass->size(), QSize(120, 75));
    ASSERT_NE(pass->framebuffer(), nullptr);
    EXPECT_EQ(pass->framebuffer()->size(), QSize(120, 75));
    view->doneCurrent();
}
