#pragma once

#include "gl/GLSLImmediate.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLResult.h"
#include "gl/GLSLShapes.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QMessageBox>
#include <QSize>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>

#include <memory>
#include <vector>

class GLSLExternal;
namespace GLSL::Debug {
class Element;
}
class QFontMetrics;
class QOffscreenSurface;
class QOpenGLFunctions;
class QOpenGLFunctions_3_0;
class QOpenGLFunctions_4_3_Core;
class QOpenGLShaderProgram;

// The kind of the pass being drawn.
enum GLSLPassKind : int {
    GLSLOpaquePass = 0,
    GLSLTransparentPass = 1,
    GLSLOverlayPass = 2,
};

// Transparency steps of a frame: one single pass, or counting and storing of the
// order-independent transparency.
enum GLSLTransparencyStep : int {
    GLSLSingleStep = 0,
    GLSLCountingStep = 1,
    GLSLStoringStep = 2,
};

// Slots of the six system programs.
enum GLSLSystemProgram : int {
    GLSLBlendProgram = 0,
    GLSLCountProgram = 1,
    GLSLColorProgram = 2,
    GLSLTextOitProgram = 3,
    GLSLTextProgram = 4,
    GLSLNonTransparentProgram = 5,
    GLSLSystemProgramCount = 6,
};

// The process-wide GL state through which the 3-D scene draws. GUI thread only; created by
// GLSL::initialize after the application object, destroyed by GLSL::shutdown.
struct GLSLState {
    GLSLState();
    ~GLSLState();
    GLSLState(const GLSLState &) = delete;
    GLSLState &operator=(const GLSLState &) = delete;

    QOpenGLShaderProgram *programs[GLSLSystemProgramCount] = {};
    QOffscreenSurface *surface = nullptr;
    QOpenGLFunctions_4_3_Core *core = nullptr;
    QOpenGLFunctions_3_0 *legacy = nullptr;

    GLSLExternal *currentExternal = nullptr;
    QOpenGLShaderProgram *currentPassProgram = nullptr;
    QOpenGLShaderProgram *lastBoundProgram = nullptr;
    GLSLMaterial litMaterial;

    int passKind = GLSLOpaquePass;
    int step = GLSLSingleStep;
    int simpleMode = 1;
    bool directMode = false;
    int overlayLayer = 0;
    bool colorBufferMode = false;

    QList<GLSLAttribute> attributes;
    bool attributesChanged = false;

    QVector3D lightDirection{0, 0, 1};
    QColor lightColor{255, 255, 255, 255};

    QList<bool> clipPlanesEnabled;
    QVector4D clipPlanes[6];
    float clipDepth = 0;

    int nesting = 0;
    // Whether the outermost GLSL::makeCurrent made the share context current itself, and so
    // must release it again.
    bool madeCurrent = false;

    GLSLMaterial material2D;
    GLSLMaterial material3D;
    GLSLMaterial materialText2D;
    GLSLMaterial materialText3D;
    GLSLMaterial materialText2DOit;
    GLSLMaterial materialText3DOit;

    GLSLShapes shapes;
    GLSLImmediate immediate;

    std::vector<std::unique_ptr<GLSL::Debug::Element>> debugElements;
    qint64 debugClock = 0;
    QVector2D messageCursor{5, 5};

    QFont font;
    QFontMetrics *fontMetrics = nullptr;
};

namespace GLSL {

// The state, or null before start-up and after shutdown.
GLSLState *state();

GLSLResult initialize();
void createState(GLSLResult &result);
void destroyState(GLSLState *state);
void shutdown();

// Brackets GL work outside paint handlers; sections nest.
void makeCurrent();
void doneCurrent();

QOpenGLFunctions *functions();
QOpenGLFunctions_4_3_Core *coreFunctions();
QOpenGLFunctions_3_0 *legacyFunctions();
// 3 with the GL 4.3 table, else 2.
int pipelineLevel();
QOpenGLShaderProgram *systemProgram(GLSLSystemProgram slot);

int passKind();
int transparencyStep();
bool isSimpleMode();
bool isDirectMode();
int currentOverlayLayer();
bool isOverlayLayer(int layer);

GLSLExternal *currentExternal();
QSize currentSize();
int currentWidth();
int currentHeight();
bool currentFlipY();

// Logs every pending GL error as "OpenGL error: <code>"; returns 0.
int checkErrors();
// Makes shader-storage writes visible and unbinds the buffer targets.
void storageBarrier();

} // namespace GLSL

// A modal message box without parent; returns the pressed button.
int execMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                   QMessageBox::StandardButtons buttons = QMessageBox::NoButton);
