#pragma once

#include <cstdint>

// Triangles of a 2 x 2 x 2 voxel cube for each of the 256 patterns of set corners.
//
// Corner k of a cube with lowest voxel (x, y, z) is (x + (k & 1), y + ((k >> 1) & 1),
// z + ((k >> 2) & 1)); a case index has bit k set when corner k is set. Edges are numbered as
// (lower corner, axis): 0 (0,x) 1 (1,y) 2 (2,x) 3 (0,y) 4 (0,z) 5 (1,z) 6 (3,z) 7 (2,z)
// 8 (4,x) 9 (5,y) 10 (6,x) 11 (4,y). The edge table's entries are edge numbers, the centre
// table's are corner numbers. Both tables are built from a short list of base cases by turning
// them through the 24 rotations of the cube.

struct CubeCase {
    int32_t count;           // triangles in the row, -1 while the row is not defined
    int32_t triangles[8][3]; // entries: edge numbers (edge table) or corner numbers (centre table)
    int32_t baseCase;        // the base case the row was turned from
};

// Lower corner and axis of each of the twelve edges.
extern const int32_t cubeEdgeCorner[12];
extern const int32_t cubeEdgeAxis[12];

// Fill a 256-row table. Every row comes out defined. The edge table's triangles are oriented
// counter-clockwise seen from the clear corners (normals point from set towards clear), and so
// are the centre table's.
void buildEdgeCaseTable(CubeCase *table);
void buildCentreCaseTable(CubeCase *table);

// The three quarter turns A (about z), B (about x) and C (about y): how corners move and how the
// table's entries move (the edge permutation for the edge table, the corner one for the centre).
struct CubeTurns {
    const int32_t *corners[3];
    const int32_t *entries[3];
};

extern const CubeTurns edgeTableTurns;
extern const CubeTurns centreTableTurns;

// Stores a base row unconditionally and then every turned row that is still undefined.
void defineCubeCase(CubeCase *table, int caseIndex, int triangleCount, const int32_t (*triangles)[3],
                    const CubeTurns &turns);

// Turns row caseIndex by one quarter turn (corner permutation, entry permutation) and stores the
// result at the turned index if that row is undefined; answers the turned index either way.
int turnCubeCase(CubeCase *table, int caseIndex, const int32_t *cornerPermutation,
                 const int32_t *entryPermutation, int baseCase);
