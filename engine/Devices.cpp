#include "engine/EngineCuda.h"
#include "engine/EnginePrivate.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// -1 until counted; counted on first use on the GUI thread before any worker runs.
int g_cudaCount = -1;

int cudaCount()
{
    if (g_cudaCount < 0) {
        int n = deviceCountCuda();
        g_cudaCount = n > 0 ? n : 0;
    }
    return g_cudaCount;
}

// Fixed-length copy: a text that does not fit with its terminator fills exactly length bytes and
// answers length; otherwise it is copied, the rest zero-filled, and its length answered.
int copyName(const char *text, char *buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    int n = int(std::strlen(text));
    if (length < n + 1) {
        std::memcpy(buffer, text, size_t(length));
        return length;
    }
    std::memcpy(buffer, text, size_t(n));
    std::memset(buffer + n, 0, size_t(length - n));
    return n;
}

} // namespace

int deviceGetCount() { return 1 + cudaCount(); }

int deviceGetType(int index)
{
    if (index < 0 || index >= deviceGetCount())
        return 0;
    if (index == 0)
        return DeviceCpu;
    if (index <= cudaCount())
        return DeviceCuda;
    return DeviceOpenCl;
}

int deviceGetCudaOrdinal(int index)
{
    switch (deviceGetType(index)) {
    case DeviceCpu:
        return 0;
    case DeviceCuda:
        return deviceOrdinalCuda(index - 1);
    default:
        return -1;
    }
}

uint64_t deviceGetMemory(int index)
{
    switch (deviceGetType(index)) {
    case DeviceCpu:
        return std::numeric_limits<uint64_t>::max();
    case DeviceCuda:
        return deviceTotalMemoryCuda(deviceGetCudaOrdinal(index));
    default:
        return 0;
    }
}

int deviceGetDescription(int index, char *buffer, int length)
{
    if (index < 0 || index >= deviceGetCount())
        return 0;
    switch (deviceGetType(index)) {
    case DeviceCpu:
        return copyName("CPU", buffer, length);
    case DeviceCuda:
        return deviceDescriptionCuda(deviceGetCudaOrdinal(index), buffer, length);
    case DeviceOpenCl:
        return 0;
    default:
        return copyName("undefined", buffer, length);
    }
}

int deviceGetName(int index, char *buffer, int length)
{
    switch (deviceGetType(index)) {
    case DeviceCpu:
        return copyName("software.CPU", buffer, length);
    case DeviceCuda: {
        const int prefix = copyName("CUDA.", buffer, length);
        if (prefix < 5 || length <= 5)
            return prefix;
        return 5 + deviceNameCuda(deviceGetCudaOrdinal(index), buffer + 5, length - 5);
    }
    case DeviceOpenCl:
        return copyName("opencl.", buffer, length);
    default:
        return 0;
    }
}

double deviceGetSpeed(int index)
{
    switch (deviceGetType(index)) {
    case DeviceCpu:
        return 3.0;
    case DeviceCuda:
        return 0.3 * deviceSpeedCuda(deviceGetCudaOrdinal(index)) / 1e9;
    default:
        return 0.0;
    }
}

void deviceShutdown() { deviceResetCuda(); }

namespace {

// The answer of a device operation that has no work: the index's type is looked at, nothing done.
EngineStatus fixedDeviceAnswer(int index, EngineStatus status)
{
    deviceGetType(index);
    return status;
}

} // namespace

// The CUDA runtime sets a device up on first use, every operation waits for its own work and
// device memory is held per volume and scene: the first three have nothing to do. The engine
// shares no memory between devices, keeps no device resident and records no profile.
EngineStatus deviceInitialize(int index) { return fixedDeviceAnswer(index, EngineOk); }
EngineStatus deviceFinish(int index) { return fixedDeviceAnswer(index, EngineOk); }
EngineStatus deviceTrimMemory(int index) { return fixedDeviceAnswer(index, EngineOk); }
EngineStatus deviceEnablePeerAccess(int index) { return fixedDeviceAnswer(index, EngineNotSupported); }
EngineStatus deviceSetPersistent(int index) { return fixedDeviceAnswer(index, EngineNotSupported); }
EngineStatus deviceStartProfiling(int index) { return fixedDeviceAnswer(index, EngineNotSupported); }

// The device list is counted once for the life of the process.
EngineStatus deviceRescan() { return EngineInvalidArgument; }

double engineInfinity() { return std::numeric_limits<double>::infinity(); }
float engineInfinityF() { return std::numeric_limits<float>::infinity(); }

double engineNaN()
{
    const uint64_t bits = 0xfff8000000000000ull;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float engineNaNF() { return float(engineNaN()); }

void engineFree(void *, void *block) { std::free(block); }

int pixelFormatSize(int format)
{
    switch (format) {
    case PixelInt8:
    case PixelUInt8:
        return 1;
    case PixelInt16:
    case PixelUInt16:
        return 2;
    case Pixel4Byte:
        return 4;
    default:
        return 0;
    }
}

int pixelFormatIntegerSize(int format) { return format == Pixel4Byte ? 0 : pixelFormatSize(format); }
