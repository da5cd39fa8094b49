// Shell extraction: triangles per voxel cube from a cube case table, vertex numbering, the repair
// loop and the conversion into an indexed mesh.
#include "mesh/ShellMesh.h"

#include "mesh/CubeTables.h"
#include "mesh/MaskCubeRows.h"
#include "mesh/MaskVolume.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A triangle is three 64-bit vertex codes, 24 bytes. buildShell writes them into block pools,
// buildShellSlabs gathers the pools into one array, and indexShellVertices overwrites the codes
// there with vertex numbers.
constexpr int triangleBytes = 3 * sizeof(int64_t);
constexpr int trianglesPerBlock = 10000;
constexpr int maxSlabs = 256;

// Both tables, each built once: extractions with different vertex kinds may then run at the same
// time without one refilling the table under the other.
const CubeCase *shellCaseTable(int flags)
{
    // A function-local static is initialised once even when several slab threads arrive together;
    // the others wait for the constructor, and afterwards the tables are only read.
    static const struct Tables {
        CubeCase edge[256];
        CubeCase centre[256];
        Tables()
        {
            buildEdgeCaseTable(edge);
            buildCentreCaseTable(centre);
        }
    } tables;
    return (flags & ShellEdgeVertices) ? tables.edge : tables.centre;
}

// Gives buildShell the signature the task pool calls. The result is 0 even when the slab ran out
// of memory; buildShellSlabs learns of that from slab->failed after waiting.
int runSlab(void *argument)
{
    buildShell(static_cast<ShellSlab *>(argument));
    return 0;
}

int64_t countPoolTriangles(const BlockPool *pool)
{
    int64_t n = 0;
    for (void *b = firstPoolBlock(pool); b; b = nextPoolBlock(b)) {
        char *slots = nullptr;
        int stride = 0;
        n += poolBlockSlots(pool, b, &slots, &stride);
    }
    return n;
}

// Appends a pool's triangles (blocks in allocation order) to out; answers the end.
int64_t *copyPoolTriangles(const BlockPool *pool, int64_t *out)
{
    for (void *b = firstPoolBlock(pool); b; b = nextPoolBlock(b)) {
        char *slots = nullptr;
        int stride = 0;
        const int n = poolBlockSlots(pool, b, &slots, &stride);
        // Copies slot by slot because a block's stride need not equal triangleBytes; out advances
        // by three codes, which packs the triangles without gaps.
        for (int i = 0; i < n; ++i, out += 3)
            std::memcpy(out, slots + size_t(i) * size_t(stride), triangleBytes);
    }
    return out;
}

// Drops what indexShellVertices builds; triangles and links stay, so selectMaxShell can renumber
// the vertices under finished links. Null pointers afterwards let freeShellMesh follow a failed
// numbering without freeing twice.
void freeVertexArrays(ShellMesh *shell)
{
    std::free(shell->vertexMarks);
    std::free(shell->vertexCodes);
    std::free(shell->incidentCounts);
    std::free(shell->incidentOffsets);
    std::free(shell->incidenceLists);
    shell->vertexMarks = nullptr;
    shell->vertexCodes = nullptr;
    shell->incidentCounts = nullptr;
    shell->incidentOffsets = nullptr;
    shell->incidenceLists = nullptr;
    shell->vertexCount = 0;
}

// Sets the voxels of the marked vertices in the main plane; answers how many were clear. An edge
// vertex's code names an edge, not a voxel: its clear end is set, so that no write leaves the
// plane and every round still grows the object.
int64_t repairMarkedVertices(ShellMesh *shell, int flags)
{
    MaskVolume *m = shell->mask;
    const int64_t axisStep[3] = {1, m->sizeX, int64_t(m->sizeX) * m->sizeY};
    int64_t changed = 0;
    for (int32_t v = 0; v < shell->vertexCount; ++v) {
        if (!(shell->vertexMarks[v] & 1))
            continue;
        const int64_t code = shell->vertexCodes[v];
        int64_t voxel = code;
        if (flags & ShellEdgeVertices) {
            // An edge code is 4 * lower voxel + axis: 493 gives voxel 123 and axis 1. If voxel 123
            // is already set, the clear end is 123 + sizeX; otherwise it is 123 itself.
            voxel = code >> 2;
            const int axis = int(code & 3);
            if (axis > 2)
                continue;
            if ((m->bits[voxel >> 5] >> (voxel & 31)) & 1u)
                voxel += axisStep[axis];
        }
        if (voxel < 0 || voxel >= m->voxelCount)
            continue;
        uint32_t &word = m->bits[voxel >> 5];
        const uint32_t bit = 1u << (voxel & 31);
        // Several marked vertices can name the same voxel, so the bit is tested first. This keeps
        // the count of set voxels in step, and an answer of 0 means another round would build the
        // same shell.
        if (!(word & bit)) {
            word |= bit;
            ++m->setCount;
            ++changed;
        }
    }
    return changed;
}

} // namespace

