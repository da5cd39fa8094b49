// Ray-casts a 512 x 512 x 300 CT-like volume over turning azimuths and prints the median frame
// time after the first, per workload (transfer function), size, mode and thread count. With
// --write-volume <file> it also writes the volume (raw little-endian uint16, x fastest) for the
// peer script, and with --write-frame <prefix> the first frame of every configuration as a PPM
// file (with --write-every-frame, every frame: for comparing the frames of two builds).
// With --serve it renders what it is asked on standard input, one request a line, for the
// script that times it and the peer in interleaved rounds:
//   <workload> <size> <mode> <threads> <first> <count> <frame path or ->
// renders azimuth index first untimed (saved as a PPM file unless the path is "-"), then the
// count azimuths after it, and answers the median time in milliseconds. It first prints
// "checksum <n>", the checksum of the volume as the engine holds it.
// With --against-scalar each frame is drawn twice, on the vector kernels and forced onto the
// scalar loops (ZENTRIX_SCALAR_RAYCAST), and both medians are printed: the two paths timed in
// the same seconds of the machine's load.
// The CUDA cells (threads "cuda"; 0 in a request) render the same volume, views, sizes and modes
// on the first CUDA device (engine device 1). Without one they are reported and not timed;
// --cuda-count prints the number of CUDA devices and exits.

#include "BenchVolumes.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Config {
    int workload;
    int size;
    int mode; // 0 unshaded, 1 shaded, 2 maximum
    int threads;
};

const char *modeNames[3] = {"unshaded", "shaded", "mip"};

int modeIndex(const char *name)
{
    for (int m = 0; m < 3; ++m)
        if (!std::strcmp(name, modeNames[m]))
            return m;
    return -1;
}

// The view of azimuth a (degrees): orthographic, the model box fills the image.
void setView(RenderScene *scene, double azimuth)
{
    Matrix4x4d identity;
    sceneSetModelViewMatrix(scene, &identity);
    sceneRotateModelViewAbout(scene, 0, 0, 0, AxisX, -90);
    sceneRotateModelViewAbout(scene, 0, 0, 0, AxisY, azimuth);
    sceneSetProjection(scene, ProjectionOrthographic, -0.75, 0.75, -0.75, 0.75, -2, 2);
}

// The image as a binary PPM, top row first (the image's last row is the view's top).
bool writePpm(const std::string &path, const std::vector<uint32_t> &image, int w, int h)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(&image[size_t(y) * w + x]);
            row[3 * x] = b[2];
            row[3 * x + 1] = b[1];
            row[3 * x + 2] = b[0];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

class Bench {
public:
    Bench(Volume *volume, WorkerPool *all, WorkerPool *eight) : volume_(volume), all_(all), eight_(eight) {}

