/*
 * Tests the voxel removal masks from single bit ranges up to edits of a scene, their undo records,
 * the byte streams of those records and the bricked copies that slices read. Expected results come
 * from a plain bit-by-bit model kept in word vectors, which is compared with the whole mask so
 * that a stray bit shows as well. A set bit means that the voxel is removed: subtracting sets bits
 * and adding clears them. Edits hand out a record that the test then owns, and the records are
 * undone in the reverse order of the edits.
 */
#include "EngineTestSupport.h"

#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Bits count from the lowest of each word: bit 37 is bit 5 of word 1.
bool refBit(const std::vector<uint32_t> &w, int64_t b) { return (w[size_t(b >> 5)] >> (b & 31)) & 1u; }
void refSet(std::vector<uint32_t> &w, int64_t b, bool v)
{
    if (v)
        w[size_t(b >> 5)] |= 1u << (b & 31);
    else
        w[size_t(b >> 5)] &= ~(1u << (b & 31));
}

// The scene is declared after the volume, so it is destroyed first and does not outlive the volume
// that its layer uses.
struct Fixture {
    VolumePtr volume;
    ScenePtr scene;
    Fixture() : volume(makeRandomVolume(37, 11, 9, 3)), scene(sceneCreate(nullptr))
    {
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
    }
    int64_t words() const { return volume->maskWordCount; }
    // Rows are padded to whole words, so the row step is maskRowWords * 32 and not 37. With two
    // words per row, voxel (3, 4, 5) is bit 64 * (4 + 55) + 3 = 3779. The 11 is the volume's row
    // count and must change along with the constructor's sizes.
    int64_t bit(int x, int y, int z) const { return volume->maskRowWords * 32 * (y + int64_t(11) * z) + x; }
    MaskLayer *mask() { return scene->layers[0].masks[0]; }
    std::vector<uint32_t> bits()
    {
        std::vector<uint32_t> out(static_cast<size_t>(words()));
        sceneGetMaskBits(scene.get(), 0, 0, out.data());
        return out;
    }
};

} // namespace

TEST(MaskBits, RunsStartWithTheFirstBitsValue)
{
    // Read from the lowest bit up, the six bits are 0, 1, 1, 0, 0, 1. The first entry holds the
    // starting value 0 and the run lengths 1, 2, 2, 1 follow, so the buffer needs one entry more
    // than the returned count of 4.
    const uint32_t row[1] = {0b100110u};
    uint32_t runs[8];
    ASSERT_EQ(bitRunsEncode(row, 0, 6, runs), 4);
    EXPECT_EQ(runs[0], 0u);
    EXPECT_EQ(std::vector<uint32_t>(runs + 1, runs + 5), (std::vector<uint32_t>{1, 2, 2, 1}));
    // Across word boundaries.
    const uint32_t two[2] = {0x80000000u, 0x1u};
    ASSERT_EQ(bitRunsEncode(two, 30, 4, runs), 3);
    EXPECT_EQ(std::vector<uint32_t>(runs, runs + 4), (std::vector<uint32_t>{0, 1, 2, 1}));
}

