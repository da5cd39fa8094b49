/*
 * Converts a linked shell mesh into a flat record of triangles, links and per-vertex lists, edits
 * that record by edge flips, and writes either form as OBJ text. The conversion copies the shell's
 * arrays with reversed winding, then derives the vertex neighbourhoods from the voxel codes. A
 * flip keeps triangles, links and incidence lists consistent with one another, and it relies on
 * them being so beforehand. The neighbourhoods depend on voxel positions alone, so flips leave
 * them as they are. The mask is shared with the caller and must outlive the record, since the
 * codes can't be decoded without its sizes and origin.
 */
#include "mesh/ShellAdjacency.h"

#include "mesh/KernelFileWriter.h"
#include "mesh/MaskVolume.h"

#include <algorithm>
#include <cstdlib>

using meshkernel::KernelFileWriter;

// Also accepts a half-built record: the struct starts zeroed, and std::free ignores the null
// pointers of arrays not yet allocated. The mask is left alone because the record only borrows it.
void freeShellAdjacency(ShellAdjacency *adjacency)
{
    if (!adjacency)
        return;
    std::free(adjacency->vertexCodes);
    std::free(adjacency->triangles);
    std::free(adjacency->links);
    std::free(adjacency->incidentCounts);
    std::free(adjacency->incidenceLists);
    std::free(adjacency->neighbourVertices);
    std::free(adjacency->neighbourOffsets);
    std::free(adjacency);
}

namespace {

// Asks for at least one element, because malloc(0) may return null and an empty shell would then
// look like a memory failure. The contents are uninitialised.
template <typename T>
T *allocArray(int64_t n)
{
    return static_cast<T *>(std::malloc(size_t(std::max<int64_t>(n, 1)) * sizeof(T)));
}

// The voxel of a centre code relative to the box.
void codeVoxel(const MaskVolume *mask, int64_t code, int64_t *x, int64_t *y, int64_t *z)
{
    *x = code % mask->sizeX;
    *y = (code / mask->sizeX) % mask->sizeY;
    *z = code / (int64_t(mask->sizeX) * mask->sizeY);
}

// For every vertex, the vertices on its 26 neighbouring voxels inside the box.
bool buildNeighbourVertices(ShellAdjacency *adjacency)
{
    const MaskVolume *mask = adjacency->mask;
    const int n = adjacency->vertexCount;
    // Code to vertex number, by a search over the codes in increasing order.
    Int64KeyRecord *byCode = allocArray<Int64KeyRecord>(n);
    adjacency->neighbourOffsets = allocArray<int>(int64_t(n) + 1);
    // At most 26 neighbours per vertex.
    adjacency->neighbourVertices = allocArray<int>(int64_t(n) * 26);
    // Only the local table is released here. The two arrays already hang on the record, and the
    // caller frees them with it.
    if (!byCode || !adjacency->neighbourOffsets || !adjacency->neighbourVertices) {
        std::free(byCode);
        return false;
    }
    for (int v = 0; v < n; ++v)
        byCode[v] = {adjacency->vertexCodes[v], uint64_t(v)};
    // The payload carries each vertex's number through the sort, so a code found later still leads
    // back to the original numbering.
    std::sort(byCode, byCode + n, [](const Int64KeyRecord &l, const Int64KeyRecord &r) { return l.key < r.key; });
    int found = 0;
    adjacency->neighbourOffsets[0] = 0;
    for (int v = 0; v < n; ++v) {
        int64_t x, y, z;
        codeVoxel(mask, adjacency->vertexCodes[v], &x, &y, &z);
        // The offsets are chosen by the voxel's position, since adding to a code near the box's
        // border can wrap round. With sizeX 10, code 9 is x = 9, and code 10 is x = 0 in the next
        // row, not a neighbour. The class is looked up by absolute position, hence the added box
        // origin.
        const int c = maskPositionClass(mask, int32_t(x + mask->x0), int32_t(y + mask->y0), int32_t(z + mask->z0));
        for (int k = 0; k < mask->neighbourCounts[c]; ++k) {
            const int64_t code = adjacency->vertexCodes[v] + mask->neighbourOffsets[c][k];
            const Int64KeyRecord *it = std::lower_bound(byCode, byCode + n, code,
                                                        [](const Int64KeyRecord &r, int64_t key) { return r.key < key; });
            // lower_bound stops at the first key not below the code, so equality must still be
            // tested. A miss means that the neighbouring voxel carries no vertex.
            if (it != byCode + n && it->key == code)
                adjacency->neighbourVertices[found++] = int(it->payload);
        }
        // Closes v's range and opens that of v + 1. A vertex without neighbours gets an empty
        // range, and the last entry is the total.
        adjacency->neighbourOffsets[v + 1] = found;
    }
    std::free(byCode);
    // A failed shrink keeps the larger block.
    if (void *smaller = std::realloc(adjacency->neighbourVertices, size_t(std::max(found, 1)) * sizeof(int)))
        adjacency->neighbourVertices = static_cast<int *>(smaller);
    return true;
}

} // namespace

