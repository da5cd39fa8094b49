// The 3-D cell's camera in the main window after changes of series and project with "VR" on,
// driven through the window system: the mesh after a run of opens, the scene's view after a
// series change (its size, rulers on the surface the user sees, their labels), panning the
// volume rendering and dragging the clipping box. Screenshots are kept in "camera-screenshots"
// beside the test program.

#include "tests/app/window/MainWindowTestSupport.h"

#include "tests/app/ThinCtProject.h"

#include "app/sample/SampleProjectWriter.h"
#include "foundation/Matrix4x4d.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/tools/Ruler.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeRenderView.h"
#include "volumeview/panel/VoxelRenderPanel.h"
#include "volumeview/tools/ClippingBoxPaintTool.h"
#include "volumeview/tools/ClippingBoxView.h"

#include <QDir>
#include <QTemporaryDir>

#include <cmath>

using windowtest::MainWindowFixture;
using windowtest::rulerLabelPixels;

namespace {

// The sample's mesh colour (208, 90, 70), lit: clearly red.
bool isMesh(const QColor &c) { return c.red() > c.green() + 50 && c.red() > c.blue() + 50; }
bool isLit(const QColor &c) { return c.red() + c.green() + c.blue() > 120; }

// The bounding box and count of the pixels of region that pass the test.
template <typename Test> QRect boxOf(const QImage &image, const QRect &region, Test test, int *count = nullptr)
{
    QRect box;
    int n = 0;
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y))) {
                box |= QRect(x, y, 1, 1);
                ++n;
            }
    if (count)
        *count = n;
    return box;
}

double boxVolume(const Matrix4x4d &box)
{
    const Vector3d x = box.mapVector(Vector3d(1, 0, 0));
    const Vector3d y = box.mapVector(Vector3d(0, 1, 0));
    const Vector3d z = box.mapVector(Vector3d(0, 0, 1));
    return std::fabs(dot(x, cross(y, z)));
}

class MainWindowCameraTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        render = window->render();
        panel = window->voxelPanel();
        apptest::useSmallGrid(sample);
        ASSERT_TRUE(sample.write(dir.filePath(QStringLiteral("sample"))));
    }

    QString samplePath() const { return dir.filePath(QStringLiteral("sample/project.xml")); }
    QString sampleUid(int series) const { return sample.phantoms.at(series).seriesUid; }

    void writeCt() { ASSERT_TRUE(apptest::writeThinCtProject(dir.filePath(QStringLiteral("ct")), ct)); }
    QString ctPath() const { return dir.filePath(QStringLiteral("ct/project.xml")); }

    void open(const QString &path, const QString &uid)
    {
        ASSERT_TRUE(openThroughDialog(path)) << qPrintable(path);
        ASSERT_TRUE(waitForSeries(uid)) << qPrintable(path);
    }

    void switchVR(bool on)
    {
        clickAction(MainWindow::ActionVR);
        ASSERT_EQ(window->action(MainWindow::ActionVR)->isChecked(), on);
        settle(on ? static_cast<QWidget *>(panel->renderView3D()) : render);
    }

    // The scene's frame with the pointer off the models.
    QImage sceneFrame()
    {
        hover(QPoint(render->width() - 10, render->height() - 10));
        QTest::qWait(100);
        return render->grabFramebuffer();
    }
    // The mesh's box in the scene's frame, clear of the corner overlays.
    QRect meshBox(const QImage &image, int *count = nullptr) const
    {
        return boxOf(image, image.rect().adjusted(0, 60, 0, -40), isMesh, count);
    }

    static QImage volumeFrame(VolumeRenderView *view)
    {
        view->requestRender();
        QTest::qWait(50);
        return view->grab().toImage();
    }
    // The rendered volume's box in the 3-D view, clear of the corner texts.
    static QRect volumeBox(const QImage &image)
    {
        return boxOf(image, image.rect().adjusted(0, 70, 0, -50), isLit);
    }

    void shot(const QImage &image, const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/camera-screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    // The distance of a scene point from the eye along the line of sight.
    float eyeDepth(const QVector3D &scenePoint)
    {
        Scene *scene = render->scene();
        return -(scene->camera().modelViewMatrix() * scene->transform().matrix()).map(scenePoint).z();
    }

    // A linear ruler from a to b (scene view pixels), with the ruler action on the way in.
    void measure(Ruler *ruler, const QPoint &a, const QPoint &b)
    {
        clickAction(MainWindow::ActionRuler);
        ASSERT_TRUE(ruler->isActive());
        hover(a);
        click(render, a);
        hover(b);
        click(render, b);
        clickAction(MainWindow::ActionRuler);
        ASSERT_FALSE(ruler->isActive());
    }

    QPoint centroidOnScreen(const QList<QVector3D> &way)
    {
        QVector3D sum;
        for (const QVector3D &p : way)
            sum += p;
        return screenOf(sum / float(way.size()));
    }

    Render *render = nullptr;
    VoxelRenderPanel *panel = nullptr;
    SampleProjectWriter sample;
    SampleProjectWriter ct;
    QTemporaryDir dir;
};

} // namespace

