/*
 * Stores voxel sets as packed bit planes over an integer box and does its work a 32-bit word at a
 * time. Box routines clip to the mask first, turn each remaining row into a bit range through one
 * index formula, and hand that range to shared word loops that mask the partial first and last
 * words. Resizing builds a new mask, copies the overlap and then frees the old one. A second
 * structure, a three-level index, numbers the set bits of a large array from run-coded chunks.
 * Whole-plane operations ignore the box, so the unused bits behind the last voxel need separate
 * care.
 */
#include "mesh/MaskVolume.h"

#include <algorithm>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The shared per-class direction lists, built once for the process.
struct ClassTables {
    int32_t directions[27][26];
    int32_t counts[27];
};

// The local static is filled on the first call, and the language makes that initialisation
// thread-safe. A direction enters a class when every axis position stays within 0 to 2 after the
// step: the corner class 0 gets 7 directions, the inner class 13 gets all 26.
const ClassTables &classTables()
{
    static const ClassTables tables = [] {
        ClassTables t{};
        for (int c = 0; c < 27; ++c) {
            const int cx = c % 3, cy = (c / 3) % 3, cz = c / 9;
            for (int d = 0; d < 26; ++d) {
                int dx, dy, dz;
                maskNeighbourDirection(d, &dx, &dy, &dz);
                if (cx + dx >= 0 && cx + dx <= 2 && cy + dy >= 0 && cy + dy <= 2 && cz + dz >= 0 &&
                    cz + dz <= 2)
                    t.directions[c][t.counts[c]++] = d;
            }
        }
        return t;
    }();
    return tables;
}

// A shift by the full 32 bits is undefined in C++, so n = 32 is answered separately.
inline uint32_t lowMask(unsigned n) { return n >= 32 ? ~0u : ((1u << n) - 1u); }

// n bits (1 to 32) from bit on; reads the following word only when the bits reach into it.
inline uint32_t getBits(const uint32_t *src, uint64_t bit, unsigned n)
{
    const uint64_t w = bit >> 5;
    const unsigned sh = unsigned(bit & 31);
    uint32_t v = src[w] >> sh;
    // With sh = 20 and n = 16, this word gives 12 bits and the next word's low 4 bits land at bit
    // 12. Keeping src[w + 1] behind this test avoids a read past the array when the range ends in
    // its last word.
    if (sh && sh + n > 32)
        v |= src[w + 1] << (32 - sh);
    return v & lowMask(n);
}

inline bool testBit(const uint32_t *words, uint64_t bit) { return (words[bit >> 5] >> (bit & 31)) & 1u; }
inline void putBit(uint32_t *words, uint64_t bit) { words[bit >> 5] |= 1u << (bit & 31); }

// Splits a length the entry type can't hold, with a zero-length run of the opposite state between
// the parts so that the states still alternate. In 16 bits, 70,000 becomes 65,535, 0, 4,465, while
// exactly 65,535 stays one entry. n is raised before each write, which leaves out[0] to the first
// state.
template <typename T>
inline void emitRun(T *out, int64_t &n, uint64_t length)
{
    constexpr uint64_t maxRun = std::numeric_limits<T>::max();
    while (length > maxRun) {
        out[++n] = T(maxRun);
        out[++n] = 0;
        length -= maxRun;
    }
    out[++n] = T(length);
}

// Hops from one state change to the next instead of testing single bits. The bits 1, 1, 0, 1 with
// count 4 give out = 1, 2, 1, 1 and the answer 3.
template <typename T>
int64_t encodeRuns(const uint32_t *words, uint64_t start, int64_t count, T *out)
{
    // Without this exit end - 1 could wrap, and testBit would read a bit the caller never offered.
    if (count <= 0) {
        out[0] = 0;
        return 0;
    }
    const uint64_t end = start + uint64_t(count);
    const uint64_t lastWord = (end - 1) >> 5;
    uint32_t state = testBit(words, start) ? 1u : 0u;
    out[0] = T(state);
    int64_t n = 0;
    uint64_t last = start;
    uint64_t pos = start;
    for (;;) {
        uint64_t w = pos >> 5;
        const uint32_t flip = state ? ~0u : 0u;
        // Inverting the words during a run of ones turns the next change into a set bit in both
        // states. The shift drops the bits before pos, which are already coded.
        uint32_t word = (words[w] ^ flip) & (~0u << (pos & 31));
        while (!word && w < lastWord) {
            ++w;
            word = words[w] ^ flip;
        }
        // __builtin_ctz is undefined for zero, so an empty word means no change was found up to
        // lastWord. Bits of that word at or behind end can still show up as a change; the
        // comparison with end folds them into the final run.
        const uint64_t t = word ? (w << 5) + uint64_t(__builtin_ctz(word)) : end;
        if (t >= end) {
            emitRun(out, n, end - last);
            return n;
        }
        emitRun(out, n, t - last);
        // Bit t already has the new state, so the next search can't stop at t again and each round
        // moves on.
        last = pos = t;
        state ^= 1u;
    }
}

