// VideoEncoder::write at 1920 × 1080 and 24 frames per second: 96 pictures from 24 distinct
// frames of a shaded, moving scene, one picture per write, for H.264 in AVI and MPEG-4 Part 2 in
// MP4. The counters split a picture's time into the copy onto the padded picture, the colour
// conversion and the encoding with writing; closing (the drain and the trailer) is part of the
// total. With ZX_VIDEO_DATA set to a folder, the 24 padded RGBA frames are also written there as
// "frames.rgba" for bench/scene/compare_ffmpeg_video.sh, which feeds them to the ffmpeg command
// line with the same settings.

#include "scene/video/VideoEncoder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int PaddedHeight = 1088;
constexpr int Distinct = 24;
constexpr int Pictures = 96;
constexpr int Period = 1000 / 24;

// A dark gradient with a lit sphere and a ring of small shaded spheres moving round it, about
// what a turning scene of structures looks like.
QImage sceneFrame(int index)
{
    QImage image(Width, Height, QImage::Format_RGBA8888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, Height);
    background.setColorAt(0, QColor(40, 44, 60));
    background.setColorAt(1, QColor(8, 8, 12));
    painter.fillRect(image.rect(), background);
    const double angle = 2 * 3.14159265358979 * index / Distinct;
    const auto sphere = [&painter](QPointF centre, double radius, QColor colour) {
        QRadialGradient shade(centre - QPointF(radius / 3, radius / 3), radius * 1.3);
        shade.setColorAt(0, colour.lighter(180));
        shade.setColorAt(0.7, colour);
        shade.setColorAt(1, colour.darker(300));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawEllipse(centre, radius, radius);
    };
    sphere(QPointF(Width / 2.0 + 60 * std::cos(angle), Height / 2.0), 300, QColor(200, 90, 80));
    for (int i = 0; i < 12; ++i) {
        const double a = angle + i * 2 * 3.14159265358979 / 12;
        sphere(QPointF(Width / 2.0 + 620 * std::cos(a), Height / 2.0 + 380 * std::sin(a)), 60 + 5 * (i % 4),
               QColor::fromHsv(i * 30, 160, 200));
    }
    return image;
}

const std::vector<QImage> &frames()
{
    static const std::vector<QImage> all = [] {
        std::vector<QImage> made;
        for (int i = 0; i < Distinct; ++i)
            made.push_back(sceneFrame(i));
        return made;
    }();
    return all;
}

// The frames as the encoder pads them: centred on black rows, RGBA bytes.
void writePeerFrames(const QString &folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("frames.rgba")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray black(Width * 4 * (PaddedHeight - Height) / 2, '\0');
    for (const QImage &frame : frames()) {
        file.write(black);
        file.write(reinterpret_cast<const char *>(frame.constBits()), qint64(frame.sizeInBytes()));
        file.write(black);
    }
}

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_VideoEncoderWrite(benchmark::State &state, AVCodecID codec, const char *suffix)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench") + QLatin1String(suffix));
    const std::vector<QImage> &source = frames();
    VideoEncoder::StageTimes sum;
    int64_t closeNs = 0;
    int64_t totalNs = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        const int64_t start = nowNs();
        VideoEncoder encoder;
        if (!encoder.open(path, QSize(Width, Height), 24, 10000000, codec, AV_PIX_FMT_YUV420P)) {
            state.SkipWithError(encoder.errorText().toUtf8().constData());
            return;
        }
        for (int i = 0; i < Pictures; ++i)
            encoder.write(source[size_t(i % Distinct)], int64_t(i) * Period);
        const int64_t closing = nowNs();
        encoder.close();
        const int64_t end = nowNs();
        const VideoEncoder::StageTimes times = encoder.stageTimes();
        sum.copyNs += times.copyNs;
        sum.convertNs += times.convertNs;
        sum.encodeNs += times.encodeNs;
        pictures += times.pictures;
        closeNs += end - closing;
        totalNs += end - start;
    }
    const double perPicture = 1e-6 / double(pictures);
    state.counters["picture_ms"] = double(totalNs) * perPicture;
    state.counters["copy_ms"] = double(sum.copyNs) * perPicture;
    state.counters["convert_ms"] = double(sum.convertNs) * perPicture;
    state.counters["encode_ms"] = double(sum.encodeNs) * perPicture;
    state.counters["close_ms"] = double(closeNs) * perPicture;
    state.counters["pictures"] = double(pictures) / double(state.iterations());
}

BENCHMARK_CAPTURE(BM_VideoEncoderWrite, h264_avi, AV_CODEC_ID_H264, ".avi")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_VideoEncoderWrite, mpeg4_mp4, AV_CODEC_ID_MPEG4, ".mp4")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *folder = std::getenv("ZX_VIDEO_DATA");
    if (folder && *folder)
        writePeerFrames(QString::fromLocal8Bit(folder));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
