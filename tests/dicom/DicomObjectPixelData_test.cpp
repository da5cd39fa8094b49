#include "container/PackedFileSystem.h"
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "dicom/MethodController.h"
#include "foundation/CacheManager.h"
#include "image2d/Image2D.h"

#include "tests/support/FrameCache.h"
#include "tests/support/PixelTestFiles.h"
#include "tests/support/TestSupport.h"

#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djeijg8.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QStringList>
#include <QTransform>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace zxtest;

namespace {

// One cache and one set of decoders for the whole test program, as main sets them up.
class PixelDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(zxtest::ensureFrameCache());
    }
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &name) const { return dir.filePath(name); }

    TempDir dir;
};

// An object read from its file as the series reader reads one without a series: identity,
// tags on the object's own levels, image information.
std::unique_ptr<DicomObject> readObject(const QString &path, PackedFileSystem *container = nullptr)
{
    DcmFileFormat file;
    if (DicomUtils::readFileFormat(file, container, path, EXS_Unknown).bad())
        return nullptr;
    std::unique_ptr<DicomObject> object = DicomUtils::objectFromFileFormat(file);
    if (!object)
        return nullptr;
    object->setSource(container, path);
    QVector<DicomTagList> perFrame;
    DicomTagList shared;
    for (const DicomTagValue &tag : DicomUtils::readDatasetTags(file.getDataset(), perFrame, shared, nullptr))
        object->addTag(tag.first, tag.second);
    if (!DicomUtils::loadImageInfo(object.get()))
        return nullptr;
    return object;
}

uint64_t blockSize(const CacheHandle &handle)
{
    return handle.entry() ? handle.entry()->size() : 0;
}

struct Syntax {
    const char *name;
    E_TransferSyntax xfer;
    int frames, samples, bitsAllocated, bitsStored;
    bool isSigned;
    int64_t tolerance;  // largest error of a lossy codec; 0: lossless
    int refragment;
    bool jp2;
    bool planar = false;
};

} // namespace

// Every transfer syntax the viewer reads, written by the codecs themselves, decodes through
// DicomObject::pixelData to the encoded pixels (or within the lossy codec's error). Frames are
// asked for last first, so no decoder can lean on having seen the frames before.
TEST_F(PixelDataTest, EveryTransferSyntaxDecodesToTheEncodedPixels)
{
    const Syntax cases[] = {
        {"native explicit, 8-bit", EXS_LittleEndianExplicit, 1, 1, 8, 8, false, 0, 1, false},
        {"native explicit, 16-bit signed, multi-frame", EXS_LittleEndianExplicit, 3, 1, 16, 16, true, 0, 1, false},
        {"native implicit, 16-bit", EXS_LittleEndianImplicit, 1, 1, 16, 12, false, 0, 1, false},
        {"native big endian, 16-bit signed", EXS_BigEndianExplicit, 2, 1, 16, 16, true, 0, 1, false},
        {"native RGB, multi-frame", EXS_LittleEndianExplicit, 2, 3, 8, 8, false, 0, 1, false},
        {"native 32-bit signed", EXS_LittleEndianExplicit, 1, 1, 32, 32, true, 0, 1, false},
        {"native RGB stored plane by plane", EXS_LittleEndianExplicit, 2, 3, 8, 8, false, 0, 1, false, true},
        {"JPEG baseline, 8-bit", EXS_JPEGProcess1, 1, 1, 8, 8, false, 8, 1, false},
        {"JPEG baseline, RGB, multi-frame", EXS_JPEGProcess1, 3, 3, 8, 8, false, 24, 1, false},
        {"JPEG extended, 12-bit", EXS_JPEGProcess2_4, 2, 1, 16, 12, false, 40, 1, false},
        {"JPEG lossless, 8-bit signed", EXS_JPEGProcess14SV1, 1, 1, 8, 8, true, 0, 1, false},
        {"JPEG lossless, 16-bit, multi-frame", EXS_JPEGProcess14SV1, 3, 1, 16, 16, false, 0, 1, false},
        {"JPEG lossless, 16-bit signed, three fragments a frame", EXS_JPEGProcess14SV1, 3, 1, 16, 16, true, 0, 3, false},
        {"JPEG lossless, RGB", EXS_JPEGProcess14SV1, 2, 3, 8, 8, false, 0, 1, false},
        {"JPEG lossless process 14, 16-bit", EXS_JPEGProcess14, 1, 1, 16, 16, false, 0, 1, false},
        {"JPEG-LS lossless, 8-bit", EXS_JPEGLSLossless, 1, 1, 8, 8, false, 0, 1, false},
        {"JPEG-LS lossless, 16-bit signed, multi-frame", EXS_JPEGLSLossless, 3, 1, 16, 16, true, 0, 1, false},
        {"JPEG-LS lossless, RGB, two fragments a frame", EXS_JPEGLSLossless, 3, 3, 8, 8, false, 0, 2, false},
        {"JPEG-LS near-lossless, 16-bit", EXS_JPEGLSLossy, 2, 1, 16, 16, false, 2, 1, false},
        {"RLE, 8-bit", EXS_RLELossless, 1, 1, 8, 8, false, 0, 1, false},
        {"RLE, 16-bit signed, multi-frame", EXS_RLELossless, 3, 1, 16, 16, true, 0, 1, false},
        {"RLE, RGB, multi-frame", EXS_RLELossless, 2, 3, 8, 8, false, 0, 1, false},
        {"JPEG 2000 lossless, 16-bit signed, multi-frame", EXS_JPEG2000LosslessOnly, 3, 1, 16, 16, true, 0, 2, false},
        {"JPEG 2000 lossless, 8-bit, JP2 boxes", EXS_JPEG2000LosslessOnly, 2, 1, 8, 8, false, 0, 1, true},
        {"JPEG 2000 lossless, RGB", EXS_JPEG2000LosslessOnly, 2, 3, 8, 8, false, 0, 1, false},
        {"JPEG 2000 lossless, 12 bits in 16", EXS_JPEG2000LosslessOnly, 1, 1, 16, 12, false, 0, 1, false},
        {"JPEG 2000 lossy, 16-bit", EXS_JPEG2000, 2, 1, 16, 16, false, 1000, 1, false},
    };
    for (const Syntax &c : cases) {
        SCOPED_TRACE(c.name);
        const PixelTestImage image =
            makePixelTestImage(40, 30, c.frames, c.samples, c.bitsAllocated, c.bitsStored, c.isSigned);
        PixelTestFileOptions options;
        options.refragment = c.refragment;
        options.j2k.fragmentsPerFrame = c.refragment;
        options.j2k.jp2 = c.jp2;
        options.j2k.lossless = c.tolerance == 0;
        options.planar = c.planar;
        const QString file = path(QString::fromLatin1(c.name) + ".dcm");
        ASSERT_TRUE(writePixelTestFile(file, image, c.xfer, options));
        std::unique_ptr<DicomObject> object = readObject(file);
        ASSERT_TRUE(object);
        for (int f = c.frames - 1; f >= 0; --f) {
            const CacheHandle frame = object->pixelData(f);
            ASSERT_FALSE(frame.isNull()) << "frame " << f;
            EXPECT_EQ(blockSize(frame), (image.frameBytes() + 1) & ~size_t(1));
            if (c.tolerance == 0)
                EXPECT_EQ(0, std::memcmp(frame.constData(), image.frame(f), image.frameBytes())) << "frame " << f;
            else {
                EXPECT_LE(image.maxError(f, frame.constData()), c.tolerance) << "frame " << f;
                EXPECT_GE(image.psnr(f, frame.constData()), 40.0) << "frame " << f;
            }
        }
        EXPECT_EQ(object->transferSyntax(), QString::fromLatin1(DcmXfer(c.xfer).getXferID()));
    }
}

