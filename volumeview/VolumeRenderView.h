#pragma once

#include "foundation/Matrix4x4d.h"
#include "image2d/Image2D.h"
#include "volumeview/FrameRateMeter.h"
#include "volumeview/RenderParams.h"
#include "volumeview/tools/ClippingBoxView.h"
#include "volumeview/tools/ToolTouchDispatcher.h"

#include <QImage>
#include <QMutex>
#include <QPointF>
#include <QSemaphore>
#include <QStringList>
#include <QTouchEvent>
#include <QVector2D>
#include <QVector3D>
#include <QVector>
#include <QWidget>

#include <array>

class AsyncRenderThread;
class BaseControllerTool;
class ControllerToolContext;
class QOffscreenSurface;
class QOpenGLContext;
class RenderConfig;
class RescaleSlopeIntercept;
class Scene;
class VolumeModel;
class WindowLevel;
struct MaskRegion;
struct RenderScene;
struct WorkerPool;

// The widget that shows volumes rendered by the engine. It owns a render scene whose layers hold
// the volumes of VolumeModels, pushes presets into the scene's mask layers, renders requested
// frames into its own target and paints them, with the current tool's paint tools below and
// above. GL paint tools draw first into an off-screen frame buffer, whose colour and depth the
// rays stop at and blend with. Navigation collects pending camera changes that the next frame
// applies; the render resolution and sampling follow a frame-rate target.
class VolumeRenderView : public QWidget, public ClippingBoxView, private ToolTouchDispatcher::Target {
    Q_OBJECT
    Q_INTERFACES(BaseToolView Base3DObjectView Base3DView ClippingBoxView)
public:
    enum RenderState { RenderNormal = 0, RenderSuspended = 1, RenderAsync = 2 };

    VolumeRenderView(Scene *sceneModels, QWidget *parent = nullptr, RenderScene *parentScene = nullptr,
                     int projectionType = 2);
    ~VolumeRenderView() override;

    // ---- camera ------------------------------------------------------------------------
    // Back to the default camera of the first layer's model; false without one.
    virtual bool resetModelMatrix();
    virtual void render(RenderParams *params, bool asynchronous);
    // Unites the rectangle into the pending one (an invalid one asks for the whole frame).
    virtual void requestRender(const QRect &rect = QRect());
    virtual void applyRenderConfig(int layer, int mask, const RenderConfig *config,
                                   const WindowLevel *windowLevel, int opacity);
    virtual void rebuildOverlayText();
    virtual float nearPlane() const;
    virtual float farPlane() const;
    // The eye depths that the projection maps to normalised depths -1 and 1.
    virtual void projectionDepthRange(double &nearDepth, double &farDepth) const;
    virtual void resetZoom();
    // The first visible voxel under the pixel, in voxel indices of layer 0; the invalid
    // vector through empty space.
    virtual QVector3D pickVoxel(const QPointF &pixel, int layer = -1, int mask = -1,
                                int *layerHit = nullptr, int *maskHit = nullptr);
    // A layer-0 voxel point in widget pixels; the invalid point behind the eye.
    virtual QPointF project(const QVector3D &voxel) const;
    virtual bool isNavigationButton(QMouseEvent *event) const;
    virtual bool isNavigationButtonHeld(QMouseEvent *event) const;
    virtual void zoomBy(double steps, const QPointF &centre);
    virtual void panBy(double dx, double dy);
    // The pending depth translation, in model units, after a move of the plane along the view
    // axis from the pending one; a view that keeps its plane in the volume limits it.
    virtual double depthAfterMove(double pending, double move) const { return pending + move; }
    // A plane through a layer: size in pixels, the axes in voxels per pixel before scale.
    virtual Image2D sliceImage(int layer, const QSize &size, double scale, const QVector3D &origin,
                               const QVector3D &axisU, const QVector3D &axisV, int projectionKind,
                               double slabDepth, void *sliceContext, double filterSigma) const;
    // The steps of the touch dispatch: the tool first, then the view's own rotation and pinch.
    void touchPressed(const QTouchEvent::TouchPoint &point) override;
    void touchMoved(const QTouchEvent::TouchPoint &point) override;
    void touchReleased(const QTouchEvent::TouchPoint &point) override;
    void touchHeld(const QTouchEvent::TouchPoint &point) override;
    void secondTouchPressed(const QTouchEvent::TouchPoint &point) override;
    void secondTouchReleased(const QTouchEvent::TouchPoint &point) override;
    void twoTouchesMoved(const QTouchEvent::TouchPoint &moving, const QPointF &movedFrom,
                         const QTouchEvent::TouchPoint &resting) override;
    virtual void drawImage(QPainter *painter, QImage *image);
    // Whether drawImage paints every pixel of the widget opaque, so that the paint event need not
    // clear the widget first; the paint event clears it itself when it draws no frame.
    virtual bool drawsOpaqueFrame() const { return false; }
    virtual void defaultModelMatrix(Matrix4x4d &matrix) const;
    virtual int renderPixelCount() const;
    virtual void applyQualityForFps(float target);
    virtual bool isDynamic() const;
    virtual void applyRenderOptions();
    virtual float fpsTarget() const;

