// The bookkeeping of a layer's device tables over a bounded stand-in for device memory, and the
// per-thread bodies of the table kernels over an emulated grid, against the CPU engine.

#include "engine/cuda/CudaSampler.h"
#include "engine/cuda/CudaTables.h"

#include "../EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

// Device memory of at most limit live bytes, kept in host memory so that tests read it.
struct BoundedMemory final : DeviceMemory {
    // The limit is on live bytes, not on the number of blocks, so each test picks it to decide
    // whether an old and a new copy can exist side by side. It is a plain field that a test may
    // change later.
    explicit BoundedMemory(int64_t limitBytes) : limit(limitBytes) {}
    ~BoundedMemory() override
    {
        // Frees whatever a test left allocated, so tests need not release their blocks on every
        // path. Tests that care about leaks look at blocks before this runs.
        for (auto &b : blocks)
            std::free(b.first);
    }
    void *alloc(int64_t bytes) override
    {
        // Reaching the limit exactly still succeeds. With a limit of 350 and 100 bytes live, a
        // request for 250 is granted and one for 300 returns null.
        if (bytes <= 0 || live + bytes > limit)
            return nullptr;
        void *p = std::malloc(size_t(bytes));
        blocks[p] = bytes;
        live += bytes;
        return p;
    }
    void release(void *p) override
    {
        auto it = blocks.find(p);
        // A failed ASSERT returns from release only, so an unknown pointer is reported without
        // being freed or changing live, and the test that called goes on as failed.
        ASSERT_NE(it, blocks.end()) << "freeing a block that is not live";
        live -= it->second;
        blocks.erase(it);
        std::free(p);
    }
    bool copy(void *target, const void *source, int64_t bytes, DeviceCopyKind kind) override
    {
        // Both sides are host pointers, so one memcpy serves every direction. The recorded kinds
        // are what lets tests count copies and tell a trip through the host from a copy on the
        // device.
        copies.push_back(kind);
        std::memcpy(target, source, size_t(bytes));
        return true;
    }
    // Copies are finished when copy returns, so there is nothing to wait for.
    bool synchronize() override { return true; }
    // Host blocks count neither towards live nor towards the limit; hostFails is the one switch
    // that takes away the way through host memory.
    void *hostAlloc(int64_t bytes) override { return hostFails ? nullptr : std::malloc(size_t(bytes)); }
    int64_t sizeOf(const void *p) const
    {
        // Gives -1 for a pointer that is not the start of a live block, so a test expecting a size
        // also checks that the pointer is still valid. The cast is there because the map's keys
        // are non-const.
        auto it = blocks.find(const_cast<void *>(p));
        return it == blocks.end() ? -1 : it->second;
    }

    int64_t limit, live = 0;
    bool hostFails = false;
    std::map<void *, int64_t> blocks;
    std::vector<DeviceCopyKind> copies;
};

// An array of header bytes then count elements, every byte telling where it came from.
std::vector<uint8_t> patternArray(int64_t header, int64_t element, int count)
{
    // Stepping by 7 modulo 256 gives 256 different values before the pattern repeats, so an
    // element copied from a nearby wrong offset shows up in the comparison.
    std::vector<uint8_t> a(static_cast<size_t>(header + element * count));
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(i * 7 + 3);
    return a;
}

void *upload(BoundedMemory &m, const std::vector<uint8_t> &content)
{
    // Writes past BoundedMemory::copy on purpose, so copies afterwards lists only what the code
    // under test did. The limit must leave room for the content, since the result of alloc is used
    // unchecked.
    void *p = m.alloc(int64_t(content.size()));
    std::memcpy(p, content.data(), content.size());
    return p;
}

// The expected compacted array: the header, then old element map[i] per slot.
std::vector<uint8_t> compacted(const std::vector<uint8_t> &old, int64_t header, int64_t element,
                               const std::vector<int> &map)
{
    std::vector<uint8_t> out(old.begin(), old.begin() + header);
    for (int s : map)
        out.insert(out.end(), old.begin() + header + s * element, old.begin() + header + (s + 1) * element);
    return out;
}

int runCount(const std::vector<int> &map)
{
    // Counts the stretches of consecutive old slots, each of which can move in one copy: {0, 1, 3}
    // has two and {2, 1} also two, as a step down breaks a run. The map must not be empty, because
    // the count starts at one.
    int runs = 1;
    for (size_t i = 1; i < map.size(); ++i)
        runs += map[i] - map[i - 1] != 1;
    return runs;
}

TEST(CudaArrayCompact, RemovingTheMiddleOfThreeMovesTheLastIntoItsSlot)
{
    // With a header of 24, the array shrinks from 24 + 3 * 40 = 144 bytes to 104; without one,
    // from 120 to 80. The limit holds both copies easily, so no host copy enters the count below.
    for (int64_t header : {0, 24}) {
        const int64_t element = 40;
        BoundedMemory m(1 << 20);
        const auto old = patternArray(header, element, 3);
        void *a = upload(m, old);
        const std::vector<int> map{0, 2};
        ASSERT_EQ(deviceArrayCompact(m, &a, header, element, 3, 2, map.data()), EngineOk);
        EXPECT_EQ(m.sizeOf(a), header + 2 * element);
        // Only the new array is live, so the old one was released.
        EXPECT_EQ(m.blocks.size(), 1u);
        const auto want = compacted(old, header, element, map);
        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(a), static_cast<uint8_t *>(a) + want.size()), want);
        // Slot 0 with the header in one piece, then the moved mask.
        EXPECT_EQ(m.copies.size(), 2u);
    }
}

