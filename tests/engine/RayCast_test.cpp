#include "EngineTestSupport.h"

#include "engine/RayCastFrame.h"
#include "engine/RayCastMip.h"
#include "engine/RayCastSimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

struct Render {
    VolumePtr volume;
    ScenePtr scene;
    WorkerPoolPtr pool;
    int w, h;
    std::vector<uint32_t> image;

    Render(VolumePtr v, int width, int height, int threads = 1) : volume(std::move(v)), w(width), h(height)
    {
        if (threads > 1)
            pool = makeStartedPool(threads);
        scene.reset(sceneCreate(nullptr));
        sceneSetWorkerPool(scene.get(), pool.get());
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
        image.assign(size_t(w) * h, 0);
        sceneSetOutputImage(scene.get(), image.data(), w, h, 4 * w);
        // Orthographic view of the unit model box.
        sceneSetProjection(scene.get(), ProjectionOrthographic, -0.6, 0.6, -0.6, 0.6, -2, 2);
    }
    // Opacity and ambient colour (red, green, blue) for every volume value.
    template <typename F> void transfer(int mask, F f)
    {
        for (int v = volume->minimum; v <= volume->maximum; ++v) {
            float a, r, g, b;
            f(v, a, r, g, b);
            sceneSetMaskOpacity(scene.get(), 0, mask, v, a);
            sceneSetMaskMaterial(scene.get(), 0, mask, MaterialAmbient, v, r, g, b);
        }
    }
    uint8_t byteAt(int x, int y, int k) const { return reinterpret_cast<const uint8_t *>(&image[size_t(y) * w + x])[k]; }
};

VolumePtr constantVolume(int nx, int ny, int nz, uint16_t value)
{
    return makeVolume(nx, ny, nz, std::vector<uint16_t>(size_t(nx) * ny * nz, value), 0, 100);
}

VolumePtr zRamp(int nx, int ny, int nz, int stepPerSlice)
{
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    for (int z = 0; z < nz; ++z)
        for (int i = 0; i < nx * ny; ++i)
            values[size_t(z) * nx * ny + i] = uint16_t(z * stepPerSlice);
    return makeVolume(nx, ny, nz, values, 0, 1000);
}

} // namespace

TEST(RayCast, HalfOpacityComposesToOneMinusHalfToTheK)
{
    for (int k : {1, 2, 3, 5, 8}) {
        Render r(constantVolume(9, 9, k + 1, 50), 8, 8);
        r.transfer(0, [](int, float &a, float &cr, float &cg, float &cb) {
            a = 0.5f;
            cr = cg = cb = 1;
        });
        ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
        const double alpha = 1 - std::pow(0.5, k);
        EXPECT_NEAR(r.byteAt(4, 4, 3), 255 * alpha, 1.0) << k;
        EXPECT_NEAR(r.byteAt(4, 4, 0), 255 * alpha, 1.0) << k;
    }
    // A ray stops at 0.999: colour placed behind the tenth sample does not show.
    std::vector<uint16_t> values(9 * 9 * 40, 50);
    for (size_t i = size_t(9 * 9 * 12); i < values.size(); ++i)
        values[i] = 60;
    Render deep(makeVolume(9, 9, 40, values, 0, 100), 8, 8);
    deep.transfer(0, [](int v, float &a, float &cr, float &cg, float &cb) {
        a = 0.5f;
        cr = v >= 55 ? 1.0f : 0.0f;
        cg = cb = 0;
    });
    ASSERT_EQ(sceneRender(deep.scene.get()), EngineOk);
    EXPECT_EQ(deep.byteAt(4, 4, 2), 0) << "nothing behind the saturating samples";
    EXPECT_EQ(deep.byteAt(4, 4, 3), 255);
}

TEST(RayCast, SamplesJumpingOverAOneValueOpacityStillDrawIt)
{
    Render r(zRamp(9, 9, 12, 10), 8, 8);
    r.transfer(0, [](int v, float &a, float &cr, float &cg, float &cb) {
        a = v == 55 ? 1.0f : 0.0f;
        cr = cg = cb = 1;
    });
    ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
    EXPECT_NEAR(r.byteAt(4, 4, 3), 255 * 0.1, 1.5) << "one tenth over a jump of ten values";
}

TEST(RayCast, InputDepthNearerThanTheVolumeKeepsTheInputColour)
{
    Render r(constantVolume(9, 9, 9, 50), 8, 8);
    r.transfer(0, [](int, float &a, float &cr, float &cg, float &cb) {
        a = 1;
        cr = 1;
        cg = cb = 0;
    });
    std::vector<uint32_t> colour(64, 0xff00ff00u);
    std::vector<float> depth(64, 1.0f);
    depth[4 * 8 + 4] = 0.0f; // at the near plane, in front of the volume
    sceneSetInputColorBuffer(r.scene.get(), colour.data());
    sceneSetInputDepthBuffer(r.scene.get(), depth.data());
    ASSERT_EQ(sceneSetOption(r.scene.get(), OptionInputImages), EngineOk);
    ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
    EXPECT_EQ(r.image[4 * 8 + 4], 0xff00ff00u);
    EXPECT_EQ(r.byteAt(3, 3, 2), 255) << "behind the volume the ray shows";
}

TEST(RayCast, PlaneModeSamplesAtTheNearPlaneOrTheEntry)
{
    // Values follow z; the eye plane z = 0 passes through the middle of the volume.
    for (bool cut : {false, true}) {
        Render r(zRamp(9, 9, 21, 10), 8, 8);
        r.transfer(0, [](int v, float &a, float &cr, float &cg, float &cb) {
            a = 1;
            cr = float(v) / 255.0f;
            cg = cb = 0;
        });
        sceneSetOption(r.scene.get(), OptionPlane);
        if (cut)
            sceneSetOption(r.scene.get(), OptionCutDepth);
        ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
        const int expected = cut ? 100 : 0; // slice 10 of 0..20, or the front slice
        EXPECT_NEAR(r.byteAt(4, 4, 2), expected, 1) << cut;
    }
}

TEST(RayCast, PassModesFollowLightAndLevel)
{
    Render r(constantVolume(9, 9, 9, 50), 8, 8);
    r.transfer(0, [](int, float &a, float &cr, float &cg, float &cb) {
        a = 0.1f;
        cr = cg = cb = 1;
    });
    ASSERT_EQ(maskEnsureTables(r.scene.get(), 0, 0), EngineOk);
    EXPECT_EQ(sceneGetLayerRenderMode(r.scene.get(), 0, RenderShaded), RenderUnshaded);
    sceneSetLight(r.scene.get(), LightDirectional, 0, 0, 1);
    EXPECT_EQ(sceneGetLayerRenderMode(r.scene.get(), 0, RenderShaded), RenderUnshaded) << "ambient only";
    sceneSetMaskMaterial(r.scene.get(), 0, 0, MaterialDiffuse, 50, 1, 1, 1);
    ASSERT_EQ(maskEnsureTables(r.scene.get(), 0, 0), EngineOk);
    EXPECT_EQ(sceneGetLayerRenderMode(r.scene.get(), 0, RenderShaded), RenderShaded);
    sceneSetSamplingLevel(r.scene.get(), 2);
    ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
    EXPECT_EQ(r.scene->renderMode, RenderShadedLevel);
    sceneSetLight(r.scene.get(), LightNone, 0, 0, 0);
    ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
    EXPECT_EQ(r.scene->renderMode, RenderUnshaded);
    sceneSetOption(r.scene.get(), OptionMaximum);
    ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
    EXPECT_EQ(r.scene->renderMode, RenderMaximum);
}

