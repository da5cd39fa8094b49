#pragma once

// The per-thread work and the plans of the device's analysis: histograms, mask statistics,
// layer correlation, visible voxels and segment picking. Kernels and host tests run the same
// bodies (see CudaSlices.h for the samplers and readers).

#include "engine/EnginePrivate.h"
#include "engine/cuda/CudaSlices.h"

#include <cstdint>

// ---- histograms --------------------------------------------------------------------------------

// The bins one block's shared table holds, and the range above which one launch with global
// atomics replaces the windows of shared launches.
constexpr int HistogramSharedBins = 4084;
constexpr int HistogramGlobalAbove = 8168;

struct HistogramLaunch {
    bool shared;
    int firstBin; // the launch counts stored values lowest + firstBin .. lowest + firstBin + bins - 1
    int bins;
    LaunchPlan plan;
};

// The launches of a histogram of bins values over rows (y, z); at most 3 (the global kernel
// once, or one or two shared windows). Answers the count.
inline int histogramLaunches(int bins, int ny, int nz, HistogramLaunch out[3])
{
    if (bins > HistogramGlobalAbove) {
        out[0] = HistogramLaunch{false, 0, bins, {{(ny - 1) / 8 + 1, (nz - 1) / 8 + 1, 1}, {8, 8, 1}}};
        return 1;
    }
    const LaunchPlan shared{{(ny - 1) / 32 + 1, (nz - 1) / 32 + 1, 1}, {32, 32, 1}};
    int n = 0, first = 0;
    while (bins - first > HistogramSharedBins) {
        out[n++] = HistogramLaunch{true, first, HistogramSharedBins, shared};
        first += HistogramSharedBins;
    }
    out[n++] = HistogramLaunch{true, first, bins - first, shared};
    return n;
}

// One row's votes: values in lowest..highest (and, with a region, inside it) are counted by runs
// of equal bins, add(bin - lowest, run) once per run.
template <class Reader, class Add>
ENGINE_HOST_DEVICE inline void histogramRow(const Reader &r, int nx, int ny, int nz, int y, int z, int lowest,
                                            int highest, const uint32_t *region, int rowWords, Add &&add)
{
    if (y >= ny || z >= nz)
        return;
    const int64_t rowBit = int64_t(rowWords) * 32 * (int64_t(z) * ny + y);
    int bin = -1, run = 0;
    for (int x = 0; x < nx; ++x) {
        const int v = r(x, y, z);
        if (v < lowest || v > highest)
            continue;
        if (region && !((region[(rowBit + x) >> 5] >> ((rowBit + x) & 31)) & 1u))
            continue;
        if (v - lowest != bin) {
            if (run > 0)
                add(bin, run);
            bin = v - lowest;
            run = 0;
        }
        run += 1;
    }
    if (run > 0)
        add(bin, run);
}

// ---- statistics --------------------------------------------------------------------------------

// Blocks of 4 x 8 x 8 threads, each thread a run of 8 voxels of one row.
constexpr int StatisticsRun = 8;
inline LaunchPlan statisticsLaunchPlan(int nx, int ny, int nz)
{
    return LaunchPlan{{(nx - 1) / 32 + 1, (ny - 1) / 8 + 1, (nz - 1) / 8 + 1}, {4, 8, 8}};
}

struct StatisticsArgs {
    int size[3];
    const uint32_t *removed; // the mask's bit map, or null
    int rowWords;
    const float *opacity; // 65536 entries by stored value
    float threshold;
};

ENGINE_HOST_DEVICE inline VoxelsStatistics emptyStatistics() { return VoxelsStatistics{0, 0, 65536, -1, 0}; }

