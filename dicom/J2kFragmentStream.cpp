/*
 * Decodes one JPEG 2000 frame of encapsulated pixel data into a caller's buffer. The frame's
 * fragments are located first, through the offset table or by counting items, and collected in a
 * J2kFragmentStream. OpenJPEG then reads them through the read, skip and seek callbacks as if they
 * were one continuous stream, so they are not joined in memory beforehand. The stream's fragment
 * index and position are the state these callbacks share. The image is checked against the frame's
 * expected size and samples before and after decoding, and only then are its samples narrowed into
 * the output.
 */
#include "dicom/J2kFragmentStream.h"

#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <openjpeg-2.5/openjpeg.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <string>

// Asks for the representation the pixel data was originally stored in. Null when the element is no
// pixel data or holds no encapsulated form, as with native pixels. The sequence stays owned by the
// element.
DcmPixelSequence *storedPixelSequence(DcmElement *pixelData)
{
    auto *pixels = dynamic_cast<DcmPixelData *>(pixelData);
    if (!pixels)
        return nullptr;
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    pixels->getOriginalRepresentationKey(xfer, parameter);
    DcmPixelSequence *sequence = nullptr;
    if (pixels->getEncapsulatedRepresentation(xfer, parameter, sequence).bad())
        return nullptr;
    return sequence;
}

