#include "engine/EnginePrivate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A binary or counting semaphore on the standard primitives (which ThreadSanitizer follows).
class CountingSemaphore {
public:
    explicit CountingSemaphore(int count) : m_count(count) {}
    void acquire()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_available.wait(lock, [&] { return m_count > 0; });
        m_count -= 1;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_count += 1;
        m_available.notify_one();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_available;
    int m_count;
};

} // namespace

// The two-phase reusable barrier of the chunks of one loop. The gate is closed by the last chunk
// to arrive and opened by the last to leave, usually another thread, so it is a binary semaphore
// rather than a lock owned by a thread.
struct EngineBarrier {
    std::mutex counterLock;
    CountingSemaphore gate{1};
    CountingSemaphore semaphore{0};
    int participants = 0;
    int arrived = 0;
    int maximumCount = 0;
};

namespace {

// Only between loops, when no chunk waits in the barrier.
void barrierSetCount(EngineBarrier *barrier, int count) { barrier->participants = count; }

struct WorkerThreadSet;

struct WorkerThreadRecord {
    WorkerThreadRecord *nextIdle = nullptr;
    WorkerThreadSet *set = nullptr;
    std::condition_variable wake;
    // Set, under the set's lock, by whoever pops this record from the idle stack; read without
    // the lock while the thread watches for work before sleeping.
    std::atomic<bool> woken{false};
    std::thread thread;
    int index = 0;
};

struct WorkerThreadSet {
    WorkerThreadRecord *threads = nullptr;
    int startedThreads = 0;
    WorkerThreadRecord *idle = nullptr;
    EngineBarrier *barrier = nullptr;
    std::mutex lock;
    std::condition_variable shared;
    // The pending work: the chunks of one loop, taken one at a time by the threads. Posting the
    // whole loop at once lets every woken thread start without waiting for the others' hand-off.
    ParallelTaskFunction pendingFunction = nullptr;
    ParallelTask *pendingTasks = nullptr;
    int pendingCount = 0;
    int pendingNext = 0;
    int idleCount = 0;
    // Mirrors for the caller's short watch at the end of a loop, read without the lock: the idle
    // count as last set under the lock, and the chunks of the current loop that have run.
    std::atomic<int> idleNow{0};
    std::atomic<int> chunksPosted{0};
    std::atomic<int> chunksFinished{0};
    bool stop = false;
    int threadCount = 0;
    bool stamp = false;
};

// How long an idle thread watches for the next loop before it sleeps. Loops that follow each
// other closely (the slices of a volume being built, the passes of a frame) then start without a
// wake-up call, which on a busy or virtual machine costs more than a small loop itself; the
// waker's notification finds no sleeper and returns at once.
constexpr std::chrono::microseconds idleWatch(50);

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Called with the lock held and the record on the idle stack; returns with the lock held.
void watchForWork(WorkerThreadRecord *self, std::unique_lock<std::mutex> &lock)
{
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + idleWatch;
    for (int i = 1; !self->woken.load(std::memory_order_acquire); ++i) {
        cpuRelax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
            break;
    }
    lock.lock();
}

void workerThreadMain(WorkerThreadRecord *self)
{
    WorkerThreadSet *set = self->set;
    std::unique_lock<std::mutex> lock(set->lock);
    while (!set->stop) {
        if (set->pendingNext < set->pendingCount) {
            ParallelTaskFunction function = set->pendingFunction;
            ParallelTask *argument = set->pendingTasks + set->pendingNext;
            set->pendingNext += 1;
            const bool stamp = set->stamp;
            // A submitter may wait for the slot to empty.
            const bool slotEmptied = set->pendingNext >= set->pendingCount;
            lock.unlock();
            if (slotEmptied)
                set->shared.notify_all();
            if (stamp)
                argument->threadIndex = self->index;
            function(argument);
            set->chunksFinished.fetch_add(1, std::memory_order_release);
            lock.lock();
            continue;
        }
        self->nextIdle = set->idle;
        set->idle = self;
        set->idleCount += 1;
        set->idleNow.store(set->idleCount, std::memory_order_release);
        self->woken = false;
        // Only the last thread to go idle can end the caller's wait; waking the caller for every
        // other one costs a context switch each.
        if (set->idleCount == set->threadCount)
            set->shared.notify_all();
        watchForWork(self, lock);
        // A spurious wake-up must not push the record a second time: sleep until popped.
        self->wake.wait(lock, [&] { return self->woken || set->stop; });
        set->idleCount -= 1;
        set->idleNow.store(set->idleCount, std::memory_order_release);
    }
}

void workerThreadSetStop(WorkerThreadSet *set)
{
    {
        std::lock_guard<std::mutex> guard(set->lock);
        set->stop = true;
        for (WorkerThreadRecord *r = set->idle; r; r = r->nextIdle) {
            r->woken = true;
            r->wake.notify_one();
        }
        set->idle = nullptr;
        // Threads that are not idle see the stop flag when they next take the lock.
    }
    for (int i = 0; i < set->startedThreads; ++i)
        if (set->threads[i].thread.joinable())
            set->threads[i].thread.join();
    delete[] set->threads;
    set->threads = nullptr;
    set->startedThreads = 0;
    set->idleCount = 0;
    set->idleNow.store(0, std::memory_order_release);
    set->stop = false;
}

void workerThreadSetDestroy(WorkerThreadSet *set)
{
    if (!set)
        return;
    workerThreadSetStop(set);
    barrierFree(set->barrier);
    delete set;
}

// Answers 0, or 3 when records or threads cannot be had (nothing left running).
EngineStatus workerThreadSetStartThreads(WorkerThreadSet *set, int n)
{
    set->threads = new (std::nothrow) WorkerThreadRecord[size_t(n)];
    if (!set->threads)
        return EngineOutOfMemory;
    for (int i = 0; i < n; ++i) {
        WorkerThreadRecord &r = set->threads[i];
        r.set = set;
        r.index = i;
        try {
            r.thread = std::thread(workerThreadMain, &r);
        } catch (...) {
            workerThreadSetStop(set);
            return EngineOutOfMemory;
        }
        set->startedThreads = i + 1;
    }
    return EngineOk;
}

EngineStatus workerThreadSetInit(WorkerThreadSet *set, int n)
{
    if (n == set->threadCount)
        return EngineOk;
    workerThreadSetStop(set);
    barrierFree(set->barrier);
    set->barrier = nullptr;
    set->threadCount = 0;
    if (n > 1) {
        // Known to the threads before they start: the last one to go idle compares with it.
        set->threadCount = n;
        EngineStatus status = workerThreadSetStartThreads(set, n);
        if (status != EngineOk) {
            set->threadCount = 0;
            return status;
        }
    } else {
        set->idleCount = 1;
        set->idleNow.store(1, std::memory_order_release);
        set->threadCount = n;
    }
    return EngineOk;
}

// Posts count chunks and wakes one idle thread per chunk.
void workerThreadSetSubmit(WorkerThreadSet *set, ParallelTaskFunction function, ParallelTask *tasks,
                           int count)
{
    std::unique_lock<std::mutex> lock(set->lock);
    set->shared.wait(lock, [&] { return set->pendingNext >= set->pendingCount; });
    set->pendingFunction = function;
    set->pendingTasks = tasks;
    set->pendingCount = count;
    set->pendingNext = 0;
    set->chunksFinished.store(0, std::memory_order_relaxed);
    set->chunksPosted.store(count, std::memory_order_release);
    // The records are popped under the lock and woken after it is released, so that a woken
    // thread does not at once block on the lock the submitter still holds.
    WorkerThreadRecord *woken[256];
    int wakeCount = 0;
    for (int i = 0; i < count && set->idle && wakeCount < 256; ++i) {
        WorkerThreadRecord *r = set->idle;
        set->idle = r->nextIdle;
        r->nextIdle = nullptr;
        r->woken = true;
        woken[wakeCount++] = r;
    }
    lock.unlock();
    for (int i = 0; i < wakeCount; ++i)
        woken[i]->wake.notify_one();
}

void workerThreadSetWait(WorkerThreadSet *set)
{
    // A small loop ends within microseconds: watch for its end before sleeping, so that the last
    // thread's notification finds no sleeper. The watch is only a hint; the wait below decides.
    const auto until = std::chrono::steady_clock::now() + idleWatch;
    for (int i = 1; set->chunksFinished.load(std::memory_order_acquire) < set->chunksPosted.load(std::memory_order_acquire)
                    || set->idleNow.load(std::memory_order_acquire) != set->threadCount;
         ++i) {
        cpuRelax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
            break;
    }
    std::unique_lock<std::mutex> lock(set->lock);
    set->shared.wait(lock, [&] {
        return set->idleCount == set->threadCount && set->pendingNext >= set->pendingCount;
    });
    set->pendingFunction = nullptr;
    set->pendingTasks = nullptr;
    set->pendingCount = set->pendingNext = 0;
}

void workerPoolSubmit(WorkerThreadSet *set, ParallelTaskFunction function, ParallelTask *tasks,
                      int count)
{
    if (set->threadCount > 1) {
        workerThreadSetSubmit(set, function, tasks, count);
    } else {
        for (int i = 0; i < count; ++i)
            function(tasks + i);
    }
}

} // namespace

