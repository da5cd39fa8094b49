/*
 * Checks what the scene finds along lines through its volumes: the first visible hit on a segment,
 * the part of a pixel's ray that lies inside the layers, and the colour gathered by stepping along
 * a ray. Most tests use a volume that is 0 except for a block at high x, with opacities that make
 * only the block visible. Hits come back as fractions of the segment, with the layer and mask id
 * beside them, and a miss sets them to -1. The expected positions are worked out by hand from the
 * block's geometry.
 */
#include "EngineTestSupport.h"

#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 20^3 volume of 0 with an opaque block of 100 at x >= 12.
VolumePtr blockAtRight()
{
    std::vector<uint16_t> values(20 * 20 * 20, 0);
    for (int z = 0; z < 20; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 12; x < 20; ++x)
                values[size_t(x + 20 * (y + 20 * z))] = 100;
    return makeVolume(20, 20, 20, values, 0, 200);
}

// The limit itself is included, so 50 shows the block of 100 and hides the background of 0, while
// 150 hides both.
void opaqueAbove(RenderScene *scene, int layer, int mask, int from)
{
    for (int v = 0; v <= 200; ++v)
        sceneSetMaskOpacity(scene, layer, mask, v, v >= from ? 1.0f : 0.0f);
}

} // namespace

TEST(Picking, BothSearchesFindTheBlockFromTheSegmentsOwnStart)
{
    for (bool octree : {true, false}) {
        VolumePtr v = blockAtRight();
        ScenePtr scene(sceneCreate(nullptr));
        // Set before the volume is given, so the scene never has an octree to search and takes the
        // other path.
        if (!octree)
            sceneSetOption(scene.get(), OptionNoOctrees);
        ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
        opaqueAbove(scene.get(), 0, 0, 50);
        // From outside the box (x = -10) to x = 30: the block face sits near x = 11.5 of 40.
        const float segment[6] = {-10, 7.3f, 9.6f, 30, 7.3f, 9.6f};
        float fraction;
        int layer, mask;
        ASSERT_EQ(scenePickSegments(scene.get(), 0, 0, 0.01f, 1, segment, &fraction, &layer, &mask), EngineOk);
        // The segment is 40 long and starts at -10, so a hit at x = 11.5 is the fraction 21.5 / 40
        // = 0.5375; this turns it back into x.
        EXPECT_NEAR(fraction * 40 - 10, 11.5, 1.0) << octree;
        EXPECT_EQ(layer, 0);
        EXPECT_EQ(mask, 0);
        // Starting inside the block.
        const float inside[6] = {15, 5, 5, 25, 5, 5};
        // Null is accepted for the layer and mask outputs.
        ASSERT_EQ(scenePickSegments(scene.get(), 0, 0, 0.01f, 1, inside, &fraction, nullptr, nullptr), EngineOk);
        // The search without an octree may report its first hit a little late: 0.11 of this 10
        // long segment is 1.1 units. The octree search must report the start itself.
        EXPECT_NEAR(fraction, 0.0f, octree ? 1e-6 : 0.11) << octree;
        // Away from the block: no hit, all outputs -1.
        const float miss[6] = {1, 1, 1, 8, 1, 1};
        ASSERT_EQ(scenePickSegments(scene.get(), 0, 0, 0.01f, 1, miss, &fraction, &layer, &mask), EngineOk);
        EXPECT_EQ(fraction, -1.0f);
        EXPECT_EQ(layer, -1);
        EXPECT_EQ(mask, -1);
    }
}

TEST(Picking, MasksAndLayersAreSearchedForTheNearestHit)
{
    VolumePtr v = blockAtRight();
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    int ids[1];
    ASSERT_EQ(sceneAddMasks(scene.get(), 0, 1, nullptr, ids), EngineOk);
    opaqueAbove(scene.get(), 0, 0, 150);     // mask 0 sees nothing
    opaqueAbove(scene.get(), 0, ids[0], 50); // mask 1 sees the block
    const float segment[6] = {0, 5, 5, 19, 5, 5};
    float fraction;
    int layer, mask;
    // Searching all layers with -1 cannot be combined with a particular mask, since a mask id
    // belongs to one layer. The next two calls name a layer and a mask that do not exist.
    EXPECT_EQ(scenePickSegments(scene.get(), -1, 5, 0.01f, 1, segment, &fraction, &layer, &mask), EngineInvalidArgument);
    EXPECT_EQ(scenePickSegments(scene.get(), 1, 0, 0.01f, 1, segment, &fraction, &layer, &mask), EngineInvalidArgument);
    EXPECT_EQ(scenePickSegments(scene.get(), 0, 7, 0.01f, 1, segment, &fraction, &layer, &mask), EngineInvalidArgument);
    ASSERT_EQ(scenePickSegments(scene.get(), -1, -1, 0.01f, 1, segment, &fraction, &layer, &mask), EngineOk);
    // The block begins about 12 units along the 19 long segment, a fraction near 0.63.
    EXPECT_GT(fraction, 0.5f);
    EXPECT_EQ(mask, ids[0]);
    // Restricted to mask 0, the same segment finds nothing, so the hit above came from the second
    // mask alone.
    ASSERT_EQ(scenePickSegments(scene.get(), 0, 0, 0.01f, 1, segment, &fraction, &layer, &mask), EngineOk);
    EXPECT_EQ(fraction, -1.0f);
    // Hiding the mask leaves its opacities as they were; visibility alone takes it out of the
    // search.
    sceneSetMaskVisible(scene.get(), 0, ids[0], 0);
    ASSERT_EQ(scenePickSegments(scene.get(), -1, -1, 0.01f, 1, segment, &fraction, &layer, &mask), EngineOk);
    EXPECT_EQ(fraction, -1.0f) << "a hidden mask is not picked";
}