TEST(RayCast, RectanglesAndChangedPixelsRedrawOnlyTheirPixels)
{
    Render r(constantVolume(9, 9, 9, 50), 8, 8);
    r.transfer(0, [](int, float &a, float &cr, float &cg, float &cb) {
        a = 1;
        cr = 1;
        cg = cb = 0;
    });
    std::fill(r.image.begin(), r.image.end(), 0x11111111u);
    ASSERT_EQ(sceneRenderRect(r.scene.get(), 5, 2, 20, 3), EngineOk);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 5 && y >= 2 && y <= 3;
            EXPECT_EQ(r.image[size_t(y) * 8 + x] == 0x11111111u, !inside) << x << " " << y;
        }
    const std::vector<uint32_t> before = r.image;
    ASSERT_EQ(sceneRenderRect(r.scene.get(), 20, 20, 30, 30), EngineOk);
    EXPECT_EQ(r.image, before) << "a rectangle outside the image keeps the frame";

    sceneSetOption(r.scene.get(), OptionInputImages);
    EXPECT_EQ(sceneRenderChanged(r.scene.get()), EngineNothingToDo) << "no input colour at all";
    std::vector<uint32_t> colour(64, 0x80000000u);
    std::vector<float> depth(64, 1.0f);
    sceneSetInputColorBuffer(r.scene.get(), colour.data());
    sceneSetInputDepthBuffer(r.scene.get(), depth.data());
    ASSERT_EQ(sceneRenderChanged(r.scene.get()), EngineOk);
    const std::vector<uint32_t> frame = r.image;
    std::fill(r.image.begin(), r.image.end(), 0u);
    r.image = frame;
    ASSERT_EQ(sceneRenderChanged(r.scene.get()), EngineOk);
    EXPECT_EQ(r.image, frame) << "unchanged inputs, identical frame";
}

namespace {
int cancelNow(void *) { return 1; }
} // namespace

TEST(RayCast, FailuresOfAFrame)
{
    Render r(constantVolume(9, 9, 9, 50), 8, 8);
    sceneSetCancelCallback(r.scene.get(), cancelNow, nullptr);
    EXPECT_EQ(sceneRender(r.scene.get()), EngineCancelled);
    sceneSetCancelCallback(r.scene.get(), nullptr, nullptr);
    Matrix4x4d flat;
    flat(2, 2) = 0; // a layer matrix that squashes z
    sceneSetLayerMatrix(r.scene.get(), 0, &flat);
    EXPECT_EQ(sceneRender(r.scene.get()), EngineSingularMatrix);
    Matrix4x4d identity;
    sceneSetLayerMatrix(r.scene.get(), 0, &identity);
    EXPECT_EQ(sceneRender(r.scene.get()), EngineOk);
    ASSERT_EQ(sceneSetLayerCount(r.scene.get(), 2), EngineOk);
    ASSERT_EQ(sceneSetLayerVolume(r.scene.get(), 0, r.volume.get(), nullptr), EngineOk);
    EXPECT_EQ(sceneRender(r.scene.get()), EngineNothingToDo) << "layer 1 holds no volume";
    ScenePtr noImage(sceneCreate(nullptr));
    EXPECT_EQ(sceneRender(noImage.get()), EngineNothingToDo);
}

namespace {

// The view the frame tests turn to: perspective from 2.5 in front of the volume, or
// orthographic, then turned about y and x by the given degrees.
void turnView(RenderScene *scene, bool perspective, double aboutY, double aboutX)
{
    if (perspective) {
        sceneSetProjection(scene, ProjectionPerspective, -0.3, 0.35, -0.3, 0.3, 1.5, 4);
        sceneTranslateModelView(scene, 0, 0, 2.5);
    }
    const double centre = perspective ? 2.5 : 0;
    sceneRotateModelViewAbout(scene, 0, 0, centre, AxisY, aboutY);
    sceneRotateModelViewAbout(scene, 0, 0, centre, AxisX, aboutX);
}

int drawnPixels(const std::vector<uint32_t> &image)
{
    return int(std::count_if(image.begin(), image.end(), [](uint32_t p) { return p != 0; }));
}

// A body of values in blocks, masks with removed bits and a hidden one.
void configure(Render &r, std::mt19937 &random, bool lit, bool perspective, int rotation, bool clip)
{
    r.transfer(0, [](int v, float &a, float &cr, float &cg, float &cb) {
        a = v > 120 ? 0.08f + (v - 120) / 400.0f : 0;
        cr = 0.9f;
        cg = 0.5f;
        cb = float(v) / 255.0f;
    });
    int ids[2];
    sceneAddMasks(r.scene.get(), 0, 2, nullptr, ids);
    r.transfer(ids[0], [](int v, float &a, float &cr, float &cg, float &cb) {
        a = v > 60 && v < 90 ? 0.3f : 0;
        cr = 0.1f;
        cg = 0.8f;
        cb = 0.2f;
    });
    r.transfer(ids[1], [](int, float &a, float &cr, float &cg, float &cb) {
        a = 0.5f;
        cr = cg = cb = 1;
    });
    sceneSetMaskVisible(r.scene.get(), 0, ids[1], 0);
    const Volume *v = r.volume.get();
    std::vector<uint32_t> bits(size_t(v->maskWordCount), 0);
    for (int z = 0; z < v->countZ; ++z)
        for (int y = 0; y < v->countY; ++y)
            for (int x = 0; x < v->countX; ++x)
                if ((x - 10) * (x - 10) + (y - 12) * (y - 12) < 40 || random() % 17 == 0) {
                    const int64_t b = v->maskRowWords * 32 * (y + int64_t(v->countY) * z) + x;
                    bits[size_t(b >> 5)] |= 1u << (b & 31);
                }
    sceneSubtractMaskBits(r.scene.get(), r.volume.get(), 0, bits.data(), nullptr, 0);
    if (lit) {
        for (int val = 0; val <= 255; ++val) {
            sceneSetMaskMaterial(r.scene.get(), 0, 0, MaterialDiffuse, val, 0.6f, 0.6f, 0.6f);
            sceneSetMaskMaterial(r.scene.get(), 0, 0, MaterialSpecular, val, 0.3f, 0.3f, 0.3f);
        }
        sceneSetMaskShininess(r.scene.get(), 0, 0, 12);
        sceneSetLight(r.scene.get(), LightDirectional, 0.3f, -0.4f, 1);
    }
    turnView(r.scene.get(), perspective, 25 + 90 * rotation, 35 + 90 * (rotation / 2));
    if (clip)
        sceneAddClipPlane(r.scene.get(), 0.6f, 0.8f, 0, 12);
}

// inverted: 255 - v, so that a minimum along the ray meets the body rather than the air.
VolumePtr blockVolume(unsigned seed, bool inverted = false)
{
    const int nx = 37, ny = 29, nz = 33;
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    std::mt19937 random(seed);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const double dx = x - 18.0, dy = y - 14.0, dz = z - 16.0;
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                int v = r < 6 ? 200 : (r < 11 ? 140 : (r < 14 ? 75 : 0));
                v += int(random() % 9);
                values[size_t(x) + size_t(nx) * (size_t(y) + size_t(ny) * z)] = uint16_t(inverted ? 255 - v : v);
            }
    return makeVolume(nx, ny, nz, values, 0, 255);
}

// Noise whose amplitude changes from patch to patch, so that neighbouring leaves have quite
// different value ranges.
VolumePtr patchyNoiseVolume(unsigned seed, bool inverted)
{
    const int nx = 41, ny = 35, nz = 38;
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    std::mt19937 random(seed);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int amplitude = 1 + ((x / 3 + y / 5 + z / 2) % 7) * 36;
                const int v = int(random() % unsigned(amplitude));
                values[size_t(x) + size_t(nx) * (size_t(y) + size_t(ny) * z)] = uint16_t(inverted ? 255 - v : v);
            }
    return makeVolume(nx, ny, nz, values, 0, 255);
}

} // namespace

