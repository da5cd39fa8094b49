/*
 * Runs a background folder scan over small trees of empty files and checks the results once it has
 * ended. touch builds a tree, scan starts the thread and waits for it, and the found files,
 * skipped paths and progress are read after that. Slots are connected directly, so they run in the
 * worker while the test's own thread is blocked in the wait. One test starts this executable a
 * second time and judges it by its exit code and output.
 */
#include "series/ScanDirThread.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Returns false if the thread is still running after 60 seconds. After true the worker has ended,
// so its results and the variables captured by slots can be read without a lock.
bool scan(ScanDirThread &thread)
{
    thread.start();
    return thread.wait(60000);
}

// The environment variable that makes the unreadable-folder test run its scan in this process.
const char *childRootVariable = "ZX_SCAN_UNREADABLE_ROOT";

} // namespace

TEST(ScanDirThread, MatchesTheCompleteSuffixWithoutCase)
{
    zxtest::TempDir dir;
    // The suffix counts from the first dot: "a.b.drc" has the suffix "b.drc" and fails, and "drc"
    // has none. "sub/.h/d.drc" has a fitting name but lies in a hidden folder, which the scan does
    // not enter.
    const struct {
        const char *name;
        bool matches;
    } cases[] = {{"a.drc", true}, {"a.DRC", true}, {"b.Drc", true}, {"a.b.drc", false}, {"drc", false},
                 {"a.drc.bak", false}, {".hidden.drc", false}, {"sub/c.drc", true}, {"sub/.h/d.drc", false}};
    QStringList expected;
    for (const auto &c : cases) {
        touch(dir.filePath(QString::fromLatin1(c.name)));
        if (c.matches)
            expected.append(dir.filePath(QString::fromLatin1(c.name)));
    }
    ScanDirThread thread;
    thread.setRootFolder(dir.path());
    QStringList signalled;
    // The thread object belongs to the test's thread, where an automatic connection would queue
    // the call, and no event loop runs there to deliver it. The direct connection appends from the
    // worker instead.
    QObject::connect(&thread, &ScanDirThread::signalFileAdded, &thread,
                     [&](const QString &path) { signalled.append(path); }, Qt::DirectConnection);
    ASSERT_TRUE(scan(thread));
    EXPECT_EQ(sorted(thread.foundFiles()), sorted(expected));
    EXPECT_EQ(signalled, thread.foundFiles());
    EXPECT_FLOAT_EQ(thread.progress(), 1.0f);
    EXPECT_TRUE(thread.skippedPaths().isEmpty());

    ScanDirThread other;
    other.setRootFolder(dir.path());
    other.setExtension(QStringLiteral("b.drc"));
    ASSERT_TRUE(scan(other));
    EXPECT_EQ(other.foundFiles(), QStringList{dir.filePath(QStringLiteral("a.b.drc"))});
}

// Progress per level: 0, 0, 0.5, 0.667, 0.75, then 1; after a cancel it stays where it was.
TEST(ScanDirThread, ProgressFollowsTheLevels)
{
    zxtest::TempDir dir;
    QString folder = dir.path();
    // Makes one chain, from f0 in the root to f4 in d0/d1/d2/d3. From depth 1 on, the progress
    // expected below is (depth - 1) / depth, so depth 3 gives 2/3.
    for (int depth = 0; depth < 5; ++depth) {
        touch(folder + QStringLiteral("/f%1.drc").arg(depth));
        folder += QStringLiteral("/d%1").arg(depth);
    }
    // With -1 the handler looks for "f-1.drc", which does not exist, so the scan runs through.
    // With 2 the cancel comes while f2 is being reported: that file still counts, giving 3 files.
    for (const int cancelAtDepth : {-1, 2}) {
        ScanDirThread thread;
        thread.setRootFolder(dir.path());
        EXPECT_FLOAT_EQ(thread.progress(), 0.0f);
        QVector<float> seen;
        QObject::connect(&thread, &ScanDirThread::signalFileAdded, &thread, [&](const QString &path) {
            seen.append(thread.progress());
            if (path.endsWith(QStringLiteral("f%1.drc").arg(cancelAtDepth)))
                thread.requestCancel();
        }, Qt::DirectConnection);
        ASSERT_TRUE(scan(thread));
        if (cancelAtDepth < 0) {
            ASSERT_EQ(seen.size(), 5);
            const float expected[] = {0.0f, 0.0f, 0.5f, 2.0f / 3.0f, 0.75f};
            for (int i = 0; i < 5; ++i)
                EXPECT_NEAR(seen[i], expected[i], 1e-5) << i;
            EXPECT_FLOAT_EQ(thread.progress(), 1.0f);
        } else {
            EXPECT_EQ(seen.size(), 3);
            EXPECT_EQ(thread.foundFiles().size(), 3);
            EXPECT_FLOAT_EQ(thread.progress(), 0.5f);
        }
    }

    // Only the root level: 0 while scanning, 1 at the end.
    zxtest::TempDir flat;
    touch(flat.filePath(QStringLiteral("only.drc")));
    ScanDirThread thread;
    thread.setRootFolder(flat.path());
    // Starts outside the range of progress, so a missing signal fails the check for 0.
    float during = -1.0f;
    QObject::connect(&thread, &ScanDirThread::signalFileAdded, &thread,
                     [&](const QString &) { during = thread.progress(); }, Qt::DirectConnection);
    ASSERT_TRUE(scan(thread));
    EXPECT_FLOAT_EQ(during, 0.0f);
    EXPECT_FLOAT_EQ(thread.progress(), 1.0f);
}

