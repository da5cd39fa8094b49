#pragma once

// The volume engine: plain functions over records that the engine allocates and frees.
// Every operation that can fail answers an EngineStatus (0 success); no exception leaves it.

#include "foundation/Matrix4x4d.h"

#include <cstddef>
#include <cstdint>

typedef int EngineStatus;

// Status codes.
enum : EngineStatus {
    EngineOk = 0,
    EngineCudaFailure = 1,
    EngineNothingToDo = 2,
    EngineOutOfMemory = 3,
    EngineNotSupported = 4,
    EngineWrongKind = 5,
    EngineInvalidArgument = 6,
    EngineSingularMatrix = 7,
    EngineEmptyResult = 8,
    EngineCancelled = 9,
    EngineStreamFailure = 10,
};

// Every numbered code family of the engine is a range of this one type.
enum VTEnum : int32_t {
    DeviceCpu = 1201,
    DeviceCuda = 1202,
    DeviceOpenCl = 1203,

    PixelInt8 = 101,
    PixelUInt8 = 102,
    PixelInt16 = 103,
    PixelUInt16 = 104,
    Pixel4Byte = 105,

    RenderShaded = 1001,
    RenderReserved = 1002,
    RenderUnshaded = 1003,
    RenderShadedLevel = 1004,
    RenderMaximum = 1005,
    RenderPlane = 1006,
    RenderMinimum = 1007,
    RenderAverage = 1008,

    MaskCopy = 1101,
    MaskUnion = 1102,
    MaskSubtract = 1103,
    MaskIntersect = 1104,

    MaterialAmbient = 1301,
    MaterialDiffuse = 1302,
    MaterialSpecular = 1303,

    AxisX = 1311,
    AxisY = 1312,
    AxisZ = 1313,

    LightNone = 0,
    LightDirectional = 1321,
    LightPositional = 1322,

    FilterBox = 1401,
    FilterTriangle = 1402,
    FilterBSpline = 1403,
    FilterMitchell = 1404,
    FilterCatmullRom = 1405,
    FilterGaussian = 1406,
    FilterLanczos3 = 1407,
    FilterMedian = 1410,

    OptionCutDepth = 1501,
    OptionMaximum = 1502,
    OptionPlane = 1503,
    OptionCurved = 1504,
    OptionInputImages = 1505,
    OptionMinimum = 1506,
    OptionAverage = 1507,
    OptionNoOctrees = 1601,
    OptionCudaNodeTrees = 1602,

    GlBuffer = 2001,
    GlRenderbuffer = 2002,
    GlTexture2D = 2003,

    ImageWidth = 3001,
    ImageHeight = 3002,

    CorrelationValues = 3101,
    CorrelationGradients = 3102,
};

enum : int { ProjectionOrthographic = 1, ProjectionPerspective = 2 };

struct CudaVolume;

// Inclusive voxel indices.
struct VoxelBox {
    int32_t x0, y0, z0, x1, y1, z1;
};
struct WorkerPool;
struct EngineBarrier;
struct RenderScene;
struct MaskRegion;
struct MaskBitmapCopy;

// ---- devices -------------------------------------------------------------------------------

// Index 0 is the CPU, then the usable CUDA devices.
int deviceGetCount();
int deviceGetType(int index);
int deviceGetCudaOrdinal(int index);
uint64_t deviceGetMemory(int index);
// Both copy like strncpy into length bytes and answer the characters written (see the source).
int deviceGetDescription(int index, char *buffer, int length);
int deviceGetName(int index, char *buffer, int length);
double deviceGetSpeed(int index);
void deviceShutdown();
// Device operations with no work on the devices this engine drives: each looks at the index's
// device type and answers a fixed status (0 for the first three, 4 for the next three, 6 for the
// last).
EngineStatus deviceInitialize(int index);
EngineStatus deviceFinish(int index);
EngineStatus deviceTrimMemory(int index);
EngineStatus deviceEnablePeerAccess(int index);
EngineStatus deviceSetPersistent(int index);
EngineStatus deviceStartProfiling(int index);
EngineStatus deviceRescan();

