// Paths read from a project stay inside it; folders a save makes never climb out or collide.

#include "project/records/ProjectPaths.h"
#include "project/records/ProjectRecord.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Checks path handling with tables of inputs and expected results, then the defaults and copying
// of the project records. Containment, absolute form and folder names need only strings, while the
// link test builds a small tree with symbolic links in a temporary folder. The save test sends
// awkward series and folder names through assignSaveFolders, which changes the record in place,
// and examines the outcome with folderOf and firstEscapingPath. Each test makes its own data, so
// their order does not matter.
TEST(ProjectPaths, ContainedPaths)
{
    // A ".." segment is refused even where the path would end at the root, as in "a/..", and a
    // backslash separates segments just as a slash does. Dots inside a longer name, as in
    // "a..b/..c", are ordinary characters.
    const struct {
        const char *path;
        bool contained;
    } cases[] = {
        {"segmentation/1.2/project.xml", true}, {"segmentation//project.xml", true}, {".", true},
        {"./a/./b", true}, {"", true}, {"/abs/olute", true}, {"a..b/..c", true},
        {"..", false}, {"../x", false}, {"a/../../x", false}, {"a/..", false}, {"a\\..\\x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProjectPaths::isContained(c.path), c.contained) << c.path;

    // Empty parts, "." segments and doubled slashes drop out, and a leading slash in a later part
    // does not restart the path.
    EXPECT_EQ(ProjectPaths::joinContainerPath({"", "/./segmentation//1.2/.", "mesh.ply"}),
              "segmentation/1.2/mesh.ply");
    // With nothing left after the dots are dropped, the result is the empty string and not ".".
    EXPECT_EQ(ProjectPaths::joinContainerPath({".", "."}), "");
    EXPECT_EQ(ProjectPaths::folderOf("segmentation/1.2/project.xml"), "segmentation/1.2");
    EXPECT_EQ(ProjectPaths::folderOf("."), ".");
}

TEST(ProjectPaths, AbsolutePaths)
{
    // "c:x" has no separator after the colon, yet it depends on a drive and not on the project
    // folder, so it counts as absolute.
    for (const char *path : {"/etc/x", "\\\\host\\share", "\\x", "C:/data/x.xml", "c:x"})
        EXPECT_TRUE(ProjectPaths::isAbsolute(path)) << path;
    // Only a single letter before the colon, at the very start, makes a drive: "ab:c" has two,
    // "1:2" has a digit and "./C:/x" starts with a dot.
    for (const char *path : {"", ".", "a/b", "DICOM/DICOM.xml", "ab:c", "1:2", "./C:/x"})
        EXPECT_FALSE(ProjectPaths::isAbsolute(path)) << path;
    // Inside a container a leading separator names its root; a drive letter is foreign anywhere.
    for (const char *path : {"/etc/x", "\\\\x", "a/b"})
        EXPECT_FALSE(ProjectPaths::isAbsolute(path, true)) << path;
    EXPECT_TRUE(ProjectPaths::isAbsolute("C:/data/x.xml", true));
}

TEST(ProjectPaths, LinksResolveIntoTheProjectFolder)
{
    zxtest::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    // "p" is the project; "p2" shares its name as a prefix and is outside all the same.
    for (const char *folder : {"p/sub", "p2", "real"})
        ASSERT_TRUE(QDir().mkpath(dir.filePath(folder)));
    // The folders have to exist first, because opening a QFile for writing does not create missing
    // parents.
    for (const char *file : {"p/sub/f", "p2/f", "real/project.xml"}) {
        QFile f(dir.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A relative target is resolved from the folder holding the link, so "../p2/f" in p/out means
    // the p2 beside p.
    const struct {
        const char *link;
        const char *target;
    } links[] = {
        {"p/in", "sub/f"}, {"p/subLink", "sub"}, {"p/out", "../p2/f"}, {"p/outFolder", "../p2"},
        {"p/dangling", "../missing"}, {"p/self", "."},
    };
    for (const auto &l : links)
        ASSERT_TRUE(QFile::link(l.target, dir.filePath(l.link))) << l.link;

    // p/project.xml is never created here; the folder must resolve even when the file itself does
    // not exist.
    const QString folder = ProjectPaths::canonicalFolderOf(dir.filePath("p/project.xml"));
    ASSERT_FALSE(folder.isEmpty());
    // A path with nothing at its end, such as p/missing, is not reported as outside. That holds
    // for p/dangling too, although its target would lie beside p. Existing files are judged by
    // their resolved place, whether links or ".." segments lead there.
    const struct {
        const char *path;
        bool outside;
    } cases[] = {
        {"p/sub/f", false}, {"p/in", false}, {"p/subLink/f", false}, {"p/self/sub/f", false}, {"p", false},
        {"p/missing", false}, {"p/dangling", false}, {"p/out", true}, {"p/outFolder/f", true},
        {"p/sub/../../p2/f", true}, {"real/project.xml", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProjectPaths::leadsOutside(folder, dir.filePath(c.path)), c.outside) << c.path;

    // A project opened through a link to its folder: its files are judged where they really lie.
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("p/linkedProject")));
    // This resolves to "real", so the linked folder becomes the boundary and p, which merely holds
    // the link, falls outside it.
    const QString linked = ProjectPaths::canonicalFolderOf(dir.filePath("p/linkedProject/project.xml"));
    EXPECT_FALSE(ProjectPaths::leadsOutside(linked, dir.filePath("p/linkedProject/project.xml")));
    EXPECT_TRUE(ProjectPaths::leadsOutside(linked, dir.filePath("p/sub/f")));
    // Everything is inside the root folder.
    EXPECT_FALSE(ProjectPaths::leadsOutside("/", dir.filePath("p2/f")));
}

TEST(ProjectPaths, SafeFolderNames)
{
    // Separators and control characters turn into "_". A name that is empty, or only dots once
    // trimmed, gives way to the fallback "x", but "../.." becomes ".._..", which is a single
    // harmless segment. Length is capped at 80 UTF-16 units.
    const struct {
        QString name;
        QString safe;
    } cases[] = {
        {"liver", "liver"}, {"a/b", "a_b"}, {"..", "x"}, {"../..", ".._.."}, {"", "x"}, {" . ", "x"},
        {"tab\there", "tab_here"}, {"back\\slash", "back_slash"}, {QString(200, 'n'), QString(80, 'n')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProjectPaths::safeFolderName(c.name, "x"), c.safe) << qPrintable(c.name);
    // A long name is never cut inside a surrogate pair.
    const QString emoji = QString(79, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80");
    // The emoji takes two UTF-16 units, 81 in all; a cut at 80 would keep half of the pair, so the
    // result stops at 79.
    EXPECT_EQ(ProjectPaths::safeFolderName(emoji, "x"), QString(79, 'a'));
}

TEST(ProjectPaths, SaveFoldersAreSafeAndUnique)
{
    ProjectRecord record;
    const QStringList uids = {"1.2", "1.2", "1.2 index 2", "../../etc", ""};
    for (const QString &uid : uids) {
        ProjectSegmentationEntry entry;
        entry.seriesUid = uid;
        // The UID goes in raw, so "../../etc" starts out as a path that climbs above the
        // container's root.
        entry.path = "segmentation/" + uid + "/project.xml";
        // "a/b" and "a_b" differ now but become equal once the slash is replaced, so uniqueness
        // has to be settled on the cleaned names.
        for (const char *folder : {"liver", "liver", "", ".", "..", "a/b", "a_b", "liver_2"}) {
            ProjectStructure s;
            s.mesh.file = "../x.ply";
            entry.segmentation.structures.append({folder, s});
        }
        record.segmentations.append(entry);
    }
    ProjectPaths::assignSaveFolders(record);
    QSet<QString> segmentationFolders;
    for (const ProjectSegmentationEntry &entry : record.segmentations) {
        EXPECT_TRUE(entry.path.startsWith("segmentation/")) << qPrintable(entry.path);
        EXPECT_TRUE(entry.path.endsWith("/project.xml"));
        const QString folder = ProjectPaths::folderOf(entry.path);
        // One slash means "segmentation/" plus a single name: no UID has added a level of its own.
        EXPECT_EQ(folder.count('/'), 1) << qPrintable(folder);
        EXPECT_FALSE(segmentationFolders.contains(folder));
        segmentationFolders.insert(folder);
        // The set starts anew for each segmentation, since structure folders only have to differ
        // within their own segmentation folder.
        QSet<QString> structureFolders;
        for (const ProjectStructureEntry &s : entry.segmentation.structures) {
            EXPECT_FALSE(s.first.contains('/'));
            EXPECT_FALSE(s.first.isEmpty());
            EXPECT_NE(s.first, ".");
            EXPECT_NE(s.first, "..");
            EXPECT_FALSE(structureFolders.contains(s.first)) << qPrintable(s.first);
            structureFolders.insert(s.first);
            EXPECT_EQ(s.second.mesh.file, "mesh.ply");
        }
    }
    EXPECT_TRUE(ProjectPaths::firstEscapingPath(record).isEmpty());
    // The series UID itself is kept: the display order refers to it.
    EXPECT_EQ(record.segmentations[3].seriesUid, "../../etc");
    EXPECT_EQ(record.segmentations[0].path, "segmentation/1.2/project.xml");
    EXPECT_EQ(record.segmentations[1].path, "segmentation/1.2_2/project.xml");
    EXPECT_EQ(record.segmentations[0].segmentation.structures[1].first, "liver_2");
    // The second "liver" (index 1) has already taken "liver_2", so the entry that really had that
    // name gets a further suffix. Names are given out in list order.
    EXPECT_EQ(record.segmentations[0].segmentation.structures[7].first, "liver_2_2");
}

TEST(ProjectRecords, DefaultsAndCopies)
{
    const ProjectStructure structure;
    EXPECT_EQ(structure.alpha, 255);
    EXPECT_TRUE(structure.visible);
    // An invalid QColor can be told apart from black, which is a valid colour.
    EXPECT_FALSE(structure.color.isValid());
    EXPECT_TRUE(structure.mesh.matrix.isIdentity());
    EXPECT_TRUE(structure.mesh.visible);
    EXPECT_TRUE(structure.mesh.data.isNull());
    const ProjectSegmentation segmentation;
    EXPECT_TRUE(segmentation.matrix.isIdentity());
    EXPECT_TRUE(segmentation.config.isNull());
    EXPECT_EQ(segmentation.windowLevel.center(), 0.0);
    const DicomIndexImage image;
    EXPECT_EQ(image.imageNumber, 0);
    EXPECT_TRUE(image.imageDate.isNull());

    ProjectRecord first;
    first.segmentations.append(ProjectSegmentationEntry());
    first.segmentations[0].segmentation.structures.append({"f", ProjectStructure()});
    first.segmentations[0].segmentation.structures[0].second.name = "Liver";
    ProjectRecord copy = first;
    // The edit lies two containers deep, so it shows that the nested lists separate on writing as
    // well as the outer one.
    copy.segmentations[0].segmentation.structures[0].second.name = "Spleen";
    EXPECT_EQ(first.segmentations[0].segmentation.structures[0].second.name, "Liver");
}

} // namespace
