// The CUDA devices behind the engine's device list, and the thin device-memory operations of
// volume building.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaBodies.h"

#include <cuda_runtime.h>

#include <vector>

namespace {

// Every device the runtime reports, in ordinal order; empty when it reports none or cannot count.
std::vector<CudaDeviceFacts> readDevices()
{
    int count = 0; // left unset when there is no driver
    if (cudaGetDeviceCount(&count) != cudaSuccess || count <= 0)
        return {};
    std::vector<CudaDeviceFacts> devices(size_t(count), CudaDeviceFacts{});
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        cudaDeviceProp p{};
        CudaDeviceFacts &d = devices[size_t(ordinal)];
        if (cudaGetDeviceProperties(&p, ordinal) != cudaSuccess)
            continue; // capability 0.0: not usable
        std::memcpy(d.name, p.name, sizeof d.name - 1);
        d.totalMemory = p.totalGlobalMem;
        d.major = p.major;
        d.minor = p.minor;
        d.multiprocessors = p.multiProcessorCount;
        cudaDeviceGetAttribute(&d.clockRateKHz, cudaDevAttrClockRate, ordinal);
    }
    return devices;
}

bool readDevice(int ordinal, CudaDeviceFacts *out)
{
    const std::vector<CudaDeviceFacts> devices = readDevices();
    if (ordinal < 0 || ordinal >= int(devices.size()))
        return false;
    *out = devices[size_t(ordinal)];
    return true;
}

EngineStatus copy(void *target, const void *source, int64_t bytes, cudaMemcpyKind kind)
{
    if (bytes < 0)
        return EngineInvalidArgument;
    return cudaMemcpy(target, source, size_t(bytes), kind) == cudaSuccess ? EngineOk : EngineCudaFailure;
}

} // namespace

int deviceCountCuda()
{
    const std::vector<CudaDeviceFacts> devices = readDevices();
    return cudaUsableCount(devices.data(), int(devices.size()));
}

int deviceOrdinalCuda(int usableIndex)
{
    const std::vector<CudaDeviceFacts> devices = readDevices();
    return cudaUsableOrdinal(devices.data(), int(devices.size()), usableIndex);
}

uint64_t deviceTotalMemoryCuda(int ordinal)
{
    CudaDeviceFacts d{};
    return readDevice(ordinal, &d) ? d.totalMemory : 0;
}

int deviceDescriptionCuda(int ordinal, char *buffer, int length)
{
    CudaDeviceFacts d{};
    return readDevice(ordinal, &d) ? cudaCopyDeviceName(d.name, buffer, length) : 0;
}

int deviceNameCuda(int ordinal, char *buffer, int length) { return deviceDescriptionCuda(ordinal, buffer, length); }

double deviceSpeedCuda(int ordinal)
{
    CudaDeviceFacts d{};
    return readDevice(ordinal, &d) ? cudaSpeedEstimate(d) : 0.0;
}

void deviceResetCuda()
{
    // Without a device there is nothing to reset, and no reason to start the runtime at exit.
    if (!readDevices().empty())
        cudaDeviceReset();
}

EngineStatus deviceSetCurrentCuda(int ordinal)
{
    return cudaSetDevice(ordinal) == cudaSuccess ? EngineOk : EngineCudaFailure;
}

EngineStatus deviceSynchronizeCuda() { return cudaDeviceSynchronize() == cudaSuccess ? EngineOk : EngineCudaFailure; }

void *deviceAlloc(int64_t bytes)
{
    void *block = nullptr;
    if (bytes <= 0 || cudaMalloc(&block, size_t(bytes)) != cudaSuccess)
        return nullptr;
    return block;
}

void deviceFree(void *block)
{
    if (block)
        cudaFree(block);
}

EngineStatus deviceCopyDeviceToDevice(void *target, const void *source, int64_t bytes)
{
    return copy(target, source, bytes, cudaMemcpyDeviceToDevice);
}

EngineStatus deviceCopyToHost(void *target, const void *source, int64_t bytes)
{
    return copy(target, source, bytes, cudaMemcpyDeviceToHost);
}

EngineStatus deviceCopyToDevice(void *target, const void *source, int64_t bytes)
{
    return copy(target, source, bytes, cudaMemcpyHostToDevice);
}