double engineInfinity();
float engineInfinityF();
double engineNaN();
float engineNaNF();
void engineFree(void *owner, void *block);

int pixelFormatSize(int format);
int pixelFormatIntegerSize(int format);

// ---- worker pools --------------------------------------------------------------------------

// One chunk of a parallel loop.
struct ParallelTask {
    void *userData;
    EngineBarrier *barrier; // null when the loop runs as one chunk on the caller's thread
    int64_t first;
    int64_t last; // inclusive
    int32_t chunkIndex;
    int32_t threadIndex; // -1 until a pool thread stamps it
    int32_t chunkCount;
    int32_t result; // the chunk's EngineStatus
};

typedef void (*ParallelTaskFunction)(ParallelTask *task);

// Null for a count of 1 (loops then run on the calling thread); 6 threads for 0 or fewer.
WorkerPool *workerPoolCreate(int threadCount);
EngineStatus workerPoolStart(WorkerPool *pool);
void workerPoolFree(WorkerPool *pool);
int workerPoolThreadCount(const WorkerPool *pool);
// Runs function over [first, last] in at most 256 chunks and answers the first non-zero
// chunk result in chunk order.
EngineStatus workerPoolParallelFor(WorkerPool *pool, ParallelTaskFunction function, int64_t first,
                                   int64_t last, void *userData, int requestedChunks);
// Runs function on the calling thread and on up to threads - 1 pool threads at once, for work
// that every call takes piece by piece from counters of its own in userData, so that whichever
// calls run do all of it: the caller starts at once, the pool threads join as they wake, and the
// calls no pool thread has started by the time the caller's own one returns are withdrawn. No
// call runs after the return. Answers the first non-zero result of the calls that ran.
EngineStatus workerPoolShare(WorkerPool *pool, ParallelTaskFunction function, void *userData, int threads);
int workerPoolChunkCount(WorkerPool *pool, int64_t first, int64_t last, int requestedChunks,
                         int64_t *chunkSize);
void barrierWait(EngineBarrier *barrier);
EngineBarrier *barrierCreate(int maximumCount);
void barrierFree(EngineBarrier *barrier);

void gpuLockInit();
void gpuLockEnter();
void gpuLockLeave();

// ---- volumes -------------------------------------------------------------------------------

// One entry of a per-axis resampling table.
struct SampleData {
    int32_t first;
    int32_t last; // inclusive; below first when the entry has no taps
    int32_t weightIndex;
};

// A volume of 16-bit stored values (stored = value - minimum + offset). Callers read its fields
// (extent among them) and change it only through the functions below.
struct Volume {
    int32_t countX, countY, countZ;
    int32_t deviceIndex; // -1 while on no device
    uint8_t *storage;    // CPU bricks
    CudaVolume *cudaVolume;
    void *openClVolume;
    int32_t sourceCountX, sourceCountY, sourceCountZ;
    double sourceSpacingX, sourceSpacingY, sourceSpacingZ; // z -1 with slice gaps
    double extent; // largest (count - 1) x spacing; the model unit
    double unit;   // smallest spacing
    double spacingX, spacingY, spacingZ;
    double *sliceGaps;
    int32_t brickX, brickY, brickZ;
    int64_t *offsetX, *offsetY, *offsetZ; // point at entry 0; three guards on either side
    int64_t maskRowWords;
    int64_t maskWordCount;
    void *resampleX, *resampleY, *resampleZ;
    int32_t zWindowSize;
    uint16_t *zWindow, *sourceSlice, *xResampled, *finishedSlice;
    int32_t minimum, maximum;
    uint16_t offset;
    int32_t appendedSlices;
    int32_t storedSlices;
    int32_t zWindowStart;
    WorkerPool *workerPool;
};

