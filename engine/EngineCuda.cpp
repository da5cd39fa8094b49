/*
 * Answers the CUDA interface without touching a device, so that callers need no conditional
 * compilation. The device count of zero steers the rest: deviceGetCount in engine/Devices.cpp then
 * answers 1, index 0 is the CPU and an index of 1 or more gets type 0, so the device queries there
 * never ask for a CUDA ordinal, memory size, name or speed. Other calls refuse through their
 * return type, with a status, a null pointer or an empty body. Nothing is kept between calls, so
 * their order does not matter.
 */
#include "engine/EngineCuda.h"

// No CUDA back end in this build: there are no CUDA devices and nothing reaches a device.

int deviceCountCuda() { return 0; }
// Minus one rather than zero, because 0 is a valid CUDA ordinal and is also what
// deviceGetCudaOrdinal answers for the CPU.
int deviceOrdinalCuda(int) { return -1; }
uint64_t deviceTotalMemoryCuda(int) { return 0; }
int deviceDescriptionCuda(int, char *, int) { return 0; }
// Zero counts the characters written: the buffer keeps its old content and gets no terminator, so
// a caller has to go by the returned length. In the sum of deviceGetName this gives 5 + 0 = 5, the
// bare prefix.
int deviceNameCuda(int, char *, int) { return 0; }
// Through deviceGetSpeed this becomes 0.3 * 0.0 / 1e9 = 0.0, the same answer as for an unknown
// index and below the 3.0 of the CPU.
double deviceSpeedCuda(int) { return 0.0; }
// Reached even without a device, since deviceShutdown calls it unconditionally; it has to accept a
// call with nothing set up before.
void deviceResetCuda() {}
EngineStatus deviceSetCurrentCuda(int) { return EngineNotSupported; }
EngineStatus deviceSynchronizeCuda() { return EngineNotSupported; }
// Null is the only sign of failure here, as no status comes with it, so the result has to be
// tested before use.
void *deviceAlloc(int64_t) { return nullptr; }
void deviceFree(void *) {}
EngineStatus deviceCopyDeviceToDevice(void *, const void *, int64_t) { return EngineNotSupported; }
// The target stays unwritten on refusal, so the host buffer holds valid data only after EngineOk.
EngineStatus deviceCopyToHost(void *, const void *, int64_t) { return EngineNotSupported; }
EngineStatus deviceCopyToDevice(void *, const void *, int64_t) { return EngineNotSupported; }

EngineStatus volumeUploadCuda(Volume *, int) { return EngineNotSupported; }
// No upload succeeds here, so a volume has no device memory to give back.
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
// Neither output array is written, not even the -1 distance that marks a point without a visible
// voxel. The status has to be tested before distancesOut is read.
EngineStatus sceneFindNearestVisibleVoxelsCuda(RenderScene *, int, const OctreeLeafDistanceInfo *const *,
                                               const int *, const float *, int *, float *)
{
    return EngineNotSupported;
}

