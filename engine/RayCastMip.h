#pragma once

// The maximum and minimum projections' vector kernel: a run of consecutive whole-slice steps of
// one ray sampled eight at a time where the CPU has AVX2, each sample the integer bilinear value
// of the scalar loop, so that the projection's value is the same on either path.

#include "engine/RayCastSimd.h"

#include <cstdint>

// The leaves of a min/max octree in the ray's axis order: the leaf of a step at minors i1, i2 and
// slice i3 holds {minimum, maximum} at leaves + 2 ((i1 >> 2) stride1 + (i2 >> 2) stride2 +
// (i3 >> 2) stride3), a range that bounds every whole-slice sample whose slice and first corner
// lie in the leaf. Steps outside n1 x n2 x n3 have no leaf and are always sampled.
struct LeafBounds {
    const uint16_t *leaves;
    int32_t n1, n2, n3;
    int32_t stride1, stride2, stride3; // in leaves
};

// The largest (maximum) or smallest sample of steps from .. to - 1 of the ray b, and value: step n
// samples slice b.slice + n b.u at minors b.m1 + n b.s1, b.m2 + n b.s2, inside the offset tables'
// guards, for 0 <= from and to <= b.count, the ray's steps. The same limits as
// rayStepsSampleAvx2(): a 4-byte read at every sample's offset, a read of nine entries from every
// eight steps' smallest table index. With ahead, the kernel also looks up the offsets of the
// ray's later steps (up to b.count - 1) to ask for their voxels ahead, reading nothing there. With
// leaves, steps whose leaf cannot pass the value so far read no voxel; the value is the same.
int rayStepsExtremeAvx2(const StepBlock &b, int from, int to, const LeafBounds *leaves, bool maximum, int value,
                        bool ahead);
