/*
 * Keeps the state that a view is rendered from: layers with volumes and masks, matrices, output
 * image, options, light, clip planes and a curve. A scene with a parent has its own view settings
 * but reads the parent's layers, so calls that would alter layers answer EngineNothingToDo on it.
 * Attaching a volume is the central path: it checks the fit, binds the device, then makes or
 * refills the mask octrees. Layers and the CUDA context are rebuilt together, with the old context
 * released first. Combined matrices are computed on request from the stored ones.
 */
#include "engine/EngineCuda.h"
#include "engine/EngineScene.h"
#include "engine/PlaneFrame.h"

#include <cmath>

namespace {

// A null volume counts as type 0, so callers can compare the result without testing the volume
// first.
int deviceTypeOf(const Volume *v) { return v ? deviceGetType(v->deviceIndex) : 0; }

// Frees what the layers own and leaves the scene without layers, so a second call returns at the
// first test. Volumes are not released: a layer only points at them.
void releaseLayers(RenderScene *scene)
{
    if (!scene->layers)
        return;
    for (int l = 0; l < scene->layerCount; ++l) {
        SceneLayer &layer = scene->layers[l];
        for (int s = 0; s < layer.maskCount; ++s) {
            maskRelease(layer.masks[s]);
            layer.masks[s] = nullptr;
        }
        std::free(layer.combinedNodeTree);
        std::free(layer.nearestVoxelBuffer);
    }
    delete[] scene->layers;
    scene->layers = nullptr;
    scene->layerCount = 0;
}

// Drops the context and all layers, then builds n empty layers and a fresh context. A child scene
// gets a context but no layers of its own. Attached volumes, masks and matrices are lost even when
// the count stays the same.
EngineStatus sceneResetLayers(RenderScene *scene, int n)
{
    if (scene->cuda)
        sceneFreeCudaContext(scene);
    scene->cuda = nullptr;
    scene->cudaAux = 0;
    releaseLayers(scene);
    EngineStatus status = EngineOk;
    if (!scene->parent && n > 0) {
        // The array is value-initialised: sceneAttachVolume takes a maskCount of 0 as the sign
        // that a layer still needs its first mask slot.
        scene->layers = new (std::nothrow) SceneLayer[size_t(n)]();
        if (scene->layers)
            scene->layerCount = n;
        else
            status = EngineOutOfMemory;
    }
    // Layers on a device write into the context: a scene without one cannot be used. A build
    // without the back end has none to make.
    const EngineStatus context = sceneCreateCudaContext(scene);
    // A failed context takes the new layers with it, whereas a failed layer allocation is reported
    // only after the context has been made.
    if (context != EngineOk && context != EngineNotSupported) {
        releaseLayers(scene);
        return context;
    }
    return status;
}

// Puts a volume into a layer, or takes it out when volume is null. The order of steps matters:
// mask slot, device binding, octree, mask region, then the octree fill, each working on what the
// step before has set up.
EngineStatus sceneAttachVolume(RenderScene *scene, int index, Volume *volume, const MaskRegion *region,
                               MaskLayer *shared)
{
    if (scene->parent)
        return EngineNothingToDo;
    SceneLayer *layer = sceneLayer(scene, index);
    if (!layer)
        return EngineInvalidArgument;
    bool replacing = false;
    if (layer->volume && volume) {
        const Volume *old = layer->volume;
        // Masks and octrees are kept when one volume replaces another, so the new one must match
        // in size and device. A 256x256x100 volume is refused in place of a 256x256x120 one.
        if (old->countX != volume->countX || old->countY != volume->countY ||
            old->countZ != volume->countZ || old->deviceIndex != volume->deviceIndex)
            return EngineInvalidArgument;
        replacing = true;
    }
    // The region is tested before the layer is touched, so a bad one leaves the old volume in
    // place.
    if (region && volume && !maskRegionFits(region, volume->countX, volume->countY, volume->countZ))
        return EngineInvalidArgument;
    layer->volume = volume;
    // Detaching ends here. The masks stay in the layer, and the next attach counts as a first one
    // because no volume is there to replace.
    if (!volume)
        return EngineOk;
    // The later steps address mask 0, so a layer without masks gets one slot first.
    if (layer->maskCount == 0) {
        int id = 0;
        EngineStatus status = sceneAllocMaskSlots(scene, index, 1, &id);
        if (status != EngineOk)
            return status;
    }
    // Another mask's octree is taken only into a layer that had no volume and has a single mask.
    if (shared && (replacing || layer->maskCount != 1))
        return EngineNothingToDo;
    switch (deviceTypeOf(volume)) {
    case DeviceOpenCl:
        sceneReleaseLayerCuda(scene, index);
        return EngineNotSupported;
    case DeviceCuda: {
        EngineStatus status = sceneBindLayerCudaDevice(scene, index, deviceGetCudaOrdinal(volume->deviceIndex));
        if (status != EngineOk)
            return status;
        // The layer's matrix may have been set before this binding, so it is sent once the device
        // is known.
        sceneUploadLayerMatrixCuda(scene, index);
        break;
    }
    default:
        sceneReleaseLayerCuda(scene, index);
        // OpenGL sources are accepted only while all layers sit on CUDA devices, as setGlSource
        // checks, so a layer elsewhere ends them.
        scene->glColorName = scene->glDepthName = 0;
        scene->glColorKind = scene->glDepthKind = 0;
        break;
    }
    // A replacement keeps its octree and only has it refilled below. A first attach has to create
    // one, after which a CUDA layer needs its masks uploaded.
    if (!replacing) {
        EngineStatus status = sceneAttachMaskOctree(scene, index, 0, volume, shared);
        if (status != EngineOk)
            return status;
        if (deviceTypeOf(volume) == DeviceCuda)
            sceneUploadLayerMasksCuda(scene, index);
    }
    // An ordinary attach applies the caller's region to mask 0, even a null one. A shared attach
    // has no region to apply and syncs the bitmap instead.
    EngineStatus status = shared ? sceneSyncMaskBitmap(scene, index, 0)
                                 : sceneSetMaskRegion(scene, index, layer->masks[0]->id, region);
    if (status != EngineOk)
        return status;
    for (int s = 0; s < layer->maskCount; ++s) {
        MaskLayer *mask = layer->masks[s];
        if (!mask->octree)
            continue;
        // A shared octree belongs to another layer's mask, so it is not refilled from here. The
        // mask is invalidated either way, because the volume under it is new.
        if (!(mask->flags & MaskFlagShared)) {
            status = sceneFillMaskOctreeRegion(scene, index, s, nullptr);
            if (status != EngineOk)
                return status;
        }
        maskLayerInvalidate(mask, nullptr);
    }
    return EngineOk;
}

void setIdentity(Matrix4x4d &m) { matrixIdentity(&m); }

} // namespace