// Put together byte by byte, so neither the host's byte order nor the alignment of the table
// matters.
static uint32_t readLittleEndian32(const Uint8 *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Returns the item index of the frame's first fragment and sets count to the number of fragments.
// Item 0 is the offset table and can't be a fragment, which leaves 0 free to mean failure; count
// is then 0 too.
unsigned long frameFragmentRange(DcmPixelSequence *sequence, int frame, int numberOfFrames,
                                 unsigned long &count)
{
    count = 0;
    if (!sequence || numberOfFrames <= 0 || frame < 0 || frame >= numberOfFrames)
        return 0;
    const unsigned long items = sequence->card();
    DcmPixelItem *table = nullptr;
    if (sequence->getItem(table, 0).bad() || !table)
        return 0;
    const uint64_t tableBytes = table->getLength();

    // As many fragments as frames means one each, and the table isn't consulted: with 3 frames and
    // 4 items, frame 2 is item 3.
    if (items == static_cast<unsigned long>(numberOfFrames) + 1) {
        count = 1;
        return static_cast<unsigned long>(frame) + 1;
    }
    if (tableBytes == 0) {
        // Without offsets only a single frame can be told apart: all fragments are its own.
        if (numberOfFrames > 1 || items < 2)
            return 0;
        count = items - 1;
        return 1;
    }
    // The table needs a 4-byte entry for each frame, or reading the entry of a late frame would
    // run past its end.
    if (tableBytes < uint64_t(numberOfFrames) * 4)
        return 0;
    Uint8 *offsets = nullptr;
    if (table->getUint8Array(offsets).bad() || !offsets)
        return 0;

    // Offsets count from the first byte after the table item, so the first fragment's header lies
    // at 0.
    const uint64_t start = readLittleEndian32(offsets + 4 * uint64_t(frame));
    // The next frame's entry must lie wholly inside the table.
    const bool hasNext = tableBytes >= (uint64_t(frame) + 2) * 4;
    const uint64_t next = hasNext ? readLittleEndian32(offsets + 4 * (uint64_t(frame) + 1)) : 0;

    // Frame 0 starts at item 1 whatever its table entry says; other frames have to be found by
    // their offset. Here first == 0 means not found yet.
    unsigned long first = frame == 0 ? 1 : 0;
    unsigned long found = first ? 1 : 0;
    uint64_t position = 0;
    // Walks the fragments while tracking each one's offset. With lengths 100, 50 and 200 they lie
    // at 0, 108 and 166; a table of 0 and 166 gives frame 0 items 1 and 2, and frame 1 item 3.
    for (unsigned long i = 1; i < items; ++i) {
        DcmPixelItem *item = nullptr;
        if (sequence->getItem(item, i).bad() || !item)
            return 0;
        if (first == 0) {
            // The offset must hit the start of a fragment exactly. One that points between two is
            // not matched, and the frame is reported as not found.
            if (position == start) {
                first = i;
                found = 1;
            }
        } else if (i != first) {
            // Without a next entry, as for the last frame, all remaining fragments belong to this
            // frame.
            if (hasNext && position >= next)
                break;
            ++found;
        }
        // The 8 bytes are the item's tag and length field, which the offsets include but getLength
        // doesn't.
        position += uint64_t(item->getLength()) + 8;
    }
    if (first == 0)
        return 0;
    count = found;
    return first;
}

// The collected pointers are borrowed from the pixel data, which has to outlive them. length is
// the sum of the fragment lengths without item headers. After a false result the list may be
// partly filled and must not be used.
bool frameFragments(DcmElement *pixelData, int frame, int numberOfFrames,
                    QVector<DcmPixelItem *> &fragments, uint64_t &length)
{
    fragments.clear();
    length = 0;
    DcmPixelSequence *sequence = storedPixelSequence(pixelData);
    if (!sequence)
        return false;
    unsigned long count = 0;
    const unsigned long first = frameFragmentRange(sequence, frame, numberOfFrames, count);
    if (first == 0)
        return false;
    for (unsigned long i = first; i < first + count; ++i) {
        DcmPixelItem *item = nullptr;
        if (sequence->getItem(item, i).bad() || !item)
            return false;
        fragments.append(item);
        length += item->getLength();
    }
    return !fragments.isEmpty();
}

// Fills the buffer across fragment borders and returns the bytes copied. With fragments of 100 and
// 50 bytes, a request for 120 takes 100 and then 20; the next one gets the remaining 30, and the
// one after that reports the end.
size_t j2kMemoryStreamRead(void *buffer, size_t bytes, void *userData)
{
    auto *stream = static_cast<J2kFragmentStream *>(userData);
    auto *out = static_cast<Uint8 *>(buffer);
    size_t sum = 0;
    while (bytes > 0 && stream->fragmentIndex >= 0
           && stream->fragmentIndex < stream->fragments.size()) {
        DcmPixelItem *fragment = stream->fragments.at(stream->fragmentIndex);
        const uint64_t length = fragment->getLength();
        const uint64_t left = length > stream->position ? length - stream->position : 0;
        const size_t take = size_t(std::min<uint64_t>(bytes, left));
        if (take > 0) {
            // The fragment's bytes are asked for only when some are to be copied. If that fails,
            // what was copied so far is still returned; with nothing copied the call reports the
            // end of the stream.
            Uint8 *data = nullptr;
            if (fragment->getUint8Array(data).bad() || !data)
                break;
            std::memcpy(out + sum, data + stream->position, take);
            stream->position += take;
            sum += take;
            // Bytes left in this fragment mean the request is filled, so position stays where the
            // next read continues.
            if (stream->position < length)
                break;
            bytes -= take;
        }
        // Reached when a fragment is used up, and also for an empty one, which is simply stepped
        // over.
        stream->position = 0;
        ++stream->fragmentIndex;
    }
    // OpenJPEG keeps asking while it gets 0 bytes; only (size_t)-1 tells it the stream ended.
    return sum > 0 ? sum : size_t(-1);
}

// Moves forward by up to bytes without copying; the count actually passed over.
static uint64_t advanceStream(J2kFragmentStream &stream, uint64_t bytes)
{
    // Follows the same fragment rules as the read callback but needs just the lengths, so it
    // doesn't ask for the fragments' data. A result below the request means the end was reached.
    uint64_t moved = 0;
    while (bytes > 0 && stream.fragmentIndex >= 0 && stream.fragmentIndex < stream.fragments.size()) {
        const uint64_t length = stream.fragments.at(stream.fragmentIndex)->getLength();
        const uint64_t left = length > stream.position ? length - stream.position : 0;
        const uint64_t take = std::min(bytes, left);
        stream.position += take;
        moved += take;
        bytes -= take;
        if (stream.position < length)
            break;
        stream.position = 0;
        ++stream.fragmentIndex;
    }
    return moved;
}

// A skip past the end returns the shorter distance covered; -1 comes back when no byte could be
// passed, except for a request of 0. Backward skips are refused.
static OPJ_OFF_T j2kMemoryStreamSkip(OPJ_OFF_T bytes, void *userData)
{
    auto *stream = static_cast<J2kFragmentStream *>(userData);
    if (bytes < 0)
        return -1;
    const uint64_t moved = advanceStream(*stream, uint64_t(bytes));
    return moved > 0 || bytes == 0 ? OPJ_OFF_T(moved) : -1;
}

static OPJ_BOOL j2kMemoryStreamSeek(OPJ_OFF_T offset, void *userData)
{
    auto *stream = static_cast<J2kFragmentStream *>(userData);
    if (offset < 0)
        return OPJ_FALSE;
    // Offsets count from the start of the frame's own stream, so a seek rewinds and walks forward
    // again. An offset equal to the total length still succeeds; one beyond it fails and leaves
    // the stream at its end.
    stream->fragmentIndex = 0;
    stream->position = 0;
    return advanceStream(*stream, uint64_t(offset)) == uint64_t(offset) ? OPJ_TRUE : OPJ_FALSE;
}

// A JP2 file starts with its 12-byte signature box; anything else is read as a raw code stream.
static bool startsWithJp2Signature(const J2kFragmentStream &stream)
{
    static const Uint8 signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                        0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    // Reading moves the position, so a copy is read and the decoder still starts at byte 0. The
    // copy shares the fragment pointers, not their data.
    J2kFragmentStream peek = stream;
    Uint8 head[12];
    size_t got = 0;
    while (got < sizeof head) {
        const size_t n = j2kMemoryStreamRead(head + got, sizeof head - got, &peek);
        // A stream shorter than 12 bytes ends here and is treated as a raw code stream.
        if (n == size_t(-1))
            return false;
        got += n;
    }
    return std::memcmp(head, signature, sizeof head) == 0;
}

// 0 marks a layout that narrowComponents can't write. One sample of 16 bits gives 2 and three of 8
// bits give 3, while three of 16 bits give 0.
static int outputBytesPerPixel(int samplesPerPixel, int bitsAllocated)
{
    if (samplesPerPixel == 1 && (bitsAllocated == 8 || bitsAllocated == 16 || bitsAllocated == 32))
        return bitsAllocated / 8;
    if (samplesPerPixel == 3 && bitsAllocated == 8)
        return 3;
    return 0;
}

// The decoded image must have exactly the frame's size and samples, with whole-resolution
// components whose precision the frame's pixels can hold.
static bool imageMatchesFrame(const opj_image_t *image, const QSize &size, int samplesPerPixel,
                              int bitsAllocated)
{
    if (!image || image->numcomps != OPJ_UINT32(samplesPerPixel) || !image->comps)
        return false;
    // The corners are unsigned, so their order is checked before subtracting; otherwise a reversed
    // pair would wrap to a huge size.
    if (image->x1 < image->x0 || image->y1 < image->y0
        || image->x1 - image->x0 != OPJ_UINT32(size.width())
        || image->y1 - image->y0 != OPJ_UINT32(size.height()))
        return false;
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t &comp = image->comps[c];
        // narrowComponents reads the same number of samples from each component, so a subsampled
        // or smaller one would be read past its end. The precision may be lower than the allocated
        // bits, such as 12 in 16.
        if (comp.dx != 1 || comp.dy != 1 || comp.w != OPJ_UINT32(size.width())
            || comp.h != OPJ_UINT32(size.height()) || comp.prec == 0
            || comp.prec > OPJ_UINT32(bitsAllocated))
            return false;
    }
    return true;
}

