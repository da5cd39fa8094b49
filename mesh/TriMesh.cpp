/*
 * Creates, grows, edits, links and checks an indexed triangle mesh whose vertices, triangles and
 * edges live in three separate arrays. Each array block ends in one spare int per capacity slot,
 * which serves as scratch space and moves whenever the capacity changes. Construction copies
 * vertices and triangles, then takes or derives the neighbours, and last builds edge records from
 * them, because a shared side gets a single record through its neighbour link. Deleting merely
 * sets a flag, so indices stay stable and the loops that care skip flagged elements. Adding or
 * replacing triangles leaves them unlinked until a linking call or an edge call connects them.
 */
#include "mesh/MeshKernelPrivate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace meshkernel;

namespace meshkernel {

// Grows a block laid out as capacity elements followed by capacity ints. The pointer and the
// capacity are written only on success, so after a failure the caller still has its old, valid
// array.
bool growElementArray(void **array, size_t elementSize, int count, int *capacity, int growth,
                      int n)
{
    if (n < 0 || count < 0)
        return false;
    const long long needed = (long long)count + n;
    if (*capacity >= needed)
        return true;
    if (growth <= 0)
        growth = 10000;
    // Takes the larger of 1.4 times the count and the next whole number of steps. With a step of
    // 10000, a full array of 10 goes to 10000, while one of 100000 goes to about 140000 rather
    // than 110000.
    long long byFactor = (long long)(count * 1.4);
    long long bySteps = (long long)growth * ((needed - 1) / growth + 1);
    long long newCapacity = std::max(byFactor, bySteps);
    // When the generous size exceeds an int, fall back to exactly what is needed before giving up.
    if (newCapacity > INT_MAX)
        newCapacity = needed;
    if (newCapacity > INT_MAX)
        return false;
    const size_t slot = elementSize + sizeof(int);
    if ((unsigned long long)newCapacity > SIZE_MAX / slot)
        return false;
    // Counts the old elements without their trailing ints, so clearing starts right after the last
    // old element slot.
    const size_t oldBytes = size_t(*capacity) * elementSize;
    const size_t newBytes = size_t(newCapacity) * slot;
    void *grown = std::realloc(*array, newBytes);
    if (!grown)
        return false;
    // The old spare ints now sit in element slots: clear them with the new room.
    std::memset(static_cast<char *>(grown) + oldBytes, 0, newBytes - oldBytes);
    *array = grown;
    *capacity = int(newCapacity);
    return true;
}

} // namespace meshkernel

namespace {

// Same layout as growElementArray, elements first and then the ints, all zero. A capacity of 0
// still gets one slot, so null can only mean that memory ran out.
void *allocElements(size_t elementSize, int capacity)
{
    return std::calloc(size_t(std::max(capacity, 1)), elementSize + sizeof(int));
}

bool growVertices(TriMesh *mesh, int n)
{
    // Read before the call, which overwrites the capacity; the loop below needs the old value to
    // find the new slots.
    const int oldCapacity = mesh->vertexCapacity;
    void *array = mesh->vertices;
    if (!growElementArray(&array, sizeof(TriMeshVertex), mesh->vertexCount,
                          &mesh->vertexCapacity, mesh->vertexGrowth, n))
        return false;
    mesh->vertices = static_cast<TriMeshVertex *>(array);
    // Zero would name triangle 0, so new slots are marked as having no triangle. setMeshVertex
    // relies on this for the vertices it skips over.
    for (int i = oldCapacity; i < mesh->vertexCapacity; ++i)
        mesh->vertices[i].triangle = -1;
    return true;
}

// New slots are left zeroed here, with links that read as triangle 0, so a triangle must go
// through resetTriangle before it is used.
bool growTriangles(TriMesh *mesh, int n)
{
    void *array = mesh->triangles;
    if (!growElementArray(&array, sizeof(TriMeshTriangle), mesh->triangleCount,
                          &mesh->triangleCapacity, mesh->triangleGrowth, n))
        return false;
    mesh->triangles = static_cast<TriMeshTriangle *>(array);
    return true;
}

bool growEdges(TriMesh *mesh, int n)
{
    void *array = mesh->edges;
    if (!growElementArray(&array, sizeof(TriMeshEdge), mesh->edgeCount, &mesh->edgeCapacity,
                          mesh->edgeGrowth, n))
        return false;
    mesh->edges = static_cast<TriMeshEdge *>(array);
    return true;
}

// Clears the triangle's own links and flags, including a deleted mark. Neighbours and edges that
// name this triangle are not touched.
void resetTriangle(TriMeshTriangle &t, int v0, int v1, int v2)
{
    t.vertices[0] = v0;
    t.vertices[1] = v1;
    t.vertices[2] = v2;
    for (int s = 0; s < 3; ++s) {
        t.edges[s] = -1;
        t.neighbours[s] = -1;
    }
    t.flags = 0;
}

// Corner c of t whose side runs from a to b, or -1.
int sideFromTo(const TriMeshTriangle &t, int a, int b)
{
    // Direction matters: two triangles with matching winding run along their common side in
    // opposite directions, so callers search a neighbour for b to a.
    for (int c = 0; c < 3; ++c)
        if (t.vertices[c] == a && t.vertices[nextCorner(c)] == b)
            return c;
    return -1;
}

int edgeStepFor(int triangleCount)
{
    // A mesh in which each side is shared has 3/2 edges per triangle, and the step is half of that
    // but at least 10000. The branches meet smoothly: 13334 triangles give 20001 edges and 10000,
    // 13335 give 20002 and 10001.
    const int e = triangleCount * 3 / 2;
    return e < 20002 ? 10000 : triangleCount * 3 / 4;
}

// The length is twice the triangle's area and the direction follows the winding; collinear corners
// give zero.
void faceCross(const double *p0, const double *p1, const double *p2, double *n)
{
    const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
}

// Sums face vectors at the corners and then normalises. Weighted uses the raw cross product, so
// large triangles count for more; otherwise each triangle adds a unit vector. Normals stored
// earlier, for instance by addMeshVertexNormal, are overwritten.
void computeNormals(TriMesh *mesh, bool weighted)
{
    for (int i = 0; i < mesh->vertexCount; ++i)
        mesh->vertices[i].normal[0] = mesh->vertices[i].normal[1] = mesh->vertices[i].normal[2] = 0;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        if (tri.flags & (MeshDeleted | MeshHighValence))
            continue;
        const int *v = tri.vertices;
        if (!validVertex(mesh, v[0]) || !validVertex(mesh, v[1]) || !validVertex(mesh, v[2]))
            continue;
        double n[3];
        if (weighted)
            faceCross(mesh->vertices[v[0]].position, mesh->vertices[v[1]].position,
                      mesh->vertices[v[2]].position, n);
        else
            triangleNormal(mesh->vertices[v[0]].position, mesh->vertices[v[1]].position,
                           mesh->vertices[v[2]].position, n);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                mesh->vertices[v[c]].normal[k] += n[k];
    }
    for (int i = 0; i < mesh->vertexCount; ++i) {
        double *n = mesh->vertices[i].normal;
        const double sq = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // Vertices without a contributing triangle, or whose contributions cancel, keep a zero
        // normal.
        if (sq > 0) {
            const double len = std::sqrt(sq);
            n[0] /= len;
            n[1] /= len;
            n[2] /= len;
        }
    }
}

} // namespace

