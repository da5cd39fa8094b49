#include "EngineTestSupport.h"

#include "engine/PlaneFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace {

// Values with steep changes from voxel to voxel, so that any difference in a sample position
// shows in the interpolated value.
VolumePtr roughVolume(int nx, int ny, int nz, unsigned seed, WorkerPool *pool = nullptr)
{
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    unsigned s = seed;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                s = s * 1664525u + 1013904223u;
                values[(size_t(z) * ny + y) * nx + x] = uint16_t((x * 97 + y * 61 + z * 41 + (s >> 20)) % 4000);
            }
    return makeVolume(nx, ny, nz, values, 0, 4095, pool);
}

struct PlaneCase {
    const char *name;
    double aboutY, aboutX, aboutZ; // degrees
    double shiftX, shiftZ; // eye units after the turn; NaN z: the plane through the last slice
};

const PlaneCase planeCases[] = {
    {"axis", 0, 0, 0, 0, 0},
    {"axis, other slice", 0, 0, 0, 0.137, -0.21},
    {"axis, rows along y", 0, 0, 90, 0, 0.07},
    {"axis, rows along y, turned 270 degrees", 0, 0, 270, -0.02, 0.031},
    {"axis upside down, rows along y", 180, 0, 90, 0.013, -0.04},
    {"axis, rows along y, partly outside", 0, 0, 90, 0.45, 0.1},
    {"axis, rows along y, at the last slice", 0, 0, 90, 0, NAN},
    {"coronal", 0, 90, 0, 0, 0.05},
    {"coronal, rows right to left", 0, 90, 180, 0.021, -0.013},
    {"axis, upside down", 180, 0, 0, 0.03, 0.061},
    {"sagittal", 90, 0, 0, 0, -0.03},
    {"nearly axis", 0.004, -0.003, 0, 0, 0.11},
    {"oblique", 30, 20, 0, 0, 0.02},
    {"steep oblique", 71, -48, 10, 0.05, -0.1},
    {"outside the volume", 10, 5, 0, 0, 0.9},
    {"partly outside", 25, 0, 0, 0.45, 0.1},
    {"at the last slice", 0, 0, 0, 0, NAN},
};

struct Frame {
    VolumePtr volumes[2];
    WorkerPoolPtr pool;
    ScenePtr scene;
    int w, h;
    int64_t line;
    std::vector<uint8_t> image;

    Frame(int layers, int threads, int width, int height, int padding)
        : w(width), h(height), line(4 * int64_t(width) + padding)
    {
        volumes[0] = roughVolume(37, 29, 23, 5);
        volumes[1] = roughVolume(20, 26, 31, 9);
        if (threads > 1)
            pool = makeStartedPool(threads);
        scene.reset(sceneCreate(nullptr));
        sceneSetWorkerPool(scene.get(), pool.get());
        sceneSetLayerCount(scene.get(), layers);
        for (int l = 0; l < layers; ++l)
            EXPECT_EQ(sceneSetLayerVolume(scene.get(), l, volumes[l].get(), nullptr), EngineOk);
        if (layers > 1) {
            // The second layer smaller, turned and off centre in the model.
            Matrix4x4d m, turn;
            matrixRotation(&turn, AxisZ, 0.3);
            m = turn * 0.8;
            m(3, 3) = 1;
            m(0, 3) = 0.07;
            m(1, 3) = -0.05;
            EXPECT_EQ(sceneSetLayerMatrix(scene.get(), 1, &m), EngineOk);
        }
        image.assign(size_t(line) * h, 0x5a);
        sceneSetOutputImage(scene.get(), image.data(), w, h, int(line));
        sceneSetProjection(scene.get(), ProjectionOrthographic, -0.6, 0.6, -0.55, 0.55, -2, 2);
        sceneSetOption(scene.get(), OptionPlane);
        sceneSetOption(scene.get(), OptionCutDepth);
        sceneSetOption(scene.get(), OptionNoOctrees);
        for (int l = 0; l < layers; ++l)
            for (int v = 0; v <= 4095; ++v) {
                // Ramps with transparent gaps, and a half-transparent second layer.
                const float a = (v / 300) % 4 == 3 ? 0.0f : (l == 0 ? 0.3f + v / 6000.0f : 0.45f);
                sceneSetMaskOpacity(scene.get(), l, 0, v, a);
                sceneSetMaskMaterial(scene.get(), l, 0, MaterialAmbient, v, v / 4095.0f, l ? 0.9f : 0.2f,
                                     1 - v / 4095.0f);
            }
    }

