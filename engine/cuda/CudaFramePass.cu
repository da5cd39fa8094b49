// The render pass of a frame on a CUDA device and free-ray tracing: the frame record, the launch
// of the ray-casting kernels under the GPU lock, and the scale-up of a reduced render.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaFrameBodies.h"
#include "engine/cuda/CudaFrameDevice.h"
#include "engine/cuda/CudaFramePass.h"
#include "engine/cuda/CudaFrameScene.h"
#include "engine/cuda/CudaRayKernels.h"
#include "engine/cuda/CudaSampler.h"
#include "engine/cuda/CudaSceneContext.h"

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdlib>

namespace {

__global__ void traceRaysKernel(TraceRaysArgs a, DeviceVolumeSampler sampler)
{
    traceRay(a, sampler, int(blockIdx.x * blockDim.x + threadIdx.x));
}

// A pass in a frame prepared on the host (layers on several devices): the output as the earlier
// passes left it is the pass's input colour, the host masks select its pixels, and the result
// goes back into the output, so passes stack in layer order.
EngineStatus prepareHostFramePass(RenderScene *scene, CudaSceneContext *c)
{
    const int W = scene->outputWidth, H = scene->outputHeight;
    const bool scaled = frameScaled(scene);
    c->renderWidth = scaled ? scene->scaleResampling.reducedWidth : W;
    c->renderHeight = scaled ? scene->scaleResampling.reducedHeight : H;
    const int64_t renderPixels = int64_t(c->renderWidth) * c->renderHeight;
    c->frameColor = deviceBlock<uint32_t>(int64_t(W) * H);
    if (!c->frameColor || copyOutputRows(scene, c->frameColor, true) != cudaSuccess)
        return EngineOutOfMemory;
    if (scaled && !(c->reducedOutput = deviceBlock<uint32_t>(renderPixels)))
        return EngineOutOfMemory;
    const uint32_t *hostMask = scaled ? scene->changedPixelsScaled : scene->changedPixels;
    if (hostMask) {
        uint32_t *&mask = scaled ? c->changedPixelsScaled : c->changedPixels;
        const int64_t words = maskWordCount(renderPixels);
        mask = deviceBlock<uint32_t>(words);
        if (!mask || cudaMemcpy(mask, hostMask, size_t(words) * 4, cudaMemcpyHostToDevice) != cudaSuccess)
            return EngineOutOfMemory;
    }
    if ((scene->options & OptionBitInputImages) && scene->inputDepth && scene->inputColor) {
        AcquiredInput colour, depth;
        const bool ok = sceneAcquireInputCuda(scene, nullptr, 0, scene->inputColor, 4, &colour) &&
                        sceneAcquireInputCuda(scene, nullptr, 0, scene->inputDepth, 4, &depth);
        if (ok)
            c->frameDepth = sceneResizeDepthCuda(scene, c->renderWidth, c->renderHeight,
                                                 static_cast<const uint32_t *>(colour.pixels),
                                                 static_cast<const float *>(depth.pixels));
        cudaDeviceSynchronize();
        sceneReleaseInputCuda(&colour, false);
        sceneReleaseInputCuda(&depth, false);
        if (!c->frameDepth)
            return EngineOutOfMemory;
    }
    return EngineOk;
}

} // namespace

