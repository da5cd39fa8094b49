/*
 * Computes and paints the lines in which other slice planes cut the plane of the bound view, and
 * finds the part of a line under the pointer. planeLineEnds intersects two model matrices and
 * carries the result through projection and widget space into context pixels. Painting and hit
 * testing both start from those end points and share visiblePieces, slabOffset and
 * handlePositions, so a change there moves the drawn marks and their grab areas together. One
 * state value steers which lines show; hover tests, the controller tool and state changes reported
 * from elsewhere set it.
 */
#include "volumeview/MPROrthoPaintTool.h"

#include "engine/VolumeEngine.h"
#include "foundation/GeometryHelpers.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QLineF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Width of a mark of the slab boundary, in pixels.
constexpr double markLength = 20.0;
// How near the pointer must come to a line part.
constexpr double hoverTolerance = 5.0;

QPointF pointAt(const QPointF &p1, const QPointF &p2, double t) { return p1 + t * (p2 - p1); }

// Clamping t makes a point past an end measure to that end: for a = (0,0), b = (10,0) and the
// point (13,4), t is 1.3, becomes 1, and the distance is 5.
double segmentDistance(const QPointF &point, const QPointF &a, const QPointF &b)
{
    const QPointF d = b - a;
    const double length2 = dotPoint(d, d);
    // A segment of zero length would divide by zero; with t = 0 the result is the distance to a.
    const double t = length2 > 0.0 ? std::clamp(dotPoint(point - a, d) / length2, 0.0, 1.0) : 0.0;
    return pointLength(point - (a + t * d));
}

void drawPieces(QPainter *painter, const QPointF &p1, const QPointF &p2, const QVector<MPROrthoPaintTool::Piece> &pieces)
{
    // Ranges may run below 0 or above 1; pointAt then extrapolates, which draws the line beyond p1
    // or p2.
    for (const MPROrthoPaintTool::Piece &piece : pieces)
        painter->drawLine(QLineF(pointAt(p1, p2, piece.first), pointAt(p1, p2, piece.second)));
}

} // namespace

const QString MPROrthoPaintTool::id = QStringLiteral("777CF5D2-EE2C-4B9A-A1BA-F03BBDD2BD31");

QString MPROrthoToolData::key() const { return MPROrthoPaintTool::id; }

MPROrthoPaintTool::MPROrthoPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString MPROrthoPaintTool::toolId() const { return id; }

void MPROrthoPaintTool::reset() { setState(Idle); }

int MPROrthoPaintTool::overlayOrder() const { return -100; }

bool MPROrthoPaintTool::paintUnderlay(ToolViewContext &, QPainter *) { return false; }

void MPROrthoPaintTool::setState(ToolState state)
{
    // hoverTest sets a state on every call, so without this check each pointer move would emit the
    // signal again.
    if (state == m_state)
        return;
    // Stored before the signal goes out, so that a slot reading state() sees the new value.
    m_state = state;
    emit stateChanged(state);
}

void MPROrthoPaintTool::addLine(const OrthoLine &line)
{
    m_lines.append(line);
    // The oblique line is remembered by index here, so a line appended through lines() would not
    // be recognised as oblique. With several such lines the last one added counts.
    if (line.planeIndex == 3)
        m_obliqueIndex = m_lines.size() - 1;
}

void MPROrthoPaintTool::setObliquePoints(const QPointF &start, const QPointF &end)
{
    m_obliqueStart = start;
    m_obliqueEnd = end;
}

MPRRenderView *MPROrthoPaintTool::mprView() const
{
    return view() ? qobject_cast<MPRRenderView *>(view()->toolViewWidget()) : nullptr;
}

// ---- geometry ---------------------------------------------------------------------------------

