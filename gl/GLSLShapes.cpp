/*
 * Builds meshes and draws lines, points, spheres, cylinders, disks and arrow heads with them.
 * createShapes uploads a unit sphere, box and cylinder into GL buffers, and the draw functions
 * scale, turn and move the sphere and cylinder with matrices pushed on the model stack; cylinders
 * and disks of given radii come from client-side caches that are rebuilt when a parameter changes.
 * The functions named with Material do the work, and their colour twins pass them a shared style
 * with a new diffuse colour. Flat lines reuse the 3-D path with z at 0.
 */
#include "gl/GLSLShapes.h"

#include "gl/GLSLImmediate.h"
#include "gl/GLSLSpace.h"
#include "gl/GLSLState.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "gl/matrix/GLSLProjection.h"

#include <QOpenGLFunctions>
#include <QQuaternion>

#include <cmath>

namespace {

const GLSLMaterial &state2D()
{
    GLSLState *s = GLSL::state();
    return s ? s->material2D : GLSL::material2D;
}

const GLSLMaterial &state3D()
{
    GLSLState *s = GLSL::state();
    return s ? s->material3D : GLSL::material3D;
}

// apply returns without binding anything when one of these is absent, so the draw call must be
// skipped on the same test.
bool drawing()
{
    GLSLState *s = GLSL::state();
    return s && s->currentPassProgram && GLSL::functions();
}

// Draws a mesh of the state's GL buffers with the material under the current model matrix.
void drawBufferMesh(GLuint vertices, GLuint indices, int indexCount, bool withNormals, const GLSLMaterial &material)
{
    QOpenGLFunctions *f = GLSL::functions();
    if (!f || !vertices)
        return;
    // Bound before apply, because the null pointers below are offsets into the buffer that is
    // bound when apply sets up the arrays.
    f->glBindBuffer(GL_ARRAY_BUFFER, vertices);
    GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, 0, nullptr);
    // Same buffer, same offset: on a unit sphere around the origin a vertex position is also its
    // normal.
    if (withNormals)
        GLSL::setAttribute(QStringLiteral("atrNormal"), 3, GL_FLOAT, false, 0, nullptr);
    material.apply();
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    if (drawing())
        f->glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
    // Bindings go back to 0, as drawCacheMesh passes client addresses, which a bound buffer would
    // turn into offsets.
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    GLSL::clearAttributes();
}

void drawCacheMesh(const GLSLMeshCache &cache, const GLSLMaterial &material)
{
    QOpenGLFunctions *f = GLSL::functions();
    if (!f)
        return;
    GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, 0, cache.positions.data());
    GLSL::setAttribute(QStringLiteral("atrNormal"), 3, GL_FLOAT, false, 0, cache.normals.data());
    material.apply();
    if (drawing())
        f->glDrawElements(GL_TRIANGLES, GLsizei(cache.indices.size()), GL_UNSIGNED_INT, cache.indices.data());
    GLSL::clearAttributes();
}

// Joins neighbouring rings with two triangles per slice, so stacks + 1 rings must exist. For 10
// slices and 5 stacks that is 60 vertices and 300 indices; j = 9 wraps to j1 = 0 and closes the
// seam.
void ringIndices(GLSLMeshCache &cache, int slices, int stacks)
{
    cache.indices.clear();
    for (int i = 0; i < stacks; ++i) {
        const unsigned b = unsigned(i * slices), next = unsigned((i + 1) * slices);
        for (int j = 0; j < slices; ++j) {
            const unsigned j1 = unsigned((j + 1) % slices);
            cache.indices.insert(cache.indices.end(),
                                 {b + unsigned(j), b + j1, next + j1, b + unsigned(j), next + j1, next + unsigned(j)});
        }
    }
}

