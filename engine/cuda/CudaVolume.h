#pragma once

// A volume's storage on a CUDA device, for the units that launch kernels over it.

#include <cuda_runtime.h>

struct CudaVolume {
    cudaArray_t array;
    void *sliceBuffer; // one source slice as it arrives, 1 or 2 bytes a sample
    int ordinal;
    int major, minor;
};
