#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

class QImage;
class QSize;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

// Writes captured frames into one video file. The container follows the file name's extension;
// each frame is centred on a black picture whose sides are multiples of 32, converted to the
// encoder's pixel format and encoded once per 1000 / fps milliseconds of recording time that it
// covers. The encoding runs on a thread of the encoder's own, so that the next frame is converted
// while the previous one is encoded; its failures surface at the next write or at close. The
// calls themselves are not thread-safe: the recorder serialises them.
class VideoEncoder {
public:
    // Time spent per stage since open, for the benchmarks.
    struct StageTimes {
        int64_t copyNs = 0;    // the frame into the padded source picture
        int64_t convertNs = 0; // the colour conversion into the encoder's format
        int64_t encodeNs = 0;  // encoding and writing the packets, beside the two above
        int64_t pictures = 0;  // pictures handed to the encoder
    };

    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;

    // Opens the file and writes its header; a file already open is closed first. A codec id of
    // AV_CODEC_ID_NONE takes the container's default video codec. False with errorText() when the
    // extension names no container, the encoder is missing or refuses the settings, or the file
    // cannot be written; nothing is left behind then.
    bool open(const QString &path, const QSize &size, int framesPerSecond, int64_t bitRate, AVCodecID codecId,
              AVPixelFormat pixelFormat);
    // Takes the frame shown from milliseconds on. RGBA8888 is read as RGBA bytes, RGB32, ARGB32
    // and premultiplied ARGB32 as BGRA bytes; other formats are converted first. The first frame,
    // and the first after a change of byte layout or size, is encoded once and restarts the timing.
    // False with errorText() when encoding or writing fails.
    bool write(const QImage &image, int64_t milliseconds);
    // Drains the encoder, writes the trailer and closes the file. False with errorText() when any
    // of that fails; the file is closed all the same.
    bool close();

    bool isOpen() const { return m_formatContext != nullptr; }
    // The time stamp at which the next picture falls due, or -1 before the first frame.
    int64_t nextPictureTime() const;
    // The reason of the first failure since open; empty while everything succeeded.
    QString errorText() const;
    StageTimes stageTimes() const;

private:
    enum class Layout { None, Rgba, Bgra };

    bool encodeFrame(AVFrame *picture);
    void encodingLoop();
    void finishEncoding();
    bool prepareSource(Layout layout, int width, int height);
    AVFrame *copyAndConvert(const QImage &image);
    bool fail(const QString &text, int averror);
    bool failed() const;
    void freeSource();
    void freeFile();

    int64_t m_accumulatedTime = 0;
    int64_t m_lastTime = 0;
    SwsContext *m_scaler = nullptr;
    AVFrame *m_sourcePicture = nullptr;
    Layout m_sourceLayout = Layout::None;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_horizontalOffset = 0;
    int m_verticalOffset = 0;
    AVFormatContext *m_formatContext = nullptr;
    AVStream *m_stream = nullptr;
    AVCodecContext *m_codecContext = nullptr;
    // Two pictures in turn: one is converted into while the encoding thread encodes the other.
    AVFrame *m_pictures[2] = {nullptr, nullptr};
    int m_nextPicture = 0;
    AVPacket *m_packet = nullptr;
    int64_t m_period = 0;
    int64_t m_nextPts = 0;
    bool m_headerWritten = false;

    // The hand-over to the encoding thread: at most one picture waits, to be encoded so often.
    std::thread m_encodingThread;
    std::mutex m_jobLock;
    std::condition_variable m_jobChanged;
    AVFrame *m_jobPicture = nullptr;
    int64_t m_jobCount = 0;
    bool m_finishing = false;

    mutable std::mutex m_errorLock;
    QString m_errorText;
    int64_t m_copyNs = 0;
    int64_t m_convertNs = 0;
    int64_t m_scheduledPictures = 0;
    std::atomic<int64_t> m_encodeNs{0};
};
