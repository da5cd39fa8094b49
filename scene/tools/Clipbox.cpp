/*
 * Turns the scene's clip box into clip planes for each pass and lets the pointer push its faces.
 * preDraw and postDraw form a pair: one pushes the planes, the other pops them. The box itself
 * lives in the scene, and the tool keeps just the hovered face, the drag point and the state. A
 * press runs hitFace, which sets face and drag point; moves then go to drag, which relies on both,
 * until the release returns the tool to Idle.
 */
#include "scene/tools/Clipbox.h"

#include "foundation/Camera.h"
#include "foundation/InputEvent.h"
#include "foundation/ModelTransform.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLShapes.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "mesh/SceneGeometry.h"
#include "scene/Render.h"
#include "scene/Scene.h"

#include <cmath>
#include <utility>

namespace {

// +1 takes the coordinate of the box's maximum, -1 that of its minimum.
using Corner = int[3];

// Rows run +x, -x, +y, -y, +z, -z, and the order of corners within a triangle matters: it makes
// outwardNormal point out of the box, which clipping, hitting and dragging rely on. Row 0 gives
// (0, 2, -2) x (0, 2, 0) = (4, 0, 0), which is +x.
const Corner faceTriangles[6][2][3] = {
    {{{1, 1, 1}, {1, 1, -1}, {1, -1, 1}}, {{1, -1, -1}, {1, -1, 1}, {1, 1, -1}}},
    {{{-1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}}, {{-1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}},
    {{{1, 1, 1}, {-1, 1, 1}, {1, 1, -1}}, {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}}},
    {{{1, -1, 1}, {1, -1, -1}, {-1, -1, 1}}, {{-1, -1, -1}, {-1, -1, 1}, {1, -1, -1}}},
    {{{1, 1, 1}, {1, -1, 1}, {-1, 1, 1}}, {{-1, -1, 1}, {-1, 1, 1}, {1, -1, 1}}},
    {{{1, 1, -1}, {-1, 1, -1}, {1, -1, -1}}, {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}}},
};

// The two ends of an edge differ in a single sign, and no edge is listed twice.
const Corner boxEdges[12][2] = {
    {{1, 1, 1}, {-1, 1, 1}},    {{1, 1, 1}, {1, -1, 1}},    {{1, 1, 1}, {1, 1, -1}},
    {{1, -1, -1}, {-1, -1, -1}}, {{-1, 1, -1}, {-1, -1, -1}}, {{-1, -1, 1}, {-1, -1, -1}},
    {{1, -1, 1}, {-1, -1, 1}},  {{1, -1, 1}, {1, -1, -1}},  {{1, 1, -1}, {-1, 1, -1}},
    {{1, 1, -1}, {1, -1, -1}},  {{-1, 1, 1}, {-1, -1, 1}},  {{-1, 1, 1}, {-1, 1, -1}},
};

// With lo (0, 0, 0) and hi (4, 5, 6), the corner {1, -1, 1} becomes (4, 0, 6).
QVector3D boxPoint(const Corner &c, const QVector3D &lo, const QVector3D &hi)
{
    return QVector3D(c[0] > 0 ? hi.x() : lo.x(), c[1] > 0 ? hi.y() : lo.y(), c[2] > 0 ? hi.z() : lo.z());
}

// The outward normal of the plane through a face's first triangle.
QVector3D outwardNormal(const QVector3D &p0, const QVector3D &p1, const QVector3D &p2)
{
    return QVector3D::crossProduct(p1 - p2, p0 - p2).normalized();
}

} // namespace

Clipbox::Clipbox(Render *render) : Tool(1, render->host()) {}

// Reads the box at each call, so planes, highlight and hit test follow a drag at once.
QVector3D Clipbox::faceCorner(int face, int triangle, int corner) const
{
    Scene *s = scene();
    return boxPoint(faceTriangles[face][triangle][corner], s->clipBoxMin(), s->clipBoxMax());
}

