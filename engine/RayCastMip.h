#pragma once

// The maximum and minimum projections' vector kernel: a run of consecutive whole-slice steps of
// one ray sampled eight at a time where the CPU has AVX2, each sample the integer bilinear value
// of the scalar loop, so that the projection's value is the same on either path.

#include "engine/RayCastSimd.h"

#include <cstdint>

// The leaves of a min/max octree in the ray's axis order: leaf (i1 >> 2, i2 >> 2, slice >> 2)
// holds {minimum, maximum} at leaves + 2 (..), bounding every whole-slice sample whose slice and
// first corner lie in it. Steps outside n1 x n2 x n3 have no leaf.
struct LeafBounds {
    const uint16_t *leaves;
    int32_t n1, n2, n3;
    int32_t stride1, stride2, stride3; // in leaves
};

// The largest (maximum) or smallest sample of steps from .. to - 1 of the ray b, and value: b
// holds the ray's first step and its count of steps in all, its minor indices and slices inside
// the offset tables' guards. The same limits as rayStepsSampleAvx2(): a 4-byte read at every
// sample's offset, a read of nine entries from every eight steps' smallest table index. With
// leaves, steps whose leaf cannot pass the value so far read no voxel; the value is the same.
int rayStepsExtremeAvx2(const StepBlock &b, int from, int to, const LeafBounds *leaves, bool maximum, int value);
