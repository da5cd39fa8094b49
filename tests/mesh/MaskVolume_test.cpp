/*
 * Exercises a bit-packed voxel mask: run coding of bit ranges, creation and planes, neighbour
 * tables, bounds, counts, and the box, plane and bit-range operations. Expected results are mostly
 * worked out one voxel at a time, through bitAt and indexOf or a plain char array, and compared
 * with routines that work on larger pieces, so a wrong mask at a word edge shows up as one wrong
 * voxel. Random data comes from generators with fixed seeds, which makes a failure repeatable. The
 * last test is one long chain: its planes carry results from step to step, and masks pass from one
 * resizing call to the next, so its order matters.
 */
#include "mesh/MaskVolume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Masks are given back through freeMask, not delete. With this deleter a failed ASSERT, which
// returns early from the test, still releases them.
struct MaskDeleter {
    void operator()(MaskVolume *m) const { freeMask(m); }
};
using MaskPtr = std::unique_ptr<MaskVolume, MaskDeleter>;

// Bit i sits in word i / 32 at position i % 32, lowest bit first: bit 40 is bit 8 of word 1. There
// is no range check, so the caller keeps i inside the array.
bool bitAt(const uint32_t *w, uint64_t i) { return (w[i >> 5] >> (i & 31)) & 1u; }
// Only ORs, so it cannot clear a bit, and setting the same bit twice changes nothing.
void setBit(uint32_t *w, uint64_t i) { w[i >> 5] |= 1u << (i & 31); }

// x runs fastest, then y, then z, each counted from the low corner. In the box -3..4, 10..14,
// -2..0 (8 by 5 by 3) the voxel (-2, 11, -1) has index (1 * 5 + 1) * 8 + 1 = 49. A coordinate
// outside the box is not caught and gives the index of another voxel or of none.
int64_t indexOf(const MaskVolume *m, int x, int y, int z)
{
    // The cast on z makes the whole product 64-bit; in int it would overflow on large masks.
    return ((int64_t(z) - m->z0) * m->sizeY + (y - m->y0)) * m->sizeX + (x - m->x0);
}

// Decodes runs back into bits, checking that the lengths add up.
std::vector<bool> decodeRuns(const uint16_t *runs, int64_t n)
{
    // runs[0] holds the value of the first run and the lengths follow from runs[1], with the value
    // flipping after each one. {0, 12, 4, 44} decodes to 12 clear, 4 set and 44 clear bits. A
    // length of zero adds nothing but still flips the value, so two runs of the same value can
    // follow each other.
    std::vector<bool> bits;
    bool state = runs[0] != 0;
    // n counts the lengths without the leading value, hence the loop from 1 up to and including n.
    for (int64_t r = 1; r <= n; ++r, state = !state)
        bits.insert(bits.end(), runs[r], state);
    return bits;
}

TEST(MaskVolumeTest, RunCodingOfUniformAlternatingAndMidWordRanges)
{
    std::vector<uint32_t> words(8, 0);
    // A range of count bits needs at most count + 1 entries, one per bit plus the leading value;
    // the longest range here is 200 bits.
    std::vector<uint16_t> runs(300);

    // A uniform range is one run, whether clear or set, within or across words.
    EXPECT_EQ(encodeMaskRuns(words.data(), 5, 200, runs.data()), 1);
    EXPECT_EQ(runs[0], 0);
    EXPECT_EQ(runs[1], 200);
    std::fill(words.begin(), words.end(), ~0u);
    EXPECT_EQ(encodeMaskRuns(words.data(), 3, 150, runs.data()), 1);
    EXPECT_EQ(runs[0], 1);
    EXPECT_EQ(runs[1], 150);

    // Alternating bits give one run of one per bit.
    std::fill(words.begin(), words.end(), 0xAAAAAAAAu);
    EXPECT_EQ(encodeMaskRuns(words.data(), 1, 100, runs.data()), 100);
    // 0xA is binary 1010, so the odd bits are set, and the range starts at bit 1.
    EXPECT_EQ(runs[0], 1);
    for (int r = 1; r <= 100; ++r)
        ASSERT_EQ(runs[r], 1) << r;

    // A range from the middle of one word to the middle of another ignores the bits around it.
    std::fill(words.begin(), words.end(), 0u);
    words[1] = 0x0000000Fu; // bits 32..35, outside the range
    words[1] |= 0x00F00000u; // bits 52..55, inside
    words[3] = 0xFFFF0000u; // bits 112..127, outside
    const int64_t n = encodeMaskRuns(words.data(), 40, 60, runs.data()); // bits 40..99
    // Bits 40..51 are clear, 52..55 set and 56..99 clear: 12 + 4 + 44 = 60. Reading past either
    // end would change the first or last length or add a run.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(runs[0], 0);
    EXPECT_EQ(runs[1], 12);
    EXPECT_EQ(runs[2], 4);
    EXPECT_EQ(runs[3], 44);
}