TEST(CudaArrayCompact, RandomMapsEqualSlotBySlotCopies)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        // Odd trials have a header of 16 to 20 bytes and even ones none, with elements of 1 to 13
        // bytes, so offsets are mostly unaligned and must be computed in bytes.
        const int64_t header = trial % 2 ? 16 + trial % 5 : 0, element = 1 + trial % 13;
        const int oldCount = 2 + int(random() % 31);
        std::vector<int> order(static_cast<size_t>(oldCount));
        for (int i = 0; i < oldCount; ++i)
            order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        // Between one slot and all of them. The map is the front of a permutation, so it names no
        // old slot twice.
        const int newCount = 1 + int(random() % unsigned(oldCount));
        std::vector<int> map(order.begin(), order.begin() + newCount);
        // The trials left shuffled are the same ones that get the tight memory below, so maps out
        // of order are tried on the way through the host and sorted ones on the device.
        if (trial % 3)
            std::sort(map.begin(), map.end()); // the engine's compaction keeps the order
        // Every third trial the device cannot hold both copies: the array moves through the host.
        const bool tight = trial % 3 == 0;
        const auto old = patternArray(header, element, oldCount);
        // One byte short of holding the old and the new array together. In trial 3 the header is
        // 19 and the element 4, so keeping 5 of 20 slots needs 99 + 39 = 138 bytes and the limit
        // is 137.
        BoundedMemory m(tight ? int64_t(old.size()) + header + element * newCount - 1 : 1 << 20);
        void *a = upload(m, old);
        ASSERT_EQ(deviceArrayCompact(m, &a, header, element, oldCount, newCount, map.data()), EngineOk) << trial;
        const auto want = compacted(old, header, element, map);
        ASSERT_EQ(m.sizeOf(a), int64_t(want.size())) << trial;
        ASSERT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(a), static_cast<uint8_t *>(a) + want.size()), want)
            << trial;
        // One copy per run, and one for a header that does not lead a run from element 0.
        const int runCopies = runCount(map) + (header > 0 && map[0] != 0);
        // For the map {2, 3, 0} with a header, that is two runs plus the header on its own, three
        // copies, and a fourth when the array has to pass through the host.
        EXPECT_EQ(int(m.copies.size()), runCopies + (tight ? 1 : 0)) << trial;
    }
}

// Each call must be refused before anything moves: a null array, an empty result, a missing map
// and a map entry outside the old array. The size check at the end shows that the 3 * 8 byte block
// is still there.
TEST(CudaArrayCompact, RejectsWhatCannotDescribeAnArray)
{
    BoundedMemory m(1 << 20);
    void *a = upload(m, patternArray(0, 8, 3));
    const int map[2] = {0, 3};
    void *none = nullptr;
    EXPECT_EQ(deviceArrayCompact(m, &none, 0, 8, 3, 2, map), EngineInvalidArgument);
    EXPECT_EQ(deviceArrayCompact(m, &a, 0, 8, 3, 0, map), EngineInvalidArgument);
    EXPECT_EQ(deviceArrayCompact(m, &a, 0, 8, 3, 2, nullptr), EngineInvalidArgument);
    EXPECT_EQ(deviceArrayCompact(m, &a, 0, 8, 3, 2, map), EngineInvalidArgument) << "old slot 3 of 3";
    EXPECT_EQ(m.sizeOf(a), 24);
}

TEST(CudaRealloc, KeepsTheContentWhetherOrNotBothCopiesFit)
{
    struct Case {
        int64_t oldSize, newSize, limit;
        bool throughHost;
    } const cases[] = {
        {100, 300, 1000, false}, // grows on the device
        {300, 100, 1000, false}, // shrinks on the device
        {100, 300, 350, true},   // both copies do not fit
        {300, 200, 450, true},
    };
    for (const Case &c : cases) {
        // The third case needs 100 + 300 = 400 bytes for both blocks against a limit of 350, the
        // fourth 300 + 200 = 500 against 450. In both the new block alone fits, so going through
        // the host can succeed.
        BoundedMemory m(c.limit);
        const auto old = patternArray(0, 1, int(c.oldSize));
        void *a = upload(m, old);
        ASSERT_EQ(deviceRealloc(m, &a, c.oldSize, c.newSize), EngineOk) << c.oldSize << " -> " << c.newSize;
        EXPECT_EQ(m.sizeOf(a), c.newSize);
        // Only the part common to both sizes is compared; after growing from 100 to 300 bytes the
        // test asks nothing of the last 200.
        const int64_t keep = std::min(c.oldSize, c.newSize);
        EXPECT_TRUE(std::equal(old.begin(), old.begin() + keep, static_cast<uint8_t *>(a)));
        EXPECT_EQ(m.blocks.size(), 1u);
        // The number of device-to-host copies is what tells the two routes apart, since both end
        // with the same content and size.
        EXPECT_EQ(std::count(m.copies.begin(), m.copies.end(), DeviceCopyDeviceToHost), c.throughHost ? 1 : 0);
    }
}

TEST(CudaRealloc, AResizeThatCannotBeMadeKeepsTheOldBlockOrSaysSo)
{
    {
        BoundedMemory m(250); // the new size never fits
        const auto old = patternArray(0, 1, 100);
        void *a = upload(m, old);
        EXPECT_EQ(deviceRealloc(m, &a, 100, 300), EngineOutOfMemory);
        // The pointer itself is not compared with its earlier value, so the old content may come
        // back in another block, as long as a points to 100 live bytes.
        ASSERT_EQ(m.sizeOf(a), 100);
        EXPECT_TRUE(std::equal(old.begin(), old.end(), static_cast<uint8_t *>(a)));
    }
    {
        // 100 + 120 bytes exceed the limit while 120 alone would fit, so the host copy is the only
        // way left, and hostFails closes it. The pointer must then stay the same, not just the
        // content.
        BoundedMemory m(150);
        m.hostFails = true; // no host copy to go through: nothing is touched
        void *a = upload(m, patternArray(0, 1, 100));
        void *before = a;
        EXPECT_EQ(deviceRealloc(m, &a, 100, 120), EngineOutOfMemory);
        EXPECT_EQ(a, before);
    }
    BoundedMemory m(1000);
    void *a = upload(m, patternArray(0, 1, 10));
    void *none = nullptr;
    // A null block and a size of zero on either side are refused as bad arguments and not reported
    // as lack of memory.
    EXPECT_EQ(deviceRealloc(m, &none, 10, 20), EngineInvalidArgument);
    EXPECT_EQ(deviceRealloc(m, &a, 10, 0), EngineInvalidArgument);
    EXPECT_EQ(deviceRealloc(m, &a, 0, 10), EngineInvalidArgument);
}

