// The frame record, launch rectangle, pass plan and light mapping of a CUDA frame pass.

#include "engine/cuda/CudaFramePass.h"
#include "engine/cuda/CudaFrameScene.h"

#include "../EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A scene of one 12 x 10 x 8 volume over a 64 x 48 output.
struct FrameFixture {
    VolumePtr volume = makeRandomVolume(12, 10, 8, 3);
    // Declared after volume, so it is destroyed first and the volume outlives the scene that was
    // given it.
    ScenePtr scene{sceneCreate(nullptr)};
    std::vector<uint32_t> image = std::vector<uint32_t>(64 * 48, 0);
    FrameFixture()
    {
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
        // The row stride is in bytes: 64 pixels of 4 bytes make 256.
        EXPECT_EQ(sceneSetOutputImage(scene.get(), image.data(), 64, 48, 256), EngineOk);
    }
    // Reads the scene anew on each call, so a test changes the scene first and calls this
    // afterwards; an input taken earlier does not follow later changes.
    FrameRecordInput input()
    {
        FrameRecordInput in;
        EXPECT_EQ(frameRecordInputFromScene(scene.get(), 0, &in), EngineOk);
        return in;
    }
};

} // namespace

// Each failing case starts from a copy of one input that is known to build and spoils a single
// part of it, so the returned status can be traced to that part.
TEST(CudaFrameRecord, OrthographicNeverFailsAndPerspectiveNeedsAFrustumInFront)
{
    FrameFixture f;
    // Orthographic boxes on either side of the eye, reversed in depth, wide and thin.
    const double boxes[][6] = {{-0.8, 0.8, -0.6, 0.6, -3, 3}, {-1, 2, -4, 0.5, 2, 9}, {-5, 5, -5, 5, 4, -4}};
    for (const auto &b : boxes) {
        ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionOrthographic, b[0], b[1], b[2], b[3], b[4], b[5]),
                  EngineOk);
        RayCastFrameDataCuda r{};
        EXPECT_EQ(frameRecordBuild(f.input(), &r), EngineOk) << b[4] << " " << b[5];
    }
    // Perspective: near = P[2][3] / (-P[2][2] - 1); at or below 0 there is no frustum, as for a
    // singular view.
    ASSERT_EQ(sceneSetProjection(f.scene.get(), ProjectionPerspective, -0.4, 0.4, -0.3, 0.3, 0.5, 5), EngineOk);
    FrameRecordInput in = f.input();
    RayCastFrameDataCuda r{};
    EXPECT_EQ(frameRecordBuild(in, &r), EngineOk);
    for (const double nearDistance : {0.0, -0.5}) {
        const double farDistance = 5;
        FrameRecordInput bad = in;
        bad.projection[10] = -(farDistance + nearDistance) / (farDistance - nearDistance);
        bad.projection[11] = -2 * farDistance * nearDistance / (farDistance - nearDistance);
        EXPECT_EQ(frameRecordBuild(bad, &r), EngineSingularMatrix) << "near " << nearDistance;
    }
    FrameRecordInput singular = in;
    for (double &v : singular.view)
        v = 0;
    EXPECT_EQ(frameRecordBuild(singular, &r), EngineSingularMatrix) << "a singular layer view";
    // Only the model-view is flattened; the separate layer view stays invertible. Four zero
    // elements in a line make the determinant 0, so this matrix has no inverse.
    FrameRecordInput flat = in;
    for (int k = 0; k < 4; ++k)
        flat.modelView[8 + k] = 0;
    // The light type decides whether the flat model-view matters: a directional light needs its
    // inverse and fails, while the same input with a positional light still builds.
    flat.lightType = LightDirectional;
    EXPECT_EQ(frameRecordBuild(flat, &r), EngineSingularMatrix) << "a directional light under a flat model-view";
    flat.lightType = LightPositional;
    EXPECT_EQ(frameRecordBuild(flat, &r), EngineOk) << "a positional light goes through the layer view";
    // A projection type that is neither of the two known ones gets a status of its own, distinct
    // from the one for a matrix without an inverse.
    FrameRecordInput other = in;
    other.projectionType = 3;
    EXPECT_EQ(frameRecordBuild(other, &r), EngineNothingToDo);
}

