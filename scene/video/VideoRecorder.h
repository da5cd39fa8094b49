#pragma once

#include "scene/video/VideoEncoder.h"

#include <QMutex>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <cstdint>
#include <memory>

class VideoRecordInterface;

// Records the frames of a VideoRecordInterface into a video file on a thread of its own. While
// recording, the thread reads the source's latest frame whenever the next picture falls due,
// hands it to the encoder and asks the source for a new one; between pictures it waits unlocked.
// The source's frame mutex is only ever taken inside the recorder's lock.
class VideoRecorder : public QThread {
    Q_OBJECT

public:
    explicit VideoRecorder(QObject *parent = nullptr);
    // Requests the stop and waits for the thread to finish the file, however long that takes.
    ~VideoRecorder() override;

    // Start-up's set-up of the video codecs.
    static void initialize();

    // Ends a recording in progress (its file is finished), then opens the file and starts the
    // thread. Names ending in ".mp4", in any letter case, get MPEG-4 Part 2 whatever codec was
    // asked. False with errorText() when the file cannot be opened.
    bool start(VideoRecordInterface *source, const QString &path, const QSize &frameSize, int framesPerSecond,
               int64_t bitRate, AVCodecID codecId, AVPixelFormat pixelFormat);
    // Requests the stop; the thread finishes the file and emits signalStop. A request while idle
    // is kept until the next start, and isRecording answers true meanwhile.
    void stop();
    // True while recording or while a stop request is pending.
    bool isRecording() const;
    // Replaces the source and asks it for a frame.
    void setSource(VideoRecordInterface *source);
    // Ends the recording at once: the thread is stopped and the file closed.
    void abort();
    // Why the last recording ended early or could not start; empty while all went well. Read it
    // after signalStop.
    QString errorText() const;

signals:
    // Emitted by the recorder's thread once the file is finished.
    void signalStop();

protected:
    void run() override;

private:
    enum State { Idle = 0, Recording = 1, StopRequested = 2 };

    void endRecording(QMutexLocker &hold);

    mutable QMutex m_lock;
    QWaitCondition m_wake;
    int m_state = Idle;
    VideoRecordInterface *m_source = nullptr;
    std::unique_ptr<VideoEncoder> m_encoder;
    int64_t m_period = 0;
    QString m_errorText;
};
