// Decoding DICOM frames into cache blocks: the toolkit's decoders for native, JPEG, JPEG-LS and
// RLE data, OpenJPEG for JPEG 2000, square-pixel resampling and the overlay bitmap of a frame.
#include "dicom/CopyBits.h"
#include "dicom/DcmImageInfo.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/J2kFragmentStream.h"
#include "dicom/MethodController.h"
#include "foundation/CacheManager.h"
#include "image2d/Image2D.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <QDebug>
#include <QTransform>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

const char *const defaultTransferSyntax = "1.2.840.10008.1.2";

uint64_t roundUpToEven(uint64_t bytes)
{
    return bytes + (bytes & 1u);
}

// The toolkit delivers a colour frame in the data set's planar configuration; blocks hold
// interleaved R, G, B.
void interleavePlanes(uint8_t *block, uint64_t pixels)
{
    std::vector<uint8_t> planes(block, block + 3 * pixels);
    for (uint64_t v = 0; v < pixels; ++v) {
        block[3 * v] = planes[v];
        block[3 * v + 1] = planes[pixels + v];
        block[3 * v + 2] = planes[2 * pixels + v];
    }
}

// The toolkit's RLE decoder trusts the segment header of a frame's fragment and reads through
// whatever offsets it finds there; a frame's header must hold one segment per byte of a pixel,
// starting right after the 64-byte header, rising, and inside the frame's data.
bool rleHeaderIsSound(DcmElement *pixelData, int frame, int numberOfFrames, uint64_t bytesPerPixel)
{
    QVector<DcmPixelItem *> fragments;
    uint64_t length = 0;
    if (!frameFragments(pixelData, frame, numberOfFrames, fragments, length))
        return false;
    DcmPixelItem *head = fragments.first();
    Uint8 *bytes = nullptr;
    if (head->getLength() < 64 || head->getUint8Array(bytes).bad() || !bytes)
        return false;
    auto word = [bytes](int k) {
        const Uint8 *p = bytes + 4 * k;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    };
    const uint32_t segments = word(0);
    if (segments == 0 || segments > 15 || segments != bytesPerPixel)
        return false;
    uint64_t previous = 0;
    for (uint32_t s = 0; s < segments; ++s) {
        const uint64_t offset = word(int(s) + 1);
        if ((s == 0 && offset != 64) || (s > 0 && offset <= previous) || offset >= length)
            return false;
        previous = offset;
    }
    return true;
}

