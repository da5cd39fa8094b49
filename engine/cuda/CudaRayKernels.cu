// The ray-casting kernels, their empty-space pre-pass, the layers' texture objects and the launch
// of one pass. The kernels stay thin: each thread runs the body of CudaRayKernelBodies.h for its
// pixel with samplers over the layers' texture objects.

#include "engine/EngineScene.h"
#include "engine/cuda/CudaRayKernelBodies.h"
#include "engine/cuda/CudaRayKernels.h"
#include "engine/cuda/CudaSampler.h"

#include <cuda_runtime.h>

namespace {

// The block prologue: the masks' parameter words into shared memory, then the barrier. Every
// thread of the block takes part, including those beyond the pixel rectangle.
__device__ __forceinline__ void fillSegmentData(const RayKernelParams &p, int layers,
                                                uint32_t segmentData[RayMaxLayers][RayMaxMasks])
{
    rayFillSegmentData(p, layers, segmentData, int(threadIdx.y * blockDim.x + threadIdx.x),
                       int(blockDim.x * blockDim.y));
    __syncthreads();
}

__device__ __forceinline__ int threadPixelX(const RayKernelParams &p)
{
    return int(blockIdx.x * blockDim.x + threadIdx.x) + p.x0;
}

__device__ __forceinline__ int threadPixelY(const RayKernelParams &p)
{
    return int(blockIdx.y * blockDim.y + threadIdx.y) + p.y0;
}

template <int N, bool Shaded>
__device__ __forceinline__ void castBlock(const RayKernelParams &p, const RayLayerTextures &t,
                                          const uint32_t (*segmentData)[RayMaxMasks])
{
    DeviceVolumeSampler samplers[N];
    for (int l = 0; l < N; ++l)
        samplers[l] = DeviceVolumeSampler{t.objects[l], false};
    if (Shaded)
        castRayKernelTemplate<N>(p, samplers, segmentData, threadPixelX(p), threadPixelY(p));
    else
        castRayNoShadeKernelTemplate<N>(p, samplers, segmentData, threadPixelX(p), threadPixelY(p));
}

template <int N> __device__ __forceinline__ void traceBlock(const RayKernelParams &p, const RayLayerTextures &t)
{
    DeviceVolumeSampler samplers[N];
    for (int l = 0; l < N; ++l)
        samplers[l] = DeviceVolumeSampler{t.objects[l], false};
    traceOctreeKernelTemplate<N>(p, samplers, threadPixelX(p), threadPixelY(p));
}

// The fused kernels choose N from the layer count: 2, 3, or 4 for four and more; nothing below 2.
template <bool Shaded>
__device__ __forceinline__ void castFusedBlock(const RayKernelParams &p, const RayLayerTextures &t, int n,
                                               const uint32_t (*segmentData)[RayMaxMasks])
{
    if (n == 2)
        castBlock<2, Shaded>(p, t, segmentData);
    else if (n == 3)
        castBlock<3, Shaded>(p, t, segmentData);
    else if (n >= 4)
        castBlock<4, Shaded>(p, t, segmentData);
}

__host__ __device__ int fusedCount(int n) { return n >= RayMaxLayers ? RayMaxLayers : n; }

} // namespace

// Launch bounds: threads per block and the resident blocks asked for, limited to what a
// multiprocessor of the oldest built architecture holds (1024 threads on 7.5), beyond which the
// compiler ignores the request. The kernels over n fused layers ask for half the blocks of the
// others' rule (3 of 128 threads, 2 of 256): held to 85 and 64 registers they spilled over
// 1.4 KB a thread, with the registers of the looser bounds about 300 bytes.
#define RAY_BOUNDS(threads, blocks) __launch_bounds__(threads, (blocks) * (threads) <= 1024 ? (blocks) : 1024 / (threads))

__global__ void RAY_BOUNDS(128, 8) castRayKernel(RayKernelParams p, RayLayerTextures t)
{
    __shared__ uint32_t segmentData[RayMaxLayers][RayMaxMasks];
    fillSegmentData(p, 1, segmentData);
    castBlock<1, true>(p, t, segmentData);
}

__global__ void RAY_BOUNDS(128, 8) castRayFusedKernel2(RayKernelParams p, RayLayerTextures t)
{
    __shared__ uint32_t segmentData[RayMaxLayers][RayMaxMasks];
    fillSegmentData(p, 2, segmentData);
    castBlock<2, true>(p, t, segmentData);
}

__global__ void RAY_BOUNDS(128, 3) castRayFusedKernel(RayKernelParams p, RayLayerTextures t, int n)
{
    __shared__ uint32_t segmentData[RayMaxLayers][RayMaxMasks];
    fillSegmentData(p, fusedCount(n), segmentData);
    castFusedBlock<true>(p, t, n, segmentData);
}

__global__ void RAY_BOUNDS(256, 8) castRayNoShadeKernel(RayKernelParams p, RayLayerTextures t)
{
    __shared__ uint32_t segmentData[RayMaxLayers][RayMaxMasks];
    fillSegmentData(p, 1, segmentData);
    castBlock<1, false>(p, t, segmentData);
}

