// Damaged and hostile containers: every one must be refused with a clear message, or, where
// the damage is harmless, load and work, without ever reading or writing outside the file.

#include "container/PackedFileSystem.h"

#include "tests/container/ContainerTestHelpers.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace containertest;

namespace {

// Both texts are matched literally, so rewording a message in the reader means changing it here
// too.
const char *const Damaged = "The file is damaged";
const char *const NotAContainer = "The file is not a project container.";

// The entry written first into a fresh container lands at the first block, 20.
constexpr qint64 FirstEntryBlock = 20;
// Exactly 300 bytes in one block; the index cases use 300 as a size that fits and 301 as one that
// does not.
const QByteArray FirstEntry = pattern(1, 300);

// Builds one sound container for each test and keeps its bytes in memory. Tests damage copies of
// those bytes, and loadError() saves a copy and loads it, so one case cannot affect the next.
class DamageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        samplePath = dir.filePath("sample.drc");
        buildSample(samplePath);
        sample = RawFile(samplePath);
        // Several cases patch the header of the first free block, so the sample is of no use
        // without one.
        ASSERT_GT(sample.freeHead(), 0);
    }

    // Folders, small entries, chains of several blocks and a non-empty free list.
    static void buildSample(const QString &path)
    {
        Container c(path, QIODevice::ReadWrite | QIODevice::Truncate);
        ASSERT_TRUE(c.format());
        ASSERT_TRUE(writeEntry(*c.fs, "first", FirstEntry));
        ASSERT_TRUE(c.fs->mkpath("a/b"));
        ASSERT_TRUE(c.fs->mkpath("empty folder"));
        ASSERT_TRUE(writeEntry(*c.fs, "a/one", pattern(2, 120)));
        ASSERT_TRUE(writeEntry(*c.fs, "a/b/two", pattern(3, 90)));
        ASSERT_TRUE(writeEntry(*c.fs, "gone", pattern(4, 200)));
        // Puts the first state on disk before entries are extended and removed.
        ASSERT_TRUE(c.fs->flush());
        // Appending after other entries were written gives chains of several blocks.
        for (const char *name : {"a/one", "a/b/two"}) {
            auto device = c.fs->open(name, QIODevice::ReadWrite | QIODevice::Append);
            ASSERT_TRUE(device);
            device->write(pattern(5, 70));
            device->close();
        }
        // The removed entry is what leaves blocks for the free list.
        ASSERT_TRUE(c.fs->remove("gone"));
        ASSERT_TRUE(writeEntry(*c.fs, "a/b/three", pattern(6, 40)));
        ASSERT_TRUE(c.fs->flush());
    }

    // Loads the bytes as a container; answers the error text, empty on success.
    QString loadError(const RawFile &raw)
    {
        const QString path = dir.filePath("probe.drc");
        // This text does not begin with the damage message, so a failed save shows up as a failed
        // check and not as a refusal.
        if (!raw.save(path))
            return "cannot save";
        // The container is opened read-only, so loading has to succeed or fail without writing to
        // the file.
        Container c(path, QIODevice::ReadOnly);
        if (c.load())
            return QString();
        return c.fs->errorString();
    }

    // The detail names the check that should have fired. Without it a case could pass because some
    // other check refused the file first; a null detail accepts any damage message.
    void expectDamaged(const RawFile &raw, const char *detail = nullptr)
    {
        const QString error = loadError(raw);
        EXPECT_TRUE(error.startsWith(Damaged)) << qPrintable(error);
        if (detail) {
            EXPECT_TRUE(error.contains(detail)) << qPrintable(error);
        }
    }

    // An index with the given files, each {name, id, first block, size}, at the root.
    struct File {
        QString name;
        qint64 id;
        qint64 first;
        qint64 size;
    };
    // Writes the parts in the order the reader expects: a leading value, the root folder without
    // subfolders, its file names with ids, the table of ids with their extents, and the last id
    // given out. The values are not checked, so callers can pass impossible ones.
    static QByteArray indexOf(const QVector<File> &files, qint64 lastId)
    {
        IndexBytes index;
        index.i32(0).i32(0).u32(0).u32(quint32(files.size()));
        for (const File &f : files)
            index.name(f.name).i64(f.id);
        index.u32(quint32(files.size()));
        for (const File &f : files)
            index.i64(f.id).extent(f.first, f.size);
        index.i64(lastId);
        return index.bytes;
    }

    zxtest::TempDir dir;
    QString samplePath;
    RawFile sample;
};

TEST_F(DamageTest, SampleIsSound)
{
    // These are the controls for the other tests. If the sample or an index built by indexOf()
    // were refused by itself, the damaged cases could pass for the wrong reason. The second index
    // lists only block 20 with 300 bytes and loads although the other entries are gone from it.
    EXPECT_EQ(loadError(sample), QString());
    RawFile raw = sample;
    raw.replaceIndex(indexOf({{"x", 1, FirstEntryBlock, 300}}, 1));
    EXPECT_EQ(loadError(raw), QString());
}

