/*
 * Builds and maintains a tetrahedral mesh in zero-filled, growable arrays, and matches tetrahedra
 * across the faces they share. Creation checks the input, copies it, builds the
 * vertex-to-tetrahedra index and then links neighbours by looking up each face in reversed
 * orientation. Appending drops the index and leaves the new faces open, so linkTetMesh has to run
 * again before anything that reads neighbours. The boundary functions take a negative neighbour
 * slot as an open face, and vertex normals depend on flagTetBoundary having run after linking.
 */
#include "mesh/TetMesh.h"

#include "mesh/MeshKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The two faces at an edge run along it in opposite directions (face 0 has 0 to 1, face 1 has 1 to
// 0), so all four turn the same way and linking can rely on reversed triples. Face f is not the
// one opposite corner f: face 0 leaves out corner 3, face 1 corner 2, face 2 corner 0 and face 3
// corner 1.
const int tetFaceCorners[4][3] = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};

namespace {

// Growth steps are at least a million elements and the first capacity twice the step: the
// arrays are zero-filled allocations, so their untouched pages cost nothing.
constexpr int MinimumTetGrowth = 1000000;

bool validTetVertex(const TetMesh *mesh, int v) { return v >= 0 && v < mesh->vertexCount; }

bool cornersValid(const TetMesh *mesh, const int *v)
{
    return validTetVertex(mesh, v[0]) && validTetVertex(mesh, v[1]) && validTetVertex(mesh, v[2]) &&
           validTetVertex(mesh, v[3]);
}

// Writes through the corner numbers unchecked, so callers validate them first. A vertex shared by
// several tetrahedra ends up naming the one recorded last.
void recordTetrahedron(TetMesh *mesh, int t, const int *v)
{
    Tetrahedron &tet = mesh->tetrahedra[t];
    for (int k = 0; k < 4; ++k) {
        tet.vertices[k] = v[k];
        tet.neighbours[k] = -1;
        mesh->vertices[v[k]].tetrahedron = t;
    }
    tet.flags = 0;
}

// Whether (a, b, c) is a rotation of the triple f.
bool sameRotation(const int *f, int a, int b, int c)
{
    // Rotations keep the orientation: (1, 2, 0) matches (0, 1, 2), but (0, 2, 1) does not.
    return (f[0] == a && f[1] == b && f[2] == c) || (f[1] == a && f[2] == b && f[0] == c) ||
           (f[2] == a && f[0] == b && f[1] == c);
}

int faceOfTetrahedron(const TetMesh *mesh, int t, int a, int b, int c)
{
    for (int f = 0; f < 4; ++f) {
        int v[3];
        tetFace(mesh, t, f, v);
        if (sameRotation(v, a, b, c))
            return f;
    }
    return -1;
}

} // namespace

// Returns the same pointer when the room is already there. On null the old block and capacity
// still hold, so callers store the result only after testing it.
void *growBlockArray(void *array, int count, size_t elementSize, int step, int *capacity, int n)
{
    if (count < 0 || n < 0 || step <= 0)
        return nullptr;
    // Summed in 64 bits, because two ints near the limit would overflow.
    const int64_t needed = int64_t(count) + n;
    if (needed <= *capacity)
        return array;
    // Rounds up to a multiple of step: 2000001 needed with a step of 1000000 gives 3000000.
    const int64_t grown = (needed + step - 1) / step * step;
    if (grown > INT32_MAX || uint64_t(grown) > SIZE_MAX / elementSize)
        return nullptr;
    void *moved = std::realloc(array, size_t(grown) * elementSize);
    if (!moved)
        return nullptr;
    // Clears just the added tail, so capacity must still hold its old value here and is updated
    // afterwards.
    std::memset(static_cast<char *>(moved) + size_t(*capacity) * elementSize, 0,
                size_t(grown - *capacity) * elementSize);
    *capacity = int(grown);
    return moved;
}

// May move the vertex array, which makes earlier pointers and references into it stale.
bool reserveTetVertices(TetMesh *mesh, int n)
{
    void *grown = growBlockArray(mesh->vertices, mesh->vertexCount, sizeof(TetVertex), mesh->vertexGrowth,
                                 &mesh->vertexCapacity, n);
    if (!grown)
        return false;
    mesh->vertices = static_cast<TetVertex *>(grown);
    return true;
}