bool MPROrthoPaintTool::planeLineEnds(const MPRRenderView *view, const MPRRenderView *target, bool clip,
                                      const QTransform &contextTransform, QPointF &p1, QPointF &p2)
{
    Matrix4x4d v, t, p;
    if (!view->modelMatrix(v) || !target->modelMatrix(t))
        return false;
    sceneGetProjectionMatrix(view->engineScene(), &p);
    // The volume spans one model unit about its centre, which sits at V's translation.
    const QRectF square = clip ? QRectF(v(0, 3) - 0.5, v(1, 3) - 0.5, 1.0, 1.0) : QRectF();
    // The line comes back in the eye space of the drawing view, where its plane is z = 0; that is
    // why only the projection is applied to the ends below.
    const QLineF line = planeIntersectionLine(v, t, square);
    if (line.isNull())
        return false;
    // normalizedToWidget answers in pixels with the view's own layer and centring transforms
    // applied. The inverse takes these off and the context's transform goes on instead; QTransform
    // products apply from left to right.
    const QTransform toContext =
        (view->layerToWidgetTransform(0) * view->centredViewTransform(view->size())).inverted() * contextTransform;
    QPointF ends[2] = {line.p1(), line.p2()};
    for (QPointF &end : ends) {
        const Vector4d eye{end.x(), end.y(), 0.0, 1.0};
        Vector4d clipped;
        matrixMapVector4(&clipped, &p, &eye);
        const double w = clipped.w != 0.0 ? clipped.w : 1.0;
        end = toContext.map(view->normalizedToWidget(QPointF(clipped.x / w, clipped.y / w)));
    }
    p1 = ends[0];
    p2 = ends[1];
    return true;
}

// Runs the drawing path backwards: pixel to normalized coordinates, then through the inverse
// projection and the inverse model matrix. The result is divided by w, with 1 standing in for a
// zero w.
Vector3d MPROrthoPaintTool::widgetToModel(const MPRRenderView *view, const QPointF &pixel)
{
    Matrix4x4d v, p;
    view->modelMatrix(v);
    sceneGetProjectionMatrix(view->engineScene(), &p);
    const Matrix4x4d inverse = v.inverted() * p.inverted();
    const QPointF ndc = view->widgetToNormalized(pixel);
    const Vector4d in{ndc.x(), ndc.y(), -1.0, 1.0};
    Vector4d out;
    matrixMapVector4(&out, &inverse, &in);
    const double w = out.w != 0.0 ? out.w : 1.0;
    return Vector3d(out.x / w, out.y / w, out.z / w);
}

bool MPROrthoPaintTool::lineEnds(const ToolViewContext &context, int i, bool clip, QPointF &p1, QPointF &p2) const
{
    MPRRenderView *own = mprView();
    const MPRRenderView *target = i >= 0 && i < m_lines.size() ? m_lines[i].target.data() : nullptr;
    if (!own || !target)
        return false;
    return planeLineEnds(own, target, clip, context.transform(), p1, p2);
}

// Works on the unclipped lines, so the crossing may lie outside the volume's square. otherLine is
// -1 whenever the answer is invalid.
QPointF MPROrthoPaintTool::crossingPoint(const ToolViewContext &context, int i, int *otherLine) const
{
    if (otherLine)
        *otherLine = -1;
    for (int j = 0; j < m_lines.size(); ++j) {
        if (j == i || m_lines[j].planeIndex == 3)
            continue;
        QPointF a1, a2, b1, b2;
        // The first candidate decides: if either line has no ends, or the two are parallel, the
        // search stops without trying a later line.
        if (!lineEnds(context, i, false, a1, a2) || !lineEnds(context, j, false, b1, b2))
            return invalidPointF();
        QPointF crossing;
        if (QLineF(a1, a2).intersects(QLineF(b1, b2), &crossing) == QLineF::NoIntersection)
            return invalidPointF();
        if (otherLine)
            *otherLine = j;
        return crossing;
    }
    return invalidPointF();
}

bool MPROrthoPaintTool::targetRendersSlab(int i) const
{
    const MPRRenderView *target = i >= 0 && i < m_lines.size() ? m_lines[i].target.data() : nullptr;
    if (!target)
        return false;
    const int mode = target->effectiveProjectionMode();
    return mode >= 1 && mode <= 3;
}

