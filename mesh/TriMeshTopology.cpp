/*
 * Walks the triangles around a vertex through neighbour links and uses such walks to look up
 * edges, rename vertices and collapse edges. Side k of a triangle runs from corner k to the next
 * corner, and edges[k] and neighbours[k] belong to that side, so two linked triangles run along
 * their shared side in opposite directions. Links are indices into the mesh arrays, with -1 for
 * none. Deleting sets MeshDeleted and leaves the slot in place, so other indices keep their
 * meaning until a compact function closes the gaps and renumbers what refers to them.
 */
#include "mesh/MeshKernelPrivate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace meshkernel;

namespace {

// A result of -1 covers an invalid triangle as well as one that does not use the vertex, so the
// walks can pass a link on untested.
int centreCorner(const TriMesh *mesh, int triangle, int vertex)
{
    if (!validTriangle(mesh, triangle))
        return -1;
    const int *v = mesh->triangles[triangle].vertices;
    for (int c = 0; c < 3; ++c)
        if (v[c] == vertex)
            return c;
    return -1;
}

// An invalid link becomes -1, which the walks treat as a border. The triangle and side passed in
// are used unchecked and have to be valid.
int neighbourAcross(const TriMesh *mesh, int triangle, int side)
{
    const int u = mesh->triangles[triangle].neighbours[side];
    return validTriangle(mesh, u) ? u : -1;
}

// Steps of a ring walk never exceed the triangles; the bound only guards a damaged mesh.
int walkLimit(const TriMesh *mesh) { return mesh->triangleCount + 2; }

// Starts at a given triangle instead of the one the vertex names. Side c leaves the centre, so the
// walk first goes on across leaving sides. A start that does not use the vertex sets start to -1,
// which makes later nextVertexRing calls return -1 too.
int beginRingAt(const TriMesh *mesh, int vertex, int start, VertexRingIterator *it)
{
    it->start = start;
    it->phase = 0;
    it->next = -1;
    it->corner = -1;
    it->lastTriangle = start;
    const int c = centreCorner(mesh, start, vertex);
    if (c < 0) {
        it->start = -1;
        return -1;
    }
    it->corner = c;
    it->next = neighbourAcross(mesh, start, c);
    return mesh->triangles[start].vertices[nextCorner(c)];
}

// Which kind of list a ring collector fills.
enum class RingList { Vertices, Triangles, Edges };

// Returns the entry count of a closed ring, minus the count for an open one, 0 without a usable
// triangle, or MeshRingOverflow. An open ring has one entry more than it has triangles: centre 0
// with triangles (0,1,2) and (0,2,3) gives 1, 2, 3 and the result -3. triangles[i] is the triangle
// whose leaving side gives entry i, so the last entry of an open ring gets none.
int collectRing(const TriMesh *mesh, int vertex, int *out, int *triangles, int capacity, RingList kind)
{
    if (!validVertex(mesh, vertex))
        return 0;
    const int start = mesh->vertices[vertex].triangle;
    int c = centreCorner(mesh, start, vertex);
    if (c < 0)
        return 0;
    auto put = [&](int i, int value, int triangle) {
        if (i >= capacity)
            return false;
        out[i] = value;
        if (triangles)
            triangles[i] = triangle;
        return true;
    };
    auto entryLeaving = [&](int t, int corner) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        return kind == RingList::Edges ? tri.edges[corner] : tri.vertices[nextCorner(corner)];
    };
    int n = 0, t = start;
    for (int steps = 0; steps < walkLimit(mesh); ++steps) {
        // This pass assumes a closed ring; if a border turns up, its entries are overwritten
        // below.
        if (!put(n++, entryLeaving(t, c), t))
            return MeshRingOverflow;
        const int next = neighbourAcross(mesh, t, c);
        if (next == start)
            return n;
        if (next < 0)
            break;
        t = next;
        c = centreCorner(mesh, t, vertex);
        // A neighbour that lacks the centre means broken links, reported with the same code as a
        // full buffer.
        if (c < 0)
            return MeshRingOverflow;
    }
    // Border at t: rewrite from t backwards, starting with the border vertex after the centre.
    n = 0;
    if (!put(n++, entryLeaving(t, c), t))
        return MeshRingOverflow;
    for (int steps = 0; steps < walkLimit(mesh); ++steps) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        const int before = previousCorner(c);
        // The side entering the centre here is the leaving side of the triangle behind, which is
        // why the entry is paired with back and not with t.
        const int value = kind == RingList::Edges ? tri.edges[before] : tri.vertices[before];
        const int back = neighbourAcross(mesh, t, before);
        if (n >= capacity)
            return MeshRingOverflow;
        out[n] = value;
        if (triangles && back >= 0) {
            triangles[n] = back;
        }
        ++n;
        if (back < 0)
            return -n;
        t = back;
        c = centreCorner(mesh, t, vertex);
        if (c < 0)
            return MeshRingOverflow;
    }
    return MeshRingOverflow;
}