TEST_F(MainWindowCameraTest, AfterARunOfOpensWithVRTheReopenedSampleShowsItsMesh)
{
    ASSERT_NO_FATAL_FAILURE(writeCt());
    ASSERT_NO_FATAL_FAILURE(open(ctPath(), ct.phantoms.at(0).seriesUid));
    EXPECT_EQ(render->scene()->count(), 0);
    ASSERT_NO_FATAL_FAILURE(switchVR(true));
    ASSERT_NO_FATAL_FAILURE(open(samplePath(), sampleUid(0)));
    ASSERT_NO_FATAL_FAILURE(open(ctPath(), ct.phantoms.at(0).seriesUid));
    ASSERT_NO_FATAL_FAILURE(open(samplePath(), sampleUid(0)));
    // The volume view follows each project's scene: the sample's volume fills the view as its
    // mesh does.
    const QImage vr = volumeFrame(panel->renderView3D());
    shot(vr, QStringLiteral("run-vr"));
    EXPECT_GT(volumeBox(vr).height(), panel->renderView3D()->height() / 2);
    ASSERT_NO_FATAL_FAILURE(switchVR(false));
    ASSERT_NO_FATAL_FAILURE(open(samplePath(), sampleUid(0)));
    ASSERT_EQ(render->scene()->count(), 1);
    settle(render);

    const QImage image = sceneFrame();
    shot(image, QStringLiteral("run-reopened"));
    int pixels = 0;
    const QRect box = meshBox(image, &pixels);
    EXPECT_GT(pixels, 5000);
    // The whole mesh, as a fresh open shows it: fitted to most of the view's height.
    EXPECT_GT(box.height(), render->height() / 2);
    EXPECT_LT(box.height(), render->height());
}

TEST_F(MainWindowCameraTest, ASeriesChangeWithVRKeepsTheViewAndRulersLieOnTheVisibleFrontWithTheirLabels)
{
    ASSERT_NO_FATAL_FAILURE(open(samplePath(), sampleUid(0)));
    ASSERT_EQ(render->scene()->count(), 1);
    // The views keep the size the series list leaves them.
    showSeriesList();
    settle(render);
    auto *ruler = dynamic_cast<Ruler *>(render->toolById(2));
    ASSERT_NE(ruler, nullptr);
    const QImage before = sceneFrame();
    const QRect mesh = meshBox(before);
    ASSERT_GT(mesh.height(), 100);
    const QPoint c = mesh.center();
    ASSERT_NO_FATAL_FAILURE(measure(ruler, c + QPoint(-mesh.width() / 5, -mesh.height() / 4),
                                    c + QPoint(mesh.width() / 6, mesh.height() / 4)));
    ASSERT_EQ(ruler->ways().size(), 1);

    ASSERT_NO_FATAL_FAILURE(switchVR(true));
    VolumeRenderView *view = panel->renderView3D();
    const QRect shown = volumeBox(volumeFrame(view));
    ASSERT_NO_FATAL_FAILURE(chooseSeries(1, sampleUid(1)));
    ASSERT_NO_FATAL_FAILURE(chooseSeries(0, sampleUid(0)));
    // The same series comes back as the user left it, not refitted.
    const QImage again = volumeFrame(view);
    shot(again, QStringLiteral("series-vr"));
    const QRect kept = volumeBox(again);
    EXPECT_NEAR(kept.height(), shown.height(), 0.05 * shown.height());
    EXPECT_NEAR(kept.center().x(), shown.center().x(), 6);
    ASSERT_NO_FATAL_FAILURE(switchVR(false));

    const QImage after = sceneFrame();
    shot(after, QStringLiteral("series-scene"));
    const QRect back = meshBox(after);
    EXPECT_NEAR(back.height(), mesh.height(), 0.05 * mesh.height());
    EXPECT_NEAR(back.width(), mesh.width(), 0.05 * mesh.width());
    EXPECT_LE((back.center() - mesh.center()).manhattanLength(), 8);
    EXPECT_GT(rulerLabelPixels(after, centroidOnScreen(ruler->ways().at(0))), 10);

    // A new ruler on what the user sees: both points nearer the eye than the mesh's centre.
    const QPoint d = back.center();
    ASSERT_NO_FATAL_FAILURE(measure(ruler, d + QPoint(mesh.width() / 5, -mesh.height() / 5),
                                    d + QPoint(-mesh.width() / 6, mesh.height() / 5)));
    ASSERT_EQ(ruler->ways().size(), 2);
    Scene *scene = render->scene();
    const float centreDepth = eyeDepth((scene->boundsMin() + scene->boundsMax()) / 2);
    for (const QVector3D &p : ruler->ways().at(1))
        EXPECT_LT(eyeDepth(p), centreDepth - 5.0f) << p.x() << " " << p.y() << " " << p.z();
    const QImage measured = sceneFrame();
    shot(measured, QStringLiteral("series-ruler"));
    EXPECT_GT(rulerLabelPixels(measured, centroidOnScreen(ruler->ways().at(1))), 10);
}

