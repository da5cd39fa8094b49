#pragma once

// The records of a frame pass on a CUDA device and the host arithmetic that fills them: the
// per-pass frame record the ray-casting kernels read, the pixel rectangle of a launch, the
// pass plan (kernel family, pixel ranges, block sizes), and the light in each layer's voxels.
// Plain C++, so the host tests build the same records the pass hands to the kernels.

#include "engine/cuda/CudaBodies.h"

#include "foundation/Matrix4x4d.h"

#include <cmath>
#include <cstdint>

// Built on the host once per pass, copied into a device block, read by every kernel of the pass.
struct RayCastFrameDataCuda {
    float voxelMatrix[16]; // eye space to the pass layer's voxel indices, row-major; zero when curved
    float voxelSize[3];    // spacing / unit along x, y, z
    float pixelStepX, pixelStepY;   // one render pixel on the near plane
    float firstPixelX, firstPixelY; // centre of render pixel 0 on the near plane
    float nearDistance;
    float light[3];
    int32_t passLayer;      // -1 for a fused pass
    int32_t depthRowLength; // render width when a converted depth buffer exists, else 0
    int32_t projectionType; // 1 orthographic, 2 perspective
    uint32_t *colorTarget;  // device: reduced output when scaled, else the frame colour buffer
    float *depthBuffer;     // device: converted depth at render size, or null
    const uint32_t *changedPixels; // device: render-size changed-pixel mask, or null (every pixel)
    float *curveSamples;    // device, curved mode: nine floats per render column
    float curveScale;
    float curveDepth;
    float nearLimit, farLimit; // depth range x the layer scale ratio
};

// What a launch covers, in render pixels: x0..x1, y0..y1 inclusive.
struct CudaImageRenderInfo {
    int32_t width;
    int32_t rowBytes;
    int32_t x0, y0, x1, y1;
};

// What the frame record is built from; the scene gives it (CudaFrameScene.h).
struct FrameRecordInput {
    double projection[16]; // row-major
    int projectionType;
    int width, height; // output size
    double scale;      // render scale, 1 when not reduced
    double view[16];   // the pass layer's view matrix (voxel indices to eye space)
    double modelView[16];
    float light[4];
    int lightType;
    bool curved;
    double voxelSize[3];
    double ratio; // scale ratio of layer 0 to the pass layer
    float depthNear, depthFar;
};

// Fills the geometric fields of the frame record (1 to 6, 9 and 16 of the record's order); the
// caller sets the pass layer, the buffers and the curve. 2 for an unknown projection; 7 for a
// frustum without depth or width, a singular layer view, or a singular model-view with a
// directional light, where no ray or light could be defined.
inline EngineStatus frameRecordBuild(const FrameRecordInput &in, RayCastFrameDataCuda *out)
{
    const double *P = in.projection;
    const double W = in.width * in.scale, H = in.height * in.scale;
    double stepX, stepY, centreX, centreY, nearDistance;
    if (in.projectionType == ProjectionOrthographic) {
        if (P[0] == 0 || P[5] == 0 || P[10] == 0)
            return EngineSingularMatrix;
        stepX = 2 / (W * P[0]);
        stepY = 2 / (H * P[5]);
        centreX = -P[3] / P[0];
        centreY = -P[7] / P[5];
        nearDistance = -(P[11] + 1) / P[10];
    } else if (in.projectionType == ProjectionPerspective) {
        const double n = P[11] / (-P[10] - 1), f = P[11] / (1 - P[10]);
        if (!(n > 0 && n < f) || P[0] == 0 || P[5] == 0)
            return EngineSingularMatrix;
        const double l = (-P[2] - 1) * n / P[0], r = (1 - P[2]) * n / P[0];
        const double b = (-P[6] - 1) * n / P[5], t = (1 - P[6]) * n / P[5];
        if (!(l < r) || !(b < t))
            return EngineSingularMatrix;
        centreX = (l + r) / 2;
        centreY = (b + t) / 2;
        stepX = (r - l) / W;
        stepY = (t - b) / H;
        nearDistance = n;
    } else {
        return EngineNothingToDo;
    }
    const float light[4] = {in.light[0], in.light[1], in.light[2], in.light[3]};
    if (in.curved) {
        for (float &m : out->voxelMatrix)
            m = 0;
        for (int k = 0; k < 3; ++k)
            out->light[k] = light[k];
    } else {
        Matrix4x4d eyeToVoxel(in.view);
        if (matrixInvert(&eyeToVoxel) != MatrixOk)
            return EngineSingularMatrix;
        Matrix4x4d lightMatrix = eyeToVoxel;
        if (in.lightType == LightDirectional) {
            lightMatrix = Matrix4x4d(in.modelView);
            if (matrixInvert(&lightMatrix) != MatrixOk)
                return EngineSingularMatrix;
        }
        for (int i = 0; i < 16; ++i)
            out->voxelMatrix[i] = float(eyeToVoxel.data()[i]);
        const Vector4d l{light[0], light[1], light[2], light[3]};
        Vector4d mapped;
        matrixMapVector4(&mapped, &lightMatrix, &l);
        out->light[0] = float(mapped.x);
        out->light[1] = float(mapped.y);
        out->light[2] = float(mapped.z);
    }
    for (int k = 0; k < 3; ++k)
        out->voxelSize[k] = float(in.voxelSize[k]);
    out->pixelStepX = float(stepX);
    out->pixelStepY = float(stepY);
    out->firstPixelX = float(centreX - W / 2 * stepX + stepX / 2);
    out->firstPixelY = float(centreY - H / 2 * stepY + stepY / 2);
    out->nearDistance = float(nearDistance);
    out->projectionType = in.projectionType;
    out->nearLimit = float(in.ratio * in.depthNear);
    out->farLimit = float(in.ratio * in.depthFar);
    return EngineOk;
}

