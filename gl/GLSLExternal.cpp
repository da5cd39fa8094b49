/*
 * Draws a frame in fixed stages: the opaque pass, the transparent parts, then the overlay layers.
 * Full transparency counts the transparent fragments per pixel, turns the counts into offsets,
 * runs a storing pass and finishes with a quad drawn by the blend program; simple mode draws the
 * transparent parts once with ordinary blending. The scene itself comes from whatever is connected
 * to signalDraw, which finds the program, pass kind and step in the shared GLSLState, so that
 * state must be set before the signal goes out. The direct-drawing functions at the end prepare
 * the same state outside a frame.
 */
#include "gl/GLSLExternal.h"

#include "gl/GLSLCDSInterface.h"
#include "gl/GLSLDebug.h"
#include "gl/GLSLImmediate.h"
#include "gl/GLSLState.h"
#include "gl/GLSLTextCache.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_4_3_Core>
#include <QOpenGLShaderProgram>

namespace {

// Room for 131072 / 8 = 16384 fragments at the 8 bytes each that prepareFragmentStorage reckons
// with. It is just a start, as that method fits the buffer to the count of each full-transparency
// frame.
constexpr GLsizeiptr initialStampsBytes = 131072;

// Gives the buffer exactly needed bytes when it is too small or more than twice too large.
void fitStorage(QOpenGLFunctions_4_3_Core *core, GLuint buffer, GLsizeiptr needed)
{
    core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    GLint64 size = 0;
    core->glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    // The band between half and full size avoids a reallocation at every small change: a 1000-byte
    // buffer stays for 500 to 1000 bytes and is replaced at 499 or 1001. New storage has undefined
    // contents, so fit a buffer before filling it.
    if (size < needed || needed < size / 2)
        core->glBufferData(GL_SHADER_STORAGE_BUFFER, needed, nullptr, GL_STATIC_DRAW);
    core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

} // namespace

GLSLExternal::GLSLExternal(bool transparency, QObject *parent) : QObject(parent)
{
    QOpenGLFunctions_4_3_Core *core = GLSL::coreFunctions();
    if (core && transparency) {
        m_transparency = true;
        GLSL::makeCurrent();
        // Without a current context no buffers can be made, and the object stays in simple mode
        // for good, since nothing sets m_transparency again. Only the stamps buffer gets storage
        // here; renderPasses sizes the other two.
        if (QOpenGLContext::currentContext()) {
            core->glGenBuffers(1, &m_stamps);
            core->glGenBuffers(1, &m_counts);
            core->glGenBuffers(1, &m_offsets);
            core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_stamps);
            core->glBufferData(GL_SHADER_STORAGE_BUFFER, initialStampsBytes, nullptr, GL_STATIC_DRAW);
            core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        } else {
            m_transparency = false;
        }
        GLSL::doneCurrent();
    }
    // The size is still -1 by -1, so this leaves the identity matrix until the first resize.
    updateProjection2D();
}

GLSLExternal::~GLSLExternal()
{
    QOpenGLFunctions_4_3_Core *core = GLSL::coreFunctions();
    GLSL::makeCurrent();
    if (core && m_transparency && QOpenGLContext::currentContext()) {
        const GLuint buffers[] = {m_stamps, m_counts, m_offsets};
        core->glDeleteBuffers(3, buffers);
    }
    // Released by hand because, as members, they would otherwise be destroyed after doneCurrent.
    m_framebuffer.reset();
    m_textCaches.clear();
    GLSL::doneCurrent();
}

void GLSLExternal::drawText(const QVector3D &position, const QString &text, const GLSLMaterial &material,
                            const QFont &font, bool screenAligned)
{
    auto found = m_textCaches.find(font);
    if (found == m_textCaches.end())
        found = m_textCaches.emplace(font, std::make_unique<GLSLTextCache>(font)).first;
    found->second->draw(position, text, material, screenAligned);
}

GLSLTextCache *GLSLExternal::textCache(const QFont &font) const
{
    const auto found = m_textCaches.find(font);
    return found == m_textCaches.end() ? nullptr : found->second.get();
}

