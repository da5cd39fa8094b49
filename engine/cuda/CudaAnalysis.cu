// Histograms, mask statistics, layer correlation, visible voxels and segment picking of volumes
// on a device. Reductions happen per block in shared memory; the host merges one record a block.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaAnalysis.h"
#include "engine/cuda/CudaLaunch.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr int BlockSlots = 256;

__global__ void getHistogramKernel(ElementReader<DeviceVolumeSampler> r, int nx, int ny, int nz, uint32_t *bins,
                                   int lowest, int highest, const uint32_t *region, int rowWords)
{
    histogramRow(r, nx, ny, nz, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y),
                 lowest, highest, region, rowWords, [&](int bin, int run) { atomicAdd(bins + bin, unsigned(run)); });
}

__global__ void getHistogramKernelShared(ElementReader<DeviceVolumeSampler> r, int nx, int ny, int nz, uint32_t *bins,
                                         int lowest, int highest, const uint32_t *region, int rowWords)
{
    __shared__ unsigned table[HistogramSharedBins];
    const int thread = int(threadIdx.y * blockDim.x + threadIdx.x), threads = int(blockDim.x * blockDim.y);
    for (int i = thread; i < HistogramSharedBins; i += threads)
        table[i] = 0;
    __syncthreads();
    histogramRow(r, nx, ny, nz, int(blockIdx.x * blockDim.x + threadIdx.x), int(blockIdx.y * blockDim.y + threadIdx.y),
                 lowest, highest, region, rowWords, [&](int bin, int run) { atomicAdd(table + bin, unsigned(run)); });
    __syncthreads();
    for (int i = thread; i <= highest - lowest; i += threads)
        if (table[i])
            atomicAdd(bins + i, table[i]);
}