// First set bit of [first, last], or -1.
int64_t firstSetBit(const uint32_t *words, uint64_t first, uint64_t last)
{
    uint64_t w = first >> 5;
    const uint64_t lw = last >> 5;
    uint32_t word = words[w] & (~0u << (first & 31));
    while (!word && w < lw)
        word = words[++w];
    if (!word)
        return -1;
    const uint64_t bit = (w << 5) + uint64_t(__builtin_ctz(word));
    // The last word is not masked, so the bit found may lie behind last. As it is the lowest set
    // bit from first on, that means the range itself is empty.
    return bit <= last ? int64_t(bit) : -1;
}

// Last set bit of [first, last], or -1.
int64_t lastSetBit(const uint32_t *words, uint64_t first, uint64_t last)
{
    uint64_t w = last >> 5;
    const uint64_t fw = first >> 5;
    uint32_t word = words[w] & lowMask(unsigned(last & 31) + 1);
    while (!word && w > fw)
        word = words[--w];
    if (!word)
        return -1;
    const uint64_t bit = (w << 5) + 31 - uint64_t(__builtin_clz(word));
    // Here the low end is unmasked: a highest bit below first proves that the range holds none.
    return bit >= first ? int64_t(bit) : -1;
}

const uint8_t *bytePopulationTable()
{
    static const struct Table {
        uint8_t counts[256];
        Table()
        {
            for (int i = 0; i < 256; ++i)
                counts[i] = uint8_t(__builtin_popcount(unsigned(i)));
        }
    } table;
    return table.counts;
}

// Asks the processor once and keeps the answer. Leaf 1 of CPUID reports the POPCNT instruction in
// bit 23 of ECX.
bool processorHasPopcount()
{
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        return (c & (1u << 23)) != 0;
    }();
    return has;
}

// Compiled with the popcnt instruction enabled whatever the rest of the file is built for, so call
// it only after processorHasPopcount has answered true.
__attribute__((target("popcnt"))) int64_t popcountWords(const uint32_t *words, int64_t count)
{
    int64_t total = 0;
    int64_t i = 0;
    for (; i + 2 <= count; i += 2) {
        uint64_t pair;
        // memcpy reads two words as one 64-bit value without breaking alignment or aliasing rules;
        // the order of the halves doesn't affect the count.
        std::memcpy(&pair, words + i, 8);
        total += __builtin_popcountll(pair);
    }
    for (; i < count; ++i)
        total += __builtin_popcount(words[i]);
    return total;
}

int64_t popcountWordsByTable(const uint32_t *words, int64_t count)
{
    const uint8_t *table = bytePopulationTable();
    int64_t total = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t w = words[i];
        // Empty and full words skip the four table lookups.
        if (!w)
            continue;
        if (w == ~0u) {
            total += 32;
            continue;
        }
        total += table[w & 0xFF] + table[(w >> 8) & 0xFF] + table[(w >> 16) & 0xFF] + table[w >> 24];
    }
    return total;
}

// The int64 parameters make the whole expression 64-bit, so large boxes don't overflow. Nothing is
// checked here: coordinates outside the box give the index of another voxel or one outside the
// plane.
int64_t bitIndex(const MaskVolume *m, int64_t x, int64_t y, int64_t z)
{
    return ((z - m->z0) * m->sizeY + (y - m->y0)) * m->sizeX + (x - m->x0);
}

// calloc gives zeroed memory, so a new plane starts with no voxel set and its unused bits clear.
uint32_t *allocPlane(int64_t words) { return static_cast<uint32_t *>(std::calloc(size_t(words), 4)); }

// The overlap of two boxes, false when they do not overlap.
bool overlapBox(const MaskVolume *a, const MaskBox &b, MaskBox *out)
{
    out->x0 = std::max(a->x0, b.x0);
    out->y0 = std::max(a->y0, b.y0);
    out->z0 = std::max(a->z0, b.z0);
    out->x1 = std::min(a->x1, b.x1);
    out->y1 = std::min(a->y1, b.y1);
    out->z1 = std::min(a->z1, b.z1);
    return out->x0 <= out->x1 && out->y0 <= out->y1 && out->z0 <= out->z1;
}

MaskBox boxOf(const MaskVolume *m) { return MaskBox{m->x0, m->y0, m->z0, m->x1, m->y1, m->z1}; }

enum class RowOp { Or, Copy, NotCopy, AndNot, Clear };

// Applies an operation to the bits [first, last] of two planes at the same positions.
void rowOperation(uint32_t *dst, const uint32_t *src, uint64_t first, uint64_t last, RowOp op)
{
    const uint64_t fw = first >> 5, lw = last >> 5;
    for (uint64_t w = fw; w <= lw; ++w) {
        uint32_t m = ~0u;
        if (w == fw)
            m &= ~0u << (first & 31);
        if (w == lw)
            m &= lowMask(unsigned(last & 31) + 1);
        uint32_t v = 0;
        switch (op) {
        case RowOp::Or: v = dst[w] | src[w]; break;
        case RowOp::Copy: v = src[w]; break;
        case RowOp::NotCopy: v = ~src[w]; break;
        case RowOp::AndNot: v = dst[w] & ~src[w]; break;
        case RowOp::Clear: v = 0; break;
        }
        dst[w] = (dst[w] & ~m) | (v & m);
    }
}

