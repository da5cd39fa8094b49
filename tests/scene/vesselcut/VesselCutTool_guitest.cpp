// The vessel cut on a shown scene view: the cross-section of tubes in both windings beside other
// branches, the plate, the cut by a real click with its models, groups, colours and undo group,
// the cases without a territory, the failures, and the territory itself against a brute-force
// nearest-seed partition.

#include "tests/scene/view/SceneViewFixture.h"
#include "tests/scene/vesselcut/VesselShapes.h"

#include "foundation/ThreadPool.h"
#include "foundation/UndoStep.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"
#include "mesh/MeshVoxelization.h"
#include "mesh/gl/GLMesh.h"
#include "scene/tools/VesselCutTool.h"

#include <QMessageBox>
#include <QPushButton>

#include <cmath>
#include <map>
#include <memory>

using namespace sceneview;
using vesselshapes::Mesh;

namespace {

constexpr float Pi = 3.14159265f;

// Answers message boxes as a user does: records each box's title and text, then presses OK.
class BoxDriver : public QObject {
public:
    // The timer keeps firing inside the nested event loop of a modal box, so a box opened in the
    // middle of a call is answered before that call returns. Without this driver the first warning
    // would block the test run.
    BoxDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A tick that finds no message box on show does nothing. A box is recorded and
            // answered in the same tick, so the lists do not fill up with one that is still being
            // set up.
            if (!box || !box->isVisible())
                return;
            titles << box->windowTitle();
            texts << box->text();
            // A box without an OK button is rejected instead, so that it closes too and the test
            // goes on.
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                QTest::mouseClick(ok, Qt::LeftButton);
            else
                box->reject();
        });
        m_timer.start(20);
    }
    // Both lists grow together, one entry for each box answered. Tests that expect boxes clear
    // both first and then compare the counts.
    QStringList titles, texts;

private:
    QTimer m_timer;
};

// The overload is chosen by the pointer type, so this one deleter serves the unique_ptr of a mesh
// and that of a mask, and both go back through the kernel's own free functions.
struct MeshDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
    void operator()(MaskVolume *m) const { freeMask(m); }
};

// Gives each test a drawn 400 x 300 view with the vessel cut tool active, helpers that add models
// and click at scene points, and a driver that answers message boxes. The thread pool is shared by
// the whole suite.
class VesselCutTest : public SceneViewTest {
protected:
    static void SetUpTestSuite()
    {
        SceneViewTest::SetUpTestSuite();
        Utils::Multiprocessing::ThreadPoolManager::create();
    }
    static void TearDownTestSuite()
    {
        // The reverse of the set-up order: the pool was created after the base suite was up, so it
        // goes before the base is torn down.
        Utils::Multiprocessing::ThreadPoolManager::destroy();
        SceneViewTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        SceneViewTest::SetUp();
        // A failed ASSERT in the base class leaves only that base function. Without this check the
        // set-up would go on with whatever state the failure left behind.
        if (HasFatalFailure())
            return;
        makeView(400, 300);
        plainView();
        // The camera takes the view's size in the first frame, which screen points come from.
        grab();
        // The cast yields null when the tool with this id is of another class, so the assertion
        // stops the set-up before the pointer is used.
        tool = dynamic_cast<VesselCutTool *>(view->toolById(6));
        ASSERT_NE(tool, nullptr);
        tool->setActive(true);
    }

    Scene *scene() const { return view->scene(); }

    // Adds a model as the tests need it: takes a new slot in the scene, uploads the mesh, sets the
    // colour and widens the clip box. The returned index holds only until models are removed,
    // since later ones then move down; keep the model id to follow a model over a cut.
    int addModel(const QString &name, const Mesh &mesh, const QColor &color = QColor(200, 30, 30),
                 const QMatrix4x4 &segmentation = QMatrix4x4())
    {
        const int index = scene()->createNextModel();
        SceneModel &info = scene()->modelInfo(index);
        info.name = name;
        info.segmentationMatrix = segmentation;
        // The upload needs a current OpenGL context, so the geometry is filled between makeCurrent
        // and doneCurrent.
        GLSL::makeCurrent();
        info.model->geometry()->setPositions(mesh.positions.constData(), mesh.positions.size(), 12, 0,
                                             mesh.indices.constData(), mesh.indices.size(), true, segmentation);
        GLSL::doneCurrent();
        scene()->setModelColor(index, color);
        // As a loaded project does: the clip box around everything, so that picks count.
        scene()->clipBoxMin() = scene()->boundsMin() - QVector3D(3, 3, 3);
        // The box is set anew for each added model, because the scene's bounds may have grown. The
        // margin of 3 keeps surfaces that lie exactly on the bounds inside it.
        scene()->clipBoxMax() = scene()->boundsMax() + QVector3D(3, 3, 3);
        return index;
    }
    // Finds the first model whose whole name matches, or -1. "Artery" does not match "Artery (1)",
    // which lets the tests check that the uncut vessel is gone.
    int indexNamed(const QString &name) const
    {
        for (int i = 0; i < scene()->count(); ++i)
            if (scene()->modelInfo(i).name == name)
                return i;
        return -1;
    }
    // The names come in scene order, so comparing the list also checks the order and the number of
    // models.
    QStringList names() const
    {
        QStringList list;
        for (int i = 0; i < scene()->count(); ++i)
            list << scene()->modelInfo(i).name;
        return list;
    }
    // Projects the point to the screen and sends a real mouse click there. What gets hit is up to
    // the picking, so another visible model in front of the point would take the click.
    void clickAt(const QVector3D &scenePoint) { QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, screenOf(scenePoint)); }
    // Lists the step kinds of the newest undo group in the order they were recorded, or nothing
    // when the stack is empty.
    QList<int> lastGroupKinds() const
    {
        QList<int> kinds;
        if (!view->host()->undoStack().isEmpty())
            for (UndoStep *step : view->host()->undoStack().last())
                kinds << step->kind();
        return kinds;
    }
    // The cross-section at the centroid of a triangle of a model, in its mesh coordinates.
    QVector4D section(int index, int triangle, const QVector3D &point, QVector3D &centre, float &radius)
    {
        MeshGeometry *geometry = scene()->model(index)->geometry();
        return vesselCrossSection(geometry->cpuMesh().data(), geometry->octree(), triangle, point, centre, radius);
    }
    // A straight artery along x from -30 to 30 of radius 5.
    int addArtery() { return addModel(QStringLiteral("Artery"), vesselshapes::tubeAlong(5, {-30, 0, 0}, {1, 0, 0}, 60)); }

    // Borrowed from the view in SetUp and not deleted here.
    VesselCutTool *tool = nullptr;
    // Every box of the test is answered; those a test does not expect fail it.
    std::unique_ptr<BoxDriver> boxes = std::make_unique<BoxDriver>();
};

} // namespace