Volume *volumeCreate();
void volumeFree(Volume *volume);
void volumeReleaseStorage(Volume *volume);
EngineStatus volumeSetGeometry(Volume *volume, int countX, int countY, int countZ, double spacingX,
                               double spacingY, double spacingZ);
// gaps holds countZ - 1 distances between consecutive slices.
EngineStatus volumeSetGeometryWithSliceGaps(Volume *volume, int countX, int countY, int countZ,
                                            double spacingX, double spacingY, const double *gaps);
EngineStatus volumeSetSpacing(Volume *volume, int axis, double spacing);
EngineStatus volumeSetValueRange(Volume *volume, int minimum, int maximum);
EngineStatus volumeSetValueOffset(Volume *volume, uint16_t offset);
void volumeSetWorkerPool(Volume *volume, WorkerPool *pool);
int volumeGetSize(const Volume *volume, int axis);
double volumeGetSpacing(const Volume *volume, int axis);
int volumeGetMinValue(const Volume *volume);
int volumeGetMaxValue(const Volume *volume);
int volumeGetDevice(const Volume *volume);
// Voxel indices to model units: centred on the origin, the longest side one unit long.
EngineStatus volumeGetVoxelMatrix(const Volume *volume, Matrix4x4d *out);
// All voxels, x fastest, as samples of format 101 to 104.
EngineStatus volumeReadVoxels(Volume *volume, void *out, int format);
EngineStatus volumeWriteVoxels(Volume *volume, const void *data, int format);
EngineStatus volumeStoredToPixels(const Volume *volume, void *out, int format,
                                  const uint16_t *stored, int64_t count);
EngineStatus volumePixelsToStored(const Volume *volume, uint16_t *out, const void *data, int format,
                                  int64_t count);
// The word of a bricked bit map at the voxel nearest to a position in 15-bit fixed point
// (words at X[x] + Y[y] + Z[z]), masked with the patterns a, b and c shifted by the voxel's x,
// y and z index modulo 32; 0 for null words.
uint32_t brickedBitmapTest(const uint32_t *words, const int64_t *X, const int64_t *Y, const int64_t *Z, uint32_t a,
                           uint32_t b, uint32_t c, int32_t px, int32_t py, int32_t pz);

// ---- building ------------------------------------------------------------------------------

// Places the volume on device index (else on fallback) and prepares building.
EngineStatus volumeAttachDevice(Volume *volume, int index, int fallback);
EngineStatus volumePrepareBuild(Volume *volume, int filter);
// The next source slice, sourceCountX x sourceCountY samples, x fastest.
EngineStatus volumeAppendSlice(Volume *volume, const void *data, int format);
void volumeFreeSliceBuffers(Volume *volume);

int resampledCount(int n, double oldSpacing, double newSpacing);
int resampledCountFromGaps(int n, const double *gaps, double newSpacing);
// A table of count entries of SampleData followed by the weights; free with engineFree.
void *resampleTableUniform(int sourceCount, int outputCount, double start, double sourceSpacing,
                           double newSpacing, int filter, int64_t *sizeOut);
void *resampleTableFromGaps(int sourceCount, int outputCount, const double *gaps, double newSpacing,
                            int filter, int64_t *sizeOut);
float clampToLimit(float value, float limit);

// Tables between a reduced render size and the output size.
struct ImageResampleData {
    int32_t reducedWidth, reducedHeight, reducedBytesPerLine;
    int32_t fullWidth, fullHeight, fullBytesPerLine;
    float offsetX, offsetY;
    int32_t tableSizeX, tableSizeY;
    void *tableX, *tableY;
};

EngineStatus imageResampleTablesBuild(int width, int height, int bytesPerLine, int reducedWidth,
                                      int reducedHeight, double scale, ImageResampleData *record);
void imageResampleTablesFree(ImageResampleData *record);

// Answers non-zero to stop the work.
typedef int (*EngineCancelCallback)(void *userData);

