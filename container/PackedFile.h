#pragma once

#include "container/PackedBlockAllocator.h"

#include <QCoreApplication>
#include <QIODevice>

#include <memory>

struct PackedEntry;

// One entry of a project container as a random-access device. Writes are gathered in a
// 64 KiB buffer; reads go straight to the blocks. Used by one thread at a time.
class PackedFile : public QIODevice {
    Q_DECLARE_TR_FUNCTIONS(PackedFile)

public:
    static constexpr int BufferSize = 65536;

    explicit PackedFile(std::shared_ptr<PackedEntry> entry);
    // Bytes still buffered are not written; the entry is then marked as incompletely written.
    ~PackedFile() override;

    bool open(OpenMode mode) override;
    // Writes out the buffer first; when that fails the device still closes, writeFailed()
    // answers true and errorString() says why.
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

    // True once any write to this device, including the one made by close(), failed.
    bool writeFailed() const { return m_writeFailed; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool flushBuffer();
    bool writeChunk(const char *data, qint64 n);
    void failWrite();
    bool failOpen(const QString &reason);

    std::shared_ptr<PackedEntry> m_entry;
    qint64 m_position = 0;
    BlockCursor m_cursor;
    std::unique_ptr<char[]> m_buffer;
    int m_buffered = 0;
    bool m_writeFailed = false;
};