// Creates a scene with identity matrices and one empty layer, or returns null. With a parent it
// makes no layer and looks layers up there, so the parent must outlive it.
RenderScene *sceneCreate(RenderScene *parent)
{
    RenderScene *scene = new (std::nothrow) RenderScene();
    if (!scene)
        return nullptr;
    gpuLockInit();
    setIdentity(scene->modelView);
    setIdentity(scene->projection);
    scene->depthNear = -engineInfinityF();
    scene->depthFar = engineInfinityF();
    scene->clipPlanes = static_cast<float(*)[4]>(engineCalloc(MaxClipPlanes, sizeof(float[4])));
    scene->clipHandles = static_cast<int32_t(*)[2]>(engineCalloc(MaxClipPlanes, sizeof(int32_t[2])));
    // The parent is set before the first possible sceneFree, which looks at it to decide whether
    // the layers are its own to release.
    scene->parent = parent;
    if (!scene->clipPlanes || !scene->clipHandles) {
        sceneFree(scene);
        return nullptr;
    }
    // Column 1 of clipHandles is indexed by handle. A free entry has the top bit set and the next
    // free handle in the other bits: entry 0 starts as 0x80000001, entry 1 as 0x80000002. The last
    // entry links to MaxClipPlanes, which is not used as an index because sceneAddClipPlane stops
    // at a full table.
    for (int i = 0; i < MaxClipPlanes; ++i)
        scene->clipHandles[i][1] = int32_t(uint32_t(i + 1) | 0x80000000u);
    scene->clipFreeHead = 0;
    // A child passes through here too: it makes no layers but still needs a context of its own.
    if (sceneResetLayers(scene, 1) != EngineOk) {
        sceneFree(scene);
        return nullptr;
    }
    return scene;
}

// Releases what the scene owns, also for a scene that sceneCreate gave up halfway. Worker pool,
// callback data, volumes, output image and input buffers are borrowed and stay untouched.
void sceneFree(RenderScene *scene)
{
    if (!scene)
        return;
    imageResampleTablesFree(&scene->scaleResampling);
    std::free(scene->previousOutput);
    std::free(scene->changedPixels);
    std::free(scene->changedPixelsScaled);
    std::free(scene->savedInputColor);
    std::free(scene->savedInputDepth);
    planeSampleCacheFree(scene);
    if (scene->cuda)
        sceneFreeCudaContext(scene);
    std::free(scene->curvePoints);
    // A child's layers are its parent's. The context has gone by now, the same order as in
    // sceneResetLayers.
    if (!scene->parent)
        releaseLayers(scene);
    std::free(scene->clipPlanes);
    std::free(scene->clipHandles);
    delete scene;
}

