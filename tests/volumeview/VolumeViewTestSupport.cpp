/*
 * Builds volume models from a voxel function, feeds mouse input to widgets and compares rendered
 * images pixel by pixel. Both model builders attach the device first and then append slices in
 * rising z from one reused buffer, giving up at the first step the engine refuses. The recording
 * tools and the paint counter keep their results in public members, which a test reads after
 * driving the view. The image helpers work on a finished grab, so the widget has to be painted
 * before they are called.
 */
#include "tests/volumeview/VolumeViewTestSupport.h"

#include "engine/VolumeEngine.h"
#include "foundation/OverlayPainting.h"
#include "tests/support/VolumeTestSeries.h"
#include "volumeview/SliceStack.h"
#include "volumeview/VolumeModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace zxtest {

std::unique_ptr<VolumeModel> makeVolumeModel(int nx, int ny, int nz, const std::function<int(int, int, int)> &value,
                                             int minimum, int maximum, int device)
{
    auto model = std::make_unique<VolumeModel>();
    Volume *v = model->volume();
    // The chain stops at the first refusal and keeps the order: geometry, value range, device, and
    // only then slices.
    if (!v || volumeSetGeometry(v, nx, ny, nz, 1.0, 1.0, 1.0) != EngineOk ||
        volumeSetValueRange(v, minimum, maximum) != EngineOk || volumeAttachDevice(v, device, device) != EngineOk)
        return nullptr;
    std::vector<uint16_t> slice(size_t(nx) * ny);
    for (int z = 0; z < nz; ++z) {
        // Rows are stored one after another with x running fastest: with nx = 4, voxel (1, 2)
        // lands at index 2 * 4 + 1 = 9. The cast wraps, so a function value of -1 would be stored
        // as 65535.
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                slice[size_t(y) * nx + x] = uint16_t(value(x, y, z));
        if (volumeAppendSlice(v, slice.data(), PixelUInt16) != EngineOk)
            return nullptr;
    }
    return model;
}

SeriesModel makeSeriesVolumeModel(int columns, int rows, int slices, double pixelSpacing, double sliceSpacing,
                                  const std::function<int(int, int, int)> &value, const QString &modality)
{
    SeriesModel result;
    if (!ensureFrameCache())
        return result;
    // Ties the directory and the series read from it into one lifetime. Members are destroyed in
    // reverse order, so the series goes before its directory.
    struct Kept {
        TempDir dir;
        TestSeries series;
    };
    auto kept = std::make_shared<Kept>();
    VolumeSeriesPlan plan;
    plan.modality = modality;
    plan.columns = columns;
    plan.rows = rows;
    plan.pixelSpacing = pixelSpacing;
    for (int i = 0; i < slices; ++i)
        plan.positions << i * sliceSpacing;
    plan.rescale = [](int) { return qMakePair(1.0, 0.0); };
    plan.value = value;
    if (!readVolumeSeries(kept->dir, kept->series, plan))
        return result;
    // The model is built on the series inside kept. It is declared after kept, so an early return
    // destroys the model first.
    auto model = std::make_unique<VolumeModel>(kept->series.series.data(), 0, SliceStack::WholeStack);
    Volume *v = model->volume();
    if (!v || volumeAttachDevice(v, 0, 0) != EngineOk)
        return result;
    std::vector<uint16_t> slice(size_t(columns) * rows);
    for (int z = 0; z < slices; ++z) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                slice[size_t(y) * columns + x] = uint16_t(value(x, y, z));
        // The format comes from the model rather than being fixed, and the buffer's 16-bit
        // elements have to match it.
        if (volumeAppendSlice(v, slice.data(), model->pixelFormat()) != EngineOk)
            return result;
    }
    result.model = std::move(model);
    result.keep = kept;
    return result;
}

void sendMouse(QWidget *widget, int type, const QPoint &pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    // sendEvent delivers before it returns, so the event can live on the stack. For a move, pass
    // NoButton as the button and the held ones in buttons.
    QMouseEvent event(QEvent::Type(type), pos, widget->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

void dragInWindow(QWidget *widget, const QVector<QPointF> &points)
{
    if (points.isEmpty())
        return;
    QWidget *top = widget->window();
    // The events go to the native window, and Qt picks the receiving widget. windowHandle() is
    // null until that window exists, so show the widget first.
    QWindow *window = top->windowHandle();
    const auto at = [&](int i) { return widget->mapTo(top, points[i].toPoint()); };
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at(0));
    // Starts at 1 because the press already used point 0: three points give one press, two moves
    // and a release at the third.
    for (int i = 1; i < points.size(); ++i)
        QTest::mouseMove(window, at(i));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at(points.size() - 1));
}

int countPixels(const QImage &image, const QRect &rect, bool (*test)(QRgb))
{
    int n = 0;
    // Clipping keeps pixel() inside the image. QRect's right and bottom are inclusive, hence the
    // <= below, and an empty intersection counts 0.
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

bool RecordingTool::touchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &)
{
    ++touchPresses;
    return true;
}

bool RecordingTool::touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &)
{
    ++touchReleases;
    return true;
}

bool RecordingTool::secondTouchPressEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    secondPresses << point.pos();
    return true;
}

bool RecordingTool::secondTouchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    secondReleases << point.pos();
    return true;
}

bool PointGLPaintTool::paintGL()
{
    ++calls;
    for (const auto &p : points)
        drawGLPoint(p.first, p.second, radius, nullptr);
    // Reports drawing only when there were points, while calls also counts the empty passes.
    return !points.isEmpty();
}

PaintCounter::PaintCounter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }

bool PaintCounter::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint)
        ++count;
    // False lets the event go on to the widget, which still paints.
    return false;
}

int cornerTextMismatches(const QImage &grab, const QWidget *view, int corner, const QStringList &lines)
{
    static const int alignments[4] = {Qt::AlignTop | Qt::AlignLeft, Qt::AlignTop | Qt::AlignRight,
                                      Qt::AlignBottom | Qt::AlignLeft, Qt::AlignBottom | Qt::AlignRight};
    QImage expected(grab.size(), QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&expected);
        painter.setFont(view->font());
        drawOutlinedTextInRect(painter, QRect(QPoint(0, 0), grab.size()).adjusted(5, 5, -5, -5),
                               alignments[corner], lines.join(QLatin1Char('\n')), Qt::white, Qt::black);
    }
    const QImage shown = grab.convertToFormat(QImage::Format_ARGB32);
    int mismatches = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            // Only pixels the text covers fully are compared, since the background shows through
            // the blended edges. The mask drops the alpha byte.
            if (qAlpha(want) == 255 && (shown.pixel(x, y) & 0xffffff) != (want & 0xffffff))
                ++mismatches;
        }
    return mismatches;
}

} // namespace zxtest
