#pragma once

// Records of render scenes, layers, masks, octrees and mask records; private to the engine.

#include "engine/EnginePrivate.h"

enum { MaxMasks = 32, TableEntries = 65538, MaxClipPlanes = 1000 };

enum : uint32_t {
    OptionBitCutDepth = 0x20,
    OptionBitMaximum = 0x100,
    OptionBitPlane = 0x10,
    OptionBitCurved = 0x40,
    OptionBitInputImages = 0x80,
    OptionBitMinimum = 0x200,
    OptionBitAverage = 0x400,
    OptionBitNoOctrees = 0x10000,
    OptionBitCudaNodeTrees = 0x20000,
};

enum : uint32_t {
    MaskFlagAmbient = 0x1,
    MaskFlagDiffuse = 0x2,
    MaskFlagSpecular = 0x4,
    MaskFlagHidden = 0x1000000,
    MaskFlagShared = 0x2000000,
};

enum : uint32_t {
    RegionFlagBox = 0x1,
    RegionFlagGivenBack = 0x40000000,
    RegionFlagCreatedMap = 0x80000000,
};

// A bit map laid out for one device; on the CPU in bricks of 32 x 9 x 32 voxels.
struct MaskBitmapCopy {
    uint32_t *words;
    int64_t *xTable, *yTable, *zTable; // point at entry 0; three guards either side
    int64_t brickCount;
    int32_t rowWords, yBricks, zBricks, deviceType;
};

struct MinMaxOctree {
    int32_t levels;
    int32_t border;
    int32_t (*gridSizes)[3];
    uint16_t **levelNodes; // pairs {minimum, maximum}
    uint16_t *nodes;
    int64_t nodeCount;
    // Changes whenever the leaves are filled (from a process-wide counter, so that no two fills
    // of any octree share a number): caches derived from the volume's content compare it.
    int64_t generation;
};

// Per mask, cached across frames: for each axis a bit per cell face perpendicular to it (the
// 2 x 2 voxels a bilinear sample in a slice of that axis blends) telling that all four stored
// values are at most top. Valid for the octree fill and storage it was built from.
struct ZeroFaceCache {
    uint64_t *bits; // three bit maps, one per axis
    int64_t wordsPerAxis;
    int64_t strides[3]; // bit strides of x, y, z
    int64_t origin; // bit of the cell at (0, 0, 0)
    const MinMaxOctree *octree; // none: nothing cached
    int64_t generation;
    const uint8_t *storage;
    int32_t storedSlices;
    int32_t top;
    // What the last frame asked for when it found nothing valid: the bits are built only when a
    // frame asks for the same again, so that a window being dragged (a new top every frame) does
    // not pay a build per frame.
    const MinMaxOctree *askedOctree;
    int64_t askedGeneration;
    const uint8_t *askedStorage;
    int32_t askedStoredSlices;
    int32_t askedTop;
};

struct MaskLayer {
    int32_t id;
    float preintegrated[TableEntries][3][4];
    float preintegratedCorrected[TableEntries][3][4];
    float opacitySum[TableEntries];
    float opacitySumCorrected[TableEntries];
    float opacity[TableEntries];
    float material[TableEntries][3][4];
    uint32_t *bitmap;
    MinMaxOctree *octree;
    uint64_t *nodeTree;
    MaskBitmapCopy cpuBitmapCopy;
    int16_t octreeVisibilityValid;
    int16_t paramsCurrent;
    int16_t tablesValid;
    int16_t correctedTablesLevel;
    VoxelBox changedBox;
    int32_t changedBoxPresent;
    uint32_t flags;
    float shininess;
    float gradientThreshold;
    ZeroFaceCache zeroFaces;
};

struct SceneLayer {
    Matrix4x4d matrix;
    Volume *volume = nullptr;
    MaskLayer *masks[MaxMasks] = {};
    int32_t maskCount = 0;
    int32_t nextMaskId = 0;
    uint64_t *combinedNodeTree = nullptr;
    int32_t combinedNodeTreeValid = 0;
    void *nearestVoxelBuffer = nullptr;
};

struct PlaneSampleCache;

struct RenderScene {
    SceneLayer *layers = nullptr;
    int32_t layerCount = 0;
    Matrix4x4d modelView;
    Matrix4x4d projection;
    float *curvePoints = nullptr;
    int32_t curvePointCount = 0;
    int32_t curveLayer = 0;
    float curveDepth = 0;
    float depthNear = 0, depthFar = 0;
    uint8_t *outputImage = nullptr;
    const uint8_t *inputColor = nullptr;
    const float *inputDepth = nullptr;
    int32_t outputWidth = 0, outputHeight = 0;
    int32_t outputBytesPerLine = 0;
    uint32_t glDepthName = 0, glColorName = 0;
    int32_t glDepthKind = 0, glColorKind = 0;
    float light[4] = {0, 0, 0, 1};
    int32_t lightType = 0;
    double opacityThreshold = 0.001;
    double opacitySaturation = 0.999;
    int32_t samplingLevel = 0;
    int32_t projectionType = ProjectionOrthographic;
    int32_t renderMode = RenderShaded;
    RenderScene *parent = nullptr;
    void *cuda = nullptr;
    uint64_t cudaAux = 0;
    uint32_t options = 0;
    double shadingCoefficient = 0;
    WorkerPool *workerPool = nullptr;
    EngineCancelCallback cancelCallback = nullptr;
    void *cancelUserData = nullptr;
    double renderScale = 1;
    int32_t scaledRendering = 0;
    ImageResampleData scaleResampling{};
    int32_t clipCapacity = MaxClipPlanes;
    int32_t clipCount = 0;
    float (*clipPlanes)[4] = nullptr;
    int32_t (*clipHandles)[2] = nullptr;
    int32_t clipFreeHead = 0;
    int32_t savedInputWidth = 0, savedInputHeight = 0;
    uint32_t *savedInputColor = nullptr;
    float *savedInputDepth = nullptr;
    uint32_t *previousOutput = nullptr;
    uint32_t *changedPixels = nullptr, *changedPixelsScaled = nullptr;
    // The samples of the last plane-mode frame, for a frame of the same planes (PlaneFrame.h).
    PlaneSampleCache *planeSamples = nullptr;
};

