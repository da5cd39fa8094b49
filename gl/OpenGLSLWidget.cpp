#include "gl/OpenGLSLWidget.h"

#include "gl/GLSLExternal.h"

OpenGLSLWidget::OpenGLSLWidget(QWidget *parent, Qt::WindowFlags flags)
    : QOpenGLWidget(parent, flags), m_external(new GLSLExternal(true, this))
{
    connect(m_external, &GLSLExternal::signalDraw, this, &OpenGLSLWidget::slotDraw);
}

OpenGLSLWidget::~OpenGLSLWidget()
{
    // Framebuffer objects belong to the context they were made in: free the external's own
    // while the widget's context still exists.
    makeCurrent();
    delete m_external;
    m_external = nullptr;
    doneCurrent();
}

void OpenGLSLWidget::slotDraw()
{
    drawScene();
}

void OpenGLSLWidget::paintGL()
{
    m_external->render(false, nullptr);
}

void OpenGLSLWidget::drawScene() {}
