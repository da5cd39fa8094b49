#pragma once

#include "gl/GLSLMaterial.h"

#include <QChar>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QList>
#include <QOpenGLContext>
#include <QSize>
#include <QString>
#include <QVector2D>
#include <QVector3D>

// One character's place on an atlas page; size is the drawn size, half the rendered one.
struct GLSLGlyph {
    GLuint texture = 0;
    QSize size;
    QVector2D topLeft;
    QVector2D bottomRight;
};

// The glyphs of one font for one render target: every character is rendered once, at twice the
// font's size, into 1024 x 1024 alpha pages, and drawn as one textured quad.
class GLSLTextCache {
public:
    static constexpr int pageSize = 1024;

    explicit GLSLTextCache(const QFont &font);
    ~GLSLTextCache();
    GLSLTextCache(const GLSLTextCache &) = delete;
    GLSLTextCache &operator=(const GLSLTextCache &) = delete;

    GLSLGlyph glyph(QChar character);
    QSize textSize(const QString &text);
    // Lines centred on position; screenAligned texts face the viewer at their pixel size.
    void draw(const QVector3D &position, const QString &text, const GLSLMaterial &material, bool screenAligned);

    const QList<GLuint> &pages() const { return m_pages; }
    const QFont &font() const { return m_font; }

private:
    void startPage();

    QHash<QChar, GLSLGlyph> m_glyphs;
    QList<GLuint> m_pages;
    QFont m_font;
    QFontMetrics m_metrics;
    QSize m_cursor{0, 0};
};

namespace GLSL {

// Texts through the current render target's caches. The colour forms take the text material of
// the current mode (simple or order-independent).
void drawText2D(const QVector2D &position, const QString &text, const GLSLMaterial &material, const QFont &font);
void drawText2D(float x, float y, const QString &text, const GLSLMaterial &material, const QFont &font);
void drawText2D(const QVector2D &position, const QString &text, const QColor &color, const QFont &font);
void drawText2D(float x, float y, const QString &text, const QColor &color, const QFont &font);
void drawText(const QVector3D &position, const QString &text, const GLSLMaterial &material, const QFont &font);
void drawText(float x, float y, float z, const QString &text, const GLSLMaterial &material, const QFont &font);
void drawText(const QVector3D &position, const QString &text, const QColor &color, const QFont &font);
void drawText(float x, float y, float z, const QString &text, const QColor &color, const QFont &font);

} // namespace GLSL
