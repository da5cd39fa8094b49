/*
 * Finds the closed curves along which two triangle meshes cross and turns them into point records
 * for each mesh. A scan takes B's triangles in order and asks A's octree for nearby triangles; a
 * pair that shares a two-point segment starts a trace, which steps from pair to pair until it
 * meets its first point again. Walked pairs are remembered for the whole scan, so a curve is not
 * started twice. Curve points are stored as triangle, edge and vertex indices in both meshes, and
 * coordinates are computed from these when needed. The cut state must be initialised before curves
 * are sought and freed afterwards.
 */
#include "mesh/MeshIntersectionCurves.h"

#include "mesh/MeshKernelPrivate.h"
#include "mesh/geometry/GeometricPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

using namespace meshkernel;

namespace {

// These tolerances apply to side parameters and barycentric weights, so they are fractions of a
// side or triangle and not lengths.
constexpr double PointTolerance = 1e-6;
constexpr double SideEndLow = 1e-6, SideEndHigh = 0.999999;
constexpr double SideRangeHigh = 1.000001;
constexpr int FirstCurveCapacity = 10000;
constexpr int FirstFanCapacity = 32;

// Geometric growth by 1.4 that always adds room, also for tiny capacities.
int grownCapacity(int capacity)
{
    const long long grown = static_cast<long long>(capacity * 1.4);
    const long long next = grown > capacity ? grown : static_cast<long long>(capacity) + 1;
    // Above half the int range the answer is -1, which the callers treat as a failed allocation.
    // For capacity 1 the product truncates to 1, and the added one makes it 2.
    return next > 0x7fffffff / 2 ? -1 : static_cast<int>(next);
}

const double *position(const TriMesh *mesh, int vertex) { return mesh->vertices[vertex].position; }

// Deleted triangles stay in the array with a flag, so a valid index alone is not enough; the
// corners are checked too because the callers read their positions next.
bool usableTriangle(const TriMesh *mesh, int t)
{
    if (!validTriangle(mesh, t) || (mesh->triangles[t].flags & MeshDeleted))
        return false;
    const int *v = mesh->triangles[t].vertices;
    return validVertex(mesh, v[0]) && validVertex(mesh, v[1]) && validVertex(mesh, v[2]);
}

// The triple of one mesh inside a curve point; view 0 is A, 1 is B.
struct Triple {
    int triangle, edge, vertex;
};

Triple tripleOf(const CurvePoint &p, int view)
{
    return view == 0 ? Triple{p.triangleA, p.edgeA, p.vertexA} : Triple{p.triangleB, p.edgeB, p.vertexB};
}

// A point on an edge or at a vertex can be reached from different triangles around it, so the
// triangle is compared only for a point inside a face.
bool sameMeshTriple(const Triple &p, const Triple &q)
{
    if (p.edge != q.edge || p.vertex != q.vertex)
        return false;
    return p.edge >= 0 || p.vertex >= 0 || p.triangle == q.triangle;
}

bool samePoint(const CurvePoint &p, const CurvePoint &q)
{
    return sameMeshTriple(tripleOf(p, 0), tripleOf(q, 0)) && sameMeshTriple(tripleOf(p, 1), tripleOf(q, 1));
}

void swapTriples(CurvePoint *p)
{
    std::swap(p->triangleA, p->triangleB);
    std::swap(p->edgeA, p->edgeB);
    std::swap(p->vertexA, p->vertexB);
}

// The given triangle must be one of the edge's two: for any other index the edge's first triangle
// comes back as if it were the neighbour.
int otherEdgeTriangle(const TriMesh *mesh, int edge, int triangle)
{
    if (!validEdge(mesh, edge))
        return -1;
    const TriMeshEdge &e = mesh->edges[edge];
    return e.triangles[0] == triangle ? e.triangles[1] : e.triangles[0];
}

// The pair rule of the scan and of the tracer: exactly two points make a segment of a curve.
// A single point at an A vertex answers 1 from intersectTrianglePair and so never counts.
int pairPoints(const TriMesh *a, int ta, const TriMesh *b, int tb, CurvePoint *p, CurvePoint *q)
{
    if (!usableTriangle(a, ta) || !usableTriangle(b, tb))
        return 0;
    return intersectTrianglePair(a, ta, b, tb, p, q);
}

// Boxes hold the three minima, then the three maxima. The comparisons are strict, so boxes that
// just touch count as overlapping and their pair is still examined.
bool boxesSeparated(const double *p, const double *q)
{
    for (int k = 0; k < 3; ++k)
        if (p[k + 3] < q[k] || q[k + 3] < p[k])
            return true;
    return false;
}

// Closest point on X's edge to the line of Y's edge (the edges of a coplanar contact).
bool edgeEdgePoint(const TriMesh *x, int edgeX, const TriMesh *y, int edgeY, double *out)
{
    if (!validEdge(x, edgeX) || !validEdge(y, edgeY))
        return false;
    const double *p0 = position(x, x->edges[edgeX].a), *p1 = position(x, x->edges[edgeX].b);
    const double *q0 = position(y, y->edges[edgeY].a), *q1 = position(y, y->edges[edgeY].b);
    double s = 0.0, t = 0.0;
    if (!closestLineParameters(p0, p1, q0, q1, &s, &t))
        return false;
    // The closest point on the line may lie beyond the edge's ends; clamping keeps the result on
    // X's edge.
    s = s < 0.0 ? 0.0 : s > 1.0 ? 1.0 : s;
    for (int k = 0; k < 3; ++k)
        out[k] = p0[k] + s * (p1[k] - p0[k]);
    return true;
}

bool edgeMidpoint(const TriMesh *x, int edge, double *out)
{
    if (!validEdge(x, edge))
        return false;
    const double *p0 = position(x, x->edges[edge].a), *p1 = position(x, x->edges[edge].b);
    for (int k = 0; k < 3; ++k)
        out[k] = (p0[k] + p1[k]) / 2;
    return true;
}

// A growable int buffer for vertex fans: a fan larger than the first buffer is collected again
// into one sized for it.
struct FanBuffer {
    // The pointers first aim at arrays inside the object itself, so a FanBuffer must not be
    // copied: the copy would point into the original.
    int fixedTriangles[FirstFanCapacity];
    int fixedVertices[FirstFanCapacity];
    int *triangles = fixedTriangles;
    int *vertices = fixedVertices;
    int capacity = FirstFanCapacity;
    ~FanBuffer() { release(); }
    void release()
    {
        if (triangles != fixedTriangles) {
            std::free(triangles);
            std::free(vertices);
        }
        triangles = fixedTriangles;
        vertices = fixedVertices;
        capacity = FirstFanCapacity;
    }
    // The closed fan's triangle count; 0 for an open or broken fan, -1 when out of memory.
    int collect(const TriMesh *mesh, int vertex)
    {
        for (;;) {
            const int n = collectVertexRingTriangles(mesh, vertex, triangles, vertices, capacity);
            if (n != MeshRingOverflow)
                return n > 0 ? n : 0;
            // No closed fan holds more triangles than the mesh has; a ring that overflows that
            // is broken.
            if (capacity > mesh->triangleCount)
                return 0;
            const int next = 2 * capacity;
            // Both new arrays are obtained before the old ones are released, so a failure leaves
            // the buffer usable and the destructor frees it as usual.
            int *t = static_cast<int *>(std::malloc(sizeof(int) * size_t(next)));
            int *v = static_cast<int *>(std::malloc(sizeof(int) * size_t(next)));
            if (!t || !v) {
                std::free(t);
                std::free(v);
                return -1;
            }
            release();
            triangles = t;
            vertices = v;
            capacity = next;
        }
    }
};

// The per-B-triangle lists of the pairs walked by curves, chained through one array.
struct PairLists {
    // Records link to each other by index rather than by address, so the array may move when it
    // grows.
    struct Record {
        int triangleA, next;
    };
    int *heads = nullptr;
    Record *records = nullptr;
    int count = 0, capacity = 0;

