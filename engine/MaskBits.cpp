/*
 * Edits per-voxel removal bitmaps, where a set bit means the voxel is removed, and records
 * subtract and add edits as run-length records for undo and redo. Unaligned bit-range helpers feed
 * maskRegionCreate, which encodes set bits row by row; forEachRun replays a record once
 * maskRegionFits has accepted it. A scene edit works out which bits really change, records them,
 * allocates the bitmap if needed and changes it. Last come the bricked or device copy and the
 * octree, which on the CPU path are refreshed from that bitmap, so it must be changed first.
 */
#include "engine/EngineCuda.h"
#include "engine/EngineScene.h"

#include <algorithm>
#include <cmath>

// ---- bit ranges ----------------------------------------------------------------------------

namespace {

// A shift by 32 on a 32-bit value is undefined in C++, so full words take their own branch. For n
// = 5 the result is 0x1f.
inline uint32_t lowMask(int64_t n) { return n >= 32 ? 0xffffffffu : ((1u << n) - 1u); }

// Returns n bits (at most 32) starting at any bit position, moved down to bit 0. For bit 60 and n
// 8, the low 4 bits come from the top of word 1 and the next 4 from the bottom of word 2.
inline uint32_t readBits(const uint32_t *src, int64_t bit, int64_t n)
{
    const int64_t w = bit >> 5;
    const int off = int(bit & 31);
    uint32_t v = src[w] >> off;
    // The next word is touched just when the span crosses into it, so a range ending on the last
    // word does not read past the buffer. Testing off also avoids a shift by 32.
    if (off && off + n > 32)
        v |= src[w + 1] << (32 - off);
    return v & lowMask(n);
}

} // namespace

// Combines count source bits into the destination, with independent bit offsets on both sides. The
// range is cut at destination word boundaries, so each step changes one word: starting at dstBit
// 30 with count 40, the steps are 2, 32 and 6 bits. An op outside the enum range, or a count of
// zero or less, changes nothing.
void bitRangeOperate(uint32_t *dst, int64_t dstBit, const uint32_t *src, int64_t srcBit, int64_t count,
                     int op)
{
    if (op < MaskCopy || op > MaskIntersect)
        return;
    while (count > 0) {
        const int64_t w = dstBit >> 5;
        const int off = int(dstBit & 31);
        const int64_t n = std::min<int64_t>(32 - off, count);
        const uint32_t mask = lowMask(n) << off;
        // The source chunk is shifted to its place in the destination word, with zeros outside the
        // mask. That is why union and subtract need no further masking.
        const uint32_t s = readBits(src, srcBit, n) << off;
        uint32_t &d = dst[w];
        switch (op) {
        case MaskCopy: d = (d & ~mask) | s; break;
        case MaskUnion: d |= s; break;
        case MaskSubtract: d &= ~s; break;
        // Intersect must keep neighbouring bits, so the positions outside the mask are forced to
        // one before the AND.
        default: d &= ~mask | s; break;
        }
        dstBit += n;
        srcBit += n;
        count -= n;
    }
}

// Sets bits first to last, both inclusive; last below first is an empty range. Unlike
// bitRangeOperate, callers pass an end position and not a length.
void bitRangeSet(uint32_t *words, int64_t first, int64_t last)
{
    for (int64_t b = first; b <= last;) {
        const int64_t w = b >> 5;
        const int off = int(b & 31);
        const int64_t n = std::min<int64_t>(32 - off, last - b + 1);
        // Words covered in full are written without being read, which keeps long runs cheap; the
        // partial words at either end are merged.
        if (off == 0 && n == 32)
            words[w] = 0xffffffffu;
        else
            words[w] |= lowMask(n) << off;
        b += n;
    }
}

// Counterpart of bitRangeSet with the same inclusive ends. Bits sharing the first and last word
// but lying outside the range keep their value.
void bitRangeClear(uint32_t *words, int64_t first, int64_t last)
{
    for (int64_t b = first; b <= last;) {
        const int64_t w = b >> 5;
        const int off = int(b & 31);
        const int64_t n = std::min<int64_t>(32 - off, last - b + 1);
        if (off == 0 && n == 32)
            words[w] = 0;
        else
            words[w] &= ~(lowMask(n) << off);
        b += n;
    }
}

// Writes the value of the first bit to out[0] and then the lengths of alternating runs, returning
// the number of runs. Bits 0,0,1,1,1,0 in ascending order give out = {0, 2, 3, 1} and a return of
// 3. Lengths are non-zero and add up to count, and out must have room for count + 1 entries, the
// case where every bit differs from its neighbour.
int64_t bitRunsEncode(const uint32_t *words, int64_t start, int64_t count, uint32_t *out)
{
    if (count <= 0)
        return 0;
    const int64_t end = start + count;
    uint32_t value = bitTest(words, start) ? 1 : 0;
    out[0] = value;
    int64_t n = 0;
    int64_t b = start;
    while (b < end) {
        // Find the next bit that differs from value.
        int64_t next = end;
        for (int64_t p = b; p < end;) {
            const int64_t w = p >> 5;
            const int off = int(p & 31);
            uint32_t word = words[w];
            // Inverting the word while inside a run of ones turns the search for a change into a
            // search for a set bit in both cases.
            if (value)
                word = ~word;
            word >>= off;
            if (word) {
                // The differing bit may lie past the range in the same word, hence the clamp to
                // end. The count-trailing-zeros builtin is undefined for 0, which the test above
                // rules out.
                next = std::min(end, p + __builtin_ctz(word));
                break;
            }
            // Steps to the next word boundary, so later words are examined from bit 0.
            p += 32 - off;
        }
        out[1 + n] = uint32_t(next - b);
        n += 1;
        b = next;
        value ^= 1;
    }
    return n;
}

// ---- records -------------------------------------------------------------------------------

namespace {

// Append-only byte buffer for the encoded slices. It has no destructor: whoever declares it frees
// data, including after a failure, since a failed realloc leaves the old block alive.
struct Growing {
    uint8_t *data = nullptr;
    int64_t size = 0;
    int64_t capacity = 0;
    // Sticky: after one failed allocation later reserves return null and puts do nothing, so a
    // loop of puts can check once at the end.
    bool failed = false;

