// The ray-casting kernels' bodies on the host: the emulated grid with the host sampler, against
// the CPU caster on the same scene, and the exact rules of the device algorithm.

#include "../EngineTestSupport.h"

#include "engine/EngineCuda.h"
#include "engine/EngineScene.h"
#include "engine/RayCastFrame.h"
#include "engine/cuda/CudaFramePass.h"
#include "engine/cuda/CudaFrameScene.h"
#include "engine/cuda/CudaRayKernelBodies.h"
#include "engine/cuda/CudaSampler.h"
#include "engine/cuda/CudaTables.h"

#if defined(ZX_WITH_CUDA_BACKEND)
#include "bench/engine/BenchVolumes.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- a pass of the scene's layers as the kernels see it, in host memory ------------------------

struct HostLayer {
    std::vector<float> level0, level;
    std::vector<uint32_t> bitmaps;
    std::vector<uint8_t> area;
    std::vector<uint16_t> voxels;
};

struct HostPass {
    RayKernelParams p{};
    HostLayer store[RayMaxLayers];
    HostVolumeSampler samplers[RayMaxLayers];
    std::vector<float> clip;
    std::vector<uint32_t> image;
    std::vector<RayPixelRange> ranges;

    uint8_t byteAt(int x, int y, int k) const
    {
        return reinterpret_cast<const uint8_t *>(&image[size_t(y) * p.renderWidth + x])[k];
    }
};