template <typename Rebuild> void refresh(GLSLMeshCache &cache, float r0, float r1, float h, int slices, int stacks,
                                         Rebuild rebuildPositions)
{
    const bool empty = cache.positions.empty() || cache.normals.empty() || cache.indices.empty();
    if (empty || cache.radius0 != r0 || cache.radius1 != r1 || cache.height != h || cache.slices != slices ||
        cache.stacks != stacks)
        rebuildPositions();
    // Indices depend on the slice and stack counts alone, so a change of radius or height leaves
    // them. The new key is stored last; stored sooner, the comparison here would find nothing
    // changed.
    if (empty || cache.slices != slices || cache.stacks != stacks)
        ringIndices(cache, slices, stacks);
    cache.radius0 = r0;
    cache.radius1 = r1;
    cache.height = h;
    cache.slices = slices;
    cache.stacks = stacks;
}

GLuint upload(QOpenGLFunctions *f, GLenum target, const void *data, size_t bytes)
{
    GLuint buffer = 0;
    f->glGenBuffers(1, &buffer);
    f->glBindBuffer(target, buffer);
    f->glBufferData(target, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    f->glBindBuffer(target, 0);
    return buffer;
}

QMatrix4x4 translation(const QVector3D &position)
{
    QMatrix4x4 m;
    m.translate(position);
    return m;
}

} // namespace

namespace GLSL {

// Vertex 0 is the pole at z = 1, then come stacks - 1 rings and the pole at z = -1. Needs at least
// 2 stacks, since both caps use a ring. 20 slices and 10 stacks give 1 + 9 * 20 + 1 = 182 vertices
// and 1080 indices. Triangles run clockwise seen from outside, the default front side in
// GLSLMaterial.
void buildSphereMesh(int slices, int stacks, std::vector<QVector3D> &positions, std::vector<unsigned> &indices)
{
    positions.clear();
    indices.clear();
    positions.push_back(QVector3D(0, 0, 1));
    for (int i = 1; i < stacks; ++i) {
        const double theta = M_PI / stacks * i;
        for (int j = 0; j < slices; ++j) {
            const double phi = 2 * M_PI / slices * j;
            positions.push_back(QVector3D(float(std::cos(phi) * std::sin(theta)), float(std::sin(phi) * std::sin(theta)),
                                          float(std::cos(theta))));
        }
    }
    positions.push_back(QVector3D(float(std::cos(0.0) * std::sin(M_PI)), float(std::sin(0.0) * std::sin(M_PI)),
                                  float(std::cos(M_PI))));
    const unsigned bottom = unsigned(slices * (stacks - 1) + 1);
    // Rings count from 1 and j wraps, so j = slices is the ring's first vertex again: ring(2, 20)
    // is 21 with 20 slices.
    auto ring = [slices](int r, int j) { return unsigned(1 + (r - 1) * slices + j % slices); };
    for (int r = 1; r <= stacks - 2; ++r)
        for (int j = 0; j < slices; ++j)
            indices.insert(indices.end(), {ring(r, j), ring(r, j + 1), ring(r + 1, j + 1), ring(r, j),
                                           ring(r + 1, j + 1), ring(r + 1, j)});
    for (int j = 0; j < slices; ++j)
        indices.insert(indices.end(), {bottom, ring(stacks - 1, j), ring(stacks - 1, j + 1)});
    for (int j = 0; j < slices; ++j)
        indices.insert(indices.end(), {0u, ring(1, j + 1), ring(1, j)});
}

// Yields 24 vertices of six floats, position then normal; faces share no corners because their
// normals differ. u x v equals n in the table, so corners run counterclockwise seen from outside,
// the reverse of the sphere. The first vertex is (0.5, -0.5, -0.5).
void buildBoxMesh(std::vector<float> &interleaved)
{
    interleaved.clear();
    // Each face: its outward normal n and two axes u, v spanning it.
    const float faces[6][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1},  {-1, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 0, 0, 0, 1, 1, 0, 0},
                               {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 1, 1, 0, 0, 0, 1, 0},  {0, 0, -1, 0, 1, 0, 1, 0, 0}};
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (const auto &face : faces) {
        const QVector3D n(face[0], face[1], face[2]), u(face[3], face[4], face[5]), v(face[6], face[7], face[8]);
        for (const auto &c : corners) {
            const QVector3D p = n * 0.5f + u * c[0] + v * c[1];
            interleaved.insert(interleaved.end(), {p.x(), p.y(), p.z(), n.x(), n.y(), n.z()});
        }
    }
}