TEST(RayCast, SkippingEmptySpaceChangesNoByteAndThreadsAgree)
{
    int cases = 0;
    for (int lit = 0; lit < 2; ++lit)
        for (int perspective = 0; perspective < 2; ++perspective)
            for (int rotation = 0; rotation < 4; ++rotation) {
                const bool clip = (rotation + lit) % 2 == 1;
                std::vector<uint32_t> frames[3];
                for (int variant = 0; variant < 3; ++variant) {
                    std::mt19937 random(77);
                    Render r(blockVolume(3), 48, 40, variant == 2 ? 8 : 1);
                    configure(r, random, lit, perspective, rotation, clip);
                    if (variant == 1) {
                        ASSERT_EQ(sceneSetOption(r.scene.get(), OptionNoOctrees), EngineOk);
                    }
                    ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
                    frames[variant] = r.image;
                }
                SCOPED_TRACE(std::to_string(lit) + " " + std::to_string(perspective) + " " + std::to_string(rotation));
                int differing = 0;
                for (size_t i = 0; i < frames[0].size(); ++i)
                    differing += frames[0][i] != frames[1][i];
                EXPECT_EQ(differing, 0) << "octree render equals the render without octrees";
                EXPECT_EQ(frames[0], frames[2]) << "1 thread equals 8";
                EXPECT_GT(drawnPixels(frames[0]), 200);
                cases += 1;
            }
    EXPECT_EQ(cases, 16);
}

TEST(RayCast, OneMaskRendersAsWithAHiddenSecondMask)
{
    // A single visible mask without removed voxels takes its own compositing loop; a hidden
    // second mask sends the same frame through the loop over all masks. The noise mixes values
    // of zero and non-zero opacity from voxel to voxel; the band (noisy 2) leaves values of zero
    // opacity above and below it, so that a leaf without visible values may still hold a
    // segment that crosses the band.
    for (int noisy = 0; noisy < 3; ++noisy)
    for (int lit = 0; lit < 2; ++lit)
        for (int view = 0; view < 4; ++view) {
            const bool perspective = view % 2 == 1;
            std::vector<uint32_t> frames[2];
            for (int variant = 0; variant < 2; ++variant) {
                Render r(noisy ? patchyNoiseVolume(11, false) : blockVolume(4), 44, 38);
                r.transfer(0, [noisy](int v, float &a, float &cr, float &cg, float &cb) {
                    if (noisy == 2)
                        a = v > 100 && v < 104 ? 0.6f : 0;
                    else
                        a = v > 70 ? 0.05f + (v - 70) / 300.0f : 0;
                    cr = 0.8f;
                    cg = float(v) / 255.0f;
                    cb = 0.3f;
                });
                if (lit) {
                    for (int val = 0; val <= 255; ++val) {
                        sceneSetMaskMaterial(r.scene.get(), 0, 0, MaterialDiffuse, val, 0.5f, 0.6f, 0.4f);
                        sceneSetMaskMaterial(r.scene.get(), 0, 0, MaterialSpecular, val, 0.3f, 0.3f, 0.3f);
                    }
                    sceneSetMaskShininess(r.scene.get(), 0, 0, 10);
                    sceneSetLight(r.scene.get(), LightDirectional, -0.2f, 0.5f, 1);
                }
                if (variant == 1) {
                    int id = 0;
                    ASSERT_EQ(sceneAddMasks(r.scene.get(), 0, 1, nullptr, &id), EngineOk);
                    r.transfer(id, [](int, float &a, float &cr, float &cg, float &cb) {
                        a = 0.6f;
                        cr = cg = cb = 1;
                    });
                    sceneSetMaskVisible(r.scene.get(), 0, id, 0);
                }
                turnView(r.scene.get(), perspective, 15 + 80 * view, 40 + 70 * view);
                ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
                frames[variant] = r.image;
            }
            SCOPED_TRACE(std::to_string(noisy) + " " + std::to_string(lit) + " " + std::to_string(view));
            EXPECT_EQ(frames[0], frames[1]);
            EXPECT_GT(drawnPixels(frames[0]), 200);
        }
}

namespace {

// Removes from mask 0 the voxels of the column along z whose (x - cx)^2 + (y - cy)^2 < r2.
void removeColumn(Render &r, int cx, int cy, int r2)
{
    const Volume *v = r.volume.get();
    std::vector<uint32_t> bits(size_t(v->maskWordCount), 0);
    for (int z = 0; z < v->countZ; ++z)
        for (int y = 0; y < v->countY; ++y)
            for (int x = 0; x < v->countX; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r2) {
                    const int64_t b = v->maskRowWords * 32 * (y + int64_t(v->countY) * z) + x;
                    bits[size_t(b >> 5)] |= 1u << (b & 31);
                }
    sceneSubtractMaskBits(r.scene.get(), r.volume.get(), 0, bits.data(), nullptr, 0);
}

} // namespace

TEST(RayCast, SlabSkippingChangesNoByte)
{
    // Maximum and minimum skip leaves whose range cannot change the value so far, and with a
    // table whose values draw alike at either end of the range, those values; with removed
    // voxels (bits) they walk every slice. Both must equal the render without octrees.
    const int modes[3] = {OptionMaximum, OptionMinimum, OptionAverage};
    for (int mode : modes)
        for (int removed = 0; removed < 3; ++removed)
            for (int view = 0; view < (removed == 2 ? 8 : 4); ++view) {
                const bool perspective = view % 2 == 1;
                // Every second pair of views has a table that draws the values up to 60 alike
                // (transparent, in colours of their own) and those from 150 on (opaque, one
                // colour); the last pair on patchy noise one that draws every value alike.
                const bool alikeEnds = view % 4 >= 2, allAlike = view >= 6;
                std::vector<uint32_t> frames[2];
                for (int variant = 0; variant < 2; ++variant) {
                    const bool inverted = mode == OptionMinimum;
                    // removed: 0 none, 1 a removed column, 2 none on patchy noise.
                    Render r(removed == 2 ? patchyNoiseVolume(9, inverted) : blockVolume(5, inverted), 64, 60);
                    r.transfer(0, [inverted, alikeEnds, allAlike](int v, float &a, float &cr, float &cg, float &cb) {
                        const int w = inverted ? 255 - v : v;
                        a = w > 20 ? 0.2f + w / 400.0f : 0;
                        cr = float(v) / 255.0f;
                        cg = 0.5f;
                        cb = 1.0f - float(v) / 255.0f;
                        if (alikeEnds) {
                            a = w <= 60 ? 0 : std::min(1.0f, 0.3f + float(w - 60) / 100.0f);
                            if (w >= 150)
                                cr = cb = 0.9f;
                        }
                        if (allAlike) {
                            a = 0.6f;
                            cr = cb = 0.3f;
                        }
                    });
                    if (removed == 1)
                        removeColumn(r, 18, 14, 20);
                    ASSERT_EQ(sceneSetOption(r.scene.get(), mode), EngineOk);
                    if (variant == 1) {
                        ASSERT_EQ(sceneSetOption(r.scene.get(), OptionNoOctrees), EngineOk);
                    }
                    turnView(r.scene.get(), perspective, 20 + 95 * view, 30 + 50 * view);
                    ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
                    frames[variant] = r.image;
                }
                SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(removed) + " " + std::to_string(view));
                EXPECT_EQ(frames[0], frames[1]);
                EXPECT_GT(drawnPixels(frames[0]), 200);
            }
}

TEST(RayCast, PixelsOutsideTheHitRectangleHaveNoRay)
{
    // The caster passes over the pixels outside the box's projected rectangle; every pixel whose
    // ray meets the box must lie inside it, in both projections, and the rectangle must leave
    // some of the pass out when the box is small in the view.
    for (int perspective = 0; perspective < 2; ++perspective)
        for (int view = 0; view < 6; ++view) {
            Render r(blockVolume(3), 70, 56);
            if (perspective) {
                sceneSetProjection(r.scene.get(), ProjectionPerspective, -0.3, 0.35, -0.3, 0.3, 1.5, 9);
                sceneTranslateModelView(r.scene.get(), 0.1 * (view - 2), -0.05 * view, 3 + view);
            } else {
                sceneSetProjection(r.scene.get(), ProjectionOrthographic, -1.2 + 0.1 * view, 1.3, -1.1, 1.0, -3, 3);
            }
            const double centre = perspective ? 3 + view : 0;
            sceneRotateModelViewAbout(r.scene.get(), 0, 0, centre, AxisY, 20 + 65 * view);
            sceneRotateModelViewAbout(r.scene.get(), 0, 0, centre, AxisX, 35 + 50 * view);
            RayCastFrame f{};
            f.scene = r.scene.get();
            f.layer = 0;
            f.volume = r.volume.get();
            ASSERT_EQ(sceneSetupLayerRays(r.scene.get(), 0, 1.0, 0.5, &f), EngineOk);
            rayFrameSetHitRectangle(f);
            ASSERT_TRUE(f.hitRectangle);
            int hits = 0, outside = 0;
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x) {
                    const bool in = x >= f.hitLeft && x <= f.hitRight && y >= f.hitTop && y <= f.hitBottom;
                    outside += !in;
                    double o[3], d[3], entry, exit;
                    if (!pixelRay(f, x, y, o, d) || !rayClipRange(f, o, d, &entry, &exit))
                        continue;
                    hits += 1;
                    EXPECT_TRUE(in) << perspective << " " << view << " pixel " << x << " " << y;
                }
            SCOPED_TRACE(std::to_string(perspective) + " " + std::to_string(view));
            EXPECT_GT(hits, 100);
            EXPECT_GT(outside, 100);
        }
}

