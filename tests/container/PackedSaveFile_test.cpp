// Saving must never cost the previous good file: neither a write error part-way nor a process
// killed at any moment may leave a container that fails to load or mixes two saves.

#include "container/PackedFileSystem.h"
#include "container/PackedSaveFile.h"

#include "tests/container/ContainerTestHelpers.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace containertest;

namespace {

constexpr int Entries = 12;

QByteArray content(int version, int i)
{
    return pattern(quint32(version * 1000 + i), 20000 + (version * 7919 + i * 10007) % 120000);
}

QString extraName(int version)
{
    return QString("extra%1").arg(version);
}

// One complete save of a version. A later version rewrites every entry, drops the previous
// version's extra file and adds its own.
bool writeVersion(PackedFileSystem &fs, int version)
{
    if (!fs.mkpath("data"))
        return false;
    for (int i = 0; i < Entries; ++i) {
        if (!writeEntry(fs, QString("data/e%1").arg(i), content(version, i)))
            return false;
    }
    fs.remove(extraName(version - 1));
    return writeEntry(fs, extraName(version), pattern(quint32(version), 5000))
        && writeEntry(fs, "version", QByteArray::number(version));
}

bool saveFresh(const QString &path, int version)
{
    PackedSaveFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    PackedFileSystem fs(&file);
    return fs.format() && writeVersion(fs, version) && fs.flush() && file.commit();
}

// The version a container holds, after checking that all of it belongs to that version.
int loadedVersion(const QString &path)
{
    Container c(path, QIODevice::ReadOnly);
    if (!c.load()) {
        ADD_FAILURE() << qPrintable(c.fs->errorString());
        return -1;
    }
    const int version = readEntry(*c.fs, "version").toInt();
    for (int i = 0; i < Entries; ++i) {
        if (readEntry(*c.fs, QString("data/e%1").arg(i)) != content(version, i)) {
            ADD_FAILURE() << "entry " << i << " does not belong to version " << version;
            return -1;
        }
    }
    QStringList expected;
    for (int i = 0; i < Entries; ++i)
        expected << QString("data/e%1").arg(i);
    expected << extraName(version) << "version";
    expected.sort();
    if (allFiles(*c.fs) != expected) {
        ADD_FAILURE() << "files of version " << version << ": " << qPrintable(allFiles(*c.fs).join(", "));
        return -1;
    }
    if (readEntry(*c.fs, extraName(version)) != pattern(quint32(version), 5000)) {
        ADD_FAILURE() << "extra file of version " << version;
        return -1;
    }
    return version;
}

// Runs body in a child process and answers its exit code, or 128 + the signal that ended it.
// While the child runs, parentSide gets its pid and the read end of a pipe the child may write.
int inChild(const std::function<int(int progressFd)> &body,
            const std::function<void(pid_t, int progressFd)> &parentSide = {})
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int code = body(fds[1]);
        ::_exit(code);
    }
    ::close(fds[1]);
    if (parentSide)
        parentSide(pid, fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void limitFileSize(qint64 bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath("project.drc");
        ASSERT_TRUE(saveFresh(target, 1));
        ASSERT_EQ(loadedVersion(target), 1);
    }

    zxtest::TempDir dir;
    QString target;
};

TEST_F(SaveTest, CommitPutsTheNewFileInPlaceOnlyAtTheEnd)
{
    {
        PackedSaveFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        PackedFileSystem fs(&file);
        ASSERT_TRUE(fs.format());
        ASSERT_TRUE(writeVersion(fs, 2));
        ASSERT_TRUE(fs.flush());
        EXPECT_EQ(loadedVersion(target), 1);
        EXPECT_EQ(folderEntries(dir.path()).size(), 2);
        ASSERT_TRUE(file.commit()) << qPrintable(file.errorString());
        EXPECT_EQ(file.fileName(), target);
    }
    EXPECT_EQ(loadedVersion(target), 2);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"project.drc"});
}