// The toolkit's JPEG decoder finds a frame's bit depth by walking the markers in front of its
// frame header, and never gets past a TEM marker (FF01) there: the thread spins forever. It also
// decodes a code stream of fewer rows, columns or components than the frame, or of 8-bit samples
// under 16 bits allocated, into the front of the block and reports success, leaving the rest of
// the block as it was. The same walk, done first, refuses such a fragment; whatever else the walk
// meets is left to the toolkit, which reports it.
bool jpegHeaderFitsFrame(DcmPixelItem *fragment, const QSize &size, int samplesPerPixel,
                         int bitsAllocated)
{
    Uint8 *data = nullptr;
    if (fragment->getUint8Array(data).bad() || !data)
        return true;
    const uint64_t length = fragment->getLength();
    uint64_t offset = 0;
    while (offset + 4 <= length) {
        if (data[offset] != 0xFF)
            return true;
        const uint8_t marker = data[offset + 1];
        if (marker == 0x01)
            return false;
        if (marker == 0xDA)
            return true;
        const bool frameHeader = (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4
                                  && marker != 0xC8 && marker != 0xCC)
                                 || marker == 0xF7;
        if (frameHeader) {
            // Length, precision, the number of lines and of samples per line, then of components.
            if (offset + 10 > length)
                return true;
            const int precision = data[offset + 4];
            const int rows = (int(data[offset + 5]) << 8) | data[offset + 6];
            const int columns = (int(data[offset + 7]) << 8) | data[offset + 8];
            // The decoders deliver samples of up to 8 bits in bytes, wider ones in 16 bits.
            const int sampleBits = precision <= 8 ? 8 : 16;
            return rows == size.height() && columns == size.width()
                   && data[offset + 9] == samplesPerPixel && sampleBits == bitsAllocated;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            offset += 2;
        else
            offset += ((uint64_t(data[offset + 2]) << 8) | data[offset + 3]) + 2;
    }
    return true;
}

// The fragment the toolkit starts the frame from; when the offset table cannot tell, every
// fragment it might pick.
bool jpegFrameIsSound(DcmElement *pixelData, int frame, int numberOfFrames, const QSize &size,
                      int samplesPerPixel, int bitsAllocated)
{
    DcmPixelSequence *sequence = storedPixelSequence(pixelData);
    if (!sequence)
        return true;
    unsigned long count = 0;
    const unsigned long first = frameFragmentRange(sequence, frame, numberOfFrames, count);
    const unsigned long from = first != 0 ? first : 1;
    const unsigned long to = first != 0 || frame == 0 ? from + 1 : sequence->card();
    for (unsigned long i = from; i < to && i < sequence->card(); ++i) {
        DcmPixelItem *item = nullptr;
        if (sequence->getItem(item, i).good() && item && !jpegHeaderFitsFrame(item, size, samplesPerPixel, bitsAllocated))
            return false;
    }
    return true;
}

bool decodeWithToolkit(DcmElement *pixelData, DcmItem *dataset, int frame, int numberOfFrames,
                       uint64_t storedBytes, uint8_t *block, uint64_t bufferBytes)
{
    Uint32 frameSize = 0;
    if (pixelData->getUncompressedFrameSize(dataset, frameSize).bad() || frameSize != storedBytes)
        return false;
    Uint32 startFragment = 0;
    if (frame > 0) {
        if (DcmPixelSequence *sequence = storedPixelSequence(pixelData)) {
            unsigned long count = 0;
            startFragment = Uint32(frameFragmentRange(sequence, frame, numberOfFrames, count));
        }
    }
    OFString colorModel;
    return pixelData
        ->getUncompressedFrame(dataset, Uint32(frame), startFragment, block, Uint32(bufferBytes),
                               colorModel, nullptr)
        .good();
}

// Resamples the stored frame at the start of the block to the display size with the cubic
// filter, in place.
bool resampleToSquarePixels(uint8_t *block, const QSize &stored, const QSize &display, int frame,
                            const DcmImageInfo &info)
{
    const ImagePixelType type =
        pixelTypeFromFormat(info.samplesPerPixel, info.bitsAllocated, info.pixelRepresentation);
    if (type == ImagePixelNone)
        return false;
    const Image2D source(stored, type, 1.0f, 0.0f, block);
    Image2D target(display, source);
    const QPointF spacing = info.pixelSpacing(frame);
    const double m = info.minPixelSpacing(frame);
    if (!source.isValid() || !target.isValid() || !(m > 0.0))
        return false;
    if (!target.transform(source, QTransform::fromScale(spacing.x() / m, spacing.y() / m), 1))
        return false;
    const uint64_t bytes = uint64_t(bytesPerPixel(type)) * uint64_t(display.width()) * uint64_t(display.height());
    if (uint64_t(target.byteCount()) < bytes)
        return false;
    std::memcpy(block, target.constBits(), bytes);
    return true;
}

// The overlay bits of one frame as rows of whole bytes; all zero outside the overlay's frames
// or without overlay data.
void fillOverlayBitmap(uint8_t *bitmap, uint64_t bitmapBytes, DcmItem *dataset, int frame,
                       const DcmImageInfo &info)
{
    std::memset(bitmap, 0, bitmapBytes);
    const int first = info.overlayFrameOrigin;
    if (frame < first || int64_t(frame) >= int64_t(first) + info.overlayFrames)
        return;
    DcmElement *overlay = nullptr;
    if (dataset->findAndGetElement(DCM_OverlayData, overlay, OFFalse, OFFalse).bad() || !overlay)
        return;
    const uint64_t rows = info.overlayRows;
    const uint64_t columns = info.overlayColumns;
    const uint64_t rowBytes = (columns - 1) / 8 + 1;
    const uint64_t bitsPerFrame = rows * columns;
    const uint64_t firstBit = uint64_t(frame - first) * bitsPerFrame;
    const uint64_t shift = firstBit % 8;
    const uint64_t firstByte = firstBit / 8;
    const uint64_t byteCount = (firstBit + bitsPerFrame - 1) / 8 - firstByte + 1;
    if (firstByte + byteCount > std::numeric_limits<Uint32>::max())
        return;
    std::vector<uint8_t> bits(byteCount, 0);
    // A partial read that fails (overlay data shorter than its frames) leaves no bits.
    if (overlay->getPartialValue(bits.data(), Uint32(firstByte), Uint32(byteCount), nullptr,
                                 gLocalByteOrder)
            .bad()) {
        return;
    }
    for (uint64_t r = 0; r < rows; ++r)
        copyBits(bitmap, r * rowBytes * 8, bits.data(), shift + r * columns, columns);
}

} // namespace

