/*
 * Encodes short clips with VideoEncoder into a temporary directory and judges the finished files
 * by reading them back through probe, decode and playsCleanly. The parameterised tests run for
 * each pair of container and codec and keep one order: open, write frames with their times in
 * milliseconds, close, then read. Reading has to come after close, because pictures may still be
 * held back in the encoder until then. The last test instead takes names for which open must fail,
 * and checks that no file is left behind.
 */
#include "scene/video/VideoEncoder.h"

#include "tests/scene/video/VideoFiles.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QSize>

#include <gtest/gtest.h>

using namespace videotest;

namespace {

struct Container {
    const char *suffix;
    AVCodecID codec;
    const char *codecName;
};

// GoogleTest finds this operator through the argument's namespace and uses it to print the
// parameter in failure messages; without it the struct would appear as raw bytes.
std::ostream &operator<<(std::ostream &out, const Container &container)
{
    return out << container.suffix << " " << container.codecName;
}

class VideoEncoderFiles : public ::testing::TestWithParam<Container> {
protected:
    // The name is the same throughout a test. Clips of different tests and parameters cannot
    // collide, since GoogleTest builds a new fixture, and with it a new directory, for each.
    QString path() const { return m_dir.filePath(QStringLiteral("clip") + QLatin1String(GetParam().suffix)); }
    bool open(VideoEncoder &encoder, const QSize &size)
    {
        return encoder.open(path(), size, 24, 10000000, GetParam().codec, AV_PIX_FMT_YUV420P);
    }