TEST(NodeTreeWalker, RunsAreExactlyTheNonEmptyLeavesInRayOrder)
{
    std::mt19937 random(3);
    Render r(blockVolume(5), 8, 8);
    r.transfer(0, [](int v, float &a, float &cr, float &cg, float &cb) {
        a = (v > 70 && v < 80) || v > 205 ? 0.5f : 0;
        cr = cg = cb = 1;
    });
    ASSERT_EQ(maskEnsureTables(r.scene.get(), 0, 0), EngineOk);
    ASSERT_EQ(sceneUpdateMaskOctree(r.scene.get(), 0, 0, nullptr), EngineOk);
    RayCastFrame f{};
    rayFrameSetMasks(f, &r.scene->layers[0]);
    ASSERT_NE(f.nodeTree, nullptr);
    std::unique_ptr<uint64_t, decltype(&std::free)> leafMasks(rayFrameBuildLeafMasks(f), &std::free);
    ASSERT_NE(leafMasks.get(), nullptr);
    const MinMaxOctree *o = f.octree;
    uint32_t prefix[65537];
    octreeCountVisible(r.scene->layers[0].masks[0]->opacity, 0.001, prefix);
    const Volume *v = r.volume.get();
    const int n[3] = {v->countX, v->countY, v->countZ};
    for (int trial = 0; trial < 400; ++trial) {
        WalkRay w{};
        const int major = int(random() % 3);
        const int minors[3][2] = {{1, 2}, {2, 0}, {0, 1}};
        w.axes[0] = minors[major][0];
        w.axes[1] = minors[major][1];
        w.axes[2] = major;
        w.u = random() % 2 ? 1 : -1;
        w.s1 = int64_t(random() % 65537) - 32768;
        w.s2 = int64_t(random() % 65537) - 32768;
        w.steps = 1 + random() % (n[major] - 1);
        w.firstSlice = w.u > 0 ? int(random() % (n[major] - w.steps + 1)) : int(w.steps - 1 + random() % (n[major] - w.steps + 1));
        w.m1 = int64_t(random() % (n[w.axes[0]] * 32768));
        w.m2 = int64_t(random() % (n[w.axes[1]] * 32768));
        std::vector<bool> expected(size_t(w.steps)), got(size_t(w.steps));
        for (int64_t s = 0; s < w.steps; ++s) {
            int c[3];
            c[w.axes[2]] = int(w.firstSlice + s * w.u);
            c[w.axes[0]] = int((w.m1 + s * w.s1) >> 15);
            c[w.axes[1]] = int((w.m2 + s * w.s2) >> 15);
            bool inside = true;
            for (int a = 0; a < 3; ++a)
                inside = inside && c[a] >= 0 && c[a] / 4 < o->gridSizes[0][a];
            if (!inside)
                continue;
            const uint16_t *leaf = o->levelNodes[0] + 2 * (c[0] / 4 + int64_t(o->gridSizes[0][0]) * (c[1] / 4 + int64_t(o->gridSizes[0][1]) * (c[2] / 4)));
            expected[size_t(s)] = octreeClassify(prefix, leaf[0], leaf[1]) != 0;
        }
        // The walk cuts every node, or scans the nodes above the leaves with the frame's masks.
        for (int scan = 0; scan < 2; ++scan) {
            f.leafMasks = scan ? leafMasks.get() : nullptr;
            std::fill(got.begin(), got.end(), false);
            int64_t last = -1;
            nodeTreeWalk(f, w, [&](int64_t a, int64_t b) {
                EXPECT_GT(a, last) << "front to back, no overlap";
                EXPECT_LT(a, b);
                for (int64_t s = a; s < b; ++s)
                    got[size_t(s)] = true;
                last = b - 1;
                return true;
            });
            ASSERT_EQ(got, expected) << trial << " " << scan;
        }
    }
}

namespace {

// The stored value at (x, y, z), indices clamped to the volume as the offset tables' guards do.
int clampedStoredAt(const Volume *v, int x, int y, int z)
{
    x = std::clamp(x, 0, v->countX - 1);
    y = std::clamp(y, 0, v->countY - 1);
    z = std::clamp(z, 0, v->countZ - 1);
    return *reinterpret_cast<const uint16_t *>(v->storage + v->offsetX[x] + v->offsetY[y] + v->offsetZ[z]);
}

} // namespace

TEST(RayCast, ZeroFaceBitsAreTheCornerTestOfEveryCell)
{
    // Each bit says that the four stored values of a cell face perpendicular to its axis lie at
    // most at the zero-opacity top: exactly the corner test of a bilinear sample in a slice.
    Render r(patchyNoiseVolume(21, false), 8, 8);
    r.transfer(0, [](int v, float &a, float &cr, float &cg, float &cb) {
        a = v > 90 ? 0.2f : 0;
        cr = cg = cb = 1;
    });
    ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
    RayCastFrame f{};
    f.scene = r.scene.get();
    f.volume = r.volume.get();
    f.mode = r.scene->renderMode;
    f.threshold = float(r.scene->opacityThreshold);
    rayFrameSetMasks(f, &r.scene->layers[0]);
    f.zeroOpacityTop = rayFrameZeroOpacityTop(f);
    ASSERT_GT(f.zeroOpacityTop, 0);
    rayFrameSetZeroFaces(f, r.scene->layers[0].masks[0], nullptr);
    ASSERT_TRUE(f.zeroFaces[0] && f.zeroFaces[1] && f.zeroFaces[2]);
    const Volume *v = r.volume.get();
    int64_t set[3] = {0, 0, 0}, clear[3] = {0, 0, 0};
    for (int axis = 0; axis < 3; ++axis)
        for (int z = -2; z <= v->countZ + 1; ++z)
            for (int y = -2; y <= v->countY + 1; ++y)
                for (int x = -2; x <= v->countX + 1; ++x) {
                    int highest = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int a = k & 1, b = k >> 1;
                        const int d[3][3] = {{0, a, b}, {a, 0, b}, {a, b, 0}};
                        highest = std::max(highest, clampedStoredAt(v, x + d[axis][0], y + d[axis][1], z + d[axis][2]));
                    }
                    const int64_t bit = f.zeroFaceOrigin + x * f.zeroFaceStrides[0] + y * f.zeroFaceStrides[1] +
                                        z * f.zeroFaceStrides[2];
                    const bool zero = (f.zeroFaces[axis][bit >> 6] >> (bit & 63)) & 1u;
                    ASSERT_EQ(zero, highest <= f.zeroOpacityTop) << axis << " " << x << " " << y << " " << z;
                    (zero ? set : clear)[axis] += 1;
                }
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GT(set[axis], 1000);
        EXPECT_GT(clear[axis], 1000);
    }
    // Maximum, or a second mask, composite by other means: no bits.
    RayCastFrame g = f;
    g.zeroFaces[0] = g.zeroFaces[1] = g.zeroFaces[2] = nullptr;
    g.mode = RenderMaximum;
    rayFrameSetZeroFaces(g, r.scene->layers[0].masks[0], nullptr);
    EXPECT_EQ(g.zeroFaces[2], nullptr);
}

