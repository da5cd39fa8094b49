/*
 * Attaches a volume to a device and builds its voxels from slices appended one at a time,
 * resampling where the output spacing differs. volumeAttachDevice sizes the storage, then
 * volumePrepareBuild makes a filter table per resampled axis and the work buffers. Each appended
 * slice is converted, resampled in x, then y, and either stored or put in a sliding z window from
 * which output slices are made. After the last output slice the work buffers are freed and further
 * slices are refused. CPU work is split into rows for the worker pool, while CUDA volumes branch
 * to their own calls.
 */
#include "engine/EngineCuda.h"
#include "engine/EnginePrivate.h"

#include <algorithm>
#include <cmath>

namespace {

bool onCuda(const Volume *v) { return deviceGetType(v->deviceIndex) == DeviceCuda; }

} // namespace

// Picks the allocator by the volume's current device, so deviceIndex must still be the one under
// which the block was allocated. A CPU volume and an unattached one both use the host heap.
void volumeFreeDeviceBuffer(const Volume *v, void *block)
{
    if (!block)
        return;
    if (onCuda(v))
        deviceFree(block);
    else
        std::free(block);
}

void *volumeAllocDeviceBuffer(const Volume *v, int64_t bytes)
{
    switch (deviceGetType(v->deviceIndex)) {
    case DeviceCuda: return deviceAlloc(bytes);
    case DeviceOpenCl: return nullptr;
    default: return engineMalloc(bytes);
    }
}

EngineStatus volumeCopyToHost(const Volume *v, uint16_t *target, const uint16_t *source, int64_t n)
{
    if (!v || !target || !source || n < 0)
        return EngineInvalidArgument;
    switch (deviceGetType(v->deviceIndex)) {
    case DeviceCuda: return deviceCopyToHost(target, source, n * 2);
    case DeviceOpenCl: return EngineNotSupported;
    default: std::memmove(target, source, size_t(n) * 2); return EngineOk;
    }
}