void identity(float m[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

void copyTables(float *block, const float *opacitySum, const float (*tables)[3][4])
{
    for (int64_t e = 0; e < RayTableEntries; ++e) {
        block[RayTableOpacity + e] = opacitySum[e];
        for (int c = 0; c < 3; ++c) {
            block[RayTableAmbient + 3 * e + c] = tables[e][0][1 + c];
            block[RayTableDiffuse + 3 * e + c] = tables[e][1][1 + c];
            block[RayTableSpecular + 3 * e + c] = tables[e][2][1 + c];
        }
    }
}

// Layer l of the pass from scene layer index: tables, sets, bit maps, octree area, voxels.
void setLayer(HostPass &h, int l, RenderScene *scene, int index)
{
    SceneLayer *sl = sceneLayer(scene, index);
    const Volume *v = sl->volume;
    HostLayer &s = h.store[l];
    RayLayerData &L = h.p.layers[l];
    L = RayLayerData{};
    identity(L.matrix);
    const int n[3] = {v->countX, v->countY, v->countZ};
    for (int a = 0; a < 3; ++a) {
        L.size[a] = float(n[a]);
        L.halfStep[a] = 0.5f / float(n[a]);
    }
    s.voxels.resize(size_t(n[0]) * n[1] * n[2]);
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x)
                s.voxels[(size_t(z) * n[1] + y) * n[0] + x] = storedAt(v, x, y, z);
    h.samplers[l] = HostVolumeSampler{s.voxels.data(), n[0], n[1], n[2], VolumeTextureNormalizedBorder};
    L.maskCount = sl->maskCount;
    s.level0.assign(size_t(sl->maskCount) * RayTableBlockWords, 0.0f);
    s.level.assign(size_t(sl->maskCount) * RayTableBlockWords, 0.0f);
    L.bitmapWords = v->maskWordCount;
    s.bitmaps.assign(size_t(sl->maskCount) * size_t(v->maskWordCount), 0u);
    for (int b = 0; b < sl->maskCount; ++b) {
        EXPECT_EQ(maskEnsureTables(scene, index, b), EngineOk);
        const MaskLayer *m = sl->masks[b];
        float *block0 = s.level0.data() + int64_t(b) * RayTableBlockWords;
        const uint32_t word = uint32_t(std::clamp(int(m->shininess * 255), 0, 65535))
                              | uint32_t(std::clamp(int(m->gradientThreshold * 16), 0, 65535)) << 16;
        std::memcpy(block0, &word, 4);
        copyTables(block0, m->opacitySum, m->preintegrated);
        copyTables(s.level.data() + int64_t(b) * RayTableBlockWords, m->opacitySumCorrected, m->preintegratedCorrected);
        L.ambientSet |= (m->flags & MaskFlagAmbient) ? 1u << b : 0u;
        L.litSet |= (m->flags & (MaskFlagDiffuse | MaskFlagSpecular)) ? 1u << b : 0u;
        L.gradientSet |= m->gradientThreshold > 0 ? 1u << b : 0u;
        L.hiddenSet |= (m->flags & MaskFlagHidden) ? 1u << b : 0u;
        if (m->bitmap) {
            L.bitmapSet |= 1u << b;
            std::copy(m->bitmap, m->bitmap + v->maskWordCount, s.bitmaps.begin() + int64_t(b) * v->maskWordCount);
        }
    }
    L.level0Tables = s.level0.data();
    L.levelTables = s.level.data();
    L.bitmaps = s.bitmaps.data();
    const MinMaxOctree *octree = sl->maskCount > 0 ? sl->masks[0]->octree : nullptr;
    if (octree) {
        const int64_t header = 16 + 12 * int64_t(octree->levels), count = octreeDeviceNodeCount(octree);
        s.area.assign(size_t(header + sl->maskCount * 2 * count), 0);
        std::vector<uint32_t> prefix(65537);
        for (int b = 0; b < sl->maskCount; ++b) {
            const MaskLayer *m = sl->masks[b];
            const MinMaxOctree *o = m->octree ? m->octree : octree;
            uint8_t *image = octreeBuildDeviceImage(o);
            octreeCountVisible(m->opacity, layerOwner(scene)->opacityThreshold, prefix.data());
            octreeFillDeviceVisibility(image, o, prefix.data());
            if (b == 0)
                std::memcpy(s.area.data(), image, size_t(header));
            std::memcpy(s.area.data() + header + b * 2 * count, image + header, size_t(2 * count));
            engineFree(nullptr, image);
        }
        L.octreeArea = s.area.data();
        L.octreeNodeCount = int32_t(count);
    }
}

// The pass of the scene's current mode over layer 0, into a zeroed image of the output's size.
std::unique_ptr<HostPass> buildPass(RenderScene *scene, int layers = 1)
{
    auto h = std::make_unique<HostPass>();
    RayKernelParams &p = h->p;
    const int W = scene->outputWidth, H = scene->outputHeight;
    h->image.assign(size_t(W) * H, 0);
    p.renderWidth = W;
    p.rowBytes = 4 * W;
    p.x0 = p.y0 = 0;
    p.x1 = W - 1;
    p.y1 = H - 1;
    p.colour = reinterpret_cast<uint8_t *>(h->image.data());
    RayCastFrame f{};
    f.volume = sceneLayer(scene, 0)->volume;
    EXPECT_EQ(sceneSetupLayerRays(scene, 0, 1.0, 0.5, &f), EngineOk);
    for (int i = 0; i < 16; ++i)
        p.voxelMatrix[i] = float(f.eyeToVoxel.data()[i]);
    const Volume *v = f.volume;
    p.relativeVoxelSize[0] = float(v->spacingX / v->unit);
    p.relativeVoxelSize[1] = float(v->spacingY / v->unit);
    p.relativeVoxelSize[2] = float(v->spacingZ / v->unit);
    p.pixelStep[0] = float(f.dx);
    p.pixelStep[1] = float(f.dy);
    p.firstPixel[0] = float(f.x0);
    p.firstPixel[1] = float(f.y0);
    const double *P = scene->projection.data();
    p.projectionType = scene->projectionType;
    p.nearDistance = float(scene->projectionType == ProjectionPerspective ? f.nearDistance : -(P[11] + 1) / P[10]);
    const double ratio = sceneGetLayerScaleRatio(scene, 0, 0);
    p.nearLimit = float(scene->depthNear * ratio);
    p.farLimit = float(scene->depthFar * ratio);
    if (scene->clipCount > 0) {
        float *planes = sceneGetLayerClipPlanes(scene, 0);
        h->clip.assign(planes, planes + 4 * scene->clipCount);
        std::free(planes);
        p.clipPlanes = h->clip.data();
        p.clipCount = scene->clipCount;
    }
    p.options = scene->options;
    p.threshold = float(scene->opacityThreshold);
    p.saturation = float(scene->opacitySaturation);
    p.shadingCoefficient = float(scene->shadingCoefficient);
    p.levelSteps = 1 << layerOwner(scene)->samplingLevel;
    p.levelStepSize = 1.0f / float(p.levelSteps);
    p.lightType = scene->lightType;
    p.renderMode = scene->renderMode;
    p.layerCount = layers;
    for (int l = 0; l < layers; ++l)
        setLayer(*h, l, scene, std::min(l, layerOwner(scene)->layerCount - 1));
    if (scene->lightType == LightDirectional) {
        // The light in the layer's voxels, as the CPU caster prepares it.
        Matrix4x4d inverse = scene->modelView, voxel;
        matrixInvert(&inverse);
        sceneGetLayerVoxelMatrix(scene, 0, &voxel);
        matrixInvert(&voxel);
        Vector4d l{scene->light[0], scene->light[1], scene->light[2], 0}, m, vx;
        matrixMapVector4(&m, &inverse, &l);
        matrixMapVector4(&vx, &voxel, &m);
        float lv[3] = {float(vx.x), float(vx.y), float(vx.z)};
        normalise3(lv);
        for (int l = 0; l < layers; ++l)
            std::copy(lv, lv + 3, p.layers[l].light);
    }
    return h;
}

// Emulated launches of the pass's kernels, in the plan's blocks.
template <class Sampler> void runPrePass(HostPass &h, const Sampler *samplers, int N)
{
    h.ranges.assign(size_t(h.p.renderWidth) * (h.p.y1 + 1) * N, RayPixelRange{0xffff, 0xffff, 0xdeadbeef});
    h.p.pixelRanges = h.ranges.data();
    emulateRayLaunch(h.p, N, 8, 8, [&](const uint32_t(*)[RayMaxMasks], int x, int y) {
        switch (N) {
        case 1: traceOctreeKernelTemplate<1>(h.p, samplers, x, y); break;
        case 2: traceOctreeKernelTemplate<2>(h.p, samplers, x, y); break;
        case 3: traceOctreeKernelTemplate<3>(h.p, samplers, x, y); break;
        default: traceOctreeKernelTemplate<4>(h.p, samplers, x, y); break;
        }
    });
}

template <int N, class Sampler> void runCastN(HostPass &h, const Sampler *samplers)
{
    const bool shaded = h.p.renderMode == RenderShaded || h.p.renderMode == RenderShadedLevel;
    emulateRayLaunch(h.p, N, 8, 8, [&](const uint32_t (*segmentData)[RayMaxMasks], int x, int y) {
        if (shaded)
            castRayKernelTemplate<N>(h.p, samplers, segmentData, x, y);
        else
            castRayNoShadeKernelTemplate<N>(h.p, samplers, segmentData, x, y);
    });
}

template <class Sampler> void runCast(HostPass &h, const Sampler *samplers, int N)
{
    switch (N) {
    case 1: runCastN<1>(h, samplers); break;
    case 2: runCastN<2>(h, samplers); break;
    case 3: runCastN<3>(h, samplers); break;
    default: runCastN<4>(h, samplers); break;
    }
}

void runPass(HostPass &h, bool ranges = false)
{
    if (ranges)
        runPrePass(h, h.samplers, h.p.layerCount);
    else
        h.p.pixelRanges = nullptr;
    runCast(h, h.samplers, h.p.layerCount);
}

// ---- scenes ------------------------------------------------------------------------------------

struct Scene {
    VolumePtr volume;
    ScenePtr scene;
    int w, h;
    std::vector<uint32_t> image;

    Scene(VolumePtr v, int width, int height) : volume(std::move(v)), w(width), h(height)
    {
        scene.reset(sceneCreate(nullptr));
        EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, volume.get(), nullptr), EngineOk);
        image.assign(size_t(w) * h, 0);
        sceneSetOutputImage(scene.get(), image.data(), w, h, 4 * w);
        sceneSetProjection(scene.get(), ProjectionOrthographic, -0.65, 0.65, -0.65, 0.65, -2, 2);
    }
    template <typename F> void transfer(int mask, F f)
    {
        for (int v = volume->minimum; v <= volume->maximum; ++v) {
            float a, r, g, b;
            f(v, a, r, g, b);
            sceneSetMaskOpacity(scene.get(), 0, mask, v, a);
            sceneSetMaskMaterial(scene.get(), 0, mask, MaterialAmbient, v, r, g, b);
        }
    }
    // Renders on the CPU (which also chooses the mode and brings the tables up to date).
    void renderCpu()
    {
        std::fill(image.begin(), image.end(), 0u);
        ASSERT_EQ(sceneRender(scene.get()), EngineOk);
    }
};

