#pragma once

// The engine's only way to the CUDA back end. Without a CUDA build every operation answers
// EngineNotSupported and every release does nothing; the scene operations answer so in both
// builds until scenes and frames run on a device.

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