// The pool is borrowed and must stay alive while the scene uses it.
void sceneSetWorkerPool(RenderScene *scene, WorkerPool *pool)
{
    if (scene)
        scene->workerPool = pool;
}

void sceneSetCancelCallback(RenderScene *scene, EngineCancelCallback callback, void *userData)
{
    if (!scene)
        return;
    scene->cancelCallback = callback;
    scene->cancelUserData = userData;
}

// Rebuilds the layers even when count equals the present number, so volumes have to be attached
// again afterwards. Zero is allowed and leaves no layers.
EngineStatus sceneSetLayerCount(RenderScene *scene, int count)
{
    if (!scene || count < 0)
        return EngineInvalidArgument;
    if (scene->parent)
        return EngineNothingToDo;
    return sceneResetLayers(scene, count);
}

// A child reports its parent's count.
int sceneGetLayerCount(const RenderScene *scene) { return scene ? layerOwner(scene)->layerCount : 0; }

EngineStatus sceneSetLayerVolume(RenderScene *scene, int layer, Volume *volume, const MaskRegion *region)
{
    if (!scene)
        return EngineInvalidArgument;
    return sceneAttachVolume(scene, layer, volume, region, nullptr);
}

// Attaches a volume whose first mask shares the octree of a mask in another layer, possibly of
// another scene. Both layers must show the same volume, since the octree was made for that one.
// The mask is named by id, which is first turned into a slot.
EngineStatus sceneSetLayerVolumeShared(RenderScene *scene, int layer, Volume *volume,
                                       RenderScene *otherScene, int otherLayer, int maskId)
{
    if (!scene || !otherScene)
        return EngineInvalidArgument;
    SceneLayer *other = sceneLayer(otherScene, otherLayer);
    if (!other)
        return EngineInvalidArgument;
    const int slot = sceneFindMask(other, maskId);
    if (slot < 0)
        return EngineInvalidArgument;
    if (other->volume != volume)
        return EngineNothingToDo;
    return sceneAttachVolume(scene, layer, volume, nullptr, other->masks[slot]);
}

Volume *sceneGetLayerVolume(RenderScene *scene, int layer)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    return l ? l->volume : nullptr;
}

// The lowest layer wins when a volume is attached more than once.
int sceneFindLayerOfVolume(RenderScene *scene, const Volume *volume)
{
    if (!scene || !volume)
        return -1;
    RenderScene *owner = layerOwner(scene);
    for (int l = 0; l < owner->layerCount; ++l)
        if (owner->layers[l].volume == volume)
            return l;
    return -1;
}

// The answer -1 covers a null scene, a bad layer number and a layer without a volume alike.
int sceneGetLayerDevice(RenderScene *scene, int layer)
{
    Volume *v = sceneGetLayerVolume(scene, layer);
    return v ? v->deviceIndex : -1;
}

// Succeeds when each layer's volume is on a CUDA device. A scene with no layers passes, as there
// is nothing to object to.
EngineStatus sceneCheckAllCuda(RenderScene *scene)
{
    if (!scene)
        return EngineInvalidArgument;
    RenderScene *owner = layerOwner(scene);
    for (int l = 0; l < owner->layerCount; ++l)
        if (deviceTypeOf(owner->layers[l].volume) != DeviceCuda)
            return EngineWrongKind;
    return EngineOk;
}

// ---- matrices ------------------------------------------------------------------------------

EngineStatus sceneGetLayerMatrix(RenderScene *scene, int layer, Matrix4x4d *out)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    if (!l || !out)
        return EngineInvalidArgument;
    *out = l->matrix;
    return EngineOk;
}

// The layer is looked up before the parent test, so a child gets EngineInvalidArgument for a bad
// layer number and EngineNothingToDo for a good one.
EngineStatus sceneSetLayerMatrix(RenderScene *scene, int layer, const Matrix4x4d *matrix)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    if (!l || !matrix)
        return EngineInvalidArgument;
    if (scene->parent)
        return EngineNothingToDo;
    l->matrix = *matrix;
    // The device works from its own copy of the matrix, which would go stale without this upload.
    if (scene->cuda)
        sceneUploadLayerMatrixCuda(scene, layer);
    return EngineOk;
}

// Builds the first link of the chain clip = projection * modelView * layer * voxel. The view and
// clip getters below each add one factor on the left.
EngineStatus sceneGetLayerVoxelMatrix(RenderScene *scene, int layer, Matrix4x4d *out)
{
    SceneLayer *l = scene ? sceneLayer(scene, layer) : nullptr;
    if (!l || !out)
        return EngineInvalidArgument;
    if (!l->volume)
        return EngineNothingToDo;
    Matrix4x4d voxel;
    EngineStatus status = volumeGetVoxelMatrix(l->volume, &voxel);
    if (status != EngineOk)
        return status;
    matrixMultiply(out, &l->matrix, &voxel);
    return EngineOk;
}

