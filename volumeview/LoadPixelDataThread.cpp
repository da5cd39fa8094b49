/*
 * Decodes a run of slices in parallel. loadPixelDataBatch() sizes the result, splits its positions
 * with jobRanges() and starts one pool job per range. The jobs share the result vector and a
 * mutex, both owned by the calling function, which therefore blocks until the pool is done.
 */
#include "volumeview/LoadPixelDataThread.h"

#include "volumeview/SliceStack.h"

#include <QThreadPool>

#include <algorithm>

LoadPixelDataThread::LoadPixelDataThread(const SliceStack *stack, int batchStart, int first, int last,
                                         QVector<QList<CacheHandle>> *results, QMutex *mutex)
    : m_stack(stack), m_batchStart(batchStart), m_first(first), m_last(last), m_results(results), m_mutex(mutex)
{
    setAutoDelete(true);
}

void LoadPixelDataThread::run()
{
    for (int i = m_first; i <= m_last; ++i) {
        QList<CacheHandle> handles = m_stack->framePixelData(m_batchStart + i);
        // Decoding stays outside the lock, so jobs wait for each other only while storing handles.
        QMutexLocker locker(m_mutex);
        (*m_results)[i] = std::move(handles);
    }
}

QVector<QPair<int, int>> LoadPixelDataThread::jobRanges(int count, int threads)
{
    QVector<QPair<int, int>> ranges;
    if (count <= 0)
        return ranges;
    // Ten slices on four threads give a share of 2: (0,1), (2,3), (4,5), (6,9).
    const int jobs = std::max(1, std::min(count, threads));
    const int share = count / jobs;
    for (int j = 0; j < jobs; ++j)
        ranges.append(qMakePair(j * share, j + 1 == jobs ? count - 1 : (j + 1) * share - 1));
    return ranges;
}

QVector<QList<CacheHandle>> loadPixelDataBatch(const SliceStack &stack, int batchStart, int perThread)
{
    QThreadPool pool;
    const int threads = std::max(1, pool.maxThreadCount());
    const int count = std::min(stack.count() - batchStart, std::max(1, perThread) * threads);
    QVector<QList<CacheHandle>> results;
    if (count <= 0 || batchStart < 0)
        return results;
    results.resize(count);
    QMutex mutex;
    for (const QPair<int, int> &range : LoadPixelDataThread::jobRanges(count, threads))
        pool.start(new LoadPixelDataThread(&stack, batchStart, range.first, range.second, &results, &mutex));
    pool.waitForDone();
    return results;
}
