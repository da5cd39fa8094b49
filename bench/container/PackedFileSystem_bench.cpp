// Writing and reading a 200 MiB project container of 4 MiB entries, against plain files holding
// the same bytes on the same disk. The files live in ZX_BENCH_DIR, or in the current folder.

#include "container/PackedFileSystem.h"
#include "container/PackedSaveFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int Entries = 50;
constexpr qint64 EntrySize = 4 * 1024 * 1024;
// EntrySize is 64-bit, so the product is too: 50 * 4194304 = 209715200 bytes, the amount every
// benchmark reports per iteration.
constexpr qint64 TotalBytes = Entries * EntrySize;
constexpr int CopyChunk = 1024 * 1024;

// Created on the first call and shared by all benchmarks; the folder is removed with its contents
// when the static is destroyed at normal exit.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir = [] {
        const QString base = qEnvironmentVariableIsSet("ZX_BENCH_DIR") ? qEnvironmentVariable("ZX_BENCH_DIR")
                                                                     : QDir::currentPath();
        return QTemporaryDir(base + "/packed-bench-XXXXXX");
    }();
    return dir;
}

// Fills an entry with xorshift output seeded by its index, so entries differ from each other but
// are the same in every run. The seed must not be zero, since xorshift would then yield only
// zeros; 2463534242 + 49 still fits 32 bits without wrapping.
QByteArray entryData(int i)
{
    QByteArray data(int(EntrySize), Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(i);
    auto *words = reinterpret_cast<quint32 *>(data.data());
    for (qint64 w = 0; w < EntrySize / 4; ++w) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        words[w] = x;
    }
    return data;
}

// Built on the first call and then held in memory, about 200 MiB for the rest of the run.
const std::vector<QByteArray> &entries()
{
    static const std::vector<QByteArray> all = [] {
        std::vector<QByteArray> v;
        for (int i = 0; i < Entries; ++i)
            v.push_back(entryData(i));
        return v;
    }();
    return all;
}

QString sourcePath(int i)
{
    return workDir().filePath(QString("source/%1.bin").arg(i));
}

// The same bytes as separate files on disk, for importing and plain copying.
void ensureSources()
{
    static bool done = false;
    if (done)
        return;
    // QFile does not create missing folders, so this must come before the first open.
    QDir(workDir().path()).mkpath("source");
    for (int i = 0; i < Entries; ++i) {
        QFile f(sourcePath(i));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(entries()[size_t(i)]);
    }
    done = true;
}

// Pushes Qt's buffer to the system and then waits for the disk, so that a benchmark's time
// includes the real write. The fsync has to precede close(), which invalidates the handle; the
// file is closed even when either step fails.
bool durableClose(QFile &file)
{
    const bool ok = file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    return ok;
}

QString containerPath()
{
    return workDir().filePath("bench.drc");
}

void writeContainer(benchmark::State &state)
{
    // Declared before the file system that points to it, and therefore destroyed after it.
    PackedSaveFile file(containerPath());
    PackedFileSystem fs(&file);
    if (!file.open(QIODevice::ReadWrite) || !fs.format() || !fs.mkpath("data")) {
        state.SkipWithError("cannot create the container");
        return;
    }
    for (int i = 0; i < Entries; ++i) {
        auto device = fs.open(QString("data/%1").arg(i), QIODevice::WriteOnly);
        if (!device || device->write(entries()[size_t(i)]) != EntrySize) {
            state.SkipWithError("write failed");
            return;
        }
        device->close();
    }
    // The file system is flushed into the file before the file is committed; a failed flush skips
    // the commit.
    if (!fs.flush() || !file.commit())
        state.SkipWithError("save failed");
}

void BM_ContainerWrite(benchmark::State &state)
{
    // Generates the data before the timed loop, which would otherwise charge it to the first
    // iteration.
    entries();
    for (auto _ : state)
        writeContainer(state);
    state.SetBytesProcessed(state.iterations() * TotalBytes);
}

