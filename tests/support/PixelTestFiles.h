#pragma once

// DICOM files with real pixel data in every transfer syntax the viewer reads: written through
// DCMTK and its encoders (JPEG, JPEG-LS, RLE), and through OpenJPEG for JPEG 2000 code streams
// wrapped into encapsulated pixel data. Header-only, for the tests and benchmarks of the decoder;
// users link DCMTK::dcmimage besides the codec libraries.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcovlay.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dcuid.h>
// The encoders read colour images through the toolkit's image module.
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <openjpeg-2.5/openjpeg.h>

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace zxtest {

// Pixels of every frame, frame after frame, row after row, samples interleaved, each sample in
// bitsAllocated / 8 bytes of the machine's byte order (signed values sign-extended).
struct PixelTestImage {
    int columns = 0;
    int rows = 0;
    int frames = 1;
    int samples = 1;
    int bitsAllocated = 8;
    int bitsStored = 8;
    int pixelRepresentation = 0;
    std::vector<uint8_t> pixels;

    size_t bytesPerSample() const { return size_t(bitsAllocated / 8); }
    size_t frameBytes() const { return size_t(columns) * rows * samples * bytesPerSample(); }
    const uint8_t *frame(int f) const { return pixels.data() + frameBytes() * size_t(f); }
    // Sample index of frame f as a number; the buffer may be another frame-sized block.
    int64_t sampleIn(const uint8_t *block, size_t index) const
    {
        const uint8_t *p = block + index * bytesPerSample();
        switch (bitsAllocated) {
        case 8: return pixelRepresentation ? int64_t(int8_t(*p)) : int64_t(*p);
        case 16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return pixelRepresentation ? int64_t(int16_t(v)) : int64_t(v);
        }
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return pixelRepresentation ? int64_t(int32_t(v)) : int64_t(v);
        }
        }
    }
    int64_t sample(int f, size_t index) const { return sampleIn(frame(f), index); }
    // Peak signal-to-noise ratio in decibels of a decoded block against frame f over the
    // stored range; infinite for an exact copy.
    double psnr(int f, const void *decoded) const
    {
        const size_t n = size_t(columns) * rows * samples;
        double squares = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double d = double(sampleIn(static_cast<const uint8_t *>(decoded), i) - sample(f, i));
            squares += d * d;
        }
        const double peak = std::ldexp(1.0, bitsStored) - 1.0;
        return squares == 0.0 ? INFINITY : 10.0 * std::log10(peak * peak * double(n) / squares);
    }
    // Largest absolute difference between a decoded block and frame f.
    int64_t maxError(int f, const void *decoded) const
    {
        int64_t worst = 0;
        const size_t n = size_t(columns) * rows * samples;
        for (size_t i = 0; i < n; ++i) {
            const int64_t d = sampleIn(static_cast<const uint8_t *>(decoded), i) - sample(f, i);
            worst = std::max<int64_t>(worst, d < 0 ? -d : d);
        }
        return worst;
    }
};

