#pragma once

#include <limits>

// A series' pixel format, taken from its representative image. The other fields mean something
// only when valid is set.
struct SeriesImageFormat {
    int width = 0;
    int height = 0;
    float rescaleIntercept = 0.0f;
    float rescaleSlope = 1.0f;
    float pixelSpacing = 1.0f;
    float sliceThickness = 0.0f;
    int bitsAllocated = 0;
    int bitsStored = 0;
    int samplesPerPixel = 0;
    int pixelRepresentation = 0;
    // Uniform spacing between the frames of a multi-frame object; NaN otherwise.
    float frameSpacing = std::numeric_limits<float>::quiet_NaN();
    bool valid = false;
};
