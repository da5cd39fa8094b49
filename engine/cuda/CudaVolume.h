#pragma once

// The device side of a volume, shared by the back end's units: one 3-D array of stored values.

#include <cuda_runtime.h>

struct CudaVolume {
    cudaArray_t array;
    void *sliceBuffer; // one source slice as it arrives, 1 or 2 bytes a sample
    int ordinal;
    int major, minor;
};