// A sphere of radius 11 in a 32-cube, its surface blurred over about three voxels; inverted,
// the air is bright and the sphere dark (so that a minimum along a ray meets the sphere).
VolumePtr blurredSphere(bool inverted = false, int n = 32, double radius = 11)
{
    std::vector<uint16_t> values(size_t(n) * n * n);
    const double c = (n - 1) / 2.0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
                double inside = std::clamp((radius - r) / 3.0 + 0.5, 0.0, 1.0);
                inside = inverted ? 1 - inside : inside;
                values[(size_t(z) * n + y) * n + x] = uint16_t(10 + 190 * inside);
            }
    return makeVolume(n, n, n, values, 0, 255);
}

void rampTransfer(Scene &s)
{
    s.transfer(0, [](int v, float &a, float &r, float &g, float &b) {
        a = v > 60 ? std::min(1.0f, float(v - 60) / 1500.0f) : 0.0f;
        r = 0.9f;
        g = 0.3f + float(v) / 512.0f;
        b = float(v) / 255.0f;
    });
}

// Diffuse and specular colours and a directional light. The three colours add up to less than
// 1 per channel: the device clamps a pixel's colour to its alpha, the CPU does not.
void lighten(Scene &s)
{
    for (int v = 0; v <= 255; ++v) {
        sceneSetMaskMaterial(s.scene.get(), 0, 0, MaterialAmbient, v, 0.45f, 0.3f, 0.2f);
        sceneSetMaskMaterial(s.scene.get(), 0, 0, MaterialDiffuse, v, 0.35f, 0.35f, 0.35f);
        sceneSetMaskMaterial(s.scene.get(), 0, 0, MaterialSpecular, v, 0.15f, 0.15f, 0.15f);
    }
    sceneSetMaskShininess(s.scene.get(), 0, 0, 10);
    sceneSetLight(s.scene.get(), LightDirectional, 0.3f, -0.4f, 1);
}

// Removes the slab x = 12..15 from mask 0.
void removeBits(Scene &s)
{
    const Volume *v = s.volume.get();
    std::vector<uint32_t> bits(size_t(v->maskWordCount), 0);
    for (int z = 0; z < v->countZ; ++z)
        for (int y = 0; y < v->countY; ++y)
            for (int x = 0; x < v->countX; ++x)
                if (x >= 12 && x <= 15) {
                    const int64_t b = v->maskRowWords * 32 * (y + int64_t(v->countY) * z) + x;
                    bits[size_t(b >> 5)] |= 1u << (b & 31);
                }
    ASSERT_EQ(sceneSubtractMaskBits(s.scene.get(), s.volume.get(), 0, bits.data(), nullptr, 0), EngineOk);
}

void view(Scene &s, bool perspective, double aboutY, double aboutX)
{
    if (perspective) {
        sceneSetProjection(s.scene.get(), ProjectionPerspective, -0.3, 0.3, -0.3, 0.3, 1.5, 4);
        sceneTranslateModelView(s.scene.get(), 0, 0, 2.5);
    }
    const double centre = perspective ? 2.5 : 0;
    sceneRotateModelViewAbout(s.scene.get(), 0, 0, centre, AxisY, aboutY);
    sceneRotateModelViewAbout(s.scene.get(), 0, 0, centre, AxisX, aboutX);
}

struct Difference {
    int maximum = 0;
    double mean = 0; // over all bytes
    int drawn = 0;   // pixels either image draws
};

Difference compare(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    Difference d;
    int64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] || b[i])
            ++d.drawn;
        for (int k = 0; k < 4; ++k) {
            const int e = std::abs(int((a[i] >> (8 * k)) & 255) - int((b[i] >> (8 * k)) & 255));
            d.maximum = std::max(d.maximum, e);
            sum += e;
        }
    }
    d.mean = double(sum) / double(4 * a.size());
    return d;
}

std::string describe(const Difference &d)
{
    return "max " + std::to_string(d.maximum) + " mean " + std::to_string(d.mean) + " drawn " + std::to_string(d.drawn);
}

} // namespace

// ---- against the CPU caster --------------------------------------------------------------------

