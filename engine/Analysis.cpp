/*
 * Measures volumes: it marks steep gradients in a bit map, counts stored values, gathers
 * statistics of the voxels a mask shows, correlates two layers and reads out visible voxels as
 * bits. Entry points such as volumeBinarizeGradient check their arguments and choose by device
 * type between a CUDA call and host code. Most host loops split the z slices over a worker pool;
 * the chunks share one job struct, and their counts and sums go to a block per chunk, merged
 * afterwards. A stored 16-bit value minus the volume's offset plus its minimum is the real value.
 */
#include "engine/EngineCuda.h"
#include "engine/RayCastFrame.h"

#include <algorithm>
#include <cmath>

// Fills sizes with n odd box widths whose successive averaging approximates a Gaussian of the
// given sigma. The widths differ by at most 2, with the mi narrower ones first. For sigma 2 and n
// 3, ideal is sqrt(17) = 4.12, so wl is 3, wu is 5, m is 1.5 and mi is 2, giving 3, 3, 5. Sigma 0
// gives 1, 1, 1, which leaves the data unchanged.
void gaussianBoxSizes(double sigma, int n, int *sizes)
{
    if (!sizes || n <= 0)
        return;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0)
        wl -= 1;
    const int wu = wl + 2;
    const double m = (12 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4);
    const int mi = int(m < 0 ? -std::floor(-m + 0.5) : std::floor(m + 0.5));
    for (int i = 0; i < n; ++i)
        sizes[i] = i < mi ? wl : wu;
}