    bool init(int triangleCountB)
    {
        const int n = triangleCountB > 0 ? triangleCountB : 1;
        heads = static_cast<int *>(std::malloc(sizeof(int) * size_t(n)));
        capacity = 2 * n;
        records = static_cast<Record *>(std::malloc(sizeof(Record) * size_t(capacity)));
        if (!heads || !records)
            return false;
        for (int i = 0; i < n; ++i)
            heads[i] = -1;
        return true;
    }
    ~PairLists()
    {
        std::free(heads);
        std::free(records);
    }
    bool contains(int ta, int tb) const
    {
        for (int r = heads[tb]; r >= 0; r = records[r].next)
            if (records[r].triangleA == ta)
                return true;
        return false;
    }
    bool add(int ta, int tb)
    {
        if (count == capacity) {
            const int next = grownCapacity(capacity);
            if (next < 0)
                return false;
            auto *grown = static_cast<Record *>(std::realloc(records, sizeof(Record) * size_t(next)));
            if (!grown)
                return false;
            records = grown;
            capacity = next;
        }
        // The new record goes to the front of tb's list and takes the old head as its successor;
        // -1 ends a list.
        records[count] = {ta, heads[tb]};
        heads[tb] = count++;
        return true;
    }
};

// Follows one curve at a time for the scan. The point and fan buffers are reused from curve to
// curve and count restarts with each, while pairs grows over the whole scan. During a trace, ta
// and tb are the pair whose segment ends at the last point. The meshes must be set before the
// first trace.
struct Tracer {
    TriMesh *a, *b;
    PairLists pairs;
    FanBuffer fanA, fanB;
    CurvePoint *points = nullptr;
    int count = 0, capacity = 0;
    int ta = -1, tb = -1;
    bool pairMemoryFailed = false;

    ~Tracer() { std::free(points); }

    bool append(const CurvePoint &p)
    {
        if (count == capacity) {
            const int next = grownCapacity(capacity);
            if (next < 0)
                return false;
            auto *grown = static_cast<CurvePoint *>(std::realloc(points, sizeof(CurvePoint) * size_t(next)));
            // A failed realloc leaves the old block valid, and the destructor still frees it.
            if (!grown)
                return false;
            points = grown;
            capacity = next;
        }
        points[count++] = p;
        return true;
    }

    // The candidate triangles of one mesh around a point: the fan around its vertex, the two
    // triangles of its edge, or just the current triangle. 0 when the fan is open or broken.
    int candidates(const TriMesh *mesh, FanBuffer &fan, int vertex, int edge, int current, const int **out)
    {
        if (vertex < 0) {
            // The built-in array serves as scratch space here even when the fan has grown into a
            // heap buffer, since one or two entries always fit in it.
            fan.fixedTriangles[0] = current;
            *out = fan.fixedTriangles;
            if (edge < 0)
                return 1;
            fan.fixedTriangles[1] = otherEdgeTriangle(mesh, edge, current);
            return fan.fixedTriangles[1] < 0 ? 0 : 2;
        }
        const int n = fan.collect(mesh, vertex);
        *out = fan.triangles;
        return n;
    }

