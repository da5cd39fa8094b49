/*
 * Keeps a triangle mesh in flat C-heap arrays (coordinates as float or double, three corner
 * indices per triangle, optionally three neighbours per triangle) and creates, grows, links,
 * measures and smooths it. Slot s of a triangle's neighbours belongs to the edge from corner s to
 * the next corner and names the triangle across it, or -1. Linking fills these slots, and the
 * vertex ring walk steps through them, so a ring needs a linked mesh. Averaging uses ring walks
 * when it has neighbours and a bit set, and plain triangle sums otherwise. Linking, normals and
 * averaging check all corner indices before using them.
 */
#include "mesh/MeshKernelPrivate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace meshkernel;

namespace {

size_t vertexBytes(const IndexedMesh *mesh) { return mesh->isDouble ? 3 * sizeof(double) : 3 * sizeof(float); }

// Reads either precision as double, so the algorithms below need one version. The index is widened
// to size_t before the multiplication, because 3 * vertex can exceed an int.
double coordinate(const IndexedMesh *mesh, int vertex, int k)
{
    if (mesh->isDouble)
        return static_cast<const double *>(mesh->vertices)[3 * size_t(vertex) + k];
    return static_cast<const float *>(mesh->vertices)[3 * size_t(vertex) + k];
}

// The array is a separate argument so that the same writer serves positions, normals and a fresh
// block; the mesh supplies just the precision, which the array must share.
void setCoordinate(IndexedMesh *mesh, void *array, int vertex, int k, double value)
{
    if (mesh->isDouble)
        static_cast<double *>(array)[3 * size_t(vertex) + k] = value;
    else
        static_cast<float *>(array)[3 * size_t(vertex) + k] = float(value);
}

// Every triangle's corners name existing vertices; the walks and tables below rely on it.
bool indicesInRange(const IndexedMesh *mesh)
{
    const size_t n = size_t(mesh->triangleCount) * 3;
    for (size_t i = 0; i < n; ++i)
        if (mesh->triangles[i] < 0 || mesh->triangles[i] >= mesh->vertexCount)
            return false;
    return true;
}

// Picks the larger of the exact need, 1000 and the old capacity times the factor. With count 900,
// capacity 1000, factor 1.5 and n 200 the need is 1100, growth gives 1500, and 1500 is returned.
// -1 means that even the exact need does not fit an int.
int newCapacity(int count, int capacity, double factor, int n)
{
    // A mesh fresh from createIndexedMesh has zeroed growth factors, which end up here as 1.4.
    if (factor <= 1.0)
        factor = 1.4;
    long long target = std::max<long long>((long long)count + n, 1000);
    target = std::max<long long>(target, (long long)(capacity * factor));
    // Growth beyond the int range falls back to the exact need before giving up.
    if (target > INT_MAX)
        target = (long long)count + n;
    return target > INT_MAX ? -1 : int(target);
}

// A triangle that names the vertex twice reports the lower corner; -1 means the vertex is not a
// corner.
int cornerIn(const int *triple, int vertex)
{
    for (int c = 0; c < 3; ++c)
        if (triple[c] == vertex)
            return c;
    return -1;
}

} // namespace

void indexedVertex(const IndexedMesh *mesh, int vertex, double *out)
{
    for (int k = 0; k < 3; ++k)
        out[k] = coordinate(mesh, vertex, k);
}