namespace {

// ---- CPU tasks -----------------------------------------------------------------------------

struct ConvertJob {
    const Volume *volume;
    uint16_t *target;
    const uint8_t *data;
    int format;
    int rowSamples;
    EngineStatus status;
};

// Task ranges are rows with both ends included: with 512 samples a row, rows 2 to 3 start at
// sample 1024 and cover 1024 samples. The source offset is in bytes, so it is also multiplied by
// the pixel size.
void convertSliceTask(ParallelTask *task)
{
    const ConvertJob *job = static_cast<const ConvertJob *>(task->userData);
    const int size = pixelFormatIntegerSize(job->format);
    const int64_t first = task->first * job->rowSamples;
    const int64_t count = (task->last - task->first + 1) * job->rowSamples;
    task->result = volumePixelsToStored(job->volume, job->target + first, job->data + first * size,
                                        job->format, count);
}

// Describes one pass along one axis. entries has one record per output position, giving the
// inclusive source range first to last and where its weights begin; lo and hi are the stored forms
// of the volume's minimum and maximum.
struct ResampleJob {
    const SampleData *entries;
    const float *weights;
    const uint16_t *source;
    uint16_t *target;
    int axis;
    int inputRowLength; // source samples per row
    int outputRowLength;
    int64_t planeSamples; // z: samples of one window slot
    int lo, hi;
    int zEntry; // z: the entry of the slice
};

inline uint16_t clampSample(float v, int lo, int hi)
{
    // The negated test also sends NaN to lo, since it must not reach the integer conversion.
    // Values in range lose their fraction: 99.9 becomes 99.
    if (!(v >= float(lo)))
        return uint16_t(lo);
    if (v > float(hi))
        return uint16_t(hi);
    return uint16_t(int(v));
}

void resampleSliceAxisTask(ParallelTask *task)
{
    const ResampleJob *job = static_cast<const ResampleJob *>(task->userData);
    const int n = job->outputRowLength;
    for (int64_t y = task->first; y <= task->last; ++y) {
        uint16_t *out = job->target + y * n;
        switch (job->axis) {
        case AxisX: {
            const uint16_t *in = job->source + y * job->inputRowLength;
            for (int x = 0; x < n; ++x) {
                const SampleData &e = job->entries[x];
                const float *w = job->weights + e.weightIndex;
                float sum = 0;
                for (int j = e.first; j <= e.last; ++j)
                    sum += in[j] * w[j - e.first];
                out[x] = e.last < e.first ? uint16_t(job->lo) : clampSample(sum, job->lo, job->hi);
            }
            break;
        }
        case AxisY: {
            // Here y is an output row, and its entry names the source rows to blend. Column x
            // stays the same, so input and output rows must be equally long.
            const SampleData &e = job->entries[y];
            const float *w = job->weights + e.weightIndex;
            for (int x = 0; x < n; ++x) {
                float sum = 0;
                for (int j = e.first; j <= e.last; ++j)
                    sum += job->source[int64_t(j) * job->inputRowLength + x] * w[j - e.first];
                out[x] = e.last < e.first ? uint16_t(job->lo) : clampSample(sum, job->lo, job->hi);
            }
            break;
        }
        default: {
            const SampleData &e = job->entries[job->zEntry];
            const float *w = job->weights + e.weightIndex;
            const int taps = e.last - e.first + 1;
            // The caller has already moved source to the window slot of entry.first, so tap t lies
            // t planes further on.
            const uint16_t *in = job->source + y * n;
            const int64_t stride = job->planeSamples;
            if (taps <= 0) {
                for (int x = 0; x < n; ++x)
                    out[x] = uint16_t(job->lo);
            } else if (taps == 4) {
                // Four taps use 15-bit fixed point. Weights of 0.25 become 8192 each, and four
                // samples of 100 give 3276800, which shifted right by 15 is 100. The products need
                // more than 32 bits to be summed, hence the 64-bit type.
                const int64_t w0 = int64_t(w[0] * 32768), w1 = int64_t(w[1] * 32768),
                              w2 = int64_t(w[2] * 32768), w3 = int64_t(w[3] * 32768);
                for (int x = 0; x < n; ++x) {
                    const int64_t s = w0 * in[x] + w1 * in[x + stride] + w2 * in[x + 2 * stride] +
                                      w3 * in[x + 3 * stride];
                    int64_t v = s >> 15;
                    v = v < job->lo ? job->lo : (v > job->hi ? job->hi : v);
                    out[x] = uint16_t(v);
                }
            } else {
                for (int x = 0; x < n; ++x) {
                    float sum = 0;
                    for (int t = 0; t < taps; ++t)
                        sum += in[x + t * stride] * w[t];
                    out[x] = clampSample(sum, job->lo, job->hi);
                }
            }
            break;
        }
        }
    }
}

struct StoreJob {
    Volume *volume;
    const uint16_t *slice;
    int z;
};

void storeSliceTask(ParallelTask *task)
{
    const StoreJob *job = static_cast<const StoreJob *>(task->userData);
    Volume *v = job->volume;
    const int nx = v->countX;
    const int64_t zOffset = v->offsetZ[job->z];
    for (int64_t y = task->first; y <= task->last; ++y) {
        uint8_t *row = v->storage + v->offsetY[y] + zOffset;
        const uint16_t *in = job->slice + y * nx;
        // Runs of one brick row are contiguous.
        for (int x0 = 0; x0 < nx; x0 += v->brickX) {
            // The last run may be short: with 12 samples and bricks of 5 the runs are 5, 5 and 2.
            // Padding in the last brick is left unwritten.
            const int run = std::min(v->brickX, nx - x0);
            std::memcpy(row + v->offsetX[x0], in + x0, size_t(run) * 2);
        }
    }
}

// ---- steps ---------------------------------------------------------------------------------

EngineStatus volumeConvertSlice(Volume *v, uint16_t *target, int64_t targetOffset, const void *data,
                                int format)
{
    if (onCuda(v))
        return volumeConvertSliceCuda(v, target, targetOffset, data, format);
    ConvertJob job{v, target + targetOffset, static_cast<const uint8_t *>(data), format,
                   v->sourceCountX, EngineOk};
    return workerPoolParallelFor(v->workerPool, convertSliceTask, 0, v->sourceCountY - 1, &job, 1);
}

// Resamples one slice along one axis. The order is x, y, then z, and the row lengths below depend
// on it. A table has entries just for the output count it was built with, so the counts must not
// change during a build.
EngineStatus volumeResampleSliceAxis(Volume *v, uint16_t *target, int64_t targetOffset,
                                     const uint16_t *source, int64_t sourceOffset, int axis)
{
    if (axis != AxisX && axis != AxisY && axis != AxisZ)
        return EngineInvalidArgument;
    if (deviceGetType(v->deviceIndex) == DeviceOpenCl)
        return EngineNotSupported;
    if (onCuda(v))
        return volumeResampleSliceCuda(v, target, targetOffset, source, sourceOffset, axis);
    ResampleJob job{};
    job.source = source + sourceOffset;
    job.target = target + targetOffset;
    job.axis = axis;
    job.lo = v->offset;
    // The stored form of maximum: offset 10 and a range of -1000 to 3000 give 4010.
    job.hi = int(int64_t(v->offset) + v->maximum - v->minimum);
    int64_t rows = 0;
    const bool xResampled = v->resampleX != nullptr;
    switch (axis) {
    case AxisX:
        job.entries = tableEntries(v->resampleX);
        job.weights = tableWeights(v->resampleX, v->countX);
        job.inputRowLength = v->sourceCountX;
        job.outputRowLength = v->countX;
        rows = v->sourceCountY;
        break;
    case AxisY:
        job.entries = tableEntries(v->resampleY);
        job.weights = tableWeights(v->resampleY, v->countY);
        // If x was resampled, the rows already have the output length; otherwise they keep the
        // source length.
        job.inputRowLength = xResampled ? v->countX : v->sourceCountX;
        job.outputRowLength = job.inputRowLength;
        rows = v->countY;
        break;
    default:
        job.entries = tableEntries(v->resampleZ);
        job.weights = tableWeights(v->resampleZ, v->countZ);
        job.outputRowLength = v->countX;
        job.planeSamples = int64_t(v->countX) * v->countY;
        // storedSlices is the index of the next output slice, so it selects the entry; it must not
        // be advanced until that slice has been stored.
        job.zEntry = v->storedSlices;
        rows = v->countY;
        break;
    }
    return workerPoolParallelFor(v->workerPool, resampleSliceAxisTask, 0, rows - 1, &job, 1);
}

EngineStatus volumeStoreSlice(Volume *v)
{
    if (onCuda(v))
        return volumeCopySliceCuda(v, v->finishedSlice, v->storedSlices);
    StoreJob job{v, v->finishedSlice, v->storedSlices};
    return workerPoolParallelFor(v->workerPool, storeSliceTask, 0, v->countY - 1, &job, 1);
}

// Converts the slice and resamples it in x and y into target + offset.
EngineStatus convertAndResampleXY(Volume *v, const void *data, int format, uint16_t *target,
                                  int64_t offset)
{
    const bool rx = v->resampleX != nullptr, ry = v->resampleY != nullptr;
    if (!rx && !ry)
        return volumeConvertSlice(v, target, offset, data, format);
    EngineStatus status = volumeConvertSlice(v, v->sourceSlice, 0, data, format);
    if (status != EngineOk)
        return status;
    if (rx && ry) {
        status = volumeResampleSliceAxis(v, v->xResampled, 0, v->sourceSlice, 0, AxisX);
        if (status == EngineOk)
            status = volumeResampleSliceAxis(v, target, offset, v->xResampled, 0, AxisY);
        return status;
    }
    return volumeResampleSliceAxis(v, target, offset, v->sourceSlice, 0, rx ? AxisX : AxisY);
}

// On CUDA the table was copied to the device and the host copy freed, so the one entry is fetched
// back.
EngineStatus readZEntry(const Volume *v, int index, SampleData *entry)
{
    const SampleData *entries = tableEntries(v->resampleZ);
    if (onCuda(v))
        return deviceCopyToHost(entry, entries + index, int64_t(sizeof(SampleData)));
    *entry = entries[index];
    return EngineOk;
}

void finishBuild(Volume *v)
{
    // Device work on the slice buffers may still be queued, so wait for it before freeing them.
    if (onCuda(v))
        deviceSynchronizeCuda();
    volumeFreeSliceBuffers(v);
}

// Takes the next source slice and produces the output slices that it completes: none, one or
// several. With z resampling, an output is ready once the source slice numbered entry.last has
// arrived.
EngineStatus volumeBuilderAddSlice(Volume *v, const void *data, int format)
{
    if (pixelFormatIntegerSize(format) == 0)
        return EngineInvalidArgument;
    // finishedSlice is null until a build is prepared and again after it ends, so surplus slices
    // stop here.
    if (v->storedSlices >= v->countZ || !v->finishedSlice)
        return EngineNothingToDo;
    const int c = v->appendedSlices;
    v->appendedSlices += 1;
    if (onCuda(v)) {
        // CUDA keeps its current device per host thread, so selecting it for each slice lets the
        // calling thread change between slices.
        EngineStatus status = deviceSetCurrentCuda(deviceGetCudaOrdinal(v->deviceIndex));
        if (status != EngineOk)
            return status;
    }
    if (!v->resampleZ) {
        EngineStatus status = convertAndResampleXY(v, data, format, v->finishedSlice, 0);
        if (status == EngineOk)
            status = volumeStoreSlice(v);
        if (status != EngineOk)
            return status;
        v->storedSlices += 1;
        if (v->storedSlices == v->countZ)
            finishBuild(v);
        return EngineOk;
    }
    SampleData entry;
    EngineStatus status = readZEntry(v, v->storedSlices, &entry);
    if (status != EngineOk)
        return status;
    const int64_t plane = int64_t(v->countX) * v->countY;
    const int slot = c - v->zWindowStart;
    // A slice before the window is needed by no output still to come.
    if (slot >= 0 && slot < v->zWindowSize) {
        status = convertAndResampleXY(v, data, format, v->zWindow, slot * plane);
        if (status != EngineOk)
            return status;
    }
    // When the output is finer than the source, one source slice can complete several outputs, so
    // the loop goes on until an entry needs a later slice.
    while (c >= entry.last) {
        status = volumeResampleSliceAxis(v, v->finishedSlice, 0, v->zWindow,
                                         (entry.first - v->zWindowStart) * plane, AxisZ);
        if (status == EngineOk)
            status = volumeStoreSlice(v);
        if (status != EngineOk)
            return status;
        v->storedSlices += 1;
        if (v->storedSlices == v->countZ) {
            finishBuild(v);
            return EngineOk;
        }
        status = readZEntry(v, v->storedSlices, &entry);
        if (status != EngineOk)
            return status;
        // The window must reach the next entry's last slice. With size 4, start 0 and entry.last
        // 5, i is 2: slots 2 and 3 move to 0 and 1 and the start becomes 2, so the window covers
        // slices 2 to 5. zWindowSize is the widest entry, so entry.first lies inside as well.
        const int i = entry.last - v->zWindowSize - v->zWindowStart + 1;
        if (i > 0) {
            // Going upward reads each slot before it is overwritten. If i is at least the window
            // size, nothing is kept and the loop does not run.
            for (int s = i; s < v->zWindowSize; ++s) {
                status = volumeCopySamplesOnDevice(v, v->zWindow + (s - i) * plane, v->zWindow + s * plane, plane);
                if (status != EngineOk)
                    return status;
            }
            v->zWindowStart += i;
        }
    }
    return EngineOk;
}

} // namespace