TEST(RayCast, ZeroFacesFollowNewVoxelsAndNewOpacity)
{
    // The bits are kept across frames (built when a second frame asks for the same); after the
    // voxels change (and the octree is refilled) or the opacity moves the zero-opacity range,
    // each frame must equal a fresh scene's frame: the first without bits, the next with new ones.
    auto setUp = [](Render &r, int from) {
        r.transfer(0, [from](int v, float &a, float &cr, float &cg, float &cb) {
            a = v > from ? 0.05f + (v - from) / 300.0f : 0;
            cr = 0.7f;
            cg = float(v) / 255.0f;
            cb = 0.4f;
        });
        sceneRotateModelViewAbout(r.scene.get(), 0, 0, 0, AxisY, 35);
        sceneRotateModelViewAbout(r.scene.get(), 0, 0, 0, AxisX, 20);
    };
    auto raise = [](Volume *v) {
        // A brighter block where the noise was faint.
        for (int z = 8; z < 30; ++z)
            for (int y = 6; y < 28; ++y)
                for (int x = 5; x < 33; ++x) {
                    uint16_t *s = reinterpret_cast<uint16_t *>(v->storage + v->offsetX[x] + v->offsetY[y] +
                                                               v->offsetZ[z]);
                    *s = uint16_t(std::min(255, *s + 60));
                }
    };
    for (int change = 0; change < 2; ++change) {
        Render kept(patchyNoiseVolume(8, false), 40, 36);
        setUp(kept, 100);
        ASSERT_EQ(sceneRender(kept.scene.get()), EngineOk);
        ASSERT_EQ(sceneRender(kept.scene.get()), EngineOk);
        ASSERT_NE(kept.scene->layers[0].masks[0]->zeroFaces.bits, nullptr);
        const std::vector<uint32_t> before = kept.image;
        Render fresh(patchyNoiseVolume(8, false), 40, 36);
        if (change == 0) {
            raise(kept.volume.get());
            ASSERT_EQ(sceneRefreshMaskOctree(kept.scene.get(), 0, 0), EngineOk);
            raise(fresh.volume.get());
            setUp(fresh, 100);
        } else {
            kept.transfer(0, [](int v, float &a, float &cr, float &cg, float &cb) {
                a = v > 40 ? 0.05f + (v - 40) / 300.0f : 0;
                cr = 0.7f;
                cg = float(v) / 255.0f;
                cb = 0.4f;
            });
            setUp(fresh, 40);
        }
        ASSERT_EQ(sceneRender(fresh.scene.get()), EngineOk);
        SCOPED_TRACE(change);
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_EQ(sceneRender(kept.scene.get()), EngineOk);
            EXPECT_EQ(kept.image, fresh.image) << "frame " << frame;
            EXPECT_NE(kept.image, before);
        }
        // The second frame built the bits for what the first asked.
        const ZeroFaceCache &cache = kept.scene->layers[0].masks[0]->zeroFaces;
        ASSERT_NE(cache.bits, nullptr);
        EXPECT_EQ(cache.top, cache.askedTop);
        EXPECT_EQ(cache.generation, cache.askedGeneration);
    }
}

namespace {

// Sets or clears the switch that forces the scalar step loops; cleared again when it goes.
struct ScalarSwitch {
    explicit ScalarSwitch(const char *value)
    {
        if (value)
            setenv("ZENTRIX_SCALAR_RAYCAST", value, 1);
        else
            unsetenv("ZENTRIX_SCALAR_RAYCAST");
    }
    ~ScalarSwitch() { unsetenv("ZENTRIX_SCALAR_RAYCAST"); }
    ScalarSwitch(const ScalarSwitch &) = delete;
    ScalarSwitch &operator=(const ScalarSwitch &) = delete;
};

// Noise over the whole 12-bit range on a ramp along x: large differences between neighbours
// and values far up the tables.
VolumePtr wideNoiseVolume(unsigned seed)
{
    const int nx = 45, ny = 31, nz = 27;
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    std::mt19937 random(seed);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(std::min<int>(4095, int(i % nx) * 60 + int(random() % 1400)));
    return makeVolume(nx, ny, nz, values, 0, 4095);
}

} // namespace

TEST(RayCast, VectorAndScalarStepLoopsDrawTheSameBytes)
{
    // Where the CPU has the vector kernels, a frame drawn with them must equal the frame forced
    // onto the scalar loops, byte for byte; each scene is drawn twice, the second frame using
    // the zero-face bits that the first one asked for.
    const int sizes[2][2] = {{37, 29}, {53, 47}};
    int index = 0;
    for (int volume = 0; volume < 3; ++volume)
        for (int masks = 0; masks < 2; ++masks)
            for (int mode = 0; mode < 3; ++mode)
                for (int clip = 0; clip < 2; ++clip)
                    for (int perspective = 0; perspective < 2; ++perspective, ++index) {
                        const int *size = sizes[index % 2];
                        std::vector<uint32_t> frames[2][2];
                        for (int scalar = 0; scalar < 2; ++scalar) {
                            ScalarSwitch forced(scalar ? "1" : nullptr);
                            VolumePtr v = volume == 0 ? blockVolume(3)
                                                      : (volume == 1 ? patchyNoiseVolume(11, false) : wideNoiseVolume(5));
                            const int top = v->maximum;
                            Render r(std::move(v), size[0], size[1], index % 3 == 0 ? 4 : 1);
                            std::mt19937 random(91);
                            if (masks == 1) {
                                configure(r, random, mode == 1, perspective, index % 4, clip);
                            } else {
                                // Every third scene sees nearly every value: no zero faces, long runs of
                                // steps that each composite.
                                const int from = index % 3 == 1 ? 2 : top * 45 / 100;
                                r.transfer(0, [top, from](int val, float &a, float &cr, float &cg, float &cb) {
                                    a = val > from ? 0.03f + float(val - from) / float(3 * top) : 0;
                                    cr = 0.7f;
                                    cg = float(val) / float(top);
                                    cb = 0.2f;
                                });
                                if (mode == 1) {
                                    for (int val = 0; val <= top; ++val) {
                                        sceneSetMaskMaterial(r.scene.get(), 0, 0, MaterialDiffuse, val, 0.5f, 0.5f, 0.6f);
                                        sceneSetMaskMaterial(r.scene.get(), 0, 0, MaterialSpecular, val, 0.3f, 0.3f, 0.3f);
                                    }
                                    sceneSetMaskShininess(r.scene.get(), 0, 0, 14);
                                    sceneSetLight(r.scene.get(), LightDirectional, 0.3f, -0.2f, 1);
                                }
                                turnView(r.scene.get(), perspective, 20 + 75 * index, 30 + 55 * index);
                                if (clip)
                                    sceneAddClipPlane(r.scene.get(), 0.5f, -0.6f, 0.62f, 9);
                            }
                            if (mode == 2) {
                                ASSERT_EQ(sceneSetOption(r.scene.get(), OptionMaximum), EngineOk);
                            }
                            for (int frame = 0; frame < 2; ++frame) {
                                ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
                                frames[scalar][frame] = r.image;
                            }
                        }
                        SCOPED_TRACE("volume " + std::to_string(volume) + " masks " + std::to_string(masks) + " mode " +
                                     std::to_string(mode) + " clip " + std::to_string(clip) + " perspective " +
                                     std::to_string(perspective));
                        EXPECT_EQ(frames[0][0], frames[1][0]);
                        EXPECT_EQ(frames[0][1], frames[1][1]);
                        EXPECT_GT(drawnPixels(frames[0][1]), 150);
                    }
}

