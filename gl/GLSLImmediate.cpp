/*
 * Collects vertices and their attributes between begin and end and sends them to GL as one draw
 * call, in the style of GL's old immediate mode. The data gathers in byte buffers inside the
 * shared GLSLState, so just one figure can be under construction at a time, and calling a shape
 * helper between begin and end discards what was collected. The helpers all go through the same
 * begin and end, with a given material or one derived from a colour or texture. Without a state
 * the calls do nothing, and without a current pass program end draws nothing.
 */
#include "gl/GLSLImmediate.h"

#include "gl/GLSLState.h"

#include <QOpenGLFunctions>

#include <cmath>

namespace {

GLSLImmediate *immediate()
{
    GLSLState *s = GLSL::state();
    return s ? &s->immediate : nullptr;
}

int typeSize(GLenum type)
{
    // The vertex, normal and texCoord functions store just GL_FLOAT or GL_DOUBLE, so everything
    // else can count as 4 bytes.
    return type == GL_DOUBLE ? 8 : 4;
}

const GLSLMaterial &stateMaterial2D()
{
    GLSLState *s = GLSL::state();
    // Without a state the global material serves as a fallback, so the returned reference is valid
    // either way.
    return s ? s->material2D : GLSL::material2D;
}

const GLSLMaterial &stateMaterial3D()
{
    GLSLState *s = GLSL::state();
    return s ? s->material3D : GLSL::material3D;
}

template <typename T> void appendValues(GLSLByteBuffer &buffer, std::initializer_list<T> values)
{
    for (T v : values)
        buffer.append(&v, int(sizeof(T)));
}

// Arrays shorter than the vertices would let GL read past their end.
void padTo(GLSLByteBuffer &buffer, int vertexCount, int bytesPerVertex)
{
    // For 4 vertices and 2 float normals this is 4 * 12 - 24 = 24 zero bytes. The last two
    // vertices thus get a zero normal, not a repeat of the last one given.
    buffer.appendZeros(vertexCount * bytesPerVertex - buffer.size());
}

} // namespace

