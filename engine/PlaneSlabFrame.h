#pragma once

// Slab frames (maximum, minimum and average projections between two depths) of a parallel
// projection, row by row: every pixel's ray has the same direction and its start is affine in
// the pixel, so a row's rays are set up with a few additions each, and where the rays run along
// a volume axis the slab's slices are walked as rows of samples. Private to the engine.

#include "engine/PlaneFrame.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

struct PlaneSlabLayer {
    const PlaneLayer *plane = nullptr;
    // The slab's depths in ray parameters, when the direction has a length.
    bool depthClip = false;
    double nearT = 0, farT = 0;
    // The 32-bit offset tables of the caster's vector kernels (x, y, z), when it uses them.
    int32_t *tables32 = nullptr;
    const int32_t *t32[3] = {nullptr, nullptr, nullptr};

    PlaneSlabLayer() = default;
    PlaneSlabLayer(const PlaneSlabLayer &) = delete;
    PlaneSlabLayer &operator=(const PlaneSlabLayer &) = delete;
    ~PlaneSlabLayer() { std::free(tables32); }
};

struct PlaneSlabFrame {
    int mode = 0;          // RenderMaximum, RenderMinimum or RenderAverage
    bool cutDepth = false; // rays start no nearer than the eye plane
    std::vector<std::unique_ptr<PlaneSlabLayer>> layers;
};

// Whether the scene's options ask for a slab frame of the kind the rows can draw: a slab mode
// without the section plane, between finite depths.
bool planeSlabFrameAsked(const RenderScene *scene);

// The slab frame of layers set up as the caster sets them up; nullptr when the caster must draw
// it (a mask removes voxels, or memory runs out).
std::unique_ptr<PlaneSlabFrame> planeSlabFrameSetUp(RenderScene *scene, const std::vector<PlaneLayer> &layers);

// One pixel's ray as the caster sets it up: axes minor 1, minor 2, major; the major axis' start
// and end and the minors at the start in 15-bit fixed point, the direction along the major
// axis and the minors' slopes per slice.
struct PlaneSlabRay {
    int32_t column;
    int8_t axes[3];
    int8_t u;
    int32_t s1, s2;
    int32_t S, E, c1, c2;
};

// The terms of the rays' set-up that follow from the length of their range alone.
struct PlaneSlabSpan {
    double span = std::numeric_limits<double>::quiet_NaN(); // exit - entry; NaN: none yet
    double delta[3] = {0, 0, 0};
    int8_t axes[3] = {0, 0, 0};
    int8_t u = 0;
    int32_t s1 = 0, s2 = 0;
};

struct KeptVoxelRows;

// What one thread keeps from row to row.
struct PlaneSlabScratch {
    std::vector<PlaneSlabRay> rays;
    PlaneSlabSpan span;
    std::vector<int32_t> q, start, end, index, fraction, g, acc;
    std::unique_ptr<KeptVoxelRows> rows;
    PlaneSlabScratch();
    ~PlaneSlabScratch();
};

// Row y of layer l of the frame, columns left to right, into values (-1 where no ray meets the
// slab); widens [lo, hi] by the values met. Each value is the caster's, bit for bit.
void planeSlabSampleRow(const PlaneSlabFrame &frame, size_t l, int y, int left, int right, PlaneSlabScratch &scratch,
                        int32_t *values, int &lo, int &hi);
