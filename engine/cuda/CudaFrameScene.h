#pragma once

// What a CUDA frame pass and the polygon cut take from a render scene, gathered on the host.

#include "engine/RayCastFrame.h"
#include "engine/cuda/CudaFrame.h"
#include "engine/cuda/CudaPolygonCut.h"

#include <cstring>

// The frame record's inputs for layer argument layerArg (-1: a fused pass, built on layer 0).
inline EngineStatus frameRecordInputFromScene(RenderScene *scene, int layerArg, FrameRecordInput *in)
{
    const int layer = layerArg > 0 ? layerArg : 0;
    const Volume *v = sceneGetLayerVolume(scene, layer);
    if (!v)
        return EngineNothingToDo;
    *in = FrameRecordInput{};
    std::memcpy(in->projection, scene->projection.data(), sizeof in->projection);
    in->projectionType = scene->projectionType;
    in->width = scene->outputWidth;
    in->height = scene->outputHeight;
    const bool scaled = scene->scaledRendering && scene->scaleResampling.tableX;
    in->scale = scaled ? scene->renderScale : 1.0;
    Matrix4x4d view;
    const EngineStatus status = sceneGetLayerViewMatrix(scene, layer, &view);
    if (status != EngineOk)
        return status;
    std::memcpy(in->view, view.data(), sizeof in->view);
    Matrix4x4d modelView;
    sceneGetModelViewMatrix(scene, &modelView);
    std::memcpy(in->modelView, modelView.data(), sizeof in->modelView);
    std::memcpy(in->light, scene->light, sizeof in->light);
    in->lightType = scene->lightType;
    in->curved = (scene->options & OptionBitCurved) != 0;
    const double unit = v->unit > 0 ? v->unit : 1.0;
    in->voxelSize[0] = v->spacingX / unit;
    in->voxelSize[1] = v->spacingY / unit;
    in->voxelSize[2] = v->spacingZ / unit;
    in->ratio = sceneGetLayerScaleRatio(scene, 0, layer);
    in->depthNear = scene->depthNear;
    in->depthFar = scene->depthFar;
    return EngineOk;
}

// The cut's data for a layer, polygon in output pixels (null: none). ndc receives count pairs
// of device coordinates; planes are the layer's clip planes (sceneGetLayerClipPlanes) or null.
// 2 without a volume or an output size for the polygon, 6 for a polygon of fewer than three
// vertices.
inline EngineStatus cutDataFromScene(RenderScene *scene, int layer, const double *polygon, int count, double *ndc,
                                     const float *planes, CutDataCuda *c)
{
    const Volume *v = sceneGetLayerVolume(scene, layer);
    if (!v)
        return EngineNothingToDo;
    if (polygon && count < 3)
        return EngineInvalidArgument;
    if (polygon && (scene->outputWidth <= 0 || scene->outputHeight <= 0))
        return EngineNothingToDo;
    *c = CutDataCuda{};
    Matrix4x4d clip;
    const EngineStatus status = sceneGetLayerClipMatrix(scene, layer, &clip);
    if (status != EngineOk)
        return status;
    std::memcpy(c->clip, clip.data(), sizeof c->clip);
    c->nx = v->countX;
    c->ny = v->countY;
    c->nz = v->countZ;
    c->wordsPerRow = (v->countX - 1) / 32 + 1;
    c->lastWordMask = cutLastWordMask(v->countX);
    c->firstWordMask = c->wordsPerRow == 1 ? c->lastWordMask : 0xffffffffu;
    if (polygon) {
        for (int i = 0; i < count; ++i) {
            ndc[2 * i] = 2 * polygon[2 * i] / scene->outputWidth - 1;
            ndc[2 * i + 1] = 2 * polygon[2 * i + 1] / scene->outputHeight - 1;
        }
        c->polygon = ndc;
        c->vertexCount = count;
    }
    c->planes = planes;
    c->planeCount = planes ? scene->clipCount : 0;
    return EngineOk;
}
