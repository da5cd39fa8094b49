/*
 * Hands a recorded file to ffprobe or ffmpeg and turns what they print into a Probe, a list of
 * images or a verdict. The tests make their input with frame and compare the decoded pixels with
 * near, which allows for the loss in encoding. CountingSource passes such a frame to a recorder
 * and counts how often it is asked; it is locked because the recorder calls it from its own thread
 * while the test looks on.
 */
#pragma once

// Reading recorded files back through the ffprobe and ffmpeg command lines, and the frames and
// the frame source the recorder tests feed in.

#include "scene/video/VideoRecordInterface.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace videotest {

// The numbers stay 0 when ffprobe prints nothing for them, so check ok first; error then holds
// what ffprobe wrote to its error stream.
struct Probe {
    bool ok = false;
    QString codec;
    int width = 0;
    int height = 0;
    int pictures = 0;
    double duration = 0;
    QString error;
};

// Blocks until the program ends and returns its standard output. The error text is overwritten
// even on success, and an exit code of -1 stands for a timeout, a failed start or a crash.
inline QByteArray run(const QString &program, const QStringList &arguments, QString *error, int *exitCode)
{
    QProcess process;
    process.start(program, arguments);
    // The limit is two minutes. A program that cannot be started also returns false here, and one
    // still running is killed when the QProcess is destroyed.
    if (!process.waitForFinished(120000)) {
        *error = QStringLiteral("%1 did not finish").arg(program);
        *exitCode = -1;
        return {};
    }
    *error = QString::fromUtf8(process.readAllStandardError());
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// The video stream's codec, size, decoded picture count and duration.
inline Probe probe(const QString &path)
{
    Probe result;
    int exitCode = 0;
    // The output has one key=value pair a line, such as width=1024. nb_read_frames needs
    // -count_frames, which makes ffprobe decode the whole stream.
    const QByteArray out = run(QStringLiteral("ffprobe"),
                               {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,width,height,nb_read_frames,duration", "-of",
                                "default=noprint_wrappers=1", path},
                               &result.error, &exitCode);
    for (const QByteArray &line : out.split('\n')) {
        const int eq = line.indexOf('=');
        // Skips the empty piece that split leaves after the last line break.
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (key == "codec_name")
            result.codec = value;
        else if (key == "width")
            result.width = value.toInt();
        else if (key == "height")
            result.height = value.toInt();
        else if (key == "nb_read_frames")
            result.pictures = value.toInt();
        else if (key == "duration")
            result.duration = value.toDouble();
    }
    // ffprobe can succeed on a file without a video stream and print nothing, so the codec name is
    // required too.
    result.ok = exitCode == 0 && !result.codec.isEmpty();
    return result;
}

// True when ffmpeg decodes the whole file without a complaint.
inline bool playsCleanly(const QString &path, QString *complaint)
{
    int exitCode = 0;
    // -xerror makes ffmpeg stop at an error, and the null output throws the decoded pictures away.
    run(QStringLiteral("ffmpeg"), {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"}, complaint, &exitCode);
    return exitCode == 0 && complaint->trimmed().isEmpty();
}

// Every picture of the file as RGB, in presentation order.
inline QVector<QImage> decode(const QString &path, int width, int height)
{
    QString error;
    int exitCode = 0;
    const QByteArray raw = run(QStringLiteral("ffmpeg"),
                               {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &error,
                               &exitCode);
    QVector<QImage> pictures;
    // Raw rgb24 has neither headers nor row padding, so the pictures are told apart by size alone:
    // 160 by 128 takes 61440 bytes. A width or height other than the file's would cut them in the
    // wrong places.
    const int bytes = width * height * 3;
    // A failed run yields an empty list, and an incomplete picture at the end is dropped.
    for (int offset = 0; exitCode == 0 && offset + bytes <= raw.size(); offset += bytes) {
        QImage picture(width, height, QImage::Format_RGB888);
        // Copied row by row because QImage pads its lines to multiples of four bytes: 10 pixels
        // take 30 bytes in the stream but 32 in the image.
        for (int y = 0; y < height; ++y)
            std::memcpy(picture.scanLine(y), raw.constData() + offset + y * width * 3, size_t(width) * 3);
        pictures.append(picture);
    }
    return pictures;
}

// Whether a decoded pixel is the colour within the codec's error.
inline bool near(const QImage &picture, int x, int y, const QColor &colour, int tolerance = 40)
{
    const QColor seen = picture.pixelColor(x, y);
    return std::abs(seen.red() - colour.red()) <= tolerance && std::abs(seen.green() - colour.green()) <= tolerance &&
           std::abs(seen.blue() - colour.blue()) <= tolerance;
}

// A frame whose upper half has one colour and lower half another, so that a picture turned
// upside down shows.
inline QImage frame(const QSize &size, const QColor &top, const QColor &bottom,
                    QImage::Format format = QImage::Format_RGBA8888)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, y < size.height() / 2 ? top : bottom);
    return image;
}

// A frame source that counts the recorder's calls.
class CountingSource : public VideoRecordInterface {
public:
    // Without an argument the image is null, and hasFrame answers false until setFrame supplies
    // one.
    explicit CountingSource(const QImage &frame = QImage()) : m_frame(frame) {}

    void setFrame(const QImage &frame)
    {
        QMutexLocker hold(&m_mutex);
        m_frame = frame;
    }
    void requestFrame() override { ++requests; }
    QImage frame() const override
    {
        // The returned QImage shares its data with the member, and a later setFrame replaces the
        // member without touching that copy.
        QMutexLocker hold(&m_mutex);
        ++frames;
        return m_frame;
    }
    bool hasFrame() const override
    {
        QMutexLocker hold(&m_mutex);
        ++hasFrames;
        return !m_frame.isNull();
    }
    bool isRecordable() const override { return true; }
    QSize frameSize() const override
    {
        QMutexLocker hold(&m_mutex);
        return m_frame.size();
    }

    // Atomic, so that a test can read them while the recorder's thread counts; the other two are
    // mutable because const methods raise them.
    std::atomic<int> requests{0};
    mutable std::atomic<int> frames{0};
    mutable std::atomic<int> hasFrames{0};

private:
    mutable QMutex m_mutex;
    QImage m_frame;
};

} // namespace videotest
