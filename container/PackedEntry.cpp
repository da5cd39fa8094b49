/*
 * Returns a removed entry's block chain to its allocator on destruction, and marks the entry
 * modified when a setter changes its value.
 */
#include "container/PackedEntry.h"

#include "container/PackedBlockAllocator.h"

PackedEntry::~PackedEntry()
{
    if (removed && allocator && firstBlock >= 0)
        allocator->releaseChain(firstBlock);
}

void PackedEntry::setFirstBlock(qint64 block)
{
    if (block != firstBlock) {
        firstBlock = block;
        modified = true;
    }
}

void PackedEntry::setSize(qint64 bytes)
{
    if (bytes != size) {
        size = bytes;
        modified = true;
    }
}