// A face without area, as when the box is flat along another axis, gives the zero vector.
QVector3D Clipbox::faceNormal(int face) const
{
    return outwardNormal(faceCorner(face, 0, 0), faceCorner(face, 0, 1), faceCorner(face, 0, 2));
}

void Clipbox::preDraw()
{
    GLSL::pushClipPlanes(true);
    // The planes are set in world coordinates. Mapping the corners and taking the normal from them
    // covers rotation, scale and shift together.
    const QMatrix4x4 &world = scene()->transform().matrix();
    for (int face = 0; face < 6; ++face) {
        const QVector3D p0 = world.map(faceCorner(face, 0, 0));
        const QVector3D p1 = world.map(faceCorner(face, 0, 1));
        const QVector3D p2 = world.map(faceCorner(face, 0, 2));
        const QVector3D inward = -outwardNormal(p0, p1, p2);
        // The last component is -dot(p0, inward), so a point's value is its depth inside the face.
        // For a maximum x of 5 the plane is (-1, 0, 0, 5): x = 3 gives 2 and is kept, x = 7 gives
        // -2 and is cut.
        GLSL::setClipPlane(face, QVector4D(inward, QVector3D().distanceToPlane(p0, inward)));
    }
}

void Clipbox::postDraw()
{
    GLSL::popClipPlanes();
}

void Clipbox::draw()
{
    if (!isActive())
        return;
    const int pass = GLSL::passKind();
    if (pass != GLSLOpaquePass && pass != GLSLTransparentPass)
        return;
    Scene *s = scene();
    // The box itself is never clipped.
    GLSL::pushClipPlanes(false);
    GLSL::pushMatrix(GLSLModelStack);
    GLSL::multMatrix(GLSLModelStack, s->transform().matrix());
    if (pass == GLSLTransparentPass) {
        // The highlight is translucent and so belongs to this pass. It is left out while a button
        // is held, during a drag as well.
        if (m_state == Idle && m_hoveredFace >= 0) {
            GLSLMaterial material = GLSL::material3D;
            material.culling = 2;
            material.diffuse = m_faceColor;
            for (int triangle = 0; triangle < 2; ++triangle)
                GLSL::drawTriangle(faceCorner(m_hoveredFace, triangle, 0), faceCorner(m_hoveredFace, triangle, 1),
                                   faceCorner(m_hoveredFace, triangle, 2), material);
        }
    } else {
        for (const auto &edge : boxEdges)
            GLSL::drawLine(boxPoint(edge[0], s->clipBoxMin(), s->clipBoxMax()),
                           boxPoint(edge[1], s->clipBoxMin(), s->clipBoxMax()), m_edgeColor, 1);
    }
    GLSL::popMatrix(GLSLModelStack);
    GLSL::popClipPlanes();
}

void Clipbox::onActivated(bool)
{
    scene()->setDirty();
}

bool Clipbox::hitFace(const QVector2D &screen)
{
    Scene *s = scene();
    QVector3D origin, direction;
    s->camera().unprojectRay(screen, origin, direction);
    const QMatrix4x4 &world = s->transform().matrix();
    bool invertible = false;
    // The ray is brought to the box instead of the box to the ray, so the corners can be used as
    // they are. A transform without an inverse hits nothing and clears the hover.
    const QMatrix4x4 toScene = world.inverted(&invertible);
    int hovered = -1;
    QVector3D nearest;
    if (invertible) {
        origin = toScene.map(origin);
        direction = toScene.mapVector(direction).normalized();
        float best = 0;
        for (int face = 0; face < 6; ++face) {
            for (int triangle = 0; triangle < 2; ++triangle) {
                QVector3D hit;
                // One-sided: only faces whose outside looks towards the eye are hit, so none is
                // from inside the box. The test takes the whole line: a face behind the eye is
                // not under the pointer.
                if (!intersectRayTriangle(origin, direction, faceCorner(face, triangle, 0),
                                          faceCorner(face, triangle, 1), faceCorner(face, triangle, 2), false, &hit)
                    || QVector3D::dotProduct(hit - origin, direction) < 0)
                    continue;
                const float distance = (hit - origin).length();
                // At equal distance, as on a shared edge, the face found first stays.
                if (hovered < 0 || distance < best) {
                    hovered = face;
                    best = distance;
                    nearest = hit;
                }
            }
        }
    }
    if (hovered >= 0)
        m_dragPoint = world.map(nearest);
    const bool changed = hovered != m_hoveredFace;
    // The drag point keeps its old value on a miss; it counts only together with a hovered face.
    m_hoveredFace = hovered;
    return changed;
}

