#pragma once
// Checks of indexed meshes shared by the surface tests: owned meshes, closed linked shells and
// enclosed volume.

#include "mesh/MeshKernel.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace zxtest {

struct IndexedMeshDeleter {
    void operator()(IndexedMesh *m) const { freeIndexedMesh(m); }
};
using MeshPtr = std::unique_ptr<IndexedMesh, IndexedMeshDeleter>;

// Every link set, the neighbour across side k holds that side reversed and links back: closed,
// consistently oriented and 2-manifold along every edge.
inline ::testing::AssertionResult closedManifold(const IndexedMesh *mesh)
{
    if (!mesh->neighbours)
        return ::testing::AssertionFailure() << "no links";
    std::map<std::pair<int, int>, int> directed;
    for (int t = 0; t < mesh->triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = mesh->triangles[3 * t + k], b = mesh->triangles[3 * t + (k + 1) % 3];
            if (++directed[{a, b}] > 1)
                return ::testing::AssertionFailure() << "edge " << a << "-" << b << " twice";
            const int u = mesh->neighbours[3 * t + k];
            if (u < 0 || u >= mesh->triangleCount)
                return ::testing::AssertionFailure() << "triangle " << t << " side " << k << " unlinked";
            bool back = false;
            for (int j = 0; j < 3; ++j)
                if (mesh->triangles[3 * u + j] == b && mesh->triangles[3 * u + (j + 1) % 3] == a)
                    back = mesh->neighbours[3 * u + j] == t;
            if (!back)
                return ::testing::AssertionFailure() << "link " << t << "-" << u << " not reciprocal";
        }
    return ::testing::AssertionSuccess();
}

// Positive for outward-facing triangles.
inline double signedVolume(const IndexedMesh *mesh)
{
    double volume = 0;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        double p[3][3];
        for (int j = 0; j < 3; ++j)
            indexedVertex(mesh, mesh->triangles[3 * t + j], p[j]);
        volume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                   p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                  6.0;
    }
    return volume;
}

} // namespace zxtest
