#pragma once

// Keeping a layer's device tables, bit maps and octree images in step with its host masks, as
// plain C++ over a DeviceMemory: the back end hands in one over the CUDA runtime, host tests one
// over bounded host memory. Also the per-thread bodies of the kernels that work on these tables
// (leaf refill, bit-map box update, nearest visible voxel), which a host build runs over an
// emulated grid.

#include "engine/EngineCuda.h"
#include "engine/cuda/CudaBodies.h"
#include "engine/cuda/CudaSceneContext.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

enum DeviceCopyKind { DeviceCopyHostToDevice = 1, DeviceCopyDeviceToHost = 2, DeviceCopyDeviceToDevice = 3 };

// The memory the device tables live in, and host memory for staging.
struct DeviceMemory {
    virtual ~DeviceMemory() = default;
    virtual void *alloc(int64_t bytes) = 0; // null when the device has no room
    virtual void release(void *block) = 0;
    virtual bool copy(void *target, const void *source, int64_t bytes, DeviceCopyKind kind) = 0;
    virtual bool synchronize() = 0;
    virtual void *hostAlloc(int64_t bytes) { return std::malloc(size_t(bytes)); }
    virtual void hostFree(void *block) { std::free(block); }
};

// ---- resizing and compacting device arrays -----------------------------------------------------

// The second half of a move through host memory, with host holding the block's content: the old
// block goes, and one of newSize takes the first keepBytes; when there is no room for it, a block
// of oldSize takes the first restoreBytes back instead (null when that fails too) and 3 is the
// answer. Frees host.
inline EngineStatus deviceReplaceFromHost(DeviceMemory &m, void **address, void *host, int64_t keepBytes,
                                          int64_t restoreBytes, int64_t oldSize, int64_t newSize)
{
    m.release(*address);
    *address = nullptr;
    void *fresh = m.alloc(newSize);
    if (!fresh) {
        void *again = m.alloc(oldSize);
        if (again && m.copy(again, host, restoreBytes, DeviceCopyHostToDevice))
            *address = again;
        else if (again)
            m.release(again);
        m.hostFree(host);
        return EngineOutOfMemory;
    }
    const bool copied = m.copy(fresh, host, keepBytes, DeviceCopyHostToDevice);
    m.hostFree(host);
    if (!copied) {
        m.release(fresh);
        return EngineCudaFailure;
    }
    *address = fresh;
    return EngineOk;
}

// Resizes the block at *address from oldSize to newSize bytes keeping the first min(old, new)
// bytes. When the device cannot hold both copies at once, the content moves through host
// memory. 6 for a null address or a zero size; 3 when even that fails (the old block and
// content stay, or the address becomes null when they cannot be restored); 1 when a copy fails.
inline EngineStatus deviceRealloc(DeviceMemory &m, void **address, int64_t oldSize, int64_t newSize)
{
    if (!address || !*address || oldSize <= 0 || newSize <= 0)
        return EngineInvalidArgument;
    const int64_t keep = oldSize < newSize ? oldSize : newSize;
    void *fresh = m.alloc(newSize);
    if (fresh) {
        if (!m.copy(fresh, *address, keep, DeviceCopyDeviceToDevice)) {
            m.release(fresh);
            return EngineCudaFailure;
        }
        m.release(*address);
        *address = fresh;
        return EngineOk;
    }
    void *host = m.hostAlloc(oldSize);
    if (!host)
        return EngineOutOfMemory;
    if (!m.copy(host, *address, oldSize, DeviceCopyDeviceToHost)) {
        m.hostFree(host);
        return EngineCudaFailure;
    }
    return deviceReplaceFromHost(m, address, host, keep, oldSize, oldSize, newSize);
}

// Copies a header and count elements so that target element i is source element map[i], one
// copy per run of consecutive source elements. The header travels with a first run that starts
// at element 0, else on its own. 1 when a copy fails.
inline EngineStatus deviceCopyRuns(DeviceMemory &m, void *target, const void *source, int64_t header,
                                   int64_t element, int count, const int *map, DeviceCopyKind kind)
{
    uint8_t *to = static_cast<uint8_t *>(target);
    const uint8_t *from = static_cast<const uint8_t *>(source);
    if (header > 0 && (count == 0 || map[0] != 0) && !m.copy(to, from, header, kind))
        return EngineCudaFailure;
    int start = 0;
    for (int i = 1; i <= count; ++i) {
        if (i < count && map[i] - map[start] == i - start)
            continue;
        int64_t at = header + start * element, bytes = (i - start) * element;
        const int64_t sourceAt = header + map[start] * element;
        int64_t lead = 0;
        if (start == 0 && map[0] == 0)
            lead = header; // header and the leading run in one piece
        if (!m.copy(to + at - lead, from + sourceAt - lead, bytes + lead, kind))
            return EngineCudaFailure;
        start = i;
    }
    return EngineOk;
}