// Clips the box to the mask and treats each row as one bit range. Both planes must have the layout
// of this mask, since one index serves both.
void boxOperation(const MaskVolume *mask, uint32_t *dst, const uint32_t *src, const MaskBox &box, RowOp op)
{
    MaskBox b;
    if (!overlapBox(mask, box, &b))
        return;
    for (int64_t z = b.z0; z <= b.z1; ++z)
        for (int64_t y = b.y0; y <= b.y1; ++y) {
            const int64_t row = bitIndex(mask, b.x0, y, z);
            rowOperation(dst, src, uint64_t(row), uint64_t(row + (b.x1 - b.x0)), op);
        }
}

// Copies the rows of box (absolute, lying in both masks) for the slices [zFrom, zTo].
void copyBoxRows(const MaskVolume *dstMask, uint32_t *dst, const MaskVolume *srcMask, const uint32_t *src,
                 const MaskBox &b, int64_t zFrom, int64_t zTo)
{
    const uint64_t count = uint64_t(b.x1 - b.x0 + 1);
    for (int64_t z = zFrom; z <= zTo; ++z)
        for (int64_t y = b.y0; y <= b.y1; ++y)
            copyBitRange(dst, uint64_t(bitIndex(dstMask, b.x0, y, z)), src,
                         uint64_t(bitIndex(srcMask, b.x0, y, z)), count);
}

// A new mask for a box given as int64 bounds, null when they leave int32.
MaskVolume *createMaskWide(int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t z0, int64_t z1, int flags)
{
    const int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    for (int64_t v : {x0, x1, y0, y1, z0, z1})
        if (v < lo || v > hi)
            return nullptr;
    return createMask(int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1), int32_t(z0), int32_t(z1), flags);
}

// A new mask with the box widened by the margins (negative ones shrink it), the old main plane
// copied where the boxes overlap; the old mask is freed on success only.
MaskVolume *resizeMask(MaskVolume *mask, const int64_t *margins, int fill, int flags)
{
    if (!mask)
        return nullptr;
    MaskVolume *out = createMaskWide(int64_t(mask->x0) - margins[0], int64_t(mask->x1) + margins[1],
                                     int64_t(mask->y0) - margins[2], int64_t(mask->y1) + margins[3],
                                     int64_t(mask->z0) - margins[4], int64_t(mask->z1) + margins[5], flags);
    if (!out)
        return nullptr;
    // Filling must come before the copy, which then overwrites the overlap, zeros included, so
    // that only the added border keeps the fill. Ending at voxelCount - 1 leaves the unused tail
    // bits clear.
    if (fill)
        setBitRange(out->bits, 0, uint64_t(out->voxelCount - 1));
    out->pool = mask->pool;
    copyMaskOverlap(out, mask);
    freeMask(mask);
    return out;
}

// Arguments and result of one slice range. The pool gets only a pointer, so the record must
// outlive the task.
struct BoxCopyTask {
    MaskVolume *dstMask;
    const MaskVolume *srcMask;
    uint32_t *dst;
    const uint32_t *src;
    MaskBox box;
    int64_t zFrom, zTo;
    int result;
};

int runBoxCopyTask(void *argument)
{
    auto *t = static_cast<BoxCopyTask *>(argument);
    copyBoxRows(t->dstMask, t->dst, t->srcMask, t->src, t->box, t->zFrom, t->zTo);
    t->result = 0;
    return 0;
}

} // namespace

// Raster number 13 is the centre, so directions from 13 on move up by one: 12 is (-1, 0, 0) and 13
// is (1, 0, 0). The opposite of direction d is therefore 25 - d.
void maskNeighbourDirection(int direction, int *dx, int *dy, int *dz)
{
    const int raster = direction < 13 ? direction : direction + 1;
    *dx = raster % 3 - 1;
    *dy = (raster / 3) % 3 - 1;
    *dz = raster / 9 - 1;
}

// In a box from 0 to 3 on every axis, voxel (0, 3, 2) has axis classes 0, 2, 1 and so class 0 + 3
// * 2 + 9 * 1 = 15. Coordinates outside the box are not detected.
int maskPositionClass(const MaskVolume *mask, int32_t x, int32_t y, int32_t z)
{
    auto axisClass = [](int32_t v, int32_t lo, int32_t hi) { return v == lo ? 0 : (v == hi ? 2 : 1); };
    return axisClass(x, mask->x0, mask->x1) + 3 * axisClass(y, mask->y0, mask->y1) +
           9 * axisClass(z, mask->z0, mask->z1);
}

// The answered pointer leads into the shared static table, so the caller must not free it.
// positionClass must be 0 to 26.
int maskClassDirections(int positionClass, const int32_t **directions)
{
    const ClassTables &t = classTables();
    *directions = t.directions[positionClass];
    return t.counts[positionClass];
}