__global__ void RAY_BOUNDS(256, 6) castRayNoShadeFusedKernel2(RayKernelParams p, RayLayerTextures t)
{
    __shared__ uint32_t segmentData[RayMaxLayers][RayMaxMasks];
    fillSegmentData(p, 2, segmentData);
    castBlock<2, false>(p, t, segmentData);
}

__global__ void RAY_BOUNDS(256, 2) castRayNoShadeFusedKernel(RayKernelParams p, RayLayerTextures t, int n)
{
    __shared__ uint32_t segmentData[RayMaxLayers][RayMaxMasks];
    fillSegmentData(p, fusedCount(n), segmentData);
    castFusedBlock<false>(p, t, n, segmentData);
}

__global__ void RAY_BOUNDS(128, 10) traceOctreeKernel(RayKernelParams p, RayLayerTextures t)
{
    traceBlock<1>(p, t);
}

__global__ void RAY_BOUNDS(128, 10) traceOctreeKernelFused2(RayKernelParams p, RayLayerTextures t)
{
    traceBlock<2>(p, t);
}

__global__ void RAY_BOUNDS(128, 10) traceOctreeKernelFused(RayKernelParams p, RayLayerTextures t, int n)
{
    if (n == 2)
        traceBlock<2>(p, t);
    else if (n == 3)
        traceBlock<3>(p, t);
    else if (n >= 4)
        traceBlock<4>(p, t);
}

int bindLayerTexturesCuda(RenderScene *scene, int layer, RayLayerTextures *textures)
{
    if (!scene || !textures)
        return 0;
    *textures = RayLayerTextures{};
    const RenderScene *owner = layerOwner(scene);
    const int first = layer >= 0 ? layer : 0;
    const int count = layer >= 0 ? 1 : fusedCount(owner->layerCount);
    if (first >= owner->layerCount || count < 1)
        return 0;
    for (int i = 0; i < count; ++i) {
        const Volume *v = owner->layers[first + i].volume;
        cudaArray_t array = v ? cudaVolumeArray(v) : nullptr;
        cudaTextureObject_t object = 0;
        if (!array || makeVolumeTexture(array, VolumeTextureNormalizedBorder, &object) != cudaSuccess) {
            unbindLayerTexturesCuda(scene, layer, textures);
            return 0;
        }
        textures->objects[i] = object;
        textures->count = i + 1;
    }
    return 1;
}

void unbindLayerTexturesCuda(RenderScene *, int, RayLayerTextures *textures)
{
    if (!textures)
        return;
    for (int i = 0; i < textures->count; ++i)
        if (textures->objects[i])
            cudaDestroyTextureObject(textures->objects[i]);
    *textures = RayLayerTextures{};
}

EngineStatus castRayPassCuda(const RayKernelParams &params, const RayLayerTextures &textures, const RayPassPlan &plan)
{
    const int n = plan.layerArgument >= 0 ? 1 : fusedCount(params.layerCount);
    if (params.layerCount < n || n < 1 || textures.count < n || plan.blockWidth <= 0 || plan.blockHeight <= 0
        || params.x1 < params.x0 || params.y1 < params.y0 || !params.colour)
        return EngineInvalidArgument;
    const bool shaded = params.renderMode == RenderShaded || params.renderMode == RenderShadedLevel;
    const dim3 block(unsigned(plan.blockWidth), unsigned(plan.blockHeight));
    const dim3 grid(unsigned((params.x1 - params.x0) / plan.blockWidth + 1),
                    unsigned((params.y1 - params.y0) / plan.blockHeight + 1));
    if (shaded)
        cudaFuncSetCacheConfig(castRayKernel, cudaFuncCachePreferL1);
    else
        cudaFuncSetCacheConfig(castRayNoShadeKernel, cudaFuncCachePreferL1);
    const bool ranges = params.pixelRanges != nullptr;
    bool failed = false;
    auto wait = [&failed] { failed = failed || cudaGetLastError() != cudaSuccess || cudaDeviceSynchronize() != cudaSuccess; };
    if (n == 1) {
        if (ranges) {
            traceOctreeKernel<<<grid, block>>>(params, textures);
            wait();
        }
        if (shaded)
            castRayKernel<<<grid, block>>>(params, textures);
        else
            castRayNoShadeKernel<<<grid, block>>>(params, textures);
    } else if (params.layerCount == 2) {
        if (ranges) {
            traceOctreeKernelFused2<<<grid, block>>>(params, textures);
            wait();
        }
        if (shaded)
            castRayFusedKernel2<<<grid, block>>>(params, textures);
        else
            castRayNoShadeFusedKernel2<<<grid, block>>>(params, textures);
    } else {
        if (ranges) {
            traceOctreeKernelFused<<<grid, block>>>(params, textures, n);
            wait();
        }
        if (shaded)
            castRayFusedKernel<<<grid, block>>>(params, textures, n);
        else
            castRayNoShadeFusedKernel<<<grid, block>>>(params, textures, n);
    }
    wait();
    return failed ? EngineCudaFailure : EngineOk;
}
