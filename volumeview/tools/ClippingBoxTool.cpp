/*
 * Turns mouse, touch and menu input into new box matrices for the bound view. The paint tool
 * carries the state between events: hovering or a touch press stores the face and grab point, and
 * drags measure from the last position. An applied change sets the matrix, then updates the clip
 * planes, which are computed from it, then calls boxChanging; releasing the left button or the
 * touch calls boxChangeFinished. The menu's actions fall back to a default view when none is
 * bound.
 */
#include "volumeview/tools/ClippingBoxTool.h"

#include "volumeview/tools/ClippingBoxPaintTool.h"
#include "volumeview/tools/ClippingBoxView.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include <cmath>

using namespace ClippingBoxCube;

namespace {

constexpr double degreesToRadians = 0.017453292222222222;

Vector3d faceNormal(int face) { return Vector3d(faceNormals[face][0], faceNormals[face][1], faceNormals[face][2]); }

// The matrix whose columns are the four points with w = 1.
Matrix4x4d pointColumns(const Vector3d (&points)[4])
{
    Matrix4x4d m;
    for (int c = 0; c < 4; ++c) {
        m(0, c) = points[c].x;
        m(1, c) = points[c].y;
        m(2, c) = points[c].z;
        m(3, c) = 1.0;
    }
    return m;
}

// The affine map sending the four unit-cube corners to the four points.
bool mapCorners(const int (&corners)[4], const Vector3d (&points)[4], Matrix4x4d *result)
{
    // With the unit corners as columns of U and the targets as columns of P, the map M satisfies M
    // * U = P, hence M = P * inverse(U). U is invertible only if the four corners do not share a
    // plane. The result stays untouched on failure.
    Vector3d unit[4];
    for (int i = 0; i < 4; ++i)
        unit[i] = corner(corners[i]);
    bool invertible = false;
    const Matrix4x4d unitInverse = pointColumns(unit).inverted(&invertible);
    if (!invertible)
        return false;
    *result = pointColumns(points) * unitInverse;
    return true;
}

// A box whose three edge directions no longer span a volume cannot give six planes.
bool isFlat(const Matrix4x4d &box)
{
    // The volume is compared with the product of the edge lengths, so size does not matter: an
    // upright box of 100 x 100 x 1 has a ratio of 1 and passes, while nearly coplanar edges fail.
    // A zero-length edge gives 0 > 0, which counts as flat, and so does NaN.
    const Vector3d x = box.mapVector(Vector3d(1, 0, 0));
    const Vector3d y = box.mapVector(Vector3d(0, 1, 0));
    const Vector3d z = box.mapVector(Vector3d(0, 0, 1));
    const double volume = std::fabs(dot(x, cross(y, z)));
    const double scale = x.length() * y.length() * z.length();
    return !std::isfinite(volume) || !(volume > 1e-9 * scale);
}

QPointF projectToWidget(const ClippingBoxView *view, const Matrix4x4d &clip, const Vector3d &p)
{
    const double x = clip(0, 0) * p.x + clip(0, 1) * p.y + clip(0, 2) * p.z + clip(0, 3);
    const double y = clip(1, 0) * p.x + clip(1, 1) * p.y + clip(1, 2) * p.z + clip(1, 3);
    const double w = clip(3, 0) * p.x + clip(3, 1) * p.y + clip(3, 2) * p.z + clip(3, 3);
    const double f = w == 0.0 ? 0.0 : 1.0 / w;
    return view->normalizedToWidget(QPointF(x * f, y * f));
}

ClippingBoxView *boxViewOf(BaseToolView *view) { return dynamic_cast<ClippingBoxView *>(view); }

// Whether the view looks at a face with normal n (voxel units) at the point g nearly along the
// normal. Such a face has almost no screen direction: its normal projects to a few pixels, and
// a drag across it would push it by many voxels per pixel.
bool isSeenHeadOn(const ClippingBoxView *view, const Matrix4x4d &clip, const Vector3d &g, const Vector3d &n)
{
    Matrix4x4d eye;
    if (!view->layerViewMatrix(eye, 0))
        return false;
    bool invertible = false;
    // The clip matrix takes voxels straight to clip space; multiplying by the inverse view matrix
    // leaves the part from eye to clip space, so the angle below is measured in eye space and not
    // in voxel space, where unequal voxel spacing would distort it.
    const Matrix4x4d projection = clip * eye.inverted(&invertible);
    if (!invertible)
        return false;
    const Vector3d q = eye.mapPoint(g);
    const auto row = [&](int r) {
        return projection(r, 0) * q.x + projection(r, 1) * q.y + projection(r, 2) * q.z + projection(r, 3);
    };
    const double w = row(3);
    if (w == 0.0)
        return false;
    const double x = row(0) / w, y = row(1) / w;
    // The eye points that project where q does lie on the line common to these two planes.
    const auto planeNormal = [&](int r, double value) {
        return Vector3d(projection(r, 0) - value * projection(3, 0), projection(r, 1) - value * projection(3, 1),
                        projection(r, 2) - value * projection(3, 2));
    };
    const Vector3d ray = cross(planeNormal(0, x), planeNormal(1, y)).normalized();
    const Vector3d normal = eye.mapVector(n).normalized();
    // Within 30 degrees of the line of sight.
    const double sine = cross(ray, normal).length();
    // The sine of 30 degrees is 0.5. The sine ignores the sign of the directions, so a face turned
    // away from the viewer is treated like one turned towards it.
    return std::isfinite(sine) && sine < 0.5;
}

} // namespace