EngineStatus volumeCopySamplesOnDevice(Volume *v, uint16_t *target, const uint16_t *source, int64_t n)
{
    switch (deviceGetType(v->deviceIndex)) {
    case DeviceCuda: return deviceCopyDeviceToDevice(target, source, n * 2);
    case DeviceOpenCl: return EngineNotSupported;
    default: std::memmove(target, source, size_t(n) * 2); return EngineOk;
    }
}

// Frees the filter tables and work buffers but not the voxel storage. Clearing the pointers lets
// this be called again, and a null finishedSlice ends the build for volumeAppendSlice.
void volumeFreeSliceBuffers(Volume *v)
{
    if (!v)
        return;
    if (onCuda(v))
        deviceSetCurrentCuda(deviceGetCudaOrdinal(v->deviceIndex));
    for (void **p : {&v->resampleX, &v->resampleY, &v->resampleZ}) {
        volumeFreeDeviceBuffer(v, *p);
        *p = nullptr;
    }
    for (uint16_t **p : {&v->zWindow, &v->sourceSlice, &v->xResampled, &v->finishedSlice}) {
        volumeFreeDeviceBuffer(v, *p);
        *p = nullptr;
    }
    v->zWindowSize = 0;
}

namespace {

// Builds one axis' table (or none when the axis keeps its spacing). Answers 3 on failure.
EngineStatus volumeBuildAxisTable(Volume *v, int axis, int filter, void **table)
{
    *table = nullptr;
    int n = 0, m = 0;
    double s0 = 0, s1 = 0;
    switch (axis) {
    case AxisX: n = v->sourceCountX; m = v->countX; s0 = v->sourceSpacingX; s1 = v->spacingX; break;
    case AxisY: n = v->sourceCountY; m = v->countY; s0 = v->sourceSpacingY; s1 = v->spacingY; break;
    default: n = v->sourceCountZ; m = v->countZ; s0 = v->sourceSpacingZ; s1 = v->spacingZ; break;
    }
    void *host = nullptr;
    int64_t bytes = 0;
    if (axis == AxisZ && v->sliceGaps) {
        // Uneven gaps need a table even when the counts match; it is skipped just when each gap
        // equals the output spacing to within one part in a million.
        if (m == n) {
            bool equal = true;
            for (int i = 0; i + 1 < n && equal; ++i)
                equal = std::fabs(v->sliceGaps[i] - s1) <= std::max(v->sliceGaps[i], s1) * 1e-6;
            if (equal)
                return EngineOk; // evenly spaced at the wanted spacing: stored as they come
        }
        host = resampleTableFromGaps(n, m, v->sliceGaps, s1, filter, &bytes);
    } else {
        if (std::fabs(s0 - s1) < std::max(s0, s1) * 1e-6)
            return EngineOk;
        const double step = s1 / s0;
        // Centres the output positions in the source, in units of source samples. Ten samples at
        // spacing 1 resampled to five at 2 give step 2 and start (10 - 8) / 2 = 1: positions 1, 3,
        // 5, 7 and 9, centred on 5.
        const double start = (n - (m - 1) * step) / 2;
        host = resampleTableUniform(n, m, start, s0, s1, filter, &bytes);
    }
    if (!host)
        return EngineOutOfMemory;
    if (axis == AxisZ) {
        const SampleData *entries = tableEntries(host);
        int window = 0;
        // The window must hold the widest entry, since a z pass reads its source slices together.
        // This is measured on the host table, before the CUDA branch frees it.
        for (int i = 0; i < v->countZ && i < m; ++i)
            window = std::max(window, entries[i].last - entries[i].first + 1);
        v->zWindowSize = window;
    }
    switch (deviceGetType(v->deviceIndex)) {
    case DeviceCuda: {
        void *device = deviceAlloc(bytes);
        EngineStatus status = device ? deviceCopyToDevice(device, host, bytes) : EngineOutOfMemory;
        std::free(host);
        if (status != EngineOk) {
            deviceFree(device);
            return EngineOutOfMemory;
        }
        *table = device;
        return EngineOk;
    }
    case DeviceOpenCl:
        std::free(host);
        return EngineOutOfMemory;
    default:
        *table = host;
        return EngineOk;
    }
}

} // namespace