// Makes the wall alone, without end caps. With r0 = 2, r1 = 1, h = 10 and 5 stacks, ring 2 has
// radius 1.6 and z 4. Normals come from the angle, so a ring of radius 0 still has unit normals.
void buildCylinderMesh(GLSLMeshCache &cache, float r0, float r1, float h, int slices, int stacks)
{
    refresh(cache, r0, r1, h, slices, stacks, [&] {
        cache.positions.clear();
        cache.normals.clear();
        for (int i = 0; i <= stacks; ++i) {
            // From the ring index, not from the height: a flat cylinder must not divide by zero.
            const float radius = r0 + (r1 - r0) * float(i) / float(stacks);
            const float z = h / float(stacks) * float(i);
            for (int j = 0; j < slices; ++j) {
                const double alpha = 2 * M_PI / slices * j;
                const QVector3D normal(float(std::sin(alpha)), float(std::cos(alpha)), 0);
                cache.normals.push_back(normal);
                cache.positions.push_back(normal * radius + QVector3D(0, 0, z));
            }
        }
    });
}

// A flat ring at z = 0 with radii going from r0 to r1; an r0 of 0 closes the hole. The height
// given to refresh is a constant 0, so it triggers no rebuild.
void buildDiskMesh(GLSLMeshCache &cache, float r0, float r1, int slices, int stacks)
{
    refresh(cache, r0, r1, 0, slices, stacks, [&] {
        cache.positions.clear();
        cache.normals.clear();
        for (int i = 0; i <= stacks; ++i) {
            const float radius = r0 + (r1 - r0) / float(stacks) * float(i);
            for (int j = 0; j < slices; ++j) {
                const double alpha = 2 * M_PI / slices * j;
                cache.positions.push_back(QVector3D(float(std::sin(alpha)), float(std::cos(alpha)), 0) * radius);
                cache.normals.push_back(QVector3D(0, 0, 1));
            }
        }
    });
}

// Needs a current context. The old buffer names are overwritten, not deleted, so destroyShapes
// must come before a second call. Without GL functions the shapes stay as they were, and
// drawBufferMesh draws nothing for a zero name.
void createShapes(GLSLShapes &shapes)
{
    QOpenGLFunctions *f = functions();
    if (!f)
        return;
    std::vector<QVector3D> positions;
    std::vector<unsigned> indices;
    buildSphereMesh(20, 10, positions, indices);
    shapes.sphereVertices = upload(f, GL_ARRAY_BUFFER, positions.data(), positions.size() * sizeof(QVector3D));
    shapes.sphereIndices = upload(f, GL_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * 4);
    shapes.sphereIndexCount = int(indices.size());
    std::vector<float> box;
    buildBoxMesh(box);
    shapes.boxVertices = upload(f, GL_ARRAY_BUFFER, box.data(), box.size() * 4);
    GLSLMeshCache cylinder;
    // Radius and height are 1, so that drawLineMaterial can scale it to a line. Its normals are
    // not uploaded, which is why lines pass withNormals as false.
    buildCylinderMesh(cylinder, 1, 1, 1, 9, 1);
    shapes.cylinderVertices =
        upload(f, GL_ARRAY_BUFFER, cylinder.positions.data(), cylinder.positions.size() * sizeof(QVector3D));
    shapes.cylinderIndices = upload(f, GL_ELEMENT_ARRAY_BUFFER, cylinder.indices.data(), cylinder.indices.size() * 4);
    shapes.cylinderIndexCount = int(cylinder.indices.size());
}