// The low 16 bits hold shininess times 255, cut to an integer (0.5 gives 127), and the high 16
// bits the threshold times 16 (2.5 gives 40). Each half stops at 65535, as 300 * 255 = 76500 would
// overflow it, and negative values and NaN give 0 without spilling into the other half.
TEST(CudaMaskParameters, PacksShininessLowAndTheGradientThresholdHigh)
{
    struct Case {
        float shininess, threshold;
        uint32_t word;
    } const cases[] = {
        {300.0f, 0.0f, 65535u},          {0.5f, 0.0f, 127u},
        {1.0f, -2.0f, 255u},             {0.0f, 2.5f, 40u << 16},
        {0.0f, 1e9f, 65535u << 16},      {-1.0f, 0.01f, 0u},
        {std::nanf(""), std::nanf(""), 0u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(maskParametersWord(c.shininess, c.threshold), c.word) << c.shininess << ", " << c.threshold;
}

// ---- a layer's tables ------------------------------------------------------------------------

// A CPU scene of one layer whose masks' tables and flags are built as the engine builds them.
struct LayerFixture {
    // The layer comes with one mask of its own, so only masks - 1 are added. The volume has to be
    // built before the scene that takes it.
    explicit LayerFixture(int masks) : volume(makeRandomVolume(33, 9, 10, 3)), scene(sceneCreate(nullptr))
    {
        sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr);
        if (masks > 1) {
            std::vector<int> ids(static_cast<size_t>(masks - 1));
            sceneAddMasks(scene.get(), 0, masks - 1, nullptr, ids.data());
        }
        layer = sceneLayer(scene.get(), 0);
        for (int s = 0; s < layer->maskCount; ++s) {
            const int id = layer->masks[s]->id;
            // Each slot gets its own value, 20 + s, and its own material in turn, so that the
            // tables differ between slots and a block that lands in the wrong slot fails the
            // comparison.
            sceneSetMaskOpacity(scene.get(), 0, id, 20 + s, 0.5f);
            sceneSetMaskMaterial(scene.get(), 0, id, MaterialAmbient + s % 3, 20 + s, 0.25f, 0.5f, 1.0f);
            ensure(s);
        }
        record.ordinal = 0;
    }
    // Has to run after a mask's settings change and before its upload, because the uploads and
    // blocksHoldMask read the tables kept in the host mask.
    void ensure(int slot) { maskEnsureTables(scene.get(), 0, slot); }
    // The scene's setters take ids while the device tables go by slot. A removal changes which
    // mask a slot holds, so the id is looked up anew each time.
    int id(int slot) const { return layer->masks[slot]->id; }

    // Members are destroyed in reverse order, so the scene goes before the volume that was put
    // into it. The layer pointer belongs to the scene and is not freed here.
    VolumePtr volume;
    ScenePtr scene;
    SceneLayer *layer = nullptr;
    LAYER_DATA_CUDA record{};
};

// Each mask takes two of these, one in level0Tables and one in levelTables, which is the basis for
// the memory limits below.
constexpr int64_t BlockBytes = int64_t(sizeof(CudaMaskTableBlock));

// Whether the device blocks of slot hold the host mask's tables.
::testing::AssertionResult blocksHoldMask(const LAYER_DATA_CUDA &r, int slot, const MaskLayer &mask)
{
    // Reads device pointers directly, which works only because BoundedMemory lives in host memory.
    // The level 0 block must match the plain sums and the other block the corrected ones.
    const CudaMaskTableBlock &b0 = r.device.level0Tables[slot], &b1 = r.device.levelTables[slot];
    for (int e = 0; e < TableEntries; ++e) {
        if (b0.opacity[e] != mask.opacitySum[e] || b1.opacity[e] != mask.opacitySumCorrected[e])
            return ::testing::AssertionFailure() << "opacity entry " << e;
        for (int i = 0; i < 3; ++i) {
            const float *level0[3] = {b0.ambient[e], b0.diffuse[e], b0.specular[e]};
            const float *level[3] = {b1.ambient[e], b1.diffuse[e], b1.specular[e]};
            // The host keeps four or more numbers per component and the blocks take those at 1 to
            // 3, hence the shift by one. Values are compared exactly, as an upload only copies
            // them.
            for (int c = 0; c < 3; ++c)
                if (level0[c][i] != mask.preintegrated[e][c][1 + i] ||
                    level[c][i] != mask.preintegratedCorrected[e][c][1 + i])
                    return ::testing::AssertionFailure() << "component " << c << " entry " << e;
        }
    }
    // The parameter word is checked in the level 0 block only.
    if (b0.parameters != maskParametersWord(mask.shininess, mask.gradientThreshold))
        return ::testing::AssertionFailure() << "parameters";
    return ::testing::AssertionSuccess();
}

TEST(CudaLayerTables, AWholeUploadHoldsEveryMaskAtEntryValuePlusOne)
{
    LayerFixture f(2);
    // Shininess 300 runs into the upper bound of its 16 bits, which the parameter check further
    // down expects as 65535.
    sceneSetMaskShininess(f.scene.get(), 0, f.id(1), 300.0f);
    f.ensure(1);
    BoundedMemory m(int64_t(1) << 30);
    ASSERT_EQ(layerUploadAllMasks(m, f.record, *f.layer), EngineOk);
    EXPECT_EQ(f.record.device.maskCount, 2);
    EXPECT_EQ(m.sizeOf(f.record.device.level0Tables), 2 * BlockBytes);
    for (int s = 0; s < 2; ++s)
        EXPECT_TRUE(blocksHoldMask(f.record, s, *f.layer->masks[s])) << "slot " << s;
    // Value 20 of mask 0 (stored 21) has opacity 0.5: the step into its entry, 22.
    const float *op = f.record.device.level0Tables[0].opacity;
    // The table is a running sum, so the opacity of a single entry is the difference of two
    // neighbours.
    EXPECT_FLOAT_EQ(op[22] - op[21], 0.5f);
    EXPECT_EQ(f.record.device.level0Tables[1].parameters & 0xffff, 65535u);
    // Whole uploads leave each octree's visibility to the next frame.
    EXPECT_EQ(f.layer->masks[0]->octreeVisibilityValid, 0);
    layerFreeDeviceTables(m, f.record);
    EXPECT_TRUE(m.blocks.empty());
}

TEST(CudaLayerTables, GrowthAndCompactionKeepEachMaskInItsSlot)
{
    LayerFixture f(1);
    BoundedMemory m(int64_t(1) << 30);
    ASSERT_EQ(layerUploadAllMasks(m, f.record, *f.layer), EngineOk);
    int ids[2];
    ASSERT_EQ(sceneAddMasks(f.scene.get(), 0, 2, nullptr, ids), EngineOk);
    for (int s = 1; s < 3; ++s) {
        sceneSetMaskOpacity(f.scene.get(), 0, f.id(s), 30 + s, 0.75f);
        f.ensure(s);
    }
    // At this point the record counts one mask and the layer three; the call has to add slots 1
    // and 2 without losing slot 0.
    ASSERT_EQ(layerUploadNewMasks(m, f.record, *f.layer), EngineOk);
    EXPECT_EQ(f.record.device.maskCount, 3);
    EXPECT_EQ(m.sizeOf(f.record.device.levelTables), 3 * BlockBytes);
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE(blocksHoldMask(f.record, s, *f.layer->masks[s])) << "slot " << s;

    // Removing the middle mask moves the last into slot 1 (map 0, 2).
    const MaskLayer *last = f.layer->masks[2];
    // The host layer is changed first and the device follows. The map passed to layerRemoveMasks
    // names old device slots, while the layer passed with it already has the new order.
    ASSERT_EQ(sceneRemoveMasks(f.scene.get(), 0, 1, &ids[0]), EngineOk);
    ASSERT_EQ(f.layer->masks[1], last);
    const int map[2] = {0, 2};
    ASSERT_EQ(layerRemoveMasks(m, f.record, *f.layer, map), EngineOk);
    EXPECT_EQ(f.record.device.maskCount, 2);
    EXPECT_EQ(m.sizeOf(f.record.device.level0Tables), 2 * BlockBytes);
    for (int s = 0; s < 2; ++s)
        EXPECT_TRUE(blocksHoldMask(f.record, s, *f.layer->masks[s])) << "slot " << s;
}

TEST(CudaLayerTables, AGrowthTheDeviceCannotHoldFallsBackToAWholeUploadAndThenToNone)
{
    LayerFixture f(2);
    // Room for the two masks' arrays and one more block: growing to three goes through the host.
    BoundedMemory m(5 * BlockBytes);
    // Two masks take four of the five blocks.
    ASSERT_EQ(layerUploadAllMasks(m, f.record, *f.layer), EngineOk);
    int id;
    ASSERT_EQ(sceneAddMasks(f.scene.get(), 0, 1, nullptr, &id), EngineOk);
    f.ensure(2);
    // The first array can grow through the host: with its 2 blocks released, 2 + 3 = 5 fit. The
    // second cannot, as 3 + 3 = 6 blocks exceed the limit, so the growth fails halfway.
    EXPECT_EQ(layerUploadNewMasks(m, f.record, *f.layer), EngineOutOfMemory);
    // As the engine does after a failed growth: lay the layer out afresh, which does not fit
    // either; then nothing is left on the device and no slot reads as uploaded.
    EXPECT_EQ(layerUploadAllMasks(m, f.record, *f.layer), EngineOutOfMemory);
    EXPECT_TRUE(m.blocks.empty());
    EXPECT_EQ(f.record.device.level0Tables, nullptr);
    EXPECT_EQ(f.record.device.levelTables, nullptr);
    EXPECT_EQ(f.record.tableBlocks, 0);
    EXPECT_FALSE(layerTablesComplete(f.record, *f.layer));
    // With no arrays on the device, the uploads of a single mask must report lack of memory and
    // not write through the null pointers.
    EXPECT_EQ(layerUploadMaskTables(m, f.record, *f.layer->masks[0], 0), EngineOutOfMemory);
    EXPECT_EQ(layerUploadMaskParams(m, f.record, *f.layer->masks[0], 0), EngineOutOfMemory);

    // With room again, growth through host memory keeps the uploaded masks.
    BoundedMemory roomy(7 * BlockBytes);
    LAYER_DATA_CUDA r{};
    // Lowering the count hides the third mask from the whole upload; its entry in masks stays and
    // is back once the count is restored.
    --f.layer->maskCount; // the device holds the first two masks, as before the third was added
    ASSERT_EQ(layerUploadAllMasks(roomy, r, *f.layer), EngineOk);
    ++f.layer->maskCount;
    // Four blocks are live. Growing one array beside its old copy needs 4 + 3 = 7 of the 6
    // allowed, but with the old copy released first it takes 2 + 3 = 5, and the second array then
    // ends at exactly 3 + 3 = 6.
    roomy.limit = 4 * BlockBytes + 2 * BlockBytes; // both copies of one array do not fit
    ASSERT_EQ(layerUploadNewMasks(roomy, r, *f.layer), EngineOk);
    EXPECT_GT(std::count(roomy.copies.begin(), roomy.copies.end(), DeviceCopyDeviceToHost), 0);
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE(blocksHoldMask(r, s, *f.layer->masks[s])) << "slot " << s;
    layerFreeDeviceTables(roomy, r);
}

TEST(CudaLayerTables, FlagSetsFollowTheHostMasks)
{
    LayerFixture f(3); // materials: slot 0 ambient, 1 diffuse, 2 specular
    BoundedMemory m(int64_t(1) << 30);
    ASSERT_EQ(layerUploadAllMasks(m, f.record, *f.layer), EngineOk);
    // A reference into the record, so the checks below see each later upload without fetching the
    // context again. Bit s of every set stands for slot s.
    const CudaLayerContext &d = f.record.device;
    EXPECT_EQ(d.ambientSet, 0b001u);
    EXPECT_EQ(d.litSet, 0b110u);
    EXPECT_EQ(d.hiddenSet, 0u);
    EXPECT_EQ(d.gradientSet, 0u);

    // Hiding, a gradient threshold and a new material reach the sets through the mask's upload.
    sceneSetMaskVisible(f.scene.get(), 0, f.id(2), 0);
    sceneSetMaskGradientThreshold(f.scene.get(), 0, f.id(1), 0.5f);
    // Mask 1 had a diffuse weight at value 21 only. Giving that value an ambient weight and
    // clearing the diffuse one moves the mask from litSet to ambientSet.
    sceneSetMaskMaterial(f.scene.get(), 0, f.id(1), MaterialAmbient, 21, 1, 1, 1);
    sceneSetMaskMaterial(f.scene.get(), 0, f.id(1), MaterialDiffuse, 21, 0, 0, 0);
    for (int s = 0; s < 3; ++s) {
        f.ensure(s);
        ASSERT_EQ(layerUploadMaskTables(m, f.record, *f.layer->masks[s], s), EngineOk);
        ASSERT_EQ(layerUploadMaskParams(m, f.record, *f.layer->masks[s], s), EngineOk);
    }
    EXPECT_EQ(d.hiddenSet, 0b100u);
    EXPECT_EQ(d.gradientSet, 0b010u);
    EXPECT_EQ(d.ambientSet, 0b011u);
    EXPECT_EQ(d.litSet, 0b100u);

    // Adding a mask clears nothing; removing slot 1 moves slot 2's flags into it.
    int ids[1];
    ASSERT_EQ(sceneAddMasks(f.scene.get(), 0, 1, nullptr, ids), EngineOk);
    ASSERT_EQ(layerUploadNewMasks(m, f.record, *f.layer), EngineOk);
    // Written with four bits as there are now four slots; the hidden mask is still in slot 2.
    EXPECT_EQ(d.hiddenSet, 0b0100u);
    const int removed = f.id(1);
    ASSERT_EQ(sceneRemoveMasks(f.scene.get(), 0, 1, &removed), EngineOk);
    // The last mask fills the gap: new slot 1 takes old slot 3, the mask just added, and slot 2
    // stays where it is. So the hidden bit remains at 2, while the gradient and ambient bits of
    // the removed mask must go from bit 1.
    const int map[3] = {0, 3, 2};
    ASSERT_EQ(f.layer->masks[1]->id, ids[0]);
    ASSERT_EQ(layerRemoveMasks(m, f.record, *f.layer, map), EngineOk);
    EXPECT_EQ(d.hiddenSet, 0b100u);
    EXPECT_EQ(d.gradientSet, 0u);
    EXPECT_EQ(d.ambientSet, 0b001u);
    EXPECT_EQ(d.litSet, 0b100u);
}

TEST(CudaLayerTables, BitMapsTakeRoomForEveryMaskOnceOneHasOne)
{
    LayerFixture f(3);
    BoundedMemory m(int64_t(1) << 30);
    ASSERT_EQ(layerUploadAllMasks(m, f.record, *f.layer), EngineOk);
    EXPECT_EQ(f.record.device.bitmaps, nullptr);
    EXPECT_EQ(f.record.device.bitmapSet, 0u);

    // Mask 1 gets bits: the array holds a bit map for each of the three masks.
    const int64_t words = f.volume->maskWordCount;
    std::vector<uint32_t> bits(static_cast<size_t>(words));
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = uint32_t(i * 2654435761u);
    ASSERT_EQ(sceneSetMaskBits(f.scene.get(), 0, f.id(1), bits.data()), EngineOk);
    ASSERT_EQ(layerUploadMaskBitmap(m, f.record, *f.layer, 1), EngineOk);
    EXPECT_EQ(f.record.device.bitmapSet, 0b010u);
    EXPECT_EQ(f.record.device.bitmapWords, words);
    // Room for three maps of 4-byte words though only one mask has bits. This keeps the place of a
    // map at slot * words, which the next check uses for slot 1; bitmapSet tells which maps count.
    EXPECT_EQ(m.sizeOf(f.record.device.bitmaps), 3 * words * 4);
    EXPECT_TRUE(std::equal(f.layer->masks[1]->bitmap, f.layer->masks[1]->bitmap + words,
                           f.record.device.bitmaps + words));

    // Removing mask 1 leaves no mask with bits: the array goes.
    const int removed = f.id(1);
    // The only mask with bits goes, so the compaction has nothing to keep and must release the
    // array and clear the set together.
    ASSERT_EQ(sceneRemoveMasks(f.scene.get(), 0, 1, &removed), EngineOk);
    const int map[2] = {0, 2};
    ASSERT_EQ(layerRemoveMasks(m, f.record, *f.layer, map), EngineOk);
    EXPECT_EQ(f.record.device.bitmaps, nullptr);
    EXPECT_EQ(f.record.device.bitmapSet, 0u);
}

TEST(CudaLayerTables, OctreeVisibilityGoesIntoTheMasksSlotOfTheArea)
{
    LayerFixture f(2);
    BoundedMemory m(int64_t(1) << 30);
    ASSERT_EQ(layerUploadAllMasks(m, f.record, *f.layer), EngineOk);
    const MinMaxOctree *o = f.layer->masks[1]->octree;
    ASSERT_NE(o, nullptr);
    // One entry more than the 65536 values a 16-bit voxel can take, as a running count needs.
    std::vector<uint32_t> prefix(65537);
    octreeCountVisible(f.layer->masks[1]->opacity, 0.001, prefix.data());
    ASSERT_EQ(layerUploadOctreeVisibility(m, f.record, *f.layer, 1, prefix.data()), EngineOk);
    // The area is one header shared by the masks, followed by two bytes per node for each slot.
    const int64_t header = octreeDeviceHeaderSize(o), perMask = 2 * octreeDeviceNodeCount(o);
    EXPECT_EQ(f.record.device.octreeNodeCount, octreeDeviceNodeCount(o));
    EXPECT_EQ(m.sizeOf(f.record.device.octreeArea), header + 2 * perMask);
    uint8_t *image = octreeBuildDeviceImage(o);
    octreeFillDeviceVisibility(image, o, prefix.data());
    EXPECT_EQ(std::memcmp(f.record.device.octreeArea, image, size_t(header)), 0);
    // The image built on the host has room for one mask, so its visibility starts right after the
    // header, while slot 1 of the area starts one mask further on.
    EXPECT_EQ(std::memcmp(f.record.device.octreeArea + header + perMask, image + header, size_t(perMask)), 0);
    std::free(image);
}

// ---- leaf refill -----------------------------------------------------------------------------

TEST(CudaOctreeFill, TheRefillBodyEqualsTheCpuFillLeafByLeaf)
{
    // 37 x 10 x 9: the far leaves of every axis are partial.
    std::vector<uint16_t> values(size_t(37) * 10 * 9);
    // Values run from 1 to 500, so no voxel that is present has the value 0 and the zero expected
    // in the first leaf can only come from removal.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(1 + (i * 37) % 500);
    VolumePtr v = makeVolume(37, 10, 9, values, 0, 4095);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    SceneLayer *l = sceneLayer(scene.get(), 0);
    // Some removed voxels, one of them alone in the border of its neighbours.
    std::vector<uint32_t> bits(static_cast<size_t>(v->maskWordCount), 0);
    const int removed[][3] = {{5, 5, 5}, {36, 9, 8}, {0, 0, 0}, {12, 3, 4}};
    for (const auto &r : removed) {
        // Rows are padded to whole words, so a row is maskRowWords * 32 bits long and not 37. With
        // two words per row, voxel (5, 5, 5) is bit 5 + 64 * 55 = 3525, which is bit 5 of word
        // 110.
        const int64_t bit = r[0] + v->maskRowWords * 32 * (r[1] + int64_t(10) * r[2]);
        bits[size_t(bit >> 5)] |= 1u << (bit & 31);
    }
    ASSERT_EQ(sceneSetMaskBits(scene.get(), 0, l->masks[0]->id, bits.data()), EngineOk);
    MinMaxOctree *o = l->masks[0]->octree;
    // With a border of one, a leaf's range also takes in voxels next to it, so a removed voxel can
    // change leaves it does not lie in. The refill is given the same border through its arguments.
    ASSERT_EQ(o->border, 1);
    const int32_t *g = o->gridSizes[0];
    ASSERT_EQ(sceneFillMaskOctreeRegion(scene.get(), 0, 0, nullptr), EngineOk);
    // A copy of the finest level, two numbers per leaf, as the reference for the refill.
    const std::vector<uint16_t> cpu(o->levelNodes[0], o->levelNodes[0] + 2 * int64_t(g[0]) * g[1] * g[2]);

    std::vector<uint16_t> stored(values.size());
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 37; ++x)
                stored[size_t((z * 10 + y) * 37 + x)] = storedAt(v.get(), x, y, z);
    const HostVolumeSampler sampler{stored.data(), 37, 10, 9, VolumeTextureElement};
    // Filled with a marker so that a leaf the refill never writes differs from the CPU result.
    std::vector<uint16_t> nodes(cpu.size(), 0x5a5a);
    FillOctreeArgs a{37, 10, 9, g[0], g[1], g[2], 0, 0, 0, g[0] - 1, g[1] - 1, g[2] - 1, bits.data(), nodes.data(),
                     o->border};
    // The body is called once per x and y and goes through the leaves of that column itself, so
    // the third index is not used.
    emulateGrid(fillOctreeLaunchPlan(a), [&](int x, int y, int) { fillOctreeLeafColumn(a, sampler, x, y); });
    EXPECT_EQ(nodes, cpu);
    EXPECT_EQ(nodes[0], 0) << "a leaf holding a removed voxel";

    // A box of leaves changes only those leaves.
    std::vector<uint16_t> boxed(cpu.size(), 7);
    FillOctreeArgs b = a;
    b.nodes = boxed.data();
    // Both ends of the box are inclusive, and it starts away from 0 so that a body counting from
    // the grid's origin instead of the box's would write the wrong leaves.
    b.x0 = 2, b.y0 = 1, b.z0 = 1, b.x1 = 9, b.y1 = 2, b.z1 = 2;
    emulateGrid(fillOctreeLaunchPlan(b), [&](int x, int y, int) { fillOctreeLeafColumn(b, sampler, x, y); });
    for (int z = 0; z < g[2]; ++z)
        for (int y = 0; y < g[1]; ++y)
            for (int x = 0; x < g[0]; ++x) {
                // Looks at the first of each leaf's two numbers; leaves outside the box must keep
                // the 7 they were filled with.
                const size_t i = size_t(2 * (x + g[0] * (y + g[1] * z)));
                const bool inside = x >= 2 && x <= 9 && y >= 1 && y <= 2 && z >= 1 && z <= 2;
                ASSERT_EQ(boxed[i], inside ? cpu[i] : 7) << x << "," << y << "," << z;
            }
}

