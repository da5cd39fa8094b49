// The project thread on real containers and folders: a save reads back as it was written, a
// load goes as far as its files allow, and no failure or cancel costs the last good project.

#include "container/PackedFileSystem.h"
#include "project/records/ProjectFiles.h"
#include "project/records/ProjectPaths.h"
#include "project/thread/ProjectThread.h"
#include "series/Series.h"
#include "series/Study.h"

#include "tests/project/thread/ProjectThreadTestHelpers.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <spawn.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace projecttest;

namespace {

// Gives an empty array both for a file that cannot be opened and for an empty one. A test that
// compares contents before and after a save therefore first needs to know that the earlier read
// gave something.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are listed too, so a temporary file left beside a project shows up whatever its
// name. Folders are left out, which lets a test keep its "src" folder next to the project, and the
// sort by name makes the list comparable with a fixed one.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Runs the thread to its end; a test that would hang fails its time limit instead.
void runToEnd(ProjectThread &thread)
{
    // The helper returns void because ASSERT_TRUE can only be used in such a function. The wait is
    // in milliseconds, so a thread gets 30 seconds.
    thread.start();
    ASSERT_TRUE(thread.wait(30000)) << "the project thread did not finish";
}

// A loaded container, open for reading as the main window keeps it.
struct OpenContainer {
    explicit OpenContainer(const QString &path) : file(path)
    {
        // Sets loaded in two steps: the container is parsed only when the file could be opened,
        // and both must succeed. The file system object is made in either case, so fs is not null
        // even when loaded is false.
        loaded = file.open(QIODevice::ReadOnly);
        fs = std::make_unique<PackedFileSystem>(&file);
        loaded = loaded && fs->load();
    }
    // The order of these members matters: fs works on a pointer to file, and members are destroyed
    // in reverse order, so the file outlives the file system that uses it.
    QFile file;
    std::unique_ptr<PackedFileSystem> fs;
    bool loaded = false;
};

// Saves record (and the study, when given) as name + ".drc" or folder name in parent.
std::unique_ptr<ProjectThread> saveProject(bool useContainer, const QString &parent, const QString &name,
                                           const ProjectRecord &record, const QSharedPointer<Study> &study)
{
    // The mode, the request and the record are all set before runToEnd starts the thread. The
    // caller gets the finished thread back and reads errorText and progress from it, so a failed
    // save is not an error here but something for the test to judge.
    auto thread = std::make_unique<ProjectThread>();
    thread->setMode(ProjectThread::Save);
    ProjectSaveRequest request;
    request.useContainer = useContainer;
    // The suffix belongs to the container variant alone: the name "p" becomes the file "p.drc" in
    // one and the folder "p" in the other, and load() builds its paths by the same rule.
    request.projectName = useContainer ? name + ".drc" : name;
    request.parentFolder = parent;
    request.study = study;
    thread->setRequest(request);
    thread->setSaveProject(record);
    runToEnd(*thread);
    return thread;
}

// The parameter picks the storage: true saves to and loads from one container file, false uses a
// plain folder. Each test written with TEST_P runs once for both, and asks useContainer() where
// the expected results differ.
class ProjectThreadTest : public ::testing::TestWithParam<bool> {
protected:
    bool useContainer() const { return GetParam(); }

    // Saves record (and the study, when given) as "p.drc" or folder "p" in the test folder.
    std::unique_ptr<ProjectThread> save(const ProjectRecord &record, const QSharedPointer<Study> &study,
                                        const QString &name = QStringLiteral("p"))
    {
        return saveProject(useContainer(), dir.path(), name, record, study);
    }

    // Loads what save wrote, from the container or the folder.
    std::unique_ptr<ProjectThread> load(bool readIndex = true, const QString &name = QStringLiteral("p"),
                                        const QString &file = QStringLiteral("project.xml"))
    {
        // Makes a new thread for every call, so nothing of an earlier load or save can leak into
        // the result except through the files on disk.
        auto thread = std::make_unique<ProjectThread>();
        thread->setMode(ProjectThread::Load);
        thread->setReadDicomIndex(readIndex);
        // The two variants name the project file differently. With a container the path is
        // relative to the container's root and the file system is handed over separately; with a
        // folder it is a full path on disk.
        if (useContainer()) {
            // Kept in the fixture and not in a local, because the thread gets a raw pointer to the
            // file system and the results are read after this method returns. The next load
            // replaces it, so the results of an earlier container load should be looked at before
            // that.
            container = std::make_unique<OpenContainer>(dir.filePath(name + ".drc"));
            // An EXPECT and not an ASSERT, since this method returns a value and an ASSERT can
            // only leave a void function.
            EXPECT_TRUE(container->loaded);
            thread->setContainer(container->fs.get());
            thread->setPath(file);
        } else {
            thread->setPath(dir.filePath(name + "/" + file));
        }
        runToEnd(*thread);
        return thread;
    }

    // Writes raw files into a project made by hand (for the reader's edge cases).
    void putProject(const QMap<QString, QByteArray> &files)
    {
        // The variants differ when a test calls this twice. The container is truncated and
        // formatted, so files of the earlier call are gone; in a folder the new files are added or
        // written over, and the others stay.
        if (useContainer()) {
            QFile file(dir.filePath("p.drc"));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
            PackedFileSystem fs(&file);
            ASSERT_TRUE(fs.format());
            for (auto it = files.begin(); it != files.end(); ++it) {
                const int slash = it.key().lastIndexOf('/');
                // A key without a folder, such as "project.xml", gives -1 and needs no mkpath. For
                // "s/one/mesh.ply" the folder "s/one" is made before the file is opened.
                if (slash > 0) {
                    ASSERT_TRUE(fs.mkpath(it.key().left(slash)));
                }
                std::unique_ptr<QIODevice> out = openProjectFile(&fs, it.key(), QIODevice::WriteOnly);
                ASSERT_TRUE(out);
                out->write(it.value());
                // The close is checked as well as the open, so that a file which did not get into
                // the container fails here and not later as a puzzling load result.
                ASSERT_TRUE(closeProjectFile(out.get()));
            }
            // load() opens the container file anew, so what was written must have reached it
            // before this file system goes away.
            ASSERT_TRUE(fs.flush());
        } else {
            for (auto it = files.begin(); it != files.end(); ++it) {
                const QString path = dir.filePath("p/" + it.key());
                QDir().mkpath(QFileInfo(path).path());
                QFile out(path);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(it.value());
            }
        }
    }

