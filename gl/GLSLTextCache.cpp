/*
 * Turns characters into textured quads: a character is rendered on its first request, and later
 * requests are answered from a hash. textSize() and draw() both go through glyph(), which asks
 * startPage() for a fresh texture when the last one is full. These steps share one cursor, the
 * free spot on the newest page, so older pages receive no more glyphs. glyph() and draw() need a
 * current GL context, while the destructor arranges its own. The free functions at the end pass a
 * text to the current external, the colour forms first picking a stored material.
 */
#include "gl/GLSLTextCache.h"

#include "gl/GLSLExternal.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"

#include <QImage>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <vector>

namespace {

// Rendered at twice the size and drawn at half of it, whether the font is in pixels or points.
QFont doubled(const QFont &font)
{
    QFont copy = font;
    // QFont::pixelSize() is -1 for a font sized in points, so this test finds the unit to double:
    // 12 pixels become 24, 10.5 points become 21.
    if (font.pixelSize() > 0)
        copy.setPixelSize(font.pixelSize() * 2);
    else
        copy.setPointSizeF(font.pointSizeF() * 2);
    return copy;
}

} // namespace

// The metrics measure the doubled font, which works because m_font is declared before m_metrics.
// Advances and heights are thus in rendered pixels.
GLSLTextCache::GLSLTextCache(const QFont &font) : m_font(doubled(font)), m_metrics(m_font) {}

GLSLTextCache::~GLSLTextCache()
{
    // A cache that never rendered a glyph owns no textures and needs no context here.
    if (m_pages.isEmpty())
        return;
    GLSL::makeCurrent();
    if (QOpenGLFunctions *f = GLSL::functions()) {
        const std::vector<GLuint> pages(m_pages.cbegin(), m_pages.cend());
        f->glDeleteTextures(GLsizei(pages.size()), pages.data());
    }
    GLSL::doneCurrent();
}

// The caller must have checked that GL functions exist. Room left on the previous page is given
// up, but its texture stays in m_pages because stored glyphs refer to it.
void GLSLTextCache::startPage()
{
    QOpenGLFunctions *f = GLSL::functions();
    m_cursor = QSize(0, 0);
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    m_pages.append(texture);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    // Uploading zeros makes uncovered parts transparent; a texture allocated without data would
    // have undefined contents.
    QImage empty(pageSize, pageSize, QImage::Format_Alpha8);
    empty.fill(0);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, pageSize, pageSize, 0, GL_ALPHA, GL_UNSIGNED_BYTE, empty.constBits());
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

GLSLGlyph GLSLTextCache::glyph(QChar character)
{
    const auto found = m_glyphs.constFind(character);
    if (found != m_glyphs.constEnd())
        return *found;
    QOpenGLFunctions *f = GLSL::functions();
    // This empty result is not stored, so a later call with GL available still renders the
    // character.
    if (!f)
        return GLSLGlyph();
    // Limited to the page, since an upload reaching outside the texture is a GL error.
    const int w = std::min(m_metrics.horizontalAdvance(character), int(pageSize));
    const int h = std::min(m_metrics.height(), int(pageSize));
    // Rows share one height h. With h = 40, a full row at y = 920 is followed by one at 960 that
    // ends at 1000; after a full row at 960 the next would end at 1040, so a new page starts.
    if (m_pages.isEmpty()) {
        startPage();
    } else if (m_cursor.width() + w > pageSize) {
        // The next row must fit below this one, or the glyph would be cut off the page.
        if (m_cursor.height() + 2 * h > pageSize)
            startPage();
        else
            m_cursor = QSize(0, m_cursor.height() + h);
    }
    // A character without advance has nothing to upload but is still stored below.
    if (w > 0 && h > 0) {
        QPixmap pixmap(w, h);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setFont(m_font);
            painter.setPen(Qt::white);
            painter.drawText(0, m_metrics.ascent(), QString(character));
        }
        // White text on a transparent ground leaves its coverage in alpha, the channel a GL_ALPHA
        // page keeps.
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGBA8888);
        f->glBindTexture(GL_TEXTURE_2D, m_pages.last());
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, m_cursor.width(), m_cursor.height(), w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                           image.constBits());
        f->glBindTexture(GL_TEXTURE_2D, 0);
    }
    GLSLGlyph g;
    g.texture = m_pages.last();
    // The coordinates cover the full rendered cell, while size is half of it rounded up: 15
    // rendered pixels are drawn as 8.
    g.topLeft = QVector2D(float(m_cursor.width()) / pageSize, float(m_cursor.height()) / pageSize);
    g.bottomRight = QVector2D(float(m_cursor.width() + w) / pageSize, float(m_cursor.height() + h) / pageSize);
    g.size = QSize((w + 1) / 2, (h + 1) / 2);
    m_glyphs.insert(character, g);
    m_cursor.setWidth(m_cursor.width() + w);
    return g;
}

// Measures the string as a single row, without the split at line breaks that draw() makes.
// Characters not yet cached are rendered on the way, so this can issue GL calls too.
QSize GLSLTextCache::textSize(const QString &text)
{
    QSize size(0, 0);
    for (QChar c : text) {
        const GLSLGlyph g = glyph(c);
        size.setWidth(size.width() + g.size.width());
        size.setHeight(std::max(size.height(), g.size.height()));
    }
    return size;
}

