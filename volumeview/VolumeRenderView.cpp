/*
 * Renders volume layers through an engine scene into an image and paints it in a widget with texts
 * and tools. Input and setters change the camera or mark the view's RenderParams as needing a
 * frame; paintEvent applies pending camera changes, picks a quality and calls render, which
 * resizes buffers, lets tools draw GL input and runs the engine. makeBufferCurrent swaps
 * model-view matrix and output image when other RenderParams share the scene. m_frameMutex covers
 * a frame, bufferMutex its image, m_renderMutex the layers and sizeMutex the pending size. With a
 * parent scene, layer volumes and masks stay that scene's.
 */
#include "volumeview/VolumeRenderView.h"

#include "engine/VolumeEngine.h"
#include "foundation/GeometryHelpers.h"
#include "foundation/OverlayPainting.h"
#include "mesh/MaskVolume.h"
#include "presets/RenderConfig.h"
#include "presets/WindowLevel.h"
#include "volumeview/AsyncRenderThread.h"
#include "volumeview/RenderDeviceManager.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/tools/BaseControllerTool.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/BaseVolumeGLPaintTool.h"
#include "volumeview/tools/ControllerToolContext.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtDebug>
#include <QtMath>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned PixelPackBuffer = 35051;  // GL_PIXEL_PACK_BUFFER
constexpr unsigned StreamRead = 35041;       // GL_STREAM_READ
constexpr unsigned ColourReadType = 35738;   // GL_IMPLEMENTATION_COLOR_READ_TYPE
constexpr unsigned ColourReadFormat = 35739; // GL_IMPLEMENTATION_COLOR_READ_FORMAT

// RGBA bytes to BGRA bytes in place.
void swapRedAndBlue(uint32_t *pixels, size_t count)
{
    // Worked on one pixel: bytes 11 22 33 44 load as 0x44332211 on a little-endian machine. Green
    // and alpha stay as 0x44002200, 0x33 moves down and 0x11 moves up, which gives 0x44112233, the
    // bytes 33 22 11 44.
    size_t i = 0;
#ifdef __SSE2__
    const __m128i greenAlpha = _mm_set1_epi32(int(0xff00ff00u)), low = _mm_set1_epi32(0xff);
    // Four pixels a step, with unaligned loads because the caller promises no alignment. The plain
    // loop below takes the rest: of 10 pixels, 8 go here and 2 there.
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i));
        const __m128i swapped = _mm_or_si128(_mm_and_si128(v, greenAlpha),
                                             _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                          _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + i), swapped);
    }
#endif
    for (; i < count; ++i) {
        const uint32_t v = pixels[i];
        pixels[i] = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
    }
}

// The bound frame buffer's colour as premultiplied ARGB32 (bytes B, G, R, A). Where GL reads
// RGBA bytes fastest (a software GL that keeps them so swizzles slowly) it reads those and the
// two bytes are swapped here: the same bytes either way.
void readColourBgra(int w, int h, uchar *bits)
{
    // The answers depend on the frame buffer bound at the time, so they are asked again for each
    // read.
    GLint format = 0, type = 0;
    glGetIntegerv(ColourReadFormat, &format);
    glGetIntegerv(ColourReadType, &type);
    if (format == GL_RGBA && type == GL_UNSIGNED_BYTE) {
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bits);
        swapRedAndBlue(reinterpret_cast<uint32_t *>(bits), size_t(w) * size_t(h));
    } else {
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bits);
    }
}

// The smallest rectangle holding every pixel of the ARGB32 image whose colour is not zero; the
// empty rectangle when there is none.
QRect nonZeroBounds(const QImage &image)
{
    const int w = image.width(), h = image.height();
    // left starts past the last column and right before the first, so the first row with content
    // sets both. top stays -1 until such a row turns up, which is the test for an empty picture at
    // the end.
    int left = w, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        int first = 0;
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        // Skips four zero pixels at a time: the mask is 0xffff only when all four compare equal to
        // zero. The plain loop after it finds the exact pixel in the group that stopped this one.
        while (first + 4 <= w &&
               _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + first)),
                                                 zero)) == 0xffff)
            first += 4;
