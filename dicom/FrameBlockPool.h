#pragma once

#include <cstddef>

// Blocks of decoded frames. Every block is a malloc block, so whoever ends up holding one may
// free it; released blocks are kept for the next frame of a similar size instead of going back
// to the kernel, because a fresh block faults in every page while the decoder writes it. A few
// blocks per process and a byte budget bound what is kept.
class FrameBlockPool {
public:
    static void *allocate(size_t bytes);
    static void release(void *block);
    // Frees every kept block (tests, shutdown).
    static void trim();
    static size_t keptBytes();
};