// Frames whose pixels are not square are delivered at the display size, holding the cubic
// resampling of the stored frame; the overlay bitmap behind them keeps the overlay's own size.
TEST_F(PixelDataTest, NonSquarePixelsAreResampledToSquare)
{
    struct Case {
        const char *name;
        QPointF spacing;  // x between columns, y between rows
        QSize display;
        QPointF scale;
    };
    const Case cases[] = {
        {"rows closer than columns", QPointF(1.0, 0.5), QSize(200, 100), QPointF(2.0, 1.0)},
        {"columns closer than rows", QPointF(0.4, 0.6), QSize(100, 150), QPointF(1.0, 1.5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PixelTestImage image = makePixelTestImage(100, 100, 1, 1, 16, 16, false);
        PixelTestFileOptions options;
        options.pixelSpacing = c.spacing;
        options.overlayRows = 100;
        options.overlayColumns = 100;
        for (int i = 0; i < 1250; ++i)
            options.overlayBits.push_back(uint8_t(i * 7 + 3));
        const QString file = path(QString::fromLatin1(c.name) + ".dcm");
        ASSERT_TRUE(writePixelTestFile(file, image, EXS_JPEGLSLossless, options));
        std::unique_ptr<DicomObject> object = readObject(file);
        ASSERT_TRUE(object);
        ASSERT_EQ(object->imageInfo().displaySize(0), c.display);

        const CacheHandle frame = object->pixelData(0);
        ASSERT_FALSE(frame.isNull());
        const uint64_t frameBytes = uint64_t(c.display.width()) * c.display.height() * 2;
        ASSERT_EQ(blockSize(frame), frameBytes + 13 * 100);

        const Image2D source(QSize(100, 100), ImagePixelUInt16, 1.0f, 0.0f, image.frame(0));
        Image2D expected(c.display, source);
        ASSERT_TRUE(expected.transform(source, QTransform::fromScale(c.scale.x(), c.scale.y()), 1));
        EXPECT_EQ(0, std::memcmp(frame.constData(), expected.constBits(), frameBytes));

        // Resampling keeps the picture: a pixel in the middle sits near its stored neighbours.
        const auto *block = static_cast<const uint16_t *>(frame.constData());
        const int x = 50, y = 50;
        const int64_t resampled = block[int(y * c.scale.y()) * c.display.width() + int(x * c.scale.x())];
        EXPECT_NEAR(double(resampled), double(image.sample(0, size_t(y) * 100 + x)), 6000.0);

        const auto *bitmap = static_cast<const uint8_t *>(frame.constData()) + frameBytes;
        for (int r = 0; r < 100; ++r) {
            for (int col = 0; col < 100; ++col) {
                const int bit = r * 100 + col;
                const bool expectedBit = (options.overlayBits[size_t(bit / 8)] >> (bit % 8)) & 1;
                ASSERT_EQ(bool((bitmap[r * 13 + col / 8] >> (col % 8)) & 1), expectedBit)
                    << "row " << r << " column " << col;
            }
        }
    }
}

// A frame that needs square pixels but whose format no 2-D image type holds (three samples of
// 16 bits) cannot be resampled: it is refused with a warning instead of being handed out at its
// stored size in a block laid out for the display size.
TEST_F(PixelDataTest, FailedSquarePixelResamplingIsReported)
{
    const PixelTestImage image = makePixelTestImage(20, 10, 1, 3, 16, 16, false);
    PixelTestFileOptions options;
    ASSERT_TRUE(writePixelTestFile(path("square.dcm"), image, EXS_LittleEndianExplicit, options));
    options.pixelSpacing = QPointF(1.0, 0.5);
    ASSERT_TRUE(writePixelTestFile(path("oblong.dcm"), image, EXS_LittleEndianExplicit, options));

    std::unique_ptr<DicomObject> square = readObject(path("square.dcm"));
    ASSERT_TRUE(square);
    const CacheHandle stored = square->pixelData(0);
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(0, std::memcmp(stored.constData(), image.frame(0), image.frameBytes()));

    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings.append(text);
        });
    std::unique_ptr<DicomObject> oblong = readObject(path("oblong.dcm"));
    ASSERT_TRUE(oblong);
    const uint64_t used = CacheManager::instance()->poolUsed(0);
    EXPECT_TRUE(oblong->pixelData(0).isNull());
    qInstallMessageHandler(previous);
    EXPECT_EQ(CacheManager::instance()->poolUsed(0), used);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QLatin1String("square pixels")));
}

// Overlay bits of the frames the overlay covers are copied row by row behind the pixels; frames
// outside it carry a zero bitmap.
TEST_F(PixelDataTest, OverlayBitmapsTravelWithTheirFrames)
{
    {
        const PixelTestImage image = makePixelTestImage(3, 3, 1, 1, 8, 8, false);
        PixelTestFileOptions options;
        options.overlayRows = 3;
        options.overlayColumns = 3;
        options.overlayBits = {0x55, 0x01};  // bits 0, 2, 4, 6 and 8
        ASSERT_TRUE(writePixelTestFile(path("small.dcm"), image, EXS_LittleEndianExplicit, options));
        std::unique_ptr<DicomObject> object = readObject(path("small.dcm"));
        ASSERT_TRUE(object);
        const CacheHandle frame = object->pixelData(0);
        ASSERT_FALSE(frame.isNull());
        // Nine pixel bytes and a pad byte, then three overlay rows of one byte each.
        ASSERT_EQ(blockSize(frame), 13u);
        const auto *bytes = static_cast<const uint8_t *>(frame.constData());
        EXPECT_EQ(0, std::memcmp(bytes, image.frame(0), 9));
        EXPECT_EQ(bytes[10], 0x05);  // bits 0 and 2
        EXPECT_EQ(bytes[11], 0x02);  // bit 4
        EXPECT_EQ(bytes[12], 0x05);  // bits 6 and 8
    }

    // Seven columns: the frames' bits do not start on byte boundaries.
    const int frames = 6, rows = 5, columns = 7, first = 2, count = 3;
    const PixelTestImage image = makePixelTestImage(columns, rows, frames, 1, 16, 16, true);
    PixelTestFileOptions options;
    options.overlayRows = rows;
    options.overlayColumns = columns;
    options.overlayFirstFrame = first;
    options.overlayFrames = count;
    for (int i = 0; i < (rows * columns * count + 7) / 8; ++i)
        options.overlayBits.push_back(uint8_t(0x9D * (i + 1)));
    for (E_TransferSyntax xfer : {EXS_LittleEndianExplicit, EXS_RLELossless, EXS_JPEG2000LosslessOnly}) {
        SCOPED_TRACE(DcmXfer(xfer).getXferName());
        const QString file = path(QString::fromLatin1(DcmXfer(xfer).getXferID()) + ".dcm");
        ASSERT_TRUE(writePixelTestFile(file, image, xfer, options));
        std::unique_ptr<DicomObject> object = readObject(file);
        ASSERT_TRUE(object);
        for (int f = 0; f < frames; ++f) {
            const CacheHandle frame = object->pixelData(f);
            ASSERT_FALSE(frame.isNull());
            const size_t frameBytes = image.frameBytes();
            ASSERT_EQ(blockSize(frame), frameBytes + size_t(rows));
            EXPECT_EQ(0, std::memcmp(frame.constData(), image.frame(f), frameBytes));
            const auto *bitmap = static_cast<const uint8_t *>(frame.constData()) + frameBytes;
            for (int r = 0; r < rows; ++r) {
                for (int col = 0; col < columns; ++col) {
                    bool expected = false;
                    if (f >= first && f < first + count) {
                        const int bit = (f - first) * rows * columns + r * columns + col;
                        expected = (options.overlayBits[size_t(bit / 8)] >> (bit % 8)) & 1;
                    }
                    ASSERT_EQ(bool((bitmap[r] >> col) & 1), expected)
                        << "frame " << f << " row " << r << " column " << col;
                }
                EXPECT_EQ(bitmap[r] >> columns, 0) << "bits beyond the row stay clear";
            }
        }
    }
}

