#include "dicom/FrameBlockPool.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Enough for the frames a few decoding threads have in flight; blocks of small frames come
// from the heap cheaply and are not kept.
constexpr size_t keptBlocksLimit = 32;
constexpr size_t keptBytesLimit = size_t(64) << 20;
constexpr size_t smallestKeptBlock = size_t(64) << 10;

struct KeptBlocks {
    std::mutex mutex;
    std::vector<std::pair<size_t, void *>> blocks;  // usable size, block; most recent last
    size_t bytes = 0;
};

KeptBlocks &kept()
{
    static KeptBlocks *instance = new KeptBlocks;  // outlives every static cache at exit
    return *instance;
}

} // namespace

void *FrameBlockPool::allocate(size_t bytes)
{
    if (bytes >= smallestKeptBlock) {
        KeptBlocks &k = kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        // A kept block fits when it is no more than an eighth larger than asked for.
        for (size_t i = k.blocks.size(); i-- > 0;) {
            const size_t usable = k.blocks[i].first;
            if (usable >= bytes && usable - bytes <= bytes / 8) {
                void *block = k.blocks[i].second;
                k.bytes -= usable;
                k.blocks.erase(k.blocks.begin() + long(i));
                return block;
            }
        }
    }
    return std::malloc(bytes);
}

void FrameBlockPool::release(void *block)
{
    if (!block)
        return;
    const size_t usable = malloc_usable_size(block);
    if (usable >= smallestKeptBlock) {
        KeptBlocks &k = kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        while (!k.blocks.empty()
               && (k.blocks.size() >= keptBlocksLimit || k.bytes + usable > keptBytesLimit)) {
            std::free(k.blocks.front().second);
            k.bytes -= k.blocks.front().first;
            k.blocks.erase(k.blocks.begin());
        }
        if (usable <= keptBytesLimit) {
            k.blocks.emplace_back(usable, block);
            k.bytes += usable;
            return;
        }
    }
    std::free(block);
}

void FrameBlockPool::trim()
{
    KeptBlocks &k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    for (auto &entry : k.blocks)
        std::free(entry.second);
    k.blocks.clear();
    k.bytes = 0;
}

size_t FrameBlockPool::keptBytes()
{
    KeptBlocks &k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.bytes;
}
