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

DcmQIODeviceProducer::DcmQIODeviceProducer(const QSharedPointer<QIODevice> &device)
    : m_device(device), m_position(device ? device->pos() : 0), m_size(device ? device->size() : 0),
      m_status(device ? EC_Normal : EC_InvalidStream)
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

offile_off_t DcmQIODeviceProducer::read(void *buf, offile_off_t buflen)
{
    if (!good())
        return offile_off_t(-1);
    const qint64 n = m_device->read(static_cast<char *>(buf), qint64(buflen));
    if (n < 0) {
        // The toolkit adds the count to its own position: report nothing read and fail instead.
        m_status = readError();
        return 0;
    }
    m_position += n;
    return offile_off_t(n);
}

offile_off_t DcmQIODeviceProducer::skip(offile_off_t skiplen)
{
    if (!good())
        return 0;
    const qint64 length = std::max<qint64>(0, std::min<qint64>(qint64(skiplen), m_size - m_position));
    if (!m_device->seek(m_position + length))
        m_status = seekError();
    m_position += length;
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
    if (!m_device->seek(m_position - qint64(num)))
        m_status = seekError();
    m_position -= qint64(num);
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
    return new DcmQIODeviceInputStreamFactory(m_device, m_device->pos());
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
