/*
 * Creates and frees volumes, keeps their geometry and value range, and copies whole volumes
 * between integer pixels and 16-bit stored samples. Source counts and spacings describe the slices
 * as supplied; the plain ones describe the output grid and equal them until a spacing is changed.
 * On the CPU, samples lie in bricks, and a sample's address is the storage base plus one table
 * entry per axis. A stored sample is the pixel value minus the minimum plus the offset, and both
 * range setters keep the largest one within 16 bits. Geometry is set first, then a device is
 * attached, then voxels move.
 */
#include "engine/EngineCuda.h"
#include "engine/EnginePrivate.h"

#include <cmath>

// With brick 5, sampleStride 2 and brickStride 1530, index 7 is sample 2 of brick 1, so its entry
// is 1530 + 4 = 1534. table points at entry 0, not at the start of the allocation: the caller must
// own guardsBefore entries in front of it and guardsAfter behind entry n - 1, and n must be at
// least 1.
void volumeBuildOffsetTable(int64_t *table, int n, int guardsBefore, int guardsAfter, int brick,
                            int64_t sampleStride, int64_t brickStride)
{
    for (int i = 0; i < n; ++i)
        table[i] = int64_t(i / brick) * brickStride + int64_t(i % brick) * sampleStride;
    // The guard entries repeat the edge offsets, so an index of -1 or n leads to the nearest edge
    // sample without a range check.
    for (int g = 1; g <= guardsBefore; ++g)
        table[-g] = table[0];
    for (int g = 0; g < guardsAfter; ++g)
        table[n + g] = table[n - 1];
}

// Partly filled bricks at the far edges take full space: 12 x 12 x 12 samples of 2 bytes in bricks
// of 5 x 9 x 17 need 3 * 2 * 1 = 6 bricks of 1530 bytes, 9180 in all. The leading cast makes the
// whole product 64-bit.
int64_t brickedStorageSize(int nx, int ny, int nz, int bx, int by, int bz, int sampleSize)
{
    return int64_t(bx) * by * bz * sampleSize * divideRoundUp(nx, bx) * divideRoundUp(ny, by) *
           divideRoundUp(nz, bz);
}

uint32_t brickedBitmapTest(const uint32_t *words, const int64_t *X, const int64_t *Y, const int64_t *Z, uint32_t a,
                           uint32_t b, uint32_t c, int32_t px, int32_t py, int32_t pz)
{
    if (!words)
        return 0;
    // Positions carry 15 fraction bits; adding 0x4000, one half, before the shift rounds to the
    // nearest sample. 0x14000 is 2.5 and gives 3.
    const int x = (px + 0x4000) >> 15, y = (py + 0x4000) >> 15, z = (pz + 0x4000) >> 15;
    // The three table entries add up to a word index here, not a byte offset. a, b and c are bit
    // patterns moved by the low five bits of x, y and z, so the result is non-zero when at least
    // one selected bit is set.
    return words[X[x] + Y[y] + Z[z]] & ((a << (x & 31)) | (b << (y & 31)) | (c << (z & 31)));
}

// The block starts zeroed, so just the fields whose initial value is not zero are set; 0 would be
// a valid device index.
Volume *volumeCreate()
{
    Volume *volume = engineNewZeroed<Volume>();
    if (!volume)
        return nullptr;
    volume->deviceIndex = -1;
    volume->maximum = 0x7fff;
    return volume;
}

void volumeFree(Volume *volume)
{
    if (!volume)
        return;
    // The gaps belong to the geometry, so volumeReleaseStorage leaves them for a later attach and
    // they are freed here. The worker pool is borrowed and stays untouched.
    std::free(volume->sliceGaps);
    volumeReleaseStorage(volume);
    std::free(volume);
}

void volumeReleaseStorage(Volume *volume)
{
    if (!volume)
        return;
    volumeFreeSliceBuffers(volume);
    std::free(volume->storage);
    volume->storage = nullptr;
    for (int64_t **table : {&volume->offsetX, &volume->offsetY, &volume->offsetZ}) {
        // The stored pointer lies OffsetGuards entries past the one the allocator returned, so it
        // must be moved back before the free.
        if (*table)
            std::free(*table - OffsetGuards);
        *table = nullptr;
    }
    if (volume->cudaVolume)
        volumeReleaseCuda(volume);
    volume->cudaVolume = nullptr;
}