// Makes the tables first because the buffers follow from them: which are needed and, through
// zWindowSize, how large the z window is. A failure at one step skips the rest and frees what was
// made.
EngineStatus volumePrepareBuild(Volume *v, int filter)
{
    if (!v)
        return EngineInvalidArgument;
    if (onCuda(v))
        deviceSetCurrentCuda(deviceGetCudaOrdinal(v->deviceIndex));
    // Also sets zWindowSize to 0, so it must come before the z table sets it anew.
    volumeFreeSliceBuffers(v);
    EngineStatus status = volumeBuildAxisTable(v, AxisX, filter, &v->resampleX);
    if (status == EngineOk)
        status = volumeBuildAxisTable(v, AxisY, filter, &v->resampleY);
    if (status == EngineOk)
        status = volumeBuildAxisTable(v, AxisZ, filter, &v->resampleZ);
    const int64_t plane = int64_t(v->countX) * v->countY;
    if (status == EngineOk) {
        v->finishedSlice = static_cast<uint16_t *>(volumeAllocDeviceBuffer(v, plane * 2));
        if (!v->finishedSlice)
            status = EngineOutOfMemory;
    }
    const bool any = v->resampleX || v->resampleY || v->resampleZ;
    if (status == EngineOk && any && (v->resampleX || v->resampleY)) {
        const int64_t source = int64_t(v->sourceCountX) * v->sourceCountY;
        v->sourceSlice = static_cast<uint16_t *>(volumeAllocDeviceBuffer(v, source * 2));
        if (!v->sourceSlice)
            status = EngineOutOfMemory;
    }
    if (status == EngineOk && v->resampleX && v->resampleY) {
        const int64_t samples = int64_t(v->countX) * v->sourceCountY;
        v->xResampled = static_cast<uint16_t *>(volumeAllocDeviceBuffer(v, samples * 2));
        if (!v->xResampled)
            status = EngineOutOfMemory;
    }
    if (status == EngineOk && v->resampleZ) {
        v->zWindow = static_cast<uint16_t *>(volumeAllocDeviceBuffer(v, int64_t(v->zWindowSize) * plane * 2));
        if (!v->zWindow)
            status = EngineOutOfMemory;
    }
    if (status != EngineOk)
        volumeFreeSliceBuffers(v);
    return status;
}

