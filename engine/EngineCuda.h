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

// Slices, slabs, filters and analysis of volumes on a device. Bit maps given to the slices are
// device copies (volumeUploadBitmapCuda); the analysis operations take the host's bit maps and
// tables and copy them for the call. Statistics, correlation and visibility answer raw sums and
// bits in stored values; the engine converts them.
uint32_t *volumeUploadBitmapCuda(const Volume *volume, const uint32_t *bits);
void deviceFreeIfSet(void *block);
EngineStatus volumeGetSliceCuda(Volume *volume, const uint32_t *removed, const double *origin, const double *axis1,
                                const double *axis2, int width, int height, int mode, float depth, int filter,
                                int radius, float sigma, uint16_t *out);
EngineStatus volumeGetCurvedSliceCuda(Volume *volume, const uint32_t *removed, const float *frames, double length,
                                      double offset, float unused, int width, int height, float depth, int mode,
                                      uint16_t *out);
// Smoothed first by three boxes of the given radii when boxRadii is not null; *hostPath is set
// when the device lacks memory for smoothing, and the caller computes on the host.
EngineStatus volumeBinarizeGradientCuda(Volume *volume, float threshold, const int *boxRadii, uint32_t *bits,
                                        bool *hostPath);
EngineStatus volumeComputeHistogramCuda(Volume *volume, uint32_t *bins, int lowest, int highest,
                                        const uint32_t *region);
EngineStatus sceneGetMaskStatisticsCuda(const Volume *volume, const uint32_t *removed, const float *opacity,
                                        float threshold, VoxelsStatistics *out);
EngineStatus sceneComputeCorrelationCuda(const Volume *reference, const Volume *other, int kind, float fraction,
                                         const float *map, PartialCorrelation *out);
EngineStatus scenePickSegmentsCuda(const Volume *volume, const uint32_t *removed, const float *opacitySum,
                                   float threshold, int count, const float *segments, float *fractions);
EngineStatus sceneReadVisibleVoxelsCuda(const Volume *volume, const float *opacity, float threshold,
                                        float gradientThreshold, uint32_t *rows, const VoxelBox *box, int rowWords);
EngineStatus sceneReadVisibleVoxelsInBoxCuda(const Volume *volume, const float *opacity, float threshold,
                                             float gradientThreshold, uint32_t *bits, const VoxelBox *box);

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

// Point records, clearing and linear voxel buffers on a device. A point record addresses voxel
// (x, y, z) and carries its value (stored value less offset - minimum).
struct VoxelPointRecord {
    int16_t x, y, z, value;
};
EngineStatus volumeClearCuda(Volume *volume);
EngineStatus volumeReadPointsCuda(Volume *volume, VoxelPointRecord *records, int count);
EngineStatus volumeWritePointsCuda(Volume *volume, const VoxelPointRecord *records, int count);
// Trilinear samples of the stored values at count points (three floats each, voxel coordinates).
EngineStatus volumeReadPointValuesCuda(Volume *volume, const float *points, uint16_t *values, int count);

// A linear device buffer of nx x ny x nz voxels, x fastest, of PixelUInt16 or Pixel4Byte (float)
// samples. Its capacity may exceed the voxels' bytes.
struct CudaVoxelBuffer {
    int32_t format;
    int32_t nx, ny, nz;
    int64_t capacity; // bytes
    void *data;
    int32_t ordinal;
};
EngineStatus voxelBufferAllocCuda(CudaVoxelBuffer *buffer);
void voxelBufferFreeCuda(CudaVoxelBuffer *buffer);
EngineStatus voxelBufferToHostCuda(const CudaVoxelBuffer *buffer, void *host);
EngineStatus voxelBufferFromHostCuda(CudaVoxelBuffer *buffer, const void *host);
// The inclusive box of the target from the source at box + sourceOffset (clamped to the source),
// converted to the target's format.
EngineStatus voxelBufferCopyBoxCuda(CudaVoxelBuffer *target, const CudaVoxelBuffer *source, const VoxelBox *box,
                                    const int *sourceOffset);
// Separable convolution along x, y and z with count weights (odd, centre in the middle). The
// target's capacity must hold twice its voxels: the passes go through its second half. In place,
// the passes go through the temporary buffer, whose capacity must hold the buffer's voxels.
EngineStatus voxelBufferFilterCuda(CudaVoxelBuffer *target, const CudaVoxelBuffer *source, const float *weights,
                                   int count);
EngineStatus voxelBufferFilterInPlaceCuda(CudaVoxelBuffer *buffer, CudaVoxelBuffer *temporary, const float *weights,
                                          int count);
// Cubic resampling of float buffers: target voxel i along each axis from the source at
// i x scale + offset, with the cubic of FilterBSpline, FilterMitchell or FilterCatmullRom.
EngineStatus voxelBufferSubsampleCuda(CudaVoxelBuffer *target, const CudaVoxelBuffer *source, const float *scale,
                                      const float *offset, int filter);
EngineStatus voxelBufferSubsampleBoxCuda(CudaVoxelBuffer *target, const CudaVoxelBuffer *source, const VoxelBox *box,
                                         const float *scale, const float *offset, int filter);