    // Returns the start of the newly added bytes. The pointer holds until the next reserve, which
    // may move the block, so code that fills something in later must keep an offset.
    uint8_t *reserve(int64_t bytes)
    {
        if (failed)
            return nullptr;
        if (size + bytes > capacity) {
            // Doubling keeps the total copying cost linear, and the extra 4096 serves the first
            // call: 24 bytes on an empty buffer give a capacity of 4120.
            int64_t c = std::max<int64_t>(capacity * 2, size + bytes + 4096);
            uint8_t *p = static_cast<uint8_t *>(std::realloc(data, size_t(c)));
            if (!p) {
                failed = true;
                return nullptr;
            }
            data = p;
            capacity = c;
        }
        uint8_t *at = data + size;
        size += bytes;
        return at;
    }
    template <typename T> void put(T v)
    {
        if (uint8_t *p = reserve(sizeof(T)))
            std::memcpy(p, &v, sizeof(T));
    }
};

// Reads through memcpy because slices follow rows made of 2-byte fields, so the 4 and 8 byte
// header fields may start at an unaligned address.
template <typename T> T getAt(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Slice number (4 bytes), row count (4), byte length of the rows (8) and number of set bits (8).
constexpr int64_t SliceHeaderBytes = 24;

// Writes the inclusive part of the box inside the volume, or the whole volume for a null box. With
// countX 100, x 90..120 becomes 90..99, while 120..130 becomes 120..99: an inverted range marks an
// empty result, which callers must test for.
void clampBox(const Volume *v, const VoxelBox *box, int32_t out[6])
{
    const int n[3] = {v->countX, v->countY, v->countZ};
    if (!box) {
        out[0] = out[1] = out[2] = 0;
        out[3] = n[0] - 1;
        out[4] = n[1] - 1;
        out[5] = n[2] - 1;
        return;
    }
    const int32_t in[6] = {box->x0, box->y0, box->z0, box->x1, box->y1, box->z1};
    for (int a = 0; a < 3; ++a) {
        out[a] = std::max(0, in[a]);
        out[a + 3] = std::min(n[a] - 1, in[a + 3]);
    }
}

} // namespace

// Encodes the set bits of a bitmap into one allocation holding the header, the slice blocks and an
// optional payload area of valueSize bytes per set bit. The payload area is reserved and zeroed
// but not filled here. Returns null on bad arguments or lack of memory; a bitmap without set bits
// still gives a record, with sliceBytes 0.
MaskRegion *maskRegionCreate(const Volume *volume, const uint32_t *bits, int64_t rowBitStride,
                             const VoxelBox *box, int valueSize, uint32_t flags, int useBox)
{
    if (!volume || !bits || valueSize < 0)
        return nullptr;
    MaskRegion header{};
    header.nx = volume->countX;
    header.ny = volume->countY;
    header.nz = volume->countZ;
    header.valueSize = valueSize;
    header.flags = flags | (box ? uint32_t(RegionFlagBox) : 0u);
    clampBox(volume, box, header.box);
    // Starts inverted so that the first run replaces both ends. A record without set bits keeps
    // these values, so the minimum above the maximum tells that it is empty. The box, by contrast,
    // is the range that was encoded, whether or not bits are set at its edges.
    int32_t bounds[6] = {header.nx, header.ny, header.nz, -1, -1, -1};
    const int32_t x0 = header.box[0], y0 = header.box[1], z0 = header.box[2];
    const int32_t x1 = header.box[3], y1 = header.box[4], z1 = header.box[5];
    const int64_t w = int64_t(x1) - x0 + 1;
    Growing blocks;
    // Run lengths are stored as 16-bit numbers, which limits the width to 65535.
    if (w > 0 && w <= 65535 && y1 >= y0 && z1 >= z0) {
        // At most w runs plus the leading value are written, so w + 2 entries suffice.
        uint32_t *runs = static_cast<uint32_t *>(engineMalloc((w + 2) * 4));
        if (!runs)
            return nullptr;
        // Box-local bits are laid out over the caller's box; the clamped box is a window of it.
        const int32_t bx0 = box && useBox ? box->x0 : 0, by0 = box && useBox ? box->y0 : 0,
                      bz0 = box && useBox ? box->z0 : 0;
        // Rows per slice of the caller's box, not of the clamped one, because the slices of the
        // incoming bits are spaced by the box they were packed for.
        const int64_t bh = box && useBox ? int64_t(box->y1) - box->y0 + 1 : 0;
        for (int32_t z = z0; z <= z1 && !blocks.failed; ++z) {
            // Kept as an offset and not as a pointer, because appending rows may move the buffer.
            const int64_t blockStart = blocks.size;
            blocks.reserve(SliceHeaderBytes);
            int32_t rows = 0;
            int64_t sliceSet = 0;
            for (int32_t y = y0; y <= y1 && !blocks.failed; ++y) {
                // For box rows y 5..8 (bh 4) and a stride of 10 bits, row 6 of the second slice
                // starts at bit (1 * 4 + 1) * 10 = 50, plus the distance from the box's left edge
                // to the clamped one.
                const int64_t start = box && useBox
                                          ? ((int64_t(z) - bz0) * bh + (y - by0)) * rowBitStride + (x0 - bx0)
                                          : rowBitStride * (int64_t(y) + int64_t(header.ny) * z) + x0;
                const int64_t n = bitRunsEncode(bits, start, w, runs);
                if (n == 1 && runs[0] == 0)
                    continue; // no set bit in this row
                const int64_t rowStart = blocks.size;
                // A row is y, the value of its first bit, then the run lengths, each in 16 bits.
                // Row 7 with bits 001110 is stored as 7, 0, 2, 3, 1, taking 10 bytes. No run count
                // is stored: a reader stops once the lengths add up to the box width.
                blocks.put<uint16_t>(uint16_t(y));
                blocks.put<uint16_t>(uint16_t(runs[0]));
                int64_t x = x0;
                uint32_t value = runs[0];
                int64_t rowSet = 0;
                for (int64_t i = 0; i < n; ++i) {
                    blocks.put<uint16_t>(uint16_t(runs[1 + i]));
                    // Runs alternate, so the value is toggled and not stored; runs of zeros just
                    // advance x.
                    if (value) {
                        header.runCount += 1;
                        rowSet += runs[1 + i];
                        bounds[0] = std::min<int32_t>(bounds[0], int32_t(x));
                        bounds[3] = std::max<int32_t>(bounds[3], int32_t(x + runs[1 + i] - 1));
                    }
                    x += runs[1 + i];
                    value ^= 1;
                }
                (void)rowStart;
                rows += 1;
                sliceSet += rowSet;
                bounds[1] = std::min(bounds[1], y);
                bounds[4] = std::max(bounds[4], y);
            }
            if (blocks.failed)
                break;
            if (rows == 0) {
                // Takes back the header space reserved for this slice, so slices without set bits
                // leave no trace in the record.
                blocks.size = blockStart;
                continue;
            }
            const int64_t rowBytes = blocks.size - blockStart - SliceHeaderBytes;
            // The header is filled in last, when the row count and byte length are known, and
            // through the buffer's current address.
            uint8_t *h = blocks.data + blockStart;
            std::memcpy(h, &z, 4);
            std::memcpy(h + 4, &rows, 4);
            std::memcpy(h + 8, &rowBytes, 8);
            std::memcpy(h + 16, &sliceSet, 8);
            header.sliceCount += 1;
            header.rowCount += rows;
            header.setCount += sliceSet;
            bounds[2] = std::min(bounds[2], z);
            bounds[5] = std::max(bounds[5], z);
        }
        std::free(runs);
        if (blocks.failed) {
            std::free(blocks.data);
            return nullptr;
        }
    }
    // From here on sliceBytes of 0 stands for an empty record; the write, read and apply code
    // relies on it.
    header.sliceBytes = blocks.size;
    std::memcpy(header.bounds, bounds, sizeof bounds);
    const int64_t payload = header.sliceBytes > 0 ? header.setCount * valueSize : 0;
    const int64_t total = int64_t(sizeof(MaskRegion)) + header.sliceBytes + payload;
    // One block for everything means a single free releases the record, and the part behind the
    // header can be streamed in one piece.
    MaskRegion *region = static_cast<MaskRegion *>(engineCalloc(1, total));
    if (!region) {
        std::free(blocks.data);
        return nullptr;
    }
    *region = header;
    uint8_t *base = reinterpret_cast<uint8_t *>(region) + sizeof(MaskRegion);
    if (header.sliceBytes > 0) {
        std::memcpy(base, blocks.data, size_t(header.sliceBytes));
        // Both pointers refer into the record's own block, so a plain byte copy of a record would
        // still point at the old one; maskRegionRead sets them anew for this reason.
        region->slices = base;
        region->payload = valueSize > 0 ? base + header.sliceBytes : nullptr;
    }
    std::free(blocks.data);
    return region;
}

// Walks the whole encoding and accepts it when the dimensions match, each slice and row lies
// inside the box in strictly ascending order, and the byte counts work out exactly. forEachRun
// does no checks of its own, so a record has to pass here first.
bool maskRegionFits(const MaskRegion *r, int nx, int ny, int nz)
{
    if (!r || r->nx != nx || r->ny != ny || r->nz != nz)
        return false;
    const int32_t *b = r->box;
    // An inverted or outlying box is acceptable just for a record without slices, which has
    // nothing to apply.
    if (b[0] < 0 || b[1] < 0 || b[2] < 0 || b[3] >= nx || b[4] >= ny || b[5] >= nz || b[0] > b[3] ||
        b[1] > b[4] || b[2] > b[5])
        return r->sliceBytes == 0;
    if (r->sliceBytes < 0 || (r->sliceBytes > 0 && !r->slices))
        return false;
    const int64_t w = int64_t(b[3]) - b[0] + 1;
    const uint8_t *p = r->slices;
    int64_t left = r->sliceBytes;
    // Starting one below the box lets the ascending test reject slices before the box as well as
    // repeated ones; lastY does the same for rows.
    int32_t lastZ = b[2] - 1;
    while (left > 0) {
        if (left < SliceHeaderBytes)
            return false;
        const int32_t z = getAt<int32_t>(p);
        const int32_t rows = getAt<int32_t>(p + 4);
        const int64_t rowBytes = getAt<int64_t>(p + 8);
        // Comparing against the bytes left after the header keeps the advance at the end of the
        // loop within the buffer and left at zero or above.
        if (z <= lastZ || z > b[5] || rows <= 0 || rowBytes < 0 || rowBytes > left - SliceHeaderBytes)
            return false;
        lastZ = z;
        const uint8_t *q = p + SliceHeaderBytes;
        int64_t rowLeft = rowBytes;
        int32_t lastY = b[1] - 1;
        for (int32_t i = 0; i < rows; ++i) {
            if (rowLeft < 4)
                return false;
            const uint16_t y = getAt<uint16_t>(q);
            const uint16_t first = getAt<uint16_t>(q + 2);
            if (int32_t(y) <= lastY || y > b[4] || first > 1)
                return false;
            lastY = y;
            q += 4;
            rowLeft -= 4;
            int64_t sum = 0;
            // The runs of a row must cover the box width exactly. For a width of 6, lengths 2, 3,
            // 1 pass, while 2, 3, 2 would reach past the row and are refused.
            while (sum < w) {
                if (rowLeft < 2)
                    return false;
                const uint16_t run = getAt<uint16_t>(q);
                if (run == 0 || sum + run > w)
                    return false;
                sum += run;
                q += 2;
                rowLeft -= 2;
            }
        }
        // The declared byte length must be used up by the rows, otherwise the next slice header
        // would be looked for in the wrong place.
        if (rowLeft != 0)
            return false;
        p += SliceHeaderBytes + rowBytes;
        left -= SliceHeaderBytes + rowBytes;
    }
    return true;
}

namespace {

// Calls visit(bit index of the run's first bit, length) for every run of ones of a record.
template <typename Visit> void forEachRun(const MaskRegion *r, int64_t rowBitStride, Visit visit)
{
    // Follows the layout without bounds checks and needs a record that maskRegionFits accepted.
    // Slices, rows and runs come in ascending bit order.
    const uint8_t *p = r->slices;
    int64_t left = r->sliceBytes;
    while (left > 0) {
        const int32_t z = getAt<int32_t>(p);
        const int32_t rows = getAt<int32_t>(p + 4);
        const int64_t rowBytes = getAt<int64_t>(p + 8);
        const uint8_t *q = p + SliceHeaderBytes;
        for (int32_t i = 0; i < rows; ++i) {
            const uint16_t y = getAt<uint16_t>(q);
            uint16_t value = getAt<uint16_t>(q + 2);
            q += 4;
            int64_t x = r->box[0];
            const int64_t end = int64_t(r->box[3]) + 1;
            // Rows are placed by the target bitmap's stride, so one record can be replayed into
            // bitmaps with different row padding.
            const int64_t rowBit = rowBitStride * (int64_t(y) + int64_t(r->ny) * z);
            while (x < end) {
                const uint16_t run = getAt<uint16_t>(q);
                q += 2;
                if (value)
                    visit(rowBit + x, int64_t(run));
                x += run;
                value ^= 1;
            }
        }
        p += SliceHeaderBytes + rowBytes;
        left -= SliceHeaderBytes + rowBytes;
    }
}

} // namespace

// Sets or clears the record's runs in a bitmap laid out as ny rows per slice, rowBitStride bits
// apart. Bits outside the runs are left alone, and all checks come before the first write, so a
// refused call changes nothing.
EngineStatus maskRegionApply(const Volume *volume, const MaskRegion *region, uint32_t *bitMap,
                             int64_t rowBitStride, int op)
{
    if (!volume || !region || !bitMap)
        return EngineInvalidArgument;
    if (op != MaskUnion && op != MaskSubtract)
        return EngineInvalidArgument;
    // A stride below the row width would let the end of one row spill into the next.
    if (rowBitStride < volume->countX ||
        !maskRegionFits(region, volume->countX, volume->countY, volume->countZ))
        return EngineInvalidArgument;
    forEachRun(region, rowBitStride, [&](int64_t bit, int64_t n) {
        if (op == MaskUnion)
            bitRangeSet(bitMap, bit, bit + n - 1);
        else
            bitRangeClear(bitMap, bit, bit + n - 1);
    });
    return EngineOk;
}

void maskRegionFree(MaskRegion *region) { std::free(region); }

// Replaces the whole bitmap with the record's bits, using the volume's own row stride.
EngineStatus maskRegionFillBitmap(const Volume *volume, const MaskRegion *region, uint32_t *bitMap)
{
    if (!volume || !bitMap || !region)
        return EngineInvalidArgument;
    // Checked ahead of the memset so that a refused record does not wipe the caller's bitmap.
    if (!maskRegionFits(region, volume->countX, volume->countY, volume->countZ))
        return EngineInvalidArgument;
    std::memset(bitMap, 0, size_t(volume->maskWordCount) * 4);
    return maskRegionApply(volume, region, bitMap, volume->maskRowWords * 32, MaskUnion);
}

// A bitmap without set bits succeeds with a null record, so callers must read null together with
// EngineOk as "nothing set". The caller owns a returned record and frees it with maskRegionFree.
EngineStatus maskRegionFromBitmap(const Volume *volume, const uint32_t *bitMap, MaskRegion **regionOut)
{
    if (!volume || !bitMap || !regionOut)
        return EngineInvalidArgument;
    *regionOut = nullptr;
    MaskRegion *r = maskRegionCreate(volume, bitMap, volume->maskRowWords * 32, nullptr, 0, 0, 0);
    // The arguments were checked above, so a null result here comes down to a failed allocation.
    if (!r)
        return EngineOutOfMemory;
    if (r->sliceBytes == 0)
        maskRegionFree(r);
    else
        *regionOut = r;
    return EngineOk;
}

// Returns null for records made over the whole volume, which sends resyncAfterRecord to a full
// refresh. The pointer refers into the record and ends with it.
const VoxelBox *maskRegionGetBox(const MaskRegion *region)
{
    if (!region || !(region->flags & RegionFlagBox))
        return nullptr;
    // Relies on VoxelBox being laid out as six 32-bit integers in the order x0, y0, z0, x1, y1,
    // z1, matching clampBox.
    return reinterpret_cast<const VoxelBox *>(region->box);
}

// Gives the tight extent of the set bits, which may be smaller than the box. For a record without
// set bits the result is inverted, with -1 as the upper ends.
EngineStatus maskRegionGetBounds(const MaskRegion *region, VoxelBox *out)
{
    if (!region)
        return EngineEmptyResult;
    if (!out)
        return EngineInvalidArgument;
    std::memcpy(out, region->bounds, sizeof(VoxelBox));
    return EngineOk;
}

int64_t maskRegionGetSetCount(const MaskRegion *region) { return region ? region->setCount : 0; }
uint32_t maskRegionGetFlags(const MaskRegion *region) { return region ? region->flags : 0; }

// Streams a 4-byte zero, the 8-byte record size, the header and then the bytes behind it. The
// struct goes out as raw memory, so the reading side needs the same field layout and byte order.
EngineStatus maskRegionWrite(const MaskRegion *region, EngineStreamCallback sink, void *userData)
{
    if (!region || !sink)
        return EngineInvalidArgument;
    const int64_t payload = region->sliceBytes > 0 ? region->setCount * region->valueSize : 0;
    // Counts the header, slices and payload but not the 12 bytes written ahead of them;
    // maskRegionRead expects the same.
    int64_t total = int64_t(sizeof(MaskRegion)) + region->sliceBytes + payload;
    uint32_t zero = 0;
    if (sink(&zero, 4, userData) != 4 || sink(&total, 8, userData) != 8)
        return EngineStreamFailure;
    // The addresses mean nothing outside this process: they go out as zeros.
    MaskRegion header = *region;
    header.slices = nullptr;
    header.payload = nullptr;
    if (sink(&header, int64_t(sizeof header), userData) != int64_t(sizeof header))
        return EngineStreamFailure;
    const int64_t rest = total - int64_t(sizeof header);
    if (rest > 0 &&
        sink(const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(region) + sizeof header), rest,
             userData) != rest)
        return EngineStreamFailure;
    return EngineOk;
}