TEST(MaskVolumeTest, RunCodingMatchesBitsOnRandomRanges)
{
    std::mt19937 rng(7);
    // 64 words are 2048 bits. The largest start is 1023 and the largest count 1000, so the last
    // bit read is 2022.
    std::vector<uint32_t> words(64);
    for (auto &w : words)
        w = rng() & rng(); // runs of varied length
    std::vector<uint16_t> runs(2049);
    std::vector<uint32_t> runs32(2049);
    for (int trial = 0; trial < 200; ++trial) {
        const uint64_t start = rng() % 1024;
        const int64_t count = 1 + int64_t(rng() % 1000);
        const int64_t n = encodeMaskRuns(words.data(), start, count, runs.data());
        const std::vector<bool> decoded = decodeRuns(runs.data(), n);
        ASSERT_EQ(int64_t(decoded.size()), count);
        for (int64_t i = 0; i < count; ++i)
            ASSERT_EQ(decoded[size_t(i)], bitAt(words.data(), start + uint64_t(i)));
        // Values alternate, so if no length is zero, two neighbouring runs cannot be parts of one
        // longer run. Ranges stay within 1000 bits, so no run needs splitting to fit 16 bits.
        for (int64_t r = 1; r <= n; ++r)
            ASSERT_GT(runs[size_t(r)], 0) << "runs are maximal";
        // With no run too long for 16 bits, both widths must produce the same number of runs.
        ASSERT_EQ(encodeMaskRuns32(words.data(), start, count, runs32.data()), n);
    }
}

TEST(MaskVolumeTest, RunsLongerThanSixteenBitsNeverWrap)
{
    // 100,000 clear bits, one set bit, then clear again.
    std::vector<uint32_t> words(100000 / 32 + 4, 0);
    setBit(words.data(), 100000);
    std::vector<uint16_t> runs(100003);
    // The number of 16-bit runs is not checked, only what they decode to, so the encoder may split
    // a long run as it likes. A length that wrapped would read 100000 - 65536 = 34464, and the
    // decoded size would fall short.
    const int64_t n = encodeMaskRuns(words.data(), 0, 100010, runs.data());
    const std::vector<bool> decoded = decodeRuns(runs.data(), n);
    ASSERT_EQ(decoded.size(), 100010u);
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], i == 100000) << i;

    std::vector<uint32_t> runs32(100011);
    // 32-bit lengths need no splitting: 100000 clear, 1 set, and bits 100001..100009 clear.
    ASSERT_EQ(encodeMaskRuns32(words.data(), 0, 100010, runs32.data()), 3);
    EXPECT_EQ(runs32[1], 100000u);
    EXPECT_EQ(runs32[2], 1u);
    EXPECT_EQ(runs32[3], 9u);
}