    // Picks the next pair after the curve's last point; its two points go to *p and *q.
    int nextPair(int *nextA, int *nextB, CurvePoint *p, CurvePoint *q)
    {
        // This reference points into the growing array; it stays valid because nothing is appended
        // before this method returns.
        const CurvePoint &last = points[count - 1];
        const int eA = last.edgeA, eB = last.edgeB;
        // A point at a vertex of one mesh that lies on an edge of the other goes on through
        // the fan around the vertex and across the edge alike.
        const bool atVertex = last.vertexA >= 0 || last.vertexB >= 0;
        // The segment ended on a side of ta in the interior of tb, so the curve crosses into ta's
        // neighbour and stays in tb. The next test is the mirror case.
        if (eA >= 0 && eB < 0 && !atVertex) {
            const int other = otherEdgeTriangle(a, eA, ta);
            if (other < 0)
                return CurveErrorOpenEdge;
            if (pairPoints(a, other, b, tb, p, q) != 2)
                return CurveErrorStuck;
            *nextA = other;
            *nextB = tb;
            return CurveErrorNone;
        }
        if (eB >= 0 && eA < 0 && !atVertex) {
            const int other = otherEdgeTriangle(b, eB, tb);
            if (other < 0)
                return CurveErrorOpenEdge;
            if (pairPoints(a, ta, b, other, p, q) != 2)
                return CurveErrorStuck;
            *nextA = ta;
            *nextB = other;
            return CurveErrorNone;
        }
        if (eA >= 0 && eB >= 0) {
            const int otherA = otherEdgeTriangle(a, eA, ta), otherB = otherEdgeTriangle(b, eB, tb);
            if (otherA < 0 || otherB < 0)
                return CurveErrorOpenEdge;
            // Where two edges cross, the curve may leave both triangles or only one of them. The
            // diagonal neighbour pair is tried first, then each mesh's neighbour with the other
            // triangle kept.
            const int tries[3][2] = {{otherA, otherB}, {ta, otherB}, {otherA, tb}};
            for (const auto &pair : tries)
                if (pairPoints(a, pair[0], b, pair[1], p, q) == 2) {
                    *nextA = pair[0];
                    *nextB = pair[1];
                    return CurveErrorNone;
                }
            return CurveErrorStuck;
        }
        // At a vertex of A, of B or of both: the first pair of the two fans that carries a
        // segment on.
        const int *fa = nullptr, *fb = nullptr;
        const int na = candidates(a, fanA, last.vertexA, eA, ta, &fa);
        if (na < 0)
            return CurveErrorMemory;
        const int nb = candidates(b, fanB, last.vertexB, eB, tb, &fb);
        if (nb < 0)
            return CurveErrorMemory;
        // The mesh that has no vertex at this point adds the two triangles of its edge, or just
        // its current triangle. An open or broken fan gives a count of zero, so the loops find
        // nothing and the trace reports that it is stuck.
        for (int i = 0; i < na; ++i)
            for (int j = 0; j < nb; ++j) {
                // The current pair would only give back the segment just walked.
                if (fa[i] == ta && fb[j] == tb)
                    continue;
                if (pairPoints(a, fa[i], b, fb[j], p, q) == 2) {
                    *nextA = fa[i];
                    *nextB = fb[j];
                    return CurveErrorNone;
                }
            }
        return CurveErrorStuck;
    }

    // Follows the curve that starts with the two points of pair (startA, startB). On success the
    // points (without the closing repeat) stay in points[0, count).
    int trace(int startA, int startB, const CurvePoint &first, const CurvePoint &second)
    {
        // Only the points start afresh; the pairs of earlier curves stay recorded. The first two
        // appends cannot fail, since the buffer already has room for them.
        count = 0;
        if (!points) {
            points = static_cast<CurvePoint *>(std::malloc(sizeof(CurvePoint) * FirstCurveCapacity));
            if (!points)
                return CurveErrorMemory;
            capacity = FirstCurveCapacity;
        }
        append(first);
        append(second);
        ta = startA;
        tb = startB;
        // A curve crosses every edge and vertex at most once; more steps mean it circles
        // without returning to its start.
        const long long limit = 4LL + a->edgeCount + b->edgeCount + a->vertexCount + b->vertexCount;
        for (;;) {
            // The pair is recorded before the closing test, so the pair of the last segment is
            // included, and the pairs of a trace that fails later stay recorded as well.
            if (!pairs.add(ta, tb)) {
                pairMemoryFailed = true;
                return CurveErrorMemory;
            }
            // The end is noticed only after the first point has been appended a second time, so a
            // triangle-shaped curve P0, P1, P2 closes with four points held.
            if (count > 2 && samePoint(points[count - 1], points[0]))
                break;
            if (count > limit)
                return CurveErrorStuck;
            int na = -1, nb = -1;
            CurvePoint p, q;
            const int error = nextPair(&na, &nb, &p, &q);
            if (error != CurveErrorNone)
                return error;
            const CurvePoint &last = points[count - 1];
            // The next segment must share one end with the last point, in either order, and its
            // other end is the new curve point. If neither end matches, the pair does not continue
            // this curve. The pointer refers to the local p or q, so the append may move the array
            // without harm.
            const CurvePoint *joined = samePoint(p, last) ? &q : samePoint(q, last) ? &p : nullptr;
            if (!joined)
                return CurveErrorDegenerate;
            if (!append(*joined))
                return CurveErrorMemory;
            ta = na;
            tb = nb;
        }
        // Each point on an edge or at a vertex takes the triangles of the segment that leaves it;
        // the first point keeps the starting pair's.
        for (int i = 1; i + 1 < count; ++i) {
            CurvePoint &p = points[i];
            // The loop must run upwards: the next point still holds the triangles of the segment
            // that arrives at it, which is the one leaving p. Running downwards, that point would
            // already have been given the triangles of a later segment.
            const CurvePoint &after = points[i + 1];
            if (p.edgeA >= 0 || p.vertexA >= 0)
                p.triangleA = after.triangleA;
            if (p.edgeB >= 0 || p.vertexB >= 0)
                p.triangleB = after.triangleB;
        }
        // Drops the closing repeat, so the last point connects to the first implicitly.
        --count;
        return CurveErrorNone;
    }
};

// The boxes of the triangles in A's out-of-tree list (those no octree leaf holds), computed
// once per trace and grouped in chunks of consecutive entries under one enclosing box, so that a
// B triangle far from them passes the whole list in a few tests.
struct OutOfTreeBoxes {
    static constexpr int Chunk = 32;
    const int *items = nullptr;
    int count = 0, chunkCount = 0;
    double *boxes = nullptr, *chunkBoxes = nullptr;

