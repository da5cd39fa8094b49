// Splitting a closed mesh A by a closed cutting mesh B into an inner and an outer closed part.
// Both meshes are re-triangulated along their intersection curves and split into regions
// bounded by the curves; every region of A is given its side of B, the regions of B lying inside
// A become the caps, and each part is assembled from its regions of A and the caps, the caps
// turned to close it, with the seam vertices shared and short seam edges collapsed.

#include "mesh/MeshCut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double edgeLength(const TriMesh *m, const TriMeshEdge &e)
{
    const double *a = m->vertices[e.a].position, *b = m->vertices[e.b].position;
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

double vertexDistance(const TriMesh *m, int a, int b)
{
    const double *p = m->vertices[a].position, *q = m->vertices[b].position;
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// Gives 0.0 for a mesh without edges instead of dividing by zero. extractCutPart takes its
// collapse threshold from this value.
double meanEdgeLength(const TriMesh *m)
{
    double sum = 0.0;
    for (int e = 0; e < m->edgeCount; ++e)
        sum += edgeLength(m, m->edges[e]);
    return m->edgeCount > 0 ? sum / m->edgeCount : 0.0;
}

// Side of a point against the plane of triangle t of m: true on the negative side.
bool behindTriangle(const TriMesh *m, int t, const double *p)
{
    CurvePlane plane;
    const int *v = m->triangles[t].vertices;
    planeFromPoints(m->vertices[v[0]].position, m->vertices[v[1]].position, m->vertices[v[2]].position, &plane);
    // A point lies on the plane when n·p equals d. The comparison is strict, so a point exactly on
    // the plane counts as not behind.
    return plane.n[0] * p[0] + plane.n[1] * p[1] + plane.n[2] * p[2] - plane.d < 0.0;
}

// Tells whether the triangle walks the edge starting at the given vertex. The first triangle of an
// edge runs from a to b and the second from b to a, so two triangles on the same directed pair of
// points can be compared for winding.
bool runsFrom(const TriMeshEdge &e, int triangle, int vertex)
{
    return triangle == e.triangles[0] ? e.a == vertex : e.b == vertex;
}

// Walks the region graph whose links are the curves, alternating between two roles. A start region
// is marked but not appended, while its unmarked neighbours are marked and appended. Each unmarked
// region beyond those becomes a new start. In a chain 0-1-2-3 started at 0, the output is 1 and 3:
// the regions an odd number of curves away.
void collectFrom(const int *pairs, int curveCount, std::vector<bool> &bits, int start, std::vector<int> &out)
{
    bits[size_t(start)] = true;
    // Only the entries appended by this call are walked below. Entries from outer calls lie before
    // this index and are handled by those calls.
    const size_t first = out.size();
    for (int k = 0; k < curveCount; ++k)
        for (int side = 0; side < 2; ++side)
            if (pairs[2 * k + side] == start) {
                const int other = pairs[2 * k + 1 - side];
                // A pair holds -1 where the curve edge has no triangle on that side, so the sign
                // is tested before the value is used as an index.
                if (other >= 0 && !bits[size_t(other)]) {
                    bits[size_t(other)] = true;
                    out.push_back(other);
                }
            }
    // The bound is fixed before the recursion appends more entries behind it. The region is copied
    // out by value because a nested call may reallocate the vector.
    for (size_t i = out.size(); i > first; --i) {
        const int region = out[i - 1];
        for (int k = 0; k < curveCount; ++k)
            for (int side = 0; side < 2; ++side)
                if (pairs[2 * k + side] == region) {
                    const int other = pairs[2 * k + 1 - side];
                    if (other >= 0 && !bits[size_t(other)])
                        collectFrom(pairs, curveCount, bits, other, out);
                }
    }
}

// One curve point in a circular list. The links are indices into the ring array, not mesh
// vertices, while vertex is the index in the part being built. The tree node is embedded, so the
// array must not be resized while nodes are in the tree.
struct RingEntry {
    int vertex;
    int previous, next;
    OrderedTreeNode node;
    // Must match the node's real presence in the tree, since it decides whether the node has to be
    // removed before its key is changed.
    int inTree;
};

} // namespace

// Flood fill over triangle neighbours that stops at edges flagged as cut. Labels run from 0 to the
// returned count minus one, and deleted triangles keep -1. The scratch array is the queue and
// needs room for one entry per triangle.
int labelMeshRegions(const TriMesh *mesh, int *labels, int *scratch)
{
    const int n = mesh->triangleCount;
    for (int t = 0; t < n; ++t)
        labels[t] = -1;
    int regions = 0;
    for (int t = 0; t < n; ++t) {
        if (labels[t] >= 0 || (mesh->triangles[t].flags & MeshDeleted))
            continue;
        int head = 0, tail = 0;
        scratch[tail++] = t;
        // A triangle is labelled when it is queued, not when it is taken out, so it enters the
        // queue once and scratch cannot overflow.
        labels[t] = regions;
        while (head < tail) {
            const TriMeshTriangle &tri = mesh->triangles[scratch[head++]];
            for (int s = 0; s < 3; ++s) {
                const int u = tri.neighbours[s], e = tri.edges[s];
                if (u < 0 || u >= n || labels[u] >= 0 || (mesh->triangles[u].flags & MeshDeleted))
                    continue;
                // Refusing to step over a cut edge is what makes the curves the region borders.
                // Two triangles side by side across a curve can still share a label if another
                // path joins them.
                if (e >= 0 && e < mesh->edgeCount && (mesh->edges[e].flags & MeshCutEdge))
                    continue;
                labels[u] = regions;
                scratch[tail++] = u;
            }
        }
        ++regions;
    }
    return regions;
}

// Stores two labels per curve: first the region whose triangle runs along the curve's direction,
// then the one running against it. Only the curve's first segment is looked at, which relies on
// the same regions lying along its whole length.
int regionPairsAlongCurves(const TriMesh *mesh, const int *labels, const MeshCurvePoints *record,
                           const int *vertexMap, int *pairs)
{
    for (int c = 0; c < record->curveCount; ++c) {
        const CurveSpan &span = record->spans[c];
        // A curve of a single point uses that point twice, which keeps the index inside its own
        // span.
        const int first = vertexMap[span.first], second = vertexMap[span.first + (span.count > 1 ? 1 : 0)];
        const int e = findMeshEdgeByRing(mesh, first, second);
        if (e < 0)
            return 0;
        const TriMeshEdge &edge = mesh->edges[e];
        const int l0 = edge.triangles[0] >= 0 ? labels[edge.triangles[0]] : -1;
        const int l1 = edge.triangles[1] >= 0 ? labels[edge.triangles[1]] : -1;
        // The first triangle of the edge runs from a to b. If the curve starts at edge.a, that
        // triangle's label comes first; if the edge is stored the other way round, the labels are
        // swapped.
        pairs[2 * c] = edge.a == first ? l0 : l1;
        pairs[2 * c + 1] = edge.a == first ? l1 : l0;
    }
    return 1;
}

// Fills the maps from curve point index to vertex of each cut mesh. Both maps are sized by A's
// point count, so the two records must hold the same points in the same order; extractCutPart
// pairs them by index. On failure whatever was made stays in the state, and the caller releases it
// through freeMeshCutState.
int retriangulateBothMeshes(MeshCutState *state)
{
    const int count = state->curvePointsA.pointCount;
    state->vertexMapA = static_cast<int *>(std::malloc(sizeof(int) * size_t(count + 1)));
    state->vertexMapB = static_cast<int *>(std::malloc(sizeof(int) * size_t(count + 1)));
    if (!state->vertexMapA || !state->vertexMapB)
        return 0;
    state->cutA = retriangulateAlongCurves(&state->curvePointsA, state->vertexMapA, nullptr);
    if (!state->cutA)
        return 0;
    state->cutB = retriangulateAlongCurves(&state->curvePointsB, state->vertexMapB, nullptr);
    return state->cutB ? 1 : 0;
}

// Needs both cut meshes from retriangulateBothMeshes. Results are kept in the state even when 0 is
// returned, and only the scratch queue is released here.
int computeCutRegions(MeshCutState *state)
{
    const TriMesh *a = state->cutA, *b = state->cutB;
    // One queue serves both labelling runs, so it is sized for the larger mesh.
    const int most = a->triangleCount > b->triangleCount ? a->triangleCount : b->triangleCount;
    int *scratch = static_cast<int *>(std::malloc(sizeof(int) * size_t(most + 1)));
    state->regionLabelsA = static_cast<int *>(std::malloc(sizeof(int) * size_t(a->triangleCount + 1)));
    state->regionLabelsB = static_cast<int *>(std::malloc(sizeof(int) * size_t(b->triangleCount + 1)));
    state->regionPairsA = static_cast<int *>(std::malloc(sizeof(int) * size_t(2 * state->curveCount + 2)));
    state->regionPairsB = static_cast<int *>(std::malloc(sizeof(int) * size_t(2 * state->curveCount + 2)));
    if (!scratch || !state->regionLabelsA || !state->regionLabelsB || !state->regionPairsA || !state->regionPairsB) {
        std::free(scratch);
        return 0;
    }
    state->regionCountA = labelMeshRegions(a, state->regionLabelsA, scratch);
    state->regionCountB = labelMeshRegions(b, state->regionLabelsB, scratch);
    std::free(scratch);
    return regionPairsAlongCurves(a, state->regionLabelsA, &state->curvePointsA, state->vertexMapA,
                                  state->regionPairsA) &&
           regionPairsAlongCurves(b, state->regionLabelsB, &state->curvePointsB, state->vertexMapB,
                                  state->regionPairsB);
}

// Gives each region of A a bit mask: 1 for the negative side of B's planes, 2 for the other.
// splitMeshByMesh sends bit 1 to the inner part and bit 2 to the outer one. The caller frees the
// array; null means the allocation failed.
int *classifyCutRegions(const TriMesh *a, const TriMesh *b, const TriMesh *cutA, const IntersectionCurve *curves,
                        int curveCount, const int *labels, int regionCount)
{
    int *flags = static_cast<int *>(std::calloc(size_t(regionCount + 1), sizeof(int)));
    if (!flags)
        return nullptr;
    // Takes vertex numbers of the uncut A and looks them up in cutA, so re-triangulation must
    // leave the original vertices under their old indices.
    auto regionOfVertex = [&](int v) {
        const int t = cutA->vertices[v].triangle;
        return t >= 0 && t < cutA->triangleCount ? labels[t] : -1;
    };
    for (int c = 0; c < curveCount; ++c)
        for (int i = 0; i < curves[c].pointCount; ++i) {
            const CurvePoint &p = curves[c].points[i];
            // Only a point where an edge of A passes through the interior of a triangle of B is
            // used. There the edge ends can be compared with a single plane; on an edge or vertex
            // of B several planes would meet.
            if (p.edgeA < 0 || p.edgeB >= 0 || p.vertexB >= 0 || p.triangleB < 0)
                continue;
            CurvePlane plane;
            const int *bv = b->triangles[p.triangleB].vertices;
            planeFromPoints(b->vertices[bv[0]].position, b->vertices[bv[1]].position, b->vertices[bv[2]].position,
                            &plane);
            const TriMeshEdge &e = a->edges[p.edgeA];
            auto side = [&](int v) {
                const double *q = a->vertices[v].position;
                return plane.n[0] * q[0] + plane.n[1] * q[1] + plane.n[2] * q[2] - plane.d;
            };
            const double s0 = side(e.a), s1 = side(e.b);
            // The end farther from the plane has the more reliable sign, as a value near zero may
            // be rounding. The other end is given the opposite side without testing its own sign.
            const bool firstDecides = std::fabs(s0) >= std::fabs(s1);
            const int decider = firstDecides ? e.a : e.b, other = firstDecides ? e.b : e.a;
            // With s0 = -2.0 and s1 = 0.5, end a decides: its region gets flag 1 and the region of
            // end b gets 3 - 1 = 2.
            const int flag = (firstDecides ? s0 : s1) < 0.0 ? 1 : 2;
            const int r0 = regionOfVertex(decider), r1 = regionOfVertex(other);
            if (r0 >= 0)
                flags[r0] |= flag;
            if (r1 >= 0)
                flags[r1] |= 3 - flag;
            // The first usable point settles the curve; the rest of its points are not examined.
            break;
        }
    // Regions no curve decides (a shell of A away from B): their first triangle's first corner
    // against the plane of B's first triangle.
    for (int t = 0; t < cutA->triangleCount; ++t) {
        const int r = labels[t];
        // The flag set below also ends the search for that region, so only its first triangle in
        // index order is tested.
        if (r < 0 || flags[r])
            continue;
        const double *q = cutA->vertices[cutA->triangles[t].vertices[0]].position;
        flags[r] = behindTriangle(b, 0, q) ? 1 : 2;
    }
    return flags;
}

// Wraps collectFrom with a packed visited set, one bit per region: region 37 is bit 5 of word 1.
// Regions already set on entry are not collected again, and new ones are written back. The start
// region is marked but not returned, and the output array needs room for at most regionCount
// entries.
int collectCapRegions(const int *pairs, int curveCount, int regionCount, uint32_t *visited, int start, int *regions)
{
    std::vector<bool> bits(size_t(regionCount), false);
    for (int r = 0; r < regionCount; ++r)
        bits[size_t(r)] = (visited[r >> 5] >> (r & 31)) & 1u;
    std::vector<int> out;
    collectFrom(pairs, curveCount, bits, start, out);
    for (int r = 0; r < regionCount; ++r)
        if (bits[size_t(r)])
            visited[r >> 5] |= 1u << (r & 31);
    std::memcpy(regions, out.data(), sizeof(int) * out.size());
    return int(out.size());
}

// Shortens the seam of a part by collapsing its edges in order of length, and returns the number
// of collapses. Each curve is kept as a linked ring beside the mesh, because the mesh alone does
// not record which vertices follow each other on the seam. The part's edges must already be built.
int collapseShortCurveEdges(TriMesh *part, const MeshCurvePoints *record, const int *vertexMap,
                            const int *partVertexOfCut, double threshold)
{
    std::vector<RingEntry> ring(size_t(record->pointCount));
    std::vector<int> ringOf(size_t(record->pointCount), -1), ringSize(size_t(record->curveCount), 0);
    OrderedTreeNode *root = nullptr;
    for (int c = 0; c < record->curveCount; ++c) {
        const CurveSpan &span = record->spans[c];
        bool present = span.count > 0;
        // A curve joins in only if every one of its points became a vertex of this part; a partly
        // present curve would leave a broken ring.
        for (int i = 0; i < span.count && present; ++i)
            present = partVertexOfCut[vertexMap[span.first + i]] >= 0;
        if (!present)
            continue;
        for (int i = 0; i < span.count; ++i) {
            RingEntry &entry = ring[size_t(span.first + i)];
            entry.vertex = partVertexOfCut[vertexMap[span.first + i]];
            // Indices wrap within the curve's own span. For first = 10 and count = 4, entry 10 has
            // previous 13 and next 11, and entry 13 has next 10.
            entry.previous = span.first + (i + span.count - 1) % span.count;
            entry.next = span.first + (i + 1) % span.count;
            ringOf[size_t(span.first + i)] = c;
        }
        ringSize[size_t(c)] = span.count;
    }
    auto enter = [&](int i) {
        RingEntry &entry = ring[size_t(i)];
        // The key is the length of the seam edge from this entry to the next, so each entry stands
        // for the edge that leaves it.
        entry.node.key = vertexDistance(part, entry.vertex, ring[size_t(entry.next)].vertex);
        entry.node.payload = &entry;
        insertOrderedNode(&root, &entry.node);
        entry.inTree = 1;
    };
    for (int i = 0; i < record->pointCount; ++i)
        if (ringOf[size_t(i)] >= 0)
            enter(i);
    auto opposites = [&](int e, int v) {
        return part->edges[e].opposite[0] == v || part->edges[e].opposite[1] == v;
    };
    int collapses = 0;
    while (root) {
        OrderedTreeNode *node = firstOrderedNode(root);
        removeOrderedNode(&root, node);
        RingEntry *entry = static_cast<RingEntry *>(node->payload);
        entry->inTree = 0;
        const int e = int(entry - ring.data());
        RingEntry &previous = ring[size_t(entry->previous)], &next = ring[size_t(entry->next)];
        const RingEntry &afterNext = ring[size_t(next.next)];
        // A ring of three edges is the smallest closed loop and is left alone.
        if (ringSize[size_t(ringOf[size_t(e)])] <= 3)
            continue;
        const int edge = findMeshEdgeByRing(part, entry->vertex, next.vertex);
        const int before = findMeshEdgeByRing(part, previous.vertex, entry->vertex);
        const int after = findMeshEdgeByRing(part, next.vertex, afterNext.vertex);
        if (edge < 0 || before < 0 || after < 0)
            continue;
        // An edge longer than the threshold may still go if both vertices opposite it are also
        // opposite the seam edges before and after it. The triangles on each side then fan around
        // one common vertex, and the seam point between them adds nothing to the connections.
        if (node->key > threshold) {
            bool fan = true;
            for (int k = 0; k < 2; ++k) {
                const int o = part->edges[edge].opposite[k];
                fan = fan && o >= 0 && opposites(before, o) && opposites(after, o);
            }
            if (!fan)
                continue;
        }
        if (!collapseMeshEdge(part, edge, entry->vertex, 1))
            continue;
        ++collapses;
        --ringSize[size_t(ringOf[size_t(e)])];
        const int p = entry->previous, n = entry->next;
        // The collapsed entry leaves the ring and its successor takes over the surviving vertex.
        // Links and vertex must be updated before enter is called, since the new keys are measured
        // from them.
        previous.next = n;
        next.previous = p;
        next.vertex = entry->vertex;
        // Two lengths changed: the edge leaving the previous entry and the one leaving the next. A
        // node still in the tree is taken out before its key is rewritten, or the order would
        // break. Entries passed over earlier are entered again and get another try. The loop ends
        // because entries return only after a collapse, which shrinks a ring.
        for (int i : {p, n}) {
            if (ring[size_t(i)].inTree)
                removeOrderedNode(&root, &ring[size_t(i)].node);
            enter(i);
        }
    }
    return collapses;
}

// Builds one closed part from the listed regions of A and B. Triangles of A go in first, then the
// winding of each cap is settled, then the caps go in on A's seam vertices. The returned mesh
// belongs to the caller; on failure the unfinished part is freed and null returned.
TriMesh *extractCutPart(MeshCutState *state, const int *regionsA, int countA, const int *regionsB, int countB)
{
    const TriMesh *a = state->cutA, *b = state->cutB;
    // Maps a region label to its place in the given list, or -1 when the region is not taken. The
    // place in B's list also indexes the turn flags.
    std::vector<int> positionA(size_t(state->regionCountA), -1), positionB(size_t(state->regionCountB), -1);
    for (int i = 0; i < countA; ++i)
        positionA[size_t(regionsA[i])] = i;
    for (int i = 0; i < countB; ++i)
        positionB[size_t(regionsB[i])] = i;
    // Room for the triangles taken and at most three new vertices each.
    long long taken = 0;
    for (int t = 0; t < a->triangleCount; ++t)
        taken += positionA[size_t(state->regionLabelsA[t])] >= 0 ? 1 : 0;
    for (int t = 0; t < b->triangleCount; ++t)
        taken += positionB[size_t(state->regionLabelsB[t])] >= 0 ? 1 : 0;
    const long long vertexRoom = std::min<long long>(3 * taken, (long long)a->vertexCount + b->vertexCount);
    TriMesh *part = createMeshUnlinked(nullptr, 0, 0, nullptr, 0, 0);
    if (!part)
        return nullptr;
    if (!reserveMeshVertices(part, int(vertexRoom)) || !reserveMeshTriangles(part, int(taken))) {
        freeMesh(part);
        return nullptr;
    }
    std::vector<int> vertexOfA(size_t(a->vertexCount), -1), vertexOfB(size_t(b->vertexCount), -1);
    std::vector<int> triangleOfA(size_t(a->triangleCount), -1), triangleOfB(size_t(b->triangleCount), -1);
    bool ok = true;
    // Copies a vertex on first use and hands out the same index afterwards, so triangles that
    // shared a vertex in the cut mesh share it in the part. A failed addition clears ok, which
    // stops the loops.
    auto vertexFor = [&](const TriMesh *m, std::vector<int> &map, int v) {
        if (map[size_t(v)] < 0) {
            const double *p = m->vertices[v].position;
            map[size_t(v)] = addMeshVertex(part, p[0], p[1], p[2]);
            ok = ok && map[size_t(v)] >= 0;
        }
        return map[size_t(v)];
    };
    for (int t = 0; t < a->triangleCount && ok; ++t) {
        if (positionA[size_t(state->regionLabelsA[t])] < 0)
            continue;
        const int *v = a->triangles[t].vertices;
        const int v0 = vertexFor(a, vertexOfA, v[0]), v1 = vertexFor(a, vertexOfA, v[1]),
                  v2 = vertexFor(a, vertexOfA, v[2]);
        triangleOfA[size_t(t)] = ok ? addMeshTriangle(part, v0, v1, v2) : -1;
        ok = ok && triangleOfA[size_t(t)] >= 0;
    }
    if (!ok) {
        freeMesh(part);
        return nullptr;
    }
    // Neighbours are translated in a second pass because a neighbour may have a higher index and
    // no number yet in the first. A side facing a triangle that was not taken becomes -1 and is
    // left open for linking.
    for (int t = 0; t < a->triangleCount; ++t)
        if (triangleOfA[size_t(t)] >= 0)
            for (int s = 0; s < 3; ++s) {
                const int u = a->triangles[t].neighbours[s];
                part->triangles[triangleOfA[size_t(t)]].neighbours[s] = u >= 0 ? triangleOfA[size_t(u)] : -1;
            }
    // Which caps turn: a cap triangle must run along the seam against the A triangle beside it.
    std::vector<int> turn(size_t(countB > 0 ? countB : 1), 0);
    const int pointCount = state->curvePointsA.pointCount;
    for (int i = 0; i < pointCount; ++i) {
        // Each point is paired with the one before it in the whole record. Where a new curve
        // starts, that pair reaches back into the previous curve; if no edge joins the two, it is
        // skipped below.
        const int h = (i + pointCount - 1) % pointCount;
        const int ea = findMeshEdgeByRing(a, state->vertexMapA[h], state->vertexMapA[i]);
        const int eb = findMeshEdgeByRing(b, state->vertexMapB[h], state->vertexMapB[i]);
        if (ea < 0 || eb < 0)
            continue;
        const TriMeshEdge &edgeA = a->edges[ea], &edgeB = b->edges[eb];
        const int ta = edgeA.triangles[0] >= 0 && positionA[size_t(state->regionLabelsA[edgeA.triangles[0]])] >= 0
                           ? edgeA.triangles[0]
                           : edgeA.triangles[1];
        const int tb = edgeB.triangles[0] >= 0 && positionB[size_t(state->regionLabelsB[edgeB.triangles[0]])] >= 0
                           ? edgeB.triangles[0]
                           : edgeB.triangles[1];
        if (ta < 0 || tb < 0 || positionB[size_t(state->regionLabelsB[tb])] < 0)
            continue;
        // Neighbouring triangles with matching winding cross their shared edge in opposite
        // directions. If both run from point h to point i, the cap has to be turned. The last
        // segment tested for a cap sets its flag.
        const bool same = runsFrom(edgeA, ta, state->vertexMapA[h]) == runsFrom(edgeB, tb, state->vertexMapB[h]);
        turn[size_t(positionB[size_t(state->regionLabelsB[tb])])] = same ? 1 : 0;
    }
    // The seam: a cap shares the vertices of the curve points with the A triangles.
    for (int i = 0; i < pointCount; ++i)
        vertexOfB[size_t(state->vertexMapB[i])] = vertexOfA[size_t(state->vertexMapA[i])];
    for (int t = 0; t < b->triangleCount && ok; ++t) {
        const int position = positionB[size_t(state->regionLabelsB[t])];
        if (position < 0)
            continue;
        const int *v = b->triangles[t].vertices;
        int w[3] = {vertexFor(b, vertexOfB, v[0]), vertexFor(b, vertexOfB, v[1]), vertexFor(b, vertexOfB, v[2])};
        // Swapping two corners reverses the winding of the triangle.
        if (turn[size_t(position)])
            std::swap(w[0], w[1]);
        triangleOfB[size_t(t)] = ok ? addMeshTriangle(part, w[0], w[1], w[2]) : -1;
        ok = ok && triangleOfB[size_t(t)] >= 0;
    }
    if (!ok) {
        freeMesh(part);
        return nullptr;
    }
    for (int t = 0; t < b->triangleCount; ++t) {
        const int n = triangleOfB[size_t(t)];
        if (n < 0)
            continue;
        for (int s = 0; s < 3; ++s) {
            const int u = b->triangles[t].neighbours[s];
            part->triangles[n].neighbours[s] = u >= 0 ? triangleOfB[size_t(u)] : -1;
        }
        // Side s runs from corner s to the next one. Turning corners (0, 1, 2) into (1, 0, 2)
        // leaves side 0 on the same edge but exchanges sides 1 and 2, so their neighbours are
        // exchanged too.
        if (turn[size_t(positionB[size_t(state->regionLabelsB[t])])])
            std::swap(part->triangles[n].neighbours[1], part->triangles[n].neighbours[2]);
    }
    if (!linkMeshTrianglesFlags(part, 0x10)) {
        printMessage("ERROR: a part of the cut mesh does not close\n");
        freeMesh(part);
        return nullptr;
    }
    // In a closed triangle mesh each edge is shared by two triangles, giving 3/2 edges per
    // triangle: 20 triangles need 30, and 33 are reserved.
    if (!reserveMeshEdges(part, part->triangleCount * 3 / 2 + 3) || !buildMeshEdges(part)) {
        freeMesh(part);
        return nullptr;
    }
    const double meanA = meanEdgeLength(a), meanB = meanEdgeLength(b);
    // The threshold is 0.3 of the smaller mean edge length, so means of 2.0 and 1.0 give 0.3. This
    // comes before compaction because vertexOfA holds the part's uncompacted vertex numbers.
    collapseShortCurveEdges(part, &state->curvePointsA, state->vertexMapA, vertexOfA.data(),
                            0.3 * (meanA < meanB ? meanA : meanB));
    compactMeshTriangles(part);
    if (!compactMeshVertices(part)) {
        freeMesh(part);
        return nullptr;
    }
    compactMeshEdges(part);
    return part;
}

// Returns true with both parts set on success. If no curve is found and no error was recorded, it
// also returns true but leaves *inner and *outer untouched, so a caller should set them to null
// beforehand to tell the cases apart. On false they are not written either.
bool splitMeshByMesh(TriMesh *a, TriMesh *b, TriMesh **inner, TriMesh **outer, const double *point)
{
    if (!a || !b || !a->triangleOctree) {
        printMessage("ERROR: splitting a mesh needs two meshes and the cut mesh's triangle octree\n");
        return false;
    }
    MeshCutState state;
    initMeshCutState(a, b, &state);
    state.options = CurveTraceKeepGoing;
    if (point) {
        std::memcpy(state.point, point, sizeof state.point);
        // Passing a point limits the tracing to the nearest curve instead of taking them all.
        state.options = CurveTraceKeepGoing | CurveTraceNearestOnly;
    }
    if (!findCutCurves(&state)) {
        const bool apart = state.error == CurveErrorNone;
        freeMeshCutState(&state);
        return apart;
    }
    if (!retriangulateBothMeshes(&state) || !computeCutRegions(&state)) {
        freeMeshCutState(&state);
        return false;
    }
    int *flags = classifyCutRegions(a, b, state.cutA, state.curves, state.curveCount, state.regionLabelsA,
                                    state.regionCountA);
    const TriMesh *cutB = state.cutB;
    if (!flags || cutB->vertexCount < 1 || cutB->vertices[0].triangle < 0 ||
        cutB->vertices[0].triangle >= cutB->triangleCount) {
        if (flags)
            printMessage("ERROR: the cutting mesh's first vertex belongs to no triangle\n");
        std::free(flags);
        freeMeshCutState(&state);
        return false;
    }
    std::vector<int> innerList, outerList;
    for (int r = 0; r < state.regionCountA; ++r) {
        // The bits are tested separately, so a region carrying both flags goes into both lists.
        if (flags[r] & 1)
            innerList.push_back(r);
        if (flags[r] & 2)
            outerList.push_back(r);
    }
    std::free(flags);
    std::vector<uint32_t> visited(size_t(state.regionCountB / 32 + 1), 0u);
    std::vector<int> caps(size_t(state.regionCountB + 1));
    // The walk starts at the region holding cutB's first vertex. That region is left out, and the
    // caps are the regions reached across an odd number of curves from it.
    const int capCount = collectCapRegions(state.regionPairsB, state.curveCount, state.regionCountB,
                                           visited.data(), state.regionLabelsB[cutB->vertices[0].triangle],
                                           caps.data());
    // Both parts use the same caps. Each call works out the turning for itself, since the A
    // triangles beside the seam lie on opposite sides of it in the two parts.
    TriMesh *parts[2] = {
        extractCutPart(&state, innerList.data(), int(innerList.size()), caps.data(), capCount),
        extractCutPart(&state, outerList.data(), int(outerList.size()), caps.data(), capCount)};
    freeMeshCutState(&state);
    if (!parts[0] || !parts[1]) {
        freeMesh(parts[0]);
        freeMesh(parts[1]);
        return false;
    }
    // The stored vertex normals are the negatives of what computeMeshNormalsWeighted produces; the
    // triangle winding is not changed.
    for (TriMesh *part : parts) {
        computeMeshNormalsWeighted(part);
        for (int v = 0; v < part->vertexCount; ++v)
            for (double &c : part->vertices[v].normal)
                c = -c;
    }
    *inner = parts[0];
    *outer = parts[1];
    return true;
}

// Sums the area of the triangles whose entry in labels equals the given label. A null mesh, or one
// whose coordinates are not doubles, gives 0.0.
double labeledTriangleArea(const IndexedMesh *mesh, const int *labels, int label)
{
    if (!mesh || !mesh->isDouble)
        return 0.0;
    const double *v = static_cast<const double *>(mesh->vertices);
    double sum = 0.0;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        if (labels[t] != label)
            continue;
        const int *c = mesh->triangles + 3 * t;
        const double *p = v + 3 * c[0], *q = v + 3 * c[1], *r = v + 3 * c[2];
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
        // The cross product's length is twice the triangle's area, and the halving is done once at
        // the end. Corners (0,0,0), (3,0,0), (0,4,0) add 12 here and 6 to the result.
        sum += std::sqrt(x * x + y * y + z * z);
    }
    return 0.5 * sum;
}