TEST(RayCast, TheScalarSwitchTurnsTheVectorKernelsOff)
{
    Render r(blockVolume(2), 8, 8);
    const Volume *v = r.volume.get();
    RayCastFrame f{};
    f.volume = v;
    f.data = v->storage;
    f.table[0] = v->offsetX;
    f.table[1] = v->offsetY;
    f.table[2] = v->offsetZ;
    for (const char *value : {"1", "yes"}) {
        ScalarSwitch forced(value);
        EXPECT_FALSE(rayCastSimdEnabled()) << value;
        EXPECT_EQ(rayFrameSetSimd(f), nullptr) << value;
        EXPECT_EQ(f.table32[0], nullptr) << value;
    }
    for (const char *value : {static_cast<const char *>(nullptr), "", "0"}) {
        ScalarSwitch forced(value);
#if defined(__x86_64__) || defined(__i386__)
        const bool avx2 = __builtin_cpu_supports("avx2");
#else
        const bool avx2 = false;
#endif
        EXPECT_EQ(rayCastSimdEnabled(), avx2);
        int32_t *tables = rayFrameSetSimd(f);
        EXPECT_EQ(tables != nullptr, avx2);
        if (tables) {
            // The 32-bit tables hold the same offsets, guards included.
            const int counts[3] = {v->countX, v->countY, v->countZ};
            for (int a = 0; a < 3; ++a)
                for (int i = -OffsetGuards; i < counts[a] + OffsetGuards; ++i)
                    ASSERT_EQ(f.table32[a][i], f.table[a][i]) << a << " " << i;
        }
        std::free(tables);
    }
}

namespace {

// Noise over the whole 16-bit range around a few levels, so that bilinear samples land close to
// whole numbers far up the range, where floats hold only a few bits of fraction.
VolumePtr fullRangeNoiseVolume(unsigned seed, int nx = 29, int ny = 23, int nz = 26)
{
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    std::mt19937 random(seed);
    const int levels[4] = {0, 1, 65534, 65535};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(i % 5 == 0 ? levels[random() % 4] : int(random() % 65536));
    return makeVolume(nx, ny, nz, values, 0, 65535);
}

} // namespace

