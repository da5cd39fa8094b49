#pragma once

// Vessel and organ meshes made in code for the vessel-cut tests: closed tubes of either winding,
// boxes, ellipsoids, and a smoothed marching-cubes surface of a union of capsules (a vessel tree).

#include "mesh/MarchingCubes.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"

#include <QMatrix4x4>
#include <QVector3D>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace vesselshapes {

struct Mesh {
    QVector<QVector3D> positions;
    QVector<unsigned int> indices;

    void flip()
    {
        for (int t = 0; t + 2 < indices.size(); t += 3)
            std::swap(indices[t + 1], indices[t + 2]);
    }
    void map(const QMatrix4x4 &matrix)
    {
        for (QVector3D &p : positions)
            p = matrix.map(p);
    }
    void append(const Mesh &other)
    {
        const unsigned int base = unsigned(positions.size());
        positions += other.positions;
        for (unsigned int i : other.indices)
            indices.append(base + i);
    }
    // The centroid of a triangle.
    QVector3D centroid(int triangle) const
    {
        return (positions[int(indices[3 * triangle])] + positions[int(indices[3 * triangle + 1])]
                + positions[int(indices[3 * triangle + 2])])
               / 3;
    }
};

// A closed tube of the radius around the z axis from z0 to z1, facing outwards: segments
// around, rings along, flat caps. The first side face is centred on the +x axis.
inline Mesh tube(float radius, float z0, float z1, int segments = 32, int rings = 12)
{
    Mesh m;
    const double pi = std::acos(-1.0);
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double a = 2 * pi * (j - 0.5) / segments;
            m.positions.append(QVector3D(float(radius * std::cos(a)), float(radius * std::sin(a)),
                                         z0 + (z1 - z0) * float(i) / float(rings)));
        }
    const auto at = [segments](int i, int j) { return unsigned(i * segments + (j % segments)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            m.indices << at(i, j) << at(i, j + 1) << at(i + 1, j) << at(i, j + 1) << at(i + 1, j + 1) << at(i + 1, j);
    const unsigned int bottom = unsigned(m.positions.size());
    m.positions << QVector3D(0, 0, z0) << QVector3D(0, 0, z1);
    for (int j = 0; j < segments; ++j) {
        m.indices << bottom << at(0, j + 1) << at(0, j);
        m.indices << bottom + 1 << at(rings, j) << at(rings, j + 1);
    }
    return m;
}

// The same tube turned so that its axis runs from a along the unit direction.
inline Mesh tubeAlong(float radius, const QVector3D &start, const QVector3D &direction, float length)
{
    Mesh m = tube(radius, 0, length);
    QMatrix4x4 matrix;
    matrix.translate(start);
    matrix.rotate(QQuaternion::rotationTo(QVector3D(0, 0, 1), direction));
    m.map(matrix);
    return m;
}

// An axis-aligned box, facing outwards.
inline Mesh box(const QVector3D &lo, const QVector3D &hi)
{
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.append(QVector3D(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z()));
    m.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return m;
}

// A closed UV ellipsoid facing outwards: poles on z, rings - 1 rings of segments vertices.
inline Mesh ellipsoid(const QVector3D &centre, const QVector3D &radii, int rings, int segments)
{
    Mesh m;
    const double pi = std::acos(-1.0);
    m.positions.append(centre + QVector3D(0, 0, radii.z()));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double th = pi * i / rings, ph = 2 * pi * j / segments;
            m.positions.append(centre + QVector3D(float(radii.x() * std::sin(th) * std::cos(ph)),
                                                  float(radii.y() * std::sin(th) * std::sin(ph)),
                                                  float(radii.z() * std::cos(th))));
        }
    m.positions.append(centre - QVector3D(0, 0, radii.z()));
    const unsigned int last = unsigned(m.positions.size() - 1);
    const auto ring = [segments](int i, int j) { return unsigned(1 + (i - 1) * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j)
        m.indices << 0 << ring(1, j) << ring(1, j + 1);
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j)
            m.indices << ring(i, j) << ring(i + 1, j) << ring(i + 1, j + 1) << ring(i, j) << ring(i + 1, j + 1)
                      << ring(i, j + 1);
    for (int j = 0; j < segments; ++j)
        m.indices << ring(rings - 1, j) << last << ring(rings - 1, j + 1);
    return m;
}

struct Capsule {
    QVector3D from, to;
    float radius;
};

// The smoothed surface of the union of capsules, from their voxels (one per unit) through
// marching cubes; empty when the union leaves no surface.
inline Mesh capsuleTree(const QVector<Capsule> &capsules)
{
    QVector3D lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (const Capsule &c : capsules)
        for (const QVector3D &p : {c.from, c.to})
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k] - c.radius);
                hi[k] = std::max(hi[k], p[k] + c.radius);
            }
    MaskVolume *mask = createMask(int(std::floor(lo.x())) - 2, int(std::ceil(hi.x())) + 2, int(std::floor(lo.y())) - 2,
                                  int(std::ceil(hi.y())) + 2, int(std::floor(lo.z())) - 2, int(std::ceil(hi.z())) + 2,
                                  MaskNoAux1 | MaskNoAux2 | MaskNoAux3 | MaskNoAux4 | MaskNoInterior);
    Mesh m;
    if (!mask)
        return m;
    for (int z = mask->z0; z <= mask->z1; ++z)
        for (int y = mask->y0; y <= mask->y1; ++y)
            for (int x = mask->x0; x <= mask->x1; ++x) {
                const QVector3D p{float(x), float(y), float(z)};
                bool inside = false;
                for (const Capsule &c : capsules) {
                    const QVector3D d = c.to - c.from;
                    const float s = std::clamp(QVector3D::dotProduct(p - c.from, d) / d.lengthSquared(), 0.0f, 1.0f);
                    inside = inside || (p - (c.from + d * s)).length() <= c.radius;
                }
                if (inside) {
                    const int64_t bit = ((int64_t(z - mask->z0) * mask->sizeY) + (y - mask->y0)) * mask->sizeX + (x - mask->x0);
                    mask->bits[bit >> 5] |= 1u << (bit & 31);
                }
            }
    QVector<int> blockEnds;
    IndexedMesh *surface = marchingCubes(mask, blockEnds);
    freeMask(mask);
    if (!surface)
        return m;
    surface->smooth(3, blockEnds);
    const float *v = static_cast<const float *>(surface->vertices);
    for (int i = 0; i < surface->vertexCount; ++i)
        m.positions.append(QVector3D(v[3 * i], v[3 * i + 1], v[3 * i + 2]));
    for (int i = 0; i < 3 * surface->triangleCount; ++i)
        m.indices.append(unsigned(surface->triangles[i]));
    freeIndexedMesh(surface);
    return m;
}

} // namespace vesselshapes
