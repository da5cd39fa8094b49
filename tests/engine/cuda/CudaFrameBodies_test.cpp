// The per-pixel and per-word bodies of a CUDA frame over an emulated grid, against the CPU frame.

#include "engine/cuda/CudaFrameBodies.h"

#include "../EngineTestSupport.h"
#include "engine/EngineScene.h"
#include "engine/cuda/CudaSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// The CPU frame's steps, as the frame renderer calls them.
EngineStatus scenePrepareFrame(RenderScene *scene, int layer, int deviceType, int changedOnly);
// These functions are declared by hand, so a changed parameter list in the renderer must be
// repeated here or the test no longer links. They stand outside the unnamed namespace because
// inside it they would name different, local functions.
void sceneFinishFrame(RenderScene *scene, int layer, int deviceType, int success, const int *rect);
EngineStatus sceneComputeChangedPixels(RenderScene *scene);

namespace {

// Pixels are packed 32 to a word, lowest bit first: pixel 40 is bit 8 of word 1.
bool maskBit(const std::vector<uint32_t> &mask, int64_t p) { return (mask[size_t(p >> 5)] >> (p & 31)) & 1u; }

// Runs a per-word body over its launch plan. Indices are passed on unfiltered, so a body has to
// ignore any index beyond its last word that the plan's block size brings in.
template <class Body> void overWords(int64_t words, Body &&body)
{
    emulateGrid(wordLaunchPlan(words), [&](int i, int, int) { body(int64_t(i)); });
}

} // namespace

TEST(CudaFrameDepth, NothingDrawnIsInfinitelyFarAndDepthRunsFromNearToFar)
{
    // The render size is half the output size, and render pixel (x, y) reads output pixel (2x + 1,
    // 2y + 1).
    const int W = 8, H = 4, rw = 4, rh = 2;
    std::vector<uint32_t> colour(W * H, 0xff102030u);
    std::vector<float> depth(W * H, 0.5f);
    colour[0] = 0; // render pixel (0, 0) reads output pixel (1, 1): keep it drawn
    colour[size_t(1 * W + 3)] = 0; // render pixel (1, 0) reads (3, 1)
    depth[size_t(1 * W + 5)] = 0;  // render pixel (2, 0) reads (5, 1)
    depth[size_t(1 * W + 7)] = 1;  // render pixel (3, 0) reads (7, 1)
    std::vector<float> out(rw * rh);
    for (const int type : {int(ProjectionOrthographic), int(ProjectionPerspective)}) {
        const DepthResizeArgs a{colour.data(), depth.data(), out.data(), W, H, rw, rh, type, 0.5f, 5.0f};
        emulateGrid(sliceLaunchPlan(rw, rh), [&](int x, int y, int) { depthResizePixel(a, x, y); });
        EXPECT_FALSE(std::isinf(out[0]));
        EXPECT_TRUE(std::isinf(out[1]) && out[1] > 0) << "colour 0, whatever the depth";
        // Both projections must agree at the two ends of the range and differ only in between.
        EXPECT_NEAR(out[2], 0.5f, 1e-5) << "z 0: near";
        EXPECT_NEAR(out[3], 5.0f, 1e-5) << "z 1: far";
        EXPECT_GT(out[4], 0.5f);
        EXPECT_LT(out[4], 5.0f);
    }
    // Orthographic depth is linear, perspective depth is not.
    const DepthResizeArgs ortho{colour.data(), depth.data(), out.data(), W, H, rw, rh, ProjectionOrthographic, 0.5f,
                                5.0f};
    // Render pixel (0, 1) lands in out[4] and reads an untouched depth of 0.5, which gives 0.5 +
    // 0.5 * 4.5 = 2.75.
    depthResizePixel(ortho, 0, 1);
    EXPECT_NEAR(out[4], 2.75f, 1e-5);
    const DepthResizeArgs persp{colour.data(), depth.data(), out.data(), W, H, rw, rh, ProjectionPerspective, 0.5f,
                                5.0f};
    depthResizePixel(persp, 0, 1);
    // The perspective depth is far * near / (far - z * (far - near)): 2.5 / 2.75, about 0.909 for
    // the same z of 0.5.
    EXPECT_NEAR(out[4], 5.0 * 0.5 / (5.0 - 0.5 * 4.5), 1e-5);
}