// Rebuilds an array of a header and oldCount elements so that element i of the newCount left is
// old element map[i]; through host memory when the device cannot hold both. Results as
// deviceRealloc; 6 also for a map entry outside the old elements.
inline EngineStatus deviceArrayCompact(DeviceMemory &m, void **address, int64_t header, int64_t element,
                                       int oldCount, int newCount, const int *map)
{
    if (!address || !*address || newCount <= 0 || oldCount <= 0 || !map || element <= 0)
        return EngineInvalidArgument;
    for (int i = 0; i < newCount; ++i)
        if (map[i] < 0 || map[i] >= oldCount)
            return EngineInvalidArgument;
    const int64_t oldSize = header + element * oldCount, newSize = header + element * newCount;
    void *fresh = m.alloc(newSize);
    if (fresh) {
        if (deviceCopyRuns(m, fresh, *address, header, element, newCount, map, DeviceCopyDeviceToDevice) !=
            EngineOk) {
            m.release(fresh);
            return EngineCudaFailure;
        }
        m.release(*address);
        *address = fresh;
        return EngineOk;
    }
    void *host = m.hostAlloc(newSize);
    if (!host)
        return EngineOutOfMemory;
    if (deviceCopyRuns(m, host, *address, header, element, newCount, map, DeviceCopyDeviceToHost) != EngineOk) {
        m.hostFree(host);
        return EngineCudaFailure;
    }
    // The old order is gone from the host copy: without room for the new block what comes back
    // is the compacted array in a block of the old size, and the caller lays the layer out again.
    return deviceReplaceFromHost(m, address, host, newSize, newSize, oldSize, newSize);
}

template <class T> inline void deviceFreeAndClear(DeviceMemory &m, T *&address)
{
    if (address)
        m.release(address);
    address = nullptr;
}

// ---- what the tables hold --------------------------------------------------------------------

// The parameters word of a level-0 block: shininess x 255 low, gradient threshold x 16 high,
// each truncated and held to 0..65535.
inline uint32_t maskParametersWord(float shininess, float gradientThreshold)
{
    auto pack = [](double value) -> uint32_t {
        if (!(value >= 1.0))
            return 0; // truncates to 0 or below, or NaN
        if (value >= 65535.0)
            return 65535;
        return uint32_t(value);
    };
    return pack(double(gradientThreshold) * 16.0) << 16 | pack(double(shininess) * 255.0);
}

// One colour component (0 ambient, 1 diffuse, 2 specular) of host tables of entries
// {cumulative opacity, c1, c2, c3} per component, as the device keeps it: c1, c2, c3 per entry.
inline void maskTableGather(const float (*tables)[3][4], int component, float (*out)[3])
{
    for (int e = 0; e < TableEntries; ++e)
        for (int i = 0; i < 3; ++i)
            out[e][i] = tables[e][component][1 + i];
}

inline void setMaskBit(uint32_t &set, int slot, bool on)
{
    if (on)
        set |= 1u << slot;
    else
        set &= ~(1u << slot);
}

// The mask's bits in the gradient, hidden, ambient and lit sets, from the host mask.
inline void layerUpdateMaskFlags(CudaLayerContext &d, const MaskLayer &mask, int slot)
{
    setMaskBit(d.gradientSet, slot, mask.gradientThreshold > 0);
    setMaskBit(d.hiddenSet, slot, (mask.flags & MaskFlagHidden) != 0);
    setMaskBit(d.ambientSet, slot, (mask.flags & MaskFlagAmbient) != 0);
    setMaskBit(d.litSet, slot, (mask.flags & (MaskFlagDiffuse | MaskFlagSpecular)) != 0);
}

// Bit i set when host mask i has a bit map.
inline uint32_t layerBitmapSet(const SceneLayer &layer)
{
    uint32_t set = 0;
    for (int s = 0; s < layer.maskCount; ++s)
        if (layer.masks[s] && layer.masks[s]->bitmap)
            set |= 1u << s;
    return set;
}