// Uses this scene's own modelView even when the layer comes from a parent, which is how a child
// shows the same layers from another side.
EngineStatus sceneGetLayerViewMatrix(RenderScene *scene, int layer, Matrix4x4d *out)
{
    Matrix4x4d voxel;
    EngineStatus status = sceneGetLayerVoxelMatrix(scene, layer, &voxel);
    if (status != EngineOk)
        return status;
    matrixMultiply(out, &scene->modelView, &voxel);
    return EngineOk;
}

// The product is computed afresh on each call, so a changed matrix takes effect at once and there
// is no cached result to invalidate.
EngineStatus sceneGetLayerClipMatrix(RenderScene *scene, int layer, Matrix4x4d *out)
{
    Matrix4x4d view;
    EngineStatus status = sceneGetLayerViewMatrix(scene, layer, &view);
    if (status != EngineOk)
        return status;
    matrixMultiply(out, &scene->projection, &view);
    return EngineOk;
}

void sceneGetModelViewMatrix(const RenderScene *scene, Matrix4x4d *out)
{
    if (scene && out)
        *out = scene->modelView;
}

void sceneSetModelViewMatrix(RenderScene *scene, const Matrix4x4d *matrix)
{
    if (scene && matrix)
        scene->modelView = *matrix;
}

void sceneGetProjectionMatrix(const RenderScene *scene, Matrix4x4d *out)
{
    if (scene && out)
        *out = scene->projection;
}

// Multiplies from the left, so the shift runs along the view's axes and not the model's. The
// product goes through a local because modelView is also an input.
EngineStatus sceneTranslateModelView(RenderScene *scene, double x, double y, double z)
{
    if (!scene)
        return EngineInvalidArgument;
    Matrix4x4d t, result;
    matrixTranslation(&t, x, y, z);
    matrixMultiply(&result, &t, &scene->modelView);
    scene->modelView = result;
    return EngineOk;
}

// Turns the view about a point given in view coordinates, on top of the current modelView. With
// centre (10, 0, 0), that point is moved to the origin, is unaffected by the turn and comes back
// to (10, 0, 0). An axis that matrixRotation rejects leaves the view as it was.
EngineStatus sceneRotateModelViewAbout(RenderScene *scene, double cx, double cy, double cz, int axis,
                                       double degrees)
{
    if (!scene)
        return EngineInvalidArgument;
    Matrix4x4d r;
    // The engine's degree is 3.1415926 / 180 rad; stored views rely on the same turn.
    if (matrixRotation(&r, axis, degrees * 0.017453292222222222) != 0)
        return EngineInvalidArgument;
    Matrix4x4d to, back, a, b, result;
    matrixTranslation(&to, cx, cy, cz);
    matrixTranslation(&back, -cx, -cy, -cz);
    // Read from right to left, the result to * r * back * modelView moves the centre to the
    // origin, turns, and moves it back. Swapping to and back would turn about the mirrored point.
    matrixMultiply(&a, &to, &r);
    matrixMultiply(&b, &a, &back);
    matrixMultiply(&result, &b, &scene->modelView);
    scene->modelView = result;
    return EngineOk;
}

EngineStatus sceneRotateModelView(RenderScene *scene, int axis, double degrees)
{
    if (!scene)
        return EngineInvalidArgument;
    // Matrices are row-major, so elements 3, 7 and 11 are the translation: the place where
    // modelView puts the model's origin. Turning about it changes the orientation and keeps the
    // position.
    const double *m = scene->modelView.data();
    return sceneRotateModelViewAbout(scene, m[3], m[7], m[11], axis, degrees);
}

// Builds a matrix that maps the given bounds to -1 and 1 on each axis, with depth growing from
// near to far. It is assembled in a local array, so refused arguments leave the old projection in
// force.
EngineStatus sceneSetProjection(RenderScene *scene, int type, double left, double right, double bottom,
                                double top, double n, double f)
{
    if (!scene)
        return EngineInvalidArgument;
    double m[16] = {};
    if (type == ProjectionOrthographic) {
        // Equal bounds would divide by zero. Reversed ones are allowed and mirror the axis. With n
        // = 0 and f = 10, m[10] is 0.2 and m[11] is -1, so z = 0 gives -1 and z = 10 gives 1.
        if (right == left || top == bottom || f == n)
            return EngineInvalidArgument;
        m[0] = 2 / (right - left);
        m[3] = (left + right) / (left - right);
        m[5] = 2 / (top - bottom);
        m[7] = (bottom + top) / (bottom - top);
        m[10] = 2 / (f - n);
        m[11] = (n + f) / (n - f);
        m[15] = 1;
    } else if (type == ProjectionPerspective) {
        if (!(n < f) || right == left || top == bottom)
            return EngineInvalidArgument;
        m[0] = 2 * n / (right - left);
        m[2] = -(left + right) / (right - left);
        m[5] = 2 * n / (top - bottom);
        m[6] = -(bottom + top) / (top - bottom);
        // m[14] copies z into w for the later divide. With n = 1 and f = 3, m[10] is 2 and m[11]
        // is -3: z = 1 gives -1 / 1 = -1 and z = 3 gives 3 / 3 = 1.
        m[10] = (n + f) / (f - n);
        m[11] = 2 * f * n / (n - f);
        m[14] = 1;
        m[15] = 0;
    } else {
        return EngineInvalidArgument;
    }
    scene->projection = Matrix4x4d(m);
    scene->projectionType = type;
    return EngineOk;
}