// Gives one int per capacity slot, found just past the last element slot. Fetch the pointer again
// after anything that may grow or shrink the vertices, since its position depends on both the
// block and the capacity.
int *meshVertexScratch(TriMesh *mesh)
{
    return mesh->vertices ? reinterpret_cast<int *>(mesh->vertices + mesh->vertexCapacity) : nullptr;
}

int *meshTriangleScratch(TriMesh *mesh)
{
    return mesh->triangles ? reinterpret_cast<int *>(mesh->triangles + mesh->triangleCapacity)
                           : nullptr;
}

int *meshEdgeScratch(TriMesh *mesh)
{
    return mesh->edges ? reinterpret_cast<int *>(mesh->edges + mesh->edgeCapacity) : nullptr;
}

// Copies the input without linking it. Positions are stored as doubles whatever the input type,
// and triangle t of the input remains triangle t of the mesh even when it is unusable, so data
// held per triangle still lines up.
TriMesh *createMeshRaw(int isDouble, const void *vertices, int vertexStride, int vertexCount,
                       const void *triangles, int triangleStride, int triangleCount)
{
    if (vertexCount < 0 || triangleCount < 0 || (vertexCount > 0 && !vertices) ||
        (triangleCount > 0 && !triangles))
        return nullptr;
    auto *mesh = static_cast<TriMesh *>(std::calloc(1, sizeof(TriMesh)));
    if (!mesh)
        return nullptr;
    // A tenth of spare room: 100 vertices give a capacity of 110, but 5 stay at 5. With no
    // vertices there is no array, and the first growth allocates it.
    mesh->vertexCapacity = int(vertexCount * 1.1);
    mesh->vertexGrowth = growthStepFor(vertexCount);
    mesh->triangleCapacity = int(triangleCount * 1.1);
    mesh->triangleGrowth = growthStepFor(triangleCount);
    mesh->edgeGrowth = mesh->triangleGrowth * 3 / 2;
    mesh->vertexOctreeDepth = mesh->triangleOctreeDepth = mesh->edgeOctreeDepth = 1;
    if (mesh->vertexCapacity > 0) {
        mesh->vertices = static_cast<TriMeshVertex *>(allocElements(sizeof(TriMeshVertex),
                                                                    mesh->vertexCapacity));
        if (!mesh->vertices) {
            freeMesh(mesh);
            return nullptr;
        }
    }
    if (mesh->triangleCapacity > 0) {
        mesh->triangles = static_cast<TriMeshTriangle *>(
            allocElements(sizeof(TriMeshTriangle), mesh->triangleCapacity));
        if (!mesh->triangles) {
            freeMesh(mesh);
            return nullptr;
        }
    }
    // Zero or less means tightly packed; createMeshFromIndexed depends on this.
    if (vertexStride <= 0)
        vertexStride = isDouble ? 3 * sizeof(double) : 3 * sizeof(float);
    if (triangleStride <= 0)
        triangleStride = 3 * sizeof(int);
    const char *vbytes = static_cast<const char *>(vertices);
    // Covers the spare slots too, so vertices appended within the first capacity follow the same
    // rule as those added by growVertices.
    for (int i = 0; i < mesh->vertexCapacity; ++i)
        mesh->vertices[i].triangle = -1;
    for (int i = 0; i < vertexCount; ++i) {
        TriMeshVertex &v = mesh->vertices[i];
        const char *src = vbytes + size_t(i) * size_t(vertexStride);
        if (isDouble) {
            std::memcpy(v.position, src, 3 * sizeof(double));
        } else {
            float f[3];
            // Copied bytewise because an arbitrary stride need not keep the source aligned for
            // floats.
            std::memcpy(f, src, sizeof f);
            v.position[0] = f[0];
            v.position[1] = f[1];
            v.position[2] = f[2];
        }
    }
    mesh->vertexCount = vertexCount;
    const char *tbytes = static_cast<const char *>(triangles);
    for (int t = 0; t < triangleCount; ++t) {
        int idx[3];
        std::memcpy(idx, tbytes + size_t(t) * size_t(triangleStride), sizeof idx);
        TriMeshTriangle &tri = mesh->triangles[t];
        bool usable = true;
        for (int c = 0; c < 3; ++c)
            if (idx[c] < 0 || idx[c] >= vertexCount)
                usable = false;
        if (!usable) {
            // An index outside the vertices (below or beyond) makes the triangle deleted, so no
            // incident triangle is written outside the vertex array.
            resetTriangle(tri, -1, -1, -1);
            tri.flags = MeshDeleted;
            continue;
        }
        resetTriangle(tri, idx[0], idx[1], idx[2]);
        // The last triangle using a vertex wins, so this is some incident triangle and not a
        // particular one.
        for (int c = 0; c < 3; ++c)
            mesh->vertices[idx[c]].triangle = t;
    }
    mesh->triangleCount = triangleCount;
    return mesh;
}

