/*
 * Fills the two 256-row tables of triangles per corner pattern from short lists of base cases.
 * Each builder marks the rows undefined, then passes the base cases in list order to
 * defineCubeCase, which stores the row and spreads it by repeated quarter turns through
 * turnCubeCase. A turned row is stored only where none stands yet, so the list order matters where
 * several base cases reach the same pattern.
 */
#include "mesh/CubeTables.h"

#include <cstring>

// The far end of edge e is cubeEdgeCorner[e] | (1 << cubeEdgeAxis[e]): edge 6 runs from corner 3
// along axis 2 to corner 7.
const int32_t cubeEdgeCorner[12] = {0, 1, 2, 0, 0, 1, 3, 2, 4, 5, 6, 4};
const int32_t cubeEdgeAxis[12] = {0, 1, 0, 1, 2, 2, 2, 2, 0, 1, 0, 1};

namespace {

// Entry k is where corner k moves. The edge permutations must agree: A takes corners 0 and 1 to 1
// and 3, so edge 0 becomes edge 1.
const int32_t cornersA[8] = {1, 3, 0, 2, 5, 7, 4, 6};
const int32_t cornersB[8] = {4, 5, 0, 1, 6, 7, 2, 3};
const int32_t cornersC[8] = {1, 5, 3, 7, 0, 4, 2, 6};
const int32_t edgesA[12] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8};
const int32_t edgesB[12] = {8, 5, 0, 4, 11, 9, 1, 3, 10, 6, 2, 7};
const int32_t edgesC[12] = {5, 9, 6, 1, 0, 8, 10, 2, 4, 11, 7, 3};

struct BaseCase {
    int caseIndex;
    int count;
    int32_t triangles[8][3];
};

// Triangles before the final swap of the first two entries.
const BaseCase edgeBaseCases[] = {
    {0, 0, {}},
    {255, 0, {}},
    {1, 1, {{0, 4, 3}}},
    {3, 2, {{4, 3, 5}, {5, 3, 1}}},
    {33, 2, {{0, 4, 3}, {8, 5, 9}}},
    {14, 3, {{3, 5, 0}, {7, 5, 3}, {7, 6, 5}}},
    {15, 2, {{7, 6, 4}, {4, 6, 5}}},
    {30, 4, {{8, 11, 4}, {3, 5, 0}, {7, 5, 3}, {7, 6, 5}}},
    {105, 4, {{0, 4, 3}, {6, 1, 2}, {8, 5, 9}, {11, 10, 7}}},
    {77, 4, {{11, 10, 4}, {10, 0, 4}, {10, 6, 0}, {6, 1, 0}}},
    {78, 4, {{11, 0, 3}, {11, 6, 0}, {11, 10, 6}, {6, 5, 0}}},
    {141, 4, {{10, 9, 7}, {4, 7, 0}, {7, 9, 0}, {9, 1, 0}}},
    {129, 2, {{0, 4, 3}, {10, 9, 6}}},
    {131, 3, {{10, 9, 6}, {4, 3, 5}, {1, 5, 3}}},
    {146, 3, {{0, 1, 5}, {8, 11, 4}, {10, 9, 6}}},
    {153, 4, {{8, 11, 3}, {8, 3, 0}, {10, 9, 2}, {9, 1, 2}}},
    {246, 4, {{0, 1, 6}, {0, 6, 4}, {4, 6, 3}, {3, 6, 2}}},
    {252, 2, {{4, 5, 3}, {5, 1, 3}}},
    {254, 1, {{0, 3, 4}}},
    {126, 2, {{0, 3, 4}, {10, 6, 9}}},
    {109, 5, {{11, 10, 4}, {10, 0, 4}, {10, 6, 0}, {6, 1, 0}, {8, 5, 9}}},
    {124, 5, {{3, 6, 1}, {6, 3, 10}, {10, 3, 4}, {10, 4, 9}, {9, 4, 5}}},
    {241, 3, {{3, 0, 5}, {7, 3, 5}, {7, 5, 6}}},
};

