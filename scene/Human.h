#pragma once

#include "foundation/Camera.h"
#include "foundation/ModelTransform.h"
#include "gl/GLSLExternal.h"

#include <memory>

class Model3D;
class QOpenGLFramebufferObject;
class Scene;

// A small grey human figure that turns with the scene and so shows its orientation. Rendered
// off screen at 100 x 100 pixels into a framebuffer of its own, which the view's corner overlay
// draws.
class Human : public GLSLExternal {
    Q_OBJECT
public:
    explicit Human(Scene *scene, QObject *parent = nullptr);
    ~Human() override;

    // Made on first use at the render size, in the context current then (the one that
    // renders the figure).
    QOpenGLFramebufferObject *framebuffer();

    // False when the figure's resource could not be read; the figure then draws nothing.
    bool hasFigure() const;

public slots:
    void slotDraw();

private:
    Scene *m_scene;
    ModelTransform m_transform;
    Camera m_camera{45.0f};
    std::unique_ptr<Model3D> m_model;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
};
