// Plane images of the 512 x 512 x 300 CT-like volume at 512 x 512 pixels: the plane-mode frame of
// a render scene, its slab frames and the volume's slice, axial, coronal, sagittal and oblique, on
// the row walk (fast) and on the per-pixel caster and single-threaded sampler (general), per
// thread count. The turned axial plane is the axial one turned a quarter about the view axis: its
// rows run along y.

#include "BenchVolumes.h"
#include "engine/PlaneFrame.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

Matrix4x4d planeTurn(int plane)
{
    Matrix4x4d rx, ry;
    switch (plane) {
    case 1: matrixRotation(&rx, AxisX, M_PI / 2); return rx;
    case 2: matrixRotation(&ry, AxisY, M_PI / 2); return ry;
    case 4: matrixRotation(&rx, AxisZ, M_PI / 2); return rx;
    case 3:
        matrixRotation(&rx, AxisX, 30.0 * M_PI / 180.0);
        matrixRotation(&ry, AxisY, 20.0 * M_PI / 180.0);
        return ry * rx;
    default: return Matrix4x4d();
    }
}

const char *const planeNames[] = {"axial", "coronal", "sagittal", "oblique", "turned axial"};

// A grey window over the plane's frame, 512 x 512 pixels into image.
void setUpPlaneScene(BenchScene &b, std::vector<uint32_t> &image, int plane)
{
    image.assign(512 * 512, 0);
    sceneSetOutputImage(b.scene, image.data(), 512, 512, 512 * 4);
    sceneSetOption(b.scene, OptionNoOctrees);
    for (int v = 0; v <= 4095; ++v) {
        const float g = std::min(1.0f, std::max(0.0f, (v - 640) / 800.0f));
        sceneSetMaskOpacity(b.scene, 0, 0, v, 1);
        sceneSetMaskMaterial(b.scene, 0, 0, MaterialAmbient, v, g, g, g);
    }
    const Matrix4x4d mv = planeTurn(plane);
    sceneSetModelViewMatrix(b.scene, &mv);
    sceneSetProjection(b.scene, ProjectionOrthographic, -0.5, 0.5, -0.5, 0.5, -2, 2);
}

// Frames of the scene with the plane moved a little each time; with a pause before every frame, as
// between the repaints of a view that follow the user's input, the pool's threads are asleep when
// it starts.
void renderMovedFrames(benchmark::State &state, BenchScene &b, bool fast, bool pause = false)
{
    engineSetPlaneFastPaths(fast);
    int f = 0;
    for (auto _ : state) {
        if (pause) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state.ResumeTiming();
        }
        sceneTranslateModelView(b.scene, 0, 0, ((f++ % 16) - 8) / 511.0 * 0.1);
        benchmark::DoNotOptimize(sceneRender(b.scene));
    }
    engineSetPlaneFastPaths(true);
}

// args: plane, threads (0 every core), fast
void planeFrames(benchmark::State &state, bool pause)
{
    const int plane = int(state.range(0));
    BenchScene b(benchThreads(state.range(1)), 0);
    std::vector<uint32_t> image;
    setUpPlaneScene(b, image, plane);
    sceneSetOption(b.scene, OptionPlane);
    sceneSetOption(b.scene, OptionCutDepth);
    renderMovedFrames(state, b, state.range(2) != 0, pause);
    state.SetLabel(planeNames[plane]);
}

void BM_PlaneFrame(benchmark::State &state) { planeFrames(state, false); }
void BM_PlaneFrameAfterAPause(benchmark::State &state) { planeFrames(state, true); }

// A slab 16 voxels thick about the plane, as a slice view draws it.
// args: plane, mode (0 maximum, 1 average), threads (0 every core), fast
void BM_SlabFrame(benchmark::State &state)
{
    const int plane = int(state.range(0));
    BenchScene b(benchThreads(state.range(2)), 0);
    std::vector<uint32_t> image;
    setUpPlaneScene(b, image, plane);
    sceneSetOption(b.scene, state.range(1) ? OptionAverage : OptionMaximum);
    sceneSetDepthRange(b.scene, -8.0f, 8.0f); // in voxels
    renderMovedFrames(state, b, state.range(3) != 0);
    state.SetLabel(std::string(planeNames[plane]) + (state.range(1) ? " average" : " maximum"));
}

// args: plane, threads (0 every core), fast
void BM_VolumeSlice(benchmark::State &state)
{
    const int plane = int(state.range(0));
    WorkerPool *pool = benchPool(benchThreads(state.range(1)));
    Volume *v = ctLikeVolume(512, 512, 300, pool);
    const Matrix4x4d m = planeTurn(plane);
    // Columns and rows along the turned x and y axes, centred on the volume.
    const double a1[3] = {m(0, 0), m(1, 0), m(2, 0)}, a2[3] = {m(0, 1), m(1, 1), m(2, 1)};
    std::vector<uint16_t> out(512 * 512);
    engineSetPlaneFastPaths(state.range(2) != 0);
    int f = 0;
    for (auto _ : state) {
        const double n[3] = {m(0, 2), m(1, 2), m(2, 2)};
        const double d = (f++ % 16) - 8;
        double origin[3];
        const double centre[3] = {255.5, 255.5, 149.5};
        for (int k = 0; k < 3; ++k)
            origin[k] = centre[k] + d * n[k] - 255.5 * a1[k] - 255.5 * a2[k];
        benchmark::DoNotOptimize(volumeGetSlice(v, nullptr, origin, a1, a2, 512, 512, RenderPlane, 0, out.data(),
                                                PixelUInt16));
    }
    engineSetPlaneFastPaths(true);
    state.SetLabel(planeNames[plane]);
    volumeFree(v);
    workerPoolFree(pool);
}

void planeArgs(benchmark::internal::Benchmark *b)
{
    for (int plane = 0; plane < 5; ++plane) {
        for (int threads : {1, 8, 0})
            b->Args({plane, threads, 1});
        b->Args({plane, 1, 0});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void slabArgs(benchmark::internal::Benchmark *b)
{
    for (int plane : {0, 3})
        for (int mode : {0, 1})
            for (int threads : {1, 8, 0})
                for (int fast : {1, 0})
                    b->Args({plane, mode, threads, fast});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_PlaneFrame)->Apply(planeArgs);
BENCHMARK(BM_PlaneFrameAfterAPause)->Args({0, 8, 1})->Args({0, 0, 1})->Args({4, 8, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SlabFrame)->Apply(slabArgs);
BENCHMARK(BM_VolumeSlice)->Apply(planeArgs);
