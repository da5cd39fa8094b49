#pragma once

// Plane images without per-pixel ray set-up: the section frames of a scene and the slices of a
// volume, row by row on the worker pool. Private to the engine.

#include "engine/EngineScene.h"

// Whether the row-walking paths are used (on by default); off, every plane image goes through
// the per-pixel ray caster and the single-threaded slice sampler, which the tests and the
// benchmarks compare against.
void engineSetPlaneFastPaths(bool on);
bool enginePlaneFastPaths();

// Renders a whole plane-mode frame of CPU layers: the output (or its rectangle) is cleared and
// every layer's section composited over it, in one pass per row. *handled is false (nothing
// done) when the frame needs what only the per-pixel caster does: input images, a changed-pixel
// pass, reduced resolution, a curve, a perspective view, slab depths, or a layer it cannot set up.
EngineStatus sceneRenderPlaneFrameCpu(RenderScene *scene, int changedOnly, const int *rect, bool *handled);
