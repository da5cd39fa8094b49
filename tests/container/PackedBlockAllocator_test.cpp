/*
 * Checks how the allocator lays out chains of blocks behind a base offset in a file, and how it
 * takes, splits, frees and verifies them. The fixture resets the allocator on a temporary file,
 * the tests build chains through allocate() and write(), and then compare cursors, the free list
 * head and the end with positions worked out by hand. Those numbers rest on one layout: blocks
 * begin at 20, and each has a 16-byte header, the next link and then the size, in front of its
 * data. Changing either moves nearly all the expected values.
 */
#include "container/PackedBlockAllocator.h"

#include "tests/container/ContainerTestHelpers.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using containertest::pattern;

namespace {

// Block positions and end() count from this offset, so block 20 lies at file offset 4116.
constexpr qint64 Base = 4096;

class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file.setFileName(dir.filePath("data.bin"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_TRUE(alloc.reset());
    }

    // A chain of one block holding the given bytes.
    BlockCursor chainOf(const QByteArray &data)
    {
        // A free head smaller than the request would be returned as it is and the write would go
        // on in another block, so the single block depends on the state of the free list.
        BlockCursor c = alloc.allocate(data.size());
        EXPECT_TRUE(c.isValid());
        EXPECT_TRUE(alloc.write(c, data.constData(), data.size()).isValid());
        return c;
    }

    QByteArray readChain(qint64 first, qint64 size)
    {
        QByteArray out(int(size), '\0');
        // A failed read becomes an empty array, which cannot equal the non-empty patterns the
        // tests compare with.
        if (!alloc.read(alloc.blockAt(first), out.data(), size).isValid())
            return QByteArray();
        return out;
    }

    // Overwrites a block header on disk through the allocator's own device.
    void patchHeader(qint64 block, qint64 next, qint64 size)
    {
        uchar raw[16];
        // Block headers are little-endian, with the link first; the size leaves out these 16
        // bytes.
        qToLittleEndian<qint64>(next, raw);
        qToLittleEndian<qint64>(size, raw + 8);
        ASSERT_TRUE(file.seek(Base + block));
        ASSERT_EQ(file.write(reinterpret_cast<const char *>(raw), 16), 16);
    }

    // Members are destroyed in reverse order, so the file is closed before its folder is removed.
    zxtest::TempDir dir;
    QFile file;
    PackedBlockAllocator alloc{&file, Base};
};

TEST_F(AllocatorTest, SequentialWritesGrowOneBlock)
{
    const QByteArray data = pattern(1, 100000);
    BlockCursor c = alloc.allocate(65536);
    EXPECT_EQ(c.block, 20);
    EXPECT_EQ(c.size, 65536);
    EXPECT_EQ(alloc.end(), 65572);
    c = alloc.write(c, data.constData(), 65536);
    // The block is the last one, so it grows in place instead of linking a second block: 65536 +
    // 34464 = 100000 bytes, and the end becomes 20 + 16 + 100000 = 100036.
    c = alloc.write(c, data.constData() + 65536, 34464);
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(c.block, 20);
    EXPECT_EQ(c.size, 100000);
    EXPECT_EQ(alloc.end(), 100036);
    const BlockCursor head = alloc.blockAt(20);
    EXPECT_EQ(head.size, 100000);
    EXPECT_EQ(head.next, -1);
    EXPECT_EQ(readChain(20, 100000), data);
}

TEST_F(AllocatorTest, FreeHeadIsTakenWholeOrSplit)
{
    struct Case {
        qint64 request;
        qint64 takenSize;
        qint64 newHead;
        qint64 remainderSize;
    };
    // The free block holds 1000 bytes, and a split costs 16 of them for the new header. A request
    // of 700 leaves 1000 - 700 - 16 = 284 bytes in a block at 20 + 16 + 700 = 736. A request of
    // 800 would leave only 184, so the block is handed out whole.
    const Case cases[] = {
        {800, 1000, -1, 0},
        {700, 700, 20 + 716, 284},
        {500, 500, 20 + 516, 484},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        ASSERT_TRUE(alloc.reset());
        chainOf(pattern(2, 1000));
        // This second chain keeps block 20 away from the tail; otherwise freeing it would shrink
        // the area and leave the free list empty.
        chainOf(pattern(3, 100));
        ASSERT_TRUE(alloc.freeChain(20));
        ASSERT_EQ(alloc.freeHead(), 20);

        const BlockCursor c = alloc.allocate(k.request);
        EXPECT_EQ(c.block, 20);
        EXPECT_EQ(c.size, k.takenSize);
        EXPECT_EQ(alloc.freeHead(), k.newHead);
        if (k.newHead >= 0) {
            const BlockCursor rest = alloc.blockAt(k.newHead);
            EXPECT_EQ(rest.size, k.remainderSize);
            EXPECT_EQ(rest.next, -1);
        }
    }
}

TEST_F(AllocatorTest, RequestLargerThanFreeHeadContinuesElsewhere)
{
    chainOf(pattern(4, 1000));
    chainOf(pattern(5, 100));
    ASSERT_TRUE(alloc.freeChain(20));

    const QByteArray data = pattern(6, 3000);
    BlockCursor c = alloc.allocate(3000);
    // allocate() may return less than was asked for; write() then links further blocks, and the
    // cursor it returns stands in the last one.
    EXPECT_EQ(c.size, 1000);
    c = alloc.write(c, data.constData(), data.size());
    ASSERT_TRUE(c.isValid());
    EXPECT_NE(c.block, 20);
    EXPECT_EQ(alloc.blockAt(20).next, c.block);
    EXPECT_EQ(readChain(20, 3000), data);
}

TEST_F(AllocatorTest, FreeingTheTailShrinksTheFile)
{
    chainOf(pattern(7, 5000));
    ASSERT_TRUE(alloc.flush());
    ASSERT_GT(file.size(), 4116);
    ASSERT_TRUE(alloc.freeChain(20));
    EXPECT_EQ(alloc.end(), 20);
    EXPECT_EQ(alloc.freeHead(), -1);
    ASSERT_TRUE(alloc.flush());
    // What remains is the base and the allocator header: 4096 + 20.
    EXPECT_EQ(file.size(), 4116);
}

TEST_F(AllocatorTest, CuttingTheTailRepeatsForLowerBlocksOfTheChain)
{
    chainOf(pattern(8, 100));                     // 20, stays
    const BlockCursor q = chainOf(pattern(9, 100)); // 136
    BlockCursor a = alloc.allocate(100);          // 252
    ASSERT_TRUE(alloc.freeChain(q.block));
    ASSERT_EQ(alloc.freeHead(), 136);
    // The chain continues in the free block below its first one: 252 -> 136.
    a = alloc.write(a, pattern(10, 200).constData(), 200);
    ASSERT_TRUE(a.isValid());
    ASSERT_EQ(alloc.blockAt(252).next, 136);
    EXPECT_EQ(readChain(252, 200), pattern(10, 200));

    // Block 252 is the tail and is cut first, which makes 136 the new tail, so it is cut as well.
    // Neither may stay behind on the free list.
    ASSERT_TRUE(alloc.freeChain(252));
    EXPECT_EQ(alloc.end(), 136);
    EXPECT_EQ(alloc.freeHead(), -1);
}

TEST_F(AllocatorTest, FreeingInTheMiddleLinksToThePreviousHead)
{
    chainOf(pattern(11, 300)); // 20
    chainOf(pattern(12, 300)); // 336
    chainOf(pattern(13, 300)); // 652
    ASSERT_TRUE(alloc.freeChain(20));
    ASSERT_TRUE(alloc.freeChain(336));
    EXPECT_EQ(alloc.freeHead(), 336);
    EXPECT_EQ(alloc.blockAt(336).next, 20);
    EXPECT_EQ(alloc.blockAt(20).next, -1);
    EXPECT_EQ(alloc.end(), 968);
}

TEST_F(AllocatorTest, BrokenFreeHeadFailsEveryAllocation)
{
    chainOf(pattern(12, 300));
    chainOf(pattern(13, 300));
    ASSERT_TRUE(alloc.freeChain(20));
    // A size of 0 is impossible for a block. Even the request for 1000 bytes has to fail, rather
    // than pass over the broken head and append at the end.
    patchHeader(20, -1, 0);
    EXPECT_FALSE(alloc.allocate(10).isValid());
    EXPECT_FALSE(alloc.allocate(1000).isValid());
    EXPECT_TRUE(alloc.errorString().startsWith("The file is damaged"));
}

TEST_F(AllocatorTest, PositionInChainStopsAtTheEnd)
{
    chainOf(pattern(14, 1000));
    chainOf(pattern(15, 100));
    ASSERT_TRUE(alloc.freeChain(20));
    BlockCursor c = alloc.allocate(3000);
    c = alloc.write(c, pattern(16, 3000).constData(), 3000);
    ASSERT_TRUE(c.isValid());

    const BlockCursor atEnd = alloc.positionInChain(20, 3000);
    ASSERT_TRUE(atEnd.isValid());
    EXPECT_EQ(atEnd.block, c.block);
    EXPECT_EQ(atEnd.offset, atEnd.size);
    EXPECT_FALSE(alloc.positionInChain(20, 3001).isValid());
    // A position on the boundary resolves to the end of the earlier block, not to offset 0 of the
    // next one.
    const BlockCursor atBoundary = alloc.positionInChain(20, 1000);
    EXPECT_EQ(atBoundary.block, 20);
    EXPECT_EQ(atBoundary.offset, 1000);
}

TEST_F(AllocatorTest, LoopingChainsAreRefusedUntouched)
{
    BlockCursor a = alloc.allocate(100);
    const BlockCursor other = chainOf(pattern(17, 100));
    // Block 136 stands in the way, so the 200 bytes beyond the first 100 go to a new block behind
    // it.
    a = alloc.write(a, pattern(18, 300).constData(), 300);
    ASSERT_TRUE(a.isValid());
    const qint64 second = alloc.blockAt(20).next;
    ASSERT_GT(second, other.block);
    // Links the second block back to the first, closing the loop 20 -> second -> 20.
    patchHeader(second, 20, a.size);
    const qint64 endBefore = alloc.end();

    EXPECT_FALSE(alloc.freeChain(20));
    EXPECT_TRUE(alloc.errorString().contains("loops"));
    EXPECT_EQ(alloc.end(), endBefore);
    EXPECT_EQ(alloc.freeHead(), -1);
    EXPECT_EQ(alloc.blockAt(second).next, 20);

    EXPECT_FALSE(alloc.positionInChain(20, qint64(1) << 40).isValid());
    int visited = 0;
    // The low visit count shows that the walk stopped because of the loop and not because the
    // callback gave up.
    EXPECT_FALSE(alloc.walkChain(20, [&](qint64, qint64) { return ++visited < 1000000; }));
    EXPECT_LT(visited, 100);
}

TEST_F(AllocatorTest, HeaderReadsBackAndIsCheckedAgainstTheFile)
{
    chainOf(pattern(19, 500));
    chainOf(pattern(20, 500));
    ASSERT_TRUE(alloc.freeChain(20));
    ASSERT_TRUE(alloc.flush());

    PackedBlockAllocator again(&file, Base);
    ASSERT_TRUE(again.readHeader());
    EXPECT_EQ(again.end(), alloc.end());
    EXPECT_EQ(again.freeHead(), 20);
    // Reading the header leaves the device positioned at the end of the data area.
    EXPECT_EQ(file.pos(), Base + alloc.end());

    ASSERT_TRUE(file.resize(Base + alloc.end() - 1));
    PackedBlockAllocator truncated(&file, Base);
    EXPECT_FALSE(truncated.readHeader());
    EXPECT_TRUE(truncated.errorString().startsWith("The file is damaged"));
}

TEST_F(AllocatorTest, ReleasedCommittedChainsStayUntilFreed)
{
    chainOf(pattern(21, 400));  // 20, on disk
    chainOf(pattern(22, 400));  // 436, not
    chainOf(pattern(23, 400));  // 852
    alloc.setCommittedChains({20});
    alloc.releaseChain(20);
    EXPECT_TRUE(alloc.hasReleasedChains());
    EXPECT_EQ(alloc.freeHead(), -1);
    EXPECT_EQ(readChain(20, 400), pattern(21, 400));

    // Chain 436 is not among the committed ones, so it is freed at once, while 20 keeps its
    // content and stays off the free list.
    alloc.releaseChain(436);
    EXPECT_EQ(alloc.freeHead(), 436);

    // Only now does 20 join the list, in front of 436, which was freed earlier.
    ASSERT_TRUE(alloc.freeReleased());
    EXPECT_FALSE(alloc.hasReleasedChains());
    EXPECT_EQ(alloc.freeHead(), 20);
    EXPECT_EQ(alloc.blockAt(20).next, 436);
}

} // namespace
