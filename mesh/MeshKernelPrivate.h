#pragma once

// Helpers shared by the kernel's sources; not part of the library's interface.

#include "mesh/MeshKernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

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

// The out-of-tree list keeps, behind its reserved entries, a box for every run of OutOfTreeChunk
// entries (six doubles each, empty while the run is), widened as entries arrive or move; null
// without the list.
constexpr int OutOfTreeChunk = 32;
const double *outOfTreeChunkBoxes(const MeshOctree *octree);

// Removes a triangle from the triangle octree (tree and out-of-tree list) with a given box.
void removeTriangleFromOctree(TriMesh *mesh, int triangle, const double *box);

// Whether a walk enters a child: the parent's box, the child's number and box, the query.
using OctreeChildTest = bool (*)(const double *parentBox, int child, const double *childBox,
                                 const void *query);
// One step of an octree walk with its test chosen at run time; answers as the walks do.
int octreeWalkStep(OctreeTraversalFrame *frames, int top, OctreeChildTest test, const void *query);
// The box of child slot c (c = 4x + 2y + z by upper halves) of a node box.
inline void octreeChildBox(const double *box, int c, double *out)
{
    const int bits[3] = {(c >> 2) & 1, (c >> 1) & 1, c & 1};
    for (int k = 0; k < 3; ++k) {
        const double half = (box[k] + box[k + 3]) * 0.5 - box[k];
        out[k] = box[k] + half * bits[k];
        out[k + 3] = box[k] + half * bits[k] + half;
    }
}

// classifyRayBox's body, inline for the walks, which classify the box of every child they meet.
inline int rayBoxClass(const double *box, const double *start, const double *inverseDirection, double *entry,
                       double *exit)
{
    double in = -std::numeric_limits<double>::infinity(), out = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        const double t1 = (box[k] - start[k]) * inverseDirection[k];
        const double t2 = (box[k + 3] - start[k]) * inverseDirection[k];
        if (std::isnan(t1) || std::isnan(t2))
            continue;  // start on a slab plane of a parallel axis
        in = std::max(in, std::min(t1, t2));
        out = std::min(out, std::max(t1, t2));
    }
    *entry = in;
    *exit = out;
    if (in >= out)
        return -1;
    if (out < 0)
        return 0;
    if (in > 1)
        return 1;
    return 2;
}

} // namespace meshkernel