void GLSLExternal::updateProjection2D()
{
    m_projection2D.setToIdentity();
    if (m_size.width() < 0 || m_size.height() < 0)
        return;
    // Decides which edge y = 0 lies on. At height 600 the unflipped matrix maps y = 0 to clip +1
    // (top) and y = 600 to -1 (bottom); the flipped one swaps them.
    if (m_flipY)
        m_projection2D.ortho(0, m_size.width(), 0, m_size.height(), -1, 1);
    else
        m_projection2D.ortho(0, m_size.width(), m_size.height(), 0, -1, 1);
}

void GLSLExternal::resize(int width, int height)
{
    // Must come first: both calls below read m_size.
    m_size = QSize(width, height);
    updateProjection2D();
    reallocFramebuffer();
}

void GLSLExternal::setFlipY(bool flip)
{
    m_flipY = flip;
    updateProjection2D();
}

void GLSLExternal::invalidate(bool now)
{
    // The flag alone changes nothing in render; the framebuffer is replaced when
    // reallocFramebuffer next runs, at once with now or else at the next resize.
    m_invalid = true;
    if (now)
        reallocFramebuffer();
}

void GLSLExternal::reallocFramebuffer()
{
    if (!GLSL::coreFunctions() || !m_transparency)
        return;
    // A larger framebuffer is kept: 800 by 600 still serves 640 by 480, while 640 by 700 needs a
    // new one. renderPasses scales its texture coordinates to the part in use.
    if (m_framebuffer && m_framebuffer->width() >= m_size.width() && m_framebuffer->height() >= m_size.height() &&
        !m_invalid)
        return;
    // Brackets only when no context is current, so that a caller already drawing does not lose its
    // context to doneCurrent.
    const bool bracket = !QOpenGLContext::currentContext();
    if (bracket)
        GLSL::makeCurrent();
    m_framebuffer.reset();
    m_framebufferContext = nullptr;
    // An empty size or a missing context leaves no framebuffer. Frames then use simple mode, and
    // since a null framebuffer fails the early-return test above, the next call tries again.
    if (m_size.width() > 0 && m_size.height() > 0 && QOpenGLContext::currentContext()) {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        format.setMipmap(false);
        m_framebuffer = std::make_unique<QOpenGLFramebufferObject>(m_size, format);
        m_framebufferContext = QOpenGLContext::currentContext();
    }
    m_invalid = false;
    if (bracket)
        GLSL::doneCurrent();
}

QMatrix4x4 GLSLExternal::flippedView(const QMatrix4x4 &view)
{
    // Remembers one view, so repeated calls within a frame cost a comparison. The flag is needed
    // because m_lastView starts as the identity: an identity view would otherwise match it and get
    // back an unflipped matrix.
    if (!m_hasFlippedView || view != m_lastView) {
        QMatrix4x4 flip;
        flip.scale(1, -1, 1);
        m_lastView = view;
        m_lastFlippedView = flip * view;
        m_hasFlippedView = true;
    }
    return m_lastFlippedView;
}

void GLSLExternal::render(bool forceSimple, QOpenGLFramebufferObject *target)
{
    renderPasses(forceSimple, target);
}

bool GLSLExternal::framebufferUsable() const
{
    // The QPointer turns null when its context is deleted, so a new context at the same address is
    // not mistaken for the old one.
    return m_framebuffer && m_framebuffer->isValid() && m_size.width() > 0 && m_size.height() > 0 &&
           m_framebufferContext == QOpenGLContext::currentContext();
}

void GLSLExternal::runPass(int programSlot, int kind, int step)
{
    GLSLState *s = GLSL::state();
    // The values must be in place before the emission, and slots need a direct connection: a
    // queued one would run after the pass, when the program is already cleared. They stay set on
    // return for the debug elements, until finishPass.
    s->currentPassProgram = s->programs[programSlot];
    s->lastBoundProgram = nullptr;
    s->passKind = kind;
    s->step = step;
    emit signalDraw();
}