// Rebuilds a record from the stream written by maskRegionWrite. The output stays null on failure,
// and on success the caller owns the record.
EngineStatus maskRegionRead(MaskRegion **regionOut, EngineStreamCallback source, void *userData)
{
    if (!regionOut || !source)
        return EngineInvalidArgument;
    *regionOut = nullptr;
    uint32_t zero = 0;
    int64_t total = 0;
    if (source(&zero, 4, userData) != 4 || source(&total, 8, userData) != 8)
        return EngineStreamFailure;
    MaskRegion header;
    if (zero != 0 || total < int64_t(sizeof header))
        return EngineStreamFailure;
    if (source(&header, int64_t(sizeof header), userData) != int64_t(sizeof header))
        return EngineStreamFailure;
    // Overflow-safe: every size field must be non-negative and add up to the total.
    const int64_t rest = total - int64_t(sizeof header);
    if (header.sliceBytes < 0 || header.setCount < 0 || header.valueSize < 0 || header.sliceBytes > rest)
        return EngineStreamFailure;
    // Dividing first keeps the product from overflowing. With setCount 10, valueSize 4 and 40
    // payload bytes, 10 does not exceed 40 / 4 and 10 * 4 equals 40, so the sizes agree; a record
    // without slices or with valueSize 0 must have no payload bytes.
    const int64_t payload = rest - header.sliceBytes;
    if (header.sliceBytes == 0 ? payload != 0
                               : (header.valueSize == 0 ? payload != 0
                                                        : (header.setCount > payload / header.valueSize ||
                                                           header.setCount * header.valueSize != payload)))
        return EngineStreamFailure;
    MaskRegion *r = static_cast<MaskRegion *>(engineMalloc(total));
    if (!r)
        return EngineOutOfMemory;
    *r = header;
    uint8_t *base = reinterpret_cast<uint8_t *>(r) + sizeof header;
    if (rest > 0 && source(base, rest, userData) != rest) {
        std::free(r);
        return EngineStreamFailure;
    }
    // The pointers from the stream are replaced by addresses inside the new block, which
    // maskRegionFits needs in order to walk the slices.
    r->slices = header.sliceBytes > 0 ? base : nullptr;
    r->payload = header.sliceBytes > 0 && header.valueSize > 0 ? base + header.sliceBytes : nullptr;
    // A record of impossible layout is refused here, before anyone applies it.
    if (header.nx <= 0 || header.ny <= 0 || header.nz <= 0 ||
        !maskRegionFits(r, header.nx, header.ny, header.nz)) {
        std::free(r);
        return EngineStreamFailure;
    }
    *regionOut = r;
    return EngineOk;
}