// On success the mesh takes over the three arrays, which must come from malloc or its relatives,
// and the caller's vertices pointer may be stale after a conversion. On null the caller still owns
// all of them. The capacities start at 0, so the first reserve call on a non-empty mesh
// reallocates.
IndexedMesh *createIndexedMesh(int targetDouble, int sourceDouble, void *vertices, int vertexCount,
                               int *triangles, int triangleCount, int *neighbours)
{
    if (vertexCount < 0 || triangleCount < 0)
        return nullptr;
    auto *mesh = static_cast<IndexedMesh *>(std::calloc(1, sizeof(IndexedMesh)));
    if (!mesh)
        return nullptr;
    // Reduced to 0 or 1 so that two different nonzero flags do not trigger a conversion, and
    // because IndexedMesh::smooth accepts exactly these two values.
    targetDouble = targetDouble ? 1 : 0;
    sourceDouble = sourceDouble ? 1 : 0;
    const size_t n = size_t(vertexCount) * 3;
    if (vertices && n > 0 && targetDouble != sourceDouble) {
        if (!targetDouble) {
            const double *d = static_cast<const double *>(vertices);
            float *f = static_cast<float *>(vertices);
            // Narrowing in place must run upwards: float i lies at byte 4i, at or before double i
            // at byte 8i, so a write does not reach a double still to be read.
            for (size_t i = 0; i < n; ++i) {
                const double value = d[i];
                f[i] = float(value);
            }
            // A failed shrink keeps the larger block, which still holds the floats.
            if (void *smaller = std::realloc(vertices, n * sizeof(float)))
                vertices = smaller;
        } else {
            // The block must grow before the values widen. A failed realloc leaves the old block
            // untouched, so the caller can still free it.
            void *larger = std::realloc(vertices, n * sizeof(double));
            if (!larger) {
                std::free(mesh);
                return nullptr;
            }
            vertices = larger;
            const float *f = static_cast<const float *>(vertices);
            double *d = static_cast<double *>(vertices);
            // Widening in place must run downwards: double i covers the bytes of floats 2i and 2i
            // + 1, which have been read by then. Running upwards, writing double 1 would destroy
            // floats 2 and 3.
            for (size_t i = n; i-- > 0;)
                d[i] = f[i];
        }
    }
    mesh->vertices = vertices;
    mesh->triangles = triangles;
    mesh->neighbours = neighbours;
    mesh->isDouble = targetDouble;
    mesh->vertexCount = vertexCount;
    mesh->triangleCount = triangleCount;
    return mesh;
}

void freeIndexedMesh(IndexedMesh *mesh)
{
    if (!mesh)
        return;
    std::free(mesh->vertices);
    std::free(mesh->normals);
    std::free(mesh->triangles);
    std::free(mesh->neighbours);
    std::free(mesh);
}

// Makes room for n more vertices without changing the count. Positions and normals grow together,
// since one capacity describes both.
bool reserveIndexedVertices(IndexedMesh *mesh, int n)
{
    if (n < 0)
        return false;
    if (mesh->vertexCapacity >= (long long)mesh->vertexCount + n)
        return true;
    const int capacity = newCapacity(mesh->vertexCount, mesh->vertexCapacity, mesh->vertexGrowth, n);
    if (capacity < 0)
        return false;
    const size_t bytes = size_t(capacity) * vertexBytes(mesh);
    void *v = std::realloc(mesh->vertices, bytes);
    if (!v)
        return false;
    // The pointer is stored at once because realloc may have released the old block. If the
    // normals then fail to grow, the capacity keeps its old value, which both arrays still
    // satisfy.
    mesh->vertices = v;
    if (mesh->normals) {
        void *nn = std::realloc(mesh->normals, bytes);
        if (!nn)
            return false;
        mesh->normals = nn;
    }
    mesh->vertexCapacity = capacity;
    return true;
}

// Works like reserveIndexedVertices, with the neighbours growing alongside the triangles. The
// added entries are uninitialised, so whoever appends triangles must also set their neighbour
// slots.
bool reserveIndexedTriangles(IndexedMesh *mesh, int n)
{
    if (n < 0)
        return false;
    if (mesh->triangleCapacity >= (long long)mesh->triangleCount + n)
        return true;
    const int capacity =
        newCapacity(mesh->triangleCount, mesh->triangleCapacity, mesh->triangleGrowth, n);
    if (capacity < 0)
        return false;
    const size_t bytes = size_t(capacity) * 3 * sizeof(int);
    void *t = std::realloc(mesh->triangles, bytes);
    if (!t)
        return false;
    mesh->triangles = static_cast<int *>(t);
    if (mesh->neighbours) {
        void *nb = std::realloc(mesh->neighbours, bytes);
        if (!nb)
            return false;
        mesh->neighbours = static_cast<int *>(nb);
    }
    mesh->triangleCapacity = capacity;
    return true;
}