    zxtest::TempDir dir;
    // Declared after dir and so destroyed before it: the container file is closed before the
    // temporary folder object goes.
    std::unique_ptr<OpenContainer> container;
};

// The lambda gives the two runs readable names, so a failure is reported as ending in /Container
// or /Folder instead of /0 or /1.
INSTANTIATE_TEST_SUITE_P(Storage, ProjectThreadTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Container" : "Folder"; });

// Compares a mesh read from a file with the one it was written from. Positions and corners must
// match exactly and in the same order, so a writer that reorders or rounds them fails.
void expectMeshBack(const MeshData &read, const IndexedMesh &written, const QColor &color)
{
    // Asserted before the loops, because they index the read mesh by the written mesh's counts.
    ASSERT_EQ(read.positions.size(), written.vertexCount);
    // The vertices are packed floats, three to a vertex: vertex 2 is at p[6], p[7] and p[8].
    const auto *p = static_cast<const float *>(written.vertices);
    for (int v = 0; v < written.vertexCount; ++v)
        EXPECT_EQ(read.positions[v], QVector3D(p[3 * v], p[3 * v + 1], p[3 * v + 2])) << v;
    ASSERT_EQ(read.indices.size(), 3 * written.triangleCount);
    for (int i = 0; i < 3 * written.triangleCount; ++i)
        EXPECT_EQ(read.indices[i], unsigned(written.triangles[i])) << i;
    // rgb() leaves the alpha out, so a colour that differs in transparency alone counts as the
    // same.
    EXPECT_EQ(read.colour.rgb(), color.rgb());
}

TEST_P(ProjectThreadTest, SavedProjectLoadsBackWithMeshesAndStudy)
{
    QDir().mkpath(dir.filePath("src"));
    const ProjectRecord record = sceneRecord();
    {
        // The saving thread lives in its own block and is destroyed before the load, so what the
        // load returns can have come from the files alone.
        const auto saved = save(record, makeStudy(dir.filePath("src")));
        ASSERT_TRUE(saved->errorText().isEmpty()) << qPrintable(saved->errorText());
        // A finished save leaves the progress at 0, unlike a finished load, which is expected at 1
        // further down.
        EXPECT_EQ(saved->progress(), 0.0f);
    }
    if (useContainer()) {
        // The container is the sole file left in the folder, so the save has also cleaned up
        // whatever it wrote on the way. The "src" folder does not count, as filesIn lists files.
        EXPECT_EQ(filesIn(dir.path()), QStringList{"p.drc"});
    }

    const auto loaded = load();
    EXPECT_TRUE(loaded->errorText().isEmpty());
    EXPECT_EQ(loaded->progress(), 1.0f);
    const ProjectRecord &project = loaded->project();
    EXPECT_EQ(project.name, useContainer() ? "p.drc" : "p");
    EXPECT_TRUE(project.date.isValid());
    ASSERT_EQ(project.segmentations.size(), 2);
    ASSERT_EQ(project.meshes.size(), 2);
    const QList<ProjectStructureEntry> &second = project.segmentations[1].segmentation.structures;
    ASSERT_EQ(second.size(), 2);
    // The two structures that shared a folder got one each, so both meshes came back.
    EXPECT_NE(second[0].first, second[1].first);
    for (int d = 0; d < 2; ++d) {
        const QList<ProjectStructureEntry> &structures = record.segmentations[d].segmentation.structures;
        // The meshes are kept apart from the structures, in lists of the same shape: meshes[d][i]
        // belongs to structure i of segmentation d. The sizes are checked first, as the loop below
        // relies on that pairing.
        ASSERT_EQ(project.meshes[d].size(), structures.size());
        for (int i = 0; i < structures.size(); ++i) {
            SCOPED_TRACE(qPrintable(structures[i].second.name));
            EXPECT_EQ(project.segmentations[d].segmentation.structures[i].second.name, structures[i].second.name);
            expectMeshBack(project.meshes[d][i], *structures[i].second.mesh.data, structures[i].second.color);
        }
    }
    ASSERT_EQ(project.displayOrder.size(), 3);
    ASSERT_EQ(project.markers.size(), 1);
    ASSERT_EQ(project.patients.size(), 1);
    ASSERT_TRUE(project.study);
    EXPECT_EQ(project.study->seriesCount(), 2);
}

TEST_P(ProjectThreadTest, CancelledLoadReadsNoFurtherMeshAndNoStudy)
{
    QDir().mkpath(dir.filePath("src"));
    ASSERT_TRUE(save(sceneRecord(), makeStudy(dir.filePath("src")))->errorText().isEmpty());
    // Set up by hand because load() starts the thread itself, which would leave no moment for a
    // cancel before the start.
    auto thread = std::make_unique<ProjectThread>();
    thread->setMode(ProjectThread::Load);
    thread->setReadDicomIndex(true);
    if (useContainer()) {
        container = std::make_unique<OpenContainer>(dir.filePath("p.drc"));
        thread->setContainer(container->fs.get());
        thread->setPath("project.xml");
    } else {
        thread->setPath(dir.filePath("p/project.xml"));
    }
    // Cancelled before it starts, so the outcome does not depend on timing.
    thread->requestCancel();
    runToEnd(*thread);
    const ProjectRecord &project = thread->project();
    // A cancel is no error, so there is no text for the user.
    EXPECT_TRUE(thread->errorText().isEmpty());
    ASSERT_EQ(project.segmentations.size(), 2);
    // The mesh lists still have one entry per segmentation. Code that pairs meshes with structures
    // by index keeps working after a cancel; the meshes themselves are empty.
    EXPECT_EQ(project.meshes.size(), 2);
    for (const QVector<MeshData> &meshes : project.meshes)
        for (const MeshData &mesh : meshes)
            EXPECT_TRUE(mesh.positions.isEmpty());
    EXPECT_FALSE(project.study);
    // The first tenth of the progress stands for reading the project file and the other nine
    // tenths are shared among the meshes. No mesh was read, so it stays at 0.1.
    EXPECT_EQ(thread->progress(), 0.1f);
}

TEST_P(ProjectThreadTest, ProjectWithoutStructuresReadsOnlyTheIndex)
{
    QDir().mkpath(dir.filePath("src"));
    ProjectRecord record;
    ProjectSegmentationEntry empty;
    empty.seriesUid = seriesUid(0);
    empty.path = "segmentation/x/project.xml";
    record.segmentations = {empty};
    ASSERT_TRUE(save(record, makeStudy(dir.filePath("src")))->errorText().isEmpty());
    const auto loaded = load();
    // With no mesh to count, the progress ends at 0.1 and does not jump to 1, even though the load
    // has finished. The study is read all the same.
    EXPECT_EQ(loaded->progress(), 0.1f);
    EXPECT_TRUE(loaded->project().study);
    // A segmentation without structures still gets its own, empty, list of meshes, which keeps
    // meshes and segmentations at the same indexes.
    EXPECT_EQ(loaded->project().meshes.size(), 1);

    // Without the index flag the records stay empty but the study is still built.
    const auto noIndex = load(false);
    EXPECT_TRUE(noIndex->project().patients.isEmpty());
}

TEST_P(ProjectThreadTest, SegmentationFileOpenedAlone)
{
    const ProjectRecord record = sceneRecord();
    const ProjectStructure &tumour = record.segmentations[1].segmentation.structures[1].second;
    QString file;
    if (useContainer()) {
        // In a container paths are taken from its root, where such a file then lies.
        QByteArray mesh;
        QBuffer buffer(&mesh);
        buffer.open(QIODevice::WriteOnly);
        ProjectThread writer;
        QString failure;
        // writePly works without the thread running: it is called here directly, on the test's own
        // thread, just to get the bytes of a valid mesh file. The colour is given once per vertex,
        // and the check at the end of the test expects it back.
        ASSERT_TRUE(writer.writePly(&buffer, tumour.mesh.data, QVector<quint32>(tumour.mesh.data->vertexCount,
                                    QColor(1, 2, 3).rgba()), Matrix4x4d(), true, failure));
        // The first structure names a mesh file that is not in the container, the second one that
        // is. The tumour is therefore structure 1 here, at the same index as in the scene's second
        // segmentation.
        putProject({{"project.xml", "<project><segmentation path='x'><structure><name>Unused</name>"
                                    "<mesh file='gone.ply'/></structure></segmentation><segmentation path='t'>"
                                    "<structure><name>Tumour</name><mesh file='mesh.ply'/></structure>"
                                    "</segmentation></project>"},
                    {"t/mesh.ply", mesh}});
        file = "project.xml";
    } else {
        ASSERT_TRUE(save(record, {})->errorText().isEmpty());
        // The save may give a structure or segmentation another folder than the record asked for,
        // so the path is taken from a load of the saved project and not from the record.
        file = ProjectPaths::folderOf(load()->project().segmentations[1].path) + "/project.xml";
    }
    const auto loaded = load(true, "p", file);
    const ProjectRecord &project = loaded->project();
    // Such a file holds several segmentation elements, but opened alone it counts as one
    // segmentation with a structure for each element. Its path is "." because the structures'
    // folders are relative to the file's own folder.
    ASSERT_EQ(project.segmentations.size(), 1);
    EXPECT_EQ(project.segmentations[0].path, ".");
    ASSERT_EQ(project.meshes.size(), 1);
    ASSERT_EQ(project.meshes[0].size(), 2);
    expectMeshBack(project.meshes[0][1], *tumour.mesh.data, QColor(1, 2, 3));
    EXPECT_FALSE(project.study);
    // In the container one of two mesh files is there: 0.1 + 0.9 * 1/2 = 0.55. The saved folder
    // has both, which gives 1.
    EXPECT_EQ(loaded->progress(), useContainer() ? 0.55f : 1.0f);
}

TEST_P(ProjectThreadTest, MissingMeshIsNotCountedAndUidsComeFromTheIndex)
{
    const QByteArray segmentation =
        "<project><segmentation path='one'><structure><name>One</name><mesh file='mesh.ply'/></structure>"
        "</segmentation><segmentation path='two'><structure><name>Two</name><mesh file='mesh.ply'/>"
        "</structure></segmentation></project>";
    QByteArray mesh;
    {
        QBuffer buffer(&mesh);
        buffer.open(QIODevice::WriteOnly);
        ProjectThread writer;
        QString failure;
        ASSERT_TRUE(writer.writePly(&buffer, gridMesh(1, 0.0f), {}, Matrix4x4d(), true, failure));
    }
    const QByteArray index =
        "<DicomInfo><PatientInfo><Study UID='9'><Series UID='9.1'/><Series UID='9.2'/></Study>"
        "</PatientInfo></DicomInfo>";
    // Of the four segmentations only s0 has a file behind its path. The missing files of the
    // others do not stop the load, and their entries stay in the list.
    putProject({{"project.xml", "<project><segmentation path='s0/project.xml'/>"
                                "<segmentation path='s1/project.xml' series_uid='own'/>"
                                "<segmentation path='s2/project.xml'/><segmentation path='s3/project.xml'/>"
                                "<dicom path='DICOM/DICOM.xml'/></project>"},
                {"s0/project.xml", segmentation},
                {"s0/one/mesh.ply", mesh},
                {"DICOM/DICOM.xml", index}});
    const auto loaded = load();
    const ProjectRecord &project = loaded->project();
    ASSERT_EQ(project.segmentations.size(), 4);
    // A segmentation without a UID of its own takes that of the series at the same position in the
    // index. Number 0 gets "9.1"; number 1 keeps "own", and "9.2" is then not passed on to number
    // 2, because the position counts and not the next unused series.
    EXPECT_EQ(project.segmentations[0].seriesUid, "9.1");
    EXPECT_EQ(project.segmentations[1].seriesUid, "own");
    // Beyond the series of the index the UID stays empty.
    EXPECT_EQ(project.segmentations[2].seriesUid, "");
    EXPECT_EQ(project.segmentations[3].seriesUid, "");
    // One of two mesh files is there: half of the last nine tenths.
    EXPECT_FLOAT_EQ(loaded->progress(), 0.55f);
    EXPECT_EQ(project.meshes[0][0].positions.size(), 4);
    EXPECT_TRUE(project.meshes[0][1].positions.isEmpty());
    EXPECT_TRUE(loaded->errorText().isEmpty());
}

// A binary PLY header of vertexCount vertices and one triangle, with the three positions and
// the triangle's corners that follow it.
QByteArray plyWithTriangle(const QByteArray &vertexCount, int corner)
{
    // The vertex count goes into the header alone, as text, while the body holds three vertices
    // whatever it says. That lets a test declare far more vertices than the file has bytes for.
    QByteArray bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + vertexCount
                       + "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
                         "property list uchar int vertex_indices\nend_header\n";
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The numbers are appended as they lie in memory, which agrees with the header's little-endian
    // format on a little-endian machine. The body is 36 bytes of positions, then one byte for the
    // corner count and 12 bytes of corners.
    bytes.append(reinterpret_cast<const char *>(positions), sizeof positions);
    const qint32 corners[3] = {0, 1, corner};
    bytes.append(char(3));
    bytes.append(reinterpret_cast<const char *>(corners), sizeof corners);
    return bytes;
}

TEST_P(ProjectThreadTest, DamagedMeshesAndMissingDicomFilesAreLeftOutWithTheirReason)
{
    QByteArray good;
    {
        QBuffer buffer(&good);
        buffer.open(QIODevice::WriteOnly);
        ProjectThread writer;
        QString failure;
        ASSERT_TRUE(writer.writePly(&buffer, gridMesh(1, 0.0f), {}, Matrix4x4d(), true, failure));
    }
    // One structure for each way a mesh can turn out. The structure's name also serves as its
    // folder, so the file, the message and the unread entry can all be checked from the same
    // string.
    struct Case {
        const char *structure;
        QByteArray mesh;  // null: no file at all
        const char *reason;
    };
    // The sound mesh comes first and the loops over the failures start at 1. "Beyond" has corner 7
    // where three vertices allow 0 to 2. "Absurd" declares 2000000000 vertices, which at 12 bytes
    // each would take 24 GB, so the reader has to refuse it from the size of the file and not try
    // to hold it.
    const QVector<Case> cases = {
        {"Good", good, nullptr},
        {"Truncated", good.left(good.size() - 7), "is damaged: The mesh file ends before"},
        {"Beyond", plyWithTriangle("3", 7), "is damaged: The mesh file has face corner 7 beyond"},
        {"Absurd", plyWithTriangle("2000000000", 1), "is damaged: The mesh file"},
        {"Missing", QByteArray(), "could not be read. The mesh file cannot be opened."},
    };
    QByteArray segmentation = "<project>";
    QMap<QString, QByteArray> files;
    for (const Case &c : cases) {
        segmentation += QByteArray("<segmentation path='") + c.structure + "'><structure><name>" + c.structure
                        + "</name><mesh file='mesh.ply'/></structure></segmentation>";
        // isNull and not isEmpty: a null array means that no file is written, while an empty one
        // would still make an empty file.
        if (!c.mesh.isNull())
            files.insert(QStringLiteral("s/%1/mesh.ply").arg(c.structure), c.mesh);
    }
    segmentation += "</project>";
    files.insert("s/project.xml", segmentation);
    files.insert("project.xml", "<project><segmentation path='s/project.xml'/><dicom path='DICOM/DICOM.xml'/></project>");
    // Two kinds of loss in one index: series 9.1 names two images of which one is on disk, and
    // series 9.2 names a single image that is not there.
    files.insert("DICOM/DICOM.xml",
                 "<DicomInfo><PatientInfo><Study UID='9'><Series UID='9.1'>"
                 "<Description>Kept</Description>"
                 "<Image UID='9.1.1'><Path>a/one.dcm</Path></Image>"
                 "<Image UID='9.1.2'><Path>a/two.dcm</Path><ImageNumber>2</ImageNumber></Image>"
                 "</Series><Series UID='9.2'><Description>Gone</Description>"
                 "<Image UID='9.2.1'><Path>b/gone.dcm</Path></Image></Series></Study></PatientInfo></DicomInfo>");
    files.insert("DICOM/a/one.dcm", "DICM");
    putProject(files);

    const auto loaded = load();
    ASSERT_TRUE(loaded->errorText().isEmpty()) << qPrintable(loaded->errorText());
    // The rest of the project is there: every structure, the good mesh and the study.
    const ProjectRecord &project = loaded->project();
    // value(0) gives an empty entry when the list is empty, so a load that brought nothing fails
    // this check instead of reading past the end.
    ASSERT_EQ(project.segmentations.value(0).segmentation.structures.size(), cases.size());
    EXPECT_EQ(project.meshes[0][0].positions.size(), 4);
    // The series keeps the image it has; the series whose only file is gone is not listed.
    ASSERT_TRUE(project.study);
    ASSERT_EQ(project.study->seriesCount(), 1);
    const QSharedPointer<Series> kept = project.study->seriesAt(0);
    EXPECT_EQ(kept->uid(), "9.1");
    EXPECT_EQ(kept->objectCount(), 1);
    EXPECT_EQ(kept->frameCount(0, 0), 1);
    EXPECT_EQ(kept->objectByUid("9.1.2"), nullptr);
    EXPECT_EQ(kept->imageRefCount(), 1);

    const QVector<ProjectLeftOut> &leftOut = loaded->leftOut();
    const QVector<ProjectUnreadStructure> &unread = loaded->unreadStructures();
    // Five cases give four damaged or missing meshes, and the two missing DICOM files make six
    // entries. The unread structures are the four meshes alone, since a DICOM file belongs to no
    // structure.
    ASSERT_EQ(leftOut.size(), cases.size() + 1);
    ASSERT_EQ(unread.size(), cases.size() - 1);
    for (int i = 1; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].structure);
        // Entries come in the order of the project, meshes before DICOM files, so case i is entry
        // i - 1 in both lists.
        EXPECT_EQ(leftOut[i - 1].file, QStringLiteral("s/%1/mesh.ply").arg(cases[i].structure));
        EXPECT_TRUE(leftOut[i - 1].reason.contains(QString("\"%1\"").arg(cases[i].structure)))
            << qPrintable(leftOut[i - 1].reason);
        EXPECT_TRUE(leftOut[i - 1].reason.contains(cases[i].reason)) << qPrintable(leftOut[i - 1].reason);
        EXPECT_TRUE(project.meshes[0][i].positions.isEmpty());
        // The models panel finds the structure by its segmentation's series and its folder.
        EXPECT_EQ(unread[i - 1].structurePath, cases[i].structure);
        // The project file gives this segmentation no series UID. The one reported is filled in
        // from the index, by position, so it is the first series, 9.1.
        EXPECT_EQ(unread[i - 1].seriesUid, "9.1");
        EXPECT_EQ(unread[i - 1].reason, leftOut[i - 1].reason);
    }
    // After the four meshes, at index 4, comes the missing image of the series that is kept. Its
    // message takes the "2" from the ImageNumber element. The series that lost its last image
    // follows as the final entry.
    EXPECT_EQ(leftOut[cases.size() - 1].file, "DICOM/a/two.dcm");
    EXPECT_EQ(leftOut[cases.size() - 1].reason,
              "The DICOM file does not exist: the series \"Kept\" is shown without its image 2.");
    EXPECT_EQ(leftOut.last().file, "DICOM/b/gone.dcm");
    EXPECT_EQ(leftOut.last().reason,
              "The DICOM file does not exist: no image of the series \"Gone\" is left, so the series is not listed.");

