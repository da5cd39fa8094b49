#include "dicom/DcmQIODeviceInputStream.h"

#include <dcmtk/dcmdata/dcerror.h>

#include <algorithm>

namespace {

OFCondition seekError()
{
    return makeOFCondition(OFM_dcmdata, 18, OF_error, "(QIODevice seek() error)");
}

OFCondition readError()
{
    return makeOFCondition(OFM_dcmdata, 19, OF_error, "(QIODevice read() error)");
}

} // namespace

namespace {

// A header of a few tags fits the first block; larger ones (functional groups of many frames)
// get larger blocks, up to the last size.
constexpr qint64 firstBlockSize = 4096;
constexpr qint64 lastBlockSize = 65536;

} // namespace

DcmQIODeviceProducer::DcmQIODeviceProducer(const QSharedPointer<QIODevice> &device)
    : m_device(device), m_position(device ? device->pos() : 0), m_size(device ? device->size() : 0),
      m_status(device ? EC_Normal : EC_InvalidStream), m_bufferStart(m_position), m_blockSize(firstBlockSize)
{
}

OFBool DcmQIODeviceProducer::good() const
{
    return m_status.good();
}

OFCondition DcmQIODeviceProducer::status() const
{
    return m_status;
}

OFBool DcmQIODeviceProducer::eos()
{
    return m_position >= m_size;
}

offile_off_t DcmQIODeviceProducer::avail()
{
    return std::max<qint64>(0, m_size - m_position);
}

bool DcmQIODeviceProducer::seekDevice()
{
    // Other streams over the same device (values loaded later) may have moved it.
    if (m_device->pos() == m_position)
        return true;
    if (m_device->seek(m_position))
        return true;
    m_status = seekError();
    return false;
}

offile_off_t DcmQIODeviceProducer::deviceRead(char *buf, qint64 length)
{
    if (!seekDevice())
        return -1;
    const qint64 n = m_device->read(buf, length);
    if (n < 0)
        m_status = readError();
    return offile_off_t(n);
}

offile_off_t DcmQIODeviceProducer::read(void *buf, offile_off_t buflen)
{
    if (!good())
        return offile_off_t(-1);
    char *out = static_cast<char *>(buf);
    qint64 wanted = std::max<qint64>(0, qint64(buflen));
    qint64 done = 0;
    while (wanted > 0) {
        if (m_position >= m_bufferStart && m_position < bufferEnd()) {
            const qint64 n = std::min(wanted, bufferEnd() - m_position);
            std::copy_n(m_buffer.get() + (m_position - m_bufferStart), size_t(n), out + done);
            m_position += n;
            done += n;
            wanted -= n;
            continue;
        }
        if (wanted >= m_blockSize) {
            // A long value: straight into the caller's memory.
            const offile_off_t n = deviceRead(out + done, wanted);
            if (n <= 0)
                break;
            m_position += n;
            done += n;
            wanted -= n;
            continue;
        }
        if (m_bufferCapacity < m_blockSize) {
            m_buffer.reset(new char[size_t(m_blockSize)]);
            m_bufferCapacity = m_blockSize;
        }
        const offile_off_t n = deviceRead(m_buffer.get(), m_blockSize);
        m_bufferFill = std::max<offile_off_t>(0, n);
        m_bufferStart = m_position;
        m_blockSize = std::min(lastBlockSize, m_blockSize * 2);
        if (n <= 0)
            break;
    }
    // The toolkit adds the count to its own position: on a failed read it is what reached the
    // caller before, and the status says the stream failed.
    return offile_off_t(done);
}

offile_off_t DcmQIODeviceProducer::skip(offile_off_t skiplen)
{
    if (!good())
        return 0;
    const qint64 length = std::max<qint64>(0, std::min<qint64>(qint64(skiplen), m_size - m_position));
    m_position += length;
    // Inside the buffer nothing moves; past it the device follows at once, so that a device that
    // cannot seek fails here rather than at some later read.
    if (m_position > bufferEnd())
        seekDevice();
    return offile_off_t(length);
}

void DcmQIODeviceProducer::putback(offile_off_t num)
{
    if (!good() || num == 0)
        return;
    if (qint64(num) > m_position) {
        m_status = EC_PutbackFailed;
        return;
    }
    m_position -= qint64(num);
    if (m_position < m_bufferStart)
        seekDevice();
}

DcmQIODeviceInputStream::DcmQIODeviceInputStream(const QSharedPointer<QIODevice> &device)
    : DcmQIODeviceProducerHolder(device), DcmInputStream(&producer), m_device(device)
{
}

DcmQIODeviceInputStream::~DcmQIODeviceInputStream() = default;

DcmInputStreamFactory *DcmQIODeviceInputStream::newFactory() const
{
    if (currentProducer() != &producer)
        return nullptr;
    return new DcmQIODeviceInputStreamFactory(m_device, producer.position());
}

DcmQIODeviceInputStreamFactory::DcmQIODeviceInputStreamFactory(const QSharedPointer<QIODevice> &device,
                                                               qint64 startOffset)
    : m_device(device), m_startOffset(startOffset)
{
}

DcmQIODeviceInputStreamFactory::~DcmQIODeviceInputStreamFactory() = default;

DcmInputStream *DcmQIODeviceInputStreamFactory::create() const
{
    m_device->seek(m_startOffset);
    return new DcmQIODeviceInputStream(m_device);
}

DcmInputStreamFactory *DcmQIODeviceInputStreamFactory::clone() const
{
    return new DcmQIODeviceInputStreamFactory(*this);
}