// Derives the bounds from a centre and a zoom. The shorter image side spans 1 / scale units and
// the longer one proportionally more, which keeps pixels square. An 800x400 image at scale 0.5 has
// half = 1 and aspect = 2, so the view is 4 units wide and 2 high.
EngineStatus sceneSetProjectionFromView(RenderScene *scene, int type, double centreX, double centreY,
                                        double scale, double depth)
{
    if (!scene)
        return EngineInvalidArgument;
    if (!scene->outputImage)
        return EngineNothingToDo;
    // The near plane is placed at depth and the far plane one unit behind it, so a perspective
    // view needs a positive depth. The negated comparisons refuse NaN as well.
    if (!(scale > 0) || (type == ProjectionPerspective && !(depth > 0)))
        return EngineInvalidArgument;
    const double aspect = double(scene->outputWidth) / scene->outputHeight;
    const double half = 0.5 / scale;
    const double halfWidth = half * std::max(1.0, aspect);
    const double halfHeight = half * (aspect <= 1 ? 1 / aspect : 1);
    return sceneSetProjection(scene, type, centreX - halfWidth, centreX + halfWidth, centreY - halfHeight,
                              centreY + halfHeight, depth, depth + 1);
}

// ---- output and inputs ---------------------------------------------------------------------

EngineStatus sceneBuildUpscaleTables(RenderScene *scene, double scale, ImageResampleData *record)
{
    if (!scene || !record)
        return EngineInvalidArgument;
    if (!scene->outputImage)
        return EngineNothingToDo;
    // Rounding up keeps a partly covered last column or row: 101 pixels at scale 0.5 give 51.
    const int w = int(std::ceil(scene->outputWidth * scale));
    const int h = int(std::ceil(scene->outputHeight * scale));
    return imageResampleTablesBuild(scene->outputWidth, scene->outputHeight, scene->outputBytesPerLine,
                                    std::max(w, 1), std::max(h, 1), scale, record);
}

// Points the scene at the caller's pixels, four bytes each, and renews the scaling tables when the
// layout has changed. The buffer is borrowed and must hold height lines of bytesPerLine bytes.
EngineStatus sceneSetOutputImage(RenderScene *scene, void *pixels, int width, int height, int bytesPerLine)
{
    if (!scene)
        return EngineInvalidArgument;
    // Sizes live in 16 bits and every line must hold its pixels: anything else would let frames
    // write outside the caller's buffer.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || int64_t(bytesPerLine) < 4 * int64_t(width))
        return EngineInvalidArgument;
    scene->outputImage = static_cast<uint8_t *>(pixels);
    if (width != scene->outputWidth || height != scene->outputHeight ||
        bytesPerLine != scene->outputBytesPerLine) {
        scene->outputWidth = width;
        scene->outputHeight = height;
        scene->outputBytesPerLine = bytesPerLine;
        if (scene->scaledRendering) {
            imageResampleTablesFree(&scene->scaleResampling);
            sceneBuildUpscaleTables(scene, scene->renderScale, &scene->scaleResampling);
        }
    } else if (scene->scaledRendering && !scene->scaleResampling.tableX) {
        // The layout is unchanged but there are no tables: the scale may have been set while there
        // was no image, or an earlier build failed. A null tableX is the sign for both.
        sceneBuildUpscaleTables(scene, scene->renderScale, &scene->scaleResampling);
    }
    return EngineOk;
}

// Without an image the size is not reported, even if an earlier one is still stored.
EngineStatus sceneGetImageSize(const RenderScene *scene, int code, int *out)
{
    if (!scene)
        return EngineInvalidArgument;
    if (!scene->outputImage)
        return EngineNothingToDo;
    if (!out || (code != ImageWidth && code != ImageHeight))
        return EngineInvalidArgument;
    *out = code == ImageWidth ? scene->outputWidth : scene->outputHeight;
    return EngineOk;
}