// Pairs each directed edge a to b with a later triangle that holds b to a, searching just the
// triangles around a. Flag 0x20 clears old links first, 0x10 tolerates edges that cannot be paired
// properly, and 0x08 allows edges without a partner. Failure frees the neighbours, so no partial
// links remain.
bool linkIndexedMesh(IndexedMesh *mesh, int flags)
{
    const int nt = mesh->triangleCount, nv = mesh->vertexCount;
    auto fail = [mesh]() {
        std::free(mesh->neighbours);
        mesh->neighbours = nullptr;
        return false;
    };
    if (!mesh->neighbours) {
        // Sized by the capacity, not the count, because reserveIndexedTriangles takes the
        // neighbours to have as much room as the triangles.
        const size_t slots = size_t(std::max(std::max(nt, mesh->triangleCapacity), 1)) * 3;
        mesh->neighbours = static_cast<int *>(std::malloc(slots * sizeof(int)));
        if (!mesh->neighbours)
            return false;
        for (size_t i = 0; i < slots; ++i)
            mesh->neighbours[i] = -1;
    }
    if (!indicesInRange(mesh))
        return fail();
    int *nb = mesh->neighbours;
    const int *tri = mesh->triangles;
    if (flags & 0x20)
        for (size_t i = 0; i < size_t(nt) * 3; ++i)
            nb[i] = -1;
    int *start = static_cast<int *>(std::calloc(size_t(nv) + 1, sizeof(int)));
    int *list = static_cast<int *>(std::malloc((size_t(nt) * 3 + 1) * sizeof(int)));
    int *fill = static_cast<int *>(std::malloc((size_t(nv) + 1) * sizeof(int)));
    if (!start || !list || !fill) {
        std::free(start);
        std::free(list);
        std::free(fill);
        return fail();
    }
    // Counts go one place to the right, so that the running sum turns start[v] into the beginning
    // of v's list and start[v + 1] into its end. Triangles (0, 1, 2) and (0, 2, 3) give start = 0,
    // 2, 3, 5, 6.
    for (size_t i = 0; i < size_t(nt) * 3; ++i)
        ++start[tri[i] + 1];
    for (int v = 0; v < nv; ++v)
        start[v + 1] += start[v];
    // The filling moves a cursor per vertex, so it works on a copy and start stays valid for the
    // search. Triangles are entered in ascending order.
    std::memcpy(fill, start, (size_t(nv) + 1) * sizeof(int));
    for (int t = 0; t < nt; ++t)
        for (int c = 0; c < 3; ++c)
            list[fill[tri[3 * t + c]]++] = t;
    std::free(fill);

    const bool skipBad = flags & 0x10, allowOpen = flags & 0x08;
    bool ok = true;
    for (int t = 0; t < nt && ok; ++t) {
        for (int s = 0; s < 3 && ok; ++s) {
            // Already linked, either from a lower triangle or by an earlier call without flag
            // 0x20.
            if (nb[3 * t + s] >= 0)
                continue;
            const int a = tri[3 * t + s], b = tri[3 * t + nextCorner(s)];
            bool linked = false;
            for (int i = start[a]; i < start[a + 1] && ok && !linked; ++i) {
                const int u = list[i];
                // A pair is handled from its lower triangle, which writes both sides.
                if (u <= t)
                    continue;
                for (int h = 0; h < 3; ++h) {
                    const int uh = tri[3 * u + h], un = tri[3 * u + nextCorner(h)];
                    // Triangles with matching winding run through their shared edge in opposite
                    // directions.
                    if (uh == b && un == a) {
                        const int slot = nb[3 * u + h];
                        // The slot must be free or already name t; otherwise a third triangle has
                        // claimed this edge.
                        if (slot < 0 || slot == t) {
                            nb[3 * t + s] = u;
                            nb[3 * u + h] = t;
                            linked = true;
                            // The search stops at the first partner, so the rest of the list is
                            // scanned here for another triangle with the same reversed edge, which
                            // makes the edge non-manifold.
                            if (!skipBad)
                                for (int j = i + 1; j < start[a + 1] && ok; ++j) {
                                    const int w = list[j];
                                    if (w <= t || w == u)
                                        continue;
                                    for (int g = 0; g < 3; ++g)
                                        if (tri[3 * w + g] == b && tri[3 * w + nextCorner(g)] == a)
                                            ok = false;
                                }
                            break;
                        }
                        if (!skipBad)
                            ok = false;
                        break;
                    }
                    // Both triangles run through the edge in the same direction: their windings
                    // disagree or one repeats the other.
                    if (uh == a && un == b) {
                        if (!skipBad)
                            ok = false;
                        break;
                    }
                }
            }
            if (ok && !linked && !allowOpen)
                ok = false;
        }
    }
    std::free(start);
    std::free(list);
    return ok ? true : fail();
}