// The key of a frame is the file's path and the frame number; a file inside a project
// container is marked with that container, so equal paths in two containers stay apart.
TEST_F(PixelDataTest, CacheKeysFollowThePathAndTheContainer)
{
    EXPECT_NE(DicomObject::pixelDataCacheType(), 0);
    const int type = DicomObject::pixelDataCacheType();
    EXPECT_TRUE(DicomObject::initPixelDataCache());
    EXPECT_EQ(DicomObject::pixelDataCacheType(), type);

    const PixelTestImage first = makePixelTestImage(16, 12, 4, 1, 16, 16, false);
    const PixelTestImage second = makePixelTestImage(16, 12, 4, 1, 16, 16, true);
    ASSERT_TRUE(writePixelTestFile(path("first.dcm"), first, EXS_RLELossless));
    ASSERT_TRUE(writePixelTestFile(path("second.dcm"), second, EXS_JPEGLSLossless));

    std::unique_ptr<DicomObject> object = readObject(path("first.dcm"));
    ASSERT_TRUE(object);
    const CacheKey key = object->pixelDataKey(3);
    EXPECT_EQ(key.name(), path("first.dcm") + "#3");
    EXPECT_EQ(key.type(), type);
    EXPECT_EQ(key.pool(), 0);

    // A clone addresses the same frames until its path changes.
    std::unique_ptr<DicomObject> clone = object->clone();
    EXPECT_EQ(clone->pixelDataKey(3), key);
    const CacheHandle original = object->pixelData(3);
    const CacheHandle shared = clone->pixelData(3);
    ASSERT_FALSE(original.isNull());
    EXPECT_EQ(shared.entry(), original.entry());
    clone->setFilePath(path("second.dcm"));
    EXPECT_NE(clone->pixelDataKey(3), key);
    const CacheHandle moved = clone->pixelData(3);
    ASSERT_FALSE(moved.isNull());
    EXPECT_EQ(0, std::memcmp(moved.constData(), second.frame(3), second.frameBytes()));

    // The same path inside two containers: each object gets its own container's pixels.
    struct Project {
        QFile file;
        std::unique_ptr<PackedFileSystem> fs;
    } projects[2];
    const QString inside = QStringLiteral("DICOM/1.2.3/4.5.6.dcm");
    for (int i = 0; i < 2; ++i) {
        projects[i].file.setFileName(path(QStringLiteral("project%1.drc").arg(i)));
        ASSERT_TRUE(projects[i].file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        projects[i].fs = std::make_unique<PackedFileSystem>(&projects[i].file);
        ASSERT_TRUE(projects[i].fs->format());
        ASSERT_TRUE(projects[i].fs->mkpath(QStringLiteral("DICOM/1.2.3")));
        ASSERT_TRUE(projects[i].fs->importFile(inside, path(i == 0 ? "first.dcm" : "second.dcm")));
    }
    std::unique_ptr<DicomObject> a = readObject(inside, projects[0].fs.get());
    std::unique_ptr<DicomObject> b = readObject(inside, projects[1].fs.get());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->pixelDataKey(1), b->pixelDataKey(1));
    EXPECT_NE(a->pixelDataKey(1).name(), inside + "#1");
    const CacheHandle fromA = a->pixelData(1);
    const CacheHandle fromB = b->pixelData(1);
    ASSERT_FALSE(fromA.isNull());
    ASSERT_FALSE(fromB.isNull());
    EXPECT_EQ(0, std::memcmp(fromA.constData(), first.frame(1), first.frameBytes()));
    EXPECT_EQ(0, std::memcmp(fromB.constData(), second.frame(1), second.frameBytes()));

    // A container opened after another one closed never reaches its frames, even at the same
    // address.
    const CacheKey before = a->pixelDataKey(1);
    const PackedFileSystem *oldAddress = projects[0].fs.get();
    projects[0].fs.reset();
    std::unique_ptr<PackedFileSystem> reopened;
    for (int i = 0; i < 64 && reopened.get() != oldAddress; ++i) {
        reopened.reset();
        reopened = std::make_unique<PackedFileSystem>(&projects[0].file);
    }
    a->setSource(reopened.get(), inside);
    EXPECT_NE(a->pixelDataKey(1), before);
}

// Eight threads asking at once for one frame share one decoded block: one thread decodes, the
// others wait for it inside the cache.
TEST_F(PixelDataTest, EightThreadsAskingForOneFrameDecodeItOnce)
{
    const PixelTestImage image = makePixelTestImage(512, 512, 2, 1, 16, 16, false);
    ASSERT_TRUE(writePixelTestFile(path("big.dcm"), image, EXS_JPEG2000LosslessOnly));
    std::unique_ptr<DicomObject> object = readObject(path("big.dcm"));
    ASSERT_TRUE(object);
    CacheManager *cache = CacheManager::instance();
    const uint64_t usedBefore = cache->poolUsed(0);
    const int entriesBefore = cache->entryCount();

    std::atomic<int> ready{0};
    std::vector<CacheHandle> handles(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < 8)
                std::this_thread::yield();
            handles[size_t(t)] = object->pixelData(1);
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (const CacheHandle &h : handles) {
        ASSERT_FALSE(h.isNull());
        EXPECT_EQ(h.entry(), handles[0].entry());
        EXPECT_EQ(h.constData(), handles[0].constData());
    }
    EXPECT_EQ(0, std::memcmp(handles[0].constData(), image.frame(1), image.frameBytes()));
    // One block reserved, one entry added: no second decode, no leaked reservation.
    EXPECT_EQ(cache->poolUsed(0) - usedBefore, image.frameBytes());
    EXPECT_EQ(cache->entryCount() - entriesBefore, 1);
}

namespace {

// Rewrites one file with a changed data set (the pixel data is left as it was written).
bool editFile(const QString &file, const std::function<void(DcmDataset *)> &edit)
{
    DcmFileFormat format;
    if (format.loadFile(file.toLocal8Bit().constData()).bad())
        return false;
    const E_TransferSyntax xfer = format.getDataset()->getOriginalXfer();
    edit(format.getDataset());
    return format.saveFile(file.toLocal8Bit().constData(), xfer).good();
}

// Rewrites one file with each compressed fragment (item 1 on; item 0 is the offset table)
// handed to edit with its index.
bool editFragments(const QString &file,
                   const std::function<void(DcmPixelItem *item, unsigned long index)> &edit)
{
    bool found = false;
    const bool saved = editFile(file, [&](DcmDataset *ds) {
        DcmElement *element = nullptr;
        E_TransferSyntax current = EXS_Unknown;
        if (ds->findAndGetElement(DCM_PixelData, element).bad())
            return;
        DcmPixelSequence *sequence = currentPixelSequence(static_cast<DcmPixelData *>(element), current);
        if (!sequence)
            return;
        found = true;
        for (unsigned long i = 1; i < sequence->card(); ++i) {
            DcmPixelItem *item = nullptr;
            if (sequence->getItem(item, i).good())
                edit(item, i);
        }
    });
    return saved && found;
}

} // namespace