#endif
        while (first < w && row[first] == 0)
            ++first;
        if (first == w)
            continue;
        int last = w - 1;
        // row[first] is known to be non-zero, so the scan from the right ends there at the latest.
        while (last > first && row[last] == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    // Both corners are inclusive: content at (3, 2) and (7, 5) gives a rectangle of 5 by 4 pixels.
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The bound frame buffer's depth where the colour read back from it is not zero, the cleared
// depth elsewhere. The engine reads a pixel's depth only where its colour is not zero, and a
// software GL converts each depth it reads one by one: tools' geometry that covers a small part
// of the view costs a small read. readRect is where the last read wrote, and becomes this one's.
void readDepthUnderColour(const QImage &colour, float *depth, QRect &readRect)
{
    const int w = colour.width();
    const QRect bounds = nonZeroBounds(colour);
    // Puts the far depth 1.0 back where the last read wrote, or depths of geometry that has since
    // moved would linger. right() is the last column itself, hence the + 1. A default QRect has
    // bottom -1, so the loop does nothing for it.
    for (int y = readRect.top(); y <= readRect.bottom(); ++y)
        std::fill(depth + int64_t(y) * w + readRect.left(), depth + int64_t(y) * w + readRect.right() + 1, 1.0f);
    readRect = bounds;
    if (bounds.isEmpty())
        return;
    // Rows in depth are as wide as the whole picture while the read is narrower, so GL is told to
    // step by full picture rows. The value is GL state that later reads would inherit, so it goes
    // back to 0.
    glPixelStorei(GL_PACK_ROW_LENGTH, w);
    glReadPixels(bounds.x(), bounds.y(), bounds.width(), bounds.height(), GL_DEPTH_COMPONENT, GL_FLOAT,
                 depth + int64_t(bounds.y()) * w + bounds.x());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

double rowDot(const Matrix4x4d &m, int row, double x, double y, double z, double w)
{
    return m(row, 0) * x + m(row, 1) * y + m(row, 2) * z + m(row, 3) * w;
}

void loadGlMatrix(const Matrix4x4d &rowMajor)
{
    // GL reads column-major: the transpose of the row-major values.
    const Matrix4x4d t = rowMajor.transposed();
    glLoadMatrixd(t.constData());
}

int renderWhole(RenderScene *scene) { return sceneRender(scene); }
int renderChanged(RenderScene *scene) { return sceneRenderChanged(scene); }
int renderRect(RenderScene *scene, const QRect &r)
{
    return sceneRenderRect(scene, r.left(), r.top(), r.right(), r.bottom());
}
int pixelRayRange(RenderScene *scene, int layer, double x, double y, double *start, double *extent)
{
    return sceneGetPixelRayRange(scene, layer, x, y, start, extent);
}
int pickSegment(RenderScene *scene, int layer, int mask, const float *segment, float *fraction, int *layerHit,
                int *maskHit)
{
    return scenePickSegments(scene, layer, mask, 0.01f, 1, segment, fraction, layerHit, maskHit);
}
int readVisibleVoxels(RenderScene *scene, uint32_t *rows, const VoxelBox *box, int rowBits)
{
    return sceneReadVisibleVoxels(scene, nullptr, 0, 0, 0.01f, rows, box, rowBits);
}
// A positive sigma selects the Gaussian filter with the size floor(2.5 * sigma), so sigma 2 gives
// 5. That path takes a plain plane: mode counts only without the filter.
int sliceOf(Volume *volume, const double *origin, const double *axisU, const double *axisV, int w, int h, int mode,
            float slab, void *out, int format, double sigma)
{
    if (sigma > 0.0)
        return volumeGetFilteredSlice(volume, nullptr, origin, axisU, axisV, w, h, RenderPlane, slab, out, format,
                                      FilterGaussian, int(std::floor(sigma * 2.5)), float(sigma));
    return volumeGetSlice(volume, nullptr, origin, axisU, axisV, w, h, mode, slab, out, format);
}
int clippedVoxelBits(RenderScene *scene, int layer, uint32_t *bits) { return sceneGetClippedVoxels(scene, layer, bits); }

} // namespace

VolumeRenderView::VolumeRenderView(Scene *sceneModels, QWidget *parent, RenderScene *parentScene,
                                   int projectionType)
    : QWidget(parent), m_parentScene(parentScene), m_projectionType(projectionType), m_sceneModels(sceneModels)
{
    m_touchDispatcher = new ToolTouchDispatcher(this, this);
    setAttribute(Qt::WA_AcceptTouchEvents, true);
    // Every paint fills the whole view before the frame goes on top: neither the view's own
    // background nor the frame around it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    m_asyncThread = new AsyncRenderThread(this, this);
    connect(m_asyncThread, &QThread::finished, this, &VolumeRenderView::onAsyncRenderCompleted);
    // Runs before the scene exists, so perspectiveFactor answers with camera distance over near
    // distance. renderPixelCount divides the factor out again.
    if (m_projectionType == ProjectionPerspective)
        m_zoom *= perspectiveFactor();
    m_deviceText = tr("undefined");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    m_guiThread = thread();
    m_workerPool = workerPoolCreate(QThreadPool::globalInstance()->maxThreadCount());
    // A pool that does not start is dropped, and the scene is then given null instead.
    if (m_workerPool && workerPoolStart(m_workerPool) != EngineOk) {
        workerPoolFree(m_workerPool);
        m_workerPool = nullptr;
    }
    const int device = RenderDeviceManager::currentDevice();
    m_staticFps = RenderDeviceManager::staticFps(device);
    m_dynamicFps = RenderDeviceManager::dynamicFps(device);
    m_scene = sceneCreate(parentScene);
    if (m_scene)
        sceneSetWorkerPool(m_scene, m_workerPool);
    else
        qCritical("VolumeRenderView: the engine could not create a render scene");
    // The own buffer is current from the start and its matrix is saved at once, because
    // makeBufferCurrent loads savedModelView whenever it switches to a buffer.
    m_currentBuffer = &m_ownBuffer;
    if (m_scene)
        sceneGetModelViewMatrix(m_scene, &m_ownBuffer.savedModelView);
    // Blocking and queued: the emitting thread waits until the slot has run in the view's thread.
    // The two signals must therefore come from another thread; emitted from the view's own, they
    // would wait for themselves.
    connect(this, &VolumeRenderView::needReallocImageBuffer, this, &VolumeRenderView::asyncReallocImageBuffer,
            Qt::BlockingQueuedConnection);
    connect(this, &VolumeRenderView::needSwitchGLtoThread, this, &VolumeRenderView::switchGLtoThread,
            Qt::BlockingQueuedConnection);
    m_infoOverlay = true;
}

VolumeRenderView::~VolumeRenderView()
{
    if (m_asyncThread) {
        m_asyncThread->wait();
        m_asyncThread->setParent(nullptr);
        m_asyncThread->deleteLater();
        m_asyncThread = nullptr;
    }
    // GL names can be deleted only with their context current, and the engine has to let go of the
    // pixel buffers before that. Without a context just the engine's side is released.
    if (m_glContext && m_surface && m_glContext->makeCurrent(m_surface)) {
        releaseGlSources(&m_ownBuffer);
        deleteFramebuffer(&m_ownBuffer);
        m_glContext->doneCurrent();
    } else {
        releaseGlSources(&m_ownBuffer);
    }
    delete m_glContext;
    m_glContext = nullptr;
    delete m_surface;
    m_surface = nullptr;
    if (m_scene) {
        // The scene goes before the worker pool it was given.
        sceneFree(m_scene);
        m_scene = nullptr;
    }
    workerPoolFree(m_workerPool);
}

// ---- layers and presets ---------------------------------------------------------------------

void VolumeRenderView::setLayerCount(int count)
{
    if (count < 0)
        return;
    {
        QMutexLocker lock(&m_renderMutex);
        m_layers.resize(count);
        // Old slots are cleared as well as new ones: after a change of count each layer needs its
        // model set again.
        std::fill(m_layers.begin(), m_layers.end(), nullptr);
        if (m_scene && !m_parentScene)
            sceneSetLayerCount(m_scene, count);
    }
    emit layerCountChanged(count);
}

void VolumeRenderView::setVolumeModel(VolumeModel *model, const MaskRegion *mask, int layer)
{
    QMutexLocker lock(&m_renderMutex);
    if (layer < 0 || layer >= m_layers.size())
        return;
    emit aboutVolumeModelToBeChanged(layer);
    // The slot stays empty until the engine has accepted the volume, so a null model or a refusal
    // leaves the layer without a model rather than with the old one.
    m_layers[layer] = nullptr;
    if (!model || !m_scene || !model->volume())
        return;
    if (!m_parentScene && sceneSetLayerVolume(m_scene, layer, model->volume(), mask) != EngineOk)
        return;
    m_layers[layer] = model;
    const int device = volumeGetDevice(model->volume());
    const double speed = deviceGetSpeed(device);
    // Layer 0 sets the speed, and a further layer replaces it only when its device is slower. With
    // layer 0 at 100, a layer at 80 lowers it to 80, while one at 120 changes nothing.
    // applyQualityForFps works with the result.
    if (layer != 0 && speed >= m_deviceSpeed) {
        emit volumeModelChanged(layer);
        return;
    }
    m_deviceSpeed = speed;
    m_deviceText = RenderDeviceManager::deviceDisplayName(device, true);
    emit volumeModelChanged(layer);
}

VolumeModel *VolumeRenderView::volumeModel(int layer) const
{
    return layer >= 0 && layer < m_layers.size() ? m_layers[layer] : nullptr;
}

// 1 suspends and another value resumes. While suspended, paintEvent renders no frame and calls no
// tool but still paints the last image. A running asynchronous render keeps its state, as
// onAsyncRenderCompleted sets it back to normal.
void VolumeRenderView::setPaintToolsSuspended(int state)
{
    if (m_renderState == RenderAsync)
        return;
    m_renderState = state == 1 ? RenderSuspended : RenderNormal;
    if (m_renderState == RenderNormal)
        requestRender();
    update();
}

bool VolumeRenderView::modelMatrix(Matrix4x4d &matrix) const
{
    if (!m_scene)
        return false;
    sceneGetModelViewMatrix(m_scene, &matrix);
    return true;
}

bool VolumeRenderView::setModelMatrix(const Matrix4x4d &matrix)
{
    if (!m_scene)
        return false;
    sceneSetModelViewMatrix(m_scene, &matrix);
    emit modelMatrixChanged();
    return true;
}

void VolumeRenderView::setUserProjectionMode(int mode)
{
    if (mode == m_userProjectionMode)
        return;
    m_userProjectionMode = mode;
    applyRenderOptions();
}

void VolumeRenderView::setMipMode(int mode)
{
    if (mode == m_mipMode)
        return;
    m_mipMode = mode;
    applyRenderOptions();
}

void VolumeRenderView::updateMipMode(const RenderConfig &config)
{
    // Preset mode 4 sets m_mipMode to 1 only in a view with fewer than two layers. The early
    // return below spares resetting the engine's options for each preset change.
    const int mode = (m_layers.size() < 2 && config.mode() == 4) ? 1 : 0;
    if (mode == m_mipMode)
        return;
    m_mipMode = mode;
    applyRenderOptions();
}

// Does nothing unless layer, model, scene, preset and window are all there. With a parent scene
// the tables are left alone, but this view's scene still gets its light and a frame.
void VolumeRenderView::applyRenderConfig(int layer, int mask, const RenderConfig *config,
                                         const WindowLevel *windowLevel, int opacity)
{
    if (layer < 0 || layer >= m_layers.size() || !m_scene || !m_layers[layer] || !config || !windowLevel)
        return;
    updateMipMode(*config);
    if (!m_parentScene)
        applyRenderConfigToLayer(m_scene, layer, mask, *config, *windowLevel, effectiveProjectionMode(),
                                 m_layers[layer]->rescale(), opacity);
    sceneSetLight(m_scene, LightPositional, 0.0f, 0.0f, 0.0f);
    requestRender();
}

// Fills the engine's opacity and material tables for one mask, value by value. Returns whether
// some value has a diffuse or specular part; false also stands for a missing volume or colour
// table.
bool VolumeRenderView::applyRenderConfigToLayer(RenderScene *scene, int layer, int mask,
                                                const RenderConfig &config, const WindowLevel &windowLevel,
                                                int mode, const RescaleSlopeIntercept &rescale, int opacity)
{
    Volume *volume = sceneGetLayerVolume(scene, layer);
    if (!volume)
        return false;
    const int first = volumeGetMinValue(volume);
    const int last = volumeGetMaxValue(volume);
    float *colours = config.createColorLut(first, last, rescale, windowLevel);
    if (!colours)
        return false;
    sceneSetMaskGradientThreshold(scene, layer, mask, float(windowLevel.gradientThreshold()));
    float *materials = nullptr;
    // Modes 1 to 3, which applyRenderOptions turns into maximum, minimum and average, get no
    // material table. The loop then keeps ambient 1 with diffuse and specular 0, so the colour
    // stays unlit.
    if (mode != 1 && mode != 2 && mode != 3)
        materials = config.createMaterialLut(first, last, rescale, windowLevel);
    bool shading = false;
    for (int v = first; v <= last; ++v) {
        // The tables start at the volume's minimum: with first = -1000, value -998 is entry 2,
        // which begins at float 8 of the colours and at float 6 of the materials.
        const float *c = colours + 4 * int64_t(v - first);
        float ambient = 1.0f, diffuse = 0.0f, specular = 0.0f;
        if (materials) {
            const float *m = materials + 3 * int64_t(v - first);
            ambient = m[0];
            diffuse = m[1];
            specular = m[2];
            if (diffuse > 0.0f || specular > 0.0f)
                shading = true;
        }
        // The opacity argument scales the preset's alpha as a share of 255: 128 with alpha 0.5
        // gives about 0.25. A refusal ends the loop, but the clean-up below still runs.
        if (sceneSetMaskOpacity(scene, layer, mask, v, float(opacity) / 255.0f * c[3]) != EngineOk)
            break;
        sceneSetMaskMaterial(scene, layer, mask, MaterialAmbient, v, c[0] * ambient, c[1] * ambient, c[2] * ambient);
        sceneSetMaskMaterial(scene, layer, mask, MaterialDiffuse, v, c[0] * diffuse, c[1] * diffuse, c[2] * diffuse);
        sceneSetMaskMaterial(scene, layer, mask, MaterialSpecular, v, specular, specular, specular);
    }
    const double shininess = config.shininess().toDouble();
    sceneSetMaskShininess(scene, layer, mask, shininess > 0.0 ? float(shininess) : 1.0f);
    std::free(colours);
    std::free(materials);
    return shading;
}

void VolumeRenderView::applyRenderOptions()
{
    if (!m_scene)
        return;
    const int mode = effectiveProjectionMode();
    // At most one of the three options is to be set, so they are cleared first. A mode outside 1
    // to 3 leaves them all off.
    sceneClearOption(m_scene, OptionMaximum);
    sceneClearOption(m_scene, OptionMinimum);
    sceneClearOption(m_scene, OptionAverage);
    if (mode == 1)
        sceneSetOption(m_scene, OptionMaximum);
    else if (mode == 2)
        sceneSetOption(m_scene, OptionMinimum);
    else if (mode == 3)
        sceneSetOption(m_scene, OptionAverage);
}

// ---- requests and quality -------------------------------------------------------------------

void VolumeRenderView::requestRender(const QRect &rect)
{
    // An invalid rectangle stands for the whole view. Requests add up until the next frame: two
    // rectangles are united, and once a request wants the whole view, a later rectangle does not
    // shrink it again.
    RenderParams &b = m_ownBuffer;
    if (!b.renderRequested)
        b.rect = rect;
    else if (!rect.isValid())
        b.rect = QRect();
    else if (b.rect.isValid())
        b.rect = b.rect.united(rect);
    b.renderRequested = true;
    update();
}

void VolumeRenderView::requestRedraw()
{
    // Meant for changed tool input: render answers with sceneRenderChanged when GL tools drew
    // something and no full render is requested as well.
    m_ownBuffer.redrawRequested = true;
    m_ownBuffer.rect = QRect();
    update();
}

void VolumeRenderView::onMarkersChanged() { requestRedraw(); }

double VolumeRenderView::perspectiveFactor() const
{
    if (!m_scene)
        return m_cameraDistance / m_nearDistance;
    Matrix4x4d mv;
    sceneGetModelViewMatrix(m_scene, &mv);
    // For a rotation with a uniform scale, the first row's length is that scale. The z
    // translation, less the 0.5 that defaultModelMatrix adds, is divided by it and by the near
    // distance. A zero row falls back to the plain distances.
    const double rowLength = std::sqrt(mv(0, 0) * mv(0, 0) + mv(0, 1) * mv(0, 1) + mv(0, 2) * mv(0, 2));
    if (rowLength <= 0.0)
        return m_cameraDistance / m_nearDistance;
    return (mv(2, 3) - 0.5) / rowLength / m_nearDistance;
}

int VolumeRenderView::renderPixelCount() const
{
    // An orthographic view has no eye distance to correct for.
    const double factor = m_projectionType == ProjectionPerspective ? perspectiveFactor() : 1.0;
    // Estimates the pixels covered, as a square cut to the view. In an orthographic view of 800 by
    // 600, zoom 1 gives 600 * 600 = 360000, and zoom 2 gives 1200, cut to 800 * 600 = 480000.
    const double x = m_zoom / factor * std::min(width(), height());
    return int(std::min(x, double(height())) * std::min(x, double(width())));
}

void VolumeRenderView::applyQualityForFps(float target)
{
    if (!m_scene)
        return;
    double layerCost = 0.0;
    // A layer costs 1 with one mask and 0.5 more for each further one: three masks make 2.0.
    for (int i = 0; i < m_layers.size(); ++i)
        layerCost += 0.5 * (sceneGetMaskCount(m_scene, i) - 1) + 1.0;
    const int pixels = renderPixelCount();
    const int work = int(pixels * layerCost);
    // The expected rate falls as the work grows. No work gives 0, which leaves level 0 and scale
    // 1.
    double fps = work > 0 ? m_deviceSpeed / (work * 2e-05) : 0.0;
    int level = 0;
    double scale = 1.0;
    if (fps > 0.0) {
        if (fps > target) {
            // Spare speed goes into the sampling level first, each level counted as a factor of
            // 1.5, then into the scale, up to 2. At 20 for a target of 5 the rate drops to 13.3,
            // 8.9 and 5.9: level 3, with a scale of sqrt(5.9 / 5) = 1.09.
            while (fps / 1.5 >= target && level < 3) {
                ++level;
                fps /= 1.5;
            }
            if (fps > target)
                scale = std::min(std::sqrt(fps / target), 2.0);
        } else if (fps < target) {
            // The scale counts along both sides of the picture, hence the root: a rate of 5 for a
            // target of 20 gives 0.5, a quarter of the pixels.
            scale = std::sqrt(fps / target);
        }
    }
    // Rounds to tenths, so 1.09 becomes 1.1 and small changes of the estimate keep the same scale.
    // A scale that would round to 0 is used as it is.
    const int k = qRound(scale / 0.1);
    if (std::fabs(scale - k * 0.1) < 0.05 && k > 0)
        scale = k * 0.1;
    // The members take a value only once the engine has accepted it, so they tell what is really
    // in force.
    if (sceneSetRenderScale(m_scene, scale) == EngineOk)
        m_renderScale = scale;
    if (sceneSetSamplingLevel(m_scene, level) == EngineOk)
        m_samplingLevel = level;
}

// Either the view's own input or a tool can make the view dynamic. The setters compare this before
// and after their change to notice the moment when both have ended.
bool VolumeRenderView::isDynamic() const { return m_interacting || m_toolDynamic; }

float VolumeRenderView::fpsTarget() const { return isDynamic() ? m_dynamicFps : m_staticFps; }

void VolumeRenderView::setInteracting(bool interacting)
{
    const bool wasDynamic = isDynamic();
    m_interacting = interacting;
    // The last frame of a movement was made for the dynamic rate, so its end asks for one more at
    // the static rate.
    if (wasDynamic && !isDynamic())
        requestRender();
}

void VolumeRenderView::onToolDynamicQuality(bool dynamic)
{
    const bool wasDynamic = isDynamic();
    m_toolDynamic = dynamic;
    if (wasDynamic != isDynamic() && !dynamic)
        requestRender();
    emit dynamicQualityChanged(dynamic);
}

void VolumeRenderView::setStaticFps(float fps)
{
    m_staticFps = fps;
    RenderDeviceManager::setStaticFps(RenderDeviceManager::currentDevice(), fps);
    requestRender();
}

void VolumeRenderView::setDynamicFps(float fps)
{
    // Takes effect with the next dynamic frame; unlike setStaticFps, this asks for no frame.
    m_dynamicFps = fps;
    RenderDeviceManager::setDynamicFps(RenderDeviceManager::currentDevice(), fps);
}

QSize VolumeRenderView::requestedBufferSize() const
{
    // The size asked for last, which can be ahead of the image until render has reallocated it.
    QMutexLocker lock(const_cast<QMutex *>(&m_ownBuffer.sizeMutex));
    return m_ownBuffer.size;
}

// ---- overlay --------------------------------------------------------------------------------

void VolumeRenderView::setOverlayHeaderLines(const QStringList &lines)
{
    m_cornerTexts[0] = lines;
    rebuildOverlayText();
    update();
}

void VolumeRenderView::setOverlayWindowLines(const QStringList &lines)
{
    m_cornerTexts[1] = lines;
    rebuildOverlayText();
    update();
}

void VolumeRenderView::setOverlayImageLines(const QStringList &lines)
{
    m_cornerTexts[2] = lines;
    rebuildOverlayText();
    update();
}

void VolumeRenderView::setOverlayExtraLines(const QStringList &lines)
{
    m_cornerTexts[3] = lines;
    rebuildOverlayText();
    update();
}

void VolumeRenderView::setInfoOverlayVisible(bool visible)
{
    m_infoOverlay = visible;
    rebuildOverlayText();
    update();
}

void VolumeRenderView::setMessageText(const QString &text)
{
    m_messageText = text;
    repaint();
}

void VolumeRenderView::setSurfaceVolume(double mm3)
{
    m_surfaceVolume = mm3;
    rebuildOverlayText();
    repaint();
}

void VolumeRenderView::rebuildOverlayText()
{
    // Lines of nothing but white space are dropped. The info and volume lines go into the shown
    // copy alone, so m_cornerTexts keeps what the setters gave and repeated rebuilding does not
    // pile lines up.
    static const QRegularExpression visible(QStringLiteral("\\S+"));
    for (int i = 0; i < 4; ++i) {
        m_shownCornerTexts[i].clear();
        for (const QString &line : m_cornerTexts[i])
            if (visible.match(line).hasMatch())
                m_shownCornerTexts[i] << line;
    }
    if (m_infoOverlay) {
        m_shownCornerTexts[1] << tr("Render device: %1").arg(m_deviceText)
                              << tr("Zoom: %1").arg(m_zoom, 0, 'f', 3)
                              << tr("FPS: %1").arg(double(m_frameRate.rate()), 0, 'f', 2);
    }
    // 1000 cubic millimetres make a cubic centimetre, so 12500 shows as 12.500. A volume of 0
    // hides the line.
    if (m_surfaceVolume != 0.0)
        m_shownCornerTexts[1] << tr("Surface internal volume: %1 cm%2")
                                     .arg(m_surfaceVolume / 1000.0, 0, 'f', 3)
                                     .arg(QChar(0x00B3));
}

void VolumeRenderView::paintCornerTexts(QPainter &painter)
{
    const QRect area = rect().adjusted(5, 5, -5, -5);
    // In the order of m_cornerTexts: header top left, window top right, image bottom left, extra
    // bottom right.
    static const int alignments[4] = {Qt::AlignTop | Qt::AlignLeft, Qt::AlignTop | Qt::AlignRight,
                                      Qt::AlignBottom | Qt::AlignLeft, Qt::AlignBottom | Qt::AlignRight};
    for (int i = 0; i < 4; ++i)
        if (!m_shownCornerTexts[i].isEmpty())
            drawOutlinedTextInRect(painter, area, alignments[i], m_shownCornerTexts[i].join(QStringLiteral("\n")),
                                   Qt::white, Qt::black);
}

// ---- frame ----------------------------------------------------------------------------------

void VolumeRenderView::drawImage(QPainter *painter, QImage *image) { painter->drawImage(QPoint(0, 0), *image); }

BaseControllerTool *VolumeRenderView::currentTool() const
{
    return m_toolContext ? m_toolContext->currentTool() : nullptr;
}

void VolumeRenderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool hasModel = !m_layers.isEmpty() && m_layers[0];
    // A frame that covers the view spares the black fill. If no image can be painted after all,
    // the fill is made up for further down.
    const bool opaqueFrame = hasModel && m_messageText.isEmpty() && drawsOpaqueFrame();
    if (!opaqueFrame)
        painter.fillRect(rect(), Qt::black);
    if (!m_messageText.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_messageText);
        return;
    }
    // Tries the lock instead of waiting for it: a render thread can hold it while a blocking
    // signal waits for a slot in this very thread, and both would then stand still. If the lock is
    // taken, this paint shows the last image.
    if (m_frameMutex.tryLock()) {
        // The input handlers only gather camera changes. They are applied here, under the frame
        // lock, so the matrix does not change in the middle of a frame.
        if (hasModel && applyPendingCameraChanges()) {
            requestRender();
            emit modelMatrixChanged();
        }
        if (m_renderState == RenderNormal && m_scene && hasModel) {
            paintToolsUnderlay(&painter);
            RenderParams &b = m_ownBuffer;
            if (b.renderRequested)
                applyQualityForFps(fpsTarget());
            if ((b.renderRequested || b.redrawRequested) && makeBufferCurrent(&b)) {
                render(&b, false);
                // The flags are cleared after render, which reads them to choose the kind of
                // frame. If the buffer could not be made current they stay set for the next paint.
                b.renderRequested = false;
                b.redrawRequested = false;
                b.rect = QRect();
            }
        }
        m_frameMutex.unlock();
    }
    // Without a volume the last frame is stale: the view stays black.
    bool frameDrawn = false;
    // render holds this mutex for the whole frame, so while another thread is drawing, the image
    // is left out rather than painted half done.
    if (hasModel && m_ownBuffer.bufferMutex.tryLock()) {
        if (!m_ownBuffer.image.isNull()) {
            drawImage(&painter, &m_ownBuffer.image);
            frameDrawn = true;
        }
        m_ownBuffer.bufferMutex.unlock();
    }
    if (opaqueFrame && !frameDrawn)
        painter.fillRect(rect(), Qt::black);
    painter.setPen(Qt::white);
    painter.setBrush(Qt::white);
    if (m_infoOverlay)
        paintCornerTexts(painter);
    if (m_renderState == RenderNormal && m_scene && hasModel)
        paintToolsOverlay(&painter);
}

void VolumeRenderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (const QScreen *shownOn = screen())
        m_frameRate.setScreenRate(shownOn->refreshRate());
    // Only notes the size, since the image may be in use at this moment; render takes it up at the
    // start of the next frame.
    scheduleResize(size());
    requestRender();
}

void VolumeRenderView::scheduleResize(const QSize &size)
{
    QMutexLocker lock(&m_ownBuffer.sizeMutex);
    m_ownBuffer.resizePending = true;
    m_ownBuffer.size = size;
}

void VolumeRenderView::setRenderingEnabled(bool enabled)
{
    QSize size;
    {
        // Disabling frees the image and its GL buffers, because reallocImageBuffer makes new ones
        // only for an enabled buffer. Enabling makes them at the size asked for last.
        QMutexLocker lock(&m_ownBuffer.bufferMutex);
        m_ownBuffer.enabled = enabled;
        size = requestedBufferSize();
        reallocImageBuffer(size.width(), size.height(), &m_ownBuffer);
    }
}

void VolumeRenderView::renderNow()
{
    // Gives up when another frame is being made. The request flags are not touched here, so a
    // pending paint still renders.
    if (!m_frameMutex.tryLock())
        return;
    if (makeBufferCurrent(&m_ownBuffer))
        render(&m_ownBuffer, false);
    m_frameMutex.unlock();
}

bool VolumeRenderView::makeGlCurrent()
{
    if (!m_glContext || !m_surface)
        return false;
    return m_glContext->makeCurrent(m_surface);
}

void VolumeRenderView::doneGlCurrent()
{
    if (m_glContext)
        m_glContext->doneCurrent();
}

// ---- camera ---------------------------------------------------------------------------------

void VolumeRenderView::rotationAbout(Matrix4x4d &out, const Vector3d &centre, int axis, double angle)
{
    Matrix4x4d rotation;
    matrixRotation(&rotation, axis, angle);
    // Read from the right: the centre moves to the origin, the turn happens there, and the centre
    // moves back, so it stays where it was.
    out = translationMatrix(centre) * rotation * translationMatrix(-centre.x, -centre.y, -centre.z);
}

void VolumeRenderView::defaultModelMatrix(Matrix4x4d &matrix) const
{
    Matrix4x4d orientation;
    VolumeModel *model = volumeModel(0);
    if (model && m_scene)
        orientation = model->orientationMatrix();
    // Puts the origin of the orientation matrix this far in front of the eye and turns it a
    // quarter round the x axis. The turn is about that same point, so the distance does not
    // change.
    const double depth = m_cameraDistance + 0.5;
    Matrix4x4d r;
    rotationAbout(r, Vector3d(0.0, 0.0, depth), AxisX, -M_PI / 2.0);
    matrix = r * translationMatrix(0.0, 0.0, depth) * orientation;
}

bool VolumeRenderView::resetModelMatrix()
{
    if (!volumeModel(0) || !m_scene)
        return false;
    scheduleResize(size());
    Matrix4x4d m;
    defaultModelMatrix(m);
    sceneSetModelViewMatrix(m_scene, &m);
    emit modelMatrixChanged();
    return true;
}

