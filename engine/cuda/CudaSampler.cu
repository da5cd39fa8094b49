// Texture objects over volume arrays, and the probe that compares them with the host emulation.

#include "engine/VolumeEngine.h"
#include "engine/cuda/CudaSampler.h"

#include <cuda_runtime.h>

cudaError_t makeVolumeTexture(cudaArray_t array, VolumeTextureMode mode, cudaTextureObject_t *texture)
{
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = array;
    cudaTextureDesc desc{};
    const cudaTextureAddressMode address = mode.border ? cudaAddressModeBorder : cudaAddressModeClamp;
    desc.addressMode[0] = desc.addressMode[1] = desc.addressMode[2] = address;
    desc.filterMode = mode.linear ? cudaFilterModeLinear : cudaFilterModePoint;
    desc.readMode = mode.normalizedRead ? cudaReadModeNormalizedFloat : cudaReadModeElementType;
    desc.normalizedCoords = mode.normalizedCoordinates ? 1 : 0;
    return cudaCreateTextureObject(texture, &resource, &desc, nullptr);
}

namespace {

__global__ void probeKernel(DeviceVolumeSampler sampler, const float *points, int count, float *out)
{
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < count)
        out[i] = sampler.fetch(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
}

} // namespace

int volumeTextureProbeCuda(int ordinal, const uint16_t *voxels, int nx, int ny, int nz, VolumeTextureMode mode,
                           const float *points, int count, float *out)
{
    if (!voxels || !points || !out || nx <= 0 || ny <= 0 || nz <= 0 || count <= 0)
        return EngineInvalidArgument;
    if (cudaSetDevice(ordinal) != cudaSuccess)
        return EngineCudaFailure;
    const cudaChannelFormatDesc format = cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindUnsigned);
    const cudaExtent extent = make_cudaExtent(size_t(nx), size_t(ny), size_t(nz));
    cudaArray_t array = nullptr;
    if (cudaMalloc3DArray(&array, &format, extent) != cudaSuccess)
        return EngineOutOfMemory;
    float *devicePoints = nullptr, *deviceOut = nullptr;
    cudaTextureObject_t texture = 0;
    int status = EngineOk;
    cudaMemcpy3DParms copy{};
    copy.srcPtr = make_cudaPitchedPtr(const_cast<uint16_t *>(voxels), size_t(nx) * 2, size_t(nx), size_t(ny));
    copy.dstArray = array;
    copy.extent = extent;
    copy.kind = cudaMemcpyHostToDevice;
    if (cudaMalloc(&devicePoints, size_t(count) * 12) != cudaSuccess || cudaMalloc(&deviceOut, size_t(count) * 4) != cudaSuccess)
        status = EngineOutOfMemory;
    else if (cudaMemcpy3D(&copy) != cudaSuccess
             || cudaMemcpy(devicePoints, points, size_t(count) * 12, cudaMemcpyHostToDevice) != cudaSuccess
             || makeVolumeTexture(array, mode, &texture) != cudaSuccess)
        status = EngineCudaFailure;
    if (status == EngineOk) {
        const DeviceVolumeSampler sampler{texture, !mode.normalizedRead};
        probeKernel<<<(count - 1) / 256 + 1, 256>>>(sampler, devicePoints, count, deviceOut);
        if (cudaMemcpy(out, deviceOut, size_t(count) * 4, cudaMemcpyDeviceToHost) != cudaSuccess)
            status = EngineCudaFailure;
    }
    if (texture)
        cudaDestroyTextureObject(texture);
    cudaFree(devicePoints);
    cudaFree(deviceOut);
    cudaFreeArray(array);
    return status;
}
