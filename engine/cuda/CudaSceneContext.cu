// A scene's device side: its context record, the layer tables kept in step with the host masks
// (the bookkeeping lives in CudaTables.h), the OpenGL sources, and the kernels that work on a
// layer's tables: the octree leaf refill, the bit-map box update and the nearest-voxel scan.
// The helpers that register or drop one OpenGL source alone, and the table-block helpers that
// nothing calls, are not built.

#include "engine/EngineCuda.h"
#include "engine/RayCastFrame.h"
#include "engine/cuda/CudaSampler.h"
#include "engine/cuda/CudaSceneContext.h"
#include "engine/cuda/CudaTables.h"
#include "engine/cuda/CudaVolume.h"

#include <GL/gl.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <cstdlib>
#include <cstring>

namespace {

// The tables' memory on the device current on the calling thread.
struct RuntimeMemory final : DeviceMemory {
    void *alloc(int64_t bytes) override
    {
        void *block = nullptr;
        if (bytes <= 0 || cudaMalloc(&block, size_t(bytes)) != cudaSuccess)
            return nullptr;
        return block;
    }
    void release(void *block) override { cudaFree(block); }
    bool copy(void *target, const void *source, int64_t bytes, DeviceCopyKind kind) override
    {
        const cudaMemcpyKind k = kind == DeviceCopyHostToDevice   ? cudaMemcpyHostToDevice
                                 : kind == DeviceCopyDeviceToHost ? cudaMemcpyDeviceToHost
                                                                  : cudaMemcpyDeviceToDevice;
        return cudaMemcpy(target, source, size_t(bytes), k) == cudaSuccess;
    }
    bool synchronize() override { return cudaDeviceSynchronize() == cudaSuccess; }
};

// The OpenGL targets the image registrations name.
constexpr GLenum GlRenderbufferTarget = 0x8D41, GlTexture2DTarget = 0x0DE1;

dim3 toDim3(const LaunchDim &d) { return dim3(unsigned(d.x), unsigned(d.y), unsigned(d.z)); }

// The layer's record and its host layer, or null when the scene has no context or layer array.
struct LayerRefs {
    LAYER_DATA_CUDA *record;
    SceneLayer *layer;
};

LayerRefs layerRefs(RenderScene *scene, int layer)
{
    LAYER_DATA_CUDA *r = sceneCudaLayer(scene, layer);
    SceneLayer *l = r ? sceneLayer(scene, layer) : nullptr;
    return LayerRefs{l ? r : nullptr, l};
}

bool slotValid(const LayerRefs &refs, int slot) { return slot >= 0 && slot < refs.layer->maskCount; }

void freeLayerTables(LAYER_DATA_CUDA &r)
{
    if (r.ordinal < 0)
        return;
    RuntimeMemory memory;
    cudaSetDevice(r.ordinal);
    layerFreeDeviceTables(memory, r);
}

template <class T> void freeDevice(T *&block)
{
    if (block)
        cudaFree(const_cast<void *>(static_cast<const void *>(block)));
    block = nullptr;
}

void unregister(void *&resource)
{
    if (resource)
        cudaGraphicsUnregisterResource(static_cast<cudaGraphicsResource_t>(resource));
    resource = nullptr;
}

__global__ void fillOctreeNodeKernel(FillOctreeArgs args, DeviceVolumeSampler volume)
{
    fillOctreeLeafColumn(args, volume, int(blockIdx.x * blockDim.x + threadIdx.x),
                         int(blockIdx.y * blockDim.y + threadIdx.y));
}

__global__ void updateBitmapBoxKernel(BitmapBoxArgs args)
{
    updateBitmapBoxWord(args, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y),
                        int(blockIdx.z * blockDim.z + threadIdx.z));
}

__global__ void nearestVisibleVoxelKernel(NearestVoxelArgs args, DeviceVolumeSampler volume)
{
    nearestVisibleVoxelPair(args, volume, int(blockIdx.x * blockDim.x + threadIdx.x));
}

// A raw-value texture over the volume's array (point sampling, voxel coordinates, clamped).
bool volumeElementTexture(const Volume *v, cudaTextureObject_t *texture)
{
    *texture = 0;
    return v && v->cudaVolume && makeVolumeTexture(v->cudaVolume->array, VolumeTextureElement, texture) == cudaSuccess;
}

} // namespace

// ---- the context -------------------------------------------------------------------------------

