// The mask of the voxels a preset makes visible, and the shell around them.
#include "volumeview/VolumeModel.h"

#include "engine/VolumeEngine.h"
#include "mesh/MaskVolume.h"
#include "mesh/ShellMesh.h"
#include "presets/RenderConfig.h"
#include "presets/WindowLevel.h"

#include <QThreadPool>

#include <cstdlib>

// A step runs only while status is still zero, so one clean-up at the end serves success and
// failure alike. The result is null for an empty volume or a failed step; otherwise it belongs to
// the caller.
MaskVolume *VolumeModel::visibleVoxelsMask(const MaskRegion *region, const RenderConfig &config,
                                           const WindowLevel &windowLevel, int flags, float threshold) const
{
    int x = 0, y = 0, z = 0;
    size(x, y, z);
    if (x < 1 || y < 1 || z < 1)
        return nullptr;
    // A scene of its own, so that the views' scenes and their masks stay untouched.
    RenderScene *scene = sceneCreate(nullptr);
    if (!scene)
        return nullptr;
    WorkerPool *pool = workerPoolCreate(QThreadPool::globalInstance()->maxThreadCount());
    if (pool)
        workerPoolStart(pool);
    sceneSetWorkerPool(scene, pool);

    MaskVolume *mask = nullptr;
    float *table = nullptr;
    int status = sceneSetLayerCount(scene, 1);
    if (status == 0)
        status = sceneSetOption(scene, OptionNoOctrees);
    if (status == 0)
        status = sceneSetLayerVolume(scene, 0, m_volume, region);
    if (status == 0)
        status = sceneSetMaskGradientThreshold(scene, 0, 0, float(windowLevel.gradientThreshold()));
    if (status == 0) {
        const int minimum = volumeGetMinValue(m_volume);
        // The table covers 65536 values from the volume's minimum on: with a minimum of -1024 it
        // ends at 64511.
        table = config.createOpacityLut(minimum, minimum + 65535, m_rescale, windowLevel);
        if (!table)
            status = EngineOutOfMemory;
    }
    // Mask rows are whole 32-bit words: x = 32 gives 32 bits and x = 33 gives 64. The mask and the
    // engine get the same width, or rows would land in the wrong place.
    const int rowBits = ((x - 1) / 32 + 1) * 32;
    if (status == 0) {
        mask = createMask(0, rowBits - 1, 0, y - 1, 0, z - 1, flags);
        if (!mask)
            status = EngineOutOfMemory;
    }
    if (status == 0) {
        const VoxelBox box{0, 0, 0, x - 1, y - 1, z - 1};
        status = sceneReadVisibleVoxels(scene, table, 0, 0, threshold, mask->bits, &box, rowBits);
    }
    // The read can fail after the mask was made, and a mask without valid bits must not reach the
    // caller.
    if (status != 0) {
        freeMask(mask);
        mask = nullptr;
    }
    std::free(table);
    // The scene was given the pool, so it goes first and the pool after it.
    sceneFree(scene);
    workerPoolFree(pool);
    return mask;
}

IndexedMesh *VolumeModel::visibleShellMesh(const MaskRegion *region, const RenderConfig &config,
                                           const WindowLevel &windowLevel, float threshold, int precision,
                                           int shellFlags) const
{
    // The main plane only: the padded copy brings the scratch plane that the shell needs.
    MaskVolume *mask = visibleVoxelsMask(region, config, windowLevel,
                                         MaskNoAux1 | MaskNoAux2 | MaskNoAux3 | MaskNoAux4 | MaskNoInterior, threshold);
    // Null stands for a failure in either step before the extraction, so a caller has to test the
    // mesh.
    if (!mask)
        return nullptr;
    MaskVolume *padded = padMaskForShell(mask);
    if (!padded) {
        freeMask(mask);
        return nullptr;
    }
    closeMaskGaps(padded);
    IndexedMesh *mesh = extractShellMesh(padded, m_origin, voxelSize(), precision, shellFlags);
    freeMask(padded);
    return mesh;
}
