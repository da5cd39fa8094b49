#include "scene/tools/Record.h"

#include "gl/GLSLState.h"
#include "scene/Render.h"
#include "scene/Scene.h"
#include "scene/tools/RecordSettings.h"
#include "scene/video/VideoRecorder.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr int startDelayMilliseconds = 500;

QString translate(const char *text)
{
    return QCoreApplication::translate("Record", text);
}

} // namespace

RecordCallback::RecordCallback(Record *tool) : m_tool(tool), m_startTimer(new QTimer(this))
{
    m_startTimer->setSingleShot(true);
    m_startTimer->setInterval(startDelayMilliseconds);
    connect(m_startTimer, &QTimer::timeout, this, &RecordCallback::slotTimeout);
}

void RecordCallback::slotTimeout()
{
    m_tool->start();
}

void RecordCallback::slotStop()
{
    m_tool->finished();
}

Record::Record(Render *render)
    : Tool(10, render->host()), m_view(render), m_recorder(std::make_unique<VideoRecorder>()),
      m_callback(std::make_unique<RecordCallback>(this))
{
    setPersistent();
    // Emitted by the recorder's thread: queued to the relay on the GUI thread.
    QObject::connect(m_recorder.get(), &VideoRecorder::signalStop, m_callback.get(), &RecordCallback::slotStop);
}

Record::~Record()
{
    m_callback->startTimer()->stop();
    m_recorder->stop();
    // The recorder's destructor waits until its thread has finished the file; after a cancelled
    // dialog there is no thread to wait for.
    m_recorder.reset();
    m_callback.reset();
}

void Record::onActivated(bool active)
{
    if (!active) {
        // A start still pending must not begin a recording with the tool off.
        m_callback->startTimer()->stop();
        m_recording = false;
        m_recorder->stop();
        return;
    }
    auto *settings = new RecordSettings(m_view);
    settings->setDefaults();
    settings->setFileName(scene()->timestampName());
    settings->setFullDialog(false);
    if (settings->exec() <= 0) {
        setActive(false);
    } else {
        m_framesPerSecond = settings->framesPerSecond();
        m_bitRate = settings->bitRate();
        m_folder = settings->folder();
        m_fileName = settings->fileName();
        m_suffix = settings->suffix();
        m_callback->startTimer()->start();
    }
    settings->deleteLater();
}

QString Record::path() const
{
    return m_folder + QLatin1Char('/') + m_fileName;
}

VideoRecordInterface *Record::source() const
{
    if (m_sourceOverride && m_sourceOverride->isRecordable())
        return m_sourceOverride;
    return m_view;
}

void Record::updateSource()
{
    m_recorder->setSource(source());
}

void Record::start()
{
    VideoRecordInterface *from = source();
    if (!m_recorder->start(from, path(), from->frameSize(), m_framesPerSecond, m_bitRate, AV_CODEC_ID_H264,
                           AV_PIX_FMT_YUV420P)) {
        setActive(false);
        execMessageBox(QMessageBox::Warning, translate("Error"), translate("Can't start a videorecording."));
        return;
    }
    m_recording = true;
}

void Record::finished()
{
    // Only a recording of this activation that ended by itself: a stop the user asked for has
    // already switched the tool off, and a later start owns the recorder now.
    if (!m_recording || !isActive() || m_recorder->isRecording())
        return;
    m_recording = false;
    const QString reason = m_recorder->errorText();
    setActive(false);
    if (!reason.isEmpty())
        execMessageBox(QMessageBox::Critical, translate("Error"), reason);
}
