// Both levels of "project.xml": what a save writes must read back unchanged, in a container and
// in plain folders; the readers take damaged and hostile files without crashing, and a file that
// names paths outside its project is refused whole.

#include "container/PackedFileSystem.h"
#include "project/records/ProjectFiles.h"
#include "project/records/ProjectRecord.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Fills the cells with values that need more than six digits, so that the rounding in the file is
// put to the test. Rows step by the seed and columns by 0.123456789: with seed 0.5, cell (0,1) is
// about -0.876543211 and cell (1,0) is -0.5, so swapped rows and columns would be noticed.
QMatrix4x4 oddMatrix(float seed)
{
    QMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) = seed * (r + 1) + 0.123456789f * c - 1.5f;
    return m;
}

ProjectStructure structure(const QString &name, bool visible, int alpha, const QColor &color,
                           float seed, bool meshVisible)
{
    ProjectStructure s;
    s.name = name;
    s.visible = visible;
    s.alpha = alpha;
    s.color = color;
    // The writer does not store this name; the round trip expects "mesh.ply" in its place.
    s.mesh.file = QStringLiteral("ignored.ply");
    s.mesh.matrix = oddMatrix(seed);
    s.mesh.visible = meshVisible;
    return s;
}

// Builds a record whose values are easy to lose on the way through XML: text outside ASCII,
// characters that need escaping, an alpha of 0, an empty marker text and numbers with too many
// digits. The date is left unset because the writer supplies it.
ProjectRecord sampleRecord()
{
    ProjectRecord record;
    record.name = QStringLiteral("Liver Ärztin");
    // Another value the writer replaces: the file names "DICOM/DICOM.xml" whatever stands here.
    record.dicomIndexPath = QStringLiteral("elsewhere/index.xml");

    ProjectSegmentationEntry a;
    a.path = QStringLiteral("segmentation/1.2.3/project.xml");
    a.seriesUid = QStringLiteral("1.2.3");
    a.segmentation.name = QStringLiteral("1.2.3");
    a.segmentation.matrix = oddMatrix(3.14159265f);
    a.segmentation.structures.append({QStringLiteral("liver"),
                                      structure("Liver", false, 128, QColor(200, 10, 20), 0.5f, false)});
    // The key ends up in an attribute and the name in element text, so markup characters are
    // tested in both places. Alpha 0 must stay 0 and not turn into 255, which a reader uses when
    // the value is missing.
    a.segmentation.structures.append({QStringLiteral("vessels & <ducts>"),
                                      structure("Vessels \"portal\"", true, 0, QColor(0, 255, 7), -2.25f, true)});
    // This entry keeps its default matrix. The seed 1e-7 of its structure changes the cells by
    // less than six digits can show, so cell (0,0) reads back as -1.5.
    ProjectSegmentationEntry b;
    b.path = QStringLiteral("segmentation/9.8/project.xml");
    b.seriesUid = QStringLiteral("9.8");
    b.segmentation.name = QStringLiteral("9.8");
    b.segmentation.structures.append({QStringLiteral("tumour"),
                                      structure("Tumour", true, 255, QColor(1, 2, 3), 1e-7f, true)});
    record.segmentations = {a, b};
    // The entries are sorted neither by series nor by number, so the check also proves that their
    // order in the list is kept.
    record.displayOrder = {{QStringLiteral("9.8"), 0}, {QStringLiteral("1.2.3"), 1}, {QStringLiteral("1.2.3"), 0}};
    ProjectMarker m1;
    // The last coordinate has seven digits and is written as 1.23457e+06, so it reads back as
    // 1234570.
    m1.position = QVector3D(1.5f, -2.0f, 1234567.0f);
    m1.text = QStringLiteral("Stenosis");
    m1.normal = QVector3D(0, 0, 1);
    ProjectMarker m2;
    m2.position = QVector3D(0.1f, 0.2f, 0.3f);
    record.markers = {m1, m2};
    return record;
}