// ---- bit-map box update ----------------------------------------------------------------------

TEST(CudaBitmapBox, EveryOperationAtEveryWordAlignmentEqualsTheBitRangeOperation)
{
    VolumePtr v = makeRandomVolume(100, 3, 2, 1);
    const int rowWords = int(v->maskRowWords);
    std::mt19937 random(3);
    std::vector<uint32_t> base(size_t(rowWords) * 3 * 2);
    for (auto &w : base)
        w = random();
    for (int op = MaskCopy; op <= MaskIntersect; ++op)
        for (int x0 = -3; x0 < 35; ++x0)
            for (int width : {1, 5, 31, 32, 33, 70}) {
                const VoxelBox box{x0, 1, 0, x0 + width - 1, 2, 1};
                const int64_t voxels = int64_t(width) * 2 * 2;
                // The box's own bits are packed without padding between rows: a width of 33 gives
                // 33 * 2 * 2 = 132 bits, hence 5 words.
                std::vector<uint32_t> boxBits(static_cast<size_t>((voxels - 1) / 32 + 1));
                for (auto &w : boxBits)
                    w = random();
                BitmapBoxArgs a;
                // Happens only for width 1 with a negative start. No arguments are usable then, so
                // the launch is skipped.
                if (box.x1 < 0) {
                    EXPECT_FALSE(bitmapBoxArgs(v.get(), box, boxBits.data(), op, &a)) << "left of the volume";
                    continue;
                }
                ASSERT_TRUE(bitmapBoxArgs(v.get(), box, boxBits.data(), op, &a));
                std::vector<uint32_t> grid = base;
                // The target map is set by the caller; bitmapBoxArgs is given only the volume, the
                // box and its bits.
                a.bitmap = grid.data();
                const LaunchPlan plan = bitmapBoxLaunchPlan(a);
                ASSERT_LE(plan.block.x * plan.block.y * plan.block.z, 256);
                emulateGrid(plan, [&](int x, int y, int z) { updateBitmapBoxWord(a, x, y, z); });
                std::vector<uint32_t> want = base;
                const int cx0 = std::max(x0, 0), cx1 = std::min(box.x1, 99);
                for (int z = 0; z <= 1; ++z)
                    for (int y = 1; y <= 2; ++y) {
                        const int64_t row = (int64_t(y) + 3 * z) * rowWords * 32;
                        // Source rows are width bits apart and the part cut off at the left is
                        // skipped. For x0 = -3 and width 5, the row z = 1, y = 2 starts at bit 3 *
                        // 5 + 3 = 18 and supplies 2 bits.
                        const int64_t src = ((z * 2) + (y - 1)) * int64_t(width) + (cx0 - x0);
                        bitRangeOperate(want.data(), row + cx0, boxBits.data(), src, cx1 - cx0 + 1, op);
                    }
                // The whole map is compared, so a change to any bit outside the box, even in a
                // word the box shares, fails the test.
                ASSERT_EQ(grid, want) << "op " << op << " x0 " << x0 << " width " << width;
            }
}