bool VolumeRenderView::applyPendingCameraChanges()
{
    if (!m_scene)
        return false;
    bool applied = false;
    // One centre serves the first two turns, as a turn about a point leaves that point in place.
    // The other three turn about the eye at the origin, and the translation comes last; another
    // order would give another camera.
    const Vector3d c = volumeCentreInEye();
    auto &r = m_pendingRotation;
    if (r[0] != 0.0) {
        sceneRotateModelViewAbout(m_scene, c.x, c.y, c.z, AxisY, r[0]);
        applied = true;
    }
    if (r[1] != 0.0) {
        sceneRotateModelViewAbout(m_scene, c.x, c.y, c.z, AxisX, -r[1]);
        applied = true;
    }
    if (r[2] != 0.0) {
        sceneRotateModelViewAbout(m_scene, 0.0, 0.0, 0.0, AxisY, r[2]);
        applied = true;
    }
    if (r[3] != 0.0) {
        sceneRotateModelViewAbout(m_scene, 0.0, 0.0, 0.0, AxisX, -r[3]);
        applied = true;
    }
    if (r[4] != 0.0) {
        sceneRotateModelViewAbout(m_scene, 0.0, 0.0, 0.0, AxisZ, r[4]);
        applied = true;
    }
    const auto &t = m_pendingTranslation;
    if (t[0] != 0.0 || t[1] != 0.0 || t[2] != 0.0) {
        sceneTranslateModelView(m_scene, t[0], t[1], t[2]);
        applied = true;
    }
    // Cleared so that the next paint does not apply the same changes again. The result tells
    // paintEvent whether a new frame is needed.
    m_pendingRotation = {{0, 0, 0, 0, 0}};
    m_pendingTranslation = {{0, 0, 0}};
    return applied;
}

// Half the voxel counts give the centre in voxels, which the layer's view matrix takes to eye
// space. Without a scene, volume or matrix the answer is the origin; panBy then sees depth 0 and
// leaves out its correction.
Vector3d VolumeRenderView::volumeCentreInEye() const
{
    Vector3d c(0.0, 0.0, 0.0);
    Matrix4x4d view;
    if (Volume *v = m_scene ? sceneGetLayerVolume(m_scene, 0) : nullptr) {
        if (sceneGetLayerViewMatrix(m_scene, 0, &view) == EngineOk)
            c = view.mapPoint(Vector3d(v->countX / 2.0, v->countY / 2.0, v->countZ / 2.0));
    }
    return c;
}

// Only gathers the turn, 0.3 degrees a pixel, so 100 pixels make 30 degrees. The matrix changes in
// the next paint, which the caller has to bring about.
void VolumeRenderView::rotateBy(double dx, double dy)
{
    m_interacting = true;
    m_pendingRotation[0] += dx * 0.3;
    m_pendingRotation[1] += dy * 0.3;
}

float VolumeRenderView::nearPlane() const { return float(m_nearDistance); }

float VolumeRenderView::farPlane() const { return float(m_farDistance); }

void VolumeRenderView::projectionDepthRange(double &nearDepth, double &farDepth) const
{
    nearDepth = nearPlane();
    farDepth = farPlane();
}

void VolumeRenderView::updateProjection(const QImage &image)
{
    if (!m_scene)
        return;
    const QSize s = image.isNull() ? size() : image.size();
    if (s.width() <= 0 || s.height() <= 0)
        return;
    // The shorter side spans 1 / zoom: at zoom 1 a view of 800 by 400 has half sizes of 1.0 and
    // 0.5. frustum repeats this calculation and setFrustum inverts it, so the three have to change
    // together.
    const double aspect = double(s.width()) / s.height();
    const double halfHeight = 0.5 / m_zoom * (aspect <= 1.0 ? 1.0 / aspect : 1.0);
    const double halfWidth = 0.5 / m_zoom * std::max(1.0, aspect);
    const double l = m_pan[0] - halfWidth, r = m_pan[0] + halfWidth;
    const double b = m_pan[1] - halfHeight, t = m_pan[1] + halfHeight;
    double n = 0.0, f = 0.0;
    projectionDepthRange(n, f);
    sceneSetProjection(m_scene, m_projectionType, l, r, b, t, n, f);
    // GL gets the same planes as the engine, but only when the image passed in is the current
    // buffer's own, compared by address, and that buffer has a frame buffer. The matrix mode goes
    // back to model-view for the drawing code.
    RenderParams *params = m_currentBuffer;
    if (params && params->framebuffer && &params->image == &image && makeGlCurrent()) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (m_projectionType == ProjectionOrthographic)
            glOrtho(l, r, b, t, n, f);
        else
            glFrustum(l, r, b, t, n, f);
        glMatrixMode(GL_MODELVIEW);
    }
}

void VolumeRenderView::frustum(double &left, double &right, double &bottom, double &top, double &nearDistance,
                               double &farDistance) const
{
    const QSize s = m_ownBuffer.image.isNull() ? size() : m_ownBuffer.image.size();
    const double aspect = s.height() > 0 ? double(s.width()) / s.height() : 1.0;
    const double halfHeight = 0.5 / m_zoom * (aspect <= 1.0 ? 1.0 / aspect : 1.0);
    const double halfWidth = 0.5 / m_zoom * std::max(1.0, aspect);
    left = m_pan[0] - halfWidth;
    right = m_pan[0] + halfWidth;
    bottom = m_pan[1] - halfHeight;
    top = m_pan[1] + halfHeight;
    // The plain distances, while updateProjection takes its two from projectionDepthRange.
    nearDistance = m_nearDistance;
    farDistance = m_farDistance;
}

void VolumeRenderView::setFrustum(const QSize &givenSize, double left, double right, double bottom, double top,
                                  double nearDistance, double farDistance)
{
    Q_UNUSED(bottom);
    Q_UNUSED(top);
    m_nearDistance = nearDistance;
    m_cameraDistance = nearDistance + 0.5;
    m_farDistance = farDistance;
    QSize s = givenSize.isValid() ? givenSize : size();
    // An existing image overrides the given size, so that the zoom is worked out with the same
    // aspect that updateProjection uses below.
    if (!m_ownBuffer.image.isNull())
        s = m_ownBuffer.image.size();
    const double aspect = s.height() > 0 ? double(s.width()) / s.height() : 1.0;
    m_pan[0] = (left + right) / 2.0;
    m_pan[1] = (bottom + top) / 2.0;
    // Inverts the half width: a view twice as wide as high, with left -1 and right 1, gives 0.5 *
    // 2 / 1 = 1. bottom and top count only through their centre, as the height follows from the
    // aspect. A width of 0 keeps the old zoom.
    if (right - m_pan[0] != 0.0)
        m_zoom = 0.5 * std::max(1.0, aspect) / (right - m_pan[0]);
    updateProjection(m_ownBuffer.image);
}

void VolumeRenderView::setZoom(double zoom)
{
    m_zoom = zoom;
    // If another buffer is current, the scene's projection is that buffer's; makeBufferCurrent
    // sets this one when the own buffer comes back.
    if (m_currentBuffer == &m_ownBuffer)
        updateProjection(m_ownBuffer.image);
    requestRender();
    emit zoomChanged(m_zoom);
}

void VolumeRenderView::setPan(double x, double y)
{
    m_pan[0] = x;
    m_pan[1] = y;
    emit imageProjectionChanged();
    updateProjection(m_ownBuffer.image);
    requestRender();
}

void VolumeRenderView::zoomBy(double steps, const QPointF &)
{
    // Positive steps make the view smaller: 10 steps take zoom 1 to 0.952, and -10 take it to
    // 1.05.
    m_zoom *= std::pow(1.05, -steps / 10.0);
    if (m_currentBuffer == &m_ownBuffer) {
        updateProjection(m_ownBuffer.image);
        requestRender();
    }
    m_interacting = true;
    emit zoomChanged(m_zoom);
}

void VolumeRenderView::panBy(double dx, double dy)
{
    m_interacting = true;
    // Pixels per eye unit at the near plane, where the shorter side spans 1 / zoom. With 500
    // pixels and zoom 1, a drag of 50 moves by 0.1; in perspective, with the volume at twice the
    // near distance, the correction makes it 0.2.
    double s = std::min(width(), height()) * m_zoom;
    if (s <= 0.0)
        return;
    // In perspective a pixel spans more of the eye space the farther the volume lies: scaled
    // at the volume's centre, the volume follows the pointer.
    const double depth = volumeCentreInEye().z;
    if (m_projectionType != ProjectionOrthographic && depth > 0.0 && m_nearDistance > 0.0)
        s *= m_nearDistance / depth;
    m_pendingTranslation[0] += dx / s;
    m_pendingTranslation[1] += dy / s;
}

void VolumeRenderView::resetZoom()
{
    m_zoom = 1.0;
    m_pan[0] = m_pan[1] = 0.0;
    if (m_currentBuffer == &m_ownBuffer) {
        updateProjection(m_ownBuffer.image);
        requestRender();
    }
    emit imageProjectionChanged();
    emit zoomChanged(1.0);
}

// Transposes first, so the row negated here is the z column of the given matrix. This flips the z
// that goes into the matrix, while engineToGlMatrixNegatedFirst flips the z that comes out of it.
Matrix4x4d VolumeRenderView::engineToGlMatrix(const Matrix4x4d &matrix)
{
    Matrix4x4d m = matrix.transposed();
    for (int c = 0; c < 4; ++c)
        m(2, c) = -m(2, c);
    return m;
}

Matrix4x4d VolumeRenderView::engineToGlMatrixNegatedFirst(const Matrix4x4d &matrix)
{
    Matrix4x4d m = matrix;
    for (int c = 0; c < 4; ++c)
        m(2, c) = -m(2, c);
    return m.transposed();
}

QPointF VolumeRenderView::project(const QVector3D &voxel) const
{
    Matrix4x4d c;
    if (!layerClipMatrix(c, 0))
        return invalidPointF();
    const double x = voxel.x(), y = voxel.y(), z = voxel.z();
    const double w = rowDot(c, 3, x, y, z, 1.0);
    // Written so that a w that is not a number fails too. At or behind the eye the division by w
    // would be impossible or mirror the point, so the invalid point is returned.
    if (!(w > 0.0))
        return invalidPointF();
    return normalizedToWidget(QPointF(rowDot(c, 0, x, y, z, 1.0) / w, rowDot(c, 1, x, y, z, 1.0) / w));
}