EngineStatus sceneBuildFrameDataCuda(RenderScene *scene, int layerArg, RayCastFrameDataCuda *rec)
{
    FrameRecordInput in;
    EngineStatus status = frameRecordInputFromScene(scene, layerArg, &in);
    if (status == EngineOk)
        status = frameRecordBuild(in, rec);
    if (status != EngineOk)
        return status;
    rec->passLayer = layerArg;
    CudaSceneContext *c = sceneCudaContext(scene);
    const bool scaled = frameScaled(scene);
    rec->colorTarget = scaled ? c->reducedOutput : c->frameColor;
    rec->depthBuffer = c->frameDepth;
    rec->depthRowLength = c->frameDepth ? c->renderWidth : 0;
    rec->changedPixels = scaled ? c->changedPixelsScaled : c->changedPixels;
    if (in.curved) {
        double curveScale = 0;
        const int layer = layerArg > 0 ? layerArg : 0;
        float *samples = sceneSampleCurve(scene, layer, rec->firstPixelX, rec->pixelStepX, c->renderWidth, &curveScale);
        const int64_t floats = int64_t(c->renderWidth) * 9;
        rec->curveSamples = samples ? deviceBlock<float>(floats) : nullptr;
        if (rec->curveSamples &&
            cudaMemcpy(rec->curveSamples, samples, size_t(floats) * 4, cudaMemcpyHostToDevice) != cudaSuccess)
            release(rec->curveSamples);
        std::free(samples);
        if (!rec->curveSamples)
            return EngineOutOfMemory;
        rec->curveScale = float(curveScale);
        rec->curveDepth = (scene->options & OptionBitPlane) ? 0.0f : scene->curveDepth;
    }
    return EngineOk;
}

EngineStatus sceneRenderLayerCuda(RenderScene *scene, int layerArg, const int *rect)
{
    CudaSceneContext *c = sceneCudaContext(scene);
    const int layer = layerArg > 0 ? layerArg : 0;
    const LAYER_DATA_CUDA *data = sceneCudaLayer(scene, layer);
    if (!c || !data || data->ordinal < 0 || !scene->outputImage)
        return EngineNothingToDo;
    if (cudaSetDevice(data->ordinal) != cudaSuccess)
        return EngineCudaFailure;
    const bool hostFrame = !c->frameColor;
    if (hostFrame) {
        const EngineStatus status = prepareHostFramePass(scene, c);
        if (status != EngineOk) {
            sceneFreeFrameBuffersCuda(scene);
            return status;
        }
    }
    const bool scaled = frameScaled(scene);
    int area[4];
    passRenderRectangle(rect, scene->outputWidth, scene->outputHeight, scaled ? &scene->scaleResampling : nullptr,
                        c->renderWidth, c->renderHeight, area);
    const int layerCount = layerOwner(scene)->layerCount;
    const CudaPassPlan plan = passPlanBuild(scene->renderMode, layerArg, layerCount, data->device.octreeArea != nullptr,
                                            c->renderWidth, area);
    EngineStatus status = EngineOk;
    if (cudaDeviceSynchronize() != cudaSuccess)
        status = EngineCudaFailure;
    RayCastFrameDataCuda rec{};
    RayPixelRange *ranges = nullptr;
    RayLayerTextures textures{};
    bool bound = false;
    // The lock keeps the passes and slices of several scenes apart on the device.
    gpuLockEnter();
    if (status == EngineOk) {
        bound = bindLayerTexturesCuda(scene, layerArg, &textures) != 0;
        if (!bound)
            status = EngineCudaFailure;
    }
    if (status == EngineOk)
        status = sceneBuildFrameDataCuda(scene, layerArg, &rec);
    if (status == EngineOk && scaled &&
        cudaMemset(c->reducedOutput, 0, size_t(c->renderWidth) * size_t(c->renderHeight) * 4) != cudaSuccess)
        status = EngineCudaFailure;
    if (status == EngineOk)
        status = sceneUploadFrameParamsCuda(scene, layer);
    if (status == EngineOk && plan.pixelRanges) {
        ranges = deviceBlock<RayPixelRange>(int64_t(c->renderWidth) * c->renderHeight * plan.rangeLayers);
        if (!ranges)
            status = EngineOutOfMemory;
    }
    if (status == EngineOk) {
        RayKernelParams params;
        fillKernelParams(scene, rec, plan, layerArg, c->device, ranges, &params);
        const RayPassPlan launch{layerArg, plan.launch.block.x, plan.launch.block.y};
        status = castRayPassCuda(params, textures, launch);
    }
    if (status == EngineOk && cudaGetLastError() != cudaSuccess)
        status = EngineCudaFailure;
    if (status == EngineOk && scaled)
        status = sceneResampleImageCuda(scene, c->reducedOutput, c->frameColor);
    if (status == EngineOk && cudaDeviceSynchronize() != cudaSuccess)
        status = EngineCudaFailure;
    if (bound)
        unbindLayerTexturesCuda(scene, layerArg, &textures);
    gpuLockLeave();
    release(rec.curveSamples);
    release(ranges);
    if (hostFrame) {
        if (status == EngineOk && copyOutputRows(scene, c->frameColor, false) != cudaSuccess)
            status = EngineCudaFailure;
        sceneFreeFrameBuffersCuda(scene);
    }
    return status;
}