// Adds each triangle's normal to its three corners, then scales the sums to unit length. A bit
// already set in bitSet leaves that vertex's sum unscaled; on return the bits of all vertices used
// by triangles are set.
bool computeIndexedNormals(IndexedMesh *mesh, uint32_t *bitSet)
{
    if (!indicesInRange(mesh))
        return false;
    const size_t bytes = size_t(std::max(mesh->vertexCount, 1)) * vertexBytes(mesh);
    if (!mesh->normals) {
        mesh->normals = std::calloc(1, bytes);
        if (!mesh->normals)
            return false;
    } else {
        // The loop below adds to what is there, so normals from an earlier call must be cleared.
        std::memset(mesh->normals, 0, size_t(mesh->vertexCount) * vertexBytes(mesh));
    }
    uint32_t *own = nullptr;
    if (!bitSet) {
        own = static_cast<uint32_t *>(std::calloc(size_t(mesh->vertexCount) / 32 + 1, 4));
        if (!own)
            return false;
        bitSet = own;
    }
    auto normal = [mesh](int v, int k) {
        return mesh->isDouble ? static_cast<double *>(mesh->normals)[3 * size_t(v) + k]
                              : static_cast<float *>(mesh->normals)[3 * size_t(v) + k];
    };
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const int *v = mesh->triangles + 3 * size_t(t);
        double p[3][3], n[3];
        for (int c = 0; c < 3; ++c)
            indexedVertex(mesh, v[c], p[c]);
        triangleNormal(p[0], p[1], p[2], n);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                setCoordinate(mesh, mesh->normals, v[c], k, normal(v[c], k) + n[k]);
    }
    for (int t = 0; t < mesh->triangleCount; ++t)
        for (int c = 0; c < 3; ++c) {
            const int v = mesh->triangles[3 * size_t(t) + c];
            // Vertex 37 is bit 5 of word 1. The mark makes a shared vertex get scaled once, at the
            // first triangle that names it.
            if (bitSet[v >> 5] & (1u << (v & 31)))
                continue;
            bitSet[v >> 5] |= 1u << (v & 31);
            const double x = normal(v, 0), y = normal(v, 1), z = normal(v, 2);
            const double len = std::sqrt(x * x + y * y + z * z);
            // Opposing normals can cancel out; such a vertex keeps a zero normal instead of being
            // divided by zero.
            if (len > 0) {
                setCoordinate(mesh, mesh->normals, v, 0, x / len);
                setCoordinate(mesh, mesh->normals, v, 1, y / len);
                setCoordinate(mesh, mesh->normals, v, 2, z / len);
            }
        }
    std::free(own);
    return true;
}

// Writes the three minima, then the three maxima. An empty mesh gives six zeros.
void computeIndexedBounds(const IndexedMesh *mesh, double *box)
{
    if (mesh->vertexCount <= 0) {
        for (int k = 0; k < 6; ++k)
            box[k] = 0;
        return;
    }
    indexedVertex(mesh, 0, box);
    indexedVertex(mesh, 0, box + 3);
    for (int i = 1; i < mesh->vertexCount; ++i)
        for (int k = 0; k < 3; ++k) {
            const double p = coordinate(mesh, i, k);
            box[k] = std::min(box[k], p);
            box[k + 3] = std::max(box[k + 3], p);
        }
    for (int k = 0; k < 3; ++k) {
        // Widens each side by a thousandth of the extent: 0 to 10 becomes -0.01 to 10.01. An axis
        // without extent stays flat.
        const double margin = (box[k + 3] - box[k]) * 0.001;
        box[k] -= margin;
        box[k + 3] += margin;
    }
}

// The exact box, without the margin of computeIndexedBounds. The triangle index is not checked.
void indexedTriangleBounds(const IndexedMesh *mesh, int triangle, double *box)
{
    const int *v = mesh->triangles + 3 * size_t(triangle);
    indexedVertex(mesh, v[0], box);
    indexedVertex(mesh, v[0], box + 3);
    for (int c = 1; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            const double p = coordinate(mesh, v[c], k);
            box[k] = std::min(box[k], p);
            box[k + 3] = std::max(box[k + 3], p);
        }
}