// The packed octree image's header bytes: counts, border, grid sizes and first value indices.
inline int64_t octreeDeviceHeaderSize(const MinMaxOctree *o) { return 16 + 12 * int64_t(o->levels); }

// ---- keeping a layer's device tables -----------------------------------------------------------

inline void layerFreeDeviceTables(DeviceMemory &m, LAYER_DATA_CUDA &r)
{
    deviceFreeAndClear(m, r.device.level0Tables);
    deviceFreeAndClear(m, r.device.levelTables);
    deviceFreeAndClear(m, r.device.octreeArea);
    deviceFreeAndClear(m, r.device.bitmaps);
    r.device.bitmapSet = 0;
    r.device.octreeNodeCount = 0;
    r.tableBlocks = r.bitmapSlots = r.octreeSlots = 0;
}

// Both table blocks of one mask. 3 without host staging memory or without a block for the slot
// (the layer's tables were never laid out or could not be); 1 when a copy or the wait fails.
inline EngineStatus layerUploadMaskTables(DeviceMemory &m, LAYER_DATA_CUDA &r, const MaskLayer &mask, int slot)
{
    if (slot < 0 || slot >= r.tableBlocks || !r.device.level0Tables || !r.device.levelTables)
        return EngineOutOfMemory;
    float(*staging)[3] = static_cast<float(*)[3]>(m.hostAlloc(int64_t(TableEntries) * 12));
    if (!staging)
        return EngineOutOfMemory;
    struct Source {
        CudaMaskTableBlock *block;
        const float *opacity;
        const float(*tables)[3][4];
    } const sources[2] = {{r.device.level0Tables + slot, mask.opacitySum, mask.preintegrated},
                          {r.device.levelTables + slot, mask.opacitySumCorrected, mask.preintegratedCorrected}};
    bool ok = true;
    for (const Source &s : sources) {
        ok = ok && m.copy(s.block->opacity, s.opacity, int64_t(TableEntries) * 4, DeviceCopyHostToDevice);
        float(*targets[3])[3] = {s.block->ambient, s.block->diffuse, s.block->specular};
        for (int c = 0; c < 3 && ok; ++c) {
            maskTableGather(s.tables, c, staging);
            ok = m.copy(targets[c], staging, int64_t(TableEntries) * 12, DeviceCopyHostToDevice);
        }
    }
    m.hostFree(staging);
    if (!ok || !m.synchronize())
        return EngineCudaFailure;
    setMaskBit(r.device.ambientSet, slot, (mask.flags & MaskFlagAmbient) != 0);
    setMaskBit(r.device.litSet, slot, (mask.flags & (MaskFlagDiffuse | MaskFlagSpecular)) != 0);
    return EngineOk;
}

// The flag sets of one mask and the parameters word of its level-0 block. 3 without a block for
// the slot, 1 when the copy fails.
inline EngineStatus layerUploadMaskParams(DeviceMemory &m, LAYER_DATA_CUDA &r, const MaskLayer &mask, int slot)
{
    if (slot < 0 || slot >= r.tableBlocks || !r.device.level0Tables)
        return EngineOutOfMemory;
    layerUpdateMaskFlags(r.device, mask, slot);
    const uint32_t word = maskParametersWord(mask.shininess, mask.gradientThreshold);
    return m.copy(&r.device.level0Tables[slot].parameters, &word, 4, DeviceCopyHostToDevice) ? EngineOk
                                                                                              : EngineCudaFailure;
}