// Truncated and corrupted compressed frames and headers that do not fit their pixel data end
// in a null handle and leave nothing behind in the cache.
TEST_F(PixelDataTest, DamagedFramesFailCleanly)
{
    CacheManager *cache = CacheManager::instance();
    const PixelTestImage grey = makePixelTestImage(64, 48, 2, 1, 16, 16, true);
    const PixelTestImage grey8 = makePixelTestImage(64, 48, 2, 1, 8, 8, false);
    const E_TransferSyntax compressed[] = {EXS_JPEGProcess1, EXS_JPEGProcess14SV1, EXS_JPEGLSLossless,
                                           EXS_RLELossless, EXS_JPEG2000LosslessOnly};
    struct Damage {
        const char *name;
        int truncateTo;
        bool scramble;
    };
    const Damage damages[] = {
        {"cut to nothing", 0, false},
        {"cut after a few bytes", 10, false},
        {"cut in the middle", 700, false},
        {"scrambled", -1, true},
    };
    for (E_TransferSyntax xfer : compressed) {
        const PixelTestImage &image = xfer == EXS_JPEGProcess1 ? grey8 : grey;
        for (const Damage &d : damages) {
            SCOPED_TRACE(std::string(DcmXfer(xfer).getXferName()) + ", " + d.name);
            PixelTestFileOptions options;
            options.truncateFragmentsTo = d.truncateTo;
            options.scrambleFragments = d.scramble;
            const QString file = path(QStringLiteral("%1-%2.dcm").arg(DcmXfer(xfer).getXferID()).arg(d.name));
            ASSERT_TRUE(writePixelTestFile(file, image, xfer, options));
            std::unique_ptr<DicomObject> object = readObject(file);
            ASSERT_TRUE(object);
            const uint64_t used = cache->poolUsed(0);
            const int entries = cache->entryCount();
            for (int f = 0; f < 2; ++f) {
                const CacheHandle frame = object->pixelData(f);
                if (d.truncateTo >= 0) {
                    EXPECT_TRUE(frame.isNull()) << "frame " << f;
                } else if (!frame.isNull()) {
                    // Entropy-coded data can decode to other pixels; it must not pass for the original.
                    EXPECT_NE(0, std::memcmp(frame.constData(), image.frame(f), image.frameBytes()));
                }
                if (frame.isNull()) {
                    EXPECT_EQ(cache->poolUsed(0), used);
                    EXPECT_EQ(cache->entryCount(), entries);
                }
            }
        }
    }
}

// Runs work on its own thread and ends the whole test program when it has not returned within
// the limit: a decoder that spins forever fails the run instead of hanging it.
void runWithTimeLimit(const char *what, int seconds, const std::function<void()> &work)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, work] {
        work();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->done.wait_for(lock, std::chrono::seconds(seconds), [&] { return shared->finished; })) {
        std::fprintf(stderr, "FAILED: %s did not return within %d seconds\n", what, seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    worker.join();
}

// The toolkit's JPEG decoder walks a frame's first fragment for the bit depth and spins forever
// on a TEM marker (FF01) wherever that walk meets one: in front of the frame header, after fill
// bytes, after a reserved marker, after a scan header or after an FFF7 segment. Each such frame
// is refused with a reason, within a time limit so that a regression fails instead of hanging.
TEST_F(PixelDataTest, JpegFramesTheToolkitCannotWalkAreRefused)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> afterStart;  // inserted right after the start-of-image marker
        bool replaceStart = false;        // the TEM replaces the start-of-image marker itself
    };
    const Case cases[] = {
        {"in place of the start of image", {}, true},
        {"right after the start of image", {0xFF, 0x01}},
        {"after fill bytes", {0xFF, 0xFF, 0xFF, 0x01}},
        {"after a reserved marker", {0xFF, 0x05, 0xFF, 0x01}},
        {"after two reserved markers", {0xFF, 0x4F, 0xFF, 0xBF, 0xFF, 0x01}},
        {"after a scan header", {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0x01}},
        {"after an FFF7 segment", {0xFF, 0xF7, 0x00, 0x04, 0x12, 0x34, 0xFF, 0x01}},
        {"after a comment and a restart marker", {0xFF, 0xFE, 0x00, 0x03, 0x41, 0xFF, 0xD3, 0xFF, 0x01}},
    };
    const PixelTestImage image = makePixelTestImage(40, 30, 2, 1, 8, 8, false);
    for (E_TransferSyntax xfer : {EXS_JPEGProcess1, EXS_JPEGProcess2_4, EXS_JPEGProcess14SV1}) {
        const QString original = path(QStringLiteral("tem-%1.dcm").arg(DcmXfer(xfer).getXferID()));
        ASSERT_TRUE(writePixelTestFile(original, image, xfer));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(DcmXfer(xfer).getXferName()) + ", " + c.name);
            const QString file = path(QStringLiteral("tem-%1-%2.dcm").arg(DcmXfer(xfer).getXferID()).arg(c.name));
            QFile::remove(file);
            ASSERT_TRUE(QFile::copy(original, file));
            ASSERT_TRUE(editFragments(file, [&](DcmPixelItem *item, unsigned long) {
                Uint8 *data = nullptr;
                ASSERT_TRUE(item->getUint8Array(data).good());
                std::vector<uint8_t> bytes(data, data + item->getLength());
                if (c.replaceStart) {
                    bytes[0] = 0xFF;
                    bytes[1] = 0x01;
                } else {
                    bytes.insert(bytes.begin() + 2, c.afterStart.begin(), c.afterStart.end());
                }
                if (bytes.size() % 2)
                    bytes.push_back(0);
                item->putUint8Array(bytes.data(), Uint32(bytes.size()));
            }));
            std::unique_ptr<DicomObject> object = readObject(file);
            ASSERT_TRUE(object);
            for (int f = 0; f < 2; ++f) {
                QString error;
                bool refused = false;
                runWithTimeLimit("decoding a JPEG frame with a TEM marker", 30, [&] {
                    refused = object->pixelData(f, &error).isNull();
                });
                EXPECT_TRUE(refused) << "frame " << f;
                EXPECT_TRUE(error.contains(QLatin1String("TEM"))) << error.toStdString();
                EXPECT_TRUE(error.contains(file)) << error.toStdString();
            }
        }
    }
}

TEST_F(PixelDataTest, HeadersThatDoNotFitThePixelsAreRefused)
{
    CacheManager *cache = CacheManager::instance();
    const PixelTestImage image = makePixelTestImage(32, 24, 2, 1, 16, 16, false);
    const PixelTestImage image8 = makePixelTestImage(32, 24, 2, 1, 8, 8, false);
    struct Case {
        const char *name;
        E_TransferSyntax xfer;
        std::function<void(DcmDataset *)> edit;
        int frame;
        bool eightBit = false;  // written from 8-bit pixels instead of 16-bit ones
    };
    const Case cases[] = {
        {"JPEG 2000 with more rows than its code stream", EXS_JPEG2000LosslessOnly,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Rows, 25); }, 0},
        {"JPEG 2000 with fewer columns than its code stream", EXS_JPEG2000LosslessOnly,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Columns, 16); }, 0},
        {"JPEG 2000 with three samples for one", EXS_JPEG2000LosslessOnly,
         [](DcmDataset *ds) {
             ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
             ds->putAndInsertUint16(DCM_BitsAllocated, 8);
             ds->putAndInsertUint16(DCM_BitsStored, 8);
         }, 0},
        {"JPEG 2000 with 16-bit precision in 8 bits", EXS_JPEG2000LosslessOnly,
         [](DcmDataset *ds) {
             ds->putAndInsertUint16(DCM_BitsAllocated, 8);
             ds->putAndInsertUint16(DCM_BitsStored, 8);
         }, 0},
        {"JPEG-LS with more rows than encoded", EXS_JPEGLSLossless,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Rows, 40); }, 0},
        // The toolkit's JPEG decoder fills what the code stream holds and reports success.
        {"JPEG lossless with more rows than encoded", EXS_JPEGProcess14SV1,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Rows, 40); }, 0},
        {"JPEG lossless with more columns than encoded", EXS_JPEGProcess14SV1,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Columns, 40); }, 1},
        {"JPEG baseline of 8 bits under 16 bits allocated", EXS_JPEGProcess1,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_BitsAllocated, 16); }, 0, true},
        {"JPEG lossless of 8 bits under 16 bits allocated", EXS_JPEGProcess14SV1,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_BitsAllocated, 16); }, 1, true},
        {"JPEG lossless of one sample under three samples per pixel", EXS_JPEGProcess14SV1,
         [](DcmDataset *ds) {
             ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
             ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
             ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
         }, 0, true},
        {"JPEG lossless with fewer rows than encoded", EXS_JPEGProcess14SV1,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Rows, 12); }, 0},
        {"JPEG lossless with fewer columns than encoded", EXS_JPEGProcess14SV1,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Columns, 20); }, 1},
        {"JPEG-LS with fewer rows than encoded", EXS_JPEGLSLossless,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Rows, 12); }, 0},
        {"JPEG-LS with fewer columns than encoded", EXS_JPEGLSLossless,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Columns, 20); }, 1},
        {"RLE with more columns than encoded", EXS_RLELossless,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Columns, 64); }, 1},
        {"native data shorter than its rows", EXS_LittleEndianExplicit,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Rows, 30); }, 1},
        {"native frame beyond the pixel data", EXS_LittleEndianExplicit,
         [](DcmDataset *ds) { ds->putAndInsertString(DCM_NumberOfFrames, "3"); }, 2},
        {"frame beyond the number of frames", EXS_LittleEndianExplicit, [](DcmDataset *) {}, 2},
        {"a frame of 51 gigabytes", EXS_LittleEndianExplicit,
         [](DcmDataset *ds) {
             ds->putAndInsertUint16(DCM_Rows, 65535);
             ds->putAndInsertUint16(DCM_Columns, 65535);
             ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
             ds->putAndInsertUint16(DCM_BitsAllocated, 32);
         }, 0},
        {"one bit allocated", EXS_LittleEndianExplicit,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_BitsAllocated, 1); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + ".dcm");
        ASSERT_TRUE(writePixelTestFile(file, c.eightBit ? image8 : image, c.xfer));
        ASSERT_TRUE(editFile(file, c.edit));
        std::unique_ptr<DicomObject> object = readObject(file);
        ASSERT_TRUE(object);
        const uint64_t used = cache->poolUsed(0);
        EXPECT_TRUE(object->pixelData(c.frame).isNull());
        EXPECT_EQ(cache->poolUsed(0), used);
    }

    // RLE segments longer than the header's frame are cut at the frame: its rows are the top
    // rows of what was encoded.
    ASSERT_TRUE(writePixelTestFile(path("rle-short.dcm"), image, EXS_RLELossless));
    ASSERT_TRUE(editFile(path("rle-short.dcm"), [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Rows, 12); }));
    std::unique_ptr<DicomObject> object = readObject(path("rle-short.dcm"));
    ASSERT_TRUE(object);
    const CacheHandle frame = object->pixelData(1);
    ASSERT_FALSE(frame.isNull());
    ASSERT_EQ(blockSize(frame), 32u * 12 * 2);
    EXPECT_EQ(0, std::memcmp(frame.constData(), image.frame(1), 32 * 12 * 2));
}

