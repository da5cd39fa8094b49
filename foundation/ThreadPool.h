#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cstdint>

namespace Utils {
namespace Multiprocessing {

class ThreadPool;

// Arguments of the running loop, shared by all its parts (they live on the caller's stack).
struct LoopArgs {
    int64_t first = 0;
    int64_t last = -1;
    int partCount = 0;
    void *body = nullptr;
};

struct PartRecord {
    const LoopArgs *loop = nullptr;
    int part = 0;
};

using PartRunner = void (*)(PartRecord *);

struct JobRecord {
    PartRunner function = nullptr;
    PartRecord *argument = nullptr;
    JobRecord *next = nullptr;
};

class WorkerThread : public QThread {
    Q_OBJECT
public:
    explicit WorkerThread(ThreadPool *pool);

protected:
    void run() override;

private:
    ThreadPool *m_pool;
};

// The workers of one calling thread. Blocking loops cut an index range into consecutive parts and
// run each part as one job; the calling thread waits until all are done.
class ThreadPool : public QObject {
    Q_OBJECT
public:
    explicit ThreadPool(QThread *parentThread);
    ~ThreadPool() override;

    // Runs runner once per part over [first, last]; blocks until every part has run.
    void run(int64_t first, int64_t last, int requestedParts, PartRunner runner, void *body);

    // The inclusive sub-range of one part of [first, last] cut into parts pieces.
    static void partRange(int64_t first, int64_t last, int part, int parts, int64_t *from,
                          int64_t *to);
    // Parts that a loop over [first, last] with the requested count would use on this pool.
    int partCount(int64_t first, int64_t last, int requestedParts) const;
    static int currentPartCount(int64_t first, int64_t last, int requestedParts);
    // min(count, the calling thread's worker count), the worker count taken as at least 1.
    static int currentWorkerCount(int count);

    int workerCount() const { return m_workers.size(); }
    QThread *parentThread() const { return m_parent; }
    bool parentGone() const { return m_parentGone.load(); }

    void enqueueJob(JobRecord *job);
    void waitForJobs();

signals:
    void parentThreadFinished(QThread *thread);

private slots:
    void onParentThreadFinished();

private:
    friend class WorkerThread;
    void workerLoop();
    JobRecord *takeJob();

    QVector<PartRecord> m_parts;
    QVector<JobRecord> m_jobs;
    QVector<WorkerThread *> m_workers;
    QSemaphore m_jobsAvailable;
    QSemaphore m_jobsDone;
    QMutex m_queueMutex;
    JobRecord *m_queueFirst = nullptr;
    JobRecord *m_queueLast = nullptr;
    int m_pending = 0;
    std::atomic<int> m_stop{0};
    QThread *m_parent;
    // Set the moment the parent thread finishes, so that a new thread that happens to get the
    // same QThread address never picks up this pool.
    std::atomic<bool> m_parentGone{false};
};

// Hands every calling thread its own pool, created on first use and deleted after that thread
// finishes.
class ThreadPoolManager : public QObject {
    Q_OBJECT
public:
    static ThreadPoolManager *create();
    static void destroy();
    static ThreadPoolManager *instance() { return s_instance; }

    ThreadPool *threadPool();
    int poolCount();

public slots:
    void onThreadFinished(QThread *thread);

private:
    ThreadPoolManager();
    ~ThreadPoolManager() override;

    static ThreadPoolManager *s_instance;
    QMutex m_mutex;
    QHash<QThread *, QObject *> m_pools;
    // Pools of finished threads that were taken out of the map because a new thread got the same
    // address; each goes when its own finish is handled, or with the manager.
    QList<QObject *> m_retired;
};

// A reusable rendezvous of a fixed number of threads.
class ThreadBarrier {
public:
    explicit ThreadBarrier(int count);
    void wait();

private:
    int m_count;
    int m_arrived = 0;
    QMutex m_counterLock;
    // A binary semaphore rather than a mutex: the gate is closed by the last thread to arrive and
    // opened by the last to leave, which is usually another thread.
    QSemaphore m_gate{1};
    QSemaphore m_semaphore;
};

namespace detail {

ThreadPool *callerPool();
// Runs on the given pool, or on the calling thread's pool when pool is null. An empty or reversed
// range returns before any pool is looked up or created.
void runLoop(int64_t first, int64_t last, int parts, PartRunner runner, void *body,
             ThreadPool *pool = nullptr);

template <typename Body>
void runRange(PartRecord *record)
{
    int64_t from = 0, to = 0;
    ThreadPool::partRange(record->loop->first, record->loop->last, record->part,
                          record->loop->partCount, &from, &to);
    (*static_cast<Body *>(record->loop->body))(from, to);
}

template <typename Body>
void runIndexed(PartRecord *record)
{
    int64_t from = 0, to = 0;
    ThreadPool::partRange(record->loop->first, record->loop->last, record->part,
                          record->loop->partCount, &from, &to);
    (*static_cast<Body *>(record->loop->body))(from, to, record->part);
}

template <typename Body>
void runParts(PartRecord *record)
{
    (*static_cast<Body *>(record->loop->body))(record->part, record->loop->partCount);
}

} // namespace detail

// body(from, to) for each part's inclusive sub-range of [first, last].
template <typename Body>
void parallelFor(int64_t first, int64_t last, int parts, Body body)
{
    detail::runLoop(first, last, parts, &detail::runRange<Body>, &body);
}

template <typename Body>
void parallelForCount(int64_t count, Body body)
{
    parallelFor(0, count - 1, 1, std::move(body));
}

// body(from, to, part number).
template <typename Body>
void parallelForIndexed(int64_t first, int64_t last, int parts, Body body)
{
    detail::runLoop(first, last, parts, &detail::runIndexed<Body>, &body);
}

template <typename Body>
void parallelForIndexedCount(int64_t count, Body body)
{
    parallelForIndexed(0, count - 1, 1, std::move(body));
}

// body(part number, part count), with the parts counted over [0, count - 1].
template <typename Body>
void parallelForParts(int64_t count, Body body)
{
    detail::runLoop(0, count - 1, 1, &detail::runParts<Body>, &body);
}

template <typename Body>
void parallelForOnPool(ThreadPool *pool, int64_t first, int64_t last, int parts, Body body)
{
    detail::runLoop(first, last, parts, &detail::runRange<Body>, &body, pool);
}

} // namespace Multiprocessing
} // namespace Utils