// Checks the record twice: against numbers worked out from the projection box, then against the
// rays the CPU caster sets up for the same scene. The first catches an error that both
// implementations share, the second a drift between them.
TEST(CudaFrameRecord, StepsAndPixelZeroAsComputedByHandAndAsTheCpuRaysHaveThem)
{
    FrameFixture f;
    RenderScene *s = f.scene.get();
    struct Case {
        int type;
        // In the argument order of sceneSetProjection: left, right, bottom, top, near, far. The
        // float fields after the scale are the expected results.
        double box[6];
        double scale;
        float stepX, stepY, firstX, firstY, nearDistance;
    };
    // Orthographic at half scale: 32 x 24 render pixels over 1.6 x 1.2, near where the eye-space
    // z of window depth 0 lies. Perspective: 64 x 48 pixels over the 0.8 x 0.6 near plane at 0.5.
    const Case cases[] = {
        {ProjectionOrthographic, {-0.8, 0.8, -0.6, 0.6, -3, 3}, 0.5, 0.05f, 0.05f, -0.775f, -0.575f, -3.0f},
        {ProjectionPerspective, {-0.4, 0.4, -0.3, 0.3, 0.5, 5}, 1.0, 0.0125f, 0.0125f, -0.39375f, -0.29375f, 0.5f},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(sceneSetProjection(s, c.type, c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5]), EngineOk);
        ASSERT_EQ(sceneSetRenderScale(s, c.scale), EngineOk);
        // The turn makes the voxel matrix unsymmetric, so the element-by-element comparison below
        // would also notice rows exchanged with columns.
        sceneRotateModelView(s, AxisY, 30);
        RayCastFrameDataCuda r{};
        ASSERT_EQ(frameRecordBuild(f.input(), &r), EngineOk);
        // A step is the box extent over the number of render pixels: 1.6 / (64 x 0.5) = 0.05 for
        // the first case and 0.8 / 64 = 0.0125 for the second.
        EXPECT_FLOAT_EQ(r.pixelStepX, c.stepX);
        EXPECT_FLOAT_EQ(r.pixelStepY, c.stepY);
        // Pixel 0 is taken at its centre, half a step inside the box edge: -0.8 + 0.025 = -0.775,
        // and -0.4 + 0.00625 = -0.39375.
        EXPECT_FLOAT_EQ(r.firstPixelX, c.firstX);
        EXPECT_FLOAT_EQ(r.firstPixelY, c.firstY);
        EXPECT_NEAR(r.nearDistance, c.nearDistance, 1e-6);
        EXPECT_EQ(r.projectionType, c.type);
        RayCastFrame cpu{};
        // The CPU rays must be set up with the scale given to the scene, or their steps would
        // belong to another pixel grid. They are held in higher precision, hence the narrowing to
        // float before each comparison.
        ASSERT_EQ(sceneSetupLayerRays(s, 0, c.scale, 0.5, &cpu), EngineOk);
        EXPECT_FLOAT_EQ(r.firstPixelX, float(cpu.x0));
        EXPECT_FLOAT_EQ(r.pixelStepY, float(cpu.dy));
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(r.voxelMatrix[i], float(cpu.eyeToVoxel.data()[i])) << i;
    }
}

TEST(CudaFrameRecord, CurvedLightAndLimits)
{
    FrameFixture f;
    RenderScene *s = f.scene.get();
    sceneSetLight(s, LightDirectional, 0, 0, 1);
    sceneSetDepthRange(s, 0.25f, 0.75f);
    RayCastFrameDataCuda r{};
    ASSERT_EQ(frameRecordBuild(f.input(), &r), EngineOk);
    // The directional light goes through the inverted model-view (identity here).
    EXPECT_FLOAT_EQ(r.light[2], 1);
    EXPECT_FLOAT_EQ(r.nearLimit, 0.25f);
    EXPECT_FLOAT_EQ(r.farLimit, 0.75f);
    EXPECT_FLOAT_EQ(r.voxelSize[0], 1);
    FrameRecordInput curved = f.input();
    curved.curved = true;
    curved.light[0] = 3;
    // r is deliberately not cleared: it still holds the matrix of the first build, so the zeros
    // checked below must have been written by this one.
    ASSERT_EQ(frameRecordBuild(curved, &r), EngineOk);
    EXPECT_EQ(r.light[0], 3) << "curved: the light as set";
    for (float m : r.voxelMatrix)
        EXPECT_EQ(m, 0);
}

