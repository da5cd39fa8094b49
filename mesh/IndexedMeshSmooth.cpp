/*
 * Smooths a mesh by repeatedly moving each vertex to the average of its neighbours. Two passes
 * over the triangles build the neighbour lists: the first counts entries per vertex, the second
 * fills them in. The iterations then run in parallel over the vertices, reading one coordinate
 * buffer and writing the other, and swap the two after each round. Block ends from the caller
 * allow the list passes to run in parallel as well.
 */
#include "mesh/MeshKernel.h"

#include "foundation/ThreadPool.h"

#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

using Utils::Multiprocessing::parallelForCount;
using Utils::Multiprocessing::parallelForParts;

namespace {

// The neighbour lists of all vertices back to back: while filling, offsets[v] is the next free
// entry of v's list; afterwards it is the list's end, the list starting at offsets[v - 1].
class VertexNeighbourTable {
public:
    ~VertexNeighbourTable() { std::free(m_neighbours); }

    // The entries must start at zero because the first triangle pass adds its counts to them.
    bool allocateOffsets(int count)
    {
        if (count <= 0)
            return false;
        int32_t *block = static_cast<int32_t *>(std::calloc(size_t(count), sizeof(int32_t)));
        if (!block)
            return false;
        m_offsets = std::shared_ptr<int32_t>(block, [](int32_t *p) { std::free(p); });
        m_count = count;
        return true;
    }

    bool reserveNeighbours(int64_t count)
    {
        if (count <= m_capacity)
            return true;
        auto *grown = static_cast<int32_t *>(std::realloc(m_neighbours, size_t(count) * sizeof(int32_t)));
        if (!grown)
            return false;
        m_neighbours = grown;
        m_capacity = count;
        return true;
    }