// OpenJPEG delivers each component as its own plane of 32-bit integers. Three planes are
// interleaved, so pixel 1 fills bytes 3 to 5. The caller has already checked the sizes, the
// component count and that each plane has data.
static void narrowComponents(const opj_image_t *image, uint64_t pixels, int samplesPerPixel,
                             int bitsAllocated, void *output)
{
    const OPJ_INT32 *c0 = image->comps[0].data;
    if (samplesPerPixel == 3) {
        const OPJ_INT32 *c1 = image->comps[1].data;
        const OPJ_INT32 *c2 = image->comps[2].data;
        auto *out = static_cast<uint8_t *>(output);
        for (uint64_t v = 0; v < pixels; ++v) {
            out[3 * v] = uint8_t(c0[v]);
            out[3 * v + 1] = uint8_t(c1[v]);
            out[3 * v + 2] = uint8_t(c2[v]);
        }
    } else if (bitsAllocated == 8) {
        auto *out = static_cast<uint8_t *>(output);
        for (uint64_t v = 0; v < pixels; ++v)
            out[v] = uint8_t(c0[v]);
    } else if (bitsAllocated == 16) {
        auto *out = static_cast<uint16_t *>(output);
        // The cast keeps the low bits, so a signed sample retains its two's complement pattern: -1
        // is stored as 0xFFFF.
        for (uint64_t v = 0; v < pixels; ++v)
            out[v] = uint16_t(c0[v]);
    } else {
        std::memcpy(output, c0, pixels * sizeof(OPJ_INT32));
    }
}

