/*
 * Checks the scene functions by their status codes and by what the scene holds afterwards, read
 * through getters or straight from its fields. Every test makes its own scene, so none depends on
 * another. Within a test the order of calls matters, because each step starts from the state the
 * previous one left, and rejected calls are followed in several places by a look at the old state.
 * The last test also makes a child scene, which reads its parent's layers but keeps its own
 * options.
 */
#include "EngineTestSupport.h"

#include "engine/EngineScene.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(RenderScene, NewSceneHasOneEmptyLayer)
{
    // A null parent makes an independent scene; passing a scene instead, as the last test does,
    // makes a child of it.
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_TRUE(scene);
    EXPECT_EQ(sceneGetLayerCount(scene.get()), 1);
    EXPECT_EQ(sceneGetLayerDevice(scene.get(), 0), -1);
    EXPECT_EQ(sceneGetLayerVolume(scene.get(), 0), nullptr);
    int size = 0;
    EXPECT_EQ(sceneGetImageSize(scene.get(), ImageWidth, &size), EngineNothingToDo);
    // A default-built Matrix4x4d serves as the identity here and in the tests below.
    Matrix4x4d m, identity;
    ASSERT_EQ(sceneGetLayerMatrix(scene.get(), 0, &m), EngineOk);
    EXPECT_EQ(m, identity);
    // Layer 1 does not exist, which is an invalid argument. Layer 0 exists but has no volume to
    // derive a voxel matrix from, which counts as nothing to do.
    EXPECT_EQ(sceneGetLayerMatrix(scene.get(), 1, &m), EngineInvalidArgument);
    EXPECT_EQ(sceneGetLayerVoxelMatrix(scene.get(), 0, &m), EngineNothingToDo);
    EXPECT_EQ(sceneCheckAllCuda(scene.get()), EngineWrongKind);
    EXPECT_EQ(sceneSetGlColorSource(scene.get(), 5, GlTexture2D), EngineWrongKind);
}

TEST(RenderScene, ClipPlaneHandlesStayValidWhilePlanesStayPacked)
{
    ScenePtr scene(sceneCreate(nullptr));
    // Handles are given out in order from 0, and 1000 planes are the limit: the next add returns
    // -1 instead of a handle.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(sceneAddClipPlane(scene.get(), 1, 0, 0, float(i)), i);
    EXPECT_EQ(sceneAddClipPlane(scene.get(), 1, 0, 0, 0), -1);

    ScenePtr five(sceneCreate(nullptr));
    for (int i = 0; i < 5; ++i)
        sceneAddClipPlane(five.get(), 0, 1, 0, float(10 + i));
    // The planes have distances 10 to 14 at positions 0 to 4. Removing handle 3 drops distance 13
    // and moves the last plane, 14, into the gap. Handle 4 must then lead to position 3, which the
    // write of 7 through it confirms.
    ASSERT_EQ(sceneRemoveClipPlane(five.get(), 3), EngineOk);
    EXPECT_EQ(sceneGetClipPlaneCount(five.get()), 4);
    EXPECT_FLOAT_EQ(five->clipPlanes[3][3], 14.0f) << "handle 4's plane moved into position 3";
    EXPECT_EQ(sceneRemoveClipPlane(five.get(), 3), EngineInvalidArgument) << "a free handle";
    EXPECT_EQ(sceneSetClipPlane(five.get(), 4, 0, 0, 1, 7), EngineOk);
    EXPECT_FLOAT_EQ(five->clipPlanes[3][3], 7.0f);
    EXPECT_EQ(sceneAddClipPlane(five.get(), 0, 0, 1, 2), 3) << "the freed handle is reused";
    EXPECT_EQ(sceneSetClipPlane(five.get(), 1000, 0, 0, 1, 0), EngineInvalidArgument);
    EXPECT_EQ(sceneRemoveClipPlane(five.get(), -1), EngineInvalidArgument);
}

