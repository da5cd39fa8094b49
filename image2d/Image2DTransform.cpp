/*
 * Resamples a source image into this image under an affine map. Positive scaling with translation
 * takes two separable passes, horizontal into an intermediate buffer and then vertical, split over
 * jobs that meet at a barrier. Other affine maps walk the target rows, map them back through the
 * inverse and sample the source in fixed point. Both paths record the covered columns of each row
 * with setRegionRows and leave the fill value outside them. The shared copy of the source has to
 * be taken before the first write to the target.
 */
#include "image2d/Image2D.h"

#include "foundation/KeptScratch.h"
#include "image2d/PixelKinds.h"
#include "image2d/ResampleContributions.h"
#include "image2d/ResampleFilter.h"
#include "image2d/RowJobPool.h"
#include "image2d/TransformSimpleThread.h"

#include <QPointF>
#include <QSemaphore>
#include <QThreadPool>
#include <QTransform>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

using namespace image2d;

namespace {

template <typename K>
void fillPixels(char *bits, int64_t pixelCount)
{
    using T = typename K::Value;
    auto *p = reinterpret_cast<T *>(bits);
    std::fill(p, p + pixelCount * K::channels, K::fill);
}

// --- General path -------------------------------------------------------------------------

struct Chain {
    // Top, side and bottom corner of an outline, joined by two straight edges. With a = (0, 0), b
    // = (10, 5), c = (4, 9), row 2 lies on the first edge at 10 * 2 / 5 = 4 and row 7 on the
    // second at 10 - 6 * 2 / 4 = 7.
    QPointF a, b, c;