ShellAdjacency *shellToAdjacency(const ShellMesh *shell)
{
    if (!shell || !shell->mask || !shell->links || !shell->incidentCounts || !shell->incidenceLists ||
        !shell->incidentOffsets)
        return nullptr;
    // Zeroed memory matters: every failure below hands the record to freeShellAdjacency, which
    // must find null in the arrays not yet set.
    auto *adjacency = static_cast<ShellAdjacency *>(std::calloc(1, sizeof(ShellAdjacency)));
    if (!adjacency)
        return nullptr;
    const int nt = shell->triangleCount, nv = shell->vertexCount;
    adjacency->mask = shell->mask;
    adjacency->triangleCount = nt;
    adjacency->vertexCount = nv;
    adjacency->vertexCodes = allocArray<int64_t>(nv);
    adjacency->triangles = allocArray<int>(3 * int64_t(nt));
    adjacency->links = allocArray<int>(3 * int64_t(nt));
    adjacency->incidentCounts = allocArray<int>(nv);
    adjacency->incidenceLists = allocArray<int>(int64_t(ShellAdjacencySlots) * nv);
    if (!adjacency->vertexCodes || !adjacency->triangles || !adjacency->links || !adjacency->incidentCounts ||
        !adjacency->incidenceLists) {
        printMessage("ERROR: shellToAdjacency() - no memory!\n");
        freeShellAdjacency(adjacency);
        return nullptr;
    }
    for (int t = 0; t < nt; ++t) {
        const int64_t *corner = shell->triangles + 3 * int64_t(t);
        const int32_t *link = shell->links + 3 * int64_t(t);
        int *to = adjacency->triangles + 3 * int64_t(t);
        int *toLink = adjacency->links + 3 * int64_t(t);
        // (0, 1, 2) becomes (0, 2, 1): its sides 0-2, 2-1 and 1-0 are the old sides 2, 1 and 0.
        to[0] = int(corner[0]), to[1] = int(corner[2]), to[2] = int(corner[1]);
        toLink[0] = link[2], toLink[1] = link[1], toLink[2] = link[0];
    }
    for (int v = 0; v < nv; ++v) {
        adjacency->vertexCodes[v] = shell->vertexCodes[v];
        const int count = shell->incidentCounts[v];
        // Must come before the copy, as a longer list would run into the slots of the next vertex.
        if (count > ShellAdjacencySlots) {
            printMessage("ERROR: shellToAdjacency() - vertex %d has %d triangles, more than %d\n", v, count,
                         ShellAdjacencySlots);
            freeShellAdjacency(adjacency);
            return nullptr;
        }
        adjacency->incidentCounts[v] = count;
        // Unused slots hold -1.
        std::fill_n(adjacency->incidenceLists + int64_t(ShellAdjacencySlots) * v, ShellAdjacencySlots, -1);
        // Triangles keep their numbers when their corners are reordered, so the lists carry over
        // unchanged.
        std::copy(shell->incidenceLists + shell->incidentOffsets[v],
                  shell->incidenceLists + shell->incidentOffsets[v] + count,
                  adjacency->incidenceLists + int64_t(ShellAdjacencySlots) * v);
    }
    if (!buildNeighbourVertices(adjacency)) {
        printMessage("ERROR: shellToAdjacency() - no memory!\n");
        freeShellAdjacency(adjacency);
        return nullptr;
    }
    return adjacency;
}

ShellAdjacency *buildShellAdjacency(MaskVolume *mask, int flags)
{
    // The record decodes its vertex codes as voxels and needs the links and incidence lists.
    ShellMesh *shell = buildShellSurface(mask, flags & ~(ShellEdgeVertices | ShellStopAfterNumbering));
    if (!shell)
        return nullptr;
    ShellAdjacency *adjacency = shellToAdjacency(shell);
    // The record has its own copies of the shell's arrays, so the shell can go whether or not the
    // conversion succeeded.
    freeShellMesh(shell);
    return adjacency;
}

// Fills the gap with the last entry, so the order isn't kept: removing 5 from {5, 8, 9} leaves {9,
// 8}. The slot past the new count keeps its old value rather than -1, so readers must go by
// incidentCounts. Triangles and links aren't touched.
int removeIncidentTriangle(ShellAdjacency *adjacency, int vertex, int triangle)
{
    if (!adjacency || vertex < 0 || vertex >= adjacency->vertexCount)
        return 0;
    int *list = adjacency->incidenceLists + int64_t(ShellAdjacencySlots) * vertex;
    int &count = adjacency->incidentCounts[vertex];
    for (int k = 0; k < count; ++k) {
        if (list[k] == triangle) {
            list[k] = list[--count];
            return 1;
        }
    }
    return 0;
}