// Planes are allocated one after another, with ok stopping the chain at the first failure; the
// neighbour tables follow once all memory is there.
MaskVolume *createMask(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1, int flags)
{
    if (x0 > x1 || y0 > y1 || z0 > z1)
        return nullptr;
    // Widened before subtracting, because the full int32 range spans 2^32 positions.
    const int64_t sx = int64_t(x1) - x0 + 1, sy = int64_t(y1) - y0 + 1, sz = int64_t(z1) - z0 + 1;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    if (sx > limit || sy > limit || sz > limit)
        return nullptr;
    int64_t slice = 0, voxels = 0;
    if (__builtin_mul_overflow(sx, sy, &slice) || __builtin_mul_overflow(slice, sz, &voxels))
        return nullptr;
    // Bit indices and byte counts of every plane must stay addressable.
    if (uint64_t(voxels) > std::numeric_limits<size_t>::max() / 4)
        return nullptr;

    // Zeroed so that planes not yet allocated are null, which lets freeMask clean up after a
    // failure at any step.
    auto *mask = static_cast<MaskVolume *>(std::calloc(1, sizeof(MaskVolume)));
    if (!mask)
        return nullptr;
    mask->sizeX = int32_t(sx);
    mask->sizeY = int32_t(sy);
    mask->sizeZ = int32_t(sz);
    mask->x0 = x0;
    mask->y0 = y0;
    mask->z0 = z0;
    mask->x1 = x1;
    mask->y1 = y1;
    mask->z1 = z1;
    mask->voxelCount = voxels;
    // Rounds up: 32 voxels take one word, 33 take two. voxels is at least 1 here.
    mask->wordCount = (voxels - 1) / 32 + 1;
    const int64_t planeWords = mask->wordCount + 1;

    bool ok = (mask->bits = allocPlane(planeWords)) != nullptr;
    uint32_t **aux[4] = {&mask->aux1, &mask->aux2, &mask->aux3, &mask->aux4};
    const int auxFlags[4] = {MaskNoAux1, MaskNoAux2, MaskNoAux3, MaskNoAux4};
    for (int i = 0; i < 4 && ok; ++i)
        if (!(flags & auxFlags[i]))
            ok = (*aux[i] = allocPlane(planeWords)) != nullptr;
    if (ok && !(flags & MaskNoInterior)) {
        ok = (mask->interior = allocPlane(mask->wordCount)) != nullptr;
        // Inner voxels run from x = 1 to sx - 2 in the rows off the y and z faces; a box thinner
        // than 3 in x has none.
        if (ok && sx >= 3)
            for (int64_t z = 1; z + 1 < sz; ++z)
                for (int64_t y = 1; y + 1 < sy; ++y) {
                    const uint64_t row = uint64_t((z * sy + y) * sx);
                    setBitRange(mask->interior, row + 1, row + uint64_t(sx) - 2);
                }
    }
    if (ok && (flags & MaskWithValues))
        ok = (mask->values = static_cast<uint32_t *>(std::calloc(size_t(voxels), 4))) != nullptr;
    if (!ok) {
        freeMask(mask);
        return nullptr;
    }

    const ClassTables &t = classTables();
    for (int c = 0; c < 27; ++c) {
        mask->neighbourCounts[c] = t.counts[c];
        for (int k = 0; k < t.counts[c]; ++k) {
            int dx, dy, dz;
            maskNeighbourDirection(t.directions[c][k], &dx, &dy, &dz);
            // Moving one step in z passes a slice and one in y passes a row. With sx = 10 and
            // slice = 200, direction 0, (-1, -1, -1), gets -211.
            mask->neighbourOffsets[c][k] = dz * slice + dy * sx + dx;
        }
    }
    const int64_t faces[6] = {-1, -sx, -slice, 1, sx, slice};
    std::memcpy(mask->faceOffsets, faces, sizeof(faces));
    return mask;
}

// Accepts null and half-built masks. The pool is left alone because the caller provides it.
void freeMask(MaskVolume *mask)
{
    if (!mask)
        return;
    std::free(mask->values);
    std::free(mask->interior);
    std::free(mask->bits);
    std::free(mask->aux1);
    std::free(mask->aux2);
    std::free(mask->aux3);
    std::free(mask->aux4);
    std::free(mask);
}

int64_t encodeMaskRuns(const uint32_t *words, uint64_t start, int64_t count, uint16_t *out)
{
    return encodeRuns(words, start, count, out);
}

int64_t encodeMaskRuns32(const uint32_t *words, uint64_t start, int64_t count, uint32_t *out)
{
    return encodeRuns(words, start, count, out);
}

