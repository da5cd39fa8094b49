// The scene's meshes inside the volume rendering of the panel's 3-D view, on real GL contexts.
// Screenshots are kept in "mesh-paint-screenshots" beside the test program.

#include "tests/support/MeshTestShapes.h"
#include "tests/volumeview/PanelTestSupport.h"
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "engine/VolumeEngine.h"
#include "gl/GLSLState.h"
#include "project/records/ProjectStructure.h"
#include "scene/Model3D.h"
#include "volumeview/panel/MeshPaintTool.h"

#include <QDir>
#include <QTest>

using namespace zxtest;

namespace {

class MeshPaint : public PanelFixture {
protected:
    static void SetUpTestSuite() { s_gl = GLSL::initialize(); }
    static void TearDownTestSuite() { GLSL::shutdown(); }

    void SetUp() override
    {
        ASSERT_EQ(s_gl.code, 0) << qPrintable(s_gl.message);
        PanelFixture::SetUp();
    }

    VolumeRenderView *view3D() const { return panel->renderView3D(); }
    MeshPaintTool *meshTool() const
    {
        return qobject_cast<MeshPaintTool *>(view3D()->findPaintTool(MeshPaintTool::id()));
    }

    // Series A in the 3-D view.
    void showVolume()
    {
        ASSERT_TRUE(data.add(uidA, 0));
        ASSERT_TRUE(showSeries(uidA));
        panel->setCurrentGroup(1);
        panel->setWindowLevel(WindowLevel(-400, 200, 0));
        panel->view3D()->resize(240, 240);
        panel->view3D()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->view3D()));
    }

    // A box of the colour between two patient-space corners; its index.
    int addBox(const QVector3D &lo, const QVector3D &hi, const QColor &color, bool insideOut = false)
    {
        // Faceted: every triangle has corners of its own, so that each face's normal is its own.
        // The scene's meshes wind clockwise seen from outside, the support box the other way.
        const MeshData shared = boxMesh(lo, hi);
        MeshData mesh;
        for (int i = 0; i + 2 < shared.indices.size(); i += 3)
            for (int corner : {0, insideOut ? 1 : 2, insideOut ? 2 : 1}) {
                mesh.indices << unsigned(mesh.positions.size());
                mesh.positions << shared.positions[int(shared.indices[i + corner])];
            }
        ProjectStructure structure;
        structure.name = QStringLiteral("Box");
        structure.color = color;
        structure.alpha = color.alpha();
        GLSL::makeCurrent();
        scene->addModel(mesh, qMakePair(QStringLiteral("box"), structure), uidA, QMatrix4x4());
        GLSL::doneCurrent();
        return scene->count() - 1;
    }

    QImage frame()
    {
        view3D()->requestRender();
        return view3D()->grab().toImage();
    }

    void shot(const QImage &image, const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/mesh-paint-screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    static inline GLSLResult s_gl;
};

// Lit, in the box's own hue: green well above red and blue, which a blend with the white
// volume would raise.
bool isBoxGreen(QRgb c) { return qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 60; }
// Any face of the box, the dim ones too; the volume's greys and the black background are not.
bool isBoxFace(QRgb c) { return qGreen(c) > qRed(c) + 15 && qGreen(c) > qBlue(c) + 15; }

QRect regionOf(const QImage &image, bool (*test)(QRgb))
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

QPointF centroidOf(const QImage &image, bool (*test)(QRgb))
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(image.pixel(x, y))) {
                sx += x;
                sy += y;
                ++n;
            }
    return n ? QPointF(sx / n, sy / n) : QPointF(qQNaN(), qQNaN());
}

int meanGreen(const QImage &image, const QRect &rect)
{
    int sum = 0, n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (isBoxFace(image.pixel(x, y))) {
                sum += qGreen(image.pixel(x, y));
                ++n;
            }
    return n ? sum / n : 0;
}

// The bright slab of series A spans x 0 to 23 and z -11 to -6; these boxes stick out of the volume
// on both sides along y, the default camera's viewing axis, so that their near faces lie in
// front of the voxels.
const QVector3D slabBoxLo(8, -6, -10), slabBoxHi(16, 30, -7);

TEST_F(MeshPaint, AVisibleModelIsDrawnOpaqueInFrontOfTheVolumeAndHiddenItGoes)
{
    ASSERT_NO_FATAL_FAILURE(showVolume());
    ASSERT_NE(meshTool(), nullptr);
    EXPECT_EQ(meshTool()->volumeModels(), QVector<VolumeModel *>{view3D()->volumeModel(0)});
    const QImage volumeOnly = frame();
    shot(volumeOnly, QStringLiteral("volume"));
    EXPECT_TRUE(regionOf(volumeOnly, isBoxGreen).isEmpty());
    EXPECT_FALSE(sceneHasOption(view3D()->engineScene(), OptionInputImages)) << "no mesh: no input";

    const int index = addBox(slabBoxLo, slabBoxHi, QColor(0, 200, 0, 128));
    const QImage drawn = frame();
    shot(drawn, QStringLiteral("box-half-alpha"));
    EXPECT_TRUE(sceneHasOption(view3D()->engineScene(), OptionInputImages));
    const QRect box = regionOf(drawn, isBoxGreen);
    ASSERT_GT(box.width(), 20);
    ASSERT_GT(box.height(), 10);
    // Where the box is, the volume was white before; now nothing of it shows through.
    const QRect core(box.center() - QPoint(box.width() / 3, box.height() / 3), box.size() * 2 / 3);
    EXPECT_EQ(countPixels(volumeOnly, core, isBright), core.width() * core.height());
    EXPECT_EQ(countPixels(drawn, core, isBoxGreen), core.width() * core.height());
    int translucent = 0;
    for (int y = core.top(); y <= core.bottom(); ++y)
        for (int x = core.left(); x <= core.right(); ++x)
            translucent += qRed(drawn.pixel(x, y)) > 100 || qBlue(drawn.pixel(x, y)) > 100;
    EXPECT_EQ(translucent, 0);

    scene->modelInfo(index).visible = false;
    const QImage hidden = frame();
    shot(hidden, QStringLiteral("box-hidden"));
    EXPECT_TRUE(regionOf(hidden, isBoxGreen).isEmpty());
    EXPECT_EQ(countPixels(hidden, core, isBright), countPixels(volumeOnly, core, isBright));
    EXPECT_FALSE(sceneHasOption(view3D()->engineScene(), OptionInputImages)) << "the only mesh hidden";
    scene->modelInfo(index).visible = true;
    EXPECT_EQ(regionOf(frame(), isBoxGreen), box);
}