namespace GLSL {

void begin(GLenum primitive, const GLSLMaterial &material)
{
    GLSLImmediate *im = immediate();
    if (!im)
        return;
    // Starting again without end drops the unfinished figure. The component count and types are
    // not reset here, since each vertex, normal or texCoord call sets its own.
    im->begun = true;
    im->primitive = primitive;
    im->material = material;
    im->vertices.clear();
    im->normals.clear();
    im->texCoords.clear();
    im->colors.clear();
}

void begin(GLenum primitive, const QColor &color)
{
    begin(primitive, withDiffuse(material(), color));
}

void vertex(const QVector2D &v)
{
    vertex(v.x(), v.y());
}

void vertex(float x, float y)
{
    if (GLSLImmediate *im = immediate()) {
        // The latest call fixes the layout for the whole buffer, so a figure must keep to one
        // component count and one number type. A 3-float vertex followed by a 2-float one makes 20
        // bytes, which end would read as two 2-float vertices with wrong values.
        im->vertexComponents = 2;
        im->vertexType = GL_FLOAT;
        appendValues(im->vertices, {x, y});
    }
}

void vertex(const QVector3D &v)
{
    vertex(v.x(), v.y(), v.z());
}

void vertex(float x, float y, float z)
{
    if (GLSLImmediate *im = immediate()) {
        im->vertexComponents = 3;
        im->vertexType = GL_FLOAT;
        appendValues(im->vertices, {x, y, z});
    }
}

void vertex(double x, double y, double z)
{
    if (GLSLImmediate *im = immediate()) {
        im->vertexComponents = 3;
        im->vertexType = GL_DOUBLE;
        appendValues(im->vertices, {x, y, z});
    }
}

void vertex(const double v[3])
{
    vertex(v[0], v[1], v[2]);
}

void normal(const QVector3D &n)
{
    normal(n.x(), n.y(), n.z());
}

void normal(float x, float y, float z)
{
    // Normals pair with vertices by position in their buffers, not by call order. One normal does
    // not carry over to later vertices as in old GL; give one per vertex.
    if (GLSLImmediate *im = immediate()) {
        im->normalType = GL_FLOAT;
        appendValues(im->normals, {x, y, z});
    }
}

void normal(double x, double y, double z)
{
    if (GLSLImmediate *im = immediate()) {
        im->normalType = GL_DOUBLE;
        appendValues(im->normals, {x, y, z});
    }
}

void normal(const double n[3])
{
    normal(n[0], n[1], n[2]);
}

void texCoord(const QVector2D &t)
{
    texCoord(t.x(), t.y());
}

void texCoord(float s, float t)
{
    if (GLSLImmediate *im = immediate()) {
        im->texCoordType = GL_FLOAT;
        appendValues(im->texCoords, {s, t});
    }
}

void color(const QColor &color)
{
    if (GLSLImmediate *im = immediate()) {
        // Stored as floats whatever the vertex type, which is why end pads with a fixed 4 * 4
        // bytes per vertex.
        appendValues(im->colors, {float(color.redF()), float(color.greenF()), float(color.blueF()),
                                  float(color.alphaF())});
    }
}

void end()
{
    GLSLImmediate *im = immediate();
    if (!im)
        return;
    im->begun = false;
    // An empty figure leaves before any attribute or material is touched.
    if (im->vertices.isEmpty())
        return;
    // Three double vertices with 3 components fill 72 bytes, and 72 / (8 * 3) gives 3.
    const int count = im->vertices.size() / (typeSize(im->vertexType) * im->vertexComponents);
    setAttribute(QStringLiteral("atrVertex"), im->vertexComponents, int(im->vertexType), false, 0,
                 im->vertices.data());
    if (!im->normals.isEmpty()) {
        // Padding comes before data() is taken, because growing the buffer may move its memory.
        padTo(im->normals, count, 3 * typeSize(im->normalType));
        setAttribute(QStringLiteral("atrNormal"), 3, int(im->normalType), false, 0, im->normals.data());
    }
    if (!im->colors.isEmpty()) {
        padTo(im->colors, count, 4 * 4);
        setAttribute(QStringLiteral("atrColor"), 4, GL_FLOAT, false, 0, im->colors.data());
    }
    if (!im->texCoords.isEmpty()) {
        padTo(im->texCoords, count, 2 * typeSize(im->texCoordType));
        setAttribute(QStringLiteral("atrTexCoord"), 2, int(im->texCoordType), false, 0, im->texCoords.data());
    }
    im->material.apply();
    QOpenGLFunctions *f = functions();
    // Outside a frame nothing is bound to draw with.
    if (f && GLSL::state()->currentPassProgram)
        f->glDrawArrays(im->primitive, 0, count);
    // Runs even when nothing was drawn, so that no attribute set above carries over into the next
    // figure.
    clearAttributes();
}

void drawTriangle(const QVector3D &a, const QVector3D &b, const QVector3D &c, const GLSLMaterial &material)
{
    begin(GL_TRIANGLES, material);
    vertex(a);
    vertex(b);
    vertex(c);
    end();
}

void drawTriangle(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QColor &color)
{
    // Plain shapes in a single colour start from the state's 2D or 3D material, while the variants
    // with normals start from material(), as begin with a colour does.
    drawTriangle(a, b, c, withDiffuse(stateMaterial3D(), color));
}

void drawTriangle2D(const QVector2D &a, const QVector2D &b, const QVector2D &c, const GLSLMaterial &material)
{
    begin(GL_TRIANGLES, material);
    vertex(a);
    vertex(b);
    vertex(c);
    end();
}

void drawTriangle2D(const QVector2D &a, const QVector2D &b, const QVector2D &c, const QColor &color)
{
    drawTriangle2D(a, b, c, withDiffuse(stateMaterial2D(), color));
}

void drawTriangleNormals(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &na,
                         const QVector3D &nb, const QVector3D &nc, const GLSLMaterial &material)
{
    begin(GL_TRIANGLES, material);
    // One normal before each vertex keeps both buffers equally long, so end has nothing to pad.
    normal(na);
    vertex(a);
    normal(nb);
    vertex(b);
    normal(nc);
    vertex(c);
    end();
}

void drawTriangleNormals(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &na,
                         const QVector3D &nb, const QVector3D &nc, const QColor &color)
{
    drawTriangleNormals(a, b, c, na, nb, nc, withDiffuse(material(), color));
}

void drawQuad(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &d,
              const GLSLMaterial &material)
{
    begin(GL_TRIANGLES, material);
    for (const QVector3D *p : {&a, &b, &c, &a, &d, &c})
        vertex(*p);
    end();
}

void drawQuad(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &d, const QColor &color)
{
    drawQuad(a, b, c, d, withDiffuse(stateMaterial3D(), color));
}

void drawQuad2D(const QVector2D &a, const QVector2D &b, const QVector2D &c, const QVector2D &d,
                const GLSLMaterial &material)
{
    // The four corners form one primitive and must go round the outline in order; a crosswise
    // order would give a folded shape. GL_QUADS needs a compatibility context.
    begin(GL_QUADS, material);
    for (const QVector2D *p : {&a, &b, &c, &d})
        vertex(*p);
    end();
}

void drawQuad2D(const QVector2D &a, const QVector2D &b, const QVector2D &c, const QVector2D &d, const QColor &color)
{
    drawQuad2D(a, b, c, d, withDiffuse(stateMaterial2D(), color));
}

void drawQuadNormals(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &d,
                     const QVector3D &na, const QVector3D &nb, const QVector3D &nc, const QVector3D &nd,
                     const GLSLMaterial &material)
{
    begin(GL_TRIANGLES, material);
    // Splits the quad along the diagonal a-c into a, b, c and a, c, d, which turn the same way
    // when the corners go round the outline. The corners a and c are sent twice, each time with
    // their own normal.
    const QVector3D *points[] = {&a, &b, &c, &a, &c, &d};
    const QVector3D *normals[] = {&na, &nb, &nc, &na, &nc, &nd};
    for (int i = 0; i < 6; ++i) {
        normal(*normals[i]);
        vertex(*points[i]);
    }
    end();
}

void drawQuadNormals(const QVector3D &a, const QVector3D &b, const QVector3D &c, const QVector3D &d,
                     const QVector3D &na, const QVector3D &nb, const QVector3D &nc, const QVector3D &nd,
                     const QColor &color)
{
    drawQuadNormals(a, b, c, d, na, nb, nc, nd, withDiffuse(material(), color));
}

void drawRect2D(float x, float y, float width, float height, const GLSLMaterial &material)
{
    begin(GL_TRIANGLES, material);
    // A negative size extends to the left or upwards: x = 10 with width -4 covers 6 to 10. Moving
    // the origin first keeps the vertex order, and so the winding, the same for every sign.
    if (width < 0)
        x += width;
    if (height < 0)
        y += height;
    const float r = x + std::fabs(width);
    const float b = y + std::fabs(height);
    vertex(x, y);
    vertex(r, y);
    vertex(x, b);
    vertex(r, y);
    vertex(r, b);
    vertex(x, b);
    end();
}

void drawRect2D(float x, float y, float width, float height, const QColor &color)
{
    drawRect2D(x, y, width, height, withDiffuse(stateMaterial2D(), color));
}

void drawRect2D(const QVector2D &position, const QVector2D &size, const GLSLMaterial &material)
{
    drawRect2D(position.x(), position.y(), size.x(), size.y(), material);
}

void drawRect2D(const QVector2D &position, const QVector2D &size, const QColor &color)
{
    drawRect2D(position.x(), position.y(), size.x(), size.y(), color);
}

void drawTexturedRect2D(float x, float y, float width, float height, const GLSLMaterial &material)
{
    begin(GL_QUADS, material);
    // The sign of textureSize picks the direction of the coordinates on each axis; zero counts as
    // negative. With (64, -64) the corner at (x, y) gets (0, 1) and the opposite one (1, 0). A
    // negative width or height is not normalised as in drawRect2D, so it mirrors the picture.
    const bool sx = material.textureSize.x() > 0;
    const bool sy = material.textureSize.y() > 0;
    texCoord(sx ? 0 : 1, sy ? 0 : 1);
    vertex(x, y);
    texCoord(sx ? 1 : 0, sy ? 0 : 1);
    vertex(x + width, y);
    texCoord(sx ? 1 : 0, sy ? 1 : 0);
    vertex(x + width, y + height);
    texCoord(sx ? 0 : 1, sy ? 1 : 0);
    vertex(x, y + height);
    end();
}

void drawTexturedRect2D(const QVector2D &position, const QVector2D &size, const GLSLMaterial &material)
{
    drawTexturedRect2D(position.x(), position.y(), size.x(), size.y(), material);
}

void drawTexture2D(GLuint texture, const QVector2D &textureSize, float x, float y, float width, float height)
{
    // textureSize travels inside the material, so its signs mirror the picture here as well; the
    // area covered depends on width and height alone.
    drawTexturedRect2D(x, y, width, height, withTexture(stateMaterial2D(), texture, textureSize));
}

void drawTexture2D(GLuint texture, const QVector2D &textureSize, const QVector2D &position, const QVector2D &size)
{
    drawTexture2D(texture, textureSize, position.x(), position.y(), size.x(), size.y());
}

void drawTexture2D(GLuint texture, const QVector2D &textureSize, float x, float y, float width, float height,
                   const QColor &color)
{
    // The colour is put into the 2D material first and the texture is then added to that result,
    // so the material carries both.
    drawTexturedRect2D(x, y, width, height, withTexture(withDiffuse(stateMaterial2D(), color), texture, textureSize));
}

void drawTexture2D(GLuint texture, const QVector2D &textureSize, const QVector2D &position, const QVector2D &size,
                   const QColor &color)
{
    drawTexture2D(texture, textureSize, position.x(), position.y(), size.x(), size.y(), color);
}

} // namespace GLSL
