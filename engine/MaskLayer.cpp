/*
 * Keeps the masks of a scene layer: adds, removes and edits them, and builds the summed opacity
 * and colour tables made from their settings. Masks sit in dense slots from 0 to maskCount - 1,
 * while callers name them by ids that stay the same when a mask changes slot. The setters store a
 * value and clear flags such as tablesValid and paramsCurrent; maskEnsureTables later rebuilds and
 * uploads what those two report stale. Adding runs through slot allocation, octree attachment,
 * device upload and octree fill, in that order. Child scenes are turned away by the setters,
 * sceneAddMasks and sceneRemoveMasks.
 */
#include "engine/EngineCuda.h"
#include "engine/EngineScene.h"

#include <cmath>

namespace {

// A layer without a volume answers 0, so callers can compare the type without testing the volume
// first.
int layerDeviceType(const SceneLayer *layer)
{
    return layer->volume ? deviceGetType(layer->volume->deviceIndex) : 0;
}

// The mask of an id for a setter: 2 on a child, 6 for a bad layer or id.
EngineStatus findForChange(RenderScene *scene, int layer, int id, SceneLayer **l, MaskLayer **mask)
{
    if (!scene)
        return EngineInvalidArgument;
    // Tested before the lookup, so a child scene gets EngineNothingToDo even for a bad layer or
    // id. The outputs l and mask may be used only after EngineOk.
    if (scene->parent)
        return EngineNothingToDo;
    *l = sceneLayer(scene, layer);
    if (!*l)
        return EngineInvalidArgument;
    const int slot = sceneFindMask(*l, id);
    if (slot < 0)
        return EngineInvalidArgument;
    *mask = (*l)->masks[slot];
    return EngineOk;
}

} // namespace

// Linear search over the slots. A null layer or an unknown id gives -1, which lets
// sceneIsMaskVisible pass an unchecked layer straight in. The slot holds only until the next
// removal, because sceneDeleteMaskSlots moves masks between slots.
int sceneFindMask(const SceneLayer *layer, int id)
{
    if (!layer)
        return -1;
    for (int s = 0; s < layer->maskCount; ++s)
        if (layer->masks[s]->id == id)
            return s;
    return -1;
}

// Frees the mask itself but does not touch the layer's slot pointer; sceneDeleteMaskSlots clears
// that afterwards. Null is accepted.
void maskRelease(MaskLayer *mask)
{
    if (!mask)
        return;
    // A shared octree was borrowed from another mask in sceneAttachMaskOctree, so freeing it here
    // as well would free it twice.
    if (!(mask->flags & MaskFlagShared))
        octreeFree(mask->octree);
    mask->octree = nullptr;
    // Each mask builds its own node tree, even over a shared octree, so this one is freed whatever
    // the flag says.
    std::free(mask->nodeTree);
    mask->nodeTree = nullptr;
    maskLayerInvalidate(mask, nullptr);
    maskReleaseBitmap(mask);
    std::free(mask->zeroFaces.bits);
    std::free(mask);
}

// Appends n zeroed masks in two passes: first the allocations, then ids and counters. A failed
// allocation therefore leaves maskCount and nextMaskId as they were. With maskCount 2, nextMaskId
// 7 and n 2, slots 2 and 3 get ids 7 and 8 and nextMaskId becomes 9. idsOut may be null.
EngineStatus sceneAllocMaskSlots(RenderScene *scene, int layer, int n, int *idsOut)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || n <= 0 || l->maskCount + n > MaxMasks)
        return EngineInvalidArgument;
    const int first = l->maskCount;
    for (int i = 0; i < n; ++i) {
        // The zeroed memory is what marks a new mask as having no octree, stale tables and stale
        // parameters.
        MaskLayer *mask = static_cast<MaskLayer *>(std::calloc(1, sizeof(MaskLayer)));
        if (!mask) {
            for (int j = 0; j < i; ++j) {
                std::free(l->masks[first + j]);
                l->masks[first + j] = nullptr;
            }
            return EngineOutOfMemory;
        }
        l->masks[first + i] = mask;
    }
    for (int i = 0; i < n; ++i) {
        l->masks[first + i]->id = l->nextMaskId + i;
        if (idsOut)
            idsOut[i] = l->nextMaskId + i;
    }
    l->maskCount += n;
    l->nextMaskId += n;
    return EngineOk;
}

