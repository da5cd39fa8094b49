#pragma once

// Interpolation kernels of 2-D resampling and their precomputed fixed-point weights.
//
// Weights are integers times 32768. Sampling positions carry 15 fractional bits, of which the
// top 10 select one of 1024 weight phases: phase = (position >> 5) & 1023.

constexpr int kResampleFixedShift = 15;
constexpr int kResampleFixedOne = 1 << kResampleFixedShift;
constexpr int kResamplePhaseCount = 1024;

enum ResampleFilterKind : int {
    ResampleTriangle = 0,
    ResampleCubic = 1,
};

// Phase-major weights of the cubic kernel for the samples at -1, 0, +1 and +2 from a position's
// integer part, and of the triangle for the samples at 0 and +1. Filled once, by the first
// ResampleFilter of the kind (or the init functions), and only read afterwards.
extern int cubicWeightTable[kResamplePhaseCount][4];
extern int linearWeightTable[kResamplePhaseCount][2];

// Fill the shared tables; safe to call from several threads at once, the work happens once.
void initCubicWeightTable();
void initLinearWeightTable();

float triangleWeight(float x);
float mitchellNetravaliWeight(float x, float b, float c);
// Kernel value of a bare filter kind; 0 everywhere for unknown kinds.
float resampleWeight(int kind, float x);

class ResampleFilter {
public:
    explicit ResampleFilter(int kind = ResampleCubic);

    int kind() const { return m_kind; }
    float weight(float x) const { return resampleWeight(m_kind, x); }
    // Radius of the kernel in source pixels: 1 triangle, 2 cubic, 0 unknown.
    int support() const;

private:
    int m_kind;
};