// Looks for the first and last set bit of each row and keeps the extremes relative to the box; the
// origin is added at the end.
int computeMaskBounds(const MaskVolume *mask, int32_t *box)
{
    // Starting values lie outside the valid positions, so the first row with a set voxel replaces
    // them all, and xmax still at -1 means an empty mask.
    int64_t xmin = mask->sizeX, xmax = -1, ymin = mask->sizeY, ymax = -1, zmin = mask->sizeZ, zmax = -1;
    const uint64_t sx = uint64_t(mask->sizeX);
    for (int64_t z = 0; z < mask->sizeZ; ++z) {
        bool sliceSet = false;
        for (int64_t y = 0; y < mask->sizeY; ++y) {
            const uint64_t row = uint64_t((z * mask->sizeY + y) * mask->sizeX);
            const int64_t first = firstSetBit(mask->bits, row, row + sx - 1);
            if (first < 0)
                continue;
            const int64_t last = lastSetBit(mask->bits, row, row + sx - 1);
            xmin = std::min<int64_t>(xmin, first - int64_t(row));
            xmax = std::max<int64_t>(xmax, last - int64_t(row));
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
            sliceSet = true;
        }
        if (sliceSet) {
            zmin = std::min(zmin, z);
            zmax = std::max(zmax, z);
        }
    }
    if (xmax < 0)
        return 0;
    box[0] = int32_t(xmin + mask->x0);
    box[1] = int32_t(ymin + mask->y0);
    box[2] = int32_t(zmin + mask->z0);
    box[3] = int32_t(xmax + mask->x0);
    box[4] = int32_t(ymax + mask->y0);
    box[5] = int32_t(zmax + mask->z0);
    return 1;
}

// Counts whole words, including the bits behind the last voxel, so those must be zero. After
// notMaskPlane on the main plane, call clearMaskTail first.
int64_t countMaskVoxels(const MaskVolume *mask)
{
    if (processorHasPopcount())
        return popcountWords(mask->bits, mask->wordCount);
    return popcountWordsByTable(mask->bits, mask->wordCount);
}

int64_t countMaskVoxelsByTable(const MaskVolume *mask)
{
    return popcountWordsByTable(mask->bits, mask->wordCount);
}

// Each round fills the destination up to its next word boundary: from bit 30 with count 40 the
// pieces are 2, 32 and 6 bits. The copy runs upwards, so for overlapping ranges in one array the
// destination must not lie above the source.
void copyBitRange(uint32_t *destination, uint64_t destinationBit, const uint32_t *source, uint64_t sourceBit,
                  uint64_t count)
{
    while (count) {
        const uint64_t w = destinationBit >> 5;
        const unsigned sh = unsigned(destinationBit & 31);
        const unsigned n = unsigned(std::min<uint64_t>(32 - sh, count));
        const uint32_t v = getBits(source, sourceBit, n);
        const uint32_t m = lowMask(n) << sh;
        destination[w] = (destination[w] & ~m) | (v << sh);
        destinationBit += n;
        sourceBit += n;
        count -= n;
    }
}

// Bits behind count in the last destination word keep their old content, so clear that word
// beforehand if it is read whole.
void extractBitRange(uint32_t *destination, const uint32_t *source, uint64_t sourceBit, uint64_t count)
{
    copyBitRange(destination, 0, source, sourceBit, count);
}

void clearBitRange(uint32_t *words, uint64_t firstBit, uint64_t lastBit)
{
    if (lastBit < firstBit)
        return;
    const uint64_t fw = firstBit >> 5, lw = lastBit >> 5;
    const uint32_t head = ~0u << (firstBit & 31), tail = lowMask(unsigned(lastBit & 31) + 1);
    // When both ends share a word the two masks must be combined; applied one after the other they
    // would also clear bits outside the range.
    if (fw == lw) {
        words[fw] &= ~(head & tail);
        return;
    }
    words[fw] &= ~head;
    if (lw > fw + 1)
        std::memset(words + fw + 1, 0, size_t(lw - fw - 1) * 4);
    words[lw] &= ~tail;
}

// For bits 3 to 70 this sets word 0 from bit 3 up, all of word 1, and bits 0 to 6 of word 2.
void setBitRange(uint32_t *words, uint64_t firstBit, uint64_t lastBit)
{
    if (lastBit < firstBit)
        return;
    const uint64_t fw = firstBit >> 5, lw = lastBit >> 5;
    const uint32_t head = ~0u << (firstBit & 31), tail = lowMask(unsigned(lastBit & 31) + 1);
    if (fw == lw) {
        words[fw] |= head & tail;
        return;
    }
    words[fw] |= head;
    if (lw > fw + 1)
        std::memset(words + fw + 1, 0xFF, size_t(lw - fw - 1) * 4);
    words[lw] |= tail;
}

SparseCodeIndex *createCodeIndex(int64_t codeCount, int64_t setBitCount)
{
    if (codeCount < 0 || setBitCount < 0 || setBitCount > codeCount)
        return nullptr;
    // Unit numbers are 32-bit.
    if (3 * setBitCount + 3 > int64_t(std::numeric_limits<uint32_t>::max()) ||
        uint64_t(codeCount / 128 + 1) > std::numeric_limits<size_t>::max() / 4)
        return nullptr;
    auto *index = static_cast<SparseCodeIndex *>(std::calloc(1, sizeof(SparseCodeIndex)));
    if (!index)
        return nullptr;
    index->codeCount = codeCount;
    index->setBitCount = setBitCount;
    const size_t entries = size_t(codeCount / 128 + 1);
    index->firstLevel = static_cast<uint32_t *>(std::malloc(entries * 4));
    // Every code opens at most a root, a node and a leaf, hence three units per set bit. The extra
    // one keeps the request above zero when no bit is set. The zeroed units matter, because a
    // child distance of 0 means no child.
    index->units = static_cast<CodeIndexUnit *>(std::calloc(size_t(3 * setBitCount + 1), sizeof(CodeIndexUnit)));
    if (!index->firstLevel || !index->units) {
        freeCodeIndex(index);
        return nullptr;
    }
    std::memset(index->firstLevel, 0xFF, entries * 4);
    return index;
}

