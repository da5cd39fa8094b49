// The vessel cut in the main window, by real input only: a project with a Y-shaped artery and an
// ellipsoid liver is opened through "Open", the liver is chosen in the model list, "Cut vessel"
// is pressed and a branch clicked in the 3-D cell; the cut parts and the territory appear in the
// list and over the liver, and "Undo" brings the artery back. The screenshot of the 3-D cell is
// kept in "vessel-cut-screenshots" beside the test program.

#include "tests/app/window/MainWindowTestSupport.h"
#include "tests/scene/vesselcut/VesselShapes.h"

#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "app/Opacity.h"

#include <QDir>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeView>

using windowtest::MainWindowFixture;

namespace {

// The branch that the test cuts runs from the fork at (0, -45, 0) to (-30, 5, 0); the liver
// takes it in at about 0.43 of the way. The click lies far enough from the fork for the plate,
// eight radii wide, to miss the other branch.
const QVector3D forkPoint(0, -45, 0), leftEnd(-30, 5, 0), rightEnd(30, 5, 0);
constexpr float vesselRadius = 3.5f;

bool writeStructure(PackedFileSystem &container, const QString &folder, const vesselshapes::Mesh &mesh)
{
    if (!container.mkpath(folder))
        return false;
    std::unique_ptr<PackedFile> file = container.open(folder + QStringLiteral("/mesh.ply"), QIODevice::WriteOnly);
    if (!file)
        return false;
    QVector<float> positions;
    for (const QVector3D &p : mesh.positions)
        positions << p.x() << p.y() << p.z();
    QVector<int> triangles;
    for (unsigned int i : mesh.indices)
        triangles << int(i);
    StructureMeshWriter writer(positions.constData(), mesh.positions.size(), triangles.constData(), triangles.size() / 3);
    if (writer.write(file.get()) != StructureMeshWriter::Written)
        return false;
    file->close();
    return true;
}

bool writeVesselProject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    PackedFileSystem container(&file);
    if (!container.format())
        return false;
    const vesselshapes::Mesh artery =
        vesselshapes::capsuleTree({{QVector3D(0, -70, 0), forkPoint, vesselRadius}, {forkPoint, leftEnd, vesselRadius}, {forkPoint, rightEnd, vesselRadius}});
    const vesselshapes::Mesh liver = vesselshapes::ellipsoid(QVector3D(0, 0, 0), QVector3D(40, 25, 20), 40, 80);
    if (artery.indices.isEmpty() || !writeStructure(container, QStringLiteral("Segmentation/Artery"), artery)
        || !writeStructure(container, QStringLiteral("Segmentation/Liver"), liver))
        return false;
    ProjectSegmentationEntry entry;
    entry.path = QStringLiteral("Segmentation/project.xml");
    entry.seriesUid = QStringLiteral("1.2.3.4");
    entry.segmentation.name = QStringLiteral("Segmentation");
    const struct {
        const char *name;
        QColor color;
    } structures[] = {{"Artery", QColor(210, 30, 40)}, {"Liver", QColor(160, 110, 70)}};
    ProjectRecord record;
    for (const auto &s : structures) {
        ProjectStructure structure;
        structure.name = QString::fromLatin1(s.name);
        structure.color = s.color;
        structure.mesh.file = QStringLiteral("mesh.ply");
        entry.segmentation.structures.append(qMakePair(QString::fromLatin1(s.name), structure));
        record.displayOrder.append(ProjectDisplayOrder{entry.seriesUid, record.displayOrder.size()});
    }
    record.segmentations.append(entry);
    if (!writeProjectFiles(&container, projectFileName(), record))
        return false;
    return container.flush();
}

