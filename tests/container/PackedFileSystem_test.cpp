/*
 * Exercises the container as its users do: entries are written, read, imported and removed by
 * path, the container is flushed, and the file is then opened again to see what was really stored.
 * Each test works on a container in its own temporary folder, and most end in expectContent(),
 * which loads the file through a second, read-only container and compares names and bytes. An
 * index reaches the file only with flush() or sync(), so one of them has to come before each such
 * comparison. A few tests read or rebuild the raw bytes where the stored format itself matters.
 */
#include "container/PackedFileSystem.h"

#include "tests/container/ContainerTestHelpers.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace containertest;

namespace {

class PackedFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &name = "c.drc") const { return dir.filePath(name); }

    // Loads the file independently of any container still open on it, so it sees only what has
    // reached the file.
    void expectContent(const QString &file, const QMap<QString, QByteArray> &expected)
    {
        Container c(file, QIODevice::ReadOnly);
        ASSERT_TRUE(c.load()) << qPrintable(c.fs->errorString());
        // The map's keys are sorted, so this also requires allFiles() to list paths in that order.
        EXPECT_EQ(allFiles(*c.fs), QStringList(expected.keys()));
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            // An empty result would say little about whether the entry is there, so empty entries
            // are checked by name.
            if (it.value().isEmpty())
                EXPECT_TRUE(c.fs->exists(it.key()));
            else
                EXPECT_EQ(readEntry(*c.fs, it.key()), it.value()) << qPrintable(it.key());
        }
    }

    zxtest::TempDir dir;
};

TEST_F(PackedFileSystemTest, ManyFilesInNestedFoldersRoundTrip)
{
    QMap<QString, QByteArray> files;
    quint32 seed = 1;
    for (int i = 0; i < 300; ++i) {
        const QString folder = QString("series %1/ö-ü %2/level%3").arg(i % 7).arg(i % 5).arg(i % 3);
        // File 0 comes out empty, as 0 % 150000 + 0; the others have between one byte and about
        // 150000, file 1 for example 7919 + 1 = 7920.
        const qint64 size = (i * 7919) % 150000 + (i % 11 == 0 ? 0 : 1);
        files.insert(QString("%1/file %2.dcm").arg(folder).arg(i), pattern(seed++, size));
    }
    files.insert("project.xml", QByteArray("<project/>"));
    files.insert("DICOM/DICOM.xml", pattern(seed++, 4000));
    ASSERT_TRUE(writeContainer(path(), files));
    expectContent(path(), files);

    Container c(path(), QIODevice::ReadOnly);
    ASSERT_TRUE(c.load());
    // The seven folders "series 0" to "series 6" and DICOM; project.xml is a file and does not
    // count.
    EXPECT_EQ(c.fs->directoryNames("").size(), 8);
    EXPECT_TRUE(c.fs->directoryNames("nothing").isEmpty());
    EXPECT_EQ(c.fs->fileNames("DICOM"), QStringList{"DICOM.xml"});
}

TEST_F(PackedFileSystemTest, LargeEntriesWrittenTogetherRoundTrip)
{
    // Written in turn, the three large entries interleave into chains of many blocks.
    const QMap<QString, QByteArray> files = {
        {"big/a.bin", pattern(1, 6 * 1024 * 1024 + 11)},
        {"big/b.bin", pattern(2, 5 * 1024 * 1024)},
        {"big/c.bin", pattern(3, 3 * 1024 * 1024 + 65535)},
    };
    {
        Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
        ASSERT_TRUE(c.format());
        ASSERT_TRUE(c.fs->mkpath("big"));
        std::vector<std::unique_ptr<PackedFile>> devices;
        // The keys come in the map's own order, so devices[i] belongs to the i-th entry in the
        // write loop below.
        for (const QString &name : files.keys())
            devices.push_back(c.fs->open(name, QIODevice::WriteOnly));
        // The limit of 7 MiB lies above the largest entry, so all three are written to their end;
        // shorter ones drop out earlier.
        for (int at = 0; at < 7 * 1024 * 1024; at += 100000) {
            int i = 0;
            for (const QByteArray &data : files) {
                if (at < data.size()) {
                    // The last piece of an entry is shorter, and write() must report exactly that
                    // length.
                    ASSERT_EQ(devices[i]->write(data.mid(at, 100000)), qMin(100000, data.size() - at));
                }
                ++i;
            }
        }
        for (auto &device : devices)
            device->close();
        ASSERT_TRUE(c.fs->flush()) << qPrintable(c.fs->errorString());
    }
    expectContent(path(), files);
}

