/*
 * Implements double-precision transforms for column vectors: conversion to and from the Qt matrix
 * types, products, inversion, and builders for translations, scalings, rotations and plane
 * mappings. The class operators and inverted wrap the plain pointer functions, giving them a fresh
 * result or a copy to work on. The builders compose simple matrices, and such a product is read
 * from right to left: the rightmost factor acts on the point first.
 */
#include "foundation/Matrix4x4d.h"

#include <cmath>
#include <cstring>

namespace {

const double identityValues[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Compared with a row's largest absolute value, and with pivot candidates after row scaling.
const double pivotThreshold = 1e-11;

// With orthonormal rows this turns a vector into its components along r0, r1 and r2, and the
// transpose turns them back. The last row and column stay those of the identity.
Matrix4x4d rowsMatrix(const Vector3d &r0, const Vector3d &r1, const Vector3d &r2)
{
    Matrix4x4d m;
    const Vector3d rows[3] = {r0, r1, r2};
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = rows[r].x;
        m(r, 1) = rows[r].y;
        m(r, 2) = rows[r].z;
    }
    return m;
}

} // namespace

Matrix4x4d::Matrix4x4d()
{
    std::memcpy(m_values, identityValues, sizeof(m_values));
}

Matrix4x4d::Matrix4x4d(const double *values)
{
    std::memcpy(m_values, values ? values : identityValues, sizeof(m_values));
}

Matrix4x4d::Matrix4x4d(const Matrix3x3d &rotation)
{
    std::memcpy(m_values, identityValues, sizeof(m_values));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            (*this)(r, c) = rotation(r, c);
}

void Matrix4x4d::copyTo(Matrix4x4d &target) const
{
    std::memcpy(target.m_values, m_values, sizeof(m_values));
}

void Matrix4x4d::splitTranslation(Vector3d &translation, Matrix3x3d &rotation) const
{
    // The bottom row is not handed out, so a projective part is lost here.
    translation = Vector3d((*this)(0, 3), (*this)(1, 3), (*this)(2, 3));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation(r, c) = (*this)(r, c);
}

QMatrix4x4 Matrix4x4d::toQMatrix4x4() const
{
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = float(m_values[i]);
    // This constructor reads row-major values, so no transposition is needed, although QMatrix4x4
    // stores columns.
    QMatrix4x4 m(values);
    // Values loaded from an array are treated as a general matrix; optimize detects simpler forms
    // such as a pure translation, which Qt can then apply faster.
    m.optimize();
    return m;
}

Matrix4x4d Matrix4x4d::transposed() const
{
    Matrix4x4d t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t(c, r) = (*this)(r, c);
    return t;
}

Matrix4x4d Matrix4x4d::inverted(bool *invertible) const
{
    Matrix4x4d inverse(*this);
    const bool ok = matrixInvert(&inverse) == MatrixOk;
    if (invertible)
        *invertible = ok;
    return ok ? inverse : Matrix4x4d();
}

Vector3d Matrix4x4d::mapPoint(const Vector3d &p) const
{
    const Matrix4x4d &m = *this;
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)};
}

QVector3D Matrix4x4d::mapPoint(const QVector3D &point) const
{
    // The sums run in double and only the result is narrowed to float, so large cancelling terms
    // lose less precision.
    const Vector3d r = mapPoint(Vector3d(point.x(), point.y(), point.z()));
    return QVector3D(float(r.x), float(r.y), float(r.z));
}