// Resamples the reduced image onto the output image and composites it over what is there.
EngineStatus workerPoolUpscaleImage(WorkerPool *pool, EngineCancelCallback cancel, void *userData,
                                    const ImageResampleData *record, const uint8_t *reduced,
                                    uint8_t *output);

// ---- render scenes -------------------------------------------------------------------------

// A scene with one empty layer; a child (parent not null) works on its parent's layers and
// answers 2 to every change of them.
RenderScene *sceneCreate(RenderScene *parent);
void sceneFree(RenderScene *scene);
void sceneSetWorkerPool(RenderScene *scene, WorkerPool *pool);
void sceneSetCancelCallback(RenderScene *scene, EngineCancelCallback callback, void *userData);
EngineStatus sceneSetLayerCount(RenderScene *scene, int count);
int sceneGetLayerCount(const RenderScene *scene);
// Puts a volume into a layer; mask 0 is filled from region (null: empty).
EngineStatus sceneSetLayerVolume(RenderScene *scene, int layer, Volume *volume, const MaskRegion *region);
// The same, mask 0 sharing the bit map and octree of mask maskId of otherLayer of otherScene.
EngineStatus sceneSetLayerVolumeShared(RenderScene *scene, int layer, Volume *volume,
                                       RenderScene *otherScene, int otherLayer, int maskId);
Volume *sceneGetLayerVolume(RenderScene *scene, int layer);
int sceneFindLayerOfVolume(RenderScene *scene, const Volume *volume);
int sceneGetLayerDevice(RenderScene *scene, int layer);
EngineStatus sceneCheckAllCuda(RenderScene *scene);

EngineStatus sceneGetLayerMatrix(RenderScene *scene, int layer, Matrix4x4d *out);
EngineStatus sceneSetLayerMatrix(RenderScene *scene, int layer, const Matrix4x4d *matrix);
EngineStatus sceneGetLayerVoxelMatrix(RenderScene *scene, int layer, Matrix4x4d *out);
EngineStatus sceneGetLayerViewMatrix(RenderScene *scene, int layer, Matrix4x4d *out);
EngineStatus sceneGetLayerClipMatrix(RenderScene *scene, int layer, Matrix4x4d *out);
void sceneGetModelViewMatrix(const RenderScene *scene, Matrix4x4d *out);
void sceneSetModelViewMatrix(RenderScene *scene, const Matrix4x4d *matrix);
void sceneGetProjectionMatrix(const RenderScene *scene, Matrix4x4d *out);
EngineStatus sceneTranslateModelView(RenderScene *scene, double x, double y, double z);
EngineStatus sceneRotateModelViewAbout(RenderScene *scene, double cx, double cy, double cz, int axis,
                                       double degrees);
EngineStatus sceneRotateModelView(RenderScene *scene, int axis, double degrees);
EngineStatus sceneSetProjection(RenderScene *scene, int type, double left, double right, double bottom,
                                double top, double nearDistance, double farDistance);
EngineStatus sceneSetProjectionFromView(RenderScene *scene, int type, double centreX, double centreY,
                                        double scale, double depth);

// 32-bit pixels, bytes blue, green, red, alpha (premultiplied). Sizes up to 65535.
EngineStatus sceneSetOutputImage(RenderScene *scene, void *pixels, int width, int height, int bytesPerLine);
EngineStatus sceneGetImageSize(const RenderScene *scene, int code, int *out);
EngineStatus sceneSetRenderScale(RenderScene *scene, double scale);
EngineStatus sceneSetInputColorBuffer(RenderScene *scene, const void *pixels);
EngineStatus sceneSetInputDepthBuffer(RenderScene *scene, const float *depths);
EngineStatus sceneSetGlColorSource(RenderScene *scene, unsigned name, int kind);
EngineStatus sceneSetGlDepthSource(RenderScene *scene, unsigned name, int kind);
EngineStatus sceneBuildUpscaleTables(RenderScene *scene, double scale, ImageResampleData *record);

