/*
 * Tests the classes that let DCMTK read from a Qt I/O device. A producer keeps a position of its
 * own and reads ahead in blocks, so the device can stand further on than the stream has been read.
 * Streams and factories share one device and move it, which is why a reader must find its place
 * again before taking new data. A factory keeps an offset and opens a stream there later, as DICOM
 * file reading does for large values.
 */
#include "dicom/DcmQIODeviceInputStream.h"
#include "dicom/DicomUtils.h"
#include "tests/support/DicomTestFiles.h"
#include "tests/support/TestSupport.h"

#include <dcmtk/dcmdata/dcerror.h>

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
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
    // The producer starts where the device stands, at 2, so 10 - 2 = 8 bytes are left. Reading 234
    // moves it to 5, and only 5 more can be skipped.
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

    // Only 10 bytes lie before the position, so it cannot go back 100. The position stays, and the
    // error is kept: reading now gives -1 and skipping 0.
    producer.putback(100); // more than was read
    EXPECT_FALSE(producer.good());
    EXPECT_EQ(producer.status(), EC_PutbackFailed);
    EXPECT_EQ(producer.position(), 10);
    EXPECT_EQ(producer.read(buf, 1), offile_off_t(-1));
    EXPECT_EQ(producer.skip(1), 0);
}

// Small reads from the block buffer, reads longer than a block, skips and putbacks inside and past
// the buffer, and a device moved by another stream in between: every byte is the file's byte at
// the producer's position.
TEST(DcmQIODeviceProducer, BufferedReadsFollowThePosition)
{
    // The i / 251 term keeps the pattern from repeating every 256 bytes. With i * 7 alone, bytes 0
    // and 256 would both be 0 and a read off by 256 would pass; here byte 256 is 1.
    QByteArray bytes(200000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    const QSharedPointer<QIODevice> device = bufferOf(bytes);
    DcmQIODeviceProducer producer(device);
    enum Op { Read, Skip, Putback, MoveDevice };
    const struct {
        Op op;
        qint64 count;
    } steps[] = {
        {Read, 4},       {Read, 2},    {Putback, 6},    {Read, 4096},    {MoveDevice, 0}, {Read, 130},
        {Skip, 1000},    {Read, 4000}, {Putback, 3000}, {Read, 8},       {MoveDevice, 0}, {Read, 8},
        {Skip, 30000},   {Read, 70000}, {Read, 3},      {Putback, 70003}, {Read, 16},     {Skip, 1000000},
        {Read, 4},
    };
    // The position the producer should have, kept apart from it. The steps take it to 4, 6, back
    // to 0, then 4096; after the long putback it is 106245 - 70003 = 36242. The last skip is cut
    // off at 200000, where the final read must give 0 bytes without an error.
    qint64 expected = 0;
    for (const auto &step : steps) {
        switch (step.op) {
        case Read: {
            QByteArray got(int(step.count), '\0');
            const qint64 n = qint64(producer.read(got.data(), offile_off_t(step.count)));
            const qint64 want = std::min<qint64>(step.count, bytes.size() - expected);
            ASSERT_EQ(n, want) << "at " << expected;
            EXPECT_EQ(got.left(int(n)), bytes.mid(int(expected), int(n))) << "at " << expected;
            expected += n;
            break;
        }
        case Skip:
            EXPECT_EQ(qint64(producer.skip(offile_off_t(step.count))),
                      std::min<qint64>(step.count, bytes.size() - expected));
            expected = std::min<qint64>(expected + step.count, bytes.size());
            break;
        case Putback:
            producer.putback(offile_off_t(step.count));
            expected -= step.count;
            break;
        case MoveDevice:
            device->seek(123); // a value loaded later through a factory over the same device
            break;
        }
        ASSERT_TRUE(producer.good());
        EXPECT_EQ(producer.position(), expected);
        EXPECT_EQ(qint64(producer.avail()), bytes.size() - expected);
    }
    EXPECT_TRUE(producer.eos());
}

// A factory starts where the stream is, although the stream's block buffer has moved the device
// further on.
TEST(DcmQIODeviceInputStream, FactoryStartsAtTheStreamPosition)
{
    const QSharedPointer<QIODevice> device = bufferOf(QByteArray("0123456789abcdefghij"));
    DcmQIODeviceInputStream stream(device);
    char buf[4] = {};
    ASSERT_EQ(stream.read(buf, 3), 3);
    EXPECT_GT(device->pos(), 3);
    // newFactory and create return raw pointers that the caller owns, hence the unique_ptr on
    // both.
    std::unique_ptr<DcmInputStreamFactory> factory(stream.newFactory());
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<DcmInputStream> later(factory->create());
    ASSERT_EQ(later->read(buf, 4), 4);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("3456"));
    ASSERT_EQ(stream.read(buf, 2), 2); // the first stream goes on where it was
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("34"));
}

TEST(DcmQIODeviceProducer, FailedSeekIsAnError)
{
    const QSharedPointer<QIODevice> device = bufferOf("0123456789");
    DcmQIODeviceProducer producer(device);
    device->close(); // a closed device cannot seek
    // The skip still counts its four bytes and moves the position; the failure shows only in good
    // and status, so the return value alone does not reveal it.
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
    // Creating a stream seeks the shared device to the copied offset 5, so the original factory
    // finds it at its start again and the stream reads fgh.
    std::unique_ptr<DcmInputStream> stream(copy->create());
    EXPECT_TRUE(factory.isDeviceAtStart());
    char buf[3] = {};
    EXPECT_EQ(stream->read(buf, 3), 3);
    EXPECT_EQ(QByteArray(buf, 3), QByteArray("fgh"));
}

TEST(DicomFileReading, LargeValuesLoadLaterFromTheSameDevice)
{
    zxtest::TempDir dir;
    zxtest::DicomFilePlan filePlan;
    filePlan.rows = filePlan.columns = 64; // 8 KiB of pixel data
    const QString path = dir.filePath(QStringLiteral("big.dcm"));
    ASSERT_TRUE(zxtest::writeDicomFile(path, filePlan));

    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QSharedPointer<QIODevice> device = bufferOf(source.readAll());
    // A weak pointer does not keep the device alive, so after the file's block has ended it shows
    // whether the device still exists.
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
        // Pixel 10 of the written pattern is 10 * 37 + 1 = 371.
        EXPECT_EQ(values[10], Uint16((10 * 37 + 1) % 4096));
    }
    EXPECT_FALSE(watch.isNull()); // still held here
}

TEST(DicomFileReading, UnopenablePathsGiveInvalidFilename)
{
    DcmFileFormat file;
    // With a null container the path is taken as an ordinary file name.
    const OFCondition result = DicomUtils::readFileFormat(file, nullptr, QStringLiteral("/no/such/file.dcm"), EXS_Unknown);
    EXPECT_TRUE(result.bad());
    EXPECT_EQ(result, EC_InvalidFilename);
}