// A scale of 1 switches scaling off and keeps no tables. Without an output image the scale is only
// remembered, and sceneSetOutputImage builds the tables later.
EngineStatus sceneSetRenderScale(RenderScene *scene, double scale)
{
    if (!scene || !(scale > 0))
        return EngineInvalidArgument;
    if (scale == scene->renderScale)
        return EngineOk;
    // The tables fit only the previous scale, and imageResampleTablesBuild overwrites the pointers
    // without freeing them, so they have to go first.
    imageResampleTablesFree(&scene->scaleResampling);
    scene->scaledRendering = 0;
    scene->renderScale = scale;
    if (scale != 1) {
        scene->scaledRendering = 1;
        if (scene->outputImage)
            return sceneBuildUpscaleTables(scene, scale, &scene->scaleResampling);
    }
    return EngineOk;
}

// Keeps only the pointer, so the buffer must live as long as frames read it. Null removes it.
EngineStatus sceneSetInputColorBuffer(RenderScene *scene, const void *pixels)
{
    if (!scene)
        return EngineInvalidArgument;
    scene->inputColor = static_cast<const uint8_t *>(pixels);
    return EngineOk;
}

EngineStatus sceneSetInputDepthBuffer(RenderScene *scene, const float *depths)
{
    if (!scene)
        return EngineInvalidArgument;
    scene->inputDepth = depths;
    return EngineOk;
}

namespace {
// Registers an OpenGL object as colour or depth source. Name 0 stands for no source and skips the
// kind test.
EngineStatus setGlSource(RenderScene *scene, unsigned name, int kind, bool depth)
{
    if (!scene)
        return EngineInvalidArgument;
    if (name != 0 && kind != GlBuffer && kind != GlRenderbuffer && kind != GlTexture2D)
        return EngineInvalidArgument;
    EngineStatus status = sceneCheckAllCuda(scene);
    if (status != EngineOk)
        return status;
    // Name and kind are kept only on success and zeroed otherwise, so a failed call does not leave
    // the previous source named.
    status = sceneRegisterGlSourceCuda(scene, name, kind, depth ? 1 : 0);
    (depth ? scene->glDepthName : scene->glColorName) = status == EngineOk ? name : 0;
    (depth ? scene->glDepthKind : scene->glColorKind) = status == EngineOk ? kind : 0;
    return status;
}
} // namespace

EngineStatus sceneSetGlColorSource(RenderScene *scene, unsigned name, int kind)
{
    return setGlSource(scene, name, kind, false);
}

EngineStatus sceneSetGlDepthSource(RenderScene *scene, unsigned name, int kind)
{
    return setGlSource(scene, name, kind, true);
}

// ---- settings ------------------------------------------------------------------------------

namespace {

// Maps an option code to its bit. The answer 0 marks an unknown code, which the setters refuse and
// sceneHasOption reads as not set.
uint32_t optionBit(int code)
{
    switch (code) {
    case OptionCutDepth: return OptionBitCutDepth;
    case OptionMaximum: return OptionBitMaximum;
    case OptionPlane: return OptionBitPlane;
    case OptionCurved: return OptionBitCurved;
    case OptionInputImages: return OptionBitInputImages;
    case OptionMinimum: return OptionBitMinimum;
    case OptionAverage: return OptionBitAverage;
    case OptionNoOctrees: return OptionBitNoOctrees;
    case OptionCudaNodeTrees: return OptionBitCudaNodeTrees;
    default: return 0;
    }
}

} // namespace

