#pragma once

// What the frame buffers, the render pass and the trace share on the device side; CUDA sources
// only.

#include "engine/EngineScene.h"

#include <cuda_runtime.h>

template <class T> T *deviceBlock(int64_t count)
{
    void *p = nullptr;
    if (count <= 0 || cudaMalloc(&p, size_t(count) * sizeof(T)) != cudaSuccess)
        return nullptr;
    return static_cast<T *>(p);
}

template <class T> void release(T *&p)
{
    cudaFree(p);
    p = nullptr;
}

inline bool frameScaled(const RenderScene *scene)
{
    return scene->scaledRendering && scene->scaleResampling.tableX && scene->scaleResampling.tableY;
}

// One input image of output size on the device: a registered OpenGL object's pixels (a buffer
// object's own memory, or a copy of a texture's or renderbuffer's array, the resource left
// mapped), else an upload of the host buffer.
struct AcquiredInput {
    void *pixels = nullptr;
    cudaGraphicsResource_t resource = nullptr;
    int kind = 0;
};
// False when there is neither source or a step fails, with nothing left mapped or allocated.
bool sceneAcquireInputCuda(RenderScene *scene, void *resource, int kind, const void *host, int bytesPerPixel,
                           AcquiredInput *out);
// Unmaps an OpenGL input and frees the pixels unless they are a buffer object's own memory or
// keep is set (the caller took them over).
void sceneReleaseInputCuda(AcquiredInput *in, bool keep);

// The input depth at render size as eye distances, +infinity where the colour is 0; null when
// memory runs out or the launch fails.
float *sceneResizeDepthCuda(RenderScene *scene, int renderWidth, int renderHeight, const uint32_t *colour,
                            const float *depth);
// Scales the reduced render up over the frame colour buffer: along x into a zeroed image of
// reduced height, then along y onto the buffer. 0, 3 when memory runs out, 1 when a launch fails.
EngineStatus sceneResampleImageCuda(RenderScene *scene, const uint32_t *reduced, uint32_t *frameColour);
// The output image rows (bytes per line apart) to or from packed device pixels.
cudaError_t copyOutputRows(RenderScene *scene, uint32_t *device, bool toDevice);
// The full-size changed-pixel mask of this frame's inputs against the previous ones (null: none);
// null when memory runs out or the launch fails.
uint32_t *sceneImageDifferenceCuda(RenderScene *scene, const uint32_t *colour, const float *depth,
                                   const uint32_t *previousColour, const float *previousDepth);
// The render-size mask of every reduced pixel a recast needs; widens the full mask in place to
// every output pixel a recast reduced pixel reaches. Null on failure.
uint32_t *sceneResizeChangedMaskCuda(RenderScene *scene, uint32_t *full);
