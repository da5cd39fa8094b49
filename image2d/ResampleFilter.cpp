/*
 * Evaluates the triangle and Mitchell-Netravali kernels and tabulates them as integer weights for
 * 1024 sub-pixel phases. Constructing a filter of a known kind fills that kind's shared table
 * under call_once, so code reading a table must run after such a constructor or the matching init
 * function; weight() evaluates the kernel directly and needs no table. An unknown kind constructs
 * without filling anything, weighs 0 and has support 0.
 */
#include "image2d/ResampleFilter.h"

#include <cmath>
#include <mutex>

int cubicWeightTable[kResamplePhaseCount][4];
int linearWeightTable[kResamplePhaseCount][2];

namespace {

constexpr float kCubicB = 0.33f;
constexpr float kCubicC = 0.33f;

// Truncates toward zero instead of rounding, so a cubic row can miss 32768 slightly: phase 0 gives
// 1802, 29163, 1802 and 0, together 32767.
int toFixed(float w)
{
    return static_cast<int>(w * float(kResampleFixedOne));
}

// Phase p stands for the fraction p / 1024: phase 256 gives 256 * 32 / 32768 = 0.25, whose linear
// weights are 24576 and 8192.
float phasePosition(int phase)
{
    return float(phase * 32) * (1.0f / float(kResampleFixedOne));
}

} // namespace

float triangleWeight(float x)
{
    const float t = std::fabs(x);
    return t < 1.0f ? 1.0f - t : 0.0f;
}

float mitchellNetravaliWeight(float x, float b, float c)
{
    const float t = std::fabs(x);
    float p;
    if (t < 1.0f)
        p = (12.0f - 9.0f * b - 6.0f * c) * t * t * t + (-18.0f + 12.0f * b + 6.0f * c) * t * t
            + (6.0f - 2.0f * b);
    else if (t < 2.0f)
        p = (-b - 6.0f * c) * t * t * t + (6.0f * b + 30.0f * c) * t * t
            + (-12.0f * b - 48.0f * c) * t + (8.0f * b + 24.0f * c);
    else
        return 0.0f;
    return static_cast<float>(double(p) / 6.0);
}

float resampleWeight(int kind, float x)
{
    switch (kind) {
    case ResampleTriangle: return triangleWeight(x);
    case ResampleCubic: return mitchellNetravaliWeight(x, kCubicB, kCubicC);
    default: return 0.0f;
    }
}

void initCubicWeightTable()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int p = 0; p < kResamplePhaseCount; ++p) {
            const float x = phasePosition(p);
            cubicWeightTable[p][0] = toFixed(mitchellNetravaliWeight(x + 1.0f, kCubicB, kCubicC));
            cubicWeightTable[p][1] = toFixed(mitchellNetravaliWeight(x, kCubicB, kCubicC));
            cubicWeightTable[p][2] = toFixed(mitchellNetravaliWeight(1.0f - x, kCubicB, kCubicC));
            cubicWeightTable[p][3] = toFixed(mitchellNetravaliWeight(2.0f - x, kCubicB, kCubicC));
        }
    });
}

void initLinearWeightTable()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int p = 0; p < kResamplePhaseCount; ++p) {
            const float x = phasePosition(p);
            linearWeightTable[p][0] = toFixed(1.0f - x);
            linearWeightTable[p][1] = toFixed(x);
        }
    });
}

ResampleFilter::ResampleFilter(int kind)
    : m_kind(kind)
{
    if (kind == ResampleCubic)
        initCubicWeightTable();
    else if (kind == ResampleTriangle)
        initLinearWeightTable();
}

int ResampleFilter::support() const
{
    switch (m_kind) {
    case ResampleTriangle: return 1;
    case ResampleCubic: return 2;
    default: return 0;
    }
}
