// Point records and clearing of volumes on a device, through a surface over the volume's array,
// and the linear voxel buffers: allocation, copies, box copies, the separable filter and the
// cubic resampler.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaLaunch.h"
#include "engine/cuda/CudaVoxels.h"

namespace {

__global__ void readVoxelsKernel(DeviceVoxelSurface s, PointRecordArgs a)
{
    readPointRecord(s, a, int(blockIdx.x * blockDim.x + threadIdx.x));
}

__global__ void updateVoxelsKernel(DeviceVoxelSurface s, PointRecordArgs a)
{
    writePointRecord(s, a, int(blockIdx.x * blockDim.x + threadIdx.x));
}

__global__ void clearVolumeKernel(DeviceVoxelSurface s, int nx, int ny, int nz)
{
    clearVoxel(s, nx, ny, nz, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y),
               int(blockIdx.z * blockDim.z + threadIdx.z));
}

__global__ void convertArrayBoxKernel(BoxCopyArgs a)
{
    copyBoxVoxel(a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y),
                 int(blockIdx.z * blockDim.z + threadIdx.z));
}

template <int Axis, class T> __global__ void filterVoxelsKernel(FilterPassArgs a)
{
    filterVoxel<Axis, T>(a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y), int(blockIdx.z));
}

template <int Axis> __global__ void subsampleVoxelsBicubicKernel(CubicPassArgs a)
{
    cubicPassVoxel<Axis>(a, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y),
                         int(blockIdx.z * blockDim.z + threadIdx.z));
}

// A surface object over a volume's array, destroyed when it goes out of scope.
class VolumeSurface {
public:
    VolumeSurface(const VolumeSurface &) = delete;
    VolumeSurface &operator=(const VolumeSurface &) = delete;
    explicit VolumeSurface(const Volume *v)
    {
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = v->cudaVolume->array;
        if (cudaCreateSurfaceObject(&surface_, &resource) != cudaSuccess)
            surface_ = 0;
    }
    ~VolumeSurface()
    {
        if (surface_)
            cudaDestroySurfaceObject(surface_);
    }
    bool valid() const { return surface_ != 0; }
    DeviceVoxelSurface surface() const { return DeviceVoxelSurface{surface_}; }

private:
    cudaSurfaceObject_t surface_ = 0;
};

// Waits for the launches and answers whether they ran.
EngineStatus finishLaunches()
{
    const cudaError_t sync = cudaDeviceSynchronize();
    const cudaError_t last = cudaGetLastError();
    return sync == cudaSuccess && last == cudaSuccess ? EngineOk : EngineCudaFailure;
}

// The point records' round trip: up to the device, one launch, and back when read.
template <class Launch>
EngineStatus runPointRecords(Volume *v, VoxelPointRecord *records, int count, bool readBack, Launch &&launch)
{
    if (!v || count < 0 || (count > 0 && !records))
        return EngineInvalidArgument;
    if (!selectVolumeDevice(v))
        return EngineNothingToDo;
    if (count == 0)
        return EngineOk;
    const VolumeSurface surface(v);
    if (!surface.valid())
        return EngineCudaFailure;
    const size_t bytes = size_t(count) * sizeof(VoxelPointRecord);
    DeviceBuffer deviceRecords;
    if (!deviceRecords.allocate(bytes))
        return EngineOutOfMemory;
    if (cudaMemcpy(deviceRecords.as<void>(), records, bytes, cudaMemcpyHostToDevice) != cudaSuccess)
        return EngineCudaFailure;
    const PointRecordArgs a{deviceRecords.as<VoxelPointRecord>(), count, int(v->offset) - v->minimum, v->minimum,
                            v->maximum};
    const LaunchPlan plan = pointRecordsLaunchPlan(count);
    launch(launchGrid(plan), launchBlock(plan), surface.surface(), a);
    if (readBack && cudaMemcpy(records, deviceRecords.as<void>(), bytes, cudaMemcpyDeviceToHost) != cudaSuccess)
        return EngineCudaFailure;
    deviceRecords.release();
    return finishLaunches();
}