// The device algorithm differs from the CPU caster by design: float positions and trilinear
// filtering with 8-bit fractions instead of 15-bit fixed point (a stored value can land one
// lower), samples spaced by the segment's length instead of slice by slice, strict thresholds,
// per-channel saturation and a truncating pixel write (one level lower). On this smooth scene
// they keep every byte within 10 levels, the mean within half a level. Start jitter (1001, 1004)
// moves a ray's samples by up to one step: 16 levels, mean 1. In the compositing modes a segment
// counts only when its mask contained the previous voxel, so the first segment behind a removed
// run is dropped where the CPU counts it: pixels whose rays cross the cut's faces lose up to one
// segment (about a tenth of opacity here): 40 levels, mean 2.
TEST(CudaRayKernels, CompositingAndSlabModesAgreeWithTheCpuCaster)
{
    struct Case {
        int mode;
        bool perspective;
        bool removed, clip;
    };
    // The shaded cases leave the clip plane out: its face is shaded with the cut-face normal on
    // the device and with the gradient on the CPU, a difference by design.
    const Case cases[] = {
        {RenderUnshaded, false, false, false}, {RenderUnshaded, true, true, true},
        {RenderUnshaded, false, true, true},   {RenderShaded, false, false, false},
        {RenderShaded, true, true, false},     {RenderShadedLevel, false, true, false},
        {RenderShadedLevel, true, false, false}, {RenderMaximum, false, true, true},
        {RenderMaximum, true, false, false},   {RenderMinimum, false, false, true},
        {RenderMinimum, true, false, true},    {RenderAverage, false, true, true},
        {RenderAverage, true, false, false},   {RenderPlane, false, true, false},
        {RenderPlane, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.perspective ? " perspective" : " orthographic")
                     + (c.removed ? " removed" : "") + (c.clip ? " clip" : ""));
        Scene s(blurredSphere(c.mode == RenderMinimum), 48, 48);
        rampTransfer(s);
        if (c.mode == RenderPlane && !c.perspective) {
            // An orthographic frame whose near distance is 0: the section plane at the eye, which
            // is where the CPU caster puts it.
            sceneSetProjection(s.scene.get(), ProjectionOrthographic, -0.65, 0.65, -0.65, 0.65, 0, 4);
        }
        view(s, c.perspective, 25, 35);
        if (c.mode == RenderShaded || c.mode == RenderShadedLevel)
            lighten(s);
        if (c.mode == RenderShadedLevel)
            sceneSetSamplingLevel(s.scene.get(), 2);
        if (c.removed)
            removeBits(s);
        if (c.clip)
            sceneAddClipPlane(s.scene.get(), 0.6f, 0.8f, 0, 0.05f);
        switch (c.mode) {
        case RenderMaximum: sceneSetOption(s.scene.get(), OptionMaximum); break;
        case RenderMinimum: sceneSetOption(s.scene.get(), OptionMinimum); break;
        case RenderAverage: sceneSetOption(s.scene.get(), OptionAverage); break;
        case RenderPlane:
            sceneSetOption(s.scene.get(), OptionPlane);
            sceneSetOption(s.scene.get(), OptionCutDepth);
            break;
        default: break;
        }
        if (c.mode >= RenderMaximum && c.mode != RenderPlane)
            sceneSetDepthRange(s.scene.get(), -1000, 1000);
        if (c.mode == RenderPlane && c.perspective) // the near plane through the sphere
            sceneSetProjection(s.scene.get(), ProjectionPerspective, -0.5, 0.5, -0.5, 0.5, 2.5, 4);
        s.renderCpu();
        ASSERT_EQ(s.scene->renderMode, c.mode);
        auto h = buildPass(s.scene.get());
        runPass(*h);
        const Difference d = compare(s.image, h->image);
        const bool jittered = c.mode == RenderShaded || c.mode == RenderShadedLevel;
        const bool removedRule = c.removed && c.mode <= RenderShadedLevel;
        EXPECT_GT(d.drawn, 300) << describe(d);
        EXPECT_LE(d.maximum, removedRule ? 40 : (jittered ? 16 : 10)) << describe(d);
        EXPECT_LT(d.mean, removedRule ? 2.0 : (jittered ? 1.0 : 0.5)) << describe(d);
        if (c.mode <= RenderShadedLevel) {
            // The pre-pass only skips what shows nothing: the same bytes with pixel ranges.
            auto ranged = buildPass(s.scene.get());
            runPass(*ranged, true);
            EXPECT_EQ(compare(ranged->image, h->image).maximum, 0);
            EXPECT_TRUE(std::any_of(ranged->ranges.begin(), ranged->ranges.end(), [](const RayPixelRange &e) {
                return e.firstStep > 2 && e.firstStep != 0xffff;
            })) << "the pre-pass skips leading empty space";
        }
    }
}

// Layers added to a pass with all-zero tables show nothing; their boxes widen the interval and
// move the start back by the fused margin, which shifts the samples along the ray as jitter
// does: 16 levels, mean 1. The pre-pass changes no byte.
TEST(CudaRayKernels, FusedPassesWithTransparentAddedLayersMatchOneLayer)
{
    for (bool perspective : {false, true}) {
        Scene s(blurredSphere(), 48, 48);
        rampTransfer(s);
        view(s, perspective, 25, 35);
        if (perspective)
            sceneAddClipPlane(s.scene.get(), 0.6f, 0.8f, 0, 0.05f);
        s.renderCpu();
        ASSERT_EQ(s.scene->renderMode, RenderUnshaded);
        auto single = buildPass(s.scene.get());
        runPass(*single);
        for (int n = 2; n <= 4; ++n) {
            SCOPED_TRACE(std::to_string(n) + (perspective ? " layers, perspective" : " layers, orthographic"));
            auto fused = buildPass(s.scene.get(), n);
            for (int l = 1; l < n; ++l) {
                std::fill(fused->store[l].level0.begin(), fused->store[l].level0.end(), 0.0f);
                std::fill(fused->store[l].level.begin(), fused->store[l].level.end(), 0.0f);
            }
            runPass(*fused);
            const Difference d = compare(fused->image, single->image);
            EXPECT_GT(d.drawn, 300) << describe(d);
            EXPECT_LE(d.maximum, 16) << describe(d);
            EXPECT_LT(d.mean, 1.0) << describe(d);
            auto ranged = buildPass(s.scene.get(), n);
            for (int l = 1; l < n; ++l) {
                std::fill(ranged->store[l].level0.begin(), ranged->store[l].level0.end(), 0.0f);
                std::fill(ranged->store[l].level.begin(), ranged->store[l].level.end(), 0.0f);
            }
            runPass(*ranged, true);
            EXPECT_EQ(compare(ranged->image, fused->image).maximum, 0);
        }
    }
}

// ---- exact rules -------------------------------------------------------------------------------

namespace {

// A 16-cube of stored 101 (value 100) seen along z, opacity 0.1 for the values near it.
std::unique_ptr<Scene> constantScene()
{
    auto s = std::make_unique<Scene>(makeVolume(16, 16, 16, std::vector<uint16_t>(16 * 16 * 16, 100), 0, 255), 24, 24);
    s->transfer(0, [](int v, float &a, float &r, float &g, float &b) {
        a = v >= 90 && v <= 110 ? 0.1f : 0.0f;
        r = 1;
        g = 0.5f;
        b = 0.25f;
    });
    s->renderCpu();
    return s;
}

std::vector<uint32_t> pattern(size_t n)
{
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0x80402010u + uint32_t(i % 7);
    return v;
}

struct CountingSampler {
    const HostVolumeSampler *inner;
    std::vector<std::array<float, 3>> *reads;
    float fetch(float x, float y, float z) const
    {
        reads->push_back({x, y, z});
        return inner->fetch(x, y, z);
    }
};

} // namespace