// Runs the difference body in three modes: without a previous frame, against one, and without
// depth buffers. The loops read all 96 mask bits, so bits 75 to 95, which belong to no pixel, must
// come out clear.
TEST(CudaFrameChangedPixels, AFirstFrameMarksWhatWasDrawnOrMovedOffTheFarPlane)
{
    const int64_t n = 75; // three words, the last partly used
    std::vector<uint32_t> colour(n, 0), previous(n, 0);
    std::vector<float> depth(n, 1.0f), previousDepth(n, 1.0f);
    colour[3] = 5;
    depth[40] = 0.5f;
    colour[74] = 1;
    depth[60] = NAN;
    // The fill value shows that the body writes whole words instead of adding bits to what was
    // there.
    std::vector<uint32_t> mask(3, 0xdeadbeefu);
    // Null previous buffers stand for an empty frame: a pixel counts as changed when its colour is
    // not 0 or its depth is not 1.
    ImageDifferenceArgs first{colour.data(), nullptr, depth.data(), nullptr, n, mask.data()};
    overWords(3, [&](int64_t i) { imageDifferenceWord(first, i); });
    for (int64_t p = 0; p < 96; ++p)
        EXPECT_EQ(maskBit(mask, p), p == 3 || p == 40 || p == 60 || p == 74) << p;
    // Against a previous frame: what differs in colour or depth.
    previous = colour;
    previousDepth = depth;
    // Only pixels 3 and 40 are altered in the copy. Pixel 74 is now equal and drops out, while
    // pixel 60 stays because NaN compares unequal even to itself.
    previous[3] = 6;
    previousDepth[40] = 0.25f;
    ImageDifferenceArgs next{colour.data(), previous.data(), depth.data(), previousDepth.data(), n, mask.data()};
    overWords(3, [&](int64_t i) { imageDifferenceWord(next, i); });
    for (int64_t p = 0; p < 96; ++p)
        EXPECT_EQ(maskBit(mask, p), p == 3 || p == 40 || p == 60) << p << ": a NaN depth always differs";
    ImageDifferenceArgs noDepth{colour.data(), previous.data(), nullptr, nullptr, n, mask.data()};
    overWords(3, [&](int64_t i) { imageDifferenceWord(noDepth, i); });
    for (int64_t p = 0; p < 96; ++p)
        EXPECT_EQ(maskBit(mask, p), p == 3) << p;
}

// Lets the CPU frame produce its full and reduced masks, repeats the steps with the word bodies,
// and expects identical bits in both.
TEST(CudaFrameChangedPixels, ReducedMasksEqualTheCpuFrames)
{
    // 851 pixels need 27 words, the last only partly used, and rows do not start on word
    // boundaries.
    const int W = 37, H = 23;
    std::vector<uint16_t> values(4 * 4 * 4, 9);
    VolumePtr v = makeVolume(4, 4, 4, values);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    std::vector<uint32_t> output(W * H, 0), colour(W * H, 0);
    std::vector<float> depth(W * H, 1.0f);
    std::mt19937 random(4);
    for (int k = 0; k < 9; ++k)
        colour[random() % colour.size()] = 0xff000000u | uint32_t(random());
    ASSERT_EQ(sceneSetOutputImage(scene.get(), output.data(), W, H, W * 4), EngineOk);
    ASSERT_EQ(sceneSetRenderScale(scene.get(), 0.45), EngineOk);
    ASSERT_EQ(sceneSetInputColorBuffer(scene.get(), colour.data()), EngineOk);
    ASSERT_EQ(sceneSetInputDepthBuffer(scene.get(), depth.data()), EngineOk);
    ASSERT_EQ(sceneSetOption(scene.get(), OptionInputImages), EngineOk);
    RenderScene *s = scene.get();
    ASSERT_EQ(sceneComputeChangedPixels(s), EngineOk);
    const int64_t fullWords = maskWordCount(int64_t(W) * H);
    // The unwidened mask is copied out as the input of the word bodies. The scene's own copy is
    // then freed and cleared, so that scenePrepareFrame starts from no mask.
    std::vector<uint32_t> full(s->changedPixels, s->changedPixels + fullWords);
    std::free(s->changedPixels);
    s->changedPixels = nullptr;
    ASSERT_EQ(scenePrepareFrame(s, -1, DeviceCpu, 1), EngineOk);
    ASSERT_TRUE(s->changedPixelsScaled);

    const ImageResampleData &r = s->scaleResampling;
    const ResampleTables t = resampleTablesOf(r, r.tableX, r.tableY);
    const int64_t reducedWords = maskWordCount(int64_t(r.reducedWidth) * r.reducedHeight);
    std::vector<uint32_t> reduced(size_t(reducedWords), 0);
    // The launch counts full words although the reduced mask is the target, so several of them can
    // mark bits in one reduced word, which must start at zero.
    overWords(fullWords, [&](int64_t i) { changedMaskToReducedWord(t, full.data(), reduced.data(), i); });
    // Going back marks the full pixels that depend on a marked reduced pixel, which can widen the
    // full mask.
    overWords(fullWords, [&](int64_t i) { changedMaskToFullWord(t, reduced.data(), full.data(), i); });
    // The reduced mask is cleared and rebuilt from the widened full mask, because newly marked
    // pixels may need further reduced ones.
    std::fill(reduced.begin(), reduced.end(), 0);
    overWords(fullWords, [&](int64_t i) { changedMaskToReducedWord(t, full.data(), reduced.data(), i); });
    EXPECT_EQ(full, std::vector<uint32_t>(s->changedPixels, s->changedPixels + fullWords));
    EXPECT_EQ(reduced, std::vector<uint32_t>(s->changedPixelsScaled, s->changedPixelsScaled + reducedWords));
    // Ends the frame opened by scenePrepareFrame, and comes after the last use of the masks and of
    // r, which refers into the scene.
    sceneFinishFrame(s, -1, DeviceCpu, 0, nullptr);
}