TEST(MaskBits, RangeOperationsMatchABitByBitReference)
{
    // The fixed seed makes a failing trial come back on the next run.
    std::mt19937 random(11);
    for (int op : {MaskCopy, MaskUnion, MaskSubtract, MaskIntersect})
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<uint32_t> src(8), dst(8);
            for (auto &w : src)
                w = random();
            for (auto &w : dst)
                w = random();
            const int64_t srcBit = random() % 64, dstBit = random() % 64;
            // The remainder keeps both ranges inside the eight words: with a start of 63 the count
            // is at most 192, which ends at bit 254. A count of 0 can occur and must leave the
            // target as it was.
            const int64_t count = random() % (8 * 32 - std::max(srcBit, dstBit));
            std::vector<uint32_t> expected = dst;
            for (int64_t i = 0; i < count; ++i) {
                const bool s = refBit(src, srcBit + i), d = refBit(dst, dstBit + i);
                const bool r = op == MaskCopy ? s : op == MaskUnion ? (d || s) : op == MaskSubtract ? (d && !s) : (d && s);
                refSet(expected, dstBit + i, r);
            }
            bitRangeOperate(dst.data(), dstBit, src.data(), srcBit, count, op);
            // The whole target is compared, so a change before or after the range fails too.
            ASSERT_EQ(dst, expected) << op << " " << srcBit << " " << dstBit << " " << count;
        }
    std::vector<uint32_t> w(4, 0);
    // The last two arguments are the first and the last bit, both included, not a start and a
    // count.
    bitRangeSet(w.data(), 5, 100);
    for (int b = 0; b < 128; ++b)
        ASSERT_EQ(refBit(w, b), b >= 5 && b <= 100);
    // Bit 31 ends word 0 and bit 64 starts word 2, so this clears a single bit at each end and the
    // whole of word 1 between them.
    bitRangeClear(w.data(), 31, 64);
    for (int b = 0; b < 128; ++b)
        ASSERT_EQ(refBit(w, b), (b >= 5 && b <= 30) || (b >= 65 && b <= 100));
}

TEST(MaskBits, SubtractUndoRedoRestoreExactlyTheChangedBits)
{
    Fixture f;
    std::vector<uint32_t> first(size_t(f.words()), 0);
    refSet(first, f.bit(3, 4, 5), true);
    // This is the last voxel of the volume, so the edit also reaches the end of the last row and
    // slice.
    refSet(first, f.bit(36, 10, 8), true);
    MaskRegion *raw = nullptr;
    ASSERT_EQ(sceneSubtractMaskBits(f.scene.get(), f.volume.get(), 0, first.data(), &raw, 0), EngineOk);
    RegionPtr r1(raw);
    ASSERT_TRUE(r1);
    EXPECT_EQ(maskRegionGetFlags(r1.get()), 0x80000000u) << "the edit made the map";
    EXPECT_EQ(maskRegionGetSetCount(r1.get()), 2);
    VoxelBox bounds;
    ASSERT_EQ(maskRegionGetBounds(r1.get(), &bounds), EngineOk);
    // Bounds include their last voxel: the two bits lie at z 5 and z 8, so z1 is 8 and not 9.
    EXPECT_EQ(bounds.x0, 3);
    EXPECT_EQ(bounds.z1, 8);

    // The second edit overlaps the first: only the new bit is recorded.
    std::vector<uint32_t> second(size_t(f.words()), 0);
    refSet(second, f.bit(3, 4, 5), true);
    refSet(second, f.bit(0, 0, 0), true);
    ASSERT_EQ(sceneSubtractMaskBits(f.scene.get(), f.volume.get(), 0, second.data(), &raw, 0), EngineOk);
    RegionPtr r2(raw);
    ASSERT_TRUE(r2);
    // Voxel (3, 4, 5) was already removed by the first edit, so only (0, 0, 0) counts. If the
    // record held both, its undo would give back a voxel that the first edit removed.
    EXPECT_EQ(maskRegionGetSetCount(r2.get()), 1);
    EXPECT_EQ(maskRegionGetFlags(r2.get()), 0u);
    EXPECT_EQ(sceneSubtractMaskBits(f.scene.get(), f.volume.get(), 0, second.data(), &raw, 0), EngineOk);
    EXPECT_EQ(raw, nullptr) << "nothing changed, no record";
    const std::vector<uint32_t> both = f.bits();

    // The later record goes first, which must bring back exactly the bits of the first edit.
    ASSERT_EQ(sceneUndoMaskRegion(f.scene.get(), f.volume.get(), 0, r2.get()), EngineOk);
    EXPECT_EQ(f.bits(), first);
    ASSERT_EQ(sceneRedoMaskRegion(f.scene.get(), f.volume.get(), 0, r2.get()), EngineOk);
    EXPECT_EQ(f.bits(), both);
    ASSERT_EQ(sceneUndoMaskRegion(f.scene.get(), f.volume.get(), 0, r2.get()), EngineOk);
    ASSERT_EQ(sceneUndoMaskRegion(f.scene.get(), f.volume.get(), 0, r1.get()), EngineOk);
    EXPECT_EQ(f.mask()->bitmap, nullptr) << "undoing the first edit drops the map";
    // The map is gone by now, so a second undo of the same record finds nothing to act on.
    EXPECT_EQ(sceneUndoMaskRegion(f.scene.get(), f.volume.get(), 0, r1.get()), EngineNothingToDo);

    // Giving back: the complement of nothing is everything.
    ASSERT_EQ(sceneSubtractMaskBits(f.scene.get(), f.volume.get(), 0, first.data(), nullptr, 0), EngineOk);
    std::vector<uint32_t> none(size_t(f.words()), 0);
    // The last argument 1 makes the call work with the complement of the bits: an empty set then
    // gives back every voxel, and the record carries a flag that differs from the one for a newly
    // made map.
    ASSERT_EQ(sceneAddMaskBits(f.scene.get(), f.volume.get(), 0, none.data(), &raw, 1), EngineOk);
    RegionPtr back(raw);
    ASSERT_TRUE(back);
    EXPECT_EQ(maskRegionGetFlags(back.get()), 0x40000000u);
    EXPECT_EQ(f.bits(), none);
    ASSERT_EQ(sceneUndoMaskRegion(f.scene.get(), f.volume.get(), 0, back.get()), EngineOk);
    EXPECT_EQ(f.bits(), first);

    RegionPtr snapshot;
    ASSERT_EQ(sceneSnapshotMask(f.scene.get(), 0, 0, &raw), EngineOk);
    snapshot.reset(raw);
    // Setting no region drops the map, so the bits found after the next call can only come from
    // the snapshot.
    ASSERT_EQ(sceneSetMaskRegion(f.scene.get(), 0, 0, nullptr), EngineOk);
    EXPECT_EQ(f.mask()->bitmap, nullptr);
    ASSERT_EQ(sceneSetMaskRegion(f.scene.get(), 0, 0, snapshot.get()), EngineOk);
    EXPECT_EQ(f.bits(), first);
}

