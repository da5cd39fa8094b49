/*
 * Owns the one shared GL state: builds it at start-up, tears it down at shutdown and answers
 * queries about the pass being drawn. initialize creates the holder and lets createState pick the
 * 4.3 core or 3.0 functions, load the shader programs and derive the text materials from them. GL
 * work on the state runs between makeCurrent and doneCurrent, which nest by a count kept in the
 * state. While no state exists, the queries return fixed defaults.
 */
#include "gl/GLSLState.h"

#include "gl/GLSLDebug.h"
#include "gl/GLSLExternal.h"
#include "gl/GLSLShaderLoader.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "resources/BuiltInResources.h"

#include <QFontMetrics>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_3_0>
#include <QOpenGLFunctions_4_3_Core>
#include <QOpenGLShaderProgram>
#include <QtDebug>

namespace {

// The global holder: a heap cell pointing at the state, null before start-up and after shutdown.
GLSLState **holder = nullptr;

const char *const shaderRoot = ":/resources/shaders/";

struct ProgramSource {
    GLSLSystemProgram slot;
    const char *vertex;
    const char *fragment;
};

// In the order of building; the last four need GL 4.3.
const ProgramSource programSources[] = {
    {GLSLNonTransparentProgram, "system/vert_color.txt", "system/frag_nontrans.txt"},
    {GLSLTextProgram, "system/vert_color.txt", "system/frag_text_gl2.txt"},
    {GLSLTextOitProgram, "system/vert_color.txt", "system/frag_text_gl4.txt"},
    {GLSLCountProgram, "system/vert_simple.txt", "system/frag_count.txt"},
    {GLSLBlendProgram, "system/vert_direct.txt", "system/frag_blend.txt"},
    {GLSLColorProgram, "system/vert_color.txt", "system/frag_color.txt"},
};

// Frees only the cell, so the state it points at must be destroyed first.
void clearHolder()
{
    delete holder;
    holder = nullptr;
}

// Gives up a half-built state after a shader failure, releasing the context it made current.
void abandonState()
{
    // Balances the makeCurrent of createState, so that destroyState's own pair starts from a count
    // of 0 and its doneCurrent can release the context.
    GLSL::doneCurrent();
    if (holder && *holder)
        GLSL::destroyState(*holder);
    clearHolder();
}

} // namespace

GLSLState::GLSLState()
{
    font.setPixelSize(15);
}

GLSLState::~GLSLState() = default;

namespace GLSL {

GLSLState *state()
{
    return holder ? *holder : nullptr;
}

GLSLResult initialize()
{
    GLSLResult result;
    if (holder) {
        // A second start-up would leak the first state and its programs.
        qWarning("GLSL::initialize: the GL state exists already");
        return result;
    }
    initBuiltInResources();
    holder = new GLSLState *(nullptr);
    createState(result);
    return result;
}

// After a shader failure the state is destroyed and the holder cleared, so initialize can be tried
// again. When no GL functions are found, the state stays in the holder until shutdown.
void createState(GLSLResult &result)
{
    // Stored in the holder at once, because makeCurrent looks the state up there and would
    // otherwise do nothing.
    GLSLState *s = new GLSLState;
    *holder = s;
    s->nesting = 0;
    s->material2D = GLSL::material2D;
    s->material3D = GLSL::material3D;

    QOpenGLContext *share = QOpenGLContext::globalShareContext();
    s->surface = new QOffscreenSurface;
    if (share)
        s->surface->setFormat(share->format());
    s->surface->create();

    makeCurrent();

    const QSurfaceFormat format = s->surface->format();
    // 4.2 fails this test, while 4.3 and 5.0 pass. A core set that will not initialise is dropped,
    // which leads to the 3.0 set below.
    const bool level43 = format.majorVersion() > 4 || (format.majorVersion() == 4 && format.minorVersion() >= 3);
    if (level43 && QOpenGLContext::currentContext()) {
        s->core = new QOpenGLFunctions_4_3_Core;
        if (!s->core->initializeOpenGLFunctions()) {
            delete s->core;
            s->core = nullptr;
        }
    }
    if (!s->core) {
        s->legacy = new QOpenGLFunctions_3_0;
        if (!QOpenGLContext::currentContext() || !s->legacy->initializeOpenGLFunctions()) {
            delete s->legacy;
            s->legacy = nullptr;
            result.code = GLSLResult::NoFunctions;
            result.message = QStringLiteral("OpenGL 3,4 initialization error.");
            return;
        }
    }

    // Without the 4.3 functions only the first two table rows are built, the non-transparent and
    // text programs, so the order of programSources matters.
    const int programCount = s->core ? GLSLSystemProgramCount : 2;
    for (int i = 0; i < programCount; ++i) {
        const ProgramSource &source = programSources[i];
        GLSLResult loaded;
        QOpenGLShaderProgram *program = loadProgram(QLatin1String(shaderRoot) + QLatin1String(source.vertex),
                                                    QLatin1String(shaderRoot) + QLatin1String(source.fragment),
                                                    &loaded);
        if (!program) {
            // This deletes s, so nothing may touch it afterwards; the failure is reported from the
            // local copy.
            abandonState();
            result = loaded;
            return;
        }
        s->programs[source.slot] = program;
    }

    QOpenGLFunctions *f = functions();
    f->glEnable(GL_TEXTURE_2D);
    for (int i = 0; i < 6; ++i)
        f->glDisable(GL_CLIP_DISTANCE0 + i);
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_STENCIL_TEST);
    f->glDisable(GL_BLEND);
    f->glActiveTexture(GL_TEXTURE0);