ShellMesh *createShellMesh(MaskVolume *mask)
{
    auto *shell = static_cast<ShellMesh *>(std::calloc(1, sizeof(ShellMesh)));
    if (!shell)
        return nullptr;
    shell->mask = mask;
    if (!initBlockPool(&shell->trianglePool, triangleBytes, trianglesPerBlock)) {
        std::free(shell);
        return nullptr;
    }
    return shell;
}

void freeShellMesh(ShellMesh *shell)
{
    if (!shell)
        return;
    freeBlockPool(&shell->trianglePool);
    freeVertexArrays(shell);
    std::free(shell->triangles);
    std::free(shell->links);
    std::free(shell);
}

// Walks the cubes whose lower slice lies in zFrom to zTo, both included, and so reads slice zTo +
// 1 as well. The eight voxels of a cube form an index into the case table, whose triangles are
// stored as vertex codes. Output goes to the slab's own pool, so slabs can run side by side on one
// mask.
void buildShell(ShellSlab *slab)
{
    const MaskVolume *m = slab->mask;
    const int64_t sx = m->sizeX, sy = m->sizeY;
    if (sx < 2 || sy < 2)
        return;
    const CubeCase *table = shellCaseTable(slab->flags);
    const bool edges = (slab->flags & ShellEdgeVertices) != 0;
    const int64_t slice = sx * sy;
    int64_t entryOffset[12];
    if (edges) {
        // Turns a table entry into a number to add to the cube's own code. With rows of 32 voxels,
        // an edge from corner 2 along axis 2 gets (0 + 32 + 0) * 4 + 2 = 130. A vertex shared by
        // neighbouring cubes thus gets the same code from each.
        for (int e = 0; e < 12; ++e) {
            const int c = cubeEdgeCorner[e];
            entryOffset[e] = ((c & 1) + ((c >> 1) & 1) * sx + ((c >> 2) & 1) * slice) * 4 + cubeEdgeAxis[e];
        }
    } else {
        for (int c = 0; c < 8; ++c)
            entryOffset[c] = (c & 1) + ((c >> 1) & 1) * sx + ((c >> 2) & 1) * slice;
    }
    // Four rows of sizeX + 1 entries each, the most a row of sizeX voxels can need.
    auto *buffers = static_cast<uint32_t *>(std::malloc(size_t(4 * (sx + 1)) * sizeof(uint32_t)));
    if (!buffers) {
        slab->failed = 1;
        return;
    }
    uint32_t *rows[4] = {buffers, buffers + (sx + 1), buffers + 2 * (sx + 1), buffers + 3 * (sx + 1)};
    for (int64_t z = int64_t(slab->zFrom) - m->z0; z <= int64_t(slab->zTo) - m->z0; ++z) {
        // Rows (y, z), (y + 1, z), (y, z + 1), (y + 1, z + 1) hold corners 0-1, 2-3, 4-5, 6-7; the
        // upper two become the lower two of the next y.
        encodeMaskRuns32(m->bits, uint64_t(z * slice), sx, rows[0]);
        encodeMaskRuns32(m->bits, uint64_t(z * slice + slice), sx, rows[2]);
        for (int64_t y = 0; y + 1 < sy; ++y) {
            const int64_t row = (z * sy + y) * sx;
            encodeMaskRuns32(m->bits, uint64_t(row + sx), sx, rows[1]);
            encodeMaskRuns32(m->bits, uint64_t(row + slice + sx), sx, rows[3]);
            bool unknownCase = false;
            // Returning from the lambda does not leave buildShell, so it records why it stopped in
            // slab->failed or unknownCase, and the tests after the call free the buffers.
            meshkernel::forEachRowCube(rows, sx, [&](int64_t x, int index) {
                const CubeCase &cube = table[index];
                if (cube.count < 0) {
                    printMessage("ERROR: buildShell() - unknown cube formation #%d(0x%02x)\n", index, index);
                    unknownCase = true;
                    return false;
                }
                const int64_t o = row + x;
                for (int t = 0; t < cube.count; ++t) {
                    auto *out = static_cast<int64_t *>(allocFromPool(slab->pool));
                    if (!out) {
                        slab->failed = 1;
                        return false;
                    }
                    for (int j = 0; j < 3; ++j)
                        out[j] = (edges ? o * 4 : o) + entryOffset[cube.triangles[t][j]];
                }
                return true;
            });
            if (slab->failed) {
                std::free(buffers);
                return;
            }
            if (unknownCase) {
                std::free(buffers);
                reversePoolBlocks(slab->pool);
                return;
            }
            // Row y + 1 becomes row y for the next cubes. The old lower buffers move to places 1
            // and 3, where the next pass overwrites them, so a row is encoded once per layer and
            // slice.
            std::swap(rows[0], rows[1]);
            std::swap(rows[2], rows[3]);
        }
    }
    std::free(buffers);
    // Brings the blocks into the allocation order copyPoolTriangles relies on. The out-of-memory
    // path skips this, since its triangles are discarded.
    reversePoolBlocks(slab->pool);
}