// The scene whose layers a scene works on: its parent's for a child.
inline RenderScene *layerOwner(RenderScene *scene) { return scene->parent ? scene->parent : scene; }
inline const RenderScene *layerOwner(const RenderScene *scene)
{
    return scene->parent ? scene->parent : scene;
}
inline SceneLayer *sceneLayer(RenderScene *scene, int layer)
{
    RenderScene *owner = layerOwner(scene);
    if (layer < 0 || layer >= owner->layerCount)
        return nullptr;
    return &owner->layers[layer];
}

struct MaskRegion {
    int32_t nx, ny, nz;
    int64_t sliceBytes;
    int64_t setCount;
    int64_t runCount;
    uint8_t *slices;
    uint8_t *payload;
    int32_t valueSize;
    int32_t sliceCount;
    int32_t rowCount;
    int32_t box[6];
    int32_t bounds[6];
    uint32_t flags;
};

// ---- masks (MaskLayer.cpp) ----
int sceneFindMask(const SceneLayer *layer, int id);
EngineStatus sceneAllocMaskSlots(RenderScene *scene, int layer, int n, int *idsOut);
EngineStatus sceneDeleteMaskSlots(RenderScene *scene, int layer, int n, const int *slotList, int *slotMapOut);
EngineStatus sceneAttachMaskOctree(RenderScene *scene, int layer, int slot, Volume *volume,
                                   MaskLayer *sharedMask);
EngineStatus maskEnsureTables(RenderScene *scene, int layer, int slot);
void maskRelease(MaskLayer *mask);
void tableBuildPreintegrated(RenderScene *scene, int layer, int slot);
void tableBuildCorrected(RenderScene *scene, int layer, int slot);

// ---- bits (MaskBits.cpp) ----
void bitRangeSet(uint32_t *words, int64_t first, int64_t last);
void bitRangeClear(uint32_t *words, int64_t first, int64_t last);
inline bool bitTest(const uint32_t *words, int64_t bit) { return (words[bit >> 5] >> (bit & 31)) & 1u; }
EngineStatus sceneAllocMaskBitmap(RenderScene *scene, int layer, int slot);
void maskReleaseBitmap(MaskLayer *mask);
EngineStatus sceneSyncMaskBitmap(RenderScene *scene, int layer, int slot);
EngineStatus sceneUpdateMaskBox(RenderScene *scene, int layer, int slot, const VoxelBox *box,
                                const uint32_t *boxBits, int op);
// The bricked word of voxel (x, y, z) in a CPU copy.
inline uint32_t maskCopyWord(const MaskBitmapCopy &c, int x, int y, int z)
{
    return c.words[c.xTable[x] + c.yTable[y] + c.zTable[z]];
}
// Whether a record fits a volume of these sizes, every slice, row and run inside its box.
bool maskRegionFits(const MaskRegion *region, int nx, int ny, int nz);

// ---- octree (MinMaxOctree.cpp) ----
MinMaxOctree *octreeCreate(const Volume *volume, int border);
void octreeFree(MinMaxOctree *octree);
// A number no octree fill had before.
int64_t octreeNextGeneration();
uint64_t *octreeBuildNodeTree(const MinMaxOctree *octree);
int64_t octreeNodeTreeWordCount(const MinMaxOctree *octree);
int octreeLevelCount(int nx, int ny, int nz);
EngineStatus sceneFillMaskOctreeRegion(RenderScene *scene, int layer, int slot, const VoxelBox *box);
int maskLayerInvalidate(MaskLayer *mask, const VoxelBox *box);
EngineStatus sceneUpdateMaskOctree(RenderScene *scene, int layer, int slot, const VoxelBox *box);
EngineStatus sceneCombineLayerNodeTrees(RenderScene *scene, int layer);
EngineStatus sceneEnsureMaskOctreeSlot(RenderScene *scene, int layer, int slot);
// Prefix counts of visible stored values: P[s + 1] counts the values 1..s with opacity above the
// threshold (stored 0 is never visible); 65537 entries.
void octreeCountVisible(const float *opacity, double threshold, uint32_t *prefix);
// 0 empty, 1 full, 2 partial.
inline int octreeClassify(const uint32_t *prefix, uint16_t minimum, uint16_t maximum)
{
    if (minimum > maximum)
        return 0;
    const uint32_t visible = prefix[maximum + 1] - prefix[minimum];
    if (visible == 0)
        return 0;
    return visible == uint32_t(maximum - minimum + 1) ? 1 : 2;
}

// Packed visibility image of an octree for a device: header, per-level grid sizes and first
// value indices, then one child classification word per node of levels 3 and up.
int64_t octreeDeviceNodeCount(const MinMaxOctree *octree);
int64_t octreeDeviceImageSize(const MinMaxOctree *octree);
// A zero-filled image with the header laid out; free with engineFree.
uint8_t *octreeBuildDeviceImage(const MinMaxOctree *octree);
void octreeFillDeviceVisibility(uint8_t *image, const MinMaxOctree *octree, const uint32_t *prefix);
