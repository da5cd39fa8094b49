/*
 * Exercises the undo history of a volume's removal mask against a real scene, reading the mask
 * back through the scene after edits, undos and redos. The fixture builds a model, hands it to a
 * cache entry and puts its volume in layer 0 of a scene. Each test then makes its own history from
 * the cache handle and passes the scene to every edit, undo and redo. The tests compare whole mask
 * bit maps or counts of removed voxels, along with the history's entry count and applied position.
 */
#include "volumeview/VolumeUndoStack.h"

#include "tests/volumeview/ModelTestSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A model of a small series, filled and held in a cache entry, in layer 0 of a real scene whose
// mask 0 starts with no voxel removed (the mask's bits mark removed voxels).
class VolumeUndoStackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
        ASSERT_TRUE(VolumeModel::initialize());
    }

    void SetUp() override
    {
        ASSERT_TRUE(series.ok);
        model = new VolumeModel(series.get(), 0, 1);
        ASSERT_TRUE(model->hasVolume());
        ASSERT_TRUE(zxtest::fillVolume(*model, series.get()));
        CacheManager *cache = CacheManager::instance();
        // The fixture's address in the key keeps it apart from that of any other fixture alive at
        // the same time.
        handle = cache->acquire(CacheKey(QStringLiteral("undo-%1").arg(quintptr(this)), VolumeModel::cacheTypeId(), 0));
        ASSERT_NE(handle.entry(), nullptr);
        handle.entry()->setData(model, uint64_t(model->byteSize()));
        cache->finishLoading(handle.entry());

        scene = sceneCreate(nullptr);
        ASSERT_NE(scene, nullptr);
        ASSERT_EQ(sceneSetLayerCount(scene, 1), 0);
        ASSERT_EQ(sceneSetLayerVolume(scene, 0, model->volume(), nullptr), 0);
        // Length of a whole-volume bit map in 32-bit words; every full mask buffer in these tests
        // is sized by it.
        words = size_t(model->volume()->maskWordCount);
        // Polygons are in pixels of the scene's image: 64 x 64, the volume in its middle half.
        std::fill(image.begin(), image.end(), 0u);
        // The last argument is the row stride in bytes: 64 pixels of 4 bytes, so 256. The scene
        // gets a pointer into the fixture's own buffer, which must not be resized while the scene
        // uses it.
        ASSERT_EQ(sceneSetOutputImage(scene, image.data(), 64, 64, 64 * 4), 0);
        ASSERT_EQ(sceneSetMaskBits(scene, 0, 0, std::vector<uint32_t>(words, 0u).data()), 0);
    }

    void TearDown() override
    {
        // The scene was given the model's volume, so it goes first, before the entry that owns the
        // model can be evicted.
        if (scene)
            sceneFree(scene);
        handle.release();
        // The entry is unused now: the cache frees the model.
        while (CacheManager::instance()->evict(0, ~uint64_t(0) >> 1) > 0) {
        }
    }

    // A failed read is recorded as a test failure but does not stop the test; the caller still
    // gets a buffer of the right length.
    std::vector<uint32_t> mask()
    {
        std::vector<uint32_t> bits(words);
        EXPECT_EQ(sceneGetMaskBits(scene, 0, 0, bits.data()), 0);
        return bits;
    }

    // A whole-volume bit map with the voxels of row y of slice z set.
    std::vector<uint32_t> rowBits(int y, int z) const
    {
        std::vector<uint32_t> bits(words, 0);
        const int64_t rowWords = model->volume()->maskRowWords;
        int nx = 0, ny = 0, nz = 0;
        model->size(nx, ny, nz);
        // Rows start on a word boundary, so the word index steps by rowWords per row and by ny
        // rows per slice. With ny = 32 and rowWords = 1, voxel x = 5, y = 2, z = 1 lands in word
        // (1 * 32 + 2) * 1 + 0 = 34, bit 5.
        for (int x = 0; x < nx; ++x)
            bits[size_t((int64_t(z) * ny + y) * rowWords + x / 32)] |= 1u << (x % 32);
        return bits;
    }

    // Tests address slices 0 to 3 through rowBits, which does no range check, so the series must
    // keep at least four slices.
    zxtest::ModelSeries series{zxtest::planAt({0.0, -1.0, -2.0, -3.0})};
    VolumeModel *model = nullptr;
    CacheHandle handle;
    RenderScene *scene = nullptr;
    size_t words = 0;
    std::vector<uint32_t> image = std::vector<uint32_t>(64 * 64);
};

// Counts every set bit, padding at the row ends included, so comparing it with nx * ny * nz relies
// on padding bits staying clear.
int64_t removedCount(const std::vector<uint32_t> &bits)
{
    int64_t n = 0;
    for (uint32_t w : bits)
        n += __builtin_popcount(w);
    return n;
}

