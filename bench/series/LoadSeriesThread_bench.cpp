// Scanning a folder of 500 CT slices (512 x 512, 16 bits) and reading their headers into a fresh
// study and series through the loading threads: workers off, then 2, 4, 8 and all cores.
// ZX_SERIES_BENCH_DIR, when set, is where the files are written (and kept), so that a peer script
// reads the same files in the same run.
#include "dicom/DicomObject.h"
#include "series/LoadSeriesThread.h"
#include "series/ScanDirThread.h"
#include "series/Series.h"
#include "series/Study.h"
#include "tests/support/DicomTestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int ctFileCount = 500;

struct ScanFiles {
    std::unique_ptr<QTemporaryDir> temporary;
    QString folder;
    // SOP instance UID by file path, as the writer chose them.
    QHash<QString, QString> uidByPath;

    ScanFiles()
    {
        folder = QString::fromLocal8Bit(qgetenv("ZX_SERIES_BENCH_DIR"));
        if (folder.isEmpty()) {
            temporary = std::make_unique<QTemporaryDir>();
            folder = temporary->path();
        }
        QDir().mkpath(folder);
        for (int i = 0; i < ctFileCount; ++i) {
            zxtest::DicomFilePlan filePlan = zxtest::ctSlice(i, QStringLiteral("1.2.826.0.1.3680043.2.1125.5.1"));
            filePlan.rows = filePlan.columns = 512;
            const QString path = QDir(folder).filePath(QStringLiteral("ct%1.dcm").arg(i, 4, 10, QLatin1Char('0')));
            if (!zxtest::writeDicomFile(path, filePlan))
                qFatal("cannot write %s", qPrintable(path));
            uidByPath.insert(path, filePlan.sopUid);
        }
    }
};

const ScanFiles &scanFiles()
{
    static const ScanFiles written;
    return written;
}

QStringList scanFolder(const QString &folder)
{
    ScanDirThread scan;
    scan.setRootFolder(folder);
    scan.setExtension(QStringLiteral("dcm"));
    scan.start();
    scan.wait();
    return scan.foundFiles();
}

// Loads from the benchmark's thread: the loader object lives there, so its reports are direct.
class HeaderLoader : public LoadSeriesThread {
public:
    ~HeaderLoader() override
    {
        requestCancel();
        wait();
    }

protected:
    void run() override {}
};

void BM_ScanDirThread(benchmark::State &state)
{
    const ScanFiles &files = scanFiles();
    for (auto _ : state) {
        const QStringList found = scanFolder(files.folder);
        if (found.size() != ctFileCount) {
            state.SkipWithError("the scan missed files");
            return;
        }
    }
    state.counters["files_per_second"] =
        benchmark::Counter(double(ctFileCount), benchmark::Counter::kIsIterationInvariantRate);
}

// Argument: worker threads, 0 for workers off.
void BM_ScanAndLoadHeaders(benchmark::State &state)
{
    const ScanFiles &files = scanFiles();
    const int threads = int(state.range(0));
    QThreadPool *pool = QThreadPool::globalInstance();
    const int oldMax = pool->maxThreadCount();
    pool->setMaxThreadCount(threads > 0 ? threads : 1);
    for (auto _ : state) {
        auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.5"), nullptr);
        const QSharedPointer<Series> series =
            Study::findOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.2.1125.5.1"));
        for (const QString &path : scanFolder(files.folder)) {
            DicomObject *object = series->findOrCreateObject(files.uidByPath.value(path), DicomObjectImage);
            object->setSource(nullptr, path);
        }
        HeaderLoader loader;
        if (!loader.loadSeriesImages(series.data(), 2, false, threads > 0) || series->frameCount(2, 0) != ctFileCount) {
            state.SkipWithError("the series could not be loaded");
            break;
        }
    }
    pool->setMaxThreadCount(oldMax);
    state.counters["files_per_second"] =
        benchmark::Counter(double(ctFileCount), benchmark::Counter::kIsIterationInvariantRate);
}

void loaderThreads(benchmark::internal::Benchmark *b)
{
    b->Arg(0)->Arg(2)->Arg(4)->Arg(8);
    const int cores = QThread::idealThreadCount();
    if (cores != 2 && cores != 4 && cores != 8)
        b->Arg(cores);
}

} // namespace

BENCHMARK(BM_ScanDirThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanAndLoadHeaders)->Apply(loaderThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
