#pragma once

// The device side of a render scene: per layer the device copies of its masks' tables, bit maps
// and octree images, the block of scalar state every kernel gets by value, the OpenGL sources
// registered as input colour and depth, and the frame buffers kept between frames. Plain C++:
// device addresses are plain pointers here, and the host tests build the same records.

#include "engine/EngineScene.h"

#include <cstdint>

// One mask's tables on the device; the blocks of a layer follow one another without gaps.
// Entry k belongs to stored value k - 1 (entry 0 before value 0, entry 65,537 after 65,535).
struct CudaMaskTableBlock {
    // Low 16 bits shininess x 255, high 16 bits gradient threshold x 16 (level-0 blocks only).
    uint32_t parameters;
    float opacity[TableEntries];     // cumulative opacity
    float ambient[TableEntries][3];  // cumulative opacity-weighted colours (r, g, b)
    float diffuse[TableEntries][3];
    float specular[TableEntries][3];
};

// What a layer keeps on its device, copied as one block into the kernels' context. Addresses
// are device addresses.
struct CudaLayerContext {
    float volumeSize[3]; // the layer volume's sample counts
    float halfStep[3];   // 0.5 / size: half a voxel in normalised texture coordinates
    CudaMaskTableBlock *level0Tables; // one block per mask, from the level-0 tables
    CudaMaskTableBlock *levelTables;  // the same from the tables corrected for the sampling level
    // The packed octree image's header, then one node-value array per mask slot (slot b at
    // header + b x 2 x octreeNodeCount bytes).
    uint8_t *octreeArea;
    int32_t octreeNodeCount; // 16-bit entries per mask's node-value array
    uint32_t *bitmaps;       // one whole-volume bit map per mask, bitmapWords words each
    int32_t bitmapWords;
    uint32_t bitmapSet; // bit i: mask i has a bit map on the device
    float light[3];     // the pass light in the layer's voxel coordinates
    int32_t maskCount;  // masks whose tables are on the device
    uint32_t ambientSet;  // bit i: mask i has some ambient colour
    uint32_t litSet;      // bit i: mask i has some diffuse or specular colour
    uint32_t gradientSet; // bit i: mask i's gradient threshold is above 0
    uint32_t hiddenSet;   // bit i: mask i is hidden
};

// One layer of a scene on a device.
struct LAYER_DATA_CUDA {
    // Layer 0's voxel indices to this layer's, row-major: inverse(this layer's voxel matrix) x
    // layer 0's voxel matrix.
    float voxelMatrix[16];
    CudaLayerContext device;
    int32_t ordinal; // the CUDA device the tables live on, -1 when none
    // Mask slots each device array has room for; a slot at or beyond them is never written.
    int32_t tableBlocks;
    int32_t bitmapSlots;
    int32_t octreeSlots;
};

// The scalar state of a launch, refreshed before each one and passed to the kernels by value.
// The layer means the layer being rendered or queried.
struct CUDA_DEVICE_CONTEXT {
    LAYER_DATA_CUDA *layers; // device copy of the whole layer array, for fused passes
    CudaLayerContext layer;
    const void *pixelRanges; // per-pixel octree ranges of the frame renderer
    const float *clipPlanes; // 4 floats each (normalised normal, distance) in the layer's voxels
    int32_t clipPlaneCount;
    uint32_t optionBits; // the scene's option bits OR the flags word of every mask of the layer
    float opacityThreshold;
    float saturation;
    float shadingCoefficient;
    int32_t levelSteps; // 1 << sampling level
    float levelStepSize; // 1 / level steps
    int32_t passLayer;
    int32_t lightType;
    int32_t renderMode;
};

// One per render scene (RenderScene::cuda). A child scene keeps its own device block, OpenGL
// registrations and frame buffers but no layer array: it works on its parent's.
struct CudaSceneContext {
    LAYER_DATA_CUDA *layers; // one per layer of the scene; null in a child scene
    CUDA_DEVICE_CONTEXT device;
    void *colorResource; // cudaGraphicsResource_t of the OpenGL colour source, or null
    void *depthResource;
    // Device buffers of one frame: colour at output size, converted depth and reduced output at
    // render size (reduced only when the render scale is not 1), changed-pixel masks at output
    // and at render size.
    uint32_t *frameColor;
    float *frameDepth;
    uint32_t *reducedOutput;
    uint32_t *changedPixels;
    uint32_t *changedPixelsScaled;
    int32_t renderWidth, renderHeight;
    // The input images of the previous frame and the size they were taken at.
    int32_t previousInputWidth, previousInputHeight;
    uint32_t *previousInputColor;
    float *previousInputDepth;
    // Device array of clipPlaneArrayCount planes behind device.clipPlanes.
    int32_t clipPlaneArrayCount;
};

inline CudaSceneContext *sceneCudaContext(RenderScene *scene)
{
    return scene ? static_cast<CudaSceneContext *>(scene->cuda) : nullptr;
}

// The device record of a layer, from the layer owner's context; null without one.
inline LAYER_DATA_CUDA *sceneCudaLayer(RenderScene *scene, int layer)
{
    if (!scene)
        return nullptr;
    RenderScene *owner = layerOwner(scene);
    CudaSceneContext *c = sceneCudaContext(owner);
    if (!c || !c->layers || layer < 0 || layer >= owner->layerCount)
        return nullptr;
    return &c->layers[layer];
}

// Refreshes the scene's device block for a launch on the layer: the scene's settings, the
// layer's device record, the mask flags, the clip planes in the layer's voxels and the level
// steps. 0, or 3 when the clip-plane array cannot be allocated, 2 without a context or layer.
// The launchers of frames, traces, picks and nearest-voxel searches call it.
EngineStatus sceneUploadFrameParamsCuda(RenderScene *scene, int layer);

// Registers OpenGL object name of GlResourceKind kind with the read-only flag into *resource (a
// cudaGraphicsResource_t). Name 0 registers nothing and succeeds; 6 for another kind, 1 when the
// registration fails.
EngineStatus glResourceRegisterCuda(void **resource, unsigned name, int kind);
