#pragma once

// The engine's only way to the CUDA back end. Without a CUDA build every operation answers
// EngineNotSupported and every release does nothing.

#include "engine/VolumeEngine.h"

int deviceCountCuda();
int deviceOrdinalCuda(int usableIndex);
uint64_t deviceTotalMemoryCuda(int ordinal);
int deviceDescriptionCuda(int ordinal, char *buffer, int length);
int deviceNameCuda(int ordinal, char *buffer, int length);
double deviceSpeedCuda(int ordinal);
void deviceResetCuda();
EngineStatus deviceSetCurrentCuda(int ordinal);
EngineStatus deviceSynchronizeCuda();
void *deviceAlloc(int64_t bytes);
void deviceFree(void *block);
EngineStatus deviceCopyDeviceToDevice(void *target, const void *source, int64_t bytes);
EngineStatus deviceCopyToHost(void *target, const void *source, int64_t bytes);
EngineStatus deviceCopyToDevice(void *target, const void *source, int64_t bytes);

EngineStatus volumeUploadCuda(Volume *volume, int ordinal);
void volumeReleaseCuda(Volume *volume);
EngineStatus volumeReadVoxelsCuda(Volume *volume, uint16_t *out);
EngineStatus volumeWriteVoxelsCuda(Volume *volume, const uint16_t *data);
EngineStatus volumeConvertSliceCuda(Volume *volume, uint16_t *target, int64_t targetOffset,
                                    const void *data, int format);
EngineStatus volumeResampleSliceCuda(Volume *volume, uint16_t *target, int64_t targetOffset,
                                     const uint16_t *source, int64_t sourceOffset, int axis);
EngineStatus volumeCopySliceCuda(Volume *volume, const uint16_t *slice, int z);

struct RenderScene;
struct MaskLayer;
struct MinMaxOctree;
EngineStatus sceneCreateCudaContext(RenderScene *scene);
void sceneFreeCudaContext(RenderScene *scene);
void sceneReleaseLayerCuda(RenderScene *scene, int layer);
EngineStatus sceneBindLayerCudaDevice(RenderScene *scene, int layer, int ordinal);
EngineStatus sceneUploadLayerMatrixCuda(RenderScene *scene, int layer);
EngineStatus sceneUploadLayerMasksCuda(RenderScene *scene, int layer);
EngineStatus sceneUploadNewMasksCuda(RenderScene *scene, int layer, int firstSlot, int count);
EngineStatus sceneRemoveMasksCuda(RenderScene *scene, int layer, const int *slotMap, int count);
EngineStatus sceneUploadMaskTablesCuda(RenderScene *scene, int layer, int slot);
EngineStatus sceneUploadMaskParamsCuda(RenderScene *scene, int layer, int slot);
EngineStatus sceneUploadMaskBitmapCuda(RenderScene *scene, int layer, int slot);
EngineStatus maskUpdateBitmapBoxCuda(RenderScene *scene, int layer, int slot, const VoxelBox *box,
                                     const uint32_t *boxBits, int op);
EngineStatus octreeFillNodesCuda(RenderScene *scene, int layer, int slot, const int *leafBox);
EngineStatus octreeUploadVisibilityCuda(RenderScene *scene, int layer, int slot, const uint32_t *prefix);
EngineStatus sceneRegisterGlSourceCuda(RenderScene *scene, unsigned name, int kind, int depth);

// One candidate leaf of a point in the nearest-voxel search: its index into the leaf grid
// (x fastest) and its squared nearest distance to the point, which the device scan does not read.
struct OctreeLeafDistanceInfo {
    int32_t leaf;
    float nearSquared;
};
// The device scan of the nearest-voxel search over layer 0, mask 0: for each of count points
// (voxel coordinates of layer 0) its entryCounts[i] candidates entries[i]; writes the nearest
// visible voxel (three ints) and its distance, and leaves a point without one at -1 with its
// voxel untouched.
EngineStatus sceneFindNearestVisibleVoxelsCuda(RenderScene *scene, int count,
                                               const OctreeLeafDistanceInfo *const *entries,
                                               const int *entryCounts, const float *points, int *nearestOut,
                                               float *distancesOut);

// Frames on a CUDA device: preparing the frame buffers (changedOnly for a frame of the changed
// pixels only), one render pass (layer -1: the fused layers; rect in output pixels or null),
// and the copy of the new pixels into the output image, which frees the frame buffers.
EngineStatus scenePrepareFrameCuda(RenderScene *scene, int changedOnly);
EngineStatus sceneRenderLayerCuda(RenderScene *scene, int layer, const int *rect);
void sceneCopyChangedPixelsCuda(RenderScene *scene, int success, const int *rect);
EngineStatus sceneTraceRaysCuda(RenderScene *scene, int layer, int stepCount, const float *starts, const float *steps,
                                uint32_t *colorsOut, int count);
// The bits of the layer's voxels inside the polygon (output pixels; null: every voxel) and the
// clip planes, into a whole-volume bit map.
EngineStatus sceneRasterizeCutPolygonCuda(RenderScene *scene, int layer, uint32_t *bits, const double *polygon,
                                          int count);
