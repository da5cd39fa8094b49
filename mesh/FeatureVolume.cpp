#include "mesh/FeatureVolume.h"

#include "foundation/ThreadPool.h"
#include "mesh/MaskVolume.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

using Utils::Multiprocessing::parallelFor;
using Utils::Multiprocessing::parallelForCount;

// ---------------------------------------------------------------------------------------------
// The bricked array

namespace {

// Offsets of one axis: index i lies in brick i / brick at position i % brick; a step of one brick
// moves by brickStride elements, a step inside the brick by innerStride.
void fillBrickOffsets(QVector<int64_t> &table, int size, int margin, int brick, int64_t brickStride,
                      int64_t innerStride)
{
    table.resize(size + 2 * margin);
    int64_t *out = table.data() + margin;
    for (int i = 0; i < size; ++i)
        out[i] = int64_t(i / brick) * brickStride + int64_t(i % brick) * innerStride;
    for (int i = 1; i <= margin; ++i) {
        out[-i] = out[0];
        out[size - 1 + i] = out[size - 1];
    }
}

} // namespace

template <typename T>
BrickedVolume<T>::BrickedVolume(int sx, int sy, int sz, T *buffer, int bx, int by, int bz, int m)
    : brickX(std::max(1, bx)), brickY(std::max(1, by)), brickZ(std::max(1, bz)), margin(std::max(0, m))
{
    const auto valid = [](int s) { return s >= 1 && s <= MaxSize; };
    if (!valid(sx) || !valid(sy) || !valid(sz))
        return;
    sizeX = sx;
    sizeY = sy;
    sizeZ = sz;
    bricksX = (sizeX - 1) / brickX + 1;
    bricksY = (sizeY - 1) / brickY + 1;
    bricksZ = (sizeZ - 1) / brickZ + 1;
    setupOffsetTables();
    if (buffer) {
        elements = buffer;
        return;
    }
    const int64_t count = blockElementCount();
    T *block = static_cast<T *>(std::malloc(size_t(count) * sizeof(T)));
    if (!block)
        return;
    storage = std::shared_ptr<T>(block, [](T *p) { std::free(p); });
    elements = block;
}

template <typename T>
int64_t BrickedVolume<T>::blockElementCount() const
{
    return int64_t(bricksX) * bricksY * bricksZ * brickX * brickY * brickZ;
}

template <typename T>
void BrickedVolume<T>::setupOffsetTables()
{
    const int64_t perBrick = int64_t(brickX) * brickY * brickZ;
    fillBrickOffsets(offsetTableX, sizeX, margin, brickX, perBrick, 1);
    fillBrickOffsets(offsetTableY, sizeY, margin, brickY, perBrick * bricksX, brickX);
    fillBrickOffsets(offsetTableZ, sizeZ, margin, brickZ, perBrick * bricksX * bricksY,
                     int64_t(brickX) * brickY);
    pointIntoTables();
}

template <typename T>
void BrickedVolume<T>::pointIntoTables()
{
    const auto entry = [this](const QVector<int64_t> &table) {
        return table.isEmpty() ? nullptr : table.constData() + margin;
    };
    offsetsX = entry(offsetTableX);
    offsetsY = entry(offsetTableY);
    offsetsZ = entry(offsetTableZ);
}

template <typename T>
int64_t BrickedVolume<T>::lastIndex() const
{
    if (!offsetsX)
        return -1;
    return offsetsZ[sizeZ - 1] + offsetsX[sizeX - 1] + offsetsY[sizeY - 1];
}

template <typename T>
void BrickedVolume<T>::copyFrom(const BrickedVolume &o)
{
    sizeX = o.sizeX, sizeY = o.sizeY, sizeZ = o.sizeZ;
    brickX = o.brickX, brickY = o.brickY, brickZ = o.brickZ;
    bricksX = o.bricksX, bricksY = o.bricksY, bricksZ = o.bricksZ;
    offsetTableX = o.offsetTableX, offsetTableY = o.offsetTableY, offsetTableZ = o.offsetTableZ;
    storage = o.storage;
    margin = o.margin;
    elements = o.elements;
    pointIntoTables();
}