EngineStatus volumeSetGeometry(Volume *volume, int countX, int countY, int countZ, double spacingX,
                               double spacingY, double spacingZ)
{
    if (!volume)
        return EngineInvalidArgument;
    // Written as a negated test so that a NaN spacing, which fails every comparison, is refused
    // too.
    if (!(countX > 0 && countY > 0 && countZ > 0 && spacingX > 0 && spacingY > 0 && spacingZ > 0))
        return EngineInvalidArgument;
    std::free(volume->sliceGaps);
    volume->sliceGaps = nullptr;
    volume->sourceCountX = volume->countX = countX;
    volume->sourceCountY = volume->countY = countY;
    volume->sourceCountZ = volume->countZ = countZ;
    volume->sourceSpacingX = volume->spacingX = spacingX;
    volume->sourceSpacingY = volume->spacingY = spacingY;
    volume->sourceSpacingZ = volume->spacingZ = spacingZ;
    return EngineOk;
}

EngineStatus volumeSetGeometryWithSliceGaps(Volume *volume, int countX, int countY, int countZ,
                                            double spacingX, double spacingY, const double *gaps)
{
    if (!volume)
        return EngineInvalidArgument;
    if (!(countX > 0 && countY > 0 && countZ > 0 && spacingX > 0 && spacingY > 0))
        return EngineInvalidArgument;
    if (countZ > 1 && !gaps)
        return EngineInvalidArgument;
    // A NaN, infinite or negative gap would give meaningless slice counts and positions.
    for (int i = 0; i + 1 < countZ; ++i)
        if (!std::isfinite(gaps[i]) || gaps[i] < 0)
            return EngineInvalidArgument;
    double *array = volume->sliceGaps;
    // The old array holds at least sourceCountZ - 1 gaps, so it is reused when that is enough:
    // after 10 slices, 8 new ones fit in place. Otherwise the new block is obtained before the old
    // one is freed, so running out of memory leaves the volume unchanged.
    if (countZ > 1 && !(array && volume->sourceCountZ >= countZ)) {
        array = static_cast<double *>(engineMalloc(int64_t(countZ - 1) * int64_t(sizeof(double))));
        if (!array)
            return EngineOutOfMemory;
        std::free(volume->sliceGaps);
    }
    if (countZ > 1)
        std::memcpy(array, gaps, size_t(countZ - 1) * sizeof(double));
    volume->sliceGaps = array;
    volume->sourceCountX = volume->countX = countX;
    volume->sourceCountY = volume->countY = countY;
    volume->sourceCountZ = volume->countZ = countZ;
    volume->sourceSpacingX = volume->spacingX = spacingX;
    volume->sourceSpacingY = volume->spacingY = spacingY;
    // -1 marks a z spacing not chosen yet. volumeAttachDevice refuses the volume until
    // volumeSetSpacing gives AxisZ a positive one.
    volume->sourceSpacingZ = volume->spacingZ = -1;
    return EngineOk;
}

// Changes the output grid and leaves the source geometry alone. The count is derived from the
// source values each time, so repeated calls do not add up rounding. Storage is sized on attach,
// so set the spacing before that.
EngineStatus volumeSetSpacing(Volume *volume, int axis, double spacing)
{
    if (!volume || !(spacing > 0))
        return EngineInvalidArgument;
    switch (axis) {
    case AxisX:
        volume->spacingX = spacing;
        volume->countX = resampledCount(volume->sourceCountX, volume->sourceSpacingX, spacing);
        return EngineOk;
    case AxisY:
        volume->spacingY = spacing;
        volume->countY = resampledCount(volume->sourceCountY, volume->sourceSpacingY, spacing);
        return EngineOk;
    case AxisZ:
        volume->spacingZ = spacing;
        volume->countZ = volume->sliceGaps
                             ? resampledCountFromGaps(volume->sourceCountZ, volume->sliceGaps, spacing)
                             : resampledCount(volume->sourceCountZ, volume->sourceSpacingZ, spacing);
        return EngineOk;
    default:
        return EngineInvalidArgument;
    }
}

// Caps maximum so that the largest stored sample, offset + maximum - minimum, fits 16 bits. With
// offset 1000, minimum -1000 and maximum 70000 the sum is 72000, so maximum becomes -1000 - 1000 +
// 65535 = 63535.
EngineStatus volumeSetValueRange(Volume *volume, int minimum, int maximum)
{
    if (!volume || minimum >= maximum)
        return EngineInvalidArgument;
    volume->minimum = minimum;
    // In 64 bits: the span of two 32-bit values does not fit 32 bits.
    if (int64_t(volume->offset) + maximum - minimum > 65535)
        maximum = int(int64_t(minimum) - volume->offset + 65535);
    volume->maximum = maximum;
    return EngineOk;
}

