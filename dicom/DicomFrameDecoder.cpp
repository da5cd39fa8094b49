// Decoding DICOM frames into cache blocks: the toolkit's decoders for native, JPEG, JPEG-LS and
// RLE data, OpenJPEG for JPEG 2000, square-pixel resampling and the overlay bitmap of a frame.
#include "dicom/CopyBits.h"
#include "dicom/DcmImageInfo.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/FrameBlockPool.h"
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
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdecbas.h>
#include <dcmtk/dcmjpeg/djdecext.h>
#include <dcmtk/dcmjpeg/djdecpro.h>
#include <dcmtk/dcmjpeg/djdecsps.h>

#include <QDebug>
#include <QTransform>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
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
bool rleHeaderIsSound(DcmElement *pixelData, int frame, int numberOfFrames, uint64_t bytesPerPixel,
                      QString &reason)
{
    QVector<DcmPixelItem *> fragments;
    uint64_t length = 0;
    if (!frameFragments(pixelData, frame, numberOfFrames, fragments, length)) {
        reason = DicomUtils::tr("the fragments of the frame cannot be told apart");
        return false;
    }
    DcmPixelItem *head = fragments.first();
    Uint8 *bytes = nullptr;
    if (head->getLength() < 64 || head->getUint8Array(bytes).bad() || !bytes) {
        reason = DicomUtils::tr("the RLE frame is shorter than its segment header");
        return false;
    }
    auto word = [bytes](int k) {
        const Uint8 *p = bytes + 4 * k;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    };
    const uint32_t segments = word(0);
    if (segments == 0 || segments > 15 || segments != bytesPerPixel) {
        reason = DicomUtils::tr("the RLE frame holds %1 segments where its pixels need %2")
                     .arg(segments)
                     .arg(bytesPerPixel);
        return false;
    }
    uint64_t previous = 0;
    for (uint32_t s = 0; s < segments; ++s) {
        const uint64_t offset = word(int(s) + 1);
        if ((s == 0 && offset != 64) || (s > 0 && offset <= previous) || offset >= length) {
            reason = DicomUtils::tr("the RLE segment offsets do not fit the frame");
            return false;
        }
        previous = offset;
    }
    return true;
}

