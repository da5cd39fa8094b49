#pragma once

// Kernel meshes made from the shapes of MeshFixtures.h.

#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <memory>

namespace meshfixtures {

struct TriMeshDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
};
using TriMeshPtr = std::unique_ptr<TriMesh, TriMeshDeleter>;

// Linked, with edges; null when the shape does not link.
inline TriMeshPtr linkedMesh(const Shape &s)
{
    return TriMeshPtr(createMeshFlags(s.vertices.data(), 0, s.vertexCount(), s.triangles.data(), 0,
                                      s.triangleCount(), nullptr, MeshLinkFlag | MeshEdgesFlag));
}

// Linked, with edges and its triangle octree; null when either fails.
inline TriMeshPtr linkedMeshWithOctree(const Shape &s)
{
    TriMeshPtr m = linkedMesh(s);
    if (m && !buildMeshOctree(m.get(), 0))
        m.reset();
    return m;
}

} // namespace meshfixtures
