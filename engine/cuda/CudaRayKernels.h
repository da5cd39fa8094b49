#pragma once

// The ray-casting kernels' inputs and the entry that launches them for one render pass. The frame
// renderer fills a RayKernelParams from its frame record and the scene's device tables, binds the
// layers' volumes to texture objects, launches, and unbinds:
//
//   RayLayerTextures textures;
//   if (!bindLayerTexturesCuda(scene, layer, &textures)) ... answer 1
//   status = castRayPassCuda(params, textures, plan);
//   unbindLayerTexturesCuda(scene, layer, &textures);
//
// Everything here is plain data, so host tests fill the same records and run the kernel bodies
// (CudaRayKernelBodies.h) over an emulated grid.

#include "engine/VolumeEngine.h"

#include <cstdint>

struct RenderScene;

// Layers one launch composites along a ray.
constexpr int RayMaxLayers = 4;
constexpr int RayMaxMasks = 32;
// Entries of a per-value table: stored value v is entry v + 1.
constexpr int64_t RayTableEntries = 65538;
// One mask's table block, in 32-bit words: the parameters word, the cumulative opacity, then the
// cumulative opacity-weighted ambient, diffuse and specular colours (three floats an entry). The
// blocks of a table array follow one another without gaps.
constexpr int64_t RayTableOpacity = 1;
constexpr int64_t RayTableAmbient = RayTableOpacity + RayTableEntries;
constexpr int64_t RayTableDiffuse = RayTableAmbient + 3 * RayTableEntries;
constexpr int64_t RayTableSpecular = RayTableDiffuse + 3 * RayTableEntries;
constexpr int64_t RayTableBlockWords = RayTableSpecular + 3 * RayTableEntries;

// What the kernels read of one layer. Layer 0 is the pass layer; the others are the fused layers.
struct RayLayerData {
    float matrix[16];        // row-major: voxel indices of layer 0 to those of this layer
    float size[3];           // sample counts per axis
    float halfStep[3];       // 0.5 / size: half a voxel in texture coordinates
    const float *level0Tables; // maskCount blocks of RayTableBlockWords (parameters word first)
    const float *levelTables;  // the same for the tables corrected for the sampling level
    const uint8_t *octreeArea; // packed octree image, then one node array per mask; null: none
    int32_t octreeNodeCount;   // 16-bit entries of each mask's node array
    const uint32_t *bitmaps;   // mask b's removed-voxel bits at word b x bitmapWords
    int64_t bitmapWords;
    uint32_t bitmapSet;        // bit b: mask b has a bit map
    float light[3];            // in this layer's voxel coordinates
    int32_t maskCount;
    uint32_t ambientSet, litSet, gradientSet, hiddenSet;
};

// One pixel's sampling range per fused layer, written by the pre-pass: entry pixel x N + layer.
struct RayPixelRange {
    uint16_t firstStep;
    uint16_t lastStep;
    uint32_t maskSet; // bit b: mask b has something to show along the ray
};

// Everything one launch reads, passed to each kernel by value.
struct RayKernelParams {
    // The render target and the launch's inclusive pixel rectangle, in render pixels.
    int32_t renderWidth, rowBytes;
    int32_t x0, y0, x1, y1;
    uint8_t *colour;              // premultiplied BGRA pixels, rowBytes a row; composited over
    const float *depth;           // eye depth per render pixel, or null
    int32_t depthRowLength;
    const uint32_t *changedPixels; // bit y x renderWidth + x; null: every pixel
    // Rays: eye space to layer 0's voxel indices.
    float voxelMatrix[16];        // row-major; unused in curved mode
    float relativeVoxelSize[3];   // spacing per axis / the volume's smallest spacing
    float pixelStep[2];
    float firstPixel[2];          // centre of render pixel 0 on the near plane
    float nearDistance;
    int32_t projectionType;       // ProjectionOrthographic or ProjectionPerspective
    const float *curve;           // curved mode: nine floats a column (position, tangent, normal)
    float curveScale, curveDepth;
    float nearLimit, farLimit;    // slab limits along the view direction
    const float *clipPlanes;      // in layer 0's voxel indices: normal x, y, z, distance
    int32_t clipCount;
    uint32_t options;             // scene option bits and the masks' flags
    float threshold, saturation, shadingCoefficient;
    int32_t levelSteps;           // sub-steps of mode 1004
    float levelStepSize;          // 1 / levelSteps
    int32_t lightType;
    int32_t renderMode;
    RayPixelRange *pixelRanges;   // null: no pre-pass
    int32_t layerCount;           // layers filled in below (1 to 4)
    RayLayerData layers[RayMaxLayers];
};

// Which kernels a pass runs and their blocks.
struct RayPassPlan {
    int layerArgument; // >= 0: one layer; < 0: a fused pass over min(layerCount, 4) layers
    int blockWidth, blockHeight;
};

// Texture objects over the layers' volume arrays (normalised coordinates and reads, trilinear,
// border 0), one per fused layer.
struct RayLayerTextures {
    unsigned long long objects[RayMaxLayers]; // cudaTextureObject_t
    int count;
};

// layer >= 0 binds that layer's volume as texture 0; layer < 0 the first min(layer count, 4)
// layers' volumes. 1 when bound; 0 when a layer has no volume on a device or a texture cannot be
// made, with nothing left bound.
int bindLayerTexturesCuda(RenderScene *scene, int layer, RayLayerTextures *textures);
void unbindLayerTexturesCuda(RenderScene *scene, int layer, RayLayerTextures *textures);

// Launches one pass on the current device: the pre-pass when params.pixelRanges is set, then the
// casting kernel of the render mode's family (shaded for 1001 and 1004, unshaded otherwise) for
// one layer, two fused layers or n of them, waiting for the device after each. 0, or 1 when a
// launch or the wait fails; 6 for parameters no kernel takes.
EngineStatus castRayPassCuda(const RayKernelParams &params, const RayLayerTextures &textures,
                             const RayPassPlan &plan);
