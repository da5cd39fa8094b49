/*
 * Keeps one stack of matrices for each of projection, model and view in a single process-wide
 * object. Every function reaches its stack through stackOf() and works on the last entry, so no
 * stack may ever become empty; reset() establishes that and popMatrix() preserves it.
 */
#include "gl/matrix/GLSLMatrixStack.h"

#include <QList>
#include <QtGlobal>

namespace {

struct MatrixStacks {
    QList<QMatrix4x4> stacks[3];

    MatrixStacks() { reset(); }
    void reset()
    {
        for (QList<QMatrix4x4> &stack : stacks)
            stack = {QMatrix4x4()};
    }
};

MatrixStacks &state()
{
    static MatrixStacks stacks;
    return stacks;
}

QList<QMatrix4x4> &stackOf(GLSLMatrixStack stack)
{
    Q_ASSERT(stack >= GLSLProjectionStack && stack <= GLSLViewStack);
    return state().stacks[stack];
}

// Reads a row, not a column, and does not normalise it, so any scale in the matrix shows in the
// length.
QVector3D row(GLSLMatrixStack stack, int r)
{
    const QMatrix4x4 &top = stackOf(stack).last();
    return QVector3D(top(r, 0), top(r, 1), top(r, 2));
}

} // namespace

namespace GLSL {

void resetMatrixStacks()
{
    state().reset();
}

// Replaces the whole stack, dropping pushed entries too; to clear just the top, use
// matrix(stack).setToIdentity().
void loadIdentity(GLSLMatrixStack stack)
{
    stackOf(stack) = {QMatrix4x4()};
}

void pushMatrix(GLSLMatrixStack stack)
{
    QList<QMatrix4x4> &s = stackOf(stack);
    s.append(s.last());
}

void popMatrix(GLSLMatrixStack stack)
{
    QList<QMatrix4x4> &s = stackOf(stack);
    if (s.size() <= 1) {
        qWarning("GLSL::popMatrix: unbalanced pop of matrix stack %d ignored", int(stack));
        return;
    }
    s.removeLast();
}

void multMatrix(GLSLMatrixStack stack, const QMatrix4x4 &m)
{
    QMatrix4x4 &top = stackOf(stack).last();
    top = top * m;
}

// The reference is good only until the stack is next pushed, popped or reset.
QMatrix4x4 &matrix(GLSLMatrixStack stack)
{
    return stackOf(stack).last();
}

QVector3D matrixAxisX(GLSLMatrixStack stack)
{
    return row(stack, 0);
}

QVector3D matrixAxisY(GLSLMatrixStack stack)
{
    return row(stack, 1);
}

QVector3D matrixAxisZ(GLSLMatrixStack stack)
{
    return row(stack, 2);
}

} // namespace GLSL
