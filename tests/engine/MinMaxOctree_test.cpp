/*
 * Compares the min/max octree of a mask, and the node tree derived from it, with slow scans of the
 * voxels. The octree keeps the smallest and largest stored value of each node; the opacities turn
 * such a range into a class, empty, full or mixed, which the node tree packs into its words. Tests
 * change opacities or remove voxels, call sceneUpdateMaskOctree, and then read the nodes and words
 * directly. The same data is checked through box edits, the nearest voxel search, the device image
 * and walks split over worker threads. Stored value 0 stands for a removed voxel and must never
 * count as visible.
 */
#include "EngineTestSupport.h"

#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

struct OctreeScene {
    VolumePtr volume;
    ScenePtr scene;
    WorkerPoolPtr pool;
    // The pool is made in the initialiser list because the body already uses it to build the
    // volume. With one thread makeStartedPool gives null, and the scene then works on the calling
    // thread.
    OctreeScene(int nx, int ny, int nz, unsigned seed, int threads = 4)
        : pool(makeStartedPool(threads))
    {
        volume = makeRandomVolume(nx, ny, nz, seed, 200, pool.get());
        scene.reset(sceneCreate(nullptr));
        sceneSetWorkerPool(scene.get(), pool.get());
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
    }
    MaskLayer *mask(int slot = 0) { return scene->layers[0].masks[slot]; }
};

uint16_t stored(const Volume *v, int x, int y, int z) { return storedAt(v, x, y, z); }

// A set bit means the voxel was taken out of the mask; without a bit map nothing has been removed.
bool removed(const MaskLayer *m, const Volume *v, int x, int y, int z)
{
    if (!m->bitmap)
        return false;
    // Each row of x starts on a fresh 32-bit word, so rows are padded. With two words per row,
    // voxel (3, 1, 0) is bit 64 + 3 = 67, which is bit 3 of word 2.
    const int64_t bit = v->maskRowWords * 32 * (y + int64_t(v->countY) * z) + x;
    return (m->bitmap[bit >> 5] >> (bit & 31)) & 1u;
}

// Brute force: the class of a node of level k from its voxels with the border.
int bruteClass(const Volume *v, const MaskLayer *m, const std::vector<bool> &visible, int level, int x,
               int y, int z, int border)
{
    // Level 0 nodes are 4 voxels wide and the width doubles per level.
    const int side = 4 << level;
    int seen = 0, shown = 0;
    unsigned lo = 0xffff, hi = 0;
    const int p[3] = {x, y, z};
    int a0[3], a1[3];
    const int n[3] = {v->countX, v->countY, v->countZ};
    for (int a = 0; a < 3; ++a) {
        // The border widens the node on both sides before it is clipped to the volume. At level 1,
        // node 1 with border 1 covers voxels 7 to 16, so neighbouring nodes share voxels.
        a0[a] = std::max(0, p[a] * side - border);
        a1[a] = std::min(n[a] - 1, (p[a] + 1) * side - 1 + border);
    }
    for (int zz = a0[2]; zz <= a1[2]; ++zz)
        for (int yy = a0[1]; yy <= a1[1]; ++yy)
            for (int xx = a0[0]; xx <= a1[0]; ++xx) {
                // A removed voxel counts as stored 0, which pulls the minimum down to 0 and keeps
                // a partly removed node from being full.
                const unsigned s = removed(m, v, xx, yy, zz) ? 0 : stored(v, xx, yy, zz);
                lo = std::min(lo, s);
                hi = std::max(hi, s);
                seen += 1;
            }
    (void)seen;
    if (lo > hi)
        return 0;
    // Every value between the extremes is counted, present or not, because an octree node knows
    // only its minimum and maximum. With voxels of 10 and 12 visible but 11 transparent, 2 of 3
    // values show and the node is mixed.
    for (unsigned s = lo; s <= hi; ++s)
        shown += visible[s] ? 1 : 0;
    if (shown == 0)
        return 0;
    // The classes are 0 for nothing visible, 1 for the whole range visible and 2 for a mixture.
    return shown == int(hi - lo + 1) ? 1 : 2;
}

void setRandomOpacity(OctreeScene &s, std::mt19937 &random, int slot = 0)
{
    // The opacity setter takes an id, so the slot is translated first.
    const int id = s.mask(slot)->id;
    // About one value in three becomes visible, which breaks up the ranges and makes mixed nodes
    // likely.
    for (int v = 0; v <= 200; ++v)
        sceneSetMaskOpacity(s.scene.get(), 0, id, v, random() % 3 == 0 ? 0.5f : 0.0f);
}