// Thread (tx, y, z): voxels 8 tx .. 8 tx + 7 of row (y, z) that are not removed and whose opacity
// is not below the threshold (a not-a-number opacity counts).
template <class Reader>
ENGINE_HOST_DEVICE inline VoxelsStatistics statisticsRun(const Reader &r, const StatisticsArgs &a, int tx, int y, int z)
{
    VoxelsStatistics s = emptyStatistics();
    if (y >= a.size[1] || z >= a.size[2])
        return s;
    const int64_t rowBit = int64_t(a.rowWords) * 32 * (int64_t(z) * a.size[1] + y);
    for (int x = StatisticsRun * tx; x < StatisticsRun * (tx + 1) && x < a.size[0]; ++x) {
        if (a.removed && ((a.removed[(rowBit + x) >> 5] >> ((rowBit + x) & 31)) & 1u))
            continue;
        const int v = r(x, y, z);
        if (a.opacity[v] < a.threshold)
            continue;
        s.sum += v;
        s.sumOfSquares += int64_t(v) * v;
        s.minimum = v < s.minimum ? v : s.minimum;
        s.maximum = v > s.maximum ? v : s.maximum;
        s.count += 1;
    }
    return s;
}

// A block's 256 records merged by a halving tree into slot 0, in the order the device merges them.
ENGINE_HOST_DEVICE inline void statisticsTreeStep(VoxelsStatistics *records, int thread, int half)
{
    if (thread < half)
        records[thread] = voxelsStatisticsMerge(records[thread], records[thread + half]);
}

// ---- correlation -------------------------------------------------------------------------------

struct CorrelationArgs {
    int kind;
    int refSize[3], otherSize[3];
    float map[12]; // reference voxel coordinates to the other layer's: three rows of an affine map
    float step;    // 1 / fraction
    int threads[3]; // ceil(n x fraction) per axis of the reference
};

inline LaunchPlan correlationLaunchPlan(const CorrelationArgs &a)
{
    return LaunchPlan{{(a.threads[0] - 1) / 8 + 1, (a.threads[1] - 1) / 8 + 1, (a.threads[2] - 1) / 4 + 1}, {8, 8, 4}};
}

// The magnitude of the differences half a voxel apart along the volume's axes at shifted
// coordinates c, as a stored-value count.
template <class Sampler>
ENGINE_HOST_DEVICE inline int64_t halfVoxelGradient(const Sampler &s, const int n[3], const float c[3])
{
    return int64_t(65535.0f * halfVoxelGradientLength(s, n, c));
}

// Thread (i, j, k): the pair of samples at reference voxel (i, j, k) x step, or none.
template <class Sampler>
ENGINE_HOST_DEVICE inline PartialCorrelation correlationSample(const Sampler &ref, const Sampler &other,
                                                               const CorrelationArgs &a, int i, int j, int k)
{
    PartialCorrelation out{0, 0, 0, 0, 0, 0};
    const float p[3] = {float(i) * a.step, float(j) * a.step, float(k) * a.step};
    float q[3];
    for (int r = 0; r < 3; ++r)
        q[r] = a.map[4 * r] * p[0] + a.map[4 * r + 1] * p[1] + a.map[4 * r + 2] * p[2] + a.map[4 * r + 3];
    const bool gradients = a.kind == CorrelationGradients;
    for (int r = 0; r < 3; ++r) {
        const float n = float(a.refSize[r]), m = float(a.otherSize[r]);
        const bool inside = gradients ? (p[r] >= 1.0f && p[r] < n - 1.0f && q[r] >= 0.5f && q[r] <= m - 1.5f)
                                      : (p[r] >= 0.0f && p[r] < n && q[r] >= 0.0f && q[r] <= m - 1.0f);
        if (!inside)
            return out;
    }
    const float cp[3] = {p[0] + 0.5f, p[1] + 0.5f, p[2] + 0.5f}, cq[3] = {q[0] + 0.5f, q[1] + 0.5f, q[2] + 0.5f};
    int64_t u, v;
    if (gradients) {
        u = halfVoxelGradient(ref, a.refSize, cp);
        v = halfVoxelGradient(other, a.otherSize, cq);
    } else {
        u = int64_t(65535.0f * ref.fetch(cp[0] / float(a.refSize[0]), cp[1] / float(a.refSize[1]), cp[2] / float(a.refSize[2])));
        v = int64_t(65535.0f * other.fetch(cq[0] / float(a.otherSize[0]), cq[1] / float(a.otherSize[1]),
                                           cq[2] / float(a.otherSize[2])));
    }
    out.sumU = u;
    out.sumV = v;
    out.sumUV = u * v;
    out.sumUU = u * u;
    out.sumVV = v * v;
    out.count = 1;
    return out;
}