    // A second mask over layer 0 that removes a ball and shows through elsewhere, and a hidden
    // third one.
    void addMasks()
    {
        int ids[2];
        ASSERT_EQ(sceneAddMasks(scene.get(), 0, 2, nullptr, ids), EngineOk);
        for (int v = 0; v <= 4095; ++v) {
            sceneSetMaskOpacity(scene.get(), 0, ids[0], v, v > 2000 ? 0.7f : 0.0f);
            sceneSetMaskMaterial(scene.get(), 0, ids[0], MaterialAmbient, v, 1, 1, 0);
            sceneSetMaskOpacity(scene.get(), 0, ids[1], v, 1);
            sceneSetMaskMaterial(scene.get(), 0, ids[1], MaterialAmbient, v, 0, 1, 1);
        }
        sceneSetMaskVisible(scene.get(), 0, ids[1], 0);
        const Volume *v = volumes[0].get();
        std::vector<uint32_t> bits(size_t(v->maskWordCount), 0);
        for (int z = 0; z < v->countZ; ++z)
            for (int y = 0; y < v->countY; ++y)
                for (int x = 0; x < v->countX; ++x)
                    if ((x - 15) * (x - 15) + (y - 12) * (y - 12) + (z - 10) * (z - 10) < 50) {
                        const int64_t b = v->maskRowWords * 32 * (y + int64_t(v->countY) * z) + x;
                        bits[size_t(b >> 5)] |= 1u << (b & 31);
                    }
        ASSERT_EQ(sceneSubtractMaskBits(scene.get(), v, 0, bits.data(), nullptr, 0), EngineOk);
        ASSERT_EQ(sceneSubtractMaskBits(scene.get(), v, ids[0], bits.data(), nullptr, 1), EngineOk);
    }

    void place(const PlaneCase &c)
    {
        Matrix4x4d ry, rx, rz, mv;
        matrixRotation(&ry, AxisY, c.aboutY * M_PI / 180);
        matrixRotation(&rx, AxisX, c.aboutX * M_PI / 180);
        matrixRotation(&rz, AxisZ, c.aboutZ * M_PI / 180);
        mv = rz * rx * ry;
        if (std::isnan(c.shiftZ)) {
            // The model z of layer 0's last slice, moved to eye depth 0.
            Matrix4x4d voxel;
            sceneGetLayerVoxelMatrix(scene.get(), 0, &voxel);
            mv(2, 3) = -(voxel(2, 2) * (volumes[0]->countZ - 1) + voxel(2, 3));
        } else {
            mv(0, 3) = c.shiftX;
            mv(2, 3) = c.shiftZ;
        }
        sceneSetModelViewMatrix(scene.get(), &mv);
    }

    // Pixels of non-zero alpha inside the rectangle (left, top, right, bottom) or the frame.
    int drawn(const int *rect = nullptr) const
    {
        int n = 0;
        for (int y = rect ? rect[1] : 0; y <= (rect ? rect[3] : h - 1); ++y)
            for (int x = rect ? rect[0] : 0; x <= (rect ? rect[2] : w - 1); ++x)
                n += image[size_t(y * line + 4 * x + 3)] != 0;
        return n;
    }
};

std::vector<uint8_t> render(Frame &f, bool fast, const int *rect, bool avx2 = true)
{
    engineSetPlaneFastPaths(fast);
    engineSetPlaneAvx2(avx2);
    std::fill(f.image.begin(), f.image.end(), uint8_t(0x5a));
    const EngineStatus s = rect ? sceneRenderRect(f.scene.get(), rect[0], rect[1], rect[2], rect[3])
                                : sceneRender(f.scene.get());
    engineSetPlaneFastPaths(true);
    engineSetPlaneAvx2(true);
    EXPECT_EQ(s, EngineOk);
    return f.image;
}

} // namespace