bool voxelBufferFormatKnown(const CudaVoxelBuffer &b) { return voxelBufferSampleBytes(b.format) > 0; }

// All voxels of a buffer between its device memory and the host, one of them being b's memory.
EngineStatus copyWholeBuffer(const CudaVoxelBuffer *b, void *to, const void *from, cudaMemcpyKind kind)
{
    if (!b || !voxelBufferFormatKnown(*b) || (kind == cudaMemcpyDeviceToHost ? !to : !from))
        return EngineInvalidArgument;
    if (!b->data)
        return EngineNothingToDo;
    if (cudaSetDevice(b->ordinal) != cudaSuccess)
        return EngineCudaFailure;
    return cudaMemcpy(to, from, size_t(voxelBufferBytes(*b)), kind) == cudaSuccess ? EngineOk : EngineCudaFailure;
}

// The start of the box operations: a box inside the target (beyond it the target would be
// written outside its memory), both buffers with device memory, the target's device current.
EngineStatus selectBoxBuffers(const CudaVoxelBuffer &target, const CudaVoxelBuffer &source, const VoxelBox &b)
{
    if (b.x0 < 0 || b.y0 < 0 || b.z0 < 0 || b.x0 > b.x1 || b.y0 > b.y1 || b.z0 > b.z1 || b.x1 >= target.nx ||
        b.y1 >= target.ny || b.z1 >= target.nz)
        return EngineInvalidArgument;
    if (!target.data || !source.data)
        return EngineNothingToDo;
    return cudaSetDevice(target.ordinal) == cudaSuccess ? EngineOk : EngineCudaFailure;
}

template <class T> void launchFilterPass(int axis, const FilterPassArgs &a)
{
    const LaunchPlan plan = filterLaunchPlan(a.size);
    switch (axis) {
    case 0: filterVoxelsKernel<0, T><<<launchGrid(plan), launchBlock(plan)>>>(a); break;
    case 1: filterVoxelsKernel<1, T><<<launchGrid(plan), launchBlock(plan)>>>(a); break;
    default: filterVoxelsKernel<2, T><<<launchGrid(plan), launchBlock(plan)>>>(a); break;
    }
}

// Checks the buffers and weights, then runs the passes along x, y and z from each pass's
// source to its target.
EngineStatus runFilter(const CudaVoxelBuffer *shape, const CudaVoxelBuffer *other, int64_t capacityNeeded,
                       int64_t capacity, const float *weights, int count, const void *const from[3],
                       void *const to[3])
{
    if (shape->format != other->format || !voxelBufferFormatKnown(*shape))
        return EngineWrongKind;
    if (count <= 0 || count % 2 == 0)
        return EngineInvalidArgument;
    if (capacity < capacityNeeded)
        return EngineOutOfMemory;
    if (cudaSetDevice(shape->ordinal) != cudaSuccess)
        return EngineCudaFailure;
    DeviceBuffer deviceWeights;
    if (!deviceWeights.upload(weights, size_t(count) * 4))
        return EngineOutOfMemory;
    const int radius = count / 2;
    for (int axis = 0; axis < 3; ++axis) {
        const FilterPassArgs a{from[axis], to[axis], {shape->nx, shape->ny, shape->nz}, deviceWeights.as<float>() + radius,
                               radius};
        if (shape->format == PixelUInt16)
            launchFilterPass<uint16_t>(axis, a);
        else
            launchFilterPass<float>(axis, a);
    }
    return finishLaunches();
}

} // namespace

EngineStatus volumeClearCuda(Volume *v)
{
    if (!v)
        return EngineInvalidArgument;
    if (!selectVolumeDevice(v))
        return EngineNothingToDo;
    const VolumeSurface surface(v);
    if (!surface.valid())
        return EngineCudaFailure;
    const LaunchPlan plan = clearLaunchPlan(v->countX, v->countY, v->countZ);
    clearVolumeKernel<<<launchGrid(plan), launchBlock(plan)>>>(surface.surface(), v->countX, v->countY, v->countZ);
    return finishLaunches();
}

