// The polygon cut and the clipped voxels of a layer whose volume lies on a CUDA device: the bit
// map is built in chunks of slices on the device and copied into the caller's whole-volume map.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaFrameScene.h"

#include <cuda_runtime.h>

#include <cstdlib>

namespace {

__global__ void cutContourKernel2D(CutDataCuda c, int z0, int z1, uint32_t *chunk)
{
    cutChunkThread(c, z0, z1, chunk, int(blockIdx.x * blockDim.x + threadIdx.x),
                   int(blockIdx.y * blockDim.y + threadIdx.y));
}

template <class T> EngineStatus upload(const T *host, int64_t count, T **device)
{
    *device = nullptr;
    if (count <= 0)
        return EngineOk;
    if (cudaMalloc(reinterpret_cast<void **>(device), size_t(count) * sizeof(T)) != cudaSuccess)
        return EngineOutOfMemory;
    if (cudaMemcpy(*device, host, size_t(count) * sizeof(T), cudaMemcpyHostToDevice) != cudaSuccess)
        return EngineCudaFailure;
    return EngineOk;
}

} // namespace

EngineStatus sceneRasterizeCutPolygonCuda(RenderScene *scene, int layer, uint32_t *bits, const double *polygon,
                                          int count)
{
    const Volume *v = scene ? sceneGetLayerVolume(scene, layer) : nullptr;
    if (!v || !v->cudaVolume)
        return EngineNothingToDo;
    if (!bits)
        return EngineInvalidArgument;
    if (polygon && count < 3)
        return EngineInvalidArgument;
    const int ordinal = deviceGetCudaOrdinal(v->deviceIndex);
    if (ordinal < 0 || cudaSetDevice(ordinal) != cudaSuccess)
        return EngineCudaFailure;
    double *ndc = polygon ? static_cast<double *>(engineMalloc(int64_t(count) * 16)) : nullptr;
    float *planes = scene->clipCount > 0 ? sceneGetLayerClipPlanes(scene, layer) : nullptr;
    if ((polygon && !ndc) || (scene->clipCount > 0 && !planes)) {
        std::free(ndc);
        std::free(planes);
        return EngineOutOfMemory;
    }
    CutDataCuda c;
    EngineStatus status = cutDataFromScene(scene, layer, polygon, count, ndc, planes, &c);
    double *devicePolygon = nullptr;
    float *devicePlanes = nullptr;
    if (status == EngineOk)
        status = upload(ndc, polygon ? int64_t(count) * 2 : 0, &devicePolygon);
    if (status == EngineOk)
        status = upload(planes, int64_t(c.planeCount) * 4, &devicePlanes);
    c.polygon = devicePolygon;
    c.planes = devicePlanes;
    // Slices a chunk: the whole volume when the device holds it, halved until it does.
    const int64_t sliceWords = int64_t(c.wordsPerRow) * v->countY;
    int chunk = v->countZ;
    uint32_t *buffer = nullptr;
    while (status == EngineOk && cudaMalloc(reinterpret_cast<void **>(&buffer), size_t(sliceWords * chunk) * 4) != cudaSuccess) {
        cudaGetLastError(); // a failed allocation leaves no error behind for the next call
        buffer = nullptr;
        chunk /= 2;
        if (chunk == 0)
            status = EngineOutOfMemory;
    }
    if (status == EngineOk) {
        cudaFuncSetCacheConfig(cutContourKernel2D, cudaFuncCachePreferL1);
        const LaunchPlan plan = cutLaunchPlan(c.wordsPerRow, c.ny);
        const dim3 grid(unsigned(plan.grid.x), unsigned(plan.grid.y)), block(unsigned(plan.block.x), unsigned(plan.block.y));
        for (int z0 = 0; z0 < v->countZ && status == EngineOk; z0 += chunk) {
            const int z1 = z0 + chunk - 1 < v->countZ - 1 ? z0 + chunk - 1 : v->countZ - 1;
            const size_t bytes = size_t(sliceWords) * size_t(z1 - z0 + 1) * 4;
            if (cudaMemset(buffer, 0, bytes) != cudaSuccess) {
                status = EngineCudaFailure;
                break;
            }
            cutContourKernel2D<<<grid, block>>>(c, z0, z1, buffer);
            if (cudaGetLastError() != cudaSuccess ||
                cudaMemcpy(bits + sliceWords * z0, buffer, bytes, cudaMemcpyDeviceToHost) != cudaSuccess)
                status = EngineCudaFailure;
        }
    }
    cudaFree(buffer);
    cudaFree(devicePolygon);
    cudaFree(devicePlanes);
    std::free(ndc);
    std::free(planes);
    return status;
}