TEST(PlaneFrame, RowWalkEqualsTheRayCasterByteForByte)
{
    // Every plane of the table, with one and two layers, extra masks (a removed ball, a hidden
    // mask), clip planes, a padded output, a rectangle, several threads and fewer pixels than
    // voxels: the row walk must give the per-pixel caster's frame exactly.
    struct Variant {
        int layers, threads, padding;
        bool masks, clip, rect;
        int width = 133, height = 54; // three column tiles, a short band
    };
    const Variant variants[] = {
        {1, 1, 0, false, false, false}, {1, 4, 0, true, false, false}, {2, 1, 0, false, false, false},
        {2, 3, 8, true, false, false},  {1, 2, 0, false, true, false}, {2, 1, 4, true, true, true},
        {2, 2, 0, false, false, true},  {1, 1, 0, true, false, false, 11, 9},
    };
    for (const Variant &variant : variants)
        for (const PlaneCase &c : planeCases) {
            SCOPED_TRACE(std::string(c.name) + ", layers " + std::to_string(variant.layers) + ", threads " +
                         std::to_string(variant.threads) + (variant.masks ? ", masks" : "") +
                         (variant.clip ? ", clip" : "") + (variant.rect ? ", rectangle" : "") + ", " +
                         std::to_string(variant.width) + " x " + std::to_string(variant.height));
            Frame f(variant.layers, variant.threads, variant.width, variant.height, variant.padding);
            if (variant.masks)
                f.addMasks();
            if (variant.clip) {
                sceneAddClipPlane(f.scene.get(), 0.6f, 0.8f, 0.0f, 14.0f);
                sceneAddClipPlane(f.scene.get(), 0.5f, 0.0f, -0.85f, -14.0f);
            }
            f.place(c);
            const int rect[4] = {41, 8, 100, 45}; // from an odd column: pairs of columns start off the grid
            ASSERT_TRUE(!variant.rect || variant.width > rect[2]);
            const std::vector<uint8_t> general = render(f, false, variant.rect ? rect : nullptr);
            const std::vector<uint8_t> fast = render(f, true, variant.rect ? rect : nullptr);
            EXPECT_TRUE(general == fast);
            // The rows' plain forms, where the processor would take the vector ones.
            EXPECT_TRUE(render(f, true, variant.rect ? rect : nullptr, false) == general);
            if (general != fast) {
                int differing = 0;
                for (size_t i = 0; i < fast.size(); ++i)
                    differing += fast[i] != general[i];
                ADD_FAILURE() << differing << " bytes differ";
            }
            if (std::string(c.name) == "outside the volume")
                EXPECT_EQ(f.drawn(variant.rect ? rect : nullptr), 0);
            else
                EXPECT_GT(f.drawn(variant.rect ? rect : nullptr), std::min(100, variant.width * variant.height / 4));
        }
}

TEST(PlaneFrame, FramesTheRowWalkCannotTakeGoToTheRayCaster)
{
    // The walk takes the plain section frame; a changed-pixel pass, slab depths, a curve or a
    // perspective view are the caster's.
    Frame f(1, 1, 20, 16, 0);
    f.place(planeCases[0]);
    bool handled = false;
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineOk);
    EXPECT_TRUE(handled);
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 1, nullptr, &handled), EngineOk);
    EXPECT_FALSE(handled);
    sceneSetOption(f.scene.get(), OptionMaximum);
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineOk);
    EXPECT_FALSE(handled);
    sceneClearOption(f.scene.get(), OptionMaximum);
    sceneSetProjection(f.scene.get(), ProjectionPerspective, -0.3, 0.3, -0.3, 0.3, 1, 4);
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineOk);
    EXPECT_FALSE(handled);
    engineSetPlaneFastPaths(false);
    sceneSetProjection(f.scene.get(), ProjectionOrthographic, -0.6, 0.6, -0.55, 0.55, -2, 2);
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineOk);
    EXPECT_FALSE(handled);
    engineSetPlaneFastPaths(true);
}

namespace {

struct SliceCase {
    const char *name;
    double origin[3], a1[3], a2[3];
};

// Voxel-space planes of the 37 x 29 x 23 volume.
const SliceCase sliceCases[] = {
    {"axial", {0, 0, 7}, {1, 0, 0}, {0, 1, 0}},
    {"axial, rows along y", {30, 0, 3.2}, {0, 1, 0}, {-1, 0, 0}},
    {"axial between slices", {-0.3, 0.2, 7.4}, {0.5, 0, 0}, {0, 0.5, 0}},
    {"coronal", {0, 11.6, 0}, {1, 0, 0}, {0, 0, 1}},
    {"sagittal", {18.25, 0, 22}, {0, 0, -1}, {0, 1, 0}},
    {"nearly axial", {0.1, 0.1, 9.5}, {1, 0, 1e-4}, {0, 1, -2e-4}},
    {"oblique", {-5, 3, 2}, {0.8, 0.3, 0.2}, {-0.25, 0.7, 0.45}},
    {"outside", {0, 0, 40}, {1, 0, 0}, {0, 1, 0}},
    {"partly outside", {-12.3, -7.7, 11}, {1, 0.05, 0}, {0, 1, 0}},
    {"at the last slice", {0, 0, 22}, {1, 0, 0}, {0, 1, 0}},
    {"at the box's far face", {-0.5, -0.5, 22.5}, {1, 0, 0}, {0, 1, 0}},
};

} // namespace