std::vector<bool> visibleValues(const MaskLayer *m)
{
    std::vector<bool> visible(65536);
    // Starts at 1, so stored 0 stays false whatever its opacity. The threshold 0.001 is the one
    // the tests also pass to octreeCountVisible.
    for (int s = 1; s < 65536; ++s)
        visible[size_t(s)] = m->opacity[s + 1] > 0.001f;
    return visible;
}

// Checks every word of the node tree against brute force.
void checkTree(const Volume *v, const MaskLayer *m, const MinMaxOctree *o, const uint64_t *tree,
               const std::vector<bool> &visible, int level, int x, int y, int z, int64_t word)
{
    // The top 16 bits of a word describe its eight children, two bits each; the low 48 bits say
    // where their words are.
    const uint16_t cls = uint16_t(tree[word] >> 48);
    for (int c = 0; c < 8; ++c) {
        // Bit 0 of the child number steps in x, bit 1 in y and bit 2 in z, so child 5 is (1, 0, 1)
        // within its parent.
        const int cx = 2 * x + (c & 1), cy = 2 * y + ((c >> 1) & 1), cz = 2 * z + ((c >> 2) & 1);
        const int32_t *g = o->gridSizes[level - 1];
        const bool inside = cx < g[0] && cy < g[1] && cz < g[2];
        // Children beyond the grid have no voxels and must be marked empty, so that a walk never
        // enters them.
        const int brute = inside ? bruteClass(v, m, visible, level - 1, cx, cy, cz, o->border) : 0;
        ASSERT_EQ((cls >> c) & 1u, brute == 0 ? 1u : 0u) << "level " << level << " child " << c;
        // The high bit changes meaning with the level. Above level 1 it marks a full child, so a
        // mixed child has both bits clear. At level 1 the children are leaves, and it is simply
        // the opposite of the empty bit, with full and mixed alike.
        const bool high = level == 1 ? brute != 0 : brute == 1;
        ASSERT_EQ((cls >> (8 + c)) & 1u, high ? 1u : 0u) << "level " << level << " child " << c;
        if (inside && level >= 2) {
            // The offset is in bytes and relative to the word itself, hence the division by 8. It
            // leads to a block of eight words, one per child. Leaves have no words, so the descent
            // ends at level 1.
            const int64_t block = word + int64_t(tree[word] & 0xffffffffffffull) / 8;
            checkTree(v, m, o, tree, visible, level - 1, cx, cy, cz, block + c);
        }
    }
}

} // namespace

TEST(MinMaxOctree, LevelsFollowTheLargestAxis)
{
    // The top node must cover the largest axis, and level k is 4 << k wide. For 512 that is 4 <<
    // 7, so 8 levels; 8 fits in two, but 9 needs the 16 of a third.
    EXPECT_EQ(octreeLevelCount(512, 512, 300), 8);
    EXPECT_EQ(octreeLevelCount(8, 3, 2), 2);
    EXPECT_EQ(octreeLevelCount(9, 3, 2), 3);
    EXPECT_EQ(octreeLevelCount(4, 4, 4), 1);
}

TEST(MinMaxOctree, SmallVolumesHaveNoNodeTreeAndStillWork)
{
    OctreeScene s(8, 6, 5, 3);
    ASSERT_NE(s.mask()->octree, nullptr);
    EXPECT_EQ(s.mask()->octree->levels, 2);
    // With only two levels no node tree is built, and the calls below must cope with the null
    // pointer.
    EXPECT_EQ(s.mask()->nodeTree, nullptr);
    int ids[2];
    EXPECT_EQ(sceneAddMasks(s.scene.get(), 0, 2, nullptr, ids), EngineOk);
    EXPECT_EQ(sceneSetOption(s.scene.get(), OptionCudaNodeTrees), EngineOk);
    EXPECT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, nullptr), EngineOk);
    EXPECT_EQ(sceneSetOption(s.scene.get(), OptionNoOctrees), EngineOk);
    // Setting the option drops the octrees of masks that already exist, and clearing it builds
    // them again, also for the masks added later; slot 2 is the last of them.
    EXPECT_EQ(s.mask()->octree, nullptr);
    EXPECT_EQ(sceneClearOption(s.scene.get(), OptionNoOctrees), EngineOk);
    EXPECT_NE(s.mask(2)->octree, nullptr);
}

