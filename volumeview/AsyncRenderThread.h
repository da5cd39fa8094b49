#pragma once

#include <QPointer>
#include <QString>
#include <QThread>

class VolumeRenderView;

// Renders a volume view's own target from a thread of its own; the view reallocates and lends
// its GL context through blocking queued calls to the GUI thread.
class AsyncRenderThread : public QThread {
    Q_OBJECT
public:
    explicit AsyncRenderThread(VolumeRenderView *view, QObject *parent = nullptr);

    // Empty on success.
    QString errorText() const { return m_errorText; }

protected:
    void run() override;

private:
    VolumeRenderView *m_view;
    QString m_errorText;
};
