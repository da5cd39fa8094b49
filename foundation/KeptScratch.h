#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

// Scratch memory that each thread keeps from call to call, up to a limit: a fresh block of a few
// megabytes comes from the system untouched, and the first writes to its pages cost more than a
// pass over them. A larger request gets a block of its own, freed with the holder. Owner keeps
// the kept blocks of different callers apart, so that one caller's request never takes another's.
template <typename Owner>
class KeptScratch {
public:
    // At least bytes of memory, uninitialised, valid until the holder goes or asks again; null
    // when the memory cannot be had.
    void *get(int64_t bytes, int64_t keptLimit)
    {
        if (bytes <= 0)
            return nullptr;
        if (bytes > keptLimit) {
            m_own.reset(static_cast<char *>(std::malloc(size_t(bytes))));
            return m_own.get();
        }
        Kept &k = kept();
        if (k.size < bytes) {
            k.block.reset(static_cast<char *>(std::malloc(size_t(bytes))));
            k.size = k.block ? bytes : 0;
        }
        return k.block.get();
    }

private:
    using Block = std::unique_ptr<char, decltype(&std::free)>;
    struct Kept {
        Block block{nullptr, &std::free};
        int64_t size = 0;
    };
    static Kept &kept()
    {
        thread_local Kept k;
        return k;
    }
    Block m_own{nullptr, &std::free};
};
