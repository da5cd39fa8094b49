/*
 * Declares immediate-mode drawing: a caller names a primitive and its style with begin, sends
 * vertex data and closes with end. GLSLImmediate holds what is gathered in between, as byte
 * buffers with the component types needed to read them back, beside the material to draw with. The
 * drawing helpers take complete triangles, quads, rectangles or textures in one call, styled by a
 * full GLSLMaterial, a colour or the texture itself. GLSLShapes.cpp draws its thin lines and small
 * points through begin, vertex and end, and its filled arrow heads through the triangle helpers.
 */
#pragma once

#include "gl/GLSLByteBuffer.h"
#include "gl/GLSLMaterial.h"

#include <QColor>
#include <QOpenGLContext>
#include <QVector2D>
#include <QVector3D>

// The primitive collected between GLSL::begin and GLSL::end; its buffers only grow.
struct GLSLImmediate {
    GLenum primitive = GL_TRIANGLES;
    GLSLByteBuffer vertices;
    // One count and one type describe the whole vertex buffer, so all vertices of a primitive must
    // be stored alike; 2-D and 3-D vertices cannot lie side by side in it.
    int vertexComponents = 3;
    GLenum vertexType = GL_FLOAT;
    GLSLByteBuffer normals;
    GLenum normalType = GL_FLOAT;
    GLSLByteBuffer texCoords;
    GLenum texCoordType = GL_FLOAT;
    GLSLByteBuffer colors;
    GLSLMaterial material;
    bool begun = false;
};

namespace GLSL {

void begin(GLenum primitive, const GLSLMaterial &material);
void begin(GLenum primitive, const QColor &color);
void vertex(const QVector2D &v);
void vertex(float x, float y);
void vertex(const QVector3D &v);
void vertex(float x, float y, float z);
void vertex(double x, double y, double z);
// The 3 in the brackets is not checked: the parameter is a plain pointer, so the caller must
// supply at least three doubles.
void vertex(const double v[3]);
void normal(const QVector3D &n);
void normal(float x, float y, float z);
void normal(double x, double y, double z);
void normal(const double n[3]);
void texCoord(const QVector2D &t);
void texCoord(float s, float t);
void color(const QColor &color);
void end();

// With a material without screenSpace the corners go through the current model matrix;
// drawArrowMaterial resets that matrix to identity before it passes world positions.
void drawTriangle(const QVector3D &a, const QVector3D &b, const QVector3D &c, const GLSLMaterial &material);
void drawTriangle(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QColor &color);
void drawTriangle2D(const QVector2D &a, const QVector2D &b, const QVector2D &c, const GLSLMaterial &material);
void drawTriangle2D(const QVector2D &a, const QVector2D &b, const QVector2D &c, const QColor &color);
void drawTriangleNormals(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &na,
                         const QVector3D &nb, const QVector3D &nc, const GLSLMaterial &material);
void drawTriangleNormals(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &na,
                         const QVector3D &nb, const QVector3D &nc, const QColor &color);
void drawQuad(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &d,
              const GLSLMaterial &material);
void drawQuad(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &d, const QColor &color);
void drawQuad2D(const QVector2D &a, const QVector2D &b, const QVector2D &c, const QVector2D &d,
                const GLSLMaterial &material);
void drawQuad2D(const QVector2D &a, const QVector2D &b, const QVector2D &c, const QVector2D &d, const QColor &color);
void drawQuadNormals(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &d,
                     const QVector3D &na, const QVector3D &nb, const QVector3D &nc, const QVector3D &nd,
                     const GLSLMaterial &material);
void drawQuadNormals(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &d,
                     const QVector3D &na, const QVector3D &nb, const QVector3D &nc, const QVector3D &nd,
                     const QColor &color);
void drawRect2D(float x, float y, float width, float height, const GLSLMaterial &material);
void drawRect2D(float x, float y, float width, float height, const QColor &color);
void drawRect2D(const QVector2D &position, const QVector2D &size, const GLSLMaterial &material);
void drawRect2D(const QVector2D &position, const QVector2D &size, const QColor &color);
// No texture is passed here: it comes from the material, together with textureSize, so prepare the
// material with withTexture first.
void drawTexturedRect2D(float x, float y, float width, float height, const GLSLMaterial &material);
void drawTexturedRect2D(const QVector2D &position, const QVector2D &size, const GLSLMaterial &material);
void drawTexture2D(GLuint texture, const QVector2D &textureSize, float x, float y, float width, float height);
void drawTexture2D(GLuint texture, const QVector2D &textureSize, const QVector2D &position, const QVector2D &size);
// The texture times the colour.
void drawTexture2D(GLuint texture, const QVector2D &textureSize, float x, float y, float width, float height,
                   const QColor &color);
void drawTexture2D(GLuint texture, const QVector2D &textureSize, const QVector2D &position, const QVector2D &size,
                   const QColor &color);

} // namespace GLSL
