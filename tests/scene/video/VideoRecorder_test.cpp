/*
 * Takes a VideoRecorder through start, stop, restart, failure and destruction, fed by a
 * CountingSource, and then checks the files it leaves. Recording runs on a thread of its own, so
 * the tests pace themselves by the number of frames requested and let the recording finish before
 * they read its file. The write error is provoked in a forked child, which reports back through a
 * pipe and its exit code.
 */
#include "scene/video/VideoRecorder.h"

#include "tests/scene/video/VideoFiles.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace videotest;

namespace {

const QSize frameSize(320, 240);

// The picture size comes from the source, which must hold a frame by now. The recorder gets only a
// pointer to it, so the tests declare the source first: locals are destroyed in reverse order, and
// the recorder goes before its source.
bool startRecording(VideoRecorder &recorder, CountingSource &source, const QString &path,
                    AVCodecID codec = AV_CODEC_ID_H264)
{
    return recorder.start(&source, path, source.frameSize(), 24, 10000000, codec, AV_PIX_FMT_YUV420P);
}

// Waits until the source has been asked for that many frames; false after a generous deadline.
bool waitForRequests(const CountingSource &source, int count)
{
    QElapsedTimer clock;
    clock.start();
    while (source.requests < count) {
        // The deadline turns a stuck recorder into a failed test instead of a hanging one.
        if (clock.elapsed() > 30000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A failed ASSERT leaves only this function, and the calling test goes on. Callers ask for fewer
// pictures than the requests they waited for, since the last request need not have become a
// picture.
void expectPlayable(const QString &path, int minimumPictures)
{
    const Probe info = probe(path);
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    EXPECT_GE(info.pictures, minimumPictures);
    QString complaint;
    EXPECT_TRUE(playsCleanly(path, &complaint)) << complaint.toStdString();
}

TEST(VideoRecorder, AStopWhileIdleIsKeptUntilTheNextStart)
{
    zxtest::TempDir dir;
    CountingSource source(frame(frameSize, Qt::red, Qt::blue));
    VideoRecorder recorder;
    QSignalSpy stopped(&recorder, &VideoRecorder::signalStop);
    EXPECT_FALSE(recorder.isRecording());
    recorder.stop();
    // The early stop makes isRecording answer true although nothing was started. The next start
    // has to discard it, or the recording would end at once instead of going on to a third
    // request.
    EXPECT_TRUE(recorder.isRecording());

    ASSERT_TRUE(startRecording(recorder, source, dir.filePath("clip.avi"))) << recorder.errorText().toStdString();
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_TRUE(waitForRequests(source, 3));
    EXPECT_TRUE(recorder.isRecording());
    recorder.stop();
    ASSERT_TRUE(recorder.wait(30000));
    EXPECT_FALSE(recorder.isRecording());
    // One signal for the whole test, so the idle stop must not have sent its own.
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(recorder.errorText().isEmpty()) << recorder.errorText().toStdString();
    expectPlayable(dir.filePath("clip.avi"), 2);
}

TEST(VideoRecorder, AStartWhileRecordingFinishesTheFirstFile)
{
    zxtest::TempDir dir;
    CountingSource source(frame(frameSize, Qt::green, Qt::white));
    VideoRecorder recorder;
    ASSERT_TRUE(startRecording(recorder, source, dir.filePath("first.avi")));
    ASSERT_TRUE(waitForRequests(source, 4));
    // Upper-case MP4 still gets MPEG-4 Part 2 although H.264 is asked.
    ASSERT_TRUE(startRecording(recorder, source, dir.filePath("second.MP4"))) << recorder.errorText().toStdString();
    // There is no wait in between, so the second start may return only once the first file is
    // complete.
    expectPlayable(dir.filePath("first.avi"), 3);
    // The counter runs on over both recordings. At least four of the eight requests belong to the
    // first, perhaps more that came while it was being finished, so only two pictures are demanded
    // of the second.
    ASSERT_TRUE(waitForRequests(source, 8));
    recorder.stop();
    ASSERT_TRUE(recorder.wait(30000));
    expectPlayable(dir.filePath("second.MP4"), 2);
    EXPECT_EQ(probe(dir.filePath("second.MP4")).codec, "mpeg4");
}

TEST(VideoRecorder, AFileThatCannotBeOpenedStartsNothing)
{
    zxtest::TempDir dir;
    CountingSource source(frame(frameSize, Qt::green, Qt::white));
    VideoRecorder recorder;
    EXPECT_FALSE(startRecording(recorder, source, dir.filePath("clip.unknown")));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_FALSE(recorder.errorText().isEmpty());
    EXPECT_EQ(source.requests, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("clip.unknown")));
}

TEST(VideoRecorder, AStillFrameIsAskedForOncePerPicture)
{
    zxtest::TempDir dir;
    CountingSource source(frame(frameSize, Qt::yellow, Qt::black));
    VideoRecorder recorder;
    ASSERT_TRUE(startRecording(recorder, source, dir.filePath("still.avi")));
    ASSERT_TRUE(waitForRequests(source, 12));
    recorder.stop();
    ASSERT_TRUE(recorder.wait(30000));

    // The thread has ended, so the counters no longer move and can be held against the file. The
    // limits also work the other way: after 12 requests the file must have at least 11 pictures.
    const Probe info = probe(dir.filePath("still.avi"));
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    // Every turn of the thread encodes at least one picture: one request at the start and one
    // per turn, never one per spin of a busy loop.
    EXPECT_LE(source.requests, info.pictures + 1);
    EXPECT_LE(source.hasFrames, info.pictures + 2);
    EXPECT_LE(source.frames, info.pictures);
}

TEST(VideoRecorder, DestructionWaitsForTheFileToBeFinished)
{
    zxtest::TempDir dir;
    CountingSource source(frame(QSize(1000, 600), Qt::blue, Qt::white));
    auto recorder = std::make_unique<VideoRecorder>();
    ASSERT_TRUE(startRecording(*recorder, source, dir.filePath("clip.avi")));
    ASSERT_TRUE(waitForRequests(source, 5));
    // Neither stop nor wait comes first: the destructor alone has to end the thread and complete
    // the file.
    recorder.reset();
    expectPlayable(dir.filePath("clip.avi"), 4);

    // Without a thread there is nothing to wait for.
    VideoRecorder idle;
    idle.stop();
}

// Noise that the encoder cannot compress, so that the file grows fast.
QImage noise(const QSize &size)
{
    QImage image(size, QImage::Format_RGBA8888);
    // The fixed seed gives the same noise in each run.
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = random.generate();
    }
    return image;
}

TEST(VideoRecorder, AWriteErrorEndsTheRecordingWithItsReason)
{
    zxtest::TempDir dir;
    const QString path = dir.filePath("limited.avi");
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    // The file size limit would end this process and the test runner with it: the recording runs
    // in a child of its own, where the limit turns writes past it into errors.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        // With the signal ignored, a write past the limit fails with EFBIG instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        CountingSource source(noise(QSize(640, 480)));
        // Besides the codes named in the parent's message, 4 means that the error text did not get
        // through the pipe whole.
        int code = 0;
        QByteArray text;
        {
            // The inner scope destroys the recorder before the child leaves through _exit, which
            // runs no destructors for locals. The error text is copied out before that.
            VideoRecorder recorder;
            if (!startRecording(recorder, source, path)) {
                code = 3;
            } else {
                QElapsedTimer clock;
                clock.start();
                while (recorder.isRecording() && clock.elapsed() < 30000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                code = recorder.isRecording() ? 1 : 0;
                recorder.stop();
                recorder.wait();
            }
            text = recorder.errorText().toUtf8();
        }
        if (write(channel[1], text.constData(), size_t(text.size())) != text.size())
            code = 4;
        close(channel[1]);
        // Unlike exit, this skips the exit handlers and stream buffers inherited from the test
        // runner, which would otherwise run or be written a second time.
        _exit(code);
    }
    // The parent has to close its own copy of the write end, or read would never report the end of
    // the text. It reads before waitpid, so that a child blocked on a full pipe cannot hold up
    // both.
    close(channel[1]);
    QByteArray text;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, int(n));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: still recording, 3: did not start; text: " << text.toStdString();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_LE(QFileInfo(path).size(), 64 * 1024);
}

} // namespace
