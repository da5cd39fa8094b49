#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>

#include <QIODevice>
#include <QSharedPointer>

#include <memory>

// The toolkit's input streams over a QIODevice (a disk file or a container entry). The stream,
// its producer and every factory that the toolkit keeps for values it loads later share one
// device, which goes when the last of them lets go.
//
// The toolkit asks for a few bytes at a time (a tag, a length, a short value). The producer reads
// the device in blocks and answers those small reads from its own buffer; reads of at least a
// block go straight to the caller's memory, and skips past the buffer (values left in the file)
// only move the device. Its position is the stream's; the device may be ahead of it.
class DcmQIODeviceProducer : public DcmProducer {
public:
    explicit DcmQIODeviceProducer(const QSharedPointer<QIODevice> &device);

    OFBool good() const override;
    OFCondition status() const override;
    OFBool eos() override;
    offile_off_t avail() override;
    offile_off_t read(void *buf, offile_off_t buflen) override;
    offile_off_t skip(offile_off_t skiplen) override;
    void putback(offile_off_t num) override;

    qint64 position() const { return m_position; }

private:
    // Moves the device to the stream's position, unless it is there already.
    bool seekDevice();
    offile_off_t deviceRead(char *buf, qint64 length);

    QSharedPointer<QIODevice> m_device;
    qint64 m_position;
    qint64 m_size;
    OFCondition m_status;
    qint64 bufferEnd() const { return m_bufferStart + m_bufferFill; }

    // File bytes [m_bufferStart, bufferEnd()) of the last block read, in a buffer of
    // m_bufferCapacity bytes.
    std::unique_ptr<char[]> m_buffer;
    qint64 m_bufferCapacity = 0;
    qint64 m_bufferFill = 0;
    qint64 m_bufferStart = 0;
    qint64 m_blockSize;
};

namespace zxdetail {
// Lets the producer exist before the stream's base is built over it.
struct DcmQIODeviceProducerHolder {
    explicit DcmQIODeviceProducerHolder(const QSharedPointer<QIODevice> &device) : producer(device) {}
    DcmQIODeviceProducer producer;
};
} // namespace zxdetail

class DcmQIODeviceInputStream : private zxdetail::DcmQIODeviceProducerHolder, public DcmInputStream {
public:
    // Reads from the device's current position; a factory starts where the stream is, wherever
    // its producer has moved the device.
    explicit DcmQIODeviceInputStream(const QSharedPointer<QIODevice> &device);
    ~DcmQIODeviceInputStream() override;

    // A factory at the current position, or null once a decompression filter sits in between.
    DcmInputStreamFactory *newFactory() const override;

private:
    QSharedPointer<QIODevice> m_device;
};

class DcmQIODeviceInputStreamFactory : public DcmInputStreamFactory {
public:
    DcmQIODeviceInputStreamFactory(const QSharedPointer<QIODevice> &device, qint64 startOffset);
    DcmQIODeviceInputStreamFactory(const DcmQIODeviceInputStreamFactory &other) = default;
    ~DcmQIODeviceInputStreamFactory() override;

    DcmInputStream *create() const override;
    DcmInputStreamFactory *clone() const override;
    DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

    qint64 startOffset() const { return m_startOffset; }
    bool isDeviceAtStart() const { return m_device && m_device->pos() == m_startOffset; }

private:
    QSharedPointer<QIODevice> m_device;
    qint64 m_startOffset;
};
