/*
 * Turns time-stamped QImage frames into an encoded video file through FFmpeg. write works out how
 * many pictures a frame is worth, copies it into a padded source picture and converts that into
 * one of two encoder pictures. A one-place slot passes the picture to the encoding thread, which
 * encodes it as often as asked and muxes the packets. A failure on either thread is kept as text
 * behind a lock and stops further encoding until the next open. close joins the thread before it
 * drains the encoder and writes the trailer, so codec and muxer serve one thread at a time.
 */
#include "scene/video/VideoEncoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSize>

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// VideoEncoder is no QObject and has no tr of its own, so the texts are looked up under its name
// as context.
QString tr(const char *text)
{
    return QCoreApplication::translate("VideoEncoder", text);
}

// For positive sizes: 1920 is a multiple and stays, 1080 becomes (33 + 1) * 32 = 1088.
int roundUp32(int value)
{
    return value % 32 == 0 ? value : (value / 32 + 1) * 32;
}

// The colour conversion of a 1920 × 1088 picture costs about as much as encoding it; its slices
// run in parallel, leaving the remaining cores to the encoder's own threads.
constexpr int scalerThreads = 4;

// The steady clock keeps the measured differences from going negative when the system time is set.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

VideoEncoder::VideoEncoder() = default;

// Closing also joins the encoding thread; destroying a std::thread that is still joinable would
// end the program.
VideoEncoder::~VideoEncoder()
{
    close();
}

// Both threads report here, hence the lock. Returns false so that callers can return its result
// directly; an averror of 0 adds no FFmpeg reason to the text.
bool VideoEncoder::fail(const QString &text, int averror)
{
    QString full = text;
    if (averror < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(averror, reason, sizeof reason);
        full += QStringLiteral(" (%1)").arg(QString::fromUtf8(reason));
    }
    // The first failure is the one worth reporting: what follows it is usually its consequence.
    std::lock_guard<std::mutex> hold(m_errorLock);
    if (m_errorText.isEmpty())
        m_errorText = full;
    return false;
}

// The text doubles as the failure flag, so a failure must be reported with a text that is not
// empty.
bool VideoEncoder::failed() const
{
    std::lock_guard<std::mutex> hold(m_errorLock);
    return !m_errorText.isEmpty();
}

QString VideoEncoder::errorText() const
{
    std::lock_guard<std::mutex> hold(m_errorLock);
    return m_errorText;
}

VideoEncoder::StageTimes VideoEncoder::stageTimes() const
{
    StageTimes times;
    times.copyNs = m_copyNs;
    times.convertNs = m_convertNs;
    // Only this counter is also changed by the encoding thread, so it alone is atomic; the others
    // belong to the thread that calls write.
    times.encodeNs = m_encodeNs.load();
    times.pictures = m_scheduledPictures;
    return times;
}

