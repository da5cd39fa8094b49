#include "mesh/MarchingCubes.h"

#include "foundation/ThreadPool.h"
#include "mesh/CubeTables.h"
#include "mesh/MaskCubeRows.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"

#include <algorithm>
#include <atomic>
#include <cpuid.h>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/mman.h>

using namespace Utils::Multiprocessing;

namespace {

// A layer's first block is small and each further one twice as large, up to the full block size:
// most layers of a surface need far fewer triangles than a full block, and memory that is never
// touched again costs page faults and mappings on every call.
constexpr int blockTriangles = 16384;
constexpr int firstBlockTriangles = 1024;
// Codes are numbered in blocks of 2^20 for the rank index: 2^14 words of 64 bits.
constexpr int rankBlockShift = 20;
constexpr int64_t rankBlockWords = int64_t(1) << (rankBlockShift - 6);

// Triangles as three vertex codes each, relative to the first code of the layer's lower slice:
// 32-bit where a layer's codes fit (slices below 2^29 voxels), else 64-bit.
struct TriangleBlock {
    TriangleBlock *next;
    int32_t count;
    int32_t capacity;
    alignas(8) unsigned char storage[8]; // capacity x 3 codes

    template <typename Code>
    Code *codes()
    {
        return reinterpret_cast<Code *>(storage);
    }
    template <typename Code>
    const Code *codes() const
    {
        return reinterpret_cast<const Code *>(storage);
    }
};

template <typename Code>
TriangleBlock *allocBlock(int32_t capacity)
{
    auto *b = static_cast<TriangleBlock *>(
        std::malloc(offsetof(TriangleBlock, storage) + size_t(capacity) * 3 * sizeof(Code)));
    if (b) {
        b->next = nullptr;
        b->count = 0;
        b->capacity = capacity;
    }
    return b;
}

struct Layer {
    int64_t triangleCount;
    TriangleBlock *first;
    TriangleBlock *last;
};

struct CaseRow {
    int32_t count; // -1: a pattern the table does not define
    int8_t edges[15];
};

// The edge table, built once; concurrent first callers wait until it is complete.
const CaseRow *caseTable()
{
    static const struct Table {
        CaseRow rows[256];
        Table()
        {
            CubeCase cases[256];
            buildEdgeCaseTable(cases);
            for (int i = 0; i < 256; ++i) {
                rows[i].count = cases[i].count;
                std::memset(rows[i].edges, 0, sizeof(rows[i].edges));
                for (int t = 0; t < std::min(cases[i].count, 5); ++t)
                    for (int j = 0; j < 3; ++j)
                        rows[i].edges[3 * t + j] = int8_t(cases[i].triangles[t][j]);
            }
        }
    } table;
    return table.rows;
}

bool processorHasPopcount()
{
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 23));
    }();
    return has;
}

void freeLayerBlocks(Layer &layer)
{
    for (TriangleBlock *b = layer.first; b;) {
        TriangleBlock *next = b->next;
        std::free(b);
        b = next;
    }
    layer.first = layer.last = nullptr;
}

struct Extraction {
    const MaskVolume *mask = nullptr;
    const CaseRow *table = nullptr;
    int64_t edgeCode[12] = {};
    std::vector<Layer> layers;
    std::atomic<bool> failed{false};

    uint64_t *used = nullptr; // one bit per vertex code
    int64_t usedWords = 0;
    uint32_t *lineRank = nullptr; // used codes before each line of 8 words
    std::vector<int64_t> blockStart;

    ~Extraction()
    {
        for (Layer &l : layers)
            freeLayerBlocks(l);
        std::free(used);
        std::free(lineRank);
    }
};

template <typename Code>
bool emitCube(const Extraction &e, Layer &layer, const CaseRow &row, int64_t code4)
{
    if (row.count <= 0)
        return row.count == 0;
    TriangleBlock *block = layer.last;
    if (!block || block->count + row.count > block->capacity) {
        block = allocBlock<Code>(block ? std::min(2 * block->capacity, blockTriangles) : firstBlockTriangles);
        if (!block)
            return false;
        if (layer.last)
            layer.last->next = block;
        else
            layer.first = block;
        layer.last = block;
    }
    Code *out = block->codes<Code>() + 3 * int64_t(block->count);
    for (int i = 0; i < 3 * row.count; ++i)
        out[i] = Code(code4 + e.edgeCode[row.edges[i]]);
    block->count += row.count;
    layer.triangleCount += row.count;
    return true;
}