TEST(PlaneFrame, SliceRowsEqualTheSamplerByteForByte)
{
    // Every plane of the table in every mode, with and without a removed ball, in 8- and 16-bit
    // output, from a volume without a pool and one with three threads (whose slices' rows are
    // shared out): the row walk must give the sampler's slice exactly.
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerPoolPtr pool = makeStartedPool(threads);
        VolumePtr v = roughVolume(37, 29, 23, 5, pool.get());
        ScenePtr scene(sceneCreate(nullptr));
        ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
        std::vector<uint32_t> bits(size_t(v->maskWordCount), 0);
        for (int z = 0; z < v->countZ; ++z)
            for (int y = 0; y < v->countY; ++y)
                for (int x = 0; x < v->countX; ++x)
                    if ((x - 20) * (x - 20) + (y - 12) * (y - 12) + (z - 9) * (z - 9) < 40) {
                        const int64_t b = v->maskRowWords * 32 * (y + int64_t(v->countY) * z) + x;
                        bits[size_t(b >> 5)] |= 1u << (b & 31);
                    }
        ASSERT_EQ(sceneSubtractMaskBits(scene.get(), v.get(), 0, bits.data(), nullptr, 0), EngineOk);
        const MaskBitmapCopy *ball = &scene->layers[0].masks[0]->cpuBitmapCopy;
        for (const SliceCase &c : sliceCases)
            for (int mode : {RenderPlane, RenderMaximum, RenderMinimum, RenderAverage})
                for (const MaskBitmapCopy *mask : {static_cast<const MaskBitmapCopy *>(nullptr), ball})
                    for (int format : {PixelUInt16, PixelInt8}) {
                        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) + (mask ? ", mask" : "") +
                                     ", format " + std::to_string(format));
                        const int w = 150, h = 38; // more than two column tiles, a band short
                        std::vector<uint16_t> general(size_t(w) * h, 0x5a5a), fast(size_t(w) * h, 0xa5a5);
                        engineSetPlaneFastPaths(false);
                        ASSERT_EQ(volumeGetSlice(v.get(), mask, c.origin, c.a1, c.a2, w, h, mode, 3.5f, general.data(),
                                                 format),
                                  EngineOk);
                        engineSetPlaneFastPaths(true);
                        ASSERT_EQ(
                            volumeGetSlice(v.get(), mask, c.origin, c.a1, c.a2, w, h, mode, 3.5f, fast.data(), format),
                            EngineOk);
                        const size_t bytes = size_t(w) * h * (format == PixelInt8 ? 1 : 2);
                        EXPECT_EQ(std::memcmp(general.data(), fast.data(), bytes), 0);
                        const std::string name = c.name;
                        if (format == PixelUInt16 && !mask) {
                            const auto drawn =
                                std::count_if(fast.begin(), fast.end(), [](uint16_t s) { return s != 0; });
                            if (name == "outside")
                                EXPECT_EQ(drawn, 0);
                            else
                                EXPECT_GT(drawn, 100);
                        }
                    }
    }
}