    s->currentExternal = nullptr;
    s->currentPassProgram = nullptr;
    s->lastBoundProgram = nullptr;
    s->attributesChanged = false;
    s->litMaterial.culling = 2;

    s->lightColor = QColor(255, 255, 255, 255);
    s->lightDirection = QVector3D(0, 0, 1);
    s->clipDepth = 0;
    s->messageCursor = QVector2D(5, 5);
    s->font.setPixelSize(15);
    // QFontMetrics keeps the font as it was when constructed, so a later change to the font needs
    // a new object.
    s->fontMetrics = new QFontMetrics(s->font);

    createShapes(s->shapes);

    s->material2D = GLSL::material2D;
    s->material3D = GLSL::material3D;
    // Text styles are copies of the plain materials with the text program put in the single step,
    // so they must be made after the program loop. Later changes to the plain materials do not
    // reach them.
    s->materialText2D = s->material2D;
    s->materialText2D.programs[GLSLSingleStep] = s->programs[GLSLTextProgram];
    GLSL::materialText2D = s->materialText2D;
    s->materialText3D = s->material3D;
    s->materialText3D.programs[GLSLSingleStep] = s->programs[GLSLTextProgram];
    GLSL::materialText3D = s->materialText3D;
    if (s->core) {
        s->materialText2DOit = s->material2D;
        s->materialText2DOit.programs[GLSLCountingStep] = s->programs[GLSLCountProgram];
        s->materialText2DOit.programs[GLSLStoringStep] = s->programs[GLSLTextOitProgram];
        GLSL::materialText2DOit = s->materialText2DOit;
        s->materialText3DOit = s->material3D;
        s->materialText3DOit.programs[GLSLCountingStep] = s->programs[GLSLCountProgram];
        s->materialText3DOit.programs[GLSLStoringStep] = s->programs[GLSLTextOitProgram];
        GLSL::materialText3DOit = s->materialText3DOit;
    }

    s->immediate.begun = false;
    resetMatrixStacks();
    if (s->core)
        s->colorBufferMode = false;

    doneCurrent();
    result = GLSLResult();
}

void destroyState(GLSLState *s)
{
    if (!s)
        return;
    // Deleting programs and GL buffers needs a current context, so it happens inside this pair;
    // the function objects and the surface go only afterwards.
    makeCurrent();
    for (int slot : {GLSLCountProgram, GLSLColorProgram, GLSLBlendProgram, GLSLTextOitProgram,
                     GLSLNonTransparentProgram, GLSLTextProgram}) {
        delete s->programs[slot];
        s->programs[slot] = nullptr;
    }
    destroyShapes(s->shapes);
    doneCurrent();
    // A start-up that failed for want of functions leaves the share context current on the
    // surface about to go.
    QOpenGLContext *share = QOpenGLContext::globalShareContext();
    // In that case the count was already 1, went to 2 and came back to 1, so the doneCurrent above
    // released nothing. The surface check leaves alone a context that is current on some other
    // surface.
    if (share && QOpenGLContext::currentContext() == share && share->surface() == s->surface)
        share->doneCurrent();
    delete s->legacy;
    delete s->core;
    delete s->surface;
    s->debugElements.clear();
    delete s->fontMetrics;
    // The shared text styles would otherwise keep pointers to the programs just deleted.
    GLSL::materialText2D = GLSLMaterial();
    GLSL::materialText3D = GLSLMaterial();
    GLSL::materialText2DOit = GLSLMaterial();
    GLSL::materialText3DOit = GLSLMaterial();
    if (holder && *holder == s)
        *holder = nullptr;
    delete s;
}

