// Frames per second of the frame decoder for each transfer syntax, on 512 x 512 frames of 16 bits
// allocated (12 stored; JPEG baseline holds 8-bit frames, the most it can), decoded from a parsed
// file into cache blocks as the series loading does. With ZX_DECODE_BENCH_DIR set, the files (and
// the raw JPEG 2000 code streams of each frame) stay in that folder, so that
// compare_decoders.sh can run the codecs' own decompressors on the very same data.
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "foundation/CacheManager.h"

#include "tests/support/PixelTestFiles.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int frameCount = 16;

struct BenchSyntax {
    const char *name;
    E_TransferSyntax xfer;
    int bitsAllocated;
    int bitsStored;
};

const BenchSyntax syntaxes[] = {
    {"native", EXS_LittleEndianExplicit, 16, 12},
    {"jpeg_baseline", EXS_JPEGProcess1, 8, 8},
    {"jpeg_extended", EXS_JPEGProcess2_4, 16, 12},
    {"jpeg_lossless", EXS_JPEGProcess14SV1, 16, 12},
    {"jpegls_lossless", EXS_JPEGLSLossless, 16, 12},
    {"jpegls_near_lossless", EXS_JPEGLSLossy, 16, 12},
    {"rle", EXS_RLELossless, 16, 12},
    {"j2k_lossless", EXS_JPEG2000LosslessOnly, 16, 12},
    {"j2k_lossy", EXS_JPEG2000, 16, 12},
};

QString benchFolder()
{
    static QTemporaryDir temporary;
    const QByteArray chosen = qgetenv("ZX_DECODE_BENCH_DIR");
    return chosen.isEmpty() ? temporary.path() : QString::fromLocal8Bit(chosen);
}

// One parsed file and the object's image information, kept for all iterations.
struct Prepared {
    DcmFileFormat file;
    DcmImageInfo info;
    int codecKind = CodecUnsupported;
};

std::map<std::string, std::unique_ptr<Prepared>> &prepared()
{
    static std::map<std::string, std::unique_ptr<Prepared>> files;
    return files;
}

void writeCodeStreams(const BenchSyntax &syntax, const zxtest::PixelTestImage &image, bool lossless)
{
    const QString folder = benchFolder() + QLatin1Char('/') + QLatin1String(syntax.name) + QStringLiteral("_j2k");
    QDir().mkpath(folder);
    for (int f = 0; f < image.frames; ++f) {
        const auto code = zxtest::encodeJpeg2000TestFrame(image, f, false, lossless, 8.0f);
        QFile out(folder + QStringLiteral("/frame%1.j2k").arg(f, 2, 10, QLatin1Char('0')));
        if (out.open(QIODevice::WriteOnly))
            out.write(reinterpret_cast<const char *>(code.data()), qint64(code.size()));
    }
}

bool prepare(const BenchSyntax &syntax)
{
    const zxtest::PixelTestImage image =
        zxtest::makePixelTestImage(512, 512, frameCount, 1, syntax.bitsAllocated, syntax.bitsStored, false);
    const QString path = benchFolder() + QLatin1Char('/') + QLatin1String(syntax.name) + QStringLiteral(".dcm");
    zxtest::PixelTestFileOptions options;
    options.j2k.lossless = syntax.xfer == EXS_JPEG2000LosslessOnly;
    if (!zxtest::writePixelTestFile(path, image, syntax.xfer, options))
        return false;
    if (zxtest::isJpeg2000TestSyntax(syntax.xfer))
        writeCodeStreams(syntax, image, options.j2k.lossless);

    auto entry = std::make_unique<Prepared>();
    if (DicomUtils::readFileFormat(entry->file, nullptr, path, EXS_Unknown).bad())
        return false;
    std::unique_ptr<DicomObject> object = DicomUtils::objectFromFileFormat(entry->file);
    if (!object)
        return false;
    QVector<DicomTagList> perFrame;
    DicomTagList shared;
    for (const DicomTagValue &tag : DicomUtils::readDatasetTags(entry->file.getDataset(), perFrame, shared, nullptr))
        object->addTag(tag.first, tag.second);
    if (!DicomUtils::loadImageInfo(object.get()))
        return false;
    entry->info = object->imageInfo();
    entry->codecKind = DicomUtils::codecKind(QString::fromLatin1(DcmXfer(syntax.xfer).getXferID()));
    prepared()[syntax.name] = std::move(entry);
    return true;
}

void BM_DecodeFrame(benchmark::State &state, const char *name)
{
    auto it = prepared().find(name);
    if (it == prepared().end()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    Prepared &p = *it->second;
    CacheManager *cache = CacheManager::instance();
    quint64 serial = 0;
    int frame = 0;
    for (auto _ : state) {
        const CacheKey key(QStringLiteral("bench/%1#%2").arg(QLatin1String(name)).arg(++serial),
                           DicomObject::pixelDataCacheType(), 0);
        CacheHandle handle = cache->acquire(key);
        const bool ok = DicomUtils::decodeFrame(handle, frame, p.codecKind, p.file.getDataset(), p.info);
        cache->finishLoading(handle.entry());
        if (!ok) {
            state.SkipWithError("decoding failed");
            break;
        }
        frame = (frame + 1) % frameCount;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(512 * 512 * (p.info.bitsAllocated / 8)));
}

} // namespace

int main(int argc, char **argv)
{
    CacheManager::create();
    // A small budget: decoded blocks are evicted as they would be while scrolling a long series.
    CacheManager::instance()->setPoolLimits(0, uint64_t(256) << 20, uint64_t(256) << 20);
    registerDicomDecoders();
    if (!DicomObject::initPixelDataCache()) {
        std::fprintf(stderr, "the pixel data cache type cannot be registered\n");
        return 1;
    }
    for (const BenchSyntax &syntax : syntaxes) {
        if (!prepare(syntax))
            std::fprintf(stderr, "%s: the test file could not be written or read\n", syntax.name);
        benchmark::RegisterBenchmark((std::string("BM_DecodeFrame/") + syntax.name).c_str(),
                                     BM_DecodeFrame, syntax.name)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    prepared().clear();
    CacheManager::destroy();
    cleanupDicomDecoders();
    return 0;
}