    // A second load through the same thread starts with an empty list.
    putProject({{"project.xml", "<project/>"}});
    // In the folder variant the mesh and DICOM files of the first project are still on disk, but
    // the new project file names none of them, so there is nothing to report.
    auto again = load();
    EXPECT_TRUE(again->errorText().isEmpty());
    EXPECT_TRUE(again->leftOut().isEmpty());
    EXPECT_TRUE(again->unreadStructures().isEmpty());
}

TEST_P(ProjectThreadTest, AFileThatIsNoProjectIsRefusedAsAWhole)
{
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    // Shaped like a DICOM file, with 128 bytes of preamble and then the "DICM" mark. The third
    // input is well-formed XML with another root element, so being readable as XML is not enough
    // to pass as a project.
    const QByteArray dicom = QByteArray(128, '\0') + "DICM" + QByteArray(64, '\x02');
    for (const QByteArray &bytes : {png, dicom, QByteArray("<DicomInfo/>"), QByteArray()}) {
        putProject({{"project.xml", bytes}});
        const auto loaded = load();
        // The message names what the user picked: the container file itself, not the path inside
        // it, or the project file of the folder.
        const QString shown = useContainer() ? dir.filePath("p.drc") : dir.filePath("p/project.xml");
        // An empty file may not even be an entry of the container: it cannot be opened then.
        if (!bytes.isEmpty()) {
            EXPECT_EQ(loaded->errorText(), QStringLiteral("Invalid project file: %1").arg(shown));
        }
        EXPECT_TRUE(loaded->errorText().contains(shown)) << qPrintable(loaded->errorText());
        EXPECT_TRUE(loaded->project().segmentations.isEmpty());
        EXPECT_FALSE(loaded->project().study);
    }
    // A project file that is not there at all.
    putProject({{"other.xml", "<project/>"}});
    // The folder still has the project.xml of the last round, as putProject removes nothing there.
    // The container was formatted afresh, so in that variant this call finds no file to remove.
    QFile::remove(dir.filePath("p/project.xml"));
    const auto missing = load();
    EXPECT_TRUE(missing->errorText().startsWith("Unable to open file")) << qPrintable(missing->errorText());
}