EngineStatus sceneCreateCudaContext(RenderScene *scene)
{
    if (!scene)
        return EngineInvalidArgument;
    sceneFreeCudaContext(scene);
    scene->cuda = nullptr;
    CudaSceneContext *c = static_cast<CudaSceneContext *>(std::calloc(1, sizeof(CudaSceneContext)));
    if (!c)
        return EngineOutOfMemory;
    if (!scene->parent && scene->layerCount > 0) {
        c->layers = static_cast<LAYER_DATA_CUDA *>(std::calloc(size_t(scene->layerCount), sizeof(LAYER_DATA_CUDA)));
        if (!c->layers) {
            std::free(c);
            return EngineOutOfMemory;
        }
        for (int l = 0; l < scene->layerCount; ++l)
            c->layers[l].ordinal = -1;
    }
    scene->cuda = c;
    return EngineOk;
}

void sceneFreeCudaContext(RenderScene *scene)
{
    CudaSceneContext *c = sceneCudaContext(scene);
    if (!c)
        return;
    unregister(c->depthResource);
    unregister(c->colorResource);
    freeDevice(c->frameColor);
    freeDevice(c->frameDepth);
    freeDevice(c->reducedOutput);
    freeDevice(c->changedPixels);
    freeDevice(c->changedPixelsScaled);
    freeDevice(c->previousInputColor);
    freeDevice(c->previousInputDepth);
    const float *planes = c->device.clipPlanes;
    freeDevice(planes);
    if (!scene->parent && c->layers) {
        for (int l = 0; l < scene->layerCount; ++l) {
            freeLayerTables(c->layers[l]);
            c->layers[l].ordinal = -1;
        }
        std::free(c->layers);
    }
    std::free(c);
    scene->cuda = nullptr;
}

EngineStatus sceneBindLayerCudaDevice(RenderScene *scene, int layer, int ordinal)
{
    if (!scene || scene->parent)
        return EngineOk;
    LAYER_DATA_CUDA *r = sceneCudaLayer(scene, layer);
    if (!r || r->ordinal == ordinal)
        return EngineOk;
    std::memset(r->voxelMatrix, 0, sizeof r->voxelMatrix);
    for (int i = 0; i < 4; ++i)
        r->voxelMatrix[5 * i] = 1.0f;
    r->ordinal = ordinal;
    cudaSetDevice(ordinal);
    return EngineOk;
}

void sceneReleaseLayerCuda(RenderScene *scene, int layer)
{
    if (!scene || scene->parent)
        return;
    LAYER_DATA_CUDA *r = sceneCudaLayer(scene, layer);
    if (!r || r->ordinal < 0)
        return;
    freeLayerTables(*r);
    r->ordinal = -1;
}

EngineStatus sceneUploadLayerMatrixCuda(RenderScene *scene, int layer)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record)
        return EngineNothingToDo;
    Matrix4x4d mine, first, m;
    if (sceneGetLayerVoxelMatrix(scene, layer, &mine) != EngineOk || sceneGetLayerVoxelMatrix(scene, 0, &first) != EngineOk)
        return EngineInvalidArgument;
    if (matrixInvert(&mine) != 0)
        return EngineSingularMatrix;
    matrixMultiply(&m, &mine, &first);
    for (int i = 0; i < 16; ++i)
        refs.record->voxelMatrix[i] = float(m.data()[i]);
    CudaLayerContext &d = refs.record->device;
    if (const Volume *v = refs.layer->volume) {
        const int n[3] = {v->countX, v->countY, v->countZ};
        for (int a = 0; a < 3; ++a) {
            d.volumeSize[a] = float(n[a]);
            d.halfStep[a] = 0.5f / float(n[a]);
        }
    }
    d.maskCount = refs.layer->maskCount;
    return EngineOk;
}

// ---- masks -------------------------------------------------------------------------------------

EngineStatus sceneUploadLayerMasksCuda(RenderScene *scene, int layer)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record)
        return EngineNothingToDo;
    cudaSetDevice(refs.record->ordinal);
    RuntimeMemory memory;
    return layerUploadAllMasks(memory, *refs.record, *refs.layer);
}

EngineStatus sceneUploadNewMasksCuda(RenderScene *scene, int layer, int, int)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record)
        return EngineNothingToDo;
    RuntimeMemory memory;
    return layerUploadNewMasks(memory, *refs.record, *refs.layer);
}

EngineStatus sceneRemoveMasksCuda(RenderScene *scene, int layer, const int *slotMap, int count)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record)
        return EngineNothingToDo;
    if (!slotMap || count != refs.layer->maskCount)
        return EngineInvalidArgument;
    RuntimeMemory memory;
    return layerRemoveMasks(memory, *refs.record, *refs.layer, slotMap);
}