// Projects the normal of the target's plane into this view, so the offset shrinks as the two
// planes turn towards each other. A missing target or model, or an extent of zero, gives a zero
// offset.
QPointF MPROrthoPaintTool::slabOffset(int i) const
{
    MPRRenderView *own = mprView();
    const MPRRenderView *target = i >= 0 && i < m_lines.size() ? m_lines[i].target.data() : nullptr;
    VolumeModel *model = target ? target->volumeModel(0) : nullptr;
    if (!own || !model || model->volumeExtent() <= 0.0)
        return QPointF();
    Matrix4x4d v, t, p;
    own->modelMatrix(v);
    target->modelMatrix(t);
    sceneGetProjectionMatrix(own->engineScene(), &p);
    // The third row of the target's matrix is its plane normal in model units; w = 0 makes it a
    // direction that translations leave alone.
    const Vector4d axis{t(2, 0), t(2, 1), t(2, 2), 0.0};
    Vector4d eye, clip;
    matrixMapVector4(&eye, &v, &axis);
    matrixMapVector4(&clip, &p, &eye);
    // normalizedToWidget maps points, so the image of the origin is subtracted to leave a pure
    // displacement.
    const QPointF offset = own->normalizedToWidget(QPointF(clip.x, clip.y)) - own->normalizedToWidget(QPointF(0, 0));
    // Dividing by the extent turns the thickness into model units: a slab of 10 in an extent of
    // 200 gives 0.05, and half of that, 0.025, lies on either side of the line.
    return offset * (target->slabThickness() / model->volumeExtent() * 0.5);
}

// Answers ranges along p1 to p2, where 0 and 1 are the ends of the line and values outside them
// lie between those ends and the edge of the view. Without marks the whole range inside the view
// is one piece; with marks short pieces remain near both ends.
QVector<MPROrthoPaintTool::Piece> MPROrthoPaintTool::visiblePieces(const QSizeF &size, const QPointF &p1,
                                                                   const QPointF &p2, bool marks)
{
    float ta = 0.0f, tb = 0.0f;
    if (!lineRectIntersection(QRectF(QPointF(0, 0), size), QLineF(p1, p2), ta, tb))
        return {};
    if (!marks)
        return {Piece(ta, tb)};
    // The mark length as a fraction of the line: on a line of 200 pixels, 20 pixels are 0.1.
    const double e = markLength / pointLength(p2 - p1);
    const double a = ta, b = tb;
    QVector<Piece> pieces;
    // With e = 0.1, a start at a = 0.2 gives one mark from 0.2 to 0.3. At a = -0.5 there is room
    // for two, from -0.5 to -0.4 at the view's edge and from -0.1 to 0 against the line's end. At
    // a = -0.15 they would meet, so a single mark fills -0.15 to 0.
    if (a >= 0.0) {
        pieces << Piece(a, a + e);
    } else if (-a > 2.0 * e) {
        pieces << Piece(a, a + e) << Piece(-e, 0.0);
    } else {
        pieces << Piece(a, a + std::max(e, -a));
    }
    // Mirrors the start: with e = 0.1, b = 1.5 gives marks from 1.0 to 1.1 and 1.4 to 1.5, while b
    // = 1.15 gives one from 1.0 to 1.15.
    if (b <= 1.0) {
        pieces << Piece(b - e, b);
    } else if (b - 1.0 > 2.0 * e) {
        pieces << Piece(1.0, 1.0 + e) << Piece(b - e, b);
    } else {
        pieces << Piece(b - std::max(e, b - 1.0), b);
    }
    return pieces;
}

double MPROrthoPaintTool::pieceDistance(const QPointF &point, const QPointF &p1, const QPointF &p2,
                                        const QVector<Piece> &pieces)
{
    double best = std::numeric_limits<double>::infinity();
    for (const Piece &piece : pieces)
        best = std::min(best, segmentDistance(point, pointAt(p1, p2, piece.first), pointAt(p1, p2, piece.second)));
    return best;
}

bool MPROrthoPaintTool::handlePositions(const QSizeF &size, const QPointF &p1, const QPointF &p2, QPointF &h1,
                                        QPointF &h2, QPointF &direction) const
{
    const QVector<Piece> full = visiblePieces(size, p1, p2, false);
    if (full.isEmpty())
        return false;
    h1 = pointAt(p1, p2, full[0].first);
    h2 = pointAt(p1, p2, full[0].second);
    const QPointF d = h2 - h1;
    const double length = pointLength(d);
    if (length <= 0.0)
        return false;
    // The inset is capped at a third of the visible length so that the handles cannot pass each
    // other: 300 visible pixels use the full 30, while 60 use 20 and leave 20 between them.
    const double s = std::min(length / 3.0, m_handleInset);
    direction = d / length;
    h1 += s * direction;
    h2 -= s * direction;
    return true;
}

