#pragma once
// Cutting meshes held in GL buffers: shapes into GL meshes, a bent cutting sheet, and the
// volume and closure of a mesh read back from its buffers.

#include "mesh/gl/GLMesh.h"
#include "tests/mesh/MeshFixtures.h"

#include <QVector3D>

#include <map>
#include <vector>

namespace glmeshchecks {

// A GL mesh of a shape, normals computed.
inline void upload(GLMesh &mesh, const meshfixtures::Shape &s)
{
    const std::vector<float> positions = s.floatVertices();
    const std::vector<unsigned> indices(s.triangles.begin(), s.triangles.end());
    mesh.setData(positions.data(), s.vertexCount(), 12, 0, nullptr, 0, 0, indices.data(), int(indices.size()), true);
}

// The volume a GL mesh encloses, and whether each of its sides is matched by one opposite side.
inline double closedVolume(GLMesh &mesh, bool *closed)
{
    QVector<QVector3D> p;
    QVector<unsigned> idx;
    mesh.readPositions(p);
    mesh.readIndices(idx);
    std::map<std::pair<unsigned, unsigned>, int> sides;
    double volume = 0;
    for (int t = 0; t + 2 < idx.size(); t += 3) {
        const QVector3D a = p[int(idx[t])], b = p[int(idx[t + 1])], c = p[int(idx[t + 2])];
        volume += double(QVector3D::dotProduct(a, QVector3D::crossProduct(b, c))) / 6.0;
        for (int k = 0; k < 3; ++k)
            ++sides[{idx[t + k], idx[t + (k + 1) % 3]}];
    }
    *closed = !sides.empty();
    for (const auto &s : sides)
        if (s.second != 1 || sides.count({s.first.second, s.first.first}) != 1 ||
            sides[{s.first.second, s.first.first}] != 1)
            *closed = false;
    return volume;
}

// A sheet over [-span, span]^2, bent upwards away from the middle.
inline meshfixtures::Shape bentSheet(double span, double height, double bend, int cells)
{
    meshfixtures::Shape sheet;
    const double o[3] = {-span, -span, 0}, e1[3] = {2 * span, 0, 0}, e2[3] = {0, 2 * span, 0};
    meshfixtures::addSheet(sheet, o, e1, e2, cells);
    for (int v = 0; v < sheet.vertexCount(); ++v) {
        const double x = sheet.vertices[3 * size_t(v)], y = sheet.vertices[3 * size_t(v) + 1];
        sheet.vertices[3 * size_t(v) + 2] = height + bend * (x * x + y * y);
    }
    return sheet;
}

} // namespace glmeshchecks

