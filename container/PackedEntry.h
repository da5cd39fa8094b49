#pragma once

#include <QtGlobal>

class PackedBlockAllocator;

// One file of a project container. Shared by the container's id table and every open device,
// so the blocks of a removed file stay valid until its last device is gone.
struct PackedEntry {
    PackedEntry() = default;
    PackedEntry(const PackedEntry &) = delete;
    PackedEntry &operator=(const PackedEntry &) = delete;
    ~PackedEntry();

    void setFirstBlock(qint64 block);
    void setSize(qint64 bytes);

    qint64 firstBlock = -1;
    qint64 size = 0;
    qint64 reserved = 0;
    bool removed = false;
    bool modified = false;
    // Some bytes written to this entry never reached the file; the container refuses to save
    // an index that would present the entry as complete.
    bool writeFailed = false;
    PackedBlockAllocator *allocator = nullptr;
};
