/*
 * Splits the space behind a 20-byte header in a device into blocks, each a 16-byte header plus
 * data, linked by offsets counted from m_base, with -1 ending a chain. reset or readHeader must
 * run first, because m_end starts at 0 and a block placed there would cover the header. A write
 * runs through transfer, which follows the links and calls allocateStep at the tail; that takes
 * space from the free list or, when it is empty, at m_end. Changed values of m_end and m_freeHead
 * reach the file with flush or sync. Public methods touching this state take m_lock; private
 * helpers expect it held.
 */
#include "container/PackedBlockAllocator.h"

#include <QFileDevice>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <unistd.h>

namespace {

constexpr qint64 FirstBlock = PackedBlockAllocator::HeaderSize;
constexpr qint64 BlockHeaderSize = PackedBlockAllocator::BlockHeaderSize;

// A free block is split only when the part left over can still hold this much data.
constexpr qint64 MinSplitRemainder = 256;

// Keeps every offset sum below the 64-bit limit whatever a caller asks for.
constexpr qint64 MaxRequest = std::numeric_limits<qint64>::max() / 4;

} // namespace

PackedBlockAllocator::PackedBlockAllocator(QIODevice *device, qint64 base)
    : m_device(device), m_base(base)
{
}

// Counted from base(), so the data area ends at base() + end() in the device.
qint64 PackedBlockAllocator::end() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_end;
}

qint64 PackedBlockAllocator::freeHead() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_freeHead;
}

// Only meaningful after a call has failed: a later success does not clear the text.
QString PackedBlockAllocator::errorString() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_error;
}

QString PackedBlockAllocator::damagedText(const QString &detail)
{
    return tr("The file is damaged: %1.").arg(detail);
}

void PackedBlockAllocator::setDamaged(const QString &detail)
{
    m_error = damagedText(detail);
}

// The text passed in must contain a %1, which takes the device's own error message.
void PackedBlockAllocator::setIoError(const QString &what)
{
    m_error = what.arg(m_device->errorString());
}

// The added 1 rounds the quotient up: with m_end at 202 the area holds 182 bytes, 182 / 17 gives
// 10, and the limit is 11. Walks use it to stop on a chain that loops.
qint64 PackedBlockAllocator::maxChainLength() const
{
    // Blocks of one chain never overlap and each takes at least a header and one byte.
    return m_end <= FirstBlock ? 0 : (m_end - FirstBlock) / (BlockHeaderSize + 1) + 1;
}

bool PackedBlockAllocator::seekDevice(qint64 position)
{
    if (!m_device->seek(position)) {
        setIoError(tr("Seeking in the file failed: %1"));
        return false;
    }
    return true;
}

// Subtracts from m_end instead of adding to the block offset, so a huge size cannot overflow the
// sum.
bool PackedBlockAllocator::blockInsideDataArea(const BlockCursor &cursor) const
{
    return cursor.block >= FirstBlock && cursor.size >= 1
        && cursor.size <= m_end - cursor.block - BlockHeaderSize;
}

// Checks the block's offset and size but hands next back as read; a chain walk has it checked when
// it passes it in here as the following block.
bool PackedBlockAllocator::readBlockHeader(qint64 block, BlockHeader *header)
{
    if (block < FirstBlock || block >= m_end) {
        setDamaged(tr("a block reference (%1) lies outside the data area").arg(block));
        return false;
    }
    if (!seekDevice(m_base + block))
        return false;
    uchar raw[BlockHeaderSize];
    if (m_device->read(reinterpret_cast<char *>(raw), BlockHeaderSize) != BlockHeaderSize) {
        setDamaged(tr("the block header at %1 cannot be read").arg(block));
        return false;
    }
    header->next = qFromLittleEndian<qint64>(raw);
    header->size = qFromLittleEndian<qint64>(raw + 8);
    // For a block less than 16 bytes before m_end the right side is negative, so any size is
    // refused there too.
    if (header->size < 1 || header->size > m_end - block - BlockHeaderSize) {
        setDamaged(tr("the block at %1 has an impossible size (%2 bytes)").arg(block).arg(header->size));
        return false;
    }
    return true;
}

