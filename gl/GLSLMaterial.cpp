/*
 * Turns a GLSLMaterial into GL state and issues the draw calls that use it. A caller declares
 * vertex arrays with setAttribute, calls drawElements or drawArrays, which run apply, and then
 * clearAttributes; the declarations wait in the GLSLState until apply knows the program and can
 * look up their locations. apply also remembers the last bound program there, so that a run of
 * draws with the pass's default program binds it once. The colour overloads borrow the current lit
 * material and change just its diffuse colour.
 */
#include "gl/GLSLMaterial.h"

#include "gl/GLSLExternal.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"

#include <QOpenGLFunctions>
#include <QOpenGLFunctions_3_0>
#include <QOpenGLFunctions_4_3_Core>
#include <QOpenGLShaderProgram>

#include <cmath>

namespace {

GLSLMaterial sharedMaterial(bool lighting, float addedDepth, bool ignoreClipPlanes, bool screenSpace)
{
    GLSLMaterial m;
    // Differs from the default emission in alpha alone, and setColor3 drops alpha on upload.
    m.emission = QColor(0, 0, 0, 0);
    m.culling = 2;
    m.lighting = lighting;
    m.addedDepth = addedDepth;
    m.ignoreClipPlanes = ignoreClipPlanes;
    m.screenSpace = screenSpace;
    return m;
}

// uniformLocation gives -1 for a uniform the program lacks or the linker removed; skipping it lets
// apply serve shaders that use different sets of uniforms. Alpha is left out, as the target is a
// three-component vector.
void setColor3(QOpenGLShaderProgram *program, const char *name, const QColor &color)
{
    const int location = program->uniformLocation(name);
    if (location >= 0)
        program->setUniformValue(location, QVector3D(color.redF(), color.greenF(), color.blueF()));
}

template <typename T> void setValue(QOpenGLShaderProgram *program, const char *name, const T &value)
{
    const int location = program->uniformLocation(name);
    if (location >= 0)
        program->setUniformValue(location, value);
}

} // namespace

namespace GLSL {

GLSLMaterial materialLit = sharedMaterial(true, 0, false, false);
// Depth is shifted by -1, clip planes are ignored and vertices go through the 2-D projection
// instead of the matrix stacks.
GLSLMaterial material2D = sharedMaterial(false, -1, true, true);
GLSLMaterial material3D = sharedMaterial(false, 0, false, false);
GLSLMaterial materialText2D;
GLSLMaterial materialText3D;
GLSLMaterial materialText2DOit;
GLSLMaterial materialText3DOit;

} // namespace GLSL

// texture, textureSize, clockwiseFront and programs keep their in-class defaults, so the result is
// untextured and draws with the pass's program.
GLSLMaterial::GLSLMaterial(const QColor &diffuse, const QColor &specular, const QColor &emission, float shininess,
                           float addedDepth, int culling, bool lighting, bool screenSpace, bool ignoreClipPlanes)
    : diffuse(diffuse), specular(specular), emission(emission), shininess(shininess), culling(culling),
      lighting(lighting), addedDepth(addedDepth), ignoreClipPlanes(ignoreClipPlanes), screenSpace(screenSpace)
{
}

