/*
 * Shows a flat cut through stacked volume layers and converts between widget pixels, layer voxels
 * and eye space. A picture comes by one of two roads: the engine's own frame, or, once the view is
 * turned, mirrored or its layers are coloured, slices cut from the volumes, placed by a 2-D
 * transform and coloured here. applyRenderConfig stores windows and presets for the slice road and
 * either writes the engine's tables or queues them until render() needs an engine picture.
 * drawImage fills m_cachedFrame when it is null, so whatever moves or recolours the picture has to
 * clear it. The geometry starts from the unturned rectangle and pixel scale of a layer;
 * centredViewTransform adds the turn as the last step.
 */
#include "volumeview/MPRRenderView.h"

#include "engine/VolumeEngine.h"
#include "foundation/GeometryHelpers.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/tools/BaseControllerTool.h"
#include "volumeview/tools/BasePaintTool.h"
#include "volumeview/tools/ControllerToolContext.h"
#include "volumeview/tools/ToolViewContext.h"

#include <QHash>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Length of the first row without its translation entry. For a rotation times one uniform scale
// this is the scale, whatever the rotation: the row (0.6 s, 0.8 s, 0) has length s.
double firstRowLength(const Matrix4x4d &m)
{
    return std::sqrt(m(0, 0) * m(0, 0) + m(0, 1) * m(0, 1) + m(0, 2) * m(0, 2));
}

// A vector through the inverse of a 2-D transform: the image of v minus the image of the origin.
QPointF inverseVector(const QTransform &transform, const QPointF &v)
{
    // Taking off the image of the origin cancels the translation, so that turn, mirror and scale
    // alone act on v: through a transform that mirrors x and shifts by 50, the vector (3, 2)
    // becomes (-3, 2).
    const QTransform inverse = transform.inverted();
    return inverse.map(v) - inverse.map(QPointF(0, 0));
}

// Premultiplied pixels made opaque, as they show over black. The picture is written with
// streaming stores: it goes to the screen, not back through this thread's cache, and a painted
// window's memory that the display server has just read would otherwise be fetched line by line
// only to be overwritten. The caller fences the stores.
void opaqueRow(const uint32_t *in, uint32_t *out, int count)
{
    // x runs on through three loops: single pixels up to an aligned address, blocks of four, then
    // the remainder. Without SSE2 the last loop does the whole row.
    int x = 0;
#ifdef __SSE2__
    // _mm_stream_si128 faults on an address that is not a multiple of 16, so up to three pixels
    // are written singly first. An output address ending in 4 takes three, one ending in 0 takes
    // none. The input needs no alignment, as it is read with the unaligned load.
    for (; x < count && (reinterpret_cast<uintptr_t>(out + x) & 15u) != 0; ++x)
        out[x] = in[x] | 0xFF000000u;
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (; x + 4 <= count; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        _mm_stream_si128(reinterpret_cast<__m128i *>(out + x), _mm_or_si128(p, alpha));
    }
#endif
    for (; x < count; ++x)
        out[x] = in[x] | 0xFF000000u;
}

// Adds up the table colours of the layers at each pixel. The sample buffers must be packed, width
// times height samples with no padding between rows, and the three lists must have equal length.
// With empty lists the target becomes opaque black.
template <typename Sample>
void composeTyped(QImage &target, const QVector<const Sample *> &samples, const QVector<const QVector<int> *> &tables,
                  const QVector<int> &offsets)
{
    const int w = target.width(), h = target.height();
    const int n = samples.size();
    for (int y = 0; y < h; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Computed in 64 bits, so that a large picture does not overflow the index.
            const int64_t p = int64_t(y) * w + x;
            int r = 0, g = 0, b = 0;
            for (int j = 0; j < n; ++j) {
                const QVector<int> &table = *tables[j];
                const int entries = table.size() / 3;
                if (entries == 0)
                    continue;
                // Samples beyond the table take its nearest end.
                const int k = std::clamp(int(samples[j][p]) - offsets[j], 0, entries - 1);
                // A table holds red, green and blue in turn, so entry k starts at 3 * k. The sums
                // stay unlimited until the pixel is written: reds of 200 and 100 add up to 300 and
                // are stored as 255.
                r += table[3 * k];
                g += table[3 * k + 1];
                b += table[3 * k + 2];
            }
            row[x] = 0xFF000000u | uint32_t(std::min(r, 255)) << 16 | uint32_t(std::min(g, 255)) << 8 |
                     uint32_t(std::min(b, 255));
        }
    }
}

// Picks the slices that composeTyped can read as Sample without running past their ends, and
// passes them on. A slice that does not fit is left out and the others are still drawn.
template <typename Sample>
void composeOfType(QImage &target, const QVector<Image2D> &slices, const QVector<const QVector<int> *> &tables,
                   const QVector<int> &offsets, ImagePixelType type)
{
    QVector<const Sample *> samples;
    QVector<const QVector<int> *> usedTables;
    QVector<int> usedOffsets;
    const int64_t bytes = int64_t(target.width()) * target.height() * int64_t(sizeof(Sample));
    for (int j = 0; j < slices.size(); ++j) {
        const Image2D &s = slices[j];
        // Only slices that hold a whole buffer of the target's size in the common type.
        if (!s.isValid() || s.pixelType() != type || s.size() != target.size() || s.byteCount() < bytes ||
            j >= tables.size() || !tables[j])
            continue;
        // The three lists grow together, so that one index means one layer in all of them even
        // after a skip: if slices 0 and 2 fit, they become entries 0 and 1, each with its own
        // table and offset.
        samples << reinterpret_cast<const Sample *>(s.constBits());
        usedTables << tables[j];
        usedOffsets << offsets.value(j);
    }
    composeTyped<Sample>(target, samples, usedTables, usedOffsets);
}

// The slice views whose scenes own their layers, by scene (GUI thread only).
QHash<const RenderScene *, MPRRenderView *> &layerOwners()
{
    // Made at the first call. A view without a parent scene enters itself in its constructor and
    // leaves in its destructor, so an entry does not outlive its view.
    static QHash<const RenderScene *, MPRRenderView *> owners;
    return owners;
}

} // namespace

// Sets the scene up for slices, joins the owner's count if the scene is borrowed, and connects the
// signals that make remembered tables or the placement out of date.
MPRRenderView::MPRRenderView(QWidget *parent, RenderScene *parentScene)
    : VolumeRenderView(nullptr, parent, parentScene, ProjectionOrthographic)
{
    if (m_scene) {
        sceneSetOption(m_scene, OptionPlane);
        sceneSetOption(m_scene, OptionCutDepth);
        sceneSetOption(m_scene, OptionNoOctrees);
    }
    // A view on a borrowed scene counts itself with the scene's owner, whose applyRenderConfig
    // stops queueing engine tables while the count is above 0. A parent scene without an entry has
    // no slice view as its owner, and nothing is counted.
    if (m_parentScene) {
        if (MPRRenderView *owner = layerOwners().value(m_parentScene))
            ++owner->m_sharingViews;
    } else if (m_scene) {
        layerOwners().insert(m_scene, this);
    }
    connect(this, &VolumeRenderView::modelMatrixChanged, this, &MPRRenderView::onModelMatrixChanged);
    // A new layer count or volume makes the layers' masks anew, with transfer functions of their own.
    connect(this, &VolumeRenderView::layerCountChanged, this, [this] { forgetAppliedTables(-1); });
    // The old model of layer 0 is noted before the change, because afterwards volumeModel(0)
    // already gives the new one and the handler below could not tell a new series from the same
    // one set again.
    connect(this, &VolumeRenderView::aboutVolumeModelToBeChanged, this, [this](int layer) {
        forgetAppliedTables(layer);
        if (layer == 0)
            m_modelBefore = volumeModel(0);
    });
    // Another series starts from the default placement, as the first one did: a zoom, pan or turn
    // made for one volume has no meaning for the next.
    connect(this, &VolumeRenderView::volumeModelChanged, this, [this](int layer) {
        // True once zoom, pan or view transform differ from their defaults. An untouched view
        // needs no reset, and neither does a removed volume or the same volume set again.
        const bool placed = m_zoom != 1.0 || m_pan[0] != 0.0 || m_pan[1] != 0.0 || !m_viewTransform.isIdentity();
        if (layer == 0 && placed && volumeModel(0) && volumeModel(0) != m_modelBefore)
            resetZoom();
    });
}

// The owner is looked up again instead of being kept as a pointer: an owner destroyed earlier has
// taken its entry out, so the lookup gives null and the count is left alone.
MPRRenderView::~MPRRenderView()
{
    if (m_parentScene) {
        if (MPRRenderView *owner = layerOwners().value(m_parentScene))
            --owner->m_sharingViews;
    } else if (m_scene) {
        layerOwners().remove(m_scene);
    }
}

// ---- overrides --------------------------------------------------------------------------------

bool MPRRenderView::resetModelMatrix()
{
    // Computes no matrix itself: with a scene and a first layer it schedules a resize to the size
    // the view already has and returns true. Otherwise it returns false and schedules nothing.
    if (m_layers.isEmpty() || !m_layers[0] || !m_scene)
        return false;
    scheduleResize(size());
    return true;
}

// Makes the finished picture out of date and hands its memory on as the spare that renderToImage
// may paint over. The depth range is sent before the base class asks for the frame, so that a new
// slab thickness is in force when the engine draws.
void MPRRenderView::requestRender(const QRect &rect)
{
    m_spareFrame = std::move(m_cachedFrame);
    m_cachedFrame = QImage();
    updateDepthRange();
    emit imageProjectionChanged();
    VolumeRenderView::requestRender(rect);
}

