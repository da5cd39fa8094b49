/*
 * Draws the visible models into a small framebuffer and searches the result for room for labels. A
 * resize or an opaque pass marks the image in main memory as stale, and the next findFreePlace
 * reads it back once for all the searches that follow. The search runs in pass pixels: positions
 * and sizes are multiplied by the scale on the way in, and the distance found is divided by it on
 * the way out. A mask that could not be read counts as empty, so each place in it is free.
 */
#include "scene/Silhouette.h"

#include "gl/GLSLShaderLoader.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_3_0>
#include <QOpenGLFunctions_4_3_Core>
#include <QOpenGLShaderProgram>

#include <cmath>

namespace {

// Offsets on the border of a w x h rectangle centred at the origin, every 2 pixels, each side
// walked from a corner; the centre alone when the rectangle is too small for any.
QVector<QVector2D> borderOffsets(float w, float h)
{
    // Each side starts 2 pixels after its corner and may end on the next, so no corner is taken
    // twice. An 8 x 8 rectangle gives four offsets per side, 16 in all; with both sides under 2
    // only the centre remains.
    QVector<QVector2D> offsets;
    const float hw = w / 2, hh = h / 2;
    for (float t = -hh + 2; t <= hh; t += 2)
        offsets.append(QVector2D(-hw, t));
    for (float t = -hw + 2; t <= hw; t += 2)
        offsets.append(QVector2D(t, hh));
    for (float t = hh - 2; t >= -hh; t -= 2)
        offsets.append(QVector2D(hw, t));
    for (float t = hw - 2; t >= -hw; t -= 2)
        offsets.append(QVector2D(t, -hh));
    if (offsets.isEmpty())
        offsets.append(QVector2D(0, 0));
    return offsets;
}

bool covered(const QImage &mask, const QVector2D &point)
{
    const int x = int(std::lround(point.x()));
    const int y = int(std::lround(point.y()));
    // Points outside the mask count as free, so a label may be placed beyond the edge of the
    // frame.
    if (x < 0 || y < 0 || x >= mask.width() || y >= mask.height())
        return false;
    // QImage::pixel gives 0xAARRGGBB, so this tests blue. Alpha could not serve, because the
    // background is cleared to opaque black.
    return (mask.pixel(x, y) & 0xff) != 0;
}

} // namespace

Silhouette::Silhouette(Scene *scene, float scale, QObject *parent)
    : GLSLExternal(false, parent), m_scene(scene), m_scale(scale)
{
    GLSLResult result;
    m_program = GLSL::loadProgram(QStringLiteral(":/resources/shaders/additional/vert_silhouette.txt"),
                                  QStringLiteral(":/resources/shaders/additional/frag_silhouette.txt"), &result);
    if (!m_program)
        qCritical("Silhouette: %s", qPrintable(result.message));
}

Silhouette::~Silhouette()
{
    // The framebuffer and the program need a current context to be freed. The framebuffer is reset
    // by hand because as a member it would otherwise go after doneCurrent.
    GLSL::makeCurrent();
    m_framebuffer.reset();
    delete m_program;
    GLSL::doneCurrent();
}

void Silhouette::resize(int width, int height)
{
    // The size is cut to whole pixels, so at scale 0.5 the widths 1000 and 1001 both give 500 and
    // the second resize changes nothing.
    const QSize passSize(int(float(width) * m_scale), int(float(height) * m_scale));
    if (passSize == size())
        return;
    GLSLExternal::resize(passSize.width(), passSize.height());
    m_camera.setViewport(passSize, 1, 1000);
    GLSL::makeCurrent();
    m_framebuffer.reset();
    // An empty size or a missing context leaves no framebuffer, and readMask then returns a null
    // image.
    if (passSize.width() > 0 && passSize.height() > 0 && QOpenGLContext::currentContext()) {
        QOpenGLFramebufferObjectFormat format;
        format.setMipmap(false);
        m_framebuffer = std::make_unique<QOpenGLFramebufferObject>(passSize, format);
    }
    GLSL::doneCurrent();
    m_maskCurrent = false;
}