EngineStatus volumeReadPointsCuda(Volume *v, VoxelPointRecord *records, int count)
{
    return runPointRecords(v, records, count, true, [](dim3 grid, dim3 block, DeviceVoxelSurface s, const PointRecordArgs &a) {
        readVoxelsKernel<<<grid, block>>>(s, a);
    });
}

EngineStatus volumeWritePointsCuda(Volume *v, const VoxelPointRecord *records, int count)
{
    return runPointRecords(v, const_cast<VoxelPointRecord *>(records), count, false,
                           [](dim3 grid, dim3 block, DeviceVoxelSurface s, const PointRecordArgs &a) {
                               updateVoxelsKernel<<<grid, block>>>(s, a);
                           });
}

EngineStatus voxelBufferAllocCuda(CudaVoxelBuffer *b)
{
    if (!b || b->nx <= 0 || b->ny <= 0 || b->nz <= 0)
        return EngineInvalidArgument;
    if (!voxelBufferFormatKnown(*b))
        return EngineNotSupported;
    // Without the device the allocation fails too, and answers that.
    cudaSetDevice(b->ordinal);
    const int64_t bytes = voxelBufferBytes(*b);
    if (cudaMalloc(&b->data, size_t(bytes)) != cudaSuccess) {
        cudaGetLastError();
        b->data = nullptr;
        b->capacity = 0;
        return EngineOutOfMemory;
    }
    b->capacity = bytes;
    return EngineOk;
}

void voxelBufferFreeCuda(CudaVoxelBuffer *b)
{
    if (!b || !b->data)
        return;
    cudaSetDevice(b->ordinal);
    cudaFree(b->data);
    b->data = nullptr;
    b->capacity = 0;
}

EngineStatus voxelBufferToHostCuda(const CudaVoxelBuffer *b, void *host)
{
    return copyWholeBuffer(b, host, b ? b->data : nullptr, cudaMemcpyDeviceToHost);
}

EngineStatus voxelBufferFromHostCuda(CudaVoxelBuffer *b, const void *host)
{
    return copyWholeBuffer(b, b ? b->data : nullptr, host, cudaMemcpyHostToDevice);
}

EngineStatus voxelBufferCopyBoxCuda(CudaVoxelBuffer *target, const CudaVoxelBuffer *source, const VoxelBox *box,
                                    const int *sourceOffset)
{
    if (!target || !source || !box || !sourceOffset)
        return EngineInvalidArgument;
    if (!voxelBufferFormatKnown(*target) || !voxelBufferFormatKnown(*source))
        return EngineNotSupported;
    const EngineStatus status = selectBoxBuffers(*target, *source, *box);
    if (status != EngineOk)
        return status;
    if (boxCopyIsWholeSlices(*target, *source, *box, sourceOffset)) {
        const size_t slice = size_t(target->nx) * size_t(target->ny) * size_t(voxelBufferSampleBytes(target->format));
        char *to = static_cast<char *>(target->data) + slice * size_t(box->z0);
        const char *from = static_cast<const char *>(source->data) + slice * size_t(box->z0 + sourceOffset[2]);
        return cudaMemcpy(to, from, slice * size_t(box->z1 - box->z0 + 1), cudaMemcpyDeviceToDevice) == cudaSuccess
                   ? EngineOk
                   : EngineCudaFailure;
    }
    const BoxCopyArgs a{target->data,
                        source->data,
                        target->format,
                        source->format,
                        {box->x0, box->y0, box->z0},
                        {box->x1, box->y1, box->z1},
                        {sourceOffset[0], sourceOffset[1], sourceOffset[2]},
                        {target->nx, target->ny, target->nz},
                        {source->nx, source->ny, source->nz}};
    const LaunchPlan plan = boxCopyLaunchPlan(*box);
    convertArrayBoxKernel<<<launchGrid(plan), launchBlock(plan)>>>(a);
    return finishLaunches();
}

