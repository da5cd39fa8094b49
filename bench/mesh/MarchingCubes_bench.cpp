// Marching cubes on a synthetic 256^3 mask (spheres and a noisy blob) with 1 thread, 8 threads
// and all cores. --write-mask=PATH also writes the mask as one byte per voxel (x fastest), the
// input of the peer script beside this file.

#include "bench/mesh/MeshBenchSupport.h"
#include "foundation/ThreadPool.h"
#include "mesh/MarchingCubes.h"
#include "mesh/MaskVolume.h"
#include "mesh/MeshKernel.h"

#include <benchmark/benchmark.h>

#include <QThread>
#include <QThreadPool>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace meshbench;

// The mask is built on the first call and kept until the program ends, so the writer and the
// benchmarks share it. A failed build is kept as well: later calls return null without a new try.
MaskVolume *theMask()
{
    static std::unique_ptr<MaskVolume, MaskDeleter> mask(syntheticMask());
    return mask.get();
}

// Counts page faults served without disk access, for the whole process, so faults taken on worker
// threads are included.
long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void BM_MarchingCubes(benchmark::State &state)
{
    MaskVolume *mask = theMask();
    if (!mask) {
        state.SkipWithError("no memory for the mask");
        return;
    }
    int32_t vertexCount = 0, triangleCount = 0;
    long faults = 0;
    int64_t runs = 0;
    bool failed = false;
    // The timed loop runs on another thread, but runWithWorkers waits for it, so the locals
    // captured by reference stay valid and can be read without a lock afterwards. It returns the
    // count used, with 0 replaced by the number of cores.
    const int threads = runWithWorkers(int(state.range(0)), [&] {
        for (auto _ : state) {
            QVector<int> blockEnds;
            const long before = minorFaults();
            IndexedMesh *mesh = marchingCubes(mask, blockEnds);
            faults += minorFaults() - before;
            ++runs;
            if (mesh) {
                vertexCount = mesh->vertexCount;
                triangleCount = mesh->triangleCount;
            } else {
                failed = true;
            }
            benchmark::DoNotOptimize(mesh);
            // Freeing lies inside the timed loop but outside the fault count.
            freeIndexedMesh(mesh);
        }
    });
    if (failed)
        state.SkipWithError("extraction failed");
    state.counters["threads"] = threads;
    state.counters["voxels"] = double(countMaskVoxels(mask));
    state.counters["vertices"] = vertexCount;
    state.counters["triangles"] = triangleCount;
    // The mean per extraction; the test avoids dividing by zero when no iteration ran.
    state.counters["faults"] = runs ? double(faults) / double(runs) : 0.0;
}

BENCHMARK(BM_MarchingCubes)->ArgName("threads")->Arg(1)->Arg(8)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

bool writeMask(const char *path)
{
    MaskVolume *mask = theMask();
    return mask && writeMaskBytes(path, mask);
}

} // namespace

int main(int argc, char **argv)
{
    // The mask is written while the arguments are read, before any benchmark starts.
    return runBenchmarks(argc, argv, "--write-mask=", [](const char *path) {
        if (!writeMask(path))
            return false;
        std::printf("Wrote a %d^3 mask of %lld set voxels to %s\n", side,
                    static_cast<long long>(countMaskVoxels(theMask())), path);
        return true;
    });
}