TEST_F(PixelDataTest, UnsupportedTransferSyntaxAndMissingFilesGiveNoFrame)
{
    const PixelTestImage image = makePixelTestImage(8, 8, 1, 1, 16, 16, false);
    ASSERT_TRUE(writePixelTestFile(path("deflated.dcm"), image, EXS_DeflatedLittleEndianExplicit));
    std::unique_ptr<DicomObject> object = readObject(path("deflated.dcm"));
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->pixelData(0).isNull());
    EXPECT_EQ(DicomUtils::codecKind(object->transferSyntax()), int(CodecUnsupported));

    ASSERT_TRUE(writePixelTestFile(path("gone.dcm"), image, EXS_LittleEndianExplicit));
    std::unique_ptr<DicomObject> gone = readObject(path("gone.dcm"));
    ASSERT_TRUE(gone);
    ASSERT_TRUE(QFile::remove(path("gone.dcm")));
    EXPECT_TRUE(gone->pixelData(0).isNull());

    // Image information that was never derived: nothing to decode against.
    DicomObject bare(QStringLiteral("1.2.3"), DicomObjectImage);
    ASSERT_TRUE(writePixelTestFile(path("bare.dcm"), image, EXS_LittleEndianExplicit));
    bare.setFilePath(path("bare.dcm"));
    EXPECT_TRUE(bare.pixelData(0).isNull());
}

// Frames filled in bulk land in the cache; frames already there are not decoded again, a stop
// request ends the run, and each filled frame is reported.
TEST_F(PixelDataTest, LoadObjectFramesFillsTheListedFrames)
{
    CacheManager *cache = CacheManager::instance();
    const PixelTestImage image = makePixelTestImage(24, 20, 5, 1, 16, 16, true);
    ASSERT_TRUE(writePixelTestFile(path("bulk.dcm"), image, EXS_JPEGLSLossless));
    std::unique_ptr<DicomObject> object = readObject(path("bulk.dcm"));
    ASSERT_TRUE(object);
    const uint64_t frameBytes = image.frameBytes();

    MethodController controller;
    controller.setStepOffset(10);
    QSignalSpy steps(&controller, &MethodController::reportCurrentStep);
    const uint64_t used = cache->poolUsed(0);
    ASSERT_TRUE(DicomUtils::loadObjectFrames(object.get(), {3, 1}, nullptr, &controller));
    EXPECT_EQ(cache->poolUsed(0) - used, 2 * frameBytes);
    ASSERT_EQ(steps.count(), 2);
    EXPECT_EQ(steps.at(0).at(0).toInt(), 10);
    EXPECT_EQ(steps.at(1).at(0).toInt(), 11);
    for (int f : {1, 3}) {
        const CacheHandle cached = cache->find(object->pixelDataKey(f));
        ASSERT_FALSE(cached.isNull());
        EXPECT_EQ(0, std::memcmp(cached.constData(), image.frame(f), frameBytes));
    }
    EXPECT_TRUE(cache->find(object->pixelDataKey(0)).isNull());

    // Every frame with one parse of the file given by the caller; 1 and 3 are reused.
    DcmFileFormat file;
    ASSERT_TRUE(DicomUtils::readFileFormat(file, nullptr, path("bulk.dcm"), EXS_Unknown).good());
    ASSERT_TRUE(DicomUtils::loadObjectFrames(object.get(), {}, &file, nullptr));
    EXPECT_EQ(cache->poolUsed(0) - used, 5 * frameBytes);
    for (int f = 0; f < 5; ++f)
        EXPECT_FALSE(cache->find(object->pixelDataKey(f)).isNull()) << f;

    MethodController stopped;
    stopped.stopMethod();
    EXPECT_FALSE(DicomUtils::loadObjectFrames(object.get(), {}, nullptr, &stopped));
    EXPECT_FALSE(DicomUtils::loadObjectFrames(object.get(), {7}, nullptr, nullptr));
}

