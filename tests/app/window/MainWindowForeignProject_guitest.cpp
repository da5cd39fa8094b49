// Projects that come from elsewhere, opened through the real "Open" dialog: links that lead out
// of the project folder refuse the project before anything outside is read, links that stay
// inside work, and every part the load refuses is named in one warning while the rest opens.

#include "tests/app/window/MainWindowTestSupport.h"

#include "app/sample/SampleProjectWriter.h"
#include "series/Study.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using windowtest::MainWindowFixture;

namespace {

const QString Structure = QStringLiteral("Segmentation/Ellipsoid/mesh.ply");
const QString Index = QStringLiteral("DICOM/DICOM.xml");

// Every file below a folder that is opened or read while the watch lasts (the kernel reports
// it; nothing in the process under test can hide it).
class ReadWatch {
public:
    explicit ReadWatch(const QString &folder)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QStringList folders{folder};
        QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            folders << it.next();
        for (const QString &f : folders)
            m_watches += ::inotify_add_watch(m_fd, QFile::encodeName(f).constData(), IN_OPEN | IN_ACCESS) >= 0;
    }
    ~ReadWatch() { ::close(m_fd); }
    bool valid() const { return m_fd >= 0 && m_watches > 0; }

    // The names of the files opened or read so far (folders listed are not counted).
    QStringList readFiles()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (!(event->mask & IN_ISDIR))
                    m_read << QString::fromLocal8Bit(event->len ? event->name : "(watched file)");
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        m_read.removeDuplicates();
        return m_read;
    }

private:
    int m_fd = -1;
    int m_watches = 0;
    QStringList m_read;
};

// The changes a case makes to a freshly written sample project, with the folder beside it whose
// files the program must never read.
struct Paths {
    QString project;
    QString outside;