    // x of the chain at row y.
    float xAt(double y) const
    {
        // A level first edge has no single x for its row, so the lookup then starts at b.
        const QPointF &s = (y <= b.y() && a.y() != b.y()) ? a : b;
        const QPointF &e = (y <= b.y() && a.y() != b.y()) ? b : c;
        if (e.y() == s.y())
            return float(s.x());
        return float(s.x() + (e.x() - s.x()) * (y - s.y()) / (e.y() - s.y()));
    }
};

// Fixed-point source positions along one run of target columns.
struct RunPositions {
    int64_t u, v, du, dv;
};

int64_t toFixedPosition(float v)
{
    constexpr float limit = 1.0e12f;
    return int64_t(std::max(-limit, std::min(limit, v)));
}

// p is the source position of target column 0 and d the step per column, so a run can start
// anywhere: p.x = 3.5, d.x = 0.5 and a = 4 begin at 5.5.
RunPositions runPositions(int a, const QPointF &p, const QPointF &d)
{
    const float scale = float(kResampleFixedOne);
    return {toFixedPosition((float(a) * float(d.x()) + float(p.x())) * scale),
            toFixedPosition((float(a) * float(d.y()) + float(p.y())) * scale),
            toFixedPosition(float(d.x()) * scale), toFixedPosition(float(d.y()) * scale)};
}

// Takes the weight table row from the fraction bits above the lowest five; the mask needs
// kResamplePhaseCount to be a power of two.
inline int phaseOf(int64_t pos)
{
    return int((pos >> 5) & (kResamplePhaseCount - 1));
}

inline int64_t integerOf(int64_t pos)
{
    return pos >> kResampleFixedShift;
}

// Filters four source rows horizontally, then blends the results vertically, rounding after both
// stages. out is the start of the whole target row. Clamp = false demands a run that runIsInside
// has accepted.
template <typename K, bool Clamp>
void sampleCubic(const Image2D &src, typename K::Value *out, int a, int b, RunPositions pos)
{
    using T = typename K::Value;
    constexpr int ch = K::channels;
    const T *s = reinterpret_cast<const T *>(src.constBits());
    const int w = src.width(), h = src.height();
    const int64_t stride = int64_t(w) * ch;
    for (int x = a; x <= b; ++x, pos.u += pos.du, pos.v += pos.dv) {
        const int64_t iu = integerOf(pos.u), iv = integerOf(pos.v);
        const int *wu = cubicWeightTable[phaseOf(pos.u)];
        const int *wv = cubicWeightTable[phaseOf(pos.v)];
        if constexpr (!Clamp) {
            // Inside the source: the 4 x 4 block is read straight from its top-left pixel.
            const T *block = s + (iv - 1) * stride + (iu - 1) * ch;
            for (int c = 0; c < ch; ++c) {
                int64_t sum = 0;
                for (int j = 0; j < 4; ++j) {
                    const T *r = block + j * stride + c;
                    // The products need 64 bits: a 20-bit pixel value times a weight with 15
                    // fraction bits can exceed an int.
                    sum += wv[j] * fixedToValue(int64_t(r[0]) * wu[0] + int64_t(r[ch]) * wu[1]
                                                + int64_t(r[2 * ch]) * wu[2]
                                                + int64_t(r[3 * ch]) * wu[3]);
                }
                out[x * ch + c] = K::clamp(fixedToValue(sum));
            }
            continue;
        }
        int64_t cols[4], rows[4];
        for (int i = 0; i < 4; ++i) {
            cols[i] = iu - 1 + i;
            rows[i] = iv - 1 + i;
            // With w = 10 and iu = 9 the columns 8, 9, 10, 11 become 8, 9, 9, 9, so the edge pixel
            // repeats outward.
            if (Clamp) {
                cols[i] = std::clamp<int64_t>(cols[i], 0, w - 1);
                rows[i] = std::clamp<int64_t>(rows[i], 0, h - 1);
            }
        }
        for (int c = 0; c < ch; ++c) {
            int64_t sum = 0;
            for (int j = 0; j < 4; ++j) {
                const T *row = s + rows[j] * w * ch + c;
                const int64_t hj = fixedToValue(int64_t(row[cols[0] * ch]) * wu[0]
                                                + int64_t(row[cols[1] * ch]) * wu[1]
                                                + int64_t(row[cols[2] * ch]) * wu[2]
                                                + int64_t(row[cols[3] * ch]) * wu[3]);
                sum += wv[j] * hj;
            }
            out[x * ch + c] = K::clamp(fixedToValue(sum));
        }
    }
}

// Same scheme as sampleCubic on a 2 x 2 block: the pixel at the integer position and its right and
// lower neighbours.
template <typename K, bool Clamp>
void sampleLinear(const Image2D &src, typename K::Value *out, int a, int b, RunPositions pos)
{
    using T = typename K::Value;
    constexpr int ch = K::channels;
    const T *s = reinterpret_cast<const T *>(src.constBits());
    const int w = src.width(), h = src.height();
    for (int x = a; x <= b; ++x, pos.u += pos.du, pos.v += pos.dv) {
        const int64_t iu = integerOf(pos.u), iv = integerOf(pos.v);
        const int *wu = linearWeightTable[phaseOf(pos.u)];
        const int *wv = linearWeightTable[phaseOf(pos.v)];
        int64_t cols[2] = {iu, iu + 1}, rows[2] = {iv, iv + 1};
        if (Clamp) {
            for (int i = 0; i < 2; ++i) {
                cols[i] = std::clamp<int64_t>(cols[i], 0, w - 1);
                rows[i] = std::clamp<int64_t>(rows[i], 0, h - 1);
            }
        }
        for (int c = 0; c < ch; ++c) {
            int64_t sum = 0;
            for (int j = 0; j < 2; ++j) {
                const T *row = s + rows[j] * w * ch + c;
                sum += wv[j] * fixedToValue(int64_t(row[cols[0] * ch]) * wu[0]
                                            + int64_t(row[cols[1] * ch]) * wu[1]);
            }
            out[x * ch + c] = K::clamp(fixedToValue(sum));
        }
    }
}

// True when every sample of the run lies inside the source without clamping.
bool runIsInside(const Image2D &src, int support, int a, int b, const RunPositions &pos)
{
    // Stepping is exact integer addition, so the last position is the start plus b - a steps, and
    // positions in between cannot leave the range of the two ends.
    const int64_t lastStep = int64_t(b - a);
    const int64_t us[2] = {integerOf(pos.u), integerOf(pos.u + pos.du * lastStep)};
    const int64_t vs[2] = {integerOf(pos.v), integerOf(pos.v + pos.dv * lastStep)};
    // Cubic reads integer - 1 .. integer + 2, linear integer .. integer + 1.
    const int64_t below = support == 2 ? 1 : 0, above = support == 2 ? 2 : 1;
    // In a source 10 pixels wide the cubic may have integer positions 1 to 7, the linear 0 to 8.
    for (int i = 0; i < 2; ++i) {
        if (us[i] - below < 0 || us[i] + above > src.width() - 1)
            return false;
        if (vs[i] - below < 0 || vs[i] + above > src.height() - 1)
            return false;
    }
    return true;
}

// Selects the sampler for one run. A kind other than cubic or triangle writes nothing, so those
// pixels keep the fill.
template <typename K>
void sampleRun(const Image2D &src, int kind, bool interior, typename K::Value *out, int a, int b,
               const RunPositions &pos)
{
    if (a > b)
        return;
    // The interior samplers read without index checks; confirm the run's ends (positions are
    // linear along the run) before trusting the outline.
    const bool direct = interior && runIsInside(src, kind == ResampleCubic ? 2 : 1, a, b, pos);
    if (kind == ResampleCubic) {
        if (direct)
            sampleCubic<K, false>(src, out, a, b, pos);
        else
            sampleCubic<K, true>(src, out, a, b, pos);
    } else if (kind == ResampleTriangle) {
        if (direct)
            sampleLinear<K, false>(src, out, a, b, pos);
        else
            sampleLinear<K, true>(src, out, a, b, pos);
    }
}

} // namespace