// Stores window, preset and opacity for the slice road, brings the engine's tables up to date or
// queues them, and asks for a new picture. Nothing is changed when the layer, the scene, the
// config or the window is missing.
void MPRRenderView::applyRenderConfig(int layer, int mask, const RenderConfig *config, const WindowLevel *windowLevel,
                                      int opacity)
{
    if (layer < 0 || layer >= m_layers.size() || !m_scene || !m_layers[layer] || !config || !windowLevel)
        return;
    // The lists may be shorter than the layer list, so they are grown before being indexed by
    // layer. They are not shrunk here.
    if (m_layerWindows.size() < m_layers.size())
        m_layerWindows.resize(m_layers.size());
    if (m_layerPresets.size() < m_layers.size())
        m_layerPresets.resize(m_layers.size());
    if (layer < m_layerOpacities.size()) {
        // Opacity comes as 0 to 255 and is kept as a fraction: 51 becomes 0.2. The layer's colour
        // table has the opacity multiplied in, so it is cleared and built again by renderToImage.
        m_layerOpacities[layer] = float(opacity) / 255.0f;
        m_layerColourTables[layer].clear();
    }
    m_layerWindows[layer] = *windowLevel;
    m_layerPresets[layer] = *config;
    updateMipMode(*config);
    // On a borrowed scene the tables are not written from here: this view only keeps its own
    // window and preset and repaints.
    if (!m_parentScene) {
        // In this mode the base class writes the masks, so the record of what this class wrote no
        // longer matches the engine and is dropped first. Otherwise a later slice table would skip
        // entries that have changed.
        if (m_volumeRenderMode) {
            forgetAppliedTables(layer);
            VolumeRenderView::applyRenderConfig(layer, mask, config, windowLevel, opacity);
            return;
        }
        const PendingTable table{layer, mask, *config, *windowLevel, opacity};
        // Views built on this scene draw from these tables on the engine road: while any exists
        // they are written at once.
        if (paintsSlices() && !slicesFromFrame() && m_sharingViews == 0) {
            // The slice road paints from its own samples: the engine's tables, which a window
            // drag would rewrite on every step, wait until the engine draws a picture that shows.
            QMutexLocker lock(&m_pendingMutex);
            // A newer table replaces the queued one of the same layer and mask, so a window drag
            // of a hundred steps leaves one table to write. Going backwards keeps the indices
            // still to be visited valid across a removal.
            for (int i = m_pendingTables.size() - 1; i >= 0; --i)
                if (m_pendingTables[i].layer == layer && m_pendingTables[i].mask == mask)
                    m_pendingTables.remove(i);
            m_pendingTables.append(table);
        } else {
            // Older queued tables go first. In the other order a queued table for the same layer
            // and mask would overwrite the new one.
            writePendingTables();
            writeEngineTable(table);
        }
        sceneSetLight(m_scene, LightNone, 0.0f, 0.0f, 0.0f);
    }
    requestRender();
}

// Builds the colour table over the volume's whole value range and hands it to
// writeSliceTransferFunction together with its span. The layer is checked again because a queued
// table is written later than it was made.
void MPRRenderView::writeEngineTable(const PendingTable &table)
{
    if (table.layer >= m_layers.size() || !m_layers[table.layer])
        return;
    Volume *volume = m_layers[table.layer]->volume();
    int spanFirst = 0, spanLast = -1;
    // The table belongs to this function and comes from malloc, hence std::free below. A null
    // result leaves the engine's table as it was.
    if (float *colours = sliceColourTable(table.config, volumeGetMinValue(volume), volumeGetMaxValue(volume),
                                          m_layers[table.layer]->rescale(), table.window, &spanFirst, &spanLast)) {
        writeSliceTransferFunction(table.layer, table.mask, colours, float(table.opacity) / 255.0f, spanFirst,
                                   spanLast);
        std::free(colours);
    }
}

// Gives four floats per stored value from first to last, or null for an empty range or failed
// allocation; the caller frees them. Only the span in which the colours can change is computed,
// the rest is copied. With values -1024 to 3071 and points from -160 to 240, 401 entries are
// computed and the other 3695 of the 4096 are copies of an end entry.
float *MPRRenderView::sliceColourTable(const RenderConfig &config, int first, int last,
                                       const RescaleSlopeIntercept &rescale, const WindowLevel &window,
                                       int *spanFirst, int *spanLast)
{
    if (last < first)
        return nullptr;
    // Either output pointer may be null, when a caller has no use for the span.
    auto span = [&](int a, int b) {
        if (spanFirst)
            *spanFirst = a;
        if (spanLast)
            *spanLast = b;
    };
    // The whole range is the default, so the early returns below report a correct, if wide, span
    // without setting it again.
    span(first, last);
    // The table is summed up segment by segment from where each starts, and before the first
    // point's position it holds that point's colour: a table started at or below that position
    // has the same entries. Once every point is passed the entries stay the same.
    const QVector<ChartPoint> points = config.mergedPoints();
    // The first point's position ends the constant part below, and the greatest position of all
    // points starts the constant part above; the greatest is searched for, so the points need not
    // ascend. One position that is not finite ends the search.
    bool finite = !points.isEmpty();
    double firstPosition = 0.0, highest = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < points.size() && finite; ++i) {
        const double p = config.densityToStored(points[i], rescale, window);
        finite = std::isfinite(p);
        if (i == 0)
            firstPosition = p;
        highest = std::max(highest, p);
    }
    // Without points, or with a position that is infinite or not a number, no span can be derived,
    // and the table is built in full.
    if (!finite)
        return config.createColorLut(first, last, rescale, window);
    // The limits are clamped as doubles before the conversion to int, since a far-off position
    // would not fit an int. A first point at 99.5 gives a = 100, the first whole value past it.
    // With every point above last, a and b both become last; with every point below first, both
    // become first.
    const int a = firstPosition > double(first) ? int(std::min(std::ceil(firstPosition), double(last))) : first;
    const int b = int(std::max(double(a), std::min(std::ceil(highest), double(last))));
    if (a == first && b == last)
        return config.createColorLut(first, last, rescale, window);
    span(a, b);
    const int64_t count = int64_t(last) - first + 1;
    // The size is worked out in 64 bits: a full 32-bit value range has more entries than an int
    // can count.
    float *table = static_cast<float *>(std::malloc(size_t(count) * 4 * sizeof(float)));
    float *middle = config.createColorLut(a, b, rescale, window);
    // One entry computed at first stands for all values below a. With a == first there are none,
    // and the null pointer is expected.
    float *below = a > first ? config.createColorLut(first, first, rescale, window) : nullptr;
    // After a failed allocation the span goes back to the whole range and whatever was allocated
    // is freed; std::free accepts the null pointers among them.
    if (!table || !middle || (a > first && !below)) {
        span(first, last);
        std::free(table);
        std::free(middle);
        std::free(below);
        return nullptr;
    }
    // The table is filled in three runs that together make count entries: a - first copies of the
    // lower colour, b - a + 1 computed entries, and last - b copies of the upper colour.
    float *at = table;
    for (int64_t v = first; v < a; ++v, at += 4)
        std::memcpy(at, below, 4 * sizeof(float));
    std::memcpy(at, middle, size_t(int64_t(b) - a + 1) * 4 * sizeof(float));
    at += (int64_t(b) - a + 1) * 4;
    // The last computed entry, at value b, holds for everything above it.
    const float *top = middle + (int64_t(b) - a) * 4;
    for (int64_t v = int64_t(b) + 1; v <= last; ++v, at += 4)
        std::memcpy(at, top, 4 * sizeof(float));
    std::free(middle);
    std::free(below);
    return table;
}

// Sends the queued tables in the order they were queued. The lock is held until the list is
// cleared, so that a table queued meanwhile cannot be cleared unwritten. Callers must not already
// hold m_pendingMutex.
void MPRRenderView::writePendingTables()
{
    QMutexLocker lock(&m_pendingMutex);
    for (const PendingTable &table : qAsConst(m_pendingTables))
        writeEngineTable(table);
    m_pendingTables.clear();
}

