/*
 * Loads a series layer by layer on its own thread and turns the stacks into volumes held through
 * cache handles. run() has loadAndSort() load the layers that still need it, then calls
 * buildLayer() for one layer after another, trying device 0 when another device fails.
 * buildLayer() takes cache entries, reserves device memory, appends decoded slices and publishes
 * the finished models. Both steps report through m_errorText, which is empty after success. The
 * series must be set before the thread starts.
 */
#include "volumeview/LoadVolumeForSeriesThread.h"

#include "engine/VolumeEngine.h"
#include "image2d/Image2D.h"
#include "series/Series.h"
#include "volumeview/LoadPixelDataThread.h"
#include "volumeview/RenderDeviceManager.h"
#include "volumeview/SliceStack.h"
#include "volumeview/VolumeModel.h"

#include <QCoreApplication>

#include <algorithm>
#include <future>

namespace {

// On a pool of 8 threads a batch is up to 40 slices. Since the next batch decodes while one is
// appended, handles for about two batches can be held at once.
constexpr int slicesPerThread = 5;

QString text(const char *source) { return QCoreApplication::translate("QObject", source); }

// Maps a model's format to the matching image type. A format outside these four becomes
// ImagePixelNone, which buildLayer() then compares with the type of the frames.
ImagePixelType imageTypeOf(int pixelFormat)
{
    switch (pixelFormat) {
    case VolumeModel::FormatInt8:
        return ImagePixelInt8;
    case VolumeModel::FormatUInt8:
        return ImagePixelUInt8;
    case VolumeModel::FormatInt16:
        return ImagePixelInt16;
    case VolumeModel::FormatUInt16:
        return ImagePixelUInt16;
    default:
        return ImagePixelNone;
    }
}

} // namespace

LoadVolumeForSeriesThread::LoadVolumeForSeriesThread() = default;

LoadVolumeForSeriesThread::~LoadVolumeForSeriesThread()
{
    // run() and the workers' hook use this object's members: stop them before those go.
    requestCancel();
    // The cancel request has to come first, otherwise this would sit through the whole remaining
    // load.
    wait();
}

void LoadVolumeForSeriesThread::setSeries(const QSharedPointer<Series> &series)
{
    m_series = series;
    m_frameGroupKind = 2;
}

void LoadVolumeForSeriesThread::setRenderConfig(const RenderConfig &config) { m_renderConfig = config; }

QString LoadVolumeForSeriesThread::errorText() const { return m_errorText; }

QVector<QVector<CacheHandle>> LoadVolumeForSeriesThread::volumeHandles() const { return m_volumeHandles; }

// Can be asked while the load is running, hence the lock. A missing or empty series gives 0, which
// also avoids the division by zero, and the clamp keeps the result within 0 to 1.
float LoadVolumeForSeriesThread::progress()
{
    QMutexLocker locker(&m_loadProgressMutex);
    const int count = m_series ? m_series->imageObjectCount() : 0;
    if (count <= 0)
        return 0.0f;
    return std::clamp(float(m_loadedImages) / float(count), 0.0f, 1.0f);
}

void LoadVolumeForSeriesThread::imageLoadedHook(int position, int sequence)
{
    LoadSeriesThread::imageLoadedHook(position, sequence);
    QMutexLocker locker(&m_loadProgressMutex);
    // Positions may arrive out of order from several workers. Taking the maximum keeps the counter
    // from going back: 5 followed by 3 stays 5.
    m_loadedImages = std::max(m_loadedImages, position);
}

void LoadVolumeForSeriesThread::run()
{
    if (!m_series) {
        m_errorText = text("Error: invalid thread parameters");
        return;
    }
    const int layerCount = loadAndSort();
    if (layerCount < 0)
        return;
    // Read once, so the layers all start on the same device even if the current one changes during
    // the run.
    const int device = RenderDeviceManager::currentDevice();
    bool built = true;
    for (int layer = 0; layer < layerCount && built; ++layer) {
        // Drops the text of an earlier attempt, so that whatever is found after the loop belongs
        // to the last one.
        m_errorText.clear();
        built = buildLayer(layer, device);
        // A stop ends the run: building the layer again elsewhere would only stop again.
        if (!built && device != 0 && !isCancelRequested()) {
            m_errorText.clear();
            built = buildLayer(layer, 0);
        }
    }
    // buildLayer() can fail without a message, for example when no cache entry is obtained; the
    // general text covers that case.
    if (built)
        m_errorText.clear();
    else if (m_errorText.isEmpty())
        m_errorText = text("Error: unable create volume");
}