TEST(CudaBitmapBox, ABoxWhollyOutsideChangesNothing)
{
    VolumePtr v = makeRandomVolume(40, 4, 3, 1);
    const uint32_t ones[8] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    // Each box misses the volume along one axis and overlaps it along the other two, so every axis
    // has to be tested by itself.
    const VoxelBox outside[] = {{-10, 0, 0, -1, 1, 1}, {40, 0, 0, 50, 1, 1}, {0, 4, 0, 3, 5, 1},
                                {0, 0, 3, 3, 1, 4},    {0, -3, 0, 3, -1, 1}};
    for (const VoxelBox &box : outside) {
        BitmapBoxArgs a;
        EXPECT_FALSE(bitmapBoxArgs(v.get(), box, ones, MaskUnion, &a)) << box.x0 << "," << box.y0 << "," << box.z0;
    }
    // Rows beyond the volume inside a box that reaches into it are skipped.
    std::vector<uint32_t> map(size_t(v->maskRowWords) * 4 * 3, 0);
    BitmapBoxArgs a;
    // Of rows 2 to 5 and slices 2 to 4, only rows 2 and 3 of slice 2 exist. Their first four
    // voxels are set, which gives 0xf in the row's first word.
    const VoxelBox partly{0, 2, 2, 3, 5, 4};
    ASSERT_TRUE(bitmapBoxArgs(v.get(), partly, ones, MaskUnion, &a));
    a.bitmap = map.data();
    emulateGrid(bitmapBoxLaunchPlan(a), [&](int x, int y, int z) { updateBitmapBoxWord(a, x, y, z); });
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(map[size_t((y + 4 * z) * v->maskRowWords)], (y >= 2 && z == 2) ? 0xfu : 0u) << y << "," << z;
}