    // ---- the clipping box and the tools' view interface ----------------------------------
    // The scene's model-view relative to the default camera.
    bool viewMatrix(Matrix4x4d &matrix) const override;
    bool isVolumeView() const override { return true; }
    bool layerViewMatrix(Matrix4x4d &matrix, int layer) const override;
    bool layerClipMatrix(Matrix4x4d &matrix, int layer) const override;
    // Normalised device coordinates to pixels of the output image (the widget without one).
    QPointF normalizedToWidget(const QPointF &point) const override;
    QPointF widgetToNormalized(const QPointF &point) const override;
    QPointF rotationFromDrag(const QPointF &delta) const override;
    QPointF panFromDrag(const QPointF &delta) const override;
    void drawSegment(QPainter *painter, const QColor &color, const Vector4d &p1, const Vector4d &p2) override;
    // Turns the view to the rotation relative to the default camera, keeping the volume centre
    // where it is on the screen.
    void setOrientation(const Matrix4x4d &rotation) override;
    void setRotationAngles(double a, double b) override;
    void updateView() override { update(); }
    void resetBoxToVolume() override;
    void createClipPlanes() override;
    void setClipPlane(int face, double a, double b, double c, double d) override;
    void boxChanging() override;
    void boxChangeFinished() override;
    void repaintView() override { repaint(); }
    bool modelBounds(double *bounds) override;
    bool visibleVoxelBounds(int *bounds) override;

    // ---- layers and presets ------------------------------------------------------------
    void setLayerCount(int count);
    int layerCount() const { return m_layers.size(); }
    void setVolumeModel(VolumeModel *model, const MaskRegion *mask, int layer);
    VolumeModel *volumeModel(int layer) const;
    RenderScene *engineScene() const { return m_scene; }
    RenderScene *parentScene() const { return m_parentScene; }
    Scene *sceneModels() const { return m_sceneModels; }
    void setSceneModels(Scene *scene) { m_sceneModels = scene; }
    void setToolContext(ControllerToolContext *context) { m_toolContext = context; }
    ControllerToolContext *toolContext() const { return m_toolContext; }
    // 1 suspends rendering and the tools' painting, 0 resumes.
    void setPaintToolsSuspended(int state);
    bool modelMatrix(Matrix4x4d &matrix) const;
    bool setModelMatrix(const Matrix4x4d &matrix);
    int mipMode() const { return m_mipMode; }
    int userProjectionMode() const { return m_userProjectionMode; }
    int effectiveProjectionMode() const { return m_mipMode != 0 ? m_mipMode : m_userProjectionMode; }
    void setUserProjectionMode(int mode);
    void setMipMode(int mode);
    void updateMipMode(const RenderConfig &config);
    // The per-value tables of a preset into a mask of a layer; true when the preset shades.
    static bool applyRenderConfigToLayer(RenderScene *scene, int layer, int mask, const RenderConfig &config,
                                         const WindowLevel &windowLevel, int mode,
                                         const RescaleSlopeIntercept &rescale, int opacity);

