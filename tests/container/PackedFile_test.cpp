/*
 * Tests reading and writing single entries of a packed container through the devices that
 * PackedFileSystem::open returns. Each test starts from a newly formatted container in its own
 * temporary folder, writes entries, and compares what comes back with generated patterns. Several
 * tests also look past the device, at the size of the container file or the result of the file
 * system's flush(), because written bytes may wait in a device until it is closed. Closing a
 * device therefore comes before reading its entry back or saving the container.
 */
#include "container/PackedFile.h"
#include "container/PackedFileSystem.h"

#include "tests/container/ContainerTestHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace containertest;

namespace {

// Size of a formatted container that has received no entry data yet; the chunk test measures
// growth from here.
constexpr qint64 EmptyContainer = DataArea + 20;

// Both helpers dereference c, so a test that resets it must not call them afterwards.
class PackedFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        c = std::make_unique<Container>(dir.filePath("c.drc"), QIODevice::ReadWrite | QIODevice::Truncate);
        ASSERT_TRUE(c->format());
    }
    PackedFileSystem &fs() { return *c->fs; }
    qint64 fileSize() { return c->file.size(); }

    // Declared before c, so it is destroyed after it: the container closes its file before the
    // folder goes away.
    zxtest::TempDir dir;
    std::unique_ptr<Container> c;
};

TEST_F(PackedFileTest, EntryClosedWithoutWritingHasNoData)
{
    auto device = fs().open("empty", QIODevice::WriteOnly);
    ASSERT_TRUE(device);
    device->close();
    EXPECT_TRUE(fs().exists("empty"));
    // An entry without data is listed by exists(), yet opening it for reading yields a null
    // device.
    EXPECT_FALSE(fs().open("empty", QIODevice::ReadOnly));
}

TEST_F(PackedFileTest, WritesReachTheFileInChunks)
{
    struct Case {
        qint64 write;
        qint64 onDisk; // data bytes that reached the file before close
    };
    // One byte short of 65536 stays in the device. A write of 100000 puts 65536 bytes in the file
    // and keeps 34464 waiting, while 200000 goes out whole although it is no multiple of 65536.
    const Case cases[] = {{65535, 0}, {65536, 65536}, {100000, 65536}, {200000, 200000}};
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.write);
        Container fresh(dir.filePath(QString("chunks%1.drc").arg(n++)), QIODevice::ReadWrite | QIODevice::Truncate);
        ASSERT_TRUE(fresh.format());
        const QByteArray data = pattern(quint32(k.write), k.write);
        auto device = fresh.fs->open("f", QIODevice::WriteOnly);
        ASSERT_TRUE(device);
        ASSERT_EQ(device->write(data), k.write);
        // Flushes the underlying file, not the device, so bytes the device still holds stay out of
        // the size checked next.
        fresh.file.flush();
        EXPECT_EQ(fresh.file.size(), k.onDisk ? EmptyContainer + 16 + k.onDisk : EmptyContainer);
        // The device counts waiting bytes too: 65535 here in the first case, when none has reached
        // the file.
        EXPECT_EQ(device->size(), k.write);
        device->close();
        EXPECT_FALSE(device->writeFailed());
        EXPECT_EQ(readEntry(*fresh.fs, "f"), data);
    }
}

TEST_F(PackedFileTest, SeekBoundsAndReadAtTheEnd)
{
    ASSERT_TRUE(writeEntry(fs(), "a", pattern(1, 5000)));
    auto device = fs().open("a", QIODevice::ReadOnly);
    ASSERT_TRUE(device);
    // The end itself is a valid position, where a read gives 0 bytes rather than an error; one
    // past it is refused.
    EXPECT_TRUE(device->seek(5000));
    char byte = 0;
    EXPECT_EQ(device->read(&byte, 1), 0);
    EXPECT_TRUE(device->atEnd());
    EXPECT_FALSE(device->seek(5001));
    EXPECT_FALSE(device->seek(-1));
    ASSERT_TRUE(device->seek(1234));
    EXPECT_EQ(device->read(10), pattern(1, 5000).mid(1234, 10));
}

TEST_F(PackedFileTest, RandomSeeksAcrossManyBlocks)
{
    // Two entries written in turn interleave their blocks, so each has a long chain.
    const QByteArray a = pattern(2, 40 * 65536 + 123);
    const QByteArray b = pattern(3, 40 * 65536 + 7);
    {
        auto da = fs().open("a", QIODevice::WriteOnly);
        auto db = fs().open("b", QIODevice::WriteOnly);
        // Bounding the loop by a.size() also covers b: both need 41 steps, the last writing 123
        // bytes of a and 7 of b.
        for (int at = 0; at < a.size(); at += 65536) {
            da->write(a.mid(at, 65536));
            db->write(b.mid(at, 65536));
        }
        da->close();
        db->close();
    }
    auto device = fs().open("a", QIODevice::ReadOnly);
    ASSERT_TRUE(device);
    // A fixed start value makes the positions the same on each run, so a failure can be repeated.
    quint32 x = 99;
    for (int i = 0; i < 200; ++i) {
        x = x * 1664525u + 1013904223u;
        const qint64 at = qint64(x % quint32(a.size()));
        ASSERT_TRUE(device->seek(at)) << at;
        // Near the end both sides shorten alike: from 2621500 of 2621563 bytes, read() and mid()
        // each give 63.
        ASSERT_EQ(device->read(300), a.mid(int(at), 300)) << at;
    }
    EXPECT_EQ(readEntry(fs(), "b"), b);
}

