/*
 * Cuts a triangle mesh along the levels of a per-vertex scalar, tags each resulting triangle with
 * one band and collects the iso-line segments between bands. splitMeshIntoBands runs the steps in
 * a fixed order: vertices get bands, each edge gets its crossing vertices once, and triangles are
 * then assembled from those shared vertices, so neighbours stay joined without any merging. Band k
 * lies between levels[k] and levels[k + 1], so there are levelCount + 1 levels, and the first and
 * last bands also take values beyond the ends. A failure returns 0 and releases the partial
 * result.
 */
#include "mesh/BandSplit.h"

#include "mesh/MeshKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A malloc-grown list of ints; the library throws nothing, so growth failures are answers.
struct IntList {
    // Owned and freed by the destructor, so a list must not be copied. A failed realloc leaves the
    // old block in place, still freed here.
    int *data = nullptr;
    int64_t size = 0, capacity = 0;
    ~IntList() { std::free(data); }
    bool push(int value)
    {
        if (size == capacity) {
            const int64_t grown = capacity < 1024 ? 1024 : capacity * 2;
            if (grown > INT32_MAX)
                return false;
            auto *moved = static_cast<int *>(std::realloc(data, size_t(grown) * sizeof(int)));
            if (!moved)
                return false;
            data = moved;
            capacity = grown;
        }
        data[size++] = value;
        return true;
    }
};

struct RingPoint {
    int vertex;
    // The vertex scalar at a corner, the exact levels[] entry at a crossing; the equality tests on
    // levels rely on that.
    double value;
    bool corner;
};

struct TriangleSplitter {
    BandSplit *split;
    const int *bands;
    const EdgeCrossing *crossings;
    RingPoint *ring;   // room for 3 + 3 * levelCount points
    RingPoint *band;   // the same room
    IntList triangleBands, triangleSources, segmentSources, segments;

    bool emit(int v0, int v1, int v2, int k, int source)
    {
        // Both lists grow in step with the result's triangles, so entry i describes result
        // triangle i. A failure part-way breaks that pairing, and callers must then abandon the
        // whole split.
        return addMeshTriangle(split->result, v0, v1, v2) >= 0 && triangleBands.push(k) &&
               triangleSources.push(source);
    }
};

// The corners and the crossing points of a triangle's sides in order around it; 0 when a side
// has no edge record joining its corners.
int collectRing(const TriangleSplitter &s, int t, const int *v)
{
    const TriMesh *mesh = s.split->source;
    int n = 0;
    for (int side = 0; side < 3; ++side) {
        const int from = v[side], to = v[(side + 1) % 3];
        s.ring[n++] = {from, s.split->scalar[from], true};
        const int e = mesh->triangles[t].edges[side];
        if (e < 0 || e >= mesh->edgeCount)
            return 0;
        const TriMeshEdge &edge = mesh->edges[e];
        const EdgeCrossing &c = s.crossings[e];
        bool forward;
        if (edge.a == from && edge.b == to)
            forward = true;
        else if (edge.a == to && edge.b == from)
            forward = false;
        else
            return 0;
        // Crossing vertices are numbered from edge.a to edge.b. A triangle walking the edge the
        // other way takes them backwards: two crossings from vertex 10 are added as 11, 10, which
        // keeps the ring in order.
        for (int i = 0; i < c.count; ++i) {
            const int j = forward ? i : c.count - 1 - i;
            s.ring[n++] = {c.firstVertex + j, s.split->levels[c.firstLevel + j * c.step], false};
        }
    }
    return n;
}

