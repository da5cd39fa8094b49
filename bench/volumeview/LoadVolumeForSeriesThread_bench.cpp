// Building a volume from a 300-slice 512 x 512 16-bit series, uncompressed and JPEG-LS, at 1, 8
// and all threads: the whole load (headers, decoding, building) through the volume loading
// thread, and beside it the sequential decode plus append of the same slices, the per-slice
// floor the load is measured against. --series-dir=DIR writes (once) and reads the series
// there, so that the peer script beside this file reads the same files.

#include "engine/VolumeEngine.h"
#include "tests/support/VolumeTestSeries.h"
#include "volumeview/LoadVolumeForSeriesThread.h"
#include "volumeview/SliceStack.h"
#include "volumeview/VolumeModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Measures two ways of turning slice files into a volume and reports the time per slice for both.
// Before any benchmark runs, main settles the folder, sets up the frame cache and the volume
// model, and writes the files still absent, so that enterSeries only has to register paths. Both
// benchmarks empty the cache and make new series objects while the clock is paused. Both also
// resize the global thread pool and leave it at the hardware thread count.
constexpr int sliceCount = 300;
constexpr int side = 512;
// Filled in by main; folderOf reads it, so it must be set before writeSeries or enterSeries is
// called.
QString seriesRoot;

// Shared by writeSeries and enterSeries, so that the files and the series object take their UID
// from the same place.
zxtest::VolumeSeriesPlan plan(E_TransferSyntax syntax)
{
    zxtest::VolumeSeriesPlan s;
    s.rows = s.columns = side;
    s.transferSyntax = syntax;
    s.seriesUid = syntax == EXS_JPEGLSLossless ? "1.2.826.0.1.3680043.2.1125.9.2" : "1.2.826.0.1.3680043.2.1125.9.1";
    // Positions fall as the index rises: slice 0 lies at 0 and slice 299 at -149.5. The step
    // equals the pixel spacing, which makes the voxels cubic.
    for (int i = 0; i < sliceCount; ++i)
        s.positions.append(-0.5 * i);
    s.pixelSpacing = 0.5;
    // A smooth body-like pattern, so that JPEG-LS has something realistic to code.
    s.value = [](int x, int y, int slice) {
        // Inside a circle of radius 200 the values run from 1000 to 1399, outside it they are 24.
        // At the centre (256, 256) of slice 0 the sum is 1792 + 768 = 2560, and 2560 % 400 = 160
        // gives 1160; slice 1 has 1165 there.
        const int dx = x - side / 2;
        const int dy = y - side / 2;
        const int r2 = dx * dx + dy * dy;
        return r2 < 200 * 200 ? 1000 + ((x * 7 + y * 3 + slice * 5) % 400) : 24;
    };
    return s;
}

// Each syntax needs a folder of its own because the file names are the same in both.
QString folderOf(E_TransferSyntax syntax)
{
    return seriesRoot + (syntax == EXS_JPEGLSLossless ? "/jpegls" : "/uncompressed");
}

// A file that already exists is kept without a look at its contents, so after a change to plan a
// folder passed with --series-dir has to be emptied first.
bool writeSeries(E_TransferSyntax syntax)
{
    const QString folder = folderOf(syntax);
    QDir().mkpath(folder);
    const zxtest::VolumeSeriesPlan s = plan(syntax);
    for (int i = 0; i < sliceCount; ++i) {
        const QString path = folder + QStringLiteral("/v%1.dcm").arg(i, 3, 10, QChar('0'));
        if (!QFile::exists(path) && !zxtest::writeVolumeSlice(path, s, i))
            return false;
    }
    return true;
}

// Builds the same file names as writeSeries; a change to the pattern has to be made in both.
std::unique_ptr<zxtest::TestSeries> enterSeries(E_TransferSyntax syntax)
{
    const zxtest::VolumeSeriesPlan s = plan(syntax);
    auto series = std::make_unique<zxtest::TestSeries>(s.seriesUid);
    for (int i = 0; i < sliceCount; ++i)
        series->addFile(folderOf(syntax) + QStringLiteral("/v%1.dcm").arg(i, 3, 10, QChar('0')));
    return series;
}

// Repeats until a pass reports nothing evicted. The second argument is 2^63 - 1, the largest
// signed 64-bit value. Without this, later iterations could find slices already decoded.
void evictAll()
{
    while (CacheManager::instance()->evict(0, ~uint64_t(0) >> 1) > 0) {
    }
}

// An argument of 0 selects all hardware threads; any other count is used as given, even above the
// number of cores.
int threadsOf(int64_t arg) { return arg == 0 ? int(std::thread::hardware_concurrency()) : int(arg); }