// Writes a table into one mask of one layer, leaving out entries that the engine already holds.
// What was written is kept in m_appliedTables, a record per layer and mask, and compared with the
// new table. The caller's span must enclose every value at which the colours change, as entries
// outside it may be skipped.
void MPRRenderView::writeSliceTransferFunction(int layer, int mask, const float *colours, float opacity,
                                               int spanFirst, int spanLast)
{
    Volume *volume = m_layers[layer]->volume();
    const int first = volumeGetMinValue(volume);
    const int last = volumeGetMaxValue(volume);
    int at = 0;
    while (at < m_appliedTables.size() && (m_appliedTables[at].layer != layer || m_appliedTables[at].mask != mask))
        ++at;
    if (at == m_appliedTables.size()) {
        m_appliedTables.append(AppliedTable());
        m_appliedTables[at].layer = layer;
        m_appliedTables[at].mask = mask;
    }
    AppliedTable &applied = m_appliedTables[at];
    const int64_t count = int64_t(last) - first + 1;
    // The record counts only for the same volume with the same value range and length. Otherwise
    // its entries are treated as unknown and the whole range is written.
    const bool known = applied.volume == volume && applied.first == first && applied.last == last &&
                       applied.entries.size() == 4 * count;
    if (!known) {
        applied.volume = volume;
        applied.first = first;
        applied.last = last;
        applied.entries.resize(int(4 * count));
    }
    float *entries = applied.entries.data();
    // Below and above both tables' spans every entry equals the table's first or last one: where
    // those equal the ones written before, nothing there changes.
    int from = first, to = last;
    // Narrows the loop to the union of the old and the new span. With values -1024 to 3071, an old
    // span of -160 to 240 and a new one of -100 to 300, values -160 to 300 are visited if the end
    // colours are unchanged. If the lower end colour differs, the loop starts at first, and
    // likewise at the upper end.
    if (known && applied.spanFirst <= applied.spanLast) {
        auto same = [&](int v) {
            // The two layouts differ: the new table has red, green, blue, alpha, the record has
            // alpha first, already multiplied by the opacity.
            const float *c = colours + 4 * int64_t(v - first);
            const float *e = entries + 4 * int64_t(v - first);
            return opacity * c[3] == e[0] && c[0] == e[1] && c[1] == e[2] && c[2] == e[3];
        };
        if (same(first))
            from = std::max(first, std::min(spanFirst, applied.spanFirst));
        if (same(last))
            to = std::min(last, std::max(spanLast, applied.spanLast));
    }
    applied.spanFirst = spanFirst;
    applied.spanLast = spanLast;
    // The first failed call ends the loop; the record is dropped below.
    bool written = true;
    for (int v = from; v <= to && written; ++v) {
        const float *c = colours + 4 * int64_t(v - first);
        float *e = entries + 4 * int64_t(v - first);
        // The layer's opacity scales the alpha of the table: 0.5 on an entry of 0.8 is written as
        // 0.4. A change of opacity alone therefore leaves the colour calls out.
        const float alpha = opacity * c[3];
        // The engine keeps an entry that compares equal (a NaN never does), so an entry equal to
        // the one written before needs no call.
        if (!known || !(alpha == e[0]))
            written = sceneSetMaskOpacity(m_scene, layer, mask, v, alpha) == EngineOk;
        if (written && (!known || !(c[0] == e[1] && c[1] == e[2] && c[2] == e[3])))
            written = sceneSetMaskMaterial(m_scene, layer, mask, MaterialAmbient, v, c[0], c[1], c[2]) == EngineOk;
        // Diffuse and specular are zero for every entry and so need writing just once, while the
        // record is new. Ambient alone carries the slice's colour.
        if (written && !known) {
            sceneSetMaskMaterial(m_scene, layer, mask, MaterialDiffuse, v, 0.0f, 0.0f, 0.0f);
            sceneSetMaskMaterial(m_scene, layer, mask, MaterialSpecular, v, 0.0f, 0.0f, 0.0f);
        }
        e[0] = alpha;
        e[1] = c[0];
        e[2] = c[1];
        e[3] = c[2];
    }
    // The record was updated for the entry whose call failed, so it no longer tells what the
    // engine holds. Without it the next call writes the whole range again.
    if (!written)
        m_appliedTables.remove(at);
}

// Drops the queued tables and the records of one layer, or of all layers for a negative number.
// The next table for such a layer is then written in full.
void MPRRenderView::forgetAppliedTables(int layer)
{
    // A table not yet written went to masks that are gone or that another road writes.
    {
        // The lock covers the queue alone and is released before the records are touched.
        QMutexLocker lock(&m_pendingMutex);
        for (int i = m_pendingTables.size() - 1; i >= 0; --i)
            if (layer < 0 || m_pendingTables[i].layer == layer)
                m_pendingTables.remove(i);
    }
    for (int i = m_appliedTables.size() - 1; i >= 0; --i)
        if (layer < 0 || m_appliedTables[i].layer == layer)
            m_appliedTables.remove(i);
}

// In projection mode 0 a single slice shows, so the thickness is the volume's own, or its slice
// spacing where no positive thickness is known. In other modes, or without a volume, it is the
// slab thickness.
double MPRRenderView::shownThickness() const
{
    VolumeModel *model = volumeModel(0);
    if (effectiveProjectionMode() != 0 || !model)
        return m_slabThickness;
    return model->sliceThickness() > 0.0 ? model->sliceThickness() : model->sliceSpacing();
}

void MPRRenderView::rebuildOverlayText()
{
    VolumeRenderView::rebuildOverlayText();
    // Added after the base class has rebuilt its texts. Two decimals are shown: 3 appears as 3.00.
    appendShownCornerText(2, tr("Thickness: %1 mm").arg(QString::number(shownThickness(), 'f', 2)));
}

float MPRRenderView::nearPlane() const { return float(m_cameraDistance); }

float MPRRenderView::farPlane() const { return float(m_cameraDistance + 1.0); }

// Depths are counted from the near plane. The far plane lies one unit behind it, so the range is 0
// to 1 up to float rounding.
void MPRRenderView::projectionDepthRange(double &nearDepth, double &farDepth) const
{
    nearDepth = 0.0;
    farDepth = double(farPlane()) - double(nearPlane());
}

// The flip flags are cleared with the view transform because setFlipped stores the mirroring in
// that transform. Left set, they would claim a mirroring that the picture no longer has.
void MPRRenderView::resetZoom()
{
    m_flipped[0] = m_flipped[1] = false;
    setViewTransform(QTransform());
    VolumeRenderView::resetZoom();
}

// The slice is flat, so the pixel alone decides the voxel: it is unprojected at depth -1, through
// the view's turn. The remaining arguments are ignored and nothing is written through the
// pointers.
QVector3D MPRRenderView::pickVoxel(const QPointF &pixel, int, int, int *, int *)
{
    return unprojectToLayer(QVector3D(float(pixel.x()), float(pixel.y()), -1.0f), 0, true);
}

QPointF MPRRenderView::project(const QVector3D &voxel) const
{
    const QVector3D p = projectFromLayer(voxel, 0, true);
    return QPointF(p.x(), p.y());
}

// Slices are drawn at full scale and sampling level 0 whatever the target rate; quality gives way
// to speed in volume render mode alone.
void MPRRenderView::applyQualityForFps(float target)
{
    if (m_volumeRenderMode) {
        VolumeRenderView::applyQualityForFps(target);
        return;
    }
    if (!m_scene)
        return;
    sceneSetRenderScale(m_scene, 1.0);
    sceneSetSamplingLevel(m_scene, 0);
    setAppliedQuality(1.0, 0);
}

// Sets the engine options that differ between a single slice and a slab, after the base class has
// set its own.
void MPRRenderView::applyRenderOptions()
{
    VolumeRenderView::applyRenderOptions();
    if (!m_scene)
        return;
    // The depth clip planes are taken out of the scene and their handles set to -1, the value that
    // stands for no plane. A stale handle would be passed to the engine again.
    for (int &handle : m_depthClipPlanes) {
        if (handle >= 0)
            sceneRemoveClipPlane(m_scene, handle);
        handle = -1;
    }
    // A slab needs its depth range sent and the two single-slice options off. In mode 0 they go on
    // again, except that volume render mode keeps OptionPlane off.
    if (effectiveProjectionMode() != 0) {
        updateDepthRange();
        sceneClearOption(m_scene, OptionPlane);
        sceneClearOption(m_scene, OptionCutDepth);
    } else {
        if (!m_volumeRenderMode)
            sceneSetOption(m_scene, OptionPlane);
        sceneSetOption(m_scene, OptionCutDepth);
    }
}

// A volume on a CPU device is asked for one frame per second, any other device for three. Without
// a volume the answer is three as well.
float MPRRenderView::fpsTarget() const
{
    VolumeModel *model = volumeModel(0);
    if (model && model->volume() && deviceGetType(volumeGetDevice(model->volume())) == DeviceCpu)
        return 1.0f;
    return 3.0f;
}

// The view transform stands on the left, so it acts after the inherited matrix and turns the
// picture as it is already seen.
bool MPRRenderView::viewMatrix(Matrix4x4d &matrix) const
{
    Matrix4x4d inherited;
    VolumeRenderView::viewMatrix(inherited);
    matrix = matrixFromQTransform(m_viewTransform) * inherited;
    return true;
}

// The base class places the point in the unturned widget, then the view transform is applied about
// the widget's centre. widgetToNormalized undoes the two steps in the opposite order, and the pair
// must stay inverse to each other for picking to hit what is shown.
QPointF MPRRenderView::normalizedToWidget(const QPointF &point) const
{
    return centredViewTransform().map(VolumeRenderView::normalizedToWidget(point));
}

QPointF MPRRenderView::widgetToNormalized(const QPointF &point) const
{
    return VolumeRenderView::widgetToNormalized(centredViewTransform().inverted().map(point));
}

// The x spacing of layer 0, used as the length of a voxel in conversions of slab thickness. -1
// means no volume, so callers test for a positive value before they divide.
double MPRRenderView::spacing() const
{
    VolumeModel *model = volumeModel(0);
    if (!model || !model->volume())
        return -1.0;
    return volumeGetSpacing(model->volume(), AxisX);
}

// In a QTransform product the left factor acts first: a point of layer 0's slice goes to the
// unturned widget and then through the view's turn.
ToolViewContext MPRRenderView::toolViewContext() const
{
    auto *self = const_cast<MPRRenderView *>(this);
    return ToolViewContext(self, size(), logicalDpiX(), logicalDpiY(),
                           layerToWidgetTransform(0) * centredViewTransform());
}

Image2D MPRRenderView::layerSliceImage(int layer) { return computeLayerSliceImage(layer, 1.0); }

QString MPRRenderView::layerValueUnit(int layer) const
{
    VolumeModel *model = volumeModel(layer);
    return model ? model->unit() : QString();
}

// Takes a point of layer 0's slice to the widget and from there into the other layer's slice. With
// a common corner at the origin and scales of 2 and 4 pixels per voxel, (10, 6) goes to (20, 12)
// and on to (5, 3).
QPointF MPRRenderView::mapToLayerSlice(int layer, const QPointF &point) const
{
    return layerToWidgetTransform(layer).inverted().map(layerToWidgetTransform(0).map(point));
}

// ---- state ----------------------------------------------------------------------------------

void MPRRenderView::setSlabThickness(double thickness)
{
    // Stores and announces the value without asking for a frame. The engine gets it from
    // updateDepthRange, which runs with the next requestRender, matrix change or option update.
    if (thickness == m_slabThickness)
        return;
    m_slabThickness = thickness;
    emit slabThicknessChanged(thickness);
}