namespace {

// Uses the same translation context as DicomUtils::tr, so these texts are looked up together with
// the other DICOM messages.
QString j2kText(const char *text)
{
    return QCoreApplication::translate("DicomUtils", text);
}

// The codec's last error message, kept for the reason of a failed frame.
void keepJ2kError(const char *message, void *userData)
{
    auto *text = static_cast<std::string *>(userData);
    *text = message ? message : "";
    // Trailing newlines and spaces are cut because the message is placed inside a longer reason
    // text.
    while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
        text->pop_back();
}

} // namespace

// Output is written only after all checks have passed, so a failed call leaves it as it was. On
// failure reason, when given, receives a translated text; on success it isn't touched.
bool decodeJpeg2000Frame(DcmElement *pixelData, int frame, int numberOfFrames,
                         const QSize &storedSize, int samplesPerPixel, int bitsAllocated,
                         void *output, uint64_t outputBytes, QString *reason)
{
    // Returns false itself, so an exit can store its reason and leave in one statement.
    auto refuse = [reason](const QString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (!output || storedSize.width() <= 0 || storedSize.height() <= 0)
        return refuse(j2kText("the frame has no size"));
    const int bytesPerPixel = outputBytesPerPixel(samplesPerPixel, bitsAllocated);
    const uint64_t pixels = uint64_t(storedSize.width()) * uint64_t(storedSize.height());
    if (bytesPerPixel == 0)
        return refuse(j2kText("JPEG 2000 frames of %1 samples with %2 bits allocated are not supported")
                          .arg(samplesPerPixel)
                          .arg(bitsAllocated));
    // Computed in 64 bits, which can't overflow: two int sizes and at most 4 bytes per pixel stay
    // below 2^64. A 512 x 512 frame of 16 bits needs 524288 bytes.
    if (pixels * uint64_t(bytesPerPixel) > outputBytes)
        return refuse(j2kText("the frame does not fit its block"));

    J2kFragmentStream stream;
    uint64_t length = 0;
    if (!frameFragments(pixelData, frame, numberOfFrames, stream.fragments, length) || length == 0)
        return refuse(j2kText("the fragments of the frame cannot be told apart"));

    const OPJ_CODEC_FORMAT format = startsWithJp2Signature(stream) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_codec_t *codec = opj_create_decompress(format);
    if (!codec)
        return refuse(j2kText("the JPEG 2000 decoder cannot be created"));
    std::string codecError;
    // The handler writes into codecError, which therefore has to live until the codec is
    // destroyed.
    opj_set_error_handler(codec, keepJ2kError, &codecError);
    if (!opj_setup_decoder(codec, &parameters)) {
        opj_destroy_codec(codec);
        return refuse(j2kText("the JPEG 2000 decoder cannot be set up"));
    }
    // A truncated code stream must fail, not come back as a partly decoded picture.
    opj_decoder_set_strict_mode(codec, OPJ_TRUE);

    // The whole code stream in one buffer, so one read normally delivers it; a huge claimed
    // length is read in pieces instead of being allocated up front.
    const uint64_t maxBuffer = uint64_t(64) << 20;
    opj_stream_t *input = opj_stream_create(size_t(std::min(length, maxBuffer)), OPJ_TRUE);
    if (!input) {
        opj_destroy_codec(codec);
        return refuse(j2kText("the JPEG 2000 stream cannot be created"));
    }
    // No free function is passed because the stream is a local variable that OpenJPEG must not
    // release.
    opj_stream_set_user_data(input, &stream, nullptr);
    opj_stream_set_user_data_length(input, length);
    opj_stream_set_read_function(input, j2kMemoryStreamRead);
    opj_stream_set_skip_function(input, j2kMemoryStreamSkip);
    opj_stream_set_seek_function(input, j2kMemoryStreamSeek);

    // Prefers the decoder's own message and uses the fallback text when it reported none.
    auto codecReason = [&](const char *fallback) {
        return codecError.empty() ? j2kText(fallback)
                                  : j2kText("the JPEG 2000 decoder reports: %1")
                                        .arg(QString::fromLocal8Bit(codecError.c_str()));
    };
    opj_image_t *image = nullptr;
    QString why;
    bool ok = opj_read_header(input, codec, &image);
    if (!ok)
        why = codecReason("the JPEG 2000 header cannot be read");
    // Checked right after the header, so a picture of the wrong size is refused before any work
    // goes into decoding it. The image may be null here, hence the zeros in the message.
    if (ok && !imageMatchesFrame(image, storedSize, samplesPerPixel, bitsAllocated)) {
        ok = false;
        why = j2kText("the JPEG 2000 code stream (%1 x %2, %3 components) does not fit the frame "
                      "(%4 x %5, %6 samples of %7 bits allocated)")
                  .arg(image ? image->x1 - image->x0 : 0)
                  .arg(image ? image->y1 - image->y0 : 0)
                  .arg(image ? image->numcomps : 0)
                  .arg(storedSize.width())
                  .arg(storedSize.height())
                  .arg(samplesPerPixel)
                  .arg(bitsAllocated);
    }
    if (ok && !(opj_decode(codec, input, image) && opj_end_decompress(codec, input))) {
        ok = false;
        why = codecReason("the JPEG 2000 code stream cannot be decoded");
    }
    // Checked again because narrowComponents relies on the image as it is after decoding, not on
    // what the header announced.
    if (ok && !imageMatchesFrame(image, storedSize, samplesPerPixel, bitsAllocated)) {
        ok = false;
        why = j2kText("the decoded JPEG 2000 image does not fit the frame");
    }
    // Dimensions alone don't prove that samples exist; a component without data would be a null
    // pointer in the copy.
    for (OPJ_UINT32 c = 0; ok && c < image->numcomps; ++c) {
        ok = image->comps[c].data != nullptr;
        if (!ok)
            why = j2kText("the JPEG 2000 decoder delivered no samples");
    }
    // Failures after the stream's creation don't return early but come through here, so stream,
    // image and codec are each released once. The samples belong to the image, which is why it is
    // destroyed after the copy while the input can go before it.
    opj_stream_destroy(input);
    if (ok)
        narrowComponents(image, pixels, samplesPerPixel, bitsAllocated, output);
    if (image)
        opj_image_destroy(image);
    opj_destroy_codec(codec);
    return ok ? true : refuse(why);
}