EngineStatus sceneSetOption(RenderScene *scene, int code);
EngineStatus sceneClearOption(RenderScene *scene, int code);
int sceneHasOption(const RenderScene *scene, int code);
EngineStatus sceneSetLight(RenderScene *scene, int type, float x, float y, float z);
EngineStatus sceneSetDepthRange(RenderScene *scene, float nearDepth, float farDepth);
EngineStatus sceneSetSamplingLevel(RenderScene *scene, int level);
// Planes {n, d} in layer 0's voxel space keep the points x with n.x >= d. -1 when all 1000 are used.
int sceneAddClipPlane(RenderScene *scene, float nx, float ny, float nz, float d);
EngineStatus sceneSetClipPlane(RenderScene *scene, int handle, float nx, float ny, float nz, float d);
EngineStatus sceneRemoveClipPlane(RenderScene *scene, int handle);
int sceneGetClipPlaneCount(const RenderScene *scene);
// Nine floats per point: position, tangent, normal in the layer's voxel space.
EngineStatus sceneSetCurve(RenderScene *scene, int layer, const float *points, int count);
EngineStatus sceneSetCurveDepth(RenderScene *scene, float depth);

// ---- mask layers ---------------------------------------------------------------------------

EngineStatus sceneAddMasks(RenderScene *scene, int layer, int count, const MaskRegion *const *regions,
                           int *idsOut);
EngineStatus sceneRemoveMasks(RenderScene *scene, int layer, int count, const int *ids);
int sceneGetMaskCount(RenderScene *scene, int layer);
EngineStatus sceneGetMaskIds(RenderScene *scene, int layer, int *idsOut);
EngineStatus sceneSetMaskVisible(RenderScene *scene, int layer, int id, int visible);
int sceneIsMaskVisible(RenderScene *scene, int layer, int id);
// value is a volume value (minimum to maximum).
EngineStatus sceneSetMaskOpacity(RenderScene *scene, int layer, int id, int value, float opacity);
// Colours as red, green, blue.
EngineStatus sceneSetMaskMaterial(RenderScene *scene, int layer, int id, int component, int value,
                                  float c1, float c2, float c3);
EngineStatus sceneSetMaskShininess(RenderScene *scene, int layer, int id, float shininess);
EngineStatus sceneSetMaskGradientThreshold(RenderScene *scene, int layer, int id, float threshold);

// ---- mask bits and records -----------------------------------------------------------------

// Combines count source bits into the destination bits (1101 copy, 1102 set, 1103 clear,
// 1104 keep); bits outside the range are untouched.
void bitRangeOperate(uint32_t *dst, int64_t dstBit, const uint32_t *src, int64_t srcBit, int64_t count,
                     int op);
// out[0] = bit start, then the lengths of the alternating runs; answers the number of lengths.
int64_t bitRunsEncode(const uint32_t *words, int64_t start, int64_t count, uint32_t *out);

MaskRegion *maskRegionCreate(const Volume *volume, const uint32_t *bits, int64_t rowBitStride,
                             const VoxelBox *box, int valueSize, uint32_t flags, int useBox);
EngineStatus maskRegionApply(const Volume *volume, const MaskRegion *region, uint32_t *bitMap,
                             int64_t rowBitStride, int op);
void maskRegionFree(MaskRegion *region);
EngineStatus maskRegionFillBitmap(const Volume *volume, const MaskRegion *region, uint32_t *bitMap);
EngineStatus maskRegionFromBitmap(const Volume *volume, const uint32_t *bitMap, MaskRegion **regionOut);
const VoxelBox *maskRegionGetBox(const MaskRegion *region);
EngineStatus maskRegionGetBounds(const MaskRegion *region, VoxelBox *out);
int64_t maskRegionGetSetCount(const MaskRegion *region);
uint32_t maskRegionGetFlags(const MaskRegion *region);
// Moves bytes and answers how many moved.
typedef int64_t (*EngineStreamCallback)(void *buffer, int64_t bytes, void *userData);
EngineStatus maskRegionWrite(const MaskRegion *region, EngineStreamCallback sink, void *userData);
EngineStatus maskRegionRead(MaskRegion **regionOut, EngineStreamCallback source, void *userData);

