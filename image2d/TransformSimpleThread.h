#pragma once

#include "image2d/ImagePixelType.h"
#include "image2d/ResampleContributions.h"
#include "image2d/ResampleFilter.h"

#include <QRect>
#include <QRunnable>
#include <QSize>

#include <memory>

class QSemaphore;
struct HorizontalTaps;

// One job of an axis-aligned resampling: a horizontal pass over a band of intermediate rows,
// a barrier shared by all jobs of the transform, then a vertical pass over a band of target rows.
// All jobs of a transform must run at the same time, or the barrier never opens.
class TransformSimpleThread : public QRunnable {
public:
    struct Description {
        QSemaphore *barrier = nullptr;
        int jobCount = 1;
        ImagePixelType pixelType = ImagePixelNone;
        // Source pixels from the first source row the transform needs; width x rows from there.
        const char *sourcePixels = nullptr;
        QSize sourceSize;
        // Covered target columns x needed source rows.
        char *intermediatePixels = nullptr;
        QSize intermediateSize;
        // The target's detached pixel bytes, its width, and the covered area.
        char *targetPixels = nullptr;
        int targetWidth = 0;
        QRect targetRect;
        ResampleFilter filter;
        ResampleContributions horizontal; // outputs 0 .. covered columns - 1
        ResampleContributions vertical;   // outputs = covered target rows, over intermediate rows
        // The horizontal taps eight columns at a time for the vector kernel (prepare() sets
        // them); null where the plain kernel runs.
        std::shared_ptr<const HorizontalTaps> taps;
    };

    // Lays out the horizontal taps for the vector kernel when the pixel type has one and the
    // sums stay inside its 32-bit lanes.
    static void prepare(Description &description);

    TransformSimpleThread(const Description &description, int firstIntermediateRow,
                          int lastIntermediateRow, int firstTargetRow, int lastTargetRow);

    void run() override;

private:
    Description m_d;
    int m_firstIntermediateRow;
    int m_lastIntermediateRow;
    int m_firstTargetRow;
    int m_lastTargetRow;
};
