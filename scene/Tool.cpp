/*
 * Switches a tool on or off with its buttons and action, and draws the tools' labels. Activation
 * goes through setActive, which tells the derived class, then the host, then the controls. The
 * label methods work only while an external is current in GLSL, and drawText and drawText2D also
 * choose the passes they draw in. The two variants that take a material leave that choice to the
 * caller.
 */
#include "scene/Tool.h"

#include "gl/GLSLExternal.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "scene/SceneToolHost.h"

#include <QAbstractButton>
#include <QAction>

Tool::Tool(int id, SceneToolHost *host) : m_host(host), m_id(id) {}

Tool::~Tool() = default;

Scene *Tool::scene() const
{
    return m_host ? m_host->scene() : nullptr;
}

void Tool::setActive(bool active)
{
    // This also ends the loop when a button or action reacts to the change by calling setActive
    // again with the same value.
    if (active == m_active)
        return;
    m_active = active;
    // The new state is already stored here, so isActive gives it inside the handler. The other
    // tools are still on at this point.
    onActivated(active);
    if (active && m_host)
        m_host->deactivateOtherTools(this);
    if (m_button)
        m_button->setChecked(m_active);
    if (m_secondButton)
        m_secondButton->setChecked(m_active);
    // In Qt, setChecked does not emit triggered, so listeners are told by hand. An action the user
    // clicked is already in the new state and is left alone, which avoids a second signal.
    if (m_action && m_action->isCheckable() && m_action->isChecked() != m_active) {
        m_action->setChecked(m_active);
        emit m_action->triggered(m_active);
    }
}

// True for the same passes and layers in which drawText draws, so a tool can skip preparing labels
// in the others.
bool Tool::isTextPass()
{
    const int pass = GLSL::passKind();
    if (pass == GLSLTransparentPass)
        return !GLSL::isSimpleMode();
    if (pass != GLSLOverlayPass)
        return false;
    const int layer = GLSL::currentOverlayLayer();
    return layer == 1 || (layer == 2 && GLSL::isSimpleMode());
}

void Tool::drawText(const QString &text, const QVector3D &point, const QVector3D &offset)
{
    GLSLExternal *external = GLSL::currentExternal();
    if (!external || !m_host)
        return;
    const int pass = GLSL::passKind();
    const bool simple = GLSL::isSimpleMode();
    // In normal mode a label is drawn in the transparent pass and again in overlay layer 1. Simple
    // mode uses overlay layers 1 and 2 instead.
    const bool outlined = (pass == GLSLTransparentPass && !simple)
                          || (pass == GLSLOverlayPass && simple && GLSL::currentOverlayLayer() == 2);
    const bool overTheScene = pass == GLSLOverlayPass && GLSL::currentOverlayLayer() == 1;
    if (!outlined && !overTheScene)
        return;
    // The whole label goes when its anchor lies beyond an enabled clip plane.
    if (GLSL::isClipped(GLSL::screenOffsetPoint(point, offset), true))
        return;
    const QFont &font = m_host->largeFont();
    // The copy drawn over everything is what shows of a label behind a surface: it is outlined
    // too, or white letters over light tissue could not be read.
    GLSLMaterial outline = outlined && !simple ? GLSL::materialText3DOit : GLSL::materialText3D;
    // The anchor has already decided for the whole label, so the planes must not cut single
    // letters. The face is copied after this line to share the setting, and before the outline
    // turns black.
    outline.ignoreClipPlanes = true;
    GLSLMaterial face = outline;
    outline.diffuse = QColor(0, 0, 0, 255);
    const QVector2D steps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const QVector2D &step : steps) {
        // Four black copies, each one step to a side, form the outline. An offset z of 2 gives
        // them 1.9, which sets their depth apart from the face; an offset z of 0 does not.
        const QVector3D shifted(offset.x() + step.x(), offset.y() + step.y(), offset.z() * 0.95f);
        external->drawText(GLSL::screenOffsetPoint(point, shifted), text, outline, font, true);
    }
    face.diffuse = QColor(255, 255, 255, 255);
    // The white face comes last, over the outline copies.
    external->drawText(GLSL::screenOffsetPoint(point, offset), text, face, font, true);
}

void Tool::drawText2D(const QString &text, const QVector2D &position, const QVector2D &offset)
{
    GLSLExternal *external = GLSL::currentExternal();
    // Flat labels have a single place, overlay layer 1, so they are drawn once in either mode.
    if (!external || !m_host || GLSL::passKind() != GLSLOverlayPass || GLSL::currentOverlayLayer() != 1)
        return;
    const QFont &font = m_host->smallFont();
    GLSLMaterial outline = GLSL::material2D;
    outline.addedDepth += 0.00001f;
    GLSLMaterial face = outline;
    outline.diffuse = QColor(0, 0, 0, 255);
    const QVector2D at = position + offset;
    const QVector2D steps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const QVector2D &step : steps)
        external->drawText(QVector3D(at + step, 0), text, outline, font, false);
    face.diffuse = QColor(255, 255, 255, 255);
    external->drawText(QVector3D(at, 0), text, face, font, false);
}

// Needs no host, because the font comes from the caller. The material is used as given, so unless
// it ignores the clip planes they can still cut a label whose anchor passed the test.
void Tool::drawTextWithMaterial(const QString &text, const QFont &font, const QVector3D &point,
                                const QVector3D &offset, const GLSLMaterial &material)
{
    GLSLExternal *external = GLSL::currentExternal();
    if (!external)
        return;
    const QVector3D anchor = GLSL::screenOffsetPoint(point, offset);
    if (GLSL::isClipped(anchor, true))
        return;
    external->drawText(anchor, text, material, font, true);
}

// A flat label has no anchor in the scene, so there is no clip test; without a current external
// nothing is drawn.
void Tool::drawText2DWithMaterial(const QString &text, const QFont &font, const QVector2D &position,
                                  const QVector2D &offset, const GLSLMaterial &material)
{
    if (GLSLExternal *external = GLSL::currentExternal())
        external->drawText(QVector3D(position + offset, 0), text, material, font, false);
}