TEST(RayCast, VectorSlabKernelGivesTheScalarExtreme)
{
    // The kernel's value must be the scalar loop's maximum or minimum of the integer bilinear
    // samples, for runs of any length and starting value, every axis order and slope sign, with
    // and without the leaves' ranges.
    if (!rayCastSimdEnabled())
        GTEST_SKIP() << "no AVX2 on this CPU";
    std::mt19937 random(23);
    for (int volume = 0; volume < 2; ++volume) {
        VolumePtr v = volume == 0 ? fullRangeNoiseVolume(4) : patchyNoiseVolume(6, false);
        RayCastFrame f{};
        f.volume = v.get();
        f.data = v->storage;
        f.table[0] = v->offsetX;
        f.table[1] = v->offsetY;
        f.table[2] = v->offsetZ;
        std::unique_ptr<int32_t, decltype(&std::free)> tables(rayFrameSetSimd(f), &std::free);
        ASSERT_TRUE(tables);
        // Leaves of 4 voxels a side with a border of one: {minimum, maximum} of voxels 4 l - 1 ..
        // 4 l + 4 along each axis.
        const int counts[3] = {v->countX, v->countY, v->countZ};
        const int grid[3] = {(counts[0] + 3) / 4, (counts[1] + 3) / 4, (counts[2] + 3) / 4};
        std::vector<uint16_t> leafRanges(size_t(2) * grid[0] * grid[1] * grid[2]);
        for (int lz = 0; lz < grid[2]; ++lz)
            for (int ly = 0; ly < grid[1]; ++ly)
                for (int lx = 0; lx < grid[0]; ++lx) {
                    int lo = 65535, hi = 0;
                    for (int z = std::max(0, 4 * lz - 1); z <= std::min(counts[2] - 1, 4 * lz + 4); ++z)
                        for (int y = std::max(0, 4 * ly - 1); y <= std::min(counts[1] - 1, 4 * ly + 4); ++y)
                            for (int x = std::max(0, 4 * lx - 1); x <= std::min(counts[0] - 1, 4 * lx + 4); ++x) {
                                lo = std::min<int>(lo, storedAt(v.get(), x, y, z));
                                hi = std::max<int>(hi, storedAt(v.get(), x, y, z));
                            }
                    const size_t at = 2 * (size_t(lx) + size_t(grid[0]) * (ly + size_t(grid[1]) * lz));
                    leafRanges[at] = uint16_t(lo);
                    leafRanges[at + 1] = uint16_t(hi);
                }
        static const int orders[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
        for (const auto &order : orders)
            for (int k = 0; k < 300; ++k) {
                const int n0 = counts[order[0]], n1 = counts[order[1]], n2 = counts[order[2]];
                const int steps = 1 + int(random() % unsigned(n2));
                const int u = k % 2 ? 1 : -1;
                const int lowest = int(random() % unsigned(n2 - steps + 1));
                const int first = u > 0 ? lowest : lowest + steps - 1;
                // Slopes of up to one voxel a step that keep the minors inside the volume.
                auto minor = [&](int n, int32_t &start, int32_t &slope) {
                    slope = k % 9 == 0 ? 0 : int32_t(random() % 65537) - 32768;
                    const int64_t span = int64_t(std::abs(slope)) * (steps - 1);
                    const int64_t room = int64_t(n - 1) * 32768 - span;
                    if (room < 0) {
                        slope = 0;
                        start = int32_t(random() % unsigned((n - 1) * 32768 + 1));
                        return;
                    }
                    const int64_t low = int64_t(random() % uint64_t(room + 1));
                    start = int32_t(slope >= 0 ? low : low + span);
                };
                StepBlock b{v->storage, f.table32[order[0]], f.table32[order[1]], f.table32[order[2]], 0, 0, 0, 0,
                            first, u, steps};
                minor(n0, b.m1, b.s1);
                minor(n1, b.m2, b.s2);
                const int from = int(random() % unsigned(steps));
                int64_t largest = -1, smallest = 65536, largestFrom = -1;
                for (int n = 0; n < steps; ++n) {
                    const int32_t a1 = b.m1 + n * b.s1, a2 = b.m2 + n * b.s2;
                    const int64_t *t[3] = {f.table[order[0]], f.table[order[1]], f.table[order[2]]};
                    const uint8_t *base = v->storage + t[2][first + n * u];
                    const int i1 = a1 >> 15, i2 = a2 >> 15;
                    auto at = [&](int j1, int j2) -> int64_t {
                        return *reinterpret_cast<const uint16_t *>(base + t[0][j1] + t[1][j2]);
                    };
                    const int sample = bilinearCorners(at(i1, i2), at(i1 + 1, i2), at(i1, i2 + 1), at(i1 + 1, i2 + 1),
                                                       a1 & 0x7fff, a2 & 0x7fff);
                    largest = std::max<int64_t>(largest, sample);
                    smallest = std::min<int64_t>(smallest, sample);
                    if (n >= from)
                        largestFrom = std::max<int64_t>(largestFrom, sample);
                }
                const int32_t strides[3] = {1, grid[0], grid[0] * grid[1]};
                const LeafBounds leaves{leafRanges.data(), n0, n1, n2, strides[order[0]], strides[order[1]],
                                        strides[order[2]]};
                // Starting values just below, at and above the extreme.
                const int offset = int(k % 3) - 1;
                SCOPED_TRACE(std::to_string(volume) + " " + std::to_string(order[2]) + " " + std::to_string(k));
                for (const LeafBounds *l : {static_cast<const LeafBounds *>(nullptr), &leaves})
                    for (bool ahead : {false, true}) {
                        EXPECT_EQ(rayStepsExtremeAvx2(b, 0, steps, l, true, -1, ahead), largest);
                        EXPECT_EQ(rayStepsExtremeAvx2(b, 0, steps, l, false, 65535, ahead), smallest);
                        EXPECT_EQ(rayStepsExtremeAvx2(b, 0, steps, l, true, int(largest) + offset, ahead),
                                  std::max<int64_t>(largest, largest + offset));
                        EXPECT_EQ(rayStepsExtremeAvx2(b, 0, steps, l, false, int(smallest) + offset, ahead),
                                  std::min<int64_t>(smallest, smallest + offset));
                        EXPECT_EQ(rayStepsExtremeAvx2(b, from, steps, l, true, -1, ahead), largestFrom);
                    }
            }
    }
}

TEST(RayCast, SlabKernelAsksAheadWhereRaysLieAVoxelApart)
{
    // Orthographic pixels a voxel or more apart along both image axes, in a view turned about z;
    // denser ones read what their neighbours did. Perspective rays spread and always ask.
    const double turn[16] = {0.6, -0.8, 0, 0, 0.8, 0.6, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        double scale, dx, dy;
        int projection;
        bool ahead;
    };
    const Case cases[] = {
        {1, 1.5, 1.5, ProjectionOrthographic, true},  {1, 1, 1, ProjectionOrthographic, true},
        {1, 1.5, 0.75, ProjectionOrthographic, false}, {2, 0.4, 0.6, ProjectionOrthographic, false},
        {2, 0.5, 0.6, ProjectionOrthographic, true},  {1, 0.2, 0.2, ProjectionPerspective, true},
    };
    for (const Case &c : cases) {
        RayCastFrame f{};
        f.eyeToVoxel = Matrix4x4d(turn) * c.scale;
        f.dx = c.dx;
        f.dy = c.dy;
        f.projectionType = c.projection;
        rayFrameSetSlabAhead(f);
        EXPECT_EQ(f.slabAhead, c.ahead) << c.scale << " " << c.dx << " " << c.dy << " " << c.projection;
    }
}

TEST(RayCast, VectorAndScalarSlabProjectionsDrawTheSameBytes)
{
    // Maximum and minimum frames on the vector kernel must equal the frames forced onto the
    // scalar loops, byte for byte: with the leaves' ranges and without (no octrees), with
    // removed voxels (both take the scalar loop then), clip planes, perspective and odd image
    // sizes. The colour of a value is unique, so that a different extreme shows.
    const int sizes[3][2] = {{37, 29}, {53, 47}, {64, 3}};
    int index = 0;
    for (int volume = 0; volume < 3; ++volume)
        for (int mode : {OptionMaximum, OptionMinimum})
            for (int variant = 0; variant < 4; ++variant)
                for (int perspective = 0; perspective < 2; ++perspective, ++index) {
                    const int *size = sizes[index % 3];
                    const bool inverted = mode == OptionMinimum;
                    std::vector<uint32_t> frames[2];
                    for (int scalar = 0; scalar < 2; ++scalar) {
                        ScalarSwitch forced(scalar ? "1" : nullptr);
                        VolumePtr v = volume == 0   ? blockVolume(3, inverted)
                                      : volume == 1 ? patchyNoiseVolume(9, inverted)
                                                    : fullRangeNoiseVolume(8);
                        const int top = v->maximum;
                        Render r(std::move(v), size[0], size[1], index % 3 == 0 ? 4 : 1);
                        r.transfer(0, [top](int val, float &a, float &cr, float &cg, float &cb) {
                            a = 1;
                            cr = float(val & 255) / 255.0f;
                            cg = float((val >> 8) & 255) / 255.0f;
                            cb = float(val) / float(top);
                        });
                        // variant 0: leaves, 1: no octrees, 2: a clip plane, 3: removed voxels.
                        if (variant == 1) {
                            ASSERT_EQ(sceneSetOption(r.scene.get(), OptionNoOctrees), EngineOk);
                        }
                        if (variant == 2)
                            sceneAddClipPlane(r.scene.get(), 0.5f, -0.6f, 0.62f, 9);
                        if (variant == 3)
                            removeColumn(r, 15, 12, 25);
                        ASSERT_EQ(sceneSetOption(r.scene.get(), mode), EngineOk);
                        turnView(r.scene.get(), perspective, 20 + 65 * index, 30 + 45 * index);
                        ASSERT_EQ(sceneRender(r.scene.get()), EngineOk);
                        frames[scalar] = r.image;
                    }
                    SCOPED_TRACE("volume " + std::to_string(volume) + " mode " + std::to_string(mode) + " variant " +
                                 std::to_string(variant) + " perspective " + std::to_string(perspective));
                    EXPECT_EQ(frames[0], frames[1]);
                    EXPECT_GT(drawnPixels(frames[0]), size[0] * size[1] / 4);
                }
}

TEST(RayCast, SliceGradientIsTheCellGradientAtAWholeSlice)
{
    // The written-out gradient of whole slices must give the floats of the corner loop, bit for
    // bit, in every axis order, at whole and fractional minors and next to the edges (where the
    // tables' guards repeat the edge voxels).
    std::mt19937 random(17);
    std::vector<VolumePtr> volumes;
    volumes.push_back(wideNoiseVolume(3));
    volumes.push_back(patchyNoiseVolume(5, true));
    {
        const int nx = 9, ny = 8, nz = 7;
        std::vector<uint16_t> ramp(size_t(nx) * ny * nz);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = uint16_t(3 * (i % nx) + 5 * (i / nx % ny) + 7 * (i / (nx * ny)));
        volumes.push_back(makeVolume(nx, ny, nz, ramp, 0, 100));
    }
    static const int orders[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const VolumePtr &v : volumes)
        for (const auto &order : orders) {
            const int64_t *tables[3] = {v->offsetX, v->offsetY, v->offsetZ};
            const int counts[3] = {v->countX, v->countY, v->countZ};
            const int64_t *T0 = tables[order[0]], *T1 = tables[order[1]], *T2 = tables[order[2]];
            const int n0 = counts[order[0]], n1 = counts[order[1]], n2 = counts[order[2]];
            for (int k = 0; k < 400; ++k) {
                // Whole minors, fractions and the last voxel of each axis among the cases.
                auto minor = [&](int n) -> int64_t {
                    const int64_t i = k % 5 == 0 ? n - 1 : int64_t(random() % unsigned(n));
                    const int64_t fraction = k % 3 == 0 ? 0 : (k % 7 == 0 ? 0x7fff : int64_t(random() % 32768));
                    return i * 32768 + fraction;
                };
                const int64_t p1 = minor(n0), p2 = minor(n1);
                const int slice = k % 11 == 0 ? 0 : int(random() % unsigned(n2));
                float slice3[3], cell3[3];
                sliceGradientSum(v->storage, T0, T1, T2, p1, p2, slice, slice3);
                cellGradientSum(v->storage, T0, T1, T2, p1, p2, int64_t(slice) * 32768, cell3);
                ASSERT_EQ(std::memcmp(slice3, cell3, sizeof slice3), 0)
                    << p1 << " " << p2 << " " << slice << ": " << slice3[0] << " " << cell3[0];
            }
        }
    // Inside the ramp the differences across two voxels are twice its steps along each axis.
    const Volume *ramp = volumes[2].get();
    float g[3];
    sliceGradientSum(ramp->storage, ramp->offsetX, ramp->offsetY, ramp->offsetZ, 3 * 32768 + 1234, 4 * 32768 + 999,
                     3, g);
    EXPECT_FLOAT_EQ(g[0], 6);
    EXPECT_FLOAT_EQ(g[1], 10);
    EXPECT_FLOAT_EQ(g[2], 14);
}

TEST(RayCast, BlockCompositingIsTheScalarBlendLaneByLane)
{
    // The vector compositing of a block's segments must leave the accumulator of the scalar
    // segment colour, shading and front-to-back blend bit for bit, and stop at the same step
    // when the ray saturates: every pass mask, with and without shading, at values far up the
    // tables, equal neighbours and zero (whose segments start one below).
    if (!rayCastSimdEnabled())
        GTEST_SKIP() << "no vector kernels on this CPU";
    constexpr int Entries = 4098;
    std::vector<float> sums(size_t(Entries) * 12);
    std::vector<float> recip(2 * Entries + 1);
    std::mt19937 random(29);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int e = 1; e < Entries; ++e)
        for (int k = 0; k < 12; ++k)
            sums[size_t(e) * 12 + k] = sums[size_t(e - 1) * 12 + k] + unit(random) * (k % 4 == 0 ? 0.02f : 0.5f);
    for (int d = -Entries; d <= Entries; ++d)
        recip[size_t(d + Entries)] = d == 0 ? 1.0f : 1.0f / float(d);
    const auto *table = reinterpret_cast<const float(*)[3][4]>(sums.data());
    const float *r = recip.data() + Entries;
    for (int round = 0; round < 600; ++round) {
        int32_t values[8];
        float alpha[8], diffuse[8], reflection[8];
        for (int j = 0; j < 8; ++j) {
            const unsigned kind = random() % 8;
            values[j] = kind == 0 ? 0 : (kind == 1 && j > 0 ? values[j - 1] : int(random() % 4096));
            alpha[j] = unit(random) * (round % 3 == 0 ? 0.6f : 0.1f);
            diffuse[j] = unit(random);
            reflection[j] = 2 * unit(random) - 1;
        }
        const int previous = int(random() % 4096);
        const unsigned pass = random() & 0xffu;
        const BlendTables t{table, r, 0.5f + 0.5f * unit(random)};
        for (int lit = 0; lit < 2; ++lit) {
            const BlockShading shading{diffuse, reflection, 14.0f, 0.0};
            float start[4] = {unit(random) * 0.4f, unit(random) * 0.3f, unit(random) * 0.3f, unit(random) * 0.3f};
            float expected[4], got[4];
            std::copy(start, start + 4, expected);
            std::copy(start, start + 4, got);
            bool saturated = false;
            for (int j = 0; j < 8 && !saturated; ++j) {
                if (!((pass >> j) & 1u))
                    continue;
                const int from = j > 0 ? values[j - 1] : previous, v = values[j];
                const int p = from == v || from == 0 ? v - 1 : from;
                float colour[3];
                segmentColour(table, 0, p, v, r[v - p], colour);
                if (lit) {
                    float dc[3], sc[3];
                    segmentColour(table, 1, p, v, r[v - p], dc);
                    segmentColour(table, 2, p, v, r[v - p], sc);
                    const float specular = specularTerm(reflection[j], 14.0f, 0.0);
                    for (int k = 0; k < 3; ++k)
                        colour[k] = std::min(1.0f, colour[k] + diffuse[j] * dc[k] + specular * sc[k]);
                }
                blendFrontToBack(expected, alpha[j], colour);
                saturated = expected[0] >= t.saturation;
            }
            EXPECT_EQ(rayStepsCompositeAvx2(t, pass, previous, values, alpha, lit ? &shading : nullptr, got), saturated)
                << round;
            ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0) << round << " lit " << lit << ": " << got[0] << " "
                                                                 << expected[0];
        }
    }
}

