// A scene's device context with the real runtime: the context every scene gets, the OpenGL
// source registrations without a driver, and the device tables read back from a device (skipped,
// saying so, where there is none).

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaSceneContext.h"

#include "../EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

#if defined(ZX_WITH_CUDA_BACKEND)

TEST(CudaSceneContext, EverySceneHasOneWithItsLayersUnbound)
{
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerCount(scene.get(), 3), EngineOk);
    CudaSceneContext *c = sceneCudaContext(scene.get());
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->layers, nullptr);
    // Ordinal -1 marks a layer record that is bound to no device.
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(c->layers[l].ordinal, -1);
    // The child gets a context of its own but no layer array; sceneCudaLayer finds the record
    // through the parent, with the parent's layer count as the limit, so index 3 gives null.
    ScenePtr child(sceneCreate(scene.get()));
    ASSERT_NE(sceneCudaContext(child.get()), nullptr);
    EXPECT_EQ(sceneCudaContext(child.get())->layers, nullptr);
    // A child reaches its parent's layer records.
    EXPECT_EQ(sceneCudaLayer(child.get(), 2), &c->layers[2]);
    EXPECT_EQ(sceneCudaLayer(child.get(), 3), nullptr);
}

TEST(CudaSceneContext, OpenGlSourcesWithoutADriver)
{
    // Starting from a non-null pointer makes the reset to null visible.
    void *resource = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(glResourceRegisterCuda(&resource, 0, GlBuffer), EngineOk);
    EXPECT_EQ(resource, nullptr) << "name 0 registers nothing";
    // An unsupported target is reported as a bad argument, apart from the failure that a supported
    // target gives when there is no OpenGL driver.
    EXPECT_EQ(glResourceRegisterCuda(&resource, 5, 2004), EngineInvalidArgument);
    EXPECT_EQ(glResourceRegisterCuda(&resource, 5, GlBuffer), EngineCudaFailure);
    EXPECT_EQ(resource, nullptr);

    ScenePtr scene(sceneCreate(nullptr));
    EXPECT_EQ(sceneRegisterGlSourceCuda(scene.get(), 0, 0, 1), EngineOk);
    EXPECT_EQ(sceneCudaContext(scene.get())->depthResource, nullptr);
    // A registration that fails must leave the scene's resource pointer null, as nothing was
    // registered that could be released later.
    EXPECT_EQ(sceneRegisterGlSourceCuda(scene.get(), 5, GlTexture2D, 0), EngineCudaFailure);
    EXPECT_EQ(sceneCudaContext(scene.get())->colorResource, nullptr);
}

// The device's copy of a block of bytes.
std::vector<uint8_t> readBack(const void *device, int64_t bytes)
{
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    // The check is an EXPECT because ASSERT macros return without a value and so do not compile in
    // a function that returns one. After a failed copy the caller still gets a buffer of the
    // requested size.
    EXPECT_EQ(deviceCopyToHost(out.data(), device, bytes), EngineOk);
    return out;
}

bool sameBytes(const void *device, const void *host, int64_t bytes)
{
    const auto back = readBack(device, bytes);
    return std::memcmp(back.data(), host, size_t(bytes)) == 0;
}

