/*
 * Turns pointer, wheel, key and touch events into changes of the scene's rotation, the camera's
 * zoom and position, the selection and the undo history. handleInput is a chain of tests in which
 * the first match wins, so their order matters. A press records the dragging button, moves act
 * according to that button and the mode, and the release ends the drag and, for the left button,
 * decides whether it was a click. Touches take their own path, which leads to twoFingerGesture
 * once two fingers are held.
 */
#include "scene/tools/Navigation.h"

#include "foundation/Camera.h"
#include "foundation/ModelTransform.h"
#include "mesh/SceneGeometry.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/SceneToolHost.h"

#include <QApplication>

#include <cmath>

namespace {

constexpr int keyZ = 90;
constexpr int keyY = 89;
// The plane z = 0 with its normal towards the viewer's back, both sides accepted.
const QVector4D groundPlane(0, 0, -1, 0);

// Returns false if the pixel's ray gives no hit on the plane; callers read the hit only after
// success and otherwise leave the camera's position alone.
bool planeHit(Camera &camera, const QVector2D &screen, QVector3D *hit)
{
    QVector3D origin, direction;
    camera.unprojectRay(screen, origin, direction);
    return intersectLinePlane(origin, direction, groundPlane, true, hit);
}

} // namespace

Navigation::Navigation(Render *render) : Tool(0, render->host()), m_view(render) {}

// Forgets a drag left unfinished, so moves do nothing until a new press.
void Navigation::onActivated(bool active)
{
    if (active)
        m_dragButton = 0;
}

bool Navigation::handleInput(const InputEvent &event)
{
    Scene *s = scene();
    Camera &camera = s->camera();
    ModelTransform &transform = s->transform();
    const int modifiers = event.modifiers;
    const bool control = (modifiers & Qt::ControlModifier) != 0;
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;

    if (event.id.isMouse(InputId::OtherButton) && event.type == InputEvent::Wheel && modifiers == 0) {
        // A wheel delta of 120 multiplies the zoom by 1.06.
        camera.setZoom(camera.zoom() * (1.0f + event.secondVector.x() / 2000.0f));
        s->setDirty();
        return true;
    }
    // Has to come before the general drag branch, which would rotate or pan for the same event.
    if (event.id.isMouse(InputId::LeftButton) && m_dragButton == 1 && m_mode == Zoom &&
        event.type == InputEvent::Move) {
        const double dy = event.secondVector.y();
        // The exponent makes the zoom reversible: a dy of -10 multiplies it by 1.05 and a dy of 10
        // divides it by the same amount.
        camera.setZoom(float(double(camera.zoom()) * std::pow(1.05, -dy / 10.0)));
        s->setDirty();
        return true;
    }
    if (event.id.isKey(keyZ) && event.type == InputEvent::KeyPress && control) {
        // With nothing to undo the key is still consumed, with a beep as the answer.
        if (!render()->canUndo()) {
            QApplication::beep();
            return true;
        }
        render()->undo();
        s->notifyModelsChanged();
        return true;
    }
    if (event.id.isKey(keyY) && event.type == InputEvent::KeyPress && control) {
        if (!render()->canRedo()) {
            QApplication::beep();
            return true;
        }
        render()->redo();
        s->notifyModelsChanged();
        return true;
    }
    const bool left = event.id.isMouse(InputId::LeftButton);
    const bool other = event.id.isMouse(InputId::OtherButton);
    if ((left || other) && event.type == InputEvent::Press) {
        m_dragButton = left ? 1 : 2;
        // Only a left release can become a click, so only a left press needs its position kept.
        if (left)
            m_pressPosition = event.position;
        return true;
    }
    if (((left && m_dragButton == 1) || (other && m_dragButton == 2)) && event.type == InputEvent::Move) {
        if (shift || m_mode == Pan) {
            const QVector2D previous = event.position - event.secondVector;
            QVector3D from, to;
            // Moving the camera by from - to keeps the grabbed ground point under the pointer:
            // from x = 2 to x = 3 shifts the camera by -1. Both rays must hit, or the step is
            // dropped.
            if (planeHit(camera, previous, &from) && planeHit(camera, event.position, &to))
                camera.setPosition(camera.position() + from - to);
        } else {
            const QVector2D d = event.secondVector;
            // One unit of movement turns by one degree, horizontally about y and vertically about
            // x. Multiplying from the left applies the turn about fixed axes, not the model's
            // already rotated ones.
            transform.setRotation(QQuaternion::fromEulerAngles(d.y(), d.x(), 0) * transform.rotation());
        }
        s->setDirty();
        return true;
    }
    if ((left || (other && m_dragButton == 2)) && event.type == InputEvent::Release) {
        m_dragButton = 0;
        if (other)
            return true;
        // A release less than 10 units from the press counts as a click, which tolerates a slight
        // tremor of the hand.
        if ((event.position - m_pressPosition).length() < 10.0f) {
            ScenePick pick;
            if (s->pick(event.position, pick)) {
                const int id = s->modelId(pick.modelIndex);
                // This compares the whole modifier set, so Ctrl with Shift selects a single model
                // instead of toggling.
                if (modifiers == Qt::ControlModifier)
                    s->toggleSelected(id);
                else
                    s->selectOnly(id);
            } else {
                s->clearSelection();
            }
            s->notifyModelsChanged();
        }
        return true;
    }
    if (event.id.isTouch()) {
        if (m_view->heldTouchCount() < 2) {
            const QVector2D d = event.secondVector;
            // Touch turns at a fifth of the mouse's rate: 50 units make 10 degrees.
            transform.setRotation(QQuaternion::fromEulerAngles(d.y() / 5, d.x() / 5, 0) * transform.rotation());
        } else {
            twoFingerGesture(event);
        }
        s->setDirty();
        return false;
    }
    return false;
}