// QTransform orders its types, so anything up to TxScale has no rotation, shear or projection.
// Mirrored maps have a negative factor and take the general path.
bool isPositiveScaleTranslation(const QTransform &transform)
{
    return transform.type() <= QTransform::TxScale && transform.m11() > 0 && transform.m22() > 0;
}

// Returns false with the target untouched when an image is invalid, the pixel types differ or the
// map is projective. After these checks, false means that the target holds only the fill.
bool Image2D::transform(const Image2D &sourceImage, const QTransform &m, int filterKind)
{
    if (!isValid() || !sourceImage.isValid() || m_type != sourceImage.m_type || !m.isAffine())
        return false;
    // A shared copy keeps the source intact when it is this image or shares its bytes: the
    // target detaches before the fill.
    const Image2D source(sourceImage);
    // The separable path fills only what it does not cover: the rest it writes.
    if (isPositiveScaleTranslation(m))
        return transformSeparable(source, m, filterKind);
    fillArea(QRect(QPoint(0, 0), m_size));
    return transformGeneral(source, m, filterKind);
}

void Image2D::fillArea(const QRect &area)
{
    // Clipping lets callers pass empty or overhanging rectangles, as the border bands in
    // transformSeparable can be.
    const QRect r = area & QRect(QPoint(0, 0), m_size);
    if (r.isEmpty())
        return;
    withPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        char *bits = m_bits.data();
        const int64_t rowBytes = int64_t(m_size.width()) * bytesPerPixel(m_type);
        for (int y = r.top(); y <= r.bottom(); ++y)
            fillPixels<K>(bits + y * rowBytes + int64_t(r.left()) * bytesPerPixel(m_type), r.width());
    });
}

