/*
 * Gives tool tests a widget that does its own projection maths and hands input to the context's
 * current tool. Mouse events reach the tool straight from the handlers; touch events first pass
 * through the dispatcher, which calls back the touch methods here. Drawing and projecting share
 * one path, from voxel to eye to clip space to widget pixels, so both follow the camera last set.
 * Counters and stored planes record what was asked of the view.
 */
#include "tests/volumeview/ToolTestViews.h"

#include "foundation/OverlayPainting.h"
#include "volumeview/tools/BaseControllerTool.h"

#include <QMouseEvent>
#include <QPainter>

const QColor TestBoxView::background(0, 0, 128);

TestBoxView::TestBoxView(ControllerToolContext *context, int nx, int ny, int nz)
    : m_context(context), m_touch(new ToolTouchDispatcher(this, this)), m_nx(nx), m_ny(ny), m_nz(nz)
{
    // Qt sends touch events only to widgets with this attribute, and mouse tracking brings moves
    // with no button down.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(true);
}

void TestBoxView::setCamera(const Matrix4x4d &voxelToEye, const Matrix4x4d &eyeToClip)
{
    m_view = voxelToEye;
    m_projection = eyeToClip;
}

bool TestBoxView::viewMatrix(Matrix4x4d &matrix) const
{
    matrix = m_view;
    return true;
}

bool TestBoxView::layerViewMatrix(Matrix4x4d &matrix, int layer) const
{
    // The view has the single layer 0; for another layer the matrix is left untouched.
    if (layer != 0)
        return false;
    matrix = m_view;
    return true;
}

bool TestBoxView::layerClipMatrix(Matrix4x4d &matrix, int layer) const
{
    if (layer != 0)
        return false;
    matrix = m_projection * m_view;
    return true;
}

QPointF TestBoxView::normalizedToWidget(const QPointF &p) const
{
    // Maps -1..1 to 0..size without turning y over, so y = -1 is the top edge. In a widget 200
    // wide, x = 0 gives 100.
    return QPointF((p.x() + 1.0) / 2.0 * width(), (p.y() + 1.0) / 2.0 * height());
}

QPointF TestBoxView::widgetToNormalized(const QPointF &p) const
{
    // The inverse of normalizedToWidget; it needs a widget of non-zero size.
    return QPointF(2.0 * p.x() / width() - 1.0, 2.0 * p.y() / height() - 1.0);
}

// A drag across turns about y and a drag down about x, 0.3 per pixel: (10, 20) gives (-6, 3).
QPointF TestBoxView::rotationFromDrag(const QPointF &d) const { return QPointF(-0.3 * d.y(), 0.3 * d.x()); }

QPointF TestBoxView::panFromDrag(const QPointF &d) const
{
    return QPointF(d.x() / width(), d.y() / height());
}

// Cuts the segment at the near plane in clip space, before the division by w, because a point
// behind the eye would otherwise be mirrored into the picture.
void TestBoxView::drawSegment(QPainter *painter, const QColor &color, const Vector4d &p1, const Vector4d &p2)
{
    const Matrix4x4d clip = m_projection * m_view;
    Vector4d a;
    Vector4d b;
    matrixMapVector4(&a, &clip, &p1);
    matrixMapVector4(&b, &clip, &p2);
    // Near plane: z + w >= 0.
    const double da = a.z + a.w;
    const double db = b.z + b.w;
    if (da < 0.0 && db < 0.0)
        return;
    auto cut = [](const Vector4d &inside, const Vector4d &outside, double di, double dout) {
        // z + w changes linearly along the segment, so distances 3 inside and -1 outside give t =
        // 3 / 4, the point where it is 0. The signs differ, so the divisor is above 0.
        const double t = di / (di - dout);
        return Vector4d{inside.x + t * (outside.x - inside.x), inside.y + t * (outside.y - inside.y),
                        inside.z + t * (outside.z - inside.z), inside.w + t * (outside.w - inside.w)};
    };
    if (da < 0.0)
        a = cut(b, a, db, da);
    else if (db < 0.0)
        b = cut(a, b, da, db);
    if (a.w <= 0.0 || b.w <= 0.0)
        return;
    const QPointF pa = normalizedToWidget(QPointF(a.x / a.w, a.y / a.w));
    const QPointF pb = normalizedToWidget(QPointF(b.x / b.w, b.y / b.w));
    drawOutlinedLine(*painter, pa, pb, 2.0f, color, Qt::black);
}

void TestBoxView::resetBoxToVolume()
{
    ++resetCount;
    Matrix4x4d box;
    // Scale n + 2 and shift -1.5 take 0..1 to -1.5..n + 0.5. For 8 voxels that is -1.5..8.5, a
    // margin of 1.5 around the centres 0..7.
    box(0, 0) = m_nx + 2;
    box(1, 1) = m_ny + 2;
    box(2, 2) = m_nz + 2;
    box(0, 3) = box(1, 3) = box(2, 3) = -1.5;
    setBoxMatrix(box);
}

void TestBoxView::createClipPlanes()
{
    ++createPlanesCount;
    // Handles are the face index plus one, so no face gets handle 0.
    for (int i = 0; i < 6; ++i)
        setClipPlaneHandle(i, i + 1);
}

