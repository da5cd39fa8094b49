#pragma once

#include "gl/GLSLMaterial.h"

#include <QColor>
#include <QOpenGLContext>
#include <QVector2D>
#include <QVector3D>

#include <vector>

// A cone frustum or an annulus kept in client memory, rebuilt only when its parameters change.
struct GLSLMeshCache {
    std::vector<QVector3D> positions;
    std::vector<QVector3D> normals;
    std::vector<unsigned> indices;
    float radius0 = 0;
    float radius1 = 0;
    float height = 0;
    int slices = 0;
    int stacks = 0;
};

// The shape meshes of the GL state: a unit sphere and a unit cylinder in GL buffers for points
// and thick lines, a box that is built but not drawn, and the on-demand caches.
struct GLSLShapes {
    GLuint sphereVertices = 0;
    GLuint sphereIndices = 0;
    int sphereIndexCount = 0;
    GLuint boxVertices = 0;
    GLuint cylinderVertices = 0;
    GLuint cylinderIndices = 0;
    int cylinderIndexCount = 0;
    GLSLMeshCache cylinderCache;
    GLSLMeshCache diskCache;
};

namespace GLSL {

// The meshes, in client memory (the sphere's positions double as its normals).
void buildSphereMesh(int slices, int stacks, std::vector<QVector3D> &positions, std::vector<unsigned> &indices);
void buildBoxMesh(std::vector<float> &interleaved);
// Rebuilds what the parameters change; ring i has radius r0 + (r1 - r0) * i / stacks.
void buildCylinderMesh(GLSLMeshCache &cache, float radius0, float radius1, float height, int slices, int stacks);
void buildDiskMesh(GLSLMeshCache &cache, float radius0, float radius1, int slices, int stacks);

// GL buffers of the state's shapes (with a current context); freed by destroyShapes.
void createShapes(GLSLShapes &shapes);
void destroyShapes(GLSLShapes &shapes);

QVector3D sphericalPoint(float azimuth, float polar);

void drawLineMaterial(const QVector3D &p0, const QVector3D &p1, const GLSLMaterial &material, float width = 1);
void drawLine(const QVector3D &p0, const QVector3D &p1, const QColor &color, float width = 1);
void drawLine2DMaterial(const QVector2D &p0, const QVector2D &p1, const GLSLMaterial &material, float width = 1);
void drawLine2DMaterial(float x0, float y0, float x1, float y1, const GLSLMaterial &material, float width = 1);
void drawLine2D(const QVector2D &p0, const QVector2D &p1, const QColor &color, float width = 1);
void drawLine2D(float x0, float y0, float x1, float y1, const QColor &color, float width = 1);
// size in pixels: above 1 a sphere about that many pixels across.
void drawPointMaterial(const QVector3D &point, const GLSLMaterial &material, float size = 1);
void drawPoint(const QVector3D &point, const QColor &color, float size = 1);
void drawSphereMaterial(float radius, const GLSLMaterial &material);
void drawSphereMaterial(const QVector3D &centre, float radius, const GLSLMaterial &material);
void drawSphere(float radius, const QColor &color);
void drawSphere(const QVector3D &centre, float radius, const QColor &color);
void drawCylinderMaterial(float radius0, float radius1, float height, const GLSLMaterial &material);
void drawCylinderMaterial(const QVector3D &position, float radius0, float radius1, float height,
                          const GLSLMaterial &material);
void drawCylinder(float radius0, float radius1, float height, const QColor &color);
void drawCylinder(const QVector3D &position, float radius0, float radius1, float height, const QColor &color);
void drawDiskMaterial(float radius0, float radius1, const GLSLMaterial &material);
void drawDiskMaterial(const QVector3D &position, float radius0, float radius1, const GLSLMaterial &material);
void drawDisk(float radius0, float radius1, const QColor &color);
void drawDisk(const QVector3D &position, float radius0, float radius1, const QColor &color);
// angle is the full opening angle in radians.
void drawArrow2DMaterial(const QVector2D &tip, const QVector2D &direction, float length, float angle, bool filled,
                         const GLSLMaterial &material, float width = 1);
void drawArrow2D(const QVector2D &tip, const QVector2D &direction, float length, float angle, bool filled,
                 const QColor &color, float width = 1);
// length in pixels; direction receives the direction mapped by the model matrix, normalised.
void drawArrowMaterial(const QVector3D &tip, QVector3D &direction, float length, float angle, bool filled,
                       const GLSLMaterial &material, float width = 1);
void drawArrow(const QVector3D &tip, const QVector3D &direction, float length, float angle, bool filled,
               const QColor &color, float width = 1);

} // namespace GLSL
