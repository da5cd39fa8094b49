#pragma once

// Helpers of the volume view tests: models built from a voxel function, a tool context, tools
// that record what the views hand them, and pixel tests.

#include "volumeview/tools/BaseControllerTool.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/BaseVolumeGLPaintTool.h"
#include "volumeview/tools/ControllerToolContext.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPair>
#include <QPointF>
#include <QRect>
#include <QVector3D>
#include <QVector>

#include <functional>
#include <memory>

class QWidget;
class VolumeModel;

namespace zxtest {

// A volume model of nx x ny x nz unsigned 16-bit values from the function, values 0 to 4095, unit
// spacing, identity orientation, on the device of the given index (the CPU by default). Null when
// the engine refuses it.
std::unique_ptr<VolumeModel> makeVolumeModel(int nx, int ny, int nz, const std::function<int(int, int, int)> &value,
                                             int minimum = 0, int maximum = 4095, int device = 0);

// A model of a real series written through DCMTK with that geometry (values already in the model's
// stored form: slope 1, intercept 0), its voxels appended slice by slice as the loader does. The
// series stays alive with the model. Null when any step fails.
struct SeriesModel {
    std::unique_ptr<VolumeModel> model;
    std::shared_ptr<void> keep;
};
SeriesModel makeSeriesVolumeModel(int columns, int rows, int slices, double pixelSpacing, double sliceSpacing,
                                  const std::function<int(int, int, int)> &value, const QString &modality = "CT");

void sendMouse(QWidget *widget, int type, const QPoint &pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A left drag through the points (widget coordinates) as the window system delivers it: press
// at the first, one move per point, release at the last.
void dragInWindow(QWidget *widget, const QVector<QPointF> &points);

inline bool isBright(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 300; }
inline bool isRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }
inline bool isGreen(QRgb c) { return qGreen(c) > 180 && qRed(c) < 80 && qBlue(c) < 80; }
int countPixels(const QImage &image, const QRect &rect, bool (*test)(QRgb));
// The pixels of a grab of the view where the corner's lines, drawn as the view draws its outlined
// corner texts, would be opaque but the grab differs: 0 when the grab shows exactly those lines.
int cornerTextMismatches(const QImage &grab, const QWidget *view, int corner, const QStringList &lines);

class TestToolContext : public QObject, public ControllerToolContext {
    Q_OBJECT
};

// Records the touch steps the view hands it and consumes them.
class RecordingTool : public BaseControllerTool {
    Q_OBJECT
public:
    using BaseControllerTool::BaseControllerTool;
    QString toolId() const override { return QStringLiteral("{00000000-0000-0000-0000-0000000000B1}"); }
    bool touchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &) override;
    bool touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &) override;
    bool secondTouchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &point) override;
    bool secondTouchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point) override;
    bool mouseMoveEvent(BaseToolView *, QMouseEvent *) override { ++moves; return consumeMoves; }
    bool wheelEvent(BaseToolView *, QWheelEvent *) override { ++wheels; return consumeWheels; }

    int touchPresses = 0;
    int touchReleases = 0;
    int moves = 0;
    int wheels = 0;
    bool consumeMoves = false;
    bool consumeWheels = false;
    QVector<QPointF> secondPresses;
    QVector<QPointF> secondReleases;
};

// Counts its paint passes.
class CountingPaintTool : public BasePaintTool {
    Q_OBJECT
public:
    QString toolId() const override { return QStringLiteral("{00000000-0000-0000-0000-0000000000C1}"); }
    bool paintUnderlay(ToolViewContext &, QPainter *) override { ++underlays; return true; }
    bool paintOverlay(ToolViewContext &, QPainter *) override { ++overlays; return true; }
    int underlays = 0;
    int overlays = 0;
};

// Draws flat GL points of radius 2 at voxel positions in the view's GL pass.
class PointGLPaintTool : public BasePaintTool, public BaseVolumeGLPaintTool {
    Q_OBJECT
    Q_INTERFACES(BaseVolumeGLPaintTool)
public:
    explicit PointGLPaintTool(const QString &id) : m_id(id) {}
    QString toolId() const override { return m_id; }
    bool paintUnderlay(ToolViewContext &, QPainter *) override { return false; }
    bool paintOverlay(ToolViewContext &, QPainter *) override { return false; }
    bool paintGL() override;

    QVector<QPair<QVector3D, QColor>> points;
    float radius = 2.0f;
    int calls = 0;

private:
    QString m_id;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
    Q_OBJECT
public:
    explicit PaintCounter(QWidget *widget);
    bool eventFilter(QObject *watched, QEvent *event) override;
    int count = 0;
};

} // namespace zxtest