// Frees the listed slots and closes the gaps with masks taken from the end, so the order of the
// survivors can change. slotMapOut[s] names the old slot whose mask now sits in s. With five masks
// and slots 1 and 3 deleted, slot 4 moves to 1, the map reads 0, 4, 2 and maskCount becomes 3.
EngineStatus sceneDeleteMaskSlots(RenderScene *scene, int layer, int n, const int *slotList, int *slotMapOut)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || n <= 0 || n >= l->maskCount + 1 || !slotList)
        return EngineInvalidArgument;
    bool freed[MaxMasks] = {};
    // The list is checked in full before anything is freed, so an out-of-range or repeated slot
    // leaves the layer untouched.
    for (int i = 0; i < n; ++i) {
        const int s = slotList[i];
        if (s < 0 || s >= l->maskCount || freed[s])
            return EngineInvalidArgument;
        freed[s] = true;
    }
    int map[MaxMasks];
    for (int s = 0; s < l->maskCount; ++s)
        map[s] = s;
    for (int s = 0; s < l->maskCount; ++s)
        if (freed[s]) {
            maskRelease(l->masks[s]);
            l->masks[s] = nullptr;
        }
    // Each freed slot below the highest surviving one takes that mask.
    int high = l->maskCount - 1;
    for (int s = 0; s < l->maskCount; ++s) {
        if (!freed[s])
            continue;
        // Freed slots at the top need no replacement. Once high comes down to s, no survivor is
        // left above it to move.
        while (high > s && freed[high])
            high -= 1;
        if (high <= s)
            break;
        l->masks[s] = l->masks[high];
        l->masks[high] = nullptr;
        map[s] = map[high];
        // Slot s is occupied again, and the vacated one counts as freed so that it is not taken
        // for a survivor later in the loop.
        freed[s] = false;
        freed[high] = true;
        high -= 1;
    }
    l->maskCount -= n;
    if (slotMapOut)
        for (int s = 0; s < l->maskCount; ++s)
            slotMapOut[s] = map[s];
    return EngineOk;
}

// Gives a slot its octree, its node tree and, from slot 1 on, the layer's combined tree. On
// failure the pieces built so far stay attached to the mask, and sceneAddMasks cleans up by
// deleting the slots. Under OptionBitNoOctrees a new mask gets none of the three.
EngineStatus sceneAttachMaskOctree(RenderScene *scene, int layer, int slot, Volume *volume,
                                   MaskLayer *sharedMask)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || slot < 0 || slot >= l->maskCount)
        return EngineInvalidArgument;
    MaskLayer *mask = l->masks[slot];
    const RenderScene *owner = layerOwner(scene);
    if (!(owner->options & OptionBitNoOctrees)) {
        if (sharedMask) {
            mask->bitmap = sharedMask->bitmap;
            if (deviceGetType(volume->deviceIndex) == DeviceCpu)
                mask->cpuBitmapCopy = sharedMask->cpuBitmapCopy;
            mask->octree = sharedMask->octree;
            // The flag keeps maskRelease from freeing the borrowed octree, so the lending mask has
            // to outlive this one.
            mask->flags |= MaskFlagShared;
        } else {
            mask->octree = octreeCreate(volume, 1);
            if (!mask->octree)
                return EngineOutOfMemory;
        }
    }
    const bool wantsTree = deviceGetType(volume->deviceIndex) == DeviceCpu ||
                           (owner->options & OptionBitCudaNodeTrees);
    // A volume whose largest axis is at most 8 voxels has no node tree: walkers take one run.
    if (mask->octree && wantsTree && mask->octree->levels > 2 && !mask->nodeTree) {
        mask->nodeTree = octreeBuildNodeTree(mask->octree);
        if (!mask->nodeTree)
            return EngineOutOfMemory;
    }
    if (slot != 0 && !l->combinedNodeTree && mask->nodeTree) {
        const int64_t words = octreeNodeTreeWordCount(mask->octree);
        l->combinedNodeTree = static_cast<uint64_t *>(engineMalloc(words * 8));
        if (!l->combinedNodeTree)
            return EngineOutOfMemory;
        // The copy brings over the child offsets in the low 48 bits of each word.
        // sceneCombineLayerNodeTrees rewrites just the top 16, and the tree counts as stale until
        // it has done so.
        std::memcpy(l->combinedNodeTree, mask->nodeTree, size_t(words) * 8);
        l->combinedNodeTreeValid = 0;
    }
    return EngineOk;
}