bool PackedBlockAllocator::writeBlockHeader(qint64 block, const BlockHeader &header)
{
    if (!seekDevice(m_base + block))
        return false;
    uchar raw[BlockHeaderSize];
    qToLittleEndian<qint64>(header.next, raw);
    qToLittleEndian<qint64>(header.size, raw + 8);
    if (m_device->write(reinterpret_cast<const char *>(raw), BlockHeaderSize) != BlockHeaderSize) {
        setIoError(tr("Writing the file failed: %1"));
        return false;
    }
    return true;
}

// Layout: four zero bytes that readHeader ignores, then the end and the free head as 64-bit
// numbers. These are big-endian, unlike the little-endian block headers. m_headerChanged is
// cleared only after a complete write, so a failed one is tried again by the next flush or sync.
bool PackedBlockAllocator::writeHeader()
{
    if (!seekDevice(m_base))
        return false;
    uchar raw[HeaderSize];
    qToBigEndian<qint32>(0, raw);
    qToBigEndian<qint64>(m_end, raw + 4);
    qToBigEndian<qint64>(m_freeHead, raw + 12);
    if (m_device->write(reinterpret_cast<const char *>(raw), HeaderSize) != HeaderSize) {
        setIoError(tr("Writing the file failed: %1"));
        return false;
    }
    m_headerChanged = false;
    m_diskEnd = m_end;
    m_diskFreeHead = m_freeHead;
    return true;
}

bool PackedBlockAllocator::detachFreeList()
{
    // Reusing a free block rewrites its header and fills it with new data. While the file's
    // header still lists that block as free, a save cut short would leave the file pointing
    // at garbage, so the file stops listing free blocks first. The space they hold is only
    // lost if the save never completes.
    if (m_diskFreeHead < 0)
        return true;
    if (!seekDevice(m_base))
        return false;
    uchar raw[HeaderSize];
    qToBigEndian<qint32>(0, raw);
    // Repeats the end last written rather than m_end, which may have moved since; this interim
    // header differs from the one in the file only in its empty free list.
    qToBigEndian<qint64>(m_diskEnd, raw + 4);
    qToBigEndian<qint64>(-1, raw + 12);
    if (m_device->write(reinterpret_cast<const char *>(raw), HeaderSize) != HeaderSize) {
        setIoError(tr("Writing the file failed: %1"));
        return false;
    }
    // The emptied list has to be on disk before a free block is overwritten, hence the durable
    // flush. It is not repeated for later allocations until writeHeader stores a free head again.
    if (!flushDevice(true))
        return false;
    // m_freeHead still holds the real list, so the header counts as changed and the next flush or
    // sync writes the list back.
    m_diskFreeHead = -1;
    m_headerChanged = true;
    return true;
}

bool PackedBlockAllocator::reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_end = FirstBlock;
    m_freeHead = -1;
    m_released.clear();
    m_committed.clear();
    m_headerChanged = true;
    return writeHeader();
}

// Assigns the members only after every check on the header has passed, so a refused header leaves
// the earlier state in place. On success the device stands at the end of the data area.
bool PackedBlockAllocator::readHeader()
{
    std::lock_guard<std::mutex> hold(m_lock);
    const qint64 fileSize = m_device->size();
    if (fileSize < m_base + HeaderSize) {
        setDamaged(tr("it ends before its data area (%1 bytes)").arg(fileSize));
        return false;
    }
    if (!seekDevice(m_base))
        return false;
    uchar raw[HeaderSize];
    if (m_device->read(reinterpret_cast<char *>(raw), HeaderSize) != HeaderSize) {
        setIoError(tr("Reading the file failed: %1"));
        return false;
    }
    const qint64 end = qFromBigEndian<qint64>(raw + 4);
    const qint64 freeHead = qFromBigEndian<qint64>(raw + 12);
    if (end < FirstBlock) {
        setDamaged(tr("the data area has an impossible end (%1)").arg(end));
        return false;
    }
    if (end > fileSize - m_base) {
        setDamaged(tr("the data area claims %1 bytes but the file holds only %2")
                       .arg(end)
                       .arg(fileSize - m_base));
        return false;
    }
    if (freeHead != -1 && (freeHead < FirstBlock || freeHead >= end)) {
        setDamaged(tr("the head of the free list (%1) lies outside the data area").arg(freeHead));
        return false;
    }
    m_end = end;
    m_freeHead = freeHead;
    m_diskEnd = end;
    m_diskFreeHead = freeHead;
    m_headerChanged = false;
    m_released.clear();
    m_committed.clear();
    return seekDevice(m_base + m_end);
}