ClippingBoxTool::ClippingBoxTool(ControllerToolContext *context, QObject *parent)
    : BaseControllerTool(context, parent)
{
    auto *reset = new QAction(tr("Reset clipping box"), this);
    connect(reset, &QAction::triggered, this, &ClippingBoxTool::resetClippingBox);
    auto *fit = new QAction(tr("Fit to model"), this);
    connect(fit, &QAction::triggered, this, &ClippingBoxTool::fitToModel);
    m_actions << reset << fit;
}

QString ClippingBoxTool::toolId() const { return ClippingBoxPaintTool::id; }

BasePaintTool *ClippingBoxTool::createPaintTool()
{
    auto *paintTool = new ClippingBoxPaintTool();
    setPaintTool(paintTool);
    return paintTool;
}

ClippingBoxView *ClippingBoxTool::boundBoxView() const { return boxViewOf(view()); }

ClippingBoxPaintTool *ClippingBoxTool::boxPaintTool() const
{
    return qobject_cast<ClippingBoxPaintTool *>(paintTool());
}

// The move handlers call this before they look up the bound view; press and release work on
// whichever view is bound by then.
void ClippingBoxTool::bindTo(BaseToolView *eventView)
{
    if (isActive() && eventView != view())
        setView(eventView);
}

bool ClippingBoxTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    ClippingBoxPaintTool *paintTool = boxPaintTool();
    QWidget *widget = eventView ? eventView->toolViewWidget() : nullptr;
    if (!paintTool || !widget || !event)
        return false;
    // The press picks no face: a drag moves the face the last hover found, measured from this
    // position.
    paintTool->setLastPosition(event->pos());
    if (event->button() == Qt::RightButton) {
        // Non-blocking, so the press handler returns while the menu is open.
        auto *menu = new QMenu(widget);
        // Closing the menu deletes it but not the actions, which are children of the tool;
        // addActions takes no ownership, so the next menu can show them again.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addActions(m_actions);
        menu->popup(event->globalPos());
    }
    return event->button() == Qt::RightButton || (event->buttons() & Qt::LeftButton);
}

bool ClippingBoxTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    ClippingBoxView *view = boundBoxView();
    if (!view || !event || event->button() != Qt::LeftButton)
        return false;
    view->boxChangeFinished();
    return true;
}

bool ClippingBoxTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    bindTo(eventView);
    ClippingBoxView *view = boundBoxView();
    ClippingBoxPaintTool *paintTool = boxPaintTool();
    if (!view || !paintTool || !event)
        return false;
    if (!(event->buttons() & Qt::LeftButton)) {
        hover(view, paintTool, event->localPos());
        return true;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Modifiers are read on each move, so the mode can change in mid-drag. Storing the position
    // after a transform keeps its motion from being applied again by the next step.
    if (modifiers & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier)) {
        transformBox(view, modifiers, event->pos() - paintTool->lastPosition());
        paintTool->setLastPosition(event->pos());
    } else {
        dragFace(view, paintTool, event->pos());
    }
    return true;
}

bool ClippingBoxTool::touchPressEvent(BaseToolView *eventView, const QTouchEvent::TouchPoint &point)
{
    ClippingBoxView *view = boundBoxView();
    ClippingBoxPaintTool *paintTool = boxPaintTool();
    if (!view || !paintTool || !eventView || !eventView->toolViewWidget())
        return false;
    paintTool->setLastPosition(point.pos().toPoint());
    // A finger does not hover before it lands, so the face is picked at the press for the moves
    // that follow.
    hover(view, paintTool, point.pos());
    return true;
}

bool ClippingBoxTool::touchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &)
{
    ClippingBoxView *view = boundBoxView();
    if (!view)
        return false;
    view->boxChangeFinished();
    return true;
}