TEST(CudaRayKernels, PixelsWithoutARayKeepTheirColour)
{
    auto s = constantScene();
    auto h = buildPass(s->scene.get());
    RayPath r;
    ASSERT_TRUE(rayPixelPath<1>(h->p, 12, 12, r));
    ASSERT_EQ(r.direction[0], 0.0f) << "an unturned view looks along the volume's z";
    const std::vector<uint32_t> old = pattern(h->image.size());
    for (int mode : {RenderUnshaded, RenderShaded, RenderMaximum}) {
        SCOPED_TRACE(mode);
        h->p.renderMode = mode;
        // Missing the box: the corner pixels of this view lie outside it.
        h->image = old;
        runPass(*h);
        EXPECT_EQ(h->image[0], old[0]);
        EXPECT_EQ(h->image.back(), old.back());
        EXPECT_NE(h->image[12 * 24 + 12], old[12 * 24 + 12]) << "the middle ray meets the cube";
        // A clip plane parallel to every ray, keeping only what lies beyond x = 1000.
        const float plane[4] = {1, 0, 0, 1000};
        h->p.clipPlanes = plane;
        h->p.clipCount = 1;
        h->image = old;
        runPass(*h);
        EXPECT_EQ(h->image, old);
        h->p.clipCount = 0;
        // Input depth in front of every ray's start.
        std::vector<float> depth(h->image.size(), -1e6f);
        h->p.depth = depth.data();
        h->p.depthRowLength = 24;
        h->image = old;
        runPass(*h);
        EXPECT_EQ(h->image, old);
        h->p.depth = nullptr;
    }
}

TEST(CudaRayKernels, UnmarkedPixelsAreNeverWritten)
{
    auto s = constantScene();
    auto h = buildPass(s->scene.get());
    std::vector<uint32_t> changed(24 * 24 / 32 + 1, 0);
    for (int i = 0; i < 24 * 24; i += 3)
        changed[size_t(i) >> 5] |= 1u << (i & 31);
    h->p.changedPixels = changed.data();
    const std::vector<uint32_t> old = pattern(h->image.size());
    for (bool ranges : {false, true}) {
        h->image = old;
        runPass(*h, ranges);
        int written = 0;
        for (int i = 0; i < 24 * 24; ++i) {
            if (i % 3 != 0) {
                EXPECT_EQ(h->image[size_t(i)], old[size_t(i)]) << i;
                if (ranges) {
                    EXPECT_EQ(h->ranges[size_t(i)].maskSet, 0xdeadbeefu) << "no entry for unmarked pixel " << i;
                }
            }
            written += h->image[size_t(i)] != old[size_t(i)] ? 1 : 0;
        }
        EXPECT_GT(written, 20);
    }
}

// Along z through 16 voxels the ray takes 15 steps; every segment is between equal values, so
// each counts with p = v - 1: alpha 1 - 0.9^15, truncated.
TEST(CudaRayKernels, EqualValuesAccumulateTheOpacityOfTheirValue)
{
    auto s = constantScene();
    auto h = buildPass(s->scene.get());
    runPass(*h);
    const double alpha = 1 - std::pow(0.9, 15);
    EXPECT_NEAR(h->byteAt(12, 12, 3), 255 * alpha, 1.0);
    EXPECT_NEAR(h->byteAt(12, 12, 2), 255 * alpha, 1.0) << "red in byte 2";
    EXPECT_NEAR(h->byteAt(12, 12, 0), 255 * alpha * 0.25, 1.0) << "blue in byte 0";
}

// Mask 1, composited first, is opaque: the ray ends at its first segment, so mask 0's green
// never shows and no further sample is read.
TEST(CudaRayKernels, ASaturatedAccumulatorEndsTheStepsAndTheMasks)
{
    auto s = constantScene();
    int id;
    ASSERT_EQ(sceneAddMasks(s->scene.get(), 0, 1, nullptr, &id), EngineOk);
    s->transfer(id, [](int, float &a, float &r, float &g, float &b) {
        a = 1;
        r = 1;
        g = b = 0;
    });
    s->transfer(0, [](int, float &a, float &r, float &g, float &b) {
        a = 1;
        g = 1;
        r = b = 0;
    });
    s->renderCpu();
    auto h = buildPass(s->scene.get());
    std::vector<std::array<float, 3>> reads;
    const CountingSampler counting{&h->samplers[0], &reads};
    h->p.x0 = h->p.x1 = h->p.y0 = h->p.y1 = 12;
    runCast(*h, &counting, 1);
    EXPECT_EQ(h->byteAt(12, 12, 1), 0) << "no green";
    EXPECT_EQ(h->byteAt(12, 12, 2), 255);
    EXPECT_EQ(reads.size(), 2u) << "the first sample and one step";
}

TEST(CudaRayKernels, JitterFollowsTheGeneratorAndSparesPixelZero)
{
    EXPECT_EQ(rayStartJitter(0), 0.0f);
    // Ten rounds of s = low 32 bits of (48271 s mod 4294967295), the remainder truncating.
    const struct {
        int64_t q;
        double j;
    } expected[] = {{1, 0.9480644883587956}, {2, 0.007062459830194712}, {47, 0.06382628995925188},
                    {48, 0.660074376501143}, {1000, 0.8100331132300198}, {123457, 0.7479539779014885}};
    for (const auto &e : expected)
        EXPECT_NEAR(rayStartJitter(e.q), e.j, 1e-7) << e.q;
    // The shaded kernels move the start by the jitter in steps; the unshaded ones never do.
    auto s = constantScene();
    auto h = buildPass(s->scene.get());
    for (int x : {0, 1, 2}) {
        RayPath r{};
        r.origin[0] = r.origin[1] = 8;
        r.origin[2] = -4;
        r.direction[0] = r.direction[1] = 0;
        r.direction[2] = 1;
        r.start = 4;
        r.end = 19;
        RaySteps plain, moved;
        RayLayerSteps a, b;
        rayStepSetup<1>(h->p, r, false, x, plain, &a);
        rayStepSetup<1>(h->p, r, true, x, moved, &b);
        const float j = x == 0 ? 0.0f : rayStartJitter(x);
        EXPECT_FLOAT_EQ(b.pos[2], a.pos[2] + j * a.step[2]) << x;
        EXPECT_FLOAT_EQ(moved.L, plain.L - j) << x;
    }
}

