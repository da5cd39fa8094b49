// The frame buffers of frames on a CUDA device: the input colour and depth from OpenGL objects or
// host buffers, the converted depth, the changed-pixel masks, the scale-up of a reduced render
// and the copy of the new pixels back into the output image.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaFrameBodies.h"
#include "engine/cuda/CudaFrameDevice.h"
#include "engine/cuda/CudaFrameScene.h"
#include "engine/cuda/CudaSceneContext.h"

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdlib>

namespace {

dim3 toDim3(const LaunchDim &d) { return dim3(unsigned(d.x), unsigned(d.y), unsigned(d.z)); }

__global__ void depthBufferResizeKernel(DepthResizeArgs a)
{
    depthResizePixel(a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y));
}

__global__ void imageDifferenceKernel(ImageDifferenceArgs a)
{
    imageDifferenceWord(a, int64_t(blockIdx.x) * blockDim.x + threadIdx.x);
}

__global__ void resizeChangesMaskKernelBackward(ResampleTables t, const uint32_t *full, uint32_t *reduced)
{
    changedMaskToReducedWord(t, full, reduced, int64_t(blockIdx.x) * blockDim.x + threadIdx.x);
}

__global__ void resizeChangesMaskKernelForward(ResampleTables t, const uint32_t *reduced, uint32_t *full)
{
    changedMaskToFullWord(t, reduced, full, int64_t(blockIdx.x) * blockDim.x + threadIdx.x);
}

__global__ void resampleImageKernel(ResampleImageArgs a)
{
    resampleImagePixel(a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y));
}

__global__ void copyPixelsByMaskKernel(CopyByMaskArgs a)
{
    copyPixelByMask(a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y));
}

// The device of the scene's layer, made current; -1 when the scene has none.
int selectSceneDevice(RenderScene *scene, int layer)
{
    const LAYER_DATA_CUDA *l = sceneCudaLayer(scene, layer);
    if (!l || l->ordinal < 0 || cudaSetDevice(l->ordinal) != cudaSuccess)
        return -1;
    return l->ordinal;
}

// The two tables of the scene's resampling record on the device; released by releaseTables.
struct DeviceTables {
    void *x = nullptr, *y = nullptr;
    ResampleTables tables{};
};

bool uploadTables(const ImageResampleData &r, DeviceTables *d)
{
    if (cudaMalloc(&d->x, size_t(r.tableSizeX)) != cudaSuccess || cudaMalloc(&d->y, size_t(r.tableSizeY)) != cudaSuccess ||
        cudaMemcpy(d->x, r.tableX, size_t(r.tableSizeX), cudaMemcpyHostToDevice) != cudaSuccess ||
        cudaMemcpy(d->y, r.tableY, size_t(r.tableSizeY), cudaMemcpyHostToDevice) != cudaSuccess)
        return false;
    d->tables = resampleTablesOf(r, d->x, d->y);
    return true;
}

void releaseTables(DeviceTables *d)
{
    cudaFree(d->x);
    cudaFree(d->y);
    d->x = d->y = nullptr;
}

} // namespace

bool sceneAcquireInputCuda(RenderScene *scene, void *resource, int kind, const void *host, int bytesPerPixel,
                           AcquiredInput *out)
{
    *out = AcquiredInput{};
    const size_t row = size_t(scene->outputWidth) * size_t(bytesPerPixel);
    const size_t size = row * size_t(scene->outputHeight);
    if (resource) {
        cudaGraphicsResource_t r = static_cast<cudaGraphicsResource_t>(resource);
        if (cudaGraphicsMapResources(1, &r, 0) != cudaSuccess)
            return false;
        out->resource = r;
        out->kind = kind;
        if (kind == GlBuffer) {
            size_t mapped = 0;
            if (cudaGraphicsResourceGetMappedPointer(&out->pixels, &mapped, r) == cudaSuccess && mapped >= size)
                return true;
        } else {
            cudaArray_t array = nullptr;
            if (cudaGraphicsSubResourceGetMappedArray(&array, r, 0, 0) == cudaSuccess &&
                cudaMalloc(&out->pixels, size) == cudaSuccess &&
                cudaMemcpy2DFromArray(out->pixels, row, array, 0, 0, row, size_t(scene->outputHeight),
                                      cudaMemcpyDeviceToDevice) == cudaSuccess)
                return true;
            cudaFree(out->pixels);
        }
        cudaGraphicsUnmapResources(1, &r, 0);
        *out = AcquiredInput{};
        return false;
    }
    if (!host || cudaMalloc(&out->pixels, size) != cudaSuccess)
        return false;
    if (cudaMemcpy(out->pixels, host, size, cudaMemcpyHostToDevice) != cudaSuccess) {
        release(out->pixels);
        return false;
    }
    return true;
}

