/*
 * Splits loops over integer ranges into parts and runs them on worker threads, with a separate
 * pool for each calling thread. runLoop() gets the caller's pool from the manager, and run() fills
 * the part and job tables, queues the jobs and blocks until they are done. m_jobsAvailable wakes
 * workers and m_jobsDone counts their answers, while m_queueMutex guards only the linked queue.
 * The tables and m_pending have no lock, so a pool must be driven by one thread at a time.
 */
#include "foundation/ThreadPool.h"

#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>

namespace Utils {
namespace Multiprocessing {

ThreadPoolManager *ThreadPoolManager::s_instance = nullptr;

// ---- WorkerThread ----------------------------------------------------------------------------

WorkerThread::WorkerThread(ThreadPool *pool) : m_pool(pool) {}

void WorkerThread::run() { m_pool->workerLoop(); }

// ---- ThreadPool ------------------------------------------------------------------------------

ThreadPool::ThreadPool(QThread *parentThread) : m_parent(parentThread)
{
    // The flag is set on the finishing thread itself; the pool's own slot runs later, queued on
    // the manager's thread.
    connect(parentThread, &QThread::finished, this, [this] { m_parentGone.store(true); },
            Qt::DirectConnection);
    connect(parentThread, &QThread::finished, this, &ThreadPool::onParentThreadFinished);

    const int workers = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    m_parts.resize(workers);
    m_jobs.resize(workers);
    m_workers.reserve(workers);
    for (int i = 0; i < workers; ++i) {
        auto *worker = new WorkerThread(this);
        m_workers.append(worker);
        worker->start(QThread::InheritPriority);
    }
}

ThreadPool::~ThreadPool()
{
    const int workers = m_workers.size();
    // The flag must be set before the workers are woken. Each one then takes one token, answers
    // once on m_jobsDone and leaves without running a job.
    m_stop.store(1);
    m_jobsAvailable.release(workers);
    m_jobsDone.acquire(workers);
    for (WorkerThread *worker : qAsConst(m_workers)) {
        // A worker answers shortly before its thread ends, so the thread must still be joined
        // before it is deleted.
        worker->wait();
        delete worker;
    }
}

void ThreadPool::onParentThreadFinished() { emit parentThreadFinished(m_parent); }

// Gives the inclusive bounds of one part, with the longer parts last. For 0..9 in 4 parts, base is
// 2 and equal is 2, which yields 0..1, 2..3, 4..6 and 7..9. An empty range is reported as to =
// from - 1.
void ThreadPool::partRange(int64_t first, int64_t last, int part, int parts, int64_t *from,
                           int64_t *to)
{
    const int64_t n = last - first + 1;
    if (parts <= 0 || n <= 0) {
        *from = first;
        *to = first - 1;
        return;
    }
    const int64_t base = n / parts;
    const int64_t equal = parts - n % parts; // parts of exactly base elements, first in order
    const int64_t i = part;
    *from = first + base * i + (i < equal ? 0 : i - equal);
    *to = first + base * (i + 1) - 1 + (i < equal ? 0 : i - equal + 1);
}

// Must stay in step with the count computed in run(). With a table of 8 entries and 3 requested
// parts, 100 elements give 8 parts and 5 elements give 5. run() only enlarges the table, so one
// large request raises later counts too.
int ThreadPool::partCount(int64_t first, int64_t last, int requestedParts) const
{
    const int64_t n = last - first + 1;
    if (n <= 0)
        return 0;
    const int64_t p = std::max<int64_t>(requestedParts, m_parts.size());
    return int(std::min(p, n));
}

int ThreadPool::currentPartCount(int64_t first, int64_t last, int requestedParts)
{
    ThreadPool *pool = detail::callerPool();
    if (!pool)
        return last >= first ? 1 : 0;
    return pool->partCount(first, last, requestedParts);
}

int ThreadPool::currentWorkerCount(int count)
{
    ThreadPool *pool = detail::callerPool();
    const int workers = pool ? std::max(1, pool->workerCount()) : 1;
    return std::min(count, workers);
}

void ThreadPool::run(int64_t first, int64_t last, int requestedParts, PartRunner runner,
                     void *body)
{
    // An empty or reversed range runs nothing and touches none of the tables.
    const int64_t n = last - first + 1;
    if (n <= 0)
        return;
    const int p = int(std::min<int64_t>(std::max<int64_t>(requestedParts, m_parts.size()), n));
    // Growing can move the tables, so it has to happen before the addresses of their entries are
    // taken below.
    if (p > m_parts.size()) {
        m_parts.resize(p);
        m_jobs.resize(p);
    }
    // The workers read this local through the part records, which works because run() does not
    // return before they finish.
    LoopArgs loop{first, last, p, body};
    for (int i = 0; i < p; ++i) {
        m_parts[i] = PartRecord{&loop, i};
        m_jobs[i] = JobRecord{runner, &m_parts[i], nullptr};
    }
    // A single part runs on the calling thread and leaves the queue and semaphores alone.
    if (p == 1) {
        runner(&m_parts[0]);
        return;
    }
    {
        QMutexLocker locker(&m_queueMutex);
        for (int i = 0; i < p; ++i) {
            JobRecord *job = &m_jobs[i];
            if (m_queueLast)
                m_queueLast->next = job;
            else
                m_queueFirst = job;
            m_queueLast = job;
        }
    }
    // Adds to the count instead of setting it, so the wait also covers jobs queued earlier through
    // enqueueJob().
    m_pending += p;
    // Released only after linking, so that a woken worker finds a job in the queue.
    m_jobsAvailable.release(p);
    waitForJobs();
}

// The queue links through the record itself, so the caller must keep it and its argument alive and
// in place until waitForJobs() returns.
void ThreadPool::enqueueJob(JobRecord *job)
{
    job->next = nullptr;
    {
        QMutexLocker locker(&m_queueMutex);
        if (m_queueLast)
            m_queueLast->next = job;
        else
            m_queueFirst = job;
        m_queueLast = job;
    }
    m_pending += 1;
    m_jobsAvailable.release(1);
}

void ThreadPool::waitForJobs()
{
    m_jobsDone.acquire(m_pending);
    m_pending = 0;
}

JobRecord *ThreadPool::takeJob()
{
    QMutexLocker locker(&m_queueMutex);
    JobRecord *job = m_queueFirst;
    if (job) {
        // When the last job leaves, m_queueLast must be cleared too, or the next append would link
        // behind a job no longer queued and m_queueFirst would stay null.
        m_queueFirst = job->next;
        if (!m_queueFirst)
            m_queueLast = nullptr;
        job->next = nullptr;
    }
    return job;
}

void ThreadPool::workerLoop()
{
    for (;;) {
        m_jobsAvailable.acquire();
        const bool stopping = m_stop.load() != 0;
        if (!stopping) {
            if (JobRecord *job = takeJob())
                job->function(job->argument);
        }
        // Each wake-up is answered exactly once, even when stopping or when no job was found;
        // waitForJobs() and the destructor count on that.
        m_jobsDone.release();
        if (stopping)
            return;
    }
}

// ---- ThreadPoolManager -----------------------------------------------------------------------

ThreadPoolManager::ThreadPoolManager() { qRegisterMetaType<QThread *>("QThread*"); }

ThreadPoolManager::~ThreadPoolManager()
{
    QHash<QThread *, QObject *> pools;
    QList<QObject *> retired;
    {
        // The lock covers only the swap, so it is not held while the pool destructors wait for
        // their workers.
        QMutexLocker locker(&m_mutex);
        pools.swap(m_pools);
        retired.swap(m_retired);
    }
    qDeleteAll(pools);
    qDeleteAll(retired);
}

// Nothing guards s_instance, so create() and destroy() must not overlap with other uses of the
// manager.
ThreadPoolManager *ThreadPoolManager::create()
{
    if (!s_instance)
        s_instance = new ThreadPoolManager;
    return s_instance;
}

void ThreadPoolManager::destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

ThreadPool *ThreadPoolManager::threadPool()
{
    QMutexLocker locker(&m_mutex);
    QThread *t = QThread::currentThread();
    auto it = m_pools.find(t);
    if (it != m_pools.end()) {
        auto *pool = static_cast<ThreadPool *>(it.value());
        if (!pool->parentGone())
            return pool;
        // A finished thread's pool under a reused address: its own finish handling deletes it.
        m_retired.append(pool);
        m_pools.erase(it);
    }
    auto *pool = new ThreadPool(t);
    // The pool is created on the calling thread, which may end. On the manager's thread its queued
    // finish slot can still run.
    pool->moveToThread(thread());
    m_pools.insert(t, pool);
    connect(pool, &ThreadPool::parentThreadFinished, this, &ThreadPoolManager::onThreadFinished);
    return pool;
}

int ThreadPoolManager::poolCount()
{
    QMutexLocker locker(&m_mutex);
    return m_pools.size();
}

void ThreadPoolManager::onThreadFinished(QThread *thread)
{
    // The thread address may already belong to a newer pool, so the sender decides which pool is
    // meant.
    QObject *pool = sender();
    if (!pool)
        return;
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_pools.find(thread);
        if (it != m_pools.end() && it.value() == pool)
            m_pools.erase(it);
        else
            m_retired.removeOne(pool);
    }
    // The pool is still emitting the signal that led here, so it cannot be deleted on the spot.
    pool->deleteLater();
}

// ---- ThreadBarrier ---------------------------------------------------------------------------

ThreadBarrier::ThreadBarrier(int count) : m_count(count), m_semaphore(1)
{
    // Leaves the semaphore empty, so arrivals block until the last one releases it.
    m_semaphore.acquire();
}

// The last thread to arrive closes the gate and releases one token, which each leaving thread
// passes on. With 3 threads, the first two to leave release it again, and the third keeps it and
// reopens the gate. A thread that returns early for the next round therefore waits at the gate
// until the current round has emptied.
void ThreadBarrier::wait()
{
    m_gate.acquire();
    m_gate.release();
    {
        QMutexLocker locker(&m_counterLock);
        m_arrived += 1;
        if (m_arrived == m_count) {
            m_gate.acquire();
            m_semaphore.release();
        }
    }
    m_semaphore.acquire();
    QMutexLocker locker(&m_counterLock);
    m_arrived -= 1;
    if (m_arrived > 0)
        m_semaphore.release();
    else
        m_gate.release();
}

// ---- loops -----------------------------------------------------------------------------------

namespace detail {

// A thread's first call creates its pool and starts the workers. A loop started inside a worker
// thus gets a pool of its own.
ThreadPool *callerPool()
{
    ThreadPoolManager *manager = ThreadPoolManager::instance();
    return manager ? manager->threadPool() : nullptr;
}

void runLoop(int64_t first, int64_t last, int parts, PartRunner runner, void *body,
             ThreadPool *pool)
{
    if (last < first)
        return;
    if (!pool)
        pool = callerPool();
    if (pool) {
        pool->run(first, last, parts, runner, body);
        return;
    }
    // Without a manager (tools and tests that never start one) the loop runs here as one part.
    LoopArgs loop{first, last, 1, body};
    // Both records can live on the stack because the runner is called directly.
    PartRecord record{&loop, 0};
    runner(&record);
}

} // namespace detail

} // namespace Multiprocessing
} // namespace Utils