QRect VolumeRenderView::projectedBoxRect(const int *box) const
{
    double x0 = std::numeric_limits<double>::max(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    // The bits of k pick the corner: k = 5 takes the high x, the low y and the high z. The box
    // holds inclusive voxel indices and is grown by one voxel on each side.
    for (int k = 0; k < 8; ++k) {
        const QVector3D p(float((k & 1) ? box[3] + 1 : box[0] - 1), float((k & 2) ? box[4] + 1 : box[1] - 1),
                          float((k & 4) ? box[5] + 1 : box[2] - 1));
        const QPointF q = project(p);
        // With a corner that has no projection, for instance one behind the eye, the bounds are
        // unknown; the whole view is the answer that misses nothing.
        if (!isFinitePoint(q))
            return rect();
        x0 = std::min(x0, q.x());
        y0 = std::min(y0, q.y());
        x1 = std::max(x1, q.x());
        y1 = std::max(y1, q.y());
    }
    // Rounded outward, so pixels covered in part belong to the rectangle, and then cut to the
    // view.
    const QRect r(QPoint(int(std::floor(x0)), int(std::floor(y0))), QPoint(int(std::ceil(x1)), int(std::ceil(y1))));
    return r.intersected(rect());
}

double VolumeRenderView::pixelScaleAt(const QVector3D &point, int layer) const
{
    if (m_projectionType == ProjectionOrthographic)
        return 1.0;
    Matrix4x4d view, clip;
    if (!layerViewMatrix(view, layer) || !layerClipMatrix(clip, layer))
        return -1.0;
    const double depth = view.mapPoint(Vector3d(point.x(), point.y(), point.z())).z;
    if (!(depth > 0.0))
        return -1.0;
    // The first row's length tells how fast clip x changes per voxel, half the width turns that
    // into pixels, and dividing by the depth halves the scale for a point twice as far. -1 marks a
    // missing matrix or a point not in front of the eye.
    const double row = std::sqrt(clip(0, 0) * clip(0, 0) + clip(0, 1) * clip(0, 1) + clip(0, 2) * clip(0, 2));
    return 0.5 * width() * row * m_cameraDistance / depth;
}

// ---- the tools' view interface ---------------------------------------------------------------

bool VolumeRenderView::viewMatrix(Matrix4x4d &matrix) const
{
    Matrix4x4d mv;
    if (m_scene)
        sceneGetModelViewMatrix(m_scene, &mv);
    Matrix4x4d def;
    defaultModelMatrix(def);
    // The camera's change since the default placement: the identity when the scene still has the
    // default matrix.
    matrix = mv * def.inverted();
    return true;
}

bool VolumeRenderView::layerViewMatrix(Matrix4x4d &matrix, int layer) const
{
    return m_scene && sceneGetLayerViewMatrix(m_scene, layer, &matrix) == EngineOk;
}

bool VolumeRenderView::layerClipMatrix(Matrix4x4d &matrix, int layer) const
{
    return m_scene && sceneGetLayerClipMatrix(m_scene, layer, &matrix) == EngineOk;
}

QPointF VolumeRenderView::normalizedToWidget(const QPointF &point) const
{
    // Prefers the size of the picture the engine makes and falls back to the widget's. The point
    // (0, 0) in a picture of 800 by 600 becomes (400, 300); y is not flipped.
    int w = width(), h = height();
    int iw = 0, ih = 0;
    if (m_scene && sceneGetImageSize(m_scene, ImageWidth, &iw) == EngineOk &&
        sceneGetImageSize(m_scene, ImageHeight, &ih) == EngineOk) {
        w = iw;
        h = ih;
    }
    return QPointF((point.x() + 1.0) * 0.5 * w, (point.y() + 1.0) * 0.5 * h);
}

QPointF VolumeRenderView::widgetToNormalized(const QPointF &point) const
{
    return QPointF(2.0 * point.x() / width() - 1.0, 2.0 * point.y() / height() - 1.0);
}

QPointF VolumeRenderView::rotationFromDrag(const QPointF &delta) const
{
    // x takes the vertical movement and y the horizontal one: a drag of (10, 20) gives (-6, 3).
    return QPointF(-0.3 * delta.y(), 0.3 * delta.x());
}

QPointF VolumeRenderView::panFromDrag(const QPointF &delta) const
{
    return QPointF(delta.x() / (width() * m_zoom), delta.y() / (height() * m_zoom));
}

void VolumeRenderView::drawSegment(QPainter *painter, const QColor &color, const Vector4d &p1, const Vector4d &p2)
{
    Matrix4x4d c;
    if (!painter || !layerClipMatrix(c, 0))
        return;
    Vector4d a, b;
    matrixMapVector4(&a, &c, &p1);
    matrixMapVector4(&b, &c, &p2);
    // Nothing shows with both ends behind the eye. With one end behind, dividing by its w would
    // throw it to the wrong side, so the segment is cut first.
    if (a.w <= 0.0 && b.w <= 0.0)
        return;
    if (a.w <= 0.0 || b.w <= 0.0) {
        // Cut the segment where it leaves the frustum's side planes, from the inside end on.
        const Vector4d in = a.w > 0.0 ? a : b;
        const Vector4d out = a.w > 0.0 ? b : a;
        auto inside = [](const Vector4d &v) {
            return v.w > 0.0 && v.x >= -v.w && v.x <= v.w && v.y >= -v.w && v.y <= v.w;
        };
        // The cut runs outward from the end in front of the eye; if that end lies outside the side
        // planes, nothing is drawn.
        if (!inside(in))
            return;
        double tExit = std::numeric_limits<double>::max();
        // Planes w + x, w - x, w + y, w - y, each positive inside.
        const double di[4] = {in.w + in.x, in.w - in.x, in.w + in.y, in.w - in.y};
        const double dout[4] = {out.w + out.x, out.w - out.x, out.w + out.y, out.w - out.y};
        for (int i = 0; i < 4; ++i) {
            if (dout[i] < 0.0) {
                // The distance to a plane changes linearly along the segment, so 3 at the inner
                // end and -1 at the outer one meet the plane at 3 / 4 = 0.75. The smallest such
                // value is where the segment first leaves the view.
                const double t = di[i] / (di[i] - dout[i]);
                if (t >= 0.0 && t <= 1.0)
                    tExit = std::min(tExit, t);
            }
        }
        // Still at its starting maximum when no plane was crossed, so there is no end to draw to.
        if (tExit > 1.0)
            return;
        Vector4d cut;
        cut.x = in.x + tExit * (out.x - in.x);
        cut.y = in.y + tExit * (out.y - in.y);
        cut.z = in.z + tExit * (out.z - in.z);
        cut.w = in.w + tExit * (out.w - in.w);
        if (!(cut.w > 0.0))
            return;
        a = in;
        b = cut;
    }
    const QPointF pa = normalizedToWidget(QPointF(a.x / a.w, a.y / a.w));
    const QPointF pb = normalizedToWidget(QPointF(b.x / b.w, b.y / b.w));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    drawOutlinedLine(*painter, pa, pb, 2.0f, color, Qt::black);
    painter->restore();
}

void VolumeRenderView::setOrientation(const Matrix4x4d &rotation)
{
    Volume *volume = m_scene ? sceneGetLayerVolume(m_scene, 0) : nullptr;
    if (!volume)
        return;
    Matrix4x4d view, mv;
    if (sceneGetLayerViewMatrix(m_scene, 0, &view) != EngineOk)
        return;
    sceneGetModelViewMatrix(m_scene, &mv);
    const Vector3d c(volume->countX / 2.0, volume->countY / 2.0, volume->countZ / 2.0);
    // The volume's centre in eye space, which has to stay the same. The next line gives the same
    // centre in the space that the model-view matrix maps from.
    const Vector3d e = view.mapPoint(c);
    const Vector3d k = (mv.inverted() * view).mapPoint(c);
    Matrix4x4d def;
    defaultModelMatrix(def);
    const Matrix4x4d m = rotation * def;
    // With this shift the new matrix maps k to m * (k + shift) = m * (inverse of m * e) = e, so
    // the volume turns on the spot.
    const Vector3d shift = m.inverted().mapPoint(e) - k;
    const Matrix4x4d result = m * translationMatrix(shift);
    sceneSetModelViewMatrix(m_scene, &result);
}

void VolumeRenderView::setRotationAngles(double a, double b)
{
    // Replaces the pending turn instead of adding to it. The angles come in radians and the
    // pending turn holds degrees, so pi / 2 becomes -90; the next paint applies it.
    m_pendingRotation[0] = -b * 180.0 / M_PI;
    m_pendingRotation[1] = -a * 180.0 / M_PI;
    requestRender();
}

void VolumeRenderView::resetBoxToVolume()
{
    Volume *volume = volumeModel(0) ? volumeModel(0)->volume() : nullptr;
    if (!volume)
        return;
    Matrix4x4d box;
    // Stretches the unit cube to 1.5 voxels beyond the border voxels' indices: with countX = 100,
    // x runs from -1.5 to -1.5 + 102 = 100.5. modelBounds uses the same margin.
    box(0, 0) = volume->countX + 2.0;
    box(1, 1) = volume->countY + 2.0;
    box(2, 2) = volume->countZ + 2.0;
    box(0, 3) = box(1, 3) = box(2, 3) = -1.5;
    setBoxMatrix(box);
}

void VolumeRenderView::createClipPlanes()
{
    if (!m_scene)
        return;
    // Each face of the box gets an engine plane of its own, whose start values setClipPlane
    // replaces. It has to run before setClipPlane, which looks the handle up.
    for (int i = 0; i < 6; ++i)
        setClipPlaneHandle(i, sceneAddClipPlane(m_scene, 1.0f, 0.0f, 0.0f, 0.0f));
}

void VolumeRenderView::setClipPlane(int face, double a, double b, double c, double d)
{
    if (face < 0 || face >= 6 || !m_scene)
        return;
    sceneSetClipPlane(m_scene, clipPlaneHandle(face), float(a), float(b), float(c), float(d));
    m_glClipPlanes[face][0] = a;
    m_glClipPlanes[face][1] = b;
    m_glClipPlanes[face][2] = c;
    // GL keeps the points where a * x + b * y + c * z + d is not negative, and the engine's d has
    // the opposite sign: the plane x = 10 is (1, 0, 0, 10) there and (1, 0, 0, -10) here.
    m_glClipPlanes[face][3] = -d;
    // The GL planes are loaded with the voxel model-view in each GL pass, where the paint tools
    // draw in the same voxel coordinates as the engine's planes.
    setBoxEnabled(true);
}

void VolumeRenderView::boxChanging()
{
    // Frames are made for the dynamic rate from here until boxChangeFinished clears the flag.
    m_toolDynamic = true;
    emit dynamicQualityChanged(true);
    requestRender();
}

void VolumeRenderView::boxChangeFinished()
{
    const bool wasDynamic = isDynamic();
    m_toolDynamic = false;
    // If a drag in the view still keeps it dynamic, the frame at the static rate is left to
    // setInteracting.
    if (wasDynamic != isDynamic())
        requestRender();
    emit dynamicQualityChanged(false);
    emit boxChangingFinished();
}

bool VolumeRenderView::modelBounds(double *bounds)
{
    int box[6];
    if (!visibleVoxelBounds(box))
        return false;
    for (int i = 0; i < 3; ++i) {
        // The three low values come first, then the three high ones, each moved out by 1.5 voxels:
        // indices 10 to 20 give 8.5 to 21.5.
        bounds[i] = box[i] - 1.5;
        bounds[3 + i] = box[3 + i] + 1.5;
    }
    return true;
}

// ---- input ----------------------------------------------------------------------------------

void VolumeRenderView::mousePressEvent(QMouseEvent *event)
{
    emit viewSelected();
    // Slot 2 keeps where the button went down, and slot 0 the position the next move is measured
    // from. Slot 0 is left as it is when a tool takes the press.
    m_positions[2] = event->localPos();
    if (BaseControllerTool *tool = currentTool()) {
        if (tool->mousePressEvent(this, event)) {
            repaint();
            return;
        }
    }
    m_positions[0] = event->localPos();
    event->ignore();
}

void VolumeRenderView::mouseMoveEvent(QMouseEvent *event)
{
    // With the navigation button held the tool is not asked, so the view can be moved while a tool
    // is active.
    if (!isNavigationButtonHeld(event)) {
        if (BaseControllerTool *tool = currentTool()) {
            if (tool->mouseMoveEvent(this, event)) {
                repaint();
                return;
            }
        }
        if (!(event->buttons() & Qt::LeftButton)) {
            // No drag is going on: following the pointer here keeps the next drag from starting
            // with a jump.
            m_positions[0] = event->localPos();
            return;
        }
    }
    const QPointF d = event->localPos() - m_positions[0];
    if (event->modifiers() & Qt::ControlModifier) {
        zoomBy(d.y(), m_positions[2]);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        panBy(d.x(), d.y());
    } else {
        m_interacting = true;
        m_pendingRotation[0] += d.x() * 0.3;
        m_pendingRotation[1] += d.y() * 0.3;
    }
    // Paints at once, and that paint applies the pending turn or shift. The position moves on
    // afterwards, so the next move measures just its own step.
    repaint();
    m_positions[0] = event->localPos();
}

void VolumeRenderView::mouseReleaseEvent(QMouseEvent *event)
{
    if (BaseControllerTool *tool = currentTool()) {
        if (tool->mouseReleaseEvent(this, event)) {
            repaint();
            return;
        }
    }
    setInteracting(false);
    m_positions[0] = event->localPos();
}

void VolumeRenderView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // A wheel turn with a sideways part is dropped before a tool gets to see it.
    if (delta == 0 || event->angleDelta().x() != 0)
        return;
    BaseControllerTool *tool = currentTool();
    if (!tool || !tool->wheelEvent(this, event)) {
        // A delta of 120 zooms by 1.05 and one of 240 by 1.1025; turning back divides by the same
        // factor.
        m_zoom *= std::pow(1.05, delta / 120.0);
        if (m_currentBuffer == &m_ownBuffer) {
            updateProjection(m_ownBuffer.image);
            requestRender();
        }
        emit zoomChanged(m_zoom);
    }
    repaint();
}

