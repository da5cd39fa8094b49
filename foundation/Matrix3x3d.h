#pragma once

// A 3x3 matrix of doubles in row-major order (element (r, c) at 3r + c): a rotation or a basis
// without translation, for column vectors.
struct Matrix3x3d {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    double &operator()(int row, int column) { return m[3 * row + column]; }
    double operator()(int row, int column) const { return m[3 * row + column]; }
};
