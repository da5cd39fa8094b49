#pragma once

#include "dicom/DcmImageFrameInfo.h"
#include "image2d/ImagePixelType.h"

#include <QPoint>
#include <QSize>

#include <limits>

// One frame of a series as the 2-D images and the volume building take it. A default-constructed
// record is the empty record answered for an invalid request.
struct SeriesFrame {
    // Size after correction to square pixels: the size of the decoded block and of its Image2D.
    QSize displaySize;
    // Columns and rows as stored in the file.
    QSize size;
    // The frame's record with image-level fallbacks.
    DcmImageFrameInfo frameInfo;
    int samplesPerPixel = 0;
    int bitsAllocated = 0;
    int bitsStored = 0;
    int pixelRepresentation = 0;
    // Frame + 1 for an entry naming a frame; else the image number, -1 when it is empty.
    int frameNumber = -1;
    float sliceLocation = std::numeric_limits<float>::quiet_NaN();
    int numberOfFrames = 0;
    float frameTime = 0.0f;
    int hasFrameTime = 0;
    // (overlay columns, overlay rows) when both are non-zero; invalid otherwise.
    QSize overlaySize;
    QPoint overlayOrigin;

    bool isEmpty() const { return !displaySize.isValid(); }
    ImagePixelType pixelType() const
    {
        return pixelTypeFromFormat(samplesPerPixel, bitsAllocated, pixelRepresentation);
    }
};
