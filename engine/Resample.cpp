/*
 * Builds tables of filter weights for resampling and uses them to enlarge reduced images. A table
 * is one block: an entry per output sample with its source range and weight offset, then the
 * weights, which add up to 1 per entry. buildTable fills it in two passes from a tap function, for
 * even spacing or for slices with varying gaps. An image gets one table per axis, and
 * workerPoolUpscaleImage applies them in turn, first along x into a temporary image, then along y
 * onto the output. Finished tables are released with free.
 */
#include "engine/EnginePrivate.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

// Ignores the distance: the range of taps alone limits the box.
float boxKernel(float) { return 1.0f; }
float triangleKernel(float d) { return d <= 1.0f ? 1.0f - d : 0.0f; }

// One polynomial serves distances up to 1 and another those up to 2, where it reaches 0. With b =
// 1 and c = 0 the values at 0 and 1 are 4/6 and 1/6, so taps at -1, 0 and 1 add up to 1.
float cubicBCKernel(float x, float b, float c)
{
    const float d = std::fabs(x);
    if (d <= 1.0f)
        return ((12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b)) / 6;
    if (d <= 2.0f)
        return ((-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d +
                (8 * b + 24 * c)) /
               6;
    return 0.0f;
}

float bsplineKernel(float d) { return cubicBCKernel(d, 1.0f, 0.0f); }
float mitchellKernel(float d) { return cubicBCKernel(d, 1.0f / 3, 1.0f / 3); }

float lanczosKernel(float d, int lobes)
{
    // The formula below would divide 0 by 0 here; its limit is 1.
    if (d == 0.0f)
        return 1.0f;
    if (d > float(lobes))
        return 0.0f;
    const double x = Pi * d;
    return float(lobes * std::sin(x) * std::sin(x / lobes) / (x * x));
}

float lanczos3Kernel(float d) { return lanczosKernel(d, 3); }

// Builds one entry's taps into weights (room for the source count) and answers their count; an
// entry that would get no taps, or taps that weigh nothing, takes the nearest edge sample.
struct Taps {
    // Both ends are inclusive, and weights[0] belongs to first.
    int first;
    int last;
};

// Scales the weights to a sum of 1. A zero, infinite or NaN sum returns 0 and leaves them
// unscaled, which tells the caller to fall back to the nearest sample.
int normalise(float *weights, int count)
{
    float sum = 0;
    for (int i = 0; i < count; ++i)
        sum += weights[i];
    if (!(sum != 0.0f) || !std::isfinite(sum))
        return 0;
    const float scale = 1.0f / sum;
    for (int i = 0; i < count; ++i)
        weights[i] *= scale;
    return count;
}

Taps nearestTap(double p, int n, float *weights)
{
    int j = int(std::floor(p));
    j = std::max(0, std::min(n - 1, j));
    weights[0] = 1.0f;
    return {j, j};
}

// Finds the taps of output i on an even grid. p counts in source samples, where sample j spans j
// to j + 1 and has its centre at j + 0.5. Taps cut off at the edges are made up for by normalise.
Taps uniformTaps(int n, double start, double g, bool upsampling, int filter, int i, float *weights)
{
    const int w = filterSupport(filter);
    const double p = start + i * g;
    double first, last, scale;
    if (upsampling) {
        // Enlarging takes w taps around p. With w = 4 and p = 5.25, first is floor(3.75) = 3 and
        // last is 6; their centres, 3.5 to 6.5, lie at most 1.75 away.
        first = std::floor(p - w / 2.0 + 0.5);
        last = first + w - 1;
        scale = 1;
    } else {
        // Reducing stretches the filter by g, so source samples between two outputs are averaged
        // in and not skipped.
        scale = g;
        first = std::floor(p - w * g / 2 + 0.5);
        last = std::floor(p + w * g / 2 + 0.5);
    }
    // The range is clamped while still in doubles, before the conversion to int. It comes out
    // empty when p lies too far outside, as with p = -5 and w = 4.
    first = std::max(0.0, first);
    last = std::min(double(n - 1), last);
    if (last < first)
        return nearestTap(p, n, weights);
    const int f = int(first), l = int(last);
    for (int j = f; j <= l; ++j)
        weights[j - f] = filterKernel(filter, float(std::fabs(p - j - 0.5) / scale));
    if (normalise(weights, l - f + 1) == 0)
        return nearestTap(p, n, weights);
    return {f, l};
}

// Running state of gapTaps. positions holds the sums of the gaps, starting at 0. cursor is the
// last slice at or before p, or -1 while p is in front of the first slice.
struct GapWalk {
    const double *gaps;
    const double *positions;
    int n;
    double mean;
    double spacing;
    int filter;
    int cursor;
};

// Must be called with ascending p: the cursor only moves forward, which saves a search for each
// output.
Taps gapTaps(GapWalk &walk, double p, float *weights)
{
    const int n = walk.n;
    if (walk.cursor == -1 && p >= 0)
        walk.cursor = 0;
    if (walk.cursor >= 0)
        while (walk.cursor + 1 < n && walk.positions[walk.cursor + 1] <= p)
            walk.cursor += 1;
    const int k = walk.cursor;
    // There are n - 1 gaps, so the index is held to 0 through n - 2, and beyond either end the
    // outermost gap counts. This needs at least two slices.
    const int i = std::max(0, std::min(n - 2, k));
    const double g = walk.gaps[i];
    const double scale = std::max(walk.spacing, g);
    const int w = filterSupport(walk.filter);
    const double lo = p - w * scale / 2, hi = p + w * scale / 2;
    int first, last;
    int filter = walk.filter;
    // Gaps of 1, 1 and 4 have mean 2, so 4 exceeds the limit of 3. At p = 3, between slices at 2
    // and 6, an output spacing of 1 gives scale 4 and weights 0.75 and 0.25.
    if (g > 1.5 * walk.mean) {
        // A hole in the stack: interpolate linearly between the slices on either side.
        first = std::max(k, 0);
        last = std::min(first + 1, n - 1);
        filter = FilterTriangle;
    } else {
        first = i;
        while (first - 1 >= 0 && walk.positions[first - 1] >= lo)
            first -= 1;
        last = i;
        while (last + 1 < n && walk.positions[last + 1] <= hi)
            last += 1;
    }
    for (int j = first; j <= last; ++j)
        weights[j - first] =
            filterKernel(filter, float(std::fabs(p - walk.positions[j]) / scale));
    if (normalise(weights, last - first + 1) == 0) {
        // Nearest slice by position.
        int best = 0;
        for (int j = 1; j < n; ++j)
            if (std::fabs(walk.positions[j] - p) < std::fabs(walk.positions[best] - p))
                best = j;
        weights[0] = 1.0f;
        return {best, best};
    }
    return {first, last};
}

// Two passes over the entries: count the weights, then fill entries and weights in one block.
template <typename TapFunction>
void *buildTable(int sourceCount, int outputCount, TapFunction taps, int64_t *sizeOut)
{
    float *scratch = static_cast<float *>(engineMalloc(int64_t(sourceCount + 1) * 4));
    if (!scratch)
        return nullptr;
    int64_t total = 0;
    for (int i = 0; i < outputCount; ++i) {
        // The tap function must answer the same range in both passes, as the block is sized from
        // the first and filled in the second.
        Taps t = taps(0, i, scratch);
        total += t.last - t.first + 1;
    }
    const int64_t bytes = int64_t(outputCount) * int64_t(sizeof(SampleData)) + total * 4;
    // Entries address their weights with a 32-bit index, so a larger table could not be used.
    if (total > INT32_MAX) {
        std::free(scratch);
        return nullptr;
    }
    void *table = engineMalloc(bytes);
    if (!table) {
        std::free(scratch);
        return nullptr;
    }
    SampleData *entries = static_cast<SampleData *>(table);
    // The weights start right behind the last entry, and weightIndex counts floats from there:
    // entries with 3 and 4 taps get indices 0 and 3.
    float *weights = reinterpret_cast<float *>(entries + outputCount);
    int32_t index = 0;
    for (int i = 0; i < outputCount; ++i) {
        Taps t = taps(1, i, scratch);
        entries[i] = SampleData{t.first, t.last, index};
        for (int j = 0; j <= t.last - t.first; ++j)
            weights[index + j] = scratch[j];
        index += t.last - t.first + 1;
    }
    std::free(scratch);
    if (sizeOut)
        *sizeOut = bytes;
    return table;
}

} // namespace