namespace {

// ---- gradient bits ----

struct GradientJob {
    const Volume *v;
    const uint16_t *source; // caller buffer (x fastest) or null
    uint16_t *a, *b;        // working buffers, x fastest
    int radii[3];
    bool smooth;
    int64_t limit;
    uint32_t *bits;
};

inline int64_t idx(const Volume *v, int x, int y, int z)
{
    return int64_t(x) + int64_t(v->countX) * (int64_t(y) + int64_t(v->countY) * z);
}

// One box pass along an axis over the slices of a chunk, clamping at the edges.
void boxPass(const GradientJob &j, const uint16_t *in, uint16_t *out, int axis, int r, int64_t z0, int64_t z1)
{
    const Volume *v = j.v;
    const int n[3] = {v->countX, v->countY, v->countZ};
    // Division by the box width becomes a multiplication by a 32-bit fixed-point reciprocal,
    // rounded by adding a half before the shift: with r = 1 a sum of 10 gives 3 and 11 gives 4.
    // The sum is at most 65535 times the width, so the product stays near 2^48 and fits.
    const uint64_t reciprocal = (uint64_t(1) << 32) / uint64_t(2 * r + 1);
    const int len = n[axis];
    auto at = [&](int x, int y, int z, int p) -> int64_t {
        int c[3] = {x, y, z};
        c[axis] = std::max(0, std::min(len - 1, p));
        return in[idx(v, c[0], c[1], c[2])];
    };
    for (int64_t z = z0; z <= z1; ++z) {
        const int lines0 = axis == 0 ? n[1] : n[0];
        const int lines1 = axis == 2 ? n[1] : (axis == 0 ? 1 : 1);
        (void)lines1;
        if (axis == 2) {
            // Lines along z through this chunk's slices are split by slice: each output slice
            // reads its neighbourhood directly.
            for (int y = 0; y < n[1]; ++y)
                for (int x = 0; x < n[0]; ++x) {
                    // The reads reach up to r slices outside z0..z1, which is why all chunks must
                    // have finished the previous pass.
                    int64_t sum = 0;
                    for (int q = int(z) - r; q <= int(z) + r; ++q)
                        sum += at(x, y, 0, q);
                    out[idx(v, x, y, int(z))] = uint16_t((uint64_t(sum) * reciprocal + (uint64_t(1) << 31)) >> 32);
                }
            continue;
        }
        for (int line = 0; line < lines0; ++line) {
            int64_t sum = 0;
            auto sample = [&](int p) { return axis == 0 ? at(0, line, int(z), p) : at(line, 0, int(z), p); };
            // The sliding window starts one sample short: the loop below adds q + r before writing
            // and removes q - r afterwards. For r = 1 it starts with samples -1 and 0, and voxel 0
            // then averages -1, 0 and 1.
            for (int p = -r; p <= r - 1; ++p)
                sum += sample(p);
            for (int q = 0; q < len; ++q) {
                sum += sample(q + r);
                const uint16_t value = uint16_t((uint64_t(sum) * reciprocal + (uint64_t(1) << 31)) >> 32);
                if (axis == 0)
                    out[idx(v, q, line, int(z))] = value;
                else
                    out[idx(v, line, q, int(z))] = value;
                sum -= sample(q - r);
            }
        }
    }
}

// Runs in phases that all chunks go through together: copy, nine optional box passes, gradient
// test. A chunk writes only its own slices but reads its neighbours', so every chunk must call
// barrierWait equally often; an early return in one would break the phases.
void binarizeGradientTask(ParallelTask *task)
{
    GradientJob *j = static_cast<GradientJob *>(task->userData);
    const Volume *v = j->v;
    const int nx = v->countX, ny = v->countY, nz = v->countZ;
    // The working copy of this chunk's slices.
    for (int64_t z = task->first; z <= task->last; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                j->a[idx(v, x, y, int(z))] =
                    j->source ? j->source[idx(v, x, y, int(z))]
                              : uint16_t(sampleAt(v->storage, v->offsetX, v->offsetY, v->offsetZ, x, y, int(z)));
    const uint16_t *data = j->a;
    // The gradient and the z passes read the neighbouring chunks' slices.
    barrierWait(task->barrier);
    if (j->smooth) {
        uint16_t *from = j->a, *to = j->b;
        for (int box = 0; box < 3; ++box) {
            for (int axis = 0; axis < 3; ++axis) {
                boxPass(*j, from, to, axis, j->radii[box], task->first, task->last);
                barrierWait(task->barrier); // the z pass reads other chunks' slices
                // Each chunk swaps its own pointers, and all agree since all run the same passes.
                // The barrier matters after the z pass too: the next pass overwrites the buffer
                // that neighbours would still be reading. Nine swaps leave the result in b, where
                // from then points.
                std::swap(from, to);
            }
        }
        data = from;
    }
    const int64_t rowWords = v->maskRowWords;
    auto value = [&](int x, int y, int z) -> int64_t {
        x = std::max(0, std::min(nx - 1, x));
        y = std::max(0, std::min(ny - 1, y));
        z = std::max(0, std::min(nz - 1, z));
        return data[idx(v, x, y, z)];
    };
    for (int64_t z = task->first; z <= task->last; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                // The differences are not halved, which the limit allows for. At the volume's edge
                // the clamp makes them one-sided, and an axis of a single voxel contributes 0.
                const int64_t dx = value(x + 1, y, int(z)) - value(x - 1, y, int(z));
                const int64_t dy = value(x, y + 1, int(z)) - value(x, y - 1, int(z));
                const int64_t dz = value(x, y, int(z) + 1) - value(x, y, int(z) - 1);
                if (dx * dx + dy * dy + dz * dz > j->limit) {
                    // Each mask row starts on a new 32-bit word, so chunks made of whole slices
                    // never touch the same word and the OR needs no atomic. Bits are only set
                    // here, never cleared, so a bit already set in the map stays set.
                    const int64_t bit = rowWords * 32 * (int64_t(y) + int64_t(ny) * z) + x;
                    j->bits[bit >> 5] |= 1u << (bit & 31);
                }
            }
}

} // namespace

// Voxels come from source when given, x fastest and without padding, otherwise from the volume's
// storage; binarizeGradientOnDevice uses source to process a volume that lives on a device.
EngineStatus volumeBinarizeGradientCpu(Volume *volume, const uint16_t *source, float threshold, int filter,
                                       float sigma, uint32_t *bitMap)
{
    if (!volume || !bitMap)
        return EngineInvalidArgument;
    if (!source && !volume->storage)
        return EngineNothingToDo;
    GradientJob j{};
    j.v = volume;
    j.source = source;
    j.bits = bitMap;
    // Comparing squares avoids a root per voxel: |d / 2| > threshold becomes d * d > 4 * threshold
    // * threshold. Flooring loses nothing because the left side is an integer: threshold 1.6 gives
    // 10.24, stored as 10, and 11 is the first sum to pass either way.
    j.limit = int64_t(std::floor(4.0 * double(threshold) * threshold));
    if (filter == FilterGaussian) {
        int sizes[3];
        gaussianBoxSizes(sigma, 3, sizes);
        int R = 0;
        for (int i = 0; i < 3; ++i) {
            j.radii[i] = (sizes[i] - 1) / 2;
            R = std::max(R, j.radii[i]);
        }
        j.smooth = R > 0;
    }
    const int64_t n = int64_t(volume->countX) * volume->countY * volume->countZ;
    j.a = static_cast<uint16_t *>(engineMalloc(n * 2));
    if (j.smooth)
        j.b = static_cast<uint16_t *>(engineMalloc(n * 2));
    if (!j.a || (j.smooth && !j.b)) {
        std::free(j.a);
        std::free(j.b);
        return EngineOutOfMemory;
    }
    EngineStatus status = workerPoolParallelFor(volume->workerPool, binarizeGradientTask, 0, volume->countZ - 1, &j, 1);
    std::free(j.a);
    std::free(j.b);
    return status;
}

namespace {

// Without device memory for the smoothing the volume is read back and smoothed on the host.
EngineStatus binarizeGradientOnDevice(Volume *volume, float threshold, int filter, float sigma, uint32_t *bitMap)
{
    int radii[3] = {0, 0, 0};
    bool smooth = false;
    if (filter == FilterGaussian) {
        int sizes[3];
        gaussianBoxSizes(sigma, 3, sizes);
        for (int i = 0; i < 3; ++i) {
            radii[i] = (sizes[i] - 1) / 2;
            smooth = smooth || radii[i] > 0;
        }
    }
    bool hostPath = false;
    // Null radii ask for no smoothing. When hostPath comes back set, the status of this call is
    // dropped and the work is redone on the host.
    const EngineStatus status = volumeBinarizeGradientCuda(volume, threshold, smooth ? radii : nullptr, bitMap, &hostPath);
    if (!hostPath)
        return status;
    uint16_t *voxels =
        static_cast<uint16_t *>(engineMalloc(int64_t(volume->countX) * volume->countY * volume->countZ * 2));
    if (!voxels)
        return EngineOutOfMemory;
    EngineStatus host = volumeReadVoxelsCuda(volume, voxels);
    if (host == EngineOk) {
        // volumeBinarizeGradientCpu only sets bits, so whatever the map holds from before must go
        // first.
        std::memset(bitMap, 0, size_t(volume->maskWordCount) * 4);
        host = volumeBinarizeGradientCpu(volume, voxels, threshold, filter, sigma, bitMap);
    }
    std::free(voxels);
    return host;
}

} // namespace

EngineStatus volumeBinarizeGradient(Volume *volume, float threshold, int filter, float sigma, uint32_t *bitMap)
{
    if (!volume)
        return EngineInvalidArgument;
    if (filter >= FilterBox && filter <= FilterMitchell)
        return EngineNotSupported;
    if (filter != 0 && filter != FilterGaussian)
        return EngineInvalidArgument;
    switch (deviceGetType(volume->deviceIndex)) {
    case DeviceCpu: return volumeBinarizeGradientCpu(volume, nullptr, threshold, filter, sigma, bitMap);
    case DeviceCuda: return binarizeGradientOnDevice(volume, threshold, filter, sigma, bitMap);
    case DeviceOpenCl: return EngineNotSupported;
    default: return EngineNothingToDo;
    }
}

// ---- histograms ----

namespace {

struct HistogramJob {
    const Volume *v;
    // Optional; a set bit lets the voxel be counted, the reverse of a mask's bitmap further down,
    // where a set bit removes it.
    const uint32_t *bits;
    uint32_t *counters; // one 65536 block per chunk
};

void histogramTask(ParallelTask *task)
{
    const HistogramJob *j = static_cast<const HistogramJob *>(task->userData);
    const Volume *v = j->v;
    // A private block per chunk lets threads count without atomics; it is indexed by the stored
    // value itself, so every 16-bit value has a slot.
    uint32_t *h = j->counters + int64_t(task->chunkIndex) * 65536;
    uint32_t runs[2];
    (void)runs;
    for (int64_t z = task->first; z <= task->last; ++z)
        for (int y = 0; y < v->countY; ++y) {
            const uint8_t *row = v->storage + v->offsetY[y] + v->offsetZ[z];
            const int64_t rowBit = v->maskRowWords * 32 * (int64_t(y) + int64_t(v->countY) * z);
            for (int x = 0; x < v->countX; ++x) {
                if (j->bits && !bitTest(j->bits, rowBit + x))
                    continue;
                h[*reinterpret_cast<const uint16_t *>(row + v->offsetX[x])] += 1;
            }
        }
}

} // namespace

// Counts voxels with real values first..last, both included; counts needs last - first + 1
// entries, and counts[0] belongs to first. A null bitMap counts the whole volume.
EngineStatus volumeComputeHistogramInMask(Volume *volume, uint32_t *counts, int first, int last, const uint32_t *bitMap)
{
    if (!volume || !counts)
        return EngineInvalidArgument;
    // Bounds are stored values: anything outside 0..65535 would count outside the counters.
    const int64_t lo = int64_t(first) + volume->offset - volume->minimum;
    // Example with minimum -1024 and offset 0: first = -1000 becomes stored value 24, and last =
    // 64511 is the highest that passes, as it becomes 65535.
    const int64_t hi = int64_t(last) + volume->offset - volume->minimum;
    if (first > last || lo < 0 || hi > 65535)
        return EngineInvalidArgument;
    switch (deviceGetType(volume->deviceIndex)) {
    case DeviceCpu: break;
    case DeviceCuda: return volumeComputeHistogramCuda(volume, counts, int(lo), int(hi), bitMap);
    case DeviceOpenCl: return EngineNotSupported;
    default: return EngineInvalidArgument;
    }
    if (!volume->storage)
        return EngineNothingToDo;
    // The arguments must match those of workerPoolParallelFor below: this count sizes the buffer
    // that histogramTask indexes by chunkIndex. Each chunk takes 65536 * 4 bytes, 256 KiB.
    const int chunks = workerPoolChunkCount(volume->workerPool, 0, volume->countZ - 1, 1, nullptr);
    HistogramJob j{volume, bitMap, static_cast<uint32_t *>(engineCalloc(int64_t(chunks) * 65536, 4))};
    if (!j.counters)
        return EngineOutOfMemory;
    EngineStatus status = workerPoolParallelFor(volume->workerPool, histogramTask, 0, volume->countZ - 1, &j, 1);
    std::memset(counts, 0, size_t(hi - lo + 1) * 4);
    for (int c = 0; c < chunks; ++c)
        for (int64_t k = 0; k <= hi - lo; ++k)
            counts[k] += j.counters[int64_t(c) * 65536 + lo + k];
    std::free(j.counters);
    return status;
}

EngineStatus volumeComputeHistogram(Volume *volume, uint32_t *counts, int first, int last)
{
    return volumeComputeHistogramInMask(volume, counts, first, last, nullptr);
}

// ---- mask statistics ----

namespace {

struct StatisticsJob {
    const Volume *v;
    const MaskLayer *mask;
    float threshold;
    VoxelsStatistics *chunks;
};

void maskStatisticsTask(ParallelTask *task)
{
    const StatisticsJob *j = static_cast<const StatisticsJob *>(task->userData);
    const Volume *v = j->v;
    VoxelsStatistics &s = j->chunks[task->chunkIndex];
    const uint32_t *bits = j->mask->bitmap;
    for (int64_t z = task->first; z <= task->last; ++z)
        for (int y = 0; y < v->countY; ++y) {
            const uint8_t *row = v->storage + v->offsetY[y] + v->offsetZ[z];
            const int64_t rowBit = v->maskRowWords * 32 * (int64_t(y) + int64_t(v->countY) * z);
            for (int x = 0; x < v->countX; ++x) {
                if (bits && bitTest(bits, rowBit + x))
                    continue;
                const int st = *reinterpret_cast<const uint16_t *>(row + v->offsetX[x]);
                // The opacity table has one extra entry in front, so stored value s sits at s + 1;
                // other code here passes opacity + 1 for the same reason.
                const float a = j->mask->opacity[st + 1];
                // An opacity equal to the threshold counts, and so does NaN, which fails the
                // comparison but is let in by the second test. The host readers of visible voxels
                // further down differ on both: they need an opacity strictly above the threshold.
                if (!(a >= j->threshold) && !std::isnan(a))
                    continue;
                s.sum += st;
                s.sumOfSquares += int64_t(st) * st;
                s.minimum = std::min(s.minimum, st);
                s.maximum = std::max(s.maximum, st);
                s.count += 1;
            }
        }
}

} // namespace

EngineStatus sceneGetMaskStatisticsCpu(RenderScene *scene, int layer, int slot, float threshold, VoxelsStatistics *out)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || !l->volume || slot < 0 || slot >= l->maskCount || !out)
        return EngineInvalidArgument;
    const Volume *v = l->volume;
    const int chunks = workerPoolChunkCount(scene->workerPool, 0, v->countZ - 1, 1, nullptr);
    VoxelsStatistics init{0, 0, 65536, -1, 0};
    VoxelsStatistics *parts = static_cast<VoxelsStatistics *>(engineMalloc(int64_t(chunks) * int64_t(sizeof init)));
    if (!parts)
        return EngineOutOfMemory;
    for (int c = 0; c < chunks; ++c)
        parts[c] = init;
    StatisticsJob j{v, l->masks[slot], threshold, parts};
    workerPoolParallelFor(scene->workerPool, maskStatisticsTask, 0, v->countZ - 1, &j, 1);
    *out = init;
    for (int c = 0; c < chunks; ++c)
        *out = voxelsStatisticsMerge(*out, parts[c]);
    std::free(parts);
    return EngineOk;
}

