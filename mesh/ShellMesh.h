#pragma once

#include "mesh/MeshKernel.h"

#include <cstdint>

struct MaskVolume;

// A closed, linked 2-manifold triangle shell around the set voxels of a mask.
//
// Vertices sit either at the centres of the clear voxels that touch the object (code: the voxel's
// bit index) or in the middle of the cube edges whose two voxels differ, as marching cubes puts
// them (code: 4 x the bit index of the edge's lower voxel + its axis). Triangles are oriented
// counter-clockwise seen from outside. Link k of a triangle is the triangle across its edge from
// vertex k to vertex (k + 1) mod 3, -1 when none.

enum ShellFlags : int {
    ShellCheckFans = 1,          // mark vertices whose triangle fan is pinched
    ShellKeepAllShells = 2,      // keep every connected shell, not only the largest
    ShellNoRepair = 4,           // no setting of voxels at conflicting vertices
    ShellStopAfterNumbering = 8, // no incidence lists, links, repair or shell selection
    ShellEdgeVertices = 0x10,    // vertices on cube edges instead of voxel centres
};

struct ShellMesh {
    MaskVolume *mask;          // not owned
    BlockPool trianglePool;    // 24-byte triangles while they are generated
    int32_t triangleCount;
    uint8_t *vertexMarks;      // bit 1: the vertex takes part in a conflict
    int64_t *triangles;        // 3 per triangle: vertex codes, then vertex numbers
    int32_t vertexCount;
    int64_t *vertexCodes;      // code of each numbered vertex
    int32_t *incidentCounts;   // triangles per vertex
    int32_t *incidentOffsets;  // start of each vertex's list (prefix sums of the counts)
    int32_t *incidenceLists;   // per vertex its triangles in increasing number
    int32_t *links;            // 3 per triangle
};

// One z range of cube layers generated on its own (lower slices zFrom to zTo, absolute).
struct ShellSlab {
    const MaskVolume *mask;
    int flags;
    int32_t zFrom, zTo;
    BlockPool *pool;
    int failed; // out of memory: the slab's triangles are incomplete
};

// A copy of the mask with a clear margin, rows of a multiple of 32 voxels (at least sizeX + 3,
// the new box starting one voxel lower on every axis), the main plane and aux3 only. The old mask
// is freed on success and left to the caller on failure (null).
MaskVolume *padMaskForShell(MaskVolume *mask);
// Sets every clear voxel that lies between two set ones along x, y or z, repeating while each of
// the three directions still changes something; uses aux3 as scratch. Answers 0.
int closeMaskGaps(MaskVolume *mask);
// One round of closeMaskGaps: 1 when all three directions changed something, else 0.
int closeMaskGapsStep(MaskVolume *mask);

// The shell as an indexed mesh with the links as neighbour triples (none with
// ShellStopAfterNumbering); a vertex of voxel (x, y, z) lies at (x, y, z) * spacing + origin
// (origin null: 0), moved half a voxel along its axis for edge vertices. precision 0: float
// positions, else double. The repair loop may set voxels of the mask. Null on failure.
IndexedMesh *extractShellMesh(MaskVolume *mask, const double *origin, double spacing, int precision,
                              int flags);
// extractShellMesh with double positions turned into a linked TriMesh with edges.
TriMesh *createMeshFromMask(MaskVolume *mask, const double *origin, double spacing, int flags);

// The pipeline without the final conversion; null on failure.
ShellMesh *buildShellSurface(MaskVolume *mask, int flags);
// The record with its triangle pool, or null.
ShellMesh *createShellMesh(MaskVolume *mask);
// Generates the triangles (as vertex codes), in slabs on the mask's task pool when it has one.
// 1, or 0 when memory runs out.
int buildShellSlabs(ShellMesh *shell, int flags);
void buildShell(ShellSlab *slab);
// Numbers the vertices in increasing code order, replaces the codes of the triangles by the
// numbers and (without ShellStopAfterNumbering) builds the incidence lists. 1, or 0.
int indexShellVertices(ShellMesh *shell, int flags);
void freeShellMesh(ShellMesh *shell);

// Links the triangles, removing duplicated triangles and closed bubbles of four and marking the
// vertices of the places that cannot be linked cleanly: 0 failure (no links), 1 nothing removed
// or marked, 2 something removed or marked.
int buildShellMeshLinks(ShellMesh *shell, int flags);
// Removes one triangle, the last one moving into its place; links and incidence lists stay
// consistent.
void removeShellTriangle(ShellMesh *shell, int triangle);
// Keeps the connected shell with the most triangles (the one of the lowest triangle on a tie)
// and renumbers the vertices. 1, or 0 when memory runs out.
int selectMaxShell(ShellMesh *shell, int flags);