TEST_F(PackedFileTest, AppendExtendsAndReadWriteOverwritesInPlace)
{
    const QByteArray start = pattern(4, 100);
    ASSERT_TRUE(writeEntry(fs(), "a", start));

    auto append = fs().open("a", QIODevice::WriteOnly | QIODevice::Append);
    ASSERT_TRUE(append);
    EXPECT_EQ(append->pos(), 100);
    ASSERT_EQ(append->write("tail", 4), 4);
    append->close();
    EXPECT_EQ(readEntry(fs(), "a"), start + "tail");

    // ReadWrite without Truncate keeps the content and starts at 0, so ten new bytes replace the
    // first ten and the length stays 104.
    auto rw = fs().open("a", QIODevice::ReadWrite);
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->pos(), 0);
    ASSERT_EQ(rw->write("0123456789", 10), 10);
    rw->close();
    EXPECT_EQ(readEntry(fs(), "a"), "0123456789" + start.mid(10) + "tail");
}

TEST_F(PackedFileTest, RemovedFileStaysReadableThroughAnOpenDevice)
{
    const QByteArray data = pattern(5, 300000);
    ASSERT_TRUE(writeEntry(fs(), "a", data));
    ASSERT_TRUE(fs().flush());
    auto device = fs().open("a", QIODevice::ReadOnly);
    ASSERT_TRUE(device);
    ASSERT_TRUE(fs().remove("a"));
    ASSERT_TRUE(fs().flush());
    EXPECT_FALSE(fs().exists("a"));
    EXPECT_EQ(device->readAll(), data);
    // Measured while the open device still needs the removed entry's blocks, which makes it the
    // ceiling for the size after "b" is written.
    const qint64 withBlocks = fileSize();
    device.reset();
    ASSERT_TRUE(fs().flush());
    // The freed blocks take the next file without the container growing.
    ASSERT_TRUE(writeEntry(fs(), "b", pattern(6, 250000)));
    ASSERT_TRUE(fs().flush());
    EXPECT_LE(fileSize(), withBlocks);
    EXPECT_EQ(readEntry(fs(), "b"), pattern(6, 250000));
}

TEST_F(PackedFileTest, DroppedBufferIsNeverSavedAsComplete)
{
    auto device = fs().open("lost", QIODevice::WriteOnly);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->write("not yet written", 15), 15);
    // Destroyed without close(), so the 15 buffered bytes are lost; flush() must then refuse and
    // name the entry.
    device.reset();
    EXPECT_FALSE(fs().flush());
    EXPECT_TRUE(fs().errorString().contains("lost"));

    // Writing the file again in full makes the container savable again.
    ASSERT_TRUE(writeEntry(fs(), "lost", "now complete"));
    EXPECT_TRUE(fs().flush());
}

TEST_F(PackedFileTest, FailedCloseIsReportedAndBlocksTheSave)
{
    ASSERT_TRUE(writeEntry(fs(), "kept", pattern(6, 1000)));
    ASSERT_TRUE(fs().flush());
    // Closes the container before the same path is opened again read-only.
    c.reset();

    Container viewer(dir.filePath("c.drc"), QIODevice::ReadOnly);
    ASSERT_TRUE(viewer.load());
    auto device = viewer.fs->open("new", QIODevice::WriteOnly);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->write("buffered", 8), 8);
    // On a read-only file, open() and the small write still succeed because the bytes are just
    // buffered. The error first shows at close(), which returns nothing, so callers must ask
    // writeFailed().
    device->close();
    EXPECT_TRUE(device->writeFailed());
    EXPECT_FALSE(device->errorString().isEmpty());
    EXPECT_FALSE(viewer.fs->flush());
    EXPECT_TRUE(viewer.fs->errorString().contains("new"));
    EXPECT_EQ(readEntry(*viewer.fs, "kept"), pattern(6, 1000));
}

TEST_F(PackedFileTest, TextModeLinesRoundTrip)
{
    auto device = fs().open("notes.txt", QIODevice::WriteOnly | QIODevice::Text);
    ASSERT_TRUE(device);
    device->write("first line\nsecond line\n");
    device->close();
    auto reader = fs().open("notes.txt", QIODevice::ReadOnly | QIODevice::Text);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readLine(), "first line\n");
    EXPECT_EQ(reader->readLine(), "second line\n");
    EXPECT_TRUE(reader->atEnd());
}


TEST_F(PackedFileTest, WriteAfterReadLandsAtTheReadPosition)
{
    const QByteArray data = pattern(7, 50000);
    ASSERT_TRUE(writeEntry(fs(), "a", data));
    auto rw = fs().open("a", QIODevice::ReadWrite);
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->read(10), data.left(10));
    // The device may have read ahead beyond the 10 bytes asked for, but the write must land at
    // offset 10. It covers 10 to 12, and the next read continues at 13 with the old data.
    ASSERT_EQ(rw->write("XYZ", 3), 3);
    EXPECT_EQ(rw->pos(), 13);
    EXPECT_EQ(rw->read(5), data.mid(13, 5));
    rw->close();
    QByteArray expected = data;
    expected.replace(10, 3, "XYZ");
    EXPECT_EQ(readEntry(fs(), "a"), expected);
}

} // namespace
