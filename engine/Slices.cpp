/*
 * Cuts two-dimensional slices out of a volume: flat planes, slabs around a plane,
 * gaussian-smoothed planes and slices that follow a curved path. The public functions check their
 * arguments, then go by the volume's device: a CUDA volume is sampled by a launcher under the GPU
 * lock, a CPU volume by the row code here. Both write 16-bit stored values to a scratch buffer,
 * which volumeStoredToPixels turns into the requested format. On the CPU a row or column is first
 * clipped against the volume's box in doubles, then walked in fixed point with 15 fraction bits,
 * so only positions inside reach the offset tables. Masked and outside pixels are stored as 0.
 */
#include "engine/EngineCuda.h"
#include "engine/PlaneFrame.h"
#include "engine/RayCastFrame.h"
#include "foundation/KeptScratch.h"

#include <algorithm>
#include <cmath>
#include <mutex>

// Gives one frame of nine floats per output column: position, row direction and slab direction.
// The caller releases the array with std::free; null is taken as out of memory.
float *curveResample(const float *points, int n, double a, double b, int count);

// Clips the line p + t / inverse axis by axis and keeps the latest entry and the earliest exit. A
// miss is not reported separately: it shows as nearOut > farOut, which callers must test before
// using the interval.
void rayBoxIntersectBox(const double *lo, const double *hi, const double *p, const double *inverse, double *nearOut,
                        double *farOut)
{
    double nearT = -engineInfinity(), farT = engineInfinity();
    for (int a = 0; a < 3; ++a) {
        const double t1 = (lo[a] - p[a]) * inverse[a], t2 = (hi[a] - p[a]) * inverse[a];
        // With a zero direction the inverse is infinite, and a point exactly on a face gives 0 *
        // infinity = NaN. Such an axis then sets no limit. A parallel line off the box still
        // misses: p = -2 against -0.5..9.5 gives +infinity twice, so nearT ends above farT.
        const bool nan = std::isnan(t1) || std::isnan(t2);
        nearT = std::max(nearT, nan ? -engineInfinity() : std::min(t1, t2));
        farT = std::min(farT, nan ? engineInfinity() : std::max(t1, t2));
    }
    *nearOut = nearT;
    *farOut = farT;
}

// Allocates count 16-bit samples, whatever the output format is; the format is only checked for
// being known. The caller owns the buffer and releases it with std::free.
EngineStatus volumeAllocSliceBuffer(int mode, int format, int64_t count, uint16_t **out)
{
    if (!out || pixelFormatIntegerSize(format) == 0 || count <= 0 || mode < RenderMaximum || mode > RenderAverage)
        return EngineInvalidArgument;
    *out = static_cast<uint16_t *>(engineMalloc(count * 2));
    return *out ? EngineOk : EngineOutOfMemory;
}