// ---- nearest visible voxel -------------------------------------------------------------------

struct NearestFixture {
    NearestFixture()
    {
        // Every voxel has the value 5 except six with the value 100, the one value given opacity
        // below, so the visible voxels are exactly those listed.
        std::vector<uint16_t> values(size_t(21) * 14 * 11, 5);
        const int visible[][3] = {{3, 3, 3}, {17, 2, 9}, {10, 12, 1}, {20, 13, 10}, {8, 8, 5}, {9, 8, 5}};
        for (const auto &p : visible)
            values[size_t((p[2] * 14 + p[1]) * 21 + p[0])] = 100;
        v = makeVolume(21, 14, 11, values, 0, 4095);
        scene.reset(sceneCreate(nullptr));
        sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr);
        sceneSetMaskOpacity(scene.get(), 0, 0, 100, 1.0f);
        l = sceneLayer(scene.get(), 0);
        // The scan reads the mask's opacity table directly, so the table must be current before it
        // runs.
        maskEnsureTables(scene.get(), 0, 0);
        for (int z = 0; z < 11; ++z)
            for (int y = 0; y < 14; ++y)
                for (int x = 0; x < 21; ++x)
                    stored.push_back(storedAt(v.get(), x, y, z));
    }
    // The scan over every leaf as one point's candidates.
    void scan(const std::vector<float> &points, std::vector<int> &nearest, std::vector<float> &distances)
    {
        // No leaf is ruled out beforehand: each point is paired with all of them at a distance of
        // 0. The scan then has to find the nearest voxel without help from a choice of candidates.
        const MinMaxOctree *o = l->masks[0]->octree;
        const int32_t *g = o->gridSizes[0];
        std::vector<OctreeLeafDistanceInfo> all;
        for (int i = 0; i < g[0] * g[1] * g[2]; ++i)
            all.push_back(OctreeLeafDistanceInfo{i, 0});
        const int count = int(points.size() / 3);
        // All points share one candidate list, so every entry points to the same array, which must
        // stay alive until the gather has run.
        std::vector<const OctreeLeafDistanceInfo *> lists(static_cast<size_t>(count), all.data());
        std::vector<int> counts(static_cast<size_t>(count), int(all.size()));
        const int64_t pairs = int64_t(count) * int64_t(all.size());
        std::vector<OctreeLeafDistanceInfo> entries(static_cast<size_t>(pairs));
        std::vector<LeafDistanceInfo> records(static_cast<size_t>(pairs));
        nearestVoxelGather(count, lists.data(), counts.data(), entries.data(), records.data());
        const HostVolumeSampler sampler{stored.data(), 21, 14, 11, VolumeTextureElement};
        const NearestVoxelArgs a{21, 14, 11, g[0], g[1], entries.data(), records.data(), int(pairs), points.data(),
                                 l->masks[0]->opacity, 0.001f};
        // Rounds up to whole blocks of 256, so 300 pairs take two blocks and the index can run to
        // 511. The pair count in the arguments is what tells the body where the real pairs end.
        const LaunchPlan plan{{int((pairs - 1) / 256 + 1), 1, 1}, {256, 1, 1}};
        emulateGrid(plan, [&](int i, int, int) { nearestVisibleVoxelPair(a, sampler, i); });
        nearestVoxelReduce(records.data(), pairs, count, nearest.data(), distances.data());
    }
    VolumePtr v;
    ScenePtr scene;
    SceneLayer *l = nullptr;
    std::vector<uint16_t> stored;
};

