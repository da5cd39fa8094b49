/*
 * Refuses the set-up, upload and search calls of a render scene by status alone, and neither reads
 * nor writes their arguments. Since sceneCreateCudaContext never succeeds, the two release
 * functions have nothing to give back and can be called at any time.
 */
#include "engine/EngineCuda.h"

// Scenes, masks and frames do not run on a CUDA device yet, in either build: every operation
// answers EngineNotSupported and every release does nothing, so the scene stays on the CPU.

EngineStatus sceneCreateCudaContext(RenderScene *) { return EngineNotSupported; }
void sceneFreeCudaContext(RenderScene *) {}
// The layer index is not checked, so one out of range is ignored as well.
void sceneReleaseLayerCuda(RenderScene *, int) {}
EngineStatus sceneBindLayerCudaDevice(RenderScene *, int, int) { return EngineNotSupported; }
EngineStatus sceneUploadLayerMatrixCuda(RenderScene *, int) { return EngineNotSupported; }
EngineStatus sceneUploadLayerMasksCuda(RenderScene *, int) { return EngineNotSupported; }
EngineStatus sceneUploadNewMasksCuda(RenderScene *, int, int, int) { return EngineNotSupported; }
EngineStatus sceneRemoveMasksCuda(RenderScene *, int, const int *, int) { return EngineNotSupported; }
EngineStatus sceneUploadMaskTablesCuda(RenderScene *, int, int) { return EngineNotSupported; }
EngineStatus sceneUploadMaskParamsCuda(RenderScene *, int, int) { return EngineNotSupported; }
EngineStatus sceneUploadMaskBitmapCuda(RenderScene *, int, int) { return EngineNotSupported; }
EngineStatus maskUpdateBitmapBoxCuda(RenderScene *, int, int, const VoxelBox *, const uint32_t *, int)
{
    return EngineNotSupported;
}
EngineStatus octreeFillNodesCuda(RenderScene *, int, int, const int *) { return EngineNotSupported; }
EngineStatus octreeUploadVisibilityCuda(RenderScene *, int, int, const uint32_t *) { return EngineNotSupported; }
EngineStatus sceneRegisterGlSourceCuda(RenderScene *, unsigned, int, int) { return EngineNotSupported; }
// Voxels and distances stay as the caller left them, without the -1 for points that have no
// visible voxel, so they mean something only after EngineOk.
EngineStatus sceneFindNearestVisibleVoxelsCuda(RenderScene *, int, const OctreeLeafDistanceInfo *const *,
                                               const int *, const float *, int *, float *)
{
    return EngineNotSupported;
}