// ---- CPU bricked copies --------------------------------------------------------------------

namespace {

// The table pointers point OffsetGuards entries past the start of their allocations, so they are
// moved back before being freed. The struct is reset afterwards, so a second call finds nothing to
// free.
void maskCopyRelease(MaskBitmapCopy &c)
{
    std::free(c.words);
    if (c.xTable)
        std::free(c.xTable - OffsetGuards);
    if (c.yTable)
        std::free(c.yTable - OffsetGuards);
    if (c.zTable)
        std::free(c.zTable - OffsetGuards);
    c = MaskBitmapCopy{};
}

// Allocates n entries plus guards on both sides and returns the address of entry 0, making indices
// from -OffsetGuards to n + OffsetGuards - 1 valid.
int64_t *guardedTable(int n)
{
    int64_t *t = static_cast<int64_t *>(engineMalloc(int64_t(n + 2 * OffsetGuards) * 8));
    return t ? t + OffsetGuards : nullptr;
}

// Allocates the bricked form of a bitmap, zeroed, together with its offset tables. A brick is 288
// words: 9 rows by 32 slices, each one 32-voxel word wide.
EngineStatus maskCopyCreate(const Volume *v, MaskBitmapCopy &c)
{
    // The previous contents are overwritten and not freed, so c must own nothing on entry.
    c = MaskBitmapCopy{};
    const int nx = v->countX, ny = v->countY, nz = v->countZ;
    c.rowWords = int32_t(v->maskRowWords);
    // Rounds up to whole bricks: 9 rows need one brick and 10 rows need two.
    c.yBricks = (ny - 1) / 9 + 1;
    c.zBricks = (nz - 1) / 32 + 1;
    c.deviceType = DeviceCpu;
    c.brickCount = int64_t(c.rowWords) * c.yBricks * c.zBricks;
    c.words = static_cast<uint32_t *>(engineCalloc(c.brickCount * 288, 4));
    c.xTable = guardedTable(nx);
    c.yTable = guardedTable(ny);
    c.zTable = guardedTable(nz);
    // One test after all four allocations is enough, as maskCopyRelease copes with any of them
    // being null.
    if (!c.words || !c.xTable || !c.yTable || !c.zTable) {
        maskCopyRelease(c);
        return EngineOutOfMemory;
    }
    // Bricks are ordered by x, then y, then z, so the strides between neighbours are 288 words,
    // one row of bricks and one layer of bricks. Inside a brick a row step is 1 word and a slice
    // step is 9.
    volumeBuildOffsetTable(c.xTable, nx, OffsetGuards, OffsetGuards, 32, 0, 288);
    volumeBuildOffsetTable(c.yTable, ny, OffsetGuards, OffsetGuards, 9, 1, int64_t(c.rowWords) * 288);
    volumeBuildOffsetTable(c.zTable, nz, OffsetGuards, OffsetGuards, 32, 9,
                           int64_t(c.rowWords) * c.yBricks * 288);
    return EngineOk;
}

// Copies the map's words of rows y0..y1, slices z0..z1, words w0..w1 into the bricks.
void maskCopyRefill(const Volume *v, const uint32_t *map, MaskBitmapCopy &c, int x0, int y0, int z0,
                    int x1, int y1, int z1)
{
    const int64_t rowWords = v->maskRowWords;
    // The x range widens to whole words: x 40..70 copies words 1 and 2. The extra bits come from
    // the same map, so this merely refreshes them. Coordinates must already lie inside the volume.
    const int w0 = x0 / 32, w1 = x1 / 32;
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y) {
            const uint32_t *row = map + rowWords * (int64_t(y) + int64_t(v->countY) * z);
            const int64_t yz = c.yTable[y] + c.zTable[z];
            for (int w = w0; w <= w1; ++w)
                c.words[int64_t(w) * 288 + yz] = row[w];
        }
}

} // namespace

