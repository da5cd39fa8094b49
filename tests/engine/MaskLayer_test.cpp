/*
 * Checks how a scene keeps the masks of a layer: their ids and slots, the refusal of bad requests,
 * and the tables derived from opacity and colour. Each test builds a scene with one random volume
 * in layer 0, which starts with a single mask of id 0. Setters change the raw values and clear
 * validity flags; maskEnsureTables and sceneUpdateMaskOctree then rebuild what the flags call
 * stale. Table checks therefore follow a setter and a rebuild, and read the mask's arrays
 * directly. Those arrays are indexed by stored value + 1, and a stored value is the caller's value
 * + 1.
 */
#include "EngineTestSupport.h"

#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The volume is declared before the scene, so it is built first and destroyed last, after the
// scene it was given to.
struct SceneWithVolume {
    VolumePtr volume;
    ScenePtr scene;
    explicit SceneWithVolume(int nx = 12, int ny = 10, int nz = 9)
        : volume(makeRandomVolume(nx, ny, nz, 7)), scene(sceneCreate(nullptr))
    {
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
    }
    // Takes a slot, not an id. The two differ once masks have been removed, because slots are
    // compacted and ids are not.
    MaskLayer *mask(int slot) { return scene->layers[0].masks[slot]; }
};

std::vector<int> idsOf(RenderScene *scene)
{
    // Layer 0 must exist here: the count for a missing layer is -1, which would become a huge
    // size.
    std::vector<int> ids(size_t(sceneGetMaskCount(scene, 0)));
    sceneGetMaskIds(scene, 0, ids.data());
    return ids;
}

// The segment opacity between stored values p and v, as the ray casters read it.
float segmentOpacity(const MaskLayer *m, int p, int v)
{
    // The sums are indexed by stored value + 1, so the difference totals the opacities of p + 1 to
    // v, and v - p makes it a mean. With only stored 101 opaque, p = 96 and v = 101 give 1 / 5 =
    // 0.2. The values p and v must differ, or this divides by zero.
    return (m->opacitySum[v + 1] - m->opacitySum[p + 1]) / float(v - p);
}

} // namespace

TEST(MaskLayer, IdsAreNeverReusedAndSlotsCompact)
{
    SceneWithVolume s;
    int ids[4];
    // The scene already holds mask 0, so the three new masks get ids 1 to 3.
    ASSERT_EQ(sceneAddMasks(s.scene.get(), 0, 3, nullptr, ids), EngineOk);
    EXPECT_EQ(idsOf(s.scene.get()), (std::vector<int>{0, 1, 2, 3}));
    const int two = 2;
    ASSERT_EQ(sceneRemoveMasks(s.scene.get(), 0, 1, &two), EngineOk);
    ASSERT_EQ(sceneAddMasks(s.scene.get(), 0, 1, nullptr, ids), EngineOk);
    // Id 2 is free again at this point, yet the new mask gets 4, one past the highest id handed
    // out so far.
    EXPECT_EQ(ids[0], 4);

    SceneWithVolume f;
    ASSERT_EQ(sceneAddMasks(f.scene.get(), 0, 4, nullptr, ids), EngineOk);
    int slotList[2] = {1, 2};
    int map[5];
    // Slots 1 and 2 of five go. Slot 3 moves into neither gap: the last slot, 4, fills slot 1, and
    // slot 3 drops to slot 2, which gives the order 0, 4, 3. The map array has room for all five
    // old slots, but only the three surviving entries are compared.
    ASSERT_EQ(sceneDeleteMaskSlots(f.scene.get(), 0, 2, slotList, map), EngineOk);
    EXPECT_EQ(std::vector<int>(map, map + 3), (std::vector<int>{0, 4, 3}));
    EXPECT_EQ(idsOf(f.scene.get()), (std::vector<int>{0, 4, 3}));
}