// The full filter width in source samples, half of it to each side. The answer 0 marks an unknown
// filter, which the table builders refuse.
int filterSupport(int filter)
{
    switch (filter) {
    case FilterBox: return 1;
    case FilterTriangle: return 2;
    case FilterBSpline:
    case FilterMitchell: return 4;
    case FilterLanczos3: return 6;
    default: return 0;
    }
}

// Expects a distance, not a signed offset: triangleKernel would exceed 1 for a negative one.
float filterKernel(int filter, float d)
{
    switch (filter) {
    case FilterBox: return boxKernel(d);
    case FilterTriangle: return triangleKernel(d);
    case FilterBSpline: return bsplineKernel(d);
    case FilterMitchell: return mitchellKernel(d);
    case FilterLanczos3: return lanczos3Kernel(d);
    default: return 0.0f;
    }
}

int resampledCount(int n, double oldSpacing, double newSpacing)
{
    if (std::fabs(oldSpacing - newSpacing) < std::max(oldSpacing, newSpacing) * 1e-6)
        return n;
    return int(std::floor(n * oldSpacing / newSpacing)) + 1;
}

int resampledCountFromGaps(int n, const double *gaps, double newSpacing)
{
    if (n <= 0)
        return 0;
    if (n == 1 || !gaps)
        return n;
    bool equal = true;
    double sum = 0;
    for (int i = 0; i < n - 1; ++i) {
        const double g = gaps[i];
        sum += g;
        if (!(std::fabs(g - newSpacing) <= std::max(g, newSpacing) * 1e-6))
            equal = false;
    }
    if (equal)
        return n;
    // The mean gap is added because the slices cover one more gap than lies between their centres.
    // Gaps 1, 1 and 4 have sum 6 and mean 2, so a new spacing of 1 gives 8 + 1 = 9.
    return int(std::floor((sum / (n - 1) + sum) / newSpacing)) + 1;
}