// The y difference is negated because widget y grows downwards; angles then grow
// counter-clockwise, within -pi to pi.
double MPROrthoPaintTool::angleAbout(const QPointF &centre, const QPointF &point)
{
    return std::atan2(-(point.y() - centre.y()), point.x() - centre.x());
}

// Keeps a difference small across the jump at pi: 170 and -170 degrees become 170 and 190, which
// differ by 20 instead of 340. Angles on the same side are left as they are.
void MPROrthoPaintTool::unwrapAngles(double &a, double &b)
{
    if (a > M_PI / 2.0 && b < -M_PI / 2.0)
        b += 2.0 * M_PI;
    else if (b > M_PI / 2.0 && a < -M_PI / 2.0)
        a += 2.0 * M_PI;
}

bool MPROrthoPaintTool::handleHit(const QPointF &point, const QPointF &h, const QPointF &u, double tolerance,
                                  const QPointF &q, double *rotationOffset) const
{
    // The handle is an arc of a circle whose centre lies one radius from h along u, so h itself is
    // on the circle. A hit needs the right distance from the centre first, then the right angle.
    const QPointF c = h + m_handleRadius * u;
    if (std::fabs(pointLength(point - c) - m_handleRadius) > tolerance)
        return false;
    // The angle of h seen from the circle's centre, with y up; drawHandle starts its arcs at the
    // same angle.
    const double start = std::atan2(u.y(), -u.x());
    const double angle = angleAbout(c, point);
    // The tolerance also lengthens the arc: with 10 pixels of arc, a tolerance of 5 and a radius
    // of 20, the limit is 0.75 radians to either side.
    const double limit = (m_handleArcLength + tolerance) / m_handleRadius;
    bool onArc = false;
    // Both angles may lie on different sides of pi, so a full turn either way is tried as well.
    for (double shift : {0.0, 2.0 * M_PI, -2.0 * M_PI})
        onArc = onArc || std::fabs(angle + shift - start) <= limit;
    if (!onArc)
        return false;
    if (rotationOffset) {
        double pointer = 0.0, handle = 0.0;
        // Records how far from the handle's own direction the pointer took hold. The drag
        // subtracts this, so the plane does not jump on the first move.
        if (isFinitePoint(q)) {
            pointer = angleAbout(q, point);
            handle = start;
            unwrapAngles(pointer, handle);
        }
        *rotationOffset = pointer - handle;
    }
    return true;
}

// The tests run in order of precedence: a hidden line or an excluded target wins over everything,
// then an oblique line being drawn, then the display mode, and last the state.
bool MPROrthoPaintTool::isLineShown(const ToolViewContext &context, int i) const
{
    if (i < 0 || i >= m_lines.size() || !m_lines[i].visible)
        return false;
    if (const MPROrthoToolData *data = customData(context))
        if (!m_lines[i].target || data->excludedViews.contains(m_lines[i].target.data()))
            return false;
    const int o = m_obliqueIndex;
    if (m_state == DrawingOblique && i == o)
        return true;
    if (m_displayMode >= 2)
        return true;
    // Below display mode 2 the oblique line appears just while it is being drawn, here or in
    // another view.
    if (i == o)
        return m_state == ObliqueElsewhere;
    // Display mode 1 keeps the other lines hidden except while the centre is moved, or while an
    // oblique plane is drawn elsewhere and this tool has no oblique line of its own.
    if (m_displayMode == 1 && m_state != MovingCentre && m_state != CentreElsewhere &&
        (m_state != ObliqueElsewhere || o >= 0))
        return false;
    return true;
}

const MPROrthoToolData *MPROrthoPaintTool::customData(const ToolViewContext &context) const
{
    // The cast gives null when the context holds no data of this type; callers then apply no
    // exclusions.
    return dynamic_cast<const MPROrthoToolData *>(context.customData(id));
}

// ---- painting ---------------------------------------------------------------------------------