// Sends a number through the same six significant digits as the file, so that read values can be
// compared exactly: 1234567 gives 1234570.
float sixDigits(float v)
{
    return QString::number(v, 'g', 6).toFloat();
}

// Compares for equality without a tolerance, which works because the expected cell has gone
// through the same text form as the one read.
void expectMatrix(const QMatrix4x4 &read, const QMatrix4x4 &written)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(read(r, c), sixDigits(written(r, c))) << r << "," << c;
}

// A project either in a container file or in a plain folder.
class ProjectStore {
public:
    // Container mode creates a file in the temporary folder and formats it as an empty container.
    // Folder mode leaves both pointers null, and a null container is what tells the project
    // functions to work on plain files.
    explicit ProjectStore(bool useContainer) : m_useContainer(useContainer)
    {
        if (useContainer) {
            m_file = std::make_unique<QFile>(m_dir.filePath("p.drc"));
            m_file->open(QIODevice::ReadWrite);
            m_fs = std::make_unique<PackedFileSystem>(m_file.get());
            m_fs->format();
        }
    }
    PackedFileSystem *container() const { return m_fs.get(); }
    // The path of a project file as the file functions take it.
    QString path(const QString &relative) const
    {
        // A container takes paths from its own root, while on disk the path must start with the
        // temporary folder.
        return m_useContainer ? relative : m_dir.filePath(relative);
    }
    // Writes a whole file, replacing an earlier one, and creates its folders first. The result is
    // true only if the file opened, took all the bytes and closed without error; the close counts
    // because buffered bytes may fail as late as that.
    bool put(const QString &relative, const QByteArray &bytes)
    {
        if (m_fs) {
            // For "seg/project.xml" the slash is at 3 and "seg" is created; "project.xml" has
            // none, gives -1 and needs no folder.
            const int slash = relative.lastIndexOf('/');
            if (slash > 0 && !m_fs->mkpath(relative.left(slash)))
                return false;
        } else {
            QDir().mkpath(QFileInfo(path(relative)).path());
        }
        std::unique_ptr<QIODevice> device = openProjectFile(container(), path(relative), QIODevice::WriteOnly);
        return device && device->write(bytes) == bytes.size() && closeProjectFile(device.get());
    }
    // A file that cannot be opened gives the same empty result as an empty file. The tests use
    // this to show that nothing was written.
    QByteArray get(const QString &relative) const
    {
        std::unique_ptr<QIODevice> device = openProjectFile(container(), path(relative), QIODevice::ReadOnly);
        return device ? device->readAll() : QByteArray();
    }
    // This is a path on disk in both modes, even when the project itself lives in a container.
    QString outsidePath(const QString &name) const { return m_dir.filePath(name); }

private:
    bool m_useContainer;
    // Members are destroyed in reverse order, so the container goes before the file it points to,
    // and the file before the folder it lies in. Keep this order.
    zxtest::TempDir m_dir;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<PackedFileSystem> m_fs;
};

// The parameter is true for a container and false for a folder, so each test of this suite runs
// once on either storage.
class ProjectFilesTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Storage, ProjectFilesTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Container" : "Folder"; });