bool VideoEncoder::open(const QString &path, const QSize &size, int framesPerSecond, int64_t bitRate,
                        AVCodecID codecId, AVPixelFormat pixelFormat)
{
    // Comes before the resets: closing the old file may itself record an error, and it joins the
    // thread that adds to m_encodeNs.
    close();
    {
        std::lock_guard<std::mutex> hold(m_errorLock);
        m_errorText.clear();
    }
    m_copyNs = 0;
    m_convertNs = 0;
    m_encodeNs = 0;
    m_scheduledPictures = 0;
    // Above 1000 frames per second a picture would stand for no time at all.
    if (framesPerSecond < 1 || framesPerSecond > 1000 || size.width() < 1 || size.height() < 1)
        return fail(tr("The video size or frame rate is not valid."), 0);

    const QByteArray name = path.toUtf8();
    const AVOutputFormat *format = av_guess_format(nullptr, name.constData(), nullptr);
    if (!format)
        return fail(tr("The file name \"%1\" names no known video format.").arg(path), 0);
    int status = avformat_alloc_output_context2(&m_formatContext, format, nullptr, name.constData());
    if (status < 0 || !m_formatContext) {
        m_formatContext = nullptr;
        return fail(tr("The video file could not be set up."), status);
    }

    if (codecId == AV_CODEC_ID_NONE)
        codecId = format->video_codec;
    const AVCodec *codec = avcodec_find_encoder(codecId);
    if (!codec) {
        // isOpen looks at the format context alone, so each failure from here on must free it, or
        // the encoder would pass for open.
        freeFile();
        const QString codecName = QString::fromUtf8(avcodec_get_name(codecId));
        return fail(tr("No encoder is available for the video codec %1.").arg(codecName), 0);
    }
    m_stream = avformat_new_stream(m_formatContext, nullptr);
    m_codecContext = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_pictures[0] = av_frame_alloc();
    m_pictures[1] = av_frame_alloc();
    if (!m_stream || !m_codecContext || !m_packet || !m_pictures[0] || !m_pictures[1]) {
        freeFile();
        return fail(tr("The video file could not be set up."), AVERROR(ENOMEM));
    }

    AVCodecContext *context = m_codecContext;
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->codec_id = codecId;
    context->bit_rate = bitRate;
    // Padded by the same rule as the source picture in prepareSource: a frame of the size given
    // here is only colour-converted, while one of another padded size is scaled to these sides.
    context->width = roundUp32(size.width());
    context->height = roundUp32(size.height());
    context->pix_fmt = pixelFormat;
    // One tick is one picture, which lets encodeFrame simply count pictures for the time stamps.
    context->time_base = AVRational{1, framesPerSecond};
    context->framerate = AVRational{framesPerSecond, 1};
    context->gop_size = 12;
    if (codecId == AV_CODEC_ID_MPEG2VIDEO)
        context->max_b_frames = 2;
    if (codecId == AV_CODEC_ID_MPEG1VIDEO)
        context->mb_decision = 2;
    // The quantiser is held within this range, so the quality limits can outweigh the bit rate
    // asked for.
    if (codecId == AV_CODEC_ID_H264) {
        context->qmin = 18;
        context->qmax = 23;
    }
    // Such containers keep the codec's headers once in the file header instead of in the stream.
    // The encoder must know before it is opened.
    if (format->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    m_stream->time_base = context->time_base;

    status = avcodec_open2(context, codec, nullptr);
    if (status < 0) {
        freeFile();
        return fail(tr("The video encoder %1 refused the settings.").arg(QString::fromUtf8(codec->name)), status);
    }
    // Only after avcodec_open2 does the context hold the final parameters, including the headers
    // the encoder generated for the container.
    status = avcodec_parameters_from_context(m_stream->codecpar, context);
    for (AVFrame *picture : m_pictures) {
        if (status < 0)
            break;
        picture->format = context->pix_fmt;
        picture->width = context->width;
        picture->height = context->height;
        status = av_frame_get_buffer(picture, 32);
    }
    if (status < 0) {
        freeFile();
        return fail(tr("The video file could not be set up."), status);
    }

    av_dump_format(m_formatContext, 0, name.constData(), 1);
    if (!(format->flags & AVFMT_NOFILE)) {
        status = avio_open(&m_formatContext->pb, name.constData(), AVIO_FLAG_WRITE);
        if (status < 0) {
            freeFile();
            return fail(tr("The video file \"%1\" could not be created.").arg(path), status);
        }
    }
    status = avformat_write_header(m_formatContext, nullptr);
    if (status < 0) {
        freeFile();
        // Removed only after freeFile has closed it, since some platforms refuse to delete an open
        // file.
        QFile::remove(path);
        return fail(tr("The video file \"%1\" could not be written.").arg(path), status);
    }
    m_headerWritten = true;
    // 40 ms at 25 frames per second. The limit of 1000 frames per second keeps this at 1 or more;
    // with 0 the loop in write would never end.
    m_period = 1000 * int64_t(context->time_base.num) / context->time_base.den;
    m_nextPts = 0;
    m_nextPicture = 0;
    m_finishing = false;
    // Started last, when everything the thread uses is in place; the failure paths above therefore
    // have no thread to stop.
    m_encodingThread = std::thread(&VideoEncoder::encodingLoop, this);
    return true;
}

// Builds the padded source picture and the scaler for one byte layout and size. The layout and
// size are recorded only on success, so a failed attempt never matches a later frame.
bool VideoEncoder::prepareSource(Layout layout, int width, int height)
{
    freeSource();
    const int paddedWidth = roundUp32(width);
    const int paddedHeight = roundUp32(height);
    const AVPixelFormat sourceFormat = layout == Layout::Rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGRA;
    m_sourcePicture = av_frame_alloc();
    if (!m_sourcePicture)
        return fail(tr("The video frame could not be prepared."), AVERROR(ENOMEM));
    m_sourcePicture->format = sourceFormat;
    m_sourcePicture->width = paddedWidth;
    m_sourcePicture->height = paddedHeight;
    int status = av_frame_get_buffer(m_sourcePicture, 32);
    if (status < 0) {
        freeSource();
        return fail(tr("The video frame could not be prepared."), status);
    }
    // Clearing once is enough: later frames of this size cover the same rectangle and leave the
    // black border alone.
    std::memset(m_sourcePicture->data[0], 0, size_t(m_sourcePicture->linesize[0]) * paddedHeight);
    // A 1000 × 700 frame sits in 1024 × 704, 12 pixels from the left and 2 rows from the top.
    m_horizontalOffset = (paddedWidth - width) / 2;
    m_verticalOffset = (paddedHeight - height) / 2;

    // Allocated empty and set up through options, because the thread count has to be known before
    // sws_init_context.
    m_scaler = sws_alloc_context();
    if (!m_scaler) {
        freeSource();
        return fail(tr("The video frame could not be prepared."), AVERROR(ENOMEM));
    }
    av_opt_set_int(m_scaler, "srcw", paddedWidth, 0);
    av_opt_set_int(m_scaler, "srch", paddedHeight, 0);
    av_opt_set_int(m_scaler, "src_format", sourceFormat, 0);
    av_opt_set_int(m_scaler, "dstw", m_codecContext->width, 0);
    av_opt_set_int(m_scaler, "dsth", m_codecContext->height, 0);
    av_opt_set_int(m_scaler, "dst_format", m_codecContext->pix_fmt, 0);
    av_opt_set_int(m_scaler, "sws_flags", SWS_FAST_BILINEAR, 0);
    av_opt_set_int(m_scaler, "threads", scalerThreads, 0);
    status = sws_init_context(m_scaler, nullptr, nullptr);
    if (status < 0) {
        freeSource();
        return fail(tr("The video frame could not be prepared."), status);
    }
    m_sourceLayout = layout;
    m_sourceWidth = width;
    m_sourceHeight = height;
    return true;
}

AVFrame *VideoEncoder::copyAndConvert(const QImage &image)
{
    const int64_t start = nowNs();
    // With offsets of 12 and 2 the first pixel lies two line sizes plus 48 bytes into the buffer.
    // Rows are copied one by one because the line sizes of the image and the picture may differ.
    uint8_t *target = m_sourcePicture->data[0] + ptrdiff_t(m_verticalOffset) * m_sourcePicture->linesize[0] +
                      ptrdiff_t(m_horizontalOffset) * 4;
    const size_t rowBytes = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y, target += m_sourcePicture->linesize[0])
        std::memcpy(target, image.constScanLine(y), rowBytes);
    const int64_t copied = nowNs();
    m_copyNs += copied - start;
    // The picture the encoding thread works on is the other one; the encoder itself may still
    // hold this one's buffers.
    AVFrame *picture = m_pictures[m_nextPicture];
    m_nextPicture = 1 - m_nextPicture;
    // Moves the picture to new buffers if the encoder still refers to the old ones, so pictures it
    // has queued keep their content.
    int status = av_frame_make_writable(picture);
    if (status >= 0)
        status = sws_scale_frame(m_scaler, picture, m_sourcePicture);
    m_convertNs += nowNs() - copied;
    if (status < 0) {
        fail(tr("The video frame could not be converted."), status);
        return nullptr;
    }
    return picture;
}

