#pragma once

// What the slice and analysis launchers share: grids from plans, device buffers that free
// themselves, and texture objects over a volume's array.

#include "engine/VolumeEngine.h"
#include "engine/cuda/CudaBodies.h"
#include "engine/cuda/CudaSampler.h"
#include "engine/cuda/CudaVolume.h"

#include <cuda_runtime.h>

inline dim3 launchGrid(const LaunchPlan &p) { return dim3(unsigned(p.grid.x), unsigned(p.grid.y), unsigned(p.grid.z)); }
inline dim3 launchBlock(const LaunchPlan &p) { return dim3(unsigned(p.block.x), unsigned(p.block.y), unsigned(p.block.z)); }

// Device memory of the current device, freed when it goes out of scope.
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    DeviceBuffer(const DeviceBuffer &) = delete;
    DeviceBuffer &operator=(const DeviceBuffer &) = delete;
    ~DeviceBuffer() { release(); }
    bool allocate(size_t bytes)
    {
        release();
        if (cudaMalloc(&block_, bytes) != cudaSuccess) {
            block_ = nullptr;
            cudaGetLastError(); // an allocation failure is answered, not left for the next call
            return false;
        }
        return true;
    }
    // Allocates and uploads bytes from the host.
    bool upload(const void *host, size_t bytes)
    {
        return allocate(bytes) && cudaMemcpy(block_, host, bytes, cudaMemcpyHostToDevice) == cudaSuccess;
    }
    void release()
    {
        if (block_)
            cudaFree(block_);
        block_ = nullptr;
    }
    template <class T> T *as() const { return static_cast<T *>(block_); }

private:
    void *block_ = nullptr;
};

// A texture object over a volume's array, destroyed when it goes out of scope.
class VolumeTexture {
public:
    VolumeTexture(const VolumeTexture &) = delete;
    VolumeTexture &operator=(const VolumeTexture &) = delete;
    VolumeTexture(const Volume *v, VolumeTextureMode mode) : mode_(mode)
    {
        if (v && v->cudaVolume && v->cudaVolume->array && makeVolumeTexture(v->cudaVolume->array, mode, &texture_) != cudaSuccess)
            texture_ = 0;
    }
    ~VolumeTexture()
    {
        if (texture_)
            cudaDestroyTextureObject(texture_);
    }
    bool valid() const { return texture_ != 0; }
    DeviceVolumeSampler sampler() const { return DeviceVolumeSampler{texture_, !mode_.normalizedRead}; }

private:
    VolumeTextureMode mode_;
    cudaTextureObject_t texture_ = 0;
};

// Makes the volume's device current; false when it has no device copy or the call fails.
inline bool selectVolumeDevice(const Volume *v)
{
    return v && v->cudaVolume && cudaSetDevice(v->cudaVolume->ordinal) == cudaSuccess;
}

// The whole array into linear memory of nx x ny x nz samples on the host or the device.
inline bool volumeArrayToLinear(const Volume *v, void *linear, cudaMemcpyKind kind)
{
    cudaMemcpy3DParms p{};
    p.srcArray = v->cudaVolume->array;
    p.dstPtr = make_cudaPitchedPtr(linear, size_t(v->countX) * 2, size_t(v->countX), size_t(v->countY));
    p.extent = make_cudaExtent(size_t(v->countX), size_t(v->countY), size_t(v->countZ));
    p.kind = kind;
    return cudaMemcpy3D(&p) == cudaSuccess;
}

// The modes the slices and analysis read a volume with: normalised, linear and zero outside;
// normalised, linear and clamped; raw values at voxel coordinates, clamped.
constexpr VolumeTextureMode SliceTexture = VolumeTextureNormalizedBorder;
constexpr VolumeTextureMode LayerTexture = VolumeTextureNormalizedClamp;
constexpr VolumeTextureMode ValueTexture = VolumeTextureElement;
