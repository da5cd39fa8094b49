/*
 * Renders the logo once, in the constructor, into a texture of fixed height, and draws it as one
 * of two independent overlays, the other being the figure's framebuffer. A zero m_texture means
 * that no logo could be prepared; both draw and the destructor test for it. Drawn sizes are worked
 * out anew from the viewport at each draw, so a resized view needs no call here.
 */
#include "scene/tools/Addit.h"

#include "gl/GLSLImmediate.h"
#include "gl/GLSLState.h"
#include "scene/Human.h"
#include "scene/Render.h"
#include "scene/Scene.h"

#include <QImage>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>

#include <algorithm>

namespace {

// Also the logo's largest height on screen, because draw never scales it above 1.
constexpr int preparedHeight = 100;
constexpr float margin = 10;
// Takes effect in views lower than 400, where an eighth of the height drops below 50.
constexpr float smallestHeight = 50;
// Of the frame's height, between the smallest and the full size.
constexpr float heightFraction = 0.125f;

} // namespace

Addit::Addit(Render *render) : Tool(8, render->host()), m_view(render)
{
    const QImage logo(QStringLiteral(":/resources/logo.png"));
    if (logo.isNull() || logo.height() <= 0) {
        qCritical("Addit: the logo's resource cannot be read");
        return;
    }
    // Multiplying first keeps the ratio in whole numbers: a 300 by 150 logo becomes 100 * 300 /
    // 150 = 200 wide.
    const int width = preparedHeight * logo.width() / logo.height();
    // This format stores the bytes as red, green, blue, alpha, just as the upload below declares
    // them.
    QImage prepared(width, preparedHeight, QImage::Format_RGBA8888);
    // A new QImage holds undefined pixels, so it is made transparent before painting.
    prepared.fill(QColor(255, 255, 255, 0));
    {
        // The inner scope ends the painting before the pixels are read.
        QPainter painter(&prepared);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(prepared.rect(), logo);
    }
    m_logoSize = QVector2D(float(width), float(preparedHeight));

    QOpenGLFunctions *gl = GLSL::functions();
    if (!gl)
        return;
    gl->glGenTextures(1, &m_texture);
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    // No mipmaps are uploaded, and OpenGL's default minifying filter would need them.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The rim samples its own edge, not the opposite one.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, preparedHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     prepared.constBits());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

Addit::~Addit()
{
    if (m_texture)
        if (QOpenGLFunctions *gl = GLSL::functions())
            gl->glDeleteTextures(1, &m_texture);
}

void Addit::draw()
{
    const int target = m_view->renderTarget();
    if ((target != Render::RecordingFrame && target != Render::ScreenFrame) || !GLSL::isOverlayLayer(1))
        return;
    const QSize viewport = scene()->camera().viewportSize();
    const float targetHeight = std::max(float(viewport.height()) * heightFraction, smallestHeight);

    if (m_texture) {
        // In a view 600 high the target is 75, so a 200 by 100 logo gets a = 0.75 and is drawn 150
        // by 75.
        const float a = std::min(1.0f, targetHeight / m_logoSize.y());
        GLSL::drawTexture2D(m_texture, m_logoSize,
                            QVector2D(float(viewport.width()) - m_logoSize.x() * a - margin, margin), m_logoSize * a);
    }

    Human *human = m_view->human();
    if (!human)
        return;
    const QVector2D figure(human->size().width(), human->size().height());
    const float d = std::min(1.0f, targetHeight / figure.y());
    // The framebuffer's image is bottom up.
    GLSL::drawTexture2D(human->framebuffer()->texture(), QVector2D(figure.x(), -figure.y()), QVector2D(margin, margin),
                        figure * d);
}