EngineStatus sceneGetMaskStatistics(RenderScene *scene, int layer, int maskId, float threshold, double *minimumOut,
                                    double *maximumOut, double *meanOut, double *deviationOut)
{
    // Zeroed before any check, so a failing return leaves 0 in the outputs that were given; only
    // the status tells that from a true 0.
    for (double *o : {minimumOut, maximumOut, meanOut, deviationOut})
        if (o)
            *o = 0;
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    const int slot = sceneFindMask(l, maskId);
    if (slot < 0 || !l->volume)
        return EngineInvalidArgument;
    const int type = deviceGetType(l->volume->deviceIndex);
    if (type != DeviceCpu && type != DeviceCuda)
        return EngineNotSupported;
    VoxelsStatistics s;
    const MaskLayer *mask = l->masks[slot];
    EngineStatus status = type == DeviceCuda
                              ? sceneGetMaskStatisticsCuda(l->volume, mask->bitmap, mask->opacity + 1, threshold, &s)
                              : sceneGetMaskStatisticsCpu(scene, layer, slot, threshold, &s);
    if (status != EngineOk)
        return status;
    if (s.count == 0)
        return EngineEmptyResult;
    // Turns stored values back into real ones. The deviation gets no shift, since moving all
    // values equally does not change their spread.
    const double shift = double(l->volume->minimum) - l->volume->offset;
    const double n = double(s.count);
    // In doubles: the square of a 64-bit sum passes 2^63.
    const double mean = double(s.sum) / n;
    // Population variance from the two sums: for stored values 10, 12 and 14 the sums are 36 and
    // 440, giving (440 - 432) / 3 = 2.67. Rounding can push a near-constant region slightly below
    // 0, and the clamp keeps sqrt from returning NaN.
    double variance = (double(s.sumOfSquares) - double(s.sum) * double(s.sum) / n) / n;
    if (variance < 0)
        variance = 0;
    if (minimumOut)
        *minimumOut = s.minimum + shift;
    if (maximumOut)
        *maximumOut = s.maximum + shift;
    if (meanOut)
        *meanOut = mean + shift;
    if (deviationOut)
        *deviationOut = std::sqrt(variance);
    return EngineOk;
}

