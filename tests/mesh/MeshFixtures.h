#pragma once

// Small meshes made in code for the kernel's tests.

#include <cmath>
#include <map>
#include <tuple>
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

// Closed UV sphere, outward: poles on z, rings - 1 rings of segments vertices each; with turned,
// every other ring is turned half a step about the axis (the same triangles, skewed).
inline Shape uvSphere(double r, int rings, int segments, double cx = 0, double cy = 0, double cz = 0,
                      bool turned = false)
{
    Shape s;
    const double pi = std::acos(-1.0);
    s.vertices = {cx, cy, cz + r};
    for (int i = 1; i < rings; ++i) {
        const double th = pi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double ph = 2 * pi * (j + (turned && i % 2 == 0 ? 0.5 : 0.0)) / segments;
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

// Closed torus around the z axis: u cells around the axis, v cells around the tube, two
// triangles per cell, no slivers.
inline Shape torus(double major, double minor, int u, int v)
{
    Shape s;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            const double a = 2 * pi * i / u, b = 2 * pi * j / v;
            s.vertices.push_back((major + minor * std::cos(b)) * std::cos(a));
            s.vertices.push_back((major + minor * std::cos(b)) * std::sin(a));
            s.vertices.push_back(minor * std::sin(b));
        }
    auto at = [u, v](int i, int j) { return (i % u) * v + (j % v); };
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            s.triangles.insert(s.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            s.triangles.insert(s.triangles.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return s;
}

// A parallelogram sheet from corner o along e1 and e2, n x n cells, each split along the
// diagonal from its first to its third corner; the normal is e1 x e2.
inline void addSheet(Shape &s, const double *o, const double *e1, const double *e2, int n,
              std::map<std::tuple<long, long, long>, int> *shared = nullptr)
{
    std::vector<int> index((n + 1) * (n + 1));
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            double p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = o[k] + e1[k] * j / n + e2[k] * i / n;
            int id = -1;
            // Box corners and borders are shared between faces through their rounded position.
            const auto key = std::make_tuple(std::lround(p[0] * 1e6), std::lround(p[1] * 1e6), std::lround(p[2] * 1e6));
            if (shared) {
                auto it = shared->find(key);
                if (it != shared->end())
                    id = it->second;
            }
            if (id < 0) {
                id = s.vertexCount();
                s.vertices.insert(s.vertices.end(), {p[0], p[1], p[2]});
                if (shared)
                    (*shared)[key] = id;
            }
            index[i * (n + 1) + j] = id;
        }
    auto v = [&](int i, int j) { return index[i * (n + 1) + j]; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            s.triangles.insert(s.triangles.end(), {v(i, j), v(i, j + 1), v(i + 1, j + 1)});
            s.triangles.insert(s.triangles.end(), {v(i, j), v(i + 1, j + 1), v(i + 1, j)});
        }
}

// Closed outward box from corner o along the orthogonal edges a, b, c (right-handed), each face
// an n x n grid; the first three faces meet at o.
inline Shape box(const double *o, const double *a, const double *b, const double *c, int n = 1)
{
    Shape s;
    std::map<std::tuple<long, long, long>, int> shared;
    double na[3], nb[3], nc[3];
    for (int k = 0; k < 3; ++k) {
        na[k] = -a[k];
        nb[k] = -b[k];
        nc[k] = -c[k];
    }
    addSheet(s, o, a, c, n, &shared);   // through o, normal a x c = -b
    addSheet(s, o, c, b, n, &shared);   // normal c x b = -a
    addSheet(s, o, b, a, n, &shared);   // normal b x a = -c
    double abc[3];
    for (int k = 0; k < 3; ++k)
        abc[k] = o[k] + a[k] + b[k] + c[k];
    addSheet(s, abc, nc, na, n, &shared);  // normal c x a = b
    addSheet(s, abc, nb, nc, n, &shared);  // normal b x c = a
    addSheet(s, abc, na, nb, n, &shared);  // normal a x b = c
    return s;
}

inline Shape axisBox(double x0, double y0, double z0, double x1, double y1, double z1, int n = 1)
{
    const double o[3] = {x0, y0, z0}, a[3] = {x1 - x0, 0, 0}, b[3] = {0, y1 - y0, 0}, c[3] = {0, 0, z1 - z0};
    return box(o, a, b, c, n);
}

inline Shape merged(const Shape &p, const Shape &q)
{
    Shape s = p;
    const int offset = p.vertexCount();
    s.vertices.insert(s.vertices.end(), q.vertices.begin(), q.vertices.end());
    for (int t : q.triangles)
        s.triangles.push_back(t + offset);
    return s;
}

} // namespace meshfixtures