void VolumeRenderView::keyPressEvent(QKeyEvent *event)
{
    if (BaseControllerTool *tool = currentTool()) {
        if (tool->keyPressEvent(this, event)) {
            repaint();
            return;
        }
    }
    // Divided by the zoom, so that a sideways press moves the picture by the same share of the
    // view at each zoom. The pending value is set, not added to, so presses before the next paint
    // do not pile up.
    const double step = 0.01 / m_zoom;
    switch (event->key()) {
    case Qt::Key_Left: m_pendingTranslation[0] = step; break;
    case Qt::Key_Right: m_pendingTranslation[0] = -step; break;
    case Qt::Key_Up: m_pendingTranslation[2] = depthAfterMove(0.0, -step); break;
    case Qt::Key_Down: m_pendingTranslation[2] = depthAfterMove(0.0, step); break;
    default: QWidget::keyPressEvent(event); return;
    }
    repaint();
}

bool VolumeRenderView::isNavigationButton(QMouseEvent *event) const { return event->button() == Qt::MiddleButton; }

bool VolumeRenderView::isNavigationButtonHeld(QMouseEvent *event) const
{
    return (event->buttons() & Qt::MiddleButton) != 0;
}

bool VolumeRenderView::event(QEvent *event)
{
    // The dispatcher's own arrival as a child comes before the pointer is set.
    if (m_touchDispatcher && m_touchDispatcher->handleEvent(event))
        return true;
    return QWidget::event(event);
}

void VolumeRenderView::twoTouchesMoved(const QTouchEvent::TouchPoint &moving, const QPointF &movedFrom,
                                       const QTouchEvent::TouchPoint &resting)
{
    // Zoom by the movement along the line between the fingers, pan by the movement across it.
    const QVector2D v(moving.pos() - movedFrom);
    const QVector2D a(resting.pos() - movedFrom);
    // With both points in one place there is no line between the fingers and so no direction to
    // split the movement by.
    if (a.lengthSquared() == 0.0f)
        return;
    const QVector2D an = a.normalized();
    // A movement toward the resting finger is positive, and zoomBy makes the view smaller for it:
    // pinching zooms out.
    zoomBy(double(QVector2D::dotProduct(v, an)), resting.pos());
    const QVector2D p = QVector2D(a.y(), -a.x()).normalized();
    // p occurs twice, so its sign cancels out. For fingers side by side and a movement of (3, 4),
    // the 3 goes to the zoom and (0, 4) to the pan.
    const QVector2D shift = QVector2D::dotProduct(v, p) * p;
    panBy(double(shift.x()), double(shift.y()));
    repaint();
}

void VolumeRenderView::touchPressed(const QTouchEvent::TouchPoint &point)
{
    emit viewSelected();
    if (BaseControllerTool *tool = currentTool())
        if (tool->touchPressEvent(this, point)) {
            repaint();
            return;
        }
    // Touch has a slot of its own, apart from the one mouse drags are measured from.
    m_positions[1] = point.pos();
}

void VolumeRenderView::touchMoved(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *tool = currentTool())
        if (tool->touchMoveEvent(this, point)) {
            repaint();
            return;
        }
    const QPointF d = point.pos() - m_positions[1];
    m_interacting = true;
    m_pendingRotation[0] += d.x() * 0.3;
    m_pendingRotation[1] += d.y() * 0.3;
    m_positions[1] = point.pos();
    repaint();
}

void VolumeRenderView::touchReleased(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *tool = currentTool())
        if (tool->touchReleaseEvent(this, point)) {
            repaint();
            return;
        }
    setInteracting(false);
}

void VolumeRenderView::touchHeld(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *tool = currentTool())
        if (tool->touchHeldEvent(this, point))
            repaint();
}

void VolumeRenderView::secondTouchPressed(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *tool = currentTool())
        if (tool->secondTouchPressEvent(this, point))
            repaint();
}

void VolumeRenderView::secondTouchReleased(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *tool = currentTool())
        if (tool->secondTouchReleaseEvent(this, point))
            repaint();
    // The next one-finger move is measured from here, not from a position before the two-finger
    // gesture, which would make the volume jump.
    m_positions[1] = point.pos();
}

// ---- engine forwards ------------------------------------------------------------------------

int VolumeRenderView::addMasks(int layer, int count, const MaskRegion *const *regions, int *idsOut)
{
    // The masks of a parent scene are not this view's to change: the call returns without touching
    // the engine or idsOut.
    if (!m_scene || m_parentScene)
        return EngineNothingToDo;
    return sceneAddMasks(m_scene, layer, count, regions, idsOut);
}

int VolumeRenderView::removeMasks(int layer, const QVector<int> &ids)
{
    if (!m_scene || m_parentScene)
        return EngineNothingToDo;
    return sceneRemoveMasks(m_scene, layer, ids.size(), ids.constData());
}

bool VolumeRenderView::setMaskRegion(int layer, int maskId, const MaskRegion *region)
{
    if (!m_scene || m_parentScene)
        return false;
    return sceneSetMaskRegion(m_scene, layer, maskId, region) == EngineOk;
}

void VolumeRenderView::setMasksVisible(bool visible)
{
    if (!m_scene || m_parentScene)
        return;
    // Switches mask 0 of each layer; masks with other ids keep their state.
    for (int i = 0; i < m_layers.size(); ++i)
        sceneSetMaskVisible(m_scene, i, 0, visible ? 1 : 0);
}

void VolumeRenderView::setLayerMatrix(int layer, const Matrix4x4d &matrix)
{
    // Unlike the mask calls, this one goes through with a parent scene too.
    if (m_scene)
        sceneSetLayerMatrix(m_scene, layer, &matrix);
}

// ---- render targets -------------------------------------------------------------------------

bool VolumeRenderView::makeBufferCurrent(RenderParams *params)
{
    if (!params || !m_scene)
        return false;
    // The saved matrix is not loaded again here, so changes made to the scene's matrix since the
    // last switch stay.
    if (params == m_currentBuffer)
        return true;
    RenderParams *previous = m_currentBuffer;
    // The buffers take turns with one scene, so the outgoing buffer's matrix is stored before the
    // incoming one's is loaded.
    if (previous)
        sceneGetModelViewMatrix(m_scene, &previous->savedModelView);
    sceneSetModelViewMatrix(m_scene, &params->savedModelView);
    bool ok = true;
    // A buffer without an image, or one waiting for a new size, gets its output later, when render
    // calls for reallocImageBuffer.
    if (!params->image.isNull() && !params->resizePending) {
        ok = sceneSetOutputImage(m_scene, params->image.bits(), params->image.width(), params->image.height(),
                                 params->image.width() * 4) == EngineOk;
        if (ok) {
            // Set before updateProjection, which loads GL's projection only for the current
            // buffer.
            m_currentBuffer = params;
            updateProjection(params->image);
        }
    }
    if (ok)
        ok = bindGlInput(params);
    if (ok) {
        m_currentBuffer = params;
        return true;
    }
    // A failure puts the previous buffer back with its matrix and output. The nested call finds no
    // current buffer to return to, so the recursion ends there.
    m_currentBuffer = nullptr;
    if (previous && previous != params)
        makeBufferCurrent(previous);
    return false;
}

void VolumeRenderView::asyncReallocImageBuffer(int imageWidth, int imageHeight, RenderParams *params)
{
    // Runs in the view's thread while render holds bufferMutex in the other one and waits: taking
    // that mutex here would block both.
    reallocImageBuffer(imageWidth, imageHeight, params);
}