// ---- correlation ----

namespace {

struct CorrelationJob {
    const Volume *a, *b;
    int kind;
    int stride, margin;
    // Affine map from A's voxel indices to B's: position in B = o + x * ex + y * ey + z * ez.
    double o[3], ex[3], ey[3], ez[3];
    PartialCorrelation *parts;
};

// p is a position in B with 15 fractional bits: 32768 is one voxel, 49152 is 1.5.
inline int trilinearB(const Volume *b, const int32_t p[3])
{
    return trilinearSample(b->storage, b->offsetX, b->offsetY, b->offsetZ, p[0], p[1], p[2]);
}

// For each sampled row of A, a ray-box intersection finds the stretch of x whose mapped positions
// fall inside B, so the inner loop needs no bounds test.
void correlationTask(ParallelTask *task)
{
    const CorrelationJob *j = static_cast<const CorrelationJob *>(task->userData);
    const Volume *A = j->a, *B = j->b;
    PartialCorrelation &s = j->parts[task->chunkIndex];
    const int e = j->margin, g = j->stride;
    const double boxLo[3] = {double(e), double(e), double(e)};
    const double boxHi[3] = {B->countX - 2.0 * e - 1, B->countY - 2.0 * e - 1, B->countZ - 2.0 * e - 1};
    const double inverse[3] = {1.0 / j->ex[0], 1.0 / j->ex[1], 1.0 / j->ex[2]};
    for (int64_t k = task->first; k <= task->last; ++k) {
        const int z = int(e + g * k);
        for (int y = e; y < A->countY - e; y += g) {
            double start[3];
            for (int c = 0; c < 3; ++c)
                start[c] = j->o[c] + y * j->ey[c] + z * j->ez[c];
            double lo, hi;
            // The ray starts at x = 0 and its direction is ex, the step in B for one voxel of A,
            // so lo and hi come out directly as x indices. The negated test below also drops the
            // row when either is NaN.
            rayBoxIntersectBox(boxLo, boxHi, start, inverse, &lo, &hi);
            if (!(lo <= hi))
                continue;
            int x0 = std::max(e, int(std::ceil(std::max(lo, -1e9))));
            // Rounds up to a multiple of the stride, so rows clipped at different places still
            // sample the same x columns: with g = 4, a start at 5 moves to 8.
            x0 = (x0 + g - 1) / g * g;
            const int x1 = int(std::min(std::floor(std::min(hi, 1e9)), double(A->countX - e - 1)));
            int32_t rowStart[3], step[3];
            for (int c = 0; c < 3; ++c) {
                // Truncating step loses less than 1/32768 voxel per x, so 500 voxels along a row
                // the position is off by less than 0.016. An int32 with 15 fractional bits reaches
                // about 65536 voxels either way.
                rowStart[c] = int32_t(start[c] * 32768);
                step[c] = int32_t(j->ex[c] * 32768);
            }
            for (int x = x0; x <= x1; x += g) {
                const int32_t p[3] = {rowStart[0] + x * step[0], rowStart[1] + x * step[1], rowStart[2] + x * step[2]};
                int64_t U, V;
                if (j->kind == CorrelationValues) {
                    U = sampleAt(A->storage, A->offsetX, A->offsetY, A->offsetZ, x, y, z);
                    V = trilinearB(B, p);
                } else {
                    auto a = [&](int dx, int dy, int dz) -> int64_t {
                        return sampleAt(A->storage, A->offsetX, A->offsetY, A->offsetZ, x + dx, y + dy, z + dz);
                    };
                    const int64_t gx = a(1, 0, 0) - a(-1, 0, 0), gy = a(0, 1, 0) - a(0, -1, 0), gz = a(0, 0, 1) - a(0, 0, -1);
                    U = int64_t(std::sqrt(double(gx * gx + gy * gy + gz * gz)));
                    const double *axes[3] = {j->ex, j->ey, j->ez};
                    int64_t d[3];
                    for (int c = 0; c < 3; ++c) {
                        int32_t plus[3], minus[3];
                        for (int q = 0; q < 3; ++q) {
                            // B is probed one voxel of A ahead and behind along each of A's axes,
                            // so both gradients follow the same directions even when the layers
                            // are rotated against each other.
                            const int32_t st = int32_t(axes[c][q] * 32768);
                            plus[q] = p[q] + st;
                            minus[q] = p[q] - st;
                        }
                        d[c] = int64_t(trilinearB(B, plus)) - trilinearB(B, minus);
                    }
                    V = int64_t(std::sqrt(double(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])));
                }
                s.sumU += U;
                s.sumV += V;
                s.sumUV += U * V;
                s.sumUU += U * U;
                s.sumVV += V * V;
                s.count += 1;
            }
        }
    }
}

} // namespace

