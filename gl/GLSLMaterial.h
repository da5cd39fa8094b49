#pragma once

#include <QColor>
#include <QOpenGLContext>
#include <QString>
#include <QVector2D>
#include <QVector4D>

class QOpenGLShaderProgram;

// The complete drawing style of one draw call. apply() binds the program of the current pass
// and step, enables the declared vertex attributes and loads the uniforms.
class GLSLMaterial {
public:
    GLSLMaterial() = default;
    GLSLMaterial(const QColor &diffuse, const QColor &specular, const QColor &emission, float shininess,
                 float addedDepth, int culling, bool lighting, bool screenSpace, bool ignoreClipPlanes);

    // Needs a running frame (or direct drawing) on the current context; does nothing otherwise.
    void apply() const;

    QColor diffuse{255, 255, 255, 255};
    QColor specular{255, 255, 255, 255};
    QColor emission{0, 0, 0, 255};
    float shininess = 50;
    // 0 culls front faces, 1 back faces, 2 none.
    int culling = 1;
    bool lighting = true;
    // Added to the normalised depth of every vertex; -1 draws in front of the scene.
    float addedDepth = 0;
    bool ignoreClipPlanes = false;
    // Drawn with the render target's 2-D projection and identity model and view.
    bool screenSpace = false;
    GLuint texture = 0;
    // In texels; a negative component mirrors a textured rectangle along that axis.
    QVector2D textureSize{0, 0};
    bool clockwiseFront = true;
    // Own programs for transparency steps 0, 1 and 2 (not owned); null takes the pass's default.
    QOpenGLShaderProgram *programs[3] = {nullptr, nullptr, nullptr};

    bool hasOwnProgram() const { return programs[0] || programs[1] || programs[2]; }
};

// One vertex attribute declared for the next draw.
struct GLSLAttribute {
    QString name;
    int componentCount = 0;
    int type = 0;
    bool normalised = false;
    int stride = 0;
    const void *pointer = nullptr;
    int location = -1;
};

namespace GLSL {

// Shared drawing styles; the text styles are filled in when the GL state starts.
extern GLSLMaterial materialLit;
extern GLSLMaterial material2D;
extern GLSLMaterial material3D;
extern GLSLMaterial materialText2D;
extern GLSLMaterial materialText3D;
extern GLSLMaterial materialText2DOit;
extern GLSLMaterial materialText3DOit;

// pointer is a client address, or a byte offset into the buffer the caller has bound.
void setAttribute(const QString &name, int componentCount, int type, bool normalised, int stride,
                  const void *pointer);
void clearAttributes();

void drawElements(GLenum mode, int count, GLenum indexType, const void *indices, const GLSLMaterial &material);
void drawElements(GLenum mode, int count, GLenum indexType, const void *indices, const QColor &color);
void drawArrays(GLenum mode, int first, int count, const GLSLMaterial &material);
void drawArrays(GLenum mode, int first, int count, const QColor &color);

// Per-primitive colours from a storage buffer (GL 4.3 only).
void setColorBuffer(GLuint buffer);
void resetColorBuffer();

void setMaterial(const GLSLMaterial &material);
const GLSLMaterial &material();

GLSLMaterial withDiffuse(const GLSLMaterial &material, const QColor &color);
GLSLMaterial withTexture(const GLSLMaterial &material, GLuint texture, const QVector2D &size);

QVector4D colorToVector(const QColor &color);
float colorToFloats(const QColor &color, float out[4]);
// Every channel, alpha included, a * b / 255 in integers.
QColor multiplyColors(const QColor &a, const QColor &b);

} // namespace GLSL
