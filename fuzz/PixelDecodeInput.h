/*
 * Defines both directions of an eight-byte header: one function unpacks arbitrary bytes into image
 * settings, the other packs chosen settings into bytes. Unpacking reduces each field by modulo or
 * bit masks, so whatever the bytes are, they select something from the tables and small ranges.
 * The two functions share the tables' order and the bit positions, and have to change together.
 */
#pragma once

// The input of the pixel-decoding harness: eight header bytes choose the transfer syntax, the
// size, bits, samples, frames and fragment layout of an otherwise valid image header; the rest
// is cut into the fragments (or, for native syntaxes, is the pixel data). The seed writer builds
// inputs of the same layout from real encoded frames.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zxfuzz {

inline const E_TransferSyntax *pixelSyntaxes(size_t &count)
{
    // The position in this table is what an input stores, so reordering or inserting entries
    // changes the meaning of existing inputs.
    static const E_TransferSyntax syntaxes[] = {
        EXS_LittleEndianExplicit, EXS_BigEndianExplicit, EXS_JPEGProcess1,  EXS_JPEGProcess2_4,
        EXS_JPEGProcess14SV1,     EXS_JPEGProcess14,     EXS_JPEGLSLossless, EXS_JPEGLSLossy,
        EXS_RLELossless,          EXS_JPEG2000LosslessOnly, EXS_JPEG2000,
    };
    count = sizeof syntaxes / sizeof syntaxes[0];
    return syntaxes;
}

inline const char *const *pixelPhotometrics(size_t &count)
{
    static const char *const names[] = {"MONOCHROME2", "MONOCHROME1", "RGB", "YBR_FULL", "YBR_FULL_422"};
    count = sizeof names / sizeof names[0];
    return names;
}

// Fields are chosen independently, so contradictory images such as RGB with one sample can occur.
struct PixelDecodeHeader {
    E_TransferSyntax xfer = EXS_LittleEndianExplicit;
    int columns = 1;
    int rows = 1;
    int bitsAllocated = 8;
    int bitsStored = 8;
    int pixelRepresentation = 0;
    int samples = 1;
    int planar = 0;
    const char *photometric = "MONOCHROME2";
    int frames = 1;
    int fragmentsPerFrame = 1;
    bool offsetTable = true;
};

constexpr size_t pixelHeaderBytes = 8;

// Reads h[0] to h[7] without a length check; the caller must have at least pixelHeaderBytes bytes.
inline PixelDecodeHeader parsePixelHeader(const uint8_t *h)
{
    PixelDecodeHeader header;
    size_t syntaxCount = 0, photometricCount = 0;
    const E_TransferSyntax *syntaxes = pixelSyntaxes(syntaxCount);
    const char *const *photometrics = pixelPhotometrics(photometricCount);
    // With 11 syntaxes, byte 13 selects entry 2, EXS_JPEGProcess1.
    header.xfer = syntaxes[h[0] % syntaxCount];
    header.columns = 1 + h[1] % 64;
    header.rows = 1 + h[2] % 64;
    static const int allocated[] = {8, 16, 32, 1};
    header.bitsAllocated = allocated[h[3] & 3];
    // Byte 3 packs three fields: 0x31 selects 16 bits allocated (low bits 1), takes 4 away to
    // leave 12 stored, and has bit 5 set for signed pixels.
    header.bitsStored = header.bitsAllocated - ((h[3] >> 2) & 7);
    // Happens with 1 bit allocated, where taking away even one bit leaves none.
    if (header.bitsStored < 1)
        header.bitsStored = header.bitsAllocated;
    header.pixelRepresentation = (h[3] >> 5) & 1;
    header.samples = (h[4] & 1) ? 3 : 1;
    header.planar = (h[4] >> 1) & 1;
    header.photometric = photometrics[(h[4] >> 2) % photometricCount];
    header.frames = 1 + h[5] % 4;
    header.fragmentsPerFrame = 1 + h[6] % 3;
    header.offsetTable = (h[7] & 1) == 0;
    return header;
}

// Values are not range-checked: columns and rows must be 1 to 64, missingBits 0 to 7, frames 1 to
// 4 and fragments 1 to 3. A missingBits of 8 would spill into the sign bit. The planar bit is left
// at 0.
inline std::vector<uint8_t> makePixelHeader(size_t syntaxIndex, int columns, int rows, int allocatedIndex,
                                            int missingBits, bool isSigned, bool colour, int photometricIndex,
                                            int frames, int fragmentsPerFrame, bool offsetTable)
{
    return {uint8_t(syntaxIndex),
            uint8_t(columns - 1),
            uint8_t(rows - 1),
            uint8_t(allocatedIndex | (missingBits << 2) | (isSigned ? 0x20 : 0)),
            uint8_t((colour ? 1 : 0) | (photometricIndex << 2)),
            uint8_t(frames - 1),
            uint8_t(fragmentsPerFrame - 1),
            uint8_t(offsetTable ? 0 : 1)};
}

} // namespace zxfuzz