    ~OutOfTreeBoxes()
    {
        std::free(boxes);
        std::free(chunkBoxes);
    }
    bool init(const TriMesh *a)
    {
        const OctreeLeafList *list = a->triangleOctree->outOfTree
                                         ? static_cast<const OctreeLeafList *>(a->triangleOctree->outOfTree->pointer)
                                         : nullptr;
        // With no entries chunkCount stays 0, and the scan's loop over chunks does nothing.
        if (!list || list->count <= 0)
            return true;
        items = list->items;
        count = list->count;
        // Rounded up, so 33 entries make two chunks and the second holds a single entry.
        chunkCount = (count + Chunk - 1) / Chunk;
        boxes = static_cast<double *>(std::malloc(sizeof(double) * 6 * size_t(count)));
        chunkBoxes = static_cast<double *>(std::malloc(sizeof(double) * 6 * size_t(chunkCount)));
        if (!boxes || !chunkBoxes)
            return false;
        // The inverted start box gives way to the first real box under min and max. An unusable
        // entry's box has the same form and leaves its chunk unchanged, and a chunk of such
        // entries alone stays separated from every finite box.
        const double inf = HUGE_VAL;
        for (int c = 0; c < chunkCount; ++c)
            for (int k = 0; k < 3; ++k) {
                chunkBoxes[6 * c + k] = inf;
                chunkBoxes[6 * c + k + 3] = -inf;
            }
        for (int i = 0; i < count; ++i) {
            double *box = boxes + 6 * i;
            if (usableTriangle(a, items[i])) {
                meshTriangleBounds(a, items[i], box);
            } else {
                // An empty box, separated from every other.
                for (int k = 0; k < 3; ++k) {
                    box[k] = inf;
                    box[k + 3] = -inf;
                }
            }
            double *chunk = chunkBoxes + 6 * (i / Chunk);
            for (int k = 0; k < 3; ++k) {
                chunk[k] = std::min(chunk[k], box[k]);
                chunk[k + 3] = std::max(chunk[k + 3], box[k + 3]);
            }
        }
        return true;
    }
};

bool appendCurve(IntersectionCurve **list, int *listCount, const CurvePoint *points, int count)
{
    // The points are copied because the tracer overwrites its buffer with the next curve. The list
    // and its count change only after both allocations succeed, so a failure leaves the caller's
    // list as it was.
    auto *copy = static_cast<CurvePoint *>(std::malloc(sizeof(CurvePoint) * size_t(count)));
    if (!copy)
        return false;
    auto *grown = static_cast<IntersectionCurve *>(
        std::realloc(*list, sizeof(IntersectionCurve) * size_t(*listCount + 1)));
    if (!grown) {
        std::free(copy);
        return false;
    }
    std::memcpy(copy, points, sizeof(CurvePoint) * size_t(count));
    *list = grown;
    grown[*listCount] = {count, copy};
    ++*listCount;
    return true;
}

double distanceSq(const double *p, const double *q)
{
    double s = 0.0;
    for (int k = 0; k < 3; ++k)
        s += (p[k] - q[k]) * (p[k] - q[k]);
    return s;
}

} // namespace

// Everything but the two meshes becomes zero, including options, point and error, so these must be
// set after this call. Pointers already in the state are dropped without being freed, so a used
// state goes through freeMeshCutState instead.
void initMeshCutState(TriMesh *a, TriMesh *b, MeshCutState *state)
{
    std::memset(state, 0, sizeof *state);
    state->meshA = a;
    state->meshB = b;
}

// Releases what the state owns and leaves it freshly initialised. The two input meshes are not
// freed; their pointers are carried over.
void freeMeshCutState(MeshCutState *state)
{
    freeIntersectionCurves(state->curves, state->curveCount);
    freeMeshCurvePoints(&state->curvePointsA);
    freeMeshCurvePoints(&state->curvePointsB);
    freeMesh(state->cutA);
    freeMesh(state->cutB);
    std::free(state->vertexMapA);
    std::free(state->vertexMapB);
    std::free(state->regionLabelsA);
    std::free(state->regionLabelsB);
    std::free(state->regionPairsA);
    std::free(state->regionPairsB);
    TriMesh *a = state->meshA, *b = state->meshB;
    initMeshCutState(a, b, state);
}