// Builds a standalone copy for the volume's device, bricked on the CPU or uploaded for CUDA, from
// bits whose row length and row and slice counts may differ from the volume's. Returns null on bad
// arguments, other device types or lack of memory; the result is released with maskCopyFree.
MaskBitmapCopy *volumeCreateMaskCopy(const Volume *volume, const uint32_t *bits, int64_t rowBits, int rows,
                                     int slices)
{
    if (!volume || !bits || rowBits <= 0 || rows <= 0 || slices <= 0)
        return nullptr;
    const int type = deviceGetType(volume->deviceIndex);
    if (type != DeviceCpu && type != DeviceCuda)
        return nullptr;
    const int nx = volume->countX, ny = volume->countY, nz = volume->countZ;
    const int64_t stride = volume->maskRowWords * 32;
    // Bits of another layout are carried row by row into the volume's; what they do not cover
    // stays clear.
    uint32_t *own = nullptr;
    const uint32_t *map = bits;
    // A matching layout is used in place, without the intermediate bitmap.
    if (rowBits != stride || rows != ny || slices != nz) {
        own = static_cast<uint32_t *>(engineCalloc(volume->maskWordCount, 4));
        if (!own)
            return nullptr;
        // Limited by both layouts, so neither the source row nor the target row is overrun.
        const int64_t width = std::min<int64_t>(rowBits, nx);
        for (int z = 0; z < std::min(slices, nz); ++z)
            for (int y = 0; y < std::min(rows, ny); ++y)
                bitRangeOperate(own, stride * (y + int64_t(ny) * z), bits, rowBits * (y + int64_t(rows) * z), width,
                                MaskCopy);
        map = own;
    }
    MaskBitmapCopy *copy = engineNewZeroed<MaskBitmapCopy>();
    bool made = false;
    if (copy && type == DeviceCpu) {
        made = maskCopyCreate(volume, *copy) == EngineOk;
        if (made)
            maskCopyRefill(volume, map, *copy, 0, 0, 0, nx - 1, ny - 1, nz - 1);
    } else if (copy) {
        // The ordinal's device is made current before the upload that follows.
        deviceSetCurrentCuda(deviceGetCudaOrdinal(volume->deviceIndex));
        copy->words = volumeUploadBitmapCuda(volume, map);
        copy->deviceType = DeviceCuda;
        made = copy->words != nullptr;
    }
    std::free(own);
    if (!made) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

// For CUDA the words are device memory and cannot go to std::free, so the device type stored at
// creation picks the release path.
void maskCopyFree(MaskBitmapCopy *copy)
{
    if (!copy)
        return;
    if (copy->deviceType == DeviceCuda)
        deviceFreeIfSet(copy->words);
    else
        maskCopyRelease(*copy);
    std::free(copy);
}

// Drops the host bitmap and its bricked copy. A shared mask does not own them, so its pointers are
// cleared without freeing.
void maskReleaseBitmap(MaskLayer *mask)
{
    if (!(mask->flags & MaskFlagShared)) {
        std::free(mask->bitmap);
        maskCopyRelease(mask->cpuBitmapCopy);
    }
    mask->bitmap = nullptr;
    // Needed for shared masks too, whose copy was not reset by maskCopyRelease and would otherwise
    // still refer to memory held elsewhere.
    mask->cpuBitmapCopy = MaskBitmapCopy{};
}

// Makes sure the mask has a bitmap, starting with no voxel removed; an existing one is kept with
// its contents. The layer and slot must already have been looked up successfully, as they are used
// unchecked.
EngineStatus sceneAllocMaskBitmap(RenderScene *scene, int layer, int slot)
{
    SceneLayer *l = sceneLayer(scene, layer);
    MaskLayer *mask = l->masks[slot];
    const Volume *v = l->volume;
    if (mask->bitmap)
        return EngineOk;
    mask->bitmap = static_cast<uint32_t *>(engineCalloc(v->maskWordCount, 4));
    if (!mask->bitmap)
        return EngineOutOfMemory;
    if (deviceGetType(v->deviceIndex) == DeviceCpu && maskCopyCreate(v, mask->cpuBitmapCopy) != EngineOk) {
        // Undone as a pair: a bitmap left behind would make the next call return early without the
        // bricked copy.
        std::free(mask->bitmap);
        mask->bitmap = nullptr;
        return EngineOutOfMemory;
    }
    return EngineOk;
}

// Brings everything derived from the bitmap up to date for the whole volume: first the device or
// bricked copy, then the octree. Call it after the host bitmap has been changed or released.
EngineStatus sceneSyncMaskBitmap(RenderScene *scene, int layer, int slot)
{
    SceneLayer *l = sceneLayer(scene, layer);
    MaskLayer *mask = l->masks[slot];
    const Volume *v = l->volume;
    switch (deviceGetType(v->deviceIndex)) {
    case DeviceCuda: {
        EngineStatus status = sceneUploadMaskBitmapCuda(scene, layer, slot);
        if (status != EngineOk)
            return status;
        break;
    }
    case DeviceOpenCl:
        return EngineNotSupported;
    default:
        if (!(mask->flags & MaskFlagShared) && mask->bitmap && mask->cpuBitmapCopy.words)
            maskCopyRefill(v, mask->bitmap, mask->cpuBitmapCopy, 0, 0, 0, v->countX - 1, v->countY - 1,
                           v->countZ - 1);
        break;
    }
    if (mask->octree) {
        EngineStatus status = EngineOk;
        if (!(mask->flags & MaskFlagShared))
            status = sceneFillMaskOctreeRegion(scene, layer, slot, nullptr);
        // Invalidated even when the refill fails, since the bitmap has changed either way; the
        // status is still reported.
        maskLayerInvalidate(mask, nullptr);
        return status;
    }
    return EngineOk;
}

// Box-sized variant of sceneSyncMaskBitmap. The box must lie inside the volume and the host bitmap
// must already hold the edit: the CPU path copies from that bitmap, while boxBits and op go just
// to the CUDA path.
EngineStatus sceneUpdateMaskBox(RenderScene *scene, int layer, int slot, const VoxelBox *box,
                                const uint32_t *boxBits, int op)
{
    SceneLayer *l = sceneLayer(scene, layer);
    MaskLayer *mask = l->masks[slot];
    const Volume *v = l->volume;
    switch (deviceGetType(v->deviceIndex)) {
    case DeviceCuda: {
        EngineStatus status = maskUpdateBitmapBoxCuda(scene, layer, slot, box, boxBits, op);
        if (status != EngineOk)
            return status;
        break;
    }
    case DeviceOpenCl:
        return EngineNotSupported;
    default:
        if (!mask->cpuBitmapCopy.words)
            return EngineNothingToDo;
        if (mask->bitmap)
            maskCopyRefill(v, mask->bitmap, mask->cpuBitmapCopy, box->x0, box->y0, box->z0, box->x1,
                           box->y1, box->z1);
        break;
    }
    if (mask->octree) {
        EngineStatus status = sceneFillMaskOctreeRegion(scene, layer, slot, box);
        maskLayerInvalidate(mask, box);
        return status;
    }
    return EngineOk;
}

// ---- scene edits ---------------------------------------------------------------------------

namespace {

// Result of looking up a mask. The pointers are borrowed from the scene and own nothing; they are
// meaningful once one of the find functions has returned EngineOk.
struct MaskRef {
    int layer = -1;
    int slot = -1;
    SceneLayer *l = nullptr;
    MaskLayer *mask = nullptr;
    const Volume *volume = nullptr;
};

EngineStatus findByVolume(RenderScene *scene, const Volume *volume, int maskId, MaskRef &ref)
{
    if (!scene || !volume)
        return EngineInvalidArgument;
    ref.layer = sceneFindLayerOfVolume(scene, volume);
    if (ref.layer < 0)
        return EngineInvalidArgument;
    ref.l = sceneLayer(scene, ref.layer);
    ref.slot = sceneFindMask(ref.l, maskId);
    if (ref.slot < 0)
        return EngineInvalidArgument;
    ref.mask = ref.l->masks[ref.slot];
    // Later code takes dimensions and strides from the layer's volume and not from the caller's
    // pointer.
    ref.volume = ref.l->volume;
    return EngineOk;
}

EngineStatus findByLayer(RenderScene *scene, int layer, int maskId, MaskRef &ref)
{
    if (!scene)
        return EngineInvalidArgument;
    ref.l = sceneLayer(scene, layer);
    if (!ref.l || !ref.l->volume)
        return EngineInvalidArgument;
    ref.layer = layer;
    ref.slot = sceneFindMask(ref.l, maskId);
    if (ref.slot < 0)
        return EngineInvalidArgument;
    ref.mask = ref.l->masks[ref.slot];
    ref.volume = ref.l->volume;
    return EngineOk;
}

// Clears the unused bits behind the last voxel of each row. With countX 70 the tail is 6, so the
// last word of a row keeps its low 6 bits (mask 0x3f).
void clearRowPadding(const Volume *v, uint32_t *map)
{
    const int tail = v->countX % 32;
    if (!tail)
        return;
    const uint32_t keep = (1u << tail) - 1u;
    const int64_t rows = int64_t(v->countY) * v->countZ;
    for (int64_t r = 0; r < rows; ++r)
        map[r * v->maskRowWords + v->maskRowWords - 1] &= keep;
}

// Passes ownership to the caller, or frees the record when the caller did not ask for it, so it
// must not be used afterwards.
void handOut(MaskRegion *region, MaskRegion **regionOut)
{
    if (regionOut)
        *regionOut = region;
    else
        maskRegionFree(region);
}

// Reduces p to the bits the edit really changes, records them and applies them. Subtracting voxels
// sets map bits and adding them back clears bits. With map 0110 and request 0011, subtract records
// 0001 and leaves 0111, so undo clears just that bit; add records 0010 and leaves 0100. The caller
// keeps ownership of p, whose contents are overwritten.
EngineStatus sceneCombineMaskBits(RenderScene *scene, MaskRef &ref, int op, int flags, uint32_t *p,
                                  uint32_t recordFlags, MaskRegion **regionOut)
{
    const Volume *v = ref.volume;
    const int64_t n = v->maskWordCount;
    const bool invert = flags & 1;
    uint32_t *m = ref.mask->bitmap;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t q = invert ? ~p[i] : p[i];
        if (!m)
            p[i] = q;
        else if (op == MaskSubtract)
            p[i] = q & ~m[i];
        else
            p[i] = q & m[i];
    }
    // Inverting also sets the padding bits, and the whole-word OR below would carry them into the
    // map.
    if (invert)
        clearRowPadding(v, p);
    if (op == MaskUnion)
        recordFlags |= RegionFlagGivenBack;
    MaskRegion *region = maskRegionCreate(v, p, v->maskRowWords * 32, nullptr, 0, recordFlags, 0);
    if (!region)
        return EngineOutOfMemory;
    // An edit without effect succeeds with a null record, and since this comes before the
    // allocation no empty bitmap is left behind.
    if (region->sliceBytes == 0) {
        maskRegionFree(region);
        return EngineOk;
    }
    EngineStatus status = sceneAllocMaskBitmap(scene, ref.layer, ref.slot);
    if (status != EngineOk) {
        maskRegionFree(region);
        return status;
    }
    // Fetched again because the allocation may have just created the bitmap.
    m = ref.mask->bitmap;
    if (op == MaskSubtract)
        for (int64_t i = 0; i < n; ++i)
            m[i] |= p[i];
    else
        for (int64_t i = 0; i < n; ++i)
            m[i] &= ~p[i];
    // Handed over before the refresh: the bitmap has already changed, so the caller gets its undo
    // record even if the refresh then fails.
    handOut(region, regionOut);
    return sceneSyncMaskBitmap(scene, ref.layer, ref.slot);
}

// Shared body of the whole-volume edits. The input must hold maskWordCount words in the volume's
// layout and stays untouched, as the work is done on a copy.
EngineStatus wholeMapEdit(RenderScene *scene, const Volume *volume, int maskId, const uint32_t *bits,
                          MaskRegion **regionOut, int flags, int op)
{
    if (regionOut)
        *regionOut = nullptr;
    MaskRef ref;
    EngineStatus status = findByVolume(scene, volume, maskId, ref);
    if (status != EngineOk)
        return status;
    if (!bits)
        return EngineInvalidArgument;
    // Without a bitmap no voxel is removed, so there is nothing to give back.
    if (op == MaskUnion && !ref.mask->bitmap)
        return EngineEmptyResult;
    uint32_t *p = static_cast<uint32_t *>(engineMalloc(ref.volume->maskWordCount * 4));
    if (!p)
        return EngineOutOfMemory;
    std::memcpy(p, bits, size_t(ref.volume->maskWordCount) * 4);
    // Decided before the bitmap can be created. Undo uses the flag to release the bitmap again and
    // not leave an empty one.
    const uint32_t recordFlags = ref.mask->bitmap ? 0u : uint32_t(RegionFlagCreatedMap);
    status = sceneCombineMaskBits(scene, ref, op, flags, p, recordFlags, regionOut);
    std::free(p);
    return status;
}

// Same edit as sceneCombineMaskBits, limited to a box. The caller's bits are tightly packed over
// the full given box, while p is packed over the part inside the volume.
EngineStatus boxEdit(RenderScene *scene, int layer, int maskId, const uint32_t *boxBits, const VoxelBox *box,
                     MaskRegion **regionOut, int op)
{
    if (regionOut)
        *regionOut = nullptr;
    if (!scene)
        return EngineInvalidArgument;
    if (!sceneLayer(scene, layer))
        return EngineInvalidArgument;
    MaskRef ref;
    EngineStatus status = findByLayer(scene, layer, maskId, ref);
    if (status != EngineOk)
        return status;
    if (!boxBits || !box || box->x1 < box->x0 || box->y1 < box->y0 || box->z1 < box->z0)
        return EngineInvalidArgument;
    if (op == MaskUnion && !ref.mask->bitmap)
        return EngineOk;
    const Volume *v = ref.volume;
    int32_t c[6];
    clampBox(v, box, c);
    // Needed before the size is computed, as an inverted range would give a negative width, height
    // or depth.
    if (c[0] > c[3] || c[1] > c[4] || c[2] > c[5])
        return EngineOk; // nothing of the box lies inside the volume
    const int64_t bw = int64_t(box->x1) - box->x0 + 1, bh = int64_t(box->y1) - box->y0 + 1;
    const int64_t w = int64_t(c[3]) - c[0] + 1, h = int64_t(c[4]) - c[1] + 1, d = int64_t(c[5]) - c[2] + 1;
    uint32_t *p = static_cast<uint32_t *>(engineCalloc((w * h * d - 1) / 32 + 1, 4));
    if (!p)
        return EngineOutOfMemory;
    const VoxelBox clamped{c[0], c[1], c[2], c[3], c[4], c[5]};
    uint32_t *m = ref.mask->bitmap;
    const int64_t stride = v->maskRowWords * 32;
    for (int64_t z = 0; z < d; ++z)
        for (int64_t y = 0; y < h; ++y) {
            const int64_t local = (z * h + y) * w;
            // For a box x -2..5, y 0..3 and z 0..0, the clamped width is 6 and the given width 8.
            // Row 1 then goes to local bit 6 and is read from given bit 1 * 8 + 2 = 10.
            const int64_t given = ((c[2] + z - box->z0) * bh + (c[1] + y - box->y0)) * bw + (c[0] - box->x0);
            bitRangeOperate(p, local, boxBits, given, w, MaskCopy);
            if (m) {
                const int64_t mapBit = stride * ((c[1] + y) + int64_t(v->countY) * (c[2] + z)) + c[0];
                // Leaves in p just the bits that will change: those not yet set when subtracting,
                // those currently set when adding back.
                bitRangeOperate(p, local, m, mapBit, w, op == MaskSubtract ? MaskSubtract : MaskIntersect);
            }
        }
    uint32_t recordFlags = op == MaskUnion ? uint32_t(RegionFlagGivenBack) : (m ? 0u : uint32_t(RegionFlagCreatedMap));
    // The record is made from the packed bits with the clamped box as their layout. This also
    // marks it as a box record, so undo and redo can refresh that box alone.
    MaskRegion *region = maskRegionCreate(v, p, w, &clamped, 0, recordFlags, 1);
    if (!region) {
        std::free(p);
        return EngineOutOfMemory;
    }
    if (region->sliceBytes == 0) {
        maskRegionFree(region);
        std::free(p);
        return EngineOk;
    }
    status = sceneAllocMaskBitmap(scene, ref.layer, ref.slot);
    if (status != EngineOk) {
        maskRegionFree(region);
        std::free(p);
        return status;
    }
    m = ref.mask->bitmap;
    for (int64_t z = 0; z < d; ++z)
        for (int64_t y = 0; y < h; ++y) {
            const int64_t mapBit = stride * ((c[1] + y) + int64_t(v->countY) * (c[2] + z)) + c[0];
            // The operation flips here because the map stores removed voxels: taking voxels away
            // adds bits.
            bitRangeOperate(m, mapBit, p, (z * h + y) * w, w, op == MaskSubtract ? MaskUnion : MaskSubtract);
        }
    handOut(region, regionOut);
    status = sceneUpdateMaskBox(scene, ref.layer, ref.slot, &clamped, p,
                                op == MaskSubtract ? MaskUnion : MaskSubtract);
    std::free(p);
    return status;
}

// Brings the device copy and the octree in line after a record was applied.
EngineStatus resyncAfterRecord(RenderScene *scene, MaskRef &ref, const MaskRegion *region, bool dropMap)
{
    // Released first, so that the null bitmap skips the box branch and the full refresh sees that
    // the map is gone.
    if (dropMap)
        maskReleaseBitmap(ref.mask);
    const VoxelBox *box = maskRegionGetBox(region);
    if (box && ref.mask->bitmap) {
        const Volume *v = ref.volume;
        const int64_t w = int64_t(box->x1) - box->x0 + 1, h = int64_t(box->y1) - box->y0 + 1,
                      d = int64_t(box->z1) - box->z0 + 1;
        uint32_t *bits = static_cast<uint32_t *>(engineCalloc((w * h * d - 1) / 32 + 1, 4));
        if (!bits)
            return EngineOutOfMemory;
        const int64_t stride = v->maskRowWords * 32;
        for (int64_t z = 0; z < d; ++z)
            for (int64_t y = 0; y < h; ++y)
                bitRangeOperate(bits, (z * h + y) * w, ref.mask->bitmap,
                                stride * ((box->y0 + y) + int64_t(v->countY) * (box->z0 + z)) + box->x0, w,
                                MaskCopy);
        // Sends the box's current bits as a plain copy, so the result does not depend on whether
        // the record was undone or redone.
        EngineStatus status = sceneUpdateMaskBox(scene, ref.layer, ref.slot, box, bits, MaskCopy);
        std::free(bits);
        return status;
    }
    return sceneSyncMaskBitmap(scene, ref.layer, ref.slot);
}

} // namespace