void sceneReleaseInputCuda(AcquiredInput *in, bool keep)
{
    if (in->resource)
        cudaGraphicsUnmapResources(1, &in->resource, 0);
    if (!keep && !(in->resource && in->kind == GlBuffer))
        cudaFree(in->pixels);
    *in = AcquiredInput{};
}

float *sceneResizeDepthCuda(RenderScene *scene, int renderWidth, int renderHeight, const uint32_t *colour,
                            const float *depth)
{
    float *out = deviceBlock<float>(int64_t(renderWidth) * renderHeight);
    if (!out)
        return nullptr;
    double n, f;
    projectionDepthRange(scene->projection.data(), scene->projectionType, &n, &f);
    const DepthResizeArgs a{colour, depth, out, scene->outputWidth, scene->outputHeight, renderWidth, renderHeight,
                            scene->projectionType, float(n), float(f)};
    const LaunchPlan plan = sliceLaunchPlan(renderWidth, renderHeight);
    depthBufferResizeKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(a);
    if (cudaGetLastError() != cudaSuccess) {
        cudaFree(out);
        return nullptr;
    }
    return out;
}

uint32_t *sceneImageDifferenceCuda(RenderScene *scene, const uint32_t *colour, const float *depth,
                                   const uint32_t *previousColour, const float *previousDepth)
{
    const int64_t pixels = int64_t(scene->outputWidth) * scene->outputHeight;
    const int64_t words = maskWordCount(pixels);
    uint32_t *mask = deviceBlock<uint32_t>(words);
    if (!mask)
        return nullptr;
    const ImageDifferenceArgs a{colour, previousColour, depth, previousDepth, pixels, mask};
    const LaunchPlan plan = wordLaunchPlan(words);
    imageDifferenceKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(a);
    // The previous copies are overwritten or freed next.
    if (cudaGetLastError() != cudaSuccess || cudaDeviceSynchronize() != cudaSuccess) {
        cudaFree(mask);
        return nullptr;
    }
    return mask;
}

uint32_t *sceneResizeChangedMaskCuda(RenderScene *scene, uint32_t *full)
{
    const ImageResampleData &r = scene->scaleResampling;
    DeviceTables d;
    const int64_t reducedWords = maskWordCount(int64_t(r.reducedWidth) * r.reducedHeight);
    uint32_t *reduced = deviceBlock<uint32_t>(reducedWords);
    bool ok = reduced && uploadTables(r, &d) && cudaMemset(reduced, 0, size_t(reducedWords) * 4) == cudaSuccess;
    if (ok) {
        const LaunchPlan plan = wordLaunchPlan(maskWordCount(int64_t(r.fullWidth) * r.fullHeight));
        resizeChangesMaskKernelBackward<<<toDim3(plan.grid), toDim3(plan.block)>>>(d.tables, full, reduced);
        resizeChangesMaskKernelForward<<<toDim3(plan.grid), toDim3(plan.block)>>>(d.tables, reduced, full);
        ok = cudaMemset(reduced, 0, size_t(reducedWords) * 4) == cudaSuccess;
        if (ok)
            resizeChangesMaskKernelBackward<<<toDim3(plan.grid), toDim3(plan.block)>>>(d.tables, full, reduced);
        ok = ok && cudaGetLastError() == cudaSuccess && cudaDeviceSynchronize() == cudaSuccess;
    }
    releaseTables(&d);
    if (!ok)
        release(reduced);
    return reduced;
}