// Turns an option on. Octree work that goes with it is done first, and if that fails the bit is
// not set.
EngineStatus sceneSetOption(RenderScene *scene, int code)
{
    if (!scene)
        return EngineInvalidArgument;
    const uint32_t bit = optionBit(code);
    if (!bit)
        return EngineInvalidArgument;
    // These two options change masks inside the layers, which a child does not own.
    if (code == OptionNoOctrees || code == OptionCudaNodeTrees) {
        if (scene->parent)
            return EngineNothingToDo;
    }
    if (code == OptionNoOctrees) {
        for (int l = 0; l < scene->layerCount; ++l) {
            SceneLayer &layer = scene->layers[l];
            for (int s = 0; s < layer.maskCount; ++s) {
                MaskLayer *mask = layer.masks[s];
                // Only an unshared octree is this mask's to free; a shared one is just let go. The
                // node tree is freed whatever the flag, as each mask has its own.
                if (!(mask->flags & MaskFlagShared))
                    octreeFree(mask->octree);
                mask->octree = nullptr;
                std::free(mask->nodeTree);
                mask->nodeTree = nullptr;
                maskLayerInvalidate(mask, nullptr);
            }
            std::free(layer.combinedNodeTree);
            layer.combinedNodeTree = nullptr;
            std::free(layer.nearestVoxelBuffer);
            layer.nearestVoxelBuffer = nullptr;
        }
    } else if (code == OptionCudaNodeTrees && scene->layerCount > 0 && scene->layers[0].volume) {
        // Only the first mask of the first layer gets a node tree here. Its octree has to exist
        // beforehand, since the tree is built from it.
        SceneLayer &layer = scene->layers[0];
        EngineStatus status = sceneEnsureMaskOctreeSlot(scene, 0, 0);
        if (status != EngineOk)
            return status;
        MaskLayer *mask = layer.masks[0];
        // A small volume has no node tree at all: walkers take its range as one run.
        if (mask->octree && !mask->nodeTree && mask->octree->levels > 2) {
            mask->nodeTree = octreeBuildNodeTree(mask->octree);
            if (!mask->nodeTree)
                return EngineOutOfMemory;
            maskLayerInvalidate(mask, nullptr);
        }
    }
    // Maximum, minimum and average exclude one another: setting minimum after maximum leaves only
    // minimum.
    if (bit & (OptionBitMaximum | OptionBitMinimum | OptionBitAverage))
        scene->options &= ~(OptionBitMaximum | OptionBitMinimum | OptionBitAverage);
    scene->options |= bit;
    return EngineOk;
}

// Turns an option off. For OptionNoOctrees the octrees of all layers with a volume are ensured
// first, so the option ends only when they are there.
EngineStatus sceneClearOption(RenderScene *scene, int code)
{
    if (!scene)
        return EngineInvalidArgument;
    const uint32_t bit = optionBit(code);
    if (!bit)
        return EngineInvalidArgument;
    if (code == OptionNoOctrees && (scene->options & bit)) {
        if (scene->parent)
            return EngineNothingToDo;
        for (int l = 0; l < scene->layerCount; ++l) {
            if (!scene->layers[l].volume)
                continue;
            scene->options &= ~bit; // octrees may be made again while the rest is ensured
            for (int s = 0; s < scene->layers[l].maskCount; ++s) {
                EngineStatus status = sceneEnsureMaskOctreeSlot(scene, l, s);
                if (status != EngineOk) {
                    // The option still reads as set after a failure. Octrees made up to this point
                    // stay.
                    scene->options |= bit;
                    return status;
                }
            }
            scene->options |= bit;
        }
    }
    scene->options &= ~bit;
    return EngineOk;
}

int sceneHasOption(const RenderScene *scene, int code)
{
    return scene && (scene->options & optionBit(code)) ? 1 : 0;
}

// Stores the light as four numbers. The last one is 0 for a direction and 1 for a position;
// LightNone stores the origin.
EngineStatus sceneSetLight(RenderScene *scene, int type, float x, float y, float z)
{
    if (!scene)
        return EngineInvalidArgument;
    switch (type) {
    case LightNone:
        scene->light[0] = scene->light[1] = scene->light[2] = 0;
        scene->light[3] = 1;
        break;
    case LightDirectional: {
        const float length = std::sqrt(x * x + y * y + z * z);
        // The vector (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). A zero vector stays zero,
        // where a plain division would give NaN.
        const float f = length > 0 ? 1 / length : 0;
        scene->light[0] = x * f;
        scene->light[1] = y * f;
        scene->light[2] = z * f;
        scene->light[3] = 0;
        break;
    }
    case LightPositional:
        scene->light[0] = x;
        scene->light[1] = y;
        scene->light[2] = z;
        scene->light[3] = 1;
        break;
    default:
        return EngineInvalidArgument;
    }
    // An unknown type has returned by now, so type and vector stay in step.
    scene->lightType = type;
    return EngineOk;
}

// Equal bounds are accepted. A new scene runs from minus to plus infinity, which limits nothing.
EngineStatus sceneSetDepthRange(RenderScene *scene, float nearDepth, float farDepth)
{
    if (!scene || nearDepth > farDepth)
        return EngineInvalidArgument;
    scene->depthNear = nearDepth;
    scene->depthFar = farDepth;
    return EngineOk;
}

EngineStatus sceneSetSamplingLevel(RenderScene *scene, int level)
{
    if (!scene || level < 0 || level > 8)
        return EngineInvalidArgument;
    if (scene->parent)
        return EngineNothingToDo;
    if (level == scene->samplingLevel)
        return EngineOk;
    // Tables made for a different level are marked outdated by zeroing their level. Level 0 leaves
    // the marks alone, so going from 3 to 0 and back to 3 keeps the tables of level 3.
    if (level > 0)
        for (int l = 0; l < scene->layerCount; ++l)
            for (int s = 0; s < scene->layers[l].maskCount; ++s) {
                MaskLayer *mask = scene->layers[l].masks[s];
                if (mask->correctedTablesLevel != level)
                    mask->correctedTablesLevel = 0;
            }
    scene->samplingLevel = level;
    return EngineOk;
}

