/*
 * Loads a human figure from a compiled-in OBJ mesh and draws it with the scene's rotation. The
 * constructor reads, uploads and centres the mesh, and fixes the camera. Afterwards the base
 * class's draw signal leads to slotDraw, which takes the rotation afresh from the scene, so nobody
 * has to report a turn. A mesh that cannot be read is logged and leaves the geometry empty, which
 * hasFigure reports and slotDraw checks.
 */
#include "scene/Human.h"

#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "mesh/MeshReaders.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include <QFile>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <cfloat>

namespace {

constexpr int figureSize = 100;

} // namespace

Human::Human(Scene *scene, QObject *parent) : GLSLExternal(false, parent), m_scene(scene)
{
    connect(this, &GLSLExternal::signalDraw, this, &Human::slotDraw);
    m_model = std::make_unique<Model3D>();

    QFile file(QStringLiteral(":/resources/models/refmodel.obj"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        MeshData mesh;
        QString error;
        const bool read = readObjMesh(&file, &mesh, &error);
        file.close();
        if (!read) {
            qCritical("Human: the figure cannot be read: %s", qPrintable(error));
        } else if (!mesh.positions.isEmpty()) {
            // The upload creates GL data, so a context has to be current around it.
            GLSL::makeCurrent();
            m_model->geometry()->glMesh()->setPositions(mesh.positions.constData(), mesh.positions.size(), 12, 0,
                                                       mesh.indices.constData(), mesh.indices.size(), true);
            GLSL::doneCurrent();
            GLSLMaterial &material = m_model->material();
            material.diffuse = QColor(128, 128, 128, 255);
            material.specular = QColor(0, 0, 0, 255);
            material.culling = 2;

            // The bounds start inverted, so the first vertex replaces both ends on each axis.
            QVector3D minimum(FLT_MAX, FLT_MAX, FLT_MAX), maximum(-FLT_MAX, -FLT_MAX, -FLT_MAX);
            for (const QVector3D &p : mesh.positions) {
                for (int axis = 0; axis < 3; ++axis) {
                    minimum[axis] = std::min(minimum[axis], p[axis]);
                    maximum[axis] = std::max(maximum[axis], p[axis]);
                }
            }
            // Brings the middle of the bounding box to the origin: an axis running from 0 to 4
            // gives a shift of -2.
            m_transform.setTranslation(-(minimum + maximum) / 2);
            m_transform.setUniformScale(20);
            m_camera.setPosition(QVector3D(0, 0, 50));
        }
    } else {
        qCritical("Human: the figure's resource cannot be opened");
    }

    GLSLExternal::resize(figureSize, figureSize);
    m_camera.setViewport(QSize(figureSize, figureSize), 1, 1000);
}

Human::~Human()
{
    // Both members own GL objects, so they are released here by hand while a context is current,
    // not by the implicit member destruction that follows this body.
    GLSL::makeCurrent();
    m_framebuffer.reset();
    m_model.reset();
    GLSL::doneCurrent();
}

QOpenGLFramebufferObject *Human::framebuffer()
{
    if (!m_framebuffer) {
        GLSL::makeCurrent();
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        format.setMipmap(false);
        m_framebuffer = std::make_unique<QOpenGLFramebufferObject>(size(), format);
        GLSL::doneCurrent();
    }
    return m_framebuffer.get();
}

bool Human::hasFigure() const
{
    return m_model && m_model->geometry() && !m_model->geometry()->glMesh()->isEmpty();
}

void Human::slotDraw()
{
    // The signal can come for other passes too; clearing again in one of those would wipe the
    // figure.
    if (GLSL::passKind() != GLSLOpaquePass)
        return;
    QOpenGLFunctions *f = GLSL::functions();
    // Alpha 0 keeps the surroundings transparent. The clear comes before the empty check, so a
    // figure drawn earlier disappears once the scene has no models.
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (m_scene->count() == 0 || !hasFigure())
        return;
    // The roll turns the figure's own frame into the scene's before the scene's turn applies.
    m_transform.setRotation(m_scene->transform().rotation() * QQuaternion::fromEulerAngles(0, 0, 90));
    m_camera.loadMatrices();
    GLSL::pushClipPlanes(false);
    GLSL::pushMatrix(GLSLModelStack);
    GLSL::multMatrix(GLSLModelStack, m_transform.matrix());
    m_model->draw();
    GLSL::popMatrix(GLSLModelStack);
    GLSL::popClipPlanes();
}
