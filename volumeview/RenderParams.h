#pragma once

#include "foundation/Matrix4x4d.h"

#include <QImage>
#include <QMutex>
#include <QRect>
#include <QSize>
#include <QVector>

#include <cstdint>

class QOpenGLFramebufferObject;

// One render target of a volume view: the output image the engine writes, and the off-screen
// frame buffer that the GL paint tools draw the opaque geometry into, whose colour and depth
// become the engine's input. The view that made a target allocates and releases its parts; a
// target keeps its own camera while another one is current.
class RenderParams {
public:
    RenderParams() = default;
    RenderParams(const RenderParams &) = delete;
    RenderParams &operator=(const RenderParams &) = delete;

    // ARGB32 premultiplied; null while there is no buffer. Kept unshared: the engine writes
    // into its bits.
    QImage image;
    QMutex bufferMutex;
    bool renderRequested = false;
    // Only the input geometry changed, not the camera.
    bool redrawRequested = false;
    bool resizePending = false;
    QMutex sizeMutex;
    bool enabled = true;
    QSize size;
    // Pending render rectangle; invalid means the whole frame.
    QRect rect;
    uint32_t colourPixelBuffer = 0;
    uint32_t depthPixelBuffer = 0;
    bool glColourAttached = false;
    bool glDepthAttached = false;
    bool useGlInput = true;
    QOpenGLFramebufferObject *framebuffer = nullptr;
    QImage colourInput;
    QVector<float> depthInput;
    // Where the last read-back of the depth wrote into depthInput; the rest holds the cleared depth.
    QRect depthReadRect;
    bool glInputDrawn = false;
    // The frame buffer holds what its last clear left: the last pass drew nothing after it.
    bool glInputCleared = false;
    Matrix4x4d savedModelView;
};