TEST_F(PackedFileSystemTest, RemovedSpaceIsReusedAndTheTailGivenBack)
{
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 40; ++i)
        files.insert(QString("f%1").arg(i, 2, 10, QLatin1Char('0')), pattern(100 + i, 50000 + i * 100));
    ASSERT_TRUE(writeContainer(path(), files));
    // The size with all 40 files is the limit that both later rounds must stay within.
    const qint64 fullSize = QFileInfo(path()).size();

    {
        Container c(path());
        ASSERT_TRUE(c.load());
        // Removing every second file leaves gaps between the remaining ones, about 1038000 bytes
        // in 20 pieces, while the 15 new files need only 600000.
        for (int i = 0; i < 40; i += 2) {
            const QString name = QString("f%1").arg(i, 2, 10, QLatin1Char('0'));
            ASSERT_TRUE(c.fs->remove(name));
            files.remove(name);
        }
        ASSERT_TRUE(c.fs->flush());
        for (int i = 0; i < 15; ++i) {
            const QString name = QString("new%1").arg(i);
            files.insert(name, pattern(500 + i, 40000));
            ASSERT_TRUE(writeEntry(*c.fs, name, files[name]));
        }
        ASSERT_TRUE(c.fs->flush());
    }
    EXPECT_LE(QFileInfo(path()).size(), fullSize);
    expectContent(path(), files);

    {
        Container c(path());
        ASSERT_TRUE(c.load());
        // The empty path is the root, so this removes all entries and folders.
        ASSERT_TRUE(c.fs->removeRecursively(""));
        ASSERT_TRUE(c.fs->flush());
    }
    {
        // Writing the same amount again fits into the space given back.
        Container c(path());
        ASSERT_TRUE(c.load());
        EXPECT_TRUE(allFiles(*c.fs).isEmpty());
        files.clear();
        // 30 files of 55000 bytes make 1650000, less than the 2078000 bytes of the original 40.
        for (int i = 0; i < 30; ++i) {
            const QString name = QString("again/g%1").arg(i);
            files.insert(name, pattern(900 + i, 55000));
            // Repeated in each round on purpose or not, mkpath() reports success for a folder that
            // already exists.
            ASSERT_TRUE(c.fs->mkpath("again"));
            ASSERT_TRUE(writeEntry(*c.fs, name, files[name]));
        }
        ASSERT_TRUE(c.fs->flush());
    }
    EXPECT_LE(QFileInfo(path()).size(), fullSize);
    expectContent(path(), files);
}

TEST_F(PackedFileSystemTest, RemovingEverythingFromAFreshContainerShrinksIt)
{
    Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
    ASSERT_TRUE(c.format());
    ASSERT_TRUE(writeEntry(*c.fs, "a", pattern(1, 300000)));
    // The entry is removed before any index that names it has been flushed, and a single flush
    // must be enough to shrink the file.
    ASSERT_TRUE(c.fs->remove("a"));
    ASSERT_TRUE(c.fs->flush());
    // Only the header, the allocator header and one small index remain.
    EXPECT_LT(c.file.size(), DataArea + 200);
}

TEST_F(PackedFileSystemTest, EmptyContainerLoadsOnlyAfterAFlush)
{
    {
        Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
        // Without a flush no index is stored, and closing the container does not make up for it,
        // so the next load must fail.
        ASSERT_TRUE(c.format());
    }
    {
        Container c(path(), QIODevice::ReadOnly);
        EXPECT_FALSE(c.load());
        EXPECT_TRUE(c.fs->errorString().startsWith("The file is damaged"));
    }
    {
        Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
        ASSERT_TRUE(c.format());
        ASSERT_TRUE(c.fs->flush());
    }
    Container c(path(), QIODevice::ReadOnly);
    EXPECT_TRUE(c.load()) << qPrintable(c.fs->errorString());
    EXPECT_TRUE(allFiles(*c.fs).isEmpty());
}