// Ring of a vertex into a buffer that grows as needed (a start of 256 entries covers the usual
// valences; poles of fine spheres need more).
struct RingBuffer {
    int local[256];
    // Points at local until the first growth, so an instance must not be copied: the copy would
    // point into the other one or free the same block.
    int *data = local;
    int capacity = 256;
    int count = 0;
    bool open = false;
    ~RingBuffer()
    {
        if (data != local)
            std::free(data);
    }
    // Collects the whole ring again after each doubling, so old contents need not be copied.
    // MeshRingOverflow can also mean broken links; once capacity exceeds triangleCount + 2, more
    // room cannot help and the result is false.
    bool collect(const TriMesh *mesh, int vertex)
    {
        for (;;) {
            const int n = collectVertexRing(mesh, vertex, data, capacity);
            if (n != MeshRingOverflow) {
                count = n < 0 ? -n : n;
                open = n < 0;
                return true;
            }
            if (capacity > mesh->triangleCount + 2)
                return false;
            const int bigger = capacity * 2;
            int *grown = static_cast<int *>(std::malloc(size_t(bigger) * sizeof(int)));
            if (!grown)
                return false;
            if (data != local)
                std::free(data);
            data = grown;
            capacity = bigger;
        }
    }
    bool contains(int v) const { return std::find(data, data + count, v) != data + count; }
};

void replaceIn(int *pair, int oldVertex, int newVertex)
{
    for (int k = 0; k < 2; ++k)
        if (pair[k] == oldVertex)
            pair[k] = newVertex;
}

} // namespace

int beginVertexRing(const TriMesh *mesh, int vertex, VertexRingIterator *it)
{
    const int start = validVertex(mesh, vertex) ? mesh->vertices[vertex].triangle : -1;
    return beginRingAt(mesh, vertex, start, it);
}

// Phase 0 crosses leaving sides until it is back at the start or meets a border. From a border,
// phase 2 goes the other way from the original start and finishes with the vertex before the
// centre. With centre 0, start (0,1,2) and (0,2,3) behind it, the begin call gives 1 and the calls
// here give 2, 3 and -1.
int nextVertexRing(const TriMesh *mesh, int vertex, VertexRingIterator *it)
{
    // next equal to start is the end mark: a closed ring reaches it by itself, an open one has it
    // set below.
    if (it->start < 0 || it->next == it->start)
        return -1;
    int t;
    if (it->next < 0) {
        if (it->phase == 2) {
            it->next = it->start;
            return mesh->triangles[it->lastTriangle].vertices[previousCorner(it->corner)];
        }
        const int sc = centreCorner(mesh, it->start, vertex);
        if (sc < 0)
            return -1;
        t = neighbourAcross(mesh, it->start, previousCorner(sc));
        if (t < 0) {
            it->next = it->start;
            return mesh->triangles[it->start].vertices[previousCorner(sc)];
        }
        it->start = t;
        it->phase = 2;
    } else {
        t = it->next;
    }
    const int c = centreCorner(mesh, t, vertex);
    if (c < 0) {
        it->start = -1;
        return -1;
    }
    it->corner = c;
    it->lastTriangle = t;
    // Going backwards, the vertex after the centre is the one shared with the triangle just left,
    // so the same return fits both phases.
    it->next = neighbourAcross(mesh, t, it->phase == 0 ? c : previousCorner(c));
    return mesh->triangles[t].vertices[nextCorner(c)];
}