ENGINE_HOST_DEVICE inline void correlationTreeStep(PartialCorrelation *records, int thread, int half)
{
    if (thread < half)
        records[thread] = partialCorrelationMerge(records[thread], records[thread + half]);
}

// ---- visible voxels ----------------------------------------------------------------------------

struct VisibleArgs {
    int size[3];
    const float *opacity; // 65536 entries by stored value
    float threshold;
    float gradientThreshold; // above 0: the opacity is weighed by the gradient
    VoxelBox box;
};

// Stored 0 is never visible; otherwise opacity x (|gradient| / t, clamped to 0..1)^2 with the
// mask's gradient threshold t on, the plain opacity with it off, must exceed the threshold.
template <class Reader>
ENGINE_HOST_DEVICE inline bool voxelVisible(const Reader &r, const VisibleArgs &a, int x, int y, int z)
{
    const int v = r(x, y, z);
    if (v == 0)
        return false;
    float g = 1.0f;
    if (a.gradientThreshold > 0.0f) {
        const float length = 0.5f * sqrtf(float(doubledGradientSquared(r, x, y, z)));
        const float f = fminf(length / a.gradientThreshold, 1.0f);
        g = f * f;
    }
    return a.opacity[v] * g > a.threshold;
}

// Rows of the box chunk by chunk: 16 x 16 threads over (row, slice of the chunk).
inline LaunchPlan visibleRowsLaunchPlan(int rows, int slices)
{
    return LaunchPlan{{(rows - 1) / 16 + 1, (slices - 1) / 16 + 1, 1}, {16, 16, 1}};
}

// Thread (row, slice) of a chunk whose first slice is z0 + chunkFirst and which holds chunkSlices
// slices: the row's rowWords words into the chunk's buffer.
template <class Reader>
ENGINE_HOST_DEVICE inline void visibleRow(const Reader &r, const VisibleArgs &a, uint32_t *chunk, int rowWords,
                                          int chunkFirst, int chunkSlices, int row, int slice)
{
    const int rows = a.box.y1 - a.box.y0 + 1;
    if (row >= rows || slice >= chunkSlices)
        return;
    const int y = a.box.y0 + row, z = a.box.z0 + chunkFirst + slice;
    uint32_t *out = chunk + (int64_t(slice) * rows + row) * rowWords;
    for (int w = 0; w < rowWords; ++w) {
        uint32_t word = 0;
        for (int k = 0; k < 32; ++k) {
            const int x = a.box.x0 + 32 * w + k;
            if (x > a.box.x1)
                break;
            if (voxelVisible(r, a, x, y, z))
                word |= 1u << k;
        }
        out[w] = word;
    }
}

// The slices per chunk: all of them when the buffer for them can be had, else halving while
// more than one; 0 when even one slice's rows do not fit. allocate(bytes) answers whether it
// got the buffer (the launcher keeps it).
template <class Allocate> inline int visibleChunkSlices(int slices, int rows, int rowWords, Allocate &&allocate)
{
    for (int l = slices; l >= 1; l /= 2) {
        if (allocate(int64_t(l) * rows * rowWords * 4))
            return l;
        if (l == 1)
            break;
    }
    return 0;
}

// The box as one packed bit string: one thread per word, 256 threads a block.
inline LaunchPlan visibleBoxLaunchPlan(int64_t voxels)
{
    return LaunchPlan{{int((voxels - 1) / 8192 + 1), 1, 1}, {256, 1, 1}};
}