template <typename T>
void BrickedVolume<T>::moveFrom(BrickedVolume &o)
{
    copyFrom(o);
    o.offsetTableX.clear(), o.offsetTableY.clear(), o.offsetTableZ.clear();
    o.pointIntoTables();
    o.storage.reset();
    o.elements = nullptr;
}

template class BrickedVolume<FeatureElement>;
template class BrickedVolume<float>;

// ---------------------------------------------------------------------------------------------
// The transforms

namespace {

constexpr int BrickX = 3, BrickY = 4, BrickZ = 33, Margin = 2;
constexpr int PrefetchAhead = 16;

template <typename T>
void fillVolumeElements(T *elements, int64_t count, T value)
{
    parallelFor(0, count - 1, 1, [&](int64_t from, int64_t to) { std::fill(elements + from, elements + to + 1, value); });
}

// Calls run(first, last) for every run of set voxels of row (y, z), through its run coding.
template <typename Run>
void forEachSetRun(const uint32_t *bits, int sizeX, int sizeY, int y, int z, uint16_t *runs, Run run)
{
    const uint64_t start = (uint64_t(z) * sizeY + y) * uint64_t(sizeX);
    const int64_t n = encodeMaskRuns(bits, start, sizeX, runs);
    bool on = runs[0] != 0;
    int x = 0;
    for (int64_t r = 1; r <= n; ++r) {
        const int length = runs[size_t(r)];
        if (on && length > 0)
            run(x, x + length - 1);
        x += length;
        on = !on;
    }
}

// Calls set(x, y, z) for every set voxel, row by row.
template <typename Set>
void forEachSetVoxel(const uint32_t *bits, int sizeX, int sizeY, int sizeZ, Set set)
{
    std::vector<uint16_t> runs(size_t(sizeX) + 1);
    for (int z = 0; z < sizeZ; ++z)
        for (int y = 0; y < sizeY; ++y)
            forEachSetRun(bits, sizeX, sizeY, y, z, runs.data(), [&](int first, int last) {
                for (int x = first; x <= last; ++x)
                    set(x, y, z);
            });
}

// The start state and the x pass at once: along a row every set voxel is a site at distance 0,
// so each voxel's feature is the nearest set voxel of its row, the lower one of two at equal
// distance, exactly what the line step would give. Rows without a set voxel keep (-1, -1, -1).
void initFeatureRows(FeatureVolume &v, const uint32_t *bits)
{
    const int sx = v.sizeX, sy = v.sizeY;
    parallelForCount(v.sizeZ, [&](int64_t from, int64_t to) {
        std::vector<uint16_t> runs(size_t(sx) + 1);
        std::vector<int16_t> nearest(static_cast<size_t>(sx));
        for (int64_t z = from; z <= to; ++z)
            for (int y = 0; y < sy; ++y) {
                int previous = -1;
                bool any = false;
                forEachSetRun(bits, sx, sy, y, int(z), runs.data(), [&](int first, int last) {
                    // Between the previous run's end and this run's start, the halves go to either.
                    const int gapStart = previous + 1;
                    for (int x = gapStart; x < first; ++x)
                        nearest[size_t(x)] = int16_t(previous >= 0 && x - previous <= first - x ? previous : first);
                    for (int x = first; x <= last; ++x)
                        nearest[size_t(x)] = int16_t(x);
                    previous = last;
                    any = true;
                });
                if (!any)
                    continue;
                for (int x = previous + 1; x < sx; ++x)
                    nearest[size_t(x)] = int16_t(previous);
                for (int x = 0; x < sx; ++x)
                    v.at(x, y, int(z)) = FeatureElement{nearest[size_t(x)], int16_t(y), int16_t(z)};
            }
    });
}

// One site of a line's lower envelope: its position, its squared distance from the line and
// what the query writes for the positions it wins. The distances are exact integers held in
// doubles, and every product of the removal test stays below 2^53, so the test is exact for
// every size the volume takes.
template <typename Payload>
struct Site {
    int position;
    double g;
    Payload payload;
};

// The line step of the separable exact transform. Traits say which positions are sites (and
// with what payload and squared distance), and what a won position receives.
template <typename Traits>
void transformLine(typename Traits::Element *elements, int axis, int n, const int64_t *const *offsets,
                   const int *position, Site<typename Traits::Payload> *stack)
{
    const int other1 = (axis + 1) % 3, other2 = (axis + 2) % 3;
    const int64_t base = offsets[other1][position[other1]] + offsets[other2][position[other2]];
    const int64_t *along = offsets[axis];
    int top = -1;
    int p[3] = {position[0], position[1], position[2]};
    for (int j = 0; j < n; ++j) {
        // Lines across the bricks miss the cache at almost every position: ask for later ones early.
        __builtin_prefetch(elements + base + along[std::min(j + PrefetchAhead, n - 1)]);
        Site<typename Traits::Payload> site;
        p[axis] = j;
        if (!Traits::site(elements[base + along[j]], p, &site))
            continue;
        site.position = j;
        while (top >= 1) {
            const auto &v = stack[top], &u = stack[top - 1];
            const double a = v.position - u.position, b = j - v.position, c = a + b;
            if ((c * v.g - b * u.g) - a * site.g > (b * a) * c)
                --top;
            else
                break;
        }
        stack[++top] = site;
    }
    if (top < 0)
        return;
    int k = 0;
    for (int l = 0; l < n; ++l) {
        const auto squared = [l](int s) { return double(int64_t(s - l) * (s - l)); };
        double d = squared(stack[k].position) + stack[k].g;
        while (k < top) {
            const double next = squared(stack[k + 1].position) + stack[k + 1].g;
            if (!(next < d))
                break;
            ++k;
            d = next;
        }
        Traits::write(elements[base + along[l]], stack[k], d);
    }
}

struct FeatureTraits {
    using Element = FeatureElement;
    using Payload = FeatureElement;
    static bool site(const FeatureElement &e, const int *p, Site<Payload> *s)
    {
        if (e.x < 0)
            return false;
        const int64_t dx = p[0] - e.x, dy = p[1] - e.y, dz = p[2] - e.z;
        s->g = double(dx * dx + dy * dy + dz * dz);
        s->payload = e;
        return true;
    }
    static void write(FeatureElement &e, const Site<Payload> &s, double) { e = s.payload; }
};

struct DistanceTraits {
    using Element = float;
    struct Payload {};
    static bool site(float e, const int *, Site<Payload> *s)
    {
        if (!(e >= 0.0f))
            return false;
        s->g = e;
        return true;
    }
    static void write(float &e, const Site<Payload> &, double d) { e = float(d); }
};

using StopPredicate = bool (*)(void *);
bool neverStop(void *) { return false; }

template <typename Body>
bool runPass(Body body, int64_t count, StopPredicate stop, void *context)
{
    parallelForCount(count, body);
    return !(stop && stop(context));
}

// The x, y and z passes over a volume whose set voxels are already sites; each line belongs to
// one task, and each task keeps one envelope stack for all of its lines.
template <typename Traits, typename Volume>
void runPasses(Volume &v, StopPredicate stop, void *context, int firstPass = 0)
{
    const int sizes[3] = {v.sizeX, v.sizeY, v.sizeZ};
    const int64_t *const offsets[3] = {v.offsetsX, v.offsetsY, v.offsetsZ};
    auto *elements = v.elements;
    using S = Site<typename Traits::Payload>;
    // pass axis, the axis its tasks split, the remaining axis walked inside a task
    const int plan[3][3] = {{0, 2, 1}, {1, 2, 0}, {2, 1, 0}};
    for (int pass = firstPass; pass < 3; ++pass) {
        const int *step = plan[pass];
        const int axis = step[0], outer = step[1], inner = step[2];
        const bool goOn = runPass(
            [&](int64_t from, int64_t to) {
                std::vector<S> stack(static_cast<size_t>(sizes[axis]));
                int p[3] = {0, 0, 0};
                for (int64_t o = from; o <= to; ++o) {
                    p[outer] = int(o);
                    for (int i = 0; i < sizes[inner]; ++i) {
                        p[inner] = i;
                        p[axis] = 0;
                        transformLine<Traits>(elements, axis, sizes[axis], offsets, p, stack.data());
                    }
                    if (stop && stop(context))
                        return;
                }
            },
            sizes[outer], stop, context);
        if (!goOn)
            return;
    }
}

StopPredicate predicateFor(void *stopContext) { return stopContext ? neverStop : nullptr; }

DistanceVolume initialisedDistances(const int *dims, const uint32_t *bits)
{
    DistanceVolume v(dims[0], dims[1], dims[2], nullptr, BrickX, BrickY, BrickZ, Margin);
    if (!v.elements)
        return v;
    fillVolumeElements(v.elements, v.lastIndex() + 1, -1.0f);
    forEachSetVoxel(bits, v.sizeX, v.sizeY, v.sizeZ, [&](int x, int y, int z) { v.at(x, y, z) = 0.0f; });
    return v;
}

} // namespace

