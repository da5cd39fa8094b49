// Paths read from a project stay inside it; folders a save makes never climb out or collide.

#include "project/records/ProjectPaths.h"
#include "project/records/ProjectRecord.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(ProjectPaths, ContainedPaths)
{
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

    EXPECT_EQ(ProjectPaths::joinContainerPath({"", "/./segmentation//1.2/.", "mesh.ply"}),
              "segmentation/1.2/mesh.ply");
    EXPECT_EQ(ProjectPaths::joinContainerPath({".", "."}), "");
    EXPECT_EQ(ProjectPaths::folderOf("segmentation/1.2/project.xml"), "segmentation/1.2");
    EXPECT_EQ(ProjectPaths::folderOf("."), ".");
}

TEST(ProjectPaths, SafeFolderNames)
{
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
    EXPECT_EQ(ProjectPaths::safeFolderName(emoji, "x"), QString(79, 'a'));
}

TEST(ProjectPaths, SaveFoldersAreSafeAndUnique)
{
    ProjectRecord record;
    const QStringList uids = {"1.2", "1.2", "1.2 index 2", "../../etc", ""};
    for (const QString &uid : uids) {
        ProjectSegmentationEntry entry;
        entry.seriesUid = uid;
        entry.path = "segmentation/" + uid + "/project.xml";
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
        EXPECT_EQ(folder.count('/'), 1) << qPrintable(folder);
        EXPECT_FALSE(segmentationFolders.contains(folder));
        segmentationFolders.insert(folder);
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
    EXPECT_EQ(record.segmentations[0].segmentation.structures[7].first, "liver_2_2");
}

TEST(ProjectRecords, DefaultsAndCopies)
{
    const ProjectStructure structure;
    EXPECT_EQ(structure.alpha, 255);
    EXPECT_TRUE(structure.visible);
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
    copy.segmentations[0].segmentation.structures[0].second.name = "Spleen";
    EXPECT_EQ(first.segmentations[0].segmentation.structures[0].second.name, "Liver");
}

} // namespace