// Starts a new chain, as the invalid cursor names no block to extend. The block can be larger than
// asked, or smaller when it comes from the free list; the returned size tells, and write adds
// blocks as needed.
BlockCursor PackedBlockAllocator::allocate(qint64 size)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return allocateStep(size, BlockCursor());
}

// Gets space for n more bytes after p, the last block of a chain, or for a new chain when p is
// invalid. One call may supply less than n, since only the first free block is considered;
// transfer calls again for the rest.
BlockCursor PackedBlockAllocator::allocateStep(qint64 n, BlockCursor p)
{
    if (n < 1 || n > MaxRequest) {
        m_error = tr("A block of %1 bytes cannot be allocated.").arg(n);
        return BlockCursor();
    }
    if (!detachFreeList())
        return BlockCursor();
    // True when p's data stops exactly where the new space starts. The space then joins p and
    // needs no header of its own, which is why h drops to 0.
    auto endsAt = [&p](qint64 offset) {
        return p.isValid() && p.block + BlockHeaderSize + p.size == offset;
    };

    qint64 c = 0;
    qint64 pieceSize = 0;
    qint64 h = BlockHeaderSize;
    if (m_freeHead < 0) {
        c = m_end;
        if (endsAt(c))
            h = 0;
        if (h != 0 && !writeBlockHeader(c, {-1, n}))
            return BlockCursor();
        m_end = c + n + h;
        // Kept as if the piece had a header: n for a separate block, n - 16 when it joins p, where
        // the 16 is added back below.
        pieceSize = n + h - BlockHeaderSize;
    } else {
        c = m_freeHead;
        BlockHeader free;
        if (!readBlockHeader(c, &free))
            return BlockCursor();
        if (endsAt(c))
            h = 0;
        const qint64 s = free.size;
        const qint64 a = s - h;
        // With n = 1000 and a separate block, a free size of 1200 gives a = 1184, below 1256, so
        // the whole block is taken. A size of 2000 gives a = 1984, so it is split and the rest,
        // 984 bytes of data, starts at c + 1016.
        if (a < n + MinSplitRemainder) {
            if (!writeBlockHeader(c, {-1, s}))
                return BlockCursor();
            m_freeHead = free.next;
            pieceSize = s;
        } else {
            const qint64 remainder = c + h + n;
            // The rest takes over the old block's link, so the free list stays connected once
            // m_freeHead points to it.
            if (!writeBlockHeader(remainder, {free.next, a - n}))
                return BlockCursor();
            if (h != 0 && !writeBlockHeader(c, {-1, n}))
                return BlockCursor();
            m_freeHead = remainder;
            pieceSize = n + h - BlockHeaderSize;
        }
    }
    m_headerChanged = true;

    if (!p.isValid())
        return BlockCursor{c, 0, -1, pieceSize};
    BlockCursor result;
    if (p.block + BlockHeaderSize + p.size == c) {
        p.next = -1;
        // Appending at m_end grows p by exactly n. Taking a whole free block of size s grows it by
        // s + 16, because the free block's header becomes data. p.offset is kept, so a write goes
        // on where the old data ended.
        p.size += pieceSize + BlockHeaderSize;
        result = p;
    } else {
        p.next = c;
        result = BlockCursor{c, 0, -1, pieceSize};
    }
    // Written last, so p never points to a block whose header has not been written.
    if (!writeBlockHeader(p.block, {p.next, p.size}))
        return BlockCursor();
    return result;
}

bool PackedBlockAllocator::freeChain(qint64 first)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return freeChainLocked(first);
}

