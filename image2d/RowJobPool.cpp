#include "image2d/RowJobPool.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <atomic>

namespace {

class PassJob : public QRunnable {
public:
    PassJob(const std::function<void(int)> &job, int index, QSemaphore *done)
        : m_job(job)
        , m_index(index)
        , m_done(done)
    {
    }

    void run() override
    {
        m_job(m_index);
        m_done->release();
    }

private:
    const std::function<void(int)> &m_job;
    int m_index;
    QSemaphore *m_done;
};

struct KeptThreads {
    KeptThreads() { pool.setExpiryTimeout(-1); }
    std::atomic<bool> busy{false};
    QThreadPool pool;
};

KeptThreads &keptThreads()
{
    static KeptThreads kept;
    return kept;
}

} // namespace

bool RowJobPool::run(int count, const std::function<void(int)> &job)
{
    if (count <= 1) {
        if (count == 1)
            job(0);
        return true;
    }
    KeptThreads &kept = keptThreads();
    // A flag rather than a lock: a job that asks for a pass of its own is refused as well.
    bool idle = false;
    if (!kept.busy.compare_exchange_strong(idle, true))
        return false;
    // Every job must have a thread at once: the others wait for each other.
    if (kept.pool.maxThreadCount() < count - 1)
        kept.pool.setMaxThreadCount(count - 1);
    QSemaphore done;
    for (int i = 1; i < count; ++i)
        kept.pool.start(new PassJob(job, i, &done));
    job(0);
    done.acquire(count - 1);
    kept.busy = false;
    return true;
}

int RowJobPool::jobCountFor(int64_t pixels, int rows)
{
    // A job of fewer pixels costs more in its hand-off than it saves.
    constexpr int64_t pixelsPerJob = 32768;
    const int64_t bySize = std::max<int64_t>(1, pixels / pixelsPerJob);
    return int(std::max<int64_t>(1, std::min<int64_t>({QThreadPool::globalInstance()->maxThreadCount(), bySize,
                                                      int64_t(rows)})));
}
