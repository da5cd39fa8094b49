#pragma once

#include "foundation/Matrix4x4d.h"
#include "volumeview/tools/ClippingBoxView.h"
#include "volumeview/tools/ControllerToolContext.h"
#include "volumeview/tools/ToolTouchDispatcher.h"

#include <QImage>
#include <QObject>
#include <QWidget>

#include <array>

// A panel holding the current tool, as the volume panel does.
class TestToolPanel : public QObject, public ControllerToolContext {
    Q_OBJECT
public:
    using QObject::QObject;
    void onCurrentToolCleared() override { ++clearedCount; }
    int clearedCount = 0;
};

// A real widget with a clipping box and a fixed camera: voxel-to-eye and eye-to-clip matrices
// set by the test, the widget's size as the image size. It paints its tools' underlay, an
// optional opaque image, then the overlay, and passes mouse and touch input to the panel's
// current tool first, counting what the tool left to the view.
class TestBoxView : public QWidget, public ClippingBoxView, private ToolTouchDispatcher::Target {
    Q_OBJECT
    Q_INTERFACES(BaseToolView Base3DObjectView Base3DView ClippingBoxView)
public:
    TestBoxView(ControllerToolContext *context, int nx, int ny, int nz);

    void setCamera(const Matrix4x4d &voxelToEye, const Matrix4x4d &eyeToClip);
    void setVisibleBounds(const std::array<int, 6> &bounds) { m_visible = bounds; }
    void setOpaqueImage(bool opaque) { m_opaqueImage = opaque; }

    bool viewMatrix(Matrix4x4d &matrix) const override;
    bool isVolumeView() const override { return true; }
    bool layerViewMatrix(Matrix4x4d &matrix, int layer) const override;
    bool layerClipMatrix(Matrix4x4d &matrix, int layer) const override;
    QPointF normalizedToWidget(const QPointF &point) const override;
    QPointF widgetToNormalized(const QPointF &point) const override;
    QPointF rotationFromDrag(const QPointF &delta) const override;
    QPointF panFromDrag(const QPointF &delta) const override;
    void drawSegment(QPainter *painter, const QColor &color, const Vector4d &p1, const Vector4d &p2) override;
    void setOrientation(const Matrix4x4d &) override {}
    void setRotationAngles(double, double) override {}
    void updateView() override { update(); }

    void resetBoxToVolume() override;
    void createClipPlanes() override;
    void setClipPlane(int face, double a, double b, double c, double d) override;
    void boxChanging() override { ++boxChangingCount; }
    void boxChangeFinished() override { ++boxFinishedCount; }
    void repaintView() override { ++repaintCount; repaint(); }
    bool modelBounds(double *bounds) override;
    bool visibleVoxelBounds(int *bounds) override;

    // Projects a voxel point to widget pixels through the fixed camera.
    QPointF project(const Vector3d &voxel) const;
    // One paint pass alone into an image filled with the background colour.
    QImage renderPass(bool overlay);

    static const QColor background;

    std::array<std::array<double, 4>, 6> planes{};
    int resetCount = 0;
    int createPlanesCount = 0;
    int boxChangingCount = 0;
    int boxFinishedCount = 0;
    int repaintCount = 0;
    int unconsumedMouseMoves = 0;
    int unconsumedPresses = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void touchPressed(const QTouchEvent::TouchPoint &point) override;
    void touchMoved(const QTouchEvent::TouchPoint &point) override;
    void touchReleased(const QTouchEvent::TouchPoint &point) override;
    void touchHeld(const QTouchEvent::TouchPoint &point) override;
    void secondTouchPressed(const QTouchEvent::TouchPoint &first) override;
    void secondTouchReleased(const QTouchEvent::TouchPoint &remaining) override;
    void twoTouchesMoved(const QTouchEvent::TouchPoint &, const QPointF &, const QTouchEvent::TouchPoint &) override {}
    BaseControllerTool *tool() const;

    ControllerToolContext *m_context;
    ToolTouchDispatcher *m_touch;
    int m_nx, m_ny, m_nz;
    Matrix4x4d m_view;
    Matrix4x4d m_projection;
    std::array<int, 6> m_visible{{0, 0, 0, 0, 0, 0}};
    bool m_opaqueImage = false;
};

// Camera helpers: a turn about the eye's y axis by the angle with exact sines, and two
// projections.
Matrix4x4d turnAboutY(double cosine, double sine);
// x and y divided by the half extent; depth from near to far; w = 1.
Matrix4x4d orthographic(double halfExtent, double nearPlane, double farPlane);
// A frustum of half extent 1 at the near plane, like glFrustum.
Matrix4x4d perspective(double nearPlane, double farPlane);