bool Image2D::transformSeparable(const Image2D &source, const QTransform &m, int filterKind)
{
    const QPointF p0 = m.map(QPointF(0, 0));
    const QPointF p1 = m.map(QPointF(source.width(), source.height()));
    const float sx = float(m.m11()), sy = float(m.m22());
    // The factors are tested again as floats: an m11 of 1e-60 is positive as a double but 0 here,
    // and would later be a divisor.
    if (!std::isfinite(p0.x()) || !std::isfinite(p0.y()) || !std::isfinite(p1.x())
        || !std::isfinite(p1.y()) || !std::isfinite(sx) || !std::isfinite(sy) || !(sx > 0)
        || !(sy > 0)) {
        fillArea(QRect(QPoint(0, 0), m_size));
        setRegionRows(0, -1, {});
        return false;
    }

    // Enlarging takes in each pixel the mapped source touches, shrinking only those at least half
    // covered. Edges at 2.7 and 7.3 give columns 2 to 7 when enlarging and 3 to 6 when shrinking;
    // x1 and y1 are exclusive.
    const int x0 = std::max(clampToInt(sx >= 1 ? std::floor(p0.x()) : std::ceil(p0.x() - 0.5)), 0);
    const int x1 = std::min(clampToInt(sx >= 1 ? std::ceil(p1.x()) : std::floor(p1.x() + 0.5)),
                            m_size.width());
    const int y0 = std::max(clampToInt(sy >= 1 ? std::floor(p0.y()) : std::ceil(p0.y() - 0.5)), 0);
    const int y1 = std::min(clampToInt(sy >= 1 ? std::ceil(p1.y()) : std::floor(p1.y() + 0.5)),
                            m_size.height());

    QVector<RowSpan> spans;
    if (y1 > y0)
        spans.fill(RowSpan{x0, x1 - 1}, y1 - y0);
    setRegionRows(y0, y1 - 1, spans);
    if (x1 - 1 < x0 || y1 - 1 < y0) {
        fillArea(QRect(QPoint(0, 0), m_size));
        return false;
    }

    const ResampleFilter filter(filterKind);
    TransformSimpleThread::Description d;
    d.filter = filter;
    d.pixelType = m_type;
    // Output 0 is target column x0, the first column of the intermediate buffer, so the offset
    // moves by x0: m31 = 10.5 with x0 = 10 leaves 0.5.
    d.horizontal = ResampleContributions(filter, 0, x1 - 1 - x0, source.width(), sx,
                                         float(m.m31() - x0));
    // The column taps are laid out once for every row of the horizontal pass.
    TransformSimpleThread::prepare(d);

    // Only the source rows that some target row reads pass through the intermediate buffer.
    const ResampleContributions rows(filter, y0, y1 - 1, source.height(), sy, float(m.m32()));
    // r1 is exclusive: entries starting at 5 and 8 with 3 taps each give r0 = 5 and r1 = 11, so R
    // = 6.
    int r0 = INT_MAX, r1 = 0;
    for (const auto &e : rows.entries()) {
        if (e.count > 0) {
            r0 = std::min(r0, e.first);
            r1 = std::max(r1, e.first + e.count);
        }
    }
    if (r1 <= r0) {
        // No target row takes any source row (a filter without support): the covered area keeps
        // the fill, as on the general path.
        fillArea(QRect(QPoint(0, 0), m_size));
        return true;
    }
    const int R = r1 - r0;
    // Laid out again with source row r0 as buffer row 0. With r0 = 100, sy = 0.5 and m32 = -40 the
    // offset becomes 10: source row 104 maps to 12, and so does buffer row 4. The length R keeps
    // the taps within the buffer.
    d.vertical = ResampleContributions(filter, y0, y1 - 1, R, sy, float(m.m32() + r0 * double(sy)));

    const int columns = x1 - x0, targetRows = y1 - y0;
    const int64_t intermediateBytes = int64_t(columns) * R * bytesPerPixel(m_type);
    if (intermediateBytes > int64_t(INT_MAX) - 64) {
        // Too large for one buffer: nothing is resampled, so nothing may be drawn.
        fillArea(QRect(QPoint(0, 0), m_size));
        setRegionRows(0, -1, {});
        return false;
    }
    // The horizontal pass writes every intermediate pixel, so the buffer needs no clearing. Each
    // thread keeps its last one of up to 8 MB.
    KeptScratch<TransformSimpleThread> scratch;
    char *intermediate = static_cast<char *>(scratch.get(intermediateBytes, int64_t(8) << 20));
    if (!intermediate) {
        fillArea(QRect(QPoint(0, 0), m_size));
        setRegionRows(0, -1, {});
        return false;
    }
    // The vertical pass writes every covered target pixel: only the rest takes the fill.
    fillArea(QRect(0, 0, m_size.width(), y0));
    fillArea(QRect(0, y1, m_size.width(), m_size.height() - y1));
    // The side bands span only rows y0 to y1 - 1, so no pixel is filled twice.
    fillArea(QRect(0, y0, x0, y1 - y0));
    fillArea(QRect(x1, y0, m_size.width() - x1, y1 - y0));
    const int64_t sourceRowBytes = int64_t(source.width()) * bytesPerPixel(m_type);
    d.sourcePixels = source.constBits() + r0 * sourceRowBytes;
    d.sourceSize = QSize(source.width(), source.height() - r0);
    d.intermediatePixels = intermediate;
    d.intermediateSize = QSize(columns, R);
    d.targetPixels = m_bits.data();
    d.targetWidth = m_size.width();
    d.targetRect = QRect(x0, y0, columns, targetRows);

    // Every job waits for all others at the barrier, so all of them must run at once: the pool
    // of this call gets exactly as many threads as there are jobs, whatever the global pool says.
    const int n = std::max(1, std::min(RowJobPool::jobCountFor(int64_t(columns) * targetRows, targetRows), R));
    QSemaphore barrier(n);
    // Taking all n permits leaves the semaphore at zero before any job starts.
    barrier.acquire(n);
    d.barrier = &barrier;
    d.jobCount = n;

    // The remainder goes to the last job: R = 10 with n = 4 gives rows 0-1, 2-3, 4-5 and 6-9. As n
    // is at most R, each job has an intermediate row.
    const int interBand = R / n, targetBand = targetRows / n;
    auto makeJob = [&](int i) {
        const int ir0 = i * interBand, ir1 = i == n - 1 ? R - 1 : (i + 1) * interBand - 1;
        const int tr0 = y0 + i * targetBand;
        const int tr1 = i == n - 1 ? y1 - 1 : y0 + (i + 1) * targetBand - 1;
        return new TransformSimpleThread(d, ir0, ir1, tr0, tr1);
    };
    // The kept threads serve one pass at a time; a transform asked for meanwhile (on another
    // thread) gets a pool of its own.
    if (RowJobPool::run(n, [&](int i) {
            // Called directly, not started by a QThreadPool, so the job must be freed here.
            std::unique_ptr<TransformSimpleThread> job(makeJob(i));
            job->run();
        }))
        return true;
    QThreadPool pool;
    pool.setMaxThreadCount(n);
    for (int i = 0; i < n; ++i)
        pool.start(makeJob(i));
    // The jobs use the barrier and the intermediate buffer of this call, so it may not return
    // before they finish.
    pool.waitForDone();
    return true;
}

