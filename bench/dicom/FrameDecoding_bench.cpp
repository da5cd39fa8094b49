// The frame decoder against the codecs' own in-process cost, on the same parsed files and the
// same frames: for every transfer syntax one benchmark alternates a decode through
// DicomUtils::decodeFrame into a cache block with the codec alone into one reused buffer (the
// toolkit's getUncompressedFrame; OpenJPEG from memory for JPEG 2000) and reports both costs and
// their ratio. Frames are 512 x 512, CT-like (a body of soft tissue and bone in air, with noise)
// in 12 of 16 bits (JPEG baseline: 8 bits, the most it holds), plus one colour frame per
// colour-capable codec. Further cases: one file per thread through the shared cache at 1, 8 and
// all cores, and a header read with the file dropped from the page cache.
//
// bench/dicom/compare_decoders.sh runs the ratio benchmarks and prints one line per syntax.
#include "dicom/DicomDecoderRegistration.h"
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "foundation/CacheManager.h"

#include "tests/support/PixelTestFiles.h"

#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcmetinf.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

namespace {

constexpr int frameCount = 8;
constexpr int side = 512;

struct BenchSyntax {
    const char *name;
    E_TransferSyntax xfer;
    int samples;
    int bitsAllocated;
    int bitsStored;
};

const BenchSyntax syntaxes[] = {
    {"native", EXS_LittleEndianExplicit, 1, 16, 12},
    {"jpeg_baseline", EXS_JPEGProcess1, 1, 8, 8},
    {"jpeg_baseline_rgb", EXS_JPEGProcess1, 3, 8, 8},
    {"jpeg_extended", EXS_JPEGProcess2_4, 1, 16, 12},
    {"jpeg_lossless", EXS_JPEGProcess14SV1, 1, 16, 12},
    {"jpeg_lossless_rgb", EXS_JPEGProcess14SV1, 3, 8, 8},
    {"jpegls_lossless", EXS_JPEGLSLossless, 1, 16, 12},
    {"jpegls_lossless_rgb", EXS_JPEGLSLossless, 3, 8, 8},
    {"jpegls_near_lossless", EXS_JPEGLSLossy, 1, 16, 12},
    {"rle", EXS_RLELossless, 1, 16, 12},
    {"rle_rgb", EXS_RLELossless, 3, 8, 8},
    {"j2k_lossless", EXS_JPEG2000LosslessOnly, 1, 16, 12},
    {"j2k_lossless_rgb", EXS_JPEG2000LosslessOnly, 3, 8, 8},
    {"j2k_lossy", EXS_JPEG2000, 1, 16, 12},
};

QString benchFolder()
{
    static QTemporaryDir temporary;
    return temporary.path();
}

// A CT-like slice: air outside an elliptic body of soft tissue with a ring of bone and a few
// denser spots, a little noise everywhere; colour frames get a tinted version of it.
zxtest::PixelTestImage makeCtLikeImage(int frames, int samples, int bitsAllocated, int bitsStored)
{
    zxtest::PixelTestImage image;
    image.columns = side;
    image.rows = side;
    image.frames = frames;
    image.samples = samples;
    image.bitsAllocated = bitsAllocated;
    image.bitsStored = bitsStored;
    image.pixels.resize(image.frameBytes() * size_t(frames));
    const double top = std::ldexp(1.0, bitsStored) - 1.0;
    uint32_t noise = 2463534242u;
    size_t at = 0;
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const double dx = (x - side / 2) / (0.42 * side), dy = (y - side / 2) / (0.33 * side + f);
                const double r = std::sqrt(dx * dx + dy * dy);
                double hu = -1000.0;
                if (r < 1.0)
                    hu = r > 0.9 ? 700.0 : 40.0 + 20.0 * std::sin(x * 0.05) * std::cos(y * 0.04);
                if (std::hypot(x - 200.0, y - 260.0 - f) < 18.0)
                    hu = 300.0;
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                hu += (double(noise & 0xFF) - 127.5) * 0.12;
                for (int s = 0; s < samples; ++s) {
                    const double tint = samples == 3 ? 1.0 - 0.15 * s : 1.0;
                    const double v = std::clamp((hu + 1024.0) / 4095.0 * tint * top, 0.0, top);
                    const uint32_t value = uint32_t(std::lround(v));
                    if (bitsAllocated == 8) {
                        image.pixels[at] = uint8_t(value);
                    } else {
                        const uint16_t w = uint16_t(value);
                        std::memcpy(&image.pixels[at], &w, 2);
                    }
                    at += image.bytesPerSample();
                }
            }
        }
    }
    return image;
}

// One parsed file, its image information and the raw code streams of its frames.
struct Prepared {
    DcmFileFormat file;
    DcmImageInfo info;
    int codecKind = CodecUnsupported;
    std::vector<std::vector<uint8_t>> codeStreams;
};