// Every band's part of the triangle is the convex polygon of the ring points whose values lie
// in the band's closed range (the scalar being linear over the triangle), triangulated as a fan;
// every level inside the triangle joins its two ring points by a segment.
bool splitTriangleIntoBands(TriangleSplitter &s, int t)
{
    const BandSplit *split = s.split;
    const int *v = split->source->triangles[t].vertices;
    const int b0 = s.bands[v[0]], b1 = s.bands[v[1]], b2 = s.bands[v[2]];
    // An uncut triangle needs no edge records, so they are checked only for triangles that span
    // bands.
    if (b0 == b1 && b1 == b2)
        return s.emit(v[0], v[1], v[2], b0, t);
    const int n = collectRing(s, t, v);
    if (n == 0)
        return false;
    const int lowest = std::min(b0, std::min(b1, b2)), highest = std::max(b0, std::max(b1, b2));
    const double infinity = std::numeric_limits<double>::infinity();
    bool emitted = false;
    // With levels 0, 1, 2, 3 and corner values 0.5, 1.5, 2.5 the ring has 7 points. Bands 0, 1 and
    // 2 collect 3, 5 and 3 of them, giving 1 + 3 + 1 = 5 triangles. A crossing point counts in
    // both bands it separates, so their polygons share that edge.
    for (int k = lowest; k <= highest; ++k) {
        const double lo = k == 0 ? -infinity : split->levels[k];
        const double hi = k == split->levelCount - 1 ? infinity : split->levels[k + 1];
        int m = 0;
        for (int i = 0; i < n; ++i)
            if (s.ring[i].value >= lo && s.ring[i].value <= hi)
                s.band[m++] = s.ring[i];
        for (int i = 1; i + 1 < m; ++i)
            if (!s.emit(s.band[0].vertex, s.band[i].vertex, s.band[i + 1].vertex, k, t))
                return false;
        emitted = emitted || m >= 3;
        if (k == lowest)
            continue;
        // The iso-line of level k between band k - 1 and band k.
        int ends[2], count = 0, corners = 0;
        // Two points on the level make a segment, even if one is a corner. Three or more, as in a
        // triangle lying flat on the level, make none.
        for (int i = 0; i < n; ++i)
            if (s.ring[i].value == split->levels[k]) {
                if (count < 2)
                    ends[count] = s.ring[i].vertex;
                ++count;
                corners += s.ring[i].corner;
            }
        // A side lying on the level is no piece inside the triangle.
        if (count == 2 && corners < 2 &&
            !(s.segments.push(ends[0]) && s.segments.push(ends[1]) && s.segmentSources.push(t)))
            return false;
    }
    // If no band collected three points, the triangle is kept whole in its lowest band, so no
    // undeleted source triangle vanishes.
    return emitted || s.emit(v[0], v[1], v[2], lowest, t);
}

} // namespace

// Finds the longest stretch of evenly spaced levels, where scalarBand can compute a band instead
// of searching. The length counts steps, not levels: 0, 1, 2, 3, 10 gives start 0 and length 3. On
// a tie the earlier stretch stays.
void findUniformLevelRun(BandSplit *split)
{
    split->uniformStart = split->uniformLength = 0;
    if (split->levelCount < 1)
        return;
    const double *levels = split->levels;
    int runStart = 0, runLength = 1;
    double runStep = levels[1] - levels[0];
    int bestStart = 0, bestLength = 1;
    for (int i = 1; i < split->levelCount; ++i) {
        const double step = levels[i + 1] - levels[i];
        // Compares with the stretch's first step, so small deviations cannot add up. The strict
        // test also keeps repeated levels, whose step is 0, from forming a stretch.
        if (std::fabs(runStep) * 1e-6 > std::fabs(runStep - step)) {
            ++runLength;
        } else {
            runStart = i;
            runLength = 1;
            runStep = step;
        }
        if (runLength > bestLength) {
            bestStart = runStart;
            bestLength = runLength;
        }
    }
    split->uniformStart = bestStart;
    split->uniformLength = bestLength;
}

// A value equal to a level belongs to the band above it, and values outside all levels go to the
// first or last band. Below and above the even stretch the levels are scanned; inside it the band
// comes from a division. With levels 0, 1, 2, 3, 10, the value 2.5 gives int(2.5 * 3 / 3) = 2, and
// 5 is scanned from band 3.
int scalarBand(const BandSplit *split, double s)
{
    const double *levels = split->levels;
    const int last = split->levelCount - 1;
    const int start = split->uniformStart, end = split->uniformStart + split->uniformLength;
    const double a = levels[start], c = levels[end];
    int band;
    if (s < a) {
        int leading = 0;
        while (leading <= split->levelCount && levels[leading] <= s)
            ++leading;
        band = std::max(leading - 1, 0);
    } else if (s >= c) {
        band = end;
        while (band < last && !(levels[band + 1] > s))
            ++band;
    } else {
        band = c > a ? start + int((s - a) * split->uniformLength / (c - a)) : start;
        // Rounding of the division must not put a value beside its band's levels.
        while (band > start && s < levels[band])
            --band;
        while (band + 1 < end && s >= levels[band + 1])
            ++band;
    }
    return std::min(std::max(band, 0), last);
}