EngineStatus sceneUploadMaskTablesCuda(RenderScene *scene, int layer, int slot)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record)
        return EngineNothingToDo;
    if (!slotValid(refs, slot))
        return EngineInvalidArgument;
    cudaSetDevice(refs.record->ordinal);
    RuntimeMemory memory;
    return layerUploadMaskTables(memory, *refs.record, *refs.layer->masks[slot], slot);
}

EngineStatus sceneUploadMaskParamsCuda(RenderScene *scene, int layer, int slot)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record)
        return EngineNothingToDo;
    if (!slotValid(refs, slot))
        return EngineInvalidArgument;
    cudaSetDevice(refs.record->ordinal);
    RuntimeMemory memory;
    return layerUploadMaskParams(memory, *refs.record, *refs.layer->masks[slot], slot);
}

EngineStatus sceneUploadMaskBitmapCuda(RenderScene *scene, int layer, int slot)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record)
        return EngineNothingToDo;
    RuntimeMemory memory;
    return layerUploadMaskBitmap(memory, *refs.record, *refs.layer, slot);
}

EngineStatus maskUpdateBitmapBoxCuda(RenderScene *scene, int layer, int slot, const VoxelBox *box,
                                     const uint32_t *boxBits, int op)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record)
        return EngineNothingToDo;
    if (!slotValid(refs, slot) || !box || !boxBits)
        return EngineInvalidArgument;
    LAYER_DATA_CUDA &r = *refs.record;
    const MaskLayer *mask = refs.layer->masks[slot];
    if (!r.device.bitmaps || !mask->bitmap || !(r.device.bitmapSet & (1u << slot)))
        return sceneUploadMaskBitmapCuda(scene, layer, slot);
    BitmapBoxArgs args;
    if (!bitmapBoxArgs(refs.layer->volume, *box, boxBits, op, &args))
        return EngineOk;
    const int64_t boxVoxels = int64_t(args.boxWidth) * (box->y1 - box->y0 + 1) * (box->z1 - box->z0 + 1);
    const size_t bytes = size_t((boxVoxels - 1) / 32 + 1) * 4;
    void *deviceBits = nullptr;
    if (cudaMalloc(&deviceBits, bytes) != cudaSuccess)
        return EngineOutOfMemory;
    EngineStatus status = EngineOk;
    if (cudaMemcpy(deviceBits, boxBits, bytes, cudaMemcpyHostToDevice) != cudaSuccess) {
        status = EngineCudaFailure;
    } else {
        args.bitmap = r.device.bitmaps + int64_t(slot) * r.device.bitmapWords;
        args.boxBits = static_cast<const uint32_t *>(deviceBits);
        const LaunchPlan plan = bitmapBoxLaunchPlan(args);
        updateBitmapBoxKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(args);
        if (cudaDeviceSynchronize() != cudaSuccess)
            status = EngineCudaFailure;
    }
    cudaFree(deviceBits);
    return status;
}

// ---- octrees -----------------------------------------------------------------------------------

EngineStatus octreeUploadVisibilityCuda(RenderScene *scene, int layer, int slot, const uint32_t *prefix)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record || !refs.layer->volume)
        return EngineNothingToDo;
    RuntimeMemory memory;
    return layerUploadOctreeVisibility(memory, *refs.record, *refs.layer, slot, prefix);
}

EngineStatus octreeFillNodesCuda(RenderScene *scene, int layer, int slot, const int *leafBox)
{
    LayerRefs refs = layerRefs(scene, layer);
    if (!refs.record || !refs.layer->volume || !refs.layer->volume->cudaVolume)
        return EngineNothingToDo;
    if (!slotValid(refs, slot) || !leafBox || !refs.layer->masks[slot]->octree)
        return EngineInvalidArgument;
    const Volume *v = refs.layer->volume;
    MinMaxOctree *o = refs.layer->masks[slot]->octree;
    cudaSetDevice(v->cudaVolume->ordinal);
    cudaTextureObject_t texture;
    if (!volumeElementTexture(v, &texture))
        return EngineCudaFailure;
    const LAYER_DATA_CUDA &r = *refs.record;
    const int32_t *g = o->gridSizes[0];
    FillOctreeArgs args{v->countX, v->countY, v->countZ, g[0], g[1], g[2], leafBox[0], leafBox[1], leafBox[2],
                        leafBox[3], leafBox[4], leafBox[5], nullptr, nullptr, o->border};
    if (r.device.bitmaps && (r.device.bitmapSet & (1u << slot)))
        args.bitmap = r.device.bitmaps + int64_t(slot) * r.device.bitmapWords;
    const size_t bytes = size_t(g[0]) * size_t(g[1]) * size_t(g[2]) * 4;
    EngineStatus status = EngineOk;
    if (cudaMalloc(&args.nodes, bytes) != cudaSuccess) {
        args.nodes = nullptr;
        status = EngineOutOfMemory;
    } else if (cudaMemcpy(args.nodes, o->levelNodes[0], bytes, cudaMemcpyHostToDevice) != cudaSuccess) {
        status = EngineCudaFailure;
    } else {
        const LaunchPlan plan = fillOctreeLaunchPlan(args);
        fillOctreeNodeKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(args, DeviceVolumeSampler{texture, true});
        if (cudaMemcpy(o->levelNodes[0], args.nodes, bytes, cudaMemcpyDeviceToHost) != cudaSuccess)
            status = EngineCudaFailure;
    }
    if (args.nodes)
        cudaFree(args.nodes);
    cudaDestroyTextureObject(texture);
    return status;
}

