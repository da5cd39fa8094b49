// Frames of a series once addressed: records, tags, decoded blocks, images and overlays of one
// entry, and the series-wide facts taken from the representative object.
#include "series/Series.h"

#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "foundation/Matrix4x4d.h"
#include "presets/WindowLevel.h"
#include "series/DicomUtilsSeries.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstdint>

namespace {

// Guards s_histogramProvider, which all series share. It is separate from the mutex of each series
// and is held only while the provider is copied or replaced.
QMutex s_providerMutex;
Series::HistogramProvider s_histogramProvider;

// The frame of the object that a request names: an entry naming a frame accepts only
// frameInObject 0; a whole-object entry takes frameInObject, which must lie inside the object
// once its header is known.
bool requestedFrame(const SeriesSortEntry &entry, int frameInObject, int &used)
{
    if (!entry.isValid() || !entry.object)
        return false;
    if (entry.frame >= 0) {
        if (frameInObject != 0)
            return false;
        used = entry.frame;
        return true;
    }
    if (frameInObject < 0)
        return false;
    // Before the header is read, the number of frames is unknown and a frame too high is let
    // through; frame() therefore asks again after reading.
    if (entry.object->isImageInfoLoaded() && frameInObject >= entry.object->imageInfo().numberOfFrames)
        return false;
    used = frameInObject;
    return true;
}

template <typename Sample>
void countSamples(const void *block, int64_t pixels, int stride, int *bins, int first, int last)
{
    const auto *values = static_cast<const Sample *>(block);
    for (int64_t i = 0; i < pixels; ++i) {
        // Values outside the range are counted in the end bins instead of being dropped: with a
        // range of 0 to 99, 250 goes to bin 99 and -5 to bin 0. The stride picks one sample per
        // pixel, so with 3 samples pixel 2 reads value 6.
        const int v = std::clamp(int(values[i * stride]), first, last);
        ++bins[v - first];
    }
}

} // namespace

// Reads the header first when it is not known yet, then copies the facts of one frame into a
// record. A refused request or a failed read gives the empty record. The caller must hold neither
// the study's nor the series' mutex.
SeriesFrame Series::frame(const SeriesSortEntry &entry, int, int, int frameInObject)
{
    int used = 0;
    if (!requestedFrame(entry, frameInObject, used))
        return {};
    DicomObject *object = entry.object;
    if (!object->isImageInfoLoaded()) {
        // The reader takes the study's mutex, then the series': this thread holds neither here.
        DcmFileFormat file;
        if (!DicomUtils::readObjectFile(object, file, true, this))
            return {};
        // A whole-object request for a frame the object turns out not to have.
        if (!requestedFrame(entry, frameInObject, used))
            return {};
    }
    const DcmImageInfo info = object->imageInfo();
    SeriesFrame record;
    record.displaySize = info.displaySize(used);
    record.size = info.size();
    record.frameInfo = object->getImageFrameInfo(used);
    record.samplesPerPixel = info.samplesPerPixel;
    record.bitsAllocated = info.bitsAllocated;
    record.bitsStored = info.bitsStored;
    record.pixelRepresentation = info.pixelRepresentation;
    if (entry.frame >= 0) {
        // Frame indexes start at 0 and the shown number at 1, so index 4 gives 5. For a whole
        // object, an image number that is not an integer gives 0, while an empty one gives -1.
        record.frameNumber = entry.frame + 1;
    } else {
        const QString number = object->imageNumber();
        record.frameNumber = number.isEmpty() ? -1 : number.toInt();
    }
    if (info.hasSliceLocation)
        record.sliceLocation = info.sliceLocation;
    // An entry naming a frame stands for that frame alone, so it reports 1 however many frames its
    // object has.
    record.numberOfFrames = entry.frame >= 0 ? 1 : info.numberOfFrames;
    record.frameTime = float(info.frameTime);
    record.hasFrameTime = info.hasFrameTime;
    if (info.overlayColumns != 0 && info.overlayRows != 0) {
        record.overlaySize = QSize(info.overlayColumns, info.overlayRows);
        record.overlayOrigin = info.overlayOrigin;
    }
    return record;
}

SeriesFrame Series::frameAt(int group, int index, int stack, int frameInObject)
{
    // The entry is looked up under the series' lock and the frame made outside it: making it may
    // read the object's file, which locks the study before the series.
    return frame(frameRef(group, index, stack), group, stack, frameInObject);
}

// The lookup uses the frame that requestedFrame settles on, so an entry naming frame 4 reads the
// tags of frame 4 although frameInObject is 0.
DicomTagsPointer Series::frameTags(const SeriesSortEntry &entry, int, int, int frameInObject) const
{
    int used = 0;
    if (!requestedFrame(entry, frameInObject, used))
        return {};
    return entry.object->frameTags(used);
}

DicomTagsPointer Series::frameTagsAt(int group, int index, int stack, int frameInObject) const
{
    return frameTags(frameRef(group, index, stack), group, stack, frameInObject);
}

