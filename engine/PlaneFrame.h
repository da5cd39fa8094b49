#pragma once

// Plane images without per-pixel ray set-up: the section frames of a scene and the slices of a
// volume, row by row on the worker pool. Private to the engine.

#include "engine/EngineScene.h"

#include <cstdint>

// Whether the row-walking paths are used (on by default); off, every plane image goes through
// the per-pixel ray caster and the single-threaded slice sampler, which the tests and the
// benchmarks compare against.
void engineSetPlaneFastPaths(bool on);
bool enginePlaneFastPaths();

// Renders a whole plane-mode frame of CPU layers, byte for byte as the per-pixel caster would:
// the output (or its rectangle) is cleared and every layer's section composited over it. The
// rows are sampled first, then the masks' colour tables are built over the values met and the
// rows blended. *handled is false (nothing done) when the frame needs what only the caster does:
// input images, a changed-pixel pass, reduced resolution, a curve, a perspective view, slab
// depths, or a layer it cannot set up.
// A whole frame of the same planes, output and volume contents as the last one (a change of the
// masks' tables only, as a window drag makes) blends the samples kept from it again.
EngineStatus sceneRenderPlaneFrameCpu(RenderScene *scene, int changedOnly, const int *rect, bool *handled);
// Frees the samples a scene keeps.
void planeSampleCacheFree(RenderScene *scene);

// trilinearSample over given offsets, with the reads a zero fraction does not need left out:
// the result is the same.
inline int cornerSample(const uint8_t *data, int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t z0, int64_t z1,
                        int64_t fx, int64_t fy, int64_t fz)
{
    auto v = [data](int64_t o) -> int64_t { return *reinterpret_cast<const uint16_t *>(data + o); };
    auto plane = [&](int64_t z) {
        const int64_t s00 = v(z + y0 + x0);
        if (fy == 0)
            return fx == 0 ? s00 : s00 + ((fx * (v(z + y0 + x1) - s00)) >> 15);
        const int64_t a = s00 + ((fx * (v(z + y0 + x1) - s00)) >> 15);
        const int64_t s01 = v(z + y1 + x0);
        const int64_t b = s01 + ((fx * (v(z + y1 + x1) - s01)) >> 15);
        return a + (((b - a) * fy) >> 15);
    };
    const int64_t p0 = plane(z0);
    if (fz == 0)
        return int(p0);
    const int64_t p1 = plane(z1);
    return int(p0 + (((p1 - p0) * fz) >> 15));
}