bool reserveTetrahedra(TetMesh *mesh, int n)
{
    void *grown = growBlockArray(mesh->tetrahedra, mesh->tetrahedronCount, sizeof(Tetrahedron),
                                 mesh->tetrahedronGrowth, &mesh->tetrahedronCapacity, n);
    if (!grown)
        return false;
    mesh->tetrahedra = static_cast<Tetrahedron *>(grown);
    return true;
}

TetMesh *createTetMesh(const void *vertices, int vertexStride, int vertexCount,
                       const int *tetrahedra, int tetrahedronCount)
{
    if (vertexCount < 0 || tetrahedronCount < 0 || vertexStride < 0 || (vertexCount > 0 && !vertices) ||
        (tetrahedronCount > 0 && !tetrahedra))
        return nullptr;
    if (vertexStride == 0)
        vertexStride = 3 * sizeof(double);
    // A shorter stride would make consecutive positions overlap.
    if (size_t(vertexStride) < 3 * sizeof(double))
        return nullptr;
    // Checked before anything is allocated, which lets recordTetrahedron write without tests. The
    // counter is 64-bit because four times the count can exceed an int.
    for (int64_t i = 0; i < int64_t(tetrahedronCount) * 4; ++i)
        if (tetrahedra[i] < 0 || tetrahedra[i] >= vertexCount)
            return nullptr;
    auto *mesh = static_cast<TetMesh *>(std::calloc(1, sizeof(TetMesh)));
    if (!mesh)
        return nullptr;
    // For 3000000 vertices the step is 3000000 and the first capacity 6000000; for 1000 vertices
    // they are 1000000 and 2000000.
    mesh->vertexGrowth = std::max(vertexCount, MinimumTetGrowth);
    mesh->tetrahedronGrowth = std::max(tetrahedronCount, MinimumTetGrowth);
    const int64_t vertexRoom = 2 * int64_t(mesh->vertexGrowth);
    const int64_t tetRoom = 2 * int64_t(mesh->tetrahedronGrowth);
    if (vertexRoom > INT32_MAX || tetRoom > INT32_MAX) {
        std::free(mesh);
        return nullptr;
    }
    mesh->vertexCapacity = int(vertexRoom);
    mesh->tetrahedronCapacity = int(tetRoom);
    mesh->vertices = static_cast<TetVertex *>(std::calloc(size_t(vertexRoom), sizeof(TetVertex)));
    mesh->tetrahedra = static_cast<Tetrahedron *>(std::calloc(size_t(tetRoom), sizeof(Tetrahedron)));
    // freeTetMesh copes with one array missing, since the struct was zeroed and free accepts null.
    if (!mesh->vertices || !mesh->tetrahedra) {
        freeTetMesh(mesh);
        return nullptr;
    }
    const char *source = static_cast<const char *>(vertices);
    for (int i = 0; i < vertexCount; ++i) {
        std::memcpy(mesh->vertices[i].position, source + size_t(i) * size_t(vertexStride), 3 * sizeof(double));
        // The zero left by calloc would name tetrahedron 0, so unused vertices need an explicit
        // -1.
        mesh->vertices[i].tetrahedron = -1;
    }
    mesh->vertexCount = vertexCount;
    for (int t = 0; t < tetrahedronCount; ++t)
        recordTetrahedron(mesh, t, tetrahedra + 4 * size_t(t));
    mesh->tetrahedronCount = tetrahedronCount;
    // The index comes first because linking looks faces up through it. With either count at zero
    // there is nothing to link and the mesh is returned without an index.
    if (vertexCount > 0 && tetrahedronCount > 0 && (!buildTetVertexIndex(mesh) || !linkTetMesh(mesh))) {
        freeTetMesh(mesh);
        return nullptr;
    }
    return mesh;
}

void freeTetVertexIndex(TetMesh *mesh)
{
    if (!mesh)
        return;
    std::free(mesh->indexCounts);
    std::free(mesh->indexOffsets);
    std::free(mesh->indexTetrahedra);
    // A non-null indexCounts tells findTetByFace and linkTetMesh that the index is current, so the
    // pointers must be reset along with the memory.
    mesh->indexCounts = mesh->indexOffsets = mesh->indexTetrahedra = nullptr;
}

void freeTetMesh(TetMesh *mesh)
{
    if (!mesh)
        return;
    freeTetVertexIndex(mesh);
    std::free(mesh->vertices);
    std::free(mesh->tetrahedra);
    std::free(mesh);
}