TEST(MinMaxOctree, NodeClassesEqualABruteForceScan)
{
    std::mt19937 random(21);
    for (int trial = 0; trial < 3; ++trial) {
        // The largest axis is at least 20, which needs a 32 wide top node and so four levels,
        // enough for a node tree.
        const int nx = 20 + int(random() % 30), ny = 20 + int(random() % 20), nz = 10 + int(random() % 25);
        OctreeScene s(nx, ny, nz, unsigned(trial) + 1);
        setRandomOpacity(s, random);
        // Remove a random slab so the bit map takes part.
        std::vector<uint32_t> bits(size_t(s.volume->maskWordCount), 0);
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx / 3; ++x) {
                    // The same padded row layout as removed() reads.
                    const int64_t b = s.volume->maskRowWords * 32 * (y + int64_t(ny) * z) + x;
                    bits[size_t(b >> 5)] |= 1u << (b & 31);
                }
        ASSERT_EQ(sceneSubtractMaskBits(s.scene.get(), s.volume.get(), 0, bits.data(), nullptr, 0), EngineOk);
        ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, nullptr), EngineOk);
        const MaskLayer *m = s.mask();
        ASSERT_NE(m->nodeTree, nullptr);
        // The root is word 0 at the top level, and the descent from it reaches the whole grid.
        checkTree(s.volume.get(), m, m->octree, m->nodeTree, visibleValues(m), m->octree->levels - 1, 0, 0, 0, 0);
        const uint16_t root = uint16_t(m->nodeTree[0] >> 48);
        (void)root;
        // The root's children start 8 bytes on, in the very next word.
        EXPECT_EQ(m->nodeTree[0] & 0xffffffffffffull, 8u);
    }
}

TEST(MinMaxOctree, BoxEditsRefillLikeAFullFill)
{
    std::mt19937 random(5);
    OctreeScene s(41, 33, 29, 9);
    setRandomOpacity(s, random);
    ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, nullptr), EngineOk);
    for (int edit = 0; edit < 4; ++edit) {
        // The box ends are inclusive, and the ranges keep it inside 41 x 33 x 29: x1 reaches 29 +
        // 9 = 38 at most, y1 28 and z1 26.
        const VoxelBox box{int(random() % 30), int(random() % 20), int(random() % 20), 0, 0, 0};
        VoxelBox b = box;
        b.x1 = b.x0 + int(random() % 10);
        b.y1 = b.y0 + int(random() % 10);
        b.z1 = b.z0 + int(random() % 8);
        const int64_t n = int64_t(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1) * (b.z1 - b.z0 + 1);
        // Box bits are packed without row padding, unlike the whole-volume bit map: 32 voxels need
        // one word and 33 need two.
        std::vector<uint32_t> boxBits(size_t((n - 1) / 32 + 1));
        for (auto &w : boxBits)
            w = random();
        ASSERT_EQ(sceneSubtractMaskBoxBits(s.scene.get(), 0, 0, boxBits.data(), &b, nullptr), EngineOk);
        MaskLayer *m = s.mask();
        EXPECT_EQ(m->octreeVisibilityValid, 0);
        ASSERT_EQ(m->changedBoxPresent, 1);
        // Only the box recorded by the edit is brought up to date; a node missed here would keep
        // its old range.
        ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, &m->changedBox), EngineOk);
        // Copied before the full refill overwrites the arrays. Each node has two entries, its
        // minimum and maximum, hence twice the node count.
        const std::vector<uint16_t> incremental(m->octree->nodes, m->octree->nodes + 2 * m->octree->nodeCount);
        const std::vector<uint64_t> tree(m->nodeTree, m->nodeTree + octreeNodeTreeWordCount(m->octree));
        ASSERT_EQ(sceneFillMaskOctreeRegion(s.scene.get(), 0, 0, nullptr), EngineOk);
        ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, nullptr), EngineOk);
        EXPECT_EQ(incremental, std::vector<uint16_t>(m->octree->nodes, m->octree->nodes + 2 * m->octree->nodeCount));
        EXPECT_EQ(tree, std::vector<uint64_t>(m->nodeTree, m->nodeTree + tree.size()));
    }
}

