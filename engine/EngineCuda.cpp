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

// Scenes, layer tables, octrees and OpenGL sources.

EngineStatus sceneCreateCudaContext(RenderScene *) { return EngineNotSupported; }
void sceneFreeCudaContext(RenderScene *) {}
void sceneReleaseLayerCuda(RenderScene *, int) {}
EngineStatus sceneBindLayerCudaDevice(RenderScene *, int, int) { return EngineNotSupported; }
EngineStatus sceneUploadLayerMatrixCuda(RenderScene *, int) { return EngineNotSupported; }
EngineStatus sceneUploadLayerMasksCuda(RenderScene *, int) { return EngineNotSupported; }
EngineStatus sceneUploadNewMasksCuda(RenderScene *, int, int, int) { return EngineNotSupported; }
EngineStatus sceneRemoveMasksCuda(RenderScene *, int, const int *, int) { return EngineNotSupported; }
EngineStatus sceneUploadMaskTablesCuda(RenderScene *, int, int) { return EngineNotSupported; }
EngineStatus sceneUploadMaskParamsCuda(RenderScene *, int, int) { return EngineNotSupported; }
EngineStatus sceneUploadMaskBitmapCuda(RenderScene *, int, int) { return EngineNotSupported; }
EngineStatus maskUpdateBitmapBoxCuda(RenderScene *, int, int, const VoxelBox *, const uint32_t *, int)
{
    return EngineNotSupported;
}
EngineStatus octreeFillNodesCuda(RenderScene *, int, int, const int *) { return EngineNotSupported; }
EngineStatus octreeUploadVisibilityCuda(RenderScene *, int, int, const uint32_t *) { return EngineNotSupported; }
EngineStatus sceneRegisterGlSourceCuda(RenderScene *, unsigned, int, int) { return EngineNotSupported; }
EngineStatus sceneFindNearestVisibleVoxelsCuda(RenderScene *, int, const OctreeLeafDistanceInfo *const *,
                                               const int *, const float *, int *, float *)
{
    return EngineNotSupported;
}

// Frames and the polygon cut.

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
