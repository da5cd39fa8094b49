/*
 * Draws one frame of a scene into its output image and answers related questions about layers,
 * clip planes and the curve. sceneRenderFrame refreshes the masks' derived data, calls
 * scenePrepareFrame, runs one pass per layer or a single fused one, and ends with
 * sceneFinishFrame. On the CPU, preparation keeps a copy of the old output and seeds the image
 * with zeros or the input images; the finish uses that copy to undo whatever lies outside the
 * changed pixels or the rectangle. The copy and the changed masks live in the scene for one frame,
 * while the saved inputs stay for the next changed-only frame to compare with. The curve functions
 * at the end are separate from this and hand back heap arrays that the caller owns.
 */
#include "engine/EngineCuda.h"
#include "engine/PlaneFrame.h"
#include "engine/RayCastFrame.h"
#include "engine/cuda/CudaFrame.h"

#include <algorithm>
#include <cmath>

namespace {

// The pointers are cleared as well as freed because sceneFinishFrame tests previousOutput and
// changedPixels to decide what to restore, and because this may run again with nothing allocated.
void freeFrameBuffers(RenderScene *scene)
{
    std::free(scene->previousOutput);
    std::free(scene->changedPixels);
    std::free(scene->changedPixelsScaled);
    scene->previousOutput = nullptr;
    scene->changedPixels = nullptr;
    scene->changedPixelsScaled = nullptr;
}

// Setting the size to zero along with the pointers keeps the size checks in the compare and
// prepare steps from matching buffers that are gone.
void freeSavedInputs(RenderScene *scene)
{
    std::free(scene->savedInputColor);
    std::free(scene->savedInputDepth);
    scene->savedInputColor = nullptr;
    scene->savedInputDepth = nullptr;
    scene->savedInputWidth = scene->savedInputHeight = 0;
}

// Bit b lives in word b / 32 at position b mod 32: pixel 70 is bit 6 of word 2.
inline void setBit(uint32_t *w, int64_t b) { w[b >> 5] |= 1u << (b & 31); }
inline bool getBit(const uint32_t *w, int64_t b) { return (w[b >> 5] >> (b & 31)) & 1u; }

// Sets every reduced pixel of the entry rectangle of each set full pixel.
void reduceForward(const ImageResampleData &r, const uint32_t *full, uint32_t *reduced)
{
    const SampleData *ex = tableEntries(r.tableX), *ey = tableEntries(r.tableY);
    for (int y = 0; y < r.fullHeight; ++y)
        for (int x = 0; x < r.fullWidth; ++x) {
            if (!getBit(full, int64_t(y) * r.fullWidth + x))
                continue;
            // The tables are indexed by full coordinates and give an inclusive range of reduced
            // ones. If ex[x] is 2..3 and ey[y] is 5..5, the reduced pixels (2, 5) and (3, 5) are
            // set.
            for (int j = ey[y].first; j <= ey[y].last; ++j)
                for (int i = ex[x].first; i <= ex[x].last; ++i)
                    setBit(reduced, int64_t(j) * r.reducedWidth + i);
        }
}

// Widens the full mask to every full pixel whose entry holds a set reduced pixel.
void reduceBackward(const ImageResampleData &r, const uint32_t *reduced, uint32_t *full)
{
    const SampleData *ex = tableEntries(r.tableX), *ey = tableEntries(r.tableY);
    for (int y = 0; y < r.fullHeight; ++y)
        for (int x = 0; x < r.fullWidth; ++x) {
            // The search stops at the first set reduced pixel. Bits are added to the full mask and
            // none are cleared, so pixels that were already marked stay marked.
            bool any = false;
            for (int j = ey[y].first; j <= ey[y].last && !any; ++j)
                for (int i = ex[x].first; i <= ex[x].last && !any; ++i)
                    any = getBit(reduced, int64_t(j) * r.reducedWidth + i);
            if (any)
                setBit(full, int64_t(y) * r.fullWidth + x);
        }
}

// Makes the changed masks agree at both resolutions in three steps. The first forward pass marks
// the reduced pixels that a changed full pixel draws on, the backward pass marks every full pixel
// that draws on one of those, and the second forward pass marks all reduced pixels the widened
// full mask needs. Without the last step, a newly added full pixel could blend reduced pixels that
// are not in the mask.
EngineStatus sceneReduceChangedMask(RenderScene *scene)
{
    const ImageResampleData &r = scene->scaleResampling;
    const int64_t words = (int64_t(r.reducedWidth) * r.reducedHeight - 1) / 32 + 1;
    uint32_t *first = static_cast<uint32_t *>(engineCalloc(words, 4));
    scene->changedPixelsScaled = static_cast<uint32_t *>(engineCalloc(words, 4));
    if (!first || !scene->changedPixelsScaled) {
        // Only the temporary mask is freed here; changedPixelsScaled belongs to the scene, and
        // scenePrepareFrame releases it through freeFrameBuffers when this fails.
        std::free(first);
        return EngineOutOfMemory;
    }
    reduceForward(r, scene->changedPixels, first);
    reduceBackward(r, first, scene->changedPixels);
    reduceForward(r, scene->changedPixels, scene->changedPixelsScaled);
    std::free(first);
    return EngineOk;
}

// Returns 0 for a layer without a volume; sceneRenderFrame takes a type of 0 as nothing to draw
// on.
int deviceTypeOfLayer(RenderScene *scene, int layer)
{
    const Volume *v = sceneGetLayerVolume(scene, layer);
    return v ? deviceGetType(v->deviceIndex) : 0;
}

} // namespace