TEST(CudaRayKernels, StoredZeroAndLayersWhoseOnlyMaskIsHiddenShowNothing)
{
    auto s = constantScene();
    s->transfer(0, [](int, float &a, float &r, float &g, float &b) {
        a = 1;
        r = g = b = 1;
    });
    for (int v = 0; v <= 255; ++v)
        sceneSetMaskMaterial(s->scene.get(), 0, 0, MaterialDiffuse, v, 1, 1, 1);
    sceneSetLight(s->scene.get(), LightDirectional, 0, 0, 1);
    s->renderCpu();
    const int modes[] = {RenderShaded, RenderUnshaded, RenderShadedLevel, RenderMaximum,
                         RenderPlane,  RenderMinimum,  RenderAverage};
    for (int mode : modes) {
        for (bool ranges : {false, true}) {
            if (ranges && mode >= RenderMaximum)
                continue; // the slab and plane modes take no pixel ranges
            SCOPED_TRACE(std::to_string(mode) + (ranges ? " with ranges" : ""));
            auto h = buildPass(s->scene.get());
            h->p.renderMode = mode;
            h->p.levelSteps = 4;
            h->p.levelStepSize = 0.25f;
            h->p.layers[0].levelTables = h->p.layers[0].level0Tables;
            runPass(*h, ranges);
            ASSERT_NE(h->byteAt(12, 12, 3), 0) << "the visible mask shows";
            std::fill(h->image.begin(), h->image.end(), 0u);
            h->p.layers[0].hiddenSet = 1;
            runPass(*h, ranges);
            EXPECT_TRUE(std::all_of(h->image.begin(), h->image.end(), [](uint32_t p) { return p == 0; }));
            // Stored 0 everywhere: an opaque transfer function still shows nothing.
            h->p.layers[0].hiddenSet = 0;
            std::fill(h->store[0].voxels.begin(), h->store[0].voxels.end(), uint16_t(0));
            runPass(*h, ranges);
            EXPECT_TRUE(std::all_of(h->image.begin(), h->image.end(), [](uint32_t p) { return p == 0; }));
        }
    }
}

// A minimum over a ray whose every voxel is removed adds nothing, even when the top stored
// value is opaque, as the maximum does.
TEST(CudaRayKernels, AMinimumWithNothingCountedAddsNothing)
{
    auto s = constantScene();
    const Volume *v = s->volume.get();
    std::vector<uint32_t> all(size_t(v->maskWordCount), 0xffffffffu);
    ASSERT_EQ(sceneSubtractMaskBits(s->scene.get(), s->volume.get(), 0, all.data(), nullptr, 0), EngineOk);
    s->renderCpu();
    for (int mode : {RenderMinimum, RenderMaximum}) {
        auto h = buildPass(s->scene.get());
        h->p.renderMode = mode;
        float *op = h->store[0].level0.data() + RayTableOpacity;
        op[65536] = op[65535] + 1.0f; // stored 65535 opaque
        float *amb = h->store[0].level0.data() + RayTableAmbient;
        amb[3 * 65536] = amb[3 * 65535] + 1.0f;
        runPass(*h);
        EXPECT_TRUE(std::all_of(h->image.begin(), h->image.end(), [](uint32_t p) { return p == 0; })) << mode;
    }
}

// ---- the pre-pass ------------------------------------------------------------------------------

namespace {

// A 64-cube of air (10) holding a block of 150 over [x0, 48) x [16, 48) x [16, 48).
VolumePtr blockVolume(int x0)
{
    std::vector<uint16_t> values(64 * 64 * 64, 10);
    for (int z = 16; z < 48; ++z)
        for (int y = 16; y < 48; ++y)
            for (int x = x0; x < 48; ++x)
                values[(size_t(z) * 64 + y) * 64 + x] = 150;
    return makeVolume(64, 64, 64, values, 0, 255);
}

void blockTransfer(Scene &s)
{
    s.transfer(0, [](int v, float &a, float &r, float &g, float &b) {
        a = v > 100 ? 0.05f : 0.0f;
        r = 0.8f;
        g = 0.6f;
        b = 0.4f;
    });
}

} // namespace

// The cell walk reads nothing in cells whose parent marks them empty: with the block starting
// at x = 32 and the view along x, no pre-pass read lies left of x = 14 (the cell of 16 to 31
// holds the block's neighbours through the octree's border, and a scan starts one step early).
// With nothing visible at all it reads nothing, and every mask gets the step count as its first
// step and leaves the mask set.
TEST(CudaRayKernels, ThePrePassScansOnlyCellsThatMayShow)
{
    Scene s(blockVolume(32), 32, 32);
    blockTransfer(s);
    sceneSetProjection(s.scene.get(), ProjectionOrthographic, -0.6, 0.6, -0.6, 0.6, -2, 2);
    sceneRotateModelViewAbout(s.scene.get(), 0, 0, 0, AxisY, 90);
    s.renderCpu();
    auto h = buildPass(s.scene.get());
    ASSERT_TRUE(h->p.layers[0].octreeArea);
    int32_t levels;
    std::memcpy(&levels, h->p.layers[0].octreeArea, 4);
    ASSERT_GE(levels, 4);
    RayPath r;
    ASSERT_TRUE(rayPixelPath<1>(h->p, 16, 16, r));
    ASSERT_GT(std::fabs(r.direction[0]), 10 * (std::fabs(r.direction[1]) + std::fabs(r.direction[2])))
        << "rays run along x";
    std::vector<std::array<float, 3>> reads;
    const CountingSampler counting{&h->samplers[0], &reads};
    runPrePass(*h, &counting, 1);
    ASSERT_FALSE(reads.empty());
    const bool forward = r.direction[0] > 0;
    float lowest = 64, highest = 0;
    for (const auto &t : reads) {
        lowest = std::min(lowest, t[0] * 64 - 0.5f);
        highest = std::max(highest, t[0] * 64 - 0.5f);
    }
    if (forward)
        EXPECT_GE(lowest, 14.0f);
    else
        EXPECT_LE(highest, 49.0f);
    const RayPixelRange middle = h->ranges[16 * 32 + 16];
    EXPECT_GT(middle.firstStep, 10) << "the ray starts near the block";
    EXPECT_EQ(middle.maskSet, 1u);
    // Nothing visible: no reads, first step k, empty mask set.
    s.transfer(0, [](int, float &a, float &r, float &g, float &b) {
        a = 0;
        r = g = b = 0;
    });
    s.renderCpu();
    auto empty = buildPass(s.scene.get());
    reads.clear();
    const CountingSampler none{&empty->samplers[0], &reads};
    runPrePass(*empty, &none, 1);
    EXPECT_TRUE(reads.empty()) << reads.size();
    RaySteps st;
    RayLayerSteps ls;
    ASSERT_TRUE(rayPixelPath<1>(empty->p, 16, 16, r));
    rayStepSetup<1>(empty->p, r, true, 16 * 32 + 16, st, &ls);
    EXPECT_EQ(empty->ranges[16 * 32 + 16].firstStep, st.k);
    EXPECT_EQ(empty->ranges[16 * 32 + 16].maskSet, 0u);
}

