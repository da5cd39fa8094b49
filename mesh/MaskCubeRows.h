#pragma once

// The walk over the 2 x 2 x 2 voxel cubes between four run-coded mask rows, shared by the
// surface extractions; not part of the library's interface.

#include <algorithm>
#include <cstdint>

namespace meshkernel {

// Where a row's cursor stands: the current run, its state and its exclusive end.
struct RunCursor {
    const uint32_t *runs;
    int64_t next;
    int64_t end;
    uint32_t state;

    void start(const uint32_t *r)
    {
        runs = r;
        state = r[0];
        end = r[1];
        next = 2;
    }
    void advanceTo(int64_t x)
    {
        if (x >= end) {
            end += runs[next++];
            state ^= 1u;
        }
    }
    uint32_t stateAfter(int64_t x) const { return x + 1 < end ? state : state ^ 1u; }
};

// Calls visit(x, caseIndex) for the cubes at x = 0 .. sizeX - 2 of the rows (y, z), (y + 1, z),
// (y, z + 1), (y + 1, z + 1) (corners 0-1, 2-3, 4-5, 6-7), stepping over the stretches where all
// four rows keep one state, whose cubes are all clear or all set. Stops when visit answers false.
template <typename Visit>
void forEachRowCube(uint32_t *const rows[4], int64_t sizeX, Visit &&visit)
{
    RunCursor c[4];
    for (int r = 0; r < 4; ++r)
        c[r].start(rows[r]);
    int64_t x = 0;
    while (x + 1 < sizeX) {
        if (c[0].state == c[1].state && c[1].state == c[2].state && c[2].state == c[3].state) {
            const int64_t nearest = std::min(std::min(c[0].end, c[1].end), std::min(c[2].end, c[3].end));
            if (nearest >= sizeX)
                return;
            x = nearest - 1;
        }
        const int index = int(c[0].state | (c[0].stateAfter(x) << 1) | (c[1].state << 2) | (c[1].stateAfter(x) << 3) |
                              (c[2].state << 4) | (c[2].stateAfter(x) << 5) | (c[3].state << 6) |
                              (c[3].stateAfter(x) << 7));
        if (!visit(x, index))
            return;
        ++x;
        for (int r = 0; r < 4; ++r)
            c[r].advanceTo(x);
    }
}

} // namespace meshkernel
