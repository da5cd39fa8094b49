#include "dicom/DcmQIODeviceInputStream.h"
#include "dicom/DicomUtils.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/TestSupport.h"

#include <dcmtk/dcmdata/dcerror.h>

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

QSharedPointer<QIODevice> bufferOf(const QByteArray &bytes)
{
    QSharedPointer<QBuffer> buffer(new QBuffer);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

} // namespace

TEST(DcmQIODeviceProducer, ReadSkipPutback)
{
    const QSharedPointer<QIODevice> device = bufferOf("0123456789");
    device->seek(2);
    DcmQIODeviceProducer producer(device);
    EXPECT_EQ(producer.avail(), 8);
    char buf[4] = {};
    EXPECT_EQ(producer.read(buf, 3), 3);
    EXPECT_EQ(QByteArray(buf, 3), QByteArray("234"));
    EXPECT_EQ(producer.skip(100), 5); // stops at the size
    EXPECT_TRUE(producer.eos());
    producer.putback(2);
    EXPECT_TRUE(producer.good());
    EXPECT_EQ(producer.read(buf, 2), 2);
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("89"));

    producer.putback(100); // more than was read
    EXPECT_FALSE(producer.good());
    EXPECT_EQ(producer.status(), EC_PutbackFailed);
    EXPECT_EQ(producer.position(), 10);
    EXPECT_EQ(producer.read(buf, 1), offile_off_t(-1));
    EXPECT_EQ(producer.skip(1), 0);
}

TEST(DcmQIODeviceProducer, FailedSeekIsAnError)
{
    const QSharedPointer<QIODevice> device = bufferOf("0123456789");
    DcmQIODeviceProducer producer(device);
    device->close(); // a closed device cannot seek
    EXPECT_EQ(producer.skip(4), 4);
    EXPECT_FALSE(producer.good());
    EXPECT_EQ(producer.status().code(), 18);
    EXPECT_EQ(producer.position(), 4);
}

TEST(DcmQIODeviceInputStreamFactory, CopiesKeepTheStartOffset)
{
    const QSharedPointer<QIODevice> device = bufferOf("abcdefgh");
    DcmQIODeviceInputStreamFactory factory(device, 5);
    std::unique_ptr<DcmInputStreamFactory> copy(factory.clone());
    device->seek(1);
    EXPECT_FALSE(factory.isDeviceAtStart());
    std::unique_ptr<DcmInputStream> stream(copy->create());
    EXPECT_TRUE(factory.isDeviceAtStart());
    char buf[3] = {};
    EXPECT_EQ(stream->read(buf, 3), 3);
    EXPECT_EQ(QByteArray(buf, 3), QByteArray("fgh"));
}

TEST(DicomFileReading, LargeValuesLoadLaterFromTheSameDevice)
{
    zxtest::TempDir dir;
    zxtest::DicomFileSpec fileSpec;
    fileSpec.rows = fileSpec.columns = 64; // 8 KiB of pixel data
    const QString path = dir.filePath(QStringLiteral("big.dcm"));
    ASSERT_TRUE(zxtest::writeDicomFile(path, fileSpec));

    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QSharedPointer<QIODevice> device = bufferOf(source.readAll());
    QWeakPointer<QIODevice> watch = device;
    {
        DcmFileFormat file;
        ASSERT_TRUE(DicomUtils::readFileFormat(file, device, EXS_Unknown).good());
        device->seek(0); // the factory seeks back itself
        DcmElement *pixels = nullptr;
        ASSERT_TRUE(file.getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
        Uint16 *values = nullptr;
        ASSERT_TRUE(pixels->getUint16Array(values).good());
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(values[10], Uint16((10 * 37 + 1) % 4096));
    }
    EXPECT_FALSE(watch.isNull()); // still held here
}

TEST(DicomFileReading, UnopenablePathsGiveInvalidFilename)
{
    DcmFileFormat file;
    const OFCondition result = DicomUtils::readFileFormat(file, nullptr, QStringLiteral("/no/such/file.dcm"), EXS_Unknown);
    EXPECT_TRUE(result.bad());
    EXPECT_EQ(result, EC_InvalidFilename);
}