    // ---- projection and camera values --------------------------------------------------
    double cameraDistance() const { return m_cameraDistance; }
    void setCameraDistance(double distance) { m_cameraDistance = distance; }
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    QVector2D pan() const { return QVector2D(float(m_pan[0]), float(m_pan[1])); }
    void setPan(double x, double y);
    int projectionType() const { return m_projectionType; }
    double perspectiveFactor() const;
    void updateProjection(const QImage &image);
    // Takes over a projection window: the near distance, the far distance and the window.
    void setFrustum(const QSize &size, double left, double right, double bottom, double top,
                    double nearDistance, double farDistance);
    void frustum(double &left, double &right, double &bottom, double &top, double &nearDistance,
                 double &farDistance) const;
    bool applyPendingCameraChanges();
    void rotateBy(double dx, double dy);
    static void rotationAbout(Matrix4x4d &out, const Vector3d &centre, int axis, double angle);
    // The pending values, degrees and model units: rotations about y and x through the volume
    // centre, about y, x and z through the eye; the translation.
    std::array<double, 5> pendingRotations() const { return m_pendingRotation; }
    std::array<double, 3> pendingTranslation() const { return m_pendingTranslation; }
    // Widget rectangle covering a voxel box grown by a voxel on each side.
    QRect projectedBoxRect(const int *box) const;
    double pixelScaleAt(const QVector3D &point, int layer) const;
    static Matrix4x4d engineToGlMatrix(const Matrix4x4d &matrix);
    static Matrix4x4d engineToGlMatrixNegatedFirst(const Matrix4x4d &matrix);

    // ---- quality and state ------------------------------------------------------------
    float staticFps() const { return m_staticFps; }
    float dynamicFps() const { return m_dynamicFps; }
    float measuredFps() const { return m_frameRate.rate(); }
    double deviceSpeed() const { return m_deviceSpeed; }
    QString deviceText() const { return m_deviceText; }
    // The scale and sampling level last given to the engine.
    double renderScale() const { return m_renderScale; }
    int samplingLevel() const { return m_samplingLevel; }
    int renderState() const { return m_renderState; }
    bool isInteracting() const { return m_interacting; }
    QSize requestedBufferSize() const;

    // ---- overlay ------------------------------------------------------------------------
    void setOverlayHeaderLines(const QStringList &lines);
    void setOverlayWindowLines(const QStringList &lines);
    void setOverlayImageLines(const QStringList &lines);
    void setOverlayExtraLines(const QStringList &lines);
    QStringList shownCornerTexts(int corner) const { return m_shownCornerTexts[corner]; }
    void setInfoOverlayVisible(bool visible);
    bool isInfoOverlayVisible() const { return m_infoOverlay; }
    void setMessageText(const QString &text);
    QString messageText() const { return m_messageText; }
    void setSurfaceVolume(double mm3);

    // ---- rendering and targets ---------------------------------------------------------
    void setRenderingEnabled(bool enabled);
    void renderNow();
    // Only the input geometry changed: recast the pixels whose input changed.
    void requestRedraw();
    bool makeGlCurrent();
    void doneGlCurrent();
    RenderParams *ownBuffer() { return &m_ownBuffer; }
    RenderParams *currentBuffer() const { return m_currentBuffer; }
    bool makeBufferCurrent(RenderParams *params);
    bool createFramebuffer(int width, int height, RenderParams *params);
    void attachGlInput(int width, int height, RenderParams *params);
    bool bindGlInput(RenderParams *params);
    void releaseGlSources(RenderParams *params);
    void deleteFramebuffer(RenderParams *params);
    // The GL paint tools' pass into the target's frame buffer and its read-back; false when
    // nothing was drawn (no GL paint tool skips the pass altogether).
    bool drawGlInput(RenderParams *params);
    bool hasGlPaintTools() const;
    // After the volumes changed: their device may have changed.
    void refreshGlInput();
    RenderParams *createRenderParams(const QSize &size);
    void deleteRenderParams(RenderParams *params);
    // A frame rendered into the target with the model-view turned about an axis through the
    // volume centre, tools' GL geometry included; the target keeps its own camera.
    void renderOffscreen(QImage &out, RenderParams *params, int axis, double angle, bool asynchronous);
    void startAsyncRender();
    void waitAsyncRender();
    void renderAsyncNow();
    // The asynchronous thread's work.
    void renderOwnBufferAsync();
    AsyncRenderThread *asyncThread() const { return m_asyncThread; }