// Keeps the bitmap set and the bit-map array in step with one mask: the array goes when no mask
// has a bit map, and is made with room for every mask of the layer when the first one gets one.
// 2 without a volume, 3 out of device memory, 1 when a copy or the wait fails.
inline EngineStatus layerUploadMaskBitmap(DeviceMemory &m, LAYER_DATA_CUDA &r, const SceneLayer &layer, int slot)
{
    if (!layer.volume)
        return EngineNothingToDo;
    if (slot < 0 || slot >= layer.maskCount)
        return EngineInvalidArgument;
    const MaskLayer &mask = *layer.masks[slot];
    setMaskBit(r.device.bitmapSet, slot, mask.bitmap != nullptr);
    if (r.device.bitmapSet == 0) {
        deviceFreeAndClear(m, r.device.bitmaps);
        r.bitmapSlots = 0;
        return EngineOk;
    }
    if (!mask.bitmap)
        return EngineOk; // the slot's stale words are ignored: its bit is clear
    const int64_t words = layer.volume->maskWordCount;
    if (r.device.bitmaps && r.device.bitmapWords != words) {
        deviceFreeAndClear(m, r.device.bitmaps);
        r.bitmapSlots = 0;
    }
    r.device.bitmapWords = int32_t(words);
    if (!r.device.bitmaps) {
        r.device.bitmaps = static_cast<uint32_t *>(m.alloc(int64_t(layer.maskCount) * words * 4));
        if (!r.device.bitmaps) {
            r.device.bitmapSet = 0;
            return EngineOutOfMemory;
        }
        r.bitmapSlots = layer.maskCount;
    } else if (slot >= r.bitmapSlots) {
        void *a = r.device.bitmaps;
        const EngineStatus s = deviceRealloc(m, &a, int64_t(r.bitmapSlots) * words * 4,
                                             int64_t(layer.maskCount) * words * 4);
        r.device.bitmaps = static_cast<uint32_t *>(a);
        if (s != EngineOk) {
            if (!a) {
                r.device.bitmapSet = 0;
                r.bitmapSlots = 0;
            } else {
                setMaskBit(r.device.bitmapSet, slot, false);
            }
            return s;
        }
        r.bitmapSlots = layer.maskCount;
    }
    if (!m.copy(r.device.bitmaps + int64_t(slot) * words, mask.bitmap, words * 4, DeviceCopyHostToDevice) ||
        !m.synchronize()) {
        setMaskBit(r.device.bitmapSet, slot, false);
        return EngineCudaFailure;
    }
    return EngineOk;
}

// Uploads the visibility of a mask's octree: the packed image's header at the start of the
// layer's octree area, its node values into the mask's slot. 0 when the mask has no octree;
// 3 out of memory; 1 when a copy or the wait fails.
inline EngineStatus layerUploadOctreeVisibility(DeviceMemory &m, LAYER_DATA_CUDA &r, const SceneLayer &layer,
                                                int slot, const uint32_t *prefix)
{
    if (slot < 0 || slot >= layer.maskCount)
        return EngineInvalidArgument;
    const MinMaxOctree *o = layer.masks[slot]->octree;
    if (!o)
        return EngineOk;
    const int64_t header = octreeDeviceHeaderSize(o), nodes = octreeDeviceNodeCount(o), perMask = 2 * nodes;
    if (r.device.octreeArea && r.device.octreeNodeCount != nodes) {
        deviceFreeAndClear(m, r.device.octreeArea);
        r.octreeSlots = 0;
    }
    if (!r.device.octreeArea) {
        r.device.octreeArea = static_cast<uint8_t *>(m.alloc(header + layer.maskCount * perMask));
        if (!r.device.octreeArea)
            return EngineOutOfMemory;
        r.device.octreeNodeCount = int32_t(nodes);
        r.octreeSlots = layer.maskCount;
    } else if (slot >= r.octreeSlots) {
        void *a = r.device.octreeArea;
        const EngineStatus s =
            deviceRealloc(m, &a, header + r.octreeSlots * perMask, header + layer.maskCount * perMask);
        r.device.octreeArea = static_cast<uint8_t *>(a);
        if (!a)
            r.octreeSlots = 0;
        if (s != EngineOk)
            return s;
        r.octreeSlots = layer.maskCount;
    }
    uint8_t *image = octreeBuildDeviceImage(o);
    if (!image)
        return EngineOutOfMemory;
    octreeFillDeviceVisibility(image, o, prefix);
    const bool ok = m.copy(r.device.octreeArea, image, header, DeviceCopyHostToDevice) &&
                    m.copy(r.device.octreeArea + header + slot * perMask, image + header, perMask,
                           DeviceCopyHostToDevice) &&
                    m.synchronize();
    std::free(image);
    return ok ? EngineOk : EngineCudaFailure;
}

// The next frame rebuilds and uploads the mask's octree visibility.
inline void maskVisibilityStale(MaskLayer &mask)
{
    mask.octreeVisibilityValid = 0;
    mask.changedBoxPresent = 0;
}