// Returns the number of layers, or -1 with m_errorText set. On success m_volumeHandles has one
// slot per layer, which buildLayer() relies on when it indexes by layer.
int LoadVolumeForSeriesThread::loadAndSort()
{
    const int layerCount = m_series->layerCount();
    for (int layer = 0; layer < layerCount; ++layer) {
        Series *layerSeries = m_series->layerSeries(layer);
        if (!layerSeries) {
            m_errorText = text("Error: unable load and sort series");
            return -1;
        }
        // A layer that already has its frame groups and is in this load state is not loaded again.
        if (layerSeries->hasFrameGroup(m_frameGroupKind, false) && layerSeries->loadState() == 2)
            continue;
        {
            QMutexLocker locker(&m_loadProgressMutex);
            m_loadedImages = 0;
        }
        if (!loadSeriesImages(layerSeries, m_frameGroupKind, true, true)) {
            m_errorText = isCancelRequested() ? text("stopped by user") : text("Error: unable load and sort series");
            // The user is told which file stood in the way, and why.
            const QVector<SeriesLoadFailure> failures = loadFailures();
            if (!isCancelRequested() && !failures.isEmpty()) {
                const SeriesLoadFailure &first = failures.first();
                // True when the reason can stand alone, either because there is no path or because
                // the reason already mentions it. Otherwise the path is put in front.
                const bool named = first.filePath.isEmpty() || first.reason.contains(first.filePath);
                m_errorText += QLatin1Char('\n') + (named ? first.reason : text("%1: %2").arg(first.filePath, first.reason));
            }
            return -1;
        }
    }
    m_volumeHandles.resize(layerCount);
    return layerCount;
}