TEST(MinMaxOctree, FullyRemovedLeafIsEmpty)
{
    OctreeScene s(24, 24, 24, 4);
    const VoxelBox b{0, 0, 0, 8, 8, 8}; // leaf (1, 1, 1) with its border: voxels 3..8
    // The ends are inclusive, so the box has 9 x 9 x 9 = 729 voxels and needs 23 words.
    std::vector<uint32_t> ones((9 * 9 * 9 - 1) / 32 + 1, 0xffffffffu);
    ASSERT_EQ(sceneSubtractMaskBoxBits(s.scene.get(), 0, 0, ones.data(), &b, nullptr), EngineOk);
    const MinMaxOctree *o = s.mask()->octree;
    // Nodes lie with x running fastest. A side of 24 gives 6 leaves per axis, so leaf (1, 1, 1) is
    // 1 + 6 * (1 + 6 * 1) = 43.
    const int64_t leaf = 1 + o->gridSizes[0][0] * (1 + int64_t(o->gridSizes[0][1]) * 1);
    EXPECT_EQ(o->levelNodes[0][2 * leaf], 0);
    EXPECT_EQ(o->levelNodes[0][2 * leaf + 1], 0);
    for (int v = 0; v <= 200; ++v)
        sceneSetMaskOpacity(s.scene.get(), 0, 0, v, 1.0f);
    s.mask()->opacity[1] = 1.0f; // stored 0 itself: still never visible
    ASSERT_EQ(maskEnsureTables(s.scene.get(), 0, 0), EngineOk);
    uint32_t prefix[65537];
    octreeCountVisible(s.mask()->opacity, 0.001, prefix);
    EXPECT_EQ(octreeClassify(prefix, 0, 0), 0);
    // A node spanning every stored value is full, not empty (counts wider than 16 bits).
    std::vector<float> all(65538, 1.0f);
    std::vector<uint32_t> wide(65537);
    octreeCountVisible(all.data(), 0.001, wide.data());
    EXPECT_EQ(octreeClassify(wide.data(), 1, 65535), 1);
    // Stored 0 is not counted even with opacity 1, so 65535 of 65536 values show and the range is
    // mixed.
    EXPECT_EQ(octreeClassify(wide.data(), 0, 65535), 2);
}

TEST(MinMaxOctree, NearestVisibleVoxelEqualsABruteForceSearch)
{
    std::mt19937 random(8);
    OctreeScene s(30, 26, 21, 12);
    // Value 150 alone is visible; it is stored as 151, which the scan below looks for.
    for (int v = 0; v <= 200; ++v)
        sceneSetMaskOpacity(s.scene.get(), 0, 0, v, v == 150 ? 0.8f : 0.0f);
    std::vector<float> points;
    for (int i = 0; i < 40; ++i) {
        // The points run from -5 to a few units past the far faces, so some lie outside the
        // volume.
        points.push_back(float(random() % 4000) / 100.0f - 5);
        points.push_back(float(random() % 3600) / 100.0f - 5);
        points.push_back(float(random() % 3100) / 100.0f - 5);
    }
    std::vector<float> distances(40);
    ASSERT_EQ(sceneFindNearestVisibleVoxels(s.scene.get(), 40, points.data(), nullptr, distances.data()), EngineOk);
    const Volume *v = s.volume.get();
    for (int i = 0; i < 40; ++i) {
        double best = -1;
        for (int z = 0; z < v->countZ; ++z)
            for (int y = 0; y < v->countY; ++y)
                for (int x = 0; x < v->countX; ++x) {
                    if (storedAt(v, x, y, z) != 151)
                        continue;
                    // Distances are measured to voxel centres, which sit at half units.
                    const double dx = x + 0.5 - points[3 * i], dy = y + 0.5 - points[3 * i + 1],
                                 dz = z + 0.5 - points[3 * i + 2];
                    const double d = dx * dx + dy * dy + dz * dz;
                    if (best < 0 || d < best)
                        best = d;
                }
        EXPECT_NEAR(distances[i], best < 0 ? -1 : std::sqrt(best), 1e-4) << i;
    }
    for (int v2 = 0; v2 <= 200; ++v2)
        sceneSetMaskOpacity(s.scene.get(), 0, 0, v2, 0.0f);
    ASSERT_EQ(sceneFindNearestVisibleVoxels(s.scene.get(), 1, points.data(), nullptr, distances.data()), EngineOk);
    // With nothing visible the distance is -1, the same mark the scan uses.
    EXPECT_EQ(distances[0], -1.0f);
}