void MPRRenderView::setViewTransform(const QTransform &transform)
{
    if (transform == m_viewTransform)
        return;
    // Read before the transform changes, because paintsSlices depends on it and the way back to
    // the engine's frame is recognised by comparing before with after.
    const bool slicesBefore = paintsSlices();
    m_cachedFrame = QImage();
    m_viewTransform = transform;
    // The engine drew nothing while the slice road painted: its frame is of an older slice and
    // window, and is drawn anew on the way back.
    if (slicesBefore && !paintsSlices())
        requestRender();
    emit imageProjectionChanged();
}

// Axis 0 mirrors top and bottom, axis 1 left and right; another number changes no flag but still
// asks for a frame.
void MPRRenderView::setFlipped(int axis, bool on)
{
    if (axis == 0 || axis == 1) {
        bool &flag = m_flipped[axis];
        // Mirror only on a change of the flag, so that the flag and the picture agree.
        if (flag != on) {
            flag = on;
            QTransform t = m_viewTransform;
            // QTransform::scale puts the mirroring before the existing transform, so it acts along
            // the slice's own axes even when the view is turned. Mirroring twice gives the
            // transform from before.
            t.scale(axis == 1 ? -1.0 : 1.0, axis == 0 ? -1.0 : 1.0);
            setViewTransform(t);
        }
    }
    requestRender();
}

bool MPRRenderView::isFlipped(int axis) const { return (axis == 0 || axis == 1) && m_flipped[axis]; }

void MPRRenderView::setCurveRotationAngle(double angle)
{
    if (angle == m_curveRotationAngle)
        return;
    m_curveRotationAngle = angle;
    emit curveRotationAngleChanged(angle);
}

void MPRRenderView::setReslicingSize(const QSizeF &size)
{
    m_reslicingSize = size;
    emit reslicingSizeChanged(size);
}

// Moves OptionPlane along with the flag. On the way back it is set in projection mode 0 alone, as
// in applyRenderOptions; a slab has to keep it off.
void MPRRenderView::setVolumeRenderMode(bool on)
{
    if (on) {
        if (m_scene)
            sceneClearOption(m_scene, OptionPlane);
        m_volumeRenderMode = true;
    } else {
        if (m_scene && effectiveProjectionMode() == 0)
            sceneSetOption(m_scene, OptionPlane);
        m_volumeRenderMode = false;
    }
}

// The third row of the model-view matrix is the direction in model space along which eye depth
// grows, which is the normal of the slice plane. It is not normalised, so a scale in the matrix
// shows in its length.
QVector3D MPRRenderView::planeNormal() const
{
    Matrix4x4d mv;
    if (m_scene)
        sceneGetModelViewMatrix(m_scene, &mv);
    return QVector3D(float(mv(2, 0)), float(mv(2, 1)), float(mv(2, 2)));
}

// Converts the voxel with the layer's voxel matrix and leaves the move to navigateToModelPoint. An
// unknown layer moves nothing.
void MPRRenderView::navigateToLayerPoint(const QVector3D &voxel, int layer)
{
    Matrix4x4d voxelMatrix;
    if (!m_scene || sceneGetLayerVoxelMatrix(m_scene, layer, &voxelMatrix) != EngineOk)
        return;
    navigateToModelPoint(transformPoint(voxelMatrix, voxel));
}

// Brings the slice plane to the given point by changing the depth translation alone, so the
// picture does not shift sideways and the orientation stays. A point at depth 0.12 with a
// translation of -0.05 gives -0.17, after which the point lies at depth 0, in the plane.
void MPRRenderView::navigateToModelPoint(const QVector3D &model)
{
    if (!m_scene)
        return;
    Matrix4x4d mv;
    sceneGetModelViewMatrix(m_scene, &mv);
    const double depth = mv.mapPoint(Vector3d(model.x(), model.y(), model.z())).z;
    mv(2, 3) -= depth;
    setModelMatrix(mv);
    requestRender();
}

void MPRRenderView::onModelMatrixChanged()
{
    // A new matrix means another slice, so the finished picture is dropped.
    m_cachedFrame = QImage();
    emit imageProjectionChanged();
    updateDepthRange();
}

// ---- geometry -------------------------------------------------------------------------------

bool MPRRenderView::layerBox(int layer, bool grow, double *box) const
{
    // Fills box with the layer's bounds in eye space, the three minima first and then the three
    // maxima. On false the contents must not be used.
    VolumeModel *model = volumeModel(layer);
    Matrix4x4d view;
    if (!model || !model->volume() || !m_scene || sceneGetLayerViewMatrix(m_scene, layer, &view) != EngineOk)
        return false;
    const Volume *v = model->volume();
    // Voxel centres run from 0 to count - 1. Growing adds one, so that 512 voxels measure 512
    // instead of the 511 steps between their centres.
    const double g = grow ? 1.0 : 0.0;
    const double hi[3] = {v->countX - 1 + g, v->countY - 1 + g, v->countZ - 1 + g};
    for (int i = 0; i < 3; ++i) {
        box[i] = std::numeric_limits<double>::max();
        box[3 + i] = -std::numeric_limits<double>::max();
    }
    // The bits of k choose the corner: 5 means high x, low y, high z. All eight are mapped because
    // after a rotation any of them may be the outermost.
    for (int k = 0; k < 8; ++k) {
        const Vector3d c((k & 1) ? hi[0] : 0.0, (k & 2) ? hi[1] : 0.0, (k & 4) ? hi[2] : 0.0);
        const Vector3d e = view.mapPoint(c);
        const double p[3] = {e.x, e.y, e.z};
        for (int i = 0; i < 3; ++i) {
            box[i] = std::min(box[i], p[i]);
            box[3 + i] = std::max(box[3 + i], p[i]);
        }
    }
    return true;
}

bool MPRRenderView::layerBoxInVoxelUnits(int layer, bool grow, double *box) const
{
    Matrix4x4d view;
    if (!layerBox(layer, grow, box) || sceneGetLayerViewMatrix(m_scene, layer, &view) != EngineOk)
        return false;
    // Eye-space lengths divided by the length of a voxel step in eye space give voxels: with 0.002
    // per voxel a depth of 0.2 is 100. A length of 0 would leave nothing to divide by.
    const double length = firstRowLength(view);
    if (length <= 0.0)
        return false;
    for (int i = 0; i < 6; ++i)
        box[i] /= length;
    return true;
}

// The layer's rectangle in the widget before the view's turn, hence the base class's mapping;
// viewBoundingRect adds the turn. Two opposite corners of the eye-space box suffice, as an
// orthographic projection keeps the box parallel to the axes. The result is empty when the layer
// has no box.
QRectF MPRRenderView::layerScreenRect(int layer, bool grow) const
{
    double box[6];
    if (!layerBox(layer, grow, box))
        return QRectF();
    Matrix4x4d projection;
    sceneGetProjectionMatrix(m_scene, &projection);
    Vector4d lo{box[0], box[1], box[2], 1.0}, hi{box[3], box[4], box[5], 1.0};
    Vector4d a, b;
    matrixMapVector4(&a, &projection, &lo);
    matrixMapVector4(&b, &projection, &hi);
    const QPointF pa = VolumeRenderView::normalizedToWidget(QPointF(a.x, a.y));
    const QPointF pb = VolumeRenderView::normalizedToWidget(QPointF(b.x, b.y));
    // Which corner comes out as left or top depends on the sign of the projection's axes, so the
    // two are sorted.
    return QRectF(QPointF(std::min(pa.x(), pb.x()), std::min(pa.y(), pb.y())),
                  QPointF(std::max(pa.x(), pb.x()), std::max(pa.y(), pb.y())));
}

// Widget pixels per voxel, or 0 for an unknown layer. Normalised x runs from -1 to 1 over the
// width, so one unit is half the width: 0.004 per voxel in a widget 1000 pixels wide is 2 pixels.
double MPRRenderView::layerPixelScale(int layer) const
{
    Matrix4x4d clip;
    if (!m_scene || sceneGetLayerClipMatrix(m_scene, layer, &clip) != EngineOk)
        return 0.0;
    return firstRowLength(clip) * 0.5 * width();
}

// Moves the centre to the origin, applies the view transform and moves back. With 800 x 600 and x
// mirrored, (100, 50) becomes (-300, -250), then (300, -250), then (700, 50).
QTransform MPRRenderView::centredViewTransform(const QSize &size) const
{
    const float hw = size.width() / 2.0f, hh = size.height() / 2.0f;
    return QTransform::fromTranslate(-hw, -hh) * m_viewTransform * QTransform::fromTranslate(hw, hh);
}

// QTransform's calls act on a point in reverse order, so it is scaled first and shifted
// afterwards: with 2 pixels per voxel and the corner at (100, 50), slice pixel (10, 5) lands on
// (120, 60).
QTransform MPRRenderView::layerToWidgetTransform(int layer) const
{
    const QPointF topLeft = layerScreenRect(layer, false).topLeft();
    const double s = layerPixelScale(layer);
    QTransform t;
    t.translate(topLeft.x(), topLeft.y());
    t.scale(s, s);
    return t;
}

// As layerToWidgetTransform followed by the view's turn, with a shift that takes off a positive
// left or top margin. A turned rectangle starting at x = 30 is moved to 0, one starting at -20
// stays.
QTransform MPRRenderView::layerToViewTransform(int layer) const
{
    const QRectF w = viewBoundingRect(layerScreenRect(layer, true));
    return layerToWidgetTransform(layer) * centredViewTransform() *
           QTransform::fromTranslate(std::min(0.0, -w.left()), std::min(0.0, -w.top()));
}