bool ClippingBoxTool::touchMoveEvent(BaseToolView *eventView, const QTouchEvent::TouchPoint &point)
{
    bindTo(eventView);
    ClippingBoxView *view = boundBoxView();
    ClippingBoxPaintTool *paintTool = boxPaintTool();
    if (!view || !paintTool)
        return false;
    dragFace(view, paintTool, point.pos().toPoint());
    return true;
}

bool ClippingBoxTool::secondTouchReleaseEvent(BaseToolView *, const QTouchEvent::TouchPoint &point)
{
    if (!boundBoxView())
        return false;
    // The new origin keeps a following one-finger move from including the distance covered since
    // the old one.
    if (ClippingBoxPaintTool *paintTool = boxPaintTool())
        paintTool->setLastPosition(point.pos().toPoint());
    return false;
}

bool ClippingBoxTool::hover(ClippingBoxView *view, ClippingBoxPaintTool *paintTool, const QPointF &position)
{
    Vector3d hit;
    const int face = ClippingBoxPaintTool::pickFace(view, position, nullptr, &hit);
    // Nothing is stored or repainted while the face stays the same, so the grab point is where the
    // pointer entered the face, not its latest position. A miss stores face -1, which dragFace
    // ignores.
    if (face == paintTool->hoveredFace())
        return false;
    paintTool->setGrabPoint(hit);
    paintTool->setHoveredFace(face);
    view->repaintView();
    return true;
}

QPointF ClippingBoxTool::faceDragDirection(const ClippingBoxView *view, const ClippingBoxPaintTool *paintTool)
{
    const int face = paintTool->hoveredFace();
    Matrix4x4d clip;
    if (face < 0 || face > 5 || !view->layerClipMatrix(clip, 0))
        return QPointF();
    const Vector3d n = view->boxMatrix().mapVector(faceNormal(face)).normalized();
    const Vector3d g = paintTool->grabPoint();
    if (isSeenHeadOn(view, clip, g, n))
        return QPointF();
    // The pixels the grab point travels on screen when the face moves by one voxel unit.
    const QPointF v = projectToWidget(view, clip, g + n) - projectToWidget(view, clip, g);
    const double lengthSquared = v.x() * v.x() + v.y() * v.y();
    if (!(lengthSquared > 0.0) || !std::isfinite(lengthSquared))
        return QPointF();
    // Dividing by the squared length makes the dot product with a pointer delta come out in voxel
    // units. If one unit covers (3, 4) pixels, the result is (0.12, 0.16), and a drag of (6, 8)
    // gives 0.72 + 1.28 = 2 units, while (4, -3), across the normal, gives 0.
    return v / lengthSquared;
}

void ClippingBoxTool::dragFace(ClippingBoxView *view, ClippingBoxPaintTool *paintTool, const QPoint &position)
{
    if (paintTool->hoveredFace() < 0)
        return;
    const QPoint delta = position - paintTool->lastPosition();
    const QPointF direction = faceDragDirection(view, paintTool);
    // The amount is 0 when faceDragDirection gives no direction or the drag runs across it. The
    // origin still advances then, so that motion is dropped and not saved up for a later step.
    const double amount = delta.x() * direction.x() + delta.y() * direction.y();
    // A refused step keeps the old origin, so the next one can carry the face through.
    if (amount == 0.0 || moveFace(view, paintTool, amount))
        paintTool->setLastPosition(position);
}

bool ClippingBoxTool::moveFace(ClippingBoxView *view, ClippingBoxPaintTool *paintTool, double amount)
{
    const int face = paintTool->hoveredFace();
    if (face < 0 || face > 5 || amount == 0.0 || !std::isfinite(amount))
        return false;
    // The ring order yields the face's corners: for face 2, edge 1 gives a = 1 and b = 3, edge 5
    // adds c = 7 and edge 4 adds d = 5. The first corner not among them, here 0, lies on the
    // opposite face.
    const int *edges = faceEdges[face];
    const int a = edgeCorners[edges[0]][0];
    const int b = edgeCorners[edges[0]][1];
    const int c = otherCorner(edges[1], sharedCorner(edges[0], edges[1]));
    const int d = otherCorner(edges[3], sharedCorner(edges[0], edges[3]));
    int opposite = -1;
    for (int k = 0; k < 8 && opposite < 0; ++k) {
        if (k != a && k != b && k != c && k != d)
            opposite = k;
    }
    const Matrix4x4d box = view->boxMatrix();
    const Vector3d n = box.mapVector(faceNormal(face)).normalized();
    // A face stops one voxel unit before the opposite face: dragged further it would pass
    // through, turn the box inside out and clip the whole volume away.
    const double thickness = dot(n, box.mapPoint(corner(a)) - box.mapPoint(corner(opposite)));
    const double minimumThickness = 1.0;
    // Only inward steps are limited: at thickness 10, an amount of -12 becomes -9 and leaves 1
    // unit. A box already thinner than 1 gets a limit of 0, so it can grow but not shrink.
    amount = std::max(amount, std::min(0.0, minimumThickness - thickness));
    if (amount == 0.0)
        return false;
    const Vector3d u = n * amount;
    // Four corners fix an affine map. Shifting three of the face by the same vector and holding
    // one of the opposite face leaves that whole face in place, and d follows the other three.
    const int corners[4] = {a, b, c, opposite};
    const Vector3d points[4] = {box.mapPoint(corner(a)) + u, box.mapPoint(corner(b)) + u,
                                box.mapPoint(corner(c)) + u, box.mapPoint(corner(opposite))};
    Matrix4x4d moved;
    if (!mapCorners(corners, points, &moved) || isFlat(moved))
        return false;
    view->setBoxMatrix(moved);
    // The grab point travels with the face, so the next step measures its screen direction where
    // the face now is.
    paintTool->setGrabPoint(paintTool->grabPoint() + u);
    view->updateClipPlanes();
    view->boxChanging();
    return true;
}