// Removes the voxels whose bits are set, or the others if bit 0 of flags is set. On success
// regionOut receives the change, or null if nothing changed.
EngineStatus sceneSubtractMaskBits(RenderScene *scene, const Volume *volume, int maskId,
                                   const uint32_t *bits, MaskRegion **regionOut, int flags)
{
    return wholeMapEdit(scene, volume, maskId, bits, regionOut, flags, MaskSubtract);
}

// Gives removed voxels back, with the same meaning of flags. The record is marked
// RegionFlagGivenBack so that undo sets the bits again.
EngineStatus sceneAddMaskBits(RenderScene *scene, const Volume *volume, int maskId, const uint32_t *bits,
                              MaskRegion **regionOut, int flags)
{
    return wholeMapEdit(scene, volume, maskId, bits, regionOut, flags, MaskUnion);
}

// The bits cover the given box, which may stick out of the volume; the outlying part is ignored.
EngineStatus sceneSubtractMaskBoxBits(RenderScene *scene, int layer, int maskId, const uint32_t *boxBits,
                                      const VoxelBox *box, MaskRegion **regionOut)
{
    return boxEdit(scene, layer, maskId, boxBits, box, regionOut, MaskSubtract);
}

EngineStatus sceneAddMaskBoxBits(RenderScene *scene, int layer, int maskId, const uint32_t *boxBits,
                                 const VoxelBox *box, MaskRegion **regionOut)
{
    return boxEdit(scene, layer, maskId, boxBits, box, regionOut, MaskUnion);
}