// glDeleteBuffers ignores zero names, so partly created shapes may be passed. The reset keeps a
// later draw from using deleted names.
void destroyShapes(GLSLShapes &shapes)
{
    QOpenGLFunctions *f = functions();
    if (f) {
        const GLuint buffers[] = {shapes.sphereVertices, shapes.sphereIndices, shapes.boxVertices,
                                  shapes.cylinderVertices, shapes.cylinderIndices};
        f->glDeleteBuffers(5, buffers);
    }
    shapes = GLSLShapes();
}

QVector3D sphericalPoint(float azimuth, float polar)
{
    return QVector3D(std::cos(azimuth) * std::sin(polar), std::sin(azimuth) * std::sin(polar), std::cos(polar));
}

void drawLineMaterial(const QVector3D &p0, const QVector3D &p1, const GLSLMaterial &material, float width)
{
    GLSLState *s = state();
    if (!s)
        return;
    if (width <= 1) {
        begin(GL_LINES, material);
        vertex(p0);
        vertex(p1);
        end();
        return;
    }
    // The horizontal scale of the projection turns width into scene units, so the radius shrinks
    // as the projection zooms in: width 5 with a scale of 2 gives radius 1.
    const float radius = width * 0.4f / matrix(GLSLProjectionStack)(0, 0);
    drawSphereMaterial(p0, radius, material);
    drawSphereMaterial(p1, radius, material);
    const QVector3D along = p1 - p0;
    QMatrix4x4 rotation;
    // Turns the cylinder's z axis onto the line. If p0 equals p1, the length below is 0 and just
    // the spheres show.
    rotation.rotate(QQuaternion::fromDirection(along.normalized(), QVector3D(0, 0, 1)));
    pushMatrix(GLSLModelStack);
    // This order matters: the cylinder is stretched along its own axis, then turned, then moved to
    // p0.
    multMatrix(GLSLModelStack, translation(p0));
    multMatrix(GLSLModelStack, rotation);
    QMatrix4x4 scale;
    scale.scale(radius, radius, along.length());
    multMatrix(GLSLModelStack, scale);
    drawBufferMesh(s->shapes.cylinderVertices, s->shapes.cylinderIndices, s->shapes.cylinderIndexCount, false,
                   material);
    popMatrix(GLSLModelStack);
}

void drawLine(const QVector3D &p0, const QVector3D &p1, const QColor &color, float width)
{
    drawLineMaterial(p0, p1, withDiffuse(state3D(), color), width);
}

void drawLine2DMaterial(const QVector2D &p0, const QVector2D &p1, const GLSLMaterial &material, float width)
{
    drawLineMaterial(QVector3D(p0, 0), QVector3D(p1, 0), material, width);
}

void drawLine2DMaterial(float x0, float y0, float x1, float y1, const GLSLMaterial &material, float width)
{
    drawLine2DMaterial(QVector2D(x0, y0), QVector2D(x1, y1), material, width);
}

void drawLine2D(const QVector2D &p0, const QVector2D &p1, const QColor &color, float width)
{
    drawLine2DMaterial(p0, p1, withDiffuse(state2D(), color), width);
}

void drawLine2D(float x0, float y0, float x1, float y1, const QColor &color, float width)
{
    drawLine2D(QVector2D(x0, y0), QVector2D(x1, y1), color, width);
}