    QString inProject(const QString &relative) const { return project + QLatin1Char('/') + relative; }
    // Moves a file or folder of the project outside and leaves an absolute link in its place.
    bool moveOut(const QString &relative) const
    {
        const QString target = outside + QLatin1Char('/') + QFileInfo(relative).fileName();
        return QDir().rename(inProject(relative), target) && link(target, inProject(relative));
    }
    // Copies a file of the project outside; answers the copy's absolute path.
    QString copyOut(const QString &relative, const QString &name) const
    {
        const QString target = outside + QLatin1Char('/') + name;
        return QFile::copy(inProject(relative), target) ? target : QString();
    }
    static bool link(const QString &target, const QString &at)
    {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    }
    // Replaces the first match of pattern in a project file.
    bool edit(const QString &relative, const QString &pattern, const QString &replacement) const
    {
        QFile file(inProject(relative));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray bytes = file.readAll();
        file.close();
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(QString::fromLatin1(bytes));
        if (!match.hasMatch())
            return false;
        bytes.replace(match.capturedStart(), match.capturedLength(), replacement.toUtf8());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    QString firstDicomFile() const
    {
        QDirIterator it(inProject(QStringLiteral("DICOM")), {QStringLiteral("*.dcm")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? QDir(project).relativeFilePath(it.next()) : QString();
    }
};

enum class Outcome {
    Refused, // one "Error" box, nothing of the project opens
    Warned,  // one "Warning" box naming what was left out, the rest opens
    Opened,  // no box, everything opens
};

struct ForeignCase {
    const char *name;
    std::function<bool(const Paths &)> change;
    Outcome outcome;
    // Texts the box must hold.
    QStringList texts;
    bool structureListed;
    bool studyShown;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ForeignCase &c, std::ostream *out)
{
    *out << c.name;
}

const QString OutsideText = QStringLiteral("The project names a file outside its folder");
const QString AbsoluteText = QStringLiteral("The path is absolute");

std::vector<ForeignCase> foreignCases()
{
    return {
        {"MeshLinkedOut", [](const Paths &p) { return p.moveOut(Structure); }, Outcome::Refused,
         {OutsideText, Structure}, false, false},
        {"DicomFileLinkedOut",
         [](const Paths &p) { return p.moveOut(p.firstDicomFile()); }, Outcome::Refused, {OutsideText, ".dcm"},
         false, false},
        {"IndexLinkedOut", [](const Paths &p) { return p.moveOut(Index); }, Outcome::Refused,
         {OutsideText, Index}, false, false},
        {"SegmentationFolderLinkedOut", [](const Paths &p) { return p.moveOut("Segmentation"); },
         Outcome::Refused, {OutsideText, "Segmentation/project.xml"}, false, false},
        {"DicomFolderLinkedOut", [](const Paths &p) { return p.moveOut("DICOM"); }, Outcome::Refused,
         {OutsideText, Index}, false, false},
        {"LinksStayingInside",
         [](const Paths &p) {
             // A relative link to a file and a link to a folder, both inside the project.
             return QDir().mkpath(p.inProject("store"))
                 && QDir().rename(p.inProject(Structure), p.inProject("store/mesh.ply"))
                 && Paths::link("../../store/mesh.ply", p.inProject(Structure))
                 && QDir().rename(p.inProject("DICOM"), p.inProject("DICOM-files"))
                 && Paths::link(p.inProject("DICOM-files"), p.inProject("DICOM"));
         },
         Outcome::Opened, {}, true, true},
        {"IndexPathClimbsOut",
         [](const Paths &p) {
             return !p.copyOut(p.firstDicomFile(), "image.dcm").isEmpty()
                 && p.edit(Index, "<Path>[^<]*</Path>", "<Path>/../../outside/image.dcm</Path>");
         },
         Outcome::Warned, {Index, "outside its folder", "../../outside/image.dcm"}, true, false},
        {"IndexPathAbsolute",
         [](const Paths &p) { return p.edit(Index, "<Path>[^<]*</Path>", "<Path>C:/Study/image.dcm</Path>"); },
         Outcome::Warned, {Index, "C:/Study/image.dcm"}, true, false},
        {"ProjectIndexPathAbsolute",
         [](const Paths &p) {
             const QString copy = p.copyOut(Index, "DICOM.xml");
             return !copy.isEmpty() && p.edit("project.xml", "<dicom path=\"[^\"]*\"", "<dicom path=\"" + copy + "\"");
         },
         Outcome::Warned, {AbsoluteText, "outside/DICOM.xml"}, true, false},
        {"SegmentationPathAbsolute",
         [](const Paths &p) {
             const QString copy = p.copyOut("Segmentation/project.xml", "project.xml");
             return !copy.isEmpty()
                 && p.edit("project.xml", "<segmentation path=\"[^\"]*\"", "<segmentation path=\"" + copy + "\"");
         },
         Outcome::Warned, {AbsoluteText, "outside/project.xml"}, false, true},
        {"AbsurdMeshCounts",
         [](const Paths &p) { return p.edit(Structure, "element vertex [0-9]+", "element vertex 2000000000"); },
         Outcome::Warned, {Structure, "\"Ellipsoid\""}, true, true},
    };
}

class ForeignProjectTest : public MainWindowFixture, public ::testing::WithParamInterface<ForeignCase> {
protected:
    // Waits until the volume side has no load running and none pending.
    bool waitForVolumes(int limitMs = 60000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs) {
            QTest::qWait(50);
            VoxelRenderPanel *panel = window->voxelPanel();
            if (!panel->isLoading() && !panel->isLoadPending() && !QApplication::activeModalWidget())
                return true;
        }
        return false;
    }

    QTemporaryDir dir;
};

TEST_P(ForeignProjectTest, OpensWhatLiesInsideAndTellsWhatItLeftOut)
{
    const ForeignCase &c = GetParam();
    const Paths paths{dir.filePath("project"), dir.filePath("outside")};
    SampleProjectWriter writer;
    writer.columns = writer.rows = 32;
    writer.slices = 16;
    ASSERT_TRUE(writer.write(paths.project));
    ASSERT_TRUE(QDir().mkpath(paths.outside));
    ASSERT_TRUE(c.change(paths));
    ReadWatch watch(paths.outside);
    ASSERT_TRUE(watch.valid()) << strerror(errno);

    ASSERT_TRUE(openThroughDialog(paths.inProject("project.xml")));
    ASSERT_TRUE(waitForVolumes());

    EXPECT_EQ(watch.readFiles(), QStringList()) << "files outside the project were read";
    if (c.outcome == Outcome::Opened) {
        EXPECT_EQ(boxes, QStringList());
    } else {
        ASSERT_EQ(boxes.size(), 1) << qPrintable(boxes.join('\n'));
        EXPECT_EQ(boxIcons.first(), c.outcome == Outcome::Refused ? QMessageBox::Critical : QMessageBox::Warning);
        for (const QString &text : c.texts)
            EXPECT_TRUE(boxes.first().contains(text)) << qPrintable(text) << " not in: " << qPrintable(boxes.first());
    }
    const int rows = window->modelsPanel()->meshesModel()->rowCount();
    EXPECT_EQ(rows, c.structureListed ? 1 : 0);
    const QSharedPointer<Study> study = window->voxelPanel()->currentStudy();
    EXPECT_EQ(bool(study), c.studyShown);
    if (study && c.studyShown) {
        EXPECT_EQ(study->uid(), writer.studyUid);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, ForeignProjectTest, ::testing::ValuesIn(foreignCases()),
                         [](const ::testing::TestParamInfo<ForeignCase> &info) { return info.param.name; });

} // namespace
