/*
 * Times resampling an image through a transform, and turning a resampled image into a colour
 * picture, either a new one or one that already has content. All benchmarks start from one static
 * 512 x 512 slice. Those that draw resample it once before their loop, so only the drawing is
 * timed. The view benchmarks also set the size of Qt's global thread pool for their duration, and
 * main chooses the kernels before any of them runs.
 */
#include "image2d/Image2D.h"

#include "presets/BuiltinPresets.h"

#include <benchmark/benchmark.h>

#include <QThreadPool>
#include <QTransform>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A 512 x 512 unsigned 16-bit slice: a smooth body with fine detail across the whole range.
Image2D makeSlice()
{
    std::vector<uint16_t> values(512 * 512);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const double r = std::hypot(x - 256.0, y - 256.0) / 256.0;
            // The body adds up to 40000 at the centre and the ripple at most 8000 either way. With
            // the 16000 added below, values lie between 8000 and 64000, so the clamp only guards
            // the conversion to 16 bits. Outside the circle the slice is a flat 16000.
            const double v = r < 1 ? 40000 * (1 - r * r) + 8000 * std::sin(x * 0.3) * std::cos(y * 0.2) : 0;
            values[size_t(y) * 512 + x] = uint16_t(std::clamp(v + 16000, 0.0, 65535.0));
        }
    }
    Image2D slice(QSize(512, 512), ImagePixelUInt16, 1.0f, -1024.0f, values.data());
    slice.setWindowLevel(WindowLevel(30000, 50000, 0));
    return slice;
}

const Image2D &slice()
{
    // Made on the first call and shared from then on; callers fetch it before their timed loop, so
    // building it is not measured.
    static const Image2D image = makeSlice();
    return image;
}

void resample(benchmark::State &state, const QTransform &m)
{
    const Image2D &source = slice();
    Image2D target(QSize(1024, 1024), source);
    for (auto _ : state) {
        // The target is reused in every pass, so its construction stays out of the timing.
        const bool ok = target.transform(source, m, 1);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}

void BM_ResampleAxisAligned(benchmark::State &state)
{
    resample(state, QTransform::fromScale(2, 2));
}
BENCHMARK(BM_ResampleAxisAligned)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResampleAffine(benchmark::State &state)
{
    // Doubled and turned about the centre: the per-pixel path.
    QTransform m;
    // Each QTransform call acts before the ones already made, so this reads from right to left:
    // the source centre (256, 256) moves to the origin, is doubled and turned there, and lands on
    // the target centre (512, 512).
    m.translate(512, 512).rotate(30).scale(2, 2).translate(-256, -256);
    resample(state, m);
}
BENCHMARK(BM_ResampleAffine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderToColourImage(benchmark::State &state)
{
    Image2D resampled(QSize(1024, 1024), slice());
    resampled.transform(slice(), QTransform::fromScale(2, 2), 1);
    const RenderConfig preset = createGreyLevelConfig();
    for (auto _ : state) {
        QImage picture = resampled.toQImage(preset, WindowLevel(30000, 50000, 0));
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_RenderToColourImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompositeOverColourImage(benchmark::State &state)
{
    Image2D resampled(QSize(1024, 1024), slice());
    resampled.transform(slice(), QTransform::fromScale(2, 2), 1);
    const RenderConfig preset = createGreyLevelConfig();
    QImage picture(QSize(1024, 1024), QImage::Format_ARGB32_Premultiplied);
    // With full alpha the premultiplied channels equal the plain ones. The picture is filled once,
    // so later passes draw over the result of earlier ones.
    picture.fill(0xff204060u);
    for (auto _ : state) {
        const bool ok = resampled.renderInto(picture, preset, WindowLevel(30000, 50000, 0));
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_CompositeOverColourImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 512 x 512 slice placed into a 512 x 512 view as the slice views place theirs (scaled by
// 512 / 511 and moved by a pixel), on a global pool of the argument's thread count.
QTransform viewPlacement() { return QTransform::fromScale(512.0 / 511.0, 512.0 / 511.0) * QTransform::fromTranslate(1, 0); }

// Member initialisers run before the constructor body, so saved takes the old maximum before it is
// replaced. The destructor puts it back, which keeps one benchmark's thread count from leaking
// into the next.
struct GlobalThreads {
    explicit GlobalThreads(int count) { QThreadPool::globalInstance()->setMaxThreadCount(count); }
    ~GlobalThreads() { QThreadPool::globalInstance()->setMaxThreadCount(saved); }
    int saved = QThreadPool::globalInstance()->maxThreadCount();
};

void BM_ResampleSliceIntoView(benchmark::State &state)
{
    // Must be a named object: a temporary would restore the old thread count at the end of this
    // statement, before the loop.
    const GlobalThreads threads(int(state.range(0)));
    const Image2D &source = slice();
    Image2D target(QSize(512, 512), source);
    for (auto _ : state) {
        // The placement scales first and shifts second, so source x = 0 lands at 1 and x = 511 at
        // 513, just past the right edge of the view.
        const bool ok = target.transform(source, viewPlacement(), 1);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
}
BENCHMARK(BM_ResampleSliceIntoView)->Arg(1)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The placed slice drawn over the view's black picture; with a second argument of 1 the window
// moves every time, as in a window drag, so the colour table is built anew.
void BM_DrawSliceIntoView(benchmark::State &state)
{
    const GlobalThreads threads(int(state.range(0)));
    const bool drag = state.range(1) != 0;
    Image2D placed(QSize(512, 512), slice());
    placed.transform(slice(), viewPlacement(), 1);
    const RenderConfig preset = createGreyLevelConfig();
    QImage picture(QSize(512, 512), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        // Clearing is part of the timed work, and gives each pass the same black background.
        picture.fill(0xff000000u);
        // The offset runs 1, 2, up to 199, then 0, so two passes in a row never share a window.
        // Both window numbers move by the same amount, which keeps their difference at 20000.
        const float moved = drag ? float(++step % 200) : 0.0f;
        const bool ok = placed.renderInto(picture, preset, WindowLevel(30000 + moved, 50000 + moved, 0));
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
}
BENCHMARK(BM_DrawSliceIntoView)
    ->Args({1, 0})->Args({8, 0})->Args({15, 0})->Args({1, 1})->Args({8, 1})->Args({15, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// ZX_IMAGE2D_PLAIN=1 runs the plain kernels, for before-and-after rounds of one binary.
int main(int argc, char **argv)
{
    const char *plain = std::getenv("ZX_IMAGE2D_PLAIN");
    // An unset or empty variable, or one starting with 0, leaves AVX2 requested; any other value
    // turns it off.
    image2dSetAvx2(!(plain && *plain && *plain != '0'));
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here rather than being ignored.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