TEST_F(MainWindowCameraTest, PanInTheVolumeRenderingFollowsThePointer)
{
    ASSERT_NO_FATAL_FAILURE(open(samplePath(), sampleUid(0)));
    ASSERT_NO_FATAL_FAILURE(switchVR(true));
    VolumeRenderView *view = panel->renderView3D();
    clickAction(MainWindow::ActionPan);
    ASSERT_TRUE(window->action(MainWindow::ActionPan)->isChecked());
    ASSERT_GT(volumeBox(volumeFrame(view)).width(), 50);
    // The volume's left edge in the middle rows and its top edge in the middle columns, clear
    // of the corner texts, stay in sight for these drags.
    const auto edges = [](const QImage &image) {
        const int w = image.width(), h = image.height();
        return QPoint(boxOf(image, QRect(0, h * 3 / 10, w, h * 4 / 10), isLit).left(),
                      boxOf(image, QRect(w * 3 / 10, 0, w * 4 / 10, h), isLit).top());
    };
    QPoint last = edges(volumeFrame(view));
    for (const QPoint &offset : {QPoint(150, 0), QPoint(0, 60), QPoint(-100, 0), QPoint(0, -40)}) {
        drag(view, view->rect().center(), offset);
        QTest::qWait(100);
        const QImage image = volumeFrame(view);
        shot(image, QStringLiteral("pan-%1-%2").arg(offset.x()).arg(offset.y()));
        const QPoint now = edges(image);
        const QPoint moved = now - last;
        const double tolerance = 0.1 * offset.manhattanLength() + 2;
        EXPECT_NEAR(moved.x(), offset.x(), tolerance) << offset.x() << " " << offset.y();
        EXPECT_NEAR(moved.y(), offset.y(), tolerance) << offset.x() << " " << offset.y();
        last = now;
    }
}

TEST_F(MainWindowCameraTest, ASidewaysDragOverTheClippingBoxFaceSeenHeadOnLeavesTheBox)
{
    ASSERT_NO_FATAL_FAILURE(open(samplePath(), sampleUid(0)));
    ASSERT_NO_FATAL_FAILURE(switchVR(true));
    VolumeRenderView *view = panel->renderView3D();
    auto *box = static_cast<ClippingBoxView *>(view);
    clickAction(MainWindow::ActionClipbox);
    ASSERT_TRUE(window->action(MainWindow::ActionClipbox)->isChecked());
    const QImage before = volumeFrame(view);
    ASSERT_TRUE(box->isEnabled());
    auto *paintTool = qobject_cast<ClippingBoxPaintTool *>(view->findPaintTool(ClippingBoxPaintTool::id));
    ASSERT_NE(paintTool, nullptr);
    const double volume = boxVolume(box->boxMatrix());
    int litBefore = 0;
    boxOf(before, before.rect(), isLit, &litBefore);

    // The front face, off its centre, where perspective gives its normal a short screen length.
    QWidget *top = view->window();
    const QPoint at = view->rect().center() + QPoint(70, 50);
    QTest::mouseMove(top->windowHandle(), view->mapTo(top, at));
    const int face = paintTool->hoveredFace();
    ASSERT_GE(face, 0);
    Matrix4x4d eye;
    ASSERT_TRUE(view->layerViewMatrix(eye, 0));
    const Vector3d normal = eye.mapVector(box->boxMatrix().mapVector(Vector3d(ClippingBoxCube::faceNormals[face][0],
                                                                              ClippingBoxCube::faceNormals[face][1],
                                                                              ClippingBoxCube::faceNormals[face][2])))
                                .normalized();
    ASSERT_GT(std::fabs(normal.z), 0.9) << "face " << face;

    for (const QPoint &sideways : {QPoint(70, 0), QPoint(-70, 0), QPoint(0, 70)}) {
        drag(view, at, sideways);
        EXPECT_NEAR(boxVolume(box->boxMatrix()), volume, 1e-6 * volume) << sideways.x() << " " << sideways.y();
    }
    const QImage after = volumeFrame(view);
    shot(after, QStringLiteral("clipbox-after"));
    int litAfter = 0;
    boxOf(after, after.rect(), isLit, &litAfter);
    EXPECT_GT(litAfter, litBefore * 9 / 10);
}