// A bit map laid out for the volume's device, for the slice operations: bits holds slices of
// rows of rowBits bits (bit rowBits x (y + rows x z) + x), carried into the volume's layout
// where it differs (what they do not cover stays clear). Null when memory runs out, for bad sizes
// and on a device without bit maps; free with maskCopyFree.
MaskBitmapCopy *volumeCreateMaskCopy(const Volume *volume, const uint32_t *bits, int64_t rowBits, int rows,
                                     int slices);
void maskCopyFree(MaskBitmapCopy *copy);

// Flags bit 0: the complement of the bits. Every edit hands out the record of what changed
// (null when nothing did); regionOut may be null.
EngineStatus sceneSubtractMaskBits(RenderScene *scene, const Volume *volume, int maskId,
                                   const uint32_t *bits, MaskRegion **regionOut, int flags);
EngineStatus sceneAddMaskBits(RenderScene *scene, const Volume *volume, int maskId, const uint32_t *bits,
                              MaskRegion **regionOut, int flags);
EngineStatus sceneSubtractMaskBoxBits(RenderScene *scene, int layer, int maskId, const uint32_t *boxBits,
                                      const VoxelBox *box, MaskRegion **regionOut);
EngineStatus sceneAddMaskBoxBits(RenderScene *scene, int layer, int maskId, const uint32_t *boxBits,
                                 const VoxelBox *box, MaskRegion **regionOut);
EngineStatus sceneSnapshotMask(RenderScene *scene, int layer, int maskId, MaskRegion **regionOut);
EngineStatus sceneUndoMaskRegion(RenderScene *scene, const Volume *volume, int maskId,
                                 const MaskRegion *region);
EngineStatus sceneRedoMaskRegion(RenderScene *scene, const Volume *volume, int maskId,
                                 const MaskRegion *region);
EngineStatus sceneSetMaskRegion(RenderScene *scene, int layer, int maskId, const MaskRegion *region);
EngineStatus sceneGetMaskBits(RenderScene *scene, int layer, int maskId, uint32_t *out);
EngineStatus sceneSetMaskBits(RenderScene *scene, int layer, int maskId, const uint32_t *bits);
int sceneIsVoxelRemoved(RenderScene *scene, int layer, int maskId, const float *point);

// ---- octrees -------------------------------------------------------------------------------

EngineStatus sceneEnsureMaskOctree(RenderScene *scene, int layer, int maskId);
// Distances from points (layer 0 voxel space, voxel i centred at i + 0.5) to the nearest visible
// voxel of mask 0 of layer 0; -1 where there is none. nearestOut may be null.
EngineStatus sceneFindNearestVisibleVoxels(RenderScene *scene, int count, const float *points,
                                           int *nearestOut, float *distancesOut);

// ---- frames --------------------------------------------------------------------------------

// Renders a frame of all layers into the output image.
EngineStatus sceneRender(RenderScene *scene);
// Recasts only the pixels whose input colour or depth changed since the previous frame.
EngineStatus sceneRenderChanged(RenderScene *scene);
// Recasts only the pixels of the inclusive rectangle.
EngineStatus sceneRenderRect(RenderScene *scene, int left, int top, int right, int bottom);
EngineStatus sceneRenderFrame(RenderScene *scene, int changedOnly, const int *rect);
// One pass over the output as the frame takes it: layer (-1: the fused pass of all layers, which
// only CUDA draws) on device type 1201 or 1202; 4 for 1203.
EngineStatus sceneRenderLayerPass(RenderScene *scene, int layer, int deviceType, const int *rect);
int sceneGetLayerRenderMode(RenderScene *scene, int layer, int litMode);

// ---- slices --------------------------------------------------------------------------------