uint32_t bigEndian16(const uint8_t *p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

// What the toolkit's JPEG decoder does first with a frame's first fragment: it walks the
// markers for the frame header's bit depth to choose its 8, 12 or 16-bit decoder. Its walk never
// gets past a TEM marker (FF01): it neither advances nor stops, and the thread spins forever.
// This repeats that walk step for step (fill bytes one at a time, reserved markers two bytes at
// a time, every other segment by its length, on through scan headers) and tells where it ends.
enum class ToolkitScanEnd { FrameHeader, Stop, Tem };

ToolkitScanEnd toolkitJpegScan(const uint8_t *data, uint64_t length)
{
    if (!data || length <= 4)
        return ToolkitScanEnd::Stop;
    uint64_t offset = 0;
    while (offset + 4 < length) {
        const uint32_t marker = bigEndian16(data + offset);
        if (marker == 0xFF01)
            return ToolkitScanEnd::Tem;
        if (marker <= 0xFFBF) {
            if (data[offset] == 0xFF && data[offset + 1] >= 0x03 && data[offset + 1] <= 0xBF) {
                offset += 2;
                continue;
            }
            return ToolkitScanEnd::Stop;
        }
        const uint32_t code = marker & 0xFF;
        const bool frameHeader = (code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC);
        if (frameHeader)
            return ToolkitScanEnd::FrameHeader;
        if (code >= 0xD0 && code <= 0xD9)
            offset += 2;
        else if (code == 0xFF)
            offset += 1;
        else
            offset += uint64_t(bigEndian16(data + offset + 2)) + 2;
    }
    return ToolkitScanEnd::Stop;
}

// What the JPEG code stream says of itself, read as the JPEG library reads its markers up to
// the frame header.
struct JpegStreamFacts {
    bool hasFrameHeader = false;
    int precision = 0;
    int rows = 0;
    int columns = 0;
    int components = 0;
    bool subsampledChroma = false;
    bool jfif = false;
    int adobeTransform = -1;  // -1: no Adobe marker
};

JpegStreamFacts readJpegStreamFacts(const uint8_t *data, uint64_t length)
{
    JpegStreamFacts facts;
    if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return facts;
    uint64_t offset = 2;
    while (offset < length) {
        // Bytes up to the next FF are skipped, and so are fill bytes.
        while (offset < length && data[offset] != 0xFF)
            ++offset;
        while (offset < length && data[offset] == 0xFF)
            ++offset;
        if (offset >= length)
            return facts;
        const uint8_t marker = data[offset++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
                                 && marker != 0xCC;
        if (frameHeader) {
            // Length, precision, lines, samples per line, components, then three bytes each.
            if (offset + 8 > length)
                return facts;
            facts.hasFrameHeader = true;
            facts.precision = data[offset + 2];
            facts.rows = int(bigEndian16(data + offset + 3));
            facts.columns = int(bigEndian16(data + offset + 5));
            facts.components = data[offset + 7];
            int firstSampling = -1;
            for (int c = 0; c < facts.components && offset + 8 + 3 * uint64_t(c) + 1 < length; ++c) {
                const int sampling = data[offset + 8 + 3 * c + 1];
                if (firstSampling < 0)
                    firstSampling = sampling;
                else if (sampling != firstSampling)
                    facts.subsampledChroma = true;
            }
            return facts;
        }
        const bool segment = marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD
                             || marker == 0xDC || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!segment || offset + 2 > length)
            return facts;  // the library refuses the stream itself
        const uint64_t size = bigEndian16(data + offset);
        const uint8_t *body = data + offset + 2;
        const uint64_t bodyBytes = size >= 2 && offset + size <= length ? size - 2 : 0;
        if (marker == 0xE0 && bodyBytes >= 5 && std::memcmp(body, "JFIF", 5) == 0)
            facts.jfif = true;
        if (marker == 0xEE && bodyBytes >= 12 && std::memcmp(body, "Adobe", 5) == 0)
            facts.adobeTransform = body[11];
        offset += size;
    }
    return facts;
}

// The fragments the toolkit may start the frame from: the one the offset table gives, or,
// when it cannot tell, every fragment it might pick.
QVector<DcmPixelItem *> jpegStartFragments(DcmElement *pixelData, int frame, int numberOfFrames)
{
    QVector<DcmPixelItem *> items;
    DcmPixelSequence *sequence = storedPixelSequence(pixelData);
    if (!sequence)
        return items;
    unsigned long count = 0;
    const unsigned long first = frameFragmentRange(sequence, frame, numberOfFrames, count);
    const unsigned long from = first != 0 ? first : 1;
    const unsigned long to = first != 0 || frame == 0 ? from + 1 : sequence->card();
    for (unsigned long i = from; i < to && i < sequence->card(); ++i) {
        DcmPixelItem *item = nullptr;
        if (sequence->getItem(item, i).good() && item)
            items.append(item);
    }
    return items;
}

// Refuses what the toolkit's JPEG decoder cannot be trusted with: a fragment on which its bit
// depth walk would spin forever, and a code stream of fewer rows, columns or components than
// the frame, or of 8-bit samples under 16 bits allocated, which it decodes into the front of the
// block and reports as success. Anything else the walk meets is left to the toolkit, which
// reports it.
bool jpegFrameIsSound(DcmElement *pixelData, int frame, int numberOfFrames, const QSize &size,
                      int samplesPerPixel, int bitsAllocated, JpegStreamFacts &facts, QString &reason)
{
    const QVector<DcmPixelItem *> items = jpegStartFragments(pixelData, frame, numberOfFrames);
    for (int k = 0; k < items.size(); ++k) {
        Uint8 *data = nullptr;
        if (items[k]->getUint8Array(data).bad() || !data)
            continue;
        const uint64_t length = items[k]->getLength();
        if (toolkitJpegScan(data, length) == ToolkitScanEnd::Tem) {
            reason = DicomUtils::tr("the JPEG stream holds a TEM marker (FF01) where the decoder "
                                    "looks for its frame header");
            return false;
        }
        const JpegStreamFacts found = readJpegStreamFacts(data, length);
        if (k == 0)
            facts = found;
        if (!found.hasFrameHeader)
            continue;
        // The decoders deliver samples of up to 8 bits in bytes, wider ones in 16 bits.
        const int sampleBits = found.precision <= 8 ? 8 : 16;
        if (found.rows != size.height() || found.columns != size.width()
            || found.components != samplesPerPixel || sampleBits != bitsAllocated) {
            reason = DicomUtils::tr("the JPEG frame header (%1 x %2, %3 components of %4 bits) does "
                                    "not fit the image (%5 x %6, %7 samples of %8 bits allocated)")
                         .arg(found.columns)
                         .arg(found.rows)
                         .arg(found.components)
                         .arg(found.precision)
                         .arg(size.width())
                         .arg(size.height())
                         .arg(samplesPerPixel)
                         .arg(bitsAllocated);
            return false;
        }
    }
    return true;
}

E_TransferSyntax storedTransferSyntax(DcmElement *pixelData)
{
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    if (auto *pixels = dynamic_cast<DcmPixelData *>(pixelData))
        pixels->getOriginalRepresentationKey(xfer, parameter);
    return xfer;
}

// Colour JPEG frames: the code stream says whether it holds YCbCr (a JFIF marker, an Adobe
// marker with a colour transform, chroma sampled more coarsely than luma) or RGB (an Adobe
// marker without transform); only where it says nothing does the photometric interpretation
// decide. Several writers label YCbCr streams as RGB.
bool jpegHoldsYCbCr(const JpegStreamFacts &facts, const QString &photometric)
{
    if (facts.adobeTransform == 0)
        return false;
    if (facts.adobeTransform > 0 || facts.jfif || facts.subsampledChroma)
        return true;
    return photometric.startsWith(QLatin1String("YBR"));
}

// The toolkit's lossy decoder of a transfer syntax, with the colour conversion chosen for the
// frame instead of the one registered for every file.
const DJCodecDecoder *lossyJpegDecoder(E_TransferSyntax xfer)
{
    static const DJDecoderBaseline baseline;
    static const DJDecoderExtended extended;
    static const DJDecoderSpectralSelection spectral;
    static const DJDecoderProgressive progressive;
    switch (xfer) {
    case EXS_JPEGProcess1: return &baseline;
    case EXS_JPEGProcess2_4: return &extended;
    case EXS_JPEGProcess6_8: return &spectral;
    case EXS_JPEGProcess10_12: return &progressive;
    default: return nullptr;
    }
}

const DJCodecParameter &jpegColourParameter(bool convertToRgb)
{
    static const DJCodecParameter toRgb(ECC_lossyYCbCr, EDC_always, EUC_default, EPC_default);
    static const DJCodecParameter asStored(ECC_lossyYCbCr, EDC_never, EUC_default, EPC_default);
    return convertToRgb ? toRgb : asStored;
}

bool decodeWithToolkit(DcmElement *pixelData, DcmItem *dataset, int frame, int numberOfFrames,
                       uint64_t storedBytes, uint8_t *block, uint64_t bufferBytes,
                       const DJCodecParameter *colourParameter, QString &colorModel, QString &reason)
{
    Uint32 frameSize = 0;
    const OFCondition sized = pixelData->getUncompressedFrameSize(dataset, frameSize);
    if (sized.bad()) {
        reason = DicomUtils::tr("the frame size cannot be told: %1").arg(QString::fromLatin1(sized.text()));
        return false;
    }
    if (frameSize != storedBytes) {
        reason = DicomUtils::tr("the decoder would deliver %1 bytes for a frame of %2")
                     .arg(frameSize)
                     .arg(storedBytes);
        return false;
    }
    Uint32 startFragment = 0;
    DcmPixelSequence *sequence = storedPixelSequence(pixelData);
    if (frame > 0 && sequence) {
        unsigned long count = 0;
        startFragment = Uint32(frameFragmentRange(sequence, frame, numberOfFrames, count));
    }
    OFString model;
    OFCondition result;
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    if (auto *pixels = dynamic_cast<DcmPixelData *>(pixelData))
        pixels->getOriginalRepresentationKey(xfer, parameter);
    if (colourParameter && sequence && lossyJpegDecoder(xfer)) {
        result = lossyJpegDecoder(xfer)->decodeFrame(parameter, sequence, colourParameter, dataset,
                                                     Uint32(frame), startFragment, block,
                                                     Uint32(bufferBytes), model);
    } else {
        result = pixelData->getUncompressedFrame(dataset, Uint32(frame), startFragment, block,
                                                 Uint32(bufferBytes), model, nullptr);
    }
    if (result.bad()) {
        reason = DicomUtils::tr("the decoder reports: %1").arg(QString::fromLatin1(result.text()));
        return false;
    }
    colorModel = QString::fromLatin1(model.c_str());
    return true;
}

// Native 32-bit values of a big-endian file whose pixel data is OW come from the toolkit with
// each 16-bit word in machine order but the two words of a value still in file order.
void swapWordsOfEachValue(uint8_t *block, uint64_t values)
{
    for (uint64_t v = 0; v < values; ++v) {
        uint32_t value;
        std::memcpy(&value, block + 4 * v, 4);
        value = (value >> 16) | (value << 16);
        std::memcpy(block + 4 * v, &value, 4);
    }
}

// Keeps the Bits Stored field of each sample and sign-extends it for signed pixels: decoders
// hand on bits above the high bit (overlay bits, junk, a code stream marked unsigned for signed
// pixels) unchanged.
template <typename T>
void keepStoredBits(uint8_t *block, uint64_t samples, int bitsStored, bool isSigned)
{
    using U = std::make_unsigned_t<T>;
    const U mask = U((U(1) << bitsStored) - 1u);
    const U sign = isSigned ? U(U(1) << (bitsStored - 1)) : U(0);
    auto *values = reinterpret_cast<U *>(block);
    // Chunks of a fixed length, which the compiler turns into vector code; a chunk is written
    // back only when one of its samples changes, so agreeing decoders leave the block clean.
    constexpr uint64_t chunk = 64;
    uint64_t i = 0;
    for (; i + chunk <= samples; i += chunk) {
        U fixed[chunk];
        U changed = 0;
        for (uint64_t k = 0; k < chunk; ++k) {
            const U v = values[i + k];
            fixed[k] = U((U(v & mask) ^ sign) - sign);
            changed |= U(fixed[k] ^ v);
        }
        if (changed)
            std::memcpy(values + i, fixed, sizeof fixed);
    }
    for (; i < samples; ++i)
        values[i] = U((U(values[i] & mask) ^ sign) - sign);
}

void normaliseStoredBits(uint8_t *block, uint64_t samples, const DcmImageInfo &info)
{
    const int bits = info.bitsStored;
    if (bits <= 0 || bits >= info.bitsAllocated)
        return;
    const bool isSigned = info.pixelRepresentation == 1;
    switch (info.bitsAllocated) {
    case 8: keepStoredBits<int8_t>(block, samples, bits, isSigned); break;
    case 16: keepStoredBits<int16_t>(block, samples, bits, isSigned); break;
    case 32: keepStoredBits<int32_t>(block, samples, bits, isSigned); break;
    default: break;
    }
}

uint8_t clampToByte(int value)
{
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Native YBR_FULL_422: each pair of pixels of a row is stored as Y1 Y2 Cb Cr. Decoded to
// interleaved RGB with the full-range conversion, in 16-bit fixed point.
bool decodeYbrFull422(DcmElement *pixelData, int frame, const QSize &size, uint8_t *block,
                      QString &reason)
{
    if (size.width() % 2 != 0) {
        reason = DicomUtils::tr("YBR_FULL_422 pixel data needs an even number of columns");
        return false;
    }
    const uint64_t pixels = uint64_t(size.width()) * uint64_t(size.height());
    const uint64_t storedBytes = pixels * 2;
    const uint64_t first = uint64_t(frame) * storedBytes;
    if (first + storedBytes > pixelData->getLength() || first > std::numeric_limits<Uint32>::max()) {
        reason = DicomUtils::tr("the pixel data holds %1 bytes, fewer than its frames need")
                     .arg(pixelData->getLength());
        return false;
    }
    std::vector<uint8_t> stored(storedBytes);
    const OFCondition read =
        pixelData->getPartialValue(stored.data(), Uint32(first), Uint32(storedBytes), nullptr);
    if (read.bad()) {
        reason = DicomUtils::tr("the pixel data cannot be read: %1").arg(QString::fromLatin1(read.text()));
        return false;
    }
    constexpr int one = 1 << 16;
    constexpr int half = 1 << 15;
    const int crToR = int(1.402 * one + 0.5);
    const int cbToG = int(0.344136 * one + 0.5);
    const int crToG = int(0.714136 * one + 0.5);
    const int cbToB = int(1.772 * one + 0.5);
    for (uint64_t pair = 0; pair < pixels / 2; ++pair) {
        const uint8_t *in = stored.data() + 4 * pair;
        const int cb = int(in[2]) - 128;
        const int cr = int(in[3]) - 128;
        const int r = crToR * cr;
        const int g = -cbToG * cb - crToG * cr;
        const int b = cbToB * cb;
        for (int k = 0; k < 2; ++k) {
            const int y = int(in[k]) * one + half;
            uint8_t *out = block + 3 * (2 * pair + uint64_t(k));
            out[0] = clampToByte((y + r) >> 16);
            out[1] = clampToByte((y + g) >> 16);
            out[2] = clampToByte((y + b) >> 16);
        }
    }
    return true;
}

QString photometricInterpretation(DcmItem *dataset)
{
    const char *text = nullptr;
    if (dataset->findAndGetString(DCM_PhotometricInterpretation, text).bad() || !text)
        return QString();
    return QString::fromLatin1(text).trimmed();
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
                             const DcmImageInfo &info, QString *reason, QString *colorModel)
{
    QString why;
    auto refuse = [&](const QString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    CacheManager *cache = CacheManager::instance();
    if (!cache || !handle.entry() || !dataset)
        return refuse(tr("no cache entry or data set to decode into"));
    const QSize stored = info.size();
    const QSize display = info.displaySize(frame);
    if (stored.width() <= 0 || stored.height() <= 0 || display.width() < stored.width()
        || display.height() < stored.height())
        return refuse(tr("the image has no valid size"));

    DcmElement *pixelData = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, pixelData, OFFalse, OFFalse).bad() || !pixelData)
        return refuse(tr("the file holds no pixel data"));
    if (frame < 0 || frame >= info.numberOfFrames)
        return refuse(tr("frame %1 is beyond the %2 frames of the image").arg(frame + 1).arg(info.numberOfFrames));

    // Every size in 64 bits: rows, columns, samples and bits come from the file.
    const uint64_t bytesPerPixel = uint64_t(info.samplesPerPixel) * info.bitsAllocated / 8;
    if (bytesPerPixel == 0)
        return refuse(tr("pixels of %1 samples with %2 bits allocated are not supported")
                          .arg(info.samplesPerPixel)
                          .arg(info.bitsAllocated));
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
        return refuse(tr("a frame of %1 bytes is larger than the viewer decodes").arg(blockBytes));

    const QString photometric = photometricInterpretation(dataset);
    const bool ybrFull422 = codecKind == CodecNative && info.samplesPerPixel == 3
                            && info.bitsAllocated == 8 && photometric == QLatin1String("YBR_FULL_422");
    JpegStreamFacts jpeg;
    if (codecKind == CodecRle && !rleHeaderIsSound(pixelData, frame, info.numberOfFrames, bytesPerPixel, why))
        return refuse(why);
    if (codecKind == CodecJpeg
        && !jpegFrameIsSound(pixelData, frame, info.numberOfFrames, stored, info.samplesPerPixel,
                             info.bitsAllocated, jpeg, why))
        return refuse(why);

    auto *block = static_cast<uint8_t *>(cache->allocate(0, blockBytes, FrameBlockPool::allocate));
    if (!block)
        return refuse(tr("the cache has no room for a frame of %1 bytes").arg(blockBytes));
    auto fail = [&](const QString &text) {
        FrameBlockPool::release(block);
        cache->releaseBytes(0, blockBytes);
        return refuse(text);
    };

    QString model = photometric;
    switch (codecKind) {
    case CodecNative:
    case CodecJpeg:
    case CodecRle: {
        if (ybrFull422) {
            if (!decodeYbrFull422(pixelData, frame, stored, block, why))
                return fail(why);
            model = QStringLiteral("RGB");
            break;
        }
        const DJCodecParameter *colour = nullptr;
        if (codecKind == CodecJpeg && info.samplesPerPixel == 3
            && lossyJpegDecoder(storedTransferSyntax(pixelData)))
            colour = &jpegColourParameter(jpegHoldsYCbCr(jpeg, photometric));
        QString decodedModel;
        if (!decodeWithToolkit(pixelData, dataset, frame, info.numberOfFrames, storedBytes, block,
                               storedBuffer, colour, decodedModel, why))
            return fail(why);
        if (colour)
            model = QStringLiteral("RGB");
        else if (!decodedModel.isEmpty())
            model = decodedModel;
        Uint16 planar = 0;
        if (info.samplesPerPixel == 3 && info.bitsAllocated == 8
            && dataset->findAndGetUint16(DCM_PlanarConfiguration, planar).good() && planar == 1)
            interleavePlanes(block, pixels);
        auto *asDataset = dynamic_cast<DcmDataset *>(dataset);
        if (codecKind == CodecNative && info.bitsAllocated == 32 && pixelData->getVR() == EVR_OW
            && asDataset && DcmXfer(asDataset->getOriginalXfer()).isBigEndian())
            swapWordsOfEachValue(block, storedBytes / 4);
        break;
    }
    case CodecJpeg2000:
        if (!decodeJpeg2000Frame(pixelData, frame, info.numberOfFrames, stored, info.samplesPerPixel,
                                 info.bitsAllocated, block, frameBytes, &why))
            return fail(why);
        if (info.samplesPerPixel == 3)
            model = QStringLiteral("RGB");
        break;
    default:
        return fail(tr("the transfer syntax is not one the viewer decodes"));
    }
    normaliseStoredBits(block, pixels * uint64_t(info.samplesPerPixel), info);

    if (display != stored && !resampleToSquarePixels(block, stored, display, frame, info)) {
        qWarning("DicomUtils::decodeFrame() - frame %d could not be resampled to square pixels", frame);
        return fail(tr("the frame could not be resampled to square pixels"));
    }
    const uint64_t displayBytes = uint64_t(display.width()) * uint64_t(display.height()) * bytesPerPixel;
    if (frameBytes > displayBytes)
        block[displayBytes] = 0;
    if (overlayBytes > 0)
        fillOverlayBitmap(block + frameBytes, overlayBytes, dataset, frame, info);

    handle.entry()->setData(block, blockBytes);
    if (colorModel)
        *colorModel = model;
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

namespace {

QString frameFailure(DicomObject *object, int frame, const QString &reason)
{
    return DicomUtils::tr("Frame %1 of the DICOM file \"%2\" cannot be decoded: %3.")
        .arg(frame + 1)
        .arg(object->filePath(), reason);
}

} // namespace

bool DicomUtils::loadObjectPixdata(const CacheHandle &handle, int frame, DicomObject *object,
                                   DcmFileFormat *fileFormat, QString *errorText)
{
    if (!object)
        return false;
    DcmFileFormat local;
    fileFormat = ensureFileFormat(object, fileFormat, local, errorText);
    if (!fileFormat)
        return false;
    auto fail = [&](const QString &reason) {
        if (errorText)
            *errorText = frameFailure(object, frame, reason);
        return false;
    };
    if (!object->isImageInfoLoaded()) {
        qDebug("DicomUtils::loadObjectPixdata() - DcmImageInfo is not loaded");
        return fail(tr("its image information is not loaded"));
    }
    const DcmImageInfo info = object->imageInfo();
    int kind = CodecUnsupported;
    if (!detectCodec(object, fileFormat, kind))
        return fail(tr("the file has no meta header"));
    QString reason;
    QString model;
    if (!decodeFrame(handle, frame, kind, fileFormat->getDataset(), info, &reason, &model))
        return fail(reason);
    object->setDecodedColorModel(frame, model);
    return true;
}

bool DicomUtils::loadObjectFrames(DicomObject *object, const QVector<int> &frames,
                                  DcmFileFormat *fileFormat, MethodController *controller,
                                  QString *errorText)
{
    if (!object)
        return false;
    auto fail = [&](const QString &text) {
        if (errorText)
            *errorText = text;
        if (controller && !text.isEmpty())
            controller->setErrorMessage(text);
        return false;
    };
    const DcmImageInfo info = object->imageInfo();
    const int n = frames.isEmpty() ? info.numberOfFrames : frames.size();
    if (n <= 0)
        return true;
    CacheManager *cache = CacheManager::instance();
    if (!cache)
        return fail(tr("There is no frame cache."));

    DcmFileFormat local;
    DcmFileFormat *file = nullptr;
    int kind = -1;
    for (int i = 0; i < n; ++i) {
        if (controller && controller->isStopped())
            return false;
        const int frame = frames.isEmpty() ? i : frames.at(i);
        CacheHandle handle = cache->acquire(object->pixelDataKey(frame));
        if (handle.isNull())
            return fail(frameFailure(object, frame, tr("the cache refused its entry")));
        QString failure;
        if (!handle.data()) {
            QString reason;
            QString model;
            if (!file)
                file = ensureFileFormat(object, fileFormat, local, &failure);
            if (!file) {
                if (failure.isEmpty())
                    failure = frameFailure(object, frame, tr("the file cannot be read"));
            } else if (!object->isImageInfoLoaded()) {
                failure = frameFailure(object, frame, tr("its image information is not loaded"));
            } else if (kind < 0 && !detectCodec(object, file, kind)) {
                failure = frameFailure(object, frame, tr("the file has no meta header"));
            } else if (!decodeFrame(handle, frame, kind, file->getDataset(), info, &reason, &model)) {
                failure = frameFailure(object, frame, reason);
            } else {
                object->setDecodedColorModel(frame, model);
            }
        }
        cache->finishLoading(handle.entry());
        if (!failure.isEmpty())
            return fail(failure);
        if (controller)
            controller->setCurrentStep(i);
    }
    return true;
}