// The handle may come back without data, so users must test constData() before reading, as
// frameImage and frameOverlay do.
CacheHandle Series::framePixelData(const SeriesSortEntry &entry, int, int, int frameInObject) const
{
    int used = 0;
    if (!requestedFrame(entry, frameInObject, used))
        return {};
    return entry.object->pixelData(used);
}

QList<CacheHandle> Series::framePixelDataList(int group, int index, int stack, int frameInObject) const
{
    // Decoding runs without the series' lock, so that the frames of one series decode in parallel.
    return {framePixelData(frameRef(group, index, stack), group, stack, frameInObject)};
}

// The record is made before the block is fetched, so the header is known by the time the pixels
// are decoded.
Image2D Series::frameImage(const SeriesSortEntry &entry, int group, int stack, int frameInObject)
{
    const SeriesFrame record = frame(entry, group, stack, frameInObject);
    if (record.isEmpty())
        return Image2D();
    const CacheHandle block = framePixelData(entry, group, stack, frameInObject);
    // Computed in 64 bits so that large images do not overflow. A 512 x 512 image with 2 bytes per
    // pixel needs 524288 bytes; a block may be larger, since an overlay can follow the pixels, but
    // not smaller.
    const int64_t needed = int64_t(record.displaySize.width()) * record.displaySize.height()
                           * bytesPerPixel(record.pixelType());
    if (!block.constData() || uint64_t(needed) > block.entry()->size())
        return Image2D();
    return Image2D(record, block.constData());
}

Image2D Series::frameImageAt(int group, int index, int stack, int frameInObject)
{
    return frameImage(frameRef(group, index, stack), group, stack, frameInObject);
}

// The overlay is taken from the decoded block, where its bit plane follows the pixels. A null
// bitmap means that the frame has no usable overlay.
QBitmap Series::frameOverlay(const SeriesSortEntry &entry, int group, int stack, int frameInObject)
{
    const SeriesFrame record = frame(entry, group, stack, frameInObject);
    if (!record.overlaySize.isValid())
        return QBitmap();
    const CacheHandle block = framePixelData(entry, group, stack, frameInObject);
    if (!block.constData())
        return QBitmap();
    const int64_t pixelBytes = int64_t(record.displaySize.height()) * record.displaySize.width()
                               * record.bitsAllocated * record.samplesPerPixel / 8;
    // The plane starts at an even offset: 3 x 3 pixels of 8 bits take 9 bytes, so it starts at 10.
    // An overlay of 10 columns and 4 rows then needs 2 bytes per row, 8 in all, and the block must
    // hold at least 18.
    const int64_t start = pixelBytes + pixelBytes % 2;
    // Rows of whole bytes, as the decoder writes them; a plane that would run past the block
    // (bits allocated that are no multiple of 8, for one) is no overlay of this block.
    const int64_t planeBytes = int64_t(record.overlaySize.width() + 7) / 8 * record.overlaySize.height();
    if (start < 0 || uint64_t(start + planeBytes) > block.entry()->size())
        return QBitmap();
    const auto *plane = static_cast<const uchar *>(block.constData()) + start;
    // In this format the lowest bit of each byte is the leftmost pixel.
    return QBitmap::fromData(record.overlaySize, plane, QImage::Format_MonoLSB);
}

QBitmap Series::frameOverlayAt(int group, int index, int stack, int frameInObject)
{
    return frameOverlay(frameRef(group, index, stack), group, stack, frameInObject);
}

// A whole-object entry names no frame, so the caller's defaultFrame fills the gap; an entry naming
// a frame ignores it.
SeriesImageRef Series::frameImageRef(int group, int index, int stack, int defaultFrame) const
{
    const SeriesSortEntry entry = frameRef(group, index, stack);
    return SeriesImageRef{entry.uid, entry.frame < 0 ? defaultFrame : entry.frame};
}

// Describes the series by frame 0 of its representative object. It does not load anything: until
// that header has been read, the result keeps valid unset, which callers must check before using
// the sizes.
SeriesImageFormat Series::imageFormat() const
{
    QMutexLocker locker(&m_mutex);
    SeriesImageFormat format;
    const DicomObject *object = representativeObject();
    if (!object || !object->isImageInfoLoaded())
        return format;
    const DcmImageInfo info = object->imageInfo();
    const DcmImageFrameInfo first = object->getImageFrameInfo(0);
    const QSize display = info.displaySize(0);
    format.valid = true;
    format.width = display.width();
    format.height = display.height();
    format.rescaleIntercept = first.rescaleIntercept();
    format.rescaleSlope = first.rescaleSlope();
    const double spacing = first.minPixelSpacing();
    // A missing spacing becomes 1.0, so later divisions and scalings stay usable.
    format.pixelSpacing = spacing > 0.0 ? float(spacing) : 1.0f;
    format.sliceThickness = first.sliceThickness;
    format.bitsAllocated = info.bitsAllocated;
    format.bitsStored = info.bitsStored;
    format.samplesPerPixel = info.samplesPerPixel;
    format.pixelRepresentation = info.pixelRepresentation;
    format.frameSpacing = float(info.frameSpacing);
    return format;
}