// start is the first output's position in source samples. Null stands for refused arguments as
// well as for lack of memory, and sizeOut is written only on success.
void *resampleTableUniform(int sourceCount, int outputCount, double start, double sourceSpacing,
                           double newSpacing, int filter, int64_t *sizeOut)
{
    if (filterSupport(filter) == 0 || sourceCount <= 0 || outputCount <= 0 ||
        !(sourceSpacing > 0) || !(newSpacing > 0))
        return nullptr;
    const double g = newSpacing / sourceSpacing;
    const bool upsampling = sourceSpacing > newSpacing;
    return buildTable(
        sourceCount, outputCount,
        [&](int, int i, float *w) { return uniformTaps(sourceCount, start, g, upsampling, filter, i, w); },
        sizeOut);
}

void *resampleTableFromGaps(int sourceCount, int outputCount, const double *gaps, double newSpacing,
                            int filter, int64_t *sizeOut)
{
    if (filterSupport(filter) == 0 || sourceCount < 2 || outputCount <= 0 || !gaps ||
        !(newSpacing > 0))
        return nullptr;
    double *positions = static_cast<double *>(engineMalloc(int64_t(sourceCount) * 8));
    if (!positions)
        return nullptr;
    positions[0] = 0;
    for (int j = 1; j < sourceCount; ++j)
        positions[j] = positions[j - 1] + gaps[j - 1];
    const double sum = positions[sourceCount - 1];
    GapWalk walk{gaps, positions, sourceCount, sum / (sourceCount - 1), newSpacing, filter, -1};
    // Centres the outputs on the slices. With sum = 6 and 9 outputs at spacing 1, p0 is -1 and the
    // last output lies at 7, one unit beyond each end.
    const double p0 = (sum - (outputCount - 1) * newSpacing) / 2;
    void *table = buildTable(
        sourceCount, outputCount,
        [&](int pass, int i, float *w) {
            // Rewinds the cursor for each pass. Otherwise the second pass would start at the far
            // end and find other taps than were counted.
            if (i == 0)
                walk.cursor = -1;
            (void)pass;
            return gapTaps(walk, p0 + i * newSpacing, w);
        },
        sizeOut);
    std::free(positions);
    return table;
}