// Splits the cube layers among the workers, waits, then joins the pools in slab order, so the
// sequence does not depend on the number of slabs. The shell's previous triangles are replaced
// only on success.
int buildShellSlabs(ShellMesh *shell, int flags)
{
    const MaskVolume *m = shell->mask;
    MaskTaskPool *taskPool = m->pool;
    const int64_t layers = int64_t(m->sizeZ) - 1;
    // A mask of n slices has n - 1 cube layers, and a slab needs at least one. With a single slice
    // slabs is 0, neither branch below runs, and the result is an empty triangle array with answer
    // 1.
    const int64_t slabs = std::min<int64_t>({taskPool ? std::max(taskPool->workerCount, 1) : 1, maxSlabs, layers});
    ShellSlab records[maxSlabs];
    BlockPool pools[maxSlabs];
    int64_t made = 0;
    bool failed = false;
    if (slabs == 1) {
        records[0] = ShellSlab{m, flags, m->z0, m->z1 - 1, &shell->trianglePool, 0};
        buildShell(&records[0]);
        made = 1;
    } else if (slabs > 1) {
        // The remainder goes to the last slab: z0 = 0, z1 = 10 and 4 slabs give g = 2 and the
        // ranges 0-1, 2-3, 4-5 and 6-9. Adjacent slabs read a common slice but never the same
        // cube.
        const int64_t g = (int64_t(m->z1) - m->z0) / slabs;
        for (int64_t i = 0; i < slabs; ++i) {
            if (!initBlockPool(&pools[i], triangleBytes, trianglesPerBlock)) {
                failed = true;
                break;
            }
            const int64_t from = m->z0 + i * g;
            const int64_t to = i + 1 == slabs ? int64_t(m->z1) - 1 : m->z0 + (i + 1) * g - 1;
            records[i] = ShellSlab{m, flags, int32_t(from), int32_t(to), &pools[i], 0};
            taskPool->enqueue(taskPool->userData, &runSlab, &records[i]);
            ++made;
        }
        // Needed even after a pool could not be set up, because queued slabs still point into
        // records and pools on this stack.
        if (made)
            taskPool->wait(taskPool->userData);
    }

    int64_t total = 0;
    for (int64_t i = 0; i < made; ++i) {
        failed |= records[i].failed != 0;
        total += countPoolTriangles(records[i].pool);
    }
    int64_t *triangles = nullptr;
    // The limit keeps 3 * triangleCount within int32_t, as the incidence offsets are 32-bit
    // running sums over the corners.
    if (!failed && total <= std::numeric_limits<int32_t>::max() / 3) {
        triangles = static_cast<int64_t *>(std::malloc(size_t(std::max<int64_t>(total, 1)) * triangleBytes));
        if (triangles) {
            int64_t *out = triangles;
            for (int64_t i = 0; i < made; ++i)
                out = copyPoolTriangles(records[i].pool, out);
        }
    }
    for (int64_t i = 0; i < made; ++i)
        freeBlockPool(records[i].pool);
    if (!triangles)
        return 0;
    std::free(shell->triangles);
    shell->triangles = triangles;
    shell->triangleCount = int32_t(total);
    printMessage("%d triangles created\n", shell->triangleCount);
    return 1;
}

