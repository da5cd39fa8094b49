#pragma once

#include "presets/RenderConfig.h"
#include "presets/WindowLevel.h"
#include "volumeview/VolumeRenderView.h"

#include <QByteArray>
#include <QColor>
#include <QMap>
#include <QMutex>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QVector>

// The widget of one slice view (axial, coronal or sagittal). Its engine scene renders in plane
// mode with an orthographic projection; the picture can be zoomed, panned and mirrored in 2-D
// about the widget centre, and every layer keeps its own window, preset and opacity for the
// slice composition. The coronal and sagittal views are built on the axial view's scene and
// share its layers, each with its own model-view, projection and image. Coordinates: voxel
// indices of a layer, model units, eye space, normalised device coordinates (the slice plane at
// depth -1) and widget pixels.
class MPRRenderView : public VolumeRenderView {
    Q_OBJECT
public:
    MPRRenderView(QWidget *parent = nullptr, RenderScene *parentScene = nullptr);
    ~MPRRenderView() override;

    // ---- overrides of the volume view ----------------------------------------------------
    // Whether a frame can be rendered; schedules the image at the widget size. The model-view
    // stays as it is.
    bool resetModelMatrix() override;
    void requestRender(const QRect &rect = QRect()) override;
    void applyRenderConfig(int layer, int mask, const RenderConfig *config, const WindowLevel *windowLevel,
                           int opacity) override;
    void rebuildOverlayText() override;
    float nearPlane() const override;
    float farPlane() const override;
    // The engine cuts an orthographic scene at eye depth 0: that plane is normalised depth -1,
    // so that unprojected points and extracted slices lie on the slice shown.
    void projectionDepthRange(double &nearDepth, double &farDepth) const override;
    void resetZoom() override;
    // The point of the shown slice under a widget pixel, in layer-0 voxel indices.
    QVector3D pickVoxel(const QPointF &pixel, int layer = -1, int mask = -1, int *layerHit = nullptr,
                        int *maskHit = nullptr) override;
    QPointF project(const QVector3D &voxel) const override;
    void zoomBy(double steps, const QPointF &centre) override;
    void panBy(double dx, double dy) override;
    void touchPressed(const QTouchEvent::TouchPoint &point) override;
    void touchMoved(const QTouchEvent::TouchPoint &point) override;
    void touchReleased(const QTouchEvent::TouchPoint &point) override;
    void touchHeld(const QTouchEvent::TouchPoint &point) override;
    void drawImage(QPainter *painter, QImage *image) override;
    // True while no paint tool of the view paints below the picture.
    bool drawsOpaqueFrame() const override;
    void render(RenderParams *params, bool asynchronous) override;
    void applyQualityForFps(float target) override;
    void applyRenderOptions() override;
    float fpsTarget() const override;

    bool viewMatrix(Matrix4x4d &matrix) const override;
    QPointF normalizedToWidget(const QPointF &point) const override;
    QPointF widgetToNormalized(const QPointF &point) const override;
    double spacing() const override;
    ToolViewContext toolViewContext() const override;

    // ---- own virtual operations --------------------------------------------------------
    virtual Image2D layerSliceImage(int layer);
    virtual QString layerValueUnit(int layer) const;
    virtual int mprLayerCount() const { return layerCount(); }
    virtual QPointF mapToLayerSlice(int layer, const QPointF &point) const;
    virtual void refresh() { update(); }

    // ---- state -------------------------------------------------------------------------
    double slabThickness() const { return m_slabThickness; }
    void setSlabThickness(double thickness);
    QTransform viewTransform() const { return m_viewTransform; }
    void setViewTransform(const QTransform &transform);
    // Axis 1 mirrors horizontally, 0 vertically; the picture changes only when the flag does.
    void setFlipped(int axis, bool on);
    bool isFlipped(int axis) const;
    double curveRotationAngle() const { return m_curveRotationAngle; }
    void setCurveRotationAngle(double angle);
    QSizeF reslicingSize() const { return m_reslicingSize; }
    void setReslicingSize(const QSizeF &size);
    bool isVolumeRenderMode() const { return m_volumeRenderMode; }
    void setVolumeRenderMode(bool on);
    bool wheelScrollsSlices() const { return m_wheelScrollsSlices; }
    void setWheelScrollsSlices(bool on) { m_wheelScrollsSlices = on; }
    bool colourLayers() const { return m_colourLayers; }
    void setColourLayers(bool on) { m_colourLayers = on; }
    QImage cachedFrame() const { return m_cachedFrame; }
    QVector<float> layerOpacities() const { return m_layerOpacities; }
    QVector<int> layerColourTable(int layer) const { return m_layerColourTables.value(layer); }
    QVector<WindowLevel> layerWindows() const { return m_layerWindows; }
    QVector<RenderConfig> layerPresets() const { return m_layerPresets; }