    int32_t *offsets() const { return m_offsets.get(); }
    int32_t *neighbours() const { return m_neighbours; }
    int count() const { return m_count; }

private:
    int m_count = 0;
    std::shared_ptr<int32_t> m_offsets;
    int32_t *m_neighbours = nullptr;
    int64_t m_capacity = 0;
};

// A block list that starts at 0, never decreases and ends at the triangle count; anything else
// cannot promise which blocks share vertices.
bool usableBlocks(const QVector<int> &blockEnds, int triangleCount)
{
    // For 10 triangles {4, 4, 10} passes, the second block being empty, while {4, 10, 8} does not
    // reach the right end.
    if (blockEnds.isEmpty() || blockEnds.last() != triangleCount)
        return false;
    int previous = 0;
    for (int end : blockEnds) {
        if (end < previous)
            return false;
        previous = end;
    }
    return true;
}

// Runs perTriangle over every triangle: in order without blocks; with blocks in two phases,
// the concurrently processed blocks of a phase lying at least two apart.
template <typename PerTriangle>
void forEachTriangle(const int *triangles, int triangleCount, const QVector<int> &blocks, PerTriangle perTriangle)
{
    if (blocks.isEmpty()) {
        for (int t = 0; t < triangleCount; ++t)
            perTriangle(triangles + 3 * size_t(t));
        return;
    }
    const int blockCount = blocks.size();
    // Even blocks run first, then odd ones, so adjacent blocks may share vertices. Blocks two or
    // more apart must share none, because perTriangle changes per-vertex counters without locking.
    for (int phase = 0; phase < 2; ++phase)
        parallelForParts(blockCount, [&](int part, int parts) {
            // Each part takes every parts-th block of the phase: part 1 of 3 handles blocks 2, 8,
            // 14 in phase 0 and 3, 9, 15 in phase 1.
            for (int64_t b = phase + 2 * int64_t(part); b < blockCount; b += 2 * int64_t(parts)) {
                const int begin = b == 0 ? 0 : blocks[int(b - 1)];
                for (int t = begin; t < blocks[int(b)]; ++t)
                    perTriangle(triangles + 3 * size_t(t));
            }
        });
}

// Corner indices are used as they are, so they must name existing vertices. On failure the mesh
// keeps its old positions; fewer than one iteration counts as success.
template <typename Real>
bool smoothVertices(IndexedMesh *mesh, int iterations, const QVector<int> &blockEnds)
{
    if (iterations < 1)
        return true;
    const int vertexCount = mesh->vertexCount;
    const int triangleCount = mesh->triangleCount;
    if (vertexCount <= 0 || !mesh->vertices)
        return false;
    // Six entries per triangle must fit the 32-bit offsets.
    if (int64_t(triangleCount) * 6 > std::numeric_limits<int32_t>::max())
        return false;
    // The spare block may end up as the mesh's vertex array, so it gets the full capacity.
    const int spareCount = std::max(vertexCount, mesh->vertexCapacity);
    Real *spare = static_cast<Real *>(std::malloc(size_t(spareCount) * 3 * sizeof(Real)));
    if (!spare)
        return false;
    VertexNeighbourTable table;
    if (!table.allocateOffsets(vertexCount)) {
        std::free(spare);
        return false;
    }
    // An unusable block list is not an error; the lists are then built serially.
    const QVector<int> blocks = usableBlocks(blockEnds, triangleCount) ? blockEnds : QVector<int>();
    int32_t *offsets = table.offsets();
    const int *triangles = mesh->triangles;
    forEachTriangle(triangles, triangleCount, blocks, [offsets](const int *t) {
        offsets[t[0]] += 2, offsets[t[1]] += 2, offsets[t[2]] += 2;
    });
    int32_t total = 0;
    // Turns counts into list starts: 2, 4, 2 becomes 0, 2, 6. Filling advances them to the ends 2,
    // 6, 8, which is why a list begins at the previous vertex's offset.
    for (int v = 0; v < vertexCount; ++v) {
        const int32_t n = offsets[v];
        offsets[v] = total;
        total += n;
    }
    if (!table.reserveNeighbours(std::max<int64_t>(total, 1))) {
        std::free(spare);
        return false;
    }
    int32_t *entries = table.neighbours();
    // A neighbour reached through two triangles is entered twice, so interior neighbours weigh
    // double compared with the ends of an open fan.
    forEachTriangle(triangles, triangleCount, blocks, [offsets, entries](const int *t) {
        for (int k = 0; k < 3; ++k) {
            const int v = t[k];
            entries[offsets[v]++] = t[(k + 1) % 3];
            entries[offsets[v]++] = t[(k + 2) % 3];
        }
    });

    Real *source = static_cast<Real *>(mesh->vertices);
    Real *destination = spare;
    for (int i = 0; i < iterations; ++i) {
        parallelForCount(vertexCount, [=](int64_t from, int64_t to) {
            // The range includes its upper end.
            for (int64_t v = from; v <= to; ++v) {
                const int32_t begin = v == 0 ? 0 : offsets[v - 1], end = offsets[v];
                Real *out = destination + 3 * v;
                if (begin == end) {
                    // Nothing to average: the vertex stays where it is.
                    std::copy(source + 3 * v, source + 3 * v + 3, out);
                    continue;
                }
                Real sum[3] = {0, 0, 0};
                for (int32_t e = begin; e < end; ++e) {
                    const Real *p = source + 3 * size_t(entries[e]);
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                }
                const Real scale = Real(1) / Real(end - begin);
                out[0] = sum[0] * scale, out[1] = sum[1] * scale, out[2] = sum[2] * scale;
            }
        });
        // After the swap source holds the newest positions, whichever buffer that is.
        std::swap(source, destination);
    }
    // An odd number of iterations ends in the spare block, which then replaces the mesh's own; an
    // even number ends in the mesh's block and the spare is dropped.
    if (source == spare) {
        std::free(mesh->vertices);
        mesh->vertices = spare;
        mesh->vertexCapacity = spareCount;
    } else {
        std::free(spare);
    }
    return true;
}

} // namespace

// Selects the precision; a flag other than 0 or 1 is refused, as the layout of the coordinates
// would be unknown.
bool IndexedMesh::smooth(int iterations, const QVector<int> &blockEnds)
{
    if (isDouble == 0)
        return smoothFloat(iterations, blockEnds);
    if (isDouble == 1)
        return smoothDouble(iterations, blockEnds);
    return false;
}

bool IndexedMesh::smoothFloat(int iterations, const QVector<int> &blockEnds)
{
    return smoothVertices<float>(this, iterations, blockEnds);
}

bool IndexedMesh::smoothDouble(int iterations, const QVector<int> &blockEnds)
{
    return smoothVertices<double>(this, iterations, blockEnds);
}