void drawPointMaterial(const QVector3D &point, const GLSLMaterial &material, float size)
{
    if (size <= 1) {
        begin(GL_POINTS, material);
        vertex(point);
        end();
        return;
    }
    const QMatrix4x4 &p = matrix(GLSLProjectionStack);
    const QMatrix4x4 &v = matrix(GLSLViewStack);
    // A copy, where p and v are references: the top of the model stack is set to identity below,
    // while m is still needed to map the point.
    const QMatrix4x4 m = matrix(GLSLModelStack);
    const QVector4D c = (p * v * m) * QVector4D(point, 1.0f);
    const QMatrix4x4 q = p.inverted() * v;
    // With a rigid view matrix, c.w() * k is half the visible height at the point's depth, so the
    // radius below makes the sphere about size pixels tall. With w 10, k 0.5, size 8 and height
    // 400 the radius is 0.1; one pixel is 2 * 10 * 0.5 / 400 = 0.025, so the diameter of 0.2 spans
    // 8.
    const float k = QVector3D(q(1, 0), q(1, 1), q(1, 2)).length();
    pushMatrix(GLSLModelStack);
    // The radius is in world units, so the model matrix must not scale it again; the centre is
    // mapped by hand instead.
    matrix(GLSLModelStack).setToIdentity();
    drawSphereMaterial(m.map(point), c.w() * k * size / float(currentHeight()), material);
    popMatrix(GLSLModelStack);
}

void drawPoint(const QVector3D &point, const QColor &color, float size)
{
    drawPointMaterial(point, withDiffuse(state3D(), color), size);
}

void drawSphereMaterial(float radius, const GLSLMaterial &material)
{
    GLSLState *s = state();
    if (!s)
        return;
    pushMatrix(GLSLModelStack);
    QMatrix4x4 scale;
    scale.scale(radius);
    multMatrix(GLSLModelStack, scale);
    drawBufferMesh(s->shapes.sphereVertices, s->shapes.sphereIndices, s->shapes.sphereIndexCount, true, material);
    popMatrix(GLSLModelStack);
}

void drawSphereMaterial(const QVector3D &centre, float radius, const GLSLMaterial &material)
{
    pushMatrix(GLSLModelStack);
    multMatrix(GLSLModelStack, translation(centre));
    drawSphereMaterial(radius, material);
    popMatrix(GLSLModelStack);
}

void drawSphere(float radius, const QColor &color)
{
    drawSphereMaterial(radius, withDiffuse(material(), color));
}

void drawSphere(const QVector3D &centre, float radius, const QColor &color)
{
    drawSphereMaterial(centre, radius, withDiffuse(material(), color));
}

void drawCylinderMaterial(float radius0, float radius1, float height, const GLSLMaterial &material)
{
    GLSLState *s = state();
    if (!s)
        return;
    // One cache serves all cylinders of the state: repeating the same sizes reuses the mesh,
    // alternating between sizes rebuilds the positions on each call.
    buildCylinderMesh(s->shapes.cylinderCache, radius0, radius1, height, 10, 5);
    drawCacheMesh(s->shapes.cylinderCache, material);
}

void drawCylinderMaterial(const QVector3D &position, float radius0, float radius1, float height,
                          const GLSLMaterial &material)
{
    pushMatrix(GLSLModelStack);
    multMatrix(GLSLModelStack, translation(position));
    drawCylinderMaterial(radius0, radius1, height, material);
    popMatrix(GLSLModelStack);
}

void drawCylinder(float radius0, float radius1, float height, const QColor &color)
{
    drawCylinderMaterial(radius0, radius1, height, withDiffuse(material(), color));
}

void drawCylinder(const QVector3D &position, float radius0, float radius1, float height, const QColor &color)
{
    drawCylinderMaterial(position, radius0, radius1, height, withDiffuse(material(), color));
}

void drawDiskMaterial(float radius0, float radius1, const GLSLMaterial &material)
{
    GLSLState *s = state();
    if (!s)
        return;
    buildDiskMesh(s->shapes.diskCache, radius0, radius1, 10, 1);
    drawCacheMesh(s->shapes.diskCache, material);
}

void drawDiskMaterial(const QVector3D &position, float radius0, float radius1, const GLSLMaterial &material)
{
    pushMatrix(GLSLModelStack);
    multMatrix(GLSLModelStack, translation(position));
    drawDiskMaterial(radius0, radius1, material);
    popMatrix(GLSLModelStack);
}