EngineStatus sceneResampleImageCuda(RenderScene *scene, const uint32_t *reduced, uint32_t *frameColour)
{
    const ImageResampleData &r = scene->scaleResampling;
    DeviceTables d;
    const int W = r.fullWidth;
    uint8_t *temporary = deviceBlock<uint8_t>(int64_t(W) * r.reducedHeight * 4);
    EngineStatus status = EngineOk;
    if (!temporary || !uploadTables(r, &d) ||
        cudaMemset(temporary, 0, size_t(W) * size_t(r.reducedHeight) * 4) != cudaSuccess) {
        status = EngineOutOfMemory;
    } else {
        cudaFuncSetCacheConfig(resampleImageKernel, cudaFuncCachePreferL1);
        const ResampleImageArgs alongX{d.tables.x, d.tables.weightsX, reinterpret_cast<const uint8_t *>(reduced),
                                       r.reducedBytesPerLine, temporary, int64_t(W) * 4, W, r.reducedHeight, AxisX};
        LaunchPlan plan = sliceLaunchPlan(W, r.reducedHeight);
        resampleImageKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(alongX);
        const ResampleImageArgs alongY{d.tables.y, d.tables.weightsY, temporary, int64_t(W) * 4,
                                       reinterpret_cast<uint8_t *>(frameColour), int64_t(W) * 4, W, r.fullHeight, AxisY};
        plan = sliceLaunchPlan(W, r.fullHeight);
        resampleImageKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(alongY);
        if (cudaGetLastError() != cudaSuccess)
            status = EngineCudaFailure;
    }
    cudaFree(temporary);
    releaseTables(&d);
    return status;
}

namespace {

void freePreviousInputs(CudaSceneContext *c)
{
    release(c->previousInputColor);
    release(c->previousInputDepth);
    c->previousInputWidth = c->previousInputHeight = 0;
}

} // namespace

cudaError_t copyOutputRows(RenderScene *scene, uint32_t *device, bool toDevice)
{
    const size_t row = size_t(scene->outputWidth) * 4, line = size_t(scene->outputBytesPerLine);
    const size_t rows = size_t(scene->outputHeight);
    if (toDevice)
        return cudaMemcpy2D(device, row, scene->outputImage, line, row, rows, cudaMemcpyHostToDevice);
    return cudaMemcpy2D(scene->outputImage, line, device, row, row, rows, cudaMemcpyDeviceToHost);
}

namespace {

// Everything after the render size is set: the frame colour and, with composite input, the
// converted depth, the changed-pixel masks and this frame's inputs kept for the next.
EngineStatus prepareInputs(RenderScene *scene, CudaSceneContext *c, int changedOnly)
{
    const int W = scene->outputWidth, H = scene->outputHeight;
    const int64_t pixels = int64_t(W) * H;
    if (!(scene->options & OptionBitInputImages)) {
        freePreviousInputs(c);
        c->frameColor = deviceBlock<uint32_t>(pixels);
        if (!c->frameColor || cudaMemset(c->frameColor, 0, size_t(pixels) * 4) != cudaSuccess)
            return EngineOutOfMemory;
        return EngineOk;
    }
    AcquiredInput colour, depth;
    if (!sceneAcquireInputCuda(scene, c->colorResource, scene->glColorKind, scene->inputColor, 4, &colour))
        return EngineOutOfMemory;
    if (colour.resource) {
        c->frameColor = deviceBlock<uint32_t>(pixels);
        const bool copied = c->frameColor && cudaMemcpy(c->frameColor, colour.pixels, size_t(pixels) * 4,
                                                        cudaMemcpyDeviceToDevice) == cudaSuccess;
        sceneReleaseInputCuda(&colour, false);
        if (!copied)
            return EngineOutOfMemory;
    } else {
        c->frameColor = static_cast<uint32_t *>(colour.pixels); // the upload is the frame colour
        colour = AcquiredInput{};
    }
    if (!sceneAcquireInputCuda(scene, c->depthResource, scene->glDepthKind, scene->inputDepth, 4, &depth))
        return EngineOutOfMemory;
    const float *depthPixels = static_cast<const float *>(depth.pixels);
    c->frameDepth = sceneResizeDepthCuda(scene, c->renderWidth, c->renderHeight, c->frameColor, depthPixels);
    // Copies of another size cannot be compared with this frame.
    const bool comparable = c->previousInputWidth == W && c->previousInputHeight == H;
    bool ok = c->frameDepth != nullptr;
    if (ok && changedOnly) {
        c->changedPixels = sceneImageDifferenceCuda(scene, c->frameColor, depthPixels,
                                                    comparable ? c->previousInputColor : nullptr,
                                                    comparable ? c->previousInputDepth : nullptr);
        ok = c->changedPixels != nullptr;
        if (ok && frameScaled(scene)) {
            c->changedPixelsScaled = sceneResizeChangedMaskCuda(scene, c->changedPixels);
            ok = c->changedPixelsScaled != nullptr;
        }
    }
    if (ok) {
        if (!comparable)
            freePreviousInputs(c);
        if (!c->previousInputColor)
            c->previousInputColor = deviceBlock<uint32_t>(pixels);
        ok = c->previousInputColor && cudaMemcpy(c->previousInputColor, c->frameColor, size_t(pixels) * 4,
                                                 cudaMemcpyDeviceToDevice) == cudaSuccess;
    }
    if (ok && depth.resource) {
        if (!c->previousInputDepth)
            c->previousInputDepth = deviceBlock<float>(pixels);
        ok = c->previousInputDepth && cudaMemcpy(c->previousInputDepth, depth.pixels, size_t(pixels) * 4,
                                                 cudaMemcpyDeviceToDevice) == cudaSuccess;
        sceneReleaseInputCuda(&depth, false);
    } else if (ok) {
        cudaFree(c->previousInputDepth); // the upload becomes the kept copy
        c->previousInputDepth = static_cast<float *>(depth.pixels);
        depth = AcquiredInput{};
    }
    sceneReleaseInputCuda(&depth, false);
    if (!ok) {
        freePreviousInputs(c);
        return EngineOutOfMemory;
    }
    c->previousInputWidth = W;
    c->previousInputHeight = H;
    return EngineOk;
}

} // namespace