__global__ void computeVoxelsStatisticsKernel(ElementReader<DeviceVolumeSampler> r, StatisticsArgs a,
                                              VoxelsStatistics *blocks)
{
    __shared__ VoxelsStatistics records[BlockSlots];
    const int thread = int((threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x);
    records[thread] = statisticsRun(r, a, int(blockIdx.x * blockDim.x + threadIdx.x),
                                  int(blockIdx.y * blockDim.y + threadIdx.y), int(blockIdx.z * blockDim.z + threadIdx.z));
    __syncthreads();
    for (int half = BlockSlots / 2; half > 0; half /= 2) {
        statisticsTreeStep(records, thread, half);
        __syncthreads();
    }
    if (thread == 0)
        blocks[(blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x] = records[0];
}

__global__ void computeLayersCorrelationKernel(DeviceVolumeSampler ref, DeviceVolumeSampler other, CorrelationArgs a,
                                               PartialCorrelation *blocks)
{
    __shared__ PartialCorrelation records[BlockSlots];
    const int thread = int((threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x);
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x), j = int(blockIdx.y * blockDim.y + threadIdx.y),
              k = int(blockIdx.z * blockDim.z + threadIdx.z);
    records[thread] = i < a.threads[0] && j < a.threads[1] && k < a.threads[2] ? correlationSample(ref, other, a, i, j, k)
                                                                             : PartialCorrelation{0, 0, 0, 0, 0, 0};
    __syncthreads();
    for (int half = BlockSlots / 2; half > 0; half /= 2) {
        correlationTreeStep(records, thread, half);
        __syncthreads();
    }
    if (thread == 0)
        blocks[(blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x] = records[0];
}

__global__ void readVisibleVoxelsKernel(ElementReader<DeviceVolumeSampler> r, VisibleArgs a, uint32_t *chunk,
                                        int rowWords, int chunkFirst, int chunkSlices)
{
    visibleRow(r, a, chunk, rowWords, chunkFirst, chunkSlices, int(blockIdx.x * blockDim.x + threadIdx.x),
               int(blockIdx.y * blockDim.y + threadIdx.y));
}

__global__ void readBoxVisibleVoxelsKernel(ElementReader<DeviceVolumeSampler> r, VisibleArgs a, uint32_t *out)
{
    visibleBoxWord(r, a, out, int64_t(blockIdx.x) * blockDim.x + threadIdx.x);
}

__global__ void checkSectionIntersectVoxelsKernel(DeviceVolumeSampler s, PickArgs a)
{
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < a.count)
        a.fractions[i] = pickSegment(s, a, i);
}

__global__ void readVolumePointsValuesKernel(DeviceVolumeSampler s, PointValuesArgs a)
{
    pointValue(s, a, int(blockIdx.x * blockDim.x + threadIdx.x));
}

int blockCount(const LaunchPlan &p) { return p.grid.x * p.grid.y * p.grid.z; }

// The per-block records of a reduction, copied back and merged into *out on the host.
template <class Record, class Merge>
EngineStatus mergeBlockRecords(const DeviceBuffer &records, int blocks, Record merged, Merge merge, Record *out)
{
    std::vector<Record> host;
    try {
        host.resize(size_t(blocks));
    } catch (const std::bad_alloc &) {
        return EngineOutOfMemory;
    }
    if (cudaMemcpy(host.data(), records.as<void>(), host.size() * sizeof(Record), cudaMemcpyDeviceToHost) !=
        cudaSuccess)
        return EngineCudaFailure;
    for (const Record &r : host)
        merged = merge(merged, r);
    *out = merged;
    return EngineOk;
}

} // namespace

EngineStatus volumeComputeHistogramCuda(Volume *v, uint32_t *bins, int lowest, int highest, const uint32_t *region)
{
    if (!v || !bins || lowest > highest)
        return EngineInvalidArgument;
    if (!selectVolumeDevice(v))
        return EngineNothingToDo;
    const VolumeTexture texture(v, ValueTexture);
    if (!texture.valid())
        return EngineCudaFailure;
    const int count = highest - lowest + 1;
    DeviceBuffer deviceBins, deviceRegion;
    if (!deviceBins.allocate(size_t(count) * 4) || (region && !deviceRegion.allocate(size_t(v->maskWordCount) * 4)))
        return EngineOutOfMemory;
    if (cudaMemset(deviceBins.as<void>(), 0, size_t(count) * 4) != cudaSuccess ||
        (region && cudaMemcpy(deviceRegion.as<void>(), region, size_t(v->maskWordCount) * 4, cudaMemcpyHostToDevice) !=
                       cudaSuccess))
        return EngineCudaFailure;
    cudaFuncSetCacheConfig(getHistogramKernel, cudaFuncCachePreferL1);
    cudaFuncSetCacheConfig(getHistogramKernelShared, cudaFuncCachePreferL1);
    const ElementReader<DeviceVolumeSampler> reader{texture.sampler()};
    HistogramLaunch launches[3];
    const int n = histogramLaunches(count, v->countY, v->countZ, launches);
    for (int i = 0; i < n; ++i) {
        const HistogramLaunch &l = launches[i];
        uint32_t *out = deviceBins.as<uint32_t>() + l.firstBin;
        const int lo = lowest + l.firstBin, hi = lo + l.bins - 1;
        if (l.shared)
            getHistogramKernelShared<<<launchGrid(l.plan), launchBlock(l.plan)>>>(
                reader, v->countX, v->countY, v->countZ, out, lo, hi, deviceRegion.as<uint32_t>(), int(v->maskRowWords));
        else
            getHistogramKernel<<<launchGrid(l.plan), launchBlock(l.plan)>>>(
                reader, v->countX, v->countY, v->countZ, out, lo, hi, deviceRegion.as<uint32_t>(), int(v->maskRowWords));
    }
    if (cudaMemcpy(bins, deviceBins.as<void>(), size_t(count) * 4, cudaMemcpyDeviceToHost) != cudaSuccess)
        return EngineCudaFailure;
    return EngineOk;
}

EngineStatus sceneGetMaskStatisticsCuda(const Volume *v, const uint32_t *removed, const float *opacity,
                                        float threshold, VoxelsStatistics *out)
{
    if (!v || !opacity || !out)
        return EngineInvalidArgument;
    if (!selectVolumeDevice(v))
        return EngineNothingToDo;
    const VolumeTexture texture(v, ValueTexture);
    if (!texture.valid())
        return EngineCudaFailure;
    const LaunchPlan plan = statisticsLaunchPlan(v->countX, v->countY, v->countZ);
    const int blocks = blockCount(plan);
    DeviceBuffer records, table, bits;
    if (!records.allocate(size_t(blocks) * sizeof(VoxelsStatistics)) || !table.allocate(65536 * 4) ||
        (removed && !bits.allocate(size_t(v->maskWordCount) * 4)))
        return EngineOutOfMemory;
    if (cudaMemcpy(table.as<void>(), opacity, 65536 * 4, cudaMemcpyHostToDevice) != cudaSuccess ||
        (removed && cudaMemcpy(bits.as<void>(), removed, size_t(v->maskWordCount) * 4, cudaMemcpyHostToDevice) !=
                        cudaSuccess))
        return EngineCudaFailure;
    const StatisticsArgs a{{v->countX, v->countY, v->countZ}, bits.as<uint32_t>(), int(v->maskRowWords),
                           table.as<float>(), threshold};
    computeVoxelsStatisticsKernel<<<launchGrid(plan), launchBlock(plan)>>>(
        ElementReader<DeviceVolumeSampler>{texture.sampler()}, a, records.as<VoxelsStatistics>());
    return mergeBlockRecords(records, blocks, emptyStatistics(), voxelsStatisticsMerge, out);
}

EngineStatus sceneComputeCorrelationCuda(const Volume *ref, const Volume *other, int kind, float fraction,
                                         const float *map, PartialCorrelation *out)
{
    if (!ref || !other || !map || !out || !(fraction > 0))
        return EngineInvalidArgument;
    if (kind != CorrelationValues && kind != CorrelationGradients)
        return EngineInvalidArgument;
    if (!selectVolumeDevice(ref) || !other->cudaVolume)
        return EngineNothingToDo;
    const VolumeTexture refTexture(ref, LayerTexture), otherTexture(other, LayerTexture);
    if (!refTexture.valid() || !otherTexture.valid())
        return EngineCudaFailure;
    CorrelationArgs a{};
    a.kind = kind;
    const int refSize[3] = {ref->countX, ref->countY, ref->countZ}, otherSize[3] = {other->countX, other->countY, other->countZ};
    for (int k = 0; k < 3; ++k) {
        a.refSize[k] = refSize[k];
        a.otherSize[k] = otherSize[k];
        a.threads[k] = int(std::ceil(double(refSize[k]) * fraction));
    }
    for (int k = 0; k < 12; ++k)
        a.map[k] = map[k];
    a.step = 1.0f / fraction;
    const LaunchPlan plan = correlationLaunchPlan(a);
    const int blocks = blockCount(plan);
    DeviceBuffer records;
    if (!records.allocate(size_t(blocks) * sizeof(PartialCorrelation)))
        return EngineOutOfMemory;
    computeLayersCorrelationKernel<<<launchGrid(plan), launchBlock(plan)>>>(refTexture.sampler(), otherTexture.sampler(), a,
                                                                            records.as<PartialCorrelation>());
    return mergeBlockRecords(records, blocks, PartialCorrelation{0, 0, 0, 0, 0, 0}, partialCorrelationMerge, out);
}

EngineStatus scenePickSegmentsCuda(const Volume *v, const uint32_t *removed, const float *opacitySum, float threshold,
                                   int count, const float *segments, float *fractions)
{
    if (!v || !opacitySum || count < 0 || (count > 0 && (!segments || !fractions)))
        return EngineInvalidArgument;
    if (count == 0)
        return EngineOk;
    if (!selectVolumeDevice(v))
        return EngineNothingToDo;
    const VolumeTexture texture(v, SliceTexture);
    if (!texture.valid())
        return EngineCudaFailure;
    DeviceBuffer deviceSegments, deviceFractions, table, bits;
    if (!deviceSegments.allocate(size_t(count) * 24) || !deviceFractions.allocate(size_t(count) * 4) ||
        !table.allocate(size_t(CumulativeOpacityEntries) * 4) || (removed && !bits.allocate(size_t(v->maskWordCount) * 4)))
        return EngineOutOfMemory;
    if (cudaMemcpy(deviceSegments.as<void>(), segments, size_t(count) * 24, cudaMemcpyHostToDevice) != cudaSuccess ||
        cudaMemcpy(table.as<void>(), opacitySum, size_t(CumulativeOpacityEntries) * 4, cudaMemcpyHostToDevice) != cudaSuccess ||
        (removed && cudaMemcpy(bits.as<void>(), removed, size_t(v->maskWordCount) * 4, cudaMemcpyHostToDevice) !=
                        cudaSuccess))
        return EngineCudaFailure;
    const PickArgs a{{v->countX, v->countY, v->countZ}, bits.as<uint32_t>(), int(v->maskRowWords), table.as<float>(),
                     threshold, count, deviceSegments.as<float>(), deviceFractions.as<float>()};
    const LaunchPlan plan = pickLaunchPlan(count);
    checkSectionIntersectVoxelsKernel<<<launchGrid(plan), launchBlock(plan)>>>(texture.sampler(), a);
    // A failed copy leaves the caller's fractions stale: it is answered, not passed off as no hit.
    return cudaMemcpy(fractions, deviceFractions.as<void>(), size_t(count) * 4, cudaMemcpyDeviceToHost) == cudaSuccess
               ? EngineOk
               : EngineCudaFailure;
}

namespace {

// The visible-voxel launchers' common start: device, element texture and the table on the device.
struct VisibleSetup {
    EngineStatus status = EngineOk;
    DeviceBuffer table;
    VisibleArgs args{};
};

bool prepareVisible(const Volume *v, const float *opacity, float threshold, float gradientThreshold,
                    const VoxelBox *box, VisibleSetup &s)
{
    if (!v || !opacity || !box) {
        s.status = EngineInvalidArgument;
        return false;
    }
    if (!selectVolumeDevice(v)) {
        s.status = EngineNothingToDo;
        return false;
    }
    if (!s.table.upload(opacity, 65536 * 4)) {
        s.status = EngineOutOfMemory;
        return false;
    }
    s.args = VisibleArgs{{v->countX, v->countY, v->countZ}, s.table.as<float>(), threshold, gradientThreshold, *box};
    return true;
}

} // namespace

EngineStatus sceneReadVisibleVoxelsCuda(const Volume *v, const float *opacity, float threshold,
                                        float gradientThreshold, uint32_t *rows, const VoxelBox *box, int rowWords)
{
    VisibleSetup s;
    if (!rows || rowWords <= 0)
        return EngineInvalidArgument;
    if (!prepareVisible(v, opacity, threshold, gradientThreshold, box, s))
        return s.status;
    const VolumeTexture texture(v, ValueTexture);
    if (!texture.valid())
        return EngineCudaFailure;
    const int slices = box->z1 - box->z0 + 1, rowCount = box->y1 - box->y0 + 1;
    DeviceBuffer chunk;
    const int perChunk = visibleChunkSlices(slices, rowCount, rowWords, [&](int64_t bytes) { return chunk.allocate(size_t(bytes)); });
    if (perChunk == 0)
        return EngineOutOfMemory;
    const ElementReader<DeviceVolumeSampler> reader{texture.sampler()};
    EngineStatus status = EngineOk;
    for (int first = 0; first < slices; first += perChunk) {
        const int n = first + perChunk <= slices ? perChunk : slices - first;
        const size_t bytes = size_t(n) * size_t(rowCount) * size_t(rowWords) * 4;
        cudaMemset(chunk.as<void>(), 0, bytes);
        const LaunchPlan plan = visibleRowsLaunchPlan(rowCount, n);
        readVisibleVoxelsKernel<<<launchGrid(plan), launchBlock(plan)>>>(reader, s.args, chunk.as<uint32_t>(), rowWords,
                                                                         first, n);
        uint32_t *target = rows + size_t(first) * size_t(rowCount) * size_t(rowWords);
        if (cudaMemcpy(target, chunk.as<void>(), bytes, cudaMemcpyDeviceToHost) != cudaSuccess)
            status = EngineCudaFailure;
    }
    return status;
}

EngineStatus sceneReadVisibleVoxelsInBoxCuda(const Volume *v, const float *opacity, float threshold,
                                             float gradientThreshold, uint32_t *bits, const VoxelBox *box)
{
    VisibleSetup s;
    if (!bits)
        return EngineInvalidArgument;
    if (!prepareVisible(v, opacity, threshold, gradientThreshold, box, s))
        return s.status;
    const VolumeTexture texture(v, ValueTexture);
    if (!texture.valid())
        return EngineCudaFailure;
    const int64_t voxels = (int64_t(box->x1) - box->x0 + 1) * (int64_t(box->y1) - box->y0 + 1) *
                           (int64_t(box->z1) - box->z0 + 1);
    const size_t bytes = size_t((voxels - 1) / 32 + 1) * 4;
    DeviceBuffer out;
    if (!out.allocate(bytes))
        return EngineOutOfMemory;
    cudaMemset(out.as<void>(), 0, bytes);
    const LaunchPlan plan = visibleBoxLaunchPlan(voxels);
    readBoxVisibleVoxelsKernel<<<launchGrid(plan), launchBlock(plan)>>>(ElementReader<DeviceVolumeSampler>{texture.sampler()},
                                                                         s.args, out.as<uint32_t>());
    return cudaMemcpy(bits, out.as<void>(), bytes, cudaMemcpyDeviceToHost) == cudaSuccess ? EngineOk : EngineCudaFailure;
}

EngineStatus volumeReadPointValuesCuda(Volume *v, const float *points, uint16_t *values, int count)
{
    if (!v || count < 0 || (count > 0 && (!points || !values)))
        return EngineInvalidArgument;
    if (count == 0)
        return EngineOk;
    // The device current on this thread need not be the volume's.
    if (!selectVolumeDevice(v))
        return EngineNothingToDo;
    DeviceBuffer devicePoints, deviceValues;
    if (!devicePoints.allocate(size_t(count) * 12) || !deviceValues.allocate(size_t(count) * 2))
        return EngineOutOfMemory;
    if (cudaMemcpy(devicePoints.as<void>(), points, size_t(count) * 12, cudaMemcpyHostToDevice) != cudaSuccess)
        return EngineCudaFailure;
    gpuLockEnter();
    EngineStatus status = EngineCudaFailure;
    {
        const VolumeTexture texture(v, SliceTexture);
        if (texture.valid()) {
            const PointValuesArgs a{{v->countX, v->countY, v->countZ}, devicePoints.as<float>(), count,
                                    deviceValues.as<uint16_t>()};
            const LaunchPlan plan = pointValuesLaunchPlan(count);
            readVolumePointsValuesKernel<<<launchGrid(plan), launchBlock(plan)>>>(texture.sampler(), a);
            if (cudaMemcpy(values, deviceValues.as<void>(), size_t(count) * 2, cudaMemcpyDeviceToHost) == cudaSuccess)
                status = EngineOk;
        }
    }
    gpuLockLeave();
    return status;
}
