#pragma once

#include "foundation/CacheManager.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QRunnable>
#include <QVector>

class SliceStack;

// One job of a batch: decodes the pixel data of its slices of the stack into the cache and puts
// the handles into its positions of the batch's result.
class LoadPixelDataThread : public QRunnable {
public:
    LoadPixelDataThread(const SliceStack *stack, int batchStart, int first, int last,
                        QVector<QList<CacheHandle>> *results, QMutex *mutex);
    void run() override;

    // The jobs' position ranges (first, last, inclusive) for count slices on that many threads:
    // at most one job per thread, equal shares, the last job taking the remainder.
    static QVector<QPair<int, int>> jobRanges(int count, int threads);

private:
    const SliceStack *m_stack;
    int m_batchStart;
    int m_first;
    int m_last;
    QVector<QList<CacheHandle>> *m_results;
    QMutex *m_mutex;
};

// Decodes the next slices of the stack from batchStart on in parallel, up to perThread slices
// per thread of a private pool, and answers their handles (element i for slice batchStart + i),
// which keep the decoded data in the cache until dropped. Empty when no slice is left.
QVector<QList<CacheHandle>> loadPixelDataBatch(const SliceStack &stack, int batchStart, int perThread);