namespace {

// The corner of vertex v in triangle t, or -1.
int cornerOf(const ShellAdjacency *adjacency, int t, int v)
{
    const int *corner = adjacency->triangles + 3 * int64_t(t);
    for (int c = 0; c < 3; ++c)
        if (corner[c] == v)
            return c;
    return -1;
}

// Doesn't check for room: the caller must know that the count is below ShellAdjacencySlots, as
// flipEdge tests beforehand.
void appendIncident(ShellAdjacency *adjacency, int vertex, int triangle)
{
    adjacency->incidenceLists[int64_t(ShellAdjacencySlots) * vertex + adjacency->incidentCounts[vertex]++] = triangle;
}

// In triangle t, the link across the side that starts at vertex v becomes to.
void relink(ShellAdjacency *adjacency, int t, int v, int to)
{
    // A negative link means no triangle lies across that side, so there is nothing to update.
    if (t < 0)
        return;
    const int c = cornerOf(adjacency, t, v);
    if (c >= 0)
        adjacency->links[3 * int64_t(t) + c] = to;
}

} // namespace

int flipEdge(ShellAdjacency *adjacency, int p, int q, int a, int b)
{
    const auto valid = [&](int v) { return v >= 0 && v < adjacency->vertexCount; };
    // The null test has to come first, because the lambda reads the record's vertexCount.
    if (!adjacency || !valid(p) || !valid(q) || !valid(a) || !valid(b)) {
        printMessage("ERROR: flipEdge: {%d,%d} -- invalid parameters\n", p, q);
        return 0;
    }
    // T = (p, q, a) up to rotation, from p's list in list order.
    int T = -1, cp = -1;
    const int *list = adjacency->incidenceLists + int64_t(ShellAdjacencySlots) * p;
    for (int k = 0; k < adjacency->incidentCounts[p] && T < 0; ++k) {
        const int t = list[k];
        const int c = cornerOf(adjacency, t, p);
        const int *corner = adjacency->triangles + 3 * int64_t(t);
        // Matching q and a in cyclic order after p also fixes the direction, so a triangle holding
        // the same corners the other way round is not taken.
        if (c >= 0 && corner[(c + 1) % 3] == q && corner[(c + 2) % 3] == a)
            T = t, cp = c;
    }
    if (T < 0) {
        printMessage("ERROR: unable to flip edge: {%d,%d}\n", p, q);
        return 0;
    }
    // U = T's link across p-q, which must be (q, p, b) up to rotation.
    const int U = adjacency->links[3 * int64_t(T) + cp];
    const int cq = U >= 0 ? cornerOf(adjacency, U, q) : -1;
    const int *u = U >= 0 ? adjacency->triangles + 3 * int64_t(U) : nullptr;
    // A missing U gives cq = -1, which ends the test before the null u is read. An edge with no
    // triangle on its far side is therefore refused.
    if (cq < 0 || u[(cq + 1) % 3] != p || u[(cq + 2) % 3] != b) {
        printMessage("ERROR: flipEdge: {%d,%d} -- invalid parameters\n", p, q);
        return 0;
    }
    // a gains U and b gains T: neither list may overflow.
    if (adjacency->incidentCounts[a] >= ShellAdjacencySlots || adjacency->incidentCounts[b] >= ShellAdjacencySlots) {
        printMessage("ERROR: flipEdge: {%d,%d} -- vertex %d has %d triangles already\n", p, q,
                     adjacency->incidentCounts[a] >= ShellAdjacencySlots ? a : b, ShellAdjacencySlots);
        return 0;
    }
    const int up = (cq + 1) % 3, tq = (cp + 1) % 3;
    int *tl = adjacency->links + 3 * int64_t(T);
    int *ul = adjacency->links + 3 * int64_t(U);
    // Both outer neighbours must be read before the link slots are overwritten below. With cp = cq
    // = 0, T's links go from (U, R, x) to (O, U, x) and U's from (T, O, y) to (R, T, y); x and y,
    // across a-p and b-q, stay valid.
    const int O = ul[up];  // U across p-b
    const int R = tl[tq];  // T across q-a
    removeIncidentTriangle(adjacency, q, T);
    removeIncidentTriangle(adjacency, p, U);
    appendIncident(adjacency, a, U);
    appendIncident(adjacency, b, T);
    // T (p, q, a) becomes (p, b, a); U (q, p, b) becomes (q, a, b).
    adjacency->triangles[3 * int64_t(T) + tq] = b;
    adjacency->triangles[3 * int64_t(U) + up] = a;
    tl[cp] = O;  // p-b
    tl[tq] = U;  // b-a
    ul[cq] = R;  // q-a
    ul[up] = T;  // a-b
    // O and R still point at their former partners. A neighbour runs along the shared side in the
    // opposite direction, so O's side p-b starts at b, and R's side q-a starts at a.
    relink(adjacency, O, b, T);
    relink(adjacency, R, a, U);
    return 1;
}