EngineStatus sceneFindNearestVisibleVoxelsCuda(RenderScene *scene, int count,
                                               const OctreeLeafDistanceInfo *const *entries, const int *entryCounts,
                                               const float *points, int *nearestOut, float *distancesOut)
{
    LayerRefs refs = layerRefs(scene, 0);
    if (!refs.record || !refs.layer->volume || !refs.layer->volume->cudaVolume || refs.layer->maskCount == 0)
        return EngineNothingToDo;
    if (count < 0 || (count > 0 && (!entries || !entryCounts || !points || !distancesOut)))
        return EngineInvalidArgument;
    const Volume *v = refs.layer->volume;
    const MaskLayer *mask = refs.layer->masks[0];
    if (!mask->octree)
        return EngineNothingToDo;
    int64_t pairs = 0;
    for (int p = 0; p < count; ++p)
        pairs += entryCounts[p] > 0 ? entryCounts[p] : 0;
    if (pairs == 0) {
        for (int p = 0; p < count; ++p)
            distancesOut[p] = -1.0f;
        return EngineOk;
    }
    if (pairs > 0x7fffffff)
        return EngineOutOfMemory;
    cudaSetDevice(v->cudaVolume->ordinal);
    cudaTextureObject_t texture;
    if (!volumeElementTexture(v, &texture))
        return EngineCudaFailure;
    auto *hostEntries = static_cast<OctreeLeafDistanceInfo *>(std::malloc(size_t(pairs) * sizeof(OctreeLeafDistanceInfo)));
    auto *hostRecords = static_cast<LeafDistanceInfo *>(std::malloc(size_t(pairs) * sizeof(LeafDistanceInfo)));
    OctreeLeafDistanceInfo *deviceEntries = nullptr;
    LeafDistanceInfo *deviceRecords = nullptr;
    float *devicePoints = nullptr, *deviceOpacity = nullptr;
    EngineStatus status = EngineOk;
    if (!hostEntries || !hostRecords || cudaMalloc(&deviceEntries, size_t(pairs) * sizeof(OctreeLeafDistanceInfo)) != cudaSuccess ||
        cudaMalloc(&deviceRecords, size_t(pairs) * sizeof(LeafDistanceInfo)) != cudaSuccess ||
        cudaMalloc(&devicePoints, size_t(count) * 12) != cudaSuccess ||
        cudaMalloc(&deviceOpacity, size_t(TableEntries) * 4) != cudaSuccess)
        status = EngineOutOfMemory;
    if (status == EngineOk) {
        nearestVoxelGather(count, entries, entryCounts, hostEntries, hostRecords);
        if (cudaMemcpy(deviceEntries, hostEntries, size_t(pairs) * sizeof(OctreeLeafDistanceInfo), cudaMemcpyHostToDevice) != cudaSuccess ||
            cudaMemcpy(deviceRecords, hostRecords, size_t(pairs) * sizeof(LeafDistanceInfo), cudaMemcpyHostToDevice) != cudaSuccess ||
            cudaMemcpy(devicePoints, points, size_t(count) * 12, cudaMemcpyHostToDevice) != cudaSuccess ||
            cudaMemcpy(deviceOpacity, mask->opacity, size_t(TableEntries) * 4, cudaMemcpyHostToDevice) != cudaSuccess)
            status = EngineCudaFailure;
    }
    if (status == EngineOk)
        status = sceneUploadFrameParamsCuda(scene, 0);
    if (status == EngineOk) {
        const int32_t *g = mask->octree->gridSizes[0];
        const NearestVoxelArgs args{v->countX, v->countY, v->countZ, g[0], g[1], deviceEntries, deviceRecords, int(pairs),
                                    devicePoints, deviceOpacity, float(layerOwner(scene)->opacityThreshold)};
        nearestVisibleVoxelKernel<<<unsigned((pairs - 1) / 256 + 1), 256>>>(args, DeviceVolumeSampler{texture, true});
        if (cudaMemcpy(hostRecords, deviceRecords, size_t(pairs) * sizeof(LeafDistanceInfo), cudaMemcpyDeviceToHost) != cudaSuccess)
            status = EngineCudaFailure;
    }
    if (status == EngineOk)
        nearestVoxelReduce(hostRecords, pairs, count, nearestOut, distancesOut);
    cudaFree(deviceEntries);
    cudaFree(deviceRecords);
    cudaFree(devicePoints);
    cudaFree(deviceOpacity);
    std::free(hostEntries);
    std::free(hostRecords);
    cudaDestroyTextureObject(texture);
    return status;
}