void BM_PlainFileWrite(benchmark::State &state)
{
    entries();
    const QString path = workDir().filePath("plain.bin");
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            state.SkipWithError("cannot create the file");
            break;
        }
        // All entries go one after another into a single file, so an iteration pays for one fsync,
        // not fifty.
        for (const QByteArray &data : entries())
            file.write(data);
        if (!durableClose(file))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes);
}

void BM_ContainerImport(benchmark::State &state)
{
    // Writes the source files outside the timed loop; only reading them back and storing them is
    // measured.
    ensureSources();
    for (auto _ : state) {
        PackedSaveFile file(containerPath());
        PackedFileSystem fs(&file);
        if (!file.open(QIODevice::ReadWrite) || !fs.format() || !fs.mkpath("data")) {
            state.SkipWithError("cannot create the container");
            break;
        }
        for (int i = 0; i < Entries; ++i) {
            if (!fs.importFile(QString("data/%1").arg(i), sourcePath(i))) {
                state.SkipWithError("import failed");
                break;
            }
        }
        if (!fs.flush() || !file.commit())
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes);
}

void BM_PlainFileCopy(benchmark::State &state)
{
    ensureSources();
    QDir(workDir().path()).mkpath("copy");
    std::vector<char> chunk(CopyChunk);
    for (auto _ : state) {
        for (int i = 0; i < Entries; ++i) {
            QFile from(sourcePath(i));
            QFile to(workDir().filePath(QString("copy/%1.bin").arg(i)));
            if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                state.SkipWithError("cannot open the files");
                break;
            }
            // A 4 MiB source takes four full 1 MiB reads; the fifth returns 0 and ends the loop,
            // as would -1 on a read error.
            for (qint64 got; (got = from.read(chunk.data(), CopyChunk)) > 0;)
                to.write(chunk.data(), got);
            // Synced per file, so an iteration makes 50 fsync calls.
            if (!durableClose(to))
                state.SkipWithError("copy failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes);
}

void BM_ContainerRead(benchmark::State &state)
{
    // Uses the container left by an earlier write or import benchmark, as both store the same
    // bytes under the same names. When a filter runs this benchmark alone, the container is
    // written here, before timing starts.
    if (!QFile::exists(containerPath()))
        writeContainer(state);
    QByteArray buffer(int(EntrySize), Qt::Uninitialized);
    for (auto _ : state) {
        // Opened and loaded anew in every iteration, so the cost of load() is part of the result.
        QFile file(containerPath());
        PackedFileSystem fs(&file);
        if (!file.open(QIODevice::ReadOnly) || !fs.load()) {
            state.SkipWithError("cannot load the container");
            break;
        }
        for (int i = 0; i < Entries; ++i) {
            auto device = fs.open(QString("data/%1").arg(i), QIODevice::ReadOnly);
            if (!device || device->read(buffer.data(), EntrySize) != EntrySize) {
                state.SkipWithError("read failed");
                break;
            }
            // Nothing else uses the bytes read, so this keeps the compiler from treating them as
            // unneeded.
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes);
}

void BM_PlainFileRead(benchmark::State &state)
{
    ensureSources();
    QByteArray buffer(int(EntrySize), Qt::Uninitialized);
    for (auto _ : state) {
        for (int i = 0; i < Entries; ++i) {
            QFile file(sourcePath(i));
            if (!file.open(QIODevice::ReadOnly) || file.read(buffer.data(), EntrySize) != EntrySize) {
                state.SkipWithError("read failed");
                break;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes);
}

// Iteration counts are fixed because each pass moves 200 MiB: three passes write 600 MiB.
// Wall-clock time is used since waiting for the disk consumes no CPU time.
BENCHMARK(BM_ContainerWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ContainerImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ContainerRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Removes the library's own flags from argv, so whatever remains afterwards is reported as
    // unrecognized and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
