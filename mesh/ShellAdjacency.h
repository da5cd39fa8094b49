#pragma once

// The adjacency record of a shell with centre vertices: triangles wound the other way round than
// the shell's, their links, and per vertex its triangles (at most 16) and the vertices on its 26
// neighbouring voxels. Diagnostics go through printMessage.

#include "mesh/ShellMesh.h"

#include <cstdint>

constexpr int ShellAdjacencySlots = 16;

struct ShellAdjacency {
    MaskVolume *mask;  // not owned: its sizes and box origin decode the vertex codes
    int triangleCount;
    int vertexCount;
    int64_t *vertexCodes;      // bit index of each vertex's voxel
    int *triangles;            // 3 vertex numbers per triangle
    int *links;                // 3 per triangle: link k is across corner k to corner k + 1
    int *incidentCounts;       // per vertex
    int *incidenceLists;       // ShellAdjacencySlots per vertex, in no particular order
    int *neighbourVertices;    // per vertex the vertices on its neighbouring voxels ...
    int *neighbourOffsets;     // ... from neighbourOffsets[v] to neighbourOffsets[v + 1]
};

// The record of a linked shell (vertex order 0, 2, 1, links to match); null, with everything
// freed, when the shell has no links or incidence lists, a vertex has more than 16 triangles, or
// memory runs out.
ShellAdjacency *shellToAdjacency(const ShellMesh *shell);
// Builds the shell of the mask (centre vertices, with the shell flags otherwise) and its record.
ShellAdjacency *buildShellAdjacency(MaskVolume *mask, int flags);
void freeShellAdjacency(ShellAdjacency *adjacency);

// Flips the edge p-q of the triangles (p, q, a) and (q, p, b) into the edge a-b: 1, or 0 with
// an "ERROR: " line and nothing changed.
int flipEdge(ShellAdjacency *adjacency, int p, int q, int a, int b);
// 1 when the triangle was in the vertex's list (the last entry moves into its slot), else 0.
int removeIncidentTriangle(ShellAdjacency *adjacency, int vertex, int triangle);

// OBJ text files; 1, or 0 when the file cannot be created or a write, the flush or the close
// fails. The shell: "v x y z" with the absolute voxel of each centre code, "f a b c" 1-based.
int writeShellObj(const ShellMesh *shell, const char *path);
// Vertices at ((x + x0) spacing + origin.x, ...), faces with corners 1, 0, 2.
int writeShellAdjacencyObj(const ShellAdjacency *adjacency, const double *origin, double spacing, const char *path);
// Vertices at (x scale + x0 + (scale - 1) / 2, ...), faces with corners 0, 2, 1 (x relative to
// the box in both).
int writeShellAdjacencyObjScaled(const ShellAdjacency *adjacency, const char *path, double scale);