void freeIntersectionCurves(IntersectionCurve *curves, int count)
{
    if (!curves)
        return;
    for (int i = 0; i < count; ++i)
        std::free(curves[i].points);
    std::free(curves);
}

// Finds where the sides of x's triangle meet y's triangle: it returns 0, 1 or 2 points, or -1 for
// a contact that cannot be read as a clean crossing. Indices of x go into the A fields whichever
// mesh x is, so a caller that passes B as x must swap the triples afterwards. The first part
// handles sides that cross y's plane, the second those lying in it.
int intersectTriangleEdges(const TriMesh *x, int triangleX, const TriMesh *y, int triangleY,
                           CurvePoint *first, CurvePoint *second)
{
    if (!usableTriangle(x, triangleX) || !usableTriangle(y, triangleY))
        return 0;
    const TriMeshTriangle &tx = x->triangles[triangleX];
    const TriMeshTriangle &ty = y->triangles[triangleY];
    const double *y0 = position(y, ty.vertices[0]), *y1 = position(y, ty.vertices[1]),
                 *y2 = position(y, ty.vertices[2]);
    const double u[3] = {y1[0] - y0[0], y1[1] - y0[1], y1[2] - y0[2]};
    const double v[3] = {y2[0] - y0[0], y2[1] - y0[1], y2[2] - y0[2]};
    // The normal of y's plane is left unnormalised, because below only equality and ratios of its
    // dot products count.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    auto dotN = [&n](const double *p) { return n[0] * p[0] + n[1] * p[1] + n[2] * p[2]; };
    const double d = dotN(y0);

    CurvePoint *out[2] = {first, second};
    int found = 0;
    // A hit at a corner belongs to two sides of x; the side that reports it marks the other one
    // here, so that the point is not counted twice.
    bool skip[3] = {false, false, false};
    bool inPlane[3] = {false, false, false};
    for (int j = 0; j < 3; ++j) {
        if (skip[j])
            continue;
        const double *e0 = position(x, tx.vertices[j]), *e1 = position(x, tx.vertices[nextCorner(j)]);
        const double c0 = dotN(e0), c1 = dotN(e1);
        double t = 0.0;
        if (c0 != c1) {
            t = (d - c0) / (c1 - c0);
            // With c0 = -1, c1 = 3 and d = 0 the parameter is 0.25, a quarter along the side. The
            // negated range test also rejects a NaN parameter.
            if (!(t >= -PointTolerance && t <= SideRangeHigh))
                continue;
        } else if (c0 != d) {
            continue;
        } else {
            // Both ends lie exactly in y's plane, so no single crossing parameter exists; the
            // second part handles this side.
            inPlane[j] = true;
            continue;
        }
        double p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = e0[k] + t * (e1[k] - e0[k]);
        double w[3];
        barycentricCoordinates(y0, y1, y2, p, w);
        // A negative weight beyond the tolerance puts the point outside y's triangle: weights 0.7,
        // 0.4, -0.1 are dropped, while 0.5, 0.5, 0 pass and place the point on a side.
        const double low = std::min(w[0], std::min(w[1], w[2]));
        const double high = std::max(w[0], std::max(w[1], w[2]));
        if (low < -PointTolerance && high > PointTolerance)
            continue;
        if (found == 2)
            return -1;
        CurvePoint point = {triangleX, tx.edges[j], -1, triangleY, -1, -1};
        // A near-zero weight for corner k places the point on the side opposite it, from k1 to k2,
        // which is edge k1. If a second weight is near zero too, the point is the remaining
        // corner. Weights 0, 0.5, 0.5 give edge 1, and weights 0, 0, 1 give vertex 2.
        for (int k = 0; k < 3; ++k) {
            if (w[k] > PointTolerance)
                continue;
            const int k1 = nextCorner(k), k2 = nextCorner(k1);
            if (w[k1] < PointTolerance)
                point.vertexB = ty.vertices[k2];
            else if (w[k2] < PointTolerance)
                point.vertexB = ty.vertices[k1];
            else
                point.edgeB = ty.edges[k1];
            break;
        }
        if (t < SideEndLow) {
            // The start of side 1 or 2 is the end of the side before it. Had that side found the
            // corner, this one would have been skipped, so arriving here means the two sides
            // disagree.
            if (j != 0)
                return -1;
            point.edgeA = -1;
            point.vertexA = tx.vertices[0];
            // Side 2 ends at corner 0, which has just been reported.
            skip[2] = true;
        } else if (t > SideEndHigh) {
            point.edgeA = -1;
            point.vertexA = tx.vertices[nextCorner(j)];
            // The next side starts at the corner just reported. Side 2 needs no mark, since side 0
            // has already been handled.
            if (j < 2)
                skip[j + 1] = true;
        }
        *out[found++] = point;
    }

    // Sides lying in y's plane: only a side passing cleanly through two sides of y is a
    // crossing; anything touching an end point is a degenerate contact.
    int touches = 0;
    CurvePoint touching[2];
    for (int j = 0; j < 3; ++j) {
        if (!inPlane[j])
            continue;
        const double *e0 = position(x, tx.vertices[j]), *e1 = position(x, tx.vertices[nextCorner(j)]);
        const double lengthJ = distanceSq(e0, e1);
        for (int k = 0; k < 3; ++k) {
            const double *f0 = position(y, ty.vertices[k]), *f1 = position(y, ty.vertices[nextCorner(k)]);
            // The distances are squared, hence the factor twice: two sides meet when their gap is
            // at most a millionth of the shorter one.
            const double limit = std::min(lengthJ, distanceSq(f0, f1)) * 1e-6 * 1e-6;
            int codeJ = 0, codeK = 0;
            if (segmentSegmentDistanceSq(e0, e1, f0, f1, &codeJ, &codeK) > limit)
                continue;
            if (codeJ != SegmentInterior || codeK != SegmentInterior)
                return -1;
            if (touches == 2)
                return -1;
            // Both triangles stay -1, so this crossing is named by its two edges alone.
            touching[touches++] = {-1, tx.edges[j], -1, -1, ty.edges[k], -1};
        }
    }
    if (touches > 0) {
        // A segment in the shared plane needs exactly two such crossings and no ordinary hit. One
        // crossing alone, or a mix of both kinds, is degenerate.
        if (touches != 2 || found != 0)
            return -1;
        *first = touching[0];
        *second = touching[1];
        return 2;
    }
    return found;
}