// Marks the codes in a bit plane, builds an index from it and replaces each code by its rank: 7,
// 3, 7, 9 become 1, 0, 1, 2, and vertexCodes holds 3, 7, 9. The triangles must hold codes on
// entry. After a failure they may hold numbers already, so the shell is then only fit to be freed.
int indexShellVertices(ShellMesh *shell, int flags)
{
    MaskVolume *m = shell->mask;
    freeVertexArrays(shell);
    const bool edges = (flags & ShellEdgeVertices) != 0;
    const int64_t codeCount = edges ? 4 * m->voxelCount : m->voxelCount;
    const int64_t n = 3 * int64_t(shell->triangleCount);
    // Centre codes are marked in aux3, which the gap closing leaves clear; edge codes (and centre
    // codes of a mask without aux3) in an array of their own.
    uint32_t *used = edges ? nullptr : m->aux3;
    uint32_t *own = nullptr;
    if (!used) {
        const int64_t words = edges ? 4 * m->wordCount + 1 : m->wordCount + 1;
        used = own = static_cast<uint32_t *>(std::calloc(size_t(words), sizeof(uint32_t)));
        if (!used)
            return 0;
    } else {
        clearMaskPlane(m, used);
    }
    int64_t distinct = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t c = shell->triangles[i];
        // Tested before the bit plane is touched, because a code outside the range would index
        // past its end.
        if (c < 0 || c >= codeCount) {
            std::free(own);
            return 0;
        }
        uint32_t &word = used[c >> 5];
        const uint32_t bit = 1u << (c & 31);
        if (!(word & bit)) {
            word |= bit;
            ++distinct;
        }
    }
    SparseCodeIndex *index = distinct <= std::numeric_limits<int32_t>::max()
                                 ? buildCodeIndex(used, codeCount, distinct)
                                 : nullptr;
    if (own)
        std::free(own);
    else
        clearMaskPlane(m, used);
    if (!index)
        return 0;
    const size_t vertices = size_t(std::max<int64_t>(distinct, 1));
    shell->vertexMarks = static_cast<uint8_t *>(std::calloc(vertices, 1));
    shell->vertexCodes = static_cast<int64_t *>(std::malloc(vertices * sizeof(int64_t)));
    if (!shell->vertexMarks || !shell->vertexCodes) {
        freeCodeIndex(index);
        freeVertexArrays(shell);
        return 0;
    }
    for (int64_t i = 0; i < n; ++i) {
        const int64_t code = shell->triangles[i];
        const int32_t number = lookupCode(index->firstLevel, index->units, uint64_t(code));
        shell->vertexCodes[number] = code;
        shell->triangles[i] = number;
    }
    freeCodeIndex(index);
    shell->vertexCount = int32_t(distinct);
    if (flags & ShellStopAfterNumbering)
        return 1;

    shell->incidentCounts = static_cast<int32_t *>(std::calloc(vertices, sizeof(int32_t)));
    shell->incidentOffsets = static_cast<int32_t *>(std::malloc(vertices * sizeof(int32_t)));
    shell->incidenceLists = static_cast<int32_t *>(std::malloc(size_t(std::max<int64_t>(n, 1)) * sizeof(int32_t)));
    if (!shell->incidentCounts || !shell->incidentOffsets || !shell->incidenceLists) {
        freeVertexArrays(shell);
        return 0;
    }
    for (int64_t i = 0; i < n; ++i)
        ++shell->incidentCounts[shell->triangles[i]];
    // Counts of 2, 3 and 1 give offsets 0, 2 and 5. The counts return to 0 because the next loop
    // uses them as fill positions, which brings them back to their full value.
    int32_t offset = 0;
    for (int32_t v = 0; v < shell->vertexCount; ++v) {
        shell->incidentOffsets[v] = offset;
        offset += shell->incidentCounts[v];
        shell->incidentCounts[v] = 0;
    }
    // Going through the triangles by rising number leaves each list sorted, which
    // removeShellTriangle needs for its binary search.
    for (int32_t t = 0; t < shell->triangleCount; ++t)
        for (int j = 0; j < 3; ++j) {
            const int64_t v = shell->triangles[3 * int64_t(t) + j];
            shell->incidenceLists[shell->incidentOffsets[v] + shell->incidentCounts[v]++] = t;
        }
    return 1;
}