FeatureVolume computeFeatureTransform(const int *dims, const uint32_t *bits, void *stopContext)
{
    FeatureVolume v(dims[0], dims[1], dims[2], nullptr, BrickX, BrickY, BrickZ, Margin);
    if (!v.elements)
        return v;
    fillVolumeElements(v.elements, v.lastIndex() + 1, FeatureElement{-1, -1, -1});
    initFeatureRows(v, bits);
    const StopPredicate stop = predicateFor(stopContext);
    if (!stop || !stop(stopContext))
        runPasses<FeatureTraits>(v, stop, stopContext, 1);
    return v;
}

DistanceVolume computeSquaredDistanceTransform(const int *dims, const uint32_t *bits, void *stopContext)
{
    DistanceVolume v = initialisedDistances(dims, bits);
    if (v.elements)
        runPasses<DistanceTraits>(v, predicateFor(stopContext), stopContext);
    return v;
}

DistanceVolume computeDistanceTransform(const int *dims, const uint32_t *bits, void *stopContext)
{
    DistanceVolume v = computeSquaredDistanceTransform(dims, bits, stopContext);
    if (!v.elements)
        return v;
    float *e = v.elements;
    parallelFor(0, v.lastIndex(), 1, [e](int64_t from, int64_t to) {
        for (int64_t i = from; i <= to; ++i)
            if (e[i] > 0.0f)
                e[i] = std::sqrt(e[i]);
    });
    return v;
}

