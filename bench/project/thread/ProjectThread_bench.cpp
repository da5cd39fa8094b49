// Saving and loading a project of 20 structures of 2 M triangles each, into a container and into
// a folder, against writing and reading the same bytes as plain files. The ratios printed at the
// end compare each project operation with the plain throughput (goal: at least 0.8).
//
// ZX_BENCH_GRID sets the grid size n of each structure (2 n^2 triangles, default 1000) and
// ZX_BENCH_DIR the folder the files go to (default: the system's temporary folder).

#include "container/PackedFileSystem.h"
#include "project/thread/ProjectThread.h"

#include "tests/project/thread/ProjectThreadTestHelpers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <unistd.h>

using namespace projecttest;

namespace {

// Also the factor that turns one mesh file's size into the project's, and the number of meshes
// that a load must give back.
constexpr int StructureCount = 20;

// A variable that is unset, not a number or not positive gives the default: n = 1000, so 2 x 1000
// x 1000 = 2,000,000 triangles.
int gridSize()
{
    const int n = qEnvironmentVariableIntValue("ZX_BENCH_GRID");
    return n > 0 ? n : 1000;
}

QString benchFolder()
{
    const QString folder = qEnvironmentVariable("ZX_BENCH_DIR");
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

// One mesh shared by all structures: the files hold the same bytes as 20 different meshes would,
// without 20 copies in memory.
const ProjectRecord &benchRecord()
{
    static const ProjectRecord record = [] {
        ProjectRecord r;
        const QSharedPointer<IndexedMesh> mesh = gridMesh(gridSize(), 1.0f);
        ProjectSegmentationEntry entry;
        entry.seriesUid = seriesUid(0);
        for (int i = 0; i < StructureCount; ++i)
            entry.segmentation.structures.append(
                {QStringLiteral("s%1").arg(i), structureOf(QStringLiteral("S%1").arg(i), QColor(200, 30, 40), 255, mesh)});
        r.segmentations = {entry};
        return r;
    }();
    return record;
}

// The bytes of one structure's mesh file.
const QByteArray &meshFileBytes()
{
    // Written once into memory by a direct call on this thread; the ProjectThread is never
    // started. The plain benchmarks write these bytes, so both sides of a ratio handle the same
    // mesh data.
    static const QByteArray bytes = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        ProjectThread thread;
        QString failure;
        const ProjectStructure &s = benchRecord().segmentations[0].segmentation.structures[0].second;
        // One colour for each vertex, all of them the structure's own.
        thread.writePly(&buffer, s.mesh.data, QVector<quint32>(s.mesh.data->vertexCount, s.color.rgba()),
                        Matrix4x4d(), true, failure);
        return out;
    }();
    return bytes;
}

// Counts the mesh files only, not the project's other data. The widening comes before the
// multiplication, because 20 files of more than about 107 MB each would overflow an int.
qint64 projectBytes()
{
    return qint64(meshFileBytes().size()) * StructureCount;
}

// Runs one whole save and waits for it. Mode, request and record are set before the start, and the
// error text is read only after wait(), when the thread no longer runs. The names p.drc and p are
// the ones BM_LoadProject opens.
bool saveProject(const QString &parent, bool container)
{
    ProjectThread thread;
    thread.setMode(ProjectThread::Save);
    ProjectSaveRequest request;
    request.useContainer = container;
    request.projectName = container ? QStringLiteral("p.drc") : QStringLiteral("p");
    request.parentFolder = parent;
    thread.setRequest(request);
    thread.setSaveProject(benchRecord());
    thread.start();
    thread.wait();
    return thread.errorText().isEmpty();
}

void BM_SaveProject(benchmark::State &state)
{
    const bool container = state.range(0) != 0;
    for (auto _ : state) {
        // Making and removing the folder stay out of the time, and each round saves into an empty
        // one, so no round has an earlier project to replace.
        state.PauseTiming();
        QTemporaryDir dir(benchFolder() + QStringLiteral("/zx-bench-XXXXXX"));
        state.ResumeTiming();
        if (!saveProject(dir.path(), container))
            state.SkipWithError("the save failed");
        state.PauseTiming();
        dir.remove();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * projectBytes());
    state.SetLabel(container ? "container" : "folder");
}

void BM_LoadProject(benchmark::State &state)
{
    const bool container = state.range(0) != 0;
    // The project is saved once, ahead of the timed loop, and every round loads that same copy.
    QTemporaryDir dir(benchFolder() + QStringLiteral("/zx-bench-XXXXXX"));
    if (!saveProject(dir.path(), container)) {
        state.SkipWithError("the save failed");
        return;
    }
    // Declared before the file system that points to it, so that it is destroyed after it. For a
    // folder project the file is never opened and the file system stays null.
    QFile file(dir.filePath("p.drc"));
    std::unique_ptr<PackedFileSystem> fs;
    if (container) {
        file.open(QIODevice::ReadOnly);
        fs = std::make_unique<PackedFileSystem>(&file);
        // Called once before the loop, so its time is not part of the load's.
        fs->load();
    }
    for (auto _ : state) {
        ProjectThread thread;
        thread.setMode(ProjectThread::Load);
        thread.setContainer(fs.get());
        // In a container the path is counted from the container's root; otherwise it is the real
        // path on disk.
        thread.setPath(container ? QStringLiteral("project.xml") : dir.filePath("p/project.xml"));
        thread.start();
        thread.wait();
        const ProjectRecord &project = thread.project();
        // The record has one segmentation, so one list of 20 meshes is expected. The tests run in
        // this order so that the first list and its last mesh are looked at only once they are
        // known to exist. The break is needed because SkipWithError does not leave the loop.
        if (project.meshes.size() != 1 || project.meshes[0].size() != StructureCount
            || project.meshes[0].last().positions.isEmpty()) {
            state.SkipWithError("the load did not read every mesh");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * projectBytes());
    state.SetLabel(container ? "container" : "folder");
}

// The same bytes written as 20 plain files in 1 MiB writes; synced when range(0) is set, as a
// container save is before it takes the old file's place.
void BM_PlainWrite(benchmark::State &state)
{
    const bool synced = state.range(0) != 0;
    const QByteArray &bytes = meshFileBytes();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir(benchFolder() + QStringLiteral("/zx-bench-XXXXXX"));
        state.ResumeTiming();
        for (int i = 0; i < StructureCount; ++i) {
            QFile out(dir.filePath(QStringLiteral("mesh%1.ply").arg(i)));
            out.open(QIODevice::WriteOnly);
            // The last write takes what remains: 2,500,000 bytes go out as 1,048,576, 1,048,576
            // and 402,848.
            for (int at = 0; at < bytes.size(); at += 1 << 20)
                out.write(bytes.constData() + at, qMin(1 << 20, bytes.size() - at));
            // Empties QFile's own buffer into the system first, since fsync only reaches bytes the
            // system already has.
            out.flush();
            if (synced)
                ::fsync(out.handle());
        }
        state.PauseTiming();
        dir.remove();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * projectBytes());
    state.SetLabel(synced ? "synced" : "unsynced");
}

// Reads each file whole into memory; the files are written before the timing starts. Both kinds of
// load are compared with this one figure.
void BM_PlainRead(benchmark::State &state)
{
    const QByteArray &bytes = meshFileBytes();
    QTemporaryDir dir(benchFolder() + QStringLiteral("/zx-bench-XXXXXX"));
    for (int i = 0; i < StructureCount; ++i) {
        QFile out(dir.filePath(QStringLiteral("mesh%1.ply").arg(i)));
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    }
    for (auto _ : state) {
        for (int i = 0; i < StructureCount; ++i) {
            QFile in(dir.filePath(QStringLiteral("mesh%1.ply").arg(i)));
            in.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(in.readAll().size());
        }
    }
    state.SetBytesProcessed(state.iterations() * projectBytes());
}

// Real time is used because the save runs on another thread, whose work the benchmark thread's CPU
// time would miss. The argument, the iteration count and the real-time setting all become part of
// the run's name, as in BM_SaveProject/1/iterations:3/real_time, so a change here must also be
// made in the names that main looks up.
BENCHMARK(BM_SaveProject)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadProject)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Prints every run as usual and keeps its throughput for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The counter comes from SetBytesProcessed. A run without it is printed but not kept, and a
    // second run of the same name replaces the first.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                throughput[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> throughput;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing when either run is absent, as when a filter on the command line left it out,
    // or when the plain throughput is zero. A save at 400 MB/s against a plain write at 500 MB/s
    // prints 0.80x.
    const auto ratio = [&](const char *name, const char *plain) {
        const auto a = reporter.throughput.find(name);
        const auto b = reporter.throughput.find(plain);
        if (a == reporter.throughput.end() || b == reporter.throughput.end() || b->second <= 0)
            return;
        std::printf("%-32s %.2fx of %s\n", name, a->second / b->second, plain);
    };
    std::printf("\nThroughput against plain files (goal: at least 0.80x):\n");
    // A container save is set against the synced write and a folder save against the unsynced one.
    ratio("BM_SaveProject/1/iterations:3/real_time", "BM_PlainWrite/1/iterations:3/real_time");
    ratio("BM_SaveProject/0/iterations:3/real_time", "BM_PlainWrite/0/iterations:3/real_time");
    ratio("BM_LoadProject/1/iterations:3/real_time", "BM_PlainRead/iterations:3/real_time");
    ratio("BM_LoadProject/0/iterations:3/real_time", "BM_PlainRead/iterations:3/real_time");
    return 0;
}