namespace {

// Writes the vertex lines of the record's codes and the face lines in the given corner order.
template <typename Position>
int writeAdjacencyObj(const ShellAdjacency *adjacency, const char *path, const int *order, Position position)
{
    if (!adjacency || !adjacency->mask)
        return 0;
    KernelFileWriter out(path, "wt");
    if (!out.isOpen()) {
        printMessage("ERROR: unable open file: %s\n", path ? path : "(null)");
        return 0;
    }
    const MaskVolume *mask = adjacency->mask;
    const int32_t origin[3] = {mask->x0, mask->y0, mask->z0};
    for (int v = 0; v < adjacency->vertexCount; ++v) {
        int64_t voxel[3];
        codeVoxel(mask, adjacency->vertexCodes[v], &voxel[0], &voxel[1], &voxel[2]);
        out.character('v');
        for (int k = 0; k < 3; ++k) {
            out.character(' ');
            // The callback gets the axis, the voxel within the box and the box origin separately,
            // so each format decides which of them it scales.
            out.real(position(k, double(voxel[k]), double(origin[k])));
        }
        out.character('\n');
    }
    for (int t = 0; t < adjacency->triangleCount; ++t) {
        out.character('f');
        for (int k = 0; k < 3; ++k) {
            out.character(' ');
            out.integer((long long)adjacency->triangles[3 * int64_t(t) + order[k]] + 1);
        }
        out.character('\n');
    }
    if (!out.close()) {
        printMessage("ERROR: unable write file: %s\n", path);
        return 0;
    }
    return 1;
}

} // namespace

int writeShellAdjacencyObj(const ShellAdjacency *adjacency, const double *origin, double spacing, const char *path)
{
    // The record holds the shell's corners as (0, 2, 1). Taking 1, 0, 2 of these gives the shell's
    // (2, 0, 1), a rotation of (0, 1, 2), so the file has the shell's winding again.
    static const int order[3] = {1, 0, 2};
    const double zero[3] = {0, 0, 0};
    // A null origin counts as zero. With voxel 3, box origin -1, spacing 0.5 and origin 10, a
    // coordinate becomes (3 - 1) * 0.5 + 10 = 11.
    const double *o = origin ? origin : zero;
    return writeAdjacencyObj(adjacency, path, order,
                             [&](int k, double x, double x0) { return (x + x0) * spacing + o[k]; });
}

int writeShellAdjacencyObjScaled(const ShellAdjacency *adjacency, const char *path, double scale)
{
    // Undoes the swap made by the conversion, giving the shell's own corner order.
    static const int order[3] = {0, 2, 1};
    // Only the voxel within the box is scaled, not x0. The last term centres each vertex in its
    // block of scaled voxels: at scale 2, voxel 0 covers 0 and 1 and lands at x0 + 0.5, voxel 1 at
    // x0 + 2.5.
    return writeAdjacencyObj(adjacency, path, order,
                             [&](int, double x, double x0) { return x * scale + x0 + (scale - 1) / 2; });
}

int writeShellObj(const ShellMesh *shell, const char *path)
{
    if (!shell || !shell->mask)
        return 0;
    KernelFileWriter out(path, "wt");
    if (!out.isOpen()) {
        printMessage("ERROR: unable open file: %s\n", path ? path : "(null)");
        return 0;
    }
    const MaskVolume *mask = shell->mask;
    const int32_t origin[3] = {mask->x0, mask->y0, mask->z0};
    for (int v = 0; v < shell->vertexCount; ++v) {
        int64_t voxel[3];
        // Reads the codes as plain voxel indices, so the shell must have been built with centre
        // vertices.
        codeVoxel(mask, shell->vertexCodes[v], &voxel[0], &voxel[1], &voxel[2]);
        out.character('v');
        for (int k = 0; k < 3; ++k) {
            out.character(' ');
            out.integer(voxel[k] + origin[k]);
        }
        out.character('\n');
    }
    for (int t = 0; t < shell->triangleCount; ++t) {
        out.character('f');
        for (int k = 0; k < 3; ++k) {
            out.character(' ');
            // The shell's corners are written in their stored order, with no permutation, since
            // its winding was never reversed.
            out.integer(shell->triangles[3 * int64_t(t) + k] + 1);
        }
        out.character('\n');
    }
    if (!out.close()) {
        printMessage("ERROR: unable write file: %s\n", path);
        return 0;
    }
    return 1;
}