// Adds count masks and fills each octree from regions[i], or over the full volume where regions or
// its entry is null. If that last step fails, the new masks stay in the layer and the error is
// returned.
EngineStatus sceneAddMasks(RenderScene *scene, int layer, int count, const MaskRegion *const *regions,
                           int *idsOut)
{
    if (!scene)
        return EngineInvalidArgument;
    if (scene->parent)
        return EngineNothingToDo;
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || count <= 0 || !idsOut || l->maskCount + count > MaxMasks)
        return EngineInvalidArgument;
    if (!l->volume)
        return EngineNothingToDo;
    Volume *v = l->volume;
    // Done before any slot is made, so a region that does not fit the volume changes nothing.
    if (regions)
        for (int i = 0; i < count; ++i)
            if (regions[i] && !maskRegionFits(regions[i], v->countX, v->countY, v->countZ))
                return EngineInvalidArgument;
    const int type = layerDeviceType(l);
    if (type == DeviceOpenCl)
        return EngineNotSupported;
    const int first = l->maskCount;
    EngineStatus status = sceneAllocMaskSlots(scene, layer, count, idsOut);
    if (status != EngineOk)
        return status;
    int slotList[MaxMasks];
    for (int i = 0; i < count; ++i)
        slotList[i] = first + i;
    for (int i = 0; i < count; ++i) {
        status = sceneAttachMaskOctree(scene, layer, first + i, v, nullptr);
        if (status != EngineOk) {
            sceneDeleteMaskSlots(scene, layer, count, slotList, nullptr);
            // Hands the ids back, so the next call gives out the same numbers.
            l->nextMaskId -= count;
            return status;
        }
    }
    // Tries to add just the new masks to the device. If that fails, the layer's whole set is
    // uploaded, and only a second failure removes the masks again.
    if (type == DeviceCuda && sceneUploadNewMasksCuda(scene, layer, first, count) != EngineOk) {
        status = sceneUploadLayerMasksCuda(scene, layer);
        if (status != EngineOk) {
            sceneDeleteMaskSlots(scene, layer, count, slotList, nullptr);
            // Brings the device in line with the shortened list; the caller still gets the earlier
            // error.
            sceneUploadLayerMasksCuda(scene, layer);
            return status;
        }
    }
    EngineStatus result = EngineOk;
    for (int i = 0; i < count && result == EngineOk; ++i) {
        MaskLayer *mask = l->masks[first + i];
        const MaskRegion *region = regions ? regions[i] : nullptr;
        if (region)
            result = sceneSetMaskRegion(scene, layer, mask->id, region);
        else if (mask->octree)
            result = sceneFillMaskOctreeRegion(scene, layer, first + i, nullptr);
    }
    l->combinedNodeTreeValid = 0;
    return result;
}