TEST_P(ProjectFilesTest, WrittenProjectReadsBackTheSame)
{
    ProjectStore store(GetParam());
    const ProjectRecord written = sampleRecord();
    // The writer stamps the date, and the file keeps whole seconds. A save at 10:00:00.700 reads
    // back as 10:00:00, before the moment it began, so the range is widened by a second at both
    // ends.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QString error;
    ASSERT_TRUE(writeProjectFiles(store.container(), store.path("project.xml"), written, &error))
        << qPrintable(error);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    ProjectRecord read;
    ASSERT_TRUE(readProjectFile(store.container(), store.path("project.xml"), read, false, &error))
        << qPrintable(error);
    EXPECT_EQ(read.name, written.name);
    EXPECT_GE(read.date, before);
    EXPECT_LE(read.date, after);
    EXPECT_EQ(read.dicomIndexPath, "DICOM/DICOM.xml");
    // The sizes are asserted, not just expected, because the loops below index both lists by the
    // same counter.
    ASSERT_EQ(read.segmentations.size(), 2);
    for (int s = 0; s < 2; ++s) {
        const ProjectSegmentationEntry &r = read.segmentations[s];
        const ProjectSegmentationEntry &w = written.segmentations[s];
        EXPECT_EQ(r.path, w.path);
        EXPECT_EQ(r.seriesUid, w.seriesUid);
        EXPECT_EQ(r.segmentation.name, w.segmentation.name);
        EXPECT_TRUE(r.segmentation.date.isValid());
        // No configuration was set in the sample, so none may appear after reading.
        EXPECT_TRUE(r.segmentation.config.isNull());
        expectMatrix(r.segmentation.matrix, w.segmentation.matrix);
        ASSERT_EQ(r.segmentation.structures.size(), w.segmentation.structures.size());
        for (int i = 0; i < w.segmentation.structures.size(); ++i) {
            const ProjectStructureEntry &rs = r.segmentation.structures[i];
            const ProjectStructureEntry &ws = w.segmentation.structures[i];
            SCOPED_TRACE(qPrintable(ws.second.name));
            EXPECT_EQ(rs.first, ws.first);
            EXPECT_EQ(rs.second.name, ws.second.name);
            EXPECT_EQ(rs.second.visible, ws.second.visible);
            EXPECT_EQ(rs.second.alpha, ws.second.alpha);
            EXPECT_EQ(rs.second.color, ws.second.color);
            EXPECT_EQ(rs.second.mesh.file, "mesh.ply");
            EXPECT_EQ(rs.second.mesh.visible, ws.second.mesh.visible);
            expectMatrix(rs.second.mesh.matrix, ws.second.mesh.matrix);
        }
    }
    ASSERT_EQ(read.displayOrder.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read.displayOrder[i].seriesUid, written.displayOrder[i].seriesUid);
        EXPECT_EQ(read.displayOrder[i].number, written.displayOrder[i].number);
    }
    ASSERT_EQ(read.markers.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(read.markers[i].text, written.markers[i].text);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(read.markers[i].position[k], sixDigits(written.markers[i].position[k]));
            // The normals hold just 0 and 1, which six digits write exactly, so they need no
            // rounding here.
            EXPECT_EQ(read.markers[i].normal[k], written.markers[i].normal[k]);
        }
    }
    // The second marker has no text, and its element is still written, with separate start and end
    // tags.
    EXPECT_TRUE(store.get("project.xml").contains("<text></text>"));
}

TEST_P(ProjectFilesTest, ProjectWithoutSegmentationsOrMarkers)
{
    ProjectStore store(GetParam());
    ProjectRecord empty;
    // The error pointer may be left out.
    ASSERT_TRUE(writeProjectFiles(store.container(), store.path("project.xml"), empty));
    const QByteArray xml = store.get("project.xml");
    // The index path is written even for an empty record, whereas the markers element is left out
    // when there are none.
    EXPECT_TRUE(xml.contains("<dicom path=\"DICOM/DICOM.xml\"/>")) << xml.constData();
    EXPECT_FALSE(xml.contains("markers"));
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project"));

    ProjectRecord read;
    // The record starts with an entry so that the check below shows a failed read clearing what
    // was there before.
    read.segmentations.append(ProjectSegmentationEntry());
    QString error;
    // The file is well formed, but without a segmentation it does not count as a project, so the
    // read gives false.
    EXPECT_FALSE(readProjectFile(store.container(), store.path("project.xml"), read, false, &error));
    EXPECT_TRUE(read.segmentations.isEmpty());
    EXPECT_FALSE(readProjectFile(store.container(), store.path("missing.xml"), read, false, &error));
    EXPECT_TRUE(error.isEmpty()) << "a missing file reads as an empty project";
}