// Triangles join clear corners only: case 1 has corner 0 set and uses 1, 2 and 4. Listing an empty
// row gives its turns count 0 instead of leaving them at -1.
const BaseCase centreBaseCases[] = {
    {0, 0, {}},
    {233, 0, {}},
    {255, 0, {}},
    {243, 0, {}},
    {249, 0, {}},
    {254, 0, {}},
    {126, 0, {}},
    {185, 0, {}},
    {217, 0, {}},
    {150, 0, {}},
    {153, 0, {}},
    {1, 1, {{1, 2, 4}}},
    {3, 2, {{2, 4, 3}, {3, 4, 5}}},
    {6, 2, {{0, 5, 6}, {3, 6, 5}}},
    {7, 2, {{3, 4, 5}, {4, 3, 6}}},
    {15, 2, {{4, 5, 6}, {6, 5, 7}}},
    {89, 1, {{1, 7, 5}}},
    {97, 1, {{1, 2, 7}}},
    {113, 1, {{1, 2, 7}}},
    {129, 6, {{1, 3, 5}, {3, 2, 6}, {1, 2, 3}, {1, 5, 4}, {4, 5, 6}, {4, 6, 2}}},
    {145, 3, {{1, 3, 5}, {3, 2, 6}, {1, 2, 3}}},
    {177, 2, {{1, 2, 6}, {3, 1, 6}}},
    {209, 2, {{1, 2, 5}, {2, 3, 5}}},
    {241, 1, {{1, 2, 3}}},
};

void clearTable(CubeCase *table)
{
    std::memset(table, 0, sizeof(CubeCase) * 256);
    // A zeroed row would pass for a defined one without triangles.
    for (int i = 0; i < 256; ++i)
        table[i].count = -1;
}

// Three quarter turns about z, chained from the given case.
void turnThreeTimesA(CubeCase *table, int caseIndex, const CubeTurns &turns, int baseCase)
{
    int c = caseIndex;
    for (int i = 0; i < 3; ++i)
        c = turnCubeCase(table, c, turns.corners[0], turns.entries[0], baseCase);
}

} // namespace

const CubeTurns edgeTableTurns = {{cornersA, cornersB, cornersC}, {edgesA, edgesB, edgesC}};
const CubeTurns centreTableTurns = {{cornersA, cornersB, cornersC}, {cornersA, cornersB, cornersC}};

int turnCubeCase(CubeCase *table, int caseIndex, const int32_t *cornerPermutation,
                 const int32_t *entryPermutation, int baseCase)
{
    int turned = 0;
    // Case 3 has corners 0 and 1 set; A moves them to 1 and 3, giving 2 + 8 = 10.
    for (int k = 0; k < 8; ++k)
        if (caseIndex & (1 << k))
            turned |= 1 << cornerPermutation[k];
    if (table[turned].count < 0) {
        const CubeCase &from = table[caseIndex];
        CubeCase &to = table[turned];
        to.count = from.count;
        to.baseCase = baseCase;
        for (int t = 0; t < from.count; ++t)
            for (int j = 0; j < 3; ++j)
                to.triangles[t][j] = entryPermutation[from.triangles[t][j]];
    }
    return turned;
}

void defineCubeCase(CubeCase *table, int caseIndex, int triangleCount, const int32_t (*triangles)[3],
                    const CubeTurns &turns)
{
    CubeCase &row = table[caseIndex];
    std::memset(&row, 0, sizeof(row));
    row.count = triangleCount;
    row.baseCase = caseIndex;
    for (int t = 0; t < triangleCount; ++t)
        for (int j = 0; j < 3; ++j)
            row.triangles[t][j] = triangles[t][j];

    const int b = caseIndex;
    // Four z orientations for the base, and for each of three turns about x and three about y,
    // make 28. They cover all 24 rotations, since the half turns about x and y lead to the same
    // four.
    turnThreeTimesA(table, b, turns, b);
    for (int axis = 1; axis <= 2; ++axis) {
        int t = b;
        for (int i = 0; i < 3; ++i) {
            t = turnCubeCase(table, t, turns.corners[axis], turns.entries[axis], b);
            turnThreeTimesA(table, t, turns, b);
        }
    }
}

void buildEdgeCaseTable(CubeCase *table)
{
    clearTable(table);
    for (const BaseCase &base : edgeBaseCases)
        defineCubeCase(table, base.caseIndex, base.count, base.triangles, edgeTableTurns);
    // Swapping two entries reverses the winding: case 1 goes from {0, 4, 3} to {4, 0, 3}. This
    // waits until all base cases are spread, so that no row is copied from one already swapped.
    for (int i = 0; i < 256; ++i)
        for (int t = 0; t < table[i].count; ++t) {
            const int32_t first = table[i].triangles[t][0];
            table[i].triangles[t][0] = table[i].triangles[t][1];
            table[i].triangles[t][1] = first;
        }
}

// Needs no swap: the base triangles already face the clear side, as {1, 2, 4} does for case 1.
void buildCentreCaseTable(CubeCase *table)
{
    clearTable(table);
    for (const BaseCase &base : centreBaseCases)
        defineCubeCase(table, base.caseIndex, base.count, base.triangles, centreTableTurns);
}