namespace {

// What a sampler needs to read one voxel. The tables in t hold per-axis offsets into the storage,
// and the struct owns none of its pointers. A null mask means that nothing is masked.
struct SliceSource {
    const Volume *v;
    const MaskBitmapCopy *mask;
    const int64_t *t[3];
};

// The voxel nearest to a fixed-point position, clamped to the volume: a position at exactly
// n - 0.5 rounds to n, which is no voxel (and would read another voxel's bit).
inline bool maskedAt(const SliceSource &s, const int32_t p[3])
{
    if (!s.mask)
        return false;
    const int n[3] = {s.v->countX, s.v->countY, s.v->countZ};
    int i[3];
    // Adding 0x4000, half a voxel, before the shift rounds to the nearest index: -0.5 is -16384,
    // which becomes 0.
    for (int a = 0; a < 3; ++a)
        i[a] = std::min(n[a] - 1, std::max(0, (p[a] + 0x4000) >> 15));
    // The three tables add up to the index of a 32-bit word, and the low five bits of x pick the
    // bit in it.
    return (s.mask->words[s.mask->xTable[i[0]] + s.mask->yTable[i[1]] + s.mask->zTable[i[2]]] >> (i[0] & 31)) & 1u;
}

inline int trilinearAt(const SliceSource &s, const int32_t p[3])
{
    return trilinearSample(s.v->storage, s.t[0], s.t[1], s.t[2], p[0], p[1], p[2]);
}

inline int sampleOrZero(const SliceSource &s, const int32_t p[3])
{
    return maskedAt(s, p) ? 0 : trilinearAt(s, p);
}

// The parameter interval of point + t dir inside [-0.5, n - 0.5] per axis.
void rayBoxIntersect(const Volume *v, const double p[3], const double dir[3], double *nearOut, double *farOut)
{
    // Voxel centres lie on whole numbers, so the volume reaches half a voxel beyond the first and
    // last centre.
    const double lo[3] = {-0.5, -0.5, -0.5};
    const double hi[3] = {v->countX - 0.5, v->countY - 0.5, v->countZ - 0.5};
    const double inverse[3] = {1.0 / dir[0], 1.0 / dir[1], 1.0 / dir[2]};
    rayBoxIntersectBox(lo, hi, p, inverse, nearOut, farOut);
}

// 15 fraction bits, truncated towards zero: 2.25 becomes 73728, whose >> 15 is voxel 2 and whose &
// 0x7fff is 8192, a quarter. For negatives the shift and the mask still agree: -0.25 is -8192,
// read as voxel -1 plus 24576, three quarters. An int32_t only holds magnitudes below 65536
// voxels.
inline int32_t fixedOf(double v) { return int32_t(v * 32768.0); }

// The slab value of the segment from start to end, with the frames' sampling rule: a slab slice
// shows what a slab frame of the same plane shows.
int slabValue(const SliceSource &s, int mode, const double start[3], const double end[3])
{
    const double d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    // The axis along which the segment is longest becomes the stepping axis, so the slopes of the
    // other two stay within one voxel per step. For d = (1, -4, 2) that is axis 1, with axes = {0,
    // 2, 1} and u = -1.
    const int major = ax >= ay ? (ax >= az ? 0 : 2) : (ay >= az ? 1 : 2);
    static const int minors[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    const int axes[3] = {minors[major][0], minors[major][1], major};
    const double dm = std::fabs(d[major]);
    const int u = d[major] >= 0 ? 1 : -1;
    // Slopes per whole voxel along the major axis, in fixed point: the example above gives 8192
    // and 16384. A segment of no length would divide by zero, so its slopes are set to 0.
    const int64_t s1 = dm > 0 ? int64_t(d[axes[0]] / dm * 32768) : 0, s2 = dm > 0 ? int64_t(d[axes[1]] / dm * 32768) : 0;
    return slabSegmentValue(s.v->storage, s.t, axes, fixedOf(start[major]), fixedOf(end[major]), u,
                            fixedOf(start[axes[0]]), fixedOf(start[axes[1]]), s1, s2, mode,
                            [&s](const int32_t *p) { return maskedAt(s, p); });
}

// A cube of (2 * radius + 1)^3 fixed-point weights, x running fastest. They need not add up to
// one, because gaussianSample divides by the weights it really used. Whoever builds the kernel
// frees the weights.
struct GaussianKernel {
    int radius;
    int32_t *weights;
};

// The weighted average of a voxel's neighbourhood inside the volume; a neighbourhood without any
// voxel (an index outside the volume with radius 0) takes the nearest edge voxel.
int gaussianSample(const SliceSource &s, const GaussianKernel &k, int x, int y, int z)
{
    const Volume *v = s.v;
    const int r = k.radius, side = 2 * r + 1;
    // 64 bits are needed: at radius 64 there are 2146689 weights of up to 32768 each, about 7e10
    // before a sample is even multiplied in.
    int64_t sum = 0, weights = 0;
    for (int dz = -r; dz <= r; ++dz) {
        const int zz = z + dz;
        // Neighbours outside are left out of both sums, so edges are not darkened. With radius 1
        // at voxel (0, 0, 0), 8 of the 27 neighbours count.
        if (zz < 0 || zz >= v->countZ)
            continue;
        for (int dy = -r; dy <= r; ++dy) {
            const int yy = y + dy;
            if (yy < 0 || yy >= v->countY)
                continue;
            for (int dx = -r; dx <= r; ++dx) {
                const int xx = x + dx;
                if (xx < 0 || xx >= v->countX)
                    continue;
                const int64_t w = k.weights[(dz + r) * side * side + (dy + r) * side + (dx + r)];
                sum += w * sampleAt(v->storage, s.t[0], s.t[1], s.t[2], xx, yy, zz);
                weights += w;
            }
        }
    }
    // Small weights are truncated to 0, so this also happens when the centre lies outside and the
    // neighbours inside all weigh nothing. The test keeps the division below from dividing by
    // zero.
    if (weights == 0) {
        const int cx = std::min(v->countX - 1, std::max(0, x)), cy = std::min(v->countY - 1, std::max(0, y)),
                  cz = std::min(v->countZ - 1, std::max(0, z));
        return sampleAt(v->storage, s.t[0], s.t[1], s.t[2], cx, cy, cz);
    }
    return int(sum / weights);
}

// One slice as all its rows share it: pixel (c, i) lies at origin + c * a1 + i * a2 in voxel
// coordinates. Nothing here is owned, so the arrays must outlive the tasks. Row i is written at
// out + i * w, and a null kernel means plain trilinear sampling.
struct SliceJob {
    SliceSource source;
    const double *origin, *a1, *a2;
    int w, h;
    int mode;
    float slab;
    uint16_t *out;
    const GaussianKernel *kernel;
};

// Samples one whole row into j.out. The row's start comes from its index rather than from the row
// before, so rows may run in any order and on different threads.
void sliceRow(const SliceJob &j, int i)
{
    const SliceSource &s = j.source;
    uint16_t *row = j.out + int64_t(i) * j.w;
    const double q[3] = {j.origin[0] + i * j.a2[0], j.origin[1] + i * j.a2[1], j.origin[2] + i * j.a2[2]};
    if (j.mode == RenderPlane) {
        double nearT, farT;
        rayBoxIntersect(s.v, q, j.a1, &nearT, &farT);
        // Whole columns inside the clipped interval: 2.3 to 7.8 leaves columns 3 to 7.
        const double lo = std::max(std::ceil(nearT), 0.0), hi = std::min(std::floor(farT), double(j.w - 1));
        int32_t start[3], step[3];
        for (int a = 0; a < 3; ++a) {
            start[a] = fixedOf(q[a]);
            step[a] = fixedOf(j.a1[a]);
        }
        for (int c = 0; c < j.w; ++c) {
            // The negated test also counts a NaN as a miss. Columns outside must be skipped before
            // the tables are read.
            if (!(nearT <= farT) || c < lo || c > hi) {
                row[c] = 0;
                continue;
            }
            // The truncated step is multiplied by the column, so its error of less than 1/32768
            // voxel grows along the row. planeRowSamples uses the same formula; both have to
            // change together or the two paths give different pixels.
            const int32_t p[3] = {start[0] + c * step[0], start[1] + c * step[1], start[2] + c * step[2]};
            if (maskedAt(s, p)) {
                row[c] = 0;
            } else if (j.kernel) {
                // Smooths the eight voxels around the position and interpolates between the
                // results; bits 0, 1 and 2 of k select the upper neighbour in x, y and z. That
                // costs up to 8 * (2r + 1)^3 reads a pixel, 216 at radius 1. The mask is tested at
                // the pixel only, so masked voxels still count in the average.
                const int x = p[0] >> 15, y = p[1] >> 15, z = p[2] >> 15;
                const int64_t fx = p[0] & 0x7fff, fy = p[1] & 0x7fff, fz = p[2] & 0x7fff;
                int c8[8];
                for (int k = 0; k < 8; ++k)
                    c8[k] = gaussianSample(s, *j.kernel, x + (k & 1), y + ((k >> 1) & 1), z + ((k >> 2) & 1));
                row[c] = uint16_t(trilinearCorners(c8, fx, fy, fz));
            } else {
                row[c] = uint16_t(trilinearAt(s, p));
            }
        }
        return;
    }
    // Slab: the segment through the pixel along the plane's normal, thickness slab.
    const double *a = j.a1, *b = j.a2;
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // Parallel axes have no normal, and sv is then zero. The clip of a point inside gives an
    // infinite interval, which the limits 0 and 1 turn into a segment whose start and end
    // coincide.
    const double sv[3] = {nn > 0 ? n[0] / nn * j.slab : 0, nn > 0 ? n[1] / nn * j.slab : 0,
                          nn > 0 ? n[2] / nn * j.slab : 0};
    for (int c = 0; c < j.w; ++c) {
        // Half of sv is taken off so that the segment is centred on the pixel, with t = 0 and t =
        // 1 at its two ends.
        const double p[3] = {q[0] + c * a[0] - sv[0] / 2, q[1] + c * a[1] - sv[1] / 2, q[2] + c * a[2] - sv[2] / 2};
        double nearT, farT;
        rayBoxIntersect(s.v, p, sv, &nearT, &farT);
        // Limits the line to the slab itself. A segment from z = -2 to z = 2 has sv = 4 and enters
        // the volume at t = 1.5 / 4 = 0.375, so sampling starts at z = -0.5.
        nearT = std::max(nearT, 0.0);
        farT = std::min(farT, 1.0);
        if (!(nearT <= farT)) {
            row[c] = 0;
            continue;
        }
        const double start[3] = {p[0] + nearT * sv[0], p[1] + nearT * sv[1], p[2] + nearT * sv[2]};
        const double end[3] = {p[0] + farT * sv[0], p[1] + farT * sv[1], p[2] + farT * sv[2]};
        row[c] = uint16_t(std::max(0, std::min(65535, slabValue(s, j.mode, start, end))));
    }
}

// Pool entry for sliceRow; the task's range includes last. Rows do not overlap, so tasks share the
// job without locking.
void sliceTask(ParallelTask *task)
{
    const SliceJob *j = static_cast<const SliceJob *>(task->userData);
    for (int64_t i = task->first; i <= task->last; ++i)
        sliceRow(*j, int(i));
}

// sliceRow's plane; with A < 3 only axis A moves along the row, and the other two axes'
// offsets and fractions are looked up once.
template <int A>
void planeRowSamples(const SliceJob &j, const int32_t start[3], const int32_t step[3], int first, int last,
                     uint16_t *row)
{
    const SliceSource &s = j.source;
    const uint8_t *data = s.v->storage;
    const int64_t *X = s.t[0], *Y = s.t[1], *Z = s.t[2];
    // The row's start may lie outside the volume along the moving axis, not along the others.
    int64_t c0[3] = {0, 0, 0}, c1[3] = {0, 0, 0}, cf[3] = {0, 0, 0};
    // These lookups need a row that meets the volume, as a fixed coordinate outside would index
    // beyond the tables. planeRowSpan returns before calling here when its range is empty.
    for (int k = 0; k < 3; ++k)
        if (A < 3 && k != A) {
            c0[k] = s.t[k][start[k] >> 15];
            c1[k] = s.t[k][(start[k] >> 15) + 1];
            cf[k] = start[k] & 0x7fff;
        }
    if constexpr (A < 3) {
        // The voxels of a stretch of the row are read once each and their stages shared by the
        // samples between them (the same values as sample by sample); masked columns read as 0.
        constexpr int stretch = 64;
        int32_t q[stretch], v[stretch];
        for (int c = first; c <= last; c += stretch) {
            const int n = std::min(stretch, last - c + 1);
            for (int i = 0; i < n; ++i)
                q[i] = start[A] + (c + i) * step[A];
            lineSamples<A>(data, s.t[A], c0, c1, cf, q, n, v);
            if (!s.mask) {
                std::copy(v, v + n, row + c);
                continue;
            }
            // lineSamples knows nothing of the mask, so masked columns are blanked afterwards,
            // each at its full position.
            for (int i = 0; i < n; ++i) {
                const int x = c + i;
                const int32_t p[3] = {start[0] + x * step[0], start[1] + x * step[1], start[2] + x * step[2]};
                row[x] = maskedAt(s, p) ? 0 : uint16_t(v[i]);
            }
        }
        return;
    }
    // The general walk, taken when several axes move or none does. Positions from -0.5 to n - 0.5
    // give lower indices from -1 to n - 1, so the tables are read from -1 up to n.
    for (int c = first; c <= last; ++c) {
        const int32_t p[3] = {start[0] + c * step[0], start[1] + c * step[1], start[2] + c * step[2]};
        if (s.mask && maskedAt(s, p)) {
            row[c] = 0;
            continue;
        }
        const int x = p[0] >> 15, y = p[1] >> 15, z = p[2] >> 15;
        row[c] = uint16_t(cornerSample(data, X[x], X[x + 1], Y[y], Y[y + 1], Z[z], Z[z + 1], p[0] & 0x7fff,
                                       p[1] & 0x7fff, p[2] & 0x7fff));
    }
}

// One row of a plain slice as sliceRow samples it: the columns inside the volume and their
// fixed-point walk.
struct PlaneRowPlan {
    int32_t start[3], step[3];
    // An empty range until planeRowPlan finds columns inside; both ends are inclusive.
    int first = 0, last = -1;
    int axis = 3; // the one axis that moves along the row, or 3
};

// The plan of row i; the row's columns outside the volume are cleared.
PlaneRowPlan planeRowPlan(const SliceJob &j, int i, uint16_t *row)
{
    PlaneRowPlan plan;
    const double q[3] = {j.origin[0] + i * j.a2[0], j.origin[1] + i * j.a2[1], j.origin[2] + i * j.a2[2]};
    double nearT, farT;
    rayBoxIntersect(j.source.v, q, j.a1, &nearT, &farT);
    const double lo = std::max(std::ceil(nearT), 0.0), hi = std::min(std::floor(farT), double(j.w - 1));
    // Both tests matter. An interval such as 3.2 to 3.8 is a hit but holds no whole column (lo =
    // 4, hi = 3), and a miss may have infinite limits that must not be converted to int.
    if (nearT <= farT && lo <= hi) {
        plan.first = int(lo);
        plan.last = int(hi);
    }
    std::fill(row, row + plan.first, uint16_t(0));
    // For w = 10 and columns 3 to 7 the two fills clear 0 to 2 and 8 to 9. An empty plan has first
    // = 0 and last = -1, so this one clears the whole row.
    if (plan.last + 1 < j.w)
        std::fill(row + std::max(plan.first, plan.last + 1), row + j.w, uint16_t(0));
    for (int a = 0; a < 3; ++a) {
        plan.start[a] = fixedOf(q[a]);
        plan.step[a] = fixedOf(j.a1[a]);
    }
    const int *step = plan.step;
    // Counted on the truncated steps, not on a1: an axis moving less than 1/32768 voxel a column
    // stands still in the walk too, so the single-axis code gives the same positions.
    const int moving = (step[0] != 0 ? 1 : 0) + (step[1] != 0 ? 1 : 0) + (step[2] != 0 ? 1 : 0);
    plan.axis = moving != 1 ? 3 : (step[0] != 0 ? 0 : (step[1] != 0 ? 1 : 2));
    return plan;
}

// Columns from to to of a planned row.
void planeRowSpan(const SliceJob &j, const PlaneRowPlan &plan, int from, int to, uint16_t *row)
{
    // Clipping to the plan lets callers pass whole tiles, even past the row's end: tile 128 to 191
    // on a plan of 100 to 150 samples 128 to 150.
    from = std::max(from, plan.first);
    to = std::min(to, plan.last);
    if (to < from)
        return;
    switch (plan.axis) {
    case 0: planeRowSamples<0>(j, plan.start, plan.step, from, to, row); break;
    case 1: planeRowSamples<1>(j, plan.start, plan.step, from, to, row); break;
    case 2: planeRowSamples<2>(j, plan.start, plan.step, from, to, row); break;
    default: planeRowSamples<3>(j, plan.start, plan.step, from, to, row); break;
    }
}

// A job together with its final destination. The job's own out is not used on this path;
// slicePixelsTask gives each task a buffer.
struct RowsToPixels {
    const SliceJob *job;
    void *out;
    int format;
};

// Rows sampled into a buffer and converted straight into the output.
void slicePixelsTask(ParallelTask *task)
{
    const RowsToPixels &r = *static_cast<const RowsToPixels *>(task->userData);
    const SliceJob &j = *r.job;
    const int64_t rows = task->last - task->first + 1;
    // Each thread keeps its last buffer of up to 1 M samples.
    KeptScratch<RowsToPixels> scratch;
    uint16_t *buffer = static_cast<uint16_t *>(scratch.get(rows * j.w * 2, int64_t(2) << 20));
    if (!buffer) {
        task->result = EngineOutOfMemory;
        return;
    }
    // The job is shared between threads, so the task changes a copy. Moving out back by the rows
    // before the task keeps absolute row numbers valid: with first = 10 and w = 512, row 10 lands
    // at the start of the buffer.
    SliceJob own = j;
    own.out = buffer - task->first * j.w;
    if (j.mode == RenderPlane) {
        // Bands of rows column tile by column tile: neighbouring rows read the same bricks, so
        // a tile's voxels are still cached for the band's next row.
        constexpr int band = 8, tile = 64;
        PlaneRowPlan plans[band];
        for (int64_t b = task->first; b <= task->last; b += band) {
            const int n = int(std::min<int64_t>(band, task->last - b + 1));
            // Planning clears the columns outside the volume and the spans below fill the rest, so
            // together they write every sample of the uninitialised buffer.
            for (int k = 0; k < n; ++k)
                plans[k] = planeRowPlan(own, int(b + k), own.out + (b + k) * j.w);
            for (int from = 0; from < j.w; from += tile)
                for (int k = 0; k < n; ++k)
                    planeRowSpan(own, plans[k], from, from + tile - 1, own.out + (b + k) * j.w);
        }
    } else {
        for (int64_t i = task->first; i <= task->last; ++i)
            sliceRow(own, int(i));
    }
    // Each task converts into its own rows of the output, so no lock is needed there.
    uint8_t *out = static_cast<uint8_t *>(r.out) + task->first * j.w * pixelFormatIntegerSize(r.format);
    task->result = volumeStoredToPixels(j.source.v, out, r.format, buffer, rows * j.w);
}

// Plane slices are cut on the caller's thread while the volume's own pool may be building the
// volume or drawing a frame on another thread, so their rows go to a pool of their own with as
// many threads as the volume's. It cuts one slice at a time: a slice asked for while another is
// cut (or when the pool cannot start) is sampled on its calling thread, with the same result.
class SlicePool {
public:
    ~SlicePool() { workerPoolFree(m_pool); }

    // Runs the rows of a planned slice; false when the caller is to run them itself.
    bool run(int threads, RowsToPixels &rows, int h, EngineStatus *status)
    {
        // Taken without waiting and held until run returns, so no other slice can use or replace
        // the pool meanwhile. A false result means that nothing was sampled; once the rows have
        // run the result is true even if they failed, and status tells the outcome.
        std::unique_lock<std::mutex> claim(m_lock, std::try_to_lock);
        if (!claim.owns_lock() || threads <= 1)
            return false;
        // The pool is kept between slices and rebuilt only when the wanted thread count differs.
        // After a failed start m_pool is null, so the next slice tries again.
        if (!m_pool || workerPoolThreadCount(m_pool) != threads) {
            workerPoolFree(m_pool);
            m_pool = workerPoolCreate(threads);
            if (m_pool && workerPoolStart(m_pool) != EngineOk) {
                workerPoolFree(m_pool);
                m_pool = nullptr;
            }
            if (!m_pool)
                return false;
        }
        *status = workerPoolParallelFor(m_pool, slicePixelsTask, 0, h - 1, &rows, 4 * threads);
        return true;
    }

private:
    std::mutex m_lock;
    WorkerPool *m_pool = nullptr;
};

SlicePool &slicePool()
{
    // Created on first use and shared by all volumes, so slicing volumes with different thread
    // counts in turn rebuilds the pool each time.
    static SlicePool pool;
    return pool;
}

// Has to pass before anything reads the volume. The plane vectors are checked in sliceCommon,
// since curved slices have none.
EngineStatus checkSliceArguments(const Volume *volume, int w, int h, int mode, int format, const void *out)
{
    if (!volume || !out || pixelFormatIntegerSize(format) == 0 || w <= 0 || h <= 0 || mode < RenderMaximum ||
        mode > RenderAverage)
        return EngineInvalidArgument;
    return EngineOk;
}

// A slice of a volume on a device reads a device copy of the mask; a copy laid out for another
// device is the wrong kind.
EngineStatus deviceRemovalMap(const MaskBitmapCopy *mask, const uint32_t **removed)
{
    *removed = nullptr;
    if (!mask)
        return EngineOk;
    // The launcher reads the words on the device, so a mask in another memory is refused here
    // rather than passed on.
    if (mask->deviceType != DeviceCuda || !mask->words)
        return EngineWrongKind;
    *removed = mask->words;
    return EngineOk;
}

// Runs a device slice launcher into a stored-value buffer under the GPU lock, then converts it.
template <class Launch>
EngineStatus sliceOnDevice(Volume *volume, const MaskBitmapCopy *mask, int w, int h, int mode, void *out,
                           int format, Launch &&launch)
{
    const uint32_t *removed;
    EngineStatus status = deviceRemovalMap(mask, &removed);
    if (status != EngineOk)
        return status;
    uint16_t *buffer;
    status = volumeAllocSliceBuffer(mode, format, int64_t(w) * h, &buffer);
    if (status != EngineOk)
        return status;
    // Only the launch is under the lock; conversion needs no GPU. The launch must not leave early,
    // or the lock would stay taken.
    gpuLockEnter();
    status = launch(removed, buffer);
    gpuLockLeave();
    if (status == EngineOk)
        status = volumeStoredToPixels(volume, out, format, buffer, int64_t(w) * h);
    std::free(buffer);
    return status;
}

// Chooses the path for checked arguments: the device launcher, rows converted piece by piece, or a
// buffer for the whole slice. The launcher takes filter, radius and sigma, while the CPU code
// smooths by kernel alone.
EngineStatus sliceCommon(Volume *volume, const MaskBitmapCopy *mask, const double *origin, const double *a1,
                         const double *a2, int w, int h, int mode, float slab, void *out, int format,
                         const GaussianKernel *kernel, int filter = 0, int radius = 0, float sigma = 0)
{
    if (!origin || !a1 || !a2)
        return EngineInvalidArgument;
    switch (deviceGetType(volume->deviceIndex)) {
    case DeviceCpu:
        break;
    case DeviceCuda:
        return sliceOnDevice(volume, mask, w, h, mode, out, format, [&](const uint32_t *removed, uint16_t *buffer) {
            return volumeGetSliceCuda(volume, removed, origin, a1, a2, w, h, mode, slab, filter, radius, sigma, buffer);
        });
    case DeviceOpenCl:
        return EngineNotSupported;
    default:
        return EngineNothingToDo; // never attached
    }
    if (!volume->storage)
        return EngineNothingToDo;
    // The planned rows know no smoothing, so a kernel always takes the path below.
    if (!kernel && enginePlaneFastPaths()) {
        // The job and rows live on this stack frame, so the pool must be finished with them when
        // run returns.
        SliceJob job{{volume, mask, {volume->offsetX, volume->offsetY, volume->offsetZ}}, origin, a1, a2, w, h, mode,
                     slab, nullptr, nullptr};
        RowsToPixels rows{&job, out, format};
        const int threads = volume->workerPool ? workerPoolThreadCount(volume->workerPool) : 1;
        EngineStatus status = EngineOk;
        if (slicePool().run(threads, rows, h, &status))
            return status;
        // The pool was busy, unavailable or not worth using: the same task function handles all
        // rows, 0 to h - 1, on this thread.
        ParallelTask task{&rows, nullptr, 0, h - 1, 0, -1, 1, 0};
        slicePixelsTask(&task);
        return EngineStatus(task.result);
    }
    uint16_t *buffer;
    EngineStatus status = volumeAllocSliceBuffer(mode, format, int64_t(w) * h, &buffer);
    if (status != EngineOk)
        return status;
    SliceJob job{{volume, mask, {volume->offsetX, volume->offsetY, volume->offsetZ}}, origin, a1, a2, w, h, mode,
                 slab, buffer, kernel};
    // Smoothing is costly enough for the volume's own pool; plain rows stay on the calling thread.
    if (kernel) {
        status = workerPoolParallelFor(volume->workerPool, sliceTask, 0, h - 1, &job, 1);
    } else {
        for (int i = 0; i < h; ++i)
            sliceRow(job, i);
    }
    if (status == EngineOk)
        status = volumeStoredToPixels(volume, out, format, buffer, int64_t(w) * h);
    std::free(buffer);
    return status;
}

} // namespace

EngineStatus volumeGetSlice(Volume *volume, const MaskBitmapCopy *mask, const double *origin, const double *axis1,
                            const double *axis2, int width, int height, int mode, float slab, void *out, int format)
{
    EngineStatus status = checkSliceArguments(volume, width, height, mode, format, out);
    if (status != EngineOk)
        return status;
    return sliceCommon(volume, mask, origin, axis1, axis2, width, height, mode, slab, out, format, nullptr);
}

// Mode and filter are judged first because they need no volume; the volume is read only after
// checkSliceArguments has ruled out null.
EngineStatus volumeGetFilteredSlice(Volume *volume, const MaskBitmapCopy *mask, const double *origin,
                                    const double *axis1, const double *axis2, int width, int height, int mode,
                                    float slab, void *out, int format, int filter, int radius, float sigma)
{
    if (mode != RenderPlane)
        return EngineInvalidArgument;
    if (filter >= FilterBox && filter <= FilterMitchell)
        return EngineNotSupported;
    if (filter != FilterGaussian && filter != FilterMedian)
        return EngineInvalidArgument;
    EngineStatus status = checkSliceArguments(volume, width, height, mode, format, out);
    if (status != EngineOk)
        return status;
    const int type = deviceGetType(volume->deviceIndex);
    if (type == DeviceOpenCl)
        return EngineNotSupported;
    // Radius 64 gives 129^3 = 2146689 weights, about 8.6 MB. The negated comparison also refuses a
    // NaN sigma; the median has no use for sigma here, so it is not checked.
    if (radius < 0 || radius > 64 || (filter == FilterGaussian && !(sigma > 0)))
        return EngineInvalidArgument;
    if (type == DeviceCuda)
        return sliceCommon(volume, mask, origin, axis1, axis2, width, height, mode, slab, out, format, nullptr, filter,
                           radius, sigma);
    if (filter == FilterMedian)
        return EngineInvalidArgument; // the CPU path smooths with the gaussian only
    const int side = 2 * radius + 1;
    GaussianKernel kernel{radius, static_cast<int32_t *>(engineMalloc(int64_t(side) * side * side * 4))};
    if (!kernel.weights)
        return EngineOutOfMemory;
    const float s2 = 2 * sigma * sigma;
    // The weight is the product of three one-dimensional gaussians, scaled so that the centre is
    // 32768. With sigma 1 a direct neighbour gets exp(-0.5) * 32768, truncated to 19874.
    for (int k = -radius; k <= radius; ++k)
        for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i)
                kernel.weights[(k + radius) * side * side + (j + radius) * side + (i + radius)] =
                    int32_t(std::exp(-float(i * i) / s2) * std::exp(-float(j * j) / s2) * std::exp(-float(k * k) / s2) *
                            32768.0f);
    status = sliceCommon(volume, mask, origin, axis1, axis2, width, height, mode, slab, out, format, &kernel);
    std::free(kernel.weights);
    return status;
}

