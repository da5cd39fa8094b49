/*
 * Turns presses and drags into a point on a model surface and draws that point as a disc. press()
 * picks a point, announces it and opens a drag; moves re-pick while the drag is open, and the
 * release copies the result to m_savedPoint. A second finger ends the drag and brings the saved
 * point back, so a two-finger gesture leaves no stray pick. draw() chooses its colours by render
 * pass.
 */
#include "scene/tools/Point3DTool.h"

#include "foundation/InputEvent.h"
#include "foundation/ModelTransform.h"
#include "foundation/SharedConstants.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "scene/Render.h"
#include "scene/Scene.h"

#include <cmath>

namespace {

constexpr int discSegments = 16;

// A disc of radius pixels around the point, facing the screen whatever the zoom.
void drawDisc(const QVector3D &point, float radius, const GLSLMaterial &material)
{
    QVector3D xPixel, yPixel, centre;
    GLSL::screenPixelVectors(point, xPixel, yPixel, centre);
    GLSL::pushMatrix(GLSLModelStack);
    // The corners are built from centre and the pixel vectors alone, so the model matrix must not
    // be applied to them again. screenPixelVectors has to run before this line, while the caller's
    // matrix is still on the stack.
    GLSL::matrix(GLSLModelStack).setToIdentity();
    for (int i = 0; i < discSegments; ++i) {
        const float a = float(i) * 2.0f * float(M_PI) / discSegments;
        // One segment further: 2 * pi / 16 is pi / 8, or 22.5 degrees. The step is written out
        // here, so a change of discSegments must change it too, or the disc gets gaps or overlaps.
        const float b = a + float(M_PI) / 8.0f;
        GLSL::drawTriangle(centre + xPixel * radius * std::sin(a) + yPixel * radius * std::cos(a),
                           centre + xPixel * radius * std::sin(b) + yPixel * radius * std::cos(b), centre, material);
    }
    GLSL::popMatrix(GLSLModelStack);
}

} // namespace

Point3DTool::Point3DTool(Render *render) : Tool(5, render->host()), m_view(render) {}

void Point3DTool::setPoint(const QVector3D &point)
{
    m_point = point;
    scene()->setDirty();
}

void Point3DTool::clearPoint()
{
    m_savedPoint = QVector3D();
    m_dragging = false;
    setPoint(QVector3D());
}

void Point3DTool::announce()
{
    emit m_view->pointSelected(m_point);
    scene()->setDirty();
}

bool Point3DTool::press(const InputEvent &event)
{
    if (event.id.isTouch()) {
        const int touches = m_view->heldTouchCount();
        if (touches > 1) {
            // A second finger hands the gesture to navigation and takes back what the first
            // one's touch picked.
            m_point = m_savedPoint;
            announce();
            // With the drag closed, the moves and the release that follow are ignored, so the
            // release cannot overwrite the saved point.
            m_dragging = false;
            return false;
        }
        if (touches == 0)
            return false;
    } else if (!event.id.isMouse(InputId::LeftButton)) {
        return false;
    }
    if (!scene()->pickPoint(event.position, m_point))
        return false;
    announce();
    m_dragging = true;
    return true;
}

bool Point3DTool::handleInput(const InputEvent &event)
{
    switch (event.type) {
    case InputEvent::Press:
        return press(event);
    case InputEvent::Move:
        if (!m_dragging)
            return false;
        // Off the models the last surface point stays; the drag goes on.
        if (scene()->pickPoint(event.position, m_point))
            announce();
        return true;
    case InputEvent::Release:
        if (!m_dragging)
            return false;
        m_savedPoint = m_point;
        m_dragging = false;
        return true;
    default:
        return false;
    }
}

void Point3DTool::draw()
{
    if (!isActive())
        return;
    const bool opaque = GLSL::passKind() == GLSLOpaquePass;
    if (!opaque && !GLSL::isOverlayLayer(0))
        return;
    GLSL::pushMatrix(GLSLModelStack);
    GLSL::multMatrix(GLSLModelStack, scene()->transform().matrix());
    GLSLMaterial material = GLSL::material3D;
    // The opaque pass draws a black disc of 9.2 pixels under the green one of 8, which leaves a
    // rim of 1.2 pixels. The overlay pass adds just the green disc, at alpha 100 of 255.
    if (opaque) {
        material.diffuse = QColor(0, 0, 0, 255);
        drawDisc(m_point, 9.2f, material);
    }
    // In front of the black rim.
    material.addedDepth -= 1e-5f;
    QColor green = greenColor;
    green.setAlpha(opaque ? 255 : 100);
    material.diffuse = green;
    drawDisc(m_point, 8.0f, material);
    GLSL::popMatrix(GLSLModelStack);
}
