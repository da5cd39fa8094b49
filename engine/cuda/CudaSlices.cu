// Slices, slabs, filtered and curved slices and gradient bits of volumes on a device. The
// engine takes the GPU lock around the slice launchers and converts their stored values.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaLaunch.h"
#include "engine/cuda/CudaSlices.h"

#include <utility>

// Gradient magnitudes of a plane slice. No launcher uses it, so it is not local to this unit.
__global__ void getGradientSliceKernel(DeviceVolumeSampler s, DeviceSliceArgs a)
{
    gradientSlicePixel(s, a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y));
}

namespace {

__global__ void getSliceKernel(DeviceVolumeSampler s, DeviceSliceArgs a)
{
    slicePixel(s, a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y));
}

__global__ void getCurveSliceKernel(DeviceVolumeSampler s, DeviceCurveArgs a)
{
    curvePixel(s, a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y));
}

template <class Reader>
__global__ void getBinarizedGradientKernel(Reader r, int nx, int ny, int nz, float threshold, uint32_t *bits)
{
    gradientWord(r, nx, ny, nz, threshold, bits, int(blockIdx.x * blockDim.x + threadIdx.x),
                 int(blockIdx.y * blockDim.y + threadIdx.y), int(blockIdx.z * blockDim.z + threadIdx.z));
}

__global__ void xBoxFilterVoxelsKernel(BoxPassArgs a)
{
    boxXVoxel(a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y), int(blockIdx.z));
}

__global__ void boxFilterVoxelsKernel(BoxPassArgs a, int axis)
{
    boxLine(a, axis, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y));
}

// Output allocation, texture, launch and copy back, shared by the plane and curved slices.
template <class Args, class Launch>
EngineStatus runSlice(Volume *v, Args &args, DeviceSliceArgs &slice, uint16_t *out, Launch &&launch)
{
    if (!selectVolumeDevice(v))
        return EngineNothingToDo;
    cudaDeviceSynchronize();
    const size_t bytes = size_t(slice.width) * size_t(slice.height) * 2;
    DeviceBuffer output;
    if (!output.allocate(bytes))
        return EngineOutOfMemory;
    const VolumeTexture texture(v, SliceTexture);
    if (!texture.valid())
        return EngineCudaFailure;
    slice.out = output.as<uint16_t>();
    const EngineStatus status = launch(texture.sampler(), args);
    if (status != EngineOk)
        return status;
    return cudaMemcpy(out, output.as<void>(), bytes, cudaMemcpyDeviceToHost) == cudaSuccess ? EngineOk
                                                                                          : EngineCudaFailure;
}

} // namespace

uint32_t *volumeUploadBitmapCuda(const Volume *v, const uint32_t *bits)
{
    if (!v || !bits || v->maskWordCount <= 0)
        return nullptr;
    void *block = nullptr;
    const size_t bytes = size_t(v->maskWordCount) * 4;
    if (cudaMalloc(&block, bytes) != cudaSuccess) {
        cudaGetLastError();
        return nullptr;
    }
    if (cudaMemcpy(block, bits, bytes, cudaMemcpyHostToDevice) != cudaSuccess) {
        cudaFree(block);
        return nullptr;
    }
    return static_cast<uint32_t *>(block);
}

void deviceFreeIfSet(void *block)
{
    if (block)
        cudaFree(block);
}

EngineStatus volumeGetSliceCuda(Volume *v, const uint32_t *removed, const double *origin, const double *axis1,
                                const double *axis2, int width, int height, int mode, float depth, int filter,
                                int radius, float sigma, uint16_t *out)
{
    if (!v || !origin || !axis1 || !axis2 || !out || width <= 0 || height <= 0)
        return EngineInvalidArgument;
    if (mode == RenderPlane && filter != 0 && filter != FilterGaussian && filter != FilterMedian)
        return EngineInvalidArgument;
    const int size[3] = {v->countX, v->countY, v->countZ};
    DeviceSliceArgs a = planeSliceArgs(size, removed, int(v->maskRowWords * 32), origin, axis1, axis2, width, height,
                                       mode, depth, filter, radius, sigma);
    const LaunchPlan plan = sliceLaunchPlan(width, height);
    return runSlice(v, a, a, out, [&](DeviceVolumeSampler s, DeviceSliceArgs &args) {
        getSliceKernel<<<launchGrid(plan), launchBlock(plan)>>>(s, args);
        return cudaGetLastError() == cudaSuccess ? EngineOk : EngineCudaFailure;
    });
}

