// Preparing a mask for the shell extraction: a clear margin and closed one-voxel gaps.
#include "mesh/ShellMesh.h"

#include "mesh/MaskVolume.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

int64_t rowStart(const MaskVolume *m, int64_t y, int64_t z) { return (z * m->sizeY + y) * m->sizeX; }

// Single clear voxels between two set ones along x; answers how many were set.
int64_t closeRowGaps(MaskVolume *m, uint32_t *runs)
{
    const int64_t sx = m->sizeX;
    int64_t filled = 0;
    for (int64_t z = 0; z < m->sizeZ; ++z)
        for (int64_t y = 0; y < m->sizeY; ++y) {
            const int64_t row = rowStart(m, y, z);
            // 32-bit lengths: a row is never cut into pieces, so a 0-run of length 1 is a true gap.
            const int64_t n = encodeMaskRuns32(m->bits, uint64_t(row), sx, runs);
            uint32_t state = runs[0];
            int64_t x = 0;
            for (int64_t r = 1; r <= n; ++r, state ^= 1u) {
                if (!state && runs[r] == 1 && x > 0 && x < sx - 1) {
                    m->bits[uint64_t(row + x) >> 5] |= 1u << ((row + x) & 31);
                    ++filled;
                }
                x += runs[r];
            }
        }
    return filled;
}

// Sets the clear voxels of the row at current whose rows at previous and next are both set; the
// rows are bit offsets into the main plane. Answers whether a bit changed.
bool closeBetweenRows(MaskVolume *m, int64_t previous, int64_t current, int64_t next, uint32_t *scratch)
{
    const int64_t sx = m->sizeX;
    uint32_t *bits = m->bits;
    bool changed = false;
    if (sx % 32 == 0) {
        const int64_t words = sx / 32;
        uint32_t *p = bits + previous / 32, *c = bits + current / 32, *n = bits + next / 32;
        for (int64_t w = 0; w < words; ++w) {
            const uint32_t add = p[w] & n[w] & ~c[w];
            if (add) {
                c[w] |= add;
                changed = true;
            }
        }
        return changed;
    }
    // Rows that do not start on word boundaries go through two scratch rows whose bits beyond
    // sizeX stay clear.
    const int64_t words = (sx + 31) / 32;
    uint32_t *s0 = scratch, *s1 = scratch + words;
    copyBitRange(s0, 0, bits, uint64_t(previous), uint64_t(sx));
    copyBitRange(s1, 0, bits, uint64_t(next), uint64_t(sx));
    for (int64_t w = 0; w < words; ++w)
        s0[w] &= s1[w];
    copyBitRange(s1, 0, bits, uint64_t(current), uint64_t(sx));
    for (int64_t w = 0; w < words; ++w) {
        if (s0[w] & ~s1[w])
            changed = true;
        s1[w] |= s0[w];
    }
    if (changed)
        copyBitRange(bits, uint64_t(current), s1, 0, uint64_t(sx));
    return changed;
}

} // namespace

MaskVolume *padMaskForShell(MaskVolume *mask)
{
    if (!mask || !mask->bits)
        return nullptr;
    const int64_t sx = mask->sizeX;
    const int64_t x1 = int64_t(mask->x1) + 33 - (sx + 2) % 32;
    const int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    if (int64_t(mask->x0) - 1 < lo || int64_t(mask->y0) - 1 < lo || int64_t(mask->z0) - 1 < lo || x1 > hi ||
        int64_t(mask->y1) + 1 > hi || int64_t(mask->z1) + 1 > hi)
        return nullptr;
    MaskVolume *out = createMask(mask->x0 - 1, int32_t(x1), mask->y0 - 1, mask->y1 + 1, mask->z0 - 1, mask->z1 + 1,
                                 MaskNoAux1 | MaskNoAux2 | MaskNoAux4 | MaskNoInterior);
    if (!out)
        return nullptr;
    for (int64_t z = 0; z < mask->sizeZ; ++z)
        for (int64_t y = 0; y < mask->sizeY; ++y)
            copyBitRange(out->bits, uint64_t(rowStart(out, y + 1, z + 1) + 1), mask->bits,
                         uint64_t(rowStart(mask, y, z)), uint64_t(sx));
    out->setCount = mask->setCount;
    out->pool = mask->pool;
    freeMask(mask);
    return out;
}

int closeMaskGapsStep(MaskVolume *mask)
{
    if (!mask || !mask->bits || mask->sizeX < 1)
        return 0;
    const int64_t sx = mask->sizeX, sy = mask->sizeY, sz = mask->sizeZ;
    const int64_t rowWords = (sx + 31) / 32;
    uint32_t *runs = static_cast<uint32_t *>(std::malloc(size_t(sx + 1) * sizeof(uint32_t)));
    // Two scratch rows: in aux3 where the mask has it and it holds them (a mask with rows to
    // compare along y or z always does), else of their own.
    uint32_t *scratch = 2 * rowWords <= mask->wordCount + 1 ? mask->aux3 : nullptr;
    uint32_t *ownScratch = nullptr;
    if (!scratch)
        scratch = ownScratch = static_cast<uint32_t *>(std::malloc(size_t(2 * rowWords) * sizeof(uint32_t)));
    if (!runs || !scratch) {
        std::free(runs);
        std::free(ownScratch);
        return 0;
    }
    const bool alongX = closeRowGaps(mask, runs) > 0;
    std::free(runs);
    std::memset(scratch, 0, size_t(2 * rowWords) * sizeof(uint32_t));

    // In place in increasing y (then z): a row already sees the voxels set in the row before.
    bool alongY = false, alongZ = false;
    for (int64_t z = 0; z < sz; ++z)
        for (int64_t y = 1; y + 1 < sy; ++y)
            alongY |= closeBetweenRows(mask, rowStart(mask, y - 1, z), rowStart(mask, y, z),
                                       rowStart(mask, y + 1, z), scratch);
    for (int64_t z = 1; z + 1 < sz; ++z)
        for (int64_t y = 0; y < sy; ++y)
            alongZ |= closeBetweenRows(mask, rowStart(mask, y, z - 1), rowStart(mask, y, z),
                                       rowStart(mask, y, z + 1), scratch);

    std::memset(scratch, 0, size_t(2 * rowWords) * sizeof(uint32_t));
    std::free(ownScratch);
    return alongX && alongY && alongZ ? 1 : 0;
}

int closeMaskGaps(MaskVolume *mask)
{
    while (closeMaskGapsStep(mask) == 1) {
    }
    return 0;
}