TEST(CudaSceneContextDevice, TablesBitMapsAndOctreeAreaReadBackAsTheHosts)
{
    if (deviceCountCuda() == 0)
        GTEST_SKIP() << "no CUDA device on this machine: the device tables cannot be read back";
    std::vector<uint16_t> values(size_t(40) * 12 * 9);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(i % 300);
    VolumePtr v(volumeCreate());
    volumeSetValueOffset(v.get(), 1);
    volumeSetGeometry(v.get(), 40, 12, 9, 1, 1, 1);
    volumeSetValueRange(v.get(), 0, 4095);
    ASSERT_EQ(volumeAttachDevice(v.get(), 1, 1), EngineOk);
    for (int z = 0; z < 9; ++z)
        ASSERT_EQ(volumeAppendSlice(v.get(), values.data() + size_t(z) * 40 * 12, PixelUInt16), EngineOk);
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_EQ(sceneSetLayerVolume(scene.get(), 0, v.get(), nullptr), EngineOk);
    int ids[2];
    // The layer already has one mask, so the two added here become masks 1 and 2. The bits go to
    // ids[1], the last of them.
    ASSERT_EQ(sceneAddMasks(scene.get(), 0, 2, nullptr, ids), EngineOk);
    SceneLayer *l = sceneLayer(scene.get(), 0);
    std::vector<uint32_t> bits(static_cast<size_t>(v->maskWordCount), 0x01010101u);
    ASSERT_EQ(sceneSetMaskBits(scene.get(), 0, ids[1], bits.data()), EngineOk);
    for (int s = 0; s < 3; ++s) {
        // A different opacity for each mask keeps their tables distinguishable, so a block stored
        // under the neighbouring index would show.
        sceneSetMaskOpacity(scene.get(), 0, l->masks[s]->id, 10 + s, 1.0f);
        ASSERT_EQ(maskEnsureTables(scene.get(), 0, s), EngineOk);
        ASSERT_EQ(sceneUpdateMaskOctree(scene.get(), 0, s, nullptr), EngineOk);
    }
    // Taking out the middle mask moves the last one from index 2 to 1. Its tables, bits and octree
    // visibility must follow on the device, which the comparisons below check.
    ASSERT_EQ(sceneRemoveMasks(scene.get(), 0, 1, &ids[0]), EngineOk);
    const LAYER_DATA_CUDA *r = sceneCudaLayer(scene.get(), 0);
    ASSERT_EQ(r->tableBlocks, 2);
    for (int s = 0; s < 2; ++s) {
        const MaskLayer *m = l->masks[s];
        EXPECT_TRUE(sameBytes(r->device.level0Tables[s].opacity, m->opacitySum, TableEntries * 4)) << s;
        EXPECT_TRUE(sameBytes(r->device.levelTables[s].opacity, m->opacitySumCorrected, TableEntries * 4)) << s;
    }
    // Just the mask now at index 1 was given bits, so bit 1 alone is set.
    EXPECT_EQ(r->device.bitmapSet, 0b10u);
    EXPECT_TRUE(sameBytes(r->device.bitmaps + r->device.bitmapWords, l->masks[1]->bitmap, v->maskWordCount * 4));
    const MinMaxOctree *o = l->masks[1]->octree;
    uint8_t *image = octreeBuildDeviceImage(o);
    // One entry more than there are 16-bit values.
    std::vector<uint32_t> prefix(65537);
    octreeCountVisible(l->masks[1]->opacity, 0.001, prefix.data());
    octreeFillDeviceVisibility(image, o, prefix.data());
    // The area begins with 16 bytes and 12 more per octree level, then holds one block of 2 bytes
    // per node for each mask. The host image is filled for one mask, so its block at the header's
    // end is compared with the device's second block.
    const int64_t header = 16 + 12 * int64_t(o->levels), perMask = 2 * octreeDeviceNodeCount(o);
    EXPECT_TRUE(sameBytes(r->device.octreeArea + header + perMask, image + header, perMask));
    // The image belongs to the caller and is released with free.
    std::free(image);
}

#else

TEST(CudaSceneContext, ABuildWithoutTheBackEndKeepsNoContext)
{
    // Scene creation and layer counts must work without a context, so callers have to expect null
    // from sceneCudaContext.
    ScenePtr scene(sceneCreate(nullptr));
    ASSERT_NE(scene, nullptr) << "the missing back end does not fail the scene";
    EXPECT_EQ(sceneCudaContext(scene.get()), nullptr);
    EXPECT_EQ(sceneSetLayerCount(scene.get(), 2), EngineOk);
}

#endif

} // namespace
