/*
 * Covers the parent widget while a worker runs. start takes the worker over, shows the overlay and
 * begins the thread and a polling timer; the thread's finished signal leads through slotLoaded and
 * a short pause to signalLoaded. The worker stays owned and reachable until the destructor, and an
 * event filter on the parent keeps the overlay at its size and on top.
 */
#include "foundation/Loading.h"

#include "foundation/BaseThread.h"

#include <QChildEvent>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QTimer>

Loading::Loading(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    if (parent) {
        parent->installEventFilter(this);
        raise();
    }
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &Loading::slotUpdate);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
}

Loading::~Loading()
{
    if (!m_worker)
        return;
    if (m_worker->isRunning()) {
        // Killing a thread can leave the cache's or a file's mutex locked for good, so the
        // thread is asked to stop and waited for; one that cannot cancel runs to its end.
        m_worker->requestCancel();
        m_worker->wait();
    }
    // The thread has ended by now; destroying a QThread that still runs aborts the program.
    delete m_worker;
    m_worker = nullptr;
}

void Loading::start(BaseThread *worker)
{
    if (m_worker) {
        // m_worker is not cleared when its thread ends, so one overlay runs one worker. A
        // different one is discarded here, while passing the same one again must not delete it.
        if (worker && worker != m_worker)
            worker->deleteLater();
        return;
    }
    if (!worker)
        return;
    m_worker = worker;
    // Connected before the thread starts, so even a very short run is reported.
    connect(m_worker, &QThread::finished, this, &Loading::slotLoaded);
    m_progress->setValue(0);
    // The event filter sees only later resizes, so the current size is taken here.
    if (parentWidget())
        resize(parentWidget()->size());
    show();
    m_worker->start(QThread::InheritPriority);
    m_timer->start(1000);
}

void Loading::setFullSize()
{
    m_fullSize = true;
    if (parentWidget())
        resize(parentWidget()->size());
    m_progress->resize(size());
}

void Loading::slotUpdate()
{
    // A progress of 0.25 shows as 25.
    if (m_worker)
        m_progress->setValue(int(m_worker->progress() * 100.0f));
}

void Loading::slotLoaded()
{
    m_timer->stop();
    m_progress->setValue(100);
    // Returning to the event loop for 50 ms gives the full bar a chance to be painted before
    // listeners react.
    QTimer::singleShot(50, this, &Loading::slotPaused);
}

void Loading::slotPaused() { emit signalLoaded(); }

void Loading::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 180));
}

void Loading::resizeEvent(QResizeEvent *event)
{
    const QSize s = event->size();
    if (m_fullSize) {
        m_progress->resize(s);
    } else {
        // A width of 900 gives a bar of 300 starting at x = 300.
        const int barWidth = s.width() / 3;
        m_progress->resize(barWidth, m_progress->height());
        m_progress->move((s.width() - barWidth) / 2, (s.height() - m_progress->height()) / 2);
    }
    QWidget::resizeEvent(event);
}

bool Loading::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent()) {
        if (event->type() == QEvent::Resize)
            resize(static_cast<QResizeEvent *>(event)->size());
        else if (event->type() == QEvent::ChildAdded)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

bool Loading::event(QEvent *event)
{
    // parent() is still the old parent at this event and already the new one at ParentChange, so
    // the filter moves from one to the other.
    if (event->type() == QEvent::ParentAboutToChange) {
        if (parent())
            parent()->removeEventFilter(this);
    } else if (event->type() == QEvent::ParentChange) {
        if (parent()) {
            parent()->installEventFilter(this);
            raise();
        }
    }
    return QWidget::event(event);
}