TEST(ScanDirThread, EmptyRootScansTheDataFolder)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    ASSERT_FALSE(data.isEmpty());
    // The tests point every data folder at a private temporary one.
    ASSERT_TRUE(data.startsWith(QDir::homePath() + QStringLiteral("/.qttest"))
                || data.startsWith(zxtest::isolatedConfigPath()))
        << data.toStdString();
    // This folder outlives the test, unlike a TempDir, hence the check with contains instead of
    // equality and the removal at the end.
    const QString file = data + QStringLiteral("/projects/saved.drc");
    touch(file);
    ScanDirThread thread;
    ASSERT_TRUE(scan(thread));
    EXPECT_TRUE(thread.foundFiles().contains(file));
    QFile::remove(file);
}

// Links back to ancestors: every folder is listed once, so every file is reported once.
TEST(ScanDirThread, LinkLoopsReportEachFileOnce)
{
    zxtest::TempDir dir;
    touch(dir.filePath(QStringLiteral("top.drc")));
    touch(dir.filePath(QStringLiteral("a/b/deep.drc")));
    // "up" leads to the root and "sideways" to a, both above the folder that holds them, so the
    // same files can be reached again under longer paths. The third link has no target and must
    // add nothing.
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(QStringLiteral("a/b/up"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("a/b/sideways"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("broken"))));
    ScanDirThread thread;
    thread.setRootFolder(dir.path());
    ASSERT_TRUE(scan(thread));
    EXPECT_EQ(sorted(thread.foundFiles()),
              sorted({dir.filePath(QStringLiteral("top.drc")), dir.filePath(QStringLiteral("a/b/deep.drc"))}));
}

// The scan of a tree with an unreadable folder, as an unprivileged user: the folder is named
// among the skipped paths, the rest is found. As root, permissions do not hold, so the test runs
// this process again under setpriv as nobody.
TEST(ScanDirThread, UnreadableFolderIsNamedAsSkipped)
{
    // The variable is set only for the second process, which scans and returns; without the return
    // it would start yet another one.
    const QByteArray childRoot = qgetenv(childRootVariable);
    if (!childRoot.isEmpty()) {
        ScanDirThread thread;
        thread.setRootFolder(QString::fromLocal8Bit(childRoot));
        ASSERT_TRUE(scan(thread));
        const QString root = QString::fromLocal8Bit(childRoot);
        EXPECT_EQ(thread.foundFiles(), QStringList{root + QStringLiteral("/open/seen.drc")});
        EXPECT_EQ(thread.skippedPaths(), QStringList{root + QStringLiteral("/closed")});
        return;
    }

    // A folder every user may enter, with one closed child.
    QTemporaryDir dir(QStringLiteral("/tmp/zentrix-scan-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    touch(dir.filePath(QStringLiteral("open/seen.drc")));
    touch(dir.filePath(QStringLiteral("closed/unseen.drc")));
    // This is mode 0755. QTemporaryDir makes its folder for the owner alone, so another user could
    // not enter it otherwise. "closed" loses its permissions last, after its file has been
    // created.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), open));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("open")), open));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("open/seen.drc")), open));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("closed")), QFile::Permissions()));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childRootVariable), dir.path());
    child.setProcessEnvironment(environment);
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList filter{QStringLiteral("--gtest_filter=ScanDirThread.UnreadableFolderIsNamedAsSkipped")};
    // Root can list a folder whatever its mode, which would leave nothing to skip.
    if (geteuid() == 0) {
        QStringList arguments{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), self};
        child.start(QStringLiteral("setpriv"), arguments + filter);
    } else {
        child.start(self, filter);
    }
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // A filter that matches no test also ends with exit code 0, so the count in the output shows
    // that the test really ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    // Lets the owner list the folder again, which the QTemporaryDir destructor needs to delete it.
    QFile::setPermissions(dir.filePath(QStringLiteral("closed")), open);
}

TEST(ScanDirThread, DestroyingARunningScanReturns)
{
    zxtest::TempDir dir;
    // 300 files in 30 folders of ten subfolders give the scan work to do when it is destroyed
    // right after the start. QThread treats destruction while running as fatal, so getting past
    // reset() is the whole check.
    for (int i = 0; i < 300; ++i)
        touch(dir.filePath(QStringLiteral("d%1/e%2/f.drc").arg(i % 30).arg(i)));
    for (int round = 0; round < 3; ++round) {
        auto thread = std::make_unique<ScanDirThread>();
        thread->setRootFolder(dir.path());
        thread->start();
        thread.reset();
    }
    SUCCEED();
}