TEST(PlaneFrame, SlicesCutAtOnceFromTwoThreadsEachGetTheirOwnRows)
{
    // One slice at a time has the rows shared out, another cut meanwhile runs on its own thread:
    // both must come out as the sampler's, whichever way each went.
    WorkerPoolPtr pool = makeStartedPool(4);
    VolumePtr v = roughVolume(37, 29, 23, 5, pool.get());
    const int w = 150, h = 38;
    std::vector<uint16_t> expected[2];
    engineSetPlaneFastPaths(false);
    for (int k = 0; k < 2; ++k) {
        expected[k].assign(size_t(w) * h, 0);
        const SliceCase &c = sliceCases[k == 0 ? 2 : 6];
        ASSERT_EQ(volumeGetSlice(v.get(), nullptr, c.origin, c.a1, c.a2, w, h, RenderPlane, 0, expected[k].data(),
                                 PixelUInt16),
                  EngineOk);
    }
    engineSetPlaneFastPaths(true);
    int mismatches[2] = {0, 0};
    auto cut = [&](int k) {
        const SliceCase &c = sliceCases[k == 0 ? 2 : 6];
        std::vector<uint16_t> out(size_t(w) * h);
        for (int round = 0; round < 40; ++round) {
            std::fill(out.begin(), out.end(), uint16_t(0x5a5a));
            if (volumeGetSlice(v.get(), nullptr, c.origin, c.a1, c.a2, w, h, RenderPlane, 0, out.data(), PixelUInt16) !=
                    EngineOk ||
                out != expected[k])
                mismatches[k] += 1;
        }
    };
    std::thread other(cut, 1);
    cut(0);
    other.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

TEST(PlaneFrame, AFrameOfTheSamePlanesBlendsItsKeptSamplesWithTheNewTables)
{
    // Frames of the same planes blend the samples of the last one again: new opacities and
    // colours (a window drag), removed voxels and a hidden mask must show as a fresh frame shows
    // them, and a moved plane samples anew.
    for (int layers : {1, 2}) {
        SCOPED_TRACE(std::to_string(layers) + " layers");
        Frame f(layers, 2, 48, 40, 0);
        f.addMasks();
        f.place(planeCases[6]);
        render(f, true, nullptr);
        auto expectFreshFrame = [&f](const char *what) {
            SCOPED_TRACE(what);
            const std::vector<uint8_t> kept = render(f, true, nullptr);
            EXPECT_TRUE(kept == render(f, false, nullptr));
            EXPECT_GT(f.drawn(), 100);
        };
        for (int v = 0; v <= 4095; ++v) {
            sceneSetMaskOpacity(f.scene.get(), 0, 0, v, v > 1500 ? 0.9f : 0.2f);
            sceneSetMaskMaterial(f.scene.get(), 0, 0, MaterialAmbient, v, 0.1f, v / 4095.0f, 0.5f);
        }
        expectFreshFrame("new tables");
        const Volume *v = f.volumes[0].get();
        std::vector<uint32_t> bits(size_t(v->maskWordCount), 0);
        for (int64_t b = 0; b < v->maskRowWords * 32 * v->countY * v->countZ; b += 3)
            bits[size_t(b >> 5)] |= 1u << (b & 31);
        ASSERT_EQ(sceneSubtractMaskBits(f.scene.get(), v, 0, bits.data(), nullptr, 0), EngineOk);
        expectFreshFrame("more removed voxels");
        int ids[3];
        ASSERT_EQ(sceneGetMaskIds(f.scene.get(), 0, ids), EngineOk);
        sceneSetMaskVisible(f.scene.get(), 0, ids[1], 0);
        expectFreshFrame("a hidden mask");
        sceneTranslateModelView(f.scene.get(), 0.01, 0, 0.013);
        expectFreshFrame("a moved plane");
    }
}

TEST(PlaneFrame, ACancelledFrameEndsOnEveryThreadAndKeepsNoSamples)
{
    // The frame's threads wait for one another between sampling, the tables and blending: a
    // cancel at any point, from whichever thread asks first, must end the frame on all of them,
    // and the next frame must sample anew rather than blend the cancelled one's rows. More
    // threads than rows leave some with nothing to do.
    struct Variant {
        int threads, height, cancelAt;
    };
    const Variant variants[] = {{4, 40, 1}, {4, 40, 3}, {4, 40, 12}, {8, 3, 1}, {8, 3, 2}, {3, 1, 1}};
    for (const Variant &variant : variants) {
        SCOPED_TRACE("threads " + std::to_string(variant.threads) + ", height " + std::to_string(variant.height) +
                     ", cancel at call " + std::to_string(variant.cancelAt));
        Frame f(1, variant.threads, 48, variant.height, 0);
        f.place(planeCases[6]);
        struct Cancel {
            std::atomic<int> calls{0};
            int at = 0;
        } cancel;
        cancel.at = variant.cancelAt;
        sceneSetCancelCallback(
            f.scene.get(),
            [](void *data) {
                Cancel &c = *static_cast<Cancel *>(data);
                return int(c.calls.fetch_add(1) + 1 >= c.at);
            },
            &cancel);
        bool handled = false;
        EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineCancelled);
        EXPECT_TRUE(handled);
        sceneSetCancelCallback(f.scene.get(), nullptr, nullptr);
        const std::vector<uint8_t> fast = render(f, true, nullptr);
        EXPECT_TRUE(fast == render(f, false, nullptr));
        EXPECT_GT(f.drawn(), 0);
    }
}