// ---- the pass plan -------------------------------------------------------------------------

// A fused pass composites at most this many layers; a frame of more layers takes one pass per
// layer, so no layer is left out.
constexpr int CudaMaxFusedLayers = 4;

// Whether a frame of layerCount layers, all on one CUDA device, takes one fused pass; exclusive
// tells that a plane, maximum, minimum or average option is set.
inline bool framePassIsFused(int layerCount, bool oneCudaDevice, bool exclusive)
{
    return layerCount >= 2 && layerCount <= CudaMaxFusedLayers && oneCudaDevice && !exclusive;
}

enum CudaKernelFamily { CudaFamilyShaded = 1, CudaFamilyUnshaded = 2 };

struct CudaPassPlan {
    int family;       // CudaFamilyShaded for modes 1001 and 1004, else CudaFamilyUnshaded
    int layers;       // 1: the single-layer kernels; 2: the two-layer kernels; 3 or 4: the n-layer ones
    bool pixelRanges; // the octree pre-pass runs and the casting kernels read its ranges
    int rangeLayers;  // pixel-range entries per render pixel: one per layer of the pass
    LaunchPlan launch;
    CudaImageRenderInfo info;
};

// The launch rectangle of a pass in render pixels: the whole render area, or the output
// rectangle (left, top, right, bottom inclusive) clamped to the output and, when reduced
// (tables set), widened through the tables to every reduced pixel its pixels read.
inline void passRenderRectangle(const int *rect, int width, int height, const ImageResampleData *reduced,
                                int renderWidth, int renderHeight, int out[4])
{
    if (!rect) {
        out[0] = out[1] = 0;
        out[2] = renderWidth - 1;
        out[3] = renderHeight - 1;
        return;
    }
    const int limit[4] = {width - 1, height - 1, width - 1, height - 1};
    for (int k = 0; k < 4; ++k)
        out[k] = rect[k] < 0 ? 0 : (rect[k] > limit[k] ? limit[k] : rect[k]);
    if (reduced && reduced->tableX && reduced->tableY) {
        const SampleData *ex = static_cast<const SampleData *>(reduced->tableX);
        const SampleData *ey = static_cast<const SampleData *>(reduced->tableY);
        out[0] = ex[out[0]].first;
        out[1] = ey[out[1]].first;
        out[2] = ex[out[2]].last;
        out[3] = ey[out[3]].last;
    }
}

// The plan of one pass: passLayer -1 fuses layerCount layers (2 to 4). Pixel ranges come only
// with an octree image on the pass layer and a mode that composites along the ray (1001, 1003,
// 1004). Every usable capability takes 8 x 8 blocks for every kernel.
inline CudaPassPlan passPlanBuild(int renderMode, int passLayer, int layerCount, bool octreeImage, int renderWidth,
                                  const int rect[4])
{
    CudaPassPlan plan{};
    plan.family = renderMode == RenderShaded || renderMode == RenderShadedLevel ? CudaFamilyShaded
                                                                                : CudaFamilyUnshaded;
    const int fused = layerCount < CudaMaxFusedLayers ? layerCount : CudaMaxFusedLayers;
    plan.layers = passLayer >= 0 ? 1 : fused;
    plan.pixelRanges = octreeImage && (renderMode == RenderShaded || renderMode == RenderUnshaded ||
                                       renderMode == RenderShadedLevel);
    plan.rangeLayers = plan.pixelRanges ? fused : 0;
    plan.info = CudaImageRenderInfo{renderWidth, renderWidth * 4, rect[0], rect[1], rect[2], rect[3]};
    plan.launch.block = LaunchDim{8, 8, 1};
    plan.launch.grid = LaunchDim{(rect[2] - rect[0]) / 8 + 1, (rect[3] - rect[1]) / 8 + 1, 1};
    return plan;
}

// The light of the pass in one layer's voxels: (x, y, z, w) with w 0 for a directional light
// and 1 otherwise, through the upper three rows of the layer's matrix (layer 0's voxels to the
// layer's); a directional light is normalised, a zero vector stays zero.
inline void lightToLayer(const float matrix[12], const float light[3], int lightType, float out[3])
{
    const float w = lightType == LightDirectional ? 0.0f : 1.0f;
    for (int r = 0; r < 3; ++r)
        out[r] = matrix[4 * r] * light[0] + matrix[4 * r + 1] * light[1] + matrix[4 * r + 2] * light[2] +
                 matrix[4 * r + 3] * w;
    if (lightType == LightDirectional) {
        const float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        if (length > 0)
            for (int r = 0; r < 3; ++r)
                out[r] /= length;
    }
}

// ---- the device side (CUDA builds only) ------------------------------------------------------

struct RenderScene;

// Fills the frame record of a pass on layerArg (-1: fused) from the scene and its prepared frame
// buffers; in curved mode it makes a device copy of the curve samples, which the caller frees.
// 0, 2, 3 or 7 as frameRecordBuild answers, 3 when the curve cannot be sampled or copied.
EngineStatus sceneBuildFrameDataCuda(RenderScene *scene, int layerArg, RayCastFrameDataCuda *record);
// Frees the frame buffers of the scene's device context (not the inputs kept for the next frame).
void sceneFreeFrameBuffersCuda(RenderScene *scene);