TEST_F(MeshPaint, AfterTheCameraHandOverTheMeshLiesWhereTheSceneShowsItAndMovesWithItsMatrix)
{
    ASSERT_NO_FATAL_FAILURE(showVolume());
    // Above the volume's top, towards the camera.
    const QVector3D lo(6, 6, 4), hi(12, 12, 10);
    const int index = addBox(lo, hi, QColor(0, 200, 0));
    scene->setViewport(0, view3D()->width(), view3D()->height());
    scene->fitView();
    // Smaller than the fit, so that the whole box stays in the picture when it moves.
    scene->transform().setUniformScale(2.0f);
    // Turned a little, so that the hand-over is not an axis-aligned special case.
    scene->transform().setRotationFromEulerAngles(QVector3D(-70, 25, 10));
    panel->takeCameraFromScene();
    const auto expected = [&]() {
        const QVector3D centre = scene->meshMatrix(index).map((lo + hi) / 2);
        QVector2D screen;
        EXPECT_TRUE(scene->camera().projectPoint(scene->transform().matrix().map(centre), screen));
        return QPointF(screen.toPointF());
    };
    const QImage handed = frame();
    shot(handed, QStringLiteral("hand-over"));
    const QPointF at = centroidOf(handed, isBoxFace);
    const QPointF want = expected();
    EXPECT_NEAR(at.x(), want.x(), 2.0);
    EXPECT_NEAR(at.y(), want.y(), 2.0);

    scene->meshMatrix(index).translate(0, 0, 6);
    const QImage moved = frame();
    shot(moved, QStringLiteral("mesh-matrix-moved"));
    const QPointF movedAt = centroidOf(moved, isBoxFace);
    const QPointF movedWant = expected();
    EXPECT_GT(QLineF(want, movedWant).length(), 10.0);
    EXPECT_NEAR(movedAt.x(), movedWant.x(), 2.0);
    EXPECT_NEAR(movedAt.y(), movedWant.y(), 2.0);
}

TEST_F(MeshPaint, AnInsideOutMeshIsLitLikeAnOutwardOne)
{
    ASSERT_NO_FATAL_FAILURE(showVolume());
    addBox(QVector3D(2, -6, -10), QVector3D(9, 30, -7), QColor(0, 200, 0));
    addBox(QVector3D(14, -6, -10), QVector3D(21, 30, -7), QColor(0, 200, 0), true);
    const QImage image = frame();
    shot(image, QStringLiteral("inside-out"));
    const QRect both = regionOf(image, isBoxFace);
    ASSERT_GT(both.width(), 40);
    const int middle = both.center().x();
    const QRect left(both.left(), both.top(), middle - both.left() - 2, both.height());
    const QRect right(middle + 2, both.top(), both.right() - middle - 2, both.height());
    const int outward = meanGreen(image, left), inward = meanGreen(image, right);
    // Unlit back faces would keep only the ambient part, a fifth of the colour.
    EXPECT_GT(outward, 80);
    EXPECT_GT(inward, outward * 3 / 4);
    EXPECT_GT(countPixels(image, right, isBoxFace), countPixels(image, left, isBoxFace) * 9 / 10);
}

TEST_F(MeshPaint, AModelWithoutAMeshIsSkippedAndTheOthersDrawn)
{
    ASSERT_NO_FATAL_FAILURE(showVolume());
    GLSL::makeCurrent();
    scene->createNextModel();
    GLSL::doneCurrent();
    addBox(slabBoxLo, slabBoxHi, QColor(0, 200, 0));
    EXPECT_FALSE(regionOf(frame(), isBoxGreen).isEmpty());
}

TEST_F(MeshPaint, WithoutAFirstLayerVolumeOrASceneNothingIsDrawn)
{
    addBox(slabBoxLo, slabBoxHi, QColor(0, 200, 0));
    panel->view3D()->resize(240, 240);
    panel->view3D()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->view3D()));
    ASSERT_NE(meshTool(), nullptr);
    ASSERT_EQ(view3D()->volumeModel(0), nullptr);
    EXPECT_FALSE(meshTool()->paintGL());
    EXPECT_TRUE(regionOf(frame(), isBoxGreen).isEmpty());

    // A volume, but the view holds no scene: the frame takes no GL input.
    ASSERT_NO_FATAL_FAILURE(showVolume());
    EXPECT_FALSE(regionOf(frame(), isBoxGreen).isEmpty());
    EXPECT_TRUE(sceneHasOption(view3D()->engineScene(), OptionInputImages));
    view3D()->setSceneModels(nullptr);
    EXPECT_TRUE(regionOf(frame(), isBoxGreen).isEmpty());
    EXPECT_FALSE(sceneHasOption(view3D()->engineScene(), OptionInputImages));
}

} // namespace