// Builds the full-size changed mask, one bit per pixel in row order without padding. With a
// complete pair of current and saved images of the same size, a pixel is changed when its colour
// or depth differs. Otherwise there is nothing to compare, and each pixel with a nonzero colour
// counts as changed, taken from the input or, without one, from the saved colour.
EngineStatus sceneComputeChangedPixels(RenderScene *scene)
{
    const int W = scene->outputWidth, H = scene->outputHeight;
    const uint32_t *input = reinterpret_cast<const uint32_t *>(scene->inputColor);
    if (!input && !scene->savedInputColor)
        return EngineNothingToDo;
    const int64_t n = int64_t(W) * H;
    std::free(scene->changedPixels);
    // Rounds up to whole 32-bit words: 33 pixels give 32 / 32 + 1 = 2 words.
    scene->changedPixels = static_cast<uint32_t *>(engineCalloc((n - 1) / 32 + 1, 4));
    if (!scene->changedPixels)
        return EngineOutOfMemory;
    const bool compare = input && scene->inputDepth && scene->savedInputColor && scene->savedInputDepth &&
                         scene->savedInputWidth == W && scene->savedInputHeight == H;
    for (int64_t i = 0; i < n; ++i) {
        bool changed;
        if (compare) {
            const float d = scene->inputDepth[i], s = scene->savedInputDepth[i];
            // Written as a negated equality so that a NaN depth on either side counts as changed.
            changed = input[i] != scene->savedInputColor[i] || !(d == s);
        } else {
            changed = (input ? input[i] : scene->savedInputColor[i]) != 0;
        }
        if (changed)
            setBit(scene->changedPixels, i);
    }
    return EngineOk;
}

