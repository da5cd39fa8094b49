#pragma once
// Small meshes in the mesh readers' form, for tests that need a model to show.

#include "mesh/MeshReaders.h"

#include <QColor>
#include <QVector3D>

namespace zxtest {

// An axis-aligned box from lo to hi: twelve outward-facing triangles.
inline MeshData boxMesh(const QVector3D &lo, const QVector3D &hi, const QColor &colour = Qt::white)
{
    MeshData mesh;
    for (int i = 0; i < 8; ++i)
        mesh.positions.append(QVector3D(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z()));
    const unsigned faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto &f : faces)
        mesh.indices << f[0] << f[1] << f[2];
    mesh.colour = colour;
    return mesh;
}

} // namespace zxtest