// Neighbours must be settled before edges are built. Supplied neighbours replace linking
// altogether, whatever the link flags say.
TriMesh *createMeshEx(int isDouble, const void *vertices, int vertexStride, int vertexCount,
                      const void *triangles, int triangleStride, int triangleCount,
                      const int *neighbours, int flags)
{
    TriMesh *mesh = createMeshRaw(isDouble, vertices, vertexStride, vertexCount, triangles,
                                  triangleStride, triangleCount);
    if (!mesh)
        return nullptr;
    if (flags & MeshEdgesFlag) {
        mesh->edgeGrowth = edgeStepFor(triangleCount);
        // Sized for a closed mesh plus a tenth: 1000 triangles expect 1500 edges and get 1650
        // slots. Open sides may need more, and growEdges then supplies them.
        mesh->edgeCapacity = int((triangleCount * 3 / 2) * 1.1);
        mesh->edges = static_cast<TriMeshEdge *>(allocElements(sizeof(TriMeshEdge),
                                                               mesh->edgeCapacity));
        if (!mesh->edges) {
            freeMesh(mesh);
            return nullptr;
        }
    }
    if (neighbours) {
        for (int t = 0; t < triangleCount; ++t)
            for (int s = 0; s < 3; ++s) {
                const int u = neighbours[3 * t + s];
                // An out-of-range neighbour becomes an open side. Whether the neighbour points
                // back is not checked here; isMeshTriangleValid tests that.
                mesh->triangles[t].neighbours[s] = (u >= 0 && u < triangleCount) ? u : -1;
            }
    } else if (vertexCount != 0) {
        if (!triangles)
            return mesh;
        if (flags & MeshLinkFlag) {
            // With 0x20 alone, an open side or a clash between triangles fails and the mesh is
            // freed. 0x38 adds the two bits that tolerate these.
            if (!linkMeshTrianglesFlags(mesh, (flags & MeshStrictFlag) ? 0x20 : 0x38)) {
                freeMesh(mesh);
                return nullptr;
            }
        }
    }
    // Comes last, since buildMeshEdges reads the neighbours to give both triangles at a side the
    // same record.
    if (triangles && (flags & MeshEdgesFlag))
        buildMeshEdges(mesh);
    return mesh;
}

TriMesh *createMesh(const void *vertices, int vertexStride, int vertexCount, const void *triangles,
                    int triangleStride, int triangleCount, const int *neighbours)
{
    return createMeshEx(1, vertices, vertexStride, vertexCount, triangles, triangleStride,
                        triangleCount, neighbours, 7);
}

TriMesh *createMeshFlags(const void *vertices, int vertexStride, int vertexCount,
                         const void *triangles, int triangleStride, int triangleCount,
                         const int *neighbours, int flags)
{
    return createMeshEx(1, vertices, vertexStride, vertexCount, triangles, triangleStride,
                        triangleCount, neighbours, flags);
}