TEST(MinMaxOctree, DeviceImageCarriesTheLevelsAndTheClassifications)
{
    std::mt19937 random(4);
    OctreeScene s(70, 20, 36, 6);
    setRandomOpacity(s, random);
    ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, nullptr), EngineOk);
    const MinMaxOctree *o = s.mask()->octree;
    ASSERT_EQ(o->levels, 6);
    // Levels 3, 4, 5 of 70 x 20 x 36 (sides 32, 64, 128): 3 x 1 x 2, 2 x 1 x 1 and 1 node.
    EXPECT_EQ(octreeDeviceNodeCount(o), 9);
    // The layout is a 16 byte header, then per level 8 bytes of grid size and 4 bytes of first
    // index, then one 16-bit word per node: 16 + 72 + 18 = 106 bytes.
    EXPECT_EQ(octreeDeviceImageSize(o), 16 + 12 * 6 + 2 * octreeDeviceNodeCount(o));
    struct Free {
        void operator()(uint8_t *p) const { engineFree(nullptr, p); }
    };
    std::unique_ptr<uint8_t, Free> image(octreeBuildDeviceImage(o));
    ASSERT_TRUE(image);
    uint32_t prefix[65537];
    octreeCountVisible(s.mask()->opacity, 0.001, prefix);
    // The classes depend on the opacities and are written into an image that has already been
    // built, so this must come before the root word is read.
    octreeFillDeviceVisibility(image.get(), o, prefix);
    int32_t levels, border;
    std::memcpy(&levels, image.get(), 4);
    std::memcpy(&border, image.get() + 4, 4);
    EXPECT_EQ(levels, 6);
    EXPECT_EQ(border, 1);
    int16_t grid[4];
    std::memcpy(grid, image.get() + 16 + 8 * 3, 8);
    EXPECT_EQ(grid[0], 3);
    EXPECT_EQ(grid[1], 1);
    EXPECT_EQ(grid[2], 2);
    int32_t first[6];
    std::memcpy(first, image.get() + 16 + 8 * 6, 24);
    // Levels 0 to 2 have no words in the image and start at 0 like level 3. The 6 nodes of level 3
    // put level 4 at 6, and its 2 nodes put the root at 8.
    EXPECT_EQ(std::vector<int32_t>(first, first + 6), (std::vector<int32_t>{0, 0, 0, 0, 6, 8}));
    uint16_t root;
    std::memcpy(&root, image.get() + 16 + 12 * 6 + 2 * 8, 2);
    EXPECT_EQ(root, uint16_t(s.mask()->nodeTree[0] >> 48)) << "the top node's word equals the node tree's root";
}

// The visibility walk split by word ranges over pools of any size writes every word once, as the
// walk on the calling thread does, whole and within a box.
TEST(MinMaxOctree, SplitVisibilityWalkWritesWhatTheWholeWalkWrites)
{
    std::mt19937 random(8);
    OctreeScene s(70, 45, 38, 4, 1);
    // One thread means no pool, so the scene starts without one and each walk below sets its own.
    ASSERT_EQ(s.pool, nullptr);
    setRandomOpacity(s, random);
    MaskLayer *m = s.mask();
    ASSERT_NE(m->nodeTree, nullptr);
    ASSERT_GE(m->octree->levels, 5);
    const int64_t words = octreeNodeTreeWordCount(m->octree);
    const VoxelBox box{17, 3, 9, 40, 30, 21};
    struct Walk {
        const char *name;
        const VoxelBox *box;
    } walks[] = {{"whole", nullptr}, {"box", &box}};
    for (const Walk &walk : walks) {
        SCOPED_TRACE(walk.name);
        uint64_t *fresh = octreeBuildNodeTree(m->octree);
        ASSERT_NE(fresh, nullptr);
        // Each walk starts from the same unclassified tree; results left by an earlier walk would
        // hide words that this one failed to write.
        std::copy(fresh, fresh + words, m->nodeTree);
        sceneSetWorkerPool(s.scene.get(), nullptr);
        ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, walk.box), EngineOk);
        const std::vector<uint64_t> single(m->nodeTree, m->nodeTree + words);
        for (int threads : {2, 3, 7, 16}) {
            WorkerPoolPtr pool = makeStartedPool(threads);
            std::copy(fresh, fresh + words, m->nodeTree);
            sceneSetWorkerPool(s.scene.get(), pool.get());
            ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, walk.box), EngineOk);
            // The pool dies at the end of this pass, so the scene must let go of it first.
            sceneSetWorkerPool(s.scene.get(), nullptr);
            EXPECT_EQ(std::vector<uint64_t>(m->nodeTree, m->nodeTree + words), single) << threads << " threads";
        }
        engineFree(nullptr, fresh);
    }
    WorkerPoolPtr pool = makeStartedPool(5);
    sceneSetWorkerPool(s.scene.get(), pool.get());
    ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, nullptr), EngineOk);
    sceneSetWorkerPool(s.scene.get(), nullptr);
    // The walks above are compared only with each other; this scan would also catch a mistake they
    // all share.
    checkTree(s.volume.get(), m, m->octree, m->nodeTree, visibleValues(m), m->octree->levels - 1, 0, 0, 0, 0);
}