// A constant block whose faces lie on 16-voxel boundaries, seen at grazing angles: the skipped
// space ends exactly at cell faces, where a ray may enter the block a fraction of a step after
// the cell boundary; the pixel ranges must not cut off its first segment.
TEST(CudaRayKernels, PixelRangesChangeNoByteAtGrazingAngles)
{
    const double angles[][2] = {{0.5, 0.3}, {1, 89.5}, {45, 0.2}, {89.7, 30}, {30, 60}};
    for (const auto &a : angles) {
        for (bool perspective : {false, true}) {
            SCOPED_TRACE(std::to_string(a[0]) + " " + std::to_string(a[1]) + (perspective ? " perspective" : ""));
            Scene s(blockVolume(16), 40, 40);
            blockTransfer(s);
            view(s, perspective, a[0], a[1]);
            s.renderCpu();
            auto plain = buildPass(s.scene.get());
            runPass(*plain);
            auto ranged = buildPass(s.scene.get());
            runPass(*ranged, true);
            const Difference d = compare(ranged->image, plain->image);
            EXPECT_GT(d.drawn, 200);
            EXPECT_EQ(d.maximum, 0) << describe(d);
        }
    }
}

// ---- on a device -------------------------------------------------------------------------------

#if defined(ZX_WITH_CUDA_BACKEND)
namespace {

// A device copy of a host block, freed with the holder.
struct DeviceBlock {
    void *address = nullptr;
    DeviceBlock() = default;
    DeviceBlock(const void *data, int64_t bytes) : address(bytes > 0 ? deviceAlloc(bytes) : nullptr)
    {
        if (address && data) {
            EXPECT_EQ(deviceCopyToDevice(address, data, bytes), EngineOk);
        }
    }
    ~DeviceBlock() { deviceFree(address); }
    DeviceBlock(const DeviceBlock &) = delete;
    DeviceBlock &operator=(const DeviceBlock &) = delete;
};

} // namespace
#endif

// The benchmark's CT scene, unshaded, rendered by the kernels on engine device 1 and by the CPU
// caster: within the host tests' tolerance for that mode.
TEST(CudaRayKernelsDevice, TheBenchSceneOnDeviceOneMatchesItsCpuFrame)
{
#if !defined(ZX_WITH_CUDA_BACKEND)
    GTEST_SKIP() << "this build has no CUDA back end";
#else
    if (deviceGetCount() < 2)
        GTEST_SKIP() << "no CUDA device on this machine: the kernels are checked on the host only";
    const int size = 256;
    Scene cpu(VolumePtr(ctLikeVolume(512, 512, 300, nullptr)), size, size);
    ctTransferFunction(cpu.scene.get(), 0);
    Matrix4x4d identity;
    sceneSetModelViewMatrix(cpu.scene.get(), &identity);
    sceneRotateModelViewAbout(cpu.scene.get(), 0, 0, 0, AxisX, -90);
    sceneRotateModelViewAbout(cpu.scene.get(), 0, 0, 0, AxisY, 30);
    sceneSetProjection(cpu.scene.get(), ProjectionOrthographic, -0.75, 0.75, -0.75, 0.75, -2, 2);
    cpu.renderCpu();
    ASSERT_EQ(cpu.scene->renderMode, RenderUnshaded);
    auto h = buildPass(cpu.scene.get());

    VolumePtr onDevice(ctLikeVolume(512, 512, 300, nullptr, 1));
    ASSERT_TRUE(onDevice);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, onDevice.get(), nullptr), EngineOk);
    ASSERT_EQ(deviceSetCurrentCuda(deviceGetCudaOrdinal(1)), EngineOk);
    RayLayerTextures textures;
    ASSERT_EQ(bindLayerTexturesCuda(scene.get(), 0, &textures), 1);
    RayKernelParams p = h->p;
    RayLayerData &L = p.layers[0];
    const HostLayer &s = h->store[0];
    DeviceBlock level0(s.level0.data(), int64_t(s.level0.size()) * 4), level(s.level.data(), int64_t(s.level.size()) * 4);
    DeviceBlock bits(s.bitmaps.data(), int64_t(s.bitmaps.size()) * 4), area(s.area.data(), int64_t(s.area.size()));
    DeviceBlock colour(nullptr, int64_t(size) * size * 4);
    ASSERT_TRUE(level0.address && level.address && colour.address);
    std::vector<uint32_t> image(size_t(size) * size, 0);
    ASSERT_EQ(deviceCopyToDevice(colour.address, image.data(), int64_t(image.size()) * 4), EngineOk);
    L.level0Tables = static_cast<const float *>(level0.address);
    L.levelTables = static_cast<const float *>(level.address);
    L.bitmaps = static_cast<const uint32_t *>(bits.address);
    L.octreeArea = static_cast<const uint8_t *>(area.address);
    p.colour = static_cast<uint8_t *>(colour.address);
    EXPECT_EQ(castRayPassCuda(p, textures, RayPassPlan{0, 8, 8}), EngineOk);
    unbindLayerTexturesCuda(scene.get(), 0, &textures);
    ASSERT_EQ(deviceCopyToHost(image.data(), colour.address, int64_t(image.size()) * 4), EngineOk);
    const Difference d = compare(cpu.image, image);
    EXPECT_GT(d.drawn, 1000) << describe(d);
    EXPECT_LE(d.maximum, 10) << describe(d);
    EXPECT_LT(d.mean, 0.5) << describe(d);