QRectF MPRRenderView::viewBoundingRect(const QRectF &rect) const
{
    return centredViewTransform().mapRect(rect);
}

// The size in pixels of a layer's slice, where scale is the number of voxels per output pixel. A
// rectangle 1024 pixels wide at 2 pixels per voxel gives 512 at scale 1 and 256 at scale 2. The
// grown rectangle is measured, so that the count is of voxels and not of the steps between them.
QSize MPRRenderView::layerSliceSize(int layer, double scale, bool throughView) const
{
    QRectF r = layerScreenRect(layer, true);
    if (throughView)
        r = viewBoundingRect(r);
    const double s = layerPixelScale(layer) * scale;
    if (r.isEmpty() || s <= 0.0)
        return QSize();
    return QSize(qRound(r.width() / s), qRound(r.height() / s));
}

// p holds a widget pixel in x and y and a normalised depth in z, where the slice plane's points
// are taken at -1. The layer's clip matrix is inverted to get the voxel. With throughView the
// view's turn is undone first. An unknown layer or a matrix without an inverse gives
// invalidVector3D().
QVector3D MPRRenderView::unprojectToLayer(const QVector3D &p, int layer, bool throughView) const
{
    Matrix4x4d clip;
    if (!m_scene || sceneGetLayerClipMatrix(m_scene, layer, &clip) != EngineOk)
        return invalidVector3D();
    const QPointF ndc = throughView ? widgetToNormalized(QPointF(p.x(), p.y()))
                                    : VolumeRenderView::widgetToNormalized(QPointF(p.x(), p.y()));
    if (matrixInvert(&clip) != MatrixOk)
        return invalidVector3D();
    const Vector4d in{ndc.x(), ndc.y(), double(p.z()), 1.0};
    Vector4d out;
    matrixMapVector4(&out, &clip, &in);
    return QVector3D(float(out.x), float(out.y), float(out.z));
}

// The way back from unprojectToLayer for the same throughView: x and y are widget pixels, z stays
// the normalised depth. No division by w is needed with the orthographic projection.
QVector3D MPRRenderView::projectFromLayer(const QVector3D &voxel, int layer, bool throughView) const
{
    Matrix4x4d clip;
    if (!m_scene || sceneGetLayerClipMatrix(m_scene, layer, &clip) != EngineOk)
        return invalidVector3D();
    const Vector4d in{voxel.x(), voxel.y(), voxel.z(), 1.0};
    Vector4d out;
    matrixMapVector4(&out, &clip, &in);
    const QPointF pixel = throughView ? normalizedToWidget(QPointF(out.x, out.y))
                                      : VolumeRenderView::normalizedToWidget(QPointF(out.x, out.y));
    return QVector3D(float(pixel.x()), float(pixel.y()), float(out.z));
}

QPointF MPRRenderView::projectFromLayer2D(const QVector3D &voxel, int layer, bool throughView) const
{
    const QVector3D p = projectFromLayer(voxel, layer, throughView);
    return QPointF(p.x(), p.y());
}

// The directions in voxel space of one pixel to the right and one pixel down, each found as the
// difference of two unprojected points and brought to length 1. sliceImage gets them as the axes
// along which it samples.
void MPRRenderView::slicePlaneAxes(int layer, bool throughView, QVector3D &xAxis, QVector3D &yAxis) const
{
    const QVector3D o = unprojectToLayer(QVector3D(0, 0, -1), layer, throughView);
    xAxis = (unprojectToLayer(QVector3D(1, 0, -1), layer, throughView) - o).normalized();
    yAxis = (unprojectToLayer(QVector3D(0, 1, -1), layer, throughView) - o).normalized();
}

// Rounding in the inverse matrices can put a point a hair outside the first or last voxel.
// Coordinates within a millionth of those ends are set exactly on them: -0.0000005 becomes 0,
// while -0.01 stays as it is.
QVector3D MPRRenderView::snapToVolumeBounds(int layer, const QVector3D &p) const
{
    VolumeModel *model = volumeModel(layer);
    if (!model || !model->volume())
        return p;
    const Volume *v = model->volume();
    const int counts[3] = {v->countX, v->countY, v->countZ};
    QVector3D r = p;
    for (int i = 0; i < 3; ++i) {
        float c = r[i];
        if (std::fabs(c) < 1e-6f)
            c = 0.0f;
        if (std::fabs(c - float(counts[i] - 1)) < 1e-6f)
            c = float(counts[i] - 1);
        r[i] = c;
    }
    return r;
}

Matrix4x4d MPRRenderView::layerToFirstLayerVoxelMatrix(int layer) const
{
    Matrix4x4d layerMatrix, first, result;
    if (!m_scene || sceneGetLayerVoxelMatrix(m_scene, layer, &layerMatrix) != EngineOk ||
        sceneGetLayerVoxelMatrix(m_scene, 0, &first) != EngineOk)
        return Matrix4x4d();
    matrixInvert(&layerMatrix);
    matrixMultiply(&result, &layerMatrix, &first);
    return result;
}

double MPRRenderView::layerDepthMillimetres(int layer) const
{
    double box[6];
    if (!layerBoxInVoxelUnits(layer, true, box))
        return 0.0;
    // spacing() gives -1 without a volume; it counts as 0 here, so that the depth does not come
    // out negative.
    const double s = spacing();
    return (box[5] - box[2]) * (s > 0.0 ? s : 0.0);
}

// Eye depths at which planes a fixed step apart cut the layer, centred in its depth. With a depth
// of 10 voxels and a step of 3 there are int(10 / 3 + 1) = 4 planes, and the 1 voxel left over is
// split between the ends: 0.5, 3.5, 6.5 and 9.5 from the near side.
QVector<double> MPRRenderView::layerSlabPositions(int layer, double step) const
{
    QVector<double> positions;
    double box[6];
    Matrix4x4d view;
    if (!layerBox(layer, false, box) || sceneGetLayerViewMatrix(m_scene, layer, &view) != EngineOk)
        return positions;
    const double d = box[5] - box[2];
    const double s = step * firstRowLength(view);
    // Written as a negated comparison so that a step that is not a number is turned away together
    // with zero and negative ones.
    if (!(s > 0.0))
        return positions;
    const int n = int(d / s + 1);
    for (int i = 0; i < n; ++i)
        positions << box[2] + (d - (n - 1) * s) / 2.0 + i * s;
    return positions;
}

// Puts a clip plane parallel to the slice at the given distance from it. A negative handle adds a
// plane and returns its handle, another one moves the existing plane. If the plane cannot be
// computed, the handle comes back unchanged.
int MPRRenderView::placeDepthClipPlane(int handle, double depthMm)
{
    VolumeModel *model = volumeModel(0);
    Matrix4x4d view;
    if (!model || !m_scene || sceneGetLayerViewMatrix(m_scene, 0, &view) != EngineOk)
        return handle;
    const double unit = model->volumeExtent();
    // Eye space is measured in volume extents: 10 mm in a volume of 400 mm is 0.025.
    const double depth = unit > 0.0 ? depthMm / unit : 0.0;
    bool invertible = false;
    const Matrix4x4d inverse = view.inverted(&invertible);
    if (!invertible)
        return handle;
    const Vector3d point = inverse.mapPoint(Vector3d(0.0, 0.0, depth));
    // The normal points back towards the slice from a plane at positive depth, and the other way
    // otherwise. Point and normal are both carried into layer 0's voxel space before the plane's
    // distance is formed from them.
    Vector3d normal = inverse.mapVector(Vector3d(0.0, 0.0, depth > 0.0 ? -1.0 : 1.0));
    const double length = std::sqrt(dot(normal, normal));
    normal = length > 0.0 ? normal * (1.0 / length) : Vector3d(0.0, 0.0, 0.0);
    const double d = dot(normal, point);
    if (handle < 0)
        return sceneAddClipPlane(m_scene, float(normal.x), float(normal.y), float(normal.z), float(d));
    sceneSetClipPlane(m_scene, handle, float(normal.x), float(normal.y), float(normal.z), float(d));
    return handle;
}

QSize MPRRenderView::reslicedSliceSize(int layer, double scale) const
{
    VolumeModel *model = volumeModel(layer);
    if (!model || !model->volume() || scale == 0.0)
        return QSize();
    const double s = volumeGetSpacing(model->volume(), AxisX);
    if (s <= 0.0)
        return QSize();
    // Length divided by spacing gives voxels, and scale is again voxels per pixel: a width of 180
    // at a spacing of 0.5 and scale 2 is 180 pixels.
    return QSize(qRound(m_reslicingSize.width() / s / scale), qRound(m_reslicingSize.height() / s / scale));
}

QRectF MPRRenderView::grownLayerScreenRect(int layer, bool throughView) const
{
    const QRectF r = layerScreenRect(layer, true);
    return throughView ? viewBoundingRect(r) : r;
}

double MPRRenderView::scaledPixelScale(int layer, double scale) const { return layerPixelScale(layer) * scale; }

QPointF MPRRenderView::layerSliceToWidget(int layer, const QPointF &point) const
{
    return layerToWidgetTransform(layer).map(point);
}

QPointF MPRRenderView::widgetToLayerSlice(int layer, const QPointF &point) const
{
    return layerToWidgetTransform(layer).inverted().map(point);
}

// p1 is the corner of the angle: the x axis runs from it to p2 and the y axis from it to p0, both
// as unit directions in voxel space.
void MPRRenderView::axesFromPoints(int layer, const QPointF &p0, const QPointF &p1, const QPointF &p2,
                                   bool throughView, QVector3D &xAxis, QVector3D &yAxis) const
{
    const QVector3D a = unprojectToLayer(QVector3D(float(p0.x()), float(p0.y()), -1.0f), layer, throughView);
    const QVector3D b = unprojectToLayer(QVector3D(float(p1.x()), float(p1.y()), -1.0f), layer, throughView);
    const QVector3D c = unprojectToLayer(QVector3D(float(p2.x()), float(p2.y()), -1.0f), layer, throughView);
    xAxis = (c - b).normalized();
    yAxis = (a - b).normalized();
}

