#pragma once

// Small meshes made in code for the kernel's tests.

#include <cmath>
#include <vector>

namespace meshfixtures {

struct Shape {
    std::vector<double> vertices;  // x, y, z per vertex
    std::vector<int> triangles;    // index triples
    int vertexCount() const { return int(vertices.size() / 3); }
    int triangleCount() const { return int(triangles.size() / 3); }
    std::vector<float> floatVertices() const { return {vertices.begin(), vertices.end()}; }
};

// Closed, consistently oriented (outward) tetrahedron.
inline Shape tetrahedron()
{
    return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
}

// Closed octahedron with corners on the axes at distance r.
inline Shape octahedron(double r = 1)
{
    Shape s;
    s.vertices = {r, 0, 0, -r, 0, 0, 0, r, 0, 0, -r, 0, 0, 0, r, 0, 0, -r};
    s.triangles = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    return s;
}

// Closed cube of 12 triangles, outward, from origin o with the given side.
inline Shape cube(double side = 1, double ox = 0, double oy = 0, double oz = 0)
{
    Shape s;
    for (int i = 0; i < 8; ++i) {
        s.vertices.push_back(ox + ((i >> 2) & 1) * side);
        s.vertices.push_back(oy + ((i >> 1) & 1) * side);
        s.vertices.push_back(oz + (i & 1) * side);
    }
    // vertex index = 4x + 2y + z
    s.triangles = {0, 2, 6, 0, 6, 4,   // z = 0
                   1, 5, 7, 1, 7, 3,   // z = 1
                   0, 4, 5, 0, 5, 1,   // y = 0
                   2, 3, 7, 2, 7, 6,   // y = 1
                   0, 1, 3, 0, 3, 2,   // x = 0
                   4, 6, 7, 4, 7, 5};  // x = 1
    return s;
}

// Closed UV sphere, outward: poles on z, rings - 1 rings of segments vertices each.
inline Shape uvSphere(double r, int rings, int segments, double cx = 0, double cy = 0, double cz = 0)
{
    Shape s;
    const double pi = std::acos(-1.0);
    s.vertices = {cx, cy, cz + r};
    for (int i = 1; i < rings; ++i) {
        const double th = pi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double ph = 2 * pi * j / segments;
            s.vertices.push_back(cx + r * std::sin(th) * std::cos(ph));
            s.vertices.push_back(cy + r * std::sin(th) * std::sin(ph));
            s.vertices.push_back(cz + r * std::cos(th));
        }
    }
    s.vertices.insert(s.vertices.end(), {cx, cy, cz - r});
    const int bottom = 1 + (rings - 1) * segments;
    auto ring = [segments](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    for (int j = 0; j < segments; ++j)
        s.triangles.insert(s.triangles.end(), {0, ring(1, j), ring(1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            s.triangles.insert(s.triangles.end(), {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            s.triangles.insert(s.triangles.end(), {ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    for (int j = 0; j < segments; ++j)
        s.triangles.insert(s.triangles.end(), {ring(rings - 1, j), bottom, ring(rings - 1, j + 1)});
    return s;
}

} // namespace meshfixtures