    // The viewing axis in model coordinates.
    QVector3D planeNormal() const;
    void navigateToLayerPoint(const QVector3D &voxel, int layer);
    void navigateToModelPoint(const QVector3D &model);

    // ---- geometry ----------------------------------------------------------------------
    // Eye-space box of a layer: min x, y, z, max x, y, z; false without the layer's model.
    bool layerBox(int layer, bool grow, double *box) const;
    bool layerBoxInVoxelUnits(int layer, bool grow, double *box) const;
    QRectF layerScreenRect(int layer, bool grow) const;
    double layerPixelScale(int layer) const;
    QTransform centredViewTransform(const QSize &size) const;
    QTransform centredViewTransform() const { return centredViewTransform(size()); }
    QTransform layerToWidgetTransform(int layer) const;
    QTransform layerToViewTransform(int layer) const;
    QRectF viewBoundingRect(const QRectF &rect) const;
    QSize layerSliceSize(int layer, double scale, bool throughView) const;
    // p: widget x, y and normalised depth z; answers voxel coordinates of the layer.
    QVector3D unprojectToLayer(const QVector3D &p, int layer, bool throughView) const;
    // Widget x, y and normalised depth.
    QVector3D projectFromLayer(const QVector3D &voxel, int layer, bool throughView) const;
    QPointF projectFromLayer2D(const QVector3D &voxel, int layer, bool throughView) const;
    void slicePlaneAxes(int layer, bool throughView, QVector3D &xAxis, QVector3D &yAxis) const;
    QVector3D snapToVolumeBounds(int layer, const QVector3D &p) const;
    Matrix4x4d layerToFirstLayerVoxelMatrix(int layer) const;
    double layerDepthMillimetres(int layer) const;
    QVector<double> layerSlabPositions(int layer, double step) const;
    int placeDepthClipPlane(int handle, double depthMm);
    QSize reslicedSliceSize(int layer, double scale) const;
    QRectF grownLayerScreenRect(int layer, bool throughView) const;
    double scaledPixelScale(int layer, double scale) const;
    QPointF layerSliceToWidget(int layer, const QPointF &point) const;
    QPointF widgetToLayerSlice(int layer, const QPointF &point) const;
    void axesFromPoints(int layer, const QPointF &p0, const QPointF &p1, const QPointF &p2, bool throughView,
                        QVector3D &xAxis, QVector3D &yAxis) const;
    QVector3D voxelAtEyeDepth(int layer, double depth, bool throughView, const QPointF &point) const;
    QRectF allLayersViewRect() const;
    QTransform combinedLayerViewTransform() const;
    QTransform resliceTransform(int layer, double scale) const;
    Image2D resliceImage(const Image2D &image, int layer, double scale) const;
    void pinchZoom(int touchId, const QPointF &position);