template <class Reader>
ENGINE_HOST_DEVICE inline void visibleBoxWord(const Reader &r, const VisibleArgs &a, uint32_t *out, int64_t word)
{
    const int64_t w = int64_t(a.box.x1) - a.box.x0 + 1, h = int64_t(a.box.y1) - a.box.y0 + 1,
                  d = int64_t(a.box.z1) - a.box.z0 + 1;
    const int64_t voxels = w * h * d;
    if (word * 32 >= voxels)
        return;
    uint32_t bits = 0;
    for (int k = 0; k < 32 && word * 32 + k < voxels; ++k) {
        const int64_t i = word * 32 + k;
        const int x = int(a.box.x0 + i % w), y = int(a.box.y0 + i / w % h), z = int(a.box.z0 + i / (w * h));
        if (x < 0 || y < 0 || z < 0 || x >= a.size[0] || y >= a.size[1] || z >= a.size[2])
            continue;
        if (voxelVisible(r, a, x, y, z))
            bits |= 1u << k;
    }
    out[word] = bits;
}

// ---- picking -----------------------------------------------------------------------------------

// A mask's cumulative opacity table: one entry per stored value and one before the first.
constexpr int CumulativeOpacityEntries = 65538;

struct PickArgs {
    int size[3];
    const uint32_t *removed; // the mask's bit map, or null
    int rowWords;
    const float *opacitySum; // the mask's cumulative level-0 opacity, entry 0 for stored value -1
    float threshold;
    int count;
    const float *segments; // start and end, three floats each
    float *fractions;
};

inline LaunchPlan pickLaunchPlan(int count) { return LaunchPlan{{count / 256 + 1, 1, 1}, {256, 1, 1}}; }

// The fraction of segment i at which the opacity first rises faster than the threshold between
// two present samples one voxel apart, or -1.
template <class Sampler> ENGINE_HOST_DEVICE inline float pickSegment(const Sampler &s, const PickArgs &a, int i)
{
    const float *p0 = a.segments + 6 * i, *p1 = p0 + 3;
    const float d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0.0f))
        return -1.0f;
    const float step[3] = {d[0] / length, d[1] / length, d[2] / length};
    auto sampleAtStep = [&](int k, int *value) {
        const float c[3] = {p0[0] + float(k) * step[0] + 0.5f, p0[1] + float(k) * step[1] + 0.5f,
                            p0[2] + float(k) * step[2] + 0.5f};
        *value = int(s.fetch(c[0] / float(a.size[0]), c[1] / float(a.size[1]), c[2] / float(a.size[2])) * 65535.0f);
        if (!a.removed)
            return true;
        const int x = sliceVoxelIndex(c[0], a.size[0]), y = sliceVoxelIndex(c[1], a.size[1]),
                  z = sliceVoxelIndex(c[2], a.size[2]);
        const int64_t bit = int64_t(x) + int64_t(a.rowWords) * 32 * (int64_t(y) + int64_t(a.size[1]) * z);
        return !((a.removed[bit >> 5] >> (bit & 31)) & 1u);
    };
    int previous;
    bool previousPresent = sampleAtStep(0, &previous);
    for (int k = 0; float(k) < length; ++k) {
        int value;
        const bool present = sampleAtStep(k + 1, &value);
        if (present && previousPresent) {
            const int u = previous == value ? value - 1 : previous;
            const float slope = (a.opacitySum[value + 1] - a.opacitySum[u + 1]) / float(value - u);
            if (slope > a.threshold)
                return float(k) / length;
        }
        previous = value;
        previousPresent = present;
    }
    return -1.0f;
}

// ---- point values ------------------------------------------------------------------------------

struct PointValuesArgs {
    int size[3];
    const float *points; // three floats each, voxel coordinates
    int count;
    uint16_t *values;
};

inline LaunchPlan pointValuesLaunchPlan(int count) { return LaunchPlan{{(count - 1) / 256 + 1, 1, 1}, {256, 1, 1}}; }

// The normalised, linear texture at the point's voxel centre, as a stored value truncated.
template <class Sampler> ENGINE_HOST_DEVICE inline void pointValue(const Sampler &s, const PointValuesArgs &a, int i)
{
    if (i >= a.count)
        return;
    const float *p = a.points + 3 * int64_t(i);
    const float t = s.fetch((p[0] + 0.5f) / float(a.size[0]), (p[1] + 0.5f) / float(a.size[1]),
                            (p[2] + 0.5f) / float(a.size[2]));
    a.values[i] = uint16_t(int(t * 65535.0f));
}