TEST(MaskBits, AddsWithoutAMapAndBoxEdits)
{
    Fixture f;
    std::vector<uint32_t> all(size_t(f.words()), 0xffffffffu);
    // Without a map no voxel is removed, so there is nothing to give back; the box version below
    // answers EngineOk instead and hands out no record.
    EXPECT_EQ(sceneAddMaskBits(f.scene.get(), f.volume.get(), 0, all.data(), nullptr, 0), EngineEmptyResult);
    const VoxelBox box{30, 8, 7, 40, 12, 9}; // reaches outside the 37 x 11 x 9 volume
    // The box includes both ends, 11 x 5 x 3 = 165 bits before clamping, which take six words. The
    // caller's bits are laid out for this full box, although part of it lies outside the volume.
    const int64_t n = 11 * 5 * 3;
    std::vector<uint32_t> boxBits(size_t((n - 1) / 32 + 1), 0xffffffffu);
    MaskRegion *raw = nullptr;
    EXPECT_EQ(sceneAddMaskBoxBits(f.scene.get(), 0, 0, boxBits.data(), &box, &raw), EngineOk);
    EXPECT_EQ(raw, nullptr);
    ASSERT_EQ(sceneSubtractMaskBoxBits(f.scene.get(), 0, 0, boxBits.data(), &box, &raw), EngineOk);
    RegionPtr r(raw);
    ASSERT_TRUE(r);
    const VoxelBox *clamped = maskRegionGetBox(r.get());
    ASSERT_NE(clamped, nullptr);
    EXPECT_EQ(clamped->x1, 36);
    EXPECT_EQ(clamped->y1, 10);
    EXPECT_EQ(clamped->z1, 8);
    EXPECT_EQ(maskRegionGetFlags(r.get()), 0x80000001u);
    const std::vector<uint32_t> bits = f.bits();
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(refBit(bits, f.bit(x, y, z)), x >= 30 && y >= 8 && z >= 7) << x << y << z;
    // What is left after clamping is x 30 to 36, y 8 to 10 and z 7 to 8, that is 42 voxels.
    EXPECT_EQ(maskRegionGetSetCount(r.get()), 7 * 3 * 2);
    // The bricked copy follows.
    const MaskBitmapCopy &c = f.mask()->cpuBitmapCopy;
    // The copy's word is picked by the voxel position and the bit in it by x modulo 32, so x 33 is
    // bit 1.
    EXPECT_TRUE((maskCopyWord(c, 33, 9, 8) >> (33 & 31)) & 1u);
    EXPECT_FALSE((maskCopyWord(c, 29, 9, 8) >> (29 & 31)) & 1u);
    // The z of 7.5 lies between slices 7 and 8, which are both in the box, so the answer does not
    // depend on how a half is rounded.
    const float inside[3] = {33.4f, 9, 7.5f}, outside[3] = {29.4f, 9, 8};
    EXPECT_EQ(sceneIsVoxelRemoved(f.scene.get(), 0, 0, inside), 1);
    EXPECT_EQ(sceneIsVoxelRemoved(f.scene.get(), 0, 0, outside), 0);
    // The fixture gives a volume to layer 0 only.
    EXPECT_EQ(sceneSubtractMaskBoxBits(f.scene.get(), 2, 0, boxBits.data(), &box, &raw), EngineInvalidArgument);
}

