// Ray-casts a 512 x 512 x 300 CT-like volume over 36 azimuths and prints the median frame time
// after the first, per size, mode and thread count. With --write-volume <file> it also writes
// the volume (raw little-endian uint16, x fastest) for the peer script, and with
// --write-frame <prefix> the first frame of every configuration as a PNG-ready raw RGBA file
// (with --write-every-frame, every frame: for comparing the frames of two builds).

#include "BenchVolumes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Config {
    int size;
    int mode; // 0 unshaded, 1 shaded, 2 maximum
    int threads;
};

const char *modeName(int m) { return m == 0 ? "unshaded" : (m == 1 ? "shaded" : "mip"); }

// The view of azimuth a (degrees): orthographic, the model box fills the image.
void setView(RenderScene *scene, double azimuth)
{
    Matrix4x4d identity;
    sceneSetModelViewMatrix(scene, &identity);
    sceneRotateModelViewAbout(scene, 0, 0, 0, AxisX, -90);
    sceneRotateModelViewAbout(scene, 0, 0, 0, AxisY, azimuth);
    sceneSetProjection(scene, ProjectionOrthographic, -0.75, 0.75, -0.75, 0.75, -2, 2);
}

bool writePpm(const std::string &path, const std::vector<uint32_t> &image, int w, int h)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (uint32_t p : image) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&p);
        const uint8_t rgb[3] = {b[2], b[1], b[0]};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string volumePath, framePrefix, only;
    int frames = 36;
    bool everyFrame = false;
    for (int i = 1; i < argc; ++i)
        everyFrame = everyFrame || !std::strcmp(argv[i], "--write-every-frame");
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
    std::vector<Config> configs;
    for (int size : {512, 1024})
        for (int mode : {0, 1, 2})
            for (int threads : {all, 8, 1})
                configs.push_back({size, mode, threads});
    WorkerPool *pools[3] = {benchPool(all), benchPool(8), nullptr};
    Volume *volume = ctLikeVolume(nx, ny, nz, pools[0]);
    if (!volume) {
        std::fprintf(stderr, "cannot build the volume\n");
        return 1;
    }
    std::printf("size mode threads median_ms\n");
    for (const Config &c : configs) {
        const std::string name = std::to_string(c.size) + " " + modeName(c.mode) + " " + std::to_string(c.threads);
        if (!only.empty() && name != only && name.rfind(only + " ", 0) != 0)
            continue;
        WorkerPool *pool = c.threads == all ? pools[0] : (c.threads == 8 ? pools[1] : pools[2]);
        RenderScene *scene = sceneCreate(nullptr);
        sceneSetWorkerPool(scene, pool);
        sceneSetLayerVolume(scene, 0, volume, nullptr);
        ctTransferFunction(scene, c.mode == 1);
        if (c.mode == 1)
            sceneSetLight(scene, LightDirectional, 0.2f, -0.3f, 1.0f);
        if (c.mode == 2)
            sceneSetOption(scene, OptionMaximum);
        std::vector<uint32_t> image(size_t(c.size) * c.size);
        sceneSetOutputImage(scene, image.data(), c.size, c.size, 4 * c.size);
        std::vector<double> times;
        for (int f = 0; f < frames; ++f) {
            setView(scene, 10.0 * (f % 36));
            const auto t0 = std::chrono::steady_clock::now();
            const EngineStatus status = sceneRender(scene);
            const auto t1 = std::chrono::steady_clock::now();
            if (status != EngineOk) {
                std::fprintf(stderr, "render failed: %d\n", status);
                return 1;
            }
            if (f > 0)
                times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            if ((f == 0 || everyFrame) && !framePrefix.empty() && c.threads == all)
                writePpm(framePrefix + "_" + std::to_string(c.size) + "_" + modeName(c.mode) +
                             (f > 0 ? "_" + std::to_string(f) : std::string()) + ".ppm",
                         image, c.size, c.size);
        }
        std::sort(times.begin(), times.end());
        std::printf("%d %s %d %.2f\n", c.size, modeName(c.mode), c.threads, times[times.size() / 2]);
        std::fflush(stdout);
        sceneFree(scene);
    }
    volumeFree(volume);
    for (WorkerPool *p : pools)
        workerPoolFree(p);
    return 0;
}