TEST(RenderScene, OptionsProjectionsAndRotations)
{
    ScenePtr scene(sceneCreate(nullptr));
    EXPECT_EQ(sceneSetOption(scene.get(), OptionMaximum), EngineOk);
    // The three modes exclude each other: setting one clears the one before, so the masked bits
    // hold a single mode, 0x200 and later 0x400.
    EXPECT_EQ(sceneSetOption(scene.get(), OptionMinimum), EngineOk);
    EXPECT_EQ(scene->options & 0x700u, 0x200u);
    EXPECT_EQ(sceneSetOption(scene.get(), OptionAverage), EngineOk);
    EXPECT_EQ(scene->options & 0x700u, 0x400u);
    EXPECT_EQ(sceneSetOption(scene.get(), 1508), EngineInvalidArgument);
    EXPECT_EQ(sceneClearOption(scene.get(), 1600), EngineInvalidArgument);
    EXPECT_EQ(sceneClearOption(scene.get(), OptionAverage), EngineOk);
    EXPECT_EQ(scene->options, 0u);

    // The y scale is 2 / (2 - -2) = 0.5, and the depth offset is -(10 + 0) / (10 - 0) = -1.
    ASSERT_EQ(sceneSetProjection(scene.get(), ProjectionOrthographic, -1, 1, -2, 2, 0, 10), EngineOk);
    Matrix4x4d before;
    sceneGetProjectionMatrix(scene.get(), &before);
    EXPECT_DOUBLE_EQ(before(1, 1), 0.5);
    EXPECT_DOUBLE_EQ(before(2, 3), -1.0);
    // An empty depth interval and an unknown projection type are both refused, and the matrix must
    // still equal the one saved before.
    EXPECT_EQ(sceneSetProjection(scene.get(), ProjectionPerspective, -1, 1, -1, 1, 5, 5), EngineInvalidArgument);
    EXPECT_EQ(sceneSetProjection(scene.get(), 3, -1, 1, -1, 1, 1, 5), EngineInvalidArgument);
    Matrix4x4d after;
    sceneGetProjectionMatrix(scene.get(), &after);
    EXPECT_EQ(after, before);
    // With near 1 and far 3 the depth offset is -2 * 3 * 1 / (3 - 1) = -3. The entry (3, 2) is +1,
    // where the usual OpenGL matrix has -1, so w grows with positive z.
    ASSERT_EQ(sceneSetProjection(scene.get(), ProjectionPerspective, -1, 1, -1, 1, 1, 3), EngineOk);
    sceneGetProjectionMatrix(scene.get(), &after);
    EXPECT_DOUBLE_EQ(after(3, 2), 1);
    EXPECT_DOUBLE_EQ(after(2, 3), -3);
    EXPECT_EQ(scene->projectionType, ProjectionPerspective);

    Matrix4x4d identity;
    sceneSetModelViewMatrix(scene.get(), &identity);
    ASSERT_EQ(sceneRotateModelViewAbout(scene.get(), 0, 0, 0, AxisZ, 90), EngineOk);
    Matrix4x4d rotated;
    sceneGetModelViewMatrix(scene.get(), &rotated);
    // The engine's degree factor differs from pi / 180 after about eight digits, so the cosine of
    // 90 degrees comes out near 2.7e-8. The second check fails if someone puts the exact constant
    // in its place.
    const double radians = 90 * 0.017453292222222222;
    EXPECT_DOUBLE_EQ(rotated(0, 0), std::cos(radians));
    EXPECT_NE(rotated(0, 0), std::cos(M_PI / 2));
    EXPECT_EQ(sceneRotateModelViewAbout(scene.get(), 0, 0, 0, 1314, 90), EngineInvalidArgument);
    sceneSetModelViewMatrix(scene.get(), &identity);
    // Turning about the eye's origin would carry the offset (1, 2, 3) to (-1, 2, -3). The expected
    // x and z stay 1 and 3, so only the orientation changes.
    ASSERT_EQ(sceneTranslateModelView(scene.get(), 1, 2, 3), EngineOk);
    ASSERT_EQ(sceneRotateModelView(scene.get(), AxisY, 180), EngineOk);
    sceneGetModelViewMatrix(scene.get(), &rotated);
    EXPECT_NEAR(rotated(0, 3), 1, 1e-12) << "turned about its own origin";
    EXPECT_NEAR(rotated(2, 3), 3, 1e-12);

    // The direction (3, 0, 4) has length 5 and is stored normalised, hence 3 / 5 = 0.6. The fourth
    // component 0 marks a direction rather than a position.
    EXPECT_EQ(sceneSetLight(scene.get(), LightDirectional, 3, 0, 4), EngineOk);
    EXPECT_FLOAT_EQ(scene->light[0], 0.6f);
    EXPECT_FLOAT_EQ(scene->light[3], 0.0f);
    EXPECT_EQ(sceneSetLight(scene.get(), 1320, 0, 0, 1), EngineInvalidArgument);
    EXPECT_EQ(sceneSetDepthRange(scene.get(), 2, 1), EngineInvalidArgument);
    EXPECT_EQ(sceneSetSamplingLevel(scene.get(), 9), EngineInvalidArgument);
    EXPECT_EQ(sceneSetRenderScale(scene.get(), 0), EngineInvalidArgument);
}