// Removes masks by id. The mask in slot 0 cannot go, so at least one mask remains and count has to
// stay below maskCount.
EngineStatus sceneRemoveMasks(RenderScene *scene, int layer, int count, const int *ids)
{
    if (!scene)
        return EngineInvalidArgument;
    if (scene->parent)
        return EngineNothingToDo;
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || !ids || count <= 0 || count >= l->maskCount)
        return EngineInvalidArgument;
    if (layerDeviceType(l) == DeviceOpenCl)
        return EngineNotSupported;
    int slotList[MaxMasks];
    bool named[MaxMasks] = {};
    for (int i = 0; i < count; ++i) {
        const int s = sceneFindMask(l, ids[i]);
        // Zero or less covers both an unknown id, which gives -1, and slot 0. The array named
        // catches an id listed twice. All ids are checked before the first mask is freed.
        if (s <= 0 || named[s])
            return EngineInvalidArgument;
        named[s] = true;
        slotList[i] = s;
    }
    int map[MaxMasks];
    EngineStatus status = sceneDeleteMaskSlots(scene, layer, count, slotList, map);
    if (status != EngineOk)
        return status;
    // A single remaining mask leaves nothing to combine.
    if (l->combinedNodeTree && l->maskCount < 2) {
        std::free(l->combinedNodeTree);
        l->combinedNodeTree = nullptr;
    }
    l->combinedNodeTreeValid = 0;
    // A compaction that fails lays the layer's device tables out afresh.
    if (layerDeviceType(l) == DeviceCuda && sceneRemoveMasksCuda(scene, layer, map, l->maskCount) != EngineOk)
        return sceneUploadLayerMasksCuda(scene, layer);
    return EngineOk;
}

int sceneGetMaskCount(RenderScene *scene, int layer)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    return l ? l->maskCount : -1;
}

// Writes the ids in slot order, which a removal can change. idsOut needs room for maskCount
// entries.
EngineStatus sceneGetMaskIds(RenderScene *scene, int layer, int *idsOut)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    if (!l || !idsOut)
        return EngineInvalidArgument;
    for (int s = 0; s < l->maskCount; ++s)
        idsOut[s] = l->masks[s]->id;
    return EngineOk;
}

EngineStatus sceneSetMaskVisible(RenderScene *scene, int layer, int id, int visible)
{
    SceneLayer *l;
    MaskLayer *mask;
    EngineStatus status = findForChange(scene, layer, id, &l, &mask);
    if (status != EngineOk)
        return status;
    if (visible)
        mask->flags &= ~uint32_t(MaskFlagHidden);
    else
        mask->flags |= MaskFlagHidden;
    mask->paramsCurrent = 0;
    // A hidden mask counts as empty in the combined tree, so that tree depends on this flag. The
    // mask's own classification does not and stays valid.
    l->combinedNodeTreeValid = 0;
    return EngineOk;
}

// An unknown scene, layer or id answers 0, the same as a hidden mask.
int sceneIsMaskVisible(RenderScene *scene, int layer, int id)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    const int s = sceneFindMask(l, id);
    return s >= 0 && !(l->masks[s]->flags & MaskFlagHidden) ? 1 : 0;
}

EngineStatus sceneSetMaskOpacity(RenderScene *scene, int layer, int id, int value, float opacity)
{
    SceneLayer *l;
    MaskLayer *mask;
    EngineStatus status = findForChange(scene, layer, id, &l, &mask);
    if (status != EngineOk)
        return status;
    const Volume *v = l->volume;
    if (!v)
        return EngineNothingToDo;
    if (value < v->minimum || value > v->maximum)
        return EngineInvalidArgument;
    // The entry is the stored value plus one, the same shift that accumulate uses. With a minimum
    // of -1024 and an offset of 1, value 0 is stored as 1025 and sits in entry 1026.
    const int64_t entry = int64_t(value) - v->minimum + v->offset + 1;
    float &stored = mask->opacity[entry];
    if (stored == opacity) // a NaN never compares equal, so it always counts as a change
        return EngineOk;
    stored = opacity;
    mask->tablesValid = 0;
    mask->correctedTablesLevel = 0;
    // One opacity can matter to voxels anywhere in the volume, so the visibility of the whole
    // octree goes stale rather than that of a box.
    maskLayerInvalidate(mask, nullptr);
    return EngineOk;
}