// Builds, numbers, links and repairs until linking has nothing to report or the repair sets no
// voxel. Each round starts from a fresh ShellMesh; only the mask carries over. Shell selection
// comes last, so conflicts in shells that will be dropped are repaired too.
ShellMesh *buildShellSurface(MaskVolume *mask, int flags)
{
    if (!mask || !mask->bits)
        return nullptr;
    for (;;) {
        ShellMesh *shell = createShellMesh(mask);
        if (!shell)
            return nullptr;
        if (!buildShellSlabs(shell, flags) || !indexShellVertices(shell, flags)) {
            freeShellMesh(shell);
            return nullptr;
        }
        if (flags & ShellStopAfterNumbering)
            return shell;
        const int linked = buildShellMeshLinks(shell, flags);
        if (!linked) {
            freeShellMesh(shell);
            return nullptr;
        }
        // Conflicting places get their voxels set and the shell is built again; each round sets
        // at least one more voxel, so the loop ends.
        if (!(flags & ShellNoRepair) && linked != 1 && shell->vertexCount > 0 &&
            repairMarkedVertices(shell, flags) > 0) {
            freeShellMesh(shell);
            continue;
        }
        if (!(flags & ShellKeepAllShells) && !selectMaxShell(shell, flags)) {
            freeShellMesh(shell);
            return nullptr;
        }
        return shell;
    }
}

IndexedMesh *extractShellMesh(MaskVolume *mask, const double *origin, double spacing, int precision, int flags)
{
    ShellMesh *shell = buildShellSurface(mask, flags);
    if (!shell)
        return nullptr;
    // Only the codes, triangles and links are read from here on. Releasing the rest before the new
    // arrays are allocated lowers the peak memory, and the null pointers keep freeShellMesh from
    // freeing them again.
    std::free(shell->vertexMarks);
    std::free(shell->incidentCounts);
    std::free(shell->incidentOffsets);
    std::free(shell->incidenceLists);
    shell->vertexMarks = nullptr;
    shell->incidentCounts = nullptr;
    shell->incidentOffsets = nullptr;
    shell->incidenceLists = nullptr;

    const bool isDouble = precision != 0;
    const bool edges = (flags & ShellEdgeVertices) != 0;
    const int32_t nv = shell->vertexCount, nt = shell->triangleCount;
    void *vertices = std::malloc(size_t(std::max(nv, 1)) * 3 * (isDouble ? sizeof(double) : sizeof(float)));
    auto *triangles = static_cast<int32_t *>(std::malloc(size_t(std::max(nt, 1)) * 3 * sizeof(int32_t)));
    if (!vertices || !triangles) {
        std::free(vertices);
        std::free(triangles);
        freeShellMesh(shell);
        return nullptr;
    }
    const MaskVolume *m = shell->mask;
    const double o[3] = {origin ? origin[0] : 0.0, origin ? origin[1] : 0.0, origin ? origin[2] : 0.0};
    const int64_t sx = m->sizeX, sy = m->sizeY;
    for (int32_t v = 0; v < nv; ++v) {
        const int64_t code = shell->vertexCodes[v];
        const int64_t i = edges ? code >> 2 : code;
        // Undoes the bit index: with sx = 10 and sy = 10, voxel 123 lies at x = 3, y = 2, z = 1
        // before the mask's corner is added. For edge code 493, the same voxel with axis 1, y then
        // becomes 2.5.
        double p[3] = {double(i % sx + m->x0), double((i / sx) % sy + m->y0), double(i / (sx * sy) + m->z0)};
        if (edges)
            p[code & 3] += 0.5;
        for (int a = 0; a < 3; ++a) {
            const double position = p[a] * spacing + o[a];
            if (isDouble)
                static_cast<double *>(vertices)[3 * int64_t(v) + a] = position;
            else
                static_cast<float *>(vertices)[3 * int64_t(v) + a] = float(position);
        }
    }
    for (int64_t i = 0; i < 3 * int64_t(nt); ++i)
        triangles[i] = int32_t(shell->triangles[i]);
    // Takes the links out of the shell so that freeShellMesh leaves them for the indexed mesh. If
    // that mesh cannot be made, the three arrays still belong to this function.
    int32_t *links = shell->links;
    shell->links = nullptr;
    freeShellMesh(shell);
    IndexedMesh *mesh = createIndexedMesh(isDouble, isDouble, vertices, nv, triangles, nt, links);
    if (!mesh) {
        std::free(vertices);
        std::free(triangles);
        std::free(links);
    }
    return mesh;
}

TriMesh *createMeshFromMask(MaskVolume *mask, const double *origin, double spacing, int flags)
{
    // The indexed mesh is only a stage between: it is freed whether or not the conversion
    // succeeds.
    IndexedMesh *shell = extractShellMesh(mask, origin, spacing, 1, flags);
    if (!shell)
        return nullptr;
    TriMesh *mesh = createMeshFromIndexed(shell, MeshLinkFlag | MeshEdgesFlag | MeshStrictFlag);
    freeIndexedMesh(shell);
    return mesh;
}