TEST_P(ProjectThreadTest, EscapingPathsLoadNothing)
{
    // From s/liver the first two steps up reach s and the project's root, and the other two leave
    // the project. Opened alone, the file has s as its base, so the path leaves it even sooner.
    const QByteArray segmentation =
        "<project><segmentation path='liver'><structure><name>L</name><mesh file='../../../../outside.ply'/>"
        "</structure></segmentation></project>";
    putProject({{"project.xml", "<project><segmentation path='s/project.xml'/></project>"},
                {"s/project.xml", segmentation}});
    // The project is opened through its main file and then through the segmentation file alone,
    // since both ways have to check the paths.
    for (const QString &file : {QStringLiteral("project.xml"), QStringLiteral("s/project.xml")}) {
        SCOPED_TRACE(qPrintable(file));
        const auto loaded = load(true, "p", file);
        // A mesh path that climbs out refuses the whole load and leaves the record empty, unlike a
        // damaged or missing mesh, which costs just its own structure.
        EXPECT_TRUE(loaded->errorText().contains("outside")) << qPrintable(loaded->errorText());
        EXPECT_TRUE(loaded->project().segmentations.isEmpty());
        EXPECT_TRUE(loaded->project().meshes.isEmpty());
    }
}

TEST_P(ProjectThreadTest, RefusedPartsAreListedAndTheRestLoads)
{
    QByteArray mesh;
    {
        QBuffer buffer(&mesh);
        buffer.open(QIODevice::WriteOnly);
        ProjectThread writer;
        QString failure;
        ASSERT_TRUE(writer.writePly(&buffer, gridMesh(1, 0.0f), {}, Matrix4x4d(), true, failure));
    }
    const auto segmentation = [](const QByteArray &folder) {
        return "<project><segmentation path='" + folder + "'><structure><name>S</name><mesh file='mesh.ply'/>"
               "</structure></segmentation></project>";
    };
    const QByteArray index = "<DicomInfo><PatientInfo><Study UID='9'><Series UID='9.1'>"
                             "<Image UID='9.1.1'><Path>/a/one.dcm</Path></Image></Series></Study></PatientInfo></DicomInfo>";
    // The files also lie where a rooted path would lead if its prefix were dropped: t/abs/mesh.ply
    // for "/abs" and u/abs/mesh.ply for "C:/u/abs". A reader that strips a drive letter would find
    // a mesh and so fail the test.
    const QMap<QString, QByteArray> good = {
        {"s/project.xml", segmentation("in")}, {"s/in/mesh.ply", mesh},
        {"t/project.xml", segmentation("/abs")}, {"t/abs/mesh.ply", mesh},
        {"u/project.xml", segmentation("C:/u/abs")}, {"u/abs/mesh.ply", mesh},
        {"DICOM/DICOM.xml", index}, {"DICOM/a/one.dcm", "DICM"},
    };
    // What the folder variant leaves out for the leading separators, in the order the loader
    // reports it: the index, then the segmentation file, then the mesh. In a container the same
    // three paths are expected to be read.
    const QStringList rooted = {"/DICOM/DICOM.xml", "/s/project.xml", "/abs/mesh.ply"};
    // The study flag says whether the study should come back. It is false in the cases where the
    // index itself is left out, because the study is built from it.
    const struct {
        const char *name;
        QByteArray project;
        QByteArray index;  // replaces the good one when set
        QStringList leftOut;
        bool study;
    } cases[] = {
        // A drive letter names another machine's disk: not read, even when the project holds
        // a file of that name.
        {"drive letters",
         "<project><segmentation path='s/project.xml'/><segmentation path='C:/s/project.xml'/>"
         "<segmentation path='u/project.xml'/><dicom path='C:/DICOM/DICOM.xml'/></project>",
         {}, {"C:/DICOM/DICOM.xml", "C:/s/project.xml", "C:/u/abs/mesh.ply"}, false},
        // A leading separator names another place on disk; in a container only its root.
        {"leading separators",
         "<project><segmentation path='s/project.xml'/><segmentation path='/s/project.xml'/>"
         "<segmentation path='t/project.xml'/><dicom path='/DICOM/DICOM.xml'/></project>",
         {}, useContainer() ? QStringList() : rooted, useContainer()},
        {"index climbing out", "<project><segmentation path='s/project.xml'/><dicom path='DICOM/DICOM.xml'/></project>",
         QByteArray(index).replace("/a/one.dcm", "/a/../../../one.dcm"), {"DICOM/DICOM.xml"}, false},
        {"index naming a drive", "<project><segmentation path='s/project.xml'/><dicom path='DICOM/DICOM.xml'/></project>",
         QByteArray(index).replace("/a/one.dcm", "C:/a/one.dcm"), {"DICOM/DICOM.xml"}, false},
        {"damaged index", "<project><segmentation path='s/project.xml'/><dicom path='DICOM/DICOM.xml'/></project>",
         index.left(60), {"DICOM/DICOM.xml"}, false},
        {"nothing refused", "<project><segmentation path='s/project.xml'/><dicom path='DICOM/DICOM.xml'/></project>",
         {}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the sound files each round and replaces the project file, and the index if
        // the case has its own. As the sound index is written again too, a folder does not keep
        // the broken index of the case before.
        QMap<QString, QByteArray> files = good;
        files.insert("project.xml", c.project);
        if (!c.index.isNull())
            files.insert("DICOM/DICOM.xml", c.index);
        putProject(files);
        const auto loaded = load();
        ASSERT_TRUE(loaded->errorText().isEmpty()) << qPrintable(loaded->errorText());
        QStringList leftOut;
        for (const ProjectLeftOut &entry : loaded->leftOut()) {
            leftOut << entry.file;
            EXPECT_FALSE(entry.reason.isEmpty());
        }
        // Compared as a list, so the order of the entries counts as well as their names. "Nothing
        // refused" also shows that the leading separator in the index's own image path
        // "/a/one.dcm" is accepted in both variants.
        EXPECT_EQ(leftOut, c.leftOut);
        // The first segmentation's mesh always loads.
        const ProjectRecord &project = loaded->project();
        ASSERT_FALSE(project.meshes.isEmpty());
        ASSERT_FALSE(project.meshes[0].isEmpty());
        EXPECT_EQ(project.meshes[0][0].positions.size(), 4);
        EXPECT_EQ(bool(project.study), c.study);
    }
}

TEST_P(ProjectThreadTest, PreparationFailures)
{
    auto thread = std::make_unique<ProjectThread>();
    thread->setMode(ProjectThread::Save);
    ProjectSaveRequest request;
    request.useContainer = useContainer();
    request.projectName = "p";
    // The parent folder does not exist. The save has to say so and must not create it.
    request.parentFolder = dir.filePath("missing");
    thread->setRequest(request);
    thread->setSaveProject(sceneRecord());
    runToEnd(*thread);
    EXPECT_EQ(thread->errorText(), "Parent project directory does not exists");

    // Without a record from the scene the save fails, and a new container is not left behind.
    auto noRecord = std::make_unique<ProjectThread>();
    noRecord->setMode(ProjectThread::Save);
    request.parentFolder = dir.path();
    // The same request, now with a parent that exists, but setSaveProject is not called, so the
    // thread has nothing to write.
    noRecord->setRequest(request);
    runToEnd(*noRecord);
    EXPECT_EQ(noRecord->errorText(), "Failed to save segmentation project");
    if (useContainer()) {
        EXPECT_TRUE(filesIn(dir.path()).isEmpty());
    } else {
        // The folder made by the failed save stays, and the next save under that name is refused,
        // because a folder save does not write into one that exists.
        ASSERT_TRUE(QDir(dir.path()).exists("p"));
        const auto again = save(sceneRecord(), {});
        EXPECT_EQ(again->errorText(), "Project already exists");
    }
}

TEST_P(ProjectThreadTest, FailedOrCancelledSaveKeepsTheOldProject)
{
    QDir().mkpath(dir.filePath("src"));
    ASSERT_TRUE(save(sceneRecord(), makeStudy(dir.filePath("src")))->errorText().isEmpty());
    if (!useContainer())
        return; // a folder save never goes over an existing project
    // The whole file is kept in memory, so "unchanged" below means byte for byte and not just a
    // project that still loads.
    const QByteArray before = readAll(dir.filePath("p.drc"));
    ASSERT_FALSE(before.isEmpty());

    // The DICOM copy fails on a missing file: the error is reported and the old file stays.
    QDir().mkpath(dir.filePath("incomplete"));
    const auto failed = save(sceneRecord(), makeStudy(dir.filePath("incomplete"), nullptr, true));
    EXPECT_FALSE(failed->errorText().isEmpty());
    EXPECT_EQ(readAll(dir.filePath("p.drc")), before);
    // A failed save must also remove the new file it was writing beside the old one, or that file
    // would be listed here.
    EXPECT_EQ(filesIn(dir.path()), QStringList{"p.drc"});

    // A cancel: no text, the old file as it was.
    auto cancelled = std::make_unique<ProjectThread>();
    cancelled->setMode(ProjectThread::Save);
    ProjectSaveRequest request;
    request.useContainer = true;
    request.projectName = "p.drc";
    request.parentFolder = dir.path();
    cancelled->setRequest(request);
    cancelled->setSaveProject(sceneRecord());
    // The flag is set before the start and must still count once the thread runs. True is the
    // answer to a cancel that was accepted.
    EXPECT_TRUE(cancelled->requestCancel());
    runToEnd(*cancelled);
    EXPECT_TRUE(cancelled->errorText().isEmpty());
    EXPECT_EQ(readAll(dir.filePath("p.drc")), before);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"p.drc"});

    // A successful save replaces it.
    ProjectRecord other = sceneRecord();
    // One segmentation fewer than in the old project, so a replaced file can be told from an
    // untouched one by its bytes and by what loads from it.
    other.segmentations.removeLast();
    ASSERT_TRUE(save(other, {})->errorText().isEmpty());
    EXPECT_NE(readAll(dir.filePath("p.drc")), before);
    EXPECT_EQ(load()->project().segmentations.size(), 1);
}