// Builds or finds the volumes of one layer on one device. Entries are acquired first, then memory
// is reserved, volumes attached, slices appended, and only at the end are models handed to the
// cache. Until then new models belong to this function, which is why fail() can delete them.
bool LoadVolumeForSeriesThread::buildLayer(int layer, int device)
{
    CacheManager *cache = CacheManager::instance();
    Series *layerSeries = m_series->layerSeries(layer);
    if (!cache || !layerSeries)
        return false;
    const int stackCount = layerSeries->stackCount(m_frameGroupKind);
    QVector<CacheHandle> &handles = m_volumeHandles[layer];
    handles = QVector<CacheHandle>(stackCount);
    QVector<VolumeModel *> models(stackCount, nullptr);
    // Marks the models made here. Those found in the cache stay false, so they are not attached,
    // filled, deleted or published again.
    QVector<bool> created(stackCount, false);
    QVector<SliceStack> stacks(stackCount);
    uint64_t bytes = 0;
    bool reserved = false;
    // Counts the entries really taken, so a failure halfway finishes just those and does not touch
    // the empty handles after them.
    int obtained = 0;

    // A failed build leaves nothing of its own: its models are deleted, its reservation given
    // back, and every entry it took is finished, so no other loader waits on it.
    auto fail = [&](const QString &message) {
        if (!message.isEmpty())
            m_errorText = message;
        for (int s = 0; s < stackCount; ++s) {
            if (created[s])
                delete models[s];
        }
        if (reserved)
            cache->releaseBytes(device, bytes);
        // Must happen before the handles are cleared, because the entries are reached through
        // them.
        for (int s = 0; s < obtained; ++s)
            cache->finishLoading(handles[s].entry());
        handles.clear();
        return false;
    };

    for (int s = 0; s < stackCount; ++s) {
        // The device is part of the key, so a second attempt on device 0 works with other entries
        // than the failed one.
        const CacheKey key(layerSeries->stackCacheKey(false, s, QString()), VolumeModel::cacheTypeId(), device);
        handles[s] = cache->acquire(key);
        if (!handles[s].entry())
            return fail(QString());
        ++obtained;
        if (handles[s].data()) {
            models[s] = static_cast<VolumeModel *>(handles[s].data());
            continue;
        }
        stacks[s] = SliceStack(layerSeries, s, SliceStack::WholeStack);
        // A volume needs at least two slices; a single one has no extent between slices.
        if (stacks[s].count() < 2)
            return fail(text("Error: not enough slices"));
        models[s] = new VolumeModel(layerSeries, s, SliceStack::WholeStack);
        created[s] = true;
        if (!models[s]->hasVolume())
            return fail(text("Error: out of memory"));
        bytes += uint64_t(models[s]->byteSize());
    }

    // Nothing had to be built, as when every stack was already cached. The entries still have to
    // be finished, and reservation and upload are skipped.
    if (bytes == 0) {
        for (int s = 0; s < stackCount; ++s)
            cache->finishLoading(handles[s].entry());
        return true;
    }
    // One reservation covers the new models of the layer together, so a lack of memory shows
    // before any slice is decoded.
    if (!cache->reserve(device, bytes))
        return fail(text("Error: out of memory"));
    reserved = true;

    for (int s = 0; s < stackCount; ++s) {
        if (!created[s])
            continue;
        // Attaching is tried again after each eviction that freed something. An eviction result of
        // 0 means no more room can be made, which ends the loop.
        for (;;) {
            const int status = volumeAttachDevice(models[s]->volume(), device, device);
            if (status == 0)
                break;
            // Only a full device is made room on; any other refusal is final.
            if (status != EngineOutOfMemory)
                return fail(text("Error: unable create volume"));
            if (cache->evict(device, uint64_t(models[s]->byteSize())) == 0)
                return fail(text("Error: out of memory"));
        }
    }

    // Declared outside the loops so that one scratch buffer serves slice after slice.
    QByteArray converted;
    for (int s = 0; s < stackCount && s < layerSeries->stackCount(m_frameGroupKind); ++s) {
        if (!created[s])
            continue;
        VolumeModel *model = models[s];
        const SliceStack &stack = stacks[s];
        const int format = model->pixelFormat();
        const ImagePixelType type = imageTypeOf(format);
        const int valueBytes = VolumeModel::elementSize(format);
        const QSize sliceSize = model->sliceSize();
        const QSize reslicedSize = model->reslicedSize();
        // A 512 by 512 slice of 2-byte values needs 524288 bytes. The widening to 64 bits comes
        // before the multiplication, so large slices don't overflow an int.
        const uint64_t sliceBytes = uint64_t(sliceSize.width()) * uint64_t(sliceSize.height()) * valueBytes;
        // The next batch decodes on the pool while this one is appended; a stop or failure
        // waits for it, so that no job outlives the stack it reads.
        std::future<QVector<QList<CacheHandle>>> next;
        const auto stop = [&](const QString &message) {
            if (next.valid())
                next.wait();
            return fail(message);
        };
        int n = 0;
        while (n < stack.count()) {
            if (isCancelRequested())
                return stop(text("stopped by user"));
            // The first batch is decoded right here, later ones come from the future. get() leaves
            // the future invalid, so stop() waits only for a batch that is still outstanding.
            const QVector<QList<CacheHandle>> batch = next.valid() ? next.get() : loadPixelDataBatch(stack, n, slicesPerThread);
            if (batch.isEmpty())
                return stop(text("Error: invalid slice #%1: %2").arg(n + 1).arg(text("no slice data")));
            // With 100 slices and batches of 40, batches start at 0, 40 and 80; after the last no
            // further one is launched.
            if (n + batch.size() < stack.count()) {
                const int start = n + batch.size();
                // start is captured by value because n moves on while the job runs. The stack is
                // captured by reference and has to stay in place until the job ends.
                next = std::async(std::launch::async, [&stack, start] { return loadPixelDataBatch(stack, start, slicesPerThread); });
            }
            // k counts within the batch and n within the stack. At the end n equals the start
            // already given to the next batch.
            for (int k = 0; k < batch.size(); ++k, ++n) {
                const SeriesFrame frame = stack.frame(n);
                const CacheHandle pixels = batch.at(k).isEmpty() ? CacheHandle() : batch.at(k).first();
                QString detail = text("no slice data");
                // Messages count slices from 1, so index 0 is reported as #1. detail goes into the
                // size check by name, which lets that check supply a reason of its own.
                if (!pixels.data())
                    return stop(text("Error: invalid slice #%1: %2").arg(n + 1).arg(detail));
                if (!model->checkSliceSize(frame.size, detail))
                    return stop(text("Error: invalid slice #%1: %2").arg(n + 1).arg(detail));
                // The model reads its own format and size from the block: a slice of another
                // pixel type or a shorter block would be read past its end.
                if (frame.pixelType() != type || pixels.entry()->size() < sliceBytes)
                    return stop(text("Error: invalid slice #%1: %2").arg(n + 1).arg(text("different pixel format")));
                const void *values = model->rescaledSlice(stack, n, pixels.data(), converted);
                int status = 0;
                // When the model's grid differs from the slice's, the slice is first resampled
                // into an image of the resliced size, using the offset of this frame. Otherwise
                // the values are appended directly.
                if (reslicedSize != sliceSize) {
                    const Image2D source(sliceSize, type, model->rescale().slope(), model->rescale().intercept(), values);
                    Image2D target(reslicedSize, type, model->rescale().slope(), model->rescale().intercept());
                    target.transform(source, model->frameOffset(stack, n), 1);
                    status = volumeAppendSlice(model->volume(), target.constBits(), format);
                } else {
                    status = volumeAppendSlice(model->volume(), values, format);
                }
                if (status != 0)
                    return stop(text("Error: unable to add slice to volume"));
                // Checked after every slice as well, so a stop doesn't have to wait for the rest
                // of the batch.
                if (isCancelRequested())
                    return stop(text("stopped by user"));
            }
        }
    }

    QThread *guiThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    for (int s = 0; s < stackCount; ++s) {
        if (created[s]) {
            // A QObject can only be pushed away by the thread it lives in, so the move happens
            // here, before the model is published and while this thread still runs.
            if (guiThread)
                models[s]->moveToThread(guiThread);
            handles[s].entry()->setData(models[s], uint64_t(models[s]->byteSize()));
        }
        // Comes after setData(), so a loader waiting for the entry finds the model in it. Entries
        // that were already filled are finished too, since they were acquired in the same way.
        cache->finishLoading(handles[s].entry());
    }
    return true;
}
