#pragma once

#include <QFont>
#include <QHash>
#include <QMatrix4x4>
#include <QObject>
#include <QOpenGLContext>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector3D>

#include <memory>
#include <unordered_map>

class GLSLCDSInterface;
class GLSLMaterial;
class GLSLTextCache;
class QOpenGLFramebufferObject;

// A render target: knows the size a scene is drawn at, owns the off-screen framebuffer and the
// storage buffers of the order-independent transparency, and draws one frame as a fixed
// sequence of passes, emitting signalDraw once per pass.
class GLSLExternal : public QObject {
    Q_OBJECT
public:
    explicit GLSLExternal(bool transparency, QObject *parent = nullptr);
    ~GLSLExternal() override;

    virtual void resize(int width, int height);
    void setFlipY(bool flip);
    void invalidate(bool now);
    void reallocFramebuffer();
    QMatrix4x4 flippedView(const QMatrix4x4 &view);

    // One frame into the own framebuffer (transparency), the target, or the bound framebuffer.
    void render(bool forceSimple, QOpenGLFramebufferObject *target = nullptr);

    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    bool isInvalid() const { return m_invalid; }
    QOpenGLFramebufferObject *framebuffer() const { return m_framebuffer.get(); }
    bool isTransparent() const { return m_transparency; }
    bool flipY() const { return m_flipY; }
    const QMatrix4x4 &projection2D() const { return m_projection2D; }
    GLSLCDSInterface *overlayInterface() const { return m_overlay; }
    void setOverlayInterface(GLSLCDSInterface *overlay) { m_overlay = overlay; }

    // Draws text through the cache of the font, made on first use. Screen-aligned texts face the
    // viewer at their pixel size; others lie in the x-y plane, one unit per pixel.
    void drawText(const QVector3D &position, const QString &text, const GLSLMaterial &material, const QFont &font,
                  bool screenAligned);
    int textCacheCount() const { return int(m_textCaches.size()); }
    GLSLTextCache *textCache(const QFont &font) const;

    // The storage buffers (0 without transparency).
    GLuint stampsBuffer() const { return m_stamps; }
    GLuint countsBuffer() const { return m_counts; }
    GLuint offsetsBuffer() const { return m_offsets; }

signals:
    void signalDraw();

private:
    void renderPasses(bool forceSimple, QOpenGLFramebufferObject *target);
    void runPass(int programSlot, int kind, int step);
    void prepareFragmentStorage();
    void updateProjection2D();
    bool framebufferUsable() const;

    QSize m_size{-1, -1};
    QMatrix4x4 m_projection2D;
    bool m_transparency = false;
    bool m_flipY = false;
    QMatrix4x4 m_lastView;
    QMatrix4x4 m_lastFlippedView;
    bool m_hasFlippedView = false;
    GLSLCDSInterface *m_overlay = nullptr;
    GLuint m_stamps = 0;
    GLuint m_counts = 0;
    GLuint m_offsets = 0;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
    // Framebuffer objects are not shared between contexts: the one it was made in.
    QPointer<QOpenGLContext> m_framebufferContext;
    bool m_invalid = true;

    struct FontHash {
        size_t operator()(const QFont &font) const { return qHash(font); }
    };
    // Keyed by the font itself: two fonts with equal hash values must not share glyphs.
    std::unordered_map<QFont, std::unique_ptr<GLSLTextCache>, FontHash> m_textCaches;
};

namespace GLSL {

// Drawing outside a frame into the external's current framebuffer, in simple mode.
void beginDirect(GLSLExternal *external);
void endDirect();
// Switches the pass kind while drawing directly; kind 2 begins the given overlay layer.
void setPassKind(int kind, int layer = 0);

} // namespace GLSL