bool VideoEncoder::write(const QImage &frame, int64_t milliseconds)
{
    if (!isOpen())
        return fail(tr("No video file is open."), 0);
    if (failed())
        return false;
    // The timing stays untouched, so the time of a null frame counts towards the next real one.
    if (frame.isNull())
        return true;

    QImage converted;
    Layout layout = Layout::Bgra;
    switch (frame.format()) {
    case QImage::Format_RGBA8888:
        layout = Layout::Rgba;
        break;
    // These formats are 32-bit values 0xAARRGGBB, which little-endian memory holds in the order B,
    // G, R, A.
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        converted = frame.convertToFormat(QImage::Format_RGBA8888);
        layout = Layout::Rgba;
        break;
    }
    const QImage &image = converted.isNull() ? frame : converted;

    // A frame of another layout or size needs a source picture of its own; copying it into the
    // old one would run past its end.
    int64_t pictures = 0;
    if (!m_scaler || layout != m_sourceLayout || image.width() != m_sourceWidth || image.height() != m_sourceHeight) {
        if (!prepareSource(layout, image.width(), image.height()))
            return false;
        m_lastTime = milliseconds;
        m_accumulatedTime = 0;
        pictures = 1;
    } else {
        // With a period of 40 ms and a first frame at 0, a frame at 100 yields two pictures and
        // leaves 20 ms; one at 120 then completes a third.
        m_accumulatedTime += milliseconds - m_lastTime;
        m_lastTime = milliseconds;
        for (; m_accumulatedTime >= m_period; m_accumulatedTime -= m_period)
            ++pictures;
    }
    // A frame that completes no period is never seen: it need not be converted.
    if (pictures == 0)
        return true;
    {
        // Until the encoding thread has taken the picture handed over last, it is still busy
        // with the one before, which the conversion is about to overwrite.
        std::unique_lock<std::mutex> hold(m_jobLock);
        m_jobChanged.wait(hold, [this] { return m_jobPicture == nullptr; });
    }
    AVFrame *picture = copyAndConvert(image);
    if (!picture)
        return false;
    m_scheduledPictures += pictures;
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        m_jobPicture = picture;
        m_jobCount = pictures;
    }
    m_jobChanged.notify_all();
    // Reports what has failed so far; a failure on the picture just handed over shows up in a
    // later call or in close.
    return !failed();
}