// Neighbours and edges are all -1 in the result, until a linking call fills them.
TriMesh *createMeshUnlinked(const void *vertices, int vertexStride, int vertexCount,
                            const void *triangles, int triangleStride, int triangleCount)
{
    return createMeshRaw(1, vertices, vertexStride, vertexCount, triangles, triangleStride,
                         triangleCount);
}

// Passing 0 for both strides makes the arrays read as packed.
TriMesh *createMeshFromIndexed(const IndexedMesh *mesh, int flags)
{
    if (!mesh)
        return nullptr;
    return createMeshEx(mesh->isDouble, mesh->vertices, 0, mesh->vertexCount, mesh->triangles, 0,
                        mesh->triangleCount, mesh->neighbours, flags);
}

// The normal is not written, so the slot keeps what it held, which is zero in fresh room. Growing
// may move the array, so references to vertices taken before the call go stale.
int addMeshVertex(TriMesh *mesh, double x, double y, double z)
{
    if (!growVertices(mesh, 1))
        return -1;
    const int index = mesh->vertexCount++;
    TriMeshVertex &v = mesh->vertices[index];
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.triangle = -1;
    v.flags = 0;
    return index;
}

int addMeshVertexNormal(TriMesh *mesh, const double *position, const double *normal)
{
    const int index = addMeshVertex(mesh, position[0], position[1], position[2]);
    if (index >= 0)
        std::memcpy(mesh->vertices[index].normal, normal, 3 * sizeof(double));
    return index;
}

// An index past the end extends the mesh. With 5 vertices, index 9 reserves 5 more and raises the
// count to 10; vertices 5 to 8 then exist without having been set.
bool setMeshVertex(TriMesh *mesh, int index, double x, double y, double z)
{
    if (index < 0)
        return false;
    if (index >= mesh->vertexCount) {
        if (!growVertices(mesh, index + 1 - mesh->vertexCount))
            return false;
        mesh->vertexCount = index + 1;
    }
    TriMeshVertex &v = mesh->vertices[index];
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    // Also done for a vertex already in use, so code that walks from a vertex to its triangle
    // needs this entry set again.
    v.triangle = -1;
    v.flags = 0;
    return true;
}

// Corners are checked before growing, so a refusal changes nothing. The sides start open even when
// a matching triangle exists.
int addMeshTriangle(TriMesh *mesh, int v0, int v1, int v2)
{
    if (!validVertex(mesh, v0) || !validVertex(mesh, v1) || !validVertex(mesh, v2))
        return -1;
    if (!growTriangles(mesh, 1))
        return -1;
    const int index = mesh->triangleCount++;
    resetTriangle(mesh->triangles[index], v0, v1, v2);
    mesh->vertices[v0].triangle = index;
    mesh->vertices[v1].triangle = index;
    mesh->vertices[v2].triangle = index;
    return index;
}

// Replaces the corners and drops links and flags, which also revives a deleted triangle. Old
// neighbours and edges still name it, so link again afterwards.
bool setMeshTriangle(TriMesh *mesh, int index, int v0, int v1, int v2)
{
    if (!validTriangle(mesh, index) || !validVertex(mesh, v0) || !validVertex(mesh, v1) ||
        !validVertex(mesh, v2))
        return false;
    resetTriangle(mesh->triangles[index], v0, v1, v2);
    mesh->vertices[v0].triangle = index;
    mesh->vertices[v1].triangle = index;
    mesh->vertices[v2].triangle = index;
    return true;
}

namespace {

// Writes the edge record and the matching slots of both triangles together. The side runs from a
// to b in the triangle and from b to a in the neighbour. For edge (0, 1) between (0, 1, 2) and (1,
// 0, 3), the opposite corners become 2 and 3.
void fillEdge(TriMesh *mesh, int k, int triangle, int neighbour, int a, int b)
{
    TriMeshEdge &e = mesh->edges[k];
    e.a = a;
    e.b = b;
    e.triangles[0] = triangle;
    e.triangles[1] = neighbour;
    // Stays -1 for an open side, or where a triangle has no such side; that triangle's slots are
    // then left alone.
    e.opposite[0] = e.opposite[1] = -1;
    TriMeshTriangle &t = mesh->triangles[triangle];
    const int s = sideFromTo(t, a, b);
    if (s >= 0) {
        t.edges[s] = k;
        t.neighbours[s] = neighbour;
        e.opposite[0] = t.vertices[previousCorner(s)];
    }
    if (neighbour >= 0) {
        TriMeshTriangle &u = mesh->triangles[neighbour];
        const int h = sideFromTo(u, b, a);
        if (h >= 0) {
            u.edges[h] = k;
            u.neighbours[h] = triangle;
            e.opposite[1] = u.vertices[previousCorner(h)];
        }
    }
}

} // namespace