void VolumeRenderView::reallocImageBuffer(int imageWidth, int imageHeight, RenderParams *params)
{
    if (!params || !m_scene)
        return;
    // An unchanged size keeps the image and GL buffers, where a new allocation would clear the
    // picture.
    if (params == m_currentBuffer && params->enabled && !params->image.isNull() &&
        params->image.size() == QSize(imageWidth, imageHeight))
        return;
    if (m_currentBuffer && m_currentBuffer != params)
        sceneGetModelViewMatrix(m_scene, &m_currentBuffer->savedModelView);
    params->glInputDrawn = false;
    // The engine may still hold the names of the pixel buffers, so it has to let go of them before
    // deleteFramebuffer deletes them.
    if (params == m_currentBuffer)
        releaseGlSources(params);
    if (m_glContext && makeGlCurrent())
        deleteFramebuffer(params);
    params->image = QImage();
    if (params->enabled && imageWidth > 0 && imageHeight > 0) {
        QImage image(imageWidth, imageHeight, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return;
        image.fill(Qt::transparent);
        if (sceneSetOutputImage(m_scene, image.bits(), imageWidth, imageHeight, imageWidth * 4) == EngineOk) {
            params->image = image;
            // The engine writes into these bits: keep the only reference detached now.
            params->image.bits();
            // The local image still shares the pixels, so bits() above has copied them to a new
            // address. Without this second call the engine would go on writing to the old ones,
            // which are freed with the local image on return.
            sceneSetOutputImage(m_scene, params->image.bits(), imageWidth, imageHeight, imageWidth * 4);
            if (m_currentBuffer && m_currentBuffer != params)
                sceneSetModelViewMatrix(m_scene, &params->savedModelView);
            if (createFramebuffer(imageWidth, imageHeight, params)) {
                glViewport(0, 0, imageWidth, imageHeight);
                // Memory for reading GL's picture back when the engine takes no pixel buffers.
                // Depth starts at 1.0, the far end, and the empty rectangle says that nothing has
                // been read into it.
                params->colourInput = QImage(imageWidth, imageHeight, QImage::Format_ARGB32_Premultiplied);
                params->depthInput = QVector<float>(imageWidth * imageHeight, 1.0f);
                params->depthReadRect = QRect();
            }
            m_currentBuffer = params;
            updateProjection(params->image);
            return;
        }
    }
    // A null image stands for a disabled or empty buffer or a refusal by the engine; render then
    // makes no frame.
    params->image = QImage();
}

bool VolumeRenderView::createFramebuffer(int width, int height, RenderParams *params)
{
    if (!params->useGlInput)
        return false;
    if (!m_glContext) {
        QOpenGLContext *share = QOpenGLContext::globalShareContext();
        m_glContext = new QOpenGLContext();
        QSurfaceFormat format = share ? share->format() : QSurfaceFormat::defaultFormat();
        // The drawing code uses the fixed pipeline, such as glMatrixMode and glLightfv, which a
        // core profile lacks. Format and share context count only if set before create().
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        format.setOptions(format.options() | QSurfaceFormat::DeprecatedFunctions);
        m_glContext->setFormat(format);
        m_glContext->setShareContext(share);
        if (!m_glContext->create()) {
            qWarning("VolumeRenderView: no GL context; the view works without GL input");
            delete m_glContext;
            m_glContext = nullptr;
            return false;
        }
    }
    // Lets the context be current without a window. Its format comes from the context, as the two
    // have to be compatible.
    if (!m_surface) {
        m_surface = new QOffscreenSurface();
        m_surface->setFormat(m_glContext->format());
        m_surface->create();
        if (!m_surface->isValid()) {
            delete m_surface;
            m_surface = nullptr;
            return false;
        }
    }
    if (!makeGlCurrent() || !QOpenGLFramebufferObject::hasOpenGLFramebufferObjects())
        return false;
    params->framebuffer = new QOpenGLFramebufferObject(width, height, QOpenGLFramebufferObject::CombinedDepthStencil);
    // The content of a new frame buffer is undefined, so the first pass has to clear it.
    params->glInputCleared = false;
    if (!params->framebuffer->isValid()) {
        delete params->framebuffer;
        params->framebuffer = nullptr;
        return false;
    }
    attachGlInput(width, height, params);
    return true;
}

void VolumeRenderView::attachGlInput(int width, int height, RenderParams *params)
{
    if (!params->framebuffer || !makeGlCurrent())
        return;
    params->framebuffer->bind();
    QOpenGLFunctions *f = m_glContext->functions();
    const bool buffers = m_glContext->hasExtension("GL_ARB_pixel_buffer_object") ||
                         m_glContext->format().majorVersion() >= 3;
    // Setting source 0 tests whether the engine takes GL buffers at all. If not, new buffers get
    // no pixel buffer names and drawGlInput reads into memory instead.
    if (!buffers || sceneSetGlColorSource(m_scene, 0, GlBuffer) != EngineOk)
        return;
    // Four bytes a pixel fit both buffers, BGRA bytes as well as one float of depth: 800 by 600
    // needs 1920000.
    const int bytes = width * height * 4;
    if (!params->glColourAttached && !params->colourPixelBuffer) {
        GLuint name = 0;
        f->glGenBuffers(1, &name);
        f->glBindBuffer(PixelPackBuffer, name);
        f->glBufferData(PixelPackBuffer, bytes, nullptr, StreamRead);
        f->glBindBuffer(PixelPackBuffer, 0);
        // The name is kept only after the engine has accepted it. Otherwise the buffer is deleted
        // at once and the name stays 0, which means reading colour into memory.
        if (sceneSetGlColorSource(m_scene, name, GlBuffer) == EngineOk)
            params->colourPixelBuffer = name;
        else
            f->glDeleteBuffers(1, &name);
    }
    if (!params->glDepthAttached && !params->depthPixelBuffer) {
        GLuint name = 0;
        f->glGenBuffers(1, &name);
        f->glBindBuffer(PixelPackBuffer, name);
        f->glBufferData(PixelPackBuffer, bytes, nullptr, StreamRead);
        f->glBindBuffer(PixelPackBuffer, 0);
        if (sceneSetGlDepthSource(m_scene, name, GlBuffer) == EngineOk)
            params->depthPixelBuffer = name;
        else
            f->glDeleteBuffers(1, &name);
    }
}

bool VolumeRenderView::bindGlInput(RenderParams *params)
{
    // Having no GL input to hand over counts as success, so such a buffer can still become
    // current.
    if (!params->framebuffer ||
        (!params->colourPixelBuffer && !params->depthPixelBuffer && !params->glColourAttached &&
         !params->glDepthAttached))
        return true;
    if (!makeGlCurrent())
        return false;
    if (params->glColourAttached) {
        // A Qt frame buffer object's colour attachment is a texture.
        if (sceneSetGlColorSource(m_scene, params->framebuffer->texture(), GlTexture2D) != EngineOk)
            return false;
    }
    if (params->glDepthAttached)
        return false; // the combined depth attachment is no renderbuffer the engine can take
    if (params->colourPixelBuffer && sceneSetGlColorSource(m_scene, params->colourPixelBuffer, GlBuffer) != EngineOk)
        return false;
    if (params->depthPixelBuffer && sceneSetGlDepthSource(m_scene, params->depthPixelBuffer, GlBuffer) != EngineOk)
        return false;
    return true;
}

void VolumeRenderView::releaseGlSources(RenderParams *)
{
    if (!m_scene)
        return;
    // The sources belong to the scene and not to one buffer, which is why the parameter goes
    // unread.
    sceneSetGlColorSource(m_scene, 0, GlBuffer);
    sceneSetGlDepthSource(m_scene, 0, GlBuffer);
}

void VolumeRenderView::deleteFramebuffer(RenderParams *params)
{
    // The names mean something only in their own context, so they are deleted only while it is
    // current. The fields are cleared in either case, and no later pass uses an old name.
    if (m_glContext && QOpenGLContext::currentContext() == m_glContext) {
        QOpenGLFunctions *f = m_glContext->functions();
        if (params->colourPixelBuffer) {
            GLuint name = params->colourPixelBuffer;
            f->glDeleteBuffers(1, &name);
        }
        if (params->depthPixelBuffer) {
            GLuint name = params->depthPixelBuffer;
            f->glDeleteBuffers(1, &name);
        }
    }
    params->colourPixelBuffer = params->depthPixelBuffer = 0;
    params->glColourAttached = params->glDepthAttached = false;
    params->glInputCleared = false;
    delete params->framebuffer;
    params->framebuffer = nullptr;
}

void VolumeRenderView::refreshGlInput()
{
    // attachGlInput keeps pixel buffers that already exist, so a repeated call only adds what is
    // missing.
    if (m_ownBuffer.framebuffer)
        attachGlInput(m_ownBuffer.image.width(), m_ownBuffer.image.height(), &m_ownBuffer);
}

bool VolumeRenderView::hasGlPaintTools() const
{
    for (int i = 0; i < paintToolCount(); ++i)
        if (dynamic_cast<BaseVolumeGLPaintTool *>(paintTool(i)))
            return true;
    return false;
}

bool VolumeRenderView::drawGlInput(RenderParams *params)
{
    // Without a tool that draws in GL the pass would only clear the frame buffer: the context
    // switch and the clear, which cost a software GL as much as a slice picture, are skipped.
    if (!params->framebuffer || !hasGlPaintTools() || !makeGlCurrent() || !params->framebuffer->bind()) {
        params->glInputDrawn = false;
        return false;
    }
    const int w = params->framebuffer->width(), h = params->framebuffer->height();
    glViewport(0, 0, w, h);
    Matrix4x4d view;
    if (!layerViewMatrix(view, 0)) {
        params->glInputDrawn = false;
        return false;
    }
    // The engine's eye looks along +z, GL's along -z.
    for (int c = 0; c < 4; ++c)
        view(2, c) = -view(2, c);
    glMatrixMode(GL_MODELVIEW);
    loadGlMatrix(view);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glDisable(GL_LINE_SMOOTH);
    // GL transforms a light's position by the matrix in force, so it is set under the identity:
    // (0, 0, 0, 1) is then the eye, and the light stays with the camera. The voxel matrix comes
    // back afterwards for the tools.
    glPushMatrix();
    glLoadIdentity();
    const GLfloat eye[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const GLfloat ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const GLfloat diffuse[4] = {0.7f, 0.7f, 0.7f, 1.0f};
    const GLfloat specular[4] = {0.3f, 0.3f, 0.3f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, eye);
    glPopMatrix();
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glEnable(GL_LIGHT0);
    // A pass that drew nothing left the buffer as its clear made it. A software GL clears every
    // pixel of both buffers, which costs more than drawing a few points: that clear is not
    // repeated.
    if (!params->glInputCleared) {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    for (int i = 0; i < 6; ++i) {
        if (ClippingBoxView::isEnabled()) {
            // GL takes the plane through the matrix in force, here from voxels to the eye, so the
            // coefficients hold in voxel coordinates. Under another matrix the planes would lie
            // elsewhere.
            glClipPlane(GL_CLIP_PLANE0 + i, m_glClipPlanes[i]);
            glEnable(GL_CLIP_PLANE0 + i);
        } else {
            glDisable(GL_CLIP_PLANE0 + i);
        }
    }
    bool drawn = false;
    // paintGL stands to the left of the || so that each GL tool draws; the other way round, the
    // first one that drew would keep the rest from being called.
    for (int i = 0; i < paintToolCount(); ++i)
        if (auto *gl = dynamic_cast<BaseVolumeGLPaintTool *>(paintTool(i)))
            drawn = gl->paintGL() || drawn;
    for (int i = 0; i < 6; ++i)
        glDisable(GL_CLIP_PLANE0 + i);
    params->glInputDrawn = drawn;
    // Only a pass that drew nothing leaves a buffer whose clear need not be repeated.
    params->glInputCleared = !drawn;
    if (drawn) {
        glFinish();
        QOpenGLFunctions *f = m_glContext->functions();
        bool colourRead = false;
        if (params->colourPixelBuffer) {
            f->glBindBuffer(PixelPackBuffer, params->colourPixelBuffer);
            // With a pack buffer bound, the null pointer is offset 0 in that buffer. The binding
            // is undone after the read, or the next read into memory would take its address for an
            // offset.
            glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            f->glBindBuffer(PixelPackBuffer, 0);
        } else if (!params->glColourAttached && params->colourInput.size() == QSize(w, h)) {
            readColourBgra(w, h, params->colourInput.bits());
            colourRead = true;
        }
        if (params->depthPixelBuffer) {
            f->glBindBuffer(PixelPackBuffer, params->depthPixelBuffer);
            glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
            f->glBindBuffer(PixelPackBuffer, 0);
        } else if (!params->glDepthAttached && params->depthInput.size() == w * h) {
            // The shorter read needs this frame's colour in memory. Otherwise the whole depth is
            // read, and the rectangle covers the whole picture so that a later partial read resets
            // all of it.
            if (colourRead) {
                readDepthUnderColour(params->colourInput, params->depthInput.data(), params->depthReadRect);
            } else {
                glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, params->depthInput.data());
                params->depthReadRect = QRect(0, 0, w, h);
            }
        }
    }
    params->framebuffer->release();
    return drawn;
}

void VolumeRenderView::render(RenderParams *params, bool asynchronous)
{
    if (!params || m_layers.isEmpty() || !m_layers[0] || !m_scene)
        return;
    // The size and its flag are taken under sizeMutex alone, so a resize in the view's thread does
    // not wait for a frame to end.
    bool resize;
    QSize size;
    {
        QMutexLocker lock(&params->sizeMutex);
        resize = params->resizePending;
        size = params->size;
        params->resizePending = false;
    }
    // Goes round again when a new size came in during the frame, so the last image has the size
    // asked for last.
    do {
        params->bufferMutex.lock();
        if (resize) {
            if (asynchronous)
                emit needReallocImageBuffer(size.width(), size.height(), params);
            else
                reallocImageBuffer(size.width(), size.height(), params);
        }
        // Comes after the resize, which runs in the view's thread and may create the context
        // there. One thread at a time can use the context, so it moves to this one for the frame.
        if (asynchronous)
            emit needSwitchGLtoThread(QThread::currentThread(), params);
        if (!params->image.isNull()) {
            QElapsedTimer frameClock;
            frameClock.start();
            const bool drawn = drawGlInput(params);
            // Memory pointers go to the engine only for input that was drawn and is not in a pixel
            // buffer. Otherwise it gets null, so input of an earlier frame is not used again.
            const bool colourInMemory = !params->colourPixelBuffer && !params->glColourAttached;
            const bool depthInMemory = !params->depthPixelBuffer && !params->glDepthAttached;
            sceneSetInputColorBuffer(m_scene, drawn && colourInMemory ? params->colourInput.constBits() : nullptr);
            sceneSetInputDepthBuffer(m_scene, drawn && depthInMemory ? params->depthInput.constData() : nullptr);
            if (drawn)
                sceneSetOption(m_scene, OptionInputImages);
            else
                sceneClearOption(m_scene, OptionInputImages);
            {
                QMutexLocker lock(&m_renderMutex);
                int status;
                // Three kinds of frame: only the tools' input changed, a rectangle, or the whole
                // picture. A redraw in which GL drew nothing falls through to the other two.
                if (params->redrawRequested && !params->renderRequested && drawn)
                    status = renderChanged(m_scene);
                else if (params->rect.isValid())
                    status = renderRect(m_scene, params->rect);
                else
                    status = renderWhole(m_scene);
                if (status != EngineOk && status != EngineNothingToDo)
                    qWarning("VolumeRenderView: the engine answered %d to a frame", status);
            }
            // A context must not be current when it changes threads, and the thread it lives in
            // has to give it away, so both happen here before the frame ends.
            if (m_glContext && QOpenGLContext::currentContext() == m_glContext)
                m_glContext->doneCurrent();
            // The context came to this thread for the GL pass even when the pass was skipped.
            if (asynchronous && m_glContext && m_glContext->thread() == QThread::currentThread())
                m_glContext->moveToThread(m_guiThread);
            m_frameRate.frameDrawn(frameClock.nsecsElapsed());
        }
        params->bufferMutex.unlock();
        QMutexLocker lock(&params->sizeMutex);
        resize = params->resizePending;
        size = params->size;
        params->resizePending = false;
    } while (resize);
    // The frame just made has changed the rate shown in the corner.
    rebuildOverlayText();
}

void VolumeRenderView::switchGLtoThread(QThread *dstThread, RenderParams *params)
{
    // Runs in the view's thread, where the context lives between frames, because a context is
    // handed over by the thread it lives in.
    if (params && params->framebuffer && dstThread && m_glContext) {
        m_glContext->doneCurrent();
        m_glContext->moveToThread(dstThread);
    }
}

RenderParams *VolumeRenderView::createRenderParams(const QSize &size)
{
    auto *params = new RenderParams();
    params->size = size;
    // The new object has no image; with a resize pending, the first render allocates it at this
    // size. The object is given back through deleteRenderParams.
    params->renderRequested = true;
    params->resizePending = true;
    if (m_scene)
        sceneGetModelViewMatrix(m_scene, &params->savedModelView);
    return params;
}

void VolumeRenderView::deleteRenderParams(RenderParams *params)
{
    if (!params || params == &m_ownBuffer)
        return;
    // Switches to the own buffer first, or m_currentBuffer and the engine's output would point
    // into freed memory.
    if (params == m_currentBuffer)
        makeBufferCurrent(&m_ownBuffer);
    if (makeGlCurrent())
        deleteFramebuffer(params);
    else
        delete params->framebuffer;
    delete params;
}

void VolumeRenderView::renderOffscreen(QImage &out, RenderParams *params, int axis, double angle, bool asynchronous)
{
    QMutexLocker frame(&m_frameMutex);
    if (!params || !makeBufferCurrent(params))
        return;
    out = QImage(params->size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    Volume *volume = m_scene ? sceneGetLayerVolume(m_scene, 0) : nullptr;
    Matrix4x4d view;
    if (volume && layerViewMatrix(view, 0)) {
        const Vector3d c = view.mapPoint(Vector3d(volume->countX / 2.0, volume->countY / 2.0, volume->countZ / 2.0));
        // The turn holds for this picture alone, as the saved matrix is put back at the end.
        // Angles do not add up over calls: 10 and then 20 give pictures at 10 and at 20.
        sceneRotateModelViewAbout(m_scene, c.x, c.y, c.z, axis, angle);
    }
    QPainter painter(&out);
    // Just the GL tools take part, with their underlay below the frame and their overlay above it.
    for (int i = 0; i < paintToolCount(); ++i)
        if (dynamic_cast<BaseVolumeGLPaintTool *>(paintTool(i)))
            paintTool(i)->paintUnderlay(&painter);
    render(params, asynchronous);
    if (!params->image.isNull())
        painter.drawImage(QPoint(0, 0), params->image);
    for (int i = 0; i < paintToolCount(); ++i)
        if (dynamic_cast<BaseVolumeGLPaintTool *>(paintTool(i)))
            paintTool(i)->paintOverlay(&painter);
    painter.end();
    sceneSetModelViewMatrix(m_scene, &params->savedModelView);
    emit modelMatrixChanged();
}

void VolumeRenderView::renderAsyncNow()
{
    QMutexLocker frame(&m_frameMutex);
    // Has to run outside the view's thread, since render then emits signals that block until that
    // thread has answered. It does nothing while another buffer is current.
    if (m_currentBuffer == &m_ownBuffer)
        render(&m_ownBuffer, true);
}

void VolumeRenderView::renderOwnBufferAsync()
{
    QMutexLocker frame(&m_frameMutex);
    if (m_currentBuffer == &m_ownBuffer)
        render(&m_ownBuffer, true);
}

void VolumeRenderView::startAsyncRender()
{
    if (m_renderState != RenderNormal)
        return;
    // The gate stays taken until onAsyncRenderCompleted gives it back, and RenderAsync keeps
    // paintEvent from rendering in the meantime.
    m_asyncGate.acquire();
    m_renderState = RenderAsync;
    m_asyncThread->start(QThread::InheritPriority);
}

void VolumeRenderView::waitAsyncRender()
{
    // Getting through the gate means that no asynchronous render is running. A slot in the view's
    // thread gives it back, so waiting in that thread during a render would not end.
    m_asyncGate.acquire();
    m_asyncGate.release();
}

void VolumeRenderView::onAsyncRenderCompleted()
{
    m_asyncGate.release();
    // Set before the request, so that the paint it brings about may render again.
    m_renderState = RenderNormal;
    requestRender();
}

// ---- queries --------------------------------------------------------------------------------

QVector3D VolumeRenderView::pickVoxel(const QPointF &pixel, int layer, int mask, int *layerHit, int *maskHit)
{
    if (!m_scene)
        return invalidVector3D();
    // The pixel's ray as a start and an extent, so start + extent is its far end. A hit comes as a
    // share of that way: start 10, extent 40 and fraction 0.25 give 20.
    double start[3], extent[3];
    if (pixelRayRange(m_scene, layer, pixel.x(), pixel.y(), start, extent) != EngineOk)
        return invalidVector3D();
    float segment[6];
    for (int i = 0; i < 3; ++i) {
        segment[i] = float(start[i]);
        segment[3 + i] = float(start[i] + extent[i]);
    }
    float fraction = -1.0f;
    int hitLayer = -1, hitMask = -1;
    // The fraction starts at -1, so a value below 0 means that nothing was hit.
    if (pickSegment(m_scene, layer, mask, segment, &fraction, &hitLayer, &hitMask) != EngineOk || fraction < 0.0f)
        return invalidVector3D();
    if (layerHit)
        *layerHit = hitLayer;
    if (maskHit)
        *maskHit = hitMask;
    Vector3d p(start[0] + fraction * extent[0], start[1] + fraction * extent[1], start[2] + fraction * extent[2]);
    // Positions are given in voxels of layer 0. A pick in another layer goes through that layer's
    // voxel matrix and back through the inverse of layer 0's.
    if (layer > 0) {
        Matrix4x4d m0, mi;
        if (sceneGetLayerVoxelMatrix(m_scene, 0, &m0) != EngineOk ||
            sceneGetLayerVoxelMatrix(m_scene, layer, &mi) != EngineOk)
            return invalidVector3D();
        bool invertible = false;
        const Matrix4x4d inverse0 = m0.inverted(&invertible);
        if (!invertible)
            return invalidVector3D();
        p = (inverse0 * mi).mapPoint(p);
    }
    return QVector3D(float(p.x), float(p.y), float(p.z));
}

bool VolumeRenderView::visibleVoxelBounds(int *bounds)
{
    VolumeModel *model = volumeModel(0);
    if (!model || !model->volume() || !m_scene)
        return false;
    MaskVolume *mask = model->fullMask(MaskNoAux1 | MaskNoAux2 | MaskNoAux3 | MaskNoAux4 | MaskNoInterior);
    if (!mask)
        return false;
    const Volume *v = model->volume();
    const VoxelBox box = {0, 0, 0, v->countX - 1, v->countY - 1, v->countZ - 1};
    bool found = false;
    // An engine refusal or a preset that shows nothing leaves no box: the caller keeps its own.
    if (readVisibleVoxels(m_scene, mask->bits, &box, mask->sizeX) == EngineOk) {
        // The result goes into a local first, so the caller's six numbers stay untouched when
        // nothing is visible.
        int32_t result[6];
        if (computeMaskBounds(mask, result) == 1) {
            std::copy(result, result + 6, bounds);
            found = true;
        }
    }
    freeMask(mask);
    return found;
}

bool VolumeRenderView::clippedVoxels(int layer, uint32_t *bits)
{
    return m_scene && clippedVoxelBits(m_scene, layer, bits) == EngineOk;
}

Image2D VolumeRenderView::sliceImage(int layer, const QSize &size, double scale, const QVector3D &origin,
                                     const QVector3D &axisU, const QVector3D &axisV, int projectionKind,
                                     double slabDepth, void *sliceContext, double filterSigma) const
{
    Q_UNUSED(sliceContext);
    VolumeModel *model = volumeModel(layer);
    if (!model || !model->volume() || size.isEmpty())
        return Image2D();
    const int format = model->pixelFormat();
    // The pixel type is the volume's format less 100, so formats outside the known range are
    // turned away before the cast.
    if (format < VolumeModel::FormatInt8 || format > VolumeModel::FormatUInt16)
        return Image2D();
    const RescaleSlopeIntercept rescale = model->rescale();
    Image2D image(size, ImagePixelType(format - 100), float(rescale.slope()), float(rescale.intercept()));
    if (image.width() != size.width())
        return Image2D();
    image.setRegion(QRectF(QPointF(0, 0), QSizeF(size)));
    const double o[3] = {origin.x(), origin.y(), origin.z()};
    // The axes are the steps from one pixel to the next: with an axis of length 1, a scale of 0.5
    // moves half a voxel a pixel and so magnifies twofold.
    const double u[3] = {axisU.x() * scale, axisU.y() * scale, axisU.z() * scale};
    const double v[3] = {axisV.x() * scale, axisV.y() * scale, axisV.z() * scale};
    // A kind outside 1 to 3 stays a plain plane. With a positive filterSigma the kind has no
    // effect, as sliceOf then filters a plane.
    int mode = RenderPlane;
    if (projectionKind == 1)
        mode = RenderMaximum;
    else if (projectionKind == 2)
        mode = RenderMinimum;
    else if (projectionKind == 3)
        mode = RenderAverage;
    if (sliceOf(model->volume(), o, u, v, size.width(), size.height(), mode, float(slabDepth), image.bits(), format,
                filterSigma) != EngineOk)
        return Image2D();
    return image;
}