// Tables, parameters and bit map of one slot, then its octree visibility marked stale.
inline EngineStatus layerUploadMaskSlot(DeviceMemory &m, LAYER_DATA_CUDA &r, SceneLayer &layer, int slot)
{
    MaskLayer &mask = *layer.masks[slot];
    EngineStatus s = layerUploadMaskTables(m, r, mask, slot);
    if (s == EngineOk)
        s = layerUploadMaskParams(m, r, mask, slot);
    if (s == EngineOk)
        s = layerUploadMaskBitmap(m, r, layer, slot);
    if (s == EngineOk)
        maskVisibilityStale(mask);
    return s;
}

// Lays the layer's tables out afresh for all its masks. A failure (3 when an allocation fails,
// else the failing step's code) leaves the layer with no device tables.
inline EngineStatus layerUploadAllMasks(DeviceMemory &m, LAYER_DATA_CUDA &r, SceneLayer &layer)
{
    layerFreeDeviceTables(m, r);
    const int n = layer.maskCount;
    r.device.maskCount = 0;
    if (n == 0)
        return EngineOk;
    const int64_t bytes = int64_t(n) * int64_t(sizeof(CudaMaskTableBlock));
    r.device.level0Tables = static_cast<CudaMaskTableBlock *>(m.alloc(bytes));
    r.device.levelTables = r.device.level0Tables ? static_cast<CudaMaskTableBlock *>(m.alloc(bytes)) : nullptr;
    EngineStatus s = r.device.levelTables ? EngineOk : EngineOutOfMemory;
    if (s == EngineOk)
        r.tableBlocks = n;
    for (int slot = 0; slot < n && s == EngineOk; ++slot)
        s = layerUploadMaskSlot(m, r, layer, slot);
    if (s != EngineOk) {
        layerFreeDeviceTables(m, r);
        return s;
    }
    r.device.maskCount = n;
    return EngineOk;
}

// Grows the layer's arrays from the masks on the device to the host's, and uploads the new
// masks. Any failing step answers its code at once; the caller then lays the layer out afresh.
inline EngineStatus layerUploadNewMasks(DeviceMemory &m, LAYER_DATA_CUDA &r, SceneLayer &layer)
{
    const int u = r.tableBlocks, n = layer.maskCount;
    const int64_t block = int64_t(sizeof(CudaMaskTableBlock));
    for (CudaMaskTableBlock **array : {&r.device.level0Tables, &r.device.levelTables}) {
        void *a = *array;
        const EngineStatus s = deviceRealloc(m, &a, u * block, n * block);
        *array = static_cast<CudaMaskTableBlock *>(a);
        if (s != EngineOk)
            return s;
    }
    r.tableBlocks = n;
    if (r.device.bitmaps) {
        r.device.bitmapSet = layerBitmapSet(layer);
        void *a = r.device.bitmaps;
        const int64_t words = r.device.bitmapWords;
        const EngineStatus s = deviceRealloc(m, &a, r.bitmapSlots * words * 4, n * words * 4);
        r.device.bitmaps = static_cast<uint32_t *>(a);
        if (s != EngineOk)
            return s;
        r.bitmapSlots = n;
    }
    if (r.device.octreeArea) {
        const MinMaxOctree *o = layer.masks[0]->octree;
        if (!o)
            return EngineNothingToDo;
        const int64_t header = octreeDeviceHeaderSize(o), perMask = 2 * int64_t(r.device.octreeNodeCount);
        void *a = r.device.octreeArea;
        const EngineStatus s = deviceRealloc(m, &a, header + r.octreeSlots * perMask, header + n * perMask);
        r.device.octreeArea = static_cast<uint8_t *>(a);
        if (s != EngineOk)
            return s;
        r.octreeSlots = n;
    }
    for (int slot = u; slot < n; ++slot) {
        const EngineStatus s = layerUploadMaskSlot(m, r, layer, slot);
        if (s != EngineOk)
            return s;
    }
    r.device.maskCount = n;
    return EngineOk;
}