// Sets up the output and the per-frame buffers before any pass draws. When it fails,
// sceneRenderFrame returns without calling sceneFinishFrame, so the CPU path has to release its
// frame buffers itself on each error after they exist.
EngineStatus scenePrepareFrame(RenderScene *scene, int layer, int deviceType, int changedOnly)
{
    (void)layer;
    if (deviceType == DeviceOpenCl)
        return EngineNotSupported;
    if (deviceType == DeviceCuda)
        return scenePrepareFrameCuda(scene, changedOnly);
    const int W = scene->outputWidth, H = scene->outputHeight;
    const int64_t line = scene->outputBytesPerLine;
    // The old picture must be copied before the output is overwritten below. The copy is packed at
    // W pixels per row, while output rows are outputBytesPerLine apart, hence the row-by-row copy.
    scene->previousOutput = static_cast<uint32_t *>(engineMalloc(int64_t(W) * H * 4));
    if (!scene->previousOutput)
        return EngineOutOfMemory;
    for (int y = 0; y < H; ++y)
        std::memcpy(scene->previousOutput + int64_t(y) * W, scene->outputImage + y * line, size_t(W) * 4);
    // Without input images changedOnly has no effect here: no mask is built, so the finish keeps
    // the whole new picture unless a rectangle was given.
    if (!(scene->options & OptionBitInputImages)) {
        freeSavedInputs(scene);
        std::memset(scene->outputImage, 0, size_t(line * H));
        return EngineOk;
    }
    for (int y = 0; y < H; ++y) {
        uint8_t *row = scene->outputImage + y * line;
        if (scene->inputColor)
            std::memcpy(row, scene->inputColor + int64_t(y) * W * 4, size_t(W) * 4);
        else
            std::memset(row, 0, size_t(W) * 4);
    }
    if (changedOnly) {
        // Has to run before the saved inputs are replaced further down, since it compares the new
        // inputs with those of the earlier frame.
        EngineStatus status = sceneComputeChangedPixels(scene);
        if (status == EngineOk && scene->scaledRendering && scene->scaleResampling.tableX)
            status = sceneReduceChangedMask(scene);
        if (status != EngineOk) {
            freeFrameBuffers(scene);
            return status;
        }
    }
    // Saved buffers that survive this test have the current size, which is why the allocations
    // below can reuse them and allocate only what is absent.
    if (scene->savedInputWidth != W || scene->savedInputHeight != H || !scene->inputColor || !scene->inputDepth)
        freeSavedInputs(scene);
    if (!scene->inputColor || !scene->inputDepth)
        return EngineOk;
    if (!scene->savedInputColor)
        scene->savedInputColor = static_cast<uint32_t *>(engineMalloc(int64_t(W) * H * 4));
    if (!scene->savedInputDepth)
        scene->savedInputDepth = static_cast<float *>(engineMalloc(int64_t(W) * H * 4));
    // One image without the other would be of no use for comparing, so both are dropped if either
    // allocation fails.
    if (!scene->savedInputColor || !scene->savedInputDepth) {
        freeSavedInputs(scene);
        freeFrameBuffers(scene);
        return EngineOutOfMemory;
    }
    std::memcpy(scene->savedInputColor, scene->inputColor, size_t(W) * H * 4);
    std::memcpy(scene->savedInputDepth, scene->inputDepth, size_t(W) * H * 4);
    scene->savedInputWidth = W;
    scene->savedInputHeight = H;
    return EngineOk;
}

