/*
 * Gives geometry code a small value type whose operators return new vectors and leave their
 * operands alone.
 */
#pragma once

#include <cmath>

// A point or direction in double precision.
struct Vector3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vector3d() = default;
    Vector3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    double lengthSquared() const { return x * x + y * y + z * z; }
    double length() const { return std::sqrt(lengthSquared()); }
    // The zero vector stays zero instead of becoming NaN.
    Vector3d normalized() const
    {
        // Squares can underflow, so components around 1e-200 give length 0 and the zero vector. A
        // NaN length fails the comparison as well and ends the same way.
        const double len = length();
        return len > 0.0 ? Vector3d(x / len, y / len, z / len) : Vector3d();
    }

    friend Vector3d operator+(const Vector3d &a, const Vector3d &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3d operator-(const Vector3d &a, const Vector3d &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3d operator-(const Vector3d &a) { return {-a.x, -a.y, -a.z}; }
    friend Vector3d operator*(const Vector3d &a, double s) { return {a.x * s, a.y * s, a.z * s}; }
    // Exact comparison without tolerance: results that differ by rounding are unequal, and a
    // vector holding NaN is unequal even to itself.
    friend bool operator==(const Vector3d &a, const Vector3d &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    friend bool operator!=(const Vector3d &a, const Vector3d &b) { return !(a == b); }
};

inline double dot(const Vector3d &a, const Vector3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The order of the operands matters: (1,0,0) with (0,1,0) gives (0,0,1), and swapping them gives
// (0,0,-1).
inline Vector3d cross(const Vector3d &a, const Vector3d &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