// Compacts the layer's arrays after masks were removed: new slot i holds old slot map[i], for
// the host's mask count. Any failing step answers its code; the caller then lays the layer out
// afresh.
inline EngineStatus layerRemoveMasks(DeviceMemory &m, LAYER_DATA_CUDA &r, const SceneLayer &layer, const int *map)
{
    const int n = layer.maskCount;
    const int64_t block = int64_t(sizeof(CudaMaskTableBlock));
    for (CudaMaskTableBlock **array : {&r.device.level0Tables, &r.device.levelTables}) {
        void *a = *array;
        const EngineStatus s = deviceArrayCompact(m, &a, 0, block, r.tableBlocks, n, map);
        *array = static_cast<CudaMaskTableBlock *>(a);
        if (s != EngineOk)
            return s;
    }
    r.tableBlocks = n;
    if (r.device.bitmaps) {
        r.device.bitmapSet = layerBitmapSet(layer);
        void *a = r.device.bitmaps;
        const EngineStatus s = deviceArrayCompact(m, &a, 0, int64_t(r.device.bitmapWords) * 4, r.bitmapSlots, n, map);
        r.device.bitmaps = static_cast<uint32_t *>(a);
        if (s != EngineOk)
            return s;
        r.bitmapSlots = n;
        if (r.device.bitmapSet == 0) {
            deviceFreeAndClear(m, r.device.bitmaps);
            r.bitmapSlots = 0;
        }
    }
    if (r.device.octreeArea) {
        const MinMaxOctree *o = layer.masks[0]->octree;
        if (!o)
            return EngineNothingToDo;
        void *a = r.device.octreeArea;
        const EngineStatus s = deviceArrayCompact(m, &a, octreeDeviceHeaderSize(o),
                                                  2 * int64_t(r.device.octreeNodeCount), r.octreeSlots, n, map);
        r.device.octreeArea = static_cast<uint8_t *>(a);
        if (s != EngineOk)
            return s;
        r.octreeSlots = n;
    }
    r.device.maskCount = n;
    // Slots past the new count keep no flags.
    r.device.ambientSet = r.device.litSet = r.device.gradientSet = r.device.hiddenSet = 0;
    for (int slot = 0; slot < n; ++slot)
        layerUpdateMaskFlags(r.device, *layer.masks[slot], slot);
    return EngineOk;
}

// Whether a launch on the layer finds every host mask's tables on the device.
inline bool layerTablesComplete(const LAYER_DATA_CUDA &r, const SceneLayer &layer)
{
    return r.device.level0Tables && r.device.levelTables && r.tableBlocks >= layer.maskCount;
}

// ---- leaf refill -------------------------------------------------------------------------------

struct FillOctreeArgs {
    int nx, ny, nz;
    int gx, gy, gz;       // leaf grid
    int x0, y0, z0;       // first leaf of the box
    int x1, y1, z1;       // last leaf of the box
    const uint32_t *bitmap; // whole-volume bit map of removed voxels, or null
    uint16_t *nodes;      // leaf array, {minimum, maximum} per leaf, x fastest
    int margin;           // voxels around each leaf, the octree's border
};

// Thread (tx, ty) of the refill: leaf column (x0 + tx, y0 + ty), every leaf z0..z1 of it. A
// removed voxel counts as 0; voxels beyond the volume do not count.
template <class Sampler>
ENGINE_HOST_DEVICE inline void fillOctreeLeafColumn(const FillOctreeArgs &a, const Sampler &volume, int tx, int ty)
{
    const int x = a.x0 + tx, y = a.y0 + ty;
    if (x > a.x1 || y > a.y1)
        return;
    const int64_t rowBits = int64_t((a.nx + 31) / 32) * 32;
    const int xa = 4 * x - a.margin > 0 ? 4 * x - a.margin : 0;
    const int xb = 4 * x + 4 + a.margin < a.nx ? 4 * x + 4 + a.margin : a.nx;
    const int ya = 4 * y - a.margin > 0 ? 4 * y - a.margin : 0;
    const int yb = 4 * y + 4 + a.margin < a.ny ? 4 * y + 4 + a.margin : a.ny;
    for (int z = a.z0; z <= a.z1; ++z) {
        const int za = 4 * z - a.margin > 0 ? 4 * z - a.margin : 0;
        const int zb = 4 * z + 4 + a.margin < a.nz ? 4 * z + 4 + a.margin : a.nz;
        unsigned lo = 65535, hi = 0;
        for (int Z = za; Z < zb; ++Z)
            for (int Y = ya; Y < yb; ++Y)
                for (int X = xa; X < xb; ++X) {
                    unsigned v = unsigned(volume.fetch(float(X) + 0.5f, float(Y) + 0.5f, float(Z) + 0.5f));
                    if (a.bitmap) {
                        const int64_t bit = X + rowBits * (Y + int64_t(a.ny) * Z);
                        if ((a.bitmap[bit >> 5] >> (bit & 31)) & 1u)
                            v = 0;
                    }
                    lo = v < lo ? v : lo;
                    hi = v > hi ? v : hi;
                }
        uint16_t *node = a.nodes + 2 * (x + int64_t(a.gx) * (y + int64_t(a.gy) * z));
        node[0] = uint16_t(lo);
        node[1] = uint16_t(hi);
    }
}