void GLSLTextCache::draw(const QVector3D &position, const QString &text, const GLSLMaterial &material,
                         bool screenAligned)
{
    QOpenGLFunctions *f = GLSL::functions();
    if (!f)
        return;
    QVector3D xAxis(1, 0, 0), yAxis(0, 1, 0), origin = position;
    if (screenAligned) {
        GLSL::screenPixelVectors(position, xAxis, yAxis, origin);
        // Under an identity model matrix the corners computed below reach the view transform
        // unchanged. It must be set before working.apply(), which sends the matrices.
        GLSL::pushMatrix(GLSLModelStack);
        GLSL::matrix(GLSLModelStack).setToIdentity();
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    // This pass also caches every glyph before drawing starts. glyph() leaves no texture bound
    // after an upload, so rendering one in the drawing loop would unbind the page in use.
    std::vector<QSize> sizes;
    int widest = 0, totalHeight = 0;
    for (const QString &line : lines) {
        QSize size(0, 0);
        for (QChar c : line) {
            const GLSLGlyph g = glyph(c);
            size.setWidth(size.width() + g.size.width());
            size.setHeight(std::max(size.height(), g.size.height()));
        }
        sizes.push_back(size);
        widest = std::max(widest, size.width());
        totalHeight += size.height();
    }
    const int anchorX = widest / -2;
    const int anchorY = screenAligned ? totalHeight * 3 / 2 : totalHeight / 2;
    QVector3D pen = origin + xAxis * float(anchorX) + yAxis * float(anchorY);

    GLSLMaterial working = material;
    // The attributes point at these arrays, which are refilled for each glyph, so
    // clearAttributes() has to run before they go out of scope.
    float texCoords[12];
    float vertices[18];
    GLSL::setAttribute(QStringLiteral("atrTexCoord"), 2, GL_FLOAT, false, 0, texCoords);
    GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, 0, vertices);
    GLSLState *s = GLSL::state();
    for (int l = 0; l < lines.size(); ++l) {
        pen -= yAxis * float(sizes[size_t(l)].height());
        for (QChar c : lines[l]) {
            const GLSLGlyph g = glyph(c);
            const float w = float(g.size.width()), h = float(g.size.height());
            QVector3D a = pen, b, cc, d;
            if (screenAligned) {
                b = pen + xAxis * w;
                cc = b - yAxis * h;
                d = pen - yAxis * h;
            } else {
                b = pen + QVector3D(w, 0, 0);
                cc = pen + QVector3D(w, h, 0);
                d = pen + QVector3D(0, h, 0);
            }
            const QVector3D corners[6] = {a, b, cc, a, cc, d};
            const float s0 = g.topLeft.x(), t0 = g.topLeft.y(), s1 = g.bottomRight.x(), t1 = g.bottomRight.y();
            const float coords[12] = {s0, t0, s1, t0, s1, t1, s0, t0, s1, t1, s0, t1};
            for (int i = 0; i < 6; ++i) {
                vertices[3 * i] = corners[i].x();
                vertices[3 * i + 1] = corners[i].y();
                vertices[3 * i + 2] = corners[i].z();
            }
            std::copy(coords, coords + 12, texCoords);
            // Applying the material only on a page change spares a state update per character.
            if (g.texture != working.texture) {
                working.texture = g.texture;
                working.textureSize = QVector2D(pageSize, pageSize);
                working.apply();
            }
            if (s && s->currentPassProgram)
                f->glDrawArrays(GL_TRIANGLES, 0, 6);
            pen += xAxis * w;
        }
        // Takes back exactly the advances of this line, so all lines start at the same left edge.
        pen -= xAxis * float(sizes[size_t(l)].width());
    }
    GLSL::clearAttributes();
    if (screenAligned)
        GLSL::popMatrix(GLSLModelStack);
}

namespace GLSL {

// Draws nothing when no external is current. The last argument is false here and true in
// drawText().
void drawText2D(const QVector2D &position, const QString &text, const GLSLMaterial &material, const QFont &font)
{
    if (GLSLExternal *external = currentExternal())
        external->drawText(QVector3D(position, 0), text, material, font, false);
}

void drawText2D(float x, float y, const QString &text, const GLSLMaterial &material, const QFont &font)
{
    drawText2D(QVector2D(x, y), text, material, font);
}

// The material depends on the mode at the time of the call, so the same call can use different
// materials in different passes.
void drawText2D(const QVector2D &position, const QString &text, const QColor &color, const QFont &font)
{
    GLSLState *s = state();
    if (!s)
        return;
    drawText2D(position, text, withDiffuse(isSimpleMode() ? s->materialText2D : s->materialText2DOit, color), font);
}

void drawText2D(float x, float y, const QString &text, const QColor &color, const QFont &font)
{
    drawText2D(QVector2D(x, y), text, color, font);
}

void drawText(const QVector3D &position, const QString &text, const GLSLMaterial &material, const QFont &font)
{
    if (GLSLExternal *external = currentExternal())
        external->drawText(position, text, material, font, true);
}

void drawText(float x, float y, float z, const QString &text, const GLSLMaterial &material, const QFont &font)
{
    drawText(QVector3D(x, y, z), text, material, font);
}

void drawText(const QVector3D &position, const QString &text, const QColor &color, const QFont &font)
{
    GLSLState *s = state();
    if (!s)
        return;
    drawText(position, text, withDiffuse(isSimpleMode() ? s->materialText3D : s->materialText3DOit, color), font);
}

void drawText(float x, float y, float z, const QString &text, const QColor &color, const QFont &font)
{
    drawText(QVector3D(x, y, z), text, color, font);
}

} // namespace GLSL
