#pragma once

#include <cstdint>

// What the machine offers the block cache: total physical memory and the process's address-space
// limit. Both are all bits set when unknown or unbounded.
struct SystemMemory {
    uint64_t totalPhysical = ~uint64_t(0);
    uint64_t totalVirtual = ~uint64_t(0);
};

// Reads the current machine's numbers; ok is false when the physical size could not be read.
SystemMemory querySystemMemory(bool *ok = nullptr);