// Both levels share the name "project.xml" and the root element, so the reader tells them apart by
// content: the entries of a segmentation file have named structures.
TEST_P(ProjectFilesTest, SegmentationFileTellsItselfFromATopLevelFile)
{
    ProjectStore store(GetParam());
    ASSERT_TRUE(writeProjectFiles(store.container(), store.path("project.xml"), sampleRecord()));
    ProjectSegmentation segmentation;
    EXPECT_TRUE(readSegmentationProject(store.container(), store.path("segmentation/1.2.3/project.xml"),
                                        segmentation));
    EXPECT_EQ(segmentation.structures.size(), 2);
    // A top-level file read as a segmentation gives entries without names.
    EXPECT_FALSE(readSegmentationProject(store.container(), store.path("project.xml"), segmentation));
    // A missing file also empties the record, so nothing from the earlier reads can pass for its
    // content.
    EXPECT_FALSE(readSegmentationProject(store.container(), store.path("nothing.xml"), segmentation));
    EXPECT_TRUE(segmentation.structures.isEmpty());

    // The first structure has no name, and the named one after it does not make up for that. The
    // read is refused, yet both entries stay in the record, so callers must go by the result and
    // not by the content.
    ASSERT_TRUE(store.put("later.xml", "<project><segmentation path='a'><structure/></segmentation>"
                                       "<segmentation path='b'><structure><name>B</name></structure>"
                                       "</segmentation></project>"));
    EXPECT_FALSE(readSegmentationProject(store.container(), store.path("later.xml"), segmentation));
    EXPECT_EQ(segmentation.structures.size(), 2);
}