bool readPrepared(const QString &path, Prepared &p)
{
    if (DicomUtils::readFileFormat(p.file, nullptr, path, EXS_Unknown).bad())
        return false;
    std::unique_ptr<DicomObject> object = DicomUtils::objectFromFileFormat(p.file);
    if (!object)
        return false;
    QVector<DicomTagList> perFrame;
    DicomTagList shared;
    for (const DicomTagValue &tag : DicomUtils::readDatasetTags(p.file.getDataset(), perFrame, shared, nullptr))
        object->addTag(tag.first, tag.second);
    if (!DicomUtils::loadImageInfo(object.get()))
        return false;
    p.info = object->imageInfo();
    const char *uid = nullptr;
    p.file.getMetaInfo()->findAndGetString(DCM_TransferSyntaxUID, uid);
    p.codecKind = DicomUtils::codecKind(QString::fromLatin1(uid ? uid : ""));
    return true;
}

std::map<std::string, std::unique_ptr<Prepared>> &prepared()
{
    static std::map<std::string, std::unique_ptr<Prepared>> files;
    return files;
}

QString syntaxPath(const char *name, int copy = 0)
{
    return benchFolder() + QStringLiteral("/%1-%2.dcm").arg(QLatin1String(name)).arg(copy);
}

bool prepare(const BenchSyntax &syntax)
{
    const zxtest::PixelTestImage image = makeCtLikeImage(frameCount, syntax.samples, syntax.bitsAllocated, syntax.bitsStored);
    zxtest::PixelTestFileOptions options;
    options.j2k.lossless = syntax.xfer == EXS_JPEG2000LosslessOnly;
    const QString path = syntaxPath(syntax.name);
    if (!zxtest::writePixelTestFile(path, image, syntax.xfer, options))
        return false;
    auto entry = std::make_unique<Prepared>();
    if (!readPrepared(path, *entry))
        return false;
    if (zxtest::isJpeg2000TestSyntax(syntax.xfer)) {
        for (int f = 0; f < frameCount; ++f)
            entry->codeStreams.push_back(zxtest::encodeJpeg2000TestFrame(image, f, false, options.j2k.lossless, 8.0f));
    }
    prepared()[syntax.name] = std::move(entry);
    return true;
}

// --- OpenJPEG alone: one code stream in memory, decoded and narrowed into a reused buffer ---
struct MemoryStream {
    const uint8_t *data;
    size_t size;
    size_t at;
};

bool openJpegDecode(const std::vector<uint8_t> &code, int samples, int bitsAllocated, uint8_t *out)
{
    MemoryStream memory{code.data(), code.size(), 0};
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_setup_decoder(codec, &parameters);
    opj_stream_t *stream = opj_stream_create(code.size(), OPJ_TRUE);
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_user_data_length(stream, code.size());
    opj_stream_set_read_function(stream, [](void *buffer, OPJ_SIZE_T n, void *user) -> OPJ_SIZE_T {
        auto *m = static_cast<MemoryStream *>(user);
        const size_t take = std::min(n, m->size - m->at);
        if (take == 0)
            return OPJ_SIZE_T(-1);
        std::memcpy(buffer, m->data + m->at, take);
        m->at += take;
        return take;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void *user) -> OPJ_OFF_T {
        auto *m = static_cast<MemoryStream *>(user);
        const size_t take = std::min(size_t(n), m->size - m->at);
        m->at += take;
        return OPJ_OFF_T(take);
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void *user) -> OPJ_BOOL {
        auto *m = static_cast<MemoryStream *>(user);
        if (size_t(n) > m->size)
            return OPJ_FALSE;
        m->at = size_t(n);
        return OPJ_TRUE;
    });
    opj_image_t *image = nullptr;
    const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image)
                    && opj_end_decompress(codec, stream);
    if (ok) {
        const size_t pixels = size_t(image->comps[0].w) * image->comps[0].h;
        if (samples == 3) {
            for (size_t v = 0; v < pixels; ++v)
                for (int s = 0; s < 3; ++s)
                    out[3 * v + size_t(s)] = uint8_t(image->comps[s].data[v]);
        } else if (bitsAllocated == 16) {
            auto *o = reinterpret_cast<uint16_t *>(out);
            for (size_t v = 0; v < pixels; ++v)
                o[v] = uint16_t(image->comps[0].data[v]);
        } else {
            for (size_t v = 0; v < pixels; ++v)
                out[v] = uint8_t(image->comps[0].data[v]);
        }
    }
    opj_stream_destroy(stream);
    if (image)
        opj_image_destroy(image);
    opj_destroy_codec(codec);
    return ok;
}