void MPROrthoPaintTool::drawHandle(QPainter *painter, const QPointF &h, const QPointF &u) const
{
    const double r = m_handleRadius;
    const QPointF c = h + r * u;
    const double start = std::atan2(u.y(), -u.x());
    const QRectF circle(c.x() - r, c.y() - r, 2.0 * r, 2.0 * r);
    const QPointF side(-u.y(), u.x());
    // One arc leaves h to either side of the line; the sign of the cross product gives its turning
    // direction.
    for (const QPointF &n : {side, -side}) {
        const double sign = u.x() * n.y() - u.y() * n.x() >= 0.0 ? 1.0 : -1.0;
        const double span = sign * m_handleArcLength / r;
        // QPainter takes arc angles in sixteenths of a degree, so radians are multiplied by 180 *
        // 16 / pi = 2880 / pi.
        painter->drawArc(circle, qRound(start * 2880.0 / M_PI), qRound(span * 2880.0 / M_PI));
        // An arrowhead at the arc's end, pointing on along the arc.
        const double end = start + span;
        const QPointF tip = c + r * QPointF(std::cos(end), -std::sin(end));
        // The tangent at the arc's end in the direction of travel; the two strokes run 3 pixels
        // back along it and 1.5 to either side.
        const QPointF l = sign * QPointF(-std::sin(end), -std::cos(end));
        const QPointF across(-l.y(), l.x());
        painter->drawLine(QLineF(tip, tip - 3.0 * (l + 0.5 * across)));
        painter->drawLine(QLineF(tip, tip - 3.0 * (l - 0.5 * across)));
    }
}

bool MPROrthoPaintTool::paintOverlay(ToolViewContext &context, QPainter *painter)
{
    if ((!m_shown && !m_alwaysShown) || !painter)
        return false;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QSizeF size = context.size();
    const MPROrthoToolData *data = customData(context);
    // The line width is in millimetres: 0.15 at 96 dots per inch comes to about 0.57 pixels. A
    // hovered part is drawn one pixel wider.
    const double width = m_lineWidth * context.logicalDpiX() / 25.4;
    // Painting backwards puts the first line on top, which matches hoverTest, where the first line
    // hit wins.
    for (int i = m_lines.size() - 1; i >= 0; --i) {
        if (!isLineShown(context, i))
            continue;
        const OrthoLine &line = m_lines[i];
        QPointF p1, p2;
        if (!lineEnds(context, i, true, p1, p2)) {
            // While an oblique line is being drawn its plane may not yet give an intersection, so
            // the two pointer positions stand in for the ends.
            if (i != m_obliqueIndex || m_state != DrawingOblique)
                continue;
            p1 = m_obliqueStart;
            p2 = m_obliqueEnd;
        }
        QPen pen(line.colour);
        pen.setWidthF(width + (line.hoveredPart == OrthoLine::PartLine ? 1.0 : 0.0));
        painter->setPen(pen);
        drawPieces(painter, p1, p2, visiblePieces(size, p1, p2, false));

        // Short strokes across both ends of the line show the slab's thickness, whether or not the
        // target renders a slab.
        const QPointF o = slabOffset(i);
        painter->drawLine(QLineF(p1 - o, p1 + o));
        painter->drawLine(QLineF(p2 - o, p2 + o));

        QPointF h1, h2, d;
        const bool handles = !m_handlesHidden && i != m_obliqueIndex && m_displayMode != 1 && line.showHandles &&
                             (!data || data->showHandles);
        if (handles && handlePositions(size, p1, p2, h1, h2, d)) {
            pen.setWidthF(width + (line.hoveredPart == OrthoLine::PartFirstHandle ? 1.0 : 0.0));
            painter->setPen(pen);
            drawHandle(painter, h1, d);
            pen.setWidthF(width + (line.hoveredPart == OrthoLine::PartSecondHandle ? 1.0 : 0.0));
            painter->setPen(pen);
            drawHandle(painter, h2, -d);
        }
        if (targetRendersSlab(i)) {
            pen.setWidthF(width + (line.hoveredPart == OrthoLine::PartSlab ? 1.0 : 0.0));
            painter->setPen(pen);
            drawPieces(painter, p1 + o, p2 + o, visiblePieces(size, p1 + o, p2 + o, true));
            drawPieces(painter, p1 - o, p2 - o, visiblePieces(size, p1 - o, p2 - o, true));
        }
    }
    painter->restore();
    return false;
}