void GLSLExternal::renderPasses(bool forceSimple, QOpenGLFramebufferObject *target)
{
    GLSLState *s = GLSL::state();
    if (!s)
        return;
    GLSL::makeCurrent();
    QOpenGLFunctions *f = GLSL::functions();
    if (!f) {
        GLSL::doneCurrent();
        return;
    }
    QOpenGLFunctions_4_3_Core *core = s->core;
    s->currentExternal = this;
    // Without a framebuffer of its own in this context there is nowhere to resolve into.
    const bool simple = !core || forceSimple || !m_transparency || !framebufferUsable();
    s->simpleMode = simple ? 1 : 0;
    s->directMode = false;

    GLSL::checkErrors();
    // The size is -1 before the first resize, and GL rejects a negative viewport.
    f->glViewport(0, 0, qMax(0, m_size.width()), qMax(0, m_size.height()));
    f->glDisable(GL_BLEND);
    if (!simple)
        m_framebuffer->bind();
    else if (target)
        target->bind();

    // glClear obeys the colour and depth masks, and the transparent stages of an earlier frame
    // leave depth writes off. Without these calls the old depth values would survive the clear.
    f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    f->glEnable(GL_DEPTH_TEST);
    f->glDepthMask(GL_TRUE);
    GLSL::checkErrors();
    GLSL::storageBarrier();
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    auto finishPass = [&] {
        // With no pass program set, GLSL::end issues no draw call, so nothing is drawn by accident
        // between passes.
        s->currentPassProgram = nullptr;
        s->lastBoundProgram = nullptr;
        GLSL::checkErrors();
    };

    runPass(GLSLNonTransparentProgram, GLSLOpaquePass, GLSLSingleStep);
    GLSL::drawDebugElements();
    finishPass();

    if (!simple) {
        // One 32-bit integer per pixel: 800 by 600 needs 1920000 bytes. The width is widened first
        // so that the product is not computed in int.
        const GLsizeiptr needed = GLsizeiptr(m_size.width()) * m_size.height() * 4;
        fitStorage(core, m_counts, needed);
        fitStorage(core, m_offsets, needed);
        GLSL::checkErrors();

        const QSize drawn = target ? target->size() : m_size;
        // The framebuffer may be larger than the image, and only its used corner may be sampled.
        // Without a target, 640 by 480 inside 800 by 600 gives 0.8 for both factors.
        const float tx = float(drawn.width()) / float(m_framebuffer->width());
        const float ty = float(drawn.height()) / float(m_framebuffer->height());
        const float quadVertices[] = {-1, -1, -1, 1, 1, 1, 1, -1};
        const float quadTexCoords[] = {0, 0, 0, ty, tx, ty, tx, 0};

        core->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, m_counts);
        core->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, m_offsets);
        core->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, m_stamps);
        GLSL::checkErrors();
        // The depth test stays on against the opaque scene, but without depth writes no
        // transparent surface can hide another from the count.
        f->glDepthMask(GL_FALSE);
        f->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        GLSL::storageBarrier();

        const GLint zero = 0;
        // glBindBufferBase also changed the general binding point, which now holds the stamps
        // buffer, so the counts buffer has to be bound again before it is cleared.
        core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_counts);
        core->glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32I, GL_RED_INTEGER, GL_INT, &zero);
        GLSL::checkErrors();
        GLSL::storageBarrier();

        runPass(GLSLCountProgram, GLSLTransparentPass, GLSLCountingStep);
        GLSL::drawDebugElements();
        finishPass();
        GLSL::storageBarrier();

        // Has to run between the two transparent passes: it needs the finished counts and supplies
        // the offsets and room for the second. Slots must therefore draw the same transparent
        // geometry in both passes.
        prepareFragmentStorage();
        GLSL::checkErrors();
        GLSL::storageBarrier();
        // The stamps buffer may have been reallocated: bind it again.
        core->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, m_stamps);

        runPass(GLSLColorProgram, GLSLTransparentPass, GLSLStoringStep);
        GLSL::drawDebugElements();
        finishPass();

        if (target)
            target->bind();
        else
            QOpenGLFramebufferObject::bindDefault();

        f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The quad has to cover every pixel, whatever depth is there. Its corners run clockwise, a
        // back face by GL's default, so culling must be off too.
        f->glDisable(GL_DEPTH_TEST);
        f->glDisable(GL_CULL_FACE);
        GLSL::storageBarrier();

        QOpenGLShaderProgram *blend = s->programs[GLSLBlendProgram];
        blend->bind();
        blend->setUniformValue("uniTexture", 0);
        f->glActiveTexture(GL_TEXTURE0);
        f->glEnable(GL_TEXTURE_2D);
        f->glBindTexture(GL_TEXTURE_2D, m_framebuffer->texture());
        const GLint outColor = core->glGetFragDataLocation(blend->programId(), "outColor");
        if (outColor >= 0)
            core->glBindFragDataLocation(blend->programId(), GLuint(outColor), "outColor");
        const int screenSize = blend->uniformLocation("uniScreenSize");
        if (screenSize >= 0)
            f->glUniform2i(screenSize, m_size.width(), m_size.height());
        const int vertexLocation = blend->attributeLocation("atrVertex");
        const int texCoordLocation = blend->attributeLocation("atrTexCoord");
        // A location of -1 means that the linked program has no such active attribute. The array
        // is passed by address, so it must live until glDrawArrays.
        if (vertexLocation >= 0) {
            f->glEnableVertexAttribArray(GLuint(vertexLocation));
            f->glVertexAttribPointer(GLuint(vertexLocation), 2, GL_FLOAT, GL_FALSE, 0, quadVertices);
        }
        if (texCoordLocation >= 0) {
            f->glEnableVertexAttribArray(GLuint(texCoordLocation));
            f->glVertexAttribPointer(GLuint(texCoordLocation), 2, GL_FLOAT, GL_FALSE, 0, quadTexCoords);
        }
        f->glDrawArrays(GL_QUADS, 0, 4);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        f->glDisable(GL_TEXTURE_2D);
        if (vertexLocation >= 0)
            f->glDisableVertexAttribArray(GLuint(vertexLocation));
        if (texCoordLocation >= 0)
            f->glDisableVertexAttribArray(GLuint(texCoordLocation));
        GLSL::checkErrors();
        GLSL::storageBarrier();
        blend->release();
        GLSL::checkErrors();
    } else {
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        f->glEnable(GL_DEPTH_TEST);
        // Surfaces blend in the order they are drawn. Depth writes are off so that a near
        // transparent surface does not block a farther one drawn after it.
        f->glDepthMask(GL_FALSE);
        GLSL::storageBarrier();
        runPass(GLSLNonTransparentProgram, GLSLTransparentPass, GLSLSingleStep);
        GLSL::drawDebugElements();
        finishPass();
        GLSL::storageBarrier();
        s->programs[GLSLNonTransparentProgram]->release();
        GLSL::checkErrors();
    }

    if (m_overlay) {
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        f->glDisable(GL_DEPTH_TEST);
        f->glDepthMask(GL_FALSE);
        GLSL::storageBarrier();
        // Set by hand instead of through runPass because one pass state serves several emissions,
        // each wrapped in its layer's begin and end calls.
        s->currentPassProgram = s->programs[GLSLNonTransparentProgram];
        s->lastBoundProgram = nullptr;
        s->step = GLSLSingleStep;
        s->passKind = GLSLOverlayPass;
        for (int i = 0; i < m_overlay->layerCount(); ++i) {
            const int layer = m_overlay->layerAt(i);
            s->overlayLayer = layer;
            m_overlay->beginLayer(layer);
            emit signalDraw();
            m_overlay->endLayer(layer);
        }
        // Every pixel opaque, colours unchanged.
        f->glEnable(GL_BLEND);
        f->glDisable(GL_DEPTH_TEST);
        f->glDepthMask(GL_FALSE);
        // GL_MAX takes the larger value per channel and ignores the blend factors: (0.2, 0.4, 0.6,
        // 0.5) against (0, 0, 0, 1) becomes (0.2, 0.4, 0.6, 1). The equation is reset afterwards
        // because later blending relies on addition.
        f->glBlendEquation(GL_MAX);
        GLSL::drawRect2D(0, 0, float(m_size.width()), float(m_size.height()), QColor(0, 0, 0, 255));
        f->glBlendEquation(GL_FUNC_ADD);
        finishPass();
        GLSL::storageBarrier();
        s->programs[GLSLNonTransparentProgram]->release();
        GLSL::checkErrors();
    }

    if (simple && target)
        QOpenGLFramebufferObject::bindDefault();

    s->currentExternal = nullptr;
    // The context stays current: a paint handler is still drawing with it.
    --s->nesting;
}