// Any negative neighbour is stored as -1 and means an open side. The triangles are validated
// before the array grows.
int addMeshEdge(TriMesh *mesh, int triangle, int neighbour, int a, int b)
{
    if (!validTriangle(mesh, triangle) || (neighbour >= 0 && !validTriangle(mesh, neighbour)))
        return -1;
    if (!growEdges(mesh, 1))
        return -1;
    const int k = mesh->edgeCount++;
    fillEdge(mesh, k, triangle, neighbour < 0 ? -1 : neighbour, a, b);
    // Cleared here because fillEdge leaves flags alone, which lets setMeshEdge keep those of the
    // edge it rewrites.
    mesh->edges[k].flags = 0;
    return k;
}

// Rewrites a record in place. Triangles that used the edge before keep their slots unless they are
// also named in this call.
bool setMeshEdge(TriMesh *mesh, int edge, int triangle, int neighbour, int a, int b)
{
    if (!validEdge(mesh, edge) || !validTriangle(mesh, triangle) ||
        (neighbour >= 0 && !validTriangle(mesh, neighbour)))
        return false;
    fillEdge(mesh, edge, triangle, neighbour < 0 ? -1 : neighbour, a, b);
    return true;
}

// In these three functions n is the number of elements to add beyond the current count, not a
// total.
bool reserveMeshVertices(TriMesh *mesh, int n) { return growVertices(mesh, n); }
bool reserveMeshTriangles(TriMesh *mesh, int n) { return growTriangles(mesh, n); }
bool reserveMeshEdges(TriMesh *mesh, int n) { return growEdges(mesh, n); }

// Cuts each array down to its count. Pointers into the arrays, scratch pointers included, are
// stale afterwards.
void shrinkMesh(TriMesh *mesh)
{
    auto shrink = [](void **array, size_t elementSize, int count, int *capacity) {
        if (!*array)
            return;
        // One slot is kept for an empty array, so realloc is never asked for zero bytes.
        const int target = std::max(count, 1);
        if (*capacity <= target)
            return;
        // The spare ints move with the capacity; their contents are scratch.
        void *smaller = std::realloc(*array, size_t(target) * (elementSize + sizeof(int)));
        // Failure to shrink is harmless: the old block and capacity remain in force.
        if (!smaller)
            return;
        *array = smaller;
        *capacity = target;
    };
    // The lambda takes a void pointer by address, so typed members go through local copies and are
    // written back below.
    void *v = mesh->vertices, *t = mesh->triangles, *e = mesh->edges;
    shrink(&v, sizeof(TriMeshVertex), mesh->vertexCount, &mesh->vertexCapacity);
    shrink(&t, sizeof(TriMeshTriangle), mesh->triangleCount, &mesh->triangleCapacity);
    shrink(&e, sizeof(TriMeshEdge), mesh->edgeCount, &mesh->edgeCapacity);
    mesh->vertices = static_cast<TriMeshVertex *>(v);
    mesh->triangles = static_cast<TriMeshTriangle *>(t);
    mesh->edges = static_cast<TriMeshEdge *>(e);
}

bool linkMeshTriangles(TriMesh *mesh, int strict)
{
    return linkMeshTrianglesFlags(mesh, strict ? 0x20 : 0x38);
}

bool linkMeshTrianglesStrict(TriMesh *mesh) { return linkMeshTrianglesFlags(mesh, 0x20); }