void VideoEncoder::encodingLoop()
{
    std::unique_lock<std::mutex> hold(m_jobLock);
    for (;;) {
        m_jobChanged.wait(hold, [this] { return m_jobPicture != nullptr || m_finishing; });
        AVFrame *picture = m_jobPicture;
        const int64_t count = m_jobCount;
        // A waiting picture is taken even when finishing is set, so the last one handed over is
        // encoded before the thread ends.
        if (!picture)
            return;
        m_jobPicture = nullptr;
        // Encoding runs unlocked so that write can fill the slot meanwhile. After a failure
        // pictures are still taken but not encoded, so write never waits for ever.
        hold.unlock();
        m_jobChanged.notify_all();
        for (int64_t i = 0; i < count && !failed(); ++i)
            encodeFrame(picture);
        hold.lock();
    }
}

void VideoEncoder::finishEncoding()
{
    if (!m_encodingThread.joinable())
        return;
    {
        // Set under the lock: otherwise the thread could test the flag, miss the notification and
        // then sleep while join waits for it.
        std::lock_guard<std::mutex> hold(m_jobLock);
        m_finishing = true;
    }
    m_jobChanged.notify_all();
    m_encodingThread.join();
}

// Runs on the encoding thread, and in close on the caller's once that thread is joined, so the
// packet and m_nextPts need no lock. A null picture starts the drain.
bool VideoEncoder::encodeFrame(AVFrame *picture)
{
    const int64_t start = nowNs();
    // A repeated picture gets a new time stamp each time, as the encoder needs rising ones.
    if (picture)
        picture->pts = m_nextPts++;
    int status = avcodec_send_frame(m_codecContext, picture);
    if (status < 0) {
        m_encodeNs += nowNs() - start;
        return fail(tr("The video encoder failed."), status);
    }
    for (;;) {
        status = avcodec_receive_packet(m_codecContext, m_packet);
        // EAGAIN means the encoder wants another picture first, EOF that the drain is complete;
        // neither is a failure.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            break;
        if (status < 0) {
            fail(tr("The video encoder failed."), status);
            break;
        }
        m_packet->duration = 1;
        // Writing the header may have changed the stream's time base. At 25 frames per second and
        // a stream base of 1/12800, one picture lasts 512 ticks.
        av_packet_rescale_ts(m_packet, m_codecContext->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        status = av_interleaved_write_frame(m_formatContext, m_packet);
        if (status < 0) {
            fail(tr("The video file could not be written."), status);
            break;
        }
    }
    m_encodeNs += nowNs() - start;
    return !failed();
}

bool VideoEncoder::close()
{
    if (!isOpen())
        return !failed();
    finishEncoding();
    if (m_headerWritten) {
        // Pictures still inside the encoder (x264 holds dozens) would be lost without the drain.
        if (!failed())
            encodeFrame(nullptr);
        const int status = av_write_trailer(m_formatContext);
        if (status < 0)
            fail(tr("The video file could not be finished."), status);
    }
    // Closed here and not left to freeFile, which ignores the result: the last buffered bytes may
    // fail to reach the disk only now.
    if (m_formatContext->pb && !(m_formatContext->oformat->flags & AVFMT_NOFILE)) {
        const int status = avio_closep(&m_formatContext->pb);
        if (status < 0)
            fail(tr("The video file could not be finished."), status);
    }
    freeFile();
    freeSource();
    return !failed();
}

// With a period of 40, a last frame at 1000 and 15 ms accumulated, the next picture is due at
// 1025.
int64_t VideoEncoder::nextPictureTime() const
{
    if (!m_scaler)
        return -1;
    return m_lastTime + m_period - m_accumulatedTime;
}

// Clearing the scaler makes the next write prepare a new source and restart the timing.
void VideoEncoder::freeSource()
{
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    av_frame_free(&m_sourcePicture);
    m_sourceLayout = Layout::None;
    m_sourceWidth = 0;
    m_sourceHeight = 0;
}

void VideoEncoder::freeFile()
{
    // The thread uses the codec, the packet and the pictures freed below, so it has to end first.
    finishEncoding();
    if (m_formatContext && m_formatContext->pb && !(m_formatContext->oformat->flags & AVFMT_NOFILE))
        avio_closep(&m_formatContext->pb);
    // Frees the stream as well, which is why m_stream is only reset.
    avformat_free_context(m_formatContext);
    m_formatContext = nullptr;
    m_stream = nullptr;
    avcodec_free_context(&m_codecContext);
    av_frame_free(&m_pictures[0]);
    av_frame_free(&m_pictures[1]);
    av_packet_free(&m_packet);
    m_headerWritten = false;
}
