#pragma once

// Kernel meshes made from the shapes of MeshFixtures.h.

#include "mesh/MeshKernel.h"
#include "tests/mesh/MeshFixtures.h"

#include <memory>

namespace meshfixtures {

struct KernelDeleter {
    void operator()(TriMesh *m) const { freeMesh(m); }
    void operator()(IndexedMesh *m) const { freeIndexedMesh(m); }
    void operator()(MeshOctree *o) const { freeOctree(o); }
};
using TriMeshPtr = std::unique_ptr<TriMesh, KernelDeleter>;
using IndexedMeshPtr = std::unique_ptr<IndexedMesh, KernelDeleter>;
using OctreePtr = std::unique_ptr<MeshOctree, KernelDeleter>;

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