TEST(MaskVolumeTest, CreateRefusesEmptyAndUnaddressableBoxes)
{
    // The bounds are inclusive low and high pairs for x, y and z, so a high bound one below the
    // low one means no voxels. One such axis is enough to refuse the box, and each axis is tried
    // in turn.
    EXPECT_EQ(createMask(1, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(createMask(0, 0, 5, 4, 0, 0, 0), nullptr);
    EXPECT_EQ(createMask(0, 0, 0, 0, 0, -1, 62), nullptr);
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    // 2^32 voxels along one axis, and a voxel count beyond 64 bits.
    EXPECT_EQ(createMask(lo, hi, 0, 0, 0, 0, 62), nullptr);
    // Each axis has 2^31 - 1 voxels, which fits an int32_t, so only the product, close to 2^93,
    // can be the reason for refusal.
    EXPECT_EQ(createMask(0, hi - 1, 0, hi - 1, 0, hi - 1, 62), nullptr);
}

TEST(MaskVolumeTest, CreateAllocatesThePlanesTheFlagsAskFor)
{
    MaskPtr m(createMask(-3, 4, 10, 14, -2, 0, 56));
    ASSERT_TRUE(m);
    // Inclusive bounds give 4 - (-3) + 1 = 8 voxels in x. The 8 * 5 * 3 = 120 voxels fill 3.75
    // words, rounded up to 4.
    EXPECT_EQ(m->sizeX, 8);
    EXPECT_EQ(m->sizeY, 5);
    EXPECT_EQ(m->sizeZ, 3);
    EXPECT_EQ(m->voxelCount, 120);
    EXPECT_EQ(m->wordCount, 4);
    EXPECT_TRUE(m->bits && m->aux1 && m->aux2);
    EXPECT_FALSE(m->aux3 || m->aux4 || m->interior || m->values);
    // Face offsets are steps in bit index: one layer down in z is 8 * 5 = 40 voxels back, and one
    // row up in y is 8 forward.
    EXPECT_EQ(m->faceOffsets[2], -40);
    EXPECT_EQ(m->faceOffsets[4], 8);

    MaskPtr all(createMask(0, 4, 0, 3, 0, 2, MaskWithValues));
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->aux1 && all->aux2 && all->aux3 && all->aux4 && all->interior && all->values);
    // The interior plane holds exactly the voxels on none of the faces.
    for (int z = 0; z <= 2; ++z)
        for (int y = 0; y <= 3; ++y)
            for (int x = 0; x <= 4; ++x) {
                // With z running over 0..2 only the middle layer is off both z faces, which leaves
                // 3 * 2 * 1 = 6 interior voxels.
                const bool inner = x > 0 && x < 4 && y > 0 && y < 3 && z == 1;
                EXPECT_EQ(bitAt(all->interior, uint64_t(indexOf(all.get(), x, y, z))), inner);
            }
}

TEST(MaskVolumeTest, PositionClassesAndNeighbourTables)
{
    MaskPtr m(createMask(0, 9, 0, 0, 0, 7, 62)); // one voxel thick in y
    ASSERT_TRUE(m);
    // With one voxel in y, each voxel lies on the low and the high y face at once; the class must
    // settle on the low one.
    for (int z = 0; z <= 7; ++z)
        for (int x = 0; x <= 9; ++x)
            EXPECT_EQ((maskPositionClass(m.get(), x, 0, z) / 3) % 3, 0) << "low-face class in y";
    // A class is a three-digit number in base 3, x + 3 * y + 9 * z, with digit 0 on the low face,
    // 1 between the faces and 2 on the high face. The voxel (9, 0, 7) is high in x, low in y and
    // high in z, giving 2 + 0 + 18 = 20.
    EXPECT_EQ(maskPositionClass(m.get(), 0, 0, 0), 0);
    EXPECT_EQ(maskPositionClass(m.get(), 9, 0, 7), 2 + 9 * 2);

    // An axis between its faces offers 3 steps and one on a face offers 2; the voxel itself is
    // taken off. Class 13 has 3 * 3 * 3 - 1 = 26 neighbours, class 0 has 2 * 2 * 2 - 1 = 7, class
    // 1 has 3 * 2 * 2 - 1 = 11 and class 4 has 3 * 3 * 2 - 1 = 17.
    EXPECT_EQ(m->neighbourCounts[13], 26);
    EXPECT_EQ(m->neighbourCounts[0], 7);
    EXPECT_EQ(m->neighbourCounts[1], 11);
    EXPECT_EQ(m->neighbourCounts[4], 17);
    // Class 0 (low corner) reaches only the +1 directions, the first being (1, 0, 0).
    const int32_t *dirs = nullptr;
    ASSERT_EQ(maskClassDirections(0, &dirs), 7);
    EXPECT_EQ(dirs[0], 13);
    EXPECT_EQ(m->neighbourOffsets[0][0], 1);
    // The first direction of an interior voxel is (-1, -1, -1). A row and a layer are both 10
    // voxels here, because y has a single row.
    EXPECT_EQ(m->neighbourOffsets[13][0], -10 - 10 - 1);
}

TEST(MaskVolumeTest, BoundsOfEmptyOneAndSeveralVoxels)
{
    MaskPtr m(createMask(-5, 40, 2, 9, -3, 3, 62));
    ASSERT_TRUE(m);
    // The sevens show that an empty mask returns 0 and leaves the caller's box as it was.
    int32_t box[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(computeMaskBounds(m.get(), box), 0);
    for (int32_t v : box)
        EXPECT_EQ(v, 7);

    setBit(m->bits, uint64_t(indexOf(m.get(), 31, 4, -1)));
    ASSERT_EQ(computeMaskBounds(m.get(), box), 1);
    // The box lists the low corner and then the high one, unlike the low and high pairs that
    // createMask takes.
    const int32_t one[6] = {31, 4, -1, 31, 4, -1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(box[i], one[i]);

    setBit(m->bits, uint64_t(indexOf(m.get(), -5, 9, 3)));
    setBit(m->bits, uint64_t(indexOf(m.get(), 40, 2, 0)));
    ASSERT_EQ(computeMaskBounds(m.get(), box), 1);
    // The limits come from different voxels: low x and high y and z from (-5, 9, 3), high x and
    // low y from (40, 2, 0), and low z from (31, 4, -1).
    const int32_t three[6] = {-5, 2, -1, 40, 9, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(box[i], three[i]);
}

TEST(MaskVolumeTest, RowsOfSeventyThousandVoxelsKeepExactBoundsAndCounts)
{
    MaskPtr m(createMask(0, 69999, 0, 2, 0, 2, 62));
    ASSERT_TRUE(m);
    // 69000 does not fit 16 bits and would come back as 69000 - 65536 = 3464 if a row position
    // were cut to that width.
    setBit(m->bits, uint64_t(indexOf(m.get(), 69000, 1, 1)));
    int32_t box[6];
    ASSERT_EQ(computeMaskBounds(m.get(), box), 1);
    const int32_t expected[6] = {69000, 1, 1, 69000, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(box[i], expected[i]);
    EXPECT_EQ(countMaskVoxels(m.get()), 1);
}

TEST(MaskVolumeTest, BothPopulationCountsAgree)
{
    MaskPtr m(createMask(0, 99, 0, 37, 0, 11, 62));
    ASSERT_TRUE(m);
    std::mt19937 rng(3);
    int64_t expected = 0;
    // A block of 320 bits is ten whole words, so the counters meet long stretches of full and of
    // empty words besides mixed ones. No index comes up twice, so expected is the exact count.
    for (int64_t i = 0; i < m->voxelCount; ++i) {
        // Blocks of all-set words, clear words and random bits.
        const bool set = (i / 320) % 3 == 0 || ((i / 320) % 3 == 1 && (rng() & 1));
        if (set) {
            setBit(m->bits, uint64_t(i));
            ++expected;
        }
    }
    EXPECT_EQ(countMaskVoxels(m.get()), expected);
    EXPECT_EQ(countMaskVoxelsByTable(m.get()), expected);
}

TEST(MaskVolumeTest, UnalignedBitCopiesLeaveNeighboursUnchanged)
{
    std::mt19937 rng(11);
    std::vector<uint32_t> src(16), dst(16);
    for (auto &w : src)
        w = rng();
    // Fields are destination bit, source bit and count. {3, 7, 10} stays inside one word, {31, 0,
    // 2} crosses a destination word edge, {0, 13, 64} writes whole words from a shifted source,
    // and {64, 96, 64} is aligned on both sides. The farthest bit read is 389 of 512.
    const struct {
        uint64_t dstBit, srcBit, count;
    } cases[] = {{3, 7, 10}, {5, 5, 1}, {31, 0, 2}, {0, 13, 64}, {17, 2, 200}, {40, 90, 300}, {64, 96, 64},
                 {1, 33, 31}};
    for (const auto &c : cases) {
        // Fresh random bits around the target range reveal both a neighbour wrongly set and one
        // wrongly cleared.
        for (auto &w : dst)
            w = rng();
        const std::vector<uint32_t> before = dst;
        copyBitRange(dst.data(), c.dstBit, src.data(), c.srcBit, c.count);
        for (uint64_t i = 0; i < 16 * 32; ++i) {
            const bool inside = i >= c.dstBit && i < c.dstBit + c.count;
            const bool expected = inside ? bitAt(src.data(), c.srcBit + (i - c.dstBit)) : bitAt(before.data(), i);
            ASSERT_EQ(bitAt(dst.data(), i), expected) << c.dstBit << " " << c.srcBit << " " << c.count << " @" << i;
        }
    }
}

// The routines nothing in the system calls, checked against a plain array of bools.
TEST(MaskVolumeTest, LibraryRoutinesRoundTripAgainstABoolArray)
{
    std::mt19937 rng(5);
    std::vector<int32_t> points;
    for (int i = 0; i < 300; ++i) {
        points.push_back(int32_t(rng() % 37) - 10);
        points.push_back(int32_t(rng() % 9) + 3);
        points.push_back(int32_t(rng() % 6) - 2);
    }
    points.insert(points.end(), points.begin(), points.begin() + 3); // one duplicate
    MaskPtr m(createMaskFromPoints(points.data(), int64_t(points.size() / 3), MaskNoAux2));
    ASSERT_TRUE(m);
    // setCount is the number of points given, repeats included, while countMaskVoxels below must
    // match the number of distinct voxels.
    EXPECT_EQ(m->setCount, 301);
    const int sx = m->sizeX, sy = m->sizeY, sz = m->sizeZ;
    std::vector<char> ref(size_t(m->voxelCount), 0);
    auto refAt = [&](int x, int y, int z) -> char & {
        // Same layout as indexOf, so ref and the bit plane share their indices. The coordinates
        // must lie inside the mask's box.
        return ref[size_t(((z - m->z0) * sy + (y - m->y0)) * sx + (x - m->x0))];
    };
    for (size_t i = 0; i < points.size(); i += 3)
        refAt(points[i], points[i + 1], points[i + 2]) = 1;
    int64_t refCount = 0;
    for (int64_t i = 0; i < m->voxelCount; ++i) {
        ASSERT_EQ(bitAt(m->bits, uint64_t(i)), ref[size_t(i)] != 0);
        refCount += ref[size_t(i)];
    }
    EXPECT_EQ(countMaskVoxels(m.get()), refCount);

    // Neighbour listing by coordinates and by bit index.
    for (int trial = 0; trial < 50; ++trial) {
        const int x = m->x0 + int(rng() % unsigned(sx)), y = m->y0 + int(rng() % unsigned(sy)),
                  z = m->z0 + int(rng() % unsigned(sz));
        int64_t byCoords[26], byBit[26];
        uint32_t pattern = 0;
        const int n = listSetNeighbours(m.get(), x, y, z, byCoords, &pattern);
        ASSERT_EQ(listSetNeighboursOfBit(m.get(), indexOf(m.get(), x, y, z), byBit), n);
        uint32_t expectedPattern = 0;
        int k = 0;
        for (int d = 0; d < 26; ++d) {
            int dx, dy, dz;
            maskNeighbourDirection(d, &dx, &dy, &dz);
            const int nx = x + dx, ny = y + dy, nz = z + dz;
            // A neighbour outside the box yields no list entry and no pattern bit, and refAt must
            // not be asked for it.
            if (nx < m->x0 || nx > m->x1 || ny < m->y0 || ny > m->y1 || nz < m->z0 || nz > m->z1)
                continue;
            if (refAt(nx, ny, nz)) {
                expectedPattern |= 1u << d;
                // Stops before reading an entry the routine did not write. The check of k against
                // n after the loop catches the reverse, entries listed that should not be.
                ASSERT_LT(k, n);
                // This also fixes the order of the list: entries come by rising direction number.
                EXPECT_EQ(byCoords[k], indexOf(m.get(), nx, ny, nz));
                EXPECT_EQ(byBit[k], byCoords[k]);
                ++k;
            }
        }
        EXPECT_EQ(k, n);
        EXPECT_EQ(pattern, expectedPattern);
    }

    // Box operations and box counts, against the same rows of the array.
    const MaskBox box{-4, 5, -1, 20, 9, 2};
    std::vector<char> aux(ref.size(), 0);
    for (int64_t i = 0; i < m->voxelCount; ++i)
        if (rng() % 3 == 0) {
            aux[size_t(i)] = 1;
            setBit(m->aux1, uint64_t(i));
        }
    auto inBox = [&](int64_t i) {
        // Undoes the index formula: the remainder by sx is x, then y, and what is left is the
        // layer.
        const int x = int(i % sx) + m->x0, y = int((i / sx) % sy) + m->y0, z = int(i / (int64_t(sx) * sy)) + m->z0;
        return x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1 && z >= box.z0 && z <= box.z1;
    };
    int64_t inBoxCount = 0;
    for (int64_t i = 0; i < m->voxelCount; ++i)
        inBoxCount += inBox(i) && ref[size_t(i)];
    EXPECT_EQ(countBoxVoxels(m.get(), box), inBoxCount);

    // Both targets start as copies of the mask, so any change outside the box shows against ref.
    // The copy takes wordCount + 1 words, so each plane must own one word past its bits.
    std::memcpy(m->aux3, m->bits, size_t(m->wordCount + 1) * 4);
    orMaskBox(m.get(), m->aux3, m->aux1, box);
    std::memcpy(m->aux4, m->bits, size_t(m->wordCount + 1) * 4);
    andNotMaskBox(m.get(), m->aux4, m->aux1, box);
    for (int64_t i = 0; i < m->voxelCount; ++i) {
        const bool r = ref[size_t(i)], a = aux[size_t(i)];
        ASSERT_EQ(bitAt(m->aux3, uint64_t(i)), inBox(i) ? (r || a) : r) << i;
        ASSERT_EQ(bitAt(m->aux4, uint64_t(i)), inBox(i) ? (r && !a) : r) << i;
    }
    // No reset is needed here: both calls overwrite the whole box, and outside it the planes still
    // hold the mask's own bits.
    notCopyMaskBox(m.get(), m->aux3, m->aux1, box);
    copyMaskBox(m.get(), m->aux4, m->aux1, box);
    for (int64_t i = 0; i < m->voxelCount; ++i) {
        const bool r = ref[size_t(i)], a = aux[size_t(i)];
        ASSERT_EQ(bitAt(m->aux3, uint64_t(i)), inBox(i) ? !a : r) << i;
        ASSERT_EQ(bitAt(m->aux4, uint64_t(i)), inBox(i) ? a : r) << i;
    }
    clearMaskBox(m.get(), m->aux4, box);
    for (int64_t i = 0; i < m->voxelCount; ++i)
        ASSERT_EQ(bitAt(m->aux4, uint64_t(i)), inBox(i) ? false : ref[size_t(i)] != 0) << i;

    // Whole-plane operations.
    std::memcpy(m->aux3, m->bits, size_t(m->wordCount + 1) * 4);
    orMaskPlane(m.get(), m->aux3, m->aux1);
    // (bits | aux1) & ~bits leaves the bits that are in aux1 alone.
    andNotMaskPlane(m.get(), m->aux3, m->bits);
    for (int64_t i = 0; i < m->voxelCount; ++i)
        ASSERT_EQ(bitAt(m->aux3, uint64_t(i)), aux[size_t(i)] && !ref[size_t(i)]);
    notMaskPlane(m.get(), m->aux4, m->aux3);
    // The complement also sets the unused bits after the last voxel, and the loop below checks
    // whole words, where those must be clear.
    clearMaskTail(m.get(), m->aux4);
    for (int64_t i = 0; i < m->wordCount * 32; ++i)
        ASSERT_EQ(bitAt(m->aux4, uint64_t(i)), i < m->voxelCount && !bitAt(m->aux3, uint64_t(i)));
    setMaskTail(m.get(), m->aux4);
    // The last bit of the last word belongs to the tail unless the voxels fill that word exactly;
    // then there is no tail to set.
    EXPECT_TRUE(bitAt(m->aux4, uint64_t(m->wordCount * 32 - 1)) || m->voxelCount % 32 == 0);
    clearMaskPlane(m.get(), m->aux4);
    for (int64_t i = 0; i < m->wordCount; ++i)
        ASSERT_EQ(m->aux4[i], 0u);

    // Copies and resizes keep every voxel where it was in absolute coordinates.
    MaskPtr copy(copyMask(m.get(), 62));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->setCount, m->setCount);
    EXPECT_FALSE(copy->aux1);
    // Low and high margins for x, y and z in turn: the first 2 lowers x0 and the 3 raises y1, as
    // checked below.
    const int32_t margins[6] = {2, 0, 1, 3, 0, 1};
    // release() hands the copy over to the call, which returns the grown mask. The argument 1 asks
    // for set voxels in the added layers, hence the true expected outside the old box.
    MaskVolume *grown = growMaskBy(copy.release(), margins, 1, 62);
    ASSERT_TRUE(grown);
    MaskPtr g(grown);
    EXPECT_EQ(g->x0, m->x0 - 2);
    EXPECT_EQ(g->y1, m->y1 + 3);
    for (int z = g->z0; z <= g->z1; ++z)
        for (int y = g->y0; y <= g->y1; ++y)
            for (int x = g->x0; x <= g->x1; ++x) {
                const bool inOld = x >= m->x0 && x <= m->x1 && y >= m->y0 && y <= m->y1 && z >= m->z0 && z <= m->z1;
                ASSERT_EQ(bitAt(g->bits, uint64_t(indexOf(g.get(), x, y, z))), inOld ? refAt(x, y, z) != 0 : true);
            }
    // Taken in the order of margins, these amounts remove the added layers and cut into the old
    // box: low x grew by 2 and now loses 3.
    const int32_t amounts[6] = {3, 1, 2, 4, 0, 2};
    MaskPtr cropped(cropMask(g.release(), amounts, 62));
    ASSERT_TRUE(cropped);
    for (int z = cropped->z0; z <= cropped->z1; ++z)
        for (int y = cropped->y0; y <= cropped->y1; ++y)
            for (int x = cropped->x0; x <= cropped->x1; ++x) {
                const bool inOld = x >= m->x0 && x <= m->x1 && y >= m->y0 && y <= m->y1 && z >= m->z0 && z <= m->z1;
                ASSERT_EQ(bitAt(cropped->bits, uint64_t(indexOf(cropped.get(), x, y, z))),
                          inOld ? refAt(x, y, z) != 0 : true);
            }
    const int32_t tooMuch[6] = {100, 100, 0, 0, 0, 0};
    // The mask is passed without release(), because a failed crop leaves it with the caller;
    // cropped still owns it and is padded next.
    MaskVolume *kept = cropped.get();
    EXPECT_EQ(cropMask(kept, tooMuch, 62), nullptr) << "a crop to nothing fails and keeps its input";
    EXPECT_EQ(cropped->sizeX, kept->sizeX);
    MaskPtr padded(padMask(cropped.release()));
    ASSERT_TRUE(padded);
    // Equal counts mean that no voxel of the outermost layer is set.
    EXPECT_EQ(countMaskVoxels(padded.get()), countBoxVoxels(padded.get(), MaskBox{padded->x0 + 1, padded->y0 + 1,
                                                                                  padded->z0 + 1, padded->x1 - 1,
                                                                                  padded->y1 - 1, padded->z1 - 1}));

    // A sub-box copy into a second mask, row by row.
    MaskPtr target(createMask(m->x0 - 1, m->x0 + 30, m->y0, m->y1, m->z0, m->z1, 62));
    ASSERT_TRUE(target);
    EXPECT_EQ(copyMaskBoxParallel(target.get(), m.get(), target->bits, m->bits, box, 4), 0);
    for (int z = target->z0; z <= target->z1; ++z)
        for (int y = target->y0; y <= target->y1; ++y)
            for (int x = target->x0; x <= target->x1; ++x) {
                // The last condition keeps refAt away from the target's extra column, which the
                // source does not have.
                const bool copied = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1 && z >= box.z0 &&
                                    z <= box.z1 && x >= m->x0;
                ASSERT_EQ(bitAt(target->bits, uint64_t(indexOf(target.get(), x, y, z))),
                          copied ? refAt(x, y, z) != 0 : false);
            }

    // The sparse index numbers the set bits in increasing order.
    SparseCodeIndex *index = buildCodeIndex(m->bits, m->voxelCount, refCount);
    ASSERT_TRUE(index);
    int32_t number = 0;
    for (int64_t i = 0; i < m->voxelCount; ++i)
        if (ref[size_t(i)]) {
            // Set bits are numbered from 0. Clear bits are not looked up, so nothing is promised
            // for them here.
            ASSERT_EQ(lookupCode(index->firstLevel, index->units, uint64_t(i)), number++) << i;
        }
    EXPECT_LE(int64_t(index->usedUnits), 3 * refCount);
    freeCodeIndex(index);
    EXPECT_EQ(buildCodeIndex(m->bits, m->voxelCount, refCount - 1), nullptr) << "more set bits than counted";

    // Bit ranges.
    std::vector<uint32_t> words(6, 0);
    // These two calls take the first and the last bit, both included: 33, 33 clears a single bit,
    // and 60..100 runs from word 1 into word 3.
    setBitRange(words.data(), 5, 140);
    clearBitRange(words.data(), 33, 33);
    clearBitRange(words.data(), 60, 100);
    for (uint64_t i = 0; i < 192; ++i)
        ASSERT_EQ(bitAt(words.data(), i), i >= 5 && i <= 140 && i != 33 && (i < 60 || i > 100)) << i;
    // Starting from ones proves that clear bits are written too. extractBitRange takes a start and
    // a count, so this reads bits 30..69, across the holes at 33 and from 60.
    std::vector<uint32_t> extracted(3, ~0u);
    extractBitRange(extracted.data(), words.data(), 30, 40);
    for (uint64_t i = 0; i < 40; ++i)
        ASSERT_EQ(bitAt(extracted.data(), i), bitAt(words.data(), 30 + i));

    const double point[3] = {0, 5, 1}, cube[6] = {1, 1, 1, 2, 2, 2};
    double nearest = 0, farthest = 0;
    pointBoxDistances(point, cube, &nearest, &farthest);
    // Both results are squared distances, summed over the axes. In y, 5 is 3 from the near side of
    // 1..2 and 4 from the far side, giving 9 and 16; in z the point lies within the box's range,
    // so the nearest part is 0.
    EXPECT_DOUBLE_EQ(nearest, 1 + 9 + 0);
    EXPECT_DOUBLE_EQ(farthest, 4 + 16 + 1);
}

} // namespace
