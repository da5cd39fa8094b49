#pragma once

#include "foundation/Matrix3x3d.h"
#include "foundation/Vector3d.h"

#include <QMatrix4x4>
#include <QTransform>
#include <QVector3D>

// Status codes of the plain matrix functions, shared with the volume engine's status family.
enum MatrixStatus {
    MatrixOk = 0,
    MatrixInvalidArgument = 6,
    MatrixSingular = 7,
};

// Axis codes of matrixRotation.
enum MatrixAxis {
    MatrixAxisX = 1311,
    MatrixAxisY = 1312,
    MatrixAxisZ = 1313,
};

// A homogeneous 4-vector for matrixMapVector4.
struct Vector4d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;
};

// A 4x4 matrix of doubles, row-major (element (r, c) at 4r + c), for column vectors: the
// translation sits in the last column and A * B applies B first.
class Matrix4x4d {
public:
    Matrix4x4d();
    // Copies 16 row-major values; a null pointer gives the identity.
    explicit Matrix4x4d(const double *values);
    explicit Matrix4x4d(const Matrix3x3d &rotation);

    double *data() { return m_values; }
    const double *data() const { return m_values; }
    const double *constData() const { return m_values; }
    double &operator()(int row, int column) { return m_values[4 * row + column]; }
    double operator()(int row, int column) const { return m_values[4 * row + column]; }

    void copyTo(Matrix4x4d &target) const;
    void splitTranslation(Vector3d &translation, Matrix3x3d &rotation) const;
    QMatrix4x4 toQMatrix4x4() const;
    Matrix4x4d transposed() const;
    // On a singular matrix this gives the identity and sets *invertible to false, so a caller
    // never receives a partly reduced matrix as if it were the inverse.
    Matrix4x4d inverted(bool *invertible = nullptr) const;

    // M * (x, y, z, 1) and M * (x, y, z, 0); the first three components, no division by w.
    Vector3d mapPoint(const Vector3d &point) const;
    QVector3D mapPoint(const QVector3D &point) const;
    Vector3d mapVector(const Vector3d &vector) const;
    QVector3D mapVector(const QVector3D &vector) const;

    friend bool operator==(const Matrix4x4d &a, const Matrix4x4d &b);
    friend bool operator!=(const Matrix4x4d &a, const Matrix4x4d &b) { return !(a == b); }

private:
    double m_values[16];
};

Matrix4x4d operator*(const Matrix4x4d &a, const Matrix4x4d &b);
Matrix4x4d operator*(const Matrix4x4d &m, double factor);

// Plain functions, shared with the volume engine. matrixMultiply and matrixMapVector4 write
// their result while reading the operands: the result must be a distinct object.
void matrixIdentity(Matrix4x4d *matrix);
void matrixMultiply(Matrix4x4d *result, const Matrix4x4d *a, const Matrix4x4d *b);
void matrixMapVector4(Vector4d *result, const Matrix4x4d *matrix, const Vector4d *vector);
// Gauss-Jordan elimination with implicit row scaling and partial pivoting. Answers MatrixOk
// with the matrix replaced by its inverse, or MatrixSingular with the matrix untouched.
int matrixInvert(Matrix4x4d *matrix);
// Clockwise by the angle (radians) seen from the positive end of the axis. An unknown axis
// code leaves the identity and answers MatrixInvalidArgument.
int matrixRotation(Matrix4x4d *matrix, int axis, double angle);
void matrixTranslation(Matrix4x4d *matrix, double x, double y, double z);

Matrix4x4d matrixFromQMatrix4x4(const QMatrix4x4 &matrix);
// The projective terms m13, m23 and m33 are dropped.
Matrix4x4d matrixFromQTransform(const QTransform &transform);

Matrix4x4d translationMatrix(const Vector3d &offset);
Matrix4x4d translationMatrix(double x, double y, double z);
Matrix4x4d scalingAboutPointMatrix(const Vector3d &point, double factor);
// Turns points about the line through point along axis, in the sense of matrixRotation.
Matrix4x4d rotationAboutAxisMatrix(const Vector3d &point, const Vector3d &axis, double angle);
// Maps the plane through point with unit normal onto z = 0, the point onto the origin.
Matrix4x4d planeTransformMatrix(const Vector3d &point, const Vector3d &normal);
// Rows u, v and the direction itself; orthonormal and right-handed for a unit direction.
Matrix3x3d orthonormalBasis(const Vector3d &direction);