// Runs A's sides against B's triangle and, if that gives fewer than two points, B's sides against
// A's triangle. Two points in total are a segment; 0 or 1 means that the pair carries none, and -1
// reports a degenerate contact.
int intersectTrianglePair(const TriMesh *a, int triangleA, const TriMesh *b, int triangleB,
                          CurvePoint *first, CurvePoint *second)
{
    int n = intersectTriangleEdges(a, triangleA, b, triangleB, first, second);
    if (n < 0)
        return -1;
    if (n == 2)
        return 2;
    CurvePoint *slots[2] = {first, second};
    if (n == 1) {
        if (first->vertexA >= 0)
            return 1;
        // B's own sides find a point on a B edge again.
        if (first->edgeB >= 0)
            n = 0;
        // The A point stays in first and the next point goes to second. If n was reset because the
        // point lies on a B edge, the second pass is expected to find it again, and its results
        // may then overwrite both slots.
        slots[0] = second;
        slots[1] = first;
    }
    CurvePoint found[2];
    const int m = intersectTriangleEdges(b, triangleB, a, triangleA, &found[0], &found[1]);
    if (m == 0)
        return n;
    // For example, one point from A's sides and two from B's make three, which is no segment.
    if (m < 0 || n + m > 2)
        return -1;
    for (int i = 0; i < m; ++i) {
        // B was passed as x, so its indices sit in the A fields until this swap.
        swapTriples(&found[i]);
        *slots[i] = found[i];
    }
    return n + m;
}