namespace {

// A slab of the given thickness (in voxels of layer 0) about the plane, as a slice view sets it:
// no section plane, rays from the slab's near face.
void setSlab(Frame &f, int option, double thickness)
{
    sceneClearOption(f.scene.get(), OptionPlane);
    sceneClearOption(f.scene.get(), OptionCutDepth);
    sceneSetOption(f.scene.get(), option);
    sceneSetDepthRange(f.scene.get(), float(-thickness / 2), float(thickness / 2));
}

// A second mask over layer 0 that shows through where the first is clear, and a hidden third
// one; no voxel removed.
void addPlainMasks(Frame &f)
{
    int ids[2];
    ASSERT_EQ(sceneAddMasks(f.scene.get(), 0, 2, nullptr, ids), EngineOk);
    for (int v = 0; v <= 4095; ++v) {
        sceneSetMaskOpacity(f.scene.get(), 0, ids[0], v, v > 2000 ? 0.7f : 0.0f);
        sceneSetMaskMaterial(f.scene.get(), 0, ids[0], MaterialAmbient, v, 1, 1, 0);
        sceneSetMaskOpacity(f.scene.get(), 0, ids[1], v, 1);
    }
    sceneSetMaskVisible(f.scene.get(), 0, ids[1], 0);
}

int differingBytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

} // namespace

TEST(PlaneFrame, SlabRowsEqualTheRayCasterByteForByte)
{
    // Every plane of the table in each slab mode, from a slab thinner than a voxel (one sample or
    // two partial ones) through odd fractions of voxels to one thicker than the volume, with one
    // and two layers, masks, clip planes, the rays cut at the eye plane, the caster's octrees, a
    // rectangle and several threads: the rows must give the per-pixel caster's frame exactly.
    struct Variant {
        int layers, threads;
        bool masks, clip, cutDepth, octrees, rect;
        bool scalar = false;         // the caster's step loops without their vector kernels
        int width = 61, height = 47; // more pixels than voxels across, or fewer
    };
    const Variant variants[] = {
        {1, 1, false, false, false, false, false},      {2, 3, true, false, false, false, false},
        {1, 2, false, true, true, false, false},        {2, 1, false, false, false, true, true},
        {1, 4, true, false, false, true, false, true},  {2, 2, false, false, false, false, false, false, 13, 10},
    };
    const int modes[] = {OptionMaximum, OptionMinimum, OptionAverage};
    const double thicknesses[] = {0.03, 0.71, 3.37, 40}; // in voxels
    for (const Variant &variant : variants)
        for (const PlaneCase &c : planeCases)
            for (int mode : modes)
                for (double thickness : thicknesses) {
                    SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) + ", thickness " +
                                 std::to_string(thickness) + ", layers " + std::to_string(variant.layers) +
                                 ", threads " + std::to_string(variant.threads) + (variant.masks ? ", masks" : "") +
                                 (variant.clip ? ", clip" : "") + (variant.cutDepth ? ", cut at the eye" : "") +
                                 (variant.octrees ? ", octrees" : "") + (variant.rect ? ", rectangle" : "") +
                                 (variant.scalar ? ", scalar" : "") + ", " + std::to_string(variant.width) + " x " +
                                 std::to_string(variant.height));
                    Frame f(variant.layers, variant.threads, variant.width, variant.height, 4);
                    if (variant.octrees)
                        sceneClearOption(f.scene.get(), OptionNoOctrees);
                    if (variant.masks)
                        addPlainMasks(f);
                    if (variant.clip) {
                        sceneAddClipPlane(f.scene.get(), 0.6f, 0.8f, 0.0f, 14.0f);
                        sceneAddClipPlane(f.scene.get(), 0.5f, 0.0f, -0.85f, -14.0f);
                    }
                    f.place(c);
                    setSlab(f, mode, thickness);
                    if (variant.cutDepth)
                        sceneSetOption(f.scene.get(), OptionCutDepth);
                    const int rect[4] = {9, 5, 50, 40};
                    const int *r = variant.rect ? rect : nullptr;
                    if (variant.scalar)
                        setenv("ZENTRIX_SCALAR_RAYCAST", "1", 1);
                    // The rows draw the frame first, before the caster has seen the scene.
                    const std::vector<uint8_t> fast = render(f, true, r);
                    const std::vector<uint8_t> general = render(f, false, r);
                    unsetenv("ZENTRIX_SCALAR_RAYCAST");
                    EXPECT_EQ(differingBytes(fast, general), 0);
                    bool handled = false;
                    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, r, &handled), EngineOk);
                    EXPECT_TRUE(handled);
                    // A slab thicker than the volume reaches it from a plane outside; the last slice
                    // cut at the eye leaves the volume behind it.
                    const std::string name = c.name;
                    if (name == "outside the volume") {
                        EXPECT_EQ(f.drawn(r) > 0, thickness > 10);
                    } else if (!(variant.cutDepth && name.find("at the last slice") != std::string::npos)) {
                        EXPECT_GT(f.drawn(r), std::min(100, variant.width * variant.height / 4));
                    }
                }
}

