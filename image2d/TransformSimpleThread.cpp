#include "image2d/TransformSimpleThread.h"

#include "image2d/PixelKinds.h"

#include <QSemaphore>

#include <vector>

using namespace image2d;

namespace {

template <typename K>
void horizontalPass(const TransformSimpleThread::Description &d, int firstRow, int lastRow)
{
    using T = typename K::Value;
    constexpr int ch = K::channels;
    const auto *src = reinterpret_cast<const T *>(d.sourcePixels);
    auto *inter = reinterpret_cast<T *>(d.intermediatePixels);
    const int srcStride = d.sourceSize.width() * ch;
    const int interWidth = d.intermediateSize.width();
    const auto &entries = d.horizontal.entries();
    const int *weights = d.horizontal.weights().constData();
    for (int r = firstRow; r <= lastRow; ++r) {
        const T *srow = src + int64_t(r) * srcStride;
        T *irow = inter + int64_t(r) * interWidth * ch;
        for (int j = 0; j < interWidth; ++j) {
            const auto &e = entries[j];
            const int *w = weights + e.offset;
            const T *s = srow + int64_t(e.first) * ch;
            if (e.count == 4) {
                for (int c = 0; c < ch; ++c)
                    irow[j * ch + c] = K::clamp(fixedToValue(
                        int64_t(s[c]) * w[0] + int64_t(s[ch + c]) * w[1]
                        + int64_t(s[2 * ch + c]) * w[2] + int64_t(s[3 * ch + c]) * w[3]));
                continue;
            }
            for (int c = 0; c < ch; ++c) {
                int64_t sum = 0;
                for (int k = 0; k < e.count; ++k)
                    sum += int64_t(s[k * ch + c]) * w[k];
                irow[j * ch + c] = K::clamp(fixedToValue(sum));
            }
        }
    }
}

template <typename K>
void verticalPass(const TransformSimpleThread::Description &d, int firstRow, int lastRow)
{
    using T = typename K::Value;
    constexpr int ch = K::channels;
    const auto *inter = reinterpret_cast<const T *>(d.intermediatePixels);
    auto *target = reinterpret_cast<T *>(d.targetPixels);
    const int n = d.intermediateSize.width() * ch;
    const int *weights = d.vertical.weights().constData();
    std::vector<int64_t> sums(static_cast<size_t>(n));
    for (int y = firstRow; y <= lastRow; ++y) {
        const auto &e = d.vertical.entry(y);
        const int *w = weights + e.offset;
        const T *base = inter + int64_t(e.first) * n;
        T *out = target + (int64_t(y) * d.targetWidth + d.targetRect.left()) * ch;
        if (e.count == 4) {
            const T *r0 = base, *r1 = base + n, *r2 = base + 2 * n, *r3 = base + 3 * n;
            const int64_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
            for (int j = 0; j < n; ++j)
                out[j] = K::clamp(fixedToValue(int64_t(r0[j]) * w0 + int64_t(r1[j]) * w1
                                               + int64_t(r2[j]) * w2 + int64_t(r3[j]) * w3));
            continue;
        }
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = 0; k < e.count; ++k) {
            const T *row = base + int64_t(k) * n;
            const int64_t wk = w[k];
            for (int j = 0; j < n; ++j)
                sums[size_t(j)] += int64_t(row[j]) * wk;
        }
        for (int j = 0; j < n; ++j)
            out[j] = K::clamp(fixedToValue(sums[size_t(j)]));
    }
}

} // namespace

TransformSimpleThread::TransformSimpleThread(const Description &description,
                                             int firstIntermediateRow, int lastIntermediateRow,
                                             int firstTargetRow, int lastTargetRow)
    : m_d(description)
    , m_firstIntermediateRow(firstIntermediateRow)
    , m_lastIntermediateRow(lastIntermediateRow)
    , m_firstTargetRow(firstTargetRow)
    , m_lastTargetRow(lastTargetRow)
{
}

void TransformSimpleThread::run()
{
    withPixelKind(m_d.pixelType, [&](auto kind) {
        horizontalPass<decltype(kind)>(m_d, m_firstIntermediateRow, m_lastIntermediateRow);
    });

    // No vertical pass may read intermediate rows that another job is still writing.
    m_d.barrier->release(1);
    m_d.barrier->acquire(m_d.jobCount);
    m_d.barrier->release(m_d.jobCount);

    withPixelKind(m_d.pixelType, [&](auto kind) {
        verticalPass<decltype(kind)>(m_d, m_firstTargetRow, m_lastTargetRow);
    });
}
