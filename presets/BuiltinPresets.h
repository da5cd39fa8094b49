#pragma once

#include "presets/RenderConfig.h"
#include "presets/RenderConfigGroup.h"

// The presets and the group that exist in every run without any file. None of them carries a
// hot key; the store's loader gives them theirs.
RenderConfig createGreyLevelConfig(bool inverse = false);
RenderConfig createGreySigmoidConfig();
RenderConfig createSpectrumConfig();
RenderConfig createSpectrumCubicConfig();
RenderConfig createSpectrum2DConfig();
RenderConfig createIntensityIntervalConfig();
RenderConfig createLowIntensityConfig();
RenderConfig createHighIntensityConfig();
RenderConfigGroup createWlGroup();