namespace {

// inverse(view matrix of B) x view matrix of A: A's voxel indices to B's.
EngineStatus layerToLayerMatrix(RenderScene *scene, int layerA, int layerB, Matrix4x4d *out)
{
    Matrix4x4d va, vb;
    EngineStatus status = sceneGetLayerViewMatrix(scene, layerA, &va);
    if (status == EngineOk)
        status = sceneGetLayerViewMatrix(scene, layerB, &vb);
    if (status != EngineOk)
        return status;
    if (matrixInvert(&vb) != 0)
        return EngineSingularMatrix;
    matrixMultiply(out, &vb, &va);
    return EngineOk;
}

EngineStatus correlationOnDevice(RenderScene *scene, int kind, float fraction, int layerA, int layerB, double *result)
{
    *result = -engineInfinity();
    Matrix4x4d M;
    EngineStatus status = layerToLayerMatrix(scene, layerA, layerB, &M);
    if (status != EngineOk)
        return status;
    float map[12];
    for (int k = 0; k < 12; ++k)
        map[k] = float(M.data()[k]);
    PartialCorrelation sums{};
    status = sceneComputeCorrelationCuda(sceneGetLayerVolume(scene, layerA), sceneGetLayerVolume(scene, layerB), kind,
                                         fraction, map, &sums);
    if (status == EngineOk)
        *result = partialCorrelationCoefficient(sums);
    return status;
}

} // namespace