TEST(MaskLayer, RefusedAddsAndRemovesChangeNothing)
{
    SceneWithVolume s;
    int ids[40];
    ASSERT_EQ(sceneAddMasks(s.scene.get(), 0, 2, nullptr, ids), EngineOk);
    const int all[3] = {0, 1, 2};
    const int zero = 0, unknown = 9;
    const int twice[2] = {1, 1};
    // Mask 0 cannot be removed, so a list holding it fails as a whole; ids 1 and 2 in the same
    // list survive, as the count of 3 below shows. An unknown id and a repeated id are refused in
    // the same way.
    EXPECT_EQ(sceneRemoveMasks(s.scene.get(), 0, 3, all), EngineInvalidArgument);
    EXPECT_EQ(sceneRemoveMasks(s.scene.get(), 0, 1, &zero), EngineInvalidArgument);
    EXPECT_EQ(sceneRemoveMasks(s.scene.get(), 0, 1, &unknown), EngineInvalidArgument);
    EXPECT_EQ(sceneRemoveMasks(s.scene.get(), 0, 2, twice), EngineInvalidArgument);
    EXPECT_EQ(sceneGetMaskCount(s.scene.get(), 0), 3);
    // The limit of 32 counts the masks already present: 3 + 30 is refused, while 3 + 29 below just
    // fits.
    EXPECT_EQ(sceneAddMasks(s.scene.get(), 0, 30, nullptr, ids), EngineInvalidArgument) << "33 masks";
    EXPECT_EQ(sceneAddMasks(s.scene.get(), 0, 0, nullptr, ids), EngineInvalidArgument);
    EXPECT_EQ(sceneAddMasks(s.scene.get(), 0, 1, nullptr, nullptr), EngineInvalidArgument);
    EXPECT_EQ(sceneAddMasks(s.scene.get(), 1, 1, nullptr, ids), EngineInvalidArgument);
    ASSERT_EQ(sceneAddMasks(s.scene.get(), 0, 29, nullptr, ids), EngineOk) << "32 masks";
    EXPECT_EQ(sceneGetMaskCount(s.scene.get(), 0), 32);
    EXPECT_EQ(sceneGetMaskCount(s.scene.get(), 3), -1);

    ScenePtr empty(sceneCreate(nullptr));
    // Layer 0 exists in a new scene but has no volume, which gives a different result from the
    // invalid layer 1 above.
    EXPECT_EQ(sceneAddMasks(empty.get(), 0, 1, nullptr, ids), EngineNothingToDo);
}

TEST(MaskLayer, SettersMarkOnlyWhatChanged)
{
    SceneWithVolume s;
    MaskLayer *m = s.mask(0);
    // Both derived states are made valid first; otherwise a flag cleared by a setter could not be
    // told from one that was never set.
    ASSERT_EQ(maskEnsureTables(s.scene.get(), 0, 0), EngineOk);
    ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, nullptr), EngineOk);
    // The opacity of value 5 is still 0 here, so this call writes an equal value.
    EXPECT_EQ(sceneSetMaskOpacity(s.scene.get(), 0, 0, 5, 0.0f), EngineOk);
    EXPECT_EQ(m->tablesValid, 1) << "an equal opacity changes no flag";
    EXPECT_EQ(m->octreeVisibilityValid, 1);
    EXPECT_EQ(sceneSetMaskOpacity(s.scene.get(), 0, 0, 5, 0.5f), EngineOk);
    EXPECT_EQ(m->tablesValid, 0);
    EXPECT_EQ(m->octreeVisibilityValid, 0);
    // Value 5 is stored as 6, and index 0 lies before stored 0, so the entry is 7.
    EXPECT_FLOAT_EQ(m->opacity[5 + 1 + 1], 0.5f) << "indexed by stored value + 1";
    // Rebuilt again so that the colour change below starts with both flags set and shows which one
    // it clears.
    ASSERT_EQ(maskEnsureTables(s.scene.get(), 0, 0), EngineOk);
    ASSERT_EQ(sceneUpdateMaskOctree(s.scene.get(), 0, 0, nullptr), EngineOk);
    EXPECT_EQ(sceneSetMaskMaterial(s.scene.get(), 0, 0, MaterialDiffuse, 5, 0.1f, 0.2f, 0.3f), EngineOk);
    EXPECT_EQ(m->tablesValid, 0);
    EXPECT_EQ(m->octreeVisibilityValid, 1) << "colour leaves the octree alone";
    // The second index picks the material kind, here 1 for diffuse; the third runs blue, green,
    // red from 1 to 3, the reverse of the setter's argument order.
    EXPECT_FLOAT_EQ(m->material[7][1][1], 0.3f) << "stored blue, green, red";
    EXPECT_FLOAT_EQ(m->material[7][1][3], 0.1f);
    // The volume holds values 0 to 200, so 201 and -1 are the first ones outside on either side.
    EXPECT_EQ(sceneSetMaskOpacity(s.scene.get(), 0, 0, 201, 1.0f), EngineInvalidArgument) << "above the maximum";
    EXPECT_EQ(sceneSetMaskOpacity(s.scene.get(), 0, 0, -1, 1.0f), EngineInvalidArgument);
    EXPECT_EQ(sceneSetMaskMaterial(s.scene.get(), 0, 0, 1304, 5, 1, 1, 1), EngineInvalidArgument);
    EXPECT_EQ(sceneSetMaskOpacity(s.scene.get(), 0, 7, 5, 1.0f), EngineInvalidArgument);
    EXPECT_EQ(sceneSetMaskVisible(s.scene.get(), 0, 0, 0), EngineOk);
    EXPECT_EQ(sceneIsMaskVisible(s.scene.get(), 0, 0), 0);
    EXPECT_EQ(sceneSetMaskVisible(s.scene.get(), 0, 0, 1), EngineOk);
    EXPECT_EQ(sceneIsMaskVisible(s.scene.get(), 0, 0), 1);
    // An unknown mask id reads as not visible rather than giving an error code.
    EXPECT_EQ(sceneIsMaskVisible(s.scene.get(), 0, 3), 0);
}

