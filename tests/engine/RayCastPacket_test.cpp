#include "EngineTestSupport.h"

#include "engine/RayCastFrame.h"
#include "engine/RayCastPacket.h"
#include "engine/RayCastSimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Sets an environment variable (or clears it for nullptr) while it lives.
struct EnvSwitch {
    EnvSwitch(const char *name, const char *value) : name_(name)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvSwitch() { unsetenv(name_); }
    EnvSwitch(const EnvSwitch &) = delete;
    EnvSwitch &operator=(const EnvSwitch &) = delete;

private:
    const char *name_;
};

// The volumes of the table: a ball of shells in air (empty leaves around it, zero faces at its
// rim), noise whose amplitude changes from patch to patch (leaves of mixed emptiness next to
// each other), and tissue-like noise on a ramp that has a value above zero everywhere. Rays
// cross more than a packet's chunk of 64 slices.
VolumePtr tableVolume(int kind)
{
    const int nx = 83 + kind * 3, ny = 71 - kind * 2, nz = 77 + kind;
    std::vector<uint16_t> values(size_t(nx) * ny * nz);
    std::mt19937 random(17 + kind);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                int v;
                if (kind == 0) {
                    const double dx = x - nx / 2.0, dy = y - ny / 2.0, dz = z - nz / 2.0;
                    const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                    v = (r < 12 ? 220 : (r < 22 ? 150 : (r < 28 ? 80 : 0))) + int(random() % 9);
                } else if (kind == 1) {
                    v = int(random() % unsigned(1 + ((x / 3 + y / 5 + z / 2) % 7) * 36));
                } else {
                    v = std::min(255, 30 + x * 3 / 2 + int(random() % 90));
                }
                values[size_t(x) + size_t(nx) * (size_t(y) + size_t(ny) * z)] = uint16_t(v);
            }
    return makeVolume(nx, ny, nz, values, 0, 255);
}

struct Frame {
    std::vector<uint32_t> first, second;
};

// Renders the scene twice (the second frame uses the zero-face bits the first one asked for).
// soft: opacity from value 2 on (nearly every step composites), else from 45 % of the range.
Frame renderScene(Volume *v, int volume, bool soft, bool lit, bool clip, bool perspective, int w, int h, int threads,
                  bool rectangle)
{
    WorkerPoolPtr pool = threads > 1 ? makeStartedPool(threads) : nullptr;
    ScenePtr scene(sceneCreate(nullptr));
    sceneSetWorkerPool(scene.get(), pool.get());
    EXPECT_EQ(sceneSetLayerVolume(scene.get(), 0, v, nullptr), EngineOk);
    Frame out;
    out.first.assign(size_t(w) * h, 0x01020304u);
    sceneSetOutputImage(scene.get(), out.first.data(), w, h, 4 * w);
    const int from = soft ? 2 : 115;
    for (int val = 0; val <= 255; ++val) {
        sceneSetMaskOpacity(scene.get(), 0, 0, val, val > from ? 0.02f + float(val - from) / 700.0f : 0.0f);
        sceneSetMaskMaterial(scene.get(), 0, 0, MaterialAmbient, val, 0.8f, float(val) / 255.0f, 0.3f);
        if (lit) {
            sceneSetMaskMaterial(scene.get(), 0, 0, MaterialDiffuse, val, 0.5f, 0.5f, 0.6f);
            sceneSetMaskMaterial(scene.get(), 0, 0, MaterialSpecular, val, 0.3f, 0.3f, 0.3f);
        }
    }
    if (lit) {
        sceneSetMaskShininess(scene.get(), 0, 0, 14);
        sceneSetLight(scene.get(), LightDirectional, 0.3f, -0.2f, 1);
    }
    if (perspective) {
        sceneSetProjection(scene.get(), ProjectionPerspective, -0.3, 0.35, -0.3, 0.3, 1.5, 4);
        sceneTranslateModelView(scene.get(), 0, 0, 2.5);
    } else {
        sceneSetProjection(scene.get(), ProjectionOrthographic, -0.6, 0.6, -0.6, 0.6, -2, 2);
    }
    const double centre = perspective ? 2.5 : 0;
    sceneRotateModelViewAbout(scene.get(), 0, 0, centre, AxisY, 25 + 40 * volume + (soft ? 70 : 0));
    sceneRotateModelViewAbout(scene.get(), 0, 0, centre, AxisX, 35 + 55 * volume);
    if (clip)
        sceneAddClipPlane(scene.get(), 0.5f, -0.6f, 0.62f, 9);
    // A rectangle whose rows cut the packets' groups of rows anywhere.
    auto render = [&] {
        const int top = h > 8 ? 3 : 0, bottom = h > 8 ? h - 2 : h - 1;
        return rectangle ? sceneRenderRect(scene.get(), 1, top, w - 3, bottom) : sceneRender(scene.get());
    };
    EXPECT_EQ(render(), EngineOk);
    out.second = out.first;
    sceneSetOutputImage(scene.get(), out.second.data(), w, h, 4 * w);
    EXPECT_EQ(render(), EngineOk);
    return out;
}

