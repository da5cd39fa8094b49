#include "engine/EngineCuda.h"

// No CUDA back end in this build: there are no CUDA devices and nothing reaches a device.

int deviceCountCuda() { return 0; }
int deviceOrdinalCuda(int) { return -1; }
uint64_t deviceTotalMemoryCuda(int) { return 0; }
int deviceDescriptionCuda(int, char *, int) { return 0; }
int deviceNameCuda(int, char *, int) { return 0; }
double deviceSpeedCuda(int) { return 0.0; }
void deviceResetCuda() {}
EngineStatus deviceSetCurrentCuda(int) { return EngineNotSupported; }
EngineStatus deviceSynchronizeCuda() { return EngineNotSupported; }
void *deviceAlloc(int64_t) { return nullptr; }
void deviceFree(void *) {}
EngineStatus deviceCopyDeviceToDevice(void *, const void *, int64_t) { return EngineNotSupported; }
EngineStatus deviceCopyToHost(void *, const void *, int64_t) { return EngineNotSupported; }
EngineStatus deviceCopyToDevice(void *, const void *, int64_t) { return EngineNotSupported; }

EngineStatus volumeUploadCuda(Volume *, int) { return EngineNotSupported; }
void volumeReleaseCuda(Volume *) {}
EngineStatus volumeReadVoxelsCuda(Volume *, uint16_t *) { return EngineNotSupported; }
EngineStatus volumeWriteVoxelsCuda(Volume *, const uint16_t *) { return EngineNotSupported; }
EngineStatus volumeConvertSliceCuda(Volume *, uint16_t *, int64_t, const void *, int)
{
    return EngineNotSupported;
}
EngineStatus volumeResampleSliceCuda(Volume *, uint16_t *, int64_t, const uint16_t *, int64_t, int)
{
    return EngineNotSupported;
}
EngineStatus volumeCopySliceCuda(Volume *, const uint16_t *, int) { return EngineNotSupported; }

EngineStatus scenePrepareFrameCuda(RenderScene *, int) { return EngineNotSupported; }
EngineStatus sceneRenderLayerCuda(RenderScene *, int, const int *) { return EngineNotSupported; }
void sceneCopyChangedPixelsCuda(RenderScene *, int, const int *) {}
EngineStatus sceneTraceRaysCuda(RenderScene *, int, int, const float *, const float *, uint32_t *, int)
{
    return EngineNotSupported;
}
EngineStatus sceneRasterizeCutPolygonCuda(RenderScene *, int, uint32_t *, const double *, int)
{
    return EngineNotSupported;
}
