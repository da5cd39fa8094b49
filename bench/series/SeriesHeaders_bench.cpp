// Reading the headers of a 500-slice CT series into one study and series.
#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"
#include "series/Study.h"
#include "tests/support/DicomTestFiles.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Times the parsing of header data from prepared slice files into newly made series objects. The
// files are written on the first call of files(), which comes before the timing loop, and later
// calls reuse them. Each iteration creates its own study and series, so every slice is entered and
// read again.
constexpr int sliceCount = 500;

// Written once for every run of the benchmark.
struct CtSeriesFiles {
    // Removes the folder when destroyed. The only instance is the static one in files(), so the
    // paths stay valid until the program exits.
    QTemporaryDir dir;
    QStringList paths;
    // Runs parallel to paths: uids[i] belongs to paths[i], so an object can be created under its
    // UID before its file is opened.
    QStringList uids;

    CtSeriesFiles()
    {
        for (int i = 0; i < sliceCount; ++i) {
            zxtest::DicomFilePlan filePlan = zxtest::ctSlice(i);
            filePlan.rows = filePlan.columns = 512;
            const QString path = dir.filePath(QStringLiteral("ct%1.dcm").arg(i, 4, 10, QLatin1Char('0')));
            if (!zxtest::writeDicomFile(path, filePlan))
                qFatal("cannot write %s", qPrintable(path));
            paths << path;
            uids << filePlan.sopUid;
        }
    }
};

const CtSeriesFiles &files()
{
    static const CtSeriesFiles written;
    return written;
}

void BM_ReadCtSeriesHeaders(benchmark::State &state)
{
    const CtSeriesFiles &f = files();
    for (auto _ : state) {
        auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.1"), nullptr);
        auto series = QSharedPointer<Series>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.1.1"), study);
        Study::addSeries(study, series);
        for (int i = 0; i < f.paths.size(); ++i) {
            DicomObject *object = series->findOrCreateObject(f.uids.at(i), DicomObjectImage);
            object->setSource(nullptr, f.paths.at(i));
            DcmFileFormat file;
            if (!DicomUtils::readObjectFile(object, file, true, series.data())) {
                state.SkipWithError("a header could not be read");
                return;
            }
        }
        benchmark::DoNotOptimize(series->objectCount());
    }
    // The library multiplies the value by the iterations and divides by the time: 10 iterations in
    // 2 s give 500 * 10 / 2 = 2500 files per second.
    state.counters["files_per_second"] =
        benchmark::Counter(double(sliceCount), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_ReadCtSeriesHeaders)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