// Allocates nothing, so a later deviceFreeIfSet on this result has nothing to release.
uint32_t *volumeUploadBitmapCuda(const Volume *, const uint32_t *) { return nullptr; }
void deviceFreeIfSet(void *) {}
EngineStatus volumeGetSliceCuda(Volume *, const uint32_t *, const double *, const double *, const double *, int, int,
                                int, float, int, int, float, uint16_t *)
{
    return EngineNotSupported;
}
EngineStatus volumeGetCurvedSliceCuda(Volume *, const uint32_t *, const float *, double, double, float, int, int,
                                      float, int, uint16_t *)
{
    return EngineNotSupported;
}
EngineStatus volumeBinarizeGradientCuda(Volume *, float, const int *, uint32_t *, bool *hostPath)
{
    // The flag is written even though the call refuses, so a caller never reads it uninitialised.
    // It is false because true is reserved for a device that lacks memory for smoothing; here the
    // status alone carries the refusal. A null pointer is accepted.
    if (hostPath)
        *hostPath = false;
    return EngineNotSupported;
}
// The bins are neither cleared nor counted; they keep whatever the caller put there.
EngineStatus volumeComputeHistogramCuda(Volume *, uint32_t *, int, int, const uint32_t *) { return EngineNotSupported; }
EngineStatus sceneGetMaskStatisticsCuda(const Volume *, const uint32_t *, const float *, float, VoxelsStatistics *)
{
    return EngineNotSupported;
}
EngineStatus sceneComputeCorrelationCuda(const Volume *, const Volume *, int, float, const float *,
                                         PartialCorrelation *)
{
    return EngineNotSupported;
}
EngineStatus scenePickSegmentsCuda(const Volume *, const uint32_t *, const float *, float, int, const float *, float *)
{
    return EngineNotSupported;
}
EngineStatus sceneReadVisibleVoxelsCuda(const Volume *, const float *, float, float, uint32_t *, const VoxelBox *, int)
{
    return EngineNotSupported;
}
EngineStatus sceneReadVisibleVoxelsInBoxCuda(const Volume *, const float *, float, float, uint32_t *, const VoxelBox *)
{
    return EngineNotSupported;
}

// Frames and the polygon cut.

EngineStatus scenePrepareFrameCuda(RenderScene *, int) { return EngineNotSupported; }
EngineStatus sceneRenderLayerCuda(RenderScene *, int, const int *) { return EngineNotSupported; }
// Has no status to return and ignores success, so a failed frame shows only in the answers of
// scenePrepareFrameCuda and sceneRenderLayerCuda. With no frame prepared there are no buffers to
// free.
void sceneCopyChangedPixelsCuda(RenderScene *, int, const int *) {}
EngineStatus sceneTraceRaysCuda(RenderScene *, int, int, const float *, const float *, uint32_t *, int)
{
    return EngineNotSupported;
}
EngineStatus sceneRasterizeCutPolygonCuda(RenderScene *, int, uint32_t *, const double *, int)
{
    return EngineNotSupported;
}

// Points, clearing and voxel buffers.

EngineStatus volumeClearCuda(Volume *) { return EngineNotSupported; }
EngineStatus volumeReadPointsCuda(Volume *, VoxelPointRecord *, int) { return EngineNotSupported; }
EngineStatus volumeWritePointsCuda(Volume *, const VoxelPointRecord *, int) { return EngineNotSupported; }
EngineStatus volumeReadPointValuesCuda(Volume *, const float *, uint16_t *, int) { return EngineNotSupported; }
// Leaves the structure as it came, data and capacity included, so data is no proof of an
// allocation after this status.
EngineStatus voxelBufferAllocCuda(CudaVoxelBuffer *) { return EngineNotSupported; }
void voxelBufferFreeCuda(CudaVoxelBuffer *) {}
EngineStatus voxelBufferToHostCuda(const CudaVoxelBuffer *, void *) { return EngineNotSupported; }
EngineStatus voxelBufferFromHostCuda(CudaVoxelBuffer *, const void *) { return EngineNotSupported; }
EngineStatus voxelBufferCopyBoxCuda(CudaVoxelBuffer *, const CudaVoxelBuffer *, const VoxelBox *, const int *)
{
    return EngineNotSupported;
}
// The odd weight count and the doubled target capacity are not checked: any arguments get the same
// refusal.
EngineStatus voxelBufferFilterCuda(CudaVoxelBuffer *, const CudaVoxelBuffer *, const float *, int)
{
    return EngineNotSupported;
}
EngineStatus voxelBufferFilterInPlaceCuda(CudaVoxelBuffer *, CudaVoxelBuffer *, const float *, int)
{
    return EngineNotSupported;
}
EngineStatus voxelBufferSubsampleCuda(CudaVoxelBuffer *, const CudaVoxelBuffer *, const float *, const float *, int)
{
    return EngineNotSupported;
}
EngineStatus voxelBufferSubsampleBoxCuda(CudaVoxelBuffer *, const CudaVoxelBuffer *, const VoxelBox *, const float *,
                                         const float *, int)
{
    return EngineNotSupported;
}