// Captures the current state, not a change. A mask without a bitmap or without set bits gives
// EngineOk and a null record, and sceneSetMaskRegion takes that null as "no voxel removed".
EngineStatus sceneSnapshotMask(RenderScene *scene, int layer, int maskId, MaskRegion **regionOut)
{
    if (!regionOut)
        return EngineInvalidArgument;
    *regionOut = nullptr;
    MaskRef ref;
    EngineStatus status = findByLayer(scene, layer, maskId, ref);
    if (status != EngineOk)
        return status;
    if (!ref.mask->bitmap)
        return EngineOk;
    return maskRegionFromBitmap(ref.volume, ref.mask->bitmap, regionOut);
}

// Reverses one recorded edit: bits set by a removal are cleared, and bits cleared by giving voxels
// back are set. Records should be undone newest first, since each holds just the bits its own edit
// changed.
EngineStatus sceneUndoMaskRegion(RenderScene *scene, const Volume *volume, int maskId, const MaskRegion *region)
{
    MaskRef ref;
    EngineStatus status = findByVolume(scene, volume, maskId, ref);
    if (status != EngineOk)
        return status;
    if (!region)
        return EngineEmptyResult;
    const Volume *v = ref.volume;
    // A record of another volume, or with rows outside its box, would write outside the map.
    if (!maskRegionFits(region, v->countX, v->countY, v->countZ))
        return EngineInvalidArgument;
    const bool givenBack = region->flags & RegionFlagGivenBack;
    if (!ref.mask->bitmap) {
        // A removal cannot be reversed without a bitmap, as there are no set bits to clear.
        if (!givenBack)
            return EngineNothingToDo;
        status = sceneAllocMaskBitmap(scene, ref.layer, ref.slot);
        if (status != EngineOk)
            return status;
    }
    maskRegionApply(v, region, ref.mask->bitmap, v->maskRowWords * 32, givenBack ? MaskUnion : MaskSubtract);
    // Undoing the edit that created the bitmap drops it entirely, including any bits that later
    // edits may have left in it.
    return resyncAfterRecord(scene, ref, region, region->flags & RegionFlagCreatedMap);
}