QVector3D MPRRenderView::voxelAtEyeDepth(int layer, double depth, bool throughView, const QPointF &point) const
{
    Matrix4x4d view;
    if (!m_scene || sceneGetLayerViewMatrix(m_scene, layer, &view) != EngineOk)
        return invalidVector3D();
    const QVector3D v =
        unprojectToLayer(QVector3D(float(point.x()), float(point.y()), -1.0f), layer, throughView) +
        QVector3D(0.5f, 0.5f, 0.5f);
    // The point goes into eye space, has its depth replaced and goes back, so it moves along the
    // viewing direction and keeps its place in the picture.
    Vector3d eye = view.mapPoint(Vector3d(v.x(), v.y(), v.z()));
    eye.z = depth;
    const Vector3d back = view.inverted().mapPoint(eye);
    return snapToVolumeBounds(layer, QVector3D(float(back.x), float(back.y), float(back.z)));
}

QRectF MPRRenderView::allLayersViewRect() const
{
    QRectF united;
    for (int i = 0; i < layerCount(); ++i)
        united = united.united(viewBoundingRect(layerScreenRect(i, true)));
    // Clipped to the widget, because layers zoomed past the edges have no visible part there.
    return united.intersected(QRectF(rect()));
}

QTransform MPRRenderView::combinedLayerViewTransform() const
{
    QTransform t = layerToViewTransform(0);
    if (layerCount() >= 2) {
        const QPointF shift = allLayersViewRect().topLeft() - layerScreenRect(0, false).topLeft();
        t *= QTransform::fromTranslate(shift.x(), shift.y());
    }
    return t;
}

// Takes a pixel of the straight slice to its place in the turned one: to the widget, through the
// turn, back by the corner of the turned rectangle, and from widget pixels to output pixels. With
// no turn, 2 pixels per voxel, a corner at (100, 50) and scale 1, (10, 5) passes (120, 60) and
// (20, 10) and ends at (10, 5) again.
QTransform MPRRenderView::resliceTransform(int layer, double scale) const
{
    const QRectF r = layerScreenRect(layer, true);
    const QRectF w = viewBoundingRect(r);
    const double s = layerPixelScale(layer);
    if (s <= 0.0 || scale == 0.0)
        return QTransform();
    return QTransform::fromScale(s, s) * QTransform::fromTranslate(r.left(), r.top()) * centredViewTransform() *
           QTransform::fromTranslate(-w.left(), -w.top()) * QTransform::fromScale(1.0 / (s * scale), 1.0 / (s * scale));
}

Image2D MPRRenderView::resliceImage(const Image2D &image, int layer, double scale) const
{
    // An unturned view at scale 1 needs no resampling, which would cost time and could blur.
    if (m_viewTransform.isIdentity() && scale == 1.0)
        return image;
    // The output size is measured through the view's turn, matching the corner that
    // resliceTransform takes off.
    Image2D out(layerSliceSize(layer, scale, true), image);
    if (!out.transform(image, resliceTransform(layer, scale), 1))
        return Image2D();
    return out;
}

// Zooms by the ratio of two finger distances and pans. The argument position serves as a
// displacement: it is subtracted from the tracked point of the finger.
void MPRRenderView::pinchZoom(int touchId, const QPointF &position)
{
    if (m_trackedTouches.size() < 2)
        return;
    // An untracked id falls back to the first tracked touch. The partner is the first touch with
    // another id, so further fingers do not count.
    auto it = m_trackedTouches.constFind(touchId);
    if (it == m_trackedTouches.constEnd())
        it = m_trackedTouches.constBegin();
    QPointF q;
    for (auto o = m_trackedTouches.constBegin(); o != m_trackedTouches.constEnd(); ++o)
        if (o.key() != it.key()) {
            q = o.value();
            break;
        }
    const QPointF p = it.value();
    // With 200 pixels between the tracked points and 100 after subtracting the displacement, the
    // zoom doubles.
    const double before = QLineF(p, q).length();
    const double after = QLineF(p - position, q).length();
    // Coinciding fingers give no ratio: the zoom stays.
    if (after > 0.0 && before > 0.0)
        setZoom(m_zoom * before / after);
    // When one of two fingers moves, the point midway between them moves half as far, and the
    // picture goes with it.
    panBy(position.x() / 2.0, position.y() / 2.0);
}

// ---- slice road -----------------------------------------------------------------------------

void MPRRenderView::updateDepthRange()
{
    const double s = spacing();
    if (!m_scene || s <= 0.0)
        return;
    // Thickness in voxels, laid half before and half behind the plane: 5 mm at a spacing of 0.5 mm
    // is 10 voxels, from -5 to 5. Without a spacing the engine keeps its range.
    const double t = m_slabThickness / s;
    sceneSetDepthRange(m_scene, float(-t / 2.0), float(t / 2.0));
}

// Cuts the layer's slice straight, without the view's turn, which renderToImage adds when it
// places the slice. The origin is the voxel under the top left corner of the ungrown rectangle, a
// voxel centre, and the slab thickness is passed in voxels.
Image2D MPRRenderView::computeLayerSliceImage(int layer, double scale)
{
    const QSize size = layerSliceSize(layer, scale, false);
    if (size.isEmpty())
        return Image2D();
    const QPointF topLeft = layerScreenRect(layer, false).topLeft();
    const QVector3D origin =
        snapToVolumeBounds(layer, unprojectToLayer(QVector3D(float(topLeft.x()), float(topLeft.y()), -1.0f), layer, false));
    QVector3D xAxis, yAxis;
    slicePlaneAxes(layer, false, xAxis, yAxis);
    const double s = spacing();
    return sliceImage(layer, size, scale, origin, xAxis, yAxis, effectiveProjectionMode(),
                      s > 0.0 ? m_slabThickness / s : 0.0, nullptr, 0.0);
}

// Three ints per stored value from first to last: black below the window, a ramp within it and the
// layer's full colour from its upper end. With white, opacity 1 and a window from 0 to 100, value
// 50 gives floor(127.5 + 0.5) = 128 and value 100 gives 255.
QVector<int> MPRRenderView::layerColourLut(int layer, int first, int last, const WindowLevel &window) const
{
    QVector<int> table;
    if (last < first)
        return table;
    // Zero is the colour below the window, so that part needs no loop of its own.
    table.fill(0, (last - first + 1) * 3);
    const float lo = float(window.center() - window.width() * 0.5);
    const float hi = float(window.center() + window.width() * 0.5);
    const QColor colour = m_layerColours.value(layer, Qt::white);
    const float opacity = m_layerOpacities.value(layer, 1.0f);
    const float c[3] = {float(colour.red()) * opacity, float(colour.green()) * opacity, float(colour.blue()) * opacity};
    // The ramp is cut to the table's range, because the window may reach beyond the volume's
    // values and the index i - first would leave the table.
    const int ramp0 = std::max(first, int(std::ceil(lo)));
    const int ramp1 = std::min(last, int(std::floor(hi)));
    // A window of width 0 is a step at the centre: nothing to ramp over.
    if (hi > lo) {
        for (int i = ramp0; i <= ramp1; ++i) {
            const float t = (float(i) - lo) / (hi - lo);
            for (int k = 0; k < 3; ++k)
                table[3 * (i - first) + k] = int(std::floor(t * c[k] + 0.5f));
        }
    }
    for (int i = std::max(first, std::min(last, int(std::floor(hi)))); i <= last; ++i)
        for (int k = 0; k < 3; ++k)
            table[3 * (i - first) + k] = int(c[k]);
    return table;
}

// The first slice decides the sample type; slices of another type are left out further down. A
// pixel type without a case leaves the target as the caller filled it, while an empty list paints
// it opaque black.
void MPRRenderView::composeLayers(QImage &target, const QVector<Image2D> &slices,
                                  const QVector<const QVector<int> *> &tables, const QVector<int> &offsets)
{
    const ImagePixelType type = slices.isEmpty() ? ImagePixelNone : slices[0].pixelType();
    switch (type) {
    case ImagePixelInt8: composeOfType<int8_t>(target, slices, tables, offsets, type); break;
    case ImagePixelUInt8: composeOfType<uint8_t>(target, slices, tables, offsets, type); break;
    case ImagePixelInt16: composeOfType<int16_t>(target, slices, tables, offsets, type); break;
    case ImagePixelUInt16: composeOfType<uint16_t>(target, slices, tables, offsets, type); break;
    case ImagePixelInt32: composeOfType<int32_t>(target, slices, tables, offsets, type); break;
    case ImagePixelUInt32: composeOfType<uint32_t>(target, slices, tables, offsets, type); break;
    default:
        if (slices.isEmpty())
            composeTyped<uint8_t>(target, {}, {}, {});
        break;
    }
}