    zxtest::TempDir m_dir;
};

TEST_P(VideoEncoderFiles, PadsTheFrameToMultiplesOf32CentredOnBlack)
{
    VideoEncoder encoder;
    ASSERT_TRUE(open(encoder, QSize(1000, 600))) << encoder.errorText().toStdString();
    ASSERT_TRUE(encoder.write(frame(QSize(1000, 600), Qt::white, Qt::white), 0));
    ASSERT_TRUE(encoder.close()) << encoder.errorText().toStdString();

    const Probe info = probe(path());
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    EXPECT_EQ(info.codec, GetParam().codecName);
    // The next multiples of 32 are 1024 for 1000 and 608 for 600. The surplus is split evenly:
    // (1024 - 1000) / 2 = 12 columns on each side and (608 - 600) / 2 = 4 rows above and below.
    EXPECT_EQ(info.width, 1024);
    EXPECT_EQ(info.height, 608);
    const QVector<QImage> pictures = decode(path(), 1024, 608);
    ASSERT_EQ(pictures.size(), 1);
    const QImage &picture = pictures[0];
    // The frame covers columns 12 to 1011 and rows 4 to 603.
    for (const QPoint inside : {QPoint(12, 4), QPoint(1011, 4), QPoint(12, 603), QPoint(1011, 603), QPoint(512, 304)})
        EXPECT_TRUE(near(picture, inside.x(), inside.y(), Qt::white, 64)) << inside.x() << "," << inside.y();
    // These points keep one black pixel between them and the frame, such as column 10 where the
    // frame begins at 12. YUV 4:2:0 shares its colour values among 2 by 2 pixels, so colours bleed
    // at an edge; hence also the tolerance of 64 in place of the default 40.
    for (const QPoint border : {QPoint(10, 300), QPoint(500, 2), QPoint(1013, 300), QPoint(500, 605), QPoint(0, 0),
                                QPoint(1023, 607)})
        EXPECT_TRUE(near(picture, border.x(), border.y(), Qt::black, 64)) << border.x() << "," << border.y();
}

TEST_P(VideoEncoderFiles, EncodesOnePicturePerPeriodCarryingTheRest)
{
    VideoEncoder encoder;
    ASSERT_TRUE(open(encoder, QSize(320, 240))) << encoder.errorText().toStdString();
    const QImage still = frame(QSize(320, 240), Qt::red, Qt::blue);
    ASSERT_TRUE(encoder.write(still, 0));
    EXPECT_EQ(encoder.stageTimes().pictures, 1);
    EXPECT_EQ(encoder.nextPictureTime(), 41);
    // 100 ms at 41 ms a picture: two pictures, 18 ms carried towards the next one.
    ASSERT_TRUE(encoder.write(still, 100));
    EXPECT_EQ(encoder.stageTimes().pictures, 3);
    EXPECT_EQ(encoder.nextPictureTime(), 100 + 41 - 18);
    // With the remainder carried along, the last frame at 1000 ms brings the count to 1 + 1000 /
    // 41 = 25 pictures. Dropping the remainder at each frame would give only 1 + 10 * 2 = 21.
    for (int i = 2; i <= 10; ++i)
        ASSERT_TRUE(encoder.write(still, i * 100));
    ASSERT_TRUE(encoder.close()) << encoder.errorText().toStdString();

    // Everything the encoder held back is in the file.
    const Probe info = probe(path());
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    EXPECT_EQ(info.pictures, 25);
    // The file plays at a steady 24 pictures a second, so its length follows from the picture
    // count and not from the times passed to write.
    EXPECT_NEAR(info.duration, 25.0 / 24.0, 1e-6);
    QString complaint;
    EXPECT_TRUE(playsCleanly(path(), &complaint)) << complaint.toStdString();
}

TEST_P(VideoEncoderFiles, EachPictureShowsTheLatestFrameUpright)
{
    // Both sides are multiples of 32 already, so there is no border and the points checked below
    // are the frame's own.
    const QSize size(160, 128);
    const QColor orange(255, 128, 0);
    const QColor violet(128, 0, 255);
    struct Step {
        int64_t time;
        QColor colour;
        QImage::Format format;
        int pictures; // encoded by this frame
    };
    // The ARGB32 frames change the byte layout: the first of them restarts the timing however
    // little time has passed.
    const Step steps[] = {
        {0, Qt::red, QImage::Format_RGBA8888, 1},    {50, Qt::green, QImage::Format_RGBA8888, 1},
        {60, Qt::white, QImage::Format_RGBA8888, 0}, {130, Qt::blue, QImage::Format_RGBA8888, 2},
        {300, Qt::yellow, QImage::Format_RGBA8888, 4}, {310, orange, QImage::Format_ARGB32, 1},
        {351, violet, QImage::Format_ARGB32, 1},
    };
    VideoEncoder encoder;
    ASSERT_TRUE(open(encoder, size)) << encoder.errorText().toStdString();
    QVector<QColor> expected;
    // The counts follow from 41 ms a picture: 50 ms gives one and leaves 9, 60 makes that 19 and
    // gives none, 130 makes it 89 and gives two with 7 left, 300 makes it 177 and gives four.
    // White therefore must not appear in the file at all.
    for (const Step &step : steps) {
        ASSERT_TRUE(encoder.write(frame(size, step.colour, Qt::black, step.format), step.time));
        for (int i = 0; i < step.pictures; ++i)
            expected.append(step.colour);
    }
    EXPECT_EQ(encoder.stageTimes().pictures, expected.size());
    ASSERT_TRUE(encoder.close()) << encoder.errorText().toStdString();

    const QVector<QImage> pictures = decode(path(), size.width(), size.height());
    ASSERT_EQ(pictures.size(), expected.size());
    for (int i = 0; i < pictures.size(); ++i) {
        EXPECT_TRUE(near(pictures[i], 80, 20, expected[i])) << "picture " << i << " top";
        EXPECT_TRUE(near(pictures[i], 80, 108, Qt::black)) << "picture " << i << " bottom";
    }
}

TEST_P(VideoEncoderFiles, AFrameOfAnotherSizeIsScaledOntoThePicture)
{
    const QSize size(160, 128);
    VideoEncoder encoder;
    ASSERT_TRUE(open(encoder, size)) << encoder.errorText().toStdString();
    ASSERT_TRUE(encoder.write(frame(size, Qt::red, Qt::black), 0));
    // Twice the size: copied onto a padded picture of its own, never past the first one's end.
    ASSERT_TRUE(encoder.write(frame(size * 2, Qt::blue, Qt::black), 10));
    ASSERT_TRUE(encoder.close()) << encoder.errorText().toStdString();

    const QVector<QImage> pictures = decode(path(), size.width(), size.height());
    // The second frame comes only 10 ms after the first, less than one period, yet gets a picture:
    // a new size restarts the timing just as a new byte layout does.
    ASSERT_EQ(pictures.size(), 2);
    EXPECT_TRUE(near(pictures[0], 80, 20, Qt::red));
    EXPECT_TRUE(near(pictures[1], 80, 20, Qt::blue));
    EXPECT_TRUE(near(pictures[1], 80, 108, Qt::black));
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoEncoderFiles,
                         ::testing::Values(Container{".avi", AV_CODEC_ID_H264, "h264"},
                                           Container{".mp4", AV_CODEC_ID_MPEG4, "mpeg4"}));

TEST(VideoEncoder, FailsWithoutAFileForNamesItCannotWrite)
{
    zxtest::TempDir dir;
    // In turn an unknown suffix, no suffix at all, and a directory that does not exist.
    for (const char *name : {"clip.xyz", "clip", "missing/clip.avi"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        VideoEncoder encoder;
        EXPECT_FALSE(encoder.open(path, QSize(64, 64), 24, 10000000, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P));
        EXPECT_FALSE(encoder.isOpen());
        EXPECT_FALSE(encoder.errorText().isEmpty());
        // A write after a failed open has to be refused, not crash.
        EXPECT_FALSE(encoder.write(frame(QSize(64, 64), Qt::red, Qt::red), 0));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

} // namespace