// Cubes of layers [from, to], row by row of cubes, skipping uniform stretches by runs.
template <typename Code>
void collectLayerTriangles(Extraction &e, int64_t from, int64_t to)
{
    const MaskVolume *m = e.mask;
    const int64_t sx = m->sizeX, sy = m->sizeY;
    if (sx < 2 || sy < 2)
        return;
    // Four rows of sizeX + 1 entries each, the most a row of sizeX bits can need.
    uint32_t *buffers = static_cast<uint32_t *>(std::malloc(size_t(4 * (sx + 1)) * sizeof(uint32_t)));
    if (!buffers) {
        e.failed = true;
        return;
    }
    uint32_t *rows[4] = {buffers, buffers + (sx + 1), buffers + 2 * (sx + 1), buffers + 3 * (sx + 1)};
    const int64_t slice = sx * sy;
    for (int64_t k = from; k <= to && !e.failed.load(std::memory_order_relaxed); ++k) {
        Layer &layer = e.layers[size_t(k)];
        const uint64_t low = uint64_t(k * slice), high = uint64_t((k + 1) * slice);
        // rows[0], rows[2]: row y of slices k and k + 1; rows[1], rows[3]: row y + 1.
        encodeMaskRuns32(m->bits, low, sx, rows[0]);
        encodeMaskRuns32(m->bits, high, sx, rows[2]);
        for (int64_t y = 0; y + 1 < sy; ++y) {
            encodeMaskRuns32(m->bits, low + uint64_t((y + 1) * sx), sx, rows[1]);
            encodeMaskRuns32(m->bits, high + uint64_t((y + 1) * sx), sx, rows[3]);
            const int64_t rowCode = y * sx * 4;
            meshkernel::forEachRowCube(rows, sx, [&](int64_t x, int index) {
                if (emitCube<Code>(e, layer, e.table[index], rowCode + 4 * x))
                    return true;
                e.failed = true;
                return false;
            });
            std::swap(rows[0], rows[1]);
            std::swap(rows[2], rows[3]);
        }
    }
    std::free(buffers);
}

// Marks the codes of one layer's triangles; answers how many were new.
template <typename Code>
int64_t markLayerVertices(Extraction &e, const Layer &layer, int64_t base)
{
    int64_t fresh = 0;
    for (const TriangleBlock *b = layer.first; b; b = b->next)
        for (int64_t i = 0; i < 3 * int64_t(b->count); ++i) {
            const int64_t c = base + int64_t(b->codes<Code>()[i]);
            uint64_t *word = e.used + (c >> 6);
            const uint64_t bit = uint64_t(1) << (c & 63);
            // Only this layer can hold this code, but a neighbouring word may be shared with a layer
            // two apart that runs at the same time.
            if (!(__atomic_load_n(word, __ATOMIC_RELAXED) & bit)) {
                __atomic_fetch_or(word, bit, __ATOMIC_RELAXED);
                ++fresh;
            }
        }
    return fresh;
}

template <bool Hardware>
inline __attribute__((always_inline)) int popcount64(uint64_t v)
{
    if (Hardware)
        return __builtin_popcountll(v);
    static const struct Table {
        uint8_t c[256];
        Table()
        {
            for (int i = 0; i < 256; ++i)
                c[i] = uint8_t((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) + ((i >> 4) & 1) +
                               ((i >> 5) & 1) + ((i >> 6) & 1) + ((i >> 7) & 1));
        }
    } table;
    int n = 0;
    for (int i = 0; i < 8; ++i, v >>= 8)
        n += table.c[v & 0xFF];
    return n;
}

template <bool Hardware>
inline __attribute__((always_inline)) int64_t countBlockCodes(const Extraction &e, int64_t block)
{
    const int64_t first = block * rankBlockWords, last = std::min(e.usedWords, first + rankBlockWords);
    int64_t n = 0;
    for (int64_t w = first; w < last; ++w)
        n += popcount64<Hardware>(e.used[w]);
    return n;
}

__attribute__((target("popcnt"))) int64_t countBlockCodesHardware(const Extraction &e, int64_t block)
{
    return countBlockCodes<true>(e, block);
}

int64_t countBlockCodesTable(const Extraction &e, int64_t block) { return countBlockCodes<false>(e, block); }

// The used codes per block of 2^20 codes, turned into the counts before each block; answers the
// number of blocks.
int64_t buildCodeRankIndex(Extraction &e, bool hardware)
{
    const int64_t blockCount = (e.usedWords + rankBlockWords - 1) / rankBlockWords;
    e.blockStart.assign(size_t(blockCount), 0);
    parallelForCount(blockCount, [&](int64_t from, int64_t to) {
        for (int64_t b = from; b <= to; ++b)
            e.blockStart[size_t(b)] = hardware ? countBlockCodesHardware(e, b) : countBlockCodesTable(e, b);
    });
    int64_t before = 0;
    for (int64_t &s : e.blockStart) {
        const int64_t count = s;
        s = before;
        before += count;
    }
    return blockCount;
}