EngineStatus sceneSetMaskMaterial(RenderScene *scene, int layer, int id, int component, int value,
                                  float c1, float c2, float c3)
{
    SceneLayer *l;
    MaskLayer *mask;
    EngineStatus status = findForChange(scene, layer, id, &l, &mask);
    if (status != EngineOk)
        return status;
    const Volume *v = l->volume;
    if (!v)
        return EngineNothingToDo;
    if (component < MaterialAmbient || component > MaterialSpecular)
        return EngineInvalidArgument;
    if (value < v->minimum || value > v->maximum)
        return EngineInvalidArgument;
    const int64_t entry = int64_t(value) - v->minimum + v->offset + 1;
    float *m = mask->material[entry][component - MaterialAmbient];
    if (m[1] == c3 && m[2] == c2 && m[3] == c1)
        return EngineOk;
    // The triple is kept in reverse, c3 first, behind a leading zero.
    m[0] = 0;
    m[1] = c3;
    m[2] = c2;
    m[3] = c1;
    // Colour plays no part in octree visibility, so that stays valid here, unlike after an opacity
    // change.
    mask->tablesValid = 0;
    mask->correctedTablesLevel = 0;
    return EngineOk;
}

EngineStatus sceneSetMaskShininess(RenderScene *scene, int layer, int id, float shininess)
{
    SceneLayer *l;
    MaskLayer *mask;
    EngineStatus status = findForChange(scene, layer, id, &l, &mask);
    if (status != EngineOk)
        return status;
    mask->shininess = shininess;
    // Shininess does not enter the summed tables, so only the parameters go stale.
    mask->paramsCurrent = 0;
    return EngineOk;
}

EngineStatus sceneSetMaskGradientThreshold(RenderScene *scene, int layer, int id, float threshold)
{
    SceneLayer *l;
    MaskLayer *mask;
    EngineStatus status = findForChange(scene, layer, id, &l, &mask);
    if (status != EngineOk)
        return status;
    if (mask->gradientThreshold != threshold) {
        mask->gradientThreshold = threshold;
        mask->paramsCurrent = 0;
    }
    return EngineOk;
}

// ---- tables --------------------------------------------------------------------------------

namespace {

// Writes running sums over the stored values: entry e covers values 0 to e - 1, so a range a..b is
// entry b + 1 minus entry a without a loop. With opacities 0, 0.2 and 0.3 for values 0 to 2,
// entries 1 to 3 hold 0, 0.2 and 0.5, and range 1..2 gives 0.5. Colours are weighted by alpha. The
// totals are kept as doubles so that small terms are not lost against a large sum.
void accumulate(MaskLayer *mask, const float *alpha, float (*sums)[3][4], float *opacitySum)
{
    double c = 0;
    double colour[3][3] = {};
    opacitySum[0] = 0;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i)
            sums[0][k][i] = 0;
    for (int v = 0; v < 65536; ++v) {
        const int e = v + 1;
        const float a = alpha[v];
        c += a;
        opacitySum[e] = float(c);
        for (int k = 0; k < 3; ++k) {
            const float *m = mask->material[e][k];
            sums[e][k][0] = float(c);
            for (int i = 0; i < 3; ++i) {
                colour[k][i] += double(a) * m[1 + i];
                sums[e][k][1 + i] = float(colour[k][i]);
            }
        }
    }
    // Repeats the full sum, so a difference that reaches one entry past the last value adds
    // nothing.
    opacitySum[65537] = opacitySum[65536];
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i)
            sums[65537][k][i] = sums[65536][k][i];
}

// Stored value 0 marks "nothing": always transparent and black.
void clearStoredZero(MaskLayer *mask)
{
    // Entry 1 belongs to stored value 0. This writes into the mask's own settings, so a value that
    // a setter put there is gone after the next build.
    mask->opacity[1] = 0;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i)
            mask->material[1][k][i] = 0;
}

} // namespace

// Layer and slot must be valid, as they are not tested here. The component flags are derived anew
// at each build.
void tableBuildPreintegrated(RenderScene *scene, int layer, int slot)
{
    MaskLayer *mask = sceneLayer(scene, layer)->masks[slot];
    clearStoredZero(mask);
    accumulate(mask, mask->opacity + 1, mask->preintegrated, mask->opacitySum);
    mask->flags &= ~uint32_t(MaskFlagAmbient | MaskFlagDiffuse | MaskFlagSpecular);
    const uint32_t bits[3] = {MaskFlagAmbient, MaskFlagDiffuse, MaskFlagSpecular};
    for (int k = 0; k < 3; ++k) {
        // Entry 65536 sums over all stored values, so one look tells whether a component
        // contributes at all; totals up to 0.001 count as none.
        const float *last = mask->preintegrated[65536][k];
        if (last[1] > 0.001f || last[2] > 0.001f || last[3] > 0.001f)
            mask->flags |= bits[k];
    }
    mask->tablesValid = 1;
}