void computeSquaredDistanceTransformBySlices(DistanceVolume &v)
{
    if (!v.elements)
        return;
    using S = Site<DistanceTraits::Payload>;
    const int64_t *const offsets[3] = {v.offsetsX, v.offsetsY, v.offsetsZ};
    float *elements = v.elements;
    const int sx = v.sizeX, sy = v.sizeY, sz = v.sizeZ;
    for (int z = 0; z < sz; ++z) {
        parallelForCount(sy, [&](int64_t from, int64_t to) {
            std::vector<S> stack(static_cast<size_t>(sx));
            for (int64_t y = from; y <= to; ++y) {
                const int p[3] = {0, int(y), z};
                transformLine<DistanceTraits>(elements, 0, sx, offsets, p, stack.data());
            }
        });
        parallelForCount(sx, [&](int64_t from, int64_t to) {
            std::vector<S> stack(static_cast<size_t>(sy));
            for (int64_t x = from; x <= to; ++x) {
                const int p[3] = {int(x), 0, z};
                transformLine<DistanceTraits>(elements, 1, sy, offsets, p, stack.data());
            }
        });
    }
    parallelForCount(sx, [&](int64_t from, int64_t to) {
        std::vector<S> stack(static_cast<size_t>(sz));
        for (int64_t x = from; x <= to; ++x)
            for (int y = 0; y < sy; ++y) {
                const int p[3] = {int(x), y, 0};
                transformLine<DistanceTraits>(elements, 2, sz, offsets, p, stack.data());
            }
    });
}

QVector<DistanceVolume> computeSquaredDistanceTransforms(const MaskVolume *const *masks, int count)
{
    QVector<DistanceVolume> result;
    for (int i = 0; i < count; ++i) {
        const MaskVolume *m = masks[i];
        const int dims[3] = {m ? m->sizeX : 0, m ? m->sizeY : 0, m ? m->sizeZ : 0};
        result.append(m ? computeSquaredDistanceTransform(dims, m->bits) : DistanceVolume());
    }
    return result;
}