TEST_F(PackedFileSystemTest, MagicMustMatchInEveryByte)
{
    ASSERT_TRUE(writeContainer(path(), {{"a", "x"}}));
    const RawFile good(path());
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        RawFile bad = good;
        // Flipping 0x20 changes only the case of an ASCII letter, so a comparison that ignored
        // case would be caught here.
        bad.bytes[i] = char(bad.bytes[i] ^ 0x20);
        ASSERT_TRUE(bad.save(path("bad.drc")));
        Container c(path("bad.drc"), QIODevice::ReadOnly);
        EXPECT_FALSE(c.load());
        EXPECT_EQ(c.fs->errorString(), "The file is not a project container.");
    }
}

TEST_F(PackedFileSystemTest, PathsAreNormalisedAndCaseSensitive)
{
    Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
    ASSERT_TRUE(c.format());
    // Opening for writing does not create missing folders, and the failed attempt must not leave
    // "a" behind.
    EXPECT_FALSE(c.fs->open("a/b", QIODevice::WriteOnly));
    EXPECT_TRUE(c.fs->directoryNames("").isEmpty());
    ASSERT_TRUE(c.fs->mkpath("a"));
    ASSERT_TRUE(writeEntry(*c.fs, "a/b", "same"));
    // Backslashes, leading and trailing slashes and doubled slashes all lead to the same entry.
    for (const QString &alias : {QString("a\\b"), QString("/a/b/"), QString("a//b")})
        EXPECT_EQ(readEntry(*c.fs, alias), "same") << qPrintable(alias);
    EXPECT_FALSE(c.fs->exists("A/b"));
    // Neither the root nor an existing folder can be opened as a file.
    EXPECT_FALSE(c.fs->open("", QIODevice::WriteOnly));
    EXPECT_FALSE(c.fs->open("a", QIODevice::WriteOnly));
}