inline LaunchPlan fillOctreeLaunchPlan(const FillOctreeArgs &a)
{
    return LaunchPlan{{(a.x1 - a.x0) / 8 + 1, (a.y1 - a.y0) / 8 + 1, 1}, {8, 8, 1}};
}

// ---- bit-map box update ------------------------------------------------------------------------

struct BitmapBoxArgs {
    uint32_t *bitmap;   // the mask's whole-volume bit map
    int rowWords, ny, nz;
    const uint32_t *boxBits; // the box's bits without row padding
    int boxX0, boxWidth;     // the box as given: its bit index origin and row length
    int x0, x1;              // the x-range clipped to the volume
    int y0, z0, y1, z1;
    int firstWord;           // x0 / 32
    int wordSpan;            // words the clipped x-range touches
    int op;
};

// Clips the box to the volume and fills the arguments; false when nothing is left to change.
inline bool bitmapBoxArgs(const Volume *v, const VoxelBox &box, const uint32_t *boxBits, int op, BitmapBoxArgs *a)
{
    *a = BitmapBoxArgs{};
    a->rowWords = int(v->maskRowWords);
    a->ny = v->countY;
    a->nz = v->countZ;
    a->boxBits = boxBits;
    a->boxX0 = box.x0;
    a->boxWidth = box.x1 - box.x0 + 1;
    a->x0 = box.x0 > 0 ? box.x0 : 0;
    a->x1 = box.x1 < v->countX - 1 ? box.x1 : v->countX - 1;
    a->y0 = box.y0;
    a->y1 = box.y1;
    a->z0 = box.z0;
    a->z1 = box.z1;
    a->op = op;
    if (a->x0 > a->x1 || box.y0 > box.y1 || box.z0 > box.z1 || box.y1 < 0 || box.z1 < 0 || box.y0 >= v->countY ||
        box.z0 >= v->countZ)
        return false;
    a->firstWord = a->x0 / 32;
    a->wordSpan = a->x1 / 32 - a->firstWord + 1;
    return true;
}

