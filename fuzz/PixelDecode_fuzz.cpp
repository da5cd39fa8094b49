// Pixel decoding of every transfer syntax: the first bytes choose the syntax and the layout of an
// otherwise valid image header, the rest become the fragments; the file is written and read back
// as any other, and every frame goes through the cache's decode path.
#include "fuzz/FuzzSupport.h"
#include "fuzz/PixelDecodeInput.h"

#include "dicom/DicomUtils.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QByteArray>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Cuts the bytes into the given number of fragment items behind a leading offset table item. The
// sequence owns the items inserted into it, and the caller takes over the sequence.
DcmPixelSequence *fragmentsOf(const uint8_t *data, size_t size, int pieces, bool offsetTable)
{
    auto *sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    auto *table = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    sequence->insert(table);
    std::vector<uint8_t> offsets;
    uint32_t position = 0;
    // The share of each piece, made even by rounding up and at least 2. For 10 bytes in 3 pieces,
    // 10 / 3 = 3 becomes 4, and the pieces hold 4, 4 and 2 bytes.
    const size_t step = std::max<size_t>(2, ((size / size_t(pieces)) + 1) & ~size_t(1));
    size_t at = 0;
    for (int p = 0; p < pieces; ++p) {
        // Offsets are stored as 32-bit little-endian numbers, lowest byte first.
        for (int k = 0; k < 4; ++k)
            offsets.push_back(uint8_t(position >> (8 * k)));
        // The last piece takes all that remains. Short inputs run out early: 3 bytes in 4 pieces
        // give 2, 1, 0 and 0, so empty fragments occur.
        const size_t n = p + 1 == pieces ? size - std::min(at, size) : std::min(step, size - std::min(at, size));
        std::vector<uint8_t> piece(data + std::min(at, size), data + std::min(at + n, size));
        // DICOM values have even length, so an odd piece gets a zero byte.
        if (piece.size() % 2)
            piece.push_back(0);
        auto *item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        item->putUint8Array(piece.data(), Uint32(piece.size()));
        sequence->insert(item);
        // Each item is preceded by 8 bytes, a 4-byte tag and a 4-byte length. Pieces of 4, 4 and 2
        // bytes therefore start at 0, 12 and 24.
        position += Uint32(piece.size()) + 8;
        at += n;
    }
    // Without offsets the table item stays in the sequence, but empty: the first item is always
    // read as the table, so leaving it out would turn the first fragment into one.
    if (offsetTable)
        table->putUint8Array(offsets.data(), Uint32(offsets.size()));
    return sequence;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The fuzzer calls this once before the first input, so the decoders and the frame cache exist
    // by the time a frame is decoded.
    zxfuzz::startDicomServices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Too short to hold the header that parsePixelHeader reads unchecked.
    if (size < zxfuzz::pixelHeaderBytes)
        return 0;
    const zxfuzz::PixelDecodeHeader h = zxfuzz::parsePixelHeader(data);
    const uint8_t *body = data + zxfuzz::pixelHeaderBytes;
    const size_t bodySize = size - zxfuzz::pixelHeaderBytes;

    // Counts up for the life of the process, so no input finds frames cached under an earlier
    // input's path.
    static quint64 serial = 0;
    const QString path = zxfuzz::scratch().filePath(QStringLiteral("pixels-%1.dcm").arg(++serial));
    {
        DcmFileFormat file;
        DcmDataset *ds = file.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1");
        ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.2");
        ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.3");
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_PixelSpacing, "1\\1");
        ds->putAndInsertUint16(DCM_Rows, Uint16(h.rows));
        ds->putAndInsertUint16(DCM_Columns, Uint16(h.columns));
        ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(h.samples));
        ds->putAndInsertString(DCM_PhotometricInterpretation, h.photometric);
        // Planar configuration has a meaning only when a pixel has several samples.
        if (h.samples == 3)
            ds->putAndInsertUint16(DCM_PlanarConfiguration, Uint16(h.planar));
        ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(h.bitsAllocated));
        ds->putAndInsertUint16(DCM_BitsStored, Uint16(h.bitsStored));
        // Bits count from 0, so 12 stored bits end at bit 11.
        ds->putAndInsertUint16(DCM_HighBit, Uint16(h.bitsStored - 1));
        ds->putAndInsertUint16(DCM_PixelRepresentation, Uint16(h.pixelRepresentation));
        ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(h.frames).constData());
        auto *pixels = new DcmPixelData(DCM_PixelData);
        if (DcmXfer(h.xfer).isEncapsulated()) {
            // The fragments go in as already encoded data, without passing through an encoder, so
            // the decoder later meets the input's bytes as they are. The pixel element takes
            // ownership of the sequence.
            pixels->putOriginalRepresentation(
                h.xfer, nullptr, fragmentsOf(body, bodySize, h.frames * h.fragmentsPerFrame, h.offsetTable));
        } else {
            // The length is whatever the input has left, not the product of rows, columns and
            // samples, so the data may be shorter or longer than the header claims.
            std::vector<uint8_t> native(body, body + bodySize);
            if (native.size() % 2)
                native.push_back(0);
            pixels->setVR(h.bitsAllocated > 8 ? EVR_OW : EVR_OB);
            pixels->putUint8Array(native.data(), Uint32(native.size()));
        }
        // The dataset owns the element from here on.
        ds->insert(pixels, true);
        if (file.saveFile(path.toLocal8Bit().constData(), h.xfer).bad())
            return 0;
    }
    {
        DcmFileFormat file;
        if (DicomUtils::readFileFormat(file, nullptr, path, EXS_Unknown).good()) {
            std::unique_ptr<DicomObject> object = DicomUtils::objectFromFileFormat(file);
            if (object) {
                object->setSource(nullptr, path);
                QVector<DicomTagList> perFrame;
                DicomTagList shared;
                // loadImageInfo is handed nothing but the object, so the source and the tags are
                // put into it first.
                for (const DicomTagValue &tag : DicomUtils::readDatasetTags(file.getDataset(), perFrame, shared, nullptr))
                    object->addTag(tag.first, tag.second);
                if (DicomUtils::loadImageInfo(object.get())) {
                    // The frame count comes from the object as read back, not from h.frames, and
                    // each frame is requested on its own.
                    for (int f = 0; f < object->imageInfo().numberOfFrames; ++f)
                        DicomUtils::loadObjectFrames(object.get(), {f}, &file, nullptr);
                }
            }
        }
    }
    QFile::remove(path);
    return 0;
}