// Pairs triangles whose sides join the same two vertices in opposite directions. Bit 0x20 first
// clears existing links, 0x10 passes over clashing triangles instead of failing, and 0x08 accepts
// sides without a partner. Edge records are given up at once, and after a failure the links made
// so far remain.
bool linkMeshTrianglesFlags(TriMesh *mesh, int flags)
{
    mesh->edgeCount = 0;
    const int nv = mesh->vertexCount, nt = mesh->triangleCount;
    TriMeshTriangle *tris = mesh->triangles;
    // Without this bit, existing links are kept and the search covers the sides still open.
    if (flags & 0x20)
        for (int t = 0; t < nt; ++t)
            if (!(tris[t].flags & MeshDeleted))
                for (int s = 0; s < 3; ++s)
                    tris[t].edges[s] = tris[t].neighbours[s] = -1;
    auto usable = [&](int t) {
        if (tris[t].flags & MeshDeleted)
            return false;
        for (int c = 0; c < 3; ++c)
            if (!validVertex(mesh, tris[t].vertices[c]))
                return false;
        return true;
    };
    // Counts are stored one place up, so after the running sum the triangles at v occupy start[v]
    // up to start[v + 1]. Triangles (0, 1, 2) and (2, 1, 3) give 0, 1, 3, 5, 6.
    int *start = static_cast<int *>(std::calloc(size_t(nv) + 1, sizeof(int)));
    if (!start)
        return false;
    long long total = 0;
    for (int t = 0; t < nt; ++t)
        if (usable(t))
            for (int c = 0; c < 3; ++c)
                ++start[tris[t].vertices[c] + 1];
    for (int v = 0; v < nv; ++v) {
        total += start[v + 1];
        start[v + 1] = int(total);
    }
    // At least one int is requested, so a mesh without usable triangles does not look like a
    // failed allocation.
    int *list = static_cast<int *>(std::malloc(size_t(std::max<long long>(total, 1)) * sizeof(int)));
    int *fill = static_cast<int *>(std::malloc((size_t(nv) + 1) * sizeof(int)));
    if (!list || !fill) {
        std::free(start);
        std::free(list);
        std::free(fill);
        return false;
    }
    // The copy advances as the lists fill, while start keeps the boundaries for the search.
    std::memcpy(fill, start, (size_t(nv) + 1) * sizeof(int));
    for (int t = 0; t < nt; ++t)
        if (usable(t))
            for (int c = 0; c < 3; ++c)
                list[fill[tris[t].vertices[c]]++] = t;
    std::free(fill);

    bool ok = true;
    const bool skipBad = flags & 0x10;
    const bool allowOpen = flags & 0x08;
    for (int t = 0; t < nt && ok; ++t) {
        if (!usable(t))
            continue;
        for (int s = 0; s < 3 && ok; ++s) {
            // Linked already, either from a lower-numbered triangle or by links kept from before.
            if (tris[t].neighbours[s] >= 0)
                continue;
            const int a = tris[t].vertices[s], b = tris[t].vertices[nextCorner(s)];
            bool linked = false;
            for (int i = start[a]; i < start[a + 1] && ok && !linked; ++i) {
                const int u = list[i];
                // Each pair is handled once, from its lower-numbered triangle, which sets both
                // directions.
                if (u <= t || (tris[u].flags & MeshDeleted))
                    continue;
                for (int h = 0; h < 3; ++h) {
                    const int uh = tris[u].vertices[h], un = tris[u].vertices[nextCorner(h)];
                    // The partner runs the side backwards: side 1 to 2 of (0, 1, 2) meets side 2
                    // to 1 of (2, 1, 3).
                    if (uh == b && un == a) {
                        const int slot = tris[u].neighbours[h];
                        if (slot < 0 || slot == t) {
                            tris[t].neighbours[s] = u;
                            tris[u].neighbours[h] = t;
                            linked = true;
                            // A partner has been found, but when clashes count the rest of the
                            // list is searched for a second one, which would mean three triangles
                            // on one side.
                            if (!skipBad) {
                                for (int j = i + 1; j < start[a + 1]; ++j) {
                                    const int w = list[j];
                                    if (w <= t || (tris[w].flags & MeshDeleted) || w == u)
                                        continue;
                                    if (sideFromTo(tris[w], b, a) >= 0) {
                                        ok = false;
                                        break;
                                    }
                                }
                            }
                            break;
                        }
                        // The side matches but is taken by another triangle. When clashes are
                        // tolerated, the search goes on with the next triangle at a.
                        if (!skipBad)
                            ok = false;
                        break;
                    }
                    // Running the side in the same direction means the two triangles are wound
                    // against each other, so they cannot be linked.
                    if (uh == a && un == b) {
                        if (!skipBad)
                            ok = false;
                        break;
                    }
                }
            }
            // No partner turned up, so the side is open, which is an error unless 0x08 is set.
            if (ok && !linked && !allowOpen)
                ok = false;
        }
    }
    std::free(start);
    std::free(list);
    return ok;
}

// Gives each side without an edge a record and shares it with the neighbour. Two triangles joined
// at one side yield five records: three from the first and two from the second. Neighbours must be
// linked beforehand, or a common side gets two records.
bool buildMeshEdges(TriMesh *mesh)
{
    for (int t = 0; t < mesh->triangleCount; ++t) {
        if (mesh->triangles[t].flags & MeshDeleted)
            continue;
        for (int s = 0; s < 3; ++s) {
            // Filled earlier when the neighbour was visited, or kept from a previous build.
            if (mesh->triangles[t].edges[s] >= 0)
                continue;
            // Must come before the references below, because growing can move the edge array.
            if (!growEdges(mesh, 1))
                return false;
            const int k = mesh->edgeCount++;
            TriMeshTriangle &tri = mesh->triangles[t];
            TriMeshEdge &e = mesh->edges[k];
            e.a = tri.vertices[s];
            e.b = tri.vertices[nextCorner(s)];
            e.opposite[0] = tri.vertices[previousCorner(s)];
            e.opposite[1] = -1;
            e.triangles[0] = t;
            e.triangles[1] = tri.neighbours[s];
            e.flags = 0;
            tri.edges[s] = k;
            const int u = tri.neighbours[s];
            if (validTriangle(mesh, u)) {
                TriMeshTriangle &nb = mesh->triangles[u];
                // The neighbour runs the side from b to a, so its side number is the corner
                // holding b. For side 1 to 2 of (0, 1, 2) and neighbour (2, 1, 3), that is corner
                // 0, and the opposite vertex is 3.
                const int c = cornerOfVertex(nb.vertices, e.b);
                if (c >= 0) {
                    nb.edges[c] = k;
                    e.opposite[1] = nb.vertices[previousCorner(c)];
                }
            }
        }
    }
    return true;
}