// A smooth pattern with a little deterministic noise over most of the stored range, different
// in every frame and sample, so that lossless round trips are checked on every bit and lossy
// codecs stay near their nominal error.
inline PixelTestImage makePixelTestImage(int columns, int rows, int frames, int samples,
                                         int bitsAllocated, int bitsStored, bool isSigned)
{
    PixelTestImage image;
    image.columns = columns;
    image.rows = rows;
    image.frames = frames;
    image.samples = samples;
    image.bitsAllocated = bitsAllocated;
    image.bitsStored = bitsStored;
    image.pixelRepresentation = isSigned ? 1 : 0;
    image.pixels.resize(image.frameBytes() * size_t(frames));
    const double low = isSigned ? -std::ldexp(1.0, bitsStored - 1) : 0.0;
    const double high = isSigned ? std::ldexp(1.0, bitsStored - 1) - 1.0 : std::ldexp(1.0, bitsStored) - 1.0;
    const double span = high - low;
    uint32_t noise = 12345u;
    size_t at = 0;
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                for (int s = 0; s < samples; ++s) {
                    noise = noise * 1664525u + 1013904223u;
                    const double t = 0.5
                                      + 0.4 * std::sin(x * 0.11 + f * 0.7 + s * 1.3)
                                            * std::cos(y * 0.07 - s * 0.5 + f * 0.2);
                    const double jitter = (double((noise >> 16) & 0xFF) / 255.0 - 0.5) * span / 256.0;
                    const int64_t v = int64_t(std::llround(std::clamp(low + t * span + jitter, low, high)));
                    switch (bitsAllocated) {
                    case 8: image.pixels[at] = uint8_t(v); break;
                    case 16: {
                        const uint16_t w = uint16_t(v);
                        std::memcpy(&image.pixels[at], &w, 2);
                        break;
                    }
                    default: {
                        const uint32_t w = uint32_t(v);
                        std::memcpy(&image.pixels[at], &w, 4);
                        break;
                    }
                    }
                    at += image.bytesPerSample();
                }
            }
        }
    }
    return image;
}

// A JPEG 2000 code stream of one frame: raw (J2K) or in JP2 boxes, reversible or irreversible.
inline std::vector<uint8_t> encodeJpeg2000TestFrame(const PixelTestImage &image, int frame, bool jp2,
                                                    bool lossless, float rate = 8.0f)
{
    struct Sink {
        std::vector<uint8_t> bytes;
        size_t position = 0;
    } sink;
    const int pixels = image.columns * image.rows;
    std::vector<opj_image_cmptparm_t> parameters(size_t(image.samples));
    for (auto &p : parameters) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(image.columns);
        p.h = OPJ_UINT32(image.rows);
        p.prec = OPJ_UINT32(image.bitsStored);
        p.sgnd = OPJ_UINT32(image.pixelRepresentation != 0);
    }
    opj_image_t *picture = opj_image_create(OPJ_UINT32(image.samples), parameters.data(),
                                            image.samples == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (!picture)
        return {};
    picture->x0 = picture->y0 = 0;
    picture->x1 = OPJ_UINT32(image.columns);
    picture->y1 = OPJ_UINT32(image.rows);
    for (int s = 0; s < image.samples; ++s)
        for (int v = 0; v < pixels; ++v)
            picture->comps[s].data[v] = OPJ_INT32(image.sample(frame, size_t(v) * image.samples + s));

    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.cp_disto_alloc = 1;
    cp.tcp_rates[0] = lossless ? 0.0f : rate;
    cp.irreversible = lossless ? 0 : 1;
    cp.tcp_mct = image.samples == 3 ? 1 : 0;
    cp.numresolution = std::min(6, 1 + int(std::log2(double(std::min(image.columns, image.rows)))));
    opj_codec_t *codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_stream_t *stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void *buffer, OPJ_SIZE_T n, void *user) -> OPJ_SIZE_T {
        auto *s = static_cast<Sink *>(user);
        if (s->position + n > s->bytes.size())
            s->bytes.resize(s->position + n);
        std::memcpy(s->bytes.data() + s->position, buffer, n);
        s->position += n;
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void *user) -> OPJ_OFF_T {
        auto *s = static_cast<Sink *>(user);
        s->position += size_t(n);
        if (s->position > s->bytes.size())
            s->bytes.resize(s->position);
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void *user) -> OPJ_BOOL {
        auto *s = static_cast<Sink *>(user);
        s->position = size_t(n);
        if (s->position > s->bytes.size())
            s->bytes.resize(s->position);
        return OPJ_TRUE;
    });
    // The encoder takes over the component data: the picture is not read after this.
    const bool ok = opj_setup_encoder(codec, &cp, picture) && opj_start_compress(codec, picture, stream)
                    && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(picture);
    return ok ? sink.bytes : std::vector<uint8_t>();
}