int addTetVertex(TetMesh *mesh, double x, double y, double z)
{
    // Room is made first, so a failure leaves both the vertices and the index as they were.
    if (!reserveTetVertices(mesh, 1))
        return -1;
    // The index covers the vertices it was built over only.
    freeTetVertexIndex(mesh);
    const int index = mesh->vertexCount++;
    TetVertex &v = mesh->vertices[index];
    v = TetVertex{};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.tetrahedron = -1;
    return index;
}

// The new tetrahedron starts with four open faces. A later linkTetMesh connects them and keeps the
// links that already exist.
int addTetrahedron(TetMesh *mesh, const int *vertices)
{
    if (!vertices || !cornersValid(mesh, vertices) || !reserveTetrahedra(mesh, 1))
        return -1;
    freeTetVertexIndex(mesh);
    const int index = mesh->tetrahedronCount++;
    recordTetrahedron(mesh, index, vertices);
    return index;
}

// A counting sort of tetrahedra by corner. Tetrahedra (0, 1, 2, 3) and (1, 2, 3, 4) give counts 1,
// 2, 2, 2, 1, offsets 0, 1, 3, 5, 7 and a list of eight entries in which vertex 1 owns entries 1
// and 2.
bool buildTetVertexIndex(TetMesh *mesh)
{
    freeTetVertexIndex(mesh);
    if (int64_t(mesh->tetrahedronCount) * 4 > INT32_MAX)
        return false;  // offsets are ints
    // At least one element is requested, as a zero-sized allocation may return null and look like
    // a failure.
    const size_t n = size_t(std::max(mesh->vertexCount, 1));
    const size_t entries = size_t(std::max(mesh->tetrahedronCount, 1)) * 4;
    mesh->indexCounts = static_cast<int *>(std::calloc(n, sizeof(int)));
    mesh->indexOffsets = static_cast<int *>(std::calloc(n, sizeof(int)));
    mesh->indexTetrahedra = static_cast<int *>(std::malloc(entries * sizeof(int)));
    if (!mesh->indexCounts || !mesh->indexOffsets || !mesh->indexTetrahedra) {
        freeTetVertexIndex(mesh);
        return false;
    }
    for (int t = 0; t < mesh->tetrahedronCount; ++t)
        for (int k = 0; k < 4; ++k)
            ++mesh->indexCounts[mesh->tetrahedra[t].vertices[k]];
    int offset = 0;
    for (int v = 0; v < mesh->vertexCount; ++v) {
        mesh->indexOffsets[v] = offset;
        offset += mesh->indexCounts[v];
    }
    // Filled through the counts, which end as they began.
    std::memset(mesh->indexCounts, 0, n * sizeof(int));
    for (int t = 0; t < mesh->tetrahedronCount; ++t)
        for (int k = 0; k < 4; ++k) {
            const int v = mesh->tetrahedra[t].vertices[k];
            // The running count is the write position within v's stretch. Tetrahedra are visited
            // in ascending order, so each stretch is sorted.
            mesh->indexTetrahedra[mesh->indexOffsets[v] + mesh->indexCounts[v]++] = t;
        }
    return true;
}

void tetFace(const TetMesh *mesh, int tetrahedron, int face, int *vertices)
{
    const int *v = mesh->tetrahedra[tetrahedron].vertices;
    for (int k = 0; k < 3; ++k)
        vertices[k] = v[tetFaceCorners[face][k]];
}

// Just a is range-checked, since it selects the list; b and c are merely compared, so a bad value
// finds nothing. The face output is left untouched when there is no match.
int findTetByFace(const TetMesh *mesh, int a, int b, int c, int *face)
{
    if (!validTetVertex(mesh, a))
        return -1;
    const auto answer = [face](int t, int f) {
        if (face)
            *face = f;
        return t;
    };
    // A tetrahedron having the face has a as a corner, so a's list is enough. The full scan below
    // finds the same, lowest-numbered match, only more slowly.
    if (mesh->indexCounts) {
        const int *list = mesh->indexTetrahedra + mesh->indexOffsets[a];
        for (int i = 0; i < mesh->indexCounts[a]; ++i) {
            const int f = faceOfTetrahedron(mesh, list[i], a, b, c);
            if (f >= 0)
                return answer(list[i], f);
        }
        return -1;
    }
    for (int t = 0; t < mesh->tetrahedronCount; ++t) {
        const int f = faceOfTetrahedron(mesh, t, a, b, c);
        if (f >= 0)
            return answer(t, f);
    }
    return -1;
}