// Starts a walk around vertex and returns the first ring vertex, the corner after it in
// startTriangle, or -1 if there is none. The first step will cross the edge from the centre to
// that corner.
int beginIndexedVertexRing(const IndexedMesh *mesh, int vertex, int startTriangle,
                           VertexRingIterator *it)
{
    it->start = startTriangle;
    it->phase = 0;
    it->next = -1;
    it->corner = -1;
    it->lastTriangle = startTriangle;
    if (startTriangle < 0 || startTriangle >= mesh->triangleCount || !mesh->neighbours)
        return -1;
    const int *tri = mesh->triangles + 3 * size_t(startTriangle);
    it->corner = cornerIn(tri, vertex);
    if (it->corner < 0) {
        // A negative start makes the next call of nextIndexedVertexRing end at once.
        it->start = -1;
        return -1;
    }
    it->next = mesh->neighbours[3 * size_t(startTriangle) + it->corner];
    return tri[nextCorner(it->corner)];
}

// Phase 0 turns one way until it returns to the start or meets a border; phase 2 then covers the
// other side of the start triangle. For centre 0 in the open fan (0, 1, 2), (0, 2, 3), (0, 3, 4),
// starting at the middle triangle, the ring comes out as 2, 1, 3, 4, so it is not in geometric
// order.
int nextIndexedVertexRing(const IndexedMesh *mesh, int vertex, VertexRingIterator *it)
{
    if (it->start < 0 || it->next == it->start)
        return -1;
    int t;
    if (it->next < 0) {
        if (it->phase == 2) {
            // corner still names the centre in the last triangle visited
            const int *tri = mesh->triangles + 3 * size_t(it->lastTriangle);
            // Setting next to start is the end mark that the first test of the following call
            // recognises.
            it->next = it->start;
            return tri[previousCorner(it->corner)];
        }
        const int *startTri = mesh->triangles + 3 * size_t(it->start);
        const int sc = cornerIn(startTri, vertex);
        t = mesh->neighbours[3 * size_t(it->start) + previousCorner(sc)];
        // The start triangle itself lies on the other border, so its remaining corner is the last
        // ring vertex.
        if (t < 0) {
            it->next = it->start;
            return startTri[previousCorner(sc)];
        }
        it->start = t;
        it->phase = 2;
    } else {
        t = it->next;
    }
    // A link beyond the triangles, or to a triangle without the centre below, ends the walk.
    if (t >= mesh->triangleCount)
        return -1;
    const int *tri = mesh->triangles + 3 * size_t(t);
    const int c = cornerIn(tri, vertex);
    if (c < 0)
        return -1;
    it->corner = c;
    it->lastTriangle = t;
    // Phase 0 leaves through the edge that starts at the centre, phase 2 through the one that ends
    // there.
    it->next = mesh->neighbours[3 * size_t(t) + (it->phase == 0 ? c : previousCorner(c))];
    return tri[nextCorner(c)];
}

// Copies the mesh into new flat arrays and leaves the source alone. Bit 0 of options copies the
// neighbours too, slot for slot.
IndexedMesh *indexedMeshFromMesh(const TriMesh *mesh, int isDouble, int options)
{
    if (!mesh)
        return nullptr;
    const size_t nv = size_t(mesh->vertexCount), nt = size_t(mesh->triangleCount);
    // At least one element is requested, because malloc(0) may return null and would look like a
    // failure.
    void *vertices = std::malloc(std::max<size_t>(nv, 1) * 3 * (isDouble ? sizeof(double) : sizeof(float)));
    int *triangles = static_cast<int *>(std::malloc(std::max<size_t>(nt, 1) * 3 * sizeof(int)));
    int *neighbours = (options & 1) ? static_cast<int *>(std::malloc(std::max<size_t>(nt, 1) * 3 * sizeof(int)))
                                    : nullptr;
    if (!vertices || !triangles || ((options & 1) && !neighbours)) {
        std::free(vertices);
        std::free(triangles);
        std::free(neighbours);
        return nullptr;
    }
    for (size_t i = 0; i < nv; ++i)
        for (int k = 0; k < 3; ++k) {
            if (isDouble)
                static_cast<double *>(vertices)[3 * i + k] = mesh->vertices[i].position[k];
            else
                static_cast<float *>(vertices)[3 * i + k] = float(mesh->vertices[i].position[k]);
        }
    for (size_t t = 0; t < nt; ++t)
        for (int c = 0; c < 3; ++c) {
            triangles[3 * t + c] = mesh->triangles[t].vertices[c];
            if (neighbours)
                neighbours[3 * t + c] = mesh->triangles[t].neighbours[c];
        }
    // Equal precision flags rule out a conversion, so vertices is still the right pointer to free
    // if this fails.
    IndexedMesh *out = createIndexedMesh(isDouble, isDouble, vertices, int(nv), triangles, int(nt), neighbours);
    if (!out) {
        std::free(vertices);
        std::free(triangles);
        std::free(neighbours);
    }
    return out;
}