void GLSLExternal::prepareFragmentStorage()
{
    QOpenGLFunctions_4_3_Core *core = GLSL::coreFunctions();
    const GLsizeiptr n = GLsizeiptr(m_size.width()) * m_size.height();
    core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_counts);
    const auto *counts =
        static_cast<const GLint *>(core->glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, n * 4, GL_MAP_READ_BIT));
    // A second binding point lets both buffers be mapped at the same time.
    core->glBindBuffer(GL_COPY_WRITE_BUFFER, m_offsets);
    auto *offsets = static_cast<GLint *>(core->glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, n * 4, GL_MAP_WRITE_BIT));
    qint64 sum = 0;
    if (counts && offsets) {
        // Running sum: counts 2, 0, 3, 1 give offsets 0, 2, 2, 5 and a total of 6, so each pixel's
        // range starts where the previous one ends. If mapping fails, the total stays 0.
        for (GLsizeiptr i = 0; i < n; ++i) {
            offsets[i] = GLint(sum);
            sum += counts[i];
        }
    } else {
        qWarning("GLSLExternal: the transparency buffers cannot be mapped");
    }
    if (offsets)
        core->glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    if (counts)
        core->glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    core->glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // Six counted fragments ask for 48 bytes. Both buffers are unmapped by now, and the old stamps
    // contents are not kept when the storage is replaced.
    fitStorage(core, m_stamps, GLsizeiptr(sum) * 8);
}