// How the encapsulated fragments of a JPEG 2000 file are laid out.
struct J2kTestLayout {
    bool jp2 = false;
    bool lossless = true;
    float rate = 8.0f;
    int fragmentsPerFrame = 1;
    bool offsetTable = true;
};

// Optional parts of a test file.
struct PixelTestFileOptions {
    QPointF pixelSpacing = QPointF(1.0, 1.0);  // x between columns, y between rows
    J2kTestLayout j2k;
    int jpegQuality = 90;
    int nearLosslessDeviation = 2;
    // Splits every frame's compressed data of the toolkit's encoders into this many fragments
    // (the offset table is rebuilt to match).
    int refragment = 1;
    // Native colour frames stored plane by plane (all R, then all G, then all B).
    bool planar = false;
    // Overlay plane 6000: frames first to first + count - 1 (zero-based) carry bits.
    int overlayRows = 0;
    int overlayColumns = 0;
    int overlayFirstFrame = 0;
    int overlayFrames = 1;
    std::vector<uint8_t> overlayBits;  // packed LSB first over all overlay frames
    // Replaces each fragment by a damaged copy.
    int truncateFragmentsTo = -1;       // bytes kept of every fragment, -1 keeps them whole
    bool scrambleFragments = false;     // overwrites the middle third of every fragment
};

inline void registerPixelTestEncoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Lossy monochrome frames keep the values of the full stored range instead of being
        // stretched over the range the pixels happen to use.
        DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_default, OFFalse, 0, 0, 0, OFTrue,
                                              ESS_422, OFTrue, OFFalse, 0, 0, 0.0, 0.0, 0, 0, 0, 0,
                                              OFFalse);
        DJLSEncoderRegistration::registerCodecs();
        DcmRLEEncoderRegistration::registerCodecs();
    });
}

// Splits one code stream into pieces of even length (the last one padded with a zero byte).
inline std::vector<std::vector<uint8_t>> splitTestFragments(const std::vector<uint8_t> &code, int pieces)
{
    std::vector<std::vector<uint8_t>> out;
    pieces = std::max(1, pieces);
    const size_t step = ((code.size() + size_t(pieces) - 1) / size_t(pieces) + 1) & ~size_t(1);
    for (size_t at = 0; at < code.size(); at += step) {
        const size_t n = std::min(step, code.size() - at);
        out.emplace_back(code.begin() + long(at), code.begin() + long(at + n));
    }
    if (!out.empty() && out.back().size() % 2)
        out.back().push_back(0);
    return out;
}

// The encapsulated pixel data of the given per-frame code streams.
inline DcmPixelSequence *buildTestPixelSequence(const std::vector<std::vector<uint8_t>> &frames,
                                                int fragmentsPerFrame, bool offsetTable)
{
    auto *sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    auto *table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    sequence->insert(table);
    std::vector<uint8_t> offsets;
    uint32_t position = 0;
    for (const auto &code : frames) {
        for (int k = 0; k < 4; ++k)
            offsets.push_back(uint8_t(position >> (8 * k)));
        for (const auto &piece : splitTestFragments(code, fragmentsPerFrame)) {
            auto *item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
            item->putUint8Array(piece.data(), Uint32(piece.size()));
            sequence->insert(item);
            position += Uint32(piece.size()) + 8;
        }
    }
    if (offsetTable)
        table->putUint8Array(offsets.data(), Uint32(offsets.size()));
    return sequence;
}

inline bool isJpeg2000TestSyntax(E_TransferSyntax xfer)
{
    return xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
}

inline DcmPixelSequence *currentPixelSequence(DcmPixelData *pixels, E_TransferSyntax &xfer)
{
    const DcmRepresentationParameter *parameter = nullptr;
    pixels->getCurrentRepresentationKey(xfer, parameter);
    DcmPixelSequence *sequence = nullptr;
    if (pixels->getEncapsulatedRepresentation(xfer, parameter, sequence).bad())
        return nullptr;
    return sequence;
}