// Starts over with a new edge array, then relinks and refills it. Neighbours are recomputed too,
// so links set by hand are lost.
bool rebuildMeshEdges(TriMesh *mesh)
{
    mesh->edgeGrowth = edgeStepFor(mesh->triangleCount);
    const int capacity = int(mesh->edgeGrowth * 1.1);
    std::free(mesh->edges);
    mesh->edges = static_cast<TriMeshEdge *>(allocElements(sizeof(TriMeshEdge), capacity));
    mesh->edgeCount = 0;
    // Pointer and capacity stay consistent when memory runs out: null with no room, which
    // growEdges can start from.
    mesh->edgeCapacity = mesh->edges ? capacity : 0;
    if (!mesh->edges)
        return false;
    // Edge slots of the triangles name the discarded records: drop them before relinking.
    for (int t = 0; t < mesh->triangleCount; ++t)
        for (int s = 0; s < 3; ++s)
            mesh->triangles[t].edges[s] = -1;
    // With 0x38 open and clashing sides are accepted, so false here means an allocation failed.
    if (!linkMeshTrianglesFlags(mesh, 0x38))
        return false;
    mesh->edgeCount = 0;
    return buildMeshEdges(mesh);
}

void computeMeshNormals(TriMesh *mesh) { computeNormals(mesh, false); }
void computeMeshNormalsWeighted(TriMesh *mesh) { computeNormals(mesh, true); }

void triangleNormal(const double *p0, const double *p1, const double *p2, double *normal)
{
    faceCross(p0, p1, p2, normal);
    const double len =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // Degenerate triangles would divide by zero, and NaN lengths fail this test as well; both give
    // a zero normal.
    if (len > 0) {
        normal[0] /= len;
        normal[1] /= len;
        normal[2] /= len;
    } else {
        normal[0] = normal[1] = normal[2] = 0;
    }
}

// Returns the length before normalising, which is twice the area, or 0 for a degenerate triangle.
// Corners (0, 0, 0), (2, 0, 0) and (0, 3, 0) give the normal (0, 0, 1) and return 6.
float triangleNormalF(const float *p0, const float *p1, const float *p2, float *normal)
{
    const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    normal[0] = u[1] * v[2] - u[2] * v[1];
    normal[1] = u[2] * v[0] - u[0] * v[2];
    normal[2] = u[0] * v[1] - u[1] * v[0];
    const float len =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (len > 0) {
        normal[0] /= len;
        normal[1] /= len;
        normal[2] /= len;
    } else {
        normal[0] = normal[1] = normal[2] = 0;
    }
    return len;
}

// Stores the minima in slots 0 to 2 and the maxima in 3 to 5. Deleted vertices count as well, and
// an empty mesh gets zeros.
void computeMeshBounds(TriMesh *mesh)
{
    double *b = mesh->bounds;
    if (mesh->vertexCount <= 0) {
        for (int k = 0; k < 6; ++k)
            b[k] = 0;
        return;
    }
    // Seeded from vertex 0, so no artificial starting value can end up in the box.
    for (int k = 0; k < 3; ++k) {
        b[k] = b[k + 3] = mesh->vertices[0].position[k];
    }
    for (int i = 1; i < mesh->vertexCount; ++i)
        for (int k = 0; k < 3; ++k) {
            const double p = mesh->vertices[i].position[k];
            b[k] = std::min(b[k], p);
            b[k + 3] = std::max(b[k + 3], p);
        }
    for (int k = 0; k < 3; ++k) {
        // Each side moves out by a thousandth of the extent: 0 to 10 becomes -0.01 to 10.01. An
        // axis along which the mesh is flat gets no margin.
        const double margin = (b[k + 3] - b[k]) * 0.001;
        b[k] -= margin;
        b[k + 3] += margin;
    }
}

// Differs from vertexCount, which includes deleted vertices and remains the bound for indices.
int countMeshVertices(const TriMesh *mesh)
{
    int n = 0;
    for (int i = 0; i < mesh->vertexCount; ++i)
        if (!(mesh->vertices[i].flags & MeshDeleted))
            ++n;
    return n;
}

int countMeshTriangles(const TriMesh *mesh)
{
    int n = 0;
    for (int i = 0; i < mesh->triangleCount; ++i)
        if (!(mesh->triangles[i].flags & MeshDeleted))
            ++n;
    return n;
}

// Returns the number of triangles visited, not the number changed. Passing MeshDeleted among the
// bits brings deleted triangles back.
int clearTriangleFlags(TriMesh *mesh, int bits)
{
    for (int i = 0; i < mesh->triangleCount; ++i)
        mesh->triangles[i].flags &= ~bits;
    return mesh->triangleCount;
}

void setVertexFlags(TriMesh *mesh, int bits)
{
    for (int i = 0; i < mesh->vertexCount; ++i)
        mesh->vertices[i].flags |= bits;
}

// Invalid indices are skipped and the result is true regardless. Triangles keep naming a deleted
// edge in their slots.
bool setEdgesDeleted(TriMesh *mesh, const int *indices, int count, int on)
{
    for (int i = 0; i < count; ++i) {
        const int e = indices[i];
        if (!validEdge(mesh, e))
            continue;
        if (on)
            mesh->edges[e].flags |= MeshDeleted;
        else
            mesh->edges[e].flags &= ~MeshDeleted;
    }
    return true;
}