// Adds a plane and returns a handle that stays valid while other planes come and go, or -1 when
// the table is full. Planes sit packed at positions 0 to clipCount - 1. Column 1 of clipHandles
// leads from handle to position, column 0 from position to handle.
int sceneAddClipPlane(RenderScene *scene, float nx, float ny, float nz, float d)
{
    if (!scene || scene->clipCount >= MaxClipPlanes)
        return -1;
    const int h = scene->clipFreeHead;
    // Takes the first handle off the free list; the mask strips the free mark and leaves the next
    // one. On a new scene the first call takes handle 0 and the head moves to 1.
    scene->clipFreeHead = int(uint32_t(scene->clipHandles[h][1]) & 0x7fffffffu);
    const int p = scene->clipCount;
    float *plane = scene->clipPlanes[p];
    plane[0] = nx;
    plane[1] = ny;
    plane[2] = nz;
    plane[3] = d;
    // A plain position has the top bit clear, which marks the handle as used. Both directions must
    // be written, or a removal could not find the handle of the plane it moves.
    scene->clipHandles[h][1] = p;
    scene->clipHandles[p][0] = h;
    scene->clipCount += 1;
    return h;
}

namespace {
// Answers -1 for a handle that is out of range or free, as the free mark makes the entry negative.
// A removed handle is refused until sceneAddClipPlane hands out the same number again.
int clipPosition(const RenderScene *scene, int handle)
{
    if (handle < 0 || handle >= MaxClipPlanes)
        return -1;
    const int32_t entry = scene->clipHandles[handle][1];
    return entry < 0 ? -1 : entry;
}
} // namespace

EngineStatus sceneSetClipPlane(RenderScene *scene, int handle, float nx, float ny, float nz, float d)
{
    if (!scene)
        return EngineInvalidArgument;
    const int p = clipPosition(scene, handle);
    if (p < 0)
        return EngineInvalidArgument;
    float *plane = scene->clipPlanes[p];
    plane[0] = nx;
    plane[1] = ny;
    plane[2] = nz;
    plane[3] = d;
    return EngineOk;
}

// Keeps the planes packed by moving the last one into the gap, so their order can change. With
// handles 0, 1 and 2 at positions 0, 1 and 2, removing handle 0 copies plane 2 to position 0 and
// points handle 2 there. The next add then returns handle 0 at position 2.
EngineStatus sceneRemoveClipPlane(RenderScene *scene, int handle)
{
    if (!scene)
        return EngineInvalidArgument;
    const int p = clipPosition(scene, handle);
    if (p < 0)
        return EngineInvalidArgument;
    scene->clipCount -= 1;
    // The freed entry must link to the old head before the head moves, otherwise the rest of the
    // free list would be lost.
    scene->clipHandles[handle][1] = int32_t(uint32_t(scene->clipFreeHead) | 0x80000000u);
    scene->clipFreeHead = handle;
    const int last = scene->clipCount;
    if (p != last) {
        std::memcpy(scene->clipPlanes[p], scene->clipPlanes[last], sizeof(float[4]));
        const int moved = scene->clipHandles[last][0];
        scene->clipHandles[p][0] = moved;
        scene->clipHandles[moved][1] = p;
    }
    return EngineOk;
}

int sceneGetClipPlaneCount(const RenderScene *scene) { return scene ? scene->clipCount : 0; }

// Copies the points, nine floats each, so the caller's array is not needed afterwards.
EngineStatus sceneSetCurve(RenderScene *scene, int layer, const float *points, int count)
{
    if (!scene || count <= 0 || !points)
        return EngineInvalidArgument;
    // The buffer is reused while count stays the same. Otherwise the old one goes before the new
    // one is allocated, so running out of memory leaves the scene without a curve.
    if (scene->curvePoints && scene->curvePointCount != count) {
        std::free(scene->curvePoints);
        scene->curvePoints = nullptr;
    }
    if (!scene->curvePoints) {
        scene->curvePoints = static_cast<float *>(engineMalloc(int64_t(count) * 9 * 4));
        if (!scene->curvePoints) {
            scene->curvePointCount = 0;
            return EngineOutOfMemory;
        }
    }
    std::memcpy(scene->curvePoints, points, size_t(count) * 9 * 4);
    scene->curvePointCount = count;
    scene->curveLayer = layer;
    return EngineOk;
}

EngineStatus sceneSetCurveDepth(RenderScene *scene, float depth)
{
    if (!scene || depth < 0)
        return EngineInvalidArgument;
    scene->curveDepth = depth;
    return EngineOk;
}