bool Image2D::transformGeneral(const Image2D &source, const QTransform &m, int filterKind)
{
    // Cleared up front so that the early returns leave an empty region.
    setRegionRows(0, -1, {});
    const ResampleFilter filter(filterKind);
    const double e = filter.support();
    const double w = source.width(), h = source.height();
    const QPointF outer[4] = {m.map(QPointF(0, 0)), m.map(QPointF(0, h)), m.map(QPointF(w, h)),
                              m.map(QPointF(w, 0))};
    // The source rectangle shrunk by the filter's reach: with w = 10 and e = 2 it runs from 2 to
    // 7, where a cubic at 7 reads up to column 9. In a very small source these corners cross over.
    const QPointF inner[4] = {m.map(QPointF(e, e)), m.map(QPointF(e, h - e - 1)),
                              m.map(QPointF(w - e - 1, h - e - 1)), m.map(QPointF(w - e - 1, e))};
    for (const QPointF &p : outer) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return false;
    }
    // A map without an inverse has no source position for a target pixel.
    bool invertible = false;
    const QTransform n = m.inverted(&invertible);
    if (!invertible)
        return false;

    // The corners go round the rectangle, so the one opposite t is t + 2 and its neighbours are t
    // + 1 and t + 3, modulo 4. The inner corners are listed in the same order and share these
    // indices.
    int t = 0;
    for (int i = 1; i < 4; ++i) {
        if (outer[i].y() < outer[t].y())
            t = i;
    }
    const int bottom = (t + 2) % 4;
    const int before = (t + 3) % 4, after = (t + 1) % 4;
    const int left = outer[before].x() <= outer[after].x() ? before : after;
    const int right = left == before ? after : before;
    const Chain outerLeft{outer[t], outer[left], outer[bottom]};
    const Chain outerRight{outer[t], outer[right], outer[bottom]};
    const Chain innerLeft{inner[t], inner[left], inner[bottom]};
    const Chain innerRight{inner[t], inner[right], inner[bottom]};

    // Only whole rows within the outline count: a top of 2.3 and a bottom of 7.8 give rows 3 to 7,
    // both inclusive.
    const int first = std::max(clampToInt(std::ceil(outer[t].y())), 0);
    const int last = std::min(clampToInt(std::floor(outer[bottom].y())), m_size.height() - 1);
    if (last < first)
        return false;

    const double innerTop = inner[t].y(), innerBottom = inner[bottom].y();
    const int tw = m_size.width();
    QVector<RowSpan> spans(last - first + 1);
    withPixelKind(m_type, [&](auto kind) {
        using K = decltype(kind);
        auto *target = reinterpret_cast<typename K::Value *>(m_bits.data());
        for (int y = first; y <= last; ++y) {
            // The outline is rounded outward and the interior inward. Edges at 3.4, 5.4, 18.2 and
            // 20.2 give ol = 3, il = 6, ir = 18 and orr = 21, so the runs are 3-5, 6-18 and 19-21.
            const int ol = std::max(clampToInt(std::floor(outerLeft.xAt(y))), 0);
            const int orr = std::min(clampToInt(std::ceil(outerRight.xAt(y))), tw - 1);
            const int il = std::max(clampToInt(std::ceil(innerLeft.xAt(y))), 0);
            const int ir = std::min(clampToInt(std::floor(innerRight.xAt(y))), tw - 1);
            const bool interior = y >= std::min(innerTop, innerBottom)
                                  && y <= std::max(innerTop, innerBottom) && ir >= il;
            spans[y - first] = RowSpan{ol, orr};
            if (orr < ol)
                continue;
            // In an affine map the step between neighbouring columns is the same along the whole
            // row, so two inverse mappings serve all its runs.
            const QPointF p = n.map(QPointF(0, y));
            const QPointF d = n.map(QPointF(1, y)) - p;
            auto *row = target + int64_t(y) * tw * K::channels;
            if (interior) {
                // The limits against ol and orr keep the three runs disjoint and together exactly
                // ol to orr, even when the interior lies outside the clipped row.
                sampleRun<K>(source, filterKind, false, row, ol, std::min(il - 1, orr),
                             runPositions(ol, p, d));
                const int a = std::max(il, ol), b = std::min(ir, orr);
                sampleRun<K>(source, filterKind, true, row, a, b, runPositions(a, p, d));
                const int c = std::max(ir + 1, ol);
                sampleRun<K>(source, filterKind, false, row, c, orr, runPositions(c, p, d));
            } else {
                sampleRun<K>(source, filterKind, false, row, ol, orr, runPositions(ol, p, d));
            }
        }
    });
    setRegionRows(first, last, spans);
    return true;
}