// w x h samples of a plane in voxel space (voxel centres at integer coordinates): pixel (j, i) at
// origin + j axis1 + i axis2. Modes 1006 plane, 1005 maximum, 1007 minimum, 1008 average over a
// slab of thickness along axis1 x axis2. Outside the volume or on a masked voxel: the minimum.
EngineStatus volumeGetSlice(Volume *volume, const MaskBitmapCopy *mask, const double *origin, const double *axis1,
                            const double *axis2, int width, int height, int mode, float slab, void *out, int format);
// Mode 1006 smoothed by a filter (1406 gaussian with radius and sigma).
EngineStatus volumeGetFilteredSlice(Volume *volume, const MaskBitmapCopy *mask, const double *origin,
                                    const double *axis1, const double *axis2, int width, int height, int mode,
                                    float slab, void *out, int format, int filter, int radius, float sigma);
// The parameter interval [near, far] of point + t direction inside the box [lo, hi] per axis,
// inverse holding 1 / direction; an axis whose bounds come out as not-a-number (the point on a
// face the line runs along) does not limit it. near > far when the line misses the box.
void rayBoxIntersectBox(const double *lo, const double *hi, const double *point, const double *inverse,
                        double *nearOut, double *farOut);
// A buffer of count stored values for a slice of the mode (1005 to 1008) and format (101 to
// 104); free with engineFree.
EngineStatus volumeAllocSliceBuffer(int mode, int format, int64_t count, uint16_t **out);
// Columns along a path (nine floats per point) between arc fractions a and b, rows across it.
EngineStatus volumeGetCurvedSlice(Volume *volume, const MaskBitmapCopy *mask, const float *path, int count,
                                  double a, double b, double offset, float depth, int width, int height, int mode,
                                  float slab, void *out, int format);

// ---- analysis and scene queries ------------------------------------------------------------

// Sums of mask statistics, in stored values.
struct VoxelsStatistics {
    int64_t sum;
    int64_t sumOfSquares;
    int32_t minimum; // 65536 before any voxel
    int32_t maximum; // -1 before any voxel
    int64_t count;
};

// Sums of a correlation: U, V, U V, U^2, V^2 and the sample count.
struct PartialCorrelation {
    int64_t sumU, sumV, sumUV, sumUU, sumVV, count;
};

// Widths of n box filters that approximate a gaussian of the given sigma.
void gaussianBoxSizes(double sigma, int n, int *sizes);
// Sets the bit of every voxel whose central-difference gradient exceeds threshold, optionally
// after gaussian smoothing (filter 1406; 0 for none). The bit map must be cleared by the caller.
EngineStatus volumeBinarizeGradient(Volume *volume, float threshold, int filter, float sigma, uint32_t *bitMap);
// The same from a caller buffer of stored values in x-fastest order (null: the volume's own).
EngineStatus volumeBinarizeGradientCpu(Volume *volume, const uint16_t *source, float threshold, int filter,
                                       float sigma, uint32_t *bitMap);
// counts[k] = voxels of value first + k, k = 0 .. last - first; with a bit map only set bits count.
EngineStatus volumeComputeHistogram(Volume *volume, uint32_t *counts, int first, int last);
EngineStatus volumeComputeHistogramInMask(Volume *volume, uint32_t *counts, int first, int last,
                                          const uint32_t *bitMap);
EngineStatus sceneGetMaskStatisticsCpu(RenderScene *scene, int layer, int slot, float threshold,
                                       VoxelsStatistics *out);
EngineStatus sceneComputeCorrelationCpu(RenderScene *scene, int kind, float fraction, int layerA, int layerB,
                                        double *result);
EngineStatus sceneRefreshMaskOctree(RenderScene *scene, int layer, int slot);
// Values of the voxels the mask keeps whose opacity is not below threshold; 8 when none.
EngineStatus sceneGetMaskStatistics(RenderScene *scene, int layer, int maskId, float threshold, double *minimumOut,
                                    double *maximumOut, double *meanOut, double *deviationOut);