TEST(CudaNearestVoxel, TheScanEqualsTheCpuSearchAndBruteForce)
{
    NearestFixture f;
    std::vector<float> points;
    std::mt19937 random(11);
    for (int i = 0; i < 60; ++i)
        for (float extent : {21.0f, 14.0f, 11.0f})
            points.push_back(float(random() % 1000) / 1000.0f * (extent + 6) - 3);
    const int count = int(points.size() / 3);
    std::vector<float> cpu(static_cast<size_t>(count));
    ASSERT_EQ(sceneFindNearestVisibleVoxels(f.scene.get(), count, points.data(), nullptr, cpu.data()), EngineOk);
    std::vector<int> nearest(static_cast<size_t>(3 * count), -7);
    std::vector<float> distances(static_cast<size_t>(count));
    f.scan(points, nearest, distances);
    for (int i = 0; i < count; ++i) {
        const float *p = &points[size_t(3 * i)];
        double best = -1;
        for (int z = 0; z < 11; ++z)
            for (int y = 0; y < 14; ++y)
                for (int x = 0; x < 21; ++x) {
                    // Voxels are stored as value plus one, so the visible value 100 appears as
                    // 101.
                    if (f.stored[size_t((z * 14 + y) * 21 + x)] != 101)
                        continue;
                    // Distances go to voxel centres, hence the 0.5. The search compares squares
                    // and takes the root only for the final check.
                    const double d = std::pow(x + 0.5 - p[0], 2) + std::pow(y + 0.5 - p[1], 2) + std::pow(z + 0.5 - p[2], 2);
                    if (best < 0 || d < best)
                        best = d;
                }
        EXPECT_NEAR(distances[size_t(i)], std::sqrt(best), 1e-4) << "point " << i;
        EXPECT_NEAR(distances[size_t(i)], cpu[size_t(i)], 1e-4) << "point " << i;
        const int *n = &nearest[size_t(3 * i)];
        // Checks the returned voxel by its distance and not by its index, because two voxels may
        // be equally near.
        const double d = std::pow(n[0] + 0.5 - p[0], 2) + std::pow(n[1] + 0.5 - p[1], 2) + std::pow(n[2] + 0.5 - p[2], 2);
        EXPECT_NEAR(std::sqrt(d), distances[size_t(i)], 1e-4) << "the voxel is the one at that distance";
    }
}