void ClippingBoxTool::transformBox(ClippingBoxView *view, Qt::KeyboardModifiers modifiers, const QPoint &delta)
{
    Matrix4x4d layerView;
    if (!view->layerViewMatrix(layerView, 0))
        return;
    const Matrix4x4d box = view->boxMatrix();
    bool invertible = false;
    const Matrix4x4d viewInverse = layerView.inverted(&invertible);
    if (!invertible)
        return;
    Matrix4x4d result;
    if (modifiers & Qt::AltModifier) {
        const Vector3d c = (layerView * box).mapPoint(Vector3d(0.5, 0.5, 0.5));
        const QPointF angles = view->rotationFromDrag(QPointF(delta));
        Matrix4x4d rx;
        Matrix4x4d ry;
        matrixRotation(&rx, MatrixAxisX, angles.x() * degreesToRadians);
        matrixRotation(&ry, MatrixAxisY, angles.y() * degreesToRadians);
        // Read from right to left: the box goes to eye space, turns about its own centre c, and
        // returns to voxels. Without the shifts by c it would swing around the eye.
        result = viewInverse * translationMatrix(c) * ry * rx * translationMatrix(-c) * layerView * box;
    } else if (modifiers & Qt::ShiftModifier) {
        const QPointF pan = view->panFromDrag(QPointF(delta));
        result = viewInverse * translationMatrix(pan.x(), pan.y(), 0.0) * layerView * box;
    } else {
        // Ten pixels up give a factor of 1.05, twenty down about 0.907. The factor stays positive,
        // and equal drags up and down cancel out. Scaling about (0.5, 0.5, 0.5) in the unit cube
        // holds the box's centre still.
        const double f = std::pow(1.05, delta.y() / -10.0);
        Matrix4x4d scale;
        scale(0, 0) = f;
        scale(1, 1) = f;
        scale(2, 2) = f;
        result = box * translationMatrix(0.5, 0.5, 0.5) * scale * translationMatrix(-0.5, -0.5, -0.5);
    }
    view->setBoxMatrix(result);
    view->updateClipPlanes();
    view->boxChanging();
}

ClippingBoxView *ClippingBoxTool::menuView() const
{
    if (ClippingBoxView *view = boundBoxView())
        return view;
    return m_defaultView;
}

void ClippingBoxTool::resetClippingBox()
{
    ClippingBoxView *view = menuView();
    if (view && view->isEnabled())
        view->resetBox();
}

void ClippingBoxTool::fitToModel()
{
    ClippingBoxView *view = menuView();
    double b[6];
    if (!view || !view->modelBounds(b))
        return;
    // Corners 1, 2 and 4 are the cube's x, y and z ends and 0 its origin, so the order must match
    // the points below: corner 1 goes to (x1, y0, z0).
    const int corners[4] = {1, 2, 4, 0};
    const Vector3d points[4] = {Vector3d(b[3], b[1], b[2]), Vector3d(b[0], b[4], b[2]),
                                Vector3d(b[0], b[1], b[5]), Vector3d(b[0], b[1], b[2])};
    Matrix4x4d box;
    if (!mapCorners(corners, points, &box))
        return;
    // A box not yet painted needs its planes created before updateClipPlanes. That call also
    // enables it, so the next underlay pass does not replace the fitted box with the volume's.
    if (!view->isEnabled()) {
        view->resetBoxToVolume();
        view->createClipPlanes();
    }
    view->setBoxMatrix(box);
    view->updateClipPlanes();
    view->boxChanging();
    view->boxChangeFinished();
}