// The code stream of every frame, assuming one fragment per frame (as the toolkit's encoders
// write them by default).
inline std::vector<std::vector<uint8_t>> frameCodeStreams(DcmPixelSequence *sequence)
{
    std::vector<std::vector<uint8_t>> frames;
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem *item = nullptr;
        Uint8 *data = nullptr;
        if (sequence->getItem(item, i).bad() || item->getUint8Array(data).bad() || !data)
            return {};
        frames.emplace_back(data, data + item->getLength());
    }
    return frames;
}

// Rewrites every fragment of the encapsulated pixel data as the options ask.
inline void damageTestFragments(DcmPixelSequence *sequence, const PixelTestFileOptions &options)
{
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem *item = nullptr;
        Uint8 *data = nullptr;
        if (sequence->getItem(item, i).bad() || item->getUint8Array(data).bad() || !data)
            continue;
        std::vector<uint8_t> bytes(data, data + item->getLength());
        if (options.truncateFragmentsTo >= 0 && size_t(options.truncateFragmentsTo) < bytes.size())
            bytes.resize(size_t(options.truncateFragmentsTo) & ~size_t(1));
        if (options.scrambleFragments) {
            for (size_t k = bytes.size() / 3; k < bytes.size() * 2 / 3; ++k)
                bytes[k] = uint8_t(bytes[k] * 37u + 101u);
        }
        item->putUint8Array(bytes.data(), Uint32(bytes.size()));
    }
}

inline std::unique_ptr<DcmRepresentationParameter> encoderParameter(E_TransferSyntax xfer,
                                                                    const PixelTestFileOptions &options)
{
    switch (xfer) {
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess2_4:
        return std::make_unique<DJ_RPLossy>(options.jpegQuality);
    case EXS_JPEGProcess14SV1:
    case EXS_JPEGProcess14:
        return std::make_unique<DJ_RPLossless>(1, 0);
    case EXS_JPEGLSLossless:
        return std::make_unique<DJLSRepresentationParameter>(0, OFTrue);
    case EXS_JPEGLSLossy:
        return std::make_unique<DJLSRepresentationParameter>(Uint16(options.nearLosslessDeviation), OFFalse);
    case EXS_RLELossless:
        return std::make_unique<DcmRLERepresentationParameter>();
    default:
        return nullptr;
    }
}

