#pragma once

#include "foundation/Camera.h"
#include "gl/GLSLExternal.h"

#include <QImage>
#include <QVector2D>

#include <memory>

class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class Scene;

// A coverage mask of the scene: every visible model flat white on black, at a fraction of the
// view's resolution, with the view's camera, rotation and clip planes. Label placement asks it
// for the first spot along a direction where a label no longer covers any model.
class Silhouette : public GLSLExternal {
    Q_OBJECT
public:
    Silhouette(Scene *scene, float scale, QObject *parent = nullptr);
    ~Silhouette() override;

    // Width and height are the view's frame pixels; the pass renders at scale times that.
    void resize(int width, int height) override;
    QOpenGLFramebufferObject *framebuffer() const { return m_framebuffer.get(); }
    // One pass of the mask's render; only the opaque pass draws.
    void drawPass();

    // Start, direction and label size in frame pixels; so is the answer.
    QVector2D findFreePlace(const QVector2D &start, const QVector2D &direction, const QVector2D &labelSize);
    QVector2D findFreePlace(const QVector2D &start, const QVector2D &direction);

    float scale() const { return m_scale; }
    QOpenGLShaderProgram *program() const { return m_program; }

    // The search itself, over a mask read back from the pass (pass pixels; the first byte of a
    // pixel tells coverage). Exposed for the placement of labels on images of other origins.
    static QVector2D searchFreePlace(const QImage &mask, float scale, int passWidth, const QVector2D &start,
                                     const QVector2D &direction, const QVector2D &labelSize);

private:
    QImage readMask() const;

    Scene *m_scene;
    QOpenGLShaderProgram *m_program = nullptr;
    QImage m_mask;
    bool m_maskCurrent = false;
    Camera m_camera{45.0f};
    float m_scale;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
};
