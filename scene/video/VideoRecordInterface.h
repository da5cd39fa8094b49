#pragma once

#include <QImage>
#include <QSize>

// A source of frames for the video recorder: the 3-D scene view captures one in every paint
// while it is recorded. The recorder calls requestFrame, frame and hasFrame on its own thread,
// holding its lock; a source guards its captured frame with a mutex of its own, taken inside
// that lock and never around a call into the recorder.
class VideoRecordInterface {
public:
    virtual ~VideoRecordInterface() = default;

    // Asks for a new frame. Called from the recorder's thread: only post the request to the GUI
    // thread.
    virtual void requestFrame() = 0;
    // A copy of the latest captured frame.
    virtual QImage frame() const = 0;
    // Whether a frame has been captured.
    virtual bool hasFrame() const = 0;
    // Whether the source can be recorded now (it is visible).
    virtual bool isRecordable() const = 0;
    // The size of the frames in device pixels.
    virtual QSize frameSize() const = 0;
};