// Cuts, places and colours the layers into one opaque picture of the context's size. Resampled
// slices are kept per layer in m_placedSlices, so a change of window repeats the colouring alone.
// Coloured layers are collected and added up at the end, the others are rendered into the target
// in layer order. A null image means that the picture could not be made.
QImage MPRRenderView::renderToImage(const ToolViewContext &context, const QVector<WindowLevel> &windows,
                                    const QVector<RenderConfig> &presets)
{
    // The picture of an earlier frame that nobody holds any more is painted over: a fresh one
    // of a view's size costs more in its first writes than the whole fill.
    QImage target;
    if (m_spareFrame.size() == context.size() && m_spareFrame.format() == QImage::Format_ARGB32_Premultiplied &&
        m_spareFrame.isDetached())
        target = std::move(m_spareFrame);
    else
        target = QImage(context.size(), QImage::Format_ARGB32_Premultiplied);
    m_spareFrame = QImage();
    if (target.isNull())
        return QImage();
    target.fill(0xFF000000u);
    int n = layerCount();
    // A layer without a colour of its own is not drawn in this mode.
    if (m_colourLayers)
        n = std::min(n, m_layerColours.size());
    // The context's transform starts from layer 0's slice. Another layer is therefore taken to the
    // widget, back into layer 0's slice and then through the context; for layer 0 the first two
    // steps cancel out.
    const QTransform t0inv = layerToWidgetTransform(0).inverted();
    QVector<Image2D> slices;
    if (m_placedSlices.size() < n)
        m_placedSlices.resize(n);
    for (int i = 0; i < n; ++i) {
        // The placed slice stays while its planes and its volume's contents do: a change of the
        // window renders the same samples again.
        const QTransform placement = layerToWidgetTransform(i) * t0inv * context.transform();
        const QByteArray key = placedSliceKey(i, placement, context.size());
        PlacedSlice &kept = m_placedSlices[i];
        // An empty key means that the state could not be read, so it does not count as a match
        // even against another empty key.
        if (key.isEmpty() || kept.key != key) {
            const Image2D s = layerSliceImage(i);
            // Kept beside the placed image, because the slice itself is gone when a later frame
            // reuses the entry.
            kept.sliceValid = s.isValid();
            // The placed slice of the frame before is resampled into when it is alike: the
            // transform writes every pixel of it, the fill where the slice does not reach.
            const bool alike = kept.placed.isValid() && kept.placed.size() == context.size() &&
                               kept.placed.pixelType() == s.pixelType() &&
                               kept.placed.rescaleSlope() == s.rescaleSlope() &&
                               kept.placed.rescaleIntercept() == s.rescaleIntercept() &&
                               kept.placed.windowLevel() == s.windowLevel();
            if (!alike)
                kept.placed = Image2D(context.size(), s);
            kept.placed.transform(s, placement, 1);
            kept.key = key;
        }
        Image2D r = kept.placed;
        r.setWindowLevel(windows.value(i));
        if (m_colourLayers) {
            slices << r;
        } else if (!kept.sliceValid || !r.renderInto(target, presets.value(i), windows.value(i))) {
            // One failed layer gives up the whole picture, so that a partial one is not shown.
            return QImage();
        }
    }
    if (m_colourLayers) {
        // Sized before pointers to its elements are taken: growing it in the loop would move the
        // elements and leave the pointers in tables dangling.
        QVector<QVector<int>> built(slices.size());
        QVector<const QVector<int> *> tables;
        QVector<int> offsets;
        for (int i = 0; i < slices.size(); ++i) {
            const int first = int(slices[i].minimumValue());
            const int last = int(slices[i].maximumValue());
            // The stored table belongs to the layer's own window. A caller with another window
            // gets a table built for this picture, and the stored one is left alone.
            const bool stored = i < m_layerWindows.size() && m_layerWindows[i] == windows.value(i);
            if (!(stored && !m_layerColourTables[i].isEmpty())) {
                built[i] = layerColourLut(i, first, last, windows.value(i));
                if (stored)
                    m_layerColourTables[i] = built[i];
            }
            tables << (built[i].isEmpty() ? &m_layerColourTables[i] : &built[i]);
            offsets << first;
        }
        composeLayers(target, slices, tables, offsets);
    }
    // Kept as the spare for the next frame, which it serves once the caller lets go of its copy;
    // pictures of other sizes (a print, a snapshot) are not kept.
    if (target.size() == size())
        m_spareFrame = target;
    return target;
}

// The state that decides the placed slice, strung together as raw bytes: equal keys mean that the
// samples can be used again. An empty key reports that the layer, its volume or its matrices are
// missing. A new influence on the slice's samples has to be added here, or old pictures will stay.
QByteArray MPRRenderView::placedSliceKey(int layer, const QTransform &placement, const QSize &size) const
{
    VolumeModel *model = volumeModel(layer);
    Matrix4x4d clip, view;
    if (!model || !model->volume() || !m_scene || sceneGetLayerClipMatrix(m_scene, layer, &clip) != EngineOk ||
        sceneGetLayerViewMatrix(m_scene, layer, &view) != EngineOk)
        return QByteArray();
    const Volume *v = model->volume();
    QByteArray key;
    auto put = [&key](const void *p, int bytes) { key.append(static_cast<const char *>(p), bytes); };
    // Pointers tell volumes apart, and the slice counts below tell a volume that is still being
    // filled from its earlier state. Each array has elements of one size, so no padding bytes with
    // chance contents get into the key.
    const void *identity[3] = {model, v, v->storage};
    const int32_t filled[3] = {v->storedSlices, v->appendedSlices, v->zWindowStart};
    const int32_t sizes[4] = {size.width(), size.height(), width(), height()};
    const double mapping[9] = {placement.m11(), placement.m12(), placement.m13(), placement.m21(), placement.m22(),
                               placement.m23(), placement.m31(), placement.m32(), placement.m33()};
    const double slab[3] = {m_slabThickness, spacing(), double(effectiveProjectionMode())};
    put(identity, sizeof identity);
    put(filled, sizeof filled);
    put(sizes, sizeof sizes);
    put(clip.data(), 16 * sizeof(double));
    put(view.data(), 16 * sizeof(double));
    put(mapping, sizeof mapping);
    put(slab, sizeof slab);
    return key;
}

// Paints the picture and over it the overlays of the listed tools, in the order of the view's
// paint tools and not of the list. With no tool listed, or no picture, it ends after the first
// step.
void MPRRenderView::drawToImage(QImage &out, const ToolViewContext &context, const QVector<WindowLevel> &windows,
                                const QVector<RenderConfig> &presets, const QStringList &toolIds)
{
    out = renderToImage(context, windows, presets);
    // Painted over below: the spare's share of it would make the painter copy it.
    m_spareFrame = QImage();
    if (toolIds.isEmpty() || out.isNull())
        return;
    QPainter painter(&out);
    ToolViewContext ctx = context;
    for (int i = 0; i < paintToolCount(); ++i)
        if (toolIds.contains(paintTool(i)->toolId()))
            paintTool(i)->paintOverlay(ctx, &painter);
}

// The slice road is taken for a turned, mirrored, or coloured view, once at least one window and
// preset have been stored; before that there is nothing to colour slices with.
bool MPRRenderView::paintsSlices() const
{
    return (!m_viewTransform.isIdentity() || m_colourLayers) && !m_layerWindows.isEmpty() && !m_layerPresets.isEmpty();
}

// The slice road applies one preset per layer. A layer with several masks has a table for each,
// which only the engine's frame shows, so that frame is turned instead.
bool MPRRenderView::slicesFromFrame() const
{
    for (int i = 0; i < layerCount(); ++i)
        if (sceneGetMaskCount(m_scene, i) > 1)
            return true;
    return false;
}

void MPRRenderView::render(RenderParams *params, bool asynchronous)
{
    // The slice road cuts its own picture: the engine's frame would not show, so the engine is
    // given no output to render into (it then draws nothing) and gets it back afterwards.
    const bool sliceRoad = m_scene && paintsSlices() && !slicesFromFrame();
    // The engine's frame is about to be used, so the tables held back by applyRenderConfig must
    // reach it first.
    if (!sliceRoad)
        writePendingTables();
    // Rendering without an output is confined to a synchronous call with an image at hand; the
    // other cases go to the base class unchanged.
    if (asynchronous || !params || params->image.isNull() || !sliceRoad) {
        VolumeRenderView::render(params, asynchronous);
        return;
    }
    const QImage &image = params->image;
    // The size is still given with the null output; four bytes per pixel make up a row.
    sceneSetOutputImage(m_scene, nullptr, image.width(), image.height(), image.width() * 4);
    VolumeRenderView::render(params, asynchronous);
    // The image is checked and its address taken again, since the base class's render had access
    // to params.
    if (!params->image.isNull())
        sceneSetOutputImage(m_scene, params->image.bits(), params->image.width(), params->image.height(),
                            params->image.width() * 4);
}

bool MPRRenderView::drawsOpaqueFrame() const
{
    // The picture is drawn as it shows over black; a tool that paints below it would show
    // through the engine's clear pixels, so its view keeps the painted background.
    for (int i = 0; i < paintToolCount(); ++i)
        if (paintTool(i)->paintsUnderlay())
            return false;
    return true;
}

// On the slice road the finished picture is made here when it is missing and then replaces the
// engine's frame. Repaints with nothing changed reuse it.
void MPRRenderView::drawImage(QPainter *painter, QImage *image)
{
    QImage *frame = image;
    if (paintsSlices()) {
        if (m_cachedFrame.isNull()) {
            // With several masks the engine's frame is the source and just needs the view's turn;
            // the straight frame already has the masks' colours.
            if (slicesFromFrame() && image) {
                const Image2D engine(*image);
                Image2D placed(size(), engine);
                placed.transform(engine, centredViewTransform(), 1);
                m_cachedFrame = placed.toQImage(RenderConfig(), WindowLevel(0.0f, 0.0f, 0.0f));
            } else {
                ToolViewContext context(this, size(), 96, 96, layerToWidgetTransform(0) * centredViewTransform());
                context.setOffScreen(true);
                m_cachedFrame = renderToImage(context, m_layerWindows, m_layerPresets);
            }
        }
        frame = &m_cachedFrame;
    }
    const bool shown = frame && !frame->isNull();
    if (drawsOpaqueFrame()) {
        // Nothing below the picture shows: a frame that covers the widget is written as it
        // shows over black, instead of clearing the widget and blending the frame over it.
        const bool premultiplied = shown && (frame->format() == QImage::Format_ARGB32_Premultiplied ||
                                             frame->format() == QImage::Format_RGB32);
        // A smaller frame, or one with another pixel ratio, has to go through the painter, which
        // places and scales it.
        if (premultiplied && frame->size() == size() && frame->devicePixelRatio() == 1.0 &&
            overBlackInto(painter, *frame))
            return;
        painter->fillRect(rect(), Qt::black);
    }
    if (shown)
        VolumeRenderView::drawImage(painter, frame);
}