int drawnPixels(const std::vector<uint32_t> &image)
{
    return int(std::count_if(image.begin(), image.end(), [](uint32_t p) { return p != 0x01020304u && p != 0; }));
}

} // namespace

TEST(RayCastPacket, PacketFramesAreTheSingleRayAndScalarFramesByteForByte)
{
    // Each scene is drawn with the rays in packets (where the CPU has AVX2), with the packets
    // switched off (each ray alone on the vector kernels) and on the scalar loops;
    // all three must agree byte for byte. Shaded and perspective frames do not use packets and
    // must agree all the same.
    const int sizes[3][2] = {{37, 29}, {53, 47}, {64, 3}};
    int index = 0;
    for (int volume = 0; volume < 3; ++volume) {
        VolumePtr v = tableVolume(volume);
        for (int soft = 0; soft < 2; ++soft)
            for (int lit = 0; lit < 2; ++lit)
                for (int clip = 0; clip < 2; ++clip)
                    for (int perspective = 0; perspective < 2; ++perspective, ++index) {
                        const int *size = sizes[index % 3];
                        const int threads = (index / 3) % 2 ? 4 : 1;
                        const bool rectangle = index % 5 == 2;
                        SCOPED_TRACE("volume " + std::to_string(volume) + " soft " + std::to_string(soft) + " lit " +
                                     std::to_string(lit) + " clip " + std::to_string(clip) + " perspective " +
                                     std::to_string(perspective) + " size " + std::to_string(size[0]) + "x" +
                                     std::to_string(size[1]) + " threads " + std::to_string(threads) +
                                     (rectangle ? " rectangle" : ""));
                        auto draw = [&] {
                            return renderScene(v.get(), volume, soft, lit, clip, perspective, size[0], size[1], threads,
                                               rectangle);
                        };
                        Frame packets, single, scalar;
                        {
                            EnvSwitch on("ZENTRIX_RAYCAST_PACKETS", "1");
                            packets = draw();
                        }
                        {
                            EnvSwitch off("ZENTRIX_RAYCAST_PACKETS", "0");
                            single = draw();
                        }
                        {
                            EnvSwitch forced("ZENTRIX_SCALAR_RAYCAST", "1");
                            scalar = draw();
                        }
                        EXPECT_EQ(packets.first, scalar.first);
                        EXPECT_EQ(packets.second, scalar.second);
                        EXPECT_EQ(packets.second, single.second);
                        EXPECT_GT(drawnPixels(packets.second), size[0] * size[1] / 8);
                    }
    }
}

TEST(RayCastPacket, OnlyOrthographicUnshadedSingleMaskFramesOnTheVectorKernelsUsePackets)
{
    VolumePtr v = tableVolume(0);
    RayCastFrame f{};
    f.volume = v.get();
    f.data = v->storage;
    f.table[0] = v->offsetX;
    f.table[1] = v->offsetY;
    f.table[2] = v->offsetZ;
    f.maskCount = 1;
    f.mode = RenderUnshaded;
    f.projectionType = ProjectionOrthographic;
    int32_t *tables = rayFrameSetSimd(f);
    if (!tables) {
        // Without AVX2 (or with the scalar switch set outside) nothing goes in packets.
        EXPECT_FALSE(rayFramePackets(f));
        GTEST_SKIP() << "the vector kernels are off on this CPU";
    }
    {
        EnvSwitch off("ZENTRIX_RAYCAST_PACKETS", "0");
        EXPECT_FALSE(rayFramePackets(f));
    }
    EnvSwitch on("ZENTRIX_RAYCAST_PACKETS", "1");
    EXPECT_TRUE(rayFramePackets(f));
    struct Change {
        const char *what;
        void (*apply)(RayCastFrame &);
    };
    const Change changes[] = {
        {"perspective", [](RayCastFrame &g) { g.projectionType = ProjectionPerspective; }},
        {"curved", [](RayCastFrame &g) { g.curve = g.clipPlanes = reinterpret_cast<float *>(&g); }},
        {"shaded", [](RayCastFrame &g) { g.mode = RenderShaded; }},
        {"maximum", [](RayCastFrame &g) { g.mode = RenderMaximum; }},
        {"two masks", [](RayCastFrame &g) { g.maskCount = 2; }},
        {"hidden mask", [](RayCastFrame &g) { g.hidden[0] = true; }},
        {"removed voxels", [](RayCastFrame &g) { g.bits[0] = reinterpret_cast<const MaskBitmapCopy *>(&g); }},
        {"no 32-bit tables", [](RayCastFrame &g) { g.table32[0] = nullptr; }},
    };
    for (const Change &c : changes) {
        RayCastFrame g = f;
        c.apply(g);
        EXPECT_FALSE(rayFramePackets(g)) << c.what;
    }
    std::free(tables);
    // The scalar switch takes the vector kernels' tables away, and with them the packets.
    EnvSwitch forced("ZENTRIX_SCALAR_RAYCAST", "1");
    EXPECT_EQ(rayFrameSetSimd(f), nullptr);
    EXPECT_FALSE(rayFramePackets(f));
}