TEST_F(DamageTest, TruncatedFilesAreRefused)
{
    const int size = sample.bytes.size();
    // The lengths fall on both sides of the boundaries: within and just after the 8-byte
    // signature, around the 40 header bytes that are read, around the start of the data area, and
    // close to the full size, where a single missing byte must be noticed.
    for (int length : {0, 4, 7, 8, 12, 39, 40, 2000, 4095, 4096, 4110, 4116, 4200, size / 2, size - 17, size - 1}) {
        SCOPED_TRACE(length);
        RawFile raw = sample;
        raw.bytes.truncate(length);
        const QString error = loadError(raw);
        // Below 8 bytes the signature is incomplete, so the file is not recognised at all; from 8
        // on it is recognised and counts as damaged.
        if (length < 8)
            EXPECT_EQ(error, NotAContainer);
        else
            EXPECT_TRUE(error.startsWith(Damaged)) << qPrintable(error);
    }
}

TEST_F(DamageTest, ImpossibleHeaderNumbersAreRefused)
{
    // The sample's data area ends exactly with the file, so end + 1 already claims one byte too
    // many, and end itself is the first position at which no block can start.
    const qint64 end = sample.end();
    const qint64 root = sample.rootFirst();
    // Two byte orders meet here: the container and allocator headers are big-endian and patched
    // with setBe(), block headers are little-endian and patched with setLe64(). Offsets 16 and 24
    // of the file hold the first block and size of the index. In the data area, offset 4 holds the
    // end and offset 12 the free head. In a block header the link is at 0 and the size at 8.
    const struct {
        const char *what;
        std::function<void(RawFile &)> damage;
        const char *detail;
    } cases[] = {
        {"end past the file", [&](RawFile &r) { r.setBe<qint64>(DataArea + 4, end + 1); }, "holds only"},
        {"end far past the file", [&](RawFile &r) { r.setBe<qint64>(DataArea + 4, qint64(1) << 62); }, "holds only"},
        {"end before the first block", [&](RawFile &r) { r.setBe<qint64>(DataArea + 4, 19); }, "impossible end"},
        {"negative end", [&](RawFile &r) { r.setBe<qint64>(DataArea + 4, -4096); }, "impossible end"},
        {"free head past the end", [&](RawFile &r) { r.setBe<qint64>(DataArea + 12, end); }, "free list"},
        {"free head inside the header", [&](RawFile &r) { r.setBe<qint64>(DataArea + 12, 3); }, "free list"},
        {"free head on an entry", [&](RawFile &r) { r.setBe<qint64>(DataArea + 12, FirstEntryBlock); }, "share"},
        {"free head inside a block", [&](RawFile &r) { r.setBe<qint64>(DataArea + 12, FirstEntryBlock + 1); }, nullptr},
        {"no index", [&](RawFile &r) { r.setBe<qint32>(12, -1); }, "no directory index"},
        {"index without data", [&](RawFile &r) { r.setBe<qint64>(16, -1); }, "no data"},
        {"index past the end", [&](RawFile &r) { r.setBe<qint64>(16, end + 100); }, "outside the data area"},
        {"index at a negative offset", [&](RawFile &r) { r.setBe<qint64>(16, -77); }, nullptr},
        {"index of negative size", [&](RawFile &r) { r.setBe<qint64>(24, -5); }, "impossible size"},
        {"index of absurd size", [&](RawFile &r) { r.setBe<qint64>(24, qint64(1) << 40); }, "impossible size"},
        {"index larger than its blocks", [&](RawFile &r) { r.setBe<qint64>(24, r.rootSize() + 4000); }, "hold only"},
        {"index block of size 0", [&](RawFile &r) { r.setLe64(RawFile::blockAt(root) + 8, 0); }, "impossible size"},
        {"index block past the end", [&](RawFile &r) { r.setLe64(RawFile::blockAt(root) + 8, end); }, "impossible size"},
        {"index block links to itself", [&](RawFile &r) { r.setLe64(RawFile::blockAt(root), root); }, "loop"},
        {"index block links past the end", [&](RawFile &r) { r.setLe64(RawFile::blockAt(root), end + 16); }, "outside"},
        {"entry block links to itself",
         [&](RawFile &r) { r.setLe64(RawFile::blockAt(FirstEntryBlock), FirstEntryBlock); }, "loop"},
        {"entry block of absurd size",
         [&](RawFile &r) { r.setLe64(RawFile::blockAt(FirstEntryBlock) + 8, qint64(1) << 61); }, "impossible size"},
        {"free block links to itself",
         [&](RawFile &r) { r.setLe64(RawFile::blockAt(r.freeHead()), r.freeHead()); }, "loop"},
        {"free block links to an entry",
         [&](RawFile &r) { r.setLe64(RawFile::blockAt(r.freeHead()), FirstEntryBlock); }, "share"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case damages a fresh copy, so exactly one thing is wrong at a time.
        RawFile raw = sample;
        k.damage(raw);
        expectDamaged(raw, k.detail);
    }
}

TEST_F(DamageTest, HostileIndexesAreRefused)
{
    // Supplies the leading value and leaves the rest to the case. A folder is stored as a 32-bit
    // value, the number of subfolders, each subfolder as a name followed by its own record, then
    // the number of files and their names with ids. After the root come the entry table and the
    // last id.
    auto withRoot = [](std::function<void(IndexBytes &)> body) {
        IndexBytes index;
        index.i32(0);
        body(index);
        return index.bytes;
    };
    // Most cases break one rule and keep the rest plausible, so that the intended check is
    // reached. The absurd name length 0x7FFFFFF0 is even, for example, and so gets past the check
    // for odd lengths. The second entry on a shared chain asks for 10 bytes, which would fit.
    // Block -1 means an entry without data, so the negative block case uses -2.
    const struct {
        const char *what;
        QByteArray index;
        const char *detail;
    } cases[] = {
        {"absurd folder count", withRoot([](IndexBytes &i) { i.i32(0).u32(0xFFFFFFFFu); }), "claims 4294967295"},
        {"absurd file count", withRoot([](IndexBytes &i) { i.i32(0).u32(0).u32(0x7FFFFFFFu); }), "claims"},
        {"absurd entry count", withRoot([](IndexBytes &i) { i.i32(0).u32(0).u32(0).u32(0x10000000u).i64(1); }), "claims"},
        {"absurd name length",
         withRoot([](IndexBytes &i) { i.i32(0).u32(1).u32(0x7FFFFFF0u).i32(0).u32(0).u32(0); }), "runs past"},
        {"odd name length", withRoot([](IndexBytes &i) { i.i32(0).u32(1).u32(3).u32(0).u32(0).u32(0); }), "odd length"},
        {"index cut short", indexOf({{"x", 1, FirstEntryBlock, 300}}, 1).chopped(1), "ends too early"},
        {"empty index", QByteArray(), nullptr},
        {"last id below an id in use", indexOf({{"x", 5, FirstEntryBlock, 300}}, 4), "last id"},
        {"negative last id", indexOf({}, -1), "last id"},
        {"name uses an id never given out",
         withRoot([](IndexBytes &i) { i.i32(0).u32(0).u32(1).name("x").i64(9).u32(0).i64(3); }), "above the last id"},
        {"two names for one entry",
         withRoot([](IndexBytes &i) {
             // Both names carry id 1, and the table describes that entry correctly, so the double
             // use is the only flaw.
             i.i32(0).u32(0).u32(2).name("x").i64(1).name("y").i64(1);
             i.u32(1).i64(1).extent(FirstEntryBlock, 300).i64(1);
         }),
         "same entry"},
        {"one name twice",
         withRoot([](IndexBytes &i) {
             // The ids differ, so it is the repeated name that must be refused.
             i.i32(0).u32(0).u32(2).name("x").i64(1).name("x").i64(2);
             i.u32(0).i64(2);
         }),
         "appears twice"},
        {"a name as folder and file",
         withRoot([](IndexBytes &i) {
             // The first x is a subfolder with an empty record of three zeros; the root's file
             // count of 1 and the file x follow. Folders and files share one set of names.
             i.i32(0).u32(1).name("x").i32(0).u32(0).u32(0).u32(1).name("x").i64(1);
             i.u32(0).i64(1);
         }),
         "appears twice"},
        {"one id twice",
         withRoot([](IndexBytes &i) {
             // The second record has no data, block -1 and size 0, so the repeated id cannot be
             // mistaken for a shared chain.
             i.i32(0).u32(0).u32(0);
             i.u32(2).i64(1).extent(FirstEntryBlock, 300).i64(1).extent(-1, 0).i64(1);
         }),
         "appears twice"},
        {"two entries on one chain",
         indexOf({{"x", 1, FirstEntryBlock, 300}, {"y", 2, FirstEntryBlock, 10}}, 2), "share"},
        {"entry larger than its blocks", indexOf({{"x", 1, FirstEntryBlock, 301}}, 1), "hold only"},
        {"entry of negative size", indexOf({{"x", 1, FirstEntryBlock, -1}}, 1), "negative size"},
        {"entry with size but no data", indexOf({{"x", 1, -1, 10}}, 1), "no data"},
        {"entry past the end", indexOf({{"x", 1, 1 << 30, 10}}, 1), "outside the data area"},
        {"entry inside the allocator header", indexOf({{"x", 1, 4, 10}}, 1), "outside the data area"},
        {"entry at a negative block", indexOf({{"x", 1, -2, 0}}, 1), "outside the data area"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        RawFile raw = sample;
        raw.replaceIndex(k.index);
        expectDamaged(raw, k.detail);
    }
}

TEST_F(DamageTest, DeeplyNestedFoldersAreRefusedWithoutExhaustingTheStack)
{
    // Each level takes only a few bytes, so the index is modest in size but would need 200000
    // nested calls in a reader that recursed without a limit.
    const int depth = 200000;
    IndexBytes index;
    index.i32(0);
    for (int i = 0; i < depth; ++i)
        index.i32(0).u32(1).name("d");
    // The innermost folder is empty. A file count comes after the subfolders, so every enclosing
    // folder still owes one, which the next loop writes from the inside out.
    index.i32(0).u32(0).u32(0);
    for (int i = 0; i < depth; ++i)
        index.u32(0);
    index.u32(0).i64(0);
    RawFile raw = sample;
    raw.replaceIndex(index.bytes);
    expectDamaged(raw, "nested");
}

TEST_F(DamageTest, TheDeepestAllowedTreeRoundTrips)
{
    // Exactly the permitted number of folders; the file in the last one does not count as a
    // further level.
    const QString deep = QString("d/").repeated(PackedFileSystem::MaxDepth);
    {
        // The inner scope closes the writing container before the file is opened again.
        Container c(samplePath);
        ASSERT_TRUE(c.load());
        ASSERT_TRUE(c.fs->mkpath(deep));
        ASSERT_TRUE(writeEntry(*c.fs, deep + "leaf", "leaf"));
        ASSERT_TRUE(c.fs->flush());
    }
    Container c(samplePath, QIODevice::ReadOnly);
    ASSERT_TRUE(c.load()) << qPrintable(c.fs->errorString());
    EXPECT_EQ(readEntry(*c.fs, deep + "leaf"), "leaf");
}

// Flips bits all over the file. Each result must be refused cleanly, or load and then survive
// reading every file, writing a new one and loading again.
TEST_F(DamageTest, FlippedBytesNeverBreakTheReader)
{
    // Thousands of saves: on a memory file system where one exists, so that waiting for the
    // disk does not dominate; the checks do not depend on durability.
    std::unique_ptr<QTemporaryDir> memory;
    // Without a writable memory file system the test falls back to its own folder and only runs
    // slower.
    if (QFileInfo("/dev/shm").isWritable())
        memory = std::make_unique<QTemporaryDir>("/dev/shm/zentrix-damage-XXXXXX");
    const QString path = memory && memory->isValid() ? memory->filePath("flipped.drc") : dir.filePath("flipped.drc");
    int refused = 0;
    int loaded = 0;
    for (int at = 0; at < sample.bytes.size(); ++at) {
        if (at >= 40 && at < DataArea)
            continue; // never read
        // The lowest and the highest bit of each byte: the first makes numbers slightly wrong, the
        // second makes them huge or, in the top byte, negative.
        for (int mask : {0x01, 0x80}) {
            RawFile raw = sample;
            raw.bytes[at] = char(raw.bytes[at] ^ mask);
            ASSERT_TRUE(raw.save(path));
            Container c(path);
            if (!c.load()) {
                const QString error = c.fs->errorString();
                // A refusal must carry one of the two known messages; a flip within the signature
                // gives the second.
                ASSERT_TRUE(error.startsWith(Damaged) || error == NotAContainer)
                    << at << ": " << qPrintable(error);
                ++refused;
                continue;
            }
            ++loaded;
            // The content is not compared, because the flip may lie in an entry's data, which
            // loads without complaint. Reading only has to finish.
            for (const QString &file : allFiles(*c.fs))
                readEntry(*c.fs, file);
            // Damage may also be noticed as late as the first write, and a refusal there is
            // acceptable. Once the flush has succeeded, though, the file must load again and
            // return the new entry intact.
            if (!writeEntry(*c.fs, "probe", pattern(7, 500)) || !c.fs->flush())
                continue;
            // Closing first hands over anything the file still buffers, so the second container
            // sees all of it.
            c.file.close();
            Container again(path, QIODevice::ReadOnly);
            ASSERT_TRUE(again.load()) << at << ": " << qPrintable(again.fs->errorString());
            ASSERT_EQ(readEntry(*again.fs, "probe"), pattern(7, 500)) << at;
        }
    }
    // Guards against a loop that tests nothing: both outcomes have to occur.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
    if (qEnvironmentVariableIsSet("ZX_DAMAGE_COUNTS"))
        printf("refused %d loaded %d\n", refused, loaded);
}

} // namespace