EngineStatus volumeGetCurvedSliceCuda(Volume *v, const uint32_t *removed, const float *frames, double length,
                                      double offset, float, int width, int height, float depth, int mode,
                                      uint16_t *out)
{
    if (!v || !frames || !out || width <= 0 || height <= 0)
        return EngineInvalidArgument;
    const int size[3] = {v->countX, v->countY, v->countZ};
    DeviceCurveArgs c = curveSliceArgs(size, removed, int(v->maskRowWords * 32), nullptr, length, offset, width, height,
                                       depth, mode);
    const LaunchPlan plan = sliceLaunchPlan(width, height);
    DeviceBuffer deviceFrames;
    return runSlice(v, c, c.slice, out, [&](DeviceVolumeSampler s, DeviceCurveArgs &args) {
        if (!deviceFrames.allocate(size_t(width) * 36))
            return EngineOutOfMemory;
        if (cudaMemcpy(deviceFrames.as<void>(), frames, size_t(width) * 36, cudaMemcpyHostToDevice) != cudaSuccess)
            return EngineCudaFailure;
        args.frames = deviceFrames.as<float>();
        getCurveSliceKernel<<<launchGrid(plan), launchBlock(plan)>>>(s, args);
        return cudaGetLastError() == cudaSuccess ? EngineOk : EngineCudaFailure;
    });
}

EngineStatus volumeBinarizeGradientCuda(Volume *v, float threshold, const int *boxRadii, uint32_t *bits,
                                        bool *hostPath)
{
    if (hostPath)
        *hostPath = false;
    if (!v || !bits)
        return EngineInvalidArgument;
    if (!selectVolumeDevice(v))
        return EngineNothingToDo;
    const int nx = v->countX, ny = v->countY, nz = v->countZ;
    const VolumeTexture texture(v, ValueTexture);
    if (!texture.valid())
        return EngineCudaFailure;
    const size_t bitBytes = size_t((nx - 1) / 32 + 1) * size_t(ny) * size_t(nz) * 4;
    DeviceBuffer deviceBits;
    if (!deviceBits.allocate(bitBytes))
        return EngineOutOfMemory;
    const LaunchPlan plan = gradientLaunchPlan(nx, ny, nz);
    if (boxRadii) {
        const size_t voxelBytes = size_t(nx) * size_t(ny) * size_t(nz) * 2;
        DeviceBuffer a, b;
        if (!a.allocate(voxelBytes) || !b.allocate(voxelBytes)) {
            if (hostPath)
                *hostPath = true;
            return EngineOutOfMemory;
        }
        if (!volumeArrayToLinear(v, a.as<void>(), cudaMemcpyDeviceToDevice))
            return EngineCudaFailure;
        uint16_t *from = a.as<uint16_t>(), *to = b.as<uint16_t>();
        for (int box = 0; box < 3; ++box) {
            const int r = boxRadii[box];
            for (int axis = 0; axis < 3; ++axis) {
                const BoxPassArgs pass{from, to, {nx, ny, nz}, r};
                const LaunchPlan p = axis == 0 ? boxXLaunchPlan(nx, ny, nz) : boxLineLaunchPlan(axis, nx, ny, nz);
                if (axis == 0)
                    xBoxFilterVoxelsKernel<<<launchGrid(p), launchBlock(p)>>>(pass);
                else
                    boxFilterVoxelsKernel<<<launchGrid(p), launchBlock(p)>>>(pass, axis);
                if (cudaDeviceSynchronize() != cudaSuccess)
                    return EngineCudaFailure;
                std::swap(from, to);
            }
        }
        getBinarizedGradientKernel<<<launchGrid(plan), launchBlock(plan)>>>(BufferReader{from, nx, ny, nz}, nx, ny, nz,
                                                                            threshold, deviceBits.as<uint32_t>());
    } else {
        getBinarizedGradientKernel<<<launchGrid(plan), launchBlock(plan)>>>(
            ElementReader<DeviceVolumeSampler>{texture.sampler()}, nx, ny, nz, threshold, deviceBits.as<uint32_t>());
    }
    if (cudaGetLastError() != cudaSuccess)
        return EngineCudaFailure;
    return cudaMemcpy(bits, deviceBits.as<void>(), bitBytes, cudaMemcpyDeviceToHost) == cudaSuccess ? EngineOk
                                                                                                 : EngineCudaFailure;
}
