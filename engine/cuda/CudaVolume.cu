// Volumes on a CUDA device: one 3-D array of stored values per volume, the copies between it and
// linear memory, and the device side of slice building (conversion, resampling, storing).

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaBodies.h"
#include "engine/cuda/CudaSampler.h"
#include "engine/cuda/CudaVolume.h"

#include <cuda_runtime.h>

#include <cstdlib>

namespace {

// Headroom a volume must leave on its device for the scene and frame buffers that follow it.
constexpr size_t HeadroomBytes = 0x1000000;

cudaExtent volumeExtent(const Volume *v) { return make_cudaExtent(size_t(v->countX), size_t(v->countY), size_t(v->countZ)); }

dim3 toDim3(const LaunchDim &d) { return dim3(unsigned(d.x), unsigned(d.y), unsigned(d.z)); }

__global__ void shiftDensityKernel(ConvertSliceArgs args)
{
    convertSliceSample(args, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y));
}

__global__ void resampleSliceKernel(ResampleSliceArgs args)
{
    resampleSliceSample(args, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y));
}

// The whole array to or from linear memory of nx x ny x nz samples.
EngineStatus copyWholeArray(Volume *v, void *linear, bool toLinear, cudaMemcpyKind kind)
{
    CudaVolume *c = v->cudaVolume;
    if (!c)
        return EngineNothingToDo;
    cudaSetDevice(c->ordinal);
    cudaMemcpy3DParms p{};
    const cudaPitchedPtr pitched = make_cudaPitchedPtr(linear, size_t(v->countX) * 2, size_t(v->countX), size_t(v->countY));
    if (toLinear) {
        p.srcArray = c->array;
        p.dstPtr = pitched;
    } else {
        p.srcPtr = pitched;
        p.dstArray = c->array;
    }
    p.extent = volumeExtent(v);
    p.kind = kind;
    return cudaMemcpy3D(&p) == cudaSuccess ? EngineOk : EngineCudaFailure;
}

} // namespace

EngineStatus volumeUploadCuda(Volume *v, int ordinal)
{
    if (!v)
        return EngineInvalidArgument;
    CudaVolume *c = static_cast<CudaVolume *>(std::calloc(1, sizeof(CudaVolume)));
    if (!c)
        return EngineOutOfMemory;
    const cudaChannelFormatDesc format = cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindUnsigned);
    volumeReleaseCuda(v);
    v->cudaVolume = c;
    cudaSetDevice(ordinal);
    if (cudaMalloc3DArray(&c->array, &format, volumeExtent(v), cudaArraySurfaceLoadStore) != cudaSuccess) {
        c->array = nullptr;
        std::free(c);
        v->cudaVolume = nullptr;
        return EngineOutOfMemory;
    }
    c->ordinal = ordinal;
    cudaDeviceGetAttribute(&c->major, cudaDevAttrComputeCapabilityMajor, ordinal);
    cudaDeviceGetAttribute(&c->minor, cudaDevAttrComputeCapabilityMinor, ordinal);
    // Slice building converts every source slice in this buffer; without it the volume could not
    // be built, so it counts as the upload running out of memory.
    const size_t sliceBytes = size_t(v->sourceCountX) * size_t(v->sourceCountY) * 2;
    if (cudaMalloc(&c->sliceBuffer, sliceBytes) != cudaSuccess) {
        c->sliceBuffer = nullptr;
        volumeReleaseCuda(v);
        return EngineOutOfMemory;
    }
    void *headroom = nullptr;
    if (cudaMalloc(&headroom, HeadroomBytes) != cudaSuccess) {
        volumeReleaseCuda(v);
        return EngineOutOfMemory;
    }
    cudaFree(headroom);
    return EngineOk;
}

void volumeReleaseCuda(Volume *v)
{
    if (!v || !v->cudaVolume)
        return;
    CudaVolume *c = v->cudaVolume;
    cudaSetDevice(c->ordinal);
    if (c->array)
        cudaFreeArray(c->array);
    if (c->sliceBuffer)
        cudaFree(c->sliceBuffer);
    std::free(c);
    v->cudaVolume = nullptr;
}

EngineStatus volumeReadVoxelsCuda(Volume *v, uint16_t *out)
{
    return copyWholeArray(v, out, true, cudaMemcpyDeviceToHost);
}

EngineStatus volumeWriteVoxelsCuda(Volume *v, const uint16_t *data)
{
    return copyWholeArray(v, const_cast<uint16_t *>(data), false, cudaMemcpyHostToDevice);
}

// Works on the device current on the calling thread: slice building selects the volume's.
EngineStatus volumeConvertSliceCuda(Volume *v, uint16_t *target, int64_t targetOffset, const void *data, int format)
{
    if (!v || !v->cudaVolume)
        return EngineNothingToDo;
    CudaVolume *c = v->cudaVolume;
    const int width = v->sourceCountX, height = v->sourceCountY;
    const size_t bytes = size_t(convertSourceSampleBytes(format)) * size_t(width) * size_t(height);
    if (cudaMemcpy(c->sliceBuffer, data, bytes, cudaMemcpyHostToDevice) != cudaSuccess)
        return EngineCudaFailure;
    const ConvertSliceArgs args{target + targetOffset, c->sliceBuffer, format, width, height,
                                int(v->offset) - v->minimum, v->minimum, v->maximum};
    const LaunchPlan plan = sliceLaunchPlan(width, height);
    // Kernel faults surface at the next synchronising call of the build.
    shiftDensityKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(args);
    return EngineOk;
}

EngineStatus volumeResampleSliceCuda(Volume *v, uint16_t *target, int64_t targetOffset, const uint16_t *source,
                                     int64_t sourceOffset, int axis)
{
    if (!v || !v->cudaVolume)
        return EngineNothingToDo;
    const ResampleSliceArgs args = resampleArgsForVolume(v, target + targetOffset, source + sourceOffset, axis);
    cudaFuncSetCacheConfig(resampleSliceKernel, cudaFuncCachePreferL1);
    const LaunchPlan plan = sliceLaunchPlan(args.width, args.height);
    resampleSliceKernel<<<toDim3(plan.grid), toDim3(plan.block)>>>(args);
    return EngineOk;
}

EngineStatus volumeCopySliceCuda(Volume *v, const uint16_t *slice, int z)
{
    if (!v || !v->cudaVolume)
        return EngineNothingToDo;
    CudaVolume *c = v->cudaVolume;
    cudaMemcpy3DParms p{};
    p.srcPtr = make_cudaPitchedPtr(const_cast<uint16_t *>(slice), size_t(v->countX) * 2, size_t(v->countX),
                                   size_t(v->countY));
    p.dstArray = c->array;
    p.dstPos = make_cudaPos(0, 0, size_t(z));
    p.extent = make_cudaExtent(size_t(v->countX), size_t(v->countY), 1);
    p.kind = cudaMemcpyDeviceToDevice;
    return cudaMemcpy3D(&p) == cudaSuccess ? EngineOk : EngineCudaFailure;
}

cudaArray_t cudaVolumeArray(const Volume *volume)
{
    return volume && volume->cudaVolume ? volume->cudaVolume->array : nullptr;
}