EngineStatus voxelBufferFilterCuda(CudaVoxelBuffer *target, const CudaVoxelBuffer *source, const float *weights,
                                   int count)
{
    if (!target || !source || !weights)
        return EngineInvalidArgument;
    if (target->nx != source->nx || target->ny != source->ny || target->nz != source->nz)
        return EngineInvalidArgument;
    if (!target->data || !source->data)
        return EngineNothingToDo;
    const int64_t bytes = voxelBufferBytes(*target);
    void *half = static_cast<char *>(target->data) + bytes;
    const void *const from[3] = {source->data, target->data, half};
    void *const to[3] = {target->data, half, target->data};
    return runFilter(target, source, 2 * bytes, target->capacity, weights, count, from, to);
}

EngineStatus voxelBufferFilterInPlaceCuda(CudaVoxelBuffer *buffer, CudaVoxelBuffer *temporary, const float *weights,
                                          int count)
{
    if (!buffer || !temporary || !weights)
        return EngineInvalidArgument;
    if (!buffer->data || !temporary->data)
        return EngineNothingToDo;
    const int64_t bytes = voxelBufferBytes(*buffer);
    const void *const from[3] = {buffer->data, temporary->data, buffer->data};
    void *const to[3] = {temporary->data, buffer->data, temporary->data};
    const EngineStatus status = runFilter(buffer, temporary, bytes, temporary->capacity, weights, count, from, to);
    if (status != EngineOk)
        return status;
    return cudaMemcpy(buffer->data, temporary->data, size_t(bytes), cudaMemcpyDeviceToDevice) == cudaSuccess
               ? EngineOk
               : EngineCudaFailure;
}

EngineStatus voxelBufferSubsampleBoxCuda(CudaVoxelBuffer *target, const CudaVoxelBuffer *source, const VoxelBox *box,
                                         const float *scale, const float *offset, int filter)
{
    if (!target || !source || !box || !scale || !offset)
        return EngineInvalidArgument;
    if (target->format != Pixel4Byte || source->format != Pixel4Byte)
        return EngineWrongKind;
    float b = 0, c = 0;
    if (cubicFilterParams(filter, &b, &c) != EngineOk)
        return EngineNotSupported;
    const EngineStatus status = selectBoxBuffers(*target, *source, *box);
    if (status != EngineOk)
        return status;
    int64_t first, second;
    cubicIntermediateFloats(*source, *box, &first, &second);
    DeviceBuffer intermediate;
    if (!intermediate.allocate(size_t(first + second) * 4))
        return EngineOutOfMemory;
    CubicPassArgs passes[3];
    cubicPasses(*target, *source, *box, scale, offset, b, c, intermediate.as<float>(), intermediate.as<float>() + first,
                passes);
    const LaunchPlan x = cubicLaunchPlan(passes[0].extent), y = cubicLaunchPlan(passes[1].extent),
                     z = cubicLaunchPlan(passes[2].extent);
    subsampleVoxelsBicubicKernel<0><<<launchGrid(x), launchBlock(x)>>>(passes[0]);
    subsampleVoxelsBicubicKernel<1><<<launchGrid(y), launchBlock(y)>>>(passes[1]);
    subsampleVoxelsBicubicKernel<2><<<launchGrid(z), launchBlock(z)>>>(passes[2]);
    return finishLaunches();
}

EngineStatus voxelBufferSubsampleCuda(CudaVoxelBuffer *target, const CudaVoxelBuffer *source, const float *scale,
                                      const float *offset, int filter)
{
    if (!target)
        return EngineInvalidArgument;
    const VoxelBox whole{0, 0, 0, target->nx - 1, target->ny - 1, target->nz - 1};
    return voxelBufferSubsampleBoxCuda(target, source, &whole, scale, offset, filter);
}