// Builds the sums for a finer sampling step, 1 / 2^level of the normal one. Each opacity is
// changed so that 2^level short steps let through as much as one normal step: at level 1, opacity
// 0.75 becomes 1 - 0.25^0.5 = 0.5, and two such steps pass 0.5 * 0.5 = 0.25.
void tableBuildCorrected(RenderScene *scene, int layer, int slot)
{
    MaskLayer *mask = sceneLayer(scene, layer)->masks[slot];
    const int level = layerOwner(scene)->samplingLevel;
    clearStoredZero(mask);
    // The corrected opacities are built in place of a scratch table: the running sums are the
    // only thing the renderers read.
    float *corrected = static_cast<float *>(std::malloc(65536 * sizeof(float)));
    const double exponent = 1.0 / double(1 << level);
    if (corrected) {
        for (int v = 0; v < 65536; ++v)
            corrected[v] = float(1.0 - std::pow(1.0 - double(mask->opacity[v + 1]), exponent));
        accumulate(mask, corrected, mask->preintegratedCorrected, mask->opacitySumCorrected);
        std::free(corrected);
    } else {
        // Without scratch memory: accumulate straight from the formula.
        float one[1];
        double c = 0;
        double colour[3][3] = {};
        for (int v = 0; v < 65536; ++v) {
            one[0] = float(1.0 - std::pow(1.0 - double(mask->opacity[v + 1]), exponent));
            const int e = v + 1;
            c += one[0];
            mask->opacitySumCorrected[e] = float(c);
            for (int k = 0; k < 3; ++k) {
                mask->preintegratedCorrected[e][k][0] = float(c);
                for (int i = 0; i < 3; ++i) {
                    colour[k][i] += double(one[0]) * mask->material[e][k][1 + i];
                    mask->preintegratedCorrected[e][k][1 + i] = float(colour[k][i]);
                }
            }
        }
    }
    // The level doubles as the valid mark: the opacity and material setters write 0 here to ask
    // for a rebuild.
    mask->correctedTablesLevel = int16_t(level);
}

// Brings one mask up to date before use: stale tables are built and sent to the device first, then
// the parameters. The corrected tables are built only at a sampling level above 0.
EngineStatus maskEnsureTables(RenderScene *scene, int layer, int slot)
{
    SceneLayer *l = sceneLayer(scene, layer);
    if (!l || slot < 0 || slot >= l->maskCount)
        return EngineInvalidArgument;
    MaskLayer *mask = l->masks[slot];
    bool built = false;
    if (!mask->tablesValid) {
        tableBuildPreintegrated(scene, layer, slot);
        built = true;
    }
    if (layerOwner(scene)->samplingLevel > 0 && mask->correctedTablesLevel == 0) {
        tableBuildCorrected(scene, layer, slot);
        built = true;
    }
    const int type = layerDeviceType(l);
    if (built) {
        if (type == DeviceCuda) {
            EngineStatus status = sceneUploadMaskTablesCuda(scene, layer, slot);
            if (status != EngineOk)
                return status;
        } else if (type == DeviceOpenCl) {
            return EngineNotSupported;
        }
    }
    if (mask->paramsCurrent)
        return EngineOk;
    if (type == DeviceOpenCl)
        return EngineNotSupported;
    if (type == DeviceCuda) {
        EngineStatus status = sceneUploadMaskParamsCuda(scene, layer, slot);
        if (status != EngineOk)
            return status;
    }
    // Reached only after the upload succeeded, so a failed one is tried again on the next call.
    mask->paramsCurrent = 1;
    return EngineOk;
}