namespace {

// An in-memory stream for the record callbacks. A limit of 0 or more ends the readable data at
// that byte, as a cut-off file would, and -1 leaves all bytes readable.
struct Stream {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    int64_t limit = -1;
};

int64_t writeTo(void *buffer, int64_t n, void *user)
{
    Stream *s = static_cast<Stream *>(user);
    const uint8_t *p = static_cast<const uint8_t *>(buffer);
    s->bytes.insert(s->bytes.end(), p, p + n);
    return n;
}

int64_t readFrom(void *buffer, int64_t n, void *user)
{
    Stream *s = static_cast<Stream *>(user);
    int64_t left = int64_t(s->bytes.size() - s->at);
    if (s->limit >= 0)
        left = std::min<int64_t>(left, s->limit - int64_t(s->at));
    // Near the end this gives a short count: with a limit of 10, a position of 8 and 5 bytes asked
    // for, 2 are copied. The lower bound of 0 keeps a position past the limit from giving a
    // negative size.
    const int64_t m = std::max<int64_t>(0, std::min(n, left));
    std::memcpy(buffer, s->bytes.data() + s->at, size_t(m));
    s->at += size_t(m);
    return m;
}

} // namespace

TEST(MaskBits, StreamsRoundTripAndHostileRecordsAreRefused)
{
    Fixture f;
    std::vector<uint32_t> edit(size_t(f.words()), 0);
    for (int x = 2; x < 30; x += 3)
        refSet(edit, f.bit(x, 5, 4), true);
    MaskRegion *raw = nullptr;
    ASSERT_EQ(sceneSubtractMaskBits(f.scene.get(), f.volume.get(), 0, edit.data(), &raw, 0), EngineOk);
    RegionPtr record(raw);
    Stream out;
    ASSERT_EQ(maskRegionWrite(record.get(), writeTo, &out), EngineOk);
    // The stream holds 12 bytes ahead of the MaskRegion structure, so the structure is copied out
    // from offset 12.
    MaskRegion zeroPointers;
    std::memcpy(&zeroPointers, out.bytes.data() + 12, sizeof zeroPointers);
    EXPECT_EQ(zeroPointers.slices, nullptr) << "addresses go out as zeros";
    Stream in{out.bytes};
    ASSERT_EQ(maskRegionRead(&raw, readFrom, &in), EngineOk);
    RegionPtr back(raw);
    // The record read back is used in place of the original, which shows that the stream carries
    // all that undo and redo need.
    ASSERT_EQ(sceneUndoMaskRegion(f.scene.get(), f.volume.get(), 0, back.get()), EngineOk);
    EXPECT_EQ(f.bits(), std::vector<uint32_t>(size_t(f.words()), 0));
    ASSERT_EQ(sceneRedoMaskRegion(f.scene.get(), f.volume.get(), 0, back.get()), EngineOk);
    const std::vector<uint32_t> before = f.bits();
    EXPECT_EQ(before, edit);

    const size_t header = 12 + sizeof(MaskRegion);
    // A case either changes bytes of a good stream or cuts it short by the limit. The byte
    // positions count from the end of the structure or from the 12 leading bytes, so a change to
    // the record's layout has to be followed here.
    struct Damage {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> apply;
        int64_t limit;
    } cases[] = {
        {"truncated", [](std::vector<uint8_t> &) {}, int64_t(header + 5)},
        {"size mismatch", [](std::vector<uint8_t> &b) { b[4] += 1; }, -1},
        {"no volume size", [](std::vector<uint8_t> &b) { std::memset(b.data() + 12, 0, 4); }, -1},
        {"run past the box", [&](std::vector<uint8_t> &b) { b[header + 24 + 4] = 0xff; }, -1},
        {"row outside", [&](std::vector<uint8_t> &b) { b[header + 24 + 1] = 0x7f; }, -1},
        {"slice outside", [&](std::vector<uint8_t> &b) { b[header + 2] = 0x7f; }, -1},
        {"huge counts", [](std::vector<uint8_t> &b) { std::memset(b.data() + 12 + 16, 0x7f, 8); }, -1},
    };
    for (const Damage &d : cases) {
        // Each case starts from a new copy of the good bytes, so the damages do not add up.
        Stream bad{out.bytes};
        bad.limit = d.limit;
        d.apply(bad.bytes);
        // The pointer starts as a value other than null, so finding null afterwards proves that a
        // failed read clears it.
        raw = reinterpret_cast<MaskRegion *>(1);
        EXPECT_EQ(maskRegionRead(&raw, readFrom, &bad), EngineStreamFailure) << d.what;
        EXPECT_EQ(raw, nullptr);
    }
    // Records from undo stacks are checked too: another volume's record, or one whose runs
    // leave its box, is refused before any bit changes.
    VolumePtr other = makeRandomVolume(40, 11, 9, 5);
    ScenePtr otherScene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(otherScene.get(), 0, other.get(), nullptr), EngineOk);
    std::vector<uint32_t> otherBits(size_t(other->maskWordCount), 0xffu);
    ASSERT_EQ(sceneSubtractMaskBits(otherScene.get(), other.get(), 0, otherBits.data(), &raw, 0), EngineOk);
    RegionPtr foreign(raw);
    EXPECT_EQ(sceneUndoMaskRegion(f.scene.get(), f.volume.get(), 0, foreign.get()), EngineInvalidArgument);
    EXPECT_EQ(sceneRedoMaskRegion(f.scene.get(), f.volume.get(), 0, foreign.get()), EngineInvalidArgument);
    EXPECT_EQ(sceneSetMaskRegion(f.scene.get(), 0, 0, foreign.get()), EngineInvalidArgument);
    // The last x of the 37 voxels is 36, so a box that ends at 40 reaches outside the volume.
    record->box[3] = 40;
    EXPECT_EQ(sceneRedoMaskRegion(f.scene.get(), f.volume.get(), 0, record.get()), EngineInvalidArgument);
    record->box[3] = 36;
    record->box[0] = 5; // the rows' runs no longer add up to the box width
    EXPECT_EQ(sceneUndoMaskRegion(f.scene.get(), f.volume.get(), 0, record.get()), EngineInvalidArgument);
    EXPECT_EQ(f.bits(), before) << "mask unchanged";
}

