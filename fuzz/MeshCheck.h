/*
 * Turns broken mesh invariants into process aborts, which is how a fuzzer notices a failure. One
 * check judges a reader's answer together with the mesh and error text it left; the other two walk
 * the kernel's mesh structures through a shared helper that prints the broken rule first. Counts
 * are tested before the loops that rely on them.
 */
#pragma once

// What every mesh reader promises its caller, checked after each fuzz input: a mesh read whole
// has whole triangles whose corners are among its vertices; a refused one is empty and white
// and says why. The kernel's meshes hold only indices inside their arrays.

#include "mesh/MeshKernel.h"
#include "mesh/MeshReaders.h"

#include <cstdio>
#include <cstdlib>

namespace zxfuzz {

inline void checkMeshResult(bool read, const MeshData &mesh, const QString &error)
{
    const QColor white(255, 255, 255, 255);
    if (!read) {
        // A refusal has to leave nothing of a half-read mesh behind, so one leftover vertex or a
        // changed colour already fails.
        if (!mesh.positions.isEmpty() || !mesh.indices.isEmpty() || mesh.colour != white || error.isEmpty()) {
            std::fprintf(stderr, "a refused mesh is not empty and white, or has no reason\n");
            std::abort();
        }
        return;
    }
    // Three consecutive indices form a triangle; 7 indices would be two triangles and a stray
    // corner.
    if (!error.isEmpty() || mesh.indices.size() % 3 != 0) {
        std::fprintf(stderr, "a mesh read whole has an error text or a partial triangle\n");
        std::abort();
    }
    for (unsigned int index : mesh.indices) {
        // The index is unsigned, so a negative number stored in it shows up as a huge value and is
        // caught by this one comparison.
        if (index >= unsigned(mesh.positions.size())) {
            std::fprintf(stderr, "corner %u beyond the %d vertices\n", index, mesh.positions.size());
            std::abort();
        }
    }
}

inline void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

inline void checkTriMesh(const TriMesh *mesh)
{
    // Checked before the loops below, because they use these counts as bounds for reading the
    // arrays.
    require(mesh->vertexCount >= 0 && mesh->vertexCount <= mesh->vertexCapacity, "vertex count beyond the array");
    require(mesh->triangleCount >= 0 && mesh->triangleCount <= mesh->triangleCapacity,
            "triangle count beyond the array");
    require(mesh->edgeCount >= 0 && mesh->edgeCount <= mesh->edgeCapacity, "edge count beyond the array");
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const TriMeshTriangle &tri = mesh->triangles[t];
        // Deleted triangles keep their slot in the array, and their corners and links are not held
        // to the rules.
        if (tri.flags & MeshDeleted)
            continue;
        for (int c = 0; c < 3; ++c) {
            require(tri.vertices[c] >= 0 && tri.vertices[c] < mesh->vertexCount, "corner beyond the vertices");
            // Unlike a corner, a link or an edge slot may be -1, meaning none.
            require(tri.neighbours[c] >= -1 && tri.neighbours[c] < mesh->triangleCount, "link beyond the triangles");
            require(tri.edges[c] >= -1 && tri.edges[c] < mesh->edgeCount, "edge slot beyond the edges");
        }
    }
    for (int e = 0; e < mesh->edgeCount; ++e)
        for (int k = 0; k < 2; ++k)
            require(mesh->edges[e].triangles[k] >= -1 && mesh->edges[e].triangles[k] < mesh->triangleCount,
                    "edge of a triangle beyond the triangles");
}

inline void checkIndexedMesh(const IndexedMesh *mesh)
{
    // A negative triangle count would make the loop below run zero times and pass unnoticed.
    require(mesh->vertexCount >= 0 && mesh->triangleCount >= 0, "negative counts");
    for (int i = 0; i < 3 * mesh->triangleCount; ++i)
        require(mesh->triangles[i] >= 0 && mesh->triangles[i] < mesh->vertexCount, "corner beyond the vertices");
}

} // namespace zxfuzz