int collectVertexRing(const TriMesh *mesh, int vertex, int *vertices, int capacity)
{
    return collectRing(mesh, vertex, vertices, nullptr, capacity, RingList::Vertices);
}

// Both arrays need room for capacity entries, and vertices may not be null, as the ring is written
// there in any case.
int collectVertexRingTriangles(const TriMesh *mesh, int vertex, int *triangles, int *vertices, int capacity)
{
    return collectRing(mesh, vertex, vertices, triangles, capacity, RingList::Triangles);
}

int collectVertexRingEdges(const TriMesh *mesh, int vertex, int *edges, int capacity)
{
    return collectRing(mesh, vertex, edges, nullptr, capacity, RingList::Edges);
}

// Finds the edge whichever way the triangles run along it, because each one is tested on its
// leaving and its entering side. A deleted or invalid start triangle gives -1 without a walk.
int findMeshEdgeByRing(const TriMesh *mesh, int first, int second)
{
    if (!validVertex(mesh, first))
        return -1;
    const int start = mesh->vertices[first].triangle;
    if (!validTriangle(mesh, start) || (mesh->triangles[start].flags & MeshDeleted))
        return -1;
    auto examine = [&](int t) {
        const int c = centreCorner(mesh, t, first);
        if (c < 0)
            return -1;
        const TriMeshTriangle &tri = mesh->triangles[t];
        if (tri.vertices[nextCorner(c)] == second)
            return tri.edges[c];
        if (tri.vertices[previousCorner(c)] == second)
            return tri.edges[previousCorner(c)];
        return -1;
    };
    int found = examine(start);
    if (found >= 0)
        return found;
    VertexRingIterator it;
    int v = beginVertexRing(mesh, first, &it);
    for (int steps = 0; v >= 0 && steps < walkLimit(mesh); ++steps) {
        v = nextVertexRing(mesh, first, &it);
        if (v < 0)
            break;
        found = examine(it.lastTriangle);
        if (found >= 0)
            return found;
    }
    return -1;
}

// Compares leaving sides only, so it matches a triangle that runs from first to second. The walk
// goes one way and ends at a border; findMeshEdgeByRing also covers the triangles behind the
// start.
int findMeshEdge(const TriMesh *mesh, int first, int second)
{
    if (!validVertex(mesh, first))
        return -1;
    const int start = mesh->vertices[first].triangle;
    int t = start;
    for (int steps = 0; steps < walkLimit(mesh); ++steps) {
        const int c = centreCorner(mesh, t, first);
        if (c < 0)
            return -1;
        if (mesh->triangles[t].vertices[nextCorner(c)] == second)
            return mesh->triangles[t].edges[c];
        t = neighbourAcross(mesh, t, c);
        if (t < 0 || t == start)
            return -1;
    }
    return -1;
}

// Renames the corner throughout the fan around startTriangle, forward first and then, unless the
// fan closed, backwards. The position and triangle of newVertex are left to the caller, and a
// valid oldVertex is marked deleted even when startTriangle is invalid.
void replaceMeshVertex(TriMesh *mesh, int oldVertex, int newVertex, int startTriangle)
{
    if (!validVertex(mesh, oldVertex))
        return;
    // Handles the leaving edge and the edge facing the corner. The entering edge is the leaving
    // edge of the triangle behind, so its turn comes there.
    auto fix = [&](int t, int c) {
        TriMeshTriangle &tri = mesh->triangles[t];
        tri.vertices[c] = newVertex;
        if (validEdge(mesh, tri.edges[c])) {
            TriMeshEdge &e = mesh->edges[tri.edges[c]];
            if (e.a == oldVertex)
                e.a = newVertex;
            if (e.b == oldVertex)
                e.b = newVertex;
        }
        const int opposite = tri.edges[nextCorner(c)];
        if (validEdge(mesh, opposite))
            replaceIn(mesh->edges[opposite].opposite, oldVertex, newVertex);
    };
    if (validTriangle(mesh, startTriangle)) {
        int t = startTriangle;
        bool closed = false;
        for (int steps = 0; steps < walkLimit(mesh); ++steps) {
            const int c = centreCorner(mesh, t, oldVertex);
            if (c < 0)
                break;
            fix(t, c);
            const int next = neighbourAcross(mesh, t, c);
            if (next == startTriangle) {
                closed = true;
                break;
            }
            if (next < 0)
                break;
            t = next;
        }
        if (!closed) {
            // Backwards from the start across the sides entering the corner.
            int c = centreCorner(mesh, startTriangle, newVertex);
            // The forward pass has already renamed the start's corner, hence the search for
            // newVertex above; triangles further back still hold oldVertex.
            t = startTriangle;
            for (int steps = 0; c >= 0 && steps < walkLimit(mesh); ++steps) {
                const int back = neighbourAcross(mesh, t, previousCorner(c));
                if (back < 0) {
                    // The last triangle's entering edge is no leaving edge of any triangle.
                    const int entering = mesh->triangles[t].edges[previousCorner(c)];
                    if (validEdge(mesh, entering)) {
                        TriMeshEdge &e = mesh->edges[entering];
                        if (e.a == oldVertex)
                            e.a = newVertex;
                        if (e.b == oldVertex)
                            e.b = newVertex;
                    }
                    break;
                }
                t = back;
                c = centreCorner(mesh, t, oldVertex);
                if (c < 0)
                    break;
                fix(t, c);
            }
        }
    }
    mesh->vertices[oldVertex].flags |= MeshDeleted;
}

