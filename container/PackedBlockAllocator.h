#pragma once

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

class QIODevice;

// A position inside a chain of blocks: the current block, the position within its data and a
// copy of its header. Every failing allocator operation answers the invalid cursor (all -1).
struct BlockCursor {
    qint64 block = -1;
    qint64 offset = -1;
    qint64 next = -1;
    qint64 size = -1;

    bool isValid() const { return block >= 0 && offset >= 0; }
};

// Manages the data area of a project container: hands out blocks, links them into chains,
// reads and writes along a chain and returns chains to a free list. Numbers read from the file
// are checked against the data area before use, so a damaged file fails instead of sending a
// walk outside the file or round in circles.
class PackedBlockAllocator {
    Q_DECLARE_TR_FUNCTIONS(PackedBlockAllocator)

public:
    // Every block header, and the allocator header itself, is this many bytes.
    static constexpr qint64 BlockHeaderSize = 16;
    static constexpr qint64 HeaderSize = 20;

    PackedBlockAllocator(QIODevice *device, qint64 base);
    PackedBlockAllocator(const PackedBlockAllocator &) = delete;
    PackedBlockAllocator &operator=(const PackedBlockAllocator &) = delete;

    bool reset();
    bool readHeader();

    BlockCursor allocate(qint64 size);
    bool freeChain(qint64 first);
    BlockCursor blockAt(qint64 block);
    BlockCursor positionInChain(qint64 first, qint64 position);
    BlockCursor read(const BlockCursor &from, char *data, qint64 count);
    BlockCursor write(const BlockCursor &from, const char *data, qint64 count);

    // Entries hand their discarded chains here. A chain that the index on disk refers to stays
    // untouched until the container has written an index that no longer does, so a save that
    // stops half-way leaves the previous index and its data intact; any other chain is freed
    // at once.
    void releaseChain(qint64 first);
    bool freeReleased();
    bool hasReleasedChains() const;
    // The first blocks of the chains that the index on disk refers to.
    void setCommittedChains(const std::vector<qint64> &firstBlocks);

    bool flush();
    // Writes the header when it changed and makes everything written so far durable.
    bool sync();

    // Visits every block of a chain with its data size; stops early when visit answers false.
    // Fails on a block outside the data area or a chain longer than the data area can hold.
    bool walkChain(qint64 first, const std::function<bool(qint64 block, qint64 size)> &visit);

    QIODevice *device() const { return m_device; }
    qint64 base() const { return m_base; }
    qint64 end() const;
    qint64 freeHead() const;
    QString errorString() const;

    // The standard wording for a damaged file, with what was wrong.
    static QString damagedText(const QString &detail);

private:
    struct BlockHeader {
        qint64 next = -1;
        qint64 size = -1;
    };

    bool readBlockHeader(qint64 block, BlockHeader *header);
    bool writeBlockHeader(qint64 block, const BlockHeader &header);
    bool writeHeader();
    bool detachFreeList();
    bool freeChainLocked(qint64 first);
    BlockCursor allocateStep(qint64 n, BlockCursor p);
    // The loop of read and write: moves count bytes along the chain into readInto, or, when
    // writing, from writeFrom (growing the chain at its end); under the caller's hold of the lock.
    BlockCursor transfer(BlockCursor cur, bool writing, char *readInto, const char *writeFrom, qint64 count);
    bool seekDevice(qint64 position);
    bool flushDevice(bool durable);
    bool blockInsideDataArea(const BlockCursor &cursor) const;
    qint64 maxChainLength() const;
    void setDamaged(const QString &detail);
    void setIoError(const QString &what);

    QIODevice *m_device;
    mutable std::mutex m_lock;
    qint64 m_base;
    qint64 m_end = 0;
    qint64 m_freeHead = -1;
    bool m_headerChanged = false;
    // The header as it stands in the file.
    qint64 m_diskEnd = 0;
    qint64 m_diskFreeHead = -1;
    std::vector<qint64> m_released;
    std::unordered_set<qint64> m_committed;
    QString m_error;
};