namespace GLSL {

void beginDirect(GLSLExternal *external)
{
    GLSLState *s = state();
    QOpenGLFunctions *f = functions();
    if (!s || !f)
        return;
    // Makes no context current and neither binds nor clears a framebuffer: the caller provides
    // both, and what is already drawn stays. endDirect takes the count back.
    ++s->nesting;
    s->currentExternal = external;
    s->simpleMode = 1;
    s->directMode = true;
    checkErrors();
    f->glDisable(GL_BLEND);
    f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    f->glEnable(GL_DEPTH_TEST);
    f->glDepthMask(GL_TRUE);
    checkErrors();
    storageBarrier();
    s->currentPassProgram = s->programs[GLSLNonTransparentProgram];
    s->lastBoundProgram = nullptr;
    s->passKind = GLSLOpaquePass;
    s->step = GLSLSingleStep;
}

void endDirect()
{
    GLSLState *s = state();
    if (!s || !s->directMode)
        return;
    // Closes a layer that setPassKind left open. This must precede the resets below, which drop
    // the external and the pass kind it depends on.
    if (s->passKind == GLSLOverlayPass && s->currentExternal && s->currentExternal->overlayInterface())
        s->currentExternal->overlayInterface()->endLayer(s->overlayLayer);
    if (s->currentPassProgram)
        s->currentPassProgram->release();
    s->currentPassProgram = nullptr;
    s->lastBoundProgram = nullptr;
    s->currentExternal = nullptr;
    s->directMode = false;
    s->passKind = GLSLOpaquePass;
    checkErrors();
    if (s->nesting > 0)
        --s->nesting;
}

void setPassKind(int kind, int layer)
{
    GLSLState *s = state();
    QOpenGLFunctions *f = functions();
    if (!s || !f)
        return;
    GLSLCDSInterface *overlay = s->currentExternal ? s->currentExternal->overlayInterface() : nullptr;
    // Ends the open layer before overlayLayer is overwritten, so going from layer 1 to layer 2
    // calls endLayer(1) and then beginLayer(2).
    if (s->passKind == GLSLOverlayPass && overlay)
        overlay->endLayer(s->overlayLayer);
    if (kind == GLSLOpaquePass) {
        f->glDisable(GL_BLEND);
        f->glEnable(GL_DEPTH_TEST);
        f->glDepthMask(GL_TRUE);
        s->passKind = kind;
    } else if (kind == GLSLTransparentPass) {
        f->glEnable(GL_BLEND);
        // Alpha gets its own factors so that coverage adds up: 0.5 drawn over an opaque 1 stays 1,
        // where the colour factors would give 0.75.
        f->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        f->glEnable(GL_DEPTH_TEST);
        f->glDepthMask(GL_FALSE);
        s->passKind = kind;
    } else if (kind == GLSLOverlayPass) {
        s->passKind = kind;
        s->overlayLayer = layer;
        if (overlay)
            overlay->beginLayer(layer);
    }
}

} // namespace GLSL