// False when a ring vertex of removed, other than kept, already has an edge to kept, since the
// collapse would lay a second edge over it. exemptEdges is null or holds four edges that do not
// count. startTriangle has to use removed: otherwise there is no ring to test and the answer is
// true.
bool canCollapseWithoutFold(const TriMesh *mesh, int removed, int kept, int startTriangle,
                            const int *exemptEdges)
{
    VertexRingIterator it;
    int steps = 0;
    for (int w = beginRingAt(mesh, removed, startTriangle, &it); w >= 0 && steps < walkLimit(mesh);
         w = nextVertexRing(mesh, removed, &it), ++steps) {
        if (w == kept)
            continue;
        // Both orders are asked because findMeshEdge matches a side only in the direction its
        // triangle runs.
        for (int e : {findMeshEdge(mesh, kept, w), findMeshEdge(mesh, w, kept)}) {
            if (e < 0)
                continue;
            bool exempt = false;
            for (int k = 0; k < 4; ++k)
                exempt |= exemptEdges && exemptEdges[k] == e;
            if (!exempt)
                return false;
        }
    }
    return true;
}

// A negative trackCount means tracking is off, which counts as success. False means the list is
// full and the triangle was not recorded.
bool trackMeshTriangle(TriMesh *mesh, int triangle)
{
    if (mesh->trackCount < 0)
        return true;
    if (mesh->trackCount >= MeshTrackingCapacity)
        return false;
    mesh->tracked[mesh->trackCount++] = triangle;
    return true;
}

void untrackMeshTriangle(TriMesh *mesh, int triangle)
{
    for (int i = 0; i < mesh->trackCount; ++i)
        if (mesh->tracked[i] == triangle) {
            // The last entry fills the hole, so the list stays dense but loses its order.
            mesh->tracked[i] = mesh->tracked[--mesh->trackCount];
            return;
        }
}

namespace {

bool cornersValid(const TriMesh *mesh, int t)
{
    const int *v = mesh->triangles[t].vertices;
    return validVertex(mesh, v[0]) && validVertex(mesh, v[1]) && validVertex(mesh, v[2]);
}

// box has to be the bounds under which the octree holds the triangle, which can differ from those
// of its present corners; null skips the octree.
void deleteTriangle(TriMesh *mesh, int t, const double *box)
{
    if (box)
        removeTriangleFromOctree(mesh, t, box);
    untrackMeshTriangle(mesh, t);
    mesh->triangles[t].flags |= MeshDeleted;
}

} // namespace

// Neighbours and edges keep their links to a deleted triangle until compactMeshTriangles turns
// them into -1. Invalid indices are skipped.
bool deleteMeshTriangles(TriMesh *mesh, const int *indices, int count)
{
    for (int i = 0; i < count; ++i) {
        const int t = indices[i];
        if (!validTriangle(mesh, t))
            continue;
        double box[6];
        const bool withBox = mesh->triangleOctree && cornersValid(mesh, t);
        if (withBox)
            meshTriangleBounds(mesh, t, box);
        deleteTriangle(mesh, t, withBox ? box : nullptr);
    }
    return true;
}