EngineStatus volumeSetValueOffset(Volume *volume, uint16_t offset)
{
    if (!volume)
        return EngineInvalidArgument;
    volume->offset = offset;
    if (int64_t(offset) + volume->maximum - volume->minimum > 65535)
        volume->maximum = int(int64_t(volume->minimum) - offset + 65535);
    return EngineOk;
}

void volumeSetWorkerPool(Volume *volume, WorkerPool *pool)
{
    if (volume)
        volume->workerPool = pool;
}

int volumeGetSize(const Volume *volume, int axis)
{
    if (!volume)
        return -1;
    switch (axis) {
    case AxisX: return volume->countX;
    case AxisY: return volume->countY;
    case AxisZ: return volume->countZ;
    default: return -1;
    }
}

double volumeGetSpacing(const Volume *volume, int axis)
{
    if (!volume)
        return -1;
    switch (axis) {
    case AxisX: return volume->spacingX;
    case AxisY: return volume->spacingY;
    case AxisZ: return volume->spacingZ;
    default: return -1;
    }
}

int volumeGetMinValue(const Volume *volume) { return volume ? volume->minimum : 0; }
int volumeGetMaxValue(const Volume *volume) { return volume ? volume->maximum : 0; }
int volumeGetDevice(const Volume *volume) { return volume ? volume->deviceIndex : -1; }

// Builds a row-major matrix from sample index to a space centred on the volume, where the longest
// side has length 1. With 101 samples at spacing 1 and an extent of 100, m[0] is 0.01 and m[3] is
// -0.5, so index 0 lands on -0.5 and index 100 on 0.5.
EngineStatus volumeGetVoxelMatrix(const Volume *volume, Matrix4x4d *out)
{
    if (!volume || !out)
        return EngineInvalidArgument;
    const double e = volume->extent;
    if (!(e > 0))
        return EngineNothingToDo;
    double *m = out->data();
    for (int i = 0; i < 16; ++i)
        m[i] = 0;
    m[0] = volume->spacingX / e;
    m[5] = volume->spacingY / e;
    m[10] = volume->spacingZ / e;
    m[15] = 1;
    m[3] = (1 - volume->countX) * volume->spacingX / e / 2;
    m[7] = (1 - volume->countY) * volume->spacingY / e / 2;
    m[11] = (1 - volume->countZ) * volume->spacingZ / e / 2;
    return EngineOk;
}

// The reverse of volumePixelsToStored. With minimum -1000 and offset 10, stored 110 gives -900; a
// stored value below the offset matches no pixel value and gives the minimum.
EngineStatus volumeStoredToPixels(const Volume *volume, void *out, int format,
                                  const uint16_t *stored, int64_t count)
{
    if (!volume || (!out && count > 0) || (!stored && count > 0))
        return EngineInvalidArgument;
    const int64_t minimum = volume->minimum;
    const int64_t offset = volume->offset;
    auto value = [&](int64_t i) -> int64_t {
        const int64_t s = stored[i];
        return s < offset ? minimum : minimum + s - offset;
    };
    switch (format) {
    case PixelInt8:
    case PixelUInt8: {
        uint8_t *o = static_cast<uint8_t *>(out);
        // Values are not clamped to the pixel type but cut to its low bits: 300 becomes 44. Signed
        // and unsigned formats share a branch because those bits are the same.
        for (int64_t i = 0; i < count; ++i)
            o[i] = uint8_t(value(i) & 0xff);
        return EngineOk;
    }
    case PixelInt16:
    case PixelUInt16: {
        uint16_t *o = static_cast<uint16_t *>(out);
        for (int64_t i = 0; i < count; ++i)
            o[i] = uint16_t(value(i) & 0xffff);
        return EngineOk;
    }
    default:
        return EngineInvalidArgument;
    }
}