float clampToLimit(float value, float limit)
{
    return value < 0 ? 0 : (value > limit ? limit : value);
}

// ---- reduced-resolution images -------------------------------------------------------------

EngineStatus imageResampleTablesBuild(int width, int height, int bytesPerLine, int reducedWidth,
                                      int reducedHeight, double scale, ImageResampleData *record)
{
    if (!record || width <= 0 || height <= 0 || reducedWidth <= 0 || reducedHeight <= 0 ||
        !(scale > 0) || bytesPerLine < 4 * width)
        return EngineInvalidArgument;
    record->reducedWidth = reducedWidth;
    record->reducedHeight = reducedHeight;
    record->reducedBytesPerLine = 4 * reducedWidth;
    record->fullWidth = width;
    record->fullHeight = height;
    record->fullBytesPerLine = bytesPerLine;
    record->offsetX = record->offsetY = 0;
    int64_t sizeX = 0, sizeY = 0;
    // Reduced pixels are the source with spacing 1, and a full pixel is scale wide. Starting at
    // scale / 2 hits pixel centres: at 0.5, full pixels 0 and 1 lie at 0.25 and 0.75, both inside
    // reduced pixel 0.
    record->tableX = resampleTableUniform(reducedWidth, width, scale / 2, 1, scale, FilterMitchell, &sizeX);
    if (!record->tableX)
        return EngineOutOfMemory;
    record->tableY = resampleTableUniform(reducedHeight, height, scale / 2, 1, scale, FilterMitchell, &sizeY);
    if (!record->tableY) {
        std::free(record->tableX);
        record->tableX = nullptr;
        return EngineOutOfMemory;
    }
    record->tableSizeX = int32_t(sizeX);
    record->tableSizeY = int32_t(sizeY);
    return EngineOk;
}

// Clears the pointers too, so a repeated call frees nothing twice and sceneSetOutputImage can see
// that tables are missing.
void imageResampleTablesFree(ImageResampleData *record)
{
    if (!record)
        return;
    std::free(record->tableX);
    std::free(record->tableY);
    record->tableX = record->tableY = nullptr;
}