// A copy made from the caller's bits, in the volume's own layout or packed without row padding,
// holds the bit of every voxel, as brickedBitmapTest and a masked slice read it.
TEST(MaskBits, MaskCopiesFromCallerBitsInEitherLayout)
{
    Fixture f;
    const Volume *v = f.volume.get();
    const int nx = v->countX, ny = v->countY, nz = v->countZ;
    std::mt19937 random(11);
    std::vector<bool> removed(size_t(nx) * ny * nz);
    // The packed form has no gap between rows: 37 * 11 * 9 = 3663 bits in 115 words. The same
    // voxel therefore sits at different bits in the two vectors, and mixing up the row lengths
    // would show.
    std::vector<uint32_t> whole(size_t(f.words()), 0), packed((removed.size() - 1) / 32 + 1, 0);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const size_t i = (size_t(z) * ny + y) * nx + x;
                removed[i] = random() % 3 == 0;
                refSet(whole, f.bit(x, y, z), removed[i]);
                refSet(packed, int64_t(i), removed[i]);
            }
    struct Case {
        const char *name;
        const uint32_t *bits;
        int64_t rowBits;
    } cases[] = {{"the volume's layout", whole.data(), v->maskRowWords * 32}, {"packed rows", packed.data(), nx}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MaskBitmapCopy *copy = volumeCreateMaskCopy(v, c.bits, c.rowBits, ny, nz);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->deviceType, DeviceCpu);
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    // Any position that rounds to the voxel finds its bit in the pattern of x.
                    const int32_t p[3] = {x * 32768 + 16383, y * 32768 - 16384, z * 32768};
                    const uint32_t word = brickedBitmapTest(copy->words, copy->xTable, copy->yTable, copy->zTable, 1,
                                                            0, 0, p[0], p[1], p[2]);
                    ASSERT_EQ(word != 0, bool(removed[(size_t(z) * ny + y) * nx + x])) << x << " " << y << " " << z;
                    // The patterns of y and z pick the word's bits y and z.
                    EXPECT_EQ(brickedBitmapTest(copy->words, copy->xTable, copy->yTable, copy->zTable, 0, 1, 1, p[0],
                                                p[1], p[2]),
                              maskCopyWord(*copy, x, y, z) & ((1u << y) | (1u << z)));
                }
        // A masked slice reads the copy: removed voxels give the minimum.
        const double origin[3] = {0, 0, 4}, a1[3] = {1, 0, 0}, a2[3] = {0, 1, 0};
        std::vector<uint16_t> plain(size_t(nx) * ny), masked(size_t(nx) * ny);
        ASSERT_EQ(volumeGetSlice(f.volume.get(), nullptr, origin, a1, a2, nx, ny, RenderPlane, 0, plain.data(),
                                 PixelUInt16),
                  EngineOk);
        ASSERT_EQ(volumeGetSlice(f.volume.get(), copy, origin, a1, a2, nx, ny, RenderPlane, 0, masked.data(),
                                 PixelUInt16),
                  EngineOk);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const size_t i = size_t(y) * nx + x;
                // The volume's minimum is 0, which is what a removed voxel has to give.
                EXPECT_EQ(masked[i], removed[(size_t(4) * ny + y) * nx + x] ? 0 : plain[i]) << x << " " << y;
            }
        maskCopyFree(copy);
    }
    // Bits covering part of the volume leave the rest clear; bad sizes give no copy.
    MaskBitmapCopy *part = volumeCreateMaskCopy(v, packed.data(), nx, 2, 1);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(maskCopyWord(*part, 0, 3, 0) | maskCopyWord(*part, 0, 0, 1), 0u);
    // Row 1 begins at packed bit 37, so voxel (5, 1, 0) is bit 42 of the caller's words.
    EXPECT_EQ(bool((maskCopyWord(*part, 0, 1, 0) >> 5) & 1u), bool(removed[size_t(nx) + 5]));
    maskCopyFree(part);
    EXPECT_EQ(volumeCreateMaskCopy(v, packed.data(), 0, ny, nz), nullptr);
    EXPECT_EQ(volumeCreateMaskCopy(v, nullptr, nx, ny, nz), nullptr);
    // This volume has a geometry but no attached device and no slices, and that is not enough to
    // make a copy.
    VolumePtr never(volumeCreate());
    volumeSetGeometry(never.get(), 4, 4, 4, 1, 1, 1);
    EXPECT_EQ(volumeCreateMaskCopy(never.get(), packed.data(), 4, 4, 4), nullptr);
    maskCopyFree(nullptr);
    // With no words at all the test answers 0, so a missing mask removes nothing.
    EXPECT_EQ(brickedBitmapTest(nullptr, v->offsetX, v->offsetY, v->offsetZ, 1, 1, 1, 0, 0, 0), 0u);
}