bool deleteMeshEdges(TriMesh *mesh, const int *indices, int count)
{
    for (int i = 0; i < count; ++i) {
        const int e = indices[i];
        if (!validEdge(mesh, e))
            continue;
        removeMeshEdgeOctree(mesh, e);
        mesh->edges[e].flags |= MeshDeleted;
    }
    return true;
}

// Merges both ends into survivor at their midpoint. With T0 = (a,b,c), s0 is 0, m lies across side
// 2 (c to a) and o across side 1 (b to c); with T1 = (b,a,d), t lies across side 1 (a to d) and u
// across side 2 (d to b). Each test that can refuse comes before the first change, so false leaves
// the mesh as it was.
bool collapseMeshEdge(TriMesh *mesh, int edge, int survivor, int checkLinks)
{
    if (!validEdge(mesh, edge))
        return false;
    const TriMeshEdge e = mesh->edges[edge];
    const int a = e.a, b = e.b, T0 = e.triangles[0], T1 = e.triangles[1];
    const int c = e.opposite[0], d = e.opposite[1];
    if (a == b || c == d || !validTriangle(mesh, T0) || !validTriangle(mesh, T1) ||
        !validVertex(mesh, survivor))
        return false;
    TriMeshTriangle &t0 = mesh->triangles[T0];
    TriMeshTriangle &t1 = mesh->triangles[T1];
    int s0 = -1, s1 = -1;
    for (int k = 0; k < 3; ++k) {
        if (t0.vertices[k] == a && t0.vertices[nextCorner(k)] == b)
            s0 = k;
        if (t1.vertices[k] == b && t1.vertices[nextCorner(k)] == a)
            s1 = k;
    }
    if (s0 < 0 || s1 < 0)
        return false;
    const int m = neighbourAcross(mesh, T0, previousCorner(s0));
    const int o = neighbourAcross(mesh, T0, nextCorner(s0));
    const int t = neighbourAcross(mesh, T1, nextCorner(s1));
    const int u = neighbourAcross(mesh, T1, previousCorner(s1));
    // The outer neighbours are joined in pairs across the gap, m to o and t to u, so an edge whose
    // triangles touch a border is refused.
    if (m < 0 || o < 0 || t < 0 || u < 0)
        return false;
    if (checkLinks) {
        RingBuffer ringA, ringB;
        if (!ringA.collect(mesh, a) || !ringB.collect(mesh, b))
            return false;
        for (int i = 0; i < ringA.count; ++i) {
            const int v = ringA.data[i];
            // A further vertex joined to both ends would finish with two separate edges to
            // survivor.
            if (v != c && v != d && ringB.contains(v))
                return false;
        }
    }
    const int eM = t0.edges[previousCorner(s0)], eO = t0.edges[nextCorner(s0)];
    const int eT = t1.edges[nextCorner(s1)], eU = t1.edges[previousCorner(s1)];
    double mid[3];
    for (int k = 0; k < 3; ++k)
        mid[k] = (mesh->vertices[a].position[k] + mesh->vertices[b].position[k]) * 0.5;
    // The octree holds T0 and T1 under the boxes of their corners as they are now.
    double box0[6], box1[6];
    meshTriangleBounds(mesh, T0, box0);
    meshTriangleBounds(mesh, T1, box1);

    // The fans still pass through T0 and T1 here, so their corners are renamed too, which is why
    // their boxes were taken beforehand. A survivor that is neither end has both replaced by it.
    if (a != survivor)
        replaceMeshVertex(mesh, a, survivor, m);
    if (b != survivor)
        replaceMeshVertex(mesh, b, survivor, o);

    // Returns the side that faced oldNeighbour; o and u need it to receive the kept edge.
    auto relink = [mesh](int from, int oldNeighbour, int newNeighbour) {
        for (int k = 0; k < 3; ++k)
            if (mesh->triangles[from].neighbours[k] == oldNeighbour) {
                mesh->triangles[from].neighbours[k] = newNeighbour;
                return k;
            }
        return -1;
    };
    relink(m, T0, o);
    const int oSide = relink(o, T0, m);
    relink(t, T1, u);
    const int uSide = relink(u, T1, t);

    deleteTriangle(mesh, T0, box0);
    deleteTriangle(mesh, T1, box1);

    // These vertices may have named T0 or T1, so each gets a triangle that stays and uses it.
    mesh->vertices[survivor].triangle = survivor == b ? m : o;
    mesh->vertices[c].triangle = m;
    mesh->vertices[d].triangle = t;

    // After the collapse the edges from c to a and b coincide, and so do those from d. The kept
    // edge puts the heir in the removed triangle's slot, with the heir's far corner read from the
    // removed edge's record, and the heir's side then names the kept edge.
    auto takeOver = [mesh](int kept, int removedEdge, int removedTriangle, int heir, int heirSide) {
        if (!validEdge(mesh, kept))
            return;
        TriMeshEdge &k = mesh->edges[kept];
        int heirThird = -1;
        if (validEdge(mesh, removedEdge)) {
            const TriMeshEdge &r = mesh->edges[removedEdge];
            heirThird = r.triangles[0] == heir ? r.opposite[0] : r.opposite[1];
        }
        for (int s = 0; s < 2; ++s)
            if (k.triangles[s] == removedTriangle) {
                k.triangles[s] = heir;
                k.opposite[s] = heirThird;
            }
        if (heirSide >= 0)
            mesh->triangles[heir].edges[heirSide] = kept;
    };
    takeOver(eM, eO, T0, o, oSide);
    takeOver(eT, eU, T1, u, uSide);
    const int gone[3] = {edge, eO, eU};
    deleteMeshEdges(mesh, gone, 3);

    std::memcpy(mesh->vertices[survivor].position, mid, sizeof mid);
    return true;
}