TEST_F(SaveTest, AbandonedSaveLeavesNothingBehind)
{
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    {
        PackedSaveFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        PackedFileSystem fs(&file);
        ASSERT_TRUE(fs.format());
        ASSERT_TRUE(writeVersion(fs, 2));
    }
    EXPECT_EQ(loadedVersion(target), 1);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"project.drc"});

    ASSERT_TRUE(saveFresh(target, 3));
    const QFile::Permissions unixBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(target).permissions() & unixBits, QFile::ReadOwner | QFile::WriteOwner);

    PackedSaveFile nowhere(dir.filePath("missing folder/p.drc"));
    EXPECT_FALSE(nowhere.open(QIODevice::ReadWrite));
    EXPECT_FALSE(nowhere.errorString().isEmpty());
    EXPECT_FALSE(nowhere.commit());
}

TEST_F(SaveTest, WriteErrorDuringANewSaveKeepsThePreviousFile)
{
    const int code = inChild([&](int) {
        limitFileSize(QFileInfo(target).size() / 3);
        return saveFresh(target, 2) ? 1 : 0;
    });
    ASSERT_EQ(code, 0) << "the failed save was reported as a success";
    EXPECT_EQ(loadedVersion(target), 1);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"project.drc"});
}

TEST_F(SaveTest, WriteErrorDuringAnUpdateInPlaceKeepsThePreviousContent)
{
    // Limits from "no new byte at all" to "almost everything fits" stop the update at
    // different places: in the data, in the index or in its header.
    const qint64 size = QFileInfo(target).size();
    int version = 1;
    for (qint64 extra : {qint64(0), qint64(50000), qint64(400000), qint64(900000), size}) {
        SCOPED_TRACE(extra);
        const qint64 before = QFileInfo(target).size();
        const int code = inChild([&](int) {
            Container c(target);
            if (!c.load())
                return 2;
            limitFileSize(before + extra);
            return writeVersion(*c.fs, version + 1) && c.fs->flush() ? 1 : 0;
        });
        if (code == 1) {
            ++version; // everything fitted after all
        } else {
            ASSERT_EQ(code, 0);
        }
        EXPECT_EQ(loadedVersion(target), version);
    }
    // The file stays fully usable for later saves.
    {
        Container c(target);
        ASSERT_TRUE(c.load());
        ASSERT_TRUE(writeVersion(*c.fs, version + 1));
        ASSERT_TRUE(c.fs->flush()) << qPrintable(c.fs->errorString());
    }
    EXPECT_EQ(loadedVersion(target), version + 1);
}

// The child saves version after version; it is killed at a different moment each time.
void killWhileSaving(const QString &target, const std::function<bool(int version)> &save)
{
    int last = loadedVersion(target);
    ASSERT_GT(last, 0);
    for (int delayMs : {0, 1, 2, 3, 5, 7, 10, 14, 19, 25, 33, 45}) {
        SCOPED_TRACE(delayMs);
        inChild(
            [&](int progress) {
                for (int v = last + 1;; ++v) {
                    if (!save(v))
                        return 3;
                    const char done = 1;
                    if (::write(progress, &done, 1) != 1)
                        return 4;
                }
            },
            [&](pid_t pid, int progress) {
                char done = 0;
                // Let one save finish, then strike somewhere inside a later one.
                if (::read(progress, &done, 1) == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                ::kill(pid, SIGKILL);
            });
        const int now = loadedVersion(target);
        ASSERT_GT(now, last);
        last = now;
    }
}

TEST_F(SaveTest, KilledNewSavesLeaveACompleteFile)
{
    killWhileSaving(target, [&](int version) { return saveFresh(target, version); });
    // Whatever the killed saves left beside the target, the next save removes.
    ASSERT_TRUE(saveFresh(target, 100));
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"project.drc"});
    EXPECT_EQ(loadedVersion(target), 100);
}

// The leftovers of saves of the target beside it.
QStringList leftovers(const QString &folder)
{
    return folderEntries(folder).filter(QRegularExpression("^project\\.drc\\.saving-[0-9a-f]{8}$"));
}