EngineStatus volumeAppendSlice(Volume *volume, const void *data, int format)
{
    if (!volume || !data)
        return EngineInvalidArgument;
    return volumeBuilderAddSlice(volume, data, format);
}

namespace {

// One attempt on one device. A failure may leave part of the storage allocated; volumeAttachDevice
// then releases it.
EngineStatus attachOnce(Volume *v, int index)
{
    if (index < 0 || index >= deviceGetCount())
        return EngineInvalidArgument;
    volumeReleaseStorage(v);
    v->brickX = 5;
    v->brickY = 9;
    v->brickZ = 17;
    v->unit = std::min(v->spacingX, std::min(v->spacingY, v->spacingZ));
    v->extent = std::max((v->countX - 1) * v->spacingX,
                         std::max((v->countY - 1) * v->spacingY, (v->countZ - 1) * v->spacingZ));
    v->appendedSlices = 0;
    v->storedSlices = 0;
    v->zWindowStart = 0;
    // Set before the build buffers are allocated, since their allocator is chosen by this index.
    v->deviceIndex = index;
    switch (deviceGetType(index)) {
    case DeviceCuda: {
        EngineStatus status = volumeUploadCuda(v, deviceGetCudaOrdinal(index));
        if (status != EngineOk)
            return status;
        break;
    }
    case DeviceOpenCl:
        return EngineNotSupported;
    default: {
        const int nx = v->countX, ny = v->countY, nz = v->countZ;
        const int64_t nbx = divideRoundUp(nx, v->brickX), nby = divideRoundUp(ny, v->brickY);
        const int64_t brickBytes = int64_t(v->brickX) * v->brickY * v->brickZ * 2;
        // Collected in locals until all three exist, so a failed allocation frees exactly those
        // already made.
        int64_t *tables[3] = {nullptr, nullptr, nullptr};
        const int counts[3] = {nx, ny, nz};
        for (int a = 0; a < 3; ++a) {
            tables[a] = static_cast<int64_t *>(engineMalloc(int64_t(counts[a] + 2 * OffsetGuards) * 8));
            if (!tables[a]) {
                for (int b = 0; b < a; ++b)
                    std::free(tables[b]);
                return EngineOutOfMemory;
            }
        }
        v->offsetX = tables[0] + OffsetGuards;
        v->offsetY = tables[1] + OffsetGuards;
        v->offsetZ = tables[2] + OffsetGuards;
        // A brick takes 5 * 9 * 17 * 2 = 1530 bytes. Inside it neighbours lie 2 bytes apart in x,
        // 10 in y and 90 in z; from brick to brick the step is one brick in x, a row of nbx bricks
        // in y and a layer of nbx * nby in z.
        volumeBuildOffsetTable(v->offsetX, nx, OffsetGuards, OffsetGuards, v->brickX, 2, brickBytes);
        volumeBuildOffsetTable(v->offsetY, ny, OffsetGuards, OffsetGuards, v->brickY, 2 * v->brickX,
                               brickBytes * nbx);
        volumeBuildOffsetTable(v->offsetZ, nz, OffsetGuards, OffsetGuards, v->brickZ,
                               2 * v->brickX * v->brickY, brickBytes * nbx * nby);
        const int64_t bytes = brickedStorageSize(nx, ny, nz, v->brickX, v->brickY, v->brickZ, 2);
        // The ray caster's vector kernels read four bytes at a sample's offset: slack for the last.
        v->storage = static_cast<uint8_t *>(engineMalloc(bytes + 16));
        if (!v->storage)
            return EngineOutOfMemory;
        break;
    }
    }
    // Rounds up to whole 32-bit words: 32 samples need one word, 33 need two.
    v->maskRowWords = (v->countX - 1) / 32 + 1;
    v->maskWordCount = v->maskRowWords * v->countY * v->countZ;
    return volumePrepareBuild(v, FilterTriangle);
}

} // namespace