// edges[s] and neighbours[s] belong to the side from vertices[s] to the next one; an invalid index
// counts as none. False can also come after the triangle was added and linked, when the octree or
// the tracking list refuses it; it then stays in the mesh.
bool addLinkedMeshTriangle(TriMesh *mesh, const int *vertices, const int *edges, const int *neighbours)
{
    const int t = addMeshTriangle(mesh, vertices[0], vertices[1], vertices[2]);
    if (t < 0)
        return false;
    TriMeshTriangle &tri = mesh->triangles[t];
    for (int s = 0; s < 3; ++s) {
        tri.edges[s] = validEdge(mesh, edges[s]) ? edges[s] : -1;
        tri.neighbours[s] = validTriangle(mesh, neighbours[s]) ? neighbours[s] : -1;
    }
    for (int s = 0; s < 3; ++s) {
        const int a = tri.vertices[s], b = tri.vertices[nextCorner(s)];
        const int u = tri.neighbours[s];
        int uThird = -1;
        if (u >= 0) {
            TriMeshTriangle &nb = mesh->triangles[u];
            for (int h = 0; h < 3; ++h)
                if (nb.vertices[h] == b && nb.vertices[nextCorner(h)] == a) {
                    nb.neighbours[h] = t;
                    if (tri.edges[s] >= 0)
                        nb.edges[h] = tri.edges[s];
                    uThird = nb.vertices[nextCorner(nextCorner(h))];
                }
        }
        if (tri.edges[s] < 0)
            continue;
        TriMeshEdge &e = mesh->edges[tri.edges[s]];
        // The record is rewritten from the new triangle's view, with itself in slot 0 and the
        // neighbour in slot 1; opposite follows the same order.
        e.a = a;
        e.b = b;
        e.triangles[0] = t;
        e.triangles[1] = u;
        e.opposite[0] = tri.vertices[previousCorner(s)];
        e.opposite[1] = uThird;
    }
    const bool inserted = mesh->triangleOctree ? insertMeshTriangleOctree(mesh, t) : true;
    // Called apart from the insertion, so the triangle is tracked even when the octree refuses it.
    const bool tracked = trackMeshTriangle(mesh, t);
    return inserted && tracked;
}