// Ends a frame and releases its buffers, after a failed pass too. On the CPU, a successful partial
// frame is merged: the new pixels that should stay are copied into the saved old picture, and that
// picture is then written back over the output.
void sceneFinishFrame(RenderScene *scene, int layer, int deviceType, int success, const int *rect)
{
    (void)layer;
    if (deviceType == DeviceCuda)
        sceneCopyChangedPixelsCuda(scene, success, rect);
    const int W = scene->outputWidth, H = scene->outputHeight;
    const int64_t line = scene->outputBytesPerLine;
    if (deviceType == DeviceCpu && success && scene->previousOutput) {
        auto pixel = [&](int x, int y) {
            return reinterpret_cast<uint32_t *>(scene->outputImage + y * line) + x;
        };
        bool restore = false;
        // The changed mask takes precedence; the rectangle is looked at only when there is no
        // mask.
        if (scene->changedPixels) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    if (getBit(scene->changedPixels, int64_t(y) * W + x))
                        scene->previousOutput[int64_t(y) * W + x] = *pixel(x, y);
            restore = true;
        } else if (rect) {
            // The rectangle includes its right and bottom edges and is clipped to the image: with
            // W = 100, a right edge of 150 becomes 99. If nothing is left after clipping, the
            // loops copy no pixel and the whole old picture comes back.
            const int l = std::max(0, rect[0]), t = std::max(0, rect[1]);
            const int r = std::min(W - 1, rect[2]), b = std::min(H - 1, rect[3]);
            for (int y = t; y <= b; ++y)
                for (int x = l; x <= r; ++x)
                    scene->previousOutput[int64_t(y) * W + x] = *pixel(x, y);
            restore = true;
        }
        if (restore)
            for (int y = 0; y < H; ++y)
                std::memcpy(scene->outputImage + y * line, scene->previousOutput + int64_t(y) * W, size_t(W) * 4);
    }
    freeFrameBuffers(scene);
}

namespace {

// The mode of one layer's pass.
int layerRenderMode(RenderScene *scene, int layer)
{
    // The order of the tests sets the priority when several option bits are set: plane, minimum,
    // average, then maximum. Lighting matters only if none of them is set.
    const uint32_t o = scene->options;
    if (o & OptionBitPlane)
        return RenderPlane;
    if (o & OptionBitMinimum)
        return RenderMinimum;
    if (o & OptionBitAverage)
        return RenderAverage;
    if (o & OptionBitMaximum)
        return RenderMaximum;
    SceneLayer *l = sceneLayer(scene, layer);
    // A pass is lit when the scene has a light and at least one mask of the layer has diffuse or
    // specular shading.
    bool lit = false;
    if (scene->lightType != LightNone && l)
        for (int s = 0; s < l->maskCount; ++s)
            lit = lit || (l->masks[s]->flags & (MaskFlagDiffuse | MaskFlagSpecular));
    if (!lit)
        return RenderUnshaded;
    // The sampling level is read from the scene that owns the layers, so a child scene follows its
    // parent here.
    return layerOwner(scene)->samplingLevel > 0 ? RenderShadedLevel : RenderShaded;
}

// The mode of a fused pass: the lit mode when any layer's pass would be lit.
int fusedRenderMode(RenderScene *scene)
{
    // The search ends at the first layer whose mode is not unshaded. The projection option bits
    // belong to the scene, so with one of them set the first layer already decides.
    int mode = RenderUnshaded;
    for (int l = 0; l < layerOwner(scene)->layerCount && mode == RenderUnshaded; ++l)
        mode = layerRenderMode(scene, l);
    return mode;
}

} // namespace

// Sends a pass to the code for its device. The fused pass comes here with layer -1 and the CUDA
// type; a null rect means no rectangle was asked for.
EngineStatus sceneRenderLayerPass(RenderScene *scene, int layer, int deviceType, const int *rect)
{
    if (!scene)
        return EngineInvalidArgument;
    switch (deviceType) {
    case DeviceCpu: return sceneRenderLayerCpu(scene, layer, rect);
    case DeviceCuda: return sceneRenderLayerCuda(scene, layer, rect);
    case DeviceOpenCl: return EngineNotSupported;
    default: return EngineInvalidArgument;
    }
}

// Folds both lit modes into litMode, so that a caller need not tell shading with a sampling level
// from shading without one.
int sceneGetLayerRenderMode(RenderScene *scene, int layer, int litMode)
{
    const int mode = layerRenderMode(scene, layer);
    return mode == RenderShaded || mode == RenderShadedLevel ? litMode : mode;
}

