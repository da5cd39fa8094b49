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