// The plan is tried with and without an octree image for each mode, because pixel ranges need both
// a compositing mode and the image.
TEST(CudaPassPlan, PixelRangesOnlyForCompositingModesWithAnOctreeImage)
{
    const int rect[4] = {0, 0, 63, 47};
    // Walks the mode constants by value, so it relies on them being consecutive from RenderShaded
    // to RenderAverage, with RenderReserved as the one gap to step over.
    for (int mode = RenderShaded; mode <= RenderAverage; ++mode) {
        if (mode == RenderReserved)
            continue;
        const bool compositing = mode == RenderShaded || mode == RenderUnshaded || mode == RenderShadedLevel;
        EXPECT_EQ(passPlanBuild(mode, 0, 1, true, 64, rect).pixelRanges, compositing) << mode;
        EXPECT_FALSE(passPlanBuild(mode, 0, 1, false, 64, rect).pixelRanges) << mode;
        // There are two kernel families only: the slab and plane modes share the unshaded one,
        // even though they do not composite.
        const int family = mode == RenderShaded || mode == RenderShadedLevel ? CudaFamilyShaded : CudaFamilyUnshaded;
        EXPECT_EQ(passPlanBuild(mode, 0, 1, false, 64, rect).family, family) << mode;
    }
}

TEST(CudaPassPlan, LayersBlocksAndGrid)
{
    // Two to four layers on one CUDA device fuse; one, or five and more, take a pass a layer.
    const struct {
        int layers;
        // The exclusive flag overrides the other two conditions: three layers on one device would
        // fuse, but the last rule expects a pass for each of them.
        bool oneDevice, exclusive, fused;
    } rules[] = {{1, true, false, false}, {2, true, false, true},  {4, true, false, true},
                 {5, true, false, false}, {9, true, false, false}, {3, false, false, false},
                 {3, true, true, false}};
    for (const auto &r : rules)
        EXPECT_EQ(framePassIsFused(r.layers, r.oneDevice, r.exclusive), r.fused) << r.layers;
    // Both corners are inclusive: 20 - 3 + 1 = 18 columns and 12 - 5 + 1 = 8 rows.
    const int rect[4] = {3, 5, 20, 12};
    // A pass layer of -1 means all layers in one fused pass; 0 or more picks a single layer.
    CudaPassPlan p = passPlanBuild(RenderUnshaded, -1, 3, true, 40, rect);
    EXPECT_EQ(p.layers, 3);
    EXPECT_EQ(p.rangeLayers, 3);
    EXPECT_EQ(passPlanBuild(RenderUnshaded, 1, 3, true, 40, rect).layers, 1);
    // The range layer count follows the scene and not the pass: a pass over layer 1 alone casts
    // one layer but still reports three here.
    EXPECT_EQ(passPlanBuild(RenderUnshaded, 1, 3, true, 40, rect).rangeLayers, 3);
    EXPECT_EQ(p.launch.block.x, 8);
    EXPECT_EQ(p.launch.block.y, 8);
    // The grid is rounded up so that no column is lost: 18 / 8 gives 3 blocks, the last one partly
    // outside the rectangle, while 8 rows fill one block exactly.
    EXPECT_EQ(p.launch.grid.x, 3); // 18 columns
    EXPECT_EQ(p.launch.grid.y, 1); // 8 rows
    EXPECT_EQ(p.info.width, 40);
    EXPECT_EQ(p.info.rowBytes, 160);
    EXPECT_EQ(p.info.x0, 3);
    EXPECT_EQ(p.info.y1, 12);
}