// Needs a valid m_hoveredFace, which the Dragging state guarantees. Each call moves the face by
// the step since the previous one.
void Clipbox::drag(const QVector2D &screen)
{
    Scene *s = scene();
    QVector3D origin, direction;
    s->camera().unprojectRay(screen, origin, direction);
    const QMatrix4x4 &world = s->transform().matrix();
    const QVector3D normal = faceNormal(m_hoveredFace);
    const QVector3D normalWorld = world.mapVector(normal).normalized();
    // The normal without its signs points towards growing coordinates for both faces of an axis,
    // so the sign of its product with delta tells whether the coordinate rises or falls.
    const QVector3D axisWorld =
        world.mapVector(QVector3D(std::fabs(normal.x()), std::fabs(normal.y()), std::fabs(normal.z()))).normalized();

    QVector3D onNormal;
    // The pointer's ray rarely meets the normal's line, so the point of that line closest to the
    // ray is taken.
    closestPointsOfLines(m_dragPoint, normalWorld, origin, direction, &onNormal, nullptr);
    const QVector3D delta = onNormal - m_dragPoint;
    m_dragPoint = onNormal;

    const int axis = m_hoveredFace / 2;
    QVector3D &corner = m_hoveredFace % 2 ? s->clipBoxMin() : s->clipBoxMax();
    const QVector3D scale = s->transform().scale();
    // The world length is divided by the scale to get scene units. At scale 2, pulling face 0
    // outwards by 6 adds 3 to the maximum x; pulling face 1 outwards by 6 takes 3 from the minimum
    // x.
    corner[axis] += float(signum(QVector3D::dotProduct(axisWorld, delta))) * delta.length() / scale[axis];

    // Dragged past its opposite face, the face becomes the opposite one and the drag goes on.
    QVector3D &lo = s->clipBoxMin();
    QVector3D &hi = s->clipBoxMax();
    for (int k = 0; k < 3; ++k) {
        if (lo[k] > hi[k]) {
            std::swap(lo[k], hi[k]);
            // Even faces go up by one and odd ones down. With x from 0 to 5, face 0 dragged to -1
            // leaves the range -1 to 0 and goes on as face 1.
            m_hoveredFace += m_hoveredFace % 2 ? -1 : 1;
            break;
        }
    }
    s->setDirty();
}

bool Clipbox::handleInput(const InputEvent &event)
{
    switch (event.type) {
    case InputEvent::Move:
        if (m_state == Dragging) {
            drag(event.position);
            return true;
        }
        // Hovering is tested in Idle alone, so a press that began beside the box can turn the view
        // without changing the highlight.
        if (m_state == Idle && hitFace(event.position))
            scene()->setDirty();
        return false;
    case InputEvent::Press:
        if (!event.id.isPointer())
            break;
        // Tested afresh, because a press need not follow a hover move and the drag must start from
        // this very point.
        hitFace(event.position);
        m_state = m_hoveredFace >= 0 ? Dragging : PressedBeside;
        return m_state == Dragging;
    case InputEvent::Release:
        if (!event.id.isPointer() || m_state == Idle)
            break;
        m_state = Idle;
        // Back in Idle the highlight is drawn again.
        scene()->setDirty();
        return false;
    default:
        break;
    }
    // Nothing else reacts while a face is dragged.
    return m_state == Dragging;
}