// Renders all layers of the owning scene into this scene's output. The checks come first, so a
// scene without an image, layers or volumes returns with its output untouched. From a successful
// scenePrepareFrame on, every path must reach sceneFinishFrame, which merges partial frames and
// frees the buffers.
EngineStatus sceneRenderFrame(RenderScene *scene, int changedOnly, const int *rect)
{
    if (!scene)
        return EngineInvalidArgument;
    if (!scene->outputImage)
        return EngineNothingToDo;
    RenderScene *owner = layerOwner(scene);
    const int layers = owner->layerCount;
    if (layers == 0)
        return EngineNothingToDo;
    // Every layer must hold a volume: one without is not read.
    for (int l = 0; l < layers; ++l)
        if (!owner->layers[l].volume)
            return EngineNothingToDo;
    // Ends up as the device index shared by all layers, or -1 when they differ. Mixed devices rule
    // out the fused pass and make the frame prepare and finish on the CPU.
    int device = owner->layers[0].volume->deviceIndex;
    for (int l = 1; l < layers; ++l)
        if (owner->layers[l].volume->deviceIndex != device)
            device = -1;
    const bool fused = framePassIsFused(
        layers, device >= 1 && deviceGetType(device) == DeviceCuda,
        (scene->options & (OptionBitPlane | OptionBitMaximum | OptionBitMinimum | OptionBitAverage)) != 0);
    if (!fused && (scene->options & (OptionBitPlane | OptionBitMaximum | OptionBitMinimum | OptionBitAverage))) {
        bool handled = false;
        // The plane renderer reports through handled whether it took the frame; if it did not, its
        // status is ignored and the general path below goes on.
        const EngineStatus planeStatus = sceneRenderPlaneFrameCpu(scene, changedOnly, rect, &handled);
        if (handled) {
            // With the saved inputs gone, the next changed-only frame has nothing to compare with
            // and falls back to treating nonzero input pixels as changed.
            freeSavedInputs(scene);
            return planeStatus;
        }
    }
    // The masks' derived tables and octrees; a section frame drawn above reads the masks' plain
    // tables only, and leaves these to the frames and picks that need them.
    for (int l = 0; l < layers; ++l) {
        SceneLayer &layer = owner->layers[l];
        bool updated = false;
        for (int s = 0; s < layer.maskCount; ++s) {
            EngineStatus status = maskEnsureTables(scene, l, s);
            if (status != EngineOk)
                return status;
            MaskLayer *m = layer.masks[s];
            if (m->octree && !m->octreeVisibilityValid) {
                // A recorded changed box limits the update to that part of the volume; without
                // one, null is passed. The box is cleared only after success, so a failed update
                // can be repeated with it.
                status = sceneUpdateMaskOctree(scene, l, s, m->changedBoxPresent ? &m->changedBox : nullptr);
                if (status != EngineOk)
                    return status;
                m->changedBoxPresent = 0;
                updated = true;
            }
        }
        // The combined tree is derived from the masks of the layer, so it is rebuilt after any
        // mask's octree was updated, or when it was marked invalid.
        if (layer.combinedNodeTree && (updated || !layer.combinedNodeTreeValid))
            sceneCombineLayerNodeTrees(scene, l);
    }
    // One preparation and one finish per frame, whatever the devices: passes stack up in layer
    // order over the prepared output.
    const int deviceType = device >= 0 ? deviceGetType(device) : DeviceCpu;
    EngineStatus status = scenePrepareFrame(scene, -1, deviceType, changedOnly);
    if (status != EngineOk)
        return status;
    if (fused) {
        scene->renderMode = fusedRenderMode(scene);
        status = sceneRenderLayerPass(scene, -1, DeviceCuda, rect);
    } else {
        // Layers are drawn in index order and the loop stops at the first failure. renderMode is
        // set anew before each pass because layers may differ in lighting.
        for (int l = 0; l < layers && status == EngineOk; ++l) {
            scene->renderMode = layerRenderMode(scene, l);
            // A layer's volume on no device has nothing a pass could draw.
            const int type = deviceTypeOfLayer(scene, l);
            status = type ? sceneRenderLayerPass(scene, l, type, rect) : EngineNotSupported;
        }
    }
    // Called whatever the status, since the frame buffers have to be released; the success
    // argument decides whether pixels are merged.
    sceneFinishFrame(scene, -1, deviceType, status == EngineOk, rect);
    return status;
}