// Unrolls the volume along a path: each column takes one frame of the resampled curve, rows run
// along the frame's second vector, and a slab extends along its third. Path points are nine floats
// each, of which the first three are the position.
EngineStatus volumeGetCurvedSlice(Volume *volume, const MaskBitmapCopy *mask, const float *path, int count, double a,
                                  double b, double offset, float depth, int width, int height, int mode, float slab,
                                  void *out, int format)
{
    if (!volume || !path || count < 2 || !(a < b))
        return EngineInvalidArgument;
    double length = 0;
    for (int i = 1; i < count; ++i) {
        const float *p = path + 9 * (i - 1), *q = path + 9 * i;
        length += std::sqrt(double(q[0] - p[0]) * (q[0] - p[0]) + double(q[1] - p[1]) * (q[1] - p[1]) +
                            double(q[2] - p[2]) * (q[2] - p[2]));
    }
    // Also refuses a path whose points all coincide, which would make the row step zero, and a NaN
    // length.
    if (!(length * (b - a) > 0))
        return EngineInvalidArgument;
    EngineStatus status = checkSliceArguments(volume, width, height, mode, format, out);
    if (status != EngineOk)
        return status;
    const int type = deviceGetType(volume->deviceIndex);
    if (type == DeviceOpenCl)
        return EngineNotSupported;
    if (type != DeviceCpu && type != DeviceCuda)
        return EngineNothingToDo;
    if (type == DeviceCpu && !volume->storage)
        return EngineNothingToDo;
    // From here on each return has to free the frames.
    float *frames = curveResample(path, count, a, b, width);
    if (!frames)
        return EngineOutOfMemory;
    if (type == DeviceCuda) {
        status = sliceOnDevice(volume, mask, width, height, mode, out, format, [&](const uint32_t *removed, uint16_t *buffer) {
            return volumeGetCurvedSliceCuda(volume, removed, frames, length * (b - a), offset, depth, width, height,
                                            slab, mode, buffer);
        });
        std::free(frames);
        return status;
    }
    uint16_t *buffer;
    status = volumeAllocSliceBuffer(mode, format, int64_t(width) * height, &buffer);
    if (status != EngineOk) {
        std::free(frames);
        return status;
    }
    // The loops below skip pixels outside the volume without writing them, so their zeros must be
    // in place first.
    std::fill(buffer, buffer + int64_t(width) * height, uint16_t(0));
    const SliceSource s{volume, mask, {volume->offsetX, volume->offsetY, volume->offsetZ}};
    // The share of the path's length that falls to one column, used as the row step as well so
    // that pixels are square. A length of 200 with a = 0.25, b = 0.75 and width 400 gives 0.25
    // voxel.
    const double u = length * (b - a) / width;
    for (int i = 0; i < width; ++i) {
        const float *fr = frames + 9 * i;
        const double P[3] = {fr[0], fr[1], fr[2]}, t[3] = {fr[3], fr[4], fr[5]}, m[3] = {fr[6], fr[7], fr[8]};
        if (mode == RenderPlane) {
            // In plane mode a column is one straight line, clipped once; row 0 lies offset voxels
            // from the curve.
            const double q[3] = {P[0] + offset * t[0], P[1] + offset * t[1], P[2] + offset * t[2]};
            const double d[3] = {u * t[0], u * t[1], u * t[2]};
            double nearT, farT;
            rayBoxIntersect(volume, q, d, &nearT, &farT);
            const double lo = std::max(std::ceil(nearT), 0.0), hi = std::min(std::floor(farT), double(height - 1));
            for (int j = 0; j < height; ++j) {
                if (!(nearT <= farT) || j < lo || j > hi)
                    continue;
                // Converted from doubles for each row, so no step error builds up as it does along
                // sliceRow's rows.
                const int32_t p[3] = {fixedOf(q[0] + j * d[0]), fixedOf(q[1] + j * d[1]), fixedOf(q[2] + j * d[2])};
                buffer[int64_t(j) * width + i] = uint16_t(sampleOrZero(s, p));
            }
        } else {
            // In slab modes each pixel has its own segment, centred on the pixel and clipped to
            // the volume separately, as in sliceRow.
            const double sv[3] = {slab * m[0], slab * m[1], slab * m[2]};
            for (int j = 0; j < height; ++j) {
                const double c = offset + j * u;
                const double p[3] = {P[0] + c * t[0] - sv[0] / 2, P[1] + c * t[1] - sv[1] / 2, P[2] + c * t[2] - sv[2] / 2};
                double nearT, farT;
                rayBoxIntersect(volume, p, sv, &nearT, &farT);
                nearT = std::max(nearT, 0.0);
                farT = std::min(farT, 1.0);
                if (!(nearT <= farT))
                    continue;
                const double st[3] = {p[0] + nearT * sv[0], p[1] + nearT * sv[1], p[2] + nearT * sv[2]};
                const double en[3] = {p[0] + farT * sv[0], p[1] + farT * sv[1], p[2] + farT * sv[2]};
                buffer[int64_t(j) * width + i] = uint16_t(std::max(0, std::min(65535, slabValue(s, mode, st, en))));
            }
        }
    }
    status = volumeStoredToPixels(volume, out, format, buffer, int64_t(width) * height);
    std::free(buffer);
    std::free(frames);
    return status;
}