void Silhouette::drawPass()
{
    if (GLSL::passKind() != GLSLOpaquePass)
        return;
    // The pass has a camera of its own because its viewport is the reduced size; position,
    // rotation and zoom are carried over from the scene's camera before the matrices are loaded.
    Camera &camera = m_scene->camera();
    if (m_camera.position() != camera.position())
        m_camera.setPosition(camera.position());
    if (m_camera.rotation() != camera.rotation())
        m_camera.setRotation(camera.rotation());
    if (m_camera.zoom() != camera.zoom())
        m_camera.setZoom(camera.zoom());
    m_camera.loadMatrices();

    QOpenGLFunctions *f = GLSL::functions();
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);

    // A vertex passes through the mesh matrix first, then the segmentation matrix and last the
    // scene's transform. The inner push and pop keep one model's matrices from reaching the next.
    GLSL::pushMatrix(GLSLModelStack);
    GLSL::multMatrix(GLSLModelStack, m_scene->transform().matrix());
    for (int i = 0; i < m_scene->count(); ++i) {
        if (!m_scene->modelInfo(i).visible)
            continue;
        GLSL::pushMatrix(GLSLModelStack);
        GLSL::multMatrix(GLSLModelStack, m_scene->segmentationMatrix(i));
        GLSL::multMatrix(GLSLModelStack, m_scene->meshMatrix(i));
        m_scene->model(i)->drawWithMaterial(GLSL::material3D);
        GLSL::popMatrix(GLSLModelStack);
    }
    GLSL::popMatrix(GLSLModelStack);
    // The picture has changed, but the read back waits until a label asks for it.
    m_maskCurrent = false;
}

QVector2D Silhouette::findFreePlace(const QVector2D &start, const QVector2D &direction, const QVector2D &labelSize)
{
    if (!m_maskCurrent) {
        // Reading from the GPU is slow, so the image is kept even when it is null; a failed read
        // is not repeated before the next render or resize.
        m_mask = readMask();
        m_maskCurrent = true;
    }
    return searchFreePlace(m_mask, m_scale, width(), start, direction, labelSize);
}

QImage Silhouette::readMask() const
{
    if (!m_framebuffer)
        return QImage();
    // Through the texture, which every context of the share group sees; the framebuffer object
    // itself exists only in the context that rendered it.
    GLSL::makeCurrent();
    QImage image;
    QOpenGLFunctions_3_0 *legacy = GLSL::legacyFunctions();
    QOpenGLFunctions_4_3_Core *core = GLSL::coreFunctions();
    if (legacy || core) {
        image = QImage(m_framebuffer->size(), QImage::Format_RGBA8888);
        QOpenGLFunctions *f = GLSL::functions();
        f->glBindTexture(GL_TEXTURE_2D, m_framebuffer->texture());
        // A row of four-byte pixels is always a multiple of 4 bytes long, so GL's rows match those
        // of the QImage without padding.
        f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (core)
            core->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        else
            legacy->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        f->glBindTexture(GL_TEXTURE_2D, 0);
        // GL rows run bottom up; the mask is indexed like the frame, top down.
        image = image.mirrored(false, true);
    } else {
        qCritical("Silhouette: no GL functions to read the mask with");
    }
    GLSL::doneCurrent();
    return image;
}

QVector2D Silhouette::findFreePlace(const QVector2D &start, const QVector2D &direction)
{
    // At scales below 2 this size shrinks to the centre alone, which makes the search a test of
    // single points.
    return findFreePlace(start, direction, QVector2D(1, 1));
}

QVector2D Silhouette::searchFreePlace(const QImage &mask, float scale, int passWidth, const QVector2D &start,
                                      const QVector2D &direction, const QVector2D &labelSize)
{
    const QVector2D s = start * scale;
    // The size is kept at one pass pixel or more, however small the label or the scale.
    const float w = std::max(labelSize.x() * scale, 1.0f);
    const float h = std::max(labelSize.y() * scale, 1.0f);
    const QVector<QVector2D> offsets = borderOffsets(w, h);
    auto occupied = [&](float t) {
        const QVector2D centre = s + direction * t;
        for (const QVector2D &o : offsets)
            if (covered(mask, centre + o))
                return true;
        return false;
    };
    // The interval is in pass pixels and starts as long as the pass is wide, whatever the
    // direction. Probes at a quarter and three quarters cut it to a quarter or three quarters of
    // its length each round. From 0 to 400 they lie at 100 and 300: both occupied leaves 300 to
    // 400, only the first 0 to 300, only the second 100 to 400, neither 0 to 100.
    float nearT = 0, farT = float(passWidth);
    while (farT - nearT > 1.4f) {
        const float g = farT - nearT;
        const bool a = occupied(nearT + 0.25f * g);
        const bool b = occupied(nearT + 0.75f * g);
        if (a && b)
            nearT += 0.75f * g;
        else if (a)
            farT = nearT + 0.75f * g;
        else if (b)
            nearT += 0.25f * g;
        else
            farT = nearT + 0.25f * g;
    }
    // The middle of the last interval is at most 0.7 pass pixels from either end. At scale 0.5 a
    // distance of 50 pass pixels becomes 100 frame pixels for a direction of length one.
    return start + direction * ((nearT + farT) / 2) / scale;
}