// ---- launches ----------------------------------------------------------------------------------

EngineStatus sceneUploadFrameParamsCuda(RenderScene *scene, int layer)
{
    CudaSceneContext *c = sceneCudaContext(scene);
    LayerRefs refs = layerRefs(scene, layer);
    if (!c || !refs.record)
        return EngineNothingToDo;
    // A layer whose tables could not be laid out has nothing a kernel could read.
    if (refs.layer->maskCount > 0 && !layerTablesComplete(*refs.record, *refs.layer))
        return EngineOutOfMemory;
    CUDA_DEVICE_CONTEXT &d = c->device;
    const RenderScene *owner = layerOwner(scene);
    d.opacityThreshold = float(scene->opacityThreshold);
    d.saturation = float(scene->opacitySaturation);
    d.shadingCoefficient = float(scene->shadingCoefficient);
    d.lightType = scene->lightType;
    d.renderMode = scene->renderMode;
    d.optionBits = scene->options;
    d.layer = refs.record->device;
    for (int s = 0; s < refs.layer->maskCount; ++s)
        d.optionBits |= refs.layer->masks[s]->flags;
    if (c->clipPlaneArrayCount != scene->clipCount) {
        const float *planes = d.clipPlanes;
        freeDevice(planes);
        d.clipPlanes = nullptr;
        c->clipPlaneArrayCount = 0;
        if (scene->clipCount > 0) {
            float *fresh = nullptr;
            if (cudaMalloc(&fresh, size_t(scene->clipCount) * 16) != cudaSuccess)
                return EngineOutOfMemory;
            d.clipPlanes = fresh;
            c->clipPlaneArrayCount = scene->clipCount;
        }
    }
    d.clipPlaneCount = scene->clipCount;
    if (scene->clipCount > 0) {
        float *planes = sceneGetLayerClipPlanes(scene, layer);
        if (!planes)
            return EngineOutOfMemory;
        const bool ok = cudaMemcpy(const_cast<float *>(d.clipPlanes), planes, size_t(scene->clipCount) * 16,
                                   cudaMemcpyHostToDevice) == cudaSuccess;
        std::free(planes);
        if (!ok)
            return EngineCudaFailure;
    }
    d.levelSteps = 1 << owner->samplingLevel;
    d.levelStepSize = 1.0f / float(d.levelSteps);
    return EngineOk;
}

// ---- OpenGL sources ----------------------------------------------------------------------------

EngineStatus glResourceRegisterCuda(void **resource, unsigned name, int kind)
{
    *resource = nullptr;
    if (name == 0)
        return EngineOk;
    cudaGraphicsResource_t r = nullptr;
    cudaError_t e;
    switch (kind) {
    case GlBuffer: e = cudaGraphicsGLRegisterBuffer(&r, name, cudaGraphicsRegisterFlagsReadOnly); break;
    case GlRenderbuffer: e = cudaGraphicsGLRegisterImage(&r, name, GlRenderbufferTarget, cudaGraphicsRegisterFlagsReadOnly); break;
    case GlTexture2D: e = cudaGraphicsGLRegisterImage(&r, name, GlTexture2DTarget, cudaGraphicsRegisterFlagsReadOnly); break;
    default: return EngineInvalidArgument;
    }
    if (e != cudaSuccess)
        return EngineCudaFailure;
    *resource = r;
    return EngineOk;
}

EngineStatus sceneRegisterGlSourceCuda(RenderScene *scene, unsigned name, int kind, int depth)
{
    CudaSceneContext *c = sceneCudaContext(scene);
    if (!c)
        return EngineNothingToDo;
    void *&resource = depth ? c->depthResource : c->colorResource;
    unregister(resource);
    return glResourceRegisterCuda(&resource, name, kind);
}