// Numbers the used codes of one block in increasing order, keeps the count before each line of
// words, and places the codes' vertices.
void placeVertices(Extraction &e, int64_t block, float *vertices)
{
    const MaskVolume *m = e.mask;
    const int64_t sx = m->sizeX, sy = m->sizeY;
    int64_t rank = e.blockStart[size_t(block)];
    const int64_t first = block * rankBlockWords, last = std::min(e.usedWords, first + rankBlockWords);
    int64_t voxel = -1, x = 0, y = 0, z = 0;
    for (int64_t w = first; w < last; ++w) {
        if ((w & 7) == 0)
            e.lineRank[w >> 3] = uint32_t(rank);
        for (uint64_t bits = e.used[w]; bits; bits &= bits - 1) {
            const int64_t code = (w << 6) + __builtin_ctzll(bits);
            const int64_t i = code >> 2;
            // Codes come in increasing order: step along the row, divide only on leaving it.
            if (voxel >= 0 && x + (i - voxel) < sx) {
                x += i - voxel;
            } else {
                x = i % sx;
                y = (i / sx) % sy;
                z = i / (sx * sy);
            }
            voxel = i;
            float *v = vertices + 3 * rank;
            v[0] = float(x + m->x0);
            v[1] = float(y + m->y0);
            v[2] = float(z + m->z0);
            v[code & 3] += 0.5f;
            ++rank;
        }
    }
}

template <bool Hardware, typename Code>
inline __attribute__((always_inline)) void resolveTriangles(Extraction &e, Layer &layer, int64_t base, int32_t *out)
{
    for (const TriangleBlock *b = layer.first; b; b = b->next) {
        const int64_t n = 3 * int64_t(b->count);
        const Code *codes = b->codes<Code>();
        for (int64_t i = 0; i < n; ++i) {
            const int64_t c = base + int64_t(codes[i]);
            const int64_t w = c >> 6;
            uint32_t rank = e.lineRank[w >> 3];
            for (int64_t v = w & ~int64_t(7); v < w; ++v)
                rank += uint32_t(popcount64<Hardware>(e.used[v]));
            const uint64_t below = e.used[w] & ((uint64_t(1) << (c & 63)) - 1);
            out[i] = int32_t(rank + uint32_t(popcount64<Hardware>(below)));
        }
        out += n;
    }
    freeLayerBlocks(layer);
}

template <typename Code>
__attribute__((target("popcnt"))) void resolveTrianglesHardware(Extraction &e, Layer &layer, int64_t base, int32_t *out)
{
    resolveTriangles<true, Code>(e, layer, base, out);
}

template <typename Code>
void resolveTrianglesTable(Extraction &e, Layer &layer, int64_t base, int32_t *out)
{
    resolveTriangles<false, Code>(e, layer, base, out);
}

// A zeroed array; large ones on huge pages where the system offers them, since the bit array is
// touched nearly everywhere and small pages would each cost a fault.
uint64_t *allocZeroedLarge(size_t bytes)
{
    constexpr size_t huge = size_t(2) << 20;
    if (bytes < 2 * huge)
        return static_cast<uint64_t *>(std::calloc(bytes, 1));
    const size_t rounded = (bytes + huge - 1) / huge * huge;
    void *p = std::aligned_alloc(huge, rounded);
    if (!p)
        return nullptr;
    madvise(p, rounded, MADV_HUGEPAGE);
    std::memset(p, 0, bytes);
    return static_cast<uint64_t *>(p);
}

// The layer's codes in 32 bits where its two slices' codes fit.
bool narrowCodes(const MaskVolume *mask)
{
    return 8 * (int64_t(mask->sizeX) * mask->sizeY + 1) <= int64_t(std::numeric_limits<uint32_t>::max());
}