// Puts the chain in front of the free list, apart from blocks that can be cut off the tail. A
// first block of -1 is an empty chain and succeeds.
bool PackedBlockAllocator::freeChainLocked(qint64 first)
{
    m_headerChanged = true;

    // Read the whole chain before changing anything, so a damaged chain is refused untouched.
    struct Block {
        qint64 block;
        qint64 next;
        qint64 size;
    };
    std::vector<Block> chain;
    std::unordered_set<qint64> seen;
    const qint64 limit = maxChainLength();
    for (qint64 b = first; b != -1;) {
        if (!seen.insert(b).second || qint64(chain.size()) >= limit) {
            setDamaged(tr("the block chain starting at %1 loops back on itself").arg(first));
            return false;
        }
        BlockHeader header;
        if (!readBlockHeader(b, &header))
            return false;
        chain.push_back({b, header.next, header.size});
        b = header.next;
    }

    // Blocks that end at the end of the data area give their space back to the file; cutting
    // one can bring the next lower block of the chain to the new end.
    std::vector<size_t> byOffset(chain.size());
    for (size_t i = 0; i < chain.size(); ++i)
        byOffset[i] = i;
    std::sort(byOffset.begin(), byOffset.end(),
              [&chain](size_t a, size_t b) { return chain[a].block > chain[b].block; });
    std::vector<bool> cut(chain.size(), false);
    // With blocks 20 (size 100) and 136 (size 50) and m_end at 202, the second ends at 202 and is
    // cut, then the first ends at the new m_end of 136 and is cut too, leaving m_end at 20.
    for (size_t i : byOffset) {
        const Block &block = chain[i];
        if (block.block + BlockHeaderSize + block.size < m_end)
            break;
        cut[i] = true;
        m_end = block.block;
    }

    std::vector<size_t> kept;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!cut[i])
            kept.push_back(i);
    }
    if (kept.empty())
        return true;
    for (size_t k = 0; k < kept.size(); ++k) {
        const Block &block = chain[kept[k]];
        // Remaining blocks keep their chain order, bridging the cut ones, and the last links to
        // the old free head. Headers whose link is already right are not rewritten.
        const qint64 next = k + 1 < kept.size() ? chain[kept[k + 1]].block : m_freeHead;
        if (next != block.next && !writeBlockHeader(block.block, {next, block.size}))
            return false;
    }
    m_freeHead = chain[kept.front()].block;
    return true;
}

// The chain is looked up by its first block, so first must be the same offset that was given to
// setCommittedChains. A negative value means there is no chain.
void PackedBlockAllocator::releaseChain(qint64 first)
{
    if (first < 0)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_committed.count(first))
        m_released.push_back(first);
    else
        freeChainLocked(first); // on failure the blocks stay lost space; the error is kept
}

void PackedBlockAllocator::setCommittedChains(const std::vector<qint64> &firstBlocks)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_committed.clear();
    for (qint64 first : firstBlocks) {
        if (first >= 0)
            m_committed.insert(first);
    }
}

bool PackedBlockAllocator::hasReleasedChains() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_released.empty();
}

// Does not look at m_committed: call it only after an index that no longer refers to these chains
// has been written. Chains released twice are freed once, and the first error is the one reported.
bool PackedBlockAllocator::freeReleased()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Highest chains first, so that chains at the tail shrink the data area one after another.
    std::vector<qint64> chains;
    chains.swap(m_released);
    std::sort(chains.begin(), chains.end(), std::greater<qint64>());
    chains.erase(std::unique(chains.begin(), chains.end()), chains.end());
    bool ok = true;
    QString firstError;
    for (qint64 first : chains) {
        // A chain that cannot be freed stays lost space rather than being freed twice later.
        if (!freeChainLocked(first) && ok) {
            ok = false;
            firstError = m_error;
        }
    }
    if (!ok)
        m_error = firstError;
    return ok;
}

BlockCursor PackedBlockAllocator::blockAt(qint64 block)
{
    std::lock_guard<std::mutex> hold(m_lock);
    BlockHeader header;
    if (!readBlockHeader(block, &header))
        return BlockCursor();
    return BlockCursor{block, 0, header.next, header.size};
}

BlockCursor PackedBlockAllocator::positionInChain(qint64 first, qint64 position)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (position < 0) {
        m_error = tr("The position %1 lies outside the entry.").arg(position);
        return BlockCursor();
    }
    BlockHeader header;
    if (!readBlockHeader(first, &header))
        return BlockCursor();
    qint64 block = first;
    const qint64 limit = maxChainLength();
    // A position equal to the block's size stays at that block's end, where a write can extend it.
    // With blocks of 100 and 50 bytes, 100 gives the first block at offset 100, 120 the second at
    // offset 20, and 151 fails.
    for (qint64 steps = 1; position > header.size; ++steps) {
        if (header.next == -1) {
            m_error = tr("The position %1 lies beyond the data of the entry.").arg(position);
            return BlockCursor();
        }
        if (steps >= limit) {
            setDamaged(tr("the block chain starting at %1 loops back on itself").arg(first));
            return BlockCursor();
        }
        position -= header.size;
        block = header.next;
        if (!readBlockHeader(block, &header))
            return BlockCursor();
    }
    return BlockCursor{block, position, header.next, header.size};
}