inline int smallestPowerOfTwoAtLeast(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// At most 256 threads a block, shaped to the box.
inline LaunchPlan bitmapBoxLaunchPlan(const BitmapBoxArgs &a)
{
    const int height = a.y1 - a.y0 + 1, depth = a.z1 - a.z0 + 1;
    int bx = smallestPowerOfTwoAtLeast(a.wordSpan);
    bx = bx < 256 ? bx : 256;
    int by = smallestPowerOfTwoAtLeast(height);
    by = by < 256 / bx ? by : 256 / bx;
    int bz = smallestPowerOfTwoAtLeast(depth);
    bz = bz < 256 / bx / by ? bz : 256 / bx / by;
    return LaunchPlan{{(a.wordSpan - 1) / bx + 1, (height - 1) / by + 1, (depth - 1) / bz + 1}, {bx, by, bz}};
}

// Thread (tx, ty, tz): word firstWord + tx of row (y0 + ty, z0 + tz). Gathers the box bits that
// fall into the word and combines them with it by the operation; bits outside the box stay.
ENGINE_HOST_DEVICE inline void updateBitmapBoxWord(const BitmapBoxArgs &a, int tx, int ty, int tz)
{
    const int w = a.firstWord + tx, y = a.y0 + ty, z = a.z0 + tz;
    if (tx >= a.wordSpan || y > a.y1 || z > a.z1 || y < 0 || z < 0 || y >= a.ny || z >= a.nz)
        return;
    const int lo = 32 * w > a.x0 ? 32 * w : a.x0;
    const int hi = 32 * w + 31 < a.x1 ? 32 * w + 31 : a.x1;
    const int n = hi - lo + 1, off = lo - 32 * w;
    const int64_t height = a.y1 - a.y0 + 1;
    const int64_t srcBit = ((int64_t(z - a.z0) * height + (y - a.y0)) * a.boxWidth) + (lo - a.boxX0);
    const int64_t sw = srcBit >> 5;
    const int sOff = int(srcBit & 31);
    uint32_t bits = a.boxBits[sw] >> sOff;
    if (sOff && sOff + n > 32)
        bits |= a.boxBits[sw + 1] << (32 - sOff);
    const uint32_t low = n >= 32 ? 0xffffffffu : ((1u << n) - 1u);
    const uint32_t range = low << off, s = (bits & low) << off;
    uint32_t &d = a.bitmap[(int64_t(y) + int64_t(a.ny) * z) * a.rowWords + w];
    switch (a.op) {
    case MaskCopy: d = (d & ~range) | s; break;
    case MaskUnion: d |= s; break;
    case MaskSubtract: d &= ~s; break;
    case MaskIntersect: d &= ~range | s; break;
    default: break;
    }
}

// ---- nearest visible voxel ---------------------------------------------------------------------

// One (point, candidate leaf) pair of the search and what its scan found.
struct LeafDistanceInfo {
    int32_t point;
    float distance; // -1 when the leaf holds no visible voxel
    uint16_t x, y, z;
};

struct NearestVoxelArgs {
    int nx, ny, nz;
    int gx, gy;  // leaf grid
    const OctreeLeafDistanceInfo *entries;
    LeafDistanceInfo *records;
    int count;   // pairs
    const float *points;
    const float *opacity; // per stored value at entry value + 1
    float threshold;
};

// Pair i: the visible voxel of its leaf nearest to its point, the first in z, y, x order among
// equals.
template <class Sampler>
ENGINE_HOST_DEVICE inline void nearestVisibleVoxelPair(const NearestVoxelArgs &a, const Sampler &volume, int i)
{
    if (i >= a.count)
        return;
    LeafDistanceInfo &r = a.records[i];
    const int leaf = a.entries[i].leaf;
    const int lx = leaf % a.gx, ly = (leaf / a.gx) % a.gy, lz = leaf / (a.gx * a.gy);
    const float *p = a.points + 3 * int64_t(r.point);
    float best = -1;
    for (int Z = 4 * lz; Z < 4 * lz + 4 && Z < a.nz; ++Z)
        for (int Y = 4 * ly; Y < 4 * ly + 4 && Y < a.ny; ++Y)
            for (int X = 4 * lx; X < 4 * lx + 4 && X < a.nx; ++X) {
                const int v = int(volume.fetch(float(X) + 0.5f, float(Y) + 0.5f, float(Z) + 0.5f));
                if (v == 0 || !(a.opacity[v + 1] > a.threshold))
                    continue;
                const float dx = float(X) + 0.5f - p[0], dy = float(Y) + 0.5f - p[1], dz = float(Z) + 0.5f - p[2];
                const float d = dx * dx + dy * dy + dz * dz;
                if (best < 0 || d < best) {
                    best = d;
                    r.x = uint16_t(X);
                    r.y = uint16_t(Y);
                    r.z = uint16_t(Z);
                }
            }
    r.distance = best < 0 ? -1.0f : sqrtf(best);
}

// Gathers the candidate lists of count points into one array of pairs (entries and records,
// each of total pairs); the records start with their point and no voxel.
inline void nearestVoxelGather(int count, const OctreeLeafDistanceInfo *const *lists, const int *listCounts,
                               OctreeLeafDistanceInfo *entries, LeafDistanceInfo *records)
{
    int64_t at = 0;
    for (int p = 0; p < count; ++p)
        for (int k = 0; k < listCounts[p]; ++k, ++at) {
            entries[at] = lists[p][k];
            records[at] = LeafDistanceInfo{p, -1.0f, 0, 0, 0};
        }
}

// Per point the nearest of its records: the first record wins among equals; a point without a
// visible voxel keeps -1 and its voxel output.
inline void nearestVoxelReduce(const LeafDistanceInfo *records, int64_t pairs, int count, int *nearestOut,
                               float *distancesOut)
{
    for (int p = 0; p < count; ++p)
        distancesOut[p] = -1.0f;
    for (int64_t i = 0; i < pairs; ++i) {
        const LeafDistanceInfo &r = records[i];
        if (r.distance < 0)
            continue;
        float &d = distancesOut[r.point];
        if (d < 0 || r.distance < d) {
            d = r.distance;
            if (nearestOut) {
                nearestOut[3 * r.point] = r.x;
                nearestOut[3 * r.point + 1] = r.y;
                nearestOut[3 * r.point + 2] = r.z;
            }
        }
    }
}