// Pearson's coefficient from the running sums. The pairs (1,2), (2,4), (3,6) give D = (14 - 12) *
// (56 - 48) = 16 and (28 - 24) / 4 = 1. Minus infinity stands for no answer: no samples, or a
// layer whose samples are all equal, which makes D 0.
double partialCorrelationCoefficient(const PartialCorrelation &s)
{
    if (s.count <= 0)
        return -engineInfinity();
    const double n = double(s.count);
    const double D = (double(s.sumUU) - double(s.sumU) * double(s.sumU) / n) *
                     (double(s.sumVV) - double(s.sumV) * double(s.sumV) / n);
    if (!(D > 0))
        return -engineInfinity();
    return (double(s.sumUV) - double(s.sumV) * double(s.sumU) / n) / std::sqrt(D);
}

// Needs both volumes present with host storage, which sceneComputeCorrelation makes sure of first.
// When no plane can be sampled the status is EngineOk and the result stays minus infinity.
EngineStatus sceneComputeCorrelationCpu(RenderScene *scene, int kind, float fraction, int layerA, int layerB,
                                        double *result)
{
    *result = -engineInfinity();
    const Volume *A = sceneGetLayerVolume(scene, layerA), *B = sceneGetLayerVolume(scene, layerB);
    CorrelationJob j{};
    j.a = A;
    j.b = B;
    j.kind = kind;
    // The fraction applies per axis: 0.25 gives a stride of 4 and so about 1 voxel in 64. Rounding
    // up never samples more densely than asked: 0.3 also gives 4.
    j.stride = std::max(1, int(std::ceil(1.0 / double(fraction))));
    j.margin = kind == CorrelationGradients ? 1 : 0;
    Matrix4x4d M;
    const EngineStatus status = layerToLayerMatrix(scene, layerA, layerB, &M);
    if (status != EngineOk)
        return status;
    const double *m = M.data();
    for (int c = 0; c < 3; ++c) {
        j.o[c] = m[4 * c + 3];
        j.ex[c] = m[4 * c];
        j.ey[c] = m[4 * c + 1];
        j.ez[c] = m[4 * c + 2];
    }
    // Whole strides only, which keeps the last plane and, for gradients, its z + 1 neighbour
    // inside A: 10 slices with stride 4 and no margin give 2 planes, at 0 and 4; with margin 1 and
    // stride 1 they give 8, at 1 to 8.
    const int planes = (A->countZ - 2 * j.margin) / j.stride;
    if (planes <= 0)
        return EngineOk;
    const int chunks = workerPoolChunkCount(scene->workerPool, 0, planes - 1, 1, nullptr);
    j.parts = static_cast<PartialCorrelation *>(engineCalloc(chunks, int64_t(sizeof(PartialCorrelation))));
    if (!j.parts)
        return EngineOutOfMemory;
    workerPoolParallelFor(scene->workerPool, correlationTask, 0, planes - 1, &j, 1);
    PartialCorrelation s{};
    for (int c = 0; c < chunks; ++c)
        s = partialCorrelationMerge(s, j.parts[c]);
    std::free(j.parts);
    *result = partialCorrelationCoefficient(s);
    return EngineOk;
}