void assignVertexLevels(const BandSplit *split, int *bands)
{
    for (int v = 0; v < split->source->vertexCount; ++v)
        bands[v] = scalarBand(split, split->scalar[v]);
}

bool splitEdgeAtLevels(BandSplit *split, const int *bands, int e, EdgeCrossing *crossing)
{
    const TriMesh *source = split->source;
    const TriMeshEdge &edge = source->edges[e];
    *crossing = EdgeCrossing{-1, 0, -1, -1, 0, 0};
    // An edge with an invalid end keeps a count of 0 and is no failure here; a triangle spanning
    // bands that uses it fails in collectRing.
    if (edge.a < 0 || edge.a >= source->vertexCount || edge.b < 0 || edge.b >= source->vertexCount)
        return true;
    const double b = split->scalar[edge.a], c = split->scalar[edge.b];
    int l = bands[edge.a], m = bands[edge.b];
    crossing->firstBand = l;
    crossing->secondBand = m;
    if (l == m)
        return true;
    // An end lying on a level is itself the crossing of that level.
    if (b == split->levels[l] && c < b)
        --l;
    if (c == split->levels[m] && c > b)
        --m;
    crossing->firstBand = l;
    crossing->secondBand = m;
    if (l == m)
        return true;
    // Crossings run from edge.a to edge.b. With levels 0, 1, 2, 3, values 0.5 to 2.5 cross levels
    // 1 and 2 at t = 0.25 and 0.75; the reverse edge starts at level 2 and steps down. If the
    // start value is exactly 2, only level 1 remains, so no vertex doubles the end.
    crossing->step = c > b ? 1 : -1;
    crossing->firstLevel = c > b ? l + 1 : l;
    crossing->count = std::abs(m - l);
    crossing->firstVertex = split->result->vertexCount;
    const TriMeshVertex &p0 = source->vertices[edge.a], &p1 = source->vertices[edge.b];
    for (int i = 0; i < crossing->count; ++i) {
        const double level = split->levels[crossing->firstLevel + i * crossing->step];
        // The ends lie in different bands, so c - b is not 0; the clamp keeps rounding from
        // placing the point off the edge.
        const double t = std::fmin(std::fmax((level - b) / (c - b), 0.0), 1.0);
        double position[3], normal[3];
        for (int k = 0; k < 3; ++k) {
            position[k] = p0.position[k] + t * (p1.position[k] - p0.position[k]);
            normal[k] = p0.normal[k] + t * (p1.normal[k] - p0.normal[k]);
        }
        if (addMeshVertexNormal(split->result, position, normal) < 0)
            return false;
    }
    return true;
}

// Only the result mesh and the block are owned. The other arrays point into the block, so they are
// cleared, not freed; source, scalar and levels stay untouched.
void freeBandSplit(BandSplit *split)
{
    if (!split)
        return;
    freeMesh(split->result);
    std::free(split->block);
    split->result = nullptr;
    split->block = nullptr;
    split->bandValues = nullptr;
    split->triangleBands = split->triangleSources = split->segmentSources = split->segments = nullptr;
    split->segmentCount = 0;
}