// Scales one random image up with the CPU routine and with two device passes, x then y, and
// compares every byte.
TEST(CudaFrameScaleUp, WithinOneOfTheCpuOverAnEmptyOutput)
{
    const int W = 45, H = 31;
    ImageResampleData r{};
    ASSERT_EQ(imageResampleTablesBuild(W, H, W * 4, 23, 16, 0.5, &r), EngineOk);
    std::vector<uint8_t> reducedImage(size_t(r.reducedWidth) * r.reducedHeight * 4);
    std::mt19937 random(8);
    for (size_t p = 0; p < reducedImage.size(); p += 4) {
        // About a quarter of the pixels are fully transparent. Colours are drawn from 0 to alpha,
        // which keeps the input premultiplied.
        const int alpha = random() % 4 == 0 ? 0 : int(random() % 256);
        reducedImage[p + 3] = uint8_t(alpha);
        for (int k = 0; k < 3; ++k)
            reducedImage[p + size_t(k)] = uint8_t(alpha ? random() % (alpha + 1) : 0);
    }
    std::vector<uint8_t> cpu(size_t(W) * H * 4, 0);
    ASSERT_EQ(workerPoolUpscaleImage(nullptr, nullptr, nullptr, &r, reducedImage.data(), cpu.data()), EngineOk);

    const ResampleTables t = resampleTablesOf(r, r.tableX, r.tableY);
    // Between the passes the image already has the full width but still the reduced height. All
    // output starts at zero, so compositing adds nothing from below.
    std::vector<uint8_t> temporary(size_t(W) * r.reducedHeight * 4, 0), device(size_t(W) * H * 4, 0);
    const ResampleImageArgs alongX{t.x, t.weightsX, reducedImage.data(), r.reducedBytesPerLine, temporary.data(),
                                   int64_t(W) * 4, W, r.reducedHeight, AxisX};
    emulateGrid(sliceLaunchPlan(W, r.reducedHeight), [&](int x, int y, int) { resampleImagePixel(alongX, x, y); });
    // The y pass reads several rows of temporary for one pixel, so the whole x grid must have
    // finished first.
    const ResampleImageArgs alongY{t.y, t.weightsY, temporary.data(), int64_t(W) * 4, device.data(), int64_t(W) * 4,
                                   W, H, AxisY};
    emulateGrid(sliceLaunchPlan(W, H), [&](int x, int y, int) { resampleImagePixel(alongY, x, y); });
    int worst = 0, premultiplied = 0;
    for (size_t i = 0; i < cpu.size(); ++i) {
        worst = std::max(worst, std::abs(int(cpu[i]) - int(device[i])));
        if (i % 4 != 3)
            premultiplied += device[i] > device[i - i % 4 + 3];
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(premultiplied, 0) << "no colour above its alpha";
    // The tables are released last because t and both argument sets were built from them.
    imageResampleTablesFree(&r);
}

TEST(CudaFrameScaleUp, CompositesOverWhatTheOutputHolds)
{
    // One tap of weight 1: a half-covering source pixel over an opaque one.
    const SampleData entry{0, 0, 0};
    const float weight = 1;
    const uint8_t source[4] = {0, 100, 0, 128};
    uint8_t destination[4] = {200, 0, 0, 255};
    const ResampleImageArgs a{&entry, &weight, source, 4, destination, 4, 1, 1, AxisX};
    resampleImagePixel(a, 0, 0);
    // The source covers 128 / 255, so about 99.6 of the 200 below remains. The source colour is
    // premultiplied and enters as 100 unscaled, and alpha adds up to 128 + 127 = 255.
    EXPECT_NEAR(destination[0], 200 * (1 - 128.0 / 255), 1);
    EXPECT_NEAR(destination[1], 100, 1);
    EXPECT_EQ(destination[3], 255);
}

TEST(CudaFrameCopy, OnlyMarkedPixelsAreTaken)
{
    const int W = 7, H = 5;
    std::vector<uint32_t> target(W * H, 1), source(W * H, 2), mask(2, 0);
    // The marked pixels include both ends of the first row, the very last pixel and two in the
    // second mask word, where 33 is bit 1.
    const int marked[] = {0, 6, 17, 33, 34};
    for (int p : marked)
        mask[size_t(p >> 5)] |= 1u << (p & 31);
    const CopyByMaskArgs a{target.data(), source.data(), mask.data(), W, H};
    emulateGrid(sliceLaunchPlan(W, H), [&](int x, int y, int) { copyPixelByMask(a, x, y); });
    for (int p = 0; p < W * H; ++p)
        EXPECT_EQ(target[size_t(p)], std::find(std::begin(marked), std::end(marked), p) != std::end(marked) ? 2u : 1u)
            << p;
}

// Traces the same five rays through sceneTraceRays and through the device body with a host
// sampler, using the scene's own lookup tables for both.
TEST(CudaTraceRays, AUniformBlockAsTheCpuTracesItAndAMissIsEmpty)
{
    const int n = 12;
    std::vector<uint16_t> values(n * n * n, 80);
    VolumePtr v = makeVolume(n, n, n, values, 0, 200);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    // Every value in the range gets the same opacity and ambient weight, so the result does not
    // hinge on which table entry a sample hits.
    for (int s = 0; s <= 200; ++s) {
        sceneSetMaskOpacity(scene.get(), 0, 0, s, 0.2f);
        sceneSetMaskMaterial(scene.get(), 0, 0, MaterialAmbient, s, 1, 0.5f, 0);
    }
    // Along each axis, a diagonal, and one ray beside the volume.
    const float starts[] = {1, 5, 5, 5, 1, 6, 6, 6, 1, 2, 2, 2, -30, 5, 5};
    const float steps[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.7f, 0.7f, 0.7f, 0, 1, 0};
    // Six steps from the chosen starts keep the first four rays inside the 12-voxel cube; the
    // diagonal one ends near 5.5.
    const int rays = 5, stepCount = 6;
    // The fill value 7 keeps an unwritten result from passing as the empty 0 expected of the last
    // ray.
    std::vector<uint32_t> cpu(rays, 7);
    ASSERT_EQ(sceneTraceRays(scene.get(), 0, stepCount, starts, steps, cpu.data(), rays), EngineOk);
    std::vector<uint16_t> stored(values.size());
    ASSERT_EQ(volumeReadVoxels(v.get(), stored.data(), PixelUInt16), EngineOk);
    for (uint16_t &s : stored)
        s = uint16_t(s + 1); // read back as values; the texture holds stored values
    const MaskLayer *m = sceneLayer(scene.get(), 0)->masks[0];
    const HostVolumeSampler sampler{stored.data(), n, n, n, VolumeTextureNormalizedBorder};
    std::vector<uint32_t> device(rays, 7);
    // The CPU tables: per entry and component the cumulative alpha, then the three colours.
    const TraceRaysArgs a{starts, steps, device.data(), rays, stepCount, n, n, n, m->opacitySum,
                          {&m->preintegrated[0][0][1], &m->preintegrated[0][1][1]}, 12,
                          m->flags & (MaskFlagAmbient | MaskFlagDiffuse), float(scene->opacityThreshold),
                          float(scene->opacitySaturation)};
    // The launch covers 256 indices for five rays, so traceRay has to return without writing for
    // any index past the ray count.
    emulateGrid(LaunchPlan{{1, 1, 1}, {256, 1, 1}}, [&](int i, int, int) { traceRay(a, sampler, i); });
    for (int i = 0; i < rays - 1; ++i) {
        const uint8_t *c = reinterpret_cast<const uint8_t *>(&cpu[size_t(i)]);
        const uint8_t *d = reinterpret_cast<const uint8_t *>(&device[size_t(i)]);
        // Requires clearly gathered opacity, since two nearly empty results would otherwise count
        // as agreement.
        EXPECT_GT(c[3], 100) << i;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(d[k], c[k], 2) << "ray " << i << " byte " << k; // rounding and the 8-bit filter
    }
    EXPECT_EQ(cpu[rays - 1], 0u);
    EXPECT_EQ(device[rays - 1], 0u) << "a ray that misses the volume";
}