bool DicomUtils::decodeFrame(const CacheHandle &handle, int frame, int codecKind, DcmItem *dataset,
                             const DcmImageInfo &info)
{
    CacheManager *cache = CacheManager::instance();
    if (!cache || !handle.entry() || !dataset)
        return false;
    const QSize stored = info.size();
    const QSize display = info.displaySize(frame);
    if (stored.width() <= 0 || stored.height() <= 0 || display.width() < stored.width()
        || display.height() < stored.height())
        return false;

    DcmElement *pixelData = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, pixelData, OFFalse, OFFalse).bad() || !pixelData
        || frame < 0 || frame >= info.numberOfFrames)
        return false;

    // Every size in 64 bits: rows, columns, samples and bits come from the file.
    const uint64_t bytesPerPixel = uint64_t(info.samplesPerPixel) * info.bitsAllocated / 8;
    if (bytesPerPixel == 0)
        return false;
    const uint64_t pixels = uint64_t(stored.width()) * uint64_t(stored.height());
    const uint64_t storedBytes = pixels * bytesPerPixel;
    const uint64_t storedBuffer = roundUpToEven(storedBytes);
    uint64_t overlayBytes = 0;
    if (info.overlayRows != 0 && info.overlayColumns != 0)
        overlayBytes = (uint64_t(info.overlayColumns - 1) / 8 + 1) * info.overlayRows;
    const uint64_t frameBytes =
        roundUpToEven(uint64_t(display.width()) * uint64_t(display.height()) * bytesPerPixel);
    const uint64_t blockBytes = frameBytes + overlayBytes;
    if (frameBytes < storedBuffer || storedBuffer > std::numeric_limits<Uint32>::max()
        || blockBytes > uint64_t(DcmImageInfo::maxFrameBytes))
        return false;

    auto *block = static_cast<uint8_t *>(cache->allocate(0, blockBytes, std::malloc));
    if (!block)
        return false;
    auto fail = [&] {
        std::free(block);
        cache->releaseBytes(0, blockBytes);
        return false;
    };

    switch (codecKind) {
    case CodecNative:
    case CodecJpeg:
    case CodecRle: {
        if (codecKind == CodecRle
            && !rleHeaderIsSound(pixelData, frame, info.numberOfFrames, bytesPerPixel))
            return fail();
        if (codecKind == CodecJpeg
            && !jpegFrameIsSound(pixelData, frame, info.numberOfFrames, stored, info.samplesPerPixel,
                                 info.bitsAllocated))
            return fail();
        if (!decodeWithToolkit(pixelData, dataset, frame, info.numberOfFrames, storedBytes, block,
                               storedBuffer))
            return fail();
        Uint16 planar = 0;
        if (info.samplesPerPixel == 3 && info.bitsAllocated == 8
            && dataset->findAndGetUint16(DCM_PlanarConfiguration, planar).good() && planar == 1)
            interleavePlanes(block, pixels);
        break;
    }
    case CodecJpeg2000:
        if (!decodeJpeg2000Frame(pixelData, frame, info.numberOfFrames, stored, info.samplesPerPixel,
                                 info.bitsAllocated, block, frameBytes))
            return fail();
        break;
    default:
        return fail();
    }

    if (display != stored && !resampleToSquarePixels(block, stored, display, frame, info)) {
        qWarning("DicomUtils::decodeFrame() - frame %d could not be resampled to square pixels", frame);
        return fail();
    }
    const uint64_t displayBytes = uint64_t(display.width()) * uint64_t(display.height()) * bytesPerPixel;
    if (frameBytes > displayBytes)
        block[displayBytes] = 0;
    if (overlayBytes > 0)
        fillOverlayBitmap(block + frameBytes, overlayBytes, dataset, frame, info);

    handle.entry()->setData(block, blockBytes);
    return true;
}