// Pearson correlation of two layers' values (3101) or gradient magnitudes (3102).
EngineStatus sceneComputeCorrelation(RenderScene *scene, int kind, float fraction, int layerA, int layerB,
                                     double *result);
// Bits of the visible voxels of a box: box-local bits, or rows of rowBits bits (a multiple of 32).
// table: 65536 opacities indexed by value - volume minimum, or null for the mask's own.
EngineStatus sceneReadVisibleVoxelsInBox(RenderScene *scene, const float *table, int layer, int maskId,
                                         float threshold, uint32_t *bitsOut, const VoxelBox *box);
EngineStatus sceneReadVisibleVoxels(RenderScene *scene, const float *table, int layer, int maskId, float threshold,
                                    uint32_t *rowsOut, const VoxelBox *box, int rowBits);

// ---- picking, ray ranges and tracing -------------------------------------------------------

// For each segment (start xyz, end xyz; layer 0's voxel space when layer is -1) the fraction of
// the first hit of matter more opaque than threshold (-1: none), the layer and the mask id hit.
EngineStatus scenePickSegments(RenderScene *scene, int layer, int maskId, float threshold, int count,
                               const float *segments, float *fractionsOut, int *layersOut, int *maskIdsOut);
float scenePickSegmentsCpu(RenderScene *scene, int layer, int slot, float threshold, const float *start,
                           const float *end);
// Where the ray through pixel (x, y) crosses the clipped boxes of the layer (-1: all layers):
// entry point and entry-to-exit vector in voxel space; 8 when it misses (infinite point).
EngineStatus sceneGetPixelRayRange(RenderScene *scene, int layer, double x, double y, double *pointOut,
                                   double *vectorOut);
EngineStatus sceneGetPixelRayRanges(RenderScene *scene, int layer, int count, const float *xs, const float *ys,
                                    double *pointsOut, double *vectorsOut);
EngineStatus sceneGetLineRange(RenderScene *scene, int layer, const double *point, const double *direction,
                               double *pointOut, double *vectorOut);
EngineStatus sceneGetLineRanges(RenderScene *scene, int layer, int count, const double *points,
                                const double *directions, double *pointsOut, double *vectorsOut);
// Colours of short rays (origin, direction per ray) through the layer with its first mask's
// transfer function, one 32-bit pixel per ray.
EngineStatus sceneTraceRays(RenderScene *scene, int layer, int stepCount, const float *starts, const float *steps,
                            uint32_t *colorsOut, int count);
EngineStatus sceneTraceRaysCpu(RenderScene *scene, int layer, float directionScale, int count, const float *origins,
                               const float *directions, uint32_t *colorsOut, unsigned components);

// ---- polygon cut ---------------------------------------------------------------------------

// 0 outside, 1 inside, 2 on the boundary; polygon of count (x, y) points, closed; 1 for none.
int pointInPolygon(double x, double y, const double *polygon, int count);
// Selects (sets the bits of) the voxels of the layer whose centres project into the polygon
// (pixel coordinates of the output image) and that the clip planes keep. Bits is a whole-volume
// map, zeroed by the call.
EngineStatus sceneRasterizeCutPolygon(RenderScene *scene, int layer, const double *polygon, int count, uint32_t *bits);
// The voxels that survive the clip planes (every bit with no planes).
EngineStatus sceneGetClippedVoxels(RenderScene *scene, int layer, uint32_t *bits);
// Clears in box-local bits the voxels whose cells lie wholly outside one of the clip planes, row
// by row; nothing without planes.
EngineStatus sceneClipBoxBits(RenderScene *scene, int layer, uint32_t *boxBits, const VoxelBox *box);
// Removes the selected voxels (flags bit 0: all others) from mask maskId of the layer holding volume.
EngineStatus sceneCutMaskByPolygon(RenderScene *scene, const Volume *volume, int maskId, const double *polygon,
                                   int count, MaskRegion **regionOut, int flags);