// Splits the code into a root slot, two 3-bit child numbers and a leaf slot: 300 gives 2, 2, 6 and
// 0. Units are taken in order from nextFreeUnit, and the answer must be passed to the next call.
uint32_t insertCode(uint32_t *firstLevel, CodeIndexUnit *units, uint32_t nextFreeUnit, uint64_t code,
                    int32_t number)
{
    uint32_t root = firstLevel[code >> 7];
    if (root == 0xFFFFFFFFu) {
        root = nextFreeUnit++;
        firstLevel[code >> 7] = root;
    }
    uint8_t &toNode = units[root].child[(code >> 4) & 7];
    if (!toNode)
        toNode = uint8_t(nextFreeUnit++ - root);
    const uint32_t node = root + toNode;
    uint8_t &toLeaf = units[node].child[(code >> 1) & 7];
    if (!toLeaf)
        toLeaf = uint8_t(nextFreeUnit++ - node);
    units[node + toLeaf].value[code & 1] = number;
    return nextFreeUnit;
}

SparseCodeIndex *buildCodeIndex(const uint32_t *bits, int64_t codeCount, int64_t setBitCount)
{
    SparseCodeIndex *index = createCodeIndex(codeCount, setBitCount);
    if (!index)
        return nullptr;
    // A chunk is shorter than the 16-bit run limit, so no run is split, and the buffer holds the
    // worst case of one run per bit plus the first state.
    constexpr int64_t chunk = 16384;
    uint16_t runs[chunk + 1];
    uint32_t next = 0;
    int32_t number = 0;
    for (int64_t start = 0; start < codeCount; start += chunk) {
        const int64_t count = std::min(chunk, codeCount - start);
        const int64_t n = encodeMaskRuns(bits, uint64_t(start), count, runs);
        uint64_t pos = uint64_t(start);
        bool set = runs[0] != 0;
        for (int64_t r = 1; r <= n; ++r, set = !set) {
            if (set) {
                // More set bits than the caller counted would overrun the units.
                if (number + int64_t(runs[r]) > setBitCount) {
                    freeCodeIndex(index);
                    return nullptr;
                }
                // Bits are visited in increasing order across all chunks, so number is the rank of
                // the bit among the set bits, starting at 0.
                for (uint64_t b = pos; b < pos + runs[r]; ++b)
                    next = insertCode(index->firstLevel, index->units, next, b, number++);
            }
            pos += runs[r];
        }
    }
    index->usedUnits = next;
    return index;
}

void freeCodeIndex(SparseCodeIndex *index)
{
    if (!index)
        return;
    std::free(index->firstLevel);
    std::free(index->units);
    std::free(index);
}

MaskVolume *createMaskForBox(const MaskBox &box)
{
    return createMask(box.x0, box.x1, box.y0, box.y1, box.z0, box.z1, 0);
}

// points holds x, y, z triples. The first pass finds the tight box, so the second can set bits
// without a range check.
MaskVolume *createMaskFromPoints(const int32_t *points, int64_t count, int flags)
{
    if (!points || count < 1)
        return nullptr;
    MaskBox b{points[0], points[1], points[2], points[0], points[1], points[2]};
    for (int64_t i = 1; i < count; ++i) {
        const int32_t *p = points + 3 * i;
        b.x0 = std::min(b.x0, p[0]);
        b.y0 = std::min(b.y0, p[1]);
        b.z0 = std::min(b.z0, p[2]);
        b.x1 = std::max(b.x1, p[0]);
        b.y1 = std::max(b.y1, p[1]);
        b.z1 = std::max(b.z1, p[2]);
    }
    MaskVolume *mask = createMask(b.x0, b.x1, b.y0, b.y1, b.z0, b.z1, flags);
    if (!mask)
        return nullptr;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t *p = points + 3 * i;
        putBit(mask->bits, uint64_t(bitIndex(mask, p[0], p[1], p[2])));
    }
    mask->setCount = count;
    return mask;
}

MaskVolume *copyMask(const MaskVolume *mask, int flags)
{
    if (!mask)
        return nullptr;
    // The values flag is held back because createMask would allocate a zeroed array at once;
    // below, values are allocated only if the source has them. The auxiliary planes of the copy
    // start empty.
    MaskVolume *out = createMask(mask->x0, mask->x1, mask->y0, mask->y1, mask->z0, mask->z1,
                                 flags & ~MaskWithValues);
    if (!out)
        return nullptr;
    std::memcpy(out->bits, mask->bits, size_t(mask->wordCount + 1) * 4);
    out->pool = mask->pool;
    out->setCount = mask->setCount;
    if ((flags & MaskWithValues) && mask->values) {
        out->values = static_cast<uint32_t *>(std::malloc(size_t(mask->voxelCount) * 4));
        if (!out->values) {
            freeMask(out);
            return nullptr;
        }
        std::memcpy(out->values, mask->values, size_t(mask->voxelCount) * 4);
    }
    return out;
}

