#pragma once

// The kernel's tetrahedral mesh: vertices with normals and flags, tetrahedra with four corners
// and four face neighbours, and a vertex-to-tetrahedra index through which faces find their
// partners. An octree over its vertices or tetrahedra uses owner kind OctreeOwnerTetMesh.
//
// Face f of a tetrahedron is the corner triple (0, 1, 2), (0, 3, 1), (1, 3, 2), (2, 3, 0) for
// f = 0 .. 3 (turning inwards for a tetrahedron of positive volume); neighbour slot f belongs
// to face f. Arrays returned are malloc-allocated.

#include <cstddef>

enum : int { TetBoundary = 0x10 };

struct TetVertex {
    double position[3];
    double normal[3];
    int tetrahedron;  // one tetrahedron using it, -1 when none
    int flags;        // TetBoundary on an open face
};

struct Tetrahedron {
    int vertices[4];
    int neighbours[4];  // -1 for an open face
    int flags;          // TetBoundary with an open face
};

struct TetMesh {
    int vertexCount, tetrahedronCount;
    int vertexCapacity, tetrahedronCapacity;
    int vertexGrowth, tetrahedronGrowth;
    TetVertex *vertices;
    Tetrahedron *tetrahedra;
    // Vertex index: per-vertex counts, prefix-sum offsets and the concatenated incidence lists,
    // or null. Appending a vertex or a tetrahedron drops it; linkTetMesh builds it again.
    int *indexCounts;
    int *indexOffsets;
    int *indexTetrahedra;
};

// The corner numbers of face f.
extern const int tetFaceCorners[4][3];

// Vertices are read as three doubles at each stride (in bytes; 0 means packed). Null when a
// count is negative, an array is missing, a corner lies outside the vertices, or memory runs
// out; with both counts non-zero the mesh comes back indexed and linked (null when a face has
// more than one partner).
TetMesh *createTetMesh(const void *vertices, int vertexStride, int vertexCount,
                       const int *tetrahedra, int tetrahedronCount);
void freeTetMesh(TetMesh *mesh);
void freeTetVertexIndex(TetMesh *mesh);

// Append and answer the new index; -1 (nothing written) when memory runs out or a corner lies
// outside the vertices.
int addTetVertex(TetMesh *mesh, double x, double y, double z);
int addTetrahedron(TetMesh *mesh, const int *vertices);
bool reserveTetVertices(TetMesh *mesh, int n);
bool reserveTetrahedra(TetMesh *mesh, int n);
// Makes room for count + n elements: below that, the array is reallocated to the smallest
// multiple of step that holds them, the new part zeroed and capacity updated. Answers the
// (possibly moved) array, or null (the old array kept) when the reallocation fails.
void *growBlockArray(void *array, int count, size_t elementSize, int step, int *capacity, int n);

bool buildTetVertexIndex(TetMesh *mesh);
// A tetrahedron at vertex a having the face (a, b, c) in its own orientation (any rotation),
// with that face's number; -1 when none.
int findTetByFace(const TetMesh *mesh, int a, int b, int c, int *face);
// Links every open face to the tetrahedron having it in the opposite orientation; false when
// that partner's slot is already taken or the index cannot be built.
bool linkTetMesh(TetMesh *mesh);

void tetFace(const TetMesh *mesh, int tetrahedron, int face, int *vertices);
// The open faces as vertex triples in reversed orientation (face corners 0, 2, 1): outwards
// for tetrahedra of positive volume; null (count 0) when there are none or memory runs out.
int *tetBoundaryFaces(const TetMesh *mesh, int *count);
void flagTetBoundary(TetMesh *mesh);
void clearTetFlags(TetMesh *mesh, int bits);
// Boundary vertices get the normalised sum of the unit normals of their open faces.
void computeTetVertexNormals(TetMesh *mesh);