EngineStatus sceneComputeCorrelation(RenderScene *scene, int kind, float fraction, int layerA, int layerB,
                                     double *result)
{
    // Writing the test as !(fraction > 0) also refuses NaN; fractions above 1 are taken as 1
    // further down.
    if (!scene || !result || (kind != CorrelationValues && kind != CorrelationGradients) || !(fraction > 0))
        return EngineInvalidArgument;
    const Volume *A = sceneGetLayerVolume(scene, layerA), *B = sceneGetLayerVolume(scene, layerB);
    if (!A || !B)
        return EngineInvalidArgument;
    if (A->deviceIndex != B->deviceIndex)
        return EngineNothingToDo;
    const int type = deviceGetType(A->deviceIndex);
    if (type == DeviceCuda)
        return correlationOnDevice(scene, kind, std::min(fraction, 1.0f), layerA, layerB, result);
    if (type != DeviceCpu)
        return EngineNotSupported;
    if (!A->storage || !B->storage)
        return EngineNothingToDo;
    return sceneComputeCorrelationCpu(scene, kind, std::min(fraction, 1.0f), layerA, layerB, result);
}

EngineStatus sceneRefreshMaskOctree(RenderScene *scene, int layer, int slot)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    if (!l || slot < 0 || slot >= l->maskCount)
        return EngineInvalidArgument;
    MaskLayer *m = l->masks[slot];
    if (!m->octree)
        return EngineOk;
    EngineStatus status = sceneFillMaskOctreeRegion(scene, layer, slot, nullptr);
    // Runs even after a failed fill; the caller still gets the fill's status.
    maskLayerInvalidate(m, nullptr);
    return status;
}

// ---- visible voxels ----

namespace {

// The opacity table indexed by stored value: the caller's (indexed by value - minimum) shifted by
// the storage offset, or the mask's own.
const float *storedTable(const float *table, const Volume *v, const MaskLayer *mask, float **owned)
{
    *owned = nullptr;
    if (!table)
        return mask->opacity + 1;
    if (v->offset == 0)
        return table;
    // Entry s of the copy holds table[s - offset]: with offset 1 the entry for the minimum moves
    // from 0 to 1, and entries below the offset stay 0 from engineCalloc. The caller frees owned,
    // which is null when nothing was allocated.
    float *shifted = static_cast<float *>(engineCalloc(65536, 4));
    if (!shifted)
        return nullptr;
    for (int s = v->offset; s < 65536; ++s)
        shifted[s] = table[s - v->offset];
    *owned = shifted;
    return shifted;
}

struct VisibleJob {
    const Volume *v;
    const float *table;
    float threshold;
    VoxelBox box;
    uint32_t *rows;
    int64_t rowWords;
};

void visibleRowsTask(ParallelTask *task)
{
    const VisibleJob *j = static_cast<const VisibleJob *>(task->userData);
    const Volume *v = j->v;
    const int h = j->box.y1 - j->box.y0 + 1;
    for (int64_t z = task->first; z <= task->last; ++z)
        for (int y = j->box.y0; y <= j->box.y1; ++y) {
            // Rows are addressed relative to the box, h rows to a slice. Each is cleared here, so
            // the caller's buffer may hold anything, and as no two rows share a word the slices
            // can be filled in parallel.
            uint32_t *row = j->rows + ((y - j->box.y0) + int64_t(h) * (z - j->box.z0)) * j->rowWords;
            std::memset(row, 0, size_t(j->rowWords) * 4);
            const uint8_t *data = v->storage + v->offsetY[y] + v->offsetZ[z];
            for (int x = j->box.x0; x <= j->box.x1; ++x) {
                const int s = *reinterpret_cast<const uint16_t *>(data + v->offsetX[x]);
                if (j->threshold < j->table[s]) {
                    const int b = x - j->box.x0;
                    row[b >> 5] |= 1u << (b & 31);
                }
            }
        }
}

// Clears the bits of box-local voxels (x fastest) that the mask's bit map removes.
void clearRemovedInBox(const Volume *v, const uint32_t *removed, const VoxelBox *box, uint32_t *bits)
{
    const int64_t w = int64_t(box->x1) - box->x0 + 1, h = int64_t(box->y1) - box->y0 + 1;
    for (int z = std::max(0, box->z0); z <= std::min(v->countZ - 1, box->z1); ++z)
        for (int y = std::max(0, box->y0); y <= std::min(v->countY - 1, box->y1); ++y)
            for (int x = std::max(0, box->x0); x <= std::min(v->countX - 1, box->x1); ++x)
                if (bitTest(removed, v->maskRowWords * 32 * (int64_t(y) + int64_t(v->countY) * z) + x)) {
                    // The two maps differ in layout: removed covers the volume with rows padded to
                    // whole words, bits has the box's rows packed without padding. In a box 5 wide
                    // and 3 high, local voxel (2, 1, 1) is bit (1 * 3 + 1) * 5 + 2 = 22.
                    const int64_t bit = ((int64_t(z) - box->z0) * h + (y - box->y0)) * w + (x - box->x0);
                    bits[bit >> 5] &= ~(1u << (bit & 31));
                }
}

} // namespace