TEST(CudaPassPlan, TheRectangleIsClampedAndWidenedThroughTheTables)
{
    int out[4];
    // No rectangle means the whole output, and the corners are inclusive, so 64 x 48 ends at 63
    // and 47.
    passRenderRectangle(nullptr, 64, 48, nullptr, 64, 48, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 63);
    EXPECT_EQ(out[3], 47);
    // Each edge is clamped separately: -5 becomes 0, 10 stays, 90 becomes 63 and 70 becomes 47.
    const int beyond[4] = {-5, 10, 90, 70};
    passRenderRectangle(beyond, 64, 48, nullptr, 64, 48, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[2], 63);
    EXPECT_EQ(out[3], 47);
    ImageResampleData r{};
    // The tables map the 64 x 48 output to a 32 x 24 render image. They are released by hand at
    // the end of the test; the EXPECT checks in between do not return early, so that call is
    // reached.
    ASSERT_EQ(imageResampleTablesBuild(64, 48, 256, 32, 24, 0.5, &r), EngineOk);
    const int inner[4] = {10, 10, 20, 20};
    passRenderRectangle(inner, 64, 48, &r, 32, 24, out);
    const SampleData *ex = static_cast<const SampleData *>(r.tableX), *ey = static_cast<const SampleData *>(r.tableY);
    // The low edges take the first render pixel that feeds output pixel 10, the high edges the
    // last one that feeds pixel 20, so everything the resampling reads gets rendered.
    EXPECT_EQ(out[0], ex[10].first);
    EXPECT_EQ(out[1], ey[10].first);
    EXPECT_EQ(out[2], ex[20].last);
    EXPECT_EQ(out[3], ey[20].last);
    // Plain halving would give 5 to 10. The strict bounds demand at least one more render pixel on
    // either side for the filter's neighbours.
    EXPECT_LT(out[0], 5);
    EXPECT_GT(out[2], 10);
    imageResampleTablesFree(&r);
}

TEST(CudaLight, MappedIntoEachLayerAndNormalisedWhenDirectional)
{
    // Scale 2 and a shift of (1, 2, 3).
    const float m[12] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3};
    const float light[3] = {0, 3, 4};
    float out[3];
    // A direction ignores the shift in the last column: (0, 3, 4) doubles to (0, 6, 8), whose
    // length 10 brings it to (0, 0.6, 0.8).
    lightToLayer(m, light, LightDirectional, out);
    EXPECT_FLOAT_EQ(out[0], 0);
    EXPECT_FLOAT_EQ(out[1], 0.6f);
    EXPECT_FLOAT_EQ(out[2], 0.8f);
    // A position takes the shift and keeps its length: (0 + 1, 6 + 2, 8 + 3) = (1, 8, 11).
    lightToLayer(m, light, LightPositional, out);
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 8);
    EXPECT_FLOAT_EQ(out[2], 11);
    // A zero direction has no length to divide by; it must stay zero, and a NaN from 0 / 0 would
    // fail these comparisons.
    const float none[3] = {0, 0, 0};
    lightToLayer(m, none, LightDirectional, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}