void GLSLMaterial::apply() const
{
    GLSLState *s = GLSL::state();
    QOpenGLFunctions *f = GLSL::functions();
    if (!s || !f)
        return;
    // A material with its own programs forces a bind now, and because lastBoundProgram stays null
    // below, the next draw binds again too.
    if (hasOwnProgram())
        s->lastBoundProgram = nullptr;
    if (!s->currentPassProgram)
        return;
    // A null slot falls back to the pass's program: with just programs[1] set, steps 0 and 2 use
    // the default.
    const int step = qBound(0, s->step, 2);
    QOpenGLShaderProgram *program = programs[step] ? programs[step] : s->currentPassProgram;
    GLSLExternal *external = s->currentExternal;

    // Attribute locations belong to one program. The old ones are disabled before they are
    // forgotten, since an array left enabled would still be read by the next draw;
    // attributesChanged then makes the block below look them up in the new program.
    if (program != s->lastBoundProgram) {
        for (GLSLAttribute &attribute : s->attributes) {
            if (attribute.location >= 0)
                f->glDisableVertexAttribArray(GLuint(attribute.location));
            attribute.location = -1;
        }
        s->attributesChanged = true;
        if (!hasOwnProgram())
            s->lastBoundProgram = program;
        program->bind();
        if (step == GLSLSingleStep) {
            const GLuint id = program->programId();
            if (s->core) {
                const GLint location = s->core->glGetFragDataLocation(id, "outColor");
                if (location >= 0)
                    s->core->glBindFragDataLocation(id, GLuint(location), "outColor");
            } else if (s->legacy) {
                const GLint location = s->legacy->glGetFragDataLocation(id, "outColor");
                if (location >= 0)
                    s->legacy->glBindFragDataLocation(id, GLuint(location), "outColor");
            }
        }
        const int screenSize = program->uniformLocation("uniScreenSize");
        if (screenSize >= 0 && external)
            f->glUniform2i(screenSize, external->width(), external->height());
    }

    // glVertexAttribPointer records the GL_ARRAY_BUFFER bound at this moment, so a caller using a
    // buffer must leave it bound until apply has run.
    if (s->attributesChanged) {
        s->attributesChanged = false;
        for (GLSLAttribute &attribute : s->attributes) {
            attribute.location = program->attributeLocation(attribute.name);
            if (attribute.location >= 0) {
                f->glEnableVertexAttribArray(GLuint(attribute.location));
                f->glVertexAttribPointer(GLuint(attribute.location), attribute.componentCount, GLenum(attribute.type),
                                         attribute.normalised ? GL_TRUE : GL_FALSE, attribute.stride,
                                         attribute.pointer);
            }
        }
    }
    // An atrColor that the program does not read has location -1 and does not count.
    bool vertexColors = false;
    for (const GLSLAttribute &attribute : s->attributes) {
        if (attribute.name == QLatin1String("atrColor") && attribute.location >= 0)
            vertexColors = true;
    }

    f->glFrontFace(clockwiseFront ? GL_CW : GL_CCW);
    if (culling == 2) {
        f->glDisable(GL_CULL_FACE);
    } else {
        f->glEnable(GL_CULL_FACE);
        f->glCullFace(culling == 0 ? GL_FRONT : GL_BACK);
    }
    setValue(program, "uniAddDepth", addedDepth);

    // Without an external the projection is identity too, so vertices are then taken as clip
    // coordinates.
    if (screenSpace) {
        setValue(program, "uniPMatrix", external ? external->projection2D() : QMatrix4x4());
        setValue(program, "uniMMatrix", QMatrix4x4());
        setValue(program, "uniVMatrix", QMatrix4x4());
    } else {
        const QMatrix4x4 &view = GLSL::matrix(GLSLViewStack);
        setValue(program, "uniVMatrix", external && external->flipY() ? external->flippedView(view) : view);
        setValue(program, "uniPMatrix", GLSL::matrix(GLSLProjectionStack));
        setValue(program, "uniMMatrix", GLSL::matrix(GLSLModelStack));
    }

    // The last entry is the innermost setting; an empty list means no clipping.
    if (ignoreClipPlanes || s->clipPlanesEnabled.isEmpty() || !s->clipPlanesEnabled.last()) {
        setValue(program, "uniClipPlanesEnabled", 0);
    } else {
        setValue(program, "uniClipPlanesEnabled", 1);
        setValue(program, "uniClipPlanesDeep", s->clipDepth);
        const int planes = program->uniformLocation("uniClipPlanes");
        if (planes >= 0)
            program->setUniformValueArray(planes, s->clipPlanes, 6);
    }

    // The counting shaders use no colours.
    if (step == GLSLCountingStep)
        return;

    setValue(program, "uniMaterialDiffuse", GLSL::colorToVector(diffuse));
    setColor3(program, "uniMaterialEmission", emission);
    setColor3(program, "uniMaterialSpecular", specular);
    setValue(program, "uniMaterialShininess", shininess);
    setValue(program, "uniLightDirection", s->lightDirection);
    setColor3(program, "uniLightColor", s->lightColor);

    setValue(program, "uniModeLighting", lighting ? 1 : 0);
    setValue(program, "uniModeVertexColor", vertexColors ? 1 : 0);
    setValue(program, "uniModeCulling", culling);
    setValue(program, "uniModeColorBuffer", s->colorBufferMode ? 1 : 0);
    setValue(program, "uniModeTexture", texture != 0 ? 1 : 0);
    if (texture != 0) {
        // The sampler reads unit 0, and glBindTexture acts on the active unit, so unit 0 must be
        // active here.
        setValue(program, "uniTexture", 0);
        f->glBindTexture(GL_TEXTURE_2D, texture);
        setValue(program, "uniTextureSize", QVector2D(std::fabs(textureSize.x()), std::fabs(textureSize.y())));
    }
}