// Changes the flag alone: neighbours, edges and vertices go on naming the triangle, so switching
// it off again restores it with its links.
bool setTrianglesDeleted(TriMesh *mesh, const int *indices, int count, int on)
{
    for (int i = 0; i < count; ++i) {
        const int t = indices[i];
        if (!validTriangle(mesh, t))
            continue;
        if (on)
            mesh->triangles[t].flags |= MeshDeleted;
        else
            mesh->triangles[t].flags &= ~MeshDeleted;
    }
    return true;
}

// Sets the mark and never removes it. Triangles that use the vertex are not marked with it.
void flagVerticesDeleted(TriMesh *mesh, const int *indices, int count)
{
    for (int i = 0; i < count; ++i)
        if (validVertex(mesh, indices[i]))
            mesh->vertices[indices[i]].flags |= MeshDeleted;
}

// Tests from corner 2 downwards, so for a repeated vertex the highest corner is returned: 4 in (4,
// 7, 4) gives 2.
int cornerOfVertex(const int *triple, int vertex)
{
    if (triple[2] == vertex)
        return 2;
    if (triple[1] == vertex)
        return 1;
    if (triple[0] == vertex)
        return 0;
    return -1;
}

// Accepts -1 as an empty entry any number of times, but no other repeats: (5, -1, -1) passes and
// (5, 5, -1) fails.
bool isIndexTripleValid(const int *triple, int limit)
{
    for (int c = 0; c < 3; ++c)
        if (triple[c] < -1 || triple[c] >= limit)
            return false;
    for (int c = 0; c < 3; ++c)
        if (triple[c] >= 0 && (triple[c] == triple[nextCorner(c)]))
            return false;
    return true;
}

// Checks that the triangle, its neighbours and its edge records agree in both directions. Missing
// links are not errors, so an unlinked triangle passes, as does the deleted placeholder
// createMeshRaw stores with every entry at -1.
bool isMeshTriangleValid(const TriMesh *mesh, int triangle)
{
    if (!validTriangle(mesh, triangle))
        return false;
    const TriMeshTriangle &t = mesh->triangles[triangle];
    // The range checks come first, because the loop uses these numbers as indices without testing
    // them again.
    if (!isIndexTripleValid(t.vertices, mesh->vertexCount) ||
        !isIndexTripleValid(t.neighbours, mesh->triangleCount) ||
        !isIndexTripleValid(t.edges, mesh->edgeCount))
        return false;
    for (int s = 0; s < 3; ++s) {
        const int a = t.vertices[s], b = t.vertices[nextCorner(s)], third = t.vertices[previousCorner(s)];
        const int u = t.neighbours[s];
        int uThird = -1;
        if (u >= 0) {
            if (u == triangle)
                return false;
            const TriMeshTriangle &n = mesh->triangles[u];
            // The neighbour must have the same side reversed and name this triangle in that very
            // slot.
            const int h = sideFromTo(n, b, a);
            if (h < 0 || n.neighbours[h] != triangle)
                return false;
            uThird = n.vertices[previousCorner(h)];
        }
        const int k = t.edges[s];
        if (k < 0)
            continue;
        const TriMeshEdge &e = mesh->edges[k];
        // Either direction will do, since the record follows the triangle that created it and this
        // may be the other one.
        if (!((e.a == a && e.b == b) || (e.a == b && e.b == a)))
            return false;
        int mine;
        if (e.triangles[0] == triangle)
            mine = 0;
        else if (e.triangles[1] == triangle)
            mine = 1;
        else
            return false;
        // With this triangle's position in the record known, the other position must hold the
        // neighbour and its far corner, or -1 for both on an open side.
        if (e.opposite[mine] != third || e.triangles[1 - mine] != u || e.opposite[1 - mine] != uThird)
            return false;
    }
    return true;
}

// Compares every pair, so the time grows with the square of the vertex count. The later vertex of
// a close pair gets value in its triangle field, replacing its incident triangle. The result
// counts pairs: three vertices at one point give 3, although two are marked.
int flagCoincidentVertices(TriMesh *mesh, int value)
{
    int pairs = 0;
    for (int i = 0; i < mesh->vertexCount; ++i)
        for (int j = i + 1; j < mesh->vertexCount; ++j) {
            const double *p = mesh->vertices[i].position, *q = mesh->vertices[j].position;
            const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            // Compares squared distances, so the limit corresponds to a distance of 0.00001 in
            // mesh units.
            if (dx * dx + dy * dy + dz * dz < 1e-10) {
                mesh->vertices[j].triangle = value;
                ++pairs;
            }
        }
    return pairs;
}

// The scratch ints belong to the same blocks and go with them. Meshes only partly built can be
// passed, since arrays not yet allocated are null.
void freeMesh(TriMesh *mesh)
{
    if (!mesh)
        return;
    std::free(mesh->vertices);
    std::free(mesh->triangles);
    std::free(mesh->edges);
    std::free(mesh);
}