struct WorkerPool {
    WorkerThreadSet *threadSet;
    void (*submit)(WorkerThreadSet *, ParallelTaskFunction, ParallelTask *, int);
    void (*wait)(WorkerThreadSet *);
    int32_t threadCount;
    int32_t started;
};

WorkerPool *workerPoolCreate(int threadCount)
{
    if (threadCount == 1)
        return nullptr;
    WorkerPool *pool = engineNewZeroed<WorkerPool>();
    if (!pool)
        return nullptr;
    pool->threadCount = threadCount <= 0 ? 6 : threadCount;
    return pool;
}

EngineStatus workerPoolStart(WorkerPool *pool)
{
    if (!pool)
        return EngineInvalidArgument;
    if (pool->started)
        return EngineOk;
    WorkerThreadSet *set = new (std::nothrow) WorkerThreadSet;
    if (!set)
        return EngineOutOfMemory;
    if (workerThreadSetInit(set, pool->threadCount) != EngineOk) {
        delete set;
        return EngineOutOfMemory;
    }
    pool->threadSet = set;
    pool->submit = workerPoolSubmit;
    pool->wait = workerThreadSetWait;
    pool->started = 1;
    return EngineOk;
}

void workerPoolFree(WorkerPool *pool)
{
    if (!pool)
        return;
    if (pool->started)
        workerThreadSetDestroy(pool->threadSet);
    std::free(pool);
}