namespace {

// The transfer syntax of the file's meta header (implicit little endian when it has none),
// stored in the object; false without a meta header.
bool detectCodec(DicomObject *object, DcmFileFormat *fileFormat, int &codecKind)
{
    DcmMetaInfo *meta = fileFormat->getMetaInfo();
    if (!meta)
        return false;
    const char *uid = nullptr;
    if (meta->findAndGetString(DCM_TransferSyntaxUID, uid).bad() || !uid)
        uid = defaultTransferSyntax;
    const QString transferSyntax = QString::fromLatin1(uid);
    object->setTransferSyntax(transferSyntax);
    codecKind = DicomUtils::codecKind(transferSyntax);
    return true;
}

} // namespace

bool DicomUtils::loadObjectPixdata(const CacheHandle &handle, int frame, DicomObject *object,
                                   DcmFileFormat *fileFormat)
{
    if (!object)
        return false;
    DcmFileFormat local;
    fileFormat = ensureFileFormat(object, fileFormat, local);
    if (!fileFormat)
        return false;
    if (!object->isImageInfoLoaded()) {
        qDebug("DicomUtils::loadObjectPixdata() - DcmImageInfo is not loaded");
        return false;
    }
    const DcmImageInfo info = object->imageInfo();
    int kind = CodecUnsupported;
    if (!detectCodec(object, fileFormat, kind))
        return false;
    return decodeFrame(handle, frame, kind, fileFormat->getDataset(), info);
}

bool DicomUtils::loadObjectFrames(DicomObject *object, const QVector<int> &frames,
                                  DcmFileFormat *fileFormat, MethodController *controller)
{
    if (!object)
        return false;
    const DcmImageInfo info = object->imageInfo();
    const int n = frames.isEmpty() ? info.numberOfFrames : frames.size();
    if (n <= 0)
        return true;
    CacheManager *cache = CacheManager::instance();
    if (!cache)
        return false;

    DcmFileFormat local;
    DcmFileFormat *file = nullptr;
    int kind = -1;
    for (int i = 0; i < n; ++i) {
        if (controller && controller->isStopped())
            return false;
        const int frame = frames.isEmpty() ? i : frames.at(i);
        CacheHandle handle = cache->acquire(object->pixelDataKey(frame));
        if (handle.isNull())
            return false;
        bool ok = true;
        if (!handle.data()) {
            if (!file)
                file = ensureFileFormat(object, fileFormat, local);
            ok = file && object->isImageInfoLoaded() && (kind >= 0 || detectCodec(object, file, kind))
                 && decodeFrame(handle, frame, kind, file->getDataset(), info);
        }
        cache->finishLoading(handle.entry());
        if (!ok)
            return false;
        if (controller)
            controller->setCurrentStep(i);
    }
    return true;
}