TEST_F(PackedFileSystemTest, OpeningAMissingFileForReadingCreatesNothing)
{
    ASSERT_TRUE(writeContainer(path(), {{"a", "x"}}));
    // A read-only file can only be flushed when nothing has to be written.
    Container c(path(), QIODevice::ReadOnly);
    ASSERT_TRUE(c.load());
    EXPECT_FALSE(c.fs->open("missing", QIODevice::ReadOnly));
    EXPECT_FALSE(c.fs->open("missing", QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_FALSE(c.fs->exists("missing"));
    // A successful flush on this read-only file proves that the failed opens did not mark the
    // index as changed.
    EXPECT_TRUE(c.fs->flush()) << qPrintable(c.fs->errorString());
}

TEST_F(PackedFileSystemTest, FoldersFilesAndRemoval)
{
    Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
    ASSERT_TRUE(c.format());
    ASSERT_TRUE(c.fs->mkpath("a"));
    ASSERT_TRUE(writeEntry(*c.fs, "a/b", "file"));
    // A file cannot serve as a folder on the way to a deeper path.
    EXPECT_FALSE(c.fs->mkpath("a/b/c"));
    EXPECT_TRUE(c.fs->directoryNames("").contains("a"));
    EXPECT_TRUE(c.fs->mkpath("a/d/e"));
    // remove() takes files only, and rmdir() takes empty folders only, so the tree has to be taken
    // down from the inside: "a/d/e" before "a/d".
    EXPECT_FALSE(c.fs->remove("a/d"));
    EXPECT_FALSE(c.fs->rmdir("a"));
    EXPECT_FALSE(c.fs->rmdir("a/d"));
    EXPECT_TRUE(c.fs->rmdir("a/d/e"));
    EXPECT_TRUE(c.fs->rmdir("a/d"));
    EXPECT_FALSE(c.fs->remove("a/nothing"));
    EXPECT_TRUE(c.fs->remove("a/b"));
    EXPECT_FALSE(c.fs->exists("a/b"));
    ASSERT_TRUE(c.fs->mkpath("x/y"));
    ASSERT_TRUE(writeEntry(*c.fs, "x/y/z", "deep"));
    ASSERT_TRUE(writeEntry(*c.fs, "x/top", "top"));
    EXPECT_FALSE(c.fs->removeRecursively("nothing"));
    EXPECT_TRUE(c.fs->removeRecursively("x"));
    EXPECT_FALSE(c.fs->exists("x/top"));
    // Folder "a" stays although its last file is gone; emptying a folder does not remove it.
    EXPECT_EQ(c.fs->directoryNames(""), QStringList{"a"});
    // One level more than the limit is refused when writing, matching the limit applied when
    // loading.
    EXPECT_FALSE(c.fs->mkpath(QString("d/").repeated(PackedFileSystem::MaxDepth + 1)));
    ASSERT_TRUE(c.fs->flush());
}

TEST_F(PackedFileSystemTest, ImportCopiesDiskFilesAndNeverOverwrites)
{
    const QByteArray twoMiB = pattern(7, 2 * 1024 * 1024);
    // One source is an exact multiple of 1 MiB, the other leaves a remainder of 17 bytes.
    const QByteArray odd = pattern(8, 1024 * 1024 + 17);
    for (auto [name, data] : {std::pair{"two.bin", twoMiB}, std::pair{"odd.bin", odd}}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
    ASSERT_TRUE(c.format());
    ASSERT_TRUE(c.fs->mkpath("DICOM"));
    ASSERT_TRUE(c.fs->importFile("DICOM/two", dir.filePath("two.bin")));
    ASSERT_TRUE(c.fs->importFile("DICOM/odd", dir.filePath("odd.bin")));
    // The refused import must leave the existing entry as it was; the comparison at the end checks
    // that it still holds the 2 MiB.
    EXPECT_FALSE(c.fs->importFile("DICOM/two", dir.filePath("odd.bin")));
    EXPECT_FALSE(c.fs->importFile("DICOM/none", dir.filePath("missing.bin")));
    // A source that cannot be opened must not leave an empty entry behind.
    EXPECT_FALSE(c.fs->exists("DICOM/none"));
    EXPECT_FALSE(c.fs->importFile("nofolder/x", dir.filePath("odd.bin")));
    ASSERT_TRUE(c.fs->flush());
    // Closing hands over buffered bytes before the second container reads the file.
    c.file.close();
    expectContent(path(), {{"DICOM/two", twoMiB}, {"DICOM/odd", odd}});
}

TEST_F(PackedFileSystemTest, ThreadsWriteAndReadSeparateEntriesAtOnce)
{
    Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
    ASSERT_TRUE(c.format());
    constexpr int Threads = 6;
    constexpr int PerThread = 15;
    std::atomic<int> failures{0};
    // The seed is unique per entry because the index stays below 100, so data that ended up in the
    // wrong entry would be noticed.
    auto content = [](int t, int i) { return pattern(quint32(t * 100 + i), 20000 + 3000 * i); };
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value, since the loop changes it while the threads run.
        // Failures go to an atomic counter, because a fatal assertion would only leave the lambda.
        writers.emplace_back([&, t] {
            if (!c.fs->mkpath(QString("t%1").arg(t)))
                ++failures;
            for (int i = 0; i < PerThread; ++i) {
                auto device = c.fs->open(QString("t%1/e%2").arg(t).arg(i), QIODevice::WriteOnly);
                const QByteArray data = content(t, i);
                // Small writes make the threads' chunks interleave in the data area.
                for (int at = 0; device && at < data.size(); at += 7000)
                    device->write(data.mid(at, 7000));
                if (!device)
                    ++failures;
                else
                    device->close();
            }
        });
    }
    // All writers have finished and closed their devices before the index is flushed.
    for (auto &w : writers)
        w.join();
    ASSERT_EQ(failures, 0);
    ASSERT_TRUE(c.fs->flush());

    std::vector<std::thread> readers;
    for (int t = 0; t < Threads; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < PerThread; ++i) {
                    // The shift by the round number makes each thread read three different
                    // folders, so entries are also read by threads that did not write them,
                    // possibly several at once.
                    if (readEntry(*c.fs, QString("t%1/e%2").arg((t + round) % Threads).arg(i))
                        != content((t + round) % Threads, i))
                        ++failures;
                }
            }
        });
    }
    for (auto &r : readers)
        r.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(PackedFileSystemTest, IdsAreNeverGivenOutTwice)
{
    {
        Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
        ASSERT_TRUE(c.format());
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(writeEntry(*c.fs, QString("f%1").arg(i), "x"));
        // Removes the entry with the highest id, 5. If the next id were derived from the entries
        // still present, 5 would be given out again.
        ASSERT_TRUE(c.fs->remove("f5"));
        ASSERT_TRUE(c.fs->flush());
    }
    {
        Container c(path());
        ASSERT_TRUE(c.load());
        ASSERT_TRUE(writeEntry(*c.fs, "f6", "y"));
        ASSERT_TRUE(c.fs->flush());
    }
    // The index ends with the last id given out.
    const RawFile raw(path());
    // The last id is the final big-endian 64-bit number of the index, 8 bytes before its end. The
    // offset skips the 16-byte block header and is right only while the index fits in one block.
    EXPECT_EQ(raw.be<qint64>(DataArea + raw.rootFirst() + 16 + raw.rootSize() - 8), 6);
    expectContent(path(), {{"f1", "x"}, {"f2", "x"}, {"f3", "x"}, {"f4", "x"}, {"f6", "y"}});
}