// Repeats a recorded edit, with the operations of sceneUndoMaskRegion swapped. The bitmap is
// allocated again if undo released it.
EngineStatus sceneRedoMaskRegion(RenderScene *scene, const Volume *volume, int maskId, const MaskRegion *region)
{
    MaskRef ref;
    EngineStatus status = findByVolume(scene, volume, maskId, ref);
    if (status != EngineOk)
        return status;
    if (!region)
        return EngineEmptyResult;
    const Volume *v = ref.volume;
    if (!maskRegionFits(region, v->countX, v->countY, v->countZ))
        return EngineInvalidArgument;
    status = sceneAllocMaskBitmap(scene, ref.layer, ref.slot);
    if (status != EngineOk)
        return status;
    const bool givenBack = region->flags & RegionFlagGivenBack;
    maskRegionApply(v, region, ref.mask->bitmap, v->maskRowWords * 32, givenBack ? MaskSubtract : MaskUnion);
    return resyncAfterRecord(scene, ref, region, false);
}

// Replaces the whole mask with the record's bits and makes no undo record; null releases the
// bitmap.
EngineStatus sceneSetMaskRegion(RenderScene *scene, int layer, int maskId, const MaskRegion *region)
{
    MaskRef ref;
    EngineStatus status = findByLayer(scene, layer, maskId, ref);
    if (status != EngineOk)
        return status;
    const Volume *v = ref.volume;
    if (region && !maskRegionFits(region, v->countX, v->countY, v->countZ))
        return EngineInvalidArgument;
    if (!region && !ref.mask->bitmap)
        return EngineOk;
    if (region) {
        status = sceneAllocMaskBitmap(scene, ref.layer, ref.slot);
        if (status != EngineOk)
            return status;
        // An existing bitmap keeps its contents through sceneAllocMaskBitmap, so old bits must be
        // cleared before the union.
        std::memset(ref.mask->bitmap, 0, size_t(v->maskWordCount) * 4);
        maskRegionApply(v, region, ref.mask->bitmap, v->maskRowWords * 32, MaskUnion);
    } else {
        maskReleaseBitmap(ref.mask);
    }
    return sceneSyncMaskBitmap(scene, ref.layer, ref.slot);
}

// Copies out maskWordCount words in the volume's layout. A mask without a bitmap reads as all
// zeros, so callers need not tell the two states apart.
EngineStatus sceneGetMaskBits(RenderScene *scene, int layer, int maskId, uint32_t *out)
{
    MaskRef ref;
    EngineStatus status = findByLayer(scene, layer, maskId, ref);
    if (status != EngineOk)
        return status;
    if (!out)
        return EngineInvalidArgument;
    const size_t bytes = size_t(ref.volume->maskWordCount) * 4;
    if (ref.mask->bitmap)
        std::memcpy(out, ref.mask->bitmap, bytes);
    else
        std::memset(out, 0, bytes);
    return EngineOk;
}

// Replaces the whole bitmap with maskWordCount words from the caller, without an undo record; null
// releases it.
EngineStatus sceneSetMaskBits(RenderScene *scene, int layer, int maskId, const uint32_t *bits)
{
    MaskRef ref;
    EngineStatus status = findByLayer(scene, layer, maskId, ref);
    if (status != EngineOk)
        return status;
    if (!bits) {
        maskReleaseBitmap(ref.mask);
    } else {
        status = sceneAllocMaskBitmap(scene, ref.layer, ref.slot);
        if (status != EngineOk)
            return status;
        std::memcpy(ref.mask->bitmap, bits, size_t(ref.volume->maskWordCount) * 4);
    }
    return sceneSyncMaskBitmap(scene, ref.layer, ref.slot);
}

// Returns 1 for a removed voxel and 0 otherwise, which includes a failed lookup, a mask without a
// bitmap and points outside the volume.
int sceneIsVoxelRemoved(RenderScene *scene, int layer, int maskId, const float *point)
{
    MaskRef ref;
    if (!point || findByLayer(scene, layer, maskId, ref) != EngineOk || !ref.mask->bitmap)
        return 0;
    const Volume *v = ref.volume;
    // Rounds to the nearest voxel centre, halves upward: 2.5 gives voxel 3 and -0.5 gives voxel 0.
    // With countX 100, 99.5 becomes 100 and is outside.
    const double x = std::floor(double(point[0]) + 0.5), y = std::floor(double(point[1]) + 0.5),
                 z = std::floor(double(point[2]) + 0.5);
    // Written as a negated conjunction so that NaN, which fails every comparison, counts as
    // outside. The range is tested on doubles, before the conversion to integers.
    if (!(x >= 0 && y >= 0 && z >= 0 && x < v->countX && y < v->countY && z < v->countZ))
        return 0;
    const int64_t bit = v->maskRowWords * 32 * (int64_t(y) + int64_t(v->countY) * int64_t(z)) + int64_t(x);
    return bitTest(ref.mask->bitmap, bit) ? 1 : 0;
}