EngineStatus sceneRender(RenderScene *scene) { return sceneRenderFrame(scene, 0, nullptr); }
EngineStatus sceneRenderChanged(RenderScene *scene) { return sceneRenderFrame(scene, 1, nullptr); }
// All four edges are pixel positions inside the rectangle, so left equal to right is one column
// wide.
EngineStatus sceneRenderRect(RenderScene *scene, int left, int top, int right, int bottom)
{
    const int rect[4] = {left, top, right, bottom};
    return sceneRenderFrame(scene, 0, rect);
}

// Returns the clip planes converted from the space of layer 0 to that of the given layer, four
// floats each: unit normal and distance along it. The caller owns the array. Null means no planes,
// a missing matrix, a matrix that cannot be inverted, or no memory.
float *sceneGetLayerClipPlanes(RenderScene *scene, int layer)
{
    if (!scene || scene->clipCount == 0)
        return nullptr;
    Matrix4x4d viewL, view0;
    if (sceneGetLayerViewMatrix(scene, layer, &viewL) != EngineOk ||
        sceneGetLayerViewMatrix(scene, 0, &view0) != EngineOk)
        return nullptr;
    if (matrixInvert(&viewL) != 0)
        return nullptr;
    Matrix4x4d M;
    // Goes through the shared view space: out of layer 0 by its view matrix, then into the layer
    // by the inverse of the layer's own.
    matrixMultiply(&M, &viewL, &view0);
    float *out = static_cast<float *>(engineMalloc(int64_t(scene->clipCount) * 16));
    if (!out)
        return nullptr;
    for (int p = 0; p < scene->clipCount; ++p) {
        const float *pl = scene->clipPlanes[p];
        // A plane is mapped as a direction (w = 0, unaffected by translation) and a point on it (w
        // = 1). For normal (0, 0, 1) and distance 5 the point is (0, 0, 5). If M doubles z and
        // then adds 2, they become (0, 0, 2) and (0, 0, 12); dividing by the length 2 gives normal
        // (0, 0, 1) and distance 2 * 12 / 2 = 12.
        const Vector4d dir{pl[0], pl[1], pl[2], 0}, pt{pl[3] * pl[0], pl[3] * pl[1], pl[3] * pl[2], 1};
        Vector4d nd, np;
        matrixMapVector4(&nd, &M, &dir);
        matrixMapVector4(&np, &M, &pt);
        const double len = std::sqrt(nd.x * nd.x + nd.y * nd.y + nd.z * nd.z);
        // A normal that maps to zero length yields an all-zero plane instead of a division by
        // zero.
        const double f = len > 0 ? 1 / len : 0;
        out[4 * p] = float(nd.x * f);
        out[4 * p + 1] = float(nd.y * f);
        out[4 * p + 2] = float(nd.z * f);
        out[4 * p + 3] = float((nd.x * np.x + nd.y * np.y + nd.z * np.z) * f);
    }
    return out;
}

// Compares the lengths of the elements (0, 0) to (0, 2) of the two voxel matrices: 0.5 for a and
// 0.25 for b give 2. Falls back to 1 when a matrix is unavailable or b's length is zero.
double sceneGetLayerScaleRatio(RenderScene *scene, int a, int b)
{
    if (a == b)
        return 1;
    Matrix4x4d ma, mb;
    if (sceneGetLayerVoxelMatrix(scene, a, &ma) != EngineOk || sceneGetLayerVoxelMatrix(scene, b, &mb) != EngineOk)
        return 1;
    const double la = std::sqrt(ma(0, 0) * ma(0, 0) + ma(0, 1) * ma(0, 1) + ma(0, 2) * ma(0, 2));
    const double lb = std::sqrt(mb(0, 0) * mb(0, 0) + mb(0, 1) * mb(0, 1) + mb(0, 2) * mb(0, 2));
    return lb > 0 ? la / lb : 1;
}