// Returns false before the first pixel is written if the painter does more than place pixels, and
// the caller then paints the ordinary way. True means that the frame's visible part is done.
bool MPRRenderView::overBlackInto(QPainter *painter, const QImage &frame)
{
    // Straight into the picture the painter paints on, where it is a plain image that the frame
    // lands on pixel for pixel, inside the region the painter may paint.
    QPaintEngine *engine = painter->paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    const QTransform toDevice = painter->deviceTransform();
    // A scale, a clip, an opacity or another composition mode would be bypassed by writing to
    // memory, so each of them rules the direct way out.
    if (!device || device->devType() != QInternal::Image || toDevice.type() > QTransform::TxTranslate ||
        painter->hasClipping() || painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter->opacity() != 1.0)
        return false;
    QImage *target = static_cast<QImage *>(device);
    // The shift has to be whole pixels, as a fraction would call for interpolation.
    const QPointF offset = toDevice.map(QPointF(0.0, 0.0));
    // A shared image would be copied by the write, away from the painter's.
    if ((target->format() != QImage::Format_RGB32 && target->format() != QImage::Format_ARGB32_Premultiplied) ||
        target->devicePixelRatio() != 1.0 || offset != QPointF(offset.toPoint()) || !target->isDetached())
        return false;
    const QRect placed(offset.toPoint(), frame.size());
    // An empty system clip means that there is no limit, so the whole target is taken.
    QRegion region = engine->systemClip();
    if (region.isEmpty())
        region = target->rect();
    region &= placed & target->rect();
    uchar *bits = target->bits();
    const qsizetype stride = target->bytesPerLine();
    // Rows and columns of the frame are counted from where it is placed: with the frame placed at
    // x = 20, a region rectangle starting at x = 30 reads from column 10.
    for (const QRect &r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            opaqueRow(reinterpret_cast<const uint32_t *>(frame.constScanLine(y - placed.top())) +
                          (r.left() - placed.left()),
                      reinterpret_cast<uint32_t *>(bits + y * stride) + r.left(), r.width());
#ifdef __SSE2__
    // Streaming stores are weakly ordered; the fence makes them visible before anything written
    // after it, such as a signal that the picture is ready.
    _mm_sfence();
#endif
    return true;
}

// ---- navigation -------------------------------------------------------------------------------

double MPRRenderView::modelUnitStep() const
{
    VolumeModel *model = volumeModel(0);
    if (!model)
        return 0.0;
    // One slice as a fraction of the volume's extent, the unit of eye depth: 2 mm in 400 mm is
    // 0.005. 0 means that no step is known.
    const double unit = model->volumeExtent();
    return unit > 0.0 ? model->sliceSpacing() / unit : 0.0;
}

void MPRRenderView::mousePressEvent(QMouseEvent *event)
{
    VolumeRenderView::mousePressEvent(event);
    emit viewSelected();
}

void MPRRenderView::mouseReleaseEvent(QMouseEvent *event) { VolumeRenderView::mouseReleaseEvent(event); }

// With a navigation button held, Ctrl zooms about the press position and Shift pans; with neither,
// nothing moves and the tool is not asked. Without the button the event goes to the current tool.
void MPRRenderView::mouseMoveEvent(QMouseEvent *event)
{
    // Two or more fingers make a pinch, and the mouse events that come with it would move the
    // picture a second time.
    if (m_trackedTouches.size() > 1)
        return;
    // Read before it is overwritten at the end, as the movement is the difference between the two
    // positions.
    const QPointF last = lastMousePosition();
    if (isNavigationButtonHeld(event)) {
        if (event->modifiers() & Qt::ControlModifier)
            zoomBy(event->localPos().y() - last.y(), pressPosition());
        else if (event->modifiers() & Qt::ShiftModifier)
            panBy(event->localPos().x() - last.x(), event->localPos().y() - last.y());
    } else if (BaseControllerTool *tool = currentTool()) {
        if (tool->mouseMoveEvent(this, event))
            update();
    }
    setLastMousePosition(event->localPos());
}

// The current tool is asked first, then Ctrl zooms about the pointer, and otherwise the wheel goes
// through the slices if that is switched on.
void MPRRenderView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // Events with a horizontal part, or none at all, are ignored and so go on to the parent
    // widget.
    if (delta.y() == 0 || delta.x() != 0) {
        event->ignore();
        return;
    }
    if (BaseControllerTool *tool = currentTool()) {
        if (tool->wheelEvent(this, event)) {
            update();
            return;
        }
    }
    if (!volumeModel(0))
        return;
    if (event->modifiers() & Qt::ControlModifier) {
        // A wheel notch is 120 units, so one notch forward gives -10 steps, which zoomBy turns
        // into a factor of 1.05.
        zoomBy(delta.y() * -10.0 / 120.0, event->position());
    } else if (m_wheelScrollsSlices) {
        // Steps that arrive before the next frame add up, so that n notches move n slices.
        const double pending = pendingTranslation()[2];
        // depthAfterMove returns a total, while the base class adds up increments, so what is
        // already pending is taken off.
        addPendingTranslationZ(depthAfterMove(pending, -modelUnitStep() * delta.y() / 120.0) - pending);
        update();
    }
}

double MPRRenderView::depthAfterMove(double pending, double move) const
{
    // The plane, at eye depth 0, stays within half a step of layer 0's first and last slice, and
    // a move past them goes by whole steps so that it keeps meeting slices. A move by less than a
    // step (the arrow keys) stops at the end slice: past its centre the engine draws nothing.
    const double step = modelUnitStep();
    double box[6];
    if (!(step > 0.0) || !layerBox(0, false, box))
        return pending + move;
    // The pending translation is added to the layer's eye depths, so the plane at 0 meets the
    // depth d when the translation is -d. That swaps and negates the ends of the box.
    const double first = -box[5], last = -box[2];
    const double highest = last + step / 2.0, lowest = first - step / 2.0;
    double target = pending + move;
    // With last at 0.1 and a step of 0.01 the limit is 0.105. From 0.08 a move of 0.05 would reach
    // 0.13; floor(0.025 / 0.01) = 2 steps fit, so it ends at 0.1.
    if (target > highest)
        target = pending + step * std::floor((highest - pending) / step);
    else if (target < lowest)
        target = pending - step * std::floor((pending - lowest) / step);
    // A small move from 0.098 by 0.004 stops at last, 0.1. Taking the larger of pending and last
    // keeps a plane that is already past the end slice from jumping back.
    if (std::fabs(move) < step)
        target = move > 0 ? std::min(target, std::max(pending, last)) : std::max(target, std::min(pending, first));
    return target;
}

// Ten steps divide the zoom by 1.05 and minus ten multiply it. The pan is corrected so that the
// point under centre keeps its place.
void MPRRenderView::zoomBy(double steps, const QPointF &centre)
{
    const double a = std::pow(1.05, steps / -10.0);
    m_zoom *= a;
    const double s = std::min(width(), height()) * m_zoom;
    // The new zoom is already in s. At 800 x 800, zoom 1 and a = 1.05, a point 100 pixels right of
    // the middle would move to 105; 100 * -0.05 / 840 is the correction in pan units, and 840
    // pixels to the unit make it 5 pixels back.
    QPointF v = (centre - QPointF(width() / 2.0, height() / 2.0)) * (1.0 - a) / (s > 0.0 ? s : 1.0);
    // The pan is applied before the view's turn, so the correction, measured on the turned
    // picture, is brought back into the unturned axes.
    v = inverseVector(m_viewTransform, v);
    m_pan[0] -= v.x();
    m_pan[1] -= v.y();
    m_cachedFrame = QImage();
    // The projection takes in the new zoom and pan before the frame is requested, so that the
    // frame is drawn with them.
    updateProjection(m_ownBuffer.image);
    requestRender();
    emit imageProjectionChanged();
    emit zoomChanged(m_zoom);
}

void MPRRenderView::panBy(double dx, double dy)
{
    // One pan unit is the shorter side times the zoom: at 800 x 600 and zoom 2 it is 1200 pixels,
    // and a drag of 60 pixels changes the pan by 0.05. A widget without area has no such unit, and
    // nothing moves.
    const double c = std::min(width(), height()) * m_zoom;
    if (c <= 0.0)
        return;
    const QPointF v = inverseVector(m_viewTransform, QPointF(dx / c, dy / c));
    m_pan[0] -= v.x();
    m_pan[1] -= v.y();
    m_cachedFrame = QImage();
    updateProjection(m_ownBuffer.image);
    requestRender();
    emit imageProjectionChanged();
}

void MPRRenderView::touchPressed(const QTouchEvent::TouchPoint &point)
{
    VolumeRenderView::touchPressed(point);
    emit viewSelected();
}

void MPRRenderView::touchMoved(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *tool = currentTool())
        if (tool->touchMoveEvent(this, point))
            update();
    // Stored after the tool has seen the event, so that the tool can still compare with the
    // position before.
    setLastMousePosition(point.pos());
}

void MPRRenderView::touchReleased(const QTouchEvent::TouchPoint &point) { VolumeRenderView::touchReleased(point); }

void MPRRenderView::touchHeld(const QTouchEvent::TouchPoint &point)
{
    if (BaseControllerTool *tool = currentTool())
        if (tool->touchHeldEvent(this, point))
            update();
}