// Adds an empty border one voxel wide. The input is freed on success, so go on with the answered
// pointer.
MaskVolume *padMask(MaskVolume *mask) { return growMask(mask, 1, 0); }

MaskVolume *growMask(MaskVolume *mask, int32_t margin, int fill)
{
    const int32_t margins[6] = {margin, margin, margin, margin, margin, margin};
    return growMaskBy(mask, margins, fill, 0);
}

MaskVolume *growMaskBy(MaskVolume *mask, const int32_t *margins, int fill, int flags)
{
    int64_t m[6];
    for (int i = 0; i < 6; ++i)
        m[i] = margins[i];
    return resizeMask(mask, m, fill, flags);
}

// Amounts are negated after widening, since the lowest int32 has no positive int32 counterpart.
// Cropping away the whole box gives null and leaves the input alive.
MaskVolume *cropMask(MaskVolume *mask, const int32_t *amounts, int flags)
{
    int64_t m[6];
    for (int i = 0; i < 6; ++i)
        m[i] = -int64_t(amounts[i]);
    return resizeMask(mask, m, 0, flags);
}

void copyMaskOverlap(MaskVolume *destination, const MaskVolume *source)
{
    MaskBox b;
    if (!overlapBox(destination, boxOf(source), &b))
        return;
    copyBoxRows(destination, destination->bits, source, source->bits, b, b.z0, b.z1);
}

// Splits the copy by z slices when that can't make two tasks write the same word, and otherwise
// copies on the calling thread.
int copyMaskBoxParallel(MaskVolume *destination, const MaskVolume *source, uint32_t *destinationPlane,
                        const uint32_t *sourcePlane, const MaskBox &box, int requestedTasks)
{
    MaskBox inDestination, b;
    if (!overlapBox(destination, box, &inDestination) || !overlapBox(source, inDestination, &b))
        return 0;
    MaskTaskPool *pool = destination->pool;
    // Rows that start on word boundaries are the only ones two tasks can write without sharing a word.
    if (!pool || destination->sizeX % 32 != 0) {
        copyBoxRows(destination, destinationPlane, source, sourcePlane, b, b.z0, b.z1);
        return 0;
    }
    const int64_t zRange = int64_t(b.z1) - b.z0 + 1;
    // requestedTasks can only raise the number above the worker count; one task per slice and the
    // size of records are the upper limits.
    const int tasks = int(std::min<int64_t>({int64_t(std::max(pool->workerCount, requestedTasks)), zRange, 256}));
    BoxCopyTask records[256];
    for (int i = 0; i < tasks; ++i) {
        // Computing both ends from the same product leaves no gap and no overlap: 10 slices in 4
        // tasks become 0-1, 2-4, 5-6 and 7-9.
        records[i] = BoxCopyTask{destination, source, destinationPlane, sourcePlane, b,
                                 b.z0 + zRange * i / tasks, b.z0 + zRange * (i + 1) / tasks - 1, 0};
        pool->enqueue(pool->userData, &runBoxCopyTask, &records[i]);
    }
    // The records live on this stack, so the pool's wait must not return before every task has
    // finished.
    pool->wait(pool->userData);
    for (int i = 0; i < tasks; ++i)
        if (records[i].result)
            return records[i].result;
    return 0;
}

void orMaskPlane(const MaskVolume *mask, uint32_t *destination, const uint32_t *source)
{
    for (int64_t i = 0; i < mask->wordCount; ++i)
        destination[i] |= source[i];
}

// Inverts the last word completely, so zero bits behind the last voxel become ones until
// clearMaskTail removes them.
void notMaskPlane(const MaskVolume *mask, uint32_t *destination, const uint32_t *source)
{
    for (int64_t i = 0; i < mask->wordCount; ++i)
        destination[i] = ~source[i];
}

void andNotMaskPlane(const MaskVolume *mask, uint32_t *destination, const uint32_t *source)
{
    for (int64_t i = 0; i < mask->wordCount; ++i)
        destination[i] &= ~source[i];
}

void orAux1IntoMain(MaskVolume *mask)
{
    if (mask->aux1)
        orMaskPlane(mask, mask->bits, mask->aux1);
}

// Leaves a spare word untouched, so it also fits the interior plane, which has none.
void clearMaskPlane(const MaskVolume *mask, uint32_t *plane)
{
    std::memset(plane, 0, size_t(mask->wordCount) * 4);
}

// With 70 voxels the third word keeps its low 6 bits. A remainder of 0 means the last word is full
// and must be left alone, as lowMask(0) would wipe it.
void clearMaskTail(const MaskVolume *mask, uint32_t *plane)
{
    const unsigned used = unsigned(mask->voxelCount & 31);
    if (used)
        plane[mask->wordCount - 1] &= lowMask(used);
}