// The left and right halves share the edge x = 32, and together they must cover the whole volume
// without missing a column there.
const QVector<QPointF> leftHalf = {{0, 0}, {32, 0}, {32, 64}, {0, 64}};
const QVector<QPointF> rightHalf = {{32, 0}, {64, 0}, {64, 64}, {32, 64}};
const QVector<QPointF> topHalf = {{0, 0}, {64, 0}, {64, 32}, {0, 32}};

TEST_F(VolumeUndoStackTest, PolygonCutsRecordTheirEditsAndDropTheRedoTail)
{
    VolumeUndoStack history(handle);
    int status = -1;
    // The two flags are keepEmpty, then whether to remove what lies outside the polygon instead of
    // inside.
    ASSERT_TRUE(history.cutByPolygon(scene, leftHalf, status, false, false, 0));
    EXPECT_EQ(status, 0);
    const int64_t left = removedCount(mask());
    int nx = 0, ny = 0, nz = 0;
    model->size(nx, ny, nz);
    EXPECT_GT(left, 0);
    EXPECT_LT(left, int64_t(nx) * ny * nz);
    ASSERT_TRUE(history.cutByPolygon(scene, rightHalf, status, false, false, 0));
    EXPECT_EQ(removedCount(mask()), int64_t(nx) * ny * nz) << "both halves removed";
    ASSERT_TRUE(history.undo(scene, 0));
    EXPECT_EQ(removedCount(mask()), left);
    // The right cut is undone at this point, so this one takes its place: the entries are left and
    // top, two rather than three.
    ASSERT_TRUE(history.cutByPolygon(scene, topHalf, status, false, false, 0));
    EXPECT_EQ(history.entryCount(), 2);
    EXPECT_EQ(history.applied(), 2);
    EXPECT_FALSE(history.canRedo());
}

TEST_F(VolumeUndoStackTest, PolygonCutOutsideAndItsRefusals)
{
    VolumeUndoStack history(handle);
    int status = -1;
    const QVector<QPointF> twoPoints = {{0, 0}, {64, 64}};
    // Too few points for an area is refused even with keepEmpty set, and status stays 0, so the
    // return value alone tells of the refusal.
    EXPECT_FALSE(history.cutByPolygon(scene, twoPoints, status, true, false, 0));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(history.entryCount(), 0);

    // Outside the left half: the right half goes.
    ASSERT_TRUE(history.cutByPolygon(scene, leftHalf, status, false, true, 0));
    const std::vector<uint32_t> outside = mask();
    ASSERT_TRUE(history.undo(scene, 0));
    // Cutting inside the right half from the same starting mask must give the same bits as cutting
    // outside the left. It also replaces the undone entry, which is why the count below is 1.
    ASSERT_TRUE(history.cutByPolygon(scene, rightHalf, status, false, false, 0));
    EXPECT_EQ(mask(), outside);

    // A polygon beside the volume removes nothing: recorded only with keepEmpty.
    const QVector<QPointF> corner = {{1, 1}, {4, 1}, {4, 4}, {1, 4}};
    const std::vector<uint32_t> before = mask();
    EXPECT_FALSE(history.cutByPolygon(scene, corner, status, false, false, 0));
    EXPECT_EQ(history.entryCount(), 1);
    ASSERT_TRUE(history.cutByPolygon(scene, corner, status, true, false, 0));
    EXPECT_EQ(history.entryCount(), 2);
    EXPECT_TRUE(history.undo(scene, 0));
    EXPECT_TRUE(history.redo(scene, 0));
    EXPECT_EQ(mask(), before);
}

TEST_F(VolumeUndoStackTest, FreshHistoryHasNothingToUndoOrRedo)
{
    VolumeUndoStack history(handle);
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());
    EXPECT_FALSE(history.undo(scene, 0));
    EXPECT_FALSE(history.redo(scene, 0));
    EXPECT_TRUE(history.nextRedoEntry().isNull());
    EXPECT_TRUE(history.lastAppliedEntry().isNull());
    // A history made without a handle refuses the push even though keepEmpty is true.
    VolumeUndoStack empty;
    int status = -1;
    EXPECT_FALSE(empty.pushMaskBits(scene, rowBits(0, 0).data(), VolumeUndoStack::SubtractBits, status, true, 0))
        << "no model";
}

TEST_F(VolumeUndoStackTest, NewEditAfterUndoDropsTheRedoTail)
{
    VolumeUndoStack history(handle);
    int status = -1;
    ASSERT_TRUE(history.pushMaskBits(scene, rowBits(1, 0).data(), VolumeUndoStack::SubtractBits, status, false, 0));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(history.pushMaskBits(scene, rowBits(2, 1).data(), VolumeUndoStack::SubtractBits, status, false, 0));
    ASSERT_TRUE(history.undo(scene, 0));
    EXPECT_TRUE(history.canRedo());
    ASSERT_TRUE(history.pushMaskBits(scene, rowBits(3, 2).data(), VolumeUndoStack::SubtractBits, status, false, 0));
    EXPECT_EQ(history.entryCount(), 2);
    EXPECT_EQ(history.applied(), 2);
    EXPECT_FALSE(history.canRedo());
    EXPECT_FALSE(history.lastAppliedEntry().isNull());
}