TEST(RenderScene, OutputImageSizesAreChecked)
{
    ScenePtr scene(sceneCreate(nullptr));
    std::vector<uint32_t> pixels(64 * 32);
    // The line length is in bytes: 64 pixels of 4 bytes make 256, the smallest that fits.
    ASSERT_EQ(sceneSetOutputImage(scene.get(), pixels.data(), 64, 32, 256), EngineOk);
    struct Case {
        int w, h, line;
    } bad[] = {{-1, 32, 256}, {64, 0, 256}, {70000, 32, 280000}, {64, 32, 255}};
    // Each case breaks one rule. The 70000 wide image has a matching line length of 280000, so its
    // width alone is at fault, and 255 is one byte short. The shifted pointer would show up if a
    // rejected call had stored it.
    for (const Case &c : bad) {
        EXPECT_EQ(sceneSetOutputImage(scene.get(), pixels.data() + 1, c.w, c.h, c.line), EngineInvalidArgument);
        int w = 0;
        ASSERT_EQ(sceneGetImageSize(scene.get(), ImageWidth, &w), EngineOk);
        EXPECT_EQ(w, 64) << "the old image is kept";
        EXPECT_EQ(scene->outputImage, reinterpret_cast<uint8_t *>(pixels.data()));
    }
    int h = 0;
    EXPECT_EQ(sceneGetImageSize(scene.get(), ImageHeight, &h), EngineOk);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(sceneGetImageSize(scene.get(), 3003, &h), EngineInvalidArgument);
    ASSERT_EQ(sceneSetRenderScale(scene.get(), 0.5), EngineOk);
    EXPECT_EQ(scene->scaleResampling.reducedWidth, 32);
    EXPECT_EQ(scene->scaleResampling.reducedHeight, 16);
}

TEST(RenderScene, VolumesReplaceOnlyByEqualOnesAndChildrenOnlyRead)
{
    VolumePtr a = makeRandomVolume(10, 12, 9, 1);
    VolumePtr b = makeRandomVolume(10, 12, 9, 2);
    VolumePtr c = makeRandomVolume(10, 12, 8, 3);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, a.get(), nullptr), EngineOk);
    EXPECT_EQ(sceneGetLayerDevice(scene.get(), 0), 0);
    int ids[2];
    // The layer already has one mask once it has a volume, so adding two makes the three counted
    // below.
    ASSERT_EQ(sceneAddMasks(scene.get(), 0, 2, nullptr, ids), EngineOk);
    // The third volume has 8 slices instead of 9. It is refused, and the layer goes on holding the
    // first volume.
    EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, c.get(), nullptr), EngineInvalidArgument);
    EXPECT_EQ(sceneGetLayerVolume(scene.get(), 0), a.get());
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, b.get(), nullptr), EngineOk);
    EXPECT_EQ(sceneGetMaskCount(scene.get(), 0), 3) << "an equal volume keeps the masks";
    EXPECT_EQ(sceneFindLayerOfVolume(scene.get(), b.get()), 0);
    EXPECT_EQ(sceneFindLayerOfVolume(scene.get(), a.get()), -1);
    Matrix4x4d voxel;
    // The longest side has 12 voxels, so its 11 steps span one model unit and the x scale is 1 /
    // 11, although x itself has only 10 voxels.
    ASSERT_EQ(sceneGetLayerVoxelMatrix(scene.get(), 0, &voxel), EngineOk);
    EXPECT_DOUBLE_EQ(voxel(0, 0), 1.0 / 11);

    ScenePtr child(sceneCreate(scene.get()));
    ASSERT_TRUE(child);
    EXPECT_EQ(sceneGetLayerCount(child.get()), 1);
    EXPECT_EQ(sceneGetLayerVolume(child.get(), 0), b.get());
    EXPECT_EQ(sceneGetMaskCount(child.get(), 0), 3);
    Matrix4x4d identity;
    // Writes to shared layer data through a child are answered with EngineNothingToDo, not with an
    // argument error.
    EXPECT_EQ(sceneSetLayerCount(child.get(), 2), EngineNothingToDo);
    EXPECT_EQ(sceneSetLayerMatrix(child.get(), 0, &identity), EngineNothingToDo);
    EXPECT_EQ(sceneSetSamplingLevel(child.get(), 2), EngineNothingToDo);
    EXPECT_EQ(sceneSetLayerVolume(child.get(), 0, a.get(), nullptr), EngineNothingToDo);
    EXPECT_EQ(sceneSetMaskOpacity(child.get(), 0, 0, 5, 1.0f), EngineNothingToDo);
    EXPECT_EQ(sceneAddMasks(child.get(), 0, 1, nullptr, ids), EngineNothingToDo);
    EXPECT_EQ(sceneSetOption(child.get(), OptionNoOctrees), EngineNothingToDo);
    EXPECT_EQ(sceneSetOption(child.get(), OptionMaximum), EngineOk) << "a child keeps its own options";
    EXPECT_EQ(scene->options, 0u);
    // The child goes first, so that nothing shares the layers when the parent's layer count
    // changes. That change also empties layer 0.
    child.reset();

    ASSERT_EQ(sceneSetLayerCount(scene.get(), 2), EngineOk);
    EXPECT_EQ(sceneGetLayerVolume(scene.get(), 0), nullptr);
    EXPECT_EQ(sceneGetMaskCount(scene.get(), 1), 0);
}