int workerPoolThreadCount(const WorkerPool *pool) { return pool ? pool->threadCount : 1; }

int workerPoolChunkCount(WorkerPool *pool, int64_t first, int64_t last, int requestedChunks,
                         int64_t *chunkSize)
{
    const int64_t range = last - first + 1;
    int64_t n = 1;
    int64_t size = range;
    if (pool) {
        n = pool->threadCount > requestedChunks ? pool->threadCount : requestedChunks;
        if (n > range)
            n = range;
        if (n > 256)
            n = 256;
        if (n > 1) {
            size = (range - 1) / n + 1;
            const int64_t needed = (range - 1) / size + 1;
            if (needed < n)
                n = needed;
        } else {
            n = 1;
            size = range;
        }
    }
    if (chunkSize)
        *chunkSize = size;
    return int(n);
}

EngineStatus workerPoolParallelFor(WorkerPool *pool, ParallelTaskFunction function, int64_t first,
                                   int64_t last, void *userData, int requestedChunks)
{
    if (!function)
        return EngineInvalidArgument;
    int64_t size = 0;
    const int n = (pool && pool->started)
                      ? workerPoolChunkCount(pool, first, last, requestedChunks, &size)
                      : 1;
    if (n <= 1) {
        ParallelTask task{userData, nullptr, first, last, 0, -1, 1, 0};
        function(&task);
        return task.result;
    }
    WorkerThreadSet *set = pool->threadSet;
    if (!set->barrier) {
        set->barrier = barrierCreate(n);
        if (!set->barrier)
            return EngineOutOfMemory;
    }
    barrierSetCount(set->barrier, n);
    set->stamp = true;
    ParallelTask tasks[256];
    for (int i = 0; i < n; ++i) {
        const int64_t from = first + int64_t(i) * size;
        const int64_t to = i == n - 1 ? last : from + size - 1;
        tasks[i] = ParallelTask{userData, set->barrier, from, to, i, -1, n, 0};
    }
    pool->submit(set, function, tasks, n);
    pool->wait(set);
    set->stamp = false;
    for (int i = 0; i < n; ++i)
        if (tasks[i].result != 0)
            return tasks[i].result;
    return EngineOk;
}

