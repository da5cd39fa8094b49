#pragma once

// The ray-casting kernels' parameters of one frame pass, from the pass's frame record and plan
// and the scene's device records. Plain C++: the host tests check what a pass hands the kernels.

#include "engine/cuda/CudaFrame.h"
#include "engine/cuda/CudaRayKernels.h"
#include "engine/cuda/CudaSceneContext.h"

inline void fillLayer(RayLayerData &out, const LAYER_DATA_CUDA &l, bool passLayer)
{
    for (int i = 0; i < 16; ++i)
        out.matrix[i] = passLayer ? float(i % 5 == 0) : l.voxelMatrix[i];
    const CudaLayerContext &d = l.device;
    for (int k = 0; k < 3; ++k) {
        out.size[k] = d.volumeSize[k];
        out.halfStep[k] = d.halfStep[k];
    }
    out.level0Tables = reinterpret_cast<const float *>(d.level0Tables);
    out.levelTables = reinterpret_cast<const float *>(d.levelTables);
    out.octreeArea = d.octreeArea;
    out.octreeNodeCount = d.octreeNodeCount;
    out.bitmaps = d.bitmaps;
    out.bitmapWords = d.bitmapWords;
    out.bitmapSet = d.bitmapSet;
    out.maskCount = d.maskCount;
    out.ambientSet = d.ambientSet;
    out.litSet = d.litSet;
    out.gradientSet = d.gradientSet;
    out.hiddenSet = d.hiddenSet;
}

// The kernels' parameters of one pass from the frame record, the plan and the scene's device
// records. A single-layer pass casts in its own layer's voxels, where the record's light already
// is; a fused pass maps the light into each layer.
inline void fillKernelParams(RenderScene *scene, const RayCastFrameDataCuda &rec, const CudaPassPlan &plan, int passLayer,
                      const CUDA_DEVICE_CONTEXT &device, RayPixelRange *ranges, RayKernelParams *p)
{
    *p = RayKernelParams{};
    p->renderWidth = plan.info.width;
    p->rowBytes = plan.info.rowBytes;
    p->x0 = plan.info.x0;
    p->y0 = plan.info.y0;
    p->x1 = plan.info.x1;
    p->y1 = plan.info.y1;
    p->colour = reinterpret_cast<uint8_t *>(rec.colorTarget);
    p->depth = rec.depthBuffer;
    p->depthRowLength = rec.depthRowLength;
    p->changedPixels = rec.changedPixels;
    for (int i = 0; i < 16; ++i)
        p->voxelMatrix[i] = rec.voxelMatrix[i];
    for (int k = 0; k < 3; ++k)
        p->relativeVoxelSize[k] = rec.voxelSize[k];
    p->pixelStep[0] = rec.pixelStepX;
    p->pixelStep[1] = rec.pixelStepY;
    p->firstPixel[0] = rec.firstPixelX;
    p->firstPixel[1] = rec.firstPixelY;
    p->nearDistance = rec.nearDistance;
    p->projectionType = rec.projectionType;
    p->curve = rec.curveSamples;
    p->curveScale = rec.curveScale;
    p->curveDepth = rec.curveDepth;
    p->nearLimit = rec.nearLimit;
    p->farLimit = rec.farLimit;
    p->clipPlanes = device.clipPlanes;
    p->clipCount = device.clipPlaneCount;
    p->options = device.optionBits;
    p->threshold = device.opacityThreshold;
    p->saturation = device.saturation;
    p->shadingCoefficient = device.shadingCoefficient;
    p->levelSteps = device.levelSteps;
    p->levelStepSize = device.levelStepSize;
    p->lightType = scene->lightType;
    p->renderMode = scene->renderMode;
    p->pixelRanges = ranges;
    p->layerCount = plan.layers;
    for (int i = 0; i < plan.layers; ++i) {
        const int layer = passLayer >= 0 ? passLayer : i;
        const LAYER_DATA_CUDA *l = sceneCudaLayer(scene, layer);
        fillLayer(p->layers[i], *l, passLayer >= 0);
        if (passLayer >= 0) {
            const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
            lightToLayer(identity, rec.light, scene->lightType, p->layers[i].light);
        } else {
            lightToLayer(l->voxelMatrix, rec.light, scene->lightType, p->layers[i].light);
        }
    }
}