void TestBoxView::setClipPlane(int face, double a, double b, double c, double d)
{
    if (face >= 0 && face < 6)
        planes[face] = {a, b, c, d};
    setBoxEnabled(true);
}

bool TestBoxView::modelBounds(double *bounds)
{
    // Three minima come first, then three maxima, widened by the same 1.5 as the reset box:
    // visible voxels 0..7 give -1.5..8.5.
    int v[6];
    if (!visibleVoxelBounds(v))
        return false;
    for (int i = 0; i < 3; ++i) {
        bounds[i] = v[i] - 1.5;
        bounds[i + 3] = v[i + 3] + 1.5;
    }
    return true;
}

bool TestBoxView::visibleVoxelBounds(int *bounds)
{
    for (int i = 0; i < 6; ++i)
        bounds[i] = m_visible[i];
    return true;
}

QPointF TestBoxView::project(const Vector3d &voxel) const
{
    // There is no near-plane cut here, so the point must lie in front of the camera, where w is
    // above 0.
    const Matrix4x4d clip = m_projection * m_view;
    const Vector4d p{voxel.x, voxel.y, voxel.z, 1.0};
    Vector4d c;
    matrixMapVector4(&c, &clip, &p);
    return normalizedToWidget(QPointF(c.x / c.w, c.y / c.w));
}

QImage TestBoxView::renderPass(bool overlay)
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    if (overlay)
        paintToolsOverlay(&painter);
    else
        paintToolsUnderlay(&painter);
    return image;
}

void TestBoxView::paintEvent(QPaintEvent *)
{
    // The order matters: an opaque image hides the underlay, while the overlay stays visible on
    // top of it.
    QPainter painter(this);
    painter.fillRect(rect(), background);
    paintToolsUnderlay(&painter);
    if (m_opaqueImage)
        painter.fillRect(rect(), Qt::gray);
    paintToolsOverlay(&painter);
}

BaseControllerTool *TestBoxView::tool() const { return m_context ? m_context->currentTool() : nullptr; }

void TestBoxView::mousePressEvent(QMouseEvent *event)
{
    // A press the tool takes asks for a repaint and is not counted; without a tool it counts as
    // unconsumed.
    if (BaseControllerTool *t = tool(); t && t->mousePressEvent(this, event)) {
        update();
        return;
    }
    ++unconsumedPresses;
}

void TestBoxView::mouseReleaseEvent(QMouseEvent *event)
{
    if (BaseControllerTool *t = tool(); t && t->mouseReleaseEvent(this, event))
        update();
}

void TestBoxView::mouseMoveEvent(QMouseEvent *event)
{
    if (BaseControllerTool *t = tool(); t && t->mouseMoveEvent(this, event)) {
        update();
        return;
    }
    ++unconsumedMouseMoves;
}

bool TestBoxView::event(QEvent *event)
{
    // The dispatcher sees each event first. What it leaves goes to QWidget::event, which calls the
    // mouse and paint handlers.
    if (m_touch->handleEvent(event))
        return true;
    return QWidget::event(event);
}

void TestBoxView::touchPressed(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *t = tool(); t && t->touchPressEvent(this, point))
        update();
}

void TestBoxView::touchMoved(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *t = tool(); t && t->touchMoveEvent(this, point))
        update();
}

void TestBoxView::touchReleased(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *t = tool(); t && t->touchReleaseEvent(this, point))
        update();
}

void TestBoxView::touchHeld(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *t = tool())
        t->touchHeldEvent(this, point);
}

void TestBoxView::secondTouchPressed(const QTouchEvent::TouchPoint &first)
{
    if (BaseControllerTool *t = tool())
        t->secondTouchPressEvent(this, first);
}

void TestBoxView::secondTouchReleased(const QTouchEvent::TouchPoint &remaining)
{
    if (BaseControllerTool *t = tool())
        t->secondTouchReleaseEvent(this, remaining);
}

// Taking cosine and sine instead of an angle lets a caller pass exact pairs such as 0.6 and 0.8.
// Their squares must add up to 1 for a pure turn.
Matrix4x4d turnAboutY(double c, double s)
{
    Matrix4x4d m;
    m(0, 0) = c;
    m(0, 2) = s;
    m(2, 0) = -s;
    m(2, 2) = c;
    return m;
}

Matrix4x4d orthographic(double halfExtent, double n, double f)
{
    Matrix4x4d m;
    m(0, 0) = 1.0 / halfExtent;
    m(1, 1) = 1.0 / halfExtent;
    // Eye z = -n maps to -1 and z = -f to 1. With n = 1 and f = 3, z' = -z - 2, so -1 gives -1 and
    // -3 gives 1.
    m(2, 2) = -2.0 / (f - n);
    m(2, 3) = -(f + n) / (f - n);
    return m;
}

Matrix4x4d perspective(double n, double f)
{
    Matrix4x4d m;
    m(0, 0) = n;
    m(1, 1) = n;
    m(2, 2) = -(f + n) / (f - n);
    m(2, 3) = -2.0 * f * n / (f - n);
    m(3, 2) = -1.0;
    // The new matrix starts with 1 here; clearing it makes w = -z, the distance in front of the
    // eye.
    m(3, 3) = 0.0;
    return m;
}
