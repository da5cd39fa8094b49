#pragma once

// Helpers shared by the kernel's sources; not part of the library's interface.

#include "mesh/MeshKernel.h"

#include <cstddef>

namespace meshkernel {

// Grows an element array that carries one spare int per slot behind its last slot. Answers
// false (array, count and capacity unchanged) when the request overflows or memory runs out.
bool growElementArray(void **array, size_t elementSize, int count, int *capacity, int growth,
                      int n);

inline int nextCorner(int c) { return c == 2 ? 0 : c + 1; }
inline int previousCorner(int c) { return c == 0 ? 2 : c - 1; }

inline bool validVertex(const TriMesh *mesh, int v) { return v >= 0 && v < mesh->vertexCount; }
inline bool validTriangle(const TriMesh *mesh, int t) { return t >= 0 && t < mesh->triangleCount; }
inline bool validEdge(const TriMesh *mesh, int e) { return e >= 0 && e < mesh->edgeCount; }

// Growth step for an array created with count elements.
inline int growthStepFor(int count) { return count < 20002 ? 10000 : count / 2; }

} // namespace meshkernel