TEST(PlaneFrame, SlabFramesTheRowsCannotTakeGoToTheRayCaster)
{
    // Removed voxels count in a slab sample by sample, and a slab without finite depths is a
    // volume projection: the caster draws them, and the frames are its own.
    Frame f(1, 2, 40, 30, 0);
    f.place(planeCases[8]);
    setSlab(f, OptionMaximum, 5);
    bool handled = false;
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineOk);
    EXPECT_TRUE(handled);
    sceneSetOption(f.scene.get(), OptionPlane);
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineOk);
    EXPECT_FALSE(handled);
    sceneClearOption(f.scene.get(), OptionPlane);
    sceneSetDepthRange(f.scene.get(), -std::numeric_limits<float>::infinity(), 2.5f);
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineOk);
    EXPECT_FALSE(handled);
    sceneSetDepthRange(f.scene.get(), -2.5f, 2.5f);
    f.addMasks();
    EXPECT_EQ(sceneRenderPlaneFrameCpu(f.scene.get(), 0, nullptr, &handled), EngineOk);
    EXPECT_FALSE(handled);
    const std::vector<uint8_t> general = render(f, false, nullptr);
    EXPECT_TRUE(render(f, true, nullptr) == general);
    EXPECT_GT(f.drawn(), 100);
}

TEST(PlaneFrame, ASlabFrameBlendsItsKeptValuesWithNewTablesAndSamplesAnewForANewSlab)
{
    // A window drag over a slab keeps its values; a thicker slab, another mode or a moved plane
    // samples anew. Each frame must be the one the caster draws fresh.
    for (int layers : {1, 2}) {
        SCOPED_TRACE(std::to_string(layers) + " layers");
        Frame f(layers, 2, 48, 40, 0);
        f.place(planeCases[0]);
        setSlab(f, OptionMaximum, 2.5);
        render(f, true, nullptr);
        auto expectFreshFrame = [&f](const char *what) {
            SCOPED_TRACE(what);
            const std::vector<uint8_t> kept = render(f, true, nullptr);
            EXPECT_EQ(differingBytes(kept, render(f, false, nullptr)), 0);
            EXPECT_GT(f.drawn(), 100);
        };
        for (int v = 0; v <= 4095; ++v) {
            sceneSetMaskOpacity(f.scene.get(), 0, 0, v, v > 1500 ? 0.9f : 0.2f);
            sceneSetMaskMaterial(f.scene.get(), 0, 0, MaterialAmbient, v, 0.1f, v / 4095.0f, 0.5f);
        }
        expectFreshFrame("new tables");
        sceneSetDepthRange(f.scene.get(), -4.1f, 4.1f);
        expectFreshFrame("a thicker slab");
        sceneSetOption(f.scene.get(), OptionAverage);
        expectFreshFrame("the average");
        sceneTranslateModelView(f.scene.get(), 0.01, 0, 0.013);
        expectFreshFrame("a moved plane");
    }
}