TEST_F(SaveTest, ASaveKilledAtAnyStepLeavesTheOldFileAndTheNextSaveItsLeftover)
{
    enum Step { Created, HalfWritten, Flushed };
    for (Step step : {Created, HalfWritten, Flushed}) {
        SCOPED_TRACE(int(step));
        // The child reports each step it reached and waits there to be killed.
        const int code = inChild(
            [&](int progress) {
                const auto reached = [progress](Step s) {
                    const char byte = char(s);
                    if (::write(progress, &byte, 1) != 1)
                        ::_exit(4);
                };
                PackedSaveFile file(target);
                if (!file.open(QIODevice::ReadWrite))
                    return 3;
                if (step == Created)
                    reached(Created);
                PackedFileSystem fs(&file);
                if (!fs.format() || !fs.mkpath("data"))
                    return 3;
                for (int i = 0; i < Entries; ++i) {
                    if (!writeEntry(fs, QString("data/e%1").arg(i), content(2, i)))
                        return 3;
                    if (step == HalfWritten && i == Entries / 2) {
                        file.flush();
                        reached(HalfWritten);
                    }
                }
                if (!fs.flush() || !file.flush())
                    return 3;
                reached(Flushed);
                for (;;)
                    ::pause();
            },
            [&](pid_t pid, int progress) {
                char reached = -1;
                while (::read(progress, &reached, 1) == 1 && reached != char(step)) {
                }
                ::kill(pid, SIGKILL);
            });
        ASSERT_EQ(code, 128 + SIGKILL);
        EXPECT_EQ(loadedVersion(target), 1);
        const QStringList left = leftovers(dir.path());
        ASSERT_EQ(left.size(), 1) << qPrintable(folderEntries(dir.path()).join(", "));
        if (step != Created) {
            EXPECT_GT(QFileInfo(dir.filePath(left.first())).size(), 4096);
        }
    }
    ASSERT_TRUE(saveFresh(target, 2));
    EXPECT_EQ(loadedVersion(target), 2);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"project.drc"});
}

TEST_F(SaveTest, ASaveStillRunningKeepsItsFileAndOtherFilesStay)
{
    // Files that only resemble a leftover, or are leftovers of another target, are not touched.
    const QStringList others = {"project.drc.saving-notes", "project.drc.saving-0123456789", "other.drc.saving-0badf00d",
                                "project.drc.saving-0BADF00D"};
    for (const QString &name : others) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A leftover that is a link is never followed.
    ASSERT_TRUE(QFile::link(target, dir.filePath("project.drc.saving-0000000a")));

    // Another process holds a save of the same target open while this one saves; it ends when
    // its pipe closes, leaving its file behind as a killed save would.
    struct Holder {
        int ready[2] = {-1, -1};
        int release[2] = {-1, -1};
        pid_t pid = -1;
        ~Holder() { finish(); }
        void finish()
        {
            for (int fd : {ready[0], ready[1], release[0], release[1]})
                if (fd >= 0)
                    ::close(fd);
            ready[0] = ready[1] = release[0] = release[1] = -1;
            if (pid > 0)
                ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    } holder;
    ASSERT_EQ(::pipe(holder.ready), 0);
    ASSERT_EQ(::pipe(holder.release), 0);
    holder.pid = ::fork();
    if (holder.pid == 0) {
        ::close(holder.ready[0]);
        ::close(holder.release[1]);
        PackedSaveFile file(target);
        const char byte = file.open(QIODevice::ReadWrite) ? 1 : 0;
        char go = 0;
        if (::write(holder.ready[1], &byte, 1) == 1)
            (void)::read(holder.release[0], &go, 1);
        ::_exit(0);
    }
    ::close(holder.ready[1]);
    ::close(holder.release[0]);
    holder.ready[1] = holder.release[0] = -1;
    char opened = 0;
    ASSERT_EQ(::read(holder.ready[0], &opened, 1), 1);
    ASSERT_EQ(opened, 1);
    // The link and the running save's file.
    ASSERT_EQ(leftovers(dir.path()).size(), 2);

    ASSERT_TRUE(saveFresh(target, 2));
    EXPECT_EQ(loadedVersion(target), 2);
    EXPECT_EQ(leftovers(dir.path()).size(), 2) << "the running save lost its file";

    holder.finish();
    EXPECT_EQ(PackedSaveFile::removeStaleSaves(target), 1);
    QStringList expected = others;
    expected << "project.drc" << "project.drc.saving-0000000a";
    expected.sort();
    EXPECT_EQ(folderEntries(dir.path()), expected);
    EXPECT_EQ(loadedVersion(target), 2);
}

TEST_F(SaveTest, KilledUpdatesInPlaceLeaveACompleteFile)
{
    killWhileSaving(target, [&](int version) {
        Container c(target);
        return c.load() && writeVersion(*c.fs, version) && c.fs->flush();
    });
}

} // namespace