// The surface as malloc'd arrays; false with nothing made.
bool extractSurface(const MaskVolume *mask, QVector<int> &blockEnds, float **vertices, int32_t *vertexCount,
                    int32_t **triangles, int32_t *triangleCount)
{
    *vertices = nullptr;
    *triangles = nullptr;
    *vertexCount = 0;
    *triangleCount = 0;
    blockEnds.clear();
    if (!mask || !mask->bits)
        return false;
    const int64_t layerCount = int64_t(mask->sizeZ) - 1;
    // Vertex codes are 4 per voxel and must stay within int64.
    if (layerCount <= 0 || mask->voxelCount > (std::numeric_limits<int64_t>::max() >> 3))
        return false;
    if (layerCount > std::numeric_limits<int>::max())
        return false;

    Extraction e;
    e.mask = mask;
    e.table = caseTable();
    const int64_t sx = mask->sizeX, slice = int64_t(mask->sizeX) * mask->sizeY;
    for (int edge = 0; edge < 12; ++edge) {
        const int c = cubeEdgeCorner[edge];
        e.edgeCode[edge] = ((c & 1) + ((c >> 1) & 1) * sx + ((c >> 2) & 1) * slice) * 4 + cubeEdgeAxis[edge];
    }
    e.layers.assign(size_t(layerCount), Layer{0, nullptr, nullptr});

    const bool narrow = narrowCodes(mask);
    const int64_t layerCodes = slice * 4;
    parallelFor(0, layerCount - 1, 1, [&e, narrow](int64_t from, int64_t to) {
        if (narrow)
            collectLayerTriangles<uint32_t>(e, from, to);
        else
            collectLayerTriangles<int64_t>(e, from, to);
    });
    if (e.failed)
        return false;

    QVector<int> ends(static_cast<int>(layerCount));
    int64_t total = 0;
    for (int64_t k = 0; k < layerCount; ++k) {
        total += e.layers[size_t(k)].triangleCount;
        if (total > std::numeric_limits<int>::max() / 3)
            return false;
        ends[int(k)] = int(total);
    }

    // Vertex marking: even layers, then odd ones, so layers marked at the same time are two apart.
    e.usedWords = (4 * mask->voxelCount + 63) / 64;
    e.used = allocZeroedLarge(size_t(e.usedWords) * sizeof(uint64_t));
    if (!e.used)
        return false;
    std::vector<int64_t> freshPerLayer(size_t(layerCount), 0);
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t count = (layerCount - pass + 1) / 2;
        parallelForParts(count, [&](int part, int parts) {
            for (int64_t j = part; j < count; j += parts) {
                const int64_t k = 2 * j + pass;
                const Layer &layer = e.layers[size_t(k)];
                freshPerLayer[size_t(k)] = narrow ? markLayerVertices<uint32_t>(e, layer, k * layerCodes)
                                                  : markLayerVertices<int64_t>(e, layer, k * layerCodes);
            }
        });
    }
    int64_t n = 0;
    for (int64_t f : freshPerLayer)
        n += f;
    if (n == 0 || n > std::numeric_limits<int32_t>::max() / 3)
        return false;

    // Rank index: used codes per block and their running sums; the counts per line of words follow
    // as the vertices are placed.
    const bool hardware = processorHasPopcount();
    const int64_t blockCount = buildCodeRankIndex(e, hardware);
    e.lineRank = static_cast<uint32_t *>(std::malloc(size_t((e.usedWords + 7) / 8) * sizeof(uint32_t)));
    auto *vertexArray = static_cast<float *>(std::malloc(size_t(n) * 3 * sizeof(float)));
    auto *triangleArray = static_cast<int32_t *>(std::malloc(size_t(std::max<int64_t>(total, 1)) * 3 * sizeof(int32_t)));
    if (!e.lineRank || !vertexArray || !triangleArray) {
        std::free(vertexArray);
        std::free(triangleArray);
        return false;
    }
    parallelForParts(blockCount, [&](int part, int parts) {
        for (int64_t b = part; b < blockCount; b += parts)
            placeVertices(e, b, vertexArray);
    });

    const QVector<int> &layerEnds = ends;
    parallelForCount(layerCount, [&](int64_t from, int64_t to) {
        for (int64_t k = from; k <= to; ++k) {
            int32_t *out = triangleArray + 3 * int64_t(k == 0 ? 0 : layerEnds.at(int(k - 1)));
            Layer &layer = e.layers[size_t(k)];
            const int64_t base = k * layerCodes;
            if (hardware && narrow)
                resolveTrianglesHardware<uint32_t>(e, layer, base, out);
            else if (hardware)
                resolveTrianglesHardware<int64_t>(e, layer, base, out);
            else if (narrow)
                resolveTrianglesTable<uint32_t>(e, layer, base, out);
            else
                resolveTrianglesTable<int64_t>(e, layer, base, out);
        }
    });

    blockEnds = ends;
    *vertices = vertexArray;
    *triangles = triangleArray;
    *vertexCount = int32_t(n);
    *triangleCount = int32_t(total);
    return true;
}

} // namespace

IndexedMesh *marchingCubes(const MaskVolume *mask, QVector<int> &blockEnds)
{
    float *vertices = nullptr;
    int32_t *triangles = nullptr, vertexCount = 0, triangleCount = 0;
    if (!extractSurface(mask, blockEnds, &vertices, &vertexCount, &triangles, &triangleCount))
        return nullptr;
    IndexedMesh *mesh = createIndexedMesh(0, 0, vertices, vertexCount, triangles, triangleCount, nullptr);
    if (!mesh) {
        std::free(vertices);
        std::free(triangles);
        blockEnds.clear();
    }
    return mesh;
}