bool linkTetMesh(TetMesh *mesh)
{
    if (!mesh->indexCounts && !buildTetVertexIndex(mesh))
        return false;
    for (int t = 0; t < mesh->tetrahedronCount; ++t)
        for (int f = 0; f < 4; ++f) {
            // Set earlier from the partner's side or by a previous call.
            if (mesh->tetrahedra[t].neighbours[f] >= 0)
                continue;
            int v[3];
            tetFace(mesh, t, f, v);
            int g = -1;
            // Swapping the last two corners reverses the face. Face 0 of (0, 1, 2, 3) is (0, 1,
            // 2); the search for (0, 2, 1) finds face 0 of (0, 2, 1, 4).
            const int u = findTetByFace(mesh, v[0], v[2], v[1], &g);
            // A tetrahedron with a repeated corner can match itself; such a face stays open.
            if (u < 0 || u == t)
                continue;
            int &back = mesh->tetrahedra[u].neighbours[g];
            // The partner's face already belongs to another tetrahedron, so three share it. Links
            // made up to this point remain in place.
            if (back >= 0 && back != t)
                return false;
            back = t;
            mesh->tetrahedra[t].neighbours[f] = u;
        }
    return true;
}

// Counts first and fills in a second pass, so the block has the exact size. On a mesh not yet
// linked every face counts as open.
int *tetBoundaryFaces(const TetMesh *mesh, int *count)
{
    *count = 0;
    int open = 0;
    for (int t = 0; t < mesh->tetrahedronCount; ++t)
        for (int f = 0; f < 4; ++f)
            open += mesh->tetrahedra[t].neighbours[f] < 0;
    if (open == 0)
        return nullptr;
    auto *faces = static_cast<int *>(std::malloc(size_t(open) * 3 * sizeof(int)));
    if (!faces)
        return nullptr;
    int n = 0;
    for (int t = 0; t < mesh->tetrahedronCount; ++t)
        for (int f = 0; f < 4; ++f) {
            if (mesh->tetrahedra[t].neighbours[f] >= 0)
                continue;
            int v[3];
            tetFace(mesh, t, f, v);
            faces[3 * n] = v[0];
            faces[3 * n + 1] = v[2];
            faces[3 * n + 2] = v[1];
            ++n;
        }
    *count = n;
    return faces;
}

// Adds bits without removing old ones, so flags from an earlier boundary stay until they are
// cleared.
void flagTetBoundary(TetMesh *mesh)
{
    for (int t = 0; t < mesh->tetrahedronCount; ++t)
        for (int f = 0; f < 4; ++f) {
            if (mesh->tetrahedra[t].neighbours[f] >= 0)
                continue;
            mesh->tetrahedra[t].flags |= TetBoundary;
            int v[3];
            tetFace(mesh, t, f, v);
            for (int k = 0; k < 3; ++k)
                mesh->vertices[v[k]].flags |= TetBoundary;
        }
}

// Works on the tetrahedra alone; vertex flags keep their bits.
void clearTetFlags(TetMesh *mesh, int bits)
{
    for (int t = 0; t < mesh->tetrahedronCount; ++t)
        mesh->tetrahedra[t].flags &= ~bits;
}

// Vertices without TetBoundary are neither reset nor normalised, so flagTetBoundary must have run
// on the current links.
void computeTetVertexNormals(TetMesh *mesh)
{
    for (int v = 0; v < mesh->vertexCount; ++v)
        if (mesh->vertices[v].flags & TetBoundary)
            std::memset(mesh->vertices[v].normal, 0, sizeof mesh->vertices[v].normal);
    for (int t = 0; t < mesh->tetrahedronCount; ++t)
        for (int f = 0; f < 4; ++f) {
            if (mesh->tetrahedra[t].neighbours[f] >= 0)
                continue;
            int v[3];
            tetFace(mesh, t, f, v);
            double normal[3];
            // Corners 0, 2, 1 turn the normal outwards for positive volume. Each face adds a unit
            // vector whatever its area, and a degenerate one adds zero.
            triangleNormal(mesh->vertices[v[0]].position, mesh->vertices[v[2]].position,
                           mesh->vertices[v[1]].position, normal);
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i)
                    mesh->vertices[v[k]].normal[i] += normal[i];
        }
    for (int v = 0; v < mesh->vertexCount; ++v) {
        if (!(mesh->vertices[v].flags & TetBoundary))
            continue;
        double *n = mesh->vertices[v].normal;
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Opposing faces can cancel, as (0, 0, 1) and (0, 0, -1) do; the normal then stays zero
        // instead of being divided by zero.
        if (length > 0)
            for (int i = 0; i < 3; ++i)
                n[i] /= length;
    }
}