// Writes a CT image file with the given pixels in the given transfer syntax; false when the
// toolkit cannot encode it.
inline bool writePixelTestFile(const QString &path, const PixelTestImage &image, E_TransferSyntax xfer,
                               const PixelTestFileOptions &options = PixelTestFileOptions())
{
    registerPixelTestEncoders();
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_PatientName, "Test^Pixels");
    ds->putAndInsertString(DCM_ImagePositionPatient, "0\\0\\0");
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    const QByteArray spacing = QByteArray::number(options.pixelSpacing.y()) + '\\'
                               + QByteArray::number(options.pixelSpacing.x());
    ds->putAndInsertString(DCM_PixelSpacing, spacing.constData());
    ds->putAndInsertUint16(DCM_Rows, Uint16(image.rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(image.columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(image.samples));
    ds->putAndInsertString(DCM_PhotometricInterpretation, image.samples == 3 ? "RGB" : "MONOCHROME2");
    if (image.samples == 3)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, options.planar ? 1 : 0);
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(image.bitsAllocated));
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(image.bitsStored));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(image.bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, Uint16(image.pixelRepresentation));
    if (image.frames > 1)
        ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(image.frames).constData());

    if (options.overlayRows > 0 && options.overlayColumns > 0) {
        ds->putAndInsertUint16(DCM_OverlayRows, Uint16(options.overlayRows));
        ds->putAndInsertUint16(DCM_OverlayColumns, Uint16(options.overlayColumns));
        ds->putAndInsertString(DCM_OverlayType, "G");
        ds->putAndInsertSint16(DCM_OverlayOrigin, 1, 0);
        ds->putAndInsertSint16(DCM_OverlayOrigin, 1, 1);
        ds->putAndInsertUint16(DCM_OverlayBitsAllocated, 1);
        ds->putAndInsertUint16(DCM_OverlayBitPosition, 0);
        ds->putAndInsertString(DCM_NumberOfFramesInOverlay,
                               QByteArray::number(options.overlayFrames).constData());
        ds->putAndInsertUint16(DCM_ImageFrameOrigin, Uint16(options.overlayFirstFrame + 1));
        std::vector<uint8_t> bits = options.overlayBits;
        if (bits.size() % 2)
            bits.push_back(0);
        auto *overlay = new DcmOverlayData(DcmTag(DCM_OverlayData, EVR_OW));
        overlay->putUint8Array(bits.data(), Uint32(bits.size()));
        ds->insert(overlay, true);
    }

    if (isJpeg2000TestSyntax(xfer)) {
        std::vector<std::vector<uint8_t>> codes;
        for (int f = 0; f < image.frames; ++f) {
            codes.push_back(encodeJpeg2000TestFrame(image, f, options.j2k.jp2,
                                                    xfer == EXS_JPEG2000LosslessOnly || options.j2k.lossless,
                                                    options.j2k.rate));
            if (codes.back().empty())
                return false;
        }
        auto *pixels = new DcmPixelData(DCM_PixelData);
        pixels->putOriginalRepresentation(
            xfer, nullptr,
            buildTestPixelSequence(codes, options.j2k.fragmentsPerFrame, options.j2k.offsetTable));
        ds->insert(pixels, true);
        if (xfer == EXS_JPEG2000)
            ds->putAndInsertString(DCM_LossyImageCompression, "01");
    } else {
        auto *pixels = new DcmPixelData(DCM_PixelData);
        pixels->setVR(image.bitsAllocated > 8 ? EVR_OW : EVR_OB);
        std::vector<uint8_t> stored = image.pixels;
        if (options.planar && image.samples == 3) {
            const size_t n = size_t(image.columns) * image.rows;
            const size_t b = image.bytesPerSample();
            for (int f = 0; f < image.frames; ++f)
                for (size_t v = 0; v < n; ++v)
                    for (int s = 0; s < 3; ++s)
                        std::memcpy(&stored[image.frameBytes() * size_t(f) + (size_t(s) * n + v) * b],
                                    image.frame(f) + (v * 3 + size_t(s)) * b, b);
        }
        pixels->putUint8Array(stored.data(), Uint32(stored.size()));
        ds->insert(pixels, true);
        if (DcmXfer(xfer).isEncapsulated()) {
            const auto parameter = encoderParameter(xfer, options);
            if (ds->chooseRepresentation(xfer, parameter.get()).bad() || !ds->canWriteXfer(xfer))
                return false;
            if (options.refragment > 1) {
                E_TransferSyntax current = EXS_Unknown;
                DcmPixelSequence *sequence = currentPixelSequence(pixels, current);
                if (!sequence)
                    return false;
                const auto codes = frameCodeStreams(sequence);
                if (codes.size() != size_t(image.frames))
                    return false;
                // A fresh pixel element holding only the split representation.
                auto *split = new DcmPixelData(DCM_PixelData);
                split->putOriginalRepresentation(xfer, nullptr,
                                                 buildTestPixelSequence(codes, options.refragment, true));
                ds->insert(split, true);
            }
        }
    }
    DcmElement *element = nullptr;
    if ((options.truncateFragmentsTo >= 0 || options.scrambleFragments)
        && ds->findAndGetElement(DCM_PixelData, element).good()) {
        E_TransferSyntax current = EXS_Unknown;
        if (DcmPixelSequence *sequence = currentPixelSequence(static_cast<DcmPixelData *>(element), current))
            damageTestFragments(sequence, options);
    }
    return file.saveFile(path.toLocal8Bit().constData(), xfer).good();
}

} // namespace zxtest