#endif
}

// ---- with the scene context's tables and the frame record --------------------------------------

namespace {

// Device memory that is host memory, for laying the scene context's tables out on the host.
struct HostMemory final : DeviceMemory {
    void *alloc(int64_t bytes) override { return std::calloc(1, size_t(bytes)); }
    void release(void *block) override { std::free(block); }
    bool copy(void *target, const void *source, int64_t bytes, DeviceCopyKind) override
    {
        std::memmove(target, source, size_t(bytes));
        return true;
    }
    bool synchronize() override { return true; }
};

} // namespace

static_assert(offsetof(CudaMaskTableBlock, opacity) == 4 * RayTableOpacity, "opacity after the parameters");
static_assert(offsetof(CudaMaskTableBlock, ambient) == 4 * RayTableAmbient, "ambient after the opacity");
static_assert(offsetof(CudaMaskTableBlock, diffuse) == 4 * RayTableDiffuse, "diffuse after the ambient");
static_assert(offsetof(CudaMaskTableBlock, specular) == 4 * RayTableSpecular, "specular after the diffuse");
static_assert(sizeof(CudaMaskTableBlock) == 4 * RayTableBlockWords, "blocks follow one another");

// The kernels read the layer's tables, sets, bit maps and octree area as the scene context lays
// them out, and cast the rays of the frame record the pass builds: the same bytes as the pass
// of the tests above.
TEST(CudaRayKernels, TheSceneContextsTablesAndTheFrameRecordDrawTheSameFrame)
{
    for (bool perspective : {false, true}) {
        SCOPED_TRACE(perspective ? "perspective" : "orthographic");
        Scene s(blurredSphere(), 40, 40);
        rampTransfer(s);
        view(s, perspective, 25, 35);
        removeBits(s);
        sceneAddClipPlane(s.scene.get(), 0.6f, 0.8f, 0, 0.05f);
        s.renderCpu();
        auto h = buildPass(s.scene.get());
        runPass(*h, true);

        FrameRecordInput in{};
        ASSERT_EQ(frameRecordInputFromScene(s.scene.get(), 0, &in), EngineOk);
        RayCastFrameDataCuda record{};
        ASSERT_EQ(frameRecordBuild(in, &record), EngineOk);
        SceneLayer &layer = *sceneLayer(s.scene.get(), 0);
        HostMemory memory;
        LAYER_DATA_CUDA tables{};
        ASSERT_EQ(layerUploadAllMasks(memory, tables, layer), EngineOk);
        std::vector<uint32_t> prefix(65537);
        octreeCountVisible(layer.masks[0]->opacity, s.scene->opacityThreshold, prefix.data());
        ASSERT_EQ(layerUploadOctreeVisibility(memory, tables, layer, 0, prefix.data()), EngineOk);
        for (int k = 0; k < 3; ++k) {
            tables.device.volumeSize[k] = h->p.layers[0].size[k];
            tables.device.halfStep[k] = h->p.layers[0].halfStep[k];
        }

        auto pass = buildPass(s.scene.get());
        RayKernelParams &p = pass->p;
        for (int i = 0; i < 16; ++i)
            p.voxelMatrix[i] = record.voxelMatrix[i];
        for (int k = 0; k < 3; ++k)
            p.relativeVoxelSize[k] = record.voxelSize[k];
        p.pixelStep[0] = record.pixelStepX;
        p.pixelStep[1] = record.pixelStepY;
        p.firstPixel[0] = record.firstPixelX;
        p.firstPixel[1] = record.firstPixelY;
        p.nearDistance = record.nearDistance;
        fillLayer(p.layers[0], tables, true);
        runPass(*pass, true);
        EXPECT_EQ(compare(pass->image, h->image).maximum, 0);
        layerFreeDeviceTables(memory, tables);
    }
}

TEST(CudaRayKernels, SaturateAndTheCutFaceNormalAnswerAsOnTheDevice)
{
    const float cases[][2] = {{-0.5f, 0}, {0.25f, 0.25f}, {1.5f, 1}, {INFINITY, 1}, {-INFINITY, 0}, {NAN, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(raySaturate(c[0]), c[1]) << c[0];
    // Ten bits a component: trunc(c x 511) / 511.
    EXPECT_EQ(rayNormalField(-1.0f), -1.0f);
    EXPECT_EQ(rayNormalField(0.70710677f), 361.0f / 511.0f);
    EXPECT_EQ(rayNormalField(-0.5f), -255.0f / 511.0f);
}

// A mask with a gradient threshold weighs each segment by (|g| x 65535 / threshold)^2, held to
// 1: inside a constant volume the gradient is 0 and nothing shows, in composite and plane mode.
// Two clip planes keep the rays off the box faces, where the border makes a gradient.
TEST(CudaRayKernels, AGradientThresholdHidesFlatRegions)
{
    auto s = constantScene();
    const float planes[8] = {0, 0, 1, 4, 0, 0, -1, -11};
    for (int mode : {RenderUnshaded, RenderPlane}) {
        auto h = buildPass(s->scene.get());
        h->p.renderMode = mode;
        h->p.clipPlanes = planes;
        h->p.clipCount = 2;
        runPass(*h);
        ASSERT_NE(h->byteAt(12, 12, 3), 0) << mode;
        uint32_t word;
        std::memcpy(&word, h->store[0].level0.data(), 4);
        word |= uint32_t(16 * 50) << 16; // threshold 50
        std::memcpy(h->store[0].level0.data(), &word, 4);
        h->p.layers[0].gradientSet = 1;
        std::fill(h->image.begin(), h->image.end(), 0u);
        runPass(*h);
        EXPECT_EQ(h->byteAt(12, 12, 3), 0) << mode;
    }
}