TEST(CudaPassParams, ThePassHandsTheKernelsItsRecordPlanAndLayers)
{
    // Two layers with device records of their own (no device: the records only).
    FrameFixture f;
    RenderScene *s = f.scene.get();
    ASSERT_EQ(sceneSetLayerCount(s, 2), EngineOk);
    for (int l = 0; l < 2; ++l)
        ASSERT_EQ(sceneSetLayerVolume(s, l, f.volume.get(), nullptr), EngineOk);
    // The length 2 is chosen so that a light passed on without normalising would show up in the
    // check for 1.
    sceneSetLight(s, LightDirectional, 0, 0, 2);
    s->renderMode = RenderUnshaded;
    LAYER_DATA_CUDA layers[2]{};
    for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < 16; ++i)
            layers[l].voxelMatrix[i] = i % 5 == 0 ? float(l + 1) : 0; // layer 1 doubles
        layers[l].voxelMatrix[15] = 1;
        // Sizes 10 and 11 and mask counts 1 and 2 differ between the layers, so a record taken
        // from the wrong layer is noticed.
        layers[l].device.volumeSize[0] = float(10 + l);
        layers[l].device.maskCount = l + 1;
    }
    CudaSceneContext context{};
    context.layers = layers;
    context.device.clipPlaneCount = 3;
    context.device.opacityThreshold = 0.25f;
    // The scene only borrows this context, which lives on the test's stack together with its layer
    // array.
    s->cuda = &context;
    RayCastFrameDataCuda record{};
    ASSERT_EQ(frameRecordBuild(f.input(), &record), EngineOk);
    record.depthRowLength = 64;
    const int rect[4] = {1, 2, 30, 40};
    RayKernelParams p;
    // The fused pass. Layer 0's matrix is the identity, so the mapping from its voxels to those of
    // layer 1 is simply layer 1's scale of 2.
    fillKernelParams(s, record, passPlanBuild(s->renderMode, -1, 2, false, 64, rect), -1, context.device, nullptr, &p);
    EXPECT_EQ(p.layerCount, 2);
    EXPECT_EQ(p.x0, 1);
    EXPECT_EQ(p.y1, 40);
    EXPECT_EQ(p.rowBytes, 256);
    EXPECT_EQ(p.depthRowLength, 64);
    EXPECT_EQ(p.clipCount, 3);
    EXPECT_EQ(p.threshold, 0.25f);
    EXPECT_EQ(p.renderMode, RenderUnshaded);
    EXPECT_EQ(p.firstPixel[0], record.firstPixelX);
    EXPECT_EQ(p.layers[1].size[0], 11);
    EXPECT_EQ(p.layers[1].matrix[0], 2) << "fused: layer 0's voxels to each layer's";
    EXPECT_FLOAT_EQ(p.layers[1].light[2], 1) << "directional: normalised in each layer";
    // The same scene with layer 1 alone: its records move to slot 0, and its matrix there is the
    // identity although its voxel matrix scales by 2.
    fillKernelParams(s, record, passPlanBuild(s->renderMode, 1, 2, false, 64, rect), 1, context.device, nullptr, &p);
    EXPECT_EQ(p.layerCount, 1);
    EXPECT_EQ(p.layers[0].maskCount, 2) << "the pass layer's records";
    EXPECT_EQ(p.layers[0].matrix[0], 1) << "a single layer casts in its own voxels";
    EXPECT_EQ(p.layers[0].matrix[3], 0);
    // Locals are destroyed in reverse order, so the context goes before the fixture's scene;
    // detaching it keeps the scene from being destroyed with a dangling pointer.
    s->cuda = nullptr;
}

#ifdef ZX_WITH_CUDA_BACKEND
#include "engine/EngineCuda.h"
#include "engine/cuda/CudaSceneContext.h"

namespace {

// A scene whose one layer lies on the first CUDA device, over an output with input colour and
// depth; null when this machine has no device.
struct DeviceFrame {
    VolumePtr volume;
    ScenePtr scene{sceneCreate(nullptr)};
    std::vector<uint32_t> image, colour;
    std::vector<float> depth;
    bool ready = false;
    // A constructor cannot skip a test, so each early return just leaves ready false and the test
    // body does the skipping.
    DeviceFrame(int width, int height)
    {
        if (deviceCountCuda() == 0)
            return;
        volume.reset(volumeCreate());
        std::vector<uint16_t> values(16 * 16 * 16, 60);
        volumeSetValueOffset(volume.get(), 1);
        volumeSetGeometry(volume.get(), 16, 16, 16, 1, 1, 1);
        volumeSetValueRange(volume.get(), 0, 200);
        // Engine device 1 need not be a CUDA device, so its type is checked after attaching.
        if (volumeAttachDevice(volume.get(), 1, 1) != EngineOk || deviceGetType(volume->deviceIndex) != DeviceCuda)
            return;
        // One slice is 16 x 16 = 256 values, hence the stride through the block.
        for (int z = 0; z < 16; ++z)
            if (volumeAppendSlice(volume.get(), values.data() + z * 256, PixelUInt16) != EngineOk)
                return;
        if (sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr) != EngineOk)
            return;
        for (int s = 0; s <= 200; ++s)
            sceneSetMaskOpacity(scene.get(), 0, 0, s, 0.05f);
        resize(width, height);
        sceneSetOption(scene.get(), OptionInputImages);
        ready = sceneCudaContext(scene.get()) != nullptr;
    }
    // Assigning may move the vectors' storage, so the scene must be handed all three pointers
    // again after every size change.
    void resize(int width, int height)
    {
        image.assign(size_t(width) * height, 0);
        colour.assign(image.size(), 0);
        // Depth 1 is the far end of the window range, so the input depth hides none of the volume.
        depth.assign(image.size(), 1.0f);
        for (size_t i = 0; i < colour.size(); i += 7)
            colour[i] = 0xff204060u;
        sceneSetOutputImage(scene.get(), image.data(), width, height, width * 4);
        sceneSetInputColorBuffer(scene.get(), colour.data());
        sceneSetInputDepthBuffer(scene.get(), depth.data());
    }
};

} // namespace