TEST(PlaneFrame, APlaneOnAnEndSliceOrWithinRoundingOfItDrawsThatSlice)
{
    // A slice view places its plane on a slice only to within rounding, to either side of it. On
    // the first and the last slice the plane lies on the box's face: every road must draw that
    // slice there, and nothing once the plane is clearly outside. Each slice has a value of its
    // own, so a neighbouring slice or a mix would show.
    const int nx = 16, ny = 16, nz = 12;
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    for (int z = 0; z < nz; ++z)
        std::fill(values.begin() + ptrdiff_t(z) * nx * ny, values.begin() + ptrdiff_t(z + 1) * nx * ny,
                  uint16_t(10 + 20 * z));
    VolumePtr v = makeVolume(nx, ny, nz, values, 0, 4095, nullptr, 0.7, 0.7, 2.5);
    ASSERT_TRUE(v);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    const int w = 24, h = 20;
    std::vector<uint8_t> image(size_t(4) * w * h);
    sceneSetOutputImage(scene.get(), image.data(), w, h, 4 * w);
    sceneSetProjection(scene.get(), ProjectionOrthographic, -0.25, 0.25, -0.25, 0.25, 0, 1);
    sceneSetOption(scene.get(), OptionPlane);
    sceneSetOption(scene.get(), OptionCutDepth);
    // Blue shows the value's low byte.
    for (int s = 0; s <= 4095; ++s) {
        sceneSetMaskOpacity(scene.get(), 0, 0, s, 1.0f);
        sceneSetMaskMaterial(scene.get(), 0, 0, MaterialAmbient, s, 0.0f, 0.0f, float(s % 256) / 255.0f);
    }
    Matrix4x4d voxel;
    ASSERT_EQ(sceneGetLayerVoxelMatrix(scene.get(), 0, &voxel), EngineOk);
    struct Case {
        const char *name;
        int slice;
        double aboutZ;  // degrees: a turned view's rows run across the voxel rows
        double outside; // voxels beyond the face, towards the plane's far side of the box
        bool drawn;
    } cases[] = {
        {"axial, first slice", 0, 0, 0, true},
        {"axial, first slice, rounded outside", 0, 0, 4e-7, true},
        {"axial, first slice, rounded inside", 0, 0, -4e-7, true},
        {"axial, last slice", nz - 1, 0, 0, true},
        {"axial, last slice, rounded outside", nz - 1, 0, 4e-7, true},
        {"axial, last slice, rounded inside", nz - 1, 0, -4e-7, true},
        {"turned, first slice", 0, 30, 0, true},
        {"turned, first slice, rounded outside", 0, 30, 4e-7, true},
        {"turned, last slice", nz - 1, 30, 0, true},
        {"turned, last slice, rounded outside", nz - 1, 30, 4e-7, true},
        {"axial, before the first slice", 0, 0, 1e-3, false},
        {"turned, past the last slice", nz - 1, 30, 1e-3, false},
    };
    for (const Case &c : cases) {
        const double z = c.slice + (c.slice == 0 ? -c.outside : c.outside);
        Matrix4x4d mv;
        matrixRotation(&mv, AxisZ, c.aboutZ * M_PI / 180);
        mv(2, 3) = -(voxel(2, 2) * z + voxel(2, 3));
        sceneSetModelViewMatrix(scene.get(), &mv);
        const int expected = 10 + 20 * c.slice;
        std::vector<uint8_t> frames[3];
        const struct {
            bool fast, avx2;
        } roads[] = {{false, true}, {true, true}, {true, false}};
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(std::string(c.name) +
                         (roads[r].fast ? (roads[r].avx2 ? ", rows" : ", plain rows") : ", caster"));
            engineSetPlaneFastPaths(roads[r].fast);
            engineSetPlaneAvx2(roads[r].avx2);
            std::fill(image.begin(), image.end(), uint8_t(0));
            EXPECT_EQ(sceneRender(scene.get()), EngineOk);
            engineSetPlaneFastPaths(true);
            engineSetPlaneAvx2(true);
            frames[r] = image;
            int drawn = 0, other = 0;
            for (int i = 0; i < w * h; ++i) {
                const uint8_t *p = image.data() + 4 * i;
                drawn += p[3] != 0;
                // A plane just inside the last slice samples a hair of the way towards the slice
                // before it, which the interpolation's floor may show.
                other += p[3] != 0 && !(p[0] <= expected && p[0] >= expected - 1);
            }
            if (c.drawn) {
                EXPECT_GT(drawn, w * h / 3);
                EXPECT_NE(image[size_t(4 * (w * (h / 2) + w / 2) + 3)], 0) << "the centre shows the slice";
            } else {
                EXPECT_EQ(drawn, 0);
            }
            EXPECT_EQ(other, 0) << "every drawn pixel is the end slice's " << expected;
        }
        EXPECT_TRUE(frames[1] == frames[0] && frames[2] == frames[0]) << c.name << ": the rows draw the caster's frame";
        if (!c.drawn)
            continue;
        // The slice a turned view cuts for itself, sampler and rows.
        const double a = c.aboutZ * M_PI / 180;
        const double origin[3] = {2, 1, z}, a1[3] = {0.5 * std::cos(a), 0.5 * std::sin(a), 0},
                     a2[3] = {-0.5 * std::sin(a), 0.5 * std::cos(a), 0};
        for (bool fast : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fast ? ", slice rows" : ", slice sampler"));
            std::vector<uint16_t> slice(size_t(w) * h, 0xffff);
            engineSetPlaneFastPaths(fast);
            EXPECT_EQ(volumeGetSlice(v.get(), nullptr, origin, a1, a2, w, h, RenderPlane, 0, slice.data(), PixelUInt16),
                      EngineOk);
            engineSetPlaneFastPaths(true);
            EXPECT_GE(slice[size_t(w) * 4 + 4], expected - 1);
            EXPECT_LE(slice[size_t(w) * 4 + 4], expected);
        }
    }
}