// Intersects the edge's line with the triangle's plane without checking that the point lies within
// either, so the caller must already know that they meet.
bool edgePlanePoint(const TriMesh *x, int edge, const TriMesh *y, int triangle, double *out)
{
    if (!validEdge(x, edge) || !usableTriangle(y, triangle))
        return false;
    const TriMeshEdge &e = x->edges[edge];
    if (!validVertex(x, e.a) || !validVertex(x, e.b))
        return false;
    const int *v = y->triangles[triangle].vertices;
    const double *y0 = position(y, v[0]), *y1 = position(y, v[1]), *y2 = position(y, v[2]);
    const double u[3] = {y1[0] - y0[0], y1[1] - y0[1], y1[2] - y0[2]};
    const double w[3] = {y2[0] - y0[0], y2[1] - y0[1], y2[2] - y0[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double *e0 = position(x, e.a), *e1 = position(x, e.b);
    auto dotN = [&n](const double *p) { return n[0] * p[0] + n[1] * p[1] + n[2] * p[2]; };
    const double t = (dotN(y0) - dotN(e0)) / (dotN(e1) - dotN(e0));
    // An edge parallel to the plane divides by zero, giving an infinite or NaN parameter, and is
    // refused here so that the caller can fall back.
    if (!std::isfinite(t))
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = e0[k] + t * (e1[k] - e0[k]);
    return true;
}

// Computes the point from the mesh chosen by view (0 for A, 1 for B) whenever that mesh names a
// vertex or edge, and from the other mesh otherwise. A vertex is copied exactly, so the curve
// point coincides with it. Since each view starts from its own mesh, the two may differ by
// rounding for the same point.
void curvePointPosition(double *out, const CurvePoint *point, const TriMesh *a, const TriMesh *b, int view)
{
    const TriMesh *own = view == 0 ? a : b, *other = view == 0 ? b : a;
    const Triple mine = tripleOf(*point, view), theirs = tripleOf(*point, 1 - view);
    if (validVertex(own, mine.vertex)) {
        std::memcpy(out, position(own, mine.vertex), 3 * sizeof(double));
        return;
    }
    if (mine.edge >= 0) {
        if (edgePlanePoint(own, mine.edge, other, theirs.triangle, out))
            return;
        // The plane gives no answer when the edge is parallel to it. The two edges are then used,
        // and if their lines give none either, the edge's midpoint stands for the point.
        if (edgeEdgePoint(own, mine.edge, other, theirs.edge, out) || edgeMidpoint(own, mine.edge, out))
            return;
    }
    if (validVertex(other, theirs.vertex)) {
        std::memcpy(out, position(other, theirs.vertex), 3 * sizeof(double));
        return;
    }
    if (theirs.edge >= 0) {
        if (edgePlanePoint(other, theirs.edge, own, mine.triangle, out))
            return;
        if (edgeEdgePoint(other, theirs.edge, own, mine.edge, out) || edgeMidpoint(other, theirs.edge, out))
            return;
    }
    // The origin is the result when neither mesh names a usable vertex or edge.
    out[0] = out[1] = out[2] = 0.0;
}

bool buildMeshCurvePoints(MeshCurvePoints *out, const IntersectionCurve *curves, int curveCount,
                          TriMesh *a, TriMesh *b, int view)
{
    // Earlier contents are overwritten without being freed, so the record must own nothing on
    // entry.
    std::memset(out, 0, sizeof *out);
    out->mesh = view == 0 ? a : b;
    long long total = 0;
    for (int c = 0; c < curveCount; ++c)
        total += curves[c].pointCount;
    // The sum is kept in 64 bits so that this test sees a total that the int indices below could
    // not hold.
    if (total > 0x7fffffff)
        return false;
    // At least one element is requested, because calloc may return null for zero elements and that
    // would look like a failure.
    out->points = static_cast<MeshCurvePoint *>(std::calloc(size_t(total > 0 ? total : 1), sizeof(MeshCurvePoint)));
    out->spans = static_cast<CurveSpan *>(std::calloc(size_t(curveCount > 0 ? curveCount : 1), sizeof(CurveSpan)));
    if (!out->points || !out->spans) {
        freeMeshCurvePoints(out);
        out->mesh = view == 0 ? a : b;
        return false;
    }
    int index = 0;
    for (int c = 0; c < curveCount; ++c) {
        // The curves lie one after another in the point array: curves of 4 and 5 points start at 0
        // and 4.
        out->spans[c] = {index, curves[c].pointCount, -1};
        for (int i = 0; i < curves[c].pointCount; ++i, ++index) {
            const CurvePoint &p = curves[c].points[i];
            MeshCurvePoint &m = out->points[index];
            double at[3];
            curvePointPosition(at, &p, a, b, view);
            const Triple own = tripleOf(p, view);
            // The links between points start at -1, and so does the interior triangle of each
            // span; re-triangulation fills them in later.
            m = {at[0], at[1], at[2], own.triangle, own.edge, own.vertex, -1, -1, 0};
        }
    }
    out->pointCount = index;
    out->curveCount = curveCount;
    return true;
}

// The pointers are cleared, so a second call does nothing; the mesh pointer is kept because the
// record does not own the mesh.
void freeMeshCurvePoints(MeshCurvePoints *record)
{
    std::free(record->points);
    std::free(record->spans);
    record->points = nullptr;
    record->spans = nullptr;
    record->pointCount = 0;
    record->curveCount = 0;
}

// Returns a list that the caller releases with freeIntersectionCurves. Null means either no
// crossing or an abandoned scan, and only error tells them apart. A list can also come back with
// error set, when some curve was dropped and the scan went on. Only A needs an octree, since B's
// triangles are taken in index order.
IntersectionCurve *traceIntersectionCurves(TriMesh *a, TriMesh *b, int *count, int options, int *error)
{
    *count = 0;
    *error = CurveErrorNone;
    if (!a || !b || !a->triangleOctree) {
        printMessage("ERROR: intersection curves need two meshes and the cut mesh's triangle octree\n");
        *error = CurveErrorMemory;
        return nullptr;
    }
    Tracer tracer;
    tracer.a = a;
    tracer.b = b;
    if (!tracer.pairs.init(b->triangleCount)) {
        *error = CurveErrorMemory;
        return nullptr;
    }
    IntersectionCurve *list = nullptr;
    int listCount = 0;
    // Frees the curves collected so far, so that an abandoned scan never returns a partial list.
    auto abandon = [&](int code) {
        *error = code;
        freeIntersectionCurves(list, listCount);
        *count = 0;
        return nullptr;
    };
    OutOfTreeBoxes outside;
    if (!outside.init(a))
        return abandon(CurveErrorMemory);
    OctreeTraversalFrame frames[OctreeMaxFrames];
    for (int tb = 0; tb < b->triangleCount; ++tb) {
        if (!usableTriangle(b, tb))
            continue;
        double boxB[6];
        meshTriangleBounds(b, tb, boxB);
        // One A triangle against tb: CurveErrorNone to go on, else the code that abandons.
        auto examine = [&](int ta, const double *boxA) {
            // The cheap box test comes first. A pair already walked by a curve must not start that
            // curve again.
            if (boxesSeparated(boxA, boxB) || tracer.pairs.contains(ta, tb))
                return int(CurveErrorNone);
            CurvePoint p, q;
            const int n = intersectTrianglePair(a, ta, b, tb, &p, &q);
            // A degenerate pair met by the scan itself abandons everything, whatever the options;
            // one met during a trace is weighed further down.
            if (n < 0 || n > 2)
                return int(CurveErrorDegenerate);
            if (n != 2)
                return int(CurveErrorNone);
            const int result = tracer.trace(ta, tb, p, q);
            if (result == CurveErrorNone) {
                if (!appendCurve(&list, &listCount, tracer.points, tracer.count))
                    *error = CurveErrorMemory;
                return int(CurveErrorNone);
            }
            *error = result;
            // Without its pairs recorded the scan would find the same start again.
            if (tracer.pairMemoryFailed)
                return int(CurveErrorMemory);
            // A trace that ran out of memory or met a degenerate step loses only its own curve.
            // One that got stuck or reached an open edge ends the scan unless CurveTraceKeepGoing
            // is set.
            const bool goOn = (options & CurveTraceKeepGoing) || result == CurveErrorMemory ||
                              result == CurveErrorDegenerate;
            return goOn ? int(CurveErrorNone) : result;
        };
        int top = beginOctreeTraversal(a->triangleOctree, frames), leaf;
        // The walk goes on after a curve: the pairs it walked are in the lists now, and every
        // pair examined before it gave no segment and would give none again.
        while ((leaf = nextOctreeLeafInBox(frames, top, boxB)) >= 0) {
            if (frames[leaf].slot == &a->triangleOctree->outOfTree) {
                // Every walk returns the out-of-tree list; its boxes are kept in chunks.
                for (int c = 0; c < outside.chunkCount; ++c) {
                    if (boxesSeparated(outside.chunkBoxes + 6 * c, boxB))
                        continue;
                    // The last chunk may be only partly filled.
                    const int last = std::min(outside.count, (c + 1) * OutOfTreeBoxes::Chunk);
                    for (int i = c * OutOfTreeBoxes::Chunk; i < last; ++i) {
                        const int code = examine(outside.items[i], outside.boxes + 6 * i);
                        if (code != CurveErrorNone)
                            return abandon(code);
                    }
                }
                top = leaf - 1;
                continue;
            }
            const OctreeLeafList *items = octreeFrameList(&frames[leaf]);
            for (int i = 0; items && i < items->count; ++i) {
                const int ta = items->items[i];
                // A leaf may list a deleted triangle, whose bounds must not be computed.
                if (!usableTriangle(a, ta))
                    continue;
                double boxA[6];
                meshTriangleBounds(a, ta, boxA);
                const int code = examine(ta, boxA);
                if (code != CurveErrorNone)
                    return abandon(code);
            }
            top = leaf - 1;
        }
        // A walk cut short could miss crossings: fail the cut rather than return part of it.
        if (leaf == OctreeWalkOverflow)
            return abandon(CurveErrorMemory);
    }
    *count = listCount;
    if (listCount == 0) {
        std::free(list);
        return nullptr;
    }
    return list;
}

// Returns 1 when the curves and both meshes' point records are ready. On 0 the state's error tells
// whether something failed or the meshes simply do not cross. The state must be initialised, since
// the curves it already holds are freed first.
int findCutCurves(MeshCutState *state)
{
    freeIntersectionCurves(state->curves, state->curveCount);
    state->curves = traceIntersectionCurves(state->meshA, state->meshB, &state->curveCount, state->options,
                                            &state->error);
    if (!state->curves)
        return 0;
    TriMesh *a = state->meshA, *b = state->meshB;
    if ((state->options & CurveTraceNearestOnly) && state->curveCount > 1) {
        int nearest = 0;
        double best = 0.0;
        // Distance is measured to the curve points, not to the segments between them, with
        // coordinates taken from A. The very first point sets the starting best.
        for (int c = 0; c < state->curveCount; ++c)
            for (int i = 0; i < state->curves[c].pointCount; ++i) {
                double at[3];
                curvePointPosition(at, &state->curves[c].points[i], a, b, 0);
                const double d2 = distanceSq(at, state->point);
                if ((c == 0 && i == 0) || d2 < best) {
                    best = d2;
                    nearest = c;
                }
            }
        // The chosen curve moves to slot 0 and the curve from slot 0 takes its place, so the loop
        // below frees every curve but the chosen one. The array keeps its size and only the count
        // shrinks.
        std::swap(state->curves[0], state->curves[nearest]);
        for (int c = 1; c < state->curveCount; ++c)
            std::free(state->curves[c].points);
        state->curveCount = 1;
    }
    if (!buildMeshCurvePoints(&state->curvePointsA, state->curves, state->curveCount, a, b, 0) ||
        !buildMeshCurvePoints(&state->curvePointsB, state->curves, state->curveCount, a, b, 1)) {
        state->error = CurveErrorMemory;
        return 0;
    }
    return 1;
}

// The normal is the cross product, left unnormalised, so d is scaled by its length too. Points on
// one line give a zero normal, which defines no plane.
void planeFromPoints(const double *a, const double *b, const double *c, CurvePlane *plane)
{
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    plane->n[0] = u[1] * v[2] - u[2] * v[1];
    plane->n[1] = u[2] * v[0] - u[0] * v[2];
    plane->n[2] = u[0] * v[1] - u[1] * v[0];
    plane->d = plane->n[0] * a[0] + plane->n[1] * a[1] + plane->n[2] * a[2];
}

// Returns 1 when the line through p and q meets the plane, 2 when it lies in it and 0 when it runs
// parallel beside it. Only the first case writes t, and that may fall outside 0 to 1. With np = 2,
// nq = 6 and d = 3 it is 0.25.
int classifySegmentPlane(const CurvePlane *plane, const double *p, const double *q, double *t)
{
    const double np = plane->n[0] * p[0] + plane->n[1] * p[1] + plane->n[2] * p[2];
    const double nq = plane->n[0] * q[0] + plane->n[1] * q[1] + plane->n[2] * q[2];
    if (np != nq) {
        *t = (plane->d - np) / (nq - np);
        return 1;
    }
    return np == plane->d ? 2 : 0;
}

// Narrows the line test to the segment itself, widened at both ends by a tolerance that is a
// fraction of its length. A result of 0 therefore means parallel or out of range; t is written in
// the latter case and left alone in the former.
int classifySegmentPlaneWithin(const CurvePlane *plane, const double *p, const double *q, double *t,
                               double tolerance)
{
    double s = 0.0;
    const int kind = classifySegmentPlane(plane, p, q, &s);
    if (kind != 1)
        return kind;
    *t = s;
    return s >= -tolerance && s <= 1.0 + tolerance ? 1 : 0;
}