void shutdown()
{
    if (!holder)
        return;
    destroyState(*holder);
    clearHolder();
}

// Makes the share context current on the offscreen surface only when no context is current, so a
// call from within a paint handler keeps that handler's context. Two nested calls take the count
// to 2, and only the second doneCurrent can release.
void makeCurrent()
{
    GLSLState *s = state();
    if (!s)
        return;
    if (s->nesting <= 0)
        s->madeCurrent = false;
    if (!QOpenGLContext::currentContext()) {
        QOpenGLContext *share = QOpenGLContext::globalShareContext();
        if (share && s->surface && share->makeCurrent(s->surface))
            s->madeCurrent = true;
    }
    ++s->nesting;
}

void doneCurrent()
{
    GLSLState *s = state();
    // An unpaired call must neither drive the count negative nor release a context that some
    // paint handler is still drawing with.
    if (!s || s->nesting <= 0)
        return;
    if (--s->nesting > 0)
        return;
    if (s->madeCurrent) {
        QOpenGLContext *share = QOpenGLContext::globalShareContext();
        if (share && QOpenGLContext::currentContext() == share)
            share->doneCurrent();
        s->madeCurrent = false;
    }
}

// Follows whichever context is current, not necessarily the share context; null when there is
// none.
QOpenGLFunctions *functions()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->functions() : nullptr;
}

QOpenGLFunctions_4_3_Core *coreFunctions()
{
    GLSLState *s = state();
    return s ? s->core : nullptr;
}

QOpenGLFunctions_3_0 *legacyFunctions()
{
    GLSLState *s = state();
    return s ? s->legacy : nullptr;
}

int pipelineLevel()
{
    return coreFunctions() ? 3 : 2;
}

QOpenGLShaderProgram *systemProgram(GLSLSystemProgram slot)
{
    GLSLState *s = state();
    return s && slot >= 0 && slot < GLSLSystemProgramCount ? s->programs[slot] : nullptr;
}

// Without a state, this and the queries below answer opaque pass, single step, simple mode on and
// direct mode off.
int passKind()
{
    GLSLState *s = state();
    return s ? s->passKind : GLSLOpaquePass;
}

int transparencyStep()
{
    GLSLState *s = state();
    return s ? s->step : GLSLSingleStep;
}

bool isSimpleMode()
{
    GLSLState *s = state();
    return !s || s->simpleMode != 0;
}

bool isDirectMode()
{
    GLSLState *s = state();
    return s && s->directMode;
}

int currentOverlayLayer()
{
    GLSLState *s = state();
    return s ? s->overlayLayer : 0;
}

bool isOverlayLayer(int layer)
{
    GLSLState *s = state();
    return s && s->passKind == GLSLOverlayPass && s->overlayLayer == layer;
}

GLSLExternal *currentExternal()
{
    GLSLState *s = state();
    return s ? s->currentExternal : nullptr;
}

// With no render target the size is (-1, -1), which QSize treats as invalid, and currentWidth and
// currentHeight then return -1.
QSize currentSize()
{
    GLSLExternal *external = currentExternal();
    return external ? external->size() : QSize(-1, -1);
}

int currentWidth()
{
    return currentSize().width();
}

int currentHeight()
{
    return currentSize().height();
}

bool currentFlipY()
{
    GLSLExternal *external = currentExternal();
    return external && external->flipY();
}

int checkErrors()
{
    QOpenGLFunctions *f = functions();
    if (!f)
        return 0;
    // A lost context can report errors for ever.
    for (int i = 0; i < 64; ++i) {
        // glGetError hands out one recorded error per call, so it is called until none is left or
        // 64 have been logged.
        const GLenum error = f->glGetError();
        if (error == GL_NO_ERROR)
            break;
        qInfo("OpenGL error: %d", int(error));
    }
    return 0;
}

void storageBarrier()
{
    GLSLState *s = state();
    QOpenGLFunctions *f = functions();
    if (!s || !f)
        return;
    if (s->simpleMode == 0 && s->core) {
        // Makes earlier shader writes to storage buffers visible to later shader reads, which
        // could otherwise see old data.
        s->core->glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        s->core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    // While a buffer stays bound here, vertex and index pointers count as offsets into it, so
    // drawing from client memory needs both at 0.
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

} // namespace GLSL

// Blocks until the box is closed and returns the button chosen. exec runs a nested event loop, so
// other events, repaints included, may be handled meanwhile.
int execMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                   QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    return box.exec();
}