BlockCursor PackedBlockAllocator::read(const BlockCursor &from, char *data, qint64 count)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return transfer(from, false, data, nullptr, count);
}

// Continue from the returned cursor: growing the chain changes the size or next of its last block,
// and older cursors still hold the previous values.
BlockCursor PackedBlockAllocator::write(const BlockCursor &from, const char *data, qint64 count)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return transfer(from, true, nullptr, data, count);
}

// Each round moves what fits in the current block, then steps to the next one. When count runs out
// at a block's end the cursor stays there, and the step is left to the next call.
BlockCursor PackedBlockAllocator::transfer(BlockCursor cur, bool writing, char *readInto, const char *writeFrom,
                                           qint64 count)
{
    for (;;) {
        if (!cur.isValid() || count < 1)
            return cur;
        if (!blockInsideDataArea(cur) || cur.offset > cur.size) {
            setDamaged((writing ? tr("a write reached past the block at %1") : tr("a read reached past the block at %1"))
                           .arg(cur.block));
            return BlockCursor();
        }
        const qint64 available = cur.size - cur.offset;
        if (available > 0) {
            const qint64 n = qMin(available, count);
            if (!seekDevice(m_base + cur.block + BlockHeaderSize + cur.offset))
                return BlockCursor();
            if ((writing ? m_device->write(writeFrom, n) : m_device->read(readInto, n)) != n) {
                setIoError(writing ? tr("Writing the file failed: %1") : tr("Reading the file failed: %1"));
                return BlockCursor();
            }
            if (writing)
                writeFrom += n;
            else
                readInto += n;
            count -= n;
            cur.offset += n;
            if (count == 0)
                return cur;
        }
        if (cur.next != -1) {
            BlockHeader header;
            if (!readBlockHeader(cur.next, &header))
                return BlockCursor();
            cur = BlockCursor{cur.next, 0, header.next, header.size};
        } else if (writing) {
            // Returns either cur enlarged, with its offset at the old end, or a new block at
            // offset 0; the loop handles both. A failure gives the invalid cursor, which the check
            // at the top returns.
            cur = allocateStep(count, cur);
        } else {
            m_error = tr("The data ends before the bytes asked for.");
            return BlockCursor();
        }
    }
}

// Devices that are not files have nothing to flush and succeed. Flushing empties Qt's buffer into
// the system; only fsync makes the data durable.
bool PackedBlockAllocator::flushDevice(bool durable)
{
    auto *file = qobject_cast<QFileDevice *>(m_device);
    if (!file)
        return true;
    if (!file->flush()) {
        setIoError(tr("Writing the file failed: %1"));
        return false;
    }
    if (durable && file->isWritable() && file->handle() >= 0 && ::fsync(file->handle()) != 0) {
        m_error = tr("The file could not be written to disk: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool PackedBlockAllocator::flush()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The header goes out before the file is shortened, because readHeader refuses a file smaller
    // than its stated end. Shortening drops everything behind the data area.
    if (m_headerChanged && !writeHeader())
        return false;
    if (!flushDevice(false))
        return false;
    auto *file = qobject_cast<QFileDevice *>(m_device);
    // A container opened only for viewing is never shortened; it has nothing to give back.
    if (file && file->isWritable() && file->size() > m_base + m_end && !file->resize(m_base + m_end)) {
        setIoError(tr("Shortening the file failed: %1"));
        return false;
    }
    return seekDevice(m_base + m_end);
}

// Unlike flush, neither shortens the file nor moves the device to the end of the data area.
bool PackedBlockAllocator::sync()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_headerChanged && !writeHeader())
        return false;
    return flushDevice(true);
}

// visit runs with m_lock held, so it must not call a method of this object that takes the lock.
// When visit stops the walk, the result is false but no error text is set. In a looping chain,
// blocks can be visited repeatedly before the limit is reached.
bool PackedBlockAllocator::walkChain(qint64 first,
                                     const std::function<bool(qint64 block, qint64 size)> &visit)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const qint64 limit = maxChainLength();
    qint64 steps = 0;
    for (qint64 b = first; b != -1;) {
        if (++steps > limit) {
            setDamaged(tr("the block chain starting at %1 loops back on itself").arg(first));
            return false;
        }
        BlockHeader header;
        if (!readBlockHeader(b, &header))
            return false;
        if (!visit(b, header.size))
            return false;
        b = header.next;
    }
    return true;
}