void BM_LoadVolume(benchmark::State &state)
{
    const auto syntax = E_TransferSyntax(state.range(0));
    const int threads = threadsOf(state.range(1));
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    for (auto _ : state) {
        state.PauseTiming();
        evictAll();
        std::unique_ptr<zxtest::TestSeries> series = enterSeries(syntax);
        auto thread = std::make_unique<LoadVolumeForSeriesThread>();
        thread->setSeries(series->series);
        state.ResumeTiming();
        // Only the span from start to the return of wait is timed; the benchmark's own thread just
        // blocks here.
        thread->start();
        thread->wait();
        state.PauseTiming();
        if (!thread->errorText().isEmpty())
            state.SkipWithError(thread->errorText().toUtf8().constData());
        // The thread was handed the series, so it goes first. Both are released off the clock.
        thread.reset();
        series.reset();
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    // kInvert turns the rate into seconds per slice: 2 iterations in 6 s are 600 / 6 = 100 slices
    // per second, shown as 0.01 s.
    state.counters["per_slice"] =
        benchmark::Counter(sliceCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    QThreadPool::globalInstance()->setMaxThreadCount(int(std::thread::hardware_concurrency()));
}

// One thread: every slice decoded from its file and appended, headers read beforehand. The
// model's engine pool follows the global thread count, so it appends on this thread too.
void BM_DecodeAndAppend(benchmark::State &state)
{
    const auto syntax = E_TransferSyntax(state.range(0));
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    for (auto _ : state) {
        state.PauseTiming();
        evictAll();
        std::unique_ptr<zxtest::TestSeries> series = enterSeries(syntax);
        // Headers and frame grouping are done while the clock is paused, which leaves them out of
        // the measured floor.
        if (!series->readAll() || !series->series->buildFrameGroup(2)) {
            state.SkipWithError("series not read");
            break;
        }
        auto model = std::make_unique<VolumeModel>(series->series.data(), 0, 1);
        const SliceStack stack(series->series.data(), 0, 1);
        state.ResumeTiming();
        // Attaching is timed, once per iteration, and so is spread over the 300 slices. The
        // hasVolume test comes first so that no attach is tried without a volume.
        if (!model->hasVolume() || volumeAttachDevice(model->volume(), 0, 0) != 0) {
            state.SkipWithError("no volume");
            break;
        }
        QByteArray buffer;
        for (int k = 0; k < stack.count(); ++k) {
            const QList<CacheHandle> data = stack.framePixelData(k);
            if (data.isEmpty()) {
                state.SkipWithError("slice not decoded");
                break;
            }
            // The pixels come from a call given both data and buffer, so keep both alive until the
            // append is done.
            const void *pixels = model->rescaledSlice(stack, k, data.first().data(), buffer);
            volumeAppendSlice(model->volume(), pixels, model->pixelFormat());
        }
        state.PauseTiming();
        model.reset();
        series.reset();
        state.ResumeTiming();
    }
    state.counters["per_slice"] =
        benchmark::Counter(sliceCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    QThreadPool::globalInstance()->setMaxThreadCount(int(std::thread::hardware_concurrency()));
}

// Gives six runs: each syntax with 1, 8 and all threads, where 0 is resolved by threadsOf.
void loadArguments(benchmark::internal::Benchmark *b)
{
    for (int syntax : {int(EXS_LittleEndianExplicit), int(EXS_JPEGLSLossless)})
        for (int threads : {1, 8, 0})
            b->Args({syntax, threads});
}

// Real time is needed because the work happens on other threads while this one waits; its CPU time
// would show almost nothing.
BENCHMARK(BM_LoadVolume)->Apply(loadArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DecodeAndAppend)
    ->Arg(int(EXS_LittleEndianExplicit))
    ->Arg(int(EXS_JPEGLSLossless))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char *> args;
    std::unique_ptr<QTemporaryDir> scratch;
    for (int i = 0; i < argc; ++i) {
        // The prefix is 13 characters long, so argv[i] + 13 is the folder. The option is kept out
        // of args, which is what the benchmark library parses.
        if (std::strncmp(argv[i], "--series-dir=", 13) == 0) {
            seriesRoot = QString::fromLocal8Bit(argv[i] + 13);
            continue;
        }
        args.push_back(argv[i]);
    }
    // scratch lives to the end of main, which keeps the temporary folder in place for all runs and
    // then deletes it; a folder given by option stays.
    if (seriesRoot.isEmpty()) {
        scratch = std::make_unique<QTemporaryDir>();
        seriesRoot = scratch->path();
    }
    if (!zxtest::ensureFrameCache() || !VolumeModel::initialize()) {
        std::fprintf(stderr, "No cache\n");
        return 1;
    }
    std::printf("Writing %d slices of %dx%d into %s\n", sliceCount, side, side, qPrintable(seriesRoot));
    // Flushed so that the message shows before the long writing step even when the output is
    // buffered.
    std::fflush(stdout);
    if (!writeSeries(EXS_LittleEndianExplicit) || !writeSeries(EXS_JPEGLSLossless)) {
        std::fprintf(stderr, "Cannot write the series\n");
        return 1;
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