TEST_F(PackedFileSystemTest, SyncMakesTheContentVisibleWithoutClosing)
{
    Container c(path(), QIODevice::ReadWrite | QIODevice::Truncate);
    ASSERT_TRUE(c.format());
    ASSERT_TRUE(writeEntry(*c.fs, "a", pattern(1, 70000)));
    // The container stays open throughout, so the comparison sees only what sync() has passed on
    // to the file.
    ASSERT_TRUE(c.fs->sync()) << qPrintable(c.fs->errorString());
    expectContent(path(), {{"a", pattern(1, 70000)}});
    ASSERT_TRUE(writeEntry(*c.fs, "b", "more"));
    ASSERT_TRUE(c.fs->flush());
    expectContent(path(), {{"a", pattern(1, 70000)}, {"b", "more"}});
}

TEST_F(PackedFileSystemTest, ReservedValuesSurviveARewrite)
{
    ASSERT_TRUE(writeContainer(path(), {{"a", "data of a"}}));
    RawFile raw(path());
    // Rebuild the index with a reserved value that this code never sets itself.
    IndexBytes index;
    // A root with one file, "a", whose id is 7.
    index.i32(0).i32(0).u32(0).u32(1).name("a").i64(7);
    const qint64 first = 20;
    // One table record: id 7, a 32-bit value, first block 20, size 9 for the bytes "data of a",
    // then the reserved value. The closing 7 is the last id given out and must not be lower than
    // the id in use.
    index.u32(1).i64(7).i32(0).i64(first).i64(9).i64(0x1234567890LL).i64(7);
    ASSERT_EQ(raw.blockSize(first) >= 9, true);
    raw.replaceIndex(index.bytes);
    ASSERT_TRUE(raw.save(path()));
    {
        Container c(path());
        ASSERT_TRUE(c.load()) << qPrintable(c.fs->errorString());
        // Adding an entry forces the index to be written anew; an unchanged one would prove
        // nothing about the rewrite.
        ASSERT_TRUE(writeEntry(*c.fs, "b", "new"));
        ASSERT_TRUE(c.fs->flush());
    }
    const RawFile after(path());
    // Takes the index as one contiguous piece behind its block header, so it too must fit in a
    // single block.
    const QByteArray stored = after.bytes.mid(int(DataArea + after.rootFirst() + 16), int(after.rootSize()));
    IndexBytes reserved;
    // Encoding the value with the same helper gives the exact bytes to look for, wherever the
    // rewritten index places them.
    reserved.i64(0x1234567890LL);
    EXPECT_TRUE(stored.contains(reserved.bytes));
    expectContent(path(), {{"a", "data of a"}, {"b", "new"}});
}

} // namespace