TEST_P(ProjectFilesTest, PathsThatLeaveTheProjectAreRefusedWhole)
{
    ProjectStore store(GetParam());
    // This file is a valid segmentation, so if its path were followed the read would succeed. The
    // refusal can therefore come from the path alone.
    const QByteArray outsideSegmentation =
        "<project><segmentation path='s'><structure><name>Secret</name></structure></segmentation></project>";
    // On disk a file outside the project would be reachable through "..".
    QFile outside(store.outsidePath("../outside-project.xml"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(outsideSegmentation);
    outside.close();

    // Each case is a pair of files in which one path leaves the project; "what" names the case in
    // a failure message.
    struct Case {
        const char *what;
        QByteArray top;
        QByteArray segmentation; // written to "seg/project.xml"
    };
    const QByteArray goodSegmentation =
        "<project><segmentation path='liver'><structure><name>Liver</name>"
        "<mesh file='mesh.ply'/></structure></segmentation></project>";
    // Every path that is read from either file has a case. Each climbs higher than it is deep: the
    // structure folder goes up two from "seg", which is one level down, and the mesh file goes up
    // three although even "seg/liver" is just two levels down. Backslashes count as separators
    // too, so "seg\..\..\x.xml" goes down one folder and up two.
    const Case cases[] = {
        {"entry path", "<project><segmentation path='../outside-project.xml' series_uid='1'/></project>", goodSegmentation},
        {"entry path with backslash", "<project><segmentation path='seg\\..\\..\\x.xml'/></project>", goodSegmentation},
        {"index path", "<project><segmentation path='seg/project.xml'/><dicom path='../../DICOM.xml'/></project>",
         goodSegmentation},
        {"structure folder", "<project><segmentation path='seg/project.xml'/></project>",
         "<project><segmentation path='../..'><structure><name>L</name><mesh file='mesh.ply'/></structure>"
         "</segmentation></project>"},
        {"mesh file", "<project><segmentation path='seg/project.xml'/></project>",
         "<project><segmentation path='liver'><structure><name>L</name><mesh file='../../../etc/mesh.ply'/>"
         "</structure></segmentation></project>"},
    };
    // Both files are rewritten in each round, so no case sees the files of the one before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store.put("project.xml", c.top));
        ASSERT_TRUE(store.put("seg/project.xml", c.segmentation));
        ProjectRecord record;
        // A marker is put in beforehand to show that a refusal leaves an empty record and not a
        // mixture of old and new.
        record.markers.append(ProjectMarker());
        QString error;
        EXPECT_FALSE(readProjectFile(store.container(), store.path("project.xml"), record, true, &error));
        EXPECT_TRUE(error.contains("outside")) << qPrintable(error);
        EXPECT_TRUE(record.segmentations.isEmpty());
        EXPECT_TRUE(record.markers.isEmpty());
        EXPECT_TRUE(record.patients.isEmpty());
    }

    // Doubled separators and "." stay inside and are read.
    ASSERT_TRUE(store.put("project.xml", "<project><segmentation path='.//seg/./project.xml'/>"
                                         "<dicom path='DICOM//DICOM.xml'/></project>"));
    // The last case left a segmentation with a bad mesh path here, so it has to be replaced. The
    // entry path ".//seg/./project.xml" comes down to this same file.
    ASSERT_TRUE(store.put("seg/project.xml", goodSegmentation));
    ProjectRecord record;
    QString error;
    // No index file was stored, and the read still succeeds: a missing index does not make the
    // project unreadable.
    ASSERT_TRUE(readProjectFile(store.container(), store.path("project.xml"), record, true, &error))
        << qPrintable(error);
    ASSERT_EQ(record.segmentations.size(), 1);
    ASSERT_EQ(record.segmentations[0].segmentation.structures.size(), 1);
    EXPECT_EQ(record.segmentations[0].segmentation.structures[0].second.name, "Liver");
}

TEST_P(ProjectFilesTest, WritingRefusesEscapingPathsAndAFileOverTheProject)
{
    ProjectStore store(GetParam());
    ProjectRecord record = sampleRecord();
    // The bad folder name sits in the second segmentation, behind a good first one. The top-level
    // file must still not appear, so the paths have to be checked before it is written.
    record.segmentations[1].segmentation.structures[0].first = QStringLiteral("../../x");
    QString error;
    EXPECT_FALSE(writeProjectFiles(store.container(), store.path("project.xml"), record, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(store.get("project.xml").isEmpty());

    record = sampleRecord();
    // The leading "./" makes this a different text for the same file as the top level. Paths must
    // be compared in their cleaned form, or the segmentation and the project would overwrite each
    // other.
    record.segmentations[0].path = QStringLiteral("./project.xml");
    EXPECT_FALSE(writeProjectFiles(store.container(), store.path("project.xml"), record, &error));
    EXPECT_TRUE(error.contains("replace")) << qPrintable(error);
}

TEST(ProjectFilesFailure, DeviceThatRefusesBytesFailsTheWrite)
{
    zxtest::TempDir dir;
    ProjectRecord record = sampleRecord();
    // Every byte written to /dev/full fails once it leaves the buffer.
    QString error;
    // Even this small empty record must fail: its few bytes fit into a buffer, so the error first
    // shows when they are flushed.
    EXPECT_FALSE(writeProjectFiles(nullptr, "/dev/full", ProjectRecord(), &error));
    EXPECT_TRUE(error.contains("/dev/full")) << qPrintable(error);

    std::unique_ptr<QIODevice> full = openProjectFile(nullptr, "/dev/full", QIODevice::WriteOnly);
    ASSERT_TRUE(full);
    // The result is not checked because these five bytes only reach the buffer. It is
    // closeProjectFile() that has to notice the loss and report it.
    full->write("small");
    EXPECT_FALSE(closeProjectFile(full.get(), &error));
    EXPECT_FALSE(error.isEmpty());

    // A container opened only for reading keeps nothing written into it.
    {
        // The block ends the life of this container and its file before the same path is opened
        // again for reading only. The flush puts the empty container on disk, where load() finds
        // it afterwards.
        QFile file(dir.filePath("c.drc"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        PackedFileSystem fs(&file);
        ASSERT_TRUE(fs.format());
        ASSERT_TRUE(fs.flush());
    }
    QFile file(dir.filePath("c.drc"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    PackedFileSystem fs(&file);
    ASSERT_TRUE(fs.load());
    error.clear();
    // The container loads normally, so the failure comes from writing, and it must be reported
    // with a message.
    EXPECT_FALSE(writeProjectFiles(&fs, "project.xml", record, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Each case is a segmentation-level file; the check looks at what was read.
struct ReaderCase {
    // The check is a std::function because the lambdas stored in it capture the helper that
    // fetches the first structure.
    const char *what;
    const char *xml;
    std::function<void(const ProjectSegmentation &)> check;
};

// A matrix is read only if it is declared 4 by 4; otherwise the identity stays. An item outside
// that range ends the reading of items: with row 4 in the middle, the 5 before it is kept and the
// 7 after it is not applied. An item without a value counts as 0, so cell (2,2) changes from 1 to
// 0, while cells not mentioned keep their identity value.
TEST(ProjectFileReaders, SegmentationEdgeCases)
{
    // If no structure was read this returns a default one, so a case fails on its expectation and
    // does not reach into an empty list. The object is static because a reference to it is
    // returned.
    const auto first = [](const ProjectSegmentation &s) -> const ProjectStructure & {
        static const ProjectStructure none;
        return s.structures.isEmpty() ? none : s.structures.first().second;
    };
    // Only "true", in any letter case, means visible; "1" and "yes" do not. A missing or
    // unreadable alpha is 255. A missing colour channel is 0, but a channel of 256 makes the whole
    // colour invalid. A visible element inside a mesh belongs to the mesh, not to the structure.
    // Inside an unknown child, names and structures are skipped, and reading goes on after it, so
    // the alpha of 7 still arrives.
    const ReaderCase cases[] = {
        {"visible in capitals", "<project><segmentation><structure><visible>TRUE</visible></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_TRUE(first(s).visible); }},
        {"visible capitalised", "<project><segmentation><structure><visible>True</visible></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_TRUE(first(s).visible); }},
        {"visible 1", "<project><segmentation><structure><visible>1</visible></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_FALSE(first(s).visible); }},
        {"visible yes", "<project><segmentation><structure><visible>yes</visible></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_FALSE(first(s).visible); }},
        {"mesh visible", "<project><segmentation><structure><mesh file='m'><visible>false</visible></mesh></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_FALSE(first(s).mesh.visible); EXPECT_EQ(first(s).mesh.file, "m"); }},
        {"no alpha", "<project><segmentation><structure><name>a</name></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(first(s).alpha, 255); }},
        {"alpha letter", "<project><segmentation><structure><alpha>x</alpha></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(first(s).alpha, 255); }},
        {"alpha 128", "<project><segmentation><structure><alpha>128</alpha></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(first(s).alpha, 128); }},
        {"colour without g", "<project><segmentation><structure><color r='10' b='30'/></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(first(s).color, QColor(10, 0, 30)); }},
        {"colour out of range", "<project><segmentation><structure><color r='256' g='0' b='0'/></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_FALSE(first(s).color.isValid()); }},
        {"no colour", "<project><segmentation><structure/></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_FALSE(first(s).color.isValid()); }},
        {"name in an unknown child", "<project><segmentation><structure><name>real</name><extra><name>fake</name>"
                                     "<structure/></extra><alpha>7</alpha></structure></segmentation></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(first(s).name, "real"); EXPECT_EQ(first(s).alpha, 7); }},
        {"matrix of 3 rows", "<project><matrix row_count='3' column_count='3'><item row='0' column='0' value='9'/></matrix></project>",
         [&](const ProjectSegmentation &s) { EXPECT_TRUE(s.matrix.isIdentity()); }},
        {"item row 4", "<project><matrix row_count='4' column_count='4'><item row='0' column='3' value='5'/>"
                       "<item row='4' column='0' value='6'/><item row='1' column='3' value='7'/></matrix></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(s.matrix(0, 3), 5.0f); EXPECT_EQ(s.matrix(1, 3), 0.0f); }},
        {"item without value", "<project><matrix row_count='4' column_count='4'><item row='2' column='2'/></matrix></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(s.matrix(2, 2), 0.0f); EXPECT_EQ(s.matrix(1, 1), 1.0f); }},
        {"items in any order", "<project><matrix row_count='4' column_count='4'><item row='3' column='0' value='-2.5'/>"
                               "<item row='0' column='1' value='1e3'/></matrix></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(s.matrix(3, 0), -2.5f); EXPECT_EQ(s.matrix(0, 1), 1000.0f); }},
        {"broken XML keeps what came before", "<project name='n'><segmentation path='p'><structure><name>A</name></structure>"
                                              "</segmentation><segmentation path='q'><structure><name>B</oops>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(s.name, "n"); ASSERT_GE(s.structures.size(), 1);
                                             // At least one entry is required, not exactly one, so
                                             // it stays open whether the half-read second
                                             // structure is kept.
                                             EXPECT_EQ(s.structures[0].first, "p"); EXPECT_EQ(first(s).name, "A"); }},
        {"bad date", "<project date='2024-01-02'/>",
         [&](const ProjectSegmentation &s) { EXPECT_TRUE(s.date.isNull()); }},
        {"date", "<project date='2024.01.02 13:14:15'/>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(s.date, QDateTime(QDate(2024, 1, 2), QTime(13, 14, 15))); }},
        {"window level and config", "<project><wl center='40' width='400' gradient_threshold='2'/>"
                                    "<config name='Bone' type='window'/></project>",
         [&](const ProjectSegmentation &s) { EXPECT_EQ(s.windowLevel.center(), 40.0); EXPECT_EQ(s.windowLevel.width(), 400.0);
                                             EXPECT_FALSE(s.config.isNull()); }},
    };
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        QXmlStreamReader reader(QByteArray(c.xml));
        ProjectSegmentation segmentation;
        // The read reports success for the damaged cases as well. Errors in a value or in the XML
        // show only in what the record holds.
        EXPECT_TRUE(segmentation.read(reader));
        c.check(segmentation);
    }
}

// Numbers that cannot be read, such as "x2" and "nan?", become 0, and so does the missing z of the
// normal. Neither costs the entry its other values.
TEST(ProjectFileReaders, TopLevelDisplayOrderAndMarkers)
{
    QXmlStreamReader reader(QByteArray(
        "<project name='P'><segments_display_order series_uid='a' number_within_series='x2'/>"
        "<segments_display_order series_uid='b' number_within_series='3'/>"
        "<markers><marker><position x='1' y='nan?' z='3'/><text></text><normal x='0' y='1'/></marker></markers>"
        "<nested><marker><text>deep</text></marker></nested></project>"));
    ProjectRecord record;
    record.read(reader);
    ASSERT_EQ(record.displayOrder.size(), 2);
    EXPECT_EQ(record.displayOrder[0].seriesUid, "a");
    EXPECT_EQ(record.displayOrder[0].number, 0);
    EXPECT_EQ(record.displayOrder[1].number, 3);
    // The marker inside the unknown element "nested" counts too, unlike a structure inside an
    // unknown child, which the segmentation reader skips.
    ASSERT_EQ(record.markers.size(), 2);
    EXPECT_EQ(record.markers[0].position, QVector3D(1, 0, 3));
    EXPECT_EQ(record.markers[0].normal, QVector3D(0, 1, 0));
    EXPECT_TRUE(record.markers[0].text.isEmpty());
    EXPECT_EQ(record.markers[1].text, "deep");
}

} // namespace
