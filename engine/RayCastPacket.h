#pragma once

// Packets of neighbouring rays: in an orthographic frame the rays of neighbouring pixels share
// their direction, so their whole-slice steps lie on the same slices. Up to eight such rays are
// stepped together, slice by slice, one AVX2 lane per ray: eight rays' voxel loads are in
// flight at once and the per-step arithmetic is shared. Each lane composites exactly the steps,
// values and floats of its ray cast alone, so a frame is byte for byte the same.

#include "engine/RayCastFrame.h"

#include <cstdint>

constexpr int PacketLanes = 8;

// One ray of a packet: its whole-slice steps as the node-tree walk takes them (walk.steps may
// be 0), the value remembered from the step before step 0, and its colour so far (opacity, red,
// green, blue). done is set when the ray saturated.
struct PacketLane {
    WalkRay walk;
    int remembered;
    float acc[4];
    bool done;
};

// Whether the frame's rays go in packets: an orthographic, uncurved frame compositing a single
// visible mask without removed voxels, unshaded, with the vector kernels' 32-bit tables (so the
// CPU has AVX2 and ZENTRIX_SCALAR_RAYCAST is off), and the switch ZENTRIX_RAYCAST_PACKETS on:
// "0" turns packets off, any other value on; unset or empty leaves the build's default.
bool rayFramePackets(const RayCastFrame &f);

// Composites the whole slices of lanes[0 .. count - 1] (count at most PacketLanes), as the
// single-mask step loop composites each: the steps of the live leaves with the walk's gap rule,
// each step's bilinear sample, the segment's opacity test and the front-to-back blend, the ray
// stopping at the saturation. Every lane has the axes and direction u of lane 0; t32 are the
// frame's 32-bit offset tables in that axis order (minor 1, minor 2, major).
void compositePacketSlices(const RayCastFrame &f, const float *recip, const int32_t *const t32[3], PacketLane *lanes,
                           int count);