TEST(Picking, PixelRayRanges)
{
    VolumePtr a = blockAtRight(), b = blockAtRight();
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerCount(scene.get(), 2), EngineOk);
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, a.get(), nullptr), EngineOk);
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 1, b.get(), nullptr), EngineOk);
    // Layer 1 sits two units further along the view direction: the boxes do not overlap.
    Matrix4x4d shifted;
    matrixTranslation(&shifted, 0, 0, 2);
    sceneSetLayerMatrix(scene.get(), 1, &shifted);
    std::vector<uint32_t> image(100 * 100);
    // Pixels are 4 bytes, so a row of 100 takes 400.
    sceneSetOutputImage(scene.get(), image.data(), 100, 100, 400);
    sceneSetProjection(scene.get(), ProjectionOrthographic, -1, 1, -1, 1, -5, 5);
    double point[3], vector[3];
    ASSERT_EQ(sceneGetPixelRayRange(scene.get(), 0, 50, 50, point, vector), EngineOk);
    EXPECT_NEAR(point[2], 0, 1e-9);
    // Ranges are measured in voxel steps, where the 20 voxels of the box span 19.
    EXPECT_NEAR(vector[2], 19, 1e-9);
    ASSERT_EQ(sceneGetPixelRayRange(scene.get(), -1, 50, 50, point, vector), EngineOk);
    EXPECT_NEAR(point[2], 0, 1e-9);
    // The box is one unit deep, which is 19 steps. Layer 1, moved by two units, covers 38 to 57,
    // so the joined range is 57 long and includes the gap between the boxes.
    EXPECT_NEAR(vector[2], 19 + 2 * 19, 1e-6) << "joined from the first entry to the second exit";
    // The box covers the middle half of the view, roughly pixels 25 to 75, so the ray of pixel (1,
    // 1) misses it. The outputs are still written: an infinite point and a zero vector.
    EXPECT_EQ(sceneGetPixelRayRange(scene.get(), 0, 1, 1, point, vector), EngineEmptyResult);
    EXPECT_TRUE(std::isinf(point[0]));
    EXPECT_EQ(vector[0], 0);
    EXPECT_EQ(vector[2], 0);
    // Perspective with the cut plane: the range starts at the near plane.
    sceneSetLayerCount(scene.get(), 1);
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, a.get(), nullptr), EngineOk);
    // The near plane at 1.2 lies beyond the front face, which the translation below puts at
    // distance 0.5.
    sceneSetProjection(scene.get(), ProjectionPerspective, -0.1, 0.1, -0.1, 0.1, 1.2, 5);
    sceneTranslateModelView(scene.get(), 0, 0, 1.0);
    ASSERT_EQ(sceneGetPixelRayRange(scene.get(), 0, 50, 50, point, vector), EngineOk);
    EXPECT_NEAR(point[2], 0, 0.05) << "without the cut: the box entry";
    sceneSetOption(scene.get(), OptionCutDepth);
    ASSERT_EQ(sceneGetPixelRayRange(scene.get(), 0, 50, 50, point, vector), EngineOk);
    // 0.7 units times 19 steps is 13.3.
    EXPECT_NEAR(point[2], (1.2 - 0.5) * 19, 0.05) << "at the near plane, 0.7 units into the box";
    // Clip planes that cannot be had are reported, not ignored: covered by the renderer's 3.
}

TEST(Picking, TracedRaysBlendTheirColour)
{
    std::vector<uint16_t> values(10 * 10 * 10, 80);
    VolumePtr v = makeVolume(10, 10, 10, values, 0, 200);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    for (int s = 0; s <= 200; ++s) {
        // All values get the same opacity and colour, so the result does not depend on how samples
        // are interpolated.
        sceneSetMaskOpacity(scene.get(), 0, 0, s, 0.5f);
        sceneSetMaskMaterial(scene.get(), 0, 0, MaterialAmbient, s, 1, 0, 0);
    }
    // The first ray samples x = 1, 2 and 3, all inside. The second starts at x = -20 and moves
    // along y, so it never enters the box.
    const float starts[6] = {1, 5, 5, -20, 5, 5};
    const float steps[6] = {1, 0, 0, 0, 1, 0};
    // Filled with a nonzero value so that the 0 expected for the second ray proves it was written.
    uint32_t colours[2] = {7, 7};
    ASSERT_EQ(sceneTraceRays(scene.get(), 0, 3, starts, steps, colours, 2), EngineOk);
    const uint8_t *c = reinterpret_cast<const uint8_t *>(&colours[0]);
    // Each sample lets half through, so 0.5^3 = 0.125 remains and the alpha is 255 * 0.875 + 0.5,
    // cut to 223. The bytes run blue, green, red, alpha.
    EXPECT_EQ(c[3], uint8_t(255 * (1 - 0.125) + 0.5)) << "three samples of 0.5";
    EXPECT_EQ(c[2], uint8_t(255 * (1 - 0.125) + 0.5)) << "red, premultiplied";
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(colours[1], 0u) << "a ray outside the box";
    EXPECT_EQ(sceneTraceRays(scene.get(), 2, 3, starts, steps, colours, 2), EngineInvalidArgument);
}
