/*
 * Paces a recording: a thread takes the source's frame, passes it to the encoder with the elapsed
 * time and sleeps until the next picture is due. The state, the source and the encoder are shared
 * under m_lock, which the recording loop gives up only while it waits. start, abort and the
 * destructor all end a recording through endRecording.
 */
#include "scene/video/VideoRecorder.h"

#include "scene/video/VideoRecordInterface.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>

VideoRecorder::VideoRecorder(QObject *parent) : QThread(parent), m_encoder(std::make_unique<VideoEncoder>()) {}

VideoRecorder::~VideoRecorder()
{
    QMutexLocker hold(&m_lock);
    endRecording(hold);
}

void VideoRecorder::initialize()
{
    // The FFmpeg at hand registers its formats and codecs by itself: nothing is left to set up.
}

// Entered and left with the lock held, but released in between: run needs it to leave its wait and
// finish the file.
void VideoRecorder::endRecording(QMutexLocker &hold)
{
    if (m_state != Idle) {
        m_state = StopRequested;
        m_wake.wakeAll();
    }
    // Also when the thread has just left its loop: a QThread still running cannot start again.
    if (isRunning()) {
        hold.unlock();
        wait();
        hold.relock();
    }
    if (m_encoder->isOpen() && !m_encoder->close() && m_errorText.isEmpty())
        m_errorText = m_encoder->errorText();
    m_state = Idle;
}

bool VideoRecorder::start(VideoRecordInterface *source, const QString &path, const QSize &frameSize,
                          int framesPerSecond, int64_t bitRate, AVCodecID codecId, AVPixelFormat pixelFormat)
{
    QMutexLocker hold(&m_lock);
    endRecording(hold);
    m_errorText.clear();
    if (path.toLower().endsWith(QLatin1String(".mp4")))
        codecId = AV_CODEC_ID_MPEG4;
    m_source = source;
    if (!m_encoder->open(path, frameSize, framesPerSecond, bitRate, codecId, pixelFormat)) {
        m_errorText = m_encoder->errorText();
        return false;
    }
    // open has already refused rates below 1, so this cannot divide by zero.
    m_period = std::max(1, 1000 / framesPerSecond);
    if (m_source)
        m_source->requestFrame();
    // The new thread needs the lock held here, so it cannot see the state before it is Recording.
    m_state = Recording;
    QThread::start();
    return true;
}

void VideoRecorder::stop()
{
    QMutexLocker hold(&m_lock);
    m_state = StopRequested;
    m_wake.wakeAll();
}

bool VideoRecorder::isRecording() const
{
    QMutexLocker hold(&m_lock);
    return m_state == Recording || m_state == StopRequested;
}

// run reads the source under the same lock, so the old one is no longer used once this returns.
// With null the thread keeps looking for a new source.
void VideoRecorder::setSource(VideoRecordInterface *source)
{
    QMutexLocker hold(&m_lock);
    m_source = source;
    if (m_source)
        m_source->requestFrame();
}

void VideoRecorder::abort()
{
    QMutexLocker hold(&m_lock);
    if (m_state == Recording || m_state == StopRequested)
        endRecording(hold);
}

QString VideoRecorder::errorText() const
{
    QMutexLocker hold(&m_lock);
    return m_errorText;
}

void VideoRecorder::run()
{
    QElapsedTimer clock;
    clock.start();
    QMutexLocker hold(&m_lock);
    while (m_state == Recording) {
        bool wrote = false;
        if (m_source && m_source->hasFrame()) {
            // The encoder keeps the reason, which the close after the loop reports.
            if (!m_encoder->write(m_source->frame(), clock.elapsed()))
                break;
            m_source->requestFrame();
            wrote = true;
        }
        // After a frame the next one is needed when its picture falls due; without one, look
        // again soon. A stop wakes the wait early.
        const int64_t deadline =
            wrote ? m_encoder->nextPictureTime() : clock.elapsed() + std::max<int64_t>(1, m_period / 4);
        // Wake-ups may come early, so the time left is worked out afresh. Without a frame, a 40 ms
        // period means looking again after 10 ms.
        while (m_state == Recording) {
            const int64_t left = deadline - clock.elapsed();
            if (left <= 0)
                break;
            m_wake.wait(&m_lock, static_cast<unsigned long>(left));
        }
    }
    if (!m_encoder->close() && m_errorText.isEmpty())
        m_errorText = m_encoder->errorText();
    m_state = Idle;
    // Unlocked before the signal, so a directly connected slot can call errorText or isRecording
    // without a deadlock.
    hold.unlock();
    emit signalStop();
}
