// The scene store on a real GL context: ids, colours, order, bounds and fitting, picking through
// the models' octrees, the undo records and the exchange with project records, and what the
// passes draw.

#include "project/records/ProjectRecord.h"
#include "project/thread/ProjectThread.h"
#include "foundation/UndoStep.h"
#include "gl/GLSLExternal.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "mesh/MeshReaders.h"
#include "tests/support/MeshTestShapes.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include "tests/gl/GLTestFixture.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QOpenGLFramebufferObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cfloat>

namespace {

using zxtest::boxMesh;

// The lower-cased name becomes the key of the pair, while the structure keeps the name as given.
// Without a colour argument the structure carries an invalid QColor.
QPair<QString, ProjectStructure> structure(const QString &name, const QColor &color = QColor(), int alpha = 255)
{
    ProjectStructure s;
    s.name = name;
    s.color = color;
    s.alpha = alpha;
    return {name.toLower(), s};
}

class SceneTest : public gltest::GLFixture {
protected:
    // Adds a box as a model of the series and returns its index.
    int addBox(Scene &scene, const QVector3D &lo, const QVector3D &hi, const QString &uid = QStringLiteral("1.2"),
               const QString &name = QStringLiteral("Box"))
    {
        // Each box gets the same opaque colour and an identity matrix. The new model goes to the
        // end of the list, which makes its index count() - 1.
        scene.addModel(boxMesh(lo, hi), structure(name, QColor(200, 100, 50)), uid, QMatrix4x4());
        return scene.count() - 1;
    }
    // The ids in display order; comparing this list checks order and identity at once.
    QVector<int> ids(const Scene &scene)
    {
        QVector<int> out;
        for (int i = 0; i < scene.count(); ++i)
            out << scene.modelId(i);
        return out;
    }
};

TEST_F(SceneTest, IdsColoursAndOrder)
{
    Scene scene;
    for (int i = 0; i < 5; ++i)
        addBox(scene, {0, 0, 0}, {1, 1, 1});
    // Ids start at 1 and indices at 0, so here id 4 sits at index 3. An id that names no model
    // gives -1.
    EXPECT_EQ(ids(scene), (QVector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(scene.indexOf(4), 3);
    EXPECT_EQ(scene.indexOf(99), -1);

    // One colour sets the whole material. Diffuse takes it with its alpha, specular is a fixed
    // grey, and emission is a fifth of each channel rounded down: 100, 51, 7 gives 20, 10, 1.
    // Specular and emission stay opaque.
    scene.setModelColor(0, QColor(100, 51, 7, 128));
    const GLSLMaterial &m = scene.model(0)->material();
    EXPECT_EQ(m.diffuse, QColor(100, 51, 7, 128));
    EXPECT_EQ(m.specular, QColor(75, 75, 75, 255));
    EXPECT_EQ(m.emission, QColor(20, 10, 1, 255));
    QSignalSpy changed(&scene, &Scene::sceneChanged);
    // The RGB form leaves the alpha of 128 alone and announces the change once.
    scene.setModelColorRgb(0, 1, 2, 3);
    EXPECT_EQ(scene.model(0)->material().diffuse, QColor(1, 2, 3, 128));
    EXPECT_EQ(changed.count(), 1);

    // moveModels() takes ids, not indices, and a position. The moved models keep the order of the
    // argument: 5 lands before 2 although it stood after it.
    scene.moveModels({5, 2}, 0);
    EXPECT_EQ(ids(scene), (QVector<int>{5, 2, 1, 3, 4}));
    // The unknown id 77 is skipped and does not stop 5 from moving to the end.
    scene.moveModels({5, 77}, scene.count());
    EXPECT_EQ(ids(scene), (QVector<int>{2, 1, 3, 4, 5}));
    // Moving to the end from 2, 1, 3, 4, 5: the rest closes up to 2, 4, 5 and then 3, 1 follow in
    // argument order, not in their former one.
    scene.moveModels({3, 1}, 5);
    EXPECT_EQ(ids(scene), (QVector<int>{2, 4, 5, 3, 1}));

    // The selection is a list of ids in the order they were added: toggling takes 2 out, leaving
    // {4}, then appends 3.
    scene.setSelection({4, 2});
    scene.toggleSelected(2);
    scene.toggleSelected(3);
    EXPECT_EQ(scene.selection(), (QVector<int>{4, 3}));
    // Removing a model also drops its id from the selection, so no selected id is left without a
    // model.
    scene.removeModel(scene.indexOf(4));
    EXPECT_EQ(scene.selection(), (QVector<int>{3}));
    EXPECT_EQ(scene.count(), 4);

    // clear() empties models, markers and selection but not the id counter. Ids 1 to 5 were used,
    // so the next model gets 6 and an old id never names a new model.
    scene.markers().append({QVector3D(1, 2, 3), "m", QVector3D()});
    scene.clear();
    EXPECT_EQ(scene.count(), 0);
    EXPECT_TRUE(scene.markers().isEmpty());
    EXPECT_TRUE(scene.selection().isEmpty());
    EXPECT_EQ(scene.createNextModel(), 0);
    EXPECT_EQ(scene.modelId(0), 6);
    EXPECT_EQ(scene.modelInfo(0).name, "NoName");
    EXPECT_EQ(scene.modelInfo(0).vesselGroup, -1);
}

TEST_F(SceneTest, BoundsFitAndNames)
{
    Scene scene;
    // An empty scene has inverted bounds, the start values of a min/max search: the first box
    // merged in replaces them, with no special case for the empty scene.
    EXPECT_EQ(scene.boundsMin(), QVector3D(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_EQ(scene.boundsMax(), QVector3D(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    addBox(scene, {0, 0, 0}, {10, 20, 40});
    // The bounds lie one unit outside the box on each side, so 0 to 40 in z becomes -1 to 41. The
    // fit below works with these wider bounds.
    EXPECT_EQ(scene.boundsMin(), QVector3D(-1, -1, -1));
    EXPECT_EQ(scene.boundsMax(), QVector3D(11, 21, 41));
    scene.fitView();
    // The transform applies translation, rotation, then scale: the centre goes to the origin and
    // the longest side (40 + 2) to 40 units.
    const QMatrix4x4 &m = scene.transform().matrix();
    EXPECT_LT((m.map(QVector3D(5, 10, 20))).length(), 1e-4f);
    // The two points are the ends of the longest side, 42 units apart, and fitView() scales them
    // to 40, a factor of 40/42.
    EXPECT_NEAR((m.map(QVector3D(5, 10, 41)) - m.map(QVector3D(5, 10, -1))).length(), 40.0f, 1e-3f);
    EXPECT_EQ(scene.camera().position(), QVector3D(0, 0, 50));

    scene.name() = "liver";
    // Single digits tell the padding apart: day, month and hour stay as 3, 7 and 9, while minutes
    // and seconds are padded to 05 and 07.
    const QDateTime when(QDate(2018, 7, 3), QTime(9, 5, 7));
    EXPECT_EQ(scene.timestampName(when), "liver-3.7.2018-9.05.07");
    scene.name().clear();
    EXPECT_TRUE(scene.timestampName(when).startsWith("noname-"));
}

TEST_F(SceneTest, PickingTakesTheNearestCountedHit)
{
    Scene scene;
    // Hits count only inside the clip box, so it is opened wide enough to leave both boxes
    // pickable.
    scene.clipBoxMin() = QVector3D(-100, -100, -100);
    scene.clipBoxMax() = QVector3D(100, 100, 100);
    // The far box is added first, so taking the first model in the list that is hit would give the
    // wrong answer. The ray comes down from z = 10 and meets z = -2 before z = -8.
    const int far = addBox(scene, {-1, -1, -10}, {1, 1, -8});
    const int near = addBox(scene, {-1, -1, -4}, {1, 1, -2});
    ScenePick pick;
    ASSERT_TRUE(scene.pickRay(QVector3D(0, 0, 10), QVector3D(0, 0, -1), pick));
    EXPECT_EQ(pick.modelIndex, near);
    EXPECT_NEAR(pick.point.z(), -2.0f, 1e-4f);

    // A hidden model is passed over and the ray goes on to the one behind it.
    scene.modelInfo(near).visible = false;
    ASSERT_TRUE(scene.pickRay(QVector3D(0, 0, 10), QVector3D(0, 0, -1), pick));
    EXPECT_EQ(pick.modelIndex, far);
    scene.modelInfo(near).visible = true;

    // The near surface lies outside the clip box: the hit behind it inside the box counts.
    scene.clipBoxMax() = QVector3D(100, 100, -3);
    ASSERT_TRUE(scene.pickRay(QVector3D(0, 0, 10), QVector3D(0, 0, -1), pick));
    EXPECT_EQ(pick.modelIndex, near);
    EXPECT_NEAR(pick.point.z(), -4.0f, 1e-4f);
    // With z cut off at -20 both boxes lie outside, the deeper one ending at -10.
    scene.clipBoxMax() = QVector3D(100, 100, -20);
    ScenePick untouched;
    // A marker value: a miss has to leave the caller's pick as it was, so callers must go by the
    // return value.
    untouched.modelIndex = 42;
    EXPECT_FALSE(scene.pickRay(QVector3D(0, 0, 10), QVector3D(0, 0, -1), untouched));
    EXPECT_EQ(untouched.modelIndex, 42);
}

TEST_F(SceneTest, PickingTestsEveryTriangleOfALeafThroughATurnedScaledScene)
{
    // Two triangles small enough to share one leaf, the far one first in the list.
    MeshData mesh;
    // With the far triangle at z = -5 listed first, a search that stops at the first hit in the
    // leaf would return triangle 0.
    mesh.positions = {{-1, -1, -5}, {1, -1, -5}, {0, 1, -5}, {-1, -1, -3}, {1, -1, -3}, {0, 1, -3}};
    mesh.indices = {0, 1, 2, 3, 4, 5};
    Scene scene;
    scene.clipBoxMin() = QVector3D(-100, -100, -100);
    scene.clipBoxMax() = QVector3D(100, 100, 100);
    scene.addModel(mesh, structure("Pair"), "1.2", QMatrix4x4());
    // The quarter turn about y and the scale of 2 make mesh and world coordinates differ, so a ray
    // that is not carried into mesh space misses or reports the wrong depth.
    scene.transform().setRotationFromEulerAngles(QVector3D(0, 90, 0));
    scene.transform().setUniformScale(2.0f);
    // Follow the mesh's z axis through the transform: the ray runs from mesh z = +10 towards -z.
    const QMatrix4x4 &world = scene.transform().matrix();
    const QVector3D origin = world.map(QVector3D(0, 0, 10));
    // Normalized after mapping, because the scale of 2 stretches the vector of length 10 to 20.
    const QVector3D direction = (world.map(QVector3D(0, 0, 0)) - origin).normalized();
    ScenePick pick;
    ASSERT_TRUE(scene.pickRay(origin, direction, pick));
    // Triangle numbers count index triples: 1 stands for indices 3 to 5, the nearer triangle. The
    // point is in mesh coordinates, as its z is the mesh's own -3 and not a scaled or turned
    // value.
    EXPECT_EQ(pick.triangle, 1);
    EXPECT_NEAR(pick.point.z(), -3.0f, 1e-3f);
}

TEST_F(SceneTest, ProjectExchangeKeepsOrderSegmentationsAndMarkers)
{
    Scene scene;
    // The series are interleaved as B, A, B, so grouping the models by series loses the display
    // order unless it is recorded separately.
    addBox(scene, {0, 0, 0}, {1, 1, 1}, "B", "B0");
    addBox(scene, {2, 0, 0}, {3, 1, 1}, "A", "A0");
    addBox(scene, {4, 0, 0}, {5, 1, 1}, "B", "B1");
    // Shifts B1 alone. A series is saved with one matrix for all its models, and the identity
    // checked below shows that B1's shift is not the one taken.
    scene.segmentationMatrix(2).translate(7, 0, 0);
    scene.setModelColor(1, QColor(1, 2, 3, 100));
    scene.modelInfo(1).visible = false;
    scene.markers().append({QVector3D(1, 2, 3), "Here", QVector3D(0, 0, 1)});
    // A null record is refused with false, not dereferenced.
    EXPECT_FALSE(scene.toProject(nullptr));
    ProjectRecord record;
    ASSERT_TRUE(scene.toProject(&record));
    ASSERT_EQ(record.segmentations.size(), 2);
    // Segmentations come out ordered by series uid, A before B, although B was added first.
    EXPECT_EQ(record.segmentations[0].seriesUid, "A");
    EXPECT_EQ(record.segmentations[0].path, "segmentation/A/project.xml");
    EXPECT_EQ(record.segmentations[1].seriesUid, "B");
    ASSERT_EQ(record.segmentations[1].segmentation.structures.size(), 2);
    EXPECT_TRUE(record.segmentations[1].segmentation.matrix.isIdentity());
    const ProjectStructure &a0 = record.segmentations[0].segmentation.structures[0].second;
    EXPECT_EQ(a0.alpha, 100);
    EXPECT_EQ(a0.color, QColor(1, 2, 3, 100));
    EXPECT_FALSE(a0.mesh.visible);
    EXPECT_EQ(a0.mesh.data, scene.model(1)->geometry()->cpuMesh());
    ASSERT_EQ(record.displayOrder.size(), 3);
    // Each entry names a series and the structure's number within it: B0 is B/0, A0 is A/0 and B1
    // is B/1. Together they rebuild the order B0, A0, B1 from records grouped by series.
    EXPECT_EQ(record.displayOrder[0].seriesUid, "B");
    EXPECT_EQ(record.displayOrder[0].number, 0);
    EXPECT_EQ(record.displayOrder[1].seriesUid, "A");
    EXPECT_EQ(record.displayOrder[1].number, 0);
    EXPECT_EQ(record.displayOrder[2].number, 1);
    ASSERT_EQ(record.markers.size(), 1);

    // Loading gives the order B0, A0, B1; the second B model takes its segmentation's matrix.
    const QVector<QVector<MeshData>> meshes = {{boxMesh({2, 0, 0}, {3, 1, 1})},
                                               {boxMesh({0, 0, 0}, {1, 1, 1}), boxMesh({4, 0, 0}, {5, 1, 1})}};
    record.name = "liver";
    // Two entries that match nothing, an unknown series and a number beyond A's single structure.
    // Both are skipped, which keeps the count at 3.
    record.displayOrder.append({"unknown", 0});
    record.displayOrder.append({"A", 5});
    Scene loaded;
    // The meshes are indexed like the record: first by segmentation, here A then B, then by
    // structure within it.
    loaded.loadProject(record, meshes);
    ASSERT_EQ(loaded.count(), 3);
    EXPECT_EQ(loaded.modelInfo(0).name, "B0");
    EXPECT_EQ(loaded.modelInfo(1).name, "A0");
    EXPECT_EQ(loaded.modelInfo(2).name, "B1");
    EXPECT_TRUE(loaded.segmentationMatrix(2).isIdentity());
    EXPECT_FALSE(loaded.modelInfo(1).visible);
    EXPECT_EQ(loaded.model(1)->material().diffuse, QColor(1, 2, 3, 100));
    EXPECT_EQ(loaded.name(), "liver");
    ASSERT_EQ(loaded.markers().size(), 1);
    EXPECT_EQ(loaded.markers()[0].text, "Here");
    // The clip box is fitted on loading, 3 units beyond the meshes on each side: x from 0 to 5
    // becomes -3 to 8, and y and z from 0 to 1 become -3 to 4.
    EXPECT_EQ(loaded.clipBoxMin(), QVector3D(-3, -3, -3));
    EXPECT_EQ(loaded.clipBoxMax(), QVector3D(8, 4, 4));

    // Without a display order every structure loads in file order; a missing mesh gives an
    // empty model.
    record.displayOrder.clear();
    // The second load replaces the first one's models instead of adding to them. The first took
    // ids 1 to 3, so numbering goes on at 4.
    loaded.loadProject(record, {{}, {}});
    EXPECT_EQ(loaded.count(), 3);
    EXPECT_EQ(loaded.modelInfo(0).name, "A0");
    EXPECT_TRUE(loaded.model(0)->geometry()->glMesh()->isEmpty());
    EXPECT_EQ(loaded.modelId(0), 4);
}

TEST_F(SceneTest, SavedSceneLoadsFromItsProjectFile)
{
    Scene scene;
    addBox(scene, {0, 0, 0}, {10, 10, 10}, "B", "Liver");
    addBox(scene, {20, 0, 0}, {30, 10, 10}, "A", "Spleen");
    // Both models come from the same structure folder, as edited files give.
    scene.modelInfo(0).structurePath = scene.modelInfo(1).structurePath = "same";
    // The record is filled on this thread before the save starts; the worker is handed the
    // finished record.
    ProjectRecord record;
    ASSERT_TRUE(scene.toProject(&record));
    zxtest::TempDir dir;
    ProjectThread thread;
    // Mode, request and project are all set before start(), since the worker reads them once it
    // runs.
    thread.setMode(ProjectThread::Save);
    ProjectSaveRequest request;
    request.projectName = "p";
    request.parentFolder = dir.path();
    thread.setRequest(request);
    thread.setSaveProject(record);
    thread.start();
    // errorText() is read after the thread has ended, so it is final and not touched from two
    // threads at once. The limit keeps a hung save from blocking the test run.
    ASSERT_TRUE(thread.wait(30000));
    ASSERT_TRUE(thread.errorText().isEmpty()) << qPrintable(thread.errorText());

    Scene loaded;
    loaded.loadProjectFile(dir.filePath("p/project.xml"));
    ASSERT_EQ(loaded.count(), 2);
    // Both models come back under their own names and in scene order, so the shared structure path
    // merged neither, and B still precedes A.
    EXPECT_EQ(loaded.modelInfo(0).name, "Liver");
    EXPECT_EQ(loaded.modelInfo(1).name, "Spleen");
    // The 10 x 10 x 10 box encloses 1000 cubic units and volume() gives 1, a thousandth of that.
    EXPECT_NEAR(loaded.model(0)->geometry()->volume(), 1.0f, 1e-4f);
    EXPECT_EQ(loaded.model(1)->geometry()->minBound(), QVector3D(20, 0, 0));
    EXPECT_EQ(loaded.model(0)->material().diffuse, QColor(200, 100, 50, 255));
    EXPECT_EQ(loaded.name(), "p");
}

TEST_F(SceneTest, UndoRecordsBringModelsBack)
{
    Scene scene;
    addBox(scene, {0, 0, 0}, {1, 1, 1}, "A", "First");
    addBox(scene, {2, 0, 0}, {3, 1, 1}, "A", "Second");
    // Colour, matrix and marker are given values that differ from the defaults, so a restore that
    // forgets one of them shows up.
    scene.setModelColor(0, QColor(9, 8, 7, 200));
    scene.meshMatrix(0).translate(1, 2, 3);
    scene.markers().append({QVector3D(), "kept", QVector3D()});
    QVector<QVector3D> positions;
    QVector<QVector3D> normals;
    QVector<unsigned> indices;
    // Read back from the GL buffers before the model is removed, as the reference for the restored
    // mesh.
    scene.model(0)->geometry()->glMesh()->readPositions(positions);
    scene.model(0)->geometry()->glMesh()->readNormals(normals);
    scene.model(0)->geometry()->glMesh()->readIndices(indices);
    // Without normals the later comparison would hold between two empty lists and prove nothing.
    ASSERT_FALSE(normals.isEmpty());

    EXPECT_TRUE(Scene::ownsUndoKind(2));
    EXPECT_FALSE(Scene::ownsUndoKind(3));
    EXPECT_FALSE(Scene::ownsUndoKind(-1));

    UndoStep removal(1);
    // The second argument is a model id, not an index: id 1 is "First", at index 0. The data has
    // to be saved before removeModel(), while the model still exists.
    scene.saveUndo(UndoStep::SceneModelData, 1, &removal);
    EXPECT_EQ(removal.kind(), UndoStep::SceneModelData);
    scene.removeModel(0);
    scene.restoreUndo(&removal);
    ASSERT_EQ(scene.count(), 2);
    // The model returns at the end of the list, so its index changes from 0 to 1, but it keeps id
    // 1. Code that must survive an undo should hold ids.
    EXPECT_EQ(scene.modelId(1), 1);
    EXPECT_EQ(scene.modelInfo(1).name, "First");
    EXPECT_EQ(scene.model(1)->material().diffuse, QColor(9, 8, 7, 200));
    // This QMatrix4x4 constructor takes its values row by row, which puts the translation 1, 2, 3
    // in the fourth column.
    EXPECT_EQ(scene.meshMatrix(1), QMatrix4x4(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1));
    QVector<QVector3D> backPositions;
    QVector<QVector3D> backNormals;
    QVector<unsigned> backIndices;
    scene.model(1)->geometry()->glMesh()->readPositions(backPositions);
    scene.model(1)->geometry()->glMesh()->readNormals(backNormals);
    scene.model(1)->geometry()->glMesh()->readIndices(backIndices);
    EXPECT_EQ(backPositions, positions);
    EXPECT_EQ(backNormals, normals);
    EXPECT_EQ(backIndices, indices);

    // Ids that name no model change nothing.
    UndoStep nothing(2);
    // An id without a model leaves the step without data; it is not an error.
    scene.saveUndo(UndoStep::SceneModelData, 99, &nothing);
    EXPECT_EQ(nothing.data(), nullptr);
    UndoStep gone(3);
    scene.saveUndo(UndoStep::SceneModelId, 99, &gone);
    scene.restoreUndo(&gone);
    EXPECT_EQ(scene.count(), 2);

    // A cut-like group: the new model's id (kind 1) and the cut model's data (kind 0); the
    // whole-scene state saved before undoing it redoes the cut.
    const int created = scene.createNextModel();
    scene.modelInfo(created).name = "Part";
    UndoStep addedStep(4);
    scene.saveUndo(UndoStep::SceneModelId, scene.modelId(created), &addedStep);
    UndoStep cutStep(5);
    // Saved before the cut model is removed, for the same reason as above.
    scene.saveUndo(UndoStep::SceneModelData, 2, &cutStep);
    scene.removeModel(scene.indexOf(2));
    const QVector<int> afterCut = ids(scene);
    UndoStep redoState(6);
    // Taken after the cut and before anything is undone. The whole scene needs no model id, hence
    // the -1.
    scene.saveUndo(UndoStep::SceneAll, -1, &redoState);
    // Restoring an id step removes the model it names, here 3, and restoring a data step puts
    // model 2 back. The ids go from 1, 3 to 1, 2, and the redo state returns them to 1, 3.
    scene.restoreUndo(&addedStep);
    scene.restoreUndo(&cutStep);
    EXPECT_EQ(scene.indexOf(3), -1);
    EXPECT_EQ(scene.modelInfo(scene.indexOf(2)).name, "Second");
    scene.restoreUndo(&redoState);
    EXPECT_EQ(ids(scene), afterCut);
    EXPECT_EQ(scene.modelInfo(scene.indexOf(3)).name, "Part");
    ASSERT_EQ(scene.markers().size(), 1);
    EXPECT_EQ(scene.markers()[0].text, "kept");
}

// Frames drawn by an external of the framework into an off-screen target.
class ScenePixelTest : public SceneTest {
protected:
    // The finished frame; opaquePass receives the centre pixel as the opaque pass left it.
    QImage drawFrame(Scene &scene, bool transparency, QColor *opaquePass = nullptr, int size = 64)
    {
        // Starts each frame from fresh matrix stacks, so that nothing left by an earlier frame
        // moves the picture.
        GLSL::resetMatrixStacks();
        GLSLExternal external(transparency);
        external.resize(size, size);
        external.setOverlayInterface(&scene);
        // Connected before the reading lambda on purpose: Qt calls slots in the order of
        // connection, so the pixel is read after the scene has drawn.
        QObject::connect(&external, &GLSLExternal::signalDraw, &scene, &Scene::draw);
        QObject::connect(&external, &GLSLExternal::signalDraw, [&]() {
            if (opaquePass && GLSL::passKind() == GLSLOpaquePass) {
                // Alpha is read but not passed on, so the colour handed back is opaque and
                // compares equal to a plain QColor(r, g, b).
                unsigned char rgba[4] = {};
                f->glReadPixels(size / 2, size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
                *opaquePass = QColor(rgba[0], rgba[1], rgba[2]);
            }
        });
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        QOpenGLFramebufferObject target(size, size, format);
        scene.setViewport(1, size, size);
        external.render(false, &target);
        // Without flipping, row 0 is the bottom row as in GL, so pixel (32, 32) of the image is
        // the very pixel that glReadPixels took.
        return target.toImage(false);
    }
};

TEST_F(ScenePixelTest, OpacityDecidesThePassAndSelectionShowsWhite)
{
    for (const bool transparency : {false, true}) {
        SCOPED_TRACE(transparency ? "order-independent transparency" : "simple frame");
        Scene scene;
        // On a black background any colour in the centre pixel comes from the model.
        scene.background() = QColor(0, 0, 0, 255);
        scene.addModel(boxMesh({-10, -10, -10}, {10, 10, 10}), structure("Box", QColor(255, 0, 0), 255), "1",
                       QMatrix4x4());
        QColor inOpaquePass;
        const QColor lit = drawFrame(scene, transparency, &inOpaquePass).pixelColor(32, 32);
        // Lighting sets the exact shade, so the limits are loose: clearly red, with next to no
        // green.
        EXPECT_GT(lit.red(), 40);
        EXPECT_LT(lit.green(), 10);
        // An opaque model is finished in the opaque pass; the later passes leave its pixel alone.
        EXPECT_EQ(inOpaquePass, lit);

        scene.selectOnly(scene.modelId(0));
        const QColor selected = drawFrame(scene, transparency).pixelColor(32, 32);
        // The red box has almost no green of its own, so a high green value shows the white of the
        // selection. The stored material stays red: the highlight exists in drawing alone.
        EXPECT_GT(selected.green(), 40);
        EXPECT_EQ(scene.model(0)->material().diffuse, QColor(255, 0, 0, 255));
        scene.clearSelection();

        // Alpha 254: nothing in the opaque pass, the model appears in the transparent one.
        scene.setModelColor(0, QColor(255, 0, 0, 254));
        const QColor translucent = drawFrame(scene, transparency, &inOpaquePass).pixelColor(32, 32);
        // Black is the background: at one step below full alpha the model has already left the
        // opaque pass.
        EXPECT_EQ(inOpaquePass, QColor(0, 0, 0));
        EXPECT_GT(translucent.red(), 40);

        scene.modelInfo(0).visible = false;
        EXPECT_EQ(drawFrame(scene, transparency).pixelColor(32, 32), QColor(0, 0, 0));
    }
}

TEST_F(ScenePixelTest, OverlayLayersInSimpleAndTransparentFrames)
{
    for (const bool transparency : {false, true}) {
        Scene scene;
        QVector<int> seen;
        GLSLExternal external(transparency);
        external.resize(16, 16);
        external.setOverlayInterface(&scene);
        QObject::connect(&external, &GLSLExternal::signalDraw, [&]() {
            if (GLSL::passKind() == GLSLOverlayPass) {
                GLboolean depthTest = GL_FALSE;
                f->glGetBooleanv(GL_DEPTH_TEST, &depthTest);
                // Codes layer and depth test in one number: 21 is layer 2 with the test on, 10 is
                // layer 1 with it off. Repeats are kept, so the lists below also show that each
                // layer is signalled once.
                seen << GLSL::currentOverlayLayer() * 10 + (depthTest ? 1 : 0);
            }
        });
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        QOpenGLFramebufferObject target(16, 16, format);
        external.render(false, &target);
        // Layer 2 first and depth-tested in a simple frame; layers 0 and 1 without depth.
        if (transparency && GLSL::pipelineLevel() == 3) {
            EXPECT_EQ(seen, (QVector<int>{0, 10}));
        } else if (!transparency) {
            EXPECT_EQ(seen, (QVector<int>{21, 0, 10}));
        }
        // There is no layer 3: the scene answers -1 for an index past its last layer.
        EXPECT_EQ(scene.layerAt(3), -1);
    }
}

} // namespace