TEST_F(VolumeUndoStackTest, UndoRestoresTheMaskAndRedoAppliesTheEditAgain)
{
    VolumeUndoStack history(handle);
    MaskRegion *snapshot = nullptr;
    // The snapshot has to be taken before the push, since it is later compared with the mask from
    // before the edit.
    ASSERT_EQ(sceneSnapshotMask(scene, 0, 0, &snapshot), 0);
    history.setSnapshot(VolumeUndoStack::wrapRegion(snapshot));
    const std::vector<uint32_t> before = mask();
    int status = -1;
    ASSERT_TRUE(history.pushMaskBits(scene, rowBits(4, 3).data(), VolumeUndoStack::SubtractBits, status, false, 0));
    const std::vector<uint32_t> cut = mask();
    EXPECT_NE(cut, before);

    ASSERT_TRUE(history.undo(scene, 0));
    EXPECT_EQ(mask(), before);
    ASSERT_EQ(sceneSetMaskRegion(scene, 0, 0, history.snapshot().data()), 0);
    EXPECT_EQ(mask(), before) << "the snapshot is the mask from before the edit";
    ASSERT_TRUE(history.redo(scene, 0));
    EXPECT_EQ(mask(), cut);
}

TEST_F(VolumeUndoStackTest, KeepEmptyRecordsAnEntryThatUndoesNothing)
{
    VolumeUndoStack history(handle);
    const std::vector<uint32_t> before = mask();
    int status = -1;
    // Null bits stand for an edit that removes nothing, so keepEmpty alone decides whether it is
    // recorded.
    EXPECT_FALSE(history.pushMaskBits(scene, nullptr, VolumeUndoStack::SubtractBits, status, false, 0));
    EXPECT_EQ(history.entryCount(), 0);
    ASSERT_TRUE(history.pushMaskBits(scene, nullptr, VolumeUndoStack::SubtractBits, status, true, 0));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(history.entryCount(), 1);
    // An empty entry has a null region, so a null result here does not mean that nothing is
    // applied; the undo below still succeeds.
    EXPECT_TRUE(history.lastAppliedEntry().isNull());
    EXPECT_TRUE(history.undo(scene, 0));
    EXPECT_TRUE(history.redo(scene, 0));
    EXPECT_EQ(mask(), before);
    EXPECT_FALSE(history.pushMaskBits(scene, rowBits(0, 0).data(), 7, status, true, 0)) << "unknown kind";
}

TEST_F(VolumeUndoStackTest, RefusedUndoKeepsTheHistoryAndTheMask)
{
    VolumeUndoStack history(handle);
    int status = -1;
    ASSERT_TRUE(history.pushMaskBits(scene, rowBits(5, 1).data(), VolumeUndoStack::SubtractBits, status, false, 0));
    const std::vector<uint32_t> cut = mask();
    RenderScene *other = sceneCreate(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(history.undo(other, 0)) << "the other scene does not hold the volume";
    sceneFree(other);
    // The failed undo must not move the applied position, or the retry with the right scene would
    // have nothing left to undo.
    EXPECT_EQ(history.applied(), 1);
    EXPECT_EQ(mask(), cut);
    EXPECT_TRUE(history.undo(scene, 0));
    EXPECT_EQ(history.applied(), 0);
}

TEST_F(VolumeUndoStackTest, BoxEditsNeedTheLayerOfTheVolume)
{
    VolumeUndoStack history(handle);
    // The bounds are inclusive: x from 0 to 31 in one row is 32 voxels, exactly one word, of which
    // 0xff marks the first eight.
    const VoxelBox box{0, 0, 0, 31, 0, 0};
    const uint32_t bits[1] = {0xffu};
    int status = -1;
    ASSERT_TRUE(history.pushMaskBoxBits(scene, bits, box, VolumeUndoStack::SubtractBits, status, false, 0));
    EXPECT_EQ(status, 0);
    RenderScene *other = sceneCreate(nullptr);
    EXPECT_FALSE(history.pushMaskBoxBits(other, bits, box, VolumeUndoStack::AddBits, status, true, 0));
    sceneFree(other);
    // Box edits refuse this kind even in the right scene and with keepEmpty set, so the count
    // stays at the one entry pushed above.
    EXPECT_FALSE(history.pushMaskBoxBits(scene, bits, box, VolumeUndoStack::SubtractComplement, status, true, 0));
    EXPECT_EQ(history.entryCount(), 1);
    ASSERT_TRUE(history.undo(scene, 0));
    EXPECT_EQ(mask(), std::vector<uint32_t>(words, 0u));
}

} // namespace
