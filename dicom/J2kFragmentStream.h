#pragma once

#include <QSize>
#include <QString>
#include <QVector>

#include <cstddef>
#include <cstdint>

class DcmElement;
class DcmPixelItem;
class DcmPixelSequence;

// Reading state over the fragments of one encapsulated frame; the user data of OpenJPEG's stream
// callbacks. Fragments are read in place from the toolkit's buffers.
struct J2kFragmentStream {
    uint64_t position = 0;       // bytes already delivered from the current fragment
    qint32 fragmentIndex = 0;    // current fragment in the list
    QVector<DcmPixelItem *> fragments;
};

// The pixel sequence of the element's representation as read from the file; null for native data.
DcmPixelSequence *storedPixelSequence(DcmElement *pixelData);

// Index of the first item (item 0 being the basic offset table) that holds the frame's code
// stream, and in count the number of its fragments; 0 when the frame's fragments cannot be told.
unsigned long frameFragmentRange(DcmPixelSequence *sequence, int frame, int numberOfFrames,
                                 unsigned long &count);

// The fragments of one frame of the element's encapsulated data, in order, and their total
// length; false when there are none or they cannot be told.
bool frameFragments(DcmElement *pixelData, int frame, int numberOfFrames,
                    QVector<DcmPixelItem *> &fragments, uint64_t &length);

// OpenJPEG read callback over a J2kFragmentStream: bytes placed, or (size_t)-1 at the end.
size_t j2kMemoryStreamRead(void *buffer, size_t bytes, void *stream);

// Decodes one JPEG 2000 frame (raw code stream or JP2 boxes) into output, narrowed to the frame's
// pixel format: 8, 16 or 32 bits for one sample, 8 bits for three (interleaved). The decoded
// size, component count and precision must match the frame, and the frame must fit outputBytes;
// anything else is refused before a byte is written, with the reason (the check that refused
// it, or the codec's own message) in reason when given.
bool decodeJpeg2000Frame(DcmElement *pixelData, int frame, int numberOfFrames,
                         const QSize &storedSize, int samplesPerPixel, int bitsAllocated,
                         void *output, uint64_t outputBytes, QString *reason = nullptr);
