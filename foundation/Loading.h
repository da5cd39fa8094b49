#pragma once

#include <QWidget>

class BaseThread;
class QProgressBar;
class QTimer;

// Darkens its parent widget while a worker thread runs, shows the thread's progress (polled once
// a second) and announces the end of the thread. Owns the thread.
class Loading : public QWidget {
    Q_OBJECT
public:
    explicit Loading(QWidget *parent = nullptr);
    ~Loading() override;

    void start(BaseThread *worker);
    BaseThread *workerThread() const { return m_worker; }
    void setFullSize();
    QProgressBar *progressBar() const { return m_progress; }

signals:
    void signalLoaded();

private slots:
    void slotLoaded();
    void slotUpdate();
    void slotPaused();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    BaseThread *m_worker = nullptr;
    QProgressBar *m_progress = nullptr;
    QTimer *m_timer = nullptr;
    bool m_fullSize = false;
};