namespace {

struct UpscaleJob {
    const ImageResampleData *record;
    EngineCancelCallback cancel;
    void *cancelData;
    const uint8_t *source;
    int64_t sourceBytesPerLine;
    uint8_t *target;
    bool alongX;
};

// The weighted sum of one pixel's taps, clamped, colour limited to the alpha, composited over
// what the target holds.
inline void blendTaps(const float *weights, const uint8_t *first, int64_t stride, int count,
                      uint8_t *target)
{
    float c[4] = {0, 0, 0, 0};
    for (int t = 0; t < count; ++t) {
        const uint8_t *p = first + t * stride;
        for (int k = 0; k < 4; ++k)
            c[k] += weights[t] * p[k];
    }
    // Mitchell weights can be negative, so a sum can leave 0 to 255 although the weights add up to
    // 1.
    for (int k = 0; k < 4; ++k)
        c[k] = c[k] < 0 ? 0 : (c[k] > 255 ? 255 : c[k]);
    for (int k = 0; k < 3; ++k)
        c[k] = std::min(c[k], c[3]);
    // The colour is added whole and the target keeps the share that alpha leaves. Colour 100 with
    // alpha 128 over 200 gives 100 + 99.6 + 0.5 = 200.1, stored as 200.
    const float keep = 1.0f - c[3] / 255.0f;
    for (int k = 0; k < 4; ++k) {
        float v = c[k] + target[k] * keep + 0.5f;
        target[k] = uint8_t(v > 255 ? 255 : v);
    }
}

void upscaleImageTask(ParallelTask *task)
{
    const UpscaleJob *job = static_cast<const UpscaleJob *>(task->userData);
    const ImageResampleData *r = job->record;
    for (int64_t row = task->first; row <= task->last; ++row) {
        if (job->alongX) {
            const SampleData *entries = tableEntries(r->tableX);
            const float *weights = tableWeights(r->tableX, r->fullWidth);
            const uint8_t *src = job->source + row * job->sourceBytesPerLine;
            uint8_t *dst = job->target + row * int64_t(r->fullBytesPerLine);
            for (int x = 0; x < r->fullWidth; ++x) {
                const SampleData &e = entries[x];
                blendTaps(weights + e.weightIndex, src + 4 * int64_t(e.first), 4, e.last - e.first + 1,
                          dst + 4 * int64_t(x));
            }
        } else {
            // All pixels of an output row share one entry of the vertical table, and their taps
            // step by whole lines.
            const SampleData &e = tableEntries(r->tableY)[row];
            const float *weights = tableWeights(r->tableY, r->fullHeight) + e.weightIndex;
            const uint8_t *src = job->source + e.first * job->sourceBytesPerLine;
            uint8_t *dst = job->target + row * int64_t(r->fullBytesPerLine);
            for (int x = 0; x < r->fullWidth; ++x)
                blendTaps(weights, src + 4 * int64_t(x), job->sourceBytesPerLine, e.last - e.first + 1,
                          dst + 4 * int64_t(x));
        }
        // Asked after each row. The remaining rows are left undone, which the task itself cannot
        // report.
        if (job->cancel && job->cancel(job->cancelData))
            return;
    }
}

} // namespace

// The result is composited over output, so that must already hold the background.
EngineStatus workerPoolUpscaleImage(WorkerPool *pool, EngineCancelCallback cancel, void *userData,
                                    const ImageResampleData *record, const uint8_t *reduced,
                                    uint8_t *output)
{
    if (!record || !reduced || !output || !record->tableX || !record->tableY)
        return EngineInvalidArgument;
    // Reduced height at full width. It has to start zeroed: blendTaps composites over its target,
    // and over zeros the filtered values stay as they are.
    uint8_t *intermediate = static_cast<uint8_t *>(
        engineCalloc(int64_t(record->reducedHeight), int64_t(record->fullBytesPerLine)));
    if (!intermediate)
        return EngineOutOfMemory;
    UpscaleJob job{record, cancel, userData, reduced, record->reducedBytesPerLine, intermediate, true};
    EngineStatus status = workerPoolParallelFor(pool, upscaleImageTask, 0, record->reducedHeight - 1, &job, 1);
    if (status == EngineOk) {
        // The second pass reads lines the first has written, so it starts only after the first
        // loop has returned.
        job = UpscaleJob{record, cancel, userData, intermediate, record->fullBytesPerLine, output, false};
        status = workerPoolParallelFor(pool, upscaleImageTask, 0, record->fullHeight - 1, &job, 1);
    }
    std::free(intermediate);
    if (status != EngineOk)
        return status;
    // Rows skipped on a cancel do not show in status, so the callback is asked once more. It has
    // to keep answering non-zero once it has cancelled.
    return cancel && cancel(userData) ? EngineCancelled : EngineOk;
}