    // ---- engine forwards (status 2 on a view with a parent scene) ----------------------
    int addMasks(int layer, int count, const MaskRegion *const *regions, int *idsOut);
    int removeMasks(int layer, const QVector<int> &ids);
    bool setMaskRegion(int layer, int maskId, const MaskRegion *region);
    bool clippedVoxels(int layer, uint32_t *bits);
    void setMasksVisible(bool visible);
    void setLayerMatrix(int layer, const Matrix4x4d &matrix);

signals:
    void modelMatrixChanged();
    void volumeModelChanged(int layer);
    void aboutVolumeModelToBeChanged(int layer);
    void layerCountChanged(int count);
    void needReallocImageBuffer(int imageWidth, int imageHeight, RenderParams *params);
    void needSwitchGLtoThread(QThread *dstThread, RenderParams *params);
    void imageProjectionChanged();
    void zoomChanged(double zoom);
    void boxChangingFinished();
    void dynamicQualityChanged(bool dynamic);
    void viewSelected();

public slots:
    void onToolDynamicQuality(bool dynamic);
    void setStaticFps(float fps);
    void setDynamicFps(float fps);

protected slots:
    void asyncReallocImageBuffer(int imageWidth, int imageHeight, RenderParams *params);
    void reallocImageBuffer(int imageWidth, int imageHeight, RenderParams *params);
    void onMarkersChanged();
    void switchGLtoThread(QThread *dstThread, RenderParams *params);
    void onAsyncRenderCompleted();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    BaseControllerTool *currentTool() const;
    void setInteracting(bool interacting);
    void scheduleResize(const QSize &size);
    QImage &ownImage() { return m_ownBuffer.image; }
    QPointF lastMousePosition() const { return m_positions[0]; }
    void setLastMousePosition(const QPointF &position) { m_positions[0] = position; }
    QPointF pressPosition() const { return m_positions[2]; }
    void appendShownCornerText(int corner, const QString &line) { m_shownCornerTexts[corner] << line; }
    void setAppliedQuality(double scale, int level)
    {
        m_renderScale = scale;
        m_samplingLevel = level;
    }
    void addPendingTranslationZ(double dz) { m_pendingTranslation[2] += dz; }

    RenderScene *m_scene = nullptr;
    RenderScene *m_parentScene = nullptr;
    QVector<VolumeModel *> m_layers;
    int m_projectionType = 2;
    double m_cameraDistance = 1.0;
    double m_nearDistance = 0.5;
    double m_farDistance = 2.5;
    double m_zoom = 1.0;
    double m_pan[2] = {0.0, 0.0};
    QMutex m_renderMutex;
    QMutex m_frameMutex;
    RenderParams m_ownBuffer;
    RenderParams *m_currentBuffer = nullptr;

private:
    void paintCornerTexts(QPainter &painter);
    void drawGlPass(RenderParams *params);
    // The centre of layer 0's volume in eye space; the origin without a volume.
    Vector3d volumeCentreInEye() const;

    QOffscreenSurface *m_surface = nullptr;
    QOpenGLContext *m_glContext = nullptr;
    WorkerPool *m_workerPool = nullptr;
    int m_renderState = RenderNormal;
    AsyncRenderThread *m_asyncThread = nullptr;
    QSemaphore m_asyncGate{1};
    ControllerToolContext *m_toolContext = nullptr;
    std::array<double, 5> m_pendingRotation{{0, 0, 0, 0, 0}};
    std::array<double, 3> m_pendingTranslation{{0, 0, 0}};
    // Last mouse, last touch, last press.
    QPointF m_positions[3];
    FrameRateMeter m_frameRate;
    float m_staticFps = 1.0f;
    float m_dynamicFps = 20.0f;
    double m_deviceSpeed = 1.0;
    double m_surfaceVolume = 0.0;
    bool m_interacting = false;
    bool m_toolDynamic = false;
    QStringList m_cornerTexts[4];
    QStringList m_shownCornerTexts[4];
    bool m_infoOverlay = true;
    QString m_deviceText;
    QString m_messageText;
    QThread *m_guiThread = nullptr;
    int m_userProjectionMode = 0;
    int m_mipMode = 0;
    Scene *m_sceneModels = nullptr;
    ToolTouchDispatcher *m_touchDispatcher = nullptr;
    double m_renderScale = 1.0;
    int m_samplingLevel = 0;
    double m_glClipPlanes[6][4] = {};
};