int splitMeshIntoBands(BandSplit *split)
{
    if (!split)
        return 0;
    // Drops an earlier result, so result and block must be null or come from a previous run when
    // this is called.
    freeBandSplit(split);
    const TriMesh *source = split->source;
    if (!source || !split->scalar || !split->levels || split->levelCount < 1 ||
        (source->triangleCount > 0 && (!source->edges || source->edgeCount <= 0)))
        return 0;
    // Levels may repeat but not descend. Scalars must be finite as well, since a NaN would pass
    // both range tests of scalarBand and reach its conversion to int.
    for (int i = 0; i <= split->levelCount; ++i)
        if (!std::isfinite(split->levels[i]) || (i > 0 && split->levels[i] < split->levels[i - 1]))
            return 0;
    for (int v = 0; v < source->vertexCount; ++v)
        if (!std::isfinite(split->scalar[v]))
            return 0;

    const int vertexCount = source->vertexCount;
    int *bands = static_cast<int *>(std::malloc(size_t(std::max(vertexCount, 1)) * sizeof(int)));
    auto *crossings =
        static_cast<EdgeCrossing *>(std::malloc(size_t(std::max(source->edgeCount, 1)) * sizeof(EdgeCrossing)));
    const size_t ringRoom = 3 + 3 * size_t(split->levelCount);
    auto *ring = static_cast<RingPoint *>(std::malloc(2 * ringRoom * sizeof(RingPoint)));
    split->result = vertexCount > 0 ? createMeshRaw(1, source->vertices[0].position, sizeof(TriMeshVertex),
                                                    vertexCount, nullptr, 0, 0)
                                    : createMeshRaw(1, nullptr, 0, 0, nullptr, 0, 0);
    const auto fail = [&]() {
        std::free(bands);
        std::free(crossings);
        std::free(ring);
        freeBandSplit(split);
        return 0;
    };
    if (!bands || !crossings || !ring || !split->result)
        return fail();
    // Source vertices keep their indices in the result and crossings are appended after them, so
    // triangles can use source indices directly.
    for (int v = 0; v < vertexCount; ++v)
        std::memcpy(split->result->vertices[v].normal, source->vertices[v].normal, 3 * sizeof(double));

    findUniformLevelRun(split);
    assignVertexLevels(split, bands);
    for (int e = 0; e < source->edgeCount; ++e)
        if (!splitEdgeAtLevels(split, bands, e, &crossings[e]))
            return fail();
    // Each crossing point on a triangle's ring adds one triangle, and an edge between two
    // triangles counts for both, hence twice the created vertices.
    const int created = split->result->vertexCount - vertexCount;
    if (!reserveMeshTriangles(split->result, int(std::min<int64_t>(
                                                 int64_t(source->triangleCount) + 2 * int64_t(created), INT32_MAX / 2))))
        return fail();

    TriangleSplitter splitter{split, bands, crossings, ring, ring + ringRoom, {}, {}, {}, {}};
    for (int t = 0; t < source->triangleCount; ++t) {
        if (source->triangles[t].flags & MeshDeleted)
            continue;
        if (!splitTriangleIntoBands(splitter, t))
            return fail();
    }

    // The block: band values, then the int arrays.
    const int64_t resultVertices = split->result->vertexCount, resultTriangles = split->result->triangleCount;
    const int64_t segmentCount = splitter.segmentSources.size;
    // The doubles come first so that they stay aligned. Each triangle takes two ints and each
    // segment three: its source and two end vertices.
    const size_t bytes = size_t(resultVertices) * sizeof(double) +
                         size_t(2 * resultTriangles + 3 * segmentCount) * sizeof(int);
    split->block = std::malloc(bytes ? bytes : 1);
    if (!split->block)
        return fail();
    split->bandValues = static_cast<double *>(split->block);
    split->triangleBands = reinterpret_cast<int *>(split->bandValues + resultVertices);
    split->triangleSources = split->triangleBands + resultTriangles;
    split->segmentSources = split->triangleSources + resultTriangles;
    split->segments = split->segmentSources + segmentCount;
    std::memcpy(split->bandValues, split->scalar, size_t(vertexCount) * sizeof(double));
    // Crossings get the exact level rather than an interpolated value, so both sides of an
    // iso-line agree.
    for (int e = 0; e < source->edgeCount; ++e)
        for (int i = 0; i < crossings[e].count; ++i)
            split->bandValues[crossings[e].firstVertex + i] =
                split->levels[crossings[e].firstLevel + i * crossings[e].step];
    if (resultTriangles > 0) {
        std::memcpy(split->triangleBands, splitter.triangleBands.data, size_t(resultTriangles) * sizeof(int));
        std::memcpy(split->triangleSources, splitter.triangleSources.data, size_t(resultTriangles) * sizeof(int));
    }
    if (segmentCount > 0) {
        std::memcpy(split->segmentSources, splitter.segmentSources.data, size_t(segmentCount) * sizeof(int));
        std::memcpy(split->segments, splitter.segments.data, size_t(2 * segmentCount) * sizeof(int));
    }
    split->segmentCount = int(segmentCount);
    std::free(bands);
    std::free(crossings);
    std::free(ring);
    return 1;
}