TEST(CudaNearestVoxel, TiesGoToTheFirstInZYXOrderAndAPointWithNoneKeepsItsOutput)
{
    NearestFixture f;
    // (8, 8, 5) and (9, 8, 5) share a leaf and lie equally far from x = 9.
    std::vector<float> points{9.0f, 8.5f, 5.5f};
    std::vector<int> nearest(3, -7);
    std::vector<float> distances(1);
    // The centres are at x = 8.5 and 9.5, both 0.5 away, and y and z match exactly, so only the
    // order of the scan can decide.
    f.scan(points, nearest, distances);
    EXPECT_EQ(nearest, (std::vector<int>{8, 8, 5}));
    EXPECT_FLOAT_EQ(distances[0], 0.5f);

    // Nothing visible: -1 and the voxel output untouched.
    sceneSetMaskOpacity(f.scene.get(), 0, 0, 100, 0.0f);
    maskEnsureTables(f.scene.get(), 0, 0);
    // The first scan wrote a voxel here, so the marker is put back to show that this scan leaves
    // the output alone.
    nearest.assign(3, -7);
    f.scan(points, nearest, distances);
    EXPECT_EQ(distances[0], -1.0f);
    EXPECT_EQ(nearest, (std::vector<int>{-7, -7, -7}));
}

} // namespace