namespace GLSL {

// The pointer is stored, not the data: it must stay valid until the draw is issued. Location -1
// marks the attribute as not yet looked up.
void setAttribute(const QString &name, int componentCount, int type, bool normalised, int stride,
                  const void *pointer)
{
    GLSLState *s = state();
    if (!s)
        return;
    s->attributes.append({name, componentCount, type, normalised, stride, pointer, -1});
    s->attributesChanged = true;
}

// Must follow the draw: without it the next draw would carry these arrays along, since
// setAttribute appends.
void clearAttributes()
{
    GLSLState *s = state();
    if (!s)
        return;
    QOpenGLFunctions *f = functions();
    for (const GLSLAttribute &attribute : qAsConst(s->attributes)) {
        if (attribute.location >= 0 && f)
            f->glDisableVertexAttribArray(GLuint(attribute.location));
    }
    s->attributes.clear();
}

void drawElements(GLenum mode, int count, GLenum indexType, const void *indices, const GLSLMaterial &material)
{
    material.apply();
    QOpenGLFunctions *f = functions();
    // Outside a frame nothing is bound to draw with.
    if (f && state() && state()->currentPassProgram)
        f->glDrawElements(mode, count, indexType, indices);
}

void drawElements(GLenum mode, int count, GLenum indexType, const void *indices, const QColor &color)
{
    drawElements(mode, count, indexType, indices, withDiffuse(material(), color));
}

void drawArrays(GLenum mode, int first, int count, const GLSLMaterial &material)
{
    material.apply();
    QOpenGLFunctions *f = functions();
    if (f && state() && state()->currentPassProgram)
        f->glDrawArrays(mode, first, count);
}

void drawArrays(GLenum mode, int first, int count, const QColor &color)
{
    drawArrays(mode, first, count, withDiffuse(material(), color));
}

void setColorBuffer(GLuint buffer)
{
    GLSLState *s = state();
    if (!s || !s->core)
        return;
    s->core->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, buffer);
    s->colorBufferMode = true;
}

// Clears the mode alone; the buffer stays bound at index 8.
void resetColorBuffer()
{
    GLSLState *s = state();
    if (s && s->core)
        s->colorBufferMode = false;
}

void setMaterial(const GLSLMaterial &material)
{
    if (GLSLState *s = state())
        s->litMaterial = material;
}

// The reference follows later setMaterial calls while a state exists; take a copy, as withDiffuse
// does, to keep a style.
const GLSLMaterial &material()
{
    static const GLSLMaterial fallback;
    GLSLState *s = state();
    return s ? s->litMaterial : fallback;
}

GLSLMaterial withDiffuse(const GLSLMaterial &material, const QColor &color)
{
    GLSLMaterial m = material;
    m.diffuse = color;
    return m;
}

GLSLMaterial withTexture(const GLSLMaterial &material, GLuint texture, const QVector2D &size)
{
    GLSLMaterial m = material;
    m.texture = texture;
    m.textureSize = size;
    return m;
}

QVector4D colorToVector(const QColor &color)
{
    return QVector4D(color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

float colorToFloats(const QColor &color, float out[4])
{
    out[0] = color.redF();
    out[1] = color.greenF();
    out[2] = color.blueF();
    out[3] = color.alphaF();
    return out[3];
}

// Integer division truncates: 200 and 128 give 25600 / 255 = 100. A channel of 255 leaves the
// other factor unchanged.
QColor multiplyColors(const QColor &a, const QColor &b)
{
    return QColor(a.red() * b.red() / 255, a.green() * b.green() / 255, a.blue() * b.blue() / 255,
                  a.alpha() * b.alpha() / 255);
}

} // namespace GLSL