// With five vertices, of which 1 and 3 are deleted, the map is 0, -1, 1, -1, 2 and three are kept.
// Deleted triangles and edges are left with their old vertex numbers.
bool compactMeshVertices(TriMesh *mesh)
{
    int *map = meshVertexScratch(mesh);
    if (!map)
        return true;
    int kept = 0;
    for (int i = 0; i < mesh->vertexCount; ++i)
        map[i] = (mesh->vertices[i].flags & MeshDeleted) ? -1 : kept++;
    if (kept == mesh->vertexCount)
        return true;
    // A new index is never above the old one, so copying in rising order cannot overwrite a vertex
    // still to be moved.
    for (int i = 0; i < mesh->vertexCount; ++i)
        if (map[i] >= 0 && map[i] != i)
            mesh->vertices[map[i]] = mesh->vertices[i];
    auto remap = [&](int v) { return (v >= 0 && v < mesh->vertexCount) ? map[v] : -1; };
    for (int t = 0; t < mesh->triangleCount; ++t) {
        TriMeshTriangle &tri = mesh->triangles[t];
        if (tri.flags & MeshDeleted)
            continue;
        for (int c = 0; c < 3; ++c)
            tri.vertices[c] = remap(tri.vertices[c]);
    }
    for (int k = 0; k < mesh->edgeCount; ++k) {
        TriMeshEdge &e = mesh->edges[k];
        if (e.flags & MeshDeleted)
            continue;
        e.a = remap(e.a);
        e.b = remap(e.b);
        e.opposite[0] = remap(e.opposite[0]);
        e.opposite[1] = remap(e.opposite[1]);
    }
    for (int i = kept; i < mesh->vertexCount; ++i) {
        std::memset(&mesh->vertices[i], 0, sizeof(TriMeshVertex));
        // Zero would name a real triangle, so the cleared slot needs -1 here.
        mesh->vertices[i].triangle = -1;
    }
    mesh->vertexCount = kept;
    return true;
}

// Needs no map, as each live edge moves down and its triangles are told at once. With edge 1 of
// four deleted, 2 becomes 1 and 3 becomes 2. A new number is below the index in hand, so a later
// step cannot mistake it for an old one. The triangles are reached through e.triangles, which must
// be right beforehand.
void compactMeshEdges(TriMesh *mesh)
{
    int kept = 0;
    for (int k = 0; k < mesh->edgeCount; ++k) {
        TriMeshEdge &e = mesh->edges[k];
        if (e.flags & MeshDeleted)
            continue;
        if (kept != k) {
            for (int s = 0; s < 2; ++s) {
                const int t = e.triangles[s];
                if (!validTriangle(mesh, t))
                    continue;
                for (int j = 0; j < 3; ++j)
                    if (mesh->triangles[t].edges[j] == k)
                        mesh->triangles[t].edges[j] = kept;
            }
            mesh->edges[kept] = e;
        }
        ++kept;
    }
    mesh->edgeCount = kept;
}

// A link to a deleted triangle becomes -1, so its neighbours turn into border triangles. Without a
// deleted triangle the early return also skips the repair of the vertices.
void compactMeshTriangles(TriMesh *mesh)
{
    int *map = meshTriangleScratch(mesh);
    if (!map)
        return;
    const int n = mesh->triangleCount;
    int kept = 0;
    for (int t = 0; t < n; ++t)
        map[t] = (mesh->triangles[t].flags & MeshDeleted) ? -1 : kept++;
    if (kept == n)
        return;
    auto remap = [&](int t) { return (t >= 0 && t < n) ? map[t] : -1; };
    for (int t = 0; t < n; ++t) {
        if (map[t] < 0)
            continue;
        TriMeshTriangle tri = mesh->triangles[t];
        for (int s = 0; s < 3; ++s)
            tri.neighbours[s] = remap(tri.neighbours[s]);
        mesh->triangles[map[t]] = tri;
    }
    for (int k = 0; k < mesh->edgeCount; ++k) {
        TriMeshEdge &e = mesh->edges[k];
        e.triangles[0] = remap(e.triangles[0]);
        e.triangles[1] = remap(e.triangles[1]);
    }
    // Every vertex names a kept triangle that uses it, or none: a vertex whose triangle went
    // takes the last kept triangle that uses it.
    for (int v = 0; v < mesh->vertexCount; ++v) {
        // The kept triangles are already in their new slots, so centreCorner can test the new
        // index.
        int t = remap(mesh->vertices[v].triangle);
        if (t >= 0 && centreCorner(mesh, t, v) < 0)
            t = -1;
        mesh->vertices[v].triangle = t;
    }
    for (int t = 0; t < kept; ++t)
        for (int c = 0; c < 3; ++c) {
            const int v = mesh->triangles[t].vertices[c];
            // Testing for a negative entry lets the lowest-numbered kept triangle win; later ones
            // find the vertex already served.
            if (validVertex(mesh, v) && mesh->vertices[v].triangle < 0)
                mesh->vertices[v].triangle = t;
        }
    // Entries keep their places and trackCount stays; one whose triangle was dropped becomes -1.
    for (int i = 0; i < mesh->trackCount; ++i)
        mesh->tracked[i] = remap(mesh->tracked[i]);
    std::memset(mesh->triangles + kept, 0, size_t(n - kept) * sizeof(TriMeshTriangle));
    mesh->triangleCount = kept;
}