// Treats the event as one finger moving from p0 to p while the other rests at o. Turn, zoom and
// shift are all computed from the unchanged camera and applied together at the end; setting one
// sooner would alter the rays used for the next.
void Navigation::twoFingerGesture(const InputEvent &event)
{
    Render *view = m_view;
    Scene *s = scene();
    Camera &camera = s->camera();
    ModelTransform &transform = s->transform();

    const QVector2D p = event.position;
    const QVector2D p0 = p - event.secondVector;
    const QVector2D *otherPosition = event.id == view->heldTouchId(0) ? view->heldTouchPosition(1)
                                                                       : view->heldTouchPosition(0);
    if (!otherPosition)
        return;
    const QVector2D o = *otherPosition;

    const QVector3D n(0, 0, -1);
    // The vectors a and b span the ground plane, giving its points the two coordinates in which
    // angle and distance are measured.
    const QVector3D a = anyPerpendicular(n);
    const QVector3D b = QVector3D::crossProduct(a, n).normalized();
    auto planePoint = [&](const QVector2D &screen, QVector2D *out) {
        QVector3D hit;
        if (!planeHit(camera, screen, &hit))
            return false;
        *out = QVector2D(QVector3D::dotProduct(a, hit), QVector3D::dotProduct(b, hit));
        return true;
    };
    QVector2D pp0, pp, po;
    if (!planePoint(p0, &pp0) || !planePoint(p, &pp) || !planePoint(o, &po))
        return;

    const QVector2D now = (pp - po).normalized();
    const QVector2D before = (pp0 - po).normalized();
    const float angle = angleDelta(std::atan2(before.y(), before.x()), std::atan2(now.y(), now.x()));
    QVector3D midOrigin, midDirection;
    camera.unprojectRay((p + o) / 2, midOrigin, midDirection);
    // The axis points from the scene back along the ray between the fingers, and fromAxisAndAngle
    // expects degrees.
    const QQuaternion turn = QQuaternion::fromAxisAndAngle(-midDirection.normalized(), angle * 180.0f / float(M_PI));
    const QQuaternion rotation = turn * transform.rotation();

    // Fingers that started on one spot have no ratio to pinch by: the zoom stays.
    const float before_distance = (po - pp0).length();
    float zoom = camera.zoom();
    if (before_distance > 1e-6f) {
        const float ratio = (po - pp).length() / before_distance;
        // Fingers 2 units apart that spread to 3 scale the zoom by 1.5. A ratio of 0, when they
        // meet, would leave a zoom of 0 that no later factor could change.
        if (std::isfinite(ratio) && ratio > 0)
            zoom *= ratio;
    }

    QVector3D first, second;
    QVector3D position = camera.position();
    if (planeHit(camera, (p0 + o) / 2, &first) && planeHit(camera, (p + o) / 2, &second))
        position += first - second;

    transform.setRotation(rotation);
    camera.setZoom(zoom);
    camera.setPosition(position);
}
