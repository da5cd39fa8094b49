/*
 * Streams one entry's bytes between a caller and the container's block chains. Writes collect in a
 * buffer that flushBuffer() passes to writeChunk(), which allocates the chain on the first write
 * and advances the cursor, the position and the entry's size together. Reading and seeking flush
 * first, because the cursor stands where the buffered bytes are still to go. A failed write marks
 * both the device and the shared entry.
 */
#include "container/PackedFile.h"

#include "container/PackedEntry.h"

#include <cstring>

PackedFile::PackedFile(std::shared_ptr<PackedEntry> entry) : m_entry(std::move(entry)) {}

PackedFile::~PackedFile()
{
    if (m_buffered > 0 && m_entry)
        m_entry->writeFailed = true;
}

bool PackedFile::failOpen(const QString &reason)
{
    setErrorString(reason);
    return false;
}

bool PackedFile::open(OpenMode mode)
{
    if (!m_entry || !m_entry->allocator)
        return failOpen(tr("The entry does not belong to an open container."));
    PackedBlockAllocator *allocator = m_entry->allocator;
    m_position = 0;
    m_cursor = BlockCursor();
    m_buffered = 0;
    m_writeFailed = false;
    qint64 first = m_entry->firstBlock;

    const OpenMode access = mode & ReadWrite;
    if (access == ReadOnly) {
        if (first < 0)
            return failOpen(tr("The entry holds no data."));
        m_cursor = allocator->blockAt(first);
        if (!m_cursor.isValid())
            return failOpen(allocator->errorString());
    } else {
        if (!(mode & WriteOnly))
            return failOpen(tr("The entry cannot be opened in this mode."));
        // Append keeps the data even without the read bit, as it does for files on disk.
        if ((mode & Truncate) || (access == WriteOnly && !(mode & Append))) {
            // The old chain is given up before new data arrives; with first at -1 the next
            // writeChunk() allocates a fresh one.
            allocator->releaseChain(first);
            first = -1;
            m_entry->setSize(0);
            // The incomplete content has been dropped, so the entry may count as complete again.
            m_entry->writeFailed = false;
        }
        if (first >= 0) {
            if (mode & Append) {
                m_position = m_entry->size;
                m_cursor = allocator->positionInChain(first, m_position);
            } else {
                m_cursor = allocator->blockAt(first);
            }
            if (!m_cursor.isValid())
                return failOpen(allocator->errorString());
        }
    }
    m_entry->setFirstBlock(first);
    return QIODevice::open(mode);
}

void PackedFile::close()
{
    if (!isOpen())
        return;
    // Flushing has to come before QIODevice::close(), which clears the error string; the reason is
    // saved and put back.
    const bool written = flushBuffer();
    const QString reason = errorString();
    QIODevice::close();
    if (!written)
        setErrorString(reason);
}

qint64 PackedFile::size() const
{
    qint64 bytes = m_entry ? m_entry->size : 0;
    // Buffered bytes count although the entry does not know them yet: with 100 bytes stored,
    // position 90 and 30 buffered, the size is 120.
    if (m_buffered > 0)
        bytes = qMax(bytes, m_position + m_buffered);
    return bytes;
}

bool PackedFile::seek(qint64 pos)
{
    if (pos < 0 || pos > size()) {
        setErrorString(tr("The position %1 lies outside the entry.").arg(pos));
        return false;
    }
    if (!flushBuffer())
        return false;
    const qint64 first = m_entry->firstBlock;
    if (first < 0) {
        setErrorString(tr("The entry holds no data."));
        return false;
    }
    PackedBlockAllocator *allocator = m_entry->allocator;
    BlockCursor found;
    // A target at or past the start of the current block is searched from there, not from the
    // chain's head. At position 70000 with offset 4464 the block starts at 65536, so seeking to
    // 66000 looks for byte 464 from that block.
    const qint64 blockStart = m_position - m_cursor.offset;
    if (m_cursor.isValid() && m_cursor.block != first && pos >= blockStart)
        found = allocator->positionInChain(m_cursor.block, pos - blockStart);
    else
        found = allocator->positionInChain(first, pos);
    if (!found.isValid()) {
        setErrorString(allocator->errorString());
        return false;
    }
    m_cursor = found;
    m_position = pos;
    return QIODevice::seek(pos);
}

qint64 PackedFile::readData(char *data, qint64 maxSize)
{
    if (!flushBuffer())
        return -1;
    if (!m_cursor.isValid()) {
        setErrorString(tr("The entry holds no data."));
        return -1;
    }
    // A position past the end (another device shortened the entry) reads as the end.
    const qint64 n = qMin(maxSize, m_entry->size - m_position);
    if (n <= 0)
        return 0;
    PackedBlockAllocator *allocator = m_entry->allocator;
    m_cursor = allocator->read(m_cursor, data, n);
    if (!m_cursor.isValid()) {
        setErrorString(allocator->errorString());
        return -1;
    }
    m_position += n;
    return n;
}

qint64 PackedFile::writeData(const char *data, qint64 n)
{
    if (n <= 0)
        return n;
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(BufferSize);
    const qint64 room = BufferSize - m_buffered;
    if (n <= room) {
        std::memcpy(m_buffer.get() + m_buffered, data, size_t(n));
        m_buffered += int(n);
        if (m_buffered == BufferSize && !flushBuffer())
            return -1;
        return n;
    }
    // Input that overfills the buffer by less than one buffer is split. With 60000 bytes held the
    // room is 5536, so 70000 new bytes fill it, force a flush and leave 64464 behind.
    if (n - room < BufferSize) {
        std::memcpy(m_buffer.get() + m_buffered, data, size_t(room));
        m_buffered = BufferSize;
        if (!flushBuffer())
            return -1;
        std::memcpy(m_buffer.get(), data + room, size_t(n - room));
        m_buffered = int(n - room);
        return n;
    }
    // Larger input skips the copy: the held bytes go out first to keep the order, then the
    // caller's data follows directly.
    if (!flushBuffer() || !writeChunk(data, n))
        return -1;
    return n;
}

bool PackedFile::flushBuffer()
{
    if (m_buffered <= 0)
        return true;
    if (!writeChunk(m_buffer.get(), m_buffered))
        return false;
    // A failed flush does not get here and leaves the bytes counted, so the destructor still marks
    // the entry.
    m_buffered = 0;
    return true;
}

bool PackedFile::writeChunk(const char *data, qint64 n)
{
    PackedBlockAllocator *allocator = m_entry->allocator;
    // The chain is created with the first chunk, so an entry that never received data keeps -1 and
    // open() refuses to read it.
    if (m_entry->firstBlock == -1) {
        m_cursor = allocator->allocate(n);
        if (m_cursor.isValid())
            m_entry->setFirstBlock(m_cursor.block);
    }
    if (m_cursor.isValid())
        m_cursor = allocator->write(m_cursor, data, n);
    if (!m_cursor.isValid()) {
        failWrite();
        return false;
    }
    m_position += n;
    // Overwriting inside the entry leaves its size alone; a write ending past the end extends it.
    if (m_position > m_entry->size)
        m_entry->setSize(m_position);
    return true;
}

void PackedFile::failWrite()
{
    m_writeFailed = true;
    m_entry->writeFailed = true;
    const QString reason = m_entry->allocator->errorString();
    setErrorString(reason.isEmpty() ? tr("Writing the entry failed.") : reason);
}