// The toolkit's decoders and OpenJPEG are used from several threads at once, each on its own
// file; every thread gets its own file's pixels.
TEST_F(PixelDataTest, ThreadsDecodeDifferentFilesAtOnce)
{
    const E_TransferSyntax syntaxes[] = {EXS_JPEGProcess14SV1, EXS_JPEGLSLossless, EXS_RLELossless,
                                         EXS_JPEG2000LosslessOnly};
    std::vector<PixelTestImage> images;
    std::vector<std::unique_ptr<DicomObject>> objects;
    for (int t = 0; t < 8; ++t) {
        images.push_back(makePixelTestImage(96, 80 + t, 4, 1, 16, 16, t % 2 == 1));
        const QString file = path(QStringLiteral("thread%1.dcm").arg(t));
        ASSERT_TRUE(writePixelTestFile(file, images.back(), syntaxes[t % 4]));
        objects.push_back(readObject(file));
        ASSERT_TRUE(objects.back());
    }
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < 8)
                std::this_thread::yield();
            for (int f = 3; f >= 0; --f) {
                const CacheHandle frame = objects[size_t(t)]->pixelData(f);
                const PixelTestImage &image = images[size_t(t)];
                if (frame.isNull() || std::memcmp(frame.constData(), image.frame(f), image.frameBytes()) != 0)
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Seeded random damage to the compressed frames of every codec (bytes overwritten, mostly in
// the headers, and fragments cut short): each frame decodes or fails, and the call returns.
TEST_F(PixelDataTest, RandomlyDamagedFramesNeverCrashOrHang)
{
    struct Codec {
        E_TransferSyntax xfer;
        int samples, bits;
    };
    const Codec codecs[] = {{EXS_JPEGProcess1, 1, 8},          {EXS_JPEGProcess2_4, 1, 12},
                            {EXS_JPEGProcess14SV1, 1, 16},     {EXS_JPEGLSLossless, 3, 8},
                            {EXS_RLELossless, 1, 16},          {EXS_JPEG2000LosslessOnly, 1, 16}};
    uint32_t seed = 20261221u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (const Codec &codec : codecs) {
        SCOPED_TRACE(DcmXfer(codec.xfer).getXferName());
        const PixelTestImage image = makePixelTestImage(40, 30, 2, codec.samples, codec.bits > 8 ? 16 : 8,
                                                        codec.bits, false);
        const QString original = path(QStringLiteral("original-%1.dcm").arg(DcmXfer(codec.xfer).getXferID()));
        ASSERT_TRUE(writePixelTestFile(original, image, codec.xfer));
        for (int mutant = 0; mutant < 100; ++mutant) {
            const QString file = path(QStringLiteral("mutant-%1-%2.dcm").arg(DcmXfer(codec.xfer).getXferID()).arg(mutant));
            ASSERT_TRUE(QFile::copy(original, file));
            ASSERT_TRUE(editFragments(file, [&](DcmPixelItem *item, unsigned long) {
                Uint8 *data = nullptr;
                ASSERT_TRUE(item->getUint8Array(data).good());
                std::vector<uint8_t> bytes(data, data + item->getLength());
                const int flips = 1 + int(next() >> 29);
                for (int k = 0; k < flips; ++k) {
                    const size_t reach = (next() & 1) ? std::min<size_t>(bytes.size(), 200) : bytes.size();
                    bytes[(next() >> 8) % reach] = uint8_t(next() >> 24);
                }
                if (next() & 0x10000)
                    bytes.resize(size_t((next() >> 5) % bytes.size()) & ~size_t(1));
                item->putUint8Array(bytes.data(), Uint32(bytes.size()));
            }));
            std::unique_ptr<DicomObject> object = readObject(file);
            ASSERT_TRUE(object);
            for (int f = 0; f < 2; ++f) {
                const CacheHandle frame = object->pixelData(f);
                if (!frame.isNull()) {
                    EXPECT_EQ(blockSize(frame), (image.frameBytes() + 1) & ~size_t(1));
                }
            }
        }
    }
}

namespace {

// Replaces the native pixel data of a file by the given bytes under the given VR.
std::function<void(DcmDataset *)> replacePixels(const std::vector<uint8_t> &bytes, DcmEVR vr)
{
    return [bytes, vr](DcmDataset *ds) {
        auto *pixels = new DcmPixelData(DcmTag(DCM_PixelData, vr));
        pixels->putUint8Array(bytes.data(), Uint32(bytes.size()));
        ds->insert(pixels, true);
    };
}

std::vector<uint8_t> fileBytes(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = in.readAll();
    return std::vector<uint8_t>(all.begin(), all.end());
}

} // namespace

// A 32-bit dose-like image gives one set of values whether it is stored little endian,
// RLE-compressed or big endian; in the big-endian file each value's four bytes are in file
// order, which the toolkit, swapping OW word by word, does not undo on its own.
TEST_F(PixelDataTest, ThirtyTwoBitValuesAreTheSameInEveryByteOrder)
{
    PixelTestImage dose = makePixelTestImage(24, 16, 2, 1, 32, 32, false);
    auto *values = reinterpret_cast<uint32_t *>(dose.pixels.data());
    for (size_t i = 0; i < dose.pixels.size() / 4; ++i)
        values[i] = 0x00010000u * uint32_t(i % 7) + uint32_t(i * 2654435761u >> 12);
    ASSERT_TRUE(writePixelTestFile(path("dose-le.dcm"), dose, EXS_LittleEndianExplicit));
    ASSERT_TRUE(writePixelTestFile(path("dose-rle.dcm"), dose, EXS_RLELossless));

    // The toolkit writes OW word by word: handing it each value with its words exchanged puts
    // the value's bytes on disk most significant first.
    PixelTestImage exchanged = dose;
    auto *words = reinterpret_cast<uint32_t *>(exchanged.pixels.data());
    for (size_t i = 0; i < exchanged.pixels.size() / 4; ++i)
        words[i] = (words[i] >> 16) | (words[i] << 16);
    ASSERT_TRUE(writePixelTestFile(path("dose-be.dcm"), exchanged, EXS_BigEndianExplicit));
    const std::vector<uint8_t> raw = fileBytes(path("dose-be.dcm"));
    ASSERT_GE(raw.size(), 4u);
    const uint32_t last = values[dose.pixels.size() / 4 - 1];
    const uint8_t expectedTail[4] = {uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last)};
    ASSERT_EQ(0, std::memcmp(raw.data() + raw.size() - 4, expectedTail, 4)) << "the fixture is not big endian";

    for (const char *name : {"dose-le.dcm", "dose-rle.dcm", "dose-be.dcm"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<DicomObject> object = readObject(path(name));
        ASSERT_TRUE(object);
        for (int f = 0; f < 2; ++f) {
            const CacheHandle frame = object->pixelData(f);
            ASSERT_FALSE(frame.isNull());
            EXPECT_EQ(0, std::memcmp(frame.constData(), dose.frame(f), dose.frameBytes())) << "frame " << f;
        }
    }
}

// The pixel values are the Bits Stored field of each sample, sign-extended for signed pixels:
// bits above the high bit and a code stream whose signedness disagrees with the header do not
// show; where decoder and header agree nothing changes.
TEST_F(PixelDataTest, SamplesKeepTheirStoredBitsOnly)
{
    // A signed 13-bit CT: air at -2000.
    PixelTestImage ct = makePixelTestImage(32, 20, 2, 1, 16, 13, true);
    reinterpret_cast<int16_t *>(ct.pixels.data())[5] = -2000;

    // The same samples as 13-bit patterns in a code stream marked unsigned.
    PixelTestImage patterns = ct;
    patterns.pixelRepresentation = 0;
    for (size_t i = 0; i < patterns.pixels.size() / 2; ++i)
        reinterpret_cast<uint16_t *>(patterns.pixels.data())[i] &= 0x1FFF;
    ASSERT_TRUE(writePixelTestFile(path("j2k-unsigned.dcm"), patterns, EXS_JPEG2000LosslessOnly));
    ASSERT_TRUE(editFile(path("j2k-unsigned.dcm"),
                         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_PixelRepresentation, 1); }));

    // Native samples with junk above the high bit, signed and unsigned.
    std::vector<uint8_t> junk = ct.pixels;
    for (size_t i = 0; i < junk.size() / 2; ++i)
        reinterpret_cast<uint16_t *>(junk.data())[i] ^= uint16_t((i * 40503u) & 0xE000u);
    ASSERT_TRUE(writePixelTestFile(path("junk-signed.dcm"), ct, EXS_LittleEndianExplicit));
    ASSERT_TRUE(editFile(path("junk-signed.dcm"), replacePixels(junk, EVR_OW)));
    PixelTestImage unsignedCt = makePixelTestImage(32, 20, 2, 1, 16, 12, false);
    std::vector<uint8_t> unsignedJunk = unsignedCt.pixels;
    for (size_t i = 0; i < unsignedJunk.size() / 2; ++i)
        reinterpret_cast<uint16_t *>(unsignedJunk.data())[i] |= uint16_t((i * 2654435761u) & 0xF000u);
    ASSERT_TRUE(writePixelTestFile(path("junk-unsigned.dcm"), unsignedCt, EXS_LittleEndianExplicit));
    ASSERT_TRUE(editFile(path("junk-unsigned.dcm"), replacePixels(unsignedJunk, EVR_OW)));

    // Lossless codecs with signed samples narrower than their bits allocated.
    ASSERT_TRUE(writePixelTestFile(path("jpeg-lossless-signed.dcm"), ct, EXS_JPEGProcess14SV1));
    ASSERT_TRUE(writePixelTestFile(path("rle-signed.dcm"), ct, EXS_RLELossless));

    struct Case {
        const char *file;
        const PixelTestImage *expected;
    };
    const Case cases[] = {
        {"j2k-unsigned.dcm", &ct},           {"junk-signed.dcm", &ct},  {"junk-unsigned.dcm", &unsignedCt},
        {"jpeg-lossless-signed.dcm", &ct},   {"rle-signed.dcm", &ct},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<DicomObject> object = readObject(path(c.file));
        ASSERT_TRUE(object);
        for (int f = 0; f < 2; ++f) {
            const CacheHandle frame = object->pixelData(f);
            ASSERT_FALSE(frame.isNull());
            EXPECT_EQ(0, std::memcmp(frame.constData(), c.expected->frame(f), c.expected->frameBytes()))
                << "frame " << f;
        }
        if (c.expected == &ct) {
            EXPECT_EQ(static_cast<const int16_t *>(object->pixelData(0).constData())[5], -2000);
        }
    }
}