// ---- hover ------------------------------------------------------------------------------------

int MPROrthoPaintTool::hoverTest(const ToolViewContext &context, const QPointF &pointer, double *rotationOffset)
{
    const QSizeF size = context.size();
    // The distance to beat. It shrinks with each hit, so within one line the nearest part wins.
    double t = hoverTolerance;
    int active = -1;
    bool changed = false;
    for (int i = 0; i < m_lines.size(); ++i) {
        OrthoLine &line = m_lines[i];
        QPointF p1, p2;
        if (!lineEnds(context, i, true, p1, p2))
            continue;
        int part = OrthoLine::PartNone;
        // Once a line is active the later ones are still visited, with no part, so that an earlier
        // highlight on them is cleared.
        if (active < 0) {
            const bool oblique = i == m_obliqueIndex;
            const bool lineGrabbable = line.grabbable || m_displayMode >= 2;
            if (oblique && !lineGrabbable)
                continue;
            QPointF h1, h2, d;
            if (!m_handlesHidden && !oblique && handlePositions(size, p1, p2, h1, h2, d)) {
                const QPointF q = crossingPoint(context, i);
                if (handleHit(pointer, h1, d, t, q, rotationOffset))
                    part = OrthoLine::PartFirstHandle;
                else if (handleHit(pointer, h2, -d, t, q, rotationOffset))
                    part = OrthoLine::PartSecondHandle;
                // No distance is below 0, so a handle cannot lose to the line or slab marks that
                // run close by.
                if (part != OrthoLine::PartNone)
                    t = 0.0;
            }
            if (lineGrabbable) {
                const double distance = pieceDistance(pointer, p1, p2, visiblePieces(size, p1, p2, false));
                if (distance < t) {
                    part = OrthoLine::PartLine;
                    t = distance;
                }
            }
            if (targetRendersSlab(i)) {
                const QPointF o = slabOffset(i);
                const double distance =
                    std::min(pieceDistance(pointer, p1 + o, p2 + o, visiblePieces(size, p1 + o, p2 + o, true)),
                             pieceDistance(pointer, p1 - o, p2 - o, visiblePieces(size, p1 - o, p2 - o, true)));
                // The slab has to be strictly nearer than the line: at 3 pixels from the line and
                // 2 from a mark, the slab is taken.
                if (distance < t) {
                    part = OrthoLine::PartSlab;
                    t = distance;
                }
            }
            // Whatever part was hit, the drag acts on this line.
            if (part != OrthoLine::PartNone)
                active = i;
        }
        if (line.hoveredPart != part) {
            line.hoveredPart = part;
            changed = true;
        }
    }
    if (changed)
        updateView();
    // Overwrites whatever state was set, so this must not run during a drag; mouseMoveEvent calls
    // it for the states without a move of their own.
    setState(active >= 0 ? Hovering : Idle);
    return active;
}

// ---- controller slots -------------------------------------------------------------------------

void MPROrthoPaintTool::onControllerActivated(BaseControllerTool *)
{
    m_shown = true;
    updateView();
    for (int i = m_lines.size() - 1; i >= 0; --i) {
        MPRRenderView *target = m_lines[i].target.data();
        if (!target)
            continue;
        // The oblique view's size may have changed while it was not drawn.
        if (m_lines[i].planeIndex == 3)
            target->resetModelMatrix();
        target->requestRender();
    }
}

void MPROrthoPaintTool::onControllerDeactivated(BaseControllerTool *)
{
    m_shown = false;
    updateView();
}

// Translates a move made elsewhere into the matching passive state here, which isLineShown uses to
// reveal lines.
void MPROrthoPaintTool::onControllerToolStateChanged(MPROrthoPaintTool::ToolState state)
{
    if (state == MovingCentre)
        setState(CentreElsewhere);
    else if (state == DrawingOblique)
        setState(ObliqueElsewhere);
    else if (m_state == ObliqueElsewhere || m_state == CentreElsewhere)
        setState(Idle);
    updateView();
}