namespace {

float floatOfBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

TEST(RayCast, SpecularPowerIsTheExactPowerRoundedOnce)
{
    // For the cosines that occur (0 < rv <= 1) the specular power is the exact power within one
    // unit in the last place, and it parts from exp(shininess log(rv)) in floats by no more than
    // that formula's own rounding, 2 (2 + |y|) units for y = shininess log(rv). Below the
    // smallest normal float a unit is the smallest subnormal.
    for (const float shininess : {0.5f, 1.0f, 5.0f, 14.0f, 20.0f, 128.0f, 1000.0f}) {
        for (uint32_t bits = 0x00800000u; bits <= 0x3f800000u; bits += 4099u) {
            const float rv = floatOfBits(bits);
            const float got = specularPower(rv, shininess);
            const long double exact = powl(static_cast<long double>(rv), static_cast<long double>(shininess));
            const float rounded = float(exact);
            const double unit =
                rounded < 1.17549435e-38f ? 1.40129846e-45 : double(std::nextafter(rounded, 2.0f)) - double(rounded);
            const double y = std::fabs(double(shininess) * std::log(double(rv)));
            const float old = std::exp(shininess * std::log(rv));
            ASSERT_LE(std::fabs(double(got) - double(exact)), unit) << rv << " ^ " << shininess;
            ASSERT_LE(std::fabs(double(got) - double(old)), 2 * (2 + y) * unit) << rv << " ^ " << shininess;
        }
        EXPECT_EQ(specularPower(1.0f, shininess), 1.0f);
    }
    // The cases around the range: a zero exponent, a result below the floats, and inputs the
    // float formula keeps (zero, a negative cosine, a subnormal, beyond 2, not a number).
    EXPECT_EQ(specularPower(0.3f, 0.0f), 1.0f);
    EXPECT_EQ(specularPower(1e-30f, 20.0f), 0.0f);
    EXPECT_EQ(specularPower(0.0f, 14.0f), 0.0f);
    EXPECT_TRUE(std::isnan(specularPower(-0.5f, 14.0f)));
    EXPECT_EQ(specularPower(1e-40f, 2.0f), std::exp(2.0f * std::log(1e-40f)));
    EXPECT_EQ(specularPower(3.0f, 2.0f), std::exp(2.0f * std::log(3.0f)));
    EXPECT_TRUE(std::isnan(specularPower(std::nanf(""), 14.0f)));
    EXPECT_EQ(specularTerm(0.5f, 14.0f, 0.5), 0.0f);
    EXPECT_EQ(specularTerm(0.5f, 14.0f, 0.4999), specularPower(0.5f, 14.0f));
}

TEST(RayCast, VectorSpecularIsTheScalarTermLaneByLane)
{
    // The vector specular term must give specularTerm()'s float bytes in every lane asked for,
    // and zero in the others: cosines
    // over the whole range that occurs and beyond it, at and below the coefficient, exponents
    // that fall below the floats or overflow them, and shininess outside the vector range.
    if (!rayCastSimdEnabled())
        GTEST_SKIP() << "no vector kernels on this CPU";
    std::vector<float> cosines;
    for (uint32_t bits = 0x00800000u; bits < 0x40000000u; bits += 65537u)
        cosines.push_back(floatOfBits(bits));
    const float odd[] = {0.0f,
                         -0.0f,
                         -0.25f,
                         -1.0f,
                         1.0f,
                         std::nextafter(1.0f, 2.0f),
                         std::nextafter(1.0f, 0.0f),
                         2.0f,
                         std::nextafter(2.0f, 0.0f),
                         3.5f,
                         1e-40f,
                         1.17549435e-38f,
                         std::nanf(""),
                         INFINITY,
                         -INFINITY,
                         0.70710677f,
                         0.70710683f,
                         1.41421354f,
                         1.41421366f};
    cosines.insert(cosines.end(), std::begin(odd), std::end(odd));
    std::mt19937 random(41);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < 4000; ++k)
        cosines.push_back(unit(random));
    std::shuffle(cosines.begin(), cosines.end(), random);
    while (cosines.size() % 8)
        cosines.push_back(0.5f);
    const float shininesses[] = {0.0f, 0.5f, 1.0f, 14.0f, 20.0f, 128.0f, 5000.0f, -3.0f, -200.0f, 2e6f, std::nanf("")};
    for (const float shininess : shininesses)
        for (const double coefficient : {0.0, 0.3, -2.0})
            for (size_t i = 0; i < cosines.size(); i += 8) {
                // All lanes, or a few, or most: the lanes asked for are packed before the power.
                const unsigned lanes = i % 24 == 0 ? 0xffu : unsigned(random()) & 0xffu;
                float got[8], expected[8];
                for (int j = 0; j < 8; ++j)
                    got[j] = -7.0f - float(j);
                rayStepsSpecularAvx2(&cosines[i], lanes, shininess, coefficient, got);
                for (int j = 0; j < 8; ++j)
                    expected[j] = (lanes >> j) & 1u ? specularTerm(cosines[i + j], shininess, coefficient) : 0.0f;
                ASSERT_EQ(std::memcmp(got, expected, sizeof got), 0)
                    << "shininess " << shininess << " coefficient " << coefficient << " at " << i << ": "
                    << cosines[i] << " " << cosines[i + 1] << " " << cosines[i + 2] << " " << cosines[i + 3] << " "
                    << cosines[i + 4] << " " << cosines[i + 5] << " " << cosines[i + 6] << " " << cosines[i + 7];
            }
}