namespace {

// Each path point takes nine floats: position, tangent and normal, three each. Only the positions
// count here, joined by straight segments; fewer than two points give 0.
double pathLength(const float *points, int count)
{
    double f = 0;
    for (int i = 1; i < count; ++i) {
        const float *a = points + 9 * (i - 1), *b = points + 9 * i;
        f += std::sqrt(double(b[0] - a[0]) * (b[0] - a[0]) + double(b[1] - a[1]) * (b[1] - a[1]) +
                       double(b[2] - a[2]) * (b[2] - a[2]));
    }
    return f;
}

} // namespace

// count samples at equal arc steps from fraction a to b; samples outside the path stay zero.
float *curveResample(const float *points, int n, double a, double b, int count)
{
    if (!points || n < 2 || count <= 0)
        return nullptr;
    float *out = static_cast<float *>(engineCalloc(int64_t(count) * 9, 4));
    if (!out)
        return nullptr;
    const double f = pathLength(points, n);
    // A path of zero length yields the zero-filled array, not null, so null stays reserved for bad
    // arguments and lack of memory.
    if (!(f > 0))
        return out;
    // Dividing by count leaves b itself out: with a = 0, b = 1, a path of 100 and four samples,
    // they lie at 0, 25, 50 and 75.
    const double step = (b - a) * f / count;
    for (int j = 0; j < count; ++j) {
        const double s = a * f + j * step;
        if (s < 0 || s > f || a >= 1)
            continue;
        double walked = 0;
        int seg = 0;
        double k = 0;
        for (seg = 0; seg < n - 1; ++seg) {
            const float *p = points + 9 * seg, *q = points + 9 * (seg + 1);
            const double len = std::sqrt(double(q[0] - p[0]) * (q[0] - p[0]) + double(q[1] - p[1]) * (q[1] - p[1]) +
                                         double(q[2] - p[2]) * (q[2] - p[2]));
            // The last segment is accepted in any case, so rounding in the running sum cannot
            // carry seg past the end. A segment of zero length gives k = 0.
            if (walked + len >= s || seg == n - 2) {
                k = len > 0 ? (s - walked) / len : 0;
                break;
            }
            walked += len;
        }
        const float *p = points + 9 * seg, *q = points + 9 * (seg + 1);
        float *o = out + 9 * j;
        for (int c = 0; c < 3; ++c)
            o[c] = float(p[c] + k * (q[c] - p[c]));
        auto tangentLength = [](const float *pt) { return std::sqrt(pt[3] * pt[3] + pt[4] * pt[4] + pt[5] * pt[5]); };
        // Tangents may be zero at some points, so the nearest point with a nonzero one is sought
        // on each side. If there is none before, the segment's start is used with its zero
        // tangent; if there is none after, both ends are the same point and the blend is constant.
        // The normals come from the same two points.
        int before = -1, after = -1;
        for (int i = seg; i >= 0; --i)
            if (tangentLength(points + 9 * i) > 0) {
                before = i;
                break;
            }
        for (int i = seg + 1; i < n; ++i)
            if (tangentLength(points + 9 * i) > 0) {
                after = i;
                break;
            }
        if (before < 0)
            before = seg;
        if (after < 0)
            after = before;
        const float *t1 = points + 9 * before, *t2 = points + 9 * after;
        const double kk = std::max(0.0, std::min(1.0, k));
        const double l1 = tangentLength(t1), l2 = tangentLength(t2);
        double dir[3], nor[3];
        for (int c = 0; c < 3; ++c) {
            // Unit directions are blended, and the length separately, so that a long tangent does
            // not pull the direction towards itself. Halfway between (2, 0, 0) and (0, 4, 0) the
            // direction is the diagonal and the length 3, giving about (2.12, 2.12, 0). Directions
            // that cancel out give a zero tangent.
            dir[c] = (1 - kk) * (l1 > 0 ? t1[3 + c] / l1 : 0) + kk * (l2 > 0 ? t2[3 + c] / l2 : 0);
            nor[c] = (1 - kk) * t1[6 + c] + kk * t2[6 + c];
        }
        const double dl = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        const double nl = std::sqrt(nor[0] * nor[0] + nor[1] * nor[1] + nor[2] * nor[2]);
        const double length = (1 - kk) * l1 + kk * l2;
        for (int c = 0; c < 3; ++c) {
            o[3 + c] = float(dl > 0 ? dir[c] / dl * length : 0);
            o[6 + c] = float(nl > 0 ? nor[c] / nl : 0);
        }
    }
    return out;
}