    // Renders azimuth index first (saved to save.ppm unless save is empty; with every, each
    // frame, save_<index>.ppm), then count more; the median of those in milliseconds, or -1
    // when a render fails.
    double run(const Config &c, int first, int count, const std::string &save, bool every,
               double *scalarMs = nullptr)
    {
        WorkerPool *pool = c.threads <= 1 ? nullptr : (c.threads == 8 ? eight_ : all_);
        RenderScene *scene = sceneCreate(nullptr);
        sceneSetWorkerPool(scene, pool);
        sceneSetLayerVolume(scene, 0, volume_, nullptr);
        ctTransferFunction(scene, c.mode == 1, c.workload);
        if (c.mode == 1)
            sceneSetLight(scene, LightDirectional, 0.2f, -0.3f, 1.0f);
        if (c.mode == 2)
            sceneSetOption(scene, OptionMaximum);
        std::vector<uint32_t> image(size_t(c.size) * c.size);
        sceneSetOutputImage(scene, image.data(), c.size, c.size, 4 * c.size);
        std::vector<double> times, scalarTimes;
        double result = 0;
        for (int k = 0; k <= count && result == 0; ++k) {
            const int f = first + k;
            setView(scene, 10.0 * (f % 36));
            for (int pass = 0; pass < (scalarMs ? 2 : 1); ++pass) {
                if (scalarMs && pass == 1)
                    setenv("ZENTRIX_SCALAR_RAYCAST", "1", 1);
                const auto t0 = std::chrono::steady_clock::now();
                const EngineStatus status = sceneRender(scene);
                const auto t1 = std::chrono::steady_clock::now();
                if (scalarMs)
                    unsetenv("ZENTRIX_SCALAR_RAYCAST");
                if (status != EngineOk) {
                    std::fprintf(stderr, "render failed: %d\n", status);
                    result = -1;
                    break;
                }
                if (k > 0)
                    (pass ? scalarTimes : times).push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
            if ((k == 0 || every) && !save.empty())
                writePpm(save + (k > 0 ? "_" + std::to_string(f) : std::string()) + ".ppm", image, c.size, c.size);
        }
        sceneFree(scene);
        if (result < 0 || times.empty())
            return -1;
        if (scalarMs) {
            std::sort(scalarTimes.begin(), scalarTimes.end());
            *scalarMs = scalarTimes[scalarTimes.size() / 2];
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    Volume *volume_;
    WorkerPool *all_, *eight_;
};

// Engine devices after the CPU.
int cudaDeviceCount() { return deviceGetCount() - 1; }

// Requests from standard input until it ends; answers one line each. Threads 0 asks for the
// CUDA device (cuda is null without one).
int serve(Bench &bench, Bench *cuda)
{
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        char workload[16], mode[16], path[4000];
        Config c{};
        int first = 0, count = 0;
        if (std::sscanf(line, "%15s %d %15s %d %d %d %3999s", workload, &c.size, mode, &c.threads, &first, &count,
                        path) != 7 ||
            (c.mode = modeIndex(mode)) < 0 || c.size < 1 || c.size > 4096 || count < 1 || c.threads < 0) {
            std::printf("error bad request\n");
            std::fflush(stdout);
            continue;
        }
        c.workload = !std::strcmp(workload, "soft") ? WorkloadSoft : WorkloadBone;
        std::string save = std::strcmp(path, "-") ? path : "";
        if (save.size() > 4 && save.compare(save.size() - 4, 4, ".ppm") == 0)
            save.resize(save.size() - 4);
        if (c.threads == 0 && !cuda) {
            std::printf("error no CUDA device\n");
            std::fflush(stdout);
            continue;
        }
        const double ms = (c.threads == 0 ? *cuda : bench).run(c, first, count, save, false);
        if (ms < 0)
            std::printf("error render failed\n");
        else
            std::printf("%.3f\n", ms);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string volumePath, framePrefix, only;
    int frames = 36;
    bool everyFrame = false, serving = false, againstScalar = false;
    for (int i = 1; i < argc; ++i) {
        againstScalar = againstScalar || !std::strcmp(argv[i], "--against-scalar");
        everyFrame = everyFrame || !std::strcmp(argv[i], "--write-every-frame");
        serving = serving || !std::strcmp(argv[i], "--serve");
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--write-volume"))
            volumePath = argv[++i];
        else if (!std::strcmp(argv[i], "--write-frame"))
            framePrefix = argv[++i];
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--frames"))
            frames = std::max(2, std::atoi(argv[++i]));
    }
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--cuda-count")) {
            std::printf("%d\n", cudaDeviceCount());
            return 0;
        }
    const int nx = 512, ny = 512, nz = 300;
    if (!volumePath.empty()) {
        const std::vector<uint16_t> v = ctLikeSlices(nx, ny, nz);
        FILE *f = std::fopen(volumePath.c_str(), "wb");
        if (!f || std::fwrite(v.data(), 2, v.size(), f) != v.size()) {
            std::fprintf(stderr, "cannot write %s\n", volumePath.c_str());
            return 1;
        }
        std::fclose(f);
    }
    const int all = int(std::thread::hardware_concurrency());
    WorkerPool *pools[2] = {benchPool(all), benchPool(8)};
    Volume *volume = ctLikeVolume(nx, ny, nz, pools[0]);
    if (!volume) {
        std::fprintf(stderr, "cannot build the volume\n");
        return 1;
    }
    Bench bench(volume, pools[0], pools[1]);
    Volume *deviceVolume = cudaDeviceCount() > 0 ? ctLikeVolume(nx, ny, nz, pools[0], 1) : nullptr;
    if (deviceVolume && deviceGetType(deviceVolume->deviceIndex) != DeviceCuda) {
        std::fprintf(stderr, "the volume did not go onto the CUDA device\n");
        volumeFree(deviceVolume);
        deviceVolume = nullptr;
    }
    Bench deviceBench(deviceVolume, nullptr, nullptr);
    Bench *cuda = deviceVolume ? &deviceBench : nullptr;
    int status = 0;
    if (serving) {
        std::vector<uint16_t> held(size_t(nx) * ny * nz);
        if (volumeReadVoxels(volume, held.data(), PixelUInt16) != EngineOk) {
            std::fprintf(stderr, "cannot read the volume back\n");
            return 1;
        }
        std::printf("checksum %" PRIu64 "\n", volumeChecksum(held));
        std::fflush(stdout);
        status = serve(bench, cuda);
    } else {
        std::printf(againstScalar ? "workload size mode threads median_ms scalar_ms\n"
                                  : "workload size mode threads median_ms\n");
        for (int workload : {WorkloadBone, WorkloadSoft})
            for (int size : {512, 1024})
                for (int mode = 0; mode < 3; ++mode)
                    for (int threads : {all, 8, 1}) {
                        const Config c{workload, size, mode, threads};
                        const std::string name = std::string(workloadName(workload)) + " " + std::to_string(size) +
                                                 " " + modeNames[mode] + " " + std::to_string(threads);
                        if (!only.empty() && name != only && name.rfind(only + " ", 0) != 0)
                            continue;
                        const std::string save = !framePrefix.empty() && threads == all
                                                     ? framePrefix + "_" + workloadName(workload) + "_" +
                                                           std::to_string(size) + "_" + modeNames[mode]
                                                     : std::string();
                        double scalarMs = 0;
                        const double ms =
                            bench.run(c, 0, frames - 1, save, everyFrame, againstScalar ? &scalarMs : nullptr);
                        if (ms < 0) {
                            status = 1;
                            break;
                        }
                        if (againstScalar)
                            std::printf("%s %.2f %.2f\n", name.c_str(), ms, scalarMs);
                        else
                            std::printf("%s %.2f\n", name.c_str(), ms);
                        std::fflush(stdout);
                    }
        // The same cells on the CUDA device.
        if (!cuda)
            std::printf("cuda: no CUDA device on this machine; the CUDA cells are not timed\n");
        for (int workload : {WorkloadBone, WorkloadSoft})
            for (int size : {512, 1024})
                for (int mode = 0; mode < 3 && cuda && status == 0; ++mode) {
                    const std::string name =
                        std::string(workloadName(workload)) + " " + std::to_string(size) + " " + modeNames[mode] + " cuda";
                    if (!only.empty() && name != only && name.rfind(only + " ", 0) != 0)
                        continue;
                    const double ms = cuda->run(Config{workload, size, mode, 0}, 0, frames - 1, std::string(), false);
                    if (ms < 0) {
                        status = 1;
                        break;
                    }
                    std::printf("%s %.2f\n", name.c_str(), ms);
                    std::fflush(stdout);
                }
    }
    volumeFree(deviceVolume);
    volumeFree(volume);
    for (WorkerPool *p : pools)
        workerPoolFree(p);
    return status;
}