void drawDisk(float radius0, float radius1, const QColor &color)
{
    drawDiskMaterial(radius0, radius1, withDiffuse(material(), color));
}

void drawDisk(const QVector3D &position, float radius0, float radius1, const QColor &color)
{
    drawDiskMaterial(position, radius0, radius1, withDiffuse(material(), color));
}

// beta points back from the tip. Dividing by cos(half) makes length the distance along the axis,
// not along an edge: tip (10, 0), direction (1, 0), length 4 and angle pi / 2 give side 5.66 and
// corners (6, 4) and (6, -4). angle is in radians and must stay below pi. A zero direction acts
// like (1, 0).
void drawArrow2DMaterial(const QVector2D &tip, const QVector2D &direction, float length, float angle, bool filled,
                         const GLSLMaterial &material, float width)
{
    const float half = angle / 2;
    const float beta = std::atan2(direction.y(), direction.x()) + float(M_PI);
    const float side = length / std::cos(half);
    const QVector2D p0 = tip + side * QVector2D(std::cos(beta - half), std::sin(beta - half));
    const QVector2D p1 = tip + side * QVector2D(std::cos(beta + half), std::sin(beta + half));
    if (filled) {
        drawTriangle2D(tip, p0, p1, material);
    } else {
        drawLine2DMaterial(p0, tip, material, width);
        drawLine2DMaterial(p1, tip, material, width);
    }
}

void drawArrow2D(const QVector2D &tip, const QVector2D &direction, float length, float angle, bool filled,
                 const QColor &color, float width)
{
    drawArrow2DMaterial(tip, direction, length, angle, filled, withDiffuse(state2D(), color), width);
}

// direction is an in-out parameter: on return it holds the normalised world direction. length is
// counted in steps of the xPixel and yPixel vectors.
void drawArrowMaterial(const QVector3D &tip, QVector3D &direction, float length, float angle, bool filled,
                       const GLSLMaterial &material, float width)
{
    QVector3D xPixel, yPixel, worldTip;
    screenPixelVectors(tip, xPixel, yPixel, worldTip);
    direction = matrix(GLSLModelStack).mapVector(direction).normalized();
    const QSize size = currentSize();
    const QVector2D viewport(float(size.width()), float(size.height()));
    const QMatrix4x4 &p = matrix(GLSLProjectionStack);
    const QMatrix4x4 &v = matrix(GLSLViewStack);
    QVector2D s0, s1;
    projectToScreen(p, v, worldTip, viewport, s0);
    projectToScreen(p, v, worldTip + direction, viewport, s1);
    const QVector2D u = (s1 - s0).normalized();
    // u.y() is negated because corner() takes yPixel as running against the screen y of the
    // projected points.
    const float beta = std::atan2(-u.y(), u.x()) + float(M_PI);
    const float side = length / std::cos(angle / 2);
    auto corner = [&](float theta) {
        return worldTip + side * (std::cos(theta) * xPixel + std::sin(theta) * yPixel);
    };
    const QVector3D c0 = corner(beta - angle / 2), c1 = corner(beta + angle / 2);
    pushMatrix(GLSLModelStack);
    // The corners are already world positions; the model matrix would move them a second time.
    matrix(GLSLModelStack).setToIdentity();
    if (filled) {
        drawTriangle(worldTip, c0, c1, material);
    } else {
        drawLineMaterial(c0, worldTip, material, width);
        drawLineMaterial(c1, worldTip, material, width);
    }
    popMatrix(GLSLModelStack);
}

void drawArrow(const QVector3D &tip, const QVector3D &direction, float length, float angle, bool filled,
               const QColor &color, float width)
{
    // drawArrowMaterial overwrites its direction, so it works on a copy and the caller's vector
    // stays as it was.
    QVector3D copy = direction;
    drawArrowMaterial(tip, copy, length, angle, filled, withDiffuse(state3D(), color), width);
}

} // namespace GLSL