class MainWindowVesselCutTest : public MainWindowFixture {
protected:
    QStringList listedNames() const
    {
        QStringList names;
        QAbstractItemModel *model = window->modelsPanel()->treeView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, 0).data().toString();
        return names;
    }
    QStringList sceneNames() const
    {
        QStringList names;
        Scene *scene = window->render()->scene();
        for (int i = 0; i < scene->count(); ++i)
            names << scene->modelInfo(i).name;
        return names;
    }
    void clickListed(const QString &name)
    {
        QTreeView *tree = window->modelsPanel()->treeView();
        QAbstractItemModel *model = tree->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == name) {
                click(tree->viewport(), tree->visualRect(model->index(row, 0)).center());
                return;
            }
        ADD_FAILURE() << "no row " << qPrintable(name);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(MainWindowVesselCutTest, CuttingABranchShowsItsTerritoryOverTheLiverAndUndoBringsTheArteryBack)
{
    ASSERT_TRUE(window->action(MainWindow::ActionCutVessel)->isVisible());
    const QString path = dir.filePath(QStringLiteral("vessels.drc"));
    ASSERT_TRUE(writeVesselProject(path));
    ASSERT_TRUE(openThroughDialog(path));
    Render *render = window->render();
    Scene *scene = render->scene();
    ASSERT_EQ(sceneNames(), QStringList({"Artery", "Liver"}));
    ASSERT_TRUE(render->isVisible());
    // The view settles into its cell after the load; the camera takes its size in the next frame.
    for (QSize last; last != render->size();) {
        last = render->size();
        QTest::qWait(150);
    }
    render->grabFramebuffer();

    clickListed(QStringLiteral("Liver"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scene->selection() == QVector<int>({scene->modelId(1)}); }, 5000));
    clickAction(MainWindow::ActionCutVessel);
    ASSERT_TRUE(window->action(MainWindow::ActionCutVessel)->isChecked());

    // A point of the branch between the fork and the liver, where nothing lies in front of it.
    const QVector3D onBranch = forkPoint + (leftEnd - forkPoint) * 0.36f;
    const QPoint pixel = screenOf(onBranch);
    ScenePick pick;
    ASSERT_TRUE(scene->pick(QVector2D(pixel), pick));
    ASSERT_EQ(scene->modelInfo(pick.modelIndex).name, QStringLiteral("Artery")) << "the branch shows at the pixel";
    // A failure would show a box: it is recorded and answered.
    whenModal<QMessageBox>([this](QMessageBox *box) { recordBox(box); });
    click(render, pixel);

    const QStringList cut({"Liver", "Artery (1)", "Artery (2)", "Artery (2) territory"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return listedNames() == cut; }, 10000));
    ASSERT_EQ(listedNames(), cut);
    EXPECT_TRUE(boxes.isEmpty()) << qPrintable(boxes.join(' '));
    EXPECT_EQ(sceneNames(), listedNames());
    EXPECT_EQ(scene->model(3)->material().diffuse.alpha(), qRound(0.3 * 255));
    // The cut-off branch runs into the left half of the liver, which it supplies.
    const QVector3D lo = scene->model(3)->geometry()->minBound(), hi = scene->model(3)->geometry()->maxBound();
    EXPECT_LT(lo.x(), -30);
    EXPECT_LT(hi.x(), 20);
    EXPECT_GT(hi.x(), -10);

    // The liver is made translucent through the opacity slider; the territory then tints its
    // left half, while the right half, which mirrors it otherwise, keeps its colour.
    clickListed(QStringLiteral("Liver"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scene->selection() == QVector<int>({scene->modelId(0)}); }, 5000));
    QSlider *slider = window->modelsPanel()->opacity()->slider();
    ASSERT_TRUE(slider->isEnabled());
    click(slider);
    QTest::keyClick(slider, Qt::Key_Home);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene->model(0)->material().diffuse.alpha() < 100; }, 5000));
    const QImage after = render->grabFramebuffer();
    const QColor left = after.pixelColor(screenOf(QVector3D(-25, 0, 10))), right = after.pixelColor(screenOf(QVector3D(25, 0, 10)));
    const int difference = std::abs(left.red() - right.red()) + std::abs(left.green() - right.green()) + std::abs(left.blue() - right.blue());
    EXPECT_GT(difference, 30) << qPrintable(left.name()) << " " << qPrintable(right.name());
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/vessel-cut-screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(window->cell3D()->grab().save(folder + QStringLiteral("/territory.png")));

    clickAction(MainWindow::ActionUndo);
    EXPECT_TRUE(QTest::qWaitFor([&] { return listedNames() == QStringList({"Liver", "Artery"}); }, 5000));
    EXPECT_EQ(listedNames(), QStringList({"Liver", "Artery"}));
    EXPECT_EQ(sceneNames(), QStringList({"Liver", "Artery"}));
}