// The output is overwritten even when the result is false, so callers should not expect their
// earlier window to survive.
bool Series::defaultWindowLevel(WindowLevel &windowLevel) const
{
    // An unread object's window comes from its file: read without holding the series.
    float center = 0.0f;
    float width = 0.0f;
    DicomUtils::objectWindow(representativeObject(), center, width);
    windowLevel = WindowLevel(center, width, 0.0f);
    return windowLevel.isValid();
}

// The first three columns are the row direction, the column direction and their cross product;
// there is no translation. An axial image with row (1, 0, 0) and column (0, 1, 0) has the normal
// (0, 0, 1) and gives the identity. Without a representative object, the matrix is left untouched.
bool Series::orientationMatrix(Matrix4x4d &matrix) const
{
    QMutexLocker locker(&m_mutex);
    const DicomObject *object = representativeObject();
    if (!object)
        return false;
    const DcmImageInfo info = object->imageInfo();
    const DcmImageOrientation &o = info.frameOrientation(0);
    const double normal[3] = {o.row[1] * o.column[2] - o.row[2] * o.column[1],
                              o.row[2] * o.column[0] - o.row[0] * o.column[2],
                              o.row[0] * o.column[1] - o.row[1] * o.column[0]};
    std::fill(matrix.data(), matrix.data() + 16, 0.0);
    for (int r = 0; r < 3; ++r) {
        matrix(r, 0) = o.row[r];
        matrix(r, 1) = o.column[r];
        matrix(r, 2) = normal[r];
    }
    matrix(3, 3) = 1.0;
    return true;
}

// Asks only the first image object; if it knows no range, a default for the modality is used, and
// 0 to 32767 for any modality not in the table. The result is therefore true on every path, and
// both outputs are set.
bool Series::storedValueRange(int &smallest, int &largest) const
{
    QMutexLocker locker(&m_mutex);
    qint32 low = 0;
    qint32 high = 0;
    if (!m_imageObjects.isEmpty() && m_imageObjects.first()->storedValueRange(low, high)) {
        smallest = low;
        largest = high;
        return true;
    }
    const struct {
        const char *modality;
        int smallest;
        int largest;
    } defaults[] = {{"CT", -1024, 3071}, {"SC", -1024, 4095}, {"MR", 0, 4095}};
    smallest = 0;
    largest = 32767;
    for (const auto &d : defaults) {
        if (m_modality == QLatin1String(d.modality)) {
            smallest = d.smallest;
            largest = d.largest;
        }
    }
    return true;
}

// The range includes both ends, so bins must have room for last - first + 1 counters. Depending on
// fromObject, the counts come from frame 0 of the object with this uid or from the shared
// provider; without a provider the result is false.
bool Series::histogram(int *bins, int first, int last, bool fromObject, const QString &uid) const
{
    if (!bins || last < first)
        return false;
    if (!fromObject) {
        HistogramProvider provider;
        {
            QMutexLocker providerLocker(&s_providerMutex);
            // The provider is copied under the lock and called after its release, so a slow call
            // does not block others and may itself replace the provider.
            provider = s_histogramProvider;
        }
        return provider ? provider(this, bins, first, last) : false;
    }
    // The frame may be decoded here: the series is not held meanwhile.
    DicomObject *object = objectByUid(uid);
    if (!object)
        return false;
    const CacheHandle block = object->pixelData(0);
    if (!block.constData())
        return false;
    // The bins are cleared before the format is checked, so a refusal further down leaves zeros.
    // The size is widened to 64 bits because last - first can exceed the range of int.
    std::fill(bins, bins + (int64_t(last) - first + 1), 0);
    const DcmImageInfo info = object->imageInfo();
    const QSize display = info.displaySize(0);
    const int64_t pixels = int64_t(display.width()) * display.height();
    const int stride = std::max<int>(1, info.samplesPerPixel);
    const int bytes = info.bitsAllocated / 8;
    // Only whole samples of 1 or 2 bytes are counted. The remainder test is needed because 12 bits
    // divided by 8 also gives 1. The size test keeps the loop inside the block: 256 x 256 pixels
    // with 3 samples of 1 byte need 196608 bytes.
    if ((bytes != 1 && bytes != 2) || info.bitsAllocated % 8 != 0 || pixels <= 0
        || uint64_t(pixels * stride * bytes) > block.entry()->size())
        return false;
    // The sign decides how the same bytes are read: a byte of 0xFF counts as -1 when signed and as
    // 255 when unsigned.
    const bool isSigned = info.pixelRepresentation == 1;
    if (bytes == 1) {
        if (isSigned)
            countSamples<int8_t>(block.constData(), pixels, stride, bins, first, last);
        else
            countSamples<uint8_t>(block.constData(), pixels, stride, bins, first, last);
    } else {
        if (isSigned)
            countSamples<int16_t>(block.constData(), pixels, stride, bins, first, last);
        else
            countSamples<uint16_t>(block.constData(), pixels, stride, bins, first, last);
    }
    return true;
}

// The provider applies to every series at once. Calls already running keep the copy they took, so
// whatever the old provider uses must outlive them.
void Series::setHistogramProvider(const HistogramProvider &provider)
{
    QMutexLocker locker(&s_providerMutex);
    s_histogramProvider = provider;
}