Vector3d Matrix4x4d::mapVector(const Vector3d &v) const
{
    const Matrix4x4d &m = *this;
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z,
            m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

QVector3D Matrix4x4d::mapVector(const QVector3D &vector) const
{
    const Vector3d r = mapVector(Vector3d(vector.x(), vector.y(), vector.z()));
    return QVector3D(float(r.x), float(r.y), float(r.z));
}

bool operator==(const Matrix4x4d &a, const Matrix4x4d &b)
{
    // Exact comparison without tolerance: two routes to the same transform may differ by rounding,
    // and a matrix holding a NaN is unequal even to itself.
    for (int i = 0; i < 16; ++i)
        if (a.m_values[i] != b.m_values[i])
            return false;
    return true;
}

Matrix4x4d operator*(const Matrix4x4d &a, const Matrix4x4d &b)
{
    // The separate result meets matrixMultiply's rule about distinct objects, so a = a * b works.
    Matrix4x4d result;
    matrixMultiply(&result, &a, &b);
    return result;
}

Matrix4x4d operator*(const Matrix4x4d &m, double factor)
{
    Matrix4x4d result(m);
    // All sixteen values are scaled, the bottom row included; scalingAboutPointMatrix instead
    // leaves the w row alone.
    for (int i = 0; i < 16; ++i)
        result.data()[i] *= factor;
    return result;
}

void matrixIdentity(Matrix4x4d *matrix)
{
    std::memcpy(matrix->data(), identityValues, sizeof(identityValues));
}

void matrixMultiply(Matrix4x4d *result, const Matrix4x4d *a, const Matrix4x4d *b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            (*result)(i, j) = (*a)(i, 0) * (*b)(0, j) + (*a)(i, 1) * (*b)(1, j) + (*a)(i, 2) * (*b)(2, j)
                              + (*a)(i, 3) * (*b)(3, j);
}

void matrixMapVector4(Vector4d *result, const Matrix4x4d *matrix, const Vector4d *v)
{
    const Matrix4x4d &m = *matrix;
    result->x = m(0, 0) * v->x + m(0, 1) * v->y + m(0, 2) * v->z + m(0, 3) * v->w;
    result->y = m(1, 0) * v->x + m(1, 1) * v->y + m(1, 2) * v->z + m(1, 3) * v->w;
    result->z = m(2, 0) * v->x + m(2, 1) * v->y + m(2, 2) * v->z + m(2, 3) * v->w;
    result->w = m(3, 0) * v->x + m(3, 1) * v->y + m(3, 2) * v->z + m(3, 3) * v->w;
}

int matrixInvert(Matrix4x4d *matrix)
{
    // The elimination runs on a copy, so a singular matrix is handed back as it came.
    double a[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            a[r][c] = (*matrix)(r, c);

    // Scales come from the original rows and are not updated during elimination. They keep a row
    // with large values from winning by size alone: in column 0, the row (2, 1000, 0, 0) scores
    // 0.002 and the row (1, 1, 0, 0) scores 1, so the second becomes the pivot.
    double rowScale[4];
    for (int r = 0; r < 4; ++r) {
        double largest = 0.0;
        for (int c = 0; c < 4; ++c)
            largest = std::max(largest, std::fabs(a[r][c]));
        if (largest < pivotThreshold)
            return MatrixSingular;
        rowScale[r] = 1.0 / largest;
    }

    double inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    bool isPivot[4] = {false, false, false, false};
    int pivotOfColumn[4];

    for (int c = 0; c < 4; ++c) {
        int p = -1;
        double best = 0.0;
        for (int r = 0; r < 4; ++r) {
            if (isPivot[r])
                continue;
            const double scaled = rowScale[r] * std::fabs(a[r][c]);
            // The first free row is taken even with a score of 0, so p is a valid index; the
            // threshold below then rejects a column without a usable pivot.
            if (p < 0 || scaled > best) {
                p = r;
                best = scaled;
            }
        }
        if (best < pivotThreshold)
            return MatrixSingular;
        isPivot[p] = true;
        // Rows are not swapped; this records which row solves for column c.
        pivotOfColumn[c] = p;

        const double pivot = a[p][c];
        // Column c itself is not updated here or in the elimination below, since no later step
        // reads it. The same operations are applied to inv in full.
        for (int k = c + 1; k < 4; ++k)
            a[p][k] /= pivot;
        for (int k = 0; k < 4; ++k)
            inv[p][k] /= pivot;

        // Clears the column in rows above and below alike, earlier pivot rows included, so no back
        // substitution is needed.
        for (int r = 0; r < 4; ++r) {
            if (r == p)
                continue;
            const double f = a[r][c];
            for (int k = c + 1; k < 4; ++k)
                a[r][k] -= f * a[p][k];
            for (int k = 0; k < 4; ++k)
                inv[r][k] -= f * inv[p][k];
        }
    }

    // Undoes the pivot order. If rows 0 and 1 of the identity are exchanged, column 0 finds its
    // pivot in row 1, so row 1 of inv becomes row 0 of the inverse.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
            (*matrix)(c, k) = inv[pivotOfColumn[c]][k];
    return MatrixOk;
}

int matrixRotation(Matrix4x4d *matrix, int axis, double angle)
{
    matrixIdentity(matrix);
    // At a quarter turn c is about 0 and s is 1, so the Z case takes (0, 1, 0) to (1, 0, 0):
    // clockwise.
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Matrix4x4d &m = *matrix;
    switch (axis) {
    case MatrixAxisX:
        m(1, 1) = c;
        m(1, 2) = s;
        m(2, 1) = -s;
        m(2, 2) = c;
        return MatrixOk;
    case MatrixAxisY:
        m(0, 0) = c;
        m(0, 2) = -s;
        m(2, 0) = s;
        m(2, 2) = c;
        return MatrixOk;
    case MatrixAxisZ:
        m(0, 0) = c;
        m(0, 1) = s;
        m(1, 0) = -s;
        m(1, 1) = c;
        return MatrixOk;
    default:
        return MatrixInvalidArgument;
    }
}

void matrixTranslation(Matrix4x4d *matrix, double x, double y, double z)
{
    matrixIdentity(matrix);
    (*matrix)(0, 3) = x;
    (*matrix)(1, 3) = y;
    (*matrix)(2, 3) = z;
}

Matrix4x4d matrixFromQMatrix4x4(const QMatrix4x4 &matrix)
{
    const float *stored = matrix.constData();
    Matrix4x4d m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) = stored[4 * c + r];
    return m;
}

Matrix4x4d matrixFromQTransform(const QTransform &t)
{
    // QTransform multiplies row vectors, x' = m11 x + m21 y + m31, so its terms are placed
    // transposed; z passes through unchanged.
    const double values[16] = {t.m11(), t.m21(), 0, t.m31(), t.m12(), t.m22(), 0, t.m32(),
                               0,       0,       1, 0,       0,       0,       0, 1};
    return Matrix4x4d(values);
}

Matrix4x4d translationMatrix(const Vector3d &offset)
{
    return translationMatrix(offset.x, offset.y, offset.z);
}

Matrix4x4d translationMatrix(double x, double y, double z)
{
    Matrix4x4d m;
    matrixTranslation(&m, x, y, z);
    return m;
}

Matrix4x4d scalingAboutPointMatrix(const Vector3d &point, double factor)
{
    Matrix4x4d s;
    for (int i = 0; i < 3; ++i)
        s(i, i) *= factor;
    // Moves the point to the origin, scales, and moves back. With point (1, 0, 0) and factor 2,
    // (3, 0, 0) becomes (2, 0, 0), then (4, 0, 0), then (5, 0, 0).
    return translationMatrix(point) * s * translationMatrix(-point);
}

Matrix4x4d rotationAboutAxisMatrix(const Vector3d &point, const Vector3d &axis, double angle)
{
    const Vector3d a = axis.normalized();
    const Vector3d c1 = cross(a, Vector3d(1, 0, 0));
    const Vector3d c2 = cross(a, Vector3d(0, 1, 0));
    // The axis cannot be parallel to both x and y, so the longer cross product gives a stable
    // perpendicular. For an axis along x, c1 is zero and c2 is used.
    const Vector3d b = (c1.lengthSquared() > c2.lengthSquared() ? c1 : c2).normalized();
    const Vector3d c = cross(b, a);
    // The rows a, c, b are right-handed, because a x (b x a) = b for perpendicular unit vectors.
    // Another order could mirror the frame and reverse the turn. In this frame the axis is x, so
    // one X rotation suffices.
    const Matrix4x4d m = rowsMatrix(a, c, b);
    Matrix4x4d r;
    matrixRotation(&r, MatrixAxisX, angle);
    return translationMatrix(point) * m.transposed() * r * m * translationMatrix(-point);
}

Matrix4x4d planeTransformMatrix(const Vector3d &point, const Vector3d &normal)
{
    // After the shift, the last basis row yields normal . (p - point) as z: the signed distance
    // from the plane when the normal has length 1.
    return Matrix4x4d(orthonormalBasis(normal)) * translationMatrix(-point);
}

Matrix3x3d orthonormalBasis(const Vector3d &n)
{
    Vector3d u;
    Vector3d v;
    // Crosses n with whichever of the x and y axes it leans towards less, so a nonzero n is never
    // parallel to it. For n = (0, 0, 1) the other branch gives v = (0, 1, 0) and u = (1, 0, 0),
    // the identity.
    if (n.x * n.x > n.y * n.y) {
        u = cross(Vector3d(0, 1, 0), n).normalized();
        // Not normalized again: u is a unit vector perpendicular to n, so v has the length of n,
        // which is 1 for a unit direction.
        v = cross(n, u);
    } else {
        v = cross(n, Vector3d(1, 0, 0)).normalized();
        u = cross(v, n);
    }
    Matrix3x3d basis;
    const Vector3d rows[3] = {u, v, n};
    for (int r = 0; r < 3; ++r) {
        basis(r, 0) = rows[r].x;
        basis(r, 1) = rows[r].y;
        basis(r, 2) = rows[r].z;
    }
    return basis;
}