// Parts are connected through neighbour links, and those not kept are only marked deleted. Of
// equally large parts, the one with the lowest-numbered triangle stays. MeshTriangleVisited must
// be clear on entry, as triangles carrying it are passed over.
bool keepLargestComponent(TriMesh *mesh)
{
    const int n = mesh->triangleCount;
    // Each live triangle enters at most once, so n entries are enough. The array is the search
    // queue first and the member list of the parts afterwards. Asking for at least one entry
    // avoids a zero-size malloc, which may return null.
    int *order = static_cast<int *>(std::malloc(size_t(std::max(n, 1)) * sizeof(int)));
    if (!order)
        return false;
    int filled = 0, bestStart = -1, bestSize = 0;
    std::vector<std::pair<int, int>> parts;
    for (int seed = 0; seed < n; ++seed) {
        TriMeshTriangle &s = mesh->triangles[seed];
        if ((s.flags & MeshDeleted) || (s.flags & MeshTriangleVisited))
            continue;
        const int begin = filled;
        s.flags |= MeshTriangleVisited;
        order[filled++] = seed;
        for (int head = begin; head < filled; ++head) {
            const TriMeshTriangle &tri = mesh->triangles[order[head]];
            for (int k = 0; k < 3; ++k) {
                const int u = tri.neighbours[k];
                if (!validTriangle(mesh, u))
                    continue;
                TriMeshTriangle &nb = mesh->triangles[u];
                if ((nb.flags & MeshDeleted) || (nb.flags & MeshTriangleVisited))
                    continue;
                nb.flags |= MeshTriangleVisited;
                order[filled++] = u;
            }
        }
        parts.push_back({begin, filled - begin});
        if (filled - begin > bestSize) {
            bestSize = filled - begin;
            bestStart = begin;
        }
    }
    for (const auto &part : parts) {
        if (part.first == bestStart)
            continue;
        for (int i = part.first; i < part.first + part.second; ++i) {
            TriMeshTriangle &tri = mesh->triangles[order[i]];
            tri.flags |= MeshDeleted;
            for (int k = 0; k < 3; ++k) {
                if (validEdge(mesh, tri.edges[k]))
                    mesh->edges[tri.edges[k]].flags |= MeshDeleted;
                if (validVertex(mesh, tri.vertices[k]))
                    mesh->vertices[tri.vertices[k]].flags |= MeshDeleted;
            }
        }
    }
    clearTriangleFlags(mesh, MeshTriangleVisited);
    std::free(order);
    return true;
}

// Moves each vertex to the mean of its ring, leaving its own position out: ring x values 0, 0, 3
// and 1 give 1. Positions change in place, so later vertices see the moved ones and the result
// depends on the numbering.
void smoothMeshVertices(TriMesh *mesh)
{
    for (int v = 0; v < mesh->vertexCount; ++v) {
        if ((mesh->vertices[v].flags & MeshDeleted) || mesh->vertices[v].triangle < 0)
            continue;
        VertexRingIterator it;
        double sum[3] = {0, 0, 0};
        int count = 0;
        for (int w = beginVertexRing(mesh, v, &it); w >= 0 && count < walkLimit(mesh);
             w = nextVertexRing(mesh, v, &it)) {
            if (!validVertex(mesh, w))
                continue;
            for (int k = 0; k < 3; ++k)
                sum[k] += mesh->vertices[w].position[k];
            ++count;
        }
        if (count > 0)
            for (int k = 0; k < 3; ++k)
                mesh->vertices[v].position[k] = sum[k] / count;
    }
}