// Moves each vertex to the mean of its neighbours, one smoothing step. With neighbours and a bit
// set, vertices whose bit is set stay put and the others are marked as they are done; otherwise
// bitSet is ignored.
bool averageIndexedVertices(IndexedMesh *mesh, uint32_t *bitSet)
{
    if (!indicesInRange(mesh))
        return false;
    const int nv = mesh->vertexCount;
    // The new block replaces mesh->vertices, so it must keep the room that vertexCapacity
    // promises.
    const size_t slots = size_t(std::max(std::max(nv, mesh->vertexCapacity), 1));
    void *fresh = std::malloc(slots * vertexBytes(mesh));
    if (!fresh && !mesh->neighbours)
        return false;
    // A separate target lets each average read the old positions. Without one the ring walks write
    // into the live array, and later vertices see moved neighbours.
    void *target = fresh ? fresh : mesh->vertices;
    // A vertex that no triangle reaches keeps its position.
    if (fresh)
        std::memcpy(fresh, mesh->vertices, size_t(nv) * vertexBytes(mesh));
    // Each triangle adds its other two corners, so a neighbour counts once per shared triangle.
    // Around an interior vertex all weigh the same; for border vertex 0 of (0, 1, 2) and (0, 2, 3)
    // the result is (p1 + 2 * p2 + p3) / 4, where the ring walk gives (p1 + p2 + p3) / 3.
    if (!mesh->neighbours || !bitSet) {
        double *sum = static_cast<double *>(std::calloc(size_t(std::max(nv, 1)) * 4, sizeof(double)));
        if (!sum) {
            std::free(fresh);
            return false;
        }
        for (int t = 0; t < mesh->triangleCount; ++t) {
            const int *v = mesh->triangles + 3 * size_t(t);
            for (int c = 0; c < 3; ++c) {
                // Four doubles per vertex: the coordinate sums and the number of points added.
                double *s = sum + 4 * size_t(v[c]);
                for (int o = 1; o <= 2; ++o)
                    for (int k = 0; k < 3; ++k)
                        s[k] += coordinate(mesh, v[(c + o) % 3], k);
                s[3] += 2;
            }
        }
        for (int i = 0; i < nv; ++i) {
            const double *s = sum + 4 * size_t(i);
            if (s[3] > 0)
                for (int k = 0; k < 3; ++k)
                    setCoordinate(mesh, target, i, k, s[k] / s[3]);
        }
        std::free(sum);
    } else {
        for (int t = 0; t < mesh->triangleCount; ++t)
            for (int c = 0; c < 3; ++c) {
                const int v = mesh->triangles[3 * size_t(t) + c];
                if (bitSet[v >> 5] & (1u << (v & 31)))
                    continue;
                bitSet[v >> 5] |= 1u << (v & 31);
                VertexRingIterator it;
                double s[3] = {0, 0, 0};
                int n = 0;
                // Links are mutual on a linked mesh; the bound only guards a damaged one.
                for (int r = beginIndexedVertexRing(mesh, v, t, &it);
                     r >= 0 && n <= 2 * mesh->triangleCount + 2; r = nextIndexedVertexRing(mesh, v, &it)) {
                    for (int k = 0; k < 3; ++k)
                        s[k] += coordinate(mesh, r, k);
                    ++n;
                }
                if (n > 0)
                    for (int k = 0; k < 3; ++k)
                        setCoordinate(mesh, target, v, k, s[k] / n);
            }
    }
    // The old positions are released after the last average has read them.
    if (fresh) {
        std::free(mesh->vertices);
        mesh->vertices = fresh;
    }
    return true;
}