EngineStatus sceneTraceRaysCuda(RenderScene *scene, int layer, int stepCount, const float *starts, const float *steps,
                                uint32_t *colorsOut, int count)
{
    const LAYER_DATA_CUDA *data = sceneCudaLayer(scene, layer);
    const Volume *v = sceneGetLayerVolume(scene, layer);
    if (!data || !v || data->ordinal < 0 || !data->device.level0Tables || !starts || !steps || !colorsOut)
        return EngineInvalidArgument;
    if (count <= 0)
        return EngineOk;
    if (cudaSetDevice(data->ordinal) != cudaSuccess)
        return EngineCudaFailure;
    float *deviceStarts = deviceBlock<float>(int64_t(count) * 3), *deviceSteps = deviceBlock<float>(int64_t(count) * 3);
    uint32_t *deviceOut = deviceBlock<uint32_t>(count);
    EngineStatus status = EngineOk;
    if (!deviceStarts || !deviceSteps || !deviceOut)
        status = EngineOutOfMemory;
    else if (cudaMemcpy(deviceStarts, starts, size_t(count) * 12, cudaMemcpyHostToDevice) != cudaSuccess ||
             cudaMemcpy(deviceSteps, steps, size_t(count) * 12, cudaMemcpyHostToDevice) != cudaSuccess)
        status = EngineCudaFailure;
    if (status == EngineOk)
        status = sceneUploadFrameParamsCuda(scene, layer);
    if (status == EngineOk) {
        gpuLockEnter();
        RayLayerTextures textures{};
        if (!bindLayerTexturesCuda(scene, layer, &textures)) {
            status = EngineCudaFailure;
        } else {
            // Mask 0's block on the device: its columns' addresses, never read on the host.
            const char *tables = reinterpret_cast<const char *>(data->device.level0Tables);
            const float *opacity = reinterpret_cast<const float *>(tables + offsetof(CudaMaskTableBlock, opacity));
            const float *ambient = reinterpret_cast<const float *>(tables + offsetof(CudaMaskTableBlock, ambient));
            const float *diffuse = reinterpret_cast<const float *>(tables + offsetof(CudaMaskTableBlock, diffuse));
            const MaskLayer *m = sceneLayer(scene, layer)->masks[0];
            const RenderScene *owner = layerOwner(scene);
            // The specular component takes a light the free rays do not have.
            const TraceRaysArgs a{deviceStarts, deviceSteps, deviceOut, count, stepCount, v->countX, v->countY,
                                  v->countZ, opacity, {ambient, diffuse}, 3,
                                  m->flags & (MaskFlagAmbient | MaskFlagDiffuse), float(owner->opacityThreshold),
                                  float(owner->opacitySaturation)};
            const DeviceVolumeSampler sampler{textures.objects[0], false};
            traceRaysKernel<<<(count - 1) / 256 + 1, 256>>>(a, sampler);
            if (cudaGetLastError() != cudaSuccess ||
                cudaMemcpy(colorsOut, deviceOut, size_t(count) * 4, cudaMemcpyDeviceToHost) != cudaSuccess)
                status = EngineCudaFailure;
            unbindLayerTexturesCuda(scene, layer, &textures);
        }
        gpuLockLeave();
    }
    cudaFree(deviceStarts);
    cudaFree(deviceSteps);
    cudaFree(deviceOut);
    return status;
}