// The box may reach outside the volume; on the host its outside voxels read as 0. bitsOut needs w
// * h * d bits rounded up to whole 32-bit words: 30 voxels take 1 word, 33 take 2.
EngineStatus sceneReadVisibleVoxelsInBox(RenderScene *scene, const float *table, int layer, int maskId,
                                         float threshold, uint32_t *bitsOut, const VoxelBox *box)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    const int slot = sceneFindMask(l, maskId);
    if (slot < 0 || !bitsOut || !box)
        return EngineInvalidArgument;
    if (!l->volume)
        return EngineNothingToDo;
    const Volume *v = l->volume;
    const int type = deviceGetType(v->deviceIndex);
    if (type != DeviceCpu && type != DeviceCuda)
        return EngineNotSupported;
    const MaskLayer *mask = l->masks[slot];
    const int64_t w = int64_t(box->x1) - box->x0 + 1, h = int64_t(box->y1) - box->y0 + 1, d = int64_t(box->z1) - box->z0 + 1;
    if (w <= 0 || h <= 0 || d <= 0)
        return EngineInvalidArgument;
    float *owned;
    const float *t = storedTable(table, v, mask, &owned);
    if (!t)
        return EngineOutOfMemory;
    if (type == DeviceCuda) {
        const EngineStatus status =
            sceneReadVisibleVoxelsInBoxCuda(v, t, threshold, mask->gradientThreshold, bitsOut, box);
        std::free(owned);
        if (status != EngineOk)
            return status;
        if (mask->bitmap)
            clearRemovedInBox(v, mask->bitmap, box, bitsOut);
        return EngineOk;
    }
    std::memset(bitsOut, 0, size_t((w * h * d - 1) / 32 + 1) * 4);
    // Rows share words in this packed layout, so handing slices to several threads would lose bits
    // without atomics.
    for (int z = std::max(0, box->z0); z <= std::min(v->countZ - 1, box->z1); ++z)
        for (int y = std::max(0, box->y0); y <= std::min(v->countY - 1, box->y1); ++y)
            for (int x = std::max(0, box->x0); x <= std::min(v->countX - 1, box->x1); ++x) {
                const int s = sampleAt(v->storage, v->offsetX, v->offsetY, v->offsetZ, x, y, z);
                // Stored value 0 is never visible here, whatever the table says; visibleRowsTask
                // has no such exception.
                if (s == 0 || !(threshold < t[s]))
                    continue;
                const int64_t bit = ((int64_t(z) - box->z0) * h + (y - box->y0)) * w + (x - box->x0);
                bitsOut[bit >> 5] |= 1u << (bit & 31);
            }
    std::free(owned);
    if (mask->bitmap)
        clearRemovedInBox(v, mask->bitmap, box, bitsOut);
    return EngineOk;
}

// Unlike in sceneReadVisibleVoxelsInBox, the box must lie wholly inside the volume and each output
// row is padded to rowBits, a multiple of 32. That alignment lets slices be written in parallel
// and removed voxels be cleared a word at a time.
EngineStatus sceneReadVisibleVoxels(RenderScene *scene, const float *table, int layer, int maskId, float threshold,
                                    uint32_t *rowsOut, const VoxelBox *box, int rowBits)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    const int slot = sceneFindMask(l, maskId);
    if (slot < 0 || !rowsOut || !box)
        return EngineInvalidArgument;
    if (!l->volume)
        return EngineNothingToDo;
    const Volume *v = l->volume;
    if (rowBits <= 0 || rowBits % 32 != 0 || int64_t(rowBits) < int64_t(box->x1) - box->x0 + 1)
        return EngineInvalidArgument;
    if (box->x0 < 0 || box->y0 < 0 || box->z0 < 0 || box->x1 >= v->countX || box->y1 >= v->countY ||
        box->z1 >= v->countZ || box->x0 > box->x1 || box->y0 > box->y1 || box->z0 > box->z1)
        return EngineInvalidArgument;
    const int type = deviceGetType(v->deviceIndex);
    if (type != DeviceCpu && type != DeviceCuda)
        return EngineNotSupported;
    const MaskLayer *mask = l->masks[slot];
    float *owned;
    const float *t = storedTable(table, v, mask, &owned);
    if (!t)
        return EngineOutOfMemory;
    VisibleJob j{v, t, threshold, *box, rowsOut, rowBits / 32};
    EngineStatus status =
        type == DeviceCuda
            ? sceneReadVisibleVoxelsCuda(v, t, threshold, mask->gradientThreshold, rowsOut, box, rowBits / 32)
            : workerPoolParallelFor(scene->workerPool, visibleRowsTask, box->z0, box->z1, &j, 1);
    std::free(owned);
    if (status != EngineOk || !mask->bitmap)
        return status;
    // Clearing by words works only if bit 0 of an output row is voxel x = 0 and both kinds of row
    // have equal length. y and z may start anywhere.
    if (box->x0 != 0 || rowBits / 32 != v->maskRowWords)
        return EngineNotSupported;
    const int h = box->y1 - box->y0 + 1;
    for (int z = box->z0; z <= box->z1; ++z)
        for (int y = box->y0; y <= box->y1; ++y) {
            uint32_t *row = rowsOut + ((y - box->y0) + int64_t(h) * (z - box->z0)) * j.rowWords;
            const uint32_t *m = mask->bitmap + v->maskRowWords * (int64_t(y) + int64_t(v->countY) * z);
            for (int64_t w = 0; w < j.rowWords; ++w)
                row[w] &= ~m[w];
        }
    return EngineOk;
}