void sceneFreeFrameBuffersCuda(RenderScene *scene)
{
    CudaSceneContext *c = sceneCudaContext(scene);
    if (!c)
        return;
    release(c->changedPixels);
    release(c->changedPixelsScaled);
    release(c->frameColor);
    release(c->reducedOutput);
    release(c->frameDepth);
}

EngineStatus scenePrepareFrameCuda(RenderScene *scene, int changedOnly)
{
    CudaSceneContext *c = sceneCudaContext(scene);
    if (!c || selectSceneDevice(scene, 0) < 0)
        return EngineNothingToDo;
    sceneFreeFrameBuffersCuda(scene); // nothing of an earlier frame that ended early
    const bool scaled = frameScaled(scene);
    c->renderWidth = scaled ? scene->scaleResampling.reducedWidth : scene->outputWidth;
    c->renderHeight = scaled ? scene->scaleResampling.reducedHeight : scene->outputHeight;
    if (scaled) {
        c->reducedOutput = deviceBlock<uint32_t>(int64_t(c->renderWidth) * c->renderHeight);
        if (!c->reducedOutput)
            return EngineOutOfMemory;
    }
    const EngineStatus status = prepareInputs(scene, c, changedOnly);
    if (status != EngineOk)
        sceneFreeFrameBuffersCuda(scene);
    return status;
}

void sceneCopyChangedPixelsCuda(RenderScene *scene, int success, const int *rect)
{
    CudaSceneContext *c = sceneCudaContext(scene);
    if (!c)
        return;
    const int W = scene->outputWidth, H = scene->outputHeight;
    if (success && c->frameColor && selectSceneDevice(scene, 0) >= 0) {
        if (c->changedPixels) {
            uint32_t *temporary = deviceBlock<uint32_t>(int64_t(W) * H);
            if (temporary && copyOutputRows(scene, temporary, true) == cudaSuccess) {
                const CopyByMaskArgs a{temporary, c->frameColor, c->changedPixels, W, H};
                const LaunchPlan plan = sliceLaunchPlan(W, H);
                copyPixelsByMaskKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(a);
                if (cudaGetLastError() == cudaSuccess)
                    copyOutputRows(scene, temporary, false);
            }
            cudaFree(temporary);
        } else if (rect) {
            const int l = rect[0] < 0 ? 0 : rect[0], t = rect[1] < 0 ? 0 : rect[1];
            const int r = rect[2] > W - 1 ? W - 1 : rect[2], b = rect[3] > H - 1 ? H - 1 : rect[3];
            if (l <= r && t <= b)
                cudaMemcpy2D(scene->outputImage + int64_t(t) * scene->outputBytesPerLine + 4 * int64_t(l),
                             size_t(scene->outputBytesPerLine), c->frameColor + int64_t(t) * W + l, size_t(W) * 4,
                             size_t(r - l + 1) * 4, size_t(b - t + 1), cudaMemcpyDeviceToHost);
        } else {
            copyOutputRows(scene, c->frameColor, false);
        }
    }
    sceneFreeFrameBuffersCuda(scene);
}