namespace {

// Rewrites a file written from the given colour image as one JPEG frame of the given
// transfer syntax holding code, labelled with the given photometric interpretation.
bool wrapJpegFrame(const QString &file, const std::vector<uint8_t> &code, const char *photometric)
{
    DcmFileFormat format;
    if (format.loadFile(file.toLocal8Bit().constData()).bad())
        return false;
    DcmDataset *ds = format.getDataset();
    std::vector<uint8_t> even = code;
    if (even.size() % 2)
        even.push_back(0);
    auto *pixels = new DcmPixelData(DCM_PixelData);
    pixels->putOriginalRepresentation(EXS_JPEGProcess1, nullptr, buildTestPixelSequence({even}, 1, true));
    ds->insert(pixels, true);
    ds->putAndInsertString(DCM_PhotometricInterpretation, photometric);
    ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    return format.saveFile(file.toLocal8Bit().constData(), EXS_JPEGProcess1).good();
}

// The frame as the toolkit decodes it on its own, with the colour conversion registered for
// every file.
std::vector<uint8_t> toolkitFrame(const QString &file, size_t bytes)
{
    DcmFileFormat format;
    if (format.loadFile(file.toLocal8Bit().constData()).bad())
        return {};
    DcmElement *element = nullptr;
    if (format.getDataset()->findAndGetElement(DCM_PixelData, element).bad())
        return {};
    std::vector<uint8_t> out(bytes + (bytes & 1));
    Uint32 start = 0;
    OFString model;
    if (static_cast<DcmPixelData *>(element)
            ->getUncompressedFrame(format.getDataset(), 0, start, out.data(), Uint32(out.size()), model)
            .bad())
        return {};
    out.resize(bytes);
    return out;
}

} // namespace

// Baseline JPEG frames labelled RGB whose code stream holds YCbCr with subsampled chroma (as
// libjpeg writes them, here through Qt) come out in the picture's colours; a code stream that
// truly holds RGB decodes byte for byte as the toolkit decodes it. Either way the block is
// known to be RGB.
TEST_F(PixelDataTest, JpegColourFollowsTheCodeStream)
{
    const PixelTestImage picture = makePixelTestImage(48, 32, 1, 3, 8, 8, false);
    QImage rgb(picture.columns, picture.rows, QImage::Format_RGB888);
    for (int y = 0; y < picture.rows; ++y)
        std::memcpy(rgb.scanLine(y), picture.frame(0) + size_t(y) * picture.columns * 3, size_t(picture.columns) * 3);
    QBuffer jfif;
    ASSERT_TRUE(jfif.open(QIODevice::WriteOnly));
    ASSERT_TRUE(rgb.save(&jfif, "JPG", 95)) << "Qt's JPEG writer is missing";
    const QByteArray &jfifBytes = jfif.buffer();
    ASSERT_EQ(uint8_t(jfifBytes.at(6)), uint8_t('J'));  // a JFIF marker follows the start of image

    ASSERT_TRUE(writePixelTestFile(path("ycbcr-as-rgb.dcm"), picture, EXS_LittleEndianExplicit));
    ASSERT_TRUE(wrapJpegFrame(path("ycbcr-as-rgb.dcm"),
                              std::vector<uint8_t>(jfifBytes.begin(), jfifBytes.end()), "RGB"));
    std::unique_ptr<DicomObject> labelled = readObject(path("ycbcr-as-rgb.dcm"));
    ASSERT_TRUE(labelled);
    const CacheHandle colours = labelled->pixelData(0);
    ASSERT_FALSE(colours.isNull());
    EXPECT_GE(picture.psnr(0, colours.constData()), 30.0);
    EXPECT_LE(picture.maxError(0, colours.constData()), 48);
    EXPECT_EQ(labelled->decodedColorModel(0), QStringLiteral("RGB"));

    // A code stream written in RGB by the toolkit's own compressor.
    DJCodecParameter parameter(ECC_lossyRGB, EDC_photometricInterpretation, EUC_default, EPC_default);
    DJCompressIJG8Bit compressor(parameter, EJM_baseline, 90);
    std::vector<uint8_t> input(picture.frame(0), picture.frame(0) + picture.frameBytes());
    Uint8 *code = nullptr;
    Uint32 length = 0;
    ASSERT_TRUE(compressor.encode(Uint16(picture.columns), Uint16(picture.rows), EPI_RGB, 3, input.data(), code, length).good());
    const std::vector<uint8_t> rgbCode(code, code + length);
    delete[] code;
    ASSERT_TRUE(writePixelTestFile(path("true-rgb.dcm"), picture, EXS_LittleEndianExplicit));
    ASSERT_TRUE(wrapJpegFrame(path("true-rgb.dcm"), rgbCode, "RGB"));
    std::unique_ptr<DicomObject> trulyRgb = readObject(path("true-rgb.dcm"));
    ASSERT_TRUE(trulyRgb);
    const CacheHandle exact = trulyRgb->pixelData(0);
    ASSERT_FALSE(exact.isNull());
    const std::vector<uint8_t> reference = toolkitFrame(path("true-rgb.dcm"), picture.frameBytes());
    ASSERT_EQ(reference.size(), picture.frameBytes());
    EXPECT_EQ(0, std::memcmp(exact.constData(), reference.data(), reference.size()));
    EXPECT_GE(picture.psnr(0, exact.constData()), 30.0);
    EXPECT_EQ(trulyRgb->decodedColorModel(0), QStringLiteral("RGB"));
}

namespace {

// The data set of an explicit little-endian file rewritten with every element as VR UN, as some
// converters store them; the meta header stays as it was.
bool rewriteAsUnknownVr(const QString &file)
{
    std::vector<uint8_t> bytes = fileBytes(file);
    auto u16 = [&](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 144 || std::memcmp(&bytes[128], "DICM", 4) != 0)
        return false;
    size_t at = 132 + 12 + u32(140);
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + long(at));
    while (at + 8 <= bytes.size()) {
        const std::string vr(reinterpret_cast<const char *>(&bytes[at + 4]), 2);
        const bool longForm = vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" || vr == "UN"
                              || vr == "OD" || vr == "OL" || vr == "OV" || vr == "UC" || vr == "UR";
        const size_t header = longForm ? 12 : 8;
        const uint32_t length = longForm ? u32(at + 8) : u16(at + 6);
        if (vr == "SQ" || length == 0xFFFFFFFFu || at + header + length > bytes.size())
            return false;
        out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + 4));
        const uint8_t un[8] = {'U', 'N', 0, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                               uint8_t(length >> 24)};
        out.insert(out.end(), un, un + 8);
        out.insert(out.end(), bytes.begin() + long(at + header), bytes.begin() + long(at + header + length));
        at += header + length;
    }
    QFile rewritten(file);
    return at == bytes.size() && rewritten.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && rewritten.write(reinterpret_cast<const char *>(out.data()), qint64(out.size())) == qint64(out.size());
}

} // namespace