    // ---- slice road --------------------------------------------------------------------
    void updateDepthRange();
    Image2D computeLayerSliceImage(int layer, double scale);
    QVector<int> layerColourLut(int layer, int first, int last, const WindowLevel &window) const;
    QImage renderToImage(const ToolViewContext &context, const QVector<WindowLevel> &windows,
                         const QVector<RenderConfig> &presets);
    void drawToImage(QImage &out, const ToolViewContext &context, const QVector<WindowLevel> &windows,
                     const QVector<RenderConfig> &presets, const QStringList &toolIds);
    // The composition of slices of one type through per-layer colour tables (three ints per
    // value, from offset on): a slice of another size or type, or an empty one, is left out,
    // and samples beyond a table take its nearest end.
    static void composeLayers(QImage &target, const QVector<Image2D> &slices, const QVector<const QVector<int> *> &tables,
                              const QVector<int> &offsets);
    // A premultiplied frame as it shows over black, written straight into the image the painter
    // paints on at the painter's origin, inside the region it may paint; false, with nothing
    // written, where the painter's device or state does not allow it (not a plain image of 32
    // bits a pixel, a transform beyond a whole-pixel shift, a clip, another composition).
    static bool overBlackInto(QPainter *painter, const QImage &frame);
    // The preset's colour table of the stored values first to last as createColorLut gives it,
    // with only the part between its points computed: below the first point and above the
    // highest one every entry is the same. The span (when asked for) is the part outside which
    // every entry equals the first or the last one. Allocated with malloc; null when it cannot
    // be built.
    static float *sliceColourTable(const RenderConfig &config, int first, int last,
                                   const RescaleSlopeIntercept &rescale, const WindowLevel &window,
                                   int *spanFirst = nullptr, int *spanLast = nullptr);

signals:
    void slabThicknessChanged(double thickness);
    void curvedMPRModeEnabled(bool enabled);
    void curveChanged();
    void curveRotationAngleChanged(double angle);
    void reslicingSizeChanged(const QSizeF &size);

public slots:
    void onModelMatrixChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    double depthAfterMove(double pending, double move) const override;

private:
    double modelUnitStep() const;
    // The thickness of what is drawn: the slab's in a slab mode, otherwise layer 0's slices'.
    double shownThickness() const;
    // Whether the picture is the slice road's (the view transform or colour layers), and whether
    // it is made from the engine's frame (several masks on a layer).
    bool paintsSlices() const;
    bool slicesFromFrame() const;
    // What a layer's placed slice depends on: its model and volume contents, the plane, the
    // slab, the widget and the placement; empty when the layer has no volume.
    QByteArray placedSliceKey(int layer, const QTransform &placement, const QSize &size) const;

    struct PlacedSlice {
        QByteArray key;
        bool sliceValid = false;
        Image2D placed;
    };

    // What this view last wrote into a mask's transfer function, per value from first to last:
    // opacity, red, green, blue (diffuse and specular were written black). A later window writes
    // only the entries that differ from it, the only ones the engine would change; a window drag
    // so leaves alone the values outside both windows' ramps. Dropped when the layers' masks may
    // have been made anew or written by another road.
    struct AppliedTable {
        int layer = -1;
        int mask = -1;
        const void *volume = nullptr;
        int first = 0;
        int last = -1;
        QVector<float> entries;
        // Outside these values the entries equal the first or the last one.
        int spanFirst = 0;
        int spanLast = -1;
    };
    void writeSliceTransferFunction(int layer, int mask, const float *colours, float opacity, int spanFirst,
                                    int spanLast);
    void forgetAppliedTables(int layer);

    // A window given to a mask while the slice road paints, written into the engine's tables
    // only before the engine draws a picture that shows.
    struct PendingTable {
        int layer;
        int mask;
        RenderConfig config;
        WindowLevel window;
        int opacity;
    };
    void writeEngineTable(const PendingTable &table);
    void writePendingTables();

    double m_slabThickness = 50.0;
    int m_depthClipPlanes[2] = {-1, -1};
    bool m_volumeRenderMode = false;
    bool m_wheelScrollsSlices = true;
    double m_curveRotationAngle = 0.0;
    QTransform m_viewTransform;
    QImage m_cachedFrame;
    QImage m_spareFrame; // the cached frame of before, to draw the next one into
    QVector<RenderConfig> m_layerPresets;
    QVector<WindowLevel> m_layerWindows;
    bool m_flipped[2] = {false, false};
    QSizeF m_reslicingSize{-1.0, -1.0};
    bool m_colourLayers = false;
    QVector<QColor> m_layerColours{QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)};
    QVector<float> m_layerOpacities{1.0f, 1.0f, 1.0f};
    QVector<QVector<int>> m_layerColourTables{QVector<int>(), QVector<int>(), QVector<int>()};
    QMap<int, QPointF> m_trackedTouches;
    // Layer 0's model just before it is replaced.
    const VolumeModel *m_modelBefore = nullptr;
    // How many other slice views draw from this view's layers.
    int m_sharingViews = 0;
    QVector<PlacedSlice> m_placedSlices;
    QVector<AppliedTable> m_appliedTables;
    // Frames may be drawn on the view's render thread.
    QMutex m_pendingMutex;
    QVector<PendingTable> m_pendingTables;
};