TEST_F(VesselCutTest, CrossSectionOfATubeInBothWindingsBesideOtherBranches)
{
    // The click lies a quarter into ring 6 of the face on the +x axis: triangle 2 * 6 * 32.
    const float facet = 5 * std::cos(Pi / 32);
    // The middle of a flat side of the 32-sided tube lies 5 cos(Pi / 32), about 4.976, from the
    // axis, so p is on the surface. Rings are 5 high: ring 6 starts at -30 + 6 * 5 = 0, and a
    // quarter of it gives z = 1.25.
    const QVector3D p(facet, 0, 1.25f);
    // A ring has 32 sides of two triangles each, so ring 6 starts at triangle 384.
    const int picked = 2 * 6 * 32;
    struct Case {
        const char *name;
        bool inward;
        // Seen along x from p at about 5, the far wall is at about -5. A tube at -20 covers x from
        // -25 to -15, behind that wall; one at 20 covers 15 to 25, on the outer side of p. Both
        // add crossings to the line without belonging to the clicked section.
        float otherX;  // a second tube along y at this x, 0 for none
    } cases[] = {
        {"lone, outward", false, 0},         {"lone, inward", true, 0},
        {"past the far wall, outward", false, -20}, {"past the far wall, inward", true, -20},
        {"outside next to p, outward", false, 20},  {"outside next to p, inward", true, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = vesselshapes::tube(5, -30, 30);
        // The second tube goes behind the first in the index list, so the picked triangle keeps
        // its number in all six cases.
        if (c.otherX != 0)
            mesh.append(vesselshapes::tubeAlong(5, {c.otherX, -30, 0}, {0, 1, 0}, 60));
        // Flipping comes after the append, so that both tubes are wound the same way.
        if (c.inward)
            mesh.flip();
        const int index = addModel(QString::fromLatin1(c.name), mesh);
        QVector3D centre;
        float radius = 0;
        const QVector4D plane = section(index, picked, p, centre, radius);
        ASSERT_FALSE(plane.toVector3D().isNull());
        EXPECT_NEAR(centre.x(), 0, 1e-4);
        EXPECT_NEAR(centre.y(), 0, 1e-4);
        EXPECT_NEAR(centre.z(), 1.25, 1e-4);
        // The wall is a polygon, so its distance from the axis varies between 4.976 at the middle
        // of a side and 5 at a corner. Any radius in that range is accepted.
        EXPECT_GE(radius, facet - 1e-4);
        EXPECT_LE(radius, 5 + 1e-4);
        // The normal may point either way along the tube, hence the absolute value.
        EXPECT_NEAR(std::fabs(plane.z()), 1, 1e-5);
        // The plane's w is the dot product of the normal with a point of the plane: 1.25 for the
        // normal (0, 0, 1) and -1.25 for (0, 0, -1).
        EXPECT_NEAR(plane.w(), plane.z() * 1.25f, 1e-4);

        tool->setPlate(centre, radius, plane.toVector3D());
        // Eight times a radius between 4.976 and 5 is 39.81 to 40, which the tolerance of 0.2
        // covers.
        EXPECT_NEAR(tool->plateFirstEdge().length(), 40, 0.2);
        EXPECT_NEAR(tool->plateSecondEdge().length(), 40, 0.2);
        EXPECT_NEAR(QVector3D::dotProduct(tool->plateFirstEdge(), plane.toVector3D()), 0, 1e-4);
        EXPECT_NEAR(QVector3D::dotProduct(tool->plateSecondEdge(), plane.toVector3D()), 0, 1e-4);
        EXPECT_NEAR((tool->plateCorner() + (tool->plateFirstEdge() + tool->plateSecondEdge()) / 2 - centre).length(), 0, 1e-4);
        // Cells are at most 3 wide: an edge of 39.81 to 40 divided by 3 is a little over 13,
        // rounded up to 14.
        const int cells = int(std::ceil(tool->plateFirstEdge().length() / 3));
        EXPECT_EQ(cells, 14);
        std::unique_ptr<TriMesh, MeshDeleter> plate(
            createPlateMesh(tool->plateCorner(), tool->plateFirstEdge(), tool->plateSecondEdge(), cells, cells));
        ASSERT_TRUE(plate);
        // Neighbouring cells share their corners, so 14 cells need 15 vertices along an edge, 225
        // in all, and two triangles a cell make 392.
        EXPECT_EQ(plate->vertexCount, 15 * 15);
        EXPECT_EQ(plate->triangleCount, 2 * 14 * 14);
        // The tube must go before the next case, or it would stand in the same place as the next
        // one.
        scene()->removeModel(index);
    }
}

TEST_F(VesselCutTest, SectionsThatCannotBeMeasuredGiveNoPlane)
{
    // An open sheet has no opposite wall; two tubes crossed by the line on both sides of a
    // point between them (on a third sheet) count even on both sides.
    Mesh sheet;
    sheet.positions = {{-10, -10, 0}, {10, -10, 0}, {-10, 10, 0}, {10, 10, 0}};
    sheet.indices = {0, 1, 2, 1, 3, 2};
    const int flat = addModel(QStringLiteral("Sheet"), sheet);
    // The values of 7 are markers that no section of this sheet would give, so a write to the
    // centre on failure shows.
    QVector3D centre(7, 7, 7);
    float radius = 7;
    // Triangle 0 covers the half of the sheet with x + y <= 0, so (-5, -5, 0) really lies on it
    // and the failure comes from the missing wall, not from a wrong point.
    EXPECT_TRUE(section(flat, 0, QVector3D(-5, -5, 0), centre, radius).isNull());
    EXPECT_EQ(centre, QVector3D(7, 7, 7)) << "nothing is written on failure";
    EXPECT_TRUE(section(flat, -1, QVector3D(-5, -5, 0), centre, radius).isNull());
    // The sheet has triangles 0 and 1, so -1 and 2 are the nearest indices outside the range on
    // either side.
    EXPECT_TRUE(section(flat, 2, QVector3D(-5, -5, 0), centre, radius).isNull());
    EXPECT_TRUE(vesselCrossSection(nullptr, nullptr, 0, QVector3D(), centre, radius).isNull());
}

TEST_F(VesselCutTest, PlateAxesAndVolume)
{
    for (const QVector3D &axis : {QVector3D(0, 0, 1), QVector3D(1, 0, 0), QVector3D(0.6f, 0.8f, 0), QVector3D(1, 1, 1).normalized()}) {
        QVector3D u, v;
        perpendicularAxes(axis, u, v);
        EXPECT_NEAR(u.length(), 1, 1e-6);
        EXPECT_NEAR(v.length(), 1, 1e-6);
        EXPECT_NEAR(QVector3D::dotProduct(u, axis), 0, 1e-6);
        EXPECT_NEAR(QVector3D::dotProduct(v, axis), 0, 1e-6);
        EXPECT_NEAR(QVector3D::dotProduct(u, v), 0, 1e-6);
    }
    // Along z the first of the longest crossings, z x X = Y, wins over the equally long z x Y.
    QVector3D u, v;
    perpendicularAxes(QVector3D(0, 0, 1), u, v);
    EXPECT_EQ(u, QVector3D(0, 1, 0));
    // The second axis is the cross product of the given axis with the first: Z x Y = -X. So u x v
    // gives the axis back.
    EXPECT_EQ(v, QVector3D(-1, 0, 0));

    // Two rows and three columns: (2 + 1) * (3 + 1) = 12 vertices and 2 * 2 * 3 = 12 triangles.
    // The unequal counts and edges make a swap of rows and columns show in the checks below.
    std::unique_ptr<TriMesh, MeshDeleter> plate(createPlateMesh(QVector3D(1, 2, 3), QVector3D(6, 0, 0), QVector3D(0, 3, 0), 2, 3));
    ASSERT_TRUE(plate);
    ASSERT_EQ(plate->vertexCount, 12);
    ASSERT_EQ(plate->triangleCount, 12);
    // Vertex (i, j) = corner + E1 j / C + E2 i / R at i (C + 1) + j; cell (1, 2) at triangles 10, 11.
    EXPECT_DOUBLE_EQ(plate->vertices[1 * 4 + 2].position[0], 5);
    // For row 1, column 2 the corner (1, 2, 3) moves by 6 * 2 / 3 = 4 along x and by 3 * 1 / 2 =
    // 1.5 along y, which gives (5, 3.5, 3).
    EXPECT_DOUBLE_EQ(plate->vertices[1 * 4 + 2].position[1], 3.5);
    // The cell has vertices 6 and 7 in its own row and 10 and 11 in the next. Its two triangles
    // share the diagonal from 7 to 10 and run round in the same sense, so the plate has one
    // winding throughout.
    const int *t = plate->triangles[10].vertices;
    EXPECT_EQ(t[0], 6);
    EXPECT_EQ(t[1], 7);
    EXPECT_EQ(t[2], 10);
    t = plate->triangles[11].vertices;
    EXPECT_EQ(t[0], 7);
    EXPECT_EQ(t[1], 11);
    EXPECT_EQ(t[2], 10);
    // A plate with no rows is refused with null, not built as an empty mesh.
    EXPECT_EQ(createPlateMesh(QVector3D(), QVector3D(1, 0, 0), QVector3D(0, 1, 0), 0, 1), nullptr);

    // A signed sum over the triangles would change sign with the winding, so both windings must
    // give the same positive 2 * 3 * 5 = 30. The box stands off the origin, so a result that
    // depended on its position would show.
    for (bool inward : {false, true}) {
        Mesh cube = vesselshapes::box({1, 1, 1}, {3, 4, 6});
        if (inward)
            cube.flip();
        std::vector<double> positions;
        for (const QVector3D &p : cube.positions)
            positions.insert(positions.end(), {p.x(), p.y(), p.z()});
        std::vector<int> indices(cube.indices.begin(), cube.indices.end());
        std::unique_ptr<TriMesh, MeshDeleter> mesh(
            createMesh(positions.data(), 0, int(positions.size() / 3), indices.data(), 0, int(indices.size() / 3), nullptr));
        ASSERT_TRUE(mesh);
        EXPECT_NEAR(triMeshVolume(mesh.get()), 2 * 3 * 5, 1e-9);
    }
    EXPECT_EQ(triMeshVolume(nullptr), 0);
}

TEST_F(VesselCutTest, ClickCutsTheArteryAndDerivesTheTerritoryInOneUndoGroup)
{
    // The group counter is static and carries over from one test to the next, so the checks
    // compare with its value at the start and not with fixed numbers.
    const int group = VesselCutTool::lastVesselGroup();
    // The organ is hidden so that the click reaches the artery inside it.
    const int liver = addModel(QStringLiteral("Liver"), vesselshapes::box({-40, -20, -20}, {40, 20, 20}), QColor(150, 90, 60));
    scene()->modelInfo(liver).visible = false;
    const QColor arteryColor(220, 20, 40, 255);
    const int artery = addModel(QStringLiteral("Artery"), vesselshapes::tubeAlong(5, {-30, 0, 0}, {1, 0, 0}, 60), arteryColor);
    addModel(QStringLiteral("Bone"), vesselshapes::box({60, -5, -5}, {70, 5, 5}));
    scene()->modelInfo(artery).seriesUid = QStringLiteral("1.2.3");
    const int arteryId = scene()->modelId(artery);
    // The selected model serves as the organ whose voxels are divided. With nothing selected, the
    // cut makes no territory.
    scene()->selectOnly(scene()->modelId(liver));

    clickAt(QVector3D(10, 0, 5));
    // Liver, Artery and Bone stood at 0, 1 and 2. The cut takes the artery out, so Bone moves down
    // to 1 and the new models follow at 2, 3 and 4.
    ASSERT_EQ(names(), QStringList({"Liver", "Bone", "Artery (1)", "Artery (2)", "Artery (2) territory"}));
    EXPECT_EQ(scene()->indexOf(arteryId), -1);
    EXPECT_NEAR(tool->plateCorner().x(), 10, 0.5) << "the plate stands across the artery at the click";

    // These references point into the scene's own list, so they are used only up to the undo
    // below, which takes the models out again.
    const SceneModel &first = scene()->modelInfo(2), &second = scene()->modelInfo(3), &territory = scene()->modelInfo(4);
    // The number in the path counts from one: the model at scene index 2 gets "index 3".
    EXPECT_EQ(first.structurePath, QStringLiteral("Artery (1) index 3"));
    EXPECT_EQ(second.structurePath, QStringLiteral("Artery (2) index 4"));
    EXPECT_EQ(territory.structurePath, QStringLiteral("Artery (2) territory index 5"));
    EXPECT_EQ(first.vesselGroup, group + 1);
    EXPECT_EQ(second.vesselGroup, group + 1);
    EXPECT_EQ(territory.vesselGroup, -1);
    EXPECT_EQ(VesselCutTool::lastVesselGroup(), group + 1);
    for (const SceneModel *model : {&first, &second, &territory}) {
        EXPECT_EQ(model->seriesUid, QStringLiteral("1.2.3"));
        EXPECT_TRUE(model->visible);
    }
    // The larger part, x from -30 to 10, keeps the artery's colour; the territory is translucent.
    EXPECT_EQ(scene()->model(2)->material().diffuse, arteryColor);
    EXPECT_NEAR(scene()->model(2)->geometry()->minBound().x(), -30, 0.1);
    // The cut at x = 10 leaves parts 40 and 20 long. The cut face stands where the section was
    // measured, so its bound has a wider tolerance than the tube's own end.
    EXPECT_NEAR(scene()->model(2)->geometry()->maxBound().x(), 10, 0.5);
    EXPECT_NEAR(scene()->model(3)->geometry()->minBound().x(), 10, 0.5);
    EXPECT_NEAR(scene()->model(3)->geometry()->maxBound().x(), 30, 0.1);
    EXPECT_GT(scene()->model(2)->geometry()->volume(), scene()->model(3)->geometry()->volume());
    EXPECT_EQ(scene()->model(3)->material().diffuse.alpha(), 255);
    EXPECT_EQ(scene()->model(4)->material().diffuse.alpha(), qRound(0.3 * 255));
    // The box voxels nearer the part beyond x = 10: the box from there on.
    MeshGeometry *region = scene()->model(4)->geometry();
    EXPECT_NEAR(region->minBound().x(), 9.5, 1.0);
    EXPECT_NEAR(region->maxBound().x(), 40, 1.0);
    EXPECT_NEAR(region->minBound().y(), -20, 1.0);
    EXPECT_NEAR(region->maxBound().z(), 20, 1.0);
    // From 9.5 to 40 the box measures 30.5 * 40 * 40 = 48800 cubic units. The geometry gives
    // volumes in thousands of these, so 48.8 is expected, within a tenth.
    EXPECT_NEAR(region->volume(), 30.5 * 40 * 40 / 1000, 0.1 * 30.5 * 40 * 40 / 1000);
    // One step of kind 1 for each of the three added models, then one of kind 0 for the removed
    // artery. The cuts without a territory have one 1 less.
    EXPECT_EQ(lastGroupKinds(), QList<int>({1, 1, 1, 0}));

    // The view draws the result: the translucent territory over the cut artery.
    view->update();
    // Lets the event loop run so that the requested repaint happens before the image is taken.
    QTest::qWait(50);
    const QImage image = grab();
    const QColor atArtery = image.pixelColor(screenOf(QVector3D(-20, 0, 5)));
    // The point at x = -20 lies on the first part and away from the territory, which starts near
    // 9.5. The artery's red exceeds its blue by 180; asking for 40 leaves room for shading.
    EXPECT_GT(atArtery.red(), atArtery.blue() + 40) << "the first part in the artery's red";

    EXPECT_TRUE(boxes->texts.isEmpty());
    view->undo();
    // A single undo takes back the whole group. The artery returns at the end of the list and not
    // at its old index 1, but with its old id, so ids stay valid where indices do not.
    EXPECT_EQ(names(), QStringList({"Liver", "Bone", "Artery"}));
    EXPECT_EQ(scene()->modelId(2), arteryId);
    view->redo();
    EXPECT_EQ(names(), QStringList({"Liver", "Bone", "Artery (1)", "Artery (2)", "Artery (2) territory"}));
    EXPECT_EQ(scene()->modelInfo(2).vesselGroup, group + 1) << "the parts come back in their group";
    EXPECT_EQ(scene()->modelInfo(3).vesselGroup, group + 1);

    // Cutting the cut-off part again keeps its group; the other part competes, so the new
    // territory is the slab between x = 10 and the new cut at x = 17 (a click nearer the cap at 10
    // would find the cap nearer than the wall in the section plane).
    scene()->modelInfo(4).visible = false;
    // Undo and redo bring the scene back from its saved state, selection emptied.
    scene()->selectOnly(scene()->modelId(0));
    // The cap of the cut-off part at x = 10 is 7 away from here, farther than the tube's radius of
    // 5.
    clickAt(QVector3D(17, 0, 5));
    EXPECT_TRUE(boxes->texts.isEmpty()) << qPrintable(boxes->texts.join(' '));
    // The part from 10 to 30 splits into 17 to 30, 13 long, and 10 to 17, 7 long. The shorter one
    // becomes "(2)" and gets the territory. The earlier territory is a model of its own and stays.
    ASSERT_EQ(names(), QStringList({"Liver", "Bone", "Artery (1)", "Artery (2) territory", "Artery (2) (1)",
                                    "Artery (2) (2)", "Artery (2) (2) territory"}));
    EXPECT_EQ(scene()->modelInfo(4).vesselGroup, group + 1);
    EXPECT_EQ(scene()->modelInfo(5).vesselGroup, group + 1);
    EXPECT_EQ(scene()->modelInfo(4).structurePath, QStringLiteral("Artery (2) (1) index 5"));
    // The new parts took over the group of the part they came from, so the counter has not moved.
    EXPECT_EQ(VesselCutTool::lastVesselGroup(), group + 1);
    MeshGeometry *slab = scene()->model(6)->geometry();
    EXPECT_NEAR(slab->minBound().x(), 9.5, 1.0);
    EXPECT_NEAR(slab->maxBound().x(), 16.5, 1.0);
}

// Chained QString::arg calls fill the markers found in the text so far. A name inserted by the
// first call would have its own %1 and %2 replaced by the later ones, so a name with markers shows
// whether the tool builds its texts without this.
TEST_F(VesselCutTest, ANameWithPlaceholdersStaysAsItIsInThePartsAndPaths)
{
    const int liver = addModel(QStringLiteral("Liver"), vesselshapes::box({-40, -20, -20}, {40, 20, 20}), QColor(150, 90, 60));
    scene()->modelInfo(liver).visible = false;
    addModel(QStringLiteral("Artery %1%2"), vesselshapes::tubeAlong(5, {-30, 0, 0}, {1, 0, 0}, 60));
    scene()->selectOnly(scene()->modelId(liver));
    clickAt(QVector3D(10, 0, 5));
    EXPECT_TRUE(boxes->texts.isEmpty()) << qPrintable(boxes->texts.join(' '));
    ASSERT_EQ(names(), QStringList({"Liver", "Artery %1%2 (1)", "Artery %1%2 (2)", "Artery %1%2 (2) territory"}));
    EXPECT_EQ(scene()->modelInfo(1).structurePath, QStringLiteral("Artery %1%2 (1) index 2"));
    EXPECT_EQ(scene()->modelInfo(2).structurePath, QStringLiteral("Artery %1%2 (2) index 3"));
    EXPECT_EQ(scene()->modelInfo(3).structurePath, QStringLiteral("Artery %1%2 (2) territory index 4"));
}

TEST_F(VesselCutTest, CutsWithoutTerritoryAddTwoModelsInThreeSteps)
{
    enum Organ { None, Empty, Beside, Vessel };
    // Clicks on either side of the middle: the larger part comes first whichever side it lies on.
    const struct Case {
        const char *name;
        Organ organ;
        float clickX;
    } cases[] = {{"nothing selected", None, -10},
                 {"an organ without voxels", Empty, -10},
                 {"no voxel of the branch inside", Beside, 10},
                 {"the vessel itself selected", Vessel, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scene()->clear();
        int organ = -1;
        // The box is 0.2 wide and lies between the sample points of the voxel grid, so it has a
        // surface but no voxels.
        if (c.organ == Empty)
            organ = addModel(QStringLiteral("Organ"), vesselshapes::box({0.2f, 0.2f, 0.2f}, {0.4f, 0.4f, 0.4f}));
        else if (c.organ == Beside)
            organ = addModel(QStringLiteral("Organ"), vesselshapes::box({-40, -20, -20}, {0, 20, 20}));
        if (organ >= 0)
            scene()->modelInfo(organ).visible = false;
        const int artery = addArtery();
        // Read before the cut, because the artery's model is gone afterwards and its index may
        // belong to another one.
        const QColor arteryColor = scene()->model(artery)->material().diffuse;
        if (c.organ == Vessel)
            organ = artery;
        if (organ >= 0)
            scene()->selectOnly(scene()->modelId(organ));
        const int before = scene()->count();
        clickAt(QVector3D(c.clickX, 0, 5));
        // Two parts come and the artery goes, one model more in total. A territory would make it
        // two more.
        EXPECT_EQ(scene()->count(), before + 1);
        const int first = indexNamed(QStringLiteral("Artery (1)")), second = indexNamed(QStringLiteral("Artery (2)"));
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        // Parts 40 and 20 long have about twice the volume of each other; asking for 1.5 times
        // leaves room for the slant and place of the cut.
        EXPECT_GT(scene()->model(first)->geometry()->volume(), 1.5f * scene()->model(second)->geometry()->volume());
        EXPECT_EQ(scene()->model(first)->material().diffuse, arteryColor);
        // After a click at -10 the larger part runs from -10 to 30, so its maximum is the far end.
        // After a click at 10 it runs from -30 to 10, and the negated minimum gives the same 30.
        const float farEnd = c.clickX < 0 ? scene()->model(first)->geometry()->maxBound().x()
                                          : -scene()->model(first)->geometry()->minBound().x();
        EXPECT_NEAR(farEnd, 30, 0.1) << "the larger part reaches the far end";
        EXPECT_EQ(indexNamed(QStringLiteral("Artery (2) territory")), -1);
        EXPECT_EQ(lastGroupKinds(), QList<int>({1, 1, 0}));
        view->undo();
        EXPECT_EQ(scene()->count(), before);
        EXPECT_GE(indexNamed(QStringLiteral("Artery")), 0);
        view->redo();
        EXPECT_EQ(scene()->count(), before + 1);
        EXPECT_EQ(indexNamed(QStringLiteral("Artery")), -1);
        EXPECT_GE(indexNamed(QStringLiteral("Artery (2)")), 0);
    }
}

TEST_F(VesselCutTest, FailedSectionsAndSplitsWarnAndChangeNothing)
{
    // A creased open sheet (a flat one gives the picking rays no box to cross): the line across
    // it meets no other wall.
    Mesh sheet;
    // Two opposite corners are raised by 2, which folds the sheet along the diagonal. On triangle
    // 0 the height at (-5, -5) is 0.5 + 0.5 = 1, so the point clicked below lies on the surface.
    sheet.positions = {{-10, -10, 0}, {10, -10, 2}, {-10, 10, 2}, {10, 10, 0}};
    sheet.indices = {0, 1, 2, 1, 3, 2};
    addModel(QStringLiteral("Sheet"), sheet);
    {
        boxes->texts.clear();
        boxes->titles.clear();
        const InputEvent press(InputEvent::Press, InputId::fromMouse(InputId::LeftButton), QVector2D(screenOf({-5, -5, 1})), 0);
        // The direct call shows the return value, which a click sent to the view does not. The box
        // has been answered by the time it returns, so the texts can be checked at once.
        EXPECT_TRUE(tool->handleInput(press)) << "the click is consumed";
        EXPECT_EQ(boxes->titles, QStringList({"Error"}));
        EXPECT_EQ(boxes->texts, QStringList({"Vessel cut operation failed."}));
        clickAt(QVector3D(-5, -5, 1));
        // The real click goes through the view's event handling, so the second box is waited for,
        // up to five seconds, instead of being expected at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes->texts.size() == 2; }, 5000));
    }
    EXPECT_EQ(names(), QStringList({"Sheet"}));
    EXPECT_FALSE(view->canUndo());
    // Beside every model the click is left to the other tools.
    const InputEvent beside(InputEvent::Press, InputId::fromMouse(InputId::LeftButton), QVector2D(2, 2), 0);
    // The pixel (2, 2) is in the corner of the view, away from the sheet. Returning false leaves
    // the press to others, and no box comes up.
    EXPECT_FALSE(tool->handleInput(beside));

    scene()->clear();
    const int artery = addArtery();
    const QVector3D seed(10, 0, 5);
    {
        // A small plate across the wall cuts no closed part off.
        boxes->texts.clear();
        boxes->titles.clear();
        // Centred on the wall at y = 5 with a tenth of the tube's radius, the plate does not reach
        // across the tube.
        tool->setPlate(QVector3D(10, 5, 0), 0.5f, QVector3D(1, 0, 0));
        EXPECT_FALSE(tool->cutVessel(artery, seed, -1));
        EXPECT_EQ(boxes->texts, QStringList({"Vessel cut operation failed."}));
        // A plate wider than any body is not built.
        tool->setPlate(QVector3D(10, 0, 0), 1e5f, QVector3D(1, 0, 0));
        EXPECT_FALSE(tool->cutVessel(artery, seed, -1));
        // Both plates so far gave a warning, one box each. The count must still be 2 after the
        // next attempt, which fails silently.
        EXPECT_EQ(boxes->texts.size(), 2);
        // A plate beside the tube leaves one side empty: nothing changes, nothing is shown.
        tool->setPlate(QVector3D(100, 0, 0), 5, QVector3D(1, 0, 0));
        // The plate at x = 100 stands well past the tube's end at 30, so the whole tube lies on
        // one side of it.
        EXPECT_FALSE(tool->cutVessel(artery, seed, -1));
        EXPECT_EQ(boxes->texts.size(), 2);
    }
    EXPECT_EQ(names(), QStringList({"Artery"}));
    EXPECT_FALSE(view->canUndo());
}

TEST_F(VesselCutTest, AnOrganShiftedByWholeUnitsGivesTheSameTerritoryInSceneSpace)
{
    // Runs the whole cut in a fresh scene with the given organ matrix and returns the territory's
    // vertices in scene space, or an empty list when no territory was made.
    const auto territoryOf = [this](const QMatrix4x4 &segmentation) {
        scene()->clear();
        Mesh organ = vesselshapes::ellipsoid({0, 0, 0}, {35, 18, 16}, 24, 48);
        // The mesh is moved by the inverse of the matrix that the model then applies, so the organ
        // stands at the same place in the scene in both runs and only its own coordinates differ.
        organ.map(segmentation.inverted());
        const int liver = addModel(QStringLiteral("Liver"), organ, QColor(150, 90, 60), segmentation);
        scene()->modelInfo(liver).visible = false;
        addArtery();
        scene()->selectOnly(scene()->modelId(liver));
        clickAt(QVector3D(10, 0, 5));
        const int index = indexNamed(QStringLiteral("Artery (2) territory"));
        EXPECT_GE(index, 0);
        QVector<QVector3D> positions;
        if (index >= 0) {
            // The vertices are read back from the GPU buffer, which again needs a current context.
            GLSL::makeCurrent();
            scene()->model(index)->geometry()->glMesh()->readPositions(positions);
            GLSL::doneCurrent();
            const QMatrix4x4 toScene = scene()->modelMatrix(index);
            for (QVector3D &p : positions)
                p = toScene.map(p);
        }
        return positions;
    };
    const QVector<QVector3D> plain = territoryOf(QMatrix4x4());
    QMatrix4x4 shift;
    // Whole units move the organ's voxel grid onto itself, so the same scene points are sampled. A
    // shift by a fraction would sample others and could change the surface.
    shift.translate(3, -2, 5);
    const QVector<QVector3D> shifted = territoryOf(shift);
    // Two empty results would also be equal, so the first must hold something before they are
    // compared.
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_EQ(shifted.size(), plain.size());
    float worst = 0;
    for (int i = 0; i < plain.size(); ++i)
        worst = std::max(worst, (plain[i] - shifted[i]).length());
    EXPECT_LT(worst, 1e-3f);
}

namespace {

// Owns a kernel mesh made from a test shape, with its octree built. The check is an EXPECT because
// the fatal assertions of GoogleTest return from the function and cannot be used in a constructor.
struct KernelMesh {
    std::unique_ptr<TriMesh, MeshDeleter> mesh;
    explicit KernelMesh(const Mesh &m)
    {
        std::vector<double> positions;
        for (const QVector3D &p : m.positions)
            positions.insert(positions.end(), {p.x(), p.y(), p.z()});
        std::vector<int> indices(m.indices.begin(), m.indices.end());
        mesh.reset(createMesh(positions.data(), 0, int(positions.size() / 3), indices.data(), 0, int(indices.size() / 3), nullptr));
        EXPECT_TRUE(mesh && buildMeshOctree(mesh.get(), 0));
    }
};

// Reads one bit of a plane packed into 32-bit words, lowest bit first: bit 70 is bit 6 of word 2.
// The index must lie inside the plane, as nothing is checked here.
bool bitOf(const uint32_t *words, int64_t bit)
{
    return (words[bit >> 5] >> (bit & 31)) & 1u;
}

} // namespace

// Works on the mesh kernel alone, without a view or the fixture, so it creates and destroys the
// thread pool itself.
TEST(VesselTerritoryTest, VoxelsOfTheNearestSeedPartitionAndAClosedSurface)
{
    Utils::Multiprocessing::ThreadPoolManager::create();
    // A small organ with a bent vessel tree: the larger part, a competing piece of the same tree
    // (given in its own coordinates, shifted by 2 along y), and the branch.
    const KernelMesh organ(vesselshapes::ellipsoid({0, 0, 0}, {12, 9, 7}, 16, 32));
    const KernelMesh larger(vesselshapes::tubeAlong(2, {-14, -1, 0}, {1, 0, 0}, 12));
    Mesh pieceMesh = vesselshapes::tubeAlong(1.5f, {-3, 0, -8}, QVector3D(0.3f, 0, 1).normalized(), 14);
    pieceMesh.map(QMatrix4x4(1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 0, 0, 0, 0, 1));
    const KernelMesh piece(pieceMesh);
    const KernelMesh branch(vesselshapes::tubeAlong(2, {3, 2, 1}, QVector3D(1, 0.5f, 0).normalized(), 12));
    Matrix4x4d toPiece;
    // The piece's own coordinates are the organ's plus 2 along y, so this matrix leads from the
    // organ's space into the piece's.
    toPiece(1, 3) = 2;
    const TerritoryPart a{larger.mesh.get(), Matrix4x4d()}, b{branch.mesh.get(), Matrix4x4d()};
    const QVector<TerritoryPart> competing{{piece.mesh.get(), toPiece}};
    std::unique_ptr<MaskVolume, MeshDeleter> territory(territoryMask(organ.mesh.get(), a, b, competing));
    ASSERT_TRUE(territory);
    // The box is the organ's extent widened by one voxel: -12 - 1 = -13 and 12 + 1 = 13 along x,
    // -7 - 1 = -8 along z.
    EXPECT_EQ(territory->x0, -13);
    EXPECT_EQ(territory->x1, 13);
    EXPECT_EQ(territory->z0, -8);

    // The same planes made apart, and every organ voxel's nearest seed by brute force.
    std::unique_ptr<MaskVolume, MeshDeleter> planes(createMask(territory->x0, territory->x1, territory->y0, territory->y1,
                                                               territory->z0, territory->z1, 56));
    ASSERT_TRUE(planes);
    // The counts must be positive, or the comparison below would run over an empty organ or
    // without seeds of one kind.
    ASSERT_GT(voxelizeMesh(planes.get(), planes->bits, organ.mesh.get(), Matrix4x4d()), 0);
    ASSERT_GT(voxelizeMesh(planes.get(), planes->aux1, branch.mesh.get(), Matrix4x4d()), 0);
    ASSERT_GT(voxelizeMesh(planes.get(), planes->aux2, larger.mesh.get(), Matrix4x4d()), 0);
    // The piece goes into the same plane as the larger part, so that plane stands for everything
    // that competes with the branch.
    ASSERT_GT(voxelizeMesh(planes.get(), planes->aux2, piece.mesh.get(), toPiece), 0);
    struct Seed {
        int x, y, z;
        bool branch;
    };
    std::vector<Seed> seeds;
    const int sx = territory->sizeX, sy = territory->sizeY, sz = territory->sizeZ;
    // Bits run along x first, then y, then z. The widening to 64 bits comes first, so the products
    // are not formed in int. The same index serves both masks, since they were made with the same
    // bounds.
    const auto bit = [&](int x, int y, int z) { return (int64_t(z) * sy + y) * sx + x; };
    for (int z = 0; z < sz; ++z)
        for (int y = 0; y < sy; ++y)
            for (int x = 0; x < sx; ++x) {
                const int64_t i = bit(x, y, z);
                // Vessel voxels outside the organ are no seeds, although the larger part and the
                // piece both stick out of it.
                if (!bitOf(planes->bits, i))
                    continue;
                // A voxel covered by both the branch and a competitor counts as the branch's.
                if (bitOf(planes->aux1, i))
                    seeds.push_back({x, y, z, true});
                else if (bitOf(planes->aux2, i))
                    seeds.push_back({x, y, z, false});
            }
    int inTerritory = 0, outside = 0, ties = 0;
    for (int z = 0; z < sz; ++z)
        for (int y = 0; y < sy; ++y)
            for (int x = 0; x < sx; ++x) {
                const int64_t i = bit(x, y, z);
                const bool set = bitOf(territory->bits, i);
                if (!bitOf(planes->bits, i)) {
                    ASSERT_FALSE(set) << x << " " << y << " " << z << " lies outside the organ";
                    continue;
                }
                int toBranch = INT32_MAX, toOther = INT32_MAX;
                for (const Seed &s : seeds) {
                    // Squared distances in whole voxels are exact, so a tie is a true tie and not
                    // a matter of rounding.
                    const int d = (s.x - x) * (s.x - x) + (s.y - y) * (s.y - y) + (s.z - z) * (s.z - z);
                    int &best = s.branch ? toBranch : toOther;
                    best = std::min(best, d);
                }
                // At equal distance either side may own the voxel, so the test does not judge it.
                // The limit of a tenth below keeps this exception from hiding a wrong partition.
                if (toBranch == toOther) {
                    ++ties;
                    continue;
                }
                ASSERT_EQ(set, toBranch < toOther) << x << " " << y << " " << z;
                (set ? inTerritory : outside)++;
            }
    // Both sides need a fair number of voxels, or a mask that is all set or all clear could pass.
    EXPECT_GT(inTerritory, 100);
    EXPECT_GT(outside, 100);
    EXPECT_LT(ties, (inTerritory + outside) / 10);

    // The surface of the partition: closed, and mapped as asked.
    Matrix4x4d lift;
    lift(2, 3) = 100;
    // release() gives up the mask to the call, so the territory pointer is null from here on.
    std::unique_ptr<TriMesh, MeshDeleter> surface(territorySurface(territory.release(), lift));
    ASSERT_TRUE(surface);
    std::map<std::pair<int, int>, int> sides;
    double minZ = 1e9;
    for (int t = 0; t < surface->triangleCount; ++t) {
        const int *v = surface->triangles[t].vertices;
        // A triangle 5, 6, 7 adds the sides 5-6, 6-7 and 7-5. In a closed surface with one winding
        // the neighbour across a side runs along it the other way, so each direction occurs once.
        for (int k = 0; k < 3; ++k)
            ++sides[{v[k], v[(k + 1) % 3]}];
        for (int k = 0; k < 3; ++k)
            minZ = std::min(minZ, surface->vertices[v[k]].position[2]);
    }
    for (const auto &side : sides)
        ASSERT_EQ(side.second, 1) << "each directed side once";
    for (const auto &side : sides)
        ASSERT_EQ(sides.count({side.first.second, side.first.first}), 1u) << "and its opposite once";
    // The mask reaches down to z = -8, so after the lift by 100 all vertices must lie above 92.
    // Without the lift they would be near zero.
    EXPECT_GT(minZ, 100 - 8);

    // A branch in the box's corner but outside the organ: no territory.
    const KernelMesh away(vesselshapes::tubeAlong(1, {10, 7, 5}, {1, 0, 0}, 3));
    // Even the tube's point nearest the centre, about (10, 6, 4), gives 0.69 + 0.44 + 0.33 = 1.47
    // in the ellipsoid's equation, above 1 and so outside. With no seed for the branch the result
    // is null.
    EXPECT_EQ(territoryMask(organ.mesh.get(), a, {away.mesh.get(), Matrix4x4d()}, {}), nullptr);
    EXPECT_EQ(territoryFromMeshes(organ.mesh.get(), a, {nullptr, Matrix4x4d()}, {}, Matrix4x4d()), nullptr);
    Utils::Multiprocessing::ThreadPoolManager::destroy();
}
