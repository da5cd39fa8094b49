#pragma once

#include <QOpenGLWidget>

class GLSLExternal;

// The base of every widget that draws a scene through the GL framework: its paint handler runs
// one frame of its external, and drawScene is called once per pass. Subclasses resize the
// external to their pixel size and check the pass kind.
class OpenGLSLWidget : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit OpenGLSLWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~OpenGLSLWidget() override;

    GLSLExternal *external() const { return m_external; }

public slots:
    void slotDraw();

protected:
    void paintGL() override;
    virtual void drawScene();

private:
    GLSLExternal *m_external = nullptr;
};