TEST(TransferTables, RunningSumsAndFlags)
{
    SceneWithVolume s;
    const int v = 100; // stored value 101
    // This setter also clears tablesValid, which the direct writes below do not do; without it
    // maskEnsureTables might keep older tables.
    ASSERT_EQ(sceneSetMaskOpacity(s.scene.get(), 0, 0, v, 1.0f), EngineOk);
    // Stored 0 is below every value; forcing it through the table must not make it show.
    s.mask(0)->opacity[1] = 1.0f;
    // Index 1 is stored 0, which the setters cannot reach because value 0 is stored as 1. The
    // colour must not raise a flag either, as the check for 0 below shows.
    s.mask(0)->material[1][0][1] = 1.0f;
    ASSERT_EQ(maskEnsureTables(s.scene.get(), 0, 0), EngineOk);
    const MaskLayer *m = s.mask(0);
    const int stored = v + 1;
    EXPECT_FLOAT_EQ(segmentOpacity(m, stored - 1, stored), 1.0f);
    EXPECT_FLOAT_EQ(segmentOpacity(m, stored - 5, stored), 0.2f);
    EXPECT_FLOAT_EQ(m->opacitySum[1], 0.0f) << "stored 0 never shows";
    EXPECT_EQ(m->flags & 7u, 0u) << "no colour anywhere";

    ASSERT_EQ(sceneSetMaskMaterial(s.scene.get(), 0, 0, MaterialAmbient, v, 1, 0.5f, 0.25f), EngineOk);
    ASSERT_EQ(maskEnsureTables(s.scene.get(), 0, 0), EngineOk);
    EXPECT_EQ(m->flags & 7u, 1u) << "an ambient-only mask";
    // At opacity 1 the entry is the plain colour: red 1 at index 3 and blue 0.25 at index 1.
    EXPECT_FLOAT_EQ(m->preintegrated[stored + 1][0][3], 1.0f);
    EXPECT_FLOAT_EQ(m->preintegrated[stored + 1][0][1], 0.25f);

    // A diffuse colour where nothing is opaque leaves the diffuse flag clear.
    ASSERT_EQ(sceneSetMaskMaterial(s.scene.get(), 0, 0, MaterialDiffuse, v + 1, 1, 1, 1), EngineOk);
    // The coloured value v + 1 has opacity 0, so only the ambient bit stays set: a flag needs
    // colour and opacity at the same value.
    ASSERT_EQ(maskEnsureTables(s.scene.get(), 0, 0), EngineOk);
    EXPECT_EQ(m->flags & 7u, 1u);
}

TEST(TransferTables, CorrectedOpacityFollowsTheLevel)
{
    SceneWithVolume s;
    ASSERT_EQ(sceneSetMaskOpacity(s.scene.get(), 0, 0, 10, 0.75f), EngineOk);
    const int e = 10 + 1 + 1;
    struct Case {
        int level;
        // The expected opacity is 1 - (1 - 0.75)^(1 / 2^level): level 1 gives 1 - 0.25^(1/2) = 0.5
        // and level 3 gives 1 - 0.25^(1/8) = 0.1591. Level 3 comes twice, with level 2 between, so
        // that tables left over from another level would show.
        float expected;
    } cases[] = {{1, 0.5f}, {3, 0.1591f}, {2, float(1 - std::pow(0.25, 0.25))}, {3, 0.1591f}};
    const MaskLayer *m = s.mask(0);
    for (const Case &c : cases) {
        ASSERT_EQ(sceneSetSamplingLevel(s.scene.get(), c.level), EngineOk);
        // Changing the level resets this to 0, which marks the corrected tables stale until
        // maskEnsureTables runs.
        EXPECT_EQ(m->correctedTablesLevel, 0);
        ASSERT_EQ(maskEnsureTables(s.scene.get(), 0, 0), EngineOk);
        EXPECT_EQ(m->correctedTablesLevel, c.level);
        // Neighbouring sums differ by the corrected opacity of one stored value, here 11 at index
        // 12.
        EXPECT_NEAR(m->opacitySumCorrected[e] - m->opacitySumCorrected[e - 1], c.expected, 1e-4) << c.level;
    }
}
