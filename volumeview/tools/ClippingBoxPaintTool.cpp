/*
 * Draws the box in two passes around the view's image and finds the face under a pixel. Both
 * passes classify the twelve edges afresh and draw either the hidden or the remaining ones, so
 * with an unchanged box and view each edge is drawn once. The underlay pass also sets up a box
 * that is not enabled yet, while the overlay pass skips such a box. Picking serves the hiding test
 * too, which asks whether a face lies in front of a corner.
 */
#include "volumeview/tools/ClippingBoxPaintTool.h"

#include "volumeview/tools/ClippingBoxView.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QColor>

using namespace ClippingBoxCube;

const QString ClippingBoxPaintTool::id = QStringLiteral("5D1BDE66-1F88-4484-8C5B-82E4F52CB9D2");

namespace {

Vector4d homogeneous(const Vector3d &p) { return Vector4d{p.x, p.y, p.z, 1.0}; }

double rowDot(const Matrix4x4d &m, int row, const Vector4d &v)
{
    return m(row, 0) * v.x + m(row, 1) * v.y + m(row, 2) * v.z + m(row, 3) * v.w;
}

ClippingBoxView *boxViewOf(BaseToolView *view) { return dynamic_cast<ClippingBoxView *>(view); }

} // namespace

ClippingBoxPaintTool::ClippingBoxPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString ClippingBoxPaintTool::toolId() const { return id; }

bool ClippingBoxPaintTool::paintUnderlay(ToolViewContext &context, QPainter *painter)
{
    ClippingBoxView *view = boxViewOf(context.view());
    if (!view || !painter)
        return false;
    // The box shows up, enclosing the volume, the first time it is painted in a view.
    if (!view->isEnabled()) {
        // The order matters: updateClipPlanes derives the planes from the matrix and sets planes
        // that must already have been created. It also enables the box through setClipPlane, which
        // keeps later paints from resetting it.
        view->resetBoxToVolume();
        view->createClipPlanes();
        view->updateClipPlanes();
    }
    paintEdges(view, painter, true);
    return false;
}

bool ClippingBoxPaintTool::paintOverlay(ToolViewContext &context, QPainter *painter)
{
    ClippingBoxView *view = boxViewOf(context.view());
    if (!view || !painter || !view->isEnabled())
        return false;
    paintEdges(view, painter, false);
    return false;
}

void ClippingBoxPaintTool::paintEdges(ClippingBoxView *view, QPainter *painter, bool underlay)
{
    int flags[12];
    classifyEdges(view, m_hoveredFace, flags);
    const Matrix4x4d box = view->boxMatrix();
    for (int edge = 0; edge < 12; ++edge) {
        const bool hidden = flags[edge] & 1;
        if (hidden != underlay)
            continue;
        // A hidden edge of the hovered face has both bits set and comes out dark green.
        // darker(500) divides the brightness by five, so white goes from 255 to 51.
        QColor color = (flags[edge] & 2) ? QColor(Qt::green) : QColor(Qt::white);
        if (hidden)
            color = color.darker(500);
        const Vector3d a = box.mapPoint(corner(edgeCorners[edge][0]));
        const Vector3d b = box.mapPoint(corner(edgeCorners[edge][1]));
        view->drawSegment(painter, color, homogeneous(a), homogeneous(b));
    }
}

