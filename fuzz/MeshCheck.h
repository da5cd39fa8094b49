#pragma once

// What every mesh reader promises its caller, checked after each fuzz input: a mesh read whole
// has whole triangles whose corners are among its vertices; a refused one is empty and white
// and says why.

#include "mesh/MeshReaders.h"

#include <cstdio>
#include <cstdlib>

namespace zxfuzz {

inline void checkMeshResult(bool read, const MeshData &mesh, const QString &error)
{
    const QColor white(255, 255, 255, 255);
    if (!read) {
        if (!mesh.positions.isEmpty() || !mesh.indices.isEmpty() || mesh.colour != white || error.isEmpty()) {
            std::fprintf(stderr, "a refused mesh is not empty and white, or has no reason\n");
            std::abort();
        }
        return;
    }
    if (!error.isEmpty() || mesh.indices.size() % 3 != 0) {
        std::fprintf(stderr, "a mesh read whole has an error text or a partial triangle\n");
        std::abort();
    }
    for (unsigned int index : mesh.indices) {
        if (index >= unsigned(mesh.positions.size())) {
            std::fprintf(stderr, "corner %u beyond the %d vertices\n", index, mesh.positions.size());
            std::abort();
        }
    }
}

} // namespace zxfuzz