// The counterpart that turns the unused bits into ones; a full last word again has none to change.
void setMaskTail(const MaskVolume *mask, uint32_t *plane)
{
    const unsigned used = unsigned(mask->voxelCount & 31);
    if (used)
        plane[mask->wordCount - 1] |= ~lowMask(used);
}

void orMaskBox(const MaskVolume *mask, uint32_t *destination, const uint32_t *source, const MaskBox &box)
{
    boxOperation(mask, destination, source, box, RowOp::Or);
}

void copyMaskBox(const MaskVolume *mask, uint32_t *destination, const uint32_t *source, const MaskBox &box)
{
    boxOperation(mask, destination, source, box, RowOp::Copy);
}

void notCopyMaskBox(const MaskVolume *mask, uint32_t *destination, const uint32_t *source, const MaskBox &box)
{
    boxOperation(mask, destination, source, box, RowOp::NotCopy);
}

void andNotMaskBox(const MaskVolume *mask, uint32_t *destination, const uint32_t *source, const MaskBox &box)
{
    boxOperation(mask, destination, source, box, RowOp::AndNot);
}

void clearMaskBox(const MaskVolume *mask, uint32_t *plane, const MaskBox &box)
{
    // The plane also stands in as source, because Clear reads none.
    boxOperation(mask, plane, plane, box, RowOp::Clear);
}

// Counts in the main plane, masking the ends of each row so that voxels outside the box in shared
// words don't count.
int64_t countBoxVoxels(const MaskVolume *mask, const MaskBox &box)
{
    MaskBox b;
    if (!overlapBox(mask, box, &b))
        return 0;
    int64_t total = 0;
    for (int64_t z = b.z0; z <= b.z1; ++z)
        for (int64_t y = b.y0; y <= b.y1; ++y) {
            const uint64_t first = uint64_t(bitIndex(mask, b.x0, y, z));
            const uint64_t last = first + uint64_t(b.x1 - b.x0);
            const uint64_t fw = first >> 5, lw = last >> 5;
            for (uint64_t w = fw; w <= lw; ++w) {
                uint32_t m = ~0u;
                if (w == fw)
                    m &= ~0u << (first & 31);
                if (w == lw)
                    m &= lowMask(unsigned(last & 31) + 1);
                total += __builtin_popcount(mask->bits[w] & m);
            }
        }
    return total;
}

// The voxel must lie in the box, and indices needs room for up to 26 entries. The k-th offset and
// the k-th direction of a class belong together, which lets bit d of pattern stand for direction
// d. pattern may be null.
int listSetNeighbours(const MaskVolume *mask, int32_t x, int32_t y, int32_t z, int64_t *indices,
                      uint32_t *pattern)
{
    const int c = maskPositionClass(mask, x, y, z);
    const int64_t centre = bitIndex(mask, x, y, z);
    const int32_t *directions = nullptr;
    const int n = maskClassDirections(c, &directions);
    int count = 0;
    uint32_t bits = 0;
    for (int k = 0; k < n; ++k) {
        const int64_t b = centre + mask->neighbourOffsets[c][k];
        if (testBit(mask->bits, uint64_t(b))) {
            indices[count++] = b;
            bits |= 1u << directions[k];
        }
    }
    if (pattern)
        *pattern = bits;
    return count;
}

int listSetNeighboursOfBit(const MaskVolume *mask, int64_t bit, int64_t *indices)
{
    // Class 13 is the inner one, so a set interior bit saves the divisions. Otherwise the
    // coordinates are recovered from the index: with sizeX 10 and sizeY 20, bit 437 is x = 7, y =
    // 3, z = 2.
    int c = 13;
    if (!mask->interior || !testBit(mask->interior, uint64_t(bit))) {
        const int64_t x = bit % mask->sizeX, y = (bit / mask->sizeX) % mask->sizeY,
                      z = bit / (int64_t(mask->sizeX) * mask->sizeY);
        c = maskPositionClass(mask, int32_t(x + mask->x0), int32_t(y + mask->y0), int32_t(z + mask->z0));
    }
    int count = 0;
    for (int k = 0; k < mask->neighbourCounts[c]; ++k) {
        const int64_t b = bit + mask->neighbourOffsets[c][k];
        if (testBit(mask->bits, uint64_t(b)))
            indices[count++] = b;
    }
    return count;
}

void freeMaskValues(MaskVolume *mask, int flags)
{
    if (mask && (flags & MaskWithValues)) {
        std::free(mask->values);
        // Nulling the pointer keeps freeMask from freeing the array a second time.
        mask->values = nullptr;
    }
}

// The axes are independent, so each adds its own squared gap. On an axis from 0 to 10, p = 13
// gives 3 and 13, while p = 4 lies inside and gives 0 and 6.
void pointBoxDistances(const double *point, const double *box, double *nearest, double *farthest)
{
    double n = 0, f = 0;
    for (int a = 0; a < 3; ++a) {
        const double lo = box[a], hi = box[a + 3], p = point[a];
        const double dn = p < lo ? lo - p : (p > hi ? p - hi : 0.0);
        const double df = std::max(p - lo, hi - p);
        n += dn * dn;
        f += df * df;
    }
    *nearest = n;
    *farthest = f;
}