bool codecDecode(Prepared &p, int frame, std::vector<uint8_t> &buffer)
{
    if (!p.codeStreams.empty())
        return openJpegDecode(p.codeStreams[size_t(frame)], p.info.samplesPerPixel, p.info.bitsAllocated, buffer.data());
    DcmElement *element = nullptr;
    if (p.file.getDataset()->findAndGetElement(DCM_PixelData, element).bad())
        return false;
    Uint32 start = 0;
    OFString model;
    return static_cast<DcmPixelData *>(element)
        ->getUncompressedFrame(p.file.getDataset(), Uint32(frame), start, buffer.data(), Uint32(buffer.size()), model)
        .good();
}

bool projectDecode(Prepared &p, const char *name, int frame, quint64 serial)
{
    CacheManager *cache = CacheManager::instance();
    const CacheKey key(QStringLiteral("bench/%1#%2").arg(QLatin1String(name)).arg(serial),
                       DicomObject::pixelDataCacheType(), 0);
    CacheHandle handle = cache->acquire(key);
    const bool ok = DicomUtils::decodeFrame(handle, frame, p.codecKind, p.file.getDataset(), p.info);
    cache->finishLoading(handle.entry());
    return ok;
}

using Clock = std::chrono::steady_clock;

// One project decode and one codec decode of the same frame per iteration, each timed on its
// own, so that both see the same machine load.
void BM_DecoderRatio(benchmark::State &state, const char *name)
{
    auto it = prepared().find(name);
    if (it == prepared().end()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    Prepared &p = *it->second;
    std::vector<uint8_t> buffer(size_t(p.info.storedFrameBytes() + 1) & ~size_t(1));
    static quint64 serial = 0;
    double ours = 0.0, theirs = 0.0;
    int frame = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool a = projectDecode(p, name, frame, ++serial);
        const auto t1 = Clock::now();
        const bool b = codecDecode(p, frame, buffer);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(buffer.data());
        if (!a || !b) {
            state.SkipWithError(a ? "the codec alone failed" : "the project's decode failed");
            break;
        }
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        frame = (frame + 1) % frameCount;
    }
    const double n = double(state.iterations());
    if (n > 0 && theirs > 0.0) {
        state.counters["ours_ms"] = ours / n;
        state.counters["codec_ms"] = theirs / n;
        state.counters["ratio"] = ours / theirs;
    }
}

// One file per thread, every frame decoded through the shared cache: frames per second of
// each thread stay near the single thread's when decoding scales.
void BM_ParallelDecode(benchmark::State &state)
{
    const int t = state.thread_index();
    auto it = prepared().find("parallel-" + std::to_string(t));
    if (it == prepared().end()) {
        state.SkipWithError("no file for this thread");
        return;
    }
    Prepared &p = *it->second;
    static std::atomic<quint64> serial{0};
    int frame = 0;
    const std::string name = "parallel" + std::to_string(t);
    for (auto _ : state) {
        if (!projectDecode(p, name.c_str(), frame, ++serial)) {
            state.SkipWithError("decoding failed");
            break;
        }
        frame = (frame + 1) % frameCount;
    }
    state.SetItemsProcessed(state.iterations());
}

// Reading a file's header and image information with the file dropped from the page cache
// first, as when a series is opened for the first time.
void BM_HeaderReadCold(benchmark::State &state)
{
    const QString path = syntaxPath("jpeg_lossless");
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        state.ResumeTiming();
        Prepared p;
        if (!readPrepared(path, p)) {
            state.SkipWithError("the header cannot be read");
            break;
        }
        benchmark::DoNotOptimize(p.info.numberOfFrames);
    }
}

} // namespace

int main(int argc, char **argv)
{
    CacheManager::create();
    // A small budget: decoded blocks are evicted as they would be while scrolling a long series.
    CacheManager::instance()->setPoolLimits(0, uint64_t(64) << 20, uint64_t(64) << 20);
    registerDicomDecoders();
    if (!DicomObject::initPixelDataCache()) {
        std::fprintf(stderr, "the pixel data cache type cannot be registered\n");
        return 1;
    }
    for (const BenchSyntax &syntax : syntaxes) {
        if (!prepare(syntax))
            std::fprintf(stderr, "%s: the test file could not be written or read\n", syntax.name);
        benchmark::RegisterBenchmark((std::string("BM_DecoderRatio/") + syntax.name).c_str(), BM_DecoderRatio,
                                     syntax.name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    // Copies of the JPEG lossless file, one per thread.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int t = 0; t < std::max(8, cores); ++t) {
        const QString copy = syntaxPath("jpeg_lossless", t + 1);
        auto entry = std::make_unique<Prepared>();
        if (QFile::copy(syntaxPath("jpeg_lossless"), copy) && readPrepared(copy, *entry))
            prepared()["parallel-" + std::to_string(t)] = std::move(entry);
    }
    benchmark::RegisterBenchmark("BM_ParallelDecode", BM_ParallelDecode)
        ->Threads(1)
        ->Threads(8)
        ->Threads(cores)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_HeaderReadCold", BM_HeaderReadCold)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    prepared().clear();
    CacheManager::destroy();
    cleanupDicomDecoders();
    return 0;
}