// Samples the scene's curve in the voxel space of the given layer. start and step are in units of
// the longest axis of the curve layer's volume, with 0 at the middle of the path. The caller owns
// the returned array, nine floats per sample.
float *sceneSampleCurve(RenderScene *scene, int layer, double start, double step, int count, double *scaleOut)
{
    if (!scene || !scene->curvePoints || count <= 0)
        return nullptr;
    const int n = scene->curvePointCount;
    // Works on a copy, because the points are transformed in place below and the scene's own must
    // stay in the curve layer's space.
    float *points = static_cast<float *>(engineMalloc(int64_t(n) * 36));
    if (!points)
        return nullptr;
    std::memcpy(points, scene->curvePoints, size_t(n) * 36);
    double e = 1;
    if (layer != scene->curveLayer) {
        Matrix4x4d a, b, M;
        if (sceneGetLayerVoxelMatrix(scene, layer, &a) != EngineOk ||
            sceneGetLayerVoxelMatrix(scene, scene->curveLayer, &b) != EngineOk || matrixInvert(&a) != 0) {
            std::free(points);
            return nullptr;
        }
        matrixMultiply(&M, &a, &b);
        for (int i = 0; i < n; ++i) {
            float *p = points + 9 * i;
            // The position is mapped with w = 1; tangent and normal are directions and take w = 0,
            // so the translation does not shift them.
            for (int part = 0; part < 3; ++part) {
                const Vector4d in{p[3 * part], p[3 * part + 1], p[3 * part + 2], part == 0 ? 1.0 : 0.0};
                Vector4d out;
                matrixMapVector4(&out, &M, &in);
                p[3 * part] = float(out.x);
                p[3 * part + 1] = float(out.y);
                p[3 * part + 2] = float(out.z);
            }
        }
        // Length scale from the curve layer's voxels to this layer's. It brings the axis length
        // below into the unit in which the mapped path is measured.
        e = std::sqrt(M(0, 0) * M(0, 0) + M(0, 1) * M(0, 1) + M(0, 2) * M(0, 2));
    }
    const double f = pathLength(points, n);
    const Volume *v = sceneGetLayerVolume(scene, scene->curveLayer);
    if (!(f > 0) || !v) {
        std::free(points);
        return nullptr;
    }
    const int N = std::max(v->countX, std::max(v->countY, v->countZ));
    // Turns units of start and step into fractions of the path. With N = 101, e = 1 and a path of
    // 200, m is 0.5, so start = -1 gives a = 0, and 200 steps of 0.01 give b = 1. The samples are
    // then 0.01 * 100 = 1 voxel apart, whatever the path's length.
    const double m = (N - 1) * e / f;
    if (scaleOut)
        *scaleOut = m * f;
    const double a = 0.5 + m * start, b = 0.5 + m * (start + count * step);
    float *samples = curveResample(points, n, a, b, count);
    std::free(points);
    return samples;
}