EngineStatus volumePixelsToStored(const Volume *volume, uint16_t *out, const void *data, int format,
                                  int64_t count)
{
    if (!volume || (count > 0 && (!out || !data)))
        return EngineInvalidArgument;
    const int64_t minimum = volume->minimum;
    const int64_t maximum = volume->maximum;
    const int64_t offset = volume->offset;
    // Clamping first keeps the sum between offset and offset + maximum - minimum: -900 with
    // minimum -1000 and offset 10 is stored as 110.
    auto store = [&](int64_t v) -> uint16_t {
        v = v < minimum ? minimum : (v > maximum ? maximum : v);
        return uint16_t(v - minimum + offset);
    };
    switch (format) {
    case PixelInt8: {
        const int8_t *d = static_cast<const int8_t *>(data);
        for (int64_t i = 0; i < count; ++i)
            out[i] = store(d[i]);
        return EngineOk;
    }
    case PixelUInt8: {
        const uint8_t *d = static_cast<const uint8_t *>(data);
        for (int64_t i = 0; i < count; ++i)
            out[i] = store(d[i]);
        return EngineOk;
    }
    case PixelInt16: {
        const int16_t *d = static_cast<const int16_t *>(data);
        for (int64_t i = 0; i < count; ++i)
            out[i] = store(d[i]);
        return EngineOk;
    }
    case PixelUInt16: {
        const uint16_t *d = static_cast<const uint16_t *>(data);
        for (int64_t i = 0; i < count; ++i)
            out[i] = store(d[i]);
        return EngineOk;
    }
    default:
        return EngineInvalidArgument;
    }
}

namespace {

// Whole-volume transfers go one slice at a time through a linear buffer of stored values.
EngineStatus transferVoxelsCpu(Volume *volume, void *pixels, int format, bool read)
{
    const int nx = volume->countX, ny = volume->countY, nz = volume->countZ;
    const int64_t sliceSamples = int64_t(nx) * ny;
    uint16_t *slice = static_cast<uint16_t *>(engineMalloc(sliceSamples * 2));
    if (!slice)
        return EngineOutOfMemory;
    const int sampleSize = pixelFormatIntegerSize(format);
    EngineStatus status = EngineOk;
    for (int z = 0; z < nz && status == EngineOk; ++z) {
        uint8_t *p = static_cast<uint8_t *>(pixels) + z * sliceSamples * sampleSize;
        // Writing converts the slice first and then scatters it into the bricks; reading gathers
        // it first and converts after the row loop.
        if (!read)
            status = volumePixelsToStored(volume, slice, p, format, sliceSamples);
        for (int y = 0; y < ny && status == EngineOk; ++y) {
            uint8_t *row = volume->storage + volume->offsetY[y] + volume->offsetZ[z];
            uint16_t *line = slice + int64_t(y) * nx;
            for (int x = 0; x < nx; ++x) {
                uint16_t *sample = reinterpret_cast<uint16_t *>(row + volume->offsetX[x]);
                if (read)
                    line[x] = *sample;
                else
                    *sample = line[x];
            }
        }
        if (read && status == EngineOk)
            status = volumeStoredToPixels(volume, p, format, slice, sliceSamples);
    }
    std::free(slice);
    return status;
}

EngineStatus transferVoxels(Volume *volume, void *pixels, int format, bool read)
{
    if (!volume || !pixels || pixelFormatIntegerSize(format) == 0)
        return EngineInvalidArgument;
    switch (deviceGetType(volume->deviceIndex)) {
    case DeviceCpu:
        if (!volume->storage)
            return EngineNothingToDo;
        return transferVoxelsCpu(volume, pixels, format, read);
    case DeviceCuda: {
        const int64_t n = int64_t(volume->countX) * volume->countY * volume->countZ;
        uint16_t *linear = static_cast<uint16_t *>(engineMalloc(n * 2));
        if (!linear)
            return EngineOutOfMemory;
        EngineStatus status;
        if (read) {
            status = volumeReadVoxelsCuda(volume, linear);
            if (status == EngineOk)
                status = volumeStoredToPixels(volume, pixels, format, linear, n);
        } else {
            status = volumePixelsToStored(volume, linear, pixels, format, n);
            if (status == EngineOk)
                status = volumeWriteVoxelsCuda(volume, linear);
        }
        std::free(linear);
        return status;
    }
    case DeviceOpenCl:
        return EngineNotSupported;
    default:
        return EngineNothingToDo; // never attached
    }
}

} // namespace

EngineStatus volumeReadVoxels(Volume *volume, void *out, int format)
{
    return transferVoxels(volume, out, format, true);
}

EngineStatus volumeWriteVoxels(Volume *volume, const void *data, int format)
{
    // The cast drops const to share one routine: with read false the pixels are read and not
    // written.
    return transferVoxels(volume, const_cast<void *>(data), format, false);
}
