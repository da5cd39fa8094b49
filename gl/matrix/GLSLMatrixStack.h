#pragma once

#include <QMatrix4x4>
#include <QVector3D>

// The global GL state's matrix stacks. Each is a list whose last entry is the current matrix;
// every material application sends the three tops to the shaders. GUI thread only.
enum GLSLMatrixStack : int {
    GLSLProjectionStack = 0,
    GLSLModelStack = 1,
    GLSLViewStack = 2,
};

namespace GLSL {

// Every stack back to a single identity matrix, as at start-up.
void resetMatrixStacks();

void loadIdentity(GLSLMatrixStack stack);
void pushMatrix(GLSLMatrixStack stack);
// Never removes the last entry: a stack always has a current matrix.
void popMatrix(GLSLMatrixStack stack);
// top = top * matrix: the new transform applies first to the vertices.
void multMatrix(GLSLMatrixStack stack, const QMatrix4x4 &matrix);
QMatrix4x4 &matrix(GLSLMatrixStack stack);

// The first three elements of rows 0, 1 and 2 of the top; for a view matrix the camera's right,
// up and backward axes in world space.
QVector3D matrixAxisX(GLSLMatrixStack stack);
QVector3D matrixAxisY(GLSLMatrixStack stack);
QVector3D matrixAxisZ(GLSLMatrixStack stack);

} // namespace GLSL