void ClippingBoxPaintTool::classifyEdges(const ClippingBoxView *view, int hoveredFace, int flags[12])
{
    for (int edge = 0; edge < 12; ++edge)
        flags[edge] = 0;
    const Matrix4x4d box = view->boxMatrix();
    Matrix4x4d layerView;
    Matrix4x4d clip;
    bool hiddenCorner[8] = {false, false, false, false, false, false, false, false};
    if (view->layerViewMatrix(layerView, 0) && view->layerClipMatrix(clip, 0)) {
        bool viewInvertible = false;
        bool boxInvertible = false;
        // The eye is the origin of view space, so the two inverses take it to voxel and then to
        // unit-cube coordinates, where being inside is a range test from 0 to 1.
        const Vector3d cameraVoxel = layerView.inverted(&viewInvertible).mapPoint(Vector3d());
        const Vector3d camera = box.inverted(&boxInvertible).mapPoint(cameraVoxel);
        const bool inside = viewInvertible && boxInvertible && camera.x >= 0.0 && camera.x <= 1.0
            && camera.y >= 0.0 && camera.y <= 1.0 && camera.z >= 0.0 && camera.z <= 1.0;
        for (int k = 0; k < 8; ++k) {
            const Vector4d p = homogeneous(box.mapPoint(corner(k)));
            const double w = rowDot(clip, 3, p);
            if (inside) {
                hiddenCorner[k] = w > 0.0;
                continue;
            }
            if (w < 0.0)
                continue;
            const double f = w == 0.0 ? 0.0 : 1.0 / w;
            const QPointF pixel = view->normalizedToWidget(QPointF(rowDot(clip, 0, p) * f, rowDot(clip, 1, p) * f));
            const double depth = rowDot(clip, 2, p) * f;
            const int face = pickFace(view, pixel, &depth, nullptr);
            // Faces that meet at the corner have its depth there, and rounding could make one seem
            // nearer, so they do not count as hiding it.
            hiddenCorner[k] = face >= 0 && !faceHasCorner(face, k);
        }
    }
    // One hidden end is enough: if only corner 0 is hidden, edges 0, 3 and 7 go dark.
    for (int edge = 0; edge < 12; ++edge) {
        if (hiddenCorner[edgeCorners[edge][0]] || hiddenCorner[edgeCorners[edge][1]])
            flags[edge] |= 1;
    }
    if (hoveredFace >= 0 && hoveredFace < 6) {
        for (int edge : faceEdges[hoveredFace])
            flags[edge] |= 2;
    }
}

int ClippingBoxPaintTool::pickFace(const ClippingBoxView *view, const QPointF &pixel,
                                   const double *depthToBeat, Vector3d *hitPoint)
{
    Matrix4x4d clip;
    if (!view || !view->layerClipMatrix(clip, 0))
        return -1;
    const QPointF ndc = view->widgetToNormalized(pixel);
    const double c = ndc.x();
    const double d = ndc.y();
    double r0[4];
    double r1[4];
    // P projects onto the pixel when its clip x is c * w and its clip y is d * w. Each row
    // difference turns one condition into a plane equation; the line common to both planes is the
    // pixel's line of sight.
    for (int i = 0; i < 4; ++i) {
        r0[i] = clip(0, i) - c * clip(3, i);
        r1[i] = clip(1, i) - d * clip(3, i);
    }
    auto dot3 = [](const double *r, const Vector3d &v) { return r[0] * v.x + r[1] * v.y + r[2] * v.z; };
    auto dot4 = [](const double *r, const Vector3d &p) { return r[0] * p.x + r[1] * p.y + r[2] * p.z + r[3]; };

    const Matrix4x4d box = view->boxMatrix();
    int found = -1;
    bool haveBest = depthToBeat != nullptr;
    double best = depthToBeat ? *depthToBeat : 0.0;
    for (int face = 0; face < 6; ++face) {
        const int e0 = faceEdges[face][0];
        const int e1 = faceEdges[face][1];
        // Two neighbouring edges span the face: for face 0, edges 0 and 1 share corner 1, so B is
        // corner 1, A is corner 0 and C is corner 3.
        const int b = sharedCorner(e0, e1);
        const Vector3d B = box.mapPoint(corner(b));
        const Vector3d A = box.mapPoint(corner(otherCorner(e0, b)));
        const Vector3d C = box.mapPoint(corner(otherCorner(e1, b)));
        const Vector3d u = A - B;
        const Vector3d v = C - B;
        // (r0 . P, r1 . P) = 0 for P = B + s u + t v.
        const double a11 = dot3(r0, u), a12 = dot3(r0, v), b1 = -dot4(r0, B);
        const double a21 = dot3(r1, u), a22 = dot3(r1, v), b2 = -dot4(r1, B);
        const double det = a11 * a22 - a12 * a21;
        // The line of sight runs parallel to the face, so there is no single hit.
        if (det == 0.0)
            continue;
        const double s = (b1 * a22 - a12 * b2) / det;
        const double t = (a11 * b2 - b1 * a21) / det;
        if (!(s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0))
            continue;
        const Vector3d P = B + u * s + v * t;
        const Vector4d hp = homogeneous(P);
        const double w = rowDot(clip, 3, hp);
        if (w < 0.0)
            continue;
        const double depth = rowDot(clip, 2, hp) / w;
        // Without a depth to beat the first hit is taken as it is; afterwards only a strictly
        // smaller depth wins, so a tie keeps the lower face index.
        if ((!haveBest && found < 0) || depth < best) {
            found = face;
            best = depth;
            haveBest = true;
            if (hitPoint)
                *hitPoint = P;
        }
    }
    return found;
}
