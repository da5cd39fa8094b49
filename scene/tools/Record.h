#pragma once

#include "scene/Tool.h"

#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class Record;
class Render;
class VideoRecorder;
class VideoRecordInterface;

// The recording tool's relay on the GUI thread: the delayed start, and the recorder's end.
class RecordCallback : public QObject {
    Q_OBJECT
public:
    explicit RecordCallback(Record *tool);

    // The pending start; stopping it cancels the start.
    QTimer *startTimer() const { return m_startTimer; }

public slots:
    // Starts the recording.
    void slotTimeout();
    // The recorder has finished its file.
    void slotStop();

private:
    Record *m_tool;
    QTimer *m_startTimer;
};

// Records the 3-D view to a video file. Activating the tool asks for the file and starts the
// recorder half a second later; switching it off ends the recording. Persistent: the other
// tools can be used while it records.
class Record : public Tool {
public:
    explicit Record(Render *render);
    ~Record() override;

    void onActivated(bool active) override;

    // A source recorded instead of the view while it is recordable.
    void setSource(VideoRecordInterface *source) { m_sourceOverride = source; }
    // Hands the current source to a running recorder.
    void updateSource();

    VideoRecorder *recorder() const { return m_recorder.get(); }
    RecordCallback *callback() const { return m_callback.get(); }
    int framesPerSecond() const { return m_framesPerSecond; }
    int bitRate() const { return m_bitRate; }
    QString folder() const { return m_folder; }
    QString fileName() const { return m_fileName; }
    QString suffix() const { return m_suffix; }
    // The file of the current or last recording.
    QString path() const;

private:
    friend class RecordCallback;
    VideoRecordInterface *source() const;
    void start();
    void finished();

    Render *m_view;
    std::unique_ptr<VideoRecorder> m_recorder;
    std::unique_ptr<RecordCallback> m_callback;
    VideoRecordInterface *m_sourceOverride = nullptr;
    int m_framesPerSecond = 24;
    int m_bitRate = 10000000;
    QString m_folder;
    QString m_fileName;
    QString m_suffix;
    // Between a successful start and the switch-off.
    bool m_recording = false;
};