EngineStatus workerPoolShare(WorkerPool *pool, ParallelTaskFunction function, void *userData, int threads)
{
    if (!function)
        return EngineInvalidArgument;
    const int helpers = (pool && pool->started && pool->threadSet->threadCount > 1)
                            ? std::max(0, std::min({threads - 1, int(pool->threadCount), 255}))
                            : 0;
    ParallelTask tasks[256];
    for (int i = 0; i <= helpers; ++i)
        tasks[i] = ParallelTask{userData, nullptr, 0, 0, i, -1, helpers + 1, 0};
    if (helpers <= 0) {
        function(&tasks[0]);
        return tasks[0].result;
    }
    WorkerThreadSet *set = pool->threadSet;
    workerThreadSetSubmit(set, function, tasks + 1, helpers);
    function(&tasks[0]);
    int started = 0;
    {
        // What the caller's call left undone is in the hands of the calls that started: the rest
        // are withdrawn, and threads woken for them find nothing when they wake.
        std::lock_guard<std::mutex> guard(set->lock);
        started = helpers;
        if (set->pendingTasks == tasks + 1 && set->pendingNext < set->pendingCount) {
            started = set->pendingNext;
            set->pendingCount = set->pendingNext;
            set->chunksPosted.store(started, std::memory_order_release);
        }
    }
    set->shared.notify_all();
    workerThreadSetWait(set);
    if (tasks[0].result != 0)
        return tasks[0].result;
    for (int i = 1; i <= started; ++i)
        if (tasks[i].result != 0)
            return tasks[i].result;
    return EngineOk;
}

void barrierWait(EngineBarrier *b)
{
    if (!b)
        return;
    b->gate.acquire(); // the chunks of the barrier's previous use are still leaving
    b->gate.release();
    {
        std::lock_guard<std::mutex> guard(b->counterLock);
        b->arrived += 1;
        if (b->arrived == b->participants) {
            b->gate.acquire();
            b->semaphore.release();
        }
    }
    b->semaphore.acquire();
    std::lock_guard<std::mutex> guard(b->counterLock);
    b->arrived -= 1;
    if (b->arrived > 0)
        b->semaphore.release();
    else
        b->gate.release();
}

EngineBarrier *barrierCreate(int maximumCount)
{
    if (maximumCount < 1)
        return nullptr;
    EngineBarrier *barrier = new (std::nothrow) EngineBarrier;
    if (!barrier)
        return nullptr;
    barrier->maximumCount = maximumCount;
    barrierSetCount(barrier, maximumCount);
    return barrier;
}

void barrierFree(EngineBarrier *barrier)
{
    delete barrier;
}

namespace {
std::recursive_mutex g_gpuLock;
bool g_gpuLockReady = false;
} // namespace

void gpuLockInit()
{
    // The lock itself is a static object; the flag only records that the set-up happened.
    if (!g_gpuLockReady)
        g_gpuLockReady = true;
}

void gpuLockEnter() { g_gpuLock.lock(); }
void gpuLockLeave() { g_gpuLock.unlock(); }