// Tries index and, if that fails, fallback. Geometry that cannot be built returns at once, because
// another device would not help. After a failure the volume holds no storage and its deviceIndex
// is -1, but its geometry remains for another try.
EngineStatus volumeAttachDevice(Volume *volume, int index, int fallback)
{
    if (!volume)
        return EngineInvalidArgument;
    for (;;) {
        EngineStatus status;
        if (index < 0 || index >= deviceGetCount()) {
            status = EngineInvalidArgument;
        } else {
            volume->deviceIndex = -1;
            if (volume->countX < 2 || volume->countY < 2 || volume->countZ < 2) {
                volumeReleaseStorage(volume);
                return EngineNothingToDo;
            }
            // A stack with slice gaps but no z spacing has no output grid to build.
            if (!(volume->spacingX > 0 && volume->spacingY > 0 && volume->spacingZ > 0)) {
                volumeReleaseStorage(volume);
                return EngineInvalidArgument;
            }
            status = attachOnce(volume, index);
            if (status == EngineOk)
                return EngineOk;
        }
        volumeReleaseStorage(volume);
        volume->deviceIndex = -1;
        // Passing the same device as index and fallback allows a single attempt; otherwise the
        // second round ends here, as index then equals fallback.
        if (index == fallback)
            return status;
        index = fallback;
    }
}