TEST(CudaFrameOnDevice, AChangedOnlyFrameOfTheSameInputLeavesTheImage)
{
    DeviceFrame f(40, 30);
    if (!f.ready)
        GTEST_SKIP() << "no CUDA device on this machine: frames cannot run on one";
    ASSERT_EQ(sceneRender(f.scene.get()), EngineOk);
    const std::vector<uint32_t> whole = f.image;
    // Nothing was changed since the full frame, so whatever this call redraws or skips, the bytes
    // must equal the copy taken above.
    ASSERT_EQ(sceneRenderChanged(f.scene.get()), EngineOk);
    EXPECT_EQ(f.image, whole);
}

TEST(CudaFrameOnDevice, ASizeChangeDropsTheSavedInputs)
{
    DeviceFrame f(40, 30);
    if (!f.ready)
        GTEST_SKIP() << "no CUDA device on this machine: frames cannot run on one";
    ASSERT_EQ(sceneRender(f.scene.get()), EngineOk);
    // The context is fetched once and read again after the second frame, so the test also relies
    // on a size change keeping the same context object.
    const CudaSceneContext *c = sceneCudaContext(f.scene.get());
    EXPECT_EQ(c->previousInputWidth, 40);
    f.resize(24, 20);
    ASSERT_EQ(sceneRenderChanged(f.scene.get()), EngineOk);
    EXPECT_EQ(c->previousInputWidth, 24);
    EXPECT_EQ(c->previousInputHeight, 20);
}

TEST(CudaFrameOnDevice, ScaleOneMakesNoReducedBuffers)
{
    DeviceFrame f(40, 30);
    if (!f.ready)
        GTEST_SKIP() << "no CUDA device on this machine: frames cannot run on one";
    ASSERT_EQ(scenePrepareFrameCuda(f.scene.get(), 1), EngineOk);
    const CudaSceneContext *c = sceneCudaContext(f.scene.get());
    EXPECT_TRUE(c->frameColor);
    EXPECT_FALSE(c->reducedOutput);
    EXPECT_FALSE(c->changedPixelsScaled);
    EXPECT_EQ(c->renderWidth, 40);
    // Preparing and copying belong together: frameColor is set by the first call and cleared again
    // by this one.
    sceneCopyChangedPixelsCuda(f.scene.get(), 0, nullptr);
    EXPECT_FALSE(c->frameColor);
}

TEST(CudaFrameOnDevice, ARectangleOutsideTheOutputCopiesNothing)
{
    DeviceFrame f(40, 30);
    if (!f.ready)
        GTEST_SKIP() << "no CUDA device on this machine: frames cannot run on one";
    // A recognisable fill makes any write to the output visible, including one that writes zeros.
    std::fill(f.image.begin(), f.image.end(), 0x01020304u);
    const std::vector<uint32_t> before = f.image;
    ASSERT_EQ(scenePrepareFrameCuda(f.scene.get(), 0), EngineOk);
    // Outside on both axes: the output's last column is 39 and its last row 29.
    const int outside[4] = {50, 40, 60, 45};
    sceneCopyChangedPixelsCuda(f.scene.get(), 1, outside);
    EXPECT_EQ(f.image, before);
}
#endif