TEST_P(ProjectThreadTest, ASaveRemovesWhatKilledSavesOfItsTargetLeft)
{
    if (!useContainer())
        GTEST_SKIP() << "a folder is written in place";
    ASSERT_TRUE(save(sceneRecord(), nullptr)->errorText().isEmpty());
    // What a save killed part-way leaves: its file, no longer held by any process.
    for (const char *name : {"p.drc.saving-0badf00d", "p.drc.saving-12345678"}) {
        QFile left(dir.filePath(name));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write(QByteArray(5000, 'x'));
    }
    // Makes sure that the leftovers are there and are seen by filesIn, without which the check
    // after the save would prove nothing.
    ASSERT_EQ(filesIn(dir.path()).size(), 3);
    ASSERT_TRUE(save(sceneRecord(), nullptr)->errorText().isEmpty());
    EXPECT_EQ(filesIn(dir.path()), QStringList{"p.drc"});
    EXPECT_EQ(load()->project().segmentations.size(), 2);
}

TEST_P(ProjectThreadTest, SaveOverTheOpenSourceContainer)
{
    // The study's files live in the project being replaced: they are read from the old file while
    // the new one is written beside it.
    if (!useContainer())
        return;
    {
        // Builds the old project by hand: a container that holds the study's files under "src". It
        // is flushed and closed before it is opened again as the source.
        QFile file(dir.filePath("p.drc"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        PackedFileSystem fs(&file);
        ASSERT_TRUE(fs.format());
        ASSERT_TRUE(fs.mkpath("src"));
        makeStudy("src", &fs);
        ASSERT_TRUE(fs.flush());
    }
    // Stays open for the rest of the test, as in a program that has the project loaded while it
    // saves over it. source.fs must outlive the thread, which gets it as a raw pointer.
    OpenContainer source(dir.filePath("p.drc"));
    ASSERT_TRUE(source.loaded);
    auto thread = std::make_unique<ProjectThread>();
    thread->setMode(ProjectThread::Save);
    ProjectSaveRequest request;
    request.useContainer = true;
    request.projectName = "p.drc";
    request.parentFolder = dir.path();
    request.sourceContainer = source.fs.get();
    request.study = makeStudy("src", nullptr);
    thread->setRequest(request);
    thread->setSaveProject(sceneRecord());
    runToEnd(*thread);
    ASSERT_TRUE(thread->errorText().isEmpty()) << qPrintable(thread->errorText());
    // load() opens p.drc by its name and so sees the new file, not the one that source still has
    // open. Two series there mean that the study was carried over.
    const auto loaded = load();
    ASSERT_TRUE(loaded->project().study);
    EXPECT_EQ(loaded->project().study->seriesCount(), 2);
}

TEST_P(ProjectThreadTest, SaveWritesTheRecordTakenAtSetUp)
{
    // What the scene handed over is the thread's own: the scene dropping or replacing its meshes
    // during the save changes nothing in the file.
    auto thread = std::make_unique<ProjectThread>();
    thread->setMode(ProjectThread::Save);
    ProjectSaveRequest request;
    request.useContainer = useContainer();
    request.projectName = useContainer() ? "p.drc" : "p";
    request.parentFolder = dir.path();
    thread->setRequest(request);
    ProjectRecord record = sceneRecord();
    const QSharedPointer<IndexedMesh> first = record.segmentations[0].segmentation.structures[0].second.mesh.data;
    // Noted before the record is dropped, to compare with the mesh that comes back from the file.
    const int vertices = first->vertexCount;
    thread->setSaveProject(record);
    // Emptied after the hand-over and before the start. A thread that merely pointed to the
    // caller's record would now save an empty project.
    record = ProjectRecord();
    thread->start();
    ASSERT_TRUE(thread->wait(30000));
    ASSERT_TRUE(thread->errorText().isEmpty());
    EXPECT_EQ(load()->project().meshes[0][0].positions.size(), vertices);
}

// The save under a file size limit runs in a new process of this test program, started
// afresh: a forked copy would inherit the state of every thread earlier tests left running
// (pools, caches) without the threads, and may hang on a lock one of them held.
const char ChildTest[] = "ProjectThreadChild.DISABLED_SaveUnderAFileSizeLimit";
// The child's exit code when its save failed as it should: a run that matched no test, or
// stopped early, cannot answer it.
constexpr int ChildSaveFailed = 42;

// Runs ChildTest in a new process with the given settings; answers its exit code, or 128 + the
// signal that ended it.
int runChild(const QMap<QByteArray, QByteArray> &settings)
{
    // The child gets this process's environment, less the variables of the test framework, plus
    // the settings. They travel as environment variables because the command line belongs to the
    // test framework.
    std::vector<std::string> environment;
    for (char **variable = environ; *variable; ++variable) {
        // The child reports through its exit code; it writes no report file over this one's.
        if (std::strncmp(*variable, "GTEST_", 6) != 0)
            environment.emplace_back(*variable);
    }
    for (auto it = settings.begin(); it != settings.end(); ++it)
        environment.push_back((it.key() + '=' + it.value()).toStdString());
    // Filled only after the last string is in place: adding to environment could move the strings
    // and leave the pointers collected here dangling.
    std::vector<char *> envp;
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // On Linux this link names the running program, so the child is the same test binary wherever
    // it lies and whatever the working folder is.
    std::string program = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + ChildTest;
    // The DISABLED_ prefix keeps the child test out of normal runs, where its settings would be
    // missing. This flag lets the filter reach it.
    std::string disabled = "--gtest_also_run_disabled_tests";
    char *argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by signal 9 gives 137. Neither that, nor -1 for a child that did not start,
    // nor the framework's own 0 and 1 can be mistaken for ChildSaveFailed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ProjectThreadChild, DISABLED_SaveUnderAFileSizeLimit)
{
    const QByteArray folder = qgetenv("ZX_SAVE_PARENT");
    ASSERT_FALSE(folder.isEmpty()) << "run only by DeviceFailingMidWriteIsReported";
    const bool container = qgetenv("ZX_SAVE_CONTAINER") == "1";
    const qint64 limit = qgetenv("ZX_SAVE_LIMIT").toLongLong();
    // The study and the record are made before the limit is set, so that the limit strikes the
    // save and not the preparation.
    const QSharedPointer<Study> study = makeStudy(QString::fromLocal8Bit(folder) + "/src");
    const ProjectRecord record = sceneRecord(40);
    // By default this signal ends the process when a write goes past the limit. Ignored, it lets
    // the write fail with an error, as on a failing device, and that error is what the save has to
    // report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit, and only for the save: the test's own report may go to a file.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // The hard limit is left as it is, because an ordinary process cannot raise it again once
    // lowered, while the soft one can be put back up to it.
    rlimit limited = before;
    limited.rlim_cur = rlim_t(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto failed = saveProject(container, QString::fromLocal8Bit(folder), qEnvironmentVariable("ZX_SAVE_NAME"),
                                    record, study);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // A save that reports no error leaves the test here. The process then ends with the
    // framework's failure code instead of ChildSaveFailed, and the parent sees the difference.
    ASSERT_FALSE(failed->errorText().isEmpty()) << "a short write passed for a saved project";
    // _exit skips the flushing of open streams that a normal exit does, so it is done by hand to
    // keep the child's output.
    std::fflush(nullptr);
    ::_exit(ChildSaveFailed);
}

TEST_P(ProjectThreadTest, DeviceFailingMidWriteIsReported)
{
    QDir().mkpath(dir.filePath("src"));
    ASSERT_TRUE(save(sceneRecord(), makeStudy(dir.filePath("src")))->errorText().isEmpty());
    const QByteArray before = readAll(dir.filePath("p.drc"));
    // Three limits in bytes, so that writing stops at different points of the save, from almost at
    // once to well into the data.
    const qint64 limits[] = {100, 5000, 20000};
    for (qint64 limit : limits) {
        SCOPED_TRACE(limit);
        // The container saves go over the existing p.drc, which must survive them. A folder save
        // refuses a name that exists, and that refusal would hide the write failure, so each limit
        // gets a new folder: q100, q5000, q20000.
        const QString name = useContainer() ? "p" : QStringLiteral("q%1").arg(limit);
        const int code = runChild({{"ZX_SAVE_PARENT", QFile::encodeName(dir.path())},
                                   {"ZX_SAVE_CONTAINER", useContainer() ? "1" : "0"},
                                   {"ZX_SAVE_LIMIT", QByteArray::number(limit)},
                                   {"ZX_SAVE_NAME", name.toUtf8()}});
        EXPECT_EQ(code, ChildSaveFailed) << "the save under a limit of " << limit << " bytes was not reported as failed";
        if (useContainer()) {
            // A short write must cost neither the old project's bytes nor leave a half-written
            // file beside it.
            EXPECT_EQ(readAll(dir.filePath("p.drc")), before);
            EXPECT_EQ(filesIn(dir.path()), QStringList{"p.drc"});
        }
    }
}

// Calls writePly directly, without starting a thread, and reads the bytes back with the loader's
// own reader. The text in failure tells the outcomes apart: a success clears it, a cancel returns
// false and leaves it alone.
TEST(ProjectThreadPly, WriterGoesThroughTheThreadsCancelFlag)
{
    QSharedPointer<IndexedMesh> mesh = gridMesh(40, 0.0f);
    ASSERT_GT(mesh->vertexCount, 1000);
    ProjectThread thread;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // A marker text, so that both a cleared and an untouched string can be recognised afterwards.
    QString failure = "kept";
    EXPECT_TRUE(thread.writePly(&buffer, mesh, QVector<quint32>(mesh->vertexCount, 0xff102030u), Matrix4x4d(),
                                true, failure));
    EXPECT_TRUE(failure.isEmpty());
    // Writing leaves the buffer at its end, so it has to go back to the start before the reader
    // can see the header.
    buffer.seek(0);
    MeshData back;
    QString error;
    EXPECT_TRUE(readPlyMesh(&buffer, &back, &error)) << qPrintable(error);
    EXPECT_EQ(back.positions.size(), mesh->vertexCount);
    // The colour written was 0xff102030, in the order alpha, red, green, blue, which gives red
    // 0x10, green 0x20 and blue 0x30.
    EXPECT_EQ(back.colour, QColor(0x10, 0x20, 0x30));

    thread.requestCancel();
    QBuffer cancelled;
    cancelled.open(QIODevice::WriteOnly);
    failure = "kept";
    EXPECT_FALSE(thread.writePly(&cancelled, mesh, {}, Matrix4x4d(), true, failure));
    EXPECT_EQ(failure, "kept");

    // An empty structure still gives a file the reader takes.
    ProjectThread other;
    QBuffer empty;
    empty.open(QIODevice::ReadWrite);
    // The mesh pointer is null here, which the writer has to take as a mesh without vertices and
    // not as an error.
    EXPECT_TRUE(other.writePly(&empty, {}, {}, Matrix4x4d(), true, failure));
    empty.seek(0);
    EXPECT_TRUE(readPlyMesh(&empty, &back));
    // back still holds the grid from the first read, so the reader must have cleared it and not
    // added to it or left it as it was.
    EXPECT_TRUE(back.positions.isEmpty());
}

} // namespace