// A file whose every element is stored with VR UN reads like its explicit twin: the same tags,
// the same image information, the same pixels.
TEST_F(PixelDataTest, ElementsStoredAsUnknownReadByTheirDictionaryVr)
{
    const PixelTestImage image = makePixelTestImage(16, 12, 2, 1, 16, 12, true);
    ASSERT_TRUE(writePixelTestFile(path("twin.dcm"), image, EXS_LittleEndianExplicit));
    ASSERT_TRUE(QFile::copy(path("twin.dcm"), path("unknown.dcm")));
    ASSERT_TRUE(rewriteAsUnknownVr(path("unknown.dcm")));

    std::unique_ptr<DicomObject> twin = readObject(path("twin.dcm"));
    std::unique_ptr<DicomObject> unknown = readObject(path("unknown.dcm"));
    ASSERT_TRUE(twin);
    ASSERT_TRUE(unknown) << "the all-UN file is refused";
    DcmFileFormat a, b;
    ASSERT_TRUE(DicomUtils::readFileFormat(a, nullptr, path("twin.dcm"), EXS_Unknown).good());
    ASSERT_TRUE(DicomUtils::readFileFormat(b, nullptr, path("unknown.dcm"), EXS_Unknown).good());
    QVector<DicomTagList> perFrame;
    DicomTagList shared;
    const DicomTagList twinTags = DicomUtils::readDatasetTags(a.getDataset(), perFrame, shared, nullptr);
    const DicomTagList unknownTags = DicomUtils::readDatasetTags(b.getDataset(), perFrame, shared, nullptr);
    EXPECT_EQ(unknownTags, twinTags);
    EXPECT_EQ(unknown->imageInfo().size(), QSize(16, 12));
    EXPECT_EQ(unknown->imageInfo().numberOfFrames, 2);
    for (int f = 0; f < 2; ++f) {
        const CacheHandle frame = unknown->pixelData(f);
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(0, std::memcmp(frame.constData(), image.frame(f), image.frameBytes()));
    }
}

// Uncompressed YBR_FULL_422 (Y1 Y2 Cb Cr for each pair of pixels) decodes to interleaved RGB
// within rounding of the full-range conversion.
TEST_F(PixelDataTest, UncompressedYbrFull422DecodesToRgb)
{
    const PixelTestImage picture = makePixelTestImage(40, 30, 1, 3, 8, 8, false);
    const size_t pixels = size_t(picture.columns) * picture.rows;
    std::vector<uint8_t> stored;
    std::vector<double> luma(pixels), cb(pixels / 2), cr(pixels / 2);
    for (size_t pair = 0; pair < pixels / 2; ++pair) {
        double sumCb = 0.0, sumCr = 0.0;
        for (size_t k = 0; k < 2; ++k) {
            const uint8_t *p = picture.frame(0) + 3 * (2 * pair + k);
            const double r = p[0], g = p[1], b = p[2];
            luma[2 * pair + k] = std::clamp(std::round(0.299 * r + 0.587 * g + 0.114 * b), 0.0, 255.0);
            sumCb += -0.168736 * r - 0.331264 * g + 0.5 * b + 128.0;
            sumCr += 0.5 * r - 0.418688 * g - 0.081312 * b + 128.0;
        }
        cb[pair] = std::clamp(std::round(sumCb / 2), 0.0, 255.0);
        cr[pair] = std::clamp(std::round(sumCr / 2), 0.0, 255.0);
        stored.insert(stored.end(), {uint8_t(luma[2 * pair]), uint8_t(luma[2 * pair + 1]), uint8_t(cb[pair]), uint8_t(cr[pair])});
    }
    ASSERT_TRUE(writePixelTestFile(path("ybr422.dcm"), picture, EXS_LittleEndianExplicit));
    ASSERT_TRUE(editFile(path("ybr422.dcm"), [&](DcmDataset *ds) {
        replacePixels(stored, EVR_OB)(ds);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "YBR_FULL_422");
    }));
    std::unique_ptr<DicomObject> object = readObject(path("ybr422.dcm"));
    ASSERT_TRUE(object);
    const CacheHandle frame = object->pixelData(0);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(blockSize(frame), picture.frameBytes());
    EXPECT_EQ(object->decodedColorModel(0), QStringLiteral("RGB"));
    const auto *rgbOut = static_cast<const uint8_t *>(frame.constData());
    int worst = 0;
    for (size_t v = 0; v < pixels; ++v) {
        const double y = luma[v], u = cb[v / 2] - 128.0, w = cr[v / 2] - 128.0;
        const double expected[3] = {y + 1.402 * w, y - 0.344136 * u - 0.714136 * w, y + 1.772 * u};
        for (int s = 0; s < 3; ++s) {
            const int e = int(std::clamp(std::round(expected[s]), 0.0, 255.0));
            worst = std::max(worst, std::abs(int(rgbOut[3 * v + size_t(s)]) - e));
        }
    }
    EXPECT_LE(worst, 1);
    // Against the picture itself only the shared chroma of each pair is lost.
    EXPECT_GE(picture.psnr(0, rgbOut), 35.0);

    // Odd columns cannot be paired.
    ASSERT_TRUE(QFile::copy(path("ybr422.dcm"), path("ybr422-odd.dcm")));
    ASSERT_TRUE(editFile(path("ybr422-odd.dcm"), [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Columns, 39); }));
    std::unique_ptr<DicomObject> odd = readObject(path("ybr422-odd.dcm"));
    ASSERT_TRUE(odd);
    QString error;
    EXPECT_TRUE(odd->pixelData(0, &error).isNull());
    EXPECT_TRUE(error.contains(QLatin1String("even number of columns"))) << error.toStdString();
}

// A frame that cannot be decoded says why, naming the file: a header that does not fit the code
// stream, a damaged code stream, a layout the viewer does not decode, a transfer syntax it does
// not read. Bulk loading hands the same reason to its controller.
TEST_F(PixelDataTest, FailedFramesSayWhy)
{
    const PixelTestImage image = makePixelTestImage(32, 24, 2, 1, 16, 16, false);
    struct Case {
        const char *name;
        E_TransferSyntax xfer;
        std::function<void(DcmDataset *)> edit;
        PixelTestFileOptions options;
        const char *reason;
    };
    PixelTestFileOptions halved;
    halved.truncateFragmentsTo = 700;
    PixelTestFileOptions cut;
    cut.truncateFragmentsTo = 10;
    const Case cases[] = {
        {"JPEG lossless with more rows than encoded", EXS_JPEGProcess14SV1,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Rows, 40); }, {}, "does not fit the image"},
        {"JPEG 2000 with more columns than encoded", EXS_JPEG2000LosslessOnly,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_Columns, 40); }, {}, "does not fit the frame"},
        {"cut JPEG 2000", EXS_JPEG2000LosslessOnly, [](DcmDataset *) {}, halved, "JPEG 2000"},
        {"cut JPEG-LS", EXS_JPEGLSLossless, [](DcmDataset *) {}, cut, "decoder reports"},
        {"cut RLE", EXS_RLELossless, [](DcmDataset *) {}, cut, "RLE"},
        {"one bit allocated", EXS_LittleEndianExplicit,
         [](DcmDataset *ds) { ds->putAndInsertUint16(DCM_BitsAllocated, 1); }, {}, "not supported"},
        {"deflated", EXS_DeflatedLittleEndianExplicit, [](DcmDataset *) {}, {}, "transfer syntax"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + ".dcm");
        ASSERT_TRUE(writePixelTestFile(file, image, c.xfer, c.options));
        ASSERT_TRUE(editFile(file, c.edit));
        std::unique_ptr<DicomObject> object = readObject(file);
        ASSERT_TRUE(object);
        QString error;
        EXPECT_TRUE(object->pixelData(0, &error).isNull());
        EXPECT_TRUE(error.contains(file)) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();

        MethodController controller;
        EXPECT_FALSE(DicomUtils::loadObjectFrames(object.get(), {}, nullptr, &controller));
        EXPECT_EQ(controller.errorMessage(), error);
    }
}
